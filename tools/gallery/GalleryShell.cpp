// The gallery's shell windows: the control gallery (no --window), the common
// windows, the home window, the folder picker and the settings window.
#include "tools/gallery/GallerySupport.h"

#include "controls/KelpButton.h"
#include "controls/KelpButtonXP.h"
#include "controls/KelpButton_trun.h"
#include "controls/KelpLabel.h"
#include "controls/KelpScrollBarXp.h"
#include "platform/Files.h"
#include "platform/qt/SkinStyle.h"
#include "shell/BrowseForFolderU.h"
#include "shell/Form_about.h"
#include "shell/Form_check_ver.h"
#include "shell/Form_end_tip.h"
#include "shell/Form_log.h"
#include "shell/Form_soundhelp.h"
#include "shell/Form_tip.h"
#include "shell/Form_wait.h"
#include "shell/Language.h"
#include "shell/MainForm.h"
#include "shell/SkinnedForm.h"
#include "shell/Toption_form.h"
#include "shell/model/CommonWindows.h"

#include <QApplication>
#include <QEnterEvent>
#include <QTimer>

#include <cstdio>
#include <string>
#include <vector>

namespace gallery {
namespace {

using namespace controls;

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
            if (BackForm()) BackForm()->Close();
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
// The control gallery window: every skinned control in each of its states.
int ShowControlGallery(ui::TApplication& app, const TGalleryArgs& args) {
    TGalleryForm* form = nullptr;
    try {
        app.CreateForm(form);
        form->CreateFrame("tip_back");
    } catch (const std::exception& e) {
        return CannotCreate(e);
    }
    UseLanguage(args.Lang);
    shell::FillChoiceLists();
    form->ApplyTexts();
    form->move(40, 40);
    form->ShowFramed();
    form->HoverSample();
    if (args.ShotFile.empty()) {
        app.Run();
        return 0;
    }
    Settle(400);
    form->HoverSample();
    Settle(100);
    return SaveShot(Screenshot(form), args.ShotFile) ? 0 : 1;
}

// The common windows of the shell, created in the program's order; the one
// shown (args.Window) comes first so that closing it ends the gallery.
int ShowCommonWindow(ui::TApplication& app, const TGalleryArgs& args) {
    using namespace shell;
    const std::string& name = args.Window;
    const std::string& shotFile = args.ShotFile;
    UseLanguage(args.Lang);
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
        return CannotCreate(e);
    }
    // The chosen language's texts into every window (as the home window's
    // first activation applies them).
    Form_tip->ApplyTexts();
    form_wait->ApplyTexts();
    Form_end_tip->ApplyTexts();
    if (Form_about) Form_about->ApplyTexts();
    if (Form_check_ver) {
        Form_check_ver->ApplyTexts();
        Form_check_ver->SetCaption("Movanta 29.0\n\n- Faster conversion of 4K videos\n- Subtitles in more "
                                   "languages\n- Fixes for downloads\n\nバージョン 29.0 の新機能");
        NewVersionDownloadUrl = "https://movanta.example.org/download";
    }
    if (Form_soundhelp) Form_soundhelp->ApplyTexts();
    if (MainForm) {
        LoadLanguage(args.Lang);
        MainForm->ApplyTexts();
        // The first activation (config.ini's language, the hardware step)
        // is not the gallery's: the chosen language stays.
        MainForm->FirstActivationDone = true;
        MainForm->CenterOnScreen();
    }
    // Sample data.
    // Tags from 10 up: kind tag - 10 with a long message (the sample and
    // a list of forty files), which the box's tallest size scrolls.
    Form_tip->Tag = args.Tag >= 10 ? args.Tag - 10 : args.Tag;
    std::string tipText = GetLanText("GalleryTipSample");
    if (args.Tag >= 10)
        for (int i = 1; i <= 40; ++i)
            tipText += "\r/home/user/Videos/Holiday " + std::to_string(i) + " - the long way round.mkv";
    Form_tip->SetCaption(tipText);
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
        if (shown == form_wait) form_wait->progress_bar->SetWidth(Tform_wait::ProgressWidth * 2 / 5);
        return ShootWindow(shown, args);
    }
    shown->Show();
    app.Run();
    return 0;
}

// The settings window with sample folders (tag 1: its page scrolled to the
// sound and performance rows).
int ShowSettingsWindow(ui::TApplication& app, const TGalleryArgs& args) {
    using namespace shell;
    UseLanguage(args.Lang);
    FillChoiceLists();
    UsePopupLists();
    // Sample data: no config.ini (the defaults), a sample output root.
    ConfigDir.clear();
    OutputRoot = "/home/ana/Videos/Movanta/";
    try {
        app.CreateForm(option_form);
        option_form->CreateFrame("option_back");
    } catch (const std::exception& e) {
        return CannotCreate(e);
    }
    option_form->ApplyTexts();
    option_form->Show();
    option_form->KelpButtonXP1->SetDown(false); // shows the disabled mode buttons
    option_form->KelpButtonXP1->Click();
    if (args.Tag == 1) option_form->KelpScrollBarXp1->SetPosition(880);
    if (!args.ShotFile.empty()) return ShootWindow(option_form, args);
    app.Run();
    return 0;
}

} // namespace

void AddShellWindows(TGalleryTable& table) {
    // The control gallery, shown when no --window is given.
    table.push_back({"TGalleryForm", ShowControlGallery});
    // The message box (--tag N: its kind, 9 by default; N + 10: the kind
    // with a long message).
    table.push_back({"TForm_tip", ShowCommonWindow});
    // The error-log window.
    table.push_back({"TForm_log", ShowCommonWindow});
    // The wait window, its animation running.
    table.push_back({"Tform_wait", ShowCommonWindow});
    // The end-of-task window after three finished items.
    table.push_back({"TForm_end_tip", ShowCommonWindow});
    // The folder picker (prints the chosen folder).
    table.push_back({"BrowseForFolder", ShowCommonWindow});
    // The home window (its folders under the user's own).
    table.push_back({"TMainForm", ShowCommonWindow});
    // The about box.
    table.push_back({"TForm_about", ShowCommonWindow});
    // The new-version window with sample release notes.
    table.push_back({"TForm_check_ver", ShowCommonWindow});
    // The help window with the language's help page.
    table.push_back({"TForm_soundhelp", ShowCommonWindow});
    // The settings window (--tag 1: scrolled down).
    table.push_back({"Toption_form", [](ui::TApplication& app, const TGalleryArgs& args) {
                         TGalleryArgs a = args;
                         a.Tag = args.Tag == 9 ? 0 : args.Tag;
                         return ShowSettingsWindow(app, a);
                     }});
}

} // namespace gallery
