// Screenshots of the about box, the new-version window and the help window
// under Xvfb, as movanta-gallery --window shows them with sample data, in
// English and Japanese: the frame, buttons and texts at known places, in
// real glyphs and not cut at the edge of their boxes.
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

const std::vector<testsupport::TGalleryShot> kVersionWindows = {
    {"TForm_about", "--window TForm_about"},
    {"TForm_check_ver", "--window TForm_check_ver"},
    {"TForm_soundhelp", "--window TForm_soundhelp"},
};

QImage ShootVersionWindows(const std::string& window, const std::string& lang) {
    return testsupport::GalleryShot(kVersionWindows, "versionwin", window, lang);
}

class VersionWindowsXvfb : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (!testsupport::HaveXvfbRun())
            GTEST_SKIP() << "xvfb-run is not installed (tools/setup.sh installs it): screenshot test skipped";
    }
};

} // namespace

TEST_P(VersionWindowsXvfb, AboutBox) {
    QImage img = ShootVersionWindows("TForm_about", GetParam());
    ASSERT_EQ(img.size(), QSize(557, 649));
    ExpectNearInWindow(img, 300, 5, skin::PanelRaised, 4, "title band");
    ExpectNearInWindow(img, 300, 450, skin::Panel, 4, "background");
    testsupport::CheckTexts(img,
                            {{"title", {20, 11, 440, 26}},
                             {"version", {40, 84, 443, 40}},
                             {"text", {40, 150, 443, 60}},
                             {"address", {40, 520, 443, 24}}},
                            GetParam(), {40, 16});
    // The version is drawn in the accent colour.
    int accent = 0;
    for (int y = 84; y < 124; ++y)
        for (int x = 40; x < 200; ++x)
            accent += testsupport::ColourDistance(img.pixelColor(x + 18, y + 18), skin::Accent) < 60;
    EXPECT_GT(accent, 40);
    // The Japanese section's address shows in Japanese only.
    const int jpInk = testsupport::InkIn(img, QRect(40 + 18, 552 + 18, 443, 24)).count;
    if (std::string(GetParam()) == "jp") {
        EXPECT_GT(jpInk, 40);
    } else {
        EXPECT_EQ(jpInk, 0);
    }
}

TEST_P(VersionWindowsXvfb, NewVersionWindowWithNotes) {
    QImage img = ShootVersionWindows("TForm_check_ver", GetParam());
    ASSERT_EQ(img.size(), QSize(557, 649));
    ExpectNearInWindow(img, 300, 5, skin::PanelRaised, 4, "title band");
    // The OK (download) button alone, centred; the link button hidden.
    ExpectNearInWindow(img, 200, 545, skin::Accent, 10, "download button");
    ExpectNearInWindow(img, 470, 560, skin::Panel, 4, "no second button");
    testsupport::CheckTexts(img,
                            {{"title", {20, 11, 440, 26}},
                             {"notes", {32, 64, 459, 200}},
                             {"download", {198, 544, 126, 36}, TTextBox::Centred}},
                            GetParam(), {40, 16});
}

TEST_P(VersionWindowsXvfb, HelpWindowPage) {
    QImage img = ShootVersionWindows("TForm_soundhelp", GetParam());
    ASSERT_EQ(img.size(), QSize(557, 649));
    // The page's first card (raised panel) and its step badge (accent).
    ExpectNearInWindow(img, 32 + 300, 56 + 130, skin::PanelRaised, 6, "help card");
    ExpectNearInWindow(img, 32 + 12 + 22, 56 + 70 + 34, skin::Accent, 30, "step badge");
    ExpectNearInWindow(img, 275, 545, skin::Accent, 10, "OK button");
}

INSTANTIATE_TEST_SUITE_P(Languages, VersionWindowsXvfb, testing::Values("en", "jp"));
