/*
 * Draws a strip button that remembers a down state, with Findex as the frame to show: 0 normal, 1
 * hover, 2 down. In active mode the mouse handlers update Findex, draw the frame and then the
 * caption; in passive mode they only pass the event on, and SetDown alone changes the state.
 */
#include "controls/KelpButton_trun.h"

namespace controls {

TKelpButton_trun::TKelpButton_trun(QWidget* parent) : TStripButton(parent) {
    SetBounds(0, 0, 105, 105);
}

void TKelpButton_trun::SetPicture(const ui::TPicture& value) {
    if (TakePicture(value)) FAni = true;
}

void TKelpButton_trun::SetDown(bool v) {
    FDown = v;
    Findex = v ? 2 : 0;
    Invalidate();
}

void TKelpButton_trun::CaptionOut(ui::TColor colour) {
    ui::TCanvas& c = Canvas();
    c.Font.Name = "MS Sans Serif";
    c.Font.Height = 18;
    c.Font.SetBold(true);
    c.Font.Color = colour;
    c.Brush.Style = ui::bsClear;
    int tw = c.TextWidth(FMYText);
    // Centred, then moved 20 pixels to the left: at width 105 a text 40 pixels wide starts at 52 -
    // 20 - 20 = 12.
    c.TextOut(Width() / 2 - tw / 2 - 20, 9, FMYText);
}

void TKelpButton_trun::Paint() {
    if (!Visible()) return;
    FDrawing = true;
    DrawFrame(Enabled() ? Findex : 3);
    CaptionOut(CaptionColour);
    FDrawing = false;
}

void TKelpButton_trun::MouseEnter() {
    if (!FisDownType) {
        if (!FDown) Findex = 1;
        if (FAni && Enabled() && !FDown) {
            Fenter = true;
            Fleave = false;
            StartFade();
        } else if (Enabled()) {
            // No fade is started here, and one still running must stop, or its next step would
            // draw over this frame.
            StopFade();
            DrawFrame(Findex);
        }
        CaptionOut(ui::clWhite);
    }
    if (OnMouseEnter) OnMouseEnter(this);
}

void TKelpButton_trun::MouseLeave() {
    if (!FisDownType) {
        if (!FDown) Findex = 0;
        if (FAni && Enabled() && !FDown) {
            Fleave = true;
            Fenter = false;
            StartFade();
        } else if (Enabled()) {
            StopFade();
            DrawFrame(Findex);
        }
        CaptionOut(CaptionColour);
    }
    if (OnMouseLeave) OnMouseLeave(this);
}

void TKelpButton_trun::WMLButtonDown(ui::TShiftState shift, int x, int y) {
    if (!FisDownType) {
        CancelFade();
        FCount = 255;
        FDown = !FDown;
        // A press that releases the button shows the hover frame, not the normal one, because the
        // mouse is still over it.
        Findex = FDown ? 2 : 1;
        DrawFrame(Findex);
        CaptionOut(ui::clWhite);
    }
    // Called after the toggle, so handlers run by the base see the new Down.
    TPictureStripControl::WMLButtonDown(shift, x, y);
}

void TKelpButton_trun::WMLButtonUp(ui::TShiftState shift, int x, int y) {
    if (!FisDownType) {
        CancelFade();
        if (!FDown) Findex = 1;
        DrawFrame(Findex);
        CaptionOut(ui::clWhite);
    }
    TPictureStripControl::WMLButtonUp(shift, x, y);
}

} // namespace controls
