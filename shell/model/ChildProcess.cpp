#include "shell/model/ChildProcess.h"

#include "engine/MyUtils.h"
#include "platform/Files.h"
#include "platform/Text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <string_view>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The running children: process id -> the program as it was started. An
// entry is removed before its child is reaped, so a listed id always still
// belongs to our child (a zombie keeps its id and its process group).
std::mutex gChildrenLock;
std::map<pid_t, std::string> gChildren;

std::mutex gToolLock;
std::string gToolPath = "/usr/bin/ffmpeg";

std::string LowerText(std::string_view s) {
    // Letter case of ASCII and of the Latin letters of UTF-8 text is what
    // program names use; plain ASCII folding is enough for them.
    return plat::LowerCaseASCII(s);
}

int64_t ElapsedMs(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

class TFileActions {
public:
    TFileActions() { posix_spawn_file_actions_init(&fa); }
    ~TFileActions() { posix_spawn_file_actions_destroy(&fa); }
    posix_spawn_file_actions_t fa;
};

class TSpawnAttr {
public:
    TSpawnAttr() { posix_spawnattr_init(&attr); }
    ~TSpawnAttr() { posix_spawnattr_destroy(&attr); }
    posix_spawnattr_t attr;
};

class TFd {
public:
    explicit TFd(int fd = -1) : fd_(fd) {}
    ~TFd() { Close(); }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return fd_; }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// Starts the child; returns its id, or -1 with errorText set.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, int writeFd,
            std::string& errorText) {
    TFileActions actions;
    TSpawnAttr attrs;
    int rc = posix_spawn_file_actions_addopen(&actions.fa, 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions.fa, writeFd, 1);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions.fa, writeFd, 2);
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions.fa, 3);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    if (rc == 0)
        rc = posix_spawnattr_setflags(&attrs.attr,
                                      POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (rc == 0) rc = posix_spawnattr_setpgroup(&attrs.attr, 0);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&attrs.attr, &none);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attrs.attr, &all);
    if (rc != 0) {
        errorText = std::strerror(rc);
        return -1;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The environment: the inherited one with the extra entries in place of
    // inherited entries of the same name.
    std::vector<char*> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        const bool replaced = std::any_of(extraEnv.begin(), extraEnv.end(), [&](const std::string& x) {
            const size_t eq = x.find('=');
            return eq != std::string::npos && entry.size() > eq && entry.substr(0, eq + 1) == x.substr(0, eq + 1);
        });
        if (!replaced) env.push_back(*e);
    }
    for (const std::string& x : extraEnv)
        env.push_back(const_cast<char*>(x.c_str()));
    env.push_back(nullptr);
    pid_t pid = -1;
    const bool search = argv[0].find('/') == std::string::npos;
    // The list lock is held across the start, so that a child is listed
    // before anyone can look for it.
    std::lock_guard<std::mutex> lock(gChildrenLock);
    rc = search ? posix_spawnp(&pid, args[0], &actions.fa, &attrs.attr, args.data(), env.data())
                : posix_spawn(&pid, args[0], &actions.fa, &attrs.attr, args.data(), env.data());
    if (rc != 0) {
        errorText = std::strerror(rc);
        return -1;
    }
    gChildren[pid] = argv[0];
    return pid;
}

void Unlist(pid_t pid) {
    std::lock_guard<std::mutex> lock(gChildrenLock);
    gChildren.erase(pid);
}

bool KillGroup(pid_t pid, int sig) {
    return ::kill(-pid, sig) == 0 || (errno == ESRCH && ::kill(pid, sig) == 0);
}

} // namespace

std::string DescribeResult(const TProcessResult& r) {
    switch (r.Outcome) {
    case TProcessOutcome::poSucceeded:
        return "exit status 0";
    case TProcessOutcome::poFailed:
        if (r.Signal != 0) return "killed by signal " + std::to_string(r.Signal);
        return "exit status " + std::to_string(r.ExitCode);
    case TProcessOutcome::poCancelled:
        return "cancelled";
    case TProcessOutcome::poStartFailed:
        break;
    }
    return "cannot start: " + r.ErrorText;
}

void TLineAssembler::EmitLine(std::vector<std::string>& lines) {
    lines.push_back(plat::SanitizeUTF8(pending_));
    pending_.clear();
}

void TLineAssembler::Feed(std::string_view bytes, std::vector<std::string>& lines) {
    for (char c : bytes) {
        if (c == '\n') {
            if (lastWasCR_) {
                lastWasCR_ = false; // CR LF ends one line
                continue;
            }
            EmitLine(lines);
        } else if (c == '\r') {
            EmitLine(lines);
            lastWasCR_ = true;
            continue;
        } else {
            pending_ += c;
        }
        lastWasCR_ = false;
    }
}

void TLineAssembler::Finish(std::vector<std::string>& lines) {
    if (!pending_.empty()) EmitLine(lines);
    lastWasCR_ = false;
}

TProcessResult RunChildProcess(const std::vector<std::string>& argv, const TRunOptions& options) {
    TProcessResult result;
    if (argv.empty() || argv[0].empty()) {
        result.ErrorText = "no program given";
        return result;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        result.ErrorText = std::strerror(errno);
        return result;
    }
    TFd readEnd(fds[0]);
    TFd writeEnd(fds[1]);
    const pid_t pid = Spawn(argv, options.Environment, writeEnd.Get(), result.ErrorText);
    // Our copy of the write end goes at once: the pipe then reports its end
    // when the child (and whatever it started) has closed its copies.
    writeEnd.Close();
    if (pid < 0) return result;
    if (options.OnStarted) options.OnStarted(pid);
    ::fcntl(readEnd.Get(), F_SETFL, ::fcntl(readEnd.Get(), F_GETFL) | O_NONBLOCK);

    TLineAssembler assembler;
    std::vector<std::string> lines;
    auto deliver = [&] {
        if (!lines.empty() && options.OnLines) options.OnLines(lines);
        lines.clear();
    };

    bool eof = false, exited = false, cancelSent = false, killSent = false, strayKilled = false;
    Clock::time_point cancelTime, exitTime;
    char buf[65536];
    while (!(eof && exited)) {
        if (!eof) {
            pollfd p{readEnd.Get(), POLLIN, 0};
            const int n = ::poll(&p, 1, 20);
            if (n > 0) {
                for (;;) {
                    const ssize_t got = ::read(readEnd.Get(), buf, sizeof buf);
                    if (got > 0) {
                        assembler.Feed(std::string_view(buf, static_cast<size_t>(got)), lines);
                        if (static_cast<size_t>(got) < sizeof buf) break;
                        continue;
                    }
                    if (got == 0 || (errno != EAGAIN && errno != EINTR)) eof = true;
                    break;
                }
                deliver();
            }
        } else {
            ::usleep(20000);
        }
        if (!exited) {
            siginfo_t info{};
            const int w = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
            // ECHILD: someone else reaped it (SIGCHLD ignored); it has ended.
            if ((w == 0 && info.si_pid == pid) || (w < 0 && errno == ECHILD)) {
                exited = true;
                exitTime = Clock::now();
            }
        }
        if (!exited && !cancelSent && options.Cancelled && options.Cancelled()) {
            KillGroup(pid, options.CancelSignal);
            cancelSent = true;
            cancelTime = Clock::now();
        }
        if (cancelSent && !killSent && !exited && ElapsedMs(cancelTime) >= options.GraceMs) {
            KillGroup(pid, SIGKILL);
            killSent = true;
        }
        if (exited && !eof) {
            // Something the child started still holds the pipe: give it the
            // drain time, then end the rest of the group and stop waiting.
            const int64_t waited = ElapsedMs(exitTime);
            if (!strayKilled && waited >= options.DrainMs) {
                KillGroup(pid, SIGKILL);
                strayKilled = true;
            }
            if (waited >= options.DrainMs + 1000) eof = true;
        }
    }
    assembler.Finish(lines);
    deliver();

    // Killing the group once more ends anything of ours that a cancelled
    // child left behind; the group exists as long as the unreaped child.
    if (cancelSent) KillGroup(pid, SIGKILL);
    Unlist(pid);
    int status = 0;
    pid_t reaped;
    while ((reaped = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (reaped != pid) {
        // The status is lost: never report that as a success.
        result.Outcome = cancelSent ? TProcessOutcome::poCancelled : TProcessOutcome::poFailed;
        result.ErrorText = "the exit status of the child was lost";
        return result;
    }
    if (WIFEXITED(status)) {
        result.ExitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.Signal = WTERMSIG(status);
    }
    if (cancelSent)
        result.Outcome = TProcessOutcome::poCancelled;
    else if (WIFEXITED(status) && result.ExitCode == 0)
        result.Outcome = TProcessOutcome::poSucceeded;
    else
        result.Outcome = TProcessOutcome::poFailed;
    return result;
}

namespace {

// The file the process runs, as the kernel resolved it ("" when it cannot
// be read, e.g. before the child has started its program).
std::string ExecutableOf(pid_t pid) {
    char buf[4096];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return "";
    return std::string(buf, static_cast<size_t>(n));
}

} // namespace

bool KillProcessByName(const std::string& AName) {
    const std::string wanted = LowerText(AName);
    // A path names the file: compare it with the executable's real path.
    std::string wantedReal;
    if (AName.find('/') != std::string::npos) {
        if (char* real = ::realpath(AName.c_str(), nullptr)) {
            wantedReal = LowerText(real);
            ::free(real);
        }
    }
    bool any = false, last = false;
    std::lock_guard<std::mutex> lock(gChildrenLock);
    for (const auto& [pid, program] : gChildren) {
        bool match = LowerText(program) == wanted || LowerText(plat::ExtractFileName(program)) == wanted;
        if (!match) {
            const std::string exe = LowerText(ExecutableOf(pid));
            match = !exe.empty() && (exe == wanted || exe == wantedReal);
        }
        if (!match) continue;
        any = true;
        last = KillGroup(pid, SIGKILL);
    }
    return any && last;
}

bool KillStartedProcess(pid_t APid) {
    std::lock_guard<std::mutex> lock(gChildrenLock);
    if (gChildren.find(APid) == gChildren.end()) return false;
    return KillGroup(APid, SIGKILL);
}

std::vector<pid_t> StartedProcesses() {
    std::lock_guard<std::mutex> lock(gChildrenLock);
    std::vector<pid_t> ids;
    for (const auto& entry : gChildren)
        ids.push_back(entry.first);
    return ids;
}

std::string ConsoleToolPath() {
    std::lock_guard<std::mutex> lock(gToolLock);
    return gToolPath;
}

void SetConsoleToolPath(const std::string& APath) {
    std::lock_guard<std::mutex> lock(gToolLock);
    gToolPath = APath;
}

std::string ConsoleToolCommand(const std::string& AArguments) {
    return QuoteArg(ConsoleToolPath()) + " -nostdin " + AArguments;
}
