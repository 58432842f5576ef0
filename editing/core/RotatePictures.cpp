/*
 * Turns, mirrors and letterboxes pictures as 24-bit pixels, so that each pixel moves as one
 * three-byte unit. Turning and mirroring first take a converted working copy and then read only
 * that, while FitIntoBox converts and replaces its picture in place. RotatePreview chains mirror,
 * turn and box fitting, each stage feeding the next through a local bitmap.
 */
#include "editing/core/RotatePictures.h"

#include "editing/core/BitmapEffects.h"
#include "shell/model/ViewHelpers.h"

#include <cstring>

namespace editing {

namespace {

// A 24-bit copy of a picture (the source unchanged, whatever its format).
void Copy24(const plat::TBitmap& ASource, plat::TBitmap& ADest) {
    ADest.Assign(ASource);
    if (ADest.PixelFormat() != plat::pf24bit) ADest.SetPixelFormat(plat::pf24bit);
}

} // namespace

void RotateBitmap(const plat::TBitmap& ASource, plat::TBitmap& ADest, int AAngle) {
    plat::TBitmap src;
    Copy24(ASource, src);
    if (AAngle == 0 || src.Empty()) {
        ADest.Assign(src);
        return;
    }
    const int w = src.Width(), h = src.Height();
    ADest.SetPixelFormat(plat::pf24bit);
    // The sides must be swapped before any row is written. A 3 x 2 source gives a 2 x 3 result:
    // pixel (0, 0) lands at (1, 0) for -90, the top right, and at (0, 2) otherwise, the bottom
    // left.
    ADest.SetSize(h, w);
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = src.ScanLine(y);
        for (int x = 0; x < w; ++x, s += 3) {
            // Clockwise: (x, y) -> (H - 1 - y, x); counter-clockwise: (y, W - 1 - x).
            const int dx = AAngle == -90 ? h - 1 - y : y;
            const int dy = AAngle == -90 ? x : w - 1 - x;
            std::memcpy(ADest.ScanLine(dy) + size_t(dx) * 3, s, 3);
        }
    }
}

void FlipBitmap(const plat::TBitmap& ASource, plat::TBitmap& ADest, bool AHorizontal, bool AVertical) {
    plat::TBitmap src;
    Copy24(ASource, src);
    if ((!AHorizontal && !AVertical) || src.Empty()) {
        ADest.Assign(src);
        return;
    }
    const int w = src.Width(), h = src.Height();
    ADest.SetPixelFormat(plat::pf24bit);
    ADest.SetSize(w, h);
    for (int y = 0; y < h; ++y) {
        // The vertical mirror is only a choice of source row, so it combines with either way of
        // filling the row below.
        const uint8_t* s = src.ScanLine(AVertical ? h - 1 - y : y);
        uint8_t* d = ADest.ScanLine(y);
        if (!AHorizontal) {
            std::memcpy(d, s, size_t(w) * 3);
            continue;
        }
        for (int x = 0; x < w; ++x)
            std::memcpy(d + size_t(w - 1 - x) * 3, s + size_t(x) * 3, 3);
    }
}

bool FitIntoBox(plat::TBitmap& ABitmap, int ABoxWidth, int ABoxHeight) {
    if (ABitmap.Empty() || ABoxWidth <= 0 || ABoxHeight <= 0) return false;
    // Converted before the size check, so that a picture already of the box's size also ends up
    // 24-bit.
    if (ABitmap.PixelFormat() != plat::pf24bit) ABitmap.SetPixelFormat(plat::pf24bit);
    const int w = ABitmap.Width(), h = ABitmap.Height();
    if (w == ABoxWidth && h == ABoxHeight) return true;
    plat::TBitmap box(ABoxWidth, ABoxHeight, plat::pf24bit);
    if (w <= ABoxWidth && h <= ABoxHeight) {
        BitmapEffects::FillRGB(box, 0, 0, 0);
        // An odd remainder puts the extra black line at the right or bottom: 3 pixels in a box of
        // 6 start at 1 and leave 2 behind them.
        const int left = (ABoxWidth - w) / 2, top = (ABoxHeight - h) / 2;
        for (int y = 0; y < h; ++y)
            std::memcpy(box.ScanLine(top + y) + size_t(left) * 3, ABitmap.ScanLine(y), size_t(w) * 3);
    } else if (!FitBitmapIntoBox(ABitmap, box, ABoxWidth, ABoxHeight)) {
        return false;
    }
    // The result was built apart in box, so a failed scaling has returned before the picture is
    // replaced.
    ABitmap.Assign(box);
    return true;
}

bool RotatePreview(const plat::TBitmap& ASource, plat::TBitmap& ADest, int AAngle, bool AHorizontal, bool AVertical,
                   int ABoxWidth, int ABoxHeight) {
    if (ASource.Empty()) return false;
    if (AAngle == 0 && !AHorizontal && !AVertical) {
        Copy24(ASource, ADest);
        return true;
    }
    plat::TBitmap mirrored, turned;
    // The order matters: a left-right mirror followed by a quarter turn differs from the same turn
    // followed by that mirror.
    FlipBitmap(ASource, mirrored, AHorizontal, AVertical);
    RotateBitmap(mirrored, turned, AAngle);
    return FitBitmapIntoBox(turned, ADest, ABoxWidth, ABoxHeight);
}

TPictureSize TurnedSize(TPictureSize ASource, int ACw90) {
    if (ACw90 == 90 || ACw90 == -90) return {ASource.Height, ASource.Width};
    return ASource;
}

} // namespace editing
