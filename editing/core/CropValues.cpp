/*
 * Turns text from the size boxes and the ratio menu into numbers, and carries the crop engine's
 * rectangles to the item. One strict integer parser serves both the boxes and the two halves of a
 * ratio. On storing, the source rectangle is judged against the engine's picture before the item
 * is marked as cropped, while the later comparison looks at the box coordinates only.
 */
#include "editing/core/CropValues.h"

#include "editing/core/Mycrop.h"
#include "shell/model/MyType.h"

#include <cctype>
#include <limits>

namespace editing {

int32_t CropIntOrDefault(const std::string& s, int32_t def) {
    size_t i = 0, n = s.size();
    while (i < n && std::isspace(static_cast<unsigned char>(s[i])))
        ++i;
    while (n > i && std::isspace(static_cast<unsigned char>(s[n - 1])))
        --n;
    bool neg = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    if (i == n) return def;
    int64_t v = 0;
    for (; i < n; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return def;
        v = v * 10 + (s[i] - '0');
        // The bound is one above the largest int32 so that -2147483648 still parses; a positive
        // 2147483648 is refused after the sign is applied. Checking at each digit keeps v far from
        // 64-bit overflow.
        if (v > int64_t(std::numeric_limits<int32_t>::max()) + 1) return def;
    }
    v = neg ? -v : v;
    if (v > std::numeric_limits<int32_t>::max()) return def;
    return int32_t(v);
}

float CropRatioOf(const std::string& AChoice) {
    const size_t colon = AChoice.find(':');
    if (colon == std::string::npos) return 0;
    const int32_t a = CropIntOrDefault(AChoice.substr(0, colon), 16);
    const int32_t c = CropIntOrDefault(AChoice.substr(colon + 1), 16);
    if (a <= 0 || c <= 0) return 0;
    return float(double(c) / double(a));
}

bool CropCoversSource(int32_t ALeft, int32_t ATop, int32_t ARight, int32_t ABottom, int32_t ASourceWidth,
                      int32_t ASourceHeight) {
    return ALeft <= 0 && ATop <= 0 && ARight >= ASourceWidth && ABottom >= ASourceHeight;
}

void StoreCrop(const TMycrop& e, TDVDItem& AItem) {
    int32_t sw = 0, sh = 0;
    if (e.Bmp) {
        plat::TCanvasLock lock(e.Bmp->Canvas());
        sw = e.Bmp->Width();
        sh = e.Bmp->Height();
    }
    AItem.left = AItem.cx1 = e.rx1;
    AItem.top = AItem.cy1 = e.ry1;
    AItem.right = AItem.cx2 = e.rx2;
    AItem.bottom = AItem.cy2 = e.ry2;
    AItem.csx1 = e.x1;
    AItem.csy1 = e.y1;
    AItem.csx2 = e.x2;
    AItem.csy2 = e.y2;
    // An empty or inverted rectangle leaves Crop false too, though its coordinates are already
    // stored.
    AItem.Crop = e.rx2 > e.rx1 && e.ry2 > e.ry1 && !CropCoversSource(e.rx1, e.ry1, e.rx2, e.ry2, sw, sh);
}

bool CropEqualsStored(const TMycrop& e, const TDVDItem& AItem) {
    return e.x1 == AItem.csx1 && e.y1 == AItem.csy1 && e.x2 == AItem.csx2 && e.y2 == AItem.csy2;
}

} // namespace editing
