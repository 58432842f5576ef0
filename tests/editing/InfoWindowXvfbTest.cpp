// Screenshots of the media information window under Xvfb, as movanta-gallery
// --window TForm_info shows it (an H.264 + AAC file; --tag 1 an MP3 with a
// cover picture), in English and Japanese: the report's light box with its
// lines in dark glyphs at the 22-pixel pitch (the video section's heading
// only for the video file, the cover picture being no video), the scroll
// bar only for the longer report, and the three buttons' captions.
#include "platform/qt/SkinStyle.h"
#include "tests/support/GalleryShots.h"

#include <gtest/gtest.h>

#include <QImage>

#include <string>
#include <vector>

namespace {

using testsupport::ExpectNearInWindow;

const std::vector<testsupport::TGalleryShot> kInfoShots = {
    {"video", "--window TForm_info"},
    {"music", "--window TForm_info --tag 1"},
};

QImage ShootInfo(const std::string& name, const std::string& lang) {
    return testsupport::GalleryShot(kInfoShots, "infowin", name, lang);
}

// Dark text pixels of report line i (window coordinates of the box: 20, 60).
int DarkInLine(const QImage& img, int line) {
    const int top = 18 + 60 + line * 22 + 6, left = 18 + 20 + 10;
    int n = 0;
    for (int y = top; y < top + 16; ++y)
        for (int x = left; x < left + 300; ++x)
            if (img.pixelColor(x, y).lightness() < 110) ++n;
    return n;
}

class InfoWindowXvfb : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (!testsupport::HaveXvfbRun())
            GTEST_SKIP() << "xvfb-run is not installed (tools/setup.sh installs it): screenshot test skipped";
    }
};

} // namespace

TEST_P(InfoWindowXvfb, TheReportsLinesAndSections) {
    const QImage video = ShootInfo("video", GetParam());
    const QImage music = ShootInfo("music", GetParam());
    ASSERT_EQ(video.size(), QSize(557, 649));
    ExpectNearInWindow(video, 25, 65, 0xF7F7F7, 3, "the report's light box");
    ExpectNearInWindow(video, 460, 515, 0xF7F7F7, 3, "the box's lower end");
    // Lines 0 to 6 are the file's; line 7 is empty; line 8 the video heading.
    for (int i = 0; i < 7; ++i)
        EXPECT_GT(DarkInLine(video, i), 20) << "file line " << i;
    EXPECT_EQ(DarkInLine(video, 7), 0) << "the empty line before the video section";
    EXPECT_GT(DarkInLine(video, 8), 20) << "the video heading";
    // The music file: the file's lines, an empty line, the audio heading and
    // its seven lines, and nothing after them (no section for the cover).
    EXPECT_EQ(DarkInLine(music, 7), 0);
    EXPECT_GT(DarkInLine(music, 8), 20) << "the audio heading";
    EXPECT_GT(DarkInLine(music, 14), 20) << "the audio section's last line";
    EXPECT_EQ(DarkInLine(music, 15), 0) << "no video section after the audio";
    // The long report has its scroll bar beside the box, the short one none.
    ExpectNearInWindow(video, 498, 70, skin::Accent, 40, "the scroll bar's thumb");
    ExpectNearInWindow(music, 498, 70, skin::Panel, 8, "no scroll bar");
    testsupport::CheckTexts(video,
                            {{"Copy", {62, 562, 110, 24}, testsupport::TTextBox::Centred},
                             {"Export", {206, 562, 110, 24}, testsupport::TTextBox::Centred},
                             {"Close", {350, 562, 110, 24}, testsupport::TTextBox::Centred},
                             {"title", {20, 11, 440, 24}}},
                            GetParam(), {30, 14});
}

INSTANTIATE_TEST_SUITE_P(Languages, InfoWindowXvfb, testing::Values("en", "jp"));
