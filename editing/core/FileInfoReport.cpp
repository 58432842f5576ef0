/*
 * Builds the lines of a media file's information report from the item's fields and the text dump
 * of its streams. BuildInfoReport finds the first suitable video and audio stream line in the
 * dump, splits it into comma fields and looks up values by their unit; where the dump lacks a rate
 * or duration, the item's own number stands in. Captions come from the caller by language key, an
 * empty line separates the sections, and InfoReportText joins the result. Nothing is kept between
 * calls.
 */
#include "editing/core/FileInfoReport.h"

#include "platform/Files.h"
#include "platform/Text.h"
#include "shell/model/MyType.h"

#include <cstdio>

namespace editing {

namespace {

// Used both to read the dump and to join the report. LineFrom ends a line only at this pair, so a
// dump with bare line feeds would make it run on to the end of the text.
const char* const kBreak = "\r\n";

// The text from just after AFrom up to the next CR LF (or the end).
std::string LineFrom(const std::string& AText, size_t AFrom) {
    const size_t end = AText.find(kBreak, AFrom);
    return AText.substr(AFrom, end == std::string::npos ? std::string::npos : end - AFrom);
}

// Where the line holding position APos starts.
size_t LineStart(const std::string& AText, size_t APos) {
    const size_t nl = AText.rfind('\n', APos);
    return nl == std::string::npos ? 0 : nl + 1;
}

// Whether position APos is on a stream line ("    Stream #0:1...: ..."),
// not on a tag line whose value happens to hold the same words.
bool OnStreamLine(const std::string& AText, size_t APos) {
    size_t from = LineStart(AText, APos);
    while (from < APos && (AText[from] == ' ' || AText[from] == '\t'))
        ++from;
    // The loop above stops at APos, so from stays inside the text and compare cannot throw.
    return AText.compare(from, 8, "Stream #") == 0;
}

// The position of AKind (": Video: ", ": Audio: ") on the first stream line
// of that kind, skipping attached pictures (covers) when ANoCover; npos.
size_t StreamAt(const std::string& AText, const char* AKind, bool ANoCover) {
    // A hit on a tag line or a skipped cover only moves the search on by one character; it does
    // not end it.
    for (size_t p = AText.find(AKind); p != std::string::npos; p = AText.find(AKind, p + 1)) {
        if (!OnStreamLine(AText, p)) continue;
        if (!ANoCover || !plat::ContainsText(LineFrom(AText, LineStart(AText, p)), "(attached pic)")) return p;
    }
    return std::string::npos;
}

// The stream's language from its header "Stream #1(eng), ...: Audio: ":
// the text between the last "(" and ")" before the position, not beyond
// the header's "#".
std::string StreamLanguage(const std::string& AText, size_t APos) {
    size_t close = std::string::npos;
    // Walks backward, so the group nearest the position wins: in "Stream #0:1[0x2](eng): Audio: "
    // it returns "eng". Reaching "#" first means the header names no language.
    for (size_t i = APos; i-- > 0;) {
        const char c = AText[i];
        if (c == '#') return std::string();
        if (c == ')')
            close = i;
        else if (c == '(')
            return close == std::string::npos ? std::string() : AText.substr(i + 1, close - i - 1);
    }
    return std::string();
}

// A caption and its value with a blank between them, none after a
// full-width colon (the CJK captions' separator).
std::string CaptionedValue(const std::string& ACaption, const std::string& AValue) {
    // Section headings are passed with an empty value and so get no trailing blank.
    if (AValue.empty()) return ACaption;
    const bool wide = ACaption.size() >= 3 && ACaption.compare(ACaption.size() - 3, 3, "\xEF\xBC\x9A") == 0;
    return ACaption + (wide || ACaption.empty() ? "" : " ") + AValue;
}

std::string DecimalText(double AValue) {
    char buf[64];
    // Six significant digits without trailing zeros: 25.0 gives "25", 29.97003 gives "29.97".
    std::snprintf(buf, sizeof buf, "%g", AValue);
    return buf;
}

} // namespace

// Reads the value beside the first occurrence of AKey. With ABefore it is the text back to the
// previous comma, with the key put after it again: ", 1205 kb/s, 25 fps" and "fps" give "25 fps".
// Otherwise it is the rest of the line after the key. An empty result tells the caller to fall
// back.
std::string GetInfoValue(const std::string& AText, const std::string& AKey, bool ABefore) {
    const size_t p = AText.find(AKey);
    // A key at the very start counts as not found, which also keeps p - 1 below from wrapping.
    if (p == std::string::npos || p == 0) return std::string();
    if (ABefore) {
        const size_t comma = AText.rfind(',', p - 1);
        const size_t from = comma == std::string::npos ? 0 : comma + 1;
        return plat::TrimText(AText.substr(from, p - from)) + " " + AKey;
    }
    const size_t from = p + AKey.size();
    size_t end = AText.find_first_of("\r\n", from);
    if (end == std::string::npos) end = AText.size();
    return plat::TrimText(AText.substr(from, end - from));
}

std::vector<std::string> SplitInfoFields(const std::string& ALine) {
    // Starting with one field keeps back() valid and makes an empty line yield one empty field.
    std::vector<std::string> fields(1);
    int depth = 0;
    for (const char c : ALine) {
        if (c == '(' || c == '[')
            ++depth;
        else if ((c == ')' || c == ']') && depth > 0)
            --depth;
        if (c == ',' && depth == 0)
            fields.emplace_back();
        else
            fields.back() += c;
    }
    return fields;
}

std::vector<std::string> BuildInfoReport(const TDVDItem& AItem, const std::string& T,
                                         const std::function<std::string(const char* key)>& AText) {
    std::vector<std::string> r;
    auto line = [&](const char* key, const std::string& value) { r.push_back(CaptionedValue(AText(key), value)); };

    // The file.
    line("string_0350", "");
    line("string_0351", plat::ExtractFileName(AItem.S_file));
    line("string_0352", AItem.S_EXT);
    std::string longName;
    // 17 is the length of the searched label.
    if (const size_t p = T.find("Format Long Name:"); p != std::string::npos) longName = LineFrom(T, p + 17);
    line("string_0353", plat::TrimText(longName));
    line("string_0354", AItem.length);
    line("string_0355", AItem.Size_s);
    line("string_0356", plat::ExtractFilePath(AItem.S_file));

    // The video stream.
    if (const size_t at = StreamAt(T, ": Video: ", true); at != std::string::npos) {
        r.emplace_back();
        line("string_0357", "");
        line("string_0358", AItem.s_VideoEncoder);
        line("string_0359", std::to_string(AItem.S_WIDTH) + " * " + std::to_string(AItem.S_HEIGHT));
        line("string_0360", std::to_string(AItem.S_WIDTH));
        line("string_0361", std::to_string(AItem.S_HEIGHT));
        std::string v = LineFrom(T, at + 1);
        std::string aspect = AText("string_0377");
        // An aspect written between commas is cut out first, so that it does not count as a field
        // below. From ", SAR 1:1 DAR 16:9" the text after " DAR ", at most 10 characters, becomes
        // the aspect. The search for the closing comma starts at sar + 1 to pass over the leading
        // one.
        if (const size_t sar = v.find(", SAR "); sar != std::string::npos && plat::ContainsText(v, " DAR ")) {
            const size_t comma = v.find(',', sar + 1);
            const std::string cut = v.substr(sar, comma == std::string::npos ? std::string::npos : comma - sar);
            v.erase(sar, cut.size());
            if (const size_t dar = cut.find(" DAR "); dar != std::string::npos) aspect = " " + cut.substr(dar + 5, 10);
        }
        const std::vector<std::string> fields = SplitInfoFields(v);
        if (fields.size() > 1) {
            std::string shown = aspect;
            // The bracketed form "[SAR 1:1 DAR 16:9]" replaces the aspect found so far; the count
            // e - d - 4 leaves out "DAR " and the bracket, giving "16:9".
            if (const size_t b = v.find("[SAR "); b != std::string::npos && plat::ContainsText(v, " DAR ")) {
                const size_t d = v.find("DAR ", b);
                const size_t e = v.find(']', d);
                if (d != std::string::npos)
                    shown = " " + v.substr(d + 4, e == std::string::npos ? std::string::npos : e - d - 4);
            }
            line("string_0362", plat::TrimText(shown));
            std::string fps = GetInfoValue(v, "fps", true);
            if (fps.empty()) fps = DecimalText(AItem.s_Frame_Rate) + " fps";
            line("string_0363", fps);
            std::string rate = GetInfoValue(v, "kb/s", true);
            if (rate.empty()) rate = std::to_string(AItem.s_Video_Bitrate / 1000) + " kb/s";
            line("string_0364", rate);
            line("string_0366", plat::TrimText(fields[1]));
        }
    }

    // The first audio stream.
    if (const size_t at = StreamAt(T, ": Audio: ", false); at != std::string::npos) {
        // Taken from the whole dump, because the language stands before the position where m
        // begins.
        std::string language = StreamLanguage(T, at);
        if (language.empty()) language = AText("string_0377");
        const std::string m = LineFrom(T, at + 1);
        const std::vector<std::string> fields = SplitInfoFields(m);
        // fields[2] is read below, so a shorter line drops the whole section, heading included.
        // The video section differs: its heading, codec and size are written before its field
        // count is tested.
        if (fields.size() > 2) {
            r.emplace_back();
            line("string_0369", "");
            std::string codec = AItem.s_AudioEncoder;
            const size_t open = codec.find('('), close = codec.rfind(')');
            // Keeps what lies between the first "(" and the last ")", so "aac (LC)" shows as "LC"
            // and nested brackets survive. A name that begins with "(" stays whole.
            if (open != std::string::npos && open > 0 && close != std::string::npos && close > open)
                codec = codec.substr(open + 1, close - open - 1);
            line("string_0370", codec);
            // The item's rate decides whether this line appears at all; the dump's figure is
            // preferred only for its text.
            if (AItem.s_Audio_Bitrate > 0) {
                std::string rate = GetInfoValue(m, "kb/s", true);
                if (rate.empty()) rate = std::to_string(AItem.s_Audio_Bitrate / 1000) + " kb/s";
                line("string_0371", rate);
            }
            std::string hz = GetInfoValue(m, "Hz", true);
            if (hz.empty()) hz = std::to_string(AItem.s_Sample_Rate) + " Hz";
            line("string_0372", hz);
            line("string_0373", plat::TrimText(fields[2]));
            line("string_0374", language);
            std::string duration = GetInfoValue(m, "duration:", false);
            // Without a duration of its own the stream shows the file's length.
            if (duration.empty()) duration = AItem.length;
            line("string_0375", duration);
        }
    }
    return r;
}

std::string InfoReportText(const std::vector<std::string>& ALines, bool AFinalBreak) {
    std::string s;
    for (size_t i = 0; i < ALines.size(); ++i) {
        s += ALines[i];
        // Lines "a" and "b" give "a", CR LF, "b", with one more CR LF only when AFinalBreak is
        // set; an empty list gives an empty text either way.
        if (AFinalBreak || i + 1 < ALines.size()) s += kBreak;
    }
    return s;
}

} // namespace editing
