/*
 * Turns the bytes of a profile catalogue into a list of TFormat entries. A language code gives the
 * file name; the file's bytes are decoded to UTF-8 and split into lines, and a reader then walks
 * those lines with a single cursor. Required fields are found by their position and not by their
 * tag, so line order and blank lines matter. One fault discards all entries and leaves a status
 * with a message. Sorting and renumbering the categories is a separate step that the parser does
 * not call.
 */
#include "converter/core/ProfileCatalogue.h"

#include "converter/core/OptionText.h"
#include "platform/Text.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace converter {

namespace {

// Accepts an optional sign and one to ten digits after trimming, and leaves value untouched on
// failure. Ten digits always fit a long long, so "2147483648" passes the digit test and is refused
// by the range test, while eleven digits are refused even when they are leading zeros.
bool ReadInt32(std::string_view text, int32_t& value) {
    std::string t = TrimText(text);
    size_t i = (!t.empty() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
    if (i >= t.size() || i + 10 < t.size()) return false;
    for (size_t k = i; k < t.size(); ++k)
        if (t[k] < '0' || t[k] > '9') return false;
    errno = 0;
    long long v = strtoll(t.c_str(), nullptr, 10);
    if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
    value = int32_t(v);
    return true;
}

bool ContainsCat(std::string_view line, std::string_view what) {
    return line.find(what) != std::string_view::npos;
}

// Walks the lines of one catalogue; the first fault ends the walk.
class TCatalogueReader {
public:
    TCatalogueReader(const std::vector<std::string>& lines, TCatalogueParse& out) : L(lines), R(out) {}

    // The end mark is looked for only between entries, so an entry with a line too few can swallow
    // it and fail later. An end mark with no entry before it gives csEmpty, not a fault.
    void Run() {
        line = 1; // line 0 is never looked at
        for (;;) {
            if (line >= L.size()) return Fail("the catalogue ends without \"</Product>\"");
            if (ContainsCat(L[line], "</Product>")) break;
            TFormat f;
            if (!Entry(f)) return;
            R.Entries.push_back(std::move(f));
        }
        R.Status = R.Entries.empty() ? TCatalogueStatus::csEmpty : TCatalogueStatus::csLoaded;
    }

private:
    const std::vector<std::string>& L;
    TCatalogueParse& R;
    size_t line = 0;
    bool failed = false;

    // ErrorLine counts from 0 and the message from 1. The cursor may already be past the end,
    // hence the min. Clearing Entries makes the result all or nothing.
    void Fail(const std::string& what) {
        if (failed) return;
        failed = true;
        R.Status = TCatalogueStatus::csMalformed;
        R.ErrorLine = int(std::min(line, L.size()));
        R.Error = "Profile catalogue, line " + std::to_string(R.ErrorLine + 1) + ": " + what;
        R.Entries.clear();
    }

    // The current line, consumed; false (and the fault) at the end.
    bool Next(const std::string*& text) {
        if (line >= L.size()) {
            Fail("the catalogue ends inside an entry");
            return false;
        }
        text = &L[line++];
        return true;
    }
    bool Skip() {
        const std::string* t;
        return Next(t);
    }
    bool Value(std::string& v) {
        const std::string* t;
        if (!Next(t)) return false;
        v = LineValue(*t);
        return true;
    }
    template <class T> bool Int(T& v, const char* field) {
        const std::string* t;
        if (!Next(t)) return false;
        int32_t n;
        if (!ReadInt32(LineValue(*t), n)) {
            // Next has already moved on; stepping back makes the message name the line with the
            // bad number.
            --line;
            Fail(std::string("\"") + field + "\" is not a whole number");
            return false;
        }
        v = T(n);
        return true;
    }
    // An optional text line "<Tag>" (value) or "<Tag/>" (empty), tested on
    // the current line; nothing consumed otherwise.
    void OptionalText(std::string& v, const std::string& tag) {
        if (line >= L.size()) return;
        if (ContainsCat(L[line], "<" + tag + ">")) {
            v = LineValue(L[line]);
            ++line;
        } else if (ContainsCat(L[line], "<" + tag + "/>")) {
            v.clear();
            ++line;
        }
    }
    // True also when the tag is absent; false only when the line is there and its number cannot be
    // read.
    bool OptionalInt(int32_t& v, const std::string& tag) {
        if (line >= L.size() || !ContainsCat(L[line], "<" + tag + ">")) return true;
        return Int(v, tag.c_str());
    }

    bool Entry(TFormat& f) {
        // The cursor stays on the opening line until all five quoted values are read, so faults in
        // them are reported there.
        const std::string& open = L[line];
        std::vector<std::string> quoted;
        size_t pos = 0;
        while (quoted.size() < 5) {
            size_t a = open.find('"', pos);
            size_t b = a == std::string::npos ? a : open.find('"', a + 1);
            if (b == std::string::npos) {
                Fail("an entry's opening line needs five values in double quotes");
                return false;
            }
            quoted.push_back(open.substr(a + 1, b - a - 1));
            pos = b + 1;
        }
        if (!ReadInt32(quoted[0], f.ID)) {
            Fail("the entry's ID is not a whole number");
            return false;
        }
        f.Format = quoted[1];
        f.FourCC = quoted[2];
        f.Icon = quoted[3];
        if (!ReadInt32(quoted[4], f.categoryid)) {
            Fail("the entry's categoryid is not a whole number");
            return false;
        }
        ++line;
        // The chain must follow the file's line order exactly, because the tags of these lines are
        // not checked. Each Skip consumes a line whose content is ignored, and the first failure
        // stops the chain.
        if (!Value(f.Name) || !Skip() || !Value(f.Description) || !Value(f.Resolution) || !Value(f.FrameRate) ||
            !Value(f.VideoBitrate) || !Value(f.AudioBitrate) || !Value(f.SampleRate) || !Value(f.Channel))
            return false;
        OptionalText(f.AudioEnclist, "AudioEnclist");
        OptionalText(f.VideoEnclist, "VideoEnclist");
        int32_t frameRate = 0;
        if (!Skip() || !Int(f.Width, "Width") || !Skip() || !Int(f.Height, "Height") ||
            !Int(f.Video_Bitrate, "Video_Bitrate") || !Int(frameRate, "Frame_Rate") ||
            !Int(f.Sample_Rate, "Sample_Rate") || !Int(f.Audio_Bitrate, "Audio_Bitrate") ||
            !Int(f.Channels, "Channels") || !Int(f.Interpolation, "Interpolation") ||
            !Int(f.ResizeStyle, "ResizeStyle") || !Value(f.Zoom))
            return false;
        // The file holds thousandths of a frame per second: 23976 becomes 23.976.
        f.Frame_Rate = frameRate / 1000.0;
        OptionalText(f.AudioEncoder, "AudioEncoder");
        OptionalText(f.VideoEncoder, "VideoEncoder");
        if (!OptionalInt(f.Norm, "Norm") || !OptionalInt(f.Formate, "Formate")) return false;
        // The entry's last two lines are consumed unread, which leaves the cursor on the next
        // entry or on "</Product>".
        if (!Skip() || !Skip()) return false;
        // These three are not read from the catalogue, so every entry starts with the same values.
        f.VBR = -1;
        f.best = false;
        f.Deinterlace = false;
        return true;
    }
};

} // namespace

// "DE" gives "formatde.dat"; an empty code, one over eight letters or one such as "pt-br" falls
// back to "formaten.dat".
std::string CatalogueFileName(const std::string& ALanguageCode) {
    // The code comes from config.ini: only a plain code names a file.
    const std::string code = plat::LowerCaseASCII(ALanguageCode);
    bool plain = !code.empty() && code.size() <= 8;
    for (char c : code)
        plain = plain && c >= 'a' && c <= 'z';
    return "format" + (plain ? code : std::string("en")) + ".dat";
}

// A byte order mark selects UTF-16 of either byte order; anything else is taken as UTF-8. False
// comes only from UTF-16 text with an odd byte count or a failed conversion.
bool SplitTextLines(std::string_view ABytes, std::vector<std::string>& ALines) {
    ALines.clear();
    std::string text;
    if (ABytes.size() >= 2 && (ABytes.substr(0, 2) == "\xFF\xFE" || ABytes.substr(0, 2) == "\xFE\xFF")) {
        bool big = ABytes[0] == '\xFE';
        if (ABytes.size() % 2) return false;
        std::u16string u;
        for (size_t i = 2; i + 1 < ABytes.size(); i += 2) {
            unsigned char a = ABytes[i], b = ABytes[i + 1];
            u.push_back(char16_t(big ? (a << 8 | b) : (b << 8 | a)));
        }
        auto utf8 = plat::UTF16ToUTF8(u);
        if (!utf8) return false;
        text = std::move(*utf8);
    } else {
        if (ABytes.size() >= 3 && ABytes.substr(0, 3) == "\xEF\xBB\xBF") ABytes.remove_prefix(3);
        text = plat::SanitizeUTF8(ABytes);
    }
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        ALines.push_back(text.substr(start, i - start));
        // "\r\n" ends one line, not two; a second, empty line would shift every field the reader
        // finds by position.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    // A final line break adds no empty line: "a\n\nb\n" gives "a", "" and "b".
    if (start < text.size()) ALines.push_back(text.substr(start));
    return true;
}

// Takes the text between the first ">" and the next "<": "<Width>640</Width>" gives "640". Without
// a ">" the line is read from its start. Blanks are kept.
std::string LineValue(std::string_view ALine) {
    size_t gt = ALine.find('>');
    std::string_view rest = gt == std::string_view::npos ? ALine : ALine.substr(gt + 1);
    size_t lt = rest.find('<');
    return std::string(lt == std::string_view::npos ? rest : rest.substr(0, lt));
}

TCatalogueParse ParseCatalogueLines(const std::vector<std::string>& ALines) {
    TCatalogueParse r;
    TCatalogueReader(ALines, r).Run();
    return r;
}

TCatalogueParse ReadCatalogueFile(const std::string& AFileName) {
    TCatalogueParse r;
    std::ifstream in(AFileName, std::ios::binary);
    if (!in) {
        r.Error = "Profile catalogue " + AFileName + " cannot be read";
        return r;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    if (in.bad()) {
        r.Error = "Profile catalogue " + AFileName + " cannot be read";
        return r;
    }
    std::vector<std::string> lines;
    if (!SplitTextLines(ss.str(), lines)) {
        r.Status = TCatalogueStatus::csMalformed;
        r.Error = "Profile catalogue " + AFileName + ": broken UTF-16 text";
        return r;
    }
    r = ParseCatalogueLines(lines);
    // The parser knows only line numbers, so the file name is put in front here.
    if (r.Status == TCatalogueStatus::csMalformed) r.Error = AFileName + ": " + r.Error;
    return r;
}

void SortAndRenumberCategories(std::vector<TFormat>& AEntries) {
    // The stable sort keeps the catalogue's order within a category.
    std::stable_sort(AEntries.begin(), AEntries.end(),
                     [](const TFormat& a, const TFormat& b) { return a.categoryid < b.categoryid; });
    if (AEntries.empty()) return;
    int32_t previous = AEntries[0].categoryid;
    int32_t page = previous;
    for (TFormat& f : AEntries) {
        // Compares the ids as read, before they are overwritten below. The lowest id stays and
        // gaps close: 3, 3, 7, 9 becomes 3, 3, 4, 5.
        if (f.categoryid != previous) {
            previous = f.categoryid;
            ++page;
        }
        f.categoryid = page;
    }
}

} // namespace converter
