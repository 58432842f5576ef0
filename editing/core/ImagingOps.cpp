/*
 * Recolours, thresholds, dithers and filters 24-bit pictures in place, and resamples a picture
 * into a second one. Operations that treat each pixel alone run through ForEachPixel. Those that
 * depend on the whole picture scan it first for a histogram or channel sums, turn these into a
 * threshold or a table, and write pixels only in a last pass. The arithmetic between the scans
 * stands in functions of its own, so a caller can feed it totals gathered elsewhere.
 * Floating-point results reach bytes through one rounding and clamping helper.
 */
#include "editing/core/ImagingOps.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace editing {

namespace {

// The in-place operations step three bytes per pixel, so a bitmap of another format must stop here
// or its bytes would be read as the wrong channels.
bool ImagingUsable(const plat::TBitmap& b) {
    return !b.Empty() && b.PixelFormat() == plat::pf24bit;
}

// Pixels are bytes blue, green, red.
template <class F> void ForEachPixel(plat::TBitmap& b, F f) {
    for (int32_t y = 0; y < b.Height(); ++y) {
        uint8_t* p = b.ScanLine(y);
        for (int32_t x = 0; x < b.Width(); ++x, p += 3)
            f(p);
    }
}

// Clamps before the cast because converting a double outside the byte's range is undefined. Under
// the default rounding mode halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4.
uint8_t ImagingClamp255(double v) {
    return uint8_t(std::clamp(std::nearbyint(v), 0.0, 255.0));
}

// One channel from the hue circle: it climbs from p to q in the first sixth, stays at q up to one
// half, falls back to p by two thirds and rests there. The wrap runs once, so t must lie in -1 ..
// 2; callers pass a hue in 0 .. 1 shifted by a third at most.
double HueToChannel(double p, double q, double t) {
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1.0 / 6) return p + (q - p) * 6 * t;
    if (t < 0.5) return q;
    if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
    return p;
}

} // namespace

namespace {

// HSLvar on one pixel.
inline void HslVarPixel(double turn, double ds, double dl, uint8_t& AB, uint8_t& AG, uint8_t& AR) {
    const double r = AR / 255.0, g = AG / 255.0, b = AB / 255.0;
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
    double l = (mx + mn) / 2, s = 0, h = 0;
    const double d = mx - mn;
    // Greys skip this block and keep hue and saturation 0; both formulas divide by d. The exact
    // comparisons with mx work because mx is a copy of one of the three values.
    if (d > 0) {
        s = l > 0.5 ? d / (2 - mx - mn) : d / (mx + mn);
        if (mx == r)
            h = (g - b) / d + (g < b ? 6 : 0);
        else if (mx == g)
            h = (b - r) / d + 2;
        else
            h = (r - g) / d + 4;
        h /= 6;
    }
    h += turn;
    // Hue and turn are both below 1, so their sum is below 2 and one subtraction brings it back
    // into range.
    if (h >= 1) h -= 1;
    s = std::clamp(s + ds, 0.0, 1.0);
    l = std::clamp(l + dl, 0.0, 1.0);
    if (s <= 0) {
        AB = AG = AR = ImagingClamp255(l * 255);
        return;
    }
    // q is the highest and pp the lowest channel value, with l midway. Pure red has l = 0.5 and s
    // = 1, so q = 1 and pp = 0; a turn of 1/3 then puts green at the top and the other two at the
    // bottom.
    const double q = l < 0.5 ? l * (1 + s) : l + s - l * s, pp = 2 * l - q;
    AR = ImagingClamp255(HueToChannel(pp, q, h + 1.0 / 3) * 255);
    AG = ImagingClamp255(HueToChannel(pp, q, h) * 255);
    AB = ImagingClamp255(HueToChannel(pp, q, h - 1.0 / 3) * 255);
}

// The remainder keeps the sign of AHue, hence the second wrap: -30 becomes 330, a turn of about
// 0.917.
double HslTurn(int32_t AHue) {
    return double(((AHue % 360) + 360) % 360) / 360.0;
}

} // namespace

void HSLvar(plat::TBitmap& ABmp, int32_t AHue, int32_t ASaturation, int32_t ALightness) {
    if (!ImagingUsable(ABmp) || (AHue % 360 == 0 && ASaturation == 0 && ALightness == 0)) return;
    const double turn = HslTurn(AHue), ds = ASaturation / 100.0, dl = ALightness / 100.0;
    ForEachPixel(ABmp, [&](uint8_t* p) { HslVarPixel(turn, ds, dl, p[0], p[1], p[2]); });
}

void HSLvarRows(uint8_t* AB, uint8_t* AG, uint8_t* AR, int32_t ACount, int32_t AHue, int32_t ASaturation,
                int32_t ALightness) {
    if (AHue % 360 == 0 && ASaturation == 0 && ALightness == 0) return;
    const double turn = HslTurn(AHue), ds = ASaturation / 100.0, dl = ALightness / 100.0;
    // Runs of one colour are common: the last pixel's result is kept.
    uint8_t lb = 0, lg = 0, lr = 0, ob = 0, og = 0, orr = 0;
    // Without this flag a black first pixel would match the zero start values and stay black even
    // when the lightness is raised.
    bool have = false;
    for (int32_t x = 0; x < ACount; ++x) {
        if (have && AB[x] == lb && AG[x] == lg && AR[x] == lr) {
            AB[x] = ob, AG[x] = og, AR[x] = orr;
            continue;
        }
        // The input has to be saved first, as HslVarPixel overwrites it in place.
        lb = AB[x], lg = AG[x], lr = AR[x];
        HslVarPixel(turn, ds, dl, AB[x], AG[x], AR[x]);
        ob = AB[x], og = AG[x], orr = AR[x];
        have = true;
    }
}

// Tries every split in one sweep by moving one level at a time from class 1 to class 0, so the
// total must equal the histogram's sum. With equal peaks at 50 and 200 every split from 51 to 200
// scores the same, and the strict comparison keeps 51.
int32_t OtsuThreshold(const std::array<int64_t, 256>& hist, double total) {
    double sumAll = 0;
    for (int i = 0; i < 256; ++i)
        sumAll += double(i) * double(hist[size_t(i)]);
    // Class 0: luma below t; class 1: t and above.
    double n0 = 0, sum0 = 0, best = -1;
    int32_t t = 128;
    for (int c = 1; c < 256; ++c) {
        n0 += double(hist[size_t(c - 1)]);
        sum0 += double(c - 1) * double(hist[size_t(c - 1)]);
        const double n1 = total - n0;
        // An empty class has no mean; skipping it avoids a division by zero.
        if (n0 == 0 || n1 == 0) continue;
        const double m0 = sum0 / n0, m1 = (sumAll - sum0) / n1;
        const double between = n0 * n1 * (m0 - m1) * (m0 - m1);
        if (between > best) {
            best = between;
            t = c;
        }
    }
    return t;
}

void ConvertToBWThreshold(plat::TBitmap& ABmp, int32_t AThreshold) {
    if (!ImagingUsable(ABmp)) return;
    int32_t t = AThreshold;
    // Any negative value asks for the automatic threshold. A value above 255 turns the whole
    // picture black, and 0 turns it white.
    if (t < 0) {
        std::array<int64_t, 256> hist{};
        ForEachPixel(ABmp, [&](uint8_t* p) { ++hist[size_t(Luma(p[2], p[1], p[0]))]; });
        t = OtsuThreshold(hist, double(ABmp.Width()) * ABmp.Height());
    }
    ForEachPixel(ABmp, [&](uint8_t* p) {
        const uint8_t v = Luma(p[2], p[1], p[0]) >= t ? 255 : 0;
        p[0] = p[1] = p[2] = v;
    });
}

void ConvertToBW_FloydSteinberg(plat::TBitmap& ABmp) {
    if (!ImagingUsable(ABmp)) return;
    const int32_t w = ABmp.Width(), h = ABmp.Height();
    // Pixel x lives in cell x + 1, leaving a spare cell at each end. Both rows must start at zero
    // because lumaRow adds to what is there.
    std::vector<int32_t> cur(size_t(w) + 2), next(size_t(w) + 2);
    auto lumaRow = [&](int32_t y, std::vector<int32_t>& row) {
        const uint8_t* p = ABmp.ScanLine(y);
        for (int32_t x = 0; x < w; ++x, p += 3)
            row[size_t(x) + 1] += Luma(p[2], p[1], p[0]);
    };
    lumaRow(0, cur);
    for (int32_t y = 0; y < h; ++y) {
        // After the swap this holds the finished row's values, which must go before the next row's
        // luma is added. That luma is read here, before the row's own pixels are overwritten.
        std::fill(next.begin(), next.end(), 0);
        if (y + 1 < h) lumaRow(y + 1, next);
        uint8_t* p = ABmp.ScanLine(y);
        for (int32_t x = 0; x < w; ++x, p += 3) {
            const int32_t old = cur[size_t(x) + 1];
            const int32_t out = old >= 128 ? 255 : 0;
            const int32_t err = old - out;
            p[0] = p[1] = p[2] = uint8_t(out);
            // Multiplying before dividing keeps the fraction until the end. Luma 100 turns black
            // with an error of 100, spread as 43, 18, 31 and 6; the 2 lost to truncation are not
            // carried on.
            if (x + 1 < w) cur[size_t(x) + 2] += err * 7 / 16;
            if (y + 1 < h) {
                if (x > 0) next[size_t(x)] += err * 3 / 16;
                next[size_t(x) + 1] += err * 5 / 16;
                if (x + 1 < w) next[size_t(x) + 2] += err * 1 / 16;
            }
        }
        std::swap(cur, next);
    }
}

namespace {

// Per channel: the maximum (AMax) or minimum over the clipped square, as a
// row pass and a column pass.
void SquareFilter(plat::TBitmap& b, int32_t r, bool AMax) {
    const int32_t w = b.Width(), h = b.Height();
    auto pick = [AMax](uint8_t a, uint8_t c) { return AMax ? std::max(a, c) : std::min(a, c); };
    // The row pass writes to this packed buffer and the column pass reads only from it, so results
    // written into the picture never feed later pixels. Two passes look at 2r + 1 pixels each
    // instead of the full square.
    std::vector<uint8_t> tmp(size_t(w) * size_t(h) * 3);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = b.ScanLine(y);
        uint8_t* out = tmp.data() + size_t(y) * size_t(w) * 3;
        for (int32_t x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k) {
                uint8_t v = row[size_t(x) * 3 + size_t(k)];
                for (int32_t i = std::max(0, x - r); i <= std::min(w - 1, x + r); ++i)
                    v = pick(v, row[size_t(i) * 3 + size_t(k)]);
                out[size_t(x) * 3 + size_t(k)] = v;
            }
    }
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* out = b.ScanLine(y);
        for (int32_t x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k) {
                uint8_t v = tmp[(size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(k)];
                for (int32_t j = std::max(0, y - r); j <= std::min(h - 1, y + r); ++j)
                    v = pick(v, tmp[(size_t(j) * size_t(w) + size_t(x)) * 3 + size_t(k)]);
                out[size_t(x) * 3 + size_t(k)] = v;
            }
    }
}

} // namespace

void Closing(plat::TBitmap& ABmp, int32_t ARadius) {
    if (!ImagingUsable(ABmp) || ARadius < 1) return;
    // The order matters: a lone pixel of 10 among 200s is lifted to 200 by the maximum and stays
    // there after the minimum. Swapped, the passes would remove small bright spots instead.
    SquareFilter(ABmp, ARadius, true);
    SquareFilter(ABmp, ARadius, false);
}

// Counts down from 255 until 1 % of the pixels are seen. Of 250 pixels 2 are wanted: with one at
// 255 and five at 240 the level is 240, and all six count. Level 0 needs no test, since it takes
// in every pixel.
int32_t WhiteLevel(const std::array<int64_t, 256>& hist, int64_t total) {
    const int64_t want = std::max<int64_t>(1, total / 100);
    int32_t level = 255;
    for (int64_t seen = 0; level > 0; --level) {
        seen += hist[size_t(level)];
        if (seen >= want) break;
    }
    return level;
}

void WhiteBalanceTables(const int64_t ASum[3], int64_t ACount, uint8_t ATable[3][256]) {
    for (int k = 0; k < 3; ++k) {
        // The sums are whole numbers far below 2^53: exact as doubles.
        const double mean = ACount > 0 ? double(ASum[k]) / double(ACount) : 0;
        // A mean of 200 gives a gain of 1.275, so 160 becomes 204; a mean of 51 would need 5 and
        // gets 4. Byte means never exceed 255, so no channel is darkened.
        const double gain = mean > 0 ? std::min(255.0 / mean, 4.0) : 1.0;
        for (int i = 0; i < 256; ++i)
            ATable[k][i] = ImagingClamp255(i * gain);
    }
}

void WhiteBalance_AutoWhite(plat::TBitmap& ABmp) {
    if (!ImagingUsable(ABmp)) return;
    std::array<int64_t, 256> hist{};
    ForEachPixel(ABmp, [&](uint8_t* p) { ++hist[size_t(Luma(p[2], p[1], p[0]))]; });
    const int32_t level = WhiteLevel(hist, int64_t(ABmp.Width()) * ABmp.Height());
    int64_t sum[3] = {0, 0, 0};
    int64_t n = 0;
    ForEachPixel(ABmp, [&](uint8_t* p) {
        // Leaves only this pixel's call. The level comes from the same untouched pixels, so at
        // least one passes.
        if (Luma(p[2], p[1], p[0]) < level) return;
        for (int k = 0; k < 3; ++k)
            sum[k] += p[k];
        ++n;
    });
    // Each channel's 256 results once (the same products and rounding).
    uint8_t table[3][256];
    WhiteBalanceTables(sum, n, table);
    ForEachPixel(ABmp, [&](uint8_t* p) {
        for (int k = 0; k < 3; ++k)
            p[k] = table[k][p[k]];
    });
}

bool SmoothResize(const plat::TBitmap& ASource, plat::TBitmap& ADest, int32_t AWidth, int32_t AHeight) {
    if (ASource.Empty() || AWidth < 1 || AHeight < 1) return false;
    // The source is const, so the change to 24 bits is made on a bitmap of its own.
    plat::TBitmap src;
    src.Assign(ASource);
    src.SetPixelFormat(plat::pf24bit);
    const int32_t sw = src.Width(), sh = src.Height();
    ADest.SetPixelFormat(plat::pf24bit);
    ADest.SetSize(AWidth, AHeight);
    const double sx = double(sw) / AWidth, sy = double(sh) / AHeight;
    for (int32_t y = 0; y < AHeight; ++y) {
        // Maps pixel centres. Going from 2 rows to 4, row 0 lands at -0.25 and is clamped to 0;
        // row 1 lands at 0.25, three quarters of source row 0 and one quarter of row 1.
        const double fy = std::clamp((y + 0.5) * sy - 0.5, 0.0, double(sh - 1));
        // fy is never negative, so the cast rounds down. On the last source row y1 stays at y0 and
        // its weight is 0.
        const int32_t y0 = int32_t(fy), y1 = std::min(y0 + 1, sh - 1);
        const double wy = fy - y0;
        const uint8_t* r0 = src.ScanLine(y0);
        const uint8_t* r1 = src.ScanLine(y1);
        uint8_t* out = ADest.ScanLine(y);
        for (int32_t x = 0; x < AWidth; ++x, out += 3) {
            const double fx = std::clamp((x + 0.5) * sx - 0.5, 0.0, double(sw - 1));
            const int32_t x0 = int32_t(fx), x1 = std::min(x0 + 1, sw - 1);
            const double wx = fx - x0;
            for (int k = 0; k < 3; ++k) {
                // Blends along both rows, then between them. Only four neighbours count, so a
                // strong reduction skips pixels: from 8 columns to 2, output column 0 uses only
                // source columns 1 and 2.
                const double v = (r0[x0 * 3 + k] * (1 - wx) + r0[x1 * 3 + k] * wx) * (1 - wy) +
                                 (r1[x0 * 3 + k] * (1 - wx) + r1[x1 * 3 + k] * wx) * wy;
                out[k] = ImagingClamp255(v);
            }
        }
    }
    return true;
}

} // namespace editing
