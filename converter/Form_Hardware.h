// The hardware-acceleration window and the converter's hardware buttons.
//
// TForm_Hardware: a skinned window whose check box switches the use of
// hardware encoders on until the program ends (unticked at every start; the
// output options, the list's hardware test and a task's failure report read
// CheckBox1 directly). OK writes the box's state to config.ini [Setup] "GPU"
// (1 or 0; nothing reads it back) and closes; Cancel and the close cross
// write nothing and give the box back the state it had when the window
// opened. The help link opens the language text "string_0721" only when it
// is an http(s) address.
//
// The buttons: the "true" pair explains the available encoders in the
// message box (kind 0), the "false" pair says that there are none.
#pragma once

#include "controls/KelpButtonXP.h"
#include "shell/ShellWindows.h"

#include <array>

namespace converter {

class TForm_Hardware : public shell::TSkinnedForm {
public:
    TForm_Hardware();
    ~TForm_Hardware() override;

    ui::TImage* imgBack;
    ui::TLabel* Label1;
    controls::TKelpButtonXP* CheckBox1;
    ui::TLabel* LabelQQ; // Intel line
    ui::TLabel* LabeWW;  // NVIDIA line
    // Label2 .. Label32: the table of supported conversions and its note
    // (index 0 is Label2).
    std::array<ui::TLabel*, 31> TableLabels{};
    ui::TLabel* Label33; // help link
    controls::TKelpButtonXP* setok;
    controls::TKelpButtonXP* setcancel;
    controls::TKelpButton* KelpButton2;

    void ApplyTexts();
    // Whether hardware encoders are to be used (the box's state).
    bool UseHardware() const { return CheckBox1->Down(); }

    static constexpr int FormWidth = 815, FormHeight = 694;
    static constexpr int TableColumns = 9;

private:
    void setokClick();
    void Cancel();
    bool FShownState = false;
    bool FActivated = false;
    int FApplier = 0;
};

extern TForm_Hardware* Form_Hardware;

// The converter's hardware buttons.
void ndivia_true_buttonClick(); // and intel_true_buttonClick: the same
void intel_true_buttonClick();
void ndivia_false_buttonClick(); // "string_0801"
void intel_false_buttonClick();  // "string_0802"
// The message box's text of the explanation ("" when there is none).
std::string GpuExplanationText();

// Places a window of the converter's family as its FormShow does: centred
// across, and up by half of its height beyond the converter's (on the
// screen's centre while there is no converter window).
void PlaceOnConverter(ui::TForm* f);

} // namespace converter
