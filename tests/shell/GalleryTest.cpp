// The gallery's screenshot under Xvfb: the window, its controls and its
// shadow as the X server shows them, checked at a few known places.
#include "platform/Files.h"
#include "platform/qt/SkinStyle.h"
#include "shell/MainBack.h"
#include "tests/support/GalleryShots.h"
#include "tests/support/XvfbServer.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using testsupport::ExpectNear;
using testsupport::HaveXvfb;

} // namespace

TEST(Gallery, ScreenshotUnderXvfbShowsControlsFramesAndShadow) {
    if (!HaveXvfb()) GTEST_SKIP() << "Xvfb is not installed (tools/setup.sh installs it): screenshot test skipped";
    std::string gallery = plat::ExeDir() + "../bin/movanta-gallery";
    ASSERT_TRUE(plat::FileExists(gallery)) << gallery;
    std::string shot = testing::TempDir() + "/gallery_" + std::to_string(getpid()) + ".png";
    // The window tests of a program set Qt's offscreen platform in its
    // environment (and a user's shell may have it): the gallery must run on
    // the X server whatever this process's environment says.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    testsupport::TXvfb server;
    ASSERT_TRUE(server.Start()) << "Xvfb did not start";
    std::string cmd = "DISPLAY=" + server.Name() +
                      " QT_QPA_PLATFORM=xcb ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 timeout 60 '" + gallery +
                      "' --lang en --screenshot '" + shot + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    QImage img(QString::fromStdString(shot));
    ASSERT_FALSE(img.isNull());
    ASSERT_EQ(img.size(), QSize(557, 649)); // the back window: the shadow picture's size
    const int o = 18;                       // the window inside its shadow
    ExpectNear(img, o + 300, o + 5, skin::PanelRaised, 4, "title band");
    ExpectNear(img, o + 300, o + 250, skin::Panel, 4, "window background");
    ExpectNear(img, o + 24, o + 82, skin::Accent, 8, "button, normal frame");
    ExpectNear(img, o + 164, o + 82, skin::AccentHover, 8, "button, hover frame");
    ExpectNear(img, o + 164, o + 134, skin::Disabled, 8, "button, disabled frame");
    ExpectNear(img, o + 26, o + 188, skin::Accent, 10, "ticked check box");
    ExpectNear(img, o + 26 + 0, o + 188 + 34, skin::PanelRaised, 10, "unticked check box");
    // The shadow next to the left edge, drawn masked (Xvfb has no
    // compositing manager): the base darkened by the shadow's alpha.
    double a = skin::ShadowOpacity * (1 - (o - 12.5) / o) * (1 - (o - 12.5) / o);
    uint32_t base = shell::Tmain_back::MaskedBase; // 0x00BBGGRR
    uint32_t expect = (uint32_t(plat::ColorR(base) * (1 - a)) << 16) | (uint32_t(plat::ColorG(base) * (1 - a)) << 8) |
                      uint32_t(plat::ColorB(base) * (1 - a));
    ExpectNear(img, 12, 300, expect, 6, "shadow");
    unlink(shot.c_str());
}

// An unknown window name ends with 2 before any window is made, and the
// message lists every known window once: each area's table is in the list.
TEST(Gallery, UnknownWindowListsEveryKnownNameOnce) {
    std::string gallery = plat::ExeDir() + "../bin/movanta-gallery";
    ASSERT_TRUE(plat::FileExists(gallery)) << gallery;
    std::string cmd = "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 QT_QPA_PLATFORM=offscreen '" + gallery +
                      "' --window TNoSuchForm 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p))
        out.append(buf, n);
    int status = pclose(p);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 2) << out;
    EXPECT_NE(out.find("no window TNoSuchForm"), std::string::npos) << out;
    const char* known[] = {"TGalleryForm",    "TForm_tip",      "TForm_log",      "Tform_wait",      "TForm_end_tip",
                           "BrowseForFolder", "TMainForm",      "TForm_about",    "TForm_check_ver", "TForm_soundhelp",
                           "Toption_form",    "TPopupListMenu", "TForm_Hardware", "TForm_Light",     "TConverter_form",
                           "TForm_set",       "TForm_sub_type", "TDownload_form", "TDownload_new",   "TForm1"};
    for (const char* name : known) {
        const std::string word = std::string(" ") + name;
        const size_t at = out.find(word + " ") != std::string::npos ? out.find(word + " ") : out.find(word + "\n");
        ASSERT_NE(at, std::string::npos) << name << " missing in: " << out;
        EXPECT_EQ(out.find(word + " ", at + 1), std::string::npos) << name << " listed twice: " << out;
        EXPECT_EQ(out.find(word + "\n", at + 1), std::string::npos) << name << " listed twice: " << out;
    }
}
