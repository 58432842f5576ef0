// Drawing on an encoder's planes without a conversion: a table of the 8-bit
// YUV formats and small, odd and very wide sizes, on planes of exactly their
// size (ASan sees any access past them). A flat picture stays flat and takes
// the colour the effects renderer gives the same colour in RGB; a region
// leaves the pixels outside it alone; a layer changes only the pixels drawn
// on; formats the routines do not draw on are left alone and said so.
#include "editing/core/PlaneEffects.h"

#include "editing/core/BitmapEffects.h"
#include "editing/core/EffectRenderer.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace editing;

namespace {

struct TPeFormat {
    const char* Name;
    int PixFmt;
    int ShiftW, ShiftH;
    bool Full, Interleaved;
};

// A picture of one format with planes of exactly their size.
struct TPePicture {
    std::vector<uint8_t> Y, U, V;
    TPicturePlanes P;
    int CW = 0, CH = 0;
    TPePicture(const TPeFormat& f, int w, int h, uint8_t y, uint8_t u, uint8_t v) {
        CW = (w + (1 << f.ShiftW) - 1) >> f.ShiftW;
        CH = (h + (1 << f.ShiftH) - 1) >> f.ShiftH;
        Y.assign(size_t(w) * size_t(h), y);
        P.PixFmt = f.PixFmt;
        P.Width = w;
        P.Height = h;
        P.Data[0] = Y.data();
        P.Linesize[0] = w;
        if (f.Interleaved) {
            U.resize(size_t(CW) * size_t(CH) * 2);
            for (size_t i = 0; i < U.size(); i += 2) {
                U[i] = f.PixFmt == AV_PIX_FMT_NV21 ? v : u;
                U[i + 1] = f.PixFmt == AV_PIX_FMT_NV21 ? u : v;
            }
            P.Data[1] = U.data();
            P.Linesize[1] = CW * 2;
        } else {
            U.assign(size_t(CW) * size_t(CH), u);
            V.assign(size_t(CW) * size_t(CH), v);
            P.Data[1] = U.data();
            P.Data[2] = V.data();
            P.Linesize[1] = P.Linesize[2] = CW;
        }
    }
    int UAt(int i) const { return Interleaved() ? U[size_t(2 * i + (P.PixFmt == AV_PIX_FMT_NV21))] : U[size_t(i)]; }
    int VAt(int i) const { return Interleaved() ? U[size_t(2 * i + (P.PixFmt != AV_PIX_FMT_NV21))] : V[size_t(i)]; }
    bool Interleaved() const { return P.PixFmt == AV_PIX_FMT_NV12 || P.PixFmt == AV_PIX_FMT_NV21; }
};

// BT.601 in doubles, for the expected colours.
void PeToRgb(bool full, double y, double u, double v, double rgb[3]) {
    const double l = full ? y : (y - 16) * 255 / 219;
    const double pb = full ? u - 128 : (u - 128) * 255 / 224, pr = full ? v - 128 : (v - 128) * 255 / 224;
    rgb[0] = l + 1.402 * pr;
    rgb[1] = l - 0.344136 * pb - 0.714136 * pr;
    rgb[2] = l + 1.772 * pb;
}
void PeToYuv(bool full, const double rgb[3], double yuv[3]) {
    const double l = 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2];
    const double pb = (rgb[2] - l) / 1.772, pr = (rgb[0] - l) / 1.402;
    yuv[0] = full ? l : 16 + l * 219 / 255;
    yuv[1] = 128 + (full ? pb : pb * 224 / 255);
    yuv[2] = 128 + (full ? pr : pr * 224 / 255);
}

const TPeFormat kPeFormats[] = {
    {"yuv420p", AV_PIX_FMT_YUV420P, 1, 1, false, false}, {"yuvj420p", AV_PIX_FMT_YUVJ420P, 1, 1, true, false},
    {"yuv422p", AV_PIX_FMT_YUV422P, 1, 0, false, false}, {"yuv444p", AV_PIX_FMT_YUV444P, 0, 0, false, false},
    {"yuv440p", AV_PIX_FMT_YUV440P, 0, 1, false, false}, {"yuv411p", AV_PIX_FMT_YUV411P, 2, 0, false, false},
    {"yuv410p", AV_PIX_FMT_YUV410P, 2, 2, false, false}, {"nv12", AV_PIX_FMT_NV12, 1, 1, false, true},
    {"nv21", AV_PIX_FMT_NV21, 1, 1, false, true},
};
struct TPeSize {
    int W, H;
} const kPeSizes[] = {{1, 1}, {3, 2}, {5, 3}, {4095, 2}, {64, 48}};

// An old film whose pictures are random bytes of one size and pixel format,
// the same sequence for every film made alike; a film of size 0 gives none.
class TPeFilm : public TEffectFilm {
public:
    TPeFilm(int AW, int AH, plat::TPixelFormat AFormat) : W(AW), H(AH), Format(AFormat) {}
    bool NextPicture(plat::TBitmap& APicture) override {
        ++Calls;
        if (W == 0) return false;
        APicture.SetPixelFormat(Format);
        APicture.SetSize(W, H);
        const int bytes = Format == plat::pf32bit ? 4 : 3;
        for (int y = 0; y < H; ++y)
            for (int i = 0; i < W * bytes; ++i)
                APicture.ScanLine(y)[i] = uint8_t((Seed = Seed * 1103515245u + 12345u) >> 16);
        return true;
    }
    int Calls = 0;

private:
    int W, H;
    plat::TPixelFormat Format;
    uint32_t Seed = 99;
};
// The films of the tables: a small 24-bit one (enlarged to the region), a
// 32-bit one wider than most regions and shorter than some, one that gives
// no picture, and one row of 35 (a 70-wide region takes it at weights of a
// quarter and three quarters: many sums end in exactly one half, rounded
// to even).
TPeFilm MakePeFilm(int AKind) {
    switch (AKind) {
    case 1:
        return TPeFilm(11, 7, plat::pf24bit);
    case 2:
        return TPeFilm(400, 9, plat::pf32bit);
    case 4:
        return TPeFilm(35, 1, plat::pf24bit);
    default:
        return TPeFilm(0, 0, plat::pf24bit);
    }
}

} // namespace

TEST(PlaneEffects, ColourAmountsOnEveryFormatAndSize) {
    BitmapEffects::BitmapEffectsStartup();
    TEffectSettings s;
    s.light = 30;
    s.Contrast = 40;
    s.Saturation = 50;
    for (const TPeFormat& f : kPeFormats)
        for (const TPeSize& z : kPeSizes) {
            SCOPED_TRACE(std::string(f.Name) + " " + std::to_string(z.W) + "x" + std::to_string(z.H));
            // The renderer on the same (mid-tone) colour in RGB.
            const uint8_t y = 120, u = 110, v = 150;
            double rgb[3], yuv[3];
            PeToRgb(f.Full, y, u, v, rgb);
            plat::TBitmap one(1, 1, plat::pf24bit);
            uint8_t* p = one.ScanLine(0);
            p[2] = uint8_t(std::lround(rgb[0])), p[1] = uint8_t(std::lround(rgb[1])),
            p[0] = uint8_t(std::lround(rgb[2]));
            DrawEffect(one, s, 0, 0, 1, 1, nullptr);
            const double out[3] = {double(p[2]), double(p[1]), double(p[0])};
            PeToYuv(f.Full, out, yuv);

            TPePicture pic(f, z.W, z.H, y, u, v);
            ASSERT_TRUE(DrawColourAmounts(pic.P, s, 0, 0, z.W, z.H));
            for (uint8_t l : pic.Y)
                ASSERT_NEAR(l, yuv[0], 2);
            for (int i = 0; i < pic.CW * pic.CH; ++i) {
                ASSERT_NEAR(pic.UAt(i), yuv[1], 2);
                ASSERT_NEAR(pic.VAt(i), yuv[2], 2);
            }
            // A region from (1, 1): the first row and column keep their luma,
            // and so does the chroma of the samples whose top-left pixel lies
            // outside it. (On a single row or column the region is limited
            // to the picture and one pixel, as DrawEffect limits it.)
            if (z.W == 1 || z.H == 1) continue;
            TPePicture part(f, z.W, z.H, y, u, v);
            ASSERT_TRUE(DrawColourAmounts(part.P, s, 1, 1, z.W, z.H));
            for (int x = 0; x < z.W; ++x)
                ASSERT_EQ(part.Y[size_t(x)], y) << x;
            for (int r = 0; r < z.H; ++r)
                ASSERT_EQ(part.Y[size_t(r) * size_t(z.W)], y) << r;
            ASSERT_EQ(part.UAt(0), u);
            ASSERT_EQ(part.VAt(0), v);
            EXPECT_NEAR(part.Y.back(), yuv[0], 2);
        }
}

TEST(PlaneEffects, LayersChangeOnlyWhatIsDrawnOn) {
    for (const TPeFormat& f : kPeFormats)
        for (const TPeSize& z : kPeSizes) {
            SCOPED_TRACE(std::string(f.Name) + " " + std::to_string(z.W) + "x" + std::to_string(z.H));
            TPePicture pic(f, z.W, z.H, 100, 128, 128);
            const TPlaneBlock b = ChromaAlignedBlock(pic.P, z.W / 2, z.H / 2, 1, 1);
            ASSERT_GT(b.Width, 0);
            ASSERT_LE(b.X + b.Width, z.W);
            ASSERT_LE(b.Y + b.Height, z.H);
            ASSERT_EQ(b.X % (1 << f.ShiftW), 0);
            // One opaque white pixel drawn at the block's top-left corner.
            plat::TBitmap black(b.Width, b.Height, plat::pf24bit), white(b.Width, b.Height, plat::pf24bit);
            BitmapEffects::FillRGB(black, 0, 0, 0);
            BitmapEffects::FillRGB(white, 255, 255, 255);
            black.ScanLine(0)[0] = black.ScanLine(0)[1] = black.ScanLine(0)[2] = 255;
            TPlaneLayer layer;
            ASSERT_TRUE(MakePlaneLayer(pic.P, b, black, white, layer));
            ASSERT_TRUE(BlendPlaneLayer(layer, pic.P));
            for (int r = 0; r < z.H; ++r)
                for (int x = 0; x < z.W; ++x) {
                    const int expected = x == b.X && r == b.Y ? (f.Full ? 255 : 235) : 100;
                    ASSERT_EQ(pic.Y[size_t(r) * size_t(z.W) + size_t(x)], expected) << x << "," << r;
                }
            for (int i = 0; i < pic.CW * pic.CH; ++i) {
                ASSERT_EQ(pic.UAt(i), 128);
                ASSERT_EQ(pic.VAt(i), 128);
            }
            // A layer is refused by a picture its block does not lie in.
            TPePicture small(f, 1, 1, 100, 128, 128);
            EXPECT_EQ(BlendPlaneLayer(layer, small.P), b.X + b.Width <= 1 && b.Y + b.Height <= 1);
        }
}

TEST(PlaneEffects, OtherFormatsAreLeftAlone) {
    TEffectSettings s;
    s.light = 50;
    std::vector<uint8_t> rgb(4 * 3, 77);
    TPicturePlanes p;
    p.Data[0] = rgb.data();
    p.Linesize[0] = 12;
    p.Width = 4;
    p.Height = 1;
    for (int fmt : {int(AV_PIX_FMT_RGB24), int(AV_PIX_FMT_YUV420P10LE), int(AV_PIX_FMT_GRAY8), -1, 99999}) {
        p.PixFmt = fmt;
        EXPECT_FALSE(PlanesDrawable(p)) << fmt;
        EXPECT_FALSE(DrawColourAmounts(p, s, 0, 0, 4, 1)) << fmt;
    }
    EXPECT_EQ(rgb, std::vector<uint8_t>(12, 77));
    // Planes missing, or no size.
    TPicturePlanes none;
    none.PixFmt = AV_PIX_FMT_YUV420P;
    none.Width = 4;
    none.Height = 4;
    EXPECT_FALSE(DrawColourAmounts(none, s, 0, 0, 4, 4));
}

// The effects of a pixel's own colour (the hue turn among them), the blur,
// the sharpening, the pencil, the painting, the relief, the mosaic, the
// vignette, the old film with and without a film, monochrome, white balance
// and the particles (error diffusion) are drawn on the region's rows
// without the working picture; the result is the working picture's, to the
// code, on pictures of every level (random planes), on every format, on odd sizes and regions
// (on the chroma grid and off it), with each such effect and the colour
// amounts at their ends: the ranges drawn sixteen pixels at a time by
// formulas and those past them (by tables). A tall picture has regions
// that start and end inside the bands the rows are drawn in; a wide one has
// rows long enough for the sharpening's pass to run in parts side by side.
TEST(PlaneEffects, RowsDrawWhatTheWorkingPictureDraws) {
    BitmapEffects::BitmapEffectsStartup();
    struct TCase {
        int Effect, Light, Contrast, Saturation, Hue = 0, Film = 0;
    } const cases[] = {{efOldFilm, 0, 0, 0, 0, 1},
                       {efOldFilm, 40, -20, 30, 45, 2},
                       {efOldFilm, 0, 0, 0, 0, 3},
                       {efOldFilm, 0, 0, 0, 0, 4},
                       {efGrayscale, 0, 0, 0},
                       {efNegate, 0, 0, 0},
                       {efNone, 50, 40, 64},
                       {efNone, -59, 119, 119},
                       {efNone, 200, -200, -200},
                       {efGrayscale, 50, 0, 0},
                       {efAegean, 0, 0, 0},
                       {efHoliday, 10, 0, -30},
                       {efSunkissed, 0, 0, 0},
                       {efVintage, -20, 30, 0},
                       {efBlur, 0, 0, 0},
                       {efBlur, 30, -40, 20},
                       {efNone, 255, -255, 0},
                       {efNone, -255, 255, 16129},
                       {efNone, 300, 300, 16130},
                       {efNone, 0, -300, 0},
                       {efGrayscale, -100, 150, 80},
                       {efNegate, 20, 0, -100},
                       {efSharpen, 0, 0, 0},
                       {efSharpen, -30, 0, 50},
                       {efPencilling, 0, 0, 0},
                       {efPencilling, 10, 20, 0},
                       {efOldFilm, 0, 0, 0},
                       {efOldFilm, 40, -20, 30},
                       {efPainting, 0, 0, 0},
                       {efPainting, 20, 0, -50},
                       {efRelievo, 0, 0, 0},
                       {efRelievo, 0, 60, 0},
                       {efMosaic, 0, 0, 0},
                       {efMosaic, -40, 0, 0},
                       {efVignette, 0, 0, 0},
                       {efVignette, 0, 0, 90},
                       {efNone, 0, 0, 0, 60},
                       {efNone, 0, 0, 0, -200},
                       {efNone, 40, -30, 50, 725},
                       {efGrayscale, 0, 0, 0, 90},
                       {efBlur, 0, 0, 0, 180},
                       {efMonochrome, 0, 0, 0},
                       {efMonochrome, 60, 80, 0, 30},
                       {efWhitebalance, 0, 0, 0},
                       {efWhitebalance, -90, 0, 40, 300},
                       {efBWParticles, 0, 0, 0},
                       {efBWParticles, 30, -20, 40, 45}};
    uint32_t seed = 12345;
    const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (const TPeFormat& f : kPeFormats)
        for (const TPeSize& z :
             {TPeSize{1, 1}, TPeSize{5, 3}, TPeSize{37, 19}, TPeSize{70, 6}, TPeSize{9, 75}, TPeSize{300, 5}})
            for (const TCase& c : cases)
                for (const int region : {0, 1, 2}) {
                    const bool whole = region == 0, odd = region == 2;
                    SCOPED_TRACE(std::string(f.Name) + " " + std::to_string(z.W) + "x" + std::to_string(z.H) +
                                 " effect " + std::to_string(c.Effect) + " amounts " + std::to_string(c.Light) + "," +
                                 std::to_string(c.Contrast) + "," + std::to_string(c.Saturation) + " hue " +
                                 std::to_string(c.Hue) + " film " + std::to_string(c.Film) + " region " +
                                 std::to_string(region));
                    TPePicture a(f, z.W, z.H, 0, 0, 0);
                    for (uint8_t& v : a.Y)
                        v = uint8_t(next());
                    for (uint8_t& v : a.U)
                        v = uint8_t(next());
                    for (uint8_t& v : a.V)
                        v = uint8_t(next());
                    TPePicture b(f, z.W, z.H, 0, 0, 0);
                    std::copy(a.Y.begin(), a.Y.end(), b.Y.begin());
                    std::copy(a.U.begin(), a.U.end(), b.U.begin());
                    std::copy(a.V.begin(), a.V.end(), b.V.begin());
                    TEffectSettings s;
                    s.Effect_ID = c.Effect, s.light = c.Light, s.Contrast = c.Contrast, s.Saturation = c.Saturation;
                    s.Hue = c.Hue;
                    const int x1 = whole ? 0 : z.W / 3 + odd, y1 = whole ? 0 : z.H / 4 + odd;
                    const int x2 = whole ? z.W : z.W - z.W / 5 - odd, y2 = whole ? z.H : z.H - 1 - odd;
                    const std::vector<uint8_t> before = a.Y;
                    plat::TBitmap wa(0, 0, plat::pf24bit), wb(0, 0, plat::pf24bit);
                    TPeFilm fa = MakePeFilm(c.Film), fb = MakePeFilm(c.Film);
                    TPeFilm* const filmA = c.Film ? &fa : nullptr;
                    TPeFilm* const filmB = c.Film ? &fb : nullptr;
                    ASSERT_TRUE(DrawEffectOnPlanesVia(a.P, s, x1, y1, x2, y2, filmA, wa, false));
                    ASSERT_TRUE(DrawEffectOnPlanesVia(b.P, s, x1, y1, x2, y2, filmB, wb, true));
                    if (c.Film) EXPECT_EQ(fa.Calls, 1) << "one film picture a frame";
                    EXPECT_EQ(a.Y, b.Y);
                    EXPECT_EQ(a.U, b.U);
                    EXPECT_EQ(a.V, b.V);
                    if (z.W > (odd ? 5 : 1))
                        EXPECT_NE(a.Y, before); // something was drawn (a 1 x 1 region may keep its value)
                }
}

// A frame drawn in bands on a pool's threads is the frame drawn on one
// thread and the working picture's, to the code: every effect but the
// noise (random), and the old film with a film, on a frame whose chroma rows do not share out evenly
// into the bands (five threads), the whole frame and a region whose edges
// lie inside bands and off the chroma grid, on formats with every chroma
// height.
TEST(PlaneEffects, BandsOnThreadsDrawWhatOneThreadDraws) {
    BitmapEffects::BitmapEffectsStartup();
    plat::TSlicePool pool(5);
    uint32_t seed = 777;
    const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    constexpr int w = 261, h = 203;
    for (const TPeFormat& f : kPeFormats) {
        if (f.PixFmt != AV_PIX_FMT_YUV420P && f.PixFmt != AV_PIX_FMT_NV21 && f.PixFmt != AV_PIX_FMT_YUV410P &&
            f.PixFmt != AV_PIX_FMT_YUV444P)
            continue;
        for (int effect = 0; effect <= efCount + 1; ++effect) {
            if (effect == efNoise) continue;
            // (Past the grid: the old film with the films of kinds 1 and 2.)
            const bool withFilm = effect >= efCount;
            const int filmKind = effect - efCount + 1;
            for (const bool whole : {true, false}) {
                SCOPED_TRACE(std::string(f.Name) + " effect " + std::to_string(effect) +
                             (whole ? " whole" : " region"));
                TPePicture a(f, w, h, 0, 0, 0);
                // Random blocks of 8 x 8 (flat runs and edges), light noise over them.
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        a.Y[size_t(y) * w + size_t(x)] = uint8_t(((x / 8) * 37 + (y / 8) * 91) % 256 + next() % 5);
                for (uint8_t& v : a.U)
                    v = uint8_t(next());
                for (uint8_t& v : a.V)
                    v = uint8_t(next());
                TPePicture b = a, c = a;
                for (TPePicture* p : {&b, &c}) {
                    p->P.Data[0] = p->Y.data(), p->P.Data[1] = p->U.data();
                    p->P.Data[2] = p->Interleaved() ? nullptr : p->V.data();
                }
                TEffectSettings s;
                s.Effect_ID = withFilm ? efOldFilm : effect, s.light = 20, s.Saturation = 30;
                s.Hue = effect % 3 ? 0 : 45;
                const int x1 = whole ? 0 : 13, y1 = whole ? 0 : 21, x2 = whole ? w : 250, y2 = whole ? h : 196;
                plat::TBitmap wa(0, 0, plat::pf24bit), wb(0, 0, plat::pf24bit), wc(0, 0, plat::pf24bit);
                TPeFilm fa = MakePeFilm(filmKind), fb = MakePeFilm(filmKind), fc = MakePeFilm(filmKind);
                TPeFilm *const filmA = withFilm ? &fa : nullptr, *const filmB = withFilm ? &fb : nullptr,
                               *const filmC = withFilm ? &fc : nullptr;
                ASSERT_TRUE(DrawEffectOnPlanesVia(a.P, s, x1, y1, x2, y2, filmA, wa, false, &pool));
                ASSERT_TRUE(DrawEffectOnPlanesVia(b.P, s, x1, y1, x2, y2, filmB, wb, false, nullptr));
                ASSERT_TRUE(DrawEffectOnPlanesVia(c.P, s, x1, y1, x2, y2, filmC, wc, true, nullptr));
                EXPECT_EQ(a.Y, b.Y);
                EXPECT_EQ(a.U, b.U);
                EXPECT_EQ(a.V, b.V);
                EXPECT_EQ(a.Y, c.Y);
                EXPECT_EQ(a.U, c.U);
                EXPECT_EQ(a.V, c.V);
            }
        }
    }
}

// The noise on the planes is the renderer's: one offset of -15 .. 14 per
// pixel for its three channels, so a flat grey stays grey (U and V at 128)
// and its luma takes every offset about equally often; a new draw per frame;
// outside the region nothing changes; drawn in bands on a pool alike.
TEST(PlaneEffects, NoiseGivesEachPixelOneOffsetOfTheRenderersRange) {
    BitmapEffects::BitmapEffectsStartup();
    plat::TSlicePool pool(4);
    // Full range without chroma subsampling: a grey's luma moves by the offset itself.
    const TPeFormat full444{"yuvj444p", AV_PIX_FMT_YUVJ444P, 0, 0, true, false};
    constexpr int w = 256, h = 256, x2 = 192;
    for (plat::TSlicePool* p : {static_cast<plat::TSlicePool*>(nullptr), &pool}) {
        SCOPED_TRACE(p ? "on a pool" : "on one thread");
        TEffectSettings s;
        s.Effect_ID = efNoise;
        std::vector<uint8_t> last;
        for (int frame = 0; frame < 2; ++frame) {
            TPePicture a(full444, w, h, 128, 128, 128);
            plat::TBitmap work(0, 0, plat::pf24bit);
            ASSERT_TRUE(DrawEffectOnPlanesVia(a.P, s, 0, 0, x2, h, nullptr, work, false, p));
            std::vector<int64_t> seen(30, 0);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const size_t i = size_t(y) * w + size_t(x);
                    if (x >= x2) {
                        ASSERT_EQ(a.Y[i], 128) << "outside the region";
                        continue;
                    }
                    const int o = a.Y[i] - 128;
                    ASSERT_GE(o, -15);
                    ASSERT_LE(o, 14);
                    ++seen[size_t(o + 15)];
                    ASSERT_NEAR(a.U[i], 128, 1);
                    ASSERT_NEAR(a.V[i], 128, 1);
                }
            const double each = double(x2) * h / 30;
            for (size_t v = 0; v < seen.size(); ++v)
                EXPECT_NEAR(double(seen[v]), each, each * 0.15) << "offset " << int(v) - 15;
            EXPECT_NE(a.Y, last) << "a new draw each frame";
            last = a.Y;
        }
    }
}

// The sharpening's pass along a row is drawn in parts side by side from
// guessed starts and mended from each part's true start: the result is the
// working picture's for rows just long enough for the parts (a last part
// past the row's end among them) and long ones, on contents where the
// guesses hold and where they do not (a smooth ramp, stripes, a step, flat
// and random), on the top, middle and bottom rows (which weigh the left
// neighbour differently).
TEST(PlaneEffects, SharpenedRowsInPartsAreTheRowAfterRow) {
    BitmapEffects::BitmapEffectsStartup();
    const TPeFormat& f444 = kPeFormats[3];
    ASSERT_EQ(f444.PixFmt, AV_PIX_FMT_YUV444P);
    uint32_t seed = 99;
    const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    const std::vector<int> widths = {127, 128, 129, 130, 135, 140, 145, 150, 161, 2000};
    for (const int w : widths)
        for (int content = 0; content < 5; ++content) {
            SCOPED_TRACE("width " + std::to_string(w) + " content " + std::to_string(content));
            constexpr int h = 3;
            TPePicture a(f444, w, h, 0, 128, 128);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    uint8_t& v = a.Y[size_t(y) * size_t(w) + size_t(x)];
                    switch (content) {
                    case 0:
                        v = uint8_t(16 + x * 219 / w);
                        break;
                    case 1:
                        v = uint8_t((x / 3 + y) % 7 < 3 ? 40 : 220);
                        break;
                    case 2:
                        v = uint8_t(x < w / 2 ? 30 : 230);
                        break;
                    case 3:
                        v = 120;
                        break;
                    default:
                        v = uint8_t(next());
                        break;
                    }
                }
            TPePicture b = a;
            b.P.Data[0] = b.Y.data(), b.P.Data[1] = b.U.data(), b.P.Data[2] = b.V.data();
            TEffectSettings s;
            s.Effect_ID = efSharpen;
            plat::TBitmap wa(0, 0, plat::pf24bit), wb(0, 0, plat::pf24bit);
            ASSERT_TRUE(DrawEffectOnPlanesVia(a.P, s, 0, 0, w, h, nullptr, wa, false));
            ASSERT_TRUE(DrawEffectOnPlanesVia(b.P, s, 0, 0, w, h, nullptr, wb, true));
            EXPECT_EQ(a.Y, b.Y);
            EXPECT_EQ(a.U, b.U);
            EXPECT_EQ(a.V, b.V);
        }
}
