/*
 * Lets one process per user hold an flock, which lasts as long as the descriptor kept in FFd stays
 * open.
 */
#include "program/InstanceLock.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace program {

std::string InstanceLockFile() {
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    if (run && *run == '/') return std::string(run) + "/movanta.lock";
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = tmp && *tmp == '/' ? tmp : "/tmp";
    return dir + "/movanta-" + std::to_string(getuid()) + ".lock";
}

bool TInstanceLock::Acquire(const std::string& file) {
    Release();
    // Never follow a link planted in a shared folder; the file is the user's.
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return true;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Read before close, which may overwrite errno.
        bool busy = errno == EWOULDBLOCK;
        ::close(fd);
        // Any failure other than a busy lock lets the program run unlocked: the result is true,
        // yet Held() stays false.
        return !busy;
    }
    FFd = fd;
    return true;
}

void TInstanceLock::Release() {
    if (FFd >= 0) {
        ::flock(FFd, LOCK_UN);
        ::close(FFd);
        FFd = -1;
    }
}

} // namespace program
