// Input files and streams: opening, per-stream options, decoder choice,
// binding to outputs and filters, attachments, closing (see FFmpegDemux.h).
#include "transcoder/FFmpegDemux.h"

#include "engine/AddedProtocols.h"
#include "engine/CmdUtils.h"
#include "engine/FFEntryPoints.h"
#include "engine/FFHandles.h"
#include "engine/FFLog.h"
#include "engine/FFUtils.h"
#include "transcoder/FFmpegDec.h"
#include "platform/Format.h"

#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstring>
#include <sys/stat.h>

namespace {

// --- Log classes --------------------------------------------------------------------------

const char* input_file_item_name(void* obj) {
    // The logging callback gets the bare TInputFile pointer; the name sits in the TDemuxer around
    // it, so the object must be part of a TDemuxer.
    return demuxer_from_ifile(static_cast<TInputFile*>(obj))->log_name;
}

// FFmpeg's logging reads the AVClass pointer at the start of a context and calls item_name on it,
// so ifile_open sets class_ before the first message that uses the file.
const AVClass kInputFileClass = {
    .class_name = "InputFile",
    .item_name = input_file_item_name,
    .option = nullptr,
    .version = LIBAVUTIL_VERSION_INT,
    .log_level_offset_offset = 0,
    .parent_log_context_offset = 0,
    .category = AV_CLASS_CATEGORY_DEMUXER,
    .get_category = nullptr,
    .query_ranges = nullptr,
    .child_next = nullptr,
    .child_class_iterate = nullptr,
};

const char* input_stream_item_name(void* obj) {
    // The name is the one ist_add builds, for example "vist#0:1/h264" for video stream 1 of input
    // 0.
    return ds_from_ist(static_cast<TInputStream*>(obj))->log_name;
}

// Gives a TInputStream its own log context, so messages about one stream carry that stream's name
// and not the file's.
const AVClass kInputStreamClass = {
    .class_name = "InputStream",
    .item_name = input_stream_item_name,
    .option = nullptr,
    .version = LIBAVUTIL_VERSION_INT,
    .log_level_offset_offset = 0,
    .parent_log_context_offset = 0,
    .category = AV_CLASS_CATEGORY_DEMUXER,
    .get_category = nullptr,
    .query_ranges = nullptr,
    .child_next = nullptr,
    .child_class_iterate = nullptr,
};

// --- -discard (AVStream has no AVOptions on 5.1) ------------------------------------------

const char* option_object_name(void*) {
    // Shared by the two option classes below. Their objects are short-lived locals without a name
    // of their own, so a constant serves.
    return "InputStream";
}

// A stand-alone target for the AVOptions parser. The class pointer must stay the first member,
// because the parser finds the option table through it.
struct TDiscardObject {
    const AVClass* av_class;
    int discard;
};

// A named value of the "avdiscard" unit. The parser looks a name up among constants of the
// option's own unit, so this string must equal the unit of the "discard" entry.
#define DISCARD_CONST(n, v)                                                                                            \
    { n, nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = v}, INT_MIN, INT_MAX, AV_OPT_FLAG_DECODING_PARAM, "avdiscard" }

// parse_discard passes the address of entry 0, so "discard" must stay first; the entry with the
// null name ends the table and must stay last.
const AVOption kDiscardOptions[] = {
    {"discard",
     nullptr,
     offsetof(TDiscardObject, discard),
     AV_OPT_TYPE_INT,
     {.i64 = AVDISCARD_DEFAULT},
     INT_MIN,
     INT_MAX,
     AV_OPT_FLAG_DECODING_PARAM,
     "avdiscard"},
    DISCARD_CONST("none", AVDISCARD_NONE),
    DISCARD_CONST("default", AVDISCARD_DEFAULT),
    DISCARD_CONST("noref", AVDISCARD_NONREF),
    DISCARD_CONST("bidir", AVDISCARD_BIDIR),
    DISCARD_CONST("nointra", AVDISCARD_NONINTRA),
    DISCARD_CONST("nokey", AVDISCARD_NONKEY),
    DISCARD_CONST("all", AVDISCARD_ALL),
    {nullptr, nullptr, 0, AV_OPT_TYPE_INT, {.i64 = 0}, 0, 0, 0, nullptr},
};
#undef DISCARD_CONST

// Ties the table to an object the parser accepts. The class name and item name show up in the
// parser's own error messages.
const AVClass kDiscardClass = {
    .class_name = "AVStream",
    .item_name = option_object_name,
    .option = kDiscardOptions,
    .version = LIBAVUTIL_VERSION_INT,
    .log_level_offset_offset = 0,
    .parent_log_context_offset = 0,
    .category = AV_CLASS_CATEGORY_NA,
    .get_category = nullptr,
    .query_ranges = nullptr,
    .child_next = nullptr,
    .child_class_iterate = nullptr,
};

// --- apply_cropping -------------------------------------------------------------------------

struct TCroppingObject {
    // Must stay first, for the same reason as in TDiscardObject.
    const AVClass* av_class;
    // Gives the option table a valid offset. ist_add reads the parsed number from a separate
    // variable, not from here.
    int apply_cropping;
};

// The numbers matter beyond the parser: ist_add turns the codec's cropping on for 1 ("all") and 2
// ("codec"), and off for 0 ("none") and 3 ("container"). Entry 0 is the one handed to the parser.
const AVOption kCroppingOptions[] = {
    {"apply_cropping",
     nullptr,
     offsetof(TCroppingObject, apply_cropping),
     AV_OPT_TYPE_INT,
     {.i64 = 1},
     0,
     3,
     AV_OPT_FLAG_DECODING_PARAM,
     "apply_cropping"},
    {"none", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = 0}, 0, 0, AV_OPT_FLAG_DECODING_PARAM, "apply_cropping"},
    {"all", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = 1}, 0, 0, AV_OPT_FLAG_DECODING_PARAM, "apply_cropping"},
    {"codec", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = 2}, 0, 0, AV_OPT_FLAG_DECODING_PARAM, "apply_cropping"},
    {"container", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = 3}, 0, 0, AV_OPT_FLAG_DECODING_PARAM, "apply_cropping"},
    {nullptr, nullptr, 0, AV_OPT_TYPE_INT, {.i64 = 0}, 0, 0, 0, nullptr},
};

const AVClass kCroppingClass = {
    .class_name = "InputStream",
    .item_name = option_object_name,
    .option = kCroppingOptions,
    .version = LIBAVUTIL_VERSION_INT,
    .log_level_offset_offset = 0,
    .parent_log_context_offset = 0,
    .category = AV_CLASS_CATEGORY_NA,
    .get_category = nullptr,
    .query_ranges = nullptr,
    .child_next = nullptr,
    .child_class_iterate = nullptr,
};

const char* last_str(const SpecifierOptList& sol) {
    // When an option is repeated the last one on the command line wins; null means it was not
    // given.
    return sol.nb_opt ? reinterpret_cast<const char*>(sol.opt[sol.nb_opt - 1].u.str) : nullptr;
}

// --- Decoder choice ------------------------------------------------------------------------

int choose_decoder(TBaseFFmpeg& job, const OptionsContext* o, void* logctx, AVFormatContext* s, AVStream* st,
                   int hwaccel_id, AVHWDeviceType hwaccel_device_type, const AVCodec** pcodec) {
    // The order of preference is a decoder named by the user, then one that supports the requested
    // hardware device, then FFmpeg's default for the codec id.
    const char* codec_name = nullptr;
    opt_match_per_stream_str(logctx, &o->codec_names, s, st, &codec_name);
    if (codec_name) {
        int ret = find_codec(job, codec_name, st->codecpar->codec_type, 0, pcodec);
        if (ret < 0) return ret;
        // The forced decoder may belong to another codec than the container announced. Rewriting
        // the id keeps probing, log names and the later parameter copy in step with the decoder.
        st->codecpar->codec_id = (*pcodec)->id;
        // A decoder of another media type changes the type of the stream only when the job allows
        // recasting.
        if (job.Frecast_media && st->codecpar->codec_type != (*pcodec)->type)
            st->codecpar->codec_type = (*pcodec)->type;
        return 0;
    }
    // HWACCEL_AUTO and HWACCEL_NONE skip this search, and so does the early pass in ifile_open,
    // which has no acceleration settings yet.
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && hwaccel_id == HWACCEL_GENERIC &&
        hwaccel_device_type != AV_HWDEVICE_TYPE_NONE) {
        // Opaque position of the iterator; it has to start at null to begin with the first
        // registered codec.
        void* i = nullptr;
        const AVCodec* c;
        while ((c = ff::av_codec_iterate(&i))) {
            if (c->id != st->codecpar->codec_id || !ff::av_codec_is_decoder(c)) continue;
            // A decoder can list several hardware configurations; the list ends with a null. The
            // first decoder with a matching device type wins, so registration order decides
            // between candidates.
            for (int j = 0;; j++) {
                const AVCodecHWConfig* config = ff::avcodec_get_hw_config(c, j);
                if (!config) break;
                if (config->device_type == hwaccel_device_type) {
                    FFLogWorker.Log(&job, TLogLevel::llVerbose,
                                    plat::FormatC("Selecting decoder '%s' because of requested hwaccel method %s",
                                                  c->name, ff::av_hwdevice_get_type_name(hwaccel_device_type)));
                    *pcodec = c;
                    return 0;
                }
            }
        }
    }
    *pcodec = ff::avcodec_find_decoder(st->codecpar->codec_id);
    // A null decoder is still a success here: a stream that is only copied needs none. ist_use
    // refuses later if decoding is requested.
    return 0;
}

// --- Attachments ---------------------------------------------------------------------------

int dump_attachment(TDemuxer* d, TInputStream* ist, const char* user_name) {
    // The content of an attachment is the stream's extradata, so it can be written right after
    // opening, without reading packets.
    TBaseFFmpeg& job = *d->owner;
    AVStream* st = ist->st;
    // An empty attachment is skipped with a warning and the job goes on.
    if (!st->codecpar->extradata_size) {
        LogFmt(ist, AV_LOG_WARNING, "No extradata to dump.\n");
        return 0;
    }
    const AVDictionaryEntry* e = ff::av_dict_get(st->metadata, "filename", nullptr, 0);
    // An empty user name counts as none. The distinction matters below: a tag name gets the
    // "file:" prefix and the extra check for an existing file, while a user's name is used as
    // given.
    const bool from_tag = !(user_name && *user_name);
    // With no user name, a tag "fonts/Title.ttf" gives the name "Title.ttf" and the URL
    // "file:Title.ttf".
    const std::string name = attachment_file_name(user_name, e ? e->value : nullptr);
    // Empty has two causes, told apart for the message: a tag that is there but was refused, or no
    // name from either source.
    if (name.empty()) {
        if (from_tag && e && *e->value)
            LogFmt(ist, AV_LOG_FATAL, "The attachment's 'filename' tag '%s' is not a usable file name\n", e->value);
        else
            LogFmt(ist, AV_LOG_FATAL, "No filename specified and no 'filename' tag\n");
        return AVERROR(EINVAL);
    }

    // A name from the file itself is a plain name in the current folder:
    // opened through the file protocol, and an existing file is replaced
    // only when -y allows it.
    std::string url = from_tag ? "file:" + name : name;
    int ret = assert_file_overwrite(job, url.c_str());
    if (ret < 0) return ret;
    if (from_tag && !job.Ffile_overwrite) {
        struct stat sb {};
        // lstat looks at the entry itself and does not follow links, so a dangling symbolic link
        // also counts as an existing file.
        if (::lstat(name.c_str(), &sb) == 0) {
            LogFmt(ist, AV_LOG_FATAL,
                   "File '%s' already exists; use -y to overwrite it with the attachment named by the file\n",
                   name.c_str());
            return AVERROR(EEXIST);
        }
    }

    AVIOContext* out = nullptr;
    AVIOInterruptCB cb = WriteInterruptCB(job);
    // The write clock is stamped before and after the open, and both ways out below put it back to
    // kClockIdle, so it does not stay running once the file is done.
    job.StampWrite(ff::av_gettime_relative());
    ret = ff::avio_open2(&out, url.c_str(), AVIO_FLAG_WRITE, &cb, nullptr);
    job.StampWrite(ff::av_gettime_relative());
    if (ret < 0) {
        LogFmt(ist, AV_LOG_FATAL, "Could not open file %s for writing.\n", name.c_str());
        job.StampWrite(TBaseFFmpeg::kClockIdle);
        return ret;
    }
    ff::avio_write(out, st->codecpar->extradata, st->codecpar->extradata_size);
    // avio_write returns nothing and may only buffer; closing flushes, so a failed write such as a
    // full disk is reported by this result.
    ret = ff::avio_closep(&out);
    job.StampWrite(TBaseFFmpeg::kClockIdle);
    if (ret < 0) return ret;
    LogFmt(ist, AV_LOG_INFO, "Wrote attachment (%d bytes) to '%s'\n", st->codecpar->extradata_size, name.c_str());
    return 0;
}

// --- Streams -------------------------------------------------------------------------------

int ist_use(TInputStream* ist, int decoding_needed, const ViewSpecifier* vs, SchedulerNode* src) {
    // Marks a stream as used and sets *src to the scheduler node that delivers its data. It may be
    // called many times for one stream: the first call registers the stream, the first decoding
    // call creates the decoder, later calls reuse both. decoding_needed is 0 for stream copy, 1
    // for an encoder or simple filter graph, 2 for a complex one.
    TDemuxStream* ds = ds_from_ist(ist);
    TDemuxer* d = demuxer_from_ifile(ist->file_);
    int ret;

    // Set by -vn, -an, -sn, -dn or "-discard all". An explicit request for such a stream is an
    // error and does not quietly enable it again.
    if (ist->user_set_discard == AVDISCARD_ALL) {
        LogFmt(ist, AV_LOG_ERROR, "Cannot %s a disabled input stream\n", decoding_needed ? "decode" : "streamcopy");
        return AVERROR(EINVAL);
    }
    // ist_add accepts streams without a decoder, so the missing decoder becomes an error only at
    // this point.
    if (decoding_needed && !ist->avdec) {
        LogFmt(ist, AV_LOG_ERROR, "Decoding requested, but no decoder found for: %s\n",
               ff::avcodec_get_name(ist->par->codec_id));
        return AVERROR(EINVAL);
    }

    // Scheduler indices follow the order of first use, not the container's numbering. If stream 2
    // is the first one used, it is also the first one registered, so sch_idx_stream and ist->index
    // can differ.
    if (ds->sch_idx_stream < 0) {
        ret = sch_add_demux_stream(d->sch, unsigned(d->index));
        if (ret < 0) return ret;
        ds->sch_idx_stream = ret;
    }
    // The flag is cleared on first use, so a stream with several consumers counts once in
    // nb_streams_used.
    if (ds->discard) {
        ds->discard = 0;
        d->nb_streams_used++;
    }
    // ist_add left the stream at AVDISCARD_ALL; from here on the demuxer delivers its packets,
    // filtered by the level the user chose.
    ist->st->discard = AVDiscard(ist->user_set_discard);
    // The values combine as bits: one use by an encoder and one by a complex graph give 1 | 2 = 3.
    ds->decoding_needed |= decoding_needed;
    ds->streamcopy_needed |= !decoding_needed;

    // One decoder serves all decoding consumers of the stream. Its options are fixed by the first
    // request, so whatever affects them has to be set before this point.
    if (decoding_needed && ds->sch_idx_dec < 0) {
        const int is_audio = ist->st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
        // Multiplying a flag by !!condition yields the flag or 0. The end timestamp is requested
        // just for audio of a looped input, and formats marked AVFMT_NOTIMESTAMPS have their
        // timestamps treated as unreliable.
        ds->dec_opts.flags |= (!!ist->fix_sub_duration * DECODER_FLAG_FIX_SUB_DURATION) |
                              (!!(d->ctx->iformat->flags & AVFMT_NOTIMESTAMPS) * DECODER_FLAG_TS_UNRELIABLE) |
                              (!!(d->loop && is_audio) * DECODER_FLAG_SEND_END_TS) |
                              (ist->top_field_first >= 0 ? DECODER_FLAG_TOP_FIELD_FIRST : 0);
        // A rate given by the user is forced; without one the container's average rate is passed
        // as a mere hint, without the flag.
        if (ist->framerate.num) {
            ds->dec_opts.flags |= DECODER_FLAG_FRAMERATE_FORCED;
            ds->dec_opts.framerate = ist->framerate;
        } else {
            ds->dec_opts.framerate = ist->st->avg_frame_rate;
        }
        if (ist->par->codec_id == AV_CODEC_ID_DVB_SUBTITLE && (ds->decoding_needed & 1)) {
            // AV_DICT_DONT_OVERWRITE keeps a compute_edt value that the user set.
            ff::av_dict_set(&ds->decoder_opts, "compute_edt", "1", AV_DICT_DONT_OVERWRITE);
            if (ds->decoding_needed & 2)
                LogFmt(ist, AV_LOG_WARNING,
                       "Warning using DVB subtitles for filtering and output at the same time is not fully "
                       "supported, also see -compute_edt [0or1]\n");
        }
        // Gives "0:1" for stream 1 of input 0. dec_opts.name points at this buffer, so it lives in
        // the stream object; ist_filter_add copies the same text for its filter input.
        std::snprintf(ds->dec_name, sizeof(ds->dec_name), "%d:%d", ist->file_->index, ist->index);
        ds->dec_opts.name = ds->dec_name;
        ds->dec_opts.codec = ist->avdec;
        // The codec parameters, the log parent and the matrix are passed as plain pointers into
        // the stream, which is why ist_free releases the decoder before them.
        ds->dec_opts.par = ist->par;
        ds->dec_opts.log_parent = ist;
        ds->dec_opts.display_matrix = ds->have_display_matrix ? ds->display_matrix : nullptr;

        // dec_init receives this frame for the decoder's parameters; ist_filter_add later copies
        // format, size and audio layout from it into a filter's fallback frame.
        ds->decoded_params = ff::av_frame_alloc();
        if (!ds->decoded_params) return AVERROR(ENOMEM);

        // A result of zero or more is the decoder's index in the scheduler; a negative one is an
        // error.
        ret = dec_init(&ist->decoder, d->sch, &ds->decoder_opts, &ds->dec_opts, ds->decoded_params);
        if (ret < 0) return ret;
        ds->sch_idx_dec = ret;

        // Joins the demuxer's output for this stream to the decoder's input. Both ends must
        // already be registered, hence its place after dec_init.
        ret = sch_connect(d->sch, SCH_DSTREAM(unsigned(ist->file_->index), unsigned(ds->sch_idx_stream)),
                          SCH_DEC_IN(unsigned(ds->sch_idx_dec)));
        if (ret < 0) return ret;
        d->have_audio_dec |= is_audio;
    }

    // For video the decoder picks the output node, because a particular view can be requested.
    // Other decoded streams use output 0, and a copied stream takes its packets straight from the
    // demuxer.
    if (decoding_needed && ist->par->codec_type == AVMEDIA_TYPE_VIDEO) {
        ret = dec_request_view(ist->decoder, vs, src);
        if (ret < 0) return ret;
    } else {
        *src = decoding_needed ? SCH_DEC_OUT(unsigned(ds->sch_idx_dec), 0)
                               : SCH_DSTREAM(unsigned(ist->file_->index), unsigned(ds->sch_idx_stream));
    }
    return 0;
}

int add_display_matrix(TDemuxStream* ds, const OptionsContext* o, AVFormatContext* ic) {
    AVStream* st = ds->st;
    // DBL_MAX and -1 stand for "not given", so an explicit 0 still counts as a request and
    // replaces the container's matrix with an unrotated one.
    double rotation = DBL_MAX;
    int hflip = -1, vflip = -1;
    opt_match_per_stream_dbl(ds, &o->display_rotations, ic, st, &rotation);
    opt_match_per_stream_int(ds, &o->display_hflips, ic, st, &hflip);
    opt_match_per_stream_int(ds, &o->display_vflips, ic, st, &vflip);
    if (rotation == DBL_MAX && hflip == -1 && vflip == -1) return 0;

    // 5.1: the matrix goes to the stream's side data.
    uint8_t* sd = ff::av_stream_new_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, sizeof(int32_t) * 9);
    if (!sd) {
        LogFmt(ds, AV_LOG_FATAL, "Failed to generate a display matrix!\n");
        return AVERROR(ENOMEM);
    }
    auto* m = reinterpret_cast<int32_t*>(sd);
    // The sign is reversed: an option value of 90 is passed as -90. This call fills the whole
    // matrix, so the flips must come after it or they would be lost.
    ff::av_display_rotation_set(m, -(rotation == DBL_MAX ? 0.0 : rotation));
    // Both -1 (not given) and 0 mean no flip.
    ff::av_display_matrix_flip(m, hflip > 0, vflip > 0);
    return 0;
}

// Copies the stream's matrix to where the decoder options can point at it. It must run after
// add_display_matrix, so that a matrix from the options takes the place of the container's.
void keep_stream_display_matrix(TDemuxStream* ds) {
    size_t size = 0;
    const uint8_t* sd = ff::av_stream_get_side_data(ds->st, AV_PKT_DATA_DISPLAYMATRIX, &size);
    // Missing or too short side data leaves have_display_matrix at 0, and ist_use then passes a
    // null matrix.
    if (sd && size >= sizeof(ds->display_matrix)) {
        std::memcpy(ds->display_matrix, sd, sizeof(ds->display_matrix));
        ds->have_display_matrix = 1;
    }
}

int ist_add(TBaseFFmpeg& job, const OptionsContext* o, TDemuxer* d, AVStream* st, AVDictionary** opts_used) {
    AVFormatContext* ic = d->ctx;
    AVCodecParameters* par = st->codecpar;
    int ret;

    // Value initialization starts the fields without an initializer at zero or null. ist_free
    // depends on this when it clears a stream whose setup stopped halfway.
    auto* ds = new (std::nothrow) TDemuxStream{};
    if (!ds) return AVERROR(ENOMEM);
    // The stream joins the file's list before it is set up. After that, an error can simply
    // return, because ifile_close finds and frees the unfinished stream; until then it has to be
    // deleted here.
    if (GROW_ARRAY(d->streams, d->nb_streams) < 0) {
        delete ds;
        return AVERROR(ENOMEM);
    }
    d->streams[d->nb_streams - 1] = ds;

    TInputStream* ist = ds;
    ist->class_ = &kInputStreamClass;
    ist->file_ = d;
    ist->index = st->index;
    ist->st = st;
    ist->top_field_first = -1;
    ist->user_set_discard = AVDISCARD_NONE;
    // -1 means not registered with the scheduler yet; ist_use tests for it.
    ds->sch_idx_stream = -1;
    ds->sch_idx_dec = -1;
    // A stream starts out unused and its packets are dropped in the demuxer until ist_use is
    // called. ist_find_unbound relies on this flag to find free streams.
    ds->discard = 1;
    st->discard = AVDISCARD_ALL;
    ds->first_dts = AV_NOPTS_VALUE;
    ds->next_dts = AV_NOPTS_VALUE;
    ds->dts.store(AV_NOPTS_VALUE);
    ds->dec_opts.time_base = st->time_base;
    ds->dec_opts.hwaccel_output_format = AV_PIX_FMT_NONE;
    ds->dec_opts.hwaccel_device_type = AV_HWDEVICE_TYPE_NONE;
    {
        // The first letter of the media type leads the name, so audio stream 2 of input 0 starts
        // with "aist#0:2/". An unknown type has no string and shows as '?'.
        const char* type = ff::av_get_media_type_string(par->codec_type);
        std::snprintf(ds->log_name, sizeof(ds->log_name), "%cist#%d:%d/%s", type ? type[0] : '?', d->index, st->index,
                      ff::avcodec_get_name(par->codec_id));
    }

    // Defaults are set before each lookup in this method, so a stream that no option matches keeps
    // them; 1.0 leaves timestamps unscaled.
    ds->ts_scale = 1.0;
    opt_match_per_stream_dbl(ist, &o->ts_scale, ic, st, &ds->ts_scale);

    ds->autorotate = 1;
    opt_match_per_stream_int(ist, &o->autorotate, ic, st, &ds->autorotate);

    ds->apply_cropping = 1;
    {
        const char* apply_cropping = nullptr;
        opt_match_per_stream_str(ist, &o->apply_cropping, ic, st, &apply_cropping);
        if (apply_cropping) {
            // The object just gives the parser its option table; the result arrives in val. Names
            // and numbers are both accepted within 0 to 3, so "codec" gives 2.
            TCroppingObject obj{&kCroppingClass, 1};
            int val = 0;
            ret = ff::av_opt_eval_int(&obj, &kCroppingOptions[0], apply_cropping, &val);
            if (ret < 0) {
                LogFmt(ist, AV_LOG_ERROR, "Invalid apply_cropping value '%s'.\n", apply_cropping);
                return ret;
            }
            ds->apply_cropping = val;
        }
    }

    {
        const char* codec_tag = nullptr;
        opt_match_per_stream_str(ist, &o->codec_tags, ic, st, &codec_tag);
        if (codec_tag) {
            char* next = nullptr;
            // Base 0 accepts decimal, octal and hexadecimal, so "0x1B" is tag 27. Characters left
            // over after the number mean that the text is a four-character code.
            uint32_t tag = uint32_t(std::strtol(codec_tag, &next, 0));
            if (*next) {
                // Up to four characters of the tag, zero-padded.
                uint8_t buf[4] = {0, 0, 0, 0};
                for (size_t i = 0; i < sizeof(buf) && codec_tag[i]; ++i)
                    buf[i] = uint8_t(codec_tag[i]);
                // The first character goes into the lowest byte, as in FFmpeg's own tags: "avc1"
                // becomes 0x31637661.
                tag = uint32_t(buf[0]) | uint32_t(buf[1]) << 8 | uint32_t(buf[2]) << 16 | uint32_t(buf[3]) << 24;
            }
            // Written to the container's parameters before they are copied to ist->par further
            // down, so decoder and stream copy see the new tag.
            st->codecpar->codec_tag = tag;
        }
    }

    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
        ret = add_display_matrix(ds, o, ic);
        if (ret < 0) return ret;

        const char* hwaccel = nullptr;
        const char* hwaccel_output_format = nullptr;
        const char* hwaccel_device = nullptr;
        opt_match_per_stream_str(ist, &o->hwaccels, ic, st, &hwaccel);
        opt_match_per_stream_str(ist, &o->hwaccel_output_formats, ic, st, &hwaccel_output_format);
        // For "cuvid", "qsv" and "mediacodec" the output format defaults to the hardware format. A
        // format given by the user takes precedence over all three.
        if (!hwaccel_output_format && hwaccel && !std::strcmp(hwaccel, "cuvid")) {
            LogFmt(ist, AV_LOG_WARNING,
                   "WARNING: defaulting hwaccel_output_format to cuda for compatibility with old commandlines. "
                   "This behaviour is DEPRECATED and will be removed in the future. Please explicitly set "
                   "\"-hwaccel_output_format cuda\".\n");
            ds->dec_opts.hwaccel_output_format = AV_PIX_FMT_CUDA;
        } else if (!hwaccel_output_format && hwaccel && !std::strcmp(hwaccel, "qsv")) {
            LogFmt(ist, AV_LOG_WARNING,
                   "WARNING: defaulting hwaccel_output_format to qsv for compatibility with old commandlines. "
                   "This behaviour is DEPRECATED and will be removed in the future. Please explicitly set "
                   "\"-hwaccel_output_format qsv\".\n");
            ds->dec_opts.hwaccel_output_format = AV_PIX_FMT_QSV;
        } else if (!hwaccel_output_format && hwaccel && !std::strcmp(hwaccel, "mediacodec")) {
            ds->dec_opts.hwaccel_output_format = AV_PIX_FMT_MEDIACODEC;
        } else if (hwaccel_output_format) {
            ds->dec_opts.hwaccel_output_format = ff::av_get_pix_fmt(hwaccel_output_format);
            if (ds->dec_opts.hwaccel_output_format == AV_PIX_FMT_NONE)
                LogFmt(ist, AV_LOG_FATAL, "Unrecognised hwaccel output format: %s\n", hwaccel_output_format);
        }

        if (hwaccel) {
            // Both names are aliases of the CUDA device type. The replacement has to follow the
            // tests above, which still need to recognize "cuvid".
            if (!std::strcmp(hwaccel, "nvdec") || !std::strcmp(hwaccel, "cuvid")) hwaccel = "cuda";
            if (!std::strcmp(hwaccel, "none")) {
                ds->dec_opts.hwaccel_id = HWACCEL_NONE;
            } else if (!std::strcmp(hwaccel, "auto")) {
                ds->dec_opts.hwaccel_id = HWACCEL_AUTO;
            } else {
                // Other names are looked up as device types, for instance "vaapi".
                const AVHWDeviceType type = ff::av_hwdevice_find_type_by_name(hwaccel);
                if (type != AV_HWDEVICE_TYPE_NONE) {
                    ds->dec_opts.hwaccel_id = HWACCEL_GENERIC;
                    ds->dec_opts.hwaccel_device_type = type;
                }
                // Still zero when the lookup found no device type; the supported names are then
                // listed and the file is refused.
                if (!ds->dec_opts.hwaccel_id) {
                    LogFmt(ist, AV_LOG_FATAL, "Unrecognized hwaccel: %s.\n", hwaccel);
                    LogFmt(ist, AV_LOG_FATAL, "Supported hwaccels: ");
                    AVHWDeviceType t = AV_HWDEVICE_TYPE_NONE;
                    while ((t = ff::av_hwdevice_iterate_types(t)) != AV_HWDEVICE_TYPE_NONE)
                        LogFmt(ist, AV_LOG_FATAL, "%s ", ff::av_hwdevice_get_type_name(t));
                    LogFmt(ist, AV_LOG_FATAL, "\n");
                    return AVERROR(EINVAL);
                }
            }
        }
        opt_match_per_stream_str(ist, &o->hwaccel_devices, ic, st, &hwaccel_device);
        if (hwaccel_device) {
            // A copy from FFmpeg's allocator, owned by the stream and released with av_freep in
            // ist_free.
            ds->dec_opts.hwaccel_device = ff::av_strdup(hwaccel_device);
            if (!ds->dec_opts.hwaccel_device) return AVERROR(ENOMEM);
        }
    }

    // Has to follow the acceleration settings, because a generic device type influences which
    // decoder is taken.
    ret = choose_decoder(job, o, ist, ic, st, ds->dec_opts.hwaccel_id, ds->dec_opts.hwaccel_device_type, &ist->avdec);
    if (ret < 0) return ret;
    if (ist->avdec) {
        // Collects the codec options that apply to this stream and decoder. opts_used gathers the
        // matched ones over all streams, so that ifile_open can report those that matched nowhere.
        ret = filter_codec_opts(o->g->codec_opts, ist->st->codecpar->codec_id, ic, st, ist->avdec, &ds->decoder_opts,
                                opts_used);
        if (ret < 0) return ret;
    }

    if (o->bitexact) ds->dec_opts.flags |= DECODER_FLAG_BITEXACT;
    // Replaces any value already in the dictionary. "all" (1) and "codec" (2) give "1"; "none" (0)
    // and "container" (3) give "0".
    ff::av_dict_set(&ds->decoder_opts, "apply_cropping", ds->apply_cropping && ds->apply_cropping != 3 ? "1" : "0", 0);
    // An attached picture is typically a single packet. Frame threading delays output and brings
    // nothing there, so it is taken out of the thread types.
    if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) ff::av_dict_set(&ds->decoder_opts, "thread_type", "-frame", 0);

    switch (par->codec_type) {
    case AVMEDIA_TYPE_VIDEO: {
        const char* framerate = nullptr;
        opt_match_per_stream_str(ist, &o->frame_rates, ic, st, &framerate);
        if (framerate) {
            // A nonzero numerator in ist->framerate is what later marks the rate as forced in
            // ist_use.
            ret = ff::av_parse_video_rate(&ist->framerate, framerate);
            if (ret < 0) {
                LogFmt(ist, AV_LOG_ERROR, "Error parsing framerate %s.\n", framerate);
                return ret;
            }
        }
        opt_match_per_stream_int(ist, &o->top_field_first, ic, st, &ist->top_field_first);
        break;
    }
    case AVMEDIA_TYPE_AUDIO: {
        const char* ch_layout_str = nullptr;
        opt_match_per_stream_str(ist, &o->audio_ch_layouts, ic, st, &ch_layout_str);
        if (ch_layout_str) {
            AVChannelLayout ch_layout{};
            ret = ff::av_channel_layout_from_string(&ch_layout, ch_layout_str);
            if (ret < 0) {
                LogFmt(ist, AV_LOG_ERROR, "Error parsing channel layout %s.\n", ch_layout_str);
                return ret;
            }
            // A stream with an unknown channel count accepts any layout; otherwise the counts must
            // agree. "5.1" has six channels and is refused for a stereo stream.
            if (par->ch_layout.nb_channels <= 0 || par->ch_layout.nb_channels == ch_layout.nb_channels) {
                ff::av_channel_layout_uninit(&par->ch_layout);
                // A plain struct copy hands over whatever the layout owns, so the local must not
                // be uninitialized afterwards. The refusing branch keeps ownership and frees it.
                par->ch_layout = ch_layout;
            } else {
                LogFmt(ist, AV_LOG_ERROR, "Specified channel layout '%s' has %d channels, but input has %d channels.\n",
                       ch_layout_str, ch_layout.nb_channels, par->ch_layout.nb_channels);
                ff::av_channel_layout_uninit(&ch_layout);
                return AVERROR(EINVAL);
            }
        } else {
            // By default a layout is guessed for any channel count. With a limit of 2, a
            // six-channel stream without a layout stays unspecified.
            int guess_layout_max = INT_MAX;
            opt_match_per_stream_int(ist, &o->guess_layout_max, ic, st, &guess_layout_max);
            if (par->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC && par->ch_layout.nb_channels > 0 &&
                par->ch_layout.nb_channels <= guess_layout_max) {
                // Saved first, because uninitializing the layout clears its channel count.
                const int nb = par->ch_layout.nb_channels;
                ff::av_channel_layout_uninit(&par->ch_layout);
                ff::av_channel_layout_default(&par->ch_layout, nb);
                // Some channel counts have no default layout and stay unspecified; the warning is
                // for an actual guess.
                if (par->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) {
                    char layout_name[256];
                    ff::av_channel_layout_describe(&par->ch_layout, layout_name, sizeof(layout_name));
                    LogFmt(ist, AV_LOG_WARNING, "Guessed Channel Layout: %s\n", layout_name);
                }
            }
        }
        break;
    }
    case AVMEDIA_TYPE_DATA:
    case AVMEDIA_TYPE_SUBTITLE: {
        opt_match_per_stream_int(ist, &o->fix_sub_duration, ic, st, &ist->fix_sub_duration);
        const char* canvas_size = nullptr;
        opt_match_per_stream_str(ist, &o->canvas_sizes, ic, st, &canvas_size);
        if (canvas_size) {
            // Stored in the container's parameters and copied to ist->par below, from where
            // ist_filter_add takes the size for rendering subtitles as video.
            ret = ff::av_parse_video_size(&par->width, &par->height, canvas_size);
            if (ret < 0) {
                LogFmt(ist, AV_LOG_FATAL, "Invalid canvas size: %s.\n", canvas_size);
                return ret;
            }
        }
        break;
    }
    case AVMEDIA_TYPE_ATTACHMENT:
    case AVMEDIA_TYPE_UNKNOWN:
        break;
    default:
        throw FFmpegExceptionCreate(ist, AV_LOG_FATAL, "Never occur");
    }

    {
        // -vn / -an / -sn / -dn, then -discard.
        if ((o->video_disable && par->codec_type == AVMEDIA_TYPE_VIDEO) ||
            (o->audio_disable && par->codec_type == AVMEDIA_TYPE_AUDIO) ||
            (o->subtitle_disable && par->codec_type == AVMEDIA_TYPE_SUBTITLE) ||
            (o->data_disable && par->codec_type == AVMEDIA_TYPE_DATA))
            ist->user_set_discard = AVDISCARD_ALL;
        const char* discard_str = nullptr;
        opt_match_per_stream_str(ist, &o->discard, ic, st, &discard_str);
        if (discard_str) {
            int discard = 0;
            ret = parse_discard(discard_str, &discard);
            if (ret < 0) {
                LogFmt(ist, AV_LOG_ERROR, "Error parsing discard %s.\n", discard_str);
                return ret;
            }
            // Comes last and so overrides the disabling options: "-vn -discard none" leaves video
            // streams available.
            ist->user_set_discard = discard;
        }
    }

    {
        // -1 means not given. ist_filter_add tests for nonzero, so reinitialization is on by
        // default and an explicit 0 turns it off.
        int reinit = -1;
        opt_match_per_stream_int(ist, &o->reinit_filters, ic, st, &reinit);
        ds->reinit_filters = reinit;
    }

    // The stream's own copy, made after the options above have edited the container's parameters.
    // Bitstream filters change this copy and leave st->codecpar alone.
    ist->par = ff::avcodec_parameters_alloc();
    if (!ist->par) return AVERROR(ENOMEM);
    ret = ff::avcodec_parameters_copy(ist->par, par);
    if (ret < 0) {
        LogFmt(ist, AV_LOG_ERROR, "Error exporting stream parameters.\n");
        return ret;
    }
    // An aspect ratio stored at the container level takes precedence over the one in the codec
    // parameters.
    if (st->sample_aspect_ratio.num) ist->par->sample_aspect_ratio = st->sample_aspect_ratio;

    {
        const char* bsfs = nullptr;
        opt_match_per_stream_str(ist, &o->bitstream_filters, ic, st, &bsfs);
        if (bsfs) {
            ret = ff::av_bsf_list_parse_str(bsfs, &ds->bsf);
            if (ret < 0) {
                LogFmt(ist, AV_LOG_ERROR, "Error parsing bitstream filter sequence '%s': %s\n", bsfs,
                       ErrorCodeText(ret).c_str());
                return ret;
            }
            // Input parameters and time base must be in place before av_bsf_init, which reads them
            // to work out par_out.
            ret = ff::avcodec_parameters_copy(ds->bsf->par_in, ist->par);
            if (ret < 0) return ret;
            ds->bsf->time_base_in = st->time_base;
            ret = ff::av_bsf_init(ds->bsf);
            if (ret < 0) {
                LogFmt(ist, AV_LOG_ERROR, "Error initializing bitstream filters: %s\n", ErrorCodeText(ret).c_str());
                return ret;
            }
            // Consumers receive packets after the filters, so the stream must advertise the
            // parameters that come out of the chain.
            ret = ff::avcodec_parameters_copy(ist->par, ds->bsf->par_out);
            if (ret < 0) return ret;
        }
    }

    // Taken from the final parameters, in case a bitstream filter changed the codec id.
    ds->codec_desc = ff::avcodec_descriptor_get(ist->par->codec_id);
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) keep_stream_display_matrix(ds);
    return 0;
}

// Also frees streams that ist_add left unfinished: the FFmpeg release calls accept null pointers.
void ist_free(TInputStream** pist) {
    TInputStream* ist = *pist;
    if (!ist) return;
    TDemuxStream* ds = ds_from_ist(ist);
    // First, because the decoder was given pointers to the parameters, name and matrix that live
    // in this stream.
    dec_free(&ist->decoder);
    ff::av_dict_free(&ds->decoder_opts);
    ff::av_freep(&ist->filters);
    ff::av_freep(&ist->outputs);
    ff::av_freep(&ds->dec_opts.hwaccel_device);
    ff::avcodec_parameters_free(&ist->par);
    ff::av_frame_free(&ds->decoded_params);
    ff::av_bsf_free(&ds->bsf);
    // Deleted as the TDemuxStream that ist_add allocated, not through the TInputStream pointer.
    delete ds;
    *pist = nullptr;
}

// Interrupt callback of the job (the read callback record has its layout).
AVIOInterruptCB job_read_cb(TBaseFFmpeg& job) {
    return ReadInterruptCB(job);
}

} // namespace

// --- Public operations -------------------------------------------------------------------------

int parse_discard(const char* text, int* discard) {
    // Turns a name or number into an AVDiscard value, so "nokey" gives AVDISCARD_NONKEY. On
    // failure *discard is left untouched.
    TDiscardObject obj{&kDiscardClass, AVDISCARD_DEFAULT};
    int val = 0;
    const int ret = ff::av_opt_eval_int(&obj, &kDiscardOptions[0], text, &val);
    if (ret < 0) return ret;
    *discard = val;
    return 0;
}

bool codec_is_field_coded(AVCodecID id) {
    // The codecs whose parsers count fields in repeat_pict (a frame picture
    // has repeat_pict 1). MPEG-1 video has no fields: its parser leaves
    // repeat_pict at 0, which would halve every estimate.
    switch (id) {
    case AV_CODEC_ID_MPEG2VIDEO:
    case AV_CODEC_ID_H264:
    case AV_CODEC_ID_VC1:
    case AV_CODEC_ID_WMV3:
        return true;
    default:
        return false;
    }
}

// Returns an empty string when no usable name exists, which dump_attachment reports as an error. A
// user's name is returned unchanged, folders included; the checks below apply to names from the
// file.
std::string attachment_file_name(const char* user_name, const char* tag_name) {
    if (user_name && *user_name) return user_name;
    if (!tag_name) return "";
    // The last component of the tag, with either separator.
    std::string name = tag_name;
    const size_t slash = name.find_last_of("/\\");
    // "C:\fonts\a.ttf" becomes "a.ttf", while "fonts/" leaves nothing and is refused on the next
    // line.
    if (slash != std::string::npos) name.erase(0, slash + 1);
    // "." and ".." name folders, not files.
    if (name.empty() || name == "." || name == "..") return "";
    // The type must be unsigned: bytes of UTF-8 names are 0x80 and above, and as signed values
    // they would be negative and fail the test for control characters.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f) return "";
    return name;
}

// The steps depend on each other: register the file, settle the time options, open, probe, seek,
// then add the streams, which copy what probing found, and finally write attachments. On an error
// the file stays in the job's list.
int ifile_open(TBaseFFmpeg& job, const OptionsContext* o, const char* filename, Scheduler* sch) {
    int ret;

    auto* d = new (std::nothrow) TDemuxer{};
    if (!d) return AVERROR(ENOMEM);
    // The file is listed before anything else can fail, so ifile_close can release a half-opened
    // one. If the list cannot grow, nothing else knows the object and it is deleted here.
    if (GROW_ARRAY(job.Finput_files, job.Fnb_input_files) < 0) {
        delete d;
        return AVERROR(ENOMEM);
    }
    job.Finput_files[job.Fnb_input_files - 1] = d;
    TInputFile* f = d;
    f->class_ = &kInputFileClass;
    f->index = job.Fnb_input_files - 1;
    f->start_time = AV_NOPTS_VALUE;
    f->input_sync_ref = -1;
    d->owner = &job;
    d->rate_emu_origin.store(AV_NOPTS_VALUE);
    d->last_ts = AV_NOPTS_VALUE;
    // Just "in#0" for now, so early messages have a name; the format name is appended once the
    // file is open.
    std::snprintf(d->log_name, sizeof(d->log_name), "in#%d", f->index);

    // ist_use addresses this demuxer in the scheduler by the file's index, so demuxers must be
    // registered in the order in which files are added to the job.
    ret = sch_add_demux(sch, input_thread, d);
    if (ret < 0) return ret;
    d->sch = sch;

    int64_t recording_time = o->recording_time;
    int64_t stop_time = o->stop_time;
    const int64_t start_time_eof_opt = o->start_time_eof;
    int64_t start_time = o->start_time;
    int64_t start_time_eof = start_time_eof_opt;

    // INT64_MAX means not given. A duration (-t) wins over an end position (-to).
    if (stop_time != INT64_MAX && recording_time != INT64_MAX) {
        stop_time = INT64_MAX;
        LogFmt(d, AV_LOG_WARNING, "-t and -to cannot be used together; using -t.\n");
    }
    // An end position becomes a duration: -ss 10 with -to 25 reads 15 seconds. Without -ss the
    // start counts as 0, and an end at or before the start is refused.
    if (stop_time != INT64_MAX && recording_time == INT64_MAX) {
        const int64_t start = start_time == AV_NOPTS_VALUE ? 0 : start_time;
        if (stop_time <= start) {
            LogFmt(d, AV_LOG_ERROR, "-to value smaller than -ss; aborting.\n");
            return AVERROR(EINVAL);
        }
        recording_time = stop_time - start;
    }

    const AVInputFormat* file_iformat = nullptr;
    bool own_format = false;
    if (o->format) {
        // The program's own formats are searched first, so they take precedence over FFmpeg
        // formats of the same name.
        file_iformat = FindAddedInputFormat(o->format);
        own_format = file_iformat != nullptr;
        if (!file_iformat) file_iformat = ff::av_find_input_format(o->format);
        if (!file_iformat) {
            LogFmt(d, AV_LOG_FATAL, "Unknown input format: '%s'\n", o->format);
            return AVERROR(EINVAL);
        }
    }

    filename = StdioURL(filename);

    // Owns the context during the setup below, so the early returns free it.
    ffh::FormatContextPtr ic_alloc(ff::avformat_alloc_context());
    if (!ic_alloc) return AVERROR(ENOMEM);
    AVFormatContext* ic = ic_alloc.get();
    // The options must be freed while the old class still describes them. Only then can the class
    // be exchanged and its defaults applied.
    if (own_format) {
        ff::av_opt_free(ic);
        ic->av_class = CustomFormatContextClass();
        ff::av_opt_set_defaults(ic);
    }

    // Points at the option group's dictionary, not a copy: entries added here go to
    // avformat_open_input, which removes those it recognizes.
    AVDictionary** format_opts = &o->g->format_opts;
    if (o->audio_sample_rate.nb_opt)
        ff::av_dict_set_int(format_opts, "sample_rate", o->audio_sample_rate.opt[o->audio_sample_rate.nb_opt - 1].u.i,
                            0);
    // AV_OPT_SEARCH_FAKE_OBJ looks in the class itself, since no demuxer instance exists yet. The
    // entry is added just for demuxers that know the option.
    if (file_iformat && file_iformat->priv_class &&
        ff::av_opt_find(const_cast<const AVClass**>(&file_iformat->priv_class), "ch_layout", nullptr, 0,
                        AV_OPT_SEARCH_FAKE_OBJ)) {
        if (o->audio_channels.nb_opt) {
            char buf[32];
            // "-ac 2" becomes "2C", a layout of two channels without a defined order. An explicit
            // layout, handled next, overwrites it.
            std::snprintf(buf, sizeof(buf), "%dC", o->audio_channels.opt[o->audio_channels.nb_opt - 1].u.i);
            ff::av_dict_set(format_opts, "ch_layout", buf, 0);
        }
        if (o->audio_ch_layouts.nb_opt) ff::av_dict_set(format_opts, "ch_layout", last_str(o->audio_ch_layouts), 0);
    }
    if (o->frame_rates.nb_opt && file_iformat && file_iformat->priv_class &&
        ff::av_opt_find(const_cast<const AVClass**>(&file_iformat->priv_class), "framerate", nullptr, 0,
                        AV_OPT_SEARCH_FAKE_OBJ))
        ff::av_dict_set(format_opts, "framerate", last_str(o->frame_rates), 0);
    if (o->frame_sizes.nb_opt) ff::av_dict_set(format_opts, "video_size", last_str(o->frame_sizes), 0);
    if (o->frame_pix_fmts.nb_opt) ff::av_dict_set(format_opts, "pixel_format", last_str(o->frame_pix_fmts), 0);
    if (o->sample_fmts.nb_opt) ff::av_dict_set(format_opts, "sample_fmt", last_str(o->sample_fmts), 0);

    {
        const char* video_codec_name = opt_match_per_type_str(&o->codec_names, 'v');
        const char* audio_codec_name = opt_match_per_type_str(&o->codec_names, 'a');
        const char* subtitle_codec_name = opt_match_per_type_str(&o->codec_names, 's');
        const char* data_codec_name = opt_match_per_type_str(&o->codec_names, 'd');
        // Errors are merged, so all given names are looked up and reported before the return.
        ret = 0;
        if (video_codec_name)
            ret = err_merge(ret, find_codec(job, video_codec_name, AVMEDIA_TYPE_VIDEO, 0, &ic->video_codec));
        if (audio_codec_name)
            ret = err_merge(ret, find_codec(job, audio_codec_name, AVMEDIA_TYPE_AUDIO, 0, &ic->audio_codec));
        if (subtitle_codec_name)
            ret = err_merge(ret, find_codec(job, subtitle_codec_name, AVMEDIA_TYPE_SUBTITLE, 0, &ic->subtitle_codec));
        if (data_codec_name)
            ret = err_merge(ret, find_codec(job, data_codec_name, AVMEDIA_TYPE_DATA, 0, &ic->data_codec));
        if (ret < 0) return ret;
        // A lookup that failed has already returned, so the codec pointers are valid here. The ids
        // make the demuxer treat streams of that type as the chosen codec.
        ic->video_codec_id = video_codec_name ? ic->video_codec->id : AV_CODEC_ID_NONE;
        ic->audio_codec_id = audio_codec_name ? ic->audio_codec->id : AV_CODEC_ID_NONE;
        ic->subtitle_codec_id = subtitle_codec_name ? ic->subtitle_codec->id : AV_CODEC_ID_NONE;
        ic->data_codec_id = data_codec_name ? ic->data_codec->id : AV_CODEC_ID_NONE;
    }

    // In this mode reading a packet may answer "try again" instead of blocking.
    ic->flags |= AVFMT_FLAG_NONBLOCK;
    if (o->bitexact) ic->flags |= AVFMT_FLAG_BITEXACT;
    // Must be set before opening, so that a connection that hangs can already be interrupted.
    ic->interrupt_callback = job_read_cb(job);

    // The flag records that the entry was added here and not by the user. It is removed after
    // opening, because formats other than MPEG-TS leave it in the dictionary, where the check for
    // leftovers would find it.
    bool scan_all_pmts_set = false;
    if (!ff::av_dict_get(*format_opts, "scan_all_pmts", nullptr, AV_DICT_MATCH_CASE)) {
        ff::av_dict_set(format_opts, "scan_all_pmts", "1", AV_DICT_DONT_OVERWRITE);
        scan_all_pmts_set = true;
    }

    // The program's own protocols get their I/O context here.
    {
        AVIOContext* pb = nullptr;
        // Success with a null pb means that the name belongs to none of these protocols, and
        // avformat_open_input opens it itself.
        ret = OpenAddedURL(filename, AVIO_FLAG_READ, &pb);
        if (ret < 0) {
            LogFmt(d, AV_LOG_ERROR, "Error opening input: %s\n", ErrorCodeText(ret).c_str());
            // The first refusal is kept; later errors do not replace it.
            if (job.Fparse_refusal.empty()) job.Fparse_refusal = FileErrorText(filename, ret);
            return ret;
        }
        if (pb) {
            // Remembered separately from ic->pb, because ifile_close has to close it itself.
            d->added_pb = pb;
            ic->pb = pb;
        }
    }

    // Inputs with their own I/O context and formats that open no file, such as capture devices,
    // are exempt.
    if (job.Fregular_inputs_only && !d->added_pb && !(file_iformat && (file_iformat->flags & AVFMT_NOFILE))) {
        // A plain local name (no protocol but file:) that is there but is
        // not a regular file.
        const char* local = std::strncmp(filename, "file:", 5) == 0 ? filename + 5 : filename;
        struct stat sb {};
        // A pipe, device or folder is refused. If stat fails nothing is decided here, and the open
        // below reports the missing file.
        if (!std::strstr(filename, "://") && std::strcmp(filename, "-") != 0 && ::stat(local, &sb) == 0 &&
            !S_ISREG(sb.st_mode)) {
            ret = AVERROR(EINVAL);
            LogFmt(d, AV_LOG_ERROR, "Error opening input: %s: not a regular file\n", filename);
            if (job.Fparse_refusal.empty()) job.Fparse_refusal = plat::FormatC("%s: not a regular file", filename);
            return ret;
        }
    }
    job.StampRead(ff::av_gettime_relative());
    ic_alloc.release(); // avformat_open_input frees it on failure
    ret = ff::avformat_open_input(&ic, filename, file_iformat, format_opts);
    job.StampRead(TBaseFFmpeg::kClockIdle);
    if (ret < 0) {
        LogFmt(d, AV_LOG_ERROR, "Error opening input: %s\n", ErrorCodeText(ret).c_str());
        // The task's failure names the file (a run of many tasks).
        if (job.Fparse_refusal.empty()) job.Fparse_refusal = FileErrorText(filename, ret);
        // A local name with a colon, such as "part:1.mkv", is read as protocol "part"; the "file:"
        // prefix avoids that.
        if (ret == AVERROR_PROTOCOL_NOT_FOUND) LogFmt(d, AV_LOG_ERROR, "Did you mean file:%s?\n", filename);
        return ret;
    }
    // Set after success only: a failed open has already freed the context, and ifile_close must
    // not find it.
    f->ctx = ic;

    ff::av_strlcat(d->log_name, "/", sizeof(d->log_name));
    ff::av_strlcat(d->log_name, ic->iformat->name, sizeof(d->log_name));

    // A null value deletes the entry.
    if (scan_all_pmts_set) ff::av_dict_set(format_opts, "scan_all_pmts", nullptr, AV_DICT_MATCH_CASE);
    // Options that the demuxer did not take are still in the dictionary. Those also present among
    // the codec options are removed first, so the check judges what is left.
    remove_avoptions(format_opts, o->g->codec_opts);
    ret = check_avoptions(*format_opts);
    if (ret < 0) return ret;

    // Called for its effect on codec_id and to catch a bad decoder name early; the decoder itself
    // is dropped. It has to precede probing, which uses the id. ist_add chooses again with the
    // acceleration settings.
    for (unsigned i = 0; i < ic->nb_streams; i++) {
        const AVCodec* dummy = nullptr;
        ret = choose_decoder(job, o, f, ic, ic->streams[i], HWACCEL_NONE, AV_HWDEVICE_TYPE_NONE, &dummy);
        if (ret < 0) return ret;
    }

    if (o->find_stream_info) {
        AVDictionary** stream_opts = nullptr;
        ret = setup_find_stream_info_opts(ic, o->g->codec_opts, &stream_opts);
        if (ret < 0) return ret;
        // Built while nb_streams still matches the array: probing can add streams to the context.
        ffh::DictArray opts(stream_opts, ic->nb_streams);
        if (auto* cjob = dynamic_cast<TCustomFFmpeg*>(&job); cjob && cjob->OnBeforeFindStreamInfo)
            cjob->OnBeforeFindStreamInfo(cjob, ic);
        job.StampRead(ff::av_gettime_relative());
        ret = ff::avformat_find_stream_info(ic, opts.get());
        job.StampRead(TBaseFFmpeg::kClockIdle);
        opts.reset();
        // Incomplete probing is tolerated as long as at least one stream is known.
        if (ret < 0) {
            LogFmt(d, AV_LOG_FATAL, "could not find codec parameters\n");
            if (ic->nb_streams == 0) return ret;
        }
    }

    if (start_time != AV_NOPTS_VALUE && start_time_eof != AV_NOPTS_VALUE) {
        LogFmt(d, AV_LOG_WARNING, "Cannot use -ss and -sseof both, using -ss\n");
        start_time_eof = AV_NOPTS_VALUE;
    }
    if (start_time_eof != AV_NOPTS_VALUE) {
        // The option counts back from the end: with a duration of 60 s, -10 starts at 50 s. For a
        // 5 s file the result would be -5 s, so the option is ignored and reading starts at the
        // beginning.
        if (start_time_eof >= 0) {
            LogFmt(d, AV_LOG_ERROR, "-sseof value must be negative; aborting\n");
            return AVERROR(EINVAL);
        }
        if (ic->duration > 0) {
            start_time = start_time_eof + ic->duration;
            if (start_time < 0) {
                LogFmt(d, AV_LOG_WARNING, "-sseof value seeks to before start of file; ignored\n");
                start_time = AV_NOPTS_VALUE;
            }
        } else {
            LogFmt(d, AV_LOG_WARNING, "Cannot use -sseof, file duration not known\n");
        }
    }
    int64_t timestamp = start_time == AV_NOPTS_VALUE ? 0 : start_time;

    // Keeps the longest remaining duration of the job's inputs: a 60 s file started at 50 s
    // contributes 10 s.
    if (ic->duration != AV_NOPTS_VALUE) {
        const int64_t left = ic->duration - timestamp;
        if (left > job.FInputDuration) job.FInputDuration = left;
    }

    // Positions count from the file's first timestamp: -ss 10 in a file that begins at 1.4 s means
    // 11.4 s. With -seek_timestamp the value is taken as an absolute timestamp.
    if (!o->seek_timestamp && ic->start_time != AV_NOPTS_VALUE) timestamp += ic->start_time;

    if (start_time != AV_NOPTS_VALUE) {
        int64_t seek_timestamp = timestamp;
        if (!(ic->iformat->flags & AVFMT_SEEK_TO_PTS)) {
            bool dts_heuristic = false;
            for (unsigned i = 0; i < ic->nb_streams; i++)
                if (ic->streams[i]->codecpar->video_delay) dts_heuristic = true;
            // Such formats seek by decoding time, which runs ahead of display time when frames are
            // reordered. Stepping back 3000000 / 23 = 130434 µs, about 0.13 s, avoids landing on a
            // keyframe shown after the target.
            if (dts_heuristic) seek_timestamp -= 3 * AV_TIME_BASE / 23;
        }
        job.StampRead(ff::av_gettime_relative());
        // The target is also the upper limit, so the seek asks for a point at or before it. Stream
        // -1 means the times are in AV_TIME_BASE units.
        ret = ff::avformat_seek_file(ic, -1, INT64_MIN, seek_timestamp, seek_timestamp, 0);
        job.StampRead(TBaseFFmpeg::kClockIdle);
        // A failed seek is just a warning; reading goes on from wherever the file stands.
        if (ret < 0) LogFmt(d, AV_LOG_WARNING, "could not seek to position %0.3f\n", double(timestamp) / AV_TIME_BASE);
    }

    f->start_time = start_time;
    d->recording_time = recording_time;
    f->input_sync_ref = o->input_sync_ref;
    f->input_ts_offset = o->input_ts_offset;
    // Normally the seek point is moved to zero: a target of 11.4 s gives an offset of -11.4 s.
    // With -copyts timestamps stay as they are, except that -start_at_zero subtracts the file's
    // own start time. The user's offset is added in either case.
    f->ts_offset =
        o->input_ts_offset -
        (job.Fcopy_ts ? (job.Fstart_at_zero && ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0) : timestamp);
    d->accurate_seek = o->accurate_seek;
    d->loop = o->loop;
    d->nb_streams_warn = int(ic->nb_streams);
    d->duration = {0, {1, 1}};
    d->min_pts = {AV_NOPTS_VALUE, {1, 1}};
    d->max_pts = {AV_NOPTS_VALUE, {1, 1}};

    float readrate = o->readrate;
    if (readrate < 0.0f) {
        LogFmt(d, AV_LOG_ERROR, "Option -readrate is %0.3f; it must be non-negative.\n", double(readrate));
        return AVERROR(EINVAL);
    }
    // -re is a read rate of 1.0. An explicit -readrate wins, and rate_emu then stays unset in both
    // the file and the job.
    if (o->rate_emu) {
        if (readrate) {
            LogFmt(d, AV_LOG_WARNING, "Both -readrate and -re set. Using -readrate %0.3f.\n", double(readrate));
        } else {
            readrate = 1.0f;
            d->rate_emu.store(1);
            job.Frate_emu_on_the_fly.store(1);
        }
    }
    d->readrate.store(readrate);
    d->rate_emu_origin.store(AV_NOPTS_VALUE);

    if (readrate) {
        // Zero stands for not given and becomes half a second.
        d->readrate_initial_burst = o->readrate_initial_burst ? o->readrate_initial_burst : 0.5;
        if (d->readrate_initial_burst < 0.0) {
            LogFmt(d, AV_LOG_ERROR, "Option -readrate_initial_burst is %0.3f; it must be non-negative.\n",
                   d->readrate_initial_burst);
            return AVERROR(EINVAL);
        }
    } else if (o->readrate_initial_burst) {
        LogFmt(d, AV_LOG_WARNING,
               "Option -readrate_initial_burst ignored since neither -readrate nor -re were given\n");
    }

    ffh::Dict opts_used;
    for (unsigned i = 0; i < ic->nb_streams; i++) {
        // ist_add may replace the dictionary pointer, so ownership leaves the holder for the call
        // and returns to it before the result is checked; an error therefore does not leak it.
        AVDictionary* used = opts_used.release();
        ret = ist_add(job, o, d, ic->streams[i], &used);
        opts_used.reset(used);
        if (ret < 0) return ret;
    }

    ff::av_dump_format(ic, f->index, filename, 0);

    // Possible only now, when all streams had their chance to match an option.
    ret = check_avoptions_used(o->g->codec_opts, opts_used.get(), d, 1);
    if (ret < 0) return ret;

    for (int i = 0; i < o->dump_attachment.nb_opt; i++) {
        for (int j = 0; j < f->nb_streams; j++) {
            TInputStream* ist = f->streams[j];
            // A result other than 1 skips the stream. One option can match several streams, and a
            // stream matched by two options is written twice.
            if (check_stream_specifier(ic, ist->st, o->dump_attachment.opt[i].specifier) == 1) {
                ret = dump_attachment(d, ist, reinterpret_cast<const char*>(o->dump_attachment.opt[i].u.str));
                if (ret < 0) return ret;
            }
        }
    }
    return 0;
}

void ifile_close(TInputFile** pf) {
    TInputFile* f = *pf;
    if (!f) return;
    TDemuxer* d = demuxer_from_ifile(f);
    // The statistics come before the teardown, while the streams still exist, and are left out if
    // reading never began.
    if (d->read_started) demux_final_stats(d);
    for (int i = 0; i < f->nb_streams; i++)
        ist_free(&f->streams[i]);
    ff::av_freep(&f->streams);
    // After the streams, since each holds a pointer to its AVStream inside this context.
    ff::avformat_close_input(&f->ctx);
    // FFmpeg leaves a caller's pb alone.
    CloseAddedURL(&d->added_pb);
    ff::av_packet_free(&d->pkt_heartbeat);
    ff::av_buffer_pool_uninit(&d->fd_pool);
    delete d;
    *pf = nullptr;
}

int ist_output_add(TInputStream* ist, TOutputStream* ost) {
    // An output stream without an encoder, or a null one, takes the packets as they are.
    const bool encoded = ost && ost->enc;
    SchedulerNode src{};
    // Before the list grows, so a refused stream gets no entry for this output.
    int ret = ist_use(ist, encoded ? 1 : 0, nullptr, &src);
    if (ret < 0) return ret;
    ret = GROW_ARRAY(ist->outputs, ist->nb_outputs);
    if (ret < 0) return ret;
    ist->outputs[ist->nb_outputs - 1] = ost;
    TDemuxStream* ds = ds_from_ist(ist);
    // The index belongs to a decoder or to a demuxer stream depending on whether the output
    // encodes, so the caller must interpret it by the same condition.
    return encoded ? ds->sch_idx_dec : ds->sch_idx_stream;
}

int ist_filter_add(TInputStream* ist, TInputFilter* ifilter, int is_simple, const ViewSpecifier* vs,
                   TInputFilterOptions* opts, SchedulerNode* src) {
    TDemuxStream* ds = ds_from_ist(ist);
    TDemuxer* d = demuxer_from_ifile(ist->file_);
    TBaseFFmpeg& job = *d->owner;

    // Binding comes first because the code below uses its results: dec_name and decoded_params are
    // filled when ist_use creates the decoder.
    int ret = ist_use(ist, is_simple ? 1 : 2, vs, src);
    if (ret < 0) return ret;
    ret = GROW_ARRAY(ist->filters, ist->nb_filters);
    if (ret < 0) return ret;
    ist->filters[ist->nb_filters - 1] = ifilter;

    if (ist->par->codec_type == AVMEDIA_TYPE_VIDEO) {
        if (ist->framerate.num > 0 && ist->framerate.den > 0) {
            // A rate forced by the user also marks the filter input as constant frame rate;
            // otherwise FFmpeg's guess is passed without the flag.
            opts->framerate = ist->framerate;
            opts->flags |= IFILTER_FLAG_CFR;
        } else {
            opts->framerate = ff::av_guess_frame_rate(d->ctx, ist->st, nullptr);
        }
        // FFmpeg 5.1 has no container cropping: IFILTER_FLAG_CROP is never
        // set from container data.
    } else if (ist->par->codec_type == AVMEDIA_TYPE_SUBTITLE) {
        opts->sub2video_width = ist->par->width;
        opts->sub2video_height = ist->par->height;
        if (!(opts->sub2video_width && opts->sub2video_height)) {
            // Without a canvas size of its own, the subtitle takes the largest video size of the
            // file. Width and height are maximized separately: videos of 1920x800 and 1280x1024
            // give 1920x1024.
            for (int j = 0; j < d->nb_streams; j++) {
                const AVCodecParameters* par1 = d->streams[j]->par;
                if (par1->codec_type == AVMEDIA_TYPE_VIDEO) {
                    opts->sub2video_width = FFMAX(opts->sub2video_width, par1->width);
                    opts->sub2video_height = FFMAX(opts->sub2video_height, par1->height);
                }
            }
        }
        // With no video size to go by, the canvas is at least 720x576.
        if (!(opts->sub2video_width && opts->sub2video_height)) {
            opts->sub2video_width = FFMAX(opts->sub2video_width, 720);
            opts->sub2video_height = FFMAX(opts->sub2video_height, 576);
        }
        // One packet per file is enough; later subtitle filters of the same file share it.
        if (!d->pkt_heartbeat) {
            d->pkt_heartbeat = ff::av_packet_alloc();
            if (!d->pkt_heartbeat) return AVERROR(ENOMEM);
        }
        ds->have_sub2video = 1;
    }

    if (opts->fallback && ds->decoded_params) {
        // av_frame_copy_props leaves out format, picture size and channel layout, so these are set
        // by hand below.
        ret = ff::av_frame_copy_props(opts->fallback, ds->decoded_params);
        if (ret < 0) return ret;
        opts->fallback->format = ds->decoded_params->format;
        opts->fallback->width = ds->decoded_params->width;
        opts->fallback->height = ds->decoded_params->height;
        opts->fallback->sample_rate = ds->decoded_params->sample_rate;
        opts->fallback->time_base = ds->decoded_params->time_base;
        ret = ff::av_channel_layout_copy(&opts->fallback->ch_layout, &ds->decoded_params->ch_layout);
        if (ret < 0) return ret;
    }

    // Nothing is trimmed without a start time or with -noaccurate_seek; output then begins at the
    // keyframe the seek reached.
    if (d->start_time == AV_NOPTS_VALUE || !d->accurate_seek) {
        opts->trim_start_us = AV_NOPTS_VALUE;
    } else if (job.Fcopy_ts) {
        opts->trim_start_us = d->start_time;
        // Copied timestamps still include the file's start time: -ss 10 in a file that begins at
        // 1.4 s trims at 11.4 s. With -start_at_zero that start was already removed by ts_offset,
        // and the limit is 10 s.
        if (!job.Fstart_at_zero && d->ctx->start_time != AV_NOPTS_VALUE) opts->trim_start_us += d->ctx->start_time;
    } else {
        // ts_offset has moved the requested start to zero, so frames before it are the ones with
        // negative times.
        opts->trim_start_us = 0;
    }
    opts->trim_end_us = d->recording_time;

    ff::av_freep(&opts->name);
    // A separate copy that the filter options own, so it does not depend on the life of this
    // stream.
    opts->name = reinterpret_cast<uint8_t*>(ff::av_strdup(ds->dec_name));
    if (!opts->name) return AVERROR(ENOMEM);
    opts->flags |= IFILTER_FLAG_AUTOROTATE * !!ds->autorotate | IFILTER_FLAG_REINIT * !!ds->reinit_filters;
    return 0;
}

TInputStream* ist_find_unbound(TBaseFFmpeg& job, AVMediaType type) {
    // Searches files and streams in order, so the first match wins. The result is not reserved:
    // until ist_use clears its discard flag, another call returns the same stream.
    for (int i = 0; i < job.Fnb_input_files; i++) {
        TInputFile* f = job.Finput_files[i];
        for (int j = 0; j < f->nb_streams; j++) {
            TInputStream* ist = f->streams[j];
            if (ist->par->codec_type == type && ds_from_ist(ist)->discard && ist->user_set_discard != AVDISCARD_ALL)
                return ist;
        }
    }
    return nullptr;
}
