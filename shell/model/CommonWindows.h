// What the common windows (message box, log, wait and end-of-task windows)
// decide without widgets: the message box's button layout by its tag, the
// lines of a message, where the end-of-task window's open button leads and
// how the log is saved. Also the home window's globals these windows read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace shell {

// Globals of the home window: the configuration folder (holding config.ini)
// and the output root, each with a trailing '/' (empty: not fixed yet, so
// config.ini is not read and the program folder stands in); the last output
// file of a run or download and the number of finished items.
extern std::string ConfigDir;
extern std::string OutputRoot;
extern std::string LastOutputFile;
extern int FinishedCount;
// The user's folder for throw-away files ($XDG_CACHE_HOME/movanta/: the
// thumbnails) and for the program's own data ($XDG_DATA_HOME/movanta/: the
// downloaded agent), each with a trailing '/'; set by the home window
// (empty: ConfigDir stands in).
extern std::string CacheDir;
extern std::string DataDir;

// config.ini of ConfigDir (empty when ConfigDir is).
std::string ConfigIniFile();
// A throw-away file's name in CacheDir (made when missing), or in ConfigDir
// when there is no cache folder.
std::string CacheFile(const std::string& name);

// The lines of a message: split at every carriage return (CR, LF and CR LF
// each end a line); the text after the last break is the last line.
std::vector<std::string> SplitMessageLines(const std::string& text);

// The message box's buttons by its tag: 0 OK alone, 1 OK and Cancel, 2 the
// same with Cancel on the left, 9 OK with the error's detail block. Other
// tags keep the buttons as the previous message left them (false).
struct TTipLayout {
    bool okVisible = true;
    int okLeft = 270;
    bool cancelVisible = false;
    int cancelLeft = 362;
    bool detail = false;
    bool operator==(const TTipLayout&) const = default;
};
bool TipLayoutForTag(intptr_t tag, TTipLayout& layout);

// The folder the end-of-task window opens: [Setup] "OutputDIR" of config.ini
// with the default OutputRoot + "OutputVideo/" after a conversion; [Setup]
// "DownFilePath" with the default OutputRoot + "Download_Video/" after a
// download (the converter window not showing). A default folder that does
// not exist gives the program folder.
std::string EndTipFolder(const std::string& configIni, const std::string& outputRoot, bool converterShowing,
                         const std::string& programFolder);

// What the open button does with the last output file: an empty name opens
// the folder; an existing file is shown selected in its folder; a file that
// is gone opens its folder, or the output folder when that is gone too.
struct TEndTipTarget {
    enum TKind { etOpenFolder, etShowFile } Kind = etOpenFolder;
    std::string Path;
    bool operator==(const TEndTipTarget&) const = default;
};
TEndTipTarget EndTipOpenTarget(const std::string& lastOutputFile, const std::string& folder);

// Writes the log's lines to a file as UTF-8 (one LF after each line),
// replacing an existing file. False when it cannot be written.
bool SaveLogLines(const std::string& fileName, const std::vector<std::string>& lines);

} // namespace shell
