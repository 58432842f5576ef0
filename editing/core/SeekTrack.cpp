/*
 * Converts between times and pixel places on a track, rounding to the nearest whole value and
 * keeping each result within the track or the duration.
 */
#include "editing/core/SeekTrack.h"

#include <algorithm>
#include <cmath>

namespace editing {

int32_t TSeekTrack::Clamp(int32_t AKnobLeft) const {
    return std::clamp(AKnobLeft, Left, Left + std::max(Width, 0));
}

int32_t TSeekTrack::KnobLeft(int64_t ATime, int64_t ADuration) const {
    if (ADuration <= 0 || Width <= 0 || ATime == INT64_MIN || ATime <= 0) return Left;
    if (ATime >= ADuration) return Left + Width;
    // With Left 10, Width 200 and a duration of 1000000, one pixel is 5000, so time 250000 gives
    // 50 and the knob stands at 60.
    const double step = double(ADuration) / Width;
    return Clamp(Left + int32_t(std::nearbyint(double(ATime) / step)));
}

int64_t TSeekTrack::TimeAt(int32_t ABarWidth, int64_t ADuration) const {
    if (ADuration <= 0 || Width <= 0) return 0;
    const int32_t bar = std::clamp(ABarWidth, 0, Width);
    const double t = std::nearbyint(double(ADuration) / Width * bar);
    return std::clamp(int64_t(t), int64_t(0), ADuration);
}

} // namespace editing
