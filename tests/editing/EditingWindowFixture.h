// What the editing window tests share: the shell pointed at the built
// resources with the English texts, the message box made with its frame and
// answered as the test says, the modal run of a window with the test's
// steps inside its loop, and the clicks, typing and waits the steps use.
#pragma once

#include "platform/Files.h"
#include "platform/qt/Controls.h"
#include "platform/qt/Forms.h"
#include "shell/Form_tip.h"
#include "shell/Language.h"
#include "shell/ShellWindows.h"
#include "tests/platform_qt/QtTestEnv.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

namespace edtest {

// A click in the middle of a control.
inline void ClickMiddle(QWidget* w) {
    qttest::Click(w, QPoint(w->width() / 2, w->height() / 2));
}

// Drags a slider's thumb by dx screen pixels through its mouse events.
inline void DragThumbBy(QWidget* t, int dx) {
    qttest::Press(t, QPoint(10, 10));
    qttest::Move(t, QPoint(10 + dx, 10), Qt::LeftButton);
    qttest::Release(t, QPoint(10 + dx, 10));
}

// Runs the events until `until` holds or ms milliseconds have passed.
inline void WaitUntil(int ms, const std::function<bool()>& until) {
    QElapsedTimer t;
    t.start();
    while (!until() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Replaces an edit's text as the user types it: everything selected and
// deleted, then one key per character.
inline void TypeKeys(ui::TEdit* e, const std::string& AText) {
    e->setFocus();
    e->selectAll();
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    QCoreApplication::sendEvent(e, &del);
    for (char c : AText) {
        QKeyEvent k(QEvent::KeyPress, 0, Qt::NoModifier, QString(QChar(c)));
        QCoreApplication::sendEvent(e, &k);
    }
}

// The application, the English texts from the built resources and the
// message box; every message box that shows modally is counted, its
// "<kind>:<text>" kept, and answered OK or Cancel as `answer` says.
struct TEditingWindowFixture : qttest::TWithApp {
    ui::TApplication app;
    int asked = 0;                      // message boxes shown
    bool answer = false;                // their answer: OK or Cancel
    std::string question;               // the last one's "<kind>:<text>"
    std::vector<std::string> questions; // all of them
    QTimer answerer;

    TEditingWindowFixture() {
        shell::ResourceFolder() = plat::ExeDir() + "../bin/";
        shell::LanPlaces().LanguageDir = plat::ExeDir() + "../bin/";
        EXPECT_TRUE(shell::LoadLanguage("en"));
        app.CreateForm(shell::Form_tip);
        shell::Form_tip->CreateFrame("tip_back");
        answerer.setInterval(5);
        QObject::connect(&answerer, &QTimer::timeout, [this] {
            if (!shell::Form_tip->Visible() || !shell::Form_tip->Modal() ||
                shell::Form_tip->ModalResult() != ui::mrNone)
                return;
            ++asked;
            question = std::to_string(shell::Form_tip->Tag) + ":" + shell::Form_tip->Label2->Caption();
            questions.push_back(question);
            shell::Form_tip->SetModalResult(answer ? ui::mrOk : ui::mrCancel);
        });
        answerer.start();
    }
    ~TEditingWindowFixture() { shell::Form_tip = nullptr; }
    TEditingWindowFixture(const TEditingWindowFixture&) = delete;
    TEditingWindowFixture& operator=(const TEditingWindowFixture&) = delete;

    // Shows AForm through AShow and runs `steps` inside its modal loop; a
    // window the steps leave open fails the test and is closed. AShow's
    // modal result.
    int RunModal(ui::TForm* AForm, const std::function<void()>& steps, const std::function<int()>& AShow) {
        bool ran = false;
        QTimer::singleShot(0, [&] {
            ran = true;
            steps();
            if (AForm->Modal() && AForm->ModalResult() == ui::mrNone) {
                ADD_FAILURE() << "the steps left the window open";
                AForm->SetModalResult(ui::mrAbort);
            }
        });
        const int r = AShow();
        EXPECT_TRUE(ran);
        EXPECT_FALSE(AForm->isVisible());
        return r;
    }
};

} // namespace edtest
