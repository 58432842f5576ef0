/*
 * Keeps one process-wide form factory behind a mutex: installing swaps it and hands back the old
 * one, creating a form copies and calls it.
 */
#include "platform/PlatformForm.h"

#include <mutex>
#include <utility>

namespace plat {

namespace {

std::mutex& FactoryLock() {
    static std::mutex m;
    return m;
}

TPlatformFormFactory& Factory() {
    static TPlatformFormFactory f;
    return f;
}

} // namespace

TPlatformFormFactory SetPlatformFormFactory(TPlatformFormFactory factory) {
    std::lock_guard<std::mutex> lk(FactoryLock());
    return std::exchange(Factory(), std::move(factory));
}

std::unique_ptr<TPlatformForm> CreatePlatformForm() {
    TPlatformFormFactory f;
    {
        std::lock_guard<std::mutex> lk(FactoryLock());
        f = Factory();
    }
    // Called unlocked, so a factory may itself install another.
    return f ? f() : nullptr;
}

} // namespace plat
