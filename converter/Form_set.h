// The output-parameter dialog (TForm_set, global Form_set): a modal skinned
// window of 814 x 695 with eleven value buttons and their pop-up lists, the
// custom switches and edits, VBR and best quality, the quality and volume
// knobs, four help links, OK, Cancel, "Save as" and the close cross. Made
// at start-up right after the converter window; shown modally by the
// converter's parameter button.
//
// The values live in the controls; converter/core/OutputParameters holds
// what they mean (TSetDialogState is the controls read out). Each
// activation takes the whole state as its snapshot; Cancel AND the close
// cross give it back (switches, edits, knobs and all), so nothing the user
// discarded reaches the items at a later slider move of the converter. OK
// applies the dialog to every item (Updata_set). "Save as" asks a name in
// the message box and stores a user profile (an empty name is refused).
// The help links open their address only when it is http(s), through the
// shell's web service.
//
// Also here, because they drive the dialog: the converter window's
// SetMyFormat and SetQC, its quick resolution and compression sliders, and
// its parameter button (installed on the converter window when the dialog
// is made).
//
// Main thread only.
#pragma once

#include "controls/KelpButton.h"
#include "controls/KelpButtonXP.h"
#include "controls/PopupListMenu.h"
#include "converter/core/OutputParameters.h"
#include "shell/ShellWindows.h"

#include <array>
#include <memory>

namespace converter {

class TConverter_form;

// Globals of the dialog's unit.
extern int QuickSetLevel;
TSetChoices& SetChoices();

class TForm_set : public shell::TSkinnedForm {
public:
    TForm_set();
    ~TForm_set() override;

    ui::TImage* imgBack;
    std::array<controls::TKelpButtonXP*, sbButtonCount> Value{}; // the value buttons by TSetButton
    controls::TKelpButtonXP*& video_encoder_button = Value[sbVideoEncoder];
    controls::TKelpButtonXP*& video_size_button = Value[sbSize];
    controls::TKelpButtonXP*& video_bit_button = Value[sbVideoBitrate];
    controls::TKelpButtonXP*& video_frame_button = Value[sbFrameRate];
    controls::TKelpButtonXP*& video_aspect_button = Value[sbAspect];
    controls::TKelpButtonXP*& video_deint_button = Value[sbDeinterlace];
    controls::TKelpButtonXP*& video_norm_button = Value[sbNorm];
    controls::TKelpButtonXP*& audio_encoder_button = Value[sbAudioEncoder];
    controls::TKelpButtonXP*& audio_chan_button = Value[sbChannels];
    controls::TKelpButtonXP*& audio_bit_button = Value[sbAudioBitrate];
    controls::TKelpButtonXP*& audio_sampl_button = Value[sbSampleRate];
    std::array<controls::TKelpButtonXP*, ssSwitchCount> Switch{}; // by TSetSwitch
    controls::TKelpButtonXP*& videosize = Switch[ssSize];
    controls::TKelpButtonXP*& videobit = Switch[ssVideoBitrate];
    controls::TKelpButtonXP*& videofps = Switch[ssFrameRate];
    controls::TKelpButtonXP*& audiobit = Switch[ssAudioBitrate];
    controls::TKelpButtonXP*& vbr_check = Switch[ssVBR];
    controls::TKelpButtonXP*& best_check = Switch[ssBest];
    std::array<ui::TEdit*, seEditCount> Edits{}; // by TSetEdit
    ui::TEdit*& WIDTH_C = Edits[seWidth];
    ui::TEdit*& height_c = Edits[seHeight];
    ui::TEdit*& bit_edit = Edits[seVideoBitrate];
    ui::TEdit*& fps_Edit = Edits[seFrameRate];
    ui::TEdit*& abit_edit = Edits[seAudioBitrate];
    ui::TLabel* label_c;
    ui::TImage* QuickSet_track;
    ui::TImage* QuickSet_bit;
    ui::TImage* volume_track;
    ui::TImage* volume_image;
    ui::TLabel* Label5;                   // the volume's percentage
    std::array<ui::TLabel*, 29> Labels{}; // Label1 .. Label28 by number (0 unused; 5 is Label5)
    controls::TKelpButtonXP* setok;
    controls::TKelpButtonXP* setcancel;
    controls::TKelpButtonXP* string_0669; // Save as
    controls::TKelpButton* KelpButton2;   // the close cross
    std::unique_ptr<controls::TPopupListMenu> PopupMenu;

    // The controls read out, and shown from a state (edits shown and value
    // buttons hidden by the switches).
    TSetDialogState ReadState() const;
    void ShowState(const TSetDialogState& s);
    const TSetDialogState& Snapshot() const { return FSnapshot; }

    void ApplyTexts();
    // The handlers.
    void ValueButtonClick(TSetButton b);
    void onSetClick(int index);
    void SwitchClick(TSetSwitch s);
    void setokClick();
    void setcancelClick();
    void CloseCrossClick();
    void string_0669Click();
    void HelpLinkClick(int label);
    // Applies the dialog to the items (TForm_set.Updata_set).
    void Updata_set();
    // The texts of the current language the dialog reads.
    TSetTexts Texts() const;

    void WheelTurn(int delta) override;

    static constexpr int FormWidth = 814, FormHeight = 695;

private:
    void FormActivate();
    void OpenList(TSetButton b);
    void EditChanged(TSetEdit e);
    void RestoreSnapshot();
    void ApplyVideoEnabled();
    bool FVideoEnabled = true;
    // The video values of a profile without video: kept for the state while
    // the disabled buttons show the automatic text instead.
    std::array<std::string, sbButtonCount> FHiddenVideoCaption;
    std::array<bool, ssSwitchCount> FSwitchEnabled{true, true, true, true, true, true};
    std::vector<std::string> FChoices; // the list open now (SetMenuChoices)
    bool FVideoBitEnabled = true;
    bool FDragging = false;
    int FDragX = 0;
    TSetButton FOpener = sbVideoEncoder;
    bool FSettingEdit = false;
    TSetDialogState FSnapshot;
    int FApplier = 0;

    class TMessageFilter;
    TMessageFilter* FFilter = nullptr;
};

extern TForm_set* Form_set;

// TConverter_form.SetMyFormat: profile FormatList[CurrentFormatIndex] into
// the dialog and, for a valid index, TaskList[index]'s values.
void SetMyFormat(TConverter_form& f, int index);
// TConverter_form.SetQC: the quick resolution labels the profile offers and
// the knob on the item's size.
void SetQC(TConverter_form& f, const TDVDItem* item);
// A pick of profile n in the format menu (Menu_CanvasMouseDown): every
// item gets the profile and its estimate, the choice and the history are
// stored by profile key ([LastClick] too), the menu hides, the dialog shows
// each item in turn and the items' streams are fitted to their containers.
void PickProfile(TConverter_form& f, int n);
// The converter's parameter button: opens the dialog centred on it.
void parametersetClick(TConverter_form& f);
// The converter window's sliders (installed by the dialog's creation).
void InstallConverterSliders(TConverter_form& f);

} // namespace converter
