#include "platform/Threads.h"

#include "platform/Exceptions.h"
#include "platform/MainThread.h"
#include "platform/MessageWindow.h"

#include <cerrno>
#include <ctime>
#include <unistd.h>

namespace plat {

ThreadId CurrentThreadID() {
    thread_local const ThreadId id = static_cast<ThreadId>(::gettid());
    return id;
}

ThreadId MainThreadID() {
    // The kernel gives the thread that started the process the process's id.
    static const ThreadId id = static_cast<ThreadId>(::getpid());
    return id;
}

bool IsMainThread() {
    return CurrentThreadID() == MainThreadID();
}

void Sleep(uint32_t ms) {
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

TThread::TThread(bool /*createSuspended*/) {}

TThread::~TThread() {
    std::thread t;
    {
        std::lock_guard<std::mutex> lk(stateLock_);
        t = std::move(thread_);
    }
    if (!t.joinable()) return;
    if (t.get_id() == std::this_thread::get_id()) {
        // Freed by its own thread (FreeOnTerminate, or deleted from Execute).
        t.detach();
        return;
    }
    Terminate();
    WaitForFinish();
    t.join();
}

void TThread::WaitForFinish() {
    if (IsMainThread())
        detail::WaitOnQueue([this] { return finished_.IsSet(); }, INFINITE);
    else
        finished_.WaitFor();
}

bool TThread::Started() const {
    std::lock_guard<std::mutex> lk(stateLock_);
    return started_;
}

void TThread::Start() {
    std::lock_guard<std::mutex> lk(stateLock_);
    if (started_) throw Exception("Thread already started");
    started_ = true;
    // The new thread takes stateLock_ before it runs, so thread_ is set by then.
    thread_ = std::thread([this] { Run(); });
}

void TThread::Terminate() {
    terminated_.store(true, std::memory_order_release);
}

std::exception_ptr TThread::FatalException() const {
    std::lock_guard<std::mutex> lk(stateLock_);
    return fatal_;
}

void TThread::Run() {
    { std::lock_guard<std::mutex> lk(stateLock_); }
    threadId_.store(CurrentThreadID(), std::memory_order_release);
    try {
        Execute();
    } catch (...) {
        std::lock_guard<std::mutex> lk(stateLock_);
        fatal_ = std::current_exception();
    }
    const bool freeSelf = freeOnTerminate_.load();
    finished_.SetEvent();
    // A main thread waiting in WaitFor sleeps on its message queue.
    WakeMainThread();
    if (freeSelf) delete this;
}

int TThread::WaitFor() {
    if (!Started() || finished_.IsSet()) return ReturnValue();
    if (ThreadID() != 0 && ThreadID() == CurrentThreadID()) throw Exception("A thread cannot wait for itself");
    WaitForFinish();
    return ReturnValue();
}

} // namespace plat
