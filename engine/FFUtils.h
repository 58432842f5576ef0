// Media text helpers (codec, media and picture type names, time texts, frame
// durations), thin wrappers over FFmpeg's picture buffer routines, and the
// registry of the input formats the program defines itself ("ffjoin",
// "waveinput").
//
// The registry: the program's own inputs are plain AVInputFormat records
// (FFmpeg 5.1's public record still carries the demuxer callbacks), owned by
// the unit that defines them and alive for the whole process. They are not
// in FFmpeg's own lists, so every place that looks up a forced format name
// ("-f") asks FindInputFormat, which tries the registry first and FFmpeg's
// demuxers after it. The registry is guarded by a reader/writer lock: lookups
// from job, decoder and player threads are safe while another thread
// registers.
//
// Format contexts that use a registered format get the log-and-options class
// "CustomFormatContext" (CustomFormatContextClass): its item name is the
// format's name and its children are the format's private options.
//
// The header includes no FFmpeg header: FFmpeg's records are declared only,
// and FFmpeg's enumerations are passed as int (an AVMediaType, AVPictureType
// or AVPixelFormat value).
#pragma once

#include <cstdint>
#include <string>

struct AVClass;
struct AVCodecParameters;
struct AVDictionary;
struct AVFrame;
struct AVInputFormat;
struct AVOutputFormat;
struct AVRational;

// A picture: plane pointers and line sizes (FFmpeg's former AVPicture, which
// FFmpeg 5.1 no longer has). It never owns the planes.
struct TAVPicture {
    uint8_t* data[4];
    int linesize[4];
};
using PAVPicture = TAVPicture*;

// --- Added-format registry --------------------------------------------------

// Registers an input format (once per record: pointer identity) and returns
// its index in the registry, 0 for the first. A null record is an assertion
// failure, as is a registry of more than 65535 formats (the class iterator
// encodes positions in 16 bits).
int AddInputFormat(const AVInputFormat* fmt);

// The first registered input (output) format whose name equals `name`
// exactly (case-sensitive, whole name); null for a null or unknown name.
const AVInputFormat* FindAddedInputFormat(const char* name);
const AVOutputFormat* FindAddedOutputFormat(const char* name);

// The format at `pos` (start with 0), advancing pos by one; null at the end
// (pos unchanged).
const AVInputFormat* NextAddedInputFormat(int& pos);
const AVOutputFormat* NextAddedOutputFormat(int& pos);

// A forced input format name: the registry first, then FFmpeg's demuxers
// (needs avformat loaded for the second). Null when neither knows it.
const AVInputFormat* FindInputFormat(const char* name);

// The "CustomFormatContext" class. Besides the fields of the format context's
// own class it carries the generic format-context options (probesize,
// analyzeduration, fflags ...) once avformat is loaded, so that a context
// whose class is replaced by this one keeps those options reachable and
// av_opt_free still releases their strings.
const AVClass* CustomFormatContextClass();

// --- Texts ------------------------------------------------------------------

// "none" for codec id 0; the descriptor's name, with `longName` followed
// directly by "(long name)" when that is not blank; without a descriptor a
// warning "Codec 0x%x is not in the full list." is logged and the registered
// encoder's (encoder) or decoder's name is used, else "unknown_codec".
// Needs avcodec loaded; a null `par` gives "none".
std::string GetCodecName(const AVCodecParameters* par, bool encoder, bool longName);

// "Video", "Audio", "Data", "Subtitle", "Attachment", else "Unknown".
std::string GetMediaTypeName(int type);

// "Intra", "Predicted", "Bi-dir predicted", "S(GMC)-VOP MPEG4",
// "Switching Intra", "Switching Predicted", "BI type", else "Unknown".
std::string GetPictureTypeName(int type);

// One frame's duration in microseconds: 1000000 * den / num (truncated), or
// 40000 when the rate has a zero part.
int64_t GetFrameDuration(AVRational rate);

// "hh:mm:ss.zzz" of a time in microseconds, shown 5 ms late (the value is
// rounded up by 5000 before the milliseconds are cut, so 0 reads
// "00:00:00.005"); "N/A" for AV_NOPTS_VALUE. Negative times get a leading
// "-"; hours grow beyond two digits when needed.
std::string FormatDuration(int64_t us);
// The same for a timestamp in time base `tb` (rescaled to microseconds first;
// needs avutil loaded unless tb is 1/1000000).
std::string FormatDuration(int64_t ts, AVRational tb);

// The value of `key` in `dict` (first match, case-insensitive), else `def`.
// Texts are UTF-8 on this platform, so both readings (decode flag or not)
// decode UTF-8, ill-formed sequences becoming U+FFFD. Needs avutil loaded.
std::string GetDictValue(const AVDictionary* dict, const char* key, bool decode, const std::string& def = "");

// --- Pictures ---------------------------------------------------------------

// Copies the planes of `src` into `dst` (av_image_copy). Nothing is copied,
// and AVERROR(EINVAL) returned, for null pictures or an invalid size;
// otherwise 0.
int PictureCopy(TAVPicture* dst, const TAVPicture* src, int fmt, int width, int height);
int PictureCopy(TAVPicture* dst, const AVFrame* src, int fmt, int width, int height);

// Points the picture's planes into `buf` (alignment 1). Returns the size the
// picture needs, or a negative FFmpeg error (the picture is then cleared).
int PictureFill(TAVPicture* pic, const uint8_t* buf, int fmt, int width, int height);

// Byte size of such a picture with alignment 1, or a negative FFmpeg error.
int PictureGetSize(int fmt, int width, int height);

// --- Small text helpers -----------------------------------------------------

std::string Int64Text(int64_t value);

// printf-style formatting (fractional numbers with the user's decimal
// separator) into an 8-bit text, UTF-8 on this platform.
std::string FormatAnsi(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Element `index` of a text array / of an array of records.
inline const char* TextItem(const char* const* array, int index) {
    return array[index];
}
template <class T> inline T& RecordItem(T* array, int index) {
    return array[index];
}
