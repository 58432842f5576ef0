// Four-frame picture strips made in code for the skinned-control tests.
#pragma once

#include "platform/qt/Graphics.h"
#include "tests/platform_qt/QtTestEnv.h"

#include <array>

namespace striptest {

// Frame colours (0x00BBGGRR): normal, hover, down, disabled.
constexpr ui::TColor kNormal = 0x000000, kHover = 0xC8C8C8, kDown = 0xFF0000, kDisabled = 0x00FF00;

// A 24-bit strip of four solid frames of fw x fh pixels (extra columns
// beyond 4 * fw are white).
inline ui::TPicture Strip(int fw, int fh, int width = -1,
                          std::array<ui::TColor, 4> colours = {kNormal, kHover, kDown, kDisabled}) {
    ui::TPicture pic;
    plat::TBitmap& b = pic.NewBitmap(width < 0 ? 4 * fw : width, fh, plat::pf24bit);
    for (int y = 0; y < fh; ++y)
        for (int x = 0; x < b.Width(); ++x)
            b.SetPixel(x, y, x / fw < 4 ? colours[size_t(x / fw)] : ui::clWhite);
    return pic;
}

// Whether some pixel of a rectangle of img lies within tol of a colour in
// every channel.
inline bool HasColour(const QImage& img, const ui::TRect& r, ui::TColor c, int tol = 12) {
    for (int y = std::max(r.Top, 0); y < std::min(r.Bottom, img.height()); ++y)
        for (int x = std::max(r.Left, 0); x < std::min(r.Right, img.width()); ++x) {
            QColor q = img.pixelColor(x, y);
            if (std::abs(q.red() - plat::ColorR(c)) <= tol && std::abs(q.green() - plat::ColorG(c)) <= tol &&
                std::abs(q.blue() - plat::ColorB(c)) <= tol)
                return true;
        }
    return false;
}

// Bounding box of pixels that differ from a background colour by more than
// tol in some channel (empty rectangle when there are none).
inline ui::TRect InkBox(const QImage& img, ui::TColor bg, int tol = 60) {
    ui::TRect box{img.width(), img.height(), -1, -1};
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            QColor q = img.pixelColor(x, y);
            if (std::abs(q.red() - plat::ColorR(bg)) > tol || std::abs(q.green() - plat::ColorG(bg)) > tol ||
                std::abs(q.blue() - plat::ColorB(bg)) > tol) {
                box.Left = std::min(box.Left, x);
                box.Top = std::min(box.Top, y);
                box.Right = std::max(box.Right, x + 1);
                box.Bottom = std::max(box.Bottom, y + 1);
            }
        }
    return box;
}

} // namespace striptest
