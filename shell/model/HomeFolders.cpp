/*
 * Prepares the settings folder and the output folders, and reports what worked in one record
 * instead of throwing on a failed creation. The settings folder is judged by itself, while the
 * output root is replaced as a whole when one of its six folders fails.
 */
#include "shell/model/HomeFolders.h"

#include "platform/Files.h"

#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace shell {

const char* const kOutputFolders[6] = {"Download_Video/", "MergeVideo/", "Subtitle/",
                                       "OutputVideo/",    "Recorded/",   "SaveImage/"};

namespace {

// A folder with its trailing '/'; empty stays empty (no folder).
std::string FolderName(const std::string& s) {
    return s.empty() ? s : plat::IncludeTrailingPathDelimiter(s);
}

bool MakeDir(const std::string& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // Asks for the end state, because create_directories also returns false for a folder that
    // already exists.
    return std::filesystem::is_directory(dir, ec);
}

// The six output folders under the output root; false when one cannot be made.
bool MakeSix(const std::string& outputRoot) {
    bool ok = true;
    // MakeDir stands before "&& ok", so the remaining folders are still tried after a failure.
    for (const char* f : kOutputFolders)
        ok = MakeDir(outputRoot + f) && ok;
    return ok;
}

} // namespace

THomeFolders MakeHomeFolders(const std::string& configDir, const std::string& outputRoot,
                             const std::string& fallbackOutputRoot) {
    THomeFolders r;
    r.ConfigDir = FolderName(configDir);
    r.OutputRoot = FolderName(outputRoot);
    // Creating files in a folder needs both write and search permission, hence the two access
    // bits.
    r.Made = !r.ConfigDir.empty() && MakeDir(r.ConfigDir) && MakeDir(r.ConfigDir + "Bin/") &&
             ::access(r.ConfigDir.c_str(), W_OK | X_OK) == 0;
    if (!r.OutputRoot.empty() && MakeSix(r.OutputRoot)) return r;
    r.FellBack = true;
    r.OutputRoot = FolderName(fallbackOutputRoot);
    // An empty fallback leaves OutputRoot empty and makes nothing.
    if (!r.OutputRoot.empty()) MakeSix(r.OutputRoot);
    return r;
}

} // namespace shell
