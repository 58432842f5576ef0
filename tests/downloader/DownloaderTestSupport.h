// Shared helpers of the downloader's tests: a private socket folder per
// test, a main-thread pump, and the local web server (127.0.0.1 only) that
// serves pages and clips to the real agent.
#pragma once

#include "downloader/core/AgentIpc.h"
#include "platform/MainThread.h"
#include "shell/model/ChildProcess.h"
#include "tests/support/MediaFixture.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace dltest {

// A fresh socket folder for the test (removed afterwards).
class TSocketFolder {
public:
    TSocketFolder() {
        dir_ = testsupport::MakeTempDir("dl-ipc") + "ipc";
        dl::SetAgentSocketFolder(dir_);
    }
    ~TSocketFolder() {
        dl::SetAgentSocketFolder("");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::string& Dir() const { return dir_; }

private:
    std::string dir_;
};

// Runs the main thread's messages and hand-overs until pred() or the
// deadline; returns pred().
inline bool PumpUntil(const std::function<bool()>& pred, int timeoutMs = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return pred();
        plat::ProcessMessages();
        plat::WaitForMainThreadWork(5);
    }
    return true;
}

inline std::string AgentPath() {
    return std::string(MOVANTA_SOURCE_DIR) + "/downloader/agent/dl";
}

inline void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The web server of tests/downloader/agent_test_server.py on a folder of
// its own, with the tiny clip as clip.mp4, clip2.mp4 and clip3.mp4.
class TLocalWeb {
public:
    TLocalWeb() {
        root_ = testsupport::MakeTempDir("dl-web");
        const std::string clip = testsupport::MakeFixture(
            "dl_clip.mp4", "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -f lavfi -i sine=duration=1 "
                           "-c:v mpeg4 -c:a aac -shortest");
        for (const char* name : {"clip.mp4", "clip2.mp4", "clip3.mp4"})
            std::filesystem::copy_file(clip, root_ + name, std::filesystem::copy_options::overwrite_existing);
        thread_ = std::thread([this] {
            TRunOptions options;
            options.Cancelled = [this] { return stop_.load(); };
            options.OnLines = [this](std::vector<std::string>& lines) {
                std::lock_guard<std::mutex> lk(lock_);
                if (port_.empty() && !lines.empty()) port_ = lines.front();
            };
            RunChildProcess({"/usr/bin/python3",
                             std::string(MOVANTA_SOURCE_DIR) + "/tests/downloader/agent_test_server.py", root_, "600"},
                            options);
        });
        PumpUntil([this] { return !Port().empty(); }, 20000);
    }
    ~TLocalWeb() {
        stop_.store(true);
        thread_.join();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    std::string Port() const {
        std::lock_guard<std::mutex> lk(lock_);
        return port_;
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + Port() + "/" + path; }
    // Puts a page into the server's folder.
    void Page(const std::string& name, const std::string& html) const { WriteFile(root_ + name, html); }
    // A file of the server's folder ("" when there is none), such as its
    // logs ranges.log and fail.log.
    std::string Read(const std::string& name) const {
        std::ifstream f(root_ + name, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(f)), {});
    }

private:
    std::string root_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable std::mutex lock_;
    std::string port_;
};

// A file of /proc (empty when the process has gone meanwhile).
inline std::string ProcFile(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        text.append(buf, size_t(n));
    ::close(fd);
    return text;
}

// A live (not zombie) process with its group; agent: one of our agents
// started by this test program (other test programs run agents at the same
// time).
struct TProcess {
    pid_t pid = 0, pgrp = 0;
    bool agent = false;
};
inline std::vector<TProcess> LiveProcesses() {
    std::vector<TProcess> out;
    DIR* d = ::opendir("/proc");
    while (dirent* e = d ? ::readdir(d) : nullptr) {
        const pid_t pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        const std::string proc = "/proc/" + std::string(e->d_name);
        const std::string text = ProcFile(proc + "/stat");
        const size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        std::string state;
        pid_t ppid = 0, pgrp = 0;
        rest >> state >> ppid >> pgrp;
        if (state == "Z") continue;
        const bool agent = ppid == ::getpid() && ProcFile(proc + "/cmdline").find(AgentPath()) != std::string::npos;
        out.push_back({pid, pgrp, agent});
    }
    if (d) ::closedir(d);
    return out;
}

// Whether any live process (not a zombie) belongs to the process group.
inline bool GroupAlive(pid_t group) {
    for (const TProcess& p : LiveProcesses())
        if (p.pgrp == group) return true;
    return false;
}

} // namespace dltest
