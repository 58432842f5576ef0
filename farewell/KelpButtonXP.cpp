#include "farewell/KelpButtonXP.h"

namespace farewell {

TKelpButtonXP::TKelpButtonXP(QWidget* parent) : ui::TGraphicControl(parent), MYTIME(this) {
    MYTIME.SetEnabled(false);
    MYTIME.SetInterval(10);
    MYTIME.OnTimer = [this](QObject*) { anishow(); };
    BlendTable();
    SetBounds(0, 0, 105, 105);
}

void TKelpButtonXP::SetPicture(const ui::TPicture& value) {
    FPicture.Assign(value);
    if (FPicture.Width() > 0 && FPicture.Height() > 0) {
        SetBounds(Left(), Top(), FPicture.Width() / 4, FPicture.Height());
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

void TKelpButtonXP::DrawFrame(ui::TCanvas& c, int k) {
    int fw = FrameWidth(), fh = FrameHeight();
    if (fw <= 0 || fh <= 0) return;
    c.CopyRect(ui::Rect(0, 0, fw, fh), FPicture.Image(), ui::Rect(k * fw, 0, (k + 1) * fw, fh));
}

QPoint TKelpButtonXP::CaptionOrigin(QSize m) const {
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
        MYTIME.SetEnabled(true);
    else if (Enabled())
        DrawFrame(Findex);
    MyTextOut(Canvas(), Enabled() ? FMYTextColor_enter : DisabledTextColor);
}

void TKelpButtonXP::MouseLeave() {
    if (!Visible()) return;
    if (!(FDown && FDownCheck)) Findex = 0;
    Fleave = true;
    Fenter = false;
    if (FAni && Enabled()) {
        MYTIME.SetEnabled(true);
    } else if (Enabled()) {
        DrawFrame(Findex);
        MyTextOut(Canvas(), (FDown && FDownCheck) ? FMYTextColor_down : FMYTextColor);
    }
}

void TKelpButtonXP::WMLButtonDown(ui::TShiftState shift, int x, int y) {
    StopFade();
    Fenter = true;
    Fleave = false;
    Findex = 2;
    if (FDownCheck) {
        FDown = !FDown;
        Findex = FDown ? 2 : 1;
    }
    DrawFrame(Findex);
    MyTextOut(Canvas(), Enabled() ? FMYTextColor_enter : DisabledTextColor);
    ui::TGraphicControl::WMLButtonDown(shift, x, y);
}

void TKelpButtonXP::WMLButtonUp(ui::TShiftState shift, int x, int y) {
    StopFade();
    Fenter = true;
    Fleave = false;
    if (!(FDownCheck && FDown)) Findex = 1;
    DrawFrame(Findex);
    MyTextOut(Canvas(), FMYTextColor_enter);
    ui::TGraphicControl::WMLButtonUp(shift, x, y);
}

void TKelpButtonXP::anishow() {
    int w = Width(), h = Height();
    Fbmp1.SetSize(w, h);
    Fbmp2.SetSize(w, h);
    if (w <= 0 || h <= 0 || FrameWidth() <= 0) {
        StopFade();
        return;
    }
    QImage strip = FPicture.Image();
    {
        QImage i1 = ui::BitmapImage(Fbmp1), i2 = ui::BitmapImage(Fbmp2);
        ui::TCanvas c1(&i1), c2(&i2);
        c1.CopyRect(ui::Rect(0, 0, w, h), strip, ui::Rect(0, 0, w, h));
        c2.CopyRect(ui::Rect(0, 0, w, h), strip, ui::Rect(w, 0, 2 * w, h));
    }
    if (Fenter) {
        AlphaBlend1(Fbmp2, Fbmp1, FCount);
        Canvas().Draw(0, 0, ui::BitmapImage(Fbmp1));
        FCount += 10;
    }
    if (Fleave) {
        AlphaBlend1(Fbmp2, Fbmp1, FCount);
        Canvas().Draw(0, 0, ui::BitmapImage(Fbmp1));
        FCount -= 10;
    }
    if (FCount >= 0 && FCount <= 255) return;
    if (Fenter) {
        FCount = 255;
        DrawFrame(1);
    }
    if (Fleave) {
        FCount = 0;
        DrawFrame(0);
    }
    StopFade();
}

} // namespace farewell
