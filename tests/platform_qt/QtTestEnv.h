// Test support for window tests: one QApplication per test program on Qt's
// offscreen platform (no display needed), and synthetic mouse events.
#pragma once

#include "platform/qt/Graphics.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QWidget>

#include <cstdlib>
#include <memory>

namespace qttest {

// The test program's QApplication, created on first use.
inline QApplication& App() {
    static int argc = 1;
    static char arg0[] = "movanta-test";
    static char* argv[] = {arg0, nullptr};
    // Never destroyed: it lives until the process ends, after every test.
    static QApplication* app = nullptr;
    if (!app) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        if (!getenv("XDG_RUNTIME_DIR")) setenv("XDG_RUNTIME_DIR", "/tmp", 0);
        app = new QApplication(argc, argv);
        ui::InstallFontSubstitutes();
    }
    return *app;
}

// Base of test fixtures whose members are widgets: the application comes
// first.
struct TWithApp {
    TWithApp() { App(); }
};

inline void Mouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button = Qt::LeftButton,
                  Qt::MouseButtons buttons = Qt::LeftButton) {
    QMouseEvent e(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button,
                  type == QEvent::MouseButtonRelease ? Qt::MouseButtons() : buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}
inline void Press(QWidget* w, QPoint p) {
    Mouse(w, QEvent::MouseButtonPress, p);
}
inline void Release(QWidget* w, QPoint p) {
    Mouse(w, QEvent::MouseButtonRelease, p);
}
inline void DoubleClick(QWidget* w, QPoint p) {
    Mouse(w, QEvent::MouseButtonDblClick, p);
}
inline void Move(QWidget* w, QPoint p, Qt::MouseButtons buttons = Qt::NoButton) {
    Mouse(w, QEvent::MouseMove, p, Qt::NoButton, buttons);
}
inline void Click(QWidget* w, QPoint p) {
    Press(w, p);
    Release(w, p);
}
inline void Enter(QWidget* w) {
    QEnterEvent e(QPointF(1, 1), QPointF(1, 1), QPointF(w->mapToGlobal(QPoint(1, 1))));
    QCoreApplication::sendEvent(w, &e);
}
inline void Leave(QWidget* w) {
    QEvent e(QEvent::Leave);
    QCoreApplication::sendEvent(w, &e);
}

// Colour of a face or grabbed pixel as 0x00BBGGRR.
inline ui::TColor Pixel(const QImage& img, int x, int y) {
    return ui::FromQColor(img.pixelColor(x, y));
}

} // namespace qttest
