// The encoders: one thread per encoded output stream, opened lazily from the
// first frame (audio and video) or at thread start (subtitles); forced key
// frames, recording-time limits, subtitle packets, two-pass statistics,
// encoder statistics files and -vstats.
#include "transcoder/FFmpegMuxPriv.h"

#include "engine/CmdUtils.h"
#include "engine/FFEntryPoints.h"
#include "transcoder/FFmpegHW.h"
#include "engine/FFmpegSched.h"
#include "transcoder/FFmpegInternal.h"
#include "engine/ThreadQueue.h"

#include <cinttypes>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

// Holds the running state of one encoder between calls. enc_alloc makes it with av_mallocz, so no
// constructor runs: C++ objects are held as pointers that enc_alloc creates with new and enc_free
// deletes. A std:: member held by value would stay unconstructed.
struct TEncoder {
    // Bytes in the packets counted so far. encode_frame adds a packet only after its statistics
    // lines are written, so those lines see the total of the packets before it.
    uint64_t data_size;
    uint64_t packets_encoded;
    // Set once avcodec_open2 succeeds. It makes a second opening a no-op and tells encoder_thread
    // at end of input whether there is an encoder to flush.
    int opened;
    // Set by enc_loopback; the first packet then carries a copy of the codec parameters in its
    // TFrameData.
    int attach_par;
    Scheduler* sch;
    unsigned sch_idx;

    // FFmpeg 5.1 encoders carry neither a frame's opaque_ref nor (often) its
    // duration to their packets: both are found again by the packet's pts.
    TCodecFrameData* frame_data;
    std::map<int64_t, int64_t>* durations; // frame pts -> duration (codec time base)
    // The job's filters after the output hooks, made at the first video
    // frame when the job has some.
    TAfterHooksChain* after_hooks;
};

namespace {

// The vstats file of a job is opened by whichever encoder writes first and
// shared by all of them: one lock covers opening and every line.
std::mutex& VstatsLock() {
    static std::mutex m;
    return m;
}

std::mutex& StatsFilesLock() {
    static std::mutex m;
    return m;
}

void set_encoder_id(TOutputFile* of, TOutputStream* ost) {
    // An encoder tag already in the metadata wins. With bitexact on the file or the stream, the
    // tag leaves out the libavcodec version, so the output doesn't change with the library build.
    if (ff::av_dict_get(ost->st->metadata, "encoder", nullptr, 0)) return;
    const int bitexact = of->bitexact || ost->bitexact;
    std::string id = bitexact ? std::string("Lavc ") : std::string(LIBAVCODEC_IDENT " ");
    id += ost->enc_ctx->codec->name;
    ff::av_dict_set(&ost->st->metadata, "encoder", id.c_str(), 0);
}

// Chooses between sharing the input's hardware frames and giving the encoder a device. It needs
// ctx->pix_fmt already set from the frame and must run before avcodec_open2. Finding neither is no
// error: 0 is returned and the encoder opens without hardware contexts.
int hw_device_setup_for_encode(TOutputStream* ost, AVBufferRef* frames_ref) {
    AVCodecContext* ctx = ost->enc_ctx;
    const AVCodec* codec = ctx->codec;
    // Frames whose pool format differs from the encoder's pixel format can't be handed over
    // directly, so only the device path remains for them.
    if (frames_ref && reinterpret_cast<AVHWFramesContext*>(frames_ref->data)->format != ctx->pix_fmt)
        frames_ref = nullptr;

    TBaseFFmpeg* job = ost_job(ost);
    THWDevice* dev = nullptr;
    for (int i = 0;; i++) {
        const AVCodecHWConfig* config = ff::avcodec_get_hw_config(codec, i);
        if (!config) break;
        if (frames_ref && (config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_FRAMES_CTX) &&
            (config->pix_fmt == AV_PIX_FMT_NONE || config->pix_fmt == ctx->pix_fmt)) {
            ff::av_log(ctx, AV_LOG_VERBOSE, "Using input frames context (format %s) with %s encoder.\n",
                       ff::av_get_pix_fmt_name(ctx->pix_fmt), codec->name);
            ctx->hw_frames_ctx = ff::av_buffer_ref(frames_ref);
            return ctx->hw_frames_ctx ? 0 : AVERROR(ENOMEM);
        }
        // Only the first matching device is remembered, and the loop goes on, because a later
        // config may still accept the input frames context, which takes precedence over a device.
        if (!dev && (config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX))
            dev = hw_device_get_by_type(*job, config->device_type);
    }
    if (dev) {
        ff::av_log(ctx, AV_LOG_VERBOSE, "Using device %s (type %s) with %s encoder.\n", dev->name.c_str(),
                   ff::av_hwdevice_get_type_name(dev->type_), codec->name);
        ctx->hw_device_ctx = ff::av_buffer_ref(dev->device_ref);
        if (!ctx->hw_device_ctx) return AVERROR(ENOMEM);
    }
    return 0;
}

// Tells whether ts still lies within the output's time limit. INT64_MAX means no limit, and a
// missing timestamp passes. The limit itself is excluded: with 2000000 microseconds and a 1/25
// time base, pts 49 (1.96 s) passes and pts 50 (2 s) doesn't.
bool check_recording_time(TOutputStream* ost, int64_t ts, AVRational tb) {
    TOutputFile* of = ost->file_;
    if (of->recording_time != INT64_MAX && ts != AV_NOPTS_VALUE &&
        ff::av_compare_ts(ts, tb, of->recording_time, AV_TIME_BASE_Q) >= 0)
        return false;
    return true;
}

// Publishes the packet's quality and, when asked, appends one vstats line. It runs before
// encode_frame raises the counters, so packets_encoded is the zero-based number of this packet and
// data_size covers the earlier ones. A negative return means the vstats file couldn't be opened,
// and it stops the encoding.
int update_video_stats(TOutputStream* ost, const AVPacket* pkt, int write_vstats) {
    TEncoder* e = ost->enc;
    AVCodecContext* enc = ost->enc_ctx;
    // The encoder may attach this block: a little-endian 32-bit quality, one byte of picture type,
    // one byte counting the error values, then 64-bit squared errors from offset 8. Without it,
    // quality is -1 and the type is none.
    const uint8_t* sd = ff::av_packet_get_side_data(pkt, AV_PKT_DATA_QUALITY_STATS, nullptr);
    const int quality = sd ? int(AV_RL32(sd)) : -1;
    const int pict_type = sd ? int(sd[4]) : int(AV_PICTURE_TYPE_NONE);
    ost->quality.store(quality);

    double psnr = -1;
    if ((enc->flags & AV_CODEC_FLAG_PSNR) && sd && sd[5]) {
        // The summed squared error of the first plane is normalised by the picture area and the
        // peak value 255 squared. A result of 0.0001 gives -10 * log10(0.0001) = 40 dB. When psnr
        // stays at -1, the PSNR field is left out of the line.
        const double error = double(AV_RL64(sd + 8)) / (double(enc->width) * enc->height * 255.0 * 255.0);
        if (error >= 0 && error <= 1) psnr = -10.0 * log10(error);
    }
    if (!write_vstats) return 0;

    TBaseFFmpeg* job = ost_job(ost);
    std::lock_guard<std::mutex> lk(VstatsLock());
    if (!job->Fvstats_file) {
        job->Fvstats_file = fopen(job->Fvstats_filename, "w");
        if (!job->Fvstats_file) {
            // The system's reason, not -1 (which would read "Operation not permitted").
            const int err = AVERROR(errno);
            ff::av_log(nullptr, AV_LOG_ERROR, "fopen() failed with %s\n", job->Fvstats_filename);
            return err;
        }
    }
    FILE* vf = job->Fvstats_file;
    // Versions above 1 put the output file and stream index in front, which tells the encoders
    // sharing the file apart. Quality is divided by FF_QP2LAMBDA to turn the lambda scale back
    // into a quantiser.
    if (job->Fvstats_version > 1)
        fprintf(vf, "out= %2d st= %2d frame= %5" PRIu64 " q= %2.1f ", ost->file_->index, ost->index, e->packets_encoded,
                quality / double(FF_QP2LAMBDA));
    else
        fprintf(vf, "frame= %5" PRIu64 " q= %2.1f ", e->packets_encoded, quality / double(FF_QP2LAMBDA));
    if (psnr >= 0) fprintf(vf, "PSNR= %6.2f ", psnr);
    fprintf(vf, "f_size= %6d ", pkt->size);
    // A missing dts counts as 0, and times below 0.01 s are raised to 0.01, so the average bitrate
    // below is never divided by zero or by a negative time.
    double ti1 = pkt->dts == AV_NOPTS_VALUE ? 0 : double(pkt->dts) * av_q2d(pkt->time_base);
    if (ti1 < 0.01) ti1 = 0.01;
    // One tick of the encoder time base is taken as the packet's duration: 5000 bytes at 1/25 give
    // 5000 * 8 * 25 / 1000 = 1000 kbits/s.
    const double bitrate = double(pkt->size) * 8 / av_q2d(enc->time_base) / 1000.0;
    const double avg_bitrate = double(e->data_size) * 8 / ti1 / 1000.0;
    fprintf(vf, "s_size= %8.0fKiB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ", double(e->data_size) / 1024, ti1,
            bitrate, avg_bitrate);
    fprintf(vf, "type= %c\n", ff::av_get_picture_type_char(AVPictureType(pict_type)));
    return 0;
}

// Feeds one frame, or null to flush, and then drains the packets the encoder has ready, sending
// each to the scheduler. It returns 0 when the encoder wants more input, AVERROR_EOF when the
// encoder is fully flushed, and another negative code on failure. The caller's pkt is reused for
// each packet.
int encode_frame(TOutputFile* of, TOutputStream* ost, AVFrame* frame, AVPacket* pkt) {
    TEncoder* e = ost->enc;
    AVCodecContext* enc = ost->enc_ctx;
    TBaseFFmpeg* job = ost_job(ost);
    const char* type_desc = MediaTypeName(enc->codec_type);
    (void)of;

    if (frame) {
        TFrameData* fd = frame_data(frame);
        if (!fd) return AVERROR(ENOMEM);
        fd->wallclock[5] = ff::av_gettime_relative();

        // Written before the two counters move, so the line shows the zero-based frame number and
        // the number of samples that came before this frame.
        if (ost->enc_stats_pre.io) enc_stats_write(ost, &ost->enc_stats_pre, frame, nullptr, ost->frames_encoded);
        ost->frames_encoded++;
        ost->samples_encoded += frame->nb_samples;

        if (job->Fdebug_ts)
            ff::av_log(ost, AV_LOG_INFO, "encoder <- type:%s frame_pts:%s frame_pts_time:%s time_base:%d/%d\n",
                       type_desc, TsText(frame->pts).c_str(), TsTimeText(frame->pts, enc->time_base).c_str(),
                       enc->time_base.num, enc->time_base.den);

        // Lets the encoder follow an aspect ratio that changes in mid-stream, unless the output
        // has an aspect ratio of its own, which was applied at opening.
        if (frame->sample_aspect_ratio.num && !ost->frame_aspect_ratio.num)
            enc->sample_aspect_ratio = frame->sample_aspect_ratio;

        // Must come before avcodec_send_frame: it stores the frame's data so that
        // AfterReceivePacket can find it again for the matching packet, which may come out several
        // frames later.
        e->frame_data->BeforeSendFrame(enc, frame);
        if (enc->codec_type == AVMEDIA_TYPE_VIDEO && frame->pts != AV_NOPTS_VALUE) {
            // The duration is rescaled to the encoder time base when the frame has a valid one,
            // because it will be copied to a packet as it stands.
            int64_t d = frame_duration(frame);
            if (d > 0 && timebase_valid(frame->time_base)) d = ff::av_rescale_q(d, frame->time_base, enc->time_base);
            // Frames that never yield a packet would leave entries behind. Dropping the lowest pts
            // once more than 512 are held keeps the map bounded.
            if (e->durations->size() > 512) e->durations->erase(e->durations->begin());
            (*e->durations)[frame->pts] = d;
        }
    }

    int ret = ff::avcodec_send_frame(enc, frame);
    // AVERROR_EOF on a null frame means the encoder was already told to flush. That is accepted,
    // and the loop below collects whatever is left.
    if (ret < 0 && !(ret == AVERROR_EOF && !frame)) {
        ff::av_log(ost, AV_LOG_ERROR, "Error submitting %s frame to the encoder %s\n", type_desc,
                   ErrorCodeText(ret).c_str());
        return ret;
    }

    for (;;) {
        ret = ff::avcodec_receive_packet(enc, pkt);
        pkt->time_base = enc->time_base;

        // Two-pass statistics are copied for each packet and once more at end of stream, since an
        // encoder may deliver its last statistics only when flushed. This has to stay ahead of the
        // early returns below.
        if ((ret >= 0 || ret == AVERROR_EOF) && ost->logfile2pass && enc->stats_out)
            fprintf(ost->logfile2pass, "%s", enc->stats_out);

        if (ret == AVERROR(EAGAIN)) {
            // The encoder may ask for more input only while frames are still being fed. During a
            // flush it must give packets until AVERROR_EOF.
            MOVANTA_ASSERT(frame);
            return 0;
        }
        if (ret == AVERROR_EOF) return ret;
        if (ret < 0) {
            ff::av_log(ost, AV_LOG_ERROR, "%s encoding failed\n", type_desc);
            return ret;
        }

        e->frame_data->AfterReceivePacket(enc, pkt);
        if (enc->codec_type == AVMEDIA_TYPE_VIDEO && pkt->pts != AV_NOPTS_VALUE) {
            auto it = e->durations->find(pkt->pts);
            if (it != e->durations->end()) {
                // A duration set by the encoder is kept; the remembered one only fills a gap.
                // Entries up to and including this pts are then removed, and a packet that finds
                // no entry is left to the frame rate below.
                if (pkt->duration <= 0 && it->second > 0) pkt->duration = it->second;
                e->durations->erase(e->durations->begin(), std::next(it));
            }
        }
        // As a last resort a packet lasts one frame period: at 25 frames per second and a 1/90000
        // time base, 90000 / 25 = 3600 ticks.
        if (enc->codec_type == AVMEDIA_TYPE_VIDEO && pkt->duration <= 0 && enc->framerate.num > 0 &&
            enc->framerate.den > 0)
            pkt->duration = ff::av_rescale_q(1, av_inv_q(enc->framerate), enc->time_base);

        TFrameData* fd = packet_data(pkt);
        if (!fd) {
            ff::av_packet_unref(pkt);
            return AVERROR(ENOMEM);
        }
        fd->wallclock[6] = ff::av_gettime_relative();
        // The record may already hold parameters, so they are released first. A fresh copy goes
        // only on the first packet, and only after enc_loopback was called; this relies on
        // packets_encoded being raised further down.
        ff::avcodec_parameters_free(&fd->par_enc);
        if (e->attach_par && !e->packets_encoded) {
            fd->par_enc = ff::avcodec_parameters_alloc();
            if (!fd->par_enc) {
                ff::av_packet_unref(pkt);
                return AVERROR(ENOMEM);
            }
            ret = ff::avcodec_parameters_from_context(fd->par_enc, enc);
            if (ret < 0) {
                ff::av_packet_unref(pkt);
                return ret;
            }
        }

        pkt->flags |= AV_PKT_FLAG_TRUSTED;

        if (enc->codec_type == AVMEDIA_TYPE_VIDEO) {
            ret = update_video_stats(ost, pkt, job->Fvstats_filename != nullptr);
            if (ret < 0) {
                ff::av_packet_unref(pkt);
                return ret;
            }
        }

        if (ost->enc_stats_post.io) enc_stats_write(ost, &ost->enc_stats_post, nullptr, pkt, e->packets_encoded);

        if (job->Fdebug_ts)
            ff::av_log(ost, AV_LOG_INFO,
                       "encoder -> type:%s pkt_pts:%s pkt_pts_time:%s pkt_dts:%s pkt_dts_time:%sduration:%s "
                       "duration_time:%s\n",
                       type_desc, TsText(pkt->pts).c_str(), TsTimeText(pkt->pts, pkt->time_base).c_str(),
                       TsText(pkt->dts).c_str(), TsTimeText(pkt->dts, pkt->time_base).c_str(),
                       TsText(pkt->duration).c_str(), TsTimeText(pkt->duration, pkt->time_base).c_str());

        // The counters move after the statistics and before the send, so the lines above number
        // the first packet 0.
        e->data_size += pkt->size;
        e->packets_encoded++;
        ost->packets_encoded++; // the output hooks number their frames from it

        ret = sch_enc_send(e->sch, e->sch_idx, pkt);
        if (ret < 0) {
            ff::av_packet_unref(pkt);
            return ret;
        }
    }
}

// Turns one decoded subtitle into one or more packets and sends them. A subtitle without pts is
// skipped with return 0 unless the job exits on errors. AVERROR_EOF means the recording limit is
// reached, which ends the loop in encoder_thread.
int do_subtitle_out(TOutputFile* of, TOutputStream* ost, const AVSubtitle* sub, AVPacket* pkt) {
    TEncoder* e = ost->enc;
    AVCodecContext* enc = ost->enc_ctx;
    TBaseFFmpeg* job = ost_job(ost);

    if (sub->pts == AV_NOPTS_VALUE) {
        ff::av_log(ost, AV_LOG_ERROR, "Subtitle packets must have a pts\n");
        return job->Fexit_on_error ? AVERROR(EINVAL) : 0;
    }
    // Subtitles that begin before the output's start are dropped whole, even if they would still
    // be on display at that point.
    if (of->start_time != AV_NOPTS_VALUE && sub->pts < of->start_time) return 0;

    int nb;
    // DVB needs one packet to draw and one to clear. ASS gets a packet per rectangle, so three
    // rectangles make three packets, with at least one in any case. Other codecs put everything in
    // one packet.
    if (enc->codec_id == AV_CODEC_ID_DVB_SUBTITLE)
        nb = 2;
    else if (enc->codec_id == AV_CODEC_ID_ASS)
        nb = std::max<int>(int(sub->num_rects), 1);
    else
        nb = 1;

    int64_t pts = sub->pts;
    if (of->start_time != AV_NOPTS_VALUE) pts -= of->start_time;

    for (int i = 0; i < nb; i++) {
        if (!check_recording_time(ost, pts, AV_TIME_BASE_Q)) return AVERROR_EOF;

        // avcodec_encode_subtitle writes into a buffer supplied by the caller, so 1 MiB is
        // reserved up front and cut to the real size afterwards.
        const int size = 1024 * 1024;
        int ret = ff::av_new_packet(pkt, size);
        if (ret < 0) return AVERROR(ENOMEM);

        // Timestamps count from the output's start (-ss), as the checks above do.
        AVSubtitle local = *sub;
        // The display delay is moved into the pts, so that the encoder sees a start of 0. With a
        // start of 500 ms and an end of 2500 ms, the pts grows by 500000 microseconds and the end
        // becomes 2000 ms.
        local.pts = pts + ff::av_rescale_q(sub->start_display_time, AVRational{1, 1000}, AV_TIME_BASE_Q);
        local.end_display_time -= sub->start_display_time;
        local.start_display_time = 0;
        AVSubtitleRect* one_rect = nullptr;
        // An empty rectangle list makes the second DVB packet the clearing one. Only the shallow
        // copy is changed; the caller's subtitle stays intact for the next round.
        if (enc->codec_id == AV_CODEC_ID_DVB_SUBTITLE && i == 1) local.num_rects = 0;
        if (enc->codec_id == AV_CODEC_ID_ASS && sub->num_rects > 0) {
            // The copy gets a one-element array that lives on the stack. The rectangle still
            // belongs to the source subtitle, so local must not be freed.
            one_rect = sub->rects[i];
            local.num_rects = 1;
            local.rects = &one_rect;
        }

        ost->frames_encoded++;
        const int subtitle_out_size = ff::avcodec_encode_subtitle(enc, pkt->data, size, &local);
        if (subtitle_out_size < 0) {
            ff::av_log(ost, AV_LOG_FATAL, "Subtitle encoding failed\n");
            ff::av_packet_unref(pkt);
            return subtitle_out_size;
        }
        ff::av_shrink_packet(pkt, subtitle_out_size);
        pkt->time_base = AV_TIME_BASE_Q;
        pkt->pts = pts;
        pkt->duration = ff::av_rescale_q(sub->end_display_time, AVRational{1, 1000}, pkt->time_base);
        // With a pts of 10 s, a start of 500 ms and an end of 2500 ms, the drawing packet is
        // stamped 10.5 s and the clearing one 12.5 s.
        if (enc->codec_id == AV_CODEC_ID_DVB_SUBTITLE) {
            // one packet shows the subtitle, the other clears it
            if (i == 0)
                pkt->pts += ff::av_rescale_q(sub->start_display_time, AVRational{1, 1000}, pkt->time_base);
            else
                pkt->pts += ff::av_rescale_q(sub->end_display_time, AVRational{1, 1000}, pkt->time_base);
        }
        pkt->dts = pkt->pts;
        e->data_size += pkt->size;
        e->packets_encoded++;
        ret = sch_enc_send(e->sch, e->sch_idx, pkt);
        if (ret < 0) {
            ff::av_packet_unref(pkt);
            return ret;
        }
    }
    return 0;
}

// Prepares a frame according to its stream type and passes it to do_subtitle_out or encode_frame.
// A null frame means flush. A return of 0 can also mean that the frame was dropped or held back,
// so encoder_thread just fetches the next one.
int frame_encode(TOutputStream* ost, AVFrame* frame, AVPacket* pkt) {
    TOutputFile* of = ost->file_;
    AVCodecContext* enc = ost->enc_ctx;

    if (ost->type_ == AVMEDIA_TYPE_SUBTITLE) {
        // Subtitle encoding is one call per subtitle with nothing buffered, so a flush is finished
        // at once.
        if (!frame) return AVERROR_EOF;
        // The frame is only a carrier here: its first buffer holds an AVSubtitle. A subtitle
        // without a buffer or without rectangles produces no packet.
        const AVSubtitle* sub = frame->buf[0] ? reinterpret_cast<const AVSubtitle*>(frame->buf[0]->data) : nullptr;
        if (!sub || !sub->num_rects) return 0;
        return do_subtitle_out(of, ost, sub, pkt);
    }

    if (frame) {
        // AVERROR_EOF makes the thread leave its loop and flush, so frames already inside the
        // encoder still come out.
        if (!check_recording_time(ost, frame->pts, frame->time_base)) return AVERROR_EOF;

        if (ost->type_ == AVMEDIA_TYPE_VIDEO) {
            frame->quality = enc->global_quality;
            // The type is overwritten on each frame: left alone, the picture type of the decoded
            // source would be passed on as a request to the encoder.
            frame->pict_type = forced_kf_apply(ost, &ost->kf, frame) ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
            // A negative setting means none was given, and the frame keeps its own field order.
            if (ost->top_field_first >= 0) frame->top_field_first = !!ost->top_field_first;
            const int ret = video_output_hooks(ost, frame, &ost->enc->after_hooks);
            if (ret == AVERROR(EAGAIN)) return 0; // the filters after the hooks keep it
            if (ret < 0) return ret;
        } else {
            // Without the capability the encoder can't take a different channel count once opened.
            // The frame is dropped with an error message and encoding goes on with the next one.
            if (!(enc->codec->capabilities & AV_CODEC_CAP_PARAM_CHANGE) &&
                enc->ch_layout.nb_channels != frame->ch_layout.nb_channels) {
                ff::av_log(ost, AV_LOG_ERROR,
                           "Audio channel count changed and encoder does not support parameter changes\n");
                return 0;
            }
            audio_output_hooks(ost, frame);
        }
    }
    return encode_frame(of, ost, frame, pkt);
}

void FormatGeneral(std::string& out, double v) {
    char buf[64];
    snprintf(buf, sizeof(buf), "%.15g", v);
    out += buf;
}

} // namespace

// --- Forced key frames -----------------------------------------------------------

int forced_kf_apply(TOutputStream* ost, TKeyframeForceCtx* kf, const AVFrame* frame) {
    // Decides whether this frame must become a key frame. The list of times is tried first, then
    // the expression, then the source's own key frames. Call it once per frame in order, because
    // it advances the list and the expression's counters. The first frame's pts becomes the zero
    // point for the time given to the expression.
    if (kf->ref_pts == AV_NOPTS_VALUE) kf->ref_pts = frame->pts;
    const double pts_time = double(frame->pts - kf->ref_pts) * av_q2d(frame->time_base);
    bool force = false;

    if (kf->index < kf->nb_pts &&
        ff::av_compare_ts(frame->pts, frame->time_base, kf->pts[kf->index], AV_TIME_BASE_Q) >= 0) {
        // The list is in microseconds and one entry is used up per frame. With entries at 1.00 s
        // and 1.01 s and 25 frames per second, the frame at 1.00 s takes the first and the one at
        // 1.04 s the second, so both are forced.
        kf->index++;
        force = true;
    } else if (kf->pexpr) {
        kf->expr_const_values[FKF_T] = pts_time;
        const double res = ff::av_expr_eval(kf->pexpr, kf->expr_const_values, nullptr);
        ff::av_log(ost, AV_LOG_TRACE,
                   "force_key_frame: n:%.2f n_forced:%.2f prev_forced_n:%.2f t:%.2f prev_forced_t:%.2f -> res:%.2f\n",
                   kf->expr_const_values[FKF_N], kf->expr_const_values[FKF_N_FORCED],
                   kf->expr_const_values[FKF_PREV_FORCED_N], kf->expr_const_values[FKF_T],
                   kf->expr_const_values[FKF_PREV_FORCED_T], res);
        // The frame counter moves on whether or not the frame is forced, and after the evaluation,
        // so the expression sees 0 for the first frame it is given.
        kf->expr_const_values[FKF_N] += 1;
        // NaN differs from 0 and would otherwise count as a request, so it is ruled out
        // explicitly.
        if (res != 0 && !std::isnan(res)) {
            // The counter was already raised above, hence the -1: if frame 0 is forced, the
            // counter now reads 1 and the last forced frame is recorded as 0.
            kf->expr_const_values[FKF_PREV_FORCED_N] = kf->expr_const_values[FKF_N] - 1;
            kf->expr_const_values[FKF_PREV_FORCED_T] = kf->expr_const_values[FKF_T];
            kf->expr_const_values[FKF_N_FORCED] += 1;
            force = true;
        }
    } else if (kf->type_ == KF_FORCE_SOURCE && (frame->key_frame)) {
        force = true;
    }
    if (force) ff::av_log(ost, AV_LOG_DEBUG, "Forced keyframe at time %f\n", pts_time);
    return force ? 1 : 0;
}

// --- Encoder record ----------------------------------------------------------------

int enc_alloc(TEncoder** penc, const AVCodec* codec, Scheduler* sch, unsigned sch_idx) {
    (void)codec;
    *penc = nullptr;
    // The zeroed memory gives opened, attach_par and the counters their starting values and makes
    // after_hooks null, which enc_free may delete.
    TEncoder* enc = static_cast<TEncoder*>(ff::av_mallocz(sizeof(TEncoder)));
    if (!enc) return AVERROR(ENOMEM);
    enc->frame_data = new (std::nothrow) TCodecFrameData();
    enc->durations = new (std::nothrow) std::map<int64_t, int64_t>();
    if (!enc->frame_data || !enc->durations) {
        // Works on a half-built record too, since deleting a null pointer does nothing.
        enc_free(&enc);
        return AVERROR(ENOMEM);
    }
    enc->sch = sch;
    enc->sch_idx = sch_idx;
    *penc = enc;
    return 0;
}

// Frees the record and sets the caller's pointer to null, so a repeated call with the same pointer
// returns early.
void enc_free(TEncoder** penc) {
    TEncoder* enc = *penc;
    if (!enc) return;
    delete enc->frame_data;
    delete enc->durations;
    delete enc->after_hooks;
    ff::av_freep(penc);
}

int enc_loopback(TEncoder* enc) {
    // Has to happen before the first packet leaves the encoder, because the parameters are
    // attached only while packets_encoded is 0.
    enc->attach_par = 1;
    return int(enc->sch_idx);
}

// --- Opening -------------------------------------------------------------------------

int enc_open_from_frame(void* opaque, const AVFrame* frame) {
    // Opens the encoder with parameters read from the first frame and then sets up the output
    // stream. It returns a negative code on failure, 0 when already open, and otherwise the
    // encoder's frame size. The order matters: format fields, hardware and pass log come before
    // avcodec_open2, and the stream is set up after it.
    TOutputStream* ost = static_cast<TOutputStream*>(opaque);
    TEncoder* e = ost->enc;
    AVCodecContext* enc_ctx = ost->enc_ctx;
    TOutputFile* of = ost->file_;
    const TFrameData* fd = nullptr;
    int ret;

    if (e->opened) return 0;
    // Only subtitles open without a frame.
    MOVANTA_ASSERT(frame || (ost->type_ != AVMEDIA_TYPE_VIDEO && ost->type_ != AVMEDIA_TYPE_AUDIO));

    if (frame) {
        MOVANTA_ASSERT(frame->opaque_ref);
        fd = reinterpret_cast<const TFrameData*>(frame->opaque_ref->data);
    }

    set_encoder_id(of, ost);

    if (ost->type_ == AVMEDIA_TYPE_AUDIO || ost->type_ == AVMEDIA_TYPE_VIDEO) {
        // The encoder adopts the frame's time base, which is why encode_frame can pass frame pts
        // on without rescaling them.
        enc_ctx->time_base = frame->time_base;
        enc_ctx->framerate = fd->frame_rate_filter;
        ost->st->avg_frame_rate = fd->frame_rate_filter;
    }

    switch (enc_ctx->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
        MOVANTA_ASSERT(frame->format != AV_SAMPLE_FMT_NONE && frame->sample_rate > 0 &&
                       frame->ch_layout.nb_channels > 0);
        enc_ctx->sample_fmt = AVSampleFormat(frame->format);
        enc_ctx->sample_rate = frame->sample_rate;
        ret = ff::av_channel_layout_copy(&enc_ctx->ch_layout, &frame->ch_layout);
        if (ret < 0) return ret;
        // An explicit depth wins. Otherwise the depth known for the source is capped by the sample
        // format: 24-bit audio in 32-bit samples gives min(24, 4 << 3) = 24.
        if (ost->bits_per_raw_sample)
            enc_ctx->bits_per_raw_sample = ost->bits_per_raw_sample;
        else
            enc_ctx->bits_per_raw_sample =
                std::min(fd->bits_per_raw_sample, ff::av_get_bytes_per_sample(enc_ctx->sample_fmt) << 3);
        break;
    case AVMEDIA_TYPE_VIDEO: {
        MOVANTA_ASSERT(frame->format != AV_PIX_FMT_NONE && frame->width > 0 && frame->height > 0);
        enc_ctx->width = frame->width;
        enc_ctx->height = frame->height;
        // A requested display aspect is converted to a pixel aspect: 16:9 at 720x576 gives 16/9 *
        // 576/720 = 64/45. Without a request the frame's own value is used, and the stream and the
        // encoder receive the same one.
        enc_ctx->sample_aspect_ratio = ost->st->sample_aspect_ratio =
            ost->frame_aspect_ratio.num
                ? ff::av_mul_q(ost->frame_aspect_ratio, AVRational{enc_ctx->height, enc_ctx->width})
                : frame->sample_aspect_ratio;
        enc_ctx->pix_fmt = AVPixelFormat(frame->format);
        if (ost->bits_per_raw_sample)
            enc_ctx->bits_per_raw_sample = ost->bits_per_raw_sample;
        else {
            const AVPixFmtDescriptor* desc = ff::av_pix_fmt_desc_get(enc_ctx->pix_fmt);
            // The source depth is capped by the depth of the pixel format, so 10-bit material
            // converted to an 8-bit format is reported as 8. An unknown format gives at most 0.
            enc_ctx->bits_per_raw_sample = std::min(fd->bits_per_raw_sample, desc ? desc->comp[0].depth : 0);
        }
        enc_ctx->color_range = frame->color_range;
        enc_ctx->color_primaries = frame->color_primaries;
        enc_ctx->color_trc = frame->color_trc;
        enc_ctx->colorspace = frame->colorspace;
        enc_ctx->chroma_sample_location = frame->chroma_location;

        // Any one sign is enough to treat the output as interlaced: an encoder flag, the frame
        // itself, or an explicit field order. The explicit order overrides the frame's, and MJPEG
        // uses a different pair of field constants from the other codecs.
        if ((enc_ctx->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME)) ||
            frame->interlaced_frame || ost->top_field_first >= 0) {
            const int tff = ost->top_field_first >= 0 ? ost->top_field_first : frame->top_field_first;
            if (enc_ctx->codec->id == AV_CODEC_ID_MJPEG)
                enc_ctx->field_order = tff ? AV_FIELD_TT : AV_FIELD_BB;
            else
                enc_ctx->field_order = tff ? AV_FIELD_TB : AV_FIELD_BT;
        } else
            enc_ctx->field_order = AV_FIELD_PROGRESSIVE;
        break;
    }
    case AVMEDIA_TYPE_SUBTITLE: {
        // There is no frame to take a time base from, so microseconds are used, the unit in which
        // do_subtitle_out stamps its packets.
        enc_ctx->time_base = AV_TIME_BASE_Q;
        if (!enc_ctx->width && ost->ist) {
            enc_ctx->width = ost->ist->par->width;
            enc_ctx->height = ost->ist->par->height;
        }
        const TDecoder* dec = ost->ist ? ost->ist->decoder : nullptr;
        if (dec && dec->subtitle_header) {
            // The header is copied so that the encoder context has its own. The extra zeroed byte
            // keeps it terminated for code that reads it as a string.
            enc_ctx->subtitle_header = static_cast<uint8_t*>(ff::av_mallocz(dec->subtitle_header_size + 1));
            if (!enc_ctx->subtitle_header) return AVERROR(ENOMEM);
            memcpy(enc_ctx->subtitle_header, dec->subtitle_header, dec->subtitle_header_size);
            enc_ctx->subtitle_header_size = dec->subtitle_header_size;
        }
        break;
    }
    default:
        throw FFmpegException("invalid codec_type of output stream");
    }

    if (ost->bitexact) enc_ctx->flags |= AV_CODEC_FLAG_BITEXACT;

    ret = hw_device_setup_for_encode(ost, frame ? frame->hw_frames_ctx : nullptr);
    if (ret < 0) {
        ff::av_log(ost, AV_LOG_ERROR, "Encoding hardware device setup failed: %s\n", ErrorCodeText(ret).c_str());
        return ret;
    }

    // Comes before avcodec_open2 because an encoder reads its two-pass settings while it opens.
    ret = ost_open_pass_log(ost);
    if (ret < 0) return ret;

    ret = ff::avcodec_open2(enc_ctx, enc_ctx->codec, nullptr);
    if (ret < 0) {
        // avcodec_open2 explains the refusal of an experimental encoder in its own log, so the
        // general hint about parameters would only mislead.
        if (ret != AVERROR_EXPERIMENTAL)
            ff::av_log(ost, AV_LOG_ERROR,
                       "Error while opening encoder - maybe incorrect parameters such as bit_rate, rate, width or "
                       "height.\n");
        return ret;
    }
    e->opened = 1;

    // Such a value usually means kbits were intended, for example 128 instead of 128000. Codec2 is
    // exempt because its real rates lie below 1000 bits/s.
    if (enc_ctx->bit_rate && enc_ctx->bit_rate < 1000 && enc_ctx->codec_id != AV_CODEC_ID_CODEC2)
        ff::av_log(ost, AV_LOG_WARNING,
                   "The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s\n");

    // Taken after the opening, so that values the encoder fills in while opening, such as
    // extradata, reach the output stream.
    ret = ff::avcodec_parameters_from_context(ost->par_in, enc_ctx);
    if (ret < 0) {
        ff::av_log(ost, AV_LOG_FATAL, "Error initializing the output stream codec context.\n");
        return ret;
    }

    // A time base already set on the stream is kept; otherwise it gets the encoder's in lowest
    // terms.
    if (ost->st->time_base.num <= 0 || ost->st->time_base.den <= 0) {
        AVRational tb = enc_ctx->time_base;
        ff::av_reduce(&tb.num, &tb.den, tb.num, tb.den, INT_MAX);
        ost->st->time_base = tb;
    }

    ret = of_stream_init(of, ost);
    if (ret < 0) return ret;

    // For audio this is the number of samples the encoder expects per frame, such as 1024 for AAC.
    // It is 0 where no fixed size applies.
    return enc_ctx->frame_size;
}

// --- Thread ----------------------------------------------------------------------------

int encoder_thread(void* arg) {
    // Runs one encoder from its first frame to the end: receive, encode, and finally flush. End of
    // input and the recording limit both count as success and return 0. Other errors end the loop
    // without a flush.
    TOutputStream* ost = static_cast<TOutputStream*>(arg);
    TEncoder* e = ost->enc;
    int ret = 0;

    AVFrame* frame = ff::av_frame_alloc();
    AVPacket* pkt = ff::av_packet_alloc();
    if (!frame || !pkt) {
        ff::av_frame_free(&frame);
        ff::av_packet_free(&pkt);
        return AVERROR(ENOMEM);
    }

    if (ost->type_ == AVMEDIA_TYPE_SUBTITLE) {
        ret = enc_open_from_frame(ost, nullptr);
        if (ret < 0) goto finish;
        // A successful opening may return a frame size, which must not be taken for a result of
        // the thread.
        ret = 0;
    }

    for (;;) {
        ret = sch_enc_receive(e->sch, e->sch_idx, frame);
        if (ret == AVERROR_EOF) {
            ff::av_log(ost, AV_LOG_VERBOSE, "Encoder thread received EOF\n");
            // End of input before any opening means that no audio or video frame arrived. There is
            // nothing to flush and the stream was not set up, so this is reported as an error and
            // skips the flush.
            if (e->opened) {
                ret = 0;
                break;
            }
            ff::av_log(ost, AV_LOG_ERROR, "Could not open encoder before EOF\n");
            ret = AVERROR(EINVAL);
            goto finish;
        } else if (ret < 0) {
            ff::av_log(ost, AV_LOG_ERROR, "Error receiving a frame for encoding: %s\n", ErrorCodeText(ret).c_str());
            goto finish;
        }
        ret = frame_encode(ost, frame, pkt);
        // Both objects are reused in the next round, so their references are dropped whatever the
        // result was.
        ff::av_packet_unref(pkt);
        ff::av_frame_unref(frame);
        if (ret < 0) {
            if (ret == AVERROR_EOF)
                ff::av_log(ost, AV_LOG_VERBOSE, "Encoder returned EOF, finishing\n");
            else
                ff::av_log(ost, AV_LOG_ERROR, "Error encoding a frame: %s\n", ErrorCodeText(ret).c_str());
            break;
        }
    }

    // Reached with 0 at end of input, or with AVERROR_EOF when the encoder or the time limit ended
    // the loop. The null frame brings out packets the encoder still holds.
    if (ret == 0 || ret == AVERROR_EOF) {
        ret = frame_encode(ost, nullptr, pkt);
        if (ret < 0 && ret != AVERROR_EOF)
            ff::av_log(ost, AV_LOG_ERROR, "Error flushing encoder: %s\n", ErrorCodeText(ret).c_str());
    }
    if (ret == AVERROR_EOF) ret = 0;

finish:
    // All exits after the allocations pass through here, so the remembered frame data is released
    // as soon as the thread ends, ahead of enc_free.
    if (e->frame_data) e->frame_data->Clear();
    ff::av_frame_free(&frame);
    ff::av_packet_free(&pkt);
    return ret;
}

// --- Statistics lines --------------------------------------------------------------------

void enc_stats_write(TOutputStream* ost, TEncStats* es, const AVFrame* frame, const AVPacket* pkt, uint64_t frame_num) {
    // Builds one line from the configured components, either for a frame before encoding or for a
    // packet after it. Exactly one of frame and pkt is expected: frame is tested first, and pkt is
    // read without a check when frame is null.
    TEncoder* e = ost->enc;
    const AVRational tb = frame ? frame->time_base : pkt->time_base;
    const int64_t pts = frame ? frame->pts : pkt->pts;
    const AVBufferRef* ref = frame ? frame->opaque_ref : pkt->opaque_ref;
    // Without attached data the input-side fields still print something: time base 0/1, frame
    // number -1, pts INT64_MAX and an infinite time.
    const TFrameData* fd = ref ? reinterpret_cast<const TFrameData*>(ref->data) : nullptr;
    const AVRational tbi = fd ? fd->dec.tb : AVRational{0, 1};
    const int64_t ptsi = fd ? fd->dec.pts : INT64_MAX;

    std::string line;
    char buf[128];
    for (int i = 0; i < es->nb_components; i++) {
        const TEncStatsComponent& c = es->components[i];
        switch (c.type_) {
        case ENC_STATS_LITERAL:
            line.append(reinterpret_cast<const char*>(c.str), c.str_len);
            // Literal text goes straight into the line, so it isn't limited by the size of buf,
            // and continue skips the append of buf after the switch.
            continue;
        case ENC_STATS_FILE_IDX:
            snprintf(buf, sizeof(buf), "%d", ost->file_->index);
            break;
        case ENC_STATS_STREAM_IDX:
            snprintf(buf, sizeof(buf), "%d", ost->index);
            break;
        case ENC_STATS_FRAME_NUM:
            snprintf(buf, sizeof(buf), "%" PRIu64, frame_num);
            break;
        case ENC_STATS_FRAME_NUM_IN:
            snprintf(buf, sizeof(buf), "%" PRId64, fd ? int64_t(fd->dec.frame_num) : int64_t(-1));
            break;
        case ENC_STATS_TIMEBASE:
            snprintf(buf, sizeof(buf), "%d/%d", tb.num, tb.den);
            break;
        case ENC_STATS_TIMEBASE_IN:
            snprintf(buf, sizeof(buf), "%d/%d", tbi.num, tbi.den);
            break;
        case ENC_STATS_PTS:
            snprintf(buf, sizeof(buf), "%" PRId64, pts);
            break;
        case ENC_STATS_PTS_TIME:
            snprintf(buf, sizeof(buf), "%g", double(pts) * av_q2d(tb));
            break;
        case ENC_STATS_PTS_IN:
            snprintf(buf, sizeof(buf), "%" PRId64, ptsi);
            break;
        case ENC_STATS_PTS_TIME_IN:
            if (fd)
                snprintf(buf, sizeof(buf), "%g", double(ptsi) * av_q2d(tbi));
            else
                snprintf(buf, sizeof(buf), "%.15g", INFINITY);
            break;
        default: {
            // The remaining components exist on one side only: sample counts need a frame, while
            // dts, size, key flag and bitrates need a packet. Asking for one on the wrong side
            // throws.
            if (frame) {
                if (c.type_ == ENC_STATS_SAMPLE_NUM)
                    snprintf(buf, sizeof(buf), "%" PRIu64, uint64_t(ost->samples_encoded));
                else if (c.type_ == ENC_STATS_NB_SAMPLES)
                    snprintf(buf, sizeof(buf), "%d", frame->nb_samples);
                else
                    throw FFmpegException("should never occur.");
            } else {
                std::string v;
                switch (c.type_) {
                case ENC_STATS_DTS:
                    snprintf(buf, sizeof(buf), "%" PRId64, pkt->dts);
                    break;
                case ENC_STATS_DTS_TIME:
                    FormatGeneral(v, double(pkt->dts) * av_q2d(tb));
                    snprintf(buf, sizeof(buf), "%s", v.c_str());
                    break;
                case ENC_STATS_PKT_SIZE:
                    snprintf(buf, sizeof(buf), "%d", pkt->size);
                    break;
                case ENC_STATS_KEYFRAME:
                    snprintf(buf, sizeof(buf), "%s", (pkt->flags & AV_PKT_FLAG_KEY) ? "K" : "N");
                    break;
                case ENC_STATS_BITRATE: {
                    // The duration counts as at least one tick, which avoids a division by zero.
                    // 4000 bytes lasting 3600 ticks of 1/90000 (0.04 s) give 32000 / 0.04 = 800000
                    // bits/s.
                    const double br = 8.0 * pkt->size / (double(std::max<int64_t>(pkt->duration, 1)) * av_q2d(tb));
                    FormatGeneral(v, br);
                    snprintf(buf, sizeof(buf), "%s", v.c_str());
                    break;
                }
                case ENC_STATS_AVG_BITRATE: {
                    const double t = double(pkt->dts) * av_q2d(tb);
                    // The average runs over the packets counted before this one, measured against
                    // this packet's dts. It prints -1 while that time is zero or negative, which
                    // covers the first packets.
                    FormatGeneral(v, t > 0 ? 8.0 * double(e ? e->data_size : 0) / t : -1);
                    snprintf(buf, sizeof(buf), "%s", v.c_str());
                    break;
                }
                default:
                    throw FFmpegException("should never occur.");
                }
            }
        }
        }
        line += buf;
    }
    line += '\n';

    // Streams of different encoders and muxers may share one statistics
    // file (one per path), so a stream's own lock is not enough: every line
    // is written under one lock of the statistics files.
    std::lock_guard<std::mutex> lk(StatsFilesLock());
    ff::avio_write(es->io, reinterpret_cast<const unsigned char*>(line.data()), int(line.size()));
    // Flushed while the lock is still held, so the line leaves the shared buffer at once and the
    // file can be followed while the job runs.
    ff::avio_flush(es->io);
}
