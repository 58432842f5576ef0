// The preset picker's and the watermark window's arithmetic: which files
// the picker takes, thumbnail sizes, the grid's rows and the cell under a
// point (the right margin and past the last entry pick nothing), the masked
// blend of a thumbnail into its cell, the sliders' ends and the typed font
// size and shadow distance (bounded, with their defaults).
#include "editing/core/WaterPresets.h"

#include <gtest/gtest.h>

#include <string>

using namespace editing;

TEST(WaterPresets, PictureExtensionsAreTakenInAnyCaseAndOthersAreNot) {
    // What counts is the whole text after the last dot of the file name itself: a dot in a
    // folder's name does not help, nor does an earlier extension before ".bak".
    const struct {
        const char* name;
        bool taken;
    } cases[] = {
        {"/p/a.PNG", true},       {"/p/b.png", true},        {"/p/c.Png", true},       {"/p/d.jpeg", true},
        {"/p/e.RAW", true},       {"/p/f.TIFF", true},       {"/p/g.wbmp", true},      {"/p/h.txt", false},
        {"/p/i.jp", false},       {"/p/noextension", false}, {"/p.png/readme", false}, {"/p/j.png.bak", false},
        {"/p/.hidden.gif", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsPresetPictureName(c.name), c.taken) << c.name;
}

TEST(WaterPresets, ThumbnailsAre69PixelsOnTheLongerSide) {
    // The shorter side is cut down, not rounded: 200 * 69 / 400 = 34.5 gives 34. A side that would
    // vanish is raised to 1 (5000 x 2), small pictures are enlarged, and an empty one gives 0 x 0.
    const struct {
        int w, h, tw, th;
    } cases[] = {{400, 200, 69, 34}, {200, 400, 34, 69}, {300, 200, 69, 46}, {69, 69, 69, 69},
                 {10, 10, 69, 69},   {5000, 2, 69, 1},   {0, 10, 0, 0},      {10, 0, 0, 0}};
    for (const auto& c : cases) {
        const TThumbSize s = PresetThumbSize(c.w, c.h);
        EXPECT_EQ(s.Width, c.tw) << c.w << " x " << c.h;
        EXPECT_EQ(s.Height, c.th) << c.w << " x " << c.h;
    }
}

TEST(WaterPresets, GridRowsHeightAndPicking) {
    TPresetGrid g; // 316 wide, 426 shown
    EXPECT_EQ(g.Columns(), 4);
    EXPECT_EQ(g.Rows(5), 2);
    EXPECT_EQ(g.Rows(0), 0);
    EXPECT_EQ(g.Height(5), 426) << "two rows (161) are raised to the shown height";
    EXPECT_EQ(g.Height(40), 10 * 78 + 5);
    // Four columns of 78 pixels end at x = 312. Without a check of the column, (312, 0) would pick
    // index 4, which exists among 5 entries as the second row's first.
    const struct {
        int x, y, count, index;
    } cases[] = {
        {0, 0, 5, 0},    {311, 0, 5, 3},  {312, 0, 5, -1}, {315, 10, 5, -1}, {10, 78, 5, 4},
        {90, 78, 5, -1}, {10, 156, 9, 8}, {-1, 0, 5, -1},  {0, 0, 0, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(g.IndexAt(c.x, c.y, c.count), c.index) << "(" << c.x << ", " << c.y << ") of " << c.count;
    // Index 5 is column 1 of row 1, so both places are one cell plus the inset of 5.
    EXPECT_EQ(g.CellLeft(5), 5 + 78);
    EXPECT_EQ(g.CellTop(5), 5 + 78);
}

TEST(WaterPresets, BlendMaskPercentWeighsByTheMaskAndClips) {
    // The picture is wider than the destination, so a blend at column 0 already has to clip on the
    // right.
    plat::TBitmap pic(4, 2, plat::pf24bit), mask(4, 2, plat::pf24bit), dst(3, 3, plat::pf24bit);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            pic.SetPixel(x, y, plat::RGBColor(200, 100, 0));
            const uint8_t m = x == 0 ? 0 : x == 1 ? 128 : 255;
            mask.SetPixel(x, y, plat::RGBColor(m, m, m));
        }
    auto fill = [&] {
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x)
                dst.SetPixel(x, y, plat::RGBColor(0, 0, 100));
    };
    fill();
    BlendMaskPercent(pic, mask, dst, 0, 1, 100);
    EXPECT_EQ(dst.GetPixel(0, 1), plat::RGBColor(0, 0, 100)) << "a black mask leaves the destination";
    // w = 128 / 255: 200 w = 100.4, (1 - w) 100 = 49.8.
    EXPECT_EQ(dst.GetPixel(1, 1), plat::RGBColor(100, 50, 50));
    EXPECT_EQ(dst.GetPixel(2, 2), plat::RGBColor(200, 100, 0)) << "an opaque mask draws the picture";
    EXPECT_EQ(dst.GetPixel(2, 0), plat::RGBColor(0, 0, 100)) << "above the picture";
    // At 50 % the threshold rises by 127.5: the 128 grey gives w = 0.5 / 255.
    fill();
    // The percentage is subtracted from the mask, not multiplied into it: white gives (255 -
    // 127.5) / 255 = 0.5 and so (100, 50, 50). Scaling the mask would turn the 128 grey into (50,
    // 25, 75) instead of leaving the destination as it was.
    BlendMaskPercent(pic, mask, dst, 0, 0, 50);
    EXPECT_EQ(dst.GetPixel(1, 0), plat::RGBColor(0, 0, 100));
    EXPECT_EQ(dst.GetPixel(2, 0), plat::RGBColor(100, 50, 50));
    // Partly outside on every side: no write outside the destination.
    fill();
    BlendMaskPercent(pic, mask, dst, -2, -1, 100);
    // The clipped start must shift the source too: this pixel takes picture pixel (2, 1), where
    // the mask is white. Reading from (0, 0) would meet the black mask and change nothing.
    EXPECT_EQ(dst.GetPixel(0, 0), plat::RGBColor(200, 100, 0));
    EXPECT_EQ(mask.Width(), 4) << "the mask is not changed";
    BlendMaskPercent(pic, mask, dst, 5, 5, 100); // wholly outside
}

TEST(WaterPresets, SliderEndsAndThumbPlaces) {
    EXPECT_EQ(SliderOpacity(0), 255);
    EXPECT_EQ(SliderOpacity(kSliderMaxOffset), 2);
    // Offsets beyond either end are held to that end's value, and the far end still leaves an
    // opacity of 2, not 0.
    EXPECT_EQ(SliderOpacity(1000), 2);
    EXPECT_EQ(SliderPictureAngle(kSliderMaxOffset), 357);
    EXPECT_EQ(SliderTextAngle(kSliderMaxOffset), 360);
    EXPECT_EQ(SliderPictureAngle(-5), 0);
    EXPECT_EQ(OpacityThumbOffset(255), 0);
    EXPECT_EQ(OpacityThumbOffset(2), kSliderMaxOffset);
    EXPECT_EQ(OpacityThumbOffset(128), 69);
    EXPECT_EQ(AngleThumbOffset(30), 12);
    // Negative angles wrap by a full turn before they are placed.
    EXPECT_EQ(AngleThumbOffset(-30), AngleThumbOffset(330));
    // This holds only if no two offsets share an opacity; rounding that merged two of them would
    // make the thumb jump.
    for (int off = 0; off <= kSliderMaxOffset; ++off)
        EXPECT_EQ(OpacityThumbOffset(SliderOpacity(off)), off) << "a thumb placed from its own opacity stays";
}

TEST(WaterPresets, TypedSizeAndShadowAreBoundedWithDefaults) {
    // Sizes are held to 2..400 and distances to 0..400. The defaults 22 and 1 are for text that is
    // not wholly a number, so "12px" is not read as 12, while a number too long for an integer
    // still counts as too large and gives 400.
    const struct {
        const char* text;
        int size, shadow;
    } cases[] = {
        {"72", 72, 72},
        {"abc", 22, 1},
        {"", 22, 1},
        {"99999", 400, 400},
        {"1", 2, 1},
        {"-5", 2, 0},
        {" 36 ", 36, 36},
        {"12px", 22, 1},
        {"+8", 8, 8},
        {"0", 2, 0},
        {"99999999999999999999999", 400, 400},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TypedFontSize(c.text), c.size) << '"' << c.text << '"';
        EXPECT_EQ(TypedShadowDistance(c.text), c.shadow) << '"' << c.text << '"';
    }
}
