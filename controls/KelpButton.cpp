#include "controls/KelpButton.h"

namespace controls {

TKelpButton::TKelpButton(QWidget* parent) : TPictureStripControl(parent) {
    SetBounds(0, 0, 105, 105);
    FCount = 0;
    Fenter = false;
    Fleave = false;
}

void TKelpButton::SetPicture(const ui::TPicture& value) {
    if (AssignPicture(value)) {
        SetBounds(Left(), Top(), FPicture.Width() / 4, FPicture.Height());
        FCount = 0;
        Fenter = false;
        Fleave = true;
    }
    Invalidate();
}

void TKelpButton::CaptionOut(ui::TColor colour) {
    if (FMYText.empty())
        return;
    ui::TCanvas& c = Canvas();
    c.Font.Name = FFontName;
    c.Font.Height = FMYTextSize;
    c.Font.SetBold(FBold);
    c.Font.Color = colour;
    c.Brush.Style = ui::bsClear;
    int tw = c.TextWidth(FMYText), th = c.TextHeight(FMYText);
    if (FCenter)
        c.TextOut(Width() / 2 + FMYTextLeft_Space - tw / 2, Height() / 2 + FMYTextTop_Space - th / 2, FMYText);
    else
        c.TextOut(FMYTextLeft_Space, FMYTextTop_Space, FMYText);
}

void TKelpButton::Paint() {
    if (!Visible())
        return;
    FDrawing = true;
    DrawFrame(Enabled() ? 0 : 3);
    CaptionOut(!Enabled() ? DisabledCaptionColour : Fenter ? FMYTextColor_enter : FMYTextColor);
    FDrawing = false;
}

void TKelpButton::MouseEnter() {
    if (!Visible() || !Enabled())
        return;
    Fenter = true;
    Fleave = false;
    if (FAni)
        StartFade();
    else
        DrawFrame(1);
    CaptionOut(FMYTextColor_enter);
    if (OnMouseEnter)
        OnMouseEnter(this);
}

void TKelpButton::MouseLeave() {
    if (!Visible() || !Enabled())
        return;
    Fleave = true;
    Fenter = false;
    if (FAni)
        StartFade();
    else
        DrawFrame(0);
    CaptionOut(FMYTextColor);
    if (OnMouseLeave)
        OnMouseLeave(this);
}

void TKelpButton::WMLButtonDown(ui::TShiftState shift, int x, int y) {
    StopFade();
    Fenter = false;
    Fleave = false;
    FCount = 255;
    DrawFrame(2);
    CaptionOut(FMYTextColor);
    TPictureStripControl::WMLButtonDown(shift, x, y);
}

void TKelpButton::WMLButtonUp(ui::TShiftState shift, int x, int y) {
    StopFade();
    Fenter = false;
    Fleave = false;
    DrawFrame(1);
    CaptionOut(FMYTextColor);
    TPictureStripControl::WMLButtonUp(shift, x, y);
}

} // namespace controls
