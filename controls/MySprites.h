// The format menu's tile (TPlayer): a sprite with the caller's index, name
// and caption, strict hit testing with the hand cursor, and one step of the
// opening animation. (The merge window has an unrelated class of its own.)
#pragma once

#include "controls/Sprites.h"

#include <cstdint>

namespace controls {

class TPlayer : public TSprite {
public:
    TPlayer(std::unique_ptr<QImage> picture, int x, int y, int index, const std::string& name, const std::string& icon);

    void Move() override;
    void DEAD() override { isDead = true; }
    // Hover: strictly inside the picture's place; inside sets the hand
    // cursor.
    void isRect(int px, int py) override;

    uint32_t Last = 0;
};

} // namespace controls
