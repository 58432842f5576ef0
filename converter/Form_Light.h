// The tip window that explains the two icons of the task list: the
// lightning (a stream that can be copied without converting) and the
// hardware chip (a hardware encoder can be used). The copy variant shows
// when the list's copy icon row is set, else the hardware variant; the list
// shows the window modally when an icon is clicked and then forgets the
// row. The "more" link opens the language text "string_0722" only when it
// is an http(s) address.
#pragma once

#include "controls/KelpButtonXP.h"
#include "controls/KelpLabel.h"
#include "shell/ShellWindows.h"

namespace converter {

// The list rows whose copy icon and hardware icon are under the mouse (-1:
// none); the task list sets them.
extern int HotCopyIconRow, HotGpuIconRow;

class TForm_Light : public shell::TSkinnedForm {
public:
    TForm_Light();
    ~TForm_Light() override;

    ui::TImage* imgBack;
    ui::TLabel* Label1;
    controls::TKelpLabel* Label2;
    ui::TLabel* Label4;
    ui::TLabel* Label6; // "more" link
    ui::TImage* Image_light;
    ui::TImage* Image_light_small;
    ui::TImage* Image_gpu;
    ui::TImage* Image_gpu_small;
    controls::TKelpButtonXP* setok;
    controls::TKelpButton* KelpButton2;

    // The variant's texts, icons and places (FormActivate's work).
    void ShowVariant();
    bool CopyVariant() const { return FCopy; }

    static constexpr int FormWidth = 523, FormHeight = 614;

private:
    bool FCopy = false;
    bool FActivated = false;
};

extern TForm_Light* Form_Light;

} // namespace converter
