/*
 * Turns numbers and times into text and back, and answers questions about codecs, the host and its
 * power state for the rest of the converter. The parsers walk UTF-8 text by character, using the
 * sequence-length helper, so that positions count characters and not bytes. ExtractDumpDuration
 * builds on ParseTimeToMicroseconds, which in turn reads its parts with ParseNumber. Nothing is
 * remembered between calls, but the codec queries go through the ff entry points, so those
 * libraries have to be loaded first.
 */
#include "converter/core/ConverterUtils.h"

#include "engine/FFEntryPoints.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "shell/model/SystemServices.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

// Length in bytes of the UTF-8 sequence that starts with lead byte b (1 for
// bytes that cannot start one, so that a walk always advances).
size_t Utf8SequenceLength(unsigned char b) {
    if (b >= 0xF0 && b <= 0xF4) return 4;
    // This test also receives F5 to FF, which the line above let through and which start no
    // sequence, so they yield 1. Below it, 80 to C1 fall to the last return: continuation bytes
    // and the two leads that could only form overlong sequences.
    if (b >= 0xE0) return b <= 0xEF ? 3 : 1;
    if (b >= 0xC2) return 2;
    return 1;
}

// The code point of the well-formed sequence at s[i] (length n), or -1.
long DecodeUtf8At(std::string_view s, size_t i, size_t n) {
    if (n == 1 || i + n > s.size()) return static_cast<unsigned char>(s[i]) < 0x80 ? s[i] : -1;
    // Shifting 0x7F by the length keeps just the payload bits of the lead byte: 0x1F for two
    // bytes, 0x0F for three, 0x07 for four. The bytes ED 9B 99 then build up as 0xD, 0x35B,
    // 0xD6D9.
    long cp = static_cast<unsigned char>(s[i]) & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        unsigned char c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return -1;
        cp = (cp << 6) | (c & 0x3F);
    }
    // Rejects overlong forms, surrogates and values above U+10FFFF. Two-byte sequences need no
    // test, since a lead of C2 or more already gives at least 0x80.
    if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        return -1;
    return cp;
}

// Strips blanks and control characters at both ends. The casts matter: where char is signed, bytes
// of UTF-8 sequences would be negative and would be trimmed as well. The result points into the
// caller's text.
std::string_view TrimControl(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ')
        s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ')
        s.remove_suffix(1);
    return s;
}

// The precision sets a minimum of two digits, not a maximum: 5 gives "05" and 123 gives "123", so
// long hour counts stay whole.
std::string TwoDigits(int64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2lld", static_cast<long long>(v));
    return buf;
}

} // namespace

// Collects the digits as one integer, then divides by a power of ten found from the last
// non-digit. For "29,97" the digits are 2997, the length is 5 and the last non-digit is character
// 3, so 2997 is divided by 10^2.
double ParseNumber(std::string_view AText, double ADefault) {
    std::string_view text = TrimControl(AText);
    if (text.empty()) return ADefault;
    std::string digits;
    size_t length = 0;  // characters of the trimmed text
    size_t lastNon = 0; // 1-based character position of the last non-digit
    for (size_t i = 0; i < text.size();) {
        size_t n = Utf8SequenceLength(static_cast<unsigned char>(text[i]));
        if (i + n > text.size()) n = 1;
        ++length;
        if (n == 1 && text[i] >= '0' && text[i] <= '9')
            digits += text[i];
        else
            lastNon = length;
        i += n;
    }
    size_t effective = length;
    // Nine digits cannot overflow the conversion below. The length becomes 10, nine digits plus
    // one separator: "3.1234567890" keeps 312345678, and 10 - 2 = 8 decimals give 3.12345678.
    if (digits.size() > 9) {
        digits.resize(9);
        effective = 10;
    }
    double value;
    if (digits.empty()) {
        // Infinite, NaN and very large defaults are returned as they are, without rounding.
        if (!std::isfinite(ADefault) || std::fabs(ADefault) > 9.0e18) return ADefault;
        value = std::nearbyint(ADefault); // halves to even
    } else {
        value = static_cast<double>(std::stoll(digits));
    }
    if (lastNon == 0 || lastNon == effective) return value;
    const long n = std::labs(static_cast<long>(effective) - static_cast<long>(lastNon));
    return value / std::pow(10.0, static_cast<double>(n));
}

std::string FloatToDotText(double AValue) {
    if (std::isnan(AValue)) return "NAN";
    if (std::isinf(AValue)) return AValue < 0 ? "-INF" : "INF";
    if (AValue == 0) return "0";
    // 15 significant digits in fixed notation: the decimals needed after the
    // point follow from the value's decimal exponent.
    const int exponent = static_cast<int>(std::floor(std::log10(std::fabs(AValue))));
    // Fifteen significant digits are one before the point of the scientific form and 14 after it.
    // So 29.97 (exponent 1) gets 13 decimals and 1e-5 gets 19; from 1e15 up none are written.
    int decimals = 14 - exponent;
    if (decimals < 0) decimals = 0;
    std::vector<char> buf(static_cast<size_t>(400 + decimals));
    auto res = std::to_chars(buf.data(), buf.data() + buf.size(), AValue, std::chars_format::fixed, decimals);
    std::string text(buf.data(), res.ptr);
    // Zeros are stripped only behind a point; otherwise "100" would shrink to "1".
    if (text.find('.') != std::string::npos) {
        while (!text.empty() && text.back() == '0')
            text.pop_back();
        if (!text.empty() && text.back() == '.') text.pop_back();
    }
    if (text == "-0" || text.empty()) return "0";
    // Whatever the conversion wrote, the separator is '.' (the sign stays).
    for (size_t i = 1; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') text[i] = '.';
    return text;
}

int64_t ParseTimeToMicroseconds(std::string_view AText) {
    // The length counts characters, as the separator position does.
    std::vector<std::string_view> chars;
    for (size_t i = 0; i < AText.size();) {
        size_t n = Utf8SequenceLength(static_cast<unsigned char>(AText[i]));
        if (i + n > AText.size()) n = 1;
        chars.push_back(AText.substr(i, n));
        i += n;
    }
    // Eight characters is the length of "hh:mm:ss"; the test also guarantees that the third
    // character read below exists.
    if (chars.size() < 8) return -1;
    std::string_view sep = ":";
    // A digit in third place, as in "100:00:00.00", means the hours are longer, so ":" stays the
    // separator. Otherwise the whole character is taken, even if it has several bytes.
    if (!(chars[2].size() == 1 && chars[2][0] >= '0' && chars[2][0] <= '9')) sep = chars[2];
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t pos = AText.find(sep, start);
        if (pos == std::string_view::npos) {
            parts.push_back(AText.substr(start));
            break;
        }
        parts.push_back(AText.substr(start, pos - start));
        start = pos + sep.size();
    }
    if (parts.size() != 3) return -1;
    double v[3];
    for (int k = 0; k < 3; ++k) {
        // ParseNumber knows no signs and never makes a negative value from digits, so -1 can only
        // be the default coming back for a part that is empty or has no digits.
        v[k] = ParseNumber(parts[k], -1);
        if (v[k] == -1) return -1;
    }
    // Parts are not limited to their usual range: "00:90:00" gives 5400000000. "01:02:03.5" gives
    // 3600000000 + 120000000 + 3500000 = 3723500000.
    return static_cast<int64_t>(std::nearbyint(v[0] * 3600.0 * 1000000.0)) +
           static_cast<int64_t>(std::nearbyint(v[1] * 60.0 * 1000000.0)) +
           static_cast<int64_t>(std::nearbyint(v[2] * 1000000.0));
}

std::string FormatMicroseconds(int64_t AMicroseconds) {
    if (AMicroseconds == kNoPTSValue) return "00:00:00.000";
    std::string sign;
    uint64_t t = static_cast<uint64_t>(AMicroseconds);
    if (AMicroseconds < 0) {
        sign = "-";
        // Negating in unsigned arithmetic gives the magnitude without signed overflow.
        t = 0 - t;
    }
    const uint64_t seconds = t / 1000000;
    char buf[64];
    // Milliseconds are cut off, not rounded, so 1999999 gives "00:00:01.999" and no carry into the
    // seconds can arise.
    std::snprintf(buf, sizeof buf, "%s%s:%s:%s.%.3llu", sign.c_str(), TwoDigits(int64_t(seconds / 3600)).c_str(),
                  TwoDigits(int64_t(seconds / 60 % 60)).c_str(), TwoDigits(int64_t(seconds % 60)).c_str(),
                  static_cast<unsigned long long>(t % 1000000 * 1000 / 1000000));
    return buf;
}

int64_t ExtractDumpDuration(std::string_view AInfo, int64_t AVideoDuration, int64_t AFileDuration) {
    static constexpr std::string_view kKey = "Duration: ";
    const size_t pos = AInfo.find(kKey);
    if (pos != std::string_view::npos) {
        // Looks at no more than 51 bytes from the key on, 10 of them the key itself. From
        // "Duration: 00:01:02.50, start" the value ends at the comma and yields 62500000.
        std::string_view window = AInfo.substr(pos, 51);
        std::string_view value = window.substr(std::min(kKey.size(), window.size()));
        value = value.substr(0, value.find_first_of(",\r"));
        if (!value.empty() && value != "None" && value != "N/A" && value[0] >= '0' && value[0] <= '9') {
            const int64_t t = ParseTimeToMicroseconds(value);
            return t == -1 ? AVideoDuration : t;
        }
    }
    // A missing duration is kNoPTSValue from FFmpeg and -1 from the decoder
    // component's stream records: no negative value counts as a duration.
    if (AVideoDuration >= 0) return AVideoDuration;
    if (AFileDuration >= 0) return AFileDuration;
    return 1;
}

// AExt needs its dot, because FFmpeg matches the extension of a file name. An AKind other than 0
// and 1 is treated as audio. On failure AName keeps its old content.
bool FindOutputCodecs(const std::string& AExt, int AKind, std::string& AName, std::string& ADescription) {
    const AVOutputFormat* fmt = ff::av_guess_format(nullptr, AExt.c_str(), nullptr);
    if (!fmt) {
        ADescription = "Unable to find a suitable output format for " + AExt;
        return false;
    }
    if (AKind == 0) {
        AName = fmt->name ? fmt->name : "";
        ADescription = fmt->long_name ? fmt->long_name : "";
        return true;
    }
    const bool video = AKind == 1;
    const char* kindText = video ? "video" : "audio";
    const AVCodecID id =
        ff::av_guess_codec(fmt, nullptr, AExt.c_str(), nullptr, video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO);
    if (id == AV_CODEC_ID_NONE) {
        ADescription = std::string("No ") + kindText + " stream for " + AExt;
        return false;
    }
    // The guessed codec must have an encoder even for the extensions whose names are fixed below;
    // without one the function fails before reaching them.
    const AVCodec* enc = ff::avcodec_find_encoder(id);
    if (!enc) {
        ADescription = std::string("Unable to find ") + kindText + " codec(encoder) for " + AExt;
        return false;
    }
    const std::string encLong = enc->long_name ? enc->long_name : "";
    // The comparison is exact, so ".MPG" would take the last branch and get the name of the
    // encoder found.
    if (AExt == ".mpg") {
        AName = video ? "mpeg2video" : "ac3";
        ADescription = video ? "mpeg-2 video" : "ac3";
    } else if (AExt == ".mp4" || AExt == ".mkv" || AExt == ".mov") {
        AName = video ? "h264" : "aac";
        ADescription = encLong;
    } else {
        AName = enc->name ? enc->name : "";
        ADescription = encLong;
    }
    return true;
}

std::string GetAacEncoderName() {
    return ff::avcodec_find_encoder_by_name("libfaac") ? "libfaac" : "aac";
}

bool Is64BitWindows() {
    return false;
}

std::string GetWindowsFamily() {
    return "";
}

std::string GetComputerNameText() {
    // The zeroed buffer and the length reduced by one keep the name terminated even if it is cut
    // short.
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0) return "";
    return buf;
}

int GetProcessorCount() {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

// Only AReboot has an effect, so the other values that ShutdownComputer passes make no difference.
bool InitiateShutdown(const std::string&, const std::string&, int, bool, bool AReboot) {
    TPowerService& power = PowerService();
    return AReboot ? power.Reboot() : power.PowerOff();
}

void ShutdownComputer(bool ARestart) {
    (void)InitiateShutdown(GetComputerNameText(), "ShutDown!", 1, true, ARestart);
}

void SaveUTF8Text(const std::string& AFileName, std::string_view AText) {
    struct FileCloser {
        void operator()(FILE* f) const { std::fclose(f); }
    };
    // Opening with "wb" empties an existing file at once, so a failed write leaves it incomplete.
    // The deleter closes the file when an exception leaves the function.
    std::unique_ptr<FILE, FileCloser> f(std::fopen(AFileName.c_str(), "wb"));
    if (!f) throw plat::Exception("Cannot create file \"" + AFileName + "\"");
    if (!AText.empty() && std::fwrite(AText.data(), 1, AText.size(), f.get()) != AText.size())
        throw plat::Exception("Cannot write file \"" + AFileName + "\"");
    // Buffered bytes may reach the disk only at closing, so this result has to be checked too.
    // Releasing first keeps the deleter from closing the file a second time.
    if (std::fclose(f.release()) != 0) throw plat::Exception("Cannot write file \"" + AFileName + "\"");
}

std::string QuoteWideChars(std::string_view AText) {
    std::string out;
    out.reserve(AText.size());
    for (size_t i = 0; i < AText.size();) {
        size_t n = Utf8SequenceLength(static_cast<unsigned char>(AText[i]));
        if (i + n > AText.size()) n = 1;
        const long cp = DecodeUtf8At(AText, i, n);
        // Ill-formed bytes decode to -1 and so fall to the plain copy. Neighbouring wide
        // characters are each quoted on their own, not as a group.
        if (cp >= 0xD6D9) {
            out += '"';
            out.append(AText.substr(i, n));
            out += '"';
        } else {
            out.append(AText.substr(i, n));
        }
        i += n;
    }
    return out;
}

std::string FolderPrefix(const std::string& AFolder) {
    return AFolder.empty() ? std::string() : plat::IncludeTrailingPathDelimiter(AFolder);
}
