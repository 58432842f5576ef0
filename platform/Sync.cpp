/*
 * Builds events, a re-entrant mutex and condition waits on the standard mutex and condition
 * variable. In TEvent and TMutex an internal lock guards the state, and waiters test that state
 * before sleeping, so a signal given before the wait is not lost. CondVar keeps no such state and
 * works on a mutex that the caller has already locked.
 */
#include "platform/Sync.h"

#include "platform/Exceptions.h"

#include <chrono>

namespace plat {

namespace {
using Clock = std::chrono::steady_clock;
// A fixed end time, so spurious wake-ups do not lengthen a wait.
Clock::time_point Deadline(uint32_t timeoutMs) {
    return Clock::now() + std::chrono::milliseconds(timeoutMs);
}
} // namespace

void TEvent::SetEvent() {
    // Notified under the lock: a waiter may free the event as soon as it wakes.
    std::lock_guard<std::mutex> lk(m_);
    signaled_ = true;
    if (manual_)
        cv_.notify_all();
    else
        cv_.notify_one();
}

void TEvent::ResetEvent() {
    std::lock_guard<std::mutex> lk(m_);
    signaled_ = false;
}

bool TEvent::IsSet() const {
    std::lock_guard<std::mutex> lk(m_);
    return signaled_;
}

TWaitResult TEvent::WaitFor(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lk(m_);
    auto ready = [this] { return signaled_; };
    if (timeoutMs == INFINITE) {
        cv_.wait(lk, ready);
    } else if (!cv_.wait_until(lk, Deadline(timeoutMs), ready)) {
        return TWaitResult::wrTimeout;
    }
    // Still under the lock, so one auto-reset signal satisfies one waiter only.
    if (!manual_) signaled_ = false;
    return TWaitResult::wrSignaled;
}

TWaitResult TMutex::WaitFor(uint32_t timeoutMs) {
    const auto self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lk(m_);
    // The holder only raises the count, without waiting; each such acquire needs its own Release
    // before other threads can get in.
    if (count_ > 0 && owner_ == self) {
        ++count_;
        return TWaitResult::wrSignaled;
    }
    auto free = [this] { return count_ == 0; };
    if (timeoutMs == INFINITE)
        cv_.wait(lk, free);
    else if (!cv_.wait_until(lk, Deadline(timeoutMs), free))
        return TWaitResult::wrTimeout;
    owner_ = self;
    count_ = 1;
    return TWaitResult::wrSignaled;
}

void TMutex::Release() {
    std::lock_guard<std::mutex> lk(m_);
    if (count_ == 0 || owner_ != std::this_thread::get_id())
        throw Exception("Mutex released by a thread that does not hold it");
    if (--count_ == 0) {
        owner_ = std::thread::id();
        cv_.notify_one();
    }
}

void CondVar::Wait(Mutex& m) {
    // Adopts the lock the caller holds; locking again here would deadlock.
    std::unique_lock<std::mutex> lk(m.Native(), std::adopt_lock);
    cv_.wait(lk);
    // Gives up ownership without unlocking, since the caller expects to hold the mutex on return.
    lk.release();
}

bool CondVar::WaitFor(Mutex& m, uint32_t timeoutMs) {
    if (timeoutMs == INFINITE) {
        Wait(m);
        return true;
    }
    std::unique_lock<std::mutex> lk(m.Native(), std::adopt_lock);
    // True means only that the time had not run out; the wake-up may be spurious.
    bool signalled = cv_.wait_until(lk, Deadline(timeoutMs)) == std::cv_status::no_timeout;
    lk.release();
    return signalled;
}

} // namespace plat
