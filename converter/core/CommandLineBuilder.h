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

#include "converter/core/OptionText.h"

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
    int QuickSetLevel = 1;     // the slider: 0 smallest ("Smaller"), 1 middle, 2 best ("Better")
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
    // The item's verdict of the subtitle pass: true, a picture subtitle goes
    // through the overlay; false for an embedded stream, the pass read it
    // into its file in this run.
    bool SubtitleFilterBurn = false;
    int JoinerFileCount = 0;                // files held by the joiner
    int TaskIndex = 0;                      // the item's index in the task list
    bool UseHardwareEncoders = false;       // the hardware dialog's check box
    int ProcessorCount = 0;                 // 0: GetProcessorCount()
    std::vector<std::string> ListBox_merge; // merge-part outputs of this run
    std::set<std::string> GivenOutputNames; // every output name given out in this run
    // Written per task: the hooks the task raises and whether the encoder
    // makes preview pictures.
    bool VideoInputHook = false, VideoOutputHook = false;
    bool PreviewBitmap = true;
    // The burnt-in subtitle's filter when the hooks draw effects or
    // watermarks: the engine runs it on each frame after the hooks, so the
    // cue comes over their drawing (it is then not in the "-vf" chain).
    std::string FiltersAfterHooks;
    // With it, a picture subtitle stream of the source whose pictures are
    // its [sub] input (FiltersAfterHooks then overlays them); -1: none.
    int SubtitleStreamAfterHooks = -1;
};

// The extracted subtitle file of a task's subtitle stream (the run's
// subtitle pass writes it): folder/<task>_<stream>.ass.
std::string ExtractedSubtitleFileName(const std::string& AFolder, int ATaskIndex, int ASubtitleIndex);

TInputOptionsx GetInputOptionsx(const TDVDItem& AItem);

// False (ARes untouched) when the item's PROFILE is "---" or its State "Done".
bool GetOutputOptionsx(TDVDItem& AItem, const TOutputDialogState& ADialog, const TOptionTexts& ATexts,
                       TCommandRunState& ARun, TOutputOptionsx& ARes);

// The output options are built in groups of steps over one state record,
// each group reading and writing the record alone, in this order:
//   BuildCodecsAndRates  the dialog's values, channels, sample rate, size,
//                        frame rate, aspect, bit rates, encoders, unchanged
//                        source audio, volume, the container's rules, the
//                        audio options, the video encoder's name and
//                        options, hardware encoders, disc file names;
//   BuildGeometry        crop, the source's display rotation, fitting into
//                        the size and into a profile's own frame, aspect,
//                        the size option;
//   BuildOutputFile      the unique output name (and a merge part's entry);
//   BuildStreamsAndMaps  duration, subtitle and audio streams and their
//                        maps, burnt-in subtitles, the chosen track, flips
//                        and quarter turns;
//   BuildFinalRewrites   threads, the muxing queue, hooks, map fix-ups, the
//                        last adjustments, metadata and the filter chain;
//                        the item's size restored when it was exchanged.
// GetOutputOptionsx runs them; each can be run on a record alone.
struct TOutputBuild {
    TOutputBuild(TDVDItem& AItem, const TOutputDialogState& ADialog, const TOptionTexts& ATexts, TCommandRunState& ARun)
        : Item(AItem), Dialog(ADialog), Texts(ATexts), Run(ARun) {}
    TDVDItem& Item; // written: sizes, encoders, volume, subtext_on
    const TOutputDialogState& Dialog;
    const TOptionTexts& Texts;
    TCommandRunState& Run;

    TOptionText Options;                         // the options and the filter chain as built
    std::string Ext;                             // the output extension as the rules rewrite it
    bool Ringtone = false;                       // an .m4r output (40 s of an .m4a)
    std::string VideoCodec;                      // the video encoder ("" for the container's)
    std::string Aspect;                          // the aspect the geometry works with
    std::string Size;                            // the "-s" value ("" for none)
    long long OutWidth = 0, OutHeight = 0;       // the output picture
    long long SourceWidth = 0, SourceHeight = 0; // the picture it is made from
    std::string AspectChoice;                    // the item's aspect, a caption of none as Texts.Original
    std::string QscaleValue;                     // the -qscale that -crf replaced
    bool DiscTarget = false;                     // a -target makes the frame
    std::string DiscFilters;                     // a portrait picture's bars in a disc frame
    bool Exchanged = false;                      // the item's size exchanged for a quarter turn
    bool Deinterlace = false;                    // yadif wanted
    bool PictureGraph = false;                   // a picture subtitle's graph maps the picture
    std::string BurnFilter;                      // the subtitles filter at the chain's end ("" for none)
    // A picture subtitle drawn over the hooks' drawing: its stream and the
    // overlay graph the engine runs after the hooks (-1 and "" for none).
    int PictureSubtitleStream = -1;
    std::string PictureSubtitleGraph;
    bool SourceSize = false; // the output keeps the source's size (automatic)

    std::string Filename; // BuildOutputFile's result
    std::string Text;     // BuildFinalRewrites' result: the whole options
};
void BuildCodecsAndRates(TOutputBuild& S);
void BuildGeometry(TOutputBuild& S);
void BuildOutputFile(TOutputBuild& S);
void BuildStreamsAndMaps(TOutputBuild& S);
void BuildFinalRewrites(TOutputBuild& S);

// The whole task text: input options, -i input, output options, -y output.
// Raises plat::Exception for a file name QuoteFileArg refuses.
std::string TaskCommandLine(const TInputOptionsx& AInput, const TOutputOptionsx& AOutput);

// The -crf value used in place of -qscale for encoders that ignore -qscale
// ("" for other encoders), by QuickSetLevel 0..2.
std::string CrfForEncoder(const std::string& AEncoder, int AQuickSetLevel);

} // namespace converter
