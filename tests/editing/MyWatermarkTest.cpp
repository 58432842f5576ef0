// The watermark object: the preview fit shared by the window and the
// conversions, the box's hit tests, moves, turns and resizes (never below
// 4 x 4), text pictures with bounded font sizes, drawing in the window and
// onto output frames, and conversions drawing their own snapshots at once.
#include "editing/core/MyWatermark.h"

#include "editing/core/BitmapEffects.h"
#include "platform/Bitmap.h"
#include "platform/Files.h"
#include "platform/Random.h"
#include "shell/model/ViewHelpers.h"

#include "tests/platform_qt/QtTestEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QStringList>

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace editing;

namespace watermark_test {

std::unique_ptr<plat::TBitmap> SolidPicture(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    auto p = std::make_unique<plat::TBitmap>(w, h, plat::pf24bit);
    BitmapEffects::FillRGB(*p, r, g, b);
    return p;
}

// B, G, R of a 24-bit pixel.
struct TPx {
    int B, G, R;
};
TPx PixelAt(const plat::TBitmap& b, int x, int y) {
    const uint8_t* p = b.ScanLine(y) + size_t(x) * 3;
    return {p[0], p[1], p[2]};
}

bool SamePixels(const plat::TBitmap& a, const plat::TBitmap& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
    for (int y = 0; y < a.Height(); ++y)
        if (std::memcmp(a.ScanLine(y), b.ScanLine(y), size_t(a.Width()) * 3) != 0) return false;
    return true;
}

class Watermark : public ::testing::Test {
protected:
    void SetUp() override { BitmapEffects::BitmapEffectsStartup(); }
};

// A white opaque picture watermark of w x h at (x, y), already in preview units.
std::unique_ptr<TWatermark> WhiteMark(int w, int h, int x, int y) {
    auto pic = SolidPicture(w, h, 255, 255, 255);
    auto mask = SolidPicture(w, h, 255, 255, 255);
    return std::make_unique<TWatermark>(*pic, *mask, x, y);
}

} // namespace watermark_test

using namespace watermark_test;

// ---- The preview fit ------------------------------------------------------

TEST_F(Watermark, PreviewFitTableAndAgreementWithTheDrawnPreview) {
    struct TCase {
        int fw, fh;
        int w, h, left, top, offX, offY;
    };
    const TCase cases[] = {
        {1920, 1080, 503, 283, 0, 5, 0, 19},  // the window's own example (div, not /: 19, not 21)
        {1920, 800, 503, 210, 0, 42, 0, 160}, // letterboxed
        {1080, 1920, 165, 294, 169, 0, 1106, 0}, {640, 480, 392, 294, 55, 0, 90, 0},
        {1, 1, 294, 294, 104, 0, 0, 0},          {3, 2, 441, 294, 31, 0, 0, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.fw) + "x" + std::to_string(c.fh));
        const TWatermarkFit f = WatermarkPreviewFit(c.fw, c.fh);
        EXPECT_EQ(f.Width, c.w);
        EXPECT_EQ(f.Height, c.h);
        EXPECT_EQ(f.Left, c.left);
        EXPECT_EQ(f.Top, c.top);
        EXPECT_FLOAT_EQ(f.ScaleX, float(c.w) / float(c.fw));
        EXPECT_EQ(f.OffsetX, c.offX);
        EXPECT_EQ(f.OffsetY, c.offY);

        // The preview picture lies exactly where the fit says.
        auto frame = SolidPicture(c.fw, c.fh, 200, 200, 200);
        plat::TBitmap preview;
        ASSERT_TRUE(FitBitmapIntoBox(*frame, preview, kWatermarkBoxWidth, kWatermarkBoxHeight));
        EXPECT_EQ(PixelAt(preview, c.left, c.top).G, 200);
        EXPECT_EQ(PixelAt(preview, c.left + c.w - 1, c.top + c.h - 1).G, 200);
        if (c.left > 0) {
            EXPECT_EQ(PixelAt(preview, c.left - 1, c.top).G, 0);
        }
        if (c.top > 0) {
            EXPECT_EQ(PixelAt(preview, c.left, c.top - 1).G, 0);
        }

        // A preview point inside the picture maps within one frame pixel of
        // its place in the frame.
        if (c.fw >= 100) {
            for (int px : {c.left, c.left + c.w / 3, c.left + c.w - 1}) {
                const double exact = (px - c.left) / double(f.ScaleX);
                const int mapped = int(std::lround(px / double(f.ScaleX))) - f.OffsetX;
                EXPECT_LE(std::fabs(mapped - exact), 1.0) << px;
            }
        }
    }
    const TWatermarkFit none = WatermarkPreviewFit(0, 0);
    EXPECT_EQ(none.ScaleX, 1.0f);
    EXPECT_EQ(none.OffsetX, 0);
}

TEST_F(Watermark, NewWatermarksLandAnywhereInsideThePictureNeverInTheMargin) {
    struct TCase {
        int fw, fh, pw, ph;
    };
    plat::SetRandSeed(44);
    for (const TCase c : {TCase{1920, 1080, 400, 200},
                          {1920, 800, 300, 100},
                          {1080, 1920, 200, 200},
                          {640, 480, 64, 64},
                          {320, 240, 800, 800},
                          // A preview larger than the frame (scale above 1):
                          // two roundings must not carry the box a pixel out.
                          {480, 200, 60, 120}}) {
        SCOPED_TRACE(std::to_string(c.fw) + "x" + std::to_string(c.fh));
        const TWatermarkFit fit = WatermarkPreviewFit(c.fw, c.fh);
        int minX = INT32_MAX, maxX = INT32_MIN, minY = INT32_MAX, maxY = INT32_MIN;
        const plat::TBitmap picture(c.pw, c.ph, plat::pf24bit);
        for (int i = 0; i < 200; ++i) {
            const TWatermarkOrigin o = RandomWatermarkOrigin(fit, c.pw, c.ph);
            auto m = std::make_unique<TWatermark>(picture, picture, o.X, o.Y);
            m->SetScale(fit.ScaleX, fit.ScaleY);
            const bool fits = m->width <= fit.Width && m->height <= fit.Height;
            EXPECT_GE(m->X, fit.Left);
            EXPECT_GE(m->Y, fit.Top);
            if (fits) {
                EXPECT_LE(m->X + m->width, fit.Left + fit.Width);
                EXPECT_LE(m->Y + m->height, fit.Top + fit.Height);
            }
            minX = std::min(minX, m->X), maxX = std::max(maxX, m->X);
            minY = std::min(minY, m->Y), maxY = std::max(maxY, m->Y);
        }
        // Spread over the whole room, not clustered at the top-left.
        const int roomX = fit.Width - std::max(4, int(std::lround(c.pw * fit.ScaleX)));
        if (roomX > 20) {
            EXPECT_LE(minX - fit.Left, roomX / 10);
            EXPECT_GE(maxX - fit.Left, roomX * 9 / 10);
        }
        const int roomY = fit.Height - std::max(4, int(std::lround(c.ph * fit.ScaleY)));
        if (roomY > 20) {
            EXPECT_LE(minY - fit.Top, roomY / 10);
            EXPECT_GE(maxY - fit.Top, roomY * 9 / 10);
        }
    }
}

// ---- The box ----------------------------------------------------------------

TEST_F(Watermark, ScaleMoveAndRotate) {
    auto m = WhiteMark(200, 100, 100, 60);
    EXPECT_EQ(m->Kind(), TWatermarkKind::Picture);
    EXPECT_EQ(m->width, 200);
    m->SetScale(0.5f, 0.5f);
    EXPECT_EQ(m->X, 50);
    EXPECT_EQ(m->Y, 30);
    EXPECT_EQ(m->X + m->width, 150);
    EXPECT_EQ(m->Y + m->height, 80);
    EXPECT_EQ(m->CX, 100);
    EXPECT_EQ(m->CY, 55);
    m->Move(10, -5);
    EXPECT_EQ(m->X, 60);
    EXPECT_EQ(m->Y, 25);
    EXPECT_EQ(m->px3, 160.0f);
    EXPECT_EQ(m->tpy1, 25.0f);

    struct TTurn {
        int from, by, to;
    };
    for (const TTurn t : {TTurn{0, -30, 330}, {0, 400, 40}, {350, 20, 10}, {10, -370, 0}, {0, -720, 0}}) {
        m->angle = t.from;
        m->Rotate(t.by);
        EXPECT_EQ(m->angle, t.to) << t.from << " + " << t.by;
    }
}

TEST_F(Watermark, HitTestsUnturnedAndTurned) {
    struct TCase {
        int x, y, sb;
        bool inside;
    };
    plat::TBitmap bg(400, 300, plat::pf24bit);
    {
        // Box (100, 100)-(180, 140).
        auto m = WhiteMark(80, 40, 100, 100);
        m->Draw(bg, false);
        const TCase cases[] = {
            {97, 97, 5, false},    {100, 100, 5, true},   {183, 97, 6, false}, {183, 143, 7, false},
            {97, 142, 8, false},   {140, 98, 1, false},   {140, 102, 1, true}, {140, 142, 2, false},
            {98, 120, 3, false},   {182, 120, 4, false},  {140, 120, 0, true}, {130, 90, -1, false},
            {300, 300, -1, false}, {140, 150, -1, false},
        };
        for (const TCase& c : cases) {
            EXPECT_EQ(m->is_Select(c.x, c.y), c.inside) << c.x << "," << c.y;
            EXPECT_EQ(m->sb, c.sb) << c.x << "," << c.y;
        }
    }
    {
        // The same box turned 90 degrees about (140, 120): corners 1 (120, 160),
        // 2 (120, 80), 3 (160, 80), 4 (160, 160).
        auto m = WhiteMark(80, 40, 100, 100);
        m->angle = 90;
        m->Draw(bg, false);
        EXPECT_NEAR(m->tpx1, 120, 0.01);
        EXPECT_NEAR(m->tpy1, 160, 0.01);
        EXPECT_NEAR(m->tpx3, 160, 0.01);
        EXPECT_NEAR(m->tpy3, 80, 0.01);
        const TCase cases[] = {
            {117, 163, 5, false}, {117, 77, 6, false},   {163, 77, 7, false},  {163, 163, 8, false},
            {118, 120, 1, false}, {162, 120, 2, false},  {140, 162, 3, false}, {140, 78, 4, false},
            {130, 90, 0, true},   {105, 120, -1, false}, {140, 120, 0, true},
        };
        for (const TCase& c : cases) {
            EXPECT_EQ(m->is_Select(c.x, c.y), c.inside) << c.x << "," << c.y;
            EXPECT_EQ(m->sb, c.sb) << c.x << "," << c.y;
        }
    }
}

TEST_F(Watermark, ResizeByEachPartKeepsTheOppositeSideAndNeverGoesBelowFourPixels) {
    struct TCase {
        int sb, x, y;
        int X, Y, w, h;
    };
    const TCase cases[] = {
        {1, 140, 90, 100, 90, 80, 50},
        {2, 140, 150, 100, 100, 80, 50},
        {3, 90, 120, 90, 100, 90, 40},
        {4, 200, 120, 100, 100, 100, 40},
        {5, 90, 90, 90, 90, 90, 50},
        {6, 200, 90, 100, 90, 100, 50},
        {7, 200, 150, 100, 100, 100, 50},
        {8, 90, 150, 90, 100, 90, 50},
        // Onto or next to the opposite side: the 4 x 4 minimum.
        {4, 101, 120, 100, 100, 4, 40},
        {1, 140, 139, 100, 136, 80, 4},
        {3, 180, 120, 176, 100, 4, 40},
        {7, 100, 100, 100, 100, 4, 4},
        {5, 180, 140, 176, 136, 4, 4},
    };
    plat::TBitmap bg(400, 300, plat::pf24bit);
    for (const TCase& c : cases) {
        SCOPED_TRACE("sb " + std::to_string(c.sb) + " to " + std::to_string(c.x) + "," + std::to_string(c.y));
        auto m = WhiteMark(80, 40, 100, 100);
        m->sb = c.sb;
        m->SizeChange(c.x, c.y);
        EXPECT_EQ(m->X, c.X);
        EXPECT_EQ(m->Y, c.Y);
        EXPECT_EQ(m->width, c.w);
        EXPECT_EQ(m->height, c.h);
        // The smallest box still draws and hit-tests (no division by zero).
        m->Draw(bg, false);
        for (int y = c.Y - 6; y <= c.Y + c.h + 6; y += 2)
            for (int x = c.X - 6; x <= c.X + c.w + 6; x += 2)
                m->is_Select(x, y);
    }
}

TEST_F(Watermark, ResizingATurnedBoxFollowsThePointer) {
    // Turned 90 degrees the top edge (corner 1 to 2) is the left side x = 120
    // and the bottom edge the right side x = 160.
    plat::TBitmap bg(400, 300, plat::pf24bit);
    auto m = WhiteMark(80, 40, 100, 100);
    m->angle = 90;
    m->Draw(bg, false);
    ASSERT_TRUE(m->is_Select(120, 120) || m->sb == 1);
    ASSERT_EQ(m->sb, 1);
    m->SizeChange(105, 120);
    EXPECT_EQ(m->height, 55);
    EXPECT_NEAR(m->tpx1, 105, 1.0); // the dragged side is at the pointer
    EXPECT_NEAR(m->tpx2, 105, 1.0);
    EXPECT_NEAR(m->tpx3, 160, 1.0); // the opposite side stayed
    EXPECT_NEAR(m->tpx4, 160, 1.0);
    EXPECT_NEAR(m->tpy2, 80, 1.0);
    EXPECT_NEAR(m->tpy1, 160, 1.0);
}

// ---- Drawing ----------------------------------------------------------------

TEST_F(Watermark, DrawUnturnedIsAMaskedBlendAtItsPlace) {
    auto pic = SolidPicture(30, 20, 10, 200, 90);
    plat::TBitmap mask(30, 20, plat::pf24bit);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x) {
            uint8_t* p = mask.ScanLine(y) + x * 3;
            p[0] = p[1] = p[2] = uint8_t(x * 8);
        }
    TWatermark m(*pic, mask, 40, 25);
    m.alpha = 200;
    auto bg = SolidPicture(120, 80, 50, 60, 70);
    auto expected = SolidPicture(120, 80, 50, 60, 70);
    BitmapEffects::MaskBlendAt(*pic, mask, *expected, 40, 25, 200);
    m.Draw(*bg, false);
    EXPECT_TRUE(SamePixels(*bg, *expected));
    EXPECT_EQ(m.tpx1, m.px1);
    EXPECT_EQ(m.tpy3, m.py3);
}

TEST_F(Watermark, HalfOpacityBlendsAboutHalf) {
    auto m = WhiteMark(20, 20, 10, 10);
    m->SetAlpha(128);
    auto bg = SolidPicture(40, 40, 0, 0, 0);
    m->Draw(*bg, false);
    const TPx p = PixelAt(*bg, 20, 20);
    EXPECT_NEAR(p.G, 128, 2);
    EXPECT_EQ(PixelAt(*bg, 5, 5).G, 0);
    m->SetAlpha(999);
    EXPECT_EQ(m->alpha, 255);
}

TEST_F(Watermark, TurnedDrawingLiesInsideItsTurnedCorners) {
    for (int angle : {30, 90, 135, 300}) {
        SCOPED_TRACE(angle);
        auto m = WhiteMark(60, 30, 70, 50);
        m->angle = angle;
        auto bg = SolidPicture(200, 140, 0, 0, 0);
        m->Draw(*bg, false);
        int drawn = 0;
        for (int y = 0; y < bg->Height(); ++y)
            for (int x = 0; x < bg->Width(); ++x) {
                if (PixelAt(*bg, x, y).G < 128) continue;
                ++drawn;
                // Within one pixel of the quadrilateral of the turned corners.
                bool near = false;
                for (int dy = -1; dy <= 1 && !near; ++dy)
                    for (int dx = -1; dx <= 1 && !near; ++dx)
                        near = BitmapEffects::PointInQuad(x + dx, y + dy, m->tpx1, m->tpy1, m->tpx2, m->tpy2, m->tpx3,
                                                          m->tpy3, m->tpx4, m->tpy4);
                EXPECT_TRUE(near) << x << "," << y;
            }
        EXPECT_NEAR(drawn, 60 * 30, 60 * 30 / 10);
    }
}

TEST_F(Watermark, SelectionShowsTheDottedFrameAndEightHandles) {
    auto m = WhiteMark(60, 30, 50, 40);
    m->SetAlpha(0); // only the frame and the handles
    m->select = true;
    auto bg = SolidPicture(200, 140, 128, 128, 128);
    m->Draw(*bg, false);
    // Handles from (p - 5) to (p + 5), right and bottom excluded: a white edge
    // around a black inside.
    const int hx[8] = {50, 80, 110, 110, 110, 80, 50, 50}, hy[8] = {40, 40, 40, 55, 70, 70, 70, 55};
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(PixelAt(*bg, hx[k] - 5, hy[k] - 5).G, 255);
        EXPECT_EQ(PixelAt(*bg, hx[k] + 4, hy[k] + 4).G, 255);
        EXPECT_EQ(PixelAt(*bg, hx[k], hy[k]).G, 0);
        EXPECT_NE(PixelAt(*bg, hx[k] + 5, hy[k] + 3).G, 255); // the right edge excluded
    }
    // The dotted top edge between the handles: black and grey by turns.
    int black = 0, grey = 0;
    for (int x = 60; x < 75; ++x)
        (PixelAt(*bg, x, 40).G == 0 ? black : grey) += 1;
    EXPECT_GE(black, 6);
    EXPECT_GE(grey, 6);
    // A frame never shows the selection.
    auto frame = SolidPicture(200, 140, 128, 128, 128);
    m->Snapshot()->Draw(*frame, true);
    EXPECT_EQ(PixelAt(*frame, 50, 40).G, 128);
}

TEST_F(Watermark, ConversionModeMapsPreviewUnitsOntoTheFrame) {
    // Scale 0.25 and margins (10, 20): a 25 x 10 box at (40, 30) draws
    // at (Round(40 / 0.25) - 10, Round(30 / 0.25) - 20) = (150, 100), 100 x 40.
    auto m = WhiteMark(25, 10, 40, 30);
    TWatermarkFit fit;
    fit.ScaleX = fit.ScaleY = 0.25f;
    fit.OffsetX = 10;
    fit.OffsetY = 20;
    auto run = m->Snapshot();
    run->SetFit(fit);
    auto frame = SolidPicture(400, 300, 0, 0, 0);
    run->Draw(*frame, true);
    EXPECT_GE(PixelAt(*frame, 150, 100).G, 250);
    EXPECT_GE(PixelAt(*frame, 249, 139).G, 250);
    EXPECT_EQ(PixelAt(*frame, 149, 100).G, 0);
    EXPECT_EQ(PixelAt(*frame, 150, 99).G, 0);
    EXPECT_EQ(PixelAt(*frame, 250, 139).G, 0);
    EXPECT_EQ(PixelAt(*frame, 150, 140).G, 0);
    // The window's object was not touched.
    EXPECT_EQ(m->scale_w, 1.0f);
    EXPECT_EQ(m->tpx1, 40.0f);
    // A scale that is not a positive number draws nothing.
    fit.ScaleX = 0;
    run->SetFit(fit);
    auto untouched = SolidPicture(40, 30, 0, 0, 0);
    run->Draw(*untouched, true);
    EXPECT_EQ(PixelAt(*untouched, 0, 0).G, 0);
}

TEST_F(Watermark, ConversionOnFullHdAndOddFrames) {
    struct TCase {
        int w, h;
    };
    for (const TCase c : {TCase{1920, 1080}, {1, 1}, {3, 2}, {2, 3}, {1920, 800}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        // Placed as the window places it: in the middle of the fitted preview.
        const TWatermarkFit fit = WatermarkPreviewFit(c.w, c.h);
        for (int angle : {0, 30}) {
            auto m = WhiteMark(400, 200, 0, 0);
            m->SetScale(fit.ScaleX, fit.ScaleY);
            m->Move(fit.Left + fit.Width / 4, fit.Top + fit.Height / 4);
            m->SetPadXY(fit.OffsetX, fit.OffsetY);
            m->angle = angle;
            m->SetAlpha(128);
            auto run = m->Snapshot();
            run->SetFit(fit);
            auto first = SolidPicture(c.w, c.h, 0, 0, 0);
            run->Draw(*first, true);
            auto frame = SolidPicture(c.w, c.h, 0, 0, 0);
            run->Draw(*frame, true); // the working pictures kept at frame size
            EXPECT_TRUE(SamePixels(*first, *frame));
            if (c.w == 1920 && angle == 0) {
                // The box's top-left lands where the preview put it, within
                // one frame pixel.
                const double ex = (m->X - fit.Left) / double(fit.ScaleX), ey = (m->Y - fit.Top) / double(fit.ScaleY);
                const int x0 = int(std::lround(m->X / double(fit.ScaleX))) - fit.OffsetX;
                const int y0 = int(std::lround(m->Y / double(fit.ScaleY))) - fit.OffsetY;
                EXPECT_LE(std::fabs(x0 - ex), 1.0);
                EXPECT_LE(std::fabs(y0 - ey), 1.0);
                EXPECT_EQ(PixelAt(*frame, x0 - 1, y0).G, 0);
                EXPECT_NEAR(PixelAt(*frame, x0 + 1, y0 + 1).G, 128, 2);
            }
        }
    }
}

TEST_F(Watermark, TwoConversionsDrawTheirOwnSnapshotsAtOnce) {
    // The window's watermark and two snapshots with different fits: two
    // threads draw them at the same time while the main thread draws the
    // window's, and each result equals the same drawing done alone.
    auto m = WhiteMark(120, 60, 100, 80);
    m->angle = 30;
    m->SetAlpha(180);
    const TWatermarkFit fits[2] = {WatermarkPreviewFit(640, 360), WatermarkPreviewFit(320, 240)};
    const int sizes[2][2] = {{640, 360}, {320, 240}};
    std::unique_ptr<plat::TBitmap> alone[2];
    for (int k = 0; k < 2; ++k) {
        auto s = m->Snapshot();
        s->SetFit(fits[k]);
        alone[k] = SolidPicture(sizes[k][0], sizes[k][1], 20, 20, 20);
        for (int i = 0; i < 3; ++i)
            s->Draw(*alone[k], true);
    }
    std::unique_ptr<TWatermark> runs[2] = {m->Snapshot(), m->Snapshot()};
    std::unique_ptr<plat::TBitmap> together[2];
    std::vector<std::thread> threads;
    for (int k = 0; k < 2; ++k) {
        runs[k]->SetFit(fits[k]);
        together[k] = SolidPicture(sizes[k][0], sizes[k][1], 20, 20, 20);
        threads.emplace_back([&, k] {
            for (int i = 0; i < 3; ++i)
                runs[k]->Draw(*together[k], true);
        });
    }
    auto preview = SolidPicture(kWatermarkBoxWidth, kWatermarkBoxHeight, 0, 0, 0);
    for (int i = 0; i < 5; ++i) {
        m->Move(1, 0);
        m->Draw(*preview, false);
    }
    for (auto& t : threads)
        t.join();
    for (int k = 0; k < 2; ++k)
        EXPECT_TRUE(SamePixels(*alone[k], *together[k])) << k;
}

TEST_F(Watermark, BlurNeighboursRunsBottomUpInPlace) {
    plat::TBitmap b(3, 3, plat::pf32bit);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            b.SetPixel(x, y, 0);
    uint8_t* c = b.ScanLine(1) + 4;
    c[0] = c[1] = c[2] = 255;
    c[3] = 77;
    BlurNeighbours(b);
    const int expected[3][3] = {{15, 11, 5}, {63, 31, 11}, {0, 63, 15}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
            const uint8_t* p = b.ScanLine(y) + x * 4;
            EXPECT_EQ(p[0], expected[y][x]) << x << "," << y;
            EXPECT_EQ(p[2], expected[y][x]) << x << "," << y;
        }
    EXPECT_EQ(b.ScanLine(1)[7], 77); // the fourth byte left alone
}

// ---- Text watermarks --------------------------------------------------------

class WatermarkText : public Watermark {
protected:
    void SetUp() override {
        Watermark::SetUp();
        qttest::App();
    }
};

TEST_F(WatermarkText, BoxAndLinePlacementFollowTheMeasuredLine) {
    TWatermark m(20, 30);
    EXPECT_TRUE(m.IsText());
    m.fontname = "DejaVu Sans";
    m.SetFontSize(72);
    m.fontcolor = plat::RGBColor(255, 0, 0);
    m.SetText({"Hello World!"});
    m.MakeText(false);
    const TTextLineSize s = MeasureTextLine("DejaVu Sans", 72, "Hello World!");
    ASSERT_GT(s.Width, 100);
    EXPECT_NEAR(s.Height, 72, 2); // the font's line height is the cell height
    EXPECT_EQ(m.width, int(std::nearbyint(s.Width * double(0.1f) + s.Width)));
    EXPECT_EQ(m.height, int(std::nearbyint(s.Height * double(0.2f) * 2 + s.Height)));
    EXPECT_EQ(m.X, 20);
    EXPECT_EQ(m.CX, 20 + m.width / 2);
    // The picture is flat red, the line in the mask starts at 5 % of the
    // line's width and 20 % of its height.
    EXPECT_EQ(plat::ColorR(m.Picture().GetPixel(0, 0)), 255);
    const plat::TBitmap& mask = m.Mask();
    const int left = int(std::nearbyint(s.Width * 0.05)), top = int(std::nearbyint(s.Height * 0.2));
    int ink = 0;
    for (int y = 0; y < mask.Height(); ++y)
        for (int x = 0; x < mask.Width(); ++x) {
            const uint8_t* p = mask.ScanLine(y) + x * 3;
            EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]); // grey only
            if (p[1] > 64) {
                ++ink;
                EXPECT_GE(x, left);
                EXPECT_GE(y, top);
            }
        }
    EXPECT_GT(ink, 200);
    // The shadow mask is the blurred mask: softer, no brighter.
    EXPECT_EQ(m.ShadowMask().Width(), mask.Width());

    // Drawn on white: red where the letters are.
    auto bg = SolidPicture(m.X + m.width + 10, m.Y + m.height + 10, 255, 255, 255);
    m.Draw(*bg, false);
    int red = 0;
    for (int y = 0; y < bg->Height(); ++y)
        for (int x = 0; x < bg->Width(); ++x) {
            const TPx p = PixelAt(*bg, x, y);
            if (p.R == 255 && p.G < 40 && p.B < 40) ++red;
        }
    EXPECT_GT(red, 100);
}

TEST_F(WatermarkText, FontSizesAreBounded) {
    struct TCase {
        int asked, kept;
    };
    for (const TCase c : {TCase{99999, 400}, {400, 400}, {22, 22}, {2, 2}, {1, 2}, {0, 2}, {-30, 2}}) {
        TWatermark m(0, 0);
        m.SetFontSize(c.asked);
        EXPECT_EQ(m.fontsize, c.kept) << c.asked;
    }
    // Set past the setter, MakeText still bounds it: the box stays small.
    TWatermark m(0, 0);
    m.fontname = "DejaVu Sans";
    m.SetText({"Big"});
    m.fontsize = 99999;
    m.MakeText(false);
    EXPECT_EQ(m.fontsize, 400);
    EXPECT_LT(m.height, 700);
    EXPECT_LE(m.width, TWatermark::kMaxTextSide);
}

TEST_F(WatermarkText, ClearedTextStaysATextWatermarkWithOneEmptyLine) {
    TWatermark m(10, 10);
    m.fontname = "DejaVu Sans";
    m.SetFontSize(30);
    m.SetText({"abc", "def"});
    m.MakeText(false);
    const int w = m.width, h = m.height;
    m.SetText({});
    m.MakeText(true); // an edit keeps the box
    EXPECT_TRUE(m.IsText());
    ASSERT_EQ(m.Text().size(), 1u);
    EXPECT_EQ(m.Text()[0], "");
    EXPECT_EQ(m.width, w);
    EXPECT_EQ(m.height, h);
    // Its own box from an empty line: 55 wide, one line high.
    m.MakeText(false);
    const int H = MeasureTextLine("DejaVu Sans", 30, "").Height;
    EXPECT_EQ(m.width, 55);
    EXPECT_EQ(m.height, int(std::nearbyint(H * double(0.2f) * 2 + H)));
    // The text can be typed back.
    m.SetText({"back"});
    m.MakeText(false);
    EXPECT_GT(m.width, 55);
    // A picture watermark takes no text.
    auto pic = WhiteMark(8, 8, 0, 0);
    pic->SetText({"x"});
    EXPECT_TRUE(pic->Text().empty());
    pic->MakeText(false);
    EXPECT_EQ(pic->width, 8);
}

TEST_F(WatermarkText, LongTextIsCutToTheLargestPicture) {
    TWatermark m(0, 0);
    m.fontname = "DejaVu Sans";
    m.SetFontSize(40);
    m.SetText({std::string(10000, 'W')});
    m.MakeText(false);
    EXPECT_EQ(m.width, TWatermark::kMaxTextSide);
    std::vector<std::string> many(2000, "line");
    m.SetText(many);
    m.MakeText(false);
    EXPECT_EQ(m.height, TWatermark::kMaxTextSide);
    auto bg = SolidPicture(300, 200, 0, 0, 0);
    m.SetScale(0.05f, 0.05f);
    m.Draw(*bg, false);
}

// A line longer than the largest picture is drawn as far as the picture
// goes (cut at its right edge), never lost: ink from near the left edge to
// near the right one, in the mask and drawn on a frame.
TEST_F(WatermarkText, ALongLineIsDrawnUpToTheBoxEdge) {
    for (int length : {60, 300}) {
        SCOPED_TRACE(length);
        TWatermark m(0, 0);
        m.fontname = "DejaVu Sans";
        m.SetFontSize(72);
        m.fontcolor = plat::RGBColor(255, 0, 0);
        std::string line;
        for (int i = 0; i < length; ++i)
            line += char('a' + i % 26);
        m.SetText({line});
        m.MakeText(false);
        const plat::TBitmap& mask = m.Mask();
        int first = mask.Width(), last = -1;
        for (int y = 0; y < mask.Height(); ++y)
            for (int x = 0; x < mask.Width(); ++x)
                if (mask.ScanLine(y)[x * 3 + 1] > 128) first = std::min(first, x), last = std::max(last, x);
        ASSERT_GE(last, 0) << "no ink in the mask";
        EXPECT_LT(first, mask.Width() / 10);
        EXPECT_GT(last, mask.Width() * 8 / 10);
        // Drawn on a black frame at its own size: red ink.
        auto bg = SolidPicture(m.width, m.height, 0, 0, 0);
        m.Draw(*bg, false);
        int red = 0;
        for (int y = 0; y < bg->Height(); ++y)
            for (int x = 0; x < bg->Width(); ++x)
                if (PixelAt(*bg, x, y).R > 200) ++red;
        EXPECT_GT(red, 1000);
    }
}

TEST_F(WatermarkText, ShadowLiesShadowDisFramePixelsRightAndDown) {
    // Green text, blue shadow 40 frame pixels right and down; the box at
    // preview scale 0.5. In a frame the shadow's centre lies 40 pixels from
    // the text's, in the window Round(40 x 0.5) = 20.
    TWatermark m(0, 0);
    m.fontname = "DejaVu Sans";
    m.SetFontSize(40);
    m.SetText({"I"});
    m.fontcolor = plat::RGBColor(0, 255, 0);
    m.shadowcolor = plat::RGBColor(0, 0, 255);
    m.Haveshadow = true;
    m.shadowDis = 40;
    m.MakeText(false);
    m.SetScale(0.5f, 0.5f);
    m.Move(10, 10);
    TWatermarkFit fit;
    fit.ScaleX = fit.ScaleY = 0.5f;
    struct TCase {
        bool run;
        double offset;
    };
    for (const TCase c : {TCase{true, 40}, {false, 20}}) {
        SCOPED_TRACE(c.run);
        auto draw = m.Snapshot();
        draw->SetFit(fit);
        auto frame = SolidPicture(400, 400, 0, 0, 0);
        draw->Draw(*frame, c.run);
        double gx = 0, gy = 0, gw = 0, bx = 0, by = 0, bw = 0;
        for (int y = 0; y < frame->Height(); ++y)
            for (int x = 0; x < frame->Width(); ++x) {
                const TPx p = PixelAt(*frame, x, y);
                gx += x * p.G, gy += y * p.G, gw += p.G;
                bx += x * p.B, by += y * p.B, bw += p.B;
            }
        ASSERT_GT(gw, 0);
        ASSERT_GT(bw, 0);
        EXPECT_NEAR(bx / bw - gx / gw, c.offset, 1.5);
        EXPECT_NEAR(by / bw - gy / gw, c.offset, 1.5);
    }
}

TEST_F(WatermarkText, SnapshotIsTheSameUntilEitherChanges) {
    // What the window's Cancel compares with: a snapshot of each watermark
    // taken when the window opened.
    auto pic = WhiteMark(40, 20, 10, 10);
    TWatermark text(30, 30);
    text.fontname = "DejaVu Sans";
    text.SetFontSize(24);
    text.SetText({"abc"});
    text.MakeText(false);
    struct TCase {
        const char* what;
        void (*change)(TWatermark&);
        bool same;
    };
    const TCase cases[] = {
        {"nothing", [](TWatermark&) {}, true},
        {"selected", [](TWatermark& m) { m.select = true; }, true},
        {"drawn",
         [](TWatermark& m) {
             plat::TBitmap bg(100, 100, plat::pf24bit);
             m.Draw(bg, false);
         },
         true},
        {"moved", [](TWatermark& m) { m.Move(1, 0); }, false},
        {"turned", [](TWatermark& m) { m.Rotate(5); }, false},
        {"faded", [](TWatermark& m) { m.SetAlpha(100); }, false},
        {"resized",
         [](TWatermark& m) {
             m.sb = 4;
             m.SizeChange(m.X + m.width + 10, m.CY);
         },
         false},
    };
    for (TWatermark* m : {pic.get(), &text})
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::string(m->IsText() ? "text " : "picture ") + c.what);
            auto before = m->Snapshot();
            auto changed = m->Snapshot();
            c.change(*changed);
            EXPECT_EQ(before->SameAs(*changed), c.same);
            EXPECT_TRUE(before->SameAs(*m));
        }
    // A text typed anew differs; typed back as it was it is the same again.
    auto before = text.Snapshot();
    text.SetText({"abd"});
    text.MakeText(true);
    EXPECT_FALSE(before->SameAs(text));
    text.SetText({"abc"});
    text.MakeText(true);
    EXPECT_TRUE(before->SameAs(text));
    // A picture and a text in the same box are not the same.
    EXPECT_FALSE(pic->SameAs(text));
}

// ---- The preset pictures ----------------------------------------------------

TEST_F(WatermarkText, PresetPicturesHaveAlphaAndDrawAsWatermarks) {
    // The resource generator's presets beside the programs: shapes, arrows,
    // frames and stamps, each a PNG whose alpha channel is its mask.
    const QDir dir(QString::fromStdString(plat::ExeDir() + "../bin/Example"));
    const QStringList files = dir.entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
    ASSERT_GE(files.size(), 8) << dir.absolutePath().toStdString();
    for (const QString& name : files) {
        SCOPED_TRACE(name.toStdString());
        const QImage img = QImage(dir.filePath(name)).convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(img.isNull());
        ASSERT_TRUE(img.hasAlphaChannel());
        EXPECT_GE(img.width(), 100);
        EXPECT_LE(img.width(), 400);
        EXPECT_LE(img.height(), 200);
        plat::TBitmap pic(img.width(), img.height(), plat::pf24bit), mask(img.width(), img.height(), plat::pf24bit);
        int clear = 0, opaque = 0;
        for (int y = 0; y < img.height(); ++y) {
            const QRgb* s = reinterpret_cast<const QRgb*>(img.constScanLine(y));
            uint8_t* pp = pic.ScanLine(y);
            uint8_t* mp = mask.ScanLine(y);
            for (int x = 0; x < img.width(); ++x, pp += 3, mp += 3) {
                pp[0] = uint8_t(qBlue(s[x])), pp[1] = uint8_t(qGreen(s[x])), pp[2] = uint8_t(qRed(s[x]));
                mp[0] = mp[1] = mp[2] = uint8_t(qAlpha(s[x]));
                clear += qAlpha(s[x]) == 0;
                opaque += qAlpha(s[x]) == 255;
            }
        }
        EXPECT_GT(clear, img.width() * img.height() / 10); // a shape, not a tile
        EXPECT_GT(opaque, 200);
        // Placed as the window places one on a 720p preview and drawn into a
        // frame: the frame changes only inside the box.
        const TWatermarkFit fit = WatermarkPreviewFit(1280, 720);
        TWatermark m(pic, mask, 200, 200);
        m.SetScale(fit.ScaleX, fit.ScaleY);
        m.SetPadXY(fit.OffsetX, fit.OffsetY);
        auto run = m.Snapshot();
        run->SetFit(fit);
        auto frame = SolidPicture(1280, 720, 40, 40, 40);
        run->Draw(*frame, true);
        int changed = 0, outside = 0;
        const int x0 = int(std::lround(m.X / double(fit.ScaleX))) - fit.OffsetX;
        const int y0 = int(std::lround(m.Y / double(fit.ScaleY))) - fit.OffsetY;
        for (int y = 0; y < 720; y += 2)
            for (int x = 0; x < 1280; x += 2) {
                if (PixelAt(*frame, x, y).G == 40 && PixelAt(*frame, x, y).B == 40) continue;
                ++changed;
                outside += x < x0 || y < y0 || x > x0 + img.width() + 1 || y > y0 + img.height() + 1;
            }
        EXPECT_GT(changed, 50);
        EXPECT_EQ(outside, 0);
    }
}
