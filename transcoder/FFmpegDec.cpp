// Decoders: opening, the decoder thread, timestamps, subtitles, hardware
// frames and the input hooks (see engine/FFmpegDec.h).
#include "transcoder/FFmpegDec.h"

#include "engine/CmdUtils.h"
#include "engine/FFEntryPoints.h"
#include "engine/FFHandles.h"
#include "engine/FFLog.h"
#include "engine/FFUtils.h"
#include "transcoder/FFmpegHW.h"
#include "transcoder/FFmpegOpt.h"
#include "engine/ThreadQueue.h"

extern "C" {
#include <libavutil/timestamp.h>
}

#include <climits>
#include <cstddef>
#include <cstring>

namespace {

// Indexes of TFrameData.wallclock this unit writes.
constexpr int kProbeDecPre = 1;
constexpr int kProbeDecPost = 2;

// Ties a requested view to the decoder output that carries it. dec_request_view fills a single
// entry, view index 0 on output 0.
struct TViewRequest {
    ViewSpecifier vs;
    unsigned out_idx;
};

// The full record behind a TDecoder handle. dec_alloc creates it and registers it with the
// scheduler, dec_open fills it, decoder_thread runs on it and dec_free releases it. dec_ctx stays
// null until dec_open, and decoder_thread uses that to recognise a loopback decoder that has yet
// to open.
struct TDecoderPriv : TDecoder {
    AVCodecContext* dec_ctx = nullptr;
    AVFrame* frame = nullptr;
    AVFrame* frame_tmp_ref = nullptr;
    AVPacket* pkt = nullptr;

    // Aspect ratio from the stream parameters. A non-zero numerator makes video_frame_process
    // replace the ratio of the decoded frame with it.
    AVRational sar_override{0, 0};
    AVRational framerate_in{0, 0};
    int flags = 0;
    // The codec's own cropping setting, taken over by dec_open so that video_frame_process does
    // the cropping instead of libavcodec.
    int apply_cropping = 0;

    // The hardware format get_format settled on. While it is AV_PIX_FMT_NONE, video_frame_process
    // attempts no download.
    AVPixelFormat hwaccel_pix_fmt = AV_PIX_FMT_NONE;
    int hwaccel_id = HWACCEL_NONE;
    AVHWDeviceType hwaccel_device_type = AV_HWDEVICE_TYPE_NONE;
    AVPixelFormat hwaccel_output_format = AV_PIX_FMT_NONE;

    // Timestamp of the last frame, in last_frame_tb units. Together with last_frame_duration_est
    // it predicts the next timestamp when a frame has none, and gives the end timestamp at a flush
    // or at the end of the stream.
    int64_t last_frame_pts = AV_NOPTS_VALUE;
    int64_t last_frame_duration_est = 0;
    AVRational last_frame_tb{1, 1};
    // Running state of av_rescale_delta for audio. AV_NOPTS_VALUE makes the next frame start from
    // its own timestamp instead of continuing the sample count.
    int64_t last_filter_in_rescale_delta = AV_NOPTS_VALUE;
    int last_frame_sample_rate = 0;

    // Used with DECODER_FLAG_FIX_SUB_DURATION. Between calls, slot 0 holds the newest subtitle,
    // held back until the next one shows when it ends; slot 1 is the spare that process_subtitle
    // swaps in.
    AVFrame* sub_prev[2] = {nullptr, nullptr};
    AVFrame* sub_heartbeat = nullptr;

    Scheduler* sch = nullptr;
    unsigned sch_idx = 0;
    int index = -1;

    void* log_parent = nullptr;
    char log_name[32] = "dec:?";
    char* parent_name = nullptr;

    int multiview_user_config = 0;
    TViewRequest* views_requested = nullptr;
    int nb_views_requested = 0;

    // What dec_create learns from the command line and dec_standalone_open needs later, when the
    // first packet arrives. The record owns opts; codec stays null unless the user named a
    // decoder.
    struct {
        AVDictionary* opts = nullptr;
        const AVCodec* codec = nullptr;
    } standalone_init;

    TBaseFFmpeg* owner = nullptr;

    // The engine's additions: the frame data transport of 5.1's codecs, the
    // frame counter 5.1 lacks, the stream's display matrix and the codec
    // context that describes a hooked picture to the bitmap conversion.
    TCodecFrameData fd_transport;
    // Counts the frames received from the codec, from 0, for the frame_num in the frame data. It
    // differs from frames_decoded, which is raised after a frame has been processed.
    uint64_t frame_counter = 0;
    int have_display_matrix = 0;
    int32_t display_matrix[9] = {};
    AVCodecContext* hook_ctx = nullptr;
};

TDecoderPriv* dp_from_dec(TDecoder* d) {
    return static_cast<TDecoderPriv*>(d);
}

// obj is read as the address of the TDecoder base, the same address from which DecoderClass
// measures the offset of log_parent.
const char* dec_item_name(void* obj) {
    return static_cast<TDecoderPriv*>(static_cast<TDecoder*>(obj))->log_name;
}

// The "Decoder" class; its parent log context is log_parent (the offset is
// measured on a record, as the record is not standard-layout).
const AVClass* DecoderClass() {
    // The initialiser of a function-local static runs once, even when several threads ask for the
    // class at the same moment.
    static const AVClass cls = [] {
        AVClass c{};
        c.class_name = "Decoder";
        c.item_name = dec_item_name;
        c.version = LIBAVUTIL_VERSION_INT;
        c.category = AV_CLASS_CATEGORY_DECODER;
        // A throwaway record, built just to measure the distance from the TDecoder base to
        // log_parent.
        TDecoderPriv probe;
        c.parent_log_context_offset = int(reinterpret_cast<const char*>(&probe.log_parent) -
                                          reinterpret_cast<const char*>(static_cast<TDecoder*>(&probe)));
        return c;
    }();
    return &cls;
}

// The opaque pointer carries a small marker value such as FRAME_OPAQUE_EOF, not an address, so it
// must not be dereferenced.
void frame_opaque_set(AVFrame* f, intptr_t v) {
    f->opaque = reinterpret_cast<void*>(v);
}
intptr_t pkt_opaque(const AVPacket* p) {
    return reinterpret_cast<intptr_t>(p->opaque);
}

// Builds the record and registers decoder_thread with the scheduler, with the record as the
// thread's argument. *pdec is written on success alone; on failure everything allocated here is
// released again.
int dec_alloc(TBaseFFmpeg& job, TDecoderPriv** pdec, Scheduler* sch, int send_end_ts) {
    auto* dp = new (std::nothrow) TDecoderPriv();
    if (!dp) return AVERROR(ENOMEM);
    dp->owner = &job;
    dp->class_ = DecoderClass();
    dp->frame = ff::av_frame_alloc();
    dp->pkt = ff::av_packet_alloc();
    TDecoder* d = dp;
    if (!dp->frame || !dp->pkt) {
        dec_free(&d);
        return AVERROR(ENOMEM);
    }
    // A result of 0 or more is the decoder's index in the scheduler. decoder_thread reads sch and
    // sch_idx, so both must be stored before the scheduler starts the thread.
    const int ret = sch_add_dec(sch, decoder_thread, dp, send_end_ts);
    if (ret < 0) {
        dec_free(&d);
        return ret;
    }
    dp->sch = sch;
    dp->sch_idx = unsigned(ret);
    *pdec = dp;
    return 0;
}

// Remembers that the user set view_ids by hand, so that dec_request_view can refuse a view
// specifier on top of it. It has to look before the options are applied, since applying them takes
// the known entries out of the dictionary.
void multiview_check_manual(TDecoderPriv* dp, const AVDictionary* opts) {
    if (ff::av_dict_get(opts, "view_ids", nullptr, 0)) {
        LogFmt(dp, AV_LOG_WARNING,
               "Manually selecting views with -view_ids is not recommended, use view specifiers instead\n");
        dp->multiview_user_config = 1;
    }
}

// --- Hardware ---------------------------------------------------------------------

AVPixelFormat get_format(AVCodecContext* s, const AVPixelFormat* pix_fmts) {
    // The decoder offers its formats in a list that ends with AV_PIX_FMT_NONE. The first software
    // format ends the search, and a hardware format wins if the codec can use it with the
    // configured device type. Offered CUDA then NV12, a decoder set up for a CUDA device returns
    // CUDA and records it in hwaccel_pix_fmt; with HWACCEL_NONE it passes over CUDA and returns
    // NV12.
    auto* dp = static_cast<TDecoderPriv*>(s->opaque);
    const AVPixelFormat* p;
    for (p = pix_fmts; *p != AV_PIX_FMT_NONE; p++) {
        const AVPixFmtDescriptor* desc = ff::av_pix_fmt_desc_get(*p);
        if (!(desc->flags & AV_PIX_FMT_FLAG_HWACCEL)) break;
        if (dp->hwaccel_id == HWACCEL_GENERIC || dp->hwaccel_id == HWACCEL_AUTO) {
            const AVCodecHWConfig* config = nullptr;
            // Finds the codec's configuration that takes a device context and produces this
            // format. config is null after the loop if there is none, and the search moves on to
            // the next offered format.
            for (int i = 0;; i++) {
                config = ff::avcodec_get_hw_config(s->codec, i);
                if (!config) break;
                if (!(config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX)) continue;
                if (config->pix_fmt == *p) break;
            }
            if (config && config->device_type == dp->hwaccel_device_type) {
                dp->hwaccel_pix_fmt = *p;
                break;
            }
        }
    }
    return *p;
}

// Finds or creates the device the codec context will use. HWACCEL_GENERIC insists on a device of
// the given type and fails without one, HWACCEL_AUTO takes the first that works and otherwise
// falls back to software, and any other mode uses a matching device if the job already has one. A
// return of 0 without hw_device_ctx set means decoding without a device.
int hw_device_setup_for_decode(TDecoderPriv* dp, const AVCodec* codec, const char* hwaccel_device) {
    TBaseFFmpeg& job = *dp->owner;
    THWDevice* dev = nullptr;
    int err = 0, auto_device = 0;

    if (hwaccel_device) {
        dev = hw_device_get_by_name(job, hwaccel_device);
        if (!dev) {
            // The name matches no existing device. In automatic mode it is kept as the device
            // string for the creation loop below; in generic mode a device is created from it at
            // once; in other modes it is ignored.
            if (dp->hwaccel_id == HWACCEL_AUTO) {
                auto_device = 1;
            } else if (dp->hwaccel_id == HWACCEL_GENERIC) {
                err = hw_device_init_from_type(job, dp->hwaccel_device_type, hwaccel_device, &dev);
            } else {
                return 0;
            }
        } else {
            if (dp->hwaccel_id == HWACCEL_AUTO) {
                // Automatic mode adopts the type of the named device, because get_format compares
                // that type before it accepts a hardware format.
                dp->hwaccel_device_type = dev->type_;
            } else if (dp->hwaccel_device_type != dev->type_) {
                LogFmt(dp, AV_LOG_ERROR,
                       "Invalid hwaccel device specified for decoder: device %s of type %s is not usable with "
                       "hwaccel %s.\n",
                       dev->name.c_str(), ff::av_hwdevice_get_type_name(dev->type_),
                       ff::av_hwdevice_get_type_name(dp->hwaccel_device_type));
                return AVERROR(EINVAL);
            }
        }
    } else {
        if (dp->hwaccel_id == HWACCEL_AUTO) {
            auto_device = 1;
        } else if (dp->hwaccel_id == HWACCEL_GENERIC) {
            dev = hw_device_get_by_type(job, dp->hwaccel_device_type);
            // For QSV, a device registered under this fixed name is tried before a new one is
            // created.
            if (!dev && dp->hwaccel_device_type == AV_HWDEVICE_TYPE_QSV)
                dev = hw_device_get_by_name(job, "__qsv_device");
            if (!dev) err = hw_device_init_from_type(job, dp->hwaccel_device_type, nullptr, &dev);
        } else {
            // No acceleration asked: a device the user created that this
            // codec can use.
            for (int i = 0; !dev; i++) {
                const AVCodecHWConfig* config = ff::avcodec_get_hw_config(codec, i);
                if (!config) break;
                if (!(config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX)) continue;
                dev = hw_device_get_by_type(job, config->device_type);
            }
            if (!dev) return 0;
        }
    }

    if (auto_device) {
        // A codec without any hardware configuration has nothing to search for, so it decodes in
        // software with no message.
        if (!ff::avcodec_get_hw_config(codec, 0)) return 0;
        // The first pass looks for a device the job already has, over all the codec's
        // configurations, and the second pass creates one if that finds nothing. An existing
        // device for the codec's last configuration therefore beats a new one for its first.
        for (int i = 0; !dev; i++) {
            const AVCodecHWConfig* config = ff::avcodec_get_hw_config(codec, i);
            if (!config) break;
            if (!(config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX)) continue;
            dev = hw_device_get_by_type(job, config->device_type);
            if (dev) {
                LogFmt(dp, AV_LOG_INFO, "Using auto hwaccel type %s with existing device %s.\n",
                       ff::av_hwdevice_get_type_name(config->device_type), dev->name.c_str());
                dp->hwaccel_device_type = config->device_type;
            }
        }
        for (int i = 0; !dev; i++) {
            const AVCodecHWConfig* config = ff::avcodec_get_hw_config(codec, i);
            if (!config) break;
            if (!(config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX)) continue;
            err = hw_device_init_from_type(job, config->device_type, hwaccel_device, &dev);
            // A type that cannot be created is no error in automatic mode. dev is cleared because
            // the loop condition tests it, and the next configuration gets its turn.
            if (err < 0) {
                dev = nullptr;
                continue;
            }
            if (hwaccel_device)
                LogFmt(dp, AV_LOG_INFO, "Using auto hwaccel type %s with new device created from %s.\n",
                       ff::av_hwdevice_get_type_name(config->device_type), hwaccel_device);
            else
                LogFmt(dp, AV_LOG_INFO, "Using auto hwaccel type %s with new default device.\n",
                       ff::av_hwdevice_get_type_name(config->device_type));
            dp->hwaccel_device_type = config->device_type;
        }
        if (!dev) {
            LogFmt(dp, AV_LOG_INFO, "Auto hwaccel disabled: no device found.\n");
            // With the mode back at HWACCEL_NONE, get_format passes over the hardware formats and
            // settles on a software one.
            dp->hwaccel_id = HWACCEL_NONE;
            return 0;
        }
    }

    if (!dev) {
        LogFmt(dp, AV_LOG_ERROR, "No device available for decoder: device type %s needed for codec %s.\n",
               ff::av_hwdevice_get_type_name(dp->hwaccel_device_type), codec->name);
        // The error from a failed creation is more telling than the general ENODEV, so it is
        // returned when there is one.
        return err < 0 ? err : AVERROR(ENODEV);
    }

    // The codec context gets a reference of its own, which is dropped when the context is freed;
    // the job's device keeps its own.
    dp->dec_ctx->hw_device_ctx = ff::av_buffer_ref(dev->device_ref);
    if (!dp->dec_ctx->hw_device_ctx) return AVERROR(ENOMEM);
    return 0;
}

// --- Opening ------------------------------------------------------------------------

int dec_open(TDecoderPriv* dp, AVDictionary** dec_opts, const TDecoderOpts* o, AVFrame* param_out) {
    // Fills the record from the options, then builds and opens the codec context. The order
    // matters: parameters first, then the hardware device and the user's options, and
    // avcodec_open2 last, since it reads them all. On failure the record stays partly filled and
    // the caller cleans up, as dec_init does with dec_free.
    const AVCodec* codec = o->codec;
    int ret;

    dp->flags = o->flags;
    dp->log_parent = o->log_parent;
    dp->type_ = codec->type;
    dp->hwaccel_id = o->hwaccel_id;
    dp->hwaccel_device_type = o->hwaccel_device_type;
    dp->hwaccel_output_format = o->hwaccel_output_format;
    std::snprintf(dp->log_name, sizeof(dp->log_name), "dec:%s", codec->name);

    dp->parent_name = ff::av_strdup(o->name ? o->name : "");
    if (!dp->parent_name) return AVERROR(ENOMEM);

    if (codec->type == AVMEDIA_TYPE_SUBTITLE && (dp->flags & DECODER_FLAG_FIX_SUB_DURATION)) {
        // These frames exist just for subtitle decoders with this flag. process_subtitle and the
        // heartbeat code test the same flag before they touch them.
        for (AVFrame*& f : dp->sub_prev) {
            f = ff::av_frame_alloc();
            if (!f) return AVERROR(ENOMEM);
        }
        dp->sub_heartbeat = ff::av_frame_alloc();
        if (!dp->sub_heartbeat) return AVERROR(ENOMEM);
    }

    dp->sar_override = o->par->sample_aspect_ratio;
    dp->framerate_in = o->framerate;
    // The matrix is copied, because video_frame_process needs it for the frames long after this
    // call has returned.
    if (o->display_matrix) {
        std::memcpy(dp->display_matrix, o->display_matrix, sizeof(dp->display_matrix));
        dp->have_display_matrix = 1;
    }

    dp->dec_ctx = ff::avcodec_alloc_context3(codec);
    if (!dp->dec_ctx) return AVERROR(ENOMEM);

    ret = ff::avcodec_parameters_to_context(dp->dec_ctx, o->par);
    if (ret < 0) {
        LogFmt(dp, AV_LOG_ERROR, "Error initializing the decoder context.\n");
        return ret;
    }

    // get_format finds the record through opaque, so this must be in place before the codec is
    // opened and can call back.
    dp->dec_ctx->opaque = dp;
    dp->dec_ctx->get_format = get_format;
    // The buffers come from the codec's own allocator (only the default view
    // is decoded on this FFmpeg, so there is no view map to serve). A callback
    // of our own would cost much: this libavcodec takes any other callback
    // for one that frame threads may not call, and then hands every buffer
    // request of its frame threads to this thread, which serves them only
    // between packets.
    dp->dec_ctx->pkt_timebase = o->time_base;

    // A thread count given by the user wins. Otherwise the job's share is used when it is
    // positive, and libavcodec decides when it is not.
    if (!ff::av_dict_get(*dec_opts, "threads", nullptr, 0)) {
        const int share = dp->owner ? dp->owner->AutoThreadCount() : 0;
        if (share > 0)
            ff::av_dict_set_int(dec_opts, "threads", share, 0);
        else
            ff::av_dict_set(dec_opts, "threads", "auto", 0);
    }

    ret = hw_device_setup_for_decode(dp, codec, o->hwaccel_device);
    if (ret < 0) {
        LogFmt(dp, AV_LOG_ERROR, "Hardware device setup failed for decoder: %s\n", ErrorCodeText(ret).c_str());
        return ret;
    }

    // av_opt_set_dict2 takes out the entries it recognises, so what is left in the dictionary is
    // unknown to the codec. check_avoptions then judges those leftovers, and avcodec_open2 below
    // needs no dictionary.
    ret = ff::av_opt_set_dict2(dp->dec_ctx, dec_opts, AV_OPT_SEARCH_CHILDREN);
    if (ret < 0) {
        LogFmt(dp, AV_LOG_ERROR, "Error applying decoder options: %s\n", ErrorCodeText(ret).c_str());
        return ret;
    }
    ret = check_avoptions(*dec_opts);
    if (ret < 0) return ret;

    // 5.1 has no flag that copies a packet's opaque reference to its frames:
    // the frame data transport does that job (TCodecFrameData).
    if (dp->flags & DECODER_FLAG_BITEXACT) dp->dec_ctx->flags |= AV_CODEC_FLAG_BITEXACT;

    // Read after the options were applied, so a user's apply_cropping setting counts. Zeroing it
    // before the codec opens keeps libavcodec from cropping first, which leaves the job to
    // video_frame_process.
    dp->apply_cropping = dp->dec_ctx->apply_cropping;
    dp->dec_ctx->apply_cropping = 0;

    // The frames the engine's queues can hold (decoder to graph, graph to
    // encoder), asked before the codec allocates its pool.
    if (dp->dec_ctx->hw_device_ctx) {
        // A negative extra_hw_frames means unset and is replaced; a set value is added to. If the
        // queue size were 8, queued would be 16, so -1 would become 16 and a user's 4 would become
        // 20. Without the extra surfaces, a fixed-size pool could run dry while frames wait in the
        // queues.
        constexpr int queued = 2 * int(DEFAULT_FRAME_THREAD_QUEUE_SIZE);
        dp->dec_ctx->extra_hw_frames =
            dp->dec_ctx->extra_hw_frames < 0 ? queued : dp->dec_ctx->extra_hw_frames + queued;
    }

    ret = ff::avcodec_open2(dp->dec_ctx, codec, nullptr);
    if (ret < 0) {
        LogFmt(dp, AV_LOG_ERROR, "Error while opening decoder: %s\n", ErrorCodeText(ret).c_str());
        return ret;
    }

    // The header is borrowed from the codec context, so it stays valid until dec_free releases
    // that context and must not be freed by itself.
    dp->subtitle_header = dp->dec_ctx->subtitle_header;
    dp->subtitle_header_size = dp->dec_ctx->subtitle_header_size;

    // Describes the expected output before any frame has been decoded. The loopback path passes
    // null, as it opens inside its own thread with nobody waiting for the answer.
    if (param_out) {
        if (dp->dec_ctx->codec_type == AVMEDIA_TYPE_AUDIO) {
            param_out->format = dp->dec_ctx->sample_fmt;
            param_out->sample_rate = dp->dec_ctx->sample_rate;
            ret = ff::av_channel_layout_copy(&param_out->ch_layout, &dp->dec_ctx->ch_layout);
            if (ret < 0) return ret;
        } else if (dp->dec_ctx->codec_type == AVMEDIA_TYPE_VIDEO) {
            param_out->format = dp->dec_ctx->pix_fmt;
            param_out->width = dp->dec_ctx->width;
            param_out->height = dp->dec_ctx->height;
            param_out->sample_aspect_ratio = dp->dec_ctx->sample_aspect_ratio;
            param_out->colorspace = dp->dec_ctx->colorspace;
            param_out->color_range = dp->dec_ctx->color_range;
        }
        param_out->time_base = dp->dec_ctx->pkt_timebase;
    }
    return 0;
}

// Opens a loopback decoder from its first packet. The encoder's parameters travel in the
// TFrameData behind the packet's opaque_ref, and a packet without them is reported as AVERROR_BUG.
// A decoder named by the user goes before the default one for the codec ID.
int dec_standalone_open(TDecoderPriv* dp, const AVPacket* pkt) {
    const TFrameData* fd = pkt->opaque_ref ? reinterpret_cast<const TFrameData*>(pkt->opaque_ref->data) : nullptr;
    if (!fd || !fd->par_enc) return AVERROR_BUG;

    TDecoderOpts o{};
    o.par = fd->par_enc;
    o.time_base = pkt->time_base;
    o.codec = dp->standalone_init.codec;
    if (!o.codec) o.codec = ff::avcodec_find_decoder(o.par->codec_id);
    if (!o.codec) {
        const AVCodecDescriptor* desc = ff::avcodec_descriptor_get(o.par->codec_id);
        LogFmt(dp, AV_LOG_ERROR, "Cannot find a decoder for codec ID '%s'\n", desc ? desc->name : "?");
        return AVERROR_DECODER_NOT_FOUND;
    }
    char name[16];
    // The buffer lives on this stack, which is enough because dec_open duplicates the name.
    std::snprintf(name, sizeof(name), "dec%d", dp->index);
    o.name = name;
    return dec_open(dp, &dp->standalone_init.opts, &o, nullptr);
}

// --- Timestamps -----------------------------------------------------------------------

void audio_ts_process(TDecoderPriv* dp, AVFrame* frame) {
    // Turns audio timestamps into exact sample positions. At 48000 Hz with millisecond input, a
    // first frame at 0 with 1024 samples predicts 1024 for the next. That one arrives with pts 21,
    // which plain rescaling would make 1008; av_rescale_delta sees that 1024 lies within the
    // rounding of 21 ms and keeps 1024, so no jitter appears.
    const AVRational tb_filter = {1, frame->sample_rate};

    // Also true for the first frame, as the stored rate starts at 0. The saved timestamp and
    // duration are converted before last_frame_tb is overwritten, since they are expressed in the
    // old base.
    if (frame->sample_rate != dp->last_frame_sample_rate) {
        bool inexact = false;
        const AVRational tb_new =
            audio_samplerate_update_tb(dp->last_frame_tb, frame->sample_rate, frame->time_base, &inexact);
        if (inexact)
            LogFmt(dp, AV_LOG_WARNING,
                   "Audio timestamps cannot be represented exactly after sample rate change: %d -> %d\n",
                   dp->last_frame_sample_rate, frame->sample_rate);
        if (dp->last_frame_pts != AV_NOPTS_VALUE)
            dp->last_frame_pts = ff::av_rescale_q(dp->last_frame_pts, dp->last_frame_tb, tb_new);
        dp->last_frame_duration_est = ff::av_rescale_q(dp->last_frame_duration_est, dp->last_frame_tb, tb_new);
        dp->last_frame_tb = tb_new;
        dp->last_frame_sample_rate = frame->sample_rate;
    }

    const int64_t pts_pred =
        dp->last_frame_pts == AV_NOPTS_VALUE ? 0 : dp->last_frame_pts + dp->last_frame_duration_est;
    // The prediction is in last_frame_tb units, so the frame's time base must change together with
    // its pts.
    if (frame->pts == AV_NOPTS_VALUE) {
        frame->pts = pts_pred;
        frame->time_base = dp->last_frame_tb;
    } else if (dp->last_frame_pts != AV_NOPTS_VALUE &&
               frame->pts > ff::av_rescale_q_rnd(pts_pred, dp->last_frame_tb, frame->time_base, AV_ROUND_UP)) {
        // A gap: start the delta rescaling afresh.
        dp->last_filter_in_rescale_delta = AV_NOPTS_VALUE;
    }

    frame->pts = ff::av_rescale_delta(frame->time_base, frame->pts, tb_filter, frame->nb_samples,
                                      &dp->last_filter_in_rescale_delta, dp->last_frame_tb);
    dp->last_frame_pts = frame->pts;
    dp->last_frame_duration_est = ff::av_rescale_q(frame->nb_samples, tb_filter, dp->last_frame_tb);

    // The filter base is one tick per sample, so the duration is exactly nb_samples. The finer
    // last_frame_tb is kept in the record for the next prediction.
    frame->pts = ff::av_rescale_q(frame->pts, dp->last_frame_tb, tb_filter);
    set_frame_duration(frame, frame->nb_samples);
    frame->time_base = tb_filter;
}

// Picks the most believable duration: the frame's own, then the codec frame rate if timestamps are
// unreliable, then the distance from the previous frame, and after that whichever fallback is
// positive. It reads last_frame_pts as the previous frame's value, so it must run before that
// field is updated. Outside forced frame rate mode the result is at least 1.
int64_t video_duration_estimate(const TDecoderPriv* dp, const AVFrame* frame) {
    const int ts_unreliable = dp->flags & DECODER_FLAG_TS_UNRELIABLE;
    const int fr_forced = dp->flags & DECODER_FLAG_FRAMERATE_FORCED;
    const int64_t duration = frame_duration(frame);
    int64_t codec_duration = 0;

    if (fr_forced) return duration;
    // A duration of one tick is doubted when the timestamps advanced by more than two. With a
    // previous pts of 100 and a current one of 103, the 1 is set aside and the distance of 3 can
    // be used instead.
    const bool duration_unreliable =
        duration == 1 && dp->last_frame_pts != AV_NOPTS_VALUE && frame->pts - dp->last_frame_pts > 2;
    if (duration > 0 && !ts_unreliable && !duration_unreliable) return duration;

    if (dp->dec_ctx->framerate.num > 0 && dp->dec_ctx->framerate.den > 0) {
        // Counts in fields so that repeated fields are included. At 25 fps in a 1/90000 base,
        // repeat_pict 0 gives 2 fields at 50 per second, or 3600 ticks; repeat_pict 1 gives 3
        // fields, or 5400.
        const int fields = frame->repeat_pict + 2;
        const AVRational field_rate = ff::av_mul_q(dp->dec_ctx->framerate, AVRational{2, 1});
        codec_duration = ff::av_rescale_q(fields, av_inv_q(field_rate), frame->time_base);
    }
    if (codec_duration > 0 && ts_unreliable) return codec_duration;

    if (dp->last_frame_pts != AV_NOPTS_VALUE && frame->pts > dp->last_frame_pts) return frame->pts - dp->last_frame_pts;

    if (duration > 0) return duration;
    if (codec_duration > 0) return codec_duration;

    if (dp->framerate_in.num > 0 && dp->framerate_in.den > 0) {
        const int64_t d = ff::av_rescale_q(1, av_inv_q(dp->framerate_in), frame->time_base);
        if (d > 0) return d;
    }
    return dp->last_frame_duration_est > 1 ? dp->last_frame_duration_est : 1;
}

// Downloads a hardware picture to system memory, replacing the contents of input. If the requested
// output format is the hardware format itself, the frame stays on the device. An output format of
// AV_PIX_FMT_NONE lets av_hwframe_transfer_data choose one.
int hwaccel_retrieve_data(TDecoderPriv* dp, AVFrame* input) {
    if (input->format == dp->hwaccel_output_format) return 0;
    ffh::FramePtr output(ff::av_frame_alloc());
    if (!output) return AVERROR(ENOMEM);
    output->format = dp->hwaccel_output_format;
    int err = ff::av_hwframe_transfer_data(output.get(), input, 0);
    if (err < 0) {
        LogFmt(dp, AV_LOG_ERROR, "Failed to transfer data to output frame: %d.\n", err);
        return err;
    }
    // The transfer moves pixels, so the properties are copied separately. input is released after
    // both steps have worked, and on an error it still holds the hardware picture.
    err = ff::av_frame_copy_props(output.get(), input);
    if (err < 0) return err;
    ff::av_frame_unref(input);
    ff::av_frame_move_ref(input, output.get());
    return 0;
}

// Prepares a decoded picture for the filters: download, timestamp, duration, aspect ratio,
// cropping, display matrix. The download comes first because it replaces the whole frame. An error
// here ends the decoder thread.
int video_frame_process(TDecoderPriv* dp, AVFrame* frame) {
    if (dp->flags & DECODER_FLAG_TOP_FIELD_FIRST) {
        LogFmt(dp, AV_LOG_WARNING, "-top is deprecated, use the setfield filter instead\n");
        frame->top_field_first = 1;
    }

    if (dp->hwaccel_pix_fmt != AV_PIX_FMT_NONE && frame->format == dp->hwaccel_pix_fmt) {
        // Saved before and set again after the download, so that the new picture has the same
        // timing whatever the property copy carries over.
        const AVRational tb = frame->time_base;
        const int64_t duration = frame_duration(frame);
        const int err = hwaccel_retrieve_data(dp, frame);
        if (err < 0) return err;
        frame->time_base = tb;
        set_frame_duration(frame, duration);
    }

    // libavcodec's best estimate, worked out from the pts and dts it has seen, stands in for a raw
    // pts that may be missing or wrong.
    frame->pts = frame->best_effort_timestamp;

    // With a forced rate the input timestamps are dropped and frames are simply counted. At 25 fps
    // the time base becomes 1/25 with duration 1, and the prediction below yields pts 0, 1, 2 and
    // so on.
    if (dp->flags & DECODER_FLAG_FRAMERATE_FORCED) {
        frame->pts = AV_NOPTS_VALUE;
        set_frame_duration(frame, 1);
        frame->time_base = av_inv_q(dp->framerate_in);
    }

    if (frame->pts == AV_NOPTS_VALUE)
        frame->pts = dp->last_frame_pts == AV_NOPTS_VALUE ? 0 : dp->last_frame_pts + dp->last_frame_duration_est;

    // Must come before last_frame_pts is updated; otherwise the distance to the previous frame
    // would be zero. The estimate is stored even if the frame has a duration of its own, and fills
    // the frame's duration when that is missing.
    dp->last_frame_duration_est = video_duration_estimate(dp, frame);
    dp->last_frame_pts = frame->pts;
    dp->last_frame_tb = frame->time_base;
    if (frame_duration(frame) <= 0) set_frame_duration(frame, dp->last_frame_duration_est);

    if (dp->owner->Fdebug_ts) {
        char b1[AV_TS_MAX_STRING_SIZE], b2[AV_TS_MAX_STRING_SIZE], b3[AV_TS_MAX_STRING_SIZE], b4[AV_TS_MAX_STRING_SIZE],
            b5[AV_TS_MAX_STRING_SIZE], b6[AV_TS_MAX_STRING_SIZE];
        AVRational tb = frame->time_base;
        LogFmt(dp, AV_LOG_INFO,
               "decoder -> pts:%s pts_time:%s pkt_dts:%s pkt_dts_time:%s duration:%s duration_time:%s "
               "keyframe:%d frame_type:%d time_base:%d/%d\n",
               av_ts_make_string(b1, frame->pts), av_ts_make_time_string(b2, frame->pts, &tb),
               av_ts_make_string(b3, frame->pkt_dts), av_ts_make_time_string(b4, frame->pkt_dts, &tb),
               av_ts_make_string(b5, frame_duration(frame)), av_ts_make_time_string(b6, frame_duration(frame), &tb),
               frame->key_frame, int(frame->pict_type), tb.num, tb.den);
    }

    if (dp->sar_override.num) frame->sample_aspect_ratio = dp->sar_override;

    if (dp->apply_cropping) {
        // AV_FRAME_CROP_UNALIGNED crops to the exact pixel, at the price of plane pointers that
        // may no longer be aligned.
        const int ret = ff::av_frame_apply_cropping(frame, AV_FRAME_CROP_UNALIGNED);
        if (ret < 0) {
            LogFmt(dp, AV_LOG_ERROR, "Error applying decoder cropping\n");
            return ret;
        }
    }

    // 5.1's decoders leave the stream's display matrix off the frames.
    if (dp->have_display_matrix && !ff::av_frame_get_side_data(frame, AV_FRAME_DATA_DISPLAYMATRIX)) {
        AVFrameSideData* sd =
            ff::av_frame_new_side_data(frame, AV_FRAME_DATA_DISPLAYMATRIX, sizeof(dp->display_matrix));
        if (!sd) return AVERROR(ENOMEM);
        std::memcpy(sd->data, dp->display_matrix, sizeof(dp->display_matrix));
    }
    return 0;
}

// --- Input hooks ------------------------------------------------------------------------

void audio_hook_process(TDecoderPriv* dp, AVFrame* frame) {
    // Only a TCustomFFmpeg job has input hooks; other jobs are passed over. This runs before
    // audio_ts_process, so the hook gets the timestamp as decoded, not yet converted to the
    // sample-rate base. For planar formats linesize[0] is the size of one channel's plane.
    auto* job = dynamic_cast<TCustomFFmpeg*>(dp->owner);
    if (!job || !job->OnInputAudioHook) return;
    job->OnInputAudioHook(job, frame->pts, frame, frame->linesize[0], dp->dec_ctx->sample_rate,
                          dp->dec_ctx->ch_layout.nb_channels, dp->dec_ctx->sample_fmt);
}

// The hooked picture becomes the frame's own reference-counted picture, laid
// out from the frame's format and size (see the head of FFmpegDec.h).
void video_hook_process(TDecoderPriv* dp, AVFrame* frame) {
    // Hands the hooks a private copy of the picture and then puts that copy in the frame, so their
    // drawing reaches the filters. Drawing on the decoder's own picture could spoil later frames
    // that are predicted from it. If a step fails before the end, the frame goes on with its
    // original picture.
    auto* job = dynamic_cast<TCustomFFmpeg*>(dp->owner);
    if (!job) return;
    bool want_frame, want_video;
    {
        // The lock covers just this look at the hooks, so that no copy is made when none is set.
        // The frame hook is tested again under the lock before it is called, as it may have been
        // cleared meanwhile.
        std::lock_guard<std::mutex> lk(job->FInputHookLock);
        want_frame = bool(job->OnInputFrameHook);
        want_video = bool(job->OnInputVideoHook);
    }
    if (!want_frame && !want_video) return;

    const AVPixelFormat fmt = AVPixelFormat(frame->format);
    const AVPixFmtDescriptor* desc = ff::av_pix_fmt_desc_get(fmt);
    // A hardware format has no layout in system memory, so it is turned into an error here, and
    // the frame passes on without a hook call.
    const int size = desc && !(desc->flags & AV_PIX_FMT_FLAG_HWACCEL)
                         ? ff::av_image_get_buffer_size(fmt, frame->width, frame->height, 1)
                         : AVERROR(EINVAL);
    if (size < 0) {
        FFLogWorker.Log(job, TLogLevel::llError, "%s", "avpicture_get_size() returns error.");
        return;
    }

    ffh::FramePtr pic(ff::av_frame_alloc());
    if (pic) {
        pic->format = frame->format;
        pic->width = frame->width;
        pic->height = frame->height;
    }
    // An alignment of 1 packs the rows without padding. A yuv420p picture 638 wide gets line sizes
    // of 638, 319 and 319.
    if (!pic || ff::av_frame_get_buffer(pic.get(), 1) < 0) {
        FFLogWorker.Log(job, TLogLevel::llError, "%s", "memory malloc error in video_hook_process().");
        return;
    }
    ff::av_image_copy(pic->data, pic->linesize, const_cast<const uint8_t**>(frame->data), frame->linesize, fmt,
                      frame->width, frame->height);

    // packet_decode raises frames_decoded after this call, so adding 1 gives the current frame's
    // number, and the first frame is 1.
    const int frame_number = int(dp->frames_decoded.load() + 1);
    if (want_frame) {
        TAVPicture picture{};
        // picture points at the planes of pic and copies nothing, so what the hook draws lands in
        // pic.
        for (int i = 0; i < 4; i++) {
            picture.data[i] = pic->data[i];
            picture.linesize[i] = pic->linesize[i];
        }
        // The lock is held while the hook runs. A hook that takes FInputHookLock again on this
        // thread would deadlock, since std::mutex is not recursive.
        std::lock_guard<std::mutex> lk(job->FInputHookLock);
        if (job->OnInputFrameHook)
            job->OnInputFrameHook(job, &picture, fmt, frame_number, frame->width, frame->height, frame->pts);
    }
    if (want_video) {
        // Allocated on first use and kept for later frames. It merely describes format and size
        // and is not opened as a codec. pic already contains whatever the frame hook drew.
        if (!dp->hook_ctx) dp->hook_ctx = ff::avcodec_alloc_context3(nullptr);
        if (dp->hook_ctx) {
            dp->hook_ctx->pix_fmt = fmt;
            dp->hook_ctx->width = frame->width;
            dp->hook_ctx->height = frame->height;
            bool converted = false;
            video_hook_bitmap(job, true, converted, frame->pts, frame_number, dp->hook_ctx, pic.get());
        }
    }

    // The frame now carries the hooked picture, with its own properties.
    if (ff::av_frame_copy_props(pic.get(), frame) < 0) return;
    pic->time_base = frame->time_base;
    pic->opaque = frame->opaque;
    // pic was copied at the frame's full width and height, so crop values brought in by the
    // property copy must not be applied to it.
    pic->crop_top = pic->crop_bottom = pic->crop_left = pic->crop_right = 0;
    set_frame_duration(pic.get(), frame_duration(frame));
    ff::av_frame_unref(frame);
    ff::av_frame_move_ref(frame, pic.get());
}

// --- Subtitles ---------------------------------------------------------------------------

void subtitle_free(void* /*opaque*/, uint8_t* data) {
    // Release callback of the buffer that subtitle_wrap_frame creates. It runs when the last
    // reference goes, and frees the rectangles before the structure that points to them.
    auto* sub = reinterpret_cast<AVSubtitle*>(data);
    ff::avsubtitle_free(sub);
    ff::av_free(sub);
}

// Deep-copies a subtitle. The copy is built in tmp and assigned to dst once complete, so dst is
// untouched when an allocation fails.
int copy_av_subtitle(AVSubtitle* dst, const AVSubtitle* src) {
    AVSubtitle tmp{};
    tmp.format = src->format;
    tmp.start_display_time = src->start_display_time;
    tmp.end_display_time = src->end_display_time;
    tmp.pts = src->pts;
    int ret = 0;
    if (src->num_rects) {
        tmp.rects = static_cast<AVSubtitleRect**>(ff::av_calloc(src->num_rects, sizeof(*tmp.rects)));
        if (!tmp.rects) return AVERROR(ENOMEM);
        for (unsigned i = 0; i < src->num_rects; i++) {
            const AVSubtitleRect* src_rect = src->rects[i];
            AVSubtitleRect* dst_rect = static_cast<AVSubtitleRect*>(ff::av_mallocz(sizeof(*dst_rect)));
            tmp.rects[i] = dst_rect;
            tmp.num_rects = i + 1;
            if (!dst_rect) {
                ret = AVERROR(ENOMEM);
                break;
            }
            dst_rect->type = src_rect->type;
            dst_rect->flags = src_rect->flags;
            dst_rect->x = src_rect->x;
            dst_rect->y = src_rect->y;
            dst_rect->w = src_rect->w;
            dst_rect->h = src_rect->h;
            dst_rect->nb_colors = src_rect->nb_colors;
            if (src_rect->text && !(dst_rect->text = ff::av_strdup(src_rect->text))) {
                ret = AVERROR(ENOMEM);
                break;
            }
            if (src_rect->ass && !(dst_rect->ass = ff::av_strdup(src_rect->ass))) {
                ret = AVERROR(ENOMEM);
                break;
            }
            for (int j = 0; j < 4; j++) {
                // Plane 1 of a bitmap is the 1024-byte palette.
                const size_t bufsize = src_rect->type == SUBTITLE_BITMAP && j == 1
                                           ? AVPALETTE_SIZE
                                           : size_t(src_rect->h) * size_t(src_rect->linesize[j]);
                // Absent or empty planes keep a null pointer and a line size of 0. For a bitmap 60
                // rows high with a line size of 720, plane 0 takes 43200 bytes and plane 1 takes
                // the palette size, whatever the height.
                if (!src_rect->data[j] || !bufsize) continue;
                dst_rect->data[j] = static_cast<uint8_t*>(ff::av_memdup(src_rect->data[j], bufsize));
                if (!dst_rect->data[j]) {
                    ret = AVERROR(ENOMEM);
                    break;
                }
                dst_rect->linesize[j] = src_rect->linesize[j];
            }
            if (ret < 0) break;
        }
    }
    if (ret < 0) {
        ff::avsubtitle_free(&tmp);
        return ret;
    }
    *dst = tmp;
    return 0;
}

// Moves (or, with copy, deep-copies) a subtitle into a frame's first buffer.
int subtitle_wrap_frame(AVFrame* frame, AVSubtitle* subtitle, bool copy) {
    // frame must not hold a buffer yet, since buf[0] is overwritten. Once wrapped, the subtitle
    // belongs to the buffer and is released through subtitle_free.
    auto* sub = static_cast<AVSubtitle*>(ff::av_mallocz(sizeof(AVSubtitle)));
    if (!sub) return AVERROR(ENOMEM);
    if (copy) {
        const int ret = copy_av_subtitle(sub, subtitle);
        if (ret < 0) {
            ff::av_free(sub);
            return ret;
        }
    } else {
        *sub = *subtitle;
        // Clearing the source leaves the rectangles with one owner. If creating the buffer then
        // fails, they are freed here, and the caller's avsubtitle_free finds an empty structure
        // and does no harm.
        std::memset(subtitle, 0, sizeof(*subtitle));
    }
    AVBufferRef* buf = ff::av_buffer_create(reinterpret_cast<uint8_t*>(sub), sizeof(*sub), subtitle_free, nullptr, 0);
    if (!buf) {
        ff::avsubtitle_free(sub);
        ff::av_free(sub);
        return AVERROR(ENOMEM);
    }
    frame->buf[0] = buf;
    frame->data[0] = buf->data;
    frame->format = sub->format;
    frame->pts = sub->pts;
    frame->time_base = AV_TIME_BASE_Q;
    // end_display_time is in milliseconds and the frame's time base in microseconds, so 2500
    // becomes 2500000.
    set_frame_duration(frame, int64_t(sub->end_display_time) * 1000);
    return 0;
}

// Null means that the frame carries no subtitle, which is how an empty slot in sub_prev is
// recognised.
const AVSubtitle* frame_subtitle(const AVFrame* f) {
    return f->buf[0] ? reinterpret_cast<const AVSubtitle*>(f->buf[0]->data) : nullptr;
}

// Sends a subtitle on, or, with the duration fix, holds it back one step so that its end can be
// cut to the start of the next. If A starts at 0 s for 5000 ms and B arrives at 3 s, A is cut to
// 3000 ms and sent while B is held. The first subtitle just fills the slot and nothing is sent.
int process_subtitle(TDecoderPriv* dp, AVFrame* frame) {
    const AVSubtitle* subtitle = frame_subtitle(frame);
    if (!subtitle) return 0;

    if (dp->flags & DECODER_FLAG_FIX_SUB_DURATION) {
        auto* sub_prev = const_cast<AVSubtitle*>(frame_subtitle(dp->sub_prev[0]));
        int end = 1;
        if (sub_prev) {
            // Converts the distance from microseconds to the milliseconds of end_display_time.
            // Zero or less means the new subtitle starts no later than the held one, which is then
            // dropped.
            end = int(ff::av_rescale(subtitle->pts - sub_prev->pts, 1000, AV_TIME_BASE));
            if (end < int(sub_prev->end_display_time)) {
                LogFmt(dp, AV_LOG_DEBUG, "Subtitle duration reduced from %u to %d%s\n", sub_prev->end_display_time, end,
                       end <= 0 ? ", dropping it" : "");
                sub_prev->end_display_time = end > 0 ? unsigned(end) : 0;
                set_frame_duration(dp->sub_prev[0], int64_t(sub_prev->end_display_time) * 1000);
            }
        }
        // The new subtitle goes into the spare slot, frame is pointed at the held one, and the
        // swap makes the new one the held one. frame keeps pointing at the same object, which is
        // now in slot 1 and ready to send.
        ff::av_frame_unref(dp->sub_prev[1]);
        ff::av_frame_move_ref(dp->sub_prev[1], frame);

        frame = dp->sub_prev[0];
        subtitle = frame_subtitle(frame);
        std::swap(dp->sub_prev[0], dp->sub_prev[1]);

        if (end <= 0) {
            ff::av_frame_unref(frame);
            return 0;
        }
    }
    if (!subtitle) return 0;

    const int ret = sch_dec_send(dp->sch, dp->sch_idx, 0, frame);
    if (ret < 0) ff::av_frame_unref(frame);
    // An EOF from the scheduler means the receivers are finished. It becomes AVERROR_EXIT so that
    // decoder_thread can tell it from the codec's own end of stream.
    return ret == AVERROR_EOF ? AVERROR_EXIT : ret;
}

int fix_sub_duration_heartbeat(TDecoderPriv* dp, int64_t signal_pts) {
    // Splits the held subtitle at signal_pts, so that a long one need not wait for its successor.
    // With A held from 0 s and a signal at 2 s, a copy of A starting at 2 s goes through
    // process_subtitle; that cuts A to 2000 ms, sends it and holds the copy. Nothing happens if no
    // visible subtitle is held or the signal is not later than its start.
    if (!(dp->flags & DECODER_FLAG_FIX_SUB_DURATION) || !dp->sub_heartbeat) return 0;
    const AVSubtitle* prev = frame_subtitle(dp->sub_prev[0]);
    if (!prev || !prev->num_rects || signal_pts <= prev->pts) return 0;
    ff::av_frame_unref(dp->sub_heartbeat);
    // A deep copy is needed because the original is sent while the copy stays behind in sub_prev,
    // and each buffer frees its own rectangles.
    int ret = subtitle_wrap_frame(dp->sub_heartbeat, const_cast<AVSubtitle*>(prev), true);
    if (ret < 0) return ret;
    auto* sub = const_cast<AVSubtitle*>(frame_subtitle(dp->sub_heartbeat));
    sub->pts = signal_pts;
    // subtitle_wrap_frame took the frame's pts from the original, so both the subtitle and its
    // frame need the new start.
    dp->sub_heartbeat->pts = signal_pts;
    return process_subtitle(dp, dp->sub_heartbeat);
}

// Sorts out the two marker packets first, then decodes a real packet or, with a null one, drains
// the decoder. A heartbeat marker passes through as a frame with just a timestamp; a duration-fix
// marker may split the held subtitle.
int transcode_subtitles(TDecoderPriv* dp, const AVPacket* pkt, AVFrame* frame) {
    if (pkt && pkt_opaque(pkt) == PKT_OPAQUE_SUB_HEARTBEAT) {
        frame->pts = pkt->pts;
        frame->time_base = pkt->time_base;
        frame_opaque_set(frame, FRAME_OPAQUE_SUB_HEARTBEAT);
        const int ret = sch_dec_send(dp->sch, dp->sch_idx, 0, frame);
        return ret == AVERROR_EOF ? AVERROR_EXIT : ret;
    }
    if (pkt && pkt_opaque(pkt) == PKT_OPAQUE_FIX_SUB_DURATION)
        return fix_sub_duration_heartbeat(dp, ff::av_rescale_q(pkt->pts, pkt->time_base, AV_TIME_BASE_Q));

    ffh::PacketPtr flush_pkt;
    // The subtitle call needs a packet object even for draining, so an empty one stands for the
    // end of input.
    if (!pkt) {
        flush_pkt.reset(ff::av_packet_alloc());
        if (!flush_pkt) return AVERROR(ENOMEM);
    }
    AVSubtitle subtitle{};
    int got_output = 0;
    int ret = ff::avcodec_decode_subtitle2(dp->dec_ctx, &subtitle, &got_output,
                                           pkt ? const_cast<AVPacket*>(pkt) : flush_pkt.get());
    if (ret < 0) {
        LogFmt(dp, AV_LOG_ERROR, "Error decoding subtitles: %s\n", ErrorCodeText(ret).c_str());
        dp->decode_errors.fetch_add(1);
        // The error is counted for the final error rate. Returning 0 lets decoding go on with the
        // next packet unless the job asks to stop on errors.
        return dp->owner->Fexit_on_error ? ret : 0;
    }
    if (!got_output) return pkt ? 0 : AVERROR_EOF;

    dp->frames_decoded.fetch_add(1);

    ret = subtitle_wrap_frame(frame, &subtitle, false);
    if (ret < 0) {
        ff::avsubtitle_free(&subtitle);
        return ret;
    }
    frame->width = dp->dec_ctx->width;
    frame->height = dp->dec_ctx->height;
    return process_subtitle(dp, frame);
}

// --- Decoding -------------------------------------------------------------------------------

int packet_decode(TDecoderPriv* dp, AVPacket* pkt, AVFrame* frame) {
    // Feeds one packet, or null to drain, and sends on every frame the codec has ready. It returns
    // 0 when the codec wants more input, AVERROR_EOF when it is drained and AVERROR_EXIT when the
    // receivers have finished. Other negative values stop the thread.
    AVCodecContext* dec = dp->dec_ctx;
    TBaseFFmpeg& job = *dp->owner;

    if (dec->codec_type == AVMEDIA_TYPE_SUBTITLE) return transcode_subtitles(dp, pkt, frame);

    // An empty packet could be taken by libavcodec as the signal to drain, after which it would
    // refuse further input.
    if (pkt && pkt->size == 0) return 0;

    if (pkt && (dp->flags & DECODER_FLAG_TS_UNRELIABLE)) {
        pkt->pts = AV_NOPTS_VALUE;
        pkt->dts = AV_NOPTS_VALUE;
    }

    if (pkt) {
        TFrameData* fd = packet_data(pkt);
        if (!fd) return AVERROR(ENOMEM);
        fd->wallclock[kProbeDecPre] = ff::av_gettime_relative();
    }

    // The transport must see the packet before the codec does, so that AfterReceiveFrame can give
    // its data to the frames that come out, perhaps several packets later.
    dp->fd_transport.BeforeSendPacket(dec, pkt);
    int ret = ff::avcodec_send_packet(dec, pkt);
    // AVERROR_EOF for a null packet means that draining was already under way, which is fine; the
    // loop below collects what is left.
    if (ret < 0 && !(ret == AVERROR_EOF && !pkt)) {
        // The loop below empties the codec before each return of 0, so it should have room for the
        // next packet. EAGAIN therefore counts as a broken codec, not as a reason to wait.
        if (ret == AVERROR(EAGAIN)) {
            LogFmt(dp, AV_LOG_FATAL, "A decoder returned an unexpected error code. This is a bug, please report it.\n");
            return AVERROR_BUG;
        }
        LogFmt(dp, AV_LOG_ERROR, "Error submitting %s to decoder: %s\n", pkt ? "packet" : "EOF",
               ErrorCodeText(ret).c_str());
        if (ret == AVERROR_EOF) return ret;
        dp->decode_errors.fetch_add(1);
        return job.Fexit_on_error ? ret : 0;
    }

    while (true) {
        ff::av_frame_unref(frame);
        ret = ff::avcodec_receive_frame(dec, frame);
        if (ret == AVERROR(EAGAIN)) {
            MOVANTA_ASSERT(pkt); // a drained decoder ends with AVERROR_EOF
            return 0;
        }
        if (ret == AVERROR_EOF) return ret;
        if (ret < 0) {
            LogFmt(dp, AV_LOG_ERROR, "Decoding error: %s\n", ErrorCodeText(ret).c_str());
            dp->decode_errors.fetch_add(1);
            if (job.Fexit_on_error) return ret;
            continue;
        }

        if (frame->decode_error_flags || (frame->flags & AV_FRAME_FLAG_CORRUPT)) {
            LogFmt(dp, job.Fexit_on_error ? AV_LOG_FATAL : AV_LOG_WARNING, "corrupt decoded frame\n");
            if (job.Fexit_on_error) return AVERROR_INVALIDDATA;
        }

        // Attaches the packet's data before frame_data looks for it. The codec's pts is then
        // recorded in it before the steps below change the frame's timing.
        dp->fd_transport.AfterReceiveFrame(dec, frame);
        TFrameData* fd = frame_data(frame);
        if (!fd) {
            ff::av_frame_unref(frame);
            return AVERROR(ENOMEM);
        }
        fd->dec.pts = frame->pts;
        fd->dec.tb = dec->pkt_timebase;
        fd->dec.frame_num = dp->frame_counter++;
        fd->bits_per_raw_sample = dec->bits_per_raw_sample;
        fd->wallclock[kProbeDecPost] = ff::av_gettime_relative();

        stamp_frame(frame, dec->pkt_timebase);
        // Clears whatever the field held, so that the receivers do not take a decoded frame for a
        // heartbeat or end marker.
        frame_opaque_set(frame, 0);

        if (dec->codec_type == AVMEDIA_TYPE_AUDIO) {
            dp->samples_decoded.fetch_add(uint64_t(frame->nb_samples));
            // Audio is hooked before its timestamps are converted, whereas video is hooked after
            // processing, when the picture is in its final size and, if a download was asked for,
            // in system memory.
            audio_hook_process(dp, frame);
            audio_ts_process(dp, frame);
        } else {
            ret = video_frame_process(dp, frame);
            if (ret < 0) {
                LogFmt(dp, AV_LOG_FATAL, "Error while processing the decoded data\n");
                return ret;
            }
            video_hook_process(dp, frame);
        }

        dp->frames_decoded.fetch_add(1);

        ret = sch_dec_send(dp->sch, dp->sch_idx, 0, frame);
        if (ret < 0) {
            ff::av_frame_unref(frame);
            return ret == AVERROR_EOF ? AVERROR_EXIT : ret;
        }
    }
}

} // namespace

// --- Public operations ---------------------------------------------------------------------

AVRational audio_samplerate_update_tb(AVRational prev_tb, int sample_rate, AVRational frame_tb, bool* inexact) {
    // Finds a base in which timestamps of both the old and the new rate are exact: the least
    // common multiple of the two. From 1/44100 to 48000 Hz the divisor is 300, and 147 * 48000
    // gives 1/7056000. sample_rate must be positive, as it is used as a divisor.
    const int prev = prev_tb.den > 0 ? prev_tb.den : 1;
    const int64_t gcd = ff::av_gcd(prev, sample_rate);
    AVRational tb_new;
    *inexact = false;
    // Compares before multiplying, so the product cannot overflow an int. The fallback base
    // divides evenly by both 44100 and 48000, but other rates may lose precision, hence the
    // inexact flag.
    if (prev / gcd >= INT_MAX / sample_rate) {
        *inexact = true;
        tb_new = {1, 28224000};
    } else {
        tb_new = {1, int(prev / gcd * sample_rate)};
    }
    // A finer frame time base that the new one divides keeps its precision.
    if (frame_tb.num == 1 && frame_tb.den > tb_new.den && frame_tb.den % tb_new.den == 0) tb_new = frame_tb;
    return tb_new;
}

// Share of failed attempts among all attempts: 97 frames and 3 errors give 0.03. The test for two
// zeros avoids dividing zero by zero when nothing was decoded.
double dec_error_rate(uint64_t frames, uint64_t errors) {
    if (!frames && !errors) return 0.0;
    return double(errors) / double(frames + errors);
}

// Runs one decoder from its first packet to the end marker. Each round receives from the
// scheduler, opens a loopback decoder if needed, and decodes. A flush drains and resets the codec
// and the loop goes on; the end of input drains it and leaves. The error rate is checked after the
// marker has been sent.
int decoder_thread(void* arg) {
    auto* dp = static_cast<TDecoderPriv*>(arg);
    TBaseFFmpeg& job = *dp->owner;
    AVPacket* pkt = dp->pkt;
    AVFrame* frame = dp->frame;
    int ret = 0;

    while (true) {
        const int input_status = sch_dec_receive(dp->sch, dp->sch_idx, pkt);
        // A negative status means the end of input. A successful receive with no payload, side
        // data or subtitle marker is a request to flush, and both cases drain the codec with a
        // null packet.
        const bool have_data =
            input_status >= 0 && (pkt->buf || pkt->side_data_elems || pkt_opaque(pkt) == PKT_OPAQUE_SUB_HEARTBEAT ||
                                  pkt_opaque(pkt) == PKT_OPAQUE_FIX_SUB_DURATION);
        bool flush_buffers = input_status >= 0 && !have_data;
        if (!have_data)
            LogFmt(dp, AV_LOG_VERBOSE, "Decoder thread received %s packet\n", flush_buffers ? "flush" : "EOF");

        if (!dp->dec_ctx) {
            // A loopback decoder opens from its first packet.
            if (flush_buffers) continue;
            if (input_status < 0) {
                LogFmt(dp, AV_LOG_ERROR, "Cannot initialize a standalone decoder\n");
                // If the status is AVERROR_EOF, it counts as success after the loop, so the
                // receivers still get an end marker from a decoder that saw no packet.
                ret = input_status;
                break;
            }
            ret = dec_standalone_open(dp, pkt);
            if (ret < 0) break;
        }

        ret = packet_decode(dp, have_data ? pkt : nullptr, frame);
        ff::av_packet_unref(pkt);
        ff::av_frame_unref(frame);

        // Clearing flush_buffers sends the next branch down its finishing path, so a flush that
        // met finished receivers does not restart the codec.
        if (ret == AVERROR_EXIT) {
            // Every destination finished.
            ret = AVERROR_EOF;
            flush_buffers = false;
        }
        if (ret == AVERROR_EOF) {
            LogFmt(dp, AV_LOG_VERBOSE, "Decoder returned EOF, %s\n", flush_buffers ? "resetting" : "finishing");
            if (!flush_buffers) {
                // Done: the decoder's reference pictures go now rather than
                // with the job, so that the last frames on their way to the
                // encoders are theirs alone (a hook that draws on a frame
                // copies it first while the decoder still holds it).
                ff::avcodec_flush_buffers(dp->dec_ctx);
                break;
            }
            // The end timestamp that the scheduler hands to the demuxer
            // with the next receive.
            if (dp->dec_ctx->codec_type == AVMEDIA_TYPE_AUDIO) {
                pkt->pts = dp->last_frame_pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE
                                                                : dp->last_frame_pts + dp->last_frame_duration_est;
                pkt->time_base = dp->last_frame_tb;
            }
            // A drained codec accepts no more packets until it is flushed. The transport is
            // cleared as well, so that data from before the flush does not end up on later frames.
            ff::avcodec_flush_buffers(dp->dec_ctx);
            dp->fd_transport.Clear();
            ret = 0;
            continue;
        }
        if (ret < 0) {
            LogFmt(dp, AV_LOG_ERROR, "Error processing packet in decoder: %s\n", ErrorCodeText(ret).c_str());
            break;
        }
    }

    if (ret == AVERROR_EOF) ret = 0;

    if (ret >= 0) {
        // The end-of-stream marker with the end timestamp.
        ff::av_frame_unref(frame);
        // Tells the receivers that no more frames come and where the last one ends. If no frame
        // was decoded, the pts stays AV_NOPTS_VALUE.
        frame_opaque_set(frame, FRAME_OPAQUE_EOF);
        frame->pts =
            dp->last_frame_pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : dp->last_frame_pts + dp->last_frame_duration_est;
        frame->time_base = dp->last_frame_tb;
        ret = sch_dec_send(dp->sch, dp->sch_idx, 0, frame);
        ff::av_frame_unref(frame);
        // AVERROR_EOF here just means that the receivers have already finished, so it is no
        // failure.
        if (ret < 0 && ret != AVERROR_EOF) {
            LogFmt(dp, AV_LOG_FATAL, "Error signalling EOF timestamp: %s\n", ErrorCodeText(ret).c_str());
            return ret;
        }
        ret = 0;

        const double err_rate = dec_error_rate(dp->frames_decoded.load(), dp->decode_errors.load());
        if (err_rate > job.Fmax_error_rate) {
            LogFmt(dp, AV_LOG_FATAL, "Decode error rate %g exceeds maximum %g\n", err_rate,
                   double(job.Fmax_error_rate));
            ret = FFMPEG_ERROR_RATE_EXCEEDED;
        } else if (err_rate) {
            LogFmt(dp, AV_LOG_VERBOSE, "Decode error rate %g\n", err_rate);
        }
    }
    return ret;
}

// Creates and opens a decoder in one go for input whose parameters are known. It returns the
// scheduler index, 0 or more, or a negative error with *pdec null.
int dec_init(TDecoder** pdec, Scheduler* sch, AVDictionary** dec_opts, const TDecoderOpts* o, AVFrame* param_out) {
    TDecoderPriv* dp = nullptr;
    *pdec = nullptr;
    auto* job = static_cast<TBaseFFmpeg*>(sch_owner(sch));
    if (!job) return AVERROR(EINVAL); // a decoder belongs to a job's scheduler
    TBaseFFmpeg& job_ref = *job;
    int ret = dec_alloc(job_ref, &dp, sch, !!(o->flags & DECODER_FLAG_SEND_END_TS));
    if (ret < 0) return ret;
    // Must run before dec_open, which removes the options it applies, view_ids among them if the
    // codec knows it.
    multiview_check_manual(dp, *dec_opts);
    ret = dec_open(dp, dec_opts, o, param_out);
    if (ret < 0) {
        TDecoder* d = dp;
        dec_free(&d);
        return ret;
    }
    *pdec = dp;
    return int(dp->sch_idx);
}

// Works on a record at any stage of construction, since the pointers start out null, and does
// nothing for a null handle. The handle is cleared so that a second call is harmless.
void dec_free(TDecoder** pdec) {
    if (!*pdec) return;
    TDecoderPriv* dp = dp_from_dec(*pdec);
    dp->fd_transport.Clear(); // references only: before the codec
    ff::avcodec_free_context(&dp->dec_ctx);
    ff::avcodec_free_context(&dp->hook_ctx);
    ff::av_frame_free(&dp->frame);
    ff::av_frame_free(&dp->frame_tmp_ref);
    ff::av_packet_free(&dp->pkt);
    ff::av_dict_free(&dp->standalone_init.opts);
    for (AVFrame*& f : dp->sub_prev)
        ff::av_frame_free(&f);
    ff::av_frame_free(&dp->sub_heartbeat);
    ff::av_freep(&dp->views_requested);
    ff::av_freep(&dp->parent_name);
    delete dp;
    *pdec = nullptr;
}

// Tells the caller which scheduler output delivers the requested view; success yields output 0. A
// null specifier, one of type none and index 0 all mean the default view.
int dec_request_view(TDecoder* d, const ViewSpecifier* vs, SchedulerNode* src) {
    TDecoderPriv* dp = dp_from_dec(d);
    const bool default_view =
        !vs || vs->type == VIEW_SPECIFIER_TYPE_NONE || (vs->type == VIEW_SPECIFIER_TYPE_IDX && vs->val == 0);

    if (dp->multiview_user_config) {
        if (vs && vs->type != VIEW_SPECIFIER_TYPE_NONE) {
            LogFmt(dp, AV_LOG_ERROR,
                   "Manually selecting views with -view_ids cannot be combined with view selection via stream "
                   "specifiers. It is strongly recommended you always use stream specifiers only.\n");
            return AVERROR(EINVAL);
        }
        *src = SCH_DEC_OUT(dp->sch_idx, 0);
        return 0;
    }
    // No decoder of this FFmpeg decodes several views: any view but the
    // default one would need the decoder's "view_ids_available".
    if (!default_view) {
        const char* name = dp->dec_ctx && dp->dec_ctx->codec ? dp->dec_ctx->codec->name : dp->log_name;
        // A decoder that is not open yet has no options to inspect, so any view but the default is
        // refused for it too.
        if (!dp->dec_ctx || !ff::av_opt_find(dp->dec_ctx, "view_ids_available", nullptr, 0, AV_OPT_SEARCH_CHILDREN)) {
            LogFmt(dp, AV_LOG_ERROR, "Multiview decoding requested, but decoder '%s' does not support it\n", name);
            return AVERROR(ENOSYS);
        }
    }
    // The first request records view 0 on output 0. Later requests find the entry and share the
    // same output.
    if (!dp->nb_views_requested) {
        dp->views_requested = static_cast<TViewRequest*>(ff::av_mallocz(sizeof(TViewRequest)));
        if (!dp->views_requested) return AVERROR(ENOMEM);
        dp->views_requested[0].vs = {VIEW_SPECIFIER_TYPE_IDX, 0};
        dp->views_requested[0].out_idx = 0;
        dp->nb_views_requested = 1;
    }
    *src = SCH_DEC_OUT(dp->sch_idx, 0);
    return 0;
}

int dec_filter_add(TDecoder* d, TInputFilter* /*ifilter*/, TInputFilterOptions* opts, const ViewSpecifier* vs,
                   SchedulerNode* src) {
    // Names the filter input after the decoder's index and then asks for its view. The old name is
    // freed first; the new one belongs to opts.
    TDecoderPriv* dp = dp_from_dec(d);
    char name[16];
    std::snprintf(name, sizeof(name), "dec%d", dp->index);
    ff::av_freep(&opts->name);
    opts->name = reinterpret_cast<uint8_t*>(ff::av_strdup(name));
    if (!opts->name) return AVERROR(ENOMEM);
    return dec_request_view(d, vs, src);
}

int dec_create(TBaseFFmpeg& job, const OptionsContext* o, const char* arg, Scheduler* sch) {
    // Sets up a loopback decoder for an encoder's output, with arg naming the output file and
    // stream. The codec is not opened here, since its parameters arrive with the first packet.
    // Once the decoder is in job.Fdecoders the job's list refers to it, so later errors return
    // without freeing it.
    TDecoderPriv* dp = nullptr;
    int ret = dec_alloc(job, &dp, sch, 0);
    if (ret < 0) return ret;
    TDecoder* d = dp;
    ret = GROW_ARRAY(job.Fdecoders, job.Fnb_decoders);
    if (ret < 0) {
        dec_free(&d);
        return ret;
    }
    dp->index = job.Fnb_decoders - 1;
    job.Fdecoders[dp->index] = dp;

    char* p = nullptr;
    // For "0:1" the first number gives file 0 and leaves p at the colon, and the second gives
    // stream 1. Without a colon the stream index becomes -1 and is rejected below, which also
    // catches text that is no number.
    const long of_index = std::strtol(arg, &p, 0);
    if (of_index < 0 || of_index >= job.Fnb_output_files) {
        LogFmt(dp, AV_LOG_ERROR, "Invalid output file index '%ld' in %s\n", of_index, arg);
        return AVERROR(EINVAL);
    }
    TOutputFile* of = job.Foutput_files[of_index];
    const long ost_index = *p == ':' ? std::strtol(p + 1, &p, 0) : -1;
    if (ost_index < 0 || ost_index >= of->nb_streams) {
        LogFmt(dp, AV_LOG_ERROR, "Invalid output stream index '%ld' in %s\n", ost_index, arg);
        return AVERROR(EINVAL);
    }
    TOutputStream* ost = of->streams[ost_index];
    if (!ost->enc) {
        LogFmt(dp, AV_LOG_ERROR, "Output stream %s has no encoder\n", arg);
        return AVERROR(EINVAL);
    }
    dp->type_ = ost->type_;

    // The encoder answers with its scheduler index, which becomes the source of this decoder's
    // input.
    ret = enc_loopback(ost->enc);
    if (ret < 0) return ret;
    ret = sch_connect(sch, SCH_ENC(unsigned(ret)), SCH_DEC_IN(dp->sch_idx));
    if (ret < 0) return ret;

    // The options are copied because they are applied much later, in dec_standalone_open on the
    // decoder's thread.
    ret = ff::av_dict_copy(&dp->standalone_init.opts, o->g->codec_opts, 0);
    if (ret < 0) return ret;
    multiview_check_manual(dp, dp->standalone_init.opts);

    if (o->codec_names.nb_opt) {
        // When the decoder option was given several times, the last one counts.
        const char* name = reinterpret_cast<const char*>(o->codec_names.opt[o->codec_names.nb_opt - 1].u.str);
        dp->standalone_init.codec = ff::avcodec_find_decoder_by_name(name);
        if (!dp->standalone_init.codec) {
            LogFmt(dp, AV_LOG_ERROR, "No such decoder: %s\n", name);
            return AVERROR_DECODER_NOT_FOUND;
        }
    }
    return 0;
}
