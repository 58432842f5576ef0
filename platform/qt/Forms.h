// Forms and the application object of the window layer.
//
// TForm is a frameless top-level window with the class library's events, in
// its order:
//   CreateForm      OnCreate (after the form's constructor built its controls)
//   Show            OnShow, then OnActivate when the window becomes active
//   activation      OnActivate at every activation, OnDeactivate on leaving
//                   (hiding an active form deactivates it)
//   Close           OnCloseQuery, OnClose (action caHide by default), OnHide;
//                   caNone keeps the form open, caFree also deletes it later;
//                   closing the main form terminates the application
//   ShowModal       as Show; runs a local loop until ModalResult is set (Close
//                   on a modal form sets mrCancel), then OnCloseQuery,
//                   OnClose (caNone keeps it open), OnHide; returns the result
//   destruction     OnDestroy, run by TApplication when it frees the form
//                   (FreeForm, or all its forms in reverse order at its end)
//
// TApplication wraps the process's QApplication (created by the program's
// entry before it): it owns the forms made by CreateForm, and while it lives
// the platform's main-thread queue is woken from Qt's event loop, so that
// hand-overs from worker threads (plat::Synchronize, RunInMainThread) run
// while windows are shown, in modal loops and in ProcessMessages.
#pragma once

#include "platform/qt/Controls.h"

#include <QCursor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

namespace ui {

enum TCloseAction { caNone, caHide, caFree, caMinimize };
enum TModalResult : int {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7
};

using TCloseEvent = std::function<void(QObject* Sender, TCloseAction& Action)>;
using TCloseQueryEvent = std::function<void(QObject* Sender, bool& CanClose)>;

// Where a window of the rectangle goes so that it lies on the screen's
// rectangle: moved in by the least that brings it inside, and where it is
// wider or higher than the screen, its left or top edge (the title band) at
// the screen's. TForm::Show places every window so.
QPoint KeepOnScreen(QRect window, QRect screen);

class TForm : public QWidget {
public:
    explicit TForm(QWidget* owner = nullptr);
    ~TForm() override;

    std::string Name() const { return StdStr(objectName()); }
    void SetName(const std::string& n) { setObjectName(QStr(n)); }
    std::string Caption() const { return StdStr(windowTitle()); }
    void SetCaption(const std::string& c) { setWindowTitle(QStr(c)); }
    intptr_t Tag = 0;

    int Left() const { return x(); }
    int Top() const { return y(); }
    int Width() const { return width(); }
    int Height() const { return height(); }
    void SetBounds(int l, int t, int w, int h) { setGeometry(l, t, w, h); }
    void SetClientSize(int w, int h) { resize(w, h); }
    TColor Color() const { return FColor; }
    void SetColor(TColor c) {
        FColor = c;
        update();
    }

    TNotifyEvent OnCreate, OnShow, OnActivate, OnDeactivate, OnHide, OnDestroy;
    TCloseEvent OnClose;
    TCloseQueryEvent OnCloseQuery;
    // Called after every move of the window (the move message).
    TNotifyEvent OnMove;

    void Show();
    void Hide() { hide(); }
    bool Visible() const { return isVisible(); }
    void Close();
    int ShowModal();
    bool Modal() const { return FModal; }
    int ModalResult() const { return FModalResult; }
    void SetModalResult(int r) { FModalResult = r; }

    void CenterOnScreen();
    void CenterOn(const QWidget* other);
    // Takes effect at the next show.
    void SetStayOnTop(bool on);
    void BringToFront();

    // Starts moving the window with the mouse, from a press at global point
    // `global`: the window system's move where it has one, else the window
    // follows the mouse until the button is released.
    void StartWindowDrag(QPoint global);
    bool ManualDragActive() const;

    // Run by TApplication::CreateForm and by destruction.
    void DoCreate();
    void DoDestroy();

protected:
    // The move message: runs after every move, before OnMove.
    virtual void Moved() {}

    bool event(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    bool CloseQuery();
    void SetActive(bool active);
    void KeepShownOnScreen();
    class TDragFollower;
    TDragFollower* FDrag = nullptr;
    TColor FColor = clBtnFace;
    int FModalResult = mrNone;
    bool FModal = false;
    bool FActive = false;
    bool FDestroyed = false;
};

class TApplication {
public:
    // Needs the process's QApplication; there is one TApplication at a time.
    TApplication();
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    std::string Title() const { return FTitle; }
    void SetTitle(const std::string& t);

    // Creates a form owned by the application; the first becomes the main
    // form. Runs OnCreate.
    template <class T, class... A> T* CreateForm(T*& ref, A&&... args) {
        T* f = new T(std::forward<A>(args)...);
        ref = f;
        Adopt(f);
        return f;
    }
    TForm* MainForm() const { return FMainForm; }

    // Shows the main form and runs the event loop until Terminate.
    void Run();
    // Runs every pending window event and main-thread hand-over.
    void ProcessMessages();
    void Terminate();
    bool Terminated() const { return FTerminated; }

    int HintHidePause() const { return ui::HintHidePause(); }
    void SetHintHidePause(int ms) { ui::SetHintHidePause(ms); }

    // Frees a form created by CreateForm (OnDestroy, then deletion).
    void FreeForm(TForm* f);

private:
    void Adopt(TForm* f);
    std::string FTitle;
    std::vector<TForm*> FForms;
    TForm* FMainForm = nullptr;
    bool FTerminated = false;
};

// The application object while one exists (nullptr otherwise).
extern TApplication* Application;

enum TCursor : int {
    crDefault = 0,
    crArrow = -2,
    crCross = -3,
    crIBeam = -4,
    crSizeNS = -7,
    crSizeWE = -9,
    crHourGlass = -11,
    crNo = -18,
    crHandPoint = -21,
    crSizeAll = -22,
};
QCursor ToQCursor(int cursor);

// The screen: one process-wide cursor override and the primary screen size.
class TScreen {
public:
    int Cursor() const { return FCursor; }
    void SetCursor(int c);
    int Width() const;
    int Height() const;

private:
    int FCursor = crDefault;
};
extern TScreen Screen;

// Whether top-level windows can show per-pixel alpha on this screen: false
// on an X server without a compositing manager (no owner of the selection
// "_NET_WM_CM_S0": plain X11, Xvfb, many remote sessions), where a
// translucent window shows black wherever it is transparent. Every shadow
// window asks this one question (asked anew each time: a compositor may
// start or stop during the session).
bool ScreenBlendsWindows();

// Masks a borderless window to its rectangle with corners rounded by 2.5
// pixels (no anti-aliasing: a window's mask is one bit a pixel). Nothing
// for a window without size.
void SetRoundRegion(QWidget* w);

// What the screen shows where the widget is: on X11 the pixels read back
// from the X server, with whatever another component drew into the
// widget's native window (the player's picture); elsewhere the widget's own
// drawing. A null image for a widget that is not shown.
QImage GrabShown(const QWidget* w);

} // namespace ui
