// The message box of every window: a language text in its caption (lines
// separated by carriage returns) and a kind in its Tag that selects the
// buttons (shell/model/CommonWindows: 0 information with OK, 1 question with
// OK and Cancel, 2 the same with Cancel on the left, 9 error with OK and a
// detail block holding links to the technical help page and the log window;
// any other tag keeps the previous buttons). ShowModal returns mrOk for OK,
// mrCancel for Cancel or the close cross.
//
// Callers set Tag and the caption, may move Memo1 (top, height) or show the
// save-as line (Panel_saveas with Edit2), and call ShowModal. The box lives
// for the whole run; after its first closing Memo1 is 380 pixels high, at
// its own top again.
#pragma once

#include "shell/ShellWindows.h"
#include "shell/model/CommonWindows.h"

namespace shell {

class TForm_tip : public TSkinnedForm {
public:
    TForm_tip();

    ui::TImage* imgBack;
    ui::TLabel* Label1;
    TMessageMemo* Memo1;
    ui::TLabel* Label2; // hidden carrier of the message
    ui::TEdit* Edit1;   // focus sink, out of sight
    controls::TKelpButtonXP* setok;
    controls::TKelpButtonXP* setcancel;
    controls::TKelpButton* KelpButton2;
    ui::TPanel* Panel_saveas;
    ui::TLabel* Label4;
    ui::TEdit* Edit2;
    TMessageMemo* Memo2;
    ui::TLabel* Label5; // "Visit Technical Library"
    ui::TLabel* Label6; // "Find Log File"
    ui::TTimer* Timer1; // opens the log window after the box closed

    // The layout the buttons show now.
    const TTipLayout& Layout() const { return FLayout; }
    void ApplyTexts();

    static constexpr int BoxWidth = 523, BoxHeight = 614;
    static constexpr int MemoTop = 64, MemoDesignHeight = 315, MemoErrorHeight = 280, MemoClosedHeight = 380;
    static constexpr int ButtonTop = 540;

private:
    void DoShow();
    void ApplyLayout();
    void Answer(int result);
    TTipLayout FLayout;
};

extern TForm_tip* Form_tip;

} // namespace shell
