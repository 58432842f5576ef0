/*
 * Fades one bitmap into another a byte at a time, reading each change from a table computed once,
 * so the inner loop needs only a lookup and an addition.
 */
#include "platform/BitmapBlend.h"

#include <algorithm>
#include <vector>

namespace plat {

const int32_t* BlendTable() {
    static const std::vector<int32_t> table = [] {
        std::vector<int32_t> t(256 * 511);
        for (int i = 0; i < 256; ++i)
            for (int j = -255; j <= 255; ++j)
                t[size_t(i * 511 + j + 255)] = (i * j) >> 8; // arithmetic shift: floor
        return t;
    }();
    return table.data();
}

void AlphaBlend1(const TBitmap& source, TBitmap& target, int level) {
    // The pointer sits on the row's middle entry, so differences from -255 to 255 index it
    // directly. Level 128 with source 10 and target 13 reads (128 * -3) >> 8 = -2 and gives 11.
    const int32_t* row = BlendTable() + std::clamp(level, 0, 255) * 511 + 255;
    int h = std::min(source.Height(), target.Height());
    int64_t bytes = std::min(source.RowBytes(), target.RowBytes());
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = source.ScanLine(y);
        uint8_t* t = target.ScanLine(y);
        for (int64_t i = 0; i < bytes; ++i)
            t[i] = uint8_t(t[i] + row[int(s[i]) - int(t[i])]);
    }
}

} // namespace plat
