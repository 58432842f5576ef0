#include "controls/KelpScrollBarXp.h"

#include "tests/controls/StripFixture.h"

#include <gtest/gtest.h>

#include <optional>

using namespace controls;

namespace {

struct BarHost : qttest::TWithApp {
    QWidget parent;
    TKelpScrollBarXp* bar;
    std::vector<int> changes;
    BarHost() {
        qttest::App();
        parent.resize(100, 300);
        bar = new TKelpScrollBarXp(&parent);
        bar->OnChanged = [this](QObject*, int& p) { changes.push_back(p); };
        parent.show();
    }
};

} // namespace

TEST(KelpScrollBarXp, SettersKeepTheirInvariants) {
    BarHost h;
    EXPECT_EQ(h.bar->Height(), 160);
    EXPECT_EQ(h.bar->Width(), 20);
    EXPECT_EQ(h.bar->BARH(), 107); // Round(160 * 100 / 150)
    EXPECT_EQ(h.bar->MOVE(), 10);
    EXPECT_TRUE(h.bar->Visible());

    h.bar->SetShowHeight(200); // more than the maximum: refused
    EXPECT_EQ(h.bar->ShowHeight(), 100);
    h.bar->SetMaxHeight(500);
    h.bar->SetShowHeight(400);
    EXPECT_EQ(h.bar->MaxHeight(), 500);
    EXPECT_EQ(h.bar->ShowHeight(), 400);
    EXPECT_EQ(h.bar->BARH(), 128);
    EXPECT_TRUE(h.changes.empty());

    h.bar->SetPosition(1000);
    EXPECT_EQ(h.bar->Position(), 100);
    EXPECT_EQ(h.changes, (std::vector<int>{100}));
    EXPECT_EQ(h.bar->ThumbTop(), 160 - 128);
    h.bar->SetPosition(100); // same value: no event
    EXPECT_EQ(h.changes.size(), 1u);

    // The maximum cut below the position: position cut, no event.
    h.bar->SetMaxHeight(450);
    EXPECT_EQ(h.bar->Position(), 50);
    EXPECT_EQ(h.changes.size(), 1u);

    h.bar->SetMaxHeight(400); // equal to the shown height: hidden, at 0
    EXPECT_FALSE(h.bar->Visible());
    EXPECT_EQ(h.bar->Position(), 0);
    EXPECT_EQ(h.bar->ThumbTop(), 0);
    h.bar->SetPosition(30); // nothing to scroll: ignored
    EXPECT_EQ(h.bar->Position(), 0);

    // Minimum thumb and half-to-even rounding.
    BarHost small;
    small.bar->SetHeight(57);
    small.bar->SetShowHeight(20);
    EXPECT_EQ(small.bar->BARH(), 20); // Round(7.6) = 8, raised to 20
    BarHost even;
    even.bar->SetPosition(25); // (160 - 107) * 25 / 50 = 26.5
    EXPECT_EQ(even.bar->ThumbTop(), 26);

    // A maximum of 0 gives the minimum thumb.
    BarHost zero;
    zero.bar->SetShowHeight(0);
    zero.bar->SetMaxHeight(0);
    EXPECT_EQ(zero.bar->BARH(), 20);
}

TEST(KelpScrollBarXp, DraggingFollowsTheMouseWithoutJumping) {
    BarHost h; // 160 high, thumb 107, range 50, track 53
    h.bar->OnChanged = [&](QObject*, int& p) { h.changes.push_back(p); };
    qttest::Enter(h.bar);
    qttest::Move(h.bar, {5, 150}); // over the track, below the thumb
    qttest::Press(h.bar, {5, 150});
    EXPECT_TRUE(h.bar->Dragging());
    EXPECT_EQ(h.bar->ThumbTop(), 0); // no jump
    qttest::Move(h.bar, {5, 160}, Qt::LeftButton);
    EXPECT_EQ(h.bar->ThumbTop(), 10);
    EXPECT_EQ(h.bar->Position(), 9);               // Round(50 * 10 / 53) = 9
    qttest::Move(h.bar, {5, 160}, Qt::LeftButton); // no motion: event all the same
    EXPECT_EQ(h.changes, (std::vector<int>{9, 9}));
    qttest::Move(h.bar, {5, 400}, Qt::LeftButton); // past the bottom
    EXPECT_EQ(h.bar->ThumbTop(), 53);
    EXPECT_EQ(h.bar->Position(), 50);
    qttest::Move(h.bar, {5, -400}, Qt::LeftButton); // past the top
    EXPECT_EQ(h.bar->ThumbTop(), 0);
    EXPECT_EQ(h.bar->Position(), 0);
    // The handler may change the position it is given.
    h.bar->OnChanged = [](QObject*, int& p) { p = 7; };
    qttest::Move(h.bar, {5, -390}, Qt::LeftButton);
    EXPECT_EQ(h.bar->Position(), 7);
    qttest::Release(h.bar, {5, -390});
    EXPECT_FALSE(h.bar->Dragging());

    // The track length stays the old one until a height changes.
    BarHost s;
    s.bar->SetHeight(300);
    EXPECT_EQ(s.bar->BSPACH(), 160);
    s.bar->SetPosition(50);
    EXPECT_EQ(s.bar->ThumbTop(), 53);
    s.bar->SetMaxHeight(200);
    EXPECT_EQ(s.bar->BSPACH(), 300);
}

TEST(KelpScrollBarXp, ThumbColoursByState) {
    BarHost h;
    h.bar->SetColorBack(ui::clWhite);
    h.bar->SetColorSpaceFill(0x202020);
    h.bar->SetColorBarFill(0x848484);
    h.bar->SetColorEnterFill(0xD0976A);
    auto thumb = [&] { return qttest::Pixel(h.bar->Face(), 10, 50); };
    auto track = [&] { return qttest::Pixel(h.bar->Face(), 10, 140); };
    EXPECT_EQ(thumb(), 0x848484u);
    EXPECT_EQ(track(), 0x202020u);
    qttest::Enter(h.bar);
    EXPECT_EQ(thumb(), 0xD0976Au);
    qttest::Press(h.bar, {5, 50});
    EXPECT_EQ(thumb(), 0x848484u);
    qttest::Release(h.bar, {5, 50});
    EXPECT_EQ(thumb(), 0xD0976Au);
    qttest::Leave(h.bar);
    EXPECT_EQ(thumb(), 0x848484u);
    // The corners show the background behind the rounded track.
    EXPECT_EQ(qttest::Pixel(h.bar->Face(), 0, 0), ui::clWhite);
}
