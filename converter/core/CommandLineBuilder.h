// The engine command line of one conversion task, built from the task item
// (shell/model/MyType), the output-parameter dialog's state and the run's
// state. No widgets: the converter window copies what its controls show
// into TOutputDialogState, the run keeps TCommandRunState.
//
// Use per task (the run): GetOutputOptionsx first, then GetInputOptionsx,
// then TaskCommandLine joins them into the text for the encoder
// component's AddTask. File names are quoted there (QuoteFileArg); paths
// inside filter graphs are escaped when the options are built.
//
// FindOutputCodecs and GetAacEncoderName need the FFmpeg libraries loaded.
#pragma once

#include <set>
#include <string>
#include <vector>

struct TDVDItem;

namespace converter {

struct TInputOptionsx {
    std::string Filename; // the input file
    std::string options;  // each option preceded by a blank; or "-f concat -safe 0"
};

struct TOutputOptionsx {
    int TAG = 0;          // the item's ID
    std::string Filename; // the full output file name
    std::string options;
};

// What the output-parameter dialog shows (its toggles, edits and menus).
struct TOutputDialogState {
    bool VideoSizeDown = false, VideoSizeEnabled = true;
    std::string WidthText, HeightText;
    bool VideoBitDown = false, VideoBitEnabled = true;
    std::string BitText; // kb/s
    bool VideoFpsDown = false, VideoFpsEnabled = true;
    std::string FpsText;
    bool AudioBitDown = false, AudioBitEnabled = true;
    std::string AudioBitText; // kb/s
    bool VbrDown = false;
    bool BestDown = false;
    int QuickSetLevel = 1;     // 0 best, 1 middle, 2 smallest
    int CompressQuality = 100; // percent
    std::string NormText;      // the shown entry of NormChoices
    std::vector<std::string> NormChoices{"NTSC", "PAL"};
    std::string AudioEncoderText; // the shown entry of AudioEncoderChoices
    std::vector<std::string> AudioEncoderChoices;
    std::string DeinterlaceText; // the shown entry of DeinterlaceChoices
    std::vector<std::string> DeinterlaceChoices;
};

// The language texts the builder compares with and writes.
struct TOptionTexts {
    std::string Auto = "Auto";         // string_0073: automatic encoder, size, rate
    std::string Original = "Original"; // string_0050: automatic aspect
    std::string ClipWord = "Clip";     // string_0092: clip word in output names
    std::string NoSubtitle = "None";   // string_0005: the no-subtitle entry
    std::string AudioNone1;            // string_0004: audio entries that are not streams
    std::string AudioNone2;            // string_0037
};

// The run's state shared by the tasks of one run.
struct TCommandRunState {
    std::string OutputFolder;   // the converter window's output folder
    std::string MergeFolder;    // the settings' temporary merge folder
    std::string SubtitleFolder; // the settings' folder of extracted subtitles
    bool ConsoleMerge = false;
    int MergeFrameWidth = 0, MergeFrameHeight = 0; // written when 0
    int MergePartCounter = 0;
    bool HooksDisabled = false;
    bool SubtitleFilterBurn = false; // the item's verdict: picture subtitles through the overlay
    int JoinerFileCount = 0;         // files held by the joiner
    int TaskIndex = 0;               // the item's index in the task list
    bool UseHardwareEncoders = false; // the hardware dialog's check box
    int ProcessorCount = 0;           // 0: GetProcessorCount()
    std::vector<std::string> ListBox_merge;     // merge-part outputs of this run
    std::set<std::string> GivenOutputNames;     // every output name given out in this run
    // Written per task: the hooks the task raises and whether the encoder
    // makes preview pictures.
    bool VideoInputHook = false, VideoOutputHook = false;
    bool PreviewBitmap = true;
};

// The extracted subtitle file of a task's subtitle stream (the run's
// subtitle pass writes it): folder/<task>_<stream>.ass.
std::string ExtractedSubtitleFileName(const std::string& AFolder, int ATaskIndex, int ASubtitleIndex);

TInputOptionsx GetInputOptionsx(const TDVDItem& AItem);

// False (ARes untouched) when the item's PROFILE is "---" or its State "Done".
bool GetOutputOptionsx(TDVDItem& AItem, const TOutputDialogState& ADialog, const TOptionTexts& ATexts,
                       TCommandRunState& ARun, TOutputOptionsx& ARes);

// The whole task text: input options, -i input, output options, -y output.
// Raises plat::Exception for a file name QuoteFileArg refuses.
std::string TaskCommandLine(const TInputOptionsx& AInput, const TOutputOptionsx& AOutput);

// The -crf value used in place of -qscale for encoders that ignore -qscale
// ("" for other encoders), by QuickSetLevel 0..2.
std::string CrfForEncoder(const std::string& AEncoder, int AQuickSetLevel);

} // namespace converter
