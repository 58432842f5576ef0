// The registry of live objects that outside text may address.
//
// Some inputs name a program object in their URL or file name: the joiner
// ("-f ffjoin -i <id>"), the wave input ("-f waveinput -i <id>") and the
// event-stream protocol ("eventstream:<id>[:data]"). Such a name can come from
// anywhere a command line comes from, so it is never taken as an address.
// Instead the object registers itself here while it is alive and the name
// carries its registry id: a decimal 64-bit number, never 0, never reused
// within the process. A lookup checks the id and the exact registered type,
// so an unknown, stale or mistyped id is a clear failure, never a crash.
//
// Use:
//
//     class TWaveInputAdapter {
//         TLiveEntry<TWaveInputAdapter> FLive{this};   // registered while alive
//         ~TWaveInputAdapter() { FLive.Retire(); ... } // first thing
//     };
//     // a reader, for each call it makes on the object:
//     if (TLivePin<TWaveInputAdapter> a = TLivePin<TWaveInputAdapter>::Acquire(id))
//         a->DoSomething();
//     else
//         ... the object is gone: fail with a clear error ...
//
// Lifetime: a pin keeps its object from being retired while the pin lives.
// Retire withdraws the id (new lookups fail at once) and waits until every
// pin on the object is released, so an object must retire at the start of
// its own destructor, before any of its parts is destroyed. Readers hold a
// pin only for the duration of one call on the object, never across calls.
// On the main thread the wait keeps running main-thread hand-overs, so a
// pinned call that hands an event to the main thread finishes. An object must
// not be destroyed from inside one of its own pinned calls (the wait would
// wait for itself).
//
// Threads: every operation is safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <typeinfo>
#include <utility>

// --- Ids --------------------------------------------------------------------

enum class TLiveIdParse : uint8_t {
    lipOK,        // a decimal number 1 .. 2^64-1
    lipNotNumber, // empty, a sign, a blank, any non-digit, or too large
    lipZero,      // "0" (or only zeros)
};

// Reads an id text: decimal digits only, nothing before or after.
TLiveIdParse ParseLiveId(const char* text, uint64_t& id);
std::string LiveIdText(uint64_t id);

// --- The untyped registry (used by the templates below) ----------------------

uint64_t LiveRegister(const std::type_info& type, void* object);
// Withdraws the id and waits until it is no longer pinned; unknown ids and 0
// are ignored.
void LiveRetire(uint64_t id);
// The object of `id` when it is alive and registered with exactly `type`,
// with one pin taken on it; null otherwise.
void* LiveAcquire(uint64_t id, const std::type_info& type);
void LiveRelease(uint64_t id);
// Whether `id` is alive with that type (a snapshot: it may retire right after).
bool LiveExists(uint64_t id, const std::type_info& type);
// Objects registered now (tests).
size_t LiveCount();

// --- Typed use --------------------------------------------------------------

// The registration of one object, as a member of the object. The object is
// registered from construction until Retire (or the entry's destruction).
template <class T> class TLiveEntry {
public:
    explicit TLiveEntry(T* object) : FId(LiveRegister(typeid(T), object)) {}
    ~TLiveEntry() { Retire(); }
    TLiveEntry(const TLiveEntry&) = delete;
    TLiveEntry& operator=(const TLiveEntry&) = delete;

    // The registry id; 0 once retired.
    uint64_t Id() const { return FId; }
    std::string IdText() const { return LiveIdText(FId); }
    // See the head of this file; idempotent.
    void Retire() {
        uint64_t id = std::exchange(FId, 0);
        LiveRetire(id);
    }

private:
    uint64_t FId;
};

// A pinned live object (see the head of this file). Movable, not copyable.
template <class T> class TLivePin {
public:
    TLivePin() = default;
    static TLivePin Acquire(uint64_t id) {
        TLivePin p;
        if (void* o = LiveAcquire(id, typeid(T))) {
            p.FId = id;
            p.FObject = static_cast<T*>(o);
        }
        return p;
    }
    ~TLivePin() { Release(); }
    TLivePin(TLivePin&& o) noexcept : FId(std::exchange(o.FId, 0)), FObject(std::exchange(o.FObject, nullptr)) {}
    TLivePin& operator=(TLivePin&& o) noexcept {
        if (this != &o) {
            Release();
            FId = std::exchange(o.FId, 0);
            FObject = std::exchange(o.FObject, nullptr);
        }
        return *this;
    }
    TLivePin(const TLivePin&) = delete;
    TLivePin& operator=(const TLivePin&) = delete;

    explicit operator bool() const { return FObject != nullptr; }
    T* Get() const { return FObject; }
    T* operator->() const { return FObject; }
    T& operator*() const { return *FObject; }

    void Release() {
        if (FObject) LiveRelease(FId);
        FObject = nullptr;
        FId = 0;
    }

private:
    uint64_t FId = 0;
    T* FObject = nullptr;
};
