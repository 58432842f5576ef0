// The thread of a filter graph: feeding the buffer sources, (re)configuring
// the FFmpeg graph, draining the sinks, the output time base, frame-rate
// conversion (duplicating and dropping), subtitles drawn as video and
// run-time filter commands.
#include "transcoder/FFmpegFilter.h"

#include "engine/CmdUtils.h"
#include "engine/FFEntryPoints.h"
#include "engine/FFHandles.h"
#include "engine/FFmpegSched.h"
#include "engine/ThreadQueue.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstring>

namespace {

// Moves the frame into the input's queue of frames held back until the graph
// can be configured.
int hold_frame_back(TInputFilterPriv* ifp, AVFrame* frame) {
    // The local pointer owns the new frame until the queue takes it, so a failed push frees the
    // picture instead of leaking it. Moving the reference leaves the caller's frame blank: a
    // caller that needs to know afterwards what the frame was has to decide that before calling.
    ffh::FramePtr tmp(ff::av_frame_alloc());
    if (!tmp) return AVERROR(ENOMEM);
    ff::av_frame_move_ref(tmp.get(), frame);
    try {
        ifp->frame_queue.push_back(std::move(tmp));
    } catch (const std::bad_alloc&) {
        return AVERROR(ENOMEM);
    }
    return 0;
}

// The opaque field carries a small integer marker here, not an address. It is compared with the
// FRAME_OPAQUE_* values to tell commands, subtitle heartbeats and end markers from ordinary
// frames.
intptr_t frame_marker(const AVFrame* f) {
    return reinterpret_cast<intptr_t>(f->opaque);
}

// FFmpeg's name lookups return null for values they don't know, and a null must not reach a "%s"
// in the log texts below.
const char* NameOr(const char* s) {
    return s ? s : "unknown";
}

// Median of three without sorting: for 0, 3, 1 the inner terms are min(0, 3) = 0 and min(max(0,
// 3), 1) = 1, and the larger of them, 1, is the result.
int64_t mid_pred(int64_t a, int64_t b, int64_t c) {
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// floor(log2(v)) for v > 0.
int log2_floor(int v) {
    // Counts the shifts needed to bring v down to 1: 25 gives 4 and 90000 gives 16. Values of 1 or
    // less skip the loop and give 0.
    int n = 0;
    while (v > 1) {
        v >>= 1;
        n++;
    }
    return n;
}

// --- Subtitles drawn as video -----------------------------------------------------

void sub2video_push_ref(TInputFilterPriv* ifp, int64_t pts) {
    // KEEP_REF leaves the canvas with this input, so the same picture can be sent again later
    // under a newer timestamp. last_pts records the newest time sent, which sub2video_heartbeat
    // uses to avoid going backwards. An EOF from the source just means the graph wants no more
    // subtitles, so it is not reported.
    TSub2Video& s = ifp->sub2video;
    s.last_pts = s.frame->pts = pts;
    const int ret =
        ff::av_buffersrc_add_frame_flags(ifp->filter, s.frame, AV_BUFFERSRC_FLAG_KEEP_REF | AV_BUFFERSRC_FLAG_PUSH);
    if (ret != AVERROR_EOF && ret < 0)
        ff::av_log(ifp->graph, AV_LOG_WARNING, "Error while add the frame to buffer source(%s).\n",
                   ErrorCodeText(ret).c_str());
}

// Expands a palette-indexed bitmap into the 32-bit canvas, where w and h are the canvas size. The
// bounds test comes before any pointer arithmetic because the loops below write without further
// checks.
void sub2video_copy_rect(uint8_t* dst, int dst_linesize, int w, int h, const AVSubtitleRect* r, void* logctx) {
    if (r->type != SUBTITLE_BITMAP) {
        ff::av_log(logctx, AV_LOG_WARNING, "sub2video: non-bitmap subtitle\n");
        return;
    }
    // A rectangle that sticks out is skipped whole, not clipped: x = 700 with a width of 40
    // reaches 740 and is refused on a canvas 720 wide.
    if (r->x < 0 || r->x + r->w > w || r->y < 0 || r->y + r->h > h) {
        ff::av_log(logctx, AV_LOG_WARNING, "sub2video: rectangle (%d %d %d %d) overflowing %d %d\n", r->x, r->y, r->w,
                   r->h, w, h);
        return;
    }
    // Four bytes per canvas pixel against one index byte per source pixel, hence the factor on x
    // here and the separate line sizes used to step the two pointers.
    dst += r->y * dst_linesize + r->x * 4;
    const uint8_t* src = r->data[0];
    const auto* pal = reinterpret_cast<const uint32_t*>(r->data[1]);
    for (int y = 0; y < r->h; y++) {
        auto* dst2 = reinterpret_cast<uint32_t*>(dst);
        for (int x = 0; x < r->w; x++) {
            // An index past the rectangle's palette is transparent.
            const uint8_t idx = src[x];
            dst2[x] = (pal && idx < r->nb_colors) ? pal[idx] : 0;
        }
        dst += dst_linesize;
        src += r->linesize[0];
    }
}

// Redraws the canvas and sends it. With a subtitle it shows that subtitle's rectangles; with null
// it shows an empty canvas, which is how an expired subtitle disappears. If no canvas buffer can
// be had, it returns before touching end_pts and initialize, so a later heartbeat tries again.
void sub2video_update(TInputFilterPriv* ifp, int64_t heartbeat_pts, const AVSubtitle* sub) {
    TSub2Video& s = ifp->sub2video;
    AVFrame* frame = s.frame;
    int64_t pts, end_pts;
    unsigned num_rects = 0;

    if (sub) {
        // The subtitle's pts is in microseconds and its display times are in milliseconds, hence
        // the factor of 1000. A pts of 5000000 with a start of 500 gives 5500000, which is 5500 in
        // a time base of 1/1000.
        pts = ff::av_rescale_q(sub->pts + sub->start_display_time * 1000LL, AV_TIME_BASE_Q, ifp->time_base);
        end_pts = ff::av_rescale_q(sub->pts + sub->end_display_time * 1000LL, AV_TIME_BASE_Q, ifp->time_base);
        num_rects = sub->num_rects;
    } else {
        // An empty canvas starts where the previous subtitle ended, not at the heartbeat that
        // noticed it; only the first canvas after sub2video_prepare takes the heartbeat's time, as
        // there is no earlier end yet. INT64_MAX means that the empty canvas stays until another
        // subtitle replaces it.
        pts = s.initialize ? heartbeat_pts : s.end_pts;
        end_pts = INT64_MAX;
    }

    // The graph may still hold references to the picture sent before, so the canvas gets a fresh
    // buffer for each redraw instead of being painted over in place.
    ff::av_frame_unref(frame);
    frame->format = ifp->format;
    frame->width = ifp->width;
    frame->height = ifp->height;
    frame->colorspace = static_cast<AVColorSpace>(ifp->color_space);
    frame->color_range = static_cast<AVColorRange>(ifp->color_range);
    if (ff::av_frame_get_buffer(frame, 0) < 0) {
        ff::av_log(ifp->graph, AV_LOG_ERROR, "Impossible to get a blank canvas.\n");
        return;
    }
    // A new buffer has undefined content. Zero is a fully transparent pixel, and clearing row by
    // row respects a line size that may be larger than the visible width.
    for (int y = 0; y < frame->height; y++)
        std::memset(frame->data[0] + y * frame->linesize[0], 0, frame->width * 4);
    stamp_frame(frame, ifp->time_base);
    for (unsigned i = 0; i < num_rects; i++)
        sub2video_copy_rect(frame->data[0], frame->linesize[0], frame->width, frame->height, sub->rects[i], ifp->graph);
    sub2video_push_ref(ifp, pts);
    s.end_pts = end_pts;
    s.initialize = 0;
}

void sub2video_heartbeat(TInputFilterPriv* ifp, int64_t pts, AVRational tb) {
    TSub2Video& s = ifp->sub2video;
    // Subtitles seem to be usually muxed ahead of other streams; if not,
    // subtracting a larger time here is necessary.
    const int64_t pts2 = ff::av_rescale_q(pts, tb, ifp->time_base) - 1;
    // Do not send the heartbeat frame if the subtitle is already ahead.
    if (pts2 <= s.last_pts) return;
    // With last_pts 1000 and end_pts 3000, a heartbeat at 2000 gives pts2 = 1999 and resends the
    // current canvas at 1999. One at 3001 gives pts2 = 3000, which reaches the end, so
    // sub2video_update sends an empty canvas stamped 3000. Without these resends an overlay would
    // wait for the next subtitle before it could go on.
    if (pts2 >= s.end_pts || s.initialize)
        // If we have hit the end of the current displayed subpicture, or if
        // we need to initialise the system, update the overlaid subpicture
        // and its start/end times.
        sub2video_update(ifp, pts2 + 1, nullptr);
    else
        sub2video_push_ref(ifp, pts2);
}

// --- Feeding the inputs -------------------------------------------------------

int ifilter_parameters_from_frame(TInputFilterPriv* ifp, const AVFrame* frame) {
    // The old hardware frames reference is dropped first, so a software frame leaves the field
    // null. The input holds a reference of its own because the context must outlive the frame it
    // came from.
    ff::av_buffer_unref(&ifp->hw_frames_ctx);
    if (frame->hw_frames_ctx) {
        ifp->hw_frames_ctx = ff::av_buffer_ref(frame->hw_frames_ctx);
        if (!ifp->hw_frames_ctx) return AVERROR(ENOMEM);
    }
    // Sound counts in samples, and an input forced to a constant rate counts in frames: 25/1
    // becomes a time base of 1/25. Other inputs keep the frame's time base. ifilter_push_frame
    // later converts timestamps to whatever is chosen here.
    if (ifp->type == AVMEDIA_TYPE_AUDIO)
        ifp->time_base = {1, frame->sample_rate};
    else if (ifp->opts.flags & IFILTER_FLAG_CFR)
        ifp->time_base = av_inv_q(ifp->opts.framerate);
    else
        ifp->time_base = frame->time_base;
    ifp->format = frame->format;
    ifp->width = frame->width;
    ifp->height = frame->height;
    ifp->sample_aspect_ratio = frame->sample_aspect_ratio;
    ifp->color_space = frame->colorspace;
    ifp->color_range = frame->color_range;
    ifp->sample_rate = frame->sample_rate;
    const int ret = ff::av_channel_layout_copy(&ifp->ch_layout, &frame->ch_layout);
    if (ret < 0) return ret;
    // The matrix is copied because m points into the frame or the stream record. When there is
    // none, the old numbers stay in place but displaymatrix_present tells send_frame not to use
    // them.
    const int32_t* m = frame_display_matrix(ifp, frame);
    ifp->displaymatrix_present = m != nullptr;
    if (m) std::memcpy(ifp->displaymatrix, m, sizeof ifp->displaymatrix);
    return 0;
}

// Declared early because send_frame drains the old graph through read_frames before it replaces
// it.
int read_frames(TFilterGraph* fg, TFilterGraphThread* fgt, AVFrame* frame);

int send_frame(TFilterGraph* fg, TFilterGraphThread* fgt, TInputFilterPriv* ifp, AVFrame* frame) {
    TFilterGraphPriv* fgp = fgp_from_fg(fg);
    enum { VIDEO_CHANGED = 1, AUDIO_CHANGED = 2, MATRIX_CHANGED = 4, HWACCEL_CHANGED = 8 };
    // Collects the reasons for a rebuild as bits, so that one pass can both decide and tell the
    // log why. A new input has format -1, which differs from the format of a real frame, so its
    // first frame counts as a change and fills in the parameters.
    unsigned need_reinit = 0;
    int ret;

    if (ifp->type == AVMEDIA_TYPE_AUDIO) {
        if (ifp->format != frame->format || ifp->sample_rate != frame->sample_rate ||
            ff::av_channel_layout_compare(&ifp->ch_layout, &frame->ch_layout))
            need_reinit |= AUDIO_CHANGED;
    } else if (ifp->type == AVMEDIA_TYPE_VIDEO) {
        if (ifp->format != frame->format || ifp->width != frame->width || ifp->height != frame->height ||
            ifp->color_space != frame->colorspace || ifp->color_range != frame->color_range)
            need_reinit |= VIDEO_CHANGED;
    }
    if (const int32_t* m = frame_display_matrix(ifp, frame)) {
        if (!ifp->displaymatrix_present || std::memcmp(m, ifp->displaymatrix, sizeof ifp->displaymatrix))
            need_reinit |= MATRIX_CHANGED;
    } else if (ifp->displaymatrix_present) {
        need_reinit |= MATRIX_CHANGED;
    }
    // Without the REINIT flag, changes are ignored once a graph exists, but before that they still
    // update the stored parameters. The hardware test below comes after this reset on purpose: a
    // change of frames context forces a rebuild whatever the flag says.
    if (!(ifp->opts.flags & IFILTER_FLAG_REINIT) && fgt->graph) need_reinit = 0;
    // The double negation catches a switch between software and hardware frames. For two hardware
    // frames the data pointers are compared, since two different references can share the same
    // context.
    if (!!ifp->hw_frames_ctx != !!frame->hw_frames_ctx ||
        (ifp->hw_frames_ctx && ifp->hw_frames_ctx->data != frame->hw_frames_ctx->data))
        need_reinit |= HWACCEL_CHANGED;

    if (need_reinit && (ret = ifilter_parameters_from_frame(ifp, frame)) < 0) return ret;

    // (Re)configure the graph when possible; else hold the frame back.
    if (need_reinit || !fgt->graph) {
        // Reports success although nothing was filtered: the frame waits in the input's queue, and
        // the main loop goes on to ask for another input that still lacks its format.
        if (!ifilter_has_all_input_formats(fg)) {
            return hold_frame_back(ifp, frame);
        }
        if (fgt->graph) {
            // The old graph may still hold finished frames, and they have to reach the encoders
            // before it is torn down. The drain uses a frame of its own because `frame` still
            // holds the data to be pushed into the new graph.
            ffh::FramePtr tmp(ff::av_frame_alloc());
            if (!tmp) return AVERROR(ENOMEM);
            ret = read_frames(fg, fgt, tmp.get());
            if (ret < 0) return ret;

            std::string reason;
            char buf[256];
            if (need_reinit & AUDIO_CHANGED) {
                char layout[128] = "unknown";
                ff::av_channel_layout_describe(&frame->ch_layout, layout, sizeof layout);
                std::snprintf(buf, sizeof buf, "audio parameters changed to %d Hz, %s, %s, ", frame->sample_rate,
                              layout, NameOr(ff::av_get_sample_fmt_name(static_cast<AVSampleFormat>(frame->format))));
                reason += buf;
            }
            if (need_reinit & VIDEO_CHANGED) {
                std::snprintf(buf, sizeof buf, "video parameters changed to %s(%s, %s), %dx%d, ",
                              NameOr(ff::av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame->format))),
                              NameOr(ff::av_color_range_name(frame->color_range)),
                              NameOr(ff::av_color_space_name(frame->colorspace)), frame->width, frame->height);
                reason += buf;
            }
            if (need_reinit & MATRIX_CHANGED) reason += "display matrix changed, ";
            if (need_reinit & HWACCEL_CHANGED) reason += "hwaccel changed, ";
            if (reason.size() >= 2) {
                // Each reason ends in a comma and a space, so cutting two characters removes the
                // separator after the last one.
                reason.resize(reason.size() - 2);
                ff::av_log(fg, AV_LOG_INFO, "Reconfiguring filter graph because %s\n", reason.c_str());
            } else {
                ff::av_log(fg, AV_LOG_INFO, "Reconfiguring filter graph\n");
            }
        }
        ret = configure_filtergraph(fg, fgt);
        if (ret < 0) {
            ff::av_log(fg, AV_LOG_ERROR, "Error reinitializing filters!\n");
            return ret;
        }
    }
    (void)fgp;
    return ifilter_push_frame(ifp, frame, AV_BUFFERSRC_FLAG_PUSH);
}

int send_eof(TFilterGraph* fg, TFilterGraphThread* fgt, TInputFilterPriv* ifp, int64_t pts, AVRational tb) {
    // An input ends once; a repeated end is accepted and ignored. The mark is set before any step
    // that can fail, and read_frames and choose_input rely on it to stop asking for this input.
    if (fgt->eof_in[ifp->index]) return 0;
    fgt->eof_in[ifp->index] = 1;

    if (ifp->filter) {
        // PASS_MINMAX lets INT64_MIN through unchanged, which is the value of AV_NOPTS_VALUE, so
        // an end without a timestamp is not rescaled into a meaningless number.
        pts = ff::av_rescale_q_rnd(pts, tb, ifp->time_base,
                                   static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
        const int ret = ff::av_buffersrc_close(ifp->filter, pts, AV_BUFFERSRC_FLAG_PUSH);
        if (ret < 0) return ret;
        return 0;
    }
    // The stream ended without delivering a usable frame. The fallback parameters let the graph be
    // built anyway, so that other inputs can still be filtered. If another input still lacks its
    // format the call succeeds without a graph, and a later frame or end triggers the build.
    if (ifp->format < 0) {
        // The graph was never configured: take the fallback parameters.
        const AVFrame* fb = ifp->opts.fallback;
        if (fb) {
            ifp->format = fb->format;
            ifp->sample_rate = fb->sample_rate;
            ifp->width = fb->width;
            ifp->height = fb->height;
            ifp->sample_aspect_ratio = fb->sample_aspect_ratio;
            ifp->color_space = fb->colorspace;
            ifp->color_range = fb->color_range;
            ifp->time_base = fb->time_base;
            const int ret = ff::av_channel_layout_copy(&ifp->ch_layout, &fb->ch_layout);
            if (ret < 0) return ret;
        }
        if (ifp->format >= 0 && ifilter_has_all_input_formats(fg)) {
            const int ret = configure_filtergraph(fg, fgt);
            if (ret < 0) {
                ff::av_log(fg, AV_LOG_ERROR, "Error initializing filters!\n");
                return ret;
            }
        }
    }
    // Neither a frame nor a fallback gave a format, so the graph could never be built. This error
    // ends the graph's thread.
    if (ifp->format < 0) {
        ff::av_log(fg, AV_LOG_ERROR, "Cannot determine format of input stream %s after EOF\n", Str(ifp->opts.name));
        return AVERROR_INVALIDDATA;
    }
    return 0;
}

// --- Output timing ----------------------------------------------------------------

int choose_out_timebase(TOutputFilterPriv* ofp, AVFrame* frame) {
    // Runs once per output, on its first frame, because the sink's rate and the frame's time base
    // are known only then. The requested encoder time base has special numerators: -1 takes the
    // decoder-side time base stored with the frame, -2 the frame's own, a positive one is used as
    // given, and 0 leaves tb unset to be derived below.
    TFPSConvContext& fps = ofp->fps;
    AVRational tb{0, 0};
    const TFrameData* fd = frame_data_c(frame);
    if (!fd) return AVERROR(ENOMEM);

    if (ofp->enc_timebase.num == -1) {
        if (!timebase_valid(fd->dec.tb)) {
            ff::av_log(ofp, AV_LOG_ERROR, "Demuxing timebase not available - cannot use it for encoding\n");
            return AVERROR(EINVAL);
        }
        tb = fd->dec.tb;
    } else if (ofp->enc_timebase.num == -2) {
        tb = frame->time_base;
    } else if (ofp->enc_timebase.num > 0) {
        tb = ofp->enc_timebase;
    }

    if (ofp->type_ == AVMEDIA_TYPE_AUDIO) {
        if (!tb.num) tb = {1, frame->sample_rate};
    } else {
        // The rate asked for wins over the one the sink reports. A rate can remain unknown here,
        // which is fine for variable-rate output but not for the constant-rate methods handled
        // next.
        AVRational fr = fps.framerate;
        if (!fr.num) {
            const AVRational fr_sink = ff::av_buffersink_get_frame_rate(ofp->filter);
            if (fr_sink.num > 0 && fr_sink.den > 0) fr = fr_sink;
        }
        if (fps.vsync_method == VSYNC_CFR || fps.vsync_method == VSYNC_VSCFR) {
            if (!fr.num && !fps.framerate_max.num) {
                fr = {25, 1};
                ff::av_log(ofp, AV_LOG_WARNING,
                           "No information about the input framerate is available. Falling back to a default "
                           "value of 25fps. Use the -r option if you want a different framerate.\n");
            }
            // The maximum caps a higher rate, so 60 with a maximum of 30 becomes 30. The test for
            // a zero denominator covers an unset rate of 0/0, whose quotient is not a number and
            // therefore fails the comparison.
            if (fps.framerate_max.num && (av_q2d(fr) > av_q2d(fps.framerate_max) || !fr.den)) fr = fps.framerate_max;
        }
        if (fr.num > 0) {
            if (!fps.framerate_supported.empty()) {
                // av_find_nearest_q_idx needs a list closed by 0/0. The terminator goes on a copy,
                // so the stored list keeps just real rates.
                std::vector<AVRational> list = fps.framerate_supported;
                list.push_back({0, 0});
                fr = list[ff::av_find_nearest_q_idx(fr, list.data())];
            }
            if (fps.framerate_clip) ff::av_reduce(&fr.num, &fr.den, fr.num, fr.den, fps.framerate_clip);
        }
        // One tick per frame when nothing else was asked: a rate of 30000/1001 gives a time base
        // of 1001/30000. With no valid rate either, the filter's own time base is kept. The final
        // rate is stored because it travels to the encoder with each video frame.
        if (!timebase_valid(tb) && fr.num > 0 && fr.den > 0) tb = av_inv_q(fr);
        if (!timebase_valid(tb)) tb = frame->time_base;
        fps.framerate = fr;
    }
    ofp->tb_out = tb;
    // From here on next_pts counts in this unit, so a rebuilt graph with another sink time base
    // must not change it; fg_output_step checks the lock before choosing.
    ofp->tb_out_locked = 1;
    return 0;
}

// Ends one output: first a frame with parameters and no data if nothing was ever sent, then null
// as the end marker. EOF from the scheduler means the receiver has already finished, which is no
// error for an output that is closing.
int close_output(TOutputFilterPriv* ofp, TFilterGraphThread* fgt) {
    TFilterGraphPriv* fgp = fgp_from_fg(ofp->graph);
    int ret;

    // The encoder must open even when nothing ever came out of the graph.
    if (!ofp->got_frame) {
        AVFrame* frame = fgt->frame;
        ff::av_frame_unref(frame);
        // tb_out is still unset if no frame arrived to choose it from, so microseconds stand in to
        // give the encoder a valid time base.
        stamp_frame(frame, timebase_valid(ofp->tb_out) ? ofp->tb_out : AVRational{1, AV_TIME_BASE});
        frame->format = ofp->format;
        frame->width = ofp->width;
        frame->height = ofp->height;
        frame->sample_aspect_ratio = ofp->sample_aspect_ratio;
        frame->sample_rate = ofp->sample_rate;
        if (ofp->ch_layout.nb_channels) {
            ret = ff::av_channel_layout_copy(&frame->ch_layout, &ofp->ch_layout);
            if (ret < 0) return ret;
        }
        TFrameData* fd = frame_data(frame);
        if (!fd) return AVERROR(ENOMEM);
        fd->frame_rate_filter = ofp->fps.framerate;
        ff::av_log(ofp, AV_LOG_WARNING, "No filtered frames for output stream, trying to initialize anyway.\n");
        ret = sch_filter_send(fgp->sch, fgp->sch_idx, ofp->index, frame);
        if (ret < 0) {
            ff::av_frame_unref(frame);
            return ret == AVERROR_EOF ? 0 : ret;
        }
    }
    // Marks the end without raising nb_outputs_done. That counter is for outputs whose receiver
    // refused a frame; an ordinary end is noticed by read_frames as EOF from the graph itself.
    fgt->eof_out[ofp->index] = 1;
    ret = sch_filter_send(fgp->sch, fgp->sch_idx, ofp->index, nullptr);
    return ret == AVERROR_EOF ? 0 : ret;
}

void output_done(TFilterGraphPriv* fgp, TFilterGraphThread* fgt, unsigned index) {
    // The flag keeps an output from being counted twice, which would make read_frames report the
    // end while other outputs are still running.
    if (!fgt->eof_out[index]) {
        fgt->eof_out[index] = 1;
        fgp->nb_outputs_done++;
    }
}

int fg_output_frame(TOutputFilterPriv* ofp, TFilterGraphThread* fgt, AVFrame* frame) {
    TFilterGraphPriv* fgp = fgp_from_fg(ofp->graph);
    AVFrame* frame_prev = ofp->fps.last_frame;
    // Sound passes one to one, so these defaults stand. For video, video_sync_process replaces
    // them with the number of frames to send in total and how many of those repeat the previous
    // frame. A null frame is the flush at the end.
    int64_t nb_frames = frame ? 1 : 0, nb_frames_prev = 0;

    if (ofp->type_ == AVMEDIA_TYPE_VIDEO && (frame || ofp->got_frame))
        video_sync_process(ofp, frame, &nb_frames, &nb_frames_prev);

    for (int64_t i = 0; i < nb_frames; i++) {
        AVFrame* frame_out;
        if (ofp->type_ == AVMEDIA_TYPE_VIDEO) {
            // The repeats of the previous frame go first, then the new one: with nb_frames 3 and
            // nb_frames_prev 1 the order is previous, new, new. A repeat falls back to the new
            // frame if there is no earlier picture, and at the flush the loop stops when neither
            // exists.
            AVFrame* frame_in = (i < nb_frames_prev && frame_prev->buf[0]) ? frame_prev : frame;
            if (!frame_in) break;
            frame_out = fgp->frame_enc;
            // The picture is referenced, not moved, because it may go out several times and is
            // still needed afterwards as the next call's previous frame.
            const int ret = ff::av_frame_ref(frame_out, frame_in);
            if (ret < 0) return ret;
            frame_out->pts = ofp->next_pts;
            // When a key frame was dropped, the next frame sent takes over its key flag, so a key
            // frame request is not lost with the picture.
            if (ofp->fps.dropped_keyframe) {
                frame_out->key_frame = 1;
                ofp->fps.dropped_keyframe = 0;
            }
        } else {
            // Sound without a timestamp continues where the last frame ended. Otherwise the pts is
            // converted to the output time base and the output's start offset, in microseconds, is
            // subtracted. This must precede stamp_frame, which replaces the time base the
            // conversion reads.
            frame->pts = frame->pts == AV_NOPTS_VALUE
                             ? ofp->next_pts
                             : ff::av_rescale_q(frame->pts, frame->time_base, ofp->tb_out) -
                                   ff::av_rescale_q(ofp->ts_offset, AV_TIME_BASE_Q, ofp->tb_out);
            stamp_frame(frame, ofp->tb_out);
            set_frame_duration(frame,
                               ff::av_rescale_q(frame->nb_samples, AVRational{1, frame->sample_rate}, ofp->tb_out));
            ofp->next_pts = frame->pts + frame_duration(frame);
            frame_out = frame;
        }

        const int ret = sch_filter_send(fgp->sch, fgp->sch_idx, ofp->index, frame_out);
        // A failed send closes this output. EOF is turned into success because other outputs of
        // the graph may still want frames; read_frames stops once nb_outputs_done covers them all.
        if (ret < 0) {
            ff::av_frame_unref(frame_out);
            output_done(fgp, fgt, ofp->index);
            return ret == AVERROR_EOF ? 0 : ret;
        }
        if (ofp->type_ == AVMEDIA_TYPE_VIDEO) {
            ofp->fps.frame_number++;
            ofp->next_pts++;
            // Only the first emission of a key frame stays key.
            if (i == nb_frames_prev && frame) frame->key_frame = 0;
        }
        ofp->got_frame = 1;
    }

    // Kept even if the frame was just dropped, since the next call may still decide to repeat it.
    // The swap waits until after the loop, which may have needed the older picture.
    if (frame && frame_prev) {
        ff::av_frame_unref(frame_prev);
        ff::av_frame_move_ref(frame_prev, frame);
    }
    if (!frame) return close_output(ofp, fgt);
    return 0;
}

// The 5.1 filters carry a frame's duration through unchanged: one that
// changes the time base (fps, settb, framerate) leaves it in the units the
// frame entered with. A duration is only trusted in a time base that one of
// the graph's inputs has; otherwise the output frame rate gives it.
bool duration_in_other_time_base(const TFilterGraph* fg, AVRational tb) {
    // A match with any one input is enough to trust the duration. A frame of 40 ticks at 1/1000
    // that leaves an fps filter at 1/25 would otherwise read as 40 frames long. A graph without
    // inputs has nothing to compare with and answers false.
    for (int i = 0; i < fg->nb_inputs; i++)
        if (!av_cmp_q(ifp_from_ifilter(fg->inputs[i])->time_base, tb)) return false;
    return fg->nb_inputs > 0;
}

// 1: nothing more is available now; 0: a frame went out; < 0: an error.
int fg_output_step(TOutputFilterPriv* ofp, TFilterGraphThread* fgt, AVFrame* frame) {
    TFilterGraphPriv* fgp = fgp_from_fg(ofp->graph);
    TBaseFFmpeg* job = ofp->graph->Owner;
    AVFilterContext* filter = ofp->filter;

    // NO_REQUEST takes what already waits in the sink without making the graph work. Requests come
    // from read_frames alone, which uses their result to find out which input is needed.
    int ret = ff::av_buffersink_get_frame_flags(filter, frame, AV_BUFFERSINK_FLAG_NO_REQUEST);
    if (ret == AVERROR_EOF && !fgt->eof_out[ofp->index]) {
        ret = fg_output_frame(ofp, fgt, nullptr);
        return ret < 0 ? ret : 1;
    }
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return 1;
    if (ret < 0) {
        ff::av_log(ofp, AV_LOG_WARNING, "Error in retrieving a frame from the filtergraph: %s\n",
                   ErrorCodeText(ret).c_str());
        return ret;
    }
    // The receiver is gone but the graph still produces. The frame is thrown away and 0 returned,
    // so the caller keeps emptying the sink instead of letting frames pile up.
    if (fgt->eof_out[ofp->index]) {
        ff::av_frame_unref(frame);
        return 0;
    }

    stamp_frame(frame, ff::av_buffersink_get_time_base(filter));
    if (job && job->Fdebug_ts)
        ff::av_log(ofp, AV_LOG_INFO, "filter_raw -> pts:%s pts_time:%s time_base:%d/%d\n", TsText(frame->pts).c_str(),
                   TsTimeText(frame->pts, frame->time_base).c_str(), frame->time_base.num, frame->time_base.den);

    if (!ofp->tb_out_locked) {
        ret = choose_out_timebase(ofp, frame);
        if (ret < 0) {
            ff::av_log(ofp, AV_LOG_ERROR, "Could not choose an output time base\n");
            ff::av_frame_unref(frame);
            return ret;
        }
    }

    TFrameData* fd = frame_data(frame);
    if (!fd) {
        ff::av_frame_unref(frame);
        return AVERROR(ENOMEM);
    }
    fd->wallclock[kProbeFilterPost] = ff::av_gettime_relative();
    // Only a graph that left the data alone passes the decoder's value on.
    if (!fgp->is_meta) fd->bits_per_raw_sample = 0;

    if (ofp->type_ == AVMEDIA_TYPE_VIDEO) {
        // Zero means unknown, so the next step can replace a duration that is in the wrong unit.
        // At 25 frames per second and a time base of 1/12800 it becomes 512.
        if (duration_in_other_time_base(ofp->graph, frame->time_base)) set_frame_duration(frame, 0);
        if (!frame_duration(frame)) {
            const AVRational fr = ff::av_buffersink_get_frame_rate(filter);
            if (fr.num > 0 && fr.den > 0)
                set_frame_duration(frame, ff::av_rescale_q(1, av_inv_q(fr), frame->time_base));
        }
        fd->frame_rate_filter = ofp->fps.framerate;
    }

    ret = fg_output_frame(ofp, fgt, frame);
    ff::av_frame_unref(frame);
    return ret < 0 ? ret : 0;
}

// Picks the open input whose buffer source has been asked in vain most often, which is the one
// holding the graph up. On a tie the lowest index wins. It reads the buffer sources, so the graph
// has to be configured.
unsigned choose_input(TFilterGraph* fg, TFilterGraphThread* fgt) {
    int best = -1;
    unsigned best_requests = 0;
    for (int i = 0; i < fg->nb_inputs; i++) {
        TInputFilterPriv* ifp = ifp_from_ifilter(fg->inputs[i]);
        if (fgt->eof_in[i]) continue;
        const unsigned n = ff::av_buffersrc_get_nb_failed_requests(ifp->filter);
        if (best < 0 || n > best_requests) {
            best_requests = n;
            best = i;
        }
    }
    MOVANTA_ASSERT(best >= 0);
    return static_cast<unsigned>(best);
}

int read_frames(TFilterGraph* fg, TFilterGraphThread* fgt, AVFrame* frame) {
    TFilterGraphPriv* fgp = fgp_from_fg(fg);
    bool did_step = false;

    // Without a graph, ask for the inputs that have no format yet.
    if (!fgt->graph) {
        // Nothing is read in this case: next_in is the whole result, and the thread loop waits for
        // that input next.
        for (int i = 0; i < fg->nb_inputs; i++) {
            TInputFilterPriv* ifp = ifp_from_ifilter(fg->inputs[i]);
            if (ifp->format < 0 && !fgt->eof_in[i]) {
                fgt->next_in = static_cast<unsigned>(i);
                return 0;
            }
        }
        // This state (no graph, every input known or ended) cannot arise.
        MOVANTA_ASSERT(!"an input without format");
        return AVERROR_BUG;
    }

    while (fgp->nb_outputs_done < fg->nb_outputs) {
        // Asks the sink that is furthest behind. EAGAIN means the graph cannot go on without more
        // input, so the choice of that input is the reason to leave the loop.
        int ret = ff::avfilter_graph_request_oldest(fgt->graph);
        if (ret == AVERROR(EAGAIN)) {
            fgt->next_in = choose_input(fg, fgt);
            break;
        }
        if (ret < 0) {
            if (ret == AVERROR_EOF)
                ff::av_log(fg, AV_LOG_VERBOSE, "Filtergraph returned EOF, finishing\n");
            else
                ff::av_log(fg, AV_LOG_ERROR, "Error requesting a frame from the filtergraph: %s\n",
                           ErrorCodeText(ret).c_str());
            return ret;
        }
        // An index one past the last input means that no particular input is wanted. It holds
        // while the graph is able to produce by itself and is replaced once a request returns
        // EAGAIN.
        fgt->next_in = static_cast<unsigned>(fg->nb_inputs);

        // One step at a time for a graph with sources of its own, so that
        // the scheduler can pace it.
        if (did_step && fgp->have_sources) return 0;

        for (int i = 0; i < fg->nb_outputs; i++) {
            TOutputFilterPriv* ofp = ofp_from_ofilter(fg->outputs[i]);
            ret = 0;
            // Empties the sink: fg_output_step gives 0 for each frame it handled and 1 when the
            // sink has no more for now.
            while (!ret) {
                ret = fg_output_step(ofp, fgt, frame);
                if (ret < 0) return ret;
            }
        }
        did_step = true;
    }
    return fgp->nb_outputs_done == fg->nb_outputs ? AVERROR_EOF : 0;
}

// Frames held for one input that the graph does not ask for, before the
// oldest is fed unasked (see filter_thread). Sound frames are small and
// short (26 ms of MP3): 16 of them are soon reached while a slower input's
// decoder catches up, and a mixing filter's output then depends on how the
// faster input was fed; 256 hold about 6 s of them.
constexpr size_t kAheadLimit = 16, kAheadLimitSound = 256;

// Keeps a frame (or end marker) of input `idx` that arrived before the graph
// asked for that input.
int hold_ahead(TFilterGraphThread* fgt, unsigned idx, AVFrame* frame) {
    // The move carries the whole frame record, so an end marker keeps its opaque value, timestamp
    // and time base, which send_eof needs when the marker is finally fed.
    ffh::FramePtr tmp(ff::av_frame_alloc());
    if (!tmp) return AVERROR(ENOMEM);
    ff::av_frame_move_ref(tmp.get(), frame);
    try {
        fgt->ahead[idx].push_back(std::move(tmp));
    } catch (const std::bad_alloc&) {
        return AVERROR(ENOMEM);
    }
    return 0;
}

// Moves the next kept frame into fgt->frame: one of the input the graph asks
// for; once the scheduler has delivered every end, any kept one (lowest input
// first). False when there is none to feed now.
bool take_ahead(TFilterGraph* fg, TFilterGraphThread* fgt, unsigned* idx) {
    const unsigned n = static_cast<unsigned>(fg->nb_inputs);
    unsigned pick = n;
    // An index equal to the number of inputs means none is wanted, so nothing matches here. Such a
    // graph leaves the held frames alone until inputs_done releases them.
    if (fgt->next_in < n && !fgt->ahead[fgt->next_in].empty()) {
        pick = fgt->next_in;
    } else if (fgt->inputs_done) {
        for (unsigned i = 0; i < n && pick == n; i++)
            if (!fgt->ahead[i].empty()) pick = i;
    }
    if (pick == n) return false;
    ff::av_frame_move_ref(fgt->frame, fgt->ahead[pick].front().get());
    fgt->ahead[pick].pop_front();
    *idx = pick;
    return true;
}

// --- Run-time commands ----------------------------------------------------------

void send_command(TFilterGraph* fg, AVFilterGraph* graph, const TFilterCommand* cmd) {
    // Without a graph there is nothing to address, so the command is dropped, not kept for later.
    if (!graph) return;
    // A negative time means now, and the reply is logged. Any other time is in seconds on the
    // graph's own timeline, and FFmpeg carries the command out when the frames reach it. The flag
    // that stops at the first filter to accept a command works in the immediate form, which is why
    // a queued one must go to all matching filters.
    if (cmd->time < 0) {
        char response[4096] = "";
        const int ret = ff::avfilter_graph_send_command(graph, cmd->target, cmd->command, cmd->arg, response,
                                                        sizeof response, cmd->all_filters ? 0 : AVFILTER_CMD_FLAG_ONE);
        ff::av_log(fg, AV_LOG_INFO, "Command reply for stream %d: ret:%d res:\n%s\n", fg->index, ret, response);
    } else if (!cmd->all_filters) {
        ff::av_log(fg, AV_LOG_ERROR,
                   "Queuing commands only on filters supporting the specific command is unsupported\n");
    } else {
        const int ret = ff::avfilter_graph_queue_command(graph, cmd->target, cmd->command, cmd->arg, 0, cmd->time);
        if (ret < 0) ff::av_log(fg, AV_LOG_ERROR, "Queuing command failed with error %s\n", ErrorCodeText(ret).c_str());
    }
}

// Destructor of the command's buffer, run when its last reference goes. The record starts out
// zeroed and av_freep accepts null, so it also cleans up a command whose strings were only partly
// copied.
void filter_command_free(void* /*opaque*/, uint8_t* data) {
    auto* fc = reinterpret_cast<TFilterCommand*>(data);
    ff::av_freep(&fc->target);
    ff::av_freep(&fc->command);
    ff::av_freep(&fc->arg);
    ff::av_free(data);
}

} // namespace

// --- Shared with the set-up ---------------------------------------------------------

int ifilter_push_frame(TInputFilterPriv* ifp, AVFrame* frame, int flags) {
    // Brings the timestamp and duration into the time base the buffer source was built with. A
    // frame without a valid time base keeps its numbers, which are then taken to be in the input's
    // unit already.
    if (timebase_valid(frame->time_base)) {
        frame->pts = ff::av_rescale_q(frame->pts, frame->time_base, ifp->time_base);
        set_frame_duration(frame, ff::av_rescale_q(frame_duration(frame), frame->time_base, ifp->time_base));
    }
    stamp_frame(frame, ifp->time_base);
    // The graph has already applied this matrix, so leaving it on the frame would make a later
    // stage turn the picture a second time.
    if (ifp->displaymatrix_applied) ff::av_frame_remove_side_data(frame, AV_FRAME_DATA_DISPLAYMATRIX);

    TFrameData* fd = frame_data(frame);
    if (!fd) {
        ff::av_frame_unref(frame);
        return AVERROR(ENOMEM);
    }
    fd->wallclock[kProbeFilterPre] = ff::av_gettime_relative();

    // On success the source takes over the reference and leaves the frame blank; on failure it is
    // released here, so the caller holds no data either way. EOF is not logged because it is how a
    // graph declines further input, which filter_thread handles.
    const int ret = ff::av_buffersrc_add_frame_flags(ifp->filter, frame, flags);
    if (ret < 0) {
        ff::av_frame_unref(frame);
        if (ret != AVERROR_EOF)
            ff::av_log(ifp->graph, AV_LOG_ERROR, "Error while filtering: %s\n", ErrorCodeText(ret).c_str());
        return ret;
    }
    return 0;
}

void sub2video_prepare(TInputFilterPriv* ifp) {
    // The lowest possible times make the first heartbeat newer than anything sent, and the
    // initialize flag makes sub2video_update stamp the first empty canvas with that heartbeat's
    // time instead of this artificial end_pts.
    ifp->sub2video.last_pts = INT64_MIN;
    ifp->sub2video.end_pts = INT64_MIN;
    ifp->sub2video.initialize = 1;
}

// Handles the three things a subtitle source sends: a subtitle, a heartbeat and, as null, the end.
// While there is no graph, subtitles and heartbeats alike go to the queue; an end is not queued
// because the caller records it in eof_in.
int sub2video_frame(TInputFilterPriv* ifp, AVFrame* frame, bool buffer) {
    TSub2Video& s = ifp->sub2video;

    // Not configured yet: keep the frame for later.
    if (buffer) {
        if (!frame) return 0;
        return hold_frame_back(ifp, frame);
    }

    // A heartbeat.
    if (frame && !frame->buf[0]) {
        sub2video_heartbeat(ifp, frame->pts, frame->time_base);
        return 0;
    }
    // The end.
    if (!frame) {
        // A subtitle with a finite end is still on the canvas, so an empty canvas is sent at that
        // end before the source closes. Otherwise the overlay would keep showing it for the rest
        // of the video.
        if (s.end_pts < INT64_MAX) sub2video_update(ifp, INT64_MAX, nullptr);
        return ff::av_buffersrc_add_frame(ifp->filter, nullptr);
    }

    if (frame->width > 0 && frame->height > 0) {
        ifp->width = frame->width;
        ifp->height = frame->height;
    }
    // The buffer of a subtitle frame holds an AVSubtitle record, not pixels; the frame's width and
    // height, when set, give the canvas size.
    const auto* sub = reinterpret_cast<const AVSubtitle*>(frame->buf[0]->data);
    sub2video_update(ifp, INT64_MIN, sub);
    return 0;
}

double adjust_frame_pts_to_encoder_tb(TBaseFFmpeg* job, void* logctx, AVFrame* frame, AVRational tb_dst,
                                      int64_t start_time) {
    double float_pts = static_cast<double>(AV_NOPTS_VALUE);
    const AVRational filter_tb = frame->time_base;

    if (frame->pts != AV_NOPTS_VALUE) {
        // Extra bits in the denominator keep a fraction that whole ticks would lose. For 1/25 it
        // is 29 - 4, limited to 16, giving 1/1638400: a pts of 50 at 1/1000 becomes 81920, and
        // dividing by 65536 yields 1.25. For 1/90000 it is 13 bits, which still fits an int.
        const int extra_bits = std::clamp(29 - log2_floor(tb_dst.den), 0, 16);
        AVRational tb = tb_dst;
        tb.den <<= extra_bits;
        float_pts = static_cast<double>(ff::av_rescale_q(frame->pts, filter_tb, tb) -
                                        ff::av_rescale_q(start_time, AV_TIME_BASE_Q, tb));
        float_pts /= 1 << extra_bits;
        // Off exact midpoints, so that rounding cannot differ.
        if (float_pts != static_cast<double>(std::llrint(float_pts)))
            float_pts += (float_pts > 0 ? 1.0 : -1.0) / (1 << 17);

        // The frame itself gets the pts in whole ticks, while the caller gets the fractional one.
        // Rate conversion needs the fraction to judge how far a frame lies from its slot.
        frame->pts =
            ff::av_rescale_q(frame->pts, filter_tb, tb_dst) - ff::av_rescale_q(start_time, AV_TIME_BASE_Q, tb_dst);
        stamp_frame(frame, tb_dst);
    }

    if (job && job->Fdebug_ts)
        ff::av_log(logctx, AV_LOG_INFO, "filter -> pts:%s pts_time:%s exact:%f time_base:%d/%d\n",
                   TsText(frame->pts).c_str(), TsTimeText(frame->pts, tb_dst).c_str(), float_pts, tb_dst.num,
                   tb_dst.den);
    return float_pts;
}

// Decides how many frames to send for this one and how many of them repeat the previous frame,
// measured in output ticks against next_pts. It also moves next_pts, rewrites the frame's duration
// and keeps the drop and duplicate counts. fg_output_frame does the sending.
void video_sync_process(TOutputFilterPriv* ofp, AVFrame* frame, int64_t* nb_frames, int64_t* nb_frames_prev) {
    TBaseFFmpeg* job = ofp->graph->Owner;
    TFPSConvContext& fps = ofp->fps;
    double delta0, delta, sync_ipts = 0, duration;

    if (!frame) {
        // The end: repeat the previous frame as often as lately. A final
        // drop is counted once, below.
        *nb_frames_prev = *nb_frames =
            mid_pred(fps.frames_prev_hist[0], fps.frames_prev_hist[1], fps.frames_prev_hist[2]);
    } else {
        // Taken before the next call, which changes the frame's time base. A duration of 40 at
        // 1/1000 with an output of 1/25 gives 1.0 slot.
        duration = frame_duration(frame) * av_q2d(frame->time_base) / av_q2d(ofp->tb_out);
        sync_ipts = adjust_frame_pts_to_encoder_tb(job, ofp, frame, ofp->tb_out, ofp->ts_offset);
        // How far the frame lies from the slot where it would go.
        delta0 = sync_ipts - static_cast<double>(ofp->next_pts);
        // delta0 is where the frame starts and delta where it ends, both relative to the next free
        // slot. A frame on time with a length of one slot has 0 and 1.
        delta = delta0 + duration;

        *nb_frames_prev = 0;
        *nb_frames = 1;

        // The frame starts before the slot but reaches into it, so its early part is cut off. With
        // delta0 -0.3 and a duration of 1, the start moves to the slot and 0.7 remains; delta
        // keeps its value of 0.7 because the end has not moved.
        if (delta0 < 0 && delta > 0 && fps.vsync_method != VSYNC_PASSTHROUGH && fps.vsync_method != VSYNC_DROP) {
            if (delta0 < -0.6)
                ff::av_log(ofp, AV_LOG_VERBOSE, "Past duration %f too large\n", -delta0);
            else
                ff::av_log(ofp, AV_LOG_DEBUG, "Clipping frame in rate conversion by %f\n", -delta0);
            sync_ipts = static_cast<double>(ofp->next_pts);
            duration += delta0;
            delta0 = 0;
        }

        switch (fps.vsync_method) {
        case VSYNC_VSCFR:
            // A late first frame would otherwise be preceded by filler. If it starts 10 slots in,
            // next_pts jumps to 10 and the offset is cleared, so the constant-rate rules below see
            // a frame that is on time.
            if (fps.frame_number == 0 && delta0 >= 0.5) {
                ff::av_log(ofp, AV_LOG_DEBUG, "Not duplicating %d initial frames\n",
                           static_cast<int>(std::lrint(delta0)));
                delta = duration;
                delta0 = 0;
                ofp->next_pts = std::llrint(sync_ipts);
            }
            [[fallthrough]];
        case VSYNC_CFR: {
            const float threshold = job ? job->Fframe_drop_threshold : 0.0f;
            // A frame count of zero blocks this rule, so the optional threshold cannot drop the
            // first frame.
            if (threshold && delta < threshold && fps.frame_number) {
                *nb_frames = 0;
            } else if (delta < -1.1) {
                *nb_frames = 0;
            } else if (delta > 1.1) {
                *nb_frames = std::llrint(delta);
                // The limits of 1.1 tolerate jitter of a tenth of a slot. With delta0 2.0 and
                // delta 3.0 there are 3 frames to send; 2.0 - 0.6 rounds to 1, so the previous
                // frame fills one slot and the new one two. With delta0 1.0 and delta 2.0 the new
                // frame goes out twice.
                if (delta0 > 1.1) *nb_frames_prev = std::llrint(delta0 - 0.6);
            }
            set_frame_duration(frame, 1);
            break;
        }
        case VSYNC_VFR:
            // Variable rate sends a frame at most once. One that ends 0.6 of a slot or more before
            // the free slot is dropped, one that ends more than 0.6 after it goes to its own
            // rounded time, and one in between takes the free slot.
            if (delta <= -0.6)
                *nb_frames = 0;
            else if (delta > 0.6)
                ofp->next_pts = std::llrint(sync_ipts);
            set_frame_duration(frame, std::llrint(duration));
            break;
        case VSYNC_DROP:
        case VSYNC_PASSTHROUGH:
            // No dropping or repeating here: the frame's own rounded time becomes the next output
            // time, even if that moves backwards.
            ofp->next_pts = std::llrint(sync_ipts);
            set_frame_duration(frame, std::llrint(duration));
            break;
        default:
            throw FFmpegException("Never occur");
        }
    }

    // Newest first: a history of 1, 0, 2 with a new count of 0 becomes 0, 1, 0. The flush takes
    // the median of these three, so a single burst of repeats does not set the length of the tail.
    std::memmove(fps.frames_prev_hist + 1, fps.frames_prev_hist, sizeof fps.frames_prev_hist[0] * 2);
    fps.frames_prev_hist[0] = *nb_frames_prev;

    // A drop is counted one call late. The frame that got no slot last time can still be shown as
    // a repeat now; when it isn't, it is lost for good.
    if (*nb_frames_prev == 0 && fps.last_dropped) {
        if (job) job->FShowDupOrDrop.store(true);
        ofp->nb_frames_drop.fetch_add(1);
        ff::av_log(ofp, AV_LOG_VERBOSE, "*** dropping frame %" PRId64 " at ts %" PRId64 "\n", fps.frame_number,
                   fps.last_frame->pts);
    }
    // Neither the first showing of a new frame nor that of a frame skipped last time is a
    // duplicate. For 3 frames with 1 repeat the count is 2 duplicates, or 1 if the repeated frame
    // had been skipped before.
    const int64_t repeat_prev = (*nb_frames_prev && fps.last_dropped) ? 1 : 0;
    const int64_t emit_new = *nb_frames > *nb_frames_prev ? 1 : 0;
    if (*nb_frames > repeat_prev + emit_new) {
        const double limit = 30.0 * (job ? job->Fdts_delta_threshold : 10.0f);
        if (static_cast<double>(*nb_frames) > limit) {
            ff::av_log(ofp, AV_LOG_ERROR, "%" PRId64 " frame duplication too large, skipping\n", *nb_frames - 1);
            ofp->nb_frames_drop.fetch_add(1);
            *nb_frames = 0;
            // Continue from this frame's place: the slots before it stay
            // empty, but later frames are not measured against the old
            // position (which would skip every one of them).
            if (frame) ofp->next_pts = std::llrint(sync_ipts);
            return;
        }
        if (job) job->FShowDupOrDrop.store(true);
        // The total before this addition is compared with the warning level, which then grows
        // tenfold, from 1000 to 10000 and so on, so a long job isn't flooded with warnings.
        const int64_t before = ofp->nb_frames_dup.fetch_add(*nb_frames - repeat_prev - emit_new);
        ff::av_log(ofp, AV_LOG_VERBOSE, "*** %" PRId64 " dup!\n", *nb_frames - 1);
        if (static_cast<uint64_t>(before) > fps.dup_warning) {
            ff::av_log(ofp, AV_LOG_WARNING, "More than %" PRIu64 " frames duplicated\n", fps.dup_warning);
            fps.dup_warning *= 10;
        }
    }

    // The new frame got no slot if all frames sent, possibly none, were repeats. The key flag is
    // gathered over several drops and stays set until fg_output_frame puts it on a frame that goes
    // out.
    fps.last_dropped = *nb_frames == *nb_frames_prev && frame;
    fps.dropped_keyframe |= fps.last_dropped && frame->key_frame;
}

// --- The thread -------------------------------------------------------------------------

int filter_thread(void* arg) {
    // Each round of the loop takes one frame, from those kept ahead or from the scheduler, feeds
    // it to the graph, then lets read_frames send what is ready and choose the next input. The
    // thread ends when the outputs are done or when the inputs have ended and no kept frame is
    // left.
    TFilterGraph* fg = static_cast<TFilterGraph*>(arg);
    TFilterGraphPriv* fgp = fgp_from_fg(fg);
    TFilterGraphThread fgt;
    int ret = 0;

    ffh::FramePtr frame(ff::av_frame_alloc());
    if (!frame) return AVERROR(ENOMEM);
    fgt.frame = frame.get();
    try {
        fgt.eof_in.assign(fg->nb_inputs, 0);
        fgt.eof_out.assign(fg->nb_outputs, 0);
        fgt.ahead.resize(fg->nb_inputs);
    } catch (const std::bad_alloc&) {
        return AVERROR(ENOMEM);
    }

    // Takes the graph down on every way out. It is declared after the frame and the thread state,
    // so it is destroyed before them while both can still be used.
    struct GraphGuard {
        TFilterGraph* fg;
        TFilterGraphThread* fgt;
        ~GraphGuard() { cleanup_filtergraph(fg, fgt); }
    } guard{fg, &fgt};

    // Graphs without inputs, or whose inputs are all subtitle canvases, can
    // be configured at once.
    if (ifilter_has_all_input_formats(fg)) {
        ret = configure_filtergraph(fg, &fgt);
        if (ret < 0) {
            ff::av_log(fg, AV_LOG_ERROR, "Error configuring filter graph: %s\n", ErrorCodeText(ret).c_str());
            return ret;
        }
    }

    // Without a graph, ask for the first input that still lacks its format.
    if (!fgt.graph) {
        ret = read_frames(fg, &fgt, fgt.frame);
        if (ret < 0) return ret;
    }

    while (true) {
        // Goes in as the input the graph wants and comes back as the one the frame belongs to,
        // which may differ.
        unsigned input_idx = fgt.next_in;
        if (take_ahead(fg, &fgt, &input_idx)) {
            ret = 0;
        } else {
            if (fgt.inputs_done) break;
            ret = sch_filter_receive(fgp->sch, fgp->sch_idx, &input_idx, fgt.frame);
            if (ret == AVERROR_EOF) {
                ff::av_log(fg, AV_LOG_VERBOSE, "Filtering thread received EOF\n");
                // The end of the inputs does not end the loop yet: the next round lets take_ahead
                // release kept frames of any input, and the loop stops when it finds none.
                fgt.inputs_done = true;
                continue;
            }
            // Subtitle sources skip the holding queue, so heartbeats move the overlay on at once.
            // Commands skip it as well, since their index equals the number of inputs.
            if (ret >= 0 && input_idx != fgt.next_in && input_idx < static_cast<unsigned>(fg->nb_inputs) &&
                ifp_from_ifilter(fg->inputs[input_idx])->type_src != AVMEDIA_TYPE_SUBTITLE) {
                // Not the input the graph waits for: keep it until asked.
                ret = hold_ahead(&fgt, input_idx, fgt.frame);
                if (ret < 0) return ret;
                // A graph may stop asking for an input without ending it
                // (trim past its end): only a frame fed to it tells. Past
                // kAheadLimit the input's oldest frame (never its end) is fed
                // unasked, so such an input is closed instead of held whole.
                std::deque<ffh::FramePtr>& held = fgt.ahead[input_idx];
                const size_t limit = ifp_from_ifilter(fg->inputs[input_idx])->type_src == AVMEDIA_TYPE_AUDIO
                                         ? kAheadLimitSound
                                         : kAheadLimit;
                // For video the 17th kept frame makes the oldest one go in unasked. An end marker
                // at the front stays put, because feeding it early would close the input before
                // the graph asked.
                if (held.size() <= limit || !held.front()->buf[0]) continue;
                ff::av_frame_move_ref(fgt.frame, held.front().get());
                held.pop_front();
            }
        }
        // EAGAIN means the scheduler let the thread run without giving it a frame, so feeding is
        // skipped and the graph is simply asked for output again.
        if (ret != AVERROR(EAGAIN)) {
            if (ret < 0) return ret;

            if (input_idx == static_cast<unsigned>(fg->nb_inputs)) {
                // A run-time command.
                MOVANTA_ASSERT(frame_marker(fgt.frame) == FRAME_OPAQUE_SEND_COMMAND && fgt.frame->buf[0]);
                send_command(fg, fgt.graph, reinterpret_cast<const TFilterCommand*>(fgt.frame->buf[0]->data));
                ff::av_frame_unref(fgt.frame);
                continue;
            }

            TInputFilterPriv* ifp = ifp_from_ifilter(fg->inputs[input_idx]);
            if (ifp->type_src == AVMEDIA_TYPE_SUBTITLE) {
                // Decided before the call: a frame held back for a graph not
                // yet configured leaves fgt.frame empty, and must not read
                // as the input's end.
                const bool hb = frame_marker(fgt.frame) == FRAME_OPAQUE_SUB_HEARTBEAT;
                const bool end = !fgt.frame->buf[0] && !hb;
                ret = sub2video_frame(ifp, end ? nullptr : fgt.frame, !fgt.graph);
                // The end (a graph not yet configured closes the source when
                // it is).
                if (end) fgt.eof_in[input_idx] = 1;
            } else if (fgt.frame->buf[0]) {
                ret = send_frame(fg, &fgt, ifp, fgt.frame);
            } else {
                MOVANTA_ASSERT(frame_marker(fgt.frame) == FRAME_OPAQUE_EOF);
                // The marker carries the time at which the input ended, so the buffer source can
                // be closed at that point.
                ret = send_eof(fg, &fgt, ifp, fgt.frame->pts, fgt.frame->time_base);
            }
            ff::av_frame_unref(fgt.frame);
            // The graph refuses this input for good. The scheduler is told so that the sender can
            // stop, and the kept frames are released because nothing will take them.
            if (ret == AVERROR_EOF) {
                ff::av_log(fg, AV_LOG_VERBOSE, "Input %u no longer accepts new data\n", input_idx);
                sch_filter_receive_finish(fgp->sch, fgp->sch_idx, input_idx);
                fgt.ahead[input_idx].clear();
                continue;
            }
            if (ret < 0) return ret;
        }

        ret = read_frames(fg, &fgt, fgt.frame);
        if (ret == AVERROR_EOF) {
            ff::av_log(fg, AV_LOG_VERBOSE, "All consumers returned EOF\n");
            break;
        }
        if (ret < 0) {
            ff::av_log(fg, AV_LOG_ERROR, "Error sending frames to consumers: %s\n", ErrorCodeText(ret).c_str());
            return ret;
        }
    }

    // Flush the outputs: the rate conversion's last repeats, then the end.
    for (int i = 0; i < fg->nb_outputs; i++) {
        TOutputFilterPriv* ofp = ofp_from_ofilter(fg->outputs[i]);
        // An output already closed must not receive a second end. For the others, a null frame
        // makes fg_output_frame send the remaining repeats and then close the output.
        if (fgt.eof_out[i] || !fgt.graph) continue;
        ret = fg_output_frame(ofp, &fgt, nullptr);
        if (ret < 0) return ret;
    }
    return 0;
}

// Callable from any thread because it doesn't touch the FFmpeg graph: the command is packed into a
// frame and sent through the scheduler, and filter_thread carries it out between two frames. A
// failure is logged and the command is lost; the caller gets no result.
void fg_send_command(TFilterGraph* fg, double time, const char* target, const char* command, const char* arg,
                     int all_filters) {
    TFilterGraphPriv* fgp = fgp_from_fg(fg);
    auto* fc = static_cast<TFilterCommand*>(ff::av_mallocz(sizeof(TFilterCommand)));
    if (!fc) {
        ff::av_log(fg, AV_LOG_ERROR, "Out of memory: filter command dropped\n");
        return;
    }
    AVBufferRef* buf =
        ff::av_buffer_create(reinterpret_cast<uint8_t*>(fc), sizeof *fc, filter_command_free, nullptr, 0);
    if (!buf) {
        // No buffer owns the record yet and it has no strings, so it is freed directly. Past this
        // point, releasing the buffer is what frees everything.
        ff::av_free(fc);
        ff::av_log(fg, AV_LOG_ERROR, "Out of memory: filter command dropped\n");
        return;
    }
    fc->target = ff::av_strdup(target ? target : "");
    fc->command = ff::av_strdup(command ? command : "");
    fc->arg = ff::av_strdup(arg ? arg : "");
    if (!fc->target || !fc->command || !fc->arg) {
        ff::av_buffer_unref(&buf);
        ff::av_log(fg, AV_LOG_ERROR, "Out of memory: filter command dropped\n");
        return;
    }
    fc->time = time;
    fc->all_filters = all_filters;

    // The graph's command frame is shared by all callers.
    std::lock_guard<std::mutex> lk(fgp->command_lock);
    AVFrame* frame = fgp->frame;
    // Clears what an earlier command left behind. The frame then takes over the buffer reference,
    // and the marker set below is the one filter_thread expects on a frame whose index is past the
    // last input.
    ff::av_frame_unref(frame);
    frame->buf[0] = buf;
    frame->opaque = reinterpret_cast<void*>(intptr_t(FRAME_OPAQUE_SEND_COMMAND));
    stamp_frame(frame, AV_TIME_BASE_Q);
    const int ret = sch_filter_command(fgp->sch, fgp->sch_idx, frame);
    // EOF means the graph has already finished, so a command that comes too late is dropped
    // without a message.
    if (ret < 0 && ret != AVERROR_EOF)
        ff::av_log(fg, AV_LOG_ERROR, "Error sending filter command: %s\n", ErrorCodeText(ret).c_str());
}
