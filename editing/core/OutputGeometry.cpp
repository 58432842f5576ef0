#include "editing/core/OutputGeometry.h"

#include "editing/core/MyWatermark.h"
#include "platform/FPU.h"
#include "shell/model/MyType.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace editing {

TOutputGeometry ItemGeometry(const TDVDItem& I) {
    TOutputGeometry g;
    g.SourceWidth = std::max(I.S_WIDTH, 0);
    g.SourceHeight = std::max(I.S_HEIGHT, 0);
    g.Right = g.SourceWidth;
    g.Bottom = g.SourceHeight;
    if (I.Crop && I.left >= 0 && I.top >= 0 && I.right > I.left && I.bottom > I.top && I.right <= g.SourceWidth &&
        I.bottom <= g.SourceHeight) {
        g.Left = I.left;
        g.Top = I.top;
        g.Right = I.right;
        g.Bottom = I.bottom;
    }
    g.HFlip = I.hflip;
    g.VFlip = I.vflip;
    g.Turn = I.cw90 == 90 || I.cw90 == -90 ? I.cw90 : 0;
    return g;
}

namespace {

bool GeometryKnown(const TOutputGeometry& g) {
    return g.SourceWidth > 0 && g.SourceHeight > 0 && g.Right > g.Left && g.Bottom > g.Top;
}

// The frame's size before the scale: the crop, exchanged by a turn.
void TurnedCropSize(const TOutputGeometry& g, double& AWidth, double& AHeight) {
    AWidth = g.Right - g.Left;
    AHeight = g.Bottom - g.Top;
    if (g.Turn != 0) std::swap(AWidth, AHeight);
}

} // namespace

TFrameRect MapSourceRect(const TOutputGeometry& g, const TFrameRect& s, int32_t AFrameWidth, int32_t AFrameHeight) {
    if (!GeometryKnown(g)) return s; // the frame is the source
    const double cw = g.Right - g.Left, ch = g.Bottom - g.Top;
    // 1. The crop.
    double l = s.Left - g.Left, r = s.Right - g.Left, t = s.Top - g.Top, b = s.Bottom - g.Top;
    // 2. The flips, inside the crop.
    if (g.HFlip) l = cw - l, r = cw - r;
    if (g.VFlip) t = ch - t, b = ch - b;
    // 3. The quarter turn: clockwise (x, y) -> (ch - y, x), counter-clockwise
    // (x, y) -> (y, cw - x).
    if (g.Turn == 90) {
        const double nl = ch - t, nr = ch - b, nt = l, nb = r;
        l = nl, r = nr, t = nt, b = nb;
    } else if (g.Turn == -90) {
        const double nl = t, nr = b, nt = cw - l, nb = cw - r;
        l = nl, r = nr, t = nt, b = nb;
    }
    // 4. The scale to the output frame.
    double tw, th;
    TurnedCropSize(g, tw, th);
    const double sx = AFrameWidth / tw, sy = AFrameHeight / th;
    TFrameRect o{std::min(l, r) * sx, std::min(t, b) * sy, std::max(l, r) * sx, std::max(t, b) * sy};
    return o;
}

TPixelRect EffectRegionOnFrame(const TDVDItem& I, int32_t AFrameWidth, int32_t AFrameHeight) {
    const TOutputGeometry g = ItemGeometry(I);
    // The region's fractions are of the source; without a known source they
    // are of the frame.
    const double w = GeometryKnown(g) ? g.SourceWidth : AFrameWidth;
    const double h = GeometryKnown(g) ? g.SourceHeight : AFrameHeight;
    const TFrameRect s{w * I.bx1, h * I.by1, w * I.bx2, h * I.by2};
    const TFrameRect m = MapSourceRect(g, s, AFrameWidth, AFrameHeight);
    const auto px = [](double v, int32_t lim) {
        return std::clamp(plat::RoundHalfEven32(std::clamp(v, -1e9, 1e9)), 0, std::max(lim, 0));
    };
    TPixelRect p{px(m.Left, AFrameWidth), px(m.Top, AFrameHeight), px(m.Right, AFrameWidth),
                 px(m.Bottom, AFrameHeight)};
    const double sl = std::min(s.Left, s.Right), sr = std::max(s.Left, s.Right);
    const double st = std::min(s.Top, s.Bottom), sb = std::max(s.Top, s.Bottom);
    if (GeometryKnown(g) && sr > sl && sb > st && (sr <= g.Left || sl >= g.Right || sb <= g.Top || st >= g.Bottom))
        p.Gone = true;
    return p;
}

void PlaceWatermarkOnFrame(const TOutputGeometry& g, TWatermark& AMark, int32_t AFrameWidth, int32_t AFrameHeight) {
    const bool known = GeometryKnown(g);
    const int32_t sw = known ? g.SourceWidth : AFrameWidth, sh = known ? g.SourceHeight : AFrameHeight;
    const TWatermarkFit fit = WatermarkPreviewFit(sw, sh, kWatermarkBoxWidth, kWatermarkBoxHeight);
    if (fit.Width <= 0 || fit.Height <= 0 || AFrameWidth <= 0 || AFrameHeight <= 0) return;
    // The box in source pixels, as the window's fit maps it (its margins in
    // whole source pixels).
    const double bx = plat::RoundHalfEven32(AMark.X / double(fit.ScaleX)) - fit.OffsetX;
    const double by = plat::RoundHalfEven32(AMark.Y / double(fit.ScaleY)) - fit.OffsetY;
    const double bw = plat::RoundHalfEven32(AMark.width / double(fit.ScaleX));
    const double bh = plat::RoundHalfEven32(AMark.height / double(fit.ScaleY));
    const TFrameRect m = MapSourceRect(g, TFrameRect{bx, by, bx + bw, by + bh}, AFrameWidth, AFrameHeight);
    // The box keeps its own orientation: under a turn its width runs down
    // the frame and it is drawn turned by the quarter.
    double ow = m.Right - m.Left, oh = m.Bottom - m.Top;
    if (known && g.Turn != 0) std::swap(ow, oh);
    const double cx = (m.Left + m.Right) / 2, cy = (m.Top + m.Bottom) / 2;
    const double lim = 4.0 * std::max({AFrameWidth, AFrameHeight, TWatermark::kMaxTextSide});
    const auto whole = [&](double v) { return plat::RoundHalfEven32(std::clamp(v, -lim, lim)); };
    if (known && g.Turn != 0) {
        // Draw turns about (X + width / 2, Y + height / 2) in whole pixels.
        AMark.width = std::max(whole(ow), 1);
        AMark.height = std::max(whole(oh), 1);
        AMark.X = whole(cx) - AMark.width / 2;
        AMark.Y = whole(cy) - AMark.height / 2;
    } else {
        AMark.X = whole(m.Left);
        AMark.Y = whole(m.Top);
        AMark.width = std::max(whole(m.Right) - AMark.X, 1);
        AMark.height = std::max(whole(m.Bottom) - AMark.Y, 1);
    }
    if (known) {
        int32_t a = AMark.angle % 360;
        if (g.HFlip != g.VFlip) a = -a;
        // A positive angle turns the box counter-clockwise on the screen.
        a -= g.Turn;
        AMark.angle = ((a % 360) + 360) % 360;
    }
    TWatermarkFit unit;
    AMark.SetFit(unit);
}

TOutputPicture CroppedTurnedSize(const TDVDItem& I, int32_t AWidth, int32_t AHeight, bool ATurned) {
    TOutputPicture p{AWidth, AHeight};
    if (I.Crop && I.right > I.left && I.bottom > I.top) {
        p.Width = (I.right - I.left) / 2 * 2;
        p.Height = (I.bottom - I.top) / 2 * 2;
    }
    if (ATurned) std::swap(p.Width, p.Height);
    return p;
}

} // namespace editing
