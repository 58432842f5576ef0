// The subtitle choice: whether the subtitle streams of one task item go
// into its output as subtitle streams (KelpButton_trun1, "keep") or are
// drawn into the picture (KelpButton_trun2, "draw"). Exactly one of the two
// is down; pressing one changes the item's Sub_type at once.
//
// The converter window opens it for its current item through
// ShowSubtitleChoice, which keeps the item's Sub_type in
// SubTypeBeforeDialog. On showing and on every activation "keep" is enabled
// only when CanKeepSubtitleStreams holds for the item (shell/model/
// SubtitleChoice); when it does not, "draw" is put down and the item's
// Sub_type becomes false, so a choice that cannot be carried out is never
// left standing. OK with "draw" keeps only the last ticked subtitle ticked
// (KeepLastTickedSubtitle); Cancel and the close cross give the item back
// the Sub_type and the Subtitle_index it had when the dialog opened.
#pragma once

#include "controls/KelpButton_trun.h"
#include "shell/ShellWindows.h"

struct TDVDItem;

namespace shell {

// The item's Sub_type when the converter window opened the dialog.
extern bool SubTypeBeforeDialog;

class TForm_sub_type : public TSkinnedForm {
public:
    TForm_sub_type();

    ui::TImage* imgBack;
    controls::TKelpButton_trun* KelpButton_trun1; // keep as streams
    controls::TKelpButton_trun* KelpButton_trun2; // draw into the picture
    ui::TLabel* Label1;                           // title
    ui::TLabel* Label2;                           // keep: heading
    ui::TLabel* Label3;                           // keep: explanation
    ui::TLabel* Label4;                           // draw: heading
    ui::TLabel* Label5;                           // draw: explanation
    ui::TLabel* Label6;                           // notes
    ui::TLabel* Label7;
    ui::TLabel* Label8;
    ui::TLabel* Label9;
    controls::TKelpButtonXP* setok;
    controls::TKelpButtonXP* setcancel;
    controls::TKelpButton* KelpButton2; // close cross

    // The item the dialog works on (the converter window's current item).
    TDVDItem* Item = nullptr;

    void ApplyTexts();
    // The activation's rule (also run when the window is shown).
    void UpdateChoice();
    void KeepClick();
    void DrawClick();
    void setokClick();
    void Cancel();

    static constexpr int FormWidth = 1000, FormHeight = 550;
    static constexpr int ChoiceWidth = 420, ChoiceHeight = 200, ChoiceTop = 64;
    static constexpr int KeepLeft = 60, DrawLeft = 520;

private:
    void Finish(int result);
    int FIndexBefore = -1;
    bool FFinished = true;
};

extern TForm_sub_type* Form_sub_type;

// Shows the dialog modally for the item (SubTypeBeforeDialog = its
// Sub_type); the modal result (ui::mrOk, ui::mrCancel). Without the dialog
// nothing happens (ui::mrNone).
int ShowSubtitleChoice(TDVDItem& AItem);

} // namespace shell
