// Helpers that several windows share: the "hh:mm:ss" text of a time,
// letterboxing a picture into a box and smooth resizing.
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

// Where a picture of ASourceWidth x ASourceHeight lands when it is
// letterboxed into a box of ABoxWidth x ABoxHeight (the fit below): the
// ratio held in single precision, fitted height = round(box width / ratio)
// at the full box width, or, when the box is lower than that, the full box
// height and width = round(ratio x box height) (halves to even), each
// within 1 .. the box; centred with the margins (box - fitted) div 2. All
// zero for a picture or box without width or height.
struct TFittedRect {
    int Left = 0, Top = 0, Width = 0, Height = 0;
};
TFittedRect FittedRect(int ASourceWidth, int ASourceHeight, int ABoxWidth, int ABoxHeight);

// Letterboxes ASource into a new 24-bit picture of ABoxWidth x ABoxHeight
// with black bars, which replaces ADest. The source keeps its ratio (held in
// single precision): fitted height = round(box width / ratio) at the full
// box width, or, when the box is lower than that, the full box height and
// width = round(ratio x box height) (halves to even): FittedRect; the picture is
// centred and scaled bilinearly, a 32-bit source with alpha drawn over
// black. Returns false and leaves ADest untouched when the source or the
// box has no width or height. Both bitmaps' canvases are locked meanwhile.
bool FitBitmapIntoBox(const plat::TBitmap& ASource, plat::TBitmap& ADest, int ABoxWidth, int ABoxHeight);

// ADest := ASource scaled bilinearly to AWidth x AHeight, 24-bit (the
// scaling of FitBitmapIntoBox, a 32-bit source with alpha over black).
// False and ADest untouched for a source or size without width or height.
// Both canvases are locked meanwhile.
bool SmoothResizeBitmap(const plat::TBitmap& ASource, plat::TBitmap& ADest, int AWidth, int AHeight);
