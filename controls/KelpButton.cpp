/*
 * Draws a frame of the strip and then the caption over it, from Paint or straight from the mouse
 * handlers, which do not wait for a repaint. The frame, or the start of the fade, has to come
 * before the caption, or it would cover the text. A press or a release first cancels a running
 * fade, which also clears both hover flags.
 */
#include "controls/KelpButton.h"

namespace controls {

TKelpButton::TKelpButton(QWidget* parent) : TStripButton(parent, true, true) {
    FCount = 0;
    Fenter = false;
    Fleave = false;
}

void TKelpButton::CaptionOut(ui::TColor colour) {
    if (FMYText.empty()) return;
    ui::TCanvas& c = Canvas();
    QPoint origin = CaptionOrigin(CaptionFont(c, colour));
    c.TextOut(origin.x(), origin.y(), FMYText);
}

void TKelpButton::Paint() {
    if (!Visible()) return;
    FDrawing = true;
    DrawFrame(Enabled() ? 0 : 3);
    // The enabled test comes first, so a disabled button gets the grey even if Fenter is still
    // set.
    CaptionOut(!Enabled() ? DisabledCaptionColour : Fenter ? FMYTextColor_enter : FMYTextColor);
    FDrawing = false;
}

void TKelpButton::MouseEnter() {
    if (!Visible() || !Enabled()) return;
    Fenter = true;
    Fleave = false;
    if (FAni)
        StartFade();
    else
        DrawFrame(1);
    CaptionOut(FMYTextColor_enter);
    if (OnMouseEnter) OnMouseEnter(this);
}

void TKelpButton::MouseLeave() {
    if (!Visible() || !Enabled()) return;
    Fleave = true;
    Fenter = false;
    if (FAni)
        StartFade();
    else
        DrawFrame(0);
    CaptionOut(FMYTextColor);
    if (OnMouseLeave) OnMouseLeave(this);
}

void TKelpButton::WMLButtonDown(ui::TShiftState shift, int x, int y) {
    CancelFade();
    FCount = 255;
    DrawFrame(2);
    CaptionOut(FMYTextColor);
    TCaptionStripControl::WMLButtonDown(shift, x, y);
}

void TKelpButton::WMLButtonUp(ui::TShiftState shift, int x, int y) {
    CancelFade();
    DrawFrame(1);
    CaptionOut(FMYTextColor);
    TCaptionStripControl::WMLButtonUp(shift, x, y);
}

} // namespace controls
