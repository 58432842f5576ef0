// The converter's drawing routine shared by the empty task list (its drop
// hint) and the format button (its card): a rounded box, drawn anti-aliased
// on a canvas of the window layer. The other converter routines, without
// drawing, are in converter/core/ConverterUtils.h.
#pragma once

#include <cstdint>

namespace ui {
class TCanvas;
}

// Colours of the box are 32-bit ARGB values (0xAARRGGBB, alpha in the top
// byte), unlike the canvas's 0x00BBGGRR colours.
using TARGBColor = uint32_t;
constexpr TARGBColor MakeARGB(uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
    return (TARGBColor(a) << 24) | (TARGBColor(r) << 16) | (TARGBColor(g) << 8) | TARGBColor(b);
}

// Draws a rounded rectangle into the box (ALeft, ATop, AWidth x AHeight): its
// outline runs half the pen width inside the box (left + w/2, top + w/2,
// width - w - 1, height - w - 1 for pen width w), straight sides joined by
// quarter arcs of radius ARadius, anti-aliased, in APenColor and APenWidth.
// ADashed: the outline is dashed 6 on, 2 off (in pen widths), and a plus sign
// follows in the same pen, solid and not anti-aliased: two 50-pixel lines
// crossing at the centre of the outline. AFilled: the inside is filled with
// AFillColor first. Nothing happens when the canvas has no target.
void DrawDropBox(ui::TCanvas& ACanvas, TARGBColor APenColor, TARGBColor AFillColor, bool ADashed, bool AFilled,
                 int APenWidth, int ARadius, int AHeight, int AWidth, int ATop, int ALeft);
