// The rotate and flip window's pictures without widgets: quarter turns and
// mirrors of 24-bit pictures, the source preview's letterboxing and the
// result preview (mirrors first, then the turn, as the output's filters do).
//
// Angles: RotateBitmap and RotatePreview take the preview's sign, 90 = a
// quarter turn counter-clockwise and -90 = clockwise. The item's cw90 has the
// opposite sign (90 = clockwise); PreviewAngle turns one into the other.
//
// Every routine leaves its source unchanged and works on pictures of any
// size, 1 x 1 included; a picture without width or height gives an empty
// result (RotateBitmap, FlipBitmap) or is left alone (FitIntoBox).
#pragma once

#include "platform/Bitmap.h"

#include <cstdint>

namespace editing {

// ADest := ASource turned by a quarter: AAngle -90 turns clockwise (source
// pixel (x, y) to (H - 1 - y, x)), any other non-zero angle counter-clockwise
// (to (y, W - 1 - x)), 0 copies. ADest is 24-bit, its size W x H swapped for
// a turn.
void RotateBitmap(const plat::TBitmap& ASource, plat::TBitmap& ADest, int AAngle);

// ADest := ASource mirrored: AHorizontal left-right, AVertical top-bottom,
// both for both; neither copies. ADest is 24-bit, of the source's size.
void FlipBitmap(const plat::TBitmap& ASource, plat::TBitmap& ADest, bool AHorizontal, bool AVertical);

// Letterboxes ABitmap in place into a box of ABoxWidth x ABoxHeight on
// black: a picture of the box's size is left as it is; one no larger than
// the box both ways is centred unscaled (never enlarged); a larger one is
// scaled smoothly to fit (FitBitmapIntoBox: its ratio kept, halves to even)
// and centred. The result is 24-bit. False (and the picture unchanged) for
// a picture or box without width or height.
bool FitIntoBox(plat::TBitmap& ABitmap, int ABoxWidth, int ABoxHeight);

// The preview angle of an item's turn (cw90: 90 clockwise, -90
// counter-clockwise, 0 none).
inline int PreviewAngle(int ACw90) {
    return ACw90 == 90 ? -90 : ACw90 == -90 ? 90 : 0;
}

// The result preview of ASource: mirrored, then turned by AAngle (preview
// sign), then letterboxed into ABoxWidth x ABoxHeight with black bars. With
// no turn and no mirror the source is copied unchanged (it already has the
// box's size). False when the source is empty.
bool RotatePreview(const plat::TBitmap& ASource, plat::TBitmap& ADest, int AAngle, bool AHorizontal, bool AVertical,
                   int ABoxWidth, int ABoxHeight);

// The size label of the output: the source's, swapped for a quarter turn.
struct TPictureSize {
    int32_t Width = 0;
    int32_t Height = 0;
};
TPictureSize TurnedSize(TPictureSize ASource, int ACw90);

} // namespace editing
