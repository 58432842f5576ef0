// The home window's screenshot under Xvfb, as movanta-gallery --window
// TMainForm shows it, in English and Japanese: its size with the shadow, the
// background and title band in the style's colours, the two launch buttons
// drawn disabled, and their captions in real glyphs.
#include "platform/Files.h"
#include "platform/qt/SkinStyle.h"
#include "tests/support/GalleryShots.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

using testsupport::ColourDistance;

// Pixels of a rectangle (window coordinates) far from the given colour.
int HomeInkIn(const QImage& img, QRect r, uint32_t ground) {
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += ColourDistance(img.pixelColor(x + 18, y + 18), ground) > 120;
    return n;
}

class HomeWindowXvfb : public testing::TestWithParam<const char*> {};

TEST_P(HomeWindowXvfb, ScreenshotShowsTheWindowInTheStyle) {
    if (!testsupport::HaveXvfbRun()) GTEST_SKIP() << "xvfb-run is not installed";
    const std::string lang = GetParam();
    const std::string dir = testing::TempDir() + "/homeshot_" + lang + "_" + std::to_string(getpid());
    std::filesystem::create_directories(dir + "/home");
    const std::string shot = dir + "/home.png";
    std::string cmd = "HOME=" + dir + "/home XDG_CONFIG_HOME=" + dir + "/home/.config XDG_RUNTIME_DIR=" + dir +
                      " ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 timeout 120 xvfb-run -a -s '-screen 0 "
                      "1280x1024x24' " +
                      plat::ExeDir() + "../bin/movanta-gallery --window TMainForm --lang " + lang + " --screenshot " +
                      shot + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    QImage img(QString::fromStdString(shot));
    ASSERT_FALSE(img.isNull());
    EXPECT_GE(img.width(), 600 + 18);
    EXPECT_GE(img.height(), 720 + 18);
    EXPECT_LT(ColourDistance(img.pixelColor(18 + 300, 18 + 650), skin::Panel), 12);
    EXPECT_LT(ColourDistance(img.pixelColor(18 + 200, 18 + 22), skin::PanelRaised), 12);
    // The launch buttons' disabled faces, each with its caption.
    for (int left : {80, 320}) {
        SCOPED_TRACE(left);
        EXPECT_LT(ColourDistance(img.pixelColor(18 + left + 10, 18 + 300 + 10), skin::Disabled), 12);
        EXPECT_GT(HomeInkIn(img, QRect(left + 10, 300 + 75 + 42 - 14, 180, 28), skin::Disabled), 30);
    }
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Languages, HomeWindowXvfb, testing::Values("en", "jp"));

} // namespace
