// The pixel effects, blends and geometry helpers on small pictures whose
// results are worked out by hand (a few pixels each).
#include "editing/core/BitmapEffects.h"

#include "platform/Random.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

using namespace BitmapEffects;

namespace {

// The fields stand in the order of the bytes in a 24-bit pixel, so a braced list such as {10, 128,
// 250} means blue 10, green 128, red 250. They are ints, so differences between channels can go
// negative without wrapping.
struct TBGR {
    int B = 0, G = 0, R = 0;
    friend bool operator==(const TBGR&, const TBGR&) = default;
};

// Lets gtest print a colour as its three numbers when a comparison fails. It is found by
// argument-dependent lookup, so it has to stay in the same namespace as TBGR.
std::ostream& operator<<(std::ostream& os, const TBGR& p) {
    return os << "(" << p.B << "," << p.G << "," << p.R << ")";
}

using TPic = std::unique_ptr<TFastBMP>;

// A w x h picture; `pixels` row by row from the top (one value fills all).
TPic Picture(int w, int h, std::vector<TBGR> pixels = {{0, 0, 0}}) {
    // A list of one value is the fill colour; a list of another length needs at least w x h
    // entries, since at() throws on a missing one. The bytes are written through ScanLine row by
    // row, so the helper does not depend on how rows are padded or in which order they are stored.
    auto b = std::make_unique<TFastBMP>(w, h, plat::pf24bit);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const TBGR& p = pixels.size() == 1 ? pixels[0] : pixels.at(size_t(y) * w + x);
            uint8_t* q = b->ScanLine(y) + 3 * x;
            q[0] = uint8_t(p.B);
            q[1] = uint8_t(p.G);
            q[2] = uint8_t(p.R);
        }
    return b;
}

// A grey picture: each value in all three channels.
TPic Grey(int w, int h, const std::vector<int>& values) {
    // A single value passes through as a one-entry list, so Picture's fill applies here too:
    // Grey(3, 3, {77}) is flat.
    std::vector<TBGR> px;
    for (int v : values)
        px.push_back({v, v, v});
    return Picture(w, h, px);
}

TBGR At(const TFastBMP& b, int x, int y) {
    // Three bytes per pixel are assumed, so this reads 24-bit pictures; the 32-bit ones in
    // EdgePictures are compared through Bytes instead.
    const uint8_t* q = b.ScanLine(y) + 3 * x;
    return {q[0], q[1], q[2]};
}

std::vector<TBGR> Pixels(const TFastBMP& b) {
    // The order is the one Picture takes its list in, so a result can be compared directly with
    // the list a picture was built from.
    std::vector<TBGR> v;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x)
            v.push_back(At(b, x, y));
    return v;
}

// The blue channel of every pixel, row by row (grey pictures).
std::vector<int> Blues(const TFastBMP& b) {
    std::vector<int> v;
    for (const TBGR& p : Pixels(b))
        v.push_back(p.B);
    return v;
}

// Every byte of the picture's block, padding included.
std::vector<uint8_t> Bytes(const TFastBMP& b) {
    // A picture without a block gives an empty list rather than a range made from a null pointer.
    return b.Bits() ? std::vector<uint8_t>(b.Bits(), b.Bits() + b.ImageSize()) : std::vector<uint8_t>{};
}

// blend(dst, src, a) as the formula says, independent of the table.
int Expected(int dst, int src, int a) {
    // The quotient is rounded down, also below zero, where plain integer division would round
    // toward zero. From 100 toward 50 at weight 1: num is -50, and -((50 + 255) / 256) = -1 gives
    // 99. From 0 toward 200 at weight 255 it is 51000 / 256 = 199, so the full weight stops one
    // short of the source when going up.
    const int num = (src - dst) * a;
    return dst + (num >= 0 ? num / 256 : -((-num + 255) / 256));
}

class BitmapEffectsBase : public testing::Test {
protected:
    // Runs once for each suite built on this class, before its first test. The suites further down
    // are aliases of this one class, so a new suite that blends has to use such an alias too; the
    // curve, blur and geometry tests are plain TESTs and do without the start-up.
    static void SetUpTestSuite() { BitmapEffectsStartup(); }
};

} // namespace

// ---- Blending table ------------------------------------------------------

using BlendTableFill = BitmapEffectsBase;

// Tries all 256 x 256 x 256 combinations, about 16.7 million. A plain if guards the FAIL so that
// gtest's assertion code is not run for each of them, and the first mismatch ends the test instead
// of flooding the log.
TEST_F(BlendTableFill, EveryWeightAndPairFollowsTheFormulaAndStaysBetween) {
    BitmapEffectsStartup(); // a second start-up changes nothing
    for (int a = 0; a < 256; ++a)
        for (int d = 0; d < 256; ++d)
            for (int s = 0; s < 256; ++s) {
                // Besides matching the formula, the result must not leave the span between the two
                // inputs. That rules out a table entry that wrapped round as a byte.
                const int got = Blend(uint8_t(d), uint8_t(s), a);
                if (got != Expected(d, s, a) || got < std::min(d, s) || got > std::max(d, s))
                    FAIL() << "blend(" << d << "," << s << "," << a << ") = " << got;
            }
}

// ---- Tone curves ------------------------------------------------------------

TEST(ToneCurves, OnePixelThroughEachCurve) {
    // In fills the whole picture, and Out is expected in every pixel, since a tone curve looks at
    // one pixel alone.
    struct TCase {
        const char* Name;
        std::function<void(TFastBMP&)> Run;
        TBGR In, Out;
    };
    // One low, one middle and one high channel, so both clamps show in a single pixel. The channel
    // arguments come in the order red, green, blue: ShiftRGB with 10, -200, 300 takes red to 260,
    // green to -72 and blue to 310, hence {255, 0, 255} in blue, green, red order.
    const TBGR p{10, 128, 250};
    // Contrast moves a value by |v - 128| x amount / 256, up from 127 on and down below it: at
    // 256, 126 goes to 124, 127 to 128 and 129 to 130. Since 128 has no distance it stays put even
    // at INT_MAX. Saturation scales the distance from the mean, 388 / 3 = 129 for p: at 512 the
    // green 128 becomes 129 - 2 = 127. GrayScale gives 128 for the same colour, so the two greys
    // are not interchangeable.
    const std::vector<TCase> cases = {
        {"ShiftRGB 0", [](TFastBMP& b) { ShiftRGB(b, 0, 0, 0); }, p, p},
        {"ShiftRGB clamps", [](TFastBMP& b) { ShiftRGB(b, 10, -200, 300); }, p, {255, 0, 255}},
        {"ShiftRGB extreme", [](TFastBMP& b) { ShiftRGB(b, INT_MAX, INT_MIN, INT_MAX); }, p, {255, 0, 255}},
        {"Lightness 0", [](TFastBMP& b) { Lightness(b, 0); }, p, p},
        {"Lightness +128", [](TFastBMP& b) { Lightness(b, 128); }, p, {132, 191, 252}},
        {"Lightness -128", [](TFastBMP& b) { Lightness(b, -128); }, p, {5, 64, 125}},
        {"Lightness INT_MAX", [](TFastBMP& b) { Lightness(b, INT_MAX); }, p, {255, 255, 255}},
        {"Lightness INT_MIN", [](TFastBMP& b) { Lightness(b, INT_MIN); }, p, {0, 0, 0}},
        {"Contrast 0", [](TFastBMP& b) { Contrast(b, 0); }, p, p},
        {"Contrast +128", [](TFastBMP& b) { Contrast(b, 128); }, p, {0, 128, 255}},
        {"Contrast -256", [](TFastBMP& b) { Contrast(b, -256); }, p, {128, 128, 128}},
        // 127 belongs to the upper half: it moves up, 126 moves down.
        {"Contrast 127 upper", [](TFastBMP& b) { Contrast(b, 256); }, {126, 127, 129}, {124, 128, 130}},
        {"Contrast INT_MAX", [](TFastBMP& b) { Contrast(b, INT_MAX); }, {126, 127, 128}, {0, 255, 128}},
        {"Saturation 0", [](TFastBMP& b) { Saturation(b, 0); }, p, {129, 129, 129}},
        {"Saturation 256", [](TFastBMP& b) { Saturation(b, 256); }, p, p},
        {"Saturation 512", [](TFastBMP& b) { Saturation(b, 512); }, p, {0, 127, 255}},
        // Below 0 each channel mirrors about the grey: 2 x grey - channel.
        {"Saturation -256", [](TFastBMP& b) { Saturation(b, -256); }, {0, 30, 60}, {60, 30, 0}},
        {"Saturation INT_MAX", [](TFastBMP& b) { Saturation(b, INT_MAX); }, {0, 30, 60}, {0, 30, 255}},
        {"GrayScale", [](TFastBMP& b) { GrayScale(b); }, p, {128, 128, 128}},
        {"GrayScale white", [](TFastBMP& b) { GrayScale(b); }, {255, 255, 255}, {255, 255, 255}},
        {"InvertColors", [](TFastBMP& b) { InvertColors(b); }, p, {245, 127, 5}},
        {"FillRGB", [](TFastBMP& b) { FillRGB(b, 1, 2, 3); }, p, {3, 2, 1}},
    };
    for (const TCase& c : cases) {
        // Three pixels take 9 bytes, which is not a multiple of four, and there are two rows, so
        // an error in stepping from row to row can show.
        TPic b = Picture(3, 2, {c.In});
        c.Run(*b);
        for (const TBGR& got : Pixels(*b))
            EXPECT_EQ(got, c.Out) << c.Name;
    }
}

// ---- Sketch ---------------------------------------------------------------

TEST(SketchEdgesLevels, StepsAtTheThresholds) {
    // The pairs stand on both sides of each threshold: 5 and 6, 15 and 16, 35 and 36, 60 and 61.
    // Moving a limit by one breaks a case.
    const std::vector<std::pair<int, int>> steps = {{0, 255},  {5, 255}, {6, 180}, {15, 180}, {16, 120},
                                                    {35, 120}, {36, 60}, {60, 60}, {61, 0},   {255, 0}};
    for (auto [step, grey] : steps) {
        // The first pixel has no predecessor and no row below, so it has nothing to differ from
        // and turns white whatever the step.
        TPic across = Grey(2, 1, {0, step}); // against the previous pixel
        SketchEdges(*across);
        EXPECT_EQ(Pixels(*across), (std::vector<TBGR>{{255, 255, 255}, {grey, grey, grey}})) << step;
        TPic down = Grey(1, 2, {step, 0}); // against the pixel below (and then the previous one)
        // The lower pixel has no row below and falls back on its predecessor, whose value on entry
        // counts. At step 0 the upper pixel has already become 255; comparing with that new value
        // would give 0 instead of the expected 255.
        SketchEdges(*down);
        EXPECT_EQ(Blues(*down), (std::vector<int>{grey, grey})) << step;
    }
}

TEST(SketchEdgesLevels, PreviousRunsOnAcrossRowStartsAndFlatIsWhite) {
    // The top row turns black through the pixels below it, 100 away. The last pixel has nothing
    // below and an equal predecessor, so it is white.
    TPic b = Grey(2, 2, {0, 0, 100, 100});
    SketchEdges(*b);
    // (0, 1) is compared with (1, 0), the pixel before it in scan order.
    EXPECT_EQ(Blues(*b), (std::vector<int>{0, 0, 0, 255}));
    TPic flat = Grey(3, 3, {77});
    SketchEdges(*flat);
    EXPECT_EQ(Blues(*flat), std::vector<int>(9, 255));
}

// ---- Neighbourhood effects: the scan order shows ---------------------------

TEST(ScanOrder, CrossBlurSharpenAndEmbossOnSmallGrids) {
    // Each pixel becomes the mean of its four diagonal neighbours, with coordinates limited to the
    // picture, and is written back at once. (0, 0) reads 0, 0, 0 and 255: 255 >> 2 = 63. (2, 0)
    // reads the new 15, 0, 255 and 0: 270 >> 2 = 67. Working from a copy of the picture would
    // change these numbers.
    TPic blur = Grey(3, 3, {0, 0, 0, 0, 255, 0, 0, 0, 0});
    CrossBlur(*blur, 1);
    // (1, 0) reads the new (0, 0) = 63: 63 >> 2 = 15.
    EXPECT_EQ(Blues(*blur), (std::vector<int>{63, 15, 67, 19, 32, 20, 12, 12, 16}));

    // Twice the pixel less the mean of its eight neighbours, also in place and limited at the
    // edges. At (0, 0) the neighbours sum to 900: 200 - 112.5 gives 87. (1, 0) already sees that
    // 87 twice: the sum is 874, and 200 - 109.25 gives 90. The centre passes 255 and is clamped.
    TPic sharp = Grey(3, 3, {100, 100, 100, 100, 200, 100, 100, 100, 100});
    Sharpen(*sharp, 1);
    EXPECT_EQ(Blues(*sharp), (std::vector<int>{87, 90, 90, 92, 255, 84, 82, 88, 87}));

    // The result is (value + 255 - partner) / 2, rounded down. (0, 0) against 10 gives 245 / 2 =
    // 122; the lower-left 220 against the 15 to its right gives 460 / 2 = 230. The corner, its own
    // partner, gives 127.
    TPic relief = Grey(4, 4, {0, 50, 200, 30, 90, 10, 250, 60, 5, 180, 40, 120, 220, 15, 70, 140});
    Emboss(*relief);
    // Against the lower-right neighbour as on entry, the last column and
    // row against the pixel below or to the right (and the corner itself).
    EXPECT_EQ(Blues(*relief),
              (std::vector<int>{122, 27, 197, 112, 82, 112, 192, 97, 122, 182, 77, 117, 230, 100, 92, 127}));
}

TEST(ScanOrder, FlatPicturesStayUnderBlurAndSharpen) {
    // Distance 7 is wider than the 5 x 4 picture, so every neighbour is taken from an edge. The
    // three channels differ, so mixing them would show even on a flat picture.
    for (int dist : {1, 2, 7}) {
        TPic b = Picture(5, 4, {{40, 90, 200}});
        CrossBlur(*b, dist);
        Sharpen(*b, dist);
        MultiPassBlur(*b, dist);
        EXPECT_EQ(Pixels(*b), std::vector<TBGR>(20, {40, 90, 200})) << dist;
    }
    // With equal pixels the value cancels out of the relief, leaving 255 / 2 = 127 in each channel
    // whatever the colour.
    TPic b = Picture(3, 3, {{40, 90, 200}});
    Emboss(*b);
    EXPECT_EQ(Pixels(*b), std::vector<TBGR>(9, {127, 127, 127}));
}

// The passes work in place on each other's results, so their order matters: 3, then 2, then 1.
// With a distance of 0 or less there is no pass, and the picture keeps its values.
TEST(ScanOrder, MultiPassBlurIsCrossBlurFromTheWidestDistance) {
    const std::vector<int> v = {0, 200, 10, 90, 255, 30, 60, 0, 120, 7, 250, 33};
    TPic a = Grey(4, 3, v), b = Grey(4, 3, v);
    MultiPassBlur(*a, 3);
    CrossBlur(*b, 3);
    CrossBlur(*b, 2);
    CrossBlur(*b, 1);
    EXPECT_EQ(Blues(*a), Blues(*b));
    TPic c = Grey(4, 3, v);
    MultiPassBlur(*c, 0);
    MultiPassBlur(*c, -3);
    EXPECT_EQ(Blues(*c), v);
}

// ---- Mosaic ------------------------------------------------------------------

TEST(MosaicTiles, TilesCutByTheEdgesAndTheOnePixelShift) {
    // Blue = column, green = row: the sample of each tile shows in its pixels.
    auto Coordinates = [](int w, int h) {
        std::vector<TBGR> px;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                px.push_back({x, y, 0});
        return Picture(w, h, px);
    };
    // The sample lies half a tile in from the tile's upper-left corner, limited to the last pixel:
    // 0 + 10, 20 + 10, and 40 + 10 = 50 limited to 44.
    TPic b = Coordinates(45, 45);
    Mosaic(*b, 20, 20);
    auto sample = [](int v) { return v < 20 ? 10 : v < 40 ? 30 : 44; }; // the 5-wide tile samples 44
    for (int y = 0; y < 45; ++y)
        for (int x = 0; x < 45; ++x)
            ASSERT_EQ(At(*b, x, y), (TBGR{sample(x), sample(y), 0})) << x << "," << y;

    // For a one-pixel tile the half is rounded up to 1, so every pixel takes its lower-right
    // neighbour. The last column and row are limited to themselves, so the lower row keeps its
    // green.
    TPic one = Coordinates(3, 2);
    Mosaic(*one, 1, 1);
    EXPECT_EQ(Pixels(*one), (std::vector<TBGR>{{1, 1, 0}, {2, 1, 0}, {2, 1, 0}, {1, 1, 0}, {2, 1, 0}, {2, 1, 0}}));

    // One size of zero or below is enough to leave the picture as it is, even when the other is
    // usable.
    for (auto [w, h] : std::vector<std::pair<int, int>>{{0, 5}, {5, 0}, {-1, 3}}) {
        TPic same = Coordinates(3, 2);
        Mosaic(*same, w, h);
        EXPECT_EQ(Pixels(*same), Pixels(*Coordinates(3, 2)));
    }
    TPic huge = Coordinates(3, 2); // one tile, sampled at the last pixel
    Mosaic(*huge, INT_MAX, INT_MAX);
    EXPECT_EQ(Pixels(*huge), std::vector<TBGR>(6, {2, 1, 0}));
}

// ---- Noise -------------------------------------------------------------------

TEST(Noise, GreyOffsetsWithinTheRangeAndRepeatableBySeed) {
    // AddNoise draws from the generator that this call seeds, which is shared state. The same seed
    // has to be set again just before the second run, with no other draw in between, for the
    // pictures to match.
    plat::SetRandSeed(1234);
    // The channels lie far enough from 0 and 255 that no offset of up to 10 is clamped; otherwise
    // the three channels could show different offsets.
    TPic a = Picture(16, 16, {{128, 100, 160}});
    AddNoise(*a, 21);
    int lo = 999, hi = -999;
    for (const TBGR& p : Pixels(*a)) {
        const int o = p.B - 128;
        ASSERT_EQ(p.G - 100, o); // the same offset in all three channels
        ASSERT_EQ(p.R - 160, o);
        lo = std::min(lo, o);
        hi = std::max(hi, o);
    }
    // A range of 21 stands for the 21 offsets from -10 to 10. The last check makes sure that the
    // offsets really vary and are not one constant.
    EXPECT_GE(lo, -10);
    EXPECT_LE(hi, 10);
    EXPECT_LT(lo, hi);
    plat::SetRandSeed(1234);
    TPic b = Picture(16, 16, {{128, 100, 160}});
    AddNoise(*b, 21);
    EXPECT_EQ(Pixels(*a), Pixels(*b));

    // A range of 1 leaves 0 as the one possible offset, and ranges below that do nothing.
    for (int range : {1, 0, -5}) {
        TPic c = Picture(4, 4, {{128, 100, 160}});
        AddNoise(*c, range);
        EXPECT_EQ(Pixels(*c), std::vector<TBGR>(16, {128, 100, 160})) << range;
    }
    // Blue starts at the bottom and green at the top. An offset of zero or below leaves blue at 0
    // and one of zero or above leaves green at 255, so with clamping one of the two stays at its
    // end.
    TPic d = Picture(4, 4, {{0, 255, 7}});
    AddNoise(*d, INT_MAX); // clamped, nothing wraps
    for (const TBGR& p : Pixels(*d))
        EXPECT_TRUE((p.B == 0 && p.G <= 255) || (p.G == 255 && p.B >= 0)) << p;
}

// ---- Multiply ----------------------------------------------------------------

using Multiply = BitmapEffectsBase;

// First over becomes over x base / 255, rounded down: 100 x 50 / 255 = 19. Then dst becomes base
// blended toward that product by alpha; at 128 the blue is 50 - 31 / 2, rounded down to 34. What
// dst held before, here {1, 2, 3}, does not count, and over takes the full product whatever alpha
// is. An alpha of 999 acts like 255.
TEST_F(Multiply, OverTakesTheProductAndDstBlendsTowardIt) {
    for (auto [alpha, out] : std::vector<std::pair<int, TBGR>>{
             {255, {19, 200, 128}}, {128, {34, 227, 128}}, {0, {50, 255, 128}}, {999, {19, 200, 128}}}) {
        TPic dst = Picture(2, 1, {{1, 2, 3}});
        TPic over = Picture(2, 1, {{100, 200, 255}});
        TPic base = Picture(2, 1, {{50, 255, 128}});
        MultiplyBlend(*dst, *over, *base, alpha);
        EXPECT_EQ(Pixels(*over), std::vector<TBGR>(2, {19, 200, 128})) << alpha;
        EXPECT_EQ(Pixels(*dst), std::vector<TBGR>(2, out)) << alpha;
    }
    // Pictures of different sizes: only the area all three share.
    TPic dst = Picture(3, 2, {{1, 2, 3}});
    // The shared area is one column wide, from over, and two rows high, from dst and base. The
    // rest of dst keeps {1, 2, 3}.
    TPic over = Picture(1, 3, {{100, 200, 255}});
    TPic base = Picture(2, 2, {{50, 255, 128}});
    MultiplyBlend(*dst, *over, *base, 255);
    EXPECT_EQ(Pixels(*dst),
              (std::vector<TBGR>{{19, 200, 128}, {1, 2, 3}, {1, 2, 3}, {19, 200, 128}, {1, 2, 3}, {1, 2, 3}}));
    // The third row of over lies below the shared area, so it is not multiplied either.
    EXPECT_EQ(At(*over, 0, 2), (TBGR{100, 200, 255}));
}

// ---- Blending onto another picture ---------------------------------------

using BlendAt = BitmapEffectsBase;

TEST_F(BlendAt, PlacementAndClippingOfAlphaAndMaskBlends) {
    // A 2 x 2 source of 200 onto a 3 x 3 destination of 0 (weights 128 and
    // mask 255 with Alpha 128 give the same: 200 x 128 / 256 = 100).
    struct TCase {
        // X and Y place the source's top-left corner in the destination; Out lists the 3 x 3
        // destination row by row.
        int X, Y;
        std::vector<int> Out;
    };
    // A negative position crops the source's left or top, and -2 and 3 are the first positions at
    // which nothing is left. The INT_MAX and INT_MIN rows would draw or crash if the clipping sums
    // overflowed.
    const std::vector<TCase> cases = {
        {0, 0, {100, 100, 0, 100, 100, 0, 0, 0, 0}},
        {1, 1, {0, 0, 0, 0, 100, 100, 0, 100, 100}},
        {-1, -1, {100, 0, 0, 0, 0, 0, 0, 0, 0}},
        {2, -1, {0, 0, 100, 0, 0, 0, 0, 0, 0}},
        {-1, 2, {0, 0, 0, 0, 0, 0, 100, 0, 0}},
        {3, 0, std::vector<int>(9, 0)},
        {0, 3, std::vector<int>(9, 0)},
        {-2, 0, std::vector<int>(9, 0)},
        {INT_MAX, INT_MAX, std::vector<int>(9, 0)},
        {INT_MIN, INT_MIN, std::vector<int>(9, 0)},
        {INT_MIN, 0, std::vector<int>(9, 0)},
    };
    TPic src = Grey(2, 2, {200});
    TPic mask = Grey(2, 2, {255});
    for (const TCase& c : cases) {
        TPic a = Grey(3, 3, {0});
        AlphaBlendAt(*src, *a, c.X, c.Y, 128);
        EXPECT_EQ(Blues(*a), c.Out) << "alpha at " << c.X << "," << c.Y;
        TPic m = Grey(3, 3, {0});
        // Alpha 128 lowers the mask's 255 by 127 to a weight of 128, the same as in the plain
        // blend, so one expected list serves both routines.
        MaskBlendAt(*src, *mask, *m, c.X, c.Y, 128);
        EXPECT_EQ(Blues(*m), c.Out) << "mask at " << c.X << "," << c.Y;
    }
}

TEST_F(BlendAt, WeightsFromTheMaskLoweredByAlpha) {
    // Per channel: w = max(0, mask - (255 - Alpha)).
    TPic src = Picture(1, 1, {{200, 200, 200}});
    // Three different mask values give three weights in one pixel. Alpha 235 takes 20 off each:
    // 235, 108 and 0, so blue becomes 183, green 84, and red is not drawn at all.
    TPic mask = Picture(1, 1, {{255, 128, 20}});
    struct TCase {
        int Alpha;
        TBGR Out;
    };
    for (const TCase& c : std::vector<TCase>{{255, {199, 100, 15}},
                                             {235, {Expected(0, 200, 235), Expected(0, 200, 108), 0}},
                                             {0, {0, 0, 0}},
                                             {-7, {0, 0, 0}},
                                             {1000, {199, 100, 15}}}) {
        TPic dst = Picture(1, 1, {{0, 0, 0}});
        MaskBlendAt(*src, *mask, *dst, 0, 0, c.Alpha);
        EXPECT_EQ(At(*dst, 0, 0), c.Out) << c.Alpha;
    }
    // Out-of-range weights count as 0 and 255 for the plain blend too.
    for (auto [alpha, out] :
         std::vector<std::pair<int, int>>{{0, 0}, {-1, 0}, {INT_MIN, 0}, {255, 199}, {256, 199}, {INT_MAX, 199}}) {
        // The full weight gives 199 and not 200, because the blend divides by 256.
        TPic dst = Grey(1, 1, {0});
        AlphaBlendAt(*src, *dst, 0, 0, alpha);
        EXPECT_EQ(Blues(*dst), std::vector<int>{out}) << alpha;
    }
}

TEST_F(BlendAt, AMaskOfAnotherSizeDrawsOnlyTheSharedArea) {
    TPic src = Grey(3, 3, {200});
    // Covers the first two pixels of the source's top row. Where the mask has no pixel nothing is
    // drawn, just as if it were 0 there; reading on past its end would bring in foreign bytes.
    TPic small = Grey(2, 1, {255});
    TPic dst = Grey(3, 3, {0});
    MaskBlendAt(*src, *small, *dst, 0, 0, 255);
    EXPECT_EQ(Blues(*dst), (std::vector<int>{199, 199, 0, 0, 0, 0, 0, 0, 0}));
    TPic rotated = Grey(3, 3, {0});
    RotateMaskBlend(*src, *small, *rotated, 0, 0, 255, 0, false);
    EXPECT_EQ(Blues(*rotated), Blues(*dst));
}

// ---- Turned blends -----------------------------------------------------------

using Rotate = BitmapEffectsBase;

TEST_F(Rotate, AtZeroDegreesItDrawsWhatMaskBlendDraws) {
    std::vector<TBGR> px, mk;
    // The twelve pixels all differ, and the green mask runs from 0 to 220, so a shift by one pixel
    // or a swapped channel changes the result.
    for (int i = 0; i < 12; ++i) {
        px.push_back({20 * i, 255 - 20 * i, 7 * i});
        mk.push_back({255, 20 * i, 128});
    }
    TPic src = Picture(4, 3, px), mask = Picture(4, 3, mk);
    // The places cover a source fully inside, one cropped at the upper left, one with a single
    // pixel left in the lower-right corner, and one wholly outside the 6 x 5 picture.
    for (auto [cx, cy] : std::vector<std::pair<int, int>>{{0, 0}, {2, 1}, {-2, -1}, {5, 4}, {9, 9}}) {
        for (int alpha : {255, 200, 0}) {
            TPic a = Picture(6, 5, {{30, 60, 90}}), b = Picture(6, 5, {{30, 60, 90}});
            MaskBlendAt(*src, *mask, *a, cx, cy, alpha);
            RotateMaskBlend(*src, *mask, *b, cx, cy, alpha, 0.0, false);
            EXPECT_EQ(Pixels(*b), Pixels(*a)) << cx << "," << cy << " alpha " << alpha;
        }
    }
}

TEST_F(Rotate, NinetyDegreesTurnsClockwiseAboutTheCorner) {
    // Source 3 x 2:  a b c     turned 90 degrees about its top-left corner
    //                d e f     at (3, 1):  column x = 2 gets a b c downwards,
    //                          column x = 1 gets d e f.
    const std::vector<int> v = {10, 40, 70, 100, 160, 220};
    TPic src = Grey(3, 2, v), mask = Grey(3, 2, {255});
    TPic dst = Grey(5, 5, {0});
    RotateMaskBlend(*src, *mask, *dst, 3, 1, 255, 90.0, false);
    std::vector<int> want(25, 0);
    // The mask is 255 throughout, so each source value arrives at weight 255: 10 becomes 9, for
    // example. The turned picture lies to the left of the corner at x = 3, which is why column 3
    // itself stays 0.
    auto put = [&](int x, int y, int value) { want[y * 5 + x] = Expected(0, value, 255); };
    put(2, 1, 10), put(2, 2, 40), put(2, 3, 70);
    put(1, 1, 100), put(1, 2, 160), put(1, 3, 220);
    EXPECT_EQ(Blues(*dst), want);
}

TEST_F(Rotate, CentredSitsInTheMiddleAndHalfTurnFlipsInPlace) {
    const std::vector<int> v = {10, 40, 70, 100};
    TPic src = Grey(2, 2, v), mask = Grey(2, 2, {255});
    TPic straight = Grey(6, 6, {0});
    // A 2 x 2 source in a 6 x 6 destination starts at (6 - 2) / 2 = 2 in both directions.
    RotateMaskBlend(*src, *mask, *straight, 0, 0, 255, 0.0, true); // the centre point plays no part at 0
    std::vector<int> want(36, 0);
    want[2 * 6 + 2] = Expected(0, 10, 255), want[2 * 6 + 3] = Expected(0, 40, 255);
    want[3 * 6 + 2] = Expected(0, 70, 255), want[3 * 6 + 3] = Expected(0, 100, 255);
    EXPECT_EQ(Blues(*straight), want);

    TPic half = Grey(6, 6, {0});
    // The point (3, 3) is the exact middle of the block, which spans 2 to 4 in both directions.
    // The half turn therefore maps the block onto itself and swaps opposite corners: 10 with 100,
    // and 40 with 70.
    RotateMaskBlend(*src, *mask, *half, 3, 3, 255, 180.0, true);
    std::swap(want[2 * 6 + 2], want[3 * 6 + 3]);
    std::swap(want[2 * 6 + 3], want[3 * 6 + 2]);
    EXPECT_EQ(Blues(*half), want);
}

TEST_F(Rotate, SamplesBetweenTheTwoNearestColumns) {
    // Columns 0 0 255 255, every row alike; at 53.13 degrees (cos 0.6,
    // sin 0.8) destination (0, 2) reads the source at x = 1.8, y = 0.6:
    // 0.8 of the way from column 1 (0) to column 2 (255) = 204.
    const std::vector<int> row = {0, 0, 255, 255};
    std::vector<int> v;
    for (int i = 0; i < 4; ++i)
        v.insert(v.end(), row.begin(), row.end());
    TPic src = Grey(4, 4, v), mask = Grey(4, 4, {255});
    TPic dst = Grey(3, 3, {0});
    // The angle is derived from its sine, so that the sine is 0.8 and the cosine 0.6 up to
    // rounding; a typed 53.13 would be less exact. The source position follows from pixel centres:
    // (0.5, 2.5) turned back is (2.3, 1.1), and half a pixel less is (1.8, 0.6).
    RotateMaskBlend(*src, *mask, *dst, 0, 0, 255, std::asin(0.8) * 180 / std::numbers::pi, false);
    EXPECT_EQ(At(*dst, 0, 2).B, Expected(0, 204, 255));
}

TEST_F(Rotate, NothingDrawnWithoutWeightOrAngle) {
    TPic src = Grey(3, 3, {200}), mask = Grey(3, 3, {255});
    // At weight 0 nothing may be drawn for any of these angles. The angles that are not finite are
    // tried again at full weight, where they must still leave the picture alone.
    for (double angle : {0.0, 33.0, double(NAN), double(INFINITY), -double(INFINITY)}) {
        TPic dst = Grey(4, 4, {9});
        RotateMaskBlend(*src, *mask, *dst, 1, 1, 0, angle, false);
        EXPECT_EQ(Blues(*dst), std::vector<int>(16, 9)) << angle;
        if (!std::isfinite(angle)) {
            RotateMaskBlend(*src, *mask, *dst, 1, 1, 255, angle, true);
            EXPECT_EQ(Blues(*dst), std::vector<int>(16, 9)) << angle;
        }
    }
    // Centres far outside: no pixel is covered, nothing overflows.
    for (auto [cx, cy] : std::vector<std::pair<int, int>>{
             {INT_MAX, INT_MAX}, {INT_MIN, INT_MIN}, {INT_MAX, INT_MIN}, {INT_MIN, INT_MAX}}) {
        TPic dst = Grey(4, 4, {9});
        RotateMaskBlend(*src, *mask, *dst, cx, cy, 255, 45.0, false);
        RotateMaskBlend(*src, *mask, *dst, cx, cy, 255, 45.0, true);
        EXPECT_EQ(Blues(*dst), std::vector<int>(16, 9)) << cx << "," << cy;
    }
}

// ---- Empty, one-pixel and foreign pictures ------------------------------

using EdgePictures = BitmapEffectsBase;

namespace {

// Puts every effect behind one signature, so that a single loop can run them all on the same odd
// picture.
struct TRoutine {
    const char* Name;
    std::function<void(TFastBMP&)> Run;
};

std::vector<TRoutine> EveryRoutine() {
    // Static, because the lambdas below use both pictures without capturing them and run after
    // this function has returned. They are shared by all the entries, so no entry may draw into
    // them.
    static TPic src = Grey(2, 2, {200});
    static TPic mask = Grey(2, 2, {255});
    return {
        {"ShiftRGB", [](TFastBMP& b) { ShiftRGB(b, 5, 6, 7); }},
        {"Lightness", [](TFastBMP& b) { Lightness(b, 50); }},
        {"Contrast", [](TFastBMP& b) { Contrast(b, 50); }},
        {"Saturation", [](TFastBMP& b) { Saturation(b, 50); }},
        {"GrayScale", [](TFastBMP& b) { GrayScale(b); }},
        {"SketchEdges", [](TFastBMP& b) { SketchEdges(b); }},
        {"InvertColors", [](TFastBMP& b) { InvertColors(b); }},
        {"FillRGB", [](TFastBMP& b) { FillRGB(b, 1, 2, 3); }},
        {"AddNoise", [](TFastBMP& b) { AddNoise(b, 50); }},
        {"CrossBlur", [](TFastBMP& b) { CrossBlur(b, 1); }},
        {"MultiPassBlur", [](TFastBMP& b) { MultiPassBlur(b, 3); }},
        {"Sharpen", [](TFastBMP& b) { Sharpen(b, 1); }},
        {"Emboss", [](TFastBMP& b) { Emboss(b); }},
        {"Mosaic", [](TFastBMP& b) { Mosaic(b, 2, 2); }},
        {"MultiplyBlend", [](TFastBMP& b) { MultiplyBlend(b, b, b, 200); }},
        {"AlphaBlendAt onto", [](TFastBMP& b) { AlphaBlendAt(*src, b, 0, 0, 200); }},
        {"AlphaBlendAt from",
         [](TFastBMP& b) {
             // Here the odd picture is the source and d a normal destination. Run returns nothing,
             // so a changed d is reported by widening b by one pixel, which then fails the
             // caller's width check.
             TPic d = Grey(2, 2, {1});
             AlphaBlendAt(b, *d, 0, 0, 200);
             if (Blues(*d) != std::vector<int>(4, 1)) b.SetSize(b.Width() + 1, b.Height());
         }},
        {"MaskBlendAt onto", [](TFastBMP& b) { MaskBlendAt(*src, *mask, b, 0, 0, 200); }},
        {"MaskBlendAt from",
         [](TFastBMP& b) {
             // The odd picture serves first as source and mask together, then as the mask of a
             // normal source. Both calls have to leave d at 1.
             TPic d = Grey(2, 2, {1});
             MaskBlendAt(b, b, *d, 0, 0, 200);
             MaskBlendAt(*src, b, *d, 0, 0, 200);
             if (Blues(*d) != std::vector<int>(4, 1)) b.SetSize(b.Width() + 1, b.Height());
         }},
        {"RotateMaskBlend onto", [](TFastBMP& b) { RotateMaskBlend(*src, *mask, b, 0, 0, 200, 30, false); }},
        {"RotateMaskBlend from",
         [](TFastBMP& b) {
             TPic d = Grey(2, 2, {1});
             RotateMaskBlend(b, b, *d, 0, 0, 200, 30, true);
             if (Blues(*d) != std::vector<int>(4, 1)) b.SetSize(b.Width() + 1, b.Height());
         }},
    };
}

} // namespace

// A new effect belongs in EveryRoutine's list to be covered here. It must accept a picture with no
// width, no height or neither, and refuse a picture that is not 24-bit.
TEST_F(EdgePictures, EmptyAndForeignPicturesAreLeftAlone) {
    for (const TRoutine& r : EveryRoutine()) {
        for (auto [w, h] : std::vector<std::pair<int, int>>{{0, 0}, {0, 3}, {3, 0}}) {
            TFastBMP b(w, h, plat::pf24bit);
            r.Run(b);
            EXPECT_EQ(b.Width(), w) << r.Name;
            EXPECT_EQ(b.Height(), h) << r.Name;
        }
        // A 32-bit picture is not a 24-bit one: not a byte changes.
        TFastBMP b(2, 2, plat::pf32bit);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                b.SetPixel(x, y, plat::RGBColor(uint8_t(10 + x), uint8_t(20 + y), 30));
        // The whole block is compared, so a change in the fourth byte of a pixel shows as well.
        const std::vector<uint8_t> before = Bytes(b);
        r.Run(b);
        EXPECT_EQ(b.Width(), 2) << r.Name;
        EXPECT_EQ(Bytes(b), before) << r.Name;
    }
}

// With a single pixel every limited neighbour is the pixel itself. The mean then equals the pixel,
// so blur, sharpen and mosaic return it unchanged, while the relief cancels to 127 and the sketch
// finds no difference.
TEST_F(EdgePictures, OnePixelAndOneLinePictures) {
    const TBGR p{10, 128, 250};
    struct TCase {
        const char* Name;
        std::function<void(TFastBMP&)> Run;
        TBGR Out;
    };
    for (const TCase& c : std::vector<TCase>{
             {"SketchEdges", [](TFastBMP& b) { SketchEdges(b); }, {255, 255, 255}},
             {"CrossBlur", [](TFastBMP& b) { CrossBlur(b, 3); }, p},
             {"Sharpen", [](TFastBMP& b) { Sharpen(b, 1); }, p},
             {"Emboss", [](TFastBMP& b) { Emboss(b); }, {127, 127, 127}},
             {"Mosaic", [](TFastBMP& b) { Mosaic(b, 20, 20); }, p},
             {"Mosaic 1", [](TFastBMP& b) { Mosaic(b, 1, 1); }, p},
         }) {
        TPic b = Picture(1, 1, {p});
        c.Run(*b);
        EXPECT_EQ(At(*b, 0, 0), c.Out) << c.Name;
    }
    // Emboss on a single column and a single row: the partner is the next
    // pixel along the line, the last pixel its own partner.
    TPic column = Grey(1, 3, {10, 200, 60});
    Emboss(*column);
    EXPECT_EQ(Blues(*column), (std::vector<int>{32, 197, 127}));
    TPic row = Grey(3, 1, {10, 200, 60});
    Emboss(*row);
    EXPECT_EQ(Blues(*row), (std::vector<int>{32, 197, 127}));
    // The neighbourhood effects reach past the edges of a single line.
    for (int dist : {1, 5, INT_MAX, INT_MIN}) {
        TPic line = Grey(3, 1, {0, 90, 30});
        CrossBlur(*line, dist);
        Sharpen(*line, dist);
        EXPECT_EQ(line->Width(), 3);
    }
    // All the neighbours are the two end pixels, each counted twice. Pixel 0 gives (0 + 0 + 30 +
    // 30) / 4 = 15; the other two read that new 15 and give 90 / 4 = 22.
    TPic line = Grey(3, 1, {0, 90, 30});
    CrossBlur(*line, INT_MAX); // the neighbours limited to the first and last pixels
    EXPECT_EQ(Blues(*line), (std::vector<int>{15, 22, 22}));
}

// ---- Geometry ------------------------------------------------------------

TEST(Geometry, MulDivRoundsHalvesAwayFromZero) {
    struct TCase {
        int32_t A, B, C, Out;
    };
    // A zero divisor or a result that does not fit 32 bits gives -1, which a caller cannot tell
    // from a true -1. INT_MAX x INT_MAX / INT_MAX must come out right, so the product needs 64
    // bits. INT_MIN / -1 would be 2147483648, one more than fits.
    for (const TCase& c : std::vector<TCase>{{5, 3, 2, 8},
                                             {-5, 3, 2, -8},
                                             {5, -3, -2, 8},
                                             {5, 3, -2, -8},
                                             {7, 1, 3, 2},
                                             {8, 1, 3, 3},
                                             {0, 9, 4, 0},
                                             {1, 1, 0, -1},
                                             {INT_MAX, 2, 1, -1},
                                             {INT_MAX, INT_MAX, INT_MAX, INT_MAX},
                                             {INT_MIN, 1, -1, -1}})
        EXPECT_EQ(MulDiv(c.A, c.B, c.C), c.Out) << c.A << "*" << c.B << "/" << c.C;
}

TEST(Geometry, LineAngleDistanceAndMidPoint) {
    struct TCase {
        double X1, Y1, X2, Y2, Angle;
    };
    // Angles start at 0 straight down and grow through right (90) and up (180) to left (270), with
    // y growing downwards. The straight directions miss the round number by about 0.00057 degrees,
    // and a line without length gives 45. The tolerance is finer than that deviation, so a plain
    // atan2 would fail here.
    for (const TCase& c : std::vector<TCase>{{0, 0, 0, 0, 45.0000008},
                                             {0, 0, 10, 0, 89.9994286},
                                             {0, 0, 0, -10, 180.0005730},
                                             {0, 0, 0, 10, 0.0005730},
                                             {0, 0, -10, 0, 269.9994286},
                                             {5, 5, 15, 15, 45.0000008},
                                             {5, 5, 15, -5, 134.9999992},
                                             {5, 5, -5, -5, 225.0000008},
                                             {5, 5, -5, 15, 314.9999992}})
        EXPECT_NEAR(LineAngle(c.X1, c.Y1, c.X2, c.Y2), c.Angle, 5e-7) << c.X2 << "," << c.Y2;
    EXPECT_DOUBLE_EQ(PointDistance(1, 2, 4, 6), 5.0);
    // Halves go to the even neighbour: 1.5 to 2, 0.5 to 0, -1.5 to -2 and 3.5 to 4. Rounding them
    // upwards would break the second case.
    EXPECT_EQ(MidPoint(1, 1, 2, 2), (TPoint{2, 2}));
    EXPECT_EQ(MidPoint(0, 0, 1, 1), (TPoint{0, 0}));
    EXPECT_EQ(MidPoint(-1, -1, -2, -2), (TPoint{-2, -2}));
    EXPECT_EQ(MidPoint(2.6f, 0, 0, 7), (TPoint{1, 4}));
}

TEST(Geometry, FootOfThePerpendicularOnTheWholeLine) {
    struct TCase {
        TPoint P, A, B, Foot;
        int Distance;
    };
    // The foot may lie beyond the ends: (15, 5) lands on (15, 0), and its distance is 5, not the 7
    // to the end point. Distances are rounded to the nearest integer, 7.07 to 7 and 2.83 to 3.
    // When both ends coincide, that point is the foot.
    for (const TCase& c : std::vector<TCase>{{{3, 7}, {0, 0}, {10, 0}, {3, 0}, 7},
                                             {{15, 5}, {0, 0}, {10, 0}, {15, 0}, 5},
                                             {{-4, -3}, {0, 0}, {10, 0}, {-4, 0}, 3},
                                             {{10, 0}, {0, 0}, {10, 10}, {5, 5}, 7},
                                             {{4, 4}, {2, 2}, {2, 2}, {2, 2}, 3}}) {
        EXPECT_EQ(ProjectPointOnSegment(c.P, c.A, c.B), c.Foot) << c.P.X << "," << c.P.Y;
        EXPECT_EQ(PointToSegmentDistance(c.P, c.A, c.B), c.Distance) << c.P.X << "," << c.P.Y;
    }
}

TEST(Geometry, PointNearLineInsideTheWidenedBox) {
    struct TCase {
        TPoint P, A, B;
        int Dist;
        bool Near;
    };
    // Two conditions have to hold: a distance to the line of at most Dist, and a place strictly
    // inside the ends' box widened by Dist. (4, 6) is 1.41 from the diagonal and fails at 1, so
    // the distance is not rounded first. (13, 0) lies on the line but past 10 + 2. In the last row
    // the difference of the ends does not fit an int.
    for (const TCase& c : std::vector<TCase>{
             {{8, -6}, {0, 0}, {6, 8}, 10, true}, // exactly at the distance
             {{8, -6}, {0, 0}, {6, 8}, 9, false},
             {{4, 6}, {0, 0}, {10, 10}, 2, true},
             {{4, 6}, {0, 0}, {10, 10}, 1, false},
             {{5, 2}, {0, 0}, {10, 0}, 2, false}, // the widened box is open at its edges
             {{5, 1}, {0, 0}, {10, 0}, 2, true},
             {{13, 0}, {0, 0}, {10, 0}, 2, false}, // on the line, beyond the box
             {{5, 5}, {5, 5}, {5, 5}, 1, true},    // no line: the distance to the point
             {{6, 6}, {5, 5}, {5, 5}, 2, true},
             {{7, 7}, {5, 5}, {5, 5}, 3, true},
             {{7, 8}, {5, 5}, {5, 5}, 3, false},
             {{0, 0}, {INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}, 1, true},
         })
        EXPECT_EQ(PointNearLine(c.P, c.A, c.B, c.Dist), c.Near) << c.P.X << "," << c.P.Y << " dist " << c.Dist;
}

TEST(Geometry, PointInQuadOnTheEdges) {
    // The edges are half open, so of two boxes that share an edge only one claims a point on it.
    struct TCase {
        int X, Y;
        bool Inside;
    };
    // The box (0, 0) (10, 0) (10, 10) (0, 10): top and left edges inside,
    // bottom and right edges outside.
    for (const TCase& c : std::vector<TCase>{{5, 0, true},
                                             {5, 10, false},
                                             {0, 5, true},
                                             {10, 5, false},
                                             {0, 0, true},
                                             {5, 5, true},
                                             {9, 9, true},
                                             {-1, 5, false},
                                             {15, 5, false},
                                             {5, -1, false},
                                             {5, 11, false}})
        EXPECT_EQ(PointInQuad(c.X, c.Y, 0, 0, 10, 0, 10, 10, 0, 10), c.Inside) << c.X << "," << c.Y;
    // A diamond, and a zero-height quad (every edge flat: nothing inside).
    EXPECT_TRUE(PointInQuad(5, 5, 5, 0, 10, 5, 5, 10, 0, 5));
    // Inside this diamond |x - 5| + |y - 5| is below 5: (5, 1) gives 4, while (1, 1) and (9, 9)
    // give 8 although they lie within its bounding box.
    EXPECT_TRUE(PointInQuad(5, 1, 5, 0, 10, 5, 5, 10, 0, 5));
    EXPECT_FALSE(PointInQuad(1, 1, 5, 0, 10, 5, 5, 10, 0, 5));
    EXPECT_FALSE(PointInQuad(9, 9, 5, 0, 10, 5, 5, 10, 0, 5));
    EXPECT_FALSE(PointInQuad(3, 4, 0, 4, 10, 4, 10, 4, 0, 4));
    // Comparisons with NaN are false, so corners that are not numbers must end up as outside.
    EXPECT_FALSE(PointInQuad(0, 0, NAN, NAN, NAN, NAN, NAN, NAN, NAN, NAN));
}
