/*
 * Holds both directions of the talk with the agent. The Args functions build its argument vectors,
 * where meaning lies in the position alone; SplitText and Field take its lines apart again. Number
 * texts are read and written with one shared decimal separator, so a size formatted here can be
 * read back here. TReceiverState keeps what a run reports in atomics and, for texts, under a lock,
 * while ApplyProgressLine updates a row of the download list.
 */
#include "downloader/core/AgentProtocol.h"

#include "shell/model/MyType.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <langinfo.h>
#include <locale.h>

namespace dl {

// Blanks and control characters are cut from both ends of the whole text, not from each piece.
// Empty pieces in the middle are kept so that positions hold, but an empty last one is dropped:
// "a|b||" split at "|" gives "a", "b" and "".
std::vector<std::string> SplitText(std::string_view text, std::string_view separator) {
    size_t b = 0, e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= 32)
        ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= 32)
        --e;
    std::string_view rest = text.substr(b, e - b);
    std::vector<std::string> out;
    // An empty separator would be found at position 0 forever, so the text is returned as a single
    // piece.
    if (separator.empty()) {
        if (!rest.empty()) out.emplace_back(rest);
        return out;
    }
    for (size_t pos; (pos = rest.find(separator)) != std::string_view::npos;) {
        out.emplace_back(rest.substr(0, pos));
        rest.remove_prefix(pos + separator.size());
    }
    if (!rest.empty()) out.emplace_back(rest);
    return out;
}

// Lines may come short, so a missing field reads the same as an empty one.
std::string Field(const std::vector<std::string>& fields, size_t i) {
    return i < fields.size() ? fields[i] : std::string();
}

std::string FormatSeconds(int64_t seconds) {
    if (seconds < 0) seconds = 0; // no duration is negative: an agent's "-5" shows as none
    char buf[64];
    // Each part has at least two digits and the hours have no upper limit: 3725 gives "01:02:05"
    // and 360000 gives "100:00:00".
    std::snprintf(buf, sizeof buf, "%.2lld:%.2lld:%.2lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>((seconds / 60) % 60), static_cast<long long>(seconds % 60));
    return buf;
}

// --- decimals -----------------------------------------------------------------------

namespace {
// 0 means none was set, and the separator of the user's locale applies.
std::atomic<char> gSeparator{0};

char UserSeparator() {
    // Worked out once, on first use. The locale is opened separately, so the process's own locale
    // is not touched; a separator of more than one byte falls back to ".".
    static const char sep = [] {
        char s = '.';
        if (locale_t loc = ::newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0))) {
            const char* r = ::nl_langinfo_l(RADIXCHAR, loc);
            if (r && r[0] && !r[1]) s = r[0];
            ::freelocale(loc);
        }
        return s;
    }();
    return sep;
}

std::string Trimmed(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 32)
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32)
        --e;
    return std::string(s.substr(b, e - b));
}
} // namespace

char DecimalSeparator() {
    const char s = gSeparator.load();
    return s ? s : UserSeparator();
}

// Passing 0 returns to the user's own separator.
void SetDecimalSeparator(char sep) {
    gSeparator.store(sep);
}

// The whole trimmed text must be a number: "12.5" reads as 12.5, while "12.5MB" gives 0 and sets
// ok to false. Callers that must tell a real 0 from a failure need `ok`.
double ReadDecimal(std::string_view text, bool* ok) {
    std::string t = Trimmed(text);
    const char sep = DecimalSeparator();
    // from_chars knows only ".", whatever the locale. With "," as separator both "1,5" and "1.5"
    // read as 1.5.
    if (sep != '.') std::replace(t.begin(), t.end(), sep, '.');
    double v = 0;
    const char* first = t.data();
    // from_chars does not accept a leading plus.
    if (!t.empty() && t[0] == '+') ++first;
    const auto [ptr, ec] = std::from_chars(first, t.data() + t.size(), v);
    // from_chars also accepts "inf" and "nan", which the last test turns away.
    const bool good = !t.empty() && ec == std::errc() && ptr == t.data() + t.size() && std::isfinite(v);
    if (ok) *ok = good;
    return good ? v : 0.0;
}

std::string FormatDecimal2(double v) {
    // In the default rounding mode ties go to the even digit: 0.125 becomes 12.5, then 12, and
    // shows as "0.12".
    const double r = std::nearbyint(v * 100.0) / 100.0;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", r);
    std::string s = buf;
    const char sep = DecimalSeparator();
    if (sep != '.') std::replace(s.begin(), s.end(), '.', sep);
    return s;
}

// 1572864 bytes give "1.50MB ". The blank belongs to the unit: TakeFormatLine compares with it,
// and ApplyProgressLine cuts exactly three characters off a size.
std::string FormatMiB(double bytes) {
    return FormatDecimal2(bytes / 1024.0 / 1024.0) + "MB ";
}

// --- argument lists -------------------------------------------------------------------

std::vector<std::string> FormatsArgs(int32_t w, const std::string& url) {
    // The address has to stay at index 1 in all these lists, because TAgentProcess::Start checks
    // it there. The third argument tells the runs apart: "0" here, "1" for subtitles, "2" for
    // downloads.
    return {std::to_string(w), url, "0", "0"};
}

std::vector<std::string> SubtitlesArgs(int32_t w, const std::string& url) {
    return {std::to_string(w), url, "1", "0"};
}

std::vector<std::string> EntryInfoArgs(int32_t w, const std::string& url, const std::string& index) {
    // The zeros only hold places, so that the index arrives as the eighth argument.
    return {std::to_string(w), url, "0", "0", "0", "0", "0", index};
}

std::vector<std::string> EntryDownloadArgs(int32_t w, const std::string& url, const TSelector& f,
                                           const std::string& consoleFolder, const std::string& outputTemplate,
                                           const std::string& sub, const std::string& index) {
    std::vector<std::string> a{std::to_string(w), url, "2"};
    a.insert(a.end(), f.Args.begin(), f.Args.end());
    a.push_back(consoleFolder);
    a.push_back(outputTemplate);
    // The subtitle language goes unquoted: an empty one is no argument.
    if (!sub.empty()) a.push_back(sub);
    // Always the last argument, but its position moves up by one when there is no subtitle
    // language.
    a.push_back(index);
    return a;
}

std::vector<std::string> VideoDownloadArgs(int32_t w, const std::string& url, const TSelector& f,
                                           const std::string& consoleFolder, const std::string& outputTemplate,
                                           const std::string& sub, const std::string& languageTitle,
                                           const std::string& languageCode) {
    std::vector<std::string> a{std::to_string(w), url, "2"};
    a.insert(a.end(), f.Args.begin(), f.Args.end());
    a.push_back(consoleFolder);
    a.push_back(outputTemplate);
    a.push_back(sub);
    // Unlike in EntryDownloadArgs, empty texts stay in the list here, so the language title and
    // code keep their places behind them.
    a.emplace_back();
    a.push_back(languageTitle);
    a.push_back(languageCode);
    return a;
}

// Checks only the form: scheme, characters and a host that is not empty. `why` may be null and is
// written only on refusal.
bool IsAgentAddress(std::string_view url, std::string* why) {
    auto fail = [&](const char* text) {
        if (why) *why = text;
        return false;
    };
    std::string lower(url.substr(0, 8));
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    size_t hostStart = 0;
    if (lower.rfind("https://", 0) == 0)
        hostStart = 8;
    else if (lower.rfind("http://", 0) == 0)
        hostStart = 7;
    else
        return fail("only http:// and https:// addresses can be downloaded");
    // As unsigned values, bytes above 0x7F pass; as signed ones they would be negative and count
    // as control characters.
    for (unsigned char c : url)
        if (c <= 32 || c == 0x7F) return fail("the address holds a blank or a control character");
    const size_t hostEnd = url.find_first_of("/?#", hostStart);
    if ((hostEnd == std::string_view::npos ? url.size() : hostEnd) == hostStart)
        return fail("the address names no host");
    return true;
}

// --- receiver state ---------------------------------------------------------------------

void TReceiverState::ResetRun() {
    // Belongs before a new run: a code left from the last one would hide that the new run ended
    // without any. s_handle is not touched.
    CodeReported.store(false);
    s_code.store(-1);
    s_process.store(-1);
}

// lParam says what is reported and wParam carries the value, cut to 32 bits; other kinds are
// ignored.
void TReceiverState::OnPython(int64_t wParam, int64_t lParam) {
    const auto value = static_cast<int32_t>(wParam);
    switch (lParam) {
    case 0:
        // The code is stored before the flag, so a thread that sees the flag set also finds the
        // code.
        s_code.store(value);
        CodeReported.store(true);
        break;
    case 1:
        s_handle.store(value);
        // The agent's end: "no result" only when the run reported no code.
        if (value == 0 && !CodeReported.load()) s_code.store(0);
        break;
    case 3:
        s_process.store(value);
        break;
    default:
        break;
    }
}

// Works on the texts without reading them as numbers: "1920" and "1080" give "1920x1080", "0" and
// "720" give "720p", and neither gives an empty text.
std::string ResolutionText(const std::string& width, const std::string& height) {
    auto given = [](const std::string& v) { return !v.empty() && v != "0"; };
    if (given(width) && given(height)) return width + "x" + height;
    if (given(width)) return width + "p";
    if (given(height)) return height + "p";
    return "";
}

void TReceiverState::TakeInfoLine(const std::vector<std::string>& f) {
    // All the texts change under one lock, so a reader that holds it never sees a mix of two
    // lines.
    std::lock_guard<std::mutex> lk(TextLock);
    titles = Field(f, 0);
    ext = Field(f, 1);
    resolution = ResolutionText(Field(f, 2), Field(f, 3));
    duration = Field(f, 4);
    thumbnails = Field(f, 7);
}

// Expects the percentage in field 0, the total size in field 1 and the remaining time in field 2.
void ApplyProgressLine(TMYDownload& row, const std::vector<std::string>& f) {
    // 1. The total size.
    // (In the converter's units: KB, MB and GB, as the other sizes of the
    // list are.)
    std::string total = Field(f, 1);
    // Old and new units are both three characters long, so "12.50MiB" becomes "12.50MB " and the
    // unit can be cut off by length later.
    for (const auto& [binary, unit] : {std::pair{"KiB", "KB "}, {"MiB", "MB "}, {"GiB", "GB "}})
        for (size_t pos; (pos = total.find(binary)) != std::string::npos;)
            total.replace(pos, 3, unit);
    {
        // Cuts off the unit: "12.50MB " leaves "12.50". A size of three characters or fewer, such
        // as "--", leaves nothing and reads as 0.
        std::string shown = row.Size.size() > 3 ? row.Size.substr(0, row.Size.size() - 3) : std::string();
        double v = ReadDecimal(shown);
        // Brings KB to MB for the zero test alone; 4 KB is 0.0039 MB, rounds to 0 and counts as no
        // size.
        if (row.Size.find('K') != std::string::npos) v = std::nearbyint(v / 1024.0 * 100.0) / 100.0;
        // A row without a usable size takes the reported total. Otherwise the first total is kept
        // in size_new, and a later one with a different text sets Size_fix: after "10.20MB ", a
        // "10.30MB " does so.
        if (v == 0) {
            row.Size = total;
        } else if (row.size_new.empty()) {
            row.size_new = total;
        } else if (row.size_new != total) {
            row.Size_fix = true;
        }
    }
    // 2. The remaining time.
    const std::string eta = Trimmed(Field(f, 2));
    const size_t colon = eta.find(':');
    if (colon == std::string::npos) {
        row.TimeString = "00:00";
    } else {
        auto timeChar = [](char c) { return (c >= '0' && c <= '9') || c == ':' || c == '-'; };
        // Grows from the first colon to both sides, so "ETA 01:23" gives "01:23"; the dash is
        // allowed so that "--:--" comes through whole.
        size_t b = colon, e = colon + 1;
        while (b > 0 && timeChar(eta[b - 1]))
            --b;
        while (e < eta.size() && timeChar(eta[e]))
            ++e;
        row.TimeString = eta.substr(b, e - b);
    }
    // 3. The percentage.
    const std::string pct = Trimmed(Field(f, 0));
    std::string number = "0";
    const size_t p = pct.find('%');
    if (p != std::string::npos) {
        number = pct.substr(0, p);
        // Walks back from the percent sign to the last character that is not part of a number and
        // drops everything up to it: "~ 45.3%" leaves "45.3".
        for (size_t k = number.size(); k > 0; --k) {
            const char c = number[k - 1];
            if (!((c >= '0' && c <= '9') || c == '.')) {
                number.erase(0, k);
                break;
            }
        }
    }
    row.Progress = number + "%";
    bool ok = false;
    double v = ReadDecimal(number, &ok);
    // The text above keeps the number as reported, while this value is held within 0 to 100 and is
    // 0 when the number cannot be read.
    row.download_progress = static_cast<float>(std::clamp(ok ? v : 0.0, 0.0, 100.0));
}

} // namespace dl
