// The effects window's arithmetic without widgets: the thumbnail grid
// (19 thumbnails of 90 x 52, four a row, 30 pixels apart, captions in the
// 20 pixels below) and the four colour sliders (thumb Left 708 .. 950,
// centre 829, amount -200 .. 200).
#pragma once

#include <cstdint>

namespace editing {

struct TEffectGrid {
    int32_t Width = 513;       // the grid's paint box
    int32_t ShownHeight = 154; // the scroll box it shows in
    static constexpr int32_t ThumbWidth = 90, ThumbHeight = 52, Gap = 30, RowGap = 20, Top = 10;

    // Thumbnails a row: Width div (ThumbWidth + Gap).
    int32_t PerRow() const;
    // The grid's height for ACount thumbnails: (count div 4) x 72 + 10,
    // plus 72 for a last row that is not full, at least ShownHeight.
    int32_t Height(int32_t ACount) const;
    // The thumbnail's place (its left and top; the size is the thumbnail's).
    int32_t ThumbLeft(int32_t AIndex) const;
    int32_t ThumbTop(int32_t AIndex) const;
    // The thumbnail a click at (X, Y) of the grid picks: column (X - 10)
    // div 120, row (Y - 10) div 72; -1 above or left of the first, in the
    // right margin past the last column, or past the last thumbnail.
    int32_t IndexAt(int32_t X, int32_t Y, int32_t ACount) const;
};

// The sliders: the amount of a thumb at ALeft (limited to 708 .. 950):
// Round((Left - 829) x 1.652), -200 .. 200; and the Left an amount puts the
// thumb at: Round(amount / 1.652 + 829), within 708 .. 950.
constexpr int32_t kSliderLeftMin = 708, kSliderLeftMax = 950, kSliderCentre = 829;
int32_t SliderAmount(int32_t ALeft);
int32_t SliderLeft(int32_t AAmount);

} // namespace editing
