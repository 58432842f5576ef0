// The sync queue: releases the packets or frames of several streams in an
// order that keeps the streams together in time.
//
// Every stream has a head timestamp (the end of the latest object sent).
// "Limiting" streams decide the queue head: the limiting stream whose head is
// smallest. An object leaves only when it does not end after the queue head,
// so no stream runs ahead of the slowest limiting one. When a limiting stream
// finishes, every stream whose head is at or beyond its end is finished too,
// so all streams of an output end at one time. A stream that lags by more
// than the buffer duration is pushed on by a fake heartbeat, so the queue
// cannot stall, unless the producer of the stream that holds the frames is
// held back (sq_source_held): its queue can then grow only by what is already
// on its way, and the lagging stream's own producer runs. A limiting stream
// that ends without ever sending a timestamp takes no further part in
// choosing the head (it cannot hold the others back).
//
// Audio frame queues can hand out frames of a fixed sample count
// (sq_frame_samples): queued frames are cut (by reference when aligned,
// else by copying) and joined.
//
// No locking inside: the caller serialises all calls on one queue. Objects
// sent must follow the stamping rule of ThreadQueue.h (positive time base;
// audio frames with nb_samples and sample_rate).
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/frame.h>
}

enum SyncQueueType {
    SYNC_QUEUE_PACKETS = 0,
    SYNC_QUEUE_FRAMES = 1,
};

// A packet (packet queues) or a frame (frame queues); null means end of stream.
union SyncQueueFrame {
    AVFrame* f;
    AVPacket* p;
};

inline SyncQueueFrame SQFRAME(AVFrame* frame) {
    SyncQueueFrame f;
    f.f = frame;
    return f;
}

inline SyncQueueFrame SQPKT(AVPacket* pkt) {
    SyncQueueFrame f;
    f.p = pkt;
    return f;
}

struct SyncQueue;

// A new queue, or null when out of memory. buf_size_us: the buffering
// duration (microseconds) after which the overflow heartbeat acts. logctx:
// the log context of the queue's debug messages.
SyncQueue* sq_alloc(SyncQueueType type, int64_t buf_size_us, void* logctx);
// Releases every queued object and frees the queue; *sq becomes null.
void sq_free(SyncQueue** sq);

// Adds a stream; returns its index or AVERROR(ENOMEM).
int sq_add_stream(SyncQueue* sq, int limiting);
// Limits the stream to max_frames frames; finishes it now when that many
// were sent already.
void sq_limit_frames(SyncQueue* sq, unsigned int stream_idx, uint64_t max_frames);
// Frame queues only: every frame handed out for the stream holds exactly
// frame_samples samples (except the last one of the stream).
void sq_frame_samples(SyncQueue* sq, unsigned int stream_idx, int frame_samples);

// Whether the producer of the stream is held back (it sends nothing new
// until the queue lets frames of the stream out): the overflow heartbeat
// then does not act for the stream, because its queue can grow only by what
// was already on its way. Off for a new stream.
void sq_source_held(SyncQueue* sq, unsigned int stream_idx, int held);

// Sends an object (null = end of stream). 0 (the content has moved into the
// queue), AVERROR_EOF when the stream is finished, or an error (the object
// is left with the caller).
int sq_send(SyncQueue* sq, unsigned int stream_idx, SyncQueueFrame frame);

// Receives from stream_idx, or from any stream with -1, into frame (which
// should be empty; leftovers are released). Returns the index of the stream
// that produced output, AVERROR(EAGAIN) when nothing may leave yet, or
// AVERROR_EOF when the stream (for -1: every stream) has ended.
int sq_receive(SyncQueue* sq, int stream_idx, SyncQueueFrame frame);

// What the queue waits for, for pacing its producers (call when sq_receive
// gave AVERROR(EAGAIN)). waiting[i]: stream i is not finished and holds an
// object that is complete (all its samples there) but may not leave before
// the queue head moves on, so more input of stream i is not needed now.
// wanted[i]: while some stream waits, stream i is a limiting stream that is
// not finished and that the head waits for (the head stream, or, before
// there is a head, a limiting stream without a timestamp yet). Both arrays
// hold one byte per stream.
void sq_pacing(const SyncQueue* sq, uint8_t* waiting, uint8_t* wanted);
