// Decoder threads when several tasks run at once: a decoder left on
// automatic takes its task's share of the processors (the tasks a run lets
// run at the same time divide them), one told its -threads keeps them, and a
// task that runs alone keeps the library's own choice. Seen in the
// process's thread count while the tasks run (frame threads start when the
// decoder opens), with the processor count fixed at four for the libraries:
// a decoder alone on automatic starts five frame threads. Also: a run of
// tasks at once writes the same files as tasks run alone.
#include "transcoder/FFEncode.h"
#include "engine/FFEntryPoints.h"
#include "tests/support/FFTestEnv.h"
#include "tests/support/FileText.h"
#include "tests/support/MediaFixture.h"
#include "tests/support/ThreadState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

class ThreadShare : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(enc.LoadAVLib(""));
        ff::av_cpu_force_count(4);
        dir = testsupport::MakeTempDir("thread_share");
        enc.SetTriggerEventInMainThread(false);
        enc.SetBuildTasksOnStart(true);
        // Two seconds of video whose decoder has frame threads (MPEG-4, 15
        // rows of macroblocks: automatic means five threads on four
        // processors), read at its own speed so the tasks overlap.
        in = testsupport::MakeFixture("share_clip.mp4", "-f lavfi -i testsrc=size=320x240:rate=10:duration=2 "
                                                        "-c:v mpeg4");
    }
    void TearDown() override {
        ff::av_cpu_force_count(0);
        fs::remove_all(dir);
    }

    // The task lines: the decoder's -threads (none: automatic), the
    // encoder's given (its threads stay the same in every case).
    std::vector<std::string> Lines(int n, const std::string& decoderThreads, const std::string& tag) const {
        std::vector<std::string> v;
        // Read at its own speed only where tasks must overlap.
        const std::string pace = n > 1 ? " -re" : "";
        for (int i = 0; i < n; i++)
            v.push_back("-y " + decoderThreads + pace + " -i \"" + in + "\" -c:v mpeg4 -threads:v 1 \"" + dir + tag +
                        std::to_string(i) + ".mp4\"");
        return v;
    }

    // Runs the lines `atOnce` at a time; the peak thread count meanwhile.
    int Run(const std::vector<std::string>& lines, int atOnce) {
        std::mutex lock;
        std::condition_variable cond;
        bool done = false;
        std::vector<std::string> failures;
        enc.SetOnTerminate([&](TObject*, const TTerminateInfo& t) {
            std::lock_guard<std::mutex> lk(lock);
            if (t.TaskIndex < 0) {
                done = true;
                cond.notify_all();
            } else if (!t.Finished || t.Exception)
                failures.push_back("task " + std::to_string(t.TaskIndex) + ": " + t.ExceptionMsg);
        });
        for (const std::string& l : lines)
            if (enc.AddTask(l) < 0) {
                ADD_FAILURE() << enc.LastErrMsg() << "\n" << l;
                enc.SetOnTerminate(nullptr);
                return -1;
            }
        std::atomic<bool> sampling{true};
        std::atomic<int> peak{0};
        {
            testsupport::TJoiningThread sampler(
                [&] {
                    while (sampling.load()) {
                        peak = std::max(peak.load(), testsupport::ProcessThreadCount());
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    }
                },
                [&] { sampling = false; });
            enc.Start(atOnce);
            std::unique_lock<std::mutex> lk(lock);
            EXPECT_TRUE(cond.wait_for(lk, std::chrono::minutes(2), [&] { return done; })) << "the run did not end";
            for (const std::string& f : failures)
                ADD_FAILURE() << f;
        }
        enc.SetOnTerminate(nullptr);
        enc.ClearTasks();
        return peak.load();
    }

    std::string dir, in;
    TZOVudodir enc;
};

// Four tasks at once on four processors: a thread each for the decoders on
// automatic, as with -threads 1 given; -threads 5 given keeps its five.
TEST_F(ThreadShare, DecodersOfTasksAtOnceShareTheProcessorsAndAGivenCountWins) {
    const int automatic = Run(Lines(4, "", "auto"), 4);
    const int one = Run(Lines(4, "-threads 1", "one"), 4);
    const int five = Run(Lines(4, "-threads 5", "five"), 4);
    std::fprintf(stderr, "peak threads: automatic %d, given 1: %d, given 5: %d\n", automatic, one, five);
    // Before, the four decoders on automatic started five threads each (16
    // more than with one each, less what the tasks' start and end overlap).
    EXPECT_LE(automatic, one + 2);
    EXPECT_GE(five - automatic, 8);
    // The thread counts change nothing of what is written.
    for (int i = 0; i < 4; i++) {
        const std::string a = testsupport::FileText(dir + "auto" + std::to_string(i) + ".mp4");
        EXPECT_FALSE(a.empty());
        EXPECT_EQ(a, testsupport::FileText(dir + "five" + std::to_string(i) + ".mp4")) << "task " << i;
    }
}

// A task alone (one at a time, or a run of a single task however many it
// allows) keeps the library's automatic count: five threads, as given.
TEST_F(ThreadShare, ATaskAloneKeepsTheLibrarysOwnChoice) {
    for (int atOnce : {1, 4}) {
        SCOPED_TRACE("Start(" + std::to_string(atOnce) + ")");
        const int automatic = Run(Lines(1, "", "auto"), atOnce);
        const int five = Run(Lines(1, "-threads 5", "five"), atOnce);
        EXPECT_GE(automatic, five - 1);
    }
}

} // namespace
