/*
 * Holds packets or frames in one FIFO per stream and lets each out when its end time fits the
 * queue head, the smallest head timestamp among the limiting streams. sq_send stores an object,
 * raises its stream's head timestamp and so may move the queue head or finish streams; sq_receive
 * compares the front of a FIFO with that head. When nothing may leave, sq_receive can push lagging
 * streams on with invented timestamps and tries once more. Streams are added first, then
 * optionally given a frame limit or a fixed sample count. The FIFOs own pooled objects whose
 * content is moved in and out, so the callers keep their own packet or frame structures.
 */
#include "engine/SyncQueue.h"

#include "engine/FFEntryPoints.h"
#include "engine/ObjPool.h"
#include "engine/ThreadQueue.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <cinttypes>
#include <new>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/timestamp.h>
}

namespace {

// Far beyond what frames_sent reaches, so the limit check in sq_send needs no separate case for
// unlimited streams.
constexpr uint64_t kNoFrameLimit = INT64_MAX;

// The counters follow different events: samples_queued falls as samples leave, while samples_sent
// and frames_sent only grow and are what the frame limit is measured against.
struct SyncQueueStream {
    AVFifo* fifo = nullptr; // SyncQueueFrame entries, auto-growing
    AVRational tb = {1, 1};
    uint64_t samples_queued = 0;
    // Only moves forward, and a heartbeat can raise it without an object behind it, so it may be
    // later than the end of the newest queued object.
    int64_t head_ts = AV_NOPTS_VALUE; // end of the latest object sent, in tb
    int limiting = 0;
    int finished = 0;
    uint64_t frames_sent = 0;
    uint64_t samples_sent = 0;
    uint64_t frames_max = kNoFrameLimit;
    // Zero means objects leave in the size they came; otherwise it is the sample count of each
    // block handed out.
    int frame_samples = 0;
    int source_held = 0; // sq_source_held
};

} // namespace

// State shared by the streams. Both head indexes are -1 until known: head_stream sets how far
// objects may leave now, and head_finished_stream marks the earliest end among finished limiting
// streams, beyond which the other streams are cut off.
struct SyncQueue {
    SyncQueueType type = SYNC_QUEUE_PACKETS;
    void* logctx = nullptr;
    int finished = 0;
    int head_stream = -1;
    int head_finished_stream = -1;
    int64_t buf_size_us = 0;
    std::vector<SyncQueueStream> streams;
    unsigned int nb_streams = 0;
    ObjPool* pool = nullptr;
    int have_limiting = 0;
    // Alignment minus one, set by sq_frame_samples; it stays zero in queues that never cut audio,
    // where frame_is_aligned is not reached.
    uintptr_t align_mask = 0;
};

namespace {

// Debug messages are formatted only when they can be shown.
bool debug_on() {
    return ff::av_log_get_level() >= AV_LOG_DEBUG;
}

std::string ts_text(int64_t ts, AVRational tb) {
    char buf[AV_TS_MAX_STRING_SIZE] = {0};
    return av_ts_make_time_string(buf, ts, &tb);
}

bool frame_null(const SyncQueue* sq, SyncQueueFrame frame) {
    return sq->type == SYNC_QUEUE_PACKETS ? frame.p == nullptr : frame.f == nullptr;
}

// Moves content between two existing structures. The source shell stays allocated and empty, ready
// to go back to the pool.
void frame_move(const SyncQueue* sq, SyncQueueFrame dst, SyncQueueFrame src) {
    if (sq->type == SYNC_QUEUE_PACKETS)
        ff::av_packet_move_ref(dst.p, src.p);
    else
        ff::av_frame_move_ref(dst.f, src.f);
}

void frame_unref(const SyncQueue* sq, SyncQueueFrame frame) {
    if (sq->type == SYNC_QUEUE_PACKETS)
        ff::av_packet_unref(frame.p);
    else
        ff::av_frame_unref(frame.f);
}

// Packets count as zero samples, which keeps the sample counters at zero and the completeness
// checks true for packet queues.
int frame_samples(const SyncQueue* sq, SyncQueueFrame frame) {
    return sq->type == SYNC_QUEUE_PACKETS ? 0 : frame.f->nb_samples;
}

AVRational frame_tb(const SyncQueue* sq, SyncQueueFrame frame) {
    return sq->type == SYNC_QUEUE_PACKETS ? frame.p->time_base : frame.f->time_base;
}

// nb_samples rescaled from 1/sample_rate to the frame's time base.
int64_t samples_duration(const AVFrame* f, int64_t nb_samples) {
    // For example, 1024 samples at 48000 Hz are 1024 ticks in a 1/48000 time base, but 21 ticks in
    // 1/1000, rounded from 21.33.
    return ff::av_rescale_q(nb_samples, AVRational{1, f->sample_rate}, f->time_base);
}

// End timestamp of an object: pts + duration, or, with a sample count,
// pts + that count. An object without pts has no end either.
int64_t frame_end(const SyncQueue* sq, SyncQueueFrame frame, int nb_samples) {
    if (sq->type == SYNC_QUEUE_PACKETS) {
        if (frame.p->pts == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
        return frame.p->pts + frame.p->duration;
    }
    if (frame.f->pts == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
    // The count may be smaller or larger than the frame itself: a block of 1024 samples starting
    // in a 600-sample frame ends at pts plus 1024 samples, although the rest comes from the next
    // frame.
    if (nb_samples) return frame.f->pts + samples_duration(frame.f, nb_samples);
    return frame.f->pts + frame_duration(frame.f);
}

// A limiting stream that ended without ever sending a timestamp: it has no
// end to hold the others to, so it takes no part in choosing the head.
bool limiting_without_ts(const SyncQueueStream& st) {
    return st.limiting && st.finished && st.head_ts == AV_NOPTS_VALUE;
}

// Unlike have_limiting, which stays set once a limiting stream was added, this is worked out from
// the present state and turns false when every limiting stream has ended without a timestamp.
bool have_active_limiting(const SyncQueue* sq) {
    for (const SyncQueueStream& st : sq->streams)
        if (st.limiting && !limiting_without_ts(st)) return true;
    return false;
}

void tb_update(const SyncQueue* sq, SyncQueueStream* st, SyncQueueFrame frame) {
    const AVRational tb = frame_tb(sq, frame);
    MOVANTA_ASSERT(timebase_valid(tb)); // time base must be positive
    if (tb.num == st->tb.num && tb.den == st->tb.den) return;
    // The time base may change only before the first object is queued.
    MOVANTA_ASSERT(!ff::av_fifo_can_read(st->fifo));
    // A heartbeat may have set the head before the stream's first object came, in the initial 1/1
    // time base. A head of 2 there becomes 96000 in 1/48000; without the rescale it would be read
    // as 2 ticks.
    if (st->head_ts != AV_NOPTS_VALUE) st->head_ts = ff::av_rescale_q(st->head_ts, st->tb, tb);
    st->tb = tb;
}

// Picks the limiting stream with the smallest head. It must run after each change that could give
// the queue its first head or move the present head stream forward; a tie keeps the current
// choice.
void queue_head_update(SyncQueue* sq) {
    MOVANTA_ASSERT(sq->have_limiting);

    if (sq->head_stream < 0) {
        int first_limiting = -1;
        // Wait for one timestamp in each limiting stream before choosing.
        for (unsigned int i = 0; i < sq->nb_streams; i++) {
            const SyncQueueStream& st = sq->streams[i];
            if (!st.limiting || limiting_without_ts(st)) continue;
            // A stream still without a timestamp might turn out to be the earliest, so a head
            // chosen now could let objects out too far.
            if (st.head_ts == AV_NOPTS_VALUE) return;
            if (first_limiting < 0) first_limiting = static_cast<int>(i);
        }
        // Every limiting stream ended without timestamps: there is no head.
        if (first_limiting < 0) return;
        sq->head_stream = first_limiting;
    }

    for (unsigned int i = 0; i < sq->nb_streams; i++) {
        // Read anew in each round because head_stream may change inside the loop. With heads at
        // 3.0, 2.5 and 2.8 s, starting from stream 0, it moves to stream 1 and stays there.
        const SyncQueueStream& head = sq->streams[sq->head_stream];
        const SyncQueueStream& other = sq->streams[i];
        if (other.limiting && other.head_ts != AV_NOPTS_VALUE &&
            ff::av_compare_ts(other.head_ts, other.tb, head.head_ts, head.tb) < 0)
            sq->head_stream = static_cast<int>(i);
    }
}

// Ends the input of one stream and passes the consequences on. Calling it again for a finished
// stream is harmless, which matters because a stream can be finished by its own end, its frame
// limit or another stream's end.
void finish_stream(SyncQueue* sq, unsigned int stream_idx) {
    SyncQueueStream* st = &sq->streams[stream_idx];

    if (!st->finished && debug_on())
        ff::av_log(sq->logctx, AV_LOG_DEBUG, "sq: finish %u; head ts %s\n", stream_idx,
                   ts_text(st->head_ts, st->tb).c_str());
    st->finished = 1;

    if (st->limiting && st->head_ts != AV_NOPTS_VALUE) {
        // Is this stream the new finished head?
        if (sq->head_finished_stream < 0 ||
            ff::av_compare_ts(st->head_ts, st->tb, sq->streams[sq->head_finished_stream].head_ts,
                              sq->streams[sq->head_finished_stream].tb) < 0)
            sq->head_finished_stream = static_cast<int>(stream_idx);

        // Streams at or beyond the finished head receive nothing more.
        const SyncQueueStream* fin = &sq->streams[sq->head_finished_stream];
        // If the finished head is at 5 s, a stream already at 6 s ends here. One at 4 s goes on
        // until stream_update_ts sees it reach 5 s.
        for (unsigned int i = 0; i < sq->nb_streams; i++) {
            SyncQueueStream* st1 = &sq->streams[i];
            if (st1 != fin && st1->head_ts != AV_NOPTS_VALUE &&
                ff::av_compare_ts(fin->head_ts, fin->tb, st1->head_ts, st1->tb) <= 0) {
                if (!st1->finished && debug_on())
                    ff::av_log(sq->logctx, AV_LOG_DEBUG, "sq: finish secondary %u; head ts %s\n", i,
                               ts_text(st1->head_ts, st1->tb).c_str());
                st1->finished = 1;
            }
        }
    } else if (st->limiting && sq->head_stream < 0) {
        // A limiting stream ended without a timestamp: the head may be
        // known now from the remaining limiting streams.
        queue_head_update(sq);
    }

    for (const SyncQueueStream& s : sq->streams)
        if (!s.finished) return;
    // With every stream finished the queue head cannot move again, so receive_for_stream can
    // report the end even if objects beyond the head are still queued.
    sq->finished = 1;
    ff::av_log(sq->logctx, AV_LOG_DEBUG, "sq: finish queue\n");
}

// Updates the stream's head timestamp with the end of an object sent.
void stream_update_ts(SyncQueue* sq, unsigned int stream_idx, int64_t ts) {
    SyncQueueStream* st = &sq->streams[stream_idx];
    // Late or repeated timestamps never pull the head back. After a heartbeat, real objects leave
    // it unchanged until their ends pass the invented value.
    if (ts == AV_NOPTS_VALUE || (st->head_ts != AV_NOPTS_VALUE && st->head_ts >= ts)) return;
    st->head_ts = ts;

    // A stream that reached a finished head is finished too.
    if (sq->head_finished_stream >= 0 && ff::av_compare_ts(sq->streams[sq->head_finished_stream].head_ts,
                                                           sq->streams[sq->head_finished_stream].tb, ts, st->tb) <= 0)
        finish_stream(sq, stream_idx);

    // Progress of another limiting stream cannot make it the smallest, so the search is needed
    // only when there is no head yet or the head stream itself moved.
    if (st->limiting && (sq->head_stream < 0 || sq->head_stream == static_cast<int>(stream_idx))) queue_head_update(sq);
}

// Pushes lagging streams on when the given stream (or, for -1, the one most
// ahead) holds more than buf_size_us behind its head. A stream whose producer
// is held back takes no part: what it holds is bounded by what was on its
// way, and the lagging streams come on by themselves. Returns whether it did.
bool overflow_heartbeat(SyncQueue* sq, int stream_idx) {
    // Must come before the -1 case: a held stream named by the caller gives up here, while for -1
    // held streams are skipped in the search.
    if (stream_idx >= 0 && sq->streams[stream_idx].source_held) return false;
    if (stream_idx < 0) {
        int64_t ts = AV_NOPTS_VALUE;
        for (unsigned int i = 0; i < sq->nb_streams; i++) {
            const SyncQueueStream& st = sq->streams[i];
            // The test for an unset ts comes first, so stream_idx is not used as an index while it
            // is still -1.
            if (!st.source_held && st.head_ts != AV_NOPTS_VALUE &&
                (ts == AV_NOPTS_VALUE || ff::av_compare_ts(ts, sq->streams[stream_idx].tb, st.head_ts, st.tb) < 0)) {
                ts = st.head_ts;
                stream_idx = static_cast<int>(i);
            }
        }
        if (stream_idx < 0) return false;
    }

    SyncQueueStream* st = &sq->streams[stream_idx];

    // The chosen stream's tail: the end of its first queued timestamped object.
    int64_t tail_ts = AV_NOPTS_VALUE;
    SyncQueueFrame frame;
    for (size_t i = 0; tail_ts == AV_NOPTS_VALUE && ff::av_fifo_peek(st->fifo, &frame, 1, i) >= 0; i++)
        tail_ts = frame_end(sq, frame, 0);

    // With a buffer of 10 s, a head at 12 s and a first object ending at 1 s hold 11 s, so the
    // lagging streams are pushed. At 9 s held, nothing happens yet.
    if (tail_ts == AV_NOPTS_VALUE || tail_ts >= st->head_ts ||
        ff::av_rescale_q(st->head_ts - tail_ts, st->tb, AV_TIME_BASE_Q) < sq->buf_size_us)
        return false;

    // Fake a timestamp for every stream that keeps the tail from leaving.
    tail_ts++;
    // The extra tick makes streams whose head equals the tail move too. A tail of 1000 in 1/1000
    // becomes 1001, which is 48048 in 1/48000.
    for (unsigned int i = 0; i < sq->nb_streams; i++) {
        const SyncQueueStream* st1 = &sq->streams[i];
        if (st1 == st || st1->finished ||
            (st1->head_ts != AV_NOPTS_VALUE && ff::av_compare_ts(tail_ts, st->tb, st1->head_ts, st1->tb) <= 0))
            continue;

        int64_t ts = ff::av_rescale_q(tail_ts, st->tb, st1->tb);
        // Rescaling to a coarser time base can round down to the old head or below. At least one
        // tick forward ensures that stream_update_ts does not ignore the value.
        if (st1->head_ts != AV_NOPTS_VALUE) ts = std::max(st1->head_ts + 1, ts);

        if (debug_on())
            ff::av_log(sq->logctx, AV_LOG_DEBUG, "sq: %u overflow heardbeat %s -> %s\n", i,
                       ts_text(st1->head_ts, st1->tb).c_str(), ts_text(ts, st1->tb).c_str());
        // Goes through the normal update, so an invented timestamp can move the queue head and can
        // also finish the stream if it reaches the finished head.
        stream_update_ts(sq, i, ts);
    }
    // True means a retry is worthwhile, not that an object can now leave; the caller may still get
    // AVERROR(EAGAIN).
    return true;
}

bool frame_is_aligned(const SyncQueue* sq, const AVFrame* f) {
    // Only the first plane is looked at: all planes move by the same offset.
    MOVANTA_ASSERT(f->nb_samples > 0);
    MOVANTA_ASSERT(sq->align_mask);
    // With 64-byte alignment the mask is 63: the address and the line size must have their low six
    // bits clear, and the line size must be at least 64.
    return !(reinterpret_cast<uintptr_t>(f->data[0]) & sq->align_mask) &&
           !(static_cast<uintptr_t>(f->linesize[0]) & sq->align_mask) &&
           static_cast<uintptr_t>(f->linesize[0]) > sq->align_mask;
}

// Drops the first nb_samples samples of a queued frame.
void offset_audio(AVFrame* f, int nb_samples) {
    const AVSampleFormat fmt = static_cast<AVSampleFormat>(f->format);
    const bool planar = ff::av_sample_fmt_is_planar(fmt) != 0;
    const int planes = planar ? f->ch_layout.nb_channels : 1;
    const int bps = ff::av_get_bytes_per_sample(fmt);
    MOVANTA_ASSERT(bps > 0);
    // At least one sample must remain; a frame used up completely is released by the caller
    // instead.
    MOVANTA_ASSERT(nb_samples < f->nb_samples);
    // Planar audio moves each plane by one channel's bytes, packed audio by those of all channels.
    // Dropping 100 samples of packed 16-bit stereo moves 100 * 2 * 2 = 400 bytes.
    const int offset = nb_samples * bps * (planar ? 1 : f->ch_layout.nb_channels);

    for (int i = 0; i < planes; i++) {
        f->extended_data[i] += offset;
        // data repeats the first extended_data pointers, so the two must move together.
        if (i < AV_NUM_DATA_POINTERS) f->data[i] = f->extended_data[i];
    }
    f->linesize[0] -= offset;
    f->nb_samples -= nb_samples;
    // Both duration and pts are adjusted so that the frame's end time stays the same, apart from
    // time base rounding.
    set_frame_duration(f, samples_duration(f, f->nb_samples));
    if (f->pts != AV_NOPTS_VALUE) f->pts += samples_duration(f, nb_samples);
}

// Hands out exactly nb_samples samples from the head of the stream.
int receive_samples(SyncQueue* sq, SyncQueueStream* st, AVFrame* dst, int nb_samples) {
    // The copy loop relies on this: it peeks frame after frame until the block is full and has no
    // way to handle an empty FIFO.
    MOVANTA_ASSERT(st->samples_queued >= static_cast<uint64_t>(nb_samples));

    SyncQueueFrame src;
    int ret = ff::av_fifo_peek(st->fifo, &src, 1, 0);
    MOVANTA_ASSERT(ret >= 0);

    // Cutting usually spoils the alignment of what remains. Taking 1000 of 1024 planar float
    // samples moves each plane by 4000 bytes, no multiple of 64, so with that alignment the
    // remaining 24 samples go through the copying branch next time.
    if (src.f->nb_samples > nb_samples && frame_is_aligned(sq, src.f)) {
        // Enough samples, aligned: a reference with a limited sample count.
        ret = ff::av_frame_ref(dst, src.f);
        if (ret < 0) return ret;
        dst->nb_samples = nb_samples;
        // Works on the queued frame itself, since the FIFO entry is a pointer to it; dst keeps the
        // old start because its reference was taken before.
        offset_audio(src.f, nb_samples);
        st->samples_queued -= nb_samples;
    } else {
        ret = ff::av_channel_layout_copy(&dst->ch_layout, &src.f->ch_layout);
        if (ret < 0) return ret;
        dst->format = src.f->format;
        // The buffer allocation takes its size from nb_samples, format and layout, so these must
        // be set first. The properties then come from the first queued frame, which gives the
        // block the pts of its first sample.
        dst->nb_samples = nb_samples;
        ret = ff::av_frame_get_buffer(dst, 0);
        if (ret >= 0) ret = ff::av_frame_copy_props(dst, src.f);
        if (ret < 0) {
            ff::av_frame_unref(dst);
            return ret;
        }

        // From here nb_samples serves as the write position and grows back to the full count. For
        // a block of 1024 from two 600-sample frames, the loop copies 600, then 424, and leaves
        // 176 queued with a later pts.
        dst->nb_samples = 0;
        while (dst->nb_samples < nb_samples) {
            ret = ff::av_fifo_peek(st->fifo, &src, 1, 0);
            MOVANTA_ASSERT(ret >= 0);
            const int to_copy = std::min(nb_samples - dst->nb_samples, src.f->nb_samples);
            ff::av_samples_copy(dst->extended_data, src.f->extended_data, dst->nb_samples, 0, to_copy,
                                dst->ch_layout.nb_channels, static_cast<AVSampleFormat>(dst->format));
            if (to_copy < src.f->nb_samples) {
                offset_audio(src.f, to_copy);
            } else {
                ff::av_frame_unref(src.f);
                objpool_release(sq->pool, reinterpret_cast<void**>(&src.f));
                ff::av_fifo_drain2(st->fifo, 1);
            }
            st->samples_queued -= to_copy;
            dst->nb_samples += to_copy;
        }
    }

    // In both branches dst carries the duration of the source frame, which need not match the
    // block.
    set_frame_duration(dst, samples_duration(dst, nb_samples));
    return 0;
}

// Tries one stream and either fills frame and returns 0, or tells the end of the stream from a
// wait. It does not change any head timestamp, so receiving never moves the queue head.
int receive_for_stream(SyncQueue* sq, unsigned int stream_idx, SyncQueueFrame frame) {
    MOVANTA_ASSERT(stream_idx < sq->nb_streams);
    SyncQueueStream* st = &sq->streams[stream_idx];
    const SyncQueueStream* st_head = sq->head_stream >= 0 ? &sq->streams[sq->head_stream] : nullptr;

    if (ff::av_fifo_can_read(st->fifo) &&
        (static_cast<uint64_t>(st->frame_samples) <= st->samples_queued || st->finished)) {
        int nb_samples = st->frame_samples;
        // A finished stream gets no more samples, so its last block is shortened: with 300 samples
        // left of a 1024 block, 300 are handed out instead of waiting forever.
        if (st->finished && static_cast<uint64_t>(nb_samples) > st->samples_queued)
            nb_samples = static_cast<int>(st->samples_queued);

        SyncQueueFrame peek;
        ff::av_fifo_peek(st->fifo, &peek, 1, 0);
        const int64_t ts = frame_end(sq, peek, nb_samples);

        // Objects that do not end after the queue head may leave; so may
        // objects without timestamps, and everything while no limiting
        // stream can set a head.
        bool may_leave = ts == AV_NOPTS_VALUE || !have_active_limiting(sq);
        // Without a head, but with an active limiting stream, timestamped objects wait here. An
        // end equal to the head may leave, otherwise the head stream's own newest object would be
        // stuck.
        if (!may_leave && st_head) may_leave = ff::av_compare_ts(ts, st->tb, st_head->head_ts, st_head->tb) <= 0;

        if (may_leave) {
            // A frame of the right size still goes through copying when it is not aligned, as the
            // remainder of an earlier cut may be. Packets have nb_samples zero, so peek.f is not
            // read as a frame for them.
            if (nb_samples && (nb_samples != peek.f->nb_samples || !frame_is_aligned(sq, peek.f))) {
                const int ret = receive_samples(sq, st, frame.f, nb_samples);
                if (ret < 0) return ret;
            } else {
                frame_move(sq, frame, peek);
                // The cast through f serves packets as well, because both union members share the
                // same pointer storage. The shell goes back to the pool after its content has
                // moved to the caller.
                objpool_release(sq->pool, reinterpret_cast<void**>(&peek.f));
                ff::av_fifo_drain2(st->fifo, 1);
                const int samples = frame_samples(sq, frame);
                MOVANTA_ASSERT(st->samples_queued >= static_cast<uint64_t>(samples));
                st->samples_queued -= samples;
            }

            if (debug_on())
                ff::av_log(sq->logctx, AV_LOG_DEBUG, "sq: receive %u ts %s queue head %d ts %s\n", stream_idx,
                           ts_text(frame_end(sq, frame, 0), st->tb).c_str(), sq->head_stream,
                           st_head ? ts_text(st_head->head_ts, st_head->tb).c_str() : "N/A");
            return 0;
        }
    }

    // A finished stream whose queued objects still wait for the head reports AVERROR(EAGAIN), not
    // the end, as long as another stream can move the head.
    return (sq->finished || (st->finished && !ff::av_fifo_can_read(st->fifo))) ? AVERROR_EOF : AVERROR(EAGAIN);
}

int receive_internal(SyncQueue* sq, int stream_idx, SyncQueueFrame frame) {
    if (stream_idx >= 0) {
        const int ret = receive_for_stream(sq, static_cast<unsigned int>(stream_idx), frame);
        return ret < 0 ? ret : stream_idx;
    }

    unsigned int nb_eof = 0;
    // Streams are tried in index order, so the lowest index that can deliver wins, whatever the
    // timestamps of the others. Errors other than the two waiting results stop the search.
    for (unsigned int i = 0; i < sq->nb_streams; i++) {
        const int ret = receive_for_stream(sq, i, frame);
        if (ret == AVERROR_EOF || ret == AVERROR(EAGAIN)) {
            nb_eof += ret == AVERROR_EOF;
            continue;
        }
        return ret < 0 ? ret : static_cast<int>(i);
    }
    // One stream that merely waits is enough to keep the whole queue from reporting its end.
    return nb_eof == sq->nb_streams ? AVERROR_EOF : AVERROR(EAGAIN);
}

} // namespace

SyncQueue* sq_alloc(SyncQueueType type, int64_t buf_size_us, void* logctx) {
    SyncQueue* sq = new (std::nothrow) SyncQueue;
    if (!sq) return nullptr;
    sq->type = type;
    sq->buf_size_us = buf_size_us;
    sq->logctx = logctx;
    sq->head_stream = -1;
    sq->head_finished_stream = -1;
    sq->pool = type == SYNC_QUEUE_PACKETS ? objpool_alloc_packets() : objpool_alloc_frames();
    if (!sq->pool) {
        delete sq;
        return nullptr;
    }
    return sq;
}

void sq_free(SyncQueue** psq) {
    if (!psq || !*psq) return;
    SyncQueue* sq = *psq;
    for (SyncQueueStream& st : sq->streams) {
        SyncQueueFrame frame;
        // Objects return to the pool, so this has to happen before the pool itself is freed.
        while (st.fifo && ff::av_fifo_read(st.fifo, &frame, 1) >= 0)
            objpool_release(sq->pool, reinterpret_cast<void**>(&frame.f));
        ff::av_fifo_freep2(&st.fifo);
    }
    objpool_free(&sq->pool);
    delete sq;
    *psq = nullptr;
}

int sq_add_stream(SyncQueue* sq, int limiting) {
    AVFifo* fifo = ff::av_fifo_alloc2(1, sizeof(SyncQueueFrame), AV_FIFO_FLAG_AUTO_GROW);
    if (!fifo) return AVERROR(ENOMEM);
    try {
        // The FIFO is allocated first, so either failure leaves the queue without a half-made
        // stream. Growing the vector may relocate the entries, so pointers to streams must not be
        // kept across this call.
        sq->streams.emplace_back();
    } catch (const std::bad_alloc&) {
        ff::av_fifo_freep2(&fifo);
        return AVERROR(ENOMEM);
    }
    SyncQueueStream& st = sq->streams.back();
    st.fifo = fifo;
    st.tb = AVRational{1, 1};
    st.head_ts = AV_NOPTS_VALUE;
    st.frames_max = kNoFrameLimit;
    st.limiting = limiting;
    sq->have_limiting |= limiting ? 1 : 0;
    return static_cast<int>(sq->nb_streams++);
}

void sq_limit_frames(SyncQueue* sq, unsigned int stream_idx, uint64_t frames) {
    MOVANTA_ASSERT(stream_idx < sq->nb_streams);
    SyncQueueStream* st = &sq->streams[stream_idx];
    st->frames_max = frames;
    // A limit of 0 finishes a new stream at once, since 0 sent is already enough. If it is
    // limiting, it then counts as ended without a timestamp.
    if (st->frames_sent >= st->frames_max) finish_stream(sq, stream_idx);
}

void sq_frame_samples(SyncQueue* sq, unsigned int stream_idx, int frame_samples) {
    MOVANTA_ASSERT(sq->type == SYNC_QUEUE_FRAMES);
    MOVANTA_ASSERT(stream_idx < sq->nb_streams);
    sq->streams[stream_idx].frame_samples = frame_samples;
    // The alignment is a power of two, so subtracting one gives a mask of the low bits, for
    // example 64 to 63.
    sq->align_mask = ff::av_cpu_max_align() - 1;
}

void sq_source_held(SyncQueue* sq, unsigned int stream_idx, int held) {
    MOVANTA_ASSERT(stream_idx < sq->nb_streams);
    sq->streams[stream_idx].source_held = held ? 1 : 0;
}

int sq_send(SyncQueue* sq, unsigned int stream_idx, SyncQueueFrame frame) {
    MOVANTA_ASSERT(stream_idx < sq->nb_streams);
    SyncQueueStream* st = &sq->streams[stream_idx];

    // Checked before the finished state, so signalling the end twice returns 0 both times.
    if (frame_null(sq, frame)) {
        ff::av_log(sq->logctx, AV_LOG_DEBUG, "sq: %u EOF\n", stream_idx);
        finish_stream(sq, stream_idx);
        return 0;
    }
    if (st->finished) return AVERROR_EOF;

    // Must precede the timestamp work below, which reads the object's times as being in st->tb.
    tb_update(sq, st, frame);

    SyncQueueFrame dst;
    int ret = objpool_get(sq->pool, reinterpret_cast<void**>(&dst.f));
    if (ret < 0) return ret;
    frame_move(sq, dst, frame);

    const int nb_samples = frame_samples(sq, dst);
    // Keep the frame's duration consistent with its sample count.
    if (nb_samples) {
        MOVANTA_ASSERT(dst.f->sample_rate > 0);
        set_frame_duration(dst.f, samples_duration(dst.f, nb_samples));
    }

    const int64_t ts = frame_end(sq, dst, 0);
    if (debug_on())
        ff::av_log(sq->logctx, AV_LOG_DEBUG, "sq: send %u ts %s\n", stream_idx, ts_text(ts, st->tb).c_str());

    ret = ff::av_fifo_write(st->fifo, &dst, 1);
    if (ret < 0) {
        // The write did not store the entry, so the content goes back to the caller and only the
        // empty shell is released.
        frame_move(sq, frame, dst);
        objpool_release(sq->pool, reinterpret_cast<void**>(&dst.f));
        return ret;
    }

    // May finish this stream. The object is already queued then, so the counters below still have
    // to include it.
    stream_update_ts(sq, stream_idx, ts);

    st->samples_queued += nb_samples;
    st->samples_sent += nb_samples;
    // The limit counts output blocks, not input frames: with blocks of 1024, three inputs of 700
    // samples make 2100 / 1024 = 2 frames sent.
    if (st->frame_samples)
        st->frames_sent = st->samples_sent / st->frame_samples;
    else
        st->frames_sent++;

    // The object that reaches the limit is kept; the next send for the stream gets AVERROR_EOF.
    if (st->frames_sent >= st->frames_max) {
        ff::av_log(sq->logctx, AV_LOG_DEBUG, "sq: %u frames_max %s reached\n", stream_idx,
                   std::to_string(st->frames_max).c_str());
        finish_stream(sq, stream_idx);
    }
    return 0;
}

int sq_receive(SyncQueue* sq, int stream_idx, SyncQueueFrame frame) {
    MOVANTA_ASSERT(stream_idx < static_cast<int>(sq->nb_streams));
    // The destination must be empty; release leftovers rather than leak them.
    frame_unref(sq, frame);
    int ret = receive_internal(sq, stream_idx, frame);
    // The queue overflowed: after a heartbeat for the lagging streams, try again.
    if (ret == AVERROR(EAGAIN) && overflow_heartbeat(sq, stream_idx)) ret = receive_internal(sq, stream_idx, frame);
    return ret;
}

void sq_pacing(const SyncQueue* sq, uint8_t* waiting, uint8_t* wanted) {
    bool any_waiting = false;
    for (unsigned int i = 0; i < sq->nb_streams; i++) {
        const SyncQueueStream& st = sq->streams[i];
        // The same completeness test as in receive_for_stream, without its exception for finished
        // streams, which need no more input anyway.
        waiting[i] = !st.finished && ff::av_fifo_can_read(st.fifo) &&
                     static_cast<uint64_t>(st.frame_samples) <= st.samples_queued;
        any_waiting |= waiting[i] != 0;
        wanted[i] = 0;
    }
    if (!any_waiting || !sq->have_limiting) return;
    if (sq->head_stream >= 0) {
        // A finished head stream cannot be asked for more input, so no stream is marked as wanted
        // then.
        wanted[sq->head_stream] = !sq->streams[sq->head_stream].finished;
        return;
    }
    for (unsigned int i = 0; i < sq->nb_streams; i++) {
        const SyncQueueStream& st = sq->streams[i];
        wanted[i] = st.limiting && !st.finished && st.head_ts == AV_NOPTS_VALUE;
    }
}
