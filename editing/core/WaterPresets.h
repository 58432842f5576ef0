// The arithmetic of the preset picture picker and of the watermark window's
// controls, without widgets: which files the picker lists, the thumbnails'
// size, the grid's rows and the cell under a point, the masked blend of a
// thumbnail into a cell, the four sliders' thumb places, and the text
// settings' typed numbers.
#pragma once

#include "platform/Bitmap.h"

#include <cstdint>
#include <string>

namespace editing {

// --- the preset picker ----------------------------------------------------

// Whether a file name has one of the picker's picture extensions (any
// case): BMP, JPG, JPEG, JP2, GIF, TGA, PNG, TIF, TIFF, PSD, PCX, ICO, CUR,
// PXM, WBMP, CRW, RAW. A name without an extension is not taken.
bool IsPresetPictureName(const std::string& AFileName);

// A thumbnail's size: the longer side kPresetThumbSide, the other following
// the ratio (at least 1); 0 x 0 for a picture without width or height.
constexpr int32_t kPresetThumbSide = 69;
struct TThumbSize {
    int32_t Width = 0, Height = 0;
};
TThumbSize PresetThumbSize(int32_t AWidth, int32_t AHeight);

// The grid: 73 x 73 cells at a 78-pixel pitch, the first at (5, 5).
struct TPresetGrid {
    static constexpr int32_t Pitch = 78;
    static constexpr int32_t Cell = 73;
    static constexpr int32_t Margin = 5;
    int32_t Width = 316;       // the paint box's width
    int32_t ShownHeight = 426; // the scroll box's height

    int32_t Columns() const { return Width / Pitch; }
    int32_t Rows(int32_t ACount) const;
    // The paint box's height: max(shown height, rows x 78 + 5).
    int32_t Height(int32_t ACount) const;
    // The entry under (x, y) of the paint box: -1 right of the last column,
    // past the last entry or above / left of the grid.
    int32_t IndexAt(int32_t X, int32_t Y, int32_t ACount) const;
    // The top-left corner of an entry's cell.
    int32_t CellLeft(int32_t AIndex) const;
    int32_t CellTop(int32_t AIndex) const;
};

// Draws APicture through AMask (same size, white = opaque; a mask of another
// size is read as stretched) onto ADst at (X, Y), clipped to ADst: a black
// mask pixel leaves the destination; otherwise w = (mask grey - (255 - 2.55 x
// APercent)) / 255, at least 0, and each channel := min(255, Round(w x
// picture) + Round((1 - w) x destination)). All three 24-bit; another
// format draws nothing. The mask is never changed.
void BlendMaskPercent(const plat::TBitmap& APicture, const plat::TBitmap& AMask, plat::TBitmap& ADst, int32_t X,
                      int32_t Y, int32_t APercent);

// --- the watermark window's sliders ---------------------------------------

// A slider's thumb runs 137 pixels from its left end (769 for the
// picture's sliders, 334 for the text's). Opacity: 255 at the left end, 2 at
// the right; the picture's angle 0 .. 357 (over 360 / 138), the text's 0 ..
// 360 (over 360 / 137).
constexpr int32_t kSliderMaxOffset = 137; // the thumb's Left runs over 0 .. 137 from the end
int32_t SliderOpacity(int32_t AOffset);
int32_t SliderPictureAngle(int32_t AOffset);
int32_t SliderTextAngle(int32_t AOffset);
// The thumb's offset from the left end for a watermark's opacity and angle.
int32_t OpacityThumbOffset(int32_t AAlpha);
int32_t AngleThumbOffset(int32_t AAngle);

// --- the text settings ----------------------------------------------------

// The typed font size: a whole number within 2 .. 400 (beyond it the
// nearer bound), 22 when the text is no number.
int32_t TypedFontSize(const std::string& AText);
// The typed shadow distance: a whole number within 0 .. 400, 1 when the text
// is no number.
int32_t TypedShadowDistance(const std::string& AText);

} // namespace editing
