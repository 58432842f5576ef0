// The run-time loader of FFmpeg, the C library, SDL2 and SoundTouch.
//
// The program links none of these libraries: the loader opens them when a
// component asks for them and binds every entry point of engine/FFEntryPoints.h
// into its `ff::` slot. One process-wide instance, FFLoader(), serves every
// component.
//
// Library files (row, file):
//   avUtil libavutil.so.57, swScale libswscale.so.6, swResample
//   libswresample.so.4, avCodec libavcodec.so.59, avFormat libavformat.so.59,
//   avFilter libavfilter.so.8, avDevice libavdevice.so.59 (the majors of the
//   headers we build against), myUtil libc.so.6 (the system C library, always
//   by name through the system), SDL2 libSDL2-2.0.so.0, libSoundTouch
//   libSoundTouchDll.so.1 (SoundTouch's C interface).
//
// Where a library comes from: a LibraryName with a folder names that folder;
// otherwise LibraryPath (the program's data folder; a relative one is taken
// against the current directory) for every row but the C library. When the
// file lies in that folder it is loaded by its absolute path; otherwise by its
// bare name through the system search path. The current directory, PATH and
// LD_LIBRARY_PATH are never changed; a library's own dependencies resolve
// through the system.
//
// Error texts: "Load library %s error(#%d): %s" (shown file, error number,
// dlerror's text), "Load function %s@%s error: %s" (entry point, library file,
// dlerror's text), "Library %s not loaded." (row name). dlopen has no error
// number: the number is always plat::kLoadLibraryError (platform/DynLib.h).
//
// Users and unloading. Every row counts its users:
//   - Load(lib) that succeeds adds one user to the row; the first user opens
//     and binds the library, later ones bind nothing.
//   - Load(set) adds one user to every member. When a member fails, the call
//     takes back exactly the users it added itself, so a library that another
//     component holds stays loaded and bound; only libraries that no one else
//     uses are released.
//   - Unload(lib) / Unload(set) removes one user per member; a library is
//     released (slots cleared, handle closed) when its last user unloads it.
//     Unload of a row without users does nothing.
//   So "loading the encoder set twice binds nothing the second time and
//   succeeds at once" holds, and the second Load counts a second user: balance
//   every successful Load with one Unload of the same set. A component must not
//   skip its Load because Loaded() is already true (it would hold no user and
//   lose the libraries when their loader unloads); it keeps its own flag, loads
//   once and unloads once.
//   LibraryName write on a row that has users keeps the loaded file until the
//   last user unloads it; the new name takes effect on the next load.
//   A released library stays mapped (RTLD_NODELETE): its slots are cleared and
//   our handle dropped, but its code is never unmapped under a thread or
//   callback that may still run it, and its dependencies do not leak their
//   start-up allocations on every load/unload cycle. One consequence: a copy
//   loaded once from a folder keeps its soname in the process, so a later
//   bare-name load of the same soname may find that copy again.
//
// Threads: every method takes the loader's lock, so components may load and
// unload from any thread. The bound slots are read without a lock: a user
// loads first and uses the slots only while it holds its user count.
#pragma once

#include "platform/DynLib.h"

#include "platform/EnumSet.h"

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

// The rows of the library table, in table order.
enum class TLibrary : uint8_t {
    avUtil,
    swScale,
    swResample,
    avCodec,
    avFormat,
    avFilter,
    avDevice,
    myUtil,
    SDL2,
    libSoundTouch,
};

constexpr int kLibraryCount = 10;

// A set of TLibrary: bit i of its mask stands for row i.
using TLibraries = plat::TEnumSet<TLibrary, kLibraryCount>;

// The library sets of the components.
constexpr TLibraries kLibAVDefault = TLibraries::FromMask(0x007F); // the seven FFmpeg libraries (lists, banner)
constexpr TLibraries kLibDecoder = TLibraries::FromMask(0x00FF);   // FFmpeg + C library
constexpr TLibraries kLibEncoder = TLibraries::FromMask(0x00FF);   // FFmpeg + C library (encoder, jobs)
constexpr TLibraries kLibPlayer = TLibraries::FromMask(0x01FF);    // FFmpeg + C library + SDL2

// The capability lists that TFFLoader::GetFormats ... GetColors hand out.
enum class TLibInfoList {
    ilFormats,
    ilMuxers,
    ilDemuxers,
    ilDevices,
    ilCodecs,
    ilDecoders,
    ilEncoders,
    ilBSFs,
    ilProtocols,
    ilFilters,
    ilPixFmts,
    ilLayouts,
    ilSampleFmts,
    ilDispositions,
    ilColors,
};

// Fills `lines` with the text lines of one list and returns their count (or a
// negative FFmpeg error code). Registered by the information options.
using TLibInfoListProvider = std::function<int(TLibInfoList kind, std::vector<std::string>& lines)>;

class TFFLoader {
public:
    TFFLoader();
    ~TFFLoader();
    TFFLoader(const TFFLoader&) = delete;
    TFFLoader& operator=(const TFFLoader&) = delete;

    // Loads (or adds a user to) one library / every member of a set (non-empty;
    // an empty set is an assertion failure). False with LastErrMsg on failure.
    bool Load(TLibrary lib);
    bool Load(TLibraries libs);
    // True when every named library is loaded and bound.
    bool Loaded(TLibrary lib) const;
    bool Loaded(TLibraries libs) const;
    // Raises plat::Exception "Library %s not loaded." for the first member, in
    // table order, that is not loaded.
    void CheckLibAV(TLibraries libs) const;
    // Removes one user per member; releases a library with its last user.
    void Unload(TLibrary lib);
    void Unload(TLibraries libs);

    // The row's file name: the override when set, else "lib" + name + ".so." + major.
    std::string GetLibraryName(TLibrary lib) const;
    void SetLibraryName(TLibrary lib, const std::string& name);

    // Packed version (major << 16 | minor << 8 | micro) of the headers we build
    // against; -1 for the C library, SDL2 and SoundTouch.
    int GetLibBuildVer(TLibrary lib) const;
    // The loaded library's own version (xxx_version()); 0 when not bound or not an FFmpeg row.
    unsigned GetLibFileVer(TLibrary lib) const;
    // "%d.%d.%d" for the FFmpeg rows, "N/A" for the others.
    std::string GetLibBuildVerStr(TLibrary lib) const;
    std::string GetLibFileVerStr(TLibrary lib) const;
    // The library's licence / configuration text; "" when not bound or not an FFmpeg row.
    std::string GetLibLicense(TLibrary lib) const;
    std::string GetLibConfiguration(TLibrary lib) const;
    // True when every FFmpeg library with a configuration text has the same one.
    bool CheckLibConfigurations() const;

    // The capability lists: CheckLibAV(kLibAVDefault + myUtil) first, then the
    // registered provider fills `lines`; the result is the line count, -1 when
    // no provider is registered.
    int GetFormats(std::vector<std::string>& lines);
    int GetMuxers(std::vector<std::string>& lines);
    int GetDemuxers(std::vector<std::string>& lines);
    int GetDevices(std::vector<std::string>& lines);
    int GetCodecs(std::vector<std::string>& lines);
    int GetDecoders(std::vector<std::string>& lines);
    int GetEncoders(std::vector<std::string>& lines);
    int GetBSFs(std::vector<std::string>& lines);
    int GetProtocols(std::vector<std::string>& lines);
    int GetFilters(std::vector<std::string>& lines);
    int GetPixFmts(std::vector<std::string>& lines);
    int GetLayouts(std::vector<std::string>& lines);
    int GetSampleFmts(std::vector<std::string>& lines);
    int GetDispositions(std::vector<std::string>& lines);
    int GetColors(std::vector<std::string>& lines);

    // Number of users of a row (0: not loaded).
    int UserCount(TLibrary lib) const;
    // The row's display name ("avutil", "swscale", ..., "c", "SDL2-2.0", "SoundTouchDll").
    static const char* RowName(TLibrary lib);
    // True for the C library row: always loaded by name through the system.
    static bool IsSysLib(TLibrary lib);

    // Properties.
    std::string LastErrMsg() const;
    std::string LibraryPath() const;
    void SetLibraryPath(const std::string& path);
    bool InstallLogger() const;
    void SetInstallLogger(bool value);

    // Hook points filled by other units.
    // Called after avutil has been opened and bound (each fresh load) while
    // InstallLogger is set: the log worker installs its FFmpeg log callback.
    void SetAVUtilLoadedHook(std::function<void()> hook);
    // Called once per process, the first time the seven FFmpeg libraries are
    // all loaded: logs the library banner.
    void SetBannerHook(std::function<void()> hook);
    // The provider of the capability lists.
    void SetListProvider(TLibInfoListProvider provider);

private:
    struct TLibraryStatus {
        std::string Name; // file name override (may hold a folder); empty = default
        plat::LibHandle Handle = nullptr;
        bool Fixuped = false;
        int Users = 0;
    };

    bool LoadLocked(TLibrary lib, bool& freshAVUtil);
    void UnloadLocked(TLibrary lib);
    void Release(TLibrary lib);
    bool LoadedLocked(TLibrary lib) const;
    std::string GetLibraryNameLocked(TLibrary lib) const;
    void RunHooks(bool freshAVUtil);
    int GetList(TLibInfoList kind, std::vector<std::string>& lines);

    mutable std::recursive_mutex FLock;
    std::array<TLibraryStatus, kLibraryCount> FStatus;
    std::string FLastErrMsg;
    std::string FLibraryPath;
    bool FInstallLogger = true;
    bool FBannerShown = false;
    std::function<void()> FAVUtilLoadedHook;
    std::function<void()> FBannerHook;
    TLibInfoListProvider FListProvider;
};

// The process-wide loader, created on first use (at start-up) and freed at
// shut-down. Libraries still loaded then are not unloaded explicitly.
TFFLoader& FFLoader();
