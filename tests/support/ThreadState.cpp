#include "tests/support/ThreadState.h"

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <unistd.h>

namespace testsupport {

namespace {

// The state letter of /proc/self/task/<tid>/stat ('?' when unreadable).
char ThreadStateOf(int tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return '?';
    // "tid (comm) S ...": the command may hold blanks and parentheses.
    const size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return '?';
    return line[close + 2];
}

} // namespace

int CurrentKernelThreadId() {
    return static_cast<int>(::gettid());
}

bool WaitUntilThreadSleeps(int tid, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int inARow = 0;
    while (std::chrono::steady_clock::now() < end) {
        inARow = ThreadStateOf(tid) == 'S' ? inARow + 1 : 0;
        if (inARow >= 5) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

} // namespace testsupport
