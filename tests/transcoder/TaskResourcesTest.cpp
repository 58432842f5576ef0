// What a run of many tasks costs the process, read from /proc: a waiting
// task holds no threads (no opened decoders, no wave player), a finished
// task is freed, and after the run the threads, the memory and the idle CPU
// are back where they were. Also the failures that a task built on its
// start meets: an input that went away after AddTask, and an output whose
// folder was removed while it was written.
#include "transcoder/FFEncode.h"
#include "tests/support/FFTestEnv.h"
#include "tests/support/MediaFixture.h"
#include "tests/support/ThreadState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using testsupport::ProcessResidentKb;
using testsupport::ProcessThreadCount;

// One second of small MPEG-4 video with sound: its decoder opens with frame
// threads, as the sources of a real run do.
std::string TinyClip() {
    return testsupport::MakeFixture("res_tiny.mp4", "-f lavfi -i testsrc=size=96x64:rate=10:duration=1 -f lavfi -i "
                                                    "sine=duration=1 -c:v mpeg4 -c:a aac -shortest");
}

struct TRunResult {
    int PeakThreads = 0;
    std::vector<std::string> Failures; // by task: "" when it finished
};

// Runs `lines` as tasks of `enc`, two at a time, with the converter's
// settings (tasks built on their start, finished tasks freed); samples the
// process's threads meanwhile.
TRunResult RunTasks(TZOVudodir& enc, const std::vector<std::string>& lines,
                    const std::function<void(int)>& AOnProgress = {}) {
    TRunResult r;
    r.Failures.assign(lines.size(), "no end event");
    std::mutex lock;
    std::condition_variable cond;
    bool done = false;
    enc.SetOnTerminate([&](TObject*, const TTerminateInfo& t) {
        std::lock_guard<std::mutex> lk(lock);
        if (t.TaskIndex < 0) {
            done = true;
            cond.notify_all();
        } else if (t.TaskIndex < int(lines.size()))
            r.Failures[size_t(t.TaskIndex)] = t.Finished && !t.Exception ? "" : "failed: " + t.ExceptionMsg;
    });
    if (AOnProgress) enc.SetOnProgress([&](TObject*, PProgressInfo p) { AOnProgress(p->TaskIndex); });
    std::atomic<bool> sampling{true};
    std::atomic<int> peak{ProcessThreadCount()};
    for (const std::string& l : lines)
        if (enc.AddTask(l) < 0) {
            ADD_FAILURE() << "not added: " << enc.LastErrMsg() << "\n" << l;
            enc.SetOnTerminate(nullptr);
            return r;
        }
    peak = std::max(peak.load(), ProcessThreadCount());
    std::thread sampler([&] {
        while (sampling.load()) {
            peak = std::max(peak.load(), ProcessThreadCount());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    enc.Start(2);
    {
        std::unique_lock<std::mutex> lk(lock);
        EXPECT_TRUE(cond.wait_for(lk, std::chrono::minutes(5), [&] { return done; })) << "the run did not end";
    }
    sampling = false;
    sampler.join();
    enc.SetOnTerminate(nullptr);
    enc.SetOnProgress(nullptr);
    r.PeakThreads = peak.load() - 1; // without the sampler
    enc.ClearTasks();
    return r;
}

class TaskResources : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(enc.LoadAVLib(""));
        dir = testsupport::MakeTempDir("task_resources");
        enc.SetTriggerEventInMainThread(false);
        enc.SetBuildTasksOnStart(true);
        enc.SetAutoReleaseTask(true);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::vector<std::string> Lines(const std::string& in, int n, const std::string& tag) {
        std::vector<std::string> v;
        for (int i = 0; i < n; i++)
            v.push_back("-y -i \"" + in + "\" -c:v mpeg4 -c:a aac \"" + dir + "/" + tag + std::to_string(i) + ".mp4\"");
        return v;
    }
    std::string dir;
    TZOVudodir enc;
};

// A run of 40 tiny files needs no more threads than a run of two, every
// run gives back all its threads, and three such runs leave the memory and
// the idle CPU where they were after the first.
TEST_F(TaskResources, ManyTasksCostNoMoreThanTwoAndLeaveNothingBehind) {
    const std::string in = TinyClip();
    const int before = ProcessThreadCount();
    // The first run also starts what the libraries keep for the process.
    const TRunResult two = RunTasks(enc, Lines(in, 2, "two"));
    for (const std::string& f : two.Failures)
        ASSERT_EQ(f, "");
    const int base = testsupport::WaitForThreadCountAtMost(before);
    long rssBase = 0;
    for (int cycle = 0; cycle < 3; cycle++) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        const TRunResult many = RunTasks(enc, Lines(in, 40, "many" + std::to_string(cycle) + "_"));
        for (size_t i = 0; i < many.Failures.size(); i++)
            EXPECT_EQ(many.Failures[i], "") << "task " << i;
        // Two tasks at a time: the waiting 38 add nothing (before, each held
        // its opened decoder's threads and a wave player's refill thread:
        // 490 threads against 80). The margin is for a task that starts
        // while the threads of the one before are still going away.
        EXPECT_LE(many.PeakThreads, 2 * two.PeakThreads) << "threads grew with the waiting tasks";
        EXPECT_EQ(testsupport::WaitForThreadCountAtMost(base), base) << "threads left after the run";
        std::fprintf(stderr, "cycle %d: peak threads %d (two tasks: %d), base %d, resident %ld KiB\n", cycle,
                     many.PeakThreads, two.PeakThreads, base, ProcessResidentKb());
        // The first cycle fills the allocator's (and the sanitizer's) caches.
        if (cycle == 0) rssBase = ProcessResidentKb();
    }
    // Idle: nothing of the runs wakes up any more.
    const long cpu0 = testsupport::ProcessCpuMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_LT(testsupport::ProcessCpuMs() - cpu0, 60) << "CPU used while idle";
    // Memory: the later runs of the same size end where the first ended.
    const long rss = ProcessResidentKb();
    EXPECT_LT(rss, rssBase + rssBase / 10) << "resident memory grew from " << rssBase << " KiB";
    for (int i = 0; i < 40; i++)
        EXPECT_GT(fs::file_size(dir + "/many2_" + std::to_string(i) + ".mp4"), 1000u) << i;
}

// A task built on its start opens its input then: a file removed after
// AddTask fails that task with the file's name and the reason, the other
// tasks run.
TEST_F(TaskResources, InputRemovedAfterAddingFailsItsTaskByName) {
    const std::string in = TinyClip();
    const std::string gone = dir + "/gone soon.mp4";
    fs::copy_file(in, gone);
    std::vector<std::string> lines = Lines(in, 1, "kept");
    lines.push_back(Lines(gone, 1, "lost")[0]);
    TRunResult r;
    {
        std::vector<std::string> failures(lines.size(), "no end event");
        std::mutex lock;
        std::condition_variable cond;
        bool done = false;
        enc.SetOnTerminate([&](TObject*, const TTerminateInfo& t) {
            std::lock_guard<std::mutex> lk(lock);
            if (t.TaskIndex < 0) {
                done = true;
                cond.notify_all();
            } else if (t.TaskIndex < int(lines.size()))
                failures[size_t(t.TaskIndex)] = t.Finished && !t.Exception ? "" : t.ExceptionMsg;
        });
        for (const std::string& l : lines)
            ASSERT_GE(enc.AddTask(l), 0) << enc.LastErrMsg();
        fs::remove(gone);
        enc.Start(1);
        std::unique_lock<std::mutex> lk(lock);
        ASSERT_TRUE(cond.wait_for(lk, std::chrono::minutes(2), [&] { return done; }));
        r.Failures = failures;
    }
    enc.SetOnTerminate(nullptr);
    EXPECT_EQ(r.Failures[0], "");
    EXPECT_NE(r.Failures[1].find("gone soon.mp4"), std::string::npos) << r.Failures[1];
    EXPECT_NE(r.Failures[1].find("No such file or directory"), std::string::npos) << r.Failures[1];
}

// Tasks added unchecked (the converter's long lists): AddTask opens
// nothing, so no output file exists before its task runs, and a line that
// cannot be parsed (a missing input, an unknown encoder) is taken and fails
// its task when it starts, with the reason; so does, with regular inputs
// only, a source that became a named pipe meanwhile. The others convert.
TEST_F(TaskResources, UncheckedTasksOpenNothingUntilTheyStart) {
    const std::string in = TinyClip();
    enc.SetCheckTasksOnAdd(false);
    enc.SetRegularInputsOnly(true);
    struct TRestore {
        TZOVudodir& e;
        ~TRestore() {
            e.SetCheckTasksOnAdd(true);
            e.SetRegularInputsOnly(false);
        }
    } restore{enc};
    std::vector<std::string> lines = Lines(in, 2, "fine");
    lines.insert(lines.begin() + 1, "-y -i \"" + dir + "/missing input.mp4\" \"" + dir + "/none1.mp4\"");
    lines.push_back("-y -i \"" + in + "\" -c:v no_such_encoder \"" + dir + "/none2.mp4\"");
    // A source that became a named pipe while its task waited: opened, it
    // would block the task for ever (no writer comes).
    const std::string pipe = dir + "/became a pipe.mp4";
    fs::copy_file(in, pipe);
    lines.push_back("-y -i \"" + pipe + "\" \"" + dir + "/none3.mp4\"");
    // Opens, then fails at its encoder's start: not a task that could not
    // be opened.
    lines.push_back("-y -i \"" + in + "\" -c:v libx264 -preset no_such_preset \"" + dir + "/none4.mp4\"");
    std::vector<std::string> failures(lines.size(), "no end event");
    std::vector<int> parseFailed(lines.size(), -1);
    std::mutex lock;
    std::condition_variable cond;
    bool done = false;
    enc.SetOnTerminate([&](TObject*, const TTerminateInfo& t) {
        std::lock_guard<std::mutex> lk(lock);
        if (t.TaskIndex < 0) {
            done = true;
            cond.notify_all();
        } else if (t.TaskIndex < int(lines.size())) {
            failures[size_t(t.TaskIndex)] = t.Finished && !t.Exception ? "" : "failed: " + t.ExceptionMsg;
            parseFailed[size_t(t.TaskIndex)] = t.ParseFailed;
        }
    });
    for (const std::string& l : lines)
        ASSERT_GE(enc.AddTask(l), 0) << enc.LastErrMsg();
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_TRUE(e.path().extension() != ".mp4" || e.path() == pipe) << "made before its task ran: " << e.path();
    fs::remove(pipe);
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    enc.Start(1);
    {
        std::unique_lock<std::mutex> lk(lock);
        ASSERT_TRUE(cond.wait_for(lk, std::chrono::minutes(2), [&] { return done; }));
    }
    enc.SetOnTerminate(nullptr);
    enc.ClearTasks();
    EXPECT_EQ(failures[0], "");
    EXPECT_NE(failures[1].find("missing input.mp4"), std::string::npos) << failures[1];
    EXPECT_NE(failures[1].find("No such file or directory"), std::string::npos) << failures[1];
    EXPECT_EQ(failures[2], "");
    EXPECT_NE(failures[3].find("Encoder not found"), std::string::npos) << failures[3];
    EXPECT_GT(fs::file_size(dir + "/fine0.mp4"), 1000u);
    EXPECT_GT(fs::file_size(dir + "/fine1.mp4"), 1000u);
    EXPECT_NE(failures[4].find("became a pipe.mp4: not a regular file"), std::string::npos) << failures[4];
    EXPECT_FALSE(fs::exists(dir + "/none1.mp4"));
    EXPECT_FALSE(fs::exists(dir + "/none3.mp4"));
    EXPECT_NE(failures[5], "");
    // Which failures came at the opening.
    EXPECT_EQ(parseFailed, (std::vector<int>{0, 1, 0, 1, 1, 0}));
}

// The output folder removed while the task writes into it: the muxer
// closes a file that no longer exists, and the task fails, naming it.
TEST_F(TaskResources, OutputFolderRemovedDuringTheRunFailsTheTask) {
    fs::create_directories(dir + "/out");
    const std::string out = dir + "/out/vanishing.mp4";
    std::atomic<bool> removed{false};
    enc.SetProgressInterval(50);
    // Read at its own pace (-re): the first progress event comes well
    // before the end. One decoding thread: frame threads on a machine of
    // many cores hold back as many frames as the clip has, and its first
    // picture would come out only at its end.
    const TRunResult r =
        RunTasks(enc, {"-y -threads 1 -re -i \"" + TinyClip() + "\" -c:v mpeg4 -an \"" + out + "\""}, [&](int) {
            if (!removed.exchange(true)) fs::remove_all(dir + "/out");
        });
    ASSERT_TRUE(removed.load()) << "no progress event came";
    ASSERT_EQ(r.Failures.size(), 1u);
    EXPECT_NE(r.Failures[0], "") << "a task without its output was reported finished";
    EXPECT_NE(r.Failures[0].find("vanishing.mp4"), std::string::npos) << r.Failures[0];
    EXPECT_FALSE(fs::exists(out));
}

} // namespace
