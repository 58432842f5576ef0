// The plain picture-strip button: the strip and cross-fade of the skinned
// button without down state, check-box mode or ellipsis. Paint always shows
// the normal frame of an enabled button; a disabled one shows frame 3 with
// a fixed grey caption and ignores the mouse's entering and leaving.
#pragma once

#include "controls/PictureStrip.h"

namespace controls {

class TKelpButton : public TStripButton<TCaptionStripControl> {
public:
    explicit TKelpButton(QWidget* parent);

    static constexpr ui::TColor DisabledCaptionColour = 0x969696;

protected:
    void Paint() override;
    void MouseEnter() override;
    void MouseLeave() override;
    void WMLButtonDown(ui::TShiftState shift, int x, int y) override;
    void WMLButtonUp(ui::TShiftState shift, int x, int y) override;
    // Plain text output of the caption (no clipping rectangle, no ellipsis).
    void CaptionOut(ui::TColor colour);
};

} // namespace controls
