// The message box of every window: a language text in its caption (lines
// separated by carriage returns) and a kind in its Tag that selects the
// buttons (shell/model/CommonWindows: 0 information with OK, 1 question with
// OK and Cancel, 2 the same with Cancel on the left, 9 error with OK and a
// detail block holding links to the technical help page and the log window;
// any other tag keeps the previous buttons). ShowModal returns mrOk for OK,
// mrCancel for Cancel or the close cross.
//
// Callers set Tag and the caption, may move Memo1's top or show the
// save-as line (Panel_saveas with Edit2), and call ShowModal. The box lives
// for the whole run; a caller's memo top holds for one message.
//
// The box is sized to its message when it shows (FitToText): its width
// stays BoxWidth, its height follows the wrapped text from MinHeight up to
// MaxHeight (less where the screen is lower; a longer text scrolls), the
// detail block, the save-as line and the buttons placed under the text,
// the background and the back window's shadow made for that size.
#pragma once

#include "shell/ShellWindows.h"
#include "shell/model/CommonWindows.h"

#include <QImage>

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

    static constexpr int BoxWidth = 523, MinHeight = 200, MaxHeight = 700;
    // The height its pictures (background, shadow) are made for.
    static constexpr int DesignHeight = 614;
    static constexpr int MemoTop = 64, MemoMinHeight = 40, DetailHeight = 112;
    // Under the text: the gap before the buttons and the room below them.
    static constexpr int ButtonGap = 24, ButtonBottom = 38;

    // Sizes the box and places its parts for the message it holds now.
    void FitToText();

private:
    void DoShow();
    void ApplyLayout();
    void Answer(int result);
    TTipLayout FLayout;
    // The pictures as loaded, made for each size from these.
    QImage FBackground, FShadow;
};

extern TForm_tip* Form_tip;

} // namespace shell
