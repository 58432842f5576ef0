/*
 * Decodes media files into stamped frames, runs such frames through the scheduler, and makes
 * checksums to compare them by. A source registers as a decoder behind a fake demuxer and sends
 * prepared frames where decoded ones would go; a sink registers as an encoder in front of a fake
 * muxer and keeps what arrives. Both run on scheduler threads, so a sink's frame list is guarded
 * by its lock. The checksum helpers give either the ffmpeg tool's framemd5 lines or the MD5 of a
 * single picture in memory.
 */
#include "tests/support/FrameNodes.h"

#include "engine/FFEntryPoints.h"
#include "engine/ThreadQueue.h"
#include "tests/support/MediaFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace testsupport {

namespace {

// The decoder's frames, stamped: pts from the best-effort timestamp, time
// base of the stream, duration from the packet.
void ReceiveAll(AVCodecContext* ctx, AVRational tb, DecodedStream& out) {
    // Drains the decoder until it has no more to give for now. Any negative result ends the loop,
    // be it EAGAIN, end of stream or an error.
    while (true) {
        ffh::FramePtr f(ff::av_frame_alloc());
        if (ff::avcodec_receive_frame(ctx, f.get()) < 0) return;
        f->pts = f->best_effort_timestamp;
        stamp_frame(f.get(), tb);
        out.frames.push_back(std::move(f));
    }
}

} // namespace

// Each early return records a test failure and hands back a result without frames, so callers need
// to cope with an empty list.
DecodedStream DecodeFile(const std::string& path, AVMediaType type) {
    DecodedStream out;
    AVFormatContext* raw = nullptr;
    if (ff::avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << path;
        return out;
    }
    // Ownership starts only after a successful open, because a failed avformat_open_input frees
    // the context itself.
    ffh::FormatInputPtr fmt(raw);
    if (ff::avformat_find_stream_info(fmt.get(), nullptr) < 0) {
        ADD_FAILURE() << "no stream info in " << path;
        return out;
    }
    const int si = ff::av_find_best_stream(fmt.get(), type, -1, -1, nullptr, 0);
    if (si < 0) {
        ADD_FAILURE() << "no stream of that type in " << path;
        return out;
    }
    AVStream* st = fmt->streams[si];
    out.time_base = st->time_base;
    out.frame_rate = ff::av_guess_frame_rate(fmt.get(), st, nullptr);
    size_t size = 0;
    const uint8_t* sd = ff::av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
    // Side data shorter than the matrix is ignored, so the copy cannot read past its end.
    if (sd && size >= sizeof out.matrix) {
        out.has_matrix = true;
        std::memcpy(out.matrix, sd, sizeof out.matrix);
    }
    const AVCodec* codec = ff::avcodec_find_decoder(st->codecpar->codec_id);
    ffh::CodecContextPtr ctx(ff::avcodec_alloc_context3(codec));
    ff::avcodec_parameters_to_context(ctx.get(), st->codecpar);
    // The codec parameters carry no time base, so the decoder has to be told the unit of the
    // packet timestamps.
    ctx->pkt_timebase = st->time_base;
    if (!codec || ff::avcodec_open2(ctx.get(), codec, nullptr) < 0) {
        ADD_FAILURE() << "cannot open the decoder of " << path;
        return out;
    }
    ffh::PacketPtr pkt(ff::av_packet_alloc());
    while (ff::av_read_frame(fmt.get(), pkt.get()) >= 0) {
        if (pkt->stream_index == si) {
            ff::avcodec_send_packet(ctx.get(), pkt.get());
            // Emptying the decoder after each packet makes room for the next one.
            ReceiveAll(ctx.get(), st->time_base, out);
        }
        ff::av_packet_unref(pkt.get());
    }
    // A null packet starts the flush; without it, frames held back for reordering or by decoder
    // delay would be lost.
    ff::avcodec_send_packet(ctx.get(), nullptr);
    ReceiveAll(ctx.get(), st->time_base, out);
    return out;
}

// Clones share the picture buffers by reference but have their own fields. Frames without buffers
// are rebuilt by hand so that the copy stays without data too.
std::vector<ffh::FramePtr> CloneFrames(const std::vector<ffh::FramePtr>& frames) {
    std::vector<ffh::FramePtr> out;
    for (const auto& f : frames) {
        if (f->buf[0]) {
            out.emplace_back(ff::av_frame_clone(f.get()));
        } else {
            // A frame that carries only parameters.
            out.emplace_back(ff::av_frame_alloc());
            ff::av_frame_copy_props(out.back().get(), f.get());
            out.back()->format = f->format;
            out.back()->width = f->width;
            out.back()->height = f->height;
        }
    }
    return out;
}

// --- Source ------------------------------------------------------------------

int FrameSource::Thread(void* arg) {
    FrameSource* s = static_cast<FrameSource*>(arg);
    s->Begin();
    ffh::PacketPtr pkt(ff::av_packet_alloc());
    size_t next = 0;
    int ret = 0;
    int64_t end_pts = AV_NOPTS_VALUE;
    AVRational end_tb{1, 1};

    auto send_next = [&]() {
        if (s->before_send) s->before_send(static_cast<int>(next));
        AVFrame* f = s->frames[next++].get();
        // Remembers where the stream ends for the closing marker: pts 80 with duration 40 gives
        // 120. It is read before the send, so it does not depend on what the send leaves in the
        // frame. A frame without pts keeps the earlier end.
        if (f->pts != AV_NOPTS_VALUE) {
            end_pts = f->pts + frame_duration(f);
            end_tb = f->time_base;
        }
        const int r = sch_dec_send(s->sch, s->idx, 0, f);
        if (r >= 0) s->sent.fetch_add(1);
        return r;
    };

    while (true) {
        ret = sch_dec_receive(s->sch, s->idx, pkt.get());
        if (ret < 0) break;
        ff::av_packet_unref(pkt.get());
        // Packets only set the pace, one frame for each. Once the frames run out, further packets
        // are just consumed.
        if (next < s->frames.size() && (ret = send_next()) < 0) break;
    }
    // End of input is a normal finish; as 0 it lets frames that had no packet of their own still
    // go out below.
    if (ret == AVERROR_EOF) ret = 0;
    while (ret >= 0 && next < s->frames.size())
        ret = send_next();
    if (ret >= 0 && s->send_eof_frame) {
        // The marker has no data. If no frame had a pts, its own stays AV_NOPTS_VALUE.
        ffh::FramePtr eof(ff::av_frame_alloc());
        eof->opaque = reinterpret_cast<void*>(s->eof_marker);
        eof->pts = end_pts;
        stamp_frame(eof.get(), end_tb);
        ret = sch_dec_send(s->sch, s->idx, 0, eof.get());
    }
    if (ret == AVERROR_EOF) ret = 0;
    s->last_result.store(ret);
    return s->End(ret);
}

// --- Sink --------------------------------------------------------------------

int FrameSink::Thread(void* arg) {
    FrameSink* s = static_cast<FrameSink*>(arg);
    s->Begin();
    ffh::FramePtr frame(ff::av_frame_alloc());
    int ret = 0;
    while (true) {
        ret = sch_enc_receive(s->sch, s->idx, frame.get());
        if (ret == AVERROR_EOF) {
            s->eof.store(true);
            ret = 0;
            break;
        }
        if (ret < 0) break;
        {
            // Frames() may run on another thread meanwhile. Moving the reference leaves the local
            // frame blank for the next receive.
            std::lock_guard<std::mutex> lk(s->lock);
            s->frames.emplace_back(ff::av_frame_alloc());
            ff::av_frame_move_ref(s->frames.back().get(), frame.get());
        }
        // Counted after storing, so whoever sees a count of n finds at least n frames in the list.
        s->received.fetch_add(1);
    }
    return s->End(ret);
}

std::vector<ffh::FramePtr> FrameSink::Frames() const {
    std::lock_guard<std::mutex> lk(lock);
    return CloneFrames(frames);
}

// --- Rig ---------------------------------------------------------------------

FrameSource& FrameRig::AddSource(std::vector<ffh::FramePtr> frames) {
    FakeDemuxStream st;
    // One packet per frame keeps the source in step with its demuxer; the size must be taken
    // before the frames are moved away below.
    st.nb_packets = static_cast<int>(frames.size());
    FakeDemuxer& d = graph.AddDemuxer({st});
    auto s = std::make_unique<FrameSource>("source" + std::to_string(sources_.size()));
    s->sch = graph.sch;
    s->frames = std::move(frames);
    // The scheduler keeps this raw pointer for the thread. The object lives on the heap, so moving
    // its owner into the list later does not change the address.
    s->idx = sch_add_dec(graph.sch, FrameSource::Thread, s.get(), 0);
    EXPECT_GE(sch_connect(graph.sch, SCH_DSTREAM(d.idx, 0), SCH_DEC_IN(s->idx)), 0);
    sources_.push_back(std::move(s));
    return *sources_.back();
}

FrameSink& FrameRig::AddSink() {
    auto s = std::make_unique<FrameSink>("sink" + std::to_string(sinks_.size()));
    s->sch = graph.sch;
    s->idx = sch_add_enc(graph.sch, FrameSink::Thread, s.get(), nullptr);
    FakeMuxer& m = graph.AddMuxer(1);
    EXPECT_GE(sch_connect(graph.sch, SCH_ENC(s->idx), SCH_MSTREAM(m.idx, 0)), 0);
    // There is no open callback to mark the muxer stream ready, so it is done here.
    EXPECT_GE(sch_mux_stream_ready(graph.sch, m.idx, 0), 0);
    sinks_.push_back(std::move(s));
    return *sinks_.back();
}

// --- The tool's checksums -------------------------------------------------------

std::vector<std::string> ToolFrameMD5(const std::string& args) {
    const std::string dir = MakeTempDir("framemd5");
    const std::string file = dir + "out.md5";
    std::string log;
    const int rc = RunCommand("ffmpeg -nostdin -v error -y " + args + " -f framemd5 " + file, &log);
    std::vector<std::string> lines;
    if (rc != 0) {
        ADD_FAILURE() << "ffmpeg failed: " << args << "\n" << log;
        return lines;
    }
    FILE* f = std::fopen(file.c_str(), "r");
    char buf[1024];
    while (f && std::fgets(buf, sizeof buf, f)) {
        std::string l(buf);
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r'))
            l.pop_back();
        // Header lines of the framemd5 format begin with '#'; only the lines per frame are kept.
        if (!l.empty() && l[0] != '#') lines.push_back(l);
    }
    if (f) std::fclose(f);
    std::remove(file.c_str());
    std::remove(dir.c_str());
    return lines;
}

std::vector<int64_t> FrameMD5Pts(const std::vector<std::string>& lines) {
    std::vector<int64_t> pts;
    for (const std::string& l : lines) {
        long long st, dts, p;
        // The third column is the pts: "0, 5, 7, ..." yields 7. Lines that do not begin with three
        // numbers are skipped.
        if (std::sscanf(l.c_str(), "%lld, %lld, %lld", &st, &dts, &p) == 3) pts.push_back(p);
    }
    return pts;
}

std::string FrameMD5(const AVFrame* frame) {
    if (!frame->data[0]) return "";
    const auto fmt = static_cast<AVPixelFormat>(frame->format);
    // Alignment 1 packs the rows without padding, so the hash does not depend on linesize: a 6x2
    // GRAY8 picture gives 12 bytes even if its rows are 32 bytes apart.
    const int size = ff::av_image_get_buffer_size(fmt, frame->width, frame->height, 1);
    if (size <= 0) return "";
    std::vector<uint8_t> buf(size);
    ff::av_image_copy_to_buffer(buf.data(), size, frame->data, frame->linesize, fmt, frame->width, frame->height, 1);
    uint8_t md5[16];
    ff::av_md5_sum(md5, buf.data(), size);
    // Two digits for each of 16 bytes plus the terminator; each write's terminator is overwritten
    // by the next, and the last lands on index 32.
    char hex[33];
    for (int i = 0; i < 16; i++)
        std::snprintf(hex + 2 * i, 3, "%02x", md5[i]);
    return hex;
}

} // namespace testsupport
