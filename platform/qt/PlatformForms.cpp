/*
 * Puts a window behind the platform form interface and passes its events back to the form's
 * callbacks. The form creates the window and deletes it, while the window keeps a plain pointer
 * back to the form. Calls go down through simple forwarding; painting, mouse presses and close
 * queries come up through FOwner, each only if a handler is set. The two style switches are stored
 * in the window and applied together by ApplyFlags.
 */
#include "platform/qt/PlatformForms.h"

#include "platform/Bitmap.h"
#include "platform/qt/Graphics.h"

#include <QCursor>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

namespace ui {

namespace {

class TPainterCanvas final : public plat::TFormCanvas {
public:
    explicit TPainterCanvas(QPainter& p) : FPainter(p) {}
    void DrawBitmap(int x, int y, const plat::TBitmap& bmp) override {
        if (bmp.Empty()) return;
        // The image shares the bitmap's memory, so the canvas lock is held until drawImage is
        // done. The cast is there only to reach the lock through a const bitmap.
        plat::TCanvasLock lk(const_cast<plat::TBitmap&>(bmp).Canvas());
        FPainter.drawImage(QPoint(x, y), BitmapImage(bmp));
    }

private:
    QPainter& FPainter;
};

} // namespace

class TPlatformFormWindow final : public TForm {
public:
    explicit TPlatformFormWindow(TQtPlatformForm* owner) : FOwner(owner) {
        OnCloseQuery = [this](QObject*, bool& can) {
            if (FOwner->OnCloseQuery) FOwner->OnCloseQuery(can);
        };
    }

    void ApplyFlags() {
        Qt::WindowFlags f = Qt::Window;
        if (FTool)
            f = Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
        else
            f |= Qt::FramelessWindowHint;
        if (FOnTop) f |= Qt::WindowStaysOnTopHint;
        // Qt hides a visible widget when its window flags change, so visibility is read first and
        // the window shown again afterwards.
        bool shown = isVisible();
        setWindowFlags(f);
        if (shown) show();
    }

    bool FTool = false;
    bool FOnTop = false;

protected:
    void paintEvent(QPaintEvent* e) override {
        // The form's own painting comes first, so the handler draws over it. The canvas wraps a
        // local painter and must not be kept after OnPaint returns.
        TForm::paintEvent(e);
        if (!FOwner->OnPaint) return;
        QPainter p(this);
        TPainterCanvas canvas(p);
        FOwner->OnPaint(canvas);
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (!FOwner->OnMouseDown) return;
        plat::TFormMouseButton b = plat::TFormMouseButton::mbLeft;
        if (e->button() == Qt::RightButton)
            b = plat::TFormMouseButton::mbRight;
        else if (e->button() == Qt::MiddleButton)
            b = plat::TFormMouseButton::mbMiddle;
        else if (e->button() != Qt::LeftButton)
            return;
        QPoint pos = e->position().toPoint();
        FOwner->OnMouseDown(b, pos.x(), pos.y());
    }

private:
    TQtPlatformForm* FOwner;
};

TQtPlatformForm::TQtPlatformForm() : FWindow(new TPlatformFormWindow(this)) {}

TQtPlatformForm::~TQtPlatformForm() {
    // Runs while the window is still whole and the callbacks it reaches through FOwner still
    // exist.
    FWindow->DoDestroy();
    delete FWindow;
}

std::string TQtPlatformForm::Caption() const {
    return FWindow->Caption();
}
void TQtPlatformForm::SetCaption(const std::string& text) {
    FWindow->SetCaption(text);
}
void TQtPlatformForm::SetClientSize(int width, int height) {
    FWindow->SetClientSize(width, height);
}
int TQtPlatformForm::ClientWidth() const {
    // Qt's width leaves out the window frame, so this is the client width even for a tool window
    // with a title bar.
    return FWindow->width();
}
int TQtPlatformForm::ClientHeight() const {
    return FWindow->height();
}
void TQtPlatformForm::SetToolWindow(bool on) {
    FWindow->FTool = on;
    FWindow->ApplyFlags();
}
void TQtPlatformForm::SetStayOnTop(bool on) {
    FWindow->FOnTop = on;
    FWindow->ApplyFlags();
}
void TQtPlatformForm::CenterOnScreen() {
    FWindow->CenterOnScreen();
}
void TQtPlatformForm::Show() {
    FWindow->Show();
}
void TQtPlatformForm::Hide() {
    FWindow->Hide();
}
bool TQtPlatformForm::Visible() const {
    return FWindow->Visible();
}
void TQtPlatformForm::Invalidate() {
    // Only schedules a repaint: OnPaint runs later from the event loop, and several calls before
    // then may merge into one.
    FWindow->update();
}
void TQtPlatformForm::StartDrag() {
    FWindow->StartWindowDrag(QCursor::pos());
}
TForm* TQtPlatformForm::Widget() const {
    return FWindow;
}

std::unique_ptr<plat::TPlatformForm> NewPlatformForm() {
    return std::make_unique<TQtPlatformForm>();
}

} // namespace ui
