// Adding files to the converter's task list (ADD_VIDEO without widgets):
// each file is probed with the decoder component, checked, described by one
// TDVDItem (source facts, stream and language lists with their ticks, a
// 170 x 112 thumbnail, the current profile's output settings, the output
// bit-rate and size estimate) and appended to the task list. Also the folder
// walk with its Windows-style masks and the thumbnail fit.
//
// Refusals. A file is refused (counted, and its name reported) when its
// extension is empty or does not occur in the add-file filter text, when the
// decoder cannot open it, when its duration reads under 0.2 s (an unknown
// duration, "N/A", is accepted), when it has neither a video nor an audio
// stream (subtitles, attachments or data alone), when it is sound alone of
// unknown duration of which no audio frame decodes (a WAV without data), or
// when anything else fails while it is probed: a broken, truncated or
// hostile file never stops the other files.
// A name already in the list (byte for byte) is skipped without a report.
// Names are kept byte for byte (any length, not necessarily UTF-8).
//
// The output name is the file name without its extension text and without
// leading dots, so that it is visible (".mp4" alone gives "mp4").
//
// Sound forms of what the first description left open: a source without a
// video stream gets the aspect "0" and an estimate without the source-size
// scaling (no division by a 0 x 0 picture); a MediaInfo bit rate that is no
// whole number is ignored; the language list of the streams stays parallel
// to the display list (an entry per stream); the music picture is used for
// audio-only files without seeking or decoding.
//
// The batch runs on the calling (main) thread and lets the caller's events
// run between the steps of each file (ProcessMessages); when Stopped() says
// so (the window closes) the batch ends after the current step, the file
// being probed is left out and the decoder is closed; when StopBeforeNext()
// says so (Cancel) it ends after the current file.
#pragma once

#include "converter/core/TaskItemRules.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class TDIZuzoziv;
struct TDVDItem;
struct TFormat;
class TDVDItemList;
namespace plat {
class TBitmap;
}
namespace mediainfo {
class TMediaInfo;
}

namespace converter {

constexpr int kThumbWidth = 170, kThumbHeight = 112;
constexpr int64_t kShortestDuration = 200000; // 0.2 s
constexpr int kReportedFailures = 9;

// What the batch needs from the window.
struct TAddVideoContext {
    const TFormat* Profile = nullptr; // the profile at ProfileIndex (null: none)
    int ProfileIndex = -1;
    std::string AllFormatsFilter; // the add-file dialog's whole filter text
    int CompressQuality = 100;
    TOutputSwitches Switches;
    // The default track names ("string_0002", "string_0003"; "%d" = the
    // stream index).
    std::string AudioTrackText = "Audio %d";
    std::string SubtitleTrackText = "Subtitle %d";
    const plat::TBitmap* MusicPicture = nullptr; // thumbnail of audio-only files
    bool UseMediaInfo = true;
    std::function<void()> ProcessMessages;
    std::function<bool()> Stopped;
    // Checked before each next file: true ends the batch there, the files
    // added so far stay (the wait window's Cancel).
    std::function<bool()> StopBeforeNext;
};

struct TAddVideoResult {
    int Added = 0;
    int Skipped = 0; // already in the list
    int Failed = 0;
    // "\r\r" + up to nine names each followed by "\r", then "......".
    std::string FailureText = "\r\r";
    std::vector<std::string> FailedNames; // every refused name
    bool Stopped = false;
    // The compression button's state after the last added file (its profile
    // keeps the source's video bit rate).
    bool CompressEnabled = false;
};

// Adds the files in order to AList. ADecoder must have the decoder
// libraries loaded.
TAddVideoResult AddVideoFiles(TDIZuzoziv& ADecoder, const std::vector<std::string>& AFiles, TDVDItemList& AList,
                              const TAddVideoContext& ACtx);

// Probes one file into a new item; nullptr (with the reason in AError) when
// it is refused. AInfo: an open MediaInfo handle (or null).
std::unique_ptr<TDVDItem> ProbeFile(TDIZuzoziv& ADecoder, mediainfo::TMediaInfo* AInfo, const std::string& AName,
                                    const TAddVideoContext& ACtx, bool& ACompressEnabled, std::string& AError);

// The output estimate of an item for a profile: sets Size_t; returns whether
// the compression button applies (the profile keeps the source's rate).
bool EstimateOutput(TDVDItem& AItem, const TFormat& AProfile, const TAddVideoContext& ACtx);

// Letterboxes a picture into a black box of AWidth x AHeight (in place);
// false and unchanged when it has no size.
bool FitThumbnail(plat::TBitmap& ABitmap, int AWidth, int AHeight);

// Windows file-mask rules: '*' any run, '?' one character, without regard
// to ASCII case; "*.*" matches every name, also one without a dot. AMasks is
// a list separated by ';'.
bool MatchesAnyMask(const std::string& AName, const std::string& AMasks);
// Appends the files of AFolder (hidden ones included) whose names match
// AMasks to AOut, depth first in name order (plat::NameOrderLess: "part2"
// before "part10", the order a merge of numbered parts uses), entering subfolders
// when ARecursive; links to folders are not followed (no loops), names are
// kept byte for byte. Nothing for a folder that does not exist.
void ScanFolder(const std::string& AFolder, const std::string& AMasks, std::vector<std::string>& AOut, bool ARecursive);

// The extension of a name as ExtractFileExt gives it: from the last '.'
// after the last '/', with the dot; "" when none.
std::string FileExtOf(const std::string& AName);

} // namespace converter
