/*
 * Drives TKelpButton and TKelpButton_trun with simulated mouse events and reads pixels of their
 * faces to tell which frame is drawn. The frames of the test strip have different colours, so the
 * centre pixel identifies the state. Fades are advanced by calling anishow directly, which makes
 * the number of steps and the blended colours exact. Counters and lists filled by the event
 * handlers show which events fired and what state the button had at that moment.
 */
#include "controls/KelpButton.h"
#include "controls/KelpButton_trun.h"

#include "tests/controls/StripFixture.h"

#include <gtest/gtest.h>

using namespace controls;
using namespace striptest;

namespace {

// Puts a button of type T on a shown parent. The base class is constructed before `parent`, which
// matters because a QWidget needs an application object to exist first.
template <class T> struct Host : qttest::TWithApp {
    QWidget parent;
    T* b;
    Host() {
        qttest::App();
        parent.resize(300, 200);
        b = new T(&parent);
        b->SetPicture(Strip(29, 29));
        parent.show();
        b->Invalidate();
    }
    ui::TColor Centre() const { return qttest::Pixel(b->Face(), b->Width() / 2, b->Height() / 2); }
};

} // namespace

// Enter and Leave are sent after disabling, so neither handler may run and the button must not
// record the mouse as inside.
TEST(KelpButton, DisabledIgnoresTheMouseAndShowsGreyCaption) {
    Host<TKelpButton> h;
    EXPECT_TRUE(h.b->Bold());
    EXPECT_TRUE(h.b->TextCenter());
    int events = 0;
    h.b->OnMouseEnter = [&](QObject*) { ++events; };
    h.b->OnMouseLeave = [&](QObject*) { ++events; };
    h.b->SetPicture(Strip(120, 40));
    h.b->SetMYText("MMMM");
    h.b->SetMYTextSize(30);
    h.b->SetEnabled(false);
    // Read near the corner because the centred caption covers the middle of the face.
    EXPECT_EQ(qttest::Pixel(h.b->Face(), 1, 1), kDisabled);
    EXPECT_TRUE(HasColour(h.b->Face(), ui::Rect(0, 0, 120, 40), 0x969696, 8));
    qttest::Enter(h.b);
    qttest::Leave(h.b);
    EXPECT_EQ(events, 0);
    EXPECT_EQ(qttest::Pixel(h.b->Face(), 1, 1), kDisabled);
    EXPECT_FALSE(h.b->MouseEntered());
}

// A repaint falls back to the normal frame even with the mouse still inside; the next press and
// release switch frames as usual.
TEST(KelpButton, PaintAlwaysShowsTheNormalFrame) {
    Host<TKelpButton> h;
    qttest::Enter(h.b);
    EXPECT_EQ(h.Centre(), kHover);
    h.b->Invalidate();
    EXPECT_EQ(h.Centre(), kNormal);
    qttest::Press(h.b, {3, 3});
    EXPECT_EQ(h.Centre(), kDown);
    qttest::Release(h.b, {3, 3});
    EXPECT_EQ(h.Centre(), kHover);
}

// The click leaves the level at 255, so the fade on leaving starts from the full hover frame.
TEST(KelpButton, LeavingAfterAPressFadesFromTheHoverFrame) {
    Host<TKelpButton> h;
    h.b->SetAni(true);
    qttest::Click(h.b, {3, 3});
    EXPECT_EQ(h.b->Level(), 255);
    qttest::Leave(h.b);
    ASSERT_TRUE(h.b->FadeRunning());
    h.b->anishow();
    // 255 * 200 is 51000, and shifted right by 8 that gives 199, so even the first step is
    // slightly darker than the hover frame.
    EXPECT_EQ(plat::ColorR(h.Centre()), (255 * 200) >> 8); // first step blends at 255
    int ticks = 1;
    // The bound of 100 keeps a fade that never ends from hanging the test.
    while (h.b->FadeRunning() && ticks < 100) {
        h.b->anishow();
        ++ticks;
    }
    // Steps of 10 from 255 down to 5 make 26.
    EXPECT_EQ(ticks, 26);
    EXPECT_EQ(h.Centre(), kNormal);
    EXPECT_FALSE(h.b->MouseEntered());
    EXPECT_FALSE(h.b->MouseLeft());
}

// All four frames are white, so any other colour on the face belongs to the caption.
TEST(KelpButton, CentredCaptionIsPlainTextAtTheMeasuredPlace) {
    Host<TKelpButton> h;
    h.b->SetPicture(Strip(100, 40, -1, {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF}));
    h.b->SetMYText("HH");
    h.b->SetMYTextSize(20);
    ui::TCanvas m;
    // The measuring font must match the button's, including bold, which TKelpButton has by
    // default.
    m.Font.Name = "Arial";
    m.Font.Height = 20;
    m.Font.SetBold(true);
    int tw = m.TextWidth("HH"), th = m.TextHeight("HH");
    ui::TRect ink = InkBox(h.b->Face(), ui::clWhite);
    // Half the 100 x 40 face less half the text: a text 30 wide and 20 high would start at 35, 10.
    int left = 50 - tw / 2, top = 20 - th / 2;
    // "H" has ink from near the cell's left edge; its top is the cap height.
    EXPECT_NEAR(ink.Left, left, 3);
    EXPECT_GE(ink.Top, top);
    EXPECT_LE(ink.Bottom, top + th);
    EXPECT_NEAR(ink.Right, left + tw, 3);
}

TEST(KelpButtonTrun, PictureForcesTheFadeAndPressesToggle) {
    Host<TKelpButton_trun> h;
    // Nothing here calls SetAni; setting the picture in Host is enough to turn the fade on.
    EXPECT_TRUE(h.b->Ani());
    EXPECT_EQ(h.b->Width(), 29);
    std::vector<bool> inClick;
    // Records Down() inside the handler, which shows that the state has already toggled when
    // OnClick runs: true for the first click, false for the second.
    h.b->OnClick = [&](QObject*) { inClick.push_back(h.b->Down()); };
    qttest::Enter(h.b);
    qttest::Press(h.b, {3, 3});
    EXPECT_EQ(h.Centre(), kDown);
    qttest::Release(h.b, {3, 3});
    EXPECT_EQ(h.Centre(), kDown);
    // Leaving a selected button keeps the down frame (no fade to normal).
    qttest::Leave(h.b);
    EXPECT_FALSE(h.b->FadeRunning());
    EXPECT_EQ(h.Centre(), kDown);
    qttest::Enter(h.b);
    EXPECT_EQ(h.Centre(), kDown);
    qttest::Click(h.b, {3, 3});
    EXPECT_EQ(inClick, (std::vector<bool>{true, false}));
    EXPECT_EQ(h.Centre(), kHover);
    // Not down: leaving fades from the pressed level to the normal frame.
    qttest::Leave(h.b);
    EXPECT_TRUE(h.b->FadeRunning());
    // The bound of 30 leaves room for the 26 steps of a full fade.
    for (int i = 0; i < 30 && h.b->FadeRunning(); ++i)
        h.b->anishow();
    EXPECT_EQ(h.Centre(), kNormal);
}

// In this mode the mouse events still reach the handlers but change neither the frame nor Down().
// Only SetDown shows the down frame, and disabling overrides that.
TEST(KelpButtonTrun, PassiveModeShowsOnlyTheDownState) {
    Host<TKelpButton_trun> h;
    h.b->SetisDownType(true);
    int enters = 0, clicks = 0;
    h.b->OnMouseEnter = [&](QObject*) { ++enters; };
    h.b->OnClick = [&](QObject*) { ++clicks; };
    qttest::Enter(h.b);
    qttest::Click(h.b, {3, 3});
    qttest::Leave(h.b);
    EXPECT_EQ(h.Centre(), kNormal);
    EXPECT_FALSE(h.b->Down());
    EXPECT_EQ(enters, 1);
    EXPECT_EQ(clicks, 1);
    h.b->SetDown(true);
    EXPECT_EQ(h.Centre(), kDown);
    h.b->SetEnabled(false);
    EXPECT_EQ(h.Centre(), kDisabled);
}
