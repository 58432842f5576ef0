// The plain picture-strip button: the strip and cross-fade of the skinned
// button without down state, check-box mode or ellipsis. Paint always shows
// the normal frame of an enabled button; a disabled one shows frame 3 with
// a fixed grey caption and ignores the mouse's entering and leaving.
#pragma once

#include "controls/PictureStrip.h"

namespace controls {

class TKelpButton : public TPictureStripControl {
public:
    explicit TKelpButton(QWidget* parent);

    void SetPicture(const ui::TPicture& value);

    std::string MYText() const { return FMYText; }
    void SetMYText(const std::string& v) { FMYText = v; Invalidate(); }
    ui::TColor MYTextColor() const { return FMYTextColor; }
    void SetMYTextColor(ui::TColor v) { FMYTextColor = v; Invalidate(); }
    ui::TColor MYTextColor_Enter() const { return FMYTextColor_enter; }
    void SetMYTextColor_Enter(ui::TColor v) { FMYTextColor_enter = v; Invalidate(); }
    int MYTextSize() const { return FMYTextSize; }
    void SetMYTextSize(int v) { FMYTextSize = v; Invalidate(); }
    int MYTextLeft_Space() const { return FMYTextLeft_Space; }
    void SetMYTextLeft_Space(int v) { FMYTextLeft_Space = v; Invalidate(); }
    int MYTextTop_Space() const { return FMYTextTop_Space; }
    void SetMYTextTop_Space(int v) { FMYTextTop_Space = v; Invalidate(); }
    bool Bold() const { return FBold; }
    void SetBold(bool v) { FBold = v; Invalidate(); }
    bool TextCenter() const { return FCenter; }
    void SetTextCenter(bool v) { FCenter = v; Invalidate(); }
    std::string FontName() const { return FFontName; }
    void SetFontName(const std::string& v) { FFontName = v; Invalidate(); }

    ui::TNotifyEvent OnMouseEnter, OnMouseLeave;

    static constexpr ui::TColor DisabledCaptionColour = 0x969696;

protected:
    void Paint() override;
    void MouseEnter() override;
    void MouseLeave() override;
    void WMLButtonDown(ui::TShiftState shift, int x, int y) override;
    void WMLButtonUp(ui::TShiftState shift, int x, int y) override;
    void FadeEnded() override {
        Fenter = false;
        Fleave = false;
    }
    // Plain text output of the caption (no clipping rectangle, no ellipsis).
    void CaptionOut(ui::TColor colour);

private:
    bool FBold = true;
    std::string FFontName = "Arial";
    bool FCenter = true;
    std::string FMYText;
    ui::TColor FMYTextColor = 0, FMYTextColor_enter = 0;
    int FMYTextSize = 18;
    int FMYTextLeft_Space = 0, FMYTextTop_Space = 0;
};

} // namespace controls
