/*
 * Converts thumbnail numbers to grid pixels and back, and slider positions to colour amounts and
 * back. Drawing and hit testing share PerRow, so both must see the same Width.
 */
#include "editing/core/EffectGrid.h"

#include "platform/FPU.h"

#include <algorithm>

namespace editing {

int32_t TEffectGrid::PerRow() const {
    return std::max(Width / (ThumbWidth + Gap), 1);
}

int32_t TEffectGrid::Height(int32_t ACount) const {
    const int32_t row = ThumbHeight + RowGap;
    int32_t h = (ACount / 4) * row + Top;
    if (ACount % 4 != 0) h += row;
    return std::max(h, ShownHeight);
}

int32_t TEffectGrid::ThumbLeft(int32_t AIndex) const {
    return (AIndex % PerRow()) * (ThumbWidth + Gap) + Gap;
}

int32_t TEffectGrid::ThumbTop(int32_t AIndex) const {
    return (AIndex / PerRow()) * (ThumbHeight + RowGap) + Top;
}

int32_t TEffectGrid::IndexAt(int32_t X, int32_t Y, int32_t ACount) const {
    // Also keeps negative offsets out of the division, which would round them toward cell 0.
    if (X < 10 || Y < 10) return -1;
    // Cells start 20 pixels left of their thumbnail: (150, 82) gives column 1, row 1, so index 5
    // at four a row.
    const int32_t column = (X - 10) / (ThumbWidth + Gap), row = (Y - 10) / (ThumbHeight + RowGap);
    if (column >= PerRow()) return -1; // the right margin picks nothing
    const int32_t index = column + row * PerRow();
    return index < ACount ? index : -1;
}

int32_t SliderAmount(int32_t ALeft) {
    const int32_t left = std::clamp(ALeft, kSliderLeftMin, kSliderLeftMax);
    // The ends reach the full amount: 121 x 1.652 = 199.892, rounded to 200.
    return std::clamp(plat::RoundHalfEven32(double(left - kSliderCentre) * 1.652), -200, 200);
}

int32_t SliderLeft(int32_t AAmount) {
    return std::clamp(plat::RoundHalfEven32(double(AAmount) / 1.652 + kSliderCentre), kSliderLeftMin, kSliderLeftMax);
}

} // namespace editing
