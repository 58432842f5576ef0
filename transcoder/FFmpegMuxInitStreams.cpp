// Output streams of an output file: the encoder choice (or stream copy), the
// per-stream encoder settings, the statistics and two-pass log files, the
// binding to the stream's source in the scheduler, the stream-copy
// parameters, and the forced key frames.
#include "transcoder/FFmpegMuxInitPriv.h"

#include "engine/CmdUtils.h"
#include "engine/FFEntryPoints.h"
#include "engine/FFUtils.h"
#include "transcoder/FFmpeg.h"
#include "transcoder/FFmpegInternal.h"
#include "engine/FFmpegSched.h"
#include "platform/Files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// Gives output streams a log identity. av_log reads an object's first member as its AVClass and
// calls item_name with the bare pointer, so only objects that really are TMuxStream may carry this
// class. The static is built once, on first use.
const AVClass* OutputStreamClass() {
    static const AVClass cls = [] {
        AVClass c{};
        c.class_name = "OutputStream";
        c.item_name = [](void* obj) -> const char* { return static_cast<TMuxStream*>(obj)->log_name; };
        c.version = LIBAVUTIL_VERSION_INT;
        c.category = AV_CLASS_CATEGORY_MUXER;
        return c;
    }();
    return &cls;
}

// The time base of a stream copied into AVI; 0/1 for other formats. This
// libavformat's AVI muxer writes an index entry for every tick of a
// stream's time base, an empty chunk for each tick without a packet: a
// picture stream copied with the demuxer's time base (1/12800 from MP4)
// came out with 24 empty chunks a frame and 600 frames a second declared.
// The library's own timing transfer gives the codec's frame period, as
// its command line of the same version asks for it (-copytb chooses the
// source).
AVRational AviCopyTimeBase(const AVOutputFormat* AFormat, AVStream* AOut, const AVStream* AIn, int ACopyTb) {
    // The two library functions are tested as pointers before use. If either is absent, the caller
    // gets 0/1 and falls back to the input's time base, as for other formats.
    if (!AFormat || !AFormat->name || std::strcmp(AFormat->name, "avi") != 0 ||
        !ff::avformat_transfer_internal_stream_timing_info || !ff::av_stream_get_codec_timebase)
        return AVRational{0, 1};
    if (ff::avformat_transfer_internal_stream_timing_info(AFormat, AOut, AIn, AVTimebaseSource(ACopyTb)) < 0)
        return AVRational{0, 1};
    // The codec time base is read from AOut because the transfer call above has just stored it
    // there, so the order matters. Adding 0/1 reduces the fraction: 2/50 becomes 1/25.
    const AVRational tb = ff::av_stream_get_codec_timebase(AOut);
    return tb.num > 0 && tb.den > 0 ? ff::av_add_q(tb, AVRational{0, 1}) : AVRational{0, 1};
}

// Null when the job is not a TCustomFFmpeg. Callers then skip the hook and preview checks.
TCustomFFmpeg* CustomJob(TMuxer* mux) {
    return dynamic_cast<TCustomFFmpeg*>(mux->owner);
}

// The matching per-stream value of the file's options.
template <class T> void Match(TOutputStream* ost, TMuxer* mux, const SpecifierOptList* sol, T* out);
// The type of the out pointer selects the specialisation. Callers store their default in the
// variable before the call, so that a stream without a fitting option keeps it.
template <> void Match(TOutputStream* ost, TMuxer* mux, const SpecifierOptList* sol, const char** out) {
    opt_match_per_stream_str(ost, sol, mux->fc, ost->st, out);
}
template <> void Match(TOutputStream* ost, TMuxer* mux, const SpecifierOptList* sol, int* out) {
    opt_match_per_stream_int(ost, sol, mux->fc, ost->st, out);
}
template <> void Match(TOutputStream* ost, TMuxer* mux, const SpecifierOptList* sol, int64_t* out) {
    opt_match_per_stream_int64(ost, sol, mux->fc, ost->st, out);
}
// The floating-point form serves -qscale, whose value may have a fraction.
template <> void Match(TOutputStream* ost, TMuxer* mux, const SpecifierOptList* sol, double* out) {
    opt_match_per_stream_dbl(ost, sol, mux->fc, ost->st, out);
}

// Creates the muxer's record of a stream and appends it to mux->streams. Once the array has grown,
// mux owns the object; until then a failure deletes it here.
TMuxStream* mux_stream_alloc(TMuxer* mux, AVMediaType type) {
    TMuxStream* ms = new (std::nothrow) TMuxStream();
    if (!ms) return nullptr;
    if (GROW_ARRAY(mux->streams, mux->nb_streams) < 0) {
        delete ms;
        return nullptr;
    }
    mux->streams[mux->nb_streams - 1] = ms;
    ms->file_ = mux;
    // The index is the position in mux->streams. ost_add creates the AVStream just before, which
    // keeps this index equal to the one in the format context.
    ms->index = mux->nb_streams - 1;
    ms->type_ = type;
    ms->class_ = OutputStreamClass();
    const char* tn = ff::av_get_media_type_string(type);
    // Gives names such as "vost#0:1" for the second stream, a video, of the first output file; a
    // type without a name starts with '?'.
    snprintf(ms->log_name, sizeof(ms->log_name), "%cost#%d:%d", tn ? tn[0] : '?', mux->index, ms->index);
    return ms;
}

void AppendLogName(char* log_name, const char* what) {
    // av_strlcatf expects the size of the whole buffer and not the room left, so log_name must
    // have at least 32 bytes. "vost#0:0" becomes "vost#0:0/libx264", and longer results are cut.
    ff::av_strlcatf(log_name, 32, "/%s", what);
}

// Finds the encoder for a stream. Success with *enc still null means stream copy, and ost_add
// branches on that. The stream's type and par_in must be set before the call, since the codec id
// is stored in par_in.
int choose_encoder(TMuxer* mux, const OptionsContext* o, AVFormatContext* s, TOutputStream* ost, const AVCodec** enc) {
    const AVMediaType type = ost->type_;
    const char* codec_name = nullptr;
    *enc = nullptr;
    Match(ost, mux, &o->codec_names, &codec_name);

    // Data, attachment and other such streams cannot be encoded here. "copy" and no codec name at
    // all both end as a copy; any other name is an error.
    if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_SUBTITLE) {
        if (codec_name && strcmp(codec_name, "copy")) {
            const char* type_str = ff::av_get_media_type_string(type);
            ff::av_log(ost, AV_LOG_FATAL, "Encoder '%s' specified, but only '-codec copy' supported for %s streams\n",
                       codec_name, type_str ? type_str : "unknown");
            return AVERROR(ENOSYS);
        }
        return 0;
    }

    if (!codec_name) {
        // Without a codec name, libavformat picks the codec from the output format and the file
        // name. That codec may still lack an encoder in this library, which is the error below.
        ost->par_in->codec_id = ff::av_guess_codec(s->oformat, nullptr, s->url, nullptr, type);
        *enc = ff::avcodec_find_encoder(ost->par_in->codec_id);
        if (!*enc) {
            ff::av_log(ost, AV_LOG_FATAL,
                       "Automatic encoder selection failed Default encoder for format %s (codec %s) is probably "
                       "disabled. Please choose an encoder manually.\n",
                       s->oformat->name, ff::avcodec_get_name(ost->par_in->codec_id));
            return AVERROR_ENCODER_NOT_FOUND;
        }
    } else if (strcmp(codec_name, "copy")) {
        // The codec id comes from the encoder found, because the user may have given an encoder's
        // name. With "copy" neither branch runs, and streamcopy_init fills par_in later.
        int ret = find_codec(*mux->owner, codec_name, type, 1, enc);
        if (ret < 0) return ret;
        ost->par_in->codec_id = (*enc)->id;
    }
    return 0;
}

// Reads 64 comma-separated numbers into dest, which must have room for all of them. The index
// reported with a syntax error is that of the last coefficient read.
int parse_matrix_coeffs(void* logctx, uint16_t* dest, const char* str) {
    const char* p = str;
    for (int i = 0;; i++) {
        dest[i] = uint16_t(atoi(p));
        // Leaving before the comma search means that the 64th number needs no comma behind it, and
        // text after it is ignored.
        if (i == 63) break;
        p = strchr(p, ',');
        if (!p) {
            ff::av_log(logctx, AV_LOG_FATAL, "Syntax error in matrix \"%s\" at coeff %d\n", str, i);
            return AVERROR(EINVAL);
        }
        p++;
    }
    return 0;
}

// Replaces one quantiser matrix of the encoder; a null text leaves the current one. The new block
// is stored in the context before parsing, so the context owns and frees it even when the text
// turns out to be bad.
int set_matrix(void* logctx, AVCodecContext* ctx, uint16_t** dst, const char* text) {
    if (!text) return 0;
    ff::av_freep(dst);
    *dst = static_cast<uint16_t*>(ff::av_mallocz(sizeof(uint16_t) * 64));
    if (!*dst) return AVERROR(ENOMEM);
    (void)ctx;
    return parse_matrix_coeffs(logctx, *dst, text);
}

// Returns target if the codec lists it or has no list at all. Otherwise it returns the listed
// format that loses least, with a warning when a real format had been asked for.
AVPixelFormat choose_pixel_fmt(const AVCodec* codec, AVPixelFormat target, TOutputStream* ost) {
    const AVPixelFormat* p = codec ? codec->pix_fmts : nullptr;
    if (!p) return target;
    const AVPixFmtDescriptor* desc = ff::av_pix_fmt_desc_get(target);
    // Formats with alpha have an even number of components: 2 for grey with alpha, 4 for YUVA or
    // RGBA. Formats with 1 or 3 have none. The result tells the comparison whether losing alpha
    // would matter.
    const int has_alpha = desc ? desc->nb_components % 2 == 0 : 0;
    AVPixelFormat best = AV_PIX_FMT_NONE;
    for (; *p != AV_PIX_FMT_NONE; p++) {
        best = ff::av_find_best_pix_fmt_of_2(best, *p, target, has_alpha, nullptr);
        if (*p == target) break;
    }
    // Standing on the terminator means that the loop never met target, and best has then been
    // compared with the whole list.
    if (*p == AV_PIX_FMT_NONE) {
        if (target != AV_PIX_FMT_NONE)
            ff::av_log(ost, AV_LOG_WARNING,
                       "Incompatible pixel format '%s' for codec '%s', auto-selecting format '%s'\n",
                       ff::av_get_pix_fmt_name(target), codec->name, ff::av_get_pix_fmt_name(best));
        return best;
    }
    return target;
}

bool FormatListed(const AVPixelFormat* list, AVPixelFormat f) {
    // A codec without a list states no restriction, so each format counts as accepted.
    if (!list) return true;
    for (; *list != AV_PIX_FMT_NONE; list++)
        if (*list == f) return true;
    return false;
}

// Turns a format name into one the encoder takes: the named format if listed, then its twin in the
// other byte order, then the nearest match. AV_PIX_FMT_NONE is returned for an unknown name. It
// needs enc_ctx, so it must not run for a copied stream.
AVPixelFormat pix_fmt_parse(TOutputStream* ost, const char* name) {
    AVPixelFormat fmt = ff::av_get_pix_fmt(name);
    if (fmt == AV_PIX_FMT_NONE) {
        ff::av_log(ost, AV_LOG_FATAL, "Unknown pixel format requested: %s.\n", name);
        return AV_PIX_FMT_NONE;
    }
    const AVCodec* codec = ost->enc_ctx->codec;
    const AVPixelFormat* fmts = codec->pix_fmts;
    if (!FormatListed(fmts, fmt)) {
        const char* canon = ff::av_get_pix_fmt_name(fmt);
        const size_t len = strlen(canon);
        // A name without "le" or "be" resolves to the machine's own byte order, so its canonical
        // name differs from the text. For "yuv420p10", resolved to "yuv420p10le", "yuv420p10be" is
        // tried too. A user who wrote the suffix chose the order, and no swap is made.
        if (strcmp(name, canon) && len > 2 && (!strcmp(canon + len - 2, "le") || !strcmp(canon + len - 2, "be"))) {
            char other[64];
            snprintf(other, sizeof(other), "%s%ce", name, canon[len - 2] == 'l' ? 'b' : 'l');
            const AVPixelFormat ofmt = ff::av_get_pix_fmt(other);
            if (ofmt != AV_PIX_FMT_NONE && FormatListed(fmts, ofmt)) {
                ff::av_log(ost, AV_LOG_VERBOSE, "Mapping pixel format %s.%s\n", name, other);
                fmt = ofmt;
            }
        }
    }
    if (!FormatListed(fmts, fmt)) fmt = choose_pixel_fmt(codec, fmt, ost);
    return fmt;
}

// Reads the video options of a stream. The rates and the aspect ratio are stored for copied
// streams as well, because streamcopy_init uses them; the rest needs an encoder. keep_pix_fmt and
// vsync_method go back to ost_add, which hands them to the filter binding.
int new_stream_video(TMuxer* mux, const OptionsContext* o, TOutputStream* ost, int* keep_pix_fmt, int* vsync_method) {
    TBaseFFmpeg& job = *mux->owner;
    TMuxStream* ms = ms_from_ost(ost);
    AVFormatContext* oc = mux->fc;
    const char *frame_rate = nullptr, *max_frame_rate = nullptr, *frame_aspect_ratio = nullptr;
    int ret;

    Match(ost, mux, &o->frame_rates, &frame_rate);
    if (frame_rate && ff::av_parse_video_rate(&ost->frame_rate, frame_rate) < 0) {
        ff::av_log(ost, AV_LOG_FATAL, "Invalid framerate value: %s\n", frame_rate);
        return AVERROR(EINVAL);
    }
    Match(ost, mux, &o->max_frame_rates, &max_frame_rate);
    if (max_frame_rate && ff::av_parse_video_rate(&ost->max_frame_rate, max_frame_rate) < 0) {
        ff::av_log(ost, AV_LOG_FATAL, "Invalid maximum framerate value: %s\n", max_frame_rate);
        return AVERROR(EINVAL);
    }
    if (frame_rate && max_frame_rate) {
        ff::av_log(ost, AV_LOG_ERROR, "Only one of -fpsmax and -r can be set for a stream.\n");
        return AVERROR(EINVAL);
    }

    Match(ost, mux, &o->frame_aspect_ratios, &frame_aspect_ratio);
    if (frame_aspect_ratio) {
        AVRational q;
        // The parser accepts ratios such as 16:9 and also ones with a zero or negative part. Those
        // are refused here because the value is later used as a factor for the sample aspect
        // ratio.
        if (ff::av_parse_ratio(&q, frame_aspect_ratio, 255, 0, nullptr) < 0 || q.num <= 0 || q.den <= 0) {
            ff::av_log(ost, AV_LOG_FATAL, "Invalid aspect ratio: %s\n", frame_aspect_ratio);
            return AVERROR(EINVAL);
        }
        ost->frame_aspect_ratio = q;
    }

    // A copied stream stops here, with vsync_method and ts_drop left as they were.
    if (!ost->enc_ctx) return 0;
    AVCodecContext* video_enc = ost->enc_ctx;

    const char* frame_size = nullptr;
    Match(ost, mux, &o->frame_sizes, &frame_size);
    if (frame_size && ff::av_parse_video_size(&video_enc->width, &video_enc->height, frame_size) < 0) {
        ff::av_log(ost, AV_LOG_FATAL, "Invalid frame size: %s.\n", frame_size);
        return AVERROR(EINVAL);
    }

    const char* frame_pix_fmt = nullptr;
    Match(ost, mux, &o->frame_pix_fmts, &frame_pix_fmt);
    // "+yuv420p" asks for that format without automatic conversion, while a lone "+" keeps
    // whatever the filters deliver. In the second case the name becomes null and pix_fmt is not
    // touched.
    if (frame_pix_fmt && *frame_pix_fmt == '+') {
        *keep_pix_fmt = 1;
        if (!*++frame_pix_fmt) frame_pix_fmt = nullptr;
    }
    if (frame_pix_fmt) {
        video_enc->pix_fmt = pix_fmt_parse(ost, frame_pix_fmt);
        if (video_enc->pix_fmt == AV_PIX_FMT_NONE) return AVERROR(EINVAL);
    }

    const char* m = nullptr;
    Match(ost, mux, &o->intra_matrices, &m);
    if ((ret = set_matrix(ost, video_enc, &video_enc->intra_matrix, m)) < 0) return ret;
    // m is cleared before each lookup, since otherwise a matrix found for the previous option
    // would be applied again when the next one is absent.
    m = nullptr;
    Match(ost, mux, &o->chroma_intra_matrices, &m);
    if ((ret = set_matrix(ost, video_enc, &video_enc->chroma_intra_matrix, m)) < 0) return ret;
    m = nullptr;
    Match(ost, mux, &o->inter_matrices, &m);
    if ((ret = set_matrix(ost, video_enc, &video_enc->inter_matrix, m)) < 0) return ret;

    const char* p = nullptr;
    Match(ost, mux, &o->rc_overrides, &p);
    // Entries are separated by '/', each holding first frame, last frame and a quality.
    // "0,100,5/101,200,-50" gives qscale 5 for the first range and a quality_factor of 0.5 for the
    // second.
    for (int i = 0; p; i++) {
        int start, end, q;
        if (sscanf(p, "%d,%d,%d", &start, &end, &q) != 3) {
            ff::av_log(ost, AV_LOG_FATAL, "error parsing rc_override\n");
            return AVERROR(EINVAL);
        }
        RcOverride* ro =
            static_cast<RcOverride*>(ff::av_realloc_array(video_enc->rc_override, i + 1, sizeof(RcOverride)));
        if (!ro) {
            ff::av_log(ost, AV_LOG_FATAL, "Could not (re)allocate memory for rc_override.\n");
            return AVERROR(ENOMEM);
        }
        // The context gets the new pointer at once, because the old block may have moved. The
        // count follows each entry, so it covers just the entries already filled.
        video_enc->rc_override = ro;
        ro[i].start_frame = start;
        ro[i].end_frame = end;
        if (q > 0) {
            ro[i].qscale = q;
            ro[i].quality_factor = 1.0f;
        } else {
            ro[i].qscale = 0;
            ro[i].quality_factor = -q / 100.0f;
        }
        video_enc->rc_override_count = i + 1;
        p = strchr(p, '/');
        if (p) p++;
    }

    int do_pass = 0;
    Match(ost, mux, &o->pass, &do_pass);
    if (do_pass) {
        // do_pass is a bit mask: 1 writes statistics, 2 reads them, and 3 does both in one run.
        if (do_pass & 1) video_enc->flags |= AV_CODEC_FLAG_PASS1;
        if (do_pass & 2) video_enc->flags |= AV_CODEC_FLAG_PASS2;
    }
    const char* passlogfile = nullptr;
    Match(ost, mux, &o->passlogfiles, &passlogfile);
    if (passlogfile) {
        ost->logfile_prefix = ff::av_strdup(passlogfile);
        if (!ost->logfile_prefix) return AVERROR(ENOMEM);
    }

    if (do_pass) {
        // The number in the log name counts streams across all output files. If the first file has
        // two streams, stream 0 of the second gets "ffmpeg2pass-2.log". Both passes must therefore
        // have the same layout of files and streams, or the second looks for another name.
        int ost_idx = ost->index;
        for (int i = 0; i < job.Fnb_output_files && job.Foutput_files[i] != static_cast<TOutputFile*>(mux); i++)
            ost_idx += job.Foutput_files[i]->nb_streams;
        // Without -passlogfile: "ffmpeg2pass" in the current folder, as the
        // tool does (a pass-2 task finds the log of the pass-1 task before
        // it; parallel tasks that need logs of their own name them).
        const std::string prefix = ost->logfile_prefix ? std::string(ost->logfile_prefix) : "ffmpeg2pass";
        char logfilename[4096];
        snprintf(logfilename, sizeof(logfilename), "%s-%d.log", prefix.c_str(), ost_idx);
        // These two encoders handle the statistics file themselves and just need its name. A
        // "stats" value given by the user is kept; it is visible here because ost_add applies the
        // encoder options before this function runs.
        if (!strcmp(video_enc->codec->name, "libx264") || !strcmp(video_enc->codec->name, "libvvenc")) {
            int is_default = 0;
            if (ff::av_opt_is_set_to_default_by_name(video_enc, "stats", AV_OPT_SEARCH_CHILDREN) > 0) is_default = 1;
            if (is_default) ff::av_opt_set(video_enc, "stats", logfilename, AV_OPT_SEARCH_CHILDREN);
        } else {
            // The log is read or created when the encoder opens: a pass-2
            // task may be added before its pass-1 task has run.
            TMuxStream* ms = ms_from_ost(ost);
            ms->pass_logfile = ff::av_strdup(logfilename);
            if (!ms->pass_logfile) return AVERROR(ENOMEM);
        }
    }

    Match(ost, mux, &o->force_fps, &ost->force_fps);

    // -1 means not given, so that 0 remains a real choice.
    ost->top_field_first = -1;
    Match(ost, mux, &o->top_field_first, &ost->top_field_first);
    if (ost->top_field_first >= 0)
        ff::av_log(ost, AV_LOG_WARNING, "-top is deprecated, use the setfield filter instead\n");

    *vsync_method = job.Fvideo_sync_method;
    // The per-stream -fps_mode overrides the job's general method, which is why the general one is
    // stored first.
    const char* fps_mode = nullptr;
    Match(ost, mux, &o->fps_mode, &fps_mode);
    if (fps_mode) {
        ret = parse_and_set_vsync(job, fps_mode, vsync_method, mux->index, ost->index, 0);
        if (ret < 0) return ret;
    }

    // A requested or maximum frame rate needs a method that can enforce it. The test comes before
    // the automatic choice below, so it judges what the user asked for.
    if ((ost->frame_rate.num || ost->max_frame_rate.num) &&
        !(*vsync_method == VSYNC_AUTO || *vsync_method == VSYNC_CFR || *vsync_method == VSYNC_VSCFR)) {
        ff::av_log(ost, AV_LOG_FATAL,
                   "One of -r/-fpsmax was specified together a non-CFR -vsync/-fps_mode. This is contradictory.\n");
        return AVERROR(EINVAL);
    }

    // Automatic choice: a requested rate gives CFR and AVI gives VFR. Other formats go by their
    // flags: variable-rate ones get VFR, or passthrough if they store no timestamps, and the rest
    // get CFR.
    if (*vsync_method == VSYNC_AUTO) {
        if (ost->frame_rate.num || ost->max_frame_rate.num)
            *vsync_method = VSYNC_CFR;
        else if (!strcmp(oc->oformat->name, "avi"))
            *vsync_method = VSYNC_VFR;
        else
            *vsync_method = (oc->oformat->flags & AVFMT_VARIABLE_FPS)
                                ? ((oc->oformat->flags & AVFMT_NOTIMESTAMPS) ? VSYNC_PASSTHROUGH : VSYNC_VFR)
                                : VSYNC_CFR;
        // CFR becomes VSCFR when the source file has a single stream and no timestamp offset, or
        // when timestamps are copied. This applies to the automatic choice alone; a CFR set by the
        // user stays.
        if (ost->ist && *vsync_method == VSYNC_CFR) {
            const TInputFile* ifile = job.Finput_files[ost->ist->file_->index];
            if (ifile->nb_streams == 1 && ifile->input_ts_offset == 0) *vsync_method = VSYNC_VSCFR;
        }
        if (*vsync_method == VSYNC_CFR && job.Fcopy_ts) *vsync_method = VSYNC_VSCFR;
    }
    ms->ts_drop = *vsync_method == VSYNC_DROP;
    return 0;
}

// Reads the audio options. They all describe the encoder's input, so a copied stream has nothing
// to set and returns at once.
int new_stream_audio(TMuxer* mux, const OptionsContext* o, TOutputStream* ost) {
    TMuxStream* ms = ms_from_ost(ost);
    if (!ost->enc_ctx) return 0;
    AVCodecContext* audio_enc = ost->enc_ctx;

    int channels = 0;
    Match(ost, mux, &o->audio_channels, &channels);
    if (channels) {
        // A bare channel count says nothing about speaker positions, so the order is marked
        // unspecified. The old layout is released first because it may own a channel map.
        ff::av_channel_layout_uninit(&audio_enc->ch_layout);
        audio_enc->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
        audio_enc->ch_layout.nb_channels = channels;
    }
    const char* layout = nullptr;
    Match(ost, mux, &o->audio_ch_layouts, &layout);
    // A named layout is read after the count and replaces it when both are given.
    if (layout && ff::av_channel_layout_from_string(&audio_enc->ch_layout, layout) < 0) {
        ff::av_log(ost, AV_LOG_FATAL, "Unknown channel layout: %s\n", layout);
        return AVERROR(EINVAL);
    }
    const char* sample_fmt = nullptr;
    Match(ost, mux, &o->sample_fmts, &sample_fmt);
    if (sample_fmt && (audio_enc->sample_fmt = ff::av_get_sample_fmt(sample_fmt)) == AV_SAMPLE_FMT_NONE) {
        ff::av_log(ost, AV_LOG_FATAL, "Invalid sample format '%s'\n", sample_fmt);
        return AVERROR(EINVAL);
    }
    // The encoder's field itself is the target, so a rate that was already set through the encoder
    // options stays when -ar is absent.
    Match(ost, mux, &o->audio_sample_rate, &audio_enc->sample_rate);

    const char* apad = nullptr;
    Match(ost, mux, &o->apad, &apad);
    if (apad) {
        ms->apad = ff::av_strdup(apad);
        if (!ms->apad) return AVERROR(ENOMEM);
    }
    return 0;
}

int new_stream_subtitle(TMuxer* mux, const OptionsContext* o, TOutputStream* ost) {
    if (!ost->enc_ctx) return 0;
    AVCodecContext* subtitle_enc = ost->enc_ctx;

    const AVCodecDescriptor* input_descriptor =
        ost->ist ? ff::avcodec_descriptor_get(ost->ist->par->codec_id) : nullptr;
    const AVCodecDescriptor* output_descriptor = ff::avcodec_descriptor_get(subtitle_enc->codec_id);
    // Reduces each codec to the text and bitmap bits. A value of 0 means that the kind is unknown
    // or that there is no input stream.
    const int input_props =
        input_descriptor ? input_descriptor->props & (AV_CODEC_PROP_TEXT_SUB | AV_CODEC_PROP_BITMAP_SUB) : 0;
    const int output_props =
        output_descriptor ? output_descriptor->props & (AV_CODEC_PROP_TEXT_SUB | AV_CODEC_PROP_BITMAP_SUB) : 0;

    const char* frame_size = nullptr;
    Match(ost, mux, &o->frame_sizes, &frame_size);
    if (frame_size) {
        const int ret = ff::av_parse_video_size(&subtitle_enc->width, &subtitle_enc->height, frame_size);
        if (ret < 0) {
            ff::av_log(ost, AV_LOG_FATAL, "Invalid frame size: %s.\n", frame_size);
            return ret;
        }
    }
    // The conversion is refused only when both kinds are known and differ, for example text
    // subtitles to a bitmap codec. Unknown kinds pass and are left to the encoder.
    if (input_props && output_props && input_props != output_props) {
        ff::av_log(ost, AV_LOG_ERROR,
                   "Subtitle encoding currently only possible from text to text or bitmap to bitmap\n");
        return AVERROR(EINVAL);
    }
    return 0;
}

// Finds the simple filter description of an audio or video stream. On success *dst is an allocated
// string that the caller must free or hand on. It stays null for copied streams and for streams
// from a complex graph, where a filter option is an error.
int ost_get_filters(const OptionsContext* o, TMuxer* mux, TOutputStream* ost, char** dst) {
    const char *filters = nullptr, *filters_script = nullptr;
    Match(ost, mux, &o->filter_scripts, &filters_script);
    Match(ost, mux, &o->filters, &filters);

    if (!ost->enc) {
        if (filters_script || filters) {
            ff::av_log(ost, AV_LOG_ERROR,
                       "%s '%s' was specified, but codec copy was selected. Filtering and streamcopy cannot be "
                       "used together.\n",
                       filters ? "Filtergraph" : "Filtergraph script", filters ? filters : filters_script);
            return AVERROR(ENOSYS);
        }
        return 0;
    }
    if (!ost->ist) {
        if (filters_script || filters) {
            ff::av_log(ost, AV_LOG_ERROR,
                       "%s '%s' was specified for a stream fed from a complex filtergraph. Simple and complex "
                       "filtering cannot be used together for the same stream.\n",
                       filters ? "Filtergraph" : "Filtergraph script", filters ? filters : filters_script);
            return AVERROR(EINVAL);
        }
        return 0;
    }
    if (filters_script && filters) {
        ff::av_log(ost, AV_LOG_ERROR, "Both -filter and -filter_script set\n");
        return AVERROR(EINVAL);
    }
    // An encoded stream always runs through a graph, so without an option it gets a filter that
    // passes frames on unchanged: "null" for video, "anull" for audio.
    if (filters_script)
        *dst = file_read(filters_script);
    else if (filters)
        *dst = ff::av_strdup(filters);
    else
        *dst = ff::av_strdup(ost->type_ == AVMEDIA_TYPE_VIDEO ? "null" : "anull");
    return *dst ? 0 : AVERROR(ENOMEM);
}

// The pixel formats a video encoder is offered. FFmpeg 5.1's MJPEG encoder
// takes limited-range YUV only below normal strictness and 5.1 filters
// cannot negotiate a colour range, so at normal strictness it gets its
// full-range (JPEG) formats, which is what a full-range negotiation
// amounts to.
const int* encoder_pix_fmts(const AVCodecContext* enc_ctx) {
    static const int kJpegFormats[] = {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_NONE};
    // Normal strictness (0) and the stricter levels lie above FF_COMPLIANCE_UNOFFICIAL (-1). With
    // -strict unofficial or lower the encoder's own list is offered again.
    if (!strcmp(enc_ctx->codec->name, "mjpeg") && enc_ctx->strict_std_compliance > FF_COMPLIANCE_UNOFFICIAL)
        return kJpegFormats;
    return reinterpret_cast<const int*>(enc_ctx->codec->pix_fmts);
}

// Describes what the encoder accepts, binds the stream to its frame source, and connects the
// encoder to the muxer. It depends on the encoder options and the type-specific settings being in
// enc_ctx already, because it copies them into opts.
int ost_bind_filter(TMuxer* mux, TMuxStream* ms, TOutputFilter* ofilter, const OptionsContext* o, char** pfilters,
                    AVRational enc_tb, int vsync_method, int keep_pix_fmt, int autoscale, int threads_manual) {
    TOutputStream* ost = static_cast<TOutputStream*>(ms);
    AVCodecContext* enc_ctx = ost->enc_ctx;
    TBaseFFmpeg& job = *mux->owner;
    char name[16];
    snprintf(name, sizeof(name), "#%d:%d", mux->index, ost->index);

    TOutputFilterOptions opts{};
    opts.enc = enc_ctx->codec;
    // name is a local buffer, so this pointer is valid only until the function returns.
    opts.name = name;
    // One int field carries either kind of format, and the stream type tells which. The format
    // list further down works the same way.
    opts.format = ost->type_ == AVMEDIA_TYPE_VIDEO ? int(enc_ctx->pix_fmt) : int(enc_ctx->sample_fmt);
    opts.width = enc_ctx->width;
    opts.height = enc_ctx->height;
    opts.color_space = enc_ctx->colorspace;
    opts.color_range = enc_ctx->color_range;
    opts.vsync_method = vsync_method;
    opts.sample_rate = enc_ctx->sample_rate;
    opts.ch_layout = enc_ctx->ch_layout;
    opts.sws_opts = o->g->sws_dict;
    opts.swr_opts = o->g->swr_opts;
    opts.output_tb = enc_tb;
    // The output's start time and duration go to the graph, so that an encoded stream is cut on
    // frames. A copied stream gets its start from ts_copy_start instead.
    opts.trim_start_us = mux->start_time;
    opts.trim_duration_us = mux->recording_time;
    opts.ts_offset = mux->start_time == AV_NOPTS_VALUE ? 0 : mux->start_time;
    // A codec with exactly 24 bits per sample, such as pcm_s24le, is marked because FFmpeg has no
    // 24-bit sample format and carries such audio in 32-bit samples.
    opts.flags = (keep_pix_fmt ? OFILTER_FLAG_DISABLE_CONVERT : 0) | (autoscale ? OFILTER_FLAG_AUTOSCALE : 0) |
                 (ff::av_get_exact_bits_per_sample(enc_ctx->codec_id) == 24 ? OFILTER_FLAG_AUDIO_24BIT : 0);

    char* threads = nullptr;
    // The thread count goes to the graph only if the user gave one. av_opt_get allocates the
    // string, which must live until the binding call is done and is freed right after it.
    if (threads_manual) {
        if (ff::av_opt_get(enc_ctx, "threads", 0, reinterpret_cast<uint8_t**>(&threads)) < 0) threads = nullptr;
        opts.nb_threads = threads;
    }

    const AVCodec* c = enc_ctx->codec;
    if (ost->type_ == AVMEDIA_TYPE_AUDIO) {
        opts.formats = reinterpret_cast<const int*>(c->sample_fmts);
        opts.sample_rates = c->supported_samplerates;
        opts.ch_layouts = c->ch_layouts;
    } else {
        // With keep_pix_fmt no list is offered, so the graph is not pushed toward a format.
        // Likewise -force_fps leaves out the encoder's list of frame rates.
        if (!keep_pix_fmt) opts.formats = encoder_pix_fmts(enc_ctx);
        if (!ost->force_fps) opts.frame_rates = c->supported_framerates;
        // FFmpeg 5.1 encoders do not list colour spaces or ranges: any.
    }

    int ret;
    // A complex graph already exists and its output is tied to this stream; otherwise a simple
    // graph is made for the input stream. Both calls receive the encoder's scheduler index, so the
    // link into the encoder is not made in this function.
    if (ofilter) {
        ost->filter = ofilter;
        ret = CurrentOutputSourceBindings().ofilter_bind_ost(job, ofilter, ost, unsigned(ms->sch_idx_enc), &opts);
    } else {
        // The graph takes the description.
        char* filters = *pfilters;
        *pfilters = nullptr;
        ret = CurrentOutputSourceBindings().init_simple_filtergraph(job, ost->ist, ost, filters, mux->sch,
                                                                    unsigned(ms->sch_idx_enc), &opts);
    }
    ff::av_freep(&threads);
    if (ret < 0) return ret;

    // Links the encoder to the muxer stream, and only after the source side has been bound without
    // error.
    return sch_connect(mux->sch, SCH_ENC(ms->sch_idx_enc), SCH_MSTREAM(mux->sch_idx, ms->sch_idx));
}

// Prepares a copied stream: codec parameters, tag, frame rate, time base, start time and side data
// all come from the input unless an option overrides them. ost->ist must be set, and -time_base
// and -tag must have been applied before.
int streamcopy_init(TMuxer* mux, TMuxStream* ms, const AVDictionary* encoder_opts) {
    TOutputStream* ost = static_cast<TOutputStream*>(ms);
    TInputStream* ist = ost->ist;
    TBaseFFmpeg& job = *mux->owner;
    TInputFile* ifile = job.Finput_files[ist->file_->index];
    AVCodecParameters* par = ost->par_in;
    // The user's tag is saved first, because writing the input's parameters into par below
    // overwrites it.
    uint32_t codec_tag = par->codec_tag;
    AVRational fr = ost->frame_rate;
    int ret = 0;

    AVCodecContext* codec_ctx = ff::avcodec_alloc_context3(nullptr);
    if (!codec_ctx) return AVERROR(ENOMEM);

    // The input's parameters take a detour through a codec context, since options can be applied
    // to a context but not to bare parameters. The result is written back to par.
    ret = ff::avcodec_parameters_to_context(codec_ctx, ist->par);
    if (ret >= 0) {
        AVDictionary* copy = nullptr;
        // av_opt_set_dict removes the entries it uses, so it works on a copy. The original belongs
        // to ost_add, which frees it.
        ff::av_dict_copy(&copy, encoder_opts, 0);
        ret = ff::av_opt_set_dict(codec_ctx, &copy);
        ff::av_dict_free(&copy);
    }
    if (ret < 0) {
        ff::av_log(ost, AV_LOG_FATAL, "Error setting up codec context options.\n");
        goto fail;
    }
    ret = ff::avcodec_parameters_from_context(par, codec_ctx);
    if (ret < 0) {
        ff::av_log(ost, AV_LOG_FATAL, "Error getting reference codec parameters.\n");
        goto fail;
    }

    if (!codec_tag) {
        const AVCodecTag* const* ct = mux->fc->oformat->codec_tag;
        uint32_t codec_tag_tmp;
        // Without a user tag the input's tag is kept if the output format has no tag table, if its
        // table maps that tag to the same codec, or if it knows no tag for the codec. Otherwise
        // the tag stays 0 and the muxer can choose one that fits the container.
        if (!ct || ff::av_codec_get_id(ct, par->codec_tag) == par->codec_id ||
            !ff::av_codec_get_tag2(ct, par->codec_id, &codec_tag_tmp))
            codec_tag = par->codec_tag;
    }
    par->codec_tag = codec_tag;

    // The order of preference is -r on the output, the rate set for the input stream, and then the
    // average rate found in the input.
    if (!fr.num) fr = ist->framerate;
    if (fr.num)
        ost->st->avg_frame_rate = fr;
    else
        ost->st->avg_frame_rate = ist->st->avg_frame_rate;

    // A positive time base here was set with -time_base and is kept. Otherwise a known frame rate
    // decides, so 25/1 gives 1/25; then the AVI rule applies, and last the input's time base in
    // reduced form.
    if (ost->st->time_base.num <= 0 || ost->st->time_base.den <= 0) {
        AVRational avi{0, 1};
        if (fr.num)
            ost->st->time_base = av_inv_q(fr);
        else if ((avi = AviCopyTimeBase(mux->fc->oformat, ost->st, ist->st, job.Fcopy_tb)).num > 0)
            ost->st->time_base = avi;
        else
            ost->st->time_base = ff::av_add_q(ist->st->time_base, AVRational{0, 1});
    }

    // The value is -1 when the option is absent, which counts as true, so the start is computed
    // only for an explicit 0.
    if (!ms->copy_prior_start) {
        ms->ts_copy_start = mux->start_time == AV_NOPTS_VALUE ? 0 : mux->start_time;
        // With copied timestamps the packets keep the input's clock, so the start must not lie
        // before the point where reading of the input began.
        if (job.Fcopy_ts && ifile->start_time != AV_NOPTS_VALUE)
            ms->ts_copy_start = std::max(ms->ts_copy_start, ifile->start_time + ifile->ts_offset);
    }

    // Coded side data: FFmpeg 5.1 keeps them on the stream.
    for (int i = 0; i < ist->st->nb_side_data; i++) {
        const AVPacketSideData* sd_src = &ist->st->side_data[i];
        // The new block belongs to the output stream, so the data are copied and the input keeps
        // its own.
        uint8_t* dst_data = ff::av_stream_new_side_data(ost->st, sd_src->type, sd_src->size);
        if (!dst_data) {
            ret = AVERROR(ENOMEM);
            goto fail;
        }
        memcpy(dst_data, sd_src->data, sd_src->size);
    }

    switch (par->codec_type) {
    case AVMEDIA_TYPE_AUDIO: {
        TCustomFFmpeg* cj = CustomJob(mux);
        if (cj && (cj->OnInputAudioHook || cj->OnOutputAudioHook)) {
            ff::av_log(ost, AV_LOG_FATAL,
                       "-acodec/-c:audio copy and AudioHook are incompatible (frames are not decoded)\n");
            ret = AVERROR(EINVAL);
            goto fail;
        }
        if (cj && cj->FPreviewAudio.load()) {
            ff::av_log(ost, AV_LOG_FATAL,
                       "-acodec/-c:audio copy and PreviewAudio are incompatible (frames are not decoded)\n");
            ret = AVERROR(EINVAL);
            goto fail;
        }
        // For MP3 these three values are cleared and any other block_align is kept. For AC-3 the
        // value is always cleared.
        if ((par->block_align == 1 || par->block_align == 1152 || par->block_align == 576) &&
            par->codec_id == AV_CODEC_ID_MP3)
            par->block_align = 0;
        if (par->codec_id == AV_CODEC_ID_AC3) par->block_align = 0;
        break;
    }
    case AVMEDIA_TYPE_VIDEO: {
        TCustomFFmpeg* cj = CustomJob(mux);
        if (cj) {
            // One message is chosen, the first that applies. Each case needs decoded frames, which
            // a copied stream never has, so the stream is refused and the hook would otherwise
            // never be called.
            const char* msg = nullptr;
            if (cj->OnInputVideoHook || cj->OnOutputVideoHook)
                msg = "-vcodec/-c:video copy and VideoHook are incompatible (frames are not decoded)\n";
            else if (cj->OnInputFrameHook || cj->OnOutputFrameHook)
                msg = "-vcodec/-c:video copy and FrameHook are incompatible (frames are not decoded)\n";
            else if (!cj->PostHooks().Empty())
                msg = "-vcodec/-c:video copy and Preview are incompatible (frames are not decoded)\n";
            if (msg) {
                ff::av_log(ost, AV_LOG_FATAL, "%s", msg);
                ret = AVERROR(EINVAL);
                goto fail;
            }
        }
        AVRational sar;
        // The option gives the display ratio, but the stream stores the shape of a pixel, so it is
        // multiplied by height over width. For 16:9 at 720x576 that is 16/9 * 576/720 = 64/45.
        if (ost->frame_aspect_ratio.num) {
            sar = ff::av_mul_q(ost->frame_aspect_ratio, AVRational{par->height, par->width});
            ff::av_reduce(&sar.num, &sar.den, sar.num, sar.den, INT_MAX);
            ff::av_log(ost, AV_LOG_WARNING, "Overriding aspect ratio with stream copy may produce invalid files\n");
        } else if (ist->st->sample_aspect_ratio.num)
            sar = ist->st->sample_aspect_ratio;
        else
            sar = par->sample_aspect_ratio;
        // The ratio is stored in both the stream and its codec parameters, so that the two cannot
        // disagree.
        ost->st->sample_aspect_ratio = par->sample_aspect_ratio = sar;
        ost->st->r_frame_rate = ist->st->r_frame_rate;
        break;
    }
    default:
        break;
    }

// Success runs through here too, with ret at 0 or above. The context was just a tool for applying
// options and is freed on each path.
fail:
    ff::avcodec_free_context(&codec_ctx);
    return ret;
}

// One word of the statistics format. pre_only and post_only limit it to statistics taken before or
// after encoding; need_input just leads to a warning when the stream has no input.
struct TDirective {
    const char* name;
    TEncStatsType type;
    int pre_only, post_only, need_input;
};

// Decoding times, packet size, bit rates and the key flag belong to packets, so they exist only
// after encoding. Sample counts belong to frames and exist only before it.
const TDirective kDirectives[] = {
    {"fidx", ENC_STATS_FILE_IDX, 0, 0, 0},   {"sidx", ENC_STATS_STREAM_IDX, 0, 0, 0},
    {"n", ENC_STATS_FRAME_NUM, 0, 0, 0},     {"ni", ENC_STATS_FRAME_NUM_IN, 0, 0, 1},
    {"tb", ENC_STATS_TIMEBASE, 0, 0, 0},     {"tbi", ENC_STATS_TIMEBASE_IN, 0, 0, 1},
    {"pts", ENC_STATS_PTS, 0, 0, 0},         {"t", ENC_STATS_PTS_TIME, 0, 0, 0},
    {"ptsi", ENC_STATS_PTS_IN, 0, 0, 1},     {"ti", ENC_STATS_PTS_TIME_IN, 0, 0, 1},
    {"dts", ENC_STATS_DTS, 0, 1, 0},         {"dt", ENC_STATS_DTS_TIME, 0, 1, 0},
    {"sn", ENC_STATS_SAMPLE_NUM, 1, 0, 0},   {"samp", ENC_STATS_NB_SAMPLES, 1, 0, 0},
    {"size", ENC_STATS_PKT_SIZE, 0, 1, 0},   {"br", ENC_STATS_BITRATE, 0, 1, 0},
    {"abr", ENC_STATS_AVG_BITRATE, 0, 1, 0}, {"key", ENC_STATS_KEYFRAME, 0, 1, 0},
};

// Returns the open file for a path, opening it on first use. Streams that name the same path share
// one context. Paths are compared as text, so two spellings of one file count as two. The job owns
// the contexts, and of_enc_stats_close closes them.
int enc_stats_get_file(TBaseFFmpeg& job, AVIOContext** io, const char* path) {
    for (int i = 0; i < job.Fnb_enc_stats_files; i++)
        if (!strcmp(path, job.Fenc_stats_files[i].path)) {
            *io = job.Fenc_stats_files[i].io;
            return 0;
        }
    if (GROW_ARRAY(job.Fenc_stats_files, job.Fnb_enc_stats_files) < 0) return AVERROR(ENOMEM);
    TEncStatsFile* esf = &job.Fenc_stats_files[job.Fnb_enc_stats_files - 1];
    const AVIOInterruptCB cb = WriteInterruptCB(job);
    int ret = ff::avio_open2(&esf->io, path, AVIO_FLAG_WRITE, &cb, nullptr);
    if (ret < 0) {
        ff::av_log(nullptr, AV_LOG_ERROR, "Error opening stats file '%s': %s\n", path, ErrorCodeText(ret).c_str());
        return ret;
    }
    esf->path = ff::av_strdup(path);
    if (!esf->path) return AVERROR(ENOMEM);
    *io = esf->io;
    return 0;
}

// Compiles a format text into a list of components and opens the file. "{fidx} {sidx} {n} {t}"
// becomes seven components: four values with a one-space literal between each pair.
int enc_stats_init(TMuxer* mux, TOutputStream* ost, TEncStats* es, int pre, const char* path, const char* fmt_spec) {
    std::string literal;
    auto add = [&](TEncStatsType type, const std::string& str) -> int {
        if (GROW_ARRAY(es->components, es->nb_components) < 0) return AVERROR(ENOMEM);
        TEncStatsComponent* c = &es->components[es->nb_components - 1];
        c->type_ = type;
        if (type == ENC_STATS_LITERAL) {
            // The component gets its own copy, because the literal string is cleared and used
            // again for the next piece.
            c->str = reinterpret_cast<uint8_t*>(ff::av_strndup(str.data(), str.size()));
            if (!c->str) return AVERROR(ENOMEM);
            c->str_len = str.size();
        }
        return 0;
    };

    const char* p = fmt_spec;
    while (*p) {
        // literal text, a backslash escapes the next character
        literal.clear();
        while (*p && *p != '{') {
            // "\{" gives a literal brace. A backslash at the very end has nothing to escape and is
            // kept as text.
            if (*p == '\\' && p[1]) p++;
            literal += *p++;
        }
        // Two directives side by side have no text between them, and no empty component is added.
        if (!literal.empty()) {
            int ret = add(ENC_STATS_LITERAL, literal);
            if (ret < 0) return ret;
        }
        if (!*p) break;
        p++; // '{'
        const char* end = strchr(p, '}');
        if (!end) {
            ff::av_log(nullptr, AV_LOG_ERROR, "Missing closing brace in: %s\n", fmt_spec);
            return AVERROR(EINVAL);
        }
        const std::string val(p, end);
        p = end + 1;
        if (val.empty()) {
            ff::av_log(nullptr, AV_LOG_ERROR, "Empty formatting directive in: %s\n", fmt_spec);
            return AVERROR(EINVAL);
        }
        const TDirective* d = nullptr;
        for (const TDirective& cand : kDirectives)
            if (val == cand.name) d = &cand;
        if (!d) {
            ff::av_log(nullptr, AV_LOG_ERROR, "Invalid format directive: %s\n", val.c_str());
            return AVERROR(EINVAL);
        }
        if ((d->pre_only && !pre) || (d->post_only && pre)) {
            ff::av_log(nullptr, AV_LOG_ERROR, "Format directive \"%s\" may only be used %s-encoding\n", val.c_str(),
                       d->pre_only ? "pre" : "post");
            return AVERROR(EINVAL);
        }
        // A missing input is only a warning and the component is added all the same, so the
        // columns of the output keep their places.
        if (d->need_input && !ost->ist)
            ff::av_log(ost, AV_LOG_WARNING,
                       "Format directive \"%s\" is unavailable, because this output stream has no associated input "
                       "stream\n",
                       val.c_str());
        int ret = add(d->type, "");
        if (ret < 0) return ret;
    }
    es->lock_initialized = 1;
    // The file is opened last, so a format with an error in it does not create or empty a file.
    return enc_stats_get_file(*mux->owner, &es->io, path);
}

// Turns a list such as "5,chapters-0.1,12.5" into sorted times in microseconds. The chapters are
// read from the output, so copy_meta must have run before, or "chapters" yields nothing.
int parse_forced_key_frames(void* log, TKeyframeForceCtx* kf, const TMuxer* mux, const char* spec) {
    const char* p = spec;
    int n = 1;
    for (; *p; p++)
        if (*p == ',') n++;
    // size starts with one slot per item and is corrected at each "chapters" item, which takes as
    // many slots as there are chapters. In the example above, with four chapters, it goes from 3
    // to 3 + 4 - 1 = 6.
    int size = n;
    int64_t* pts = static_cast<int64_t*>(ff::av_malloc_array(size, sizeof(*pts)));
    if (!pts) return AVERROR(ENOMEM);

    p = spec;
    int index = 0;
    for (int i = 0; i < n; i++) {
        const char* next = strchr(p, ',');
        std::string item = next ? std::string(p, next) : std::string(p);
        if (next) next++;
        if (!strncmp(item.c_str(), "chapters", 8)) {
            const AVFormatContext* avf = mux->fc;
            int64_t t = 0;
            // Keeps the growth of size within an int before the sum is made.
            if ((size_t)avf->nb_chapters > size_t(INT_MAX) - size) {
                ff::av_free(pts);
                return AVERROR(ERANGE);
            }
            if (item.size() > 8) {
                // Text after "chapters" is an offset added to each chapter start: "-0.1" moves the
                // key frames 100000 microseconds earlier.
                if (ff::av_parse_time(&t, item.c_str() + 8, 1) < 0) {
                    ff::av_log(log, AV_LOG_ERROR, "Invalid chapter time offset: %s\n", item.c_str() + 8);
                    ff::av_free(pts);
                    return AVERROR(EINVAL);
                }
            }
            if (avf->nb_chapters == 0) {
                // Without chapters the item produces no time, so the slot reserved for it is given
                // back.
                size -= 1;
            } else {
                size += int(avf->nb_chapters) - 1;
                int64_t* grown = static_cast<int64_t*>(ff::av_realloc_array(pts, size, sizeof(*pts)));
                if (!grown) {
                    ff::av_free(pts);
                    return AVERROR(ENOMEM);
                }
                pts = grown;
            }
            for (unsigned j = 0; j < avf->nb_chapters; j++) {
                const AVChapter* c = avf->chapters[j];
                pts[index++] = ff::av_rescale_q(c->start, c->time_base, AV_TIME_BASE_Q) + t;
            }
        } else {
            int64_t t;
            if (ff::av_parse_time(&t, item.c_str(), 1) < 0) {
                ff::av_log(log, AV_LOG_ERROR, "Invalid keyframe time: %s\n", item.c_str());
                ff::av_free(pts);
                return AVERROR(EINVAL);
            }
            pts[index++] = t;
        }
        // next is null only after the last item. As n is the number of commas plus one, the loop
        // ends before the null pointer would be used.
        p = next;
    }
    MOVANTA_ASSERT(index == size);
    // Chapter times and times typed by the user may come in any order, so they are sorted before
    // they are stored. From here on kf owns the array.
    std::sort(pts, pts + size);
    kf->pts = pts;
    kf->nb_pts = size;
    return 0;
}

const TOutputSourceBindings kRealBindings = {ist_output_add, init_simple_filtergraph, ofilter_bind_ost};
// Null stands for the real functions. The pointer is atomic, so it can be read in one thread while
// another swaps it.
std::atomic<const TOutputSourceBindings*> g_bindings{nullptr};

} // namespace

// Callers fetch the table anew for each binding, so a replacement takes effect with the next
// stream.
const TOutputSourceBindings& CurrentOutputSourceBindings() {
    const TOutputSourceBindings* b = g_bindings.load();
    return b ? *b : kRealBindings;
}

// Installs another table, which must stay alive while it is set. The previous one is returned and
// never null, so passing it back restores the earlier state. Null selects the real functions
// again.
const TOutputSourceBindings* SetOutputSourceBindings(const TOutputSourceBindings* b) {
    const TOutputSourceBindings* old = g_bindings.exchange(b);
    return old ? old : &kRealBindings;
}

// Opens the pass log whose name new_stream_video stored. Streams without such a name, among them
// libx264 and libvvenc ones, return at once. A second call opens nothing again, because each part
// checks whether its result is already there.
int ost_open_pass_log(TOutputStream* ost) {
    TMuxStream* ms = ms_from_ost(ost);
    AVCodecContext* enc_ctx = ost->enc_ctx;
    if (!ms->pass_logfile || !enc_ctx) return 0;
    const char* logfilename = ms->pass_logfile;
    // Reading comes before writing on purpose: with both pass flags set, opening the same file
    // with "wb" first would empty the log before it had been read.
    if ((enc_ctx->flags & AV_CODEC_FLAG_PASS2) && !enc_ctx->stats_in) {
        char* logbuffer = file_read(logfilename);
        // An empty log holds no statistics (the encoder would read past it).
        if (!logbuffer || !*logbuffer) {
            ff::av_free(logbuffer);
            ff::av_log(ost, AV_LOG_FATAL, "Error reading log file '%s' for pass-2 encoding\n", logfilename);
            return AVERROR(EIO);
        }
        // The buffer is handed to the encoder context and must not be freed here.
        enc_ctx->stats_in = logbuffer;
    }
    if ((enc_ctx->flags & AV_CODEC_FLAG_PASS1) && !ost->logfile2pass) {
        FILE* f = fopen(logfilename, "wb");
        if (!f) {
            // errno is saved first because the logging call may change it.
            const int err = errno;
            ff::av_log(ost, AV_LOG_FATAL, "Cannot write log file '%s' for pass-1 encoding: %s\n", logfilename,
                       strerror(err));
            return AVERROR(err);
        }
        ost->logfile2pass = f;
    }
    return 0;
}

// Creates one output stream from start to end: records, encoder or copy, options, source binding
// and scheduler links. Until the encoder options are gathered nothing local is allocated and
// errors return directly; later errors leave through finish. The objects made so far stay attached
// to mux and oc.
int ost_add(TMuxer* mux, const OptionsContext* o, AVMediaType type, TInputStream* ist, TOutputFilter* ofilter,
            const ViewSpecifier* vs, TOutputStream** post) {
    AVFormatContext* oc = mux->fc;
    const AVCodec* enc = nullptr;
    AVDictionary* encoder_opts = nullptr;
    int ret = 0, keep_pix_fmt = 0, autoscale = 1, threads_manual = 0;
    // 0/0 means that no encoder time base was requested.
    AVRational enc_tb = {0, 0};
    int vsync_method = VSYNC_AUTO;
    char* filters = nullptr;
    (void)vs;

    AVStream* st = ff::avformat_new_stream(oc, nullptr);
    if (!st) return AVERROR(ENOMEM);
    TMuxStream* ms = mux_stream_alloc(mux, type);
    if (!ms) return AVERROR(ENOMEM);
    TOutputStream* ost = static_cast<TOutputStream*>(ms);

    // An attachment has no packets that flow through the scheduler, so it gets no scheduler
    // stream. The two numberings can therefore differ, and sch_stream_idx maps the scheduler's
    // index to the output's.
    if (ist || ofilter) {
        ret = sch_add_mux_stream(mux->sch, mux->sch_idx);
        if (ret < 0) return ret;
        MOVANTA_ASSERT(ret == mux->nb_sch_stream_idx);
        if (GROW_ARRAY(mux->sch_stream_idx, mux->nb_sch_stream_idx) < 0) return AVERROR(ENOMEM);
        mux->sch_stream_idx[ret] = ost->index;
        ms->sch_idx = ret;
    }

    if (o->streamid) {
        char idx[16];
        // The -streamid entries are keyed by the output index as text: the entry "1" with value
        // "0x101" gives stream 1 the id 257. An empty value or trailing text is refused.
        snprintf(idx, sizeof(idx), "%d", ost->index);
        const AVDictionaryEntry* e = ff::av_dict_get(o->streamid, idx, nullptr, 0);
        if (e) {
            char* endp;
            st->id = int(strtol(e->value, &endp, 0));
            if (!*e->value || *endp) {
                ff::av_log(ost, AV_LOG_FATAL, "Invalid stream id: %s\n", e->value);
                return AVERROR(EINVAL);
            }
        }
    }

    ost->par_in = ff::avcodec_parameters_alloc();
    if (!ost->par_in) return AVERROR(ENOMEM);
    ms->last_mux_dts = AV_NOPTS_VALUE;
    ost->st = st;
    ost->ist = ist;
    ost->kf.ref_pts = AV_NOPTS_VALUE;
    ost->par_in->codec_type = type;
    st->codecpar->codec_type = type;

    // This call needs the type and par_in set above, and it decides with enc whether the rest of
    // the function encodes or copies.
    ret = choose_encoder(mux, o, oc, ost, &enc);
    if (ret < 0) {
        ff::av_log(ost, AV_LOG_FATAL, "Error selecting an encoder\n");
        return ret;
    }

    if (enc) {
        ost->enc_ctx = ff::avcodec_alloc_context3(enc);
        if (!ost->enc_ctx) return AVERROR(ENOMEM);
        ret = sch_add_enc(mux->sch, encoder_thread, ost, type == AVMEDIA_TYPE_SUBTITLE ? nullptr : enc_open_from_frame);
        if (ret < 0) return ret;
        // The encoder's index in the scheduler is kept because the filter binding and the links
        // made later refer to the encoder by it.
        ms->sch_idx_enc = ret;
        ret = enc_alloc(&ost->enc, enc, mux->sch, unsigned(ms->sch_idx_enc));
        if (ret < 0) return ret;
        AppendLogName(ms->log_name, enc->name);
    } else {
        // A complex graph delivers decoded frames, and there is no encoded packet to copy.
        if (ofilter) {
            ff::av_log(ost, AV_LOG_ERROR,
                       "Streamcopy requested for output stream fed from a complex filtergraph. Filtering and "
                       "streamcopy cannot be used together.\n");
            return AVERROR(EINVAL);
        }
        AppendLogName(ms->log_name, "copy");
    }

    // Besides the log lines this checks the caller's contract: only an attachment may come without
    // an input stream and without a graph output.
    if (ist)
        ff::av_log(ost, AV_LOG_VERBOSE, "Created %s stream from input stream %d:%d\n", MediaTypeName(type),
                   ist->file_->index, ist->index);
    else if (ofilter)
        ff::av_log(ost, AV_LOG_VERBOSE, "Created %s stream from complex filtergraph %d:[%s]\n", MediaTypeName(type),
                   ofilter->graph ? ofilter->graph->index : -1,
                   ofilter->name ? reinterpret_cast<const char*>(ofilter->name) : "");
    else if (type == AVMEDIA_TYPE_ATTACHMENT)
        ff::av_log(ost, AV_LOG_VERBOSE, "Created %s stream from attached file\n", MediaTypeName(type));
    else
        throw FFmpegException("should never occur");

    ms->pkt = ff::av_packet_alloc();
    if (!ms->pkt) return AVERROR(ENOMEM);

    if (ost->enc_ctx) {
        AVCodecContext* enc_ctx = ost->enc_ctx;
        // Picks from the file's general codec options those that fit this encoder and stream.
        // Local encoder_opts is the working set for all that follows.
        ret = filter_codec_opts(o->g->codec_opts, enc->id, oc, st, enc, &encoder_opts, &mux->enc_opts_used);
        if (ret < 0) goto finish;

        {
            const char* preset = nullptr;
            Match(ost, mux, &o->presets, &preset);
            if (preset) {
                // The preset is read after the command line's options and fills just the missing
                // keys, so an explicit option beats the preset.
                ret = ApplyPresetFile(ost, enc, preset, &encoder_opts);
                if (ret < 0) goto finish;
            }
        }

        Match(ost, mux, &o->autoscale, &autoscale);

        if (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) {
            const char* def = "{fidx} {sidx} {n} {t}";
            struct {
                const SpecifierOptList* path;
                const SpecifierOptList* fmt;
                TEncStats* es;
                int pre;
            } rows[] = {{&o->enc_stats_pre, &o->enc_stats_pre_fmt, &ost->enc_stats_pre, 1},
                        {&o->enc_stats_post, &o->enc_stats_post_fmt, &ost->enc_stats_post, 0},
                        {&o->mux_stats, &o->mux_stats_fmt, &ms->stats, 0}};
            for (auto& r : rows) {
                const char* path = nullptr;
                Match(ost, mux, r.path, &path);
                if (!path) continue;
                // The default format is set again for each row, so that a format found for one
                // kind does not pass to the next.
                const char* fmt = def;
                Match(ost, mux, r.fmt, &fmt);
                ret = enc_stats_init(mux, ost, r.es, r.pre, path, fmt);
                if (ret < 0) goto finish;
            }
        }

        {
            const char* time_base = nullptr;
            Match(ost, mux, &o->enc_time_bases, &time_base);
            if (time_base && type == AVMEDIA_TYPE_SUBTITLE)
                ff::av_log(ost, AV_LOG_WARNING, "-enc_time_base not supported for subtitles, ignoring\n");
            else if (time_base) {
                // "demux" and "filter" are stored as a special numerator with denominator 0. No
                // ratio from the user can look the same, since those must have a positive
                // denominator.
                AVRational q;
                if (!strcmp(time_base, "demux"))
                    q = AVRational{ENC_TIME_BASE_DEMUX, 0};
                else if (!strcmp(time_base, "filter"))
                    q = AVRational{ENC_TIME_BASE_FILTER, 0};
                else {
                    ret = ff::av_parse_ratio(&q, time_base, INT_MAX, 0, nullptr);
                    if (ret < 0 || q.den <= 0) {
                        ff::av_log(ost, AV_LOG_FATAL, "Invalid time base: %s\n", time_base);
                        ret = ret < 0 ? ret : AVERROR(EINVAL);
                        goto finish;
                    }
                    if (q.num < 0)
                        ff::av_log(ost, AV_LOG_WARNING, "-enc_time_base -1 is deprecated, use -enc_time_base demux\n");
                }
                enc_tb = q;
            }
        }

        // This must be asked before the options are applied, because av_opt_set_dict2 removes the
        // entries it uses.
        threads_manual = !!ff::av_dict_get(encoder_opts, "threads", nullptr, 0);
        ret = ff::av_opt_set_dict2(enc_ctx, &encoder_opts, AV_OPT_SEARCH_CHILDREN);
        if (ret < 0) {
            ff::av_log(ost, AV_LOG_ERROR, "Error applying encoder options: %s\n", ErrorCodeText(ret).c_str());
            goto finish;
        }
        // What is left in the dictionary was known neither to the context nor to the encoder, and
        // check_avoptions decides whether that is an error.
        ret = check_avoptions(encoder_opts);
        if (ret < 0) goto finish;
        // In libavcodec a thread count of 0 lets the library choose, while its own default is a
        // single thread.
        if (!threads_manual) enc_ctx->thread_count = 0;
    } else {
        // A copied stream collects options without a codec. They are not applied here but in
        // streamcopy_init, to the input's parameters.
        ret =
            filter_codec_opts(o->g->codec_opts, AV_CODEC_ID_NONE, oc, st, nullptr, &encoder_opts, &mux->enc_opts_used);
        if (ret < 0) goto finish;
    }

    if (o->bitexact)
        ost->bitexact = 1;
    else if (ost->enc_ctx)
        ost->bitexact = !!(ost->enc_ctx->flags & AV_CODEC_FLAG_BITEXACT);

    {
        const char* time_base = nullptr;
        Match(ost, mux, &o->time_bases, &time_base);
        if (time_base) {
            AVRational q;
            if (ff::av_parse_ratio(&q, time_base, INT_MAX, 0, nullptr) < 0 || q.num <= 0 || q.den <= 0) {
                ff::av_log(ost, AV_LOG_FATAL, "Invalid time base: %s\n", time_base);
                ret = AVERROR(EINVAL);
                goto finish;
            }
            // For a copied stream this also stops streamcopy_init from deriving a time base, since
            // it keeps a positive one.
            st->time_base = q;
        }
    }

    ms->max_frames = INT64_MAX;
    Match(ost, mux, &o->max_frames, &ms->max_frames);
    for (int i = 0; i < o->max_frames.nb_opt; i++) {
        const char* p = o->max_frames.opt[i].specifier;
        // An empty specifier matches every type, so a plain -frames limits audio as well. The
        // limit still applies, and the warning is given once for the stream.
        if (!*p && type != AVMEDIA_TYPE_VIDEO) {
            ff::av_log(ost, AV_LOG_WARNING,
                       "Applying unspecific -frames to non video streams, maybe you meant -vframes ?\n");
            break;
        }
    }

    // -1 marks the option as absent, which streamcopy_init tells apart from an explicit 0.
    ms->copy_prior_start = -1;
    Match(ost, mux, &o->copy_prior_start, &ms->copy_prior_start);

    {
        const char* bsfs = nullptr;
        Match(ost, mux, &o->bitstream_filters, &bsfs);
        if (bsfs && *bsfs) {
            ret = ff::av_bsf_list_parse_str(bsfs, &ms->bsf_ctx);
            if (ret < 0) {
                ff::av_log(ost, AV_LOG_ERROR, "Error parsing bitstream filter sequence '%s': %s\n", bsfs,
                           ErrorCodeText(ret).c_str());
                goto finish;
            }
        }
    }

    {
        const char* codec_tag = nullptr;
        Match(ost, mux, &o->codec_tags, &codec_tag);
        if (codec_tag) {
            char* next;
            // The tag may be a number or up to four characters. "avc1" is no number, so its bytes
            // are read in little-endian order as 0x31637661. Shorter text is filled up with zero
            // bytes.
            uint32_t tag = uint32_t(strtol(codec_tag, &next, 0));
            if (*next) {
                uint8_t buf[4] = {0};
                memcpy(buf, codec_tag, std::min<size_t>(sizeof(buf), strlen(codec_tag)));
                tag = AV_RL32(buf);
            }
            st->codecpar->codec_tag = tag;
            // streamcopy_init reads the user's tag from par_in, so this has to be stored before it
            // runs.
            ost->par_in->codec_tag = tag;
            if (ost->enc_ctx) ost->enc_ctx->codec_tag = tag;
        }
    }

    {
        double qscale = -1;
        Match(ost, mux, &o->qscale, &qscale);
        // The default of -1 means not given, as 0 is a usable quality. The scale is turned into
        // the encoder's lambda units with a factor of 118, so 2.5 becomes 295.
        if (ost->enc_ctx && qscale >= 0) {
            ost->enc_ctx->flags |= AV_CODEC_FLAG_QSCALE;
            ost->enc_ctx->global_quality = int(FF_QP2LAMBDA * qscale);
        }
    }

    // Only streams known to the scheduler have a queue. The defaults are 128 packets and a data
    // threshold of 50 MiB, which is 52428800 bytes.
    if (ms->sch_idx >= 0) {
        int max_muxing_queue_size = 128;
        int muxing_queue_data_threshold = 50 * 1024 * 1024;
        Match(ost, mux, &o->max_muxing_queue_size, &max_muxing_queue_size);
        Match(ost, mux, &o->muxing_queue_data_threshold, &muxing_queue_data_threshold);
        sch_mux_stream_buffering(mux->sch, mux->sch_idx, unsigned(ms->sch_idx), size_t(muxing_queue_data_threshold),
                                 max_muxing_queue_size);
    }

    Match(ost, mux, &o->bits_per_raw_sample, &ost->bits_per_raw_sample);
    Match(ost, mux, &o->fix_sub_duration_heartbeat, &ost->fix_sub_duration_heartbeat);
    // Such formats keep the codec's setup data in the file header. The encoder must know this
    // before it opens, because it then puts the data into extradata.
    if ((oc->oformat->flags & AVFMT_GLOBALHEADER) && ost->enc_ctx) ost->enc_ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    Match(ost, mux, &o->copy_initial_nonkeyframes, &ms->copy_initial_nonkeyframes);

    switch (type) {
    case AVMEDIA_TYPE_VIDEO:
        // This comes after the encoder options were applied, so -s, -pix_fmt and the like override
        // the same fields set through general options.
        ret = new_stream_video(mux, o, ost, &keep_pix_fmt, &vsync_method);
        break;
    case AVMEDIA_TYPE_AUDIO:
        ret = new_stream_audio(mux, o, ost);
        break;
    case AVMEDIA_TYPE_SUBTITLE:
        ret = new_stream_subtitle(mux, o, ost);
        break;
    default:
        break;
    }
    if (ret < 0) goto finish;

    // Called for copied streams too, so that a filter option combined with stream copy is
    // reported.
    if (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) {
        ret = ost_get_filters(o, mux, ost, &filters);
        if (ret < 0) goto finish;
    }

    // There are three routes: encoded audio and video pass a filter graph, encoded subtitles go
    // from decoder to encoder directly, and copied streams go from demuxer to muxer. An attachment
    // takes none of them.
    if (ost->enc && (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO)) {
        ret = ost_bind_filter(mux, ms, ofilter, o, &filters, enc_tb, vsync_method, keep_pix_fmt, autoscale,
                              threads_manual);
        if (ret < 0) goto finish;
    } else if (ist) {
        ret = CurrentOutputSourceBindings().ist_output_add(ist, ost);
        if (ret < 0) {
            ff::av_log(ost, AV_LOG_ERROR, "Error binding an input stream\n");
            goto finish;
        }
        // The number names a decoder if the stream is encoded and a demuxer stream if it is
        // copied, which is why the two links below use it differently.
        ms->sch_idx_src = ret;
        if (ost->enc) {
            ret = sch_connect(mux->sch, SCH_DEC_OUT(unsigned(ms->sch_idx_src), 0), SCH_ENC(unsigned(ms->sch_idx_enc)));
            if (ret < 0) goto finish;
            ret = sch_connect(mux->sch, SCH_ENC(unsigned(ms->sch_idx_enc)),
                              SCH_MSTREAM(mux->sch_idx, unsigned(ms->sch_idx)));
            if (ret < 0) goto finish;
        } else {
            ret = sch_connect(mux->sch, SCH_DSTREAM(unsigned(ist->file_->index), unsigned(ms->sch_idx_src)),
                              SCH_MSTREAM(mux->sch_idx, unsigned(ms->sch_idx)));
            if (ret < 0) goto finish;
        }
    }

    if (ist && !ost->enc) {
        ret = streamcopy_init(mux, ms, encoder_opts);
        if (ret < 0) goto finish;
    }

    // The duration is kept together with the input's time base, because the output's may be
    // another. An unknown duration is not positive and leaves the fields alone.
    if (ist && ist->st->duration > 0) {
        ms->stream_duration = ist->st->duration;
        ms->stream_duration_tb = ist->st->time_base;
    }

    // *post is written on success alone, so a caller must not read it after an error.
    if (post) *post = ost;
    ret = 0;

// Success passes here as well. When a simple graph took the filter text, the pointer is already
// null and av_freep does nothing.
finish:
    ff::av_freep(&filters);
    ff::av_dict_free(&encoder_opts);
    return ret;
}

// Reads -force_key_frames for each encoded video stream. It is separate from ost_add because the
// "chapters" form needs the chapters in the output context, which has to be filled before this
// runs.
int process_forced_keyframes(TMuxer* mux, const OptionsContext* o) {
    for (int i = 0; i < mux->nb_streams; i++) {
        TOutputStream* ost = mux->streams[i];
        const char* forced_keyframes = nullptr;
        if (ost->type_ != AVMEDIA_TYPE_VIDEO || !ost->enc_ctx) continue;
        Match(ost, mux, &o->forced_key_frames, &forced_keyframes);
        if (!forced_keyframes) continue;

        if (!strncmp(forced_keyframes, "expr:", 5)) {
            // The evaluator takes the values by position, so this order must match the FKF_
            // indexes. With "expr:gte(t,n_forced*5)" a key frame is forced every five seconds.
            static const char* const const_names[] = {"n", "n_forced", "prev_forced_n", "prev_forced_t", "t", nullptr};
            int ret = ff::av_expr_parse(&ost->kf.pexpr, forced_keyframes + 5, const_names, nullptr, nullptr, nullptr,
                                        nullptr, 0, nullptr);
            if (ret < 0) {
                ff::av_log(ost, AV_LOG_ERROR, "Invalid force_key_frames expression \"%s\"\n", forced_keyframes + 5);
                return ret;
            }
            ost->kf.expr_const_values[FKF_N] = 0;
            ost->kf.expr_const_values[FKF_N_FORCED] = 0;
            // Before the first forced frame there is no previous one. NAN says so, and comparisons
            // with it are false in an expression.
            ost->kf.expr_const_values[FKF_PREV_FORCED_N] = NAN;
            ost->kf.expr_const_values[FKF_PREV_FORCED_T] = NAN;
        } else if (!strcmp(forced_keyframes, "source")) {
            ost->kf.type_ = KF_FORCE_SOURCE;
        } else if (!strcmp(forced_keyframes, "source_no_drop")) {
            ff::av_log(ost, AV_LOG_WARNING,
                       "The 'source_no_drop' value for -force_key_frames is deprecated, use just 'source'\n");
            ost->kf.type_ = KF_FORCE_SOURCE;
        } else {
            // Anything that is not one of the keywords above is read as a list of times, so a
            // misspelt keyword ends as an invalid time.
            int ret = parse_forced_key_frames(ost, &ost->kf, mux, forced_keyframes);
            if (ret < 0) return ret;
        }
    }
    return 0;
}

// Closes the statistics files of the whole job. Streams may share them, so this must wait until
// the last one has finished writing. With the count at 0 afterwards, a second call does nothing.
void of_enc_stats_close(TBaseFFmpeg& job) {
    for (int i = 0; i < job.Fnb_enc_stats_files; i++) {
        ff::av_freep(&job.Fenc_stats_files[i].path);
        ff::avio_closep(&job.Fenc_stats_files[i].io);
    }
    ff::av_freep(&job.Fenc_stats_files);
    job.Fnb_enc_stats_files = 0;
}

// Reads the first preset file of `preset` for the encoder into *opts (keys
// already set stay). 0 or an error.
int ApplyPresetFile(TOutputStream* ost, const AVCodec* codec, const char* preset, AVDictionary** opts) {
    std::vector<std::string> bases;
    // The folders are searched in this order: AVCONV_DATADIR, .avconv in the home folder, and the
    // program's resource folder. An unset variable just drops its folder.
    if (const char* e = getenv("AVCONV_DATADIR")) bases.push_back(e);
    if (const char* e = getenv("HOME")) bases.push_back(std::string(e) + "/.avconv");
    bases.push_back(plat::ResourceDir());
    FILE* f = nullptr;
    for (const std::string& base : bases) {
        // In each folder the encoder's own file comes first: for "fast" and libx264 that is
        // libx264-fast.avpreset, then fast.avpreset. A general file in an earlier folder still
        // wins over a specific one in a later folder.
        for (int pass = 0; pass < 2 && !f; pass++) {
            char name[4096];
            if (pass == 0)
                snprintf(name, sizeof(name), "%s/%s-%s.avpreset", base.c_str(), codec->name, preset);
            else
                snprintf(name, sizeof(name), "%s/%s.avpreset", base.c_str(), preset);
            f = fopen(name, "rb");
        }
        if (f) break;
    }
    if (!f) {
        ff::av_log(ost, AV_LOG_FATAL, "Preset %s specified, but could not be opened.\n", preset);
        return AVERROR(ENOENT);
    }
    std::string line;
    int ret = 0;
    // Handles one finished line. Empty lines and those starting with '#' are skipped. A line
    // without '=' sets ret, which also ends the reading loop.
    auto flush_line = [&]() {
        if (line.empty() || line[0] == '#') {
            line.clear();
            return;
        }
        // The first '=' separates key and value, so a value may contain further ones. Spaces are
        // not trimmed and become part of the key or value.
        const size_t eq = line.find('=');
        if (eq == std::string::npos) {
            ff::av_log(ost, AV_LOG_FATAL, "Invalid line found in the preset file.\n");
            ret = AVERROR(EINVAL);
            return;
        }
        ff::av_dict_set(opts, line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), AV_DICT_DONT_OVERWRITE);
        line.clear();
    };
    int c;
    while (ret == 0 && (c = fgetc(f)) != EOF) {
        // A zero byte ends a line just as a newline does, and carriage returns are dropped, so
        // files with Windows line ends read the same.
        if (c == '\n' || c == 0)
            flush_line();
        else if (c != '\r')
            line += char(c);
    }
    // The last line may lack a newline and would otherwise be lost. After an error it is not
    // processed.
    if (ret == 0) flush_line();
    fclose(f);
    return ret;
}
