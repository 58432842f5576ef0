// Screenshots of the rotate and flip window under Xvfb, as movanta-gallery
// --window TForm_rotate shows it with its sample picture (a sun at the top
// left), in English and Japanese: the source preview unturned, the result
// preview turned a quarter clockwise and mirrored top-bottom (--tag 1) with
// the sun where the output's filters put it, the chosen toggles drawn down,
// and the texts in real glyphs, none cut at the edge of its box.
#include "platform/qt/SkinStyle.h"
#include "tests/support/GalleryShots.h"

#include <gtest/gtest.h>

#include <QImage>

#include <string>
#include <vector>

namespace {

using testsupport::ExpectNearInWindow;
using testsupport::TTextBox;

const std::vector<testsupport::TGalleryShot> kRotateShots = {
    {"plain", "--window TForm_rotate"},
    {"turned", "--window TForm_rotate --tag 1"},
};

QImage ShootRotate(const std::string& name, const std::string& lang) {
    return testsupport::GalleryShot(kRotateShots, "rotwin", name, lang);
}

class RotateWindowXvfb : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (!testsupport::HaveXvfbRun())
            GTEST_SKIP() << "xvfb-run is not installed (tools/setup.sh installs it): screenshot test skipped";
    }
};

const uint32_t kSun = 0xF2C14E;

const std::vector<TTextBox> kTexts = {
    {"title", {20, 11, 700, 24}},
    {"source caption", {0, 337, 494, 22}, TTextBox::Centred},
    {"result caption", {506, 337, 494, 22}, TTextBox::Centred},
    {"toggles caption", {40, 396, 520, 24}},
    {"source size caption", {600, 434, 180, 24}},
    {"output size caption", {600, 472, 180, 24}},
    {"OK", {688, 538, 110, 26}, TTextBox::Centred},
    {"Cancel", {838, 538, 110, 26}, TTextBox::Centred},
};

} // namespace

TEST_P(RotateWindowXvfb, TheResultShowsTheTurnAndTheMirrors) {
    const QImage plain = ShootRotate("plain", GetParam());
    const QImage turned = ShootRotate("turned", GetParam());
    ASSERT_EQ(plain.size(), QSize(1035, 615));
    ASSERT_EQ(turned.size(), QSize(1035, 615));
    // The sample (640 x 360, sun at 90, 80) fills the source box at 0.77.
    ExpectNearInWindow(plain, 69, 53 + 62, kSun, 30, "the sun in the source preview");
    ExpectNearInWindow(turned, 69, 53 + 62, kSun, 30, "the source preview stays unturned");
    // Without a turn the result is the source.
    ExpectNearInWindow(plain, 506 + 69, 53 + 62, kSun, 30, "the sun in the unturned result");
    // Mirrored top-bottom, then turned clockwise: the turned box shows as
    // 156 x 278 at x 169, the sun near its top-left corner, black beside it.
    ExpectNearInWindow(turned, 506 + 203, 53 + 39, kSun, 40, "the sun in the turned result");
    ExpectNearInWindow(turned, 506 + 100, 53 + 139, 0x000000, 4, "the bar left of the turned picture");
    ExpectNearInWindow(turned, 506 + 400, 53 + 139, 0x000000, 4, "the bar right of the turned picture");
    // The chosen toggles (clockwise, top-bottom) down, the others not.
    ExpectNearInWindow(turned, 40 + 132 + 8, 426 + 8, skin::AccentDown, 12, "clockwise down");
    ExpectNearInWindow(turned, 40 + 396 + 8, 426 + 8, skin::AccentDown, 12, "top-bottom down");
    ExpectNearInWindow(turned, 40 + 8, 426 + 8, skin::PanelRaised, 12, "counter-clockwise up");
    ExpectNearInWindow(plain, 40 + 132 + 8, 426 + 8, skin::PanelRaised, 12, "no turn chosen");
    // The knob at the start of its track.
    ExpectNearInWindow(plain, 206 + 7, 372 + 7, skin::Accent, 40, "the knob at 0");
    testsupport::CheckTexts(turned, kTexts, GetParam(), {30, 14});
    testsupport::CheckTexts(turned, {{"sizes", {790, 434, 180, 24}}, {"turned size", {790, 472, 180, 24}}}, GetParam(),
                            {30, 40});
}

INSTANTIATE_TEST_SUITE_P(Languages, RotateWindowXvfb, testing::Values("en", "jp"));
