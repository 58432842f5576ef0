// The settings window's gallery screenshot under Xvfb, in English and in
// German (its page scrolled down), checked at a few known places.
#include "platform/Files.h"
#include "platform/qt/SkinStyle.h"
#include "tests/support/GalleryShots.h"
#include "tests/support/XvfbServer.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

using testsupport::ExpectNear;
using testsupport::HaveXvfb;

// Whether a row of the picture holds light text pixels (a caption).
bool HasLightPixels(const QImage& img, int x0, int x1, int y0, int y1) {
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (img.pixelColor(x, y).lightness() > 200) return true;
    return false;
}

} // namespace

TEST(OptionFormXvfb, ScreenshotsInEnglishAndGerman) {
    if (!HaveXvfb()) GTEST_SKIP() << "Xvfb is not installed (tools/setup.sh installs it): screenshot test skipped";
    const std::string gallery = plat::ExeDir() + "../bin/movanta-gallery";
    ASSERT_TRUE(plat::FileExists(gallery)) << gallery;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    testsupport::TXvfb server;
    ASSERT_TRUE(server.Start()) << "Xvfb did not start";
    const int o = 18; // the window inside its shadow
    for (const char* lang : {"en", "de"}) {
        SCOPED_TRACE(lang);
        const bool scrolled = std::string(lang) == "de";
        const std::string shot = testing::TempDir() + "/option_" + lang + "_" + std::to_string(getpid()) + ".png";
        const std::string cmd = "DISPLAY=" + server.Name() +
                                " QT_QPA_PLATFORM=xcb ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 timeout 60 '" +
                                gallery + "' --window Toption_form --tag " + (scrolled ? "1" : "0") + " --lang " +
                                lang + " --screenshot '" + shot + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        QImage img(QString::fromStdString(shot));
        ASSERT_FALSE(img.isNull());
        ASSERT_EQ(img.size(), QSize(649, 749)); // the shadow picture "option_back"
        ExpectNear(img, o + 300, o + 4, skin::PanelRaised, 4, "title band");
        EXPECT_TRUE(HasLightPixels(img, o + 20, o + 200, o + 12, o + 34)) << "title text";
        ExpectNear(img, o + 580, o + 350, skin::Panel, 4, "page background");
        if (!scrolled) {
            // The page's top: the batch list, the ticked SD check box, the
            // unticked picture enhancement and its disabled mode buttons.
            ExpectNear(img, o + 6 + 24 + 12, o + 46 + 150 + 14, skin::Accent, 12, "ticked check box");
            ExpectNear(img, o + 6 + 24 + 12, o + 46 + 200 + 14, skin::PanelRaised, 12, "unticked check box");
            ExpectNear(img, o + 6 + 56 + 100, o + 46 + 246 + 4, skin::Panel, 8, "disabled mode button");
            ExpectNear(img, o + 6 + 600 - 6 + 5, o + 46 + 30, skin::Accent, 12, "scroll bar thumb at the top");
        } else {
            // Scrolled to the end: the slider's thumb at position 3 and the
            // OK button's accent face.
            const int pageTop = o + 46 - (1516 - 659); // the position 880 is clamped to the range
            ExpectNear(img, o + 6 + 26 + 3 * 104 + 17, pageTop + 1279 + 17, skin::Accent, 12, "slider thumb");
            ExpectNear(img, o + 6 + 586 - 300 + 10, pageTop + 1516 - 80 + 22, skin::Accent, 12, "OK button");
        }
        std::remove(shot.c_str());
    }
}
