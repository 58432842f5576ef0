// Filter graphs: describing a graph (simple or complex), binding its inputs
// and outputs to decoders, input streams, other graphs and encoders, and
// configuring it into an FFmpeg graph with the buffer sources and sinks and
// the filters the engine inserts (crop, autorotate, trim, scale, format,
// apad). The graph's thread is in FFmpegFilterThread.cpp.
#include "transcoder/FFmpegFilter.h"

#include "engine/CmdUtils.h"
#include "engine/FFEntryPoints.h"
#include "engine/FFHandles.h"
#include "transcoder/FFmpegHW.h"
#include "transcoder/FFmpegOpt.h"
#include "engine/FFmpegSched.h"
#include "engine/ThreadQueue.h"
#include "platform/Format.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>

// --- Option values loaded from files ("/key=file") ----------------------------
//
// FFmpeg 5.1's graph parser creates and initialises each filter in one go,
// with no hook per option, so the "/key=file" entries of a description are
// resolved before the parse: every such entry becomes "key=<the file's
// content>", quoted for the filter's option parser and again for the graph
// parser. Entries of other forms and filters without such entries stay as
// written, byte for byte.

namespace {

// FFmpeg's own tokenizer (quotes, backslash escapes, trimmed white space).
std::string GetToken(const char** p, const char* term) {
    // av_get_token advances *p up to the terminator without consuming it, so callers inspect the
    // stopping character themselves. It returns a newly allocated string that must be freed here.
    char* t = ff::av_get_token(p, term);
    // A failed allocation becomes bad_alloc so that it unwinds through the rewriting helpers;
    // graph_load_file_options catches it and returns ENOMEM.
    if (!t) throw std::bad_alloc();
    std::string s(t);
    ff::av_free(t);
    return s;
}

// Quotes text so that GetToken gives it back unchanged.
std::string QuoteToken(const std::string& s) {
    // A quoted token cannot escape its own quote character, so each apostrophe closes the quotes,
    // adds an escaped one and reopens them: it's becomes 'it'\''s'. All other characters,
    // including backslashes, colons and commas, are literal between the quotes.
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += "'";
    return out;
}

// The slash has to count as a key character, otherwise the "/" that marks a value loaded from a
// file would end the key before it starts.
bool IsKeyChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '/' || c == '.';
}

constexpr const char* kWhite = " \n\t\r";

// The loaded value of option `key` of `filter` from `file` as option text:
// hexadecimal bytes for a binary option, else the file's text.
int LoadOptionValue(const AVFilter* filter, const std::string& key, const std::string& file, void* logctx,
                    std::string* value) {
    // The filter's private class is searched as a fake object because no filter instance exists
    // yet at this point. Children are included so that options of nested contexts are found too. A
    // filter without a private class has no options and takes the not-found path below.
    const AVOption* o = filter->priv_class
                            ? ff::av_opt_find(const_cast<const AVClass**>(&filter->priv_class), key.c_str(), nullptr, 0,
                                              AV_OPT_SEARCH_FAKE_OBJ | AV_OPT_SEARCH_CHILDREN)
                            : nullptr;
    if (!o) {
        ff::av_log(logctx, AV_LOG_ERROR, "Error applying option \"%s\" to filter \"%s\": %s\n", key.c_str(),
                   filter->name, ErrorCodeText(AVERROR_OPTION_NOT_FOUND).c_str());
        return AVERROR_OPTION_NOT_FOUND;
    }
    // The text option parser expects binary options as hexadecimal digits, so raw bytes are
    // converted: the two bytes 0x0A 0xFF become "0AFF". This also lets zero bytes through, which a
    // C string could not carry.
    if (o->type == AV_OPT_TYPE_BINARY) {
        uint8_t* data = nullptr;
        size_t size = 0;
        const int ret = read_file_bytes(file.c_str(), &data, &size, logctx);
        if (ret < 0) {
            ff::av_log(logctx, AV_LOG_ERROR, "Error loading value for option \"%s\" from file \"%s\"\n", key.c_str(),
                       file.c_str());
            return ret;
        }
        static const char hex[] = "0123456789ABCDEF";
        value->clear();
        value->reserve(size * 2);
        for (size_t i = 0; i < size; i++) {
            *value += hex[data[i] >> 4];
            *value += hex[data[i] & 15];
        }
        ff::av_free(data);
        return 0;
    }
    // Other option types take the file as a C string, so the value ends at the first zero byte.
    char* text = file_read(file.c_str());
    if (!text) {
        ff::av_log(logctx, AV_LOG_ERROR, "Error loading value for option \"%s\" from file \"%s\"\n", key.c_str(),
                   file.c_str());
        return AVERROR(EIO);
    }
    *value = text;
    // The string now has its own copy; the buffer from file_read belongs to this function.
    ff::av_free(text);
    return 0;
}

// Rewrites the argument text of one filter; *changed tells whether any entry
// was loaded from a file.
int RewriteFilterArgs(const AVFilter* filter, const std::string& args, void* logctx, std::string* out, bool* changed) {
    *changed = false;
    // Walks the colon-separated entries and copies them to *out, replacing only the "/key=file"
    // ones. The text arriving here has already lost the graph parser's level of quoting, so what
    // is written is at the option parser's level; the caller adds the outer level again.
    out->clear();
    const char* p = args.c_str();
    bool first = true;
    while (*p) {
        // Remembers where the entry begins so that an untouched one can be copied with its
        // original quoting and white space rather than from the unescaped token.
        const char* entry = p;
        // "key=" (FFmpeg's key characters, white space before the '=').
        const char* k = p + std::strspn(p, kWhite);
        const char* ke = k;
        while (IsKeyChar(*ke))
            ke++;
        const char* eq = ke + std::strspn(ke, kWhite);
        std::string key;
        // Without an '=' after the key characters the entry is positional, as "1280" in
        // "1280:720". Then p stays at the start of the entry and the whole of it is read as a
        // value; a bare path such as "/tmp/x" is therefore never taken for a file option.
        if (ke > k && *eq == '=') {
            key.assign(k, ke);
            p = eq + 1;
        }
        // The token is read even when it will be dropped, because this is what moves p past quoted
        // or escaped colons to the real end of the entry.
        const std::string value = GetToken(&p, ":");
        const std::string raw(entry, p);
        if (*p) p++;
        if (!first) *out += ':';
        first = false;
        // A key of only "/" names no option and is copied as written. For "/text=a.txt" the option
        // looked up is "text" and the file is "a.txt".
        if (key.size() > 1 && key[0] == '/') {
            std::string loaded;
            const int ret = LoadOptionValue(filter, key.substr(1), value, logctx, &loaded);
            if (ret < 0) return ret;
            *out += key.substr(1) + "=" + QuoteToken(loaded);
            *changed = true;
        } else {
            *out += raw;
        }
    }
    return 0;
}

} // namespace

// Reads a whole file through FFmpeg's I/O layer into a buffer from av_malloc, which the caller
// frees with av_free. On failure *data stays null and *size stays 0, so a caller has nothing to
// release.
int read_file_bytes(const char* filename, uint8_t** data, size_t* size, void* logctx) {
    *data = nullptr;
    *size = 0;
    AVIOContext* io = nullptr;
    int ret = ff::avio_open2(&io, filename, AVIO_FLAG_READ, nullptr, nullptr);
    if (ret < 0) {
        ff::av_log(logctx, AV_LOG_ERROR, "Cannot open file \"%s\": %s\n", filename, ErrorCodeText(ret).c_str());
        return ret;
    }
    const int64_t fsize = ff::avio_size(io);
    // A negative size means the source cannot tell its length. The upper bound exists because
    // avio_read takes an int, to which the size is cast below.
    if (fsize < 0 || fsize > INT_MAX) {
        ff::av_log(logctx, AV_LOG_ERROR, "Cannot obtain size of file %s\n", filename);
        ff::avio_closep(&io);
        return AVERROR(EIO);
    }
    // An empty file still gets a one-byte buffer, so success always yields a non-null pointer and
    // a null one can only mean that memory ran out.
    auto* buf = static_cast<uint8_t*>(ff::av_malloc(fsize ? fsize : 1));
    if (!buf) {
        ff::avio_closep(&io);
        return AVERROR(ENOMEM);
    }
    ret = fsize ? ff::avio_read(io, buf, static_cast<int>(fsize)) : 0;
    ff::avio_closep(&io);
    // Both a read error, which is negative, and a short read end up here; a partial file is never
    // handed out.
    if (ret != fsize) {
        ff::av_free(buf);
        ff::av_log(logctx, AV_LOG_ERROR, "Error reading file %s\n", filename);
        return AVERROR(EIO);
    }
    *data = buf;
    *size = static_cast<size_t>(fsize);
    return 0;
}

// Skips the link labels ("[name]", white space around them) at p; null when
// a label is not closed.
static const char* SkipLinkLabels(const char* p) {
    while (true) {
        // White space is skipped before each label and once more after the last, so the returned
        // pointer rests on the first meaningful character or on the terminating zero.
        p += std::strspn(p, kWhite);
        if (*p != '[') return p;
        const char* close = std::strchr(p, ']');
        if (!close) return nullptr;
        p = close + 1;
    }
}

// Scans the description filter by filter and copies labels, names and separators through
// unchanged. Arguments are rewritten only where a file was loaded. Syntax errors are not reported
// here: the remaining text is passed on as it is, so that the graph parser produces the message. A
// negative result means that a file or its option failed, or that memory ran out.
int graph_load_file_options(const char* desc, std::string* out, void* logctx) {
    try {
        out->clear();
        const char* p = desc;
        // A leading "sws_flags=...;" belongs to the graph, not to a filter.
        const char* s = p + std::strspn(p, kWhite);
        // The settings are copied up to and including the semicolon, and the scan starts after it;
        // otherwise "sws_flags" would be read as a filter name. With no semicolon there is no
        // filter to scan and the text is returned whole.
        if (!std::strncmp(s, "sws_flags=", 10)) {
            const char* semi = std::strchr(s, ';');
            if (!semi) {
                *out = desc;
                return 0;
            }
            p = semi + 1;
            out->assign(desc, p);
        }
        while (*p) {
            const char* start = p;
            // Input labels; malformed ones are left to the graph parser.
            p = SkipLinkLabels(p);
            if (!p) {
                *out += start;
                return 0;
            }
            // Stops at the first character that can follow a filter name: arguments, the next
            // filter, the next chain or an output label. In "overlay[out]" the name ends at the
            // bracket.
            const std::string name = GetToken(&p, "=,;[");
            out->append(start, p);
            if (*p == '=') {
                p++;
                const char* args_start = p;
                const std::string args = GetToken(&p, "[],;");
                // A filter may carry an instance name after '@', as in "scale@big=640:360". Only
                // the part before it, "scale", is known to avfilter_get_by_name; the full name
                // still goes to the output.
                std::string inst = name.substr(0, name.find('@'));
                const AVFilter* filter = ff::avfilter_get_by_name(inst.c_str());
                bool changed = false;
                std::string rewritten;
                // Without a slash no entry can be a file option, so most arguments skip the
                // rewrite. An unknown filter is left alone as well, since its options cannot be
                // looked up and the graph parser will reject the name.
                if (filter && args.find('/') != std::string::npos) {
                    const int ret = RewriteFilterArgs(filter, args, logctx, &rewritten, &changed);
                    if (ret < 0) return ret;
                }
                *out += '=';
                // A rewritten argument text is quoted as a whole, on top of the quotes around each
                // loaded value. If a.txt holds a:b, then /text=a.txt becomes text='a:b' and
                // finally 'text='\''a:b'\''', from which the graph parser removes one level and
                // the option parser the other.
                if (changed)
                    *out += QuoteToken(rewritten);
                else
                    out->append(args_start, p);
            }
            // Output labels and the separator.
            const char* rest = p;
            // From here to the end of the pass p must move forward, or the loop would not end.
            // "scale=1]" shows the case without progress: the arguments stop at the bracket, which
            // is neither a label nor a separator.
            p = SkipLinkLabels(p);
            if (!p) {
                *out += rest;
                return 0;
            }
            if (*p == ',' || *p == ';')
                p++;
            else if (*p && p == rest) {
                // Nothing consumed: hand the rest to the graph parser as is.
                *out += rest;
                return 0;
            }
            out->append(rest, p);
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return AVERROR(ENOMEM);
    }
}

namespace {

const char* NameOrEmpty(const char* s) {
    return s ? s : "";
}

char MediaTypeLetter(AVMediaType t) {
    return MediaTypeName(t)[0];
}

// --- Log classes ----------------------------------------------------------------

const char* fg_item_name(void* obj) {
    // FFmpeg hands the callback the same pointer that was given to av_log, a TFilterGraph, so the
    // cast goes through that type before reaching the derived record that holds the name.
    return static_cast<TFilterGraphPriv*>(static_cast<TFilterGraph*>(obj))->log_name;
}

// The class is built once, on first use, and lives as long as the process, as each graph keeps a
// pointer to it.
const AVClass* fg_class() {
    static const AVClass cls = [] {
        AVClass c{};
        c.class_name = "FilterGraph";
        c.item_name = fg_item_name;
        c.version = LIBAVUTIL_VERSION_INT;
        c.category = AV_CLASS_CATEGORY_FILTER;
        return c;
    }();
    return &cls;
}

const char* ofilter_item_name(void* obj) {
    return static_cast<TOutputFilterPriv*>(static_cast<TOutputFilter*>(obj))->log_name;
}

const AVClass* ofilter_class() {
    static const AVClass cls = [] {
        AVClass c{};
        c.class_name = "OutputFilter";
        c.item_name = ofilter_item_name;
        c.version = LIBAVUTIL_VERSION_INT;
        c.category = AV_CLASS_CATEGORY_FILTER;
        // The graph (null for simple graphs) is the parent log context.
        TOutputFilterPriv probe;
        // FFmpeg finds the parent context by adding this offset to the pointer it was given for
        // logging. That pointer is a TOutputFilter, while the field is in the derived record, so
        // the distance is measured on a real object from the base part. ofilter_alloc sets the
        // field to the graph, and ofilter_bind_ost clears it for simple graphs.
        c.parent_log_context_offset = static_cast<int>(reinterpret_cast<char*>(&probe.log_parent) -
                                                       reinterpret_cast<char*>(static_cast<TOutputFilter*>(&probe)));
        return c;
    }();
    return &cls;
}

// --- Records -----------------------------------------------------------------------

void ifilter_free(TInputFilter* ifilter) {
    // Releases what the input owns: frames still queued, the subtitle canvas, its hardware frames
    // reference and the option data filled in when it was bound. The filter pointer is not
    // touched, because the buffer source belongs to the AVFilterGraph.
    TInputFilterPriv* ifp = ifp_from_ifilter(ifilter);
    ifp->frame_queue.clear();
    ff::av_frame_free(&ifp->sub2video.frame);
    ff::av_buffer_unref(&ifp->hw_frames_ctx);
    ff::av_channel_layout_uninit(&ifp->ch_layout);
    ff::av_frame_free(&ifp->opts.fallback);
    ff::av_freep(&ifp->opts.name);
    ff::av_freep(&ifp->linklabel);
    ff::av_freep(&ifilter->name);
    // Deleted through the derived type, in which it was allocated, not through the base pointer
    // kept in the graph's array.
    delete ifp;
}

void ofilter_free(TOutputFilter* ofilter) {
    TOutputFilterPriv* ofp = ofp_from_ofilter(ofilter);
    ff::av_frame_free(&ofp->fps.last_frame);
    ff::av_dict_free(&ofp->sws_opts);
    ff::av_dict_free(&ofp->swr_opts);
    ff::av_channel_layout_uninit(&ofp->ch_layout);
    // Layouts can own allocated channel maps, which the vector's destructor would not release, so
    // each is uninitialised first.
    for (AVChannelLayout& l : ofp->ch_layouts)
        ff::av_channel_layout_uninit(&l);
    ff::av_freep(&ofp->linklabel);
    ff::av_freep(&ofp->name);
    ff::av_freep(&ofp->apad);
    delete ofp;
}

// Appends a new input to the graph. Its index is its place in fg->inputs and also the input number
// used towards the scheduler, so entries must not be reordered later. On failure the old array and
// count are unchanged.
TInputFilter* ifilter_alloc(TFilterGraph* fg) {
    auto* ifp = new (std::nothrow) TInputFilterPriv();
    if (!ifp) return nullptr;
    ifp->graph = fg;
    ifp->index = fg->nb_inputs;
    auto** arr = static_cast<TInputFilter**>(ff::av_realloc_array(fg->inputs, fg->nb_inputs + 1, sizeof *fg->inputs));
    if (!arr) {
        delete ifp;
        return nullptr;
    }
    fg->inputs = arr;
    fg->inputs[fg->nb_inputs++] = ifp;
    return ifp;
}

TOutputFilter* ofilter_alloc(TFilterGraph* fg, AVMediaType type) {
    auto* ofp = new (std::nothrow) TOutputFilterPriv();
    if (!ofp) return nullptr;
    // The class and log parent are set before the output is published in the array, so it can
    // serve as a log context from then on.
    ofp->class_ = ofilter_class();
    ofp->graph = fg;
    ofp->type_ = type;
    ofp->index = fg->nb_outputs;
    ofp->log_parent = fg;
    // The base log name is the media letter, "o" and the index, such as "vo0". Binding appends its
    // target to this name or, in a simple graph, replaces it.
    std::snprintf(ofp->log_name, sizeof ofp->log_name, "%co%d", MediaTypeLetter(type), ofp->index);
    auto** arr =
        static_cast<TOutputFilter**>(ff::av_realloc_array(fg->outputs, fg->nb_outputs + 1, sizeof *fg->outputs));
    if (!arr) {
        delete ofp;
        return nullptr;
    }
    fg->outputs = arr;
    fg->outputs[fg->nb_outputs++] = ofp;
    return ofp;
}

// "filter" or "filter:pad" (the pad only when the filter has one pad on
// that side).
char* describe_filter_link(AVFilterInOut* inout, bool in) {
    AVFilterContext* ctx = inout->filter_ctx;
    const AVFilterPad* pads = in ? ctx->input_pads : ctx->output_pads;
    const unsigned nb_pads = in ? ctx->nb_inputs : ctx->nb_outputs;
    // With several pads on that side only the filter's name is returned. Either way the caller
    // owns the string; null means that memory ran out.
    if (nb_pads > 1) return ff::av_strdup(ctx->filter->name);
    return ff::av_asprintf("%s:%s", ctx->filter->name, ff::avfilter_pad_get_name(pads, inout->pad_idx));
}

// Parses a description into graph; every filter gets the hardware device
// (5.1 cannot tell which filters use one).
int graph_parse(void* logctx, AVFilterGraph* graph, const char* desc, AVFilterInOut** inputs, AVFilterInOut** outputs,
                AVBufferRef* hw_device) {
    *inputs = nullptr;
    *outputs = nullptr;
    // The file options are resolved on every parse, so a graph that is configured again reads the
    // files again and picks up their current content.
    std::string text;
    int ret = graph_load_file_options(desc, &text, logctx);
    if (ret < 0) return ret;
    // The parser creates and links the filters and returns the pads left open in the two lists.
    // The caller owns those lists, also when this function fails later on, which is why callers
    // wrap them before they look at the result.
    ret = ff::avfilter_graph_parse2(graph, text.c_str(), inputs, outputs);
    if (ret < 0) return ret;
    if (hw_device) {
        for (unsigned i = 0; i < graph->nb_filters; i++) {
            AVFilterContext* f = graph->filters[i];
            // A device that a filter already has is kept. Each other filter gets its own
            // reference, released with the filter, so the caller's reference is not consumed.
            if (f->hw_device_ctx) continue;
            f->hw_device_ctx = ff::av_buffer_ref(hw_device);
            if (!f->hw_device_ctx) return AVERROR(ENOMEM);
        }
    }
    return 0;
}

// --- Inserted filters -----------------------------------------------------------

int insert_trim(void* logctx, int64_t start_time, int64_t duration, AVFilterContext** last_filter, int* pad_idx,
                const char* filter_name) {
    // Extends the chain: on success *last_filter and *pad_idx name the new filter and its output
    // pad, ready for the next insertion. On failure they keep their values, and a filter already
    // allocated stays in the graph and is freed with it.
    AVFilterGraph* graph = (*last_filter)->graph;
    const AVMediaType type = ff::avfilter_pad_get_type((*last_filter)->output_pads, *pad_idx);
    const char* name = type == AVMEDIA_TYPE_VIDEO ? "trim" : "atrim";

    // INT64_MAX stands for no duration limit and AV_NOPTS_VALUE for no start. With neither set, no
    // filter is added and the chain is left as it is.
    if (duration == INT64_MAX && start_time == AV_NOPTS_VALUE) return 0;

    const AVFilter* trim = ff::avfilter_get_by_name(name);
    if (!trim) {
        ff::av_log(logctx, AV_LOG_ERROR, "%s filter not present, cannot limit recording time.\n", name);
        return AVERROR_FILTER_NOT_FOUND;
    }
    // Allocated without being initialised, because the limits are set as integer options first and
    // avfilter_init_str then starts the filter with them. Both values are in microseconds.
    AVFilterContext* ctx = ff::avfilter_graph_alloc_filter(graph, trim, filter_name);
    if (!ctx) return AVERROR(ENOMEM);

    int ret = 0;
    if (duration != INT64_MAX) ret = ff::av_opt_set_int(ctx, "durationi", duration, AV_OPT_SEARCH_CHILDREN);
    if (ret >= 0 && start_time != AV_NOPTS_VALUE)
        ret = ff::av_opt_set_int(ctx, "starti", start_time, AV_OPT_SEARCH_CHILDREN);
    if (ret < 0) {
        ff::av_log(ctx, AV_LOG_ERROR, "Error configuring the %s filter\n", name);
        return ret;
    }
    ret = ff::avfilter_init_str(ctx, nullptr);
    if (ret < 0) return ret;
    ret = ff::avfilter_link(*last_filter, *pad_idx, ctx, 0);
    if (ret < 0) return ret;
    *last_filter = ctx;
    *pad_idx = 0;
    return 0;
}

// Creates a filter, initialises it with args and links it behind the current end of the chain,
// then makes it the new end. The filter's name also serves as its instance name. A filter missing
// from the FFmpeg build is reported as an internal error.
int insert_filter(AVFilterContext** last_filter, int* pad_idx, const char* filter_name, const char* args) {
    AVFilterGraph* graph = (*last_filter)->graph;
    const AVFilter* filter = ff::avfilter_get_by_name(filter_name);
    if (!filter) return AVERROR_BUG;
    AVFilterContext* ctx = nullptr;
    int ret = ff::avfilter_graph_create_filter(&ctx, filter, filter_name, args, nullptr, graph);
    if (ret < 0) return ret;
    ret = ff::avfilter_link(*last_filter, *pad_idx, ctx, 0);
    if (ret < 0) return ret;
    *last_filter = ctx;
    *pad_idx = 0;
    return 0;
}

// The autorotate filters for a display matrix (null: none).
int insert_rotation(AVFilterContext** last, int* pad_idx, const int32_t* m) {
    // Right angles are matched within one degree and use transpose or flips, which only move
    // pixels; other angles need the interpolating rotate filter. The signs of the matrix entries
    // tell a plain rotation from a mirrored one, which the angle alone does not show.
    const double theta = GetMatrixRotation(m);
    int ret = 0;
    if (std::fabs(theta - 90) < 1.0) {
        ret = insert_filter(last, pad_idx, "transpose", m[3] > 0 ? "cclock_flip" : "clock");
    } else if (std::fabs(theta - 180) < 1.0) {
        // A half turn is a horizontal plus a vertical flip. The two are tested separately, so a
        // matrix with only one negative diagonal entry gets only that flip.
        if (m[0] < 0) ret = insert_filter(last, pad_idx, "hflip", nullptr);
        if (ret >= 0 && m[4] < 0) ret = insert_filter(last, pad_idx, "vflip", nullptr);
    } else if (std::fabs(theta - 270) < 1.0) {
        ret = insert_filter(last, pad_idx, "transpose", m[3] < 0 ? "clock_flip" : "cclock");
    } else if (std::fabs(theta) > 1.0) {
        char rotate_buf[64];
        // The rotate filter takes radians as an expression, so 45 degrees is passed as
        // "45.000000*PI/180".
        std::snprintf(rotate_buf, sizeof rotate_buf, "%f*PI/180", theta);
        ret = insert_filter(last, pad_idx, "rotate", rotate_buf);
    } else if (m && m[4] < 0) {
        // Reached for an angle within one degree of zero: the picture is not turned, but a
        // negative vertical scale still means that it is upside down.
        ret = insert_filter(last, pad_idx, "vflip", nullptr);
    }
    return ret;
}

// --- Input chains ---------------------------------------------------------------------

int configure_input_video_filter(TFilterGraph* fg, AVFilterGraph* graph, TInputFilterPriv* ifp, AVFilterInOut* in) {
    // Builds buffer source, crop, rotation and trim in this order and links the end to the open
    // pad of the user's graph. The size, format, time base and hardware frames context in ifp must
    // be known before the call, since the source is created from them.
    AVFilterContext* last_filter;
    const AVFilter* buffer_filt = ff::avfilter_get_by_name("buffer");
    // The output pad of the chain's last filter (the buffer source's only
    // one to begin with), not the graph input's pad it ends on.
    int pad_idx = 0;
    int ret;

    if (ifp->type_src == AVMEDIA_TYPE_SUBTITLE) sub2video_prepare(ifp);

    AVRational sar = ifp->sample_aspect_ratio;
    // A zero denominator would be an invalid ratio; 0/1 is FFmpeg's way of saying that the aspect
    // ratio is unknown.
    if (!sar.den) sar = {0, 1};
    // 5.1's buffer source knows no colour space or range: the frames carry
    // them through.
    char args[512];
    int n =
        std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", ifp->width,
                      ifp->height, ifp->format, ifp->time_base.num, ifp->time_base.den, sar.num, sar.den);
    // The rate is optional for the buffer source and is appended only when both parts are
    // non-zero, so an unknown rate is left out instead of being passed as 0.
    if (ifp->opts.framerate.num && ifp->opts.framerate.den)
        std::snprintf(args + n, sizeof args - n, ":frame_rate=%d/%d", ifp->opts.framerate.num, ifp->opts.framerate.den);
    char name[256];
    std::snprintf(name, sizeof name, "graph %d input from stream %s", fg->index, Str(ifp->opts.name));
    ret = ff::avfilter_graph_create_filter(&ifp->filter, buffer_filt, name, args, nullptr, graph);
    if (ret < 0) return ret;

    AVBufferSrcParameters* par = ff::av_buffersrc_parameters_alloc();
    if (!par) return AVERROR(ENOMEM);
    // A hardware frames context cannot be expressed in the argument string and needs this second
    // call. The source takes its own reference, so freeing only the parameter struct is right and
    // ifp keeps the one it holds.
    par->hw_frames_ctx = ifp->hw_frames_ctx;
    ret = ff::av_buffersrc_parameters_set(ifp->filter, par);
    ff::av_free(par);
    if (ret < 0) return ret;
    last_filter = ifp->filter;

    const AVPixFmtDescriptor* desc = ff::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(ifp->format));
    if (!desc) return AVERROR(EINVAL);

    // Cropping comes before rotation, so the four margins refer to the picture as it was decoded.
    // With left 10, right 20, top 0 and bottom 8, a 1920x1080 frame is cut to 1890x1072 starting
    // at x=10, y=0.
    if (ifp->opts.flags & IFILTER_FLAG_CROP) {
        char crop_buf[128];
        std::snprintf(crop_buf, sizeof crop_buf, "w=iw-%u-%u:h=ih-%u-%u:x=%u:y=%u", ifp->opts.crop_left,
                      ifp->opts.crop_right, ifp->opts.crop_top, ifp->opts.crop_bottom, ifp->opts.crop_left,
                      ifp->opts.crop_top);
        ret = insert_filter(&last_filter, &pad_idx, "crop", crop_buf);
        if (ret < 0) return ret;
    }

    ifp->displaymatrix_applied = 0;
    // The rotation filters work on frames in system memory, so hardware formats are skipped and
    // the flag stays 0. Otherwise it becomes 1 even when the matrix called for no filter: it says
    // that the matrix has been dealt with.
    if ((ifp->opts.flags & IFILTER_FLAG_AUTOROTATE) && !(desc->flags & AV_PIX_FMT_FLAG_HWACCEL)) {
        ret = insert_rotation(&last_filter, &pad_idx, ifp->displaymatrix_present ? ifp->displaymatrix : nullptr);
        if (ret < 0) return ret;
        ifp->displaymatrix_applied = 1;
    }

    std::snprintf(name, sizeof name, "trim_in_%s", Str(ifp->opts.name));
    ret = insert_trim(fg, ifp->opts.trim_start_us, ifp->opts.trim_end_us, &last_filter, &pad_idx, name);
    if (ret < 0) return ret;
    // The last filter here is the source or one of the inserted filters, each of which is used
    // through its output pad 0.
    return ff::avfilter_link(last_filter, 0, in->filter_ctx, in->pad_idx);
}

// The audio counterpart: an abuffer source, then an optional atrim. The sample format, rate,
// layout and time base in ifp must already be known.
int configure_input_audio_filter(TFilterGraph* fg, AVFilterGraph* graph, TInputFilterPriv* ifp, AVFilterInOut* in) {
    const AVFilter* abuffer_filt = ff::avfilter_get_by_name("abuffer");
    int pad_idx = 0;
    std::string args = plat::Format("time_base=%d/%d:sample_rate=%d:sample_fmt=%s", ifp->time_base.num,
                                    ifp->time_base.den, ifp->sample_rate,
                                    NameOrEmpty(ff::av_get_sample_fmt_name(static_cast<AVSampleFormat>(ifp->format))));
    // A layout that is valid and has a known channel order is passed by description, such as
    // "stereo". For an unspecified order only the number of channels can be given, which leaves
    // the order open for the graph.
    if (ff::av_channel_layout_check(&ifp->ch_layout) && ifp->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) {
        char layout[256];
        ff::av_channel_layout_describe(&ifp->ch_layout, layout, sizeof layout);
        args += ":channel_layout=";
        args += layout;
    } else {
        args += plat::Format(":channels=%d", ifp->ch_layout.nb_channels);
    }
    char name[256];
    std::snprintf(name, sizeof name, "graph_%d_in_%s", fg->index, Str(ifp->opts.name));
    int ret = ff::avfilter_graph_create_filter(&ifp->filter, abuffer_filt, name, args.c_str(), nullptr, graph);
    if (ret < 0) return ret;
    AVFilterContext* last_filter = ifp->filter;

    std::snprintf(name, sizeof name, "trim for input stream %s", Str(ifp->opts.name));
    ret = insert_trim(fg, ifp->opts.trim_start_us, ifp->opts.trim_end_us, &last_filter, &pad_idx, name);
    if (ret < 0) return ret;
    return ff::avfilter_link(last_filter, 0, in->filter_ctx, in->pad_idx);
}

int configure_input_filter(TFilterGraph* fg, AVFilterGraph* graph, TInputFilterPriv* ifp, AVFilterInOut* in) {
    switch (ifp->type) {
    case AVMEDIA_TYPE_VIDEO:
        return configure_input_video_filter(fg, graph, ifp, in);
    case AVMEDIA_TYPE_AUDIO:
        return configure_input_audio_filter(fg, graph, ifp, in);
    default:
        MOVANTA_ASSERT(!"input type");
        return AVERROR_BUG;
    }
}

// --- Output chains --------------------------------------------------------------------

// "key=a|b:" from a single value or a list; "" when there is neither.
template <class T, class F>
std::string FormatList(const char* key, bool single, const T& value, const std::vector<T>& list, F name) {
    // A fixed value wins over the list. The colon at the end lets several results be joined
    // directly, as the audio chain does: "sample_fmts=fltp:" followed by
    // "sample_rates=44100|48000:".
    std::string s;
    if (single) {
        s = std::string(key) + "=" + name(value) + ":";
    } else if (!list.empty()) {
        s = std::string(key) + "=";
        for (size_t i = 0; i < list.size(); i++) {
            if (i) s += "|";
            s += name(list[i]);
        }
        s += ":";
    }
    return s;
}

std::string LayoutText(const AVChannelLayout& l) {
    char buf[256] = "";
    ff::av_channel_layout_describe(&l, buf, sizeof buf);
    return buf;
}

int configure_output_video_filter(TFilterGraphPriv* fgp, AVFilterGraph* graph, TOutputFilterPriv* ofp,
                                  AVFilterInOut* out) {
    // Starts at the open output pad of the user's graph and adds scale, format and trim as needed.
    // The sink is created first but linked last, so that ofp->filter is set while the chain grows
    // towards it.
    AVFilterContext* last_filter = out->filter_ctx;
    int pad_idx = out->pad_idx;
    char name[256];
    std::snprintf(name, sizeof name, "out_%s", Str(ofp->name));
    int ret = ff::avfilter_graph_create_filter(&ofp->filter, ff::avfilter_get_by_name("buffersink"), name, nullptr,
                                               nullptr, graph);
    if (ret < 0) return ret;

    // One given dimension is enough, as the scale filter reads 0 as the input's size: 1280 and 0
    // set the width and keep the height. After the first configuration both hold the negotiated
    // size, so with autoscale a later change of input size is scaled back to what the encoder was
    // given.
    if ((ofp->width || ofp->height) && (ofp->flags & OFILTER_FLAG_AUTOSCALE)) {
        std::string args = plat::Format("%d:%d", ofp->width, ofp->height);
        const AVDictionaryEntry* e = nullptr;
        // An empty key with AV_DICT_IGNORE_SUFFIX matches each entry, which makes this the usual
        // way to walk a dictionary. Each scaler option is appended as ":key=value" after the size.
        while ((e = ff::av_dict_get(ofp->sws_opts, "", e, AV_DICT_IGNORE_SUFFIX)))
            args += plat::Format(":%s=%s", e->key, e->value);
        std::snprintf(name, sizeof name, "scaler_out_%s", Str(ofp->name));
        AVFilterContext* filter = nullptr;
        ret = ff::avfilter_graph_create_filter(&filter, ff::avfilter_get_by_name("scale"), name, args.c_str(), nullptr,
                                               graph);
        if (ret < 0) return ret;
        ret = ff::avfilter_link(last_filter, pad_idx, filter, 0);
        if (ret < 0) return ret;
        last_filter = filter;
        pad_idx = 0;
    }

    // When conversions are disabled there must be no open list of formats left to choose from:
    // either one format is fixed or there is no constraint at all.
    MOVANTA_ASSERT(!(ofp->flags & OFILTER_FLAG_DISABLE_CONVERT) || ofp->format != AV_PIX_FMT_NONE ||
                   ofp->formats.empty());
    // 5.1's format filter takes no colour spaces or ranges.
    const std::string args =
        FormatList("pix_fmts", ofp->format != AV_PIX_FMT_NONE, ofp->format, ofp->formats, [](int f) {
            const char* n = ff::av_get_pix_fmt_name(static_cast<AVPixelFormat>(f));
            return std::string(n ? n : "none");
        });
    // Without a constraint the filter is left out and the sink accepts whatever format the graph
    // produces.
    if (!args.empty()) {
        AVFilterContext* filter = nullptr;
        ret = ff::avfilter_graph_create_filter(&filter, ff::avfilter_get_by_name("format"), "format", args.c_str(),
                                               nullptr, graph);
        if (ret < 0) return ret;
        ret = ff::avfilter_link(last_filter, pad_idx, filter, 0);
        if (ret < 0) return ret;
        last_filter = filter;
        pad_idx = 0;
    }

    std::snprintf(name, sizeof name, "trim_out_%s", Str(ofp->name));
    ret = insert_trim(fgp, ofp->trim_start_us, ofp->trim_duration_us, &last_filter, &pad_idx, name);
    if (ret < 0) return ret;
    return ff::avfilter_link(last_filter, pad_idx, ofp->filter, 0);
}

int configure_output_audio_filter(TFilterGraphPriv* fgp, AVFilterGraph* graph, TOutputFilterPriv* ofp,
                                  AVFilterInOut* out) {
    // Same scheme as for video: the sink first, then aformat, apad and atrim from the graph's open
    // pad, and the link to the sink at the end.
    AVFilterContext* last_filter = out->filter_ctx;
    int pad_idx = out->pad_idx;
    char name[256];
    std::snprintf(name, sizeof name, "out_%s", Str(ofp->name));
    int ret = ff::avfilter_graph_create_filter(&ofp->filter, ff::avfilter_get_by_name("abuffersink"), name, nullptr,
                                               nullptr, graph);
    if (ret < 0) return ret;
    // Lets the sink accept channel counts without a known layout; any restriction then comes from
    // the aformat filter below.
    ret = ff::av_opt_set_int(ofp->filter, "all_channel_counts", 1, AV_OPT_SEARCH_CHILDREN);
    if (ret < 0) return ret;

    std::string args =
        FormatList("sample_fmts", ofp->format != AV_SAMPLE_FMT_NONE, ofp->format, ofp->formats, [](int f) {
            const char* n = ff::av_get_sample_fmt_name(static_cast<AVSampleFormat>(f));
            return std::string(n ? n : "none");
        });
    args += FormatList("sample_rates", ofp->sample_rate > 0, ofp->sample_rate, ofp->sample_rates,
                       [](int r) { return std::to_string(r); });
    args += FormatList("channel_layouts", ofp->ch_layout.nb_channels > 0, ofp->ch_layout, ofp->ch_layouts,
                       [](const AVChannelLayout& l) { return LayoutText(l); });
    if (!args.empty()) {
        AVFilterContext* format = nullptr;
        std::snprintf(name, sizeof name, "format_out_%s", Str(ofp->name));
        ret = ff::avfilter_graph_create_filter(&format, ff::avfilter_get_by_name("aformat"), name, args.c_str(),
                                               nullptr, graph);
        if (ret < 0) return ret;
        ret = ff::avfilter_link(last_filter, pad_idx, format, 0);
        if (ret < 0) return ret;
        last_filter = format;
        pad_idx = 0;
    }

    // The padding goes before the trim on purpose: apad can add silence without end, and the trim
    // behind it is what stops the stream at the requested duration.
    if (ofp->apad) {
        ff::av_log(fgp, AV_LOG_INFO, "%s is forwarded to lavfi similarly to -af %s=%s.\n", "-apad", "apad", ofp->apad);
        ret = insert_filter(&last_filter, &pad_idx, "apad", ofp->apad);
        if (ret < 0) return ret;
        // apad produces frames after its input has ended, so the graph counts as having a source
        // of its own. fg_create sets the same flag when the description itself contains apad.
        fgp->have_sources = 1;
    }

    std::snprintf(name, sizeof name, "trim for output %s", Str(ofp->name));
    ret = insert_trim(fgp, ofp->trim_start_us, ofp->trim_duration_us, &last_filter, &pad_idx, name);
    if (ret < 0) return ret;
    return ff::avfilter_link(last_filter, pad_idx, ofp->filter, 0);
}

int configure_output_filter(TFilterGraphPriv* fgp, AVFilterGraph* graph, TOutputFilterPriv* ofp, AVFilterInOut* out) {
    switch (ofp->type_) {
    case AVMEDIA_TYPE_VIDEO:
        return configure_output_video_filter(fgp, graph, ofp, out);
    case AVMEDIA_TYPE_AUDIO:
        return configure_output_audio_filter(fgp, graph, ofp, out);
    default:
        MOVANTA_ASSERT(!"output type");
        return AVERROR_BUG;
    }
}

// True when every filter either only touches metadata, has no outputs (a sink) or is one of the
// buffer sources that feed the graph. One other filter, even a generator without inputs, makes it
// false.
bool graph_is_meta(AVFilterGraph* graph) {
    for (unsigned i = 0; i < graph->nb_filters; i++) {
        const AVFilterContext* f = graph->filters[i];
        const bool is_src =
            f->nb_inputs == 0 && (!std::strcmp(f->filter->name, "buffer") || !std::strcmp(f->filter->name, "abuffer"));
        if (!((f->filter->flags & AVFILTER_FLAG_METADATA_ONLY) || f->nb_outputs == 0 || is_src)) return false;
    }
    return true;
}

// Joins the entries as "key=value:key=value" in dictionary order. A null or empty dictionary gives
// an empty string, which the caller takes to mean that nothing needs to be set.
std::string DictText(const AVDictionary* d) {
    std::string s;
    const AVDictionaryEntry* e = nullptr;
    while ((e = ff::av_dict_get(d, "", e, AV_DICT_IGNORE_SUFFIX))) {
        if (!s.empty()) s += ":";
        s += e->key;
        s += "=";
        s += e->value;
    }
    return s;
}

// --- Binding --------------------------------------------------------------------------

int ifilter_bind_ist(TFilterGraph* fg, TInputFilter* ifilter, TInputStream* ist, const ViewSpecifier* vs) {
    TInputFilterPriv* ifp = ifp_from_ifilter(ifilter);
    TFilterGraphPriv* fgp = fgp_from_fg(fg);
    const AVMediaType st_type = ist->st->codecpar->codec_type;
    // An input is bound exactly once: to a stream, a decoder or another graph's output. Binding it
    // twice would connect two sources to one scheduler input.
    MOVANTA_ASSERT(!ifp->bound);

    // The types must agree, with one exception: a subtitle stream may feed a video input, where it
    // is drawn onto a canvas. type keeps the pad's type and type_src the stream's, and later code
    // tells the subtitle case by type_src.
    if (ifp->type != st_type && !(ifp->type == AVMEDIA_TYPE_VIDEO && st_type == AVMEDIA_TYPE_SUBTITLE)) {
        ff::av_log(fg, AV_LOG_ERROR, "Tried to connect %s stream to %s filtergraph input\n", MediaTypeName(st_type),
                   MediaTypeName(ifp->type));
        return AVERROR(EINVAL);
    }
    ifp->type_src = st_type;
    // Allocated before ist_filter_add, which is handed the whole options record of this input.
    ifp->opts.fallback = ff::av_frame_alloc();
    if (!ifp->opts.fallback) return AVERROR(ENOMEM);

    // 5.1's decoders leave the display matrix on the stream.
    size_t size = 0;
    const uint8_t* sd = ff::av_stream_get_side_data(ist->st, AV_PKT_DATA_DISPLAYMATRIX, &size);
    // Smaller side data cannot hold a full matrix and is ignored. The matrix is copied, so the
    // input does not depend on the stream's side data afterwards; frame_display_matrix falls back
    // on it.
    if (sd && size >= sizeof ifp->stream_matrix) {
        std::memcpy(ifp->stream_matrix, sd, sizeof ifp->stream_matrix);
        ifp->stream_matrix_present = 1;
    }

    SchedulerNode src{};
    int ret = ist_filter_add(ist, ifilter, filtergraph_is_simple(fg), vs, &ifp->opts, &src);
    if (ret < 0) return ret;
    (void)fgp;
    return ifilter_bind_source(ifp, src);
}

int ifilter_bind_dec(TInputFilterPriv* ifp, TDecoder* dec, const ViewSpecifier* vs) {
    TFilterGraph* fg = ifp->graph;
    // Binds to a standalone decoder instead of an input stream. There is no subtitle exception
    // here: the decoder's type has to equal the pad's, so type_src is simply the same.
    MOVANTA_ASSERT(!ifp->bound);
    if (ifp->type != dec->type_) {
        ff::av_log(fg, AV_LOG_ERROR, "Tried to connect %s decoder to %s filtergraph input\n", MediaTypeName(dec->type_),
                   MediaTypeName(ifp->type));
        return AVERROR(EINVAL);
    }
    ifp->type_src = ifp->type;
    SchedulerNode src{};
    const int ret = dec_filter_add(dec, ifp, &ifp->opts, vs, &src);
    if (ret < 0) return ret;
    return ifilter_bind_source(ifp, src);
}

// Marks the output as taken by an input of another graph and renames it after that input. Input 0
// of graph 1 gives the name "fg:1:0", and an output logged as "vo0" is then logged as
// "vo0.fg:1:0". Dropping the link label together with the bound flag keeps other inputs from
// claiming it.
int ofilter_bind_ifilter(TOutputFilter* ofilter, TInputFilterPriv* ifp) {
    TOutputFilterPriv* ofp = ofp_from_ofilter(ofilter);
    MOVANTA_ASSERT(!ofp->bound);
    ofp->bound = 1;
    ff::av_freep(&ofp->linklabel);
    ff::av_freep(&ofp->name); // the pad's description until now
    ofp->name = reinterpret_cast<uint8_t*>(ff::av_asprintf("fg:%d:%d", ifp->graph->index, ifp->index));
    if (!ofp->name) return AVERROR(ENOMEM);
    const size_t len = std::strlen(ofp->log_name);
    std::snprintf(ofp->log_name + len, sizeof ofp->log_name - len, ".%s", Str(ofp->name));
    return 0;
}

// Joins two complex graphs: both ends are marked bound, then the scheduler is told to carry frames
// from output out_idx of the source to this input. The type is compared before anything changes,
// so a mismatch leaves both ends unbound.
int ifilter_bind_fg(TInputFilterPriv* ifp, TFilterGraph* fg_src, int out_idx) {
    TFilterGraphPriv* fgp_src = fgp_from_fg(fg_src);
    TOutputFilter* ofilter = fg_src->outputs[out_idx];
    MOVANTA_ASSERT(!ifp->bound);
    if (ifp->type != ofilter->type_) {
        ff::av_log(ifp->graph, AV_LOG_ERROR, "Tried to connect %s output to %s input\n", MediaTypeName(ofilter->type_),
                   MediaTypeName(ifp->type));
        return AVERROR(EINVAL);
    }
    ifp->type_src = ifp->type;
    int ret = ofilter_bind_ifilter(ofilter, ifp);
    if (ret < 0) return ret;
    ifp->bound = 1;
    return sch_connect(fgp_src->sch, SCH_FILTER_OUT(fgp_src->sch_idx, out_idx),
                       SCH_FILTER_IN(fgp_from_fg(ifp->graph)->sch_idx, ifp->index));
}

// Finds a source for one open input of a complex graph. A label starting with "dec:" names a
// decoder; otherwise an output of another graph with the same label is preferred, and failing that
// the label is read as a file index with a stream specifier. An unlabelled input takes an unbound
// stream of its type.
int fg_complex_bind_input(TFilterGraph* fg, TInputFilter* ifilter) {
    TFilterGraphPriv* fgp = fgp_from_fg(fg);
    TInputFilterPriv* ifp = ifp_from_ifilter(ifilter);
    TBaseFFmpeg& job = *fg->Owner;
    TInputStream* ist = nullptr;
    const AVMediaType type = ifp->type;
    ViewSpecifier vs{VIEW_SPECIFIER_TYPE_NONE, 0};
    int ret;

    if (ifp->linklabel && !std::strncmp(ifp->linklabel, "dec:", 4)) {
        const char* dec_str = ifp->linklabel + 4;
        char* p;
        // Base 0 lets strtol accept decimal, hexadecimal and octal numbers. p is left behind the
        // digits, so for "dec:1:" and more text the rest after the second colon is parsed as a
        // view specifier, for video only.
        const long dec_idx = std::strtol(dec_str, &p, 0);
        if (dec_idx < 0 || dec_idx >= job.Fnb_decoders) {
            ff::av_log(fg, AV_LOG_ERROR, "Invalid decoder index %ld in filtergraph description %s\n", dec_idx,
                       fgp->graph_desc);
            return AVERROR(EINVAL);
        }
        if (type == AVMEDIA_TYPE_VIDEO) {
            const char* rest = *p == ':' ? p + 1 : p;
            ret = view_specifier_parse(&rest, &vs);
            if (ret < 0) return ret;
        }
        ret = ifilter_bind_dec(ifp, job.Fdecoders[dec_idx], &vs);
        if (ret < 0)
            ff::av_log(fg, AV_LOG_ERROR, "Error binding a decoder to filtergraph input %s\n", Str(ifilter->name));
        return ret;
    }

    if (ifp->linklabel) {
        // An output of another complex graph with this label goes first.
        for (int i = 0; i < job.Fnb_filtergraphs; i++) {
            TFilterGraph* fg_src = job.Ffiltergraphs[i];
            // A graph cannot feed itself, so its own outputs are not candidates.
            if (fg_src == fg) continue;
            for (int j = 0; j < fg_src->nb_outputs; j++) {
                TOutputFilter* ofilter = fg_src->outputs[j];
                // Outputs already bound, to an encoder or to an earlier input, are passed over. A
                // label can therefore be consumed only once, and the first free match in graph
                // order wins.
                if (!ofilter->bound && ofilter->linklabel && !std::strcmp(Str(ofilter->linklabel), ifp->linklabel)) {
                    ff::av_log(fg, AV_LOG_VERBOSE, "Binding input with label '%s' to filtergraph output %d:%d\n",
                               ifp->linklabel, i, j);
                    ret = ifilter_bind_fg(ifp, fg_src, j);
                    if (ret < 0) ff::av_log(fg, AV_LOG_ERROR, "Error binding filtergraph input %s\n", ifp->linklabel);
                    return ret;
                }
            }
        }

        // Else a file index, optionally followed by a stream specifier.
        char* p;
        // For the label "0:v:1" this yields file 0 and leaves p at ":v:1", so the specifier parsed
        // is "v:1". A plain "0" leaves an empty specifier.
        const long file_idx = std::strtol(ifp->linklabel, &p, 0);
        if (file_idx < 0 || file_idx >= job.Fnb_input_files) {
            ff::av_log(fg, AV_LOG_FATAL, "Invalid file index %ld in filtergraph description %s.\n", file_idx,
                       fgp->graph_desc);
            return AVERROR(EINVAL);
        }
        StreamSpecifier ss{};
        ret = stream_specifier_parse(&ss, *p == ':' ? p + 1 : p, 1, fg);
        if (ret < 0) {
            ff::av_log(fg, AV_LOG_ERROR, "Invalid stream specifier: %s\n", p);
            return ret;
        }
        if (type == AVMEDIA_TYPE_VIDEO) {
            // What the stream specifier did not use is kept as its remainder, and for video inputs
            // that is where a view specifier may follow.
            const char* rest = ss.remainder ? ss.remainder : "";
            ret = view_specifier_parse(&rest, &vs);
            if (ret < 0) {
                stream_specifier_uninit(&ss);
                return ret;
            }
        }
        TInputFile* file = job.Finput_files[file_idx];
        for (int i = 0; i < file->nb_streams; i++) {
            TInputStream* cand = file->streams[i];
            const AVMediaType t = cand->st->codecpar->codec_type;
            // Streams of the wrong type are skipped before matching, so a broad specifier still
            // finds the right kind of stream. The same subtitle-to-video exception applies as in
            // ifilter_bind_ist, and the first match in file order is used.
            if (t != type && !(type == AVMEDIA_TYPE_VIDEO && t == AVMEDIA_TYPE_SUBTITLE)) continue;
            if (stream_specifier_match(&ss, file->ctx, cand->st, fg)) {
                ist = cand;
                break;
            }
        }
        stream_specifier_uninit(&ss);
        if (!ist) {
            ff::av_log(fg, AV_LOG_FATAL, "Stream specifier '%s' in filtergraph description %s matches no streams.\n", p,
                       fgp->graph_desc);
            return AVERROR(EINVAL);
        }
        ff::av_log(fg, AV_LOG_VERBOSE, "Binding input with label '%s' to input stream %d:%d\n", ifp->linklabel,
                   file->index, ist->index);
    } else {
        ist = ist_find_unbound(job, type);
        if (!ist) {
            ff::av_log(fg, AV_LOG_FATAL, "Cannot find a matching stream for unlabeled input pad %s\n",
                       Str(ifilter->name));
            return AVERROR(EINVAL);
        }
        ff::av_log(fg, AV_LOG_VERBOSE, "Binding unlabeled input %d to input stream %d:%d\n", ifp->index,
                   ist->file_->index, ist->index);
    }

    ret = ifilter_bind_ist(fg, ifilter, ist, &vs);
    if (ret < 0) {
        ff::av_log(fg, AV_LOG_ERROR, "Error binding an input stream to complex filtergraph input %s.\n",
                   Str(ifilter->name));
        return ret;
    }
    return 0;
}

int bind_inputs(TFilterGraph* fg) {
    // Simple graphs are bound when they are created.
    if (filtergraph_is_simple(fg)) return 0;
    for (int i = 0; i < fg->nb_inputs; i++) {
        TInputFilterPriv* ifp = ifp_from_ifilter(fg->inputs[i]);
        // Inputs that are already bound are skipped, because the binding functions assert that
        // theirs is still free.
        if (ifp->bound) continue;
        const int ret = fg_complex_bind_input(fg, fg->inputs[i]);
        if (ret < 0) return ret;
    }
    return 0;
}

} // namespace

// --- Public calls -----------------------------------------------------------------------

int fg_create(TBaseFFmpeg& job, TFilterGraph** pfg, char* graph_desc, Scheduler* sch) {
    // Takes ownership of graph_desc, also on failure. With pfg the graph belongs to the caller and
    // has index -1; without it the graph joins the job's list and its position there becomes its
    // index. Errors after that point do not free the graph, since its owner can already reach it
    // and releases it with fg_free.
    auto* fgp = new (std::nothrow) TFilterGraphPriv();
    if (!fgp) {
        ff::av_free(graph_desc);
        return AVERROR(ENOMEM);
    }
    TFilterGraph* fg = fgp;
    fgp->graph_desc = graph_desc;

    if (pfg) {
        *pfg = fg;
        fg->index = -1;
    } else {
        auto** arr = static_cast<TFilterGraph**>(
            ff::av_realloc_array(job.Ffiltergraphs, job.Fnb_filtergraphs + 1, sizeof *job.Ffiltergraphs));
        if (!arr) {
            // At this point neither the job nor the caller holds the graph, so it has to be freed
            // here, description included.
            fg_free(&fg);
            return AVERROR(ENOMEM);
        }
        job.Ffiltergraphs = arr;
        job.Ffiltergraphs[job.Fnb_filtergraphs++] = fg;
        fg->index = job.Fnb_filtergraphs - 1;
    }

    fg->class_ = fg_class();
    fg->Owner = &job;
    std::snprintf(fgp->log_name, sizeof fgp->log_name, "fc#%d", fg->index);
    fgp->disable_conversions = !job.Fauto_conversion_filters;
    fgp->sch = sch;
    fgp->frame = ff::av_frame_alloc();
    fgp->frame_enc = ff::av_frame_alloc();
    if (!fgp->frame || !fgp->frame_enc) return AVERROR(ENOMEM);

    // Parse once, single-threaded, to learn the unconnected pads.
    ffh::FilterGraphPtr graph(ff::avfilter_graph_alloc());
    if (!graph) return AVERROR(ENOMEM);
    graph->nb_threads = 1;

    AVFilterInOut* in_raw = nullptr;
    AVFilterInOut* out_raw = nullptr;
    int ret = graph_parse(fg, graph.get(), fgp->graph_desc, &in_raw, &out_raw, nullptr);
    // Wrapped before the result is tested, so the lists are released on the error path as well.
    ffh::FilterInOutPtr inputs(in_raw), outputs(out_raw);
    if (ret < 0) return ret;

    for (unsigned i = 0; i < graph->nb_filters; i++) {
        const AVFilter* f = graph->filters[i]->filter;
        // A filter without input pads generates frames by itself, so the graph can have output
        // without any input. Filters with dynamic inputs also show no static pads, but they do
        // read input and must not be counted.
        if ((!ff::avfilter_filter_pad_count(f, 0) && !(f->flags & AVFILTER_FLAG_DYNAMIC_INPUTS)) ||
            !std::strcmp(f->name, "apad")) {
            fgp->have_sources = 1;
            break;
        }
    }

    // The order of this list fixes the input indices. configure_filtergraph parses the same
    // description again and pairs its open pads with these records by position alone.
    for (AVFilterInOut* cur = inputs.get(); cur; cur = cur->next) {
        TInputFilter* ifilter = ifilter_alloc(fg);
        if (!ifilter) return AVERROR(ENOMEM);
        TInputFilterPriv* ifp = ifp_from_ifilter(ifilter);
        // The label string moves from the list entry to the input. Clearing the entry's pointer
        // prevents it from being freed twice when the list is released.
        ifp->linklabel = cur->name;
        cur->name = nullptr;
        ifp->type = ff::avfilter_pad_get_type(cur->filter_ctx->input_pads, cur->pad_idx);
        if (ifp->type != AVMEDIA_TYPE_VIDEO && ifp->type != AVMEDIA_TYPE_AUDIO) {
            ff::av_log(fg, AV_LOG_FATAL, "Only video and audio filters supported currently.\n");
            return AVERROR(ENOSYS);
        }
        ifilter->name = reinterpret_cast<uint8_t*>(describe_filter_link(cur, true));
        if (!ifilter->name) return AVERROR(ENOMEM);
    }

    for (AVFilterInOut* cur = outputs.get(); cur; cur = cur->next) {
        const AVMediaType type = ff::avfilter_pad_get_type(cur->filter_ctx->output_pads, cur->pad_idx);
        TOutputFilter* ofilter = ofilter_alloc(fg, type);
        if (!ofilter) return AVERROR(ENOMEM);
        ofilter->linklabel = reinterpret_cast<uint8_t*>(cur->name);
        cur->name = nullptr;
        ofilter->name = reinterpret_cast<uint8_t*>(describe_filter_link(cur, false));
        if (!ofilter->name) return AVERROR(ENOMEM);
    }

    if (!fg->nb_outputs) {
        ff::av_log(fg, AV_LOG_FATAL, "A filtergraph has zero outputs, this is not supported\n");
        return AVERROR(ENOSYS);
    }

    // Registered only now because the scheduler needs the final number of inputs and outputs. The
    // result is the graph's index there, used in all later connections, or a negative error.
    ret = sch_add_filtergraph(sch, fg->nb_inputs, fg->nb_outputs, filter_thread, fgp);
    if (ret < 0) return ret;
    fgp->sch_idx = static_cast<unsigned>(ret);
    return 0;
}

// Builds the one-input, one-output graph between a stream and its encoder. It is stored in the
// output stream, not in the job's list, so fg_finalise_bindings does not visit it; both ends are
// bound here instead.
int init_simple_filtergraph(TBaseFFmpeg& job, TInputStream* ist, TOutputStream* ost, char* graph_desc, Scheduler* sch,
                            unsigned sched_idx_enc, const TOutputFilterOptions* opts) {
    int ret = fg_create(job, &ost->fg_simple, graph_desc, sch);
    if (ret < 0) return ret;
    TFilterGraph* fg = ost->fg_simple;
    TFilterGraphPriv* fgp = fgp_from_fg(fg);
    // Has to be set before the bindings below: ifilter_bind_ist passes it on to the stream, and
    // ofilter_bind_ost picks the log name by it.
    fgp->is_simple = 1;
    std::snprintf(fgp->log_name, sizeof fgp->log_name, "%cf%s", MediaTypeLetter(ost->type_), NameOrEmpty(opts->name));

    if (fg->nb_inputs != 1 || fg->nb_outputs != 1) {
        ff::av_log(fg, AV_LOG_ERROR,
                   "Simple filtergraph '%s' was expected to have exactly 1 input and 1 output. However, it had %d "
                   "input(s) and %d output(s). Please adjust, or use a complex filtergraph (-filter_complex) "
                   "instead.\n",
                   fgp->graph_desc, fg->nb_inputs, fg->nb_outputs);
        return AVERROR(EINVAL);
    }
    if (fg->outputs[0]->type_ != ost->type_) {
        ff::av_log(fg, AV_LOG_ERROR, "Filtergraph has a %s output, cannot connect it to %s output stream\n",
                   MediaTypeName(fg->outputs[0]->type_), MediaTypeName(ost->type_));
        return AVERROR(EINVAL);
    }

    ost->filter = fg->outputs[0];
    ret = ifilter_bind_ist(fg, fg->inputs[0], ist, opts->vs);
    if (ret < 0) return ret;
    ret = ofilter_bind_ost(job, fg->outputs[0], ost, sched_idx_enc, opts);
    if (ret < 0) return ret;
    if (opts->nb_threads) {
        ff::av_freep(&fgp->nb_threads);
        // A copy is kept, as fg_free releases the graph's string.
        fgp->nb_threads = ff::av_strdup(opts->nb_threads);
        if (!fgp->nb_threads) return AVERROR(ENOMEM);
    }
    return 0;
}

// Connects an output to an encoder. The encoder's requirements are copied into the output, where
// the next configuration turns them into scale, format and trim filters. In each media case a
// single value takes precedence over the list of supported ones.
int ofilter_bind_ost(TBaseFFmpeg&, TOutputFilter* ofilter, TOutputStream* ost, unsigned sched_idx_enc,
                     const TOutputFilterOptions* opts) {
    TOutputFilterPriv* ofp = ofp_from_ofilter(ofilter);
    TFilterGraph* fg = ofilter->graph;
    TFilterGraphPriv* fgp = fgp_from_fg(fg);
    int ret;

    MOVANTA_ASSERT(!ofilter->bound);
    MOVANTA_ASSERT(ofilter->type_ == ost->type_);
    ofilter->bound = 1;
    ff::av_freep(&ofilter->linklabel);

    ofp->flags = opts->flags;
    ofp->ts_offset = opts->ts_offset;
    ofp->enc_timebase = opts->output_tb;
    ofp->trim_start_us = opts->trim_start_us;
    ofp->trim_duration_us = opts->trim_duration_us;
    ff::av_freep(&ofilter->name);
    ofilter->name = reinterpret_cast<uint8_t*>(ff::av_strdup(NameOrEmpty(opts->name)));
    if (!ofilter->name) return AVERROR(ENOMEM);
    // The dictionaries are copied, so the output owns its options independently of opts.
    ret = ff::av_dict_copy(&ofp->sws_opts, opts->sws_opts, 0);
    if (ret < 0) return ret;
    ret = ff::av_dict_copy(&ofp->swr_opts, opts->swr_opts, 0);
    if (ret < 0) return ret;
    if (opts->flags & OFILTER_FLAG_AUDIO_24BIT) {
        // Asks the resampler for 24 significant bits, by way of the options that simple graphs
        // pass to the resamplers FFmpeg inserts.
        ret = ff::av_dict_set(&ofp->swr_opts, "output_sample_bits", "24", 0);
        if (ret < 0) return ret;
    }

    if (fgp->is_simple) {
        // The graph's own log name is the output's.
        ofp->log_parent = nullptr;
        std::snprintf(ofp->log_name, sizeof ofp->log_name, "%s", fgp->log_name);
    } else {
        const size_t len = std::strlen(ofp->log_name);
        std::snprintf(ofp->log_name + len, sizeof ofp->log_name - len, ".%s", Str(ofilter->name));
    }

    try {
        switch (ost->type_) {
        case AVMEDIA_TYPE_VIDEO:
            ofp->width = opts->width;
            ofp->height = opts->height;
            if (opts->format != AV_PIX_FMT_NONE) {
                ofp->format = opts->format;
            } else if (opts->formats) {
                // The lists have no length and end with a marker: the "none" format here and for
                // audio, 0 for sample rates, 0/0 for frame rates and a layout without channels.
                for (const int* f = opts->formats; *f != AV_PIX_FMT_NONE; f++)
                    ofp->formats.push_back(*f);
            }
            // 5.1 has no colour negotiation: the wanted colour space and
            // range are kept, not imposed.
            ofp->color_space = opts->color_space;
            ofp->color_range = opts->color_range;
            // The flag is joined into the graph's own, because FFmpeg switches automatic
            // conversion per graph: one output that forbids it does so for its siblings too.
            fgp->disable_conversions |= !!(ofp->flags & OFILTER_FLAG_DISABLE_CONVERT);

            ofp->fps.last_frame = ff::av_frame_alloc();
            if (!ofp->fps.last_frame) return AVERROR(ENOMEM);
            ofp->fps.vsync_method = opts->vsync_method;
            ofp->fps.framerate = ost->frame_rate;
            ofp->fps.framerate_max = ost->max_frame_rate;
            ofp->fps.framerate_supported.clear();
            // The encoder's supported rates matter only when a rate may still be adapted; with a
            // forced rate or without an encoder the list stays empty.
            if (opts->frame_rates && !ost->force_fps && ost->enc)
                for (const AVRational* r = opts->frame_rates; r->num || r->den; r++)
                    ofp->fps.framerate_supported.push_back(*r);
            ofp->fps.framerate_clip = opts->enc && opts->enc->id == AV_CODEC_ID_MPEG4 ? 65535 : 0;
            ofp->fps.dup_warning = 1000;
            break;
        case AVMEDIA_TYPE_AUDIO:
            if (opts->format != AV_SAMPLE_FMT_NONE) {
                ofp->format = opts->format;
            } else if (opts->formats) {
                for (const int* f = opts->formats; *f != AV_SAMPLE_FMT_NONE; f++)
                    ofp->formats.push_back(*f);
            }
            if (opts->sample_rate) {
                ofp->sample_rate = opts->sample_rate;
            } else if (opts->sample_rates) {
                for (const int* r = opts->sample_rates; *r; r++)
                    ofp->sample_rates.push_back(*r);
            }
            if (opts->ch_layout.nb_channels) {
                if (opts->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) {
                    ret = ff::av_channel_layout_copy(&ofp->ch_layout, &opts->ch_layout);
                    if (ret < 0) return ret;
                } else {
                    // Only a channel count: the encoder's first layout with
                    // that many channels, else the default one.
                    const AVChannelLayout* match = nullptr;
                    // If six channels are wanted and the encoder lists stereo and then 5.1, the
                    // search stops at 5.1. Without a list or a match FFmpeg's default layout for
                    // that count is used.
                    if (opts->ch_layouts)
                        for (const AVChannelLayout* l = opts->ch_layouts; l->nb_channels; l++)
                            if (l->nb_channels == opts->ch_layout.nb_channels) {
                                match = l;
                                break;
                            }
                    if (match) {
                        ret = ff::av_channel_layout_copy(&ofp->ch_layout, match);
                        if (ret < 0) return ret;
                    } else {
                        ff::av_channel_layout_default(&ofp->ch_layout, opts->ch_layout.nb_channels);
                    }
                }
            } else if (opts->ch_layouts) {
                for (const AVChannelLayout* l = opts->ch_layouts; l->nb_channels; l++) {
                    // Each layout is copied deeply before it enters the vector, which takes over
                    // the copy; ofilter_free uninitialises the entries one by one.
                    AVChannelLayout copy{};
                    ret = ff::av_channel_layout_copy(&copy, l);
                    if (ret < 0) return ret;
                    ofp->ch_layouts.push_back(copy);
                }
            }
            break;
        default:
            break;
        }
    } catch (const std::bad_alloc&) {
        return AVERROR(ENOMEM);
    }

    return sch_connect(fgp->sch, SCH_FILTER_OUT(fgp->sch_idx, ofp->index), SCH_ENC(sched_idx_enc));
}

// Call this after the outputs meant for encoders have been bound with ofilter_bind_ost: the inputs
// then claim what is left. The check for open outputs needs a second loop because an input of a
// later graph may still take an output of an earlier one.
int fg_finalise_bindings(TBaseFFmpeg& job) {
    for (int i = 0; i < job.Fnb_filtergraphs; i++) {
        const int ret = bind_inputs(job.Ffiltergraphs[i]);
        if (ret < 0) return ret;
    }
    // Every output must be bound by now.
    for (int i = 0; i < job.Fnb_filtergraphs; i++) {
        TFilterGraph* fg = job.Ffiltergraphs[i];
        for (int j = 0; j < fg->nb_outputs; j++) {
            TOutputFilter* output = fg->outputs[j];
            if (!output->bound) {
                ff::av_log(fg, AV_LOG_FATAL, "Filter '%s' has output %d (%s) unconnected\n", Str(output->name), j,
                           output->linklabel ? Str(output->linklabel) : "unlabeled");
                return AVERROR(EINVAL);
            }
        }
    }
    return 0;
}

// Frees the graph with its inputs and outputs and clears the caller's pointer; a null graph is
// accepted. The configured AVFilterGraph is not part of it: that one is held by TFilterGraphThread
// and released by cleanup_filtergraph.
void fg_free(TFilterGraph** pfg) {
    TFilterGraph* fg = *pfg;
    if (!fg) return;
    TFilterGraphPriv* fgp = fgp_from_fg(fg);
    for (int j = 0; j < fg->nb_inputs; j++)
        ifilter_free(fg->inputs[j]);
    ff::av_freep(&fg->inputs);
    for (int j = 0; j < fg->nb_outputs; j++)
        ofilter_free(fg->outputs[j]);
    ff::av_freep(&fg->outputs);
    ff::av_freep(&fgp->graph_desc);
    ff::av_freep(&fgp->nb_threads);
    ff::av_frame_free(&fgp->frame);
    ff::av_frame_free(&fgp->frame_enc);
    delete fgp;
    *pfg = nullptr;
}

int filtergraph_is_simple(const TFilterGraph* fg) {
    return static_cast<const TFilterGraphPriv*>(fg)->is_simple;
}

// --- Shared with the graph thread ----------------------------------------------------------

bool ifilter_has_all_input_formats(TFilterGraph* fg) {
    for (int i = 0; i < fg->nb_inputs; i++) {
        const TInputFilterPriv* ifp = ifp_from_ifilter(fg->inputs[i]);
        if (ifp->format < 0) return false;
    }
    return true;
}

// A matrix on the frame itself takes precedence over the one copied from the stream when the input
// was bound. The pointer is borrowed from the frame or from ifp and must not outlive it; null
// means that there is no matrix.
const int32_t* frame_display_matrix(const TInputFilterPriv* ifp, const AVFrame* frame) {
    const AVFrameSideData* sd = ff::av_frame_get_side_data(frame, AV_FRAME_DATA_DISPLAYMATRIX);
    if (sd && sd->size >= sizeof ifp->displaymatrix) return reinterpret_cast<const int32_t*>(sd->data);
    return ifp->stream_matrix_present ? ifp->stream_matrix : nullptr;
}

// The common last step of binding to a stream or a decoder: marks the input and connects it in the
// scheduler.
int ifilter_bind_source(TInputFilterPriv* ifp, SchedulerNode src) {
    TFilterGraphPriv* fgp = fgp_from_fg(ifp->graph);
    ifp->bound = 1;
    int ret = sch_connect(fgp->sch, src, SCH_FILTER_IN(fgp->sch_idx, ifp->index));
    if (ret < 0) return ret;

    // Subtitles carry no picture parameters of their own, so the canvas size comes from the
    // options and the time base is set to microseconds. From here on the input looks like a video
    // source to the rest of the configuration.
    if (ifp->type_src == AVMEDIA_TYPE_SUBTITLE) {
        ifp->sub2video.frame = ff::av_frame_alloc();
        if (!ifp->sub2video.frame) return AVERROR(ENOMEM);
        ifp->width = ifp->opts.sub2video_width;
        ifp->height = ifp->opts.sub2video_height;
        // The canvas: 32-bit RGB with alpha in native byte order.
        ifp->format = AV_PIX_FMT_RGB32;
        ifp->time_base = AV_TIME_BASE_Q;
        ff::av_log(ifp->graph, AV_LOG_VERBOSE, "sub2video: using %dx%d canvas\n", ifp->width, ifp->height);
    }
    return 0;
}

// The sinks and sources are owned by the AVFilterGraph, so the pointers to them are cleared
// together with it and cannot dangle. avfilter_graph_free accepts a null graph and leaves null
// behind, so this may be called before the first configuration and repeatedly.
void cleanup_filtergraph(TFilterGraph* fg, TFilterGraphThread* fgt) {
    for (int i = 0; i < fg->nb_outputs; i++)
        ofp_from_ofilter(fg->outputs[i])->filter = nullptr;
    for (int i = 0; i < fg->nb_inputs; i++)
        ifp_from_ifilter(fg->inputs[i])->filter = nullptr;
    ff::avfilter_graph_free(&fgt->graph);
}

// Builds the working graph from the description and the current input parameters, replacing an
// earlier one. In order: graph options, parse, input chains, output chains, negotiation, reading
// back the result, queued frames and ended inputs. On failure after the allocation no half-built
// graph is left behind.
int configure_filtergraph(TFilterGraph* fg, TFilterGraphThread* fgt) {
    TFilterGraphPriv* fgp = fgp_from_fg(fg);
    TBaseFFmpeg& job = *fg->Owner;
    bool have_input_eof = false;
    int ret;

    cleanup_filtergraph(fg, fgt);
    fgt->graph = ff::avfilter_graph_alloc();
    if (!fgt->graph) return AVERROR(ENOMEM);

    auto fail = [&](int err) {
        cleanup_filtergraph(fg, fgt);
        return err;
    };

    if (fgp->is_simple) {
        TOutputFilterPriv* ofp = ofp_from_ofilter(fg->outputs[0]);
        // The job's thread setting wins over the one stored for this graph. With neither, the
        // automatic share is used if it is not zero, and otherwise FFmpeg's own default stays.
        const char* threads = job.Ffilter_nbthreads ? job.Ffilter_nbthreads : fgp->nb_threads;
        if (threads) {
            ret = ff::av_opt_set(fgt->graph, "threads", threads, 0);
            if (ret < 0) return fail(ret);
        } else if (const int share = job.AutoThreadCount()) {
            fgt->graph->nb_threads = share;
        }
        const std::string sws = DictText(ofp->sws_opts);
        if (!sws.empty()) {
            // These options reach the scalers and, below, the resamplers that FFmpeg inserts
            // during negotiation. The string is duplicated with FFmpeg's allocator because the
            // graph frees it.
            fgt->graph->scale_sws_opts = ff::av_strdup(sws.c_str());
            if (!fgt->graph->scale_sws_opts) return fail(AVERROR(ENOMEM));
        }
        const std::string swr = DictText(ofp->swr_opts);
        if (!swr.empty()) {
            ret = ff::av_opt_set(fgt->graph, "aresample_swr_opts", swr.c_str(), 0);
            if (ret < 0) return fail(ret);
        }
    } else {
        fgt->graph->nb_threads = job.Ffilter_complex_nbthreads;
    }

    AVFilterInOut* in_raw = nullptr;
    AVFilterInOut* out_raw = nullptr;
    ret = graph_parse(fg, fgt->graph, fgp->graph_desc, &in_raw, &out_raw, hw_device_for_filter(job));
    ffh::FilterInOutPtr inputs(in_raw), outputs(out_raw);
    if (ret < 0) return fail(ret);

    int i = 0;
    for (AVFilterInOut* cur = inputs.get(); cur; cur = cur->next, i++) {
        // The records come from the parse in fg_create. More open pads than records would mean
        // that the two parses disagree, which is an internal error.
        if (i >= fg->nb_inputs) return fail(AVERROR_BUG);
        ret = configure_input_filter(fg, fgt->graph, ifp_from_ifilter(fg->inputs[i]), cur);
        if (ret < 0) return fail(ret);
    }
    // The open pads are linked now, so the list has served its purpose.
    inputs.reset();
    i = 0;
    for (AVFilterInOut* cur = outputs.get(); cur; cur = cur->next, i++) {
        if (i >= fg->nb_outputs) return fail(AVERROR_BUG);
        ret = configure_output_filter(fgp, fgt->graph, ofp_from_ofilter(fg->outputs[i]), cur);
        if (ret < 0) return fail(ret);
    }
    outputs.reset();

    // Must come before avfilter_graph_config, which is the step that negotiates formats and would
    // insert the converters.
    if (fgp->disable_conversions) ff::avfilter_graph_set_auto_convert(fgt->graph, AVFILTER_AUTO_CONVERT_NONE);
    ret = ff::avfilter_graph_config(fgt->graph, nullptr);
    if (ret < 0) return fail(ret);

    fgp->is_meta = graph_is_meta(fgt->graph);

    // Keep the negotiated output format, so that a later reconfiguration
    // gives the encoder the same.
    for (int k = 0; k < fg->nb_outputs; k++) {
        TOutputFilterPriv* ofp = ofp_from_ofilter(fg->outputs[k]);
        AVFilterContext* sink = ofp->filter;
        // These fields held the requirements and now hold the result. On the next run the chains
        // see one fixed format, rate and layout instead of a list, and so constrain the graph to
        // what was agreed first.
        ofp->format = ff::av_buffersink_get_format(sink);
        ofp->width = ff::av_buffersink_get_w(sink);
        ofp->height = ff::av_buffersink_get_h(sink);
        // Once the output time base is locked it must not change under the encoder, so neither it
        // nor the frame rate is taken from the new graph. Before that, the sink's rate fills in
        // only if no rate was requested.
        if (!ofp->tb_out_locked) {
            const AVRational fr = ff::av_buffersink_get_frame_rate(sink);
            if (ofp->fps.framerate.num <= 0 && ofp->fps.framerate.den <= 0 && fr.num > 0 && fr.den > 0)
                ofp->fps.framerate = fr;
            ofp->tb_out = ff::av_buffersink_get_time_base(sink);
        }
        ofp->sample_aspect_ratio = ff::av_buffersink_get_sample_aspect_ratio(sink);
        ofp->sample_rate = ff::av_buffersink_get_sample_rate(sink);
        // The old layout is released first, since the sink writes a new copy into the same field.
        ff::av_channel_layout_uninit(&ofp->ch_layout);
        ret = ff::av_buffersink_get_ch_layout(sink, &ofp->ch_layout);
        if (ret < 0) return fail(ret);
    }

    for (int k = 0; k < fg->nb_inputs; k++) {
        TInputFilterPriv* ifp = ifp_from_ifilter(fg->inputs[k]);
        // Frames that arrived before the graph could be built go in first, in order of arrival.
        // The wrapper frees each one after the push. AVERROR_EOF is not a failure here: the graph
        // may already have enough, for instance after a trim.
        while (!ifp->frame_queue.empty()) {
            ffh::FramePtr tmp = std::move(ifp->frame_queue.front());
            ifp->frame_queue.pop_front();
            if (ifp->type_src == AVMEDIA_TYPE_SUBTITLE)
                ret = sub2video_frame(ifp, tmp.get(), !fgt->graph);
            else
                ret = ifilter_push_frame(ifp, tmp.get(), 0);
            if (ret < 0 && ret != AVERROR_EOF) return fail(ret);
        }
    }

    // Inputs that already ended.
    for (int k = 0; k < fg->nb_inputs; k++) {
        TInputFilterPriv* ifp = ifp_from_ifilter(fg->inputs[k]);
        if (fgt->eof_in[k]) {
            // A null frame signals the end of the input to the buffer source. It has to follow the
            // queued frames above, because a source that was told of its end accepts no more.
            ret = ff::av_buffersrc_add_frame(ifp->filter, nullptr);
            if (ret < 0) return fail(ret);
            have_input_eof = true;
        }
    }
    if (have_input_eof) {
        // Let the end travel through the graph.
        ret = ff::avfilter_graph_request_oldest(fgt->graph);
        // EAGAIN, when other inputs still owe frames, and EOF, when the graph is finished, are
        // both normal results of this request.
        if (ret < 0 && ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) return fail(ret);
    }
    return 0;
}
