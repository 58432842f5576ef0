#include "engine/FFmpegSched.h"

#include "engine/FFEntryPoints.h"
#include "engine/FFLoad.h"
#include "engine/ThreadQueue.h"
#include "platform/Exceptions.h"
#include "tests/support/FFTestEnv.h"
#include "tests/support/FakeNodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using namespace testsupport;

namespace {

class SchedTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(LoadFFmpeg()) << FFLoader().LastErrMsg(); }
};

// The packets of one muxer stream are exactly packets 0..n-1 of one source.
void ExpectComplete(const FakeMuxer& mux, int stream, uint32_t uid, int n) {
    const std::vector<FakeMuxPacket> pkts = mux.StreamPackets(stream);
    ASSERT_EQ(static_cast<int>(pkts.size()), n) << mux.name << " stream " << stream;
    for (int i = 0; i < n; i++) {
        ASSERT_EQ(TagStream(pkts[i].tag), uid) << "packet " << i;
        ASSERT_EQ(TagSeq(pkts[i].tag), static_cast<uint32_t>(i)) << "packet " << i;
        ASSERT_TRUE(timebase_valid(pkts[i].tb));
    }
}

// The packets of one muxer stream are packets 0..k-1 of one source, some k.
void ExpectInOrder(const FakeMuxer& mux, int stream, uint32_t uid) {
    const std::vector<FakeMuxPacket> pkts = mux.StreamPackets(stream);
    for (size_t i = 0; i < pkts.size(); i++) {
        ASSERT_EQ(TagStream(pkts[i].tag), uid) << "packet " << i;
        ASSERT_EQ(TagSeq(pkts[i].tag), static_cast<uint32_t>(i)) << "packet " << i;
    }
}

std::vector<std::string> ItemsOf(const LogCapture& log, const std::string& text) {
    std::vector<std::string> items;
    for (const LoggedMessage& m : log.Find(text))
        items.push_back(m.item);
    return items;
}

// demux0: stream 0 (video, 40 ms packets) -> dec0 -> graph0 -> enc0 -> mux0 #0,
//         stream 1 (audio, 20 ms packets) copied -> mux0 #1.
struct Pipeline {
    FakeDemuxer* demux;
    FakeDecoder* dec;
    FakeFilter* fg;
    FakeEncoder* enc;
    FakeMuxer* mux;
};

Pipeline BuildPipeline(FakeGraph& g, int packets) {
    Pipeline p;
    p.demux = &g.AddDemuxer({FakeDemuxStream{.nb_packets = packets},
                             FakeDemuxStream{.nb_packets = packets, .tb = {1, 48000}, .duration = 960}});
    p.dec = &g.AddDecoder();
    p.fg = &g.AddFilter(1, 1);
    p.enc = &g.AddEncoder();
    p.mux = &g.AddMuxer(2);
    EXPECT_EQ(g.Connect(SCH_DSTREAM(p.demux->idx, 0), SCH_DEC_IN(p.dec->idx)), 0);
    EXPECT_EQ(g.Connect(SCH_DEC_OUT(p.dec->idx, 0), SCH_FILTER_IN(p.fg->idx, 0)), 0);
    EXPECT_EQ(g.Connect(SCH_FILTER_OUT(p.fg->idx, 0), SCH_ENC(p.enc->idx)), 0);
    EXPECT_EQ(g.Connect(SCH_ENC(p.enc->idx), SCH_MSTREAM(p.mux->idx, 0)), 0);
    EXPECT_EQ(g.Connect(SCH_DSTREAM(p.demux->idx, 1), SCH_MSTREAM(p.mux->idx, 1)), 0);
    return p;
}

// ---------------------------------------------------------------------------

TEST(SchedErrMerge, RealErrorsWinOverSuccessAndEndOfFile) {
    const int EIO_ = AVERROR(EIO), NOMEM = AVERROR(ENOMEM);
    const struct {
        int a, b, merged;
    } cases[] = {
        {0, 0, 0},
        {3, 5, 0},
        {0, EIO_, EIO_},
        {AVERROR_EOF, EIO_, EIO_},
        {EIO_, NOMEM, EIO_},
        {EIO_, 0, EIO_},
        {AVERROR_EOF, 0, AVERROR_EOF},
        {0, AVERROR_EOF, AVERROR_EOF},
        {AVERROR_EXIT, EIO_, AVERROR_EXIT},
        {AVERROR_EOF, AVERROR_EOF, AVERROR_EOF},
    };
    for (const auto& c : cases)
        EXPECT_EQ(err_merge(c.a, c.b), c.merged) << c.a << " + " << c.b;
}

TEST_F(SchedTest, ThreadsStartAndAreJoinedInTheirOrder) {
    LogCapture log;
    Gate open_enc;
    {
        FakeGraph g;
        Pipeline p = BuildPipeline(g, 20);
        p.enc->open_gate = &open_enc; // mux0 becomes ready only when enc0 opens
        // demux1 -> mux1, ready at once; demux2 has no streams.
        FakeDemuxer& d1 = g.AddDemuxer({FakeDemuxStream{.nb_packets = 5}});
        g.AddDemuxer({});
        FakeMuxer& mux1 = g.AddMuxer(1);
        ASSERT_EQ(g.Connect(SCH_DSTREAM(d1.idx, 0), SCH_MSTREAM(mux1.idx, 0)), 0);

        ASSERT_EQ(g.Start(), 0);
        open_enc.Open();
        ASSERT_TRUE(g.WaitEnd());
        EXPECT_EQ(g.Stop(), 0);

        // Ready muxers, encoders, filter graphs, decoders, demuxers with
        // streams; the other muxer once its streams are ready.
        EXPECT_EQ(ItemsOf(log, "Starting thread..."),
                  (std::vector<std::string>{"mux1", "enc0", "graph0", "dec0", "demux0", "demux1", "mux0"}));
        EXPECT_EQ(ItemsOf(log, "Thread joined"),
                  (std::vector<std::string>{"demux0", "demux1", "dec0", "graph0", "enc0", "mux0", "mux1"}));
        ExpectComplete(*p.mux, 0, p.demux->streams[0].uid, 20);
        ExpectComplete(mux1, 0, d1.streams[0].uid, 5);
    }
}

TEST_F(SchedTest, EndOfStreamReachesEveryNode) {
    FakeGraph g;
    Pipeline p = BuildPipeline(g, 30);
    ASSERT_EQ(g.Start(), 0);
    ASSERT_TRUE(g.WaitEnd());
    int64_t finish_ts = 0;
    EXPECT_EQ(g.Stop(&finish_ts), 0);

    EXPECT_TRUE(p.dec->eof.load());
    EXPECT_TRUE(p.fg->eof.load());
    EXPECT_EQ(p.fg->input_eof, std::vector<bool>{true}); // the decoder's end marker
    EXPECT_TRUE(p.enc->eof.load());
    EXPECT_TRUE(p.mux->eof.load());
    EXPECT_EQ(p.mux->StreamEof(), (std::vector<bool>{true, true}));
    for (FakeNode* n : g.Nodes()) {
        EXPECT_TRUE(n->done.load()) << n->name;
        EXPECT_EQ(n->result.load(), 0) << n->name;
    }
    ExpectComplete(*p.mux, 0, p.demux->streams[0].uid, 30);
    ExpectComplete(*p.mux, 1, p.demux->streams[1].uid, 30);
    EXPECT_EQ(p.enc->open_calls.load(), 1);
    EXPECT_EQ(p.mux->init_calls.load(), 1);
    // The trailing timestamp over all streams: the end of the shorter stream (600 ms).
    EXPECT_EQ(finish_ts, 30 * 20000);
}

TEST_F(SchedTest, AMuxerThatRefusesAStreamEndsItsSourceUpstream) {
    FakeGraph g;
    FakeDemuxer& d = g.AddDemuxer({FakeDemuxStream{.nb_packets = 200}, FakeDemuxStream{.nb_packets = 20}});
    FakeMuxer& mux = g.AddMuxer(2);
    mux.finish_after = {5, -1};
    ASSERT_EQ(g.Connect(SCH_DSTREAM(d.idx, 0), SCH_MSTREAM(mux.idx, 0)), 0);
    ASSERT_EQ(g.Connect(SCH_DSTREAM(d.idx, 1), SCH_MSTREAM(mux.idx, 1)), 0);
    ASSERT_EQ(g.Start(), 0);
    ASSERT_TRUE(g.WaitEnd());
    EXPECT_EQ(g.Stop(), 0);

    EXPECT_TRUE(d.streams[0].eof) << "the demuxer learns that stream 0 has no consumer";
    // The demuxer is never more than the muxer's queue ahead of what the
    // muxer has handled (its batch included), whatever the threads' timing.
    EXPECT_LE(d.streams[0].sent, 5 + int(DEFAULT_MUX_THREAD_QUEUE_SIZE));
    EXPECT_EQ(mux.StreamPackets(0).size(), 5u);
    ExpectComplete(mux, 1, d.streams[1].uid, 20);
}

// A job that only copies writes its muxers on the demuxer's thread: the same
// packets in the same order, the same ends and failures, no muxer thread.
TEST_F(SchedTest, ACopyOnlyJobMuxesOnItsDemuxersThread) {
    struct Case {
        const char* what;
        std::vector<int> finish_after; // per stream, -1: never
        int fail_after;
        int result;     // of the job and of the muxer
        int sent0;      // packets of stream 0 the demuxer got rid of
        bool complete0; // stream 0 reaches the muxer whole (else 5 packets)
    };
    const Case cases[] = {
        {"all packets", {-1, -1}, -1, 0, 200, true},
        // The demuxer learns of the refusal with its next packet of the stream.
        {"a refused stream", {5, -1}, -1, 0, 5, false},
        {"a failing muxer", {-1, -1}, 5, AVERROR(EPIPE), -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        FakeGraph g;
        FakeDemuxer& d = g.AddDemuxer({FakeDemuxStream{.nb_packets = 200}, FakeDemuxStream{.nb_packets = 20}});
        FakeMuxer& mux = g.AddMuxer(2);
        mux.finish_after = c.finish_after;
        mux.fail_after = c.fail_after;
        g.SetDirect(mux);
        ASSERT_EQ(g.Connect(SCH_DSTREAM(d.idx, 0), SCH_MSTREAM(mux.idx, 0)), 0);
        ASSERT_EQ(g.Connect(SCH_DSTREAM(d.idx, 1), SCH_MSTREAM(mux.idx, 1)), 0);
        ASSERT_EQ(g.Start(), 0);
        ASSERT_TRUE(g.WaitEnd());
        EXPECT_EQ(g.Stop(), c.result);

        EXPECT_EQ(mux.step_threads, std::vector<std::thread::id>{d.thread});
        EXPECT_EQ(mux.result.load(), c.result);
        EXPECT_EQ(ItemsOf(log, "Thread joined"), std::vector<std::string>{"demux0"});
        if (c.fail_after >= 0) {
            EXPECT_EQ(mux.received.load(), c.fail_after);
            // The packet the muxer failed on was taken, none after it: the
            // demuxer's next send meets the muxer's end (or the job's stop).
            EXPECT_EQ(d.total_sent.load(), c.fail_after + 1);
            EXPECT_EQ(d.result.load(), 0);
            continue;
        }
        EXPECT_EQ(d.streams[0].eof, c.sent0 < 200);
        EXPECT_EQ(d.streams[0].sent, c.sent0);
        ExpectComplete(mux, 0, d.streams[0].uid, c.complete0 ? 200 : 5);
        ExpectComplete(mux, 1, d.streams[1].uid, 20);
        EXPECT_EQ(mux.StreamEof(), (std::vector<bool>{c.complete0, true}));
        EXPECT_TRUE(mux.eof.load());
    }
}

// A job with a decoder keeps every muxer on a thread of its own.
TEST_F(SchedTest, AJobThatDecodesKeepsItsMuxerThreads) {
    FakeGraph g;
    Pipeline p = BuildPipeline(g, 20);
    FakeDemuxer& d = g.AddDemuxer({FakeDemuxStream{.nb_packets = 30}});
    FakeMuxer& copy = g.AddMuxer(1);
    g.SetDirect(copy);
    ASSERT_EQ(g.Connect(SCH_DSTREAM(d.idx, 0), SCH_MSTREAM(copy.idx, 0)), 0);
    ASSERT_EQ(g.Start(), 0);
    ASSERT_TRUE(g.WaitEnd());
    EXPECT_EQ(g.Stop(), 0);

    EXPECT_TRUE(copy.step_threads.empty());
    EXPECT_NE(copy.thread, d.thread);
    ExpectComplete(copy, 0, d.streams[0].uid, 30);
    ExpectComplete(*p.mux, 1, p.demux->streams[1].uid, 20);
}

TEST_F(SchedTest, ASlowMuxerChokesTheDemuxersAndAFastOneReleasesThem) {
    FakeGraph g;
    // Two inputs of 40 ms packets, each copied into its own output.
    FakeDemuxer& d0 = g.AddDemuxer({FakeDemuxStream{.nb_packets = 40}});
    FakeDemuxer& d1 = g.AddDemuxer({FakeDemuxStream{.nb_packets = 40}});
    FakeMuxer& slow = g.AddMuxer(1, 8); // -thread_queue_size 8
    FakeMuxer& fast = g.AddMuxer(1);
    ASSERT_EQ(g.Connect(SCH_DSTREAM(d0.idx, 0), SCH_MSTREAM(slow.idx, 0)), 0);
    ASSERT_EQ(g.Connect(SCH_DSTREAM(d1.idx, 0), SCH_MSTREAM(fast.idx, 0)), 0);
    Gate release;
    slow.before_receive = [&](FakeMuxer&, int) { release.Wait(); };

    ASSERT_EQ(g.Start(), 0);
    // The slow muxer takes nothing: its queue (8 packets) ends at 320 ms. The
    // other stream may run at most 100 ms ahead: 11 packets (440 ms).
    ASSERT_TRUE(WaitUntil([&] { return fast.received.load() >= 11; }));
    ASSERT_TRUE(WaitUntil([&] { return d0.total_sent.load() >= 8 && d1.total_sent.load() >= 11; }));
    EXPECT_EQ(d1.total_sent.load(), 11) << "the choked demuxer must not go on";
    release.Open();

    ASSERT_TRUE(g.WaitEnd());
    EXPECT_EQ(g.Stop(), 0);
    ExpectComplete(slow, 0, d0.streams[0].uid, 40);
    ExpectComplete(fast, 0, d1.streams[0].uid, 40);
    const std::vector<FakeMuxPacket> pkts = fast.Packets();
    for (size_t i = 11; i < pkts.size(); i++)
        EXPECT_GT(pkts[i].seq, release.OpenedAt()) << "packet " << i << " passed the choke";
}

TEST_F(SchedTest, AMuxerBuffersUntilItsLastStreamIsReadyThenWritesInOrder) {
    FakeGraph g;
    FakeDemuxer& d0 = g.AddDemuxer({FakeDemuxStream{.nb_packets = 30}});
    FakeDemuxer& d1 = g.AddDemuxer({FakeDemuxStream{.nb_packets = 10, .duration = 100}});
    FakeMuxer& mux = g.AddMuxer(2);
    mux.ready_at_connect = false;
    ASSERT_EQ(g.Connect(SCH_DSTREAM(d0.idx, 0), SCH_MSTREAM(mux.idx, 0)), 0);
    ASSERT_EQ(g.Connect(SCH_DSTREAM(d1.idx, 0), SCH_MSTREAM(mux.idx, 1)), 0);
    ASSERT_EQ(sch_mux_stream_ready(g.sch, mux.idx, 0), 0);

    ASSERT_EQ(g.Start(), 0);
    // Both inputs end with everything queued before the muxer (the pre-mux
    // queue of stream 0 grows from 8 to 16 and 32 packets).
    ASSERT_TRUE(WaitUntil([&] { return d0.done.load() && d1.done.load(); }));
    EXPECT_EQ(mux.init_calls.load(), 0);
    EXPECT_EQ(mux.started_at.load(), 0u);
    EXPECT_EQ(d0.streams[0].sent, 30);

    ASSERT_EQ(sch_mux_stream_ready(g.sch, mux.idx, 1), 0);
    ASSERT_TRUE(g.WaitEnd());
    EXPECT_EQ(g.Stop(), 0);
    EXPECT_EQ(mux.init_calls.load(), 1);
    ExpectComplete(mux, 0, d0.streams[0].uid, 30);
    ExpectComplete(mux, 1, d1.streams[0].uid, 10);
    // The queues are flushed stream by stream.
    const std::vector<FakeMuxPacket> all = mux.Packets();
    for (int i = 0; i < 30; i++)
        EXPECT_EQ(all[i].stream, 0);
    EXPECT_EQ(mux.StreamEof(), (std::vector<bool>{true, true}));
}

TEST_F(SchedTest, AFullPreMuxQueueFailsWithENOSPC) {
    LogCapture log;
    FakeGraph g;
    FakeDemuxer& d0 = g.AddDemuxer({FakeDemuxStream{.nb_packets = 30}});
    FakeDemuxer& d1 = g.AddDemuxer({FakeDemuxStream{.nb_packets = 0}});
    FakeMuxer& mux = g.AddMuxer(2);
    mux.ready_at_connect = false;
    ASSERT_EQ(g.Connect(SCH_DSTREAM(d0.idx, 0), SCH_MSTREAM(mux.idx, 0)), 0);
    ASSERT_EQ(g.Connect(SCH_DSTREAM(d1.idx, 0), SCH_MSTREAM(mux.idx, 1)), 0);
    // Past the data threshold (0 bytes) the queue may hold 8 packets.
    sch_mux_stream_buffering(g.sch, mux.idx, 0, 0, 8);

    ASSERT_EQ(g.Start(), 0);
    ASSERT_TRUE(g.WaitEnd()) << "a failed task ends the wait";
    EXPECT_EQ(g.Stop(), AVERROR(ENOSPC));
    EXPECT_EQ(d0.result.load(), AVERROR(ENOSPC));
    EXPECT_EQ(d0.streams[0].sent, 8);
    EXPECT_TRUE(log.Contains("Too many packets buffered for output stream.\n"));
    EXPECT_EQ(mux.started_at.load(), 0u);
}

TEST_F(SchedTest, PauseStopsTheDemuxersAndTheWaitAndResumeLosesNothing) {
    FakeGraph g;
    Pipeline p = BuildPipeline(g, 30);
    std::atomic<bool> paused{false};
    p.demux->before_send = [&](FakeDemuxer& d, int stream, int seq) {
        if (stream == 0 && seq == 10) {
            sch_pause(d.sch, 1);
            paused.store(true);
        }
    };
    ASSERT_EQ(g.Start(), 0);
    ASSERT_TRUE(WaitUntil([&] { return paused.load(); }));
    const int sent_when_paused = p.demux->total_sent.load();

    // The job's wait does not return while paused.
    std::atomic<uint64_t> wait_returned{0};
    std::thread waiter([&] {
        int64_t ts;
        sch_wait(g.sch, 1000, &ts);
        wait_returned.store(NextSeq());
    });
    const uint64_t resumed_at = NextSeq();
    EXPECT_EQ(p.demux->total_sent.load(), sent_when_paused);
    sch_pause(g.sch, 0);
    waiter.join();
    EXPECT_GT(wait_returned.load(), resumed_at);

    ASSERT_TRUE(g.WaitEnd());
    EXPECT_EQ(g.Stop(), 0);
    ExpectComplete(*p.mux, 0, p.demux->streams[0].uid, 30);
    ExpectComplete(*p.mux, 1, p.demux->streams[1].uid, 30);
    for (const FakeMuxPacket& pkt : p.mux->StreamPackets(0))
        if (TagSeq(pkt.tag) >= 10) {
            EXPECT_GT(pkt.seq, resumed_at);
        }
}

// Stopping must end every thread wherever the job is.
struct SchedStopCase {
    const char* name;
    int after_packets; // stop once the muxer has this many (0: at once)
    bool paused;
    bool slow_muxer;
};

std::ostream& operator<<(std::ostream& os, const SchedStopCase& c) {
    return os << c.name;
}

class SchedStopTest : public SchedTest, public ::testing::WithParamInterface<SchedStopCase> {};

TEST_P(SchedStopTest, StopEndsEveryThreadWithoutDeadlock) {
    const SchedStopCase& c = GetParam();
    FakeGraph g;
    Pipeline p = BuildPipeline(g, 400);
    // A second input through a source graph and a sync queue of two encoders.
    FakeFilter& src = g.AddFilter(0, 1);
    src.source_frames = 400;
    FakeEncoder& enc2 = g.AddEncoder();
    FakeMuxer& mux2 = g.AddMuxer(1);
    ASSERT_EQ(g.Connect(SCH_FILTER_OUT(src.idx, 0), SCH_ENC(enc2.idx)), 0);
    ASSERT_EQ(g.Connect(SCH_ENC(enc2.idx), SCH_MSTREAM(mux2.idx, 0)), 0);
    const int sq = sch_add_sq_enc(g.sch, 100000, nullptr);
    ASSERT_GE(sq, 0);
    ASSERT_EQ(sch_sq_add_enc(g.sch, sq, p.enc->idx, 1, INT64_MAX), 0);
    ASSERT_EQ(sch_sq_add_enc(g.sch, sq, enc2.idx, 1, INT64_MAX), 0);
    if (c.slow_muxer)
        p.mux->before_receive = [](FakeMuxer&, int) { std::this_thread::sleep_for(std::chrono::microseconds(200)); };

    ASSERT_EQ(g.Start(), 0);
    if (c.after_packets > 0) {
        ASSERT_TRUE(WaitUntil([&] { return p.mux->received.load() >= c.after_packets; }));
    }
    if (c.paused) sch_pause(g.sch, 1);
    EXPECT_EQ(g.Stop(), 0);
    for (FakeNode* n : g.Nodes()) {
        EXPECT_FALSE(n->running.load()) << n->name;
        if (n->started_at.load()) {
            EXPECT_EQ(n->result.load(), 0) << n->name;
        }
    }
    // Every muxer that ran saw the end of all its streams.
    if (p.mux->started_at.load()) {
        EXPECT_TRUE(p.mux->eof.load());
    }
    // A stopped job no longer pauses.
    sch_pause(g.sch, 1);
    int64_t ts;
    EXPECT_NE(sch_wait(g.sch, 0, &ts), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, SchedStopTest,
    ::testing::Values(SchedStopCase{"AtOnce", 0, false, false}, SchedStopCase{"AfterOne", 1, false, false},
                      SchedStopCase{"AfterTen", 10, false, false}, SchedStopCase{"AfterMany", 120, false, false},
                      SchedStopCase{"WhilePaused", 5, true, false}, SchedStopCase{"SlowMuxer", 3, false, true},
                      SchedStopCase{"PausedAtOnce", 0, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SchedTest, TaskErrorsAreReportedAndMergedInJoinOrder) {
    LogCapture log;
    FakeGraph g;
    FakeDemuxer& d = g.AddDemuxer({FakeDemuxStream{.nb_packets = 50}});
    d.fail_after = 1;
    d.fail_error = AVERROR(EIO);
    FakeMuxer& mux = g.AddMuxer(1);
    mux.fail_after = 1;
    mux.fail_error = AVERROR(EPIPE);
    ASSERT_EQ(g.Connect(SCH_DSTREAM(d.idx, 0), SCH_MSTREAM(mux.idx, 0)), 0);
    ASSERT_EQ(g.Start(), 0);
    ASSERT_TRUE(g.WaitEnd());
    ASSERT_TRUE(WaitUntil([&] { return d.done.load() && mux.done.load(); }));
    // Both fail; the demuxer is joined first, so its error is the result.
    EXPECT_EQ(g.Stop(), AVERROR(EIO));
    EXPECT_TRUE(log.Contains("Task finished with error code: -5 (Input/output error)\n"));
    EXPECT_TRUE(log.Contains("Terminating thread with return code -5 (Input/output error)\n"));
    EXPECT_TRUE(log.Contains("Terminating thread with return code -32 (Broken pipe)\n"));
}

TEST_F(SchedTest, AFailureWhilePausedEndsTheJobsWait) {
    FakeGraph g;
    FakeDemuxer& d = g.AddDemuxer({FakeDemuxStream{.nb_packets = 50}});
    FakeMuxer& mux = g.AddMuxer(1);
    mux.fail_after = 3;
    ASSERT_EQ(g.Connect(SCH_DSTREAM(d.idx, 0), SCH_MSTREAM(mux.idx, 0)), 0);
    std::atomic<bool> paused{false};
    d.before_send = [&](FakeDemuxer& dm, int, int seq) {
        if (seq == 3) {
            sch_pause(dm.sch, 1);
            paused.store(true);
        }
    };
    ASSERT_EQ(g.Start(), 0);
    ASSERT_TRUE(WaitUntil([&] { return paused.load(); }));
    std::atomic<int> wait_result{-1};
    std::thread waiter([&] {
        int64_t ts;
        wait_result.store(sch_wait(g.sch, 1000, &ts));
    });
    const bool returned = WaitUntil([&] { return wait_result.load() >= 0; });
    if (!returned) sch_pause(g.sch, 0); // let the waiter go before reporting
    waiter.join();
    EXPECT_TRUE(returned) << "the job's wait must not sleep through a failure while paused";
    EXPECT_EQ(wait_result.load(), 1);
    sch_pause(g.sch, 0);
    EXPECT_EQ(g.Stop(), AVERROR(EPIPE));
}

TEST_F(SchedTest, AnExceptionInANodeThreadFailsOnlyThatTask) {
    FakeGraph g;
    Pipeline p = BuildPipeline(g, 10);
    p.enc->frame_size = 1024; // a frame size without a sync queue: an assertion failure
    ASSERT_EQ(g.Start(), 0);
    ASSERT_TRUE(g.WaitEnd());
    const int ret = g.Stop();
    EXPECT_EQ(ret, AVERROR_BUG);
    EXPECT_NE(sch_exception_message(g.sch).find("Assertion failure"), std::string::npos);
    // The graph thread that ran the open callback failed; its end of stream
    // still reached the muxer, which ended normally.
    EXPECT_FALSE(p.fg->done.load()) << "its body never returned";
    EXPECT_EQ(p.mux->result.load(), 0);
    EXPECT_TRUE(p.mux->eof.load());
    ExpectInOrder(*p.mux, 1, p.demux->streams[1].uid);
}

// Graphs the start refuses, with their messages.
struct RefusedCase {
    const char* name;
    std::function<void(FakeGraph&)> build;
    const char* message;
};

std::ostream& operator<<(std::ostream& os, const RefusedCase& c) {
    return os << c.name;
}

class SchedRefusedTest : public SchedTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(SchedRefusedTest, StartRefusesTheGraphBeforeAnyThreadStarts) {
    LogCapture log;
    FakeGraph g;
    GetParam().build(g);
    EXPECT_EQ(g.Start(), AVERROR(EINVAL));
    EXPECT_TRUE(log.Contains(GetParam().message)) << GetParam().message;
    EXPECT_FALSE(log.Contains("Starting thread"));
    EXPECT_EQ(g.Stop(), 0); // never started
}

void Link(FakeGraph& g, SchedulerNode a, SchedulerNode b) {
    ASSERT_EQ(g.Connect(a, b), 0);
}

// A video and an audio stream (from vin and ain), each decoded and encoded
// into one muxer's two streams, the two encoders in one sync queue (buf_us,
// 10 s by default).
struct TSyncedAv {
    FakeDecoder* vdec = nullptr;
    FakeDecoder* adec = nullptr;
    FakeEncoder* venc = nullptr;
    FakeEncoder* aenc = nullptr;
    FakeMuxer* m = nullptr;
};

void AddSyncedAv(FakeGraph& g, SchedulerNode vin, SchedulerNode ain, TSyncedAv& av,
                 uint64_t buf_us = 10 * 1000 * 1000) {
    av.vdec = &g.AddDecoder();
    av.adec = &g.AddDecoder(false, /*audio=*/true);
    av.venc = &g.AddEncoder();
    av.aenc = &g.AddEncoder();
    av.m = &g.AddMuxer(2);
    Link(g, vin, SCH_DEC_IN(av.vdec->idx));
    Link(g, ain, SCH_DEC_IN(av.adec->idx));
    Link(g, SCH_DEC_OUT(av.vdec->idx, 0), SCH_ENC(av.venc->idx));
    Link(g, SCH_DEC_OUT(av.adec->idx, 0), SCH_ENC(av.aenc->idx));
    Link(g, SCH_ENC(av.venc->idx), SCH_MSTREAM(av.m->idx, 0));
    Link(g, SCH_ENC(av.aenc->idx), SCH_MSTREAM(av.m->idx, 1));
    const int sq = sch_add_sq_enc(g.sch, buf_us, nullptr);
    ASSERT_GE(sq, 0);
    ASSERT_EQ(sch_sq_add_enc(g.sch, sq, av.venc->idx, 1, INT64_MAX), 0);
    ASSERT_EQ(sch_sq_add_enc(g.sch, sq, av.aenc->idx, 1, INT64_MAX), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Graphs, SchedRefusedTest,
    ::testing::Values(RefusedCase{"Cycle",
                                  [](FakeGraph& g) {
                                      // graph0 and graph1 feed each other.
                                      FakeFilter& a = g.AddFilter(1, 2);
                                      FakeFilter& b = g.AddFilter(1, 1);
                                      FakeEncoder& e = g.AddEncoder();
                                      FakeMuxer& m = g.AddMuxer(1);
                                      Link(g, SCH_FILTER_OUT(a.idx, 0), SCH_FILTER_IN(b.idx, 0));
                                      Link(g, SCH_FILTER_OUT(b.idx, 0), SCH_FILTER_IN(a.idx, 0));
                                      Link(g, SCH_FILTER_OUT(a.idx, 1), SCH_ENC(e.idx));
                                      Link(g, SCH_ENC(e.idx), SCH_MSTREAM(m.idx, 0));
                                  },
                                  "Transcoding graph has a cycle\n"},
                      RefusedCase{"DemuxStreamWithoutSink", [](FakeGraph& g) { g.AddDemuxer({FakeDemuxStream{}}); },
                                  "Demuxer stream 0 not connected to any sink\n"},
                      RefusedCase{"DecoderWithoutSource", [](FakeGraph& g) { g.AddDecoder(); },
                                  "Decoder not connected to a source\n"},
                      RefusedCase{"DecoderOutputWithoutSink",
                                  [](FakeGraph& g) {
                                      FakeDemuxer& d = g.AddDemuxer({FakeDemuxStream{}});
                                      FakeDecoder& dec = g.AddDecoder();
                                      Link(g, SCH_DSTREAM(d.idx, 0), SCH_DEC_IN(dec.idx));
                                  },
                                  "Decoder output 0 not connected to any sink\n"},
                      RefusedCase{"EncoderWithoutSource", [](FakeGraph& g) { g.AddEncoder(); },
                                  "Encoder not connected to a source\n"},
                      RefusedCase{"EncoderWithoutSink",
                                  [](FakeGraph& g) {
                                      FakeFilter& f = g.AddFilter(0, 1);
                                      FakeEncoder& e = g.AddEncoder();
                                      Link(g, SCH_FILTER_OUT(f.idx, 0), SCH_ENC(e.idx));
                                  },
                                  "Encoder not connected to any sink\n"},
                      RefusedCase{"MuxStreamWithoutSource", [](FakeGraph& g) { g.AddMuxer(1); },
                                  "Muxer stream #0 not connected to a source\n"},
                      RefusedCase{"FilterInputWithoutSource", [](FakeGraph& g) { g.AddFilter(1, 0); },
                                  "Filtergraph input 0 not connected to a source\n"},
                      RefusedCase{"FilterOutputWithoutSink", [](FakeGraph& g) { g.AddFilter(0, 1); },
                                  "Filtergraph 0 output 0 not connected to a sink\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SchedTest, TheCycleIsReportedAgainstTheGraph) {
    LogCapture log;
    FakeGraph g;
    FakeFilter& a = g.AddFilter(1, 1);
    FakeFilter& b = g.AddFilter(1, 1);
    Link(g, SCH_FILTER_OUT(a.idx, 0), SCH_FILTER_IN(b.idx, 0));
    Link(g, SCH_FILTER_OUT(b.idx, 0), SCH_FILTER_IN(a.idx, 0));
    EXPECT_EQ(g.Start(), AVERROR(EINVAL));
    const std::vector<LoggedMessage> m = log.Find("Transcoding graph has a cycle\n");
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].item, "SchFilterGraph");
    EXPECT_EQ(m[0].parent, "graph0");
    EXPECT_EQ(m[0].level, AV_LOG_ERROR);
}

TEST_F(SchedTest, ConnectingADestinationTwiceIsAnAssertionFailure) {
    FakeGraph g;
    FakeDemuxer& d = g.AddDemuxer({FakeDemuxStream{}, FakeDemuxStream{}});
    FakeMuxer& m = g.AddMuxer(1);
    ASSERT_EQ(sch_connect(g.sch, SCH_DSTREAM(d.idx, 0), SCH_MSTREAM(m.idx, 0)), 0);
    EXPECT_THROW(sch_connect(g.sch, SCH_DSTREAM(d.idx, 1), SCH_MSTREAM(m.idx, 0)), plat::EAssertionFailed);
    EXPECT_THROW(sch_connect(g.sch, SCH_DSTREAM(d.idx, 5), SCH_MSTREAM(m.idx, 0)), plat::EAssertionFailed);
}

TEST_F(SchedTest, ASourceGraphRunsWhenTheSchedulerLetsIt) {
    FakeGraph g;
    FakeFilter& src = g.AddFilter(0, 1);
    src.source_frames = 25;
    FakeEncoder& e = g.AddEncoder();
    FakeMuxer& m = g.AddMuxer(1);
    Link(g, SCH_FILTER_OUT(src.idx, 0), SCH_ENC(e.idx));
    Link(g, SCH_ENC(e.idx), SCH_MSTREAM(m.idx, 0));
    ASSERT_EQ(g.Start(), 0);
    ASSERT_TRUE(g.WaitEnd());
    EXPECT_EQ(g.Stop(), 0);
    EXPECT_EQ(src.eagain.load(), 25);
    ExpectComplete(m, 0, src.source_uid, 25);
}

TEST_F(SchedTest, AFlushReturnsTheDecodersEndTimestamp) {
    FakeGraph g;
    FakeDemuxer& d = g.AddDemuxer({FakeDemuxStream{.nb_packets = 12}});
    d.send_flush_at_end = true;
    FakeDecoder& dec = g.AddDecoder(/*send_end_ts=*/true);
    FakeEncoder& e = g.AddEncoder();
    FakeMuxer& m = g.AddMuxer(1);
    Link(g, SCH_DSTREAM(d.idx, 0), SCH_DEC_IN(dec.idx));
    Link(g, SCH_DEC_OUT(dec.idx, 0), SCH_ENC(e.idx));
    Link(g, SCH_ENC(e.idx), SCH_MSTREAM(m.idx, 0));
    ASSERT_EQ(g.Start(), 0);
    ASSERT_TRUE(g.WaitEnd());
    EXPECT_EQ(g.Stop(), 0);
    EXPECT_EQ(d.flush_result.load(), 0);
    EXPECT_EQ(dec.flushes.load(), 1);
    EXPECT_EQ(d.flush_end_ts.load(), 12 * 40);
    EXPECT_EQ(d.flush_end_tb.num, 1);
    EXPECT_EQ(d.flush_end_tb.den, 1000);
    ExpectComplete(m, 0, d.streams[0].uid, 12);
}

TEST_F(SchedTest, AFlushDoesNotBlockWhenTheDecoderEndsInstead) {
    FakeGraph g;
    FakeDemuxer& d = g.AddDemuxer({FakeDemuxStream{.nb_packets = 5}});
    d.send_flush_at_end = true;
    FakeDecoder& dec = g.AddDecoder(/*send_end_ts=*/true);
    dec.exit_on_flush = true;
    FakeEncoder& e = g.AddEncoder();
    FakeMuxer& m = g.AddMuxer(1);
    Link(g, SCH_DSTREAM(d.idx, 0), SCH_DEC_IN(dec.idx));
    Link(g, SCH_DEC_OUT(dec.idx, 0), SCH_ENC(e.idx));
    Link(g, SCH_ENC(e.idx), SCH_MSTREAM(m.idx, 0));
    ASSERT_EQ(g.Start(), 0);
    ASSERT_TRUE(g.WaitEnd());
    EXPECT_EQ(g.Stop(), 0);
    EXPECT_EQ(d.flush_result.load(), AVERROR_EOF);
    EXPECT_TRUE(d.done.load());
}

TEST_F(SchedTest, SubtitleHeartbeatsAreNotTakenForFlushPackets) {
    // A decoder that answers flushes also gets heartbeat packets (no data)
    // from a muxer; only real flush packets may wait for an end timestamp.
    FakeGraph g;
    // Stream 1 (the heartbeat stream) runs first: stream 0 starts at 1 s.
    FakeDemuxer& d =
        g.AddDemuxer({FakeDemuxStream{.nb_packets = 30, .start = 1000}, FakeDemuxStream{.nb_packets = 30}});
    d.send_flush_at_end = true;
    FakeDecoder& dec = g.AddDecoder(/*send_end_ts=*/true);
    FakeEncoder& e = g.AddEncoder(/*with_open_cb=*/false); // the muxer starts at once
    FakeMuxer& m = g.AddMuxer(2);
    m.heartbeat_stream = 1;
    // Several heartbeats reach the decoder before its first packet.
    std::atomic<bool> saw_heartbeats{false};
    d.before_send = [&](FakeDemuxer&, int stream, int seq) {
        if (stream == 0 && seq == 0) saw_heartbeats.store(WaitUntil([&] { return dec.heartbeats.load() >= 3; }, 5000));
    };
    Link(g, SCH_DSTREAM(d.idx, 0), SCH_DEC_IN(dec.idx));
    Link(g, SCH_DEC_OUT(dec.idx, 0), SCH_ENC(e.idx));
    Link(g, SCH_ENC(e.idx), SCH_MSTREAM(m.idx, 0));
    Link(g, SCH_DSTREAM(d.idx, 1), SCH_MSTREAM(m.idx, 1));
    ASSERT_EQ(sch_mux_sub_heartbeat_add(g.sch, m.idx, 1, dec.idx), 0);
    ASSERT_EQ(g.Start(), 0);
    ASSERT_TRUE(g.WaitEnd(10000)) << "the decoder hung on a stray end timestamp";
    EXPECT_EQ(g.Stop(), 0);
    EXPECT_TRUE(saw_heartbeats.load());
    EXPECT_EQ(d.flush_result.load(), 0);
    EXPECT_EQ(d.flush_end_ts.load(), 1000 + 30 * 40) << "the flush got the decoder's real answer";
    ExpectComplete(m, 0, d.streams[0].uid, 30);
    ExpectComplete(m, 1, d.streams[1].uid, 30);
}

TEST_F(SchedTest, StreamcopyEofEndsMuxerDestinationsOnly) {
    FakeGraph g;
    FakeDemuxer& d = g.AddDemuxer({FakeDemuxStream{.nb_packets = 10}});
    d.send_flags = DEMUX_SEND_STREAMCOPY_EOF;
    FakeDecoder& dec = g.AddDecoder();
    FakeEncoder& e = g.AddEncoder();
    FakeMuxer& m = g.AddMuxer(2);
    Link(g, SCH_DSTREAM(d.idx, 0), SCH_DEC_IN(dec.idx));
    Link(g, SCH_DSTREAM(d.idx, 0), SCH_MSTREAM(m.idx, 1));
    Link(g, SCH_DEC_OUT(dec.idx, 0), SCH_ENC(e.idx));
    Link(g, SCH_ENC(e.idx), SCH_MSTREAM(m.idx, 0));
    ASSERT_EQ(g.Start(), 0);
    ASSERT_TRUE(g.WaitEnd());
    EXPECT_EQ(g.Stop(), 0);
    EXPECT_EQ(dec.received.load(), 10);
    EXPECT_TRUE(m.StreamPackets(1).empty());
    EXPECT_EQ(m.StreamEof(), (std::vector<bool>{true, true}));
    ExpectComplete(m, 0, d.streams[0].uid, 10);
}

TEST_F(SchedTest, AFinishedCopyDestinationLeavesTheDecoderItsPackets) {
    FakeGraph g;
    FakeDemuxer& d = g.AddDemuxer({FakeDemuxStream{.nb_packets = 20}});
    FakeDecoder& dec = g.AddDecoder();
    FakeEncoder& e = g.AddEncoder();
    FakeMuxer& m = g.AddMuxer(2);
    m.finish_after = {-1, 2};
    Link(g, SCH_DSTREAM(d.idx, 0), SCH_DEC_IN(dec.idx));
    Link(g, SCH_DSTREAM(d.idx, 0), SCH_MSTREAM(m.idx, 1));
    Link(g, SCH_DEC_OUT(dec.idx, 0), SCH_ENC(e.idx));
    Link(g, SCH_ENC(e.idx), SCH_MSTREAM(m.idx, 0));
    ASSERT_EQ(g.Start(), 0);
    ASSERT_TRUE(g.WaitEnd());
    EXPECT_EQ(g.Stop(), 0);
    EXPECT_EQ(dec.received.load(), 20);
    EXPECT_FALSE(d.streams[0].eof);
    EXPECT_EQ(d.streams[0].sent, 20);
    EXPECT_EQ(m.StreamPackets(1).size(), 2u);
    ExpectComplete(m, 0, d.streams[0].uid, 20);
}

TEST_F(SchedTest, WithAnSdpNoMuxerStartsBeforeAllAreReady) {
    static std::atomic<int> sdp_calls;
    sdp_calls.store(0);
    FakeGraph g;
    sch_set_sdp_writer(g.sch, [](void*, const char* name) {
        EXPECT_EQ(name, nullptr);
        sdp_calls.fetch_add(1);
        return 0;
    });
    FakeDemuxer& d0 = g.AddDemuxer({FakeDemuxStream{.nb_packets = 5}});
    FakeDemuxer& d1 = g.AddDemuxer({FakeDemuxStream{.nb_packets = 5}});
    FakeMuxer& m0 = g.AddMuxer(1, 0, /*sdp_auto=*/1);
    FakeMuxer& m1 = g.AddMuxer(1, 0, /*sdp_auto=*/1);
    m1.ready_at_connect = false;
    Link(g, SCH_DSTREAM(d0.idx, 0), SCH_MSTREAM(m0.idx, 0));
    Link(g, SCH_DSTREAM(d1.idx, 0), SCH_MSTREAM(m1.idx, 0));
    ASSERT_EQ(g.Start(), 0);
    ASSERT_TRUE(WaitUntil([&] { return d0.done.load() && d1.done.load(); }));
    EXPECT_EQ(m0.init_calls.load(), 1);
    EXPECT_EQ(m0.started_at.load(), 0u) << "muxer 0 waits for the SDP";
    EXPECT_EQ(sdp_calls.load(), 0);
    ASSERT_EQ(sch_mux_stream_ready(g.sch, m1.idx, 0), 0);
    ASSERT_TRUE(g.WaitEnd());
    EXPECT_EQ(g.Stop(), 0);
    EXPECT_EQ(sdp_calls.load(), 1);
    ExpectComplete(m0, 0, d0.streams[0].uid, 5);
    ExpectComplete(m1, 0, d1.streams[0].uid, 5);
}

TEST_F(SchedTest, EncodersInASyncQueueGetFixedFramesAndEndTogether) {
    FakeGraph g;
    // Video of 10 frames (400 ms) and audio of 1000-sample frames for 1 s.
    FakeDemuxer& d = g.AddDemuxer(
        {FakeDemuxStream{.nb_packets = 10}, FakeDemuxStream{.nb_packets = 48, .tb = {1, 48000}, .duration = 1000}});
    TSyncedAv av;
    ASSERT_NO_FATAL_FAILURE(AddSyncedAv(g, SCH_DSTREAM(d.idx, 0), SCH_DSTREAM(d.idx, 1), av));
    FakeEncoder& venc = *av.venc;
    FakeEncoder& aenc = *av.aenc;
    FakeMuxer& m = *av.m;
    aenc.frame_size = 1024;

    ASSERT_EQ(g.Start(), 0);
    ASSERT_TRUE(g.WaitEnd());
    EXPECT_EQ(g.Stop(), 0);
    EXPECT_EQ(venc.received.load(), 10);
    // Audio is cut at the video's end (400 ms = 19200 samples): 18 frames of 1024.
    ASSERT_EQ(aenc.frame_samples.size(), 18u);
    for (int n : aenc.frame_samples)
        EXPECT_EQ(n, 1024);
    EXPECT_EQ(m.StreamEof(), (std::vector<bool>{true, true}));
}

// A still picture with music and -shortest: the video encoder takes 40 frames
// before its first packet, so its muxer stream has no dts for a while, and
// the picture decodes more slowly than the music (here: a video packet waits,
// up to 10 ms, for the audio to have decoded as far). The sync queue holds
// the video frames until the audio's come: the audio's source must go on
// meanwhile, or the video piles up in the queue to its buffer duration (10 s:
// 250 frames) before anything moves.
TEST_F(SchedTest, ASyncQueueWaitingForAStreamLetsItsSourceRun) {
    for (int run = 0; run < 3; run++) {
        FakeGraph g;
        FakeDemuxer& vd = g.AddDemuxer({FakeDemuxStream{.nb_packets = 1000}}); // 40 s of 40 ms
        FakeDemuxer& ad =
            g.AddDemuxer({FakeDemuxStream{.nb_packets = 250, .tb = {1, 48000}, .duration = 1920}}); // 10 s of 40 ms
        TSyncedAv av;
        ASSERT_NO_FATAL_FAILURE(AddSyncedAv(g, SCH_DSTREAM(vd.idx, 0), SCH_DSTREAM(ad.idx, 0), av));
        FakeDecoder& vdec = *av.vdec;
        FakeDecoder& adec = *av.adec;
        FakeEncoder& venc = *av.venc;
        venc.delay = 40;
        vd.before_send = [&](FakeDemuxer&, int, int seq) {
            WaitUntil([&] { return adec.received.load() >= std::min(seq, 250) || adec.eof.load(); }, 10);
        };
        // Video frames decoded but not yet encoded, at most.
        std::atomic<int> held{0};
        venc.on_frame = [&](FakeEncoder& e, const AVFrame*) {
            held.store(std::max(held.load(), vdec.received.load() - e.received.load()));
        };

        ASSERT_EQ(g.Start(), 0);
        ASSERT_TRUE(g.WaitEnd());
        EXPECT_EQ(g.Stop(), 0);
        // The video is cut at the audio's end (10 s: 250 frames).
        EXPECT_EQ(venc.received.load(), 250) << "run " << run;
        // Queues hold a few dozen frames, not seconds of video.
        EXPECT_LT(held.load(), 100) << "run " << run;
        EXPECT_EQ(ad.streams[0].sent, 250);
    }
}

// A still picture with music, -shortest and a sync-queue buffer (200 ms)
// shorter than what the picture's path holds on its way to the queue (the
// decoder's queue of 8 packets and the packet in the decoder). The music's
// decoder stalls 80 ms before the end (before its 21st packet) until every
// picture frame sent has reached the queue. The picture's source is held
// back then, and the frames on their way go past the buffer: the queue's
// overflow rule must not let them out ahead of the music, or the video ends
// after the music, at a frame that depends on the stall.
TEST_F(SchedTest, AHeldBackStreamEndsWithAStalledOneItWaitsFor) {
    for (int run = 0; run < 3; run++) {
        FakeGraph g;
        FakeDemuxer& vd = g.AddDemuxer({FakeDemuxStream{.nb_packets = 1000}}); // 40 s of 40 ms
        FakeDemuxer& ad =
            g.AddDemuxer({FakeDemuxStream{.nb_packets = 22, .tb = {1, 48000}, .duration = 1920}}); // 880 ms
        TSyncedAv av;
        ASSERT_NO_FATAL_FAILURE(AddSyncedAv(g, SCH_DSTREAM(vd.idx, 0), SCH_DSTREAM(ad.idx, 0), av, 200 * 1000));
        FakeDecoder& vdec = *av.vdec;
        FakeDecoder& adec = *av.adec;
        // The picture's decoder takes a packet once its queue is full (or
        // after 10 ms): the path is full when the source is held back.
        vdec.before_receive = [&](FakeDecoder&, int n) {
            WaitUntil([&] { return vd.total_sent.load() >= n + 9; }, 10);
        };
        Gate stall;
        adec.before_receive = [&](FakeDecoder&, int n) {
            if (n == 20) stall.Wait();
        };
        struct OpenAtExit {
            Gate& gate;
            ~OpenAtExit() { gate.Open(); }
        } open_at_exit{stall};

        ASSERT_EQ(g.Start(), 0);
        // Every picture frame sent is in the queue (the source was held back
        // at about 29 packets); when that does not come, the stall ends anyway.
        WaitUntil(
            [&] {
                return adec.received.load() == 20 && vd.total_sent.load() >= 28 &&
                       vdec.sent.load() == vd.total_sent.load();
            },
            2000);
        stall.Open();
        ASSERT_TRUE(g.WaitEnd());
        EXPECT_EQ(g.Stop(), 0);
        // The video is cut at the music's end (880 ms: 22 frames).
        EXPECT_EQ(av.venc->received.load(), 22) << "run " << run;
        EXPECT_EQ(av.aenc->received.load(), 22) << "run " << run;
    }
}

TEST_F(SchedTest, AFrameLimitOnASyncQueueStreamStopsItsEncoder) {
    FakeGraph g;
    FakeDemuxer& d = g.AddDemuxer({FakeDemuxStream{.nb_packets = 40}});
    FakeDecoder& dec = g.AddDecoder();
    FakeEncoder& enc = g.AddEncoder();
    FakeMuxer& m = g.AddMuxer(1);
    Link(g, SCH_DSTREAM(d.idx, 0), SCH_DEC_IN(dec.idx));
    Link(g, SCH_DEC_OUT(dec.idx, 0), SCH_ENC(enc.idx));
    Link(g, SCH_ENC(enc.idx), SCH_MSTREAM(m.idx, 0));
    const int sq = sch_add_sq_enc(g.sch, 100000, nullptr);
    ASSERT_EQ(sch_sq_add_enc(g.sch, sq, enc.idx, 1, 5), 0);
    ASSERT_EQ(g.Start(), 0);
    ASSERT_TRUE(g.WaitEnd());
    EXPECT_EQ(g.Stop(), 0);
    EXPECT_EQ(enc.received.load(), 5);
    ExpectComplete(m, 0, d.streams[0].uid, 5);
}

TEST_F(SchedTest, FilterCommandsAreQueuedUntilTheInputsEnd) {
    FakeGraph g;
    FakeDemuxer& d = g.AddDemuxer({FakeDemuxStream{.nb_packets = 10}});
    FakeDecoder& dec = g.AddDecoder();
    FakeFilter& fg = g.AddFilter(1, 1);
    FakeEncoder& enc = g.AddEncoder();
    FakeMuxer& m = g.AddMuxer(1);
    Gate go;
    d.before_send = [&](FakeDemuxer&, int, int seq) {
        if (seq == 0) go.Wait();
    };
    Link(g, SCH_DSTREAM(d.idx, 0), SCH_DEC_IN(dec.idx));
    Link(g, SCH_DEC_OUT(dec.idx, 0), SCH_FILTER_IN(fg.idx, 0));
    Link(g, SCH_FILTER_OUT(fg.idx, 0), SCH_ENC(enc.idx));
    Link(g, SCH_ENC(enc.idx), SCH_MSTREAM(m.idx, 0));
    ASSERT_EQ(g.Start(), 0);
    AVFrame* cmd = ff::av_frame_alloc();
    cmd->opaque = reinterpret_cast<void*>(7);
    EXPECT_EQ(sch_filter_command(g.sch, fg.idx, cmd), 0);
    go.Open();
    ASSERT_TRUE(g.WaitEnd());
    EXPECT_EQ(g.Stop(), 0);
    EXPECT_EQ(fg.commands.load(), 1);
    // Every input has ended: a later command is refused instead of blocking.
    EXPECT_LT(sch_filter_command(g.sch, fg.idx, cmd), 0);
    // ... as the end of the graph, which its sender takes quietly.
    EXPECT_EQ(sch_filter_command(g.sch, fg.idx, cmd), AVERROR_EOF);
    ff::av_frame_free(&cmd);
    ExpectComplete(m, 0, d.streams[0].uid, 10);
}

TEST_F(SchedTest, AFailedMuxerInitFailsTheStartAndStopsWhatRuns) {
    FakeGraph g;
    FakeDemuxer& d0 = g.AddDemuxer({FakeDemuxStream{.nb_packets = 5}});
    FakeDemuxer& d1 = g.AddDemuxer({FakeDemuxStream{.nb_packets = 5}});
    FakeMuxer& ok = g.AddMuxer(1);
    FakeMuxer& bad = g.AddMuxer(1);
    bad.init_result = AVERROR(EACCES);
    Link(g, SCH_DSTREAM(d0.idx, 0), SCH_MSTREAM(ok.idx, 0));
    Link(g, SCH_DSTREAM(d1.idx, 0), SCH_MSTREAM(bad.idx, 0));
    EXPECT_EQ(g.Start(), AVERROR(EACCES));
    // The muxer started before the failure was stopped and joined again.
    EXPECT_TRUE(ok.done.load());
    EXPECT_TRUE(ok.eof.load());
    EXPECT_EQ(d0.started_at.load(), 0u);
    EXPECT_EQ(g.Stop(), 0); // already stopped
}

TEST_F(SchedTest, StopAndFreeWithoutStartAreHarmless) {
    Scheduler* sch = sch_alloc(nullptr);
    ASSERT_NE(sch, nullptr);
    int64_t ts = 1;
    EXPECT_EQ(sch_stop(sch, &ts), 0);
    EXPECT_EQ(ts, 1);  // untouched: the scheduler was not running
    sch_pause(sch, 1); // ignored outside the running state
    sch_free(&sch);
    EXPECT_EQ(sch, nullptr);
    sch_free(&sch);
}

} // namespace

namespace {

// --- A failed send empties the caller's packet or frame ----------------------

// The node threads only wait: the test itself sends on their behalf.
Gate g_hold;
int Hold(void*) {
    g_hold.Wait();
    return 0;
}
int FailingOpen(void*, const AVFrame*) {
    return AVERROR(ENOSYS);
}
int MuxInit(void*) {
    return 0;
}

AVFrame* DataFrame() {
    AVFrame* f = ff::av_frame_alloc();
    f->format = AV_PIX_FMT_GRAY8;
    f->width = 4;
    f->height = 4;
    EXPECT_EQ(ff::av_frame_get_buffer(f, 0), 0);
    stamp_frame(f, AVRational{1, 25});
    f->pts = 0;
    return f;
}

AVPacket* DataPacket() {
    AVPacket* p = ff::av_packet_alloc();
    EXPECT_EQ(ff::av_new_packet(p, 64), 0);
    stamp_packet(p, AVRational{1, 1000});
    p->pts = p->dts = 0;
    return p;
}

// Makes every FFmpeg allocation fail while it lives.
struct NoAllocations {
    NoAllocations() { ff::av_max_alloc(1); }
    ~NoAllocations() { ff::av_max_alloc(INT_MAX); }
};

TEST_F(SchedTest, AFailedSendEmptiesTheCallersPacketOrFrame) {
    // demux #0 -> dec0, dec1; dec0 -> enc0 (fails to open), enc1;
    // dec1 -> graph -> enc2 (fails to open); enc1 -> mux #0, #1; enc0 -> mux #2;
    // enc2 -> mux #3.
    Scheduler* sch = sch_alloc();
    const int demux = sch_add_demux(sch, Hold, nullptr);
    ASSERT_EQ(sch_add_demux_stream(sch, demux), 0);
    const int dec0 = sch_add_dec(sch, Hold, nullptr, 0);
    const int dec1 = sch_add_dec(sch, Hold, nullptr, 0);
    const int fg = sch_add_filtergraph(sch, 1, 1, Hold, nullptr);
    const int enc0 = sch_add_enc(sch, Hold, nullptr, FailingOpen);
    const int enc1 = sch_add_enc(sch, Hold, nullptr, nullptr);
    const int enc2 = sch_add_enc(sch, Hold, nullptr, FailingOpen);
    const int mux = sch_add_mux(sch, Hold, MuxInit, nullptr, 0, 0);
    ASSERT_GE(std::min({demux, dec0, dec1, fg, enc0, enc1, enc2, mux}), 0);
    for (int i = 0; i < 4; i++)
        ASSERT_EQ(sch_add_mux_stream(sch, mux), i);
    const SchedulerNode links[][2] = {
        {SCH_DSTREAM(demux, 0), SCH_DEC_IN(dec0)},    {SCH_DSTREAM(demux, 0), SCH_DEC_IN(dec1)},
        {SCH_DEC_OUT(dec0, 0), SCH_ENC(enc0)},        {SCH_DEC_OUT(dec0, 0), SCH_ENC(enc1)},
        {SCH_DEC_OUT(dec1, 0), SCH_FILTER_IN(fg, 0)}, {SCH_FILTER_OUT(fg, 0), SCH_ENC(enc2)},
        {SCH_ENC(enc1), SCH_MSTREAM(mux, 0)},         {SCH_ENC(enc1), SCH_MSTREAM(mux, 1)},
        {SCH_ENC(enc0), SCH_MSTREAM(mux, 2)},         {SCH_ENC(enc2), SCH_MSTREAM(mux, 3)},
    };
    for (const auto& l : links)
        ASSERT_EQ(sch_connect(sch, l[0], l[1]), 0);
    ASSERT_EQ(sch_start(sch), 0);

    AVFrame* f = DataFrame();
    EXPECT_EQ(sch_dec_send(sch, dec0, 0, f), AVERROR(ENOSYS));
    EXPECT_EQ(f->buf[0], nullptr) << "decoder: the first destination failed";
    ff::av_frame_free(&f);

    f = DataFrame();
    {
        NoAllocations none;
        EXPECT_EQ(sch_dec_send(sch, dec0, 0, f), AVERROR(ENOMEM));
    }
    EXPECT_EQ(f->buf[0], nullptr) << "decoder: the reference could not be made";
    ff::av_frame_free(&f);

    f = DataFrame();
    EXPECT_EQ(sch_filter_send(sch, fg, 0, f), AVERROR(ENOSYS));
    EXPECT_EQ(f->buf[0], nullptr) << "filter graph";
    ff::av_frame_free(&f);

    AVPacket* p = DataPacket();
    {
        NoAllocations none;
        EXPECT_EQ(sch_demux_send(sch, demux, p, 0), AVERROR(ENOMEM));
    }
    EXPECT_EQ(p->buf, nullptr) << "demuxer: the reference could not be made";
    ff::av_packet_free(&p);

    p = DataPacket();
    {
        NoAllocations none;
        EXPECT_EQ(sch_enc_send(sch, enc1, p), AVERROR(ENOMEM));
    }
    EXPECT_EQ(p->buf, nullptr) << "encoder: the reference could not be made";
    ff::av_packet_free(&p);

    g_hold.Open();
    sch_stop(sch, nullptr);
    sch_free(&sch);
}

} // namespace
