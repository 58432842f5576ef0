// The event-stream protocol: FFmpeg reads from and writes to a stream object
// of the program through a URL that names the object.
//
// URL form: "eventstream:<id>" or "eventstream:<id>:<private data>", where
// <id> is the stream's live-object id (engine/LiveObjects) in decimal and the
// private data is any text after the second colon (it may hold colons). The
// object is a TCustomEventStream (its open, close, read, write and seek go to
// its event handlers) or any other plat::TStream that its owner registered
// with a TLiveEntry<plat::TStream> (read, write and seek go to the stream; no
// open or close events).
//
// Debian's FFmpeg has no way to add a URL protocol, so the protocol lives in
// the program (engine/AddedProtocols): RegisterEventStreamProtocol adds it,
// and the routines that open inputs and outputs serve its URLs through a
// custom I/O context. An unknown, stale or malformed id fails the open with
// AVERROR(EINVAL) and an error in FFmpeg's log; a stream freed while open
// fails the next read, write or seek with AVERROR(EIO). A read or write that
// reports more bytes than it was given room for fails with AVERROR(EINVAL).
//
// Threads: FFmpeg calls the stream on the thread that reads or writes the
// URL. With TriggerEventInMainThread (the default) each handler runs on the
// main thread while the calling thread waits (on the main thread itself the
// handler runs at once), so the main thread must keep serving hand-overs
// while another thread reads the URL. Handlers may be changed at any time;
// a call in progress finishes with the handler it started with. Do not free
// the stream from inside one of its own handlers.
#pragma once

#include "engine/EventSlot.h"
#include "engine/FFBaseComponent.h"
#include "engine/LiveObjects.h"
#include "platform/Streams.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

// The protocol's name, the text before the first colon of its URLs.
extern const char* const EventStreamProtocolName;

// "eventstream:<id>" with ":" and APrivateData appended when it is not empty.
std::string EventStreamURL(uint64_t AStreamId, const std::string& APrivateData = "");

using TStreamOpenEvent =
    std::function<bool(TObject* Sender, void* AURLContext, const std::string& APrivateData, int AFlags)>;
using TStreamReadEvent = std::function<int32_t(TObject* Sender, void* Buffer, int32_t Count)>;
using TStreamWriteEvent = std::function<int32_t(TObject* Sender, const void* Buffer, int32_t Count)>;
using TStreamSeekEvent = std::function<int64_t(TObject* Sender, int64_t Offset, plat::TSeekOrigin Origin)>;

class TCustomEventStream : public plat::TStream, public TObject {
public:
    TCustomEventStream();
    ~TCustomEventStream() override;
    TCustomEventStream(const TCustomEventStream&) = delete;
    TCustomEventStream& operator=(const TCustomEventStream&) = delete;

    const char* ClassName() const override { return "TCustomEventStream"; }

    // The handler's result; -1 without a handler (or when the program is
    // ending and the main thread no longer takes calls).
    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, plat::TSeekOrigin Origin) override;

    // Used by the protocol: stores the open's URL context, private data and
    // flags and raises OnOpen. 0 when there is no handler or it returns
    // true, else -1; Opened() follows the result.
    int OpenStream(void* AURLContext, const std::string& APrivateData, int AFlags);
    // Used by the protocol: raises OnClose; Opened() becomes false.
    void CloseStream();

    // The live-object id of the stream and the URL that opens it.
    uint64_t StreamId() const { return FLive.Id(); }
    std::string URL(const std::string& APrivateData = "") const { return EventStreamURL(StreamId(), APrivateData); }

    bool Opened() const { return FOpened.load(); }
    void* URLContext() const;
    std::string PrivateData() const;
    // AVIO_FLAG_* bits of the open (read 1, write 2).
    int Flags() const;

    bool TriggerEventInMainThread() const { return FTriggerEventInMainThread.load(); }
    void SetTriggerEventInMainThread(bool Value) { FTriggerEventInMainThread = Value; }

    void SetOnOpen(TStreamOpenEvent Value) { FOnOpen.Set(std::move(Value)); }
    void SetOnClose(TNotifyEvent Value) { FOnClose.Set(std::move(Value)); }
    void SetOnRead(TStreamReadEvent Value) { FOnRead.Set(std::move(Value)); }
    void SetOnWrite(TStreamWriteEvent Value) { FOnWrite.Set(std::move(Value)); }
    void SetOnSeek(TStreamSeekEvent Value) { FOnSeek.Set(std::move(Value)); }

private:
    // Runs fn on the main thread or directly, as TriggerEventInMainThread
    // says; false when it could not run.
    bool Raise(const std::function<void()>& fn);

    std::atomic<bool> FOpened{false};
    std::atomic<bool> FTriggerEventInMainThread{true};
    mutable std::mutex FLock; // the open's facts below
    void* FURLContext = nullptr;
    std::string FPrivateData;
    int FFlags = 0;
    TEventSlot<TStreamOpenEvent> FOnOpen;
    TEventSlot<TNotifyEvent> FOnClose;
    TEventSlot<TStreamReadEvent> FOnRead;
    TEventSlot<TStreamWriteEvent> FOnWrite;
    TEventSlot<TStreamSeekEvent> FOnSeek;
    // Last, so the stream is complete before it can be found.
    TLiveEntry<plat::TStream> FLive;
};

// Installs the protocol, so that the input and output opening routines serve
// its URLs. Needs avformat loaded (its custom I/O contexts); without it the
// protocol cannot work: with AQuiet false that raises plat::Exception "Failed
// to hack memory protocol. FFmpeg doesn't support register external protocol
// since ffmpeg 3.1.x.", with AQuiet true the result is false. Registering
// twice is harmless.
bool RegisterEventStreamProtocol(bool AQuiet);
