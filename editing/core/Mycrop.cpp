#include "editing/core/Mycrop.h"

#include "editing/core/CropValues.h"

#include "platform/FPU.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>

namespace editing {

namespace {

// Truncation toward zero, limited to the int32_t range (NaN gives 0).
int32_t TruncInt(double v) {
    if (!(v == v)) return 0;
    v = std::clamp(v, double(std::numeric_limits<int32_t>::min()), double(std::numeric_limits<int32_t>::max()));
    return int32_t(v);
}

struct TBGR {
    uint8_t B, G, R;
};

// The colour of a pixel of any bitmap format (fast for 24 and 32 bits).
inline TBGR ReadBGR(const plat::TBitmap& bmp, const uint8_t* row, int32_t col) {
    switch (bmp.PixelFormat()) {
    case plat::pf24bit:
        return {row[3 * col], row[3 * col + 1], row[3 * col + 2]};
    case plat::pf32bit:
        return {row[4 * col], row[4 * col + 1], row[4 * col + 2]};
    default: {
        const plat::TColor c = bmp.GetPixel(col, int32_t((row - bmp.Bits()) / bmp.RowStride()));
        return {plat::ColorB(c), plat::ColorG(c), plat::ColorR(c)};
    }
    }
}

inline void WriteBGR(plat::TBitmap& bmp, uint8_t* row, int32_t col, int32_t rowIndex, TBGR c) {
    switch (bmp.PixelFormat()) {
    case plat::pf24bit:
        row[3 * col] = c.B;
        row[3 * col + 1] = c.G;
        row[3 * col + 2] = c.R;
        break;
    case plat::pf32bit:
        row[4 * col] = c.B;
        row[4 * col + 1] = c.G;
        row[4 * col + 2] = c.R;
        row[4 * col + 3] = 255;
        break;
    default:
        bmp.SetPixel(col, rowIndex, plat::RGBColor(c.R, c.G, c.B));
        break;
    }
}

// Copies the w x h block of src at (sx, sy) to dst at (dx, dy); the caller
// has clipped it to both bitmaps. Same formats copy bytes (and the palette).
void CopyBlock(const plat::TBitmap& src, int32_t sx, int32_t sy, plat::TBitmap& dst, int32_t dx, int32_t dy, int32_t w,
               int32_t h) {
    if (w <= 0 || h <= 0) return;
    if (src.PixelFormat() == dst.PixelFormat()) {
        const int bpp = src.BitsPixel() / 8;
        if (src.PixelFormat() == plat::pf8bit) dst.Palette() = src.Palette();
        for (int32_t r = 0; r < h; ++r)
            std::memcpy(dst.ScanLine(dy + r) + int64_t(dx) * bpp, src.ScanLine(sy + r) + int64_t(sx) * bpp,
                        size_t(w) * size_t(bpp));
        return;
    }
    for (int32_t r = 0; r < h; ++r) {
        const uint8_t* s = src.ScanLine(sy + r);
        uint8_t* d = dst.ScanLine(dy + r);
        for (int32_t c = 0; c < w; ++c)
            WriteBGR(dst, d, dx + c, dy + r, ReadBGR(src, s, sx + c));
    }
}

// A pf24bit painter that clips every pixel to the picture.
struct TPainter24 {
    plat::TBitmap& Img;
    void Set(int32_t px, int32_t py, TBGR c) {
        if (px < 0 || py < 0 || px >= Img.Width() || py >= Img.Height()) return;
        uint8_t* q = Img.ScanLine(py) + 3 * int64_t(px);
        q[0] = c.B;
        q[1] = c.G;
        q[2] = c.R;
    }
    // GDI Rectangle: outline l .. r-1, t .. b-1 with the pen, inside with
    // the brush.
    void Rectangle(int32_t l, int32_t t, int32_t r, int32_t b, TBGR pen, TBGR brush) {
        const int32_t L = std::max(l, -1), T = std::max(t, -1);
        const int32_t R = std::min(r, Img.Width() + 1), B = std::min(b, Img.Height() + 1);
        for (int32_t yy = T; yy < B; ++yy)
            for (int32_t xx = L; xx < R; ++xx)
                Set(xx, yy, (xx == l || xx == r - 1 || yy == t || yy == b - 1) ? pen : brush);
    }
    // The dotted outline of l .. r-1, t .. b-1 (hollow): pixels whose
    // column + row is even.
    void DottedOutline(int32_t l, int32_t t, int32_t r, int32_t b, TBGR pen) {
        if (r <= l || b <= t) return;
        auto dot = [&](int32_t xx, int32_t yy) {
            if (((int64_t(xx) + yy) & 1) == 0) Set(xx, yy, pen);
        };
        const int32_t L = std::max(l, -1), R = std::min(r, Img.Width() + 1);
        const int32_t T = std::max(t, -1), B = std::min(b, Img.Height() + 1);
        for (int32_t xx = L; xx < R; ++xx) {
            dot(xx, t);
            dot(xx, b - 1);
        }
        for (int32_t yy = T; yy < B; ++yy) {
            dot(l, yy);
            dot(r - 1, yy);
        }
    }
};

constexpr TBGR kBlack{0, 0, 0};
constexpr TBGR kWhite{255, 255, 255};

// How far a fixed-ratio drag may go in the direction that shrinks the
// rectangle: t limited so that the width (changing by |t| x rw) and the
// height (by |t| x rh) keep kCropMinSide. shrinkSign is the sign of t that
// shrinks them.
float LimitShrink(float t, int shrinkSign, float w, float h, float rw, float rh) {
    if ((t > 0 ? 1 : t < 0 ? -1 : 0) != shrinkSign) return t;
    double room = std::numeric_limits<double>::max();
    if (rw > 0) room = std::min(room, (double(w) - kCropMinSide) / rw);
    if (rh > 0) room = std::min(room, (double(h) - kCropMinSide) / rh);
    room = std::max(room, 0.0);
    return float(shrinkSign * std::min(double(std::fabs(t)), room));
}

} // namespace

TMycrop::TMycrop(plat::TBitmap* _canvas, int32_t _width, int32_t _height)
    : width(std::max(_width, 0)), height(std::max(_height, 0)), CANVAS_BAK(_canvas),
      Simg(width, height, plat::pf24bit) {}

TMycrop::~TMycrop() = default;

void TMycrop::SetPic(plat::TBitmap* _bmp) {
    auto fail = [this] {
        if (OnMessage) OnMessage("error code:9527");
    };
    if (!_bmp) return fail();
    plat::TCanvasLock lock(_bmp->Canvas());
    const int32_t sw = _bmp->Width(), sh = _bmp->Height();
    if (sw <= 0 || sh <= 0 || width <= 0 || height <= 0) return fail();

    const float r = float(sw) / float(sh);
    int32_t w = width, h = plat::RoundHalfEven32(double(width) / double(r));
    if (height < h) {
        h = height;
        w = plat::RoundHalfEven32(double(r) * double(height));
    }
    // A picture far wider or taller than the box keeps one pixel row or column.
    w = std::clamp(w, 1, width);
    h = std::clamp(h, 1, height);

    const bool first = scale_x == 0;
    Bmp = _bmp;
    scale_x = float(sw) / float(w);
    scale_y = float(sh) / float(h);
    pad_x = float(width - w) / 2;
    pad_y = float(height - h) / 2;

    if (first) {
        x1 = pad_x;
        y1 = pad_y;
        x2 = float(width) - pad_x;
        y2 = float(height) - pad_y;
        SelectBmp.SetPixelFormat(_bmp->PixelFormat());
    }
    // The margins are black for every picture (a picture of another shape
    // leaves none of the last one's pixels beside it).
    std::memset(Simg.Bits(), 0, size_t(Simg.ImageSize()));
    // Nearest-neighbour resize straight into Simg.
    const int32_t ox = TruncInt(pad_x), oy = TruncInt(pad_y);
    for (int32_t yy = 0; yy < h; ++yy) {
        const int32_t sy = int32_t(int64_t(yy) * sh / h);
        const uint8_t* s = _bmp->ScanLine(sy);
        uint8_t* d = Simg.ScanLine(oy + yy) + 3 * int64_t(ox);
        for (int32_t xx = 0; xx < w; ++xx) {
            const TBGR c = ReadBGR(*_bmp, s, int32_t(int64_t(xx) * sw / w));
            d[3 * xx] = c.B;
            d[3 * xx + 1] = c.G;
            d[3 * xx + 2] = c.R;
        }
    }
    CalcXY();
}

void TMycrop::LimitToPicture() {
    x1 = std::max(x1, pad_x);
    x2 = std::min(x2, float(width) - pad_x);
    y1 = std::max(y1, pad_y);
    y2 = std::min(y2, float(height) - pad_y);
}

void TMycrop::CalcXY() {
    if (!HasPicture()) return;
    // A rectangle written from outside (or kept from a picture of another
    // shape) is brought into the picture area first: the source forms then
    // never name pixels outside the source.
    if (!(x1 == x1) || !(y1 == y1) || !(x2 == x2) || !(y2 == y2)) Reset();
    LimitToPicture();
    if (x2 < x1) x2 = x1;
    if (y2 < y1) y2 = y1;

    plat::TCanvasLock lock(Bmp->Canvas());
    const int32_t sw = Bmp->Width(), sh = Bmp->Height();
    const double sx = scale_x, sy = scale_y;
    rx1 = plat::RoundHalfEven32(double(x1) * sx - sx * pad_x);
    ry1 = plat::RoundHalfEven32(double(y1) * sy - sy * pad_y);
    rx2 = plat::RoundHalfEven32(sx * x2 - sx * pad_x);
    ry2 = plat::RoundHalfEven32(sy * y2 - sy * pad_y);
    bx1 = sw > 0 ? float(double(rx1) / sw) : 0;
    bx2 = sw > 0 ? float(double(rx2) / sw) : 0;
    by1 = sh > 0 ? float(double(ry1) / sh) : 0;
    by2 = sh > 0 ? float(double(ry2) / sh) : 0;

    // Clipped to the picture as it is now (it may have changed size since
    // SetPic), so the copy never reads past it.
    const int32_t left = std::clamp(rx1, 0, sw), top = std::clamp(ry1, 0, sh);
    const int32_t right = std::clamp(rx2, left, sw), bottom = std::clamp(ry2, top, sh);
    OutW = right - left;
    OutH = bottom - top;
    try {
        SelectBmp.SetSize(OutW, OutH);
        CopyBlock(*Bmp, left, top, SelectBmp, 0, 0, OutW, OutH);
    } catch (const std::exception&) {
        if (OnBeep) OnBeep();
    }
}

void TMycrop::SetBright(plat::TBitmap& img) const {
    if (img.PixelFormat() != plat::pf24bit) return;
    for (int32_t row = 0; row < img.Height(); ++row) {
        uint8_t* q = img.ScanLine(row);
        const bool rowInside = y1 < float(row) && float(row) < y2;
        for (int32_t col = 0; col < img.Width(); ++col, q += 3) {
            if (rowInside && x1 < float(col) && float(col) < x2) continue;
            q[0] >>= 1;
            q[1] >>= 1;
            q[2] >>= 1;
        }
    }
}

void TMycrop::Draw() {
    if (is_stop) return;
    struct TGuard {
        bool& Flag;
        explicit TGuard(bool& f) : Flag(f) { Flag = true; }
        ~TGuard() { Flag = false; }
    } guard(is_stop);

    plat::TBitmap img;
    img.Assign(Simg);
    if (!Stop_work) {
        SetBright(img);
        TPainter24 p{img};
        // The not-copy pen mode paints the inverse of the black pen.
        p.DottedOutline(TruncInt(x1), TruncInt(y1), TruncInt(x2), TruncInt(y2), kWhite);
        const int32_t mx = TruncInt(double(x1) + (double(x2) - x1) / 2);
        const int32_t my = TruncInt(double(y1) + (double(y2) - y1) / 2);
        auto handleAt = [&](double px, double py) {
            p.Rectangle(TruncInt(px - kCropNear), TruncInt(py - kCropNear), TruncInt(px + kCropNear),
                        TruncInt(py + kCropNear), kBlack, kWhite);
        };
        handleAt(x1, y1); // top-left
        handleAt(mx, y1); // middle of the top edge
        handleAt(mx, y2); // middle of the bottom edge
        handleAt(x2, y1); // top-right
        handleAt(x2, my); // middle of the right edge
        handleAt(x1, my); // middle of the left edge
        handleAt(x2, y2); // bottom-right
        handleAt(x1, y2); // bottom-left
    }
    if (!CANVAS_BAK) return;
    {
        plat::TCanvasLock lock(CANVAS_BAK->Canvas());
        CopyBlock(img, 0, 0, *CANVAS_BAK, 0, 0, std::min(img.Width(), CANVAS_BAK->Width()),
                  std::min(img.Height(), CANVAS_BAK->Height()));
    }
    if (OnChange) OnChange();
}

void TMycrop::ClearModes() {
    b1 = b2 = b3 = b4 = b5 = b6 = b7 = b8 = b9 = false;
}

void TMycrop::SetMouse(int32_t _x, int32_t _y, bool down) {
    old_x = _x;
    old_y = _y;
    mousedown = down;
    if (!down) ClearModes();
}

void TMycrop::Hover(float px, float py) {
    auto near = [](float v, float a) { return a - kCropNear < v && v < a + kCropNear; };
    const bool inX = x1 < px && px < x2, inY = y1 < py && py < y2;
    struct TZone {
        bool Hit;
        bool TMycrop::*Mode;
        TCropCursor Cursor;
    };
    const TZone zones[] = {
        {near(px, x1) && near(py, y1), &TMycrop::b5, TCropCursor::SizeNWSE},
        {near(px, x2) && near(py, y1), &TMycrop::b6, TCropCursor::SizeNESW},
        {near(px, x2) && near(py, y2), &TMycrop::b7, TCropCursor::SizeNWSE},
        {near(px, x1) && near(py, y2), &TMycrop::b8, TCropCursor::SizeNESW},
        {near(px, x1) && inY, &TMycrop::b1, TCropCursor::SizeWE},
        {near(px, x2) && inY, &TMycrop::b2, TCropCursor::SizeWE},
        {inX && near(py, y1), &TMycrop::b3, TCropCursor::SizeNS},
        {inX && near(py, y2), &TMycrop::b4, TCropCursor::SizeNS},
        {inX && inY, &TMycrop::b9, TCropCursor::SizeAll},
    };
    for (const TZone& z : zones)
        if (z.Hit) {
            ClearModes();
            this->*z.Mode = true;
            cursor = z.Cursor;
            return;
        }
    // Elsewhere the modes stay as they are: a press there still drags with
    // the last zone's mode.
    cursor = TCropCursor::Default;
}

void TMycrop::Drag(float dx, float dy, int32_t px, int32_t py, float b) {
    const bool fixed = b > 0;
    const float right = float(width) - pad_x, bottom = float(height) - pad_y;
    const float w = x2 - x1, h = y2 - y1;
    // The sides each mode moves, for the shortest-side rule below.
    bool mx1 = false, mx2 = false, my1 = false, my2 = false;
    if (b1) {
        if (!fixed) {
            x1 += dx;
        } else {
            dx = LimitShrink(dx, 1, w, h, 1, b);
            if (x1 + dx > pad_x && y2 - dx * b < bottom) {
                x1 += dx;
                y2 -= dx * b;
            }
            my2 = true;
        }
        mx1 = true;
        old_x = px;
    } else if (b2) {
        if (!fixed) {
            x2 += dx;
        } else {
            dx = LimitShrink(dx, -1, w, h, 1, b);
            if (x2 + dx < right && y2 + dx * b < bottom) {
                x2 += dx;
                y2 += dx * b;
            }
            my2 = true;
        }
        mx2 = true;
        old_x = px;
    } else if (b3) {
        if (!fixed) {
            y1 += dy;
        } else {
            dy = LimitShrink(dy, 1, w, h, 1 / b, 1);
            if (y1 + dy > pad_y && x2 - dy / b < right) {
                y1 += dy;
                x2 -= dy / b;
            }
            mx2 = true;
        }
        my1 = true;
        old_y = py;
    } else if (b4) {
        if (!fixed) {
            y2 += dy;
        } else {
            dy = LimitShrink(dy, -1, w, h, 1 / b, 1);
            if (y2 + dy < bottom && x2 + dy / b < right) {
                y2 += dy;
                x2 += dy / b;
            }
            mx2 = true;
        }
        my2 = true;
        old_y = py;
    } else if (b5 || b6 || b7 || b8) {
        // Fixed corners follow the horizontal movement only.
        const bool left = b5 || b8, top = b5 || b6;
        if (!fixed) {
            (left ? x1 : x2) += dx;
            (top ? y1 : y2) += dy;
        } else {
            // The horizontal side and the vertical side both shrink when the
            // corner moves inwards; the vertical follows by dx x b, with the
            // sign that keeps the ratio.
            const float vs = (left == top) ? 1.0f : -1.0f; // y side change per dx
            dx = LimitShrink(dx, left ? 1 : -1, w, h, 1, b);
            const float nx = (left ? x1 : x2) + dx;
            const float ny = (top ? y1 : y2) + vs * dx * b;
            if ((left ? nx > pad_x : nx < right) && (top ? ny > pad_y : ny < bottom)) {
                (left ? x1 : x2) = nx;
                (top ? y1 : y2) = ny;
            }
        }
        (left ? mx1 : mx2) = true;
        (top ? my1 : my2) = true;
        old_x = px;
        old_y = py;
    } else if (b9) {
        if (x1 + dx > pad_x && x2 + dx < right && y1 + dy > pad_y && y2 + dy < bottom) {
            x1 += dx;
            x2 += dx;
            y1 += dy;
            y2 += dy;
        }
        old_x = px;
        old_y = py;
    }
    // The moved side is pulled back to kCropMinSide from its opposite side.
    if (mx1 && x2 - x1 < kCropMinSide) x1 = x2 - kCropMinSide;
    if (mx2 && x2 - x1 < kCropMinSide) x2 = x1 + kCropMinSide;
    if (my1 && y2 - y1 < kCropMinSide) y1 = y2 - kCropMinSide;
    if (my2 && y2 - y1 < kCropMinSide) y2 = y1 + kCropMinSide;
}

void TMycrop::Work(int32_t px, int32_t py, float b) {
    if (Stop_work || !HasPicture()) return;
    if (!mousedown) {
        Hover(float(px), float(py));
        return;
    }
    Drag(float(px - old_x), float(py - old_y), px, py, b);
    LimitToPicture();
    CalcXY();
}

void TMycrop::Reset() {
    x1 = pad_x;
    y1 = pad_y;
    x2 = float(width) - pad_x;
    y2 = float(height) - pad_y;
    CalcXY();
}

void TMycrop::Move(int32_t _mode, int32_t value) {
    if (!HasPicture()) return;
    float dx = 0, dy = 0;
    switch (_mode) {
    case 0:
        dy = -float(value);
        break;
    case 1:
        dy = float(value);
        break;
    case 2:
        dx = -float(value);
        break;
    case 3:
        dx = float(value);
        break;
    default:
        break;
    }
    CalcXY();
    // The step in whole source pixels (a box pixel's worth, at least one),
    // as far as the picture allows; both edges move by the same whole
    // number, so the source rectangle keeps its size.
    int32_t sw, sh;
    {
        plat::TCanvasLock lock(Bmp->Canvas());
        sw = Bmp->Width();
        sh = Bmp->Height();
    }
    const auto step = [](float d, double scale) {
        if (d == 0) return 0;
        const int32_t n = std::max(1, plat::RoundHalfEven32(std::fabs(double(d)) * scale));
        return d < 0 ? -n : n;
    };
    const int32_t w = rx2 - rx1, h = ry2 - ry1;
    const int32_t nx1 = std::clamp(rx1 + step(dx, scale_x), 0, std::max(0, sw - w));
    const int32_t ny1 = std::clamp(ry1 + step(dy, scale_y), 0, std::max(0, sh - h));
    if (scale_x > 0 && scale_y > 0) {
        x1 = float(nx1 / scale_x) + pad_x;
        x2 = float((nx1 + w) / scale_x) + pad_x;
        y1 = float(ny1 / scale_y) + pad_y;
        y2 = float((ny1 + h) / scale_y) + pad_y;
    }
    CalcXY();
    Draw();
}

bool TMycrop::SetWidth(int32_t value) {
    if (!HasPicture() || value < kCropMinSide) return false;
    int32_t limit;
    {
        plat::TCanvasLock lock(Bmp->Canvas()); // a decoder thread may resize the source
        limit = Bmp->Width();
    }
    if (value > limit) return false;
    const float w = float(value) / scale_x;
    const float right = float(width) - pad_x;
    if (x1 + w <= right) {
        x2 = x1 + w;
    } else {
        x2 = right;
        x1 = std::max(pad_x, right - w);
    }
    CalcXY();
    Draw();
    return true;
}

bool TMycrop::SetHeight(int32_t value) {
    if (!HasPicture() || value < kCropMinSide) return false;
    int32_t limit;
    {
        plat::TCanvasLock lock(Bmp->Canvas()); // a decoder thread may resize the source
        limit = Bmp->Height();
    }
    if (value > limit) return false;
    const float h = float(value) / scale_y;
    const float bottom = float(height) - pad_y;
    if (y1 + h <= bottom) {
        y2 = y1 + h;
    } else {
        y2 = bottom;
        y1 = std::max(pad_y, bottom - h);
    }
    CalcXY();
    Draw();
    return true;
}

bool TMycrop::SetAspect(const std::string& value) {
    const size_t colon = value.find(':');
    if (colon == std::string::npos || !HasPicture()) return false;
    const int32_t a = CropIntOrDefault(value.substr(0, colon), 16);
    const int32_t c = CropIntOrDefault(value.substr(colon + 1), 16);
    if (a <= 0 || c <= 0) return false;
    double h = double(height) / 2;
    double d = h * a / c;
    // Smaller where the picture area is narrower or lower than that.
    const double areaW = double(width) - 2.0 * pad_x, areaH = double(height) - 2.0 * pad_y;
    const double f = std::min({1.0, areaW / d, areaH / h});
    h *= f;
    d *= f;
    y1 = float((double(height) - h) / 2);
    y2 = float(double(y1) + h);
    x1 = float((double(width) - d) / 2);
    x2 = float(double(x1) + d);
    CalcXY();
    Draw();
    return true;
}

} // namespace editing
