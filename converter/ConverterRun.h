// The conversion run of the converter window: Run's click (preparation,
// covers, the subtitle pass, task building, the route), Cancel, the
// engine's progress, preview and end events, the one-second Timer1, the
// console route and the end of the run (end window, end action).
//
// The window owns one TConverterRun (TConverter_form::RunControl). The
// logic without widgets is in converter/core (ConversionRun,
// TaskSubmission, RunProgress); this unit reads the window's and the
// settings' controls and shows the message boxes.
//
// The console route runs the tool from an argument vector (never a
// shell), one task at a time, on a runner thread of its own that reads the
// tool's output lines; the main thread takes the lines and the ends from a
// 50 ms timer, so no event loop nests while the tool runs. A cancel, a
// close of the window and the destruction stop the tool (its process
// group) and join the runner.
//
// Main thread only (the runner thread touches nothing but its own queue).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct TProgressInfo;
struct TPreviewInfo;
struct TTerminateInfo;
namespace ui {
class TTimer;
}

namespace converter {

class TConverter_form;
class TCompletionSound;
struct TTaskEndTexts;

// The texts of a task's end (converter/core/RunProgress TaskEnded) and the
// row's text of a failed task or join, in the program's language.
TTaskEndTexts TaskEndTexts();
std::string FailedTaskMark();

// Replaceable services of the run (tests).
struct TRunSeams {
    // Whether the console tool has libsvtav1 (empty: asked once from the
    // tool's encoder list).
    std::function<bool()> ToolHasSvtAv1;
    // Plays the completion sound (empty: the program's player).
    std::function<void(const std::string& file)> PlaySound;
    // Random numbers for the ringtone fallback names.
    std::function<int()> Random;
    // Told at the end of every run that started tasks (both routes), once
    // the end window is shown or left out: whether it was shown.
    std::function<void(bool endWindowShown)> Ended;
    // Told after a task's progress or end set its row's progress (the
    // item's index in the task list and its Progress); empty: nothing.
    std::function<void(int AItemIndex, int AProgress)> RowProgress;
};
TRunSeams& RunSeams();

// The console tool's AV1 encoders, from its encoder list (asked once per
// tool path, for at most 20 s; RunSeams().ToolHasSvtAv1 answers instead
// when set, libaom-av1 then counted as there). A task that asks for
// libaom-av1 gets libsvtav1 when the tool has it, else keeps libaom-av1.
struct TToolAv1Encoders {
    bool SvtAv1 = false;
    bool AomAv1 = false;
};
TToolAv1Encoders ConsoleToolAv1Encoders();
// Whether a command line asks for libaom-av1.
bool CommandUsesAomAv1(const std::string& ACommand);

class TConverterRun {
public:
    explicit TConverterRun(TConverter_form& AForm);
    ~TConverterRun();
    TConverterRun(const TConverterRun&) = delete;
    TConverterRun& operator=(const TConverterRun&) = delete;

    void run_buttonClick();
    void cancel_buttonClick();
    // The run's own steps of a cancel (before the engine is stopped).
    void CancelSteps();

    // The encoder component's events (main thread).
    void Progress(const TProgressInfo& AInfo);
    void PreviewBitmap(const TPreviewInfo& AInfo);
    void Terminate(const TTerminateInfo& AInfo);
    void Timer1Timer();

    // The console route's tool runs (a runner thread is working).
    bool ConsoleBusy() const { return FConsoleThread.joinable(); }
    // Lets events run until the console route has ended.
    void WaitForConsoleEnd();

    void DisabledAllButton();
    void EnabledAllButton();

    // The end of a run after its tasks (and, for merges, after the merge
    // step or Merge_CMD, which call it when they are done): the temporary
    // merge files deleted, Run back, the wait window closed, and, unless the
    // run was stopped or wrote nothing, the end window and (after a run
    // without failures) the end action. The log window that an error
    // message's "Find Log File" opens is modal: the end window comes after
    // it is closed, never over it.
    void FinishRun();

    // The subtitle pass's extraction task is running.
    bool SubtitlePassRunning() const { return FSubtitlePass; }
    // Run's click is still preparing the run (covers, subtitle pass, tasks).
    bool Preparing() const { return FPreparing; }
    // Plays the completion sound (RunSeams().PlaySound when set).
    void PlayCompletionSound(const std::string& AFile);

private:
    struct TConsoleEvent {
        enum TKind { ceLines, ceTaskEnd, ceAllEnded } Kind = ceLines;
        int Task = -1;
        std::vector<std::string> Lines;
        bool Succeeded = false;
        std::string Detail;
    };
    struct TConsoleJob {
        int Task = -1;
        std::vector<std::string> Argv;
    };

    bool Prepare();
    bool MakeCovers(const std::string& AMergeFolder);
    bool SubtitlePass(const std::string& ASubtitleFolder);
    void StartConsoleRoute();
    void PollConsole();
    void ConsoleRunner(std::vector<TConsoleJob> AJobs);
    void RunEnded();
    void RestoreWindow();
    void Tip(int ATag, const std::string& AText, bool* AOk = nullptr);
    void ShowTaskError(const std::string& AText);
    void RunEndAction();
    // The end window and the end action of a finished run; while the log
    // window is open (or about to open) from an error message, later.
    void ShowRunEnd(int AFinishedCount, bool AEndAction);
    std::string MergeFolder() const;
    std::string SubtitleFolder() const;

    TConverter_form& F;
    std::unique_ptr<TCompletionSound> FSound;
    std::vector<bool> FSavedEnabled;
    bool FSubtitlePass = false;
    bool FSubtitlePassEnded = false;
    bool FPreparing = false;
    uint64_t FPreviewTick = 0;
    bool FPreviewTickSet = false;

    // The console route.
    std::thread FConsoleThread;
    std::atomic<bool> FConsoleStop{false};
    std::mutex FConsoleLock;
    std::vector<TConsoleEvent> FConsoleEvents; // under FConsoleLock
    ui::TTimer* FConsoleTimer = nullptr;
    int FConsoleTask = -1;
    std::vector<int64_t> FConsoleDurations; // each task's own length (µs, 0 unknown)
    std::vector<std::string> FConsoleLines; // the tool's output of the running task (Memo2)
};

} // namespace converter
