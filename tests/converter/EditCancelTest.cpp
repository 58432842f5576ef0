// Cancel and the close cross of the crop, rotate and effects windows after an
// edit, answered "do not save": the item comes back as it was. Checked on
// what the next conversion and the task list read from it: the item's
// editing fields, the row's tool icons (the row layout's frames) and the
// command line built for it (GetOutputOptionsx, GetInputOptionsx,
// TaskCommandLine), each for an item without the edit and for one with an
// earlier edit stored.
#include "converter/core/CommandLineBuilder.h"
#include "converter/core/TaskRows.h"
#include "editing/Form_Effect.h"
#include "editing/Form_crop.h"
#include "editing/Form_rotate.h"
#include "editing/core/BitmapEffects.h"
#include "editing/core/EffectRenderer.h"
#include "platform/Files.h"
#include "shell/Form_tip.h"
#include "shell/Language.h"
#include "shell/PopupMenus.h"
#include "shell/ShellWindows.h"
#include "shell/model/MyType.h"
#include "tests/converter/TaskItemBuilders.h"
#include "tests/editing/EditingWindowFixture.h"
#include "tests/platform_qt/QtTestEnv.h"
#include "tests/support/FFTestEnv.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <functional>
#include <sstream>
#include <string>

using namespace converter;

namespace {

enum class TEditKind { Crop, Rotate, Effect };

// A 320 x 180 MKV source with a picture and one PCM track, to MP4.
void CancelSourceItem(TDVDItem& it) {
    convtest::TClipFacts c;
    c.File = "/videos/source clip.mkv";
    c.Ext = "MKV";
    c.Width = 320;
    c.Height = 180;
    c.AspectRatio = "16:9";
    c.VideoEncoder = "h264 (High)";
    c.VideoBitrate = 400000;
    c.FrameRate = 25;
    c.AudioEncoder = "pcm_s16le";
    c.SampleRate = 48000;
    c.AudioBitrate = 1536000;
    c.Channels = 2;
    convtest::Mp4OutputItem(it, c, "/videos/out", "libx264");
    it.FDuration = 4'000'000;
    it.EndTime = 4'000'000;
    it.FirstVideoStream = 0;
}

// An earlier edit of the kind, stored as the window's OK stores it.
void StoreEarlierEdit(TDVDItem& it, TEditKind k) {
    switch (k) {
    case TEditKind::Crop:
        it.Crop = true;
        it.left = 40;
        it.top = 20;
        it.right = 280;
        it.bottom = 160;
        break;
    case TEditKind::Rotate:
        it.cw90 = 90;
        break;
    case TEditKind::Effect:
        it.Effect = true;
        it.Effect_ID = editing::efVintage;
        it.light = 30;
        it.Saturation = -20;
        it.bx1 = it.by1 = 0;
        it.bx2 = 0.5f;
        it.by2 = 1;
        break;
    }
}

// What the next conversion and the row read from the item: its editing
// fields, the row's picture frames and the task's command line.
std::string Snapshot(TDVDItem& it) {
    std::ostringstream s;
    s << "crop " << it.Crop << ' ' << it.left << ',' << it.top << ',' << it.right << ',' << it.bottom << " rotate "
      << it.cw90 << ' ' << it.hflip << it.vflip << " effect " << it.Effect << ' ' << it.Effect_ID << ' ' << it.light
      << ',' << it.Contrast << ',' << it.Saturation << ',' << it.Hue << " region " << it.bx1 << ',' << it.by1 << ','
      << it.bx2 << ',' << it.by2 << " size " << it.Width << 'x' << it.Height << '\n';
    TRowState state;
    TRowHover hover;
    for (const TRowOp& op :
         LayoutRow(it, 0, state, hover, TRowTexts(), [](const std::string& t) { return int(t.size()) * 8; }))
        if (op.Kind == TRowOp::okPicture) s << op.Picture << '@' << op.FrameLeft << ' ';
    s << '\n';
    TOutputDialogState dialog;
    TOptionTexts texts;
    TCommandRunState run;
    run.OutputFolder = "/videos/out/";
    TOutputOptionsx out;
    // A run writes the output size it settles on into the item; the window
    // is shown the item as it was added.
    const int32_t width = it.Width, height = it.Height;
    EXPECT_TRUE(GetOutputOptionsx(it, dialog, texts, run, out));
    s << TaskCommandLine(GetInputOptionsx(it), out) << "\nhook " << run.VideoOutputHook;
    it.Width = width;
    it.Height = height;
    return s.str();
}

struct TEditWindows : edtest::TEditingWindowFixture {
    plat::TBitmap picture{320, 180, plat::pf24bit};

    // Every question ("save the changes?") is answered No (the fixture's
    // answer).
    TEditWindows() {
        BitmapEffects::BitmapEffectsStartup();
        shell::LoadPopupMenuPictures();
        app.CreateForm(editing::Form_crop);
        editing::Form_crop->CreateFrame("crop_back");
        app.CreateForm(editing::Form_rotate);
        editing::Form_rotate->CreateFrame("crop_back");
        app.CreateForm(editing::Form_Effect);
        editing::Form_Effect->CreateFrame("crop_back");
        for (int y = 0; y < 180; ++y)
            for (int x = 0; x < 320; ++x)
                picture.SetPixel(x, y, plat::RGBColor(uint8_t(x), uint8_t(180 - y), uint8_t(60 + x / 3)));
    }
    ~TEditWindows() {
        editing::Form_crop = nullptr;
        editing::Form_rotate = nullptr;
        editing::Form_Effect = nullptr;
    }

    // Opens the kind's window for the item as the row's icon does, edits,
    // and leaves through Cancel or the cross.
    void EditAndLeave(TDVDItem& item, TEditKind k, bool cross) {
        shell::TSkinnedForm* form = k == TEditKind::Crop     ? static_cast<shell::TSkinnedForm*>(editing::Form_crop)
                                    : k == TEditKind::Rotate ? static_cast<shell::TSkinnedForm*>(editing::Form_rotate)
                                                             : static_cast<shell::TSkinnedForm*>(editing::Form_Effect);
        auto steps = [&] {
            switch (k) {
            case TEditKind::Crop: {
                auto* f = editing::Form_crop;
                // The fixed ratio 1:1 from the aspect menu.
                edtest::ClickMiddle(f->RadioButton2);
                edtest::ClickMiddle(f->aspect_button);
                EXPECT_TRUE(f->PopupMenu->IsOpen());
                for (controls::TKelpButtonXP* row : f->PopupMenu->Rows())
                    if (row->MYText() == "1:1") {
                        row->Click();
                        break;
                    }
                edtest::ClickMiddle(cross ? static_cast<QWidget*>(f->KelpButton2)
                                          : static_cast<QWidget*>(f->setcancel));
                break;
            }
            case TEditKind::Rotate: {
                auto* f = editing::Form_rotate;
                edtest::ClickMiddle(f->KelpButtonXP1); // a quarter turn
                edtest::ClickMiddle(f->KelpButtonXP3); // the mirror
                edtest::ClickMiddle(cross ? static_cast<QWidget*>(f->KelpButton2)
                                          : static_cast<QWidget*>(f->setcancel));
                break;
            }
            case TEditKind::Effect: {
                auto* f = editing::Form_Effect;
                qttest::Click(f->PaintBox3, QPoint(150, 90)); // "Relievo"
                QWidget* t = f->Thumb(0);                     // brightness up
                qttest::Press(t, QPoint(10, 10));
                qttest::Move(t, QPoint(70, 10), Qt::LeftButton);
                qttest::Release(t, QPoint(70, 10));
                edtest::ClickMiddle(cross ? static_cast<QWidget*>(f->KelpButton2)
                                          : static_cast<QWidget*>(f->setcancel));
                break;
            }
            }
        };
        RunModal(form, steps, [&] {
            switch (k) {
            case TEditKind::Crop:
                return editing::ShowCrop(item, nullptr, picture);
            case TEditKind::Rotate:
                return editing::ShowRotate(item, nullptr, picture);
            case TEditKind::Effect:
                break;
            }
            return editing::ShowEffect(item, nullptr, picture);
        });
    }
};

} // namespace

TEST(EditCancel, CancelAndTheCrossLeaveTheItemAsItWas) {
    ASSERT_TRUE(testsupport::LoadFFmpeg()); // the command line asks the libraries for the encoders
    TEditWindows w;
    const struct {
        const char* name;
        TEditKind kind;
        bool cross, earlier;
    } cases[] = {
        {"crop, cancel", TEditKind::Crop, false, false},
        {"crop, cross, earlier crop", TEditKind::Crop, true, true},
        {"crop, cancel, earlier crop", TEditKind::Crop, false, true},
        {"rotate, cross", TEditKind::Rotate, true, false},
        {"rotate, cancel, earlier turn", TEditKind::Rotate, false, true},
        {"rotate, cross, earlier turn", TEditKind::Rotate, true, true},
        {"effects, cancel", TEditKind::Effect, false, false},
        {"effects, cross, earlier effect", TEditKind::Effect, true, true},
        {"effects, cancel, earlier effect", TEditKind::Effect, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TDVDItem item;
        CancelSourceItem(item);
        if (c.earlier) StoreEarlierEdit(item, c.kind);
        const std::string before = Snapshot(item);
        w.asked = 0;
        w.EditAndLeave(item, c.kind, c.cross);
        EXPECT_EQ(w.asked, 1) << "the edit changed something: the window asks once";
        EXPECT_EQ(Snapshot(item), before);
    }
}
