// Screenshots of the common windows under Xvfb, as movanta-gallery --window
// shows them with sample data, in English and Japanese: each window with
// its shadow, its texts drawn in real glyphs (ink inside every text's box)
// and no text cut at the edge of its box.
#include "shell/Form_tip.h"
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

const std::vector<testsupport::TGalleryShot> kWindows = {
    {"TForm_tip", "--window TForm_tip"},
    {"Tform_wait", "--window Tform_wait"},
    {"TForm_end_tip", "--window TForm_end_tip"},
    {"TForm_log", "--window TForm_log"},
};

// The screenshots of every window in one language, taken in one X server
// (once per language and test program).
QImage Shoot(const std::string& window, const std::string& lang) {
    return testsupport::GalleryShot(kWindows, "commonwin", window, lang);
}

void CheckCommonTexts(const QImage& img, const std::vector<TTextBox>& boxes, const std::string& lang) {
    testsupport::CheckTexts(img, boxes, lang, {40, 16});
}

class CommonWindowsXvfb : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (!HaveXvfbRun())
            GTEST_SKIP() << "xvfb-run is not installed (tools/setup.sh installs it): screenshot test skipped";
    }
};

} // namespace

TEST_P(CommonWindowsXvfb, MessageBoxWithErrorDetail) {
    QImage img = Shoot("TForm_tip", GetParam());
    // Sized to the sample's two lines: the shadow reaches 34 x 35 past the
    // box; the buttons sit at its foot, the links above them.
    ASSERT_EQ(img.width(), shell::TForm_tip::BoxWidth + 34);
    const int h = img.height() - 35;
    ASSERT_LT(h, shell::TForm_tip::DesignHeight) << "a short message in the tall box";
    ASSERT_GE(h, shell::TForm_tip::MinHeight);
    // The dialog buttons' strip is 44 high; the links 24.
    const int okTop = h - shell::TForm_tip::ButtonBottom - 44, linkTop = okTop - shell::TForm_tip::ButtonGap - 24;
    ExpectNearInWindow(img, 470, 5, skin::PanelRaised, 4, "title band");
    ExpectNearInWindow(img, 300, okTop - 10, skin::Panel, 4, "background");
    ExpectNearInWindow(img, 275, okTop + 5, skin::Accent, 10, "OK button");
    CheckCommonTexts(img,
                     {{"title", {20, 11, 440, 26}},
                      {"message and detail", {32, 64, 459, linkTop - 8 - 64}},
                      {"OK", {274, okTop + 4, 122, 36}, TTextBox::Centred},
                      {"help link", {32, linkTop, 226, 24}},
                      {"log link", {265, linkTop, 226, 24}, TTextBox::Right}},
                     GetParam());
    // Cancel is hidden for an error: the panel shows where it would be.
    ExpectNearInWindow(img, 420, okTop + 20, skin::Panel, 4, "no Cancel button");
}

TEST_P(CommonWindowsXvfb, WaitWindowWithAnimation) {
    QImage img = Shoot("Tform_wait", GetParam());
    ASSERT_EQ(img.size(), QSize(557, 399));
    ExpectNearInWindow(img, 200, 280, skin::Accent, 10, "Cancel button");
    ExpectNearInWindow(img, 40, 205, skin::AccentDown, 40, "progress bar");
    CheckCommonTexts(img,
                     {{"title", {20, 11, 480, 26}},
                      {"message", {33, 62, 457, 57}, TTextBox::Centred},
                      {"Cancel", {200, 280, 122, 36}, TTextBox::Centred}},
                     GetParam());
    // The animation's row of dots on the panel. Which of them are lit
    // depends on the frame the screenshot catches (on a busy machine any
    // frame), so the test counts dot pixels, lit or not: every frame of the
    // strip has more than 70 of them on this row.
    int dots = 0;
    for (int x = 134; x < 134 + 254; ++x) {
        QColor c = img.pixelColor(x + 18, 132 + 27 + 18);
        dots += testsupport::ColourDistance(c, skin::Panel) > 60 && c.blue() > c.red();
    }
    EXPECT_GT(dots, 40);
}

TEST_P(CommonWindowsXvfb, EndOfTaskWindow) {
    QImage img = Shoot("TForm_end_tip", GetParam());
    ASSERT_EQ(img.size(), QSize(999, 755));
    ExpectNearInWindow(img, 474, 254, skin::TextMain, 60, "badge tick");
    CheckCommonTexts(img,
                     {{"title", {20, 11, 880, 26}},
                      {"count", {40, 340, 885, 44}, TTextBox::Centred},
                      {"open", {306, 474, 352, 48}, TTextBox::Centred}},
                     GetParam());
}

TEST_P(CommonWindowsXvfb, LogWindow) {
    QImage img = Shoot("TForm_log", GetParam());
    ASSERT_EQ(img.size(), QSize(557, 649));
    CheckCommonTexts(img,
                     {{"title", {20, 11, 440, 26}},
                      {"explanation", {32, 64, 459, 440}},
                      {"save", {200, 544, 122, 36}, TTextBox::Centred}},
                     GetParam());
}

INSTANTIATE_TEST_SUITE_P(Languages, CommonWindowsXvfb, testing::Values("en", "jp"));
