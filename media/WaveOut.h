// A small waveOut-style output layer on SDL2 audio.
//
// The wave player hands PCM buffers (WAVEHDR) to an output device; the device
// plays them in the order they were written and marks each one done when its
// last byte has gone to the sound system, then calls the device's callback
// with WOM_DONE. When no buffer is queued the device plays silence.
//
// Mapping onto SDL2 (bound at run time through the loader's SDL2 row, which
// the layer loads itself while a device is open or a device count is asked):
//   waveOutOpen       SDL_InitSubSystem(AUDIO) + SDL_OpenAudioDevice with our
//                     callback on the default output device, without format
//                     changes (SDL converts for the hardware), then unpaused
//   waveOutPause      SDL_PauseAudioDevice(1)
//   waveOutRestart    SDL_PauseAudioDevice(0)
//   waveOutReset      every queued buffer is marked done (WOM_DONE for each)
//   waveOutClose      SDL_CloseAudioDevice + SDL_QuitSubSystem(AUDIO)
//   waveOutGetNumDevs SDL_GetNumAudioDevices(0); a driver that cannot list its
//                     devices (-1) counts as one default device
// A new device is playing (not paused), as on Windows; the wave player pauses
// it right after opening.
//
// Threads: the callback runs on SDL's audio thread (WOM_DONE) or on the
// calling thread (WOM_OPEN, WOM_CLOSE, and WOM_DONE from waveOutReset). It
// must only record or signal; it may not call this layer. The header flags
// are atomic so that another thread may poll WHDR_DONE. All functions may be
// called from any thread, but one device must not be closed while another
// thread still uses it.
//
// SDL initialisation and device opening are serialised by one process-wide
// lock of this layer (SDL's audio init is not thread-safe).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace waveout {

using MMRESULT = uint32_t;
constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NODRIVER = 6;
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT WAVERR_BADFORMAT = 32;
constexpr MMRESULT WAVERR_STILLPLAYING = 33;
constexpr MMRESULT WAVERR_UNPREPARED = 34;

constexpr uint32_t WAVE_MAPPER = 0xFFFFFFFFu;

// waveOutOpen flags.
constexpr uint32_t WAVE_FORMAT_QUERY = 0x0001;
constexpr uint32_t CALLBACK_NULL = 0x00000;
constexpr uint32_t CALLBACK_FUNCTION = 0x30000;

// Format tags.
constexpr uint16_t WAVE_FORMAT_PCM = 1;
constexpr uint16_t WAVE_FORMAT_IEEE_FLOAT = 3;

// Header flags.
constexpr uint32_t WHDR_DONE = 0x01;
constexpr uint32_t WHDR_PREPARED = 0x02;
constexpr uint32_t WHDR_INQUEUE = 0x10;

// Callback messages.
constexpr uint32_t WOM_OPEN = 0x3BB;
constexpr uint32_t WOM_CLOSE = 0x3BC;
constexpr uint32_t WOM_DONE = 0x3BD;

// PCM: 8-bit unsigned, 16- or 32-bit signed little-endian integers.
// IEEE float: 32-bit little-endian. Samples of all channels interleaved.
struct WAVEFORMATEX {
    uint16_t wFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    uint16_t cbSize;
};

struct WAVEHDR {
    uint8_t* lpData = nullptr;
    uint32_t dwBufferLength = 0;
    uint32_t dwBytesRecorded = 0;
    uintptr_t dwUser = 0;
    std::atomic<uint32_t> dwFlags{0};
    uint32_t dwLoops = 0;
};

struct TWaveOutDevice;
using HWAVEOUT = TWaveOutDevice*;

// Device callback (hwo, message, instance, param1 = the header for WOM_DONE, param2).
using TWaveOutProc = void (*)(HWAVEOUT hwo, uint32_t uMsg, uintptr_t dwInstance, uintptr_t dwParam1,
                              uintptr_t dwParam2);

// Number of output devices (0 when the sound system cannot start).
uint32_t waveOutGetNumDevs();

// Opens an output device for the format (uDeviceID: WAVE_MAPPER or 0). With
// WAVE_FORMAT_QUERY only checks the format (phwo may be null). Supported:
// PCM 8/16/32 bits, IEEE float 32 bits, 1 to 8 channels, 1 to 1000000 Hz,
// nBlockAlign = channels x bits / 8.
MMRESULT waveOutOpen(HWAVEOUT* phwo, uint32_t uDeviceID, const WAVEFORMATEX* pwfx, TWaveOutProc dwCallback,
                     uintptr_t dwInstance, uint32_t fdwOpen);
MMRESULT waveOutClose(HWAVEOUT hwo);
MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, WAVEHDR* pwh);
MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, WAVEHDR* pwh);
MMRESULT waveOutWrite(HWAVEOUT hwo, WAVEHDR* pwh);
MMRESULT waveOutPause(HWAVEOUT hwo);
MMRESULT waveOutRestart(HWAVEOUT hwo);
MMRESULT waveOutReset(HWAVEOUT hwo);

// The text of a result code. For MMSYSERR_ERROR and MMSYSERR_NODRIVER it
// names the sound system's own reason of the last failure in this thread.
std::string waveOutGetErrorText(MMRESULT mmrError);

// Bytes of written buffers handed to the sound system since the device was
// opened (the silence played while no buffer is queued does not count).
uint64_t waveOutGetBytesPlayed(HWAVEOUT hwo);

} // namespace waveout
