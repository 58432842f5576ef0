// The effects window shown modally as the converter shows it, on the
// offscreen platform, driven through the layer's event path: OK's mapping
// and the Effect flag (cleared again by Reset or "None" with all amounts
// 0), Cancel and the cross asking only after a change (Reset is one), the
// region's resize cursors, grid clicks (the right margin and past the last effect pick
// nothing), the sliders' ends, the result preview that never changes the
// source picture, and "Old Film" left out with a message when the window's
// clip cannot be opened.
#include "editing/Form_Effect.h"

#include "editing/core/BitmapEffects.h"
#include "platform/Files.h"
#include "shell/Form_tip.h"
#include "shell/Language.h"
#include "shell/ShellWindows.h"
#include "shell/model/MyType.h"
#include "tests/editing/EditingWindowFixture.h"
#include "tests/platform_qt/QtTestEnv.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <functional>
#include <string>

using namespace editing;

namespace {

// Clicks the grid at (x, y) of the grid picture (scrolled to its top).
void ClickGrid(int x, int y) {
    qttest::Click(Form_Effect->PaintBox3, QPoint(x, y));
}

// Drags slider i by dx screen pixels through its thumb's mouse events.
void DragSlider(int i, int dx) {
    edtest::DragThumbBy(Form_Effect->Thumb(i), dx);
}

struct TEffectWindow : edtest::TEditingWindowFixture {
    plat::TBitmap picture{160, 90, plat::pf24bit};

    TEffectWindow() {
        BitmapEffects::BitmapEffectsStartup();
        app.CreateForm(Form_Effect);
        Form_Effect->CreateFrame("crop_back");
        for (int y = 0; y < 90; ++y)
            for (int x = 0; x < 160; ++x)
                picture.SetPixel(x, y, plat::RGBColor(uint8_t(x), uint8_t(200 - y), uint8_t(60 + x / 2)));
    }
    ~TEffectWindow() { Form_Effect = nullptr; }
    int Run(TDVDItem& item, const std::function<void()>& steps) {
        const int r = RunModal(Form_Effect, steps, [&] { return ShowEffect(item, nullptr, picture); });
        EXPECT_FALSE(Form_Effect->EffectRegion) << "closing frees the region";
        return r;
    }
};

} // namespace

TEST(FormEffect, OkStoresTheChoiceAndTheFlagFollowsIt) {
    TEffectWindow w;
    TDVDItem item;
    w.Run(item, [&] {
        EXPECT_EQ(Form_Effect->SelectedEffect, efNone);
        ClickGrid(150, 90); // "Relievo": column 1, row 1
        EXPECT_EQ(Form_Effect->SelectedEffect, efRelievo);
        DragSlider(0, 1000); // brightness to its right end
        EXPECT_EQ(Form_Effect->Amount(0), 200);
        EXPECT_EQ(Form_Effect->Label4->Caption(), "200");
        DragSlider(3, -1000);
        EXPECT_EQ(Form_Effect->Amount(3), -200);
        edtest::ClickMiddle(Form_Effect->setok);
    });
    EXPECT_EQ(w.asked, 0);
    EXPECT_TRUE(item.Effect);
    EXPECT_EQ(item.Effect_ID, efRelievo);
    EXPECT_EQ(item.light, 200);
    EXPECT_EQ(item.Hue, -200);
    EXPECT_EQ(item.x2, 160) << "a first opening stores the whole picture";
    EXPECT_EQ(item.y2, 90);
    EXPECT_FLOAT_EQ(item.bx1, 0);
    EXPECT_FLOAT_EQ(item.bx2, 1);
    EXPECT_FLOAT_EQ(item.by2, 1);
    EXPECT_FLOAT_EQ(item.sx2, 494);

    // Reopened: the stored values come back; Reset and OK clear the flag.
    w.Run(item, [&] {
        EXPECT_EQ(Form_Effect->SelectedEffect, efRelievo);
        EXPECT_EQ(Form_Effect->Amount(0), 200);
        EXPECT_EQ(Form_Effect->BR_BUTTON->Left(), kSliderLeftMax);
        EXPECT_EQ(Form_Effect->HUE_BUTTON->Left(), kSliderLeftMin);
        edtest::ClickMiddle(Form_Effect->reset_button);
        EXPECT_EQ(Form_Effect->Label11->Caption(), "0");
        EXPECT_EQ(Form_Effect->HUE_BUTTON->Left(), kSliderCentre);
        edtest::ClickMiddle(Form_Effect->setok);
    });
    EXPECT_FALSE(item.Effect) << "no effect and all amounts 0: the item has no effect again";
    EXPECT_EQ(item.Effect_ID, efNone);
    EXPECT_EQ(item.light, 0);
}

TEST(FormEffect, CancelAsksOnlyAfterAChange) {
    TEffectWindow w;
    const struct {
        const char* name;
        std::function<void()> edit;
        bool cross;
        int asked;
    } cases[] = {
        {"nothing", [] {}, false, 0},
        // Reset drops the item's choice: Cancel asks before it keeps the
        // old values.
        {"reset alone", [] { edtest::ClickMiddle(Form_Effect->reset_button); }, true, 1},
        {"reset, then cancel", [] { edtest::ClickMiddle(Form_Effect->reset_button); }, false, 1},
        {"a slider", [] { DragSlider(1, 30); }, false, 1},
        {"a grid click", [] { ClickGrid(40, 20); }, true, 1},
        {"the right margin", [] { ClickGrid(500, 20); }, false, 0},
    };
    for (const auto& c : cases) {
        TDVDItem item;
        item.Effect_ID = efVintage;
        item.Effect = true;
        w.asked = 0;
        w.Run(item, [&] {
            c.edit();
            edtest::ClickMiddle(c.cross ? static_cast<QWidget*>(Form_Effect->KelpButton2)
                                        : static_cast<QWidget*>(Form_Effect->setcancel));
        });
        EXPECT_EQ(w.asked, c.asked) << c.name;
        if (c.asked) {
            EXPECT_EQ(w.question, "1:" + shell::GetLanText("string_0096")) << c.name;
        }
        EXPECT_EQ(item.Effect_ID, efVintage) << c.name;
        EXPECT_TRUE(item.Effect) << c.name;
    }
}

TEST(FormEffect, GridClicksAndTheResultPreview) {
    TEffectWindow w;
    TDVDItem item;
    w.Run(item, [&] {
        const struct {
            int x, y, effect;
        } clicks[] = {{40, 20, efNone},      {370, 20, efPencilling - 1}, {40, 90, efPencilling}, {280, 300, efVintage},
                      {400, 300, efVintage}, {500, 90, efVintage},        {5, 5, efVintage}};
        for (const auto& c : clicks) {
            ClickGrid(c.x, c.y);
            EXPECT_EQ(Form_Effect->SelectedEffect, c.effect) << c.x << ", " << c.y;
        }
        // "Negate" on the whole picture: the result is the inverse of the
        // box picture, and moving the hue slider back and forth many times
        // leaves the source untouched (nothing builds up).
        ClickGrid(40, 160); // column 0, row 2: "Negate"
        ASSERT_EQ(Form_Effect->SelectedEffect, efNegate);
        const plat::TBitmap& box = Form_Effect->EffectRegion->Simg;
        const std::string before(reinterpret_cast<const char*>(box.Bits()), size_t(box.ImageSize()));
        for (int i = 0; i < 6; ++i)
            DragSlider(3, i % 2 ? -40 : 40);
        DragSlider(3, 0);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(box.Bits()), size_t(box.ImageSize())), before);
        edtest::ClickMiddle(Form_Effect->reset_button);
        ClickGrid(40, 160);
        const plat::TColor src = box.GetPixel(100, 100), out = Form_Effect->ResultPicture().GetPixel(100, 100);
        EXPECT_EQ(plat::ColorR(out), 255 - plat::ColorR(src));
        EXPECT_EQ(plat::ColorG(out), 255 - plat::ColorG(src));
        edtest::ClickMiddle(Form_Effect->setcancel);
    });
}

TEST(FormEffect, OldFilmIsLeftOutWithoutItsClip) {
    TEffectWindow w;
    EXPECT_FALSE(Form_Effect->OpenFilm("/nonexistent/oldfilm.dat"));
    EXPECT_FALSE(Form_Effect->FilmAvailable());
    TDVDItem item;
    w.answer = true;
    w.Run(item, [&] {
        ClickGrid(400, 90); // "Old Film": column 3, row 1
        EXPECT_EQ(Form_Effect->SelectedEffect, efNone) << "not chosen";
        edtest::ClickMiddle(Form_Effect->setcancel);
    });
    EXPECT_EQ(w.asked, 1);
    EXPECT_EQ(w.question, "0:" + shell::GetLanText("string_0093"));
    EXPECT_FALSE(item.Effect);
}

// The pointer over the region's corners, edges and inside shows the resize
// and move cursors (the region is the whole 494 x 278 box picture).
TEST(FormEffect, TheRegionShowsItsResizeCursors) {
    TEffectWindow w;
    TDVDItem item;
    w.Run(item, [&] {
        const struct {
            int x, y;
            Qt::CursorShape shape;
        } points[] = {{1, 1, Qt::SizeFDiagCursor},
                      {492, 1, Qt::SizeBDiagCursor},
                      {1, 139, Qt::SizeHorCursor},
                      {247, 276, Qt::SizeVerCursor},
                      {247, 139, Qt::SizeAllCursor}};
        for (const auto& p : points) {
            qttest::Move(Form_Effect->PaintBox1, QPoint(p.x, p.y));
            EXPECT_EQ(Form_Effect->PaintBox1->cursor().shape(), p.shape) << p.x << ", " << p.y;
        }
        edtest::ClickMiddle(Form_Effect->setcancel);
    });
}
