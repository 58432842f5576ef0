// The console runners against small scripts: output of every shape, exit
// statuses, cancels (also of a child that ignores SIGTERM), start failures,
// hostile file names, and killing by name only what we started.
#include "shell/model/ChildProcess.h"
#include "shell/model/Dos_pipe.h"
#include "shell/model/FFMpeg_Thread.h"
#include "shell/model/SystemServices.h"

#include "engine/MyUtils.h"
#include "platform/Files.h"
#include "platform/Format.h"
#include "platform/MainThread.h"
#include "tests/support/MediaFixture.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves this declaration to the program. It is handed to posix_spawn below so that the
// foreign process gets the same environment as the test.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Writes an executable shell script and returns its path. The folder is made once per process, so
// a name used twice overwrites the earlier script. The stream is a temporary because Linux refuses
// to execute a file that is still open for writing.
std::string Script(const std::string& name, const std::string& body) {
    static const std::string dir = testsupport::MakeTempDir("runners");
    const std::string path = dir + name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
}

// What one run left behind: its result, the lines of all batches joined in order, and the number
// of OnLines calls.
struct TRun {
    TProcessResult result;
    std::vector<std::string> lines;
    int batches = 0;
};

// Runs a command to its end and collects the output. The callback may hold run by reference
// because RunChildProcess blocks until the run is over. With no cancelled function, the run is
// left to end by itself.
TRun RunArgs(const std::vector<std::string>& argv, std::function<bool()> cancelled = {}, int drainMs = 2000) {
    TRun run;
    TRunOptions o;
    o.Cancelled = std::move(cancelled);
    o.DrainMs = drainMs;
    o.OnLines = [&](std::vector<std::string>& lines) {
        ++run.batches;
        run.lines.insert(run.lines.end(), lines.begin(), lines.end());
    };
    run.result = RunChildProcess(argv, o);
    return run;
}

// Running (a zombie that nobody has reaped yet does not count).
bool Alive(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    // No stat file means that the process is gone and has been reaped.
    if (!std::getline(f, stat)) return false;
    // The program name stands in parentheses and may itself hold spaces or ")", so the search goes
    // from the right. In "123 (sleep) S 1" the bracket is at index 10 and the state letter at 12.
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

using Lines = std::vector<std::string>;

TEST(RunChildProcessTest, DeliversTheWholeOutputAsWholeLines) {
    struct Case {
        const char* name;
        const char* body;
        Lines lines;
    } cases[] = {
        {"both", "echo a; echo b >&2; echo c", {"a", "b", "c"}},
        {"nofinal", "printf 'l1\\nl2\\nl3'", {"l1", "l2", "l3"}},
        {"nothing", "true", {}},
        {"crlf", "printf 'frame=1\\rframe=2\\r\\nend\\n\\nlast'", {"frame=1", "frame=2", "end", "", "last"}},
        // A character written in two pieces stays whole; ill-formed bytes
        // become U+FFFD.
        {"split",
         "printf '\\342\\202'; sleep 0.05; printf '\\254 euro\\n\\377ok\\n'",
         {"\xE2\x82\xAC euro", "\xEF\xBF\xBDok"}},
        {"stdin", "cat; readlink /proc/self/fd/0", {"/dev/null"}},
    };
    // The "crlf" case covers the line rules together: a lone "\r" ends a line, "\r\n" ends just
    // one, an empty line is kept, and text without a final break still arrives. "both" needs
    // stdout and stderr merged in the order written, and "stdin" would hang in cat if the child's
    // input stayed open.
    for (const Case& c : cases) {
        TRun r = RunArgs({Script(c.name, c.body)});
        EXPECT_EQ(r.result.Outcome, TProcessOutcome::poSucceeded) << c.name << ": " << DescribeResult(r.result);
        EXPECT_EQ(r.lines, c.lines) << c.name;
    }
}

TEST(RunChildProcessTest, ALotOfOutputIsReadToTheLastByte) {
    // The child prints 200 000 lines and a final summary and ends at once.
    TRun r = RunArgs({Script("lots", "seq 1 200000; printf 'summary: done'")});
    ASSERT_EQ(r.result.Outcome, TProcessOutcome::poSucceeded);
    // 200 000 numbered lines plus the summary, which has no line end and is therefore the piece
    // most easily lost when the child exits.
    ASSERT_EQ(r.lines.size(), 200001u);
    EXPECT_EQ(r.lines[0], "1");
    EXPECT_EQ(r.lines[199999], "200000");
    EXPECT_EQ(r.lines.back(), "summary: done");
    // Fewer than 2000 calls for 200 001 lines means more than 100 lines per call on average.
    EXPECT_LT(r.batches, 2000) << "lines are handed over in batches";
}

TEST(RunChildProcessTest, StartFailureToolFailureAndCancelAreDistinct) {
    TRun missing = RunArgs({"/nonexistent/tool", "-x"});
    EXPECT_EQ(missing.result.Outcome, TProcessOutcome::poStartFailed);
    EXPECT_NE(missing.result.ErrorText.find("No such file"), std::string::npos);
    // An empty argument list is reported as a failed start too.
    EXPECT_EQ(RunArgs({}).result.Outcome, TProcessOutcome::poStartFailed);
    EXPECT_EQ(RunArgs({"no-such-program-movanta"}).result.Outcome, TProcessOutcome::poStartFailed);

    TRun failed = RunArgs({Script("fail", "echo 'Error opening output' >&2; exit 3")});
    EXPECT_EQ(failed.result.Outcome, TProcessOutcome::poFailed);
    EXPECT_EQ(failed.result.ExitCode, 3);
    EXPECT_EQ(failed.lines, Lines{"Error opening output"});
    EXPECT_EQ(DescribeResult(failed.result), "exit status 3");

    // "$$" is the shell's own process id, so the script dies by the signal. The result then
    // carries Signal instead of an exit status from the script.
    TRun crashed = RunArgs({Script("crash", "kill -SEGV $$")});
    EXPECT_EQ(crashed.result.Outcome, TProcessOutcome::poFailed);
    EXPECT_EQ(crashed.result.Signal, SIGSEGV);
}

TEST(RunChildProcessTest, CancelEndsTheProcessGroupAndReapsIt) {
    struct Case {
        const char* name;
        const char* body;
    } cases[] = {
        {"hang", "echo started; exec sleep 30"},
        // Ignores SIGTERM and has a child of its own in the group.
        {"stubborn", "trap '' TERM; echo started; while :; do sleep 1; done"},
    };
    for (const Case& c : cases) {
        std::atomic<bool> started{false};
        std::atomic<bool> cancel{false};
        TRunOptions o;
        // The cancel comes only after the first output. The stubborn script prints "started" after
        // setting its trap, so SIGTERM can't reach it before it ignores the signal.
        o.Cancelled = [&] { return cancel.load(); };
        o.OnLines = [&](std::vector<std::string>&) {
            started = true;
            cancel = true;
        };
        const auto t0 = Clock::now();
        TProcessResult r = RunChildProcess({Script(c.name, c.body)}, o);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
        EXPECT_TRUE(started);
        EXPECT_EQ(r.Outcome, TProcessOutcome::poCancelled) << c.name;
        EXPECT_LT(ms, 15000) << c.name; // far below the child's own 30 s
        // By the time RunChildProcess returns, the child must also be off the list of started
        // processes.
        EXPECT_TRUE(StartedProcesses().empty());
    }
}

// A cancel with SIGINT stops the ffmpeg tool as its own Ctrl+C does: it
// finishes the file it writes (an MP4 with its index), which is then read.
// The slow x264 preset keeps frames in its look-ahead, so finishing takes
// the tool a while (a kill after a short grace left no index).
TEST(RunChildProcessTest, CancelWithSigintLetsTheToolFinishItsFile) {
    const std::string dir = testsupport::MakeTempDir("tool_sigint");
    const std::string out = dir + "stopped.mp4";
    // The stop comes once the tool reports a second of written output, so
    // that the file holds frames however slowly the machine encodes.
    std::atomic<bool> written{false};
    TRunOptions o;
    // The grace period has to cover the encoder's flush and the writing of the index. Ending the
    // tool earlier would leave an MP4 that ffprobe can't read.
    o.CancelSignal = SIGINT;
    o.GraceMs = 15000;
    o.Cancelled = [&] { return written.load(); };
    o.OnLines = [&](std::vector<std::string>& lines) {
        for (const std::string& l : lines) {
            // Picks the output position from the progress text: "time=00:00:01.04" gives 0, 0 and
            // 1.04, which reaches the limit of one second. A value that isn't a time, such as
            // "N/A", fails the scan and is passed over.
            const size_t at = l.find("time=");
            int h = 0, m = 0;
            double s = 0;
            if (at != std::string::npos && std::sscanf(l.c_str() + at, "time=%d:%d:%lf", &h, &m, &s) == 3 &&
                h * 3600 + m * 60 + s >= 1.0)
                written = true;
        }
    };
    // "-re" feeds the source at playback speed, so the 60 second clip can't be finished before the
    // stop arrives. The short stats period makes the progress text come often enough to react soon
    // after the first second.
    const TProcessResult r = RunChildProcess({"ffmpeg", "-nostdin", "-hide_banner", "-y", "-re", "-f", "lavfi", "-i",
                                              "testsrc=size=640x360:rate=25:duration=60", "-c:v", "libx264", "-preset",
                                              "veryslow", "-stats_period", "0.2", out},
                                             o);
    EXPECT_EQ(r.Outcome, TProcessOutcome::poCancelled);
    EXPECT_EQ(r.Signal, 0) << "the tool was killed instead of ending by itself";
    std::string probe;
    EXPECT_EQ(
        testsupport::RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + out + "'", &probe), 0)
        << "the stopped output cannot be read";
    // A little below the 1.0 that triggered the stop, to leave room for rounding and for the last
    // frames.
    EXPECT_GE(std::atof(probe.c_str()), 0.9) << probe;
}

TEST(RunChildProcessTest, AGrandchildHoldingThePipeDoesNotHangTheRunner) {
    const std::string pidFile = testsupport::MakeTempDir("grandchild") + "pid";
    // The background sleep inherits the output pipe, so the pipe stays open for 30 s after the
    // script has ended. The 200 ms drain limit is what lets the runner return with the line it
    // already has.
    TRun r = RunArgs({Script("bg", "sleep 30 & echo $! > '" + pidFile + "'; echo done")}, {}, 200);
    EXPECT_EQ(r.result.Outcome, TProcessOutcome::poSucceeded);
    EXPECT_EQ(r.lines, Lines{"done"});
    // Stays 0 when the pid file is missing or empty, and the assertion below then stops the test
    // before Alive looks at a wrong process.
    pid_t bg = 0;
    std::ifstream(pidFile) >> bg;
    ASSERT_GT(bg, 0);
    // Polls for at most 2000 x 10 ms = 20 s plus overhead. That is meant to stay under the sleep's
    // own 30 s, so that its natural end isn't taken for a kill.
    for (int i = 0; i < 2000 && Alive(bg); ++i)
        ::usleep(10000);
    EXPECT_FALSE(Alive(bg)) << "the stray child of the group was ended";
}

TEST(CommandLineTest, HostileFileNamesStayOneArgument) {
    // Each argument as one line of hex digits: names may hold line ends.
    const std::string echoArgs =
        Script("args", "for a in \"$@\"; do printf '%s' \"$a\" | od -An -v -tx1 | tr -d ' \\n'; echo; done");
    // Matches what od prints in the script: two lowercase digits per byte without spaces. The
    // unsigned char keeps bytes above 7F from turning negative, so E4 gives "e4".
    auto hex = [](const std::string& s) {
        std::string h;
        for (unsigned char c : s)
            h += plat::FormatC("%.2x", c);
        return h;
    };
    const char* names[] = {
        "/home/u/x\" -f mp4 /home/u/important \"y.mkv",
        "/tmp/a b;c$(touch /tmp/pwned)`id`.mp4",
        "/tmp/back\\slash\\\\\" -y.mkv",
        "/tmp/'single' and \\\"both\\\".avi",
        "/tmp/\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80.mp4",
        "-f",
        "/tmp/tab\there.mp4",
        "/tmp/two\nlines \"and\" a\r\nCR LF.mkv",
        "line\nend\\",
    };
    for (const char* name : names) {
        // A round trip: the quoting functions build one command line, and SplitArgs must take it
        // apart into the same arguments. The name is used twice so that a quoting slip in the
        // first would also shift what follows it.
        const std::string cmd = QuoteArg(echoArgs) + " -i " + QuoteFileArg(name) + " -y " + QuoteFileArg(name);
        TRun r = RunArgs(SplitArgs(cmd));
        ASSERT_EQ(r.result.Outcome, TProcessOutcome::poSucceeded);
        // A name without a leading slash is expected in the form ExpandFileName returns. This is
        // how a file called "-f" reaches the tool as a path and not as an option.
        const std::string expected = name[0] == '/' ? std::string(name) : plat::ExpandFileName(name);
        EXPECT_EQ(r.lines, (Lines{hex("-i"), hex(expected), hex("-y"), hex(expected)})) << name;
    }
    // The second name contains a touch command for this file, which would exist if a shell had
    // ever interpreted the name.
    EXPECT_FALSE(plat::FileExists("/tmp/pwned"));
}

TEST(CommandLineTest, TheConsoleToolRunsFromOneSettingWithNoStdin) {
    EXPECT_EQ(ConsoleToolPath(), "/usr/bin/ffmpeg");
    EXPECT_EQ(SplitArgs(ConsoleToolCommand("-y -i " + QuoteFileArg("/v/a b.mkv"))),
              (Lines{"/usr/bin/ffmpeg", "-nostdin", "-y", "-i", "/v/a b.mkv"}));
    // The tool's last lines (its error) arrive, and its failure is reported.
    TRun r = RunArgs(SplitArgs(ConsoleToolCommand("-hide_banner -i /nonexistent/input.mkv -f null -")));
    EXPECT_EQ(r.result.Outcome, TProcessOutcome::poFailed);
    ASSERT_FALSE(r.lines.empty());
    // The last line is the one that matters to the user, so it must not be cut off when the tool
    // exits with an error.
    EXPECT_NE(r.lines.back().find("No such file or directory"), std::string::npos) << r.lines.back();

    // The setting is shared by the whole process, so it is put back for the tests that follow.
    const std::string old = ConsoleToolPath();
    SetConsoleToolPath("/opt/tools/ffmpeg");
    EXPECT_EQ(SplitArgs(ConsoleToolCommand("-version"))[0], "/opt/tools/ffmpeg");
    SetConsoleToolPath(old);
}

TEST(KillProcessByNameTest, EndsOnlyWhatThisProgramStarted) {
    const std::string dir = testsupport::MakeTempDir("killname");
    // A copy of sleep under a name of its own, so that killing by name can't match an unrelated
    // process on the machine.
    const std::string sleeper = dir + "movanta-sleeper";
    ASSERT_EQ(testsupport::RunCommand("cp /bin/sleep '" + sleeper + "'"), 0);

    // A process of the same name that this program did not start (as
    // another program of the user would be).
    pid_t foreign = 0;
    // The argument array must end with a null pointer. posix_spawn takes non-const strings, hence
    // the casts.
    char* fargs[] = {const_cast<char*>(sleeper.c_str()), const_cast<char*>("30"), nullptr};
    ASSERT_EQ(posix_spawn(&foreign, sleeper.c_str(), nullptr, nullptr, fargs, environ), 0);

    TProcessResult ours;
    // RunChildProcess blocks until the child ends, so it needs a thread of its own while the test
    // does the killing. The thread writes ours, which is read only after join.
    std::thread runner([&] {
        TRunOptions o;
        ours = RunChildProcess({sleeper, "30"}, o);
    });
    // Killing before the child is on the list would find nothing, and join would then wait for the
    // full 30 s.
    while (StartedProcesses().empty())
        ::usleep(1000);
    EXPECT_FALSE(KillProcessByName("no-such-name"));
    EXPECT_TRUE(KillProcessByName("MOVANTA-Sleeper")); // letter case ignored
    runner.join();
    // A kill that didn't come through Cancelled counts as a failure of the tool, not as a cancel.
    EXPECT_EQ(ours.Outcome, TProcessOutcome::poFailed);
    EXPECT_EQ(ours.Signal, SIGKILL);
    EXPECT_TRUE(Alive(foreign)) << "a process we did not start survives";
    EXPECT_FALSE(KillProcessByName("movanta-sleeper")); // none of ours left
    // The refusal holds for a process id as well: only ids on the program's own list may be ended.
    EXPECT_FALSE(KillStartedProcess(foreign));

    ::kill(foreign, SIGKILL);
    ::waitpid(foreign, nullptr, 0);
}

// A child started by its bare name through PATH is found by the full path
// of its executable too (and by its name, as before).
TEST(KillProcessByNameTest, FindsAChildStartedThroughPath) {
    const std::string dir = testsupport::MakeTempDir("killpath");
    const std::string sleeper = dir + "movanta-pathsleeper";
    ASSERT_EQ(testsupport::RunCommand("cp /bin/sleep '" + sleeper + "'"), 0);
    // Copied into a string because setenv may invalidate the pointer that getenv returned.
    const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (dir + ":" + oldPath).c_str(), 1);
    // The first pass kills by full path, the second by bare name, each against a fresh child
    // started by its bare name.
    for (const std::string& name : {sleeper, std::string("movanta-pathsleeper")}) {
        TProcessResult ours;
        std::thread runner([&] {
            TRunOptions o;
            ours = RunChildProcess({"movanta-pathsleeper", "30"}, o);
        });
        while (StartedProcesses().empty())
            ::usleep(1000);
        // The executable is mapped once the child has started it.
        const pid_t pid = StartedProcesses()[0];
        // Until the exec has happened, the link may still name another program, and a search by
        // full path would miss the child. The deadline keeps a failed start from looping forever.
        auto deadline = Clock::now() + std::chrono::seconds(30);
        char buf[4096];
        while (Clock::now() < deadline) {
            ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buf, sizeof buf);
            // readlink writes no terminating zero, so the string is built from the returned
            // length.
            if (n > 0 && std::string(buf, size_t(n)) == sleeper) break;
            ::usleep(1000);
        }
        const bool killed = KillProcessByName(name);
        EXPECT_TRUE(killed) << name;
        // Ends the child by its id when the lookup failed, so that join doesn't wait for the sleep
        // to run out.
        if (!killed) KillStartedProcess(pid);
        runner.join();
        EXPECT_EQ(ours.Signal, SIGKILL) << name;
    }
    setenv("PATH", oldPath.c_str(), 1);
}

// --- The runner threads -------------------------------------------------------

// Waits on the main thread as the windows do: hand-overs run meanwhile.
void WaitWhile(const std::atomic<bool>& flag) {
    // The runner passes its lines to the main thread, and CheckSynchronize is where they get
    // executed. A plain sleep here would leave them waiting.
    while (flag.load())
        plat::CheckSynchronize(10);
}

TEST(DosCommandTest, StreamsIntoTheMemoAndClearsTheRunningFlag) {
    plat::TStringList memo;
    int changes = 0;
    memo.OnChange = [&](plat::TStringList&) {
        EXPECT_TRUE(plat::IsMainThread());
        ++changes;
    };
    std::atomic<bool> stop{false}, work{true};
    TProcessResult result;
    // Never deleted here, since the runner frees itself. The memo, both flags and the result are
    // used through pointers and must outlive it. work has to be true beforehand, or WaitWhile
    // would return at once.
    new dos_command(QuoteArg(Script("three", "printf 'l1\\nl2\\nl3'")), &memo, &stop, &work, true, &result);
    WaitWhile(work);
    EXPECT_EQ(memo.Items(), (Lines{"l1", "l2", "l3"}));
    EXPECT_GT(changes, 0);
    EXPECT_FALSE(stop);
    EXPECT_EQ(result.Outcome, TProcessOutcome::poSucceeded);

    // The finished runner cleared the flag, so it is raised again before the next one starts.
    work = true;
    memo.Clear();
    new dos_command(QuoteArg(Script("fail2", "echo oops; exit 2")), &memo, &stop, &work, false, &result);
    WaitWhile(work);
    EXPECT_EQ(memo.Items(), Lines{"oops"});
    EXPECT_EQ(result.Outcome, TProcessOutcome::poFailed);
    EXPECT_EQ(result.ExitCode, 2);
    EXPECT_FALSE(stop) << "a failing tool is not a cancel";
}

TEST(DosCommandTest, StopCancelsAndAFailedStartIsReported) {
    std::atomic<bool> stop{false}, work{true};
    TProcessResult result;
    const auto t0 = Clock::now();
    new dos_command(QuoteArg(Script("long", "exec sleep 30")), nullptr, &stop, &work, false, &result);
    // Gives the runner time to start the script, so that the stop meets a running child.
    plat::Sleep(100);
    stop = true;
    WaitWhile(work);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(15)); // far below the child's own 30 s
    EXPECT_EQ(result.Outcome, TProcessOutcome::poCancelled);

    std::vector<std::string> shown;
    // Catches the message text instead of showing it, and checks that it arrives on the main
    // thread.
    SetPlainMessageHook([&](const std::string& text) {
        EXPECT_TRUE(plat::IsMainThread());
        shown.push_back(text);
    });
    // Still set from the cancel above. Cleared so that the check further down shows that the
    // failed start itself sets it.
    stop = false;
    work = true;
    new dos_command("/nonexistent/ffmpeg -i x", nullptr, &stop, &work, false, &result);
    WaitWhile(work);
    SetPlainMessageHook({});
    EXPECT_EQ(shown, Lines{"Download failed! Error code:9527."});
    // Only a failed start raises stop. A tool that runs and exits with 2, as in the test before,
    // leaves it false.
    EXPECT_TRUE(stop);
    EXPECT_EQ(result.Outcome, TProcessOutcome::poStartFailed);
    plat::Sleep(20); // the runners free themselves after clearing the flag
}

TEST(TDOSThreadTest, WaitsForCompletionAndReportsEveryEnd) {
    {
        plat::TStringList memo;
        TDOSThread t(&memo, QuoteArg(Script("quiet", "printf ''")));
        t.Start();
        t.WaitForCompletion();
        EXPECT_TRUE(t.TerminatedFlag());
        EXPECT_TRUE(memo.Empty()) << "an empty memo means the encoder is there";
        EXPECT_EQ(t.Result().Outcome, TProcessOutcome::poSucceeded);
    }
    {
        plat::TStringList memo;
        TDOSThread t(&memo, QuoteArg(Script("twolines", "echo a; echo b >&2")));
        t.Start();
        t.WaitForCompletion();
        EXPECT_EQ(memo.Items(), (Lines{"a", "b"}));
    }
    {
        plat::TStringList memo;
        TDOSThread t(&memo, "/nonexistent/tool");
        t.Start();
        t.WaitForCompletion();
        ASSERT_EQ(memo.Count(), 1);
        // rfind with position 0 tests for a prefix. The text after it depends on the system's
        // error message and is left open.
        EXPECT_EQ(memo[0].rfind("Error:进程创建失败: ", 0), 0u) << memo[0];
        EXPECT_EQ(t.Result().Outcome, TProcessOutcome::poStartFailed);
    }
    {
        TDOSThread t(nullptr, QuoteArg(Script("sleepy", "exec sleep 30")));
        t.Start();
        plat::Sleep(50);
        // Terminate only asks for the end. The result is read after WaitForCompletion, when the
        // thread has stored it.
        t.Terminate();
        t.WaitForCompletion();
        EXPECT_EQ(t.Result().Outcome, TProcessOutcome::poCancelled);
    }
    {
        // Freed while running: the destructor cancels and waits.
        auto t = std::make_unique<TDOSThread>(nullptr, QuoteArg(Script("sleepy2", "exec sleep 30")));
        t->Start();
        plat::Sleep(20);
        t.reset();
        // If the destructor returned without waiting, the child would still be listed here.
        EXPECT_TRUE(StartedProcesses().empty());
    }
}

} // namespace

namespace {

TEST(RunChildProcessTest, AChildReapedBySomeoneElseIsNeverASuccess) {
    // With SIGCHLD ignored the kernel reaps children itself: the runner
    // still ends, and does not claim a status it never saw.
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // The signal's handling belongs to the whole process, so the old setting is saved here and
    // restored right after the run, before the checks.
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &old), 0);
    TRun r = RunArgs({Script("reaped", "echo hi")});
    ::sigaction(SIGCHLD, &old, nullptr);
    // The exit status is lost, but the output came through the pipe and is still delivered in
    // full.
    EXPECT_EQ(r.result.Outcome, TProcessOutcome::poFailed);
    EXPECT_EQ(r.lines, Lines{"hi"});
}

} // namespace
