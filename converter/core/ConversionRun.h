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
#include <string>
#include <vector>

namespace converter {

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
    // The item whose options are being built (index in the task list).
    int CurrentItem = -1;
    // One line per engine task, line p for task p (SubmitTask): the item
    // index, a blank and the task's whole command line (Memo1Line).
    std::vector<std::string> Memo1;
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

    // The merge planning and the merge step (converter/core/MergePlan,
    // MergeStep): the plan of every merged row of the run in list order,
    // the silent tracks made for its parts, and whether any row's parts go
    // through the console tool.
    std::vector<TMergeGroupPlan> MergeGroups;
    std::vector<std::string> SilentTracks;
    bool AnyConsoleMerge = false;
};

} // namespace converter
