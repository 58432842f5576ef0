// A windowless control that shows a sprite engine's 24-bit surface (the
// format menu's canvas): every mouse move first puts the screen cursor back
// to the default and then lets the tiles test the point (a tile under it
// sets the hand cursor); leaving the control also puts the cursor back and
// clears every tile's hover, so the hand never sticks outside the tiles. A
// left press picks the first tile under the point (OnPick with its Index).
// An owner can take moves and presses first (OnMoveFirst, OnPressFirst).
//
// Main thread only.
#pragma once

#include "controls/Sprites.h"
#include "platform/qt/Controls.h"

#include <functional>

namespace controls {

class TSpriteView : public ui::TGraphicControl {
public:
    explicit TSpriteView(QWidget* parent);
    ~TSpriteView() override;

    // The engine shown: the view's own, or one of its owner's (a page of a
    // menu; nullptr: the own one again). Its surface becomes the view's.
    TSpriteEngine& Engine() { return FShown ? *FShown : FEngine; }
    void SetEngine(TSpriteEngine* e);
    // The surface (Format_BGR888, the control's size).
    QImage& Surface() { return FSurface; }
    // Filled before the tiles are drawn.
    ui::TColor BackColor = 0xFFFFFF;
    // Paints the ground (after the fill, before the tiles), when set.
    std::function<void(QImage& surface)> OnPaintGround;
    // Raised on a press over a tile with the tile's Index.
    std::function<void(int index)> OnPick;
    // Asked first on every move and every left press (the owner's parts of
    // the surface, such as a menu's tabs): true when the point was taken,
    // and the tiles are then neither tested nor picked (nor the cursor put
    // back by the view).
    std::function<bool(int x, int y)> OnMoveFirst;
    std::function<bool(int x, int y)> OnPressFirst;

    void SetBounds(int l, int t, int w, int h) override;

protected:
    void Paint() override;
    void MouseLeave() override;
    void MouseMove(ui::TShiftState shift, int x, int y) override;
    void MouseDown(ui::TMouseButton button, ui::TShiftState shift, int x, int y) override;

private:
    QImage FSurface;
    TSpriteEngine FEngine;
    TSpriteEngine* FShown = nullptr;
};

} // namespace controls
