/*
 * Keeps one SDL session running for a set of client objects. The first client's Init starts SDL
 * with the requested drivers; later clients only join, adding video if it is not running yet, and
 * when the last one leaves, the before-quit hook runs and the subsystems are released. Between
 * calls FClients is non-empty exactly while FInitFlags is nonzero. FLock guards this state and is
 * recursive because the public methods call one another while holding it. SDL is reached through
 * function pointers that stay null until the library is loaded.
 */
#include "media/SDLLoader.h"

#include "engine/FFEntryPoints.h"
#include "platform/Files.h"
#include "platform/Format.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>

namespace {

// A driver variable of SDL's and what the user had in it before a driver
// setting of this program replaced it.
struct TSDLDriverVariable {
    const char* Name;
    bool Ours = false;               // the program's setting is in the variable
    std::optional<std::string> User; // the user's value it replaced (nullopt: not set)
    std::string Setting;             // the setting put there
};
// Separate from a loader's FLock because the environment variables and the two records below
// belong to the whole process.
std::mutex gSDLDriverEnvLock;
TSDLDriverVariable gSDLAudioVariable{"SDL_AUDIODRIVER", false, std::nullopt, {}};
TSDLDriverVariable gSDLVideoVariable{"SDL_VIDEODRIVER", false, std::nullopt, {}};

// A driver setting goes into SDL's variable; an empty setting leaves the
// choice to the user's own variable (given back when a setting had
// replaced it) and so to SDL.
void ApplySDLDriverSetting(TSDLDriverVariable& v, const std::string& driver) {
    std::lock_guard<std::mutex> lk(gSDLDriverEnvLock);
    // A variable changed since the setting was put there is the user's again.
    if (v.Ours && plat::GetEnv(v.Name) != std::optional<std::string>(v.Setting)) v.Ours = false;
    if (!driver.empty()) {
        // Saved only when the variable holds the user's value; otherwise the program's previous
        // setting would be recorded as the user's.
        if (!v.Ours) v.User = plat::GetEnv(v.Name);
        v.Ours = true;
        v.Setting = driver;
        plat::SetEnv(v.Name, driver);
    } else if (v.Ours) {
        plat::SetEnv(v.Name, v.User);
        v.Ours = false;
    }
}

} // namespace

TSDLLoader::TSDLLoader() {
    RefreshDrivers();
}

TSDLLoader::~TSDLLoader() {
    QuitAll();
}

// Rebuilds the lists from whatever entry points are present, so before SDL is loaded they simply
// end up empty. It also clears the current driver names and the device list, which only Init fills
// again.
void TSDLLoader::RefreshDrivers() {
    std::lock_guard<std::recursive_mutex> g(FLock);
    FCurrentAudioDriver.clear();
    FCurrentVideoDriver.clear();
    FAudioDevices.Clear();
    FSDLVersion = {};
    if (ff::SDL_GetVersion) {
        SDL_version v{};
        ff::SDL_GetVersion(&v);
        FSDLVersion = {v.major, v.minor, v.patch};
    }
    FAudioDrivers.Clear();
    if (ff::SDL_GetNumAudioDrivers && ff::SDL_GetAudioDriver) {
        int n = ff::SDL_GetNumAudioDrivers();
        for (int i = 0; i < n; ++i)
            if (const char* s = ff::SDL_GetAudioDriver(i)) FAudioDrivers.Add(s);
    }
    FVideoDrivers.Clear();
    if (ff::SDL_GetNumVideoDrivers && ff::SDL_GetVideoDriver) {
        int n = ff::SDL_GetNumVideoDrivers();
        for (int i = 0; i < n; ++i)
            if (const char* s = ff::SDL_GetVideoDriver(i)) FVideoDrivers.Add(s);
    }
}

bool TSDLLoader::DriverListed(const plat::TStringList& list, const std::string& name) const {
    return list.IndexOf(name) >= 0; // the list compares without regard to case
}

bool TSDLLoader::Init(TObject* AClient, const std::string& AAudioDriver, const std::string& AVideoDriver,
                      bool AInitVideo) {
    // The whole initialisation runs under the lock: a second first client on
    // another thread waits here and then only registers.
    std::lock_guard<std::recursive_mutex> g(FLock);
    if (!ff::SDL_Init) {
        FLastErrMsg = "SDL2 not loaded.";
        return false;
    }
    // WasInit also registers the client when a session is running. The driver names passed in are
    // then ignored, because SDL has already chosen its drivers.
    if (WasInit(AClient)) {
        if (AInitVideo && ff::SDL_WasInit(SDL_INIT_VIDEO) == 0) {
            // SDL runs without video (its first client asked for none).
            if (ff::SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
                FLastErrMsg = plat::FormatC("Could not initialize SDL2: %s", ff::SDL_GetError());
                return false;
            }
            // Recorded so that DoQuit releases video along with the flags of the first Init.
            FInitFlags |= SDL_INIT_VIDEO;
            if (const char* d = ff::SDL_GetCurrentVideoDriver()) FCurrentVideoDriver = d;
        }
        return true;
    }
    // Both lists are empty when the loader was constructed before the library was loaded; without
    // this refresh every named driver would be refused below.
    if (FAudioDrivers.Empty() && FVideoDrivers.Empty()) RefreshDrivers();
    // Both names are checked before either variable is touched, so a refused driver leaves the
    // environment as it was. An empty name means no preference and skips the check.
    if (!AAudioDriver.empty() && !DriverListed(FAudioDrivers, AAudioDriver)) {
        FLastErrMsg = plat::FormatC("Audio driver \"%s\" not available", AAudioDriver.c_str());
        return false;
    }
    if (!AVideoDriver.empty() && !DriverListed(FVideoDrivers, AVideoDriver)) {
        FLastErrMsg = plat::FormatC("Video driver \"%s\" not available", AVideoDriver.c_str());
        return false;
    }
    // Must precede SDL_Init, which reads these variables when it picks its drivers.
    ApplySDLDriverSetting(gSDLAudioVariable, AAudioDriver);
    ApplySDLDriverSetting(gSDLVideoVariable, AVideoDriver);
    // The program handles SIGINT/SIGTERM itself; SDL must not install its own.
    ff::SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    uint32_t flags = SDL_INIT_TIMER | SDL_INIT_AUDIO | (AInitVideo ? SDL_INIT_VIDEO : 0);
    if (ff::SDL_Init(flags) != 0) {
        FLastErrMsg = plat::FormatC("Could not initialize SDL2: %s", ff::SDL_GetError());
        // SDL_Init leaves the subsystems that did start running.
        ff::SDL_QuitSubSystem(flags);
        // FInitFlags is still 0 here, so this only clears the client and name lists; the hook does
        // not run and the subsystems are not released twice.
        Quit(AClient);
        return false;
    }
    FInitFlags = flags;
    FClients.push_back(AClient);
    // Ignored event types are dropped by SDL and do not fill the queue.
    ff::SDL_EventState(SDL_MOUSEMOTION, SDL_IGNORE);
    ff::SDL_EventState(SDL_SYSWMEVENT, SDL_IGNORE);
    ff::SDL_EventState(SDL_USEREVENT, SDL_IGNORE);
    const char* ad = ff::SDL_GetCurrentAudioDriver();
    FCurrentAudioDriver = ad ? ad : "";
    const char* vd = ff::SDL_GetCurrentVideoDriver();
    FCurrentVideoDriver = vd ? vd : "";
    FAudioDevices.Clear();
    // Zero selects playback devices, not capture. SDL may return -1 when it cannot list them, and
    // the loop then adds nothing.
    int n = ff::SDL_GetNumAudioDevices(0);
    for (int i = 0; i < n; ++i)
        if (const char* s = ff::SDL_GetAudioDeviceName(i, 0)) FAudioDevices.Add(s);
    return true;
}

// More than a query: with a session running it adds AClient to the clients, once, and that client
// must later call Quit. Use IsClient to ask without joining.
bool TSDLLoader::WasInit(TObject* AClient) {
    std::lock_guard<std::recursive_mutex> g(FLock);
    if (FClients.empty()) return false;
    if (std::find(FClients.begin(), FClients.end(), AClient) == FClients.end()) FClients.push_back(AClient);
    return true;
}

// A null client drops all clients and so ends the session. An unknown one changes nothing while
// others remain.
void TSDLLoader::Quit(TObject* AClient) {
    std::lock_guard<std::recursive_mutex> g(FLock);
    if (!AClient)
        FClients.clear();
    else
        FClients.erase(std::remove(FClients.begin(), FClients.end(), AClient), FClients.end());
    if (FClients.empty()) DoQuit();
}

void TSDLLoader::QuitAll() {
    std::lock_guard<std::recursive_mutex> g(FLock);
    DoQuit();
}

// Call with FLock held. A session that never started, or has already ended, stops at the
// FInitFlags test, so repeated calls are harmless.
void TSDLLoader::DoQuit() {
    FClients.clear();
    FCurrentAudioDriver.clear();
    FCurrentVideoDriver.clear();
    FAudioDevices.Clear();
    if (FInitFlags == 0) return;
    // Runs while SDL is still up, so the hook can release what depends on it. It is called under
    // FLock with FInitFlags still set: it must not call Quit or QuitAll, which would run it again,
    // nor wait for a thread that needs the loader.
    if (FBeforeQuit) FBeforeQuit();
    if (ff::SDL_QuitSubSystem) {
        ff::SDL_QuitSubSystem(FInitFlags);
        // SDL counts users per subsystem, so SDL_Quit is called only when no other code in the
        // process still has one running.
        if (ff::SDL_WasInit(SDL_INIT_EVERYTHING) == 0) ff::SDL_Quit();
    }
    FInitFlags = 0;
}

int TSDLLoader::ClientCount() const {
    std::lock_guard<std::recursive_mutex> g(FLock);
    return int(FClients.size());
}

bool TSDLLoader::IsClient(TObject* AClient) const {
    std::lock_guard<std::recursive_mutex> g(FLock);
    return std::find(FClients.begin(), FClients.end(), AClient) != FClients.end();
}

namespace {
// Gives the getters below a copy made under the lock, which stays valid when a later Init or Quit
// rebuilds the lists.
std::vector<std::string> ToVector(const plat::TStringList& l) {
    std::vector<std::string> v;
    for (int i = 0; i < l.Count(); ++i)
        v.push_back(l[i]);
    return v;
}
} // namespace

TSDLVersion TSDLLoader::SDLVersion() const {
    std::lock_guard<std::recursive_mutex> g(FLock);
    return FSDLVersion;
}
std::vector<std::string> TSDLLoader::AudioDrivers() const {
    std::lock_guard<std::recursive_mutex> g(FLock);
    return ToVector(FAudioDrivers);
}
std::vector<std::string> TSDLLoader::VideoDrivers() const {
    std::lock_guard<std::recursive_mutex> g(FLock);
    return ToVector(FVideoDrivers);
}
std::vector<std::string> TSDLLoader::AudioDevices() const {
    std::lock_guard<std::recursive_mutex> g(FLock);
    return ToVector(FAudioDevices);
}
std::string TSDLLoader::CurrentAudioDriver() const {
    std::lock_guard<std::recursive_mutex> g(FLock);
    return FCurrentAudioDriver;
}
std::string TSDLLoader::CurrentVideoDriver() const {
    std::lock_guard<std::recursive_mutex> g(FLock);
    return FCurrentVideoDriver;
}
// Holds the text of the latest failure; a successful Init does not clear it.
std::string TSDLLoader::LastErrMsg() const {
    std::lock_guard<std::recursive_mutex> g(FLock);
    return FLastErrMsg;
}

void TSDLLoader::SetBeforeQuitHook(std::function<void()> hook) {
    std::lock_guard<std::recursive_mutex> g(FLock);
    FBeforeQuit = std::move(hook);
}

std::string TSDLLoader::GetTextureFormatNames(const SDL_RendererInfo& info) {
    std::string s;
    for (uint32_t i = 0; i < info.num_texture_formats; ++i) {
        if (!s.empty()) s += ", ";
        // Without the entry point every name is empty, and since no separator is added to an empty
        // text, the result is empty too.
        const char* n = ff::SDL_GetPixelFormatName ? ff::SDL_GetPixelFormatName(info.texture_formats[i]) : nullptr;
        s += n ? n : "";
    }
    return s;
}

TSDLLoader& SDLLoader() {
    // Built on the first call, thread-safely, which also takes the first driver lists.
    static TSDLLoader loader;
    return loader;
}

void SDLThreadCleanup() {
    // Affects only the calling thread, so it has to run on the thread that is about to end.
    if (ff::SDL_TLSCleanup) ff::SDL_TLSCleanup();
}
