/*
 * Translates Qt events into the class library's handlers and callbacks, and builds labels, images,
 * timers, edits and image lists on top. A mouse event enters TControl, is converted to button,
 * shift state and whole pixels, passes through a virtual handler and ends in an On... callback if
 * one is set. Graphic controls draw into a kept image, FFace, which the paint event merely copies;
 * FInPaint stops drawing inside Paint from triggering another repaint. Stacking order is set up in
 * the constructors.
 */
#include "platform/qt/Controls.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

namespace ui {

namespace {

int gHintHidePause = 2500;

// buttons() is the state after the event, so a left press with Shift held gives ssShift | ssLeft
// (9), while its release gives ssShift alone.
TShiftState ShiftOf(const QMouseEvent* e) {
    TShiftState s = 0;
    Qt::KeyboardModifiers m = e->modifiers();
    if (m & Qt::ShiftModifier) s |= ssShift;
    if (m & Qt::AltModifier) s |= ssAlt;
    if (m & Qt::ControlModifier) s |= ssCtrl;
    Qt::MouseButtons b = e->buttons();
    if (b & Qt::LeftButton) s |= ssLeft;
    if (b & Qt::RightButton) s |= ssRight;
    if (b & Qt::MiddleButton) s |= ssMiddle;
    return s;
}

TMouseButton ButtonOf(const QMouseEvent* e) {
    switch (e->button()) {
    case Qt::RightButton:
        return mbRight;
    case Qt::MiddleButton:
        return mbMiddle;
    default:
        return mbLeft;
    }
}

// Rounding down keeps points just outside the left edge outside: -0.5 becomes -1, where a plain
// cast would give 0 and pass the rect() test in WMLButtonUp.
int PosX(const QMouseEvent* e) {
    return int(std::floor(e->position().x()));
}
int PosY(const QMouseEvent* e) {
    return int(std::floor(e->position().y()));
}

} // namespace

int HintHidePause() {
    return gHintHidePause;
}

void SetHintHidePause(int ms) {
    gHintHidePause = ms;
}

// Without tracking, Qt sends move events only while a button is held.
TControl::TControl(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
}

void TControl::SetBounds(int l, int t, int w, int h) {
    setGeometry(l, t, std::max(w, 0), std::max(h, 0));
}

void TControl::Click() {
    if (OnClick) OnClick(this);
}

void TControl::WMLButtonDown(TShiftState shift, int x, int y) {
    FClicked = true;
    MouseDown(mbLeft, shift, x, y);
}

// The flag is cleared before OnClick runs, so a handler that opens a nested event loop leaves no
// old press behind. An override of WMLButtonDown that skips the inherited version also suppresses
// the click.
void TControl::WMLButtonUp(TShiftState shift, int x, int y) {
    bool clicked = FClicked;
    FClicked = false;
    if (clicked && rect().contains(x, y)) Click();
    MouseUp(mbLeft, shift, x, y);
}

// Qt sends this event in place of the second press. FClicked was cleared by the first release and
// isn't set here, so the second release raises no OnClick.
void TControl::WMLButtonDblClk(TShiftState shift, int x, int y) {
    DblClick();
    MouseDown(mbLeft, shift | ssDouble, x, y);
}

void TControl::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
    if (OnMouseDown) OnMouseDown(this, button, shift, x, y);
}

void TControl::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
    if (OnMouseUp) OnMouseUp(this, button, shift, x, y);
}

void TControl::MouseMove(TShiftState shift, int x, int y) {
    if (OnMouseMove) OnMouseMove(this, shift, x, y);
}

void TControl::DblClick() {
    if (OnDblClick) OnDblClick(this);
}

bool TControl::event(QEvent* e) {
    switch (e->type()) {
    case QEvent::Enter:
        // Delivered to disabled controls as well.
        MouseEnter();
        return true;
    case QEvent::Leave:
        MouseLeave();
        return true;
    case QEvent::ToolTip: {
        auto* he = static_cast<QHelpEvent*>(e);
        if (ShowHint && !FHint.empty())
            QToolTip::showText(he->globalPos(), QStr(FHint), this, QRect(), gHintHidePause);
        else
            QToolTip::hideText();
        // Reporting the event as handled keeps Qt from offering it to the parent, whose hint would
        // otherwise appear over this control.
        return true;
    }
    default:
        return QWidget::event(e);
    }
}

void TControl::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton)
        WMLButtonDown(ShiftOf(e), PosX(e), PosY(e));
    else
        MouseDown(ButtonOf(e), ShiftOf(e), PosX(e), PosY(e));
}

void TControl::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton)
        WMLButtonUp(ShiftOf(e), PosX(e), PosY(e));
    else
        MouseUp(ButtonOf(e), ShiftOf(e), PosX(e), PosY(e));
}

void TControl::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton)
        WMLButtonDblClk(ShiftOf(e), PosX(e), PosY(e));
    else
        MouseDown(ButtonOf(e), ShiftOf(e) | ssDouble, PosX(e), PosY(e));
}

void TControl::mouseMoveEvent(QMouseEvent* e) {
    MouseMove(ShiftOf(e), PosX(e), PosY(e));
}

// Qt lists children from bottom to top, so the first windowed sibling found is the lowest, and
// going under it means going under all of them. With no such sibling the order stays as it is.
void StackBelowWindowed(QWidget* w) {
    QWidget* parent = w->parentWidget();
    if (!parent) return;
    for (QObject* o : parent->children()) {
        auto* sib = qobject_cast<QWidget*>(o);
        if (!sib || sib == w || sib->isWindow() || dynamic_cast<TGraphicControl*>(sib)) continue;
        w->stackUnder(sib);
        return;
    }
}

TGraphicControl::TGraphicControl(QWidget* parent) : TControl(parent) {
    FCanvas.OnChange = [this] {
        if (!FInPaint) repaint();
    };
    StackBelowWindowed(this);
}

// Keeps the face the size of the control. A new face starts transparent, so earlier drawing is
// lost and must be painted again; an empty control gets a null image, which the paint event skips.
void TGraphicControl::EnsureFace() {
    if (FFace.size() == size() && !FFace.isNull()) return;
    if (width() <= 0 || height() <= 0) {
        FFace = QImage();
    } else {
        FFace = QImage(size(), QImage::Format_ARGB32_Premultiplied);
        FFace.fill(Qt::transparent);
    }
    FCanvas.SetTarget(&FFace);
}

TCanvas& TGraphicControl::Canvas() {
    EnsureFace();
    return FCanvas;
}

// A call made from within Paint is ignored, which prevents endless recursion. If Paint throws, the
// flag is reset first; otherwise every later Invalidate would return at once and the control would
// stop updating.
void TGraphicControl::Invalidate() {
    if (FInPaint) return;
    EnsureFace();
    if (!FFace.isNull()) FFace.fill(Qt::transparent);
    FInPaint = true;
    try {
        Paint();
    } catch (...) {
        FInPaint = false;
        throw;
    }
    FInPaint = false;
    repaint();
}

void TGraphicControl::paintEvent(QPaintEvent*) {
    if (FFace.isNull()) return;
    QPainter p(this);
    p.drawImage(0, 0, FFace);
}

void TGraphicControl::resizeEvent(QResizeEvent*) {
    // Needed separately because Invalidate does nothing during Paint; a resize made there still
    // gets a face of the right size.
    EnsureFace();
    Invalidate();
}

void TGraphicControl::showEvent(QShowEvent*) {
    Invalidate();
}

void TGraphicControl::changeEvent(QEvent* e) {
    if (e->type() == QEvent::EnabledChange) Invalidate();
    QWidget::changeEvent(e);
}

TWinControl::TWinControl(QWidget* parent) : TControl(parent) {
    // Puts the control above the siblings that already exist; graphic controls created later place
    // themselves below it.
    raise();
}

void TWinControl::paintEvent(QPaintEvent*) {
    if (ParentBackground) return;
    QPainter p(this);
    p.fillRect(rect(), ToQColor(FColor));
}

void TScrollBox::ScrollBy(int dx, int dy) {
    // Child windows are left out because their position is in screen coordinates.
    for (QObject* o : children())
        if (auto* w = qobject_cast<QWidget*>(o); w && !w->isWindow()) w->move(w->pos() + QPoint(dx, dy));
}

TCustomLabel::TCustomLabel(QWidget* parent) : TGraphicControl(parent) {
    SetBounds(0, 0, 65, 17);
}

void TCustomLabel::SetCaption(const std::string& c) {
    FCaption = c;
    AdjustBounds();
    Invalidate();
}

void TCustomLabel::SetFont(const TFont& f) {
    Font = f;
    AdjustBounds();
    Invalidate();
}

void TCustomLabel::SetColor(TColor c) {
    FColor = c;
    Invalidate();
}

void TCustomLabel::SetTransparent(bool t) {
    FTransparent = t;
    Invalidate();
}

void TCustomLabel::SetAlignment(TAlignment a) {
    FAlignment = a;
    Invalidate();
}

void TCustomLabel::SetAutoSize(bool a) {
    FAutoSize = a;
    AdjustBounds();
    Invalidate();
}

void TCustomLabel::SetWordWrap(bool w) {
    FWordWrap = w;
    AdjustBounds();
    Invalidate();
}

// Sizes the label to its text by measuring only. With word wrap the width is kept and just the
// height follows; without it both do. An empty caption is measured as one space, so the label
// keeps a line's height.
void TCustomLabel::AdjustBounds() {
    if (!FAutoSize) return;
    TCanvas c;
    c.Font = Font;
    TRect r = Rect(0, 0, FWordWrap ? width() : 0, 0);
    c.DrawText(FCaption.empty() ? std::string(" ") : FCaption, r,
               DT_CALCRECT | DT_EXTERNALLEADING | (FWordWrap ? DT_WORDBREAK : 0u));
    if (FWordWrap)
        resize(width(), r.Height());
    else
        resize(r.Width(), r.Height());
}

void TCustomLabel::Paint() {
    TCanvas& c = Canvas();
    c.Font = Font;
    c.Brush.Color = FColor;
    c.Brush.Style = FTransparent ? bsClear : bsSolid;
    TRect r = Rect(0, 0, width(), height());
    if (!FTransparent) c.FillRect(r);
    c.Brush.Style = bsClear;
    unsigned align = FAlignment == taCenter ? DT_CENTER : FAlignment == taRightJustify ? DT_RIGHT : DT_LEFT;
    c.DrawText(FCaption, r, align | DT_EXTERNALLEADING | (FWordWrap ? DT_WORDBREAK : 0u));
}

void TImage::Paint() {
    if (Picture.Empty()) return;
    QImage img = Picture.Image();
    TCanvas& c = Canvas();
    if (Stretch)
        c.StretchDraw(Rect(0, 0, width(), height()), img);
    else if (Center)
        c.Draw((width() - img.width()) / 2, (height() - img.height()) / 2, img);
    else
        c.Draw(0, 0, img);
}

TTimer::TTimer(QObject* owner) : QObject(owner) {
    QObject::connect(&FTimer, &QTimer::timeout, this, [this] {
        if (OnTimer) OnTimer(this);
    });
    Update();
}

void TTimer::SetInterval(unsigned ms) {
    FInterval = ms;
    Update();
}

void TTimer::SetEnabled(bool e) {
    FEnabled = e;
    Update();
}

// Any change restarts the running interval from zero, even one that sets the same value. An
// interval of 0 means no ticks, whereas a QTimer started with 0 would fire on every pass of the
// event loop.
void TTimer::Update() {
    FTimer.stop();
    if (FEnabled && FInterval > 0) FTimer.start(int(FInterval));
}

TEdit::TEdit(QWidget* parent) : QLineEdit(parent) {
    // textChanged also fires for changes made by the program, so SetText with a new text raises
    // OnChange.
    QObject::connect(this, &QLineEdit::textChanged, this, [this] {
        if (OnChange) OnChange(this);
    });
}

TMemo::TMemo(QWidget* parent) : QPlainTextEdit(parent) {}

int TImageList::Add(const QImage& img) {
    if (img.width() != FWidth || img.height() != FHeight)
        FImages.push_back(img.scaled(FWidth, FHeight));
    else
        FImages.push_back(img);
    return int(FImages.size()) - 1;
}

// An index out of range, such as -1, draws nothing.
void TImageList::Draw(TCanvas& canvas, int x, int y, int index) const {
    if (index >= 0 && index < Count()) canvas.Draw(x, y, FImages[size_t(index)]);
}

} // namespace ui
