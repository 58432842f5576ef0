// The main-thread queue: blocking hand-over of calls from worker threads to
// the main thread (the thread that started the process).
//
// A worker calls Synchronize(fn); fn is queued and the worker blocks until
// the main thread has run it. The main thread runs queued calls whenever it
// calls CheckSynchronize or ProcessMessages, from TThread::WaitFor, and from
// the message loop (plat::GetMessage / RunMessageLoop). A foreign event loop
// (the window toolkit's) installs a wake-up hook and calls CheckSynchronize
// from its own thread when woken.
//
// While a worker waits for its hand-over it still handles messages sent to
// its own windows from other threads, so two threads that hand work to each
// other do not deadlock.
//
// Shut-down: ShutdownMainThreadQueue() releases every pending hand-over
// (those Synchronize calls return false without having run fn) and makes
// every later hand-over from a worker return false at once. The same holds
// for messages sent (SendMessage) to the main thread's windows. A worker that
// gets false must treat it as "the program is ending" and unwind.
#pragma once

#include <cstdint>
#include <functional>

namespace plat {

// Runs fn on the main thread and returns when it has run. On the main thread
// fn runs directly. An exception thrown by fn reaches the caller. Returns
// false (fn not run) when the queue is shut down before fn could run.
[[nodiscard]] bool Synchronize(const std::function<void()>& fn);

// Main thread only: waits up to timeoutMs for a hand-over to arrive, then
// runs every pending one. Returns whether any call ran. Returns false at
// once on other threads.
bool CheckSynchronize(uint32_t timeoutMs = 0);

// Runs pending hand-overs (on the main thread) and every message waiting in
// the calling thread's message queue, then returns; never blocks. A pending
// quit request stays queued. Returns true when a quit request is pending.
bool ProcessMessages();

// Main thread only: blocks up to timeoutMs until there is something to do
// (a hand-over, a message for the main thread, or WakeMainThread). Returns
// whether something arrived; runs nothing itself.
bool WaitForMainThreadWork(uint32_t timeoutMs);

// Wakes whatever the main thread waits in (our waits and the installed hook).
void WakeMainThread();

// Called from any thread, outside every lock, each time something is queued
// for the main thread. The hook must only wake the main thread's event loop
// (for example post an event to it); the loop then calls CheckSynchronize()
// and ProcessMessages(). Pass an empty function to remove it.
using TWakeMainThreadHook = std::function<void()>;
void SetWakeMainThreadHook(TWakeMainThreadHook hook);

// See the shut-down paragraph above.
void ShutdownMainThreadQueue();
bool MainThreadQueueShutDown();
// Opens the queue again after a shut-down (used by tests).
void ReopenMainThreadQueue();

// Number of hand-overs waiting for the main thread.
int PendingSynchronizeCount();

// Procedures run when the application begins to end (RunTerminateProcs,
// called by the program's shut-down code before it closes the queue).
using TTerminateProc = std::function<bool()>;
// Returns an id for RemoveTerminateProc.
int AddTerminateProc(TTerminateProc proc);
void RemoveTerminateProc(int id);
// Runs every registered procedure; true when all of them allow termination.
bool RunTerminateProcs();

} // namespace plat
