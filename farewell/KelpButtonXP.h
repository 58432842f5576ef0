// The farewell program's picture-strip button: the older form of the
// program's skinned button, kept in this program so that it links none of
// the program's control libraries. One picture holds four equal frames side
// by side (0 normal, 1 hover, 2 down or ticked, 3 disabled); with Ani set,
// entering and leaving cross-fade between the normal and the hover frame,
// run by a 10 ms timer; DownCheck makes each press toggle Down before
// OnClick runs.
//
// It behaves as the main program's button except that a disabled button's
// caption is always RGB 200,200,200 (no colour property for it), there is
// no right inset, and the caption is drawn with a plain text output at its
// computed place (centred: width div 2 + left inset - text width div 2, and
// likewise vertically with the top inset; otherwise at the insets), without
// a clipping rectangle or an ellipsis.
#pragma once

#include "platform/qt/PictureStrip.h"

#include <QPoint>
#include <QSize>

#include <cstdint>
#include <string>

namespace farewell {

class TKelpButtonXP : public ui::TPictureStripControl {
public:
    explicit TKelpButtonXP(QWidget* parent);

    // Takes the strip; one of positive size sizes the button to one frame
    // and resets the fade (level 0, mouse gone). Repaints.
    void SetPicture(const ui::TPicture& value);

    std::string MYText() const { return FMYText; }
    void SetMYText(const std::string& v) {
        FMYText = v;
        Invalidate();
    }
    ui::TColor MYTextColor() const { return FMYTextColor; }
    void SetMYTextColor(ui::TColor v) {
        FMYTextColor = v;
        Invalidate();
    }
    ui::TColor MYTextColor_Enter() const { return FMYTextColor_enter; }
    void SetMYTextColor_Enter(ui::TColor v) {
        FMYTextColor_enter = v;
        Invalidate();
    }
    ui::TColor MYTextColor_Down() const { return FMYTextColor_down; }
    void SetMYTextColor_Down(ui::TColor v) {
        FMYTextColor_down = v;
        Invalidate();
    }
    int MYTextSize() const { return FMYTextSize; }
    void SetMYTextSize(int v) {
        FMYTextSize = v;
        Invalidate();
    }
    int MYTextLeft_Space() const { return FMYTextLeft_Space; }
    void SetMYTextLeft_Space(int v) {
        FMYTextLeft_Space = v;
        Invalidate();
    }
    int MYTextTop_Space() const { return FMYTextTop_Space; }
    void SetMYTextTop_Space(int v) {
        FMYTextTop_Space = v;
        Invalidate();
    }
    bool TextCenter() const { return FCenter; }
    void SetTextCenter(bool v) {
        FCenter = v;
        Invalidate();
    }
    bool Down() const { return FDown; }
    void SetDown(bool v);
    bool DownCheck() const { return FDownCheck; }
    void SetDownCheck(bool v) {
        FDownCheck = v;
        Invalidate();
    }

    // The caption colour of a disabled button.
    static constexpr ui::TColor DisabledTextColor = 0xC8C8C8;

    // The frame shown, for tests (the fade's state: the strip's).
    int FrameIndex() const { return Findex; }
    // The caption's top-left corner for a measured size.
    QPoint CaptionOrigin(QSize measured) const;

protected:
    void Paint() override;
    void MouseEnter() override;
    void MouseLeave() override;
    void WMLButtonDown(ui::TShiftState shift, int x, int y) override;
    void WMLButtonUp(ui::TShiftState shift, int x, int y) override;

private:
    // The plain caption output in a colour.
    void MyTextOut(ui::TCanvas& c, ui::TColor colour);
    ui::TColor PaintCaptionColour() const;

    bool FDown = false, FDownCheck = false, FCenter = false;
    int Findex = 0;
    std::string FMYText;
    ui::TColor FMYTextColor = 0, FMYTextColor_enter = 0, FMYTextColor_down = 0;
    int FMYTextSize = 18;
    int FMYTextLeft_Space = 0, FMYTextTop_Space = 0;
};

} // namespace farewell
