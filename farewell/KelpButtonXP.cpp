/*
 * Keeps a small hover and press state and turns it into a frame of the strip and a caption colour.
 * The mouse handlers change the state and draw at once through DrawFrame or StartFade, while Paint
 * rebuilds the picture from the same flags when a repaint comes. The caption goes on after the
 * frame, since the frame would cover it.
 */
#include "farewell/KelpButtonXP.h"

namespace farewell {

TKelpButtonXP::TKelpButtonXP(QWidget* parent) : ui::TPictureStripControl(parent) {
    Fleave = true;
    SetBounds(0, 0, 105, 105);
}

void TKelpButtonXP::SetPicture(const ui::TPicture& value) {
    // A strip that TakePicture turns down leaves the fade state as it was; the repaint is asked
    // for either way.
    if (TakePicture(value)) {
        FCount = 0;
        Fenter = false;
        Fleave = true;
    }
    Invalidate();
}

void TKelpButtonXP::SetDown(bool v) {
    FDown = v;
    Findex = v ? 2 : 0;
    Invalidate();
}

QPoint TKelpButtonXP::CaptionOrigin(QSize m) const {
    // With width 250, left inset 0 and text width 101, x is 125 + 0 - 50 = 75: each half is cut to
    // an integer by itself.
    if (FCenter)
        return QPoint(Width() / 2 + FMYTextLeft_Space - m.width() / 2,
                      Height() / 2 + FMYTextTop_Space - m.height() / 2);
    return QPoint(FMYTextLeft_Space, FMYTextTop_Space);
}

void TKelpButtonXP::MyTextOut(ui::TCanvas& c, ui::TColor colour) {
    if (FMYText.empty()) return;
    c.ClearClip();
    c.Font.Name = "Arial";
    c.Font.Height = FMYTextSize;
    c.Font.Color = colour;
    c.Brush.Style = ui::bsClear;
    QPoint at = CaptionOrigin(QSize(c.TextWidth(FMYText), c.TextHeight(FMYText)));
    c.TextOut(at.x(), at.y(), FMYText);
}

ui::TColor TKelpButtonXP::PaintCaptionColour() const {
    ui::TColor c = (Fenter && Enabled()) ? FMYTextColor_enter : FMYTextColor;
    // Later tests win: disabled beats ticked, and ticked beats hover.
    if (FDown && FDownCheck) c = FMYTextColor_down;
    if (!Enabled()) c = DisabledTextColor;
    return c;
}

void TKelpButtonXP::Paint() {
    if (!Visible()) return;
    ui::TCanvas& c = Canvas();
    if (!Enabled())
        DrawFrame(c, 3);
    else if (FDown && FDownCheck)
        DrawFrame(c, Findex);
    else {
        if (Fleave) DrawFrame(c, 0);
        if (Fenter) DrawFrame(c, 1);
    }
    MyTextOut(c, PaintCaptionColour());
}

void TKelpButtonXP::MouseEnter() {
    if (!Visible()) return;
    if (!FDown) Findex = 1;
    Fenter = true;
    Fleave = false;
    if (FAni && Enabled())
        StartFade();
    else if (Enabled())
        DrawFrame(Findex);
    MyTextOut(Canvas(), Enabled() ? FMYTextColor_enter : DisabledTextColor);
}

void TKelpButtonXP::MouseLeave() {
    if (!Visible()) return;
    // A ticked button keeps frame 2 when the mouse goes.
    if (!(FDown && FDownCheck)) Findex = 0;
    Fleave = true;
    Fenter = false;
    if (FAni && Enabled()) {
        StartFade();
    } else if (Enabled()) {
        DrawFrame(Findex);
        MyTextOut(Canvas(), (FDown && FDownCheck) ? FMYTextColor_down : FMYTextColor);
    }
}

void TKelpButtonXP::WMLButtonDown(ui::TShiftState shift, int x, int y) {
    Findex = PressedFrame(FDownCheck, FDown);
    DrawFrame(Findex);
    MyTextOut(Canvas(), Enabled() ? FMYTextColor_enter : DisabledTextColor);
    ui::TPictureStripControl::WMLButtonDown(shift, x, y);
}

void TKelpButtonXP::WMLButtonUp(ui::TShiftState shift, int x, int y) {
    Findex = ReleasedFrame(FDownCheck, FDown, Findex);
    DrawFrame(Findex);
    MyTextOut(Canvas(), FMYTextColor_enter);
    ui::TPictureStripControl::WMLButtonUp(shift, x, y);
}

} // namespace farewell
