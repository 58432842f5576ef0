// The encoder component and the job over a scripted pipeline: each task's
// "command line" is a script ("packets=40 pace=1 ...") that the scripted
// pipeline turns into a fake demuxer and muxer on the job's real scheduler.
#include "transcoder/FFEncode.h"

#include "engine/CmdUtils.h"
#include "engine/FFEntryPoints.h"
#include "engine/FFLoad.h"
#include "engine/FFLog.h"
#include "transcoder/FFmpegPipeline.h"
#include "engine/FFmpegSched.h"
#include "platform/Bitmap.h"
#include "platform/MainThread.h"
#include "tests/support/FFTestEnv.h"
#include "tests/support/FakeNodes.h"
#include "tests/support/MediaFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

using namespace testsupport;

namespace {

// One scripted job: a demuxer of `packets` packets (one every `pace` ms)
// into a one-stream muxer. Words: packets=N pace=MS parsefail runfail
// noout inputs=N hooks.
struct ScriptedJob {
    // The job owns both fake nodes, while the scheduler holds plain pointers to them. They sit on
    // the heap, so moving the unique_ptr into jobs_ leaves those pointers valid until FreeFiles
    // drops the entry.
    std::unique_ptr<FakeDemuxer> demux;
    std::unique_ptr<FakeMuxer> mux;
    std::unique_ptr<plat::TBitmap> bitmap;
    // Used when the script names no packets=N, for example in "hooks" or "runfail".
    int packets = 20;
    int pace_ms = 0;
    bool hooks = false;
};

// Stands in for the transcoder's pipeline while a test runs. One instance serves all jobs of a
// test: ParseOptions builds a job's nodes, the demuxer's callback counts it as running,
// WriteTrailer counts it out again, and FreeFiles destroys the nodes. The counters and switches
// are atomics because demuxer threads, senders and the test thread touch them without lock_.
class ScriptedPipeline final : public TJobPipeline {
public:
    // Goes up with a job's first packet and down in WriteTrailer, so tests that wait for it to
    // reach 1 know that packets are really flowing. It must come back to 0 between the rounds of a
    // test, or the next wait would pass at once.
    std::atomic<int> running{0};
    std::atomic<int> max_running{0};
    // Report tests: the output size and whether a video stream exists.
    std::atomic<int64_t> size_override{INT64_MIN};
    std::atomic<bool> no_video{false};
    // Filter-command tests: commands that reached the pipeline, those that
    // reached it while FreeFiles ran, a hook inside FreeFiles and a number of
    // commands the first packet waits for.
    std::atomic<int> commands{0};
    // Counts commands that arrive while freeing is set, which the race test expects to stay at 0.
    std::atomic<int> commands_while_freeing{0};
    std::atomic<int> rate_switches_while_freeing{0};
    // Set by the test's own on_free_files hook; FreeFiles itself does not touch it, so without
    // such a hook the two "while freeing" counters stay at 0.
    std::atomic<bool> freeing{false};
    // A plain function object without a lock, so it has to be assigned before the job that will
    // call it starts.
    std::function<void()> on_free_files;
    std::atomic<int> first_packet_waits_for_commands{0};

    void AppendOptionRows(std::vector<TOptionDef>&) override {}

    // Turns the words into a demuxer with one stream connected to a muxer with one stream. The job
    // is entered in jobs_ as the very last step, so a failed parse leaves no entry and the other
    // methods treat that job as unknown.
    int ParseOptions(TBaseFFmpeg& job, int argc, char** argv, Scheduler* sch) override {
        auto sj = std::make_unique<ScriptedJob>();
        bool noout = false, runfail = false;
        int inputs = 0;
        // Starts at 0, so it makes no difference whether the first argument is a program name:
        // words that match nothing are ignored.
        for (int i = 0; i < argc; i++) {
            std::string w = argv[i];
            // Returns before anything is registered with the scheduler, so the error code reaches
            // AddTask with nothing to undo.
            if (w == "parsefail") return AVERROR(EINVAL);
            if (w == "noout") noout = true;
            if (w == "runfail") runfail = true;
            if (w == "hooks") sj->hooks = true;
            // rfind with position 0 is a prefix test, and substr(8) skips "packets=", so
            // "packets=30" gives 30. A value that is not a number makes stoi throw.
            if (w.rfind("packets=", 0) == 0) sj->packets = std::stoi(w.substr(8));
            if (w.rfind("pace=", 0) == 0) sj->pace_ms = std::stoi(w.substr(5));
            if (w.rfind("inputs=", 0) == 0) inputs = std::stoi(w.substr(7));
        }
        sj->demux = std::make_unique<FakeDemuxer>("demux");
        sj->mux = std::make_unique<FakeMuxer>("mux");
        FakeDemuxer& d = *sj->demux;
        FakeMuxer& m = *sj->mux;
        d.sch = m.sch = sch;
        FakeDemuxStream st;
        st.uid = 1;
        st.nb_packets = sj->packets;
        d.streams.push_back(st);
        if (runfail) {
            // The failure is set to come after 0 packets, with an error code whose text the
            // failed-task test looks for in the end event.
            d.fail_after = 0;
            d.fail_error = AVERROR(EIO);
        }
        auto* tcf = static_cast<TCustomFFmpeg*>(&job);
        // sj is moved into jobs_ below, so the callback captures the address of the object, which
        // the move does not change.
        ScriptedJob* raw = sj.get();
        // Runs before a packet is sent, on the demuxer's thread. The first packet also does the
        // bookkeeping for the whole job; hooks and pacing apply to each packet.
        d.before_send = [this, tcf, raw](FakeDemuxer&, int, int seq) {
            if (seq == 0) {
                // Holds the job in its running state until enough filter commands have arrived.
                // With the default of 0 the loop is not entered. The 20 second limit turns a
                // command that does not come into a failed check instead of a hang.
                const int wanted = first_packet_waits_for_commands.load();
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (commands.load() < wanted && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                int now = ++running;
                int prev = max_running.load();
                // Raises the maximum without a lock. A failed exchange reloads prev, so if this
                // job saw 2 while another has just stored 3, prev becomes 3 and the loop ends
                // without lowering it.
                while (now > prev && !max_running.compare_exchange_weak(prev, now)) {
                }
            }
            if (raw->hooks) RaiseHooks(*tcf, *raw, seq);
            if (raw->pace_ms) std::this_thread::sleep_for(std::chrono::milliseconds(raw->pace_ms));
        };
        d.idx = sch_add_demux(sch, FakeDemuxer::Thread, &d);
        sch_add_demux_stream(sch, d.idx);
        m.nb_streams = 1;
        m.stream_eof.assign(1, false);
        m.idx = sch_add_mux(sch, FakeMuxer::Thread, FakeMuxer::Init, &m, 0, 0);
        sch_add_mux_stream(sch, m.idx);
        sch_mux_stream_buffering(sch, m.idx, 0, 50 * 1024 * 1024, 128);
        // The stream is declared ready only after it has been connected; an error from either call
        // ends the parse before the job is recorded.
        int ret = sch_connect(sch, SCH_DSTREAM(d.idx, 0), SCH_MSTREAM(m.idx, 0));
        if (ret >= 0) ret = sch_mux_stream_ready(sch, m.idx, 0);
        if (ret < 0) return ret;
        sj->bitmap = std::make_unique<plat::TBitmap>();
        // With "noout" the muxer is still registered, but the job reports no output file. That
        // count is what leads to the "At least one output file" failure the tests expect.
        job.Fnb_output_files = noout ? 0 : 1;
        job.Fnb_output_dumped.store(job.Fnb_output_files); // as the muxers do once they dumped their format
        // Stays 0 unless the script says inputs=N, although a demuxer exists in either case.
        job.Fnb_input_files = inputs;
        std::lock_guard<std::mutex> lk(lock_);
        jobs_[&job] = std::move(sj);
        return 0;
    }

    // Raised from the demuxer thread, as the decoders and encoders would.
    static void RaiseHooks(TCustomFFmpeg& job, ScriptedJob& sj, int seq) {
        // update starts out true because the hook test checks that value in its handler. Each hook
        // is tested before the call, since a job has only those wired that its task asked for.
        // With all four wired, one packet gives four calls.
        bool update = true, stop = false;
        if (job.OnOutputVideoHook) job.OnOutputVideoHook(&job, sj.bitmap.get(), seq + 1, seq, update, stop);
        if (job.OnInputVideoHook) job.OnInputVideoHook(&job, sj.bitmap.get(), seq + 1, seq, update, stop);
        if (job.OnOutputFrameHook) job.OnOutputFrameHook(&job, nullptr, 0, seq + 1, 4, 4, seq);
        if (job.OnInputAudioHook) job.OnInputAudioHook(&job, seq, nullptr, 0, 48000, 2, 1);
    }

    void ShowUsage(TBaseFFmpeg&) override {}
    int WriteTrailer(TBaseFFmpeg& job, int) override {
        std::lock_guard<std::mutex> lk(lock_);
        auto it = jobs_.find(&job);
        // The started_at check keeps a job whose demuxer did not start, such as one stopped before
        // its turn, from being taken off a count it did not add to.
        if (it != jobs_.end() && it->second->demux->started_at.load()) running--;
        return 0;
    }
    int64_t OutputFileSize(TBaseFFmpeg& job, int) override {
        std::lock_guard<std::mutex> lk(lock_);
        auto it = jobs_.find(&job);
        // INT64_MIN means no override, which leaves -1 free for a test to use as an unknown size.
        // Otherwise the size is made up as 16 bytes per packet received, so 30 packets give 480,
        // and a job without an entry gives -1.
        if (size_override.load() != INT64_MIN) return size_override.load();
        return it == jobs_.end() ? -1 : int64_t(it->second->mux->received.load()) * 16;
    }
    void ReportStreams(TBaseFFmpeg& job, std::vector<TReportStream>& streams) override {
        std::lock_guard<std::mutex> lk(lock_);
        auto it = jobs_.find(&job);
        // Leaving the list empty is how a job without video output looks to PrintReport, which
        // then reports frame -1.
        if (it == jobs_.end() || no_video.load()) return;
        TReportStream s;
        s.video = true;
        s.encoded = true;
        // 118 is libavutil's FF_QP2LAMBDA, the factor between a quantizer and its lambda value, so
        // 236 comes out as a quality of 2.0 in the progress report.
        s.quality = 118 * 2;
        s.packets_written = it->second->mux->received.load();
        streams.push_back(s);
    }
    void StreamMap(TBaseFFmpeg&, std::vector<TStreamMapItem>&) override {}
    void SendFilterCommand(TBaseFFmpeg&, bool, const char*, const char*, const char*, int, double) override {
        // This count also releases a first packet that waits in the demuxer's callback.
        commands++;
        if (freeing.load()) commands_while_freeing++;
    }
    AVFormatContext* InputFormatContext(TBaseFFmpeg&, int) override { return nullptr; }
    AVFormatContext* OutputFormatContext(TBaseFFmpeg&, int) override { return nullptr; }
    void SetRateEmulation(TBaseFFmpeg&, bool) override {
        if (freeing.load()) rate_switches_while_freeing++;
    }
    void FreeFiles(TBaseFFmpeg& job) override {
        // Called before lock_ is taken, so a hook that waits for another thread does not block
        // other jobs in the methods that need the lock.
        if (on_free_files) on_free_files();
        job.Fnb_output_files = 0;
        job.Fnb_input_files = 0;
        // Declared before the lock guard and therefore destroyed after it: the nodes are torn down
        // once lock_ is free again. A second call for the same job finds no entry and changes
        // nothing more.
        std::unique_ptr<ScriptedJob> old;
        std::lock_guard<std::mutex> lk(lock_);
        auto it = jobs_.find(&job);
        if (it != jobs_.end()) {
            old = std::move(it->second);
            jobs_.erase(it);
        }
    }

private:
    // Guards jobs_, which is reached from several threads when tasks run side by side.
    std::mutex lock_;
    std::map<const TBaseFFmpeg*, std::unique_ptr<ScriptedJob>> jobs_;
};

// Runs the main thread's hand-overs until pred holds (or a generous time-out).
bool PumpUntil(const std::function<bool()>& pred, int timeout_ms = 20000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The condition is tested before the clock, so something that already holds succeeds without
    // pumping, as after a sequential Start.
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Thread runs hand their events to the main thread, so a test that merely slept here would
        // not see them. This has to be called on the main thread.
        plat::CheckSynchronize(5);
    }
    return true;
}

// What one encoder's events delivered.
struct EventLog {
    // Guards the containers below. done is atomic instead, so a PumpUntil condition can poll it
    // without the lock.
    std::mutex m;
    std::vector<int> starts;
    // In order of arrival, with the run's own end recorded under task index -1.
    std::vector<TTerminateInfo> ends;
    std::vector<bool> end_on_main;
    std::vector<bool> progress_on_main;
    std::map<int, int> progress_per_task;
    std::atomic<bool> done{false};

    // Takes over three of the encoder's handlers. Setting one of them again afterwards replaces
    // the logging one, which some tests do on purpose. The handlers capture this, so the log must
    // still exist whenever an event arrives.
    void Attach(TCustomEncoder& enc) {
        enc.SetOnStart([this](TObject*, int i) {
            std::lock_guard<std::mutex> lk(m);
            starts.push_back(i);
        });
        enc.SetOnTerminate([this](TObject*, const TTerminateInfo& info) {
            std::lock_guard<std::mutex> lk(m);
            ends.push_back(info);
            end_on_main.push_back(plat::IsMainThread());
            // Set after the entry was stored and while the lock is held, so a test that has seen
            // done and then takes the lock finds the full list of ends.
            if (info.TaskIndex == -1) done = true;
        });
        enc.SetOnProgress([this](TObject*, PProgressInfo p) {
            std::lock_guard<std::mutex> lk(m);
            progress_on_main.push_back(plat::IsMainThread());
            progress_per_task[p->TaskIndex]++;
        });
    }
    // Returns a copy made under the lock, so the caller can inspect it while events may still
    // arrive. The mutex is not recursive: calling this while holding it would deadlock.
    std::vector<int> EndIndexes() {
        std::lock_guard<std::mutex> lk(m);
        std::vector<int> v;
        for (auto& e : ends)
            v.push_back(e.TaskIndex);
        return v;
    }
};

// Swaps the scripted pipeline in before each test and the previous one back afterwards. LoadFFmpeg
// also runs before each test, so a test that unloads the libraries does not affect the next one.
class EncoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(LoadFFmpeg()) << FFLoader().LastErrMsg();
        previous_ = SetJobPipeline(&pipeline_);
    }
    // Encoders and jobs must be gone by now, because destroying a job still calls FreeFiles on
    // pipeline_.
    void TearDown() override { SetJobPipeline(previous_ == &TranscoderPipeline() ? nullptr : previous_); }

    // The -1 event came exactly once and last, after one event per task.
    static void ExpectOneEndPerTask(EventLog& log, int tasks) {
        // EndIndexes takes the log's lock, so callers have to lock log.m after this check and not
        // before it.
        std::vector<int> idx = log.EndIndexes();
        // Being fatal, this also protects back() below from an empty list.
        ASSERT_EQ(int(idx.size()), tasks + 1);
        EXPECT_EQ(idx.back(), -1);
        // The order among tasks is left open because parallel tasks may end in any order. With 3
        // tasks, the ends 1, 0, 2, -1 pass: four entries, -1 last, and 0, 1 and 2 seen once each.
        std::multiset<int> seen(idx.begin(), idx.end() - 1);
        for (int i = 0; i < tasks; i++)
            EXPECT_EQ(seen.count(i), 1u) << "task " << i;
    }

    ScriptedPipeline pipeline_;
    TJobPipeline* previous_ = nullptr;
};

class EncoderStartTest : public EncoderTest, public ::testing::WithParamInterface<int> {};

// The parameter is the count given to Start. With 0 the run happens inside Start, so the wait
// below finds done already set; with 1 or 2 the events arrive through PumpUntil.
TEST_P(EncoderStartTest, FiveTasksRunOnceEachWithTheRunEndLast) {
    const int count = GetParam();
    TZOVudodir enc;
    enc.SetProgressInterval(10);
    EventLog log;
    log.Attach(enc);
    for (int i = 0; i < 5; i++)
        ASSERT_EQ(enc.AddTask("packets=30 pace=1"), i) << enc.LastErrMsg();

    enc.Start(count);
    ASSERT_TRUE(PumpUntil([&] { return log.done.load(); }));
    EXPECT_TRUE(enc.Terminated());
    // A finished run still counts as working: Terminated and Working are both true until
    // ClearTasks is called.
    EXPECT_TRUE(enc.Working());
    ExpectOneEndPerTask(log, 5);

    std::lock_guard<std::mutex> lk(log.m);
    EXPECT_EQ(log.starts, (std::vector<int>{0, 1, 2, 3, 4}));
    for (const TTerminateInfo& e : log.ends) {
        EXPECT_TRUE(e.Finished);
        EXPECT_FALSE(e.Exception) << e.ExceptionMsg;
    }
    for (int i = 0; i < 5; i++)
        EXPECT_GE(log.progress_per_task[i], 1) << "the last report of task " << i;
    if (count <= 1) {
        // One after another: the ends come in task order.
        for (int i = 0; i < 5; i++)
            EXPECT_EQ(log.ends[i].TaskIndex, i);
    }
    // A count of 0 still runs one task at a time, hence the lower bound of 1.
    EXPECT_LE(pipeline_.max_running.load(), std::max(1, count));
    // Sequential runs call the handlers in the caller's thread; thread runs
    // hand them to the main thread. Here both are the main thread.
    for (bool on_main : log.end_on_main)
        EXPECT_TRUE(on_main);
    for (bool on_main : log.progress_on_main)
        EXPECT_TRUE(on_main);
}

// 0 is the sequential run in the caller's thread; 1 and 2 are runs on one and two threads.
INSTANTIATE_TEST_SUITE_P(Counts, EncoderStartTest, ::testing::Values(0, 1, 2));

TEST_F(EncoderTest, StopDuringARunEndsEveryTaskUnfinished) {
    for (int count : {1, 2}) {
        SCOPED_TRACE(count);
        TZOVudodir enc;
        enc.SetProgressInterval(10);
        EventLog log;
        log.Attach(enc);
        for (int i = 0; i < 3; i++)
            ASSERT_GE(enc.AddTask("packets=100000 pace=1"), 0);
        enc.Start(count);
        ASSERT_TRUE(PumpUntil([&] { return pipeline_.running.load() >= 1; }));
        enc.Stop(true);
        // Pumping is still needed after a stop that waits, because end events are delivered
        // through the main thread.
        ASSERT_TRUE(PumpUntil([&] { return log.done.load(); }));
        ExpectOneEndPerTask(log, 3);
        std::lock_guard<std::mutex> lk(log.m);
        for (const TTerminateInfo& e : log.ends) {
            if (e.TaskIndex >= 0) {
                EXPECT_FALSE(e.Finished) << e.TaskIndex;
            }
        }
        EXPECT_EQ(log.starts.size(), size_t(count)); // the others never started
    }
}

TEST_F(EncoderTest, AutoReleaseFreesEachTaskAfterItsEvent) {
    TZOVudodir enc;
    enc.SetAutoReleaseTask(true);
    EventLog log;
    std::vector<int> count_seen_at_end;
    log.Attach(enc);
    for (int i = 0; i < 3; i++)
        ASSERT_GE(enc.AddTask("packets=10"), 0);
    enc.Start(1);
    ASSERT_TRUE(PumpUntil([&] { return log.done.load(); }));
    ExpectOneEndPerTask(log, 3);
    // Releasing a task empties its slot but keeps the slot, so the other indexes do not shift. An
    // empty slot answers with a null job, -1 inputs and an empty file name.
    EXPECT_EQ(enc.TasksCount(), 3);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(enc.FFmpegs(i), nullptr) << i;
        EXPECT_EQ(enc.GetInputCount(i), -1);
        EXPECT_EQ(enc.GetOutputFilenames(i, 0), "");
    }
    enc.ClearTasks();
    EXPECT_FALSE(enc.Working());
}

TEST_F(EncoderTest, EmptySlotsAreSkippedAndAnEmptyListEndsAtOnce) {
    // Repeated: the ends of tasks 0 and 2 are handed over by two threads, and
    // on a busy machine the later one could reach the main thread first.
    for (int round = 0; round < 20; round++) {
        SCOPED_TRACE(round);
        TZOVudodir enc;
        EventLog log;
        log.Attach(enc);
        for (int i = 0; i < 4; i++)
            ASSERT_GE(enc.AddTask("packets=5"), 0);
        enc.ReleaseTask(1);
        enc.ReleaseTask(3); // the last slot too
        enc.Start(1);
        ASSERT_TRUE(PumpUntil([&] { return log.done.load(); }));
        // Released slots produce no end event, and the remaining tasks keep their original
        // numbers.
        EXPECT_EQ(log.EndIndexes(), (std::vector<int>{0, 2, -1}));
        EXPECT_TRUE(enc.Terminated());
    }
    for (int count : {0, 1}) {
        TZOVudodir enc;
        EventLog log;
        log.Attach(enc);
        enc.Start(count);
        ASSERT_TRUE(PumpUntil([&] { return log.done.load(); }));
        EXPECT_EQ(log.EndIndexes(), (std::vector<int>{-1}));
        EXPECT_NO_THROW(enc.ClearTasks());
    }
}

TEST_F(EncoderTest, RunStateRefusesChangesUntilClearTasks) {
    TZOVudodir enc;
    EventLog log;
    log.Attach(enc);
    ASSERT_GE(enc.AddTask("packets=100000 pace=1"), 0);
    enc.Start(1);
    // The exact messages are compared, so rewording them in the encoder breaks this test.
    // ADD_FAILURE is reached when the call did not throw.
    try {
        enc.AddTask("packets=1");
        ADD_FAILURE();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Cannot AddTask while working.");
    }
    EXPECT_THROW(enc.Start(1), std::exception);
    try {
        enc.ClearTasks();
        ADD_FAILURE();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Cannot ClearTasks while working.");
    }
    // Unlike AddTask and ClearTasks, a refused unload does not throw: it returns false and leaves
    // its reason in LastErrMsg.
    EXPECT_FALSE(enc.UnloadAVLib());
    EXPECT_EQ(enc.LastErrMsg(), "Cannot UnloadAVLib while tasks exist.");
    enc.Stop(true);
    ASSERT_TRUE(PumpUntil([&] { return log.done.load(); }));
    EXPECT_NO_THROW(enc.ClearTasks());
    EXPECT_TRUE(enc.UnloadAVLib());
}

TEST_F(EncoderTest, AddTaskFailuresKeepNoTask) {
    TZOVudodir enc;
    // An error from the pipeline's parser is passed through as it is, whereas a missing output
    // gives -1 with a text of its own.
    EXPECT_EQ(enc.AddTask("parsefail"), AVERROR(EINVAL));
    EXPECT_EQ(enc.LastErrMsg(), ErrorCodeText(AVERROR(EINVAL)));
    EXPECT_EQ(enc.AddTask("inputs=1 noout"), -1);
    EXPECT_EQ(enc.LastErrMsg(), "At least one output file must be specified");
    EXPECT_EQ(enc.AddTask("noout"), -1);
    EXPECT_EQ(enc.TasksCount(), 0);
}

TEST_F(EncoderTest, AFailedTaskReportsTheErrorTextAndTheRunGoesOn) {
    TZOVudodir enc;
    EventLog log;
    log.Attach(enc);
    ASSERT_GE(enc.AddTask("runfail"), 0);
    ASSERT_GE(enc.AddTask("packets=3"), 0);
    enc.Start(1);
    ASSERT_TRUE(PumpUntil([&] { return log.done.load(); }));
    ExpectOneEndPerTask(log, 2);
    std::lock_guard<std::mutex> lk(log.m);
    // ends is in order of arrival, and with one thread the tasks end one after another, so entry 0
    // belongs to the failing task.
    EXPECT_TRUE(log.ends[0].Exception);
    EXPECT_EQ(log.ends[0].ExceptionMsg, ErrorCodeText(AVERROR(EIO)) + "\r\n" + kErrorLogHint);
    EXPECT_FALSE(log.ends[1].Exception);
}

TEST_F(EncoderTest, HooksRunOnWorkersNeverTwoOfAKindAtOnce) {
    TZOVudodir enc;
    std::atomic<int> inside_video{0}, inside_frame{0}, inside_audio{0};
    std::atomic<int> overlaps{0}, on_main{0}, calls{0};
    // Entering while another call of the same kind is inside pushes the counter above 1. The short
    // sleep keeps a call inside long enough for an overlap to show up.
    auto guard = [&](std::atomic<int>& inside) {
        if (++inside > 1) overlaps++;
        if (plat::IsMainThread()) on_main++;
        calls++;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        inside--;
    };
    enc.SetOnOutputVideoHook([&](TObject*, PHookInfo info) {
        guard(inside_video);
        EXPECT_TRUE(info->Update);
    });
    // Shares inside_video with the output hook, so the test also fails if an input and an output
    // video hook overlap.
    enc.SetOnInputVideoHook([&](TObject*, PHookInfo) { guard(inside_video); });
    enc.SetOnOutputFrameHook([&](TObject*, PFrameHookInfo) { guard(inside_frame); });
    enc.SetOnInputAudioHook([&](TObject*, int, int64_t, AVFrame*, int, int, int, int) { guard(inside_audio); });
    EventLog log;
    log.Attach(enc);
    TEventOptions opts;
    opts.VideoInputHook = opts.VideoOutputHook = opts.FrameOutputHook = opts.AudioInputHook = true;
    for (int i = 0; i < 3; i++)
        ASSERT_GE(enc.AddTask("packets=30 hooks", &opts), 0);
    // All three tasks must run at the same time, or there would be nothing that could overlap.
    enc.Start(3);
    ASSERT_TRUE(PumpUntil([&] { return log.done.load(); }));
    // 3 tasks of 30 packets with 4 hooks per packet make 360 calls.
    EXPECT_EQ(calls.load(), 3 * 30 * 4);
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(on_main.load(), 0);
}

TEST_F(EncoderTest, UnaskedHooksAreNotWired) {
    TZOVudodir enc;
    std::atomic<int> calls{0};
    enc.SetOnOutputVideoHook([&](TObject*, PHookInfo) { calls++; });
    EventLog log;
    log.Attach(enc);
    // The script raises hooks, but no event options are passed, so the encoder's handler alone
    // must not be enough to wire the job.
    ASSERT_GE(enc.AddTask("packets=5 hooks"), 0);
    enc.Start(1);
    ASSERT_TRUE(PumpUntil([&] { return log.done.load(); }));
    EXPECT_EQ(calls.load(), 0);
}

TEST_F(EncoderTest, FreeingTheEncoderWhileTasksRunStopsAndWaits) {
    for (int count : {1, 3}) {
        auto enc = std::make_unique<TZOVudodir>();
        enc->SetProgressInterval(10);
        EventLog log;
        log.Attach(*enc);
        for (int i = 0; i < 3; i++)
            ASSERT_GE(enc->AddTask("packets=100000 pace=1"), 0);
        enc->Start(count);
        ASSERT_TRUE(PumpUntil([&] { return pipeline_.running.load() >= 1; }));
        enc.reset();
        // Nothing runs any more and no event comes later.
        size_t ends = log.EndIndexes().size();
        // Gives an event that was still queued for the main thread the chance to arrive before the
        // counts are compared.
        plat::CheckSynchronize(50);
        EXPECT_EQ(log.EndIndexes().size(), ends);
        EXPECT_EQ(pipeline_.running.load(), 0);
    }
}

TEST_F(EncoderTest, HandlersMayClearOrFreeTheEncoderAtTheEnd) {
    // ClearTasks from the run-end handler.
    {
        TZOVudodir enc;
        std::atomic<bool> cleared{false};
        enc.SetOnTerminate([&](TObject*, const TTerminateInfo& info) {
            if (info.TaskIndex == -1) {
                enc.ClearTasks();
                cleared = true;
            }
        });
        for (int i = 0; i < 2; i++)
            ASSERT_GE(enc.AddTask("packets=5"), 0);
        enc.Start(2);
        ASSERT_TRUE(PumpUntil([&] { return cleared.load(); }));
        EXPECT_EQ(enc.TasksCount(), 0);
    }
    // Freeing it from the run-end handler, in both run modes (a sequential
    // run is still inside Start then, which must not touch it afterwards).
    for (int count : {0, 1}) {
        // The second entry covers a valid task, one that AddTask rejects, and none at all, so the
        // encoder is also freed after a failed AddTask.
        for (const char* second : {"packets=5", "parsefail", ""}) {
            auto* enc = new TZOVudodir();
            std::atomic<bool> freed{false};
            enc->SetOnTerminate([&, enc](TObject*, const TTerminateInfo& info) {
                if (info.TaskIndex == -1 && !freed) {
                    delete enc;
                    freed = true;
                }
            });
            ASSERT_GE(enc->AddTask("packets=5"), 0);
            if (*second) enc->AddTask(second);
            enc->Start(count);
            ASSERT_TRUE(PumpUntil([&] { return freed.load(); }));
        }
    }
    // Freeing it from the first task's own end, in both run modes: the other
    // tasks are stopped and no event follows.
    for (int count : {0, 1}) {
        auto* enc = new TZOVudodir();
        std::atomic<bool> freed{false};
        std::atomic<int> events{0};
        enc->SetOnTerminate([&, enc](TObject*, const TTerminateInfo& info) {
            events++;
            if (info.TaskIndex == 0 && !freed) {
                delete enc;
                freed = true;
            }
        });
        for (int i = 0; i < 3; i++)
            ASSERT_GE(enc->AddTask("packets=5"), 0);
        enc->Start(count);
        ASSERT_TRUE(PumpUntil([&] { return freed.load(); }));
        // The single event is task 0's own end: neither the other tasks nor the run's end are
        // announced after the delete.
        EXPECT_EQ(events.load(), 1);
    }
}

// A stop while later slots are empty (released before the run) still ends
// the run: the -1 event comes and the list can be cleared, in both modes.
TEST_F(EncoderTest, StopWithEmptySlotsEndsTheRun) {
    for (int count : {1, 0}) {
        SCOPED_TRACE(count);
        TZOVudodir enc;
        EventLog log;
        log.Attach(enc);
        ASSERT_GE(enc.AddTask("packets=100000 pace=1"), 0);
        ASSERT_GE(enc.AddTask("packets=5"), 0);
        ASSERT_GE(enc.AddTask("packets=5"), 0);
        ASSERT_GE(enc.AddTask("packets=5"), 0);
        enc.ReleaseTask(1);
        enc.ReleaseTask(3);
        if (count == 0) {
            // The sequential run stops from inside its own first event.
            enc.SetOnStart([&](TObject*, int) { enc.Stop(false); });
            enc.Start(0);
        } else {
            enc.Start(1);
            ASSERT_TRUE(PumpUntil([&] { return pipeline_.running.load() > 0; }));
            enc.Stop(true);
        }
        ASSERT_TRUE(PumpUntil([&] { return log.done.load(); }));
        EXPECT_TRUE(enc.Terminated());
        std::vector<int> idx = log.EndIndexes();
        ASSERT_FALSE(idx.empty());
        EXPECT_EQ(idx.back(), -1);
        // Task 2 gets an end event although the stop came while task 0 was running, while the
        // released slots 1 and 3 get none.
        EXPECT_EQ(std::multiset<int>(idx.begin(), idx.end()), (std::multiset<int>{-1, 0, 2}));
        EXPECT_NO_THROW(enc.ClearTasks());
    }
}

TEST_F(EncoderTest, StopWithWaitInsideAHandedOverHandlerDoesNotHang) {
    TZOVudodir enc;
    enc.SetProgressInterval(10);
    EventLog log;
    log.Attach(enc);
    std::atomic<int> stops{0};
    enc.SetOnProgress([&](TObject*, PProgressInfo) {
        // Reports that follow the first one must not stop again, hence the counter.
        if (stops++ == 0) enc.Stop(true); // the task's run thread waits for this handler
    });
    ASSERT_GE(enc.AddTask("packets=100000 pace=1"), 0);
    enc.Start(1);
    ASSERT_TRUE(PumpUntil([&] { return log.done.load(); }));
    ExpectOneEndPerTask(log, 1);
    EXPECT_FALSE(log.ends[0].Finished);
}

TEST_F(EncoderTest, PauseStepResumeFollowTheRun) {
    TZOVudodir enc;
    enc.SetProgressInterval(10);
    EventLog log;
    log.Attach(enc);
    ASSERT_GE(enc.AddTask("packets=100000 pace=1"), 0);
    enc.Pause(); // not working: nothing
    EXPECT_FALSE(enc.Paused());
    enc.Start(1);
    ASSERT_TRUE(PumpUntil([&] { return pipeline_.running.load() >= 1; }));
    // Keeps a handle on the job so its own state can be compared with the encoder's, and used
    // again after the run has ended.
    TFFmpegPtr task = enc.FFmpegs(0);
    enc.Pause();
    EXPECT_TRUE(enc.Paused());
    EXPECT_EQ(task->Paused(), 1);
    enc.Pause(); // twice pauses once
    // Stepping replaces pausing on the job, so Paused drops to 0 while Stepping becomes 1. Resume
    // then clears both flags on the encoder.
    enc.Step();
    EXPECT_TRUE(enc.Stepped());
    EXPECT_EQ(task->Stepping(), 1);
    EXPECT_EQ(task->Paused(), 0);
    enc.Resume();
    EXPECT_FALSE(enc.Paused());
    EXPECT_FALSE(enc.Stepped());
    EXPECT_EQ(task->Stepping(), 0);
    enc.Pause();
    enc.Stop(true); // unpauses first, then waits
    ASSERT_TRUE(PumpUntil([&] { return log.done.load(); }));
    EXPECT_GT(task->FTotalPauseTime.load(), 0);
    // After the end the scheduler is gone; these are harmless.
    task->Pause();
    task->Resume();
    task->Step();
    task->Stop(true);
}

TEST_F(EncoderTest, IntervalsAreClampedAndReachRunningTasks) {
    TZOVudodir enc;
    ASSERT_GE(enc.AddTask("packets=1"), 0);
    enc.SetPreviewInterval(5);
    // The encoder works in milliseconds with a lower limit of 10, while the job stores
    // microseconds: 5 is raised to 10 and arrives as 10000. The progress interval of 250 likewise
    // arrives as 250000, but the read timeout stays in milliseconds.
    EXPECT_EQ(enc.PreviewInterval(), 10);
    EXPECT_EQ(enc.FFmpegs(0)->FPreviewInterval.load(), 10000);
    enc.SetProgressInterval(250);
    EXPECT_EQ(enc.FFmpegs(0)->Fstats_period.load(), 250000);
    enc.SetReadTimeout(1234);
    EXPECT_EQ(enc.FFmpegs(0)->ReadTimeout(), 1234);
    enc.SetPreviewBitmap(true);
    EXPECT_TRUE(enc.FFmpegs(0)->PostHooks().Contains(TPostHook::phBitmap));
    enc.SetPreviewBitmap(false);
    EXPECT_TRUE(enc.FFmpegs(0)->PostHooks().Empty());
    // An index beyond the list throws, unlike a released slot, which gives null.
    EXPECT_THROW(enc.FFmpegs(5), std::exception);
}

// --- The job on its own ---------------------------------------------------------

class JobTest : public EncoderTest {};

TEST_F(JobTest, RunsOnceAndAnnouncesItsEndOnce) {
    TFFmpeg job;
    std::atomic<int> ends{0};
    job.OnTerminate = [&](TObject*) { ends++; };
    ASSERT_EQ(job.ParseOptions("packets=3"), 0);
    // With false the job runs to its end in this thread, so the state can be checked right away
    // without pumping.
    job.StartConvert(false);
    EXPECT_TRUE(job.Finished());
    EXPECT_TRUE(job.Terminated());
    job.StartConvert(false); // a job runs at most once
    job.StartConvert(true);
    job.StopTask(true);
    EXPECT_EQ(ends.load(), 1);
}

TEST_F(JobTest, StopTaskOnAJobThatNeverRanAnnouncesItsEndOnce) {
    TFFmpeg job;
    std::atomic<int> ends{0};
    job.OnTerminate = [&](TObject*) { ends++; };
    ASSERT_EQ(job.ParseOptions("packets=3"), 0);
    // No thread exists that could announce the end, so StopTask has to do it itself. The job then
    // counts as terminated but not as finished.
    job.StopTask(true);
    EXPECT_EQ(ends.load(), 1);
    EXPECT_TRUE(job.Terminated());
    EXPECT_FALSE(job.Finished());
    job.StartConvert(true); // too late: it has ended
    job.StopTask(true);
    EXPECT_EQ(ends.load(), 1);
}

TEST_F(JobTest, AJobWithoutOutputEndsAtStart) {
    TFFmpeg job;
    ASSERT_EQ(job.ParseOptions("noout inputs=1"), -1);
    job.StartConvert(true);
    // Checked without pumping even though a thread was asked for: with no output the job ends
    // within StartConvert.
    EXPECT_TRUE(job.Terminated());
    EXPECT_TRUE(job.FatalException());
    EXPECT_EQ(job.FatalMessage(), "At least one output file must be specified");
}

TEST_F(JobTest, TheFirstFailureTextIsKept) {
    TFFmpeg job;
    job.SetFatal("first");
    job.SetFatal("second");
    EXPECT_TRUE(job.FatalException());
    EXPECT_EQ(job.FatalMessage(), "first");
}

TEST_F(JobTest, InterruptCallbacks) {
    TFFmpeg job;
    // Clocks idle: never aborted.
    EXPECT_EQ(TBaseFFmpeg::read_interrupt_cb(&job), 0);
    EXPECT_EQ(TBaseFFmpeg::write_interrupt_cb(&job), 0);
    const int64_t now = ff::av_gettime_relative();
    job.SetReadTimeout(1000);
    // The clock counts microseconds and the timeout milliseconds: a read begun 2000000 us ago has
    // lasted 2 s, which is over the limit of 1000 ms.
    job.StampRead(now - 2000000);
    EXPECT_EQ(TBaseFFmpeg::read_interrupt_cb(&job), 1);
    // A timeout of 0 turns the check off, even with the old stamp still in place.
    job.SetReadTimeout(0);
    EXPECT_EQ(TBaseFFmpeg::read_interrupt_cb(&job), 0);
    job.SetWriteTimeout(1000);
    job.StampWrite(now);
    EXPECT_EQ(TBaseFFmpeg::write_interrupt_cb(&job), 0);
    job.StampWrite(now - 5000000);
    EXPECT_EQ(TBaseFFmpeg::write_interrupt_cb(&job), 1);

    // After a stop every read aborts, and "reading broken" is logged once.
    std::mutex m;
    int broken_lines = 0;
    TLogSyncScope sync(true);
    FFLogWorker.SetOnLog([&](const TLogSender&, uint32_t, TLogLevel, const std::string& msg) {
        std::lock_guard<std::mutex> lk(m);
        if (msg.find("reading broken") != std::string::npos) broken_lines++;
    });
    job.FBroken.store(true);
    // The read timeout is still 0 here, so these aborts come from FBroken alone.
    for (int i = 0; i < 50; i++)
        EXPECT_EQ(TBaseFFmpeg::read_interrupt_cb(&job), 1);
    // The handler refers to locals of this test, so it is taken off before they go out of scope.
    FFLogWorker.SetOnLog(nullptr);
    EXPECT_EQ(broken_lines, 1);
    // Writes still go on (trailers are written after a stop).
    job.StampWrite(TBaseFFmpeg::kClockIdle);
    // FBroken is still set, and the idle stamp replaces the 5 second old one that would have
    // aborted the write by its timeout.
    EXPECT_EQ(TBaseFFmpeg::write_interrupt_cb(&job), 0);
}

TEST_F(JobTest, FilterCommandsOnlyReachARunningJob) {
    TFFmpeg job;
    // Nothing has been parsed yet, which gives a different refusal text from that of a job that
    // has already ended.
    EXPECT_FALSE(job.SendFilterCommand("t", "c", 0, "a"));
    EXPECT_EQ(job.LastErrMsg(), "Task is not initialized.");
    ASSERT_EQ(job.ParseOptions("packets=2"), 0);
    job.StartConvert(false);
    EXPECT_FALSE(job.QueueFilterCommand("t", "c", 0, "a", 1.0));
    EXPECT_EQ(job.LastErrMsg(), "Task is not running.");
}

// A command sent from another thread while the job ends must never walk the
// graphs that the cleanup frees: the cleanup refuses every command from its
// start on. The same holds for the rate-emulation switch and the inputs.
TEST_F(JobTest, FilterCommandsRacingTheEndNeverReachFreedGraphs) {
    TFFmpeg job;
    ASSERT_EQ(job.ParseOptions("packets=5"), 0);
    std::atomic<int> attempts{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> attempted_while_freeing{true};
    pipeline_.first_packet_waits_for_commands = 1; // at least one command reaches the running job
    pipeline_.on_free_files = [&] {
        // job is declared before the counters and so is destroyed after them. On its second
        // cleanup this hook must return before it touches attempts.
        if (pipeline_.freeing.exchange(true)) return; // the destructor's second cleanup
        // The sender tries a few more times while the files are freed.
        const int from = attempts.load();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Waits for five more rounds of the sender. One of them may have begun before the cleanup,
        // so at least four fall entirely within it.
        while (attempts.load() < from + 5 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        attempted_while_freeing = attempts.load() >= from + 5;
    };
    std::thread sender([&] {
        while (!stop.load()) {
            const int n = attempts.load();
            // Four rounds cover each pairing: n of 0 and 1 send and then queue with the rate
            // switch on, and 2 and 3 do the same with it off.
            if (n % 2 == 1)
                job.QueueFilterCommand("t", "c", 0, "a", 1.0);
            else
                job.SendFilterCommand("t", "c", 0, "a");
            job.SetRateEmuOnTheFly(n % 4 < 2);
            // Counted after the calls, so the hook sees completed attempts.
            attempts++;
        }
    });
    job.StartConvert(true);
    ASSERT_TRUE(PumpUntil([&] { return job.Terminated(); }));
    stop = true;
    sender.join();
    EXPECT_TRUE(attempted_while_freeing.load());
    // Shows that commands did get through while the job ran; otherwise the zero counts below would
    // prove nothing.
    EXPECT_GE(pipeline_.commands.load(), 1);
    EXPECT_EQ(pipeline_.commands_while_freeing.load(), 0);
    EXPECT_EQ(pipeline_.rate_switches_while_freeing.load(), 0);
    EXPECT_FALSE(job.SendFilterCommand("t", "c", 0, "a"));
    EXPECT_EQ(job.LastErrMsg(), "Task is not running.");
}

// The same race on the real pipeline: a command sent to a real graph in a
// loop while the job ends and frees its graphs (the sanitizers see any use
// of a freed graph).
TEST(RealJobTest, FilterCommandsWhileTheJobEnds) {
    // This test does not use the fixture, so the real pipeline stays in place and the libraries
    // have to be loaded here.
    ASSERT_TRUE(LoadFFmpeg()) << FFLoader().LastErrMsg();
    // 0.4 s at 25 fps is 10 frames, short enough for the sender's loop to run into the end of the
    // job.
    const std::string clip =
        MakeFixture("cmd-clip.mkv", "-f lavfi -i testsrc=size=32x24:rate=25:duration=0.4 -c:v ffv1");
    const std::string out = MakeTempDir("filter-commands") + "out.md5";
    for (int run = 0; run < 3; run++) {
        SCOPED_TRACE(run);
        TFFmpeg job;
        // The three rounds write the same output file, so -y is needed from the second one on.
        ASSERT_EQ(job.ParseOptions("-y -i \"" + clip + "\" -vf hue -f framemd5 \"" + out + "\""), 0)
            << job.LastErrMsg();
        std::atomic<bool> stop{false};
        std::thread sender([&] {
            while (!stop.load()) {
                job.SendFilterCommand("hue", "s", 0, "0");
                job.QueueFilterCommand("hue", "h", 0, "90", 0.1);
            }
        });
        job.StartConvert(true);
        ASSERT_TRUE(PumpUntil([&] { return job.Terminated(); }));
        stop = true;
        sender.join();
        EXPECT_TRUE(job.Finished()) << job.FatalMessage();
        EXPECT_FALSE(job.SendFilterCommand("hue", "s", 0, "0"));
        EXPECT_EQ(job.LastErrMsg(), "Task is not running.");
    }
}

TEST_F(JobTest, ProgressReports) {
    TFFmpeg job;
    // The job is parsed but not started, so its muxer has received no packets and the report shows
    // frame 0.
    ASSERT_EQ(job.ParseOptions("packets=1"), 0);
    struct Seen {
        int frame, fps;
        float q, bitrate;
        int64_t size, cur, total;
    } seen{};
    int calls = 0;
    job.OnProgress = [&](TObject*, int file, int frame, int fps, float q, float br, int64_t size, int64_t cur,
                         int64_t total) {
        EXPECT_EQ(file, -1);
        seen = {frame, fps, q, br, size, cur, total};
        calls++;
    };
    LogCapture log;
    // Half a millisecond into the output: the bit rate divides in floating point.
    pipeline_.size_override = 1000;
    job.PrintReport(false, 0, 2000000, 500);
    ASSERT_EQ(calls, 1);
    // 1000 bytes are 8000 bits, and over 0.5 ms that makes 16000 kbit/s. Rounding the position
    // down to whole milliseconds would divide by 0.
    EXPECT_FLOAT_EQ(seen.bitrate, 16000.0f);
    EXPECT_EQ(seen.frame, 0); // a video output without packets yet
    EXPECT_EQ(seen.fps, -1);
    EXPECT_FLOAT_EQ(seen.q, 2.0f);
    EXPECT_EQ(seen.size, 1000);
    EXPECT_EQ(seen.cur, 500);
    EXPECT_EQ(seen.total, -1);
    // With OnProgress no periodic status line is logged.
    EXPECT_FALSE(log.Contains("bitrate="));
    // Within the period nothing happens.
    job.PrintReport(false, 0, 2000001, 600);
    EXPECT_EQ(calls, 1);
    // The last report is always logged; negative positions get a sign.
    pipeline_.size_override = -1;
    pipeline_.no_video = true;
    // The position of -1500000 us prints as -00:00:01.500. An unknown size is logged as N/A but
    // reaches the handler as 0, while the unknown bit rate reaches it as -1.
    job.PrintReport(true, 0, 3000000, -1500000);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(seen.frame, -1); // no video output
    EXPECT_FLOAT_EQ(seen.bitrate, -1.0f);
    EXPECT_EQ(seen.size, 0);
    EXPECT_TRUE(log.Contains("size=N/A time=-00:00:01.500 bitrate=N/A speed=N/A\n"));
    pipeline_.size_override = INT64_MIN;
    pipeline_.no_video = false;
}

TEST_F(JobTest, DefaultsOfTheTranscoderState) {
    TFFmpeg job;
    EXPECT_EQ(job.Fcopy_ts_first_pts, AV_NOPTS_VALUE);
    EXPECT_EQ(job.Flast_time, -1);
    EXPECT_EQ(job.Ffirst_report, 1);
    EXPECT_EQ(job.Fwant_sdp, 1);
    EXPECT_FLOAT_EQ(job.Fdts_delta_threshold, 10.0f);
    EXPECT_FLOAT_EQ(job.Fdts_error_threshold, 108000.0f);
    EXPECT_EQ(job.Fvideo_sync_method, -1);
    EXPECT_EQ(job.Fcopy_tb, -1);
    EXPECT_EQ(job.Fprint_stats, -1);
    EXPECT_NEAR(job.Fmax_error_rate, 0.6666667f, 1e-6);
    EXPECT_EQ(job.Fvstats_version, 2);
    EXPECT_EQ(job.Fauto_conversion_filters, 1);
    // Stored in microseconds, so the defaults here and below are 500 ms and 100 ms; the read
    // timeout of 30000 is in milliseconds, or 30 s.
    EXPECT_EQ(job.Fstats_period.load(), 500000);
    EXPECT_EQ(job.FPreviewInterval.load(), 100000);
    EXPECT_EQ(job.ReadTimeout(), 30000);
    EXPECT_EQ(job.FLastRead.load(), INT64_MAX);
    EXPECT_EQ(job.FInputDuration, -1);
    EXPECT_EQ(job.OutputDuration(), -1);
    // -1 marks a job that has not run yet, as opposed to the 0 and 1 seen while one is running.
    EXPECT_EQ(job.Paused(), -1);
    EXPECT_EQ(job.Stepping(), -1);
    EXPECT_EQ(job.GetVideoHookBitsPixel(), 32);
    job.SetVideoHookBitsPixel(24);
    EXPECT_EQ(job.GetVideoHookBitsPixel(), 24);
    // The option table holds the common rows and ends with an empty row.
    ASSERT_NE(job.FOptionDef, nullptr);
    int rows = 0;
    // The walk relies on the closing row with a null name. The scripted pipeline adds no rows of
    // its own, so what is counted here are the common ones.
    while (job.FOptionDef[rows].name)
        rows++;
    EXPECT_GE(rows, 1);
}

} // namespace
