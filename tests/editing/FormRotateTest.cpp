// The rotate and flip window shown modally as the converter shows it, on the
// offscreen platform, clicked through the layer's event path: the item's
// choice round trip, the two turns excluding each other, the size labels,
// Cancel and the cross asking only after a change, the result preview that
// never touches the source picture, and playback and seeking on a real
// decoder with the knob kept on its track.
#include "editing/Form_rotate.h"

#include "editing/core/RotatePictures.h"
#include "media/FFDecode.h"
#include "platform/Files.h"
#include "shell/Form_tip.h"
#include "shell/Language.h"
#include "shell/ShellWindows.h"
#include "shell/model/MyType.h"
#include "tests/editing/EditingWindowFixture.h"
#include "tests/editing/FlatClipDecoder.h"
#include "tests/platform_qt/QtTestEnv.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <functional>
#include <string>

using namespace editing;

namespace {

// A 64 x 36 picture: left half red, right half blue, a white top-left corner.
void Halves(plat::TBitmap& b) {
    b.SetPixelFormat(plat::pf24bit);
    b.SetSize(64, 36);
    for (int y = 0; y < 36; ++y)
        for (int x = 0; x < 64; ++x)
            b.SetPixel(x, y,
                       x < 8 && y < 8 ? plat::RGBColor(255, 255, 255)
                       : x < 32       ? plat::RGBColor(255, 0, 0)
                                      : plat::RGBColor(0, 0, 255));
}

struct TRotateWindow : edtest::TEditingWindowFixture {
    TRotateWindow() {
        app.CreateForm(Form_rotate);
        Form_rotate->CreateFrame("crop_back");
    }
    ~TRotateWindow() { Form_rotate = nullptr; }

    // Shows the window for the item and runs `steps` inside its modal loop;
    // the modal result.
    int Run(TDVDItem& item, const std::function<void()>& steps, TDIZuzoziv* decoder = nullptr,
            const plat::TBitmap* picture = nullptr) {
        plat::TBitmap halves;
        Halves(halves);
        const int r =
            RunModal(Form_rotate, steps, [&] { return ShowRotate(item, decoder, picture ? *picture : halves); });
        EXPECT_FALSE(Form_rotate->Playing()) << "closing pauses the preview";
        return r;
    }
};

} // namespace

TEST(FormRotate, TheItemsChoiceComesBackUnchangedThroughOk) {
    TRotateWindow w;
    for (int cw : {0, 90, -90})
        for (bool h : {false, true})
            for (bool v : {false, true}) {
                TDVDItem item;
                item.cw90 = cw;
                item.hflip = h;
                item.vflip = v;
                const int r = w.Run(item, [&] {
                    EXPECT_EQ(Form_rotate->KelpButtonXP1->Down(), cw == -90);
                    EXPECT_EQ(Form_rotate->KelpButtonXP2->Down(), cw == 90);
                    EXPECT_EQ(Form_rotate->KelpButtonXP3->Down(), h);
                    EXPECT_EQ(Form_rotate->KelpButtonXP4->Down(), v);
                    edtest::ClickMiddle(Form_rotate->setok);
                });
                EXPECT_EQ(r, ui::mrOk);
                EXPECT_EQ(item.cw90, cw);
                EXPECT_EQ(item.hflip, h);
                EXPECT_EQ(item.vflip, v);
            }
    EXPECT_EQ(w.asked, 0);
}

TEST(FormRotate, TheTwoTurnsExcludeEachOtherAndTheLabelsFollow) {
    TRotateWindow w;
    TDVDItem item;
    plat::TBitmap big(1920, 1080, plat::pf24bit);
    const int r = w.Run(
        item,
        [&] {
            EXPECT_EQ(Form_rotate->Label7->Caption(), "1920 x 1080");
            EXPECT_EQ(Form_rotate->Label8->Caption(), "1920 x 1080");
            edtest::ClickMiddle(Form_rotate->KelpButtonXP2);
            EXPECT_TRUE(Form_rotate->KelpButtonXP2->Down());
            EXPECT_EQ(Form_rotate->Label8->Caption(), "1080 x 1920");
            edtest::ClickMiddle(Form_rotate->KelpButtonXP1);
            EXPECT_TRUE(Form_rotate->KelpButtonXP1->Down());
            EXPECT_FALSE(Form_rotate->KelpButtonXP2->Down());
            EXPECT_EQ(Form_rotate->Label7->Caption(), "1920 x 1080");
            EXPECT_EQ(Form_rotate->Label8->Caption(), "1080 x 1920");
            edtest::ClickMiddle(Form_rotate->setok);
        },
        nullptr, &big);
    EXPECT_EQ(r, ui::mrOk);
    EXPECT_EQ(item.cw90, -90);
    EXPECT_FALSE(item.hflip);
}

// "Output size" is the item's crop (rounded down to even, as the output is
// written), turned when a turn is chosen.
TEST(FormRotate, TheOutputSizeIsTheCropTurned) {
    TRotateWindow w;
    TDVDItem item;
    item.Crop = true;
    item.left = 100, item.right = 417, item.top = 50, item.bottom = 273; // 317 x 223
    plat::TBitmap big(640, 360, plat::pf24bit);
    w.Run(
        item,
        [&] {
            EXPECT_EQ(Form_rotate->Label7->Caption(), "640 x 360");
            EXPECT_EQ(Form_rotate->Label8->Caption(), "316 x 222");
            edtest::ClickMiddle(Form_rotate->KelpButtonXP2);
            EXPECT_EQ(Form_rotate->Label8->Caption(), "222 x 316");
            edtest::ClickMiddle(Form_rotate->KelpButtonXP2);
            EXPECT_EQ(Form_rotate->Label8->Caption(), "316 x 222");
            edtest::ClickMiddle(Form_rotate->setok);
        },
        nullptr, &big);
}

TEST(FormRotate, CancelAndTheCrossAskOnlyAfterAChange) {
    TRotateWindow w;
    struct TCase {
        const char* name;
        bool toggle, cross, answer;
        int asked;
        bool saved;
    } cases[] = {
        {"cancel at once", false, false, false, 0, false},
        {"cross at once", false, true, false, 0, false},
        {"cancel after a toggle, not saved", true, false, false, 1, false},
        {"cross after a toggle, saved", true, true, true, 1, true},
    };
    for (const TCase& c : cases) {
        TDVDItem item;
        item.cw90 = 90;
        w.asked = 0;
        w.answer = c.answer;
        w.Run(item, [&] {
            if (c.toggle) {
                edtest::ClickMiddle(Form_rotate->KelpButtonXP3);
                edtest::ClickMiddle(Form_rotate->KelpButtonXP1);
            }
            edtest::ClickMiddle(c.cross ? static_cast<QWidget*>(Form_rotate->KelpButton2)
                                        : static_cast<QWidget*>(Form_rotate->setcancel));
        });
        EXPECT_EQ(w.asked, c.asked) << c.name;
        if (c.asked) {
            EXPECT_EQ(w.question, "1:" + shell::GetLanText("string_0096")) << c.name;
        }
        EXPECT_EQ(item.cw90, c.saved ? -90 : 90) << c.name;
        EXPECT_EQ(item.hflip, c.saved) << c.name;
    }
}

TEST(FormRotate, TheResultPreviewTurnsACopyAndLeavesTheSourceAlone) {
    TRotateWindow w;
    TDVDItem item;
    w.Run(item, [&] {
        const plat::TBitmap& src = Form_rotate->RotatePreviewBitmap;
        // The small source is centred unscaled in the source box (215, 121).
        ASSERT_EQ(src.Width(), TForm_rotate::BoxWidth);
        const int sx = (TForm_rotate::BoxWidth - 64) / 2, sy = (TForm_rotate::BoxHeight - 36) / 2;
        EXPECT_EQ(src.GetPixel(sx + 1, sy + 1), plat::RGBColor(255, 255, 255));
        const std::string before(reinterpret_cast<const char*>(src.Bits()), size_t(src.ImageSize()));
        // Clockwise and top-bottom (the mirror toggled three times): the
        // turned box shows as 156 x 278 at x 169, the source's left (red)
        // half on top and its right (blue) half below.
        edtest::ClickMiddle(Form_rotate->KelpButtonXP2);
        edtest::ClickMiddle(Form_rotate->KelpButtonXP4);
        edtest::ClickMiddle(Form_rotate->KelpButtonXP4);
        edtest::ClickMiddle(Form_rotate->KelpButtonXP4);
        EXPECT_TRUE(Form_rotate->KelpButtonXP4->Down());
        const plat::TBitmap& out = Form_rotate->ResultPicture();
        ASSERT_EQ(out.Width(), TForm_rotate::BoxWidth);
        const int left = 169, width = 156;
        EXPECT_EQ(out.GetPixel(left - 2, 100), 0u) << "bars";
        const int cx = left + width / 2;
        const plat::TColor upper = out.GetPixel(cx, 278 / 2 - 8), lower = out.GetPixel(cx, 278 / 2 + 8);
        EXPECT_GT(plat::ColorR(upper), 200) << "red above";
        EXPECT_GT(plat::ColorB(lower), 200) << "blue below";
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(src.Bits()), size_t(src.ImageSize())), before)
            << "the source picture is never changed";
        edtest::ClickMiddle(Form_rotate->setcancel);
    });
}

TEST(FormRotate, PlaybackAndTheKnobOnARealDecoder) {
    edtest::TFlatClipDecoder clip;
    ASSERT_NO_FATAL_FAILURE(edtest::OpenFlatClip("rotate-preview-flat.mp4", clip));
    TRotateWindow w;
    TDVDItem item;
    item.S_file = clip.Clip;
    item.FDuration = 1'000'000;
    w.Run(
        item,
        [&] {
            EXPECT_EQ(Form_rotate->Label_tt->Caption(), "00:00:01");
            EXPECT_EQ(Form_rotate->Label7->Caption(), "160 x 90");
            // A small source keeps its size (unscaled) from the first picture on.
            const auto centreOf = [](const plat::TBitmap& b) {
                return b.GetPixel(TForm_rotate::BoxWidth / 2 - 80, 140);
            };
            const plat::TColor leftEdge = centreOf(Form_rotate->RotatePreviewBitmap);
            EXPECT_NE(leftEdge, 0u) << "the picture starts 80 pixels left of the centre";
            EXPECT_EQ(Form_rotate->RotatePreviewBitmap.GetPixel(TForm_rotate::BoxWidth / 2 - 82, 140), 0u);
            edtest::ClickMiddle(Form_rotate->play_button);
            EXPECT_TRUE(Form_rotate->Playing());
            EXPECT_TRUE(Form_rotate->pause_button->isVisible());
            EXPECT_FALSE(Form_rotate->play_button->isVisible());
            edtest::WaitUntil(10000, [] { return !Form_rotate->Playing(); });
            EXPECT_FALSE(Form_rotate->Playing()) << "the end of the file stops playback";
            EXPECT_EQ(Form_rotate->Label_ct->Caption(), Form_rotate->Label_tt->Caption());
            EXPECT_EQ(Form_rotate->KnobLeft(), 952);
            EXPECT_EQ(Form_rotate->RotatePreviewBitmap.GetPixel(TForm_rotate::BoxWidth / 2 - 82, 140), 0u)
                << "still unscaled while playing";
            // A drag past either end stops at the track's ends; a release
            // at the start seeks there.
            Form_rotate->KnobPress(500);
            Form_rotate->KnobMove(5000);
            EXPECT_EQ(Form_rotate->KnobLeft(), 952);
            Form_rotate->KnobMove(-5000);
            EXPECT_EQ(Form_rotate->KnobLeft(), 206);
            EXPECT_EQ(Form_rotate->progress_bar->Width(), 0);
            Form_rotate->KnobRelease();
            EXPECT_EQ(Form_rotate->Label_ct->Caption(), "00:00:00");
            // Through the knob's own mouse events: a press, a move of 373
            // pixels (half the track) and the release.
            QWidget* knob = Form_rotate->progress_button;
            qttest::Press(knob, QPoint(7, 7));
            qttest::Move(knob, QPoint(7 + 373, 7), Qt::LeftButton);
            EXPECT_EQ(Form_rotate->KnobLeft(), 206 + 373);
            qttest::Release(knob, QPoint(7 + 373, 7));
            EXPECT_EQ(Form_rotate->progress_bar->Width(), 373);
            edtest::ClickMiddle(Form_rotate->setok);
        },
        &clip.Decoder, &clip.First);
    clip.Decoder.CloseFile();
}
