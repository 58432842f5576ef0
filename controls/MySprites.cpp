/*
 * Hit-tests a menu tile and advances its drawing rectangle one step per Move. While trun is set
 * the rectangle widens by 2 pixels a side; afterwards it is the tile's own place, or 5 pixels
 * larger all round under the mouse.
 */
#include "controls/MySprites.h"

#include "platform/qt/Forms.h"

namespace controls {

TPlayer::TPlayer(std::unique_ptr<QImage> picture, int px, int py, int index, const std::string& n,
                 const std::string& ic)
    : TSprite(std::move(picture), px, py) {
    Last = 0;
    Index = index;
    trun = true;
    is_Rect = false;
    name = n;
    icon = ic;
}

void TPlayer::isRect(int px, int py) {
    is_Rect = px > x && px < x + w && py > y && py < y + h;
    if (is_Rect) ui::Screen.SetCursor(ui::crHandPoint);
}

void TPlayer::Move() {
    if (trun && AniSleep == 0) {
        if (TgeRect.Left > x) TgeRect.Left -= 2;
        if (TgeRect.Right < x + w) TgeRect.Right += 2;
        // A step can overshoot, from x + 1 to x - 1, so the edges are set exactly.
        if (TgeRect.Left <= x) {
            trun = false;
            TgeRect.Left = x;
            TgeRect.Right = x + w;
        }
    }
    if (!trun) TgeRect = is_Rect ? ui::Rect(x - 5, y - 5, x + w + 5, y + h + 5) : ui::Rect(x, y, x + w, y + h);
    // A negative AniSleep delays the opening: -3 lets three calls pass before the fourth widens
    // the tile.
    if (AniSleep < 0) ++AniSleep;
}

} // namespace controls
