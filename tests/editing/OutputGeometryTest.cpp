// What the user marks on the source (a watermark's box in the watermark
// window, the effects window's region) lands on the same picture content of
// the output frame whatever crop, flip and quarter turn the item has,
// through the conversion drawing's bitmap hook (the call the program's
// hook makes): a white picture watermark and Negate on black frames of the
// output's size, the white pixels' bounds read back.
#include "editing/core/BitmapEffects.h"
#include "editing/core/ConversionDrawing.h"
#include "editing/core/MyWatermark.h"
#include "editing/core/OutputGeometry.h"
#include "shell/model/MyType.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace editing;

namespace {

struct TOgBounds {
    int Left = 1 << 30, Top = 1 << 30, Right = -1, Bottom = -1; // right and bottom exclusive
    int Count = 0;
};

TOgBounds OgWhite(const plat::TBitmap& b) {
    TOgBounds r;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            const uint8_t* p = b.ScanLine(y) + x * 3;
            if (p[0] < 128 || p[1] < 128 || p[2] < 128) continue;
            r.Left = std::min(r.Left, x), r.Top = std::min(r.Top, y);
            r.Right = std::max(r.Right, x + 1), r.Bottom = std::max(r.Bottom, y + 1);
            r.Count++;
        }
    return r;
}

void OgBlack(plat::TBitmap& b, int w, int h) {
    b.SetPixelFormat(plat::pf24bit);
    b.SetSize(w, h);
    for (int y = 0; y < h; ++y)
        std::memset(b.ScanLine(y), 0, size_t(w) * 3);
}

// A 640 x 360 source; the crop (200, 100)-(520, 340) unless none.
void OgSource(TDVDItem& I, bool ACrop) {
    I.S_WIDTH = 640;
    I.S_HEIGHT = 360;
    I.Crop = ACrop;
    I.left = 200, I.top = 100, I.right = 520, I.bottom = 340;
}

void OgDraw(const TDVDItem& I, plat::TBitmap& AFrame) {
    BitmapEffects::BitmapEffectsStartup();
    TConversionDrawing drawing;
    bool update = true, stop = false;
    drawing.DrawBitmap(I, 0, 0, AFrame, true, update, stop);
}

} // namespace

// The watermark marked on source pixels (300, 150)-(400, 200): its box in
// the preview is that area through the source's fit into the 503 x 294 box
// (503 x 283 at top 5). The output frames are 1.5 times the cropped (and
// turned) picture.
TEST(OutputGeometry, WatermarkLandsOnTheMarkedContent) {
    struct TCase {
        const char* Name;
        bool Crop, HFlip, VFlip;
        int Turn, FrameW, FrameH;
        int Left, Top, Right, Bottom; // where the marked area is in the output
    } cases[] = {
        // No crop, scaled down to 320 x 180.
        {"plain", false, false, false, 0, 320, 180, 150, 75, 200, 100},
        // Cropped: (100, 50)-(200, 100) of the 320 x 240 crop, x 1.5.
        {"crop", true, false, false, 0, 480, 360, 150, 75, 300, 150},
        // Turned clockwise (x, y) -> (240 - y, x).
        {"crop+right", true, false, false, 90, 360, 480, 210, 150, 285, 300},
        // Mirrored first: x -> 320 - x.
        {"crop+mirror+right", true, true, false, 90, 360, 480, 210, 180, 285, 330},
        // Turned counter-clockwise (x, y) -> (y, 320 - x).
        {"crop+left", true, false, false, -90, 360, 480, 75, 180, 150, 330},
        // Upside down: y -> 240 - y, then clockwise.
        {"crop+flip+right", true, false, true, 90, 360, 480, 75, 150, 150, 300},
    };
    const TWatermarkFit fit = WatermarkPreviewFit(640, 360);
    ASSERT_EQ(fit.Top, 5);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TDVDItem I;
        OgSource(I, c.Crop);
        I.hflip = c.HFlip, I.vflip = c.VFlip, I.cw90 = c.Turn;
        plat::TBitmap white(100, 50, plat::pf24bit);
        for (int y = 0; y < 50; ++y)
            std::memset(white.ScanLine(y), 255, 300);
        auto m = MakeOwned<TWatermark>(white, white, 300, 150);
        m->SetScale(fit.ScaleX, fit.ScaleY); // as the window places a new one
        m->Move(0, fit.Top);
        m->SetPadXY(fit.OffsetX, fit.OffsetY);
        I.WaterMarkList.push_back(std::move(m));
        plat::TBitmap frame;
        OgBlack(frame, c.FrameW, c.FrameH);
        OgDraw(I, frame);
        const TOgBounds b = OgWhite(frame);
        ASSERT_GT(b.Count, 0) << "nothing drawn";
        EXPECT_NEAR(b.Left, c.Left, 2);
        EXPECT_NEAR(b.Top, c.Top, 2);
        EXPECT_NEAR(b.Right, c.Right, 2);
        EXPECT_NEAR(b.Bottom, c.Bottom, 2);
    }
}

// Negate on the source's left half (black becomes white).
TEST(OutputGeometry, EffectRegionIsTheMarkedArea) {
    struct TCase {
        const char* Name;
        int CropLeft, CropRight, Turn, FrameW, FrameH;
        bool HFlip;
        TOgBounds Expect; // Count 0: nothing negated
    } cases[] = {
        // The crop keeps the right half: the marked area is gone.
        {"cropped away", 320, 640, 0, 320, 360, false, {0, 0, 0, 0, 0}},
        // The crop keeps x 160..480: its left half, then turned clockwise
        // (the top half of the 360 x 320 frame).
        {"crop+right", 160, 480, 90, 360, 320, false, {0, 0, 360, 160, 1}},
        // Mirrored: the crop's right half, turned: the bottom half.
        {"crop+mirror+right", 160, 480, 90, 360, 320, true, {0, 160, 360, 320, 1}},
        // Counter-clockwise: the crop's left half goes to the bottom.
        {"crop+left", 160, 480, -90, 360, 320, false, {0, 160, 360, 320, 1}},
        // No turn, scaled to half: the crop's left 80 of 160 columns.
        {"crop scaled", 160, 480, 0, 160, 180, false, {0, 0, 80, 180, 1}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TDVDItem I;
        OgSource(I, true);
        I.left = c.CropLeft, I.right = c.CropRight, I.top = 0, I.bottom = 360;
        I.cw90 = c.Turn, I.hflip = c.HFlip;
        I.Effect = true;
        I.Effect_ID = efNegate;
        I.bx1 = 0, I.by1 = 0, I.bx2 = 0.5f, I.by2 = 1;
        plat::TBitmap frame;
        OgBlack(frame, c.FrameW, c.FrameH);
        OgDraw(I, frame);
        const TOgBounds b = OgWhite(frame);
        if (c.Expect.Count == 0) {
            EXPECT_EQ(b.Count, 0) << "the region was cropped away";
            continue;
        }
        ASSERT_GT(b.Count, 0);
        EXPECT_NEAR(b.Left, c.Expect.Left, 1);
        EXPECT_NEAR(b.Top, c.Expect.Top, 1);
        EXPECT_NEAR(b.Right, c.Expect.Right, 1);
        EXPECT_NEAR(b.Bottom, c.Expect.Bottom, 1);
    }
}
