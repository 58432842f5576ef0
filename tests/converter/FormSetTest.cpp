// The output-parameter dialog on the offscreen platform, driven through the
// window layer's event path: Cancel and the close cross after every kind of
// edit leave every item as it was, also when a slider of the converter
// applies the dialog afterwards; OK applies it (and moves the converter's
// size knob); the volume and quality knobs dragged; "Save as" with the name
// prompt answered stores a user profile that a restart (a new load of the
// profile list) shows on the custom page while "Default" keeps its profile,
// an empty name is refused; and SetMyFormat of an audio profile disables
// the video part.
#include "converter/Form_set.h"

#include "controls/MySprites.h"

#include "converter/Converter_form.h"
#include "converter/core/FormatPages.h"
#include "converter/core/ProfileList.h"
#include "platform/Files.h"
#include "platform/IniFiles.h"
#include "platform/MainThread.h"
#include "shell/Form_tip.h"
#include "shell/Language.h"
#include "shell/MainForm.h"
#include "shell/PopupMenus.h"
#include "shell/model/LanTable.h"
#include "tests/converter/ConverterWindowSupport.h"
#include "tests/platform_qt/QtTestEnv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <unistd.h>

using namespace converter;
namespace fs = std::filesystem;

namespace {

// Answers the message box (the name prompt) with a name, or cancels it.
struct TSaveNameAnswer {
    std::string name;
    bool ok = true;
    int asked = 0;
    convtest::TTipAnswerer tips{[this] {
        ++asked;
        EXPECT_TRUE(shell::Form_tip->Panel_saveas->Visible());
        shell::Form_tip->Edit2->SetText(name);
        return ok;
    }};
    TSaveNameAnswer(std::string n, bool o) : name(std::move(n)), ok(o) {}
};

// Everything Updata_set writes into an item, as one text.
std::string Values(const TDVDItem& p) {
    std::ostringstream o;
    o << p.Width << "x" << p.Height << " v" << p.Video_Bitrate << " a" << p.Audio_Bitrate << " " << p.VideoEncoder
      << " f" << p.Frame_Rate << " " << p.AspectRatio << " n" << p.Norm << " " << p.AudioEncoder << " s"
      << p.Sample_Rate << " c" << p.Channels << " vol" << p.Audio_Volume << " " << p.Size_t;
    return o.str();
}

struct TDialog : qttest::TWithApp {
    ui::TApplication app;
    fs::path dir = fs::path(testing::TempDir()) / ("formset_" + std::to_string(getpid()));
    int video = -1, audio = -1;

    TDialog() {
        fs::remove_all(dir);
        fs::create_directories(dir);
        convtest::UseTestFolders(dir.string() + "/", dir.string() + "/out/");
        ConverterSeams() = TConverterSeams();
        EXPECT_TRUE(shell::LoadLanguage("en"));
        shell::FillChoiceLists();
        shell::LoadPopupMenuPictures();
        convtest::CreateTipForm(app);
        convtest::CreateConverterForm(app, false);
        app.CreateForm(Form_set);
        Form_set->CreateFrame("set_back");
        Form_set->ApplyTexts();
        Load();
        for (int i = 0; i < Converter_form->FormatList.Count(); ++i) {
            const bool isAudio = Converter_form->FormatList.Items[size_t(i)].Resolution == "0*0";
            if (isAudio && audio < 0) audio = i;
            if (!isAudio && video < 0 &&
                Converter_form->FormatList.Items[size_t(i)].Resolution.find('C') != std::string::npos)
                video = i;
        }
        EXPECT_GE(video, 0);
        EXPECT_GE(audio, 0);
        // "Default" names the video profile.
        std::ofstream(dir / "config.ini") << "[ProFiles]\nDefault=" << Converter_form->FormatList.KeyAt(video) << "\n";
        CurrentFormatIndex = video;
        for (int k = 0; k < 3; ++k) {
            auto p = std::make_unique<TDVDItem>();
            InitAddedFileItem(*p);
            CopyProfileToItem(Converter_form->FormatList.Items[size_t(video)], *p);
            p->Index = video;
            p->S_WIDTH = 1280 + 640 * k;
            p->S_HEIGHT = 720 + 360 * k;
            p->s_Video_Bitrate = 4000000;
            p->s_Audio_Bitrate = 128000;
            p->s_Frame_Rate = 25;
            p->EndTime = 60000000;
            TaskList->Add(std::move(p));
        }
        CurrentItemIndex = 0;
        SetMyFormat(*Converter_form, 0);
        Form_set->Updata_set();
    }
    ~TDialog() {
        if (Form_set->Visible()) Form_set->Close();
        TaskList->Clear();
        Converter_form->FormatList.Clear();
        CurrentFormatIndex = -1;
        CurrentItemIndex = -1;
        shell::ConfigDir.clear();
        fs::remove_all(dir);
    }
    // The converter window's loading of the catalogue and User.ini (as at
    // a start).
    void Load() { ASSERT_TRUE(Converter_form->LoadFormat("formaten.dat")); }
    std::vector<std::string> AllValues() const {
        std::vector<std::string> v;
        for (int i = 0; i < TaskList->Count(); ++i)
            v.push_back(Values(*(*TaskList)[i]));
        return v;
    }
    TForm_set& D() { return *Form_set; }
    static void ClickControl(QWidget* w) { qttest::Click(w, QPoint(w->width() / 2, w->height() / 2)); }
    // Opens a value button's list and chooses its row.
    void Choose(controls::TKelpButtonXP* b, int row) {
        ClickControl(b);
        ASSERT_TRUE(D().PopupMenu->IsOpen());
        ASSERT_LT(row, int(D().PopupMenu->Rows().size()));
        ClickControl(D().PopupMenu->Rows()[size_t(row)]);
        EXPECT_FALSE(D().PopupMenu->IsOpen());
    }
};

// Drags a knob by dx screen pixels in 10-pixel steps, in the knob's own
// coordinates as it moves.
void DragKnob(QWidget* knob, int dx) {
    const QPoint start = knob->mapToGlobal(QPoint(5, 5));
    qttest::Press(knob, QPoint(5, 5));
    for (int moved = 0; moved != dx;) {
        moved += std::clamp(dx - moved, -10, 10);
        const QPoint local = knob->mapFromGlobal(start + QPoint(moved, 0));
        qttest::Move(knob, local, Qt::LeftButton);
    }
    qttest::Release(knob, knob->mapFromGlobal(start + QPoint(dx, 0)));
}

} // namespace

TEST(FormSetWindow, CancelAndCrossAfterEveryEditLeaveEveryItemUnchanged) {
    TDialog w;
    TForm_set& d = w.D();
    const std::vector<std::string> before = w.AllValues();
    struct Edit {
        const char* what;
        std::function<void()> run;
    };
    const std::vector<Edit> edits = {
        {"a size from the list", [&] { w.Choose(d.video_size_button, 2); }},
        {"a custom size",
         [&] {
             TDialog::ClickControl(d.videosize);
             d.WIDTH_C->setText("1000");
             d.height_c->setText("500");
         }},
        {"a custom video bit rate",
         [&] {
             TDialog::ClickControl(d.videobit);
             d.bit_edit->setText("5000");
         }},
        {"a video bit rate from the list", [&] { w.Choose(d.video_bit_button, 2); }},
        {"a custom frame rate",
         [&] {
             TDialog::ClickControl(d.videofps);
             d.fps_Edit->setText("50");
         }},
        {"a custom audio bit rate",
         [&] {
             TDialog::ClickControl(d.audiobit);
             d.abit_edit->setText("256");
         }},
        {"VBR and best quality",
         [&] {
             TDialog::ClickControl(d.vbr_check);
             TDialog::ClickControl(d.best_check);
         }},
        {"the volume", [&] { DragKnob(d.volume_image, 90); }},
        {"the quality knob", [&] { DragKnob(d.QuickSet_bit, -177); }},
        {"encoders, channels, sample rate",
         [&] {
             w.Choose(d.video_encoder_button, 1);
             w.Choose(d.audio_encoder_button, 1);
             w.Choose(d.audio_chan_button, 1);
             w.Choose(d.audio_sampl_button, 1);
             w.Choose(d.video_aspect_button, 1);
         }},
    };
    for (const Edit& e : edits) {
        for (const bool cross : {false, true}) {
            SCOPED_TRACE(std::string(e.what) + (cross ? ", then the close cross" : ", then Cancel"));
            d.Show();
            ASSERT_TRUE(d.Visible());
            const TSetDialogState shown = d.ReadState();
            e.run();
            EXPECT_NE(d.ReadState(), shown) << "the edit changed nothing";
            TDialog::ClickControl(cross ? static_cast<QWidget*>(d.KelpButton2) : d.setcancel);
            EXPECT_FALSE(d.Visible());
            EXPECT_EQ(d.ReadState(), shown);
            EXPECT_EQ(w.AllValues(), before);
            // A later move of the converter's compression slider applies
            // the dialog: nothing discarded comes back.
            d.Updata_set();
            EXPECT_EQ(w.AllValues(), before);
        }
    }
}

TEST(FormSetWindow, OkAppliesToEveryItemAndMovesTheSizeKnob) {
    TDialog w;
    TForm_set& d = w.D();
    d.Show();
    // The size list: automatic entries, then the standard sizes.
    const std::vector<std::string>& sizes = SetChoices().Size;
    auto it = std::find(sizes.begin(), sizes.end(), "1280*720");
    ASSERT_NE(it, sizes.end());
    w.Choose(d.video_size_button, int(it - sizes.begin()));
    DragKnob(d.volume_image, 91); // 10 steps of 9 pixels: 200 %
    EXPECT_EQ(d.Label5->Caption(), "200%");
    TDialog::ClickControl(d.setok);
    EXPECT_FALSE(d.Visible());
    for (int i = 0; i < TaskList->Count(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ((*TaskList)[i]->Width, 1280);
        EXPECT_EQ((*TaskList)[i]->Height, 720);
        EXPECT_EQ((*TaskList)[i]->Audio_Volume, 100);
        EXPECT_EQ((*TaskList)[i]->State, "Ready");
    }
    EXPECT_EQ(Converter_form->QC_BUTTON->Left(), 1035);
}

TEST(FormSetWindow, KnobsSnapAndTheCustomEditsKeepTheirLimits) {
    TDialog w;
    TForm_set& d = w.D();
    d.Show();
    DragKnob(d.volume_image, 5); // within 8 pixels: nothing
    EXPECT_EQ(d.volume_image->Left(), kVolumeDefault);
    EXPECT_EQ(d.Label5->Caption(), "100%");
    // The quality knob moves while the bit rate is automatic.
    ASSERT_EQ(d.video_bit_button->MYText(), d.Texts().A);
    DragKnob(d.QuickSet_bit, -89); // 429 - 89 = 340: snaps to 252
    EXPECT_EQ(d.QuickSet_bit->Left(), 252);
    EXPECT_EQ(QuickSetLevel, 0);
    DragKnob(d.QuickSet_bit, 89); // 341: snaps to 429
    EXPECT_EQ(d.QuickSet_bit->Left(), 429);
    EXPECT_EQ(QuickSetLevel, 1);
    // A custom bit rate holds the knob.
    TDialog::ClickControl(d.videobit);
    EXPECT_TRUE(d.bit_edit->isVisible());
    EXPECT_FALSE(d.video_bit_button->Visible());
    DragKnob(d.QuickSet_bit, 177);
    EXPECT_EQ(d.QuickSet_bit->Left(), 429);
    d.bit_edit->setText("100001");
    EXPECT_EQ(d.bit_edit->Text(), "100000");
    TDialog::ClickControl(d.videosize);
    d.WIDTH_C->setText("8000");
    EXPECT_EQ(d.WIDTH_C->Text(), "7680");
    d.WIDTH_C->setText("abc");
    EXPECT_EQ(d.WIDTH_C->Text(), "abc");
    TDialog::ClickControl(d.setcancel);
}

TEST(FormSetWindow, SaveAsThenARestartShowsTheProfileAndKeepsDefault) {
    TDialog w;
    TForm_set& d = w.D();
    const std::string defaultKey = Converter_form->FormatList.KeyAt(w.video);
    const int catalogue = Converter_form->FormatList.CatalogueCount();
    d.Show();
    w.Choose(d.video_size_button, int(std::find(SetChoices().Size.begin(), SetChoices().Size.end(), "1280*720") -
                                      SetChoices().Size.begin()));
    {
        // An empty name is refused: nothing is written.
        TSaveNameAnswer answer("   ", true);
        TDialog::ClickControl(d.string_0669);
        EXPECT_EQ(answer.asked, 1);
        EXPECT_FALSE(fs::exists(w.dir / "User.ini"));
        EXPECT_EQ(Converter_form->FormatList.UserCount(), 0);
    }
    {
        TSaveNameAnswer answer("My 720p", false); // cancelled
        TDialog::ClickControl(d.string_0669);
        EXPECT_EQ(Converter_form->FormatList.UserCount(), 0);
    }
    {
        TSaveNameAnswer answer("My 720p", true);
        TDialog::ClickControl(d.string_0669);
        EXPECT_EQ(answer.asked, 1);
    }
    EXPECT_TRUE(d.Visible()); // saving leaves the dialog open
    ASSERT_EQ(Converter_form->FormatList.UserCount(), 1);
    EXPECT_EQ(Converter_form->FormatList.Items[size_t(catalogue)].Name, "My 720p");
    EXPECT_EQ(Converter_form->FormatList.Items[size_t(catalogue)].Width, 1280);
    EXPECT_EQ(plat::TIniFile((w.dir / "User.ini").string()).ReadString("Save_1", "Name", ""), "My 720p");
    // The custom page shows it at once, first after "Clear".
    ASSERT_FALSE(Converter_form->PageEngines.empty());
    controls::TSpriteList& page0 = Converter_form->PageEngines[size_t(kCustomPage)]->Sprites();
    ASSERT_EQ(page0.Count(), 2);
    EXPECT_EQ(page0.Get(1)->icon, "My 720p");
    EXPECT_EQ(page0.Get(1)->Index, catalogue);
    TDialog::ClickControl(d.setcancel);

    // The restart: the list is loaded again from the files.
    w.Load();
    ASSERT_EQ(Converter_form->FormatList.UserCount(), 1);
    EXPECT_EQ(Converter_form->FormatList.Items[size_t(catalogue)].Name, "My 720p");
    EXPECT_EQ(Converter_form->FormatList.Items[size_t(catalogue)].Height, 720);
    const std::vector<TTileSpec> tiles = CustomPageTiles(Converter_form->FormatList);
    ASSERT_EQ(tiles.size(), 2u);
    EXPECT_EQ(tiles[0].Caption, kClearCustomCaption);
    EXPECT_EQ(tiles[1].Caption, "My 720p");
    EXPECT_EQ(tiles[1].Index, catalogue);
    const int def = ReadDefaultProfile((w.dir / "config.ini").string(), Converter_form->FormatList);
    EXPECT_EQ(Converter_form->FormatList.KeyAt(def), defaultKey);

    // An item of the user profile cannot be saved again.
    (*TaskList)[0]->Index = catalogue;
    d.Show();
    EXPECT_FALSE(d.string_0669->Enabled());
    TDialog::ClickControl(d.setcancel);
}

TEST(FormSetWindow, AnAudioProfileDisablesTheVideoPart) {
    TDialog w;
    TForm_set& d = w.D();
    CurrentFormatIndex = w.audio;
    SetMyFormat(*Converter_form, 0);
    EXPECT_FALSE(d.video_encoder_button->Enabled());
    EXPECT_FALSE(d.videosize->Enabled());
    EXPECT_FALSE(d.vbr_check->Enabled());
    EXPECT_TRUE(d.audio_encoder_button->Enabled());
    // The disabled video part shows no internal value ("-1", "0*0", an
    // aspect number), only the automatic text; applying keeps the values.
    for (controls::TKelpButtonXP* b :
         {d.video_encoder_button, d.video_size_button, d.video_bit_button, d.video_frame_button, d.video_aspect_button,
          d.video_deint_button, d.video_norm_button}) {
        EXPECT_EQ(b->MYText(), d.Texts().A) << b->Name();
    }
    const TSetDialogState kept = d.ReadState();
    EXPECT_EQ(kept.Caption[sbSize], "0*0"); // the profile's own value, for the state
    // Applied, the caption "Default" is the automatic encoder, never a name.
    d.Updata_set();
    EXPECT_EQ((*TaskList)[0]->VideoEncoder, kept.Caption[sbVideoEncoder]);
    EXPECT_NE((*TaskList)[0]->VideoEncoder, d.Texts().A);
    for (int i = 0; i < TaskList->Count(); ++i)
        EXPECT_NE((*TaskList)[i]->AudioEncoder, "Default");
    if (SetChoices().AudioEncoder == std::vector<std::string>{"Default"}) {
        EXPECT_EQ((*TaskList)[0]->AudioEncoder, "-1");
    }
}

TEST(FormSetWindow, ConverterSlidersApplyTheDialog) {
    TDialog w;
    TConverter_form& f = *Converter_form;
    ASSERT_TRUE(f.QC_BUTTON->Visible());
    ASSERT_TRUE(f.QC_Labels[1]->Enabled());  // the profile offers 720*480
    EXPECT_EQ(f.QC_BUTTON->Left(), kQCLeft); // the items' automatic size
    // A 10-pixel drag does nothing; 20 pixels move one step and apply the
    // size to every item.
    DragKnob(f.QC_BUTTON, 10);
    EXPECT_EQ(f.QC_BUTTON->Left(), 971);
    DragKnob(f.QC_BUTTON, 20);
    EXPECT_EQ(f.QC_BUTTON->Left(), 1003);
    EXPECT_EQ(w.D().video_size_button->MYText(), "720*480");
    for (int i = 0; i < TaskList->Count(); ++i) {
        EXPECT_EQ((*TaskList)[i]->Width, 720);
        EXPECT_EQ((*TaskList)[i]->Height, 480);
    }
    // The compression knob at 342: 50 %, and the estimates follow on release.
    const std::string full = (*TaskList)[0]->Size_t;
    f.Panel1->SetBounds(f.Panel1->Left(), f.Panel1->Top(), 711, f.Panel1->Height());
    f.compress_value->SetLeft(2);
    DragKnob(f.compress_value, 340);
    EXPECT_EQ(f.compress_value->Left(), 342);
    EXPECT_EQ(CompressQuality, 50);
    EXPECT_EQ(f.compress_value->Caption(), "50%");
    EXPECT_TRUE(f.compress_button->Down());
    EXPECT_NE((*TaskList)[0]->Size_t, full);
    CompressQuality = 100;
}

TEST(FormSetWindow, AnOpenListClosesWhenThePointerLeavesIt) {
    TDialog w;
    TForm_set& d = w.D();
    d.Show();
    TDialog::ClickControl(d.video_size_button);
    ASSERT_TRUE(d.PopupMenu->IsOpen());
    ui::TPanel* pop = d.PopupMenu->Panel_pop_menu;
    const int bottom = pop->Top() + pop->Height();
    qttest::Move(&d, QPoint(pop->Left() + 10, bottom + 30));
    EXPECT_TRUE(d.PopupMenu->IsOpen());
    qttest::Move(&d, QPoint(pop->Left() + 10, bottom + 31));
    EXPECT_FALSE(d.PopupMenu->IsOpen());
    TDialog::ClickControl(d.setcancel);
}

TEST(FormSetWindow, PickingADeviceTileGivesEveryItemTheProfile) {
    TDialog w;
    TConverter_form& f = *Converter_form;
    const int page = 6; // the first device maker's page
    const std::vector<TTileSpec> tiles = CataloguePageTiles(f.FormatList, page);
    ASSERT_FALSE(tiles.empty());
    const TTileSpec& t = tiles[0];
    const TFormat& P = f.FormatList.Items[size_t(t.Index)];
    f.ShowProfileMenu();
    f.SelectPage(page);
    ASSERT_TRUE(f.PRO_MENU->Visible());
    qttest::Press(f.Menu_Canvas, QPoint(t.X + 40, t.Y + 40));
    qttest::Release(f.Menu_Canvas, QPoint(t.X + 40, t.Y + 40));
    EXPECT_FALSE(f.PRO_MENU->Visible());
    EXPECT_EQ(CurrentFormatIndex, t.Index);
    for (int i = 0; i < TaskList->Count(); ++i) {
        SCOPED_TRACE(i);
        const TDVDItem& x = *(*TaskList)[i];
        EXPECT_EQ(x.Index, t.Index);
        EXPECT_EQ(x.ProfileKey, P.Key);
        EXPECT_EQ(x.EXT, P.Format);
        EXPECT_EQ(x.PROFILE, P.Name);
        EXPECT_EQ(x.VideoEncoder, P.VideoEncoder);
        EXPECT_EQ(x.State, "Ready");
        EXPECT_FALSE(x.Size_t.empty());
    }
    const std::string ini = (w.dir / "config.ini").string();
    plat::TIniFile cfg(ini);
    EXPECT_EQ(cfg.ReadString("ProFiles", "Default", ""), P.Key);
    EXPECT_EQ(cfg.ReadString("ProFiles", "Recent_1", ""), P.Key);
    EXPECT_EQ(cfg.ReadString("LastClick", "Subitem", ""), P.Key);
    // The history page shows it; picking it again changes no stored value.
    const std::vector<std::string> history = ReadHistory(ini, f.FormatList);
    EXPECT_EQ(f.PageEngines[size_t(kHistoryPage)]->Sprites().Count(),
              int(HistoryPageTiles(f.FormatList, history).size()));
    const std::string before = [&] {
        std::ifstream in(ini);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    f.ShowProfileMenu();
    f.SelectPage(page);
    qttest::Press(f.Menu_Canvas, QPoint(t.X + 40, t.Y + 40));
    qttest::Release(f.Menu_Canvas, QPoint(t.X + 40, t.Y + 40));
    std::ifstream in(ini);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before);
}
