/*
 * Turns the bytes of a subtitle file into cues sorted by start time, with times in microseconds,
 * UTF-8 text broken by "\r\n" and a font for each cue. ReadSubtitleFile loads the bytes,
 * DecodeSubtitleLines makes UTF-8 lines of them, by the byte-order mark or else line by line with
 * the current language's code page, and ParseSubtitleLines picks the parser by extension and
 * sorts. MakeSubXP runs that path and hands the cues to an item. The hooks in SubtitleReadSeams
 * are shared by the whole process and must be set before a read to take effect.
 */
#include "converter/core/SubtitleFiles.h"

#include "converter/core/ConverterUtils.h"
#include "shell/model/LanTable.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// Applies to files without a byte-order mark: the bytes of a line beyond this are dropped before
// decoding. Marked files go through SplitLines, which has no such limit.
constexpr size_t kMaxLineBytes = 65535;

std::string TrimSub(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n'))
        --e;
    return std::string(s.substr(b, e - b));
}

bool CueLineStartsWith(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && s.compare(0, p.size(), p) == 0;
}

// Changes ASCII letters only, so the length and every byte position stay the same; RemoveNoCase
// depends on that, and multi-byte UTF-8 characters pass untouched.
std::string LowerSub(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// Continues after the inserted text, so a replacement is never replaced again. from must not be
// empty: it would match at every position and the loop would not end.
void ReplaceAllSub(std::string& s, std::string_view from, std::string_view to) {
    for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
        s.replace(pos, from.size(), to);
}

// Removes every occurrence of `tag` whatever its case.
void RemoveNoCase(std::string& s, const std::string& tag) {
    // Searches the lower-case copy and erases the same range from both strings, which keeps their
    // positions aligned. tag itself must be given in lower case, or it is never found.
    std::string low = LowerSub(s);
    for (size_t pos = 0; (pos = low.find(tag, pos)) != std::string::npos;) {
        s.erase(pos, tag.size());
        low.erase(pos, tag.size());
    }
}

// Length of the well-formed UTF-8 sequence at s[i], 0 when it is not one.
size_t Utf8Sequence(std::string_view s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned c = b(i);
    if (c < 0x80) return 1;
    size_t n;
    unsigned min;
    // C0 and C1 could only start overlong forms of ASCII, 80 to BF are continuation bytes, and F5
    // upwards would exceed U+10FFFF; all of these end in the return of 0.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    // Keeps the payload bits of the lead byte: 5, 4 or 3 of them for 2, 3 or 4 bytes. C3 A9 gives
    // 3, then 3 x 64 + 0x29 = 0xE9.
    unsigned cp = c & (0xFF >> (n + 1));
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // min refuses a character written with more bytes than it needs (E0 80 80 would be 0);
    // surrogate values are no characters in UTF-8 either.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

bool IsUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const size_t n = Utf8Sequence(s, i);
        if (!n) return false;
        i += n;
    }
    return true;
}

// The well-formed sequences of s, every other byte as U+FFFD.
std::string Utf8Repaired(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        const size_t n = Utf8Sequence(s, i);
        if (n) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            // Moves on by one byte only, so a good character right after a broken lead byte
            // survives: C3 41 becomes U+FFFD and "A".
            ++i;
        }
    }
    return out;
}

// Converts the whole text from `from` to UTF-8; false when iconv does not
// know the code page or the text holds a sequence that it cannot read.
bool Iconv(std::string_view in, const char* from, std::string& out) {
    iconv_t cd = iconv_open("UTF-8", from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    out.clear();
    std::string src(in);
    char* ip = src.data();
    size_t il = src.size();
    char buf[4096];
    bool ok = true;
    while (il > 0) {
        char* op = buf;
        size_t ol = sizeof buf;
        const size_t r = iconv(cd, &ip, &il, &op, &ol);
        out.append(buf, size_t(op - buf));
        // iconv moves ip and il forward itself. E2BIG only means that buf is full: its content is
        // already appended and the next round goes on. Any other error stops, with the text
        // converted so far left in out.
        if (r == size_t(-1) && errno != E2BIG) {
            ok = false;
            break;
        }
    }
    if (ok) {
        char* op = buf;
        size_t ol = sizeof buf;
        // A call without input writes out whatever the converter still holds back, which is needed
        // for encodings with a shift state.
        iconv(cd, nullptr, nullptr, &op, &ol);
        out.append(buf, size_t(op - buf));
    }
    iconv_close(cd);
    return ok;
}

// One line without a byte-order mark: UTF-8 when it is, else the code page.
std::string DecodeLine(std::string_view line, const std::string& codePage) {
    // The test is made for each line, so a file that mixes UTF-8 and code-page lines is read
    // correctly in both. Plain ASCII passes here as well.
    if (IsUtf8(line)) return std::string(line);
    std::string out;
    if (Iconv(line, codePage.c_str(), out) && IsUtf8(out)) return out;
    return Utf8Repaired(line);
}

// Keeps empty lines, which end a cue in ParseSrt, but a final line feed adds none: "a\r\n\r\nb\n"
// gives "a", "" and "b".
std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        start = end + 1;
    }
    return lines;
}

// --- Cues ---------------------------------------------------------------------------

plat::TFont NewCueFont(const std::string& name, int size) {
    plat::TFont f;
    f.Name = name;
    f.Height = -size;
    f.Style = 0;
    f.Color = plat::RGBColor(255, 255, 255);
    return f;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The pair of hexadecimal digits at 1-based positions p, p+1 of s; 255 when
// they are not (or stand outside the text).
int HexPair(const std::string& s, long p) {
    if (p < 1 || p + 1 > long(s.size())) return 255;
    const int h = HexDigit(s[size_t(p - 1)]), l = HexDigit(s[size_t(p)]);
    return h < 0 || l < 0 ? 255 : h * 16 + l;
}

// An ASS colour "&HAABBGGRR" (or shorter): red is the last pair.
plat::TColor AssColour(const std::string& text) {
    const long n = long(text.size());
    return plat::RGBColor(uint8_t(HexPair(text, n - 1)), uint8_t(HexPair(text, n - 3)), uint8_t(HexPair(text, n - 5)));
}

// Gives the default for the whole text as soon as anything but a digit follows the optional sign:
// "12px" is def, not 12. Blanks around the number are ignored.
int IntDefSub(const std::string& s, int def) {
    const std::string t = TrimSub(s);
    if (t.empty()) return def;
    size_t i = 0;
    bool neg = false;
    if (t[0] == '-' || t[0] == '+') {
        neg = t[0] == '-';
        i = 1;
    }
    if (i >= t.size()) return def;
    long long v = 0;
    for (; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9' || v > 1000000000) return def;
        v = v * 10 + (t[i] - '0');
    }
    return int(neg ? -v : v);
}

// The column of a word in a "Format:" line: the commas before it; -1 when
// the word is missing.
int Column(const std::string& format, const char* word) {
    const size_t pos = format.find(word);
    if (pos == std::string::npos) return -1;
    return CountCommas(std::string_view(format).substr(0, pos));
}

// A column missing from the Format line must read as empty; GetCommaField would return the first
// field for -1.
std::string Field(const std::string& text, int column, bool toEnd = false) {
    return column < 0 ? std::string() : GetCommaField(text, column, toEnd);
}

// Removes "{...}" override blocks: the innermost block (from the last '{'
// before a '}' through it) again and again. Braces left without a partner:
// from an unclosed '{' the text up to the first character above 127 after
// it goes with it (the text runs on in another script), when there is one.
std::string RemoveOverrides(std::string s) {
    for (;;) {
        bool removed = false;
        // "{a{b}c}d" loses "{b}" first, becomes "{ac}d" and then "d". The scan starts over after
        // each removal because the positions have moved; a '}' with no '{' before it is passed
        // over and stays.
        for (size_t close = s.find('}'); close != std::string::npos; close = s.find('}', close + 1)) {
            const size_t open = s.rfind('{', close);
            if (open != std::string::npos) {
                s.erase(open, close - open + 1);
                removed = true;
                break;
            }
        }
        if (!removed) break;
    }
    for (size_t open = s.find('{'); open != std::string::npos; open = s.find('{', open + 1)) {
        size_t k = open + 1;
        while (k < s.size() && static_cast<unsigned char>(s[k]) < 128)
            ++k;
        if (k < s.size()) s.erase(open, k - open);
    }
    return s;
}

// Must run after RemoveOverrides, so that backslash codes inside a block are gone before they
// could be taken for breaks. "\r\n" is the separator at which TextPath splits paragraphs.
void ApplyAssEscapes(std::string& s) {
    ReplaceAllSub(s, "\\N", "\r\n");
    ReplaceAllSub(s, "\\n", "\r\n");
    ReplaceAllSub(s, "\\H", " ");
    ReplaceAllSub(s, "\\h", " ");
}

// Walks forward once through a fixed order: script header, a styles section with Format and at
// least one Style line, then "[Events]" with its Format line. A missing step returns false before
// any cue is added. True does not promise cues; ParseSubtitleLines checks for that.
bool ParseAss(const std::vector<std::string>& lines, TMySubList& cues) {
    size_t i = 0;
    if (lines.empty()) return false;
    std::string first = TrimSub(lines[0]);
    if (!first.empty() && first[0] == '?') first.erase(0, 1);
    if (first != "[Script Info]") return false;
    ++i;
    int scriptHeight = 0;
    // Any header ending in " Styles]" stops the scan, such as "[V4+ Styles]". Without a PlayResY
    // line the height stays 0, and SubtitlePixelSize then uses its share of the picture height.
    for (; i < lines.size() && lines[i].find(" Styles]") == std::string::npos; ++i)
        if (CueLineStartsWith(lines[i], "PlayResY:")) scriptHeight = IntDefSub(lines[i].substr(9, 255), 0);
    if (i >= lines.size()) return false;
    ++i;
    // The styles' Format line.
    for (; i < lines.size() && TrimSub(lines[i]) != "[Events]" && !CueLineStartsWith(lines[i], "Format:"); ++i) {
    }
    if (i >= lines.size() || !CueLineStartsWith(lines[i], "Format:")) return false;
    const std::string& sf = lines[i];
    const int cName = Column(sf, "Name"), cFont = Column(sf, "Fontname"), cSize = Column(sf, "Fontsize"),
              cColour = Column(sf, "PrimaryColour"), cBold = Column(sf, "Bold"), cItalic = Column(sf, "Italic"),
              cUnder = Column(sf, "Underline"), cAlign = Column(sf, "Alignment");
    ++i;
    if (i >= lines.size() || !CueLineStartsWith(lines[i], "Style:")) return false;
    std::vector<TMySubStyle> styles;
    for (; i < lines.size() && CueLineStartsWith(lines[i], "Style:"); ++i) {
        // Skips "Style: " with its blank. The min keeps a bare "Style:" of 6 characters from
        // making substr throw; it gives empty fields and so a style of defaults.
        const std::string t = lines[i].substr(std::min<size_t>(7, lines[i].size()), 255);
        TMySubStyle st;
        st.name = TrimSub(Field(t, cName));
        st.Style = NewCueFont(TrimSub(Field(t, cFont)), int(std::lround(ParseNumber(Field(t, cSize), 20))));
        st.Style.Color = AssColour(TrimSub(Field(t, cColour)));
        unsigned style = 0;
        // Only "-1" switches a flag on; "0", "1" and a missing column leave it off.
        if (TrimSub(Field(t, cBold)) == "-1") style |= plat::fsBold;
        if (TrimSub(Field(t, cItalic)) == "-1") style |= plat::fsItalic;
        if (TrimSub(Field(t, cUnder)) == "-1") style |= plat::fsUnderline;
        st.Style.Style = style;
        st.Alignment = IntDefSub(Field(t, cAlign), 2);
        styles.push_back(std::move(st));
    }
    for (; i < lines.size() && TrimSub(lines[i]) != "[Events]"; ++i) {
    }
    if (i >= lines.size()) return false;
    ++i;
    for (; i < lines.size() && !CueLineStartsWith(lines[i], "Format:") && !CueLineStartsWith(lines[i], "Dialogue:");
         ++i) {
    }
    if (i >= lines.size() || !CueLineStartsWith(lines[i], "Format:")) return false;
    const std::string& ef = lines[i];
    const int cStart = Column(ef, "Start"), cEnd = Column(ef, "End"), cStyle = Column(ef, "Style"),
              cText = Column(ef, "Text");
    // Times and text are indispensable; the Style column is not, and without it the style name is
    // simply empty.
    if (cStart < 0 || cEnd < 0 || cText < 0) return false;
    ++i;
    for (; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (!line.empty() && line[0] == '[') break;          // the next section
        if (!CueLineStartsWith(line, "Dialogue:")) continue; // empty lines, comments, pictures, sounds
        const std::string t = line.substr(std::min<size_t>(10, line.size()));
        auto cue = std::make_unique<TMySub>();
        cue->Start = ParseCueTime(Field(t, cStart));
        cue->Ends = ParseCueTime(Field(t, cEnd));
        // ParseCueTime returns -1 for a damaged time. The first test catches a bad start, the
        // second a bad end as well, since -1 lies below every valid start.
        if (cue->Start < 0 || cue->Ends < cue->Start) continue;
        std::string style = TrimSub(Field(t, cStyle));
        // A '*' before the style name is dropped, so "*Default" finds the style "Default".
        if (!style.empty() && style[0] == '*') style.erase(0, 1);
        cue->Style = style;
        cue->Font = NewCueFont("Arial", 20);
        cue->Alignment = 0;
        // The first style of that exact name wins. Without a match the cue keeps Arial 20 in white
        // and alignment 0.
        for (const TMySubStyle& st : styles)
            if (st.name == style) {
                cue->Font = st.Style;
                cue->Alignment = st.Alignment;
                break;
            }
        // Reads to the end of the line because the spoken text may contain commas; this works when
        // Text is the last column.
        std::string text = Field(t, cText, true);
        // "{\p0}" ends ASS drawing mode, so the text before it is shape data rather than words.
        // This has to be tested before RemoveOverrides takes the mark away. The cue stays in the
        // list with empty text.
        if (text.size() >= 5 && text.compare(text.size() - 5, 5, "{\\p0}") == 0) text.clear();
        text = RemoveOverrides(std::move(text));
        ApplyAssEscapes(text);
        cue->Text = std::move(text);
        cue->scale = scriptHeight;
        cues.push_back(std::move(cue));
    }
    return true;
}

// "<start> --> <end>[ settings]": both times, or false.
bool ParseTimeLine(const std::string& line, int64_t& start, int64_t& end) {
    const size_t arrow = line.find("-->");
    if (arrow == std::string::npos) return false;
    start = ParseCueTime(line.substr(0, arrow));
    std::string right = TrimSub(line.substr(arrow + 3));
    // WebVTT may put settings after the end time: of "00:04.000 align:start" only "00:04.000" is
    // parsed.
    const size_t blank = right.find_first_of(" \t");
    if (blank != std::string::npos) right.resize(blank);
    end = ParseCueTime(right);
    return start >= 0 && end >= 0;
}

bool IsTimeLine(const std::string& line) {
    int64_t s, e;
    return ParseTimeLine(line, s, e);
}

bool IsNumberLine(const std::string& line) {
    const std::string t = TrimSub(line);
    return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Tags "<...>" removed: runs of '<' and of '>' count as one, a '>' outside a
// tag and a '<' without a '>' after it are dropped alone; then "{...}" spans
// (a '{' without a '}' after it alone).
std::string RemoveTags(const std::string& in) {
    // "a > b<i>c</i>" becomes "a  bc": the lone '>' goes by itself, while at '<' the index jumps
    // to the closing '>' and the loop steps past it.
    std::string s;
    for (char c : in)
        if (!((c == '<' || c == '>') && !s.empty() && s.back() == c)) s += c;
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '>') continue;
        if (s[i] == '<') {
            const size_t close = s.find('>', i + 1);
            if (close != std::string::npos) i = close;
            continue;
        }
        out += s[i];
    }
    std::string res;
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '{') {
            const size_t close = out.find('}', i + 1);
            if (close != std::string::npos) i = close;
            continue;
        }
        res += out[i];
    }
    return res;
}

void DecodeEntities(std::string& s) {
    ReplaceAllSub(s, "&lt;", "<");
    ReplaceAllSub(s, "&gt;", ">");
    ReplaceAllSub(s, "&nbsp;", "\xC2\xA0");
    // Comes last, so that "&amp;lt;" ends as the text "&lt;" and is not decoded a second time into
    // "<".
    ReplaceAllSub(s, "&amp;", "&");
}

bool ParseSrt(const std::vector<std::string>& lines, bool vtt, TMySubList& cues) {
    for (size_t i = 0; i < lines.size();) {
        int64_t start, end;
        // Whatever is not a time line is skipped between cues: numbers, the "WEBVTT" header, style
        // blocks and notes.
        if (!ParseTimeLine(lines[i], start, end)) {
            ++i;
            continue;
        }
        ++i;
        std::string text;
        for (; i < lines.size(); ++i) {
            const std::string& l = lines[i];
            const std::string t = TrimSub(l);
            // Leaves i on the line that ended the text, so a following time line is read by the
            // outer loop as the next cue.
            if (t.empty() || t == "WEBVTT" || t == "STYLE" || IsTimeLine(l)) break;
            // A line of digits is the next cue's number only when a time line follows; otherwise,
            // as with a spoken "42", it belongs to the text. Cues without an empty line between
            // them are thus still separated.
            if (IsNumberLine(l) && i + 1 < lines.size() && IsTimeLine(lines[i + 1])) break;
            if (!text.empty()) text += "\r\n";
            text += l;
        }
        // Checked after the text has been consumed, so a cue that ends before it starts disappears
        // with its lines. Equal times are kept.
        if (end < start) continue;
        auto cue = std::make_unique<TMySub>();
        cue->Start = start;
        cue->Ends = end;
        cue->Font = NewCueFont("微软雅黑", 20);
        cue->Alignment = 2;
        cue->scale = 0;
        const std::string low = LowerSub(text);
        const struct {
            const char* open;
            const char* close;
            plat::TFontStyle style;
        } tags[] = {{"<b>", "</b>", plat::fsBold}, {"<i>", "</i>", plat::fsItalic}, {"<u>", "</u>", plat::fsUnderline}};
        // An opening tag anywhere styles the whole cue, as a cue has one font: "<i>Hi</i> there"
        // is all italic. low is only searched, so it need not follow the removals from text.
        for (const auto& tag : tags)
            if (low.find(tag.open) != std::string::npos) {
                cue->Font.Style |= tag.style;
                RemoveNoCase(text, tag.open);
                RemoveNoCase(text, tag.close);
            }
        text = RemoveTags(text);
        // Must follow RemoveTags, otherwise a '<' decoded from "&lt;" would be removed as a tag.
        if (vtt) DecodeEntities(text);
        cue->Text = std::move(text);
        cues.push_back(std::move(cue));
    }
    return !cues.empty();
}

// The result includes the dot, so "/x/Film.SRT" gives ".srt". A dot before the last '/' belongs to
// a directory: "/a.b/film" has no extension.
std::string Extension(const std::string& name) {
    const size_t slash = name.find_last_of('/');
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return LowerSub(name.substr(dot));
}

bool ReadAll(const std::string& name, std::string& bytes) {
    std::ifstream f(name, std::ios::binary);
    if (!f) return false;
    bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return !f.bad();
}

// The mark's encoding and length; false without a mark.
bool ByteOrderMark(std::string_view b, const char*& enc, size_t& len) {
    const auto is = [&](std::string_view m) { return b.substr(0, m.size()) == m; };
    // The length is given explicitly because the mark starts with zero bytes, at which a plain
    // literal would end.
    if (is(std::string_view("\x00\x00\xFE\xFF", 4))) {
        enc = "UTF-32BE";
        len = 4;
    } else if (is("\xEF\xBB\xBF")) {
        enc = "UTF-8";
        len = 3;
    } else if (is("\xFF\xFE")) {
        enc = "UTF-16LE";
        len = 2;
    } else if (is("\xFE\xFF")) {
        enc = "UTF-16BE";
        len = 2;
    } else {
        return false;
    }
    return true;
}

} // namespace

int CountCommas(std::string_view AText) {
    return int(std::count(AText.begin(), AText.end(), ','));
}

// Fields count from 0 and are not trimmed: in "a,b,c,d" field 2 is "c", or "c,d" with AToEnd.
// Fewer than n commas give "".
std::string GetCommaField(std::string_view AText, int n, bool AToEnd) {
    size_t pos = 0;
    for (int k = 0; k < n; ++k) {
        const size_t c = AText.find(',', pos);
        if (c == std::string_view::npos) return "";
        pos = c + 1;
    }
    if (AToEnd) return std::string(AText.substr(pos));
    const size_t c = AText.find(',', pos);
    return std::string(AText.substr(pos, c == std::string_view::npos ? std::string_view::npos : c - pos));
}

// The comparison ignores case; any other language, the empty one included, falls back to the
// Western code page.
std::string AnsiCodePageName(const std::string& ALanguage) {
    const std::string l = LowerSub(ALanguage);
    if (l == "jp") return "CP932";
    if (l == "chs") return "CP936";
    if (l == "cht") return "CP950";
    return "CP1252";
}

std::vector<std::string> DecodeSubtitleLines(std::string_view ABytes, const std::string& ALanguage) {
    const char* enc = nullptr;
    size_t markLen = 0;
    if (ByteOrderMark(ABytes, enc, markLen)) {
        std::string text;
        const std::string_view body = ABytes.substr(markLen);
        // Marked text is converted as a whole before it is split, since a line feed in UTF-16 or
        // UTF-32 is more than one byte. If the conversion stops at an unreadable sequence, the
        // part before it is used.
        if (!Iconv(body, enc, text) || !IsUtf8(text)) text = Utf8Repaired(text);
        return SplitLines(text);
    }
    const std::string codePage = AnsiCodePageName(ALanguage);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < ABytes.size()) {
        // Splitting the raw bytes is possible because 0x0A never occurs as the second byte of a
        // character in these code pages.
        size_t end = ABytes.find('\n', start);
        if (end == std::string_view::npos) end = ABytes.size();
        std::string_view line = ABytes.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() > kMaxLineBytes) line = line.substr(0, kMaxLineBytes);
        lines.push_back(DecodeLine(line, codePage));
        start = end + 1;
    }
    return lines;
}

// Accepts "H:MM:SS" and "MM:SS", with an optional fraction after '.' or ','. "0:01:02.5" gives
// 62500000; anything malformed gives -1, including "1:02." with nothing after the dot.
int64_t ParseCueTime(std::string_view AText) {
    const std::string t = TrimSub(AText);
    std::vector<std::string> parts;
    size_t pos = 0;
    for (;;) {
        const size_t c = t.find(':', pos);
        parts.push_back(t.substr(pos, c == std::string::npos ? std::string::npos : c - pos));
        if (c == std::string::npos) break;
        pos = c + 1;
    }
    if (parts.size() < 2 || parts.size() > 3) return -1;
    // The length limits keep stoll from overflowing: six digits of hours still fit easily into 64
    // bits as microseconds.
    const auto digits = [](const std::string& s, size_t maxLen) {
        return !s.empty() && s.size() <= maxLen &&
               std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    int64_t hours = 0;
    if (parts.size() == 3) {
        if (!digits(parts[0], 6)) return -1;
        hours = std::stoll(parts[0]);
    }
    const std::string& mm = parts[parts.size() - 2];
    std::string ss = parts.back();
    if (!digits(mm, 2)) return -1;
    std::string frac;
    const size_t sep = ss.find_first_of(".,");
    if (sep != std::string::npos) {
        frac = ss.substr(sep + 1);
        ss.resize(sep);
        if (!digits(frac, 9)) return -1;
    }
    if (!digits(ss, 2)) return -1;
    const int64_t minutes = std::stoll(mm), seconds = std::stoll(ss);
    if (minutes > 59 || seconds > 59) return -1;
    int64_t micro = 0;
    // Fills the fraction up to six digits, so "05" means 50000; digits beyond the sixth are
    // dropped without rounding.
    for (size_t k = 0; k < 6; ++k)
        micro = micro * 10 + (k < frac.size() ? frac[k] - '0' : 0);
    return ((hours * 60 + minutes) * 60 + seconds) * 1000000 + micro;
}

bool ParseSubtitleLines(const std::vector<std::string>& ALines, const std::string& AExt, TMySubList& ACues) {
    ACues.clear();
    const std::string ext = LowerSub(AExt);
    std::vector<std::string> lines = ALines;
    // A mark decoded as a character at the very start.
    if (!lines.empty() && CueLineStartsWith(lines[0], "\xEF\xBB\xBF")) lines[0].erase(0, 3);
    bool ok;
    // Every extension other than these two goes to the ASS parser, which refuses text that does
    // not open with the script header.
    if (ext == ".srt" || ext == ".vtt")
        ok = ParseSrt(lines, ext == ".vtt", ACues);
    else
        ok = ParseAss(lines, ACues);
    // DueSubtitleText stops at the first cue that starts later, so the order is required. The
    // stable sort keeps cues with the same start in file order, the order in which their texts are
    // joined.
    std::stable_sort(
        ACues.begin(), ACues.end(),
        [](const std::unique_ptr<TMySub>& a, const std::unique_ptr<TMySub>& b) { return a->Start < b->Start; });
    return ok && !ACues.empty();
}

bool ReadSubtitleFile(const std::string& AFileName, TMySubList& ACues) {
    ACues.clear();
    std::string bytes;
    if (!ReadAll(AFileName, bytes) || bytes.empty()) return false;
    const char* enc;
    size_t len;
    const bool marked = ByteOrderMark(bytes, enc, len);
    TSubtitleReadSeams& seams = SubtitleReadSeams();
    // The two hooks enclose the decoding of an unmarked file; either may be unset. An unreadable
    // or empty file has returned before this point.
    if (!marked && seams.BeginWait) seams.BeginWait();
    const std::vector<std::string> lines = DecodeSubtitleLines(bytes, shell::CurrentLanguage);
    if (!marked && seams.EndWait) seams.EndWait();
    return ParseSubtitleLines(lines, Extension(AFileName), ACues);
}

TSubtitleReadSeams& SubtitleReadSeams() {
    static TSubtitleReadSeams seams;
    return seams;
}

bool MakeSubXP(const std::string& AFileName, TDVDItem& AMydvddate, bool AUTF8) {
    TMySubList cues;
    const bool ok = ReadSubtitleFile(AFileName, cues);
    // The item's old cues are replaced even when reading fails; the list is then empty and DrawSub
    // draws nothing. SubIndex is reset with it because it pointed into the old list.
    AMydvddate.SubText = std::move(cues);
    AMydvddate.SubIndex = 0;
    // AUTF8 only decides about the tip and has no influence on decoding; the tip also appears
    // after a failed read.
    if (!AUTF8 && SubtitleReadSeams().ShowTip) SubtitleReadSeams().ShowTip("string_0835");
    return ok;
}
