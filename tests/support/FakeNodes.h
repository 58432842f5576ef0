// Fake pipeline nodes for testing the scheduler without real media.
//
// A FakeGraph owns a Scheduler and fake demuxers, decoders, filter graphs,
// encoders and muxers registered with it. The fakes produce and pass on
// packets and frames the way the real nodes do (through the scheduler's data
// paths), stamp them by the engine's rule (time base, durations), and
// record what they receive so that tests can check order and completeness:
//
//   - Every packet a fake demuxer makes carries a tag in its `opaque` field:
//     (stream uid << 32) | sequence number. Decoders copy the tag into their
//     frames, encoders back into their packets, so a muxer can tell for each
//     packet which demuxer stream and which packet it came from.
//   - Every event gets a number from one process-wide counter (NextSeq), so
//     tests can order events of different threads after the fact ("the
//     packet arrived after the gate was opened").
//   - Gates let a test hold a node at a point (before a send, before a
//     receive, in an encoder's open) and release it later.
//
// Fakes never read packet or frame payloads (which may be shared between
// threads through FFmpeg's reference counts); they check only the fields of
// their own packet or frame.
//
// Build a graph, connect it, Start(), then Wait()/Stop(). Destroying the
// graph stops and frees the scheduler.
#pragma once

#include "engine/FFmpegSched.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/log.h>
}

namespace testsupport {

// The next number of the process-wide event counter (starts at 1).
uint64_t NextSeq();

// A latch: Wait blocks until Open. Opening twice is harmless.
class Gate {
public:
    explicit Gate(bool open = false) : open_(open) {}
    void Open();
    void Wait();
    bool IsOpen() const;
    // The event number taken when the gate was opened (0 while closed).
    uint64_t OpenedAt() const;

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    bool open_;
    uint64_t opened_at_ = 0;
};

// Waits (polling every millisecond) until pred() holds or timeout_ms passed;
// returns pred(). Only a guard against hangs: tests use generous time-outs.
bool WaitUntil(const std::function<bool()>& pred, int timeout_ms = 20000);

// Tag helpers.
inline int64_t MakeTag(uint32_t stream_uid, uint32_t seq) {
    return (int64_t(stream_uid) << 32) | seq;
}
inline uint32_t TagStream(int64_t tag) {
    return uint32_t(uint64_t(tag) >> 32);
}
inline uint32_t TagSeq(int64_t tag) {
    return uint32_t(uint64_t(tag) & 0xffffffffu);
}

// Base of every fake: begins with its AVClass (the scheduler logs against
// node owners), whose item name is the fake's name. No virtual functions:
// the class pointer must stay the first word of the object.
struct FakeNode {
    const AVClass* av_class;
    std::string name;
    Scheduler* sch = nullptr;
    int idx = -1; // the scheduler index of the node
    // The thread function's result (INT32_MIN while it runs or never ran).
    std::atomic<int> result{INT32_MIN};
    std::atomic<bool> running{false};
    std::atomic<bool> done{false};
    // Event number at the start and at the end of the thread function.
    std::atomic<uint64_t> started_at{0};
    std::atomic<uint64_t> ended_at{0};
    // The thread that began the node's work (read after the run).
    std::thread::id thread;

    explicit FakeNode(std::string n);
    FakeNode(const FakeNode&) = delete;
    FakeNode& operator=(const FakeNode&) = delete;

protected:
    void Begin();
    int End(int ret);
};

// --- Demuxer -----------------------------------------------------------------

struct FakeDemuxStream {
    uint32_t uid = 0;    // tag stream id (FakeGraph assigns one when 0)
    int nb_packets = 10; // packets to produce
    AVRational tb = {1, 1000};
    int64_t duration = 40; // per packet, in tb
    int64_t start = 0;     // pts/dts of the first packet, in tb
    bool with_dts = true;  // false: packets carry no timestamps at all
    // Filled by the thread:
    int sent = 0;     // packets accepted by the scheduler
    bool eof = false; // the scheduler answered AVERROR_EOF
};

struct FakeDemuxer : FakeNode {
    std::vector<FakeDemuxStream> streams;
    unsigned send_flags = 0; // flags for sch_demux_send
    // Called before packet `seq` of `stream` is sent (may block or pause).
    std::function<void(FakeDemuxer&, int stream, int seq)> before_send;
    // After this many packets in all (>= 0), the thread fails with fail_error.
    int fail_after = -1;
    int fail_error = AVERROR(EIO);
    // Loop: after the last packet, send a flush packet (stream index -1) and
    // keep the end timestamp it returns.
    bool send_flush_at_end = false;
    std::atomic<int> flush_result{1}; // result of the flush send (1: not sent)
    std::atomic<int64_t> flush_end_ts{AV_NOPTS_VALUE};
    AVRational flush_end_tb = {0, 0};
    std::atomic<int> total_sent{0};
    std::atomic<int> last_error{0}; // first error other than EOF from sch_demux_send

    explicit FakeDemuxer(std::string n) : FakeNode(std::move(n)) {}
    static int Thread(void* arg);
};

// --- Decoder -----------------------------------------------------------------

struct FakeDecoder : FakeNode {
    unsigned nb_outputs = 1;
    bool audio = false;      // audio frames (S16 mono, nb_samples = duration) else 4x4 GRAY8
    int sample_rate = 48000; // audio
    // Send a frame without data (an end-of-stream marker, opaque = -1) to
    // every output before ending.
    bool send_eof_frame = true;
    // On a flush the decoder answers with the end of its last packet (pts +
    // duration, in the packets' time base); with exit_on_flush it ends
    // instead, without answering.
    bool exit_on_flush = false;
    std::atomic<int> flushes{0};
    // Called before every receive with the number of packets received so far.
    std::function<void(FakeDecoder&, int received)> before_receive;
    std::atomic<int> received{0};
    std::atomic<int> sent{0};       // frames the scheduler took (to every output)
    std::atomic<int> heartbeats{0}; // packets without data and stream index >= 0
    std::atomic<bool> eof{false};   // sch_dec_receive gave AVERROR_EOF
    std::vector<int64_t> tags;      // tags of the packets received (read after the run)

    explicit FakeDecoder(std::string n) : FakeNode(std::move(n)) {}
    static int Thread(void* arg);
};

// --- Filter graph ------------------------------------------------------------

struct FakeFilter : FakeNode {
    unsigned nb_inputs = 1;
    unsigned nb_outputs = 1;
    // A graph without inputs generates `source_frames` frames per output.
    int source_frames = 10;
    AVRational source_tb = {1, 1000};
    int64_t source_duration = 40;
    uint32_t source_uid = 0;
    std::atomic<int> eagain{0};   // times the scheduler let the source graph run
    std::atomic<int> commands{0}; // frames received on the control stream
    std::vector<int> received;    // frames per input (read after the run)
    std::vector<bool> input_eof;  // end-of-stream marker seen per input
    std::atomic<bool> eof{false}; // sch_filter_receive gave AVERROR_EOF

    explicit FakeFilter(std::string n) : FakeNode(std::move(n)) {}
    static int Thread(void* arg);
};

// --- Encoder -----------------------------------------------------------------

struct FakeEncoder : FakeNode {
    int frame_size = 0;        // returned by the open callback
    int open_result = 0;       // < 0: the open callback fails with it
    Gate* open_gate = nullptr; // the open callback waits for it
    bool has_open_cb = true;
    int delay = 0; // frames taken before the first packet (as a lookahead); their packets are dropped
    std::vector<SchedulerNode> ready_targets; // muxer streams made ready at open
    std::atomic<int> open_calls{0};
    std::atomic<int> received{0};
    std::atomic<bool> eof{false};
    std::vector<int> frame_samples; // nb_samples of every frame received (read after the run)
    // Called on the encoder thread for every frame with data, before it is
    // turned into a packet (reads only: the payload may be shared).
    std::function<void(FakeEncoder&, const AVFrame*)> on_frame;

    explicit FakeEncoder(std::string n) : FakeNode(std::move(n)) {}
    static int Open(void* opaque, const AVFrame* frame);
    static int Thread(void* arg);
};

// --- Muxer -------------------------------------------------------------------

struct FakeMuxPacket {
    int stream = -1;
    int64_t pts = AV_NOPTS_VALUE, dts = AV_NOPTS_VALUE, duration = 0;
    AVRational tb = {0, 0};
    int64_t tag = 0;
    uint64_t seq = 0; // event number on arrival
};

struct FakeMuxer : FakeNode {
    unsigned nb_streams = 1;
    bool ready_at_connect = true; // streams fed by demuxers are ready at once
    int init_result = 0;
    std::atomic<int> init_calls{0};
    // Called before every receive with the number of packets received so far.
    std::function<void(FakeMuxer&, int received)> before_receive;
    // Per stream: finish receiving after this many packets (-1: never).
    std::vector<int> finish_after;
    // After this many packets in all (>= 0) the thread fails with fail_error.
    int fail_after = -1;
    int fail_error = AVERROR(EPIPE);
    // Send every packet of this stream as a subtitle heartbeat (-1: none).
    int heartbeat_stream = -1;
    std::atomic<int> received{0};
    std::atomic<bool> eof{false}; // every stream ended

    explicit FakeMuxer(std::string n) : FakeNode(std::move(n)) {}
    static int Init(void* arg);
    static int Thread(void* arg);
    // The muxer's step on its sender's thread (FakeGraph::SetDirect): the
    // same packets, ends, refusals and failures as Thread.
    static int Step(void* arg, int stream_idx, AVPacket* pkt, int* stream_eof);
    // The threads Step ran on (read after the run).
    std::vector<std::thread::id> step_threads;

    std::vector<FakeMuxPacket> Packets() const;
    std::vector<FakeMuxPacket> StreamPackets(int stream) const;
    std::vector<bool> StreamEof() const;

    mutable std::mutex lock;
    std::vector<FakeMuxPacket> packets;
    std::vector<bool> stream_eof;
};

// --- Graph -------------------------------------------------------------------

class FakeGraph {
public:
    FakeGraph();
    // Registers the fakes on another scheduler (a job's), which the graph
    // neither starts implicitly nor frees.
    explicit FakeGraph(Scheduler* external);
    ~FakeGraph();
    FakeGraph(const FakeGraph&) = delete;
    FakeGraph& operator=(const FakeGraph&) = delete;

    Scheduler* sch = nullptr;

    FakeDemuxer& AddDemuxer(std::vector<FakeDemuxStream> streams);
    FakeDecoder& AddDecoder(bool send_end_ts = false, bool audio = false);
    FakeFilter& AddFilter(unsigned nb_inputs, unsigned nb_outputs);
    FakeEncoder& AddEncoder(bool with_open_cb = true);
    // Streams get the default pre-mux limits (128 packets, 50 MiB).
    FakeMuxer& AddMuxer(unsigned nb_streams, unsigned queue_size = 0, int sdp_auto = 0);

    // sch_connect; a muxer stream fed by an encoder becomes ready when the
    // encoder opens, one fed by a demuxer at once (when ready_at_connect).
    int Connect(SchedulerNode src, SchedulerNode dst);
    // Lets the muxer run without a thread where the scheduler allows it
    // (sch_mux_set_direct with FakeMuxer::Step).
    void SetDirect(FakeMuxer& mux);

    int Start();
    // sch_wait until the job ends (true) or timeout_ms passes (false).
    bool WaitEnd(int timeout_ms = 20000);
    int Stop(int64_t* finish_ts = nullptr);

    std::vector<FakeNode*> Nodes() const { return nodes_; }

private:
    template <class T> T& Keep(std::unique_ptr<T> p);
    std::vector<FakeNode*> nodes_;
    std::deque<std::unique_ptr<FakeDemuxer>> demuxers_;
    std::deque<std::unique_ptr<FakeDecoder>> decoders_;
    std::deque<std::unique_ptr<FakeFilter>> filters_;
    std::deque<std::unique_ptr<FakeEncoder>> encoders_;
    std::deque<std::unique_ptr<FakeMuxer>> muxers_;
    uint32_t next_uid_ = 1;
    bool owns_sch_ = true;
};

} // namespace testsupport
