/*
 * Checks how worker threads hand calls to the main thread. Synchronize queues a call and blocks
 * the worker until the main thread has run it, in CheckSynchronize or while it waits for a thread,
 * or until the queue is shut down. That blocking is why the calls can use the worker's locals by
 * reference. The queue, its wake hook and its shut-down state are shared by the whole process, so
 * the fixture restores them after each test.
 */
#include "platform/MainThread.h"

#include "platform/MessageWindow.h"
#include "platform/Sync.h"
#include "platform/Threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <stdexcept>
#include <vector>

using namespace plat;

namespace {

// The hook goes first, as it may refer to locals of the test body that no longer exist. The queue
// is then reopened for the next test, and the last call runs whatever is still pending.
class MainThreadQueue : public ::testing::Test {
protected:
    void TearDown() override {
        SetWakeMainThreadHook({});
        ReopenMainThreadQueue();
        CheckSynchronize(0);
    }
};

// Waits on the main thread, without running anything, until n hand-overs
// are pending.
void WaitUntilPending(int n) {
    // A wait can end without the count having reached n, so the count is checked again each time.
    while (PendingSynchronizeCount() < n)
        WaitForMainThreadWork(50);
}

} // namespace

TEST_F(MainThreadQueue, OnMainThreadRunsDirectly) {
    bool ran = false;
    ASSERT_TRUE(Synchronize([&] { ran = true; }));
    EXPECT_TRUE(ran);
    EXPECT_EQ(PendingSynchronizeCount(), 0);
}

TEST_F(MainThreadQueue, WorkerHandOverRunsOnMainThreadWhileMainWaitsForTheWorker) {
    std::vector<ThreadId> ranOn;
    std::vector<int> order;
    bool results[3] = {};
    TAnonymousThread worker([&] {
        for (int i = 0; i < 3; ++i)
            results[i] = Synchronize([&, i] {
                ranOn.push_back(CurrentThreadID());
                order.push_back(i);
            });
    });
    worker.Start();
    // The worker blocks in Synchronize while the main thread blocks here; without running the
    // queue inside this wait, neither could go on.
    worker.WaitFor(); // keeps the queue running
    ASSERT_EQ(order, (std::vector<int>{0, 1, 2}));
    for (ThreadId id : ranOn)
        EXPECT_EQ(id, MainThreadID());
    for (bool r : results)
        EXPECT_TRUE(r);
}

TEST_F(MainThreadQueue, ExceptionOfTheCallReachesTheWorker) {
    std::string caught;
    TAnonymousThread worker([&] {
        try {
            (void)Synchronize([] { throw std::runtime_error("from main"); });
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
    });
    worker.Start();
    worker.WaitFor();
    EXPECT_EQ(caught, "from main");
}

TEST_F(MainThreadQueue, CheckSynchronizeRunsPendingCallsAndReportsIt) {
    EXPECT_FALSE(CheckSynchronize(0));
    EXPECT_FALSE(CheckSynchronize(5)); // nothing arrives: times out
    std::atomic<bool> ran{false};
    TAnonymousThread worker([&] { (void)Synchronize([&] { ran = true; }); });
    worker.Start();
    // The worker may not have queued its call yet, in which case CheckSynchronize times out with
    // false and is tried again.
    while (!CheckSynchronize(100)) {
    }
    EXPECT_TRUE(ran.load());
    worker.WaitFor();

    bool fromWorker = true;
    // Only the main thread may run the queue; fromWorker starts as true, so the false must come
    // from the call.
    TAnonymousThread other([&] { fromWorker = CheckSynchronize(0); });
    other.Start();
    other.WaitFor();
    EXPECT_FALSE(fromWorker);
}

TEST_F(MainThreadQueue, WakeHookIsCalledWhenAHandOverIsQueued) {
    TEvent woken(true, false);
    SetWakeMainThreadHook([&] { woken.SetEvent(); });
    std::atomic<bool> ran{false};
    TAnonymousThread worker([&] { (void)Synchronize([&] { ran = true; }); });
    worker.Start();
    // An event loop that only learns of work through the hook.
    ASSERT_EQ(woken.WaitFor(10000), TWaitResult::wrSignaled);
    WaitUntilPending(1);
    EXPECT_TRUE(CheckSynchronize(0));
    EXPECT_TRUE(ran.load());
    worker.WaitFor();
}

TEST_F(MainThreadQueue, ShutdownReleasesBlockedAndLaterHandOvers) {
    std::atomic<int> ran{0};
    std::atomic<int> refused{0};
    std::vector<std::unique_ptr<TAnonymousThread>> workers;
    for (int i = 0; i < 3; ++i) {
        workers.push_back(std::make_unique<TAnonymousThread>([&] {
            if (!Synchronize([&] { ++ran; })) ++refused;
        }));
        workers.back()->Start();
    }
    // All three must be blocked in Synchronize before the shutdown; a worker arriving later would
    // only test the immediate refusal, which the late thread covers below.
    WaitUntilPending(3);
    ShutdownMainThreadQueue();
    EXPECT_TRUE(MainThreadQueueShutDown());
    // The workers end although the main thread runs nothing.
    for (auto& w : workers)
        w->WaitFor();
    EXPECT_EQ(refused.load(), 3);
    EXPECT_EQ(ran.load(), 0);
    // A new hand-over gives up at once.
    bool result = true;
    // result starts as true, so the false shows that Synchronize returned and refused the call.
    TAnonymousThread late([&] { result = Synchronize([&] { ++ran; }); });
    late.Start();
    late.WaitFor();
    EXPECT_FALSE(result);
    EXPECT_EQ(ran.load(), 0);
    // The main thread itself still runs its calls directly.
    EXPECT_TRUE(Synchronize([&] { ++ran; }));
    EXPECT_EQ(ran.load(), 1);
}

TEST_F(MainThreadQueue, WorkerWaitingForAHandOverStillAnswersMessagesSentToIt) {
    // The main thread's call sends a message to the worker's window while
    // the worker waits for that very call.
    std::atomic<HWND> wnd{0};
    TEvent windowReady(true, false);
    LRESULT answer = 0;
    bool handed = false;
    TAnonymousThread worker([&] {
        wnd = AllocateMessageWindow([](TMessage& m) {
            if (m.Msg == WM_USER + 7) m.Result = static_cast<LRESULT>(m.WParam) * 2;
        });
        windowReady.SetEvent();
        // Both threads wait for each other here: the worker for its call, and the main thread,
        // inside that call, for the worker's window. It ends because the waiting worker still runs
        // its handler, which answers 21 * 2 = 42.
        handed = Synchronize([&] { answer = SendMessage(wnd, WM_USER + 7, 21, 0); });
        DeallocateMessageWindow(wnd);
    });
    worker.Start();
    worker.WaitFor();
    EXPECT_TRUE(handed);
    EXPECT_EQ(answer, 42);
}

TEST_F(MainThreadQueue, TerminateProcsRunInOrderAndReportRefusal) {
    std::vector<int> calls;
    int a = AddTerminateProc([&] {
        calls.push_back(1);
        return true;
    });
    int b = AddTerminateProc([&] {
        calls.push_back(2);
        return false;
    });
    // One false makes the whole run report false. With b removed, only the first procedure runs
    // again, which adds the final 1 to calls.
    EXPECT_FALSE(RunTerminateProcs());
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));
    RemoveTerminateProc(b);
    EXPECT_TRUE(RunTerminateProcs());
    RemoveTerminateProc(a);
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 1}));
}
