// The skinned picture-strip button of almost every window: four frames
// (normal, hover, down or ticked, disabled), an optional cross-fade from
// normal to hover, an optional caption with insets, centring and end
// ellipsis, and a check-box mode (DownCheck) in which each press toggles
// Down before OnClick runs.
//
// A double click toggles a DownCheck button once: the second press of a
// double click raises OnDblClick (and OnMouseDown with ssDouble) but is not
// a press of the button, so it neither toggles nor redraws.
#pragma once

#include "controls/PictureStrip.h"

namespace controls {

class TKelpButtonXP : public TCaptionStripControl {
public:
    explicit TKelpButtonXP(QWidget* parent);

    ui::TColor MYTextColor_Down() const { return FMYTextColor_down; }
    void SetMYTextColor_Down(ui::TColor v) {
        FMYTextColor_down = v;
        Invalidate();
    }
    ui::TColor MYTextColor_NoUse() const { return FMYTextColor_NoUse; }
    void SetMYTextColor_NoUse(ui::TColor v) {
        FMYTextColor_NoUse = v;
        Invalidate();
    }
    int MYTextRight_Space() const { return FMYTextRight_Space; }
    void SetMYTextRight_Space(int v) {
        FMYTextRight_Space = v;
        Invalidate();
    }
    bool Down() const { return FDown; }
    void Setdown(bool v);
    void SetDown(bool v) { Setdown(v); }
    bool DownCheck() const { return FDownCheck; }
    void SetDownCheck(bool v) {
        FDownCheck = v;
        Invalidate();
    }
    int FrameIndex() const { return Findex; }

    // Renders the current face and caption into Fbmp_bg.
    void GetBG();
    plat::TBitmap Fbmp_bg{0, 0, plat::pf24bit};

protected:
    void Paint() override;
    void MouseEnter() override;
    void MouseLeave() override;
    void WMLButtonDown(ui::TShiftState shift, int x, int y) override;
    void WMLButtonUp(ui::TShiftState shift, int x, int y) override;
    // Draws the caption on a canvas of the control's size in a colour.
    void MyTextOut(ui::TCanvas& c, ui::TColor colour);

private:
    ui::TColor PaintCaptionColour() const;

    ui::TColor FMYTextColor_down = 0, FMYTextColor_NoUse = 0xC8C8C8;
    int FMYTextRight_Space = 0;
    bool FDown = false, FDownCheck = false;
    int Findex = 0;
};

} // namespace controls
