// The merge layout engine: positions and visibility, hit tests, the selection
// state machine, the rubber band, dragging between the strip and the bars,
// scrolling and the drawing order. Pictures are small solid bitmaps made
// here; the paint box is 966 x 468.
#include "editing/core/Plays.h"
#include "platform/Bitmap.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace plays;

namespace {

constexpr plat::TColor kTile = plat::RGBColor(0, 0, 200);
constexpr plat::TColor kTileDown = plat::RGBColor(0, 200, 0);
constexpr plat::TColor kBar = plat::RGBColor(60, 60, 60);
constexpr plat::TColor kBarDown = plat::RGBColor(90, 90, 90);
constexpr plat::TColor kBlack = plat::RGBColor(0, 0, 0);
constexpr plat::TColor kRed = plat::RGBColor(255, 0, 0);

std::unique_ptr<plat::TBitmap> Solid(int w, int h, plat::TColor c) {
    auto b = std::make_unique<plat::TBitmap>(w, h, plat::pf32bit);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b->SetPixel(x, y, c);
    return b;
}

// A layout as the merge window builds it: strip tiles 74 x 58 at x = 15 + 77 k,
// y = 1 (12 to a row), bars 969 x 62 inserted at the front.
struct TLayout {
    plat::TBitmap surface{966, 468, plat::pf32bit};
    TPlayEngine e{&surface};
    std::vector<TPlayer*> tiles;
    std::vector<TBar*> bars;

    explicit TLayout(int ATiles, int ABars = 0) {
        for (int i = 0; i < ATiles; ++i) {
            auto t = std::make_unique<TPlayer>(Solid(74, 58, kTile), Solid(74, 58, kTileDown), 15 + 77 * (i % 12),
                                               1 + 61 * (i / 12), i, "/clips/" + std::to_string(i) + ".mp4",
                                               int64_t(i + 1) * 1000000);
            tiles.push_back(static_cast<TPlayer*>(e.AddPlay(std::move(t), false)));
        }
        e.count = ATiles;
        for (int b = 0; b < ABars; ++b)
            AddBar();
    }
    TBar* AddBar() {
        const int n = int(bars.size());
        auto b = std::make_unique<TBar>(Solid(969, 62, kBar), Solid(969, 62, kBarDown), 8, n * 68 + 264, n,
                                        "Pack " + std::to_string(n + 1));
        bars.push_back(static_cast<TBar*>(e.AddPlay(std::move(b), true)));
        return bars.back();
    }
    // Puts strip tiles onto a bar at its end, as the window's add button does.
    void Put(int ABar, std::vector<int> ATiles) {
        TBar* b = bars[size_t(ABar)];
        for (int i : ATiles) {
            TPlayer* t = tiles[size_t(i)];
            t->bar_id = b->Index;
            t->bar_index = b->count++;
            t->bar_px = b->px;
            b->time += t->Duration;
        }
    }
    void Press(int x, int y, bool ctrl = false, bool shift = false) {
        e.Draw();
        e.mouse(x, y, true, ctrl, shift);
    }
    bool Release(int x, int y, bool ctrl = false, bool shift = false) { return e.mouse(x, y, false, ctrl, shift); }
    void Click(int x, int y, bool ctrl = false, bool shift = false) {
        Press(x, y, ctrl, shift);
        Release(x, y, ctrl, shift);
    }
    void MoveTo(int x, int y) {
        e.isRect(x, y);
        e.Move(x, y, true);
    }
    // Press at (x0, y0), move in two steps to (x1, y1), release there.
    bool Drag(int x0, int y0, int x1, int y1) {
        Press(x0, y0);
        MoveTo((x0 + x1) / 2, (y0 + y1) / 2);
        MoveTo(x1, y1);
        return Release(x1, y1);
    }
    std::set<int> Selected() const {
        std::set<int> s;
        for (const TPlayer* t : tiles)
            if (t->select) s.insert(t->Index);
        return s;
    }
    // The tiles of a bar by position (their strip numbers).
    std::vector<int> OnBar(int ABar) const {
        std::vector<int> row(size_t(std::max(bars[size_t(ABar)]->count, 0)), -1);
        for (const TPlayer* t : tiles)
            if (t->bar_id == ABar) {
                EXPECT_GE(t->bar_index, 0);
                EXPECT_LT(t->bar_index, int(row.size()));
                if (t->bar_index >= 0 && t->bar_index < int(row.size())) row[size_t(t->bar_index)] = t->Index;
            }
        return row;
    }
    void Render() {
        for (int y = 0; y < surface.Height(); ++y)
            for (int x = 0; x < surface.Width(); ++x)
                surface.SetPixel(x, y, kBlack);
        e.Draw();
    }
};

// The middle of strip tile k and of position j on bar b (bar not scrolled).
int StripX(int k) {
    return 15 + 77 * k + 37;
}
constexpr int kStripY = 30;
int BarX(int j) {
    return 200 + 76 * j + 37;
}
int BarY(int b) {
    return 264 + 68 * b + 30;
}

// Every bar's count and time match its tiles, positions are 0 .. count - 1,
// strip tiles carry no bar position.
void ExpectConsistent(const TLayout& L, const std::string& where) {
    for (const TBar* b : L.bars) {
        int n = 0;
        int64_t time = 0;
        std::set<int> positions;
        for (const TPlayer* t : L.tiles)
            if (t->bar_id == b->Index) {
                ++n;
                time += t->Duration;
                positions.insert(t->bar_index);
            }
        EXPECT_EQ(b->count, n) << where << " bar " << b->Index;
        EXPECT_EQ(b->time, time) << where << " bar " << b->Index;
        EXPECT_EQ(int(positions.size()), n) << where << " bar " << b->Index;
        if (n) {
            EXPECT_EQ(*positions.begin(), 0) << where;
            EXPECT_EQ(*positions.rbegin(), n - 1) << where;
        }
    }
    for (const TPlayer* t : L.tiles)
        if (t->bar_id == -1) {
            EXPECT_EQ(t->bar_index, -1) << where << " tile " << t->Index;
        }
}

} // namespace

TEST(PlaysLayout, BarTilesSitInColumnsAndShowOnlyInTheirBand) {
    struct TCase {
        int barIndex, px, barPy;
        int x, y;
        bool shown;
    } cases[] = {
        {0, 0, 0, 200, 264, true},  {8, 0, 0, 808, 264, true},   {9, 0, 0, 884, 264, false},
        {9, -1, 0, 808, 264, true}, {0, -1, 0, 124, 264, false}, {0, 0, -1, 200, 196, false},
        {0, 0, 3, 200, 468, true},  {0, 0, 4, 200, 536, false},
    };
    for (const TCase& c : cases) {
        TLayout L(1, 1);
        TPlayer* t = L.tiles[0];
        t->bar_id = 0;
        t->bar_index = c.barIndex;
        t->bar_px = c.px;
        t->bar_py = c.barPy;
        L.bars[0]->count = 1;
        L.e.Draw();
        const std::string what =
            std::to_string(c.barIndex) + "/" + std::to_string(c.px) + "/" + std::to_string(c.barPy);
        EXPECT_EQ(t->x, c.x) << what;
        EXPECT_EQ(t->y, c.y) << what;
        EXPECT_EQ(t->is_show, c.shown) << what;
    }
    // Strip tiles: shown for 0 < y < 160; bars never count as shown tiles.
    TLayout L(3, 1);
    L.tiles[0]->y = 0;
    L.tiles[1]->y = 159;
    L.tiles[2]->y = 160;
    L.bars[0]->show_py = -1;
    L.e.Draw();
    EXPECT_FALSE(L.tiles[0]->is_show);
    EXPECT_TRUE(L.tiles[1]->is_show);
    EXPECT_FALSE(L.tiles[2]->is_show);
    EXPECT_FALSE(L.bars[0]->is_show);
    EXPECT_EQ(L.bars[0]->y, 196);
}

TEST(PlaysLayout, TheTenthTileOfABarAppearsWhenTheBarScrolls) {
    TLayout L(10, 1);
    L.Put(0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    L.Render();
    EXPECT_EQ(L.surface.GetPixel(884 + 30, 264 + 30), kBar);
    EXPECT_EQ(L.surface.GetPixel(808 + 30, 264 + 30), kTile);
    // Drawn two pixels below the bar's top.
    EXPECT_EQ(L.surface.GetPixel(200 + 30, 264 + 1), kBar);
    EXPECT_EQ(L.surface.GetPixel(200 + 30, 264 + 2), kTile);
    L.bars[0]->px = -1;
    for (TPlayer* t : L.tiles)
        t->bar_px = -1;
    L.Render();
    EXPECT_EQ(L.surface.GetPixel(808 + 30, 264 + 30), kTile);
    EXPECT_EQ(L.tiles[9]->x, 808);
    // Tile 0 went left of the first column: neither drawn over the text nor shown.
    EXPECT_EQ(L.surface.GetPixel(124 + 30, 264 + 30), kBar);
    EXPECT_FALSE(L.tiles[0]->is_show);
}

TEST(PlaysLayout, HitTestsAreStrictAndSkipHiddenTiles) {
    TLayout L(2, 1);
    L.e.Draw();
    TPlayer* t = L.tiles[0]; // 15, 1, 74 x 58
    struct TCase {
        int x, y;
        bool in;
    } cases[] = {{15, 30, false}, {16, 30, true}, {88, 30, true}, {89, 30, false},
                 {50, 1, false},  {50, 2, true},  {50, 58, true}, {50, 59, false}};
    for (const TCase& c : cases) {
        t->isRect(c.x, c.y);
        EXPECT_EQ(t->is_Rect, c.in) << c.x << "," << c.y;
    }
    L.bars[0]->isRect(9, 265);
    EXPECT_TRUE(L.bars[0]->is_Rect);
    L.bars[0]->isRect(8, 265);
    EXPECT_FALSE(L.bars[0]->is_Rect);

    // A tile scrolled out of the strip is under the pointer nowhere, even
    // where it was hit before.
    t->isRect(50, 30);
    ASSERT_TRUE(t->is_Rect);
    t->y = -60;
    L.e.Draw();
    t->isRect(50, -30);
    EXPECT_FALSE(t->is_Rect);
    L.Press(50, 30);
    EXPECT_TRUE(L.Selected().empty());
}

TEST(PlaysSelection, PressReleaseCtrlAndShiftInTheStrip) {
    struct TStep {
        int tile;
        bool ctrl, shift;
    };
    struct TCase {
        const char* name;
        std::vector<TStep> clicks;
        std::set<int> selected;
    } cases[] = {
        {"click", {{3, false, false}}, {3}},
        {"click another", {{3, false, false}, {5, false, false}}, {5}},
        {"ctrl adds", {{3, false, false}, {5, true, false}}, {3, 5}},
        {"ctrl toggles off", {{3, false, false}, {5, true, false}, {3, true, false}}, {5}},
        {"shift range", {{2, false, false}, {5, false, true}}, {2, 3, 4, 5}},
        {"shift range backwards", {{5, false, false}, {2, false, true}}, {2, 3, 4, 5}},
        {"shift then ctrl", {{2, false, false}, {5, false, true}, {3, true, false}}, {2, 4, 5}},
        {"shift keeps the anchor", {{2, false, false}, {5, false, true}, {0, false, true}}, {0, 1, 2}},
        {"click a selected one of many", {{2, false, false}, {5, false, true}, {4, false, false}}, {4}},
        {"empty space", {{2, false, false}, {-1, false, false}}, {}},
    };
    for (const TCase& c : cases) {
        TLayout L(8);
        for (const TStep& s : c.clicks)
            L.Click(s.tile >= 0 ? StripX(s.tile) : 900, s.tile >= 0 ? kStripY : 200, s.ctrl, s.shift);
        EXPECT_EQ(L.Selected(), c.selected) << c.name;
    }
}

TEST(PlaysSelection, ShiftRangeOnOneBarAndBarSelection) {
    TLayout L(8, 2);
    L.Put(0, {0, 1, 2, 3});
    L.Put(1, {4, 5, 6});
    L.Click(BarX(1), BarY(0));
    L.Click(BarX(3), BarY(0), false, true);
    EXPECT_EQ(L.Selected(), (std::set<int>{1, 2, 3}));
    // A range on the other bar counts from the anchor's bar position there.
    L.Click(BarX(0), BarY(1));
    L.Click(BarX(2), BarY(1), false, true);
    EXPECT_EQ(L.Selected(), (std::set<int>{4, 5, 6}));

    // A click on empty space keeps the selected bar.
    L.e.select_bar(1);
    L.Click(100, BarY(1));
    EXPECT_TRUE(L.Selected().empty());
    EXPECT_TRUE(L.bars[1]->select);
    EXPECT_FALSE(L.bars[0]->select);
    L.e.select_bar(0);
    EXPECT_TRUE(L.bars[0]->select);
    EXPECT_FALSE(L.bars[1]->select);
}

TEST(PlaysSelection, TheRubberBandSelectsOverlappingShownTiles) {
    TLayout L(4);
    L.tiles[3]->y = 200; // below the strip's band: not shown
    L.e.Draw();
    L.tiles[0]->select = true;
    // Reversed corners over tile 1 (92..166) only; nothing is deselected.
    L.e.SelectRect(150, 40, 100, 10);
    EXPECT_EQ(L.Selected(), (std::set<int>{0, 1}));
    // Touching tile 2's left edge (169) is no overlap; tile 3 is hidden.
    L.e.SelectRect(160, 1, 169, 59);
    L.e.SelectRect(240, 190, 290, 260);
    EXPECT_EQ(L.Selected(), (std::set<int>{0, 1}));
    L.e.SelectRect(160, 1, 170, 59);
    EXPECT_EQ(L.Selected(), (std::set<int>{0, 1, 2}));
}

TEST(PlaysDrop, TilesMoveBetweenStripAndBars) {
    struct TCase {
        const char* name;
        std::vector<int> onBar0;  // tiles put on bar 0 first
        std::vector<int> dragged; // strip tiles, or bar positions when fromBar
        bool fromBar;
        int dropX, dropBar;        // dropBar -1: the strip
        std::vector<int> expected; // bar 0 afterwards (strip numbers by position)
    } cases[] = {
        {"insert two at column 1", {0, 1, 2}, {4, 6}, false, BarX(1) - 30, 0, {0, 4, 6, 1, 2}},
        {"beyond the end appends", {0, 1, 2}, {4}, false, BarX(7), 0, {0, 1, 2, 4}},
        {"over the text inserts first", {0, 1, 2}, {4}, false, 60, 0, {4, 0, 1, 2}},
        {"onto an empty bar", {}, {5, 3}, false, BarX(2), 0, {3, 5}},
        {"reorder inside the bar", {0, 1, 2, 3}, {3}, true, BarX(0) - 30, 0, {3, 0, 1, 2}},
        {"two of one bar back to the strip", {0, 1, 2, 3}, {1, 2}, true, StripX(9), -1, {0, 3}},
        {"the only tile back to the strip", {0}, {0}, true, StripX(9), -1, {}},
        {"nowhere", {0, 1}, {4}, false, 900, -2, {0, 1}},
    };
    for (const TCase& c : cases) {
        TLayout L(8, 2);
        L.Put(0, c.onBar0);
        const int64_t time0 = L.bars[0]->time;
        L.e.Draw();
        // Select the dragged tiles, then drag from the first of them.
        int x0 = 0, y0 = 0;
        for (size_t i = 0; i < c.dragged.size(); ++i) {
            const int x = c.fromBar ? BarX(c.dragged[i]) : StripX(c.dragged[i]);
            const int y = c.fromBar ? BarY(0) : kStripY;
            L.Click(x, y, i > 0, false);
            if (i == 0) x0 = x, y0 = y;
        }
        const int y1 = c.dropBar == -1 ? kStripY + 61 : c.dropBar == -2 ? 220 : BarY(c.dropBar);
        const bool changed = L.Drag(x0, y0, c.dropX, y1);
        EXPECT_EQ(changed, c.fromBar || c.dropBar >= 0) << c.name;
        EXPECT_EQ(L.OnBar(0), c.expected) << c.name;
        ExpectConsistent(L, c.name);
        for (const TPlay* p : L.tiles)
            EXPECT_FALSE(p->ismove) << c.name;
        if (c.name == std::string("insert two at column 1")) {
            EXPECT_EQ(L.bars[0]->count, 5);
            EXPECT_EQ(L.bars[0]->time, time0 + L.tiles[4]->Duration + L.tiles[6]->Duration);
        }
        if (c.name == std::string("the only tile back to the strip")) {
            EXPECT_EQ(L.bars[0]->count, 0);
            EXPECT_EQ(L.bars[0]->time, 0);
            EXPECT_EQ(L.tiles[0]->bar_px, 0);
        }
    }
}

TEST(PlaysDrop, FromTwoBarsAtOnceAndScrolledBars) {
    TLayout L(8, 2);
    L.Put(0, {0, 1, 2});
    L.Put(1, {3, 4});
    L.e.Draw();
    L.Click(BarX(2), BarY(0));
    L.Click(BarX(0), BarY(1), true);
    L.Drag(BarX(0), BarY(1), BarX(1), BarY(0));
    // In list order the tiles follow their former positions: 3 (0) before 2 (2).
    EXPECT_EQ(L.OnBar(0), (std::vector<int>{0, 3, 2, 1}));
    EXPECT_EQ(L.OnBar(1), (std::vector<int>{4}));
    ExpectConsistent(L, "two bars");

    // Scrolled one column, a drop at screen column 0 goes to position 1;
    // the dropped tile takes the bar's scroll offsets.
    TLayout S(14, 1);
    S.Put(0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    S.bars[0]->px = -1;
    for (int i = 0; i <= 10; ++i)
        S.tiles[size_t(i)]->bar_px = -1;
    S.e.merge_py(-1);
    S.e.merge_py(1);
    S.e.Draw();
    S.Click(StripX(11), kStripY);
    S.Drag(StripX(11), kStripY, BarX(0) - 30, BarY(0));
    EXPECT_EQ(S.OnBar(0), (std::vector<int>{0, 11, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(S.tiles[11]->bar_px, -1);
    // Taking the last tile away while scrolled brings one column back.
    TLayout T(10, 1);
    T.Put(0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    T.bars[0]->px = -1;
    for (TPlayer* t : T.tiles)
        t->bar_px = -1;
    T.e.Draw();
    T.Click(BarX(8), BarY(0)); // position 9 at column 8
    ASSERT_EQ(T.Selected(), (std::set<int>{9}));
    T.Drag(BarX(8), BarY(0), StripX(10), kStripY);
    EXPECT_EQ(T.bars[0]->px, 0);
    for (const TPlayer* t : T.tiles)
        if (t->bar_id == 0) {
            EXPECT_EQ(t->bar_px, 0);
        }
    EXPECT_EQ(T.OnBar(0), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    ExpectConsistent(T, "scrolled back");
    ExpectConsistent(S, "scrolled");
}

TEST(PlaysDrop, SoundFormsOfLooseEnds) {
    // A drop onto a bar scrolled by rows takes the bar's row offset, so the
    // tile is drawn on its bar and not a row away.
    {
        TLayout L(3, 4);
        L.e.merge_py(-1);       // bar 1 at the top of the band
        L.tiles[0]->bar_py = 0; // a tile that missed the scrolling
        L.e.Draw();
        L.Click(StripX(0), kStripY);
        L.Drag(StripX(0), kStripY, BarX(0), 264 + 30);
        EXPECT_EQ(L.tiles[0]->bar_id, 1);
        EXPECT_EQ(L.tiles[0]->bar_py, -1);
        L.e.Draw();
        EXPECT_EQ(L.tiles[0]->y, 264);
    }
    // A bar scrolled out of view catches no drop in the gap above the band.
    {
        TLayout L(3, 4);
        L.e.merge_py(-1);
        L.e.Draw(); // bar 0 now lies at y 196 .. 258, not drawn
        L.Click(StripX(0), kStripY);
        EXPECT_FALSE(L.Drag(StripX(0), kStripY, BarX(0), 220));
        EXPECT_EQ(L.tiles[0]->bar_id, -1);
        EXPECT_FALSE(L.bars[0]->select);
        EXPECT_EQ(L.bars[0]->count, 0);
    }
    // A release over a bar that never had a move over it takes the release
    // point's column (no negative position).
    {
        TLayout L(4, 1);
        L.Put(0, {0, 1});
        L.e.Draw();
        L.Click(StripX(3), kStripY);
        L.Press(StripX(3), kStripY);
        L.e.Move(BarX(1), BarY(0), true); // no hit test: the bar is not selected
        L.bars[0]->isRect(BarX(1), BarY(0));
        ASSERT_EQ(L.bars[0]->insert_index, -1);
        EXPECT_TRUE(L.Release(BarX(1) - 30, BarY(0)));
        EXPECT_EQ(L.OnBar(0), (std::vector<int>{0, 3, 1}));
    }
    // After tiles returned from a bar, a later drop takes the strip tiles in
    // the strip's order.
    {
        TLayout L(6, 2);
        L.Put(0, {1});
        L.e.Draw();
        L.Click(BarX(0), BarY(0));
        L.Drag(BarX(0), BarY(0), StripX(9), kStripY + 61);
        L.tiles[1]->x = StripX(1) - 37;
        L.tiles[1]->y = 1;
        L.e.Draw();
        L.Click(StripX(0), kStripY);
        L.Click(StripX(1), kStripY, true);
        L.Click(StripX(2), kStripY, true);
        L.Drag(StripX(2), kStripY, BarX(0), BarY(1));
        EXPECT_EQ(L.OnBar(1), (std::vector<int>{0, 1, 2}));
    }
}

TEST(PlaysDrop, RandomSessionsKeepBarsConsistent) {
    std::mt19937 rng(20261216);
    for (int session = 0; session < 40; ++session) {
        TLayout L(14, 3);
        for (int step = 0; step < 60; ++step) {
            L.e.Draw();
            auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
            auto point = [&](int& x, int& y) {
                if (pick(0, 1)) {
                    x = StripX(pick(0, 11)) + pick(-36, 36);
                    y = kStripY + 61 * pick(0, 1) + pick(-28, 28);
                } else {
                    x = pick(0, 965);
                    y = 264 + 68 * pick(0, 2) + pick(0, 61);
                }
            };
            int x0, y0, x1, y1;
            point(x0, y0);
            point(x1, y1);
            if (pick(0, 2) == 0) {
                L.Click(x0, y0, pick(0, 1), pick(0, 1));
            } else {
                L.Drag(x0, y0, x1, y1);
                ExpectConsistent(L, "session " + std::to_string(session) + " step " + std::to_string(step));
            }
            if (::testing::Test::HasFailure()) return;
        }
    }
}

TEST(PlaysEngine, ListOwnershipScrollingAndIndexesOutside) {
    TLayout L(3, 2);
    // Bars went to the front, bar 1 first.
    EXPECT_EQ(L.e.Plays.Get(0), L.bars[1]);
    EXPECT_EQ(L.e.Plays.Get(1), L.bars[0]);
    EXPECT_EQ(L.e.Plays.Get(5), nullptr);
    EXPECT_EQ(L.e.Plays.Get(-1), nullptr);
    EXPECT_EQ(L.tiles[0]->ParentEngine, &L.e);
    EXPECT_EQ(L.tiles[0]->Surface, &L.surface);
    auto spare = std::make_unique<TPlayer>(nullptr, nullptr, 0, 0, 9, "x", 1);
    TPlay* raw = spare.get();
    auto back = L.e.Plays.Put(7, std::move(spare));
    EXPECT_EQ(back.get(), raw);
    EXPECT_EQ(L.e.Plays.Count(), 5);

    std::unique_ptr<TPlay> out = L.e.RemovePlay(L.tiles[1]);
    ASSERT_EQ(out.get(), L.tiles[1]);
    EXPECT_EQ(L.e.Plays.Count(), 4);
    EXPECT_EQ(L.e.RemovePlay(L.tiles[1]), nullptr);

    L.e.list_py(-2);
    EXPECT_EQ(L.tiles[0]->show_py, -2);
    EXPECT_EQ(L.bars[0]->show_py, 0);
    L.e.merge_py(-1);
    EXPECT_EQ(L.bars[0]->show_py, -1);
    EXPECT_EQ(L.bars[1]->show_py, -1);
    EXPECT_EQ(L.tiles[0]->bar_py, -1);
    EXPECT_EQ(L.tiles[0]->show_py, -2);

    // An empty engine ignores the pointer.
    TPlayEngine empty(nullptr);
    EXPECT_FALSE(empty.mouse(10, 10, true, false, false));
    empty.Draw();
    L.e.Clear();
    EXPECT_EQ(L.e.Plays.Count(), 0);
}

TEST(PlaysDrawing, SelectedAndDraggedTilesComeLastAndTheInsertMarkShowsWhileHeld) {
    TLayout L(3, 1);
    L.Put(0, {0, 1});
    // Strip tile 2 overlaps tile 3's place; the selected one is drawn on top
    // even though it comes first in the list.
    auto extra = std::make_unique<TPlayer>(Solid(74, 58, kRed), Solid(74, 58, kRed), 300, 1, 3, "y", 1);
    TPlayer* over = static_cast<TPlayer*>(L.e.AddPlay(std::move(extra), false));
    L.tiles[2]->x = 290;
    L.tiles[2]->select = true;
    L.Render();
    EXPECT_EQ(L.surface.GetPixel(320, 30), kTileDown);
    L.tiles[2]->select = false;
    L.Render();
    EXPECT_EQ(L.surface.GetPixel(320, 30), kRed);
    (void)over;

    // A tile dragged over a bar tile is drawn over it, with its selected face.
    L.Click(295, 30); // tile 2, not the one under it
    ASSERT_EQ(L.Selected(), (std::set<int>{2}));
    L.Press(295, 30);
    L.MoveTo(BarX(1), BarY(0));
    L.Render();
    EXPECT_TRUE(L.tiles[2]->ismove);
    EXPECT_EQ(L.surface.GetPixel(BarX(1), BarY(0)), kTileDown);
    // The red mark at the insert column while the button is held.
    EXPECT_EQ(L.bars[0]->insert_index, 1);
    EXPECT_EQ(L.surface.GetPixel(1 * 76 + 198, 264 + 10), kRed);
    EXPECT_EQ(L.surface.GetPixel(1 * 76 + 199, 264 + 61), kRed);
    EXPECT_NE(L.surface.GetPixel(1 * 76 + 200, 264 + 10), kRed);
    EXPECT_EQ(L.e.Cursor, TPlayCursor::crHandPoint);
    L.Release(BarX(1), BarY(0));
    L.Render();
    EXPECT_NE(L.surface.GetPixel(1 * 76 + 198, 264 + 10), kRed);
    EXPECT_EQ(L.OnBar(0), (std::vector<int>{0, 2, 1}));
    // The next press shows no mark from the last drop.
    L.Press(320, 30);
    L.Render();
    EXPECT_NE(L.surface.GetPixel(1 * 76 + 198, 264 + 10), kRed);
}
