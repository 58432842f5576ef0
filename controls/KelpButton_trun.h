// The toggle button: a picture-strip button whose press toggles Down (active
// mode), or which only shows the Down state that code gives it (passive
// mode, isDownType). A picture always switches its cross-fade on. Its
// caption is fixed: "MS Sans Serif", 18 pixels, bold.
//
// While Down, the mouse's entering and leaving show the down frame instead
// of fading between the normal and hover frames, so a selected option
// button keeps its selected look under and after the mouse.
#pragma once

#include "controls/PictureStrip.h"

namespace controls {

class TKelpButton_trun : public TStripButton<TPictureStripControl> {
public:
    explicit TKelpButton_trun(QWidget* parent);

    void SetPicture(const ui::TPicture& value);
    std::string MYText() const { return FMYText; }
    void SetMYText(const std::string& v) {
        FMYText = v;
        Invalidate();
    }
    bool Down() const { return FDown; }
    void SetDown(bool v);
    bool isDownType() const { return FisDownType; }
    void SetisDownType(bool v) { FisDownType = v; }
    int FrameIndex() const { return Findex; }

    static constexpr ui::TColor CaptionColour = 0xC8C8C8;

protected:
    void Paint() override;
    void MouseEnter() override;
    void MouseLeave() override;
    void WMLButtonDown(ui::TShiftState shift, int x, int y) override;
    void WMLButtonUp(ui::TShiftState shift, int x, int y) override;
    void CaptionOut(ui::TColor colour);

private:
    bool FisDownType = false;
    std::string FMYText;
    bool FDown = false;
    int Findex = 0;
};

} // namespace controls
