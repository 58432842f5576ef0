// The effects window's grid and slider arithmetic: the grid's height, each
// thumbnail's place, clicks to effects as a table (thumbnails, gaps, past
// the last one, the right margin that picks nothing), and the sliders'
// amounts at their ends and centre and back.
#include "editing/core/EffectGrid.h"

#include "editing/core/EffectRenderer.h"

#include <gtest/gtest.h>

using namespace editing;

TEST(EffectGrid, HeightPlacesAndClicks) {
    const TEffectGrid g;
    EXPECT_EQ(g.PerRow(), 4);
    EXPECT_EQ(g.Height(efCount), 370);
    EXPECT_EQ(g.Height(4), 154) << "at least the shown height";
    EXPECT_EQ(g.Height(12), 226);
    EXPECT_EQ(g.ThumbLeft(0), 30);
    EXPECT_EQ(g.ThumbTop(0), 10);
    EXPECT_EQ(g.ThumbLeft(7), 3 * 120 + 30);
    EXPECT_EQ(g.ThumbTop(7), 72 + 10);
    EXPECT_EQ(g.ThumbTop(18), 4 * 72 + 10);
    const struct {
        int x, y, index;
    } clicks[] = {
        {40, 20, 0},    {130, 20, 1},  {250, 20, 2},   {370, 20, 3},   {40, 90, 4},
        {370, 230, 15}, {40, 300, 16}, {160, 300, 17}, {280, 300, 18}, {400, 300, -1}, // past the last effect
        {500, 20, -1},  {495, 90, -1},                                                 // the right margin
        {5, 20, -1},    {40, 5, -1},   {129, 20, 0},   {130, 81, 1},   {130, 82, 5},
    };
    for (const auto& c : clicks)
        EXPECT_EQ(g.IndexAt(c.x, c.y, efCount), c.index) << c.x << ", " << c.y;
}

TEST(EffectGrid, Sliders) {
    const struct {
        int left, amount;
    } cases[] = {{708, -200}, {829, 0}, {950, 200}, {600, -200}, {2000, 200}, {830, 2}, {889, 99}};
    for (const auto& c : cases)
        EXPECT_EQ(SliderAmount(c.left), c.amount) << c.left;
    for (int a : {-200, -100, -1, 0, 1, 50, 199, 200})
        EXPECT_NEAR(SliderAmount(SliderLeft(a)), a, 1) << a;
    EXPECT_EQ(SliderLeft(0), 829);
    EXPECT_EQ(SliderLeft(-200), 708);
    EXPECT_EQ(SliderLeft(200), 950);
    EXPECT_EQ(SliderLeft(100000), 950);
}
