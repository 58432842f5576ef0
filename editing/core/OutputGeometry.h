// Where a place marked on an item's source picture lands in its output
// frames. The effects and watermark windows show the source as it is
// (uncropped, unturned); the conversion crops it, flips it, turns it by a
// quarter and scales it to the output size, in that order (the converter's
// filter chain). A marked box follows the same steps, so it covers the same
// picture content in the output; what the crop takes away is not there.
//
// A watermark keeps its own picture readable under a flip (only its place
// and tilt are mirrored) and turns with the picture under a quarter turn
// (its footprint is the marked one).
#pragma once

#include <cstdint>

struct TDVDItem;

namespace editing {

class TWatermark;

struct TOutputGeometry {
    // The source picture the windows show; 0: unknown (the output frame is
    // taken as the source).
    int32_t SourceWidth = 0, SourceHeight = 0;
    // The crop rectangle in source pixels (right and bottom exclusive);
    // the whole source when there is no crop.
    int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
    bool HFlip = false, VFlip = false;
    int32_t Turn = 0; // 90 clockwise, -90 counter-clockwise, else none
};

// The geometry of an item's output (its crop when it has one and the crop
// lies inside the source, its flips and its quarter turn).
TOutputGeometry ItemGeometry(const TDVDItem& AItem);

struct TFrameRect {
    double Left = 0, Top = 0, Right = 0, Bottom = 0;
};

// A rectangle of source pixels mapped onto an AFrameWidth x AFrameHeight
// output frame (left <= right, top <= bottom; not limited to the frame).
TFrameRect MapSourceRect(const TOutputGeometry& AGeometry, const TFrameRect& ASource, int32_t AFrameWidth,
                         int32_t AFrameHeight);

// The item's effect region (its fractions of the source) on the output
// frame, in whole pixels limited to the frame; Gone when the crop takes the
// whole region away (nothing is drawn then).
struct TPixelRect {
    int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
    bool Gone = false;
};
TPixelRect EffectRegionOnFrame(const TDVDItem& AItem, int32_t AFrameWidth, int32_t AFrameHeight);

// Sets watermark AMark (a snapshot whose box is in the watermark window's
// preview coordinates, as the item keeps it) to draw on an AFrameWidth x
// AFrameHeight output frame: its box, tilt and fit become those of the
// output frame (unit scale, no margins), so that its Draw on the frame
// covers the content that was marked.
void PlaceWatermarkOnFrame(const TOutputGeometry& AGeometry, TWatermark& AMark, int32_t AFrameWidth,
                           int32_t AFrameHeight);

// The picture an item's output shows before any scale: its crop (each side
// rounded down to even, as the converter writes it) or the AWidth x AHeight
// source, the sides exchanged when ATurned.
struct TOutputPicture {
    int32_t Width = 0, Height = 0;
};
TOutputPicture CroppedTurnedSize(const TDVDItem& AItem, int32_t AWidth, int32_t AHeight, bool ATurned);

} // namespace editing
