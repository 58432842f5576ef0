/*
 * Builds the home window and routes its clicks to functions set from outside. The constructor
 * fixes the folders, creates the controls and loads the language table; the first activation loads
 * it again with the writers run, reports a folder failure and runs the start-up checks. Launch and
 * settings clicks hide the window and call a seam from HomeSeams. The two menu panels share
 * MainMenuOpen, which tells whether a mouse move outside them should close them. Menu entries are
 * told apart by index, so the names, links and click code depend on one order.
 */
#include "shell/MainForm.h"

#include "platform/DateTime.h"
#include "platform/Files.h"
#include "platform/IniFiles.h"
#include "platform/qt/SkinStyle.h"
#include "shell/Form_tip.h"
#include "shell/Language.h"
#include "shell/model/CommonWindows.h"
#include "shell/model/HomeFolders.h"
#include "shell/model/SystemServices.h"

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QFocusEvent>
#include <QLocale>
#include <QStandardPaths>

#include <cstdio>
#include <cstdlib>

namespace shell {

TMainForm* MainForm = nullptr;
bool MainMenuOpen = false;
std::string FormatFileName;
bool SilentVersionCheck = false;

THomeSeams& HomeSeams() {
    static THomeSeams seams;
    return seams;
}

namespace {

// The index is the entry's identity: kLinkKeys runs parallel, and the constructor tests 4
// (CheckforUpdate), 5 (Language), 6 and 7 (About) by number. Moving an entry means changing all of
// these.
const char* const kMenuNames[8] = {"ProductOverview", "UpdateLog", "FollowUs",        "SupportCenter",
                                   "CheckforUpdate",  "Language",  "Troubleshooting", "About"};
// The link keys of the link entries (nullptr: not a link).
const char* const kLinkKeys[8] = {"string_0744", "string_0741", "string_0702", "string_0703",
                                  nullptr,       nullptr,       "string_0704", nullptr};

// A menu panel that hides itself when it loses the focus to a widget that
// is not one of its entries.
class TMenuPanel : public ui::TPanel {
public:
    explicit TMenuPanel(QWidget* parent) : ui::TPanel(parent) { setFocusPolicy(Qt::StrongFocus); }

protected:
    void focusOutEvent(QFocusEvent* e) override {
        ui::TPanel::focusOutEvent(e);
        QWidget* f = QApplication::focusWidget();
        // Focus that moves to an entry inside keeps the panel open, or the menu could vanish
        // before the entry's click arrived; a popup taking the focus does not close it either.
        if (e->reason() != Qt::PopupFocusReason && (!f || !isAncestorOf(f))) hide();
    }
};

controls::TKelpButton* ToolButton(QWidget* parent, const char* name, const char* strip, int l) {
    auto* b = new controls::TKelpButton(parent);
    b->SetName(name);
    b->SetPicture(SkinPicture(strip));
    b->SetBounds(l, 6, 32, 32);
    return b;
}

controls::TKelpButtonXP* MenuEntry(QWidget* parent, const char* name, int top) {
    auto* b = MakeDialogButton(parent, name, "main_menu_row");
    b->SetBold(false);
    b->SetBounds(0, top, 200, 31);
    return b;
}

} // namespace

std::string VideosFolder() {
    QString v = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    if (v.isEmpty()) v = QDir::homePath() + "/Videos";
    return plat::IncludeTrailingPathDelimiter(v.toStdString());
}

bool DailyCheckDue(const std::string& configIni) {
    if (configIni.empty()) return false;
    plat::TIniFile ini(configIni);
    const std::string today = QDate::currentDate().toString(Qt::ISODate).toStdString();
    // Compares for a different day, not a later one, so a clock set back also counts as due.
    if (ini.ReadString("Setup", "Today", "") == today) return false;
    // Written before the caller runs the check, so a failed check is not tried again until another
    // day.
    ini.WriteString("Setup", "Today", today);
    return true;
}

TMainForm::TMainForm() {
    SetName("MainForm");
    SetCaption("Movanta");
    SetClientSize(600, 720);
    SetColor(SkinColour(skin::Panel));

    // The per-user folders. The program's folder is never written: when the
    // configuration folder cannot be written the settings are not kept (said
    // once, at the first activation), and outputs that cannot go under the
    // Videos folder go under the home folder.
    THomeFolders folders = MakeHomeFolders(plat::XdgConfigHome().empty() ? "" : plat::XdgConfigHome() + "Movanta/",
                                           VideosFolder() + "Movanta/", plat::HomeDir() + "Movanta/");
    ConfigDir = folders.ConfigDir;
    OutputRoot = folders.OutputRoot;
    CacheDir = plat::XdgCacheFolder("movanta");
    DataDir = plat::XdgDataFolder("movanta");
    FFoldersMade = folders.Made;
    if (!folders.Made)
        std::fprintf(stderr, "Movanta: the settings folder %s cannot be written; settings will not be saved.\n",
                     folders.ConfigDir.c_str());
    // Set before LoadLan at the end of the constructor, so that the load has this path.
    LanPlaces().ConfigIni = ConfigIniFile();
    ui::SetHintHidePause(30000);
    CenterOnScreen();

    imgBack = new ui::TImage(this);
    imgBack->SetName("imgBack");
    imgBack->SetBounds(0, 0, 600, 720);
    imgBack->Picture = SkinPicture("main_imgback");
    BindDrag(imgBack);
    // Covers only the background: moving off an entry onto it closes the menus while MainMenuOpen
    // is set.
    imgBack->OnMouseMove = [this](QObject*, ui::TShiftState, int, int) {
        if (MainMenuOpen) HideMenus();
    };

    Label1 = MakeLabel(this, "Label1", 20, 11, 400, 24, 20, true, skin::TextMain);
    Label1->SetCaption("Movanta");
    BindDrag(Label1);

    KelpButton13 = ToolButton(this, "KelpButton13", "menu_strip", 600 - 4 * 38);
    KelpButton13->ShowHint = true;
    KelpButton13->OnClick = [this](QObject*) { ShowMenu(); };
    KelpButtonXP8 = ToolButton(this, "KelpButtonXP8", "settings_strip", 600 - 3 * 38);
    KelpButtonXP8->ShowHint = true;
    KelpButtonXP8->OnClick = [this](QObject*) {
        HideMenus();
        // Tested before Hide, since with no seam nothing would bring the window back.
        if (!HomeSeams().OpenSettings) return;
        Hide();
        HomeSeams().OpenSettings();
        if (!isVisible()) Show();
    };
    KelpButton1 = ToolButton(this, "KelpButton1", "minimize_strip", 600 - 2 * 38);
    KelpButton1->OnClick = [this](QObject*) {
        HideMenus();
        // The application minimised: every window showing (back windows too).
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && !w->isMinimized()) w->showMinimized();
    };
    KelpButton2 = MakeCloseButton(this, 600 - 38, 6);
    KelpButton2->OnClick = [this](QObject*) { Close(); };

    KelpButtonXP13 = MakeDialogButton(this, "KelpButtonXP13", "main_convert_strip");
    KelpButtonXP13->SetBounds(80, 300, 200, 150);
    KelpButtonXP13->SetMYTextTop_Space(42);
    KelpButtonXP12 = MakeDialogButton(this, "KelpButtonXP12", "main_download_strip");
    KelpButtonXP12->SetBounds(320, 300, 200, 150);
    KelpButtonXP12->SetMYTextTop_Space(42);
    for (auto* b : {KelpButtonXP13, KelpButtonXP12})
        b->OnMouseEnter = [this](QObject*) {
            if (MainMenuOpen) HideMenus();
        };
    KelpButtonXP13->OnClick = [this](QObject*) {
        if (!HomeSeams().OpenConverter) return;
        Hide();
        HomeSeams().OpenConverter();
    };
    KelpButtonXP12->OnClick = [this](QObject*) {
        if (!HomeSeams().OpenDownloader) return;
        Hide();
        HomeSeams().OpenDownloader();
    };

    panel_menu1 = new TMenuPanel(this);
    panel_menu1->SetName("panel_menu1");
    // x is 600 - 152 - 84 = 364, so with a width of 200 the panel ends at 564; eight rows of 31
    // give a height of 248.
    panel_menu1->SetBounds(600 - 4 * 38 - 84, 44, 200, 8 * 31);
    for (int i = 0; i < 8; ++i) {
        MenuEntries[i] = MenuEntry(panel_menu1, kMenuNames[i], i * 31);
        MenuEntries[i]->OnMouseEnter = [this, i](QObject*) {
            if (i == 5) {
                Panel_menu2->show();
                Panel_menu2->raise();
                return;
            }
            MainMenuOpen = true;
            // Entries 4 and 6 lie next to Language, so they leave the submenu open for a pointer
            // that strays over them on its way.
            if (i != 4 && i != 6) Panel_menu2->hide();
        };
        // Clearing the flag keeps the background's mouse move from closing both menus while the
        // pointer travels to the submenu; a language entry sets it again.
        if (i == 5) MenuEntries[i]->OnMouseLeave = [](QObject*) { MainMenuOpen = false; };
        MenuEntries[i]->OnClick = [this, i](QObject*) {
            if (i == 5) return;
            HideMenus();
            if (kLinkKeys[i])
                OpenLink(i);
            else if (i == 4 && HomeSeams().CheckForUpdate) {
                SilentVersionCheck = false;
                HomeSeams().CheckForUpdate();
            } else if (i == 7 && HomeSeams().ShowAbout)
                HomeSeams().ShowAbout();
        };
    }
    // The version check and the about box come later: their entries wait.
    MenuEntries[4]->SetEnabled(bool(HomeSeams().CheckForUpdate));
    // Both entries are enabled here only, so their seams must be set before the window is created.
    MenuEntries[7]->SetEnabled(bool(HomeSeams().ShowAbout));
    panel_menu1->hide();

    Panel_menu2 = new TMenuPanel(this);
    Panel_menu2->SetName("Panel_menu2");
    // The submenu touches the left edge of the first panel (x 164 to 364), and its top, 44 + 155 =
    // 199, is level with the Language row.
    Panel_menu2->SetBounds(panel_menu1->x() - 200, 44 + 5 * 31, 200, 7 * 31);
    static const char* const lanNames[7] = {"KelpButtonXP1", "KelpButtonXP2", "KelpButtonXP3", "KelpButtonXP4",
                                            "KelpButtonXP5", "KelpButtonXP6", "KelpButtonXP7"};
    for (int i = 0; i < 7; ++i) {
        LanguageEntries[i] = MenuEntry(Panel_menu2, lanNames[i], i * 31);
        LanguageEntries[i]->OnMouseEnter = [](QObject*) { MainMenuOpen = true; };
        LanguageEntries[i]->OnClick = [this, i](QObject*) { ChooseLanguage(i); };
    }
    Panel_menu2->hide();
    UpdateLaunchButtons();

    OnShow = [this](QObject*) { ShowBackOf(this); };
    OnActivate = [this](QObject*) {
        if (!FirstActivationDone) {
            // Set before the call: the modal tip in FirstActivation can activate this window again
            // when it closes, which would start the steps anew.
            FirstActivationDone = true;
            FirstActivation();
        }
    };
    OnHide = [this](QObject*) {
        if (BackForm()) BackForm()->Hide();
    };
    OnClose = [this](QObject*, ui::TCloseAction&) {
        CloseBackForm();
        if (HomeSeams().Closed) HomeSeams().Closed();
    };
    KeepTextsApplied([this] { ApplyTexts(); });
    // Loads the table without running the writers; FirstActivation does that with LoadLan(true).
    if (!LoadLan(false)) std::fprintf(stderr, "LoadLan ia error！\n");
}

TMainForm::~TMainForm() {
    if (MainForm == this) MainForm = nullptr;
}

// Can be called again when the launch and settings seams change after creation.
void TMainForm::UpdateLaunchButtons() {
    KelpButtonXP13->SetEnabled(bool(HomeSeams().OpenConverter));
    KelpButtonXP12->SetEnabled(bool(HomeSeams().OpenDownloader));
    KelpButtonXP8->SetEnabled(bool(HomeSeams().OpenSettings));
}

void TMainForm::ApplyTexts() {
    // Rows match the names given by SetName. The language rows must keep the order of
    // LanguageCodes, because ChooseLanguage uses the entry's index into it: entry 1,
    // KelpButtonXP2, picks code 1.
    static const TLanRow rows[] = {
        {lrButtonKey, "KelpButtonXP13", "string_0653"},
        {lrButtonKey, "KelpButtonXP12", "string_0654"},
        {lrHint, "KelpButton13", "string_0679"},
        {lrHint, "KelpButtonXP8", "string_0620"},
        {lrButton, "ProductOverview", nullptr},
        {lrButton, "UpdateLog", nullptr},
        {lrButton, "FollowUs", nullptr},
        {lrButton, "SupportCenter", nullptr},
        {lrButton, "CheckforUpdate", nullptr},
        {lrButton, "Language", nullptr},
        {lrButton, "Troubleshooting", nullptr},
        {lrButton, "About", nullptr},
        {lrButtonKey, "KelpButtonXP1", "LanguageName_en"},
        {lrButtonKey, "KelpButtonXP2", "LanguageName_de"},
        {lrButtonKey, "KelpButtonXP3", "LanguageName_fr"},
        {lrButtonKey, "KelpButtonXP4", "LanguageName_es"},
        {lrButtonKey, "KelpButtonXP5", "LanguageName_jp"},
        {lrButtonKey, "KelpButtonXP6", "LanguageName_chs"},
        {lrButtonKey, "KelpButtonXP7", "LanguageName_cht"},
    };
    ApplyLanRows(this, rows);
}

void TMainForm::ShowMenu() {
    panel_menu1->show();
    panel_menu1->raise();
    panel_menu1->setFocus(Qt::OtherFocusReason);
    // The panel opens 6 pixels below the button (38 to 44), with background between them. With the
    // flag false, crossing that gap does not close the menu; entering an entry other than Language
    // sets it.
    MainMenuOpen = false;
}

// MainMenuOpen is left as it is; ShowMenu resets it.
void TMainForm::HideMenus() {
    panel_menu1->hide();
    Panel_menu2->hide();
}

void TMainForm::ChooseLanguage(int i) {
    HideMenus();
    const auto& codes = LanguageCodes();
    if (i < 0 || i >= int(codes.size())) return;
    if (!ConfigIniFile().empty()) {
        // A config file that cannot be written: the language changes for
        // this run only.
        try {
            plat::TIniFile ini(ConfigIniFile());
            ini.WriteString("Setup", "Language", codes[i]);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Movanta: %s\n", e.what());
        }
    }
    LanPlaces().ConfigIni = ConfigIniFile();
    if (!LoadLan(true)) std::fprintf(stderr, "LoadLan ia error！\n");
}

void TMainForm::OpenLink(int entry) {
    if (entry < 0 || entry >= 8 || !kLinkKeys[entry]) return;
    const std::string url = GetLanText(kLinkKeys[entry]);
    // Only web addresses go to the browser: the texts are data.
    if (IsWebAddress(url)) OpenWebAddress(url);
}

void TMainForm::FirstActivation() {
    // Comes first, so that the tip's text below is taken from the loaded table.
    if (!LoadLan(true)) std::fprintf(stderr, "LoadLan ia error！\n");
    // The tip is skipped when Form_tip does not exist; being modal, it holds up the steps below
    // until it is closed.
    if (!FFoldersMade && Form_tip) {
        Form_tip->Tag = 0;
        Form_tip->SetCaption(GetLanText("HomeFolderError"));
        Form_tip->ShowModal();
    }
    // The daily version check, silent; its errors are its own.
    try {
        // The seam is tested first because DailyCheckDue writes today's date: without a check to
        // run, the day must not be used up.
        if (HomeSeams().CheckForUpdate && DailyCheckDue(ConfigIniFile())) {
            SilentVersionCheck = true;
            HomeSeams().CheckForUpdate();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Movanta: the daily version check failed: %s\n", e.what());
    }
    SilentVersionCheck = false;
    // Runs after the version check even when that threw a standard exception, since it is caught
    // above.
    if (HomeSeams().HardwareFlags) HomeSeams().HardwareFlags();
}

} // namespace shell
