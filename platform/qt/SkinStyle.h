// The one visual style of the program's pictures and hand-drawn parts
// (see docs/ARCHITECTURE.md, "Pictures and style"). Colours are 0xRRGGBB.
// It lives in the window layer so that the controls, the windows and the
// picture generator (resources/) all read the same palette.
#pragma once

#include <cstdint>

namespace skin {

// Palette.
constexpr uint32_t Panel = 0x1F2430;        // window background
constexpr uint32_t PanelRaised = 0x2A3040;  // title band, list rows
constexpr uint32_t Border = 0x3A4256;       // outlines, separators
constexpr uint32_t Accent = 0x2F80ED;       // buttons, ticks, thumbs
constexpr uint32_t AccentHover = 0x5A9CF2;  // under the mouse
constexpr uint32_t AccentDown = 0x1C5FC0;   // pressed, ticked, selected
constexpr uint32_t Disabled = 0x3A4150;     // disabled faces
constexpr uint32_t TextMain = 0xFFFFFF;     // captions on accent and panel
constexpr uint32_t TextQuiet = 0xC8C8C8;    // secondary and idle captions
constexpr uint32_t TextDisabled = 0x8A93A6; // disabled captions
constexpr uint32_t Shadow = 0x000000;       // shadow colour
constexpr double ShadowOpacity = 0.45;      // shadow alpha next to the window

// Shape.
constexpr double CornerRadius = 4.0; // buttons, boxes, panels
constexpr int ShadowMargin = 18;     // shadow reach around a window

// Font (captions are drawn by the controls, in this face).
constexpr const char* FontName = "Arial"; // shown as Liberation Sans
constexpr int FontSize = 18;              // cell height of button captions

} // namespace skin
