// The one owner of SDL's initialisation in the process.
//
// SDL may be initialised only once per process while several players (and
// their windows) use it. TSDLLoader counts its clients: the first Init
// initialises SDL with the audio and video drivers that client asks for
// (SDL's own signal handlers stay off, so the program keeps its own), later
// clients only register; the last Quit ends SDL. It keeps the lists of SDL's
// audio and video drivers and audio output devices.
//
// Every operation runs under one re-entrant lock, Init included from its
// first check to its last step, so two first clients on different threads
// cannot both initialise SDL. The same lock serialises the opening of audio
// devices by the players (Lock/Unlock).
//
// A later client that asks for video while SDL runs without it gets SDL's
// video subsystem started for it.
//
// Ending SDL: the loader quits the subsystems it started itself, and quits
// SDL altogether only when no other user (such as the wave output layer,
// which starts SDL's audio on its own) still holds a subsystem. Before that a
// registered hook runs, so the players' event pump stops before SDL goes.
//
// SDL2 is bound by the library loader (engine/FFLoad); while it is not, Init
// fails with "SDL2 not loaded." and the lists are empty.
#pragma once

#include "platform/StringList.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class TObject;
struct SDL_RendererInfo;

struct TSDLVersion {
    uint8_t major = 0, minor = 0, patch = 0;
};

class TSDLLoader {
public:
    TSDLLoader();
    ~TSDLLoader();
    TSDLLoader(const TSDLLoader&) = delete;
    TSDLLoader& operator=(const TSDLLoader&) = delete;

    void Lock() { FLock.lock(); }
    void Unlock() { FLock.unlock(); }

    // Re-reads the version and the driver lists from the bound SDL2 (all
    // empty when it is not bound); clears the current drivers and devices.
    void RefreshDrivers();

    // Initialises SDL for the first client, registers later ones. Empty
    // driver names remove SDL_AUDIODRIVER / SDL_VIDEODRIVER from the
    // environment so SDL chooses. False with LastErrMsg on failure.
    bool Init(TObject* AClient, const std::string& AAudioDriver, const std::string& AVideoDriver, bool AInitVideo);
    // False when no client is registered; else registers AClient and true.
    bool WasInit(TObject* AClient);
    // Removes AClient (null: all); the last one ends SDL.
    void Quit(TObject* AClient);
    void QuitAll();
    // Clients registered now.
    int ClientCount() const;
    bool IsClient(TObject* AClient) const;

    TSDLVersion SDLVersion() const;
    std::vector<std::string> AudioDrivers() const;
    std::vector<std::string> VideoDrivers() const;
    std::vector<std::string> AudioDevices() const;
    std::string CurrentAudioDriver() const;
    std::string CurrentVideoDriver() const;
    std::string LastErrMsg() const;

    // The names of a renderer's texture formats joined by ", ".
    static std::string GetTextureFormatNames(const SDL_RendererInfo& info);

    // Runs (under the lock) right before SDL is ended.
    void SetBeforeQuitHook(std::function<void()> hook);

private:
    void DoQuit();
    bool DriverListed(const plat::TStringList& list, const std::string& name) const;

    mutable std::recursive_mutex FLock;
    TSDLVersion FSDLVersion;
    plat::TStringList FAudioDrivers, FVideoDrivers, FAudioDevices;
    std::string FCurrentAudioDriver, FCurrentVideoDriver;
    std::string FLastErrMsg;
    std::vector<TObject*> FClients;
    uint32_t FInitFlags = 0; // subsystems this loader started
    std::function<void()> FBeforeQuit;
};

// The process-wide loader.
TSDLLoader& SDLLoader();

// Releases SDL's per-thread data of the calling thread. Every thread of
// ours that called SDL runs it before it ends (SDL frees that data only for
// threads it created itself).
void SDLThreadCleanup();
