// Merge planning of the conversion run: for every ticked merged row (a
// TDVDItem with Merge set whose parts are in MergeItem) the run either
// copies the parts one after another into one file (a copy merge: one task
// reading a concat list) or converts every part to a merge part with common
// rates and size and joins the parts after the tasks have ended (the merge
// step, converter/core/MergeStep).
//
// The plan of each merged row is kept on its own (TMergeGroupPlan, in
// TRunState::MergeGroups): the merge step joins each group with the values
// planned for that group, not with those of the last row planned. The run
// state's "last merge item" fields (MergeTargetOptions, MergeAspect,
// JoinWidth/Height, CopyMerge) still hold the last row's values for the
// route choice; Command.ConsoleMerge holds whether any row of the run needs
// the console tool.
//
// The copy test (IsCopyMerge) is strict: every part must have a picture
// (parts without video are never copied into one file with parts that have
// one), codecs, size, bit-rate mode, source extension and frame rate must
// agree, the row's own settings must all be "as the source", no part nor
// the row may ask for an edit of the picture or sound (a copy would drop
// it), and the row's container must be able to hold the parts' codecs (for
// every container).
//
// Texts are UTF-8. No widgets; the routines that need the FFmpeg libraries
// say so. Main thread only.
#pragma once

#include "converter/core/CommandLineBuilder.h"
#include "converter/core/OutputParameters.h"
#include "shell/model/MergeFrame.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct TDVDItem;
class TDVDItemList;

namespace converter {

struct TRunState;

// Set when the merge window confirmed at least one merge group: parts
// without sound then get a silent track and the common size.
extern bool MergeEnabled;

// The rates one option text asks for (Get5vluae_xp); 0 where it asks none.
struct MergeRates {
    int64_t VideoBitrate = 0; // kbit/s
    int64_t AudioBitrate = 0; // kbit/s
    double FrameRate = 0;
    int SampleRate = 0;
    int Channels = 0;
};

// Reads "-b:v", "-b:a", "-ac", "-ar" and "-r" (each the first time it stands
// as an option of the text, split as the engine splits it; the bit rates'
// last character, the unit "k", dropped). A value that cannot be read is 0.
MergeRates Get5vluae_xp(const std::string& DVD_join_option);

// What the copy test found over the parts that have a picture.
struct TMergeFacts {
    bool Same = true;         // the parts with a picture agree
    bool AllHaveVideo = true; // no part lacks a picture
    int VideoParts = 0;       // parts with S_WIDTH above 0
    std::string Aspect;       // the first part's aspect, empty when parts differ
    int LargestWidth = 0, LargestHeight = 0, SmallestHeight = 0;
    int FirstWidth = 0, FirstHeight = 0; // the first part's source size
    std::string VideoCodec, AudioCodec;  // the first part's codec texts
    double FrameRate = 0;                // the first part's frame rate
};
TMergeFacts MergeFactsOf(const TDVDItem& ARow);

// Whether ARow's own settings fit a copy of its parts: encoders automatic
// or found in the parts' codec texts ("h265" read as "h.265"), the size and
// frame rate as the parts', every rate as the source. ADefaultVideoCodec is
// the default video encoder of the row's extension (FindOutputCodecs kind
// 1; "" when none is found): with an automatic encoder it must be the parts'
// codec except for ".mp4", ".mkv" and ".mov", which hold more than their
// default.
bool MergeSettingsFit(const TDVDItem& ARow, const TMergeFacts& AFacts, const std::string& AAutoText,
                      const std::string& ADefaultVideoCodec);

// The codec's name at the head of a decoder's codec text, lower case:
// "h264" for "h264(h.264 / avc / mpeg-4 avc / mpeg-4 part 10)", "aac" for
// "aac (lc) / none"; "mpeg4" for the add path's "xvid" and "divx".
std::string CodecShortName(const std::string& ACodecText);

// The whole copy test. AHolds(ext, codec) tells whether the container of
// the extension can hold a stream of that codec (ContainerHoldsCodec),
// asked with the parts' codec names (CodecShortName). A row or a part with
// an edit made on decoded frames (a trim, a watermark, a rotation, drawn
// subtitles, a crop, an effect, a flip or turn, another volume) is never
// copied.
bool IsCopyMerge(const TDVDItem& ARow, const TMergeFacts& AFacts, const std::string& AAutoText,
                 const std::string& ADefaultVideoCodec,
                 const std::function<bool(const std::string& ext, const std::string& codec)>& AHolds);

// Whether libavformat's muxer for the extension can store the codec (its
// short name as the decoder reports it, e.g. "h264", "wmv2"). False when it
// cannot tell (an unknown name, libraries not loaded). Needs the FFmpeg
// libraries.
bool ContainerHoldsCodec(const std::string& AExt, const std::string& ACodec);

// The picture size of the joined output: shell::MergeFrameSize of the
// parts with a picture (shell/model/MergeFrame), the rule the merge window's
// pack shows too.
using TJoinSize = shell::TMergeFrame;
// The size the output-parameter dialog asks instead: its custom size when
// the size switch is down (an edit that cannot be read keeps the computed
// value), else the size button's "W*H" unless it shows one of the
// automatic texts; else AComputed.
TJoinSize DialogJoinSize(TJoinSize AComputed, const TSetDialogState& ADialog, const std::string& AAutoText,
                         const std::string& AAutoText2);

// Parts larger than 1920 x 1080 with an H.264 or HEVC encoder chosen in the
// dialog ("libx26", "h26", "hevc_" in its lower-cased text) are converted
// by the console tool.
bool NeedsConsoleMerge(int AFrameWidth, int AFrameHeight, const std::string& AVideoEncoderText);

// The common rates of the parts.
struct TMergeRateSums {
    int64_t VideoSum = 0;
    int VideoCount = 0;
    int64_t LargestAudio = 0;
    int LargestChannels = 0;
    int LargestSampleRate = 0;
    double LargestFrameRate = 0;
    void Add(const MergeRates& ARates); // sample rate capped at 48000
};
// "-b:v <avg>k -b:a <max>k -ac <max, at most 2> -ar <max> " and "-r <max> "
// when a frame rate was asked (the average 1000 when no part has a video
// bit rate, the audio rate 128 when none has one).
std::string MergeTargetOptionsText(const TMergeRateSums& ASums);

// The text of a concat list: one line "file '<path>'" per file, every "'"
// of a path written as '\'' , lines ending in CR LF. A path holding a line
// break (LF or CR) would end its line and add directives of its own: it is
// refused (plat::Exception naming the path).
std::string ConcatListText(const std::vector<std::string>& APaths);

// The silent track of part j of group g in the merge folder:
// folder/temp<g>-<j>.wav (the group in the name keeps the tracks of two rows
// apart while both wait for their tasks). The run lists every track it asks
// for in TRunState::SilentTracks: only those are its own to delete.
std::string SilentTrackPath(const std::string& AMergeFolder, int AGroup, int APart);
// The ledger of the silent tracks runs made in a merge folder
// (folder/Merge_Temp_SilentTracks.txt, one path a line): a track is
// written into it before it is made, so that a run killed meanwhile leaves
// its name for the next one's ClearMergeFolder. Best effort (a ledger that
// cannot be written only loses that clean-up).
std::string SilentTrackLedgerPath(const std::string& AMergeFolder);
void RecordSilentTrack(const std::string& AMergeFolder, const std::string& ATrack);
// The length a part's silent track gets: two seconds more than the part, in
// seconds as dot text. The part's task ends with its picture ("-shortest"):
// the track is only long enough never to end before it.
std::string SilentTrackSeconds(int64_t AFDuration);

// One part's output options as built, and what the part goes out with.
struct TPartOutput {
    std::string Options;
    bool Picture = false; // it has a picture of its own and no "-vn"
    bool Sound = false;   // its own sound (no "-an") or a silent track
};
// The output options the join of a group takes, decided by the whole group:
// those of the first part with its own sound (no "-an") and a picture, else
// the first with its own sound, with a silent track and a picture, with a
// silent track, with a picture, else the first part; without "-an" when any
// part has sound and without "-vn" when any part has a picture. "" for no
// part.
std::string GroupJoinOptions(const std::vector<TPartOutput>& AParts);

// The plan of one merged row.
struct TMergeGroupPlan {
    int ItemIndex = -1;        // the row's index in the task list
    int Group = 0;             // its Merge_index + 1 (the number in its part names)
    bool Copy = false;         // a copy merge (no merge step)
    bool ConsoleMerge = false; // its parts go through the console tool
    std::string TargetOptions; // MergeTargetOptions
    std::string Aspect;        // MergeAspect
    int JoinWidth = 0, JoinHeight = 0;
    std::string Ext;                   // the row's output extension
    std::string OutputName;            // the row's output name (OUTPUT)
    std::string OutputOptions;         // the join's output options (GroupJoinOptions of its parts)
    std::vector<std::string> Parts;    // its merge part files, in part order
    bool Failed = false;               // a task was refused or its list not written: the row is not joined
    int FirstTask = -1, TaskCount = 0; // its TaskMap entries
};

// What the planning needs from the window and the run.
struct TMergePlanHost {
    // Builds the output options of the item (GetOutputOptionsx with the
    // dialog); false: the item gives no task.
    std::function<bool(TDVDItem& item, TOutputOptionsx& out)> BuildOutput;
    // Builds the input options (GetInputOptionsx).
    std::function<TInputOptionsx(TDVDItem& item)> BuildInput;
    // Submits one task of the item (DoAddFile with the extra audio file, ""
    // none) and, when the engine took it, its Memo1 line and its TaskMap
    // entry (AItemIndex, AMergePart, APartIndex); false when the task was
    // refused.
    std::function<bool(TDVDItem& item, const TInputOptionsx& in, const TOutputOptionsx& out, const std::string& wavfile,
                       int itemIndex, int mergePart, int partIndex)>
        AddFile;
    // Adds an entry to TaskItemIndexes.
    std::function<void(int itemIndex)> AddTaskItemIndex;
    // The default video encoder of an extension ("" none).
    std::function<std::string(const std::string& ext)> DefaultVideoCodec;
    // Whether the extension's container holds the codec.
    std::function<bool(const std::string& ext, const std::string& codec)> ContainerHolds;
    // Makes a silent track of ASeconds and waits until it is written; false
    // when it could not be made.
    std::function<bool(const std::string& file, const std::string& seconds)> MakeSilence;
    // Shows an error of the planning (a concat list not written); may be empty.
    std::function<void(const std::string& text)> ShowError;
    TSetDialogState Dialog;
    std::string AutoText = "Auto";         // string_0073
    std::string AutoText2;                 // string_0074
    std::string OriginalText = "Original"; // string_0050
};

// Plans the merged row at AItemIndex of AList into ARun: adds its tasks,
// TaskMap entries, one TaskItemIndexes entry and its TMergeGroupPlan. A
// member cut into two or more clips gives one part per clip, in order.
// Raises plat::Exception when a concat list cannot be written (a path with
// a line break, a folder that cannot be written).
void PlanMergeItem(TDVDItemList& AList, int AItemIndex, TRunState& ARun, const TMergePlanHost& AHost);

struct TTaskBuildEnv;
// The planning's host made of the run's task-building environment: the
// option builders, DoAddFile and SubmitTask (errors through AEnv.ShowError),
// FindOutputCodecs and ContainerHoldsCodec. The dialog, its texts and the
// silent-track maker are the caller's to fill in.
TMergePlanHost MergePlanHostFor(TRunState& ARun, const TTaskBuildEnv& AEnv);

// Whether a file can be made in the folder: a probe file is created and
// removed again (the permission bits alone do not tell: a read-only file
// system, a folder root may not write either). The system's reason in
// AWhy when not. The run asks it of the output folder before its first
// task, so that a merged row's parts are not converted for a join that
// could not be written.
bool FolderTakesFiles(const std::string& AFolder, std::string& AWhy);

// Resets the run fields of an item (as the run does for a plain item).
void ResetRunFields(TDVDItem& AItem);

} // namespace converter
