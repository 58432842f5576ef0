// Picture effects, blending and plane geometry for the editing tools, the
// task list and the format menu.
//
// Pictures
// --------
// Every picture here is a 24-bit plat::TBitmap (pf24bit: bytes blue, green,
// red; top-down rows padded to 4 bytes), named TFastBMP below. Every routine
// keeps the picture's size; "channel" means each of the three bytes, with the
// same rule for all three. A picture with no width or height, or one of
// another pixel format, is left unchanged by every routine (nothing is read
// or written).
//
// In-place effects scan the picture row by row from the top, each row from
// the left, and write every pixel as they go: a pixel computed later reads
// the NEW values of the pixels already written (CrossBlur, Sharpen). That
// order is part of the result.
//
// Blending
// --------
// blend(dst, src, a) = dst + floor((src - dst) x a / 256): a value between
// dst and src, through BlendTable (no multiplication per pixel). Weights
// outside 0 .. 255 are taken as 0 or 255. BlendTable is filled by
// BitmapEffectsStartup(), which the program's start-up calls once before any
// window exists; it is only read afterwards, from any thread.
//
// Threads
// -------
// The routines keep no state (BlendTable aside) and may run on the main
// thread and on the engine's worker thread at the same time, on different
// pictures. AddNoise draws from plat::Random, which is per thread.
#pragma once

#include "platform/Bitmap.h"

#include <cstdint>

namespace BitmapEffects {

using TFastBMP = plat::TBitmap;

// A point of the plane, in pixels.
struct TPoint {
    int32_t X = 0;
    int32_t Y = 0;
    friend bool operator==(const TPoint&, const TPoint&) = default;
};

// BlendTable[a][d + 255] = (a x d) >> 8 (an arithmetic shift: floor), for
// a = 0 .. 255 and d = -255 .. 255. Read-only after BitmapEffectsStartup().
extern int32_t BlendTable[256][511];

// Fills BlendTable. Called once by the program's start-up (and by the test
// programs that blend); a second call does nothing.
void BitmapEffectsStartup();

// blend(dst, src, a) for a in 0 .. 255: (dst + low 8 bits of
// BlendTable[a][src - dst]) modulo 256 = dst + floor((src - dst) x a / 256).
inline uint8_t Blend(uint8_t ADst, uint8_t ASrc, int AWeight) {
    return uint8_t(ADst + BlendTable[AWeight][int(ASrc) - int(ADst) + 255]);
}

// ---- Geometry ------------------------------------------------------------

// The platform's multiply-then-divide: A x B / C with a 64-bit product,
// rounded to the nearest integer (halves away from zero); -1 when C is 0 or
// the result does not fit in 32 bits.
int32_t MulDiv(int32_t A, int32_t B, int32_t C);

// Whether P lies within ADist of the line through A and B, inside their
// bounding box widened by ADist (open at its edges): ADist >= |cross| / len
// in single precision. When A and B coincide the line is the point A: P is
// near when its distance to A is at most ADist.
bool PointNearLine(TPoint P, TPoint A, TPoint B, int32_t ADist);

// (Round((X1 + X2) / 2), Round((Y1 + Y2) / 2)), halves to even.
TPoint MidPoint(float X1, float Y1, float X2, float Y2);

// The Euclidean distance of the two points.
double PointDistance(double X1, double Y1, double X2, double Y2);

// The direction from point 1 to point 2 in degrees, 0 up to 360; in screen
// coordinates (y down) 0 points down, 90 right, 180 up, 270 left. A zero
// difference is taken as 0.0001 with the sign of the other axis' order, so
// two equal points give 45.0000008 (pi is taken as 3.1415926).
double LineAngle(double X1, double Y1, double X2, double Y2);

// The foot of the perpendicular from P onto the whole line through A and B
// (not limited to the segment); A when A and B coincide.
TPoint ProjectPointOnSegment(TPoint P, TPoint A, TPoint B);

// Round of the distance from P to ProjectPointOnSegment(P, A, B).
int32_t PointToSegmentDistance(TPoint P, TPoint A, TPoint B);

// Whether (X, Y) lies inside the quadrilateral with corners 1, 2, 3, 4 in
// that order (even-odd crossing test; a point on an upper edge of an
// axis-aligned box is inside, on its lower edge outside).
bool PointInQuad(int32_t X, int32_t Y, float X1, float Y1, float X2, float Y2, float X3, float Y3, float X4, float Y4);

// ---- Effects, in place ---------------------------------------------------

// red := clamp(red + ADR), green := clamp(green + ADG), blue := clamp(blue + ADB).
void ShiftRGB(TFastBMP& ABmp, int32_t ADR, int32_t ADG, int32_t ADB);
// Brightens (AAmount > 0: i + ((255 - i) x AAmount) >> 8) or darkens
// (i - (|AAmount| x i) >> 8); 0 changes nothing.
void Lightness(TFastBMP& ABmp, int32_t AAmount);
// Spreads channels away from 128 (AAmount > 0) or toward it (< 0):
// i -/+ (|128 - i| x AAmount) div 256, 127 counting to the upper half.
void Contrast(TFastBMP& ABmp, int32_t AAmount);
// The channel maps of ShiftRGB (one channel's ADelta), Lightness and
// Contrast: what each value 0 .. 255 becomes.
void ShiftTable(int32_t ADelta, uint8_t ATable[256]);
void LightnessTable(int32_t AAmount, uint8_t ATable[256]);
void ContrastTable(int32_t AAmount, uint8_t ATable[256]);
// Mixes each pixel with its grey s div 3 (s = blue + green + red):
// c := clamp(w(c) - w(s div 3) + s div 3) with w(i) = (i x AAmount) >> 8.
// 256 keeps the colours, 0 gives grey, above 256 strengthens them, below 0
// turns them toward the opposite hue.
void Saturation(TFastBMP& ABmp, int32_t AAmount);
// Every channel := blue div 3 + green div 3 + red div 3.
void GrayScale(TFastBMP& ABmp);
// Five grey levels (0, 60, 120, 180, 255) from the differences of the blue
// channel to the previous pixel in scan order (not reset at row starts) and
// to the pixel below (thresholds 60, 35, 15, 5).
void SketchEdges(TFastBMP& ABmp);
// Every channel := 255 - channel.
void InvertColors(TFastBMP& ABmp);
// Every pixel := (AR, AG, AB).
void FillRGB(TFastBMP& ABmp, uint8_t AR, uint8_t AG, uint8_t AB);
// One offset Random(ARange) - ARange >> 1 per pixel added to all three
// channels (grey noise); nothing when ARange < 1.
void AddNoise(TFastBMP& ABmp, int32_t ARange);
// Each channel := (sum at the four diagonal neighbours at ADist) >> 2, the
// coordinates limited to the picture.
void CrossBlur(TFastBMP& ABmp, int32_t ADist);
// CrossBlur with ADist = APasses, APasses - 1, ..., 1.
void MultiPassBlur(TFastBMP& ABmp, int32_t APasses);
// clamp((256 x centre - 16 x sum of the eight neighbours at ADist) div 128).
void Sharpen(TFastBMP& ABmp, int32_t ADist);
// Each channel := (channel + 255 - partner channel) >> 1, the partner being
// the pixel one right and one down as it was on entry, limited to the last
// column and row (a flat picture becomes 127 everywhere).
void Emboss(TFastBMP& ABmp);
// Tiles of ATileW x ATileH from (0, 0), each filled with its sample pixel at
// (x0 + ATileW div 2 + ATileW mod 2, y0 + ATileH div 2 + ATileH mod 2),
// limited to the picture; nothing when a tile size is below 1.
void Mosaic(TFastBMP& ABmp, int32_t ATileW, int32_t ATileH);
// Over := Over x Base div 255 (written back), then Dst := blend(Base, Over,
// AAlpha). Works on the area the three pictures share.
void MultiplyBlend(TFastBMP& ADst, TFastBMP& AOver, const TFastBMP& ABase, int32_t AAlpha);

// ---- Copying between pictures -------------------------------------------

// Copies the AW x AH block at (ASX, ASY) of a 24- or 32-bit picture into one
// of the other's (or the same) depth at (ADX, ADY); a 32-bit destination
// gets an opaque alpha byte. Both blocks are clipped by the caller.
void CopyPixels(const TFastBMP& ASrc, int32_t ASX, int32_t ASY, TFastBMP& ADst, int32_t ADX, int32_t ADY, int32_t AW,
                int32_t AH);

// ---- Blending onto another picture --------------------------------------

// ASrc drawn onto ADst with its top-left corner at (AX, AY), every channel
// dst := blend(dst, src, AAlpha), clipped at ADst's edges.
void AlphaBlendAt(const TFastBMP& ASrc, TFastBMP& ADst, int32_t AX, int32_t AY, int32_t AAlpha);
// As AlphaBlendAt with per-channel weights max(0, mask - (255 - AAlpha)).
// The mask has the source's size; where they differ only the area both
// cover is drawn.
void MaskBlendAt(const TFastBMP& ASrc, const TFastBMP& AMask, TFastBMP& ADst, int32_t AX, int32_t AY, int32_t AAlpha);
// ASrc and AMask turned by AAngle degrees (clockwise on the screen) and
// blended onto every pixel of ADst they cover, with the weights of
// MaskBlendAt. Without ACentred the source's top-left corner lands on
// (ACX, ACY) and turns about it; with ACentred the source sits in the middle
// of ADst and turns about (ACX, ACY). Each destination pixel is covered when
// its source position rounds into the source; the value there is sampled
// bilinearly between the four source pixels around the position (the edge
// pixels repeated outside). A non-finite angle draws nothing.
void RotateMaskBlend(const TFastBMP& ASrc, const TFastBMP& AMask, TFastBMP& ADst, int32_t ACX, int32_t ACY,
                     int32_t AAlpha, double AAngle, bool ACentred);

} // namespace BitmapEffects
