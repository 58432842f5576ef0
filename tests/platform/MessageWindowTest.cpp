/*
 * Checks message windows, each owned by the thread that allocated it and whose handler runs on
 * that thread. A send waits for the handler's result and also carries its exception back; a post
 * only queues and is handled when the owner processes its messages. WindowThread supplies an owner
 * on another thread with a running loop, while other tests use the main thread as the owner. Sends
 * must also end when the owner does not answer, has ended, or the main queue is shut down.
 */
#include "platform/MessageWindow.h"

#include "platform/MainThread.h"
#include "platform/Sync.h"
#include "platform/Threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

using namespace plat;

namespace {

// A worker thread that owns one message window and runs a message loop.
class WindowThread {
public:
    // The thread starts in the body, when all members are initialised, and the constructor returns
    // only after the window exists, so wnd() is valid from then on. The window is freed on the
    // thread that allocated it, once the loop has ended.
    explicit WindowThread(TWndMethod handler)
        : thread_([this, h = std::move(handler)] {
              wnd_ = AllocateMessageWindow(h);
              ready_.SetEvent();
              exitCode_ = RunMessageLoop();
              DeallocateMessageWindow(wnd_);
          }) {
        thread_.Start();
        ready_.WaitFor();
    }
    ~WindowThread() { Quit(); }
    // WM_QUIT goes to the thread, not to its window, and makes RunMessageLoop return. A test may
    // call this itself before the destructor does, so a second call on an ended thread has to be
    // harmless.
    void Quit() {
        PostThreadMessage(thread_id(), WM_QUIT, 0, 0);
        thread_.WaitFor();
    }
    HWND wnd() const { return wnd_; }
    ThreadId thread_id() const { return thread_.ThreadID(); }
    int exitCode() const { return exitCode_; }

private:
    std::atomic<HWND> wnd_{0};
    TEvent ready_{true, false};
    // Stays -1 until the loop returns, which tells a loop that never ended from one that ended
    // with code 0.
    int exitCode_ = -1;
    TAnonymousThread thread_;
};

} // namespace

TEST(MessageWindow, SendFromOtherThreadRunsHandlerOnOwnerAndReturnsResult) {
    std::atomic<ThreadId> handledOn{0};
    WindowThread w([&](TMessage& m) {
        if (m.Msg == WM_USER + 2) {
            handledOn = CurrentThreadID();
            m.Result = static_cast<LRESULT>(m.WParam + m.LParam);
        }
    });
    EXPECT_EQ(GetWindowThreadID(w.wnd()), w.thread_id());
    EXPECT_EQ(SendMessage(w.wnd(), WM_USER + 2, 40, 2), 42);
    EXPECT_EQ(handledOn.load(), w.thread_id());
    // Starts at a value the handler never sets, so the 0 shows that the result was really written.
    LRESULT r = -1;
    EXPECT_TRUE(SendMessageEx(w.wnd(), WM_USER + 3, 0, 0, r));
    EXPECT_EQ(r, 0); // handled, nothing set
}

TEST(MessageWindow, ExceptionOfTheHandlerReachesTheSenderAndTheWindowGoesOn) {
    WindowThread w([&](TMessage& m) {
        if (m.Msg == WM_USER + 4) throw std::runtime_error("handler failed");
        m.Result = 7;
    });
    // Failing and normal sends alternate, so an exception left over from one send would show up in
    // the next.
    for (int i = 0; i < 20; ++i) {
        std::string caught;
        try {
            SendMessage(w.wnd(), WM_USER + 4, 0, 0);
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
        EXPECT_EQ(caught, "handler failed");
        EXPECT_EQ(SendMessage(w.wnd(), WM_USER + 5, 0, 0), 7);
    }
}

TEST(MessageWindow, SendFromOwningThreadCallsHandlerDirectly) {
    int calls = 0;
    HWND wnd = AllocateMessageWindow([&](TMessage& m) {
        ++calls;
        m.Result = 7;
    });
    EXPECT_EQ(SendMessage(wnd, WM_USER + 2, 0, 0), 7);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(std::string(kMessageWindowClass), "TamselMsgWindow");
    EXPECT_TRUE(DeallocateMessageWindow(wnd));
}

TEST(MessageWindow, PostedMessagesArriveInOrderOnTheOwningThread) {
    std::vector<WPARAM> got;
    std::vector<ThreadId> on;
    HWND wnd = AllocateMessageWindow([&](TMessage& m) {
        if (m.Msg == WM_USER + 1) {
            got.push_back(m.WParam);
            on.push_back(CurrentThreadID());
        }
    });
    // The poster ends before the main thread processes anything, so all 50 messages wait in the
    // queue and their order can be compared with the order of posting.
    TAnonymousThread poster([&] {
        for (WPARAM i = 0; i < 50; ++i)
            ASSERT_TRUE(PostMessage(wnd, WM_USER + 1, i, 0));
    });
    poster.Start();
    poster.WaitFor();
    EXPECT_TRUE(got.empty()); // posting never runs the handler
    ProcessMessages();
    ASSERT_EQ(got.size(), 50u);
    for (WPARAM i = 0; i < 50; ++i)
        EXPECT_EQ(got[i], i);
    for (ThreadId t : on)
        EXPECT_EQ(t, MainThreadID());
    DeallocateMessageWindow(wnd);
}

TEST(MessageWindow, PeekRemovesOnlyTheMessagesAskedFor) {
    HWND a = AllocateMessageWindow();
    HWND b = AllocateMessageWindow();
    // The wParam values 1 to 4 number the messages in posting order, so each peek shows which one
    // it picked.
    PostMessage(a, WM_USER + 1, 1, 0);
    PostMessage(b, WM_USER + 5, 2, 0);
    PostMessage(a, WM_USER + 2, 3, 0);
    PostMessage(a, WM_USER + 5, 4, 0);

    TMsg m;
    // Look without taking.
    ASSERT_TRUE(PeekMessage(m, 0, WM_USER + 5, WM_USER + 5, PM_NOREMOVE));
    EXPECT_EQ(m.wParam, 2u);
    // By message range.
    ASSERT_TRUE(PeekMessage(m, 0, WM_USER + 5, WM_USER + 5, PM_REMOVE));
    EXPECT_EQ(m.wParam, 2u);
    EXPECT_EQ(m.hwnd, b);
    // By window and range.
    ASSERT_TRUE(PeekMessage(m, a, WM_USER + 5, WM_USER + 9, PM_REMOVE));
    EXPECT_EQ(m.wParam, 4u);
    // Bounds of 0 and 0 mean any message. The one message for b, value 2, is already taken, so
    // nothing is left for that window.
    EXPECT_FALSE(PeekMessage(m, b, 0, 0, PM_REMOVE));
    // The rest stayed, in order.
    std::vector<WPARAM> rest;
    while (PeekMessage(m, 0, 0, 0, PM_REMOVE))
        rest.push_back(m.wParam);
    // Values 2 and 4 were removed by the filtered peeks.
    EXPECT_EQ(rest, (std::vector<WPARAM>{1, 3}));
    DeallocateMessageWindow(a);
    DeallocateMessageWindow(b);
}

TEST(MessageWindow, QuitRequestComesAfterOtherMessagesAndEndsTheLoop) {
    WindowThread w([](TMessage&) {});
    HWND wnd = w.wnd();
    EXPECT_TRUE(PostMessage(wnd, WM_USER + 1, 0, 0));
    // Returns only when the thread has ended, so the checks below cannot meet a window that is
    // still being freed.
    w.Quit();
    EXPECT_EQ(w.exitCode(), 0);
    // The thread ended: its window is gone and nothing more is accepted.
    EXPECT_FALSE(IsWindow(wnd));
    EXPECT_FALSE(PostMessage(wnd, WM_USER + 1, 0, 0));
    LRESULT r;
    EXPECT_FALSE(SendMessageEx(wnd, WM_USER + 1, 0, 0, r));

    // PostQuitMessage on the calling thread: seen only once the queue is empty.
    HWND own = AllocateMessageWindow();
    // Requested before the post, yet the posted message comes out first. GetMessage then returns
    // false for WM_QUIT, with the exit code 3 in wParam.
    PostQuitMessage(3);
    PostMessage(own, WM_USER + 1, 9, 0);
    TMsg m;
    ASSERT_TRUE(GetMessage(m));
    EXPECT_EQ(m.message, WM_USER + 1);
    EXPECT_FALSE(GetMessage(m));
    EXPECT_EQ(m.message, WM_QUIT);
    EXPECT_EQ(m.wParam, 3u);
    DeallocateMessageWindow(own);
}

TEST(MessageWindow, SendToAWindowWhoseThreadDoesNotAnswerTimesOut) {
    TEvent release(true, false);
    TEvent ready(true, false);
    std::atomic<HWND> wnd{0};
    std::atomic<int> handled{0};
    TAnonymousThread t([&] {
        wnd = AllocateMessageWindow([&](TMessage&) { ++handled; });
        ready.SetEvent();
        // Holds the thread back after its window exists, so the message is queued but nobody
        // handles it.
        release.WaitFor();
        ProcessMessages(); // the withdrawn message is not handled any more
    });
    t.Start();
    ready.WaitFor();
    LRESULT r;
    // The limit of 10 runs out while the owner is still held. The send gives up and withdraws its
    // message, so the ProcessMessages that follows the release finds nothing and handled stays 0.
    EXPECT_FALSE(SendMessageEx(wnd, WM_USER + 1, 0, 0, r, 10));
    release.SetEvent();
    t.WaitFor();
    EXPECT_EQ(handled.load(), 0);
}

TEST(MessageWindow, WorkerSendToMainWindowIsAnsweredWhileMainWaitsForTheWorker) {
    // The result tells where the handler ran: 1 for the main thread, 2 for another.
    HWND wnd = AllocateMessageWindow([](TMessage& m) {
        if (m.Msg == WM_USER + 2) m.Result = IsMainThread() ? 1 : 2;
    });
    LRESULT r = 0;
    bool ok = false;
    TAnonymousThread worker([&] { ok = SendMessageEx(wnd, WM_USER + 2, 0, 0, r); });
    worker.Start();
    // The main thread has to answer sends during this wait, or it and the worker would block each
    // other.
    worker.WaitFor();
    EXPECT_TRUE(ok);
    EXPECT_EQ(r, 1);
    DeallocateMessageWindow(wnd);
}

TEST(MessageWindow, ShutdownReleasesASenderWaitingForTheMainThread) {
    HWND wnd = AllocateMessageWindow([](TMessage& m) { m.Result = 5; });
    // -1 while the send is still waiting, 0 when it was given up, 1 when it was answered.
    std::atomic<int> outcome{-1};
    TAnonymousThread worker([&] {
        LRESULT r;
        outcome = SendMessageEx(wnd, WM_USER + 2, 0, 0, r) ? 1 : 0;
    });
    worker.Start();
    // Wait (without handling anything) until the message is queued.
    while (!WaitForMainThreadWork(50)) {
    }
    // The main thread then polls outcome with plain sleeps instead of going straight to WaitFor,
    // which can answer messages during its wait; so only the shutdown can release the worker.
    ShutdownMainThreadQueue();
    // The worker is released although nobody answers.
    while (outcome.load() < 0)
        Sleep(1);
    worker.WaitFor();
    EXPECT_EQ(outcome.load(), 0);
    // The shut-down state outlives the test, and no fixture resets it here.
    ReopenMainThreadQueue();
    DeallocateMessageWindow(wnd);
}

TEST(MessageWindow, DestroyedWindowRefusesMessagesAndHandlesAreNotReused) {
    HWND a = AllocateMessageWindow();
    ASSERT_TRUE(PostMessage(a, WM_USER, 0, 0));
    EXPECT_TRUE(DeallocateMessageWindow(a));
    EXPECT_FALSE(DeallocateMessageWindow(a));
    EXPECT_FALSE(PostMessage(a, WM_USER, 0, 0));
    TMsg m;
    EXPECT_FALSE(PeekMessage(m, 0, 0, 0, PM_REMOVE)); // its queued message went too
    HWND b = AllocateMessageWindow();
    // With a fresh handle each time, a stale one cannot reach a window created later.
    EXPECT_NE(a, b);
    EXPECT_FALSE(PostMessage(0, WM_USER, 0, 0));
    DeallocateMessageWindow(b);
}
