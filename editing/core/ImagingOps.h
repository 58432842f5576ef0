// The imaging operations the effects renderer needs beyond BitmapEffects,
// with the project's own definitions (the effects' names say what they do,
// not how):
//
// * HSLvar: hue offset in standard HSL. Each pixel's hue turns by AHue
//   degrees (wrapped modulo 360); saturation and lightness change by
//   ASaturation and ALightness percentage points (0 keeps them); back to RGB
//   rounded to the nearest value. Greys keep their value for any hue.
// * ConvertToBWThreshold: luma Y = (299 R + 587 G + 114 B) div 1000; pixels
//   with Y >= t become white (255, 255, 255), the others black. AThreshold
//   -1 picks t by Otsu's method on the 256-level histogram (the first t of
//   the largest between-class variance); a picture of one luma has no split
//   and takes t = 128. Any other threshold (0 .. 255) is used as it is.
// * ConvertToBW_FloydSteinberg: luma as above, threshold 128, rows from the
//   top, each from the left; the error goes 7/16 right, 3/16 down-left, 5/16
//   down, 1/16 down-right (integer parts, truncated toward zero), errors past
//   the edges dropped. Output black or white.
// * Closing: per channel, dilation (maximum) then erosion (minimum) over a
//   square of (2 ARadius + 1)^2 pixels, the square clipped to the picture;
//   the result is never darker than the input and a second closing changes
//   nothing.
// * WhiteBalance_AutoWhite: white patch. The brightest 1 % of the pixels by
//   luma (at least one; every pixel whose luma reaches the luma of the
//   pixel at that rank) gives each channel's mean; each channel is scaled
//   by 255 / mean (a gain of at most 4; a mean of 0 leaves the channel),
//   rounded and clamped.
// * SmoothResize: bilinear resampling to a new size (pixel centres
//   aligned, the edge pixels repeated).
//
// Pictures are 24-bit (pf24bit); another format or an empty picture is
// left unchanged. No state: the routines run on any thread at once on
// different pictures.
#pragma once

#include "platform/Bitmap.h"

#include <array>
#include <cstdint>

namespace editing {

void HSLvar(plat::TBitmap& ABmp, int32_t AHue, int32_t ASaturation, int32_t ALightness);
void ConvertToBWThreshold(plat::TBitmap& ABmp, int32_t AThreshold);
void ConvertToBW_FloydSteinberg(plat::TBitmap& ABmp);
void Closing(plat::TBitmap& ABmp, int32_t ARadius);
void WhiteBalance_AutoWhite(plat::TBitmap& ABmp);
// ADest := ASource resampled to AWidth x AHeight (24-bit). False (ADest
// unchanged) for an empty source or a size below 1.
bool SmoothResize(const plat::TBitmap& ASource, plat::TBitmap& ADest, int32_t AWidth, int32_t AHeight);

// HSLvar on ACount pixels of planar blue, green and red rows, with the
// same results.
void HSLvarRows(uint8_t* AB, uint8_t* AG, uint8_t* AR, int32_t ACount, int32_t AHue, int32_t ASaturation,
                int32_t ALightness);
// The steps of the operations above that look at the whole picture, for
// a picture drawn in parts: ConvertToBWThreshold's t for -1 from the luma
// histogram of ATotal pixels; WhiteBalance_AutoWhite's luma level (the
// pixels at or above it give the means) and its channel tables from the
// sums of blue, green and red over those ACount pixels.
int32_t OtsuThreshold(const std::array<int64_t, 256>& AHistogram, double ATotal);
int32_t WhiteLevel(const std::array<int64_t, 256>& AHistogram, int64_t ATotal);
void WhiteBalanceTables(const int64_t ASum[3], int64_t ACount, uint8_t ATable[3][256]);

// The luma the black-and-white operations use.
inline int32_t Luma(uint8_t R, uint8_t G, uint8_t B) {
    return (299 * R + 587 * G + 114 * B) / 1000;
}

} // namespace editing
