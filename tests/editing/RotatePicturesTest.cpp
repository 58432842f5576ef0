// The rotate window's pictures and the previews' seek track without a
// window: quarter turns and mirrors pixel by pixel, the order of the result
// preview (mirror, then turn, as the output's filters), letterboxing that
// never enlarges, and the knob arithmetic at its guarded edges.
#include "editing/core/RotatePictures.h"
#include "editing/core/SeekTrack.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

using namespace editing;

namespace {

// A w x h picture whose pixel (x, y) is (red x, green y, blue 7).
void Numbered(plat::TBitmap& b, int w, int h) {
    b.SetPixelFormat(plat::pf24bit);
    b.SetSize(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.SetPixel(x, y, plat::RGBColor(uint8_t(x), uint8_t(y), 7));
}

// "x,y" of the source pixel each destination pixel holds, row by row.
std::string Where(const plat::TBitmap& b) {
    std::string s;
    for (int y = 0; y < b.Height(); ++y) {
        for (int x = 0; x < b.Width(); ++x) {
            const plat::TColor c = b.GetPixel(x, y);
            s += std::to_string(plat::ColorR(c)) + "," + std::to_string(plat::ColorG(c)) + " ";
        }
        s += "/ ";
    }
    return s;
}

} // namespace

TEST(RotatePictures, TurnsAndMirrorsMoveEveryPixel) {
    plat::TBitmap src;
    Numbered(src, 3, 2); // rows "0,0 1,0 2,0" and "0,1 1,1 2,1"
    struct TCase {
        const char* name;
        int angle; // RotateBitmap's sign: -90 clockwise
        bool h, v;
        const char* expected;
    } cases[] = {
        {"clockwise", -90, false, false, "0,1 0,0 / 1,1 1,0 / 2,1 2,0 / "},
        {"counter-clockwise", 90, false, false, "2,0 2,1 / 1,0 1,1 / 0,0 0,1 / "},
        {"no turn", 0, false, false, "0,0 1,0 2,0 / 0,1 1,1 2,1 / "},
        {"left-right", 0, true, false, "2,0 1,0 0,0 / 2,1 1,1 0,1 / "},
        {"top-bottom", 0, false, true, "0,1 1,1 2,1 / 0,0 1,0 2,0 / "},
        {"both mirrors", 0, true, true, "2,1 1,1 0,1 / 2,0 1,0 0,0 / "},
    };
    for (const TCase& c : cases) {
        plat::TBitmap out;
        if (c.angle != 0)
            RotateBitmap(src, out, c.angle);
        else
            FlipBitmap(src, out, c.h, c.v);
        EXPECT_EQ(Where(out), c.expected) << c.name;
        EXPECT_EQ(out.PixelFormat(), plat::pf24bit) << c.name;
    }
    // The source is never changed, and 1 x 1 or empty pictures are safe.
    EXPECT_EQ(Where(src), "0,0 1,0 2,0 / 0,1 1,1 2,1 / ");
    plat::TBitmap one, out;
    Numbered(one, 1, 1);
    RotateBitmap(one, out, -90);
    EXPECT_EQ(Where(out), "0,0 / ");
    plat::TBitmap empty(0, 0, plat::pf24bit);
    RotateBitmap(empty, out, 90);
    EXPECT_TRUE(out.Empty());
    FlipBitmap(empty, out, true, true);
    EXPECT_TRUE(out.Empty());
}

TEST(RotatePictures, TheResultPreviewMirrorsBeforeItTurns) {
    // A box-sized source with a marked top-left corner: mirrored left-right
    // and turned clockwise, the mark must land where the output's
    // "hflip,transpose=1" puts it: the bottom-right of the turned picture.
    const int bw = 40, bh = 20;
    plat::TBitmap src(bw, bh, plat::pf24bit);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            src.SetPixel(x, y, plat::RGBColor(255, 0, 0));
    plat::TBitmap out;
    ASSERT_TRUE(RotatePreview(src, out, PreviewAngle(90), true, false, bw, bh));
    ASSERT_EQ(out.Width(), bw);
    ASSERT_EQ(out.Height(), bh);
    // The turned 20 x 40 picture fits as 10 x 20 at x 15: its bottom-right
    // corner is (24, 19).
    EXPECT_EQ(plat::ColorR(out.GetPixel(24, 19)), 255);
    EXPECT_EQ(plat::ColorR(out.GetPixel(15, 0)), 0);
    EXPECT_EQ(out.GetPixel(2, 10), 0u) << "the bars are black";
    // Turning first and mirroring then would have put it top-left.
    plat::TBitmap turned, mirrored;
    RotateBitmap(src, turned, -90);
    FlipBitmap(turned, mirrored, true, false);
    EXPECT_EQ(plat::ColorR(mirrored.GetPixel(0, 0)), 255);
    // Without a turn or a mirror the box-sized source is copied unchanged.
    ASSERT_TRUE(RotatePreview(src, out, 0, false, false, bw, bh));
    EXPECT_EQ(Where(out), Where(src));
    const plat::TBitmap none(0, 0, plat::pf24bit);
    EXPECT_FALSE(RotatePreview(none, out, 90, false, false, bw, bh));
}

TEST(RotatePictures, FitIntoBoxNeverEnlargesAndCentresOnBlack) {
    struct TCase {
        int w, h;
        int left, top, fw, fh; // where the picture lands in the 494 x 278 box
    } cases[] = {
        {320, 180, 87, 49, 320, 180},   // smaller: unscaled, centred
        {494, 278, 0, 0, 494, 278},     // the box's size: unchanged
        {1920, 1080, 0, 0, 494, 278},   // larger: scaled to the box
        {1080, 1920, 169, 0, 156, 278}, // portrait: 156 wide at x 169
        {1, 1, 246, 138, 1, 1},
    };
    for (const TCase& c : cases) {
        plat::TBitmap b(c.w, c.h, plat::pf32bit);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                b.SetPixel(x, y, plat::RGBColor(10, 200, 30));
        ASSERT_TRUE(FitIntoBox(b, 494, 278)) << c.w << "x" << c.h;
        ASSERT_EQ(b.Width(), 494);
        ASSERT_EQ(b.Height(), 278);
        EXPECT_EQ(b.PixelFormat(), plat::pf24bit);
        const std::string at = std::to_string(c.w) + "x" + std::to_string(c.h);
        EXPECT_EQ(plat::ColorG(b.GetPixel(c.left + c.fw / 2, c.top + c.fh / 2)), 200) << at;
        EXPECT_EQ(plat::ColorG(b.GetPixel(c.left, c.top)), 200) << at;
        EXPECT_EQ(plat::ColorG(b.GetPixel(c.left + c.fw - 1, c.top + c.fh - 1)), 200) << at;
        if (c.left > 0) EXPECT_EQ(b.GetPixel(c.left - 1, c.top), 0u) << at;
        if (c.top > 0) EXPECT_EQ(b.GetPixel(c.left, c.top - 1), 0u) << at;
    }
    plat::TBitmap empty(0, 0, plat::pf24bit);
    EXPECT_FALSE(FitIntoBox(empty, 494, 278));
    EXPECT_TRUE(empty.Empty());
}

TEST(RotatePictures, OutputSizeSwapsForAQuarterTurn) {
    EXPECT_EQ(TurnedSize({1920, 1080}, 90).Width, 1080);
    EXPECT_EQ(TurnedSize({1920, 1080}, -90).Height, 1920);
    EXPECT_EQ(TurnedSize({1920, 1080}, 0).Width, 1920);
    EXPECT_EQ(PreviewAngle(90), -90);
    EXPECT_EQ(PreviewAngle(-90), 90);
    EXPECT_EQ(PreviewAngle(0), 0);
}

TEST(SeekTrack, TheKnobStaysOnTheTrackForEveryTime) {
    const TSeekTrack t{206, 746};
    const int64_t d = 74'600'000; // 0.1 s per pixel
    struct TCase {
        int64_t time, duration;
        int32_t left;
    } cases[] = {
        {0, d, 206},           {10'000'000, d, 306},
        {d, d, 952},           {d * 3, d, 952}, // past the end (an underestimated duration)
        {-5'000'000, d, 206},                   // before the start
        {INT64_MIN, d, 206},                    // a picture without a time
        {10'000'000, 0, 206},                   // no duration: nothing divides by zero
        {10'000'000, -1, 206}, {INT64_MAX, d, 952},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(t.KnobLeft(c.time, c.duration), c.left) << c.time << " of " << c.duration;
    EXPECT_EQ(t.Clamp(100), 206);
    EXPECT_EQ(t.Clamp(5000), 952);
    // The bar's width back to a time: the ends and the middle, and no
    // duration.
    EXPECT_EQ(t.TimeAt(0, d), 0);
    EXPECT_EQ(t.TimeAt(746, d), d);
    EXPECT_EQ(t.TimeAt(800, d), d);
    EXPECT_EQ(t.TimeAt(373, d), d / 2);
    EXPECT_EQ(t.TimeAt(-3, d), 0);
    EXPECT_EQ(t.TimeAt(100, 0), 0);
}
