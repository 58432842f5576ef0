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

struct ThreadQueue {
    std::vector<uint32_t> finished;
    unsigned int nb_streams = 0;
    AVFifo* fifo = nullptr;
    ObjPool* obj_pool = nullptr;
    ThreadQueueMove obj_move = nullptr;
    // Batched hand-over (tq_set_batch); 1 = every object is handed over at once.
    size_t batch = 1;
    uint32_t batch_wait_ms = 0;
    // Under the lock: the fill at which a send wakes the consumer (batch while
    // it waits for a batch, else 1).
    size_t recv_want = 1;
    plat::Mutex lock;
    plat::CondVar cond;
};

void tq_free(ThreadQueue** ptq) {
    if (!ptq || !*ptq) return;
    ThreadQueue* tq = *ptq;
    if (tq->fifo) {
        FifoElem elem;
        while (ff::av_fifo_read(tq->fifo, &elem, 1) >= 0)
            objpool_release(tq->obj_pool, &elem.obj);
    }
    ff::av_fifo_freep2(&tq->fifo);
    objpool_free(&tq->obj_pool);
    delete tq;
    *ptq = nullptr;
}

ThreadQueue* tq_alloc(unsigned int nb_streams, size_t queue_size, ObjPool* obj_pool,
                      ThreadQueueMove obj_move) {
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
    tq->fifo = ff::av_fifo_alloc2(queue_size, sizeof(FifoElem), 0);
    if (!tq->fifo || !tq->obj_pool) {
        tq_free(&tq);
        return nullptr;
    }
    return tq;
}

namespace {

int send_impl(ThreadQueue* tq, unsigned int stream_idx, void* obj, bool wait) {
    MOVANTA_ASSERT(stream_idx < tq->nb_streams);
    std::unique_lock<plat::Mutex> lk(tq->lock);
    uint32_t* finished = &tq->finished[stream_idx];

    if (*finished & FINISHED_SEND) return AVERROR(EINVAL);

    while (!(*finished & FINISHED_RECV) && !ff::av_fifo_can_write(tq->fifo)) {
        if (!wait) return AVERROR(EAGAIN);
        tq->cond.Wait(tq->lock);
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
    // A consumer that waits for a batch is woken when the batch is complete
    // (or by its time-out).
    const bool wake = ff::av_fifo_can_read(tq->fifo) >= tq->recv_want;
    // Wake the receiver once the lock is free: woken under the lock, it would
    // only run into the lock and sleep again (two more context switches for
    // every object passed on).
    lk.unlock();
    if (wake) tq->cond.Broadcast();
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

int receive_locked(ThreadQueue* tq, int* stream_idx, void* obj) {
    FifoElem elem;
    while (ff::av_fifo_read(tq->fifo, &elem, 1) >= 0) {
        if (tq->finished[elem.stream_idx] & FINISHED_RECV) {
            objpool_release(tq->obj_pool, &elem.obj);
            continue;
        }
        // The destination must be empty; release whatever a careless caller
        // left in it rather than leak it.
        tq->obj_pool->reset(obj);
        tq->obj_move(obj, elem.obj);
        objpool_release(tq->obj_pool, &elem.obj);
        *stream_idx = static_cast<int>(elem.stream_idx);
        return 0;
    }

    unsigned int nb_finished = 0;
    for (unsigned int i = 0; i < tq->nb_streams; i++) {
        if (!tq->finished[i]) continue;
        // Report each stream's end exactly once.
        if (!(tq->finished[i] & FINISHED_RECV)) {
            tq->finished[i] |= FINISHED_RECV;
            *stream_idx = static_cast<int>(i);
            return AVERROR_EOF;
        }
        nb_finished++;
    }
    return nb_finished == tq->nb_streams ? AVERROR_EOF : AVERROR(EAGAIN);
}

} // namespace

int tq_receive(ThreadQueue* tq, int* stream_idx, void* obj) {
    *stream_idx = -1;
    std::unique_lock<plat::Mutex> lk(tq->lock);
    int ret;
    bool made_room = false;
    bool batch_waited = false;
    while (true) {
        const size_t can_read = ff::av_fifo_can_read(tq->fifo);
        ret = receive_locked(tq, stream_idx, obj);
        // Room was made (or entries dropped): blocked producers are woken;
        // with batches only once a batch fits (the consumer goes on
        // receiving until the FIFO is empty, so that point always comes).
        if (ff::av_fifo_can_read(tq->fifo) != can_read) made_room = true;
        if (ret != AVERROR(EAGAIN)) break;
        if (made_room) {
            tq->cond.Broadcast();
            made_room = false;
        }
        if (tq->batch > 1 && !batch_waited) {
            // Wait for a whole batch, but never longer than the time-out:
            // then take what came.
            tq->recv_want = tq->batch;
            tq->cond.WaitFor(tq->lock, tq->batch_wait_ms);
            tq->recv_want = 1;
            batch_waited = true;
            continue;
        }
        tq->cond.Wait(tq->lock);
    }
    if (made_room && ff::av_fifo_can_write(tq->fifo) < tq->batch) made_room = false;
    // As in send_impl: the producers are woken after the lock is released.
    lk.unlock();
    if (made_room) tq->cond.Broadcast();
    return ret;
}

void tq_set_batch(ThreadQueue* tq, size_t batch, uint32_t wait_ms) {
    std::lock_guard<plat::Mutex> lk(tq->lock);
    const size_t size = ff::av_fifo_can_read(tq->fifo) + ff::av_fifo_can_write(tq->fifo);
    tq->batch = std::clamp<size_t>(batch, 1, size);
    tq->batch_wait_ms = wait_ms;
}

void tq_send_finish(ThreadQueue* tq, unsigned int stream_idx) {
    MOVANTA_ASSERT(stream_idx < tq->nb_streams);
    std::lock_guard<plat::Mutex> lk(tq->lock);
    tq->finished[stream_idx] |= FINISHED_SEND;
    tq->cond.Broadcast();
}

void tq_receive_finish(ThreadQueue* tq, unsigned int stream_idx) {
    MOVANTA_ASSERT(stream_idx < tq->nb_streams);
    std::lock_guard<plat::Mutex> lk(tq->lock);
    tq->finished[stream_idx] |= FINISHED_RECV;
    tq->cond.Broadcast();
}

void tq_packet_move(void* dst, void* src) {
    ff::av_packet_move_ref(static_cast<AVPacket*>(dst), static_cast<AVPacket*>(src));
}

void tq_frame_move(void* dst, void* src) {
    ff::av_frame_move_ref(static_cast<AVFrame*>(dst), static_cast<AVFrame*>(src));
}
