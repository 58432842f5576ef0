// The cross-fade of the picture-strip buttons (the program's skinned controls
// and the farewell program's own button): one constant blend table for the
// whole process (entry [i][j + 255] = floor(i * j / 256) for i = 0..255,
// j = -255..255), built on first use, and the blend of one 24-bit bitmap
// into another through it (no multiplication per byte).
#pragma once

#include "platform/Bitmap.h"

#include <cstdint>

namespace plat {

// The blend table: BlendTable()[i * 511 + (j + 255)]. The first call builds
// it (thread-safe); every call returns the same table.
const int32_t* BlendTable();

// Blends source into target in place, per byte of 24-bit rows: target +
// floor(level * (source - target) / 256), level taken into 0..255. Both
// bitmaps are pf24bit of the same size (only the rows and bytes they share
// are blended).
void AlphaBlend1(const TBitmap& source, TBitmap& target, int level);

} // namespace plat
