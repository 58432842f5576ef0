/*
 * Turns a list of track entries into menu rows in one pass, with row i always describing entry i.
 * TrackMenuRows drives it: for a subtitle list with an item it composes the caption, shortens it
 * and decides whether the row is usable, while ticks come from the item's check lists and text
 * widths from the caller's measure function. Nothing is kept between calls, and the item is only
 * read.
 */
#include "converter/core/TrackMenuRows.h"

#include "platform/Files.h"
#include "shell/model/MyType.h"

#include <algorithm>
#include <cctype>

namespace {

bool ContainsTrack(const std::string& s, const char* part) {
    return s.find(part) != std::string::npos;
}

std::string LowerTrack(std::string s) {
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The file-name part of a path written with either separator.
std::string FileNamePartTrack(const std::string& path) {
    size_t p = path.find_last_of("/\\");
    return p == std::string::npos ? path : path.substr(p + 1);
}

// Drops the star and the blanks after it, then the folders: "* /a/b/film.srt" gives "film.srt". An
// entry without a star still loses everything up to its last separator.
std::string EntryFileName(const std::string& entry) {
    std::string s = entry;
    if (!s.empty() && s[0] == '*') {
        s.erase(0, 1);
        while (!s.empty() && s[0] == ' ')
            s.erase(0, 1);
    }
    return FileNamePartTrack(s);
}

bool OneOf(const std::string& ext, std::initializer_list<const char*> list) {
    const std::string e = LowerTrack(ext);
    return std::any_of(list.begin(), list.end(), [&e](const char* x) { return e == x; });
}

} // namespace

std::string SubtitleMenuCaption(const std::string& entry, int index) {
    std::string text;
    if (!entry.empty() && entry[0] == '*') {
        text = EntryFileName(entry);
    } else {
        text = entry;
        // The blank is handled before the comma, so a comma inside the dropped first word does not
        // cut the text: "1,2 eng, x" at index 0 becomes "1-eng".
        if (size_t blank = text.find(' '); blank != std::string::npos) text.erase(0, blank + 1);
        if (size_t comma = text.find(','); comma != std::string::npos) text.erase(comma);
    }
    return std::to_string(index + 1) + "-" + text;
}

bool SubtitleRowDisabled(const TDVDItem& item, const std::string& entry) {
    const bool noPictureSubs = (item.Sub_type && OneOf(item.EXT, {".mp4", ".mov"})) ||
                               OneOf(item.EXT, {".aac", ".ac3", ".eac3", ".mp2", ".mp3", ".wav", ".wma", ".mka", ".au",
                                                ".aiff", ".flac", ".dts", ".m4b", ".m4r", ".m4a"});
    // The entry is searched with regard to case, unlike the extensions above.
    return noPictureSubs &&
           (ContainsTrack(entry, "dvb_") || ContainsTrack(entry, "dvd_") || ContainsTrack(entry, "pgs"));
}

std::string ShortenMenuCaption(const std::string& caption, int width, int text_left, const TTextMeasure& measure) {
    size_t i = 0;
    while (i < caption.size()) {
        size_t n = 1;
        const unsigned char c = static_cast<unsigned char>(caption[i]);
        if (c >= 0xF0)
            n = 4;
        else if (c >= 0xE0)
            n = 3;
        else if (c >= 0xC0)
            n = 2;
        // The lead byte gives the length (0xE4 means 3 bytes); the clamp keeps a sequence cut off
        // at the end inside the string.
        i = std::min(caption.size(), i + n);
        const std::string taken = caption.substr(0, i);
        // With width 200 and text_left 20 the cut comes once the taken text exceeds 150 pixels;
        // the character that crossed the limit stays.
        if (text_left + measure(taken) + 30 > width) return taken + "...";
    }
    return caption;
}

std::vector<TTrackMenuRow> TrackMenuRows(const TDVDItem* item, TTrackMenuKind kind,
                                         const std::vector<std::string>& strings, int width, int text_left,
                                         const TTextMeasure& measure) {
    std::vector<TTrackMenuRow> rows(strings.size());
    for (size_t i = 0; i < strings.size(); ++i) {
        TTrackMenuRow& r = rows[i];
        const std::string& entry = strings[i];
        r.Caption = entry;
        if (item && kind == TTrackMenuKind::Subtitles) {
            r.Caption = ShortenMenuCaption(SubtitleMenuCaption(entry, int(i)), width, text_left, measure);
            r.Enabled = !SubtitleRowDisabled(*item, entry);
        }
        // A check list shorter than the entries leaves the remaining rows at Tick -1.
        if (item && kind == TTrackMenuKind::Subtitles && i < item->Subtitle_list_check.size())
            r.Tick = item->Subtitle_list_check[i] ? 1 : 0;
        if (item && kind == TTrackMenuKind::Audio && i < item->Audio_list_check.size())
            r.Tick = item->Audio_list_check[i] ? 1 : 0;
        r.Hint = EntryFileName(entry);
        r.ShowHint = text_left + measure(r.Hint) > width;
    }
    return rows;
}
