// Screenshots under Xvfb of the subtitle choice dialog as movanta-gallery
// --window TForm_sub_type shows it: an MKV item keeping its subtitles, and
// an MP4 item with a picture subtitle, where only drawing is possible. The
// chosen picture, the disabled one, the drawn subtitle line, the buttons
// and every text in real glyphs, none cut.
#include "platform/qt/SkinStyle.h"
#include "tests/support/GalleryShots.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QRect>

#include <string>
#include <vector>

namespace {

using testsupport::ExpectNearInWindow;
using testsupport::TTextBox;

const std::vector<testsupport::TGalleryShot> kSubtitleDialogShots = {
    {"keep", "--window TForm_sub_type"},
    {"drawonly", "--window TForm_sub_type --tag 0"},
};

QImage ShootSubtitleDialog(const std::string& name, const std::string& lang) {
    return testsupport::GalleryShot(kSubtitleDialogShots, "subtype", name, lang);
}

class SubtitleDialogXvfb : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (!testsupport::HaveXvfbRun())
            GTEST_SKIP() << "xvfb-run is not installed (tools/setup.sh installs it): screenshot test skipped";
    }
};

// The choice pictures' faces, left of their screens (window coordinates).
constexpr int KeepFaceX = 70, DrawFaceX = 530, FaceY = 164;

} // namespace

TEST_P(SubtitleDialogXvfb, KeepChosen) {
    QImage img = ShootSubtitleDialog("keep", GetParam());
    ASSERT_EQ(img.size(), QSize(1036, 586));
    ExpectNearInWindow(img, 500, 5, skin::PanelRaised, 4, "title band");
    ExpectNearInWindow(img, KeepFaceX, FaceY, skin::AccentDown, 12, "keep: chosen");
    ExpectNearInWindow(img, DrawFaceX, FaceY, skin::PanelRaised, 12, "draw: not chosen");
    ExpectNearInWindow(img, 670, 194, skin::TextMain, 40, "the drawn subtitle line");
    ExpectNearInWindow(img, 745, 492, skin::Accent, 10, "OK button");
    testsupport::CheckTexts(img,
                            {{"title", {20, 11, 900, 26}},
                             {"keep heading", {60, 276, 424, 26}},
                             {"keep explanation", {60, 306, 424, 60}},
                             {"draw heading", {520, 276, 424, 26}},
                             {"draw explanation", {520, 306, 424, 60}},
                             {"first note", {60, 372, 884, 22}},
                             {"last note", {60, 444, 884, 22}},
                             {"OK", {684, 492, 122, 36}, TTextBox::Centred},
                             {"Cancel", {834, 492, 122, 36}, TTextBox::Centred}},
                            GetParam(), {30, 14});
}

TEST_P(SubtitleDialogXvfb, OnlyDrawingForAPictureSubtitleInMp4) {
    QImage img = ShootSubtitleDialog("drawonly", GetParam());
    ASSERT_EQ(img.size(), QSize(1036, 586));
    ExpectNearInWindow(img, KeepFaceX, FaceY, skin::Panel, 12, "keep: disabled");
    ExpectNearInWindow(img, DrawFaceX, FaceY, skin::AccentDown, 12, "draw: chosen");
}

INSTANTIATE_TEST_SUITE_P(Languages, SubtitleDialogXvfb, testing::Values("en", "de", "fr", "jp"));
