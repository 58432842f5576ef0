// The merge bars' three text lines (name, clip count, duration), painted in
// white on the bar's picture from the language table's labels. Needs a Qt
// application (offscreen); without one the bars are drawn without texts.
#include "editing/core/Plays.h"
#include "platform/Bitmap.h"
#include "shell/model/LanTable.h"

#include "tests/platform_qt/QtTestEnv.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace plays;

namespace {

constexpr plat::TColor kBarGround = plat::RGBColor(60, 60, 60);
constexpr plat::TColor kWhite = plat::RGBColor(255, 255, 255);

std::unique_ptr<plat::TBitmap> BarPicture(plat::TColor c) {
    auto b = std::make_unique<plat::TBitmap>(969, 62, plat::pf32bit);
    for (int y = 0; y < 62; ++y)
        for (int x = 0; x < 969; ++x)
            b->SetPixel(x, y, c);
    return b;
}

// The rightmost white column in the rows [top, bottom) of the surface, -1 when none.
int InkRight(const plat::TBitmap& s, int top, int bottom) {
    int right = -1;
    for (int y = top; y < bottom; ++y)
        for (int x = 0; x < s.Width(); ++x)
            if (s.GetPixel(x, y) == kWhite) right = std::max(right, x);
    return right;
}

struct TBarDrawing {
    int name = -1, count = -1, time = -1; // ink's right edge of each line
};

// One bar at the top of the band (y = 264): its lines start at y + 7, + 24, + 41.
TBarDrawing DrawBar(const std::string& AName, int ACount, int64_t ATime) {
    plat::TBitmap surface(966, 468, plat::pf32bit);
    TPlayEngine e(&surface);
    auto b = std::make_unique<TBar>(BarPicture(kBarGround), BarPicture(kBarGround), 8, 264, 0, AName);
    TBar* bar = static_cast<TBar*>(e.AddPlay(std::move(b), true));
    bar->count = ACount;
    bar->time = ATime;
    e.Draw();
    return {InkRight(surface, 264 + 7, 264 + 24), InkRight(surface, 264 + 24, 264 + 41),
            InkRight(surface, 264 + 41, 264 + 62)};
}

} // namespace

// The language table is the program's one table: every case leaves it empty.
struct PlaysBarText : ::testing::Test, qttest::TWithApp {
    void TearDown() override { shell::LanList().SetText(""); }
};

TEST_F(PlaysBarText, EachLineShowsItsLabelAndValue) {
    shell::LanList().SetText("string_0415\n{Name: }\nstring_0416\n{Clips: }\nstring_0417\n{Duration: }\n");
    const TBarDrawing base = DrawBar("A", 1, 1000000);
    ASSERT_GT(base.name, 18) << "no name line";
    ASSERT_GT(base.count, 18) << "no count line";
    ASSERT_GT(base.time, 18) << "no duration line";

    // A longer value widens its own line only.
    const TBarDrawing name = DrawBar("A much longer pack name", 1, 1000000);
    EXPECT_GT(name.name, base.name + 50);
    EXPECT_EQ(name.count, base.count);
    EXPECT_EQ(name.time, base.time);
    const TBarDrawing count = DrawBar("A", 1234567, 1000000);
    EXPECT_EQ(count.name, base.name);
    EXPECT_GT(count.count, base.count + 20);
    EXPECT_EQ(count.time, base.time);

    // The labels come from the language table.
    shell::LanList().SetText("string_0415\n{A much longer label for the name: }\nstring_0416\n{Clips: }\n"
                             "string_0417\n{Duration: }\n");
    const TBarDrawing label = DrawBar("A", 1, 1000000);
    EXPECT_GT(label.name, base.name + 50);
    EXPECT_EQ(label.count, base.count);
}
