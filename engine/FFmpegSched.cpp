#include "engine/FFmpegSched.h"

#include "engine/CmdUtils.h"
#include "engine/FFEntryPoints.h"
#include "engine/SyncQueue.h"
#include "engine/ThreadQueue.h"
#include "engine/ObjPool.h"
#include "engine/w32pthreads.h"
#include "platform/Exceptions.h"
#include "platform/Sync.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <cstddef>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

int err_merge(int a, int b) {
    // A real error wins over success and over end of file.
    if ((a >= 0 || a == AVERROR_EOF) && b < 0) return b;
    return a < 0 ? a : 0;
}

namespace {

enum QueueType { QUEUE_PACKETS, QUEUE_FRAMES };

enum SchedulerState { SCH_STATE_UNINIT = 0, SCH_STATE_STARTED = 1, SCH_STATE_STOPPED = 2 };

// The head of every log context of this unit: its class and, for the node
// records, the owner as parent context.
struct SchLogHead {
    const AVClass* av_class;
    void* parent;
};

const char* sch_item_name(void* ctx) {
    return (*static_cast<const AVClass**>(ctx))->class_name;
}

AVClass make_class(const char* name, bool with_parent) {
    AVClass c{};
    c.class_name = name;
    c.item_name = sch_item_name;
    c.version = LIBAVUTIL_VERSION_INT;
    c.parent_log_context_offset = with_parent ? static_cast<int>(offsetof(SchLogHead, parent)) : 0;
    return c;
}

const AVClass scheduler_class = make_class("Scheduler", false);
const AVClass sch_demux_class = make_class("SchDemux", true);
const AVClass sch_mux_class = make_class("SchMux", true);
const AVClass sch_dec_class = make_class("SchDec", true);
const AVClass sch_enc_class = make_class("SchEnc", true);
const AVClass sch_fg_class = make_class("SchFilterGraph", true);

// The choke gate of a demuxer or filter-graph thread.
struct SchWaiter {
    plat::Mutex lock;
    plat::CondVar cond;
    std::atomic<int> choked{0};
    // Scratch of the schedule update (under the schedule lock).
    int choked_prev = 0;
    int choked_next = 0;
};

struct SchTask {
    Scheduler* parent = nullptr;
    SchedulerNode node;
    SchThreadFunc func = nullptr;
    void* func_arg = nullptr;
    w32::pthread_t thread;
    int thread_running = 0;
};

// The end-timestamp reply queue between a decoder and its demuxer.
class TimestampQueue {
public:
    explicit TimestampQueue(size_t capacity) : capacity_(capacity) {}

    int Send(const Timestamp& ts) {
        std::unique_lock<plat::Mutex> lk(lock_);
        while (!err_send_ && items_.size() >= capacity_)
            cond_.Wait(lock_);
        if (err_send_) return err_send_;
        items_.push_back(ts);
        cond_.Broadcast();
        return 0;
    }

    // Waits for a reply; once SetErrRecv was called, an empty queue gives
    // that error instead.
    int Recv(Timestamp* ts) {
        std::unique_lock<plat::Mutex> lk(lock_);
        while (!err_recv_ && items_.empty())
            cond_.Wait(lock_);
        if (items_.empty()) return err_recv_;
        *ts = items_.front();
        items_.pop_front();
        cond_.Broadcast();
        return 0;
    }

    void SetErrRecv(int err) {
        std::lock_guard<plat::Mutex> lk(lock_);
        err_recv_ = err;
        cond_.Broadcast();
    }

private:
    plat::Mutex lock_;
    plat::CondVar cond_;
    std::deque<Timestamp> items_;
    size_t capacity_;
    int err_send_ = 0;
    int err_recv_ = 0;
};

struct SchDemuxStream {
    std::vector<SchedulerNode> dst;
    std::vector<uint8_t> dst_finished;
};

struct SchDemux {
    SchLogHead log{&sch_demux_class, nullptr};
    std::vector<SchDemuxStream> streams;
    SchTask task;
    SchWaiter waiter;
    AVPacket* send_pkt = nullptr;
    int task_exited = 0; // under the schedule lock

    ~SchDemux() { ff::av_packet_free(&send_pkt); }
};

using SchDecOutput = SchDemuxStream;

struct SchDec {
    SchLogHead log{&sch_dec_class, nullptr};
    SchedulerNode src;
    std::vector<SchDecOutput> outputs;
    SchTask task;
    ThreadQueue* queue = nullptr;
    std::unique_ptr<TimestampQueue> queue_end_ts;
    int expect_end_ts = 0;
    AVFrame* send_frame = nullptr;

    ~SchDec() {
        tq_free(&queue);
        ff::av_frame_free(&send_frame);
    }
};

struct SchSyncQueue {
    SyncQueue* sq = nullptr;
    AVFrame* frame = nullptr;
    plat::Mutex lock;
    std::vector<unsigned> enc_idx;
    // Scratch of sq_pacing, one byte per stream (under `lock`).
    std::vector<uint8_t> waiting, wanted;

    ~SchSyncQueue() {
        sq_free(&sq);
        ff::av_frame_free(&frame);
    }
};

struct SchEnc {
    SchLogHead log{&sch_enc_class, nullptr};
    SchedulerNode src;
    std::vector<SchedulerNode> dst;
    std::vector<uint8_t> dst_finished;
    int sq_idx[2] = {-1, -1}; // sync queue, and the stream inside it
    SchEncOpenFunc open_cb = nullptr;
    int opened = 0;
    SchTask task;
    ThreadQueue* queue = nullptr;
    int in_finished = 0; // the queue refused input
    // Pacing through the encoder's sync queue (written under the sync
    // queue's lock and the schedule lock, read under either): its frames
    // wait there for other streams (its source need not run), or the queue
    // waits for this stream (its source must run).
    int sq_waiting = 0;
    int sq_wanted = 0;
    // The pacing holds this stream's source back because its frames wait in
    // the sync queue (written under the schedule lock, read under the sync
    // queue's lock): the queue's overflow heartbeat does not act for it, see
    // sq_source_held.
    std::atomic<int> sq_held{0};
    AVPacket* send_pkt = nullptr;

    ~SchEnc() {
        tq_free(&queue);
        ff::av_packet_free(&send_pkt);
    }
};

struct SchFilterIn {
    SchedulerNode src;
    SchedulerNode src_sched; // the node that has to run for this input to get data
    int send_finished = 0;
    int receive_finished = 0;
};

struct SchFilterOut {
    SchedulerNode dst;
};

struct SchFilterGraph {
    SchLogHead log{&sch_fg_class, nullptr};
    std::vector<SchFilterIn> inputs;
    std::atomic<unsigned> nb_inputs_finished_send{0};
    unsigned nb_inputs_finished_receive = 0;
    std::vector<SchFilterOut> outputs;
    SchTask task;
    ThreadQueue* queue = nullptr; // one stream per input, then the control stream
    SchWaiter waiter;
    unsigned best_input = 0; // nb_inputs: run the graph's own sources
    int task_exited = 0;     // under the schedule lock

    unsigned nb_inputs() const { return static_cast<unsigned>(inputs.size()); }

    ~SchFilterGraph() { tq_free(&queue); }
};

struct PreMuxQueue {
    AVFifo* fifo = nullptr; // AVPacket*; null = end of stream
    int max_packets = 0;
    size_t data_size = 0;
    size_t data_threshold = 0;
};

struct SchMuxStream {
    SchedulerNode src;
    SchedulerNode src_sched;
    std::vector<unsigned> sub_heartbeat_dst;
    uint64_t sub_heartbeats_dropped = 0; // full decoder queues (muxer thread only)
    PreMuxQueue pre_mux_queue;
    int init_eof = 0;
    int64_t last_dts = AV_NOPTS_VALUE; // under the schedule lock
    int source_finished = 0;           // under the schedule lock
    // A direct muxer's stream (its demuxer's thread only): the sender ended
    // it; the muxer wants no more of its packets.
    int direct_sent_end = 0;
    int direct_refused = 0;
};

struct SchMux {
    SchLogHead log{&sch_mux_class, nullptr};
    std::vector<SchMuxStream> streams;
    unsigned nb_streams_ready = 0; // under the mux-ready lock
    SchMuxInitFunc init = nullptr;
    SchTask task;
    std::atomic<int> mux_started{0};
    ThreadQueue* queue = nullptr;
    unsigned queue_size = 0;
    AVPacket* sub_heartbeat_pkt = nullptr;
    // Packets handled on the demuxer's thread (sch_mux_set_direct): the step,
    // whether sch_start chose it (read-only once the threads run), and the
    // end of the muxer's task with its result (the demuxer's thread; read by
    // sch_stop after joining it).
    SchMuxStepFunc direct_step = nullptr;
    int direct = 0;
    int direct_ended = 0;
    int direct_result = 0;

    unsigned nb_streams() const { return static_cast<unsigned>(streams.size()); }

    ~SchMux() {
        for (SchMuxStream& ms : streams) {
            AVPacket* pkt;
            while (ms.pre_mux_queue.fifo && ff::av_fifo_read(ms.pre_mux_queue.fifo, &pkt, 1) >= 0)
                ff::av_packet_free(&pkt);
            ff::av_fifo_freep2(&ms.pre_mux_queue.fifo);
        }
        tq_free(&queue);
        ff::av_packet_free(&sub_heartbeat_pkt);
    }
};

} // namespace

struct Scheduler {
    SchLogHead log{&scheduler_class, nullptr};

    std::vector<std::unique_ptr<SchDemux>> demux;
    std::vector<std::unique_ptr<SchMux>> mux;
    unsigned nb_mux_ready = 0; // under the mux-ready lock
    plat::Mutex mux_ready_lock;
    unsigned nb_mux_done = 0; // under the finish lock
    plat::Mutex finish_lock;
    plat::CondVar finish_cond;
    std::vector<std::unique_ptr<SchDec>> dec;
    std::vector<std::unique_ptr<SchEnc>> enc;
    std::vector<std::unique_ptr<SchSyncQueue>> sq_enc;
    std::vector<std::unique_ptr<SchFilterGraph>> filters;

    bool have_sdp_filename = false;
    std::string sdp_filename;
    int sdp_auto = 1;
    SchSdpWriter sdp_writer = nullptr;

    std::atomic<int> state{SCH_STATE_UNINIT};
    std::atomic<int> terminate{0};
    std::atomic<int> task_failed{0};

    plat::Mutex schedule_lock;
    std::atomic<int64_t> last_dts{AV_NOPTS_VALUE};

    plat::Mutex pause_lock;
    plat::CondVar pause_cond;
    std::atomic<int> paused{0};

    void* owner = nullptr;

    std::mutex exception_lock;
    std::string exception_message;

    void* logctx() { return &log; }
    unsigned nb_demux() const { return static_cast<unsigned>(demux.size()); }
    unsigned nb_mux() const { return static_cast<unsigned>(mux.size()); }
    unsigned nb_dec() const { return static_cast<unsigned>(dec.size()); }
    unsigned nb_enc() const { return static_cast<unsigned>(enc.size()); }
    unsigned nb_filters() const { return static_cast<unsigned>(filters.size()); }
};

namespace {

// ---------------------------------------------------------------------------
// Helpers

// Appends one value-initialised element, as the option machinery's array
// growing does: AVERROR(ERANGE) past 2^31-1 bytes, AVERROR(ENOMEM).
template <class Vec, class... Args> int grow_vec(Scheduler* sch, Vec& v, Args&&... args) {
    using Elem = typename Vec::value_type;
    if (v.size() + 1 >= static_cast<size_t>(INT_MAX) / sizeof(Elem)) {
        ff::av_log(sch ? sch->logctx() : nullptr, AV_LOG_ERROR, "Array too big.\n");
        return AVERROR(ERANGE);
    }
    try {
        v.emplace_back(std::forward<Args>(args)...);
    } catch (const std::bad_alloc&) {
        return AVERROR(ENOMEM);
    }
    return 0;
}

template <class T> int grow_node(Scheduler* sch, std::vector<std::unique_ptr<T>>& v) {
    std::unique_ptr<T> node(new (std::nothrow) T);
    if (!node) return AVERROR(ENOMEM);
    return grow_vec(sch, v, std::move(node));
}

void task_init(Scheduler* sch, SchTask* task, SchedulerNodeType type, unsigned idx, SchThreadFunc func,
               void* func_arg) {
    task->parent = sch;
    task->node.type = type;
    task->node.idx = idx;
    task->func = func;
    task->func_arg = func_arg;
}

int queue_alloc(ThreadQueue** ptq, unsigned nb_streams, unsigned queue_size, QueueType type) {
    if (queue_size < 1)
        queue_size = type == QUEUE_FRAMES ? DEFAULT_FRAME_THREAD_QUEUE_SIZE : DEFAULT_PACKET_THREAD_QUEUE_SIZE;
    // The decoders size their frame pools for frames held in these queues.
    if (type == QUEUE_FRAMES) MOVANTA_ASSERT(queue_size == DEFAULT_FRAME_THREAD_QUEUE_SIZE);

    ObjPool* op = type == QUEUE_PACKETS ? objpool_alloc_packets() : objpool_alloc_frames();
    if (!op) return AVERROR(ENOMEM);
    // tq_alloc takes the pool, also when it fails.
    ThreadQueue* tq = tq_alloc(nb_streams, queue_size, op, type == QUEUE_PACKETS ? tq_packet_move : tq_frame_move);
    if (!tq) return AVERROR(ENOMEM);
    *ptq = tq;
    return 0;
}

int64_t trailing_dts(const Scheduler* sch, bool count_finished) {
    int64_t min_dts = INT64_MAX;
    for (const auto& mux : sch->mux) {
        for (const SchMuxStream& ms : mux->streams) {
            if (ms.source_finished && !count_finished) continue;
            if (ms.last_dts == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
            min_dts = std::min(min_dts, ms.last_dts);
        }
    }
    return min_dts == INT64_MAX ? AV_NOPTS_VALUE : min_dts;
}

// ---------------------------------------------------------------------------
// Waiters and the schedule

void waiter_set(SchWaiter* w, int choked) {
    std::lock_guard<plat::Mutex> lk(w->lock);
    w->choked.store(choked);
    w->cond.Broadcast();
}

// Waits while the job is paused, then while the waiter is choked. Returns
// non-zero when the scheduler is terminating.
int waiter_wait(Scheduler* sch, SchWaiter* w) {
    if (sch->paused.load()) {
        std::unique_lock<plat::Mutex> lk(sch->pause_lock);
        while (sch->paused.load() && !sch->terminate.load())
            sch->pause_cond.Wait(sch->pause_lock);
    }
    if (!w->choked.load()) return sch->terminate.load();

    std::unique_lock<plat::Mutex> lk(w->lock);
    while (w->choked.load() && !sch->terminate.load())
        w->cond.Wait(w->lock);
    return sch->terminate.load();
}

// The gate of the thread that has to run for a stream fed from src to get
// data. Caller holds the schedule lock.
SchWaiter* source_waiter(Scheduler* sch, SchedulerNode src) {
    while (true) {
        // Fed directly by a demuxer.
        if (src.type == SCH_NODE_TYPE_DEMUX) return &sch->demux[src.idx]->waiter;
        MOVANTA_ASSERT(src.type == SCH_NODE_TYPE_FILTER_OUT);
        SchFilterGraph* fg = sch->filters[src.idx].get();
        // The graph has sources of its own and asked to be scheduled directly.
        if (fg->best_input == fg->nb_inputs()) return &fg->waiter;
        src = fg->inputs[fg->best_input].src_sched;
    }
}

void unchoke_for_stream(Scheduler* sch, SchedulerNode src) {
    source_waiter(sch, src)->choked_next = 0;
}

// Marks the encoders whose frames wait in a sync queue and whose source this
// update chokes: no more input can reach the queue for them than what is on
// its way, so the queue's overflow heartbeat must not let their frames out
// ahead of the lagging streams (which would make the cut depend on the
// threads' timing). A source that also feeds the stream the queue waits for
// is not choked, and there the heartbeat acts as before. Caller holds the
// schedule lock; the waiters' choked_next are final.
void mark_held_sq_sources(Scheduler* sch) {
    for (auto& mux : sch->mux) {
        for (const SchMuxStream& ms : mux->streams) {
            if (ms.src.type != SCH_NODE_TYPE_ENC) continue;
            SchEnc* enc = sch->enc[ms.src.idx].get();
            if (enc->sq_idx[0] < 0) continue;
            const bool held = enc->sq_waiting && source_waiter(sch, ms.src_sched)->choked_next;
            enc->sq_held.store(held ? 1 : 0);
        }
    }
}

template <class Fn> void for_each_waiter(Scheduler* sch, Fn fn) {
    for (auto& d : sch->demux)
        fn(d->waiter, d->task_exited);
    for (auto& fg : sch->filters)
        fn(fg->waiter, fg->task_exited);
}

// Decides which sources may produce. Caller holds the schedule lock.
void schedule_update_locked(Scheduler* sch) {
    // On termination every waiter stays choked.
    if (sch->terminate.load()) return;

    const int64_t dts = trailing_dts(sch, false);
    sch->last_dts.store(dts);

    for_each_waiter(sch, [](SchWaiter& w, int) {
        w.choked_prev = w.choked.load();
        w.choked_next = 1;
    });

    // Unchoke the sources of the streams that are not finished and not too
    // far ahead of the trailing stream.
    bool have_unchoked = false;
    for (auto& mux : sch->mux) {
        for (SchMuxStream& ms : mux->streams) {
            if (ms.source_finished) continue;
            // Through an encoder's sync queue: the queue's needs come first.
            if (ms.src.type == SCH_NODE_TYPE_ENC) {
                const SchEnc* enc = sch->enc[ms.src.idx].get();
                if (enc->sq_wanted) {
                    unchoke_for_stream(sch, ms.src_sched);
                    have_unchoked = true;
                    continue;
                }
                if (enc->sq_waiting) continue;
            }
            if (dts == AV_NOPTS_VALUE && ms.last_dts != AV_NOPTS_VALUE) continue;
            // ms.last_dts - dts >= SCHEDULE_TOLERANCE, without overflow.
            if (dts != AV_NOPTS_VALUE && dts <= INT64_MAX - SCHEDULE_TOLERANCE &&
                ms.last_dts >= dts + SCHEDULE_TOLERANCE)
                continue;
            unchoke_for_stream(sch, ms.src_sched);
            have_unchoked = true;
        }
    }

    // Keep at least one source running while any is left.
    if (!have_unchoked) {
        for (auto& d : sch->demux) {
            if (!d->task_exited) {
                d->waiter.choked_next = 0;
                have_unchoked = true;
                break;
            }
        }
    }
    if (!have_unchoked) {
        for (auto& fg : sch->filters) {
            if (!fg->task_exited) {
                fg->waiter.choked_next = 0;
                break;
            }
        }
    }

    mark_held_sq_sources(sch);

    for_each_waiter(sch, [](SchWaiter& w, int) {
        if (w.choked_prev != w.choked_next) waiter_set(&w, w.choked_next);
    });
}

void schedule_update(Scheduler* sch) {
    std::lock_guard<plat::Mutex> lk(sch->schedule_lock);
    schedule_update_locked(sch);
}

// ---------------------------------------------------------------------------
// Pre-mux queues and sending to muxers

int mux_queue_packet(SchMux* mux, SchMuxStream* ms, AVPacket* pkt) {
    PreMuxQueue* q = &ms->pre_mux_queue;

    if (!ff::av_fifo_can_write(q->fifo)) {
        const size_t packets = ff::av_fifo_can_read(q->fifo);
        const size_t pkt_size = pkt ? static_cast<size_t>(pkt->size) : 0;
        const bool thresh_reached = q->data_size + pkt_size > q->data_threshold;
        const size_t max_packets = thresh_reached ? static_cast<size_t>(std::max(q->max_packets, 0)) : SIZE_MAX;
        size_t new_size = std::min(2 * packets, max_packets);
        if (new_size <= packets) {
            if (pkt) {
                ff::av_log(&mux->log, AV_LOG_ERROR, "Too many packets buffered for output stream.\n");
                return AVERROR(ENOSPC);
            }
            // The end marker is never refused: the muxer waits for it.
            new_size = packets + 1;
        }
        const int ret = ff::av_fifo_grow2(q->fifo, new_size - packets);
        if (ret < 0) return ret;
    }

    AVPacket* tmp_pkt = nullptr;
    if (pkt) {
        tmp_pkt = ff::av_packet_alloc();
        if (!tmp_pkt) return AVERROR(ENOMEM);
        ff::av_packet_move_ref(tmp_pkt, pkt);
        q->data_size += static_cast<size_t>(tmp_pkt->size);
    }
    ff::av_fifo_write(q->fifo, &tmp_pkt, 1);
    return 0;
}

int direct_send(Scheduler* sch, SchMux* mux, unsigned stream_idx, AVPacket* pkt);

int send_to_mux(Scheduler* sch, SchMux* mux, unsigned stream_idx, AVPacket* pkt) {
    SchMuxStream* ms = &mux->streams[stream_idx];

    int64_t dts = AV_NOPTS_VALUE;
    if (pkt && pkt->dts != AV_NOPTS_VALUE) {
        // Packets must carry their time base (see the stamping rule).
        MOVANTA_ASSERT(timebase_valid(pkt->time_base));
        dts = ff::av_rescale_q(pkt->dts + pkt->duration, pkt->time_base, AV_TIME_BASE_Q);
    }

    bool queued = false;
    // The muxer may start between this check and taking the lock; then the
    // packet takes the normal path below.
    if (!mux->mux_started.load()) {
        std::lock_guard<plat::Mutex> lk(sch->mux_ready_lock);
        if (!mux->mux_started.load()) {
            const int ret = mux_queue_packet(mux, ms, pkt);
            if (ret < 0) return ret;
            queued = true;
        }
    }

    if (!queued && mux->direct) {
        const int ret = direct_send(sch, mux, stream_idx, pkt);
        if (ret < 0) return ret;
    } else if (!queued) {
        if (pkt) {
            if (ms->init_eof) return AVERROR_EOF;
            const int ret = tq_send(mux->queue, stream_idx, pkt);
            if (ret < 0) return ret;
        } else {
            tq_send_finish(mux->queue, stream_idx);
        }
    }

    if (dts != AV_NOPTS_VALUE || !pkt) {
        std::lock_guard<plat::Mutex> lk(sch->schedule_lock);
        if (pkt)
            ms->last_dts = dts;
        else
            ms->source_finished = 1;
        schedule_update_locked(sch);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Threads

int task_cleanup(Scheduler* sch, SchedulerNode node);

void note_exception(Scheduler* sch, SchTask* task, const char* what) {
    ff::av_log(task->func_arg, AV_LOG_ERROR, "Task raised an exception: %s\n", what);
    std::lock_guard<std::mutex> lk(sch->exception_lock);
    if (sch->exception_message.empty()) sch->exception_message = what;
}

// The end of a node's task with its function's result: the messages, the
// node's end-of-stream step, and a failure for sch_wait. Returns the task's
// result.
int task_end(Scheduler* sch, SchTask* task, int ret) {
    if (ret < 0)
        ff::av_log(task->func_arg, AV_LOG_ERROR, "Task finished with error code: %d (%s)\n", ret,
                   ErrorCodeText(ret).c_str());

    int err;
    try {
        err = task_cleanup(sch, task->node);
    } catch (const std::exception& e) {
        note_exception(sch, task, e.what());
        err = AVERROR_BUG;
    }
    ret = err_merge(ret, err);

    // End of file is a normal termination.
    if (ret == AVERROR_EOF) ret = 0;
    if (ret < 0) {
        sch->task_failed.store(1);
        // Let a job waiting in sch_wait (also while paused) see the failure.
        {
            std::lock_guard<plat::Mutex> lk(sch->finish_lock);
            sch->finish_cond.Broadcast();
        }
        std::lock_guard<plat::Mutex> lk(sch->pause_lock);
        sch->pause_cond.Broadcast();
    }

    if (ret < 0)
        ff::av_log(task->func_arg, AV_LOG_ERROR, "Terminating thread with return code %d (%s)\n", ret,
                   ErrorCodeText(ret).c_str());
    else
        ff::av_log(task->func_arg, AV_LOG_VERBOSE, "Terminating thread with return code %d (%s)\n", ret, "success");
    return ret;
}

void* task_wrapper(void* arg) {
    SchTask* task = static_cast<SchTask*>(arg);
    Scheduler* sch = task->parent;

    int ret;
    try {
        ret = task->func(task->func_arg);
    } catch (const std::exception& e) {
        note_exception(sch, task, e.what());
        ret = AVERROR_BUG;
    } catch (...) {
        note_exception(sch, task, "unknown exception");
        ret = AVERROR_BUG;
    }
    return reinterpret_cast<void*>(static_cast<intptr_t>(task_end(sch, task, ret)));
}

// ---------------------------------------------------------------------------
// Direct muxers: the muxer thread's loop, run step by step on the thread of
// the one demuxer that feeds the muxer (sch_mux_set_direct)

// Runs one step; its results as the muxer thread's loop takes them: a stream
// the muxer refuses is finished for receiving, the end of every stream, an
// error or the muxer's own end ends the muxer's task.
void direct_step(Scheduler* sch, SchMux* mux, int stream_idx, AVPacket* pkt) {
    int stream_eof = 0;
    int ret;
    try {
        ret = mux->direct_step(mux->task.func_arg, stream_idx, pkt, &stream_eof);
    } catch (const std::exception& e) {
        note_exception(sch, &mux->task, e.what());
        ret = AVERROR_BUG;
    } catch (...) {
        note_exception(sch, &mux->task, "unknown exception");
        ret = AVERROR_BUG;
    }
    if (pkt) ff::av_packet_unref(pkt);
    if (stream_idx >= 0 && ret == AVERROR_EOF && stream_eof) {
        mux->streams[stream_idx].direct_refused = 1;
        std::lock_guard<plat::Mutex> lk(sch->schedule_lock);
        mux->streams[stream_idx].source_finished = 1;
        schedule_update_locked(sch);
        ret = 0;
    }
    if (ret < 0 || stream_idx < 0) {
        // The end of every stream and the muxer's own end are normal ends.
        mux->direct_ended = 1;
        mux->direct_result = task_end(sch, &mux->task, ret == AVERROR_EOF ? 0 : ret);
        return;
    }
    for (const SchMuxStream& ms : mux->streams)
        if (!ms.direct_sent_end && !ms.direct_refused) return;
    direct_step(sch, mux, -1, nullptr);
}

// send_to_mux for a direct muxer: the packet or the stream's end goes
// through the muxer's step at once. AVERROR_EOF when the muxer wants no more
// packets of the stream.
int direct_send(Scheduler* sch, SchMux* mux, unsigned stream_idx, AVPacket* pkt) {
    SchMuxStream* ms = &mux->streams[stream_idx];
    if (pkt) {
        if (mux->direct_ended || ms->direct_refused) return AVERROR_EOF;
        direct_step(sch, mux, static_cast<int>(stream_idx), pkt);
        return 0;
    }
    if (ms->direct_sent_end) return 0;
    ms->direct_sent_end = 1;
    if (mux->direct_ended) return 0;
    // A refused stream has ended for the muxer already.
    if (ms->direct_refused) return 0;
    direct_step(sch, mux, static_cast<int>(stream_idx), nullptr);
    return 0;
}

// Whether a muxer can run direct: the job only copies (no decoder, filter
// graph or encoder), every muxer starts in sch_start (all their streams are
// ready), and all the muxer's streams come from one demuxer, whose thread
// is then the only one that sends to it.
bool mux_can_run_direct(const Scheduler* sch, const SchMux* mux) {
    if (!mux->direct_step || mux->streams.empty()) return false;
    if (!sch->dec.empty() || !sch->enc.empty() || !sch->filters.empty()) return false;
    for (const auto& m : sch->mux)
        if (m->nb_streams_ready != m->nb_streams()) return false;
    for (const SchMuxStream& ms : mux->streams) {
        if (ms.src.type != SCH_NODE_TYPE_DEMUX || ms.src.idx != mux->streams[0].src.idx) return false;
        if (!ms.sub_heartbeat_dst.empty()) return false;
    }
    return true;
}

int task_start(SchTask* task) {
    ff::av_log(task->func_arg, AV_LOG_VERBOSE, "Starting thread...\n");
    MOVANTA_ASSERT(!task->thread_running);
    const int ret = w32::pthread_create(&task->thread, nullptr, task_wrapper, task);
    if (ret) {
        ff::av_log(task->func_arg, AV_LOG_ERROR, "pthread_create() failed: %s\n", ErrorCodeText(AVERROR(ret)).c_str());
        return AVERROR(ret);
    }
    task->thread_running = 1;
    return 0;
}

int task_stop(Scheduler* sch, SchTask* task) {
    if (!task->thread_running) return task_cleanup(sch, task->node);
    void* thread_ret = nullptr;
    const int ret = w32::pthread_join(task->thread, &thread_ret);
    MOVANTA_ASSERT(ret == 0);
    task->thread_running = 0;
    ff::av_log(task->func_arg, AV_LOG_DEBUG, "Thread joined\n");
    return static_cast<int>(reinterpret_cast<intptr_t>(thread_ret));
}

int mux_task_start(Scheduler* sch, SchMux* mux) {
    if (mux->direct) {
        // No thread: its demuxer's thread runs the muxer's steps. It starts
        // before any demuxer, so its pre-mux queues are empty.
        ff::av_log(mux->task.func_arg, AV_LOG_VERBOSE, "Starting thread...\n");
        mux->mux_started.store(1);
        return 0;
    }
    int ret = task_start(&mux->task);
    if (ret < 0) return ret;

    // From here on packets go straight to the running muxer, even when the
    // flush below fails (so they do not pile up in the pre-mux queues).
    struct StartedMark {
        SchMux* mux;
        ~StartedMark() { mux->mux_started.store(1); }
    } mark{mux};

    // Flush the pre-mux queues, stream by stream.
    for (unsigned i = 0; i < mux->nb_streams(); i++) {
        SchMuxStream* ms = &mux->streams[i];
        AVPacket* pkt;
        while (ff::av_fifo_read(ms->pre_mux_queue.fifo, &pkt, 1) >= 0) {
            if (!pkt) {
                tq_send_finish(mux->queue, i);
                continue;
            }
            ret = ms->init_eof ? AVERROR_EOF : tq_send(mux->queue, i, pkt);
            ff::av_packet_free(&pkt);
            if (ret == AVERROR_EOF)
                ms->init_eof = 1;
            else if (ret < 0)
                return ret;
        }
    }
    return 0;
}

// Caller holds the mux-ready lock.
int mux_init(Scheduler* sch, SchMux* mux) {
    int ret = mux->init ? mux->init(mux->task.func_arg) : 0;
    if (ret < 0) return ret;
    sch->nb_mux_ready++;

    if (sch->have_sdp_filename || sch->sdp_auto) {
        if (sch->nb_mux_ready < sch->nb_mux()) return 0;
        if (sch->sdp_writer) {
            ret = sch->sdp_writer(sch->owner, sch->have_sdp_filename ? sch->sdp_filename.c_str() : nullptr);
            if (ret < 0) {
                ff::av_log(sch->logctx(), AV_LOG_ERROR, "Error writing the SDP.\n");
                return ret;
            }
        }
        // Every muxer waited for the SDP: start them all.
        for (auto& m : sch->mux) {
            ret = mux_task_start(sch, m.get());
            if (ret < 0) return ret;
        }
        return 0;
    }
    return mux_task_start(sch, mux);
}

// ---------------------------------------------------------------------------
// Start preparation and the loop check

int check_acyclic_for_output(const Scheduler* sch, SchedulerNode src, std::vector<uint8_t>& visited,
                             std::vector<SchedulerNode>& stack) {
    enum { CYCLE_NODE_NEW = 0, CYCLE_NODE_STARTED, CYCLE_NODE_DONE };
    std::fill(visited.begin(), visited.end(), static_cast<uint8_t>(CYCLE_NODE_NEW));
    stack.clear();

    while (true) {
        const SchFilterGraph* fg = sch->filters[src.idx].get();
        visited[src.idx] = CYCLE_NODE_STARTED;

        // Descend into every input, depth first.
        if (src.idx_stream < fg->nb_inputs()) {
            const SchFilterIn& fi = fg->inputs[src.idx_stream++];
            // Fed by a demuxer: no loop through here.
            if (fi.src_sched.type == SCH_NODE_TYPE_DEMUX) continue;
            MOVANTA_ASSERT(fi.src_sched.type == SCH_NODE_TYPE_FILTER_OUT);
            if (visited[fi.src_sched.idx] == CYCLE_NODE_STARTED) return AVERROR(EINVAL);
            MOVANTA_ASSERT(stack.size() < sch->filters.size());
            stack.push_back(src);
            src = SchedulerNode{SCH_NODE_TYPE_FILTER_IN, fi.src_sched.idx, 0};
            continue;
        }

        visited[src.idx] = CYCLE_NODE_DONE;
        if (!stack.empty()) {
            src = stack.back();
            stack.pop_back();
            continue;
        }
        return 0;
    }
}

int check_graph_loops(Scheduler* sch) {
    if (sch->filters.empty()) return 0;
    std::vector<uint8_t> visited;
    std::vector<SchedulerNode> stack;
    try {
        visited.resize(sch->filters.size());
        stack.reserve(sch->filters.size());
    } catch (const std::bad_alloc&) {
        return AVERROR(ENOMEM);
    }
    for (unsigned i = 0; i < sch->nb_filters(); i++) {
        const int ret = check_acyclic_for_output(sch, SchedulerNode{SCH_NODE_TYPE_FILTER_IN, i, 0}, visited, stack);
        if (ret < 0) {
            ff::av_log(&sch->filters[i]->log, AV_LOG_ERROR, "Transcoding graph has a cycle\n");
            return ret;
        }
    }
    return 0;
}

int alloc_finished(std::vector<uint8_t>& flags, size_t n) {
    try {
        flags.assign(n, 0);
    } catch (const std::bad_alloc&) {
        return AVERROR(ENOMEM);
    }
    return 0;
}

int start_prepare(Scheduler* sch) {
    int ret;

    for (auto& d : sch->demux) {
        for (unsigned j = 0; j < d->streams.size(); j++) {
            SchDemuxStream& ds = d->streams[j];
            if (ds.dst.empty()) {
                ff::av_log(&d->log, AV_LOG_ERROR, "Demuxer stream %u not connected to any sink\n", j);
                return AVERROR(EINVAL);
            }
            if ((ret = alloc_finished(ds.dst_finished, ds.dst.size())) < 0) return ret;
        }
    }

    for (auto& dec : sch->dec) {
        if (dec->src.type == SCH_NODE_TYPE_NONE) {
            ff::av_log(&dec->log, AV_LOG_ERROR, "Decoder not connected to a source\n");
            return AVERROR(EINVAL);
        }
        for (unsigned j = 0; j < dec->outputs.size(); j++) {
            SchDecOutput& o = dec->outputs[j];
            if (o.dst.empty()) {
                ff::av_log(&dec->log, AV_LOG_ERROR, "Decoder output %u not connected to any sink\n", j);
                return AVERROR(EINVAL);
            }
            if ((ret = alloc_finished(o.dst_finished, o.dst.size())) < 0) return ret;
        }
    }

    for (auto& enc : sch->enc) {
        if (enc->src.type == SCH_NODE_TYPE_NONE) {
            ff::av_log(&enc->log, AV_LOG_ERROR, "Encoder not connected to a source\n");
            return AVERROR(EINVAL);
        }
        if (enc->dst.empty()) {
            ff::av_log(&enc->log, AV_LOG_ERROR, "Encoder not connected to any sink\n");
            return AVERROR(EINVAL);
        }
        if ((ret = alloc_finished(enc->dst_finished, enc->dst.size())) < 0) return ret;
    }

    for (auto& mux : sch->mux) {
        for (unsigned j = 0; j < mux->nb_streams(); j++) {
            SchMuxStream& ms = mux->streams[j];
            switch (ms.src.type) {
            case SCH_NODE_TYPE_ENC: {
                const SchEnc* enc = sch->enc[ms.src.idx].get();
                if (enc->src.type == SCH_NODE_TYPE_DEC) {
                    ms.src_sched = sch->dec[enc->src.idx]->src;
                    MOVANTA_ASSERT(ms.src_sched.type == SCH_NODE_TYPE_DEMUX);
                } else {
                    ms.src_sched = enc->src;
                    MOVANTA_ASSERT(ms.src_sched.type == SCH_NODE_TYPE_FILTER_OUT);
                }
                break;
            }
            case SCH_NODE_TYPE_DEMUX:
                ms.src_sched = ms.src;
                break;
            default:
                ff::av_log(&mux->log, AV_LOG_ERROR, "Muxer stream #%u not connected to a source\n", j);
                return AVERROR(EINVAL);
            }
        }
        // A muxer registered without a queue size gets the muxer's default:
        // room for whole batches (below).
        const unsigned size = mux->queue_size ? mux->queue_size : DEFAULT_MUX_THREAD_QUEUE_SIZE;
        if ((ret = queue_alloc(&mux->queue, mux->nb_streams(), size, QUEUE_PACKETS)) < 0) return ret;
        // The muxer thread waits on nothing but its queue and drains it: the
        // objects cross in batches of half the queue, so that a stream copy
        // (a packet every few microseconds) does not pay two thread wake-ups
        // for every packet. A lone packet waits at most 5 ms (a muxer behind
        // encoders wakes at most 200 times a second when packets come one by
        // one; a batch of a stream copy comes well within that time).
        if ((ret = tq_set_batch(mux->queue, size / 2, 5)) < 0) return ret;
    }

    for (unsigned i = 0; i < sch->nb_filters(); i++) {
        SchFilterGraph* fg = sch->filters[i].get();
        for (unsigned j = 0; j < fg->nb_inputs(); j++) {
            SchFilterIn& fi = fg->inputs[j];
            if (fi.src.type == SCH_NODE_TYPE_NONE) {
                ff::av_log(&fg->log, AV_LOG_ERROR, "Filtergraph input %u not connected to a source\n", j);
                return AVERROR(EINVAL);
            }
            if (fi.src.type == SCH_NODE_TYPE_FILTER_OUT) {
                fi.src_sched = fi.src;
            } else {
                MOVANTA_ASSERT(fi.src.type == SCH_NODE_TYPE_DEC);
                const SchDec* dec = sch->dec[fi.src.idx].get();
                switch (dec->src.type) {
                case SCH_NODE_TYPE_DEMUX:
                    fi.src_sched = dec->src;
                    break;
                case SCH_NODE_TYPE_ENC:
                    fi.src_sched = sch->enc[dec->src.idx]->src;
                    break;
                default:
                    MOVANTA_ASSERT(!"decoder source");
                }
            }
        }
        for (unsigned j = 0; j < fg->outputs.size(); j++) {
            if (fg->outputs[j].dst.type == SCH_NODE_TYPE_NONE) {
                ff::av_log(&fg->log, AV_LOG_ERROR, "Filtergraph %u output %u not connected to a sink\n", i, j);
                return AVERROR(EINVAL);
            }
        }
    }

    return check_graph_loops(sch);
}

// ---------------------------------------------------------------------------
// Demuxer side

int demux_stream_send_to_dst(Scheduler* sch, SchedulerNode dst, uint8_t* dst_finished, AVPacket* pkt, unsigned flags) {
    if (*dst_finished) return AVERROR_EOF;

    if (pkt && dst.type == SCH_NODE_TYPE_MUX && (flags & DEMUX_SEND_STREAMCOPY_EOF)) {
        ff::av_packet_unref(pkt);
        pkt = nullptr;
    }

    if (pkt) {
        const int ret = dst.type == SCH_NODE_TYPE_MUX ? send_to_mux(sch, sch->mux[dst.idx].get(), dst.idx_stream, pkt)
                                                      : tq_send(sch->dec[dst.idx]->queue, 0, pkt);
        if (ret != AVERROR_EOF) return ret;
    }

    // End the destination.
    if (dst.type == SCH_NODE_TYPE_MUX)
        send_to_mux(sch, sch->mux[dst.idx].get(), dst.idx_stream, nullptr);
    else
        tq_send_finish(sch->dec[dst.idx]->queue, 0);
    *dst_finished = 1;
    return AVERROR_EOF;
}

int demux_send_for_stream(Scheduler* sch, SchDemux* d, SchDemuxStream* ds, AVPacket* pkt, unsigned flags) {
    size_t nb_done = 0;
    for (size_t i = 0; i < ds->dst.size(); i++) {
        AVPacket* to_send = pkt;
        // Sending consumes the packet: all but the last destination get a
        // new reference.
        if (pkt && i < ds->dst.size() - 1) {
            to_send = d->send_pkt;
            const int ret = ff::av_packet_ref(to_send, pkt);
            if (ret < 0) return ret;
        }
        const int ret = demux_stream_send_to_dst(sch, ds->dst[i], &ds->dst_finished[i], to_send, flags);
        if (to_send) ff::av_packet_unref(to_send);
        if (ret == AVERROR_EOF)
            nb_done++;
        else if (ret < 0)
            return ret;
    }
    return nb_done == ds->dst.size() ? AVERROR_EOF : 0;
}

int demux_flush(Scheduler* sch, SchDemux* d, AVPacket* pkt) {
    Timestamp max_end_ts = {AV_NOPTS_VALUE, AVRational{0, 0}};

    MOVANTA_ASSERT(!pkt->buf && !pkt->data && !pkt->side_data_elems);

    for (SchDemuxStream& ds : d->streams) {
        for (size_t j = 0; j < ds.dst.size(); j++) {
            const SchedulerNode& dst = ds.dst[j];
            if (ds.dst_finished[j] || dst.type != SCH_NODE_TYPE_DEC) continue;
            SchDec* dec = sch->dec[dst.idx].get();

            // Every decoder gets its own flush packet, marked by stream
            // index -1, so that it can be told from a heartbeat packet.
            AVPacket* flush_pkt = d->send_pkt;
            int ret = ff::av_packet_copy_props(flush_pkt, pkt);
            flush_pkt->stream_index = -1;
            if (ret >= 0) ret = tq_send(dec->queue, 0, flush_pkt);
            if (ret < 0) {
                ff::av_packet_unref(flush_pkt);
                return ret;
            }

            if (dec->queue_end_ts) {
                Timestamp ts;
                ret = dec->queue_end_ts->Recv(&ts);
                if (ret < 0) return ret;
                if (max_end_ts.ts == AV_NOPTS_VALUE ||
                    (ts.ts != AV_NOPTS_VALUE && ff::av_compare_ts(max_end_ts.ts, max_end_ts.tb, ts.ts, ts.tb) < 0))
                    max_end_ts = ts;
            }
        }
    }

    pkt->pts = max_end_ts.ts;
    pkt->time_base = max_end_ts.tb;
    return 0;
}

int demux_done(Scheduler* sch, unsigned demux_idx) {
    SchDemux* d = sch->demux[demux_idx].get();
    int ret = 0;
    for (SchDemuxStream& ds : d->streams) {
        const int err = demux_send_for_stream(sch, d, &ds, nullptr, 0);
        if (err != AVERROR_EOF) ret = err_merge(ret, err);
    }
    std::lock_guard<plat::Mutex> lk(sch->schedule_lock);
    d->task_exited = 1;
    schedule_update_locked(sch);
    return ret;
}

// ---------------------------------------------------------------------------
// Encoder side

int enc_open(Scheduler* sch, SchEnc* enc, const AVFrame* frame) {
    const int ret = enc->open_cb(enc->task.func_arg, frame);
    if (ret < 0) return ret;
    // A positive result is the audio frame size: only an encoder fed
    // through a sync queue can have one.
    if (ret > 0) {
        MOVANTA_ASSERT(enc->sq_idx[0] >= 0);
        SchSyncQueue* sq = sch->sq_enc[enc->sq_idx[0]].get();
        std::lock_guard<plat::Mutex> lk(sq->lock);
        sq_frame_samples(sq->sq, static_cast<unsigned>(enc->sq_idx[1]), ret);
    }
    return 0;
}

int send_to_enc_thread(SchEnc* enc, AVFrame* frame) {
    if (!frame) {
        tq_send_finish(enc->queue, 0);
        return 0;
    }
    if (enc->in_finished) return AVERROR_EOF;
    const int ret = tq_send(enc->queue, 0, frame);
    if (ret < 0) enc->in_finished = 1;
    return ret;
}

// Passes what the sync queue now waits for to the pacing (caller holds the
// queue's lock; the schedule lock is taken inside it, never the other way).
// Without it a stream whose frames wait in the queue for another stream
// would keep its source running and the other's choked (the muxer sees no
// packet of it yet, e.g. behind an encoder's delay), until the overflow
// heartbeat let frames out at a point that depends on the threads' timing.
void sq_update_pacing(Scheduler* sch, SchSyncQueue* sq) {
    sq_pacing(sq->sq, sq->waiting.data(), sq->wanted.data());
    bool changed = false;
    for (size_t i = 0; i < sq->enc_idx.size(); i++) {
        const SchEnc* e = sch->enc[sq->enc_idx[i]].get();
        changed |= e->sq_waiting != sq->waiting[i] || e->sq_wanted != sq->wanted[i];
    }
    if (!changed) return;
    std::lock_guard<plat::Mutex> lk(sch->schedule_lock);
    for (size_t i = 0; i < sq->enc_idx.size(); i++) {
        SchEnc* e = sch->enc[sq->enc_idx[i]].get();
        e->sq_waiting = sq->waiting[i];
        e->sq_wanted = sq->wanted[i];
    }
    schedule_update_locked(sch);
}

int send_to_enc_sq(Scheduler* sch, SchEnc* enc, AVFrame* frame) {
    SchSyncQueue* sq = sch->sq_enc[enc->sq_idx[0]].get();

    std::lock_guard<plat::Mutex> lk(sq->lock);

    // The pacing's latest word on which sources it holds back (the
    // heartbeat below must not let their frames out early).
    for (size_t i = 0; i < sq->enc_idx.size(); i++)
        sq_source_held(sq->sq, static_cast<unsigned>(i), sch->enc[sq->enc_idx[i]]->sq_held.load());

    int ret = sq_send(sq->sq, static_cast<unsigned>(enc->sq_idx[1]), SQFRAME(frame));
    if (ret < 0) return ret;

    while (true) {
        ret = sq_receive(sq->sq, -1, SQFRAME(sq->frame));
        if (ret < 0) {
            if (ret == AVERROR(EAGAIN)) ret = 0;
            break;
        }
        SchEnc* enc_out = sch->enc[sq->enc_idx[ret]].get();
        ret = send_to_enc_thread(enc_out, sq->frame);
        if (ret < 0) {
            ff::av_frame_unref(sq->frame);
            if (ret != AVERROR_EOF) break;
            sq_send(sq->sq, static_cast<unsigned>(enc_out->sq_idx[1]), SQFRAME(nullptr));
            continue;
        }
    }

    // No more input arrives along this path: tell the pacing now, because
    // the sync queue may hold the end back while other streams go on. Only
    // once the queue has taken the end (and ended the streams it ends with
    // it): before, a pacing that no longer waits for this stream could let
    // a held-back source go (the rule that keeps one source running) and
    // its frames run past the buffer while this stream still seemed to lag.
    if (!frame) {
        for (const SchedulerNode& dst : enc->dst) {
            if (dst.type != SCH_NODE_TYPE_MUX) continue;
            SchMuxStream* ms = &sch->mux[dst.idx]->streams[dst.idx_stream];
            std::lock_guard<plat::Mutex> lk_sch(sch->schedule_lock);
            ms->source_finished = 1;
            schedule_update_locked(sch);
        }
    }

    sq_update_pacing(sch, sq);

    if (ret < 0) {
        // Close every encoder fed from this sync queue; a real error of
        // closing one wins over the queue's end of file.
        for (unsigned idx : sq->enc_idx) {
            const int err = send_to_enc_thread(sch->enc[idx].get(), nullptr);
            ret = err_merge((ret == AVERROR_EOF && err < 0) ? 0 : ret, err);
        }
    }
    return ret;
}

int send_to_enc(Scheduler* sch, SchEnc* enc, AVFrame* frame) {
    if (enc->open_cb && frame && !enc->opened) {
        const int ret = enc_open(sch, enc, frame);
        if (ret < 0) return ret;
        enc->opened = 1;
        // A frame without data only carried the encoder's parameters.
        if (!frame->buf[0]) {
            ff::av_frame_unref(frame);
            return 0;
        }
    }
    return enc->sq_idx[0] >= 0 ? send_to_enc_sq(sch, enc, frame) : send_to_enc_thread(enc, frame);
}

int enc_send_to_dst(Scheduler* sch, SchedulerNode dst, uint8_t* dst_finished, AVPacket* pkt) {
    if (*dst_finished) return AVERROR_EOF;
    if (pkt) {
        const int ret = dst.type == SCH_NODE_TYPE_MUX ? send_to_mux(sch, sch->mux[dst.idx].get(), dst.idx_stream, pkt)
                                                      : tq_send(sch->dec[dst.idx]->queue, 0, pkt);
        if (ret != AVERROR_EOF) return ret;
    }
    if (dst.type == SCH_NODE_TYPE_MUX)
        send_to_mux(sch, sch->mux[dst.idx].get(), dst.idx_stream, nullptr);
    else
        tq_send_finish(sch->dec[dst.idx]->queue, 0);
    *dst_finished = 1;
    return AVERROR_EOF;
}

int enc_done(Scheduler* sch, unsigned enc_idx) {
    SchEnc* enc = sch->enc[enc_idx].get();
    int ret = 0;
    tq_receive_finish(enc->queue, 0);
    for (size_t i = 0; i < enc->dst.size(); i++) {
        const int err = enc_send_to_dst(sch, enc->dst[i], &enc->dst_finished[i], nullptr);
        if (err < 0 && err != AVERROR_EOF) ret = err_merge(ret, err);
    }
    return ret;
}

// ---------------------------------------------------------------------------
// Filter-graph side

int send_to_filter(SchFilterGraph* fg, unsigned in_idx, AVFrame* frame) {
    if (frame) return tq_send(fg->queue, in_idx, frame);

    MOVANTA_ASSERT(in_idx < fg->nb_inputs());
    SchFilterIn* fi = &fg->inputs[in_idx];
    if (!fi->send_finished) {
        fi->send_finished = 1;
        tq_send_finish(fg->queue, in_idx);
        // Close the control stream once every input has ended.
        if (fg->nb_inputs_finished_send.fetch_add(1) + 1 == fg->nb_inputs()) tq_send_finish(fg->queue, fg->nb_inputs());
    }
    return 0;
}

int filter_done(Scheduler* sch, unsigned fg_idx) {
    SchFilterGraph* fg = sch->filters[fg_idx].get();
    int ret = 0;

    for (unsigned i = 0; i <= fg->nb_inputs(); i++)
        tq_receive_finish(fg->queue, i);

    for (const SchFilterOut& fo : fg->outputs) {
        const SchedulerNode dst = fo.dst;
        const int err = dst.type == SCH_NODE_TYPE_ENC
                            ? send_to_enc(sch, sch->enc[dst.idx].get(), nullptr)
                            : send_to_filter(sch->filters[dst.idx].get(), dst.idx_stream, nullptr);
        if (err < 0 && err != AVERROR_EOF) ret = err_merge(ret, err);
    }

    std::lock_guard<plat::Mutex> lk(sch->schedule_lock);
    fg->task_exited = 1;
    schedule_update_locked(sch);
    return ret;
}

// ---------------------------------------------------------------------------
// Decoder side

int dec_send_to_dst(Scheduler* sch, SchedulerNode dst, uint8_t* dst_finished, AVFrame* frame) {
    if (*dst_finished) return AVERROR_EOF;
    if (frame) {
        const int ret = dst.type == SCH_NODE_TYPE_FILTER_IN
                            ? send_to_filter(sch->filters[dst.idx].get(), dst.idx_stream, frame)
                            : send_to_enc(sch, sch->enc[dst.idx].get(), frame);
        if (ret != AVERROR_EOF) return ret;
    }
    if (dst.type == SCH_NODE_TYPE_FILTER_IN)
        send_to_filter(sch->filters[dst.idx].get(), dst.idx_stream, nullptr);
    else
        send_to_enc(sch, sch->enc[dst.idx].get(), nullptr);
    *dst_finished = 1;
    return AVERROR_EOF;
}

int dec_done(Scheduler* sch, unsigned dec_idx) {
    SchDec* dec = sch->dec[dec_idx].get();
    int ret = 0;

    tq_receive_finish(dec->queue, 0);
    // A demuxer waiting for an end timestamp must not wait for ever.
    if (dec->queue_end_ts) dec->queue_end_ts->SetErrRecv(AVERROR_EOF);

    for (SchDecOutput& o : dec->outputs) {
        for (size_t j = 0; j < o.dst.size(); j++) {
            const int err = dec_send_to_dst(sch, o.dst[j], &o.dst_finished[j], nullptr);
            if (err < 0 && err != AVERROR_EOF) ret = err_merge(ret, err);
        }
    }
    return ret;
}

// ---------------------------------------------------------------------------
// Muxer side

int mux_done(Scheduler* sch, unsigned mux_idx) {
    SchMux* mux = sch->mux[mux_idx].get();
    {
        std::lock_guard<plat::Mutex> lk(sch->schedule_lock);
        for (unsigned i = 0; i < mux->nb_streams(); i++) {
            tq_receive_finish(mux->queue, i);
            mux->streams[i].source_finished = 1;
        }
        schedule_update_locked(sch);
    }
    std::lock_guard<plat::Mutex> lk(sch->finish_lock);
    MOVANTA_ASSERT(sch->nb_mux_done < sch->nb_mux());
    sch->nb_mux_done++;
    sch->finish_cond.Broadcast();
    return 0;
}

int task_cleanup(Scheduler* sch, SchedulerNode node) {
    switch (node.type) {
    case SCH_NODE_TYPE_DEMUX:
        return demux_done(sch, node.idx);
    case SCH_NODE_TYPE_MUX:
        return mux_done(sch, node.idx);
    case SCH_NODE_TYPE_DEC:
        return dec_done(sch, node.idx);
    case SCH_NODE_TYPE_ENC:
        return enc_done(sch, node.idx);
    case SCH_NODE_TYPE_FILTER_IN:
        return filter_done(sch, node.idx);
    default:
        throw FFmpegException("Never occur.");
    }
}

} // namespace

// ===========================================================================
// Creating and freeing

Scheduler* sch_alloc(void* owner) {
    Scheduler* sch = new (std::nothrow) Scheduler;
    if (!sch) return nullptr;
    sch->owner = owner;
    sch->sdp_auto = 1;
    return sch;
}

void sch_free(Scheduler** psch) {
    if (!psch || !*psch) return;
    sch_stop(*psch, nullptr);
    delete *psch;
    *psch = nullptr;
}

void* sch_owner(const Scheduler* sch) {
    return sch->owner;
}

void sch_set_sdp_writer(Scheduler* sch, SchSdpWriter writer) {
    sch->sdp_writer = writer;
}

std::string sch_exception_message(Scheduler* sch) {
    std::lock_guard<std::mutex> lk(sch->exception_lock);
    return sch->exception_message;
}

int sch_sdp_filename(Scheduler* sch, const char* sdp_filename) {
    try {
        sch->sdp_filename = sdp_filename ? sdp_filename : "";
    } catch (const std::bad_alloc&) {
        return AVERROR(ENOMEM);
    }
    sch->have_sdp_filename = sdp_filename != nullptr;
    return 0;
}

// ===========================================================================
// Registration

int sch_add_demux(Scheduler* sch, SchThreadFunc func, void* ctx) {
    const unsigned idx = sch->nb_demux();
    int ret = grow_node(sch, sch->demux);
    if (ret < 0) return ret;
    SchDemux* d = sch->demux[idx].get();
    task_init(sch, &d->task, SCH_NODE_TYPE_DEMUX, idx, func, ctx);
    d->log.parent = ctx;
    d->send_pkt = ff::av_packet_alloc();
    if (!d->send_pkt) return AVERROR(ENOMEM);
    return static_cast<int>(idx);
}

int sch_add_demux_stream(Scheduler* sch, unsigned demux_idx) {
    MOVANTA_ASSERT(demux_idx < sch->nb_demux());
    SchDemux* d = sch->demux[demux_idx].get();
    const int ret = grow_vec(sch, d->streams);
    return ret < 0 ? ret : static_cast<int>(d->streams.size() - 1);
}

int sch_add_dec_output(Scheduler* sch, unsigned dec_idx) {
    MOVANTA_ASSERT(dec_idx < sch->nb_dec());
    SchDec* dec = sch->dec[dec_idx].get();
    const int ret = grow_vec(sch, dec->outputs);
    return ret < 0 ? ret : static_cast<int>(dec->outputs.size() - 1);
}

int sch_add_dec(Scheduler* sch, SchThreadFunc func, void* ctx, int send_end_ts) {
    const unsigned idx = sch->nb_dec();
    int ret = grow_node(sch, sch->dec);
    if (ret < 0) return ret;
    SchDec* dec = sch->dec[idx].get();
    task_init(sch, &dec->task, SCH_NODE_TYPE_DEC, idx, func, ctx);
    dec->log.parent = ctx;
    dec->send_frame = ff::av_frame_alloc();
    if (!dec->send_frame) return AVERROR(ENOMEM);
    if ((ret = sch_add_dec_output(sch, idx)) < 0) return ret;
    if ((ret = queue_alloc(&dec->queue, 1, 0, QUEUE_PACKETS)) < 0) return ret;
    if (send_end_ts) {
        dec->queue_end_ts.reset(new (std::nothrow) TimestampQueue(1));
        if (!dec->queue_end_ts) return AVERROR(ENOMEM);
    }
    return static_cast<int>(idx);
}

int sch_add_filtergraph(Scheduler* sch, unsigned nb_inputs, unsigned nb_outputs, SchThreadFunc func, void* ctx) {
    const unsigned idx = sch->nb_filters();
    int ret = grow_node(sch, sch->filters);
    if (ret < 0) return ret;
    SchFilterGraph* fg = sch->filters[idx].get();
    task_init(sch, &fg->task, SCH_NODE_TYPE_FILTER_IN, idx, func, ctx);
    fg->log.parent = ctx;
    try {
        fg->inputs.resize(nb_inputs);
        fg->outputs.resize(nb_outputs);
    } catch (const std::bad_alloc&) {
        return AVERROR(ENOMEM);
    }
    if ((ret = queue_alloc(&fg->queue, nb_inputs + 1, 0, QUEUE_FRAMES)) < 0) return ret;
    return static_cast<int>(idx);
}

int sch_add_enc(Scheduler* sch, SchThreadFunc func, void* ctx, SchEncOpenFunc open_cb) {
    const unsigned idx = sch->nb_enc();
    int ret = grow_node(sch, sch->enc);
    if (ret < 0) return ret;
    SchEnc* enc = sch->enc[idx].get();
    task_init(sch, &enc->task, SCH_NODE_TYPE_ENC, idx, func, ctx);
    enc->log.parent = ctx;
    enc->open_cb = open_cb;
    enc->sq_idx[0] = -1;
    enc->sq_idx[1] = -1;
    enc->send_pkt = ff::av_packet_alloc();
    if (!enc->send_pkt) return AVERROR(ENOMEM);
    if ((ret = queue_alloc(&enc->queue, 1, 0, QUEUE_FRAMES)) < 0) return ret;
    return static_cast<int>(idx);
}

int sch_add_sq_enc(Scheduler* sch, uint64_t buf_size_us, void* logctx) {
    const unsigned idx = static_cast<unsigned>(sch->sq_enc.size());
    const int ret = grow_node(sch, sch->sq_enc);
    if (ret < 0) return ret;
    SchSyncQueue* sq = sch->sq_enc[idx].get();
    sq->sq = sq_alloc(SYNC_QUEUE_FRAMES, static_cast<int64_t>(std::min<uint64_t>(buf_size_us, INT64_MAX)), logctx);
    if (!sq->sq) return AVERROR(ENOMEM);
    sq->frame = ff::av_frame_alloc();
    if (!sq->frame) return AVERROR(ENOMEM);
    return static_cast<int>(idx);
}

int sch_sq_add_enc(Scheduler* sch, unsigned sq_idx, unsigned enc_idx, int limiting, uint64_t max_frames) {
    MOVANTA_ASSERT(sq_idx < sch->sq_enc.size());
    MOVANTA_ASSERT(enc_idx < sch->nb_enc());
    SchSyncQueue* sq = sch->sq_enc[sq_idx].get();
    SchEnc* enc = sch->enc[enc_idx].get();

    int ret = grow_vec(sch, sq->enc_idx, enc_idx);
    if (ret < 0) return ret;
    ret = sq_add_stream(sq->sq, limiting);
    if (ret < 0) return ret;
    try {
        sq->waiting.push_back(0);
        sq->wanted.push_back(0);
    } catch (const std::bad_alloc&) {
        return AVERROR(ENOMEM);
    }
    enc->sq_idx[0] = static_cast<int>(sq_idx);
    enc->sq_idx[1] = ret;
    if (max_frames != static_cast<uint64_t>(INT64_MAX)) sq_limit_frames(sq->sq, static_cast<unsigned>(ret), max_frames);
    return 0;
}

int sch_add_mux(Scheduler* sch, SchThreadFunc func, SchMuxInitFunc init, void* ctx, int sdp_auto,
                unsigned thread_queue_size) {
    const unsigned idx = sch->nb_mux();
    const int ret = grow_node(sch, sch->mux);
    if (ret < 0) return ret;
    SchMux* mux = sch->mux[idx].get();
    task_init(sch, &mux->task, SCH_NODE_TYPE_MUX, idx, func, ctx);
    mux->log.parent = ctx;
    mux->init = init;
    mux->queue_size = thread_queue_size;
    sch->sdp_auto = sch->sdp_auto && sdp_auto;
    return static_cast<int>(idx);
}

int sch_add_mux_stream(Scheduler* sch, unsigned mux_idx) {
    MOVANTA_ASSERT(mux_idx < sch->nb_mux());
    SchMux* mux = sch->mux[mux_idx].get();
    AVFifo* fifo = ff::av_fifo_alloc2(8, sizeof(AVPacket*), 0);
    if (!fifo) return AVERROR(ENOMEM);
    const int ret = grow_vec(sch, mux->streams);
    if (ret < 0) {
        ff::av_fifo_freep2(&fifo);
        return ret;
    }
    SchMuxStream& ms = mux->streams.back();
    ms.pre_mux_queue.fifo = fifo;
    ms.last_dts = AV_NOPTS_VALUE;
    return static_cast<int>(mux->streams.size() - 1);
}

void sch_mux_set_direct(Scheduler* sch, unsigned mux_idx, SchMuxStepFunc step) {
    MOVANTA_ASSERT(mux_idx < sch->nb_mux());
    MOVANTA_ASSERT(sch->state.load() == SCH_STATE_UNINIT);
    sch->mux[mux_idx]->direct_step = step;
}

void sch_mux_stream_buffering(Scheduler* sch, unsigned mux_idx, unsigned stream_idx, size_t data_threshold,
                              int max_packets) {
    MOVANTA_ASSERT(mux_idx < sch->nb_mux());
    SchMux* mux = sch->mux[mux_idx].get();
    MOVANTA_ASSERT(stream_idx < mux->nb_streams());
    SchMuxStream& ms = mux->streams[stream_idx];
    ms.pre_mux_queue.max_packets = max_packets;
    ms.pre_mux_queue.data_threshold = data_threshold;
}

int sch_mux_sub_heartbeat_add(Scheduler* sch, unsigned mux_idx, unsigned stream_idx, unsigned dec_idx) {
    MOVANTA_ASSERT(mux_idx < sch->nb_mux());
    SchMux* mux = sch->mux[mux_idx].get();
    MOVANTA_ASSERT(stream_idx < mux->nb_streams());
    MOVANTA_ASSERT(dec_idx < sch->nb_dec());
    SchMuxStream& ms = mux->streams[stream_idx];

    const int ret = grow_vec(sch, ms.sub_heartbeat_dst, dec_idx);
    if (ret < 0) return ret;
    if (!mux->sub_heartbeat_pkt) {
        mux->sub_heartbeat_pkt = ff::av_packet_alloc();
        if (!mux->sub_heartbeat_pkt) return AVERROR(ENOMEM);
    }
    return 0;
}

int sch_connect(Scheduler* sch, SchedulerNode src, SchedulerNode dst) {
    MOVANTA_ASSERT(sch->state.load() == SCH_STATE_UNINIT);
    switch (src.type) {
    case SCH_NODE_TYPE_DEMUX: {
        MOVANTA_ASSERT(src.idx < sch->nb_demux() && src.idx_stream < sch->demux[src.idx]->streams.size());
        SchDemuxStream& ds = sch->demux[src.idx]->streams[src.idx_stream];
        SchedulerNode* dst_src = nullptr;
        if (dst.type == SCH_NODE_TYPE_DEC) {
            MOVANTA_ASSERT(dst.idx < sch->nb_dec());
            dst_src = &sch->dec[dst.idx]->src;
        } else {
            MOVANTA_ASSERT(dst.type == SCH_NODE_TYPE_MUX);
            MOVANTA_ASSERT(dst.idx < sch->nb_mux() && dst.idx_stream < sch->mux[dst.idx]->nb_streams());
            dst_src = &sch->mux[dst.idx]->streams[dst.idx_stream].src;
        }
        MOVANTA_ASSERT(dst_src->type == SCH_NODE_TYPE_NONE);
        const int ret = grow_vec(sch, ds.dst, dst);
        if (ret < 0) return ret;
        *dst_src = src;
        break;
    }
    case SCH_NODE_TYPE_DEC: {
        MOVANTA_ASSERT(src.idx < sch->nb_dec() && src.idx_stream < sch->dec[src.idx]->outputs.size());
        SchDecOutput& o = sch->dec[src.idx]->outputs[src.idx_stream];
        SchedulerNode* dst_src = nullptr;
        if (dst.type == SCH_NODE_TYPE_FILTER_IN) {
            MOVANTA_ASSERT(dst.idx < sch->nb_filters() && dst.idx_stream < sch->filters[dst.idx]->nb_inputs());
            dst_src = &sch->filters[dst.idx]->inputs[dst.idx_stream].src;
        } else {
            MOVANTA_ASSERT(dst.type == SCH_NODE_TYPE_ENC);
            MOVANTA_ASSERT(dst.idx < sch->nb_enc());
            dst_src = &sch->enc[dst.idx]->src;
        }
        MOVANTA_ASSERT(dst_src->type == SCH_NODE_TYPE_NONE);
        const int ret = grow_vec(sch, o.dst, dst);
        if (ret < 0) return ret;
        *dst_src = src;
        break;
    }
    case SCH_NODE_TYPE_FILTER_OUT: {
        MOVANTA_ASSERT(src.idx < sch->nb_filters() && src.idx_stream < sch->filters[src.idx]->outputs.size());
        SchFilterOut& fo = sch->filters[src.idx]->outputs[src.idx_stream];
        MOVANTA_ASSERT(fo.dst.type == SCH_NODE_TYPE_NONE);
        SchedulerNode* dst_src = nullptr;
        if (dst.type == SCH_NODE_TYPE_ENC) {
            MOVANTA_ASSERT(dst.idx < sch->nb_enc());
            dst_src = &sch->enc[dst.idx]->src;
        } else {
            MOVANTA_ASSERT(dst.type == SCH_NODE_TYPE_FILTER_IN);
            MOVANTA_ASSERT(dst.idx < sch->nb_filters() && dst.idx_stream < sch->filters[dst.idx]->nb_inputs());
            dst_src = &sch->filters[dst.idx]->inputs[dst.idx_stream].src;
        }
        MOVANTA_ASSERT(dst_src->type == SCH_NODE_TYPE_NONE);
        fo.dst = dst;
        *dst_src = src;
        break;
    }
    case SCH_NODE_TYPE_ENC: {
        MOVANTA_ASSERT(src.idx < sch->nb_enc());
        SchEnc* enc = sch->enc[src.idx].get();
        SchedulerNode* dst_src = nullptr;
        if (dst.type == SCH_NODE_TYPE_MUX) {
            MOVANTA_ASSERT(dst.idx < sch->nb_mux() && dst.idx_stream < sch->mux[dst.idx]->nb_streams());
            dst_src = &sch->mux[dst.idx]->streams[dst.idx_stream].src;
        } else {
            MOVANTA_ASSERT(dst.type == SCH_NODE_TYPE_DEC);
            MOVANTA_ASSERT(dst.idx < sch->nb_dec());
            dst_src = &sch->dec[dst.idx]->src;
        }
        MOVANTA_ASSERT(dst_src->type == SCH_NODE_TYPE_NONE);
        const int ret = grow_vec(sch, enc->dst, dst);
        if (ret < 0) return ret;
        *dst_src = src;
        break;
    }
    case SCH_NODE_TYPE_NONE:
    case SCH_NODE_TYPE_MUX:
    case SCH_NODE_TYPE_FILTER_IN:
        MOVANTA_ASSERT(!"connection source");
        break;
    default:
        throw FFmpegException("Never occur.");
    }
    return 0;
}

// ===========================================================================
// Running

int sch_start(Scheduler* sch) {
    MOVANTA_ASSERT(sch->state.load() == SCH_STATE_UNINIT);
    int ret = start_prepare(sch);
    if (ret < 0) return ret;

    sch->state.store(SCH_STATE_STARTED);

    {
        std::lock_guard<plat::Mutex> lk(sch->mux_ready_lock);
        for (auto& mux : sch->mux)
            mux->direct = mux_can_run_direct(sch, mux.get());
        for (auto& mux : sch->mux) {
            if (mux->nb_streams_ready == mux->nb_streams()) {
                ret = mux_init(sch, mux.get());
                if (ret < 0) break;
            }
        }
    }
    if (ret >= 0) {
        for (auto& enc : sch->enc)
            if ((ret = task_start(&enc->task)) < 0) break;
    }
    if (ret >= 0) {
        for (auto& fg : sch->filters)
            if ((ret = task_start(&fg->task)) < 0) break;
    }
    if (ret >= 0) {
        for (auto& dec : sch->dec)
            if ((ret = task_start(&dec->task)) < 0) break;
    }
    if (ret >= 0) {
        for (auto& d : sch->demux) {
            if (d->streams.empty()) continue;
            if ((ret = task_start(&d->task)) < 0) break;
        }
    }
    if (ret < 0) {
        sch_stop(sch, nullptr);
        return ret;
    }

    schedule_update(sch);
    return 0;
}

int sch_wait(Scheduler* sch, int64_t timeout_us, int64_t* transcode_ts) {
    using clock = std::chrono::steady_clock;
    const clock::time_point now = clock::now();
    // The deadline, saturated far in the future for huge time-outs.
    constexpr int64_t kMaxWaitUs = int64_t(1) << 50;
    const clock::time_point deadline = now + std::chrono::microseconds(std::clamp<int64_t>(timeout_us, 0, kMaxWaitUs));

    if (sch->paused.load()) {
        std::unique_lock<plat::Mutex> lk(sch->pause_lock);
        while (sch->paused.load() && !sch->terminate.load() && !sch->task_failed.load())
            sch->pause_cond.Wait(sch->pause_lock);
    }

    int ret;
    {
        std::unique_lock<plat::Mutex> lk(sch->finish_lock);
        while (sch->nb_mux_done < sch->nb_mux() && !sch->task_failed.load()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
            if (left <= 0) break;
            // A wait beyond the 32-bit millisecond range has no limit.
            if (left >= static_cast<int64_t>(plat::INFINITE))
                sch->finish_cond.Wait(sch->finish_lock);
            else
                sch->finish_cond.WaitFor(sch->finish_lock, static_cast<uint32_t>(left));
        }
        ret = sch->nb_mux_done == sch->nb_mux();
    }

    *transcode_ts = sch->last_dts.load();
    return ret || sch->task_failed.load();
}

int sch_stop(Scheduler* sch, int64_t* finish_ts) {
    if (sch->state.load() != SCH_STATE_STARTED) return 0;

    sch->terminate.store(1);
    {
        std::lock_guard<plat::Mutex> lk(sch->pause_lock);
        sch->pause_cond.Broadcast();
    }
    for (auto& fg : sch->filters)
        waiter_set(&fg->waiter, 1);
    for (auto& d : sch->demux)
        waiter_set(&d->waiter, 1);

    int ret = 0;
    for (auto& d : sch->demux)
        ret = err_merge(ret, task_stop(sch, &d->task));
    for (auto& dec : sch->dec)
        ret = err_merge(ret, task_stop(sch, &dec->task));
    for (auto& fg : sch->filters)
        ret = err_merge(ret, task_stop(sch, &fg->task));
    for (auto& enc : sch->enc)
        ret = err_merge(ret, task_stop(sch, &enc->task));
    for (auto& mux : sch->mux)
        ret = err_merge(ret, mux->direct_ended ? mux->direct_result : task_stop(sch, &mux->task));

    if (finish_ts) *finish_ts = trailing_dts(sch, true);

    sch->state.store(SCH_STATE_STOPPED);
    return ret;
}

void sch_pause(Scheduler* sch, int paused) {
    MOVANTA_ASSERT(sch != nullptr);
    if (sch->state.load() != SCH_STATE_STARTED || sch->terminate.load()) return;
    std::lock_guard<plat::Mutex> lk(sch->pause_lock);
    sch->paused.store(paused ? 1 : 0);
    sch->pause_cond.Broadcast();
}

int sch_mux_stream_ready(Scheduler* sch, unsigned mux_idx, unsigned stream_idx) {
    MOVANTA_ASSERT(mux_idx < sch->nb_mux());
    SchMux* mux = sch->mux[mux_idx].get();
    MOVANTA_ASSERT(stream_idx < mux->nb_streams());

    std::lock_guard<plat::Mutex> lk(sch->mux_ready_lock);
    MOVANTA_ASSERT(mux->nb_streams_ready < mux->nb_streams());
    // Before sch_start this only counts: no thread starts before it.
    if (++mux->nb_streams_ready == mux->nb_streams() && sch->state.load() == SCH_STATE_STARTED)
        return mux_init(sch, mux);
    return 0;
}

// ===========================================================================
// Data paths

namespace {

int demux_send(Scheduler* sch, unsigned demux_idx, AVPacket* pkt, unsigned flags) {
    MOVANTA_ASSERT(demux_idx < sch->nb_demux());
    SchDemux* d = sch->demux[demux_idx].get();

    if (waiter_wait(sch, &d->waiter)) return AVERROR_EXIT;

    // A flush request after a seek.
    if (pkt->stream_index == -1) return demux_flush(sch, d, pkt);

    MOVANTA_ASSERT(pkt->stream_index >= 0 && static_cast<size_t>(pkt->stream_index) < d->streams.size());
    return demux_send_for_stream(sch, d, &d->streams[pkt->stream_index], pkt, flags);
}

} // namespace

// The public send operations keep one promise on every path: a failed send
// leaves the caller's packet or frame empty.
int sch_demux_send(Scheduler* sch, unsigned demux_idx, AVPacket* pkt, unsigned flags) {
    const int ret = demux_send(sch, demux_idx, pkt, flags);
    if (ret < 0) ff::av_packet_unref(pkt);
    return ret;
}

int sch_dec_receive(Scheduler* sch, unsigned dec_idx, AVPacket* pkt) {
    MOVANTA_ASSERT(dec_idx < sch->nb_dec());
    SchDec* dec = sch->dec[dec_idx].get();

    // The decoder hands over its end timestamp after a flush.
    if (dec->expect_end_ts) {
        const Timestamp ts = {pkt->pts, pkt->time_base};
        const int ret = dec->queue_end_ts->Send(ts);
        if (ret < 0) return ret;
        dec->expect_end_ts = 0;
    }

    int dummy;
    const int ret = tq_receive(dec->queue, &dummy, pkt);
    MOVANTA_ASSERT(dummy <= 0);

    // A flush packet: the decoder answers it with its next call.
    if (ret >= 0 && !pkt->data && !pkt->side_data_elems && pkt->stream_index == -1 && dec->queue_end_ts)
        dec->expect_end_ts = 1;
    return ret;
}

namespace {

int dec_send(Scheduler* sch, unsigned dec_idx, unsigned out_idx, AVFrame* frame) {
    MOVANTA_ASSERT(dec_idx < sch->nb_dec());
    SchDec* dec = sch->dec[dec_idx].get();
    MOVANTA_ASSERT(out_idx < dec->outputs.size());
    SchDecOutput* o = &dec->outputs[out_idx];

    size_t nb_done = 0;
    for (size_t i = 0; i < o->dst.size(); i++) {
        AVFrame* to_send = frame;
        // Sending consumes the frame: all but the last destination get a
        // new reference (or, for frames that carry only properties, a copy
        // of them).
        if (i < o->dst.size() - 1) {
            to_send = dec->send_frame;
            const int ret = frame->buf[0] ? ff::av_frame_ref(to_send, frame) : ff::av_frame_copy_props(to_send, frame);
            if (ret < 0) return ret;
        }
        const int ret = dec_send_to_dst(sch, o->dst[i], &o->dst_finished[i], to_send);
        if (ret < 0) {
            ff::av_frame_unref(to_send);
            if (ret == AVERROR_EOF) {
                nb_done++;
                continue;
            }
            return ret;
        }
    }
    return nb_done == o->dst.size() ? AVERROR_EOF : 0;
}

} // namespace

int sch_dec_send(Scheduler* sch, unsigned dec_idx, unsigned out_idx, AVFrame* frame) {
    const int ret = dec_send(sch, dec_idx, out_idx, frame);
    if (ret < 0) ff::av_frame_unref(frame);
    return ret;
}

int sch_filter_receive(Scheduler* sch, unsigned fg_idx, unsigned* in_idx, AVFrame* frame) {
    MOVANTA_ASSERT(fg_idx < sch->nb_filters());
    SchFilterGraph* fg = sch->filters[fg_idx].get();
    MOVANTA_ASSERT(*in_idx <= fg->nb_inputs());

    // Only this graph's thread writes best_input, so it may compare unlocked.
    if (*in_idx != fg->best_input) {
        std::lock_guard<plat::Mutex> lk(sch->schedule_lock);
        fg->best_input = *in_idx;
        schedule_update_locked(sch);
    }

    if (*in_idx == fg->nb_inputs()) {
        const int terminate = waiter_wait(sch, &fg->waiter);
        return terminate ? AVERROR_EOF : AVERROR(EAGAIN);
    }

    while (true) {
        int idx;
        const int ret = tq_receive(fg->queue, &idx, frame);
        if (idx < 0) return AVERROR_EOF;
        if (ret >= 0) {
            *in_idx = static_cast<unsigned>(idx);
            return 0;
        }
        // The end of one input: its end-of-stream frame came before it.
    }
}

void sch_filter_receive_finish(Scheduler* sch, unsigned fg_idx, unsigned in_idx) {
    MOVANTA_ASSERT(fg_idx < sch->nb_filters());
    SchFilterGraph* fg = sch->filters[fg_idx].get();
    MOVANTA_ASSERT(in_idx < fg->nb_inputs());
    SchFilterIn* fi = &fg->inputs[in_idx];

    if (!fi->receive_finished) {
        fi->receive_finished = 1;
        tq_receive_finish(fg->queue, in_idx);
        // Close the control stream once every input is done.
        if (++fg->nb_inputs_finished_receive == fg->nb_inputs()) tq_receive_finish(fg->queue, fg->nb_inputs());
    }
}

int sch_filter_send(Scheduler* sch, unsigned fg_idx, unsigned out_idx, AVFrame* frame) {
    MOVANTA_ASSERT(fg_idx < sch->nb_filters());
    SchFilterGraph* fg = sch->filters[fg_idx].get();
    MOVANTA_ASSERT(out_idx < fg->outputs.size());
    const SchedulerNode dst = fg->outputs[out_idx].dst;
    const int ret = dst.type == SCH_NODE_TYPE_ENC ? send_to_enc(sch, sch->enc[dst.idx].get(), frame)
                                                  : send_to_filter(sch->filters[dst.idx].get(), dst.idx_stream, frame);
    if (ret < 0 && frame) ff::av_frame_unref(frame);
    return ret;
}

int sch_filter_command(Scheduler* sch, unsigned fg_idx, AVFrame* frame) {
    MOVANTA_ASSERT(fg_idx < sch->nb_filters());
    MOVANTA_ASSERT(frame != nullptr);
    SchFilterGraph* fg = sch->filters[fg_idx].get();
    const int ret = send_to_filter(fg, fg->nb_inputs(), frame);
    if (ret < 0) ff::av_frame_unref(frame);
    // The command stream closes with the graph's last input: a command that
    // comes later meets a graph that has ended, not a wrong argument.
    return ret == AVERROR(EINVAL) ? AVERROR_EOF : ret;
}

int sch_enc_receive(Scheduler* sch, unsigned enc_idx, AVFrame* frame) {
    MOVANTA_ASSERT(enc_idx < sch->nb_enc());
    SchEnc* enc = sch->enc[enc_idx].get();
    int dummy;
    const int ret = tq_receive(enc->queue, &dummy, frame);
    MOVANTA_ASSERT(dummy <= 0);
    return ret;
}

int sch_enc_send(Scheduler* sch, unsigned enc_idx, AVPacket* pkt) {
    MOVANTA_ASSERT(enc_idx < sch->nb_enc());
    SchEnc* enc = sch->enc[enc_idx].get();

    for (size_t i = 0; i < enc->dst.size(); i++) {
        AVPacket* to_send = pkt;
        if (i < enc->dst.size() - 1) {
            to_send = enc->send_pkt;
            const int ret = ff::av_packet_ref(to_send, pkt);
            if (ret < 0) {
                ff::av_packet_unref(pkt);
                return ret;
            }
        }
        const int ret = enc_send_to_dst(sch, enc->dst[i], &enc->dst_finished[i], to_send);
        if (ret < 0) {
            ff::av_packet_unref(to_send);
            if (ret == AVERROR_EOF) continue;
            ff::av_packet_unref(pkt);
            return ret;
        }
    }
    return 0;
}

int sch_mux_receive(Scheduler* sch, unsigned mux_idx, AVPacket* pkt) {
    MOVANTA_ASSERT(mux_idx < sch->nb_mux());
    SchMux* mux = sch->mux[mux_idx].get();
    int stream_idx;
    const int ret = tq_receive(mux->queue, &stream_idx, pkt);
    pkt->stream_index = stream_idx;
    return ret;
}

void sch_mux_receive_finish(Scheduler* sch, unsigned mux_idx, unsigned stream_idx) {
    MOVANTA_ASSERT(mux_idx < sch->nb_mux());
    SchMux* mux = sch->mux[mux_idx].get();
    MOVANTA_ASSERT(stream_idx < mux->nb_streams());

    tq_receive_finish(mux->queue, stream_idx);
    std::lock_guard<plat::Mutex> lk(sch->schedule_lock);
    mux->streams[stream_idx].source_finished = 1;
    schedule_update_locked(sch);
}

void sch_mux_return_buffer(Scheduler* sch, unsigned mux_idx, AVBufferRef** buf) {
    MOVANTA_ASSERT(mux_idx < sch->nb_mux());
    SchMux* mux = sch->mux[mux_idx].get();
    // A direct muxer runs on the sender's thread: the buffer is home already.
    if (mux->direct)
        ff::av_buffer_unref(buf);
    else
        tq_return_buffer(mux->queue, buf);
}

bool sch_mux_is_direct(const Scheduler* sch, unsigned mux_idx) {
    MOVANTA_ASSERT(mux_idx < sch->nb_mux());
    return sch->mux[mux_idx]->direct != 0;
}

int sch_mux_sub_heartbeat(Scheduler* sch, unsigned mux_idx, unsigned stream_idx, const AVPacket* pkt) {
    MOVANTA_ASSERT(mux_idx < sch->nb_mux());
    SchMux* mux = sch->mux[mux_idx].get();
    MOVANTA_ASSERT(stream_idx < mux->nb_streams());
    SchMuxStream& ms = mux->streams[stream_idx];

    for (unsigned dec_idx : ms.sub_heartbeat_dst) {
        SchDec* dst = sch->dec[dec_idx].get();
        const int ret = ff::av_packet_copy_props(mux->sub_heartbeat_pkt, pkt);
        if (ret < 0) return ret;
        // A heartbeat never waits: the decoder may itself be waiting for this
        // muxer (decoder -> encoder -> muxer), so a full queue drops it, as
        // does a finished one. The next heartbeat carries a later time. The
        // try leaves a finished decoder's queue as it is: its demuxer still
        // sees the end of file.
        const int sent = tq_try_send(dst->queue, 0, mux->sub_heartbeat_pkt);
        if (sent < 0) {
            ff::av_packet_unref(mux->sub_heartbeat_pkt);
            if (sent == AVERROR(EAGAIN))
                ff::av_log(&mux->log, AV_LOG_DEBUG,
                           "Subtitle heartbeat for decoder %u dropped: its queue is full (%" PRIu64
                           " dropped on stream %u)\n",
                           dec_idx, ++ms.sub_heartbeats_dropped, stream_idx);
        }
    }
    return 0;
}
