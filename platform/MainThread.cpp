#include "platform/MainThread.h"

#include "platform/MessageWindow.h"
#include "platform/Threads.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

namespace plat {

namespace {

// One hand-over. fn lives on the waiting worker's stack; the worker waits
// until done is set (under its own queue's lock) and so outlives every use.
struct HandOver {
    const std::function<void()>* fn = nullptr;
    detail::QueuePtr waiter;
    bool done = false;
    bool ran = false;
    std::exception_ptr error;
};

struct SyncQueue {
    std::mutex m;
    std::deque<std::shared_ptr<HandOver>> calls;
    bool shutDown = false;
    std::mutex hookLock;
    std::shared_ptr<const TWakeMainThreadHook> hook;
    std::mutex termLock;
    std::vector<std::pair<int, TTerminateProc>> terminateProcs;
    int nextProcId = 1;
};

SyncQueue& Q() {
    // Never destroyed: workers may still hand over while the process exits.
    // Once exit() runs nothing runs hand-overs any more: release the workers.
    static SyncQueue* q = [] {
        auto* p = new SyncQueue;
        std::atexit([] { ShutdownMainThreadQueue(); });
        return p;
    }();
    return *q;
}

void Finish(const std::shared_ptr<HandOver>& h, bool ran, std::exception_ptr error) {
    detail::PublishToQueue(h->waiter, [&] {
        h->done = true;
        h->ran = ran;
        h->error = std::move(error);
    });
}

} // namespace

namespace detail {

bool HasPendingHandOvers() {
    SyncQueue& q = Q();
    std::lock_guard<std::mutex> lk(q.m);
    return !q.calls.empty();
}

bool RunPendingHandOvers() {
    if (!IsMainThread()) return false;
    SyncQueue& q = Q();
    bool any = false;
    for (;;) {
        std::shared_ptr<HandOver> h;
        {
            std::lock_guard<std::mutex> lk(q.m);
            if (q.calls.empty()) break;
            h = std::move(q.calls.front());
            q.calls.pop_front();
        }
        std::exception_ptr error;
        try {
            (*h->fn)();
        } catch (...) {
            error = std::current_exception();
        }
        // Handed over whole: the waiting worker becomes the exception's only
        // owner and frees it itself.
        Finish(h, true, std::move(error));
        any = true;
    }
    return any;
}

void CallWakeHook() {
    SyncQueue& q = Q();
    std::shared_ptr<const TWakeMainThreadHook> hook;
    {
        std::lock_guard<std::mutex> lk(q.hookLock);
        hook = q.hook;
    }
    if (hook && *hook) (*hook)();
}

} // namespace detail

bool Synchronize(const std::function<void()>& fn) {
    if (IsMainThread()) {
        fn();
        return true;
    }
    auto h = std::make_shared<HandOver>();
    h->fn = &fn;
    h->waiter = detail::CurrentQueue();
    SyncQueue& q = Q();
    {
        std::lock_guard<std::mutex> lk(q.m);
        if (q.shutDown) return false;
        q.calls.push_back(h);
    }
    WakeMainThread();
    detail::WaitOnQueue([&] { return h->done; }, INFINITE);
    // ran and error were written before done, under the queue lock that the
    // wait read done under; the error is taken out under that lock too, so
    // the main thread's copy of the record no longer holds the exception.
    std::exception_ptr error;
    bool ran;
    {
        std::lock_guard<std::mutex> lk(detail::QueueLock(h->waiter));
        error = std::move(h->error);
        ran = h->ran;
    }
    if (error) std::rethrow_exception(error);
    return ran;
}

bool CheckSynchronize(uint32_t timeoutMs) {
    if (!IsMainThread()) return false;
    // Synchronize wakes the main thread's queue after queueing its call.
    if (timeoutMs > 0) detail::WaitForCondition(detail::HasPendingHandOvers, timeoutMs);
    return detail::RunPendingHandOvers();
}

bool ProcessMessages() {
    if (IsMainThread()) detail::RunPendingHandOvers();
    detail::HandleSentMessages();
    // Only the messages queued now: a handler that posts again does not keep
    // this call going for ever.
    TMsg msg;
    auto notQuit = [](UINT m) { return m != WM_QUIT; };
    for (int n = detail::PostedCount(); n > 0 && PeekMessageIf(msg, 0, notQuit, PM_REMOVE); --n)
        DispatchMessage(msg);
    return PeekMessage(msg, 0, WM_QUIT, WM_QUIT, PM_NOREMOVE);
}

bool WaitForMainThreadWork(uint32_t timeoutMs) {
    if (!IsMainThread()) return false;
    return WaitForMessage(timeoutMs);
}

void WakeMainThread() {
    detail::WakeQueue(detail::MainQueue());
    detail::CallWakeHook();
}

void SetWakeMainThreadHook(TWakeMainThreadHook hook) {
    SyncQueue& q = Q();
    auto p = hook ? std::make_shared<const TWakeMainThreadHook>(std::move(hook)) : nullptr;
    std::lock_guard<std::mutex> lk(q.hookLock);
    q.hook = std::move(p);
}

void ShutdownMainThreadQueue() {
    SyncQueue& q = Q();
    std::deque<std::shared_ptr<HandOver>> calls;
    {
        std::lock_guard<std::mutex> lk(q.m);
        q.shutDown = true;
        calls.swap(q.calls);
    }
    for (auto& h : calls)
        Finish(h, false, nullptr);
    detail::ReleaseSendsToMainThread(true);
}

bool MainThreadQueueShutDown() {
    SyncQueue& q = Q();
    std::lock_guard<std::mutex> lk(q.m);
    return q.shutDown;
}

void ReopenMainThreadQueue() {
    SyncQueue& q = Q();
    {
        std::lock_guard<std::mutex> lk(q.m);
        q.shutDown = false;
    }
    detail::ReleaseSendsToMainThread(false);
}

int PendingSynchronizeCount() {
    SyncQueue& q = Q();
    std::lock_guard<std::mutex> lk(q.m);
    return static_cast<int>(q.calls.size());
}

int AddTerminateProc(TTerminateProc proc) {
    SyncQueue& q = Q();
    std::lock_guard<std::mutex> lk(q.termLock);
    int id = q.nextProcId++;
    q.terminateProcs.emplace_back(id, std::move(proc));
    return id;
}

void RemoveTerminateProc(int id) {
    SyncQueue& q = Q();
    std::lock_guard<std::mutex> lk(q.termLock);
    auto& v = q.terminateProcs;
    v.erase(std::remove_if(v.begin(), v.end(), [id](const auto& p) { return p.first == id; }), v.end());
}

bool RunTerminateProcs() {
    std::vector<std::pair<int, TTerminateProc>> procs;
    {
        SyncQueue& q = Q();
        std::lock_guard<std::mutex> lk(q.termLock);
        procs = q.terminateProcs;
    }
    bool all = true;
    for (auto& p : procs)
        if (p.second && !p.second()) all = false;
    return all;
}

} // namespace plat
