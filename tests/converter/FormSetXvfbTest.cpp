// Screenshots of the output-parameter dialog under Xvfb, as movanta-gallery
// --window TForm_set shows it with a profile of the catalogue, in English
// and German: a video profile (every video control enabled, its value
// buttons outlined in the accent) and an audio profile (the video part
// disabled), with the knobs at their places, the shadow, and the texts in
// real glyphs, none cut at the edge of its box.
#include "platform/qt/SkinStyle.h"
#include "tests/support/GalleryShots.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QRect>

#include <string>
#include <vector>

namespace {

using testsupport::ExpectNearInWindow;
using testsupport::HaveXvfbRun;
using testsupport::TTextBox;

const std::vector<testsupport::TGalleryShot> kFormSetShots = {
    {"video", "--window TForm_set"},
    {"audio", "--window TForm_set --tag 0"},
};

QImage ShootFormSet(const std::string& name, const std::string& lang) {
    return testsupport::GalleryShot(kFormSetShots, "setdlg", name, lang);
}

class FormSetXvfb : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (!HaveXvfbRun())
            GTEST_SKIP() << "xvfb-run is not installed (tools/setup.sh installs it): screenshot test skipped";
    }
};

const std::vector<TTextBox> kTexts = {
    {"title", {20, 10, 600, 26}},
    {"video head", {40, 66, 300, 26}},
    {"audio head", {40, 500, 300, 26}},
    {"resolution label", {60, 149, 145, 20}},
    {"volume label", {40, 616, 145, 20}},
    {"audio encoder", {203, 541, 160, 20}},
    {"OK", {584, 673, 92, 18}, TTextBox::Centred},
    {"Cancel", {700, 673, 92, 18}, TTextBox::Centred},
    {"Save as", {77, 673, 124, 18}, TTextBox::Centred},
};

} // namespace

TEST_P(FormSetXvfb, VideoProfile) {
    QImage img = ShootFormSet("video", GetParam());
    ASSERT_EQ(img.size(), QSize(849, 729));
    ExpectNearInWindow(img, 500, 5, skin::PanelRaised, 4, "title band");
    ExpectNearInWindow(img, 439, 247, skin::Accent, 30, "quality knob in the middle");
    ExpectNearInWindow(img, 289, 625, skin::Accent, 30, "volume knob at 100 %");
    ExpectNearInWindow(img, 630, 691, skin::Accent, 30, "OK button");
    ExpectNearInWindow(img, 400, 111, skin::Accent, 10, "video encoder button's outline");
    ExpectNearInWindow(img, 400, 112, skin::PanelRaised, 10, "video encoder button's face");
    testsupport::CheckTexts(img, kTexts, GetParam(), {30, 14});
    testsupport::CheckTexts(img, {{"video encoder", {223, 111, 240, 20}}}, GetParam(), {20, 10});
}

TEST_P(FormSetXvfb, AudioProfileDisablesTheVideoPart) {
    QImage img = ShootFormSet("audio", GetParam());
    ASSERT_EQ(img.size(), QSize(849, 729));
    ExpectNearInWindow(img, 400, 111, skin::Disabled, 10, "disabled video encoder button's outline");
    ExpectNearInWindow(img, 400, 112, skin::Panel, 10, "disabled video encoder button's face");
    ExpectNearInWindow(img, 300, 541, skin::Accent, 10, "audio encoder button's outline");
    ExpectNearInWindow(img, 289, 625, skin::Accent, 30, "volume knob at 100 %");
    testsupport::CheckTexts(img, kTexts, GetParam(), {30, 14});
}

INSTANTIATE_TEST_SUITE_P(Languages, FormSetXvfb, testing::Values("en", "de"));
