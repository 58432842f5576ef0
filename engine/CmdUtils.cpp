/*
 * Turns command-line words into option values, AVOption dictionaries and per-file groups, and
 * routes FFmpeg's log. split_commandline sorts the words into global options and file groups and
 * sends names the table lacks to the dictionaries of the options context; parse_optgroup then
 * stores a group's values through write_option. parse_options does lookup and storing in one pass.
 * filter_codec_opts later picks a stream's codec options by matching their stream specifiers. The
 * report file and the count of log router users are process-wide and guarded by locks, while log
 * captures and level caps belong to one thread.
 */
#include "engine/CmdUtils.h"

#include "engine/FFBaseComponent.h"
#include "engine/FFChecked.h"
#include "engine/FFHandles.h"
#include "engine/FFLog.h"
#include "engine/FFUtils.h"
#include "platform/Files.h"
#include "platform/Format.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

// --- Small helpers ----------------------------------------------------------

// FFmpeg's log (a no-op while avutil is not loaded). Every message of this
// unit ends with a line feed: the log worker joins the pieces of one thread
// until a line feed arrives, so a message without one would run into the
// next message. The line feed itself is not part of the logged line.
static void AVLog(void* ctx, int level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
static void AVLog(void* ctx, int level, const char* fmt, ...) {
    if (!ff::av_vlog) return;
    va_list ap;
    va_start(ap, fmt);
    FF_CHECKED(av_vlog)(ctx, level, fmt, ap);
    va_end(ap);
}

static const char* NullText(const char* s) {
    return s ? s : "(null)";
}

static bool IsAlnumChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A number read like the C run time's 32-bit strtol (base 0): decimal,
// "0x" hexadecimal or leading-zero octal, saturated to the 32-bit range.
static long StrToL32(const char* s, char** end) {
    // Base 0 reads "0x10" as 16 and "010" as 8, and "5000000000" is cut to 2147483647. When no
    // digit is found, *end equals s; the callers use that to report a missing number.
    long long v = std::strtoll(s, end, 0);
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    return static_cast<long>(v);
}

// Walks a dictionary (av_dict_iterate does not exist in FFmpeg 5.1).
static const AVDictionaryEntry* DictNext(const AVDictionary* d, const AVDictionaryEntry* prev) {
    // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, so passing the previous entry
    // steps to the next one; null starts the walk and null ends it. The dictionary must not change
    // during a walk, because prev points into it.
    return FF_CHECKED(av_dict_get)(d, "", prev, AV_DICT_IGNORE_SUFFIX);
}

// --- Stream specifiers ------------------------------------------------------

static void stream_specifier_clear(StreamSpecifier* ss) {
    // Frees nothing, so it also works on raw memory. The three fields below need a value other
    // than zero, since zero would mean stream 0 and video (AVMEDIA_TYPE_VIDEO is 0) instead of
    // "not given".
    std::memset(ss, 0, sizeof(*ss));
    ss->idx = -1;
    ss->stream_list = STREAM_LIST_ALL;
    ss->media_type = AVMEDIA_TYPE_UNKNOWN;
}

// Expects a specifier that was parsed or cleared before, because the three pointers are handed to
// av_freep. Afterwards it is in the cleared state, so a second call does no harm.
void stream_specifier_uninit(StreamSpecifier* ss) {
    FF_CHECKED(av_freep)(&ss->meta_key);
    FF_CHECKED(av_freep)(&ss->meta_val);
    FF_CHECKED(av_freep)(&ss->remainder);
    stream_specifier_clear(ss);
}

// Reads elements from left to right, each optionally followed by ':', until one that ends the
// specifier or something unknown. "p:5:a:1" gives program 5, audio, index 1. ss may be
// uninitialized on entry, but strings from an earlier parse must be released first, as the clear
// below forgets them. On success the caller owns the strings and calls stream_specifier_uninit; on
// failure that has been done already.
int stream_specifier_parse(StreamSpecifier* ss, const char* spec, int allow_remainder, void* logctx) {
    char* endptr;
    int ret;

    AVLog(logctx, AV_LOG_TRACE, "Parsing stream specifier: %s\n", spec);
    stream_specifier_clear(ss);

    while (*spec) {
        if (*spec <= '9' && *spec >= '0') { // stream index: ends the specifier
            ss->idx = static_cast<int>(StrToL32(spec, &endptr));
            // Cannot fail: the first character is a digit, so at least one character is consumed.
            MOVANTA_ASSERT(endptr > spec);
            spec = endptr;
            AVLog(logctx, AV_LOG_TRACE, "Parsed index: %d; remainder: %s\n", ss->idx, spec);
            break;
        } else if ((*spec == 'v' || *spec == 'a' || *spec == 's' || *spec == 'd' || *spec == 't' || *spec == 'V') &&
                   !IsAlnumChar(spec[1])) { // media type
            // The letter counts as a media type when no letter or digit follows it, so "disp:" is
            // not taken for 'd' here and reaches its own branch below.
            if (ss->media_type != AVMEDIA_TYPE_UNKNOWN) {
                AVLog(logctx, AV_LOG_ERROR, "Stream type specified multiple times\n");
                ret = AVERROR(EINVAL);
                goto fail;
            }
            switch (*spec++) {
            case 'v':
                ss->media_type = AVMEDIA_TYPE_VIDEO;
                break;
            case 'a':
                ss->media_type = AVMEDIA_TYPE_AUDIO;
                break;
            case 's':
                ss->media_type = AVMEDIA_TYPE_SUBTITLE;
                break;
            case 'd':
                ss->media_type = AVMEDIA_TYPE_DATA;
                break;
            case 't':
                ss->media_type = AVMEDIA_TYPE_ATTACHMENT;
                break;
            case 'V':
                ss->media_type = AVMEDIA_TYPE_VIDEO;
                // 'V' is video without attached pictures (cover art); the matcher tests this flag
                // together with the media type.
                ss->no_apic = 1;
                break;
            default:
                throw FFmpegException("never occur.");
            }
            AVLog(logctx, AV_LOG_TRACE, "Parsed media type: %s; remainder: %s\n",
                  NullText(FF_CHECKED(av_get_media_type_string)(ss->media_type)), spec);
        } else if (*spec == 'g' && spec[1] == ':') { // stream group
            // Group, program and stream ID share stream_list and list_id, so a specifier can hold
            // just one of them. A second one is refused instead of overwriting the first.
            if (ss->stream_list != STREAM_LIST_ALL) goto multiple_stream_lists;
            spec += 2;
            // "g:#7" and "g:i:7" name a group by ID, "g:7" by index.
            if (*spec == '#' || (*spec == 'i' && spec[1] == ':')) {
                ss->stream_list = STREAM_LIST_GROUP_ID;
                spec += *spec == '#' ? 1 : 2;
            } else
                ss->stream_list = STREAM_LIST_GROUP_IDX;
            ss->list_id = StrToL32(spec, &endptr);
            if (endptr == spec) {
                AVLog(logctx, AV_LOG_ERROR, "Expected stream group idx/ID, got: %s\n", spec);
                ret = AVERROR(EINVAL);
                goto fail;
            }
            spec = endptr;
            AVLog(logctx, AV_LOG_TRACE, "Parsed stream group %s: %" PRId64 "; remainder: %s\n",
                  ss->stream_list == STREAM_LIST_GROUP_ID ? "ID" : "index", ss->list_id, spec);
        } else if (*spec == 'p' && spec[1] == ':') { // program
            if (ss->stream_list != STREAM_LIST_ALL) goto multiple_stream_lists;
            ss->stream_list = STREAM_LIST_PROGRAM;
            spec += 2;
            ss->list_id = StrToL32(spec, &endptr);
            if (endptr == spec) {
                AVLog(logctx, AV_LOG_ERROR, "Expected program ID, got: %s\n", spec);
                ret = AVERROR(EINVAL);
                goto fail;
            }
            spec = endptr;
            AVLog(logctx, AV_LOG_TRACE, "Parsed program ID: %" PRId64 "; remainder: %s\n", ss->list_id, spec);
        } else if (!std::strncmp(spec, "disp:", 5)) { // disposition
            if (ss->disposition) {
                AVLog(logctx, AV_LOG_ERROR, "Multiple disposition specifiers\n");
                ret = AVERROR(EINVAL);
                goto fail;
            }
            spec += 5;
            // Flag names may be joined with '+', as in "default+forced", so the text runs up to
            // the first character that is no letter, digit, '_' or '+'.
            size_t len = 0;
            while (IsAlnumChar(spec[len]) || spec[len] == '_' || spec[len] == '+')
                len++;
            // av_opt_find and av_opt_eval_flags want a pointer to an object that starts with an
            // AVClass pointer. The address of st_class serves as such an object, so no real stream
            // is needed to translate the names into bits.
            const AVClass* st_class = FF_CHECKED(av_stream_get_class)();
            const AVOption* o = FF_CHECKED(av_opt_find)(&st_class, "disposition", nullptr, 0, 0);
            MOVANTA_ASSERT(o);
            char* disp = FF_CHECKED(av_strndup)(spec, len);
            if (!disp) {
                ret = AVERROR(ENOMEM);
                goto fail;
            }
            ret = FF_CHECKED(av_opt_eval_flags)(&st_class, o, disp, &ss->disposition);
            FF_CHECKED(av_freep)(&disp);
            if (ret < 0) {
                AVLog(logctx, AV_LOG_ERROR, "Invalid disposition specifier\n");
                goto fail;
            }
            spec += len;
            AVLog(logctx, AV_LOG_TRACE, "Parsed disposition: 0x%x; remainder: %s\n",
                  static_cast<unsigned>(ss->disposition), spec);
        } else if (*spec == '#' || (*spec == 'i' && spec[1] == ':')) { // stream ID: ends the specifier
            // "#258", "i:258" and "#0x102" all select the stream whose own id is 258, which is not
            // its index in the file.
            if (ss->stream_list != STREAM_LIST_ALL) goto multiple_stream_lists;
            ss->stream_list = STREAM_LIST_STREAM_ID;
            spec += *spec == '#' ? 1 : 2;
            ss->list_id = StrToL32(spec, &endptr);
            if (endptr == spec) {
                AVLog(logctx, AV_LOG_ERROR, "Expected stream ID, got: %s\n", spec);
                ret = AVERROR(EINVAL);
                goto fail;
            }
            spec = endptr;
            AVLog(logctx, AV_LOG_TRACE, "Parsed stream ID: %" PRId64 "; remainder: %s\n", ss->list_id, spec);
            break;
        } else if (*spec == 'm' && spec[1] == ':') { // metadata: ends the specifier
            spec += 2;
            // av_get_token stops at ':' and moves spec there, also undoing quotes and escapes.
            // "m:language:eng" gives the key "language" and the value "eng"; "m:language" leaves
            // meta_val null, which matches any value of that key.
            ss->meta_key = FF_CHECKED(av_get_token)(&spec, ":");
            if (!ss->meta_key) {
                ret = AVERROR(ENOMEM);
                goto fail;
            }
            if (*spec == ':') {
                spec++;
                ss->meta_val = FF_CHECKED(av_get_token)(&spec, ":");
                if (!ss->meta_val) {
                    ret = AVERROR(ENOMEM);
                    goto fail;
                }
            }
            AVLog(logctx, AV_LOG_TRACE, "Parsed metadata: %s:%s; remainder: %s\n", ss->meta_key,
                  ss->meta_val ? ss->meta_val : "<any value>", spec);
            break;
        } else if (*spec == 'u' && (spec[1] == '\0' || spec[1] == ':')) { // usable only: ends the specifier
            ss->usable_only = 1;
            spec++;
            // A valid element: logged at trace level like every other parsed element.
            AVLog(logctx, AV_LOG_TRACE, "Parsed 'usable only'\n");
            break;
        } else
            break;

        // Steps over the separator between two elements. The branches that end the specifier leave
        // the loop before this point, so their ':' is still there for the remainder code below.
        if (*spec == ':') spec++;
    }

    // Whatever the loop did not consume is an error unless the caller asked for it. With
    // allow_remainder, "v:0:rest" leaves ":rest" here and stores "rest".
    if (*spec) {
        if (!allow_remainder) {
            AVLog(logctx, AV_LOG_ERROR, "Trailing garbage at the end of a stream specifier: %s\n", spec);
            ret = AVERROR(EINVAL);
            goto fail;
        }
        if (*spec == ':') spec++;
        ss->remainder = FF_CHECKED(av_strdup)(spec);
        if (!ss->remainder) {
            ret = AVERROR(ENOMEM);
            goto fail;
        }
    }
    return 0;

multiple_stream_lists:
    AVLog(logctx, AV_LOG_ERROR, "Cannot combine multiple program/group designators in a single stream specifier\n");
    ret = AVERROR(EINVAL);

fail:
    stream_specifier_uninit(ss);
    return ret;
}

// Returns 1 when st is selected, else 0. It walks candidate streams in order, skips those that
// fail a condition, and counts the matches seen before st, because an index means "the n-th
// match". For "a:1" in a file with video 0, audio 1 and audio 2, stream 1 raises the count to 1
// and stream 2 then equals the index.
unsigned stream_specifier_match(const StreamSpecifier* ss, const AVFormatContext* s, const AVStream* st, void* logctx) {
    const AVProgram* p = nullptr;
    unsigned start_stream = 0, nb_streams = 0;
    int nb_matched = 0;

    switch (ss->stream_list) {
    case STREAM_LIST_STREAM_ID:
        // The n-th stream of a given ID makes no sense; the parser never builds it.
        MOVANTA_ASSERT(ss->idx < 0);
        if (st->id != ss->list_id) return 0;
        // An ID match needs no counting, so the range holds st alone.
        start_stream = st->index;
        nb_streams = st->index + 1;
        break;
    case STREAM_LIST_ALL:
        // With an index the walk has to start at stream 0 to count earlier matches; without one,
        // looking at st itself is enough. Streams after st cannot change the answer.
        start_stream = ss->idx >= 0 ? 0 : st->index;
        nb_streams = st->index + 1;
        break;
    case STREAM_LIST_PROGRAM:
        for (unsigned i = 0; i < s->nb_programs; i++) {
            if (s->programs[i]->id == ss->list_id) {
                p = s->programs[i];
                break;
            }
        }
        if (!p) {
            AVLog(logctx, AV_LOG_WARNING, "No program with ID %" PRId64 " exists, stream specifier can never match\n",
                  ss->list_id);
            return 0;
        }
        // The loop then runs over the program's own stream list, so an index counts in the order
        // of that list and not in file order.
        nb_streams = p->nb_stream_indexes;
        break;
    case STREAM_LIST_GROUP_ID:
    case STREAM_LIST_GROUP_IDX:
        // FFmpeg 5.1 has no stream groups: a file has none, so nothing matches.
        AVLog(logctx, AV_LOG_WARNING,
              "No stream group with group %s %" PRId64 " exists, stream specifier can never match\n",
              ss->stream_list == STREAM_LIST_GROUP_ID ? "ID" : "index", ss->list_id);
        return 0;
    default:
        throw FFmpegException("never occur.");
    }

    for (unsigned i = start_stream; i < nb_streams; i++) {
        unsigned index = p ? p->stream_index[i] : i;
        if (index >= s->nb_streams) continue; // a program naming a stream that does not exist
        const AVStream* candidate = s->streams[index];

        if (ss->media_type != AVMEDIA_TYPE_UNKNOWN) {
            // The attached-picture test sits inside the media type test; it matters for 'V', which
            // sets both fields.
            if (ss->media_type != candidate->codecpar->codec_type ||
                (ss->no_apic && (candidate->disposition & AV_DISPOSITION_ATTACHED_PIC)))
                continue;
        }
        if (ss->meta_key) {
            const AVDictionaryEntry* tag =
                FF_CHECKED(av_dict_get)(candidate->metadata, ss->meta_key, nullptr, AV_DICT_MATCH_CASE);
            if (!tag) continue;
            // The key must be equal in case as well, and the value must be equal as a whole.
            if (ss->meta_val && std::strcmp(tag->value, ss->meta_val)) continue;
        }
        if (ss->usable_only) {
            const AVCodecParameters* par = candidate->codecpar;
            // The continue statements in this switch continue the stream loop, so an unusable
            // stream is not counted either. Types without a case of their own, such as subtitles
            // and data, count as usable.
            switch (par->codec_type) {
            case AVMEDIA_TYPE_AUDIO:
                if (!par->sample_rate || !par->ch_layout.nb_channels || par->format == AV_SAMPLE_FMT_NONE) continue;
                break;
            case AVMEDIA_TYPE_VIDEO:
                if (!par->width || !par->height || par->format == AV_PIX_FMT_NONE) continue;
                break;
            case AVMEDIA_TYPE_UNKNOWN:
                continue;
            default:
                break;
            }
        }
        // All requested disposition bits must be set; further bits on the stream do not matter.
        if (ss->disposition && (candidate->disposition & ss->disposition) != ss->disposition) continue;

        if (st == candidate) return ss->idx < 0 || ss->idx == nb_matched;
        nb_matched++;
    }
    // Reached when st is not among the candidates or fails one of the conditions itself.
    return 0;
}

// Returns 1 for a match, 0 for none and a negative error for a malformed specifier, so callers
// must test for errors before using the result as a truth value. An empty specifier sets no
// condition and matches every stream.
int check_stream_specifier(AVFormatContext* s, AVStream* st, const char* spec) {
    StreamSpecifier ss;
    int ret = stream_specifier_parse(&ss, spec, 0, nullptr);
    if (ret < 0) return ret;
    ret = static_cast<int>(stream_specifier_match(&ss, s, st, nullptr));
    stream_specifier_uninit(&ss);
    return ret;
}

// Builds the dictionary for one stream from options such as "b:v". The part after the first ':'
// must match the stream and is cut from the key, so "b:v" reaches a video stream as "b". A null
// codec lets every key that matches the stream through. The result replaces *dst on success; on an
// error *dst keeps its old value.
int filter_codec_opts(const AVDictionary* opts, AVCodecID /*codec_id*/, AVFormatContext* s, AVStream* st,
                      const AVCodec* codec, AVDictionary** dst, AVDictionary** opts_used) {
    ffh::Dict ret;
    const AVDictionaryEntry* t = nullptr;
    // An output context has oformat set and gets encoder options, an input gets decoder options.
    // The media type bit added below narrows the lookup further, so a video-only option is not
    // found for an audio stream.
    int flags = s->oformat ? AV_OPT_FLAG_ENCODING_PARAM : AV_OPT_FLAG_DECODING_PARAM;
    char prefix = 0;
    const AVClass* cc = FF_CHECKED(avcodec_get_class)();

    switch (st->codecpar->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
        prefix = 'v';
        flags |= AV_OPT_FLAG_VIDEO_PARAM;
        break;
    case AVMEDIA_TYPE_AUDIO:
        prefix = 'a';
        flags |= AV_OPT_FLAG_AUDIO_PARAM;
        break;
    case AVMEDIA_TYPE_SUBTITLE:
        prefix = 's';
        flags |= AV_OPT_FLAG_SUBTITLE_PARAM;
        break;
    default:
        break;
    }

    while ((t = DictNext(opts, t))) {
        std::string key = t->key;
        size_t colon = key.find(':');
        if (colon != std::string::npos) {
            // A malformed specifier ends the whole call, while a valid one that selects another
            // stream just skips the entry.
            int err = check_stream_specifier(s, st, t->key + colon + 1);
            if (err < 0) return err;
            if (!err) continue;
            key.resize(colon);
        }

        // Tried in this order: the generic codec options, the codec's private options, then the
        // name without a leading type letter. For a video stream "vqmin" is taken as "qmin" that
        // way.
        const char* taken = nullptr; // the key the entry is taken under
        if (FF_CHECKED(av_opt_find)(&cc, key.c_str(), nullptr, flags, AV_OPT_SEARCH_FAKE_OBJ) || !codec ||
            (codec->priv_class && FF_CHECKED(av_opt_find)(const_cast<const AVClass**>(&codec->priv_class), key.c_str(),
                                                          nullptr, flags, AV_OPT_SEARCH_FAKE_OBJ)))
            taken = key.c_str();
        else if (prefix && key[0] == prefix &&
                 FF_CHECKED(av_opt_find)(&cc, key.c_str() + 1, nullptr, flags, AV_OPT_SEARCH_FAKE_OBJ))
            taken = key.c_str() + 1;
        if (!taken) continue;
        int err = FF_CHECKED(av_dict_set)(ret.addr(), taken, t->value, 0);
        // Records the original key, specifier included, so that the caller can tell which entries
        // of opts some stream has used.
        if (err >= 0 && opts_used) err = FF_CHECKED(av_dict_set)(opts_used, t->key, "", 0);
        if (err < 0) return err;
    }

    *dst = ret.release();
    return 0;
}

// Makes one dictionary per stream, in stream order, as avformat_find_stream_info expects. With no
// streams it succeeds and leaves *dst null. The caller owns the array and the dictionaries in it.
int setup_find_stream_info_opts(AVFormatContext* s, AVDictionary* codec_opts, AVDictionary*** dst) {
    *dst = nullptr;
    if (!s->nb_streams) return 0;

    // av_calloc zeroes the array, so entries not filled yet are null dictionaries if a later
    // stream fails. The codec passed below is null, so keys are not checked against a decoder.
    ffh::DictArray opts(static_cast<AVDictionary**>(FF_CHECKED(av_calloc)(s->nb_streams, sizeof(AVDictionary*))),
                        s->nb_streams);
    if (!opts.get()) return AVERROR(ENOMEM);

    for (unsigned i = 0; i < s->nb_streams; i++) {
        int ret = filter_codec_opts(codec_opts, s->streams[i]->codecpar->codec_id, s, s->streams[i], nullptr,
                                    &opts.get()[i], nullptr);
        if (ret < 0) return ret;
    }
    *dst = opts.release();
    return 0;
}

// Returns the clockwise turn in whole degrees from 0 to 359; no matrix, or one without a usable
// angle, gives 0.
double GetMatrixRotation(const int32_t* matrix) {
    double theta = 0;
    if (matrix) {
        // FFmpeg reports counterclockwise degrees from -180 to 180, hence the minus sign. An angle
        // of 90 becomes -90 and then 270 below; an angle of -90 becomes 90.
        double r = FF_CHECKED(av_display_rotation_get)(matrix);
        if (!std::isnan(r)) theta = -std::nearbyint(r); // rounds halves to even
    }
    // Brings the angle into one turn: for -90 the floor is of -0.2475, which is -1, so 360 is
    // added; for 90 it is of 0.2525, which is 0, so nothing changes.
    theta -= 360 * std::floor(theta / 360 + 0.0025);

    // Up to two degrees away from a quarter turn is accepted silently: 88 and 359 pass, 87 logs
    // the warning. The angle is returned unchanged either way.
    if (std::fabs(theta - 90 * std::nearbyint(theta / 90)) > 2)
        AVLog(nullptr, AV_LOG_WARNING,
              "Odd rotation angle.\n"
              "If you want to help, upload a sample of this file to https://streams.videolan.org/upload/ "
              "and contact the ffmpeg-devel mailing list. (ffmpeg-devel@ffmpeg.org)\n");
    return theta;
}

// The size test keeps the matrix functions from reading past the side data; the rotation then
// falls back to 0.
double GetStreamRotation(const AVStream* st) {
    size_t size = 0;
    const uint8_t* sd = FF_CHECKED(av_stream_get_side_data)(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
    // Side data too small to hold nine 32-bit values counts as no matrix.
    if (!sd || size < 9 * sizeof(int32_t)) return GetMatrixRotation(nullptr);
    return GetMatrixRotation(reinterpret_cast<const int32_t*>(sd));
}

// --- Process-wide state -----------------------------------------------------

std::recursive_mutex& ProcessOptionsLock() {
    static std::recursive_mutex lock;
    return lock;
}

// --- The "HostObject" class -------------------------------------------------

// The item name lives in a small per-thread ring of buffers: FFmpeg's log
// formats the name into the line right after asking for it, and a ring of
// four keeps a parent's and a child's name apart.
static const char* HostObjectItemName(void* ctx) {
    thread_local char names[4][256];
    thread_local unsigned next = 0;
    const TDefaultOptions* o = static_cast<const TDefaultOptions*>(ctx);
    if (!o || !o->Owner) return "NULL";
    char* buf = names[next++ % 4];
    const TFFBaseComponent* comp = dynamic_cast<const TFFBaseComponent*>(o->Owner);
    if (comp)
        std::snprintf(buf, sizeof(names[0]), "%s.%s", comp->ClassName(), comp->Name().c_str());
    else
        std::snprintf(buf, sizeof(names[0]), "%s", o->Owner->ClassName());
    return buf;
}

static const AVClass* MakeHostObjectClass() {
    static AVClass c = [] {
        AVClass k;
        std::memset(&k, 0, sizeof(k));
        k.class_name = "HostObject";
        // av_log calls this for the context of a message, so the owner's name appears in the line
        // prefix. There is no option table: objects of this class only serve as log contexts.
        k.item_name = HostObjectItemName;
        k.option = nullptr;
        k.version = LIBAVUTIL_VERSION_INT;
        return k;
    }();
    return &c;
}

const AVClass* HostObjectClass() {
    static const AVClass* c = MakeHostObjectClass();
    return c;
}

// --- Logging ----------------------------------------------------------------

void LogText(void* logctx, int level, const std::string& text) {
    // The text goes through "%s" so that a percent sign in it is printed and not read as a format.
    AVLog(logctx, level, "%s", text.c_str());
}

void LogFmt(void* logctx, int level, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // The text is complete before it is passed on, so the va_list can end here and LogText adds no
    // second round of formatting.
    std::string text = plat::FormatV(fmt, ap);
    va_end(ap);
    LogText(logctx, level, text);
}

void LogTextQueued(void* logctx, int level, const std::string& text) {
    // The scope object lives until the function returns, so its setting covers this one message.
    TLogSyncScope queued(false);
    LogText(logctx, level, text);
}

void LogFmtQueued(void* logctx, int level, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string text = plat::FormatV(fmt, ap);
    va_end(ap);
    LogTextQueued(logctx, level, text);
}

// Drops every character up to and including the space at both ends, line feeds and tabs too. The
// unsigned cast matters: bytes of UTF-8 letters are above 127 and would be negative, hence
// "blank", as plain char.
static std::string TrimBlanks(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
        b++;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
        e--;
    return s.substr(b, e - b);
}

// Logs the message and returns the exception without throwing it; the caller writes the throw. The
// logged copy is trimmed and given exactly one line feed at its end, while the exception keeps msg
// as it came.
FFmpegException FFmpegExceptionCreate(void* logctx, int level, const std::string& msg) {
    LogText(logctx, level, TrimBlanks(msg) + "\n");
    return FFmpegException(msg);
}

FFmpegException FFmpegExceptionCreateFmt(void* logctx, int level, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string msg = plat::FormatV(fmt, ap);
    va_end(ap);
    return FFmpegExceptionCreate(logctx, level, msg);
}

// --- Error texts ------------------------------------------------------------

// The built-in error texts, used when avutil's own texts are not available
// (library not loaded) or do not know a code. Searched from the top, the
// first equal code wins: FFmpeg's tagged codes with libavutil's texts, then
// the negated error numbers of Linux from 2 up (1 is left out: -1 is a plain
// failure value), "Unknown error" for the numbers Linux does not use.
constexpr TErrorCodeRow kErrorTexts[] = {
    {AVERROR_BSF_NOT_FOUND, "Bitstream filter not found"},
    {AVERROR_BUG, "Internal bug, should not have happened"},
    {AVERROR_BUG2, "Internal bug, should not have happened"},
    {AVERROR_BUFFER_TOO_SMALL, "Buffer too small"},
    {AVERROR_DECODER_NOT_FOUND, "Decoder not found"},
    {AVERROR_DEMUXER_NOT_FOUND, "Demuxer not found"},
    {AVERROR_ENCODER_NOT_FOUND, "Encoder not found"},
    {AVERROR_EOF, "End of file"},
    {AVERROR_EXIT, "Immediate exit requested"},
    {AVERROR_EXTERNAL, "Generic error in an external library"},
    {AVERROR_FILTER_NOT_FOUND, "Filter not found"},
    {AVERROR_INVALIDDATA, "Invalid data found when processing input"},
    {AVERROR_MUXER_NOT_FOUND, "Muxer not found"},
    {AVERROR_OPTION_NOT_FOUND, "Option not found"},
    {AVERROR_PATCHWELCOME, "Not yet implemented in FFmpeg, patches welcome"},
    {AVERROR_PROTOCOL_NOT_FOUND, "Protocol not found"},
    {AVERROR_STREAM_NOT_FOUND, "Stream not found"},
    {AVERROR_UNKNOWN, "Unknown error occurred"},
    {AVERROR_EXPERIMENTAL, "Experimental feature"},
    {AVERROR_INPUT_CHANGED, "Input changed"},
    {AVERROR_OUTPUT_CHANGED, "Output changed"},
    {AVERROR_HTTP_BAD_REQUEST, "Server returned 400 Bad Request"},
    {AVERROR_HTTP_UNAUTHORIZED, "Server returned 401 Unauthorized (authorization failed)"},
    {AVERROR_HTTP_FORBIDDEN, "Server returned 403 Forbidden (access denied)"},
    {AVERROR_HTTP_NOT_FOUND, "Server returned 404 Not Found"},
    {AVERROR_HTTP_OTHER_4XX, "Server returned 4XX Client Error, but not one of 40{0,1,3,4}"},
    {AVERROR_HTTP_SERVER_ERROR, "Server returned 5XX Server Error reply"},
    {AVERROR(ENOENT), "No such file or directory"},
    {AVERROR(ESRCH), "No such process"},
    {AVERROR(EINTR), "Interrupted system call"},
    {AVERROR(EIO), "Input/output error"},
    {AVERROR(ENXIO), "No such device or address"},
    {AVERROR(E2BIG), "Argument list too long"},
    {AVERROR(ENOEXEC), "Exec format error"},
    {AVERROR(EBADF), "Bad file descriptor"},
    {AVERROR(ECHILD), "No child processes"},
    {AVERROR(EAGAIN), "Resource temporarily unavailable"},
    {AVERROR(ENOMEM), "Cannot allocate memory"},
    {AVERROR(EACCES), "Permission denied"},
    {AVERROR(EFAULT), "Bad address"},
    {AVERROR(ENOTBLK), "Block device required"},
    {AVERROR(EBUSY), "Device or resource busy"},
    {AVERROR(EEXIST), "File exists"},
    {AVERROR(EXDEV), "Invalid cross-device link"},
    {AVERROR(ENODEV), "No such device"},
    {AVERROR(ENOTDIR), "Not a directory"},
    {AVERROR(EISDIR), "Is a directory"},
    {AVERROR(EINVAL), "Invalid argument"},
    {AVERROR(ENFILE), "Too many open files in system"},
    {AVERROR(EMFILE), "Too many open files"},
    {AVERROR(ENOTTY), "Inappropriate ioctl for device"},
    {AVERROR(ETXTBSY), "Text file busy"},
    {AVERROR(EFBIG), "File too large"},
    {AVERROR(ENOSPC), "No space left on device"},
    {AVERROR(ESPIPE), "Illegal seek"},
    {AVERROR(EROFS), "Read-only file system"},
    {AVERROR(EMLINK), "Too many links"},
    {AVERROR(EPIPE), "Broken pipe"},
    {AVERROR(EDOM), "Numerical argument out of domain"},
    {AVERROR(ERANGE), "Numerical result out of range"},
    {AVERROR(EDEADLK), "Resource deadlock avoided"},
    {AVERROR(ENAMETOOLONG), "File name too long"},
    {AVERROR(ENOLCK), "No locks available"},
    {AVERROR(ENOSYS), "Function not implemented"},
    {AVERROR(ENOTEMPTY), "Directory not empty"},
    {AVERROR(ELOOP), "Too many levels of symbolic links"},
    {-41, "Unknown error"},
    {AVERROR(ENOMSG), "No message of desired type"},
    {AVERROR(EIDRM), "Identifier removed"},
    {AVERROR(ECHRNG), "Channel number out of range"},
    {AVERROR(EL2NSYNC), "Level 2 not synchronized"},
    {AVERROR(EL3HLT), "Level 3 halted"},
    {AVERROR(EL3RST), "Level 3 reset"},
    {AVERROR(ELNRNG), "Link number out of range"},
    {AVERROR(EUNATCH), "Protocol driver not attached"},
    {AVERROR(ENOCSI), "No CSI structure available"},
    {AVERROR(EL2HLT), "Level 2 halted"},
    {AVERROR(EBADE), "Invalid exchange"},
    {AVERROR(EBADR), "Invalid request descriptor"},
    {AVERROR(EXFULL), "Exchange full"},
    {AVERROR(ENOANO), "No anode"},
    {AVERROR(EBADRQC), "Invalid request code"},
    {AVERROR(EBADSLT), "Invalid slot"},
    {-58, "Unknown error"},
    {AVERROR(EBFONT), "Bad font file format"},
    {AVERROR(ENOSTR), "Device not a stream"},
    {AVERROR(ENODATA), "No data available"},
    {AVERROR(ETIME), "Timer expired"},
    {AVERROR(ENOSR), "Out of streams resources"},
    {AVERROR(ENONET), "Machine is not on the network"},
    {AVERROR(ENOPKG), "Package not installed"},
    {AVERROR(EREMOTE), "Object is remote"},
    {AVERROR(ENOLINK), "Link has been severed"},
    {AVERROR(EADV), "Advertise error"},
    {AVERROR(ESRMNT), "Srmount error"},
    {AVERROR(ECOMM), "Communication error on send"},
    {AVERROR(EPROTO), "Protocol error"},
    {AVERROR(EMULTIHOP), "Multihop attempted"},
    {AVERROR(EDOTDOT), "RFS specific error"},
    {AVERROR(EBADMSG), "Bad message"},
    {AVERROR(EOVERFLOW), "Value too large for defined data type"},
    {AVERROR(ENOTUNIQ), "Name not unique on network"},
    {AVERROR(EBADFD), "File descriptor in bad state"},
    {AVERROR(EREMCHG), "Remote address changed"},
    {AVERROR(ELIBACC), "Can not access a needed shared library"},
    {AVERROR(ELIBBAD), "Accessing a corrupted shared library"},
    {AVERROR(ELIBSCN), ".lib section in a.out corrupted"},
    {AVERROR(ELIBMAX), "Attempting to link in too many shared libraries"},
    {AVERROR(ELIBEXEC), "Cannot exec a shared library directly"},
    {AVERROR(EILSEQ), "Invalid or incomplete multibyte or wide character"},
    {AVERROR(ERESTART), "Interrupted system call should be restarted"},
    {AVERROR(ESTRPIPE), "Streams pipe error"},
    {AVERROR(EUSERS), "Too many users"},
    {AVERROR(ENOTSOCK), "Socket operation on non-socket"},
    {AVERROR(EDESTADDRREQ), "Destination address required"},
    {AVERROR(EMSGSIZE), "Message too long"},
    {AVERROR(EPROTOTYPE), "Protocol wrong type for socket"},
    {AVERROR(ENOPROTOOPT), "Protocol not available"},
    {AVERROR(EPROTONOSUPPORT), "Protocol not supported"},
    {AVERROR(ESOCKTNOSUPPORT), "Socket type not supported"},
    {AVERROR(EOPNOTSUPP), "Operation not supported"},
    {AVERROR(EPFNOSUPPORT), "Protocol family not supported"},
    {AVERROR(EAFNOSUPPORT), "Address family not supported by protocol"},
    {AVERROR(EADDRINUSE), "Address already in use"},
    {AVERROR(EADDRNOTAVAIL), "Cannot assign requested address"},
    {AVERROR(ENETDOWN), "Network is down"},
    {AVERROR(ENETUNREACH), "Network is unreachable"},
    {AVERROR(ENETRESET), "Network dropped connection on reset"},
    {AVERROR(ECONNABORTED), "Software caused connection abort"},
    {AVERROR(ECONNRESET), "Connection reset by peer"},
    {AVERROR(ENOBUFS), "No buffer space available"},
    {AVERROR(EISCONN), "Transport endpoint is already connected"},
    {AVERROR(ENOTCONN), "Transport endpoint is not connected"},
    {AVERROR(ESHUTDOWN), "Cannot send after transport endpoint shutdown"},
    {AVERROR(ETOOMANYREFS), "Too many references: cannot splice"},
    {AVERROR(ETIMEDOUT), "Connection timed out"},
    {AVERROR(ECONNREFUSED), "Connection refused"},
    {AVERROR(EHOSTDOWN), "Host is down"},
    {AVERROR(EHOSTUNREACH), "No route to host"},
    {AVERROR(EALREADY), "Operation already in progress"},
    {AVERROR(EINPROGRESS), "Operation now in progress"},
    {AVERROR(ESTALE), "Stale file handle"},
    {AVERROR(EUCLEAN), "Structure needs cleaning"},
    {AVERROR(ENOTNAM), "Not a XENIX named type file"},
    {AVERROR(ENAVAIL), "No XENIX semaphores available"},
    {AVERROR(EISNAM), "Is a named type file"},
    {AVERROR(EREMOTEIO), "Remote I/O error"},
    {AVERROR(EDQUOT), "Disk quota exceeded"},
    {AVERROR(ENOMEDIUM), "No medium found"},
    {AVERROR(EMEDIUMTYPE), "Wrong medium type"},
    {AVERROR(ECANCELED), "Operation canceled"},
    {AVERROR(ENOKEY), "Required key not available"},
    {AVERROR(EKEYEXPIRED), "Key has expired"},
    {AVERROR(EKEYREVOKED), "Key has been revoked"},
    {AVERROR(EKEYREJECTED), "Key was rejected by service"},
    {AVERROR(EOWNERDEAD), "Owner died"},
    {AVERROR(ENOTRECOVERABLE), "State not recoverable"},
    {AVERROR(ERFKILL), "Operation not possible due to RF-kill"},
    {AVERROR(EHWPOISON), "Memory page has hardware error"},
};

// The span points at the constant table above and stays valid for the whole run.
std::span<const TErrorCodeRow> ErrorCodeRows() {
    return kErrorTexts;
}

std::string ErrorCodeText(int code) {
    // -1 is not read as -EPERM: callers use it as a plain failure value.
    if (code != -1) {
        if (ff::av_strerror) {
            char buf[129] = {};
            // av_strerror writes a generic text even for a code it does not know and then returns
            // a negative value. Taking the text on 0 alone lets the built-in table have its turn
            // for such codes.
            if (FF_CHECKED(av_strerror)(code, buf, sizeof(buf) - 1) == 0) return buf;
        }
        for (const auto& e : kErrorTexts)
            if (e.code == code) return e.text;
    }
    // Reached for -1, giving "Error number -1 occurred", and for codes that neither source knows.
    return plat::FormatC("Error number %d occurred", code);
}

const char* MediaTypeName(AVMediaType type) {
    // Tests the function pointer first, so a name is returned even while avutil is not loaded.
    const char* s = ff::av_get_media_type_string ? ff::av_get_media_type_string(type) : nullptr;
    return s ? s : "unknown";
}

std::string FileErrorText(const std::string& name, int code) {
    if (name.empty()) return ErrorCodeText(code);
    return name + ": " + ErrorCodeText(code);
}

// --- Arrays and files -------------------------------------------------------

int grow_array(void** array, int elem_size, int* size, int new_size) {
    // Dividing INT_MAX avoids an overflow in the test itself. For elements of 8 bytes the limit is
    // 268435455, and that count is already refused.
    if (elem_size <= 0 || new_size >= INT_MAX / elem_size) {
        AVLog(nullptr, AV_LOG_ERROR, "Array too big.\n");
        return AVERROR(ERANGE);
    }
    if (*size < new_size) {
        uint8_t* tmp = static_cast<uint8_t*>(FF_CHECKED(av_realloc_array)(*array, new_size, elem_size));
        if (!tmp) return AVERROR(ENOMEM);
        std::memset(tmp + static_cast<size_t>(*size) * elem_size, 0, static_cast<size_t>(new_size - *size) * elem_size);
        *size = new_size;
        *array = tmp;
    }
    return 0;
}

// ptr is the address of the caller's pointer array, passed as void*. On success the array holds
// the new zeroed element and owns it; on failure the element is freed and the array and its count
// stay as they were.
void* allocate_array_elem(void* ptr, size_t elem_size, int* nb_elems) {
    void* new_elem = FF_CHECKED(av_mallocz)(elem_size);
    if (!new_elem || FF_CHECKED(av_dynarray_add_nofree)(ptr, nb_elems, new_elem) < 0) {
        FF_CHECKED(av_freep)(&new_elem);
        return nullptr;
    }
    return new_elem;
}

// Returns the whole file as a zero-terminated text that the caller frees with av_free, or null
// when it cannot be opened, read or stored. An empty file gives an empty text, not null.
char* file_read(const char* filename) {
    AVIOContext* pb = nullptr;
    AVDictionary* opts = nullptr;
    // An option value comes from a local file only, never from the network.
    FF_CHECKED(av_dict_set)(&opts, "protocol_whitelist", "file", 0);
    int ret = FF_CHECKED(avio_open2)(&pb, filename, AVIO_FLAG_READ, nullptr, &opts);
    FF_CHECKED(av_dict_free)(&opts);
    if (ret < 0) {
        AVLog(nullptr, AV_LOG_ERROR, "Error opening file %s.\n", filename);
        return nullptr;
    }

    char* str = nullptr;
    size_t len = 0, cap = 0;
    unsigned char buf[4096];
    bool ok = true;
    for (;;) {
        ret = FF_CHECKED(avio_read)(pb, buf, sizeof(buf));
        if (ret == AVERROR_EOF || ret == 0) break;
        if (ret < 0) {
            ok = false;
            break;
        }
        // Doubling keeps the number of reallocations low, and the extra byte is room for the final
        // zero. After a first read of 4096 bytes the capacity is (4096 + 1) * 2 = 8194, which also
        // takes a second full read.
        if (len + ret + 1 > cap) {
            size_t ncap = (len + ret + 1) * 2;
            // The result goes to tmp first: when av_realloc fails the old block is still valid,
            // and str must keep it to be freed below.
            char* tmp = static_cast<char*>(FF_CHECKED(av_realloc)(str, ncap));
            if (!tmp) {
                ok = false;
                break;
            }
            str = tmp;
            cap = ncap;
        }
        std::memcpy(str + len, buf, ret);
        len += ret;
    }
    FF_CHECKED(avio_closep)(&pb);
    // No bytes were read, so nothing was allocated yet; one zero byte makes the empty text.
    if (ok && !str) str = static_cast<char*>(FF_CHECKED(av_mallocz)(1));
    if (!ok || !str) {
        FF_CHECKED(av_freep)(&str);
        return nullptr;
    }
    str[len] = 0;
    return str;
}

// --- Option tables ----------------------------------------------------------

bool opt_has_arg(const TOptionDef* o) {
    if (o->type_ == OPT_TYPE_BOOL) return false;
    if (o->type_ == OPT_TYPE_FUNC) return (o->flags & OPT_FUNC_ARG) != 0;
    return true;
}

// Finds the row for a name as typed. A leading '/' (value read from a file) and a specifier after
// ':' are ignored, so "/b:v" finds the row "b", while "bf" does not. The result is not null: for
// an unknown name it is the end row, so callers test its name field.
const TOptionDef* find_option(const TOptionDef* po, const char* name) {
    if (*name == '/') name++;
    for (; po->name; po++) {
        size_t len = std::strlen(po->name);
        if (!std::strncmp(name, po->name, len) && (name[len] == '\0' || name[len] == ':')) break;
    }
    return po;
}

// Catches table mistakes early: a per-file row has to say which kinds of file it applies to, and a
// function row has no place to store a value, so it may not carry the storage flags.
void check_options(const TOptionDef* po) {
    for (; po->name; po++) {
        MOVANTA_ASSERT(po->type_ >= OPT_TYPE_FUNC && po->type_ <= OPT_TYPE_TIME);
        if (po->flags & OPT_PERFILE) MOVANTA_ASSERT(po->flags & (OPT_INPUT | OPT_OUTPUT | OPT_DECODER));
        if (po->type_ == OPT_TYPE_FUNC) MOVANTA_ASSERT(!(po->flags & (OPT_FLAG_OFFSET | OPT_FLAG_SPEC)));
        // OPT_FUNC_ARG belongs to function rows only.
        MOVANTA_ASSERT(po->type_ == OPT_TYPE_FUNC || !(po->flags & OPT_FUNC_ARG));
    }
}

// The row behind every name that no table row knows.
static const TOptionDef kAVOptionPassthrough = {
    "AVOption passthrough", OPT_TYPE_FUNC, OPT_FUNC_ARG, {.func_arg = opt_default}, nullptr, nullptr, {nullptr}};

int parse_number(void* logctx, const char* context, const char* numstr, TOptionType type, double min, double max,
                 double* dst) {
    char* tail = nullptr;
    // av_strtod also reads unit suffixes, so "1.5k" is 1500 and passes as an integer, whereas
    // "1.5" is refused for the integer types. Any text left after the number is an error. *dst is
    // written on success alone.
    double d = FF_CHECKED(av_strtod)(numstr, &tail);
    if (*tail) AVLog(logctx, AV_LOG_FATAL, "Expected number for %s but found: %s\n", context, numstr);
    // 2^63 itself does not fit a 64-bit integer: the upper bound of the int64
    // range is exclusive.
    else if (d < min || d > max || std::isnan(d) || (type == OPT_TYPE_INT64 && d >= 9223372036854775808.0))
        AVLog(logctx, AV_LOG_FATAL, "The value for %s was %s which is not within %f - %f\n", context, numstr, min, max);
    // Fractional values are found without converting to an integer type, which
    // would be undefined for values outside its range (callers may pass wider
    // bounds than the type holds).
    else if (type == OPT_TYPE_INT64 && std::trunc(d) != d)
        AVLog(logctx, AV_LOG_FATAL, "Expected int64 for %s but found %s\n", context, numstr);
    else if (type == OPT_TYPE_INT && std::trunc(d) != d)
        AVLog(logctx, AV_LOG_FATAL, "Expected int for %s but found %s\n", context, numstr);
    else {
        *dst = d;
        return 0;
    }
    return AVERROR(EINVAL);
}

// Converts arg to the row's type and stores it, or calls the row's handler. opt is the name as
// typed, with its '/' and specifier. The first result is negative on failure; AVERROR_EXIT means
// that the option asks the program to stop, not that something broke.
int write_option(void* optctx, const TOptionDef* po, const char* opt, const char* arg, const TOptionDef* defs) {
    // The destination: a field of the options context or the row's target.
    void* dst = (po->flags & OPT_FLAG_OFFSET) ? static_cast<uint8_t*>(optctx) + po->u.off : po->u.dst_ptr;
    SpecifierOptList* sol = nullptr;
    char* arg_allocated = nullptr;
    double num;
    int ret = 0;

    // "/name file" takes the value from the file's content. The text read belongs to this function
    // until the string case below takes it over; the finish label frees it otherwise.
    if (*opt == '/') {
        opt++;
        if (po->type_ == OPT_TYPE_BOOL) {
            AVLog(nullptr, AV_LOG_FATAL, "Requested to load an argument from file for a bool option '%s'\n", po->name);
            return AVERROR(EINVAL);
        }
        arg_allocated = arg ? file_read(arg) : nullptr;
        if (!arg_allocated) {
            AVLog(nullptr, AV_LOG_FATAL, "Error reading the value for option '%s' from file: %s\n", opt, NullText(arg));
            return AVERROR(EINVAL);
        }
        arg = arg_allocated;
    }

    if (po->flags & OPT_FLAG_SPEC) {
        // A row with this flag collects a list, one element for each use of the option. For
        // "b:v:0" the specifier is "v:0"; without a colon it is empty. dst is then redirected to
        // the value inside the new element, so the switch below needs no special case.
        const char* p = std::strchr(opt, ':');
        sol = static_cast<SpecifierOptList*>(dst);
        ret = GROW_ARRAY(sol->opt, sol->nb_opt);
        if (ret < 0) goto finish;
        // This pointer is valid until the list grows again, because growing may move the array.
        SpecifierOpt* so = &sol->opt[sol->nb_opt - 1];
        so->specifier = FF_CHECKED(av_strdup)(p ? p + 1 : "");
        if (!so->specifier) {
            ret = AVERROR(ENOMEM);
            goto finish;
        }
        if (po->flags & OPT_FLAG_PERSTREAM) {
            ret = stream_specifier_parse(&so->stream_spec, so->specifier, 0, optctx);
            if (ret < 0) goto finish;
        }
        dst = &so->u;
    }

    switch (po->type_) {
    case OPT_TYPE_STRING: {
        char* str;
        // The file's text becomes the stored value without another copy; clearing arg_allocated
        // prevents a double free at finish.
        if (arg_allocated) {
            str = arg_allocated;
            arg_allocated = nullptr;
        } else
            str = FF_CHECKED(av_strdup)(NullText(arg));
        // The value stored before is released here, so when an option is repeated the last one
        // stays. The field must therefore hold null or a text from FFmpeg's allocator.
        FF_CHECKED(av_freep)(static_cast<char**>(dst));
        if (!str) {
            ret = AVERROR(ENOMEM);
            goto finish;
        }
        *static_cast<char**>(dst) = str;
        break;
    }
    case OPT_TYPE_BOOL:
    case OPT_TYPE_INT:
        // Booleans arrive as "0" or "1" from the parsers and share the integer path. The bounds
        // keep the value inside an int, so the cast below cannot overflow.
        ret = parse_number(optctx, opt, NullText(arg), OPT_TYPE_INT64, INT_MIN, INT_MAX, &num);
        if (ret < 0) goto finish;
        *static_cast<int*>(dst) = static_cast<int>(num);
        break;
    case OPT_TYPE_INT64:
        ret = parse_number(optctx, opt, NullText(arg), OPT_TYPE_INT64, -9223372036854775808.0, 9223372036854775808.0,
                           &num);
        if (ret < 0) goto finish;
        *static_cast<int64_t*>(dst) = static_cast<int64_t>(num);
        break;
    case OPT_TYPE_TIME: {
        int64_t us = 0;
        // The last argument 1 asks for a duration, given in microseconds: "1:30" is 90000000 and
        // "1.5" is 1500000.
        ret = FF_CHECKED(av_parse_time)(&us, NullText(arg), 1);
        if (ret < 0) {
            AVLog(optctx, AV_LOG_ERROR, "Invalid duration for option %s: %s\n", opt, NullText(arg));
            goto finish;
        }
        *static_cast<int64_t*>(dst) = us;
        break;
    }
    case OPT_TYPE_FLOAT:
        ret = parse_number(optctx, opt, NullText(arg), OPT_TYPE_FLOAT, -INFINITY, INFINITY, &num);
        if (ret < 0) goto finish;
        *static_cast<float*>(dst) = static_cast<float>(num);
        break;
    case OPT_TYPE_DOUBLE:
        ret = parse_number(optctx, opt, NullText(arg), OPT_TYPE_DOUBLE, -INFINITY, INFINITY, &num);
        if (ret < 0) goto finish;
        *static_cast<double*>(dst) = num;
        break;
    case OPT_TYPE_FUNC:
        // A function row without handler is a broken table.
        MOVANTA_ASSERT(po->u.func_arg);
        ret = po->u.func_arg(optctx, opt, arg);
        if (ret < 0) {
            // A handler that ends the parse on purpose (a list was shown) failed at nothing.
            if (ret != AVERROR_EXIT)
                AVLog(optctx, AV_LOG_ERROR, "Failed to set value '%s' for option '%s': %s\n", NullText(arg), opt,
                      ErrorCodeText(ret).c_str());
            goto finish;
        }
        break;
    default:
        MOVANTA_ASSERT(!"impossible option type");
    }

    // Tested after the value is stored or the handler has run, so an exit option does its work
    // first and then ends the parse.
    if (po->flags & OPT_EXIT) {
        ret = AVERROR_EXIT;
        goto finish;
    }

    if (sol) {
        // The list remembers how its values are stored, not how they were written: a boolean lies
        // in an int and a time in an int64.
        sol->type = po->type_ == OPT_TYPE_BOOL ? OPT_TYPE_INT : po->type_ == OPT_TYPE_TIME ? OPT_TYPE_INT64 : po->type_;
        if (po->flags & OPT_HAS_CANON) {
            // An alias points to its main row, so code that reads the list sees one name whichever
            // spelling was typed. The name has to exist in the same table.
            const TOptionDef* canon = find_option(defs, po->u1.name_canon);
            MOVANTA_ASSERT(canon->name);
            sol->opt_canon = canon;
        } else
            sol->opt_canon = po;
    }

finish:
    // Null unless a value was read from a file and not handed over.
    FF_CHECKED(av_freep)(&arg_allocated);
    return ret;
}

// Handles one option, given without its dash. arg is just the next word, or null at the end, and
// may turn out not to belong to the option. Returns 1 when that word was used, 0 when not, or a
// negative error.
int parse_option(void* optctx, const char* opt, const char* arg, const TOptionDef* options) {
    const TOptionDef* po = find_option(options, opt);
    if (!po->name && opt[0] == 'n' && opt[1] == 'o') {
        const TOptionDef* bo = find_option(options, opt + 2);
        if (bo->name && bo->type_ == OPT_TYPE_BOOL) {
            po = bo;
            // "nofoo" is tried only when the table has no row of that full name, so a real option
            // that begins with "no" wins. The next word is replaced by "0" and not consumed.
            arg = "0";
        }
    } else if (po->type_ == OPT_TYPE_BOOL)
        arg = "1";

    // A name unknown to the table goes to opt_default, which tries it as an AVOption. This row
    // needs an argument, so such an option uses up the next word.
    if (!po->name) po = &kAVOptionPassthrough;
    if (!arg && opt_has_arg(po)) {
        AVLog(optctx, AV_LOG_ERROR, "Missing argument for option '%s'\n", opt);
        return AVERROR(EINVAL);
    }

    int ret = write_option(optctx, po, opt, arg, options);
    if (ret < 0) return ret;
    return opt_has_arg(po) ? 1 : 0;
}

// Applies options immediately, in the order of the words, without forming groups. Words that are
// no options go to parse_arg_function, and without one they are an error. Parsing stops at the
// first failure, with earlier options already applied.
int parse_options(void* optctx, int argc, char** argv, const TOptionDef* options, TParseArgFunc parse_arg_function) {
    bool handleoptions = true;
    int optindex = 0;
    while (optindex < argc) {
        const char* opt = argv[optindex++];
        if (!opt) break;
        // A single "-" is an ordinary argument, by custom standard input or output. After "--"
        // every word is an argument, even one that starts with a dash.
        if (handleoptions && opt[0] == '-' && opt[1] != '\0') {
            if (opt[1] == '-' && opt[2] == '\0') {
                handleoptions = false;
                continue;
            }
            opt++;
            int ret = parse_option(optctx, opt, optindex < argc ? argv[optindex] : nullptr, options);
            if (ret < 0) return ret;
            // Skips the option's value when parse_option used it.
            optindex += ret;
        } else {
            if (!parse_arg_function) {
                AVLog(optctx, AV_LOG_ERROR, "Invalid option '%s' found\n", opt);
                return AVERROR(EINVAL);
            }
            int ret = parse_arg_function(optctx, opt);
            if (ret < 0) return ret;
        }
    }
    return 0;
}

// Applies the collected options of one group in the order they were typed. It stops at the first
// error, so the options before it remain set.
int parse_optgroup(void* optctx, const OptionGroup* g, const TOptionDef* defs) {
    AVLog(nullptr, AV_LOG_DEBUG, "Parsing a group of options: %s %s.\n", g->group_def->name, NullText(g->arg));

    for (int i = 0; i < g->nb_opts; i++) {
        const ParsedOption* o = &g->opts[i];
        // Group flags of 0 accept every option, as for the global group. Otherwise the row must
        // share at least one flag with the group, for example the input flag with an input file.
        if (g->group_def->flags && !(g->group_def->flags & o->opt->flags)) {
            AVLog(nullptr, AV_LOG_ERROR,
                  "Option %s (%s) cannot be applied to %s %s -- you are trying to apply an input option to an "
                  "output file or vice versa. Move this option before the file it belongs to.\n",
                  o->key, NullText(o->opt->help), g->group_def->name, NullText(g->arg));
            return AVERROR(EINVAL);
        }
        AVLog(nullptr, AV_LOG_DEBUG, "Applying option %s (%s) with argument %s.\n", o->key, NullText(o->opt->help),
              NullText(o->val));
        int ret = write_option(optctx, o->opt, o->key, o->val, defs);
        if (ret < 0) return ret;
    }

    AVLog(nullptr, AV_LOG_DEBUG, "Successfully parsed a group of options.\n");
    return 0;
}

// Returns the index of the option itself, not of its value, or -1. It applies nothing, which lets
// parse_loglevel look ahead before the real parse.
int locate_option(int argc, char** argv, const TOptionDef* options, const char* optname) {
    for (int i = 0; i < argc; i++) {
        const char* cur_opt = argv[i];
        if (!cur_opt) break;
        if (*cur_opt++ != '-') continue;

        const TOptionDef* po = find_option(options, cur_opt);
        // "nofoo" is looked up as "foo", so that its row is known and the word after it is not
        // mistaken for a value.
        if (!po->name && cur_opt[0] == 'n' && cur_opt[1] == 'o') po = find_option(options, cur_opt + 2);

        // A known option is compared by its row's name, so a specifier typed after it does not
        // matter; an unknown one has to be equal as typed.
        if ((!po->name && !std::strcmp(cur_opt, optname)) || (po->name && !std::strcmp(optname, po->name))) return i;

        // Steps over the value, so that a value which looks like the wanted option is not found.
        // An option unknown to the table is taken to have one, as AVOptions do.
        if (!po->name || opt_has_arg(po)) i++;
    }
    return -1;
}

// --- Splitting a command line -----------------------------------------------

static int match_group_separator(const OptionGroupDef* groups, int nb_groups, const char* opt) {
    for (int i = 0; i < nb_groups; i++) {
        const OptionGroupDef* p = &groups[i];
        if (p->sep && !std::strcmp(p->sep, opt)) return i;
    }
    return -1;
}

// Closes the current group as a group of kind group_idx with argument arg;
// the AVOptions read so far belong to it.
static int finish_group(TDefaultOptions* optctx, OptionParseContext* octx, int group_idx, const char* arg) {
    OptionGroupList* l = &octx->groups[group_idx];
    int ret = GROW_ARRAY(l->groups, l->nb_groups);
    if (ret < 0) return ret;

    // A plain copy moves the option array into the list. The memset at the end then clears
    // cur_group without freeing, because the array has a new owner.
    OptionGroup* g = &l->groups[l->nb_groups - 1];
    *g = octx->cur_group;
    g->arg = arg;
    g->group_def = l->group_def;
    TCmdUtilsOpts& d = optctx->def_opts;
    // The dictionaries change owner in the same way, and the nulls below make the next group start
    // empty. Without them two groups would free the same dictionary.
    g->codec_opts = d.codec_opts;
    g->format_opts = d.format_opts;
    g->sws_dict = d.sws_dict;
    g->swr_opts = d.swr_opts;
    d.codec_opts = nullptr;
    d.format_opts = nullptr;
    d.sws_dict = nullptr;
    d.swr_opts = nullptr;
    // The cached scaler flags belong to the dictionary that just moved out.
    d.sws_flags = 0;

    std::memset(&octx->cur_group, 0, sizeof(octx->cur_group));
    return 0;
}

static int add_opt(OptionParseContext* octx, const TOptionDef* opt, const char* key, const char* val) {
    // Per-file options wait in the current group until a file name closes it; the others are
    // global wherever they stand. key and val are stored as pointers, so the argument vector must
    // outlive the parse context.
    OptionGroup* g = (opt->flags & OPT_PERFILE) ? &octx->cur_group : &octx->global_opts;
    int ret = GROW_ARRAY(g->opts, g->nb_opts);
    if (ret < 0) return ret;
    g->opts[g->nb_opts - 1].opt = opt;
    g->opts[g->nb_opts - 1].key = key;
    g->opts[g->nb_opts - 1].val = val;
    return 0;
}

static const OptionGroupDef kGlobalGroup = {"global", nullptr, 0};

static int init_parse_context(OptionParseContext* octx, const OptionGroupDef* groups, int nb_groups) {
    // Clears without freeing, so a context that was used before needs uninit_parse_context first.
    // nb_groups is set after the allocation succeeded, which keeps the context releasable when it
    // fails.
    std::memset(octx, 0, sizeof(*octx));
    octx->groups = static_cast<OptionGroupList*>(FF_CHECKED(av_calloc)(nb_groups, sizeof(*octx->groups)));
    if (!octx->groups) return AVERROR(ENOMEM);
    octx->nb_groups = nb_groups;
    for (int i = 0; i < octx->nb_groups; i++)
        octx->groups[i].group_def = &groups[i];
    octx->global_opts.group_def = &kGlobalGroup;
    octx->global_opts.arg = "";
    return 0;
}

static void free_group_dicts(OptionGroup* g) {
    FF_CHECKED(av_dict_free)(&g->codec_opts);
    FF_CHECKED(av_dict_free)(&g->format_opts);
    FF_CHECKED(av_dict_free)(&g->sws_dict);
    FF_CHECKED(av_dict_free)(&g->swr_opts);
}

// Also correct after split_commandline stopped halfway. Pointers and counts are reset, so a
// repeated call finds nothing to free. The words themselves belong to the argument vector and are
// left alone.
void uninit_parse_context(TDefaultOptions* optctx, OptionParseContext* octx) {
    for (int i = 0; i < octx->nb_groups; i++) {
        OptionGroupList* l = &octx->groups[i];
        for (int j = 0; j < l->nb_groups; j++) {
            FF_CHECKED(av_freep)(&l->groups[j].opts);
            free_group_dicts(&l->groups[j]);
        }
        FF_CHECKED(av_freep)(&l->groups);
    }
    FF_CHECKED(av_freep)(&octx->groups);
    octx->nb_groups = 0;
    FF_CHECKED(av_freep)(&octx->cur_group.opts);
    octx->cur_group.nb_opts = 0;
    FF_CHECKED(av_freep)(&octx->global_opts.opts);
    octx->global_opts.nb_opts = 0;
    // Dictionary entries of a group that no file name closed still lie in the options context and
    // are released here; with a null optctx they stay there.
    if (optctx) uninit_opts(optctx);
}

static bool IsNoBoolOption(const TOptionDef* options, const char* opt) {
    // The tests stop at a final zero, so opt + 2 is read only when both letters are there.
    if (opt[0] != 'n' || opt[1] != 'o') return false;
    const TOptionDef* po = find_option(options, opt + 2);
    return po->name && po->type_ == OPT_TYPE_BOOL;
}

static int opt_default_impl(void* optctx, const char* opt, const char* arg, bool logNotFound);

// Options belong to the next file name. In "-i a.mkv -t 5 out.mp4", with "t" as a per-file row,
// "-i" closes an empty group for a.mkv, "-t 5" waits in cur_group, and out.mp4 closes it as a
// group of kind 0. Each word is tried as file name, group separator, table row, AVOption and then
// "noX", and that order decides between equal names. Nothing is applied here. After an error the
// caller still releases octx.
int split_commandline(TDefaultOptions* optctx, OptionParseContext* octx, int argc, char** argv,
                      const TOptionDef* options, const OptionGroupDef* groups, int nb_groups) {
    int optindex = 0;
    int dashdash = -2; // the position after the last "--"

    int ret = init_parse_context(octx, groups, nb_groups);
    if (ret < 0) return ret;

    AVLog(nullptr, AV_LOG_DEBUG, "Splitting the commandline.\n");

    while (optindex < argc) {
        const char* opt = argv[optindex++];
        const char* arg;
        if (!opt) break;

        AVLog(nullptr, AV_LOG_DEBUG, "Reading option '%s' ...", opt);

        if (opt[0] == '-' && opt[1] == '-' && !opt[2]) {
            // Protects just the next word. With "--" at index 3 this is 4; reading the word after
            // it raises optindex to 5, which is dashdash + 1, so the word counts as a file name
            // even with a leading dash. The start value -2 cannot equal any position.
            dashdash = optindex;
            continue;
        }
        // Unnamed group separators: output file names.
        if (opt[0] != '-' || !opt[1] || dashdash + 1 == optindex) {
            if ((ret = finish_group(optctx, octx, 0, opt)) < 0) return ret;
            AVLog(nullptr, AV_LOG_DEBUG, " matched as %s.\n", groups[0].name);
            continue;
        }
        opt++;

        // The argument after an option; null (missing) at the end of the vector.
        auto next_arg = [&]() -> const char* { return optindex < argc ? argv[optindex] : nullptr; };

        // Named group separators: "-i file".
        if ((ret = match_group_separator(groups, nb_groups, opt)) >= 0) {
            int group = ret;
            arg = next_arg();
            if (!arg) {
                AVLog(nullptr, AV_LOG_ERROR, "Missing argument for option '%s'\n", opt);
                return AVERROR(EINVAL);
            }
            optindex++;
            if ((ret = finish_group(optctx, octx, group, arg)) < 0) return ret;
            AVLog(nullptr, AV_LOG_DEBUG, " matched as %s with argument '%s'.\n", groups[group].name, arg);
            continue;
        }

        // Rows of the table.
        const TOptionDef* po = find_option(options, opt);
        if (po->name) {
            if (po->flags & OPT_EXIT) {
                // The argument of an exit option is optional: taken unchecked.
                arg = next_arg();
                // At the end of the vector this moves one past argc; the loop condition is a
                // less-than test and ends normally, with arg null.
                optindex++;
            } else if (opt_has_arg(po)) {
                arg = next_arg();
                if (!arg) {
                    AVLog(nullptr, AV_LOG_ERROR, "Missing argument for option '%s'\n", opt);
                    return AVERROR(EINVAL);
                }
                optindex++;
            } else
                arg = "1";

            if ((ret = add_opt(octx, po, opt, arg)) < 0) return ret;
            AVLog(nullptr, AV_LOG_DEBUG, " matched as option '%s' (%s) with argument '%s'.\n", po->name,
                  NullText(po->help), NullText(arg));
            continue;
        }

        // AVOptions.
        if (next_arg()) {
            // A boolean written as "noX" is accepted below; do not report it as
            // an unknown AVOption first.
            ret = opt_default_impl(optctx, opt, next_arg(), !IsNoBoolOption(options, opt));
            if (ret >= 0) {
                AVLog(nullptr, AV_LOG_DEBUG, " matched as AVOption '%s' with argument '%s'.\n", opt, next_arg());
                optindex++;
                continue;
            } else if (ret != AVERROR_OPTION_NOT_FOUND) {
                AVLog(optctx, AV_LOG_ERROR, "Error parsing option '%s' with argument '%s'.\n", opt, next_arg());
                return ret;
            }
        }

        // Boolean -nofoo options.
        if (IsNoBoolOption(options, opt)) {
            // Tried after the AVOptions, so an AVOption whose own name starts with "no" is taken
            // first. The key keeps the "no" as typed, the row is that of the plain name, and the
            // value is "0".
            po = find_option(options, opt + 2);
            if ((ret = add_opt(octx, po, opt, "0")) < 0) return ret;
            AVLog(nullptr, AV_LOG_DEBUG, " matched as option '%s' (%s) with argument 0.\n", po->name,
                  NullText(po->help));
            continue;
        }

        // Also reached by an AVOption name that is the last word, since without a value it was not
        // tried above.
        AVLog(optctx, AV_LOG_ERROR, "Unrecognized option '%s'\n", opt);
        return AVERROR_OPTION_NOT_FOUND;
    }

    // Options after the last file name have no group to go to. They stay in cur_group and in the
    // options context, and this warning is the single sign of it.
    if (octx->cur_group.nb_opts || optctx->def_opts.codec_opts || optctx->def_opts.format_opts)
        AVLog(nullptr, AV_LOG_WARNING, "Trailing option(s) found in the command: may be ignored.\n");

    AVLog(nullptr, AV_LOG_DEBUG, "Finished splitting the commandline.\n");
    return 0;
}

// --- Routing unknown options ------------------------------------------------

// av_opt_find, where an option whose own flags are 0 counts as not found.
static const AVOption* opt_find(void* obj, const char* name, const char* unit, int opt_flags, int search_flags) {
    const AVOption* o = FF_CHECKED(av_opt_find)(obj, name, unit, opt_flags, search_flags);
    if (o && !o->flags) return nullptr;
    return o;
}

// Evaluates a "sws_flags" text against the scaler's option on a real scaler
// context (the flag constants are looked up on the object).
static int EvalSwsFlags(const char* value, int* flags) {
    // av_opt_eval_flags resolves names such as "bicubic" or "+accurate_rnd" through the object's
    // option table. The context is freed again before returning; *flags carries the result.
    SwsContext* sws = FF_CHECKED(sws_alloc_context)();
    if (!sws) return AVERROR(ENOMEM);
    const AVOption* o = FF_CHECKED(av_opt_find)(sws, "sws_flags", nullptr, 0, 0);
    int ret = o ? FF_CHECKED(av_opt_eval_flags)(sws, o, value, flags) : AVERROR_OPTION_NOT_FOUND;
    FF_CHECKED(sws_freeContext)(sws);
    return ret;
}

// Offers the option to the codec, format, scaler and resampler classes and stores it in the
// dictionary of each layer that takes it. Codec and format may both accept one name; the scaler is
// asked when neither did, and the resampler last. arg must not be null. Returns 0 when stored, or
// AVERROR_OPTION_NOT_FOUND, which split_commandline treats as "try something else".
static int opt_default_impl(void* optctx, const char* opt, const char* arg, bool logNotFound) {
    MOVANTA_ASSERT(optctx);
    TDefaultOptions* ctx = static_cast<TDefaultOptions*>(optctx);
    TCmdUtilsOpts& d = ctx->def_opts;
    const AVClass* cc = FF_CHECKED(avcodec_get_class)();
    const AVClass* fc = FF_CHECKED(avformat_get_class)();
    const AVClass* sc = FF_CHECKED(sws_get_class)();
    const AVClass* swr_class = FF_CHECKED(swr_get_class)();
    const AVOption* o;
    bool consumed = false;
    auto dict_flags = [&](const AVOption* opt_o) {
        // A flags value that begins with a sign changes earlier ones, so it is appended: "+a"
        // followed by "+b" is stored as "+a+b". A value without a sign replaces what was there.
        return (opt_o->type == AV_OPT_TYPE_FLAGS && (arg[0] == '-' || arg[0] == '+')) ? AV_DICT_APPEND : 0;
    };

    if (!std::strcmp(opt, "debug") || !std::strcmp(opt, "fdebug")) {
        std::lock_guard<std::recursive_mutex> lock(ProcessOptionsLock());
        // Asking for codec or format debugging also raises the log level, as the output would
        // otherwise be filtered out. The option itself still goes through the lookup below.
        FFLogWorker.SetLogLevel(TLogLevel::llDebug);
    }

    // The lookup needs the name without specifier, "b" for "b:v". Longer names are cut to 127
    // characters to fit the buffer.
    char opt_stripped[128];
    const char* p = std::strchr(opt, ':');
    size_t n = p ? static_cast<size_t>(p - opt) : std::strlen(opt);
    if (n > sizeof(opt_stripped) - 1) n = sizeof(opt_stripped) - 1;
    std::memcpy(opt_stripped, opt, n);
    opt_stripped[n] = 0;

    if ((o = opt_find(&cc, opt_stripped, nullptr, 0, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ)) ||
        ((opt[0] == 'v' || opt[0] == 'a' || opt[0] == 's') &&
         (o = opt_find(&cc, opt_stripped + 1, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ)))) {
        // Stored under the full name as typed, since filter_codec_opts needs the specifier, or the
        // leading type letter, to choose the streams.
        FF_CHECKED(av_dict_set)(&d.codec_opts, opt, arg, dict_flags(o));
        consumed = true;
    }
    // Format options have no stream specifier, so the whole name is looked up. Searching the
    // children also finds the private options of muxers and demuxers.
    o = opt_find(&fc, opt, nullptr, 0, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ);
    if (!o) {
        const AVClass* cfc = CustomFormatContextClass();
        if (cfc) o = opt_find(&cfc, opt, nullptr, 0, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ);
    }
    if (o) {
        FF_CHECKED(av_dict_set)(&d.format_opts, opt, arg, dict_flags(o));
        if (consumed) AVLog(nullptr, AV_LOG_VERBOSE, "Routing option '%s' to both codec and muxer layer\n", opt);
        consumed = true;
    }
    if (!consumed && (o = opt_find(&sc, opt, nullptr, 0, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ))) {
        // Size and pixel format of the scaler are set by other options; accepting them here as
        // well would contradict those, so they are refused with a hint.
        static const char* const sws_reserved[] = {"srcw", "srch", "dstw", "dsth", "src_format", "dst_format"};
        for (const char* r : sws_reserved) {
            if (!std::strcmp(r, opt)) {
                AVLog(nullptr, AV_LOG_ERROR,
                      "Directly using swscale dimensions/format options is not supported, please use the -s or "
                      "-pix_fmt options\n");
                return AVERROR(EINVAL);
            }
        }
        FF_CHECKED(av_dict_set)(&d.sws_dict, opt, arg, dict_flags(o));
        if (!std::strcmp(opt, "sws_flags")) {
            // Evaluated at once to fill the cached value that GetSwsFlags returns. A failure is
            // logged, and the text stays in the dictionary.
            if (EvalSwsFlags(arg, &d.sws_flags) < 0) AVLog(nullptr, AV_LOG_ERROR, "av_opt_eval_flags() failed\n");
        }
        consumed = true;
    }
    if (!consumed && (o = opt_find(&swr_class, opt, nullptr, 0, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ))) {
        FF_CHECKED(av_dict_set)(&d.swr_opts, opt, arg, dict_flags(o));
        consumed = true;
    }

    if (consumed) return 0;
    if (logNotFound) AVLog(optctx, AV_LOG_ERROR, "Option '%s' not found\n", opt);
    return AVERROR_OPTION_NOT_FOUND;
}

// The form used as a handler by the pass-through row: it reports an unknown name itself.
int opt_default(void* optctx, const char* opt, const char* arg) {
    MOVANTA_ASSERT(arg);
    return opt_default_impl(optctx, opt, arg, true);
}

// --- Leftover options, scaler flags -----------------------------------------

int check_avoptions(AVDictionary* m) {
    const AVDictionaryEntry* t = DictNext(m, nullptr);
    if (t) {
        AVLog(nullptr, AV_LOG_FATAL, "Option %s not found.\n", t->key);
        return AVERROR_OPTION_NOT_FOUND;
    }
    return 0;
}

// Setting a null value deletes the key from *a. The walk goes over b, so the two must be different
// dictionaries. Case counts when the keys are compared.
void remove_avoptions(AVDictionary** a, AVDictionary* b) {
    const AVDictionaryEntry* t = nullptr;
    while ((t = DictNext(b, t)))
        FF_CHECKED(av_dict_set)(a, t->key, nullptr, AV_DICT_MATCH_CASE);
}

int GetSwsFlags(TDefaultOptions* optctx) {
    TCmdUtilsOpts& d = optctx->def_opts;
    // A positive value is the cached result. Zero means not evaluated yet, which is why
    // finish_group and uninit_opts reset it when the dictionary goes away.
    if (d.sws_flags > 0) return d.sws_flags;
    const AVDictionaryEntry* e = d.sws_dict ? FF_CHECKED(av_dict_get)(d.sws_dict, "sws_flags", nullptr, 0) : nullptr;
    // Without a "sws_flags" entry the default is bicubic scaling. It is not cached, so an entry
    // set later still counts.
    if (!e) return SWS_BICUBIC;
    int ret = EvalSwsFlags(e->value, &d.sws_flags);
    if (ret < 0) {
        AVLog(optctx, AV_LOG_ERROR, "av_opt_eval_flags() failed\n");
        return ret;
    }
    return d.sws_flags;
}

void uninit_opts(TDefaultOptions* optctx) {
    TCmdUtilsOpts& d = optctx->def_opts;
    // The tests avoid calling into avutil when there is nothing to free, so this also works while
    // the library is not loaded.
    if (d.codec_opts) FF_CHECKED(av_dict_free)(&d.codec_opts);
    if (d.format_opts) FF_CHECKED(av_dict_free)(&d.format_opts);
    if (d.sws_dict) FF_CHECKED(av_dict_free)(&d.sws_dict);
    if (d.swr_opts) FF_CHECKED(av_dict_free)(&d.swr_opts);
    d.sws_flags = 0;
}

// --- Presets ----------------------------------------------------------------

// Environment variables as UTF-8 texts.
static std::optional<std::string> EnvValue(const char* name) {
    return plat::GetEnv(name);
}

// The program's file name with extension, and its folder with a trailing '/'.
static std::string ProgramFileName() {
    return plat::ExtractFileName(plat::ExePath());
}
static std::string ProgramFolder() {
    return plat::ResourceDir();
}

// Returns an open file that the caller closes, or null. filename receives the path that was
// opened, or the last one tried. With is_path the name is used as it stands, and nothing is
// searched.
FILE* get_preset_file(char* filename, size_t filename_size, const char* preset_name, int is_path,
                      const char* codec_name) {
    if (!filename || !filename_size || !preset_name) return nullptr;
    FILE* f = nullptr;
    if (is_path) {
        std::snprintf(filename, filename_size, "%s", preset_name);
        return std::fopen(filename, "r");
    }
    // The folders in order of priority. An unset variable gives an empty optional and is skipped
    // below. The third entry relies on the trailing '/' of the program folder.
    const std::optional<std::string> base[3] = {EnvValue("FFMPEG_DATADIR"), EnvValue("HOME"),
                                                ProgramFolder() + "ffpresets"};
    for (int i = 0; i < 3 && !f; i++) {
        if (!base[i]) continue;
        const char* sub = i == 1 ? "/.ffmpeg" : "";
        // For HOME "/home/u", preset "fast" and codec "libx264" this tries
        // "/home/u/.ffmpeg/fast.ffpreset" and then "/home/u/.ffmpeg/libx264-fast.ffpreset". The
        // plain name wins over the codec's within a folder, and an earlier folder wins over a
        // later one.
        std::snprintf(filename, filename_size, "%s%s/%s.ffpreset", base[i]->c_str(), sub, preset_name);
        f = std::fopen(filename, "r");
        if (!f && codec_name) {
            std::snprintf(filename, filename_size, "%s%s/%s-%s.ffpreset", base[i]->c_str(), sub, codec_name,
                          preset_name);
            f = std::fopen(filename, "r");
        }
    }
    return f;
}

// --- FFmpeg log routing: report file, help capture --------------------------
//
// While a report is active, or some thread captures help text, FFmpeg's log
// callback is RouterCallback. It hands the calling thread's messages to that
// thread's capture buffer when it has one; every other message goes to the
// report file (when active, up to the report level) and to the log worker, so
// neither the report nor the program's log loses a line. When neither is
// needed any more the log worker's own callback is installed again.

namespace {

// The report of the process. The record itself is never freed, so that
// threads that still log while the program ends find a valid lock; the file
// is closed by the engine's shut-down (close_report).
struct TReportState {
    std::mutex lock;
    FILE* file = nullptr;
    std::string fileName;
    int level = AV_LOG_DEBUG; // the report level
};

TReportState& Report() {
    static TReportState* state = new TReportState;
    return *state;
}

// Lets the callback skip the report code without taking a lock. It is set after the file is in
// place, with release order, so a thread that reads true also sees the state stored before it.
std::atomic<bool> g_ReportActive{false};
// Guards the user count together with the callback installation, so that one thread cannot put the
// worker's callback back just after another has installed the router.
std::mutex g_RouterLock;
int g_RouterUsers = 0;

// Null means that this thread captures nothing, and INT_MAX below means that its messages are not
// capped.
thread_local std::string* tl_Capture = nullptr;
thread_local int tl_MaxLevel = INT_MAX;

// Formats into a stack buffer first and repeats with an exact one when the text is longer. Each
// pass needs its own copy of the argument list, because vsnprintf uses it up.
void AppendFormatted(std::string& out, const char* fmt, va_list vl) {
    char small[1024];
    va_list c;
    va_copy(c, vl);
    int n = std::vsnprintf(small, sizeof(small), fmt, c);
    va_end(c);
    if (n < 0) return;
    // A length of 1024 does not fit, since the buffer also holds the final zero; 1023 does.
    if (static_cast<size_t>(n) < sizeof(small)) {
        out.append(small, n);
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    va_copy(c, vl);
    std::vsnprintf(big.data(), big.size(), fmt, c);
    va_end(c);
    out.append(big.data(), n);
}

// The pieces of a line one thread logs, until its line feed arrives: lines of
// parallel threads never mix in the report. What is left when the thread ends
// is written then.
struct TReportPending {
    std::string text;
    int print_prefix = 1;
    ~TReportPending() {
        if (text.empty()) return;
        // Runs while the thread ends, possibly during program exit; the report record is still
        // there because it is not destroyed.
        TReportState& r = Report();
        std::lock_guard<std::mutex> lk(r.lock);
        if (r.file) {
            std::fputs(text.c_str(), r.file);
            std::fflush(r.file);
        }
    }
};

// Formats the message with FFmpeg's own line prefix, collects pieces for the calling thread, and
// writes when a line is complete. The caller passes a copy of its argument list, as formatting
// uses it up.
void WriteReportLine(void* avcl, int level, const char* fmt, va_list vl) {
    thread_local TReportPending pending;
    char line[1024];
    // print_prefix tells FFmpeg whether the next piece starts a line. It is updated for each
    // message of the thread, those above the report level included, which are dropped just after.
    FF_CHECKED(av_log_format_line2)(avcl, level, fmt, vl, line, sizeof(line), &pending.print_prefix);
    TReportState& r = Report();
    {
        std::lock_guard<std::mutex> lk(r.lock);
        if (!r.file || level > r.level) return;
    }
    pending.text += line;
    // Everything up to the last line feed is written and the rest waits: "abc" followed by "d\nef"
    // writes "abcd\n" and keeps "ef". The pending text belongs to the thread, so it needs no lock;
    // the file does.
    size_t end = pending.text.rfind('\n');
    if (end == std::string::npos) return;
    std::lock_guard<std::mutex> lk(r.lock);
    // Asked again, because the report may have been closed between the two locked sections.
    if (!r.file) return;
    std::fwrite(pending.text.data(), 1, end + 1, r.file);
    // Flushed after each write, so the report is complete up to this line even if the program ends
    // abruptly.
    std::fflush(r.file);
    pending.text.erase(0, end + 1);
}

void RouterCallback(void* avcl, int level, const char* fmt, va_list vl) {
    // Captured text goes nowhere else, and neither the level cap nor the report applies to it.
    if (tl_Capture) {
        AppendFormatted(*tl_Capture, fmt, vl);
        return;
    }
    if (level > tl_MaxLevel) return;
    if (g_ReportActive.load(std::memory_order_acquire) && ff::av_log_format_line2) {
        va_list c;
        // vl is needed again for the log worker below, so the report gets a copy.
        va_copy(c, vl);
        WriteReportLine(avcl, level, fmt, c);
        va_end(c);
    }
    av_log_callback(avcl, level, fmt, vl);
}

} // namespace

static void AcquireLogRouter() {
    std::lock_guard<std::mutex> lk(g_RouterLock);
    g_RouterUsers++;
    // Installed every time: a fresh load of avutil puts the worker's callback back.
    if (ff::av_log_set_callback) FF_CHECKED(av_log_set_callback)(RouterCallback);
}

// Puts the router back when some part still needs it.
static void ReinstallLogRouter() {
    // Leaves the user count as it is, unlike AcquireLogRouter: the caller is no new user and has
    // nothing to release later.
    std::lock_guard<std::mutex> lk(g_RouterLock);
    if (g_RouterUsers > 0 && ff::av_log_set_callback) FF_CHECKED(av_log_set_callback)(RouterCallback);
}

static void ReleaseLogRouter() {
    std::lock_guard<std::mutex> lk(g_RouterLock);
    // The test for a positive count keeps a surplus release from pushing it below zero. The last
    // user brings the log worker's callback back.
    if (g_RouterUsers > 0 && --g_RouterUsers == 0 && ff::av_log_set_callback)
        FF_CHECKED(av_log_set_callback)(av_log_callback);
}

// While the object lives, the log messages of this thread are appended to buffer. buffer must
// outlive the object, and the object must be destroyed on the thread that made it. Captures can be
// nested: the inner one takes the messages, and its end gives them back to the outer one.
TLogCapture::TLogCapture(std::string& buffer) : FPrevious(tl_Capture) {
    AcquireLogRouter();
    tl_Capture = &buffer;
}

TLogCapture::~TLogCapture() {
    // The pointer is restored before the router is released, so no message of this thread can
    // reach a buffer whose capture has ended.
    tl_Capture = FPrevious;
    ReleaseLogRouter();
}

TLogLevelCap::TLogLevelCap(int maxLevel) : FPrevious(tl_MaxLevel) {
    AcquireLogRouter();
    // A nested cap can only make the limit stricter: 32 inside a cap of 24 leaves 24. The
    // destructor restores the previous limit, so caps must end in reverse order.
    tl_MaxLevel = maxLevel < tl_MaxLevel ? maxLevel : tl_MaxLevel;
}

TLogLevelCap::~TLogLevelCap() {
    tl_MaxLevel = FPrevious;
    ReleaseLogRouter();
}

// Writes straight to the file, past the log, its levels and its prefixes; without an open report
// the text is dropped.
void WriteReportText(const std::string& text) {
    TReportState& r = Report();
    std::lock_guard<std::mutex> lk(r.lock);
    if (!r.file) return;
    std::fputs(text.c_str(), r.file);
    std::fflush(r.file);
}

void close_report() {
    TReportState& r = Report();
    std::lock_guard<std::mutex> lk(r.lock);
    if (r.file) std::fclose(r.file);
    // Clearing the pointer under the lock is what stops the other writers, as each of them tests
    // it before use. Calling this again does nothing.
    r.file = nullptr;
}

std::string ReportFileName() {
    TReportState& r = Report();
    std::lock_guard<std::mutex> lk(r.lock);
    // Returns a copy made under the lock, and an empty text when no report is open.
    return r.file ? r.fileName : std::string();
}

// The report file name: "%p" program file name, "%t" local time, "%%" '%'.
static std::string expand_filename_template(const char* tmpl, const std::tm& tm) {
    std::string out;
    for (const char* p = tmpl; *p; p++) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        // Moves on to the character after the '%'. A '%' at the very end is dropped, and leaving
        // the loop here keeps it from running past the final zero. "%p-%t.log" for a program
        // "prog" gives "prog-20240305-070809.log" at 07:08:09 on 5 March 2024.
        char c = *++p;
        if (!c) break;
        switch (c) {
        case 'p':
            out += ProgramFileName();
            break;
        case 't':
            out += plat::FormatC("%04d%02d%02d-%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                                 tm.tm_min, tm.tm_sec);
            break;
        case '%':
            out += '%';
            break;
        default:
            break; // dropped with its '%'
        }
    }
    return out;
}

// Opens the report, or hands back the one already open; env and its settings are then ignored. env
// may be null, otherwise it holds pairs such as "file=out.log:level=32". *file is set on success
// alone and stays owned by the report, so callers must not close it.
int init_report(const char* env, FILE** file) {
    // Held throughout, so two threads cannot both find no report and open two files.
    std::lock_guard<std::recursive_mutex> process(ProcessOptionsLock());
    TReportState& r = Report();
    {
        std::unique_lock<std::mutex> lk(r.lock);
        if (r.file) {
            if (file) *file = r.file;
            // Released before the router's lock is taken, so the two locks are not held together.
            lk.unlock();
            // A library load or another part may have put the worker's own
            // callback back since: make sure the report gets the messages again.
            ReinstallLogRouter();
            return 0;
        }
    }

    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);

    std::string filename_template;
    bool has_template = false;
    int level = r.level;
    bool envlevel = false;
    int count = 0;
    while (env && *env) {
        char *key = nullptr, *val = nullptr;
        // Moves env to the ':' after the value or to the end. key and val are allocated for each
        // pair and must be freed on every way out of the loop body.
        int ret = FF_CHECKED(av_opt_get_key_value)(&env, "=", ":", 0, &key, &val);
        if (ret < 0) {
            // A text that does not even start with a pair, such as a plain "1", just turns the
            // report on with its defaults and is not reported as an error.
            if (count)
                AVLog(nullptr, AV_LOG_ERROR, "Failed to parse FFREPORT environment variable: %s\n",
                      ErrorCodeText(ret).c_str());
            break;
        }
        if (*env) env++;
        count++;
        if (!std::strcmp(key, "file")) {
            filename_template = val;
            has_template = true;
        } else if (!std::strcmp(key, "level")) {
            char* tail;
            long l = std::strtol(val, &tail, 10);
            // Refuses an empty value as well as text after the number. An invalid level gives up
            // the report instead of falling back to a default.
            if (*tail || tail == val) {
                AVLog(nullptr, AV_LOG_FATAL, "Invalid report file level\n");
                FF_CHECKED(av_free)(key);
                FF_CHECKED(av_free)(val);
                return AVERROR(EINVAL);
            }
            // Limits the long to the range of int, so the conversion cannot change its sign.
            level = l > INT_MAX ? INT_MAX : l < INT_MIN ? INT_MIN : static_cast<int>(l);
            envlevel = true;
        } else
            AVLog(nullptr, AV_LOG_ERROR, "Unknown key '%s' in FFREPORT\n", key);
        FF_CHECKED(av_free)(val);
        FF_CHECKED(av_free)(key);
    }

    std::string filename;
    try {
        filename = expand_filename_template(has_template ? filename_template.c_str() : "%p-%t.log", tm);
    } catch (const std::bad_alloc&) {
        AVLog(nullptr, AV_LOG_ERROR, "Out of memory building report file name\n");
        return AVERROR(ENOMEM);
    }

    if (!envlevel) {
        int cur = ff::av_log_get_level ? FF_CHECKED(av_log_get_level)() : AV_LOG_INFO;
        // Without a level from env the report shows at least what the log shows: with a report
        // level of 48 and a log level of 56 it becomes 56. A given level is taken as it is, even
        // when lower.
        if (cur > level) level = cur;
    }

    FILE* f = std::fopen(filename.c_str(), "w");
    if (!f) {
        AVLog(nullptr, AV_LOG_ERROR, "Failed to open report \"%s\"\n", filename.c_str());
        return -1;
    }
    {
        // The lock ends with this block, before the start message is logged, because that message
        // passes through WriteReportLine, which takes the same lock.
        std::lock_guard<std::mutex> lk(r.lock);
        r.file = f;
        r.fileName = filename;
        r.level = level;
    }
    g_ReportActive.store(true, std::memory_order_release);
    // The file, the flag and the callback are in place in this order, so the start message below
    // is already part of the report.
    AcquireLogRouter(); // held for the life of the process

    AVLog(nullptr, AV_LOG_INFO,
          "%s started on %04d-%02d-%02d at %02d:%02d:%02d\n"
          "Report written to \"%s\"\n"
          "Log level: %d\n",
          ProgramFileName().c_str(), tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
          filename.c_str(), level);
    if (file) *file = f;
    return 0;
}

int opt_report(void* /*optctx*/, const char* /*opt*/, const char* /*arg*/) {
    // No settings: the default file name pattern and level apply. The command line itself is added
    // by parse_loglevel, not here.
    return init_report(nullptr, nullptr);
}

// --- Log level --------------------------------------------------------------

int opt_loglevel(void* optctx, const char* /*opt*/, const char* arg) {
    static const struct {
        const char* name;
        int level;
    } log_levels[] = {
        {"quiet", AV_LOG_QUIET},     {"panic", AV_LOG_PANIC},     {"fatal", AV_LOG_FATAL},
        {"error", AV_LOG_ERROR},     {"warning", AV_LOG_WARNING}, {"info", AV_LOG_INFO},
        {"verbose", AV_LOG_VERBOSE}, {"debug", AV_LOG_DEBUG},     {"trace", AV_LOG_TRACE},
    };
    MOVANTA_ASSERT(arg);

    std::lock_guard<std::recursive_mutex> process(ProcessOptionsLock());
    int flags = FF_CHECKED(av_log_get_flags)();
    int level = FF_CHECKED(av_log_get_level)();
    int i = 0;

    while (*arg) {
        const char* token = arg;
        int cmd = 0;
        if (*token == '+' || *token == '-') cmd = *token++;
        // Without a sign the first flag starts from an empty set, while "+level" or "-level"
        // changes the flags in force now.
        if (!i && !cmd) flags = 0; // no relative prefix: an absolute value
        // FFmpeg's flag means "skip repeated lines", so "repeat" clears it and "-repeat" sets it.
        if (!std::strncmp(token, "repeat", 6)) {
            arg = token + 6;
            if (cmd == '-')
                flags |= AV_LOG_SKIP_REPEATED;
            else
                flags &= ~AV_LOG_SKIP_REPEATED;
        } else if (!std::strncmp(token, "level", 5)) {
            arg = token + 5;
            if (cmd == '-')
                flags &= ~AV_LOG_PRINT_LEVEL;
            else
                flags |= AV_LOG_PRINT_LEVEL;
        } else
            break;
        i++;
    }

    // arg moves on only when a flag name was found, so here it still holds the sign of a level
    // such as "+info". When nothing is left, flags alone were given and the current level stays.
    if (*arg) {
        if (*arg == '+')
            arg++;
        else if (!i)
            flags = FF_CHECKED(av_log_get_flags)(); // a level without flags keeps the flags

        // Names are tried before numbers and must be equal as a whole. A number needs at least one
        // digit and nothing after it.
        bool found = false;
        for (const auto& l : log_levels) {
            if (!std::strcmp(l.name, arg)) {
                level = l.level;
                found = true;
                break;
            }
        }
        if (!found) {
            char* tail;
            errno = 0;
            long v = std::strtol(arg, &tail, 10);
            if (*tail || tail == arg) {
                std::string msg = plat::FormatC("Invalid loglevel \"%s\". Possible levels are numbers or:\n", arg);
                for (const auto& l : log_levels)
                    msg += plat::FormatC("\"%s\"\n", l.name);
                LogText(optctx, AV_LOG_FATAL, msg);
                return AVERROR(EINVAL);
            }
            // Any number is accepted; it lands on the nearest level of the scale.
            level = v > AV_LOG_TRACE ? AV_LOG_TRACE : v < AV_LOG_QUIET ? AV_LOG_QUIET : static_cast<int>(v);
        }
    }

    // Set through the log worker and not on avutil directly, so the worker's own level and
    // FFmpeg's messages follow the same setting.
    FFLogWorker.SetLogFlags(flags);
    FFLogWorker.SetLogLevel(FFLevelToLogLevel(level));
    return 0;
}

// An argument as the report shows it: plain when made of safe characters,
// else quoted with escapes.
static std::string dump_argument(const char* a) {
    const unsigned char* p;
    // Bytes are read as unsigned, so UTF-8 bytes above '~' are recognized and escaped below. The
    // range from '+' to ':' covers the digits and the usual path characters. A space or a quote
    // ends the scan and leads to quoting.
    for (p = reinterpret_cast<const unsigned char*>(a); *p; p++)
        if (!((*p >= '+' && *p <= ':') || (*p >= '@' && *p <= 'Z') || *p == '_' || (*p >= 'a' && *p <= 'z'))) break;
    if (!*p) return a;
    std::string out = "\"";
    // "a b" is only put in quotes, "$x" becomes "\$x" inside them, and a line feed becomes "\x0a",
    // so each argument stays on one line.
    for (p = reinterpret_cast<const unsigned char*>(a); *p; p++) {
        if (*p == '\\' || *p == '"' || *p == '$' || *p == '`')
            out += plat::FormatC("\\%c", *p);
        else if (*p < ' ' || *p > '~')
            out += plat::FormatC("\\x%02x", *p);
        else
            out += static_cast<char>(*p);
    }
    out += '"';
    return out;
}

// Runs ahead of the real parse, so that messages of that parse already have the wanted level and
// reach the report. It looks for the options without consuming them; the real parse meets them
// again.
void parse_loglevel(void* optctx, int argc, char** argv, const TOptionDef* options) {
    int idx = locate_option(argc, argv, options, "loglevel");
    check_options(options);
    // "v" is the short name and is searched when "loglevel" is not on the command line.
    if (idx < 0) idx = locate_option(argc, argv, options, "v");
    // An option at the very end has no value and is passed over here.
    if (idx >= 0 && idx + 1 < argc && argv[idx + 1]) opt_loglevel(optctx, "loglevel", argv[idx + 1]);

    idx = locate_option(argc, argv, options, "report");
    std::optional<std::string> env = EnvValue("FFREPORT");
    // Either the environment variable or the option turns the report on. The settings come from
    // the variable when it is set, even an empty one; the option alone uses the defaults.
    if (env || idx >= 0) {
        FILE* report_file = nullptr;
        init_report(env ? env->c_str() : nullptr, &report_file);
        // Stays null when the report could not be opened; parsing then goes on without one.
        if (report_file) {
            std::string text = "Command line:\n";
            for (int i = 0; i < argc && argv[i]; i++) {
                text += dump_argument(argv[i]);
                // Words are separated by spaces and the last one ends the line. The text goes to
                // the report file alone, not to the program's log.
                text += i < argc - 1 ? ' ' : '\n';
            }
            WriteReportText(text);
        }
    }
}
