// The play window with its real player under an X server of the test's own:
// a 3-second blue clip with a cue due from 0.5 to 1.5 s (that a drawn
// picture never reaches a decoder's reference picture is the player's own
// test, with a graph that passes the decoder's buffers through; here the
// software renderer's pictures are converted copies). The picture is read back from the screen
// (ui::GrabShown): the cue shows while it is due and in no picture after it,
// the clip plays to its end and comes back to the start paused, after a
// seek by a press on the track; full screen and back keep the picture and
// the window's bounds, the control bar hiding itself in full screen;
// maximise and restore, the grip's smallest size; the volume knob sets the
// player's volume; mute,
// pause (button and Space), stop; the dragged knob seeks; closing during
// playback leaves no thread of the player.
#include "editing/Form_play.h"

#include "engine/FFBaseComponent.h"
#include "media/FFPlay.h"
#include "platform/Bitmap.h"
#include "platform/Files.h"
#include "shell/MainBack.h"
#include "platform/qt/Forms.h"
#include "platform/qt/Graphics.h"
#include "shell/model/MyType.h"
#include "shell/model/ViewHelpers.h"
#include "tests/platform_qt/QtTestEnv.h"
#include "tests/support/MediaFixture.h"
#include "tests/support/XvfbServer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>

#include <chrono>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using editing::TForm_play;

constexpr int64_t kPlayCueStart = 500'000, kPlayCueEnd = 1'500'000;
constexpr uint32_t kPlayBlue = 0x2060C0;

int PlayThreadCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

bool PlayNear(QColor c, uint32_t rgb, int tol) {
    return std::abs(c.red() - int(rgb >> 16 & 0xFF)) <= tol && std::abs(c.green() - int(rgb >> 8 & 0xFF)) <= tol &&
           std::abs(c.blue() - int(rgb & 0xFF)) <= tol;
}

// The cue: a white band across the bottom middle of the picture.
void PlayTestCue(plat::TBitmap& bmp, int64_t pts, TDVDItem& item) {
    if (item.Subtitle_index == -1 || pts < kPlayCueStart || pts > kPlayCueEnd) return;
    const int bpp = bmp.PixelFormat() == plat::pf32bit ? 4 : 3;
    for (int y = bmp.Height() * 75 / 100; y < bmp.Height() * 92 / 100; ++y)
        std::memset(static_cast<uint8_t*>(bmp.ScanLine(y)) + bpp * (bmp.Width() / 4), 0xFF,
                    size_t(bpp) * size_t(bmp.Width() / 2));
}

class PlayWindowXvfb : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!testsupport::HaveXvfb()) return;
        // SDL loads and unloads X11's extension libraries; kept loaded, their
        // frames stay readable for the leak report.
        for (const char* name :
             {"libX11.so.6", "libXext.so.6", "libXcursor.so.1", "libXi.so.6", "libXrandr.so.2", "libXss.so.1",
              "libXfixes.so.3", "libXinerama.so.1", "libxkbcommon.so.0", "libSDL2-2.0.so.0"})
            dlopen(name, RTLD_NOW | RTLD_GLOBAL);
        static testsupport::TXvfb server;
        if (!server.Start("1024x768x24")) return;
        setenv("DISPLAY", server.Name().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        setenv("SDL_RENDER_DRIVER", "software", 1);
        setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
        if (!getenv("XDG_RUNTIME_DIR")) setenv("XDG_RUNTIME_DIR", "/tmp", 0);
        InitX11Threads();
        static int argc = 1;
        static char arg0[] = "movanta-test";
        static char* argv[] = {arg0, nullptr};
        // Never destroyed: it lives until the process ends.
        new QApplication(argc, argv);
        static ui::TApplication app;
        Clip() = testsupport::MakeFixture("play_window_blue3.mp4",
                                          "-f lavfi -i color=c=0x2060C0:size=320x240:rate=25:duration=3 -f lavfi -i "
                                          "sine=frequency=440:duration=3 -c:v mpeg4 -q:v 2 -g 5 -c:a aac -shortest");
        Ready() = QGuiApplication::platformName() == QLatin1String("xcb");
    }
    static std::string& Clip() {
        static std::string c;
        return c;
    }
    static bool& Ready() {
        static bool r = false;
        return r;
    }
    void SetUp() override {
        if (!Ready()) GTEST_SKIP() << "Xvfb is not installed or did not start (tools/setup.sh installs it)";
        shell::ResourceFolder() = plat::ExeDir() + "../bin/";
        form = std::make_unique<TForm_play>();
        if (!form->LibrariesLoaded()) GTEST_SKIP() << "the player's libraries cannot be loaded";
        form->DrawCue = [this](plat::TBitmap& bmp, int64_t pts, TDVDItem& it) {
            {
                std::lock_guard<std::mutex> g(lock);
                hookThreads.push_back(std::this_thread::get_id());
            }
            PlayTestCue(bmp, pts, it);
        };
        item.S_file = Clip();
        item.Subtitle_index = 0;
    }
    void TearDown() override {
        if (form) {
            form->Close();
            Pump(100);
        }
        form.reset();
    }
    static void Pump(int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            ui::Application->ProcessMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    static bool WaitFor(const std::function<bool()>& pred, int ms = 15000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > until) return pred();
            ui::Application->ProcessMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    // Opens the clip and shows the window; waits until it plays.
    void OpenAndShow() {
        ASSERT_TRUE(form->OpenItem(item)) << form->VIZizuvo1->LastErrMsg();
        form->Show();
        ASSERT_TRUE(WaitFor([&] { return form->pause_button->Visible() && form->VIZizuvo1->CurrentPTS() > 0; }))
            << "the window does not play";
    }
    // The picture's pixel at a share of the picture panel.
    QColor PanelPixel(double fx, double fy) {
        const QImage shot = ui::GrabShown(form->display_panel);
        if (shot.isNull()) return QColor();
        return shot.pixelColor(int(shot.width() * fx), int(shot.height() * fy));
    }
    // The picture shows the clip's blue at its centre.
    bool ShowsPicture() {
        return WaitFor([&] { return PlayNear(PanelPixel(0.5, 0.4), kPlayBlue, 40); }, 5000);
    }
    void Key(int key) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, key == Qt::Key_Space ? " " : "");
        QCoreApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget() : form.get(), &press);
    }

    std::unique_ptr<TForm_play> form;
    TDVDItem item;
    std::mutex lock;
    std::vector<std::thread::id> hookThreads;
};

TEST_F(PlayWindowXvfb, TheCueShowsWhileDueAndInNoLaterPictureAndTheClipPlaysToItsEndAndBack) {
    OpenAndShow();
    ASSERT_TRUE(ShowsPicture()) << "no picture in the panel";
    // Samples of the shown picture (the cue's band) against the time.
    struct TSample {
        int64_t Pts;
        bool Cue;
    };
    std::vector<TSample> samples;
    WaitFor(
        [&] {
            const int64_t before = form->VIZizuvo1->CurrentPTS();
            const bool cue = PlayNear(PanelPixel(0.5, 0.835), 0xFFFFFF, 30);
            const int64_t after = form->VIZizuvo1->CurrentPTS();
            if (before >= 0 && after >= before && after - before < 150'000) samples.push_back({before, cue});
            return form->play_button->Visible() || before > 2'900'000;
        },
        15000);
    bool seenWhileDue = false;
    for (const TSample& s : samples) {
        if (s.Pts >= kPlayCueStart + 150'000 && s.Pts <= kPlayCueEnd - 150'000 && s.Cue) seenWhileDue = true;
        if (s.Pts >= kPlayCueEnd + 250'000) {
            EXPECT_FALSE(s.Cue) << "the cue is still in the picture at " << s.Pts << " us";
        }
        if (s.Pts + 250'000 <= kPlayCueStart) {
            EXPECT_FALSE(s.Cue) << "the cue shows before it is due, at " << s.Pts << " us";
        }
    }
    EXPECT_TRUE(seenWhileDue) << samples.size() << " samples, none with the cue while it is due";
    {
        std::lock_guard<std::mutex> g(lock);
        ASSERT_FALSE(hookThreads.empty());
        for (const auto& id : hookThreads)
            EXPECT_NE(id, std::this_thread::get_id()) << "the cue is drawn on the player's thread";
    }
    // At the end: paused at the start, the play button shown; the time, the
    // knob and the label show the start and stay there (no position read
    // before the seek back arrives after it).
    ASSERT_TRUE(WaitFor([&] { return form->play_button->Visible() && form->play_button->Enabled(); }))
        << "playback did not pause at the end";
    const auto backAtStart = [&](const char* when) {
        EXPECT_TRUE(WaitFor([&] { return form->VIZizuvo1->CurrentPTS() < 300'000; }, 5000))
            << when << ": not back at the start: " << form->VIZizuvo1->CurrentPTS();
        EXPECT_TRUE(WaitFor([&] { return form->Image4->Left() <= 20; }, 5000))
            << when << ": the knob is not back at the start: " << form->Image4->Left();
        EXPECT_TRUE(WaitFor([&] { return form->lblCurrentPTS->Caption() == FormatMicrosecondsHMS(0); }, 5000))
            << when << ": the time shown is " << form->lblCurrentPTS->Caption();
        Pump(500);
        EXPECT_TRUE(form->play_button->Visible()) << when << ": the window does not stay paused";
        EXPECT_LT(form->VIZizuvo1->CurrentPTS(), 300'000) << when << ": the time left the start";
        EXPECT_LE(form->Image4->Left(), 20) << when << ": the knob left the start";
        EXPECT_EQ(form->lblCurrentPTS->Caption(), FormatMicrosecondsHMS(0)) << when;
    };
    backAtStart("at the end");
    // Play again, seek by a press on the track at three quarters: the time
    // follows, and the clip again reaches its end and comes back.
    form->play_buttonClick();
    ASSERT_TRUE(WaitFor([&] { return form->pause_button->Visible(); }));
    const int x = form->Image2->Width() * 3 / 4;
    qttest::Click(form->Image2, QPoint(x, 1));
    EXPECT_TRUE(WaitFor([&] { return form->VIZizuvo1->CurrentPTS() >= 2'000'000; }, 5000))
        << "the press on the track did not seek: " << form->VIZizuvo1->CurrentPTS();
    ASSERT_TRUE(WaitFor([&] { return form->play_button->Visible() && form->VIZizuvo1->CurrentPTS() < 300'000; }))
        << "after the seek the clip did not end and come back";
    backAtStart("at the end after the seek");
    EXPECT_TRUE(ShowsPicture()) << "the start's picture shows";
}

TEST_F(PlayWindowXvfb, FullScreenMaximiseGripVolumeMutePauseAndStop) {
    OpenAndShow();
    ASSERT_TRUE(ShowsPicture());
    form->pause_buttonClick();
    // Full screen: the bars hidden, the picture panel and the window the
    // screen's size, the picture still there; Esc brings all back.
    const QRect window = form->geometry(), panel = form->display_panel->geometry();
    qttest::DoubleClick(form->display_panel, QPoint(100, 100));
    Pump(200);
    const QRect screen = form->screen()->geometry();
    EXPECT_TRUE(form->PlayFullScreen);
    EXPECT_EQ(form->geometry(), screen);
    EXPECT_EQ(form->display_panel->geometry(), QRect(QPoint(0, 0), screen.size()));
    EXPECT_FALSE(form->title_panel->Visible());
    EXPECT_FALSE(form->Control_panel->Visible());
    EXPECT_TRUE(ShowsPicture()) << "no picture in full screen";
    // A move over the picture shows the control bar; 2500 ms later it and
    // the cursor hide; the next move brings them back; a move over the bar
    // keeps it.
    qttest::Move(form->display_panel, QPoint(200, 200));
    EXPECT_TRUE(form->Control_panel->Visible());
    EXPECT_TRUE(WaitFor([&] { return !form->Control_panel->Visible(); }, 4000)) << "the control bar stays";
    EXPECT_EQ(form->display_panel->cursor().shape(), Qt::BlankCursor);
    qttest::Move(form->display_panel, QPoint(210, 200));
    EXPECT_TRUE(form->Control_panel->Visible());
    EXPECT_EQ(form->display_panel->cursor().shape(), Qt::ArrowCursor);
    qttest::Move(form->Control_panel, QPoint(300, 40));
    Pump(2800);
    EXPECT_TRUE(form->Control_panel->Visible()) << "the bar hid under the pointer";
    // The grip does nothing in full screen.
    form->GripPress(QPoint(900, 700));
    form->GripMove(QPoint(500, 400));
    form->GripRelease();
    EXPECT_EQ(form->geometry(), screen);
    Key(Qt::Key_Escape);
    Pump(200);
    EXPECT_FALSE(form->PlayFullScreen);
    EXPECT_EQ(form->geometry(), window);
    EXPECT_EQ(form->display_panel->geometry(), panel);
    EXPECT_TRUE(form->title_panel->Visible());
    EXPECT_TRUE(form->Control_panel->Visible());
    EXPECT_TRUE(ShowsPicture()) << "no picture after full screen";
    Key(Qt::Key_Escape); // outside full screen: nothing
    Pump(100);
    EXPECT_EQ(form->geometry(), window);
    // Maximise by a double-click on the title bar (no window manager here:
    // the screen's available area), the buttons swapped 300 ms later;
    // again, and the window is back.
    qttest::DoubleClick(form->title_panel, QPoint(300, 20));
    EXPECT_TRUE(WaitFor([&] { return form->geometry() == form->screen()->availableGeometry(); }, 3000));
    EXPECT_TRUE(WaitFor([&] { return form->KelpButtonXP1->Visible() && !form->KelpButtonXP2->Visible(); }, 3000));
    qttest::DoubleClick(form->title_panel, QPoint(300, 20));
    EXPECT_TRUE(WaitFor([&] { return form->geometry() == window; }, 3000));
    EXPECT_TRUE(WaitFor([&] { return !form->KelpButtonXP1->Visible() && form->KelpButtonXP2->Visible(); }, 3000));
    // The grip: no smaller than 500 x 150, the grip back in the corner.
    {
        ui::TImage* grip = form->Image8;
        const QPoint from = grip->mapToGlobal(QPoint(8, 8));
        qttest::Press(grip, QPoint(8, 8));
        qttest::Move(grip, grip->mapFromGlobal(from - QPoint(1000, 1000)), Qt::LeftButton);
        qttest::Release(grip, grip->mapFromGlobal(from - QPoint(1000, 1000)));
        EXPECT_TRUE(WaitFor([&] { return form->size() == QSize(500, 150); }, 3000))
            << form->width() << "x" << form->height();
        EXPECT_TRUE(grip->Visible());
        EXPECT_EQ(grip->Left(), 500 - grip->Width());
        form->setGeometry(window);
        Pump(100);
    }

    // The volume knob: dragged to its left end 0, then 25 pixels in 64,
    // then to its right end 128 (each move adds the mouse's change, held to
    // the knob's run).
    ui::TImage* knob = form->Image7;
    const int trackLeft = form->Image10->Left();
    QPoint mouse = knob->mapToGlobal(QPoint(5, 5));
    auto dragBy = [&](int dx) {
        mouse += QPoint(dx, 0);
        qttest::Move(knob, knob->mapFromGlobal(mouse), Qt::LeftButton);
    };
    qttest::Press(knob, QPoint(5, 5));
    dragBy(-300);
    EXPECT_EQ(knob->Left(), trackLeft);
    EXPECT_EQ(form->VIZizuvo1->AudioVolume(), 0);
    dragBy(25);
    EXPECT_EQ(knob->Left(), trackLeft + 25);
    EXPECT_EQ(form->VIZizuvo1->AudioVolume(), 64);
    dragBy(300);
    qttest::Release(knob, knob->mapFromGlobal(mouse));
    EXPECT_EQ(knob->Left(), trackLeft + 50);
    EXPECT_EQ(form->VIZizuvo1->AudioVolume(), 128);
    // Mute and unmute.
    qttest::Click(form->Image5, QPoint(5, 5));
    EXPECT_TRUE(form->VIZizuvo1->Mute());
    EXPECT_FALSE(form->Image7->Visible());
    qttest::Click(form->Image6, QPoint(5, 5));
    EXPECT_FALSE(form->VIZizuvo1->Mute());

    // Paused by the button above: the time stands; Space resumes and pauses.
    ASSERT_TRUE(WaitFor([&] { return form->play_button->Visible(); }));
    const int64_t at = form->VIZizuvo1->CurrentPTS();
    Pump(300);
    EXPECT_EQ(form->VIZizuvo1->CurrentPTS(), at) << "the time runs while paused";
    Key(Qt::Key_Space);
    EXPECT_TRUE(WaitFor([&] { return form->pause_button->Visible() && form->VIZizuvo1->CurrentPTS() > at; }, 5000))
        << "Space did not resume";
    Key(Qt::Key_Space);
    EXPECT_TRUE(WaitFor([&] { return form->play_button->Visible(); }, 5000)) << "Space did not pause";

    // Stop: the panel's colour, the knob at 0, stop disabled, the speaker
    // and the knob do nothing any more.
    form->play_buttonClick();
    ASSERT_TRUE(WaitFor([&] { return form->pause_button->Visible(); }));
    qttest::Click(form->stop_button, QPoint(10, 10));
    ASSERT_TRUE(WaitFor([&] { return !form->stop_button->Enabled(); })) << "stop did not stop";
    EXPECT_EQ(form->Image4->Left(), 0);
    EXPECT_FALSE(form->play_button->Enabled());
    EXPECT_TRUE(WaitFor([&] { return PlayNear(PanelPixel(0.5, 0.4), TForm_play::BackColour, 12); }, 5000))
        << "the stopped picture is not cleared";
    qttest::Click(form->Image5, QPoint(5, 5));
    EXPECT_FALSE(form->VIZizuvo1->Mute()) << "the speaker works after stop";
    qttest::Press(form->Image4, QPoint(8, 8));
    qttest::Move(form->Image4, QPoint(108, 8), Qt::LeftButton);
    qttest::Release(form->Image4, QPoint(108, 8));
    EXPECT_EQ(form->Image4->Left(), 0) << "the knob moves after stop";
}

// The knob dragged to the middle seeks there when it is let go.
TEST_F(PlayWindowXvfb, TheDraggedKnobSeeksWhereItIsLetGo) {
    OpenAndShow();
    form->pause_buttonClick();
    ASSERT_TRUE(WaitFor([&] { return form->play_button->Visible(); }));
    ui::TImage* knob = form->Image4;
    QPoint mouse = knob->mapToGlobal(QPoint(8, 8));
    qttest::Press(knob, QPoint(8, 8));
    const int run = form->Width() - knob->Width();
    mouse += QPoint(run / 2 - knob->Left(), 0);
    qttest::Move(knob, knob->mapFromGlobal(mouse), Qt::LeftButton);
    EXPECT_EQ(knob->Left(), run / 2);
    EXPECT_EQ(form->Image3->Width(), run / 2 + 6) << "the played part follows the knob";
    qttest::Release(knob, knob->mapFromGlobal(mouse));
    EXPECT_FALSE(form->PlayDragging);
    // A 3-second clip with a key frame every 0.2 s: the middle is 1.5 s.
    EXPECT_TRUE(WaitFor([&] { return std::abs(form->VIZizuvo1->CurrentPTS() - 1'500'000) < 250'000; }, 5000))
        << form->VIZizuvo1->CurrentPTS();
}

TEST_F(PlayWindowXvfb, ClosingDuringPlaybackLeavesNoPlayerThread) {
    // The process-wide threads (SDL's event pump, the toolkit's) come with
    // the first opening; counted after it. An item without a chosen
    // subtitle: nothing is drawn into its pictures.
    item.Subtitle_index = -1;
    OpenAndShow();
    Pump(300);
    {
        std::lock_guard<std::mutex> g(lock);
        EXPECT_TRUE(hookThreads.empty()) << "a cue drawn for an item without a subtitle";
    }
    item.Subtitle_index = 0;
    form->Close();
    Pump(300);
    const int baseline = PlayThreadCount();
    OpenAndShow();
    EXPECT_GT(PlayThreadCount(), baseline) << "the player runs threads";
    form->Close();
    EXPECT_FALSE(form->Visible());
    EXPECT_EQ(form->VIZizuvo1->PlayState(), TPlayState::psStop) << "closing toggled the player";
    EXPECT_TRUE(WaitFor([&] { return PlayThreadCount() <= baseline; }, 5000))
        << PlayThreadCount() << " threads, " << baseline << " before the opening";
    EXPECT_EQ(form->Item(), nullptr);
}

} // namespace
