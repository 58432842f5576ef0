// The output-parameter dialog (TForm_set) without its widgets: the values
// it shows (captions of its eleven value buttons, the texts of its custom
// edits, its switches, its two knobs), how a profile and an item fill them
// (SetMyFormat), how they are applied to the task items with the size
// estimates (Updata_set), the values of a saved user profile, the edit
// limits, the knob arithmetic of the dialog and of the converter window's
// quick resolution and compression sliders, and the size-text parser.
//
// Automatic texts: A is the language text of "string_0073" (automatic, -1
// in the items and profiles), B that of "string_0074" (the second automatic
// choice of the size and video bit-rate lists, -2 for the bit rate). The
// audio encoder caption "Default" (a profile without an encoder list shows
// it) is the automatic encoder as well: it is stored as "-1", never given to
// the encoder as a name.
//
// Volume: the dialog shows 0 % to 200 %. 100 % leaves Audio_Volume at -1
// (the audio is untouched and may be copied); another percentage p is
// stored as p div 2 (0 to 100, so 50 would be 100 %), and the output
// options give the audio the gain AudioVolumeGain (p / 100 as a factor).
//
// Main thread only; no widgets, no FFmpeg (the container's default video
// codec comes through a function the caller gives).
#pragma once

#include "shell/model/MyType.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace shell {
class TLanTable;
}

namespace converter {

// The eleven value buttons.
enum TSetButton {
    sbVideoEncoder,
    sbSize,
    sbVideoBitrate,
    sbFrameRate,
    sbAspect,
    sbDeinterlace,
    sbNorm,
    sbAudioEncoder,
    sbChannels,
    sbAudioBitrate,
    sbSampleRate,
    sbButtonCount
};
// The custom edits: WIDTH_C, height_c, bit_edit, fps_Edit, abit_edit.
enum TSetEdit { seWidth, seHeight, seVideoBitrate, seFrameRate, seAudioBitrate, seEditCount };
// The switches: videosize, videobit, videofps, audiobit, vbr_check, best_check.
enum TSetSwitch { ssSize, ssVideoBitrate, ssFrameRate, ssAudioBitrate, ssVBR, ssBest, ssSwitchCount };

// Knob places of the dialog.
constexpr int kQuickSetLeft = 252, kQuickSetStep = 177, kQuickSetRight = 606, kQuickSetMiddle = 429;
constexpr int kVolumeLeft = 189, kVolumeRight = 370, kVolumeDefault = 279;
// The converter window's quick resolution knob: 971 + 32 x position.
constexpr int kQCLeft = 971, kQCStep = 32, kQCPositions = 6;
// The converter window's compression knob: 2 .. 682.
constexpr int kCompressLeft = 2, kCompressRight = 682;

// Everything the dialog shows that a user can change (the whole of it is
// the snapshot Cancel and the close cross restore).
struct TSetDialogState {
    std::array<std::string, sbButtonCount> Caption;
    std::array<std::string, seEditCount> Edit;
    std::array<bool, ssSwitchCount> Down{};
    std::array<bool, ssSwitchCount> Enabled{true, true, true, true, true, true};
    bool VideoEnabled = true;          // the video controls (false for an audio profile)
    bool VideoBitButtonEnabled = true; // video_bit_button (false while VBR is down)
    int VolumeX = kVolumeDefault;
    int QuickSetX = kQuickSetMiddle;
    int QuickSetLevel = 1;

    bool operator==(const TSetDialogState&) const = default;
    // The switch as Updata_set reads it: down and enabled (the video
    // switches also need the video controls enabled).
    bool Active(TSetSwitch s) const;
};

// The eight lists filled from the profile, and the aspect list: the fixed
// one with the profile's own frame aspect added.
struct TSetChoices {
    std::vector<std::string> Size, VideoEncoder, VideoBitrate, FrameRate, AudioEncoder, AudioBitrate, SampleRate,
        Channel, Aspect;
};
// The three lists filled from the language table.
struct TFixedChoices {
    std::vector<std::string> Aspect, Norm, Deinterlace;
};
// The fixed lists of the current language table (shell's choice lists).
TFixedChoices CurrentFixedChoices();

// The language texts the dialog's readers need.
struct TSetTexts {
    std::string A, B;                        // "string_0073", "string_0074"
    std::string Language;                    // CurrentLanguage (the channel names)
    std::array<std::string, 4> ChannelTexts; // "string_0057", "string_0058", "string_0059", "Channel_8"
};
TSetTexts SetTextsOf(const shell::TLanTable& ATable, const std::string& ALanguage);
// The language key of the 8-channel name ("7.1 surround" in English).
extern const char* const kEightChannelKey;

// A list text split at "," (strict: blanks kept, empty entries kept, an
// empty text gives no entry).
std::vector<std::string> SplitChoices(const std::string& AText);

// --- SetMyFormat ---------------------------------------------------------
// Applies profile AProfile to the dialog (AState, AChoices) and, when
// AItem is given, shows its values; AItem's fields are changed as the
// dialog reads them (a custom size or rate taken from the edits, an empty
// AudioEncoder becoming "-1"). Without an item only the profile's common
// part is applied (switches, aspect, deinterlace, norm, volume, video
// enabling, quick-set knob).
void SetMyFormatState(const TFormat& AProfile, TDVDItem* AItem, const TSetTexts& ATexts, const TFixedChoices& AFixed,
                      TSetChoices& AChoices, TSetDialogState& AState);

// What a switch's click does to the rest of the state (after the press
// toggled it): videobit down moves the quick-set knob to the middle and
// disables and releases VBR and best; up enables them again. vbr_check
// enables video_bit_button exactly when it is up and, when the caption is
// not automatic, moves the knob to the middle.
void SwitchClicked(TSetDialogState& AState, TSetSwitch ASwitch, const TSetTexts& ATexts);
// A row of a value button's list chosen: the caption, then the quick-set
// knob to the middle when the video bit rate is not automatic.
void ChoiceChosen(TSetDialogState& AState, TSetButton AButton, const std::string& AText, const TSetTexts& ATexts);

// --- Limits and knobs of the dialog ----------------------------------------
// The text an edit is given when its text exceeds its limit (fps 120,
// height 4320, width 7680, audio 3000, video 100000); nothing for a text
// within it or one that is not a whole number.
std::optional<std::string> LimitedEditText(TSetEdit AEdit, const std::string& AText);
// The quick-set knob: may it be dragged (automatic bit rate or VBR, and no
// custom bit rate); its level when released at x; a level's x.
bool QuickSetMayDrag(const TSetDialogState& AState, const TSetTexts& ATexts);
int QuickSetLevelAt(int AX);
inline int QuickSetXOf(int ALevel) {
    return kQuickSetLeft + kQuickSetStep * ALevel;
}
int ClampQuickSetX(int AX);
// The volume knob: the percentage at x (0 .. 200 in steps of 10); a drag
// step: the new x for a cursor movement dx (AX unchanged when |dx| <= 8).
int VolumePercentAt(int AX);
int VolumeDragX(int AX, int ADx);
// Audio_Volume of a percentage (-1 for 100), and the gain factor an
// Audio_Volume stands for (1 for -1).
int AudioVolumeOfPercent(int APercent);
double AudioVolumeGain(int AAudioVolume);

// --- The converter window's sliders -------------------------------------
// Which of QC_AUTO, QC_480 ... QC_4K the size list offers.
std::array<bool, kQCPositions> QCLabelsOffered(const std::vector<std::string>& ASizes);
// The knob position of an item's size: 0 automatic (-1 x -1), 1 .. 5 the
// standard sizes (5 for anything above 3000 x 2000); -1 for another size.
int QCPositionOfSize(int AWidth, int AHeight);
// The position of a size caption: 1 .. 5 for the five sizes, else 0.
int QCPositionOfCaption(const std::string& ACaption);
// The size caption of a position: 0 the text B ("string_0074"), 1 .. 5
// the sizes.
std::string QCCaptionOf(int APosition, const TSetTexts& ATexts);
// A drag: the step (-32, 0, +32) for a movement dx of the knob at ALeft.
int QCDragStep(int ALeft, int ADx);
// The snapped left of a released knob.
int QCSnapLeft(int ALeft);
// The compression knob: the compression percentage c at a left (the knob is
// clamped to 2 .. 682 first); CompressQuality is 100 - c.
int CompressPercentAt(int ALeft);

// --- Updata_set --------------------------------------------------------------
struct TApplyEnv {
    TSetTexts Texts;
    int CompressQuality = 100;
    // The container's default video encoder (FindOutputCodecs kind 1) of an
    // output extension, "" when there is none.
    std::function<std::string(const std::string& ext)> DefaultVideoCodec;
};
struct TApplyResult {
    int QCLeft = kQCLeft;                // where the converter's size knob goes
    std::optional<bool> CompressEnabled; // compress_button (the last estimate decides)
    std::string OutputFormatName;        // the last container default looked up
};
// Writes the dialog into every item not being downloaded (merged rows pass
// the captions on to their parts and take the sum of their estimates);
// corrected edit texts are written back into AState.
void ApplyDialogToItems(TSetDialogState& AState, TDVDItemList& AItems, const TApplyEnv& AEnv, TApplyResult& AResult);

// The estimate's parts. The estimated video bit rate (bit/s) of an item
// whose Video_Bitrate is automatic, at output size w x h, for target codec
// c (lower case).
int64_t EstimatedVideoBitrate(const TDVDItem& AItem, int AW, int AH, const std::string& ACodec, bool ABest,
                              int ACompressQuality);
// "x.y GB" from 1024 MB on, "n MB" from 1 MB on, else "n KB" (a small
// output is not shown as "0 MB").
std::string SizeTextOfMegabytes(double AMegabytes);
// Megabytes of "n KB", "n MB", "n GB" (0 for another unit).
double SizeTextToMegabytes(const std::string& AText);

// --- Picking a profile ----------------------------------------------------------
// Copies profile AProfile (list index AIndex) into an item or a part of a
// merged row: Index, ProfileKey, PROFILE, FourCC, EXT, the output values,
// AspectRatio (the profile's Zoom, "-1" for "1"); a merged row itself
// takes Width and Height only when the profile's Width is not -1.
void CopyPickedProfile(const TFormat& AProfile, int AIndex, TDVDItem& AItem, bool AMergedRow = false);
// The estimated output size text of an item or part under a profile (the
// dialog's best-quality switch ABest); AResult.CompressEnabled as for
// Updata_set.
std::string ProfileSizeEstimate(const TFormat& AProfile, const TDVDItem& AItem, const TApplyEnv& AEnv, bool ABest,
                                TApplyResult& AResult);
// The pick's first step: every item not being downloaded gets the profile
// and its estimate ("Ready"); a merged row's parts too, the row the sum of
// their estimates (its source size when that is 0) and the size between
// its parts' heights (automatic when no part has a picture).
void PickProfileForItems(const TFormat& AProfile, int AIndex, TDVDItemList& AItems, const TApplyEnv& AEnv, bool ABest,
                         TApplyResult& AResult);
// The streams an item keeps in its new container: no subtitle choice for an
// audio container or when the subtitles cannot be kept as streams; kept as
// streams in ".mkv", ".mp4" and ".mov" when they can be; one audio track
// outside those three.
void FitStreamsToContainer(TDVDItem& AItem);

// --- Save as -------------------------------------------------------------------
// The values of a user profile saved from the dialog for item AItem (its
// profile ABase), named AName (see ProfileList's SaveUserProfile, which
// lays them over the base). Corrected custom texts go back into AState.
TFormat UserProfileValues(TSetDialogState& AState, const TDVDItem& AItem, const TFormat& ABase,
                          const std::string& AName, const TSetTexts& ATexts, const TFixedChoices& AFixed);
// A profile name the dialog accepts: not empty after trimming.
bool AcceptableProfileName(const std::string& AName);

} // namespace converter
