// Synchronisation objects: re-entrant critical sections, manual- and
// auto-reset events, a waitable re-entrant mutex, and a plain mutex with a
// condition variable whose timed waits run on the monotonic clock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace plat {

// Time-out value meaning "wait without limit".
constexpr uint32_t INFINITE = 0xFFFFFFFFu;

enum class TWaitResult {
    wrSignaled, // the object was signalled (or acquired)
    wrTimeout,  // the time-out elapsed first
    wrAbandoned,
    wrError
};

// Re-entrant lock: the thread that holds it may enter again; every Enter
// needs its Leave. Meets BasicLockable/Lockable, so std::lock_guard and
// std::unique_lock work with it.
class TCriticalSection {
public:
    TCriticalSection() = default;
    TCriticalSection(const TCriticalSection&) = delete;
    TCriticalSection& operator=(const TCriticalSection&) = delete;

    void Enter() { m_.lock(); }
    void Leave() { m_.unlock(); }
    bool TryEnter() { return m_.try_lock(); }
    void Acquire() { Enter(); }
    void Release() { Leave(); }

    void lock() { Enter(); }
    void unlock() { Leave(); }
    bool try_lock() { return TryEnter(); }

private:
    std::recursive_mutex m_;
};

// Holds a critical section for the lifetime of the guard.
class TCSGuard {
public:
    explicit TCSGuard(TCriticalSection& cs) : cs_(cs) { cs_.Enter(); }
    ~TCSGuard() { cs_.Leave(); }
    TCSGuard(const TCSGuard&) = delete;
    TCSGuard& operator=(const TCSGuard&) = delete;

private:
    TCriticalSection& cs_;
};

// An event object. Manual-reset: stays signalled until ResetEvent and
// releases every waiter. Auto-reset: releases one waiter and returns to
// non-signalled.
class TEvent {
public:
    explicit TEvent(bool manualReset = true, bool initialState = false)
        : manual_(manualReset), signaled_(initialState) {}
    TEvent(const TEvent&) = delete;
    TEvent& operator=(const TEvent&) = delete;

    void SetEvent();
    void ResetEvent();
    // Waits until signalled or until timeoutMs (INFINITE: no limit) passes.
    TWaitResult WaitFor(uint32_t timeoutMs = INFINITE);
    // Signalled right now (does not consume an auto-reset signal).
    bool IsSet() const;
    bool ManualReset() const { return manual_; }

private:
    const bool manual_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    bool signaled_;
};

// Waitable, re-entrant mutex object (acquire with a time-out). Built on a
// plain mutex and condition variable, so timed waits use the monotonic clock.
class TMutex {
public:
    TMutex() = default;
    TMutex(const TMutex&) = delete;
    TMutex& operator=(const TMutex&) = delete;

    void Acquire() { WaitFor(INFINITE); }
    // Releasing a mutex the caller does not hold raises plat::Exception.
    void Release();
    bool TryAcquire() { return WaitFor(0) == TWaitResult::wrSignaled; }
    // wrSignaled when acquired within timeoutMs, else wrTimeout.
    TWaitResult WaitFor(uint32_t timeoutMs = INFINITE);

    void lock() { Acquire(); }
    void unlock() { Release(); }
    bool try_lock() { return TryAcquire(); }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::thread::id owner_;
    unsigned count_ = 0;
};

// Plain (non-re-entrant) mutex for use with CondVar; Lockable.
class Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Lock() { m_.lock(); }
    void Unlock() { m_.unlock(); }
    bool TryLock() { return m_.try_lock(); }

    void lock() { Lock(); }
    void unlock() { Unlock(); }
    bool try_lock() { return TryLock(); }

    std::mutex& Native() { return m_; }

private:
    std::mutex m_;
};

// Condition variable over Mutex. The caller holds the mutex while waiting;
// the wait releases it and takes it again before returning. Spurious
// wake-ups are possible: wait in a loop on the guarded state.
class CondVar {
public:
    CondVar() = default;
    CondVar(const CondVar&) = delete;
    CondVar& operator=(const CondVar&) = delete;

    void Wait(Mutex& m);
    // false when timeoutMs passed (measured on the monotonic clock).
    bool WaitFor(Mutex& m, uint32_t timeoutMs);
    void Signal() { cv_.notify_one(); }
    void Broadcast() { cv_.notify_all(); }

private:
    std::condition_variable cv_;
};

} // namespace plat
