// The converter's own small records: one page of the format menu (owned by
// the menu, which also owns its sprite engine and pictures; the page only
// refers to them).
#pragma once

#include <cstdint>
#include <string>

namespace plat {
class TBitmap;
}
class TSpriteEngine;

struct TPageRect {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;
};

struct TMYPages {
    int32_t ID = 0;
    int32_t X = 0;
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;
    bool Select = false;
    bool Enter = false;
    std::string text;
    std::string title;
    TPageRect rect;
    TSpriteEngine* sprite = nullptr;
    plat::TBitmap* bmp_up = nullptr;
    plat::TBitmap* bmp_down = nullptr;
};
