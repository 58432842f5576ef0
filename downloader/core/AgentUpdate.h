// The download agent's update: the program ships an agent (installed into
// ConfigDir + "Bin/dl" at its first use, downloader/core/AgentProcess.h);
// with an update server set, that file is replaced when the server
// announces a newer version than the installed (or shipped) one. The check
// runs once per program run, at the first analysis of the new-download
// window. A failed or refused update leaves the installed agent in use.
//
// The update server's host is the setting config.ini [Setup] "UpdateHost"
// (UpdateServerHost, shared with the program's version check): with none set
// no check runs and the installed agent is used.
//
// Files on the server (paths fixed):
//   /update/download/dlp/movanta/dl.txt   the version text: the version in
//       decimal digits first (everything from the first other character on
//       is ignored by the version reading), and a line
//       "signature <128 hex digits>" (downloader/core/AgentSignature)
//   /update/download/dlp/movanta/dlp.exe  the agent program
//
// Safe install: the fetched file (TMainDownload: 50 checked ranges) is
// verified against its signature for the announced version before anything
// is written; then it goes to a temporary file beside the target, is synced,
// made executable (0755) and renamed over the target, and only then is
// config.ini [Setup] "Dlver" written. A tampered file, a wrong or missing
// signature, a failed range or a server that ignores Range installs nothing
// and leaves the installed agent as it was.
#pragma once

#include "downloader/core/ThreadReadDL.h"

#include <cstdint>
#include <functional>
#include <string>

namespace downloader {

inline constexpr const char* kAgentVersionPath = "/update/download/dlp/movanta/dl.txt";
inline constexpr const char* kAgentProgramPath = "/update/download/dlp/movanta/dlp.exe";

// The newest agent version known in this run: -1 not yet checked (the
// converter window sets it to -1 when it is created), 0 check started.
extern int32_t LatestAgentVersion;

// The language key of the wait text shown while the agent is updated.
constexpr const char* kAgentUpdateWaitKey = "string_0851";

// ConfigDir + "Bin/dl".
std::string AgentFileName();
// The installed agent's version: config.ini [Setup] "Dlver" when the agent
// file exists and an update wrote it; an agent file that no update wrote
// (the shipped agent, installed at its first use) tells its version itself
// (`--version`); with no agent file, the shipped agent's version, as it is
// installed at the first use; 0 when there is no agent at all.
int32_t GetDlVersion();
// The version an agent program prints for --version ("movanta-dl N (...)");
// 0 when it cannot be run or prints none.
int32_t AgentProgramVersion(const std::string& file);

// The leading decimal digits of a version text: -1 when there are none,
// 1 when they do not fit a 32-bit number.
int32_t ReadAgentVersion(const std::string& text);

// Writes `file` over `target` the safe way (temporary file in the same
// folder, fsync, mode 0755, rename). False, and nothing changed, on failure.
bool InstallAgentFile(const std::string& file, const std::string& target);

// What the check shows, and how it waits (all may be empty).
struct TAgentUpdateSeams {
    std::function<void()> ShowWait; // the wait window with the text of kAgentUpdateWaitKey, not modal
    std::function<void()> CloseWait;
    std::function<void()> ShowFailed; // the tip GetLanText("string_0852"), modal
    // Fetches the version text (HttpGetText of the address); throws on failure.
    std::function<std::string(const std::string& url)> GetText;
};

enum class TAgentCheck {
    Proceed,    // go on with whatever agent is installed
    EndAnalysis // no agent and the fetch failed: end the analysis (controls enabled again)
};

// The agent check (the analysis' step 3), on the main thread. The policy's
// ProcessMessages runs while it waits.
TAgentCheck CheckAgentUpdate(const TAgentUpdateSeams& seams, const TFetchPolicy& policy = {});

// Forgets this run's check (LatestAgentVersion back to -1); for tests.
void ResetAgentUpdateState();

} // namespace downloader
