// The converter window's screenshots under Xvfb, as movanta-gallery
// --window TConverter_form shows it, in English and Chinese: with its
// profile menu's surface open (its header bands, its tile area and the
// first page's tiles), and closed (the task list's colour); the window's
// band, buttons in the style's colours and captions in real glyphs.
#include "resources/SkinStyle.h"
#include "tests/support/GalleryShots.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QRect>

#include <string>
#include <vector>

namespace {

using testsupport::ExpectNearInWindow;
using testsupport::TTextBox;

const std::vector<testsupport::TGalleryShot> kShots = {
    {"menu", "--window TConverter_form"},
    {"plain", "--window TConverter_form --tag 0"},
};

QImage Shoot(const std::string& name, const std::string& lang) {
    return testsupport::GalleryShot(kShots, "convwin", name, lang);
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
