/*
 * Averages two heights and scales the width to match, computing in double so that int32 sums and
 * products cannot overflow.
 */
#include "shell/model/MergeFrame.h"

#include "platform/FPU.h"

namespace shell {

TMergeFrame MergeFrameSize(int32_t AWidestWidth, int32_t ATallestHeight, int32_t ALowestHeight) {
    if (ATallestHeight <= 0 || AWidestWidth <= 0) return {};
    const int64_t h = plat::RoundHalfEven((double(ATallestHeight) + double(ALowestHeight)) / 2);
    // Uses h before it is made even: width 640 with heights 481 and 480 gives h 480, w 639, result
    // 638 x 480.
    const int64_t w = plat::RoundHalfEven(double(AWidestWidth) * double(h) / double(ATallestHeight));
    return {int32_t(w - w % 2), int32_t(h - h % 2)};
}

} // namespace shell
