// An Xvfb server of a test's own for window tests that need a real X
// server. It picks its display number itself (-displayfd), so tests that
// start servers at the same time never race for one; the server ends with
// the object. Clients connect with DISPLAY=Name() (no access control: the
// server listens on its local socket only). HaveXvfb: whether Xvfb is
// installed (tests skip without it).
#pragma once

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

inline bool HaveXvfb() {
    return std::system("command -v Xvfb >/dev/null 2>&1") == 0;
}

class TXvfb {
public:
    TXvfb() = default;
    TXvfb(const TXvfb&) = delete;
    TXvfb& operator=(const TXvfb&) = delete;
    ~TXvfb() { Stop(); }
    // Starts the server with one screen of the given size; false when it
    // did not start.
    bool Start(const char* screen = "1280x1024x24") {
        int fds[2];
        if (pipe(fds) != 0) return false;
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            close(fds[0]);
            std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp", "-noreset",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string num;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            num += c;
        close(fds[0]);
        if (num.empty()) {
            Stop();
            return false;
        }
        display_ = ":" + num;
        return true;
    }
    void Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    const std::string& Name() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

} // namespace testsupport
