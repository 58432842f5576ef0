// The wave input: an engine input that reads raw PCM from a component of the
// program. A task line holds "-f waveinput" and, as input name, the adapter's
// InputName() (its live-object id in decimal); the input then asks the
// adapter's OnReadWaveData handler for one block of 1024 sample frames at a
// time. The audio generator writes its tone this way, with
// "-f waveinput -ar 44100 -ac 2 -sample_fmt s16".
//
// Format options (decoding parameters of the "waveinput" format):
//   sample_rate  integer, default 44100
//   channels     integer, default 2
//   sample_fmt   "u8", "s16" (default) or "s32", interleaved
//   ch_layout    a channel layout text ("mono", "stereo", "1C" ...); when
//                given it sets the channel count (the engine passes -ac as
//                "ch_layout" to formats that have that option)
//
// The handler contract (OnReadWaveData): fill AData with at most
// AWaveInfo->FrameSize bytes and return the number written. 0 means "no data
// yet": the input waits 10 ms and asks again (the same block), unless the
// reader is interrupted. -1 (or AVERROR_EOF) ends the input normally; any
// other negative value is an FFmpeg error that fails the read. A result above
// FrameSize fails the read with AVERROR(EINVAL). Without a handler the input
// ends at once.
//
// Threads: the three events are raised in the thread that reads the input
// (the engine's demuxer thread), never on the main thread; the handlers must
// be safe against the main thread's use of the adapter. An adapter freed
// while an input reads it ends that input with AVERROR(EIO); do not free it
// from inside one of its own handlers.
#pragma once

#include "engine/EventSlot.h"
#include "engine/FFBaseComponent.h"
#include "engine/LiveObjects.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

struct TInputWaveInfo {
    int64_t TimeStamp;   // microseconds of the block being read
    int32_t FrameNumber; // blocks read so far, counted before the handler is called
    int32_t FrameSize;   // bytes of one block (block alignment x 1024)
    int64_t TotalSize;   // bytes delivered so far
    int32_t SampleRate;
    int32_t SampleFormat; // bits of one sample: 8, 16 or 32
    int32_t Channels;
};
using PInputWaveInfo = TInputWaveInfo*;

using TReadWaveDataEvent = std::function<int(TObject* Sender, void* AData, PInputWaveInfo AWaveInfo)>;

class TWaveInputAdapter : public TFFBaseComponent {
public:
    explicit TWaveInputAdapter(TObject* AOwner = nullptr);
    ~TWaveInputAdapter() override;

    const char* ClassName() const override { return "TWaveInputAdapter"; }

    // The input name for "-f waveinput -i <name>".
    std::string InputName() const { return FLive.IdText(); }
    uint64_t AdapterId() const { return FLive.Id(); }

    void* UserData() const { return FData.load(); }
    void SetUserData(void* Value) { FData = Value; }
    // The information record of the input reading the adapter now; null when
    // none is open. It belongs to that input and is changed by its thread.
    PInputWaveInfo WaveInfo() const { return FWaveInfo.load(); }

    void SetOnReadHeader(TNotifyEvent Value) { FOnReadHeader.Set(std::move(Value)); }
    void SetOnReadClose(TNotifyEvent Value) { FOnReadClose.Set(std::move(Value)); }
    void SetOnReadWaveData(TReadWaveDataEvent Value) { FOnReadWaveData.Set(std::move(Value)); }

private:
    friend struct TWaveInputAccess;
    void DoReadHeader(PInputWaveInfo AWaveInfo);
    // The handler's result; -1 without a handler.
    int DoReadWaveData(void* AData, PInputWaveInfo AWaveInfo);
    void DoReadClose(PInputWaveInfo AWaveInfo);

    std::atomic<void*> FData{nullptr};
    std::atomic<PInputWaveInfo> FWaveInfo{nullptr};
    TEventSlot<TNotifyEvent> FOnReadHeader;
    TEventSlot<TNotifyEvent> FOnReadClose;
    TEventSlot<TReadWaveDataEvent> FOnReadWaveData;
    // Last, so the adapter is complete before it can be found.
    TLiveEntry<TWaveInputAdapter> FLive;
};

// Adds the "waveinput" format to the program's format registry. Needs the
// FFmpeg libraries loaded (an assertion failure otherwise); a second call is
// harmless.
void RegisterWaveInput();
