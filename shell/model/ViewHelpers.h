// Helpers that several windows share: the "hh:mm:ss" text of a time and
// letterboxing a picture into a box.
#pragma once

#include <cstdint>
#include <string>

namespace plat {
class TBitmap;
}

// "hh:mm:ss" of a time in microseconds (hours not wrapped at 24, at least
// two digits each). A negative time gets one leading '-' before the text of
// its magnitude; FFmpeg's "no time" marker (INT64_MIN) gives "00:00:00".
std::string FormatMicrosecondsHMS(int64_t AMicroseconds);

// Letterboxes ASource into a new 24-bit picture of ABoxWidth x ABoxHeight
// with black bars, which replaces ADest. The source keeps its ratio (held in
// single precision): fitted height = round(box width / ratio) at the full
// box width, or, when the box is lower than that, the full box height and
// width = round(ratio x box height) (halves to even); the picture is
// centred and scaled bilinearly, a 32-bit source with alpha drawn over
// black. Returns false and leaves ADest untouched when the source or the
// box has no width or height. Both bitmaps' canvases are locked meanwhile.
bool FitBitmapIntoBox(const plat::TBitmap& ASource, plat::TBitmap& ADest, int ABoxWidth, int ABoxHeight);
