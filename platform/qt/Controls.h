// Controls of the window layer, modelled on the class library's:
//
// * TControl: a child widget with the class library's names for bounds,
//   visibility, tag, hint and mouse events. Mouse messages map as follows:
//   enter and leave reach every control, disabled ones too (the control
//   decides whether to ignore them); a left press runs WMLButtonDown, whose
//   inherited part marks the control clicked and raises OnMouseDown; the
//   release runs WMLButtonUp, whose inherited part raises OnClick (only when
//   the press was a click and the release lies inside), then OnMouseUp. The
//   second press of a double click is WMLButtonDblClk: OnDblClick, then
//   OnMouseDown with ssDouble, no click flag, so its release raises no
//   OnClick.
// * TGraphicControl: a windowless control with a persistent face image.
//   Paint() draws into the face (Invalidate/Repaint, showing, resizing,
//   enabling run it at once, on the calling thread's stack); drawing through
//   Canvas() outside Paint writes into the face and shows it at once. The
//   widget's paint event only shows the face. Graphic controls always stay
//   below their windowed siblings, as windowless controls do.
// * TWinControl: windowed controls (panels, scroll boxes): above every
//   graphic sibling, filled with Color.
//
// Main thread only.
#pragma once

#include "platform/qt/Graphics.h"

#include <QLineEdit>
#include <QObject>
#include <QPlainTextEdit>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

namespace ui {

using TNotifyEvent = std::function<void(QObject* Sender)>;

enum TMouseButton { mbLeft, mbRight, mbMiddle };
enum TShiftFlag : unsigned {
    ssShift = 1,
    ssAlt = 2,
    ssCtrl = 4,
    ssLeft = 8,
    ssRight = 16,
    ssMiddle = 32,
    ssDouble = 64,
};
using TShiftState = unsigned;
using TMouseEvent = std::function<void(QObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;
using TMouseMoveEvent = std::function<void(QObject* Sender, TShiftState Shift, int X, int Y)>;

enum TAlignment { taLeftJustify, taRightJustify, taCenter };

// Time in milliseconds that hints stay visible (the application's hint hide
// pause).
int HintHidePause();
void SetHintHidePause(int ms);

class TControl : public QWidget {
public:
    explicit TControl(QWidget* parent);

    std::string Name() const { return StdStr(objectName()); }
    void SetName(const std::string& n) { setObjectName(QStr(n)); }

    int Left() const { return x(); }
    int Top() const { return y(); }
    int Width() const { return width(); }
    int Height() const { return height(); }
    void SetLeft(int v) { SetBounds(v, y(), width(), height()); }
    void SetTop(int v) { SetBounds(x(), v, width(), height()); }
    void SetWidth(int v) { SetBounds(x(), y(), v, height()); }
    void SetHeight(int v) { SetBounds(x(), y(), width(), v); }
    virtual void SetBounds(int l, int t, int w, int h);

    // The control's own visibility flag (not whether its parent shows).
    bool Visible() const { return !isHidden(); }
    void SetVisible(bool v) { setVisible(v); }
    bool Enabled() const { return isEnabled(); }
    void SetEnabled(bool e) { setEnabled(e); }

    intptr_t Tag = 0;
    bool ShowHint = false;
    std::string Hint() const { return FHint; }
    void SetHint(const std::string& h) { FHint = h; }

    TNotifyEvent OnClick, OnDblClick;
    TMouseEvent OnMouseDown, OnMouseUp;
    TMouseMoveEvent OnMouseMove;

    // Runs the control's click (OnClick).
    virtual void Click();

protected:
    // Handlers of the mouse messages; the base versions are the inherited
    // handling described above.
    virtual void MouseEnter() {}
    virtual void MouseLeave() {}
    virtual void WMLButtonDown(TShiftState shift, int x, int y);
    virtual void WMLButtonUp(TShiftState shift, int x, int y);
    virtual void WMLButtonDblClk(TShiftState shift, int x, int y);
    virtual void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
    virtual void MouseUp(TMouseButton button, TShiftState shift, int x, int y);
    virtual void MouseMove(TShiftState shift, int x, int y);
    virtual void DblClick();

    bool event(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;

private:
    std::string FHint;
    bool FClicked = false;
};

class TGraphicControl : public TControl {
public:
    explicit TGraphicControl(QWidget* parent);

    // The face's canvas. Outside Paint every drawing call shows at once.
    TCanvas& Canvas();
    // Runs Paint into a cleared face and shows it at once.
    void Invalidate();
    void Repaint() { Invalidate(); }
    // The face image (what the control shows).
    const QImage& Face() const { return FFace; }

protected:
    virtual void Paint() {}
    bool Painting() const { return FInPaint; }

    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void EnsureFace();
    QImage FFace;
    TCanvas FCanvas;
    bool FInPaint = false;
};

// Puts a graphic control below every windowed sibling.
void StackBelowWindowed(QWidget* w);

class TWinControl : public TControl {
public:
    explicit TWinControl(QWidget* parent);
    TColor Color() const { return FColor; }
    void SetColor(TColor c) {
        FColor = c;
        update();
    }
    // Windowed controls cannot be drawn over by graphic siblings.
    bool ParentBackground = false;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    TColor FColor = clBtnFace;
};

class TPanel : public TWinControl {
public:
    explicit TPanel(QWidget* parent) : TWinControl(parent) {}
};

// A clipping container without scroll bars of its own: its owner moves the
// children (ScrollBy), driven by a skinned scroll bar.
class TScrollBox : public TWinControl {
public:
    explicit TScrollBox(QWidget* parent) : TWinControl(parent) {}
    void ScrollBy(int dx, int dy);
};

class TCustomLabel : public TGraphicControl {
public:
    explicit TCustomLabel(QWidget* parent);

    std::string Caption() const { return FCaption; }
    void SetCaption(const std::string& c);
    TFont Font;
    void SetFont(const TFont& f);
    TColor Color() const { return FColor; }
    void SetColor(TColor c);
    bool Transparent() const { return FTransparent; }
    void SetTransparent(bool t);
    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment a);
    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool a);
    bool WordWrap() const { return FWordWrap; }
    void SetWordWrap(bool w);

protected:
    void Paint() override;
    void AdjustBounds();

private:
    std::string FCaption;
    TColor FColor = clBtnFace;
    bool FTransparent = false;
    TAlignment FAlignment = taLeftJustify;
    bool FAutoSize = true;
    bool FWordWrap = false;
};

class TLabel : public TCustomLabel {
public:
    using TCustomLabel::TCustomLabel;
};

class TImage : public TGraphicControl {
public:
    explicit TImage(QWidget* parent) : TGraphicControl(parent) {}
    TPicture Picture;
    bool Stretch = false;
    bool Center = false;
    // Shows a changed picture.
    void PictureChanged() { Invalidate(); }

protected:
    void Paint() override;
};

class TPaintBox : public TGraphicControl {
public:
    explicit TPaintBox(QWidget* parent) : TGraphicControl(parent) {}
    TNotifyEvent OnPaint;

protected:
    void Paint() override {
        if (OnPaint) OnPaint(this);
    }
};

// A main-thread timer: OnTimer every Interval ms while Enabled.
class TTimer : public QObject {
public:
    explicit TTimer(QObject* owner = nullptr);
    unsigned Interval() const { return FInterval; }
    void SetInterval(unsigned ms);
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool e);
    TNotifyEvent OnTimer;

private:
    void Update();
    QTimer FTimer;
    unsigned FInterval = 1000;
    bool FEnabled = true;
};

class TEdit : public QLineEdit {
public:
    explicit TEdit(QWidget* parent);
    std::string Text() const { return StdStr(text()); }
    void SetText(const std::string& t) { setText(QStr(t)); }
    TNotifyEvent OnChange;
};

class TMemo : public QPlainTextEdit {
public:
    explicit TMemo(QWidget* parent);
    std::string Text() const { return StdStr(toPlainText()); }
    void SetText(const std::string& t) { setPlainText(QStr(t)); }
    void AddLine(const std::string& line) { appendPlainText(QStr(line)); }
    int LineCount() const { return blockCount(); }
};

// Pictures of one size, drawn by index.
class TImageList {
public:
    TImageList(int width, int height) : FWidth(width), FHeight(height) {}
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    int Count() const { return int(FImages.size()); }
    // Adds a picture (scaled to the list's size when it differs).
    int Add(const QImage& img);
    void Draw(TCanvas& canvas, int x, int y, int index) const;
    void Clear() { FImages.clear(); }

private:
    int FWidth, FHeight;
    std::vector<QImage> FImages;
};

} // namespace ui
