// The per-frame effects renderer: a table over the 19 effects on a small
// frame, each row checking a property of its result; the region (only its
// pixels change, the whole frame in place, a region thinner than a pixel as
// one pixel, 32-bit frames); the colour amounts; the old film taken from the
// run's own film; odd and 1080p sizes; two runs at once on two threads give
// each run's frames alone.
#include "editing/core/EffectRenderer.h"

#include "editing/core/BitmapEffects.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace editing;

namespace {

struct TEfRgb {
    int R, G, B;
};

// 64 x 36: a gradient left, colour patches right, a tinted white block at
// the bottom right.
void EfFrame(plat::TBitmap& b, int w = 64, int h = 36, plat::TPixelFormat pf = plat::pf24bit) {
    b.SetPixelFormat(plat::pf24bit);
    b.SetSize(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = b.ScanLine(y) + x * 3;
            TEfRgb c{(x * 4) % 256, (y * 7) % 256, (x * 3 + y * 2) % 256};
            if (x >= w / 2) c = (x / 8 + y / 9) % 2 ? TEfRgb{200, 60, 40} : TEfRgb{30, 120, 210};
            if (x >= w - 12 && y >= h - 10) c = {200, 220, 240};
            p[0] = uint8_t(c.B);
            p[1] = uint8_t(c.G);
            p[2] = uint8_t(c.R);
        }
    b.SetPixelFormat(pf);
}

TEfRgb EfAt(const plat::TBitmap& b, int x, int y) {
    const plat::TColor c = b.GetPixel(x, y);
    return {plat::ColorR(c), plat::ColorG(c), plat::ColorB(c)};
}

std::string EfBytes(const plat::TBitmap& b) {
    return std::string(reinterpret_cast<const char*>(b.Bits()), size_t(b.ImageSize()));
}

TEffectSettings Only(int id) {
    TEffectSettings s;
    s.Effect_ID = id;
    return s;
}

// A film of flat pictures whose grey steps by 10 per picture.
class TStepFilm : public TEffectFilm {
public:
    int Calls = 0;
    bool NextPicture(plat::TBitmap& APicture) override {
        APicture.SetPixelFormat(plat::pf24bit);
        APicture.SetSize(16, 9);
        const uint8_t v = uint8_t(255 - 10 * (Calls++ % 20));
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 16 * 3; ++x)
                APicture.ScanLine(y)[x] = v;
        return true;
    }
};

} // namespace

TEST(EffectRenderer, EachEffectOnTheWholeFrame) {
    BitmapEffects::BitmapEffectsStartup();
    plat::TBitmap in;
    EfFrame(in);
    const int w = in.Width(), h = in.Height();
    const std::function<void(const plat::TBitmap&)> checks[efCount] = {
        /* None */ [&](const plat::TBitmap& out) { EXPECT_EQ(EfBytes(out), EfBytes(in)); },
        /* Grayscale */
        [&](const plat::TBitmap& out) {
            const TEfRgb o = EfAt(in, 5, 5), n = EfAt(out, 5, 5);
            EXPECT_EQ(n.R, o.R / 3 + o.G / 3 + o.B / 3);
            EXPECT_EQ(n.R, n.G);
            EXPECT_EQ(n.G, n.B);
        },
        /* Sharpen: a flat patch stays */
        [&](const plat::TBitmap& out) { EXPECT_EQ(EfAt(out, 36, 3).R, EfAt(in, 36, 3).R); },
        /* Blur: the patch edge softens */
        [&](const plat::TBitmap& out) { EXPECT_NE(EfBytes(out), EfBytes(in)); },
        /* Pencilling: grey levels of the sketch */
        [&](const plat::TBitmap& out) {
            for (int x = 0; x < w; ++x) {
                const int v = EfAt(out, x, 10).R;
                EXPECT_TRUE(v == 0 || v == 60 || v == 120 || v == 180 || v == 255) << v;
            }
        },
        /* Relievo: a flat patch becomes 127 */
        [&](const plat::TBitmap& out) { EXPECT_EQ(EfAt(out, 36, 3).G, 127); },
        /* Noise: grey offsets */
        [&](const plat::TBitmap& out) {
            const TEfRgb o = EfAt(in, 36, 3), n = EfAt(out, 36, 3);
            EXPECT_EQ(n.R - o.R, n.G - o.G);
            EXPECT_LE(std::abs(n.G - o.G), 15);
        },
        /* Old Film: tested below with a film */ [&](const plat::TBitmap&) {},
        /* Negate */
        [&](const plat::TBitmap& out) {
            for (int x = 0; x < w; x += 5)
                EXPECT_EQ(EfAt(out, x, 7).R, 255 - EfAt(in, x, 7).R);
        },
        /* Monochrome */
        [&](const plat::TBitmap& out) {
            for (int x = 0; x < w; ++x) {
                const TEfRgb c = EfAt(out, x, 20);
                EXPECT_TRUE((c.R == 0 || c.R == 255) && c.R == c.G && c.G == c.B);
            }
        },
        /* BWParticles */
        [&](const plat::TBitmap& out) {
            for (int x = 0; x < w; ++x) {
                const TEfRgb c = EfAt(out, x, 20);
                EXPECT_TRUE((c.R == 0 || c.R == 255) && c.R == c.G && c.G == c.B);
            }
        },
        /* Mosaic: 20 x 20 tiles of one colour */
        [&](const plat::TBitmap& out) {
            for (int y = 0; y < 20; ++y)
                for (int x = 0; x < 20; ++x)
                    ASSERT_EQ(out.GetPixel(x, y), out.GetPixel(0, 0));
            EXPECT_EQ(out.GetPixel(20, 0), out.GetPixel(39, 19));
        },
        /* Painting: never darker */
        [&](const plat::TBitmap& out) {
            for (int y = 0; y < h; y += 3)
                for (int x = 0; x < w; x += 3)
                    ASSERT_GE(EfAt(out, x, y).G, EfAt(in, x, y).G);
        },
        /* Whitebalance: the tinted white becomes white */
        [&](const plat::TBitmap& out) {
            const TEfRgb c = EfAt(out, w - 3, h - 3);
            EXPECT_EQ(c.R, 255);
            EXPECT_EQ(c.G, 255);
            EXPECT_EQ(c.B, 255);
        },
        /* Vignette: corners darker, the middle nearly kept */
        [&](const plat::TBitmap& out) {
            EXPECT_LT(EfAt(out, w - 1, h - 1).R, EfAt(in, w - 1, h - 1).R * 0.75);
            EXPECT_NEAR(EfAt(out, w / 2, h / 2).R, EfAt(in, w / 2, h / 2).R, 3);
        },
        /* Aegean, Holiday, Sunkissed, Vintage: their tone chains on one pixel */
        [&](const plat::TBitmap& out) {
            plat::TBitmap one(1, 1, plat::pf24bit);
            one.SetPixel(0, 0, in.GetPixel(36, 3));
            BitmapEffects::Lightness(one, 60);
            BitmapEffects::ShiftRGB(one, -50, 0, -50);
            BitmapEffects::Contrast(one, 50);
            EXPECT_EQ(out.GetPixel(36, 3), one.GetPixel(0, 0));
        },
        [&](const plat::TBitmap& out) {
            plat::TBitmap one(1, 1, plat::pf24bit);
            one.SetPixel(0, 0, in.GetPixel(36, 3));
            BitmapEffects::Contrast(one, 100);
            BitmapEffects::ShiftRGB(one, 35, 0, -20);
            EXPECT_EQ(out.GetPixel(36, 3), one.GetPixel(0, 0));
        },
        [&](const plat::TBitmap& out) {
            const TEfRgb o = EfAt(in, 5, 5), c = EfAt(out, 5, 5);
            const int g = o.R / 3 + o.G / 3 + o.B / 3;
            EXPECT_EQ(c.R, std::min(255, g + 60));
            EXPECT_EQ(c.G, g);
            EXPECT_EQ(c.B, std::max(0, g - 60));
        },
        [&](const plat::TBitmap& out) {
            const TEfRgb o = EfAt(in, 5, 5), c = EfAt(out, 5, 5);
            EXPECT_EQ(c.R, std::min(255, o.R + 100));
            EXPECT_EQ(c.G, std::min(255, o.G + 40));
            EXPECT_EQ(c.B, std::min(255, o.B + 20));
        },
    };
    for (int id = 0; id < efCount; ++id) {
        SCOPED_TRACE(kEffectNames[size_t(id)]);
        plat::TBitmap out;
        out.Assign(in);
        DrawEffect(out, Only(id), 0, 0, w, h, nullptr);
        ASSERT_EQ(out.Width(), w);
        checks[id](out);
    }
}

TEST(EffectRenderer, OnlyTheRegionChanges) {
    BitmapEffects::BitmapEffectsStartup();
    for (plat::TPixelFormat pf : {plat::pf24bit, plat::pf32bit}) {
        plat::TBitmap in, out;
        EfFrame(in, 64, 36, pf);
        out.Assign(in);
        DrawEffect(out, Only(efNegate), 10, 5, 30, 20, nullptr);
        for (int y = 0; y < 36; ++y)
            for (int x = 0; x < 64; ++x) {
                const bool inside = x >= 10 && x < 30 && y >= 5 && y < 20;
                const TEfRgb o = EfAt(in, x, y), n = EfAt(out, x, y);
                ASSERT_EQ(n.R, inside ? 255 - o.R : o.R) << x << ", " << y << " (" << pf << ")";
                ASSERT_EQ(n.B, inside ? 255 - o.B : o.B);
            }
    }
    // A region thinner than a pixel is one pixel, also at the frame's edge;
    // a region past the frame is limited to it.
    const struct {
        int x1, y1, x2, y2;
        int cx, cy; // the one changed pixel, or -1: many
    } cases[] = {{7, 7, 7, 7, 7, 7}, {63, 35, 63, 35, 63, 35}, {70, 40, 90, 50, 63, 35}, {-5, -5, 0, 0, 0, 0}};
    for (const auto& c : cases) {
        for (int id : {efNegate, efRelievo, efBlur, efMosaic, efPainting, efBWParticles}) {
            plat::TBitmap in, out;
            EfFrame(in);
            out.Assign(in);
            DrawEffect(out, Only(id), c.x1, c.y1, c.x2, c.y2, nullptr);
            for (int y = 0; y < 36; ++y)
                for (int x = 0; x < 64; ++x)
                    if (x != c.cx || y != c.cy)
                        ASSERT_EQ(out.GetPixel(x, y), in.GetPixel(x, y)) << id << " at " << x << ", " << y;
        }
    }
}

TEST(EffectRenderer, TheColourAmounts) {
    BitmapEffects::BitmapEffectsStartup();
    plat::TBitmap in;
    EfFrame(in);
    auto drawn = [&](TEffectSettings s) {
        plat::TBitmap out;
        out.Assign(in);
        DrawEffect(out, s, 0, 0, 64, 36, nullptr);
        return EfBytes(out);
    };
    TEffectSettings s;
    s.Saturation = 1;
    EXPECT_EQ(drawn(s), EfBytes(in)) << "saturation +1 is the identity (amount + 255 = 256)";
    s = {};
    s.light = 50;
    EXPECT_NE(drawn(s), EfBytes(in));
    // The amounts before the effect: brightness then "Negate" darkens.
    s = Only(efNegate);
    s.light = 100;
    plat::TBitmap out;
    out.Assign(in);
    DrawEffect(out, s, 0, 0, 64, 36, nullptr);
    plat::TBitmap chain;
    chain.Assign(in);
    BitmapEffects::Lightness(chain, 100);
    BitmapEffects::InvertColors(chain);
    EXPECT_EQ(EfBytes(out), EfBytes(chain));
    // Hue first: a red turned 120 degrees is green before brightness.
    plat::TBitmap red(4, 4, plat::pf24bit);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            red.SetPixel(x, y, plat::RGBColor(255, 0, 0));
    s = {};
    s.Hue = 120;
    s.light = -128;
    DrawEffect(red, s, 0, 0, 4, 4, nullptr);
    const TEfRgb c = EfAt(red, 2, 2);
    EXPECT_EQ(c.R, 0);
    EXPECT_EQ(c.G, 255 - 128 * 255 / 256);
    EXPECT_FALSE(EffectChangesPicture({}));
    EXPECT_TRUE(EffectChangesPicture(Only(efVintage)));
    s = {};
    s.Hue = -3;
    EXPECT_TRUE(EffectChangesPicture(s));
}

TEST(EffectRenderer, TheOldFilmComesFromTheRunsFilm) {
    BitmapEffects::BitmapEffectsStartup();
    plat::TBitmap in;
    EfFrame(in);
    TStepFilm film;
    plat::TBitmap a, b;
    a.Assign(in);
    b.Assign(in);
    DrawEffect(a, Only(efOldFilm), 0, 0, 64, 36, &film);
    DrawEffect(b, Only(efOldFilm), 0, 0, 64, 36, &film);
    EXPECT_EQ(film.Calls, 2) << "one film picture per frame";
    EXPECT_NE(EfBytes(a), EfBytes(b)) << "the second frame got the darker film picture";
    // Without a film the effect is the saturation alone, and nothing fails.
    plat::TBitmap c, sat;
    c.Assign(in);
    sat.Assign(in);
    DrawEffect(c, Only(efOldFilm), 0, 0, 64, 36, nullptr);
    BitmapEffects::Saturation(sat, 60);
    EXPECT_EQ(EfBytes(c), EfBytes(sat));
}

TEST(EffectRenderer, OddSizesAnd1080p) {
    BitmapEffects::BitmapEffectsStartup();
    const std::vector<std::pair<int, int>> sizes = {{1, 1}, {3, 2}, {4095, 2}, {1920, 1080}};
    for (const auto& [w, h] : sizes)
        for (int id = 0; id < efCount; ++id) {
            if (w == 1920 && id != efMonochrome && id != efVignette)
                continue; // two of the effects at full HD (the renderer's cost is the benchmark's)
            plat::TBitmap f;
            EfFrame(f, w, h);
            TStepFilm film;
            TEffectSettings s = Only(id);
            s.Hue = w == 1920 ? 0 : 30;
            s.light = 20;
            s.Contrast = -20;
            s.Saturation = 40;
            DrawEffect(f, s, 0, 0, w, h, &film);
            DrawEffect(f, s, w / 3, h / 3, w, h, &film);
            ASSERT_EQ(f.Width(), w);
            ASSERT_EQ(f.Height(), h);
        }
}

TEST(EffectRenderer, TwoRunsAtOnceGiveEachRunsFrames) {
    BitmapEffects::BitmapEffectsStartup();
    const TEffectSettings settings[2] = {Only(efPainting), [] {
                                             TEffectSettings s = Only(efOldFilm);
                                             s.Hue = 60;
                                             return s;
                                         }()};
    auto run = [&](int k, std::vector<std::string>& frames) {
        TStepFilm film;
        for (int i = 0; i < 12; ++i) {
            plat::TBitmap f;
            EfFrame(f, 160, 90);
            DrawEffect(f, settings[k], 20, 10, 140, 80, &film);
            frames.push_back(EfBytes(f));
        }
    };
    std::vector<std::string> alone[2], together[2];
    run(0, alone[0]);
    run(1, alone[1]);
    std::thread t0([&] { run(0, together[0]); });
    std::thread t1([&] { run(1, together[1]); });
    t0.join();
    t1.join();
    EXPECT_EQ(together[0], alone[0]);
    EXPECT_EQ(together[1], alone[1]);
}

// The vignette on a white frame: the middles of the edges, the point a
// quarter of the way in on both axes and the corners, at the vignette's
// own 600 x 400 and at another size (the picture is resized to the region);
// the mosaic's tiles are 20 frame pixels, or as many of the picture drawn
// on as it says.
TEST(EffectRenderer, TheVignetteAndTheMosaicTiles) {
    BitmapEffects::BitmapEffectsStartup();
    for (const auto& [w, h] : {std::pair{600, 400}, std::pair{1280, 720}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        plat::TBitmap white(w, h, plat::pf24bit);
        BitmapEffects::FillRGB(white, 255, 255, 255);
        TEffectSettings s;
        s.Effect_ID = efVignette;
        DrawEffect(white, s, 0, 0, w, h, nullptr);
        const struct {
            int x, y, grey;
        } points[] = {
            {w / 2, 0, 225}, {0, h / 2, 193}, {w / 4, h / 4, 173}, {w * 3 / 4, h * 3 / 4, 173}, {w / 2, h / 2, 255}};
        for (const auto& p : points)
            EXPECT_NEAR(plat::ColorG(white.GetPixel(p.x, p.y)), p.grey, 4) << p.x << ", " << p.y;
        EXPECT_LT(plat::ColorG(white.GetPixel(w - 1, h - 1)), 40) << "dark corners";
    }
    // The mosaic: a picture of distinct columns; tiles of 20 pixels on the
    // frame, 10 on a picture of half the frame's size.
    for (const double scale : {1.0, 0.5}) {
        plat::TBitmap pic(200, 100, plat::pf24bit);
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 200; ++x)
                pic.SetPixel(x, y, plat::RGBColor(uint8_t(x), uint8_t(y), 0));
        TEffectSettings s;
        s.Effect_ID = efMosaic;
        s.FrameScaleX = s.FrameScaleY = scale;
        DrawEffect(pic, s, 0, 0, 200, 100, nullptr);
        const int tile = int(20 * scale);
        int changes = 0;
        for (int x = 1; x < 200; ++x)
            changes += pic.GetPixel(x, 50) != pic.GetPixel(x - 1, 50);
        EXPECT_EQ(changes, 200 / tile - 1) << scale;
        EXPECT_EQ(pic.GetPixel(tile - 1, 0), pic.GetPixel(0, tile - 1)) << scale;
        EXPECT_NE(pic.GetPixel(tile - 1, 0), pic.GetPixel(tile, 0)) << scale;
    }
}
