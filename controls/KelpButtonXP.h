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

class TKelpButtonXP : public TPictureStripControl {
public:
    explicit TKelpButtonXP(QWidget* parent);

    void SetPicture(const ui::TPicture& value);

    std::string MYText() const { return FMYText; }
    void SetMYText(const std::string& v) { FMYText = v; Invalidate(); }
    ui::TColor MYTextColor() const { return FMYTextColor; }
    void SetMYTextColor(ui::TColor v) { FMYTextColor = v; Invalidate(); }
    ui::TColor MYTextColor_Enter() const { return FMYTextColor_enter; }
    void SetMYTextColor_Enter(ui::TColor v) { FMYTextColor_enter = v; Invalidate(); }
    ui::TColor MYTextColor_Down() const { return FMYTextColor_down; }
    void SetMYTextColor_Down(ui::TColor v) { FMYTextColor_down = v; Invalidate(); }
    ui::TColor MYTextColor_NoUse() const { return FMYTextColor_NoUse; }
    void SetMYTextColor_NoUse(ui::TColor v) { FMYTextColor_NoUse = v; Invalidate(); }
    int MYTextSize() const { return FMYTextSize; }
    void SetMYTextSize(int v) { FMYTextSize = v; Invalidate(); }
    int MYTextLeft_Space() const { return FMYTextLeft_Space; }
    void SetMYTextLeft_Space(int v) { FMYTextLeft_Space = v; Invalidate(); }
    int MYTextTop_Space() const { return FMYTextTop_Space; }
    void SetMYTextTop_Space(int v) { FMYTextTop_Space = v; Invalidate(); }
    int MYTextRight_Space() const { return FMYTextRight_Space; }
    void SetMYTextRight_Space(int v) { FMYTextRight_Space = v; Invalidate(); }
    bool Bold() const { return FBold; }
    void SetBold(bool v) { FBold = v; Invalidate(); }
    bool TextCenter() const { return FCenter; }
    void SetTextCenter(bool v) { FCenter = v; Invalidate(); }
    std::string FontName() const { return FFontName; }
    void SetFontName(const std::string& v) { FFontName = v; Invalidate(); }
    bool Down() const { return FDown; }
    void Setdown(bool v);
    void SetDown(bool v) { Setdown(v); }
    bool DownCheck() const { return FDownCheck; }
    void SetDownCheck(bool v) { FDownCheck = v; Invalidate(); }
    int FrameIndex() const { return Findex; }

    ui::TNotifyEvent OnMouseEnter, OnMouseLeave;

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

    bool FBold = false, FCenter = false;
    std::string FFontName = "Arial";
    std::string FMYText;
    ui::TColor FMYTextColor = 0, FMYTextColor_enter = 0, FMYTextColor_down = 0, FMYTextColor_NoUse = 0xC8C8C8;
    int FMYTextSize = 18;
    int FMYTextLeft_Space = 0, FMYTextTop_Space = 0, FMYTextRight_Space = 0;
    bool FDown = false, FDownCheck = false;
    int Findex = 0;
};

} // namespace controls
