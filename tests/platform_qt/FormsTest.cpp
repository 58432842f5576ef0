#include "platform/qt/Forms.h"

#include "platform/MainThread.h"
#include "tests/platform_qt/QtTestEnv.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace ui;

namespace {

class TLoggedForm : public TForm {
public:
    explicit TLoggedForm(std::vector<std::string>* log) {
        OnCreate = [log](QObject*) { log->push_back("create"); };
        OnShow = [log](QObject*) { log->push_back("show"); };
        OnActivate = [log](QObject*) { log->push_back("activate"); };
        OnHide = [log](QObject*) { log->push_back("hide"); };
        OnCloseQuery = [log](QObject*, bool&) { log->push_back("closequery"); };
        OnClose = [this, log](QObject*, TCloseAction& a) {
            log->push_back("close");
            a = NextAction;
        };
        OnDestroy = [log](QObject*) { log->push_back("destroy"); };
    }
    TCloseAction NextAction = caHide;
};

// Runs Qt's events until pred holds (or a short time passed).
template <class P> void Pump(P pred) {
    for (int i = 0; i < 200 && !pred(); ++i)
        Application->ProcessMessages();
}

// Shows a form and makes it active. The offscreen platform activates only
// some shown windows; the test then stands in for the window manager.
void ShowActive(TForm* f) {
    f->Show();
    Pump([&] { return f->isActiveWindow(); });
    if (!f->isActiveWindow()) QApplication::setActiveWindow(f);
}

} // namespace

TEST(Forms, EventOrderOfShowActivateCloseAndModal) {
    qttest::App();
    std::vector<std::string> log, mainLog;
    {
        TApplication app;
        TLoggedForm *main, *dialog;
        app.CreateForm(main, &mainLog);
        app.CreateForm(dialog, &log);
        EXPECT_EQ(app.MainForm(), main);
        EXPECT_EQ(mainLog, (std::vector<std::string>{"create"}));
        EXPECT_EQ(log, (std::vector<std::string>{"create"}));
        EXPECT_TRUE(main->windowFlags() & Qt::FramelessWindowHint);

        mainLog.clear();
        main->Show();
        Pump([&] { return mainLog.size() >= 2; });
        EXPECT_EQ(mainLog, (std::vector<std::string>{"show", "activate"}));

        // caNone keeps the form; caHide hides it.
        log.clear();
        dialog->Show();
        Pump([&] { return log.size() >= 2; });
        dialog->NextAction = caNone;
        dialog->Close();
        EXPECT_TRUE(dialog->isVisible());
        dialog->NextAction = caHide;
        dialog->Close();
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(log,
                  (std::vector<std::string>{"show", "activate", "closequery", "close", "closequery", "close", "hide"}));

        // Every activation raises OnActivate.
        log.clear();
        ShowActive(dialog);
        dialog->Hide();
        ShowActive(dialog);
        EXPECT_EQ(log, (std::vector<std::string>{"show", "activate", "hide", "show", "activate"}));
        dialog->Hide();

        // Modal: the result set by a handler ends the loop; Close sets mrCancel.
        log.clear();
        QTimer::singleShot(0, [&] {
            if (!dialog->isActiveWindow()) QApplication::setActiveWindow(dialog);
        });
        QTimer::singleShot(0, [&] { dialog->SetModalResult(mrOk); });
        EXPECT_EQ(dialog->ShowModal(), mrOk);
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_FALSE(dialog->Modal());
        EXPECT_EQ(log, (std::vector<std::string>{"show", "activate", "closequery", "close", "hide"}));
        QTimer::singleShot(0, [&] { dialog->Close(); });
        EXPECT_EQ(dialog->ShowModal(), mrCancel);

        // Closing the main form ends the application.
        mainLog.clear();
        main->Close();
        EXPECT_TRUE(app.Terminated());
        EXPECT_EQ(mainLog, (std::vector<std::string>{"closequery", "close", "hide"}));
        log.clear();
        mainLog.clear();
        dialog->OnDestroy = [&](QObject*) { mainLog.push_back("destroy dialog"); };
        main->OnDestroy = [&](QObject*) { mainLog.push_back("destroy main"); };
    }
    // The application frees its forms in reverse order, running OnDestroy.
    EXPECT_EQ(mainLog, (std::vector<std::string>{"destroy dialog", "destroy main"}));
    EXPECT_EQ(Application, nullptr);
}

TEST(Forms, WorkerHandOversRunWhileQtRuns) {
    qttest::App();
    TApplication app;
    TForm* f;
    app.CreateForm(f);
    std::atomic<bool> ran{false}, returned{false};
    std::thread worker([&] {
        bool ok = plat::Synchronize([&] { ran = true; });
        returned = ok;
    });
    // Inside a modal loop: nothing but Qt's own event loop runs the call.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (returned) f->SetModalResult(mrOk);
    });
    poll.start(1);
    QTimer::singleShot(5000, [&] { f->SetModalResult(mrAbort); });
    EXPECT_EQ(f->ShowModal(), mrOk);
    worker.join();
    EXPECT_TRUE(ran);
}

TEST(Forms, DragFallbackMovesTheWindowWithTheMouse) {
    qttest::App();
    TApplication app;
    TForm* f;
    app.CreateForm(f);
    f->SetBounds(100, 100, 200, 150);
    std::vector<QPoint> moves;
    f->OnMove = [&](QObject*) { moves.push_back(f->pos()); };
    f->Show();
    Pump([&] { return f->isActiveWindow(); });
    QPoint start = f->mapToGlobal(QPoint(10, 10));
    f->StartWindowDrag(start);
    // The offscreen platform has no window-system move: the layer follows.
    ASSERT_TRUE(f->ManualDragActive());
    qttest::Move(f, QPoint(30, 20), Qt::LeftButton);
    EXPECT_EQ(f->pos(), QPoint(120, 110));
    qttest::Move(f, QPoint(50, 35) - QPoint(20, 10), Qt::LeftButton);
    EXPECT_EQ(f->pos(), QPoint(140, 125));
    qttest::Release(f, QPoint(10, 10));
    EXPECT_FALSE(f->ManualDragActive());
    EXPECT_EQ(f->pos(), QPoint(140, 125));
    qttest::Move(f, QPoint(90, 90));
    EXPECT_EQ(f->pos(), QPoint(140, 125));
    EXPECT_FALSE(moves.empty());
    EXPECT_EQ(moves.back(), QPoint(140, 125));
}

TEST(Forms, CentringAndCursor) {
    qttest::App();
    TApplication app;
    TForm* f;
    app.CreateForm(f);
    f->SetBounds(0, 0, 200, 100);
    f->CenterOnScreen();
    QRect g = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(f->Left(), g.x() + (g.width() - 200) / 2);
    EXPECT_EQ(f->Top(), g.y() + (g.height() - 100) / 2);
    Screen.SetCursor(crHourGlass);
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    Screen.SetCursor(crDefault);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// A window placed partly off the screen by its formula (the end window
// centred over a converter at 0,0 came out at y -30) opens with its title
// band on the screen; one that fits stays where it was put, one larger than
// the screen has its top-left corner at the screen's.
TEST(Forms, ShownWindowKeepsItsTitleBandOnTheScreen) {
    const QRect screen(0, 0, 1280, 1024);
    EXPECT_EQ(KeepOnScreen(QRect(200, -30, 600, 720), screen), QPoint(200, 0));
    EXPECT_EQ(KeepOnScreen(QRect(-40, 500, 600, 720), screen), QPoint(0, 304));
    EXPECT_EQ(KeepOnScreen(QRect(1000, 900, 600, 300), screen), QPoint(680, 724));
    EXPECT_EQ(KeepOnScreen(QRect(100, 100, 600, 300), screen), QPoint(100, 100));
    EXPECT_EQ(KeepOnScreen(QRect(-20, -20, 1400, 1100), screen), QPoint(0, 0));
    EXPECT_EQ(KeepOnScreen(QRect(-20, -20, 300, 200), QRect(50, 40, 1230, 984)), QPoint(50, 40));

    qttest::App();
    TApplication app;
    TForm* f;
    app.CreateForm(f);
    const QRect g = QGuiApplication::primaryScreen()->availableGeometry();
    f->SetBounds(g.x() + 10, g.y() - 34, 200, 100);
    f->Show();
    EXPECT_EQ(f->pos(), QPoint(g.x() + 10, g.y()));
    f->Hide();
    f->SetBounds(g.right() - 50, g.bottom() - 20, 200, 100);
    f->Show();
    EXPECT_EQ(f->pos(), QPoint(g.x() + g.width() - 200, g.y() + g.height() - 100));
    f->Hide();
    // A window that places itself when shown (its OnShow) is kept too.
    f->OnShow = [f, g](QObject*) { f->move(g.x() + 30, g.y() - 30); };
    f->Show();
    EXPECT_EQ(f->pos(), QPoint(g.x() + 30, g.y()));
    f->Hide();
}

// The start-up's splash: shown and active, freed by the start-up code before
// the loop runs, and the main form's first activation runs nested loops (a
// modal box, ProcessMessages). Qt, while it delivers that activation, holds
// the window that had the focus before and reads it after the handler: the
// freed form must be gone before the loop starts, never deleted by a loop
// nested in a handler (here a timer's).
TEST(Forms, FormFreedBeforeTheLoopIsNotDeletedInsideAHandler) {
    qttest::App();
    for (int round = 0; round < 5; ++round) {
        TApplication app;
        TForm *main, *splash;
        app.CreateForm(main);
        app.CreateForm(splash);
        ShowActive(splash);
        QPointer<TForm> freed(splash);
        app.FreeForm(splash);
        bool ran = false, deletedInside = false;
        QObject context;
        QTimer::singleShot(1, &context, [&] {
            const bool before = !freed.isNull();
            // Work of the handler's own (a repaint, a hand-over) wakes Qt's
            // posted events.
            QMetaObject::invokeMethod(
                qApp, [] {}, Qt::QueuedConnection);
            Application->ProcessMessages();
            deletedInside = before && freed.isNull();
            ran = true;
            app.Terminate();
        });
        app.Run();
        EXPECT_TRUE(ran) << "round " << round;
        EXPECT_FALSE(deletedInside) << "round " << round;
        EXPECT_TRUE(freed.isNull()) << "round " << round;
    }
}
