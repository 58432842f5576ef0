// Task submission of a conversion run (DoAddFile), the console route's
// rewrites of a task's arguments and the reading of the console tool's
// progress lines (Memo2Change). No widgets, no engine: the window hands the
// text DoAddFile returns to the encoder component's AddTask (SubmitTask
// below keeps the run's lists in step with the engine's task indexes).
//
// Every command line here is an argument vector first: the option texts of
// the builders are split by the engine's splitter (engine/MyUtils SplitArgs),
// options are found, removed and added as whole arguments, and the vector is
// joined again with QuoteArg (file names through QuoteFileArg). So no file
// name, title or metadata value is ever searched or rewritten as if it were
// an option, and no text can leave its argument.
#pragma once

#include "converter/core/CommandLineBuilder.h"
#include "converter/core/ConversionRun.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct TDVDItem;

namespace converter {

// An option text as arguments.
class TArgList {
public:
    TArgList() = default;
    explicit TArgList(const std::string& AText) { Append(AText); }
    // Appends the arguments of an option text (split as the engine splits).
    void Append(const std::string& AText);
    void AppendArg(const std::string& AArg) { FArgs.push_back(AArg); }
    void AppendList(const TArgList& AOther);
    void Prepend(const TArgList& AOther);
    // The position of the first argument equal to AName at or after AFrom
    // (-1 none).
    int Find(std::string_view AName, int AFrom = 0) const;
    bool Has(std::string_view AName) const { return Find(AName) >= 0; }
    // Whether the option occurs with a value beginning with APrefix.
    bool HasWithValue(std::string_view AName, std::string_view APrefix) const;
    // The value of the first occurrence ("" when absent or without value).
    std::string Value(std::string_view AName) const;
    // Deletes the first occurrence of AName and its value arguments (those
    // after it up to the next one that begins with "-" not followed by a
    // digit). False when absent.
    bool RemoveOption(std::string_view AName);
    void RemoveAll(std::string_view AName) {
        while (RemoveOption(AName)) {
        }
    }
    // The arguments joined with QuoteArg (they read back as they are).
    std::string Text() const;
    std::vector<std::string>& Args() { return FArgs; }
    const std::vector<std::string>& Args() const { return FArgs; }

private:
    std::vector<std::string> FArgs;
};

// Whether an extension (with or without its dot, any case) is one of the
// masks "*.ext" of a filter text (followed by ";", "|", ")" or the end).
bool ExtensionInFilter(const std::string& AExtension, const std::string& AFilter);

// The cover picture the run makes for item AItemIndex of the list.
std::string CoverPictureFileName(const std::string& AMergeFolder, int AItemIndex);

// What DoAddFile reads beyond the run and the item.
struct TDoAddFileEnv {
    std::string ProfileContainer;  // the chosen profile's Format (".mp4", ".mp3", ...)
    std::string ProfileResolution; // its Resolution ("0*0": no picture)
    std::string AudioFilesFilter;  // the open dialog's audio-file filter text
    // Whether a file exists (replaceable in tests); empty: the file system.
    std::function<bool(const std::string&)> FileExists;
};

// Completes one task's command line for AItem (index AItemIndex in the
// task list) from the input and output halves the option builders made:
// merge-member rates replaced by the run's MergeTargetOptions, a silent
// track (AWavFile, "" for none) as input 1 with "-map 0:0 -map 1:0" (and
// without "-an"), the run's cover picture for audio profiles, audio
// sources, external subtitle and audio files as further inputs with their
// maps, titles and the language their file names carry
// (FileNameLanguageCode; added audio padded to the picture's length with
// "-af apad -shortest" only when the output has a picture to end it), the
// audio-container fix-ups, then "-y" and the output.
// Writes Run.LastOutputOptions/LastOutputName/LastExtraInputs (every extra
// input, quoted), ClipDurationSum, and Run.Command.PreviewBitmap and the
// video hooks (all off when the picture is copied: "-c copy", "-c:v
// copy"). Raises plat::Exception for a file name QuoteFileArg refuses.
// AItem.Merge set means a re-encoded merge member; an input whose
// options are "-f concat -safe 0" is a copy merge's list.
std::string DoAddFile(TRunState& Run, TDVDItem& AItem, int AItemIndex, const TInputOptionsx& AIO,
                      const TOutputOptionsx& AOO, const std::string& AWavFile, const TDoAddFileEnv& AEnv);

// A local file name as the one argument the engine reads back: validated
// and made absolute as QuoteFileArg does (raises plat::Exception for a name
// it refuses).
std::string FileArgument(const std::string& AFileName);

// "<item index> <command>": the Memo1 line of a task (the whole task
// command, replayable by the console tool as it stands).
std::string Memo1Line(int AItemIndex, const std::string& ACommand);
// Splits a Memo1 line; false for a line that is not one.
bool ParseMemo1Line(const std::string& ALine, int& AItemIndex, std::string& ACommand);

// Adds a task to the engine through AAddTask (returns the engine's task
// index, or a negative value with AError set) and, only when it was added,
// its Memo1 line and TaskMap entry, so that Memo1 line p, TaskMap entry p
// and engine task p are the same task. TaskItemIndexes is the caller's.
// Returns the task index, or -1 with AError (TaskErrorText of the engine's
// text and the task's input file). Every command, added or refused, goes
// to Run.CommandLog as its Memo1 line (refused ones followed by the error).
// CannotConvertText() + the error, and the file it is about in
// parentheses (when one is given).
std::string TaskErrorText(const std::string& AError, const std::string& AFile);

using TAddTaskFunc = std::function<int(const std::string& ACommand, std::string& AError)>;
// The start of a task's error: the language's "Cannot do convert, Error: "
// (that English text while no table is loaded).
std::string CannotConvertText();
int SubmitTask(TRunState& Run, const TAddTaskFunc& AAddTask, const std::string& ACommand,
               const std::string& AOutputFile, int AItemIndex, int AMergePart, int APartIndex, std::string& AError);

// --- The console route ---------------------------------------------------------

struct TConsoleTask {
    std::vector<std::string> Args; // the tool's arguments after "-nostdin -y"
    int64_t TotalDuration = 0;     // the item's duration for the progress
    bool UsesSvtAv1 = false;       // libaom-av1 became libsvtav1
};

// The arguments the console tool gets for a task's command: the hardware
// encoders swapped for libx264/libx265 above 3840 x 2160 output pixels
// (AOutputWidth x AOutputHeight), a "-vf" chain without crop, scale,
// subtitles, flips or turns dropped, "-deinterlace" turned into
// "fieldorder=bff, yadif=1" at the front of the chain, libaom-av1 replaced
// by libsvtav1 when AToolHasSvtAv1, and the duration taken from "-t"
// (9999 or none: AItemDuration). Only option names and codec values are
// rewritten, never file names or metadata.
TConsoleTask ConsoleTaskArgs(const std::string& ACommand, int AOutputWidth, int AOutputHeight, bool AToolHasSvtAv1,
                             int64_t AItemDuration);

// The output size a route decision reads from a task's command: the "-s"
// value, else (unless the picture is copied) AItemWidth x AItemHeight, else
// 0 x 0.
void CommandOutputSize(const std::string& ACommand, int AItemWidth, int AItemHeight, int& AWidth, int& AHeight);

// The microseconds of the console tool's last progress line among ALines
// (the last line, or the one before when the last is empty): nullopt when
// it holds no "time="; 0 for a negative time.
std::optional<int64_t> ConsoleProgressTime(const std::vector<std::string>& ALines);

// Progress of a console task at time t over duration D (0: 1): Progress :=
// t x 100 / D (t kept within 0 .. D; 0 when D was not known),
// _converter := the last digit of t x 1000 / D, CurrentDuration := t,
// TotalDuration := D. (The run itself goes through RunProgress's
// TaskProgress with each task's own length.)
void ApplyConsoleProgress(TDVDItem& AItem, int64_t t, int64_t D);

} // namespace converter
