// What the new-download window decides without widgets: the lines of an
// analysis (formats of a single video, playlist entries and their details,
// the subtitle list), the language name table, the rows that OK hands to the
// download list, the thumbnail address rules and which addresses may be
// analysed at all.
//
// Everything here runs on the main thread (the window's message handler and
// its handlers); nothing is shared with a worker thread.
#pragma once

#include "downloader/core/AgentLines.h"
#include "downloader/core/AgentProtocol.h"
#include "shell/model/MyType.h"
#include "shell/model/WebUtils.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace dl {

// --- the language name table -------------------------------------------------

// The 121 lines "code > native name" in table order (Sub_Lan_list).
const std::vector<std::string>& SubLanList();
// The display text of a language code: the rest of the first table line
// that begins with the code followed by " >" (it starts with a blank); the
// code itself when no line does.
std::string LanguageDisplayText(const std::string& code);
// The code of a display text: the part before ">" (trimmed) of the first
// line whose part after ">" (trimmed) equals the text exactly; the text
// itself (trimmed) when no line matches. So a code that is not in the table,
// shown as itself, gives itself back and never another language whose name
// merely contains it.
std::string LanguageCodeOfText(const std::string& text);

// --- the analysis lists ------------------------------------------------------
// The lists and their lines are those of downloader/core/AgentLines; the
// window adds these.

// The lines' texts from the language table.
TLineTexts LineTexts();
// A new analysis: everything empty, the audio list holding only
// `audioDefault` (the text of "string_05122").
void ResetLists(TAnalysisLists& lists, const std::string& audioDefault);
// Sorts the subtitle languages by code, each keeping its suffix; returns
// where the preferred language (the first before sorting) went (-1: none).
int SortSubtitles(TAnalysisLists& lists);
// The formats of an ID (0 video, 2 audio-only) in list order.
int CountOf(const TAnalysisLists& lists, int32_t id);
const TMYVideoFormat* NthOf(const TAnalysisLists& lists, int32_t id, int n);

// --- OK ------------------------------------------------------------------------

// What the window shows when OK is pressed.
struct TSingleChoice {
    std::string Url;   // Edit1's text
    int VideoRow = -1; // chosen row of the video list
    int AudioRow = -1; // chosen row of the audio list
    bool WithSubtitles = false;
    std::string SubtitleText; // the subtitle button's caption
    int SubtitleTag = -1;     // its tag: the position of its language
    std::string AudioText;    // the audio button's caption
};

// The row of a single video, or false when neither list has a chosen row.
// `ico` stays null (the window sets the thumbnail).
bool SingleVideoRow(const TAnalysisLists& lists, const TSingleChoice& choice, TMYDownload& row);
// The subtitle code of a choice (code of the button's language, plus its
// suffix when the suffix list has entries).
std::string SubtitleCode(const TAnalysisLists& lists, const TSingleChoice& choice);
// The rows of the ticked entries without error, in list order (`ico` null;
// the window sets each entry's thumbnail). `url` is no longer the page of
// the list but each entry's own.
std::vector<TMYDownload> PlaylistRows(const TAnalysisLists& lists, std::vector<int>* entryOfRow = nullptr);
// Whether a row of `rows` already has this address.
bool ListHasUrl(const std::vector<const TMYDownload*>& rows, const std::string& url);
// A name not yet in the list: when a row has the same OutName, "_" and the
// list's row count are appended; then "_" and the next number until free
// (so two rows never share a name).
std::string UniqueRowName(const std::vector<const TMYDownload*>& rows, const std::string& name);

// --- addresses -------------------------------------------------------------------

// Whether the address may be analysed: http(s) with a host, no blank or
// control character; an address beginning with "-" or a file:// address is
// refused as such. `why` is the reason in English (for the log).
bool IsAnalysableAddress(const std::string& url, std::string* why = nullptr);

// The thumbnail address of a single video's first format: cut at a "?"
// standing above position 4 when the four characters before it are ".jpg"
// and the address holds neither "size" nor "quality".
std::string FormatThumbnailAddress(const std::string& url);
// The thumbnail address of a playlist entry: cut at its first "?".
std::string EntryThumbnailAddress(const std::string& url);
// The extension of a thumbnail address (from its last "."; ".jpg" when that
// has 7 or more characters, holds "/" or is missing).
std::string ThumbnailExtension(const std::string& url);

// A thumbnail fetch ends within this time, whatever the server's pace (a
// large poster sent slowly would otherwise hold the window's OK).
constexpr int kThumbnailTimeLimitMs = 5000;
// The web options of a thumbnail fetch: at most 10 MiB, a 5 s connect and
// stall limit, and the overall time limit above; the fetch also ends as
// soon as `abandoned` says so (it is asked about once a second or more
// often while the transfer runs; may be empty).
TWebOptions ThumbnailWebOptions(std::function<bool()> abandoned = {});

} // namespace dl
