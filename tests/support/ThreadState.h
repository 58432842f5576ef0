// What another thread of the test process is doing, as the kernel sees it:
// for tests that must know that a thread really blocks (in a queue, a lock,
// a hand-over) before they release it.
#pragma once

#include <functional>
#include <thread>
#include <utility>

namespace testsupport {

// A thread of a test that is joined on every way out of its scope, also when
// a failed ASSERT returns early (a joinable std::thread would end the whole
// program): `release` runs first then, to let the thread's work end (a stop
// flag, a resume). Join() joins without it, where the test waits for the end.
class TJoiningThread {
public:
    template <class F>
    explicit TJoiningThread(F&& body, std::function<void()> release = {})
        : FRelease(std::move(release)), FThread(std::forward<F>(body)) {}
    TJoiningThread(const TJoiningThread&) = delete;
    TJoiningThread& operator=(const TJoiningThread&) = delete;
    ~TJoiningThread() {
        if (!FThread.joinable()) return;
        if (FRelease) FRelease();
        FThread.join();
    }
    void Join() {
        if (FThread.joinable()) FThread.join();
    }

private:
    std::function<void()> FRelease;
    std::thread FThread;
};

// The kernel's id of the calling thread (gettid).
int CurrentKernelThreadId();

// Waits until the thread `tid` of this process sleeps (state S in
// /proc/self/task/<tid>/stat) in several readings in a row, or timeout_ms
// passed; returns whether it sleeps. Call it only when the thread has
// nothing else to wait for than the block under test.
bool WaitUntilThreadSleeps(int tid, int timeout_ms = 20000);

// The process's threads and resident memory now (/proc/self/status:
// Threads, VmRSS in KiB); -1 when unreadable.
int ProcessThreadCount();
long ProcessResidentKb();
// The CPU time this process used so far (user and system), in milliseconds.
long ProcessCpuMs();
// Waits until the process has at most `threads` threads (threads that end
// themselves need a moment), or timeout_ms passed; the count then.
int WaitForThreadCountAtMost(int threads, int timeout_ms = 10000);

} // namespace testsupport
