// The renderer's own imaging operations, tested by their properties: hue
// offsets keep greys and lightness and undo each other, the automatic
// threshold splits a two-level picture into its levels, dithering keeps the
// mean, closing is extensive and idempotent and fills small dark dots, the
// white patch makes a tinted white neutral; every operation on odd sizes
// and on pictures it does not take.
#include "editing/core/ImagingOps.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace editing;

namespace {

// Channels are held as int, not bytes, so sums such as max + min can reach 510 without wrapping
// and a failed check prints numbers, not characters.
struct TOpRgb {
    int R, G, B;
};

// Sets format and size itself, so one bitmap can be refilled between cases whatever it held
// before. f must give 0 to 255 per channel: the casts keep only the low 8 bits, so 256 would be
// stored as 0.
void OpFill(plat::TBitmap& b, int w, int h, const std::function<TOpRgb(int, int)>& f) {
    b.SetPixelFormat(plat::pf24bit);
    b.SetSize(w, h);
    for (int y = 0; y < h; ++y) {
        uint8_t* p = b.ScanLine(y);
        for (int x = 0; x < w; ++x, p += 3) {
            const TOpRgb c = f(x, y);
            p[0] = uint8_t(c.B);
            p[1] = uint8_t(c.G);
            p[2] = uint8_t(c.R);
        }
    }
}

// Reads three bytes per pixel in blue, green, red order without checking, so it suits only 24-bit
// pictures and coordinates inside them.
TOpRgb OpAt(const plat::TBitmap& b, int x, int y) {
    const uint8_t* p = b.ScanLine(y) + x * 3;
    return {p[2], p[1], p[0]};
}

// Takes exactly Width() * 3 bytes of each row, so anything a row holds past its last pixel cannot
// make two equal pictures differ.
std::string OpBytes(const plat::TBitmap& b) {
    std::string s;
    for (int y = 0; y < b.Height(); ++y)
        s.append(reinterpret_cast<const char*>(b.ScanLine(y)), size_t(b.Width()) * 3);
    return s;
}

// A picture with colours everywhere (a fixed pattern).
void OpColours(plat::TBitmap& b, int w = 40, int h = 30) {
    // The remainder keeps each channel within a byte and makes the ramps jump: (1, 0) is (37, 13,
    // 7), while at (7, 0) red has wrapped from 259 to 3.
    OpFill(b, w, h, [](int x, int y) {
        return TOpRgb{(x * 37 + y * 11) % 256, (x * 13 + y * 29) % 256, (x * 7 + y * 53) % 256};
    });
}

// OddSizesAndOtherFormats runs each entry, so an operation added here gets the size and format
// checks too. The lambdas fix the other arguments; -1 asks for the automatic threshold.
const std::vector<std::pair<const char*, std::function<void(plat::TBitmap&)>>> kImagingOps = {
    {"hue", [](plat::TBitmap& b) { HSLvar(b, 77, 0, 0); }},
    {"threshold", [](plat::TBitmap& b) { ConvertToBWThreshold(b, -1); }},
    {"dither", [](plat::TBitmap& b) { ConvertToBW_FloydSteinberg(b); }},
    {"closing", [](plat::TBitmap& b) { Closing(b, 2); }},
    {"white balance", [](plat::TBitmap& b) { WhiteBalance_AutoWhite(b); }},
};

} // namespace

TEST(ImagingOps, HueOffsetKeepsGreysAndLightnessAndUndoesItself) {
    plat::TBitmap grey;
    // x * 32 + y gives 64 different greys from 0 to 231.
    OpFill(grey, 8, 8, [](int x, int y) { return TOpRgb{x * 32 + y, x * 32 + y, x * 32 + y}; });
    const std::string greyBytes = OpBytes(grey);
    // The offsets are applied one after another to the same picture, which works because each has
    // to leave it byte for byte as it was.
    for (int hue : {-200, -90, 1, 120, 200}) {
        HSLvar(grey, hue, 0, 0);
        EXPECT_EQ(OpBytes(grey), greyBytes) << hue;
    }
    plat::TBitmap red;
    OpFill(red, 2, 2, [](int, int) { return TOpRgb{255, 0, 0}; });
    HSLvar(red, 120, 0, 0);
    EXPECT_EQ(OpAt(red, 1, 1).R, 0);
    EXPECT_EQ(OpAt(red, 1, 1).G, 255);
    EXPECT_EQ(OpAt(red, 1, 1).B, 0);
    // Starts from the green left by the first call: 480 degrees must act as 120, which leads on to
    // blue.
    HSLvar(red, 360 + 120, 0, 0); // a full turn more is the same
    EXPECT_EQ(OpAt(red, 0, 0).B, 255);

    plat::TBitmap b, orig;
    OpColours(b);
    // The operations work in place, so the original has to be copied before the call.
    orig.Assign(b);
    HSLvar(b, 75, 0, 0);
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            const TOpRgb o = OpAt(orig, x, y), n = OpAt(b, x, y);
            // Max plus min is twice the HSL lightness, kept whole to avoid a division: (37, 13, 7)
            // gives 44. A tolerance of 2 is thus one level of lightness.
            const int lo = std::max({o.R, o.G, o.B}) + std::min({o.R, o.G, o.B});
            const int ln = std::max({n.R, n.G, n.B}) + std::min({n.R, n.G, n.B});
            ASSERT_NEAR(lo, ln, 2) << "lightness kept at " << x << ", " << y;
        }
    // Turns back the already rounded result, so each channel may be off by the rounding of two
    // passes.
    HSLvar(b, -75, 0, 0);
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            const TOpRgb o = OpAt(orig, x, y), n = OpAt(b, x, y);
            ASSERT_NEAR(o.R, n.R, 2);
            ASSERT_NEAR(o.G, n.G, 2);
            ASSERT_NEAR(o.B, n.B, 2);
        }
}

TEST(ImagingOps, TheAutomaticThresholdSplitsTheLevels) {
    // Two levels (luma 60 and 170) in an irregular pattern: exactly split.
    plat::TBitmap b;
    // Three of the seven remainders are dark: (0, 0) gives 0 and is dark, (1, 0) gives 3 and is
    // light, (3, 0) gives 2 and is dark again.
    auto dark = [](int x, int y) { return (x * 3 + y * 5) % 7 < 3; };
    OpFill(b, 23, 17, [&](int x, int y) { return dark(x, y) ? TOpRgb{60, 60, 60} : TOpRgb{170, 170, 170}; });
    ConvertToBWThreshold(b, -1);
    for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 23; ++x)
            ASSERT_EQ(OpAt(b, x, y).R, dark(x, y) ? 0 : 255);
    // Any picture: black or white with equal channels, monotone in luma.
    OpColours(b);
    plat::TBitmap orig;
    orig.Assign(b);
    ConvertToBWThreshold(b, -1);
    // Both start outside 0 to 255, so a result that is all black or all white would still pass the
    // comparison after the loop.
    int darkestWhite = 256, brightestBlack = -1;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            const TOpRgb n = OpAt(b, x, y), o = OpAt(orig, x, y);
            ASSERT_TRUE((n.R == 0 || n.R == 255) && n.R == n.G && n.G == n.B);
            // Luma comes from the copy, as the result holds nothing but 0 and 255.
            const int y0 = Luma(uint8_t(o.R), uint8_t(o.G), uint8_t(o.B));
            (n.R == 255 ? darkestWhite : brightestBlack) =
                n.R == 255 ? std::min(darkestWhite, y0) : std::max(brightestBlack, y0);
        }
    // Strictly less: two pixels of the same luma may not end up on different sides.
    EXPECT_LT(brightestBlack, darkestWhite);
    // One luma: no split, 128 decides.
    for (int v : {127, 128}) {
        OpFill(b, 5, 3, [v](int, int) { return TOpRgb{v, v, v}; });
        ConvertToBWThreshold(b, -1);
        EXPECT_EQ(OpAt(b, 2, 1).R, v >= 128 ? 255 : 0) << v;
    }
    // A given threshold is used as it is.
    OpFill(b, 2, 1, [](int x, int) { return x ? TOpRgb{100, 100, 100} : TOpRgb{99, 99, 99}; });
    // A pixel equal to the threshold turns white: 99 goes black, 100 white.
    ConvertToBWThreshold(b, 100);
    EXPECT_EQ(OpAt(b, 0, 0).R, 0);
    EXPECT_EQ(OpAt(b, 1, 0).R, 255);
}

TEST(ImagingOps, DitheringKeepsTheMeanOfAFlatGrey) {
    for (int g : {0, 40, 128, 200, 255}) {
        plat::TBitmap b;
        OpFill(b, 64, 64, [g](int, int) { return TOpRgb{g, g, g}; });
        ConvertToBW_FloydSteinberg(b);
        int white = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const TOpRgb c = OpAt(b, x, y);
                ASSERT_TRUE((c.R == 0 || c.R == 255) && c.R == c.G && c.G == c.B);
                white += c.R == 255;
            }
        // For g = 40 about 643 of the 4096 pixels should be white; 0.02 allows some 82 more or
        // fewer.
        EXPECT_NEAR(white / 4096.0, g / 255.0, 0.02) << g;
        // Pure black and pure white have no error to spread, so not one stray pixel is allowed.
        if (g == 0 || g == 255) EXPECT_EQ(white, g == 0 ? 0 : 4096);
        // A second bitmap with the same fill shows that nothing carried over from the first call
        // changes the pattern.
        plat::TBitmap again;
        OpFill(again, 64, 64, [g](int, int) { return TOpRgb{g, g, g}; });
        ConvertToBW_FloydSteinberg(again);
        EXPECT_EQ(OpBytes(again), OpBytes(b)) << "deterministic";
    }
}

TEST(ImagingOps, ClosingFillsSmallDarkDotsAndIsIdempotent) {
    plat::TBitmap b, orig;
    OpColours(b);
    orig.Assign(b);
    Closing(b, 2);
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            ASSERT_GE(OpAt(b, x, y).R, OpAt(orig, x, y).R);
            ASSERT_GE(OpAt(b, x, y).B, OpAt(orig, x, y).B);
        }
    const std::string once = OpBytes(b);
    Closing(b, 2);
    EXPECT_EQ(OpBytes(b), once) << "closing twice is closing once";
    // Bright ground: a 3 x 3 dark dot goes, a 9 x 9 dark square stays.
    OpFill(b, 30, 20, [](int x, int y) {
        // The dot covers 4 to 6 both ways, the square 15 to 23 across and 5 to 13 down, so the
        // pixels read below, (5, 5) and (19, 9), are their centres.
        const bool dot = x >= 4 && x < 7 && y >= 4 && y < 7, square = x >= 15 && x < 24 && y >= 5 && y < 14;
        return dot || square ? TOpRgb{10, 10, 10} : TOpRgb{220, 220, 220};
    });
    Closing(b, 2);
    EXPECT_EQ(OpAt(b, 5, 5).R, 220);
    EXPECT_EQ(OpAt(b, 19, 9).R, 10);
    // Three different channel values, so mixed-up channels would show, as would picture edges that
    // pull in values from outside.
    OpFill(b, 9, 9, [](int, int) { return TOpRgb{30, 90, 150}; });
    const std::string flat = OpBytes(b);
    Closing(b, 2);
    EXPECT_EQ(OpBytes(b), flat);
}

TEST(ImagingOps, TheWhitePatchMakesATintedWhiteNeutral) {
    plat::TBitmap b;
    // The bright patch (200, 220, 240) and a grey of the same tint.
    OpFill(b, 20, 10, [](int x, int) { return x < 10 ? TOpRgb{200, 220, 240} : TOpRgb{100, 110, 120}; });
    WhiteBalance_AutoWhite(b);
    const TOpRgb white = OpAt(b, 3, 3), grey = OpAt(b, 15, 3);
    EXPECT_EQ(white.R, 255);
    EXPECT_EQ(white.G, 255);
    EXPECT_EQ(white.B, 255);
    // Gains that take the patch to 255 are 255/200, 255/220 and 255/240; they take 100, 110 and
    // 120 all to 127.5, and the tolerance covers the rounding.
    EXPECT_NEAR(grey.R, grey.B, 2);
    EXPECT_NEAR(grey.R, grey.G, 2);
    // A neutral picture whose brightest pixel is pure white stays as it is.
    OpFill(b, 10, 10, [](int x, int y) {
        return x == 3 && y == 7 ? TOpRgb{255, 255, 255} : TOpRgb{x * 20, x * 20, x * 20};
    });
    // The greys run from 0 to 180, so the single white pixel at (3, 7) alone sets the maximum, and
    // every gain is 1.
    const std::string neutral = OpBytes(b);
    WhiteBalance_AutoWhite(b);
    EXPECT_EQ(OpBytes(b), neutral);
    // Black stays black (no gain from nothing).
    OpFill(b, 4, 4, [](int, int) { return TOpRgb{0, 0, 0}; });
    // With a maximum of 0 in each channel, 255 divided by it would have no finite value.
    WhiteBalance_AutoWhite(b);
    EXPECT_EQ(OpAt(b, 1, 1).R, 0);
}

TEST(ImagingOps, OddSizesAndOtherFormats) {
    for (const auto& [name, op] : kImagingOps)
        for (const auto& size : std::vector<std::pair<int, int>>{{1, 1}, {3, 2}, {4095, 2}, {2, 300}}) {
            // A fresh picture for each size; only the unchanged size is checked here, and that the
            // operation gets through without crashing.
            plat::TBitmap b;
            OpColours(b, size.first, size.second);
            op(b);
            EXPECT_EQ(b.Width(), size.first) << name;
            EXPECT_EQ(b.Height(), size.second) << name;
        }
    for (const auto& [name, op] : kImagingOps) {
        plat::TBitmap b(6, 4, plat::pf32bit), empty;
        b.SetPixel(1, 1, plat::RGBColor(10, 200, 30));
        op(b);
        EXPECT_EQ(b.GetPixel(1, 1), plat::RGBColor(10, 200, 30)) << name << ": a 32-bit picture is left alone";
        // A bitmap that was never given a size: the call only has to return.
        op(empty);
    }
}

TEST(ImagingOps, SmoothResize) {
    plat::TBitmap b, out;
    OpFill(b, 30, 20, [](int, int) { return TOpRgb{12, 140, 250}; });
    // Shrinks the width from 30 to 7 and stretches the height from 20 to 45 in one call. (6, 44),
    // read below, is the last pixel, where sampling could run past the source.
    ASSERT_TRUE(SmoothResize(b, out, 7, 45));
    ASSERT_EQ(out.Width(), 7);
    ASSERT_EQ(out.Height(), 45);
    EXPECT_EQ(OpAt(out, 6, 44).G, 140) << "flat in, flat out";
    OpColours(b);
    // out still has its 7 x 45 size from before, so the copy must also resize it.
    ASSERT_TRUE(SmoothResize(b, out, b.Width(), b.Height()));
    EXPECT_EQ(OpBytes(out), OpBytes(b)) << "the same size copies";
    // A target without width and a source without pixels are both refused by the return value.
    EXPECT_FALSE(SmoothResize(b, out, 0, 5));
    plat::TBitmap empty;
    EXPECT_FALSE(SmoothResize(empty, out, 5, 5));
}
