/*
 * Plays client buffers through SDL audio behind the calls of the Windows waveOut interface.
 * waveOutWrite queues prepared headers on a device; SDL's audio thread drains the queue in
 * AudioCallback, marks finished headers done and reports them to the client's callback. Each
 * device's Lock guards its queue, while SDLLock guards the user count that loads SDL2 for the
 * first user and unloads it after the last. Client callbacks run with both locks released, so they
 * may queue the next buffer. A device closes only once its queue is empty, either played out or
 * emptied by waveOutReset.
 */
#include "media/WaveOut.h"

#include "engine/FFEntryPoints.h"
#include "engine/FFLoad.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace waveout {

// Created by waveOutOpen and deleted by waveOutClose. SDL's callback holds a pointer to it, so it
// must outlive the SDL device. The queued headers and their data stay the client's; only pointers
// are kept.
struct TWaveOutDevice {
    SDL_AudioDeviceID Id = 0;
    TWaveOutProc Callback = nullptr;
    uintptr_t Instance = 0;
    uint8_t Silence = 0;
    std::mutex Lock; // guards Queue, Offset and BytesPlayed
    std::deque<WAVEHDR*> Queue;
    uint32_t Offset = 0; // bytes of Queue.front() already played
    uint64_t BytesPlayed = 0;
};

namespace {

// The sound system's reason for the last failure of this thread.
thread_local std::string LastSystemError;

// Ends a failed step: records the sound system's reason and gives the step's
// failure result.
template <class R> R Failed(std::string reason, R result) {
    LastSystemError = std::move(reason);
    return result;
}

// Serialises SDL's audio start and stop and the device opening.
std::mutex& SDLLock() {
    static std::mutex m;
    return m;
}
int SDLUsers = 0; // guarded by SDLLock

// Starts SDL's audio (and loads SDL2) for one more user. SDLLock held.
bool AcquireSDLAudioLocked() {
    // Only the first user loads and starts anything. A failure leaves the count at 0, so the next
    // call tries again from the beginning.
    if (SDLUsers == 0) {
        if (!FFLoader().Load(TLibrary::SDL2)) return Failed(FFLoader().LastErrMsg(), false);
        if (ff::SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            // The text is copied before the unload, after which SDL can no longer be asked.
            std::string reason = ff::SDL_GetError();
            FFLoader().Unload(TLibrary::SDL2);
            return Failed(std::move(reason), false);
        }
    }
    ++SDLUsers;
    return true;
}

void ReleaseSDLAudioLocked() {
    if (SDLUsers <= 0) return;
    if (--SDLUsers == 0) {
        ff::SDL_QuitSubSystem(SDL_INIT_AUDIO);
        FFLoader().Unload(TLibrary::SDL2);
    }
}

// The SDL sample format of a wave format, 0 when it has none.
SDL_AudioFormat SDLAudioFormatOf(const WAVEFORMATEX& f) {
    if (f.wFormatTag == WAVE_FORMAT_PCM) {
        switch (f.wBitsPerSample) {
        case 8:
            return AUDIO_U8;
        case 16:
            return AUDIO_S16LSB;
        case 32:
            return AUDIO_S32LSB;
        default:
            return 0;
        }
    }
    if (f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT && f.wBitsPerSample == 32) return AUDIO_F32LSB;
    return 0;
}

// The limits also keep the narrowing casts in waveOutOpen exact. The block alignment must agree
// with the other fields: stereo 16-bit needs 2 x 16 / 8 = 4.
bool FormatSupported(const WAVEFORMATEX& f) {
    if (SDLAudioFormatOf(f) == 0) return false;
    if (f.nChannels < 1 || f.nChannels > 8) return false;
    if (f.nSamplesPerSec < 1 || f.nSamplesPerSec > 1000000) return false;
    return f.nBlockAlign == f.nChannels * f.wBitsPerSample / 8;
}

// SDL's audio thread: copies queued buffers into the device's stream.
void SDLCALL AudioCallback(void* userdata, Uint8* stream, int len) {
    auto* dev = static_cast<TWaveOutDevice*>(userdata);
    // Finished headers are collected here and reported after the lock is released: a client that
    // calls waveOutWrite from its callback would otherwise deadlock on dev->Lock.
    std::vector<WAVEHDR*> done;
    {
        std::lock_guard<std::mutex> lk(dev->Lock);
        // One call may span several buffers. With len 4096 and buffers of 3000 bytes, the first is
        // finished, 1096 bytes come from the second and Offset stays at 1096 for the next call.
        while (len > 0 && !dev->Queue.empty()) {
            WAVEHDR* h = dev->Queue.front();
            uint32_t n = std::min<uint32_t>(uint32_t(len), h->dwBufferLength - dev->Offset);
            std::memcpy(stream, h->lpData + dev->Offset, n);
            stream += n;
            len -= int(n);
            dev->Offset += n;
            dev->BytesPlayed += n;
            if (dev->Offset >= h->dwBufferLength) {
                dev->Queue.pop_front();
                dev->Offset = 0;
                uint32_t flags = h->dwFlags.load();
                h->dwFlags.store((flags & ~WHDR_INQUEUE) | WHDR_DONE);
                done.push_back(h);
            }
        }
    }
    // SDL expects the whole stream to be filled, so a queue that runs dry yields silence. These
    // bytes do not count in BytesPlayed.
    if (len > 0) std::memset(stream, dev->Silence, size_t(len));
    if (dev->Callback)
        for (WAVEHDR* h : done)
            dev->Callback(dev, WOM_DONE, dev->Instance, reinterpret_cast<uintptr_t>(h), 0);
}

} // namespace

// Holds SDL's audio only for the length of the query, which may mean loading and unloading SDL2.
// Returns 0 when audio cannot be started.
uint32_t waveOutGetNumDevs() {
    std::lock_guard<std::mutex> lk(SDLLock());
    if (!AcquireSDLAudioLocked()) return 0;
    int n = ff::SDL_GetNumAudioDevices(0);
    ReleaseSDLAudioLocked();
    // -1: the driver cannot list its devices, but its default device opens.
    if (n < 0) return 1;
    return uint32_t(n);
}

MMRESULT waveOutOpen(HWAVEOUT* phwo, uint32_t uDeviceID, const WAVEFORMATEX* pwfx, TWaveOutProc dwCallback,
                     uintptr_t dwInstance, uint32_t fdwOpen) {
    if (!pwfx) return MMSYSERR_INVALPARAM;
    // Both accepted values lead to the same place: SDL's default output device.
    if (uDeviceID != WAVE_MAPPER && uDeviceID != 0) return MMSYSERR_BADDEVICEID;
    if ((fdwOpen & ~(WAVE_FORMAT_QUERY | CALLBACK_FUNCTION)) != 0) return MMSYSERR_INVALFLAG;
    if (!FormatSupported(*pwfx)) return WAVERR_BADFORMAT;
    // A format query ends here without touching SDL, which is why phwo may be null for it and is
    // checked only afterwards.
    if (fdwOpen & WAVE_FORMAT_QUERY) return MMSYSERR_NOERROR;
    if (!phwo) return MMSYSERR_INVALPARAM;
    *phwo = nullptr;

    auto dev = std::make_unique<TWaveOutDevice>();
    dev->Callback = (fdwOpen & CALLBACK_FUNCTION) ? dwCallback : nullptr;
    dev->Instance = dwInstance;
    // Unsigned 8-bit samples have their midpoint at 0x80; the signed and float formats are silent
    // at 0.
    dev->Silence = pwfx->wBitsPerSample == 8 && pwfx->wFormatTag == WAVE_FORMAT_PCM ? 0x80 : 0;

    SDL_AudioSpec want{};
    want.freq = int(pwfx->nSamplesPerSec);
    want.format = SDLAudioFormatOf(*pwfx);
    want.channels = uint8_t(pwfx->nChannels);
    want.samples = 1024;
    want.callback = AudioCallback;
    want.userdata = dev.get();
    SDL_AudioSpec have{};
    {
        std::lock_guard<std::mutex> lk(SDLLock());
        if (!AcquireSDLAudioLocked()) return MMSYSERR_NODRIVER;
        // The last argument allows no changes, so SDL converts if the hardware differs and
        // AudioCallback gets the requested format. That is why have is not looked at.
        dev->Id = ff::SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (dev->Id == 0) {
            std::string reason = ff::SDL_GetError();
            ReleaseSDLAudioLocked();
            return Failed(std::move(reason), MMSYSERR_ERROR);
        }
    }
    // SDL opens devices paused. The handle is therefore stored and WOM_OPEN delivered before
    // playback starts and the audio thread can report a buffer.
    HWAVEOUT h = dev.release();
    *phwo = h;
    if (h->Callback) h->Callback(h, WOM_OPEN, h->Instance, 0, 0);
    ff::SDL_PauseAudioDevice(h->Id, 0);
    return MMSYSERR_NOERROR;
}

// Must not be called from a callback on SDL's audio thread, since closing waits for that thread.
MMRESULT waveOutClose(HWAVEOUT hwo) {
    if (!hwo) return MMSYSERR_INVALHANDLE;
    {
        // This lock is dropped before the device is closed: AudioCallback takes it too, and
        // waiting for the audio thread while holding it would deadlock.
        std::lock_guard<std::mutex> lk(hwo->Lock);
        if (!hwo->Queue.empty()) return WAVERR_STILLPLAYING;
    }
    {
        std::lock_guard<std::mutex> lk(SDLLock());
        // Waits for SDL's audio thread: no callback runs after this.
        ff::SDL_CloseAudioDevice(hwo->Id);
        ReleaseSDLAudioLocked();
    }
    // Sent after the audio thread has finished with the device and before the delete, so the
    // handle is still valid inside the callback.
    if (hwo->Callback) hwo->Callback(hwo, WOM_CLOSE, hwo->Instance, 0, 0);
    delete hwo;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, WAVEHDR* pwh) {
    if (!hwo) return MMSYSERR_INVALHANDLE;
    if (!pwh || (!pwh->lpData && pwh->dwBufferLength > 0)) return MMSYSERR_INVALPARAM;
    if (pwh->dwFlags.load() & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    pwh->dwFlags.fetch_or(WHDR_PREPARED);
    return MMSYSERR_NOERROR;
}

// Refusing a queued header keeps the client from freeing memory that the audio thread may still
// read.
MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, WAVEHDR* pwh) {
    if (!hwo) return MMSYSERR_INVALHANDLE;
    if (!pwh) return MMSYSERR_INVALPARAM;
    if (pwh->dwFlags.load() & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    pwh->dwFlags.fetch_and(~WHDR_PREPARED);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutWrite(HWAVEOUT hwo, WAVEHDR* pwh) {
    if (!hwo) return MMSYSERR_INVALHANDLE;
    if (!pwh) return MMSYSERR_INVALPARAM;
    std::vector<WAVEHDR*> done;
    {
        std::lock_guard<std::mutex> lk(hwo->Lock);
        // Checked under the lock because the audio thread changes the flags of queued headers
        // under it.
        uint32_t flags = pwh->dwFlags.load();
        if (!(flags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
        if (flags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
        if (pwh->dwBufferLength == 0) {
            // Nothing to play: done at once.
            pwh->dwFlags.store((flags & ~WHDR_INQUEUE) | WHDR_DONE);
            // An empty buffer never enters the queue, so it is reported at once, in the caller's
            // thread, even ahead of earlier buffers still playing.
            done.push_back(pwh);
        } else {
            // Clearing WHDR_DONE lets a finished header be written again without preparing it
            // anew.
            pwh->dwFlags.store((flags & ~WHDR_DONE) | WHDR_INQUEUE);
            hwo->Queue.push_back(pwh);
        }
    }
    if (hwo->Callback)
        for (WAVEHDR* h : done)
            hwo->Callback(hwo, WOM_DONE, hwo->Instance, reinterpret_cast<uintptr_t>(h), 0);
    return MMSYSERR_NOERROR;
}

// The queue and Offset stay as they are, so waveOutRestart goes on in the middle of the buffer.
MMRESULT waveOutPause(HWAVEOUT hwo) {
    if (!hwo) return MMSYSERR_INVALHANDLE;
    ff::SDL_PauseAudioDevice(hwo->Id, 1);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutRestart(HWAVEOUT hwo) {
    if (!hwo) return MMSYSERR_INVALHANDLE;
    ff::SDL_PauseAudioDevice(hwo->Id, 0);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutReset(HWAVEOUT hwo) {
    if (!hwo) return MMSYSERR_INVALHANDLE;
    std::deque<WAVEHDR*> done;
    {
        std::lock_guard<std::mutex> lk(hwo->Lock);
        // Takes the whole queue in one step; with Offset back at 0 the next buffer written starts
        // at its first byte. BytesPlayed is not reset. The headers are reported below in queue
        // order, in the caller's thread.
        done.swap(hwo->Queue);
        hwo->Offset = 0;
        for (WAVEHDR* h : done) {
            uint32_t flags = h->dwFlags.load();
            h->dwFlags.store((flags & ~WHDR_INQUEUE) | WHDR_DONE);
        }
    }
    if (hwo->Callback)
        for (WAVEHDR* h : done)
            hwo->Callback(hwo, WOM_DONE, hwo->Instance, reinterpret_cast<uintptr_t>(h), 0);
    return MMSYSERR_NOERROR;
}

// Counts bytes handed to SDL, which may be ahead of what has been heard.
uint64_t waveOutGetBytesPlayed(HWAVEOUT hwo) {
    if (!hwo) return 0;
    std::lock_guard<std::mutex> lk(hwo->Lock);
    return hwo->BytesPlayed;
}

// LastSystemError is kept per thread, so call this on the thread where the step failed.
// MMSYSERR_NODRIVER carries the reason from loading or starting SDL, MMSYSERR_ERROR the one from
// opening the device.
std::string waveOutGetErrorText(MMRESULT mmrError) {
    switch (mmrError) {
    case MMSYSERR_NOERROR:
        return "The command completed successfully.";
    case MMSYSERR_ERROR:
        return "The audio device reported an error: " + LastSystemError;
    case MMSYSERR_BADDEVICEID:
        return "The audio device number is out of range.";
    case MMSYSERR_INVALHANDLE:
        return "The audio device handle is invalid.";
    case MMSYSERR_NODRIVER:
        return "No audio output is available: " + LastSystemError;
    case MMSYSERR_NOMEM:
        return "Not enough memory for the audio device.";
    case MMSYSERR_INVALFLAG:
        return "An invalid flag was passed to the audio device.";
    case MMSYSERR_INVALPARAM:
        return "An invalid parameter was passed to the audio device.";
    case WAVERR_BADFORMAT:
        return "The audio format is not supported by the audio device.";
    case WAVERR_STILLPLAYING:
        return "Audio buffers are still queued on the device.";
    case WAVERR_UNPREPARED:
        return "The audio buffer was not prepared.";
    default:
        return "Unknown audio device error " + std::to_string(mmrError) + ".";
    }
}

} // namespace waveout
