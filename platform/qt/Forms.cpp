#include "platform/qt/Forms.h"

#include "platform/Exceptions.h"
#include "platform/MainThread.h"
#include "platform/qt/PlatformForms.h"

#include <QApplication>
#include <QBitmap>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <algorithm>
#include <cstdlib>
#include <dlfcn.h>

namespace ui {

TApplication* Application = nullptr;
TScreen Screen;

// Moves a form with the mouse until the left button is released, for window
// systems that do not move windows themselves (no window manager).
class TForm::TDragFollower : public QObject {
public:
    TDragFollower(TForm* form, QPoint global) : FForm(form), FStartGlobal(global), FStartPos(form->pos()) {
        qApp->installEventFilter(this);
    }
    ~TDragFollower() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (FDone) return false;
        if (e->type() == QEvent::MouseMove) {
            auto* me = static_cast<QMouseEvent*>(e);
            FForm->move(FStartPos + (me->globalPosition().toPoint() - FStartGlobal));
        } else if (e->type() == QEvent::MouseButtonRelease) {
            auto* me = static_cast<QMouseEvent*>(e);
            FForm->move(FStartPos + (me->globalPosition().toPoint() - FStartGlobal));
            FDone = true;
            qApp->removeEventFilter(this);
            FForm->FDrag = nullptr;
            deleteLater();
        }
        return false;
    }

private:
    TForm* FForm;
    QPoint FStartGlobal, FStartPos;
    bool FDone = false;
};

TForm::TForm(QWidget* owner) : QWidget(owner, Qt::Window | Qt::FramelessWindowHint) {
    resize(320, 240);
}

TForm::~TForm() {
    delete FDrag;
}

void TForm::DoCreate() {
    if (OnCreate) OnCreate(this);
}

void TForm::DoDestroy() {
    if (FDestroyed) return;
    FDestroyed = true;
    if (OnDestroy) OnDestroy(this);
}

QPoint KeepOnScreen(QRect window, QRect screen) {
    auto place = [](int pos, int size, int start, int room) {
        return size <= room ? std::clamp(pos, start, start + room - size) : start;
    };
    return {place(window.x(), window.width(), screen.x(), screen.width()),
            place(window.y(), window.height(), screen.y(), screen.height())};
}

void TForm::KeepShownOnScreen() {
    QScreen* s = QGuiApplication::screenAt(geometry().center());
    if (!s) s = QGuiApplication::primaryScreen();
    if (!s) return;
    const QPoint p = KeepOnScreen(geometry(), s->availableGeometry());
    if (p != pos()) move(p);
}

void TForm::Show() {
    // Windows placed by a formula (centred over another window, lined up
    // with its bottom) may come out partly off the screen: each opens with
    // its title band on the screen, also when its OnShow places it.
    const bool opening = !isVisible();
    if (opening) KeepShownOnScreen();
    show();
    if (opening) KeepShownOnScreen();
    raise();
    activateWindow();
    // A window that the toolkit still counts as active (hidden and shown
    // again without another window taking over) gets no activation event;
    // it is activated all the same.
    if (QApplication::activeWindow() == this) SetActive(true);
}

void TForm::SetActive(bool active) {
    if (active == FActive) return;
    FActive = active;
    if (active && OnActivate)
        OnActivate(this);
    else if (!active && OnDeactivate)
        OnDeactivate(this);
}

bool TForm::CloseQuery() {
    bool can = true;
    if (OnCloseQuery) OnCloseQuery(this, can);
    return can;
}

void TForm::Close() {
    if (FModal) {
        FModalResult = mrCancel;
        return;
    }
    if (!CloseQuery()) return;
    TCloseAction action = caHide;
    if (OnClose) OnClose(this, action);
    if (action == caNone) return;
    if (action == caMinimize) {
        showMinimized();
        return;
    }
    hide();
    if (Application && Application->MainForm() == this)
        Application->Terminate();
    else if (action == caFree && Application)
        Application->FreeForm(this);
    else if (action == caFree)
        deleteLater();
}

int TForm::ShowModal() {
    FModalResult = mrNone;
    FModal = true;
    setWindowModality(Qt::ApplicationModal);
    Show();
    for (;;) {
        if (Application && Application->Terminated() && FModalResult == mrNone) FModalResult = mrCancel;
        if (FModalResult != mrNone) {
            bool keep = !CloseQuery();
            TCloseAction action = caHide;
            if (!keep && OnClose) OnClose(this, action);
            if (keep || action == caNone) {
                FModalResult = mrNone;
            } else {
                break;
            }
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        plat::ProcessMessages();
    }
    hide();
    FModal = false;
    setWindowModality(Qt::NonModal);
    return FModalResult;
}

void TForm::CenterOnScreen() {
    QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!s) return;
    QRect g = s->availableGeometry();
    move(g.x() + (g.width() - width()) / 2, g.y() + (g.height() - height()) / 2);
}

void TForm::CenterOn(const QWidget* other) {
    if (!other) return CenterOnScreen();
    QRect g = other->frameGeometry();
    move(g.x() + (g.width() - width()) / 2, g.y() + (g.height() - height()) / 2);
}

void TForm::SetStayOnTop(bool on) {
    setWindowFlag(Qt::WindowStaysOnTopHint, on);
}

void TForm::BringToFront() {
    raise();
    activateWindow();
}

void TForm::StartWindowDrag(QPoint global) {
    if (FDrag) return;
    if (QWindow* w = windowHandle(); w && w->startSystemMove()) return;
    FDrag = new TDragFollower(this, global);
}

bool TForm::ManualDragActive() const {
    return FDrag != nullptr;
}

bool TForm::event(QEvent* e) {
    if (e->type() == QEvent::WindowActivate)
        SetActive(true);
    else if (e->type() == QEvent::WindowDeactivate)
        SetActive(false);
    return QWidget::event(e);
}

void TForm::showEvent(QShowEvent* e) {
    if (!e->spontaneous() && OnShow) OnShow(this);
}

void TForm::hideEvent(QHideEvent* e) {
    if (e->spontaneous()) return;
    SetActive(false);
    if (OnHide) OnHide(this);
}

void TForm::closeEvent(QCloseEvent* e) {
    // The window system's close request takes the form's own route.
    e->ignore();
    Close();
}

void TForm::moveEvent(QMoveEvent*) {
    Moved();
    if (OnMove) OnMove(this);
}

void TForm::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), ToQColor(FColor));
}

TApplication::TApplication() {
    MOVANTA_ASSERT(qApp != nullptr);
    MOVANTA_ASSERT(Application == nullptr);
    Application = this;
    InstallFontSubstitutes();
    // Hand-overs from worker threads wake Qt's loop, which then runs them.
    // The call is queued on the QApplication object, which outlives this.
    plat::SetWakeMainThreadHook([] {
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app, [] { plat::ProcessMessages(); }, Qt::QueuedConnection);
    });
    // Code below the window layer (the engine's preview window) opens its
    // forms through the platform's stand-in.
    plat::SetPlatformFormFactory(NewPlatformForm);
}

TApplication::~TApplication() {
    plat::SetPlatformFormFactory({});
    plat::SetWakeMainThreadHook({});
    while (!FForms.empty()) {
        TForm* f = FForms.back();
        FForms.pop_back();
        f->DoDestroy();
        delete f;
    }
    Application = nullptr;
}

void TApplication::SetTitle(const std::string& t) {
    FTitle = t;
    QCoreApplication::setApplicationName(QStr(t));
}

void TApplication::Adopt(TForm* f) {
    FForms.push_back(f);
    if (!FMainForm) FMainForm = f;
    f->DoCreate();
}

void TApplication::FreeForm(TForm* f) {
    auto it = std::find(FForms.begin(), FForms.end(), f);
    if (it == FForms.end()) return;
    FForms.erase(it);
    if (FMainForm == f) FMainForm = nullptr;
    f->DoDestroy();
    f->deleteLater();
}

void TApplication::Run() {
    // Forms freed outside any event handler (by the start-up code before the
    // loop, or by the loop's own hand-overs) are deleted here, at the loop's
    // top. Qt deletes such objects in the first loop nested in a handler
    // instead, e.g. within its delivery of a window activation, which still
    // holds the window that had the focus and reads it after the handler.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (FMainForm && !FTerminated) FMainForm->Show();
    while (!FTerminated) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        plat::ProcessMessages();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

void TApplication::ProcessMessages() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    plat::ProcessMessages();
}

void TApplication::Terminate() {
    FTerminated = true;
    // Wakes a loop that waits for events.
    QMetaObject::invokeMethod(
        qApp, [] {}, Qt::QueuedConnection);
}

QCursor ToQCursor(int c) {
    switch (c) {
    case crCross:
        return QCursor(Qt::CrossCursor);
    case crIBeam:
        return QCursor(Qt::IBeamCursor);
    case crSizeNS:
        return QCursor(Qt::SizeVerCursor);
    case crSizeWE:
        return QCursor(Qt::SizeHorCursor);
    case crHourGlass:
        return QCursor(Qt::WaitCursor);
    case crNo:
        return QCursor(Qt::ForbiddenCursor);
    case crHandPoint:
        return QCursor(Qt::PointingHandCursor);
    case crSizeAll:
        return QCursor(Qt::SizeAllCursor);
    default:
        return QCursor(Qt::ArrowCursor);
    }
}

void TScreen::SetCursor(int c) {
    if (c == FCursor) return;
    if (FCursor != crDefault) QGuiApplication::restoreOverrideCursor();
    FCursor = c;
    if (c != crDefault) QGuiApplication::setOverrideCursor(ToQCursor(c));
}

int TScreen::Width() const {
    QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->geometry().width() : 0;
}

int TScreen::Height() const {
    QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->geometry().height() : 0;
}

namespace {

// The X11 protocol records the compositing check needs (stable wire layout).
struct XcbCookie {
    unsigned int sequence;
};
struct XcbAtomReply {
    uint8_t response_type, pad0;
    uint16_t sequence;
    uint32_t length;
    uint32_t atom;
};
struct XcbOwnerReply {
    uint8_t response_type, pad0;
    uint16_t sequence;
    uint32_t length;
    uint32_t owner;
};

// Whether a compositing manager owns the selection "_NET_WM_CM_S<screen>".
// libxcb is already loaded by Qt's xcb platform; its entry points are
// looked up in the process rather than linked.
bool X11Compositing() {
#if QT_CONFIG(xcb)
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return false;
    using InternAtom = XcbCookie (*)(void*, uint8_t, uint16_t, const char*);
    using InternAtomReply = XcbAtomReply* (*)(void*, XcbCookie, void**);
    using GetOwner = XcbCookie (*)(void*, uint32_t);
    using GetOwnerReply = XcbOwnerReply* (*)(void*, XcbCookie, void**);
    auto internAtom = reinterpret_cast<InternAtom>(dlsym(RTLD_DEFAULT, "xcb_intern_atom"));
    auto internAtomReply = reinterpret_cast<InternAtomReply>(dlsym(RTLD_DEFAULT, "xcb_intern_atom_reply"));
    auto getOwner = reinterpret_cast<GetOwner>(dlsym(RTLD_DEFAULT, "xcb_get_selection_owner"));
    auto getOwnerReply = reinterpret_cast<GetOwnerReply>(dlsym(RTLD_DEFAULT, "xcb_get_selection_owner_reply"));
    if (!internAtom || !internAtomReply || !getOwner || !getOwnerReply) return false;
    void* c = x11->connection();
    const char name[] = "_NET_WM_CM_S0";
    XcbAtomReply* atom = internAtomReply(c, internAtom(c, 0, sizeof name - 1, name), nullptr);
    if (!atom) return false;
    XcbOwnerReply* owner = getOwnerReply(c, getOwner(c, atom->atom), nullptr);
    bool compositing = owner && owner->owner != 0;
    free(owner);
    free(atom);
    return compositing;
#else
    return false;
#endif
}

} // namespace

void SetRoundRegion(QWidget* w) {
    if (w->width() <= 0 || w->height() <= 0) return;
    QBitmap bm(w->size());
    bm.fill(Qt::color0);
    QPainter p(&bm);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::color1);
    p.drawRoundedRect(QRectF(0, 0, w->width(), w->height()), 2.5, 2.5);
    p.end();
    w->setMask(bm);
}

bool ScreenBlendsWindows() {
    if (QGuiApplication::platformName() == QLatin1String("xcb")) return X11Compositing();
    return true;
}

QImage GrabShown(const QWidget* w) {
    if (!w || !w->isVisible()) return QImage();
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        if (QScreen* s = w->screen() ? w->screen() : QGuiApplication::primaryScreen()) {
            const QPoint at = w->mapToGlobal(QPoint(0, 0));
            QImage shot = s->grabWindow(0, at.x(), at.y(), w->width(), w->height()).toImage();
            if (!shot.isNull()) return shot.convertToFormat(QImage::Format_RGB32);
        }
    }
    return const_cast<QWidget*>(w)->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace ui
