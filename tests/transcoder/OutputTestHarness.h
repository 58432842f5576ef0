// Runs the output side (output files, streams, encoders, muxers) of real
// command lines on a job's scheduler, with sources of the test's own: each
// input file is opened for real and read by a small demuxer node that sends
// its packets as they are (for stream copy); each encoded stream is fed by a
// source node standing in for its filter graph, which generates frames in
// the format the encoder asks for. The muxed files are real and can be
// checked with the ffmpeg tool.
#pragma once

#include "engine/CmdUtils.h"
#include "engine/FFEntryPoints.h"
#include "transcoder/FFmpeg.h"
#include "transcoder/FFmpegInternal.h"
#include "transcoder/FFmpegMuxPriv.h"
#include "transcoder/FFmpegOpt.h"
#include "engine/FFmpegSched.h"
#include "engine/ThreadQueue.h"
#include "tests/support/FFTestEnv.h"
#include "tests/support/MediaFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace outtest {

// Runs the output half of the program from a parsed command line to finished files, with only the
// input side replaced. OutputJob publishes its Harness through Harness::Current and installs the
// hook tables; Parse then reaches OpenInput for inputs, and IstOutputAdd or SimpleGraph when
// output streams are bound. Those calls register TestDemux and TestSource nodes, whose threads
// feed muxers and encoders once Run starts the scheduler. The hooks share one global Harness
// pointer, so only one OutputJob may exist at a time. Call Parse before Run, and read the files
// with Probe after Run has written the trailers.
inline const AVClass* NodeClass() {
    static const AVClass cls = [] {
        AVClass c{};
        c.class_name = "TestSource";
        c.item_name = ff::av_default_item_name;
        c.version = LIBAVUTIL_VERSION_INT;
        return c;
    }();
    return &cls;
}

// A demuxer node over a real input file: sends every packet of every stream.
struct TestDemux {
    // Stays the first member: libav logging takes a context's first pointer as its AVClass.
    const AVClass* cls = NodeClass();
    Scheduler* sch = nullptr;
    int idx = -1;
    // Borrowed from the TInputFile made in OpenInput; ~OutputJob closes it after the scheduler has
    // stopped.
    AVFormatContext* ctx = nullptr;
    std::vector<int> sch_stream; // per container stream: its scheduler stream, -1: not used

    static int Thread(void* arg) {
        TestDemux* d = static_cast<TestDemux*>(arg);
        AVPacket* pkt = ff::av_packet_alloc();
        int ret = 0;
        while ((ret = ff::av_read_frame(d->ctx, pkt)) >= 0) {
            AVStream* st = d->ctx->streams[pkt->stream_index];
            // The container's stream number indexes the table that IstOutputAdd fills during
            // parsing. Packets of streams no output asked for are read and dropped here.
            const int target = d->sch_stream[size_t(pkt->stream_index)];
            if (target < 0) {
                ff::av_packet_unref(pkt);
                continue;
            }
            // From here the packet carries the scheduler's numbering, which may differ from the
            // container's when only some streams are mapped. That is why st is looked up first.
            pkt->stream_index = target;
            // av_read_frame leaves the packet's own time base unset, so it is stamped for whoever
            // receives the timestamps.
            pkt->time_base = st->time_base;
            TFrameData* fd = packet_data(pkt);
            // The estimate is in microseconds: a dts of 40 in a 1/1000 time base becomes 40000.
            // Without a dts there is nothing to convert and dts_est is left as it was.
            if (fd && pkt->dts != AV_NOPTS_VALUE)
                fd->dts_est = ff::av_rescale_q(pkt->dts, st->time_base, AV_TIME_BASE_Q);
            ret = sch_demux_send(d->sch, unsigned(d->idx), pkt, 0);
            ff::av_packet_unref(pkt);
            if (ret < 0) break; // every destination finished, the job stops, or a failure
        }
        ff::av_packet_free(&pkt);
        // End of file and a requested exit are normal endings and become 0; other errors reach the
        // scheduler as the node's result.
        return ret == AVERROR_EOF || ret == AVERROR_EXIT ? 0 : ret;
    }
};

// A source that stands in for a stream's filter graph: `frames` frames of
// the encoder's format (video 25 fps, audio 1024-sample frames at the rate
// asked, else 44100 Hz).
struct TestSource {
    const AVClass* cls = NodeClass();
    Scheduler* sch = nullptr;
    int idx = -1;
    AVMediaType type = AVMEDIA_TYPE_VIDEO;
    int frames = 25;
    int width = 64, height = 48;
    // -1 lets Fill choose: YUV420P for video, planar float for audio.
    int format = -1;
    int sample_rate = 44100;
    AVChannelLayout layout = AV_CHANNEL_LAYOUT_STEREO;

    static int Thread(void* arg) {
        TestSource* s = static_cast<TestSource*>(arg);
        AVFrame* f = ff::av_frame_alloc();
        int ret = 0;
        for (int n = 0; n < s->frames; n++) {
            unsigned in = 0;
            // The node has no inputs, so no frame can arrive. EAGAIN is the go-ahead to produce
            // the next frame, EOF means no more are wanted, and anything else ends the loop.
            ret = sch_filter_receive(s->sch, unsigned(s->idx), &in, f);
            if (ret == AVERROR_EOF) {
                ret = 0;
                break;
            }
            if (ret != AVERROR(EAGAIN)) break;
            ret = s->Fill(f, n);
            if (ret < 0) break;
            ret = sch_filter_send(s->sch, unsigned(s->idx), 0, f);
            // Done even after a failed send: av_frame_get_buffer in the next Fill needs a frame
            // that holds no buffers.
            ff::av_frame_unref(f);
            if (ret == AVERROR_EOF) {
                ret = 0;
                break;
            }
            if (ret < 0) break;
        }
        ff::av_frame_free(&f);
        // The null frame marks the end of output 0. It is sent on every way out of the loop, and
        // its result is ignored so that an earlier error in ret survives.
        sch_filter_send(s->sch, unsigned(s->idx), 0, nullptr);
        return ret == AVERROR(EAGAIN) ? 0 : ret;
    }

    // Turns a blank frame into frame number n, returning 0 or a negative error. Format and
    // dimensions, or sample count and layout, must be set before av_frame_get_buffer, which sizes
    // the planes from them.
    int Fill(AVFrame* f, int n) {
        if (type == AVMEDIA_TYPE_VIDEO) {
            f->format = format >= 0 ? format : AV_PIX_FMT_YUV420P;
            f->width = width;
            f->height = height;
            int ret = ff::av_frame_get_buffer(f, 0);
            if (ret < 0) return ret;
            // Planes after the first get half the rows, rounded up: 48 gives 24, 49 gives 25. The
            // byte depends on frame, row and plane, so successive pictures differ: frame 2, row
            // 10, plane 1 gives 14 + 30 + 50 = 94, wrapping at 256.
            for (int p = 0; p < 4 && f->data[p]; p++)
                for (int y = 0; y < (p ? (height + 1) / 2 : height); y++)
                    memset(f->data[p] + y * f->linesize[p], (n * 7 + y * 3 + p * 50) & 0xff, size_t(f->linesize[p]));
            // Counted in 1/25 s ticks, so the default 25 frames last exactly one second.
            f->pts = n;
            stamp_frame(f, AVRational{1, 25});
            set_frame_duration(f, 1);
            f->sample_aspect_ratio = AVRational{1, 1};
            TFrameData* fd = frame_data(f);
            if (!fd) return AVERROR(ENOMEM);
            fd->frame_rate_filter = AVRational{25, 1};
            fd->bits_per_raw_sample = 8;
        } else {
            f->format = format >= 0 ? format : AV_SAMPLE_FMT_FLTP;
            f->sample_rate = sample_rate;
            int ret = ff::av_channel_layout_copy(&f->ch_layout, &layout);
            if (ret < 0) return ret;
            f->nb_samples = 1024;
            ret = ff::av_frame_get_buffer(f, 0);
            if (ret < 0) return ret;
            // The new buffer's contents are undefined, so it is silenced to make the encoder's
            // input repeatable.
            ff::av_samples_set_silence(f->extended_data, 0, f->nb_samples, f->ch_layout.nb_channels,
                                       AVSampleFormat(f->format));
            // Counted in samples: frame 3 starts at 3072, right where frame 2 (2048 plus 1024)
            // ends, so the audio has no gaps.
            f->pts = int64_t(n) * 1024;
            stamp_frame(f, AVRational{1, sample_rate});
            set_frame_duration(f, 1024);
            TFrameData* fd = frame_data(f);
            if (!fd) return AVERROR(ENOMEM);
            fd->frame_rate_filter = AVRational{0, 1};
            fd->bits_per_raw_sample = 0;
        }
        return 0;
    }
};

// The state of one harness run (one per test; the hooks find it globally).
struct Harness {
    // Both node lists are deques because the scheduler keeps pointers to the elements. Appending
    // to a deque leaves existing elements in place, while a growing vector would move them.
    std::deque<TestDemux> demuxers;
    std::deque<TestSource> sources;
    std::vector<std::string> bound; // "ist:<file>:<stream>" / "source:<type>" in binding order
    // Copied into a source when its stream is bound, so a test must change it before Parse.
    int frames = 25;                // frames per generated source
    // Makes both binding hooks return ENOSYS, so a test can follow a failed binding through the
    // parser.
    bool fail_bind = false;

    // Returns a reference so that OutputJob can set and clear the pointer. The hooks are plain
    // functions with no context argument and find their state here; it is null when no OutputJob
    // exists.
    static Harness*& Current() {
        static Harness* h = nullptr;
        return h;
    }

    static int OpenInput(TBaseFFmpeg& job, const OptionsContext* o, const char* arg, Scheduler* sch) {
        Harness* h = Current();
        AVFormatContext* ctx = nullptr;
        // On failure avformat_open_input frees the context itself, so there is nothing to close.
        int ret = ff::avformat_open_input(&ctx, arg, nullptr, nullptr);
        if (ret < 0) return ret;
        ret = ff::avformat_find_stream_info(ctx, nullptr);
        if (ret < 0) {
            ff::avformat_close_input(&ctx);
            return ret;
        }
        auto* f = new TInputFile();
        // Taken before GROW_ARRAY raises the count, so the first input gets 0. One demuxer is
        // appended in the same call, which keeps demuxers[index] matched to this file for
        // IstOutputAdd.
        f->index = job.Fnb_input_files;
        f->ctx = ctx;
        f->start_time = o->start_time;
        GROW_ARRAY(job.Finput_files, job.Fnb_input_files);
        // The job now holds the file and its context, so a later error return needs no cleanup:
        // ~OutputJob releases them.
        job.Finput_files[job.Fnb_input_files - 1] = f;
        h->demuxers.emplace_back();
        TestDemux& d = h->demuxers.back();
        d.sch = sch;
        d.ctx = ctx;
        d.sch_stream.assign(ctx->nb_streams, -1);
        d.idx = sch_add_demux(sch, TestDemux::Thread, &d);
        if (d.idx < 0) return d.idx;
        for (unsigned i = 0; i < ctx->nb_streams; i++) {
            auto* ist = new TInputStream();
            ist->file_ = f;
            ist->index = int(i);
            ist->st = ctx->streams[i];
            // A separate copy of the parameters, freed by ~OutputJob; the originals belong to the
            // format context.
            ist->par = ff::avcodec_parameters_alloc();
            ff::avcodec_parameters_copy(ist->par, ctx->streams[i]->codecpar);
            GROW_ARRAY(f->streams, f->nb_streams);
            f->streams[f->nb_streams - 1] = ist;
        }
        return 0;
    }

    // Returns the scheduler stream that will carry this input stream's packets, or a negative
    // error. Only stream copy is served.
    static int IstOutputAdd(TInputStream* ist, TOutputStream* ost) {
        Harness* h = Current();
        if (h->fail_bind || ost->enc) return AVERROR(ENOSYS); // decoders are not part of the harness
        h->bound.push_back("ist:" + std::to_string(ist->file_->index) + ":" + std::to_string(ist->index));
        TestDemux& d = h->demuxers[size_t(ist->file_->index)];
        // A reference, so the new number lands in the table the demuxer thread reads. The
        // scheduler stream is created on first use, and a second output copying the same stream
        // gets the same number.
        int& target = d.sch_stream[size_t(ist->index)];
        if (target < 0) {
            target = sch_add_demux_stream(d.sch, unsigned(d.idx));
            if (target < 0) return target;
        }
        return target;
    }

    // Adds a generating node in place of the filter graph and connects it to the encoder. The
    // description is freed unparsed, first thing so that no return path leaks it; filters named in
    // it do not affect the frames.
    static int SimpleGraph(TBaseFFmpeg&, TInputStream* ist, TOutputStream* ost, char* desc, Scheduler* sch,
                           unsigned enc_idx, const TOutputFilterOptions* opts) {
        Harness* h = Current();
        ff::av_free(desc);
        if (h->fail_bind) return AVERROR(ENOSYS);
        // One codec thread: the libraries' own slice threads are not
        // instrumented, and ThreadSanitizer reports their work as races.
        if (!opts->nb_threads) ost->enc_ctx->thread_count = 1;
        h->sources.emplace_back();
        TestSource& s = h->sources.back();
        s.sch = sch;
        s.type = ost->type_;
        s.frames = h->frames;
        if (ost->type_ == AVMEDIA_TYPE_VIDEO) {
            // The size the encoder options ask for wins, then the input's, then 64x48. With no
            // size option, a 320x240 input gives 320x240 frames.
            s.width = opts->width ? opts->width : (ist && ist->par->width ? ist->par->width : 64);
            s.height = opts->height ? opts->height : (ist && ist->par->height ? ist->par->height : 48);
            // Tested with >= 0 because 0 is a real format (YUV420P). Without a fixed format the
            // first of the supported list is used, and -1 leaves the choice to Fill.
            s.format = opts->format >= 0 ? opts->format : (opts->formats ? opts->formats[0] : -1);
        } else {
            s.format = opts->format >= 0 ? opts->format : (opts->formats ? opts->formats[0] : -1);
            s.sample_rate =
                opts->sample_rate ? opts->sample_rate : (opts->sample_rates ? opts->sample_rates[0] : 44100);
            if (opts->ch_layout.nb_channels > 0) ff::av_channel_layout_copy(&s.layout, &opts->ch_layout);
        }
        // Zero inputs and one output, which is what TestSource::Thread relies on when it waits for
        // EAGAIN.
        s.idx = sch_add_filtergraph(sch, 0, 1, TestSource::Thread, &s);
        if (s.idx < 0) return s.idx;
        h->bound.push_back(std::string("source:") + ff::av_get_media_type_string(ost->type_));
        return sch_connect(sch, SCH_FILTER_OUT(unsigned(s.idx), 0), SCH_ENC(enc_idx));
    }

    static int BindOfilter(TBaseFFmpeg&, TOutputFilter*, TOutputStream*, unsigned, const TOutputFilterOptions*) {
        return AVERROR(ENOSYS);
    }
};

// Outputs go through the real of_open; inputs go to the harness. Of the remaining hooks two refuse
// with ENOSYS, and the last reports success without doing anything.
inline const TParseHooks* Hooks() {
    static const TParseHooks hooks = {
        Harness::OpenInput, of_open,
        [](TBaseFFmpeg&, const OptionsContext*, const char*, Scheduler*) { return AVERROR(ENOSYS); },
        [](TBaseFFmpeg&, char* desc, Scheduler*) {
            // The hook owns the description, so it is freed even though the request is refused.
            ff::av_free(desc);
            return AVERROR(ENOSYS);
        },
        [](TBaseFFmpeg&) { return 0; }};
    return &hooks;
}

inline const TOutputSourceBindings* Bindings() {
    static const TOutputSourceBindings b = {Harness::IstOutputAdd, Harness::SimpleGraph, Harness::BindOfilter};
    return &b;
}

// One job with the harness installed.
class OutputJob {
public:
    // The Harness is published before parsing can reach a hook, and the earlier tables are kept
    // for the destructor to put back.
    OutputJob() {
        Harness::Current() = &harness;
        prev_hooks_ = SetParseHooks(Hooks());
        prev_bind_ = SetOutputSourceBindings(Bindings());
        job = std::make_unique<TCustomFFmpeg>();
        sch = sch_alloc(job.get());
    }
    // Teardown order matters: node threads use the muxers, the input contexts and the harness's
    // nodes, so they are stopped before any of these go. The scheduler was created with the job's
    // pointer and is freed before the job.
    ~OutputJob() {
        if (sch) sch_stop(sch, nullptr);
        for (int i = 0; i < job->Fnb_output_files; i++)
            of_free(&job->Foutput_files[i]);
        ff::av_freep(&job->Foutput_files);
        job->Fnb_output_files = 0;
        of_enc_stats_close(*job);
        for (int i = 0; i < job->Fnb_input_files; i++) {
            TInputFile* f = job->Finput_files[i];
            for (int j = 0; j < f->nb_streams; j++) {
                ff::avcodec_parameters_free(&f->streams[j]->par);
                delete f->streams[j];
            }
            ff::av_freep(&f->streams);
            ff::avformat_close_input(&f->ctx);
            delete f;
        }
        ff::av_freep(&job->Finput_files);
        job->Fnb_input_files = 0;
        sch_free(&sch);
        job.reset();
        SetOutputSourceBindings(prev_bind_);
        SetParseHooks(prev_hooks_);
        Harness::Current() = nullptr;
    }

    // Arguments are passed exactly as given, with no program name inserted. argv points into this
    // call's own copies of the strings, which end with the call; the closing null is not counted
    // in argc.
    int Parse(std::vector<std::string> args) {
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        return ffmpeg_parse_options(*job, int(args.size()), argv.data(), sch);
    }

    // Runs the parsed job to its end and writes the trailers; the merged
    // result.
    int Run() {
        int ret = sch_start(sch);
        if (ret < 0) return ret;
        int64_t ts = 0;
        // Each wait lasts up to 100000 microseconds, so 1200 rounds cap the run at about 120
        // seconds. A job that hangs is then stopped below instead of blocking the test forever.
        for (int i = 0; i < 1200 && !sch_wait(sch, 100000, &ts); i++) {
        }
        // The threads must have ended before trailers are written, since they write to the same
        // files. Every file gets its trailer attempt even after an error, and err_merge combines
        // the results.
        ret = sch_stop(sch, nullptr);
        for (int i = 0; i < job->Fnb_output_files; i++)
            ret = err_merge(ret, of_write_trailer(job->Foutput_files[i]));
        return ret;
    }

    // These casts are unchecked and so are the indexes: use them after a successful Parse, with
    // numbers that exist.
    TMuxer* Mux(int i) { return static_cast<TMuxer*>(job->Foutput_files[i]); }
    TMuxStream* Stream(int file, int i) { return static_cast<TMuxStream*>(job->Foutput_files[file]->streams[i]); }

    Harness harness;
    std::unique_ptr<TCustomFFmpeg> job;
    Scheduler* sch = nullptr;

private:
    const TParseHooks* prev_hooks_ = nullptr;
    const TOutputSourceBindings* prev_bind_ = nullptr;
};

// The ffmpeg tool's reading of a file (ffprobe, csv): one line per entry,
// in ffprobe's field order ("codec_name,codec_type" for the default);
// empty lines, trailing commas and the repeats of a program's stream list
// are left out.
inline std::string Probe(const std::string& file, const std::string& entries = "stream=codec_type,codec_name") {
    std::string out;
    // Error output is merged in, so ffprobe's complaints show up in the result. The path stands in
    // single quotes and must not contain one.
    testsupport::RunCommand("ffprobe -v error -show_entries " + entries + " -of csv=p=0 '" + file + "' 2>&1", &out);
    std::string result;
    std::vector<std::string> seen;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        // A last line without a newline is still taken.
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(pos, end - pos);
        pos = end + 1;
        while (!line.empty() && (line.back() == ',' || line.back() == '\r'))
            line.pop_back();
        if (line.empty()) continue;
        // Only queries that begin with "stream=" drop repeats, so packet queries keep equal lines.
        // Two AAC audio streams therefore appear as a single "aac,audio".
        if (entries.rfind("stream=", 0) == 0) {
            bool dup = false;
            for (const std::string& s : seen)
                dup |= s == line;
            if (dup) continue;
            seen.push_back(line);
        }
        result += line + "\n";
    }
    return result;
}

} // namespace outtest
