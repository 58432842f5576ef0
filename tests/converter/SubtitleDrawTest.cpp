// Drawing the due cue into a 24-bit frame: where the pixels land, their
// size, outline and fill, Japanese glyphs, several cues as one text, and
// frames without a due cue left as they were.
#include "converter/core/SubtitleDraw.h"
#include "platform/Bitmap.h"

#include "tests/platform_qt/QtTestEnv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int W = 1920, H = 1080;

std::unique_ptr<TMySub> Cue(int64_t start, int64_t end, const std::string& text, int size = 20, int scale = 0) {
    auto c = std::make_unique<TMySub>();
    c->Start = start;
    c->Ends = end;
    c->Text = text;
    c->Font.Name = "微软雅黑";
    c->Font.Height = -size;
    c->Font.Color = plat::RGBColor(255, 255, 255);
    c->scale = scale;
    return c;
}

std::unique_ptr<plat::TBitmap> BlackFrame() {
    auto bmp = std::make_unique<plat::TBitmap>(W, H, plat::pf24bit);
    for (int y = 0; y < H; ++y)
        std::memset(bmp->ScanLine(y), 0, size_t(W) * 3);
    return bmp;
}

struct TSubtitleInk {
    int left = W, right = -1, top = H, bottom = -1;
    int white = 0, grey = 0;
};

TSubtitleInk InkOf(plat::TBitmap& bmp) {
    TSubtitleInk ink;
    for (int y = 0; y < H; ++y) {
        const uint8_t* row = static_cast<const uint8_t*>(bmp.ScanLine(y));
        for (int x = 0; x < W; ++x) {
            const uint8_t* p = row + 3 * x;
            if (!p[0] && !p[1] && !p[2]) continue;
            ink.left = std::min(ink.left, x);
            ink.right = std::max(ink.right, x);
            ink.top = std::min(ink.top, y);
            ink.bottom = std::max(ink.bottom, y);
            if (p[0] == 255 && p[1] == 255 && p[2] == 255) ++ink.white;
            if (p[0] == 48 && p[1] == 48 && p[2] == 48) ++ink.grey;
        }
    }
    return ink;
}

std::string Bytes(plat::TBitmap& bmp) {
    std::string s;
    for (int y = 0; y < H; ++y)
        s.append(static_cast<const char*>(static_cast<const void*>(bmp.ScanLine(y))), size_t(W) * 3);
    return s;
}

struct TSubDrawTest : ::testing::Test, qttest::TWithApp {};

TEST_F(TSubDrawTest, PixelSizeRule) {
    EXPECT_EQ(SubtitlePixelSize(20, 0, 1080), 54);
    EXPECT_EQ(SubtitlePixelSize(20, 0, 720), 36);
    EXPECT_EQ(SubtitlePixelSize(60, 288, 1080), 54); // 225, capped
    EXPECT_EQ(SubtitlePixelSize(10, 288, 1080), 38); // 37.5
    EXPECT_EQ(SubtitlePixelSize(8, 288, 1080), 30);
}

TEST_F(TSubDrawTest, EnglishAndJapaneseCuesAtTheBottomCentre) {
    for (const char* text : {"Hello subtitles", "日本語の字幕です"}) {
        TDVDItem item;
        item.SubText.push_back(Cue(1000000, 3000000, text));
        auto frame = BlackFrame();
        DrawSub(*frame, 2000000, item);
        const TSubtitleInk ink = InkOf(*frame);
        ASSERT_GE(ink.right, 0) << text << ": nothing drawn";
        // Centred: the ink's middle within a few pixels of the picture's.
        EXPECT_NEAR((ink.left + ink.right) / 2.0, W / 2.0, 6) << text;
        // At the bottom: the text's cell ends at the last row.
        EXPECT_GT(ink.top, H - 100) << text;
        EXPECT_GE(ink.bottom, H - 20) << text;
        // Text of 54 pixels: the glyphs' ink spans most of it.
        EXPECT_GT(ink.bottom - ink.top, 30) << text;
        EXPECT_LT(ink.bottom - ink.top, 75) << text;
        // White fill inside a dark grey outline.
        EXPECT_GT(ink.white, 1000) << text;
        EXPECT_GT(ink.grey, 300) << text;
        // A white pixel in the middle row of the ink sits between grey ones.
        const int y = (ink.top + ink.bottom) / 2;
        const uint8_t* row = static_cast<const uint8_t*>(frame->ScanLine(y));
        int firstInk = -1;
        for (int x = ink.left; x <= ink.right && firstInk < 0; ++x)
            if (row[3 * x] || row[3 * x + 1] || row[3 * x + 2]) firstInk = x;
        ASSERT_GE(firstInk, 0);
        EXPECT_LT(row[3 * firstInk], 100) << text << ": the outline comes first";
    }
}

// Japanese text is drawn with glyphs (an installed CJK face), not with the
// same missing-glyph box for every character.
TEST_F(TSubDrawTest, JapaneseCharactersHaveTheirOwnGlyphs) {
    std::vector<std::string> shots;
    for (const char* text : {"日本", "字幕"}) {
        TDVDItem item;
        item.SubText.push_back(Cue(0, 1000000, text));
        auto frame = BlackFrame();
        DrawSub(*frame, 500000, item);
        shots.push_back(Bytes(*frame));
    }
    EXPECT_TRUE(shots[0] != shots[1]);
    EXPECT_FALSE(SubtitleFontFamily("微软雅黑").empty());
    EXPECT_EQ(SubtitleFontFamily("微软雅黑"), SubtitleFontFamily("黑体"));
}

TEST_F(TSubDrawTest, DueCuesAreOneTextAndOthersDrawNothing) {
    // Two cues due at once are drawn as one text, the second right after the
    // first.
    TDVDItem two;
    two.SubText.push_back(Cue(0, 5000000, "Good "));
    two.SubText.push_back(Cue(1000000, 4000000, "morning"));
    two.SubText.push_back(Cue(8000000, 9000000, "later"));
    TDVDItem one;
    one.SubText.push_back(Cue(0, 5000000, "Good morning"));
    auto a = BlackFrame(), b = BlackFrame();
    DrawSub(*a, 2000000, two);
    DrawSub(*b, 2000000, one);
    EXPECT_TRUE(Bytes(*a) == Bytes(*b));

    // No cue due, no subtitle chosen, no cues: the frame is unchanged.
    const std::string black = Bytes(*BlackFrame());
    auto c = BlackFrame();
    DrawSub(*c, 6000000, two);
    EXPECT_TRUE(Bytes(*c) == black);
    two.Subtitle_index = -1;
    DrawSub(*c, 2000000, two);
    EXPECT_TRUE(Bytes(*c) == black);
    // The search index left behind a later picture: an earlier time (the
    // preview went back) still finds its cue.
    two.Subtitle_index = 0;
    two.SubIndex = 2;
    auto d = BlackFrame();
    DrawSub(*d, 2000000, two);
    EXPECT_TRUE(Bytes(*d) == Bytes(*b));
    TDVDItem none;
    DrawSub(*c, 2000000, none);
    EXPECT_TRUE(Bytes(*c) == black);
}

TEST_F(TSubDrawTest, ScriptScaleAndColourAndWrapping) {
    // An ASS cue of size 8 in a script 288 high: 30 pixels on a 1080-line
    // frame, red.
    TDVDItem item;
    item.SubText.push_back(Cue(0, 1000000, "Small red", 8, 288));
    item.SubText[0]->Font.Color = plat::RGBColor(255, 0, 0);
    auto frame = BlackFrame();
    DrawSub(*frame, 0, item);
    TSubtitleInk ink = InkOf(*frame);
    ASSERT_GE(ink.right, 0);
    EXPECT_LT(ink.bottom - ink.top, 42);
    bool red = false;
    for (int y = ink.top; y <= ink.bottom && !red; ++y) {
        const uint8_t* row = static_cast<const uint8_t*>(frame->ScanLine(y));
        for (int x = ink.left; x <= ink.right && !red; ++x)
            red = row[3 * x] == 0 && row[3 * x + 1] == 0 && row[3 * x + 2] == 255; // B, G, R
    }
    EXPECT_TRUE(red);

    // A text wider than the picture wraps into lines stacked from the bottom,
    // all inside the picture; CR LF starts a line.
    TDVDItem wide;
    std::string text;
    for (int i = 0; i < 12; ++i)
        text += "wrapping words ";
    wide.SubText.push_back(Cue(0, 1000000, text + "\r\nlast line"));
    frame = BlackFrame();
    DrawSub(*frame, 0, wide);
    ink = InkOf(*frame);
    ASSERT_GE(ink.right, 0);
    EXPECT_GT(ink.left, 0);
    EXPECT_LT(ink.right, W - 1);
    EXPECT_LT(ink.top, H - 3 * 54); // at least three lines
    EXPECT_GE(ink.bottom, H - 20);
}

// The conversion's output hook draws on the engine's worker threads: the
// same picture as on the main thread, from several threads at once.
TEST_F(TSubDrawTest, WorkerThreadsDrawTheSamePicture) {
    const auto draw = [](std::string& out) {
        TDVDItem item;
        item.SubText.push_back(Cue(0, 1000000, "Thread 字幕"));
        auto frame = BlackFrame();
        DrawSub(*frame, 0, item);
        out = Bytes(*frame);
    };
    std::string here;
    draw(here);
    std::vector<std::string> there(3);
    std::vector<std::thread> threads;
    for (std::string& out : there)
        threads.emplace_back(draw, std::ref(out));
    for (std::thread& t : threads)
        t.join();
    for (const std::string& out : there)
        EXPECT_TRUE(out == here);
}

} // namespace
