// The home window: the main window of the application. Two launch buttons
// (converter, downloader), the settings button, a drop-down menu of links,
// the version check and the about box with a language submenu, minimise and
// close. Its creation fixes the per-user folders (ConfigDir, OutputRoot of
// shell/model/CommonWindows); its first activation applies the language
// table, runs the daily version check and reads or probes the hardware
// encoders; closing it ends the application.
//
// The windows it opens from the folders above shell/ (the converter, the
// download list) are reached through the seams below, set by the program's
// entry: a launch button whose seam is empty is shown disabled.
#pragma once

#include "shell/ShellWindows.h"

#include <functional>
#include <string>

namespace shell {

// Globals of the home window (besides those of CommonWindows).
extern bool MainMenuOpen;
extern std::string FormatFileName;
extern bool SilentVersionCheck;

// The seams, set at start-up by the program (empty: not offered).
struct THomeSeams {
    std::function<void()> OpenConverter;  // hides nothing itself; shows the converter window
    std::function<void()> OpenDownloader; // shows the downloader window
    // The settings window, shown modally; it shows the home window again.
    std::function<void()> OpenSettings;
    // The version check (silent when SilentVersionCheck is set). Empty: none.
    std::function<void()> CheckForUpdate;
    std::function<void()> ShowAbout;
    // The first activation's hardware step: reads the flags of config.ini
    // or probes them on the first run (converter/core/HardwareEncoders).
    std::function<void()> HardwareFlags;
    // Called when the home window closes (releases the single-instance lock).
    std::function<void()> Closed;
};
THomeSeams& HomeSeams();

// The videos folder (the user's Videos folder), with a trailing '/'. (The
// configuration root is plat::XdgConfigHome().)
std::string VideosFolder();

class TMainForm : public TSkinnedForm {
public:
    TMainForm();
    ~TMainForm() override;

    ui::TImage* imgBack;
    ui::TLabel* Label1;                      // caption
    controls::TKelpButton* KelpButton1;      // minimise
    controls::TKelpButton* KelpButton2;      // close
    controls::TKelpButton* KelpButton13;     // menu
    controls::TKelpButton* KelpButtonXP8;    // settings
    controls::TKelpButtonXP* KelpButtonXP13; // converter
    controls::TKelpButtonXP* KelpButtonXP12; // downloader
    ui::TPanel* panel_menu1;
    ui::TPanel* Panel_menu2;
    // The drop-down menu's entries, in order (named ProductOverview ... About).
    controls::TKelpButtonXP* MenuEntries[8];
    // The language entries KelpButtonXP1 ... KelpButtonXP7 (en ... cht).
    controls::TKelpButtonXP* LanguageEntries[7];

    // The language entry i: writes [Setup] "Language" and applies the table
    // to every open window.
    void ChooseLanguage(int i);
    // A link entry (0 ProductOverview, 1 UpdateLog, 2 FollowUs, 3
    // SupportCenter, 6 Troubleshooting): opens its address when it is a web one.
    void OpenLink(int entry);
    void ShowMenu();
    void HideMenus();
    void ApplyTexts();
    // The launch buttons' availability from the seams.
    void UpdateLaunchButtons();
    // The first activation's steps (public for tests).
    void FirstActivation();
    // Set once the first activation ran (a viewer sets it to skip it).
    bool FirstActivationDone = false;

private:
    bool FFoldersMade = true;
};

extern TMainForm* MainForm;

// The daily version check's decision: [Setup] "Today" of config.ini holds
// another day than today (written then). True when the check is due.
bool DailyCheckDue(const std::string& configIni);

} // namespace shell
