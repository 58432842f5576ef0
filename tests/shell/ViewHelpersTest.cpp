/*
 * Table and pixel checks for two view helpers: formatting a microsecond count as hours, minutes
 * and seconds, and scaling a bitmap into a box with black bars. The bitmap tests paint a small
 * source, run the fit and read the destination back pixel by pixel. They also pin the result's
 * size and format, and that a refused fit leaves the destination as it was.
 */
#include "shell/model/ViewHelpers.h"

#include "platform/Bitmap.h"

#include <gtest/gtest.h>

namespace {

TEST(FormatMicrosecondsHMSTest, Table) {
    struct Case {
        int64_t us;
        // Fractions are cut, not rounded: 59999999 us stays at 59 s. Hours may pass 24 and grow
        // beyond two digits, as 90000 s gives 25:00:00. INT64_MIN, which has no positive
        // counterpart, is expected as zero.
        const char* text;
    } cases[] = {
        {0, "00:00:00"},          {3723456789, "01:02:03"}, {59999999, "00:00:59"},          {90000000000, "25:00:00"},
        {-61000000, "-00:01:01"}, {INT64_MIN, "00:00:00"},  {INT64_MAX, "2562047788:00:54"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatMicrosecondsHMS(c.us), c.text) << c.us;
}

void Fill(plat::TBitmap& b, plat::TColor c) {
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x)
            b.SetPixel(x, y, c);
}

TEST(FitBitmapIntoBoxTest, LetterboxesCentredWithBlackBars) {
    const plat::TColor red = plat::RGBColor(200, 10, 10);
    // The smaller of the two scales wins: 4x2 in 10x10 uses 2.5, not 5, and gives 10x5. The 5
    // spare rows put the picture at top 2, so the odd row goes below.
    struct Case {
        int sw, sh, bw, bh;
        int left, top, fw, fh; // the picture's place in the box
    } cases[] = {
        {4, 2, 10, 10, 0, 2, 10, 5}, // wide source: bars above and below
        {2, 4, 10, 10, 2, 0, 5, 10}, // tall source: bars left and right
        {3, 2, 100, 3, 48, 0, 4, 3}, // 1.5 x 3 = 4.5 rounds to even 4
        {5, 2, 100, 3, 46, 0, 8, 3}, // 2.5 x 3 = 7.5 rounds to even 8
        {8, 8, 6, 6, 0, 0, 6, 6},
    };
    for (const Case& c : cases) {
        plat::TBitmap src(c.sw, c.sh, plat::pf24bit);
        Fill(src, red);
        // Starts with another size and format, so the checks below prove that the call sets both.
        plat::TBitmap dst(1, 1, plat::pf32bit);
        ASSERT_TRUE(FitBitmapIntoBox(src, dst, c.bw, c.bh));
        ASSERT_EQ(dst.Width(), c.bw);
        ASSERT_EQ(dst.Height(), c.bh);
        EXPECT_EQ(dst.PixelFormat(), plat::pf24bit);
        for (int y = 0; y < c.bh; ++y)
            for (int x = 0; x < c.bw; ++x) {
                const bool inside = x >= c.left && x < c.left + c.fw && y >= c.top && y < c.top + c.fh;
                ASSERT_EQ(dst.GetPixel(x, y), inside ? red : plat::TColor(0))
                    << c.sw << 'x' << c.sh << " in " << c.bw << 'x' << c.bh << " at " << x << ',' << y;
            }
    }
}

TEST(FitBitmapIntoBoxTest, ScalesBilinearlyAndDrawsAlphaOverBlack) {
    // Left half white, right half black: the scaled edge is a ramp.
    plat::TBitmap src(2, 1, plat::pf24bit);
    src.SetPixel(0, 0, plat::RGBColor(255, 255, 255));
    src.SetPixel(1, 0, 0);
    plat::TBitmap dst;
    ASSERT_TRUE(FitBitmapIntoBox(src, dst, 8, 4));
    EXPECT_EQ(plat::ColorR(dst.GetPixel(0, 0)), 255);
    EXPECT_EQ(plat::ColorR(dst.GetPixel(7, 0)), 0);
    // Column 4 is in the black half, so nearest-pixel scaling would give exactly 0 here; a value
    // in between shows blending.
    const int mid = plat::ColorR(dst.GetPixel(4, 0));
    EXPECT_GT(mid, 0);
    EXPECT_LT(mid, 255);

    plat::TBitmap clear(4, 4, plat::pf32bit);
    Fill(clear, plat::RGBColor(255, 255, 255));
    clear.SetAlphaFormat(plat::afDefined);
    // Byte 3 of a 32-bit pixel is its alpha. The colour stays white throughout, so black on the
    // left can come only from the transparency.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            clear.ScanLine(y)[x * 4 + 3] = x < 2 ? 0 : 255;
    ASSERT_TRUE(FitBitmapIntoBox(clear, dst, 4, 4));
    EXPECT_EQ(dst.GetPixel(0, 0), plat::TColor(0));
    EXPECT_EQ(dst.GetPixel(3, 3), plat::RGBColor(255, 255, 255));
}

TEST(FitBitmapIntoBoxTest, NothingToFitLeavesTheDestination) {
    plat::TBitmap dst(3, 3, plat::pf24bit);
    Fill(dst, plat::RGBColor(1, 2, 3));
    plat::TBitmap empty;
    plat::TBitmap noHeight(5, 0, plat::pf24bit);
    plat::TBitmap ok(2, 2, plat::pf24bit);
    EXPECT_FALSE(FitBitmapIntoBox(empty, dst, 10, 10));
    EXPECT_FALSE(FitBitmapIntoBox(noHeight, dst, 10, 10));
    EXPECT_FALSE(FitBitmapIntoBox(ok, dst, 0, 10));
    EXPECT_EQ(dst.Width(), 3);
    EXPECT_EQ(dst.GetPixel(1, 1), plat::RGBColor(1, 2, 3));
}

} // namespace
