// The crop window shown modally as the converter shows it, on the offscreen
// platform, driven through the layer's event path (clicks, typed keys, mouse
// drags on the preview): a new item and a stored rectangle, OK's mapping
// (Crop only for a part of the picture), Cancel and the cross asking only
// when the rectangle differs from the stored one, the fixed ratio from the
// aspect menu, typed sizes (bad and oversize ones change nothing), the
// arrows kept inside the picture, the size boxes written under the lock,
// the result preview, and playback on a real decoder.
#include "editing/Form_crop.h"

#include "editing/core/CropValues.h"
#include "media/FFDecode.h"
#include "platform/Files.h"
#include "shell/Form_tip.h"
#include "shell/Language.h"
#include "shell/PopupMenus.h"
#include "shell/ShellWindows.h"
#include "shell/model/MyType.h"
#include "tests/editing/EditingWindowFixture.h"
#include "tests/editing/FlatClipDecoder.h"
#include "tests/platform_qt/QtTestEnv.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QTimer>

#include <functional>
#include <string>

using namespace editing;

namespace {

// 1920 x 1080 in quadrants: red top-left, green top-right, blue bottom-left,
// white bottom-right.
void Quadrants(plat::TBitmap& b, int w = 1920, int h = 1080) {
    b.SetPixelFormat(plat::pf24bit);
    b.SetSize(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.SetPixel(x, y,
                       y < h / 2 ? (x < w / 2 ? plat::RGBColor(255, 0, 0) : plat::RGBColor(0, 255, 0))
                                 : (x < w / 2 ? plat::RGBColor(0, 0, 255) : plat::RGBColor(255, 255, 255)));
}

struct TCropWindow : edtest::TEditingWindowFixture {
    plat::TBitmap quadrants;

    TCropWindow() {
        shell::LoadPopupMenuPictures();
        app.CreateForm(Form_crop);
        Form_crop->CreateFrame("crop_back");
        Quadrants(quadrants);
    }
    ~TCropWindow() { Form_crop = nullptr; }

    // Shows the window for the item and runs `steps` inside its modal loop;
    // the modal result.
    int Run(TDVDItem& item, const std::function<void()>& steps, TDIZuzoziv* decoder = nullptr,
            const plat::TBitmap* picture = nullptr) {
        const int r =
            RunModal(Form_crop, steps, [&] { return ShowCrop(item, decoder, picture ? *picture : quadrants); });
        EXPECT_FALSE(Form_crop->Playing()) << "closing pauses the preview";
        EXPECT_FALSE(Form_crop->CropEngine) << "closing frees the engine";
        return r;
    }
};

void NewCropItem(TDVDItem& item) {
    item.S_file = "/videos/quadrants.mp4";
    item.S_WIDTH = 1920;
    item.S_HEIGHT = 1080;
    item.FDuration = 1'000'000;
}

// Chooses the fixed ratio and the menu's entry AEntry through clicks.
void ChooseRatio(const char* AEntry) {
    edtest::ClickMiddle(Form_crop->RadioButton2);
    ASSERT_TRUE(Form_crop->RadioButton2->Down());
    ASSERT_FALSE(Form_crop->RadioButton1->Down());
    ASSERT_TRUE(Form_crop->aspect_button->Enabled());
    edtest::ClickMiddle(Form_crop->aspect_button);
    ASSERT_TRUE(Form_crop->PopupMenu->IsOpen());
    const auto& rows = Form_crop->PopupMenu->Rows();
    ASSERT_EQ(rows.size(), kCropAspectChoices.size());
    for (controls::TKelpButtonXP* row : rows)
        if (row->MYText() == AEntry) {
            // A row below the shown three is scrolled into view first.
            row->Click();
            break;
        }
    EXPECT_FALSE(Form_crop->PopupMenu->IsOpen());
    EXPECT_EQ(Form_crop->aspect_button->MYText(), AEntry);
}

} // namespace

TEST(FormCrop, ANewItemSelectsTheWholePictureAndCancelAsks) {
    TCropWindow w;
    // Cancel on a new item asks (the rectangle differs from the stored
    // zeros); answered No, the item stays as it was.
    TDVDItem item;
    NewCropItem(item);
    w.Run(item, [&] {
        TMycrop& e = *Form_crop->CropEngine;
        EXPECT_FLOAT_EQ(e.x1, 0);
        EXPECT_FLOAT_EQ(e.x2, 494);
        EXPECT_FLOAT_EQ(e.y2, 278);
        EXPECT_EQ(Form_crop->Edit1->Text(), "1920");
        EXPECT_EQ(Form_crop->Edit2->Text(), "1080");
        EXPECT_EQ(Form_crop->Label7->Caption(), "1920 * 1080");
        EXPECT_TRUE(Form_crop->RadioButton1->Down());
        EXPECT_FALSE(Form_crop->aspect_button->Enabled());
        EXPECT_EQ(Form_crop->Label_tt->Caption(), "00:00:01");
        edtest::ClickMiddle(Form_crop->setcancel);
    });
    EXPECT_EQ(w.asked, 1);
    EXPECT_EQ(w.question, "1:" + shell::GetLanText("string_0096"));
    EXPECT_FALSE(item.Crop);
    EXPECT_EQ(item.right, 0);
    EXPECT_FLOAT_EQ(item.csx2, 0);

    // OK on the whole picture stores it without cropping.
    w.asked = 0;
    EXPECT_EQ(w.Run(item, [&] { edtest::ClickMiddle(Form_crop->setok); }), ui::mrOk);
    EXPECT_FALSE(item.Crop) << "a whole-picture crop keeps stream copy";
    EXPECT_EQ(item.right, 1920);
    EXPECT_EQ(item.bottom, 1080);
    EXPECT_FLOAT_EQ(item.csx2, 494);
    // Now the stored rectangle is the window's: the cross closes silently.
    w.Run(item, [&] { edtest::ClickMiddle(Form_crop->KelpButton2); });
    EXPECT_EQ(w.asked, 0);
}

TEST(FormCrop, TheFixedRatioCentresARectangleAndDragsKeepIt) {
    TCropWindow w;
    TDVDItem item;
    NewCropItem(item);
    w.Run(item, [&] {
        ChooseRatio("4:3");
        TMycrop& e = *Form_crop->CropEngine;
        EXPECT_FLOAT_EQ(e.y2 - e.y1, 139);
        EXPECT_NEAR(e.x2 - e.x1, 185.333, 0.01) << "the boxes' echo of the new size never reaches the engine";
        EXPECT_FLOAT_EQ(e.x1 + e.x2, 494);
        EXPECT_FLOAT_EQ(e.y1 + e.y2, 278);
        EXPECT_EQ(Form_crop->Edit1->Text(), std::to_string(e.OutW));
        EXPECT_EQ(Form_crop->Edit2->Text(), std::to_string(e.OutH));
        // A drag of the right edge (real mouse events on the preview) keeps
        // height / width at 3/4.
        QWidget* box = Form_crop->PaintBox1;
        const int x = int(e.x2), y = int((e.y1 + e.y2) / 2);
        qttest::Move(box, QPoint(x, y));
        qttest::Press(box, QPoint(x, y));
        qttest::Move(box, QPoint(x + 40, y), Qt::LeftButton);
        qttest::Release(box, QPoint(x + 40, y));
        EXPECT_NEAR(e.x2 - e.x1, 225.333, 1.5);
        EXPECT_NEAR((e.y2 - e.y1) / (e.x2 - e.x1), 0.75, 0.001);
        EXPECT_EQ(Form_crop->Edit1->Text(), std::to_string(e.OutW)) << "the boxes follow the drag";
        // Free again: the aspect button is disabled, the rectangle stays.
        edtest::ClickMiddle(Form_crop->RadioButton1);
        EXPECT_TRUE(Form_crop->RadioButton1->Down());
        EXPECT_FALSE(Form_crop->RadioButton2->Down());
        EXPECT_FALSE(Form_crop->aspect_button->Enabled());
        edtest::ClickMiddle(Form_crop->setok);
    });
    EXPECT_TRUE(item.Crop);
    EXPECT_NEAR(double(item.right - item.left) / (item.bottom - item.top), 4.0 / 3, 0.01);
    EXPECT_GE(item.left, 0);
    EXPECT_LE(item.right, 1920);

    // Reopened: the stored rectangle and its sizes come back; OK without a
    // change stores the same values, Cancel without one does not ask.
    struct {
        int32_t left, top, right, bottom;
        float csx1, csy2;
    } const stored{item.left, item.top, item.right, item.bottom, item.csx1, item.csy2};
    w.Run(item, [&] {
        TMycrop& e = *Form_crop->CropEngine;
        EXPECT_FLOAT_EQ(e.x1, stored.csx1);
        EXPECT_FLOAT_EQ(e.y2, stored.csy2);
        EXPECT_EQ(Form_crop->Edit1->Text(), std::to_string(stored.right - stored.left));
        EXPECT_EQ(Form_crop->Edit2->Text(), std::to_string(stored.bottom - stored.top));
        edtest::ClickMiddle(Form_crop->setok);
    });
    EXPECT_EQ(item.left, stored.left);
    EXPECT_EQ(item.right, stored.right);
    EXPECT_EQ(item.top, stored.top);
    EXPECT_EQ(item.bottom, stored.bottom);
    EXPECT_FLOAT_EQ(item.csx1, stored.csx1);
    w.Run(item, [&] { edtest::ClickMiddle(Form_crop->setcancel); });
    EXPECT_EQ(w.asked, 0);
}

// A typed size applies when Return is pressed (not at each key), clamped to
// the picture; the boxes then show the size applied.
TEST(FormCrop, TypedSizesApplyWhenEnteredClampedToThePicture) {
    TCropWindow w;
    const struct {
        const char* width;
        const char* height;
        int outW, outH;
    } cases[] = {
        {"960", "540", 960, 540},     {"abc", "", 1920, 1080},     {"-1", "-1", 1920, 1080},      {"0", "5", 10, 10},
        {"5000", "1081", 1920, 1080}, {"700", "99999", 700, 1080}, {" 1000 ", "+500", 1000, 500},
    };
    const auto enter = [](ui::TEdit* e) {
        QKeyEvent k(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(e, &k);
    };
    for (const auto& c : cases) {
        TDVDItem item;
        NewCropItem(item);
        w.answer = false;
        w.Run(item, [&] {
            TMycrop& e = *Form_crop->CropEngine;
            edtest::TypeKeys(Form_crop->Edit1, c.width);
            EXPECT_EQ(e.OutW, 1920) << c.width << ": nothing applied while typing";
            enter(Form_crop->Edit1);
            edtest::TypeKeys(Form_crop->Edit2, c.height);
            enter(Form_crop->Edit2);
            EXPECT_NEAR(e.OutW, c.outW, 1) << c.width;
            EXPECT_NEAR(e.OutH, c.outH, 1) << c.height;
            EXPECT_EQ(Form_crop->Edit1->Text(), std::to_string(e.OutW)) << "the box shows the width applied";
            EXPECT_EQ(Form_crop->Edit2->Text(), std::to_string(e.OutH)) << "the box shows the height applied";
            EXPECT_GE(e.rx1, 0);
            EXPECT_GE(e.ry1, 0);
            EXPECT_LE(e.rx2, 1920);
            EXPECT_LE(e.ry2, 1080);
            if (std::string(c.width) == "960") {
                EXPECT_NEAR(e.x2 - e.x1, 247, 0.01);
                // The result preview shows the top-left quadrant alone.
                const plat::TBitmap& out = Form_crop->ResultPicture();
                ASSERT_EQ(out.Width(), TForm_crop::BoxWidth);
                EXPECT_EQ(out.GetPixel(TForm_crop::BoxWidth / 2, TForm_crop::BoxHeight / 2), plat::RGBColor(255, 0, 0));
                EXPECT_EQ(out.GetPixel(TForm_crop::BoxWidth - 3, TForm_crop::BoxHeight - 3), plat::RGBColor(255, 0, 0));
            }
            edtest::ClickMiddle(Form_crop->setcancel);
        });
        EXPECT_FALSE(item.Crop) << c.width;
    }
    // Written by the program (not entered), a text changes nothing.
    TDVDItem item;
    NewCropItem(item);
    w.Run(item, [&] {
        TMycrop& e = *Form_crop->CropEngine;
        for (const char* text : {"1921", "9", "0", "-5"}) {
            Form_crop->Edit1->SetText(text);
            Form_crop->Edit2->SetText(text);
            EXPECT_EQ(e.OutW, 1920) << text;
            EXPECT_EQ(e.OutH, 1080) << text;
        }
        edtest::ClickMiddle(Form_crop->setok);
    });
    EXPECT_FALSE(item.Crop);
}

TEST(FormCrop, TheArrowsMoveByWholeSourcePixelsKeepTheSizeAndStopAtTheEdge) {
    TCropWindow w;
    TDVDItem item;
    NewCropItem(item);
    w.Run(item, [&] {
        TMycrop& e = *Form_crop->CropEngine;
        // The whole picture cannot move.
        for (QWidget* b :
             {static_cast<QWidget*>(Form_crop->KelpButtonXP1), static_cast<QWidget*>(Form_crop->KelpButtonXP2),
              static_cast<QWidget*>(Form_crop->KelpButtonXP3), static_cast<QWidget*>(Form_crop->KelpButtonXP4)})
            edtest::ClickMiddle(b);
        EXPECT_FLOAT_EQ(e.x1, 0);
        EXPECT_FLOAT_EQ(e.y1, 0);
        EXPECT_FLOAT_EQ(e.x2, 494);
        for (ui::TEdit* box : {Form_crop->Edit1, Form_crop->Edit2}) {
            edtest::TypeKeys(box, box == Form_crop->Edit1 ? "960" : "540");
            QKeyEvent k(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QCoreApplication::sendEvent(box, &k);
        }
        // A box pixel's worth of whole source pixels (1920 / 494: 4), both
        // edges alike: the size never changes.
        const struct {
            QWidget* button;
            int dx, dy;
        } steps[] = {{Form_crop->KelpButtonXP3, 4, 0},  {Form_crop->KelpButtonXP4, 0, 4},
                     {Form_crop->KelpButtonXP3, 4, 0},  {Form_crop->KelpButtonXP2, 0, -4},
                     {Form_crop->KelpButtonXP1, -4, 0}, {Form_crop->KelpButtonXP1, -4, 0}};
        for (const auto& s : steps) {
            const int x1 = e.rx1, y1 = e.ry1;
            edtest::ClickMiddle(s.button);
            EXPECT_EQ(e.rx1 - x1, s.dx) << s.button->objectName().toStdString();
            EXPECT_EQ(e.ry1 - y1, s.dy) << s.button->objectName().toStdString();
            EXPECT_EQ(e.rx2 - e.rx1, 960);
            EXPECT_EQ(e.ry2 - e.ry1, 540);
        }
        // At the left edge a left arrow moves nothing; the sizes stay.
        edtest::ClickMiddle(Form_crop->KelpButtonXP1);
        EXPECT_FLOAT_EQ(e.x1, 0);
        EXPECT_EQ(Form_crop->Edit1->Text(), "960");
        EXPECT_GE(e.rx1, 0);
        edtest::ClickMiddle(Form_crop->setok);
    });
    EXPECT_TRUE(item.Crop);
    EXPECT_EQ(item.right - item.left, 960);
    EXPECT_EQ(item.bottom - item.top, 540);
}

TEST(FormCrop, CancelAndTheCrossAfterAnEdit) {
    TCropWindow w;
    struct TCase {
        const char* name;
        bool cross, answer;
        bool saved;
    } cases[] = {
        {"cancel, not saved", false, false, false},
        {"cross, not saved", true, false, false},
        {"cancel, saved", false, true, true},
    };
    for (const TCase& c : cases) {
        TDVDItem item;
        NewCropItem(item);
        w.Run(item, [&] { edtest::ClickMiddle(Form_crop->setok); }); // stores the whole picture
        w.asked = 0;
        w.answer = c.answer;
        w.Run(item, [&] {
            ChooseRatio("1:1");
            edtest::ClickMiddle(c.cross ? static_cast<QWidget*>(Form_crop->KelpButton2)
                                        : static_cast<QWidget*>(Form_crop->setcancel));
        });
        EXPECT_EQ(w.asked, 1) << c.name;
        EXPECT_EQ(item.Crop, c.saved) << c.name;
        EXPECT_EQ(item.right - item.left == item.bottom - item.top, c.saved) << c.name;
    }
}

TEST(FormCrop, PlaybackKeepsTheRectangleOnARealDecoder) {
    edtest::TFlatClipDecoder clip;
    ASSERT_NO_FATAL_FAILURE(edtest::OpenFlatClip("crop-preview-flat.mp4", clip));
    TCropWindow w;
    TDVDItem item;
    item.S_file = clip.Clip;
    item.S_WIDTH = 160;
    item.S_HEIGHT = 90;
    item.FDuration = 1'000'000;
    w.Run(
        item,
        [&] {
            ChooseRatio("1:1");
            TMycrop& e = *Form_crop->CropEngine;
            const float x1 = e.x1, x2 = e.x2;
            const int outW = e.OutW;
            edtest::ClickMiddle(Form_crop->play_button);
            EXPECT_TRUE(Form_crop->Playing());
            edtest::WaitUntil(10000, [] { return !Form_crop->Playing(); });
            EXPECT_FALSE(Form_crop->Playing()) << "the end of the file stops playback";
            EXPECT_EQ(Form_crop->KnobLeft(), 952);
            EXPECT_EQ(Form_crop->Label_ct->Caption(), Form_crop->Label_tt->Caption());
            EXPECT_FLOAT_EQ(e.x1, x1) << "new pictures keep the rectangle";
            EXPECT_FLOAT_EQ(e.x2, x2);
            EXPECT_EQ(e.OutW, outW);
            // The result preview shows the clip's colour.
            const plat::TColor c =
                Form_crop->ResultPicture().GetPixel(TForm_crop::BoxWidth / 2, TForm_crop::BoxHeight / 2);
            EXPECT_NEAR(plat::ColorB(c), 0xC0, 12);
            EXPECT_NEAR(plat::ColorR(c), 0x30, 12);
            Form_crop->KnobPress(500);
            Form_crop->KnobMove(-5000);
            EXPECT_EQ(Form_crop->KnobLeft(), 206);
            Form_crop->KnobRelease();
            EXPECT_EQ(Form_crop->Label_ct->Caption(), "00:00:00");
            edtest::ClickMiddle(Form_crop->setok);
        },
        &clip.Decoder, &clip.First);
    clip.Decoder.CloseFile();
    EXPECT_TRUE(item.Crop);
    EXPECT_NEAR(item.right - item.left, item.bottom - item.top, 1) << "square within the rounding to source pixels";
    EXPECT_LE(item.bottom, 90);
}
