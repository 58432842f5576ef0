/*
 * Checks thread identity and the life of a TThread: starting, waiting, terminating, freeing
 * itself, keeping an exception and being deleted while it needs the main thread. Small thread
 * classes supply the Execute bodies, and events hold a thread back or report its end, so that the
 * tests need no sleeps. The tests count on running on the main thread.
 */
#include "platform/Threads.h"

#include "platform/Exceptions.h"
#include "platform/MainThread.h"
#include "platform/Sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

using namespace plat;

TEST(ThreadIds, MainThreadIsTheTestMainAndIdsAreStable) {
    EXPECT_TRUE(IsMainThread());
    EXPECT_EQ(CurrentThreadID(), MainThreadID());
    EXPECT_EQ(CurrentThreadID(), CurrentThreadID());
    ThreadId worker = 0;
    bool workerIsMain = true;
    std::thread t([&] {
        worker = CurrentThreadID();
        workerIsMain = IsMainThread();
    });
    // The join must come before the reads below: worker and workerIsMain are plain variables
    // written by the other thread.
    t.join();
    EXPECT_NE(worker, 0u);
    EXPECT_NE(worker, MainThreadID());
    EXPECT_FALSE(workerIsMain);
}

namespace {

// Stays in Execute until released or terminated, which lets a test look at a thread that has
// started but not finished.
class CountingThread final : public TThread {
public:
    explicit CountingThread(TEvent* destroyed = nullptr) : destroyed_(destroyed) {}
    ~CountingThread() override {
        // The wait belongs in this destructor because Execute uses release and ranOn, which are
        // gone by the time the base class destructor runs.
        Terminate();
        WaitFor();
        // Signalled only after the thread has ended. The event is borrowed, so it must outlive the
        // thread object.
        if (destroyed_) destroyed_->SetEvent();
    }
    std::atomic<ThreadId> ranOn{0};
    TEvent release{true, false};

protected:
    void Execute() override {
        ranOn = CurrentThreadID();
        // Terminated is tested first, so a thread terminated before it gets here does not wait at
        // all.
        while (!Terminated() && release.WaitFor(INFINITE) != TWaitResult::wrSignaled) {
        }
        SetReturnValue(42);
    }

private:
    TEvent* destroyed_;
};

class ThrowingThread final : public TThread {
protected:
    void Execute() override { throw std::runtime_error("boom"); }
};

} // namespace

TEST(Thread, RunsExecuteOnItsOwnThreadAndWaitForGivesReturnValue) {
    CountingThread t;
    EXPECT_FALSE(t.Started());
    EXPECT_EQ(t.WaitFor(), 0); // never started: returns at once
    t.Start();
    // The thread cannot have finished yet, since release is still unset; a second Start is refused
    // with an exception.
    EXPECT_THROW(t.Start(), Exception);
    t.release.SetEvent();
    EXPECT_EQ(t.WaitFor(), 42);
    EXPECT_TRUE(t.Finished());
    EXPECT_NE(t.ThreadID(), 0u);
    EXPECT_EQ(t.ThreadID(), t.ranOn.load());
    EXPECT_NE(t.ThreadID(), MainThreadID());
}

TEST(Thread, TerminateSetsTheFlagAndDestructorWaits) {
    auto* t = NewThread<CountingThread>();
    t->Terminate();
    EXPECT_TRUE(t->Terminated());
    // Execute may already be in its wait without a time limit, and the destructor waits for
    // Execute, so release is set before the delete.
    t->release.SetEvent();
    delete t; // must not crash or leave the thread running
}

TEST(Thread, FreeOnTerminateDeletesItselfWhenDone) {
    TEvent destroyed(true, false);
    auto* t = new CountingThread(&destroyed);
    // The flag and release are both set before Start, because the object may delete itself at any
    // time after it.
    t->SetFreeOnTerminate(true);
    t->release.SetEvent();
    t->Start();
    // t must not be touched any more.
    EXPECT_EQ(destroyed.WaitFor(10000), TWaitResult::wrSignaled);
}

TEST(Thread, ExceptionInExecuteIsKeptAsFatalException) {
    ThrowingThread t;
    t.Start();
    t.WaitFor();
    // Stops the test when no exception was kept, as rethrowing a null exception_ptr is undefined.
    ASSERT_TRUE(t.FatalException());
    EXPECT_THROW(std::rethrow_exception(t.FatalException()), std::runtime_error);
}

TEST(Thread, AnonymousThreadRunsFunction) {
    std::atomic<bool> ran{false};
    {
        TAnonymousThread t([&] { ran = true; });
        t.Start();
        t.WaitFor();
    }
    EXPECT_TRUE(ran.load());
}

namespace {

class HandingOverThread final : public TThread {
public:
    // On the main thread this wait has to run the call that Synchronize hands over; if it merely
    // blocked, each thread would wait for the other.
    ~HandingOverThread() override {
        Terminate();
        WaitFor();
    }

protected:
    void Execute() override {
        (void)Synchronize([] {});
    }
};

} // namespace

TEST(Thread, DeletingOnTheMainThreadRunsTheThreadsHandOver) {
    auto* t = NewThread<HandingOverThread>();
    // The destructor waits for the thread, which waits for the main thread.
    delete t;
    // Getting here is the result: a deadlock would hang in the delete.
    SUCCEED();
}
