// The encoders' hooks (part of the encoder unit): what the output hooks,
// the previews, step mode and the audio preview do with each frame just
// before it is encoded.
//
// Pictures: the hooks draw into a picture that the frame itself owns. A frame
// whose buffers are shared (a filter keeps a reference, a frame duplicated
// for the frame rate) is made writable first, i.e. copied into buffers of
// its own, so that a codec that still holds earlier frames (encoding delay,
// frame threads) never sees a later picture, and no buffer of the job is
// shared between frames or encoders. The converter and the previews are
// job-wide: the hook step runs for one encoder at a time (TEncHookState).
// Hardware frames have no picture in memory and pass without hooks.
//
// Audio preview: the audio output that opened the wave player writes its
// converted sound into the job's ring buffer; the player's refill thread
// reads it (audio_preview_callback). The callback never waits for long: it
// holds the player's lock, which Pause, Resume and Close (also from the main
// thread and from the job's end) wait for.
#include "engine/CmdUtils.h"
#include "engine/FFEntryPoints.h"
#include "engine/FFLog.h"
#include "engine/ThreadQueue.h"
#include "transcoder/FFmpegDemux.h"
#include "transcoder/FFmpegHeaderPriv.h"
#include "transcoder/FFmpegInternal.h"
#include "media/CircularBuffer.h"
#include "media/SDLLoader.h"
#include "media/WavePlay.h"
#include "platform/Format.h"
#include "platform/Threads.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <string>
#include <thread>

namespace {

constexpr AVRational kMicroseconds{1, 1000000};

int64_t ToMicroseconds(int64_t pts, AVRational tb) {
    if (pts == AV_NOPTS_VALUE || tb.num <= 0 || tb.den <= 0) return pts;
    return ff::av_rescale_q(pts, tb, kMicroseconds);
}

bool IsHardwareFrame(const AVFrame* frame) {
    if (frame->hw_frames_ctx) return true;
    const AVPixFmtDescriptor* desc = ff::av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    return !desc || (desc->flags & AV_PIX_FMT_FLAG_HWACCEL);
}

// Whether the frame's picture can be hooked and previewed: the hooks and the
// converter see the codec context's format and size, so a frame that differs
// is left alone (no copy reads or writes beyond either picture).
bool HookablePicture(TCustomFFmpeg* job, const AVCodecContext* enc, const AVFrame* frame) {
    if (IsHardwareFrame(frame)) return false;
    if (ff::av_image_get_buffer_size(enc->pix_fmt, enc->width, enc->height, 1) < 0) {
        FFLogWorker.Log(job, TLogLevel::llError, "%s", "avpicture_get_size() returns error.");
        return false;
    }
    if (frame->format != enc->pix_fmt || frame->width != enc->width || frame->height != enc->height) {
        FFLogWorker.Log(job, TLogLevel::llError,
                        "Output hooks skipped: the frame (%dx%d) differs from the encoder (%dx%d).", frame->width,
                        frame->height, enc->width, enc->height);
        return false;
    }
    return true;
}

// The video and frame hooks on the frame's own picture (the frame is left as
// it was when it cannot be made writable).
void output_picture_hooks(TCustomFFmpeg* job, const AVCodecContext* enc, AVFrame* frame, bool& converted, int64_t pts,
                          int frame_number) {
    if (ff::av_frame_make_writable(frame) < 0) {
        FFLogWorker.Log(job, TLogLevel::llError, "%s", "hook buf malloc error.");
        return;
    }
    if (job->OnOutputVideoHook) video_hook_bitmap(job, false, converted, pts, frame_number, enc, frame);
    if (job->OnOutputFrameHook) {
        TAVPicture picture{};
        for (int i = 0; i < 4; i++) {
            picture.data[i] = frame->data[i];
            picture.linesize[i] = frame->linesize[i];
        }
        job->OnOutputFrameHook(job, &picture, enc->pix_fmt, frame_number, enc->width, enc->height, pts);
    }
}

bool SameFormat(const TAudioParam& a, const AVChannelLayout& layout, int format, int rate) {
    return a.format == format && a.sample_rate == rate && ff::av_channel_layout_compare(&a.ch_layout, &layout) == 0;
}

void ClearAudioParam(TAudioParam& p) {
    ff::av_channel_layout_uninit(&p.ch_layout);
    p.format = AV_SAMPLE_FMT_NONE;
    p.sample_rate = -1;
    if (p.swr_ctx) ff::swr_free(&p.swr_ctx);
}

// The wave player calls SDL on the encoder thread that opens, resumes or
// closes the preview; SDL's data of that thread is released when it ends.
struct TSDLThreadData {
    ~TSDLThreadData() { SDLThreadCleanup(); }
};
void KeepSDLThreadData() {
    if (plat::IsMainThread()) return; // the main thread's goes with the process
    static thread_local TSDLThreadData data;
    (void)data;
}

// The longest the feed waits for sound before it plays silence: about one
// buffer of the player, in 10 ms steps.
constexpr int kFeedWaitSteps = 4;
// Backlog rule of the feed: after this many callbacks in a row that left at
// least kBacklogBytes buffered, the backlog is dropped.
constexpr int kBacklogCallbacks = 8;
constexpr int64_t kBacklogBytes = 8192;

} // namespace

// --- Video ---------------------------------------------------------------------------

int TPictureSubtitleReader::Open(const std::string& AUrl, int AStream, int AClock, int64_t ATsOffset, int AWidth,
                                 int AHeight) {
    FStream = AStream;
    FTsOffset = ATsOffset;
    const auto fail = [&](const std::string& AWhy, int ACode) {
        FError =
            "Cannot read the picture subtitles of stream " + std::to_string(AStream) + " of \"" + AUrl + "\": " + AWhy;
        return ACode;
    };
    AVFormatContext* ic = nullptr;
    int ret = ff::avformat_open_input(&ic, AUrl.c_str(), nullptr, nullptr);
    if (ret < 0) return fail(ErrorCodeText(ret), ret);
    FInput.reset(ic);
    // The streams as the job numbered them (a program stream lists its
    // subtitles only once it has read some).
    ret = ff::avformat_find_stream_info(ic, nullptr);
    if (ret < 0) return fail(ErrorCodeText(ret), ret);
    if (AStream < 0 || AStream >= int(ic->nb_streams) ||
        ic->streams[AStream]->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE)
        return fail("no such subtitle stream", AVERROR(EINVAL));
    FClock = AClock >= 0 && AClock < int(ic->nb_streams) && AClock != AStream ? AClock : -1;
    FJumps = FClock >= 0 && !FCopyTs && (ic->iformat->flags & AVFMT_TS_DISCONT) != 0;
    FFirst = -FTsOffset;
    // The streams whose packets find the jumps: the job's pictures and
    // sound of the file, else the clock.
    FFindsJumps.assign(ic->nb_streams, 0);
    for (const int k : FJumpStreams) {
        if (k < 0 || k >= int(ic->nb_streams)) continue;
        const AVMediaType type = ic->streams[k]->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) FFindsJumps[size_t(k)] = 1;
    }
    if (FClock >= 0 && std::find(FFindsJumps.begin(), FFindsJumps.end(), 1) == FFindsJumps.end())
        FFindsJumps[size_t(FClock)] = 1;
    FStreamDts.assign(ic->nb_streams, AV_NOPTS_VALUE);
    FStreamNextDts.assign(ic->nb_streams, AV_NOPTS_VALUE);
    for (unsigned i = 0; i < ic->nb_streams; ++i)
        ic->streams[i]->discard =
            int(i) == AStream || int(i) == FClock || FFindsJumps[i] ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    const AVStream* st = ic->streams[AStream];
    const AVCodec* codec = ff::avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec || codec->type != AVMEDIA_TYPE_SUBTITLE) return fail("no decoder for it", AVERROR_DECODER_NOT_FOUND);
    FDecoder.reset(ff::avcodec_alloc_context3(codec));
    FPacket.reset(ff::av_packet_alloc());
    if (!FDecoder || !FPacket) return fail(ErrorCodeText(AVERROR(ENOMEM)), AVERROR(ENOMEM));
    ret = ff::avcodec_parameters_to_context(FDecoder.get(), st->codecpar);
    FDecoder->pkt_timebase = st->time_base;
    // A DVB page ends when its time is out, as the job's own decoder has it.
    AVDictionary* opts = nullptr;
    if (st->codecpar->codec_id == AV_CODEC_ID_DVB_SUBTITLE) ff::av_dict_set(&opts, "compute_edt", "1", 0);
    if (ret >= 0) ret = ff::avcodec_open2(FDecoder.get(), codec, &opts);
    ff::av_dict_free(&opts);
    if (ret < 0) return fail(ErrorCodeText(ret), ret);
    // The canvas: the stream's size, else the source picture's.
    FWidth = FDecoder->width > 0 ? FDecoder->width : AWidth > 0 ? AWidth : 720;
    FHeight = FDecoder->height > 0 ? FDecoder->height : AHeight > 0 ? AHeight : 576;
    // From a minute before the output's first picture (a subtitle shown
    // then may still show); a file that cannot seek is read from its start.
    constexpr int64_t kBefore = 60 * int64_t(AV_TIME_BASE);
    const int64_t first = -FTsOffset;
    if (first > kBefore) (void)ff::avformat_seek_file(ic, -1, INT64_MIN, first - kBefore, first - kBefore, 0);
    return 0;
}

ffh::FramePtr TPictureSubtitleReader::Draw(const AVSubtitle& ASub) {
    ffh::FramePtr f(ff::av_frame_alloc());
    if (!f) return f;
    f->format = AV_PIX_FMT_RGB32;
    f->width = FWidth;
    f->height = FHeight;
    if (ff::av_frame_get_buffer(f.get(), 0) < 0) return nullptr;
    for (int y = 0; y < FHeight; ++y)
        std::memset(f->data[0] + ptrdiff_t(y) * f->linesize[0], 0, size_t(FWidth) * 4);
    for (unsigned i = 0; i < ASub.num_rects; ++i) {
        const AVSubtitleRect* r = ASub.rects[i];
        if (!r || r->type != SUBTITLE_BITMAP || !r->data[0] || !r->data[1]) continue;
        const auto* palette = reinterpret_cast<const uint32_t*>(r->data[1]);
        for (int y = std::max(0, -r->y); y < r->h && r->y + y < FHeight; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(f->data[0] + ptrdiff_t(r->y + y) * f->linesize[0]);
            const uint8_t* index = r->data[0] + ptrdiff_t(y) * r->linesize[0];
            for (int x = std::max(0, -r->x); x < r->w && r->x + x < FWidth; ++x)
                if (index[x] < r->nb_colors) row[r->x + x] = palette[index[x]];
        }
    }
    return f;
}

void TPictureSubtitleReader::TakeJumps(AVPacket* APacket) {
    const size_t k = size_t(APacket->stream_index);
    if (!FJumps || k >= FFindsJumps.size() || !FFindsJumps[k]) return;
    const AVStream* st = FInput->streams[k];
    const AVRational tb = st->time_base;
    const AVCodecParameters* par = st->codecpar;
    int64_t& next = FStreamNextDts[k];
    int64_t& last = FStreamDts[k];
    // The time from this packet to the next, as the job's demuxer counts
    // it: a sound's frame size at its rate (nothing where the stream
    // tells no frame size), else the packet's duration; a picture's
    // duration, else its frame period by the fields the parser counted.
    const auto step = [&]() -> int64_t {
        if (par->codec_type == AVMEDIA_TYPE_AUDIO)
            return par->sample_rate ? int64_t(AV_TIME_BASE) * par->frame_size / par->sample_rate
                                    : ff::av_rescale_q(APacket->duration, tb, AV_TIME_BASE_Q);
        if (APacket->duration) return ff::av_rescale_q(APacket->duration, tb, AV_TIME_BASE_Q);
        const AVRational rate =
            st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0 ? st->avg_frame_rate : st->r_frame_rate;
        if (rate.num <= 0 || rate.den <= 0) return 0;
        const AVCodecParserContext* parser = ff::av_stream_get_parser(st);
        const int fields = codec_is_field_coded(par->codec_id) && parser ? 1 + parser->repeat_pict : 2;
        return ff::av_rescale_q(fields, AVRational{rate.den, rate.num}, AV_TIME_BASE_Q) / 2;
    };
    if (APacket->dts == AV_NOPTS_VALUE) {
        // Nothing to compare; the expected time moves on all the same.
        if (FJumpsStarted && next != AV_NOPTS_VALUE) {
            last = next;
            next += step();
        }
        return;
    }
    const auto shift = [&](int64_t AMicroseconds) {
        const int64_t by = ff::av_rescale_q(AMicroseconds, AV_TIME_BASE_Q, tb);
        APacket->dts += by;
        if (APacket->pts != AV_NOPTS_VALUE) APacket->pts += by;
    };
    // The job reads from its start on (its seek lands on the picture that
    // begins its first): what jumps before that it never sees. (A second
    // early for the seek's key picture.)
    if (!FJumpsStarted) {
        if (ff::av_rescale_q(APacket->dts, tb, AV_TIME_BASE_Q) < FFirst - AV_TIME_BASE) return;
        FJumpsStarted = true;
    }
    shift(FJumpOffset);
    // As the job's demuxer does: a jump of more than its threshold from the
    // time the stream expects, or back by more than 0.1 s, or (a stream's
    // first packet) from the last time of any stream, is taken out of this
    // and every later time of the file.
    const int64_t dts =
        ff::av_rescale_q_rnd(APacket->dts, tb, AV_TIME_BASE_Q, AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
    int64_t delta = 0;
    if (next != AV_NOPTS_VALUE) {
        const int64_t d = dts - next;
        if (std::abs(d) > FJumpThreshold || (last != AV_NOPTS_VALUE && dts + AV_TIME_BASE / 10 < last)) delta = d;
    } else if (FLastJumpDts != AV_NOPTS_VALUE && std::abs(dts - FLastJumpDts) > FJumpThreshold) {
        delta = dts - FLastJumpDts;
    }
    if (delta != 0) {
        FJumpOffset -= delta;
        shift(-delta);
    }
    last = FLastJumpDts = ff::av_rescale_q(APacket->dts, tb, AV_TIME_BASE_Q);
    next = last + step();
}

bool TPictureSubtitleReader::ReadNext(int64_t AUntil) {
    AVFormatContext* ic = FInput.get();
    while (!FEnded) {
        if (ff::av_read_frame(ic, FPacket.get()) < 0) {
            FEnded = true; // the end, or a read error: no more subtitles
            break;
        }
        if (FPacket->stream_index != FStream) TakeJumps(FPacket.get());
        if (FPacket->stream_index != FStream) {
            const int clock = FPacket->stream_index;
            const int64_t at = FPacket->pts != AV_NOPTS_VALUE ? FPacket->pts : FPacket->dts;
            ff::av_packet_unref(FPacket.get());
            if (clock == FClock && at != AV_NOPTS_VALUE &&
                ff::av_rescale_q(at, ic->streams[clock]->time_base, AV_TIME_BASE_Q) + FTsOffset > AUntil)
                return false; // far enough for now
            continue;
        }
        const AVRational tb = ic->streams[FStream]->time_base;
        const int64_t duration = FPacket->duration > 0 ? ff::av_rescale_q(FPacket->duration, tb, AV_TIME_BASE_Q) : 0;
        // The jumps found so far move the subtitle too, as the job's
        // demuxer moves every packet of the file.
        if (FJumpOffset != 0) {
            const int64_t by = ff::av_rescale_q(FJumpOffset, AV_TIME_BASE_Q, tb);
            if (FPacket->pts != AV_NOPTS_VALUE) FPacket->pts += by;
            if (FPacket->dts != AV_NOPTS_VALUE) FPacket->dts += by;
        }
        const int64_t packetPts =
            FPacket->pts != AV_NOPTS_VALUE ? ff::av_rescale_q(FPacket->pts, tb, AV_TIME_BASE_Q) : AV_NOPTS_VALUE;
        AVSubtitle sub{};
        int got = 0;
        const int ret = ff::avcodec_decode_subtitle2(FDecoder.get(), &sub, &got, FPacket.get());
        ff::av_packet_unref(FPacket.get());
        if (ret < 0 || !got) continue; // a broken packet is passed over, as the job's decoder does
        const int64_t base = sub.pts != AV_NOPTS_VALUE ? sub.pts : packetPts;
        if (base == AV_NOPTS_VALUE) {
            ff::avsubtitle_free(&sub);
            continue;
        }
        FNext.Start = base + FTsOffset + int64_t(sub.start_display_time) * 1000;
        if (sub.end_display_time > sub.start_display_time && sub.end_display_time != UINT32_MAX)
            FNext.End = base + FTsOffset + int64_t(sub.end_display_time) * 1000;
        else
            FNext.End = duration > 0 ? base + FTsOffset + duration : INT64_MAX;
        FNext.Canvas = sub.num_rects > 0 ? Draw(sub) : nullptr;
        ff::avsubtitle_free(&sub);
        return true;
    }
    return false;
}

const AVFrame* TPictureSubtitleReader::CanvasAt(int64_t AT) {
    if (AT == AV_NOPTS_VALUE || !FInput) return nullptr;
    // Read on to a second past the picture's time (the container may store
    // a subtitle a little after the pictures of its time).
    constexpr int64_t kAhead = AV_TIME_BASE;
    for (;;) {
        if (!FHaveNext) FHaveNext = ReadNext(AT + kAhead);
        if (!FHaveNext || FNext.Start > AT) break;
        FCurrent = std::move(FNext); // due: it replaces the one showing
        FHaveNext = false;
    }
    if (!FCurrent.Canvas || AT < FCurrent.Start || AT >= FCurrent.End) return nullptr;
    return FCurrent.Canvas.get();
}

int TAfterHooksChain::Build(const AVFrame* frame) {
    FGraph.reset();
    FSource = FSubSource = FSink = nullptr;
    const char* format = ff::av_get_pix_fmt_name(AVPixelFormat(frame->format));
    if (!format) {
        FError = "Cannot filter a frame of an unknown pixel format after the hooks.";
        return AVERROR(EINVAL);
    }
    ffh::FilterGraphPtr graph(ff::avfilter_graph_alloc());
    if (!graph) {
        FError = "Error initializing the filters \"" + FDescription + "\": " + ErrorCodeText(AVERROR(ENOMEM));
        return AVERROR(ENOMEM);
    }
    graph->nb_threads = 1; // one frame at a time, on the encoder's thread
    const AVRational sar = frame->sample_aspect_ratio.num > 0 ? frame->sample_aspect_ratio : AVRational{0, 1};
    const std::string args =
        plat::Format("video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", frame->width, frame->height,
                     frame->format, frame->time_base.num, frame->time_base.den, sar.num, sar.den);
    AVFilterContext* src = nullptr;
    AVFilterContext* subSrc = nullptr;
    AVFilterContext* sink = nullptr;
    int ret = ff::avfilter_graph_create_filter(&src, ff::avfilter_get_by_name("buffer"), "in", args.c_str(), nullptr,
                                               graph.get());
    if (ret >= 0 && FSubtitles) {
        const std::string subArgs =
            plat::Format("video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=1/1", FSubtitles->Width(),
                         FSubtitles->Height(), int(AV_PIX_FMT_RGB32), frame->time_base.num, frame->time_base.den);
        ret = ff::avfilter_graph_create_filter(&subSrc, ff::avfilter_get_by_name("buffer"), "sub", subArgs.c_str(),
                                               nullptr, graph.get());
    }
    if (ret >= 0)
        ret = ff::avfilter_graph_create_filter(&sink, ff::avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                               graph.get());
    if (ret >= 0) {
        // The chain's open ends: its input fed by the source (and [sub] by
        // the subtitle canvas), its output into the sink, in the frame's own
        // format again.
        ffh::FilterInOutPtr outputs(ff::avfilter_inout_alloc()), inputs(ff::avfilter_inout_alloc());
        if (outputs && inputs) {
            outputs->name = ff::av_strdup("in");
            outputs->filter_ctx = src;
            inputs->name = ff::av_strdup("out");
            inputs->filter_ctx = sink;
            if (subSrc) {
                outputs->next = ff::avfilter_inout_alloc();
                if (outputs->next) {
                    outputs->next->name = ff::av_strdup("sub");
                    outputs->next->filter_ctx = subSrc;
                }
            }
        }
        if (!outputs || !inputs || !outputs->name || !inputs->name ||
            (subSrc && (!outputs->next || !outputs->next->name))) {
            ret = AVERROR(ENOMEM);
        } else {
            const std::string chain = FDescription + ",format=" + format;
            AVFilterInOut* in = inputs.release();
            AVFilterInOut* out = outputs.release();
            ret = ff::avfilter_graph_parse_ptr(graph.get(), chain.c_str(), &in, &out, nullptr);
            ff::avfilter_inout_free(&in);
            ff::avfilter_inout_free(&out);
        }
    }
    if (ret >= 0) ret = ff::avfilter_graph_config(graph.get(), nullptr);
    if (ret < 0) {
        FError = "Error initializing the filters \"" + FDescription + "\": " + ErrorCodeText(ret);
        return ret;
    }
    FGraph = std::move(graph);
    FSource = src;
    FSubSource = subSrc;
    FSink = sink;
    FFormat = frame->format;
    FWidth = frame->width;
    FHeight = frame->height;
    FTimeBase = frame->time_base;
    return 0;
}

int TAfterHooksChain::Filter(AVFrame* frame) {
    const AVRational tb = frame->time_base;
    const AVFrame* canvas = nullptr;
    if (FSubtitles) {
        canvas = FSubtitles->CanvasAt(ToMicroseconds(frame->pts, tb));
        if (!canvas) return 0; // nothing shows: the frame as it is
    }
    if (!FGraph || frame->format != FFormat || frame->width != FWidth || frame->height != FHeight ||
        av_cmp_q(tb, FTimeBase) != 0) {
        const int ret = Build(frame);
        if (ret < 0) return ret;
    }
    int ret = 0;
    if (canvas) {
        // The canvas with the frame's time, so the overlay pairs the two.
        ffh::FramePtr sub(ff::av_frame_alloc());
        ret = sub ? ff::av_frame_ref(sub.get(), canvas) : AVERROR(ENOMEM);
        if (ret >= 0) {
            sub->pts = frame->pts;
            ret = ff::av_buffersrc_add_frame_flags(FSubSource, sub.get(), 0);
        }
        if (ret < 0) {
            FError = "Error while filtering \"" + FDescription + "\": " + ErrorCodeText(ret);
            return ret;
        }
    }
    ret = ff::av_buffersrc_add_frame_flags(FSource, frame, 0);
    if (ret >= 0) ret = ff::av_buffersink_get_frame(FSink, frame);
    if (ret == AVERROR(EAGAIN)) return ret;
    if (ret < 0) {
        FError = "Error while filtering \"" + FDescription + "\": " + ErrorCodeText(ret);
        return ret;
    }
    stamp_frame(frame, tb);
    return 0;
}

int video_output_hooks(TCustomFFmpeg* job, const AVCodecContext* enc, int64_t packets_encoded, AVFrame* frame,
                       TAfterHooksChain* chain) {
    // In step mode, frames queued behind the one that paused the job wait
    // for the next step.
    if (job->FStep.load() == 1) job->WaitStepPermit();
    int ret = 0;
    {
        std::lock_guard<std::mutex> step(job->FEncHooks->video_step);
        const int frame_number = int(packets_encoded + 1);
        bool converted = false;
        const int64_t pts = ToMicroseconds(frame->pts, enc->time_base);
        const bool hooks = job->OnOutputVideoHook || job->OnOutputFrameHook;
        const bool previews = !job->PostHooks().Empty();
        bool hookable = (hooks || previews) && HookablePicture(job, enc, frame);
        if (hooks && hookable) output_picture_hooks(job, enc, frame, converted, pts, frame_number);
        if (chain) {
            ret = chain->Filter(frame);
            if (ret < 0 && ret != AVERROR(EAGAIN)) {
                FFLogWorker.Log(job, TLogLevel::llError, "%s", chain->Error().c_str());
                job->SetFatal(chain->Error());
            }
            // The previews show the filtered picture.
            converted = false;
            hookable = hookable && ret >= 0 && frame->format == enc->pix_fmt && frame->width == enc->width &&
                       frame->height == enc->height;
        }
        if (previews && hookable) post_hooks(job, frame, enc, converted, pts, frame_number);
    }
    if (job->FStep.load() == 1 && !job->FBroken.load()) job->StepPause();
    return ret;
}

// --- Audio ---------------------------------------------------------------------------

bool audio_preview_open(TCustomFFmpeg* job, const AVFrame* frame) {
    TAudioParam& src = *job->FAudioParam;
    TAudioParam& dst = *job->FDesireAudioParam;
    ClearAudioParam(src);
    ClearAudioParam(dst);
    const int channels = frame->ch_layout.nb_channels;
    if (channels == 1 || channels == 2 || channels == 4 || channels == 6) {
        ff::av_channel_layout_default(&dst.ch_layout, 2);
    } else if (ff::av_channel_layout_copy(&dst.ch_layout, &frame->ch_layout) < 0) {
        FFLogWorker.Log(job, TLogLevel::llError, "%s", "WaveOpen() failed: out of memory");
        return false;
    }
    dst.sample_rate = frame->sample_rate;
    dst.format = AV_SAMPLE_FMT_S16;

    TFF_AudioSpec spec{};
    spec.freq = frame->sample_rate;
    spec.format = 0x8010;
    spec.channels = uint8_t(std::clamp(dst.ch_layout.nb_channels, 0, 255));
    spec.silence = 0;
    spec.samples = 0;
    spec.callback = audio_preview_callback;
    spec.userdata = job;
    // The encoder never waits for the preview: a full ring drops the sound,
    // and the feed polls instead of blocking in the ring.
    job->FWaveBuffer->SetWaitForSpace(false);
    job->FWaveBuffer->SetWaitForData(false);
    if (dst.ch_layout.nb_channels > 255) {
        FFLogWorker.Log(job, TLogLevel::llError, "WaveOpen() failed: %d channels not support.",
                        dst.ch_layout.nb_channels);
        return false;
    }
    if (!job->FWavePlayer->Open(&spec, &spec)) {
        std::string msg = "WaveOpen() failed: " + job->FWavePlayer->LastErrMsg();
        FFLogWorker.Log(job, TLogLevel::llError, "%s", msg.c_str());
        return false;
    }
    return true;
}

int audio_preview_resample(TCustomFFmpeg* job, const AVFrame* frame, const uint8_t** data) {
    TAudioParam& src = *job->FAudioParam;
    TAudioParam& dst = *job->FDesireAudioParam;
    if (!SameFormat(src, frame->ch_layout, frame->format, frame->sample_rate)) {
        ClearAudioParam(src);
        int ret = ff::av_channel_layout_copy(&src.ch_layout, &frame->ch_layout);
        if (ret < 0) return ret;
        src.format = AVSampleFormat(frame->format);
        src.sample_rate = frame->sample_rate;
    }
    const int dst_channels = dst.ch_layout.nb_channels;
    const int dst_bps = ff::av_get_bytes_per_sample(dst.format);
    if (SameFormat(src, dst.ch_layout, dst.format, dst.sample_rate)) {
        // Interleaved 16-bit already: the samples only, not the plane's
        // alignment padding after them.
        *data = frame->data[0];
        return frame->nb_samples * dst_channels * dst_bps;
    }
    if (!src.swr_ctx) {
        int ret = ff::swr_alloc_set_opts2(&src.swr_ctx, &dst.ch_layout, dst.format, dst.sample_rate, &src.ch_layout,
                                          src.format, src.sample_rate, 0, nullptr);
        if (ret < 0 || !src.swr_ctx) {
            if (ret >= 0) ret = AVERROR(ENOMEM);
            FFLogWorker.Log(job, TLogLevel::llError, "%s",
                            ("swr_alloc_set_opts2() failed: " + ErrorCodeText(ret)).c_str());
            return ret;
        }
        ret = ff::swr_init(src.swr_ctx);
        if (ret < 0) {
            FFLogWorker.Log(job, TLogLevel::llFatal, "%s", "swr_init() failed");
            ff::swr_free(&src.swr_ctx);
            return ret;
        }
        const char* sname = ff::av_get_sample_fmt_name(src.format);
        const char* dname = ff::av_get_sample_fmt_name(dst.format);
        FFLogWorker.Log(job, TLogLevel::llInfo,
                        "need resample %d Hz %s %d channels to %d Hz %s %d channels for audio preview", src.sample_rate,
                        sname ? sname : "?", src.ch_layout.nb_channels, dst.sample_rate, dname ? dname : "?",
                        dst_channels);
    }
    const int64_t out_count64 = int64_t(frame->nb_samples) * dst.sample_rate / std::max(src.sample_rate, 1) + 256;
    if (out_count64 > INT32_MAX / 64) return AVERROR(EINVAL);
    const int out_count = int(out_count64);
    const int size = ff::av_samples_get_buffer_size(nullptr, dst_channels, out_count, dst.format, 0);
    if (size < 0) return size;
    unsigned int cap = unsigned(job->FResampledSize);
    ff::av_fast_malloc(&job->FResampledBuffer, &cap, size_t(size));
    job->FResampledSize = int(cap);
    if (!job->FResampledBuffer) {
        job->FResampledSize = 0;
        FFLogWorker.Log(job, TLogLevel::llError, "%s", "av_fast_malloc() failed");
        return AVERROR(ENOMEM);
    }
    uint8_t* out[1] = {job->FResampledBuffer};
    int n = ff::swr_convert(src.swr_ctx, out, out_count, const_cast<const uint8_t**>(frame->extended_data),
                            frame->nb_samples);
    if (n < 0) {
        FFLogWorker.Log(job, TLogLevel::llError, "%s", ("swr_convert() failed: " + ErrorCodeText(n)).c_str());
        return n;
    }
    if (n == out_count) FFLogWorker.Log(job, TLogLevel::llWarning, "%s", "warning: audio buffer is probably too small");
    *data = job->FResampledBuffer;
    return n * dst_channels * dst_bps;
}

void audio_output_hooks(TCustomFFmpeg* job, const AVCodecContext* enc, AVFrame* frame) {
    const int64_t pts = ToMicroseconds(frame->pts, enc->time_base);
    if (job->OnOutputAudioHook)
        job->OnOutputAudioHook(job, pts, frame, frame->linesize[0], frame->sample_rate, frame->ch_layout.nb_channels,
                               frame->format);

    TEncHookState& st = *job->FEncHooks;
    std::lock_guard<std::mutex> lk(st.audio_step);
    KeepSDLThreadData();
    TWavePlayer& player = *job->FWavePlayer;
    TCircularBuffer& ring = *job->FWaveBuffer;
    if (!job->FPreviewAudio.load()) {
        // Switched off while running.
        if (player.Opened() && (!st.audio_owner || st.audio_owner == enc)) {
            player.Close();
            ring.Reset();
        }
        if (st.audio_owner == enc) st.audio_owner = nullptr;
        return;
    }
    if (st.audio_owner && st.audio_owner != enc) return; // another audio output is being previewed
    if (!player.Opened()) {
        ring.Reset();
        if (!audio_preview_open(job, frame)) job->FPreviewAudio.store(false);
        job->FWaveCanWrite.store(0);
        if (!player.Opened()) return;
        st.audio_owner = enc;
    }
    const uint8_t* data = nullptr;
    int size = audio_preview_resample(job, frame, &data);
    if (size < 0) {
        job->FPreviewAudio.store(false);
        player.Close();
        ring.Reset();
        st.audio_owner = nullptr;
        return;
    }
    if (size > 0 && (job->FWaveCanWrite.load() == 0 || job->Frate_emu_on_the_fly.load() == 1))
        (void)ring.Write(data, size); // a full ring drops this frame's sound
    if (player.Paused()) player.Resume();
}

extern "C" void audio_preview_callback(void* userdata, uint8_t* stream, int len) {
    auto* job = static_cast<TCustomFFmpeg*>(userdata);
    TCircularBuffer& ring = *job->FWaveBuffer;
    int pos = 0;
    int waits = 0;
    while (pos < len) {
        // The job ended, stops or pauses, the preview was switched off, or
        // the writer has finished: the rest is silence, and the backlog count
        // stays as it is (a paused job keeps its buffered sound).
        if (job->Terminated() || job->Finished() || job->FBroken.load() || !job->FPreviewAudio.load() ||
            job->FSuspended.load() == 1 || ring.EndOfWriting() || ring.Terminated()) {
            std::memset(stream + pos, 0, size_t(len - pos));
            return;
        }
        int64_t available = ring.DataSize();
        if (available <= 0) {
            job->FWaveCanWrite.store(0);
            if (waits++ >= kFeedWaitSteps) break; // the encoder is behind: play silence rather than hold the player
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        int n = ring.Read(stream + pos, int(std::min<int64_t>(available, len - pos)));
        if (n <= 0) break;
        pos += n;
    }
    if (pos < len) std::memset(stream + pos, 0, size_t(len - pos));
    int count = job->FWaveCanWrite.fetch_add(1) + 1;
    if (count >= kBacklogCallbacks) {
        ring.Discard(int(std::min<int64_t>(ring.DataSize(), INT32_MAX)));
        job->FWaveCanWrite.store(0);
    } else if (ring.DataSize() < kBacklogBytes) {
        job->FWaveCanWrite.store(0);
    }
}

// --- The encoder thread's calls ------------------------------------------------------

namespace {

TCustomFFmpeg* JobOf(const TOutputStream* ost) {
    return dynamic_cast<TCustomFFmpeg*>(ost_job(ost));
}

} // namespace

int video_output_hooks(TOutputStream* ost, AVFrame* frame, TAfterHooksChain** chain) {
    TCustomFFmpeg* job = JobOf(ost);
    if (!job || !ost->enc_ctx) return 0;
    if (!*chain && !job->FiltersAfterHooks.empty()) {
        std::unique_ptr<TPictureSubtitleReader> subtitles;
        if (job->SubtitleStreamAfterHooks >= 0) {
            // The first input's picture subtitles, on the output's time line.
            const TInputFile* in = job->Fnb_input_files > 0 ? job->Finput_files[0] : nullptr;
            int width = 0, height = 0, clock = -1;
            if (ost->ist && ost->ist->par) width = ost->ist->par->width, height = ost->ist->par->height;
            if (ost->ist && ost->ist->file_ == in) clock = ost->ist->index;
            subtitles.reset(new (std::nothrow) TPictureSubtitleReader);
            if (!subtitles) return AVERROR(ENOMEM);
            std::vector<int> read;
            for (int k = 0; in && k < in->nb_streams; ++k) {
                const TInputStream* ist = in->streams[k];
                if (ist && (ist->nb_outputs > 0 || ist->nb_filters > 0)) read.push_back(ist->index);
            }
            subtitles->SetJumpRules(job->Fdts_delta_threshold, job->Fcopy_ts != 0, std::move(read));
            const int ret = in && in->ctx && in->ctx->url ? subtitles->Open(in->ctx->url, job->SubtitleStreamAfterHooks,
                                                                            clock, in->ts_offset, width, height)
                                                          : AVERROR(EINVAL);
            if (ret < 0) {
                const std::string e =
                    subtitles->Error().empty() ? "No input for the picture subtitles." : subtitles->Error();
                FFLogWorker.Log(job, TLogLevel::llError, "%s", e.c_str());
                job->SetFatal(e);
                return ret;
            }
        }
        *chain = new (std::nothrow) TAfterHooksChain(job->FiltersAfterHooks, std::move(subtitles));
        if (!*chain) return AVERROR(ENOMEM);
    }
    return video_output_hooks(job, ost->enc_ctx, ost->packets_encoded.load(), frame, *chain);
}

void audio_output_hooks(TOutputStream* ost, AVFrame* frame) {
    TCustomFFmpeg* job = JobOf(ost);
    if (job && ost->enc_ctx) audio_output_hooks(job, ost->enc_ctx, frame);
}
