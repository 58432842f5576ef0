/*
 * Keeps a picture in one zero-filled, padded memory block and converts it between pixel formats.
 * Changes of size or format and assignments go through Reallocate, which builds the new block,
 * copies or converts what is to be kept and then swaps it in. Conversion goes pixel by pixel
 * through ReadPixel and WritePixel, with TBGRA as the common form between any two formats. For
 * 8-bit pixels both use the bitmap's own palette, with a direct calculation in place of a search
 * while that palette equals Palette332. Locking is left to the callers, except in Assign.
 */
#include "platform/Bitmap.h"

#include "platform/Exceptions.h"
#include "platform/Format.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace plat {

namespace {

constexpr size_t kBlockAlign = 16;

bool Supported(TPixelFormat pf) {
    // Relies on the enum values from pf8bit to pf32bit being consecutive.
    return pf >= pf8bit && pf <= pf32bit;
}

void CheckSupported(TPixelFormat pf) {
    if (!Supported(pf)) throw Exception(FormatC("Unsupported bitmap pixel format %d", int(pf)));
}

// Expands a 5- or 6-bit channel to 8 bits (upper bits repeated).
inline uint8_t Expand5(unsigned v) {
    // 31 becomes 248 | 7 = 255 and 0 stays 0, so full intensity survives; a plain shift would stop
    // at 248.
    return uint8_t((v << 3) | (v >> 2));
}
inline uint8_t Expand6(unsigned v) {
    // 63 becomes 252 | 3 = 255.
    return uint8_t((v << 2) | (v >> 4));
}

// The field order matters: ReadPixel and SetPixel fill this with brace lists in the order blue,
// green, red, alpha.
struct TBGRA {
    uint8_t b, g, r, a;
};

// Adding half a step before dividing rounds to the nearest level. For red 200, green 100, blue 50
// the levels are 218 / 36 = 6, 118 / 36 = 3 and 92 / 85 = 1, so the index is 6 + 24 + 64 = 94.
inline uint8_t Nearest332Index(uint8_t r, uint8_t g, uint8_t b) {
    // The palette steps are 36 for red and green and 85 for blue.
    unsigned ri = std::min(7u, (unsigned(r) + 18) / 36);
    unsigned gi = std::min(7u, (unsigned(g) + 18) / 36);
    unsigned bi = std::min(3u, (unsigned(b) + 42) / 85);
    return uint8_t(ri | (gi << 3) | (bi << 6));
}

// Finds the entry with the smallest squared distance in RGB. On a tie the lowest index wins, and
// an exact match ends the search. The largest distance, 3 * 255 * 255 = 195075, fits an int
// easily.
uint8_t NearestPaletteIndex(const std::array<TRGBQuad, 256>& pal, bool is332, uint8_t r, uint8_t g, uint8_t b) {
    if (is332) return Nearest332Index(r, g, b);
    int best = 0;
    int bestDist = std::numeric_limits<int>::max();
    for (int i = 0; i < 256; ++i) {
        int dr = int(pal[i].rgbRed) - r, dg = int(pal[i].rgbGreen) - g, db = int(pal[i].rgbBlue) - b;
        int d = dr * dr + dg * dg + db * db;
        if (d < bestDist) {
            bestDist = d;
            best = i;
            if (d == 0) break;
        }
    }
    return uint8_t(best);
}

// A single changed colour makes this false, and writing then falls back to the full search.
// rgbReserved is not compared.
bool Is332(const std::array<TRGBQuad, 256>& pal) {
    const auto& ref = Palette332();
    for (int i = 0; i < 256; ++i)
        if (pal[i].rgbRed != ref[i].rgbRed || pal[i].rgbGreen != ref[i].rgbGreen || pal[i].rgbBlue != ref[i].rgbBlue)
            return false;
    return true;
}

// Does no range check; the callers keep x inside the row. 16-bit words are put together from
// bytes, so the result does not depend on the machine's byte order. Formats without alpha report
// 255.
TBGRA ReadPixel(const uint8_t* row, int32_t x, TPixelFormat pf, const std::array<TRGBQuad, 256>& pal) {
    switch (pf) {
    case pf8bit: {
        const TRGBQuad& q = pal[row[x]];
        return {q.rgbBlue, q.rgbGreen, q.rgbRed, 255};
    }
    case pf15bit: {
        unsigned v = unsigned(row[2 * x]) | (unsigned(row[2 * x + 1]) << 8);
        return {Expand5(v & 31), Expand5((v >> 5) & 31), Expand5((v >> 10) & 31), 255};
    }
    case pf16bit: {
        unsigned v = unsigned(row[2 * x]) | (unsigned(row[2 * x + 1]) << 8);
        return {Expand5(v & 31), Expand6((v >> 5) & 63), Expand5((v >> 11) & 31), 255};
    }
    case pf24bit:
        return {row[3 * x], row[3 * x + 1], row[3 * x + 2], 255};
    case pf32bit:
        return {row[4 * x], row[4 * x + 1], row[4 * x + 2], row[4 * x + 3]};
    default:
        return {0, 0, 0, 0};
    }
}

// Narrow formats cut off the low bits without rounding: red 200 is stored in 5 bits as 25 and
// reads back as 206. Alpha is lost in all formats but pf32bit.
void WritePixel(uint8_t* row, int32_t x, TPixelFormat pf, const std::array<TRGBQuad, 256>& pal, bool is332, TBGRA c) {
    switch (pf) {
    case pf8bit:
        row[x] = NearestPaletteIndex(pal, is332, c.r, c.g, c.b);
        break;
    case pf15bit: {
        unsigned v = (unsigned(c.r >> 3) << 10) | (unsigned(c.g >> 3) << 5) | unsigned(c.b >> 3);
        row[2 * x] = uint8_t(v);
        row[2 * x + 1] = uint8_t(v >> 8);
        break;
    }
    case pf16bit: {
        unsigned v = (unsigned(c.r >> 3) << 11) | (unsigned(c.g >> 2) << 5) | unsigned(c.b >> 3);
        row[2 * x] = uint8_t(v);
        row[2 * x + 1] = uint8_t(v >> 8);
        break;
    }
    case pf24bit:
        row[3 * x] = c.b;
        row[3 * x + 1] = c.g;
        row[3 * x + 2] = c.r;
        break;
    case pf32bit:
        row[4 * x] = c.b;
        row[4 * x + 1] = c.g;
        row[4 * x + 2] = c.r;
        row[4 * x + 3] = c.a;
        break;
    default:
        break;
    }
}

} // namespace

int BitsPerPixel(TPixelFormat pf) {
    switch (pf) {
    case pf8bit:
        return 8;
    // The unused top bit still takes up storage, so both formats need two bytes per pixel.
    case pf15bit:
    case pf16bit:
        return 16;
    case pf24bit:
        return 24;
    case pf32bit:
        return 32;
    default:
        return 0;
    }
}

// Rounds up to whole 32-bit words: 3 pixels of 24 bits are 72 bits, so 3 words or 12 bytes. A
// negative width counts as 0.
int64_t BitmapRowStride(TPixelFormat pf, int32_t width) {
    int64_t bits = int64_t(BitsPerPixel(pf)) * std::max<int32_t>(width, 0);
    return ((bits + 31) / 32) * 4;
}

// Built once on first use, which C++ makes thread-safe for a local static. Index 94 gives red 6 *
// 36 = 216, green 3 * 36 = 108 and blue 1 * 85. Red and green end at 252, not 255.
const std::array<TRGBQuad, 256>& Palette332() {
    static const std::array<TRGBQuad, 256> pal = [] {
        std::array<TRGBQuad, 256> p{};
        for (int i = 0; i < 256; ++i) {
            p[i].rgbRed = uint8_t((i & 7) * 36);
            p[i].rgbGreen = uint8_t(((i >> 3) & 7) * 36);
            p[i].rgbBlue = uint8_t((i >> 6) * 85);
            p[i].rgbReserved = 0;
        }
        return p;
    }();
    return pal;
}

void TBitmap::TFreeBlock::operator()(uint8_t* p) const {
    // The block comes from std::aligned_alloc, so it must be released with free, not delete.
    std::free(p);
}

TBitmap::TBitmap() : FPalette(Palette332()) {}

TBitmap::TBitmap(int32_t width, int32_t height, TPixelFormat pf) : FPalette(Palette332()) {
    // The format is checked before it is stored, as Reallocate does not check it. With a size of 0
    // x 0, SetSize returns at once and no block is made.
    CheckSupported(pf);
    FPixelFormat = pf;
    SetSize(width, height);
}

TBitmap::~TBitmap() = default;

// Leaves out the padding: 3 pixels of 24 bits give 9 bytes, while the stride is 12.
int64_t TBitmap::RowBytes() const {
    return int64_t(FWidth) * (BitsPixel() / 8);
}

// Whatever can throw comes before the first member is changed, so after an exception the bitmap
// still holds its old picture. The caller must have checked pf.
void TBitmap::Reallocate(int32_t w, int32_t h, TPixelFormat pf, bool keep) {
    if (w < 0 || h < 0) throw Exception(FormatC("Invalid bitmap size %dx%d", w, h));
    int64_t stride = BitmapRowStride(pf, w);
    int64_t size = stride * h;
    if (size > int64_t(std::numeric_limits<int32_t>::max()))
        throw Exception(FormatC("Bitmap of %dx%d pixels is too large", w, h));

    std::unique_ptr<uint8_t, TFreeBlock> block;
    uint8_t* bits = nullptr;
    // With no rows or no columns there is no block and FBits becomes null, although the other
    // dimension is kept.
    if (size > 0) {
        // std::aligned_alloc wants a multiple of the alignment: 36 bytes become 48.
        size_t alloc = (size_t(size) + kBlockAlign - 1) / kBlockAlign * kBlockAlign;
        bits = static_cast<uint8_t*>(std::aligned_alloc(kBlockAlign, alloc));
        if (!bits) throw std::bad_alloc();
        block.reset(bits);
        std::memset(bits, 0, alloc);
    }
    if (keep && FBits && bits) {
        int32_t cw = std::min(w, FWidth), ch = std::min(h, FHeight);
        // Compared once for the whole picture, since the test may walk through all 256 entries.
        bool is332 = Is332(FPalette);
        for (int32_t y = 0; y < ch; ++y) {
            const uint8_t* src = FBits + y * FRowStride;
            uint8_t* dst = bits + y * stride;
            if (pf == FPixelFormat) {
                // Copies the pixel bytes without the padding, which stays zero in the new block.
                std::memcpy(dst, src, size_t(int64_t(cw) * (BitsPerPixel(pf) / 8)));
            } else {
                for (int32_t x = 0; x < cw; ++x)
                    WritePixel(dst, x, pf, FPalette, is332, ReadPixel(src, x, FPixelFormat, FPalette));
            }
        }
    }
    // This frees the old block, so it has to follow the copy, which reads from it.
    FBlock = std::move(block);
    FBits = bits;
    FWidth = w;
    FHeight = h;
    FPixelFormat = pf;
    FRowStride = stride;
}

void TBitmap::SetSize(int32_t w, int32_t h) {
    // An unchanged size keeps the block, so pointers into it stay good.
    if (w == FWidth && h == FHeight) return;
    Reallocate(w, h, FPixelFormat, true);
}

void TBitmap::SetPixelFormat(TPixelFormat pf) {
    CheckSupported(pf);
    if (pf == FPixelFormat) return;
    Reallocate(FWidth, FHeight, pf, true);
}

uint8_t* TBitmap::ScanLine(int32_t row) {
    // The test of FBits also catches a bitmap with rows but zero width.
    if (row < 0 || row >= FHeight || !FBits) throw Exception("Scan line index out of range");
    return FBits + row * FRowStride;
}

const uint8_t* TBitmap::ScanLine(int32_t row) const {
    return const_cast<TBitmap*>(this)->ScanLine(row);
}

TColor TBitmap::GetPixel(int32_t x, int32_t y) const {
    // Only x is checked here; ScanLine checks y. Without this test a bad x would reach into the
    // padding or another row.
    if (x < 0 || x >= FWidth) throw Exception("Pixel index out of range");
    TBGRA c = ReadPixel(ScanLine(y), x, FPixelFormat, FPalette);
    return RGBColor(c.r, c.g, c.b);
}

void TBitmap::SetPixel(int32_t x, int32_t y, TColor color) {
    if (x < 0 || x >= FWidth) throw Exception("Pixel index out of range");
    uint8_t* row = ScanLine(y);
    // A 32-bit pixel keeps its alpha byte.
    uint8_t a = FPixelFormat == pf32bit ? row[4 * x + 3] : 255;
    // Is332 runs for each pf8bit pixel set, as the palette may have been changed between calls;
    // other formats skip it.
    WritePixel(row, x, FPixelFormat, FPalette, FPixelFormat == pf8bit && Is332(FPalette),
               {ColorB(color), ColorG(color), ColorR(color), a});
}

void TBitmap::Assign(const TBitmap* src) {
    // Needed because Reallocate without keep would throw away the very pixels to be copied.
    if (src == this) return;
    if (!src) {
        TCanvasLock own(FCanvas);
        // Pixel format, alpha format and palette stay as they were.
        Reallocate(0, 0, FPixelFormat, false);
        return;
    }
    // Both canvases, always in the same order, so that two threads assigning
    // in opposite directions cannot deadlock.
    TCanvas& other = const_cast<TBitmap*>(src)->FCanvas;
    TCanvas& first = this < src ? FCanvas : other;
    TCanvas& second = this < src ? other : FCanvas;
    TCanvasLock l1(first);
    TCanvasLock l2(second);
    // Always makes a new block, even for equal sizes. If it throws, the alpha format and palette
    // are still the old ones too.
    Reallocate(src->FWidth, src->FHeight, src->FPixelFormat, false);
    FAlphaFormat = src->FAlphaFormat;
    FPalette = src->FPalette;
    // Width and format now match, so the strides do too and one copy covers all rows, padding
    // included.
    if (FBits && src->FBits) std::memcpy(FBits, src->FBits, size_t(ImageSize()));
}

// The record borrows the pixels: bmBits points into this bitmap's block and goes stale with the
// next reallocation. It is null for an empty bitmap.
BITMAP TBitmap::GetBitmapRecord() const {
    BITMAP b{};
    b.bmType = 0;
    b.bmWidth = FWidth;
    b.bmHeight = FHeight;
    b.bmWidthBytes = int32_t(FRowStride);
    b.bmPlanes = 1;
    b.bmBitsPixel = uint16_t(BitsPixel());
    b.bmBits = FBits;
    return b;
}

} // namespace plat
