/*
 * Keeps the frame to show in Findex and draws it with the caption on the control's canvas or,
 * through GetBG, into a bitmap. An enabled button that is not a ticked check box is painted from
 * the hover flags instead, which the mouse handlers and the fade keep. The mouse handlers settle
 * Findex before they draw, since later paints of a ticked button rely on it.
 */
#include "controls/KelpButtonXP.h"

namespace controls {

TKelpButtonXP::TKelpButtonXP(QWidget* parent) : TCaptionStripControl(parent, false, false) {
    FCount = 0;
    Fenter = false;
    // Starts true so that the first paint has a frame: with both hover flags false an enabled,
    // unticked button would draw its caption alone.
    Fleave = true;
}

void TKelpButtonXP::Setdown(bool v) {
    FDown = v;
    Findex = v ? 2 : 0;
    Invalidate();
}

ui::TColor TKelpButtonXP::PaintCaptionColour() const {
    ui::TColor c = (Fenter && Enabled()) ? FMYTextColor_enter : FMYTextColor;
    // Later tests override earlier ones: disabled wins over ticked, and ticked wins over hover.
    if (FDown && FDownCheck) c = FMYTextColor_down;
    if (!Enabled()) c = FMYTextColor_NoUse;
    return c;
}

void TKelpButtonXP::MyTextOut(ui::TCanvas& c, ui::TColor colour) {
    if (FMYText.empty()) return;
    QPoint origin = CaptionOrigin(CaptionFont(c, colour));
    // The rectangle ends at the right inset, where the ellipsis is set: a width of 200 with an
    // inset of 54 cuts the text at x = 146.
    ui::TRect r = ui::Rect(origin.x(), origin.y(), Width() - FMYTextRight_Space, Height());
    c.DrawText(FMYText, r, ui::DT_END_ELLIPSIS);
}

void TKelpButtonXP::Paint() {
    if (!Visible()) return;
    FDrawing = true;
    ui::TCanvas& c = Canvas();
    if (Enabled()) {
        if (FDown && FDownCheck) {
            DrawFrame(c, Findex);
        } else {
            if (Fleave) DrawFrame(c, 0);
            if (Fenter) DrawFrame(c, 1);
        }
    } else {
        DrawFrame(c, 3);
    }
    MyTextOut(c, PaintCaptionColour());
    FDrawing = false;
}

void TKelpButtonXP::GetBG() {
    Fbmp_bg.SetSize(Width(), Height());
    // A hidden button still has its bitmap resized, but nothing is drawn into it.
    if (!Visible() || Fbmp_bg.Empty()) return;
    QImage img = ui::BitmapImage(Fbmp_bg);
    ui::TCanvas c(&img);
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
    MyTextOut(Canvas(), Enabled() ? FMYTextColor_enter : FMYTextColor_NoUse);
    if (OnMouseEnter) OnMouseEnter(this);
}

void TKelpButtonXP::MouseLeave() {
    if (!Visible()) return;
    // A ticked check-box button keeps its frame; any other returns to frame 0, even when code has
    // set Down.
    if (!(FDown && FDownCheck)) Findex = 0;
    Fleave = true;
    Fenter = false;
    if (FAni && Enabled()) {
        StartFade();
    } else if (Enabled() && FrameWidth() > 0) {
        // Frame and caption composed first, shown in one step.
        QImage tmp(FrameWidth(), FrameHeight(), QImage::Format_ARGB32_Premultiplied);
        tmp.fill(Qt::transparent);
        ui::TCanvas c(&tmp);
        DrawFrame(c, Findex);
        MyTextOut(c, (FDown && FDownCheck) ? FMYTextColor_down : FMYTextColor);
        Canvas().Draw(0, 0, tmp);
    }
    if (OnMouseLeave) OnMouseLeave(this);
}

void TKelpButtonXP::WMLButtonDown(ui::TShiftState shift, int x, int y) {
    Findex = PressedFrame(FDownCheck, FDown);
    DrawFrame(Findex);
    MyTextOut(Canvas(), Enabled() ? FMYTextColor_enter : FMYTextColor_NoUse);
    // The base handler runs last, so whatever it sets off finds Findex updated and the pressed
    // frame drawn.
    TCaptionStripControl::WMLButtonDown(shift, x, y);
}

void TKelpButtonXP::WMLButtonUp(ui::TShiftState shift, int x, int y) {
    Findex = ReleasedFrame(FDownCheck, FDown, Findex);
    DrawFrame(Findex);
    MyTextOut(Canvas(), FMYTextColor_enter);
    TCaptionStripControl::WMLButtonUp(shift, x, y);
}

} // namespace controls
