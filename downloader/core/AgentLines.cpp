/*
 * Reads the split fields of the agent's analysis lines into the caller's TAnalysisLists. Each Take
 * function fetches its fields by position through Field, so a short line gives empty texts, and
 * those mostly become the language texts or a fixed mark. Playlist entry lines must come before
 * their detail lines, because a detail line finds its entry by position in Playlist. Nothing here
 * takes a lock, so calls on the same lists must not overlap.
 */
#include "downloader/core/AgentLines.h"

#include "platform/Text.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cstring>

namespace dl {

namespace {

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// An integer field (not a number: 0).
int32_t Int(const std::string& s) {
    int32_t v = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole field must be digits with an optional minus: "720" gives 720, while "720p", " 720"
    // and an empty field give 0.
    return ec == std::errc() && p == s.data() + s.size() ? v : 0;
}

std::string Seconds(const std::string& field) {
    // A field that is no number reads as 0 and so shows as "00:00:00"; "3725" shows as "01:02:05".
    return FormatSeconds(RoundHalfEven(ReadDecimal(field)));
}

} // namespace

std::string CleanTitle(const std::string& title) {
    std::string s = title;
    // strchr also finds the terminating zero of its set, so without the test for 0 a NUL byte in
    // the title would become "_".
    for (char& c : s)
        if (c != 0 && std::strchr("\"*/:<>?\\|", c)) c = '_';
    return s;
}

void TakeFormatLine(TAnalysisLists& lists, const std::vector<std::string>& f, const TLineTexts& texts,
                    const std::function<void()>& beep) {
    TMYVideoFormat v;
    v.title = CleanTitle(Field(f, 0));
    if (v.title.empty()) v.title = texts.Unknown;
    v.Format = Field(f, 1);
    if (plat::ContainsText(v.Format, "unknown")) v.Format = "UNKNOWN";
    v.width = Int(Field(f, 2));
    v.height = Int(Field(f, 3));
    const std::string duration = Field(f, 4);
    v.duration = duration.empty() ? texts.Unknown : Seconds(duration);
    const std::string size = Field(f, 5);
    v.size = size.empty() ? "--" : FormatMiB(ReadDecimal(size));
    v.Note = Field(f, 6);
    v.thumbnails = Field(f, 7);
    v.code = Field(f, 8);
    v.Bits = Field(f, 9);
    v.protocol = Field(f, 11);
    v.timestamp = Field(f, 12);
    v.language = Field(f, 13);
    // A size from the bit rate and the duration when none was given.
    const std::string zero = FormatDecimal2(0);
    // "--" means no size was given; the zero forms cover a size that was unreadable or rounds to
    // nothing. `zero` comes from FormatDecimal2 so that it carries the same decimal separator as
    // v.size.
    if (v.size == "--" || v.size == zero || v.size == zero + "MB ") {
        bool okRate = false, okDuration = false;
        const double rate = ReadDecimal(v.Bits, &okRate);
        const double secs = ReadDecimal(duration, &okDuration);
        // The rate counts as kilobits per second: 1000 over 60 seconds is 60000 / 8 / 1024 = 7.32,
        // shown as "7.32MB ". Without two readable positive numbers the size stays as it was.
        if (okRate && okDuration && rate > 0 && secs > 0) v.size = FormatDecimal2(rate * secs / 8 / 1024) + "MB ";
    }
    // The language is field 13, so a full line has at least 14 fields. SplitText drops an empty
    // last piece, so a line that ends right after its last separator also lands here.
    if (f.size() < 14) {
        if (beep) beep();
    } else if (!v.language.empty() && Lower(v.language) != "none") {
        const std::string wanted = Lower(v.language);
        // Compared without regard to case, so "EN" after "en" adds nothing and the first spelling
        // stays.
        const bool known = std::any_of(lists.AudioLanguages.begin(), lists.AudioLanguages.end(),
                                       [&](const std::string& l) { return Lower(l) == wanted; });
        if (!known) lists.AudioLanguages.push_back(v.language);
    }
    // With only one side known the other is 0, so the sum is the known one: 0 and 720 give "720p".
    if (v.width != 0 && v.height != 0)
        v.resolution = std::to_string(v.width) + "x" + std::to_string(v.height);
    else if (v.width != 0 || v.height != 0)
        v.resolution = std::to_string(v.width + v.height) + "p";
    else
        v.resolution = texts.Unknown;
    if (plat::ContainsText(v.Note, "audio only")) {
        v.ID = 2;
        ++lists.AudioOnlyCount;
        // Sound has no picture size, so the rounded bit rate takes the place of the resolution set
        // above.
        v.resolution = std::to_string(RoundHalfEven(ReadDecimal(v.Bits))) + " kbps";
    } else {
        v.ID = 0;
    }
    // Inserting in front moves the formats already there, so an index into Formats does not
    // survive the next line.
    lists.Formats.insert(lists.Formats.begin(), std::move(v));
}

// Entries are appended in the order they arrive and are not checked for duplicates; that order is
// what the positions in detail lines count on.
void TakePlaylistEntryLine(TAnalysisLists& lists, const std::vector<std::string>& f, const TLineTexts& texts) {
    TMYVideoListFormat e;
    e.select = true;
    e.Title = CleanTitle(Field(f, 0));
    if (e.Title.empty()) e.Title = texts.Unknown;
    e.Format = Field(f, 1);
    if (e.Format.empty()) e.Format = texts.Unknown;
    const std::string duration = Field(f, 4);
    e.Duration = (duration.empty() || duration == "None") ? texts.Unknown : Seconds(duration);
    const std::string size = Field(f, 5);
    e.size = size.empty() ? texts.NoSize : FormatMiB(ReadDecimal(size));
    e.Note = Field(f, 6);
    e.thumbnails = Field(f, 7);
    e.playlist_index = Field(f, 8);
    e.url = Field(f, 10);
    e.code = kPlaylistEntryCode;
    e.resolution = texts.Unknown;
    if (plat::ContainsText(e.Note, "audio only")) {
        ++lists.AudioOnlyCount;
        e.resolution = Field(f, 9) + "k";
    }
    lists.Playlist.push_back(std::move(e));
}

// Field 6 is the zero-based position here, not the note as in the other lines. Every check on it
// comes before the first change, so a refused line leaves the lists alone.
int TakePlaylistDetailLine(TAnalysisLists& lists, const std::vector<std::string>& f, const TLineTexts& texts) {
    const std::string position = Field(f, 6);
    if (position.empty()) return -1;
    int32_t pos = -1;
    const auto [p, ec] = std::from_chars(position.data(), position.data() + position.size(), pos);
    // The test for a negative position must come before the cast, which would turn it into a huge
    // index.
    if (ec != std::errc() || p != position.data() + position.size() || pos < 0 ||
        static_cast<size_t>(pos) >= lists.Playlist.size())
        return -1;
    // Set for failed entries too: position 4 gives 5.
    lists.LastDetailed = pos + 1;
    TMYVideoListFormat& e = lists.Playlist[static_cast<size_t>(pos)];
    if (Field(f, 0) != "error") {
        e.Title = CleanTitle(Field(f, 0));
        if (e.Title.empty()) e.Title = texts.Unknown;
        e.ID.clear();
        e.Format = Field(f, 1).empty() ? texts.Unknown : Field(f, 1);
        e.Duration = Field(f, 4).empty() ? texts.Unknown : Seconds(Field(f, 4));
        e.size = Field(f, 5).empty() ? texts.NoSize : FormatMiB(ReadDecimal(Field(f, 5)));
        e.thumbnails = Field(f, 7);
        e.resolution = ResolutionText(Field(f, 2), Field(f, 3));
        // e.Note still holds what the entry line brought, as this line has no note of its own.
        if (plat::ContainsText(e.Note, "audio only")) {
            ++lists.AudioOnlyCount;
            e.resolution = Field(f, 9) + " kbps";
        }
    } else {
        e.Title = texts.FailedEntry;
        e.Error = true;
        ++lists.FailedCount;
        e.Format = e.Duration = e.size = e.Note = e.thumbnails = e.code = e.resolution = "-";
    }
    return pos;
}

// Looks for the header line first and returns with the lists unchanged when there is none. Base
// and suffix are pushed in pairs, so both lists keep the same length and order.
void TakeSubtitleList(TAnalysisLists& lists, const std::string& text) {
    const std::vector<std::string> lines = SplitText(text, kSubtitleSeparator);
    size_t i = 0;
    while (i < lines.size() && !(plat::ContainsText(lines[i], "Language") && plat::ContainsText(lines[i], "Formats")))
        ++i;
    if (i == lines.size()) return;
    auto codeOf = [](const std::string& line) { return line.substr(0, line.find(' ')); };
    auto split = [](const std::string& code, std::string& base, std::string& suffix) {
        const size_t dash = code.find('-');
        // The suffix counts with its dash and needs five characters: "zh-Hans" splits into "zh"
        // and "-Hans", while "en-US" stays whole.
        if (dash != std::string::npos && code.size() - dash >= 5) {
            base = code.substr(0, dash);
            suffix = code.substr(dash);
        } else {
            base = code;
            suffix.clear();
        }
    };
    std::string preferredBase, preferredSuffix;
    bool preferred = false;
    // Only this marker empties the lists; without it the languages are added to those already
    // there. The line after the header then names the preferred language and is taken even without
    // a ", ".
    if (plat::ContainsText(lines[i], "firstsub")) {
        lists.SubLanguages.clear();
        lists.SubSuffixes.clear();
        if (i + 1 < lines.size()) {
            split(codeOf(lines[i + 1]), preferredBase, preferredSuffix);
            preferred = true;
            ++i;
        }
    }
    // The first step passes the header, or the preferred line when there was one.
    for (++i; i < lines.size(); ++i) {
        if (!plat::ContainsText(lines[i], ", ")) continue;
        std::string base, suffix;
        split(codeOf(lines[i]), base, suffix);
        lists.SubLanguages.push_back(base);
        lists.SubSuffixes.push_back(suffix);
    }
    // Put in front only after the loop, so it comes first whatever the order of the list; it may
    // appear again further down.
    if (preferred) {
        lists.SubLanguages.insert(lists.SubLanguages.begin(), preferredBase);
        lists.SubSuffixes.insert(lists.SubSuffixes.begin(), preferredSuffix);
    }
}

} // namespace dl
