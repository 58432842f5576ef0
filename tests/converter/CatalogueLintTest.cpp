// The rules the shipped profile catalogues (resources/format/format<code>.dat)
// must follow, checked on the real files and, with one case per rule, on a
// small sample of our own: every language's file parses to the same entries
// in the same order; every Icon has its tile picture and its format-button
// PNG; categories are contiguous from 2 with at most 30 entries a page; the
// choice lists hold the language's automatic texts ("string_0073",
// "string_0074") and custom marker where the dialog looks for them, values
// with the units the dialog writes (" kbps", " fps", " Hz", "W*H"), and the
// language's channel names; sizes and rates use the automatic values the
// option builders replace (-1, -1000 for the frame rate).
#include "converter/core/ChannelNames.h"
#include "converter/core/ConverterUtils.h"
#include "converter/core/ProfileCatalogue.h"
#include "platform/Files.h"
#include "platform/Text.h"
#include "shell/model/LanTable.h"

#include <gtest/gtest.h>

#include <charconv>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace converter;

namespace {

// MOVANTA_SOURCE_DIR has to be defined by the build. The shipped test reads the catalogues and
// language files below this folder, but looks up pictures relative to the running executable.
const fs::path kSourceRoot = MOVANTA_SOURCE_DIR;
// The order matters: the first code whose catalogue parses becomes the reference for the rest, and
// the sample rows expect that to be "en" (as in "3 entries, en has 4").
const std::vector<std::string> kCodes{"en", "de", "fr", "es", "jp", "chs", "cht"};
// The problem text spells out 30 again and a sample row builds a page of exactly 31, so a new
// limit has to be changed in all three places.
constexpr int kMaxTilesPerPage = 30;
// The highest category accepted, itself included: pages 2 to 25 pass, 26 is reported. The message
// and the sample row that reaches 26 repeat the number.
constexpr int kLastPage = 25;

// The input for one language, with the catalogue still unparsed. Both tests fill this struct, one
// from generated text and one from files, so LintCatalogues applies the same checks to either.
struct TLintLanguage {
    std::string code;
    std::vector<std::string> lines; // the catalogue file's lines
    shell::TLanTable table;         // the language file
};
using TPictureCheck = std::function<bool(const std::string& icon)>;

// Keeps empty pieces: "a,,b" gives three and "a," ends with an empty one, so stray commas reach
// CheckList and are reported there. An empty string gives one empty piece, so the result always
// has an element 0, which CheckEntry relies on.
std::vector<std::string> LintSplit(const std::string& s) {
    std::vector<std::string> v;
    size_t start = 0;
    for (;;) {
        size_t c = s.find(',', start);
        v.push_back(s.substr(start, c == std::string::npos ? c : c - start));
        if (c == std::string::npos) return v;
        start = c + 1;
    }
}

// Accepts digits alone. from_chars would take a leading minus, hence the sign test. It also stops
// at the first non-digit, so "44100x" is caught by comparing the end pointer, and a number too
// large for long long comes back as an error.
bool WholeNumber(std::string_view t, long long& v) {
    if (t.empty() || t[0] == '+' || t[0] == '-') return false;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    return ec == std::errc() && p == t.data() + t.size();
}

// "<number><unit>" with the number as FloatToDotText (or a whole number)
// writes it, above 0.
bool NumberWithUnit(const std::string& e, const std::string& unit, bool whole) {
    // The entry must be longer than its unit: a bare " fps" has no number, and with a shorter
    // entry the size subtractions would wrap around.
    if (e.size() <= unit.size() || e.compare(e.size() - unit.size(), unit.size(), unit) != 0) return false;
    std::string n = e.substr(0, e.size() - unit.size());
    if (whole) {
        long long v;
        return WholeNumber(n, v) && v > 0;
    }
    double v = 0;
    auto [p, ec] = std::from_chars(n.data(), n.data() + n.size(), v);
    // Writing the number back and comparing the text leaves one accepted spelling: "25.00" parses
    // to 25, is written as "25" and fails, while "23.976" comes back unchanged.
    return ec == std::errc() && p == n.data() + n.size() && v > 0 && FloatToDotText(v) == n;
}

// "1280*720" splits at the first star into 1280 and 720, which must both be even and above 0. A
// second star stays in the height and fails there as a number. The order of the && chain matters:
// star, w and h are used only after the tests that make them valid.
bool SizeEntry(const std::string& e) {
    size_t star = e.find('*');
    long long w, h;
    return star != std::string::npos && WholeNumber(e.substr(0, star), w) && WholeNumber(e.substr(star + 1), h) &&
           w > 0 && h > 0 && w % 2 == 0 && h % 2 == 0;
}

// Selects the rules in CheckList: the unit, the place of the custom marker and whether text B is
// allowed. The two bitrates are separate kinds because audio takes fractions such as 12.2 kbps and
// has its marker at index 1, while video takes whole numbers and has it at index 2.
enum class TListKind { Size, FrameRate, VideoBitrate, AudioBitrate, SampleRate, Channel, Encoders };

// What the checks need to know about the language in hand; A and B are its string_0073 and
// string_0074 texts. LintCatalogues updates `where` as it moves on, so a problem reads like "cht:
// entry 3 (ID 2): the ID is used twice". `problems` is not owned and must outlive the context.
struct TLintContext {
    std::string code, A, B;
    std::vector<std::string>* problems;
    std::string where;
    void Problem(const std::string& what) const { problems->push_back(code + ": " + where + ": " + what); }
};

// Checks one choice list and returns its entries in a form that is the same
// in every language (automatic texts, custom marker and channel names
// replaced by tokens).
std::vector<std::string> CheckList(const TLintContext& c, const char* field, TListKind kind, const std::string& text) {
    // Each entry adds exactly one token, a faulty one included. The tokens therefore stay in step
    // with the entries, and an entry missing in one language changes the signature.
    std::vector<std::string> tokens;
    const std::vector<std::string> entries = LintSplit(text);
    // Where the dialog takes an entry beginning with "C" as the custom marker.
    int customAt = kind == TListKind::Size || kind == TListKind::FrameRate || kind == TListKind::AudioBitrate ? 1
                   : kind == TListKind::VideoBitrate                                                          ? 2
                                                                                                              : -1;
    // In the other lists text B gets no special treatment and is judged by the value rules of that
    // list.
    const bool takesB = kind == TListKind::Size || kind == TListKind::VideoBitrate;
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string& e = entries[i];
        // Reports the entry and also adds its token, so the loop must go on to the next entry
        // after calling this; falling through would add a second token.
        auto bad = [&](const std::string& why) {
            c.Problem(std::string(field) + " entry \"" + e + "\" " + why);
            tokens.push_back("?" + e);
        };
        // The emptiness test comes first because front() and back() need a character. The casts
        // matter for translated texts: where char is signed, bytes above 127 are negative and
        // would count as blanks.
        if (e.empty() || (unsigned char)e.front() <= ' ' || (unsigned char)e.back() <= ' ') {
            bad("is empty or has blanks around it");
            continue;
        }
        if (e == c.A) {
            tokens.push_back("<A>");
            continue;
        }
        if (takesB && e == c.B) {
            tokens.push_back("<B>");
            continue;
        }
        // The place counts as well as the letter. A video bitrate list runs A, B, marker, so
        // "Custom-en" at index 1 is not the marker; it goes on to the bitrate rule and is
        // reported.
        if (int(i) == customAt && e[0] == 'C') {
            tokens.push_back("<C>");
            continue;
        }
        bool ok = false;
        switch (kind) {
        case TListKind::Size:
            // "0*0" marks an entry without video and must stand alone; beside other sizes it is
            // reported, since SizeEntry wants both numbers above 0.
            ok = SizeEntry(e) || (e == "0*0" && entries.size() == 1);
            break;
        case TListKind::FrameRate:
            ok = NumberWithUnit(e, " fps", false);
            break;
        case TListKind::VideoBitrate:
            ok = NumberWithUnit(e, " kbps", true);
            break;
        case TListKind::AudioBitrate:
            ok = NumberWithUnit(e, " kbps", false);
            break;
        case TListKind::SampleRate:
            ok = NumberWithUnit(e, " Hz", true);
            break;
        case TListKind::Channel: {
            // The channel count replaces the translated name, so the German and the Japanese name
            // for 6 channels both become "<ch6>" and compare equal. Without a match, ok stays
            // false and the entry is reported below.
            int n = ChannelCountOfName(c.code, e);
            if (n > 0) {
                tokens.push_back("<ch" + std::to_string(n) + ">");
                continue;
            }
            break;
        }
        case TListKind::Encoders:
            // Encoder names may not contain a blank, except those beginning with "ProRes ", such
            // as "ProRes 422 HQ". The names are not checked against a list of known encoders.
            ok = e.find(' ') == std::string::npos || e.rfind("ProRes ", 0) == 0;
            break;
        }
        if (!ok) {
            bad(kind == TListKind::Channel ? "is not a channel name of the language table"
                                           : "is not a value the output-parameter dialog writes");
            continue;
        }
        tokens.push_back(e);
    }
    return tokens;
}

// The language-independent form of one entry (everything but Name,
// Description and FourCC, which are translated).
std::string Signature(const TLintContext& c, const TFormat& f) {
    // Besides building the text, this reports the faults in the choice lists, because CheckList
    // runs from here. Call it once per entry, or those problems appear twice.
    std::ostringstream s;
    // ID and categoryid are included, so an entry must carry the same ones in every language. An
    // encoder default equal to the automatic text becomes "<A>", since that text is translated.
    s << f.ID << '|' << f.Format << '|' << f.Icon << '|' << f.categoryid << '|' << f.Width << '|' << f.Height << '|'
      << f.Video_Bitrate << '|' << f.Frame_Rate << '|' << f.Sample_Rate << '|' << f.Audio_Bitrate << '|' << f.Channels
      << '|' << f.Interpolation << '|' << f.ResizeStyle << '|' << f.Zoom << '|'
      << (f.AudioEncoder == c.A ? "<A>" : f.AudioEncoder) << '|' << (f.VideoEncoder == c.A ? "<A>" : f.VideoEncoder)
      << '|' << f.Norm << '|' << f.Formate;
    struct TField {
        const char* name;
        TListKind kind;
        const std::string* text;
    };
    // The pointers refer to f's own strings and are used only during this call. The names go into
    // the problem messages; the order here fixes the order of the lists in the signature.
    const TField lists[] = {{"Resolution", TListKind::Size, &f.Resolution},
                            {"FrameRate", TListKind::FrameRate, &f.FrameRate},
                            {"VideoBitrate", TListKind::VideoBitrate, &f.VideoBitrate},
                            {"AudioBitrate", TListKind::AudioBitrate, &f.AudioBitrate},
                            {"SampleRate", TListKind::SampleRate, &f.SampleRate},
                            {"Channel", TListKind::Channel, &f.Channel},
                            {"AudioEnclist", TListKind::Encoders, &f.AudioEnclist},
                            {"VideoEnclist", TListKind::Encoders, &f.VideoEnclist}};
    for (const TField& l : lists) {
        // Written before the empty test, so an empty list keeps its place and content moved to a
        // neighbouring list changes the signature. An empty list is no fault here; CheckEntry
        // insists on AudioEnclist separately.
        s << '|';
        if (l.text->empty()) continue;
        for (const std::string& t : CheckList(c, l.name, l.kind, *l.text))
            s << t << ',';
    }
    return s.str();
}

// Checks what can be judged from one entry alone, apart from the contents of the lists, which
// Signature covers. It reports and carries on, so one entry can give several problems. The
// pictures are looked up through callbacks, which lets the sample run without picture files.
void CheckEntry(const TLintContext& c, const TFormat& f, const TPictureCheck& tile, const TPictureCheck& png) {
    if (f.ID <= 0) c.Problem("ID must be above 0");
    if (f.Format.size() < 2 || f.Format[0] != '.' || plat::LowerCaseASCII(f.Format) != f.Format)
        c.Problem("Format \"" + f.Format + "\" is not a lower-case extension with its dot");
    if (f.Name.empty() || f.FourCC.empty() || f.Icon.empty()) c.Problem("Name, FourCC and Icon must not be empty");
    // An empty Icon has been reported just above; the guards here keep it from also being reported
    // as a missing picture.
    if (!f.Icon.empty() && !tile(f.Icon)) c.Problem("no tile picture for Icon \"" + f.Icon + "\"");
    if (!f.Icon.empty() && !png(f.Icon)) c.Problem("no format-button picture Format/" + f.Icon + ".png");
    if (f.AudioEnclist.empty() || LintSplit(f.AudioEnclist)[0] != c.A)
        c.Problem("AudioEnclist must be given and begin with the automatic text \"" + c.A + "\"");
    // An entry counts as audio only when its Resolution list is exactly "0*0", and then both
    // defaults must be 0. Otherwise width and height are judged separately: -1 with 720 passes,
    // while 0 or -2 in either one fails.
    const bool audioOnly = f.Resolution == "0*0";
    if (audioOnly ? (f.Width != 0 || f.Height != 0)
                  : ((f.Width != -1 && f.Width <= 0) || (f.Height != -1 && f.Height <= 0)))
        c.Problem("Width and Height must be -1 (automatic) or a size (0 and 0 without video)");
    // The message names the file's value, the test the parsed one: -1000 in the catalogue arrives
    // here as -1. A -1 written in the file does not, and is reported, as a sample row checks.
    if (f.Frame_Rate != -1 && !(f.Frame_Rate > 0)) c.Problem("Frame_Rate must be -1000 (automatic) or a rate");
    if (f.Video_Bitrate != -1 && f.Video_Bitrate != -2 && f.Video_Bitrate <= 0)
        c.Problem("Video_Bitrate must be -1, -2 or a rate");
    // The three fields share one message, so the loop stops at the first bad one. The cast on
    // Channels gives the braced list a single element type, which the loop needs.
    for (int64_t v : {f.Sample_Rate, f.Audio_Bitrate, int64_t(f.Channels)})
        if (v != -1 && v <= 0) {
            c.Problem("Sample_Rate, Audio_Bitrate and Channels must be -1 or above 0");
            break;
        }
    // "1" is matched as text, so "1.0" is treated as a ratio and reported for its missing colon.
    // "16:9" gives 16 and 9; "16:9:1" fails because "9:1" is not a whole number.
    if (f.Zoom != "1") {
        size_t colon = f.Zoom.find(':');
        long long a, b;
        if (colon == std::string::npos || !WholeNumber(f.Zoom.substr(0, colon), a) ||
            !WholeNumber(f.Zoom.substr(colon + 1), b) || a <= 0 || b <= 0)
            c.Problem("Zoom \"" + f.Zoom + "\" is neither \"1\" nor an aspect ratio W:H");
    }
}

// For each language this checks the text table, parses the catalogue, checks entries and pages,
// and then compares the signatures with the reference. Problems are collected rather than stopping
// at the first, so one run shows them all; an empty result means that no rule was broken.
std::vector<std::string> LintCatalogues(const std::vector<TLintLanguage>& languages, const TPictureCheck& tile,
                                        const TPictureCheck& png) {
    std::vector<std::string> problems;
    std::vector<std::string> reference; // the first language's signatures
    std::string referenceCode;
    for (const TLintLanguage& L : languages) {
        TLintContext c{L.code, L.table.GetLanText("string_0073"), L.table.GetLanText("string_0074"), &problems,
                       "table"};
        // A missing key gives an empty text. The catalogue is still checked afterwards, but
        // automatic entries no longer match A, so those in the size and rate lists are reported as
        // bad values too.
        if (c.A.empty() || c.B.empty())
            c.Problem("the language table needs the automatic texts string_0073 and string_0074");
        if ((!c.A.empty() && c.A[0] == 'C') || (!c.B.empty() && c.B[0] == 'C'))
            c.Problem("an automatic text beginning with \"C\" would be taken for the custom marker");
        const std::pair<const char*, int> channelKeys[] = {
            {"string_0057", 1}, {"string_0058", 2}, {"string_0059", 6}, {"Channel_8", 8}};
        // A key absent from the table is allowed, and the sample leaves out string_0059 and
        // Channel_8. A text that is present must equal ChannelName for that count.
        for (const auto& [key, n] : channelKeys) {
            std::string t = L.table.GetLanText(key);
            if (!t.empty() && t != ChannelName(L.code, n))
                c.Problem(std::string(key) + " \"" + t + "\" differs from the channel name \"" +
                          ChannelName(L.code, n) + "\"");
        }
        TCatalogueParse parse = ParseCatalogueLines(L.lines);
        c.where = "catalogue";
        // A catalogue that did not load has no entries worth checking, so the language is left
        // after one problem. It cannot become the reference either; the next one that loads does.
        if (parse.Status != TCatalogueStatus::csLoaded) {
            c.Problem(parse.Error.empty() ? "lists no profile" : parse.Error);
            continue;
        }
        // The map is ordered by category, and the page check below depends on walking it in
        // ascending order. The entries themselves may come in any category order.
        std::map<int, int> perCategory;
        std::set<int> ids;
        std::vector<std::string> signatures;
        for (size_t i = 0; i < parse.Entries.size(); ++i) {
            const TFormat& f = parse.Entries[i];
            c.where = "entry " + std::to_string(i + 1) + " (ID " + std::to_string(f.ID) + ")";
            if (!ids.insert(f.ID).second) c.Problem("the ID is used twice");
            ++perCategory[f.categoryid];
            CheckEntry(c, f, tile, png);
            signatures.push_back(Signature(c, f));
        }
        c.where = "pages";
        int expected = 2;
        for (const auto& [category, count] : perCategory) {
            // With categories 2, 3 and 5, the walk expects 4 when it meets 5 and reports "category
            // 5 follows 3".
            if (category != expected)
                c.Problem(expected == 2 ? "the first category is " + std::to_string(category) + ", not 2"
                                        : "category " + std::to_string(category) + " follows " +
                                              std::to_string(expected - 1) + ": a page would be skipped");
            // Continues from the category found, not the one expected, so a single gap does not
            // make every later category a problem as well.
            expected = category + 1;
            if (count > kMaxTilesPerPage)
                c.Problem("category " + std::to_string(category) + " has " + std::to_string(count) +
                          " entries; a page shows at most 30");
        }
        // The last key of the ordered map is the highest category; the emptiness test is needed
        // before rbegin() may be read.
        if (!perCategory.empty() && perCategory.rbegin()->first > kLastPage)
            c.Problem("categories above 25 are never shown");
        // An empty referenceCode means that no catalogue has loaded so far, so the language codes
        // must not be empty. The reference has nothing to be compared with and is done here.
        if (referenceCode.empty()) {
            reference = signatures;
            referenceCode = L.code;
            continue;
        }
        c.where = "entries";
        if (signatures.size() != reference.size())
            c.Problem(std::to_string(signatures.size()) + " entries, " + referenceCode + " has " +
                      std::to_string(reference.size()));
        // Entries are compared by position up to the shorter length. If "de" lacks entry 2 of 4,
        // the size check reports the count, and entries 2 and 3 are reported here as well because
        // the later ones have moved up.
        for (size_t i = 0; i < std::min(signatures.size(), reference.size()); ++i)
            if (signatures[i] != reference[i])
                c.Problem("entry " + std::to_string(i + 1) + " differs from " + referenceCode + "'s:\n  " +
                          signatures[i] + "\n  " + reference[i]);
    }
    return problems;
}

// Gives an empty string when there are no problems. The tests compare against "", so a failure
// prints every problem in full.
std::string Joined(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& p : v)
        s += p + "\n";
    return s;
}

// --- the sample ------------------------------------------------------------

struct TSampleTexts {
    std::string A, B, C;
};
// A and B must not begin with "C" and the custom text must, or the clean sample would break the
// rules itself. The code in each text makes one language's text recognisable in another's file, as
// "Auto-en" is in the French one.
TSampleTexts SampleTexts(const std::string& code) {
    return {"Auto-" + code, "Orig-" + code, "Custom-" + code};
}

// The same arguments give the same text. The rows that remove or swap entries depend on this: they
// build an entry again to find it in the file, so their arguments must match those in Sample.
std::string SampleEntry(const std::string& code, int id, const std::string& format, const std::string& icon,
                        int category, bool audio) {
    TSampleTexts t = SampleTexts(code);
    std::string open = "<Profile ID=\"" + std::to_string(id) + "\" Format=\"" + format + "\" FourCC=\"" + icon +
                       "\" Icon=\"" + icon + "\" categoryid=\"" + std::to_string(category) + "\">\n";
    // The lists follow the places CheckList expects: the custom marker is second for size and
    // frame rate, and third for video bitrate, after text B. The audio variant has "0*0" as its
    // only size, matching the zero Width and Height further down.
    std::string lists = audio ? "<Resolution>0*0</Resolution>\n<FrameRate>" + t.A + "</FrameRate>\n<VideoBitrate>" +
                                    t.A + "</VideoBitrate>\n"
                              : "<Resolution>" + t.A + "," + t.C + ",1280*720,1920*1080</Resolution>\n<FrameRate>" +
                                    t.A + "," + t.C + ",23.976 fps,25 fps</FrameRate>\n<VideoBitrate>" + t.A + "," +
                                    t.B + "," + t.C + ",2000 kbps</VideoBitrate>\n";
    return open + "<Name>" + icon + " " + code + "</Name>\n<Choices>\n<Description>about " + icon + " (" + code +
           ")</Description>\n" + lists + "<AudioBitrate>" + t.A + "," + t.C +
           ",12.2 kbps,128 kbps</AudioBitrate>\n<SampleRate>" + t.A + ",44100 Hz,48000 Hz</SampleRate>\n<Channel>" +
           t.A + "," + ChannelName(code, 1) + "," + ChannelName(code, 2) + "," + ChannelName(code, 6) +
           "</Channel>\n<AudioEnclist>" + t.A + ",aac,mp3</AudioEnclist>\n" +
           (audio ? "<VideoEnclist/>\n" : "<VideoEnclist>" + t.A + ",h264,ProRes 422 HQ</VideoEnclist>\n") +
           "<Default>\n<Width>" + (audio ? "0" : "-1") + "</Width>\n<Size/>\n<Height>" + (audio ? "0" : "-1") +
           "</Height>\n<Video_Bitrate>-1</Video_Bitrate>\n<Frame_Rate>-1000</Frame_Rate>\n"
           "<Sample_Rate>-1</Sample_Rate>\n<Audio_Bitrate>128000</Audio_Bitrate>\n<Channels>2</Channels>\n"
           "<Interpolation>0</Interpolation>\n<ResizeStyle>0</ResizeStyle>\n<Zoom>" +
           (audio ? "1" : "16:9") +
           "</Zoom>\n<AudioEncoder/>\n<VideoEncoder/>\n<Norm>0</Norm>\n<Formate>0</Formate>\n"
           "</Default>\n</Profile>\n";
}

// A sample catalogue set: three video entries on pages 2 and 3, one audio
// entry on page 4; `change` edits one language's file text.
std::vector<TLintLanguage>
Sample(const std::function<void(const std::string& code, std::string& text)>& change = {},
       const std::function<void(const std::string& code, std::string& lan)>& lanChange = {}) {
    std::vector<TLintLanguage> v;
    for (const std::string& code : kCodes) {
        std::string text = "<Products>\n" + SampleEntry(code, 1, ".mp4", "mp4", 2, false) +
                           SampleEntry(code, 2, ".mkv", "mkv", 2, false) +
                           SampleEntry(code, 3, ".mov", "mov", 3, false) +
                           SampleEntry(code, 4, ".mp3", "mp3", 4, true) + "</Product>\n";
        // The change is made on the whole text before it is split, so it can add or remove lines.
        // Calling an empty std::function throws, hence the test.
        if (change) change(code, text);
        TSampleTexts t = SampleTexts(code);
        // Each key stands on a line of its own with its text in braces on the next. The 6 and 8
        // channel keys are left out on purpose of the rule that lets a table lack them.
        std::string lan = "string_0073\n{" + t.A + "}\nstring_0074\n{" + t.B + "}\nstring_0057\n{" +
                          ChannelName(code, 1) + "}\nstring_0058\n{" + ChannelName(code, 2) + "}\n";
        if (lanChange) lanChange(code, lan);
        TLintLanguage L;
        L.code = code;
        SplitTextLines(text, L.lines);
        L.table.SetText(lan);
        v.push_back(std::move(L));
    }
    return v;
}

// Changes the first occurrence only, so a row that has to change two places calls it twice. A text
// that is not found fails the test and is named in the message. ASSERT_NE leaves just this
// function, which must return void for it.
void Replace(std::string& text, const std::string& from, const std::string& to) {
    size_t p = text.find(from);
    ASSERT_NE(p, std::string::npos) << from;
    text.replace(p, from.size(), to);
}

// Both sample lookups use this one set, so an icon outside it, such as "movx", lacks its tile and
// its button picture at once.
const std::set<std::string> kSampleIcons{"mp4", "mkv", "mov", "mp3"};
bool SampleTile(const std::string& icon) {
    return kSampleIcons.count(icon) > 0;
}
bool SamplePng(const std::string& icon) {
    return kSampleIcons.count(icon) > 0;
}

// A picture file in a folder, its name matched without regard to case (the
// bitmap resources' lookup).
bool PictureIn(const std::string& folder, const std::string& name) {
    // A folder that cannot be opened gives false, so it shows up as missing tile pictures.
    bool found = false;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (plat::SameTextASCII(e->d_name, name + ".png")) found = true;
        closedir(d);
    }
    return found;
}

} // namespace

// This also backs the next test: since the unchanged sample has no problems, whatever is found
// there comes from the row's change.
TEST(CatalogueLintSample, AWellFormedSetPasses) {
    EXPECT_EQ(Joined(LintCatalogues(Sample(), SampleTile, SamplePng)), "");
}

// One authoring fault a row, each in one language's file (or table) only.
TEST(CatalogueLintSample, EveryRuleFindsItsFault) {
    // A row sets either text, to edit the catalogue, or lan, to edit the language table. The
    // nullptr in the other place makes an empty std::function, which the loop tests before
    // calling.
    struct TCase {
        const char* what;
        std::string code; // the language that is changed
        std::function<void(std::string&)> text;
        std::function<void(std::string&)> lan;
        const char* expected; // part of the problem
    };
    // Rows that change "en" also alter the reference, so the other languages may be reported too.
    // That does no harm, because a row looks for its own message and allows further ones.
    const std::vector<TCase> cases = {
        {"an entry fewer", "de", [](std::string& t) { Replace(t, SampleEntry("de", 2, ".mkv", "mkv", 2, false), ""); },
         nullptr, "3 entries, en has 4"},
        {"entries swapped", "fr",
         [](std::string& t) {
             // Both entries remain valid by themselves; only the comparison by position notices
             // the swap.
             std::string a = SampleEntry("fr", 1, ".mp4", "mp4", 2, false),
                         b = SampleEntry("fr", 2, ".mkv", "mkv", 2, false);
             Replace(t, a + b, b + a);
         },
         nullptr, "entry 1 differs from en's"},
        {"another container", "es", [](std::string& t) { Replace(t, "Format=\".mov\"", "Format=\".avi\""); }, nullptr,
         "entry 3 differs"},
        {"a list entry fewer", "jp", [](std::string& t) { Replace(t, ",23.976 fps,25 fps", ",25 fps"); }, nullptr,
         "entry 1 differs"},
        {"a gap in the categories", "en", [](std::string& t) { Replace(t, "categoryid=\"4\"", "categoryid=\"5\""); },
         nullptr, "category 5 follows 3"},
        {"categories not from 2", "en",
         [](std::string& t) {
             // The sample has two entries in category 2 and Replace changes one at a time.
             for (int i = 0; i < 2; ++i)
                 Replace(t, "categoryid=\"2\"", "categoryid=\"1\"");
         },
         nullptr, "the first category is 1, not 2"},
        {"a page past the last", "en",
         [](std::string& t) {
             std::string more;
             // Adds one entry for each category from 5 to 26, which continues the sample's 2 to 4
             // without a gap, so the limit of 25 is what gets broken. The IDs 105 to 126 avoid
             // duplicates.
             for (int c = 5; c <= 26; ++c)
                 more += SampleEntry("en", 100 + c, ".mp4", "mp4", c, false);
             Replace(t, "</Product>", more + "</Product>");
         },
         nullptr, "categories above 25"},
        {"31 entries on a page", "en",
         [](std::string& t) {
             std::string more;
             // Category 3 already holds the .mov entry, so 30 more make 31, one above the limit.
             // The IDs 200 to 229 are new.
             for (int i = 0; i < 30; ++i)
                 more += SampleEntry("en", 200 + i, ".mp4", "mp4", 3, false);
             Replace(t, "</Product>", more + "</Product>");
         },
         nullptr, "category 3 has 31 entries"},
        {"an ID twice", "cht", [](std::string& t) { Replace(t, "ID=\"3\"", "ID=\"2\""); }, nullptr, "used twice"},
        {"no tile picture", "chs", [](std::string& t) { Replace(t, "Icon=\"mov\"", "Icon=\"movx\""); }, nullptr,
         "no tile picture for Icon \"movx\""},
        {"no format-button picture", "chs", [](std::string& t) { Replace(t, "Icon=\"mov\"", "Icon=\"movx\""); },
         nullptr, "no format-button picture Format/movx.png"},
        {"an English channel name in German", "de",
         [](std::string& t) { Replace(t, ChannelName("de", 6), "5.1 surround"); }, nullptr,
         "\"5.1 surround\" is not a channel name"},
        {"a unit the dialog does not write", "en", [](std::string& t) { Replace(t, "128 kbps", "128kbps"); }, nullptr,
         "\"128kbps\" is not a value"},
        {"a rate with trailing zeros", "fr", [](std::string& t) { Replace(t, "25 fps", "25.00 fps"); }, nullptr,
         "\"25.00 fps\" is not a value"},
        {"a blank after a comma", "es", [](std::string& t) { Replace(t, ",44100 Hz", ", 44100 Hz"); }, nullptr,
         "blanks around it"},
        {"the English automatic text in French", "fr",
         [](std::string& t) { Replace(t, "<SampleRate>Auto-fr", "<SampleRate>Auto-en"); }, nullptr,
         "\"Auto-en\" is not a value"},
        {"the custom marker out of place", "en",
         [](std::string& t) { Replace(t, "Auto-en,Orig-en,Custom-en,2000 kbps", "Auto-en,Custom-en,2000 kbps"); },
         nullptr, "\"Custom-en\" is not a value"},
        {"no audio encoder list", "en",
         [](std::string& t) { Replace(t, "<AudioEnclist>Auto-en,aac,mp3</AudioEnclist>\n", ""); }, nullptr,
         "AudioEnclist must be given"},
        {"a size of -2", "en", [](std::string& t) { Replace(t, "<Width>-1</Width>", "<Width>-2</Width>"); }, nullptr,
         "Width and Height must be -1"},
        {"an automatic frame rate of -1", "en",
         [](std::string& t) { Replace(t, "<Frame_Rate>-1000</Frame_Rate>", "<Frame_Rate>-1</Frame_Rate>"); }, nullptr,
         "Frame_Rate must be -1000"},
        {"a malformed file", "jp", [](std::string& t) { Replace(t, "<Height>-1</Height>", "<Height>tall</Height>"); },
         nullptr, "\"Height\" is not a whole number"},
        {"an automatic text beginning with C", "es", nullptr,
         [](std::string& l) { Replace(l, "{Orig-es}", "{Copia-es}"); }, "taken for the custom marker"},
        {"a channel text that differs", "cht", nullptr,
         [](std::string& l) { Replace(l, "{" + ChannelName("cht", 2) + "}", "{Stereo}"); },
         "string_0058 \"Stereo\" differs"},
        {"no automatic text", "de", nullptr, [](std::string& l) { Replace(l, "string_0073", "string_9073"); },
         "needs the automatic texts"},
    };
    for (const TCase& k : cases) {
        SCOPED_TRACE(k.what);
        // Builds all the languages afresh for each row, so no change carries over to the next, and
        // edits only the one the row names.
        auto v = Sample(
            [&](const std::string& code, std::string& text) {
                if (code == k.code && k.text) k.text(text);
            },
            [&](const std::string& code, std::string& lan) {
                if (code == k.code && k.lan) k.lan(lan);
            });
        std::string problems = Joined(LintCatalogues(v, SampleTile, SamplePng));
        // The two searches are independent: the changed language must have some problem, and the
        // expected text must occur somewhere in the output.
        EXPECT_NE(problems.find(k.code + ": "), std::string::npos) << problems;
        EXPECT_NE(problems.find(k.expected), std::string::npos) << problems;
    }
}

TEST(CatalogueLintShipped, EveryLanguageFollowsTheRules) {
    const fs::path formatDir = kSourceRoot / "resources" / "format";
    // Without the resource folder the test is skipped, not failed. Once the folder exists, each
    // language's catalogue has to be there.
    if (!fs::exists(formatDir)) GTEST_SKIP() << "no catalogues in " << formatDir;
    const std::string bin = plat::ExeDir() + "../bin/";
    std::vector<TLintLanguage> languages;
    for (const std::string& code : kCodes) {
        TLintLanguage L;
        L.code = code;
        std::ifstream in(formatDir / CatalogueFileName(code), std::ios::binary);
        ASSERT_TRUE(in) << "no " << CatalogueFileName(code);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        ASSERT_TRUE(SplitTextLines(text, L.lines));
        // Opening this file is not asserted. If it is missing, the table is filled from an empty
        // text and LintCatalogues reports that the automatic texts are needed.
        std::ifstream lan(kSourceRoot / "resources" / "lang" / ("Lan" + code + ".txt"), std::ios::binary);
        L.table.SetText(std::string((std::istreambuf_iterator<char>(lan)), {}));
        languages.push_back(std::move(L));
    }
    // Tiles are matched without regard to case by PictureIn, whereas the button pictures below are
    // looked up by their exact path, so on a case-sensitive file system the Icon must be spelled
    // like the PNG's name.
    auto tile = [&](const std::string& icon) { return PictureIn(bin, icon); };
    auto png = [&](const std::string& icon) { return fs::exists(bin + "Format/" + icon + ".png"); };
    EXPECT_EQ(Joined(LintCatalogues(languages, tile, png)), "");
    // The build copies the catalogues beside the program.
    for (const std::string& code : kCodes)
        EXPECT_TRUE(fs::exists(bin + CatalogueFileName(code))) << CatalogueFileName(code) << " is not in bin/";
}
