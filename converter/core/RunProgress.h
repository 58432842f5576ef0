// The progress arithmetic of a conversion run and the bookkeeping of its
// task ends and of its end: what the converter window's progress event,
// its one-second Timer1 and its termination event do to the run's state
// and to the items. No widgets; main thread only.
#pragma once

#include "converter/core/ConversionRun.h"

#include <cstdint>
#include <functional>
#include <string>

struct TDVDItem;
class TDVDItemList;

namespace converter {

// A progress event of task ATaskIndex at ACurrent of its own length ATotal
// (the engine's event, or the console tool's time against the task's own
// length): the task is started, its item (or merge member) gets Progress,
// _converter, CurrentDuration and TotalDuration; a clipped item counts over
// all its clips. A length that is not known (ATotal 0 or less) and an item
// whose earlier task failed change no percentage. Returns the task's item
// index (-1 for a task outside the run's map).
int TaskProgress(TRunState& Run, TDVDItemList& AList, int ATaskIndex, int64_t ACurrent, int64_t ATotal);

// The remaining-time text: "Analyzing..." when negative, "hh:mm:ss" up to
// 24 hours, "24h+" above.
std::string RemainingTimeText(int64_t ARemainingMicroseconds);

// One tick of Timer1 (a second): elapsed and remaining times of the
// items, each item once however many tasks it has (one second more per
// tick), "AWaiting" (string_0088) for items none of whose tasks has
// started; an item with a failed task keeps its text.
void TimerTick(TRunState& Run, TDVDItemList& AList, const std::string& AWaiting);

// The final name of an ".m4r" ringtone or ".m4b" audiobook that the
// engine wrote as "name.m4r.m4a": moved (never over an existing file) to
// "name.m4r", else to "name_<ARandom()>.m4r"; the name it has in the end
// (the old one when both moves fail, or for any other file).
std::string FinalOutputName(const std::string& AFile, const std::function<int()>& ARandom);

// Moves a finished output from its work name AWork to AFinal, never over
// an existing file (then "stem_1.ext", "stem_2.ext", ... with ".m4r" /
// ".m4b" before an ".m4a" kept in the extension); the name it has in the
// end (AWork when every move failed; AWork too when AFinal is empty).
std::string MoveToFinalName(const std::string& AWork, const std::string& AFinal);

struct TTaskEndTexts {
    std::string SubtitleFailed; // string_0079
    std::string TaskFailed;     // string_0086
    std::string HardwareHint;   // string_0690
    std::string FailedMark;     // the row's text of a failed task
    std::string StoppedMark;    // the row's text of a task the user stopped (string_0506)
    // Why a finished task failed all the same: its output has no sound
    // (ConvOutputNoSound) or no picture (ConvOutputNoPicture).
    std::string OutputNoSound = "The converted file has no sound, which an audio format needs. It has been removed.";
    std::string OutputNoPicture = "The converted file has no picture, which a video format needs (choose an audio "
                                  "format for a file of sound alone). It has been removed.";
};

// Whether a written file holds a stream of the kind (okAny: always; a file
// the decoder cannot open holds none). Read with the decoder component;
// true when its libraries cannot be loaded (nothing can be judged then).
bool OutputHoldsKind(const std::string& AFile, TOutputKind AKind);

struct TTaskEndResult {
    int ItemIndex = -1;
    bool Succeeded = false;
    bool PlaySound = false; // the completion sound is due
    std::string ErrorText;  // the error tip's text ("" none)
    std::string OutputFile; // the task's output under its final name ("" unless it succeeded)
};

// The end of one task (engine task or console line). AFinished: the
// engine's finished flag or a console status of 0; AException: the
// engine's exception flag. A succeeded task marks its item done at 100 %
// once all its tasks ended and none failed (a clip that failed keeps the
// item failed; a merge member's item at 90 % when all its parts ended); a
// task the user stopped (Run.ConsoleStop) shows StoppedMark and keeps its
// output (finished by the stop); a task with a FinalFile has its output
// moved there (MoveToFinalName) when it succeeded or was stopped, and its
// work file removed when it failed; a failed one shows FailedMark, counts in
// Run.FailedTasks, has its output file removed (never a broken file under
// the final name; the run's output names are new ones) and, with an
// exception, gives the error text: the file's name, string_0086 and the
// reason (the entry's FailureReason, when set). A task that ended well but
// whose output lacks the kind of stream its entry's OutputKind asks for
// (OutputHoldsKind) fails the same way, with OutputNoSound or
// OutputNoPicture as its reason. AHardwareHint: the hardware
// dialog's box is ticked. ASoundWanted: the completion-sound switch is down
// and its file exists.
TTaskEndResult TaskEnded(TRunState& Run, TDVDItemList& AList, int ATaskIndex, bool AFinished, bool AException,
                         const TTaskEndTexts& ATexts, bool AHardwareHint, bool ASoundWanted,
                         const std::function<int()>& ARandom);

// The number of items that really finished in the run (done).
int FinishedItemCount(const TDVDItemList& AList);

// What the end of the whole run leads to.
struct TRunEndDecision {
    bool ShowEndWindow = false;
    bool RunEndAction = false;
};
// No end window and no end action after a cancelled run or one that wrote
// no output; the end window but no end action when a task failed.
TRunEndDecision DecideRunEnd(const TRunState& Run, const std::string& ALastOutputFile);

} // namespace converter
