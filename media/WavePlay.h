// The wave player: plays PCM through the waveOut-style output layer
// (media/WaveOut) with four rotating buffers, refilled from a caller's
// callback by the player's own refill thread (TQueueThread). Used for the
// audio preview of a running conversion: the encoder threads write the sound
// into a TCircularBuffer and the callback reads it out.
//
// After Open the device is paused with four buffers of silence queued; Resume
// starts it, and the first sound is heard after those four buffers.
//
// Threads: the refill thread runs only while a device is open: Open starts
// it, Close and the destructor stop and join it (a player that was never
// opened holds no thread). The callback runs on the refill thread, holding
// the player's lock; it must not block for long (a blocked callback holds up
// Close, Open and the destructor) and must not call Open, Close or the
// destructor of its player. Open, Close, Pause, Resume and the destructor may
// be called from any thread; the refill thread is joined before anything it
// uses is freed.
#pragma once

#include "media/WaveOut.h"
#include "platform/Sync.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// Fills `len` bytes of `stream` with sound (C calling convention).
extern "C" typedef void (*TFF_AudioSpecCallback)(void* userdata, uint8_t* stream, int len);

// An audio format request and result, shaped like SDL's audio spec.
// format: the low byte is the sample size in bits; 0x8010 is signed 16-bit
// little-endian (SDL's AUDIO_S16LSB), 0x0008 unsigned 8-bit, 0x8020 signed
// 32-bit and 0x8120 32-bit float, both little-endian. Other formats are refused.
struct TFF_AudioSpec {
    int32_t freq;     // samples per second
    uint16_t format;  // sample format (above)
    uint8_t channels; // 1, 2, 4 or 6
    uint8_t silence;
    uint16_t samples; // sample frames per buffer
    uint16_t padding;
    uint32_t size; // bytes per buffer
    TFF_AudioSpecCallback callback;
    void* userdata;
};
using PFF_AudioSpec = TFF_AudioSpec*;

class TWavePlayer;

// The refill thread: waits for finished buffers and refills them.
class TQueueThread;

class TWavePlayer {
public:
    static constexpr int kBufferCount = 4;

    TWavePlayer();
    ~TWavePlayer();
    TWavePlayer(const TWavePlayer&) = delete;
    TWavePlayer& operator=(const TWavePlayer&) = delete;

    // Opens the output device for `desired` (defaults are written into it:
    // freq 0 -> 22050, format 0 -> 0x8010, channels 0 -> 2, samples 0 -> about
    // 46 ms rounded up to a power of two, at most 32768); `obtained` receives
    // the result (it may be `desired` itself or null). False with LastErrMsg.
    bool Open(PFF_AudioSpec desired, PFF_AudioSpec obtained);
    void Close();
    void Pause();
    void Resume();

    bool Paused() const { return FPaused.load(); }
    bool Opened() const { return FWaveHandle.load() != nullptr; }
    std::string LastErrMsg() const;
    void SetLastErrMsg(const std::string& msg);

    // Bytes per buffer of the open device (0 when none).
    uint32_t BufferSize() const;
    // How many of the four buffers are queued on the device right now (reads
    // the header flags only: safe from any thread, also while the callback runs).
    int QueuedBuffers() const;

private:
    friend class TQueueThread;
    static void WaveOutProc(waveout::HWAVEOUT hwo, uint32_t uMsg, uintptr_t dwInstance, uintptr_t dwParam1,
                            uintptr_t dwParam2);
    void CloseLocked();
    bool OpenLocked(PFF_AudioSpec desired, PFF_AudioSpec obtained);
    void FreeBuffersLocked();
    bool SubmitBufferLocked();
    // Refills and submits every finished buffer, in submission order.
    void RefillDoneBuffers();
    void SetError(waveout::MMRESULT r);
    // Closes the device, then stops and joins the refill thread (FThreadLock held).
    void CloseAndStopThread();

    // Guards the refill thread's start and end (taken before FLock; the
    // refill thread never takes it).
    std::mutex FThreadLock;
    // Set before the device opens and reset after it closed, so the device's
    // callback sees it whenever it can run.
    std::unique_ptr<TQueueThread> FQueueThread;
    std::atomic<bool> FPaused{false};
    TFF_AudioSpecCallback FReadBuffer = nullptr;
    void* FUserData = nullptr;
    std::string FLastErrMsg;
    std::atomic<waveout::HWAVEOUT> FWaveHandle{nullptr};
    waveout::WAVEFORMATEX FWaveFormat{};
    std::array<waveout::WAVEHDR, kBufferCount> FWaveHdr;
    std::array<uint8_t*, kBufferCount> FWaveBuf{};
    uint32_t FWaveBufSize = 0;
    int FWaveBufIdx = 0;
    // Guards everything above except the atomics; held while the refill
    // thread fills and submits, so buffers are never freed under it.
    mutable plat::TCriticalSection FLock;
};
