// libstatus: loads the FFmpeg libraries, SDL2 and SoundTouch through the
// library loader and prints its status table.
//
// The libraries are looked for first in the program's data folder, the
// folder "data/" beside the executable; what is not there comes from the
// system search path. Exit code 0 when the FFmpeg set (the seven FFmpeg
// libraries and the C library) loaded, 1 otherwise.
#include "engine/EngineStartup.h"
#include "engine/FFEntryPoints.h"
#include "engine/FFLoad.h"
#include "platform/Files.h"

#include <cstdio>
#include <dlfcn.h>
#include <string>

namespace {

// The file an entry point was bound from.
template <class F> std::string MappedFile(F fn) {
    Dl_info info{};
    if (!fn || !dladdr(reinterpret_cast<void*>(fn), &info) || !info.dli_fname) return "-";
    return info.dli_fname;
}

// One bound entry point of each row, to show where the row came from.
std::string MappedFileOf(TLibrary lib) {
    switch (lib) {
    case TLibrary::avUtil:
        return MappedFile(ff::avutil_version);
    case TLibrary::swScale:
        return MappedFile(ff::swscale_version);
    case TLibrary::swResample:
        return MappedFile(ff::swresample_version);
    case TLibrary::avCodec:
        return MappedFile(ff::avcodec_version);
    case TLibrary::avFormat:
        return MappedFile(ff::avformat_version);
    case TLibrary::avFilter:
        return MappedFile(ff::avfilter_version);
    case TLibrary::avDevice:
        return MappedFile(ff::avdevice_version);
    case TLibrary::myUtil:
        return MappedFile(ff::vsnprintf);
    case TLibrary::SDL2:
        return MappedFile(ff::SDL_GetVersion);
    case TLibrary::libSoundTouch:
        return MappedFile(ff::soundtouch_getVersionString);
    }
    return "-";
}

// The loaded version: the loader's for the FFmpeg rows, the library's own
// report for SDL2 and SoundTouch.
std::string LoadedVersion(TLibrary lib) {
    if (!FFLoader().Loaded(lib)) return "-";
    if (lib == TLibrary::SDL2) {
        SDL_version v{};
        ff::SDL_GetVersion(&v);
        return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
    }
    if (lib == TLibrary::libSoundTouch) return ff::soundtouch_getVersionString();
    return FFLoader().GetLibFileVerStr(lib);
}

} // namespace

int main() {
    EngineStartup();
    const std::string dataFolder = plat::ResourceDir() + "data/";
    FFLoader().SetLibraryPath(dataFolder);

    std::printf("Library folder: %s\n\n", dataFolder.c_str());
    std::printf("%-14s %-24s %-11s %-11s %-7s %s\n", "Library", "File", "Build", "Loaded", "Status", "From");
    for (int i = 0; i < kLibraryCount; ++i) {
        TLibrary lib = static_cast<TLibrary>(i);
        bool ok = FFLoader().Load(lib);
        std::printf("%-14s %-24s %-11s %-11s %-7s %s\n", TFFLoader::RowName(lib),
                    FFLoader().GetLibraryName(lib).c_str(), FFLoader().GetLibBuildVerStr(lib).c_str(),
                    LoadedVersion(lib).c_str(), ok ? "yes" : "no",
                    ok ? MappedFileOf(lib).c_str() : FFLoader().LastErrMsg().c_str());
    }

    const bool ffmpegLoaded = FFLoader().Loaded(kLibEncoder);
    std::printf("\nConfigurations agree: %s\n", FFLoader().CheckLibConfigurations() ? "yes" : "no");
    if (ffmpegLoaded) std::printf("License: %s\n", FFLoader().GetLibLicense(TLibrary::avUtil).c_str());
    std::printf("FFmpeg libraries: %s\n", ffmpegLoaded ? "loaded" : "NOT loaded");
    EngineShutdown();
    return ffmpegLoaded ? 0 : 1;
}
