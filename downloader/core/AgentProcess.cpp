/*
 * Finds, installs, runs and ends the agent program. EnsureAgentInstalled brings the shipped copy
 * to the path from AgentFile through InstallAgentBytes. TAgentProcess then runs one agent at a
 * time on its own thread, which shares its state with callers through atomics and a locked log.
 * Where only a window handle is known, the agent is reached through its socket: by messages, or by
 * asking the kernel which process listens there and ending it if MayEndProcess agrees.
 */
#include "downloader/core/AgentProcess.h"

#include "downloader/core/AgentIpc.h"
#include "downloader/core/AgentProtocol.h"
#include "platform/Files.h"
#include "shell/model/ChildProcess.h"
#include "shell/model/CommonWindows.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace dl {

namespace {
// Guards both override paths; the getters return copies made under the lock.
std::mutex gPathLock;
std::string gAgentFileOverride;
std::string gShippedOverride;
constexpr size_t kLogLines = 200;
} // namespace

std::string AgentFile() {
    {
        std::lock_guard<std::mutex> lk(gPathLock);
        if (!gAgentFileOverride.empty()) return gAgentFileOverride;
    }
    // ConfigDir is joined as it is and so must end with a path delimiter; DataDir gets one added
    // below.
    const std::string old = shell::ConfigDir + "Bin/dl";
    if (shell::DataDir.empty()) return old;
    // The agent is a program: it lives in the user's data folder. One left
    // in the configuration folder by an earlier version is moved there, or
    // still run from where it is when it cannot be moved.
    const std::string file = plat::IncludeTrailingPathDelimiter(shell::DataDir) + "dl";
    // The new place wins when both files exist, and also when neither does, so that a first
    // installation goes there.
    if (::access(file.c_str(), F_OK) == 0 || ::access(old.c_str(), F_OK) != 0) return file;
    // A lookup can therefore create the data folder and move a file. rename fails across file
    // systems; the old path is then returned and the move is tried again on the next call.
    if (plat::ForceDirectories(shell::DataDir) && ::rename(old.c_str(), file.c_str()) == 0) return file;
    return old;
}

void SetAgentFileForTest(const std::string& path) {
    std::lock_guard<std::mutex> lk(gPathLock);
    gAgentFileOverride = path;
}

std::string ShippedAgentFile() {
    {
        std::lock_guard<std::mutex> lk(gPathLock);
        if (!gShippedOverride.empty()) return gShippedOverride;
    }
    return plat::ResourceDir() + "agent/dl";
}

void SetShippedAgentFile(const std::string& path) {
    std::lock_guard<std::mutex> lk(gPathLock);
    gShippedOverride = path;
}

// The temporary file lies beside the target because rename replaces a file in one step only within
// a file system. Whoever opens the target gets the old file or the new one, never a half-written
// one.
bool InstallAgentBytes(const std::string& target, const std::string& bytes, std::string& error) {
    const std::string folder = plat::ExtractFilePath(target);
    if (!folder.empty() && !plat::ForceDirectories(folder)) {
        error = "cannot make the folder " + folder;
        return false;
    }
    std::string tmp = target + ".XXXXXX";
    // mkstemp writes the chosen name into tmp and creates the file for the owner only, which is
    // why the mode is set further down.
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) {
        error = "cannot write beside " + target + ": " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // A signal may interrupt the write before any byte is out; that is no failure. A partial
        // write just moves `done` forward.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // The data must be on disk before the rename, or a crash could leave the target's name on an
    // incomplete file.
    ok = ok && ::fsync(fd) == 0 && ::fchmod(fd, 0755) == 0;
    // close stands first in the expression so that the descriptor is released even when an earlier
    // step failed.
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(tmp.c_str(), target.c_str()) != 0) {
        error = "cannot install " + target + ": " + std::strerror(errno);
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

bool EnsureAgentInstalled(std::string& error) {
    const std::string target = AgentFile();
    // The test is for an executable file, so one that is there without the execute permission is
    // replaced as well.
    if (::access(target.c_str(), X_OK) == 0) return true;
    const std::string shipped = ShippedAgentFile();
    std::string bytes;
    {
        const int fd = ::open(shipped.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            error = "no agent at " + target + " and none shipped at " + shipped;
            return false;
        }
        char buf[65536];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
            bytes.append(buf, static_cast<size_t>(n));
        ::close(fd);
    }
    return InstallAgentBytes(target, bytes, error);
}

// Runs the program and waits for it. The first line with the expected beginning counts, and only
// when the run itself succeeded.
std::string AgentVersionText(const std::string& agentFile) {
    std::string text;
    TRunOptions options;
    options.OnLines = [&](std::vector<std::string>& lines) {
        for (const std::string& l : lines)
            if (text.empty() && l.rfind("movanta-dl ", 0) == 0) text = l;
    };
    const TProcessResult r = RunChildProcess({agentFile, "--version"}, options);
    return r.Outcome == TProcessOutcome::poSucceeded ? text : std::string();
}

// --- TAgentProcess -------------------------------------------------------------------

TAgentProcess::~TAgentProcess() {
    // The runner thread uses this object, and destroying a std::thread that is still joinable ends
    // the whole program, so the thread must be joined first.
    Kill();
}

// runner_ has no lock of its own, so Start, Kill and WaitEnded belong on one thread. The log is
// not emptied and carries on over several runs.
bool TAgentProcess::Start(const std::string& program, const std::vector<std::string>& args, std::string& error) {
    if (running_.load()) {
        error = "the agent is running already";
        return false;
    }
    // A run that ended by itself leaves its thread joinable, and assigning a new thread over it
    // would terminate the program.
    if (runner_.joinable()) runner_.join();
    if (args.size() < 2 || !IsAgentAddress(args[1], &error)) {
        if (error.empty()) error = "no address";
        return false;
    }
    if (::access(program.c_str(), X_OK) != 0) {
        error = "the agent " + program + " cannot be run: " + std::strerror(errno);
        return false;
    }
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    // All three are set before the thread exists: a caller sees Running() true as soon as Start
    // returns, and a later Kill cannot have its request wiped out.
    cancel_.store(false);
    pid_.store(0);
    running_.store(true);
    // argv is captured by value because Start returns while the thread still needs it.
    runner_ = std::thread([this, argv] {
        TRunOptions options;
        options.Environment = {"MOVANTA_IPC_DIR=" + AgentSocketFolder(), "PYTHONDONTWRITEBYTECODE=1"};
        options.Cancelled = [this] { return cancel_.load(); };
        // pid_ is not reset at the end, so Pid() keeps giving the last process until the next
        // Start.
        options.OnStarted = [this](pid_t pid) { pid_.store(pid); };
        options.OnLines = [this](std::vector<std::string>& lines) {
            std::lock_guard<std::mutex> lk(logLock_);
            for (std::string& l : lines) {
                log_.push_back(std::move(l));
                if (log_.size() > kLogLines) log_.pop_front();
            }
        };
        options.GraceMs = 500;
        options.DrainMs = 500;
        const TProcessResult r = RunChildProcess(argv, options);
        {
            std::lock_guard<std::mutex> lk(logLock_);
            log_.push_back("agent ended: " + DescribeResult(r));
        }
        // Comes last, so whoever sees Running() turn false already finds the closing line in the
        // log.
        running_.store(false);
    });
    return true;
}

void TAgentProcess::Kill() {
    // Without a running agent this has no effect, as Start clears the flag again.
    cancel_.store(true);
    if (runner_.joinable()) runner_.join();
}

// Looks every 2 ms and never asks the agent to stop; with ms = 0 it looks once.
bool TAgentProcess::WaitEnded(uint32_t ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (running_.load()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        ::usleep(2000);
    }
    if (runner_.joinable()) runner_.join();
    return true;
}

std::vector<std::string> TAgentProcess::Log() const {
    std::lock_guard<std::mutex> lk(logLock_);
    return {log_.begin(), log_.end()};
}

// --- stopping -------------------------------------------------------------------------

bool SendStopAndClose(int32_t handle) {
    if (handle <= 0) return false;
    // Both results are stored before they are combined, so the close goes out even when the stop
    // did not arrive.
    const bool stop = SendAgentCode(handle, WM_PYTHON_STOP, 0, 0).Delivered;
    const bool close = SendAgentCode(handle, WM_CLOSE, 0, 0).Delivered;
    return stop && close;
}

// To kill(), 0 and negative numbers mean whole groups, and signalling our own group would hit this
// program too. A pid missing from the list of started processes is refused whatever its user.
bool MayEndProcess(pid_t pid) {
    if (pid <= 1 || pid == ::getpid()) return false;
    const pid_t group = ::getpgid(pid);
    if (group < 0 || group <= 1 || group == ::getpgrp()) return false;
    for (pid_t p : StartedProcesses())
        if (p == pid) return true;
    return false;
}

bool KillProcessOfWindow(int32_t handle) {
    if (handle <= 0) return false;
    const std::string path = SocketPathOf(handle);
    struct stat st {};
    // lstat does not follow links, so a symbolic link at this path is refused even if it leads to
    // a socket.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::getuid()) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must leave room for its terminating zero, which the copy below includes.
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ucred cred{};
    socklen_t len = sizeof cred;
    // For a connected Unix socket the kernel itself reports the peer's pid and user, so nothing
    // the listener sends is relied on.
    const bool known = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                       ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0;
    ::close(fd);
    if (!known || cred.uid != ::getuid() || !MayEndProcess(cred.pid)) return false;
    return KillStartedProcess(cred.pid);
}

void StopAnalysisAgent(int32_t handle) {
    if (handle <= 0) return;
    // The result is ignored on purpose of order: when the checks refuse to end the process, the
    // messages still go out.
    KillProcessOfWindow(handle);
    SendStopAndClose(handle);
}

void StopListAgent(int32_t handle) {
    if (handle <= 0) return;
    // The messages go first, so the agent can close by itself; if it is gone by then, the
    // connection fails and nothing is signalled.
    SendStopAndClose(handle);
    KillProcessOfWindow(handle);
}

bool KillStartedAgents() {
    // Two variables, because a direct || would skip the shipped file once the first call
    // succeeded.
    const bool a = KillProcessByName(AgentFile());
    const bool b = KillProcessByName(ShippedAgentFile());
    return a || b;
}

} // namespace dl
