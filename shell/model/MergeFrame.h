// The picture size of a merged row: the size its pack shows in the merge
// window and the size the join gives the joined output, one rule for both.
#pragma once

#include <cstdint>

namespace shell {

// For members with a picture whose widest width is AWidestWidth and whose
// heights lie between ALowestHeight and ATallestHeight: height = (tallest +
// lowest) / 2, width = widest x height / tallest, each rounded to the
// nearest integer (halves to even) and then made even by rounding down.
// 0 x 0 when no member has a picture (a width or tallest height not above
// 0).
struct TMergeFrame {
    int32_t Width = 0, Height = 0;
};
TMergeFrame MergeFrameSize(int32_t AWidestWidth, int32_t ATallestHeight, int32_t ALowestHeight);

} // namespace shell
