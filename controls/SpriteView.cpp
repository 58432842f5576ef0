/*
 * Shows a sprite engine's tiles through an off-screen image and turns mouse events into hover
 * changes and picks. Both the view's own engine and a borrowed one draw onto FSurface, and
 * Engine() decides which of them receives painting and mouse input. SetBounds keeps that image at
 * the control's size, and Paint rebuilds it completely before copying it to the canvas.
 */
#include "controls/SpriteView.h"

#include "platform/qt/Forms.h"

namespace controls {

TSpriteView::TSpriteView(QWidget* parent) : ui::TGraphicControl(parent), FEngine(&FSurface) {
    setMouseTracking(true);
}

// The cursor is screen-wide, so a hand set by a tile would outlast the view; when the pointer is
// elsewhere the cursor is left alone.
TSpriteView::~TSpriteView() {
    if (underMouse()) ui::Screen.SetCursor(ui::crDefault);
}

void TSpriteView::SetEngine(TSpriteEngine* e) {
    FShown = e;
    Engine().SetSurface(&FSurface);
    Invalidate();
}

void TSpriteView::SetBounds(int l, int t, int w, int h) {
    if (w != FSurface.width() || h != FSurface.height()) {
        // At least 1 x 1, so painting has a valid image even for an empty control.
        FSurface = QImage(std::max(w, 1), std::max(h, 1), QImage::Format_BGR888);
        FEngine.SetSurface(&FSurface);
        if (FShown) FShown->SetSurface(&FSurface);
    }
    ui::TGraphicControl::SetBounds(l, t, w, h);
}

void TSpriteView::Paint() {
    FSurface.fill(ui::ToQColor(BackColor));
    if (OnPaintGround) OnPaintGround(FSurface);
    Engine().Draw();
    Canvas().Draw(0, 0, FSurface);
}

void TSpriteView::MouseLeave() {
    ui::Screen.SetCursor(ui::crDefault);
    bool changed = false;
    for (int i = 0; i < Engine().Sprites().Count(); ++i) {
        TSprite* s = Engine().Sprites().Get(i);
        changed = changed || s->is_Rect;
        s->is_Rect = false;
    }
    if (changed) Invalidate();
}

void TSpriteView::MouseMove(ui::TShiftState shift, int x, int y) {
    if (OnMoveFirst && OnMoveFirst(x, y)) {
        ui::TGraphicControl::MouseMove(shift, x, y);
        return;
    }
    ui::Screen.SetCursor(ui::crDefault);
    // Hover states from before the test are compared afterwards, so a move that changes no tile
    // causes no repaint.
    std::vector<bool> before;
    for (int i = 0; i < Engine().Sprites().Count(); ++i)
        before.push_back(Engine().Sprites().Get(i)->is_Rect);
    Engine().isRect(x, y, false);
    for (int i = 0; i < Engine().Sprites().Count(); ++i)
        if (Engine().Sprites().Get(i)->is_Rect != before[size_t(i)]) {
            Invalidate();
            break;
        }
    ui::TGraphicControl::MouseMove(shift, x, y);
}

void TSpriteView::MouseDown(ui::TMouseButton button, ui::TShiftState shift, int x, int y) {
    ui::TGraphicControl::MouseDown(button, shift, x, y);
    if (button != ui::mbLeft) return;
    if (OnPressFirst && OnPressFirst(x, y)) return;
    const int index = Engine().isRect(x, y, true);
    if (index >= 0 && OnPick) OnPick(index);
}

} // namespace controls
