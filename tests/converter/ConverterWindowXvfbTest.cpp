// The converter window's screenshots under Xvfb, as movanta-gallery
// --window TConverter_form shows it, in English and Chinese: with its
// profile menu's surface open (its header bands, its tile area and the
// first page's tiles), and closed (the task list's colour); the window's
// band, buttons in the style's colours and captions in real glyphs.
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

const std::vector<testsupport::TGalleryShot> kWindowShots = {
    {"menu", "--window TConverter_form"},
    {"plain", "--window TConverter_form --tag 0"},
};

QImage Shoot(const std::string& name, const std::string& lang) {
    return testsupport::GalleryShot(kWindowShots, "convwin", name, lang);
}

class ConverterWindowXvfb : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (!testsupport::HaveXvfbRun())
            GTEST_SKIP() << "xvfb-run is not installed (tools/setup.sh installs it): screenshot test skipped";
    }
};

} // namespace

TEST_P(ConverterWindowXvfb, WindowWithItsProfileMenu) {
    for (const char* shot : {"menu", "plain"}) {
        SCOPED_TRACE(shot);
        const bool menu = std::string(shot) == "menu";
        QImage img = Shoot(shot, GetParam());
        ASSERT_EQ(img.size(), QSize(1160 + 35, 660 + 35));
        ExpectNearInWindow(img, 600, 20, skin::PanelRaised, 4, "title band");
        ExpectNearInWindow(img, 138, 48, skin::Accent, 12, "Add Files");
        ExpectNearInWindow(img, 878 + 180, 600 + 8, skin::Disabled, 12, "Run, disabled with an empty list");
        ExpectNearInWindow(img, 720, 650, skin::Panel, 4, "bottom bar");
        if (menu) {
            ExpectNearInWindow(img, 955, 84 + 9, skin::Accent, 4, "the device header band beyond its text");
            ExpectNearInWindow(img, 72, 84 + 1, skin::PanelRaised, 4, "the format header band's picture block");
            ExpectNearInWindow(img, 955, 84 + 300, 0xEDEEF2, 4, "tile area");
            // The first tile's caption bar (the tile at 10, 157 of the menu).
            ExpectNearInWindow(img, 11, 84 + 157 + 105, 0xEDEEF2, 4, "first tile's caption bar");
            EXPECT_GT(testsupport::InkIn(img, QRect(18 + 10, 18 + 84 + 157, 82, 88)).count, 200) << "first tile";
        } else {
            ExpectNearInWindow(img, 500, 300, 0xF1F1F1, 4, "empty task list");
        }
        testsupport::CheckTexts(img,
                                {{"Add Files", {38 + 36, 45, 140 - 40, 36}},
                                 {"Run", {878 + 60, 603, 207 - 70, 54}, TTextBox::Centred},
                                 {"Output Settings", {978, 366, 165, 29}, TTextBox::Centred}},
                                GetParam(), {20, 10});
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, ConverterWindowXvfb, testing::Values("en", "chs"));

// The format menu as the gallery shows it, on the Video page and on the
// first device maker's page (--tag 3), in English and German: the selected
// and the idle tabs, the page titles and both header texts in real glyphs,
// the first tile, and the format button's picture (its card edge and
// triangle).
namespace {

const std::vector<testsupport::TGalleryShot> kMenuShots = {
    {"video", "--window TConverter_form"},
    {"device", "--window TConverter_form --tag 3"},
};

class FormatMenuXvfb : public ConverterWindowXvfb {};

} // namespace

TEST_P(FormatMenuXvfb, VideoAndDevicePages) {
    for (const char* shot : {"video", "device"}) {
        SCOPED_TRACE(shot);
        const bool device = std::string(shot) == "device";
        QImage img = testsupport::GalleryShot(kMenuShots, "fmenu", shot, GetParam());
        ASSERT_EQ(img.size(), QSize(1160 + 35, 660 + 35));
        // The tabs at their places in the menu (window 0, 84).
        ExpectNearInWindow(img, 131, 84 + 28, device ? skin::PanelRaised : skin::AccentDown, 6, "the Video tab");
        ExpectNearInWindow(img, 333, 84 + 26, device ? skin::AccentDown : skin::PanelRaised, 6,
                           "the first maker's tab");
        ExpectNearInWindow(img, 246, 84 + 28, skin::PanelRaised, 6, "the 4K/HD tab, idle");
        ExpectNearInWindow(img, 955, 84 + 9, skin::Accent, 4, "the device header band");
        ExpectNearInWindow(img, 5, 84 + 500, 0xEDEEF2, 4, "tile area");
        EXPECT_GT(testsupport::InkIn(img, QRect(18 + 10, 18 + 84 + 157, 82, 88)).count, 200) << "first tile";
        ExpectNearInWindow(img, 975, 137 + 105, 0x00CDFF, 16, "the format button's card edge");
        ExpectNearInWindow(img, 975 + 156, 137 + 12, 0x00A2FF, 16, "the format button's triangle");
        // Titles on idle tabs (the ink test knows the idle ground, not the
        // selected one).
        std::vector<TTextBox> texts = {{"string_0008", {151, 84 + 2, 149, 15}},
                                       {"string_0009", {580, 84 + 2, 379, 15}},
                                       {"the Audio tab's title", {227, 84 + 103, 68, 20}, TTextBox::Centred}};
        if (device) texts.push_back({"the Video tab's title", {112, 84 + 41, 68, 20}, TTextBox::Centred});
        testsupport::CheckTexts(img, texts, GetParam(), {15, 8});
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, FormatMenuXvfb, testing::Values("en", "de"));
