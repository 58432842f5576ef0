// Per-thread message queues and message-only windows.
//
// Every thread that creates a window, posts, sends or waits gets a message
// queue (made on first use, closed when the thread ends). A message window
// belongs to the thread that created it: its handler only ever runs on that
// thread, when the thread processes its queue (GetMessage/DispatchMessage,
// PeekMessage, ProcessMessages, PumpMessages) or waits (TThread::WaitFor,
// Synchronize, SendMessage).
//
// Window handles are never reused, so a message for a window that was
// destroyed is refused rather than delivered to another window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/Sync.h"
#include "platform/Threads.h"

namespace plat {

using HWND = std::uintptr_t; // 0: no window
using UINT = uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_KEYFIRST = 0x0100;
constexpr UINT WM_KEYLAST = 0x0109;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_MOUSEFIRST = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_MOUSELAST = 0x020E;
constexpr UINT WM_HOTKEY = 0x0312;
constexpr UINT WM_USER = 0x0400;

// PeekMessage flags.
constexpr UINT PM_NOREMOVE = 0;
constexpr UINT PM_REMOVE = 1;

// The class name every message-only window carries.
inline constexpr const char* kMessageWindowClass = "TamselMsgWindow";

// A queued message as taken out of a queue.
struct TMsg {
    HWND hwnd = 0;
    UINT message = WM_NULL;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

// What a window handler receives; it sets Result (returned to a sender).
struct TMessage {
    UINT Msg = WM_NULL;
    WPARAM WParam = 0;
    LPARAM LParam = 0;
    LRESULT Result = 0;
};

using TWndMethod = std::function<void(TMessage&)>;

// Creates a message-only window bound to the calling thread. Without a
// handler every message is answered with 0.
HWND AllocateMessageWindow(TWndMethod handler = {});
// Replaces the handler (any thread; takes effect for the next message).
bool SetWindowHandler(HWND wnd, TWndMethod handler);
// Destroys the window: later posts and sends to it fail, messages already
// queued for it are dropped, senders waiting for it are released.
bool DeallocateMessageWindow(HWND wnd);
bool IsWindow(HWND wnd);
// The thread that owns the window, 0 when the handle is not a window.
ThreadId GetWindowThreadID(HWND wnd);

// Queues a message for the window's thread (first in, first out). False when
// the window does not exist or its thread has ended.
bool PostMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Queues a message without a window for a thread (hwnd 0 in TMsg).
bool PostThreadMessage(ThreadId thread, UINT msg, WPARAM wParam, LPARAM lParam);

// Runs the window's handler and returns its Result. From the owning thread
// the handler runs directly. From another thread the message is queued for
// the owner, runs there, and the caller waits for the result (handling
// messages sent to its own windows meanwhile). Returns 0 when it could not
// be delivered; use SendMessageEx to tell that apart.
LRESULT SendMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
// As SendMessage; false when not delivered: the window does not exist, its
// thread ended, the main-thread queue was shut down (for windows of the
// main thread), or timeoutMs passed before the handler ran.
bool SendMessageEx(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result, uint32_t timeoutMs = INFINITE);

// Takes (PM_REMOVE) or looks at (PM_NOREMOVE) the oldest posted message of
// the calling thread that matches: wnd 0 = any window or none, else that
// window; message number within [filterMin, filterMax] (both 0 = all).
// Messages sent from other threads are handled first. A quit request is
// returned as WM_QUIT (wParam = exit code) once no other matching message
// is queued. Messages that do not match stay queued in their order.
bool PeekMessage(TMsg& msg, HWND wnd, UINT filterMin, UINT filterMax, UINT removeFlags);
// As PeekMessage with a predicate on the message number.
bool PeekMessageIf(TMsg& msg, HWND wnd, const std::function<bool(UINT)>& accept, UINT removeFlags);
// Waits for a matching message and takes it. Returns false for WM_QUIT,
// true otherwise. While waiting it handles sent messages and, on the main
// thread, runs pending hand-overs.
bool GetMessage(TMsg& msg, HWND wnd = 0, UINT filterMin = 0, UINT filterMax = 0);
// Runs the handler of msg.hwnd when that window belongs to the calling
// thread; returns the handler's Result (0 otherwise).
LRESULT DispatchMessage(const TMsg& msg);
// Asks the calling thread's loop to end with exitCode.
void PostQuitMessage(int exitCode);
// GetMessage/DispatchMessage until WM_QUIT; returns the exit code.
int RunMessageLoop();
// Waits up to timeoutMs until the calling thread's queue has a posted or
// sent message (or, on the main thread, a hand-over). Returns whether one
// is there.
bool WaitForMessage(uint32_t timeoutMs);

// --- shared with the main-thread queue (MainThread.cpp); not for other units --
namespace detail {
struct QueueState;
using QueuePtr = std::shared_ptr<QueueState>;
// The calling thread's queue (made on first use) and the main thread's.
QueuePtr CurrentQueue();
QueuePtr MainQueue();
// Wakes the waiters of q.
void WakeQueue(const QueuePtr& q);
// The lock that PublishToQueue holds while it runs its function.
std::mutex& QueueLock(const QueuePtr& q);
// Runs fn under q's lock, then wakes q's waiters: publishes a completion
// that a WaitOnQueue on q tests.
void PublishToQueue(const QueuePtr& q, const std::function<void()>& fn);
// On the calling thread's queue: waits until done() (evaluated under the
// queue's lock) is true or timeoutMs passes, handling messages sent to the
// thread's windows and, on the main thread, pending hand-overs meanwhile.
// Returns done().
bool WaitOnQueue(const std::function<bool()>& done, uint32_t timeoutMs);
// Waits on the calling thread's queue until pred() (evaluated under the
// queue's lock) is true or timeoutMs passes; handles nothing meanwhile.
bool WaitForCondition(const std::function<bool()>& pred, uint32_t timeoutMs);
// Handles every message sent to the calling thread's windows from other
// threads; returns whether it handled any.
bool HandleSentMessages();
// Number of posted messages waiting in the calling thread's queue.
int PostedCount();
// Releases senders waiting for windows of the main thread; with refuseNew
// later sends to them fail at once (until called again with false).
void ReleaseSendsToMainThread(bool refuseNew);
// Implemented by the main-thread queue.
bool RunPendingHandOvers();
bool HasPendingHandOvers();
void CallWakeHook();
} // namespace detail

} // namespace plat
