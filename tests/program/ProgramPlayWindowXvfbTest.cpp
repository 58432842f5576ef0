// The play window through the real program under a virtual X screen
// (fixture: ProgramXvfbRun.h), with the player's default renderer and real
// X events (xdotool): a clip whose four quarters have four colours is
// opened from its row's picture; the window opens over the converter; a
// double click on the picture makes it full screen, where the whole
// picture shows letterboxed, playing and paused; Esc, then a double click
// on the title bar maximises the window, where the whole picture fills the
// larger panel; the resize grip drags the restored window larger.
#include "tests/program/ProgramXvfbRun.h"

#include <cmath>

namespace {

using programtest::Fixture;
namespace fs = std::filesystem;

constexpr int kWidth = 781, kHeight = 604, kTitle = 40, kControls = 80;
constexpr int kScreenW = 1280, kScreenH = 1024;

class ProgramPlayWindowXvfb : public programtest::TProgramXvfbRun {
protected:
    // The colour a quarter of the clip shows (rgb), by its column and row.
    static uint32_t Quarter(int AColumn, int ARow) {
        return (AColumn == 0 ? 0xFF0000u : 0) | (ARow == 0 ? 0x00FF00u : 0) | 0x40u;
    }
    // Whether the screen shows the whole 4:3 clip letterboxed in the panel
    // (screen coordinates): each quarter's middle in its colour, and the
    // panel's corners outside the picture or in the picture's corners. What
    // it sees in AWhat.
    bool ShowsWholePicture(const std::string& AWindow, int APanelX, int APanelY, int APanelW, int APanelH,
                           std::string& AWhat) {
        int wx = 0, wy = 0;
        const std::string px = Screen(AWindow, wx, wy);
        if (px.size() != size_t(kScreenW) * kScreenH * 3) {
            AWhat = "no screen";
            return false;
        }
        auto at = [&](int x, int y) {
            const size_t i = (size_t(y) * kScreenW + size_t(x)) * 3;
            return uint32_t(uint8_t(px[i])) << 16 | uint32_t(uint8_t(px[i + 1])) << 8 | uint8_t(px[i + 2]);
        };
        auto near = [](uint32_t a, uint32_t b) {
            for (int s = 0; s < 24; s += 8)
                if (std::abs(int(a >> s & 0xFF) - int(b >> s & 0xFF)) > 60) return false;
            return true;
        };
        const double k = std::min(APanelW / 320.0, APanelH / 240.0);
        const int dw = int(320 * k), dh = int(240 * k);
        const int ox = wx + APanelX + (APanelW - dw) / 2, oy = wy + APanelY + (APanelH - dh) / 2;
        bool ok = true;
        char buf[160];
        AWhat.clear();
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 2; ++c) {
                // The middle of the quarter and a point near its outer corner.
                for (const double f : {0.5, 0.08}) {
                    const int x = ox + int(dw * (c == 0 ? f / 2 : 1 - f / 2));
                    const int y = oy + int(dh * (r == 0 ? f / 2 : 1 - f / 2));
                    const uint32_t got = at(std::clamp(x, 0, kScreenW - 1), std::clamp(y, 0, kScreenH - 1));
                    std::snprintf(buf, sizeof buf, "(%d,%d)=%06x want %06x ", x, y, got, Quarter(c, r));
                    AWhat += buf;
                    ok = ok && near(got, Quarter(c, r));
                }
            }
        if (!ok && std::getenv("MOVANTA_KEEP_SHOTS")) {
            const std::string raw = std::string(std::getenv("MOVANTA_KEEP_SHOTS")) + ".rgb";
            std::ofstream(raw, std::ios::binary) << px;
            testsupport::RunCommand("ffmpeg -v error -y -f rawvideo -pix_fmt rgb24 -video_size 1280x1024 -i '" + raw +
                                    "' '" + std::getenv("MOVANTA_KEEP_SHOTS") + "'");
        }
        return ok;
    }
};

TEST_F(ProgramPlayWindowXvfb, FullScreenAndMaximiseShowTheWholePicture) {
    WriteConfig("/usr/bin/ffmpeg");
    const std::string clip = root + "/in/quarters.mp4";
    fs::copy_file(Fixture("prog_play_quarters.mp4",
                          "-f lavfi -i color=c=black:size=320x240:rate=25:duration=30,format=rgb24,"
                          "geq=r='255*lt(X\\,W/2)':g='255*lt(Y\\,H/2)':b=64,format=yuv420p -c:v mpeg4 -q:v 2"),
                  clip);
    const std::string conv = StartAndAddFiles({clip}, 1);
    ASSERT_FALSE(conv.empty());
    const std::string play = ClickForWindow([&] { ClickIn(conv, 85, 83 + 57); }, kWidth, kHeight, 90);
    ASSERT_FALSE(play.empty()) << "the play window did not open";

    // Over the converter, centred on it.
    int cx = 0, cy = 0, px = 0, py = 0;
    ASSERT_TRUE(WindowPosition(conv, cx, cy));
    ASSERT_TRUE(WindowPosition(play, px, py));
    const std::string convSize = programtest::Shell(Dpy() + "xdotool getwindowgeometry " + conv);
    int cw = 0, ch = 0;
    std::sscanf(convSize.c_str() + convSize.find("Geometry: ") + 10, "%dx%d", &cw, &ch);
    EXPECT_NEAR(px, cx + cw / 2 - kWidth / 2, 2) << "not over the converter";
    EXPECT_NEAR(py, cy + ch / 2 - kHeight / 2, 2) << "not over the converter";

    std::string what;
    EXPECT_TRUE(
        WaitFor([&] { return ShowsWholePicture(play, 0, kTitle, kWidth, kHeight - kTitle - kControls, what); }, 30))
        << "the window's picture: " << what;

    // Full screen: a double click on the picture.
    Xdo("mousemove --window " + play + " 390 250 sleep 0.3 click --repeat 2 --delay 90 1");
    ASSERT_TRUE(WaitFor([&] { return !WindowOfSize(kScreenW, kScreenH).empty(); }, 30)) << "no full screen";
    EXPECT_TRUE(WaitFor([&] { return ShowsWholePicture(play, 0, 0, kScreenW, kScreenH, what); }, 20))
        << "full screen, playing: " << what;
    Xdo("key space");
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_TRUE(WaitFor([&] { return ShowsWholePicture(play, 0, 0, kScreenW, kScreenH, what); }, 20))
        << "full screen, paused: " << what;
    Xdo("key space");
    Xdo("key Escape");
    ASSERT_TRUE(WaitFor([&] { return !WindowOfSize(kWidth, kHeight).empty(); }, 30)) << "Esc left full screen on";
    EXPECT_TRUE(
        WaitFor([&] { return ShowsWholePicture(play, 0, kTitle, kWidth, kHeight - kTitle - kControls, what); }, 20))
        << "after full screen: " << what;

    // Maximise: a double click on the title bar.
    Xdo("mousemove --window " + play + " 300 20 sleep 0.3 click --repeat 2 --delay 90 1");
    ASSERT_TRUE(WaitFor([&] { return !WindowOfSize(kScreenW, kScreenH).empty(); }, 30)) << "not maximised";
    EXPECT_TRUE(
        WaitFor([&] { return ShowsWholePicture(play, 0, kTitle, kScreenW, kScreenH - kTitle - kControls, what); }, 20))
        << "maximised: " << what;
    Xdo("mousemove --window " + play + " 300 20 sleep 0.3 click --repeat 2 --delay 90 1");
    ASSERT_TRUE(WaitFor([&] { return !WindowOfSize(kWidth, kHeight).empty(); }, 30)) << "not restored";

    // The grip in the bottom right corner drags the window larger.
    Xdo("mousemove --window " + play + " " + std::to_string(kWidth - 6) + " " + std::to_string(kHeight - 6) +
        " sleep 0.3 mousedown 1 sleep 0.3 mousemove_relative -- 50 30 sleep 0.3 mousemove_relative -- 50 30 "
        "sleep 0.5 mouseup 1");
    EXPECT_TRUE(WaitFor([&] { return !WindowOfSize(kWidth + 100, kHeight + 60).empty(); }, 20))
        << "the grip did not resize the window: " << programtest::Shell(Dpy() + "xdotool getwindowgeometry " + play);
    EXPECT_TRUE(WaitFor(
        [&] { return ShowsWholePicture(play, 0, kTitle, kWidth + 100, kHeight + 60 - kTitle - kControls, what); }, 20))
        << "after the grip: " << what;
    EXPECT_EQ(kill(pid, 0), 0) << "the program is still running";
}

} // namespace
