/*
 * Checks TBitmap as a block of raw pixel memory: how rows are padded and addressed, which bytes
 * each pixel format stores, and what survives a resize, a format change or a copy. Pixels are
 * mostly written through one path and read through another, for example SetPixel followed by
 * ScanLine, so an error shared by SetPixel and GetPixel still shows. Two parameterised suites run
 * a table of formats through one test body each; the plain tests cover single behaviours and the
 * calls that must raise.
 */
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace plat;

namespace {

struct StrideCase {
    TPixelFormat pf;
    int32_t width;
    int64_t stride;
};

// Each case gives the expected stride in bytes, which is the width times the bytes per pixel,
// rounded up to a multiple of 4. For pf24bit at width 1366 that is 1366 * 3 = 4098, padded to
// 4100.
class BitmapStrideTest : public testing::TestWithParam<StrideCase> {};

TEST_P(BitmapStrideTest, RowsArePaddedToFourBytes) {
    const StrideCase& c = GetParam();
    TBitmap bmp(c.width, 3, c.pf);
    EXPECT_EQ(bmp.RowStride(), c.stride);
    // The last row is padded like the others, so the image size is exactly height times stride.
    EXPECT_EQ(bmp.ImageSize(), 3 * c.stride);
    // The start of the pixel memory is aligned to 16 bytes, which is stricter than the rows: with
    // a stride of 4, the second row begins at offset 4.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(bmp.Bits()) % 16, 0u);
    BITMAP rec = bmp.GetBitmapRecord();
    EXPECT_EQ(rec.bmType, 0);
    EXPECT_EQ(rec.bmWidth, c.width);
    EXPECT_EQ(rec.bmHeight, 3);
    EXPECT_EQ(rec.bmWidthBytes, c.stride);
    EXPECT_EQ(rec.bmPlanes, 1);
    EXPECT_EQ(rec.bmBitsPixel, BitsPerPixel(c.pf));
    EXPECT_EQ(rec.bmBits, bmp.Bits());
}

INSTANTIATE_TEST_SUITE_P(Formats, BitmapStrideTest,
                         testing::Values(StrideCase{pf8bit, 5, 8}, StrideCase{pf8bit, 8, 8}, StrideCase{pf15bit, 3, 8},
                                         StrideCase{pf16bit, 2, 4}, StrideCase{pf24bit, 1, 4},
                                         StrideCase{pf24bit, 1366, 4100}, StrideCase{pf32bit, 3, 12}));

TEST(BitmapTest, ScanLinesRunTopDownWithAFixedStride) {
    TBitmap bmp(7, 5, pf24bit);
    for (int r = 0; r < 5; ++r)
        EXPECT_EQ(bmp.ScanLine(r), bmp.Bits() + r * bmp.RowStride()) << r;
    bmp.SetPixel(0, 0, RGBColor(1, 2, 3));
    EXPECT_EQ(bmp.Bits()[0], 3); // B, G, R
    EXPECT_EQ(bmp.Bits()[2], 1);
}

TEST(BitmapTest, ScanLineOutsideTheBitmapRaises) {
    TBitmap bmp(4, 2, pf32bit);
    // With a height of 2 the valid rows are 0 and 1, so -1 and 2 are the nearest rows outside on
    // either side.
    for (int row : {-1, 2, 100}) {
        try {
            bmp.ScanLine(row);
            ADD_FAILURE() << "row " << row << " accepted";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), "Scan line index out of range");
        }
    }
    // A default-constructed bitmap has no rows, so even row 0 is out of range.
    TBitmap empty;
    EXPECT_TRUE(empty.Empty());
    EXPECT_THROW(empty.ScanLine(0), Exception);
}

// The bytes a pure colour leaves in memory, per format.
struct LayoutCase {
    TPixelFormat pf;
    TColor color;
    // Holds exactly one pixel in memory order; its length also serves as the bytes per pixel in
    // the test.
    std::vector<uint8_t> bytes;
};

class BitmapLayoutTest : public testing::TestWithParam<LayoutCase> {};

TEST_P(BitmapLayoutTest, PixelBytesFollowTheWindowsLayout) {
    const LayoutCase& c = GetParam();
    TBitmap bmp(2, 1, c.pf);
    // Writing the second pixel leaves the first as a detector for stray writes. That check relies
    // on a new bitmap starting out zeroed.
    bmp.SetPixel(1, 0, c.color);
    size_t bpp = c.bytes.size();
    EXPECT_EQ(0, std::memcmp(bmp.ScanLine(0) + bpp, c.bytes.data(), bpp));
    for (size_t i = 0; i < bpp; ++i)
        EXPECT_EQ(bmp.ScanLine(0)[i], 0) << "neighbour pixel touched";
}

// Pure red in pf15bit is 31 in the top five colour bits: 31 << 10 = 0x7C00, which lies in memory
// low byte first as 00 7C.
INSTANTIATE_TEST_SUITE_P(
    Formats, BitmapLayoutTest,
    testing::Values(
        // X1R5G5B5: blue in the low bits.
        LayoutCase{pf15bit, RGBColor(255, 0, 0), {0x00, 0x7C}}, LayoutCase{pf15bit, RGBColor(0, 0, 255), {0x1F, 0x00}},
        LayoutCase{pf15bit, RGBColor(0, 255, 0), {0xE0, 0x03}},
        // R5G6B5: blue in the low bits.
        LayoutCase{pf16bit, RGBColor(255, 0, 0), {0x00, 0xF8}}, LayoutCase{pf16bit, RGBColor(0, 0, 255), {0x1F, 0x00}},
        LayoutCase{pf16bit, RGBColor(0, 255, 0), {0xE0, 0x07}},
        LayoutCase{pf24bit, RGBColor(0x11, 0x22, 0x33), {0x33, 0x22, 0x11}},
        // 8 bits: 3:3:2 codes, red in the low bits, blue in the two high bits.
        LayoutCase{pf8bit, RGBColor(255, 0, 0), {0x07}}, LayoutCase{pf8bit, RGBColor(0, 255, 0), {0x38}},
        LayoutCase{pf8bit, RGBColor(0, 0, 255), {0xC0}}));

TEST(BitmapTest, ThirtyTwoBitPixelsAreBGRAAndKeepTheirAlpha) {
    TBitmap bmp(1, 1, pf32bit);
    // The alpha byte has to be set before SetPixel, because the point is that SetPixel leaves it
    // alone.
    bmp.ScanLine(0)[3] = 0x80;
    bmp.SetPixel(0, 0, RGBColor(0x11, 0x22, 0x33));
    const uint8_t* p = bmp.ScanLine(0);
    EXPECT_EQ(p[0], 0x33);
    EXPECT_EQ(p[1], 0x22);
    EXPECT_EQ(p[2], 0x11);
    EXPECT_EQ(p[3], 0x80);
}

TEST(BitmapTest, EightBitBitmapsCarryThePaletteOfBGR8) {
    TBitmap bmp(1, 1, pf8bit);
    // The 3-bit red and green codes step by 36, so code 7 gives 252 and not 255; the 2-bit blue
    // code steps by 85, so code 3 gives 255.
    const auto& pal = bmp.Palette();
    EXPECT_EQ(pal[0x07].rgbRed, 252);
    EXPECT_EQ(pal[0x38].rgbGreen, 252);
    EXPECT_EQ(pal[0xC0].rgbBlue, 255);
    EXPECT_EQ(pal[0xFF].rgbRed, 252);
    EXPECT_EQ(pal[0x49].rgbRed, 36); // 1 | 1 << 3 | 1 << 6
    EXPECT_EQ(pal[0x49].rgbGreen, 36);
    EXPECT_EQ(pal[0x49].rgbBlue, 85);
    bmp.ScanLine(0)[0] = 0x49;
    EXPECT_EQ(bmp.GetPixel(0, 0), RGBColor(36, 36, 85));
}

TEST(BitmapTest, ResizeKeepsTheTopLeftPartAndZeroesTheRest) {
    TBitmap bmp(3, 2, pf24bit);
    bmp.SetPixel(0, 0, RGBColor(10, 20, 30));
    bmp.SetPixel(2, 1, RGBColor(40, 50, 60));
    // The stride grows from 12 to 16, so the second row moves from offset 12 to 16. Copying the
    // old memory as one block would misplace pixel (2, 1).
    bmp.SetSize(5, 4);
    EXPECT_EQ(bmp.RowStride(), 16);
    EXPECT_EQ(bmp.GetPixel(0, 0), RGBColor(10, 20, 30));
    EXPECT_EQ(bmp.GetPixel(2, 1), RGBColor(40, 50, 60));
    EXPECT_EQ(bmp.GetPixel(4, 3), 0u);
    bmp.SetSize(1, 1);
    EXPECT_EQ(bmp.GetPixel(0, 0), RGBColor(10, 20, 30));
    // A refused size must leave the bitmap as it was, here still 1 pixel wide.
    EXPECT_THROW(bmp.SetSize(-1, 3), Exception);
    EXPECT_EQ(bmp.Width(), 1);
}

TEST(BitmapTest, PixelFormatChangeConvertsThePixels) {
    TBitmap bmp(2, 1, pf24bit);
    bmp.SetPixel(0, 0, RGBColor(255, 0, 0));
    bmp.SetPixel(1, 0, RGBColor(0, 128, 255));
    bmp.SetPixelFormat(pf32bit);
    EXPECT_EQ(bmp.GetPixel(0, 0), RGBColor(255, 0, 0));
    EXPECT_EQ(bmp.GetPixel(1, 0), RGBColor(0, 128, 255));
    // Going to 16 bits loses precision: green keeps 6 bits, so 128 may come back slightly off,
    // while 0 and 255 survive exactly.
    bmp.SetPixelFormat(pf16bit);
    EXPECT_EQ(bmp.GetPixel(0, 0), RGBColor(255, 0, 0));
    TColor c = bmp.GetPixel(1, 0);
    EXPECT_EQ(ColorR(c), 0);
    EXPECT_NEAR(ColorG(c), 128, 4);
    EXPECT_EQ(ColorB(c), 255);
    EXPECT_THROW(bmp.SetPixelFormat(pf1bit), Exception);
    EXPECT_EQ(bmp.PixelFormat(), pf16bit);
}

TEST(BitmapTest, AssignCopiesEverythingIntoItsOwnMemory) {
    TBitmap src(3, 3, pf8bit);
    // The entry's fields run blue, green, red, so index 5 reads back as RGBColor(3, 2, 1).
    // Changing it from the default shows that Assign copies the palette too.
    src.Palette()[5] = {1, 2, 3, 0};
    src.ScanLine(2)[1] = 5;
    src.SetAlphaFormat(afDefined);
    TBitmap dst(10, 10, pf32bit);
    dst.Assign(src);
    EXPECT_EQ(dst.Width(), 3);
    EXPECT_EQ(dst.Height(), 3);
    EXPECT_EQ(dst.PixelFormat(), pf8bit);
    EXPECT_EQ(dst.AlphaFormat(), afDefined);
    EXPECT_EQ(dst.GetPixel(1, 2), RGBColor(3, 2, 1));
    EXPECT_NE(dst.Bits(), src.Bits());
    // Changing the source after the copy must not reach the destination.
    src.ScanLine(2)[1] = 0;
    EXPECT_EQ(dst.ScanLine(2)[1], 5);
    dst.Assign(nullptr);
    EXPECT_TRUE(dst.Empty());
}

} // namespace
