// The help window: one tall help picture per language (help_<code>, drawn
// by the resource generator), scrolled in a clip box by the skinned scroll
// bar and the wheel. Created at start-up; no command of the program shows
// it. Its OK and Cancel buttons give mrOk and mrCancel and take the message
// box's layout for Tag 0, 1 and 2.
#pragma once

#include "shell/ShellWindows.h"

namespace shell {

class TForm_soundhelp : public TSkinnedForm {
public:
    TForm_soundhelp();

    ui::TImage* imgBack;
    ui::TLabel* Label1;
    ui::TScrollBox* ScrollBox1;
    ui::TImage* Image1;
    controls::TKelpScrollBarXp* KelpScrollBarXp1;
    controls::TKelpButtonXP* setok;
    controls::TKelpButtonXP* setcancel;
    controls::TKelpButton* KelpButton2;

    void ApplyTexts();

    static constexpr int FormWidth = 523, FormHeight = 614;
    static constexpr int BoxLeft = 32, BoxTop = 56, BoxWidth = 459, BoxHeight = 460;

private:
    void DoShow();
    void ApplyLayout();
};

extern TForm_soundhelp* Form_soundhelp;

} // namespace shell
