/*
 * Draws captioned picture tiles onto a borrowed surface, tests points against them and steps them
 * through an animation. The engine owns its sprites through a list of raw pointers and hands each
 * one the current surface and background, both when the sprite is added and when either is
 * replaced. Drawing, hit testing and moving walk that list from the front, so later sprites paint
 * over earlier ones. SmoothResize supplies the enlarged picture of a hovered tile.
 */
#include "controls/Sprites.h"

#include "platform/qt/Forms.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

namespace controls {

namespace {

// An image already in the right format is returned as a cheap shared copy; Qt detaches it on the
// first write.
QImage To24(const QImage& img) {
    return img.format() == QImage::Format_BGR888 ? img : img.convertToFormat(QImage::Format_BGR888);
}

ui::TFont CaptionFont(int height) {
    ui::TFont f; // the canvas's default face and colour
    f.Height = height;
    return f;
}

} // namespace

// --- TSprite -------------------------------------------------------------------

TSprite::TSprite(std::unique_ptr<QImage> picture, int px, int py) : bmp(std::move(picture)) {
    // A missing picture becomes an empty image, so bmp can be dereferenced here; the sprite then
    // measures 0 x 0 and Draw skips it.
    if (!bmp) bmp = std::make_unique<QImage>();
    if (!bmp->isNull()) *bmp = To24(*bmp);
    x = px;
    y = py;
    w = bmp->width();
    h = bmp->height();
    SrcRect = ui::Rect(0, 0, w, h);
    TgeRect = ui::Rect(x, y, x + w, y + h);
}

TSprite::~TSprite() = default;

// Steps down from 16 one unit at a time, measuring the text anew each time, until it fits in
// CaptionWidth. The last step is from 2 to 1, so an extremely long text ends at 1 even if it is
// still too wide.
int TSprite::CaptionHeight(const std::string& text) {
    int height = 16;
    ui::TCanvas probe;
    probe.Font = CaptionFont(height);
    while (probe.TextWidth(text) > CaptionWidth && height >= 2) {
        --height;
        probe.Font = CaptionFont(height);
    }
    return height;
}

void TSprite::Draw() {
    if (!bmp || bmp->isNull() || !Surface) return;
    // The caption becomes part of the picture.
    {
        // The bar is filled before the text is written, so repeated draws, or a changed icon,
        // never leave old letters in the picture. The inner block ends this canvas before bmp is
        // read below.
        ui::TCanvas c(bmp.get());
        c.Brush.Color = CaptionColour;
        c.Brush.Style = ui::bsSolid;
        c.Font = CaptionFont(CaptionHeight(icon));
        const ui::TRect bar = ui::Rect(0, CaptionTop, CaptionWidth, CaptionBottom);
        c.FillRect(bar);
        c.Brush.Style = ui::bsClear;
        ui::TRect r = bar;
        c.DrawText(icon, r, ui::DT_CENTER | ui::DT_SINGLELINE | ui::DT_NOPREFIX | ui::DT_NOCLIP);
    }
    ui::TCanvas s(Surface);
    if (!is_Rect) {
        s.CopyRect(TgeRect, *bmp, SrcRect);
        return;
    }
    // TgeRect may be empty, as RestAni makes it, hence the minimum of one pixel each way.
    const QImage big = SmoothResize(*bmp, std::max(TgeRect.Width(), 1), std::max(TgeRect.Height(), 1));
    s.Draw(TgeRect.Left, TgeRect.Top, big);
    s.Brush.Style = ui::bsClear;
    s.Pen.Color = FrameColour;
    s.Pen.Width = 2;
    s.Rectangle(TgeRect.Left, TgeRect.Top, TgeRect.Right, TgeRect.Bottom);
}

// --- TSpriteList ---------------------------------------------------------------

int TSpriteList::IndexOf(const TSprite* item) const {
    auto it = std::find(FItems.begin(), FItems.end(), item);
    return it == FItems.end() ? -1 : int(it - FItems.begin());
}

// --- TSpriteEngine -------------------------------------------------------------

TSpriteEngine::TSpriteEngine(QImage* surface) : FSurface(surface) {}

TSpriteEngine::~TSpriteEngine() {
    Clear();
}

// Sprites hold their own copy of the pointer, so each must be told; otherwise they would go on
// drawing to the old image.
void TSpriteEngine::SetSurface(QImage* s) {
    FSurface = s;
    for (int i = 0; i < FSprites.Count(); ++i)
        FSprites.Get(i)->Surface = s;
}

void TSpriteEngine::SetBackgroundSurface(QImage* b) {
    FBackground = b;
    for (int i = 0; i < FSprites.Count(); ++i)
        FSprites.Get(i)->Background = b;
}

void TSpriteEngine::Clear() {
    for (int i = 0; i < FSprites.Count(); ++i)
        delete FSprites.Get(i);
    FSprites.Clear();
}

void TSpriteEngine::AddSprite(TSprite* item) {
    item->Surface = FSurface;
    item->Background = FBackground;
    item->ParentList = &FSprites;
    item->ParentEngine = this;
    FSprites.Add(item);
}

// An item that is not in the list is ignored. A removed sprite keeps its surface and parent
// pointers.
void TSpriteEngine::RemoveSprite(TSprite* item) {
    const int i = FSprites.IndexOf(item);
    if (i >= 0) FSprites.Delete(i);
}

int TSpriteEngine::Draw() {
    for (int i = 0; i < FSprites.Count(); ++i)
        FSprites.Get(i)->Draw();
    return 0;
}

int TSpriteEngine::DrawBackground() {
    if (FSurface && FBackground) {
        ui::TCanvas c(FBackground);
        c.Draw(0, 0, *FSurface);
    }
    return 0;
}

// The base TSprite::isRect does nothing, so only derived sprites that override it can change
// is_Rect and be hit.
int TSpriteEngine::isRect(int px, int py, bool mouse_down) {
    for (int i = 0; i < FSprites.Count(); ++i) {
        TSprite* s = FSprites.Get(i);
        s->isRect(px, py);
        if (mouse_down && s->is_Rect) return s->Index;
    }
    return -1;
}

// Collapses each target to a zero-width line at the tile's middle, full height: x = 10 and w = 80
// give left = right = 50. AniSleep becomes 0, -2, -4 and so on, a different start value for each
// tile in list order.
void TSpriteEngine::RestAni() {
    for (int i = 0; i < FSprites.Count(); ++i) {
        TSprite* s = FSprites.Get(i);
        s->TgeRect = ui::Rect(s->x + s->w / 2, s->y, s->x + s->w / 2, s->y + s->h);
        s->trun = true;
        s->AniSleep = -2 * i;
    }
}

// Kill only marks a sprite and this loop frees it after its Move returns, so a sprite may kill
// itself from within Move.
void TSpriteEngine::Move() {
    int i = 0;
    while (i < FSprites.Count()) {
        TSprite* s = FSprites.Get(i);
        s->Move();
        if (s->isDead) {
            FSprites.Delete(i);
            delete s;
            continue; // the sprite that took its place
        }
        ++i;
    }
}

// --- Smooth resize ---------------------------------------------------------------

QImage SmoothResize(const QImage& srcAny, int w, int h) {
    const QImage src = To24(srcAny);
    QImage dst(std::max(w, 0), std::max(h, 0), QImage::Format_BGR888);
    if (dst.isNull() || src.isNull()) return dst;
    const int sw = src.width(), sh = src.height();
    constexpr int kOne = 1 << 15;
    // Source position of destination pixel i in 15-bit fixed point.
    auto pos = [](int i, int dn, int sn) -> int64_t {
        // Avoids a division by zero for a one-pixel target, which takes the first source pixel.
        // Otherwise ends map onto ends: from 3 pixels to 5, i = 1 gives 1 * 2 * 32768 / 4 = 16384,
        // halfway between source pixels 0 and 1.
        if (dn <= 1 || sn <= 1) return 0;
        return int64_t(i) * (sn - 1) * kOne / (dn - 1);
    };
    for (int yy = 0; yy < h; ++yy) {
        const int64_t fy = pos(yy, h, sh);
        // The upper neighbour is clamped because the last target row lands exactly on the last
        // source row, where y0 + 1 would be outside the image.
        const int y0 = int(fy >> 15), y1 = std::min(y0 + 1, sh - 1);
        const int wy = int(fy & (kOne - 1));
        const uchar* r0 = src.constScanLine(y0);
        const uchar* r1 = src.constScanLine(y1);
        uchar* out = dst.scanLine(yy);
        for (int xx = 0; xx < w; ++xx) {
            const int64_t fx = pos(xx, w, sw);
            const int x0 = int(fx >> 15), x1 = std::min(x0 + 1, sw - 1);
            const int wx = int(fx & (kOne - 1));
            for (int c = 0; c < 3; ++c) {
                const int top = r0[x0 * 3 + c] * (kOne - wx) + r0[x1 * 3 + c] * wx;
                const int bottom = r1[x0 * 3 + c] * (kOne - wx) + r1[x1 * 3 + c] * wx;
                // Two 15-bit weights make a 30-bit scale, which needs 64-bit arithmetic; adding 1
                // << 29, half a unit, rounds to nearest instead of down.
                const int64_t v = (int64_t(top) * (kOne - wy) + int64_t(bottom) * wy + (int64_t(1) << 29)) >> 30;
                out[xx * 3 + c] = uchar(std::clamp<int64_t>(v, 0, 255));
            }
        }
    }
    return dst;
}

} // namespace controls
