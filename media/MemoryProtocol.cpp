/*
 * Routes FFmpeg's open, read, write, seek and close calls for a URL to a stream object found by
 * its live id. Open parses the id, checks that the stream exists and leaves a small record in the
 * URL context. Later calls take the id from that record and pin the stream again for their own
 * duration, so a stream freed in between shows up as a missing id and not as a dangling pointer.
 * For an event stream the call ends in a handler, copied out of its slot and run through Raise.
 */
#include "media/MemoryProtocol.h"

#include "engine/AddedProtocols.h"
#include "engine/FFEntryPoints.h"
#include "engine/MyUtils.h"
#include "platform/Exceptions.h"

#include <cstring>

const char* const EventStreamProtocolName = "eventstream";

// Id 42 with private data "a:b" gives "eventstream:42:a:b". EventStreamOpen splits at the first
// two colons only, so it gets "42" and "a:b" back.
std::string EventStreamURL(uint64_t AStreamId, const std::string& APrivateData) {
    std::string url = std::string(EventStreamProtocolName) + ":" + LiveIdText(AStreamId);
    if (!APrivateData.empty()) url += ":" + APrivateData;
    return url;
}

// --- The stream -------------------------------------------------------------

TCustomEventStream::TCustomEventStream() : FLive(this) {}

TCustomEventStream::~TCustomEventStream() {
    // No protocol call may reach the stream from here on.
    FLive.Retire();
    // Cleared only after Retire: while the id could still be found, a protocol call might need
    // these handlers.
    FOnOpen.Set(nullptr);
    FOnClose.Set(nullptr);
    FOnRead.Set(nullptr);
    FOnWrite.Set(nullptr);
    FOnSeek.Set(nullptr);
}

bool TCustomEventStream::Raise(const std::function<void()>& fn) {
    if (FTriggerEventInMainThread) return RunInMainThread(fn);
    fn();
    return true;
}

// The handler is copied out first, so SetOnRead during the call does not disturb it. The result
// stays -1 when there is no handler or Raise could not run it. Capturing the locals by reference
// relies on Raise not returning before the handler is done; Write and Seek work the same way.
int32_t TCustomEventStream::Read(void* Buffer, int32_t Count) {
    TStreamReadEvent handler = FOnRead.Get();
    int32_t result = -1;
    if (handler) Raise([&] { result = handler(this, Buffer, Count); });
    return result;
}

int32_t TCustomEventStream::Write(const void* Buffer, int32_t Count) {
    TStreamWriteEvent handler = FOnWrite.Get();
    int32_t result = -1;
    if (handler) Raise([&] { result = handler(this, Buffer, Count); });
    return result;
}

int64_t TCustomEventStream::Seek(int64_t Offset, plat::TSeekOrigin Origin) {
    TStreamSeekEvent handler = FOnSeek.Get();
    int64_t result = -1;
    if (handler) Raise([&] { result = handler(this, Offset, Origin); });
    return result;
}

int TCustomEventStream::OpenStream(void* AURLContext, const std::string& APrivateData, int AFlags) {
    {
        // Stored before OnOpen is raised, so the handler can already ask for the open's facts. The
        // lock ends with this block because the getters take the same non-recursive mutex, and a
        // handler calling them would otherwise deadlock.
        std::lock_guard lock(FLock);
        FURLContext = AURLContext;
        FPrivateData = APrivateData;
        FFlags = AFlags;
    }
    TStreamOpenEvent handler = FOnOpen.Get();
    int result = 0;
    if (handler) {
        bool ok = false;
        // A handler that could not be run counts as a refusal, just like one that returns false.
        if (!Raise([&] { ok = handler(this, AURLContext, APrivateData, AFlags); }) || !ok) result = -1;
    }
    FOpened = result == 0;
    return result;
}

void TCustomEventStream::CloseStream() {
    TNotifyEvent handler = FOnClose.Get();
    // Opened() is still true while OnClose runs, and the URL context, private data and flags keep
    // their values after the close.
    if (handler) Raise([&] { handler(this); });
    FOpened = false;
}

void* TCustomEventStream::URLContext() const {
    std::lock_guard lock(FLock);
    return FURLContext;
}

std::string TCustomEventStream::PrivateData() const {
    std::lock_guard lock(FLock);
    return FPrivateData;
}

int TCustomEventStream::Flags() const {
    std::lock_guard lock(FLock);
    return FFlags;
}

// --- The protocol -----------------------------------------------------------

namespace {

const char* ProtocolItemName(void*) {
    return "eventstream";
}

const AVClass gProtocolClass = {
    "EventStreamProtocol",
    ProtocolItemName,
    nullptr,
    LIBAVUTIL_VERSION_INT,
    0,
    0,
    AV_CLASS_CATEGORY_NA,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// The log context of the protocol's messages.
struct TProtocolLogContext {
    // Must stay the first field: av_log reads a context's first pointer as its AVClass.
    const AVClass* Class = &gProtocolClass;
};
TProtocolLogContext gLogContext;

// The protocol's record of one open: the URL context, the stream (by id,
// looked up again for every call) and the open flags.
struct TEventStreamURL {
    TAddedURLContext* URLContext;
    uint64_t Stream;
    int Flags;
};

TEventStreamURL* RecordOf(TAddedURLContext* h) {
    return static_cast<TEventStreamURL*>(h->PrivData);
}

// The open's stream, pinned for one call; logs when it is gone.
TLivePin<plat::TStream> PinStream(const TEventStreamURL* rec) {
    auto pin = TLivePin<plat::TStream>::Acquire(rec->Stream);
    if (!pin)
        ff::av_log(&gLogContext, AV_LOG_ERROR, "The stream object %s has been freed while open\n",
                   LiveIdText(rec->Stream).c_str());
    return pin;
}

// Returns 0 with a new record in h->PrivData, or a negative code with PrivData untouched. The
// record is made last, so no failing path has anything to free.
int EventStreamOpen(TAddedURLContext* h, const char* url, int flags) {
    const char* rest = std::strchr(url, ':');
    rest = rest ? rest + 1 : "";
    const char* colon = std::strchr(rest, ':');
    std::string address = colon ? std::string(rest, colon) : std::string(rest);
    std::string privateData = colon ? std::string(colon + 1) : std::string();

    uint64_t id = 0;
    switch (ParseLiveId(address.c_str(), id)) {
    case TLiveIdParse::lipNotNumber:
        ff::av_log(&gLogContext, AV_LOG_ERROR,
                   "Could not parse event stream: \"%s\", it should be the id of a stream object\n", address.c_str());
        return AVERROR(EINVAL);
    case TLiveIdParse::lipZero:
        ff::av_log(&gLogContext, AV_LOG_ERROR, "Invalid event stream\n");
        return AVERROR(EINVAL);
    case TLiveIdParse::lipOK:
        break;
    }
    // The pin is held until the function returns, which keeps the stream alive while its OnOpen
    // handler runs.
    auto pin = TLivePin<plat::TStream>::Acquire(id);
    if (!pin) {
        ff::av_log(&gLogContext, AV_LOG_ERROR, "Invalid event stream: no stream object has the id %s\n",
                   address.c_str());
        return AVERROR(EINVAL);
    }
    int ret = 0;
    // A plain plat::TStream has no open event: the cast gives null, ret stays 0 and the open
    // succeeds.
    if (auto* es = dynamic_cast<TCustomEventStream*>(pin.Get())) ret = es->OpenStream(h, privateData, flags);
    if (ret < 0) return ret;
    h->PrivData = new TEventStreamURL{h, id, flags};
    return 0;
}

int EventStreamRead(TAddedURLContext* h, unsigned char* buf, int size) {
    TEventStreamURL* rec = RecordOf(h);
    if (!(rec->Flags & AVIO_FLAG_READ)) return -1;
    auto pin = PinStream(rec);
    if (!pin) return AVERROR(EIO);
    // May block for as long as the handler takes, with the stream pinned throughout.
    int ret = pin->Read(buf, size);
    if (ret > size) {
        // FFmpeg would take bytes past what it asked for (and past its buffer).
        ff::av_log(&gLogContext, AV_LOG_ERROR, "reading event stream returned %d bytes, more than the %d asked for\n",
                   ret, size);
        return AVERROR(EINVAL);
    }
    // FFmpeg expects end of data as AVERROR_EOF, not as a count of 0. Negative results pass
    // through as errors.
    return ret == 0 ? AVERROR_EOF : ret;
}

int EventStreamWrite(TAddedURLContext* h, const unsigned char* buf, int size) {
    TEventStreamURL* rec = RecordOf(h);
    if (!(rec->Flags & AVIO_FLAG_WRITE)) return -1;
    auto pin = PinStream(rec);
    if (!pin) return AVERROR(EIO);
    int ret = pin->Write(buf, size);
    if (ret > size) {
        ff::av_log(&gLogContext, AV_LOG_ERROR, "writing event stream returned %d bytes, more than the %d given\n", ret,
                   size);
        return AVERROR(EINVAL);
    }
    return ret;
}

int64_t EventStreamSeek(TAddedURLContext* h, int64_t pos, int whence) {
    TEventStreamURL* rec = RecordOf(h);
    auto pin = PinStream(rec);
    if (!pin) return AVERROR(EIO);
    // AVSEEK_SIZE asks for the length and must not move the position, so it is answered before the
    // range check, which would refuse it.
    if (whence == AVSEEK_SIZE) return pin->Size();
    if (whence < SEEK_SET || whence > SEEK_END) return AVERROR(EINVAL);
    // The cast relies on plat::TSeekOrigin numbering its values like SEEK_SET, SEEK_CUR and
    // SEEK_END (0, 1, 2).
    return pin->Seek(pos, static_cast<plat::TSeekOrigin>(whence));
}

// Acquires the pin directly and not through PinStream, because a stream that is already gone is no
// error here. The record is freed either way; only the close event is lost.
int EventStreamClose(TAddedURLContext* h) {
    TEventStreamURL* rec = RecordOf(h);
    if (auto pin = TLivePin<plat::TStream>::Acquire(rec->Stream))
        if (auto* es = dynamic_cast<TCustomEventStream*>(pin.Get())) es->CloseStream();
    delete rec;
    h->PrivData = nullptr;
    return 0;
}

// Registered by address, so it needs static lifetime.
const TAddedProtocol gEventStreamProtocol = {
    EventStreamProtocolName, EventStreamOpen, EventStreamRead, EventStreamWrite, EventStreamSeek, EventStreamClose,
};

} // namespace

bool RegisterEventStreamProtocol(bool AQuiet) {
    // Checked before anything is added, so a failed call changes nothing and can be repeated once
    // the library is loaded.
    if (!ff::avio_alloc_context || !ff::avio_context_free) {
        if (!AQuiet)
            throw plat::Exception("Failed to hack memory protocol. FFmpeg doesn't support register external "
                                  "protocol since ffmpeg 3.1.x.");
        return false;
    }
    AddURLProtocol(&gEventStreamProtocol);
    return true;
}
