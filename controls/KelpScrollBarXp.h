// The skinned vertical scroll bar: a rounded track and a rounded thumb,
// dragged with the mouse, reporting its position through OnChanged. Its
// owner gives the height of the whole content (MaxHeight) and of the shown
// part (ShowHeight) and moves the content when OnChanged fires. The bar is
// visible exactly when MaxHeight differs from ShowHeight.
//
// A press does not jump: the thumb follows the mouse's vertical motion from
// wherever the press was. The track length used for the thumb (BSPACH) is
// taken when the thumb is sized, at a change of ShowHeight or MaxHeight.
#pragma once

#include "platform/qt/Controls.h"

namespace controls {

using TMyEvent = std::function<void(QObject* Sender, int& Position)>;

class TKelpScrollBarXp : public ui::TGraphicControl {
public:
    explicit TKelpScrollBarXp(QWidget* parent);

    int BARH() const { return FBARH; }
    void SetBARH(int v) { FBARH = v; }
    int BSPACH() const { return FSPACH; }
    void SetBSPACH(int v) { FSPACH = v; }
    int MOVE() const { return FMOVE; }
    void SetMOVE(int v) { FMOVE = v; }
    int ShowHeight() const { return FSHOWHeIGHT; }
    void SetShowHeight(int v);
    int MaxHeight() const { return FMAXHeIGHt; }
    void SetMaxHeight(int v);
    int Position() const { return FPosition; }
    void SetPosition(int v);
    int ThumbTop() const { return FTOP; }
    bool Dragging() const { return FDown; }

    // Thumb height for the current sizes; takes the track length anew.
    int SETbar();
    void GetBar(int& top, int& height) const {
        top = FTOP;
        height = FBARH;
    }

#define MOVANTA_COLOUR_PROP(Name, Field)                                                                               \
    ui::TColor Name() const {                                                                                          \
        return Field;                                                                                                  \
    }                                                                                                                  \
    void Set##Name(ui::TColor v) {                                                                                     \
        Field = v;                                                                                                     \
        Invalidate();                                                                                                  \
    }
    MOVANTA_COLOUR_PROP(ColorBack, FColorBack)
    MOVANTA_COLOUR_PROP(ColorSpacePen, FColorSpacePen)
    MOVANTA_COLOUR_PROP(ColorSpaceFill, FColorSpaceFill)
    MOVANTA_COLOUR_PROP(ColorBarPen, FColorBarPen)
    MOVANTA_COLOUR_PROP(ColorBarFill, FColorBarFill)
    MOVANTA_COLOUR_PROP(ColorEnterPen, FColorEnterPen)
    MOVANTA_COLOUR_PROP(ColorLeavePen, FColorLeavePen)
    MOVANTA_COLOUR_PROP(ColorEnterFill, FColorEnterFill)
    MOVANTA_COLOUR_PROP(ColorLeaveFill, FColorLeaveFill)
#undef MOVANTA_COLOUR_PROP
    int PenSpaceWidth() const {
        return FPenSpaceWidth;
    }
    void SetPenSpaceWidth(int v) {
        FPenSpaceWidth = v;
        Invalidate();
    }
    int PenBarWidth() const {
        return FPenBarWidth;
    }
    void SetPenBarWidth(int v) {
        FPenBarWidth = v;
        Invalidate();
    }

    ui::TNotifyEvent OnMouseEnter, OnMouseLeave;
    TMyEvent OnChanged;

protected:
    void Paint() override;
    void MouseEnter() override;
    void MouseLeave() override;
    void MouseMove(ui::TShiftState shift, int x, int y) override;
    void WMLButtonDown(ui::TShiftState shift, int x, int y) override;
    void WMLButtonUp(ui::TShiftState shift, int x, int y) override;

private:
    // Composes the bar with the thumb in the enter colours or the bar
    // colours and shows it in one step.
    void DrawBar(bool enterColours);
    void Reconcile();
    void Changed();

    int FBARH = 0, FTOP = 0, FSPACH = 160, FMOVE = 10;
    int FX = 0, FY = 0, FOLD_Y = 0;
    int FPosition = 0, FMAXHeIGHt = 150, FSHOWHeIGHT = 100;
    bool FDown = false, Fenter = false, Fleave = false;
    ui::TColor FColorBack = 0xFFFFFF, FColorSpacePen = 0, FColorSpaceFill = 0xFFFFFF;
    ui::TColor FColorBarFill = 0x848484, FColorBarPen = 0xC8FF84;
    ui::TColor FColorEnterPen = 0xC8FF84, FColorLeavePen = 0xC8FF84;
    ui::TColor FColorEnterFill = 0x848484, FColorLeaveFill = 0x848484;
    int FPenSpaceWidth = 1, FPenBarWidth = 1;
};

} // namespace controls
