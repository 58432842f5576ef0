/*
 * Takes the kernel's figures for this process from procfs and getrusage, afresh on each call. The
 * two waits poll such readings against a steady-clock deadline, which changes of the wall clock
 * cannot move.
 */
#include "tests/support/ThreadState.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

namespace testsupport {

namespace {

// The state letter of /proc/self/task/<tid>/stat ('?' when unreadable).
char ThreadStateOf(int tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    // An ended thread has no stat file; its '?' counts as not sleeping.
    if (!std::getline(in, line)) return '?';
    // "tid (comm) S ...": the command may hold blanks and parentheses.
    const size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return '?';
    // For "7 (a) b) S 1" the last ')' is at index 7, so the state is at 9.
    return line[close + 2];
}

} // namespace

int ProcessThreadCount() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
    return -1;
}

long ProcessResidentKb() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

long ProcessCpuMs() {
    rusage u{};
    if (::getrusage(RUSAGE_SELF, &u) != 0) return -1;
    // 1.7 s user plus 0.6 s system: 1 * 1000 + 1300000 / 1000 = 2300.
    return long(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000 + long(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000;
}

int WaitForThreadCountAtMost(int threads, int timeout_ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int n = ProcessThreadCount();
    // An unreadable count (-1) ends the wait at once when threads is 0 or more.
    while (n > threads && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        n = ProcessThreadCount();
    }
    return n;
}

int CurrentKernelThreadId() {
    return static_cast<int>(::gettid());
}

bool WaitUntilThreadSleeps(int tid, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int inARow = 0;
    while (std::chrono::steady_clock::now() < end) {
        // Any other state restarts the run, so a brief sleep before the real block does not pass;
        // five readings span at least 8 ms.
        inARow = ThreadStateOf(tid) == 'S' ? inARow + 1 : 0;
        if (inARow >= 5) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

} // namespace testsupport
