/*
 * Formats times for display and scales pictures for previews. Both scaling functions first copy
 * the source into a packed 24-bit buffer under its canvas lock, release that lock, then lock and
 * resize the destination and let StretchInto fill it. FitBitmapIntoBox keeps the proportions and
 * centres the result using FittedRect, while SmoothResizeBitmap stretches to the exact size asked
 * for. Bad sizes and empty sources return false before the destination is touched.
 */
#include "shell/model/ViewHelpers.h"

#include "platform/Bitmap.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

std::string FormatMicrosecondsHMS(int64_t AMicroseconds) {
    if (AMicroseconds == INT64_MIN) return "00:00:00";
    const bool negative = AMicroseconds < 0;
    uint64_t t = static_cast<uint64_t>(AMicroseconds);
    // Negating in unsigned arithmetic avoids signed overflow. Fractions of a second are dropped
    // and hours do not wrap at 24: 3725000000 gives "01:02:05", -1500000 gives "-00:00:01" and
    // 360000000000 gives "100:00:00".
    if (negative) t = 0 - t;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%s%.2llu:%.2llu:%.2llu", negative ? "-" : "",
                  static_cast<unsigned long long>(t / 3600000000ULL),
                  static_cast<unsigned long long>(t / 60000000ULL % 60),
                  static_cast<unsigned long long>(t / 1000000ULL % 60));
    return buf;
}

namespace {

// The source as 24-bit B,G,R rows without padding; alpha (when the source
// defines it) composited over black.
std::vector<uint8_t> SourcePixels(const plat::TBitmap& src) {
    const int w = src.Width(), h = src.Height();
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 3);
    const bool alpha = src.PixelFormat() == plat::pf32bit && src.AlphaFormat() != plat::afIgnored;
    for (int y = 0; y < h; ++y) {
        // Taking this address needs a non-empty buffer; ReadSourcePixels turns away empty sources
        // beforehand.
        uint8_t* o = &out[static_cast<size_t>(y) * w * 3];
        if (src.PixelFormat() == plat::pf24bit) {
            std::copy_n(src.ScanLine(y), static_cast<size_t>(w) * 3, o);
        } else if (src.PixelFormat() == plat::pf32bit) {
            const uint8_t* s = src.ScanLine(y);
            for (int x = 0; x < w; ++x, s += 4, o += 3) {
                // Over black, a straight colour is scaled by its alpha, with 127 added to round:
                // 200 at alpha 128 gives (25600 + 127) / 255 = 100. Premultiplied colours already
                // contain that factor and are copied; ignored alpha counts as 255, which leaves
                // the colour unchanged.
                const unsigned a = alpha ? s[3] : 255;
                const bool premultiplied = src.AlphaFormat() == plat::afPremultiplied;
                for (int k = 0; k < 3; ++k)
                    o[k] = premultiplied ? s[k] : static_cast<uint8_t>((s[k] * a + 127) / 255);
            }
        } else {
            for (int x = 0; x < w; ++x, o += 3) {
                const plat::TColor c = src.GetPixel(x, y);
                o[0] = plat::ColorB(c);
                o[1] = plat::ColorG(c);
                o[2] = plat::ColorR(c);
            }
        }
    }
    return out;
}

// The packed B,G,R pixels of an ASourceWidth x ASourceHeight picture scaled
// bilinearly into the fw x fh area at (left, top) of the 24-bit ADest.
void StretchInto(const std::vector<uint8_t>& pixels, int sw, int sh, plat::TBitmap& ADest, int left, int top, int fw,
                 int fh) {
    // Needs fw and fh of at least 1, and the target area must lie inside ADest, because rows are
    // written without a bounds check.
    const double sx = static_cast<double>(sw) / fw, sy = static_cast<double>(sh) / fh;
    // The source columns and weights of each destination column, worked out
    // once for all rows.
    struct TColumn {
        size_t x0, x1;
        double wx;
    };
    std::vector<TColumn> columns(static_cast<size_t>(fw));
    for (int x = 0; x < fw; ++x) {
        // Lines up pixel centres rather than edges. Shrinking 4 columns to 2 gives sx = 2, so x =
        // 0 maps to 0.5 and mixes columns 0 and 1 equally, and x = 1 maps to 2.5 and mixes 2 and
        // 3. The clamp keeps enlarged borders on the outermost source pixels.
        const double fx = std::clamp((x + 0.5) * sx - 0.5, 0.0, static_cast<double>(sw - 1));
        // At the last column x1 equals x0, so no pixel beyond the row is read.
        const int x0 = static_cast<int>(fx), x1 = std::min(x0 + 1, sw - 1);
        columns[static_cast<size_t>(x)] = {static_cast<size_t>(x0) * 3, static_cast<size_t>(x1) * 3, fx - x0};
    }
    for (int y = 0; y < fh; ++y) {
        const double fy = std::clamp((y + 0.5) * sy - 0.5, 0.0, static_cast<double>(sh - 1));
        const int y0 = static_cast<int>(fy), y1 = std::min(y0 + 1, sh - 1);
        const double wy = fy - y0;
        const uint8_t* row0 = pixels.data() + static_cast<size_t>(y0) * sw * 3;
        const uint8_t* row1 = pixels.data() + static_cast<size_t>(y1) * sw * 3;
        uint8_t* out = ADest.ScanLine(top + y) + static_cast<size_t>(left) * 3;
        for (const TColumn& c : columns) {
            for (size_t k = 0; k < 3; ++k, ++out) {
                const double v = (row0[c.x0 + k] * (1 - c.wx) + row0[c.x1 + k] * c.wx) * (1 - wy) +
                                 (row1[c.x0 + k] * (1 - c.wx) + row1[c.x1 + k] * c.wx) * wy;
                *out = static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
            }
        }
    }
}

// The source's size and pixels (SourcePixels), read under its canvas lock
// (as every reader of a preview picture); false for an empty source.
bool ReadSourcePixels(const plat::TBitmap& ASource, std::vector<uint8_t>& pixels, int& sw, int& sh) {
    plat::TCanvasLock lock(const_cast<plat::TBitmap&>(ASource).Canvas());
    sw = ASource.Width();
    sh = ASource.Height();
    if (sw <= 0 || sh <= 0) return false;
    pixels = SourcePixels(ASource);
    return true;
}

} // namespace

TFittedRect FittedRect(int ASourceWidth, int ASourceHeight, int ABoxWidth, int ABoxHeight) {
    TFittedRect r;
    if (ASourceWidth <= 0 || ASourceHeight <= 0 || ABoxWidth <= 0 || ABoxHeight <= 0) return r;
    const float ratio = static_cast<float>(ASourceWidth) / static_cast<float>(ASourceHeight);
    // Tries the full box width first and falls back to the full height when that is too tall. 1920
    // x 1080 in a 400 x 400 box gives 400 x 225 at top 87; 100 x 200 in 400 x 300 would need
    // height 800, so it becomes 150 x 300 at left 125.
    int fh = static_cast<int>(std::nearbyint(static_cast<float>(ABoxWidth) / ratio));
    int fw = ABoxWidth;
    if (ABoxHeight < fh) {
        fh = ABoxHeight;
        fw = static_cast<int>(std::nearbyint(ratio * static_cast<float>(ABoxHeight)));
    }
    // Very flat or narrow pictures can round to 0, as 10000 x 1 does in a 100 x 100 box; at least
    // 1 is kept because StretchInto divides by both sizes.
    r.Width = std::clamp(fw, 1, ABoxWidth);
    r.Height = std::clamp(fh, 1, ABoxHeight);
    r.Left = (ABoxWidth - r.Width) / 2;
    r.Top = (ABoxHeight - r.Height) / 2;
    return r;
}

bool FitBitmapIntoBox(const plat::TBitmap& ASource, plat::TBitmap& ADest, int ABoxWidth, int ABoxHeight) {
    if (ABoxWidth <= 0 || ABoxHeight <= 0) return false;
    std::vector<uint8_t> pixels;
    int sw, sh;
    // The pixels are a private copy, so ASource and ADest may be the same bitmap, and the two
    // canvas locks are not held together.
    if (!ReadSourcePixels(ASource, pixels, sw, sh)) return false;
    const TFittedRect fit = FittedRect(sw, sh, ABoxWidth, ABoxHeight);
    const int fw = fit.Width, fh = fit.Height, left = fit.Left, top = fit.Top;

    plat::TCanvasLock lock(ADest.Canvas());
    ADest.SetPixelFormat(plat::pf24bit);
    // Dropping the old picture first keeps its pixels from showing in the bars.
    ADest.SetSize(0, 0);
    ADest.SetSize(ABoxWidth, ABoxHeight); // new pixels are zero: black bars
    StretchInto(pixels, sw, sh, ADest, left, top, fw, fh);
    return true;
}

bool SmoothResizeBitmap(const plat::TBitmap& ASource, plat::TBitmap& ADest, int AWidth, int AHeight) {
    if (AWidth <= 0 || AHeight <= 0) return false;
    std::vector<uint8_t> pixels;
    int sw, sh;
    if (!ReadSourcePixels(ASource, pixels, sw, sh)) return false;
    plat::TCanvasLock lock(ADest.Canvas());
    ADest.SetPixelFormat(plat::pf24bit);
    // No clearing is needed here, as the stretched picture covers the whole destination.
    ADest.SetSize(AWidth, AHeight);
    StretchInto(pixels, sw, sh, ADest, 0, 0, AWidth, AHeight);
    return true;
}
