/*
 * Opens the FFmpeg libraries and a few companion libraries at run time, fills the function
 * pointers in namespace ff from them, and counts the users of each library. A Load finds the file
 * name, opens the file, keeps it mapped, binds its slots and adds a user; the Unload that takes
 * away the last user clears the slots and closes the handle. The row states, settings and hooks
 * are guarded by one recursive mutex, and the methods ending in Locked expect it to be held
 * already. Calls through the slots do not take that mutex, so a component must keep its own Load
 * in force for as long as it uses them.
 */
#include "engine/FFLoad.h"

#include "engine/FFChecked.h"

#include "engine/MyUtils.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Format.h"

#include <dlfcn.h>
#include <link.h>

// --- The slots ---------------------------------------------------------------

#define FF_DEFINE_SLOT(name) decltype(&::name) name = nullptr;
namespace ff {
// Each listed name becomes a null pointer whose type is taken from the header's declaration.
// decltype does not evaluate its operand, so the definitions create no link-time need for the real
// functions.
FF_AVUTIL_ENTRIES(FF_DEFINE_SLOT)
FF_AVUTIL_OPTIONAL_ENTRIES(FF_DEFINE_SLOT)
FF_SWSCALE_ENTRIES(FF_DEFINE_SLOT)
FF_SWSCALE_OPTIONAL_ENTRIES(FF_DEFINE_SLOT)
FF_SWRESAMPLE_ENTRIES(FF_DEFINE_SLOT)
FF_SWRESAMPLE_OPTIONAL_ENTRIES(FF_DEFINE_SLOT)
FF_AVCODEC_ENTRIES(FF_DEFINE_SLOT)
FF_AVCODEC_OPTIONAL_ENTRIES(FF_DEFINE_SLOT)
FF_AVFORMAT_ENTRIES(FF_DEFINE_SLOT)
FF_AVFORMAT_OPTIONAL_ENTRIES(FF_DEFINE_SLOT)
FF_AVFILTER_ENTRIES(FF_DEFINE_SLOT)
FF_AVFILTER_OPTIONAL_ENTRIES(FF_DEFINE_SLOT)
FF_AVDEVICE_ENTRIES(FF_DEFINE_SLOT)
FF_AVDEVICE_OPTIONAL_ENTRIES(FF_DEFINE_SLOT)
FF_LIBC_ENTRIES(FF_DEFINE_SLOT)
FF_LIBC_OPTIONAL_ENTRIES(FF_DEFINE_SLOT)
FF_SDL2_ENTRIES(FF_DEFINE_SLOT)
FF_SDL2_OPTIONAL_ENTRIES(FF_DEFINE_SLOT)
FF_SOUNDTOUCH_ENTRIES(FF_DEFINE_SLOT)
FF_SOUNDTOUCH_OPTIONAL_ENTRIES(FF_DEFINE_SLOT)
} // namespace ff
#undef FF_DEFINE_SLOT

// --- Binders -------------------------------------------------------------------

namespace {

// Goes through a local void* because BindEntryPoint fills an untyped pointer. If it throws, the
// slot keeps its former value and LoadLocked clears the whole row.
template <class F>
void BindSlot(const std::string& libFile, plat::LibHandle h, const char* name, bool optional, F& slot) {
    void* p = nullptr;
    BindEntryPoint(libFile, h, name, optional, p);
    slot = reinterpret_cast<F>(p);
}

using TFixupProc = void (*)(const std::string& libFile, plat::LibHandle h);
using TUnfixProc = void (*)();

// #name makes the symbol looked up and the slot filled share one spelling. These macros use
// libFile and h by name, so the binder's parameters must keep those names.
#define FF_BIND_REQUIRED(name) BindSlot(libFile, h, #name, false, ff::name);
#define FF_BIND_OPTIONAL(name) BindSlot(libFile, h, #name, true, ff::name);
#define FF_CLEAR_SLOT(name) ff::name = nullptr;
// Both functions are generated from the same two lists, so an entry added to a list is bound and
// cleared alike. Unfix can run on a partly bound row, since it merely writes nulls.
#define FF_DEFINE_BINDER(Lib, LIST, OPTIONAL_LIST)                                                                     \
    void Fixup##Lib(const std::string& libFile, plat::LibHandle h) {                                                   \
        LIST(FF_BIND_REQUIRED)                                                                                         \
        OPTIONAL_LIST(FF_BIND_OPTIONAL)                                                                                \
    }                                                                                                                  \
    void Unfix##Lib() {                                                                                                \
        LIST(FF_CLEAR_SLOT)                                                                                            \
        OPTIONAL_LIST(FF_CLEAR_SLOT)                                                                                   \
    }

FF_DEFINE_BINDER(AVUtil, FF_AVUTIL_ENTRIES, FF_AVUTIL_OPTIONAL_ENTRIES)
FF_DEFINE_BINDER(SWScale, FF_SWSCALE_ENTRIES, FF_SWSCALE_OPTIONAL_ENTRIES)
FF_DEFINE_BINDER(SWResample, FF_SWRESAMPLE_ENTRIES, FF_SWRESAMPLE_OPTIONAL_ENTRIES)
FF_DEFINE_BINDER(AVCodec, FF_AVCODEC_ENTRIES, FF_AVCODEC_OPTIONAL_ENTRIES)
FF_DEFINE_BINDER(AVFormat, FF_AVFORMAT_ENTRIES, FF_AVFORMAT_OPTIONAL_ENTRIES)
FF_DEFINE_BINDER(AVFilter, FF_AVFILTER_ENTRIES, FF_AVFILTER_OPTIONAL_ENTRIES)
FF_DEFINE_BINDER(AVDevice, FF_AVDEVICE_ENTRIES, FF_AVDEVICE_OPTIONAL_ENTRIES)
FF_DEFINE_BINDER(LibC, FF_LIBC_ENTRIES, FF_LIBC_OPTIONAL_ENTRIES)
FF_DEFINE_BINDER(SDL2, FF_SDL2_ENTRIES, FF_SDL2_OPTIONAL_ENTRIES)
FF_DEFINE_BINDER(SoundTouch, FF_SOUNDTOUCH_ENTRIES, FF_SOUNDTOUCH_OPTIONAL_ENTRIES)

#undef FF_DEFINE_BINDER
#undef FF_CLEAR_SLOT
#undef FF_BIND_OPTIONAL
#undef FF_BIND_REQUIRED

// One row of the fixed library table.
struct TLibraryItem {
    TLibrary Lib;
    const char* Name; // file name is "lib" + Name + ".so." + Version
    bool SysLib;      // loaded by name through the system search path
    int Version;      // major version for the file name; -1 = none
    int BuildVer;     // packed version of the headers; -1 = none
    TFixupProc Fixup;
    TUnfixProc Unfix;
};

// Row() indexes this table by the enum value, so the rows must stand in the order of TLibrary.
// Major versions come from the headers that also give the slots their types, which ties the file
// name to the matching binary interface. The myUtil row gives "libc.so.6" and the SDL2 row
// "libSDL2-2.0.so.0".
const TLibraryItem kLibraryTable[kLibraryCount] = {
    {TLibrary::avUtil, "avutil", false, LIBAVUTIL_VERSION_MAJOR, LIBAVUTIL_VERSION_INT, FixupAVUtil, UnfixAVUtil},
    {TLibrary::swScale, "swscale", false, LIBSWSCALE_VERSION_MAJOR, LIBSWSCALE_VERSION_INT, FixupSWScale, UnfixSWScale},
    {TLibrary::swResample, "swresample", false, LIBSWRESAMPLE_VERSION_MAJOR, LIBSWRESAMPLE_VERSION_INT, FixupSWResample,
     UnfixSWResample},
    {TLibrary::avCodec, "avcodec", false, LIBAVCODEC_VERSION_MAJOR, LIBAVCODEC_VERSION_INT, FixupAVCodec, UnfixAVCodec},
    {TLibrary::avFormat, "avformat", false, LIBAVFORMAT_VERSION_MAJOR, LIBAVFORMAT_VERSION_INT, FixupAVFormat,
     UnfixAVFormat},
    {TLibrary::avFilter, "avfilter", false, LIBAVFILTER_VERSION_MAJOR, LIBAVFILTER_VERSION_INT, FixupAVFilter,
     UnfixAVFilter},
    {TLibrary::avDevice, "avdevice", false, LIBAVDEVICE_VERSION_MAJOR, LIBAVDEVICE_VERSION_INT, FixupAVDevice,
     UnfixAVDevice},
    {TLibrary::myUtil, "c", true, 6, -1, FixupLibC, UnfixLibC},
    {TLibrary::SDL2, "SDL2-2.0", false, 0, -1, FixupSDL2, UnfixSDL2},
    {TLibrary::libSoundTouch, "SoundTouchDll", false, 1, -1, FixupSoundTouch, UnfixSoundTouch},
};

const TLibraryItem& Row(TLibrary lib) {
    return kLibraryTable[static_cast<int>(lib)];
}

// The order in which sets of libraries are walked: avUtil comes first because the other FFmpeg
// libraries depend on it, and avFormat follows avCodec for the same reason. Every row must appear
// once; a missing one would be skipped silently by Load, and a repeated one would be counted
// twice.
constexpr TLibrary AllRows[kLibraryCount] = {
    TLibrary::avUtil,   TLibrary::swScale,  TLibrary::swResample, TLibrary::avCodec, TLibrary::avFormat,
    TLibrary::avFilter, TLibrary::avDevice, TLibrary::myUtil,     TLibrary::SDL2,    TLibrary::libSoundTouch,
};

// Relies on the FFmpeg libraries holding the lowest enum values, with avDevice as the last of
// them.
bool IsFFmpegRow(TLibrary lib) {
    return static_cast<int>(lib) <= static_cast<int>(TLibrary::avDevice);
}

// A relative folder is made absolute against the current directory, so that
// the library is always opened by an absolute path. Its ".." parts are left
// to the system: through a linked folder they do not lead where the text says.
std::string AbsoluteFolder(const std::string& folder) {
    // An empty folder stays empty, because that is what sends a bare name through the system
    // search path.
    if (folder.empty() || plat::IsAbsolutePath(folder)) return folder;
    return plat::IncludeTrailingPathDelimiter(plat::ExpandFileName(".")) + folder;
}

// The search resumes behind the inserted text, so a replacement that itself contains the searched
// text is not replaced again. The searched text must not be empty: it would match at every
// position and the loop would not end.
std::string ReplaceAll(std::string text, const std::string& what, const std::string& with) {
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + with.size()))
        text.replace(pos, what.size(), with);
    return text;
}

// A library, once opened, stays mapped for the life of the process; releasing
// it drops our handle and clears its slots. Unmapping would pull code from
// under threads and callbacks that may still run it (audio callbacks, worker
// threads, exit handlers), and the libraries' dependencies would leak what
// their initialisers allocate on every load and unload.
void KeepMapped(plat::LibHandle h) {
    struct link_map* map = nullptr;
    // Without a path from the dynamic linker there is nothing to reopen, so the library is left
    // with its ordinary reference count.
    if (dlinfo(h, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name || !*map->l_name) return;
    // RTLD_NOLOAD finds the copy already mapped instead of loading another, and RTLD_NODELETE
    // marks that copy as permanent. The dlclose gives back the extra reference; the mark remains.
    if (void* again = dlopen(map->l_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) dlclose(again);
}

// Unpacks major, minor and micro from one number: 3808612 is 58 * 65536 + 29 * 256 + 100 and gives
// "58.29.100".
std::string VersionStr(unsigned v) {
    return plat::FormatC("%u.%u.%u", v >> 16, (v >> 8) & 0xFF, v & 0xFF);
}

// The version, licence and configuration functions of an FFmpeg row (empty
// for the other rows and while the row is not bound).
struct TInfoFunctions {
    unsigned (*Version)() = nullptr;
    const char* (*License)() = nullptr;
    const char* (*Configuration)() = nullptr;
};

// Copies the slots as they are at this moment. Callers hold FLock from their loaded check until
// the function has been called, so that no other thread can release the row in between.
TInfoFunctions InfoFunctions(TLibrary lib) {
    switch (lib) {
    case TLibrary::avUtil:
        return {ff::avutil_version, ff::avutil_license, ff::avutil_configuration};
    case TLibrary::swScale:
        return {ff::swscale_version, ff::swscale_license, ff::swscale_configuration};
    case TLibrary::swResample:
        return {ff::swresample_version, ff::swresample_license, ff::swresample_configuration};
    case TLibrary::avCodec:
        return {ff::avcodec_version, ff::avcodec_license, ff::avcodec_configuration};
    case TLibrary::avFormat:
        return {ff::avformat_version, ff::avformat_license, ff::avformat_configuration};
    case TLibrary::avFilter:
        return {ff::avfilter_version, ff::avfilter_license, ff::avfilter_configuration};
    case TLibrary::avDevice:
        return {ff::avdevice_version, ff::avdevice_license, ff::avdevice_configuration};
    default:
        return {};
    }
}

// Both an unbound function and a null result become an empty string, since a std::string must not
// be built from a null pointer.
std::string Text(const char* (*fn)()) {
    const char* s = fn ? fn() : nullptr;
    return s ? s : "";
}

} // namespace

// --- TFFLoader ---------------------------------------------------------------

TFFLoader::TFFLoader() = default;

// Libraries still loaded at shut-down stay mapped: their slots remain valid
// for code that runs after the loader during process exit.
TFFLoader::~TFFLoader() = default;

// The local static is built on the first call, and the language makes that construction
// thread-safe.
TFFLoader& FFLoader() {
    static TFFLoader loader;
    return loader;
}

const char* TFFLoader::RowName(TLibrary lib) {
    return Row(lib).Name;
}

bool TFFLoader::IsSysLib(TLibrary lib) {
    return Row(lib).SysLib;
}

std::string TFFLoader::GetLibraryNameLocked(TLibrary lib) const {
    const TLibraryStatus& st = FStatus[static_cast<int>(lib)];
    // A name given through SetLibraryName is used whole, including any folder and version in it.
    if (!st.Name.empty()) return st.Name;
    const TLibraryItem& row = Row(lib);
    std::string name = std::string("lib") + row.Name + ".so";
    // Version 0 is a real suffix, as in the SDL2 row; a negative one leaves the name ending in
    // ".so".
    if (row.Version >= 0) name += "." + std::to_string(row.Version);
    return name;
}

std::string TFFLoader::GetLibraryName(TLibrary lib) const {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    return GetLibraryNameLocked(lib);
}

// The new name counts from the next time the row is opened. An empty name brings back the one
// built from the table.
void TFFLoader::SetLibraryName(TLibrary lib, const std::string& name) {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    TLibraryStatus& st = FStatus[static_cast<int>(lib)];
    // A row in use keeps its loaded file until its last user unloads it.
    if (st.Users == 0) Release(lib);
    st.Name = name;
}

// Opens and binds the row if that is still to be done, then adds one user; a further load of a
// bound row just raises the count. On failure it returns false with FLastErrMsg set, no user added
// and the row closed. freshAVUtil is set to true but not reset, so the caller starts it at false
// and can pass it through several calls.
bool TFFLoader::LoadLocked(TLibrary lib, bool& freshAVUtil) {
    const TLibraryItem& row = Row(lib);
    TLibraryStatus& st = FStatus[static_cast<int>(lib)];
    bool opened = false;
    if (!st.Handle) {
        std::string name = GetLibraryNameLocked(lib);
        std::string folder, file = name;
        // "/opt/ff/libavutil.so" splits into "/opt/ff/" and "libavutil.so"; a name without a slash
        // leaves the folder empty.
        size_t slash = name.rfind('/');
        if (slash != std::string::npos) {
            folder = name.substr(0, slash + 1);
            file = name.substr(slash + 1);
        }
        // The configured path serves names that bring no folder of their own. System libraries are
        // left out, so the C library is not looked for among the FFmpeg files.
        if (folder.empty() && !FLibraryPath.empty() && !row.SysLib)
            folder = plat::IncludeTrailingPathDelimiter(FLibraryPath);
        folder = AbsoluteFolder(folder);

        int error = 0;
        std::string msg;
        plat::LibHandle h = LoadLibraryFromFolder(folder, file, error, msg);
        if (!h) {
            // Show what was tried: the folder's file, or the bare name that
            // went through the system search path.
            std::string shown = (!folder.empty() && plat::FileExists(folder + file)) ? folder + file : file;
            // The message may hold "%1" in place of the file name. It is passed to FormatC as an
            // argument, so other percent signs in it are not read as format codes.
            msg = ReplaceAll(msg, "%1", shown);
            FLastErrMsg = plat::FormatC("Load library %s error(#%d): %s", shown.c_str(), error, msg.c_str());
            return false;
        }
        // Done before binding, so that the library stays mapped even when binding fails and
        // Release closes the handle.
        KeepMapped(h);
        st.Handle = h;
        opened = true;
    }
    if (!st.Fixuped) {
        MOVANTA_ASSERT(row.Fixup != nullptr);
        // A throw part-way leaves the earlier slots filled, so the handler clears the whole row.
        // Fixuped becomes true after the last entry is bound, which makes it mean that the full
        // list was processed.
        try {
            row.Fixup(GetLibraryNameLocked(lib), st.Handle);
            st.Fixuped = true;
        } catch (const std::exception& e) {
            if (row.Unfix) row.Unfix();
            FLastErrMsg = e.what();
        }
    }
    if (!st.Fixuped) {
        // Closes the handle as well, so the next Load starts again from opening the file.
        Release(lib);
        return false;
    }
    ++st.Users;
    // True for an opening in this call, not for a further user. After a complete unload the next
    // load counts as fresh again.
    if (lib == TLibrary::avUtil && opened) freshAVUtil = true;
    return true;
}

// Brings a row back to its unloaded state from any stage, including opened but not bound. It drops
// the user count without looking at it, so callers must first know that nobody uses the row. Slots
// are cleared before the handle is closed.
void TFFLoader::Release(TLibrary lib) {
    const TLibraryItem& row = Row(lib);
    TLibraryStatus& st = FStatus[static_cast<int>(lib)];
    if (st.Fixuped) {
        if (row.Unfix) row.Unfix();
        st.Fixuped = false;
    }
    if (st.Handle) {
        FreeLibraryHandle(st.Handle);
        st.Handle = nullptr;
    }
    st.Users = 0;
}

void TFFLoader::UnloadLocked(TLibrary lib) {
    TLibraryStatus& st = FStatus[static_cast<int>(lib)];
    // A surplus Unload is ignored, which keeps the count from going negative.
    if (st.Users == 0) return;
    if (--st.Users == 0) Release(lib);
}

bool TFFLoader::LoadedLocked(TLibrary lib) const {
    const TLibraryStatus& st = FStatus[static_cast<int>(lib)];
    // The handle is set before the slots are filled, so both are needed for a usable row.
    return st.Handle != nullptr && st.Fixuped;
}

// Chooses the hooks under the lock and runs copies of them after it. The calling thread must not
// hold FLock here: the mutex is recursive, so the inner guard would not really free it and the
// hooks would run locked.
void TFFLoader::RunHooks(bool freshAVUtil) {
    std::function<void()> logHook, bannerHook;
    {
        std::lock_guard<std::recursive_mutex> guard(FLock);
        // Checked again because another thread may have unloaded avUtil since the load finished.
        if (freshAVUtil && FInstallLogger && LoadedLocked(TLibrary::avUtil)) logHook = FAVUtilLoadedHook;
        if (!FBannerShown && FBannerHook) {
            bool all = true;
            for (int i = 0; i <= static_cast<int>(TLibrary::avDevice); ++i)
                all = all && LoadedLocked(static_cast<TLibrary>(i));
            if (all) {
                // Set before the hook runs, so of two threads that finish loading together one
                // shows the banner. While no hook is set the flag stays false, and a later Load
                // can still show it.
                FBannerShown = true;
                bannerHook = FBannerHook;
            }
        }
    }
    // Outside the lock: the hooks log, and logging may wait for other threads.
    if (logHook) logHook();
    if (bannerHook) bannerHook();
}

bool TFFLoader::Load(TLibrary lib) {
    bool freshAVUtil = false, ok;
    {
        std::lock_guard<std::recursive_mutex> guard(FLock);
        ok = LoadLocked(lib, freshAVUtil);
    }
    if (ok) RunHooks(freshAVUtil);
    return ok;
}

// All or nothing: either every library in the set gains a user or none does. The lock is held
// throughout, so other threads do not see a half-loaded set.
bool TFFLoader::Load(TLibraries libs) {
    MOVANTA_ASSERT(!libs.Empty());
    bool freshAVUtil = false;
    {
        std::lock_guard<std::recursive_mutex> guard(FLock);
        TLibraries counted;
        for (TLibrary lib : AllRows) {
            if (!libs.Contains(lib)) continue;
            // If avUtil and avCodec succeed and avFormat fails, the first two lose the user just
            // added: a count that went from 2 to 3 returns to 2. An avUtil opened by this call is
            // closed again, so a later Load reports it as fresh and its hook is not lost.
            if (!LoadLocked(lib, freshAVUtil)) {
                // Take back only the users this call added; libraries that
                // other components hold stay loaded.
                for (TLibrary done : AllRows)
                    if (counted.Contains(done)) UnloadLocked(done);
                return false;
            }
            // Noted after success, because a failed LoadLocked adds no user that could be taken
            // back.
            counted.Include(lib);
        }
    }
    RunHooks(freshAVUtil);
    return true;
}

bool TFFLoader::Loaded(TLibrary lib) const {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    return LoadedLocked(lib);
}

bool TFFLoader::Loaded(TLibraries libs) const {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    // An empty set counts as loaded. One lock covers the whole walk, so the answer describes a
    // single moment.
    for (TLibrary lib : AllRows)
        if (libs.Contains(lib) && !LoadedLocked(lib)) return false;
    return true;
}

// Throws for the first library in table order that is not loaded, and returns quietly otherwise.
void TFFLoader::CheckLibAV(TLibraries libs) const {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    for (TLibrary lib : AllRows)
        if (libs.Contains(lib) && !LoadedLocked(lib))
            throw plat::Exception(plat::FormatC("Library %s not loaded.", Row(lib).Name));
}

// Pairs with one successful Load of the same library. Once the last user is gone the slots are
// null and must not be called.
void TFFLoader::Unload(TLibrary lib) {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    UnloadLocked(lib);
}

void TFFLoader::Unload(TLibraries libs) {
    MOVANTA_ASSERT(!libs.Empty());
    std::lock_guard<std::recursive_mutex> guard(FLock);
    for (TLibrary lib : AllRows)
        if (libs.Contains(lib)) UnloadLocked(lib);
}

int TFFLoader::UserCount(TLibrary lib) const {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    return FStatus[static_cast<int>(lib)].Users;
}

// --- Versions, licences, configurations -----------------------------------------

int TFFLoader::GetLibBuildVer(TLibrary lib) const {
    // Read from the constant table, so it needs neither the lock nor a loaded library.
    return Row(lib).BuildVer;
}

// Gives 0 for a library that is not loaded and for rows outside FFmpeg. The version function is
// called under the lock, so the slot cannot be cleared between check and call.
unsigned TFFLoader::GetLibFileVer(TLibrary lib) const {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    if (!LoadedLocked(lib)) return 0;
    auto version = InfoFunctions(lib).Version;
    return version ? version() : 0;
}

std::string TFFLoader::GetLibBuildVerStr(TLibrary lib) const {
    // The other rows hold -1, which as an unsigned number would print as "65535.255.255".
    if (!IsFFmpegRow(lib)) return "N/A";
    return VersionStr(static_cast<unsigned>(GetLibBuildVer(lib)));
}

std::string TFFLoader::GetLibFileVerStr(TLibrary lib) const {
    if (!IsFFmpegRow(lib)) return "N/A";
    // An FFmpeg library that is not loaded shows as "0.0.0".
    return VersionStr(GetLibFileVer(lib));
}

std::string TFFLoader::GetLibLicense(TLibrary lib) const {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    if (!LoadedLocked(lib)) return "";
    return Text(InfoFunctions(lib).License);
}

std::string TFFLoader::GetLibConfiguration(TLibrary lib) const {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    if (!LoadedLocked(lib)) return "";
    return Text(InfoFunctions(lib).Configuration);
}

// FFmpeg libraries built together report the same configuration text, so a difference means a mix
// of builds. Libraries without a text are skipped, and with fewer than two texts the result is
// true. Each text is fetched under its own lock, so a load or unload on another thread can fall
// between two of them.
bool TFFLoader::CheckLibConfigurations() const {
    static constexpr TLibrary kOrder[] = {TLibrary::avUtil,    TLibrary::avCodec,  TLibrary::avFormat,
                                          TLibrary::avDevice,  TLibrary::avFilter, TLibrary::swScale,
                                          TLibrary::swResample};
    std::string first;
    for (TLibrary lib : kOrder) {
        std::string conf = GetLibConfiguration(lib);
        if (conf.empty()) continue;
        if (first.empty())
            first = conf;
        else if (conf != first)
            return false;
    }
    return true;
}

// --- Lists -------------------------------------------------------------------------

int TFFLoader::GetList(TLibInfoList kind, std::vector<std::string>& lines) {
    // Missing libraries raise an exception here; the -1 below stands for a missing provider.
    CheckLibAV(kLibAVDefault + TLibrary::myUtil);
    TLibInfoListProvider provider;
    {
        std::lock_guard<std::recursive_mutex> guard(FLock);
        // Copied so that it runs outside the lock: building a list then does not hold up other
        // threads, and SetListProvider may replace the original meanwhile.
        provider = FListProvider;
    }
    // Returns before the clear, so the caller's lines are left as they were.
    if (!provider) return -1;
    lines.clear();
    return provider(kind, lines);
}

// This and the following list methods differ in the kind they ask for; the exception and the -1 of
// GetList apply to them all.
int TFFLoader::GetFormats(std::vector<std::string>& lines) {
    return GetList(TLibInfoList::ilFormats, lines);
}
int TFFLoader::GetMuxers(std::vector<std::string>& lines) {
    return GetList(TLibInfoList::ilMuxers, lines);
}
int TFFLoader::GetDemuxers(std::vector<std::string>& lines) {
    return GetList(TLibInfoList::ilDemuxers, lines);
}
int TFFLoader::GetDevices(std::vector<std::string>& lines) {
    return GetList(TLibInfoList::ilDevices, lines);
}
int TFFLoader::GetCodecs(std::vector<std::string>& lines) {
    return GetList(TLibInfoList::ilCodecs, lines);
}
int TFFLoader::GetDecoders(std::vector<std::string>& lines) {
    return GetList(TLibInfoList::ilDecoders, lines);
}
int TFFLoader::GetEncoders(std::vector<std::string>& lines) {
    return GetList(TLibInfoList::ilEncoders, lines);
}
int TFFLoader::GetBSFs(std::vector<std::string>& lines) {
    return GetList(TLibInfoList::ilBSFs, lines);
}
int TFFLoader::GetProtocols(std::vector<std::string>& lines) {
    return GetList(TLibInfoList::ilProtocols, lines);
}
int TFFLoader::GetFilters(std::vector<std::string>& lines) {
    return GetList(TLibInfoList::ilFilters, lines);
}
int TFFLoader::GetPixFmts(std::vector<std::string>& lines) {
    return GetList(TLibInfoList::ilPixFmts, lines);
}
int TFFLoader::GetLayouts(std::vector<std::string>& lines) {
    return GetList(TLibInfoList::ilLayouts, lines);
}
int TFFLoader::GetSampleFmts(std::vector<std::string>& lines) {
    return GetList(TLibInfoList::ilSampleFmts, lines);
}
int TFFLoader::GetDispositions(std::vector<std::string>& lines) {
    return GetList(TLibInfoList::ilDispositions, lines);
}
int TFFLoader::GetColors(std::vector<std::string>& lines) {
    return GetList(TLibInfoList::ilColors, lines);
}

// --- Properties and hooks ---------------------------------------------------------

std::string TFFLoader::LastErrMsg() const {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    // Returned as a copy, since another thread's failed load may overwrite it. A successful Load
    // does not clear it, so it has meaning after a Load that returned false.
    return FLastErrMsg;
}

std::string TFFLoader::LibraryPath() const {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    return FLibraryPath;
}

// Applies to libraries opened from now on; those already open keep their file. An empty path
// leaves bare names to the system search.
void TFFLoader::SetLibraryPath(const std::string& path) {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    FLibraryPath = path;
}

bool TFFLoader::InstallLogger() const {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    return FInstallLogger;
}

void TFFLoader::SetInstallLogger(bool value) {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    // Read when a load has finished, so switching it on later does not run the hook for an avUtil
    // that is already open.
    FInstallLogger = value;
}

// Must be set before avUtil is first loaded; a hook set later waits until avUtil is opened afresh.
void TFFLoader::SetAVUtilLoadedHook(std::function<void()> hook) {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    FAVUtilLoadedHook = std::move(hook);
}

// Can be set late: the next successful Load that finds all the FFmpeg libraries loaded runs it,
// provided no banner was shown before.
void TFFLoader::SetBannerHook(std::function<void()> hook) {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    FBannerHook = std::move(hook);
}

void TFFLoader::SetListProvider(TLibInfoListProvider provider) {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    FListProvider = std::move(provider);
}

namespace ffchecked {

// Does not return. CheckLibAV throws first if the library itself is not loaded; otherwise the
// library is there and just this entry is absent, which the second message says.
void RaiseUnbound(TLibrary lib, const char* name) {
    FFLoader().CheckLibAV(lib);
    throw plat::Exception(plat::FormatC("Entry point %s not found in %s.", name, TFFLoader::RowName(lib)));
}

} // namespace ffchecked
