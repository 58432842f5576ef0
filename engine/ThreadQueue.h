// The bounded, multi-stream queue between pipeline threads, and the rule for
// time bases and durations on everything the engine queues.
//
// A ThreadQueue carries packets or frames from one or more producer threads
// to one consumer thread. It has a fixed number of entries shared by all its
// streams (the FIFO never grows, so a fast producer blocks), and per stream
// "finished" flags in both directions: the producer ends a stream with
// tq_send_finish, the consumer refuses further objects with
// tq_receive_finish. Every operation takes the queue's lock; waits release
// it. The consumer and the producers sleep on conditions of their own, and a
// thread is woken only when it really sleeps and what it waits for has come
// (see tq_set_batch for the batched queue), once per sleep: a stream of
// objects between two busy threads costs no wake-up at all. Objects cross
// threads by value: tq_send moves the content of the caller's object into a
// pooled one, tq_receive moves it out again; the pooled objects are reused,
// never allocated on one thread and freed on the other in steady state.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/rational.h>
#include <libavutil/version.h>
}

struct ObjPool;
struct ThreadQueue;

// Bits of a stream's finished word.
enum : uint32_t {
    FINISHED_SEND = 1, // no more objects will be sent on the stream
    FINISHED_RECV = 2, // the consumer wants no more objects of the stream
};

// Moves the content of src into dst, leaving src empty (dst must be empty).
using ThreadQueueMove = void (*)(void* dst, void* src);

// A new queue of nb_streams streams sharing queue_size entries. Ownership of
// obj_pool passes to the queue, also on failure: null is returned with
// everything allocated so far, the pool included, freed.
ThreadQueue* tq_alloc(unsigned int nb_streams, size_t queue_size, ObjPool* obj_pool, ThreadQueueMove obj_move);

// Releases queued objects into the pool and frees the FIFO, the pool, the
// flags and the queue; *tq becomes null. A null *tq does nothing.
void tq_free(ThreadQueue** tq);

// Sends obj on stream_idx, waiting while the FIFO is full.
//   0: the object's content has moved into the queue (obj is empty now);
//   AVERROR(EINVAL): the stream was already finished for sending;
//   AVERROR_EOF: the consumer finished the stream (the stream becomes
//     finished for sending too; obj is left with the caller);
//   AVERROR(ENOMEM): no pool object (obj is left with the caller).
int tq_send(ThreadQueue* tq, unsigned int stream_idx, void* obj);

// As tq_send, but AVERROR(EAGAIN) instead of waiting when the FIFO is full
// (obj is then left with the caller), and it changes no state of the queue
// beyond delivering the object: on a stream the consumer finished it returns
// AVERROR_EOF without finishing the stream for sending. For senders other
// than the stream's producer (heartbeats).
int tq_try_send(ThreadQueue* tq, unsigned int stream_idx, void* obj);

// Marks the stream finished for sending and wakes a waiting consumer.
void tq_send_finish(ThreadQueue* tq, unsigned int stream_idx);

// Receives the next object into obj, waiting while there is none.
//   0 with *stream_idx set: obj holds the object;
//   AVERROR_EOF with *stream_idx set: that stream has ended (reported once);
//   AVERROR_EOF with *stream_idx -1: every stream has ended.
// Entries of streams the consumer has finished are dropped. obj must be
// empty: its content would be overwritten without being released (a
// non-empty obj is unreferenced first, as a safety net).
int tq_receive(ThreadQueue* tq, int* stream_idx, void* obj);

// Marks the stream finished for receiving and wakes the waiters: a producer
// blocked on that stream returns AVERROR_EOF. Called by the consumer's thread
// (or while no consumer runs): it also drops the stream's objects from the
// consumer's batch.
void tq_receive_finish(ThreadQueue* tq, unsigned int stream_idx);

// Hands objects over in batches of up to `batch` entries (clamped to the
// queue size), for a consumer that waits on nothing but this queue and
// receives until it is empty (a muxer). An empty queue's consumer sleeps until
// a batch has come, a stream's state changes or wait_ms pass (then it takes
// what came); once awake it takes everything queued in one go and hands it
// out without the lock. The batch still counts against the queue's size
// until the consumer comes back for the next one: the FIFO and the batch
// together hold `queue_size` objects at most, so a producer is never more
// than that ahead of what the consumer has handled (and learns of a stream
// the consumer finished within that many objects). Producers blocked on a
// full queue are woken once a batch fits again. Each
// object still crosses on its own, in FIFO order: only the wake-ups and the
// lock hand-overs are fewer (about one per batch instead of one per object
// on each side). batch 1 (the default) hands every object over at once.
// Called before the queue is used; 0, or AVERROR(ENOMEM) (the queue then
// stays unbatched).
int tq_set_batch(ThreadQueue* tq, size_t batch, uint32_t wait_ms);

// Gives a buffer reference the consumer holds back to the producers of a
// batched queue: a producer releases it on its own thread with one of its
// next sends (or tq_free does), so that a buffer a producer allocated is
// normally freed there too, not on the consumer's thread (a free on another
// thread than the allocation contends with that thread's allocator). On an
// unbatched queue, or with too many buffers pending, it is released at once.
// The consumer's thread only; *buf becomes null.
void tq_return_buffer(ThreadQueue* tq, AVBufferRef** buf);

// The number of wake-ups (condition-variable signals) the queue has sent so
// far: what its threads' hand-overs cost beyond the lock (for tests).
uint64_t tq_signals(ThreadQueue* tq);

// ---------------------------------------------------------------------------
// Time bases and durations of queued packets and frames (the stamping rule)
//
// FFmpeg 5.1 leaves AVPacket.time_base and AVFrame.time_base at 0/1 on
// demuxed packets, decoded frames, filtered frames and encoded packets, and
// an encoder may give a video packet duration 0. It has no AVFrame.duration
// (added in FFmpeg 6.0); its AVFrame.pkt_duration is not maintained by the
// filters and encoders. The scheduler's pacing and the sync queue rely on
// these values, so the engine stamps them itself, by this one rule:
//
// 1. Every packet and frame that a node thread hands to the scheduler
//    (sch_demux_send, sch_dec_send, sch_filter_send, sch_enc_send,
//    sch_filter_command) carries in time_base the time base of its pts, dts
//    and duration, with a positive numerator and denominator. The producer
//    stamps it right after the library call that made the object:
//      - demuxer: the stream's AVStream.time_base (stamp_packet), before any
//        timestamp work of its own;
//      - decoder: the time base its frame timestamps are in (the packet time
//        base it decodes with) (stamp_frame);
//      - filter graph: the buffersink's time base (av_buffersink_get_time_base);
//      - encoder: the encoder context's time_base on every packet it
//        receives from avcodec_receive_packet.
//    Objects without timestamps (pts unset) are stamped as well; frames that
//    carry only properties (end-of-stream markers) included.
// 2. Durations: a frame's duration is read and written only through
//    frame_duration() / set_frame_duration() (AVFrame.pkt_duration on 5.1,
//    AVFrame.duration from 6.0 on), in the frame's time_base; 0 = unknown.
//    The decoder sets it on every frame it sends (from the packet duration,
//    else the frame rate or, for audio, nb_samples / sample_rate); the
//    filter graph sets it on every frame it sends (from the frame rate of
//    its output, or nb_samples for audio). Packets use AVPacket.duration;
//    an encoder that gets duration 0 on a video packet sets it from the
//    frame's duration rescaled to the packet time base (or 1/frame rate).
// 3. Audio frames carry nb_samples and sample_rate (the sync queue derives
//    their duration from them).
//
// Checks: the sync queue raises an assertion failure for a frame or packet
// whose time base is not positive; the scheduler raises one for a packet
// with a dts but no valid time base that reaches a muxer stream. Both end
// the offending node thread with a clear message instead of mis-pacing the
// job.

// True when tb can serve as a time base (positive numerator and denominator).
inline bool timebase_valid(AVRational tb) {
    return tb.num > 0 && tb.den > 0;
}

// A frame's duration in its time base (0 = unknown).
inline int64_t frame_duration(const AVFrame* f) {
#if LIBAVUTIL_VERSION_MAJOR >= 58
    return f->duration;
#else
    return f->pkt_duration;
#endif
}

inline void set_frame_duration(AVFrame* f, int64_t duration) {
#if LIBAVUTIL_VERSION_MAJOR >= 58
    f->duration = duration;
#else
    f->pkt_duration = duration;
#endif
}

// Stamps the time base on a packet / frame (rule 1).
inline void stamp_packet(AVPacket* pkt, AVRational tb) {
    pkt->time_base = tb;
}
inline void stamp_frame(AVFrame* frame, AVRational tb) {
    frame->time_base = tb;
}

// Move callbacks for queues of packets and of frames (av_packet_move_ref,
// av_frame_move_ref).
void tq_packet_move(void* dst, void* src);
void tq_frame_move(void* dst, void* src);
