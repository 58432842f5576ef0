/*
 * Picks paths and window layouts as plain values, so that the windows only have to apply them.
 * ConfigIniFile and CacheFile read the shared folder globals; the other functions work from their
 * arguments. For the end-of-task window, the result of EndTipFolder suits the folder argument of
 * EndTipOpenTarget, which falls back on it when the last output file leads nowhere.
 */
#include "shell/model/CommonWindows.h"

#include "platform/Files.h"
#include "platform/IniFiles.h"

#include <cstdio>
#include <memory>

namespace shell {

std::string ConfigDir;
std::string OutputRoot;
std::string LastOutputFile;
int FinishedCount = 0;
std::string CacheDir;
std::string DataDir;

std::string ConfigIniFile() {
    return ConfigDir.empty() ? std::string() : plat::IncludeTrailingPathDelimiter(ConfigDir) + "config.ini";
}

std::string CacheFile(const std::string& name) {
    // The folder is made on each call, so a cache deleted while the program runs comes back.
    if (!CacheDir.empty() && plat::ForceDirectories(CacheDir))
        return plat::IncludeTrailingPathDelimiter(CacheDir) + name;
    // Joined without adding a separator, so ConfigDir must already end with '/'. With both folders
    // empty the bare name remains, relative to the working directory.
    return ConfigDir + name;
}

std::vector<std::string> SplitMessageLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            // Takes CR LF as one break: "a\r\nb" gives "a" and "b", where stopping at the CR alone
            // would add an empty line between them.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            line += c;
        }
    }
    // Added even when empty, so the result has at least one line: "" gives one empty line and
    // "a\n" gives "a" and "".
    lines.push_back(line);
    return lines;
}

bool TipLayoutForTag(intptr_t tag, TTipLayout& layout) {
    switch (tag) {
    case 0:
        // Cancel is hidden here, so its old position is passed through unchanged.
        layout = {true, 270, false, layout.cancelLeft, false};
        return true;
    case 1:
        layout = {true, 209, true, 362, false};
        return true;
    case 2:
        layout = {true, 209, true, 32, false};
        return true;
    case 9:
        layout = {true, 270, false, layout.cancelLeft, true};
        return true;
    default:
        return false;
    }
}

namespace {

std::string DefaultFolder(const std::string& outputRoot, const char* sub, const std::string& programFolder) {
    std::string folder = outputRoot.empty() ? std::string() : plat::IncludeTrailingPathDelimiter(outputRoot) + sub;
    // Only the default is tested for existence; a folder read from config.ini is returned as it
    // stands.
    if (folder.empty() || !plat::DirectoryExists(folder)) return plat::IncludeTrailingPathDelimiter(programFolder);
    return folder;
}

} // namespace

std::string EndTipFolder(const std::string& configIni, const std::string& outputRoot, bool converterShowing,
                         const std::string& programFolder) {
    const char* key = converterShowing ? "OutputDIR" : "DownFilePath";
    std::string def = DefaultFolder(outputRoot, converterShowing ? "OutputVideo/" : "Download_Video/", programFolder);
    if (configIni.empty()) return def;
    return plat::TIniFile(configIni).ReadString("Setup", key, def);
}

TEndTipTarget EndTipOpenTarget(const std::string& lastOutputFile, const std::string& folder) {
    if (lastOutputFile.empty()) return {TEndTipTarget::etOpenFolder, folder};
    if (plat::FileExists(lastOutputFile) && !plat::DirectoryExists(lastOutputFile))
        return {TEndTipTarget::etShowFile, lastOutputFile};
    // Reached when the file is gone or the name is a folder: "/v/a.mp4" leads to "/v/".
    std::string own = plat::ExtractFilePath(lastOutputFile);
    if (!own.empty() && plat::DirectoryExists(own)) return {TEndTipTarget::etOpenFolder, own};
    return {TEndTipTarget::etOpenFolder, folder};
}

bool SaveLogLines(const std::string& fileName, const std::vector<std::string>& lines) {
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(fileName.c_str(), "wb"), &std::fclose);
    if (!f) return false;
    for (const std::string& l : lines)
        if (std::fwrite(l.data(), 1, l.size(), f.get()) != l.size() || std::fputc('\n', f.get()) == EOF) return false;
    // Buffered text may fail to reach the disk only at closing, so that result counts too.
    // Releasing the pointer first keeps the file from being closed twice.
    return std::fclose(f.release()) == 0;
}

} // namespace shell
