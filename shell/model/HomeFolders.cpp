#include "shell/model/HomeFolders.h"

#include <filesystem>
#include <system_error>

namespace shell {

const char* const kOutputFolders[6] = {"Download_Video/", "MergeVideo/", "Subtitle/",
                                       "OutputVideo/",    "Recorded/",   "SaveImage/"};

namespace {

std::string WithSlash(std::string s) {
    if (!s.empty() && s.back() != '/')
        s += '/';
    return s;
}

bool MakeDir(const std::string& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return std::filesystem::is_directory(dir, ec);
}

// The seven folders under the two roots; false when one cannot be made.
bool MakeSeven(const std::string& configDir, const std::string& outputRoot) {
    bool ok = MakeDir(configDir);
    for (const char* f : kOutputFolders)
        ok = MakeDir(outputRoot + f) && ok;
    return MakeDir(configDir + "Bin/") && ok;
}

} // namespace

THomeFolders MakeHomeFolders(const std::string& configDir, const std::string& outputRoot,
                             const std::string& programFolder) {
    THomeFolders r;
    r.ConfigDir = WithSlash(configDir);
    r.OutputRoot = WithSlash(outputRoot);
    if (!r.ConfigDir.empty() && !r.OutputRoot.empty() && MakeSeven(r.ConfigDir, r.OutputRoot))
        return r;
    r.FellBack = true;
    r.ConfigDir = r.OutputRoot = WithSlash(programFolder);
    r.Made = !r.ConfigDir.empty() && MakeSeven(r.ConfigDir, r.OutputRoot);
    return r;
}

} // namespace shell
