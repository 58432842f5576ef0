/*
 * Implements the common command-line options that print help, list what the loaded FFmpeg
 * libraries offer, or change process-wide settings. The option rows point to show_help, show_info
 * or an opt_ function. show_help collects its output through a log capture and sends it on as one
 * message, while show_info picks a list function that fills a string list and logs the joined
 * lines. The same list functions serve the library loader through ProvideList once
 * RegisterInfoHooks has run. The banner texts are shared between threads under one mutex.
 */
#include "engine/OptCommon.h"

#include "engine/FFChecked.h"
#include "engine/FFHandles.h"
#include "engine/FFLoad.h"
#include "engine/FFLog.h"
#include "engine/FFUtils.h"
#include "platform/Format.h"
#include "platform/Threads.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <climits>
#include <cstring>
#include <iterator>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

// --- Small helpers ----------------------------------------------------------

static std::string Str(const char* s) {
    // FFmpeg leaves optional texts such as long_name null, and building a std::string from null is
    // undefined, so null becomes an empty text here.
    return s ? s : "";
}

// Attachments get 'T' because 'A' already stands for audio. A type without a letter gives '?', so
// that the table columns keep their width.
char get_media_type_char(AVMediaType type) {
    switch (type) {
    case AVMEDIA_TYPE_VIDEO:
        return 'V';
    case AVMEDIA_TYPE_AUDIO:
        return 'A';
    case AVMEDIA_TYPE_DATA:
        return 'D';
    case AVMEDIA_TYPE_SUBTITLE:
        return 'S';
    case AVMEDIA_TYPE_ATTACHMENT:
        return 'T';
    default:
        return '?';
    }
}

// Widths count bytes, and a text that is already wide enough comes back whole rather than cut.
// PadText("h264", 20, true) adds 16 spaces after the name; with padRight false they go in front,
// which right-aligns numbers.
std::string PadText(const std::string& text, int width, bool padRight) {
    if (static_cast<int>(text.size()) >= width) return text;
    std::string pad(width - text.size(), ' ');
    return padRight ? text + pad : pad + text;
}

// Devices appear in the format lists only once libavdevice registered them.
static void RegisterDevices() {
    static std::once_flag once;
    // Registration changes lists of the whole process, so call_once keeps threads that list
    // formats at the same moment from running it twice. The entry point is tested before use
    // because it can be null.
    std::call_once(once, [] {
        if (ff::avdevice_register_all) FF_CHECKED(avdevice_register_all)();
    });
}

// --- Program texts ----------------------------------------------------------

static std::mutex g_ProgramInfoLock;
// These texts are read and written only under g_ProgramInfoLock; the values here hold until
// SetProgramInfo replaces them.
static std::string g_ProgramBanner = "Movanta transcoding engine";
static std::string g_ProgramCopyright = "Copyright (c) Brisvane";

static std::string g_ProgramUsageName;

void SetProgramInfo(const std::string& banner, const std::string& copyright) {
    std::lock_guard<std::mutex> lk(g_ProgramInfoLock);
    g_ProgramBanner = banner;
    g_ProgramCopyright = copyright;
}

void SetProgramUsageName(const std::string& name) {
    std::lock_guard<std::mutex> lk(g_ProgramInfoLock);
    g_ProgramUsageName = name;
}

// Returns a copy made while the lock is held; a reference would let the caller read the string
// while SetProgramUsageName replaces it. The name is empty until one is set.
std::string ProgramUsageName() {
    std::lock_guard<std::mutex> lk(g_ProgramInfoLock);
    return g_ProgramUsageName;
}

// The tool chain that built the program.
static std::string ToolChainText() {
#if defined(__clang__)
    // Clang defines __GNUC__ too, so its test has to come first.
    return "clang " __clang_version__;
#elif defined(__GNUC__)
    return "gcc " __VERSION__;
#else
    return "an unknown compiler";
#endif
}

// --- Common option rows -----------------------------------------------------

// Every common row is a function row.
static constexpr TOptionDef FuncRow(const char* name, int flags, TOptionFunc func, const char* help,
                                    const char* argname) {
    // The union takes the function pointer, matching OPT_TYPE_FUNC; filling another member would
    // leave code that reads func_arg with a value of the wrong kind.
    return TOptionDef{.name = name,
                      .type_ = OPT_TYPE_FUNC,
                      .flags = flags,
                      .u = {.func_arg = func},
                      .help = help,
                      .argname = argname,
                      .u1 = {.name_canon = nullptr}};
}

// Names stand without the leading dash that show_help_options prints, so the row "-help" answers
// "--help". Many rows share one handler: show_info tells them apart by the option name, so a new
// list row also needs an entry in the table there. OPT_EXPERT moves a row from the main to the
// advanced part of the help.
static constexpr TOptionDef kCommonOptionRows[] = {
    FuncRow("h", OPT_EXIT, show_help, "show help", "topic"),
    FuncRow("?", OPT_EXIT | OPT_EXPERT, show_help, "show help", "topic"),
    FuncRow("help", OPT_EXIT | OPT_EXPERT, show_help, "show help", "topic"),
    FuncRow("-help", OPT_EXIT | OPT_EXPERT, show_help, "show help", "topic"),
    FuncRow("version", OPT_EXIT, show_info, "show version", nullptr),
    FuncRow("formats", OPT_EXIT | OPT_EXPERT, show_info, "show available formats", nullptr),
    FuncRow("muxers", OPT_EXIT, show_info, "show available muxers", nullptr),
    FuncRow("demuxers", OPT_EXIT, show_info, "show available demuxers", nullptr),
    FuncRow("devices", OPT_EXIT, show_info, "show available devices", nullptr),
    FuncRow("codecs", OPT_EXIT | OPT_EXPERT, show_info, "show available codecs", nullptr),
    FuncRow("decoders", OPT_EXIT, show_info, "show available decoders", nullptr),
    FuncRow("encoders", OPT_EXIT, show_info, "show available encoders", nullptr),
    FuncRow("bsfs", OPT_EXIT | OPT_EXPERT, show_info, "show available bit stream filters", nullptr),
    FuncRow("protocols", OPT_EXIT | OPT_EXPERT, show_info, "show available protocols", nullptr),
    FuncRow("filters", OPT_EXIT, show_info, "show available filters", nullptr),
    FuncRow("pix_fmts", OPT_EXIT, show_info, "show available pixel formats", nullptr),
    FuncRow("layouts", OPT_EXIT, show_info, "show standard channel layouts", nullptr),
    FuncRow("sample_fmts", OPT_EXIT, show_info, "show available audio sample formats", nullptr),
    FuncRow("dispositions", OPT_EXIT | OPT_EXPERT, show_info, "show available stream dispositions", nullptr),
    FuncRow("colors", OPT_EXIT | OPT_EXPERT, show_info, "show available color names", nullptr),
    FuncRow("loglevel", OPT_FUNC_ARG | OPT_EXPERT, opt_loglevel, "set logging level", "loglevel"),
    FuncRow("v", OPT_FUNC_ARG, opt_loglevel, "set logging level", "loglevel"),
    FuncRow("report", OPT_EXPERT, opt_report, "generate a report", nullptr),
    FuncRow("max_alloc", OPT_FUNC_ARG | OPT_EXPERT, opt_max_alloc, "set maximum size of a single allocated block",
            "bytes"),
    FuncRow("cpuflags", OPT_FUNC_ARG | OPT_EXPERT, opt_cpuflags, "force specific cpu flags", "flags"),
    FuncRow("cpucount", OPT_FUNC_ARG | OPT_EXPERT, opt_cpucount, "force specific cpu count", "count"),
    FuncRow("sources", OPT_FUNC_ARG | OPT_EXIT | OPT_EXPERT, show_info, "list sources of the input device", "device"),
    FuncRow("sinks", OPT_FUNC_ARG | OPT_EXIT | OPT_EXPERT, show_info, "list sinks of the output device", "device"),
};
// InitCommonOptions copies the rows without a bound, so a table sized by kCommonOptionCount
// depends on this equality.
static_assert(std::size(kCommonOptionRows) == kCommonOptionCount);

// Returns the position after the last copied row, where the caller can go on with rows of its own.
// No end row is written; show_help_options stops at a null name, so the finished table needs one.
TOptionDef* InitCommonOptions(TOptionDef* po) {
    for (const TOptionDef& r : kCommonOptionRows)
        *po++ = r;
    return po;
}

// --- Help -------------------------------------------------------------------

void show_help_options(const TOptionDef* options, const char* msg, int req_flags, int rej_flags) {
    // The heading waits for the first row that passes the test, so a group without rows prints no
    // heading.
    bool first = true;
    for (const TOptionDef* po = options; po->name; po++) {
        // A row needs every bit of req_flags and none of rej_flags. With 0 and OPT_EXPERT the
        // ordinary rows pass, with OPT_EXPERT and 0 the others, so the two calls in
        // ShowReaderOptionsHelp split the table without overlap.
        if ((po->flags & req_flags) != req_flags || (po->flags & rej_flags)) continue;
        if (first) {
            LogFmt(nullptr, AV_LOG_INFO, "%s\n", msg);
            first = false;
        }
        // A per-stream option "c" with the argument name "codec" becomes "c[:<stream_spec>]
        // <codec>". The %-17s below only pads short columns; a longer one pushes the help text to
        // the right, by its 127 bytes at most.
        std::string col = po->name;
        if (po->flags & OPT_FLAG_PERSTREAM)
            col += "[:<stream_spec>]";
        else if (po->flags & OPT_FLAG_SPEC)
            col += "[:<spec>]";
        if (po->argname) col += std::string(" <") + po->argname + ">";
        if (col.size() > 127) col.resize(127);
        LogFmt(nullptr, AV_LOG_INFO, "-%-17s  %s\n", col.c_str(), Str(po->help).c_str());
    }
    LogFmt(nullptr, AV_LOG_INFO, "\n");
}

// Prints the options of cls that match flags, then descends into its child classes, such as the
// private options of single codecs. The recursion ends at classes without children.
void show_help_children(const AVClass* cls, int flags) {
    if (!cls) return;
    if (cls->option) {
        // av_opt_show2 expects an object whose first field is an AVClass pointer. Only a class is
        // at hand here, so the address of the local cls serves as that object.
        FF_CHECKED(av_opt_show2)(&cls, nullptr, flags, 0);
        LogFmt(nullptr, AV_LOG_INFO, "\n");
    }
    // The iterator has to start as null, and each level of the recursion needs its own.
    void* iter = nullptr;
    const AVClass* child;
    while ((child = FF_CHECKED(av_opt_child_class_iterate)(cls, &iter)))
        show_help_children(child, flags);
}

void ShowReaderOptionsHelp(const TOptionDef* options) {
    show_help_options(options, "Main options:", 0, OPT_EXPERT);
    show_help_options(options, "Advanced options:", OPT_EXPERT, 0);
    LogFmt(nullptr, AV_LOG_INFO, "\n");
    // These classes stand for whole libraries: walking their children reaches the codecs, formats
    // and filters, and the flag keeps only the options that matter for reading or filtering.
    show_help_children(FF_CHECKED(avcodec_get_class)(), AV_OPT_FLAG_DECODING_PARAM);
    show_help_children(FF_CHECKED(avformat_get_class)(), AV_OPT_FLAG_DECODING_PARAM);
    show_help_children(FF_CHECKED(avfilter_get_class)(), AV_OPT_FLAG_FILTERING_PARAM);
}

// A search that can be resumed: iter must be null for the first call and be passed on untouched,
// so that each call continues behind the codec returned before. Null means that the codec list is
// at its end.
static const AVCodec* next_codec_for_id(AVCodecID id, void** iter, bool encoder) {
    const AVCodec* c;
    while ((c = FF_CHECKED(av_codec_iterate)(iter))) {
        if (c->id == id && (encoder ? FF_CHECKED(av_codec_is_encoder)(c) : FF_CHECKED(av_codec_is_decoder)(c)))
            return c;
    }
    return nullptr;
}

// Gathers the description in one string and logs it with a single call; the private options follow
// separately through show_help_children.
static void print_codec(const AVCodec* c) {
    bool encoder = FF_CHECKED(av_codec_is_encoder)(c);
    std::string t = plat::FormatC("%s %s [%s]:\n", encoder ? "Encoder" : "Decoder", c->name, Str(c->long_name).c_str());

    t += "    General capabilities:";
    const int caps = c->capabilities;
    if (caps & AV_CODEC_CAP_DRAW_HORIZ_BAND) t += " horizband";
    if (caps & AV_CODEC_CAP_DR1) t += " dr1";
    if (caps & AV_CODEC_CAP_DELAY) t += " delay";
    if (caps & AV_CODEC_CAP_SMALL_LAST_FRAME) t += " small";
    if (caps & AV_CODEC_CAP_EXPERIMENTAL) t += " exp";
    if (caps & AV_CODEC_CAP_CHANNEL_CONF) t += " chconf";
    if (caps & AV_CODEC_CAP_PARAM_CHANGE) t += " paramchange";
    if (caps & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) t += " variable";
    // The three threading flags share one word here; for video and audio the exact kind follows on
    // a line of its own.
    if (caps & (AV_CODEC_CAP_FRAME_THREADS | AV_CODEC_CAP_SLICE_THREADS | AV_CODEC_CAP_OTHER_THREADS)) t += " threads";
    if (caps & AV_CODEC_CAP_AVOID_PROBING) t += " avoidprobe";
    if (caps & AV_CODEC_CAP_HARDWARE) t += " hardware";
    if (caps & AV_CODEC_CAP_HYBRID) t += " hybrid";
    if (!caps) t += " none";
    t += "\n";

    if (c->type == AVMEDIA_TYPE_VIDEO || c->type == AVMEDIA_TYPE_AUDIO) {
        t += "    Threading capabilities: ";
        // The masked bits are compared as a whole, so a codec with both frame and slice threading
        // needs its own case; it would match neither of the single ones.
        switch (caps & (AV_CODEC_CAP_FRAME_THREADS | AV_CODEC_CAP_SLICE_THREADS | AV_CODEC_CAP_OTHER_THREADS)) {
        case AV_CODEC_CAP_FRAME_THREADS | AV_CODEC_CAP_SLICE_THREADS:
            t += "frame and slice";
            break;
        case AV_CODEC_CAP_FRAME_THREADS:
            t += "frame";
            break;
        case AV_CODEC_CAP_SLICE_THREADS:
            t += "slice";
            break;
        case AV_CODEC_CAP_OTHER_THREADS:
            t += "other";
            break;
        default:
            t += "none";
            break;
        }
        t += "\n";
    }

    // Entry 0 tells whether there is a list at all, which avoids a heading without entries; the
    // loop then runs until the call returns null. Device types without a name are left out.
    if (FF_CHECKED(avcodec_get_hw_config)(c, 0)) {
        t += "    Supported hardware devices:";
        const AVCodecHWConfig* config;
        for (int i = 0; (config = FF_CHECKED(avcodec_get_hw_config)(c, i)); i++) {
            const char* name = FF_CHECKED(av_hwdevice_get_type_name)(config->device_type);
            if (name) t += std::string(" ") + name;
        }
        t += "\n";
    }

    // The lists from here on carry no length; each ends at its own marker: a rate with num 0,
    // AV_PIX_FMT_NONE, sample rate 0, AV_SAMPLE_FMT_NONE, and a layout without channels. A null
    // list means that the codec declares nothing, and its line is dropped.
    if (c->supported_framerates) {
        t += "    Supported framerates:";
        for (const AVRational* fps = c->supported_framerates; fps->num; fps++)
            t += plat::FormatC(" %d/%d", fps->num, fps->den);
        t += "\n";
    }
    if (c->pix_fmts) {
        t += "    Supported pixel formats:";
        for (const AVPixelFormat* p = c->pix_fmts; *p != AV_PIX_FMT_NONE; p++)
            t += " " + Str(FF_CHECKED(av_get_pix_fmt_name)(*p));
        t += "\n";
    }
    if (c->supported_samplerates) {
        t += "    Supported sample rates:";
        for (const int* r = c->supported_samplerates; *r; r++)
            t += plat::FormatC(" %d", *r);
        t += "\n";
    }
    if (c->sample_fmts) {
        t += "    Supported sample formats:";
        for (const AVSampleFormat* f = c->sample_fmts; *f != AV_SAMPLE_FMT_NONE; f++)
            t += " " + Str(FF_CHECKED(av_get_sample_fmt_name)(*f));
        t += "\n";
    }
    if (c->ch_layouts) {
        t += "    Supported channel layouts:";
        for (const AVChannelLayout* l = c->ch_layouts; l->nb_channels; l++) {
            // Zeroed so that a describe call that writes nothing still leaves a valid, empty text;
            // its result is not tested.
            char name[128] = {};
            FF_CHECKED(av_channel_layout_describe)(l, name, sizeof(name));
            t += std::string(" ") + name;
        }
        t += "\n";
    }

    LogText(nullptr, AV_LOG_INFO, t);
    // Both flags are passed because this function serves encoders and decoders alike.
    if (c->priv_class) show_help_children(c->priv_class, AV_OPT_FLAG_ENCODING_PARAM | AV_OPT_FLAG_DECODING_PARAM);
}

static void show_help_codec(const char* name, bool encoder) {
    if (!name) {
        LogFmt(nullptr, AV_LOG_ERROR, "No codec name specified.\n");
        return;
    }
    // A codec's own name is tried before the name of a coding format. FFmpeg has no encoder called
    // "h264", for example, so that request goes on to the descriptor, and each encoder for the
    // format, such as libx264, is printed.
    const AVCodec* codec =
        encoder ? FF_CHECKED(avcodec_find_encoder_by_name)(name) : FF_CHECKED(avcodec_find_decoder_by_name)(name);
    if (codec) {
        print_codec(codec);
        return;
    }
    const AVCodecDescriptor* desc = FF_CHECKED(avcodec_descriptor_get_by_name)(name);
    if (desc) {
        void* iter = nullptr;
        // Tells a format that FFmpeg knows but has no codec for from a name it does not know; the
        // two get different messages.
        bool printed = false;
        while ((codec = next_codec_for_id(desc->id, &iter, encoder))) {
            printed = true;
            print_codec(codec);
        }
        if (!printed)
            LogFmt(nullptr, AV_LOG_ERROR,
                   "Codec '%s' is known to FFmpeg, but no %s for it are available. FFmpeg might need to be "
                   "recompiled with additional external libraries.\n",
                   name, encoder ? "encoders" : "decoders");
    } else
        LogFmt(nullptr, AV_LOG_ERROR, "Codec '%s' is not recognized by FFmpeg.\n", name);
}

static void show_help_demuxer(const char* name) {
    if (!name) {
        LogFmt(nullptr, AV_LOG_ERROR, "No demuxer name specified.\n");
        return;
    }
    const AVInputFormat* fmt = FindInputFormat(name);
    if (!fmt) {
        LogFmt(nullptr, AV_LOG_ERROR, "Unknown format '%s'.\n", name);
        return;
    }
    // A missing long name leaves empty brackets, while missing extensions drop their whole line;
    // neither null pointer may reach a %s.
    std::string t = plat::FormatC("Demuxer %s [%s]:\n", fmt->name, Str(fmt->long_name).c_str());
    if (fmt->extensions) t += plat::FormatC("    Common extensions: %s.\n", fmt->extensions);
    LogText(nullptr, AV_LOG_INFO, t);
    if (fmt->priv_class) show_help_children(fmt->priv_class, AV_OPT_FLAG_DECODING_PARAM);
}

static void show_help_muxer(const char* name) {
    if (!name) {
        LogFmt(nullptr, AV_LOG_ERROR, "No muxer name specified.\n");
        return;
    }
    // With file name and MIME type null only the short name counts, so "mp4" finds a muxer but
    // "film.mp4" does not.
    const AVOutputFormat* fmt = FF_CHECKED(av_guess_format)(name, nullptr, nullptr);
    if (!fmt) {
        LogFmt(nullptr, AV_LOG_ERROR, "Unknown format '%s'.\n", name);
        return;
    }
    std::string t = plat::FormatC("Muxer %s [%s]:\n", fmt->name, Str(fmt->long_name).c_str());
    if (fmt->extensions) t += plat::FormatC("    Common extensions: %s.\n", fmt->extensions);
    if (fmt->mime_type) t += plat::FormatC("    Mime type: %s.\n", fmt->mime_type);
    // The three default codecs share one loop. AV_CODEC_ID_NONE marks a kind without a default,
    // and an id without a descriptor is skipped as well, since there would be no name to print.
    const struct {
        AVCodecID id;
        const char* kind;
    } defaults[] = {{fmt->video_codec, "video"}, {fmt->audio_codec, "audio"}, {fmt->subtitle_codec, "subtitle"}};
    for (const auto& d : defaults) {
        const AVCodecDescriptor* desc;
        if (d.id != AV_CODEC_ID_NONE && (desc = FF_CHECKED(avcodec_descriptor_get)(d.id)))
            t += plat::FormatC("    Default %s codec: %s.\n", d.kind, desc->name);
    }
    LogText(nullptr, AV_LOG_INFO, t);
    if (fmt->priv_class) show_help_children(fmt->priv_class, AV_OPT_FLAG_ENCODING_PARAM);
}

static void show_help_protocol(const char* name) {
    if (!name) {
        LogFmt(nullptr, AV_LOG_ERROR, "No protocol name specified.\n");
        return;
    }
    const AVClass* proto_class = FF_CHECKED(avio_protocol_get_class)(name);
    if (!proto_class) {
        LogFmt(nullptr, AV_LOG_ERROR, "Unknown protocol '%s'.\n", name);
        return;
    }
    // A protocol can be opened for reading or writing, so options of both directions are shown.
    show_help_children(proto_class, AV_OPT_FLAG_DECODING_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
}

static void show_help_filter(const char* name) {
    if (!name) {
        LogFmt(nullptr, AV_LOG_ERROR, "No filter name specified.\n");
        return;
    }
    const AVFilter* f = FF_CHECKED(avfilter_get_by_name)(name);
    if (!f) {
        LogFmt(nullptr, AV_LOG_ERROR, "Unknown filter '%s'.\n", name);
        return;
    }

    std::string t = plat::FormatC("Filter %s\n", f->name);
    if (f->description) t += plat::FormatC("  %s\n", f->description);
    if (f->flags & AVFILTER_FLAG_SLICE_THREADS) t += "    slice threading supported\n";

    // Two passes, inputs first and outputs second. The same number goes to
    // avfilter_filter_pad_count as its is_output argument, so the count and the pads pointer refer
    // to the same side.
    for (int out = 0; out < 2; out++) {
        const AVFilterPad* pads = out ? f->outputs : f->inputs;
        unsigned count = FF_CHECKED(avfilter_filter_pad_count)(f, out);
        t += out ? "    Outputs:\n" : "    Inputs:\n";
        for (unsigned i = 0; i < count; i++)
            t += plat::FormatC(
                "       #%u: %s (%s)\n", i, Str(FF_CHECKED(avfilter_pad_get_name)(pads, i)).c_str(),
                Str(FF_CHECKED(av_get_media_type_string)(FF_CHECKED(avfilter_pad_get_type)(pads, i))).c_str());
        // A side with dynamic pads may have fixed ones too, so this note follows the list. "none"
        // is said only of a side that has neither: no inputs makes a source, no outputs a sink.
        int dynamic = out ? AVFILTER_FLAG_DYNAMIC_OUTPUTS : AVFILTER_FLAG_DYNAMIC_INPUTS;
        if (f->flags & dynamic)
            t += "        dynamic (depending on the options)\n";
        else if (!count)
            t += out ? "        none (sink filter)\n" : "        none (source filter)\n";
    }
    LogText(nullptr, AV_LOG_INFO, t);

    // One matching flag is enough for av_opt_show2 to print an option, so the three together cover
    // video, audio and general filter options.
    if (f->priv_class)
        show_help_children(f->priv_class,
                           AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_FILTERING_PARAM | AV_OPT_FLAG_AUDIO_PARAM);
    if (f->flags & AVFILTER_FLAG_SUPPORT_TIMELINE)
        LogFmt(nullptr, AV_LOG_INFO, "This filter has support for timeline through the 'enable' option.\n");
}

static void show_help_bsf(const char* name) {
    if (!name) {
        LogFmt(nullptr, AV_LOG_ERROR, "No bitstream filter name specified.\n");
        return;
    }
    const AVBitStreamFilter* bsf = FF_CHECKED(av_bsf_get_by_name)(name);
    if (!bsf) {
        LogFmt(nullptr, AV_LOG_ERROR, "Unknown bit stream filter '%s'.\n", name);
        return;
    }
    std::string t = plat::FormatC("Bit stream filter %s\n", bsf->name);
    // A filter without codec_ids is not tied to certain codecs, so no line is printed for it. The
    // ids end at AV_CODEC_ID_NONE.
    if (bsf->codec_ids) {
        t += "    Supported codecs:";
        for (const AVCodecID* id = bsf->codec_ids; *id != AV_CODEC_ID_NONE; id++) {
            const AVCodecDescriptor* desc = FF_CHECKED(avcodec_descriptor_get)(*id);
            t += " " + Str(desc ? desc->name : nullptr);
        }
        t += "\n";
    }
    LogText(nullptr, AV_LOG_INFO, t);
    if (bsf->priv_class) show_help_children(bsf->priv_class, AV_OPT_FLAG_BSF_PARAM);
}

// The dialect's default help, when the context is a real options context.
static void show_help_default_of(void* optctx, const char* topic, const char* par) {
    // optctx arrives untyped. It is used as TDefaultOptions only when its av_class is the one
    // HostObjectClass returns, and this is compared before the callback field is read. With
    // another class or without a callback nothing is printed.
    const TDefaultOptions* ctx = static_cast<const TDefaultOptions*>(optctx);
    if (ctx && ctx->av_class == HostObjectClass() && ctx->show_help_default)
        ctx->show_help_default(ctx->Owner, topic, par);
}

// Logs collected help text as one plain message.
static void LogCollected(std::string text) {
    // At most one line break is removed: "text\n" loses its end, "text\n\n" keeps one. Text that
    // is empty after that is not logged. The parameter is a copy, so the caller's buffer stays as
    // it was.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty()) FFLogWorker.Log(text);
}

int show_help(void* optctx, const char* /*opt*/, const char* arg) {
    std::string topic, par;
    try {
        topic = arg ? arg : "";
        // The first '=' divides the argument: "decoder=h264" gives the topic "decoder" and the
        // parameter "h264", and a later '=' stays in the parameter. Running out of memory here
        // becomes an error code, whereas exceptions from the help functions below are passed on.
        size_t eq = topic.find('=');
        if (eq != std::string::npos) {
            par = topic.substr(eq + 1);
            topic.resize(eq);
        }
    } catch (const std::bad_alloc&) {
        return AVERROR(ENOMEM);
    }
    const char* p = par.empty() ? nullptr : par.c_str(); // an empty parameter counts as none

    // Declared outside the try block because it must outlive the capture that fills it and still
    // be readable in the handler.
    std::string buffer;
    try {
        // The capture ends with the try block, by normal exit or by unwinding, and so before
        // either call of LogCollected. Text gathered up to an exception is still logged before the
        // exception travels on.
        TLogCapture capture(buffer);
        if (topic.empty())
            show_help_default_of(optctx, topic.c_str(), p);
        else if (topic == "decoder")
            show_help_codec(p, false);
        else if (topic == "encoder")
            show_help_codec(p, true);
        else if (topic == "demuxer")
            show_help_demuxer(p);
        else if (topic == "muxer")
            show_help_muxer(p);
        else if (topic == "protocol")
            show_help_protocol(p);
        else if (topic == "filter")
            show_help_filter(p);
        else if (topic == "bsf")
            show_help_bsf(p);
        else
            show_help_default_of(optctx, topic.c_str(), p);
    } catch (...) {
        LogCollected(buffer);
        throw;
    }
    LogCollected(buffer);
    return 0;
}

// --- Capability lists -------------------------------------------------------

// Every codec descriptor, by media type and then by name.
static std::vector<const AVCodecDescriptor*> SortedCodecDescriptors() {
    // The vector holds pointers into the library's own tables and owns nothing. Passing null below
    // asks for the first descriptor, passing a descriptor asks for the one after it.
    std::vector<const AVCodecDescriptor*> v;
    const AVCodecDescriptor* desc = nullptr;
    while ((desc = FF_CHECKED(avcodec_descriptor_next)(desc)))
        v.push_back(desc);
    // The name decides only within one type, so the lists show video, audio and the other kinds as
    // blocks.
    std::sort(v.begin(), v.end(), [](const AVCodecDescriptor* a, const AVCodecDescriptor* b) {
        if (a->type != b->type) return a->type < b->type;
        return std::strcmp(a->name, b->name) < 0;
    });
    return v;
}

// Builds the suffix for show_codecs, for example " (encoders: libx264 libx264rgb)". Without a
// match only the frame of the text would be left, which is one reason why codec_names_differ is
// asked first.
static std::string codecs_for_id(AVCodecID id, bool encoder) {
    std::string s = encoder ? " (encoders:" : " (decoders:";
    void* iter = nullptr;
    const AVCodec* c;
    while ((c = next_codec_for_id(id, &iter, encoder)))
        s += std::string(" ") + c->name;
    return s + ")";
}

// True when some codec of the descriptor's id and kind has another name.
static bool codec_names_differ(const AVCodecDescriptor* desc, bool encoder) {
    // A suffix that only repeats the format's name tells nothing, so it is wanted as soon as one
    // codec is called otherwise. When no codec of this kind exists the answer is false.
    void* iter = nullptr;
    const AVCodec* c;
    while ((c = next_codec_for_id(desc->id, &iter, encoder)))
        if (std::strcmp(c->name, desc->name)) return true;
    return false;
}

int show_codecs(plat::TStringList& list) {
    plat::TStringListUpdate update(list);
    std::vector<const AVCodecDescriptor*> descs = SortedCodecDescriptors();
    // Without descriptors nothing is added, not even the legend.
    if (descs.empty()) return 0;
    for (const char* h : {"Codecs:", " D..... = Decoding supported", " .E.... = Encoding supported",
                          " ..V... = Video codec", " ..A... = Audio codec", " ..S... = Subtitle codec",
                          " ..D... = Data codec", " ..T... = Attachment codec", " ...I.. = Intra frame-only codec",
                          " ....L. = Lossy compression", " .....S = Lossless compression", " -------"})
        list.Add(h);
    for (const AVCodecDescriptor* desc : descs) {
        std::string line = " ";
        // These characters follow the column order of the legend above. A lossy video format that
        // can be decoded and encoded, and is not intra-only, reads "DEV.L.".
        line += FF_CHECKED(avcodec_find_decoder)(desc->id) ? 'D' : '.';
        line += FF_CHECKED(avcodec_find_encoder)(desc->id) ? 'E' : '.';
        line += get_media_type_char(desc->type);
        line += (desc->props & AV_CODEC_PROP_INTRA_ONLY) ? 'I' : '.';
        line += (desc->props & AV_CODEC_PROP_LOSSY) ? 'L' : '.';
        line += (desc->props & AV_CODEC_PROP_LOSSLESS) ? 'S' : '.';
        line += " " + PadText(desc->name, 20, true);
        if (desc->long_name) line += std::string(" ") + desc->long_name;
        // Decoders and encoders are asked separately, because a format may have a decoder of its
        // own name beside an encoder called something else.
        if (codec_names_differ(desc, false)) line += codecs_for_id(desc->id, false);
        if (codec_names_differ(desc, true)) line += codecs_for_id(desc->id, true);
        list.Add(line);
    }
    return static_cast<int>(descs.size());
}

// Walks the sorted descriptors and, for each of them, the codecs that implement it, so that
// several codecs for one format stand together.
static int print_codecs(plat::TStringList& list, bool encoder) {
    plat::TStringListUpdate update(list);
    std::vector<const AVCodecDescriptor*> descs = SortedCodecDescriptors();
    list.Add(encoder ? "Encoders:" : "Decoders:");
    for (const char* h :
         {" V..... = Video", " A..... = Audio", " S..... = Subtitle", " .F.... = Frame-level multithreading",
          " ..S... = Slice-level multithreading", " ...X.. = Codec is experimental",
          " ....B. = Supports draw_horiz_band", " .....D = Supports direct rendering method 1", " ------"})
        list.Add(h);
    for (const AVCodecDescriptor* desc : descs) {
        // Reset for every descriptor, since next_codec_for_id has to go through the complete codec
        // list again for each one.
        void* iter = nullptr;
        const AVCodec* c;
        while ((c = next_codec_for_id(desc->id, &iter, encoder))) {
            std::string line = " ";
            line += get_media_type_char(c->type);
            line += (c->capabilities & AV_CODEC_CAP_FRAME_THREADS) ? 'F' : '.';
            line += (c->capabilities & AV_CODEC_CAP_SLICE_THREADS) ? 'S' : '.';
            line += (c->capabilities & AV_CODEC_CAP_EXPERIMENTAL) ? 'X' : '.';
            line += (c->capabilities & AV_CODEC_CAP_DRAW_HORIZ_BAND) ? 'B' : '.';
            line += (c->capabilities & AV_CODEC_CAP_DR1) ? 'D' : '.';
            line += " " + PadText(c->name, 20, true);
            if (c->long_name) line += std::string(" ") + c->long_name;
            // An encoder such as libx264 gets " (codec h264)", which shows the format it makes; a
            // codec named after its format needs no note.
            if (std::strcmp(c->name, desc->name)) line += std::string(" (codec ") + desc->name + ")";
            list.Add(line);
        }
    }
    return static_cast<int>(descs.size());
}

int show_decoders(plat::TStringList& list) {
    return print_codecs(list, false);
}
int show_encoders(plat::TStringList& list) {
    return print_codecs(list, true);
}

int show_bsfs(plat::TStringList& list) {
    plat::TStringListUpdate update(list);
    list.Add("Bitstream filters:");
    // Counts filters, not lines, so the heading is not part of the result.
    int n = 0;
    void* opaque = nullptr;
    const AVBitStreamFilter* bsf;
    while ((bsf = FF_CHECKED(av_bsf_iterate)(&opaque))) {
        list.Add(bsf->name);
        n++;
    }
    return n;
}

int show_filters(plat::TStringList& list) {
    plat::TStringListUpdate update(list);
    for (const char* h : {"Filters:", "  T.. = Timeline support", "  .S. = Slice threading", "  ..C = Command support",
                          "  A = Audio input/output", "  V = Video input/output",
                          "  N = Dynamic number and/or type of input/output", "  | = Source or sink filter"})
        list.Add(h);
    int n = 0;
    void* opaque = nullptr;
    const AVFilter* f;
    while ((f = FF_CHECKED(av_filter_iterate)(&opaque))) {
        // Shows the pads as letters with the inputs before the arrow: two video inputs and one
        // video output give "VV->V", a video source gives "|->V".
        std::string descr;
        for (int out = 0; out < 2; out++) {
            if (out) descr += "->";
            const AVFilterPad* pads = out ? f->outputs : f->inputs;
            unsigned count = FF_CHECKED(avfilter_filter_pad_count)(f, out);
            // The limit applies to the length of the text so far, inputs and arrow included, so a
            // filter with very many pads cannot stretch the line without end.
            for (unsigned j = 0; j < count && descr.size() < 60; j++)
                descr += get_media_type_char(FF_CHECKED(avfilter_pad_get_type)(pads, j));
            // Only a side without fixed pads gets a mark: 'N' when the options decide its pads,
            // '|' when it has none.
            if (!count) {
                int dynamic = out ? AVFILTER_FLAG_DYNAMIC_OUTPUTS : AVFILTER_FLAG_DYNAMIC_INPUTS;
                descr += (f->flags & dynamic) ? 'N' : '|';
            }
        }
        std::string line = " ";
        line += (f->flags & AVFILTER_FLAG_SUPPORT_TIMELINE) ? 'T' : '.';
        line += (f->flags & AVFILTER_FLAG_SLICE_THREADS) ? 'S' : '.';
        // No filter flag is consulted for commands; the presence of the callback shows the
        // support.
        line += f->process_command ? 'C' : '.';
        line += " " + PadText(f->name, 18, true) + PadText(descr, 10, true) + " " + Str(f->description);
        list.Add(line);
        n++;
    }
    return n;
}

namespace {
// Chooses which scans show_formats_devices runs. With fkAll both run, and a name found among
// muxers and demuxers becomes one line.
enum TFormatKind { fkAll, fkMuxers, fkDemuxers };
}

static bool is_device(const AVClass* avclass) {
    // A format without a private class has no category to look at, so it does not count as a
    // device.
    if (!avclass) return false;
    return AV_IS_INPUT_DEVICE(avclass->category) || AV_IS_OUTPUT_DEVICE(avclass->category);
}

static int show_formats_devices(plat::TStringList& list, bool device_only, TFormatKind kind) {
    plat::TStringListUpdate update(list);
    RegisterDevices();
    list.Add(device_only ? "Devices:" : "Formats:");
    // The device list has no 'd' column, so its legend is one character shorter: " D. =" against "
    // D.. =".
    list.Add(plat::FormatC(" D.%s = Demuxing supported", device_only ? "" : "."));
    list.Add(plat::FormatC(" .E%s = Muxing supported", device_only ? "" : "."));
    if (!device_only) list.Add(" ..d = Is a device");
    list.Add(" ---");

    int n = 0;
    // A start value below the names to come: '0' sorts before the other digits and the letters, so
    // even "3dostr" is greater than "000".
    std::string last_name = "000";
    for (;;) {
        // The alphabetically next name after the last one listed.
        const char* name = nullptr;
        // Each round looks for the smallest name greater than last_name. This sorts the output and
        // joins equal names without a container: once "mp3" is listed, the strict comparison
        // passes over it among muxers and demuxers alike. The price is several full scans for each
        // line.
        void* opaque = nullptr;
        if (kind != fkDemuxers) {
            const AVOutputFormat* ofmt;
            while ((ofmt = FF_CHECKED(av_muxer_iterate)(&opaque))) {
                if (device_only && !is_device(ofmt->priv_class)) continue;
                if ((!name || std::strcmp(ofmt->name, name) < 0) && std::strcmp(ofmt->name, last_name.c_str()) > 0)
                    name = ofmt->name;
            }
        }
        if (kind != fkMuxers) {
            // The iterator may still stand at the end of the muxer list, so the demuxer scan
            // starts a fresh one.
            opaque = nullptr;
            const AVInputFormat* ifmt;
            while ((ifmt = FF_CHECKED(av_demuxer_iterate)(&opaque))) {
                if (device_only && !is_device(ifmt->priv_class)) continue;
                if ((!name || std::strcmp(ifmt->name, name) < 0) && std::strcmp(ifmt->name, last_name.c_str()) > 0)
                    name = ifmt->name;
            }
        }
        // No greater name is left, and this is the loop's only way out.
        if (!name) break;
        last_name = name;

        // Where the name occurs.
        bool decode = false, encode = false, device = false;
        // Filled by the first entry that has a long name, so the muxer's text wins over the
        // demuxer's when a name is in both lists.
        const char* long_name = nullptr;
        // A side that kind excludes is not looked at here either, so show_muxers leaves the 'D'
        // column blank even for a format that can also be read.
        if (kind != fkDemuxers) {
            opaque = nullptr;
            const AVOutputFormat* ofmt;
            while ((ofmt = FF_CHECKED(av_muxer_iterate)(&opaque))) {
                if (std::strcmp(ofmt->name, name) || (device_only && !is_device(ofmt->priv_class))) continue;
                encode = true;
                device = device || is_device(ofmt->priv_class);
                if (!long_name) long_name = ofmt->long_name;
            }
        }
        if (kind != fkMuxers) {
            opaque = nullptr;
            const AVInputFormat* ifmt;
            while ((ifmt = FF_CHECKED(av_demuxer_iterate)(&opaque))) {
                if (std::strcmp(ifmt->name, name) || (device_only && !is_device(ifmt->priv_class))) continue;
                decode = true;
                device = device || is_device(ifmt->priv_class);
                if (!long_name) long_name = ifmt->long_name;
            }
        }

        std::string line = " ";
        line += decode ? 'D' : ' ';
        line += encode ? 'E' : ' ';
        // Left out for devices to match the shorter legend.
        if (!device_only) line += device ? 'd' : ' ';
        line += " " + PadText(name, 15, true);
        if (long_name) line += std::string(" ") + long_name;
        list.Add(line);
        n++;
    }
    return n;
}

int show_formats(plat::TStringList& list) {
    return show_formats_devices(list, false, fkAll);
}
int show_muxers(plat::TStringList& list) {
    return show_formats_devices(list, false, fkMuxers);
}
int show_demuxers(plat::TStringList& list) {
    return show_formats_devices(list, false, fkDemuxers);
}
int show_devices(plat::TStringList& list) {
    return show_formats_devices(list, true, fkAll);
}

int show_protocols(plat::TStringList& list) {
    plat::TStringListUpdate update(list);
    // A protocol that works in both directions is listed twice and so counts twice.
    int n = 0;
    list.Add("Supported file protocols:");
    for (int output = 0; output < 2; output++) {
        list.Add(output ? "Output:" : "Input:");
        // Each direction needs a new iterator, because the old one has reached the end of the
        // input list.
        void* opaque = nullptr;
        const char* name;
        while ((name = FF_CHECKED(avio_enum_protocols)(&opaque, output))) {
            list.Add(std::string("  ") + name);
            n++;
        }
    }
    return n;
}

int show_colors(plat::TStringList& list) {
    plat::TStringListUpdate update(list);
    list.Add(PadText("name", 32, true) + " #RRGGBB");
    int n = 0;
    const char* name;
    const uint8_t* rgb;
    // The index runs up until the call returns null. On success rgb points to three bytes in the
    // library's table; the values 255, 165 and 0 print as "#ffa500", where .2x keeps leading
    // zeros.
    for (int i = 0; (name = FF_CHECKED(av_get_known_color_name)(i, &rgb)); i++) {
        list.Add(PadText(name, 32, true) + plat::FormatC(" #%.2x%.2x%.2x", rgb[0], rgb[1], rgb[2]));
        n++;
    }
    return n;
}

int show_pix_fmts(plat::TStringList& list) {
    plat::TStringListUpdate update(list);
    for (const char* h : {"Pixel formats:", "I.... = Supported Input  format for conversion",
                          ".O... = Supported Output format for conversion", "..H.. = Hardware accelerated format",
                          "...P. = Paletted format", "....B = Bitstream format",
                          "FLAGS NAME            NB_COMPONENTS BITS_PER_PIXEL BIT_DEPTHS", "-----"})
        list.Add(h);
    int n = 0;
    const AVPixFmtDescriptor* d = nullptr;
    while ((d = FF_CHECKED(av_pix_fmt_desc_next)(d))) {
        AVPixelFormat id = FF_CHECKED(av_pix_fmt_desc_get_id)(d);
        std::string line;
        line += FF_CHECKED(sws_isSupportedInput)(id) ? 'I' : '.';
        line += FF_CHECKED(sws_isSupportedOutput)(id) ? 'O' : '.';
        line += (d->flags & AV_PIX_FMT_FLAG_HWACCEL) ? 'H' : '.';
        line += (d->flags & AV_PIX_FMT_FLAG_PAL) ? 'P' : '.';
        line += (d->flags & AV_PIX_FMT_FLAG_BITSTREAM) ? 'B' : '.';
        // The runs of spaces place the numbers under the header texts. For yuv420p the line shows
        // 3 components, 12 bits per pixel padded to three places, and the depths "8-8-8".
        line += " " + PadText(d->name, 16, true) + "       " + std::to_string(d->nb_components) + "            " +
                PadText(std::to_string(FF_CHECKED(av_get_bits_per_pixel)(d)), 3, false) + "      " +
                std::to_string(d->comp[0].depth);
        // Starts at 1 because the first depth is already in the line, without a dash before it.
        for (int i = 1; i < d->nb_components; i++)
            line += "-" + std::to_string(d->comp[i].depth);
        list.Add(line);
        n++;
    }
    return n;
}

int show_layouts(plat::TStringList& list) {
    plat::TStringListUpdate update(list);
    char buf[128], buf2[128];
    list.Add("Individual channels:");
    list.Add("NAME           DESCRIPTION");
    for (int i = 0; i < 63; i++) {
        if (FF_CHECKED(av_channel_name)(buf, sizeof(buf), static_cast<AVChannel>(i)) < 0) continue;
        // FFmpeg makes up a name with "USR" for a channel number it does not know, so such a
        // result means that there is no channel to list.
        if (std::strstr(buf, "USR")) continue;
        // A failed call may leave unfinished or older text in the buffer, so it is emptied by
        // hand; the channel stays in the list without a description.
        if (FF_CHECKED(av_channel_description)(buf2, sizeof(buf2), static_cast<AVChannel>(i)) < 0) buf2[0] = 0;
        list.Add(PadText(buf, 14, true) + " " + buf2);
    }
    list.Add("");
    list.Add("Standard channel layouts:");
    list.Add("NAME           DECOMPOSITION");
    // Counts the layouts only; the channels listed above are not in the result.
    int n = 0;
    void* iter = nullptr;
    const AVChannelLayout* layout;
    while ((layout = FF_CHECKED(av_channel_layout_standard)(&iter))) {
        if (FF_CHECKED(av_channel_layout_describe)(layout, buf, sizeof(buf)) < 0) buf[0] = 0;
        std::string line = PadText(buf, 15, true);
        bool first = true;
        for (int i = 0; i < 63; i++) {
            // The call gives the channel's position in the layout, or a negative value when the
            // layout lacks it. Going through the channel numbers in rising order spells stereo as
            // "FL+FR".
            if (FF_CHECKED(av_channel_layout_index_from_channel)(layout, static_cast<AVChannel>(i)) >= 0) {
                if (FF_CHECKED(av_channel_name)(buf2, sizeof(buf2), static_cast<AVChannel>(i)) < 0) buf2[0] = 0;
                if (!first) line += "+";
                line += buf2;
                first = false;
            }
        }
        list.Add(line);
        n++;
    }
    return n;
}

int show_sample_fmts(plat::TStringList& list) {
    plat::TStringListUpdate update(list);
    char fmt_str[128];
    // For -1 av_get_sample_fmt_string writes the header of the table; the formats follow from 0.
    // The header is not part of the returned count.
    for (int i = -1; i < AV_SAMPLE_FMT_NB; i++)
        list.Add(FF_CHECKED(av_get_sample_fmt_string)(fmt_str, sizeof(fmt_str), static_cast<AVSampleFormat>(i)));
    return AV_SAMPLE_FMT_NB;
}

int show_dispositions(plat::TStringList& list) {
    plat::TStringListUpdate update(list);
    int n = 0;
    for (int i = 0; i < 32; i++) {
        // A disposition is a single bit, so all 32 positions are tried and those without a name
        // are skipped. The shift is unsigned because bit 31 does not fit a positive int.
        const char* str = FF_CHECKED(av_disposition_to_string)(static_cast<int>(1u << i));
        if (str) {
            list.Add(str);
            n++;
        }
    }
    return n;
}

// --- Device sources and sinks -----------------------------------------------

static std::string MediaTypesText(const AVDeviceInfo* d) {
    // A missing array and an empty one both read "none", while a type that FFmpeg cannot name
    // reads "unknown".
    if (d->nb_media_types <= 0 || !d->media_types) return "none";
    std::string s;
    for (int i = 0; i < d->nb_media_types; i++) {
        if (i) s += ", ";
        const char* name = FF_CHECKED(av_get_media_type_string)(d->media_types[i]);
        s += name ? name : "unknown";
    }
    return s;
}

// One body for both directions: the two format structs share the fields used here but have
// separate listing calls. sinks has to agree with Fmt: true goes with AVOutputFormat, false with
// AVInputFormat.
template <class Fmt>
static int print_device_list(plat::TStringList& list, const Fmt* fmt, AVDictionary* opts, bool sinks) {
    if (!fmt || !fmt->priv_class) return 0;
    if (sinks ? !AV_IS_OUTPUT_DEVICE(fmt->priv_class->category) : !AV_IS_INPUT_DEVICE(fmt->priv_class->category))
        return 0;
    // The result is the growth of the list, so the heading and an error line count as well as the
    // devices.
    int before = list.Count();
    list.Add(plat::FormatC(sinks ? "Auto-detected sinks for %s:" : "Auto-detected sources for %s:", fmt->name));
    AVDeviceInfoList* device_list = nullptr;
    int ret;
    // if constexpr discards the other call for this Fmt. A plain if would have to compile both,
    // and the wrong one does not take this pointer type.
    if constexpr (std::is_same_v<Fmt, AVInputFormat>)
        ret = FF_CHECKED(avdevice_list_input_sources)(fmt, nullptr, opts, &device_list);
    else
        ret = FF_CHECKED(avdevice_list_output_sinks)(fmt, nullptr, opts, &device_list);
    // A device that cannot be listed adds a line instead of returning an error, so show_devices_of
    // goes on with the next one.
    if (ret < 0)
        list.Add(
            plat::FormatC(sinks ? "Cannot list sinks: %s" : "Cannot list sources: %s", ErrorCodeText(ret).c_str()));
    else if (device_list) {
        for (int i = 0; i < device_list->nb_devices; i++) {
            const AVDeviceInfo* d = device_list->devices[i];
            // default_device is an index into this list, and the entry it names gets the star.
            list.Add(plat::FormatC("%s %s [%s] (%s)", device_list->default_device == i ? "*" : " ",
                                   Str(d->device_name).c_str(), Str(d->device_description).c_str(),
                                   MediaTypesText(d).c_str()));
        }
    }
    // This line is reached after a failure too, which is why device_list starts as null.
    FF_CHECKED(avdevice_free_list_devices)(&device_list);
    return list.Count() - before;
}

// "name[,options]": the device name (null: every device) and its options.
static int parse_device_arg(plat::TStringList& list, const char* arg, std::string& dev, bool& hasDev,
                            AVDictionary** opts) {
    // Without an argument this stays false, which show_devices_of reads as every device, and the
    // result is 4, the number of lines added. A given name adds no lines and returns 0, or a
    // negative error code.
    hasDev = false;
    if (!arg) {
        list.Add("");
        list.Add("Device name is not provided.");
        list.Add("You can pass devicename[,opt1=val1[,opt2=val2...]] as an argument.");
        list.Add("");
        return 4;
    }
    try {
        dev = arg;
    } catch (const std::bad_alloc&) {
        return AVERROR(ENOMEM);
    }
    hasDev = true;
    size_t comma = dev.find(',');
    if (comma != std::string::npos) {
        std::string o = dev.substr(comma + 1);
        // The options were copied out first, because this cuts them off. dev must hold the bare
        // name, or it would not match a device name later.
        dev.resize(comma);
        if (!o.empty()) {
            int ret = FF_CHECKED(av_dict_parse_string)(opts, o.c_str(), "=", ":", 0);
            if (ret < 0) return ret;
        }
    }
    return 0;
}

static int show_devices_of(plat::TStringList& list, const char* arg, bool sinks) {
    plat::TStringListUpdate update(list);
    RegisterDevices();
    std::string dev;
    bool hasDev;
    ffh::Dict opts;
    // n starts with the lines of the usage text, if there were any, so they are part of the total.
    int n = parse_device_arg(list, arg, dev, hasDev, opts.addr());
    if (n < 0) return n;
    // The second argument of av_match_name may be a comma-separated list, so one of several names
    // is enough: "v4l2" matches a device called "video4linux2,v4l2".
    auto matches = [&](const char* name) { return !hasDev || FF_CHECKED(av_match_name)(dev.c_str(), name); };
    if (!sinks) {
        // Null asks for the first device and each device leads to the next. The audio and video
        // lists are separate, so fmt goes back to null between them.
        const AVInputFormat* fmt = nullptr;
        while ((fmt = FF_CHECKED(av_input_audio_device_next)(fmt))) {
            if (!std::strcmp(fmt->name, "lavfi")) continue; // nothing to probe there
            if (matches(fmt->name)) n += print_device_list(list, fmt, opts.get(), false);
        }
        fmt = nullptr;
        while ((fmt = FF_CHECKED(av_input_video_device_next)(fmt)))
            if (matches(fmt->name)) n += print_device_list(list, fmt, opts.get(), false);
    } else {
        // Output devices log their probing at info level: keep this thread's
        // part of the log at warnings while they are asked.
        TLogLevelCap cap(AV_LOG_WARNING);
        const AVOutputFormat* fmt = nullptr;
        while ((fmt = FF_CHECKED(av_output_audio_device_next)(fmt)))
            if (matches(fmt->name)) n += print_device_list(list, fmt, opts.get(), true);
        fmt = nullptr;
        while ((fmt = FF_CHECKED(av_output_video_device_next)(fmt)))
            if (matches(fmt->name)) n += print_device_list(list, fmt, opts.get(), true);
    }
    return n;
}

int show_sources(plat::TStringList& list, const char* device) {
    return show_devices_of(list, device, false);
}
int show_sinks(plat::TStringList& list, const char* device) {
    return show_devices_of(list, device, true);
}

// --- Version and banner -----------------------------------------------------

namespace {
// name leaves out the "lib" that print_lib_info puts in front on version lines.
struct TLibRow {
    TLibrary lib;
    const char* name;
};
// The order of every library listing.
const TLibRow kLibOrder[] = {
    {TLibrary::avUtil, "avutil"},         {TLibrary::avCodec, "avcodec"},   {TLibrary::avFormat, "avformat"},
    {TLibrary::avDevice, "avdevice"},     {TLibrary::avFilter, "avfilter"}, {TLibrary::swScale, "swscale"},
    {TLibrary::swResample, "swresample"},
};
} // namespace

static void print_lib_info(plat::TStringList& list, TLibrary lib, const char* name, int flags) {
    const char* indent = (flags & INDENT) ? "  " : "";
    TFFLoader& loader = FFLoader();
    if (flags & SHOW_VERSION) {
        // Versions are packed into one number, with 8 bits each for minor and micro below the
        // major part: 0x3A0C64 splits into 58, 12 and 100. The version built against stands before
        // the slash and the loaded one after it, which makes a difference visible.
        unsigned built = static_cast<unsigned>(loader.GetLibBuildVer(lib));
        unsigned loaded = loader.GetLibFileVer(lib);
        list.Add(plat::FormatC("%slib%-11s %2u.%3u.%3u / %2u.%3u.%3u", indent, name, built >> 16, (built >> 8) & 0xff,
                               built & 0xff, loaded >> 16, (loaded >> 8) & 0xff, loaded & 0xff));
    }
    if (flags & SHOW_CONFIG)
        list.Add(plat::FormatC("%s%-11s configuration: %s", indent, name, loader.GetLibConfiguration(lib).c_str()));
}

// With neither SHOW_VERSION nor SHOW_CONFIG in flags no line is added; show_banner makes use of
// that.
static void print_all_libs_info(plat::TStringList& list, int flags) {
    for (const TLibRow& r : kLibOrder)
        print_lib_info(list, r.lib, r.name, flags);
}

// The year of the FFmpeg release the program runs on (5.1).
constexpr int kFFmpegCopyrightFirstYear = 2000;
constexpr int kFFmpegCopyrightLastYear = 2022;

static void print_program_info(plat::TStringList& list, int flags) {
    const char* indent = (flags & INDENT) ? "  " : "";
    std::string banner, copyright;
    {
        // The lock covers only the two copies; the formatting and the calls into the loader come
        // after it is released.
        std::lock_guard<std::mutex> lk(g_ProgramInfoLock);
        banner = g_ProgramBanner;
        copyright = g_ProgramCopyright;
    }
    list.Add((flags & SHOW_COPYRIGHT) ? banner + " " + copyright : banner);
    list.Add(plat::FormatC("%sbuilt with %s", indent, ToolChainText().c_str()));
    // The entry point is tested because it can be null; the line then says "unknown" and the
    // listing goes on.
    std::string version =
        std::string("FFmpeg library version ") + (ff::av_version_info ? Str(FF_CHECKED(av_version_info)()) : "unknown");
    if (flags & SHOW_COPYRIGHT)
        list.Add(plat::FormatC("%s Copyright (c) %d-%d the FFmpeg developers", version.c_str(),
                               kFFmpegCopyrightFirstYear, kFFmpegCopyrightLastYear));
    else
        list.Add(version);
    // When the check succeeds, one configuration line, taken from avUtil, stands for all
    // libraries. Otherwise show_banner lets each library print its own.
    if (FFLoader().CheckLibConfigurations())
        list.Add(
            plat::FormatC("%sconfiguration: %s", indent, FFLoader().GetLibConfiguration(TLibrary::avUtil).c_str()));
}

// Returns 0 where the other list functions return a count, so the result says nothing about the
// lines added.
int show_version(plat::TStringList& list) {
    plat::TStringListUpdate update(list);
    print_program_info(list, INDENT | SHOW_COPYRIGHT);
    print_all_libs_info(list, INDENT | SHOW_VERSION);
    return 0;
}

void show_banner() {
    plat::TStringList list;
    print_program_info(list, INDENT | SHOW_COPYRIGHT);
    // Plain INDENT makes this call add nothing, as print_program_info has then printed the common
    // configuration. Configurations and versions take two calls so that they appear as two blocks.
    print_all_libs_info(list, FFLoader().CheckLibConfigurations() ? INDENT : INDENT | SHOW_CONFIG);
    print_all_libs_info(list, INDENT | SHOW_VERSION);
    // On the main thread the banner is written at once (for this thread only).
    std::optional<TLogSyncScope> sync;
    // The optional lets the scope object exist on the main thread only and still live until the
    // function returns; one declared inside the if would be gone before the Log call.
    if (plat::IsMainThread()) sync.emplace(true);
    FFLogWorker.Log(list.Join("\r\n"));
}

// --- The list options -------------------------------------------------------

int show_info(void* /*optctx*/, const char* opt, const char* arg) {
    // Maps option names to list functions; the names must equal those in kCommonOptionRows.
    // "sources" and "sinks" are missing because they take the argument and are handled before the
    // search. A name not found leaves the list empty, and then nothing is logged.
    static const struct {
        const char* name;
        int (*show)(plat::TStringList&);
    } lists[] = {
        {"version", show_version},     {"formats", show_formats},         {"muxers", show_muxers},
        {"demuxers", show_demuxers},   {"devices", show_devices},         {"codecs", show_codecs},
        {"decoders", show_decoders},   {"encoders", show_encoders},       {"bsfs", show_bsfs},
        {"protocols", show_protocols}, {"filters", show_filters},         {"pix_fmts", show_pix_fmts},
        {"layouts", show_layouts},     {"sample_fmts", show_sample_fmts}, {"dispositions", show_dispositions},
        {"colors", show_colors},
    };
    plat::TStringList list;
    if (opt && !std::strcmp(opt, "sources"))
        show_sources(list, arg);
    else if (opt && !std::strcmp(opt, "sinks"))
        show_sinks(list, arg);
    else {
        for (const auto& l : lists) {
            if (opt && !std::strcmp(opt, l.name)) {
                l.show(list);
                break;
            }
        }
    }
    if (list.Count()) FFLogWorker.Log(list.Join("\r\n"));
    return 0;
}

// --- Allocation limit and CPU options ---------------------------------------

int opt_max_alloc(void* optctx, const char* /*opt*/, const char* arg) {
    char* tail;
    // strtol reports overflow through errno but does not clear an older value, so errno is zeroed
    // first. "4096" passes; "4096k" leaves tail on the 'k' and an empty text leaves it at arg, and
    // both are refused.
    errno = 0;
    long max = std::strtol(arg, &tail, 10);
    // 0 or a negative size would make every later allocation of the process fail.
    if (*tail || tail == arg || errno == ERANGE || max <= 0) {
        LogFmt(optctx, AV_LOG_FATAL, "Invalid max_alloc \"%s\".\n", arg);
        return AVERROR(EINVAL);
    }
    // The limit applies to the whole process, so it is set under the lock that the CPU options
    // take as well.
    std::lock_guard<std::recursive_mutex> lock(ProcessOptionsLock());
    FF_CHECKED(av_max_alloc)(static_cast<size_t>(max));
    return 0;
}

int opt_cpuflags(void* optctx, const char* /*opt*/, const char* arg) {
    // Held from reading the flags until the new ones are forced; a change made by another holder
    // of this lock in between would otherwise be lost.
    std::lock_guard<std::recursive_mutex> lock(ProcessOptionsLock());
    // Parsing starts from the flags in force, so an argument that adds or removes single flags
    // works on those.
    unsigned flags = static_cast<unsigned>(FF_CHECKED(av_get_cpu_flags)());
    int ret = FF_CHECKED(av_parse_cpu_caps)(&flags, arg);
    if (ret < 0) {
        LogFmt(optctx, AV_LOG_ERROR, "Failed to parse cpu caps with argument %s.\n", arg);
        return ret;
    }
    FF_CHECKED(av_force_cpu_flags)(static_cast<int>(flags));
    return 0;
}

namespace {
// The smallest object that FFmpeg's option functions accept: av_class has to be the first field,
// because they read the class through the object's address.
struct TCpuCountObject {
    const AVClass* av_class;
    int count;
};
// Default and lower limit are -1 and the upper limit is INT_MAX; a value outside makes
// av_opt_eval_int fail. The row with a null name ends the table.
const AVOption kCpuCountOptions[] = {
    {"count", "CPU count", offsetof(TCpuCountObject, count), AV_OPT_TYPE_INT, {.i64 = -1}, -1, INT_MAX, 0, nullptr},
    {nullptr, nullptr, 0, AV_OPT_TYPE_INT, {.i64 = 0}, 0, 0, 0, nullptr},
};
const AVClass* CpuCountClass() {
    // Built by the lambda on the first call, while other threads calling at that moment wait for
    // it. The memset clears the AVClass fields that are not set here.
    static AVClass c = [] {
        AVClass k;
        std::memset(&k, 0, sizeof(k));
        k.class_name = "cpucount";
        k.item_name = [](void*) -> const char* { return "cpucount"; };
        k.option = kCpuCountOptions;
        k.version = LIBAVUTIL_VERSION_INT;
        return k;
    }();
    return &c;
}
} // namespace

int opt_cpucount(void* /*optctx*/, const char* /*opt*/, const char* arg) {
    // Parsing through an option gives the argument FFmpeg's number syntax and range check. obj is
    // needed only for that; the parsed value goes to the local count, not into obj.
    TCpuCountObject obj = {CpuCountClass(), -1};
    const AVOption* o = FF_CHECKED(av_opt_find)(&obj, "count", nullptr, 0, 0);
    MOVANTA_ASSERT(o);
    int count = -1;
    int ret = FF_CHECKED(av_opt_eval_int)(&obj, o, arg, &count);
    if (ret < 0) return ret;
    std::lock_guard<std::recursive_mutex> lock(ProcessOptionsLock());
    FF_CHECKED(av_cpu_force_count)(count);
    return 0;
}

// --- Loader hooks -----------------------------------------------------------

static int ProvideList(TLibInfoList kind, std::vector<std::string>& lines) {
    // The value of TLibInfoList is the index, so the order here must follow that enumeration; a
    // swapped pair would hand out the wrong list without an error.
    static int (*const shows[])(plat::TStringList&) = {
        show_formats,  show_muxers,   show_demuxers,    show_devices,      show_codecs,
        show_decoders, show_encoders, show_bsfs,        show_protocols,    show_filters,
        show_pix_fmts, show_layouts,  show_sample_fmts, show_dispositions, show_colors,
    };
    size_t i = static_cast<size_t>(kind);
    // A negative value turns into a very large size_t, so this one comparison covers both ends of
    // the range.
    if (i >= sizeof(shows) / sizeof(shows[0])) return AVERROR(EINVAL);
    plat::TStringList list;
    int ret = shows[i](list);
    // The lines are appended, so what the caller already had stays in front.
    lines.insert(lines.end(), list.begin(), list.end());
    return ret;
}

// Gives the loader function pointers into this code, through which it can show the banner and
// fetch lists; the functions registered here call back into the loader for versions and
// configurations.
void RegisterInfoHooks() {
    FFLoader().SetBannerHook([] { show_banner(); });
    FFLoader().SetListProvider(ProvideList);
}
