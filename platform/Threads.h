// Threads in the manner of the class library the components were designed
// for: a thread object with a virtual Execute, a terminate flag, WaitFor,
// a return value and the choice to free itself when done.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/Sync.h"

namespace plat {

// A thread's identifier: the kernel's thread id, stable for the thread's
// life and printable as 32 bits ("%.8x").
using ThreadId = uint32_t;

ThreadId CurrentThreadID();
// The thread that started the process (on Linux its id is the process id).
ThreadId MainThreadID();
bool IsMainThread();

void Sleep(uint32_t ms);

// Base class of the program's threads.
//
// Creating and starting: the object is built first and runs once Start() is
// called. A thread class that "starts at once" calls Start() as the last
// statement of its constructor (only in a final class, because Execute must
// not run before the most-derived constructor is done), or the creator uses
// NewThread<T>(args...), which builds and starts in one step.
//
// Ending: Execute returns (after checking Terminated() now and then). With
// FreeOnTerminate set (set it before Start) the thread deletes its object
// itself after Execute; nobody may touch the object after Start then, and
// WaitFor is not allowed. Otherwise the owner calls WaitFor and deletes the
// object.
//
// Deleting a running thread: C++ destroys the derived part first, so a
// thread class that may be deleted before Execute has returned must call
// Terminate() and WaitFor() in its own destructor (TAnonymousThread does).
// The base destructor waits too (on the main thread running hand-overs, as
// WaitFor does), but that only covers threads whose Execute has returned.
class TThread {
public:
    // createSuspended is accepted for the familiar signature; the thread
    // always waits for Start().
    explicit TThread(bool createSuspended = true);
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Starts the thread; calling it twice raises plat::Exception.
    void Start();
    // Sets the terminate flag that Execute polls.
    void Terminate();
    bool Terminated() const { return terminated_.load(std::memory_order_acquire); }
    // Waits until Execute has returned; returns ReturnValue. On the main
    // thread it keeps running pending main-thread calls (Synchronize) and
    // messages sent to the main thread's windows while it waits, so a
    // worker handing a call to the main thread cannot deadlock it.
    // Returns at once for a thread that was never started.
    int WaitFor();
    bool Finished() const { return finished_.IsSet(); }
    bool Started() const;
    // 0 until the thread runs.
    ThreadId ThreadID() const { return threadId_.load(std::memory_order_acquire); }

    bool FreeOnTerminate() const { return freeOnTerminate_.load(); }
    void SetFreeOnTerminate(bool value) { freeOnTerminate_.store(value); }
    int ReturnValue() const { return returnValue_.load(); }
    // An exception that escaped Execute (null when none).
    std::exception_ptr FatalException() const;

protected:
    virtual void Execute() = 0;
    void SetReturnValue(int value) { returnValue_.store(value); }

private:
    void Run();
    void WaitForFinish();

    std::atomic<bool> terminated_{false};
    std::atomic<bool> freeOnTerminate_{false};
    std::atomic<int> returnValue_{0};
    std::atomic<ThreadId> threadId_{0};
    TEvent finished_{true, false};
    mutable std::mutex stateLock_;
    bool started_ = false;
    std::thread thread_;
    std::exception_ptr fatal_;
};

// Builds a thread object and starts it at once.
template <class T, class... Args> T* NewThread(Args&&... args) {
    T* t = new T(std::forward<Args>(args)...);
    t->Start();
    return t;
}

// A thread that runs a function; handy for short-lived helpers.
class TAnonymousThread final : public TThread {
public:
    explicit TAnonymousThread(std::function<void()> fn) : TThread(true), fn_(std::move(fn)) {}
    ~TAnonymousThread() override { WaitFor(); }

protected:
    void Execute() override { fn_(); }

private:
    std::function<void()> fn_;
};

} // namespace plat
