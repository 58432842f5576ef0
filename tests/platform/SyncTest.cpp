/*
 * Checks the locks, events and condition variables between real threads. Critical section and
 * mutex can be entered again by their holder and need one release per entry, so whether they are
 * free can only be seen from another thread. Results written by a thread are plain variables in
 * several tests, read only after join.
 */
#include "platform/Sync.h"
#include "platform/Threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace plat;

TEST(CriticalSection, ReentersOnOwnThreadAndExcludesOthers) {
    TCriticalSection cs;
    cs.Enter();
    ASSERT_TRUE(cs.TryEnter()); // re-entry by the holder
    auto otherTry = [&] {
        bool got = false;
        std::thread t([&] {
            got = cs.TryEnter();
            if (got) cs.Leave();
        });
        t.join();
        return got;
    };
    EXPECT_FALSE(otherTry());
    cs.Leave();
    EXPECT_FALSE(otherTry()); // still held once
    cs.Leave();
    EXPECT_TRUE(otherTry());
}

TEST(CriticalSection, GuardSerialisesIncrements) {
    TCriticalSection cs;
    int counter = 0;
    std::vector<std::thread> ts;
    for (int i = 0; i < 4; ++i)
        ts.emplace_back([&] {
            for (int k = 0; k < 1000; ++k) {
                // The second guard enters the section its own thread already holds; both must
                // leave it before another thread gets in.
                TCSGuard g(cs);
                TCSGuard again(cs);
                ++counter;
            }
        });
    for (auto& t : ts)
        t.join();
    EXPECT_EQ(counter, 4000);
}

TEST(Event, ManualResetStaysSignalledAndReleasesAllWaiters) {
    TEvent ev(true, false);
    EXPECT_EQ(ev.WaitFor(0), TWaitResult::wrTimeout);
    std::atomic<int> released{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < 3; ++i)
        ts.emplace_back([&] {
            if (ev.WaitFor() == TWaitResult::wrSignaled) ++released;
        });
    // Waiters may arrive before or after this call; the event stays set until ResetEvent, so all
    // three get through either way.
    ev.SetEvent();
    for (auto& t : ts)
        t.join();
    EXPECT_EQ(released.load(), 3);
    EXPECT_TRUE(ev.IsSet());
    EXPECT_EQ(ev.WaitFor(0), TWaitResult::wrSignaled);
    ev.ResetEvent();
    EXPECT_EQ(ev.WaitFor(5), TWaitResult::wrTimeout);
}

TEST(Event, AutoResetReleasesOneWaitPerSignal) {
    TEvent ev(false, true);
    EXPECT_EQ(ev.WaitFor(0), TWaitResult::wrSignaled);
    EXPECT_FALSE(ev.IsSet());
    EXPECT_EQ(ev.WaitFor(5), TWaitResult::wrTimeout);
    // Signals do not add up: two sets without a waiter free one wait.
    ev.SetEvent();
    ev.SetEvent();
    EXPECT_EQ(ev.WaitFor(0), TWaitResult::wrSignaled);
    EXPECT_EQ(ev.WaitFor(0), TWaitResult::wrTimeout);
    // A blocked waiter is freed by a set, which it consumes.
    TWaitResult r = TWaitResult::wrError;
    std::thread t([&] { r = ev.WaitFor(INFINITE); });
    // This may run before the thread waits; the signal is then kept for it, so the wait without a
    // limit still ends.
    ev.SetEvent();
    t.join();
    EXPECT_EQ(r, TWaitResult::wrSignaled);
}

TEST(Mutex, TimedAcquireTimesOutWhileHeldElsewhere) {
    TMutex m;
    m.Acquire();
    ASSERT_EQ(m.WaitFor(0), TWaitResult::wrSignaled); // re-entrant
    m.Release();
    TWaitResult r = TWaitResult::wrError;
    std::thread t([&] { r = m.WaitFor(10); });
    t.join();
    EXPECT_EQ(r, TWaitResult::wrTimeout);
    // The second of two releases, matching Acquire and the re-entrant WaitFor; only now can t2
    // take the mutex.
    m.Release();
    std::thread t2([&] {
        r = m.WaitFor(INFINITE);
        m.Release();
    });
    t2.join();
    EXPECT_EQ(r, TWaitResult::wrSignaled);
}

TEST(CondVar, BroadcastWakesEveryWaiterAndTimedWaitTimesOut) {
    Mutex m;
    CondVar cv;
    bool go = false;
    int woken = 0;
    std::vector<std::thread> ts;
    for (int i = 0; i < 3; ++i)
        ts.emplace_back([&] {
            m.Lock();
            // The flag is checked under the lock and again after each wake. A thread that comes
            // after the broadcast sees go set and never waits, and a wake without cause goes back
            // to waiting.
            while (!go)
                cv.Wait(m);
            ++woken;
            m.Unlock();
        });
    m.Lock();
    go = true;
    cv.Broadcast();
    m.Unlock();
    for (auto& t : ts)
        t.join();
    EXPECT_EQ(woken, 3);

    m.Lock();
    EXPECT_FALSE(cv.WaitFor(m, 5));
    // The mutex is held again after the wait.
    bool other = true;
    // Tried from another thread, since only there does a failed TryLock show that this thread
    // holds the mutex.
    std::thread t([&] { other = m.TryLock(); });
    t.join();
    EXPECT_FALSE(other);
    m.Unlock();
}
