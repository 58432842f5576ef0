/*
 * Keeps the installed agent up to date: it asks the update server for a version, compares it with
 * the installed one and, when the server's is newer, fetches, verifies and installs the new file.
 * The version and signature of the server's answer are kept in globals, so later checks in the
 * same run reuse them without asking again. The fetch object gets two callbacks, one for the
 * signature and one that writes the file beside its target and renames it. The stored version is
 * written only after the fetch has succeeded, and a failure ends the analysis only when no agent
 * version could be found.
 */
#include "downloader/core/AgentUpdate.h"

#include "downloader/core/AgentProcess.h"
#include "downloader/core/AgentSignature.h"
#include "platform/IniFiles.h"
#include "shell/model/CommonWindows.h"
#include "shell/model/HttpsClient.h"
#include "shell/model/VersionCheck.h"
#include "shell/model/WebUtils.h"

#include <cstdio>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace downloader {

// 0 stands both for a request under way and for an answer without digits; since an installed
// version is never below 0, neither leads to a fetch.
int32_t LatestAgentVersion = -1;

namespace {

// The signature announced with LatestAgentVersion.
std::string LatestSignature;
// An update failed with an older agent installed: none is tried again this run.
bool UpdateGaveUp = false;

// write may take fewer bytes than asked, so the loop goes on from where it stopped. An interrupted
// call is repeated; any other error, or a write of nothing, fails the whole.
bool WriteAll(int fd, const std::string& data) {
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= size_t(n);
    }
    return true;
}

bool IsFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Keeps the final slash: "a/Bin/dl" gives "a/Bin/", and a bare name gives the current folder.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

} // namespace

std::string AgentFileName() {
    return shell::ConfigDir.empty() && shell::DataDir.empty() ? "" : dl::AgentFile();
}

int32_t AgentProgramVersion(const std::string& file) {
    const std::string text = dl::AgentVersionText(file);
    const std::string prefix = "movanta-dl ";
    if (text.rfind(prefix, 0) != 0) return 0;
    // ReadAgentVersion gives -1 for a text without digits; here that becomes 0, the value for an
    // unknown version.
    return std::max(ReadAgentVersion(text.substr(prefix.size())), 0);
}

int32_t GetDlVersion() {
    const std::string agent = AgentFileName();
    if (agent.empty()) return 0;
    if (IsFile(agent)) {
        const std::string ini = shell::ConfigIniFile();
        // A missing or zero entry leads to running the agent file for its version, so the stored
        // number saves a process start.
        const int32_t stored = ini.empty() ? 0 : plat::TIniFile(ini).ReadInteger("Setup", "Dlver", 0);
        // An agent that no update wrote (the shipped one, installed at its
        // first use) tells its version itself.
        return stored > 0 ? stored : AgentProgramVersion(agent);
    }
    // None installed yet: the shipped agent is installed at the first use.
    const std::string shipped = dl::ShippedAgentFile();
    return IsFile(shipped) ? AgentProgramVersion(shipped) : 0;
}

int32_t ReadAgentVersion(const std::string& text) {
    size_t n = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9')
        ++n;
    if (n == 0) return -1;
    int64_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        v = v * 10 + (text[i] - '0');
        // Tested after each digit, so v is at most 2147483647 before the next multiplication and
        // cannot overflow 64 bits. "2147483648" returns 1, which counts as newer only when the
        // installed version is 0.
        if (v > INT32_MAX) return 1;
    }
    return int32_t(v);
}

bool InstallAgentFile(const std::string& file, const std::string& target) {
    if (target.empty()) return false;
    static std::mt19937_64 rng{std::random_device{}()};
    std::string temp;
    int fd = -1;
    // Only a name that already exists leads to another attempt, up to 100; any other error, such
    // as a missing folder, ends at once.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = target + ".new-" + std::to_string(rng() % 1000000000);
        // O_EXCL makes sure the file is a new one, so cleaning up after a failure never removes a
        // file that was there before.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    // The bytes are synced and the mode is set before the rename, so the target's name never
    // stands for a half-written or non-executable file.
    bool ok = WriteAll(fd, file) && ::fsync(fd) == 0 && ::fchmod(fd, 0755) == 0;
    // close comes first in the expression so that it runs even when an earlier step failed.
    ok = ::close(fd) == 0 && ok;
    // The temporary file is in the target's folder, so the rename stays on one file system and
    // replaces the old agent in one step.
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    // The new name reaches the disk too.
    const int dir = ::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The agent is already in place here, so a folder that cannot be opened or synced does not
    // turn the result into a failure.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

void ResetAgentUpdateState() {
    LatestAgentVersion = -1;
    LatestSignature.clear();
    UpdateGaveUp = false;
}

TAgentCheck CheckAgentUpdate(const TAgentUpdateSeams& seams, const TFetchPolicy& policy) {
    const std::string host = shell::UpdateServerHost();
    if (host.empty()) return TAgentCheck::Proceed; // no update server: the installed agent is used
    if (LatestAgentVersion == -1) {
        // Set before the request, because window messages are processed while it runs: a check
        // started from one of them sees 0 and does not send a second request.
        LatestAgentVersion = 0;
        static std::mt19937 rng{std::random_device{}()};
        const std::string url = "https://" + host + kAgentVersionPath +
                                "?value=" + std::to_string(std::uniform_int_distribution<int>(0, 99999)(rng));
        std::string text;
        // A failed request reads as a text without digits: no update, the
        // window stays usable.
        try {
            if (seams.GetText) {
                text = seams.GetText(url);
            } else {
                TWebOptions o;
                o.UserAgent = kAgentFetchUserAgent;
                o.ConnectTimeoutMs = policy.ConnectTimeoutMs;
                o.StallTimeoutMs = policy.StallTimeoutMs;
                RunKeepingWindowsAlive([&] { text = HttpGetText(url, o); }, policy.ProcessMessages);
            }
        } catch (const std::exception&) {
            text.clear();
        }
        const int32_t announced = ReadAgentVersion(text);
        if (announced < 0) return TAgentCheck::Proceed;
        LatestAgentVersion = announced;
        // Stored together with the version, since a signature holds only for the version it was
        // made for.
        LatestSignature = AgentSignatureFromVersionText(text);
    }
    if (UpdateGaveUp) return TAgentCheck::Proceed;
    // (Asked only now: an agent without a stored version is run to tell it.)
    const int32_t installed = GetDlVersion();
    // With 12 installed, an announced 12 or 11 goes on without a fetch and 13 starts one.
    if (installed >= LatestAgentVersion) return TAgentCheck::Proceed;

    if (seams.ShowWait) seams.ShowWait();
    if (policy.ProcessMessages) policy.ProcessMessages();
    bool success = false;
    {
        // Copied so that the file is checked against the version and signature this fetch began
        // with, even if the globals change while messages are processed.
        const int32_t version = LatestAgentVersion;
        const std::string signature = LatestSignature;
        TMainDownload fetch("https://" + host + kAgentProgramPath, AgentFileName(), policy);
        fetch.Verify = [version, signature](const std::string& file) {
            return VerifyAgentSignature(version, file, signature);
        };
        fetch.Install = [](const std::string& file, const std::string& target) {
            return InstallAgentFile(file, target);
        };
        fetch.StartDownload();
        fetch.WaitUntilEnded();
        success = fetch.AllSuccess();
    }
    if (seams.CloseWait) seams.CloseWait();
    if (success) {
        // The new agent is in place; a version that cannot be stored only
        // means the next run fetches it again.
        try {
            plat::TIniFile(shell::ConfigIniFile()).WriteInteger("Setup", "Dlver", LatestAgentVersion);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Movanta: the download agent's version cannot be saved: %s\n", e.what());
        }
        return TAgentCheck::Proceed;
    }
    if (seams.ShowFailed) seams.ShowFailed();
    // Without an agent there is nothing to analyse with, so the state is reset and the next
    // analysis asks the server again. With an older agent the run goes on and does not retry the
    // fetch.
    if (installed == 0) {
        ResetAgentUpdateState();
        return TAgentCheck::EndAnalysis;
    }
    UpdateGaveUp = true;
    return TAgentCheck::Proceed;
}

} // namespace downloader
