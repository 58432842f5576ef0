// The program's bitmap: a device-independent picture in memory with the pixel
// formats, row padding and canvas locking of a Windows DIB section, free of any
// window toolkit.
//
// Memory layout
// -------------
// * One block of Height rows. Row r (r = 0 is the TOP row of the picture) starts
//   at ScanLine(r) = Bits() + r * RowStride(). The rows lie top-down in memory
//   with a positive, fixed stride, so the block can be wrapped by image classes
//   that want a first-row pointer and a byte stride.
//   Code that needs the address of row r must use ScanLine(r) (or Bits() and
//   RowStride()); never assume the Windows bottom-up order where row r lies
//   below row 0 in memory.
// * RowStride() = the row's byte size rounded up to a multiple of 4, as in a
//   Windows DIB. The block is 16-byte aligned. Padding bytes are zero after a
//   resize, but the bitmap's users may write them.
// * Pixel layouts (byte order in memory, little-endian words):
//     pf8bit   1 byte per pixel, an index into Palette() (256 entries).
//              New bitmaps get the 3:3:2 palette of FFmpeg's AV_PIX_FMT_BGR8:
//              index = B(2 bits, msb) G(3 bits) R(3 bits, lsb).
//     pf15bit  16-bit word X1R5G5B5: blue in bits 0-4, green 5-9, red 10-14,
//              bit 15 unused (Windows BI_RGB 16 bpp) = AV_PIX_FMT_RGB555LE.
//     pf16bit  16-bit word R5G6B5: blue in bits 0-4, green 5-10, red 11-15
//              (Windows BI_BITFIELDS 5:6:5) = AV_PIX_FMT_RGB565LE.
//     pf24bit  3 bytes B, G, R = AV_PIX_FMT_BGR24.
//     pf32bit  4 bytes B, G, R, A (32-bit word 0xAARRGGBB) = AV_PIX_FMT_BGRA.
//              AlphaFormat says whether A counts (afDefined) or not (afIgnored).
// * Wrapping in Qt 6 without a copy (QImage(bits, width, height, bytesPerLine,
//   format) with Bits() and RowStride()):
//     pf32bit  QImage::Format_ARGB32 (afDefined) or Format_RGB32 (afIgnored);
//              Format_ARGB32_Premultiplied for afPremultiplied
//     pf24bit  QImage::Format_BGR888 (not Format_RGB888, which is R,G,B)
//     pf16bit  QImage::Format_RGB16
//     pf15bit  QImage::Format_RGB555
//     pf8bit   QImage::Format_Indexed8 with Palette() as colour table.
//   The wrapper is valid until the bitmap is resized, changes its pixel format,
//   is assigned to or destroyed (any of these reallocates the block).
//
// Threads
// -------
// A bitmap is not locked by itself. Code that draws into a bitmap or reads its
// pixels while another thread may do the same must hold the canvas lock
// (Canvas().Lock() / Unlock(), or TCanvasLock). The lock is re-entrant.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace plat {

// Pixel formats, in the order (and with the ordinals) of the class library's.
// pfDevice, pf1bit, pf4bit and pfCustom are named for completeness only: a
// bitmap holds pf8bit to pf32bit.
enum TPixelFormat : int32_t {
    pfDevice = 0,
    pf1bit = 1,
    pf4bit = 2,
    pf8bit = 3,
    pf15bit = 4,
    pf16bit = 5,
    pf24bit = 6,
    pf32bit = 7,
    pfCustom = 8,
};

// Whether the fourth byte of a 32-bit pixel is alpha.
enum TAlphaFormat : int32_t { afIgnored = 0, afDefined = 1, afPremultiplied = 2 };

enum TBrushStyle : int32_t { bsSolid = 0, bsClear = 1 };

// Colour as the class library writes it: 0x00BBGGRR.
using TColor = uint32_t;
constexpr TColor RGBColor(uint8_t r, uint8_t g, uint8_t b) {
    return TColor(r) | (TColor(g) << 8) | (TColor(b) << 16);
}
constexpr uint8_t ColorR(TColor c) {
    return uint8_t(c);
}
constexpr uint8_t ColorG(TColor c) {
    return uint8_t(c >> 8);
}
constexpr uint8_t ColorB(TColor c) {
    return uint8_t(c >> 16);
}

// One palette entry, in the byte order of a Windows RGBQUAD.
struct TRGBQuad {
    uint8_t rgbBlue;
    uint8_t rgbGreen;
    uint8_t rgbRed;
    uint8_t rgbReserved;
};

// Description of a picture in memory, shaped like the Windows BITMAP record.
// bmBits points at the first byte of row 0 (the top row); rows follow every
// bmWidthBytes bytes. For a TBitmap bmWidthBytes is its RowStride() (a
// multiple of 4). Other producers may describe unpadded rows, where
// bmWidthBytes can be odd (for example 24 bits per pixel at an odd width),
// unlike on Windows, which wants an even value: consumers must not assume
// that bmWidthBytes is even or a multiple of 4.
struct BITMAP {
    int32_t bmType;
    int32_t bmWidth;
    int32_t bmHeight;
    int32_t bmWidthBytes;
    uint16_t bmPlanes;
    uint16_t bmBitsPixel;
    void* bmBits;
};

// Bits per pixel of a bitmap pixel format (pf15bit: 16); 0 for the formats a
// bitmap cannot hold.
int BitsPerPixel(TPixelFormat pf);
// Row size in bytes rounded up to a multiple of 4 (0 for an unsupported format).
int64_t BitmapRowStride(TPixelFormat pf, int32_t width);

// The 3:3:2 palette that matches FFmpeg's AV_PIX_FMT_BGR8 codes.
const std::array<TRGBQuad, 256>& Palette332();

class TBitmap;

// The canvas of a bitmap: its lock and the brush style the drawing code uses.
class TCanvas {
public:
    void Lock() { FLock.lock(); }
    void Unlock() { FLock.unlock(); }
    bool TryLock() { return FLock.try_lock(); }

    TBrushStyle BrushStyle() const { return FBrushStyle; }
    void SetBrushStyle(TBrushStyle s) { FBrushStyle = s; }

private:
    std::recursive_mutex FLock;
    TBrushStyle FBrushStyle = bsSolid;
};

// Holds a canvas lock for a scope.
class TCanvasLock {
public:
    explicit TCanvasLock(TCanvas& c) : FCanvas(c) { FCanvas.Lock(); }
    ~TCanvasLock() { FCanvas.Unlock(); }
    TCanvasLock(const TCanvasLock&) = delete;
    TCanvasLock& operator=(const TCanvasLock&) = delete;

private:
    TCanvas& FCanvas;
};

class TBitmap {
public:
    // An empty bitmap (0 x 0) of pf32bit, alpha ignored.
    TBitmap();
    TBitmap(int32_t width, int32_t height, TPixelFormat pf = pf32bit);
    ~TBitmap();
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;

    int32_t Width() const { return FWidth; }
    int32_t Height() const { return FHeight; }
    bool Empty() const { return FWidth == 0 || FHeight == 0; }
    // Changing the size keeps the overlapping top-left part of the picture;
    // new pixels are zero. Negative sizes raise plat::Exception.
    void SetWidth(int32_t w) { SetSize(w, FHeight); }
    void SetHeight(int32_t h) { SetSize(FWidth, h); }
    void SetSize(int32_t w, int32_t h);

    TPixelFormat PixelFormat() const { return FPixelFormat; }
    // Converts the pixels to the new format (pf8bit through the palette;
    // 15/16-bit keep the upper bits of each channel). A format other than
    // pf8bit .. pf32bit raises plat::Exception "Unsupported bitmap pixel format %d".
    void SetPixelFormat(TPixelFormat pf);

    TAlphaFormat AlphaFormat() const { return FAlphaFormat; }
    void SetAlphaFormat(TAlphaFormat af) { FAlphaFormat = af; }

    int BitsPixel() const { return BitsPerPixel(FPixelFormat); }
    // Bytes from one row to the next (positive; a multiple of 4).
    int64_t RowStride() const { return FRowStride; }
    // Bytes of a row that carry pixels: Width x bytes per pixel.
    int64_t RowBytes() const;
    // First byte of row 0 (the top row); nullptr for an empty bitmap.
    uint8_t* Bits() { return FBits; }
    const uint8_t* Bits() const { return FBits; }
    // First byte of row `row` (0 = top). An index outside 0 .. Height-1
    // raises plat::Exception "Scan line index out of range".
    uint8_t* ScanLine(int32_t row);
    const uint8_t* ScanLine(int32_t row) const;
    // Size of the pixel block in bytes (Height x RowStride).
    int64_t ImageSize() const { return int64_t(FHeight) * FRowStride; }

    // The palette of a pf8bit bitmap (kept, but unused, for other formats).
    std::array<TRGBQuad, 256>& Palette() { return FPalette; }
    const std::array<TRGBQuad, 256>& Palette() const { return FPalette; }

    // Pixel access as colour 0x00BBGGRR (pf8bit through the palette). Slow;
    // meant for tests and small drawings. Out-of-range coordinates raise.
    TColor GetPixel(int32_t x, int32_t y) const;
    void SetPixel(int32_t x, int32_t y, TColor c);

    TCanvas& Canvas() { return FCanvas; }

    // Copies size, pixel format, alpha format, palette and pixels of `src`
    // (nullptr empties the bitmap). Takes both canvas locks.
    void Assign(const TBitmap* src);
    void Assign(const TBitmap& src) { Assign(&src); }

    // The BITMAP record of this bitmap (bmType 0, bmPlanes 1).
    BITMAP GetBitmapRecord() const;

private:
    void Reallocate(int32_t w, int32_t h, TPixelFormat pf, bool keep);

    int32_t FWidth = 0;
    int32_t FHeight = 0;
    TPixelFormat FPixelFormat = pf32bit;
    TAlphaFormat FAlphaFormat = afIgnored;
    int64_t FRowStride = 0;
    struct TFreeBlock {
        void operator()(uint8_t* p) const;
    };
    std::unique_ptr<uint8_t, TFreeBlock> FBlock;
    uint8_t* FBits = nullptr;
    std::array<TRGBQuad, 256> FPalette;
    TCanvas FCanvas;
};

} // namespace plat
