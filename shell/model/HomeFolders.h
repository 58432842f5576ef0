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
    bool FellBack = false;  // both are the program folder
    bool Made = true;       // false: not even the program folder could hold them
};

// configDir and outputRoot as wanted (a trailing '/' is added when missing).
// When the configuration folder exists or can be made, the six output
// folders and ConfigDir + "Bin/" are made (missing parents too); when the
// configuration folder or the output folders cannot be made, both fall back
// to the program folder and the seven folders are made there. Made is false
// when that fails too.
THomeFolders MakeHomeFolders(const std::string& configDir, const std::string& outputRoot,
                             const std::string& programFolder);

} // namespace shell
