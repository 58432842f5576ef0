/*
 * Converts between a content position, from 0 to MaxHeight less ShowHeight, and a thumb offset,
 * from 0 to the track length less the thumb height. The size setters recompute the thumb and then
 * fit position and offset to it without raising OnChanged. SetPosition derives the offset from the
 * position, a drag derives the position from the offset, and both report the result. Drawing goes
 * through an off-screen image.
 */
#include "controls/KelpScrollBarXp.h"

#include "platform/FPU.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace controls {

namespace {

// The rounded figure of the bar: the box shrunk by the pen, straight edges
// joined by quarter arcs of radius r, outline first, then the fill.
void RoundRect(QPainter& p, double x, double y, double w, double h, double r, double pen, ui::TColor line,
               ui::TColor fill) {
    // Half the pen is kept free on each side, plus one pixel at the right and bottom: width 20
    // with pen 1 gives a figure from 0.5 to 18.5.
    double x1 = x + pen / 2, y1 = y + pen / 2, w1 = w - pen - 1, h1 = h - pen - 1;
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    // Angles turn the other way than in the drawing library the bar was
    // designed on: start and sweep are negated.
    path.moveTo(x1 + r, y1);
    path.lineTo(x1 + w1 - r, y1);
    // In Qt 0 degrees is at three o'clock and a negative sweep runs clockwise, so this arc goes
    // from the top to the right edge.
    path.arcTo(QRectF(x1 + w1 - 2 * r, y1, 2 * r, 2 * r), 90, -90);
    path.lineTo(x1 + w1, y1 + h1 - r);
    path.arcTo(QRectF(x1 + w1 - 2 * r, y1 + h1 - 2 * r, 2 * r, 2 * r), 0, -90);
    path.lineTo(x1 + r, y1 + h1);
    path.arcTo(QRectF(x1, y1 + h1 - 2 * r, 2 * r, 2 * r), -90, -90);
    path.lineTo(x1, y1 + r);
    path.arcTo(QRectF(x1, y1, 2 * r, 2 * r), 180, -90);
    path.closeSubpath();
    QPen qpen(ui::ToQColor(line));
    qpen.setWidthF(pen);
    p.setPen(qpen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    p.fillPath(path, ui::ToQColor(fill));
}

} // namespace

TKelpScrollBarXp::TKelpScrollBarXp(QWidget* parent) : ui::TGraphicControl(parent) {
    SetBounds(0, 0, 20, 160);
    FSPACH = 160;
    FBARH = SETbar();
}

int TKelpScrollBarXp::SETbar() {
    FSPACH = Height();
    if (FMAXHeIGHt <= 0) return 20;
    // The thumb takes the shown share of the track: height 160 with 100 of 150 shown gives 107.
    // The floor of 20 keeps it large enough to grab in long content.
    int bar = plat::RoundHalfEven32(double(Height()) * (double(FSHOWHeIGHT) / double(FMAXHeIGHt)));
    return std::max(bar, 20);
}

void TKelpScrollBarXp::Reconcile() {
    int range = FMAXHeIGHt - FSHOWHeIGHT;
    // An empty range is caught here, before the division below.
    if (FPosition <= 0 || range <= 0) {
        FTOP = 0;
        FPosition = 0;
    } else {
        FPosition = std::min(FPosition, range);
        // With track 160, thumb 107 and position 25 of 50 this is 53 * 0.5 = 26.5, which rounds to
        // the even 26.
        FTOP = plat::RoundHalfEven32(double(FSPACH - FBARH) * (double(FPosition) / double(range)));
    }
}

void TKelpScrollBarXp::SetShowHeight(int v) {
    // A shown height above MaxHeight is ignored, and SetMaxHeight likewise ignores a value below
    // ShowHeight. To enlarge both, set MaxHeight first; to reduce both, set ShowHeight first.
    if (v > FMAXHeIGHt || v == FSHOWHeIGHT) return;
    FSHOWHeIGHT = v;
    SetVisible(FMAXHeIGHt != v);
    FBARH = SETbar();
    Reconcile();
    Invalidate();
}

void TKelpScrollBarXp::SetMaxHeight(int v) {
    if (v < FSHOWHeIGHT || v == FMAXHeIGHt) return;
    FMAXHeIGHt = v;
    SetVisible(v != FSHOWHeIGHT);
    FBARH = SETbar();
    Reconcile();
    Invalidate();
}

void TKelpScrollBarXp::Changed() {
    // FPosition goes out by reference, so a handler can change it; the thumb offset is not
    // recomputed afterwards.
    if (OnChanged) OnChanged(this, FPosition);
}

void TKelpScrollBarXp::SetPosition(int v) {
    v = std::max(v, 0);
    // Setting the current position again only repaints and raises no event, so a handler that
    // writes the same value back does not recurse.
    if (v == FPosition) {
        Invalidate();
        return;
    }
    int range = FMAXHeIGHt - FSHOWHeIGHT;
    v = std::min(v, range);
    if (FMAXHeIGHt == FSHOWHeIGHT) return;
    FPosition = v;
    if (v <= 0 || range <= 0) {
        FTOP = 0;
        FPosition = 0;
    } else {
        FTOP = plat::RoundHalfEven32(double(FSPACH - FBARH) * (double(FPosition) / double(range)));
    }
    Invalidate();
    Changed();
}

void TKelpScrollBarXp::DrawBar(bool enterColours) {
    int w = Width(), h = Height();
    if (w <= 0 || h <= 0) return;
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(ui::ToQColor(FColorBack));
    {
        // The inner block ends the painter before the image is shown.
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing, true);
        RoundRect(p, 0, 0, w, h, 3, FPenSpaceWidth, FColorSpacePen, FColorSpaceFill);
        RoundRect(p, 0, FTOP, w, FBARH, 3, FPenBarWidth, enterColours ? FColorEnterPen : FColorBarPen,
                  enterColours ? FColorEnterFill : FColorBarFill);
    }
    Canvas().Draw(0, 0, img);
}

void TKelpScrollBarXp::Paint() {
    if (Visible()) DrawBar(false);
}

void TKelpScrollBarXp::MouseEnter() {
    Fenter = true;
    Fleave = false;
    DrawBar(true);
    if (OnMouseEnter) OnMouseEnter(this);
}

void TKelpScrollBarXp::MouseLeave() {
    Fleave = true;
    Fenter = false;
    // While the thumb is dragged, leaving the bar neither redraws it nor raises OnMouseLeave.
    if (FDown) return;
    DrawBar(false);
    if (OnMouseLeave) OnMouseLeave(this);
}

void TKelpScrollBarXp::MouseMove(ui::TShiftState shift, int x, int y) {
    FX = x;
    FY = y;
    if (!FDown) {
        DrawBar(true);
    } else {
        // The thumb moves by the distance since the last event: offset 10 with the mouse going
        // from 40 to 47 gives 17, then held within the track.
        FTOP += y - FOLD_Y;
        FTOP = std::max(FTOP, 0);
        FTOP = std::min(FTOP, FSPACH - FBARH);
        // Updated even while the thumb is held at an end, so it moves again as soon as the mouse
        // turns back.
        FOLD_Y = y;
        // An offset of 1 or more also means that the track is longer than the thumb, so the
        // division below never has a zero divisor.
        if (FTOP < 1)
            FPosition = 0;
        else
            FPosition =
                plat::RoundHalfEven32(double(FMAXHeIGHt - FSHOWHeIGHT) * (double(FTOP) / double(FSPACH - FBARH)));
        Invalidate();
        Changed();
    }
    ui::TGraphicControl::MouseMove(shift, x, y);
}

void TKelpScrollBarXp::WMLButtonDown(ui::TShiftState shift, int x, int y) {
    Fenter = false;
    Fleave = false;
    FDown = true;
    // The drag is measured from the y of the last mouse move, which MouseMove stored.
    FOLD_Y = FY;
    DrawBar(false);
    ui::TGraphicControl::WMLButtonDown(shift, x, y);
}

void TKelpScrollBarXp::WMLButtonUp(ui::TShiftState shift, int x, int y) {
    DrawBar(true);
    ui::TGraphicControl::WMLButtonUp(shift, x, y);
    // Cleared only after the base handler, so Dragging is still true for code that runs inside it.
    FDown = false;
    Fenter = false;
    Fleave = false;
}

} // namespace controls
