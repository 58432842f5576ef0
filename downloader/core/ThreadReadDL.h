// The ranged HTTPS fetch of the download agent: TMainDownload asks the
// server for the file's size (HEAD), splits the file into 50 byte ranges and
// fetches them at once, one thread and one transfer per range
// (TDownloadPartThread), each range retried on failure. The parts are put
// together in memory; the file is handed on only when every range arrived
// whole:
//   - every range answer must be 206 with a Content-Range naming exactly the
//     range asked for and the size the HEAD gave, and hold that many bytes
//     (a server that ignores Range, answering 200 with the whole file, fails
//     every range);
//   - the assembled file's length must be the size;
//   - the Verify callback (the agent's signature check) must accept it;
//   - then Install writes it (the agent's safe install).
// A file smaller than 50 bytes is fetched in one range per byte.
//
// Every request carries the fixed user agent kAgentFetchUserAgent and goes
// through the program's HTTPS client (verification on, https only, also for
// redirects). Tries, pauses and time-outs come from a TFetchPolicy: the
// default is the program's; tests scale it down.
//
// Threads: StartDownload and Poll run on the caller's (main) thread; the
// range threads share nothing while they run (each has its own transfer and
// buffer) and are joined by Poll once all have ended, or by the destructor
// (which stops them first).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace downloader {

inline constexpr const char* kAgentFetchUserAgent = "Mozilla/5.0";
inline constexpr int kAgentRangeCount = 50;

struct TFetchPolicy {
    int SizeTries = 20;
    int SizePauseMs = 500;
    int RangeTries = 30;
    int RangePauseMs = 500;
    int ConnectTimeoutMs = 20000;
    int StallTimeoutMs = 20000;
    // The largest file fetched: a size above it (the server's HEAD answer)
    // ends the fetch unsuccessful before any range is asked for, so that
    // no answer makes the program hold more than this in memory.
    int64_t MaxFileBytes = int64_t(64) << 20;
    // Runs pending window messages while the caller's thread waits (may be empty).
    std::function<void()> ProcessMessages;
};

// The ranges of a file of `size` bytes: (first, last) pairs, inclusive.
std::vector<std::pair<int64_t, int64_t>> AgentRanges(int64_t size);

class TDownloadPartThread {
public:
    TDownloadPartThread(std::string url, int64_t startPos, int64_t endPos, const TFetchPolicy& policy,
                        int64_t totalSize, std::function<void()> onEnd);
    ~TDownloadPartThread(); // asks the thread to stop and joins it
    void Start();
    void Terminate() { FStop = true; }
    void Join();

    int64_t StartPos() const { return FStartPos; }
    int64_t EndPos() const { return FEndPos; }
    // Read after the thread ended.
    bool IsSuccess() const { return FIsSuccess; }
    const std::string& MemStream() const { return FMem; }
    const std::string& ErrorMessage() const { return FErrorMessage; }

private:
    void Execute();
    std::string FUrl;
    int64_t FStartPos, FEndPos, FTotal;
    TFetchPolicy FPolicy;
    std::function<void()> FOnEnd;
    std::atomic<bool> FStop{false};
    bool FIsSuccess = false;
    std::string FMem, FErrorMessage;
    std::thread FThread;
};

class TMainDownload {
public:
    // Verify: accepts or refuses the assembled file; Install: writes it
    // (true when it is in place). Both run on the thread that calls Poll.
    TMainDownload(std::string url, std::string saveFile, TFetchPolicy policy = {});
    ~TMainDownload();

    std::function<bool(const std::string& file)> Verify;
    std::function<bool(const std::string& file, const std::string& saveFile)> Install;

    // The size query (tries and pauses of the policy, the caller's messages
    // running meanwhile), then the range threads. When no size comes, or
    // one above the policy's MaxFileBytes, the fetch ends at once,
    // unsuccessful.
    void StartDownload();
    // Puts the parts together once every range ended (else does nothing).
    void Poll();
    // Waits (running the caller's messages) until AllEnd.
    void WaitUntilEnded();

    bool AllEnd() const { return FAllEnd; }
    bool AllSuccess() const { return FAllSuccess; }
    int ErrorCount() const { return FErrorCount; }
    int64_t TotalSize() const { return FTotalSize; }

    // The Content-Length of a HEAD request, or -1.
    int64_t GetRemoteFileSize(const std::string& url);

private:
    void PartEnded();
    std::string FUrl, FSaveFile;
    TFetchPolicy FPolicy;
    std::vector<std::unique_ptr<TDownloadPartThread>> FThreads;
    int64_t FTotalSize = 0;
    bool FAllEnd = false, FAllSuccess = false;
    int FErrorCount = 0;
    std::mutex FLock;
    std::condition_variable FEnded;
    int FEndCount = 0; // under FLock
};

} // namespace downloader
