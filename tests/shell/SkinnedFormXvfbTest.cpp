// Wheel turns as the X server delivers them: the test program starts an
// Xvfb server of its own and runs itself again there on Qt's X11 platform, shows a skinned window and turns
// the wheel over a control nested in it with real X button clicks
// (xdotool, through the XTEST extension). Every click is one step of the
// window's scroll bar.
#include "shell/SkinnedForm.h"

#include "platform/Files.h"
#include "platform/qt/Forms.h"
#include "platform/qt/Graphics.h"
#include "tests/support/XvfbServer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QWindow>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

constexpr const char* ChildMark = "MOVANTA_WHEEL_UNDER_XVFB";

bool Have(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs Qt's loop until done() holds or the deadline passes.
bool RunUntil(const std::function<bool()>& done, int ms = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The child's part, on the X server of xvfb-run.
void TurnTheWheelUnderX() {
    static int argc = 1;
    static char arg0[] = "movanta-wheel-test";
    static char* argv[] = {arg0, nullptr};
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("XDG_RUNTIME_DIR", "/tmp", 0);
    QApplication qapp(argc, argv);
    ui::InstallFontSubstitutes();
    {
        ui::TApplication app;
        shell::TSkinnedForm* f = nullptr;
        app.CreateForm(f);
        f->SetBounds(100, 100, 400, 300);
        auto* bar = new controls::TKelpScrollBarXp(f);
        bar->SetBounds(380, 0, 20, 300);
        bar->SetMaxHeight(1000);
        bar->SetShowHeight(200);
        bar->SetPosition(100);
        auto* content = new ui::TPanel(f);
        content->SetBounds(0, 0, 300, 300);
        auto* inner = new ui::TPanel(content);
        inner->SetBounds(20, 20, 200, 200);
        f->SetWheelScrollBar(bar);
        f->Show();
        ASSERT_TRUE(RunUntil([&] { return f->windowHandle() && f->windowHandle()->isExposed(); }))
            << "the window was never shown";
        QPoint at = inner->mapToGlobal(QPoint(100, 100));
        std::string move = "xdotool mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y());
        ASSERT_EQ(std::system(move.c_str()), 0) << move;
        ASSERT_TRUE(RunUntil([&] { return inner->underMouse(); })) << "the pointer never reached the control";

        // Button 5: a turn towards the user, +30 each.
        ASSERT_EQ(std::system("xdotool click --repeat 5 --delay 40 5"), 0);
        EXPECT_TRUE(RunUntil([&] { return bar->Position() >= 250; })) << "position " << bar->Position();
        // Button 4: away from the user.
        ASSERT_EQ(std::system("xdotool click --repeat 2 --delay 40 4"), 0);
        EXPECT_TRUE(RunUntil([&] { return bar->Position() <= 190; })) << "position " << bar->Position();
        // Nothing more arrives: one step per click.
        ASSERT_EQ(std::system("xdotool mousemove_relative 1 1"), 0);
        RunUntil([&] { return false; }, 300);
        EXPECT_EQ(bar->Position(), 190);
    }
}

} // namespace

TEST(SkinnedFormUnderX, EveryRealWheelClickIsOneStep) {
    if (getenv(ChildMark)) {
        TurnTheWheelUnderX();
        return;
    }
    if (!Have("Xvfb") || !Have("xdotool"))
        GTEST_SKIP() << "Xvfb or xdotool is not installed (tools/setup.sh installs both): X11 wheel test skipped";
    testsupport::TXvfb server;
    ASSERT_TRUE(server.Start()) << "Xvfb did not start";
    std::string cmd = "DISPLAY=" + server.Name() + " " + ChildMark + "=1 timeout 120 '" + plat::ExePath() +
                      "' --gtest_filter=SkinnedFormUnderX.EveryRealWheelClickIsOneStep 2>&1";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int status = pclose(p);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}
