// Running a console program as a child process and reading what it prints.
//
// The child is started from an argument vector, never through a shell, in a
// process group of its own, with standard input from /dev/null and standard
// output and error on one pipe; no other descriptor of ours reaches it. The
// whole output is read: after the child has ended the pipe is drained to its
// end, so the last lines a tool prints (its summary, its errors) are never
// lost. Output reaches the caller as whole lines (a line ends at LF, CR or CR
// LF; the last line counts without an ending), as UTF-8 with ill-formed bytes
// replaced by U+FFFD, never with a character split between two lines.
//
// A run ends in one of four ways (TProcessOutcome): the child could not be
// started, it ended with status 0, it ended otherwise (a non-zero status or
// a signal it did not get from us), or the caller cancelled it. A cancel
// sends the cancel signal (SIGTERM unless set otherwise; SIGINT lets a tool
// end as on its own Ctrl+C) to the child's process group, then SIGKILL when
// the group has not ended within the grace time, and always reaps the child.
//
// Every child started here is listed while it runs, so that "kill by name"
// ends only processes this program started (KillProcessByName).
#pragma once

#include <csignal>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

enum class TProcessOutcome : uint8_t { poSucceeded, poFailed, poCancelled, poStartFailed };

struct TProcessResult {
    TProcessOutcome Outcome = TProcessOutcome::poStartFailed;
    // The exit status (poSucceeded, poFailed); -1 when the child did not exit.
    int ExitCode = -1;
    // The signal that ended the child, 0 when it exited.
    int Signal = 0;
    // For poStartFailed: the system's text for the failure.
    std::string ErrorText;
};

// A short English description of a result ("exit status 1", "killed by
// signal 9", "cancelled", "cannot start: No such file or directory").
std::string DescribeResult(const TProcessResult& r);

// Collects bytes into whole lines (see the head of this file).
class TLineAssembler {
public:
    // Appends bytes; complete lines are appended to `lines`.
    void Feed(std::string_view bytes, std::vector<std::string>& lines);
    // The text after the last line end, as a line (when not empty).
    void Finish(std::vector<std::string>& lines);

private:
    void EmitLine(std::vector<std::string>& lines);
    std::string pending_;
    bool lastWasCR_ = false;
};

struct TRunOptions {
    // Polled about every 20 ms; true cancels the run.
    std::function<bool()> Cancelled;
    // Called on the running thread with the whole lines of each read (never
    // an empty batch).
    std::function<void(std::vector<std::string>& lines)> OnLines;
    // The signal a cancel sends first, and the time the child then gets
    // before SIGKILL.
    int CancelSignal = SIGTERM;
    int GraceMs = 300;
    // After the child has ended, how long to wait for the rest of the output
    // when something else of its group keeps the pipe open.
    int DrainMs = 2000;
    // "NAME=value" entries added to the inherited environment (an entry
    // replaces an inherited one of the same name).
    std::vector<std::string> Environment;
    // Called on the running thread with the child's id once it has started.
    std::function<void(pid_t)> OnStarted;
};

// Runs argv[0] with the arguments argv[1..] (argv[0] is looked up in PATH
// when it holds no '/') and returns when the child has ended and the pipe is
// drained. An empty vector gives poStartFailed.
TProcessResult RunChildProcess(const std::vector<std::string>& argv, const TRunOptions& options);

// Ends every running child of this program whose executable (its file name,
// its path as it was started, or the full path of the file it runs, read
// from /proc/PID/exe, so that a child started by its bare name through PATH
// is found by its path) equals AName ignoring letter case: its
// whole process group gets SIGKILL; the runner that started it reaps it.
// Returns whether the last kill succeeded (false when none matched).
bool KillProcessByName(const std::string& AName);
// The same for the child with this process id (only when this program
// started it and it still runs).
bool KillStartedProcess(pid_t APid);
// The ids of the running children (for tests and diagnostics).
std::vector<pid_t> StartedProcesses();

// --- The console ffmpeg tool -------------------------------------------------

// The console tool's path: /usr/bin/ffmpeg until set otherwise.
std::string ConsoleToolPath();
void SetConsoleToolPath(const std::string& APath);
// The command line that runs the console tool with AArguments (a task text,
// built with QuoteArg / QuoteFileArg): the quoted tool path, "-nostdin"
// (the tool must never wait for keys) and the arguments.
std::string ConsoleToolCommand(const std::string& AArguments);
