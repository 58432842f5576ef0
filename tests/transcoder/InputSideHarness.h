// The engine's input side on a job's scheduler with fake consumers: a job
// parses an input-only command line (the real ifile_open), chosen streams are
// decoded (ist_output_add) into fake encoder/muxer pairs that record every
// frame, and the scheduler runs until the end. Frames are recorded with the
// checksum the ffmpeg tool's framemd5 muxer gives for the same frame (raw
// video, packed PCM), so decoding can be compared with the tool.
#pragma once

#include "engine/FFLoad.h"
#include "transcoder/FFmpeg.h"
#include "transcoder/FFmpegDec.h"
#include "transcoder/FFmpegDemux.h"
#include "platform/MainThread.h"
#include "tests/support/FakeNodes.h"
#include "tests/support/MediaFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace inputside {

struct TFrameRecord {
    std::string md5;
    int64_t pts = AV_NOPTS_VALUE;
    AVRational tb{0, 1};
    int format = -1;
    int nb_samples = 0;
    std::string text; // subtitles: the ASS text of the first rectangle
    int64_t sub_start_ms = 0, sub_end_ms = 0;
};

inline std::string Hex(const uint8_t* d, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

// The checksum framemd5 computes for the frame after the tool's rawvideo or
// packed-PCM encoder.
inline std::string FrameMD5(const AVFrame* f, AVMediaType type) {
    std::vector<uint8_t> buf;
    if (type == AVMEDIA_TYPE_VIDEO) {
        const AVPixelFormat fmt = AVPixelFormat(f->format);
        const int size = ff::av_image_get_buffer_size(fmt, f->width, f->height, 1);
        if (size <= 0) return "";
        buf.resize(size_t(size));
        ff::av_image_copy_to_buffer(buf.data(), size, f->data, f->linesize, fmt, f->width, f->height, 1);
    } else if (type == AVMEDIA_TYPE_AUDIO) {
        const AVSampleFormat fmt = AVSampleFormat(f->format);
        const int bps = ff::av_get_bytes_per_sample(fmt);
        const int ch = f->ch_layout.nb_channels;
        buf.resize(size_t(bps) * ch * f->nb_samples);
        if (ff::av_sample_fmt_is_planar(fmt)) {
            uint8_t* out = buf.data();
            for (int s = 0; s < f->nb_samples; s++)
                for (int c = 0; c < ch; c++, out += bps)
                    std::memcpy(out, f->extended_data[c] + size_t(s) * bps, size_t(bps));
        } else {
            std::memcpy(buf.data(), f->data[0], buf.size());
        }
    } else {
        return "";
    }
    uint8_t sum[16];
    ff::av_md5_sum(sum, buf.data(), buf.size());
    return Hex(sum, 16);
}

struct TSink {
    AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
    testsupport::FakeEncoder* enc = nullptr;
    testsupport::FakeMuxer* mux = nullptr;
    std::mutex lock;
    std::vector<TFrameRecord> frames;

    std::vector<TFrameRecord> Frames() {
        std::lock_guard<std::mutex> lk(lock);
        return frames;
    }
};

class TInputRun {
public:
    TInputRun() {
        job = std::make_unique<TCustomFFmpeg>();
        sch = sch_alloc(static_cast<TBaseFFmpeg*>(job.get()));
        graph = std::make_unique<testsupport::FakeGraph>(sch);
    }
    ~TInputRun() {
        if (sch) sch_stop(sch, nullptr);
        job->Pipeline().FreeFiles(*job);
        ff::av_freep(&job->Finput_files);
        sch_free(&sch);
        graph.reset();
        job.reset();
    }
    TInputRun(const TInputRun&) = delete;
    TInputRun& operator=(const TInputRun&) = delete;

    // Decoders run single-threaded: FFmpeg's own codec threads are not
    // instrumented for ThreadSanitizer, which then misreads their hand-over
    // of frame memory.
    int Parse(const std::vector<std::string>& args) {
        std::vector<std::string> copy;
        for (const std::string& a : args) {
            if (a == "-i") {
                copy.push_back("-threads");
                copy.push_back("1");
            }
            copy.push_back(a);
        }
        std::vector<char*> argv;
        for (std::string& a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        return ffmpeg_parse_options(*job, int(copy.size()), argv.data(), sch);
    }

    TInputFile* File(int i) { return job->Finput_files[i]; }

    // Decodes stream `stream` of input `file` into a recording sink; the
    // sink's frames are complete once Run returned.
    // With checksums false the sink does not read the pictures and samples:
    // decoders that hand out the packet's own memory (raw video) release it
    // from their thread through FFmpeg's atomics, which ThreadSanitizer does
    // not see, so reading such frames reports a false race.
    TSink* Decode(int file, int stream, bool checksums = true) {
        TInputStream* ist = File(file)->streams[stream];
        // An encoded output stream: only its encoder's presence matters here.
        outputs.emplace_back();
        outputs.back().enc = reinterpret_cast<TEncoder*>(&outputs.back());
        const int dec_idx = ist_output_add(ist, &outputs.back());
        if (dec_idx < 0) {
            ADD_FAILURE() << "ist_output_add: " << dec_idx;
            return nullptr;
        }
        sinks.emplace_back();
        TSink* sink = &sinks.back();
        sink->type = ist->par->codec_type;
        sink->enc = &graph->AddEncoder(false);
        sink->mux = &graph->AddMuxer(1);
        EXPECT_GE(graph->Connect(SCH_ENC(unsigned(sink->enc->idx)), SCH_MSTREAM(unsigned(sink->mux->idx), 0)), 0);
        EXPECT_GE(graph->Connect(SCH_DEC_OUT(unsigned(dec_idx), 0), SCH_ENC(unsigned(sink->enc->idx))), 0);
        sink->enc->on_frame = [sink, checksums](testsupport::FakeEncoder&, const AVFrame* f) {
            TFrameRecord r;
            r.pts = f->pts;
            r.tb = f->time_base;
            r.format = f->format;
            r.nb_samples = f->nb_samples;
            if (sink->type == AVMEDIA_TYPE_SUBTITLE) {
                const auto* sub = reinterpret_cast<const AVSubtitle*>(f->buf[0]->data);
                if (sub->num_rects && sub->rects[0]->ass) r.text = sub->rects[0]->ass;
                r.sub_start_ms = sub->pts / 1000 + sub->start_display_time;
                r.sub_end_ms = sub->pts / 1000 + sub->end_display_time;
            } else if (checksums) {
                r.md5 = FrameMD5(f, sink->type);
            }
            std::lock_guard<std::mutex> lk(sink->lock);
            sink->frames.push_back(std::move(r));
        };
        return sink;
    }

    // Starts the scheduler and waits (generously) for the end; the merged
    // result of every node.
    int Run() {
        int ret = graph->Start();
        if (ret < 0) return ret;
        // The hooks' picture conversions hand work to the main thread (this
        // one): serve it while waiting.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        int64_t ts = 0;
        bool ended = false;
        while (!ended && std::chrono::steady_clock::now() < deadline) {
            plat::CheckSynchronize();
            ended = sch_wait(sch, 10000, &ts) != 0;
        }
        EXPECT_TRUE(ended) << "the run did not end";
        return sch_stop(sch, nullptr);
    }

    std::unique_ptr<TCustomFFmpeg> job;
    Scheduler* sch = nullptr;
    std::unique_ptr<testsupport::FakeGraph> graph;
    std::deque<TSink> sinks;
    std::deque<TOutputStream> outputs;
};

// One line of the tool's framemd5 output.
struct TRefFrame {
    int64_t pts = 0;
    int64_t duration = 0;
    std::string md5;
};

struct TRefStream {
    AVRational tb{0, 1};
    std::vector<TRefFrame> frames;
};

// framemd5 of one stream of `file` by the ffmpeg tool (raw video / PCM of
// `pcm_codec`), all frames passed through as decoded.
inline TRefStream ToolFrameMD5(const std::string& file, int stream, const std::string& pcm_codec = "") {
    std::string cmd = "ffmpeg -nostdin -v error -i '" + file + "' -map 0:" + std::to_string(stream) +
                      " -fps_mode passthrough -c:v rawvideo" + (pcm_codec.empty() ? "" : " -c:a " + pcm_codec) +
                      " -f framemd5 -";
    std::string out;
    TRefStream ref;
    if (testsupport::RunCommand(cmd, &out) != 0) {
        ADD_FAILURE() << cmd << "\n" << out;
        return ref;
    }
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("#tb 0:", 0) == 0) {
            std::sscanf(line.c_str(), "#tb 0: %d/%d", &ref.tb.num, &ref.tb.den);
            continue;
        }
        if (line.empty() || line[0] == '#') continue;
        long long st = 0, dts = 0, pts = 0, dur = 0, size = 0;
        char hash[64] = {};
        if (std::sscanf(line.c_str(), "%lld, %lld, %lld, %lld, %lld, %63s", &st, &dts, &pts, &dur, &size, hash) == 6)
            ref.frames.push_back({pts, dur, hash});
    }
    return ref;
}

// The tool's PCM encoder of the packed form of a decoded sample format.
inline std::string PcmCodecFor(int sample_fmt) {
    switch (ff::av_get_packed_sample_fmt(AVSampleFormat(sample_fmt))) {
    case AV_SAMPLE_FMT_U8:
        return "pcm_u8";
    case AV_SAMPLE_FMT_S16:
        return "pcm_s16le";
    case AV_SAMPLE_FMT_S32:
        return "pcm_s32le";
    case AV_SAMPLE_FMT_FLT:
        return "pcm_f32le";
    case AV_SAMPLE_FMT_DBL:
        return "pcm_f64le";
    default:
        return "";
    }
}

} // namespace inputside
