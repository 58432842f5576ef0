/*
 * Scripted demuxers, decoders, filters, encoders and muxers that run real scheduler threads
 * without real media. FakeGraph creates the nodes, registers their functions with the scheduler
 * and connects them; then come Start, WaitEnd and Stop. A tag made from stream uid and packet
 * number travels in the opaque field from packet to frame to packet, so what a muxer records can
 * be traced to its source. Counters, hooks and sequence numbers let a test steer the threads and
 * compare the order of events.
 */
#include "tests/support/FakeNodes.h"

#include "engine/FFEntryPoints.h"
#include "engine/ThreadQueue.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <type_traits>

namespace testsupport {

namespace {

// One counter for the whole process, so events from different threads and nodes can be put in a
// single order. The first number handed out is 1.
std::atomic<uint64_t> g_seq{0};

// FFmpeg passes the logging context itself, so the cast holds only for contexts that are FakeNode
// objects.
const char* fake_item_name(void* ctx) {
    return static_cast<FakeNode*>(ctx)->name.c_str();
}

// Gives the nodes a class of their own for FFmpeg's log. It is static because nodes keep a pointer
// to it.
const AVClass* fake_class() {
    static const AVClass cls = [] {
        AVClass c{};
        c.class_name = "FakeNode";
        c.item_name = fake_item_name;
        c.version = LIBAVUTIL_VERSION_INT;
        return c;
    }();
    return &cls;
}

// Stored in the opaque field of a frame without buffers, this tells a filter that its input has
// ended.
constexpr intptr_t kEofMarker = -1;

// Frees the packet on the many early returns of the thread functions.
struct PacketPtr {
    AVPacket* p = ff::av_packet_alloc();
    ~PacketPtr() { ff::av_packet_free(&p); }
};

struct FramePtr {
    AVFrame* f = ff::av_frame_alloc();
    ~FramePtr() { ff::av_frame_free(&f); }
};

} // namespace

uint64_t NextSeq() {
    return ++g_seq;
}

void Gate::Open() {
    std::lock_guard<std::mutex> lk(m_);
    // A second Open keeps the first sequence number, so OpenedAt tells when the gate really
    // opened.
    if (!open_) {
        open_ = true;
        opened_at_ = NextSeq();
    }
    cv_.notify_all();
}

void Gate::Wait() {
    std::unique_lock<std::mutex> lk(m_);
    // The condition is tested before sleeping, so a gate opened earlier lets the caller straight
    // through.
    cv_.wait(lk, [this] { return open_; });
}

bool Gate::IsOpen() const {
    std::lock_guard<std::mutex> lk(m_);
    return open_;
}

uint64_t Gate::OpenedAt() const {
    std::lock_guard<std::mutex> lk(m_);
    return opened_at_;
}

// Polls about once per millisecond on the caller's thread. No lock is held, so the predicate must
// do its own synchronising.
bool WaitUntil(const std::function<bool()>& pred, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!pred()) {
        // One last look, since the condition may have come true during the sleep that crossed the
        // deadline.
        if (std::chrono::steady_clock::now() > deadline) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

FakeNode::FakeNode(std::string n) : av_class(fake_class()), name(std::move(n)) {}

void FakeNode::Begin() {
    thread = std::this_thread::get_id();
    started_at.store(NextSeq());
    running.store(true);
}

// Hands ret back so that a thread function can finish with a single return statement. The done
// flag is stored last: whoever sees it set also sees the result and the end number.
int FakeNode::End(int ret) {
    ended_at.store(NextSeq());
    result.store(ret);
    running.store(false);
    done.store(true);
    return ret;
}

// --- Demuxer -----------------------------------------------------------------

int FakeDemuxer::Thread(void* arg) {
    // Sends the packets of its streams merged by time, until each stream has sent its share or
    // been closed by the scheduler. It can then send a flush.
    FakeDemuxer* d = static_cast<FakeDemuxer*>(arg);
    d->Begin();
    PacketPtr pkt;
    std::vector<int> next(d->streams.size(), 0);

    while (true) {
        // The unfinished stream whose next packet comes first.
        int best = -1;
        int64_t best_us = 0;
        for (size_t i = 0; i < d->streams.size(); i++) {
            const FakeDemuxStream& st = d->streams[i];
            if (st.eof || next[i] >= st.nb_packets) continue;
            // Times are compared in microseconds because streams may differ in time base. With
            // start 0, duration 1 and time base 1/25, packet 3 lies at 120000. On a tie the lower
            // stream index goes first.
            const int64_t us = ff::av_rescale_q(st.start + next[i] * st.duration, st.tb, AV_TIME_BASE_Q);
            if (best < 0 || us < best_us) {
                best = static_cast<int>(i);
                best_us = us;
            }
        }
        if (best < 0) break;

        FakeDemuxStream& st = d->streams[best];
        const int seq = next[best]++;
        // Counts accepted packets over all streams: 5 makes the sixth attempt fail, 0 fails before
        // the first send, and a negative value turns this off.
        if (d->fail_after >= 0 && d->total_sent.load() >= d->fail_after) return d->End(d->fail_error);
        if (d->before_send) d->before_send(*d, best, seq);

        int ret = ff::av_new_packet(pkt.p, 16);
        if (ret < 0) return d->End(ret);
        // Holds just the low byte, so it repeats after 256 packets; the full number is in the tag.
        pkt.p->data[0] = static_cast<uint8_t>(seq);
        pkt.p->stream_index = best;
        // Otherwise the packet goes out without timestamps or duration, as av_new_packet left it.
        if (st.with_dts) {
            pkt.p->pts = pkt.p->dts = st.start + seq * st.duration;
            pkt.p->duration = st.duration;
        }
        stamp_packet(pkt.p, st.tb);
        pkt.p->opaque = reinterpret_cast<void*>(static_cast<intptr_t>(MakeTag(st.uid, seq)));
        pkt.p->flags |= AV_PKT_FLAG_KEY;

        ret = sch_demux_send(d->sch, d->idx, pkt.p, d->send_flags);
        // Releases whatever the send left behind, so the next av_new_packet starts from an empty
        // packet.
        ff::av_packet_unref(pkt.p);
        // The receivers of this stream want no more. It is left out of the selection from now on
        // while the others continue.
        if (ret == AVERROR_EOF) {
            st.eof = true;
            continue;
        }
        if (ret == AVERROR_EXIT) return d->End(0); // terminated: a normal end
        if (ret < 0) {
            d->last_error.store(ret);
            return d->End(ret);
        }
        st.sent++;
        d->total_sent.fetch_add(1);
    }

    // A flush is a packet without data and with stream index -1. After the send, the packet's pts
    // and time base are read back as the answer.
    if (d->send_flush_at_end) {
        pkt.p->stream_index = -1;
        const int ret = sch_demux_send(d->sch, d->idx, pkt.p, 0);
        d->flush_result.store(ret);
        if (ret == AVERROR_EXIT) return d->End(0);
        if (ret < 0) return d->End(ret);
        // Stored before the atomic timestamp, so a reader that has seen the new timestamp can read
        // the time base too.
        d->flush_end_tb = pkt.p->time_base;
        d->flush_end_ts.store(pkt.p->pts);
        ff::av_packet_unref(pkt.p);
    }
    return d->End(0);
}

// --- Decoder -----------------------------------------------------------------

int FakeDecoder::Thread(void* arg) {
    // Turns each data packet into one frame and offers it to the open outputs. Flushes and
    // heartbeats are counted and produce no frame.
    FakeDecoder* dec = static_cast<FakeDecoder*>(arg);
    dec->Begin();
    PacketPtr pkt;
    FramePtr frame;
    std::vector<bool> out_done(dec->nb_outputs, false);
    int64_t last_end = AV_NOPTS_VALUE;
    AVRational last_tb = {1, 1};
    // Set by a flush and used up by the next receive: the packet passed to that call carries the
    // answer in and the next packet out.
    bool reply = false;
    int ret = 0;

    while (true) {
        if (reply) {
            // Answer the flush with the end of the last packet.
            pkt.p->pts = last_end;
            pkt.p->time_base = last_tb;
            reply = false;
        }
        if (dec->before_receive) dec->before_receive(*dec, dec->received.load());
        ret = sch_dec_receive(dec->sch, dec->idx, pkt.p);
        if (ret == AVERROR_EOF) {
            dec->eof.store(true);
            // The end of input is a normal end. Clearing ret lets the end markers below go out.
            ret = 0;
            break;
        }
        if (ret < 0) break;

        // Packets without data are control messages: index -1 is a flush, another index is a
        // heartbeat.
        if (!pkt.p->data) {
            if (pkt.p->stream_index == -1) {
                dec->flushes.fetch_add(1);
                // Leaves with the flush unanswered and without sending end markers.
                if (dec->exit_on_flush) {
                    ff::av_packet_unref(pkt.p);
                    return dec->End(0);
                }
                reply = true;
            } else {
                dec->heartbeats.fetch_add(1);
            }
            ff::av_packet_unref(pkt.p);
            continue;
        }

        dec->received.fetch_add(1);
        const int64_t tag = static_cast<int64_t>(reinterpret_cast<intptr_t>(pkt.p->opaque));
        dec->tags.push_back(tag);
        // The end of a packet is its pts plus duration, so 10 and 2 give 12. A packet without pts
        // leaves the previous end in place.
        if (pkt.p->pts != AV_NOPTS_VALUE) last_end = pkt.p->pts + pkt.p->duration;
        last_tb = pkt.p->time_base;

        if (dec->audio) {
            frame.f->format = AV_SAMPLE_FMT_S16;
            ff::av_channel_layout_default(&frame.f->ch_layout, 1);
            frame.f->sample_rate = dec->sample_rate;
            // Converts the duration to samples: 20 ms at 48000 Hz gives 960. The minimum of 1
            // below is needed because FFmpeg allocates no audio buffer for zero samples.
            frame.f->nb_samples =
                static_cast<int>(ff::av_rescale_q(pkt.p->duration, pkt.p->time_base, AVRational{1, dec->sample_rate}));
            if (frame.f->nb_samples <= 0) frame.f->nb_samples = 1;
        } else {
            frame.f->format = AV_PIX_FMT_GRAY8;
            frame.f->width = 4;
            frame.f->height = 4;
        }
        ret = ff::av_frame_get_buffer(frame.f, 0);
        if (ret < 0) break;
        frame.f->pts = pkt.p->pts;
        stamp_frame(frame.f, pkt.p->time_base);
        set_frame_duration(frame.f, pkt.p->duration);
        frame.f->opaque = pkt.p->opaque;
        ff::av_packet_unref(pkt.p);

        // Deliver to every output that still takes frames.
        for (unsigned o = 0; o < dec->nb_outputs; o++) {
            if (out_done[o]) continue;
            AVFrame* to_send = frame.f;
            FramePtr copy;
            // The outputs before the last get a new reference and the last gets the frame itself.
            // With three outputs, 0 and 1 receive references and 2 the original.
            if (o + 1 < dec->nb_outputs) {
                ret = ff::av_frame_ref(copy.f, frame.f);
                if (ret < 0) return dec->End(ret);
                to_send = copy.f;
            }
            ret = sch_dec_send(dec->sch, dec->idx, o, to_send);
            ff::av_frame_unref(to_send);
            // Closes this one output; the rest still get the frame.
            if (ret == AVERROR_EOF) {
                out_done[o] = true;
                ret = 0;
            } else if (ret < 0) {
                return dec->End(ret);
            }
        }
        ff::av_frame_unref(frame.f);
        // Counts decoded frames, not deliveries, so two outputs still add 1.
        dec->sent.fetch_add(1);
        // Stays true when there are no outputs, so such a decoder stops after its first data
        // packet.
        bool all_done = true;
        for (bool b : out_done)
            all_done = all_done && b;
        if (all_done) break;
    }

    // Outputs that are still open get a frame without buffers that carries the end time and the
    // marker FakeFilter looks for.
    if (ret >= 0 && dec->send_eof_frame) {
        for (unsigned o = 0; o < dec->nb_outputs; o++) {
            if (out_done[o]) continue;
            frame.f->pts = last_end;
            stamp_frame(frame.f, last_tb);
            frame.f->opaque = reinterpret_cast<void*>(kEofMarker);
            const int err = sch_dec_send(dec->sch, dec->idx, o, frame.f);
            ff::av_frame_unref(frame.f);
            if (err < 0 && err != AVERROR_EOF) return dec->End(err);
        }
    }
    return dec->End(ret);
}

// --- Filter graph ------------------------------------------------------------

int FakeFilter::Thread(void* arg) {
    // Works in one of two ways. Without inputs it generates frames itself; with inputs it passes
    // frames on unchanged. Both end by sending a null frame to the outputs still open.
    FakeFilter* fg = static_cast<FakeFilter*>(arg);
    fg->Begin();
    FramePtr frame;
    std::vector<bool> out_done(fg->nb_outputs, false);
    // With no outputs this is true at once, so neither loop below is entered.
    auto all_out_done = [&] {
        for (bool b : out_done)
            if (!b) return false;
        return true;
    };
    // Takes over the frame's content whatever happens, so callers may refill the frame straight
    // away. An output that reports its end is remembered and counts as success.
    auto send = [&](unsigned o, AVFrame* f) -> int {
        if (out_done[o]) {
            ff::av_frame_unref(f);
            return 0;
        }
        const int ret = sch_filter_send(fg->sch, fg->idx, o, f);
        ff::av_frame_unref(f);
        if (ret == AVERROR_EOF) {
            out_done[o] = true;
            return 0;
        }
        return ret;
    };

    if (fg->nb_inputs == 0) {
        // A source graph: each time the scheduler lets it run, one frame per output.
        for (int n = 0; n < fg->source_frames && !all_out_done();) {
            unsigned in = 0;
            int ret = sch_filter_receive(fg->sch, fg->idx, &in, frame.f);
            if (ret == AVERROR_EOF) return fg->End(0);
            // For a graph without inputs, EAGAIN is the permission to produce. Success would mean
            // a frame from an input that does not exist, so it is turned into AVERROR_BUG.
            if (ret != AVERROR(EAGAIN)) return fg->End(ret < 0 ? ret : AVERROR_BUG);
            fg->eagain.fetch_add(1);
            for (unsigned o = 0; o < fg->nb_outputs; o++) {
                frame.f->format = AV_PIX_FMT_GRAY8;
                frame.f->width = frame.f->height = 4;
                ret = ff::av_frame_get_buffer(frame.f, 0);
                if (ret < 0) return fg->End(ret);
                // Frame n starts after n whole durations, so frame 3 with duration 40 has pts 120.
                frame.f->pts = n * fg->source_duration;
                stamp_frame(frame.f, fg->source_tb);
                set_frame_duration(frame.f, fg->source_duration);
                // Each output has its own uid counted up from source_uid, so frames with the same
                // number stay distinct.
                frame.f->opaque = reinterpret_cast<void*>(static_cast<intptr_t>(MakeTag(fg->source_uid + o, n)));
                ret = send(o, frame.f);
                if (ret < 0) return fg->End(ret);
            }
            n++;
        }
        for (unsigned o = 0; o < fg->nb_outputs; o++)
            if (!out_done[o]) sch_filter_send(fg->sch, fg->idx, o, nullptr);
        return fg->End(0);
    }

    fg->received.assign(fg->nb_inputs, 0);
    fg->input_eof.assign(fg->nb_inputs, false);
    int ret = 0;
    while (!all_out_done()) {
        // Ask for the open input that has delivered the fewest frames.
        unsigned want = 0;
        int best = -1;
        for (unsigned i = 0; i < fg->nb_inputs; i++) {
            if (fg->input_eof[i]) continue;
            // Ties go to the lowest index: counts of 3, 1, 1 choose input 1. When the inputs have
            // all ended, want stays 0 and the receive goes on until the scheduler reports the end.
            if (best < 0 || fg->received[i] < best) {
                best = fg->received[i];
                want = i;
            }
        }
        // Passes the wanted input in and brings back the one the frame really came from, so the
        // code below must use in, not want.
        unsigned in = want;
        ret = sch_filter_receive(fg->sch, fg->idx, &in, frame.f);
        if (ret == AVERROR_EOF) {
            fg->eof.store(true);
            ret = 0;
            break;
        }
        if (ret < 0) break;

        if (!frame.f->buf[0] && reinterpret_cast<intptr_t>(frame.f->opaque) == kEofMarker) {
            fg->input_eof[in] = true;
            // Tells the scheduler that nothing more is wanted from this input.
            sch_filter_receive_finish(fg->sch, fg->idx, in);
            ff::av_frame_unref(frame.f);
            continue;
        }
        // Has to be tested before the count below, because received has no element for the control
        // stream.
        if (in == fg->nb_inputs) { // a command on the control stream
            fg->commands.fetch_add(1);
            ff::av_frame_unref(frame.f);
            continue;
        }
        fg->received[in]++;
        // Inputs are spread over the outputs by remainder: with three inputs and two outputs, 0
        // and 2 go to output 0 and 1 goes to output 1.
        ret = send(in % fg->nb_outputs, frame.f);
        if (ret < 0) break;
    }
    if (ret >= 0) {
        for (unsigned o = 0; o < fg->nb_outputs; o++)
            if (!out_done[o]) sch_filter_send(fg->sch, fg->idx, o, nullptr);
    }
    return fg->End(ret);
}

// --- Encoder -----------------------------------------------------------------

int FakeEncoder::Open(void* opaque, const AVFrame* /*frame*/) {
    // A gate lets a test hold the encoder in the middle of opening. A failing open_result returns
    // before the muxer streams are marked ready.
    FakeEncoder* enc = static_cast<FakeEncoder*>(opaque);
    enc->open_calls.fetch_add(1);
    if (enc->open_gate) enc->open_gate->Wait();
    if (enc->open_result < 0) return enc->open_result;
    // Like the real encoder: once open, its muxer streams are ready.
    for (const SchedulerNode& n : enc->ready_targets) {
        const int ret = sch_mux_stream_ready(enc->sch, n.idx, n.idx_stream);
        if (ret < 0) return ret;
    }
    return enc->frame_size;
}

int FakeEncoder::Thread(void* arg) {
    // Makes one packet from each frame it accepts, with the frame's time, duration and tag.
    FakeEncoder* enc = static_cast<FakeEncoder*>(arg);
    enc->Begin();
    FramePtr frame;
    PacketPtr pkt;
    int ret = 0;
    while (true) {
        ret = sch_enc_receive(enc->sch, enc->idx, frame.f);
        if (ret == AVERROR_EOF) {
            enc->eof.store(true);
            ret = 0;
            break;
        }
        if (ret < 0) break;
        if (!frame.f->buf[0]) { // an end-of-stream marker
            ff::av_frame_unref(frame.f);
            continue;
        }
        enc->received.fetch_add(1);
        enc->frame_samples.push_back(frame.f->nb_samples);
        if (enc->on_frame) enc->on_frame(*enc, frame.f);
        // The count already includes this frame, so a delay of 2 swallows frames 1 and 2. They are
        // dropped for good, though on_frame and frame_samples have seen them.
        if (enc->received.load() <= enc->delay) {
            ff::av_frame_unref(frame.f);
            continue;
        }

        ret = ff::av_new_packet(pkt.p, 8);
        if (ret < 0) break;
        // There is no reordering, so decoding and presentation times are equal.
        pkt.p->pts = pkt.p->dts = frame.f->pts;
        pkt.p->duration = frame_duration(frame.f);
        stamp_packet(pkt.p, frame.f->time_base);
        pkt.p->opaque = frame.f->opaque;
        pkt.p->flags |= AV_PKT_FLAG_KEY;
        ff::av_frame_unref(frame.f);

        ret = sch_enc_send(enc->sch, enc->idx, pkt.p);
        ff::av_packet_unref(pkt.p);
        if (ret < 0) break;
    }
    return enc->End(ret);
}

// --- Muxer -------------------------------------------------------------------

int FakeMuxer::Init(void* arg) {
    FakeMuxer* mux = static_cast<FakeMuxer*>(arg);
    mux->init_calls.fetch_add(1);
    return mux->init_result;
}

int FakeMuxer::Thread(void* arg) {
    // Records the packets it receives in order of arrival and can be told to fail, to finish
    // single streams early or to send heartbeats.
    FakeMuxer* mux = static_cast<FakeMuxer*>(arg);
    mux->Begin();
    PacketPtr pkt;
    std::vector<int> per_stream(mux->nb_streams, 0);
    int ret = 0;
    while (true) {
        // Tested before receiving, so 0 fails without taking a packet.
        if (mux->fail_after >= 0 && mux->received.load() >= mux->fail_after) return mux->End(mux->fail_error);
        if (mux->before_receive) mux->before_receive(*mux, mux->received.load());
        ret = sch_mux_receive(mux->sch, mux->idx, pkt.p);
        if (ret == AVERROR_EOF) {
            // The same code has two meanings: a negative index ends the muxer, another index ends
            // just that stream.
            if (pkt.p->stream_index < 0) {
                mux->eof.store(true);
                ret = 0;
                break;
            }
            std::lock_guard<std::mutex> lk(mux->lock);
            mux->stream_eof[pkt.p->stream_index] = true;
            continue;
        }
        if (ret < 0) break;

        FakeMuxPacket rec;
        rec.stream = pkt.p->stream_index;
        rec.pts = pkt.p->pts;
        rec.dts = pkt.p->dts;
        rec.duration = pkt.p->duration;
        rec.tb = pkt.p->time_base;
        rec.tag = static_cast<int64_t>(reinterpret_cast<intptr_t>(pkt.p->opaque));
        rec.seq = NextSeq();
        // Comes before the unref below because the call is handed the packet itself.
        if (rec.stream == mux->heartbeat_stream) {
            const int err = sch_mux_sub_heartbeat(mux->sch, mux->idx, rec.stream, pkt.p);
            if (err < 0) return mux->End(err);
        }
        ff::av_packet_unref(pkt.p);
        {
            std::lock_guard<std::mutex> lk(mux->lock);
            mux->packets.push_back(rec);
        }
        // Raised after the record is stored, so a test that sees a count of n finds at least n
        // packets in the list.
        mux->received.fetch_add(1);
        const int s = rec.stream;
        per_stream[s]++;
        // Streams beyond the end of the list, or with a negative entry, have no limit. The exact
        // match makes the call happen once, at the packet that reaches the limit.
        if (s < static_cast<int>(mux->finish_after.size()) && mux->finish_after[s] >= 0 &&
            per_stream[s] == mux->finish_after[s])
            sch_mux_receive_finish(mux->sch, mux->idx, s);
    }
    return mux->End(ret);
}

int FakeMuxer::Step(void* arg, int stream_idx, AVPacket* pkt, int* stream_eof) {
    // Does the work of Thread for a muxer set to direct mode, one call per event. The calls may
    // come from different threads, so the distinct ones are collected and Begin runs at the first
    // call.
    FakeMuxer* mux = static_cast<FakeMuxer*>(arg);
    {
        std::lock_guard<std::mutex> lk(mux->lock);
        const std::thread::id self = std::this_thread::get_id();
        if (mux->step_threads.empty()) mux->Begin();
        if (std::find(mux->step_threads.begin(), mux->step_threads.end(), self) == mux->step_threads.end())
            mux->step_threads.push_back(self);
    }
    *stream_eof = 0;
    // The end of the whole muxer. Leaving stream_eof at 0 sets this apart from the end of a single
    // stream, which also returns AVERROR_EOF.
    if (stream_idx < 0) {
        mux->eof.store(true);
        mux->End(0);
        return AVERROR_EOF;
    }
    // No packet means that this one stream has ended.
    if (!pkt) {
        std::lock_guard<std::mutex> lk(mux->lock);
        mux->stream_eof[stream_idx] = true;
        return 0;
    }
    if (mux->fail_after >= 0 && mux->received.load() >= mux->fail_after) {
        // The packet is released on the failing path as well as on the normal one.
        ff::av_packet_unref(pkt);
        return mux->End(mux->fail_error);
    }
    FakeMuxPacket rec;
    rec.stream = stream_idx;
    rec.pts = pkt->pts;
    rec.dts = pkt->dts;
    rec.duration = pkt->duration;
    rec.tb = pkt->time_base;
    rec.tag = static_cast<int64_t>(reinterpret_cast<intptr_t>(pkt->opaque));
    rec.seq = NextSeq();
    ff::av_packet_unref(pkt);
    size_t of_stream = 0;
    {
        std::lock_guard<std::mutex> lk(mux->lock);
        mux->packets.push_back(rec);
        // Counts the stream's packets afresh, the new one included, so no counter has to be kept
        // between calls.
        for (const FakeMuxPacket& p : mux->packets)
            of_stream += p.stream == stream_idx;
    }
    mux->received.fetch_add(1);
    if (stream_idx < static_cast<int>(mux->finish_after.size()) && mux->finish_after[stream_idx] >= 0 &&
        of_stream == static_cast<size_t>(mux->finish_after[stream_idx])) {
        *stream_eof = 1;
        return AVERROR_EOF;
    }
    return 0;
}

// Returns a copy made under the lock, so it may be called while the muxer is still running.
std::vector<FakeMuxPacket> FakeMuxer::Packets() const {
    std::lock_guard<std::mutex> lk(lock);
    return packets;
}

std::vector<FakeMuxPacket> FakeMuxer::StreamPackets(int stream) const {
    std::lock_guard<std::mutex> lk(lock);
    std::vector<FakeMuxPacket> out;
    for (const FakeMuxPacket& p : packets)
        if (p.stream == stream) out.push_back(p);
    return out;
}

std::vector<bool> FakeMuxer::StreamEof() const {
    std::lock_guard<std::mutex> lk(lock);
    return stream_eof;
}

// --- Graph -------------------------------------------------------------------

FakeGraph::FakeGraph() {
    sch = sch_alloc(this);
}

// An external scheduler stays the caller's to free.
FakeGraph::FakeGraph(Scheduler* external) : sch(external), owns_sch_(false) {}

FakeGraph::~FakeGraph() {
    // Runs before the member lists are destroyed, while the nodes whose addresses the scheduler
    // holds still exist.
    if (owns_sch_) sch_free(&sch);
}

// Takes ownership and returns a reference that stays valid: the node lives on the heap, so growing
// lists do not move it. That matters because its address is then given to the scheduler.
template <class T> T& FakeGraph::Keep(std::unique_ptr<T> p) {
    T& ref = *p;
    ref.sch = sch;
    nodes_.push_back(&ref);
    if constexpr (std::is_same_v<T, FakeDemuxer>) demuxers_.push_back(std::move(p));
    if constexpr (std::is_same_v<T, FakeDecoder>) decoders_.push_back(std::move(p));
    if constexpr (std::is_same_v<T, FakeFilter>) filters_.push_back(std::move(p));
    if constexpr (std::is_same_v<T, FakeEncoder>) encoders_.push_back(std::move(p));
    if constexpr (std::is_same_v<T, FakeMuxer>) muxers_.push_back(std::move(p));
    return ref;
}

FakeDemuxer& FakeGraph::AddDemuxer(std::vector<FakeDemuxStream> streams) {
    auto d = std::make_unique<FakeDemuxer>("demux" + std::to_string(demuxers_.size()));
    FakeDemuxer& ref = Keep(std::move(d));
    ref.idx = sch_add_demux(sch, FakeDemuxer::Thread, &ref);
    for (FakeDemuxStream& st : streams) {
        // A uid of 0 asks for the next free one; other values are kept, which lets a test choose
        // its own tags.
        if (st.uid == 0) st.uid = next_uid_++;
        sch_add_demux_stream(sch, ref.idx);
    }
    ref.streams = std::move(streams);
    return ref;
}

FakeDecoder& FakeGraph::AddDecoder(bool send_end_ts, bool audio) {
    auto p = std::make_unique<FakeDecoder>("dec" + std::to_string(decoders_.size()));
    FakeDecoder& ref = Keep(std::move(p));
    ref.audio = audio;
    ref.idx = sch_add_dec(sch, FakeDecoder::Thread, &ref, send_end_ts);
    return ref;
}

FakeFilter& FakeGraph::AddFilter(unsigned nb_inputs, unsigned nb_outputs) {
    auto p = std::make_unique<FakeFilter>("graph" + std::to_string(filters_.size()));
    FakeFilter& ref = Keep(std::move(p));
    ref.nb_inputs = nb_inputs;
    ref.nb_outputs = nb_outputs;
    // The list already holds this graph, so the first one gets 1100 and its output 2 uses 1102.
    // Steps of 100 leave room for 100 outputs before uids overlap.
    ref.source_uid = 1000 + 100 * static_cast<uint32_t>(filters_.size());
    ref.idx = sch_add_filtergraph(sch, nb_inputs, nb_outputs, FakeFilter::Thread, &ref);
    return ref;
}

FakeEncoder& FakeGraph::AddEncoder(bool with_open_cb) {
    auto p = std::make_unique<FakeEncoder>("enc" + std::to_string(encoders_.size()));
    FakeEncoder& ref = Keep(std::move(p));
    ref.has_open_cb = with_open_cb;
    ref.idx = sch_add_enc(sch, FakeEncoder::Thread, &ref, with_open_cb ? FakeEncoder::Open : nullptr);
    return ref;
}

FakeMuxer& FakeGraph::AddMuxer(unsigned nb_streams, unsigned queue_size, int sdp_auto) {
    auto p = std::make_unique<FakeMuxer>("mux" + std::to_string(muxers_.size()));
    FakeMuxer& ref = Keep(std::move(p));
    ref.nb_streams = nb_streams;
    ref.stream_eof.assign(nb_streams, false);
    ref.idx = sch_add_mux(sch, FakeMuxer::Thread, FakeMuxer::Init, &ref, sdp_auto, queue_size);
    for (unsigned i = 0; i < nb_streams; i++) {
        const int s = sch_add_mux_stream(sch, ref.idx);
        sch_mux_stream_buffering(sch, ref.idx, s, 50 * 1024 * 1024, 128);
    }
    return ref;
}

void FakeGraph::SetDirect(FakeMuxer& mux) {
    sch_mux_set_direct(sch, mux.idx, FakeMuxer::Step);
}

// Links two nodes and, for a muxer, settles when the stream counts as ready. Scheduler indices are
// used directly as positions in encoders_ and muxers_, so those nodes must have been added through
// this graph in the same order.
int FakeGraph::Connect(SchedulerNode src, SchedulerNode dst) {
    const int ret = sch_connect(sch, src, dst);
    if (ret < 0 || dst.type != SCH_NODE_TYPE_MUX) return ret;
    if (src.type == SCH_NODE_TYPE_ENC) {
        FakeEncoder& enc = *encoders_[src.idx];
        // Without an open callback the stream is ready at once.
        if (!enc.has_open_cb) return sch_mux_stream_ready(sch, dst.idx, dst.idx_stream);
        // Open reports this stream ready later, once the encoder has opened.
        enc.ready_targets.push_back(dst);
    } else if (muxers_[dst.idx]->ready_at_connect) {
        return sch_mux_stream_ready(sch, dst.idx, dst.idx_stream);
    }
    return ret;
}

int FakeGraph::Start() {
    return sch_start(sch);
}

// Asks the scheduler in short slices so that the deadline is noticed. False means time ran out;
// with a timeout of 0 the scheduler is not asked at all.
bool FakeGraph::WaitEnd(int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int64_t ts = 0;
    while (std::chrono::steady_clock::now() < deadline)
        if (sch_wait(sch, 10000, &ts)) return true;
    return false;
}

int FakeGraph::Stop(int64_t* finish_ts) {
    return sch_stop(sch, finish_ts);
}

} // namespace testsupport
