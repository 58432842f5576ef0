// The gallery's converter windows: the pop-up list, the hardware windows, the
// converter window, the output-parameter dialog and the subtitle choice.
#include "tools/gallery/GallerySupport.h"

#include "controls/KelpButtonXP.h"
#include "controls/PopupListMenu.h"
#include "converter/ConverterRun.h"
#include "converter/Converter_form.h"
#include "converter/Form_Hardware.h"
#include "converter/Form_Light.h"
#include "converter/Form_set.h"
#include "converter/TaskListActions.h"
#include "converter/TaskListView.h"
#include "converter/core/FormatPages.h"
#include "converter/core/OutputParameters.h"
#include "converter/core/OptionText.h"
#include "converter/core/ProfileCatalogue.h"
#include "platform/Bitmap.h"
#include "platform/Files.h"
#include "platform/qt/Graphics.h"
#include "platform/qt/SkinStyle.h"
#include "shell/Form_sub_type.h"
#include "shell/Language.h"
#include "shell/PopupMenus.h"
#include "shell/SkinnedForm.h"
#include "shell/model/CommonWindows.h"
#include "shell/model/MyType.h"

#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace gallery {
namespace {

// --- The pop-up list and the converter's hardware windows -------------------

// A host window for a pop-up list: an opener button and its list below it.
class TPopupHostForm : public shell::TSkinnedForm {
public:
    TPopupHostForm() {
        SetName("PopupHost");
        SetClientSize(523, 614);
        SetColor(SkinColour(skin::Panel));
        auto* back = new ui::TImage(this);
        back->SetBounds(0, 0, 523, 614);
        back->Picture = Picture("tip_imgback");
        BindDrag(back);
        Title = shell::MakeLabel(this, "Label1", 20, 11, 440, 24, 20, true, skin::TextMain);
        Opener = shell::MakeDialogButton(this, "opener", "toggle_strip");
        Opener->SetBounds(60, 90, Opener->Width(), Opener->Height());
        Opener->SetTextCenter(false);
        Opener->SetBold(false);
        Opener->SetMYTextLeft_Space(16);
        Opener->SetMYTextTop_Space(9);
        Menu = std::make_unique<controls::TPopupListMenu>(this);
        Opener->OnClick = [this](QObject*) { Open(); };
    }
    void Open() {
        const controls::TPopupMenuPictures& p = controls::PopupMenuPictures();
        Menu->makeMenu(Entries, p.Image_menu, p.Image_menu, p.Image_menu, Opener->Left(),
                       Opener->Top() + Opener->Height(), Opener->Width(), 5, 20, [this](QObject* s) {
                           Opener->SetMYText(Entries[size_t(static_cast<ui::TControl*>(s)->Tag)]);
                           Menu->closemenu();
                       });
    }
    ui::TLabel* Title;
    controls::TKelpButtonXP* Opener;
    std::unique_ptr<controls::TPopupListMenu> Menu;
    std::vector<std::string> Entries;
};

int ShowConverterWindow(ui::TApplication& app, const TGalleryArgs& args) {
    using namespace converter;
    UseLanguage(args.Lang);
    shell::FillChoiceLists();
    UsePopupLists();
    shell::TSkinnedForm* shown = nullptr;
    TPopupHostForm* host = nullptr;
    try {
        if (args.Window == "TPopupListMenu") {
            app.CreateForm(host);
            host->CreateFrame("tip_back");
            shown = host;
        } else if (args.Window == "TForm_Hardware") {
            app.CreateForm(Form_Hardware);
            Form_Hardware->CreateFrame("set_back");
            Form_Hardware->ApplyTexts();
            Form_Hardware->CheckBox1->SetDown(true);
            shown = Form_Hardware;
        } else {
            app.CreateForm(Form_Light);
            Form_Light->CreateFrame("tip_back");
            HotCopyIconRow = args.Tag == 0 ? -1 : 2;
            HotGpuIconRow = args.Tag == 0 ? 2 : -1;
            shown = Form_Light;
        }
    } catch (const std::exception& e) {
        return CannotCreate(e);
    }
    if (host) {
        host->Title->SetCaption(shell::GetLanText("GalleryListTitle"));
        host->Entries = {"H.264 (AVC)", "HEVC (H.265)", "MPEG-4", "VP9", "AV1", "ProRes", "MPEG-2", "WMV"};
        if (args.Tag == 0) host->Entries.resize(3);
        host->Opener->SetMYText(host->Entries[0]);
        host->move(40, 40);
        host->ShowFramed();
        Settle(100);
        host->Open();
        if (host->Menu->ScrollBar->Visible()) host->Menu->ScrollBar->SetPosition(31);
    } else {
        shown->Show();
    }
    if (!args.ShotFile.empty()) {
        Settle(500);
        QImage shot = Screenshot(shown);
        if (host && QGuiApplication::platformName() != QLatin1String("xcb")) {
            // Where the screen cannot be read, the list's shadow is laid over.
            QPainter p(&shot);
            QWidget* sh = host->Menu->Shadow();
            if (sh) p.drawImage(sh->pos() - host->BackForm()->pos(), sh->grab().toImage());
        }
        return SaveShot(shot, args.ShotFile) ? 0 : 1;
    }
    app.Run();
    return 0;
}

// --- The converter window ------------------------------------------------------

// Five sample rows of the task list: painted thumbnails, an MKV with two
// audio languages and a subtitle, a clip list, a finished and a running item.
void AddConverterSampleItems() {
    using namespace converter;
    struct TSample {
        const char* file;
        const char* ext;
        int w, h;
        const char* length;
        int64_t seconds;
        int progress;
        uint32_t tint;
    } samples[] = {
        {"/home/ana/Videos/Holiday in Lisbon.mkv", ".mp4", 1920, 1080, "00:12:31.400", 751, 0, 0x3A7BD5},
        {"/home/ana/Videos/Phone clip 2024-05-01.mp4", ".mp4", 1080, 1920, "00:00:41.020", 41, 37, 0x2E9E6A},
        {"/home/ana/Music/Morning walk.mp3", ".m4a", 0, 0, "00:03:58.000", 238, 0, 0},
        {"/home/ana/Videos/Concert (2 cameras).mov", ".mkv", 3840, 2160, "01:02:03.000", 3723, 100, 0xC0504D},
        {"/home/ana/Videos/Screen recording.webm", ".avi", 1280, 720, "00:05:00.500", 300, 0, 0x8064A2},
    };
    for (const TSample& s : samples) {
        auto it = std::make_unique<TDVDItem>();
        it->S_file = s.file;
        const std::string name = plat::ExtractFileName(s.file);
        it->outname = name.substr(0, name.rfind('.'));
        it->S_EXT = converter::UpperAscii(plat::ExtractFileExt(name).substr(1));
        it->EXT = s.ext;
        it->S_WIDTH = s.w;
        it->S_HEIGHT = s.h;
        it->Width = it->Height = -1;
        it->length = s.length;
        it->FDuration = it->EndTime = s.seconds * 1000000;
        it->Size_s = std::to_string(s.seconds * 3 / 10 + 2) + " MB";
        it->Size_t = std::to_string(s.seconds / 5 + 1) + " MB";
        it->Progress = s.progress;
        it->_converter = s.progress == 37 ? "5" : "0";
        it->VideoEncoder = "libx264";
        it->Sub_type = true;
        it->Subtitle_index = -1;
        it->ico = std::make_unique<plat::TBitmap>(170, 112, plat::pf24bit);
        QImage thumb = ui::BitmapImage(*it->ico);
        if (s.tint) {
            QPainter p(&thumb);
            QLinearGradient g(0, 0, 170, 112);
            g.setColorAt(0, QColor::fromRgb(s.tint));
            g.setColorAt(1, QColor::fromRgb(s.tint).darker(250));
            p.fillRect(thumb.rect(), Qt::black);
            const int tw = s.w > s.h ? 170 : 63;
            p.fillRect(QRect((170 - tw) / 2, 0, tw, 112), g);
            p.setPen(QPen(QColor(255, 255, 255, 150), 3));
            p.drawLine((170 - tw) / 2 + 10, 90, 85, 40);
            p.drawLine(85, 40, (170 + tw) / 2 - 10, 80);
        } else {
            const QImage& music = Converter_form->ListView().Picture("Image_music");
            QPainter p(&thumb);
            p.drawImage(0, 0, music);
        }
        if (std::string(s.file).find("Lisbon") != std::string::npos) {
            it->Audio_list.Add("English aac (LC), 48000 Hz, stereo,1");
            it->Audio_list.Add("Portuguese ac3, 48000 Hz, 5.1(side),2");
            it->Audio_lan_list.Add("eng");
            it->Audio_lan_list.Add("por");
            it->Audio_list_check = {true, false};
            it->Audio_index = 0;
            it->Subtitle_list.Add("subrip English,3");
            it->Subtitle_lan_list.Add("eng");
            it->Subtitle_list_check = {true};
            it->Subtitle_index = 0;
        } else {
            it->Audio_list.Add(" aac (LC), 44100 Hz, stereo,1");
            it->Audio_lan_list.Add("");
            it->Audio_list_check = {true};
            it->Audio_index = 0;
        }
        if (std::string(s.file).find("cameras") != std::string::npos)
            for (int i = 0; i < 3; ++i)
                it->ClipList.Add("clip");
        if (s.progress == 37) it->TimeString = "00:00:14";
        TaskList->Add(std::move(it));
    }
    CurrentItemIndex = 0;
}

// The sample rows with the mouse over row 1's crop icon and the first row's
// audio (or subtitle) track list open, as a press on its box opens it.
void ShowTrackMenuSample(bool ASubtitles) {
    using namespace converter;
    TDVDItem& first = *TaskList->Items(0);
    if (ASubtitles) {
        for (const char* e : {"subrip Portuguese,4", "dvd_subtitle French,5"}) {
            first.Subtitle_list.Add(e);
            first.Subtitle_lan_list.Add(e[0] == 's' ? "por" : "fre");
            first.Subtitle_list_check.push_back(false);
        }
        first.Subtitle_list_check[1] = true;
        first.Subtitle_index = 1;
    } else {
        first.Audio_list_check = {true, true};
    }
    TTaskListActions* actions = TaskListActionsOf(*Converter_form);
    if (!actions) return;
    actions->PaintBox1MouseDown(ui::mbLeft, 0, ASubtitles ? 100 : 360, 130);
    actions->PaintBox1MouseMove(663, 152 + 130);
}

// The sample rows in the middle of a run: the first row waiting, the second
// converting with its remaining time, the third (audio) done with an
// output under 1 MB; the size knob on 1080p; the window's controls as a
// run disables them, Cancel in Run's place.
void ShowRunSample() {
    using namespace converter;
    TDVDItem& waiting = *TaskList->Items(0);
    waiting.TimeString = shell::GetLanText("string_0088");
    TDVDItem& audio = *TaskList->Items(2);
    audio.Progress = 100;
    audio.Size_t = SizeTextOfMegabytes(0.45);
    TConverter_form& f = *Converter_form;
    f.QC_BUTTON->SetLeft(kQCLeft + kQCStep * 3);
    f.QC_BUTTON->SetEnabled(true);
    f.QC_BUTTON->SetVisible(true);
    for (auto* b : {f.Clear_button, f.run_button, f.parameterset, f.mergebutton})
        b->SetEnabled(true);
    f.RunControl->DisabledAllButton();
    f.cancel_button->SetVisible(true);
    f.cancel_button->SetEnabled(true);
    f.run_button->SetVisible(false);
}

int ShowConverterForm(ui::TApplication& app, const TGalleryArgs& args) {
    using namespace converter;
    UseLanguage(args.Lang);
    shell::FillChoiceLists();
    UsePopupLists();
    // Sample data: no config.ini (the defaults), a sample output root.
    shell::ConfigDir.clear();
    shell::OutputRoot = "/home/ana/Videos/Movanta/";
    try {
        app.CreateForm(Converter_form);
        Converter_form->CreateFrame("conver_back");
    } catch (const std::exception& e) {
        return CannotCreate(e);
    }
    if (!Converter_form->LibrariesLoaded()) return 1;
    Converter_form->ApplyTexts();
    Converter_form->Edit1->SetText("/home/ana/Videos/Movanta/OutputVideo/");
    Converter_form->move(40, 40);
    const bool rows = args.Tag == 2 || args.Tag == 5 || args.Tag == 6 || args.Tag == 7;
    if (rows) AddConverterSampleItems();
    if (args.Tag == 7) ShowRunSample();
    Converter_form->Show();
    if (args.Tag == 5 || args.Tag == 6) ShowTrackMenuSample(args.Tag == 6);
    if (args.Tag == 8) Converter_form->KelpButtonXP2Click();
    if (args.Tag != 0 && !rows && args.Tag != 8) Converter_form->ShowProfileMenu();
    // --tag 3: the menu on the first device maker's page.
    if (args.Tag == 3) {
        Converter_form->SelectPage(kFirstDevicePage);
        Converter_form->PaintProfileMenu();
    }
    if (!args.ShotFile.empty()) return ShootWindow(Converter_form, args);
    app.Run();
    return 0;
}

// --- The subtitle choice dialog ------------------------------------------------

int ShowSubtitleDialog(ui::TApplication& app, const TGalleryArgs& args) {
    using namespace shell;
    UseLanguage(args.Lang);
    try {
        app.CreateForm(Form_sub_type);
        Form_sub_type->CreateFrame("sub_type_back");
    } catch (const std::exception& e) {
        return CannotCreate(e);
    }
    // Sample item: two subtitle streams, both ticked, subtitles kept.
    TDVDItem item;
    item.EXT = args.Tag == 0 ? ".mp4" : ".mkv";
    item.Subtitle_list.Add("subrip English,2");
    item.Subtitle_list.Add("hdmv_pgs_subtitle German,3");
    item.Subtitle_lan_list.Add("eng");
    item.Subtitle_lan_list.Add("ger");
    item.Subtitle_list_check = {true, true};
    item.Subtitle_index = 1;
    item.Sub_type = true;
    SubTypeBeforeDialog = item.Sub_type;
    Form_sub_type->Item = &item;
    Form_sub_type->Show();
    int rc = 0;
    if (!args.ShotFile.empty()) {
        rc = ShootWindow(Form_sub_type, args);
    } else {
        app.Run();
    }
    Form_sub_type->Item = nullptr;
    return rc;
}

// --- The output-parameter dialog -----------------------------------------------

int ShowOutputDialog(ui::TApplication& app, const TGalleryArgs& args) {
    using namespace converter;
    UseLanguage(args.Lang);
    shell::FillChoiceLists();
    UsePopupLists();
    try {
        app.CreateForm(Form_set);
        Form_set->CreateFrame("set_back");
    } catch (const std::exception& e) {
        return CannotCreate(e);
    }
    Form_set->ApplyTexts();
    // Sample data: the first video (or, --tag 0, audio) profile of the
    // language's catalogue and a 1280 x 720 item of 60 seconds.
    const TCatalogueParse cat = ReadCatalogueFile(plat::ExeDir() + CatalogueFileName(args.Lang));
    TFormat profile;
    bool found = false;
    for (const TFormat& f : cat.Entries)
        if ((f.Resolution == "0*0") == (args.Tag == 0)) {
            profile = f;
            found = true;
            break;
        }
    if (!found) {
        std::fprintf(stderr, "movanta-gallery: no sample profile in the catalogue\n");
        return 1;
    }
    TDVDItem item;
    InitAddedFileItem(item);
    CopyProfileToItem(profile, item);
    item.S_WIDTH = 1280;
    item.S_HEIGHT = 720;
    item.s_Video_Bitrate = 4000000;
    item.s_Audio_Bitrate = 128000;
    item.s_Frame_Rate = 25;
    TSetDialogState s = Form_set->ReadState();
    SetMyFormatState(profile, &item, Form_set->Texts(), CurrentFixedChoices(), SetChoices(), s);
    Form_set->ShowState(s);
    Form_set->move(40, 40);
    Form_set->Show();
    Form_set->move(40, 40);
    if (!args.ShotFile.empty()) return ShootWindow(Form_set, args);
    app.Run();
    return 0;
}

} // namespace

void AddConverterWindows(TGalleryTable& table) {
    // A window with an open pop-up list (scrolled: --tag 0 for a short list
    // without a scroll bar).
    table.push_back({"TPopupListMenu", ShowConverterWindow});
    // The hardware-acceleration window, its box ticked.
    table.push_back({"TForm_Hardware", ShowConverterWindow});
    // The icon tip (copy variant; --tag 0 the hardware one).
    table.push_back({"TForm_Light", ShowConverterWindow});
    // The converter window with its profile menu's surface open (--tag 0: the
    // menu closed; --tag 2: five added sample items with thumbnails, two
    // audio languages and a subtitle, one of them converting; --tag 5 and 6:
    // those rows with the second row's crop icon under the mouse and the
    // first row's audio, or subtitle, track list open; --tag 7: the rows in
    // the middle of a run, the size knob shown; --tag 8: the end-action
    // menu open).
    table.push_back({"TConverter_form", ShowConverterForm});
    // The output-parameter dialog for a video profile of the catalogue and a
    // 1280 x 720 item (--tag 0: an audio profile, the video part disabled).
    table.push_back({"TForm_set", ShowOutputDialog});
    // The subtitle choice for an MKV item with a text and a picture subtitle
    // ticked ("keep" chosen; --tag 0: an MP4 item, where only drawing is
    // possible).
    table.push_back({"TForm_sub_type", ShowSubtitleDialog});
}

} // namespace gallery
