/*
 * Checks TKelpButtonXP from its defaults to its drawing: the frame and caption colour chosen for
 * each state, check box behaviour, the cross-fade, the caption's layout and access to the
 * picture's canvas. Most tests send mouse events and compare face pixels with the colours of a
 * four-frame strip. The frame and caption colour tests run over tables and build a new button for
 * each row, so no state carries over. Fades are stepped by calling anishow, so levels and step
 * counts can be compared exactly.
 */
#include "controls/KelpButtonXP.h"

#include "tests/controls/StripFixture.h"

#include <gtest/gtest.h>

using namespace controls;
using namespace striptest;

namespace {

// Shows a button with a 29 x 29 strip on a parent widget. Unlike the host of the TKelpButton
// tests, it forces no repaint after showing.
struct XPHost : qttest::TWithApp {
    QWidget parent;
    TKelpButtonXP* b;
    XPHost() {
        qttest::App();
        parent.resize(300, 200);
        b = new TKelpButtonXP(&parent);
        b->SetPicture(Strip(29, 29));
        parent.show();
    }
    ui::TColor Centre() const { return qttest::Pixel(b->Face(), b->Width() / 2, b->Height() / 2); }
};

} // namespace

TEST(KelpButtonXP, GeometryAndConstructionDefaults) {
    qttest::App();
    QWidget parent;
    // Declared after `parent`, so it is destroyed first and leaves the parent's list of children
    // before the parent would delete them.
    TKelpButtonXP b(&parent);
    EXPECT_EQ(b.Width(), 105);
    EXPECT_EQ(b.Height(), 105);
    EXPECT_EQ(b.FontName(), "Arial");
    EXPECT_EQ(b.MYTextSize(), 18);
    EXPECT_EQ(b.MYTextColor(), 0u);
    EXPECT_EQ(b.MYTextColor_Enter(), 0u); // black, not the declared blue
    EXPECT_EQ(b.MYTextColor_Down(), 0u);
    EXPECT_EQ(b.MYTextColor_NoUse(), 0xC8C8C8u);
    EXPECT_FALSE(b.Bold());
    EXPECT_FALSE(b.TextCenter());
    EXPECT_FALSE(b.Ani());
    EXPECT_TRUE(b.MouseLeft());
    EXPECT_FALSE(b.MouseEntered());

    // An empty picture leaves the size; the caption is still drawn.
    b.SetMYText("MM");
    b.SetPicture(ui::TPicture());
    EXPECT_EQ(b.Width(), 105);
    b.SetMYTextColor(ui::clRed);
    parent.show();
    EXPECT_TRUE(HasColour(b.Face(), ui::Rect(0, 0, 60, 30), ui::clRed, 40));

    // The frame width is a quarter of the picture's width, rounded down: 116 / 4 is 29, 118 / 4
    // also gives 29 with two columns left over, and 400 / 4 is 100. The height is taken whole.
    struct Case {
        int width, height, fw;
    } cases[] = {{116, 29, 29}, {118, 29, 29}, {400, 31, 100}};
    // One button takes all the pictures in turn, so its size has to follow each new one.
    for (const auto& c : cases) {
        ui::TPicture p;
        p.NewBitmap(c.width, c.height);
        b.SetPicture(p);
        EXPECT_EQ(b.Width(), c.fw) << c.width;
        EXPECT_EQ(b.Height(), c.height) << c.width;
        EXPECT_EQ(b.FrameWidth(), c.fw) << c.width;
    }
}

TEST(KelpButtonXP, FrameChosenByState) {
    // `expect` is the frame after the setters and the optional mouse entry, `repainted` the one
    // after a forced repaint. They differ in one row: entering shows the down frame for a button
    // set down by code, but painting respects `down` only for a check box and so picks the hover
    // frame.
    struct Case {
        const char* name;
        bool enabled, downCheck, down, inside;
        ui::TColor expect, repainted;
    } cases[] = {
        {"rest", true, false, false, false, kNormal, kNormal},
        {"hover", true, false, false, true, kHover, kHover},
        {"down by code, not a check box: paint ignores it", true, false, true, false, kNormal, kNormal},
        {"down by code, entering keeps the down frame", true, false, true, true, kDown, kHover},
        {"ticked check box", true, true, true, false, kDown, kDown},
        {"ticked check box under the mouse", true, true, true, true, kDown, kDown},
        {"unticked check box under the mouse", true, true, false, true, kHover, kHover},
        {"disabled", false, false, false, false, kDisabled, kDisabled},
        {"disabled under the mouse", false, true, true, true, kDisabled, kDisabled},
    };
    for (const auto& c : cases) {
        XPHost h;
        h.b->SetDownCheck(c.downCheck);
        h.b->Setdown(c.down);
        h.b->SetEnabled(c.enabled);
        // Sent after SetEnabled, so the disabled rows also prove that entering does not change the
        // frame.
        if (c.inside) qttest::Enter(h.b);
        EXPECT_EQ(h.Centre(), c.expect) << c.name;
        h.b->Invalidate();
        EXPECT_EQ(h.Centre(), c.repainted) << c.name << " (repainted)";
    }
}

// Each full click toggles the check box before OnClick runs, so the recorded states are true, then
// false. After the second click the mouse is still inside, hence the hover frame.
TEST(KelpButtonXP, CheckBoxSequenceAndDoubleClick) {
    XPHost h;
    h.b->SetDownCheck(true);
    std::vector<bool> inClick;
    h.b->OnClick = [&](QObject*) { inClick.push_back(h.b->Down()); };
    qttest::Enter(h.b);
    qttest::Press(h.b, {5, 5});
    EXPECT_EQ(h.Centre(), kDown);
    qttest::Release(h.b, {5, 5});
    qttest::Leave(h.b);
    EXPECT_EQ(h.Centre(), kDown); // stays ticked after the mouse leaves
    qttest::Enter(h.b);
    qttest::Click(h.b, {5, 5});
    EXPECT_EQ(inClick, (std::vector<bool>{true, false}));
    EXPECT_EQ(h.Centre(), kHover);
    EXPECT_FALSE(h.b->Down());

    // A double click toggles once: the second press is no press of the button.
    int dbl = 0;
    h.b->OnDblClick = [&](QObject*) { ++dbl; };
    inClick.clear();
    // The button is unticked here. The click ticks it, and the double click with its release must
    // leave it so; a second toggle would show as false in both `inClick` and Down().
    qttest::Click(h.b, {5, 5});
    qttest::DoubleClick(h.b, {5, 5});
    qttest::Release(h.b, {5, 5});
    EXPECT_EQ(dbl, 1);
    EXPECT_EQ(inClick, (std::vector<bool>{true}));
    EXPECT_TRUE(h.b->Down());
    EXPECT_EQ(h.Centre(), kDown);
}

// BlendEntry multiplies and divides by 256, rounding down: 255 * 255 = 65025 gives 254, and 10 *
// -255 = -2550 gives -10, where truncation would give -9.
TEST(KelpButtonXP, CrossFadeArithmeticAndSteps) {
    EXPECT_EQ(BlendEntry(0, 200), 0);
    EXPECT_EQ(BlendEntry(255, 255), 254);
    EXPECT_EQ(BlendEntry(128, -1), -1); // floor, not truncation
    EXPECT_EQ(BlendEntry(10, -255), -10);
    EXPECT_EQ(BlendTable(), BlendTable()); // one table for all buttons

    XPHost h;
    h.b->SetAni(true);
    h.b->SetMYText("MM");
    h.b->SetMYTextColor(ui::clRed);
    // Both caption colours are red, so a caption drawn during the fade would be found whichever
    // colour it used.
    h.b->SetMYTextColor_Enter(ui::clRed);
    qttest::Enter(h.b);
    EXPECT_TRUE(h.b->FadeRunning());
    int ticks = 0;
    while (h.b->FadeRunning() && ticks < 100) {
        // Read before the call, because anishow draws with the current level and then moves it on.
        int level = h.b->Level();
        h.b->anishow();
        ++ticks;
        // The step that ends the fade is left out, since it shows the plain hover frame with its
        // caption. Before that the red value climbs with the level: 10 gives 2000 >> 8 = 7, 250
        // gives 195.
        if (h.b->FadeRunning()) {
            EXPECT_EQ(plat::ColorR(h.Centre()), (level * 200) >> 8) << ticks;
            EXPECT_FALSE(HasColour(h.b->Face(), ui::Rect(0, 0, 29, 29), ui::clRed, 40)) << "caption during fade";
        }
    }
    // Levels 0, 10 and so on up to 250 make 26 steps; the level then ends at 255, not 260.
    EXPECT_EQ(ticks, 26);
    EXPECT_EQ(h.b->Level(), 255);
    EXPECT_EQ(h.Centre(), kHover);

    // Reversed mid-way: continues from where it stood and ends at rest.
    XPHost g;
    g.b->SetAni(true);
    qttest::Enter(g.b);
    for (int i = 0; i < 3; ++i)
        g.b->anishow();
    // Three steps of 10 from 0.
    EXPECT_EQ(g.b->Level(), 30);
    qttest::Leave(g.b);
    std::vector<int> levels;
    while (g.b->FadeRunning() && levels.size() < 100) {
        levels.push_back(g.b->Level());
        g.b->anishow();
    }
    // The way back starts at 30, not at 255, and level 0 is still drawn as a step of its own
    // before the fade stops.
    EXPECT_EQ(levels, (std::vector<int>{30, 20, 10, 0}));
    EXPECT_EQ(g.b->Level(), 0);
    EXPECT_EQ(g.Centre(), kNormal);
}

// The rows fix the precedence: disabled wins over everything, a ticked check box over the mouse,
// and the mouse over the normal colour.
TEST(KelpButtonXP, CaptionColourRule) {
    struct Case {
        const char* name;
        bool enabled, inside, downCheck;
        ui::TColor expect;
    } cases[] = {
        {"normal", true, false, false, ui::clRed},
        {"enter", true, true, false, ui::clLime},
        {"down check box", true, false, true, ui::clBlue},
        {"down check box under the mouse", true, true, true, ui::clBlue},
        {"disabled", false, false, false, 0xC8C8C8},
        {"disabled under the mouse", false, true, true, 0xC8C8C8},
    };
    // None of these occurs in the dark grey strip, so a match can only come from the caption. The
    // last is the default colour of a disabled caption, which the test never sets.
    const ui::TColor all[] = {ui::clRed, ui::clLime, ui::clBlue, 0xC8C8C8};
    for (const auto& c : cases) {
        qttest::App();
        QWidget parent;
        TKelpButtonXP* b = new TKelpButtonXP(&parent);
        b->SetPicture(Strip(120, 40, -1, {0x404040, 0x404040, 0x404040, 0x404040}));
        b->SetMYText("MMMM");
        b->SetBold(true);
        b->SetMYTextSize(30);
        b->SetMYTextColor(ui::clRed);
        b->SetMYTextColor_Enter(ui::clLime);
        b->SetMYTextColor_Down(ui::clBlue);
        b->SetDownCheck(c.downCheck);
        // Uses the same flag as the line before, so a row has either a ticked check box or a plain
        // button that is not down.
        b->Setdown(c.downCheck);
        b->SetEnabled(c.enabled);
        parent.show();
        if (c.inside) {
            qttest::Enter(b);
            // Repaints so that the caption is checked as painting draws it, not only as the mouse
            // entry left it.
            b->Invalidate();
        }
        // Tests both ways: the expected colour must be present and the other three absent.
        for (ui::TColor col : all)
            EXPECT_EQ(HasColour(b->Face(), ui::Rect(0, 0, 120, 40), col, 20), col == c.expect)
                << c.name << " colour " << std::hex << col;
    }
}

// With a face 100 wide and insets of 10 and 20, the caption's column runs from 10 to 80, and the
// shortened text has to stay within it.
TEST(KelpButtonXP, CaptionInsetsEllipsisAndCentring) {
    qttest::App();
    QWidget parent;
    TKelpButtonXP* b = new TKelpButtonXP(&parent);
    b->SetPicture(Strip(100, 30, -1, {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF}));
    b->SetMYTextSize(16);
    b->SetMYTextLeft_Space(10);
    b->SetMYTextRight_Space(20);
    b->SetMYText("A caption far too long for this button");
    parent.show();
    ui::TRect ink = InkBox(b->Face(), ui::clWhite);
    EXPECT_GE(ink.Left, 10);
    EXPECT_LE(ink.Right, 80);
    EXPECT_GT(ink.Right, 60); // the elided text fills the column
    // Centred and wider than the button: starts left of it, clipped there.
    b->SetMYTextRight_Space(0);
    b->SetMYTextLeft_Space(0);
    b->SetTextCenter(true);
    // Half of an overlong text exceeds the 50 pixels left of the middle, so its start is negative
    // and ink reaches both edges.
    ink = InkBox(b->Face(), ui::clWhite);
    EXPECT_LE(ink.Left, 1);
    EXPECT_GE(ink.Right, 90);

    // GetBG renders face and caption into its bitmap.
    b->SetMYText("");
    b->Setdown(true);
    // Needed besides Setdown, because painting shows the down frame only for a check box.
    b->SetDownCheck(true);
    b->GetBG();
    EXPECT_EQ(b->Fbmp_bg.Width(), 100);
    b->SetPicture(Strip(10, 10));
    // Called again because the picture has changed; the bitmap must now hold the down frame of the
    // new 10 x 10 strip.
    b->GetBG();
    EXPECT_EQ(b->Fbmp_bg.GetPixel(5, 5), kDown);
}

TEST(KelpButtonXP, CanvasReaderOfThePicture) {
    qttest::App();
    QWidget parent;
    TKelpButtonXP b(&parent);
    b.SetBounds(0, 0, 40, 10);
    // Empty: becomes a bitmap of the control's size.
    ui::TCanvas& c = b.GetCanvas();
    ASSERT_EQ(b.Picture().Kind(), ui::TPicture::pkBitmap);
    EXPECT_EQ(b.Picture().Width(), 40);
    c.Brush.Color = ui::clRed;
    c.FillRect(ui::Rect(0, 0, 40, 10));
    // The far corner of the 40 x 10 area shows that drawing on the returned canvas reaches the
    // picture itself, over its full size.
    EXPECT_EQ(qttest::Pixel(b.Picture().Image(), 39, 9), ui::clRed);
    // A graphic that is not a bitmap cannot be drawn into.
    ui::TPicture png;
    QImage img(8, 2, QImage::Format_ARGB32);
    img.fill(Qt::red);
    png.SetGraphic(img);
    b.SetPicture(png);
    // Written as try and catch so that the message can be compared as well as the type.
    // ADD_FAILURE is reached only when nothing is thrown.
    try {
        b.GetCanvas();
        ADD_FAILURE() << "no exception";
    } catch (const EInvalidOperation& e) {
        EXPECT_STREQ(e.what(), "Can only modify an image if it contains a bitmap");
    }
}
