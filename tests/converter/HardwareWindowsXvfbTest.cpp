// Screenshots under Xvfb, as movanta-gallery --window shows them with sample
// data, in English and Japanese: the hardware-acceleration window, the icon
// tip and a window with an open pop-up list, each with its shadow, its
// texts in real glyphs (ink inside every text's box) and no text cut at the
// edge of its box.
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

const std::vector<testsupport::TGalleryShot> kHardwareShots = {
    {"hardware", "--window TForm_Hardware"},
    {"copytip", "--window TForm_Light"},
    {"gputip", "--window TForm_Light --tag 0"},
    {"list", "--window TPopupListMenu"},
};

// Every shot of one language, taken in one X server.
QImage ShootHardware(const std::string& name, const std::string& lang) {
    return testsupport::GalleryShot(kHardwareShots, "hwwin", name, lang);
}

void CheckHardwareTexts(const QImage& img, const std::vector<TTextBox>& boxes, const std::string& lang) {
    testsupport::CheckTexts(img, boxes, lang, {30, 14});
}

class HardwareWindowsXvfb : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (!HaveXvfbRun())
            GTEST_SKIP() << "xvfb-run is not installed (tools/setup.sh installs it): screenshot test skipped";
    }
};

} // namespace

TEST_P(HardwareWindowsXvfb, HardwareWindow) {
    QImage img = ShootHardware("hardware", GetParam());
    ASSERT_EQ(img.size(), QSize(849, 729));
    ExpectNearInWindow(img, 500, 5, skin::PanelRaised, 4, "title band");
    ExpectNearInWindow(img, 53, 79, skin::Accent, 30, "ticked box");
    ExpectNearInWindow(img, 510, 615, skin::Accent, 10, "OK button");
    CheckHardwareTexts(img,
                       {{"title", {20, 11, 700, 26}},
                        {"check box", {70, 72, 700, 28}},
                        {"Intel line", {40, 124, 735, 24}},
                        {"NVIDIA line", {40, 156, 735, 24}},
                        {"input head", {40, 238, 150, 34}},
                        {"H.264 row", {40, 282, 150, 34}},
                        {"HEVC row", {40, 326, 150, 34}},
                        {"last format", {40 + 150 + 8 * 64, 238, 64, 34}, TTextBox::Centred},
                        {"note", {40, 384, 735, 150}},
                        {"help link", {40, 540, 500, 24}},
                        {"OK", {499, 614, 122, 36}, TTextBox::Centred},
                        {"Cancel", {649, 614, 122, 36}, TTextBox::Centred}},
                       GetParam());
}

TEST_P(HardwareWindowsXvfb, IconTips) {
    for (const char* variant : {"copytip", "gputip"}) {
        SCOPED_TRACE(variant);
        QImage img = ShootHardware(variant, GetParam());
        ASSERT_EQ(img.size(), QSize(557, 649));
        // The big icon's disc: the accent (copy) or the pressed colour (hardware).
        ExpectNearInWindow(img, 226 + 6, 69 + 36, std::string(variant) == "copytip" ? skin::Accent : skin::AccentDown,
                           30, "icon");
        ExpectNearInWindow(img, 265, 545, skin::Accent, 10, "OK button");
        CheckHardwareTexts(img,
                           {{"title", {40, 11, 420, 26}},
                            {"explanation", {40, 170, 443, 60}},
                            {"OK", {200, 544, 122, 36}, TTextBox::Centred}},
                           GetParam());
    }
}

TEST_P(HardwareWindowsXvfb, OpenPopupList) {
    QImage img = ShootHardware("list", GetParam());
    ASSERT_EQ(img.size(), QSize(557, 649));
    // The panel under the opener at (60, 130), 200 wide, five rows of 31,
    // scrolled by one row; the scroll bar's thumb at its right edge.
    ExpectNearInWindow(img, 70, 135, skin::PanelRaised, 6, "first shown row");
    ExpectNearInWindow(img, 60 + 195, 150, skin::Accent, 30, "scroll bar thumb");
    ExpectNearInWindow(img, 300, 200, skin::Panel, 4, "beside the list");
    CheckHardwareTexts(img,
                       {{"title", {20, 11, 440, 26}},
                        {"opener", {64, 94, 190, 32}},
                        {"row", {60, 130, 180, 31}},
                        {"last shown row", {60, 130 + 4 * 31, 180, 31}}},
                       GetParam());
}

INSTANTIATE_TEST_SUITE_P(Languages, HardwareWindowsXvfb, testing::Values("en", "jp"));
