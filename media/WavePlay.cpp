/*
 * Feeds a caller's sound callback to the output device through a ring of buffers that are reused
 * while the device stays open. Open completes and checks the requested format, queues silent
 * buffers on a paused device and leaves the rest to a loop: the device marks a buffer done,
 * WaveOutProc signals TQueueThread, and that thread runs RefillDoneBuffers, which fills the buffer
 * and submits it again. FWaveBufIdx carries the ring order from one submission to the next. Open,
 * Close and the destructor take FThreadLock before FLock; the methods ending in Locked, and
 * SetError, expect FLock to be held already.
 */
#include "media/WavePlay.h"

#include "platform/Format.h"
#include "platform/Threads.h"

#include <cstdlib>
#include <cstring>

using namespace waveout;

// The refill thread. The class library would run it at the highest priority;
// on Linux an ordinary process may not raise a thread's priority, so it runs
// at the normal one (it only copies a few kilobytes per wake).
class TQueueThread final : public plat::TThread {
public:
    // Start belongs in the constructor body: FOwner and FQueueSignal exist by then, and as the
    // class is final no derived part is still unbuilt when Execute begins.
    explicit TQueueThread(TWavePlayer* owner) : plat::TThread(true), FOwner(owner) { Start(); }
    // Joins before FQueueSignal is destroyed, since Execute waits on it. After CloseAndStopThread
    // this is the second Stop, so Stop has to stand being repeated.
    ~TQueueThread() override { Stop(); }

    void Queue() { FQueueSignal.SetEvent(); }
    // The order matters: the flag is set before the signal, so the woken loop sees it at once. The
    // other way round the thread could wake, miss the flag and sleep through another wait.
    void Stop() {
        Terminate();
        FQueueSignal.SetEvent();
        WaitFor();
    }

protected:
    void Execute() override {
        while (!Terminated()) {
            // A time-out also refills: a finished buffer is never left behind,
            // even when two completions merged into one signal.
            FQueueSignal.WaitFor(100);
            // Checked again after the wait, so the wake-up sent by Stop does not lead into one
            // more refill.
            if (Terminated()) break;
            FOwner->RefillDoneBuffers();
        }
    }

private:
    TWavePlayer* FOwner;
    plat::TEvent FQueueSignal{false, false}; // auto-reset, initially clear
};

namespace {

constexpr uint16_t kFormatU8 = 0x0008;
constexpr uint16_t kFormatS16 = 0x8010;
constexpr uint16_t kFormatS32 = 0x8020;
constexpr uint16_t kFormatF32 = 0x8120;
// Of the accepted formats just kFormatF32 carries this bit: 0x8120 & 0x0100 is non-zero, 0x8020 &
// 0x0100 is zero.
constexpr uint16_t kFormatFloatBit = 0x0100;
// The largest power of two that a 16-bit sample count holds.
constexpr uint32_t kMaxSamples = 32768;

} // namespace

TWavePlayer::TWavePlayer() {
    for (auto& h : FWaveHdr)
        h.dwFlags.store(0);
}

TWavePlayer::~TWavePlayer() {
    std::lock_guard<std::mutex> t(FThreadLock);
    CloseAndStopThread();
    plat::TCSGuard g(FLock);
    FreeBuffersLocked();
}

// Either half may have nothing to do: CloseLocked returns at once without a device, and a missing
// thread is skipped.
void TWavePlayer::CloseAndStopThread() {
    {
        plat::TCSGuard g(FLock);
        CloseLocked();
    }
    // The device is closed: its callback no longer runs, so the thread (and
    // its signal object) may go. Joined outside FLock, which it takes.
    if (FQueueThread) {
        FQueueThread->Stop();
        FQueueThread.reset();
    }
}

// Touches atomics and the signal but must not take FLock: CloseLocked holds that lock while it
// resets and closes the device, and closing waits for a callback still running on the audio
// thread.
void TWavePlayer::WaveOutProc(HWAVEOUT hwo, uint32_t uMsg, uintptr_t dwInstance, uintptr_t, uintptr_t) {
    auto* self = reinterpret_cast<TWavePlayer*>(dwInstance);
    switch (uMsg) {
    case WOM_CLOSE: {
        HWAVEOUT expected = hwo;
        // Clears the handle only if it is still this device's. After CloseLocked it is already
        // null and nothing changes.
        self->FWaveHandle.compare_exchange_strong(expected, nullptr);
        break;
    }
    case WOM_DONE:
        // A null handle means the device is being closed: the buffers returned by the reset in
        // CloseLocked need no refill.
        if (self->FWaveHandle.load() != nullptr) self->FQueueThread->Queue();
        break;
    default:
        break;
    }
}

std::string TWavePlayer::LastErrMsg() const {
    plat::TCSGuard g(FLock);
    return FLastErrMsg;
}

void TWavePlayer::SetLastErrMsg(const std::string& msg) {
    plat::TCSGuard g(FLock);
    FLastErrMsg = msg;
}

// The lock keeps the handle and the size together, as OpenLocked sets the size well before it
// stores the handle.
uint32_t TWavePlayer::BufferSize() const {
    plat::TCSGuard g(FLock);
    return Opened() ? FWaveBufSize : 0;
}

// Each flag is read on its own, so the sum is a momentary figure that may be out of date on
// return.
int TWavePlayer::QueuedBuffers() const {
    int n = 0;
    for (const auto& h : FWaveHdr)
        if (h.dwFlags.load() & WHDR_INQUEUE) ++n;
    return n;
}

void TWavePlayer::SetError(MMRESULT r) {
    FLastErrMsg = waveOutGetErrorText(r);
}

void TWavePlayer::FreeBuffersLocked() {
    for (auto& b : FWaveBuf) {
        std::free(b);
        b = nullptr;
    }
}

void TWavePlayer::CloseLocked() {
    // Taking the handle out first makes a second close a no-op and lets WaveOutProc ignore the
    // WOM_DONE messages that the reset sends.
    HWAVEOUT h = FWaveHandle.exchange(nullptr);
    if (!h) return;
    // Reset first: it returns the queued buffers, which then unprepare.
    waveOutReset(h);
    for (auto& hdr : FWaveHdr)
        waveOutUnprepareHeader(h, &hdr);
    waveOutClose(h);
}

void TWavePlayer::Close() {
    std::lock_guard<std::mutex> t(FThreadLock);
    CloseAndStopThread();
}

void TWavePlayer::Pause() {
    plat::TCSGuard g(FLock);
    HWAVEOUT h = FWaveHandle.load();
    if (!h || FPaused.load()) return;
    // The flag follows the device: it changes only when the call succeeded, so after a failure
    // Pause can be tried again.
    if (waveOutPause(h) == MMSYSERR_NOERROR) FPaused.store(true);
}

void TWavePlayer::Resume() {
    plat::TCSGuard g(FLock);
    HWAVEOUT h = FWaveHandle.load();
    if (!h || !FPaused.load()) return;
    if (waveOutRestart(h) == MMSYSERR_NOERROR) FPaused.store(false);
}

// Sends the buffer at FWaveBufIdx and moves the index on, 3 wrapping to 0. A failed write closes
// the device but leaves the refill thread alive, because this may be running on that thread and it
// cannot join itself.
bool TWavePlayer::SubmitBufferLocked() {
    HWAVEOUT h = FWaveHandle.load();
    if (!h) return false;
    WAVEHDR& hdr = FWaveHdr[FWaveBufIdx];
    // Replaces the whole flag word, which also clears WHDR_DONE; otherwise RefillDoneBuffers would
    // take the buffer for a finished one again.
    hdr.dwFlags.store(WHDR_PREPARED);
    MMRESULT r = waveOutWrite(h, &hdr);
    if (r != MMSYSERR_NOERROR) {
        // The text is fetched before closing, because for some codes it describes this thread's
        // latest failure.
        SetError(r);
        CloseLocked();
        return false;
    }
    FWaveBufIdx = (FWaveBufIdx + 1) % kBufferCount;
    return true;
}

void TWavePlayer::RefillDoneBuffers() {
    plat::TCSGuard g(FLock);
    // Buffers finish in the order they were submitted, so the finished ones
    // start at the rotating index.
    for (int i = 0; i < kBufferCount; ++i) {
        // Tested on each round: a time-out may wake the thread after the device has closed.
        if (!FWaveHandle.load()) return;
        WAVEHDR& hdr = FWaveHdr[FWaveBufIdx];
        if (!(hdr.dwFlags.load() & WHDR_DONE)) return;
        uint8_t* buf = FWaveBuf[FWaveBufIdx];
        // Silence goes in first, so whatever the callback leaves unwritten is quiet. Unsigned
        // 8-bit samples rest at 0x80, the other formats at zero.
        std::memset(buf, FWaveFormat.wBitsPerSample == 8 ? 0x80 : 0, FWaveBufSize);
        if (FReadBuffer) FReadBuffer(FUserData, buf, int(FWaveBufSize));
        if (!SubmitBufferLocked()) return;
    }
}

bool TWavePlayer::Open(PFF_AudioSpec desired, PFF_AudioSpec obtained) {
    std::lock_guard<std::mutex> t(FThreadLock);
    // Started before the device opens, so that its callback finds it.
    if (!FQueueThread) FQueueThread = std::make_unique<TQueueThread>(this);
    bool ok;
    {
        plat::TCSGuard g(FLock);
        ok = OpenLocked(desired, obtained);
    }
    // A device that did not open needs no refill thread.
    if (!ok && !Opened()) CloseAndStopThread();
    return ok;
}

bool TWavePlayer::OpenLocked(PFF_AudioSpec desired, PFF_AudioSpec obtained) {
    CloseLocked();
    if (!desired) {
        FLastErrMsg = waveOutGetErrorText(MMSYSERR_INVALPARAM);
        return false;
    }
    if (waveOutGetNumDevs() == 0) {
        FLastErrMsg = "No wave audio playing devices found.";
        return false;
    }

    if (desired->freq == 0) desired->freq = 22050;
    if (desired->format == 0) desired->format = kFormatS16;
    if (desired->channels == 0) desired->channels = 2;

    if (desired->channels != 1 && desired->channels != 2 && desired->channels != 4 && desired->channels != 6) {
        FLastErrMsg = plat::FormatC("%d channels not support.", int(desired->channels));
        return false;
    }

    // Only formats that the output plays as they are: 8-bit unsigned, 16- and
    // 32-bit signed, 32-bit float, all little-endian.
    uint16_t fmt = desired->format;
    // A negative rate is refused here, before the conversion to unsigned would turn it into a huge
    // one.
    if ((fmt != kFormatU8 && fmt != kFormatS16 && fmt != kFormatS32 && fmt != kFormatF32) || desired->freq < 0) {
        SetError(WAVERR_BADFORMAT);
        return false;
    }

    if (desired->samples == 0) {
        // 44100 Hz gives 44 * 46 = 2024, rounded up to 2048 frames; 48000 Hz gives 2208 and so
        // 4096. Below 1000 Hz the product is 0 and one frame remains.
        uint32_t wanted = uint32_t(desired->freq / 1000) * 46;
        uint32_t n = 1;
        while (n < wanted && n < kMaxSamples)
            n *= 2;
        desired->samples = uint16_t(n);
    }
    int bits = fmt & 0xFF;
    desired->silence = fmt == kFormatU8 ? 0x80 : 0;
    // The shift and mask turn the format's bit count into bytes: 0x8010 gives 2, 0x8120 gives 4.
    // Stereo 16-bit with 2048 frames makes 2 * 2 * 2048 = 8192 bytes.
    desired->size = uint32_t(desired->channels) * ((fmt >> 3) & 31) * desired->samples;
    // Copied before the device is tried, so the caller gets the completed values even if a later
    // step fails.
    if (obtained && obtained != desired) *obtained = *desired;

    FWaveFormat = {};
    FWaveFormat.wFormatTag = (fmt & kFormatFloatBit) ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
    FWaveFormat.nChannels = desired->channels;
    FWaveFormat.nSamplesPerSec = uint32_t(desired->freq);
    FWaveFormat.wBitsPerSample = uint16_t(bits);
    FWaveFormat.nBlockAlign = uint16_t(desired->channels * bits / 8);
    if (FWaveFormat.nBlockAlign == 0) FWaveFormat.nBlockAlign = 1;
    FWaveFormat.nAvgBytesPerSec = FWaveFormat.nSamplesPerSec * FWaveFormat.nBlockAlign;

    MMRESULT r = waveOutOpen(nullptr, WAVE_MAPPER, &FWaveFormat, nullptr, 0, WAVE_FORMAT_QUERY);
    if (r != MMSYSERR_NOERROR) {
        SetError(r);
        return false;
    }

    FReadBuffer = desired->callback;
    FUserData = desired->userdata;
    // Whole blocks only, so no sample frame is split between two buffers.
    FWaveBufSize = desired->size / FWaveFormat.nBlockAlign * FWaveFormat.nBlockAlign;
    FWaveBufIdx = 0;
    for (int i = 0; i < kBufferCount; ++i) {
        WAVEHDR& hdr = FWaveHdr[i];
        hdr.lpData = nullptr;
        hdr.dwBufferLength = 0;
        hdr.dwBytesRecorded = 0;
        hdr.dwUser = 0;
        hdr.dwFlags.store(0);
        hdr.dwLoops = 0;
        // The old buffers can go because CloseLocked ran at the top. If an allocation fails, those
        // already made stay until the next Open or the destructor frees them.
        std::free(FWaveBuf[i]);
        FWaveBuf[i] = static_cast<uint8_t*>(std::malloc(FWaveBufSize > 0 ? FWaveBufSize : 1));
        if (!FWaveBuf[i]) {
            FLastErrMsg = "Error allocating wave buffer memory.";
            return false;
        }
        std::memset(FWaveBuf[i], desired->silence, FWaveBufSize);
        hdr.lpData = FWaveBuf[i];
        hdr.dwBufferLength = FWaveBufSize;
        hdr.dwUser = uintptr_t(i);
    }

    HWAVEOUT h = nullptr;
    r = waveOutOpen(&h, WAVE_MAPPER, &FWaveFormat, &TWavePlayer::WaveOutProc, reinterpret_cast<uintptr_t>(this),
                    CALLBACK_FUNCTION);
    if (r != MMSYSERR_NOERROR) {
        SetError(r);
        return false;
    }
    FWaveHandle.store(h);

    for (auto& hdr : FWaveHdr) {
        r = waveOutPrepareHeader(h, &hdr);
        if (r != MMSYSERR_NOERROR) {
            SetError(r);
            CloseLocked();
            return false;
        }
    }

    // A new device starts out playing, so it is paused before anything is queued; otherwise the
    // silent buffers would start running out before Resume.
    FPaused.store(true);
    r = waveOutPause(h);
    if (r != MMSYSERR_NOERROR) {
        SetError(r);
        return false;
    }
    // Four submissions bring FWaveBufIdx back to 0, the buffer that will finish first and so the
    // first to refill.
    for (int i = 0; i < kBufferCount; ++i)
        if (!SubmitBufferLocked()) return false;
    return true;
}
