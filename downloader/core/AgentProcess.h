// The download agent as a process: where its file is, installing the agent
// shipped with the program, starting it from an argument vector and ending
// it.
//
// The agent file is DataDir + "dl" (the user's data folder; ConfigDir +
// "Bin/dl" when there is none, and an agent found there from an earlier
// version is moved). When it is missing, the agent shipped with the
// program (<resource folder>/agent/dl) is installed there
// (copied to a temporary file, made executable, renamed into place); the
// update of the agent replaces that file the same way.
//
// An agent runs in its own process group, started without a shell, with
// standard input from /dev/null and its output read into its log; the
// socket folder reaches it as MOVANTA_IPC_DIR. It is ended by message
// (WM_PYTHON_STOP, then WM_CLOSE) and then by its process group (SIGTERM,
// then SIGKILL), never by a bare name: only processes this program started
// are ever signalled, never a pid of 1 or below, our own or one of our group.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace dl {

// ConfigDir + "Bin/dl" (tests may set another file; "" returns to the rule).
std::string AgentFile();
void SetAgentFileForTest(const std::string& path);
// The agent shipped with the program: <folder of this program>/agent/dl
// (settable for tests).
std::string ShippedAgentFile();
void SetShippedAgentFile(const std::string& path);
// Installs the shipped agent as AgentFile() when that is missing. True when
// an agent file is there afterwards; false with a reason otherwise.
bool EnsureAgentInstalled(std::string& error);
// Replaces `target` by `bytes` safely: a temporary file in the same folder,
// written and synced, mode 0755, renamed into place.
bool InstallAgentBytes(const std::string& target, const std::string& bytes, std::string& error);

// "movanta-dl N (yt-dlp V)" as the agent prints it for --version ("" when
// it cannot be run).
std::string AgentVersionText(const std::string& agentFile);

// One started agent. The runner thread waits for it; the destructor ends
// the agent's group if it still runs and joins the thread.
class TAgentProcess {
public:
    TAgentProcess() = default;
    ~TAgentProcess();
    TAgentProcess(const TAgentProcess&) = delete;
    TAgentProcess& operator=(const TAgentProcess&) = delete;

    // Starts `program` with `args` (after the program name). False with a
    // reason when it is already running, the file is not executable or the
    // address argument (args[1]) is no web address.
    bool Start(const std::string& program, const std::vector<std::string>& args, std::string& error);
    bool Running() const { return running_.load(); }
    // The agent's process id (0 before it started).
    pid_t Pid() const { return pid_.load(); }
    // Ends the agent's process group (SIGTERM, then SIGKILL) and waits.
    void Kill();
    // Waits up to ms for the agent to end by itself; true when it has.
    bool WaitEnded(uint32_t ms);
    // The last lines the agent printed (its log).
    std::vector<std::string> Log() const;

private:
    std::thread runner_;
    std::atomic<bool> running_{false};
    std::atomic<bool> cancel_{false};
    std::atomic<pid_t> pid_{0};
    mutable std::mutex logLock_;
    std::deque<std::string> log_;
};

// Sends WM_PYTHON_STOP, then WM_CLOSE, to the agent's window (each with the
// transport's time-out; handle 0 does nothing). True when both arrived.
bool SendStopAndClose(int32_t handle);

// Ends the process that listens on the window `handle`, with its group:
// only when the listener (SO_PEERCRED) is of our user, is a process this
// program started, is not process 0 or 1, not ourselves and not in our
// group. False otherwise.
bool KillProcessOfWindow(int32_t handle);
// The checks of KillProcessOfWindow on a pid (true: it may be signalled).
bool MayEndProcess(pid_t pid);

// The two StopAgent orders. The new-download window's Cancel: end the
// process of the window, then send the stop and the close. The download
// list's Cancel: send the stop and the close (each with the time-out, so a
// hung agent cannot freeze the window), then end the process. Either way
// the caller forgets the window (s_handle := 0); handle 0 does nothing.
void StopAnalysisAgent(int32_t handle);
void StopListAgent(int32_t handle);

// Ends every agent this program started (the file AgentFile() or the
// shipped one); never a process of that name started by anyone else.
bool KillStartedAgents();

} // namespace dl
