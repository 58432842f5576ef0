/*
 * Holds the process-wide lists of formats added beside FFmpeg's own and offers text, duration and
 * picture helpers over FFmpeg's types. Lookups by name and the index walks take the registry's
 * lock shared, while adding takes it exclusively. The custom AVClass reads the same lists, so
 * FFmpeg can walk the private option classes of added formats. FFmpeg is called through the ff::
 * entry points; where one is tested for null first, the function also works before that library is
 * loaded.
 */
#include "engine/FFUtils.h"

#include "engine/FFEntryPoints.h"
#include "engine/MyUtils.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"

#include <cinttypes>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <vector>

// --- Added-format registry --------------------------------------------------

namespace {

// The class iterator packs a list position into the low 16 bits of its value.
constexpr size_t kMaxAddedFormats = 0xFFFF;

// Holds pointers, not copies, so a record must outlive its registration. Inputs is only ever
// appended to, which keeps an index or walk position valid after later additions.
struct TAddedFormats {
    std::shared_mutex Lock;
    std::vector<const AVInputFormat*> Inputs;
    std::vector<const AVOutputFormat*> Outputs;
};

// Never destroyed: FFmpeg may iterate the classes from a worker thread while
// the process ends, and the records it points to live for the process.
TAddedFormats& FormatRegistry() {
    // A function-local static is initialised once even when several threads make the first call,
    // and is ready however early in start-up that call comes.
    static TAddedFormats* registry = new TAddedFormats;
    return *registry;
}

// The comparison is exact and case-sensitive over the whole name: "mp4" does not find an entry
// named "mov,mp4". With duplicates the earliest entry wins. The caller must hold the registry
// lock.
template <class T> const T* FindByName(const std::vector<const T*>& list, const char* name) {
    if (!name) return nullptr;
    for (const T* f : list)
        if (f->name && std::strcmp(f->name, name) == 0) return f;
    return nullptr;
}

// pos is the caller's cursor: start at 0 and pass it back unchanged. It moves only when an entry
// is returned, so calling again at the end yields null again, until an entry is appended there.
template <class T> const T* NextOf(const std::vector<const T*>& list, int& pos) {
    if (pos < 0 || static_cast<size_t>(pos) >= list.size()) return nullptr;
    return list[pos++];
}

// The input format takes precedence when both are set; a context with neither still yields a
// printable text.
const char* CustomItemName(void* ctx) {
    auto* s = static_cast<AVFormatContext*>(ctx);
    if (s->iformat && s->iformat->name) return s->iformat->name;
    if (s->oformat && s->oformat->name) return s->oformat->name;
    return "NULL";
}

// A context without an input format counts as a muxer, even when no output format is set yet.
AVClassCategory CustomGetCategory(void* ctx) {
    auto* s = static_cast<AVFormatContext*>(ctx);
    return s->iformat ? AV_CLASS_CATEGORY_DEMUXER : AV_CLASS_CATEGORY_MUXER;
}

// Yields up to two children: first the private data, offered only if the format has a class
// describing it, then the I/O context. Passing the I/O context back as prev ends the walk. Without
// private data the first call goes straight to the I/O context.
void* CustomChildNext(void* obj, void* prev) {
    auto* s = static_cast<AVFormatContext*>(obj);
    if (!prev && s->priv_data && ((s->iformat && s->iformat->priv_class) || (s->oformat && s->oformat->priv_class)))
        return s->priv_data;
    if (s->pb && s->pb->av_class && prev != s->pb) return s->pb;
    return nullptr;
}

// State 0 walks the added output formats, state 1 the added input formats,
// state 2 is the end; the position is the next index to look at.
const AVClass* CustomChildClassIterate(void** iter) {
    // A null iterator decodes as state 0, position 0, the start. Example with no outputs and two
    // inputs that both have a class: the calls store 0x10001, 0x10002 and then 0x20000 with a null
    // result.
    uintptr_t v = reinterpret_cast<uintptr_t>(*iter);
    size_t pos = v & 0xFFFF;
    unsigned state = static_cast<unsigned>(v >> 16);
    TAddedFormats& r = FormatRegistry();
    std::shared_lock lock(r.Lock);
    auto store = [iter](unsigned st, size_t p) {
        *iter = reinterpret_cast<void*>((static_cast<uintptr_t>(st) << 16) | static_cast<uintptr_t>(p));
    };
    if (state == 0) {
        for (; pos < r.Outputs.size(); ++pos)
            if (r.Outputs[pos]->priv_class) {
                store(0, pos + 1);
                return r.Outputs[pos]->priv_class;
            }
        state = 1;
        pos = 0;
    }
    if (state == 1) {
        for (; pos < r.Inputs.size(); ++pos)
            if (r.Inputs[pos]->priv_class) {
                store(1, pos + 1);
                return r.Inputs[pos]->priv_class;
            }
    }
    // State 2 matches neither branch above, so further calls with this iterator keep returning
    // null.
    store(2, 0);
    return nullptr;
}

// Not const, because the option table is filled in later by CustomFormatContextClass.
AVClass gCustomFormatContextClass = {
    "CustomFormatContext",
    CustomItemName,
    nullptr, // options: filled from avformat's context class once it is loaded
    LIBAVUTIL_VERSION_INT,
    0,
    0,
    AV_CLASS_CATEGORY_MUXER,
    CustomGetCategory,
    nullptr,
    CustomChildNext,
    CustomChildClassIterate,
};

// Guards the late filling of the option field, which several threads may attempt at once.
std::mutex gCustomClassLock;

} // namespace

// Returns the index of the format. The same pointer added twice gets its first index back;
// identity is the pointer, not the name. Search and append share one exclusive lock, so two
// threads cannot both add it.
int AddInputFormat(const AVInputFormat* fmt) {
    MOVANTA_ASSERT(fmt != nullptr);
    TAddedFormats& r = FormatRegistry();
    std::unique_lock lock(r.Lock);
    for (size_t i = 0; i < r.Inputs.size(); ++i)
        if (r.Inputs[i] == fmt) return static_cast<int>(i);
    // Checked before appending, so the largest index is 0xFFFE and the iterator's "pos + 1" still
    // fits in 16 bits without spilling into the state.
    MOVANTA_ASSERT(r.Inputs.size() < kMaxAddedFormats);
    r.Inputs.push_back(fmt);
    return static_cast<int>(r.Inputs.size() - 1);
}

const AVInputFormat* FindAddedInputFormat(const char* name) {
    TAddedFormats& r = FormatRegistry();
    std::shared_lock lock(r.Lock);
    return FindByName(r.Inputs, name);
}

const AVOutputFormat* FindAddedOutputFormat(const char* name) {
    TAddedFormats& r = FormatRegistry();
    std::shared_lock lock(r.Lock);
    return FindByName(r.Outputs, name);
}

const AVInputFormat* NextAddedInputFormat(int& pos) {
    TAddedFormats& r = FormatRegistry();
    std::shared_lock lock(r.Lock);
    return NextOf(r.Inputs, pos);
}

const AVOutputFormat* NextAddedOutputFormat(int& pos) {
    TAddedFormats& r = FormatRegistry();
    std::shared_lock lock(r.Lock);
    return NextOf(r.Outputs, pos);
}

// Added formats are searched first, so one of them hides an FFmpeg format of the same name.
const AVInputFormat* FindInputFormat(const char* name) {
    if (!name) return nullptr;
    if (const AVInputFormat* f = FindAddedInputFormat(name)) return f;
    return ff::av_find_input_format ? ff::av_find_input_format(name) : nullptr;
}

// Until avformat is loaded the options stay null and a later call tries again. The address
// returned is the same each time, so contexts that already refer to the class see the options once
// filled.
const AVClass* CustomFormatContextClass() {
    std::lock_guard lock(gCustomClassLock);
    if (!gCustomFormatContextClass.option && ff::avformat_get_class) {
        const AVClass* fc = ff::avformat_get_class();
        if (fc) gCustomFormatContextClass.option = fc->option;
    }
    return &gCustomFormatContextClass;
}

// --- Texts ------------------------------------------------------------------

namespace {

// Null must be caught first, since a std::string cannot be built from it. Example: " H.264 \n"
// gives b = 1, e = 5 and the five characters "H.264".
std::string Trimmed(const char* s) {
    if (!s) return {};
    std::string t = s;
    size_t b = t.find_first_not_of(" \t\r\n\v\f");
    if (b == std::string::npos) return {};
    size_t e = t.find_last_not_of(" \t\r\n\v\f");
    return t.substr(b, e - b + 1);
}

// "h264" with the long name " H.264 " becomes "h264(H.264)"; a null or blank long name adds no
// empty parentheses.
std::string WithLongName(const char* name, const char* longName, bool wantLong) {
    std::string result = name ? name : "";
    if (wantLong) {
        std::string l = Trimmed(longName);
        if (!l.empty()) result += "(" + l + ")";
    }
    return result;
}

} // namespace

// "none" means no parameters or no codec id, "unknown_codec" an id that nothing recognises. The
// encoder flag matters only when FFmpeg has no descriptor for the id: it then picks which codec
// list is searched.
std::string GetCodecName(const AVCodecParameters* par, bool encoder, bool longName) {
    if (!par || par->codec_id == AV_CODEC_ID_NONE) return "none";
    if (const AVCodecDescriptor* d = ff::avcodec_descriptor_get(par->codec_id))
        return WithLongName(d->name, d->long_name, longName);
    ff::av_log(nullptr, AV_LOG_WARNING, "Codec 0x%x is not in the full list.\n", static_cast<unsigned>(par->codec_id));
    const AVCodec* c = encoder ? ff::avcodec_find_encoder(par->codec_id) : ff::avcodec_find_decoder(par->codec_id);
    if (c) return WithLongName(c->name, c->long_name, longName);
    return "unknown_codec";
}

std::string GetMediaTypeName(int type) {
    switch (type) {
    case AVMEDIA_TYPE_VIDEO:
        return "Video";
    case AVMEDIA_TYPE_AUDIO:
        return "Audio";
    case AVMEDIA_TYPE_DATA:
        return "Data";
    case AVMEDIA_TYPE_SUBTITLE:
        return "Subtitle";
    case AVMEDIA_TYPE_ATTACHMENT:
        return "Attachment";
    default:
        return "Unknown";
    }
}

std::string GetPictureTypeName(int type) {
    switch (type) {
    case AV_PICTURE_TYPE_I:
        return "Intra";
    case AV_PICTURE_TYPE_P:
        return "Predicted";
    case AV_PICTURE_TYPE_B:
        return "Bi-dir predicted";
    case AV_PICTURE_TYPE_S:
        return "S(GMC)-VOP MPEG4";
    case AV_PICTURE_TYPE_SI:
        return "Switching Intra";
    case AV_PICTURE_TYPE_SP:
        return "Switching Predicted";
    case AV_PICTURE_TYPE_BI:
        return "BI type";
    default:
        return "Unknown";
    }
}

// Microseconds per frame, multiplied in 64 bits before dividing to keep precision: 30000/1001
// gives 33366. An unset rate falls back to 40000, that is 25 frames per second.
int64_t GetFrameDuration(AVRational rate) {
    if (rate.num != 0 && rate.den != 0) return INT64_C(1000000) * rate.den / rate.num;
    return 40000;
}

std::string FormatDuration(int64_t us) {
    // Must come before the arithmetic: the "no timestamp" marker is the smallest int64 and would
    // otherwise be printed as a huge negative time.
    if (us == AV_NOPTS_VALUE) return "N/A";
    // Shown 5 ms late, as the program always has; the guard keeps values
    // near the largest one from wrapping round.
    if (us <= INT64_MAX - 5000) us += 5000;
    // The sign is taken after the shift, so -1000000 becomes -995000 and prints "-00:00:00.995".
    // Likewise 3723004000 prints "01:02:03.009". Hours are not wrapped at 24 and may take more
    // than two digits.
    bool negative = us < 0;
    // Magnitude in unsigned arithmetic: safe for the most negative values.
    uint64_t mag = negative ? uint64_t(0) - static_cast<uint64_t>(us) : static_cast<uint64_t>(us);
    uint64_t seconds = mag / 1000000;
    uint64_t rest = mag % 1000000;
    uint64_t hours = seconds / 3600;
    uint64_t minutes = seconds / 60 % 60;
    uint64_t secs = seconds % 60;
    uint64_t ms = rest * 1000 / 1000000;
    return plat::FormatC("%s%.2" PRIu64 ":%.2" PRIu64 ":%.2" PRIu64 ".%.3" PRIu64, negative ? "-" : "", hours, minutes,
                         secs, ms);
}

// Converts to microseconds and leaves the text to the other overload, its 5 ms shift included:
// 90000 at 1/90000 prints "00:00:01.005". A missing timestamp skips the time base check and still
// ends as "N/A".
std::string FormatDuration(int64_t ts, AVRational tb) {
    if (ts != AV_NOPTS_VALUE && !(tb.num == 1 && tb.den == 1000000)) {
        if (tb.num <= 0 || tb.den <= 0) return "N/A";
        ts = ff::av_rescale_q(ts, tb, AVRational{1, 1000000});
    }
    return FormatDuration(ts);
}

std::string GetDictValue(const AVDictionary* dict, const char* key, bool decode, const std::string& def) {
    if (!dict || !key) return def;
    // Flags of 0 make FFmpeg match the whole key without regard to case. An entry with an empty
    // value counts as found, so def does not replace it.
    AVDictionaryEntry* e = ff::av_dict_get(dict, key, nullptr, 0);
    if (!e || !e->value) return def;
    // The system code page is UTF-8 here: both readings decode UTF-8 (an
    // ill-formed sequence becomes U+FFFD).
    return decode ? DecodeUTF8Latin1(e->value) : UTF8CToString(e->value);
}

// --- Pictures ---------------------------------------------------------------

namespace {

bool ValidPicture(AVPixelFormat fmt, int width, int height) {
    // Has to precede the casts below: -1 would turn into 4294967295.
    if (width <= 0 || height <= 0) return false;
    if (ff::av_image_check_size(static_cast<unsigned>(width), static_cast<unsigned>(height), 0, nullptr) < 0)
        return false;
    // The format arrives as a plain int from callers; one without a descriptor is refused here.
    return ff::av_pix_fmt_desc_get(fmt) != nullptr;
}

// dst must already point at planes large enough for the picture; nothing is allocated. Line sizes
// may differ between the two sides, as rows are copied one by one. On invalid input nothing is
// written.
int CopyPlanes(TAVPicture* dst, uint8_t* const srcData[4], const int srcLinesize[4], AVPixelFormat fmt, int width,
               int height) {
    if (!dst || !ValidPicture(fmt, width, height)) return AVERROR(EINVAL);
    const uint8_t* src[4] = {srcData[0], srcData[1], srcData[2], srcData[3]};
    // FFmpeg 5.1 takes non-const destination arrays and const source arrays.
    ff::av_image_copy(dst->data, dst->linesize, src, srcLinesize, fmt, width, height);
    return 0;
}

} // namespace

int PictureCopy(TAVPicture* dst, const TAVPicture* src, int fmt, int width, int height) {
    if (!src) return AVERROR(EINVAL);
    return CopyPlanes(dst, src->data, src->linesize, static_cast<AVPixelFormat>(fmt), width, height);
}

// Format and size come from the arguments, not from the frame's own fields, and only its first
// four planes are used.
int PictureCopy(TAVPicture* dst, const AVFrame* src, int fmt, int width, int height) {
    if (!src) return AVERROR(EINVAL);
    return CopyPlanes(dst, src->data, src->linesize, static_cast<AVPixelFormat>(fmt), width, height);
}

// Copies no pixels: pic points into buf, which must outlive it. With alignment 1 a 640x480 yuv420p
// picture gets line sizes 640, 320, 320 and planes at offsets 0, 307200 and 384000. Returns the
// bytes needed, or a negative error.
int PictureFill(TAVPicture* pic, const uint8_t* buf, int fmt, int width, int height) {
    if (!pic) return AVERROR(EINVAL);
    int r = ff::av_image_fill_arrays(pic->data, pic->linesize, buf, static_cast<AVPixelFormat>(fmt), width, height, 1);
    // Clears whatever was partly filled in, so a failed call leaves no stale plane pointers.
    if (r < 0) *pic = TAVPicture{};
    return r;
}

// Uses the same alignment of 1 as PictureFill, so a buffer of this size fits it exactly; the two
// must change together. A 5x5 yuv420p picture needs 25 + 9 + 9 = 43 bytes, as chroma rounds up.
int PictureGetSize(int fmt, int width, int height) {
    return ff::av_image_get_buffer_size(static_cast<AVPixelFormat>(fmt), width, height, 1);
}

// --- Small text helpers -----------------------------------------------------

std::string Int64Text(int64_t value) {
    return std::to_string(value);
}

// Arguments must match the format as for printf; the compiler passes them on unconverted.
std::string FormatAnsi(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = plat::FormatV(fmt, ap);
    va_end(ap);
    return s;
}
