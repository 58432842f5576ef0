// Where the program keeps its settings and its output: the configuration
// folder (config.ini, User.ini, Bin/) and the output root with its six
// output folders. Made at the home window's creation.
#pragma once

#include <string>

namespace shell {

// The six output folders of the output root, with their trailing '/'.
extern const char* const kOutputFolders[6];

struct THomeFolders {
    std::string ConfigDir;  // ends with '/'
    std::string OutputRoot; // ends with '/'
    bool FellBack = false;  // the output root is the fallback one
    bool Made = true;       // false: the configuration folder cannot be written
};

// configDir and outputRoot as wanted (a trailing '/' is added when missing).
// The configuration folder and its Bin/ are made (missing parents too);
// Made is false when that fails or the folder cannot be written: settings
// cannot be saved, and ConfigDir stays what was asked for (the program's
// own folder is never written). The six output folders are made under
// outputRoot, or under fallbackOutputRoot (FellBack) when they cannot be.
THomeFolders MakeHomeFolders(const std::string& configDir, const std::string& outputRoot,
                             const std::string& fallbackOutputRoot);

} // namespace shell
