// What another thread of the test process is doing, as the kernel sees it:
// for tests that must know that a thread really blocks (in a queue, a lock,
// a hand-over) before they release it.
#pragma once

namespace testsupport {

// The kernel's id of the calling thread (gettid).
int CurrentKernelThreadId();

// Waits until the thread `tid` of this process sleeps (state S in
// /proc/self/task/<tid>/stat) in several readings in a row, or timeout_ms
// passed; returns whether it sleeps. Call it only when the thread has
// nothing else to wait for than the block under test.
bool WaitUntilThreadSleeps(int tid, int timeout_ms = 20000);

} // namespace testsupport
