/*
 * Works on 24-bit pictures in memory: colour changes through lookup tables, filters that read
 * neighbouring pixels, and blends of one picture onto another, with some point and line geometry
 * beside them. The effects and blends, except CopyPixels, check their pictures with Usable and do
 * nothing when one fails. Filters write into the picture they read, so the order of rows and
 * columns is part of their result. Blends clip or limit their area first and then mix byte by byte
 * with a weight of 0 to 255. BlendTable is shared by the whole program and holds zeros until
 * BitmapEffectsStartup has run.
 */
#include "editing/core/BitmapEffects.h"

#include "platform/Random.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <numbers>
#include <vector>

namespace BitmapEffects {

// Indexed by weight and by difference + 255, so that differences of -255 to 255 become 0 to 510.
// The shift rounds down: weight 128 and difference -1 give -1, while weight 255 gives 254 for a
// difference of 255 and -255 for one of -255.
int32_t BlendTable[256][511];

// May be called repeatedly and from several threads: the first call fills the table, and calls
// made meanwhile wait until it is full.
void BitmapEffectsStartup() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int a = 0; a < 256; ++a)
            for (int d = -255; d <= 255; ++d)
                BlendTable[a][d + 255] = (a * d) >> 8;
    });
}

namespace {

// Pictures the routines work on: 24-bit with pixels.
bool Usable(const TFastBMP& b) {
    return b.PixelFormat() == plat::pf24bit && b.Width() > 0 && b.Height() > 0;
}

// Steps by the stride rather than by width times 3, so any padding at the row ends is skipped. The
// row number is not checked; callers keep it within the picture.
uint8_t* Row(TFastBMP& b, int64_t y) {
    return b.Bits() + y * b.RowStride();
}

const uint8_t* Row(const TFastBMP& b, int64_t y) {
    return b.Bits() + y * b.RowStride();
}

uint8_t Clamp255(int64_t v) {
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Keeps a caller's weight within the range that blending by a 0 to 255 weight needs.
int ClampWeight(int32_t a) {
    return a < 0 ? 0 : a > 255 ? 255 : a;
}

// Index limited to 0 .. n - 1, without overflow for any int64 value.
int64_t Limit(int64_t v, int64_t n) {
    return v < 0 ? 0 : v >= n ? n - 1 : v;
}

// Round with halves to even, limited to the 32-bit range (NaN gives 0).
int32_t RoundToInt(double v) {
    if (std::isnan(v)) return 0;
    const double r = std::nearbyint(v);
    // The limits are tested before the cast, because converting a double outside the int32 range
    // is undefined. Below them, 2.5 gives 2 and 3.5 gives 4 in the default rounding mode.
    if (r <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    if (r >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    return int32_t(r);
}

// Maps every channel of every pixel through one table per channel.
void MapChannels(TFastBMP& b, const uint8_t* tb, const uint8_t* tg, const uint8_t* tr) {
    const int w = b.Width();
    for (int y = 0; y < b.Height(); ++y) {
        uint8_t* p = Row(b, y);
        for (int x = 0; x < w; ++x, p += 3) {
            // Pixels are stored blue, green, red, hence the order of the tables.
            p[0] = tb[p[0]];
            p[1] = tg[p[1]];
            p[2] = tr[p[2]];
        }
    }
}

void MapChannels(TFastBMP& b, const uint8_t* t) {
    MapChannels(b, t, t, t);
}

// The clipped placement of a w x h source at (x, y) on a picture of dw x dh:
// the source's first column and row and the count of each that are drawn.
struct TClip {
    // The zero defaults describe an empty placement: with Rows at 0 the callers' row loops do not
    // run.
    int32_t SrcX = 0, SrcY = 0, DstX = 0, DstY = 0, Cols = 0, Rows = 0;
};

// Works in 64 bits so that x + w cannot overflow for a far placement. A source 100 wide at x = -30
// on a picture 50 wide gives x0 = 0 and x1 = 50, so SrcX is 30, DstX 0 and Cols 50.
TClip ClipPlacement(int32_t w, int32_t h, int64_t x, int64_t y, int32_t dw, int32_t dh) {
    TClip c;
    const int64_t x0 = std::max<int64_t>(0, x), y0 = std::max<int64_t>(0, y);
    const int64_t x1 = std::min<int64_t>(dw, x + w), y1 = std::min<int64_t>(dh, y + h);
    if (x1 <= x0 || y1 <= y0) return c;
    c.DstX = int32_t(x0);
    c.DstY = int32_t(y0);
    c.SrcX = int32_t(x0 - x);
    c.SrcY = int32_t(y0 - y);
    c.Cols = int32_t(x1 - x0);
    c.Rows = int32_t(y1 - y0);
    return c;
}

} // namespace

// ---- Geometry ------------------------------------------------------------

int32_t MulDiv(int32_t A, int32_t B, int32_t C) {
    // The result is -1 for a zero divisor and for a quotient outside 32 bits, so a caller cannot
    // tell these from a true -1. Halves go away from zero: 5 * 1 / 2 gives 3 and -5 * 1 / 2 gives
    // -3.
    if (C == 0) return -1;
    const int64_t num = int64_t(A) * int64_t(B);
    const int64_t den = C;
    int64_t q = num / den;
    const int64_t rem = num % den;
    // Halves away from zero: |2 rem| >= |den| moves one step away from zero.
    const uint64_t twiceRem = uint64_t(std::llabs(rem)) * 2;
    if (twiceRem >= uint64_t(std::llabs(den))) q += ((num < 0) != (den < 0)) ? -1 : 1;
    if (q < std::numeric_limits<int32_t>::min() || q > std::numeric_limits<int32_t>::max()) return -1;
    return int32_t(q);
}

// The bounding box, widened by ADist, confines the test to the stretch between A and B; the
// distance measured after it is to the endless line. The box limits are exclusive: for a line from
// (0, 0) to (10, 0) and ADist 3, the point (5, 2) is near, but (5, 3) already fails the box.
bool PointNearLine(TPoint P, TPoint A, TPoint B, int32_t ADist) {
    const int64_t d = ADist;
    if (std::min(A.X, B.X) - d >= P.X || P.X >= std::max(A.X, B.X) + d) return false;
    if (std::min(A.Y, B.Y) - d >= P.Y || P.Y >= std::max(A.Y, B.Y) + d) return false;
    const int64_t bx = int64_t(B.X) - A.X, by = int64_t(B.Y) - A.Y;
    const int64_t px = int64_t(P.X) - A.X, py = int64_t(P.Y) - A.Y;
    if (bx == 0 && by == 0) {
        // No line: the distance to the point A.
        const float dist = std::sqrt(float(px) * float(px) + float(py) * float(py));
        return float(ADist) >= dist;
    }
    const float len = std::sqrt(float(bx) * float(bx) + float(by) * float(by));
    // The cross product divided by the line's length is the perpendicular distance. For the point
    // (5, 2) above it is 20 / 10 = 2.
    const float cross = float(std::fabs(double(px) * double(-by) - double(-bx) * double(py)));
    return float(ADist) >= cross / len;
}

TPoint MidPoint(float X1, float Y1, float X2, float Y2) {
    return {RoundToInt((double(X1) + double(X2)) / 2), RoundToInt((double(Y1) + double(Y2)) / 2)};
}

double PointDistance(double X1, double Y1, double X2, double Y2) {
    return std::sqrt((X2 - X1) * (X2 - X1) + (Y2 - Y1) * (Y2 - Y1));
}

// Degrees counted from the +Y direction towards +X: 0 along +Y, about 90 along +X, 180 along -Y
// and 270 along -X. The arctangent covers one quadrant only, and the signs of dx and dy choose the
// rest.
double LineAngle(double X1, double Y1, double X2, double Y2) {
    constexpr double pi = 3.1415926;
    constexpr double twoPi = 6.2831852;
    double dx = X2 - X1;
    double dy = Y2 - Y1;
    // A zero difference is replaced by a tiny one, which avoids a division by zero and lets one of
    // the four strict sign cases apply. Its sign follows the other axis, so that straight lines
    // land next to their right angle. Two equal points give 45.
    if (dx == 0) dx = Y2 >= Y1 ? 0.0001 : -0.0001;
    if (dy == 0) dy = X2 >= X1 ? 0.0001 : -0.0001;
    const double a = std::atan(std::fabs(dx / dy));
    if (dx > 0 && dy > 0) return a * 180 / pi;
    if (dx > 0 && dy < 0) return (pi - a) * 180 / pi;
    if (dx < 0 && dy < 0) return (a + pi) * 180 / pi;
    if (dx < 0 && dy > 0) return (twoPi - a) * 180 / pi;
    return 0; // only for NaN coordinates
}

// t is the place of the foot along the line, 0 at A and 1 at B, and is not limited to that range.
// For A (0, 0), B (10, 0) and P (15, 4), t is 1.5 and the result is (15, 0). Equal ends return at
// once, as the division would be by zero.
TPoint ProjectPointOnSegment(TPoint P, TPoint A, TPoint B) {
    if (A == B) return A;
    const double bx = double(B.X) - A.X, by = double(B.Y) - A.Y;
    const float t = float(((double(P.X) - A.X) * bx + (double(P.Y) - A.Y) * by) / (bx * bx + by * by));
    return {RoundToInt((1 - double(t)) * A.X + double(t) * B.X), RoundToInt((1 - double(t)) * A.Y + double(t) * B.Y)};
}

// The foot is already rounded to whole pixels when the distance is taken, and the distance is
// rounded again.
int32_t PointToSegmentDistance(TPoint P, TPoint A, TPoint B) {
    const TPoint f = ProjectPointOnSegment(P, A, B);
    return RoundToInt(PointDistance(P.X, P.Y, f.X, f.Y));
}

// Counts the edges that cross row Y to the right of X; an odd count means inside. For the square
// from (0, 0) to (10, 10) and the point (5, 5), only the edge at x = 10 counts, so the point is
// inside. Points on the left and top edges of that square are inside, those on the right and
// bottom edges outside.
bool PointInQuad(int32_t X, int32_t Y, float X1, float Y1, float X2, float Y2, float X3, float Y3, float X4, float Y4) {
    // Edges (1 to 4), (2 to 1), (3 to 2), (4 to 3).
    const float ax[4] = {X1, X2, X3, X4}, ay[4] = {Y1, Y2, Y3, Y4};
    const float bx[4] = {X4, X1, X2, X3}, by[4] = {Y4, Y1, Y2, Y3};
    bool inside = false;
    for (int i = 0; i < 4; ++i) {
        // Both ends use the same >= test, so a corner shared by two edges is not counted twice
        // when the outline passes through row Y there. Level edges never differ in it and are
        // skipped.
        const bool geA = double(Y) >= ay[i];
        const bool geB = double(Y) >= by[i];
        if (geA == geB) continue;
        // The edge's horizontal offset from its first end at row Y, rounded to a whole pixel.
        const int32_t m =
            MulDiv(RoundToInt(double(bx[i]) - ax[i]), RoundToInt(double(Y) - ay[i]), RoundToInt(double(by[i]) - ay[i]));
        if (double(X) - ax[i] < double(m)) inside = !inside;
    }
    return inside;
}

// ---- Effects ---------------------------------------------------------------

void ShiftTable(int32_t ADelta, uint8_t ATable[256]) {
    for (int i = 0; i < 256; ++i)
        ATable[i] = Clamp255(int64_t(i) + ADelta);
}

// A positive amount moves each value towards 255 by a share of the distance left, a negative one
// towards 0 by a share of the value. An amount of 128 takes 100 to 100 + 77 = 177, and -128 takes
// it to 50.
void LightnessTable(int32_t AAmount, uint8_t ATable[256]) {
    const int64_t amount = AAmount;
    for (int64_t i = 0; i < 256; ++i)
        ATable[i] = amount > 0 ? Clamp255(i + (((255 - i) * amount) >> 8)) : Clamp255(i - ((-amount * i) >> 8));
}

void ContrastTable(int32_t AAmount, uint8_t ATable[256]) {
    const int64_t amount = AAmount;
    for (int64_t i = 0; i < 256; ++i) {
        // The step grows with the distance from the middle, and a negative amount makes it
        // negative, which pulls values together. An amount of 128 takes 100 to 86 and 200 to 236;
        // -128 takes 200 to 164.
        const int64_t step = (std::llabs(128 - i) * amount) / 256; // div: toward zero
        ATable[i] = i <= 126 ? Clamp255(i - step) : Clamp255(i + step);
    }
}

void ShiftRGB(TFastBMP& ABmp, int32_t ADR, int32_t ADG, int32_t ADB) {
    if (!Usable(ABmp)) return;
    uint8_t tr[256], tg[256], tb[256];
    ShiftTable(ADR, tr);
    ShiftTable(ADG, tg);
    ShiftTable(ADB, tb);
    MapChannels(ABmp, tb, tg, tr);
}

void Lightness(TFastBMP& ABmp, int32_t AAmount) {
    if (!Usable(ABmp)) return;
    uint8_t t[256];
    LightnessTable(AAmount, t);
    MapChannels(ABmp, t);
}

void Contrast(TFastBMP& ABmp, int32_t AAmount) {
    if (!Usable(ABmp)) return;
    uint8_t t[256];
    ContrastTable(AAmount, t);
    MapChannels(ABmp, t);
}

// Each channel becomes average + (channel - average) * amount / 256, so 256 keeps the colours, 0
// gives grey and larger amounts strengthen them. With 128, the channels 200, 100 and 60 have the
// average 120 and w[120] = 60, and they become 160, 110 and 90.
void Saturation(TFastBMP& ABmp, int32_t AAmount) {
    if (!Usable(ABmp)) return;
    // Signed throughout: a 16-bit unsigned w would wrap for amounts below 0
    // (and above 65793) and give colours unrelated to the amount.
    int64_t w[256];
    for (int64_t i = 0; i < 256; ++i)
        w[i] = (i * AAmount) >> 8;
    // One entry for each possible channel sum, 0 to 3 * 255 = 765, holding the part that is common
    // to the pixel's three channels.
    std::vector<int64_t> g(766);
    for (int s = 0; s <= 765; ++s)
        g[s] = s / 3 - w[s / 3];
    const int wd = ABmp.Width();
    for (int y = 0; y < ABmp.Height(); ++y) {
        uint8_t* p = Row(ABmp, y);
        for (int x = 0; x < wd; ++x, p += 3) {
            const int64_t gs = g[p[0] + p[1] + p[2]];
            p[0] = Clamp255(w[p[0]] + gs);
            p[1] = Clamp255(w[p[1]] + gs);
            p[2] = Clamp255(w[p[2]] + gs);
        }
    }
}

void GrayScale(TFastBMP& ABmp) {
    if (!Usable(ABmp)) return;
    const int wd = ABmp.Width();
    for (int y = 0; y < ABmp.Height(); ++y) {
        uint8_t* p = Row(ABmp, y);
        for (int x = 0; x < wd; ++x, p += 3) {
            // Each channel is divided before the sum, so white stays 85 * 3 = 255 and the sum fits
            // a byte. The remainders are lost: 200, 100 and 50 give 66 + 33 + 16 = 115.
            const uint8_t v = uint8_t(p[0] / 3 + p[1] / 3 + p[2] / 3);
            p[0] = p[1] = p[2] = v;
        }
    }
}

// Judges edges by the first byte of each pixel alone and paints strong differences dark on white:
// a difference of 40 gives 60, one of 5 or less gives 255.
void SketchEdges(TFastBMP& ABmp) {
    if (!Usable(ABmp)) return;
    const int wd = ABmp.Width(), ht = ABmp.Height();
    int previous = Row(ABmp, 0)[0];
    for (int y = 0; y < ht; ++y) {
        uint8_t* p = Row(ABmp, y);
        const uint8_t* below = y + 1 < ht ? Row(ABmp, y + 1) : p;
        for (int x = 0; x < wd; ++x, p += 3) {
            const int v = p[0];
            const int h = std::abs(v - previous);
            const int d = y + 1 < ht ? std::abs(int(below[3 * x]) - v) : 0;
            // Keeps the value from before the overwrite for the pixel to the right. The row below
            // is still unwritten too, so both differences compare original values.
            previous = v;
            const int m = std::max(h, d);
            const uint8_t grey = m > 60 ? 0 : m > 35 ? 60 : m > 15 ? 120 : m > 5 ? 180 : 255;
            p[0] = p[1] = p[2] = grey;
        }
    }
}

void InvertColors(TFastBMP& ABmp) {
    if (!Usable(ABmp)) return;
    // Counts picture bytes only, so row padding stays untouched.
    const int64_t bytes = int64_t(ABmp.Width()) * 3;
    for (int y = 0; y < ABmp.Height(); ++y) {
        uint8_t* p = Row(ABmp, y);
        for (int64_t i = 0; i < bytes; ++i)
            p[i] = uint8_t(255 - p[i]);
    }
}

void FillRGB(TFastBMP& ABmp, uint8_t AR, uint8_t AG, uint8_t AB) {
    if (!Usable(ABmp)) return;
    const int wd = ABmp.Width();
    for (int y = 0; y < ABmp.Height(); ++y) {
        uint8_t* p = Row(ABmp, y);
        for (int x = 0; x < wd; ++x, p += 3) {
            p[0] = AB;
            p[1] = AG;
            p[2] = AR;
        }
    }
}

void AddNoise(TFastBMP& ABmp, int32_t ARange) {
    if (!Usable(ABmp) || ARange < 1) return;
    const int wd = ABmp.Width();
    for (int y = 0; y < ABmp.Height(); ++y) {
        uint8_t* p = Row(ABmp, y);
        for (int x = 0; x < wd; ++x, p += 3) {
            // One offset serves all three channels, so the noise changes brightness rather than
            // colour. Subtracting half the range centres it: draws of 0 to 9 for a range of 10
            // become -5 to 4.
            const int64_t o = int64_t(plat::Random(ARange)) - (ARange >> 1);
            p[0] = Clamp255(p[0] + o);
            p[1] = Clamp255(p[1] + o);
            p[2] = Clamp255(p[2] + o);
        }
    }
}

namespace {

// CrossBlur's columns x0 .. x1 - 1 of one row, the coordinates limited.
void CrossBlurColumns(uint8_t* p, const uint8_t* up, const uint8_t* down, int64_t x0, int64_t x1, int64_t wd,
                      int64_t d) {
    // Averages the four diagonal neighbours at distance d; the pixel itself does not count. In the
    // top and bottom rows up or down can be p itself, and then pixels written earlier in the row
    // feed later ones, so the left to right order matters.
    for (int64_t x = x0; x < x1; ++x) {
        const int64_t l = 3 * Limit(x - d, wd), r = 3 * Limit(x + d, wd);
        for (int c = 0; c < 3; ++c)
            p[3 * x + c] = uint8_t((down[r + c] + up[r + c] + down[l + c] + up[l + c]) >> 2);
    }
}

} // namespace

// Blurs in place from the top, so the row above has already been blurred when it is read, while
// the row below has not.
void CrossBlur(TFastBMP& ABmp, int32_t ADist) {
    if (!Usable(ABmp)) return;
    const int64_t wd = ABmp.Width(), ht = ABmp.Height(), d = ADist;
    for (int64_t y = 0; y < ht; ++y) {
        uint8_t* up = Row(ABmp, Limit(y - d, ht));
        uint8_t* down = Row(ABmp, Limit(y + d, ht));
        uint8_t* p = Row(ABmp, y);
        // Away from the edges the row reads two other rows only, and every
        // byte the same way: one pass over the bytes, in any order.
        if (d < 1 || y < d || y + d >= ht || wd <= 2 * d) {
            // Handles rows whose neighbours had to be limited, distances below 1 and pictures too
            // narrow to have middle columns.
            CrossBlurColumns(p, up, down, 0, wd, wd, d);
            continue;
        }
        CrossBlurColumns(p, up, down, 0, d, wd, d);
        // The __restrict promise holds because d is at least 1 here and both neighbour rows lie
        // within the picture, so neither is the row being written. Loosening the condition above
        // would break it.
        uint8_t* __restrict o = p;
        const uint8_t* __restrict u = up;
        const uint8_t* __restrict w = down;
        // A distance of d pixels in bytes. With wd = 10 and d = 2 the loop runs over bytes 6 to
        // 23, and its furthest read is byte 29, the last of the row.
        const int64_t s = 3 * d;
        for (int64_t i = s; i < 3 * (wd - d); ++i)
            o[i] = uint8_t((w[i + s] + u[i + s] + w[i - s] + u[i - s]) >> 2);
        CrossBlurColumns(p, up, down, wd - d, wd, wd, d);
    }
}

void MultiPassBlur(TFastBMP& ABmp, int32_t APasses) {
    if (!Usable(ABmp)) return;
    // Distances shrink from pass to pass: APasses = 3 blurs at 3, 2 and 1. Zero or less leaves the
    // picture as it is.
    for (int32_t d = APasses; d >= 1; --d)
        CrossBlur(ABmp, d);
}

void Sharpen(TFastBMP& ABmp, int32_t ADist) {
    if (!Usable(ABmp)) return;
    const int64_t wd = ABmp.Width(), ht = ABmp.Height(), d = ADist;
    for (int64_t y = 0; y < ht; ++y) {
        const uint8_t* up = Row(ABmp, Limit(y - d, ht));
        const uint8_t* down = Row(ABmp, Limit(y + d, ht));
        uint8_t* p = Row(ABmp, y);
        for (int64_t x = 0; x < wd; ++x) {
            const int64_t l = 3 * Limit(x - d, wd), m = 3 * x, r = 3 * Limit(x + d, wd);
            for (int c = 0; c < 3; ++c) {
                // The eight others of the grid (the centre's own row read now:
                // its left part is already written).
                const int sum =
                    up[l + c] + up[m + c] + up[r + c] + p[l + c] + p[r + c] + down[l + c] + down[m + c] + down[r + c];
                const int centre = p[m + c];
                // Equals twice the centre minus the mean of the eight others, so a flat area keeps
                // its value. A centre of 120 among values of 100 gives (30720 - 12800) / 128 =
                // 140.
                p[m + c] = Clamp255((256 * centre - 16 * sum) / 128);
            }
        }
    }
}

// Averages each byte with the inverse of its partner, so flat areas turn to 127 and only
// differences stand out: 200 with a partner of 100 gives (200 + 155) / 2 = 177.
void Emboss(TFastBMP& ABmp) {
    if (!Usable(ABmp)) return;
    const int wd = ABmp.Width(), ht = ABmp.Height();
    // The partner (one right, one down, limited to the picture) always lies
    // in a row or column not written yet, except in the bottom row, whose
    // partner row is itself: it is read from the copy taken on entry.
    const uint8_t* last = Row(ABmp, ht - 1);
    std::vector<uint8_t> bottom(last, last + 3 * int64_t(wd));
    for (int y = 0; y < ht; ++y) {
        uint8_t* p = Row(ABmp, y);
        const uint8_t* partnerRow = y + 1 < ht ? Row(ABmp, y + 1) : bottom.data();
        for (int x = 0; x < wd; ++x) {
            const uint8_t* q = partnerRow + 3 * std::min(x + 1, wd - 1);
            for (int c = 0; c < 3; ++c)
                p[3 * x + c] = uint8_t((p[3 * x + c] + (255 - q[c])) >> 1);
        }
    }
}

void Mosaic(TFastBMP& ABmp, int32_t ATileW, int32_t ATileH) {
    if (!Usable(ABmp) || ATileW < 1 || ATileH < 1) return;
    const int64_t wd = ABmp.Width(), ht = ABmp.Height();
    const int64_t tw = ATileW, th = ATileH;
    for (int64_t y0 = 0; y0 < ht; y0 += th) {
        // The sample row lies half a tile down, rounded up: 3 for a height of 5, 2 for 4. The
        // limit keeps it within the picture for a tile cut off at the bottom; sx does the same for
        // columns.
        const int64_t sy = std::min(y0 + th / 2 + th % 2, ht - 1);
        const int64_t y1 = std::min(y0 + th, ht);
        for (int64_t x0 = 0; x0 < wd; x0 += tw) {
            const int64_t sx = std::min(x0 + tw / 2 + tw % 2, wd - 1);
            const int64_t x1 = std::min(x0 + tw, wd);
            const uint8_t* s = Row(ABmp, sy) + 3 * sx;
            // Held in locals because the fill below can overwrite the sampled pixel.
            const uint8_t b = s[0], g = s[1], r = s[2];
            for (int64_t y = y0; y < y1; ++y) {
                uint8_t* p = Row(ABmp, y) + 3 * x0;
                for (int64_t x = x0; x < x1; ++x, p += 3) {
                    p[0] = b;
                    p[1] = g;
                    p[2] = r;
                }
            }
        }
    }
}

// Changes two pictures: AOver receives the product of itself and ABase, and ADst receives ABase
// moved towards that product by the weight. Only the area common to all three from the top left is
// touched. The table is local, so this works without BitmapEffectsStartup.
void MultiplyBlend(TFastBMP& ADst, TFastBMP& AOver, const TFastBMP& ABase, int32_t AAlpha) {
    if (!Usable(ADst) || !Usable(AOver) || !Usable(ABase)) return;
    const int alpha = ClampWeight(AAlpha);
    int16_t table[511];
    for (int d = -255; d <= 255; ++d)
        table[d + 255] = int16_t((alpha * d) >> 8);
    const int64_t bytes = 3 * int64_t(std::min({ADst.Width(), AOver.Width(), ABase.Width()}));
    const int ht = std::min({ADst.Height(), AOver.Height(), ABase.Height()});
    for (int y = 0; y < ht; ++y) {
        uint8_t* d = Row(ADst, y);
        uint8_t* o = Row(AOver, y);
        const uint8_t* b = Row(ABase, y);
        for (int64_t i = 0; i < bytes; ++i) {
            const int over = o[i] * b[i] / 255;
            o[i] = uint8_t(over);
            const int base = b[i]; // read before Dst is written: Dst may be Base
            // With o = 128 and b = 200 the product is 100, and a weight of 128 gives 200 - 50 =
            // 150. The product never exceeds the base and the step never exceeds their difference,
            // so the sum needs no limiting.
            d[i] = uint8_t(base + table[over - base + 255]);
        }
    }
}

// ---- Blending onto another picture --------------------------------------

void CopyPixels(const TFastBMP& ASrc, int32_t ASX, int32_t ASY, TFastBMP& ADst, int32_t ADX, int32_t ADY, int32_t AW,
                int32_t AH) {
    // Nothing is clipped here: the caller must keep both rectangles within their pictures and AW
    // at 0 or more. Pixels are taken to be 3 or 4 bytes. Equal depths copy whole rows, which must
    // not overlap; going from 4 bytes to 3 drops the fourth, and going from 3 to 4 sets it to 255.
    const int sb = ASrc.BitsPixel() / 8, db = ADst.BitsPixel() / 8;
    for (int32_t r = 0; r < AH; ++r) {
        const uint8_t* s = ASrc.ScanLine(ASY + r) + int64_t(ASX) * sb;
        uint8_t* d = ADst.ScanLine(ADY + r) + int64_t(ADX) * db;
        if (sb == db) {
            std::memcpy(d, s, size_t(AW) * size_t(sb));
            continue;
        }
        for (int32_t c = 0; c < AW; ++c, s += sb, d += db) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            if (db == 4) d[3] = 255;
        }
    }
}

void AlphaBlendAt(const TFastBMP& ASrc, TFastBMP& ADst, int32_t AX, int32_t AY, int32_t AAlpha) {
    if (!Usable(ASrc) || !Usable(ADst)) return;
    const int a = ClampWeight(AAlpha);
    // From here the loops need no bounds checks, and a source placed wholly outside gives zero
    // rows.
    const TClip c = ClipPlacement(ASrc.Width(), ASrc.Height(), AX, AY, ADst.Width(), ADst.Height());
    for (int r = 0; r < c.Rows; ++r) {
        const uint8_t* s = Row(ASrc, c.SrcY + r) + 3 * int64_t(c.SrcX);
        uint8_t* d = Row(ADst, c.DstY + r) + 3 * int64_t(c.DstX);
        for (int64_t i = 0; i < 3 * int64_t(c.Cols); ++i)
            d[i] = Blend(d[i], s[i], a);
    }
}

void MaskBlendAt(const TFastBMP& ASrc, const TFastBMP& AMask, TFastBMP& ADst, int32_t AX, int32_t AY, int32_t AAlpha) {
    if (!Usable(ASrc) || !Usable(AMask) || !Usable(ADst)) return;
    // The weight lowers the mask by a fixed amount instead of scaling it. With AAlpha 155, lower
    // is 100: a mask value of 200 blends with weight 100, and one of 100 or less leaves the
    // destination alone. Each channel has its own mask value.
    const int lower = 255 - ClampWeight(AAlpha);
    const TClip c = ClipPlacement(std::min(ASrc.Width(), AMask.Width()), std::min(ASrc.Height(), AMask.Height()), AX,
                                  AY, ADst.Width(), ADst.Height());
    for (int r = 0; r < c.Rows; ++r) {
        const uint8_t* s = Row(ASrc, c.SrcY + r) + 3 * int64_t(c.SrcX);
        const uint8_t* m = Row(AMask, c.SrcY + r) + 3 * int64_t(c.SrcX);
        uint8_t* d = Row(ADst, c.DstY + r) + 3 * int64_t(c.DstX);
        for (int64_t i = 0; i < 3 * int64_t(c.Cols); ++i) {
            const int w = m[i] - lower;
            if (w > 0) d[i] = Blend(d[i], s[i], w);
        }
    }
}

void RotateMaskBlend(const TFastBMP& ASrc, const TFastBMP& AMask, TFastBMP& ADst, int32_t ACX, int32_t ACY,
                     int32_t AAlpha, double AAngle, bool ACentred) {
    // An infinite or NaN angle has no usable sine or cosine, so nothing is drawn.
    if (!Usable(ASrc) || !Usable(AMask) || !Usable(ADst) || !std::isfinite(AAngle)) return;
    const int lower = 255 - ClampWeight(AAlpha);
    // Only the area that both the picture and its mask cover.
    const int sw = std::min(ASrc.Width(), AMask.Width()), sh = std::min(ASrc.Height(), AMask.Height());
    // Each destination pixel is turned back into the source, hence the negative angle; going this
    // way leaves no holes in the turned picture. With y growing downwards, positive angles turn it
    // clockwise.
    const double t = -AAngle * std::numbers::pi / 180;
    const double s = std::sin(t), co = std::cos(t);
    double hx = 0, hy = 0;
    // Without ACentred the source's top left corner lies at (ACX, ACY) and the picture turns about
    // it. With it, the source is centred on the destination and turns about (ACX, ACY): at angle
    // 0, a source 40 wide on 100 starts at column 30.
    if (ACentred) {
        hx = double((int64_t(ADst.Width()) - ASrc.Width()) / 2); // div: toward zero
        hy = double((int64_t(ADst.Height()) - ASrc.Height()) / 2);
    }
    const double cx = ACX, cy = ACY;
    const int dw = ADst.Width(), dh = ADst.Height();
    for (int y = 0; y < dh; ++y) {
        uint8_t* d = Row(ADst, y);
        // Doubled coordinates plus 1 stand for the pixel's centre, and the - 1 and / 2 below turn
        // back to pixel indices. Quarter turns thus land on whole pixels, apart from
        // floating-point error.
        const double u = 2 * (y - cy) + 1;
        for (int x = 0; x < dw; ++x, d += 3) {
            const double w = 2 * (x - cx) + 1;
            double sx = (w * co - u * s - 1) / 2;
            double sy = (w * s + u * co - 1) / 2;
            if (ACentred) {
                sx += cx - hx;
                sy += cy - hy;
            }
            // Covered when the position rounds into the source (checked in
            // floating point, so that far positions cannot overflow).
            const double rx = std::nearbyint(sx), ry = std::nearbyint(sy);
            if (!(rx >= 0 && rx < sw && ry >= 0 && ry < sh)) continue;
            // Bilinear between the four pixels around the position: the
            // left/upper one is floor(position), the edge repeated outside.
            double fx0 = std::floor(sx), fy0 = std::floor(sy);
            double fx = sx - fx0, fy = sy - fy0;
            // A position such as -0.4 rounds to column 0 and is covered, but its floor is -1.
            // Column 0 with a fraction of 0 then gives the plain edge pixel.
            if (fx0 < 0) {
                fx0 = 0;
                fx = 0;
            }
            if (fy0 < 0) {
                fy0 = 0;
                fy = 0;
            }
            const int ix = int(fx0), iy = int(fy0);
            // The right and lower neighbours stop at the last pixel of the common area, which
            // repeats the edge there.
            const int ix1 = std::min(ix + 1, sw - 1), iy1 = std::min(iy + 1, sh - 1);
            const uint8_t* s0 = Row(ASrc, iy);
            const uint8_t* s1 = Row(ASrc, iy1);
            const uint8_t* m0 = Row(AMask, iy);
            const uint8_t* m1 = Row(AMask, iy1);
            for (int c = 0; c < 3; ++c) {
                const int a = 3 * ix + c, b = 3 * ix1 + c;
                // Mixes along x in both rows, then along y between the results: 100 and 200 at a
                // fraction of 0.25 give 125.
                const double stop = s0[a] + (s0[b] - s0[a]) * fx;
                const double sbot = s1[a] + (s1[b] - s1[a]) * fx;
                const uint8_t value = Clamp255(RoundToInt(stop + (sbot - stop) * fy));
                const double mtop = m0[a] + (m0[b] - m0[a]) * fx;
                const double mbot = m1[a] + (m1[b] - m1[a]) * fx;
                // The mask is interpolated at the same place as the picture and then lowered as in
                // MaskBlendAt, so a soft mask edge stays soft after turning.
                const int weight = Clamp255(RoundToInt(mtop + (mbot - mtop) * fy)) - lower;
                if (weight > 0) d[c] = Blend(d[c], value, weight);
            }
        }
    }
}

} // namespace BitmapEffects
