// One running program per user: an exclusive lock (flock) on a file in
// $XDG_RUNTIME_DIR, or in the temporary folder under a name holding the
// user's id. The system drops the lock when the process ends in any way, so
// a crashed instance never blocks the next start.
#pragma once

#include <string>

namespace program {

class TInstanceLock {
public:
    TInstanceLock() = default;
    ~TInstanceLock() { Release(); }
    TInstanceLock(const TInstanceLock&) = delete;
    TInstanceLock& operator=(const TInstanceLock&) = delete;

    // Takes the lock of the file; false when another process holds it (or
    // the file cannot be opened: then the program runs unlocked, true).
    bool Acquire(const std::string& file);
    void Release();
    bool Held() const { return FFd >= 0; }

private:
    int FFd = -1;
};

// The lock file of the user's instance.
std::string InstanceLockFile();

} // namespace program
