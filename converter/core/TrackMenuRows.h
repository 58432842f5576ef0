// The rows of the converter's pop-up lists: their captions, ticks, enabled
// state and hints, computed without widgets (the converter's makeMenu
// applies them to the rows it builds).
//
// * With no current item every entry stands as it is.
// * The item's subtitle list: an entry "* <path>" (a file the user added)
//   shows its file name; any other loses everything up to its first blank
//   and from its first ',' on; the caption is "<n>-<text>", n counting from
//   1. Picture subtitles ("dvb_", "dvd_", "pgs" in the entry) are disabled
//   when the output cannot carry them: an output of ".mp4" or ".mov" with
//   subtitles as streams, or an audio-only output. Extensions are compared
//   whole and without regard to case. The caption is then shortened to the
//   list's width ("..." at its end), measured with the rows' caption font.
// * The item's subtitle and audio lists tick each row by the item's checks.
// * A row's hint is its entry's file name, shown only when it does not fit.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct TDVDItem;

enum class TTrackMenuKind { Plain, Subtitles, Audio };

struct TTrackMenuRow {
    std::string Caption;
    bool Enabled = true;
    int Tick = -1; // -1: the list's own picture; 0 unticked; 1 ticked
    std::string Hint;
    bool ShowHint = false;
};

// Width in pixels of a text in the rows' caption font.
using TTextMeasure = std::function<int(const std::string&)>;

// The caption of subtitle entry `entry` at 0-based `index`, before shortening.
std::string SubtitleMenuCaption(const std::string& entry, int index);
// Whether a subtitle row is disabled for the item's output.
bool SubtitleRowDisabled(const TDVDItem& item, const std::string& entry);
// Takes characters (whole UTF-8 code points) one by one; as soon as
// text_left + the taken text's width + 30 exceeds width, the taken text
// followed by "..."; otherwise the caption unchanged.
std::string ShortenMenuCaption(const std::string& caption, int width, int text_left, const TTextMeasure& measure);

std::vector<TTrackMenuRow> TrackMenuRows(const TDVDItem* item, TTrackMenuKind kind,
                                         const std::vector<std::string>& strings, int width, int text_left,
                                         const TTextMeasure& measure);
