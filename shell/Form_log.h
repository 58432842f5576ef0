// The error-log window, opened from the message box's "Find Log File" link:
// it explains where the conversion log is and offers to save it to a text
// file of the user's choice (UTF-8, an existing file is replaced). The save
// button closes it with mrOk after a successful save.
#pragma once

#include "platform/qt/Dialogs.h"
#include "shell/ShellWindows.h"

#include <functional>
#include <string>
#include <vector>

namespace shell {

class TForm_log : public TSkinnedForm {
public:
    TForm_log();

    ui::TImage* imgBack;
    ui::TLabel* Label2; // title
    TMessageMemo* Memo1;
    ui::TEdit* Edit1;               // focus sink, out of sight
    controls::TKelpButtonXP* setok; // save
    controls::TKelpButton* KelpButton2;
    ui::TSaveDialog SaveDialog1;

    // The lines of the conversion log (the converter window's log memo sets
    // it; none: an empty log).
    std::function<std::vector<std::string>()> LogLines;

    // Runs the save dialog and writes the log; true when it was written.
    bool SaveLog();

private:
    void DoShow();
};

extern TForm_log* Form_log;

} // namespace shell
