/*
 * Gives each thread that needs one a queue of posted messages and synchronous calls, and routes
 * both to windows by handle. A post joins the queue of the window's thread and stays there until
 * that thread takes and dispatches it. A send puts a shared SentCall in that queue, then waits on
 * the sender's own queue until the owner has run the handler and published the result. Waiting
 * senders keep serving calls to their own windows, so two threads sending to each other do not
 * deadlock. Queue locks are taken one at a time and released before handlers run.
 */
#include "platform/MessageWindow.h"

#include "platform/MainThread.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace plat {
namespace detail {

namespace {

using Clock = std::chrono::steady_clock;

struct Posted {
    HWND hwnd;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};

// A message sent from another thread; lives until both sides let go of it.
// done, delivered, result and error are written under the sender's queue
// lock (PublishToQueue) and read by the sender under the same lock.
struct SentCall {
    HWND hwnd = 0;
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    // The sender's queue: its lock guards the outcome fields. Holding it here keeps it valid even
    // if the sender has given up waiting.
    QueuePtr waiter;
    bool done = false;
    bool delivered = false;
    LRESULT result = 0;
    std::exception_ptr error;
};

struct WindowRec {
    HWND handle = 0;
    QueuePtr queue;
    // Guards handler only. Callers copy the handler under it and run the copy after unlocking, so
    // a handler can replace itself without deadlock.
    std::mutex handlerLock;
    TWndMethod handler;
};

} // namespace

struct QueueState {
    explicit QueueState(ThreadId t) : owner(t) {}
    const ThreadId owner;
    std::mutex m;
    std::condition_variable cv;
    std::deque<Posted> posted;
    std::deque<std::shared_ptr<SentCall>> sent;
    bool quit = false;
    int quitCode = 0;
    bool closed = false;      // the owning thread has ended
    bool refuseSends = false; // the main-thread queue was shut down
    uint64_t wakes = 0;
};

namespace {

// Window and thread registry. Never held while a queue lock is taken.
struct Registry {
    std::mutex m;
    std::unordered_map<HWND, std::shared_ptr<WindowRec>> windows;
    std::unordered_map<ThreadId, std::weak_ptr<QueueState>> threads;
    // Only ever incremented, which keeps handles unique: the first window gets 65536, the next
    // 65537, and 0 stays free for "no window".
    HWND nextHandle = 0x10000;
};

Registry& Reg() {
    // Never destroyed: threads may still post while the process exits.
    static Registry* r = new Registry;
    return *r;
}

std::shared_ptr<WindowRec> FindWindow(HWND h) {
    if (!h) return nullptr;
    Registry& r = Reg();
    std::lock_guard<std::mutex> lk(r.m);
    auto it = r.windows.find(h);
    return it == r.windows.end() ? nullptr : it->second;
}

// Takes the waiter's queue lock, so callers must hold no queue lock here: it could be the same
// non-recursive mutex or form a lock cycle.
void Complete(const std::shared_ptr<SentCall>& c, bool delivered, LRESULT result, std::exception_ptr error) {
    PublishToQueue(c->waiter, [&] {
        c->done = true;
        c->delivered = delivered;
        c->result = result;
        c->error = std::move(error);
    });
}

void CloseQueue(const QueuePtr& q) {
    std::deque<std::shared_ptr<SentCall>> sent;
    {
        std::lock_guard<std::mutex> lk(q->m);
        // Set in the same locked step that empties the queue, so a post or send either got in
        // before and is cleared or released here, or sees closed and is refused.
        q->closed = true;
        sent.swap(q->sent);
        q->posted.clear();
    }
    for (auto& c : sent)
        Complete(c, false, 0, nullptr);
    Registry& r = Reg();
    std::lock_guard<std::mutex> lk(r.m);
    for (auto it = r.windows.begin(); it != r.windows.end();) {
        if (it->second->queue == q)
            it = r.windows.erase(it);
        else
            ++it;
    }
    auto t = r.threads.find(q->owner);
    // The thread ID may already have been registered again for a newer queue; that entry must
    // stay.
    if (t != r.threads.end() && t->second.lock() == q) r.threads.erase(t);
}

QueuePtr RegisterQueue(ThreadId t) {
    auto q = std::make_shared<QueueState>(t);
    Registry& r = Reg();
    std::lock_guard<std::mutex> lk(r.m);
    r.threads[t] = q;
    return q;
}

// Lives in thread-local storage, so its destructor closes the queue as the thread ends.
struct QueueHolder {
    QueuePtr q;
    ~QueueHolder() {
        if (!q) return;
        // The main thread is leaving (the process ends): nothing will run
        // hand-overs any more, so release the workers waiting for them.
        if (q->owner == MainThreadID()) ShutdownMainThreadQueue();
        CloseQueue(q);
    }
};

bool IsMainQueue(const QueuePtr& q) {
    return q->owner == MainThreadID();
}

// Handles one message sent to the calling thread; false when none waits.
bool HandleOneSent(const QueuePtr& q) {
    std::shared_ptr<SentCall> c;
    {
        std::lock_guard<std::mutex> lk(q->m);
        if (q->sent.empty()) return false;
        c = std::move(q->sent.front());
        q->sent.pop_front();
    }
    auto w = FindWindow(c->hwnd);
    // The window may have been destroyed while the call was queued; the sender must still be
    // completed, or it would wait on.
    if (!w || w->queue != q) {
        Complete(c, false, 0, nullptr);
        return true;
    }
    TWndMethod h;
    {
        std::lock_guard<std::mutex> lk(w->handlerLock);
        h = w->handler;
    }
    TMessage m{c->msg, c->wParam, c->lParam, 0};
    std::exception_ptr err;
    if (h) {
        try {
            h(m);
        } catch (...) {
            // An exception travels to the sender, where SendMessageEx rethrows it, instead of
            // unwinding through this thread's wait.
            err = std::current_exception();
        }
    }
    Complete(c, true, m.Result, std::move(err));
    return true;
}

// Finds the first posted message that matches; under q->m.
bool FindPosted(QueueState& q, TMsg& msg, HWND wnd, const std::function<bool(UINT)>& accept, bool remove) {
    for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
        if (wnd && it->hwnd != wnd) continue;
        if (!accept(it->msg)) continue;
        msg = TMsg{it->hwnd, it->msg, it->wParam, it->lParam};
        if (remove) q.posted.erase(it);
        return true;
    }
    // Reached only when no posted message matched, so quit comes last. A window filter or a range
    // such as 0x100 to 0x109 hides it, since WM_QUIT is 0x12; it then stays pending.
    if (q.quit && !wnd && accept(WM_QUIT)) {
        msg = TMsg{0, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0};
        if (remove) q.quit = false;
        return true;
    }
    return false;
}

} // namespace

QueuePtr MainQueue() {
    // Whichever thread asks first creates the queue, under the main thread's ID, so others can
    // post before the main thread has used it. The pointer is never freed and outlasts the main
    // thread's QueueHolder.
    static QueuePtr* q = new QueuePtr(RegisterQueue(MainThreadID()));
    return *q;
}

QueuePtr CurrentQueue() {
    thread_local QueueHolder holder;
    if (!holder.q) holder.q = IsMainThread() ? MainQueue() : RegisterQueue(CurrentThreadID());
    return holder.q;
}

std::mutex& QueueLock(const QueuePtr& q) {
    return q->m;
}

void WakeQueue(const QueuePtr& q) {
    std::lock_guard<std::mutex> lk(q->m);
    ++q->wakes;
    q->cv.notify_all();
}

void PublishToQueue(const QueuePtr& q, const std::function<void()>& fn) {
    std::lock_guard<std::mutex> lk(q->m);
    fn();
    ++q->wakes;
    q->cv.notify_all();
}

bool HandleSentMessages() {
    QueuePtr q = CurrentQueue();
    bool any = false;
    while (HandleOneSent(q))
        any = true;
    return any;
}

bool WaitOnQueue(const std::function<bool()>& done, uint32_t timeoutMs) {
    QueuePtr q = CurrentQueue();
    const bool isMain = IsMainQueue(q);
    const bool infinite = timeoutMs == INFINITE;
    const auto deadline = infinite ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(timeoutMs);
    // done() may take something out of the queue: once true, never ask again.
    bool isDone = false;
    auto check = [&] { return isDone || (isDone = done()); };
    for (;;) {
        // Handlers and hand-overs may need this queue's lock, so they run before it is taken.
        HandleSentMessages();
        if (isMain) RunPendingHandOvers();
        std::unique_lock<std::mutex> lk(q->m);
        if (check()) return true;
        // A call or hand-over may have arrived between the handling above and the lock; continue
        // unlocks and goes round to handle it before sleeping.
        if (!q->sent.empty()) continue;
        if (isMain && HasPendingHandOvers()) continue;
        // Read under the lock, so a later wake changes the number and cannot be missed. With w =
        // 7, a WakeQueue makes it 8 and the loop starts over, even if done() is still false.
        const uint64_t w = q->wakes;
        auto ready = [&] { return q->wakes != w || !q->sent.empty() || check(); };
        if (infinite) {
            q->cv.wait(lk, ready);
        } else if (!q->cv.wait_until(lk, deadline, ready)) {
            return check();
        }
        if (isDone) return true;
    }
}

bool WaitForCondition(const std::function<bool()>& pred, uint32_t timeoutMs) {
    QueuePtr q = CurrentQueue();
    std::unique_lock<std::mutex> lk(q->m);
    if (timeoutMs == INFINITE) {
        q->cv.wait(lk, pred);
        return true;
    }
    return q->cv.wait_until(lk, Clock::now() + std::chrono::milliseconds(timeoutMs), pred);
}

int PostedCount() {
    QueuePtr q = CurrentQueue();
    std::lock_guard<std::mutex> lk(q->m);
    return static_cast<int>(q->posted.size());
}

void ReleaseSendsToMainThread(bool refuseNew) {
    QueuePtr q = MainQueue();
    std::deque<std::shared_ptr<SentCall>> sent;
    {
        std::lock_guard<std::mutex> lk(q->m);
        q->refuseSends = refuseNew;
        // Flag and swap share one lock, so no send can slip in between and be left waiting. Posted
        // messages stay queued.
        if (refuseNew) sent.swap(q->sent);
    }
    for (auto& c : sent)
        Complete(c, false, 0, nullptr);
}

} // namespace detail

using namespace detail;

HWND AllocateMessageWindow(TWndMethod handler) {
    auto rec = std::make_shared<WindowRec>();
    // Must come before the registry lock: a thread's first call registers its queue, which takes
    // that same non-recursive mutex.
    rec->queue = CurrentQueue();
    rec->handler = std::move(handler);
    Registry& r = Reg();
    std::lock_guard<std::mutex> lk(r.m);
    rec->handle = r.nextHandle++;
    r.windows[rec->handle] = rec;
    return rec->handle;
}

bool SetWindowHandler(HWND wnd, TWndMethod handler) {
    auto w = FindWindow(wnd);
    if (!w) return false;
    std::lock_guard<std::mutex> lk(w->handlerLock);
    w->handler = std::move(handler);
    return true;
}

bool DeallocateMessageWindow(HWND wnd) {
    std::shared_ptr<WindowRec> w;
    {
        Registry& r = Reg();
        std::lock_guard<std::mutex> lk(r.m);
        auto it = r.windows.find(wnd);
        if (it == r.windows.end()) return false;
        w = it->second;
        // Unregistered first, so new lookups fail before the queue is purged. A send that found
        // the window earlier may still queue its call; HandleOneSent then finds no window and
        // releases the sender.
        r.windows.erase(it);
    }
    // Collected here and completed after the unlock, because Complete locks another queue.
    std::vector<std::shared_ptr<SentCall>> released;
    {
        std::lock_guard<std::mutex> lk(w->queue->m);
        auto& p = w->queue->posted;
        p.erase(std::remove_if(p.begin(), p.end(), [&](const Posted& m) { return m.hwnd == wnd; }), p.end());
        auto& s = w->queue->sent;
        for (auto it = s.begin(); it != s.end();) {
            if ((*it)->hwnd == wnd) {
                released.push_back(*it);
                it = s.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& c : released)
        Complete(c, false, 0, nullptr);
    return true;
}

bool IsWindow(HWND wnd) {
    return FindWindow(wnd) != nullptr;
}

ThreadId GetWindowThreadID(HWND wnd) {
    auto w = FindWindow(wnd);
    return w ? w->queue->owner : 0;
}

static bool PostTo(const QueuePtr& q, const Posted& m) {
    {
        std::lock_guard<std::mutex> lk(q->m);
        if (q->closed) return false;
        q->posted.push_back(m);
        ++q->wakes;
        q->cv.notify_all();
    }
    if (IsMainQueue(q)) CallWakeHook();
    return true;
}

bool PostMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto w = FindWindow(wnd);
    if (!w) return false;
    return PostTo(w->queue, Posted{wnd, msg, wParam, lParam});
}

bool PostThreadMessage(ThreadId thread, UINT msg, WPARAM wParam, LPARAM lParam) {
    QueuePtr q;
    if (thread == MainThreadID()) {
        q = MainQueue();
    } else {
        Registry& r = Reg();
        std::lock_guard<std::mutex> lk(r.m);
        auto it = r.threads.find(thread);
        if (it != r.threads.end()) q = it->second.lock();
    }
    if (!q) return false;
    return PostTo(q, Posted{0, msg, wParam, lParam});
}

bool SendMessageEx(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result, uint32_t timeoutMs) {
    result = 0;
    auto w = FindWindow(wnd);
    if (!w) return false;
    QueuePtr self = CurrentQueue();
    // On the owning thread the handler runs at once, timeoutMs plays no part, and an exception
    // goes straight to the caller.
    if (w->queue == self) {
        TWndMethod h;
        {
            std::lock_guard<std::mutex> lk(w->handlerLock);
            h = w->handler;
        }
        TMessage m{msg, wParam, lParam, 0};
        if (h) h(m);
        result = m.Result;
        return true;
    }
    auto c = std::make_shared<SentCall>();
    c->hwnd = wnd;
    c->msg = msg;
    c->wParam = wParam;
    c->lParam = lParam;
    c->waiter = self;
    const QueuePtr& target = w->queue;
    {
        std::lock_guard<std::mutex> lk(target->m);
        // Checked under the lock that CloseQueue and ReleaseSendsToMainThread hold while emptying
        // the list, so no call is added after they have released the others.
        if (target->closed || target->refuseSends) return false;
        target->sent.push_back(c);
        ++target->wakes;
        target->cv.notify_all();
    }
    if (IsMainQueue(target)) CallWakeHook();
    // done is tested under self's lock, the one Complete writes under. If time runs out while the
    // handler runs, this returns false and the handler still finishes; the shared SentCall keeps
    // its late Complete valid.
    if (!WaitOnQueue([&] { return c->done; }, timeoutMs)) {
        // Timed out: withdraw the message unless its handler already runs.
        {
            std::lock_guard<std::mutex> lk(target->m);
            auto& s = target->sent;
            s.erase(std::remove(s.begin(), s.end(), c), s.end());
        }
        // The handler may have finished just now: then its result counts.
        std::lock_guard<std::mutex> lk(self->m);
        if (!c->done) return false;
    }
    std::exception_ptr err;
    bool delivered;
    {
        std::lock_guard<std::mutex> lk(self->m);
        delivered = c->delivered;
        result = c->result;
        err = std::move(c->error); // the sender becomes its only owner
    }
    if (err) std::rethrow_exception(err);
    return delivered;
}

LRESULT SendMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    LRESULT r = 0;
    SendMessageEx(wnd, msg, wParam, lParam, r);
    return r;
}

bool PeekMessageIf(TMsg& msg, HWND wnd, const std::function<bool(UINT)>& accept, UINT removeFlags) {
    QueuePtr q = CurrentQueue();
    // Must precede the lock, as handlers may take it. accept below runs with it held and must not
    // touch the queue.
    HandleSentMessages();
    std::lock_guard<std::mutex> lk(q->m);
    return FindPosted(*q, msg, wnd, accept, (removeFlags & PM_REMOVE) != 0);
}

static std::function<bool(UINT)> RangeFilter(UINT filterMin, UINT filterMax) {
    if (filterMin == 0 && filterMax == 0) return [](UINT) { return true; };
    return [=](UINT m) { return m >= filterMin && m <= filterMax; };
}

bool PeekMessage(TMsg& msg, HWND wnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
    return PeekMessageIf(msg, wnd, RangeFilter(filterMin, filterMax), removeFlags);
}

bool GetMessage(TMsg& msg, HWND wnd, UINT filterMin, UINT filterMax) {
    QueuePtr q = CurrentQueue();
    auto accept = RangeFilter(filterMin, filterMax);
    WaitOnQueue([&] { return FindPosted(*q, msg, wnd, accept, true); }, INFINITE);
    return msg.message != WM_QUIT;
}

LRESULT DispatchMessage(const TMsg& msg) {
    auto w = FindWindow(msg.hwnd);
    // Messages without a window (hwnd 0) end here too, so RunMessageLoop drops what
    // PostThreadMessage queued.
    if (!w || w->queue != CurrentQueue()) return 0;
    TWndMethod h;
    {
        std::lock_guard<std::mutex> lk(w->handlerLock);
        h = w->handler;
    }
    TMessage m{msg.message, msg.wParam, msg.lParam, 0};
    if (h) h(m);
    return m.Result;
}

void PostQuitMessage(int exitCode) {
    QueuePtr q = CurrentQueue();
    {
        std::lock_guard<std::mutex> lk(q->m);
        // Kept as a flag instead of a queued message, so matching posted messages, even later
        // ones, are taken first. A second call before it is taken just replaces the code.
        q->quit = true;
        q->quitCode = exitCode;
        ++q->wakes;
        q->cv.notify_all();
    }
    if (IsMainQueue(q)) CallWakeHook();
}

int RunMessageLoop() {
    TMsg msg;
    while (GetMessage(msg))
        DispatchMessage(msg);
    return static_cast<int>(msg.wParam);
}

bool WaitForMessage(uint32_t timeoutMs) {
    QueuePtr q = CurrentQueue();
    const bool isMain = IsMainQueue(q);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lk(q->m);
    // Only looks: nothing is taken or handled, so a caller that leaves a message waiting gets true
    // at once on the next call.
    auto ready = [&] { return !q->posted.empty() || !q->sent.empty() || q->quit || (isMain && HasPendingHandOvers()); };
    if (timeoutMs == INFINITE) {
        q->cv.wait(lk, ready);
        return true;
    }
    while (!ready()) {
        if (q->cv.wait_until(lk, deadline) == std::cv_status::timeout) return ready();
    }
    return true;
}

} // namespace plat
