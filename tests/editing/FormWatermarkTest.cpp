// The watermark window shown modally as the converter shows it, on the
// offscreen platform, driven through the layer's event path (mouse and keys
// on its controls, the message box answered, the file dialog and the colour
// dialog answered by their hooks): Cancel and the cross after adding,
// moving, deleting and editing watermarks confirmed at an earlier opening
// leave the item's list as it was (asking only when it differs), OK keeps
// the changes; selection of the later of two overlapping watermarks, right
// click, Escape, and Delete that deletes only outside the memo; new
// watermarks inside the letterboxed picture; pictures that cannot be read
// get a message and add nothing; a typed font size of 99999 and a text of
// 10,000 characters stay within bounds; the text settings' Cancel; and the
// preset picker on a folder of its own.
#include "editing/Form_water_image_pop.h"
#include "editing/Form_water_text_pop.h"
#include "editing/Form_watermark.h"

#include "editing/core/BitmapEffects.h"
#include "platform/Files.h"
#include "platform/qt/Dialogs.h"
#include "shell/Form_tip.h"
#include "shell/Language.h"
#include "shell/ShellWindows.h"
#include "shell/model/MyType.h"
#include "editing/core/WaterPresets.h"
#include "tests/editing/EditingWindowFixture.h"
#include "tests/platform_qt/QtTestEnv.h"
#include "tests/support/FileText.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace editing;

namespace {

void PressKey(QWidget* w, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
}

// A drag on the preview from a to b (box pixels).
void DragPreview(QPoint a, QPoint b) {
    QWidget* box = Form_watermark->PaintBox1;
    qttest::Press(box, a);
    qttest::Move(box, (a + b) / 2, Qt::LeftButton);
    qttest::Move(box, b, Qt::LeftButton);
    qttest::Release(box, b);
}

void DragThumb(int i, int dx) {
    edtest::DragThumbBy(Form_watermark->Thumb(i), dx);
}

QPoint Centre(const TWatermark* m) {
    return QPoint(m->CX, m->CY);
}

std::string TempFolder(const std::string& name) {
    const std::string d =
        QDir::cleanPath(QString::fromStdString(testing::TempDir() + "/wmwin_" + name + "_" + std::to_string(getpid())))
            .toStdString() +
        "/";
    QDir(QString::fromStdString(d)).removeRecursively();
    QDir().mkpath(QString::fromStdString(d));
    return d;
}

// A PNG with alpha: opaque colour c, its left half at alpha a.
void WritePng(const std::string& file, int w, int h, QColor c, int a = 255) {
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(c);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w / 2; ++x)
            img.setPixelColor(x, y, QColor(c.red(), c.green(), c.blue(), a));
    ASSERT_TRUE(img.save(QString::fromStdString(file), "PNG")) << file;
}

struct TWatermarkWindow : edtest::TEditingWindowFixture {
    plat::TBitmap picture{320, 180, plat::pf24bit};
    std::string presets;

    explicit TWatermarkWindow(int AWidth = 320, int AHeight = 180) {
        BitmapEffects::BitmapEffectsStartup();
        app.CreateForm(Form_watermark);
        Form_watermark->CreateFrame("crop_back");
        app.CreateForm(Form_water_image_pop);
        Form_water_image_pop->CreateFrame("water_image_back");
        app.CreateForm(Form_water_text_pop);
        Form_water_text_pop->CreateFrame("water_text_back");
        presets = TempFolder("presets");
        WritePng(presets + "a.png", 200, 100, QColor(0, 0, 255));
        WritePng(presets + "b.png", 60, 120, QColor(0, 255, 0));
        Form_watermark->PresetFolder = presets;
        picture.SetSize(AWidth, AHeight);
        for (int y = 0; y < AHeight; ++y)
            for (int x = 0; x < AWidth; ++x)
                picture.SetPixel(x, y, plat::RGBColor(uint8_t(x), uint8_t(200 - y / 2), 60));
    }
    ~TWatermarkWindow() {
        ui::SetFileDialogHook(nullptr);
        SetColourDialogHook(nullptr);
        Form_watermark = nullptr;
        Form_water_image_pop = nullptr;
        Form_water_text_pop = nullptr;
    }
    int Run(TDVDItem& item, const std::function<void()>& steps) {
        const int r = RunModal(Form_watermark, steps, [&] { return ShowWatermark(item, nullptr, picture); });
        EXPECT_EQ(Form_watermark->Item, nullptr) << "the window lets go of the item";
        return r;
    }
    // The first preset added as a picture watermark through the menu and
    // the picker (a click on its cell).
    void AddPreset(int AIndex = 0) {
        QTimer::singleShot(20, [AIndex] {
            const TPresetGrid& g = Form_water_image_pop->Grid;
            qttest::Click(Form_water_image_pop->PaintBox1, QPoint(g.CellLeft(AIndex) + 30, g.CellTop(AIndex) + 30));
        });
        Form_watermark->onSetClick(1);
    }
};

// A copy of the item's list to compare with later.
std::vector<std::unique_ptr<TWatermark>> Copy(const TDVDItem& item) {
    std::vector<std::unique_ptr<TWatermark>> r;
    for (const auto& m : item.WaterMarkList)
        r.push_back(m->Snapshot());
    return r;
}

bool Same(const TDVDItem& item, const std::vector<std::unique_ptr<TWatermark>>& before) {
    if (item.WaterMarkList.size() != before.size()) return false;
    for (size_t i = 0; i < before.size(); ++i)
        if (!item.WaterMarkList[i]->SameAs(*before[i])) return false;
    return true;
}

} // namespace

TEST(FormWatermark, CancelLeavesTheConfirmedListAsItWas) {
    TWatermarkWindow w;
    TDVDItem item;
    // A first opening adds a preset picture and a text, OK.
    w.Run(item, [&] {
        w.AddPreset(0);
        edtest::ClickMiddle(Form_watermark->KelpButtonXP4);
        ASSERT_EQ(Form_watermark->Count(), 2);
        // Apart (they were placed at random), so that a click selects each.
        TWatermark* p = Form_watermark->Watermark(0);
        TWatermark* t = Form_watermark->Watermark(1);
        p->Move(10 - p->X, 10 - p->Y);
        t->Move(10 - t->X, 150 - t->Y);
        edtest::ClickMiddle(Form_watermark->setok);
    });
    ASSERT_EQ(item.WaterMarkList.size(), 2u);
    EXPECT_EQ(w.asked, 0);
    EXPECT_FALSE(item.WaterMarkList[0]->IsText());
    EXPECT_TRUE(item.WaterMarkList[1]->IsText());
    EXPECT_EQ(item.WaterMarkList[1]->Text(), std::vector<std::string>{"Hello World!"});
    const auto confirmed = Copy(item);

    auto select = [](int i) {
        Form_watermark->Deselect();
        qttest::Click(Form_watermark->PaintBox1, Centre(Form_watermark->Watermark(i)));
        ASSERT_EQ(Form_watermark->CurrentWatermark, Form_watermark->Watermark(i));
    };
    const struct {
        const char* name;
        std::function<void()> edit;
        bool cross;
        int asked;
    } cases[] = {
        {"nothing", [] {}, false, 0},
        {"a selection only", [&] { select(1); }, true, 0},
        {"adding a picture", [&] { w.AddPreset(1); }, false, 1},
        {"adding a text", [] { edtest::ClickMiddle(Form_watermark->KelpButtonXP4); }, true, 1},
        {"moving",
         [&] {
             select(0);
             const QPoint c = Centre(Form_watermark->Watermark(0));
             DragPreview(c, c + QPoint(-20, 15));
         },
         false, 1},
        {"deleting with the key",
         [&] {
             select(0);
             PressKey(Form_watermark, Qt::Key_Delete);
             EXPECT_EQ(Form_watermark->Count(), 1);
         },
         false, 1},
        {"deleting with the button",
         [&] {
             select(1);
             edtest::ClickMiddle(Form_watermark->KelpButtonXP5);
             EXPECT_EQ(Form_watermark->Count(), 1);
         },
         true, 1},
        {"editing the text",
         [&] {
             select(1);
             Form_watermark->Memo1->SetText("Changed");
             EXPECT_EQ(Form_watermark->Watermark(1)->Text(), std::vector<std::string>{"Changed"});
         },
         false, 1},
        {"the opacity slider",
         [&] {
             select(0);
             DragThumb(0, 1000);
             EXPECT_EQ(Form_watermark->Watermark(0)->alpha, 2);
         },
         false, 1},
        {"the text settings",
         [&] {
             select(1);
             QTimer::singleShot(10, [] {
                 Form_water_text_pop->font_size->setCurrentText("20");
                 edtest::ClickMiddle(Form_water_text_pop->setok);
             });
             edtest::ClickMiddle(Form_watermark->KelpButtonXP6);
             EXPECT_EQ(Form_watermark->Watermark(1)->fontsize, 20);
         },
         true, 1},
    };
    for (const auto& c : cases) {
        w.asked = 0;
        w.answer = false;
        const int r = w.Run(item, [&] {
            c.edit();
            edtest::ClickMiddle(c.cross ? static_cast<QWidget*>(Form_watermark->KelpButton2)
                                        : static_cast<QWidget*>(Form_watermark->setcancel));
        });
        EXPECT_EQ(r, ui::mrCancel) << c.name;
        EXPECT_EQ(w.asked, c.asked) << c.name;
        if (c.asked) {
            EXPECT_EQ(w.questions.back(), "1:" + shell::GetLanText("string_0096")) << c.name;
        }
        EXPECT_TRUE(Same(item, confirmed)) << c.name << ": the list is the one confirmed before";
        for (const auto& m : item.WaterMarkList)
            EXPECT_FALSE(m->select) << c.name;
    }
    // OK in the question keeps the change; so does OK itself.
    w.answer = true;
    w.Run(item, [&] {
        edtest::ClickMiddle(Form_watermark->KelpButtonXP4);
        edtest::ClickMiddle(Form_watermark->setcancel);
    });
    EXPECT_EQ(item.WaterMarkList.size(), 3u);
    w.Run(item, [&] {
        select(2);
        PressKey(Form_watermark, Qt::Key_Delete);
        edtest::ClickMiddle(Form_watermark->setok);
    });
    EXPECT_TRUE(Same(item, confirmed));
}

TEST(FormWatermark, SelectionKeysAndTheDeleteButtons) {
    TWatermarkWindow w;
    TDVDItem item;
    w.Run(item, [&] {
        w.AddPreset(0);
        w.AddPreset(0);
        ASSERT_EQ(Form_watermark->Count(), 2);
        TWatermark* first = Form_watermark->Watermark(0);
        TWatermark* later = Form_watermark->Watermark(1);
        // Put the later one over the first: a click selects the later.
        Form_watermark->Deselect();
        later->Move(first->X - later->X, first->Y - later->Y);
        Form_watermark->UpdatePreview();
        qttest::Click(Form_watermark->PaintBox1, Centre(first));
        EXPECT_EQ(Form_watermark->CurrentWatermark, later);
        EXPECT_TRUE(Form_watermark->KelpButtonXP3->isEnabled()) << "the picture's delete button";
        EXPECT_FALSE(Form_watermark->KelpButtonXP5->isEnabled());
        // A right click deselects.
        qttest::Mouse(Form_watermark->PaintBox1, QEvent::MouseButtonPress, Centre(first), Qt::RightButton,
                      Qt::RightButton);
        qttest::Mouse(Form_watermark->PaintBox1, QEvent::MouseButtonRelease, Centre(first), Qt::RightButton);
        EXPECT_EQ(Form_watermark->CurrentWatermark, nullptr);
        EXPECT_FALSE(Form_watermark->KelpButtonXP3->isEnabled());
        // A left click on empty space while one is current keeps it, and a
        // drag there turns it.
        qttest::Click(Form_watermark->PaintBox1, Centre(first));
        const QPoint c = Centre(later);
        const QPoint away = c + QPoint(later->width, 0);
        qttest::Move(Form_watermark->PaintBox1, away); // the hover finds the part under the pointer
        EXPECT_EQ(later->sb, -1);
        qttest::Press(Form_watermark->PaintBox1, away);
        EXPECT_EQ(Form_watermark->CurrentWatermark, later);
        qttest::Move(Form_watermark->PaintBox1, c + QPoint(0, later->width), Qt::LeftButton);
        qttest::Release(Form_watermark->PaintBox1, c + QPoint(0, later->width));
        EXPECT_NE(later->angle, 0) << "turned by the drag around its centre";
        EXPECT_EQ(first->angle, 0);
        // Escape deselects.
        PressKey(Form_watermark, Qt::Key_Escape);
        EXPECT_EQ(Form_watermark->CurrentWatermark, nullptr);
        // A text watermark: Delete in the memo edits the text, outside it
        // deletes the watermark.
        edtest::ClickMiddle(Form_watermark->KelpButtonXP4);
        TWatermark* text = Form_watermark->Watermark(2);
        qttest::Click(Form_watermark->PaintBox1, Centre(text));
        ASSERT_EQ(Form_watermark->CurrentWatermark, text);
        EXPECT_TRUE(Form_watermark->KelpButtonXP5->isEnabled());
        EXPECT_EQ(Form_watermark->Memo1->Text(), "Hello World!");
        Form_watermark->Memo1->setFocus();
        QTextCursor cur = Form_watermark->Memo1->textCursor();
        cur.setPosition(0);
        Form_watermark->Memo1->setTextCursor(cur);
        PressKey(Form_watermark->Memo1, Qt::Key_Delete);
        EXPECT_EQ(Form_watermark->Count(), 3) << "the memo keeps the Delete key";
        EXPECT_EQ(text->Text(), std::vector<std::string>{"ello World!"});
        PressKey(Form_watermark->PaintBox1, Qt::Key_Delete);
        EXPECT_EQ(Form_watermark->Count(), 2);
        EXPECT_EQ(Form_watermark->CurrentWatermark, nullptr);
        edtest::ClickMiddle(Form_watermark->setok);
    });
    EXPECT_EQ(item.WaterMarkList.size(), 2u);
}

// A watermark dragged wholly off the preview keeps a part on the picture
// (and can be taken again); a corner dragged far out grows the box no
// larger than the picture; with nothing selected the opacity and angle
// thumbs are at their neutral places, not the last watermark's.
TEST(FormWatermark, DragsKeepThePictureInViewAndBoundedAndThumbsGoNeutral) {
    TWatermarkWindow w;
    TDVDItem item;
    w.Run(item, [&] {
        w.AddPreset(0);
        ASSERT_EQ(Form_watermark->Count(), 1);
        TWatermark* m = Form_watermark->Watermark(0);
        const TWatermarkFit& fit = Form_watermark->Fit();
        const auto overlaps = [&] {
            const int l = std::max(m->X, fit.Left), r = std::min(m->X + m->width, fit.Left + fit.Width);
            const int t = std::max(m->Y, fit.Top), b = std::min(m->Y + m->height, fit.Top + fit.Height);
            return r - l >= 4 && b - t >= 4;
        };
        for (const QPoint far : {QPoint(-3000, -3000), QPoint(4000, 2500), QPoint(-3000, 2500)}) {
            qttest::Click(Form_watermark->PaintBox1, Centre(m));
            ASSERT_EQ(Form_watermark->CurrentWatermark, m);
            DragPreview(Centre(m), far);
            EXPECT_TRUE(overlaps()) << "dragged to " << far.x() << "," << far.y() << ": box at " << m->X << "," << m->Y;
            qttest::Click(Form_watermark->PaintBox1, Centre(m));
            EXPECT_EQ(Form_watermark->CurrentWatermark, m) << "it can be taken again";
        }
        // Back in the middle, its bottom-right corner dragged far out.
        DragPreview(Centre(m), QPoint(fit.Left + fit.Width / 2, fit.Top + fit.Height / 2));
        const QPoint corner(m->X + m->width, m->Y + m->height);
        qttest::Move(Form_watermark->PaintBox1, corner);
        ASSERT_GT(m->sb, 0) << "the corner's handle";
        DragPreview(corner, QPoint(6000, 6000));
        EXPECT_LE(m->width, fit.Width);
        EXPECT_LE(m->height, fit.Height);
        // Half opacity and a turn on the selected one, then nothing selected.
        DragThumb(0, 60);
        DragThumb(1, 40);
        ASSERT_LT(m->alpha, 255);
        ASSERT_NE(m->angle, 0);
        PressKey(Form_watermark, Qt::Key_Escape);
        ASSERT_EQ(Form_watermark->CurrentWatermark, nullptr);
        for (int i = 0; i < 4; ++i) {
            const int base = i < 2 ? TForm_watermark::PictureSliderLeft : TForm_watermark::TextSliderLeft;
            EXPECT_EQ(Form_watermark->Thumb(i)->Left(),
                      base + (i % 2 == 0 ? OpacityThumbOffset(255) : AngleThumbOffset(0)))
                << "thumb " << i;
        }
        edtest::ClickMiddle(Form_watermark->setok);
    });
}

TEST(FormWatermark, NewWatermarksLieInsideTheLetterboxedPicture) {
    // 1920 x 800 in the 503 x 294 box: 503 x 210 at top 42.
    TWatermarkWindow w(480, 200);
    TDVDItem item;
    w.Run(item, [&] {
        const TWatermarkFit& f = Form_watermark->Fit();
        EXPECT_EQ(f.Top, 42);
        for (int i = 0; i < 12; ++i) {
            if (i % 2)
                edtest::ClickMiddle(Form_watermark->KelpButtonXP4);
            else
                w.AddPreset(1);
        }
        ASSERT_EQ(Form_watermark->Count(), 12);
        for (int i = 0; i < 12; ++i) {
            const TWatermark* m = Form_watermark->Watermark(i);
            EXPECT_GE(m->X, f.Left) << i;
            EXPECT_GE(m->Y, f.Top) << i;
            EXPECT_LE(m->X + m->width, f.Left + f.Width) << i;
            EXPECT_LE(m->Y + m->height, f.Top + f.Height) << i;
            EXPECT_FLOAT_EQ(m->scale_w, f.ScaleX);
            EXPECT_EQ(m->pad_y, f.OffsetY);
        }
        edtest::ClickMiddle(Form_watermark->setok);
    });
}

TEST(FormWatermark, PicturesThatCannotBeReadAddNothing) {
    TWatermarkWindow w;
    TDVDItem item;
    const std::string dir = TempFolder("bad");
    WritePng(dir + "tiny.png", 1, 1, QColor(255, 0, 0));
    WritePng(dir + "good.png", 40, 40, QColor(255, 0, 0));
    {
        const std::string good = testsupport::FileText(dir + "good.png");
        std::ofstream(dir + "cut.png", std::ios::binary) << good.substr(0, good.size() / 2);
        std::ofstream(dir + "text.png") << "not a picture";
    }
    std::string answerFile;
    ui::SetFileDialogHook([&](ui::TFileDialogRequest& r) {
        EXPECT_NE(r.QtFilter.find("*.png"), std::string::npos) << r.QtFilter;
        r.Files = {answerFile};
        return true;
    });
    w.Run(item, [&] {
        const struct {
            const char* file;
            const char* key;
        } cases[] = {{"tiny.png", "WaterPictureTooSmall"},
                     {"cut.png", "WaterPictureUnreadable"},
                     {"text.png", "WaterPictureUnreadable"},
                     {"missing.png", "WaterPictureUnreadable"}};
        for (const auto& c : cases) {
            w.asked = 0;
            answerFile = dir + c.file;
            Form_watermark->onSetClick(0);
            EXPECT_EQ(Form_watermark->Count(), 0) << c.file;
            ASSERT_EQ(w.asked, 1) << c.file;
            EXPECT_EQ(w.questions.back().rfind("0:" + shell::GetLanText(c.key), 0), 0u) << w.questions.back();
        }
        // A good picture after the failures: the window's pictures were
        // never left broken.
        answerFile = dir + "good.png";
        Form_watermark->onSetClick(0);
        ASSERT_EQ(Form_watermark->Count(), 1);
        EXPECT_EQ(Form_watermark->WatermarkPicture.Width(), 40);
        edtest::ClickMiddle(Form_watermark->KelpButtonXP4);
        EXPECT_EQ(Form_watermark->Count(), 2);
        edtest::ClickMiddle(Form_watermark->setok);
    });
}

TEST(FormWatermark, HugeFontSizeAndLongTextStayWithinBounds) {
    TWatermarkWindow w;
    TDVDItem item;
    w.Run(item, [&] {
        Form_watermark->Memo1->SetText(std::string(10000, 'W'));
        QTimer::singleShot(10, [] {
            Form_water_text_pop->font_size->setCurrentText("99999");
            edtest::ClickMiddle(Form_water_text_pop->setok);
        });
        edtest::ClickMiddle(Form_watermark->KelpButtonXP6);
        edtest::ClickMiddle(Form_watermark->KelpButtonXP4);
        ASSERT_EQ(Form_watermark->Count(), 1);
        TWatermark* m = Form_watermark->Watermark(0);
        EXPECT_EQ(m->fontsize, TWatermark::kMaxFontSize);
        EXPECT_LE(m->Picture().Width(), TWatermark::kMaxTextSide);
        EXPECT_LE(m->Picture().Height(), TWatermark::kMaxTextSide);
        // Typing into the selected watermark's long text.
        qttest::Click(Form_watermark->PaintBox1, Centre(m));
        ASSERT_EQ(Form_watermark->CurrentWatermark, m);
        Form_watermark->AppendToMemo("\u00A9");
        EXPECT_EQ(m->Text().front().size(), 10000u + 2u);
        edtest::ClickMiddle(Form_watermark->setok);
    });
    ASSERT_EQ(item.WaterMarkList.size(), 1u);
}

TEST(FormWatermark, TextSettingsCancelPutsBackTheOpeningsSettings) {
    TWatermarkWindow w;
    SetColourDialogHook([](plat::TColor& c) {
        c = plat::RGBColor(0, 0, 255);
        return true;
    });
    TDVDItem item;
    w.Run(item, [&] {
        TForm_water_text_pop* t = Form_water_text_pop;
        QTimer::singleShot(10, [t] {
            edtest::ClickMiddle(t->Shape1);
            t->font_size->setCurrentText("abc");
            t->CheckBox1->setChecked(true);
            t->shadow_dist->setCurrentText("");
            EXPECT_EQ(t->Settings().FontSize, 22);
            EXPECT_EQ(t->Settings().ShadowDistance, 1);
            EXPECT_EQ(t->Shape1Color, plat::RGBColor(0, 0, 255));
            edtest::ClickMiddle(t->setcancel);
        });
        edtest::ClickMiddle(Form_watermark->KelpButtonXP6);
        EXPECT_EQ(t->Shape1Color, plat::RGBColor(255, 0, 0)) << "red again";
        EXPECT_EQ(t->font_size->currentText().toStdString(), "72");
        EXPECT_FALSE(t->CheckBox1->isChecked());
        EXPECT_EQ(t->shadow_dist->currentText().toStdString(), "0");
        // The symbols go at the end of the memo.
        edtest::ClickMiddle(t->KelpButtonXP3);
        EXPECT_EQ(Form_watermark->Memo1->Text(), "Hello World!\u2122");
        edtest::ClickMiddle(Form_watermark->setcancel);
    });
    EXPECT_TRUE(item.WaterMarkList.empty());
}

TEST(FormWatermark, PresetPickerListsTheFolderInNameOrder) {
    TWatermarkWindow w;
    const std::string dir = TempFolder("picker");
    WritePng(dir + "e.png", 100, 50, QColor(255, 0, 0));
    WritePng(dir + "c.PNG", 30, 90, QColor(0, 255, 0), 0);
    WritePng(dir + "a.png", 69, 69, QColor(0, 0, 255));
    WritePng(dir + "d.png", 2, 2, QColor(0, 0, 255));
    WritePng(dir + "b.png", 500, 20, QColor(0, 0, 255));
    std::ofstream(dir + "notes.txt") << "text";
    std::ofstream(dir + "broken.png") << "\x89PNG broken";
    TForm_water_image_pop* p = Form_water_image_pop;
    p->DrawWatermark(dir);
    ASSERT_EQ(p->PresetPaths.size(), 5u);
    const char* order[] = {"a.png", "b.png", "c.PNG", "d.png", "e.png"};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(p->PresetPaths[i], dir + order[i]);
        const plat::TBitmap& t = *p->PresetThumbs[i];
        EXPECT_EQ(std::max(t.Width(), t.Height()), 69) << order[i];
        EXPECT_EQ(p->PresetThumbMasks[i]->Width(), t.Width());
    }
    // c.PNG: its left half transparent.
    EXPECT_EQ(plat::ColorR(p->PresetThumbMasks[2]->GetPixel(2, 30)), 0);
    EXPECT_EQ(plat::ColorR(p->PresetThumbMasks[2]->GetPixel(20, 30)), 255);
    EXPECT_EQ(p->PaintBox1->Height(), 426);

    // Picking: the right margin and past the last entry pick nothing; a
    // right release cancels; a left release on an entry picks it.
    auto pick = [p](int x, int y, bool right) {
        QTimer::singleShot(10, [=] {
            QWidget* b = p->PaintBox1;
            const Qt::MouseButton btn = right ? Qt::RightButton : Qt::LeftButton;
            qttest::Mouse(b, QEvent::MouseButtonPress, QPoint(x, y), btn, btn);
            qttest::Mouse(b, QEvent::MouseButtonRelease, QPoint(x, y), btn);
            if (p->Modal() && p->ModalResult() == ui::mrNone)
                QTimer::singleShot(10, [p] {
                    qttest::Mouse(p->PaintBox1, QEvent::MouseButtonRelease, QPoint(1, 1), Qt::RightButton);
                });
        });
        const int r = p->ShowModal();
        return std::make_pair(r, p->PresetIndex);
    };
    EXPECT_EQ(pick(10, 90, false), std::make_pair(int(ui::mrOk), 4));
    EXPECT_EQ(pick(313, 10, false), std::make_pair(int(ui::mrCancel), -1)) << "the right margin";
    EXPECT_EQ(pick(200, 100, false), std::make_pair(int(ui::mrCancel), -1)) << "past the last entry";
    EXPECT_EQ(pick(10, 10, true), std::make_pair(int(ui::mrCancel), -1)) << "a right click";
    // The picked cell is painted (0, 220, 220), the others $EFEFEF.
    p->PresetIndex = 1;
    const QImage g = p->GridPicture();
    EXPECT_EQ(g.pixelColor(78 + 6, 6), QColor(0, 220, 220));
    EXPECT_EQ(g.pixelColor(6, 6), QColor(0xEF, 0xEF, 0xEF));
    // An empty folder: an empty grey grid, clicks do nothing.
    p->DrawWatermark(TempFolder("empty"));
    EXPECT_TRUE(p->PresetPaths.empty());
    EXPECT_EQ(p->GridPicture().pixelColor(100, 100), QColor(0xED, 0xEC, 0xED));
}
