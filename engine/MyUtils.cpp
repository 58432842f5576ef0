#include "engine/MyUtils.h"

#include "platform/Exceptions.h"
#include "platform/Format.h"

#include <sys/stat.h>

static bool FileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

plat::LibHandle LoadLibraryFromFolder(const std::string& folder, const std::string& name, int& error,
                                      std::string& errorText) {
    // Always an absolute path when the folder holds the file: the process's
    // directory and search path are never changed; the library's own
    // dependencies resolve through the system.
    std::string file = (!folder.empty() && FileExists(folder + name)) ? folder + name : name;
    plat::LibHandle h = plat::LoadLib(file, errorText);
    if (!h) error = plat::kLoadLibraryError;
    return h;
}

void BindEntryPoint(const std::string& libFileName, plat::LibHandle handle, const char* entryName, bool optional,
                    void*& slot) {
    std::string err;
    slot = plat::GetProcAddr(handle, entryName, err);
    if (!slot && !optional)
        throw plat::Exception(plat::FormatC("Load function %s@%s error: %s", entryName, libFileName.c_str(),
                                            err.c_str()));
}

void FreeLibraryHandle(plat::LibHandle handle) { plat::FreeLib(handle); }
