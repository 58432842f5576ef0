/*
 * Converts between times, volumes and pixel positions of the two knobs, working only from the
 * arguments and keeping no state. Both seek conversions build their track from KnobRun, so they
 * share one scale.
 */
#include "editing/core/PlayLayout.h"

#include "editing/core/SeekTrack.h"
#include "platform/FPU.h"
#include "shell/model/ViewHelpers.h"

#include <algorithm>

namespace editing {

int TPlayLayout::KnobRun(int AWidth) {
    // The floor of 0 also keeps the clamp in PressKnobLeft valid, whose upper bound must not fall
    // below its lower one.
    return std::max(0, AWidth - KnobWidth);
}

int TPlayLayout::KnobLeftAt(int64_t ATime, int64_t ADuration, int AWidth) {
    return TSeekTrack{0, KnobRun(AWidth)}.KnobLeft(ATime, ADuration);
}

int64_t TPlayLayout::TimeAtKnob(int ALeft, int64_t ADuration, int AWidth) {
    return TSeekTrack{0, KnobRun(AWidth)}.TimeAt(ALeft, ADuration);
}

int TPlayLayout::PressKnobLeft(int AX, int AWidth) {
    return std::clamp(AX - KnobWidth / 2, 0, KnobRun(AWidth));
}

int TPlayLayout::VolumeForLevel(int AWidth) {
    return plat::RoundHalfEven32(std::clamp(AWidth, 0, VolumeRun) * 2.56);
}

int TPlayLayout::VolumeKnobLeft(int AVolume, int ATrackLeft) {
    const float share = float(std::clamp(AVolume, 0, 128)) / 128.0f;
    // Volume 32 gives 0.25 x 50 = 12.5, which rounds to the even 12.
    return plat::RoundHalfEven32(double(share) * VolumeRun) + ATrackLeft;
}

int TPlayLayout::ClampVolumeKnob(int ALeft, int ATrackLeft) {
    return std::clamp(ALeft, ATrackLeft, ATrackLeft + VolumeRun);
}

std::string TPlayLayout::PositionText(int64_t APTS) {
    return APTS < 0 ? std::string("N/A") : FormatMicrosecondsHMS(APTS);
}

void TPlayLayout::GripSize(int& AWidth, int& AHeight, int ADx, int ADy) {
    AWidth = std::max(MinWidth, AWidth + ADx);
    AHeight = std::max(MinHeight, AHeight + ADy);
}

} // namespace editing
