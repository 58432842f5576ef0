// The file information text of the decoder component: FFmpeg's format dump
// as a list of lines, in the layout the windows read back.
//
// FFmpeg 5.1: there are no stream groups (their blocks never occur) and no
// coded side data in the codec parameters (the stream's side data is read);
// the probing frame counter is not public and reads 0. Side-data records are
// read by their 5.1 layouts: stereo 3D has no primary eye, baseline or
// disparity (printed as "none" / left out), the Dolby Vision record has no
// compression byte (0 when the entry is shorter than 9 bytes). Every record
// is checked against the entry's size before it is read.
#include "engine/FFUtils.h"
#include "engine/MyUtils.h"
#include "media/FFDecodePriv.h"
#include "platform/Format.h"

#include <libavutil/dovi_meta.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/replaygain.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

using TLines = std::vector<std::string>;

constexpr int kDispositionMultilayer = 1 << 21; // not in 5.1; never set there

// Copies a side-data entry into a record. An entry of at least `need` bytes but shorter than the
// record is accepted, and the missing fields read as zero; a longer one is cut at the record's
// size. Copying also avoids reading the entry through a pointer that may not be aligned for T.
template <class T> bool ReadRecord(const AVPacketSideData& sd, T& out, size_t need = sizeof(T)) {
    if (size_t(sd.size) < need || !sd.data) return false;
    out = T{};
    std::memcpy(&out, sd.data, std::min(size_t(sd.size), sizeof(T)));
    return true;
}

uint32_t ReadU32(const uint8_t* p) {
    uint32_t v;
    // Copied bytewise because p may be unaligned. The caller must have checked that four bytes are
    // there.
    std::memcpy(&v, p, 4);
    return v; // little-endian host
}

double Q(AVRational r) {
    // A zero denominator gives 0.0, so unset rationals print as zero. Code that divides by the
    // result must test the parts first, as the "tbn" text does.
    return r.den ? double(r.num) / r.den : 0.0;
}

// Texts FFmpeg gives as 8-bit texts, widened with the system code page.
std::string Ansi(const char* s) {
    return UTF8CToString(s);
}

std::string LowerCase(std::string s) {
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The number of decimals follows from the value in hundredths. 29.97 gives 2997 and prints as
// "29.97", 25 gives 2500 and prints as "25", and 90000 is a multiple of 1000 and prints as "90k".
// A value that rounds to 0 hundredths gets four decimals, so that 0.001 does not vanish.
std::string print_fps(double d, const char* unit) {
    int64_t v = int64_t(std::nearbyint(d * 100));
    if (v == 0) return plat::Format("%1.4f %s", d, unit);
    if (v % 100) return plat::Format("%3.2f %s", d, unit);
    if (v % (100 * 1000)) return plat::Format("%1.0f %s", d, unit);
    return plat::Format("%1.0fk %s", d / 1000, unit);
}

std::string format_start_time(AVRational tb, int64_t ts) {
    // From here on ts is in microseconds, so the division and remainder below split it into
    // seconds and fraction.
    if (av_cmp_q(tb, AVRational{1, 1000000}) != 0) ts = ff::av_rescale_q(ts, tb, AVRational{1, 1000000});
    int64_t secs = ts / 1000000, micro = ts % 1000000;
    // The sign is printed on its own, because -0.5 seconds has a whole part of 0 that can't carry
    // it. For example, -1500 at 1/1000 becomes -1500000 and prints as "-1.500000".
    return plat::FormatC("%s%lld.%.6lld", ts < 0 ? "-" : "", (long long)std::llabs(secs), (long long)std::llabs(micro));
}

std::string dump_disposition(int d) {
    static const struct {
        int bit;
        const char* text;
    } kBits[] = {
        {AV_DISPOSITION_DEFAULT, " (default)"},
        {AV_DISPOSITION_DUB, " (dub)"},
        {AV_DISPOSITION_ORIGINAL, " (original)"},
        {AV_DISPOSITION_COMMENT, " (comment)"},
        {AV_DISPOSITION_LYRICS, " (lyrics)"},
        {AV_DISPOSITION_KARAOKE, " (karaoke)"},
        {AV_DISPOSITION_FORCED, " (forced)"},
        {AV_DISPOSITION_HEARING_IMPAIRED, " (hearing impaired)"},
        {AV_DISPOSITION_VISUAL_IMPAIRED, " (visual impaired)"},
        {AV_DISPOSITION_CLEAN_EFFECTS, " (clean effects)"},
        {AV_DISPOSITION_ATTACHED_PIC, " (attached pic)"},
        {AV_DISPOSITION_TIMED_THUMBNAILS, " (timed thumbnails)"},
        {AV_DISPOSITION_CAPTIONS, " (captions)"},
        {AV_DISPOSITION_DESCRIPTIONS, " (descriptions)"},
        {AV_DISPOSITION_METADATA, " (metadata)"},
        {AV_DISPOSITION_DEPENDENT, " (dependent)"},
        {AV_DISPOSITION_STILL_IMAGE, " (still image)"},
        {AV_DISPOSITION_NON_DIEGETIC, " (non-diegetic)"},
        {kDispositionMultilayer, " (multilayer)"},
    };
    std::string s;
    // Flags are independent, so several texts may follow each other. They come in the order of the
    // table, not in the order in which a file lists them.
    for (const auto& b : kBits)
        if (d & b.bit) s += b.text;
    return s;
}

void dump_dictionary(TLines& lines, const AVDictionary* m, const char* title, const std::string& indent, bool utf8) {
    if (!m) return;
    lines.push_back(indent + title + ":");
    const AVDictionaryEntry* tag = nullptr;
    // An empty key together with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the
    // previous entry moves on to the next.
    while ((tag = ff::av_dict_get(m, "", tag, AV_DICT_IGNORE_SUFFIX))) {
        // The language is left out here because dump_stream_format shows it in the stream's own
        // line.
        if (std::strcmp(tag->key, "language") == 0) continue;
        std::string line = plat::FormatC("%s  %-16s: ", indent.c_str(), tag->key);
        const std::string value = utf8 ? DecodeUTF8Latin1(tag->value) : Ansi(tag->value);
        size_t p = 0;
        // The bound includes the end of the text, so an empty value still passes through once and
        // its key is printed with nothing after it.
        while (p <= value.size()) {
            // Splits the value at control characters: a carriage return becomes a space, a line
            // feed starts a new line, and the other three are dropped. "a\r\nb" gives "a " on the
            // key's line and "b" on the next.
            size_t q = value.find_first_of("\x08\x0A\x0B\x0C\x0D", p);
            line.append(value, p, (q == std::string::npos ? value.size() : q) - p);
            if (q == std::string::npos) break;
            if (value[q] == '\r') {
                line += ' ';
            } else if (value[q] == '\n') {
                lines.push_back(line);
                // The continuation has a blank key of the same width, which keeps its text in the
                // value column.
                line = plat::FormatC("%s  %-16s: ", indent.c_str(), "");
            }
            p = q + 1;
        }
        lines.push_back(line);
    }
}

void dump_metadata(TLines& lines, const AVDictionary* m, const std::string& indent, bool utf8) {
    if (!m) return;
    // With the language as the sole entry the list would be empty under its heading, so the
    // heading is left out too.
    if (ff::av_dict_count(m) == 1 && ff::av_dict_get(m, "language", nullptr, 0)) return;
    dump_dictionary(lines, m, "Metadata", indent, utf8);
}

// The entry is a word of flags followed by just those fields whose flags are set, so p and left
// move on with each field read. With both flags set it needs 16 bytes: 4 for the flags, 4 for the
// rate and 8 for the dimensions. An entry that ends too early gives "unknown param" instead of a
// partial text.
std::string ParamChangeText(const AVPacketSideData& sd) {
    const uint8_t* p = sd.data;
    size_t left = size_t(sd.size);
    if (!p || left < 4) return "unknown param";
    uint32_t flags = ReadU32(p);
    p += 4;
    left -= 4;
    std::string s;
    if (flags & AV_SIDE_DATA_PARAM_CHANGE_SAMPLE_RATE) {
        if (left < 4) return "unknown param";
        s += plat::FormatC("sample_rate %u, ", ReadU32(p));
        p += 4;
        left -= 4;
    }
    if (flags & AV_SIDE_DATA_PARAM_CHANGE_DIMENSIONS) {
        if (left < 8) return "unknown param";
        s += plat::FormatC("width %u height %u", ReadU32(p), ReadU32(p + 4));
    }
    return s;
}

std::string ReplayGainText(const AVPacketSideData& sd) {
    AVReplayGain rg;
    // The 16 bytes are four 32-bit fields: gain and peak, for the track and for the album.
    if (!ReadRecord(sd, rg, 16)) return "invalid data";
    // Gains are stored in steps of 1/100000, so -650000 prints as -6.500000. INT32_MIN marks a
    // gain that is not known.
    auto gain = [](const char* name, int32_t g) {
        return std::string(name) + " - " +
               (g == INT32_MIN ? std::string("unknown") : plat::Format("%f", g / 100000.0)) + ", ";
    };
    // A peak is printed as a share of the largest 32-bit value, so 2147483648 gives 0.500000. Zero
    // stands for unknown here, not for silence.
    auto peak = [](const char* name, uint32_t v) {
        return std::string(name) + " - " + (v == 0 ? std::string("unknown") : plat::Format("%f", v / 4294967295.0)) +
               ", ";
    };
    return gain("track gain", rg.track_gain) + peak("track peak", rg.track_peak) + gain("album gain", rg.album_gain) +
           peak("album peak", rg.album_peak);
}

std::string Stereo3DText(const AVPacketSideData& sd) {
    AVStereo3D s3d;
    if (!ReadRecord(sd, s3d, 12)) return "invalid data";
    static const char* const kViews[] = {"packed", "left", "right"};
    // The cast to unsigned turns a negative view into a large number, so a single comparison keeps
    // the index inside the table.
    const char* view = unsigned(s3d.view) < 3 ? kViews[s3d.view] : "unspecified";
    std::string s = plat::FormatC("%s, view: %s, primary eye: %s", ff::av_stereo3d_type_name(s3d.type), view, "none");
    if (s3d.flags & AV_STEREO3D_FLAG_INVERT) s += " (inverted)";
    return s;
}

std::string ServiceTypeText(const AVPacketSideData& sd) {
    if (!sd.data || sd.size < 4) return "invalid data";
    static const char* const kTypes[] = {"main",       "effects",   "visually impaired", "hearing impaired", "dialogue",
                                         "commentary", "emergency", "voice over",        "karaoke"};
    uint32_t t = ReadU32(sd.data);
    // The value comes straight from the file, so it is checked against the table's nine entries
    // before it is used as an index.
    return t < 9 ? kTypes[t] : "unknown";
}

std::string CpbText(const AVPacketSideData& sd) {
    AVCPBProperties cpb;
    // The 40 bytes are five 64-bit fields, the last of them vbv_delay.
    if (!ReadRecord(sd, cpb, 40)) return "invalid data";
    std::string s = plat::FormatC("bitrate max/min/avg: %lld/%lld/%lld buffer size: %lld ", (long long)cpb.max_bitrate,
                                  (long long)cpb.min_bitrate, (long long)cpb.avg_bitrate, (long long)cpb.buffer_size);
    // The largest 64-bit value means that the delay is not known. It would otherwise print as a
    // huge number.
    if (cpb.vbv_delay == UINT64_MAX)
        s += "vbv_delay: N/A";
    else
        s += plat::FormatC("vbv_delay: %llu", (unsigned long long)cpb.vbv_delay);
    return s;
}

std::string MasteringText(const AVPacketSideData& sd) {
    AVMasteringDisplayMetadata m;
    // The whole record is required here, without a smaller minimum. Primaries or luminance that
    // are not set have to be told from real zeros by the two has_ flags in the text.
    if (!ReadRecord(sd, m)) return "invalid data";
    return plat::Format("Mastering Display Metadata, has_primaries:%d has_luminance:%d r(%5.4f,%5.4f) g(%5.4f,%5.4f) "
                        "b(%5.4f %5.4f) wp(%5.4f, %5.4f) min_luminance=%f, max_luminance=%f",
                        m.has_primaries, m.has_luminance, Q(m.display_primaries[0][0]), Q(m.display_primaries[0][1]),
                        Q(m.display_primaries[1][0]), Q(m.display_primaries[1][1]), Q(m.display_primaries[2][0]),
                        Q(m.display_primaries[2][1]), Q(m.white_point[0]), Q(m.white_point[1]), Q(m.min_luminance),
                        Q(m.max_luminance));
}

std::string SphericalText(const AVPacketSideData& sd, const AVCodecParameters* par) {
    AVSphericalMapping sm;
    // The 36 bytes are nine 32-bit fields, from the projection to the padding.
    if (!ReadRecord(sd, sm, 36)) return "invalid data";
    std::string s;
    // The angles are 16.16 fixed-point degrees: 5898240 / 65536 is 90.
    if (sm.yaw || sm.pitch || sm.roll)
        s += plat::Format("%s (%f/%f/%f) ", ff::av_spherical_projection_name(sm.projection), sm.yaw / 65536.0,
                          sm.pitch / 65536.0, sm.roll / 65536.0);
    if (sm.projection == AV_SPHERICAL_EQUIRECTANGULAR_TILE) {
        size_t l = 0, t = 0, r = 0, b = 0;
        // The record stores the tile's borders as fractions of the full picture. The coded width
        // and height are needed to turn them into pixels.
        ff::av_spherical_tile_bounds(&sm, size_t(par->width), size_t(par->height), &l, &t, &r, &b);
        s += plat::FormatC("[%zu, %zu, %zu, %zu] ", l, t, r, b);
    } else if (sm.projection == AV_SPHERICAL_CUBEMAP) {
        s += plat::FormatC("[pad %u] ", sm.padding);
    }
    return s;
}

std::string DoviText(const AVPacketSideData& sd) {
    if (!sd.data || sd.size < 8) return "invalid data";
    // Each field is a single byte of the entry, so the first eight are read by position after the
    // size check above.
    const uint8_t* p = sd.data;
    const int compression = sd.size >= 9 ? p[8] : 0;
    return plat::FormatC("version: %d.%d, profile: %d, level: %d, rpu flag: %d, el flag: %d, bl flag: %d, "
                         "compatibility id: %d, compression: %d",
                         p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], compression);
}

std::string TimecodeText(const AVPacketSideData& sd, const AVStream* st) {
    // The entry is exactly four 32-bit words: a count and room for three timecodes.
    if (!sd.data || sd.size != 16) return "invalid data";
    uint32_t count = ReadU32(sd.data);
    // A count of 4 or more would make the loop read past the 16 bytes.
    if (count >= 4) return "invalid data";
    std::string s;
    for (uint32_t j = 1; j <= count; ++j) {
        char buf[AV_TIMECODE_STR_SIZE];
        // Word 0 is the count, so timecode j starts at byte 4 * j: a count of 2 reads bytes 4 and
        // 8. The frame rate is needed to split the packed value into its parts.
        ff::av_timecode_make_smpte_tc_string2(buf, st->avg_frame_rate, ReadU32(sd.data + 4 * j), 0, 0);
        if (j > 1) s += ", ";
        s += plat::FormatC("timecode - %s", buf);
    }
    return s;
}

std::string SideDataText(const AVPacketSideData& sd, const AVStream* st) {
    // Switching on an int lets a type number without a case of its own fall to the default, which
    // prints the number and the size.
    switch (int(sd.type)) {
    case AV_PKT_DATA_PALETTE:
        return "palette";
    case AV_PKT_DATA_NEW_EXTRADATA:
        return "new extradata";
    case AV_PKT_DATA_PARAM_CHANGE:
        return "paramchange: " + ParamChangeText(sd);
    case AV_PKT_DATA_H263_MB_INFO:
        return "H.263 macroblock info";
    case AV_PKT_DATA_REPLAYGAIN:
        return "replaygain: " + ReplayGainText(sd);
    case AV_PKT_DATA_DISPLAYMATRIX:
        if (!sd.data || size_t(sd.size) < 9 * sizeof(int32_t)) return "displaymatrix: invalid data";
        {
            int32_t m[9];
            // Copied into a local array because the entry is a plain byte buffer with no promise
            // of alignment for 32-bit values.
            std::memcpy(m, sd.data, sizeof(m));
            return plat::Format("displaymatrix: rotation of %.2f degrees", ff::av_display_rotation_get(m));
        }
    case AV_PKT_DATA_STEREO3D:
        return "stereo3d: " + Stereo3DText(sd);
    case AV_PKT_DATA_AUDIO_SERVICE_TYPE:
        return "audio service type: " + ServiceTypeText(sd);
    case AV_PKT_DATA_QUALITY_STATS:
        // Five bytes are read: a 32-bit quality and then the picture type in the byte after it.
        if (!sd.data || sd.size < 5) return "invalid data";
        return plat::FormatC("quality factor: %d, pict_type: %c", int32_t(ReadU32(sd.data)),
                             ff::av_get_picture_type_char(AVPictureType(sd.data[4])));
    case AV_PKT_DATA_CPB_PROPERTIES:
        return "cpb: " + CpbText(sd);
    case AV_PKT_DATA_MASTERING_DISPLAY_METADATA:
        return MasteringText(sd);
    case AV_PKT_DATA_SPHERICAL:
        return "spherical: " + SphericalText(sd, st->codecpar);
    case AV_PKT_DATA_CONTENT_LIGHT_LEVEL: {
        AVContentLightMetadata c;
        if (!ReadRecord(sd, c, 8)) return "invalid data";
        return plat::FormatC("Content Light Level Metadata, MaxCLL=%d, MaxFALL=%d", int(c.MaxCLL), int(c.MaxFALL));
    }
    case AV_PKT_DATA_ICC_PROFILE:
        return "ICC Profile";
    case AV_PKT_DATA_DOVI_CONF:
        return "DOVI configuration record: " + DoviText(sd);
    case AV_PKT_DATA_S12M_TIMECODE:
        return "SMPTE ST 12-1:2014: " + TimecodeText(sd, st);
    default:
        return plat::FormatC("unknown side data type %d (%zu bytes)", int(sd.type), size_t(sd.size));
    }
}

void dump_sidedata(TLines& lines, const AVStream* st, const std::string& indent) {
    if (st->nb_side_data <= 0) return;
    lines.push_back(indent + "Side data:");
    for (int i = 0; i < st->nb_side_data; ++i)
        lines.push_back(indent + "  " + SideDataText(st->side_data[i], st));
}

// Adds one line for stream i, followed by its metadata and side data. A negative group means that
// the stream is listed outside any group and gets the smaller indent. The caller must make sure
// that i is below nb_streams.
void dump_stream_format(TLines& lines, const AVFormatContext* ic, int i, int group, bool utf8) {
    const AVStream* st = ic->streams[i];
    const std::string groupIndent = group >= 0 ? "    " : "";
    const std::string extraIndent = group >= 0 ? "        " : "      ";

    // avcodec_string describes a codec context, not stream parameters, so a temporary context is
    // filled from them. If that fails, the stream is left out of the text altogether.
    ffh::CodecContextPtr avctx(ff::avcodec_alloc_context3(nullptr));
    if (!avctx || ff::avcodec_parameters_to_context(avctx.get(), st->codecpar) < 0) return;
    // Has to happen before avcodec_string, so that its parts are joined by the same separator as
    // the rates added below.
    if (ic->dump_separator)
        ff::av_opt_set(avctx.get(), "dump_separator", reinterpret_cast<const char*>(ic->dump_separator), 0);
    char desc[256];
    ff::avcodec_string(desc, sizeof(desc), avctx.get(), 0);
    // The description has been copied into desc, so the context is no longer needed.
    avctx.reset();

    const std::string sep = ic->dump_separator ? reinterpret_cast<const char*>(ic->dump_separator) : "";
    std::string line = plat::FormatC("%s  Stream #%d", groupIndent.c_str(), i);
    // The format string writes the hex digits in upper case, and the text is lowered afterwards:
    // id 481 becomes "[0x1e1]".
    if (ic->iformat->flags & AVFMT_SHOW_IDS) line += LowerCase(plat::FormatC("[0x%X]", unsigned(st->id)));
    if (const AVDictionaryEntry* lang = ff::av_dict_get(st->metadata, "language", nullptr, 0))
        line += "(" + Ansi(lang->value) + ")";
    line += plat::FormatC(", %d", 0); // the probing frame counter is not public in 5.1
    line += plat::FormatC(", %d/%d", st->time_base.num, st->time_base.den);
    line += ": " + Ansi(desc);
    const AVCodecParameters* par = st->codecpar;
    // The aspect ratio is added when the container states one that differs from the ratio in the
    // codec parameters.
    if (st->sample_aspect_ratio.num && av_cmp_q(st->sample_aspect_ratio, par->sample_aspect_ratio) != 0) {
        AVRational dar{};
        // The display ratio is the picture size times the sample ratio, reduced. 720x576 with a
        // ratio of 16:15 gives 11520:8640, which is 4:3. The products are formed in 64 bits, so
        // large sizes don't overflow.
        ff::av_reduce(&dar.num, &dar.den, int64_t(par->width) * st->sample_aspect_ratio.num,
                      int64_t(par->height) * st->sample_aspect_ratio.den, 1024 * 1024);
        line += plat::FormatC(", SAR %d:%d DAR %d:%d", st->sample_aspect_ratio.num, st->sample_aspect_ratio.den,
                              dar.num, dar.den);
    }
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
        // A rate with a zero part is unknown and is left out. For the time base this test also
        // prevents a division by zero, as its inverse is printed: 1/90000 shows as "90k tbn".
        if (st->avg_frame_rate.num && st->avg_frame_rate.den) line += sep + print_fps(Q(st->avg_frame_rate), "fps");
        if (st->r_frame_rate.num && st->r_frame_rate.den) line += sep + print_fps(Q(st->r_frame_rate), "tbr");
        if (st->time_base.num && st->time_base.den) line += sep + print_fps(1 / Q(st->time_base), "tbn");
    }
    line += dump_disposition(st->disposition);
    // Start and duration are in the stream's time base, so it is passed along with each of them.
    if (st->start_time != AV_NOPTS_VALUE) line += ", start: " + format_start_time(st->time_base, st->start_time);
    if (st->duration != AV_NOPTS_VALUE) line += ", duration: " + FormatDuration(st->duration, st->time_base);
    lines.push_back(line);
    dump_metadata(lines, st->metadata, extraIndent, utf8);
    dump_sidedata(lines, st, extraIndent);
}

} // namespace

// Appends the whole description of an opened file to lines: container data, chapters, programs
// with their streams, and finally the streams that belong to no program. Both ic and ic->iformat
// must be valid. The utf8 flag affects just how metadata values are decoded.
void dump_format(std::vector<std::string>& lines, AVFormatContext* ic, bool utf8) {
    lines.push_back("File Name: " + UTF8CToString(ic->url));
    lines.push_back("Format Name: " + Ansi(ic->iformat->name));
    if (ic->iformat->long_name) lines.push_back("Format Long Name: " + Ansi(ic->iformat->long_name));
    int64_t size = 0;
    // Formats flagged AVFMT_NOFILE do no file access through pb, so their size is reported as 0.
    if (!(ic->iformat->flags & AVFMT_NOFILE)) {
        size = ic->pb ? ff::avio_size(ic->pb) : 0;
        // avio_size gives a negative code when the source can't tell its size. That is treated
        // like 0, so the size on disk is tried next.
        if (size < 0) size = 0;
        if (size == 0 && ic->url) {
            int64_t onDisk = FileSizeOf(UTF8CToString(ic->url));
            if (onDisk > 0) size = onDisk;
        }
    }
    lines.push_back("File Size: " + FormatByteSize(size));
    dump_metadata(lines, ic->metadata, "", utf8);

    std::string d = "Duration: " + FormatDuration(ic->duration);
    // The container's start time is already in microseconds, unlike that of a stream, so it goes
    // with AV_TIME_BASE_Q.
    if (ic->start_time != AV_NOPTS_VALUE) d += ", start: " + format_start_time(AV_TIME_BASE_Q, ic->start_time);
    d += ", bitrate: ";
    // Whole kilobits, rounded down: 128500 prints as "128 kb/s". A rate of zero or less counts as
    // unknown.
    d += ic->bit_rate > 0 ? plat::FormatC("%lld kb/s", (long long)(ic->bit_rate / 1000)) : std::string("N/A");
    lines.push_back(d);

    for (unsigned i = 0; i < ic->nb_chapters; ++i) {
        const AVChapter* ch = ic->chapters[i];
        // Chapter times are ticks of the chapter's own time base. A start of 90000 at 1/1000
        // prints as 90.000000 seconds.
        lines.push_back(plat::FormatC("Chapter #%u: ", i) + plat::Format("start %.6f, ", ch->start * Q(ch->time_base)) +
                        plat::Format("end %.6f", ch->end * Q(ch->time_base)));
        dump_metadata(lines, ch->metadata, "  ", utf8);
    }

    // Marks the streams listed under a program, so that the last loop adds just the rest. Without
    // programs nothing is marked and that loop lists them all.
    std::vector<bool> printed(ic->nb_streams, false);
    if (ic->nb_programs) {
        unsigned total = 0;
        for (unsigned j = 0; j < ic->nb_programs; ++j) {
            const AVProgram* p = ic->programs[j];
            const AVDictionaryEntry* name = ff::av_dict_get(p->metadata, "name", nullptr, 0);
            lines.push_back(plat::FormatC("Program %d ", p->id) + (name ? Ansi(name->value) : std::string()));
            dump_metadata(lines, p->metadata, "  ", utf8);
            for (unsigned k = 0; k < p->nb_stream_indexes; ++k) {
                unsigned s = p->stream_index[k];
                // The index is used for both ic->streams and printed, so one out of range must be
                // skipped before either is touched.
                if (s >= ic->nb_streams) continue;
                // A stream that belongs to several programs is listed under each of them, since
                // printed is not tested here.
                dump_stream_format(lines, ic, int(s), -1, utf8);
                printed[s] = true;
            }
            total += p->nb_stream_indexes;
        }
        if (total < ic->nb_streams) lines.push_back("No Program");
    }
    // Stream groups (step 9) do not exist in FFmpeg 5.1.
    for (unsigned i = 0; i < ic->nb_streams; ++i)
        if (!printed[i]) dump_stream_format(lines, ic, int(i), -1, utf8);
}

// Returns the lines as one text, each ended by CR LF including the last. With no file loaded it
// reports a warning and returns an empty text.
std::string TCustomDecoder::GetFileInfoText() {
    if (!FFileHandle) {
        ReportError(AV_LOG_WARNING, "file not loaded.");
        return "";
    }
    std::vector<std::string> lines;
    dump_format(lines, FFileHandle, FUTF8Metadata);
    std::string text;
    for (const std::string& l : lines)
        text += l + "\r\n";
    return text;
}
