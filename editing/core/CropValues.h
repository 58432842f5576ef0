// The crop window's values without widgets: the ratio list, the ratio a
// drag keeps for a chosen entry, the integers typed into the size boxes,
// and what OK writes into the item.
#pragma once

#include <array>
#include <cstdint>
#include <string>

struct TDVDItem;

namespace editing {

class TMycrop;

// The fixed ratios the aspect button offers, in its menu's order.
constexpr std::array<const char*, 7> kCropAspectChoices = {"24:9", "20:9", "18:9", "16:9", "4:3", "3:1", "1:1"};

// An integer as the class library reads one (optional sign, decimal digits,
// surrounding blanks allowed); ADefault when the text is not one or does
// not fit 32 bits.
int32_t CropIntOrDefault(const std::string& AText, int32_t ADefault);

// The height / width ratio a fixed-ratio drag keeps for an entry
// "width:height" (each number 16 when it is not an integer): 9/16 for
// "16:9". 0 (a free drag) for a text without ":" or a number of 0 or below.
float CropRatioOf(const std::string& AChoice);

// Whether the source rectangle (left, top)-(right, bottom) keeps the whole
// picture of ASourceWidth x ASourceHeight (or more): such a crop removes
// nothing.
bool CropCoversSource(int32_t ALeft, int32_t ATop, int32_t ARight, int32_t ABottom, int32_t ASourceWidth,
                      int32_t ASourceHeight);

// The engine's rectangle into the item, as OK stores it: the source pixels
// into left/top/right/bottom and cx1..cy2, the box coordinates into
// csx1..csy2, and Crop set only when the rectangle removes part of the
// picture (a whole-picture rectangle leaves the item uncropped, so its
// streams can still be copied). The source size is the engine's picture's.
void StoreCrop(const TMycrop& AEngine, TDVDItem& AItem);

// Whether the engine's box rectangle equals the item's stored one
// (csx1..csy2; all 0 when none was stored).
bool CropEqualsStored(const TMycrop& AEngine, const TDVDItem& AItem);

} // namespace editing
