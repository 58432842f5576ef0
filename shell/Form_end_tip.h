// The end-of-task window: how many items finished and a button that opens
// the output folder with the last output file selected. Callers set
// FinishedCount and LastOutputFile (shell/model/CommonWindows), centre the
// window on their own, set its Tag to 0 and show it (not modal). It stays
// on top, with its back window.
//
// The open button goes through the file manager service (SystemServices):
// the file shown selected when it exists, else its folder, else the output
// folder (or the download folder when the converter window is not showing).
// LastOutputFile itself is left as the caller set it.
#pragma once

#include "shell/ShellWindows.h"

namespace shell {

class TForm_end_tip : public TSkinnedForm {
public:
    TForm_end_tip();

    ui::TImage* imgBack;
    ui::TImage* Image_done;
    ui::TLabel* Label1;                   // title
    ui::TLabel* Label2;                   // count line
    controls::TKelpButtonXP* string_0303; // open folder
    controls::TKelpButton* KelpButton2;

    // The open button's action.
    void OpenOutput();
    void ApplyTexts();

private:
    void UpdateTexts();
};

extern TForm_end_tip* Form_end_tip;

} // namespace shell
