// The analysis lines of the agent, read into the new-download window's
// lists (without widgets): format lines of a single video, playlist entry
// and entry detail lines, and the subtitle list text. Each takes a line
// already split by SplitText (the subtitle list: the whole text).
#pragma once

#include "downloader/core/AgentProtocol.h"

#include <functional>
#include <string>
#include <vector>

namespace dl {

// The language texts the lines use.
struct TLineTexts {
    std::string Unknown;     // "string_0028"
    std::string NoSize;      // "string_0088"
    std::string FailedEntry; // "string_0666"
};

// What the analysis lines fill. The window keeps one of these for as long
// as it lives and empties it for each new analysis; `AudioLanguages`
// starts with the "no language" text ("string_05122"), which the window
// puts there. Playlist entries' pictures (`bmp`) belong to the window.
struct TAnalysisLists {
    std::vector<TMYVideoFormat> Formats; // the newest line first
    std::vector<TMYVideoListFormat> Playlist;
    std::vector<std::string> AudioLanguages;
    std::vector<std::string> SubLanguages, SubSuffixes; // paired
    int AudioOnlyCount = 0;
    int FailedCount = 0;
    int LastDetailed = 0; // the last detailed position + 1
};

// The default selector of a playlist entry.
inline constexpr const char* kPlaylistEntryCode = "bv*[ext=mp4]+ba[ext=m4a]/b[ext=mp4]/bv*+ba/b";

// Each of double quote, *, /, :, <, >, ?, backslash and | becomes "_".
std::string CleanTitle(const std::string& title);

// A format line (code 1). `beep` sounds for a line without its language
// field.
void TakeFormatLine(TAnalysisLists& lists, const std::vector<std::string>& fields, const TLineTexts& texts,
                    const std::function<void()>& beep);
// A playlist entry line (code 2).
void TakePlaylistEntryLine(TAnalysisLists& lists, const std::vector<std::string>& fields, const TLineTexts& texts);
// A playlist entry detail line (code 4). Returns the entry's position, or
// -1 when the line names none (nothing changes then).
int TakePlaylistDetailLine(TAnalysisLists& lists, const std::vector<std::string>& fields, const TLineTexts& texts);
// The subtitle list text (code 3).
void TakeSubtitleList(TAnalysisLists& lists, const std::string& text);

} // namespace dl
