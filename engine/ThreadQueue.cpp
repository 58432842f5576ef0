#include "engine/ThreadQueue.h"

#include "engine/FFEntryPoints.h"
#include "engine/ObjPool.h"
#include "platform/Exceptions.h"
#include "platform/Sync.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

namespace {

struct FifoElem {
    void* obj;
    uint32_t stream_idx;
};

} // namespace

// Wake-ups. The consumer and the producers sleep on conditions of their own,
// and a side is signalled only when one of its threads really sleeps and what
// it waits for has come: the consumer when its FIFO is no longer empty (a
// whole batch, for a batched queue) or a stream's state changed, producers
// when there is room again (half the FIFO, for a batched queue) or the
// consumer finished a stream. Each sleep is woken at most once (the
// `*_signalled` marks); the signals are sent after the lock is released, so
// that the woken thread does not run into the lock and sleep again.
struct ThreadQueue {
    std::vector<uint32_t> finished;
    unsigned nb_streams = 0;
    AVFifo* fifo = nullptr;
    size_t size = 0; // FIFO entries
    ObjPool* obj_pool = nullptr;
    ThreadQueueMove obj_move = nullptr;
    // Batched hand-over (tq_set_batch); 1 = every object is handed over at once.
    size_t batch = 1;
    uint32_t batch_wait_ms = 0;

    plat::Mutex lock;
    plat::CondVar recv_cond; // the consumer sleeps here
    plat::CondVar send_cond; // producers sleep here
    // Under the lock.
    bool recv_waiting = false;   // the consumer sleeps and has not been signalled
    size_t recv_want = 1;        // the fill that wakes it (batch while it waits for one)
    unsigned send_waiting = 0;   // producers sleeping on a full FIFO
    bool send_signalled = false; // they have been woken since the last one went to sleep
    size_t send_want = 1;        // the free entries that wake them
    uint64_t signals = 0;        // signals sent (tq_signals)

    // The consumer's side of a batched queue (its thread only, no lock): the
    // entries it took from the FIFO in one go, and the pool objects it has
    // emptied, which go back to the pool with the next take.
    std::vector<FifoElem> taken;
    size_t taken_next = 0;
    std::vector<void*> spent;
    // The size of the consumer's batch at its last take (under the lock):
    // those entries count against the queue's size until the consumer comes
    // back for more, so that producers are never more than `size` objects
    // ahead of what the consumer has handled.
    size_t held = 0;

    // Buffers the consumer is done with, going back to the producers'
    // threads to be released there (tq_return_buffer): the consumer's own
    // list, and the one producers take from under the lock.
    std::vector<AVBufferRef*> returning;
    std::vector<AVBufferRef*> returned;
};

namespace {

// Buffers a producer takes back with one send (the consumer returns about
// one per object, so a send's share keeps the list short).
constexpr size_t kReleasePerSend = 32;

} // namespace

void tq_free(ThreadQueue** ptq) {
    if (!ptq || !*ptq) return;
    ThreadQueue* tq = *ptq;
    if (tq->fifo) {
        FifoElem elem;
        while (ff::av_fifo_read(tq->fifo, &elem, 1) >= 0)
            objpool_release(tq->obj_pool, &elem.obj);
    }
    for (size_t i = tq->taken_next; i < tq->taken.size(); i++)
        objpool_release(tq->obj_pool, &tq->taken[i].obj);
    for (void*& obj : tq->spent)
        objpool_release(tq->obj_pool, &obj);
    for (AVBufferRef*& buf : tq->returning)
        ff::av_buffer_unref(&buf);
    for (AVBufferRef*& buf : tq->returned)
        ff::av_buffer_unref(&buf);
    ff::av_fifo_freep2(&tq->fifo);
    objpool_free(&tq->obj_pool);
    delete tq;
    *ptq = nullptr;
}

ThreadQueue* tq_alloc(unsigned int nb_streams, size_t queue_size, ObjPool* obj_pool, ThreadQueueMove obj_move) {
    ThreadQueue* tq = new (std::nothrow) ThreadQueue;
    if (!tq) {
        objpool_free(&obj_pool);
        return nullptr;
    }
    tq->obj_pool = obj_pool;
    tq->obj_move = obj_move;
    try {
        tq->finished.assign(nb_streams, 0);
    } catch (const std::bad_alloc&) {
        tq_free(&tq);
        return nullptr;
    }
    tq->nb_streams = nb_streams;
    tq->size = queue_size;
    tq->fifo = ff::av_fifo_alloc2(queue_size, sizeof(FifoElem), 0);
    if (!tq->fifo || !tq->obj_pool) {
        tq_free(&tq);
        return nullptr;
    }
    return tq;
}

namespace {

// Takes the queue's lock. The other side holds it only for a hand-over or a
// batch's take (well under a microsecond): a short spin before sleeping on
// it saves the two system calls of a contended lock.
std::unique_lock<plat::Mutex> lock_queue(ThreadQueue* tq) {
    for (int i = 0; i < 200; i++) {
        if (tq->lock.TryLock()) return std::unique_lock<plat::Mutex>(tq->lock, std::adopt_lock);
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    return std::unique_lock<plat::Mutex>(tq->lock);
}

// The wake-ups a call decided on under the lock, sent once it is released.
struct Wakes {
    bool recv = false;
    bool send = false;

    void Send(ThreadQueue* tq) const {
        if (recv) tq->recv_cond.Signal(); // one consumer
        if (send) tq->send_cond.Broadcast();
    }
};

// Caller holds the lock. `changed`: a stream's state changed, which wakes
// the consumer whatever the fill.
void wake_receiver_locked(ThreadQueue* tq, Wakes& w, bool changed) {
    if (!tq->recv_waiting) return;
    if (!changed && ff::av_fifo_can_read(tq->fifo) < tq->recv_want) return;
    tq->recv_waiting = false;
    tq->signals++;
    w.recv = true;
}

// Free entries for producers: the FIFO's, less the consumer's batch. Caller
// holds the lock.
size_t room_locked(const ThreadQueue* tq) {
    const size_t can_write = ff::av_fifo_can_write(tq->fifo);
    return can_write > tq->held ? can_write - tq->held : 0;
}

void wake_senders_locked(ThreadQueue* tq, Wakes& w, bool changed) {
    if (!tq->send_waiting || tq->send_signalled) return;
    if (!changed && room_locked(tq) < tq->send_want) return;
    tq->send_signalled = true;
    tq->signals++;
    w.send = true;
}

int send_impl(ThreadQueue* tq, unsigned int stream_idx, void* obj, bool wait) {
    MOVANTA_ASSERT(stream_idx < tq->nb_streams);
    Wakes w;
    // Buffers returned by the consumer, released on this thread.
    AVBufferRef* release[kReleasePerSend];
    size_t nb_release = 0;
    struct Releaser {
        AVBufferRef** bufs;
        size_t& n;
        ~Releaser() {
            for (size_t i = 0; i < n; i++)
                ff::av_buffer_unref(&bufs[i]);
        }
    } releaser{release, nb_release};
    {
        auto lk = lock_queue(tq);
        while (nb_release < kReleasePerSend && !tq->returned.empty()) {
            release[nb_release++] = tq->returned.back();
            tq->returned.pop_back();
        }
        uint32_t* finished = &tq->finished[stream_idx];

        if (*finished & FINISHED_SEND) return AVERROR(EINVAL);

        while (!(*finished & FINISHED_RECV) && !room_locked(tq)) {
            if (!wait) return AVERROR(EAGAIN);
            tq->send_waiting++;
            tq->send_signalled = false;
            tq->send_cond.Wait(tq->lock);
            tq->send_waiting--;
        }

        if (*finished & FINISHED_RECV) {
            // Only the stream's own producer learns the end here: a try (a
            // heartbeat from another node) leaves the stream as it is, so that
            // the producer still gets AVERROR_EOF on its next send.
            if (wait) *finished |= FINISHED_SEND;
            return AVERROR_EOF;
        }

        FifoElem elem = {nullptr, stream_idx};
        int ret = objpool_get(tq->obj_pool, &elem.obj);
        if (ret < 0) return ret;
        tq->obj_move(elem.obj, obj);
        ret = ff::av_fifo_write(tq->fifo, &elem, 1);
        MOVANTA_ASSERT(ret >= 0);
        wake_receiver_locked(tq, w, false);
    }
    w.Send(tq);
    return 0;
}

} // namespace

int tq_send(ThreadQueue* tq, unsigned int stream_idx, void* obj) {
    return send_impl(tq, stream_idx, obj, true);
}

int tq_try_send(ThreadQueue* tq, unsigned int stream_idx, void* obj) {
    return send_impl(tq, stream_idx, obj, false);
}

namespace {

// Hands a FIFO entry's object to the caller; the emptied pool object stays
// with the caller of this function.
void hand_out(ThreadQueue* tq, const FifoElem& elem, int* stream_idx, void* obj) {
    // The destination must be empty; release whatever a careless caller left
    // in it rather than leak it.
    tq->obj_pool->reset(obj);
    tq->obj_move(obj, elem.obj);
    *stream_idx = static_cast<int>(elem.stream_idx);
}

// With the FIFO (and the consumer's batch) empty: reports the next stream's
// end (once per stream), AVERROR_EOF when every stream has ended, else
// AVERROR(EAGAIN). Caller holds the lock.
int report_end_locked(ThreadQueue* tq, int* stream_idx) {
    unsigned int nb_finished = 0;
    for (unsigned int i = 0; i < tq->nb_streams; i++) {
        if (!tq->finished[i]) continue;
        if (!(tq->finished[i] & FINISHED_RECV)) {
            tq->finished[i] |= FINISHED_RECV;
            *stream_idx = static_cast<int>(i);
            return AVERROR_EOF;
        }
        nb_finished++;
    }
    return nb_finished == tq->nb_streams ? AVERROR_EOF : AVERROR(EAGAIN);
}

int receive_locked(ThreadQueue* tq, int* stream_idx, void* obj) {
    FifoElem elem;
    while (ff::av_fifo_read(tq->fifo, &elem, 1) >= 0) {
        if (tq->finished[elem.stream_idx] & FINISHED_RECV) {
            objpool_release(tq->obj_pool, &elem.obj);
            continue;
        }
        hand_out(tq, elem, stream_idx, obj);
        objpool_release(tq->obj_pool, &elem.obj);
        return 0;
    }
    return report_end_locked(tq, stream_idx);
}

// Moves every queued entry of a stream still wanted into the consumer's
// batch; entries of finished streams go back to the pool. Caller holds the
// lock; the batch is empty.
void take_all_locked(ThreadQueue* tq) {
    FifoElem elem;
    while (ff::av_fifo_read(tq->fifo, &elem, 1) >= 0) {
        if (tq->finished[elem.stream_idx] & FINISHED_RECV)
            objpool_release(tq->obj_pool, &elem.obj);
        else
            tq->taken.push_back(elem); // room reserved by tq_set_batch
    }
}

// Waits on the consumer's condition. The first wait of a call on a batched
// queue waits for a whole batch, but never longer than the time-out (then the
// consumer takes what came); later ones for any object. Caller holds the lock.
void receiver_wait_locked(ThreadQueue* tq, bool* batch_waited) {
    tq->recv_waiting = true;
    if (tq->batch > 1 && !*batch_waited) {
        tq->recv_want = tq->batch;
        tq->recv_cond.WaitFor(tq->lock, tq->batch_wait_ms);
        *batch_waited = true;
    } else {
        tq->recv_want = 1;
        tq->recv_cond.Wait(tq->lock);
    }
    tq->recv_waiting = false;
    tq->recv_want = 1;
}

int receive_batched(ThreadQueue* tq, int* stream_idx, void* obj) {
    if (tq->taken_next < tq->taken.size()) {
        const FifoElem& elem = tq->taken[tq->taken_next++];
        hand_out(tq, elem, stream_idx, obj);
        tq->spent.push_back(elem.obj);
        return 0;
    }

    Wakes w;
    int ret = 0;
    {
        auto lk = lock_queue(tq);
        for (void*& spent : tq->spent)
            objpool_release(tq->obj_pool, &spent);
        tq->spent.clear();
        // Room for them was reserved; a buffer beyond it is released here.
        while (!tq->returning.empty() && tq->returned.size() < tq->returned.capacity()) {
            tq->returned.push_back(tq->returning.back());
            tq->returning.pop_back();
        }
        tq->taken.clear();
        tq->taken_next = 0;

        bool batch_waited = false;
        while (true) {
            // The last batch is handled: its room goes back to the producers.
            const bool room_made = ff::av_fifo_can_read(tq->fifo) > 0 || tq->held > 0;
            take_all_locked(tq);
            tq->held = tq->taken.size();
            if (room_made) wake_senders_locked(tq, w, false);
            if (!tq->taken.empty()) {
                ret = 0;
                break;
            }
            ret = report_end_locked(tq, stream_idx);
            if (ret != AVERROR(EAGAIN)) break;
            // Producers woken for dropped entries run while the consumer waits.
            if (w.send) {
                w.Send(tq);
                w.send = false;
            }
            receiver_wait_locked(tq, &batch_waited);
        }
    }
    w.Send(tq);
    for (AVBufferRef*& buf : tq->returning)
        ff::av_buffer_unref(&buf);
    tq->returning.clear();
    if (ret < 0) return ret;
    const FifoElem& elem = tq->taken[tq->taken_next++];
    hand_out(tq, elem, stream_idx, obj);
    tq->spent.push_back(elem.obj);
    return 0;
}

} // namespace

int tq_receive(ThreadQueue* tq, int* stream_idx, void* obj) {
    *stream_idx = -1;
    if (tq->batch > 1) return receive_batched(tq, stream_idx, obj);

    Wakes w;
    int ret;
    {
        auto lk = lock_queue(tq);
        bool batch_waited = false;
        while (true) {
            const size_t can_read = ff::av_fifo_can_read(tq->fifo);
            ret = receive_locked(tq, stream_idx, obj);
            // Room was made (or entries dropped): a producer blocked on the
            // full FIFO goes on.
            if (ff::av_fifo_can_read(tq->fifo) != can_read) wake_senders_locked(tq, w, false);
            if (ret != AVERROR(EAGAIN)) break;
            if (w.send) {
                w.Send(tq);
                w.send = false;
            }
            receiver_wait_locked(tq, &batch_waited);
        }
    }
    w.Send(tq);
    return ret;
}

int tq_set_batch(ThreadQueue* tq, size_t batch, uint32_t wait_ms) {
    auto lk = lock_queue(tq);
    batch = std::clamp<size_t>(batch, 1, tq->size);
    if (batch > 1) {
        // Objects in use at once: the FIFO's, the consumer's batch and the
        // objects it has emptied; the pool keeps them all for reuse.
        const int ret = objpool_reserve(tq->obj_pool, static_cast<uint32_t>(3 * tq->size));
        if (ret < 0) return ret;
        try {
            tq->taken.reserve(tq->size);
            tq->spent.reserve(tq->size);
            tq->returning.reserve(tq->size);
            tq->returned.reserve(2 * tq->size);
        } catch (const std::bad_alloc&) {
            return AVERROR(ENOMEM);
        }
    }
    tq->batch = batch;
    tq->batch_wait_ms = wait_ms;
    tq->send_want = batch;
    return 0;
}

void tq_send_finish(ThreadQueue* tq, unsigned int stream_idx) {
    MOVANTA_ASSERT(stream_idx < tq->nb_streams);
    Wakes w;
    {
        auto lk = lock_queue(tq);
        tq->finished[stream_idx] |= FINISHED_SEND;
        wake_receiver_locked(tq, w, true);
    }
    w.Send(tq);
}

void tq_receive_finish(ThreadQueue* tq, unsigned int stream_idx) {
    MOVANTA_ASSERT(stream_idx < tq->nb_streams);
    Wakes w;
    {
        auto lk = lock_queue(tq);
        tq->finished[stream_idx] |= FINISHED_RECV;
        // The consumer's batch holds no more of the stream's objects.
        auto keep = tq->taken.begin() + static_cast<std::ptrdiff_t>(tq->taken_next);
        for (auto it = keep; it != tq->taken.end(); ++it) {
            if (it->stream_idx == stream_idx)
                objpool_release(tq->obj_pool, &it->obj);
            else
                *keep++ = *it;
        }
        tq->taken.erase(keep, tq->taken.end());
        tq->held = std::min(tq->held, tq->taken.size());
        wake_senders_locked(tq, w, true);
        wake_receiver_locked(tq, w, true);
    }
    w.Send(tq);
}

void tq_return_buffer(ThreadQueue* tq, AVBufferRef** buf) {
    if (!*buf) return;
    if (tq->batch > 1 && tq->returning.size() < tq->returning.capacity()) {
        tq->returning.push_back(*buf);
        *buf = nullptr;
        return;
    }
    ff::av_buffer_unref(buf);
}

uint64_t tq_signals(ThreadQueue* tq) {
    auto lk = lock_queue(tq);
    return tq->signals;
}

void tq_packet_move(void* dst, void* src) {
    ff::av_packet_move_ref(static_cast<AVPacket*>(dst), static_cast<AVPacket*>(src));
}

void tq_frame_move(void* dst, void* src) {
    ff::av_frame_move_ref(static_cast<AVFrame*>(dst), static_cast<AVFrame*>(src));
}
