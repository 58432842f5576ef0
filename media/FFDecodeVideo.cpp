// TDIZuzoziv: lifetime, the reading loop and picture decoding through the
// video filter graph.
#include "engine/FFLog.h"
#include "engine/FFUtils.h"
#include "media/FFDecodePriv.h"
#include "media/FormatConvert.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// --- Lifetime ----------------------------------------------------------------

TDIZuzoziv::TDIZuzoziv(TObject* AOwner)
    : TCustomDecoder(AOwner, kDIZuzozivOptions), FFormatConv(std::make_unique<TFormatConverter>()),
      FH(std::make_unique<TDecodeHandles>()) {
    Fautorotate = 1;
    FFilterVideoFormat = AV_PIX_FMT_NONE;
    FDesireAudioChannels = 2;
    FDesireAudioSampleRate = 44100;
    FDesireAudioSampleFormat = AV_SAMPLE_FMT_S16;
    FLastPTS = AV_NOPTS_VALUE;
    FPicture.Buffer = nullptr;
    FPicture.Size = 0;
    // Set before ResetPicture() runs: that method reads PTS and saves every value but
    // AV_NOPTS_VALUE as FLastPTS.
    FPicture.PTS = AV_NOPTS_VALUE;
    ResetPicture();
    FLastPTS = AV_NOPTS_VALUE;
    ResetWaveInfo();
}

TDIZuzoziv::~TDIZuzoziv() {
    // The class is named because a destructor does not dispatch to further overrides. The call
    // belongs here, while FH still exists: CloseFile() goes through it to free the codecs and the
    // graph.
    TDIZuzoziv::CloseFile();
}

void TDIZuzoziv::FileOpened() {
    TDecoderOptions& opts = OptionsContext();
    // 0 is a real setting (no rotation), so the test is for negative values; those leave
    // Fautorotate as it is.
    if (opts.autorotate >= 0) Fautorotate = opts.autorotate;
    int flags = GetSwsFlags(&opts.Head);
    if (flags >= 0) FFormatConv->set_sws_flags(flags);
}

void TDIZuzoziv::CloseFile() {
    FSeekIndex = FDesireVideoIndex = -1;
    FFrameRate = TAVRational{0, 0};
    FEOF = FEOFpkt = false;
    ResetPicture();
    // ResetPicture() has just saved the last picture's time here. It is cleared afterwards, since
    // DecodePreviousKeyFrame() falls back on FLastPTS and would start from a time of the closed
    // file.
    FLastPTS = AV_NOPTS_VALUE;
    // The audio side.
    FDesireAudioIndex = -1;
    ResetWaveInfo();
    FRemainsAudioSize = 0;
    FreeResampler();
    // The entry point is a pointer that can be null, and this method also runs from the
    // destructor, so it is tested first.
    if (ff::av_channel_layout_uninit) ff::av_channel_layout_uninit(&FH->FAudioParam.ch_layout);
    FH->FAudioParam.format = FH->FAudioParam.sample_rate = FH->FAudioParam.st_idx = -1;
    FH->FVideoCodec.reset();
    FVideoStreamIndex = -1;
    FH->FAudioCodec.reset();
    FAudioStreamIndex = -1;
    TCustomDecoder::CloseFile();
}

void TDIZuzoziv::SetFileHandle(AVFormatContext* Value) {
    TCustomDecoder::SetFileHandle(Value);
}

void TDIZuzoziv::RefreshFileInfo() {
    TCustomDecoder::RefreshFileInfo();
}

int TDIZuzoziv::BitmapBitsPixel() const {
    return FFormatConv->BitsPixel();
}

void TDIZuzoziv::SetBitmapBitsPixel(int Value) {
    FFormatConv->SetBitsPixel(Value);
}

// --- Common steps --------------------------------------------------------------

bool TDIZuzoziv::CheckOwnHandle() {
    // The two failures differ: without a file the result is false, while a handle that is not
    // owned throws FFmpegException with the text in FLastErrMsg. Methods that come through here,
    // such as Seek() and Decode(), can therefore throw.
    if (!FFileHandle) {
        ReportError(AV_LOG_WARNING, "file not loaded.");
        return false;
    }
    if (FOwnHandle) return true;
    ReportError(AV_LOG_WARNING, "file cannot be seeked, handle is readonly.");
    throw FFmpegException(FLastErrMsg);
}

int64_t TDIZuzoziv::FrameDuration() const {
    // A crafted rate above a million frames a second would give 0, and the
    // stepping loops would never move: such rates count as unknown.
    int64_t d = GetFrameDuration(ToAVRational(FFrameRate));
    // The result is in microseconds and always positive. 40000 stands for 25 pictures a second: an
    // unknown rate then steps 0.04 s at a time.
    return d > 0 ? d : 40000;
}

TDIZuzoziv::TReadResult TDIZuzoziv::ReadPacket(AVPacket* APacket, int AFlushStream, const char* AWhat) {
    // On rrPacket the caller owns the packet's data and must unref it; on rrFlush the packet is
    // empty and asks the decoder for what it still holds; on rrFailed the reason has been reported
    // and FEOFpkt is unchanged, so a later call can read again.
    MarkReadStart();
    int ret = ff::av_read_frame(FFileHandle, APacket);
    // A program input says EAGAIN where one of its parts ends and the next
    // is ready (the joiner's file boundary): read on, unless interrupted.
    while (ret == AVERROR(EAGAIN) && FProgramFormat && !DecoderInterruptCallback(this)) {
        MarkReadStart();
        ret = ff::av_read_frame(FFileHandle, APacket);
    }
    if (ret >= 0) return TReadResult::rrPacket;
    if (ret == AVERROR(EAGAIN)) {
        ReportErrorFmt(AV_LOG_INFO, "%s.%s: no data, please try again.", ClassName(), AWhat);
        return TReadResult::rrFailed;
    }
    if (ret == AVERROR_EXIT) {
        // An interrupted read (the read time-out) is not the end of the input.
        ReportErrorFmt(AV_LOG_INFO, "%s.%s: %s", ClassName(), AWhat, ErrorCodeText(ret).c_str());
        return TReadResult::rrFailed;
    }
    // The first error that gets here counts as the end of the input whatever its code, so the
    // decoder's delayed pictures still come out. Once FEOFpkt is set, only a real end may flush
    // again. An I/O error, for instance, gives rrFlush the first time and rrFailed the second,
    // unless the reader itself is at its end.
    if (FEOFpkt) {
        bool atEnd = ret == AVERROR(EPIPE) || ret == AVERROR_EOF || (FFileHandle->pb && ff::avio_feof(FFileHandle->pb));
        if (!atEnd) {
            ReportErrorFmt(AV_LOG_INFO, "%s.%s: unknown error #%d.", ClassName(), AWhat, ret);
            return TReadResult::rrFailed;
        }
    }
    // The end of the input: the decoders are flushed (again) until they
    // have given out everything they hold.
    FEOFpkt = true;
    ff::av_packet_unref(APacket);
    // Size 0 is what SendPacket() recognises as a flush. The stream index must still be valid,
    // because DecodeVideoPacket() and StorePicture() use it to look up the stream. After the unref
    // the packet has no timestamps.
    APacket->data = nullptr;
    APacket->size = 0;
    APacket->stream_index = AFlushStream;
    return TReadResult::rrFlush;
}

bool TDIZuzoziv::SendPacket(AVCodecContext* ACodec, const AVPacket* APacket, int& ACode) {
    // True means the decoder took the packet and can be asked for output. When the result is
    // false, ACode tells the caller how to go on: 0 to skip this packet, a negative code to give
    // up on it.
    const bool flush = !APacket || APacket->size == 0;
    ACode = ff::avcodec_send_packet(ACodec, flush ? nullptr : APacket);
    // A decoder that is already flushing answers another flush with AVERROR_EOF. That is no
    // failure here, as it may still have pictures to give out.
    if (ACode >= 0 || (ACode == AVERROR_EOF && flush)) return true;
    if (ACode == AVERROR(EAGAIN)) {
        FLastErrMsg = "A decoder returned an unexpected error code. This is a bug, please report it.";
        FFLogWorker.Log(this, TLogLevel::llFatal, FLastErrMsg);
        ACode = AVERROR_BUG;
        return false;
    }
    char err[64];
    if (ff::av_strerror(ACode, err, sizeof(err)) < 0)
        std::snprintf(err, sizeof(err), "Error number %d occurred", ACode);
    FLastErrMsg = plat::FormatC("Error submitting %s to decoder: %s", flush ? "EOF" : "packet", err);
    FFLogWorker.Log(this, TLogLevel::llError, FLastErrMsg);
    // A damaged packet costs only itself: invalid data is logged, ACode becomes 0,
    // DecodeVideoPacket() returns 0 and Decode() reads the next packet. AVERROR_EOF is kept, since
    // the decoder accepts nothing more until it is flushed.
    if (ACode != AVERROR_EOF) ACode = 0;
    return false;
}

// --- Choosing and opening ------------------------------------------------------

int TDIZuzoziv::SelectVideoStream(int AIndex) {
    if (!CheckOwnHandle()) return -1;
    // A negative index: the chosen stream, else the first video stream.
    int idx = SelectStream(AIndex < 0 ? FDesireVideoIndex : AIndex, AVMEDIA_TYPE_VIDEO, "video");
    if (idx < 0) return -1;
    AVStream* st = FFileHandle->streams[idx];
    // FDesireVideoIndex is -1 after CloseFile(), so the first selection in a file always comes
    // through here. Choosing the same stream again keeps the picture, its time and the filter
    // graph, which repeated Decode() calls depend on.
    if (idx != FDesireVideoIndex) {
        ResetPicture();
        FFrameRate = ToTAVRational(ff::av_guess_frame_rate(FFileHandle, st, nullptr));
    }
    // The seek index follows the selection, so Seek() converts its target into this stream's time
    // base and adds this stream's start time.
    FDesireVideoIndex = FSeekIndex = idx;
    return idx;
}

ffh::CodecContextPtr OpenStreamCodec(AVFormatContext* fc, int index, AVDictionary* codecOpts, bool video,
                                     const std::function<void(const std::string&)>& fail) {
    AVStream* st = fc->streams[index];
    ffh::CodecContextPtr ctx(ff::avcodec_alloc_context3(nullptr));
    if (!ctx) {
        fail("failed to alloc avcodec context.");
        return nullptr;
    }
    if (ff::avcodec_parameters_to_context(ctx.get(), st->codecpar) < 0) {
        fail("failed to get avcodec context.");
        return nullptr;
    }
    if (video && (ctx->width == 0 || ctx->height == 0)) {
        fail("frame size of codec is invalid.");
        return nullptr;
    }
    // Frame threads would delay the output by about one picture per extra thread; with one thread
    // only the codec's own reordering delays it.
    if (video) ctx->thread_count = 1;
    // The context does not get this from the stream's parameters. It tells the decoder the unit of
    // the packets' timestamps.
    ctx->pkt_timebase = st->time_base;
    const AVCodec* codec = ff::avcodec_find_decoder(ctx->codec_id);
    if (!codec) {
        fail(plat::FormatC("Unsupported codec (id=%d) for input file stream #%d", int(ctx->codec_id), index));
        return nullptr;
    }
    ffh::Dict opts;
    // The codec options are narrowed to those that suit this codec and stream and put into a
    // dictionary of their own. avcodec_open2() removes the entries it uses from that dictionary,
    // so codecOpts is not the one it changes.
    int ret = filter_codec_opts(codecOpts, ctx->codec_id, fc, st, codec, opts.addr(), nullptr);
    if (ret < 0) {
        fail(ErrorCodeText(ret));
        return nullptr;
    }
    if (ff::avcodec_open2(ctx.get(), codec, opts.addr()) < 0) {
        fail(plat::FormatC("Error while opening codec for input file stream #%d", index));
        return nullptr;
    }
    return ctx;
}

AVCodecContext* TDIZuzoziv::OpenCodec(int AIndex, bool AVideo) {
    ffh::CodecContextPtr& codec = AVideo ? FH->FVideoCodec : FH->FAudioCodec;
    int& streamIndex = AVideo ? FVideoStreamIndex : FAudioStreamIndex;
    // The open decoder is kept from call to call because it holds reference pictures and delayed
    // output. It is replaced only when another stream is asked for.
    if (codec && streamIndex == AIndex) return codec.get();
    MOVANTA_ASSERT(FFileHandle->streams[AIndex]->codecpar->codec_type ==
                   (AVideo ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO));
    // The old decoder goes before the new one is opened, and the index is set only on success. A
    // failed open thus leaves no decoder and -1, and the next call tries again.
    codec.reset();
    streamIndex = -1;
    codec = OpenStreamCodec(FFileHandle, AIndex, OptionsContext().Head.def_opts.codec_opts, AVideo,
                            [this](const std::string& t) { ReportError(AV_LOG_ERROR, t); });
    if (codec) streamIndex = AIndex;
    return codec.get();
}

AVCodecContext* TDIZuzoziv::OpenVideoCodec(int AIndex) {
    return OpenCodec(AIndex, true);
}

// --- Decoding ------------------------------------------------------------------

bool TDIZuzoziv::Decode(int AStreamIndex) {
    int idx = SelectVideoStream(AStreamIndex);
    if (idx < 0) return false;
    // For an image2 input a picture that is ready is the answer to every further call, without
    // reading on. After ResetPicture(), as in Seek() or on a change of stream, the input is read
    // again.
    if (FPicture.Ready && FFileHandle->iformat && ff::av_strcasecmp(FFileHandle->iformat->name, "image2") == 0)
        return true;
    // FEOFpkt says the input has ended, FEOF that the decoder is drained too. With only FEOFpkt
    // set, calls go on to fetch delayed pictures; Seek() clears both.
    if (FEOF && FEOFpkt) {
        ReportErrorFmt(AV_LOG_INFO, "%s.%s: stream eof reached.", ClassName(), kDecodeVideo);
        return false;
    }
    AVCodecContext* codec = OpenVideoCodec(idx);
    if (!codec) return false;
    if (!FH->FPacket) FH->FPacket.reset(ff::av_packet_alloc());
    AVPacket* pkt = FH->FPacket.get();
    for (;;) {
        // A filter that gives several pictures for one (fps, yadif=1) leaves
        // the others in its sink: they come out before the next read.
        if (TakeFilteredPicture()) return true;
        switch (ReadPacket(pkt, idx, kDecodeVideo)) {
        case TReadResult::rrFailed:
            return false;
        case TReadResult::rrFlush: {
            int r = DecodeVideoPacket(codec, pkt);
            if (r > 0) return true;
            // A result of 0 is not the end: the loop flushes again. Only a negative one sets FEOF,
            // and by then TakeFilteredPicture() has found the graph's sink empty in this pass.
            if (r < 0) {
                // Drained: nothing more comes out of the decoder.
                FEOF = true;
                ReportErrorFmt(AV_LOG_INFO, "%s.%s: stream eof reached.", ClassName(), kDecodeVideo);
                return false;
            }
            break;
        }
        case TReadResult::rrPacket:
            if (pkt->stream_index == idx) {
                // Only a stored picture ends the loop. Both "no picture yet" and an error lead to
                // the next packet, so a broken stretch of the stream is skipped.
                int r = DecodeVideoPacket(codec, pkt);
                ff::av_packet_unref(pkt);
                if (r > 0) return true;
            } else {
                ff::av_packet_unref(pkt);
            }
            break;
        }
    }
}

bool TDIZuzoziv::TakeFilteredPicture() {
    if (!FH->Fbuffersink_ctx || !FH->FFilteredFrame) return false;
    AVFrame* filtered = FH->FFilteredFrame.get();
    ff::av_frame_unref(filtered);
    // Any negative code, including EAGAIN and the end of the stream, just means there is no
    // picture to take now; Decode() then goes on reading.
    if (ff::av_buffersink_get_frame_flags(FH->Fbuffersink_ctx, filtered, 0) < 0) return false;
    // Stamped from the picture's own timestamp (the graph may change the rate).
    ffh::PacketPtr props(ff::av_packet_alloc());
    if (!props) return false;
    // No packet belongs to this picture, so StorePicture() gets a blank one with only the stream
    // set. OriginalDTS and OriginalPTS thus stay AV_NOPTS_VALUE, and Position is -1.
    props->stream_index = FVideoStreamIndex;
    props->pos = -1;
    StorePicture(filtered, props.get(), SinkPts(filtered));
    return true;
}

int64_t TDIZuzoziv::SinkPts(const AVFrame* AFrame) const {
    if (AFrame->pts == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
    // A filter can change the time base. With a sink at 1/25 and a stream at 1/90000, a sink time
    // of 10 becomes 36000.
    return ff::av_rescale_q(AFrame->pts, ff::av_buffersink_get_time_base(FH->Fbuffersink_ctx),
                            FFileHandle->streams[FVideoStreamIndex]->time_base);
}

int TDIZuzoziv::DecodeVideoPacket(AVCodecContext* ACodec, const AVPacket* APacket) {
    // Returns 1 when a picture went to StorePicture(), 0 when more input is needed, and a negative
    // code when the decoder is drained or the call failed. Both frames are reused, so the frame
    // FPicture.Frame points to keeps its content only until the next decoding call.
    if (!FH->FDecodedFrame) FH->FDecodedFrame.reset(ff::av_frame_alloc());
    if (!FH->FFilteredFrame) FH->FFilteredFrame.reset(ff::av_frame_alloc());
    AVFrame* decoded = FH->FDecodedFrame.get();
    AVFrame* filtered = FH->FFilteredFrame.get();
    if (!decoded || !filtered) return AVERROR(ENOMEM);

    ff::av_frame_unref(decoded);
    ff::av_frame_unref(filtered);

    int code = 0;
    if (!SendPacket(ACodec, APacket, code)) return code;
    int ret = ff::avcodec_receive_frame(ACodec, decoded);
    if (ret == AVERROR(EAGAIN)) return 0;
    // The graph is closed once. The first picture it still held is returned here; any others come
    // from TakeFilteredPicture() at the top of Decode()'s loop. The next flush after those finds
    // FGraphDrained set and passes AVERROR_EOF on, which ends the stream.
    if (ret == AVERROR_EOF && FH->Fbuffersrc_ctx && !FH->FGraphDrained) {
        // The decoder is drained: so is the graph, for what its filters hold.
        FH->FGraphDrained = true;
        if (ff::av_buffersrc_close(FH->Fbuffersrc_ctx, FH->FGraphEndPts, 0) >= 0 && TakeFilteredPicture()) return 1;
    }
    if (ret < 0) return ret;

    FFLogWorker.Log(this, TLogLevel::llDebug,
                    plat::FormatC("pkt.st_idx=%d, dts=%lld, pts=%lld, flags=%d, pict_type=%d(%s)",
                                  APacket->stream_index, (long long)APacket->dts, (long long)APacket->pts,
                                  APacket->flags, int(decoded->pict_type),
                                  GetPictureTypeName(decoded->pict_type).c_str()));
    // The frame's pts may be missing or unreliable; FFmpeg's best estimate replaces it before the
    // graph and the stored time use it.
    decoded->pts = decoded->best_effort_timestamp;

    AVFrame* store = decoded;
    int64_t storePts = decoded->pts;
    AVStream* st = FFileHandle->streams[APacket->stream_index];
    if (ConfigureVideoFilters(Fvfilters, st, decoded) < 0) {
        FFLogWorker.Log(this, TLogLevel::llError,
                        plat::FormatC("Error while configuring the filtergraph: %s", Fvfilters.c_str()));
        // The picture is stored unfiltered, and the failed text is dropped so that it is not tried
        // again for every picture. Rotation alone can still build a graph for the next one.
        Fvfilters.clear();
    } else if (FH->Ffilter_graph) {
        const int64_t pts = decoded->pts;
        const int64_t duration = decoded->pkt_duration;
        // KEEP_REF leaves `decoded` intact, so the unfiltered picture can still be stored if the
        // sink fails below.
        if (ff::av_buffersrc_add_frame_flags(FH->Fbuffersrc_ctx, decoded, AV_BUFFERSRC_FLAG_KEEP_REF) < 0) {
            FFLogWorker.Log(this, TLogLevel::llError, "Error while feeding the filtergraph");
        } else {
            if (pts != AV_NOPTS_VALUE) {
                // In a 1/90000 time base, a picture at 9000 without a duration, at 25 pictures a
                // second, gets 40000 microseconds = 3600 units, so the end is 12600. At least 1 is
                // added, to keep the end after the picture's start.
                int64_t d = duration > 0 ? duration : ff::av_rescale_q(FrameDuration(), AV_TIME_BASE_Q, st->time_base);
                FH->FGraphEndPts = pts + std::max<int64_t>(d, 1);
            }
            int r = ff::av_buffersink_get_frame_flags(FH->Fbuffersink_ctx, filtered, 0);
            // The filters kept the picture, as a deinterlacer waiting for the next one does. 0
            // makes Decode() supply more input.
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return 0;
            if (r >= 0) {
                store = filtered;
                storePts = SinkPts(filtered);
                ff::av_frame_unref(decoded);
            }
        }
    }
    StorePicture(store, APacket, storePts);
    return 1;
}

namespace {

bool InsertFilter(AVFilterGraph* graph, AVFilterContext*& last, const char* name, const char* args) {
    // The chain is built from the sink backwards: the new filter's output feeds `last`, then the
    // filter becomes `last`. A filter inserted later therefore runs earlier. The graph owns the
    // filters, so a failure needs no clean-up here.
    AVFilterContext* f = nullptr;
    std::string instance = std::string("ffdecode_") + name;
    if (ff::avfilter_graph_create_filter(&f, ff::avfilter_get_by_name(name), instance.c_str(), args, nullptr, graph) <
        0)
        return false;
    if (ff::avfilter_link(f, 0, last, 0) < 0) return false;
    last = f;
    return true;
}

} // namespace

int TDIZuzoziv::ConfigureVideoFilters(const std::string& AFilters, AVStream* AStream, AVFrame* AFrame) {
    TDecodeHandles& h = *FH;
    auto freeGraph = [&h] {
        h.Ffilter_graph.reset();
        h.Fbuffersrc_ctx = h.Fbuffersink_ctx = nullptr;
        h.FGraphWidth = h.FGraphHeight = h.FGraphFormat = -1;
        h.FGraphDrained = false;
        h.FGraphEndPts = AV_NOPTS_VALUE;
    };
    // A graph is built for one frame size and format: a change rebuilds it.
    if (h.Ffilter_graph &&
        (AFrame->width != h.FGraphWidth || AFrame->height != h.FGraphHeight || AFrame->format != h.FGraphFormat)) {
        freeGraph();
        // Without this the text would still equal the last one, and with rotation off the test
        // below would return 0 with no graph: the filters would silently stop after a size change.
        Flast_vfilters.clear();
    }
    if (h.Ffilter_graph && (AFilters != Flast_vfilters || (AFilters.empty() && !Fautorotate))) freeGraph();
    // Nothing to build: either the current graph still fits, or there is neither a filter text nor
    // rotation and the caller stores the decoded picture directly. With rotation on and no graph,
    // one is built even for an upright picture, with the source linked straight to the sink.
    if ((AFilters == Flast_vfilters || AFilters.empty()) && (!Fautorotate || h.Ffilter_graph)) {
        if (AFilters.empty()) Flast_vfilters.clear();
        return 0;
    }

    // AV_PIX_FMT_NONE is negative and keeps the decoded format; any other value makes the graph
    // convert to it.
    const int outFormat = FFilterVideoFormat >= 0 ? FFilterVideoFormat : AFrame->format;
    ffh::FilterInOutPtr outputs(ff::avfilter_inout_alloc());
    ffh::FilterInOutPtr inputs(ff::avfilter_inout_alloc());
    const AVFilter* buffersrc = ff::avfilter_get_by_name("buffer");
    const AVFilter* buffersink = ff::avfilter_get_by_name("buffersink");
    ffh::FilterGraphPtr graph(ff::avfilter_graph_alloc());
    if (!outputs || !inputs || !buffersrc || !buffersink || !graph) return AVERROR(ENOMEM);

    // The frame's aspect ratio wins over the stream's unless it is unset. The denominator is
    // raised to at least 1, so 0/0 is passed as 0/1, meaning unknown.
    AVRational sar =
        AFrame->sample_aspect_ratio.num ? AFrame->sample_aspect_ratio : AStream->codecpar->sample_aspect_ratio;
    char args[512];
    std::snprintf(args, sizeof(args), "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", AFrame->width,
                  AFrame->height, AFrame->format, AStream->time_base.num, AStream->time_base.den, sar.num,
                  std::max(sar.den, 1));
    if (FFrameRate.num != 0 && FFrameRate.den != 0) {
        size_t n = std::strlen(args);
        std::snprintf(args + n, sizeof(args) - n, ":frame_rate=%d/%d", FFrameRate.num, FFrameRate.den);
    }

    AVFilterContext* src = nullptr;
    AVFilterContext* sink = nullptr;
    int ret = ff::avfilter_graph_create_filter(&src, buffersrc, "in", args, nullptr, graph.get());
    if (ret < 0) {
        FFLogWorker.Log(this, TLogLevel::llError, "Cannot create buffer source");
        return ret;
    }
    ret = ff::avfilter_graph_create_filter(&sink, buffersink, "out", nullptr, nullptr, graph.get());
    if (ret < 0) {
        FFLogWorker.Log(this, TLogLevel::llError, "Cannot create buffer sink");
        return ret;
    }
    // The sink takes a list of accepted formats; this is a list of one. It must be set before
    // avfilter_graph_config(), which negotiates the formats.
    ret = ff::av_opt_set_bin(sink, "pix_fmts", reinterpret_cast<const uint8_t*>(&outFormat), sizeof(outFormat),
                             AV_OPT_SEARCH_CHILDREN);
    if (ret < 0) {
        FFLogWorker.Log(this, TLogLevel::llError, "Cannot set output pixel format");
        return ret;
    }

    AVFilterContext* last = sink;
    if (Fautorotate) {
        double theta = 0;
        // The frame's own matrix has priority, provided it holds all nine 32-bit values (36
        // bytes); otherwise the stream's rotation applies.
        if (const AVFrameSideData* sd = ff::av_frame_get_side_data(AFrame, AV_FRAME_DATA_DISPLAYMATRIX);
            sd && sd->size >= 9 * sizeof(int32_t))
            theta = GetMatrixRotation(reinterpret_cast<const int32_t*>(sd->data));
        else
            theta = GetStreamRotation(AStream);
        bool ok = true;
        // Angles within one degree of a quarter turn use the exact filters: 89.5 counts as 90.
        // Others go to "rotate", which wants radians, so 45 is written as "45.000000*PI/180" for
        // the filter to evaluate. Up to one degree from 0, nothing is inserted.
        if (std::fabs(theta - 90) < 1) {
            ok = InsertFilter(graph.get(), last, "transpose", "clock");
        } else if (std::fabs(theta - 180) < 1) {
            ok = InsertFilter(graph.get(), last, "hflip", nullptr) && InsertFilter(graph.get(), last, "vflip", nullptr);
        } else if (std::fabs(theta - 270) < 1) {
            ok = InsertFilter(graph.get(), last, "transpose", "cclock");
        } else if (std::fabs(theta) > 1) {
            char rot[64];
            std::snprintf(rot, sizeof(rot), "%f*PI/180", theta);
            ok = InsertFilter(graph.get(), last, "rotate", rot);
        }
        // A graph without its rotation would hand out wrong pictures.
        if (!ok) return AVERROR(EINVAL);
    }

    if (!AFilters.empty()) {
        // The names are seen from the filter text: its "in" is the source's open output, its "out"
        // the open input of `last`. The order is source, filter text, rotation, sink, so the text
        // works on the picture before it is turned.
        outputs->name = ff::av_strdup("in");
        outputs->filter_ctx = src;
        outputs->pad_idx = 0;
        outputs->next = nullptr;
        inputs->name = ff::av_strdup("out");
        inputs->filter_ctx = last;
        inputs->pad_idx = 0;
        inputs->next = nullptr;
        // The parser takes over both lists and hands back what it did not connect. The holders
        // release them first and then own the rest, so nothing is freed twice.
        AVFilterInOut* in = inputs.release();
        AVFilterInOut* out = outputs.release();
        ret = ff::avfilter_graph_parse_ptr(graph.get(), AFilters.c_str(), &in, &out, nullptr);
        inputs.reset(in);
        outputs.reset(out);
    } else {
        ret = ff::avfilter_link(src, 0, last, 0);
    }
    if (ret >= 0) ret = ff::avfilter_graph_config(graph.get(), nullptr);
    // On failure the graph goes with its filters (a failed parse may already
    // have freed some of them): nothing is left pointing into it.
    if (ret < 0) return ret;
    // FH gets the graph only once it is configured; the earlier returns leave it without one. The
    // size and format recorded with it are what the rebuild test at the top compares.
    h.Ffilter_graph = std::move(graph);
    h.Fbuffersrc_ctx = src;
    h.Fbuffersink_ctx = sink;
    h.FGraphWidth = AFrame->width;
    h.FGraphHeight = AFrame->height;
    h.FGraphFormat = AFrame->format;
    h.FGraphDrained = false;
    h.FGraphEndPts = AV_NOPTS_VALUE;
    Flast_vfilters = AFilters;
    return ret;
}

void TDIZuzoziv::StorePicture(AVFrame* AFrame, const AVPacket* APacket, int64_t AFramePts) {
    const AVPixelFormat fmt = AVPixelFormat(AFrame->format);
    int64_t size = PictureGetSize(fmt, AFrame->width, AFrame->height);
    // Lines longer than the width, or a plane with line size 0, call for a sum over the planes at
    // full height. For 854x480 with line sizes 896, 448 and 448 that is 1792 * 480 = 860160 bytes;
    // the larger of both sizes is used.
    bool oddLines = AFrame->width < AFrame->linesize[0];
    for (int i = 0; i < 4; ++i)
        if (AFrame->data[i] && AFrame->linesize[i] == 0) oddLines = true;
    if (oddLines) {
        int64_t sum = 0;
        for (int i = 0; i < 4; ++i)
            if (AFrame->data[i])
                sum += int64_t(AFrame->linesize[i] > 0 ? AFrame->linesize[i] : AFrame->linesize[0]) * AFrame->height;
        size = std::max(size, sum);
    }
    // FPicture.Size is the buffer's capacity, not this picture's size: smaller pictures reuse the
    // buffer. A failed allocation sets it to 0, so the next picture tries again.
    if (size > 0 && (!FH->FPictureBuffer || FPicture.Size < size) && size <= INT32_MAX) {
        FH->FPictureBuffer.reset(static_cast<uint8_t*>(ff::av_malloc(size_t(size))));
        FPicture.Size = FH->FPictureBuffer ? int32_t(size) : 0;
    }
    FPicture.Buffer = FH->FPictureBuffer.get();

    FPicture.PixFmt = AFrame->format;
    FPicture.Width = AFrame->width;
    FPicture.Height = AFrame->height;
    FPicture.IsKeyFrame = AFrame->key_frame != 0;
    FPicture.IsInterlaced = AFrame->interlaced_frame != 0;
    FPicture.IsTopFieldFirst = AFrame->top_field_first != 0;
    FPicture.PictureType = AFrame->pict_type;
    FPicture.Frame = AFrame;

    const AVStream* st = FFileHandle->streams[APacket->stream_index];
    // The picture's own timestamp: with reordering or a graph that changes
    // the rate, the packet that completed a picture is not the picture's.
    int64_t ts = AFramePts;
    if (ts == AV_NOPTS_VALUE) ts = APacket->dts != AV_NOPTS_VALUE ? APacket->dts : APacket->pts;
    int64_t guess = AV_NOPTS_VALUE;
    // While flushing, a picture without any time continues the last step: after 40000 and 80000 it
    // gets 120000. This must be worked out before FLastPTS is overwritten below.
    if (ts == AV_NOPTS_VALUE && FEOFpkt && FLastPTS != AV_NOPTS_VALUE && FPicture.PTS != AV_NOPTS_VALUE)
        guess = 2 * FPicture.PTS - FLastPTS;
    if (FPicture.PTS != AV_NOPTS_VALUE) FLastPTS = FPicture.PTS;
    if (ts == AV_NOPTS_VALUE) {
        FPicture.PTS = guess;
    } else {
        // Picture times count from the stream's start, and Seek() adds the start back. In 1/90000
        // units, 129600 with a start of 126000 leaves 3600, which is 40000 microseconds.
        if (st->start_time != AV_NOPTS_VALUE) ts -= st->start_time;
        FPicture.PTS = ff::av_rescale_q(ts, st->time_base, AV_TIME_BASE_Q);
        FFLogWorker.Log(this, TLogLevel::llDebug, plat::FormatC("decode PTS: %0.3f", FPicture.PTS / 1000000.0));
    }
    FPicture.OriginalDTS = APacket->dts;
    FPicture.OriginalPTS = APacket->pts;
    FPicture.StreamIndex = APacket->stream_index;
    FPicture.Position = APacket->pos;

    TAVPicture* pic = AsAVPicture(&FPicture.Picture);
    // PictureFill() points the planes into the buffer, then PictureCopy() copies the pixels, so
    // they outlive the frame. On failure the planes are cleared and Ready is false, which
    // CopyToBitmap() and GetBitmapPtr() test before using them.
    if (FPicture.Buffer && PictureFill(pic, FPicture.Buffer, fmt, AFrame->width, AFrame->height) >= 0 &&
        PictureCopy(pic, AFrame, fmt, AFrame->width, AFrame->height) >= 0) {
        FPicture.Ready = true;
    } else {
        *pic = TAVPicture{};
        FPicture.Ready = false;
        ReportErrorFmt(AV_LOG_ERROR, "Cannot store the picture (%dx%d)", AFrame->width, AFrame->height);
    }
}

void TDIZuzoziv::ResetPicture() {
    // The time is kept so that stepping back still knows where it was after a seek; a second reset
    // in a row does not erase it. The pixel buffer and its size stay for reuse.
    if (FPicture.PTS != AV_NOPTS_VALUE) FLastPTS = FPicture.PTS;
    FPicture.PixFmt = FPicture.Width = FPicture.Height = FPicture.StreamIndex = -1;
    FPicture.Position = -1;
    FPicture.IsKeyFrame = FPicture.IsInterlaced = FPicture.IsTopFieldFirst = false;
    FPicture.PictureType = 0;
    FPicture.PTS = FPicture.OriginalDTS = FPicture.OriginalPTS = AV_NOPTS_VALUE;
    FPicture.Ready = false;
    FPicture.Frame = nullptr;
    // The graph goes too: its filters may hold pictures from before a seek, and once closed at the
    // end it takes no more input. The next decoded picture builds a new one if needed.
    Flast_vfilters.clear();
    FH->Ffilter_graph.reset();
    FH->Fbuffersrc_ctx = FH->Fbuffersink_ctx = nullptr;
    FH->FGraphWidth = FH->FGraphHeight = FH->FGraphFormat = -1;
    FH->FGraphDrained = false;
    FH->FGraphEndPts = AV_NOPTS_VALUE;
}

// --- Bitmaps -------------------------------------------------------------------

bool TDIZuzoziv::CopyToBitmap(plat::TBitmap* ABitmap) {
    if (!FPicture.Ready) {
        ReportError(AV_LOG_ERROR, "picture not ready, please decode first");
        return false;
    }
    // A null ABitmap is allowed: the picture is then only converted, and the result stays in the
    // converter.
    if (FFormatConv->PictureToRGB(FPicture.Picture.data, FPicture.Picture.linesize, AVPixelFormat(FPicture.PixFmt),
                                  FPicture.Width, FPicture.Height, true)) {
        if (ABitmap) ABitmap->Assign(FFormatConv->Bitmap());
        return true;
    }
    // A failed conversion leaves a zeroed bitmap of the picture's size, not the previous image;
    // the result is still false.
    if (ABitmap) {
        plat::TCanvasLock lock(ABitmap->Canvas());
        ABitmap->SetSize(FPicture.Width, FPicture.Height);
        if (uint8_t* bits = ABitmap->Bits()) std::memset(bits, 0, size_t(ABitmap->ImageSize()));
    }
    ReportError(AV_LOG_ERROR, FFormatConv->LastErrMsg());
    return false;
}

const plat::BITMAP* TDIZuzoziv::GetBitmapPtr() {
    if (!FPicture.Ready) {
        ReportError(AV_LOG_ERROR, "picture not ready, please decode first");
        return nullptr;
    }
    if (!FFormatConv->PictureToRGB(FPicture.Picture.data, FPicture.Picture.linesize, AVPixelFormat(FPicture.PixFmt),
                                   FPicture.Width, FPicture.Height, false)) {
        ReportError(AV_LOG_ERROR, FFormatConv->LastErrMsg());
        return nullptr;
    }
    // The result comes from the converter, not from a copy made for the caller.
    return FFormatConv->DIB();
}

int64_t TDIZuzoziv::GetPosition() {
    if (!FFileHandle) {
        ReportError(AV_LOG_WARNING, "file not loaded.");
        return -1;
    }
    if (!FFileHandle->pb) {
        ReportError(AV_LOG_WARNING, "cannot get position");
        return -1;
    }
    // Seeking by 0 from the current place only reports it. The reader is usually ahead of the
    // picture shown, because packets are read before their pictures come out.
    return ff::avio_seek(FFileHandle->pb, 0, SEEK_CUR);
}
