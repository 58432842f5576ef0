// movanta-gallery [--window NAME] [--tag N] [--lang CODE] [--screenshot FILE]
//
// Shows one skinned window, with its shadow, in the chosen language (en, de,
// fr, es, jp, chs, cht). Without --window: a window holding every skinned
// control in each of its states. With --window, a window of the program by
// its class name, filled with sample data:
//   TForm_tip       the message box (--tag N: its kind, 9 by default)
//   TForm_log       the error-log window
//   Tform_wait      the wait window, its animation running
//   TForm_end_tip   the end-of-task window after three finished items
//   TMainForm       the home window (its folders under the user's own)
//   BrowseForFolder the folder picker (prints the chosen folder)
//   TPopupListMenu  a window with an open pop-up list (scrolled: --tag 0 for
//                   a short list without a scroll bar)
//   TForm_Hardware  the hardware-acceleration window, its box ticked
//   TForm_Light     the icon tip (copy variant; --tag 0 the hardware one)
//   Toption_form    the settings window with sample folders (--tag 1: its
//                   page scrolled to the sound and performance rows)
//   TForm1          the farewell program's window (--lang: its language)
//   TForm_about     the about box
//   TForm_check_ver the new-version window with sample release notes
//   TForm_soundhelp the help window with the language's help page
//   TDownload_new   the new-download window with analysed sample formats
//                   (--tag 1: a playlist of three entries, one failed)
//   TForm_sub_type  the subtitle choice for an MKV item with a text and a
//                   picture subtitle ticked ("keep" chosen; --tag 0: an MP4
//                   item, where only drawing is possible)
//   TConverter_form the converter window with its profile menu's surface
//                   open (--tag 0: the menu closed; --tag 2: five added
//                   sample items with thumbnails, two audio languages and
//                   a subtitle, one of them converting)
//   TForm_set       the output-parameter dialog for a video profile of the
//                   catalogue and a 1280 x 720 item (--tag 0: an audio
//                   profile, the video part disabled)
//   TDownload_form  the download list with three rows in progress and a
//                   failed one (--tag 0: an empty list)
// With --screenshot it writes a PNG of the window and its shadow as the
// screen shows them and exits.
#include "controls/KelpButton.h"
#include "controls/KelpButtonXP.h"
#include "controls/KelpButton_trun.h"
#include "controls/KelpLabel.h"
#include "controls/KelpScrollBarXp.h"
#include "downloader/TDownload_new.h"
#include "editing/core/BitmapEffects.h"
#include "engine/EngineStartup.h"
#include "platform/Files.h"
#include "platform/MainThread.h"
#include "platform/qt/Forms.h"
#include "resources/SkinStyle.h"
#include "shell/BrowseForFolderU.h"
#include "shell/Form_end_tip.h"
#include "shell/Form_log.h"
#include "shell/Form_tip.h"
#include "shell/Form_wait.h"
#include "shell/MainForm.h"
#include "shell/Language.h"
#include "shell/SkinnedForm.h"
#include "shell/model/CommonWindows.h"
// The download list.
#include "downloader/TDownload_form.h"
#include "platform/Bitmap.h"
#include "platform/qt/Graphics.h"
// The pop-up list and the converter's hardware windows.
#include "controls/PopupListMenu.h"
#include "converter/Form_Hardware.h"
#include "converter/Form_Light.h"
#include "shell/PopupMenus.h"
// The settings window.
#include "shell/Toption_form.h"
// The farewell program's window.
#include "farewell/Unit1.h"
// The about box, the new-version window and the help window.
#include "shell/Form_about.h"
#include "shell/Form_check_ver.h"
#include "shell/Form_soundhelp.h"
// The subtitle choice dialog.
#include "shell/Form_sub_type.h"
#include "shell/model/MyType.h"
// The converter window.
#include "converter/Converter_form.h"
#include "converter/TaskListView.h"
// The output-parameter dialog.
#include "converter/Form_set.h"
#include "converter/core/ProfileCatalogue.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <string>

using namespace controls;

namespace {

ui::TColor SkinColour(uint32_t rgb) {
    return plat::RGBColor(uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb));
}

ui::TPicture Picture(const char* name) {
    ui::TPicture p;
    std::string file = shell::FindResourcePicture(name);
    if (file.empty() || !p.LoadFromFile(file))
        std::fprintf(stderr, "movanta-gallery: picture %s is missing\n", name);
    return p;
}

// The gallery window. Layout (window 523 x 614): title band 0..44, then
// rows of buttons in their four looks, check boxes, a toggle pair, the
// spaced label and the scroll bar on the right.
class TGalleryForm : public shell::TSkinnedForm {
public:
    TGalleryForm() {
        SetName("GalleryForm");
        SetCaption("Movanta gallery");
        SetClientSize(523, 614);
        SetColor(SkinColour(skin::Panel));

        imgBack = new ui::TImage(this);
        imgBack->SetName("imgBack");
        imgBack->SetBounds(0, 0, 523, 614);
        imgBack->Picture = Picture("tip_imgback");
        BindDrag(imgBack);

        Title = new ui::TLabel(this);
        Title->SetName("Title");
        Title->SetTransparent(true);
        Title->Font = Font(20, true, skin::TextMain);
        Title->SetBounds(20, 11, 400, 24);
        BindDrag(Title);

        CloseButton = new TKelpButton(this);
        CloseButton->SetName("CloseButton");
        CloseButton->SetPicture(Picture("close_strip"));
        CloseButton->SetBounds(483, 6, 32, 32);
        CloseButton->OnClick = [this](QObject*) { Close(); };

        const char* names[] = {"setok", "Hover", "setcancel", "Disabled"};
        for (int i = 0; i < 4; ++i) {
            auto* b = new TKelpButtonXP(this);
            b->SetName(names[i]);
            b->SetPicture(Picture("button_strip"));
            b->SetBounds(20 + (i % 2) * 140, 64 + (i / 2) * 52, 120, 36);
            b->SetTextCenter(true);
            b->SetBold(true);
            b->SetMYTextColor(SkinColour(skin::TextMain));
            b->SetMYTextColor_Enter(SkinColour(skin::TextMain));
            b->SetMYTextColor_Down(SkinColour(skin::TextMain));
            b->SetMYTextColor_NoUse(SkinColour(skin::TextDisabled));
            b->SetAni(i == 0);
            Buttons[i] = b;
        }
        Buttons[3]->SetEnabled(false);

        for (int i = 0; i < 3; ++i) {
            auto* c = new TKelpButtonXP(this);
            c->SetName(i == 0 ? "Check" : i == 1 ? "Check2" : "Check3");
            c->SetPicture(Picture("check_strip"));
            c->SetBounds(20, 180 + i * 34, 160, 28);
            c->SetDownCheck(true);
            c->SetMYTextLeft_Space(30);
            c->SetMYTextTop_Space(4);
            c->SetMYTextSize(16);
            c->SetMYTextColor(SkinColour(skin::TextQuiet));
            c->SetMYTextColor_Enter(SkinColour(skin::TextMain));
            c->SetMYTextColor_Down(SkinColour(skin::TextMain));
            c->SetMYTextColor_NoUse(SkinColour(skin::TextDisabled));
            Checks[i] = c;
        }
        Checks[0]->Setdown(true);
        Checks[2]->SetEnabled(false);

        for (int i = 0; i < 2; ++i) {
            auto* t = new TKelpButton_trun(this);
            t->SetName(i == 0 ? "ToggleA" : "ToggleB");
            t->SetPicture(Picture("toggle_strip"));
            t->SetBounds(20 + i * 220, 300, 200, 40);
            t->OnClick = [this, i](QObject*) {
                Toggles[i]->SetDown(true);
                Toggles[1 - i]->SetDown(false);
            };
            Toggles[i] = t;
        }
        Toggles[0]->SetDown(true);

        Note = new TKelpLabel(this);
        Note->SetName("Note");
        Note->SetTransparent(true);
        Note->Font = Font(16, false, skin::TextQuiet);
        Note->SetBounds(20, 360, 440, 60);
        Note->SetLineSpace(6);
        Note->SetAutoHeight(true);

        Bar = new TKelpScrollBarXp(this);
        Bar->SetName("Bar");
        Bar->SetBounds(495, 64, 9, 300);
        Bar->SetColorBack(SkinColour(skin::Panel));
        Bar->SetColorSpacePen(SkinColour(skin::Border));
        Bar->SetColorSpaceFill(SkinColour(skin::PanelRaised));
        Bar->SetColorBarPen(SkinColour(skin::Accent));
        Bar->SetColorBarFill(SkinColour(skin::Accent));
        Bar->SetColorEnterPen(SkinColour(skin::AccentHover));
        Bar->SetColorEnterFill(SkinColour(skin::AccentHover));
        Bar->SetMaxHeight(900);
        Bar->SetShowHeight(300);
        Bar->SetPosition(200);
        SetWheelScrollBar(Bar);

        OnClose = [this](QObject*, ui::TCloseAction&) {
            if (BackForm())
                BackForm()->Close();
        };
        FApplier = shell::AddLanApplier([this] { ApplyTexts(); });
    }
    ~TGalleryForm() override { shell::RemoveLanApplier(FApplier); }

    void ApplyTexts() {
        static const shell::TLanRow rows[] = {
            {shell::lrButton, "setok", nullptr},
            {shell::lrButton, "setcancel", nullptr},
            {shell::lrButtonKey, "Hover", "GalleryHover"},
            {shell::lrButtonKey, "Disabled", "GalleryDisabled"},
            {shell::lrButtonKey, "Check", "GalleryCheck"},
            {shell::lrButtonKey, "Check2", "GalleryCheck"},
            {shell::lrButtonKey, "Check3", "GalleryDisabled"},
            {shell::lrLabel, "Title", "GalleryTitle"},
            {shell::lrLabel, "Note", "GalleryNote"},
        };
        shell::ApplyLanRows(this, rows);
        // The check boxes keep the smaller caption of their design.
        for (auto* c : Checks)
            c->SetMYTextSize(16);
        for (auto* t : Toggles)
            t->SetMYText(shell::GetLanText("GalleryToggle"));
    }

    // Shows the hover look of the second button as the mouse would.
    void HoverSample() {
        QEnterEvent e(QPointF(1, 1), QPointF(1, 1), QPointF(Buttons[1]->mapToGlobal(QPoint(1, 1))));
        QCoreApplication::sendEvent(Buttons[1], &e);
    }

    ui::TImage* imgBack;
    ui::TLabel* Title;
    TKelpButton* CloseButton;
    TKelpButtonXP* Buttons[4];
    TKelpButtonXP* Checks[3];
    TKelpButton_trun* Toggles[2];
    TKelpLabel* Note;
    TKelpScrollBarXp* Bar;

private:
    static ui::TFont Font(int height, bool bold, uint32_t colour) {
        ui::TFont f;
        f.Name = skin::FontName;
        f.Height = height;
        f.SetBold(bold);
        f.Color = SkinColour(colour);
        return f;
    }
    int FApplier = 0;
};

void Settle(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        ui::Application->ProcessMessages();
}

// The window and its shadow as the screen shows them (composed from the two
// windows where the screen cannot be read).
QImage Screenshot(shell::TSkinnedForm* f) {
    shell::Tmain_back* back = f->BackForm();
    QRect area(back->pos(), back->size());
    QScreen* screen = QGuiApplication::primaryScreen();
    if (QGuiApplication::platformName() == QLatin1String("xcb") && screen) {
        QImage shot = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
        if (!shot.isNull())
            return shot;
    }
    QImage img(area.size(), QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.drawImage(0, 0, back->Picture());
    p.drawImage(f->pos() - area.topLeft(), f->grab().toImage());
    return img;
}

bool SaveShot(const QImage& shot, const std::string& file) {
    if (shot.isNull() || !shot.save(QString::fromStdString(file), "PNG")) {
        std::fprintf(stderr, "movanta-gallery: cannot write %s\n", file.c_str());
        return false;
    }
    return true;
}

// The common windows of the shell, created in the program's order; the one
// shown comes first so that closing it ends the gallery.
int ShowCommonWindow(ui::TApplication& app, const std::string& name, int tag, const std::string& lang,
                     const std::string& shotFile) {
    using namespace shell;
    const char* known[] = {"TForm_tip",       "TForm_log",   "Tform_wait",      "TForm_end_tip", "BrowseForFolder",
                           "TMainForm",       "TForm_about", "TForm_check_ver", "TForm_soundhelp"};
    bool ok = false;
    for (const char* k : known)
        ok = ok || name == k;
    if (!ok) {
        std::fprintf(stderr, "movanta-gallery: no window %s\n", name.c_str());
        return 2;
    }
    if (!LoadLanguage(lang))
        std::fprintf(stderr, "movanta-gallery: no language file for %s\n", lang.c_str());
    FillChoiceLists();
    if (name == "BrowseForFolder") {
        std::string dir;
        if (!shotFile.empty())
            QTimer::singleShot(600, [&] {
                if (QWidget* d = QApplication::activeModalWidget()) {
                    SaveShot(d->grab().toImage(), shotFile);
                    d->close();
                }
            });
        dir = BrowseForFolder(GetLanText("string_0075"), plat::ExeDir(), nullptr);
        std::printf("%s\n", dir.c_str());
        return 0;
    }
    TSkinnedForm* shown = nullptr;
    try {
        auto create = [&](auto*& ref, const char* back) {
            app.CreateForm(ref);
            ref->CreateFrame(back);
        };
        // The shown window first (the application's main form).
        if (name == "TMainForm") create(MainForm, "main_back"), shown = MainForm;
        if (name == "TForm_tip") create(Form_tip, "tip_back"), shown = Form_tip;
        if (name == "TForm_log") create(Form_log, "tip_back"), shown = Form_log;
        if (name == "Tform_wait") create(form_wait, "wait_back"), shown = form_wait;
        if (name == "TForm_end_tip") create(Form_end_tip, "end_back"), shown = Form_end_tip;
        if (name == "TForm_about") create(Form_about, "tip_back"), shown = Form_about;
        if (name == "TForm_check_ver") create(Form_check_ver, "tip_back"), shown = Form_check_ver;
        if (name == "TForm_soundhelp") create(Form_soundhelp, "tip_back"), shown = Form_soundhelp;
        if (!Form_tip) create(Form_tip, "tip_back");
        if (!form_wait) create(form_wait, "wait_back");
        if (!Form_end_tip) create(Form_end_tip, "end_back");
        if (!Form_log) create(Form_log, "tip_back");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "movanta-gallery: %s\n", e.what());
        return 1;
    }
    // The chosen language's texts into every window (as the home window's
    // first activation applies them).
    Form_tip->ApplyTexts();
    form_wait->ApplyTexts();
    Form_end_tip->ApplyTexts();
    if (Form_about)
        Form_about->ApplyTexts();
    if (Form_check_ver) {
        Form_check_ver->ApplyTexts();
        Form_check_ver->SetCaption("Movanta 29.0\n\n- Faster conversion of 4K videos\n- Subtitles in more "
                                   "languages\n- Fixes for downloads\n\nバージョン 29.0 の新機能");
        NewVersionDownloadUrl = "https://movanta.example.org/download";
    }
    if (Form_soundhelp)
        Form_soundhelp->ApplyTexts();
    if (MainForm) {
        LoadLanguage(lang);
        MainForm->ApplyTexts();
        // The first activation (config.ini's language, the hardware step)
        // is not the gallery's: the chosen language stays.
        MainForm->FirstActivationDone = true;
        MainForm->CenterOnScreen();
    }
    // Sample data.
    Form_tip->Tag = tag;
    Form_tip->SetCaption(GetLanText("GalleryTipSample"));
    Form_log->LogLines = [] {
        return std::vector<std::string>{"ffmpeg -i \"Vidéo d'été.mkv\" -c:v libx264 out.mp4",
                                        "Error while opening encoder for output stream #0:0"};
    };
    FinishedCount = 3;
    LastOutputFile.clear();
    OutputRoot = plat::ExeDir();
    // Callers centre the end-of-task window on their own window.
    Form_end_tip->CenterOnScreen();
    if (!shotFile.empty()) {
        shown->Show();
        if (shown == form_wait)
            form_wait->progress_bar->SetWidth(Tform_wait::ProgressWidth * 2 / 5);
        Settle(500);
        return SaveShot(Screenshot(shown), shotFile) ? 0 : 1;
    }
    shown->Show();
    app.Run();
    return 0;
}

// The control gallery window.
int ShowControlGallery(ui::TApplication& app, const std::string& lang, const std::string& shotFile) {
    TGalleryForm* form = nullptr;
    try {
        app.CreateForm(form);
        form->CreateFrame("tip_back");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "movanta-gallery: %s\n", e.what());
        return 1;
    }
    if (!shell::LoadLanguage(lang))
        std::fprintf(stderr, "movanta-gallery: no language file for %s\n", lang.c_str());
    shell::FillChoiceLists();
    form->ApplyTexts();
    form->move(40, 40);
    form->ShowFramed();
    form->HoverSample();
    if (shotFile.empty()) {
        app.Run();
        return 0;
    }
    Settle(400);
    form->HoverSample();
    Settle(100);
    return SaveShot(Screenshot(form), shotFile) ? 0 : 1;
}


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

int ShowConverterWindow(ui::TApplication& app, const std::string& name, int tag, const std::string& lang,
                        const std::string& shotFile) {
    using namespace converter;
    if (!shell::LoadLanguage(lang))
        std::fprintf(stderr, "movanta-gallery: no language file for %s\n", lang.c_str());
    shell::FillChoiceLists();
    if (!shell::LoadPopupMenuPictures())
        std::fprintf(stderr, "movanta-gallery: a pop-up list picture is missing\n");
    shell::UseBackWindowsForMenuShadows();
    shell::TSkinnedForm* shown = nullptr;
    TPopupHostForm* host = nullptr;
    try {
        if (name == "TPopupListMenu") {
            app.CreateForm(host);
            host->CreateFrame("tip_back");
            shown = host;
        } else if (name == "TForm_Hardware") {
            app.CreateForm(Form_Hardware);
            Form_Hardware->CreateFrame("set_back");
            Form_Hardware->ApplyTexts();
            Form_Hardware->CheckBox1->SetDown(true);
            shown = Form_Hardware;
        } else {
            app.CreateForm(Form_Light);
            Form_Light->CreateFrame("tip_back");
            HotCopyIconRow = tag == 0 ? -1 : 2;
            HotGpuIconRow = tag == 0 ? 2 : -1;
            shown = Form_Light;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "movanta-gallery: %s\n", e.what());
        return 1;
    }
    if (host) {
        host->Title->SetCaption(shell::GetLanText("GalleryListTitle"));
        host->Entries = {"H.264 (AVC)", "HEVC (H.265)", "MPEG-4", "VP9", "AV1", "ProRes", "MPEG-2", "WMV"};
        if (tag == 0)
            host->Entries.resize(3);
        host->Opener->SetMYText(host->Entries[0]);
        host->move(40, 40);
        host->ShowFramed();
        Settle(100);
        host->Open();
        if (host->Menu->ScrollBar->Visible())
            host->Menu->ScrollBar->SetPosition(31);
    } else {
        shown->Show();
    }
    if (!shotFile.empty()) {
        Settle(500);
        QImage shot = Screenshot(shown);
        if (host && QGuiApplication::platformName() != QLatin1String("xcb")) {
            // Where the screen cannot be read, the list's shadow is laid over.
            QPainter p(&shot);
            QWidget* sh = host->Menu->Shadow();
            if (sh)
                p.drawImage(sh->pos() - host->BackForm()->pos(), sh->grab().toImage());
        }
        return SaveShot(shot, shotFile) ? 0 : 1;
    }
    app.Run();
    return 0;
}

// --- The settings window -------------------------------------------------------

int ShowSettingsWindow(ui::TApplication& app, int tag, const std::string& lang, const std::string& shotFile) {
    using namespace shell;
    if (!LoadLanguage(lang))
        std::fprintf(stderr, "movanta-gallery: no language file for %s\n", lang.c_str());
    FillChoiceLists();
    if (!LoadPopupMenuPictures())
        std::fprintf(stderr, "movanta-gallery: a pop-up list picture is missing\n");
    UseBackWindowsForMenuShadows();
    // Sample data: no config.ini (the defaults), a sample output root.
    ConfigDir.clear();
    OutputRoot = "/home/ana/Videos/Movanta/";
    try {
        app.CreateForm(option_form);
        option_form->CreateFrame("option_back");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "movanta-gallery: %s\n", e.what());
        return 1;
    }
    option_form->ApplyTexts();
    option_form->Show();
    option_form->KelpButtonXP1->SetDown(false); // shows the disabled mode buttons
    option_form->KelpButtonXP1->Click();
    if (tag == 1)
        option_form->KelpScrollBarXp1->SetPosition(880);
    if (!shotFile.empty()) {
        Settle(500);
        return SaveShot(Screenshot(option_form), shotFile) ? 0 : 1;
    }
    app.Run();
    return 0;
}

// --- The farewell program's window ----------------------------------------------

// The farewell window in the language of a code (its index as the
// program's argument), with its shadow.
int ShowFarewellWindow(ui::TApplication& app, const std::string& lang, const std::string& shotFile) {
    const char* codes[] = {"en", "de", "fr", "es", "jp", "cht", "chs"};
    int lan = 0;
    for (int i = 0; i < 7; ++i)
        if (lang == codes[i])
            lan = i;
    farewell::ResourceFolder() = plat::ExeDir();
    farewell::CommandLineArguments() = {std::to_string(lan)};
    try {
        app.CreateForm(farewell::Form1);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "movanta-gallery: %s\n", e.what());
        return 1;
    }
    farewell::TForm1* f = farewell::Form1;
    f->Show();
    if (!shotFile.empty()) {
        Settle(500);
        QRect area(f->shadow_back->pos(), f->shadow_back->size());
        QImage shot;
        if (QGuiApplication::platformName() == QLatin1String("xcb"))
            if (QScreen* screen = QGuiApplication::primaryScreen())
                shot = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
        if (shot.isNull()) {
            shot = QImage(area.size(), QImage::Format_ARGB32);
            shot.fill(Qt::transparent);
            QPainter p(&shot);
            p.drawImage(0, 0, f->shadow_back->Picture());
            p.drawImage(f->pos() - area.topLeft(), f->grab().toImage());
        }
        return SaveShot(shot, shotFile) ? 0 : 1;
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
        const std::string name = std::string(s.file).substr(std::string(s.file).rfind('/') + 1);
        it->outname = name.substr(0, name.rfind('.'));
        it->S_EXT = name.substr(name.rfind('.') + 1);
        for (char& c : it->S_EXT)
            c = char(std::toupper(static_cast<unsigned char>(c)));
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
        if (s.progress == 37)
            it->TimeString = "00:00:14";
        TaskList->Add(std::move(it));
    }
    CurrentItemIndex = 0;
}

int ShowConverterForm(ui::TApplication& app, int tag, const std::string& lang, const std::string& shotFile) {
    using namespace converter;
    if (!shell::LoadLanguage(lang))
        std::fprintf(stderr, "movanta-gallery: no language file for %s\n", lang.c_str());
    shell::FillChoiceLists();
    if (!shell::LoadPopupMenuPictures())
        std::fprintf(stderr, "movanta-gallery: a pop-up list picture is missing\n");
    shell::UseBackWindowsForMenuShadows();
    // Sample data: no config.ini (the defaults), a sample output root.
    shell::ConfigDir.clear();
    shell::OutputRoot = "/home/ana/Videos/Movanta/";
    try {
        app.CreateForm(Converter_form);
        Converter_form->CreateFrame("conver_back");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "movanta-gallery: %s\n", e.what());
        return 1;
    }
    if (!Converter_form->LibrariesLoaded())
        return 1;
    Converter_form->ApplyTexts();
    Converter_form->Edit1->SetText("/home/ana/Videos/Movanta/OutputVideo/");
    Converter_form->move(40, 40);
    if (tag == 2)
        AddConverterSampleItems();
    Converter_form->Show();
    if (tag != 0 && tag != 2)
        Converter_form->ShowProfileMenu();
    if (!shotFile.empty()) {
        Settle(500);
        return SaveShot(Screenshot(Converter_form), shotFile) ? 0 : 1;
    }
    app.Run();
    return 0;
}

// --- The subtitle choice dialog ------------------------------------------------

int ShowSubtitleDialog(ui::TApplication& app, int tag, const std::string& lang, const std::string& shotFile) {
    using namespace shell;
    if (!LoadLanguage(lang))
        std::fprintf(stderr, "movanta-gallery: no language file for %s\n", lang.c_str());
    try {
        app.CreateForm(Form_sub_type);
        Form_sub_type->CreateFrame("sub_type_back");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "movanta-gallery: %s\n", e.what());
        return 1;
    }
    // Sample item: two subtitle streams, both ticked, subtitles kept.
    TDVDItem item;
    item.EXT = tag == 0 ? ".mp4" : ".mkv";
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
    if (!shotFile.empty()) {
        Settle(500);
        rc = SaveShot(Screenshot(Form_sub_type), shotFile) ? 0 : 1;
    } else {
        app.Run();
    }
    Form_sub_type->Item = nullptr;
    return rc;
}

// --- The output-parameter dialog -----------------------------------------------

int ShowOutputDialog(ui::TApplication& app, int tag, const std::string& lang, const std::string& shotFile) {
    using namespace converter;
    if (!shell::LoadLanguage(lang))
        std::fprintf(stderr, "movanta-gallery: no language file for %s\n", lang.c_str());
    shell::FillChoiceLists();
    if (!shell::LoadPopupMenuPictures())
        std::fprintf(stderr, "movanta-gallery: a pop-up list picture is missing\n");
    shell::UseBackWindowsForMenuShadows();
    try {
        app.CreateForm(Form_set);
        Form_set->CreateFrame("set_back");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "movanta-gallery: %s\n", e.what());
        return 1;
    }
    Form_set->ApplyTexts();
    // Sample data: the first video (or, --tag 0, audio) profile of the
    // language's catalogue and a 1280 x 720 item of 60 seconds.
    const TCatalogueParse cat = ReadCatalogueFile(plat::ExeDir() + CatalogueFileName(lang));
    TFormat profile;
    bool found = false;
    for (const TFormat& f : cat.Entries)
        if ((f.Resolution == "0*0") == (tag == 0)) {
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
    if (!shotFile.empty()) {
        Settle(500);
        return SaveShot(Screenshot(Form_set), shotFile) ? 0 : 1;
    }
    app.Run();
    return 0;
}

// --- The download list --------------------------------------------------------------

// A sample thumbnail: a sky, a hill and a sun, in the row's 170 x 113.
std::unique_ptr<plat::TBitmap> SampleThumb(int hue) {
    QImage img(170, 113, QImage::Format_RGB888);
    QPainter p(&img);
    QLinearGradient sky(0, 0, 0, 113);
    sky.setColorAt(0, QColor::fromHsv(hue, 150, 200));
    sky.setColorAt(1, QColor::fromHsv(hue, 60, 240));
    p.fillRect(img.rect(), sky);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(242, 193, 78));
    p.drawEllipse(QPointF(130, 30), 14, 14);
    p.setBrush(QColor::fromHsv((hue + 120) % 360, 140, 120));
    p.drawEllipse(QRectF(-40, 70, 260, 110));
    p.end();
    auto bmp = std::make_unique<plat::TBitmap>();
    ui::ImageToBitmap(img, *bmp);
    return bmp;
}

int ShowDownloadList(ui::TApplication& app, int tag, const std::string& lang, const std::string& shotFile) {
    using downloader::Download_form;
    if (!shell::LoadLanguage(lang))
        std::fprintf(stderr, "movanta-gallery: no language file for %s\n", lang.c_str());
    shell::ConfigDir.clear();
    shell::OutputRoot = "/home/ana/Videos/Movanta/";
    try {
        app.CreateForm(Download_form);
        Download_form->CreateFrame("conver_back");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "movanta-gallery: %s\n", e.what());
        return 1;
    }
    Download_form->ApplyTexts();
    if (tag != 0) {
        struct TSample {
            const char* name;
            const char* ext;
            const char* duration;
            const char* resolution;
            const char* size;
            float progress;
            const char* time;
            int state;
            int hue;
        };
        const TSample samples[] = {
            {"Mountain lake at sunrise", "mp4", "00:04:12", "1920x1080", "86.20MB ", 25, "00:01:48", 0, 200},
            {"City lights timelapse", "webm", "00:02:37", "1280x720", "41.75MB ", 50, "00:00:36", 0, 30},
            {"Morning birdsong in the forest", "m4a", "01:12:05", "128 kbps", "66.01MB ", 75, "00:00:12", 0, 110},
            {"Interview, part 2", "mp4", "00:18:44", "854x480", "120.40MB ", 0, "", 3, 280},
        };
        std::vector<downloader::TDownload_form::TNewRow> rows;
        for (const TSample& s : samples) {
            downloader::TDownload_form::TNewRow n;
            n.Row.OutName = s.name;
            n.Row.Ext = s.ext;
            n.Row.TotalDuration = s.duration;
            n.Row.Resolution = s.resolution;
            n.Row.Size = s.size;
            n.Row.download_progress = s.progress;
            n.Row.State = s.state;
            n.Row.TimeString = s.time;
            if (s.state == 0) {
                char text[16];
                std::snprintf(text, sizeof text, "%.1f%%", double(s.progress));
                n.Row.Progress = text;
            } else {
                n.Row.Progress = shell::GetLanText("string_0503");
            }
            n.Picture = SampleThumb(s.hue);
            rows.push_back(std::move(n));
        }
        Download_form->AddRows(std::move(rows));
        Download_form->ShowAsRunning(true);
    }
    Download_form->Edit1->SetText(shell::OutputRoot + "Download_Video/");
    Download_form->CenterOnScreen();
    Download_form->Show();
    if (!shotFile.empty()) {
        Settle(500);
        const int rc = SaveShot(Screenshot(Download_form), shotFile) ? 0 : 1;
        Download_form->ShowAsRunning(false);
        return rc;
    }
    app.Run();
    Download_form->ShowAsRunning(false);
    return 0;
}

// --- The new-download window ---------------------------------------------------

int ShowNewDownloadWindow(ui::TApplication& app, int tag, const std::string& lang, const std::string& shotFile) {
    using namespace shell;
    if (!LoadLanguage(lang))
        std::fprintf(stderr, "movanta-gallery: no language file for %s\n", lang.c_str());
    try {
        app.CreateForm(downloader::Download_new);
        downloader::Download_new->CreateFrame("download_new_back");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "movanta-gallery: %s\n", e.what());
        return 1;
    }
    downloader::TDownload_new* f = downloader::Download_new;
    f->ApplyTexts();
    f->Edit1->SetText("https://videos.example/watch/sunrise");
    // Sample formats as the agent sends them (newest first in the list).
    const char* s = "|kelp|";
    auto line = [s](const std::string& ext, int w, int h, const std::string& bytes, const std::string& note,
                    const std::string& code, const std::string& kbps, const std::string& lang2) {
        return std::string("Sunrise over the bay") + s + ext + s + std::to_string(w) + s + std::to_string(h) + s +
               "754.4" + s + bytes + s + note + s + s + code + s + kbps + s + s + "https" + s + "1700000000" + s +
               lang2;
    };
    if (tag == 1) {
        // A playlist of three entries, the second of which failed.
        auto entry = [s](const std::string& title, const std::string& index) {
            return title + s + "mp4" + s + s + s + "95" + s + "7340032" + s + s + s + index + s + s +
                   "https://videos.example/watch/" + index;
        };
        auto detail = [s](const std::string& title, const std::string& position) {
            return title + s + "mp4" + s + "1280" + s + "720" + s + "95" + s + "7340032" + s + position;
        };
        f->ShowSamplePlaylist({entry("Harbour at dawn", "1"), entry("Lost clip", "2"), entry("Evening tide", "3")},
                              {detail("Harbour at dawn", "0"), detail("error", "1"), detail("Evening tide", "2")});
    } else {
        f->ShowSampleFormats({line("m4a", 0, 0, "3145728", "audio only", "140", "128", "en"),
                              line("webm", 0, 0, "2621440", "audio only", "251", "160", "de"),
                              line("mp4", 640, 360, "20971520", "video only", "134", "700", "none"),
                              line("mp4", 1280, 720, "52428800", "", "22", "1500", "en"),
                              line("webm", 1920, 1080, "104857600", "video only", "248", "2600", "none")},
                             "Language Formats firstsub\nen vtt\nLanguage Formats\nde vtt, srv1\nen vtt, srv1\n"
                             "fr vtt, srv1\nja vtt, srv1\n");
    }
    f->Show();
    int rc = 0;
    if (!shotFile.empty()) {
        Settle(500);
        rc = SaveShot(Screenshot(f), shotFile) ? 0 : 1;
    } else {
        app.Run();
    }
    return rc;
}

} // namespace

int main(int argc, char** argv) {
    std::string lang = "en", shotFile, window;
    int tag = 9;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--lang") && i + 1 < argc)
            lang = argv[++i];
        else if (!std::strcmp(argv[i], "--screenshot") && i + 1 < argc)
            shotFile = argv[++i];
        else if (!std::strcmp(argv[i], "--window") && i + 1 < argc)
            window = argv[++i];
        else if (!std::strcmp(argv[i], "--tag") && i + 1 < argc)
            tag = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr,
                         "usage: movanta-gallery [--window NAME] [--tag N] [--lang CODE] [--screenshot FILE]\n");
            return 2;
        }
    }
    EngineStartup();
    BitmapEffects::BitmapEffectsStartup();
    QApplication qapp(argc, argv);
    int rc = 0;
    {
        ui::TApplication app;
        app.SetTitle("Movanta");
        shell::ResourceFolder() = plat::ExeDir();
        shell::LanPlaces().LanguageDir = plat::ExeDir();
        if (window == "TForm1")
            rc = ShowFarewellWindow(app, lang, shotFile);
        else if (window == "TPopupListMenu" || window == "TForm_Hardware" || window == "TForm_Light")
            rc = ShowConverterWindow(app, window, tag, lang, shotFile);
        else if (window == "TDownload_new")
            rc = ShowNewDownloadWindow(app, tag, lang, shotFile);
        else if (window == "TForm_sub_type")
            rc = ShowSubtitleDialog(app, tag, lang, shotFile);
        else if (window == "TConverter_form")
            rc = ShowConverterForm(app, tag, lang, shotFile);
        else if (window == "TForm_set")
            rc = ShowOutputDialog(app, tag, lang, shotFile);
        else if (window == "TDownload_form")
            rc = ShowDownloadList(app, tag, lang, shotFile);
        else if (window == "Toption_form")
            rc = ShowSettingsWindow(app, tag == 9 ? 0 : tag, lang, shotFile);
        else if (!window.empty())
            rc = ShowCommonWindow(app, window, tag, lang, shotFile);
        else
            rc = ShowControlGallery(app, lang, shotFile);
    }
    plat::ShutdownMainThreadQueue();
    EngineShutdown();
    return rc;
}
