// The settings window: the user's [Setup] settings of config.ini on a
// scrolling page of skinned controls (shell/model/OptionSettings holds the
// settings, their defaults and rules). Other windows read its controls
// directly, so the controls hold the settings in effect from creation on:
// Edit1 the temporary merge folder, Edit3 the subtitle folder,
// KelpButtonXP22 and Edit6 the completion sound, download_list the number
// of parallel downloads.
//
// Every showing reads config.ini again. OK makes every folder end in '/',
// makes the folders that are missing (a folder that cannot be made is
// refused in the message box and the window stays open), writes the sixteen
// keys and hands the output and download folders on (OnOutputFolder,
// OnDownloadFolder). Cancel and the close cross write nothing and give every
// control back the value config.ini holds, so a cancelled edit never takes
// effect. Closing runs OnClosed (the home window shows itself again).
#pragma once

#include "controls/PopupListMenu.h"
#include "shell/ShellWindows.h"
#include "shell/model/OptionSettings.h"

#include <functional>
#include <memory>

namespace shell {

// The CPU-priority slider's position (0 to 5), as the window holds it.
extern int32_t QuickSetPosition;

class Toption_form : public TSkinnedForm {
public:
    Toption_form();
    ~Toption_form() override;

    ui::TImage* imgBack;
    ui::TLabel* Label1; // title
    controls::TKelpButton* sys_close_button;
    ui::TScrollBox* ScrollBox1;
    ui::TPanel* Panel1; // the page
    controls::TKelpScrollBarXp* KelpScrollBarXp1;

    controls::TKelpButtonXP* conver_list;
    controls::TKelpButtonXP* SD_check;
    ui::TLabel* Label5;
    controls::TKelpButtonXP* KelpButtonXP26;
    controls::TKelpButtonXP* KelpButtonXP1; // picture enhancement
    ui::TLabel* Label8;
    controls::TKelpButtonXP* KelpButtonXP27;
    controls::TKelpButtonXP* KelpButtonXP2; // normal mode
    controls::TKelpButtonXP* KelpButtonXP3; // strong mode
    controls::TKelpButtonXP* download_list;
    controls::TKelpButtonXP* KelpButtonXP22; // completion sound
    controls::TKelpButtonXP* cpu_list;       // hidden
    controls::TKelpButtonXP* KelpButtonXP28; // hidden
    ui::TImage* QuickSet_bit;                // the slider's thumb
    ui::TImage* QuickSet_track;
    controls::TKelpButtonXP* setok;
    controls::TKelpButtonXP* setcancel;

    // The path rows by TOptionPath: the edit box (Edit1, Edit2, Edit3,
    // Edit4, Edit5, Edit7, Edit6) and its browse, open and default buttons.
    struct TPathRow {
        ui::TLabel* Caption;
        ui::TEdit* Edit;
        controls::TKelpButtonXP* Browse;
        controls::TKelpButtonXP* Open;
        controls::TKelpButtonXP* Default;
    };
    TPathRow Rows[opPathCount]{};
    ui::TEdit* Edit1;
    ui::TEdit* Edit2;
    ui::TEdit* Edit3;
    ui::TEdit* Edit4;
    ui::TEdit* Edit5;
    ui::TEdit* Edit6;
    ui::TEdit* Edit7;

    std::unique_ptr<controls::TPopupListMenu> Menu;

    // Hand-overs on OK (the converter's and downloader's Edit1) and after
    // closing (the home window).
    std::function<void(const std::string&)> OnOutputFolder, OnDownloadFolder;
    std::function<void()> OnClosed;

    // The values the controls show now, and putting values into them.
    TOptionValues ControlValues() const;
    void ShowValues(const TOptionValues& v);
    // The enabled states of the rules, as the controls have them.
    TOptionEnables Enables() const;

    void ApplyTexts();
    void setokClick();
    void setcancelClick();
    // Releases the slider at a picture left (the drag's end).
    void DropSlider(int left);

    static constexpr int FormWidth = 614, FormHeight = 714;
    static constexpr int PageWidth = 586, PageHeight = 1516, BoxTop = 46, BoxHeight = 659;

private:
    void Reread();
    void ApplyEnables();
    void BrowseRow(TOptionPath p);
    void OpenRow(TOptionPath p);
    void OpenList(controls::TKelpButtonXP* button, const std::vector<std::string>& choices, bool mayOpenAbove);
    void PlaceHelpButtons();
    bool eventFilter(QObject* o, QEvent* e) override;

    std::vector<std::string> FBatchChoices, FDownloadChoices, FCpuChoices;
    controls::TKelpButtonXP* FListButton = nullptr;
    const std::vector<std::string>* FListChoices = nullptr;
    bool FActivated = false, FConfirmed = false;
    bool FSliding = false;
    int FSlideX = 0;
    int FScrollPos = 0;
};

extern Toption_form* option_form;

} // namespace shell
