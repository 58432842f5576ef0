#include "editing/core/MyWatermark.h"

#include "editing/core/BitmapEffects.h"
#include "platform/FPU.h"
#include "platform/Random.h"
#include "shell/model/ViewHelpers.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QString>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace editing {

using BitmapEffects::TPoint;

namespace {

int32_t Round(double v) {
    return plat::RoundHalfEven32(v);
}

struct TDegreeTables {
    std::array<float, 360> Sin{}, Cos{};
    TDegreeTables() {
        for (int d = 0; d < 360; ++d) {
            Sin[size_t(d)] = float(std::sin(d * 3.1415926 / 180));
            Cos[size_t(d)] = float(std::cos(d * 3.1415926 / 180));
        }
    }
};

const TDegreeTables& Tables() {
    static const TDegreeTables t; // made once, read-only afterwards
    return t;
}

size_t DegreeIndex(int32_t a) {
    int32_t r = a % 360;
    if (r < 0) r += 360;
    return size_t(r);
}

bool WatermarkUsable(const plat::TBitmap& b) {
    return b.PixelFormat() == plat::pf24bit && !b.Empty();
}

// A 24-bit copy of any picture.
std::shared_ptr<const plat::TBitmap> WatermarkCopy24(const plat::TBitmap& ASource) {
    auto b = std::make_shared<plat::TBitmap>();
    b->Assign(ASource);
    b->SetPixelFormat(plat::pf24bit);
    return b;
}

std::shared_ptr<const plat::TBitmap> Flat(int32_t w, int32_t h, plat::TColor c) {
    auto b = std::make_shared<plat::TBitmap>(w, h, plat::pf24bit);
    BitmapEffects::FillRGB(*b, plat::ColorR(c), plat::ColorG(c), plat::ColorB(c));
    return b;
}

// AWork := ABak at w x h unless it already has that size.
void Fit(std::unique_ptr<plat::TBitmap>& AWork, const plat::TBitmap& ABak, int32_t w, int32_t h) {
    if (AWork && AWork->Width() == w && AWork->Height() == h) return;
    auto b = std::make_unique<plat::TBitmap>(w, h, plat::pf24bit);
    if (!SmoothResizeBitmap(ABak, *b, w, h)) BitmapEffects::FillRGB(*b, 0, 0, 0);
    AWork = std::move(b);
}

// The font of a text watermark: its family with a pixel size whose line
// height comes near the cell height asked for (measured once at 100 px and
// scaled: the metrics grow in proportion within a pixel).
QFont TextFont(const std::string& AName, int32_t ACellHeight) {
    QFont f(QString::fromStdString(AName));
    f.setStyleStrategy(QFont::StyleStrategy(QFont::NoSubpixelAntialias | QFont::PreferAntialias));
    f.setPixelSize(100);
    const int h100 = std::max(1, QFontMetrics(f).height());
    f.setPixelSize(std::max(1, Round(double(ACellHeight) * 100 / h100)));
    return f;
}

void PutPixel(plat::TBitmap& b, int32_t x, int32_t y, uint8_t v) {
    if (x < 0 || y < 0 || x >= b.Width() || y >= b.Height()) return;
    uint8_t* p = b.ScanLine(y) + size_t(x) * 3;
    p[0] = p[1] = p[2] = v;
}

// A dotted black line (every other pixel, the first one set) from A to B.
void DottedLine(plat::TBitmap& b, TPoint A, TPoint B, int& phase) {
    int64_t x = A.X, y = A.Y;
    const int64_t dx = std::llabs(int64_t(B.X) - A.X), dy = -std::llabs(int64_t(B.Y) - A.Y);
    const int sx = A.X < B.X ? 1 : -1, sy = A.Y < B.Y ? 1 : -1;
    int64_t err = dx + dy;
    // A line far outside the picture is not walked pixel by pixel.
    if (dx > 100000 || -dy > 100000) return;
    while (true) {
        if ((phase++ & 1) == 0) PutPixel(b, int32_t(x), int32_t(y), 0);
        if (x == B.X && y == B.Y) break;
        const int64_t e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

// The class library's Rectangle from (L, T) to (R, B), right and bottom
// excluded: a white 1-pixel edge around a black inside.
void HandleSquare(plat::TBitmap& b, int32_t L, int32_t T, int32_t R, int32_t B) {
    for (int32_t y = T; y < B; ++y)
        for (int32_t x = L; x < R; ++x)
            PutPixel(b, x, y, (x == L || x == R - 1 || y == T || y == B - 1) ? 255 : 0);
}

// The four corners of the box at (x0, y0) of w x h turned by -AAngle
// degrees about (cx, cy) (the sense of RotateMaskBlend's -AAngle); the
// corners themselves when the angle is a whole turn.
struct TTurnedBox {
    float x[4], y[4];
};
TTurnedBox TurnBox(float x0, float y0, float w, float h, float cx, float cy, int32_t AAngle) {
    TTurnedBox t{{x0, x0 + w, x0 + w, x0}, {y0, y0, y0 + h, y0 + h}};
    if (AAngle % 360 == 0) return t;
    const float c = CosDeg(-(AAngle % 360)), s = SinDeg(-(AAngle % 360));
    for (int k = 0; k < 4; ++k) {
        const float dx = t.x[k] - cx, dy = t.y[k] - cy;
        t.x[k] = cx + c * dx - s * dy;
        t.y[k] = cy + s * dx + c * dy;
    }
    return t;
}

TPoint Rounded(float x, float y) {
    return TPoint{Round(x), Round(y)};
}

} // namespace

TWatermarkFit WatermarkPreviewFit(int32_t AFrameWidth, int32_t AFrameHeight, int32_t ABoxWidth, int32_t ABoxHeight) {
    TWatermarkFit f;
    const TFittedRect r = FittedRect(AFrameWidth, AFrameHeight, ABoxWidth, ABoxHeight);
    if (r.Width <= 0 || r.Height <= 0) return f;
    f.Width = r.Width;
    f.Height = r.Height;
    f.Left = r.Left;
    f.Top = r.Top;
    f.ScaleX = float(r.Width) / float(AFrameWidth);
    f.ScaleY = float(r.Height) / float(AFrameHeight);
    f.OffsetX = Round(double(r.Left) / double(f.ScaleX));
    f.OffsetY = Round(double(r.Top) / double(f.ScaleY));
    return f;
}

TTextLineSize MeasureTextLine(const std::string& AFontName, int32_t AFontSize, const std::string& ALine) {
    TTextLineSize r;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return r;
    const QFontMetrics fm(TextFont(AFontName, TWatermark::BoundFontSize(AFontSize)));
    r.Width = fm.horizontalAdvance(QString::fromStdString(ALine));
    r.Height = fm.height();
    return r;
}

TWatermarkOrigin RandomWatermarkOrigin(const TWatermarkFit& AFit, int32_t APictureWidth, int32_t APictureHeight) {
    // One axis: the box's scaled size w, the room the picture leaves in
    // preview pixels, a random frame position within it, and the preview
    // margin in frame units in front (SetScale multiplies the sum back).
    const auto axis = [](float scale, int32_t left, int32_t fitted, int32_t size) {
        if (!(scale > 0)) return int32_t(0);
        const int32_t w = std::max(Round(double(size) * scale), TWatermark::kMinBoxSide);
        const int32_t room = std::max(fitted - w, 0);
        // Frame positions whose scaled, rounded place stays within the room
        // (the first one's rounding taken into account, so that the box's
        // far side never passes the picture's by a pixel).
        const int32_t start = int32_t(std::ceil(left / double(scale)));
        int32_t last = int32_t(std::floor((left + room) / double(scale)));
        while (last > start && Round(double(last) * scale) > left + room)
            --last;
        const int32_t span = std::max(last - start, 0);
        return int32_t(start + plat::Random(span + 1));
    };
    TWatermarkOrigin o;
    o.X = axis(AFit.ScaleX, AFit.Left, AFit.Width, APictureWidth);
    o.Y = axis(AFit.ScaleY, AFit.Top, AFit.Height, APictureHeight);
    return o;
}

float SinDeg(int32_t ADegrees) {
    return Tables().Sin[DegreeIndex(ADegrees)];
}

float CosDeg(int32_t ADegrees) {
    return Tables().Cos[DegreeIndex(ADegrees)];
}

void BlurNeighbours(plat::TBitmap& ABmp) {
    const int bpp = ABmp.PixelFormat() == plat::pf24bit ? 3 : ABmp.PixelFormat() == plat::pf32bit ? 4 : 0;
    if (!bpp || ABmp.Empty()) return;
    const int w = ABmp.Width(), h = ABmp.Height();
    for (int y = h - 1; y >= 0; --y) {
        uint8_t* row = ABmp.ScanLine(y);
        uint8_t* up = y > 0 ? ABmp.ScanLine(y - 1) : nullptr;
        uint8_t* down = y + 1 < h ? ABmp.ScanLine(y + 1) : nullptr;
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const size_t i = size_t(x) * bpp + c;
                int sum = 0;
                if (up) sum += up[i];
                if (down) sum += down[i];
                if (x > 0) sum += row[i - bpp];
                if (x + 1 < w) sum += row[i + bpp];
                row[i] = uint8_t(sum >> 2);
            }
    }
}

// ---- TWatermark ----------------------------------------------------------

TWatermark::TWatermark(const plat::TBitmap& APicture, const plat::TBitmap& AMask, int32_t _x, int32_t _y) {
    FKind = TWatermarkKind::Picture;
    bmp_s_bak = WatermarkCopy24(APicture);
    if (AMask.Width() == APicture.Width() && AMask.Height() == APicture.Height()) {
        bmp_mask_bak = WatermarkCopy24(AMask);
    } else {
        auto m = std::make_shared<plat::TBitmap>(APicture.Width(), APicture.Height(), plat::pf24bit);
        SmoothResizeBitmap(AMask, *m, m->Width(), m->Height());
        bmp_mask_bak = m;
    }
    bmp_sd_bak = bmp_sdmask_bak = Flat(1, 1, 0);
    width = APicture.Width();
    height = APicture.Height();
    X = _x;
    Y = _y;
    SetBox();
}

TWatermark::TWatermark(int32_t _x, int32_t _y) {
    FKind = TWatermarkKind::Text;
    TEXT = {std::string()};
    bmp_s_bak = bmp_mask_bak = bmp_sd_bak = bmp_sdmask_bak = Flat(1, 1, 0);
    width = height = kMinBoxSide;
    X = _x;
    Y = _y;
    SetBox();
}

TWatermark::~TWatermark() = default;

std::unique_ptr<TWatermark> TWatermark::Snapshot() const {
    std::unique_ptr<TWatermark> s(new TWatermark());
    s->width = width;
    s->height = height;
    s->feel = feel;
    s->px1 = px1, s->px2 = px2, s->px3 = px3, s->px4 = px4;
    s->py1 = py1, s->py2 = py2, s->py3 = py3, s->py4 = py4;
    s->tpx1 = tpx1, s->tpx2 = tpx2, s->tpx3 = tpx3, s->tpx4 = tpx4;
    s->tpy1 = tpy1, s->tpy2 = tpy2, s->tpy3 = tpy3, s->tpy4 = tpy4;
    s->X = X, s->Y = Y, s->CX = CX, s->CY = CY;
    s->angle = angle;
    s->alpha = alpha;
    s->scale_w = scale_w, s->scale_h = scale_h;
    s->select = false; // a frame never shows the selection
    s->sb = -1;
    s->fontname = fontname;
    s->fontsize = fontsize;
    s->shadowDis = shadowDis;
    s->Haveshadow = Haveshadow;
    s->fontcolor = fontcolor;
    s->shadowcolor = shadowcolor;
    s->pad_x = pad_x, s->pad_y = pad_y;
    s->FKind = FKind;
    s->TEXT = TEXT;
    s->bmp_s_bak = bmp_s_bak;
    s->bmp_mask_bak = bmp_mask_bak;
    s->bmp_sd_bak = bmp_sd_bak;
    s->bmp_sdmask_bak = bmp_sdmask_bak;
    return s;
}

bool TWatermark::SameAs(const TWatermark& o) const {
    const bool box = width == o.width && height == o.height && X == o.X && Y == o.Y && angle == o.angle &&
                     alpha == o.alpha && scale_w == o.scale_w && scale_h == o.scale_h && pad_x == o.pad_x &&
                     pad_y == o.pad_y;
    if (!box || FKind != o.FKind) return false;
    if (!IsText()) return bmp_s_bak == o.bmp_s_bak && bmp_mask_bak == o.bmp_mask_bak;
    // A text is the same when it would be rendered the same.
    return TEXT == o.TEXT && fontname == o.fontname && fontsize == o.fontsize && shadowDis == o.shadowDis &&
           Haveshadow == o.Haveshadow && fontcolor == o.fontcolor && shadowcolor == o.shadowcolor;
}

void TWatermark::SetText(const std::vector<std::string>& ALines) {
    if (!IsText()) return;
    TEXT = ALines.empty() ? std::vector<std::string>{std::string()} : ALines;
}

int32_t TWatermark::BoundFontSize(int32_t ASize) {
    return std::clamp(ASize, kMinFontSize, kMaxFontSize);
}

void TWatermark::SetFontSize(int32_t ASize) {
    fontsize = BoundFontSize(ASize);
}

void TWatermark::MakeText(bool AFix) {
    if (!IsText()) return;
    if (TEXT.empty()) TEXT.emplace_back();
    fontsize = BoundFontSize(fontsize);
    const int n = int(TEXT.size());
    const bool canRender = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;

    // 1. Measure: the widest line gives W and H (ties keep the first).
    // No font is made without the application (Qt's fonts need it).
    std::optional<QFont> font;
    int W = 0, H = 0;
    std::vector<QString> lines;
    lines.reserve(size_t(n));
    for (const std::string& l : TEXT)
        lines.push_back(QString::fromStdString(l));
    if (canRender) {
        font = TextFont(fontname, fontsize);
        const QFontMetrics fm(*font);
        bool first = true;
        for (const QString& l : lines) {
            const int w = fm.horizontalAdvance(l);
            if (first || w > W) {
                W = w;
                H = fm.height();
                first = false;
            }
        }
    }
    if (W < 1) W = 50;
    if (H < 1) H = 20;

    // 2. The box: 0.1 and 0.2 as single-precision values.
    const double tenth = double(0.1f), fifth = double(0.2f);
    const int bw = std::clamp(Round(double(W) * tenth + W), 1, kMaxTextSide);
    const int bh = std::clamp(Round(double(H) * fifth * (n + 1) + double(H) * n), 1, kMaxTextSide);

    // 3. The picture: flat in the text colour.
    bmp_s_bak = Flat(bw, bh, fontcolor);

    // 4. The mask: white lines on black.
    auto mask = std::make_shared<plat::TBitmap>(bw, bh, plat::pf24bit); // zero: black
    if (canRender) {
        QImage img(bw, bh, QImage::Format_RGB32);
        img.fill(Qt::black);
        {
            QPainter p(&img);
            p.setFont(*font);
            p.setPen(Qt::white);
            const QFontMetrics fm(*font);
            // A line wider than the largest picture starts as a line that
            // fills it would, and is cut at its right edge.
            const bool cut = Round(double(W) * tenth + W) > bw;
            const int x = Round((cut ? double(bw) / (1 + tenth) : double(W)) * 0.05), top = Round(H * 0.2);
            for (int i = 0; i < n; ++i) {
                const int64_t y = int64_t(top) + int64_t(i) * (top + H);
                if (y >= bh) break; // the rest lies below the picture
                p.drawText(QPoint(x, int(y) + fm.ascent()), lines[size_t(i)]);
            }
        }
        for (int y = 0; y < bh; ++y) {
            const QRgb* s = reinterpret_cast<const QRgb*>(img.constScanLine(y));
            uint8_t* d = mask->ScanLine(y);
            for (int x = 0; x < bw; ++x, d += 3)
                d[0] = d[1] = d[2] = uint8_t(qGreen(s[x]));
        }
    }
    bmp_mask_bak = mask;

    // 5. The soft shadow's mask: the mask blurred twice.
    auto sdmask = std::make_shared<plat::TBitmap>();
    sdmask->Assign(*mask);
    BlurNeighbours(*sdmask);
    BlurNeighbours(*sdmask);
    bmp_sdmask_bak = sdmask;

    // 6. The shadow: flat in its colour.
    bmp_sd_bak = Flat(bw, bh, shadowcolor);

    // The working pictures are made anew at the next drawing.
    bmp_s.reset();
    bmp_mask.reset();
    bmp_sd.reset();
    bmp_sdmask.reset();

    // 7. The box takes the picture's size unless it is kept.
    if (!AFix) {
        width = bw;
        height = bh;
    }
    SetBox();
}

void TWatermark::SetBox() {
    width = std::max(width, kMinBoxSide);
    height = std::max(height, kMinBoxSide);
    CX = X + width / 2;
    CY = Y + height / 2;
    px1 = px4 = float(X);
    px2 = px3 = float(int64_t(X) + width);
    py1 = py2 = float(Y);
    py3 = py4 = float(int64_t(Y) + height);
    TurnCorners(float(CX), float(CY));
}

void TWatermark::TurnCorners(float cx, float cy) {
    const TTurnedBox t = TurnBox(px1, py1, px2 - px1, py3 - py1, cx, cy, angle);
    tpx1 = t.x[0], tpx2 = t.x[1], tpx3 = t.x[2], tpx4 = t.x[3];
    tpy1 = t.y[0], tpy2 = t.y[1], tpy3 = t.y[2], tpy4 = t.y[3];
}

void TWatermark::Draw(plat::TBitmap& ABg, bool AIsRun) {
    if (!WatermarkUsable(ABg)) return;
    if (!(std::isfinite(scale_w) && std::isfinite(scale_h) && scale_w > 0 && scale_h > 0)) return;
    plat::TCanvasLock lock(ABg.Canvas());
    // Never larger than a few frames, never placed where the arithmetic
    // could overflow: a broken scale cannot allocate or wrap.
    const int64_t limit = std::max({4 * int64_t(ABg.Width()), 4 * int64_t(ABg.Height()), int64_t(kMaxTextSide)});
    const auto place = [&](int64_t v) { return int32_t(std::clamp<int64_t>(v, -limit, limit)); };
    int32_t x0, y0, w, h, offset;
    if (!AIsRun) {
        x0 = X, y0 = Y, w = width, h = height;
        offset = Round(double(shadowDis) * scale_w);
    } else {
        w = place(Round(double(width) / scale_w));
        h = place(Round(double(height) / scale_h));
        x0 = place(int64_t(Round(double(X) / scale_w)) - pad_x);
        y0 = place(int64_t(Round(double(Y) / scale_h)) - pad_y);
        offset = shadowDis;
    }
    w = std::max(w, 1);
    h = std::max(h, 1);
    const int32_t cx = AIsRun ? w / 2 + x0 : CX, cy = AIsRun ? h / 2 + y0 : CY;

    Fit(bmp_s, *bmp_s_bak, w, h);
    Fit(bmp_mask, *bmp_mask_bak, w, h);
    const bool shadow = Haveshadow && IsText();
    if (shadow) {
        Fit(bmp_sd, *bmp_sd_bak, w, h);
        Fit(bmp_sdmask, *bmp_sdmask_bak, w, h);
    }

    const TTurnedBox t = TurnBox(float(x0), float(y0), float(w), float(h), float(cx), float(cy), angle);
    if (!AIsRun) {
        // Hit tests and the selection frame use the corners as drawn.
        tpx1 = t.x[0], tpx2 = t.x[1], tpx3 = t.x[2], tpx4 = t.x[3];
        tpy1 = t.y[0], tpy2 = t.y[1], tpy3 = t.y[2], tpy4 = t.y[3];
    }
    if (angle % 360 == 0) {
        if (shadow) BitmapEffects::MaskBlendAt(*bmp_sd, *bmp_sdmask, ABg, x0 + offset, y0 + offset, alpha);
        BitmapEffects::MaskBlendAt(*bmp_s, *bmp_mask, ABg, x0, y0, alpha);
    } else {
        // The turned top-left corner is turned corner 1 itself, so the picture
        // lies exactly in the frame drawn around it.
        const int32_t u = Round(t.x[0]), v = Round(t.y[0]);
        if (shadow)
            BitmapEffects::RotateMaskBlend(*bmp_sd, *bmp_sdmask, ABg, u + offset, v + offset, alpha, -angle, false);
        BitmapEffects::RotateMaskBlend(*bmp_s, *bmp_mask, ABg, u, v, alpha, -angle, false);
    }
    if (select && !AIsRun) DrawSelection(ABg);
}

void TWatermark::DrawSelection(plat::TBitmap& ABg) const {
    const TPoint c1 = Rounded(tpx1, tpy1), c2 = Rounded(tpx2, tpy2), c3 = Rounded(tpx3, tpy3), c4 = Rounded(tpx4, tpy4);
    int phase = 0;
    DottedLine(ABg, c1, c2, phase);
    DottedLine(ABg, c2, c3, phase);
    DottedLine(ABg, c3, c4, phase);
    DottedLine(ABg, c4, c1, phase);
    const TPoint handles[8] = {
        c1, BitmapEffects::MidPoint(tpx1, tpy1, tpx2, tpy2), c2, BitmapEffects::MidPoint(tpx2, tpy2, tpx3, tpy3),
        c3, BitmapEffects::MidPoint(tpx3, tpy3, tpx4, tpy4), c4, BitmapEffects::MidPoint(tpx4, tpy4, tpx1, tpy1)};
    for (const TPoint& p : handles)
        HandleSquare(ABg, p.X - feel, p.Y - feel, p.X + feel, p.Y + feel);
}

void TWatermark::Move(int32_t _x, int32_t _y) {
    X += _x;
    Y += _y;
    SetBox();
}

void TWatermark::Rotate(int32_t _angle) {
    angle = int32_t((int64_t(angle) + _angle) % 360);
    if (angle < 0) angle += 360;
    TurnCorners(float(CX), float(CY));
}

void TWatermark::SetAlpha(int32_t _alpha) {
    alpha = std::clamp(_alpha, 0, 255);
}

bool TWatermark::is_Select(int32_t x, int32_t y) {
    using BitmapEffects::PointInQuad;
    using BitmapEffects::PointNearLine;
    const bool inside = PointInQuad(x, y, tpx1, tpy1, tpx2, tpy2, tpx3, tpy3, tpx4, tpy4);
    const float f = float(feel);
    const auto inSquare = [&](float cx, float cy) {
        return PointInQuad(x, y, cx - f, cy - f, cx + f, cy - f, cx + f, cy + f, cx - f, cy + f);
    };
    const TPoint P{x, y};
    const TPoint c1 = Rounded(tpx1, tpy1), c2 = Rounded(tpx2, tpy2), c3 = Rounded(tpx3, tpy3), c4 = Rounded(tpx4, tpy4);
    if (inSquare(tpx1, tpy1))
        sb = 5;
    else if (inSquare(tpx2, tpy2))
        sb = 6;
    else if (inSquare(tpx3, tpy3))
        sb = 7;
    else if (inSquare(tpx4, tpy4))
        sb = 8;
    else if (PointNearLine(P, c1, c2, 5))
        sb = 1;
    else if (PointNearLine(P, c4, c3, 5))
        sb = 2;
    else if (PointNearLine(P, c1, c4, 5))
        sb = 3;
    else if (PointNearLine(P, c2, c3, 5))
        sb = 4;
    else
        sb = inside ? 0 : -1;
    return inside;
}

void TWatermark::SizeChange(int32_t _x, int32_t _y) {
    if (sb < 1 || sb > 8) return;
    const TPoint P{_x, _y};
    const TPoint T[5] = {{}, Rounded(tpx1, tpy1), Rounded(tpx2, tpy2), Rounded(tpx3, tpy3), Rounded(tpx4, tpy4)};
    const auto d = [&](int a, int b) { return float(BitmapEffects::PointToSegmentDistance(P, T[a], T[b])); };
    // The corner that stays: opposite the dragged edge or corner.
    static constexpr int kAnchor[9] = {0, 4, 1, 2, 1, 3, 4, 1, 2};
    const int anchor = kAnchor[sb];
    const float ax = (anchor == 1 ? tpx1 : anchor == 2 ? tpx2 : anchor == 3 ? tpx3 : tpx4);
    const float ay = (anchor == 1 ? tpy1 : anchor == 2 ? tpy2 : anchor == 3 ? tpy3 : tpy4);
    float h, w;
    switch (sb) {
    case 1:
        h = d(4, 3);
        py1 = py4 - h;
        py2 = py3 - h;
        break;
    case 2:
        h = d(1, 2);
        py3 = py2 + h;
        py4 = py1 + h;
        break;
    case 3:
        w = d(2, 3);
        px1 = px2 - w;
        px4 = px3 - w;
        break;
    case 4:
        w = d(1, 4);
        px2 = px1 + w;
        px3 = px4 + w;
        break;
    case 5:
        h = d(3, 4);
        py2 = py3 - h;
        w = d(2, 3);
        px1 = px4 = px3 - w;
        py1 = py2;
        break;
    case 6:
        h = d(3, 4);
        py1 = py4 - h;
        w = d(1, 4);
        px2 = px3 = px4 + w;
        py2 = py1;
        break;
    case 7:
        h = d(1, 2);
        py4 = py1 + h;
        w = d(1, 4);
        px2 = px3 = px1 + w;
        py3 = py4;
        break;
    case 8:
        h = d(1, 2);
        py3 = py2 + h;
        w = d(2, 3);
        px1 = px4 = px2 - w;
        py4 = py3;
        break;
    default:
        break;
    }
    // The box never shrinks below its minimum.
    const int32_t nw = std::max(Round(std::fabs(px2 - px1)), kMinBoxSide);
    const int32_t nh = std::max(Round(std::fabs(py3 - py2)), kMinBoxSide);
    if (sb == 1 || sb == 3 || sb == 5) {
        X += width - nw;
        Y += height - nh;
    } else if (sb == 6) {
        Y += height - nh;
    } else if (sb == 8) {
        X += width - nw;
    }
    width = nw;
    height = nh;
    SetBox();
    // The centre moved with the size: on a turned box the box is shifted so
    // that the opposite side (its corner) stays where it was on the screen
    // and the dragged side passes through the pointer. (A no-op unturned.)
    if (angle % 360 != 0) {
        const auto corner = [&](int k, float& x, float& y) {
            const float xs[4] = {tpx1, tpx2, tpx3, tpx4}, ys[4] = {tpy1, tpy2, tpy3, tpy4};
            x = xs[k - 1];
            y = ys[k - 1];
        };
        float nx, ny;
        corner(anchor, nx, ny);
        X += Round(ax - nx);
        Y += Round(ay - ny);
        SetBox();
    }
}

void TWatermark::SetScale(float sw, float sh) {
    scale_w = sw;
    scale_h = sh;
    width = Round(double(width) * sw);
    height = Round(double(height) * sh);
    X = Round(double(sw) * X);
    Y = Round(double(sh) * Y);
    SetBox();
}

void TWatermark::SetPadXY(int32_t _x, int32_t _y) {
    pad_x = _x;
    pad_y = _y;
}

void TWatermark::SetFit(const TWatermarkFit& AFit) {
    scale_w = AFit.ScaleX;
    scale_h = AFit.ScaleY;
    pad_x = AFit.OffsetX;
    pad_y = AFit.OffsetY;
}

} // namespace editing
