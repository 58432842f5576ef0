/*
 * One process-wide table maps ids to typed, pin-counted object pointers, and a single mutex guards
 * each access to it. LiveAcquire adds a pin under that mutex and hands the pointer out, so the
 * caller uses the object unlocked while the pin holds the erase back. LiveRetire marks the item,
 * which turns new lookups away, then waits on the condition variable until LiveRelease has dropped
 * the last pin.
 */
#include "engine/LiveObjects.h"

#include "platform/MainThread.h"
#include "platform/Threads.h"

#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <unordered_map>

namespace {

struct TLiveItem {
    const std::type_info* Type;
    void* Object;
    int Pins = 0;
    bool Retiring = false;
};

struct TLiveRegistry {
    std::mutex Lock;
    std::condition_variable Released;
    std::unordered_map<uint64_t, TLiveItem> Items;
    uint64_t NextId = 1;
};

// Never destroyed: objects may retire from static destructors at process end.
TLiveRegistry& LiveRegistry() {
    static TLiveRegistry* r = new TLiveRegistry;
    return *r;
}

} // namespace

TLiveIdParse ParseLiveId(const char* text, uint64_t& id) {
    id = 0;
    if (!text || !*text) return TLiveIdParse::lipNotNumber;
    uint64_t v = 0;
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return TLiveIdParse::lipNotNumber;
        unsigned d = static_cast<unsigned>(*p - '0');
        // Tests before multiplying, since v * 10 + d would wrap silently. After
        // 1844674407370955161 a final 5 gives exactly 2^64-1 and passes, while a 6 lowers the
        // bound to 1844674407370955160 and is refused.
        if (v > (kMax - d) / 10) return TLiveIdParse::lipNotNumber;
        v = v * 10 + d;
    }
    if (v == 0) return TLiveIdParse::lipZero;
    id = v;
    return TLiveIdParse::lipOK;
}

std::string LiveIdText(uint64_t id) {
    return std::to_string(id);
}

uint64_t LiveRegister(const std::type_info& type, void* object) {
    TLiveRegistry& r = LiveRegistry();
    std::lock_guard lock(r.Lock);
    uint64_t id = r.NextId++;
    r.Items.emplace(id, TLiveItem{&type, object});
    return id;
}

void LiveRetire(uint64_t id) {
    if (id == 0) return;
    TLiveRegistry& r = LiveRegistry();
    std::unique_lock lock(r.Lock);
    auto it = r.Items.find(id);
    if (it == r.Items.end()) return;
    // Set before the wait, so from here on the pin count can only fall.
    it->second.Retiring = true;
    // A second Retire of the same id waits the same way; whoever wakes first erases.
    auto unpinned = [&] {
        // Looks the id up afresh: another retire may have erased the item while the lock was
        // released.
        auto i = r.Items.find(id);
        return i == r.Items.end() || i->second.Pins == 0;
    };
    if (plat::IsMainThread()) {
        // A pinned call may be waiting for the main thread: keep serving it.
        while (!r.Released.wait_for(lock, std::chrono::milliseconds(2), unpinned)) {
            // The mutex is not recursive, and a method run by CheckSynchronize may itself acquire
            // or release pins.
            lock.unlock();
            plat::CheckSynchronize(0);
            lock.lock();
        }
    } else {
        r.Released.wait(lock, unpinned);
    }
    r.Items.erase(id);
}

void* LiveAcquire(uint64_t id, const std::type_info& type) {
    if (id == 0) return nullptr;
    TLiveRegistry& r = LiveRegistry();
    std::lock_guard lock(r.Lock);
    auto it = r.Items.find(id);
    if (it == r.Items.end() || it->second.Retiring || *it->second.Type != type) return nullptr;
    ++it->second.Pins;
    return it->second.Object;
}

void LiveRelease(uint64_t id) {
    TLiveRegistry& r = LiveRegistry();
    std::lock_guard lock(r.Lock);
    auto it = r.Items.find(id);
    if (it == r.Items.end() || it->second.Pins == 0) return;
    // Retiring threads share one condition variable whatever their id, so all are woken and each
    // tests its own item.
    if (--it->second.Pins == 0 && it->second.Retiring) r.Released.notify_all();
}

bool LiveExists(uint64_t id, const std::type_info& type) {
    TLiveRegistry& r = LiveRegistry();
    std::lock_guard lock(r.Lock);
    auto it = r.Items.find(id);
    return it != r.Items.end() && !it->second.Retiring && *it->second.Type == type;
}

size_t LiveCount() {
    TLiveRegistry& r = LiveRegistry();
    std::lock_guard lock(r.Lock);
    return r.Items.size();
}
