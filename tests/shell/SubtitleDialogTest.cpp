// The subtitle choice dialog driven as the converter window drives it, on
// the offscreen platform: shown modally for an item, clicks through the
// layer's event path while the modal loop runs, both choices, OK, Cancel
// and the close cross.
#include "platform/Files.h"
#include "shell/Form_sub_type.h"
#include "shell/Language.h"
#include "shell/model/MyType.h"
#include "tests/platform_qt/QtTestEnv.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace shell;

namespace {

void SubtitleClickControl(QWidget* w) {
    qttest::Click(w, QPoint(w->width() / 2, w->height() / 2));
}

struct TDialog : qttest::TWithApp {
    ui::TApplication app;
    ui::TForm* converter = nullptr;
    TDialog() {
        ResourceFolder() = plat::ExeDir() + "../bin/";
        LanPlaces().LanguageDir = plat::ExeDir() + "../bin/";
        app.CreateForm(converter);
        converter->SetBounds(100, 100, 1160, 660);
        ConverterForm() = converter;
        app.CreateForm(Form_sub_type);
        Form_sub_type->CreateFrame("sub_type_back");
        EXPECT_TRUE(LoadLanguage("en"));
    }
    ~TDialog() {
        ConverterForm() = nullptr;
        Form_sub_type = nullptr;
    }
};

std::unique_ptr<TDVDItem> SubtitleItem(const std::string& ext, const std::vector<std::string>& subs,
                                       const std::vector<bool>& ticks, bool subType, int index) {
    auto it = std::make_unique<TDVDItem>();
    it->EXT = ext;
    for (const std::string& s : subs) {
        it->Subtitle_list.Add(s);
        it->Subtitle_lan_list.Add("");
    }
    it->Subtitle_list_check = ticks;
    it->Sub_type = subType;
    it->Subtitle_index = index;
    return it;
}

// Shows the dialog for the item and runs `steps` inside its modal loop;
// the modal result.
int RunDialog(TDVDItem& item, const std::function<void()>& steps) {
    bool ran = false;
    QTimer::singleShot(0, [&] {
        ran = true;
        steps();
        // A failed assertion inside the steps must not leave the loop running.
        if (Form_sub_type->Modal() && Form_sub_type->ModalResult() == ui::mrNone) {
            ADD_FAILURE() << "the steps left the dialog open";
            Form_sub_type->SetModalResult(ui::mrAbort);
        }
    });
    const int r = ShowSubtitleChoice(item);
    EXPECT_TRUE(ran);
    EXPECT_FALSE(Form_sub_type->isVisible());
    EXPECT_EQ(Form_sub_type->Item, nullptr);
    return r;
}

const std::vector<std::string> kThree = {"subrip English,2", "ass Forced,3", "hdmv_pgs_subtitle German,4"};

} // namespace

TEST(SubtitleDialog, DrawWithThreeTickedKeepsTheLastOnOk) {
    TDialog d;
    auto it = SubtitleItem(".mkv", kThree, {true, true, true}, true, 0);
    const int r = RunDialog(*it, [&] {
        EXPECT_TRUE(Form_sub_type->isVisible());
        EXPECT_TRUE(SubTypeBeforeDialog);
        // An MKV keeps any subtitle: "keep" enabled and down.
        EXPECT_TRUE(Form_sub_type->KelpButton_trun1->Enabled());
        EXPECT_TRUE(Form_sub_type->KelpButton_trun1->Down());
        EXPECT_FALSE(Form_sub_type->KelpButton_trun2->Down());
        SubtitleClickControl(Form_sub_type->KelpButton_trun2);
        // The choice changes the item at once.
        EXPECT_FALSE(it->Sub_type);
        EXPECT_FALSE(Form_sub_type->KelpButton_trun1->Down());
        EXPECT_TRUE(Form_sub_type->KelpButton_trun2->Down());
        EXPECT_EQ(it->Subtitle_list_check, (std::vector<bool>{true, true, true}));
        SubtitleClickControl(Form_sub_type->setok);
    });
    EXPECT_EQ(r, ui::mrOk);
    EXPECT_FALSE(it->Sub_type);
    EXPECT_EQ(it->Subtitle_list_check, (std::vector<bool>{false, false, true}));
    EXPECT_EQ(it->Subtitle_index, 2);
}

TEST(SubtitleDialog, KeepOnOkLeavesTheTicks) {
    TDialog d;
    auto it = SubtitleItem(".MP4", {"subrip English,2", "mov_text Default,3"}, {true, true}, false, 0);
    const int r = RunDialog(*it, [&] {
        EXPECT_TRUE(Form_sub_type->KelpButton_trun2->Down());
        ASSERT_TRUE(Form_sub_type->KelpButton_trun1->Enabled());
        SubtitleClickControl(Form_sub_type->KelpButton_trun1);
        EXPECT_TRUE(it->Sub_type);
        EXPECT_TRUE(Form_sub_type->KelpButton_trun1->Down());
        EXPECT_FALSE(Form_sub_type->KelpButton_trun2->Down());
        SubtitleClickControl(Form_sub_type->setok);
    });
    EXPECT_EQ(r, ui::mrOk);
    EXPECT_TRUE(it->Sub_type);
    EXPECT_EQ(it->Subtitle_list_check, (std::vector<bool>{true, true}));
    EXPECT_EQ(it->Subtitle_index, 1);
}

// Cancel and the close cross give the item back what it had: the choice
// and the chosen subtitle (the check on activation moved it).
TEST(SubtitleDialog, CancelAndCloseCrossRestoreTheItem) {
    TDialog d;
    for (bool cross : {false, true}) {
        SCOPED_TRACE(cross ? "close cross" : "Cancel");
        auto it = SubtitleItem(".mkv", kThree, {true, false, true}, true, 0);
        const int r = RunDialog(*it, [&] {
            SubtitleClickControl(Form_sub_type->KelpButton_trun2);
            EXPECT_FALSE(it->Sub_type);
            SubtitleClickControl(cross ? static_cast<QWidget*>(Form_sub_type->KelpButton2)
                                       : static_cast<QWidget*>(Form_sub_type->setcancel));
        });
        EXPECT_EQ(r, ui::mrCancel);
        EXPECT_TRUE(it->Sub_type);
        EXPECT_EQ(it->Subtitle_index, 0);
        EXPECT_EQ(it->Subtitle_list_check, (std::vector<bool>{true, false, true}));
    }
}

// An MP4 with a ticked picture subtitle cannot keep it: "keep" is disabled,
// clicking it does nothing, and the choice stands at drawing; Cancel
// restores what the item had.
TEST(SubtitleDialog, PictureSubtitleInMp4OnlyDraws) {
    TDialog d;
    auto it = SubtitleItem(".mp4", kThree, {true, false, true}, true, 0);
    int r = RunDialog(*it, [&] {
        EXPECT_FALSE(Form_sub_type->KelpButton_trun1->Enabled());
        EXPECT_TRUE(Form_sub_type->KelpButton_trun2->Down());
        EXPECT_FALSE(it->Sub_type);
        SubtitleClickControl(Form_sub_type->KelpButton_trun1);
        EXPECT_FALSE(it->Sub_type);
        EXPECT_TRUE(Form_sub_type->KelpButton_trun2->Down());
        SubtitleClickControl(Form_sub_type->setcancel);
    });
    EXPECT_EQ(r, ui::mrCancel);
    EXPECT_TRUE(it->Sub_type);
    EXPECT_EQ(it->Subtitle_index, 0);

    // OK draws the last ticked subtitle.
    r = RunDialog(*it, [&] { SubtitleClickControl(Form_sub_type->setok); });
    EXPECT_EQ(r, ui::mrOk);
    EXPECT_FALSE(it->Sub_type);
    EXPECT_EQ(it->Subtitle_list_check, (std::vector<bool>{false, false, true}));
    EXPECT_EQ(it->Subtitle_index, 2);
}

// Other outputs carry no subtitle streams at all.
TEST(SubtitleDialog, AviNeverKeeps) {
    TDialog d;
    auto it = SubtitleItem(".avi", {"subrip English,2"}, {true}, false, 0);
    const int r = RunDialog(*it, [&] {
        EXPECT_FALSE(Form_sub_type->KelpButton_trun1->Enabled());
        EXPECT_TRUE(Form_sub_type->KelpButton_trun2->Down());
        SubtitleClickControl(Form_sub_type->setok);
    });
    EXPECT_EQ(r, ui::mrOk);
    EXPECT_FALSE(it->Sub_type);
    EXPECT_EQ(it->Subtitle_index, 0);
}

TEST(SubtitleDialog, TextsFromTheLanguageTable) {
    TDialog d;
    auto it = SubtitleItem(".mkv", {}, {}, true, -1);
    RunDialog(*it, [&] {
        EXPECT_EQ(Form_sub_type->Label1->Caption(), GetLanText("string_0836"));
        EXPECT_EQ(Form_sub_type->Label4->Caption(), GetLanText("string_0839"));
        EXPECT_EQ(Form_sub_type->Label9->Caption(), GetLanText("string_0844"));
        EXPECT_FALSE(Form_sub_type->Label3->Caption().empty());
        EXPECT_EQ(Form_sub_type->setok->MYText(), GetLanText("setok"));
        SubtitleClickControl(Form_sub_type->setok);
    });
    // Without the dialog the converter's call does nothing.
    TForm_sub_type* f = Form_sub_type;
    Form_sub_type = nullptr;
    EXPECT_EQ(ShowSubtitleChoice(*it), ui::mrNone);
    Form_sub_type = f;
}
