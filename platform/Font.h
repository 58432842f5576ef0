// A font as a record without widgets: the font of a subtitle cue or style
// (shell/model/MyType) and the base of the window layer's ui::TFont
// (platform/qt/Graphics), which adds only its Qt font. Code without widgets
// fills and copies it; the layer draws with it.
#pragma once

#include "platform/Bitmap.h"

#include <string>

namespace plat {

enum TFontStyle : unsigned { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };

// The system colour "window text" (ui::clWindowText), resolved by the layer.
constexpr TColor clFontDefaultColor = 0xFF000008;

struct TFont {
    std::string Name = "Tahoma";
    // Positive: cell height in pixels; negative: character (em) height.
    int Height = -11;
    unsigned Style = 0; // TFontStyle bits
    TColor Color = clFontDefaultColor;

    bool Bold() const { return Style & fsBold; }
    void SetBold(bool b) { Style = b ? (Style | fsBold) : (Style & ~fsBold); }
    bool operator==(const TFont&) const = default;
};

} // namespace plat
