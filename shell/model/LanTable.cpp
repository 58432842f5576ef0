/*
 * Turns the bytes of a language file into a list of lines and answers lookups by key from it.
 * LoadLanTable takes the code from the configuration; LoadLanguage finds the file, decodes and
 * splits it into a fresh table, and puts that into the shared LanList() only when it has lines.
 * The text and font lookups go through Value, which parses the key's value line anew on each call.
 * LanPlaces() must be filled before loading for its paths to count, and FillChoiceLists must run
 * after each load, because the choice lists keep the texts of its last run.
 */
#include "shell/model/LanTable.h"

#include "platform/Files.h"
#include "platform/IniFiles.h"
#include "platform/Text.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>

namespace shell {

std::string CurrentLanguage = "en";

namespace {

std::string Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    // Control characters count as blanks too. The unsigned cast keeps UTF-8 bytes from 0x80 up
    // from comparing as negative and being cut off where char is signed.
    while (b < e && (unsigned char)s[b] <= ' ')
        ++b;
    while (e > b && (unsigned char)s[e - 1] <= ' ')
        --e;
    return std::string(s.substr(b, e - b));
}

std::string DecodeText(std::string_view bytes) {
    // A unit that is not part of a well-formed pair (a lone surrogate) and
    // an odd last byte each become U+FFFD; the rest of the text is read on.
    auto utf16 = [&](bool bigEndian) {
        auto unit = [&](size_t i) -> char32_t {
            unsigned char a = bytes[i], b = bytes[i + 1];
            return bigEndian ? (a << 8 | b) : (b << 8 | a);
        };
        std::string out;
        out.reserve(bytes.size());
        // Starts behind the two mark bytes; the loop then takes whole units only.
        size_t i = 2;
        for (; i + 1 < bytes.size(); i += 2) {
            char32_t u = unit(i);
            // A high surrogate needs a complete second unit behind it, hence i + 3.
            if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
                char32_t low = unit(i + 2);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    // The units D83D DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                    plat::AppendUTF8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                    i += 2;
                    continue;
                }
            }
            // Only the unpaired unit is consumed here, so the unit after it is still decoded in
            // its own right.
            plat::AppendUTF8(out, u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
        }
        // With an even length i ends exactly at the size; a byte left over means half a unit.
        if (i < bytes.size()) plat::AppendUTF8(out, 0xFFFD);
        return out;
    };
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return plat::SanitizeUTF8(bytes.substr(3));
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") return utf16(false);
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") return utf16(true);
    // Without a mark the files are UTF-8 (the port's stand-in for the
    // system's code page).
    return plat::SanitizeUTF8(bytes);
}

// Every "#13" of a text as a carriage return.
std::string CarriageReturns(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        if (s.compare(i, 3, "#13") == 0) {
            out += '\r';
            i += 3;
        } else {
            out += s[i++];
        }
    }
    return out;
}

} // namespace

// Accepts an optional sign followed by digits only, with blanks around them: " +12 " gives 12,
// while "12pt", "-" and "" give def.
int LanInt(const std::string& s, int def) {
    std::string t = Trim(s);
    if (t.empty()) return def;
    size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
    if (i >= t.size()) return def;
    for (size_t k = i; k < t.size(); ++k)
        if (t[k] < '0' || t[k] > '9') return def;
    errno = 0;
    long long v = strtoll(t.c_str(), nullptr, 10);
    // Two limits apply: ERANGE catches what long long cannot hold, the comparison what int cannot,
    // such as 3000000000 with a 32-bit int.
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return def;
    return int(v);
}

void TLanTable::SetText(std::string_view bytes) {
    std::string text = DecodeText(bytes);
    FLines.clear();
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        FLines.push_back(text.substr(start, i - start));
        // CR LF is one break, but CR, LF or either repeated each end a line. "a\r\n\r\nb" thus
        // gives "a", "" and "b"; the empty line must stay, because a value is found by its
        // position after the key.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    // Adds a last line that has no break; a text ending in a break gets no extra empty line.
    if (start < text.size()) FLines.push_back(text.substr(start));
}

std::optional<size_t> TLanTable::FindKey(std::string_view key) const {
    for (size_t i = 0; i < FLines.size(); ++i)
        if (plat::SameTextASCII(FLines[i], key)) return i;
    return std::nullopt;
}

TLanValue TLanTable::Value(std::string_view key) const {
    TLanValue v;
    auto at = FindKey(key);
    // A key on the last line has no value line.
    if (!at || *at + 1 >= FLines.size()) return v;
    std::string line = FLines[*at + 1];
    if (line.empty() || line[0] == '/') return v;
    v.present = true;
    if (line[0] == '[') {
        v.hasPrefix = true;
        size_t close = line.find(']');
        // For "[Arial, 12]{Open}" close is 10, so the 9 characters "Arial, 12" are taken, giving
        // font "Arial" and size "12".
        std::string content = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        size_t comma = content.find(',');
        if (comma != std::string::npos) {
            v.font = Trim(std::string_view(content).substr(0, comma));
            v.size = Trim(std::string_view(content).substr(comma + 1, 255));
        } else {
            v.size = Trim(content);
        }
        // An unclosed prefix uses up the whole line, which leaves the text empty while present and
        // hasPrefix stay true.
        line = close == std::string::npos ? std::string() : line.substr(close + 1);
    }
    // Searched only after the prefix is gone, so braces inside it do not count.
    size_t open = line.find('{'), shut = line.find('}');
    if (open != std::string::npos && shut != std::string::npos) {
        if (shut > open) v.text = line.substr(open + 1, shut - open - 1);
    } else if (open != std::string::npos) {
        v.text = line.substr(open + 1);
        // The line after the value line is *at + 2. "{Save " followed by "as}" gives "Save as".
        for (size_t j = *at + 2; j < FLines.size(); ++j) {
            size_t end = FLines[j].find('}');
            if (end != std::string::npos) {
                v.text += FLines[j].substr(0, end);
                break;
            }
            v.text += FLines[j];
        }
    }
    // Done after joining, so a "#13" split across two lines is converted as well.
    v.text = CarriageReturns(v.text);
    return v;
}

std::string TLanTable::GetLanText(std::string_view key) const {
    return Value(key).text;
}

std::string TLanTable::GetLanFontName(std::string_view key) const {
    TLanValue v = Value(key);
    return v.hasPrefix ? v.font : "Arial";
}

int TLanTable::GetLanFontSize(std::string_view key) const {
    TLanValue v = Value(key);
    // "[Arial]" has no comma, so "Arial" is read as the size and the result is 18.
    return v.hasPrefix ? LanInt(v.size, 18) : 18;
}

TLanTable& LanList() {
    static TLanTable table;
    return table;
}

const std::vector<std::string>& LanguageCodes() {
    static const std::vector<std::string> codes = {"en", "de", "fr", "es", "jp", "chs", "cht"};
    return codes;
}

TLanPlaces& LanPlaces() {
    static TLanPlaces places;
    return places;
}

std::string LanguageFileName(const std::string& dirIn, const std::string& code) {
    std::string dir = plat::IncludeTrailingPathDelimiter(dirIn.empty() ? plat::ResourceDir() : dirIn);
    auto find = [&](const std::string& name) -> std::string {
        // The exact name is tried first; the folder is scanned only when that fails, and the name
        // is then returned as the folder spells it.
        if (plat::FileExists(dir + name)) return dir + name;
        std::string found;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d))
                if (plat::SameTextASCII(e->d_name, name)) {
                    found = dir + e->d_name;
                    break;
                }
            closedir(d);
        }
        return found;
    };
    std::string f = find("Lan" + code + ".txt");
    if (f.empty()) f = find("Lanen.txt");
    // With no file found the result is still a path, and LoadLanguage reports false when it cannot
    // open it.
    return f.empty() ? dir + "Lanen.txt" : f;
}

std::string ToolkitLocale(const std::string& code) {
    if (code == "jp") return "ja";
    if (code == "chs") return "zh_CN";
    if (code == "cht") return "zh_TW";
    for (const std::string& c : LanguageCodes())
        if (c == code) return code;
    return "en";
}

// Returns the listed spelling ("DE" gives "de"), which ToolkitLocale's exact comparison relies on.
std::string KnownLanguageCode(const std::string& code) {
    for (const std::string& c : LanguageCodes())
        if (plat::SameTextASCII(c, code)) return c;
    return "en";
}

std::string ConfiguredLanguage(const std::string& configIni) {
    if (configIni.empty()) return "en";
    try {
        // The value read is checked as well, so a code that is not listed ends as "en" like a read
        // that throws.
        return KnownLanguageCode(plat::TIniFile(configIni).ReadString("Setup", "Language", "en"));
    } catch (const std::exception&) {
        return "en";
    }
}

bool LoadLanTable() {
    return LoadLanguage(ConfiguredLanguage(LanPlaces().ConfigIni));
}

bool LoadLanguage(const std::string& codeIn) {
    const std::string code = KnownLanguageCode(codeIn);
    // Set before the file is opened: the code stays changed when loading fails, and stays the
    // requested one when the English file is used instead.
    CurrentLanguage = code;
    std::ifstream in(LanguageFileName(LanPlaces().LanguageDir, CurrentLanguage), std::ios::binary);
    if (!in) return false;
    std::stringstream ss;
    ss << in.rdbuf();
    std::string bytes = ss.str();
    // Filled separately so that a file without lines leaves the shared table untouched.
    TLanTable t;
    t.SetText(bytes);
    if (t.Empty()) return false;
    LanList() = std::move(t);
    return true;
}

plat::TStringList& AspectChoices() {
    static plat::TStringList l;
    return l;
}
plat::TStringList& NormChoices() {
    static plat::TStringList l;
    return l;
}
plat::TStringList& DeinterlaceChoices() {
    static plat::TStringList l;
    return l;
}
plat::TStringList& WatermarkKindChoices() {
    static plat::TStringList l;
    return l;
}

void FillChoiceLists() {
    const TLanTable& t = LanList();
    // Each list is emptied first, so that running this again after a language change replaces the
    // entries instead of appending to them.
    AspectChoices().Clear();
    for (const std::string& s : {t.GetLanText("string_0050"), std::string("4:3"), std::string("16:9"),
                                 std::string("37:20"), std::string("47:20")})
        AspectChoices().Add(s);
    NormChoices().Clear();
    for (const std::string& s : {t.GetLanText("string_0050"), std::string("PAL"), std::string("NTSC")})
        NormChoices().Add(s);
    DeinterlaceChoices().Clear();
    // The order of the calls sets each entry's position. A key without a text still passes an
    // empty string, so later entries do not move up.
    DeinterlaceChoices().Add(t.GetLanText("string_0061"));
    DeinterlaceChoices().Add(t.GetLanText("string_0060"));
    WatermarkKindChoices().Clear();
    WatermarkKindChoices().Add(t.GetLanText("string_0405"));
    WatermarkKindChoices().Add(t.GetLanText("string_0406"));
}

} // namespace shell
