// What crosses between the program and the download agent besides the
// transport (downloader/core/AgentIpc): the agent's argument lists, the
// receiver state, the splitting of text lines into fields, the numbers in
// them, and the lines the task window reads (task information, progress).
#pragma once

#include "platform/FPU.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct TMYDownload;
namespace plat {
class TBitmap;
}

namespace dl {

// One format of a single video, as the format line gives it.
struct TMYVideoFormat {
    int32_t ID = 0; // 0 video format, 2 audio-only format
    std::string title, code, Format, resolution, Note, size, Bits;
    bool best = false;
    int32_t count = 0;
    int64_t pixs = 0;
    int32_t width = 0, height = 0;
    std::string duration, thumbnails, protocol, timestamp, language;
};

// One entry of a playlist. `bmp` is owned by the list that holds the entry
// (its thumbnail; null or width 0: none).
struct TMYVideoListFormat {
    bool select = false;
    bool Reading = false;
    std::string ID, playlist_index, Title, Duration, Format, resolution, Note, size;
    plat::TBitmap* bmp = nullptr;
    std::string code;
    bool Error = false;
    std::string thumbnails, url, protocol;
};

// Separators of the text lines.
inline constexpr std::string_view kInfoSeparator = "|kelp|";
inline constexpr std::string_view kProgressSeparator = "|";
inline constexpr std::string_view kSubtitleSeparator = "\n";

// Trims characters of code 32 and below at both ends; splits at every
// separator keeping empty inner fields; a last empty piece is dropped.
std::vector<std::string> SplitText(std::string_view text, std::string_view separator);
// Field i, or "" when the line has fewer fields.
std::string Field(const std::vector<std::string>& fields, size_t i);
// The resolution of an entry's width and height fields: "WxH"; only one of
// them: it and "p"; neither (empty or 0): empty, so that an entry without
// one shows nothing (never a lone "x").
std::string ResolutionText(const std::string& width, const std::string& height);

// "%.2d:%.2d:%.2d" of seconds div 3600 (not wrapped), minutes and seconds;
// a negative count shows as "00:00:00".
std::string FormatSeconds(int64_t seconds);

using plat::RoundHalfEven;

// --- decimals ---------------------------------------------------------------
// The agent writes decimals with "."; the user's decimal separator is also
// read, so a value written in the user's form reads back the same. No group
// separators. A text that does not read as a number gives `ok` false and 0.
char DecimalSeparator();            // the user's (LC_NUMERIC of the environment)
void SetDecimalSeparator(char sep); // 0: back to the user's
double ReadDecimal(std::string_view text, bool* ok = nullptr);
// "0.00" with the user's separator (two decimals, halves to even).
std::string FormatDecimal2(double v);
// bytes / 1024 / 1024 as "0.00" followed by "MB ".
std::string FormatMiB(double bytes);

// --- the agent's argument lists ----------------------------------------------

// The format selector of a download: one argument, or the two arguments
// "-f" and a selector (the default form).
struct TSelector {
    std::vector<std::string> Args;
    bool operator==(const TSelector&) const = default;
};

// The argument lists (after the agent's file name), one per job. W is the
// receiving window's handle; url the address; consoleFolder P + "Data1";
// outputTemplate D + T.
std::vector<std::string> FormatsArgs(int32_t w, const std::string& url);
std::vector<std::string> SubtitlesArgs(int32_t w, const std::string& url);
std::vector<std::string> EntryInfoArgs(int32_t w, const std::string& url, const std::string& index);
std::vector<std::string> EntryDownloadArgs(int32_t w, const std::string& url, const TSelector& f,
                                           const std::string& consoleFolder, const std::string& outputTemplate,
                                           const std::string& sub, const std::string& index);
std::vector<std::string> VideoDownloadArgs(int32_t w, const std::string& url, const TSelector& f,
                                           const std::string& consoleFolder, const std::string& outputTemplate,
                                           const std::string& sub, const std::string& languageTitle,
                                           const std::string& languageCode);

// Whether an address may be handed to the agent: http:// or https:// with a
// host, no blank or control character. Otherwise `why` says why not.
bool IsAgentAddress(std::string_view url, std::string* why = nullptr);

// --- receiver state --------------------------------------------------------------

// The three values of a receiving window (written by its message handler on
// the main thread, read by a task thread) and the last task information
// line. `CodeReported` is set by every code message of a run: the window's
// end (LParam 1, WParam 0) sets s_code to 0 only while no code came, so a
// result reported just before the end is never lost.
struct TReceiverState {
    std::atomic<int32_t> s_code{-1};
    std::atomic<int32_t> s_handle{0};
    std::atomic<int32_t> s_process{-1};
    std::atomic<bool> CodeReported{false};

    mutable std::mutex TextLock;
    std::string titles, ext, resolution, duration, thumbnails;

    // Before a run: code -1, process -1, no code reported.
    void ResetRun();
    // WM_PYTHON: LParam 0 code, 1 window, 3 process state; other ignored.
    void OnPython(int64_t wParam, int64_t lParam);
    // A task information line (fields as the format line's).
    void TakeInfoLine(const std::vector<std::string>& fields);
};

// A progress line applied to a row ("|"-separated: percentage, total size,
// remaining time).
void ApplyProgressLine(TMYDownload& row, const std::vector<std::string>& fields);

} // namespace dl
