// The state of one conversion run of the converter window, shared by the
// run's preparation and task building, the task submission (DoAddFile),
// the console route, the engine-event and progress handlers and the merge
// planning and merge step. No widgets: the converter window owns one
// TRunState (TConverter_form::Run) and hands it to the routines of
// converter/core that work on it.
//
// Main thread only, except where a field says otherwise: the engine's
// hooks read TaskItemIndexes on the engine's thread while tasks run; it is
// written only while no task runs (before the engine's Start).
#pragma once

#include "converter/core/CommandLineBuilder.h"
#include "converter/core/MergePlan.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct TDVDItem;
class TDVDItemList;
namespace plat {
class TBitmap;
}

namespace converter {

// The kind of stream a task's output must hold to count as done: sound
// for an audio profile, a picture for a video one (the GIF's included).
enum class TOutputKind { okAny, okSound, okPicture };

// One engine task of the run, in task order.
struct TTaskMapEntry {
    int ItemIndex = -1; // the item's index in the task list
    int MergePart = 0;  // 1: a member of a re-encoded merge
    int PartIndex = 0;  // the member's index in the item's MergeItem
    bool Started = false;
    bool Finished = false;
    // The task's whole command line (as the engine got it) and its output
    // file (SubmitTask, converter/core/TaskSubmission, writes both).
    std::string Command;
    std::string OutputFile;
    // A task that writes its output under a work name (OutputFile) in the
    // output folder: the name its output gets when it ends ("" none). A
    // run killed meanwhile leaves no cut-off file under the final name.
    std::string FinalFile;
    // What its output must hold (okAny: not looked at, as for merge parts
    // and subtitle extractions).
    TOutputKind OutputKind = TOutputKind::okAny;
    // The task ended without its output (failed or cancelled).
    bool Failed = false;
    // Why it failed (the engine's or the console tool's reason, one line),
    // set by the run before the task's end is counted.
    std::string FailureReason;
    // Its subtitle is drawn by the hooks or burnt in by the engine's filters
    // after them, not by its line (SubmitTask, from the run's
    // FiltersAfterHooks; BuildRunTasks, from the item's drawn cues).
    bool SubtitleByHooks = false;
};

// The end action chosen on the window's end-action panel.
enum TEndAction : int {
    eaNothing = 0,
    eaOpenOutputFolder = 1,
    eaCloseProgram = 2,
    eaRestart = 3,
    eaShutDown = 4,
};

struct TRunState {
    // What the option builders read and write for each task: the folders,
    // the merge-part outputs of the run (ListBox_merge), ConsoleMerge,
    // MergeFrameWidth/Height, MergePartCounter, HooksDisabled and the verdict
    // of the item being built (SubtitleFilterBurn).
    TCommandRunState Command;

    std::vector<TTaskMapEntry> TaskMap;
    // The item index per entry: one per plain task, per clip task and per
    // copy merge, and one per re-encoded merge item (not per member).
    std::vector<int> TaskItemIndexes;
    // Per engine task, the start time in the source (microseconds) its
    // drawn cues count from (a clip's own start); read by the hooks.
    std::vector<int64_t> TaskStartTimes;
    // The item whose options are being built (index in the task list).
    int CurrentItem = -1;
    // One line per engine task, line p for task p (SubmitTask): the item
    // index, a blank and the task's whole command line (Memo1Line).
    std::vector<std::string> Memo1;
    // The run log's command lines: every task command submitted in this
    // run as its Memo1 line (the arguments as the engine reads them back),
    // a refused one followed by its error. The window adds them to the log
    // that "Find log file" saves.
    std::vector<std::string> CommandLog;
    // The subtitle pass's verdict per item (index in the task list).
    std::vector<bool> SubtitleFilterBurn;
    int64_t ClipDurationSum = 0;

    // The console route.
    bool ConsoleRunning = false;
    bool ConsoleStop = false;
    int ConsoleItemIndex = -1;
    int ConsoleMemberIndex = 0;

    // The merge planning of the last merge item planned in this run.
    std::string MergeTargetOptions;
    std::string MergeAspect;
    std::string OutputFormatName;
    int JoinWidth = 0, JoinHeight = 0;
    bool CopyMerge = false; // the last merge item planned became a copy merge

    // Of the last task submitted.
    std::string LastOutputOptions, LastOutputName, LastExtraInputs;

    // The progress handlers.
    bool WatermarksFitted = false;
    uint64_t PreviewTick = 0;

    int EndAction = eaNothing;
    // The run ended its tasks (the end event of the whole run came).
    bool Ended = true;
    // Tasks whose end reported a failure (engine finished flag clear, an
    // exception, a console tool status other than 0) in this run.
    int FailedTasks = 0;

    // The merge planning and the merge step (converter/core/MergePlan,
    // MergeStep): the plan of every merged row of the run in list order,
    // the silent tracks made for its parts, and whether any row's parts go
    // through the console tool.
    std::vector<TMergeGroupPlan> MergeGroups;
    std::vector<std::string> SilentTracks;
    bool AnyConsoleMerge = false;
};

// --- Preparation (no widgets) ------------------------------------------------

// The free bytes of the file system a folder is on: statvfs on the folder
// itself (its nearest existing parent while it does not exist yet), in
// floating point; negative when it cannot be read.
double FolderFreeBytes(const std::string& AFolder);
// The free-space probe the run uses (replaceable in tests; empty: the one
// above).
std::function<double(const std::string&)>& FreeSpaceProbe();
double ProbeFreeBytes(const std::string& AFolder);

// The output folder's free space: below 0.5 GiB the run is refused, below
// 5 GiB the user is asked.
enum class TSpaceVerdict { svEnough, svAsk, svRefuse };
TSpaceVerdict OutputSpaceVerdict(double AFreeBytes);
// The merge folder's check: the estimated sizes (Size_t) of the ticked
// merge items, in megabytes, above 70 % of the free megabytes.
bool MergeSpaceShort(const TDVDItemList& AList, double AMergeFolderFreeBytes);
// Whether any item (ticked or not) has effects or watermarks while the
// largest output width times the largest output height over all items is
// at least 1920 x 1080.
bool LargeOutputWithEffects(const TDVDItemList& AList);
// Whether an item needs video hooks in a run (effects, watermarks, drawn
// cues) unless the run disabled them.
bool ItemNeedsHooks(const TDVDItem& AItem);

// The console tool's arguments that take an item's cover picture (after
// the tool's own "-nostdin"); whether the item gets one: not for audio
// sources (AAudioFilter: the open dialog's audio-file filter text).
bool ItemGetsCover(const TDVDItem& AItem, const std::string& AAudioFilter);
std::vector<std::string> CoverArgs(const TDVDItem& AItem, const std::string& AMergeFolder, int AItemIndex);

// The subtitle pass for one item.
struct TSubtitlePass {
    bool Burn = false;           // the verdict before the extraction (embedded stream chosen)
    bool Extract = false;        // an extraction task to run
    std::string Command;         // its command line (when Extract)
    std::string AssFile;         // the file it writes
    std::string ExternalCueFile; // an external file to read the cues from
};
// ANoSubtitle, AAddFile: the entries "string_0005" and "string_0006".
// An embedded stream's number is the digits after its entry's last comma;
// an entry without one gets no extraction, nor does a source or subtitle
// name the quoting refuses (the stream is then burnt in; nothing throws).
TSubtitlePass PlanSubtitlePass(const TDVDItem& AItem, int AItemIndex, const std::string& ASubtitleFolder,
                               const std::string& ANoSubtitle, const std::string& AAddFile);

// The run's drawing into one output frame of engine task ATask (on the
// engine's thread): nothing while the run disabled hooks; ADrawOther (the
// effects and watermarks of other units) first, then the item's drawn cue
// over them, at the task's own start in the source (TaskStartTimes, a
// clip's start) + APTS. Reads only what is written before the
// engine starts.
void DrawTaskFrame(const TRunState& Run, int ATask, TDVDItem& AItem, plat::TBitmap* AFrame, int64_t APTS,
                   const std::function<void()>& ADrawOther);

// --- Task building -------------------------------------------------------------

struct TTaskBuildEnv {
    // GetOutputOptionsx with the window's dialog state and texts.
    std::function<bool(TDVDItem& AItem, TOutputOptionsx& AOut)> BuildOutput;
    std::function<void(TDVDItem& AItem, TInputOptionsx& AIn)> BuildInput; // empty: GetInputOptionsx
    std::string ProfileContainer, ProfileResolution, AudioFilesFilter;
    std::function<int(const std::string& ACommand, std::string& AError)> AddTask;
    // Plans a merge item with the environment of the build it is in (its
    // tasks go through that one's AddTask and ShowError); empty: merge
    // items are left out.
    std::function<void(int AItemIndex, const TTaskBuildEnv& AEnv)> PlanMerge;
    std::function<void(const std::string& AError)> ShowError;
    // Empties the engine's task list (BuildRunTasksAndRoute's second build).
    std::function<void()> ClearTasks;
    // The message that names the items left out because their output is a
    // picture alone (GIF) and their source has none (language key
    // ConvNoPictureSkipped); the names follow it, one a line.
    std::string NoPictureText =
        "These files have no picture, so they cannot become a GIF animation. They are left out of the conversion:";
    // The message that names the sources left out because they are no
    // longer plain files (language key ConvSourceNotAFile); the names
    // follow it, one a line.
    std::string NotAFileText = "These files are no longer ordinary files (a named pipe, a folder or a device has "
                               "taken their place), so they are left out of the conversion:";
    // The message that names the items left out because their output is
    // sound alone and their source has none (language key
    // ConvNoSoundSkipped); the names follow it, one a line.
    std::string NoSoundText =
        "These files have no sound, so they cannot become an audio file. They are left out of the conversion:";
    // The message that names the items whose output container cannot hold
    // a kind of their ticked tracks (language key ConvTracksNotHeld); the
    // names follow it, one a line. They are converted without those tracks.
    std::string TracksNotHeldText = "The output format cannot hold every ticked track of these files (subtitles, "
                                    "several audio tracks). They are converted without those tracks:";
    // The row's text of an item whose task the engine refused.
    std::string FailedMark;
};

// Whether an output extension holds a picture alone (an animation without
// sound): a source without a picture makes nothing of it.
bool PictureOnlyOutput(const std::string& AExt);
// Whether an item's output would have no sound: its source has none and no
// added sound file is ticked.
bool SoundlessSource(const TDVDItem& AItem);

// Steps 12 and 13 of a run: clears the run's task lists and adds one task
// per ticked plain item and per clip (merge items through PlanMerge). A
// task the engine refuses, or whose file names cannot be quoted, is shown
// through ShowError and left out. Items whose output is a picture alone and
// whose source has no picture are left out before any task is built, all
// named in one ShowError message (NoPictureText); so are items whose
// output is sound alone (an audio-file extension) and whose source has none
// (NoSoundText), and items whose source (or a merged row's member) is no
// longer a plain file (a named pipe would block the opening for ever),
// named in one message (NotAFileText), their rows marked FailedMark and
// counted in FailedTasks. Ends with TaskItemIndexes and
// TaskStartTimes holding one entry per engine task. Returns the number of
// tasks.
// A clip bound of a ClipList text in microseconds (digits after optional
// blanks; 0 otherwise).
int64_t ClipTime(const std::string& AText);

int BuildRunTasks(TRunState& Run, TDVDItemList& AList, const TTaskBuildEnv& AEnv);

// --- Route ---------------------------------------------------------------------

enum class TRunRoute { rrNone, rrInProcess, rrConsole, rrConsoleMerge };
// The route of a run whose tasks are built: the console tool for big
// pictures, a G2M source, deinterlacing by option or an AV1 encoder, the
// console concat for merges of big or hardware-encoded members, else the
// engine. Decided on options and sizes only (never on file names). A run
// whose items need hooks stays with the engine (the tool has none).
TRunRoute ChooseRoute(TRunState& Run, const TDVDItemList& AList);

// BuildRunTasks, then ChooseRoute. A console merge runs every task's line
// through the console tool, which has no hooks: a subtitle that a task
// draws with its hooks or burns in after them is not in its line, and
// would be lost. Such a run is built again with the hooks off
// (HooksDisabled, as nothing draws on them there), so that each line burns
// its own subtitle in (drawn cues from the subtitle pass's file); the first
// build's run state is put back first, and its messages are not shown
// twice.
TRunRoute BuildRunTasksAndRoute(TRunState& Run, TDVDItemList& AList, const TTaskBuildEnv& AEnv);

} // namespace converter
