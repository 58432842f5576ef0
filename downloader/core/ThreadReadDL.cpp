/*
 * Fetches one file over https in several byte ranges at once and puts it together in memory before
 * it is installed. StartDownload asks for the size and starts one thread per range; each thread
 * keeps its own bytes and reports its end through PartEnded, which changes only the counter under
 * FLock. The thread that called StartDownload must then call Poll repeatedly, or WaitUntilEnded,
 * because the parts are joined, checked and installed there. FThreads has no lock and belongs to
 * that thread alone.
 */
#include "downloader/core/ThreadReadDL.h"

#include "shell/model/HttpsClient.h"

#include <chrono>

namespace downloader {

namespace {

THttpRequest AgentRequest(const std::string& url, const TFetchPolicy& p) {
    THttpRequest q;
    q.Url = url;
    q.Protocols = "https";
    q.UserAgent = kAgentFetchUserAgent;
    q.ConnectTimeoutMs = p.ConnectTimeoutMs;
    q.StallTimeoutMs = p.StallTimeoutMs;
    return q;
}

// A pause that ends early when `stop` is set.
void Pause(int ms, const std::atomic<bool>* stop) {
    // Sleeps at most 10 ms at a time, so a stop is noticed quickly. With a null stop the whole
    // time is waited.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end && !(stop && *stop))
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 10)));
}

} // namespace

std::vector<std::pair<int64_t, int64_t>> AgentRanges(int64_t size) {
    std::vector<std::pair<int64_t, int64_t>> ranges;
    if (size <= 0) return ranges;
    // Never more ranges than bytes, so no range is empty. The last one takes the remainder: 10
    // bytes in 4 ranges would give 0-1, 2-3, 4-5 and 6-9, both ends included.
    const int64_t count = std::min<int64_t>(kAgentRangeCount, size);
    const int64_t part = size / count;
    for (int64_t j = 0; j < count; ++j)
        ranges.emplace_back(j * part, j == count - 1 ? size - 1 : (j + 1) * part - 1);
    return ranges;
}

// --- TDownloadPartThread -------------------------------------------------

TDownloadPartThread::TDownloadPartThread(std::string url, int64_t startPos, int64_t endPos, const TFetchPolicy& policy,
                                         int64_t totalSize, std::function<void()> onEnd)
    : FUrl(std::move(url)), FStartPos(startPos), FEndPos(endPos), FTotal(totalSize), FPolicy(policy),
      FOnEnd(std::move(onEnd)) {
    FPolicy.ProcessMessages = nullptr; // never run on a range thread
}

TDownloadPartThread::~TDownloadPartThread() {
    // The stop comes first so that the join is short. The join is needed because the thread uses
    // this object's fields, and destroying a joinable std::thread ends the program.
    Terminate();
    Join();
}

void TDownloadPartThread::Start() {
    // The thread holds this, so the object must not move once started; TMainDownload keeps its
    // parts behind unique_ptr for that.
    FThread = std::thread([this] { Execute(); });
}

void TDownloadPartThread::Join() {
    if (FThread.joinable()) FThread.join();
}

void TDownloadPartThread::Execute() {
    const int64_t want = FEndPos - FStartPos + 1;
    for (int attempt = 0; attempt < FPolicy.RangeTries && !FStop; ++attempt) {
        if (attempt > 0) Pause(FPolicy.RangePauseMs, &FStop);
        if (FStop) break;
        THttpRequest q = AgentRequest(FUrl, FPolicy);
        q.RangeFirst = FStartPos;
        q.RangeLast = FEndPos;
        q.MaxBodyBytes = want; // a server that sends more is not answering the range
        q.OnProgress = [this](int64_t, int64_t) { return !FStop.load(); };
        THttpResponse r = HttpRequest(q);
        int64_t first = -1, last = -1, total = -1;
        // An answer counts only if it is complete, has status 206 (a 200 would carry the whole
        // file), names exactly this range and total, and has the right length. The total also
        // reveals a file whose size changed after it was asked for. A failed try leaves its
        // message even when a later one succeeds, so IsSuccess decides.
        if (!r.Completed) {
            FErrorMessage = r.Error;
        } else if (r.Status != 206) {
            FErrorMessage = "the server answered " + std::to_string(r.Status) + " to a range request";
        } else if (!ParseContentRange(r.ContentRange, first, last, total) || first != FStartPos || last != FEndPos ||
                   total != FTotal) {
            FErrorMessage = "the answer's range \"" + r.ContentRange + "\" is not the one asked for";
        } else if (static_cast<int64_t>(r.Body.size()) != want) {
            FErrorMessage = "the range holds " + std::to_string(r.Body.size()) + " bytes, not " + std::to_string(want);
        } else {
            // Written without a lock: Poll reads both only after joining this thread.
            FMem = std::move(r.Body);
            FIsSuccess = true;
            break;
        }
    }
    // Called after success, failure and stop alike; otherwise FEndCount would never reach the
    // number of parts and Poll would wait for ever.
    if (FOnEnd) FOnEnd();
}

// --- TMainDownload -------------------------------------------------------

TMainDownload::TMainDownload(std::string url, std::string saveFile, TFetchPolicy policy)
    : FUrl(std::move(url)), FSaveFile(std::move(saveFile)), FPolicy(std::move(policy)) {}

TMainDownload::~TMainDownload() {
    // All parts are told to stop before the first join, so they wind down together. This happens
    // in the body, while FLock and FEnded, which PartEnded uses, still exist.
    for (auto& t : FThreads)
        t->Terminate();
    FThreads.clear(); // each joins its thread
}

int64_t TMainDownload::GetRemoteFileSize(const std::string& url) {
    THttpRequest q = AgentRequest(url, FPolicy);
    q.Head = true;
    THttpResponse r;
    RunKeepingWindowsAlive([&] { r = HttpRequest(q); }, FPolicy.ProcessMessages);
    if (!r.Completed || r.Status < 200 || r.Status >= 300 || r.ContentLength <= 0) return -1;
    return r.ContentLength;
}

void TMainDownload::StartDownload() {
    // A call while parts exist acts as a stop. The parts still report their end, and Poll then
    // finds the unfinished ones failed.
    if (!FThreads.empty()) {
        for (auto& t : FThreads)
            t->Terminate();
        return;
    }
    if (FPolicy.ProcessMessages) FPolicy.ProcessMessages();
    for (int attempt = 0; attempt < FPolicy.SizeTries; ++attempt) {
        if (attempt > 0) Pause(FPolicy.SizePauseMs, nullptr);
        const int64_t size = GetRemoteFileSize(FUrl);
        if (size <= 0) continue;
        if (size > FPolicy.MaxFileBytes) break; // no agent is that large: nothing is fetched
        FTotalSize = size;
        FAllEnd = FAllSuccess = false;
        FErrorCount = 0;
        // No part runs yet, so the counter needs no lock here.
        FEndCount = 0;
        for (const auto& [first, last] : AgentRanges(size))
            FThreads.push_back(
                std::make_unique<TDownloadPartThread>(FUrl, first, last, FPolicy, size, [this] { PartEnded(); }));
        for (auto& t : FThreads)
            t->Start();
        return;
    }
    // Reached when no try gave a size or the file is too large: ended without success, and no
    // thread was started.
    FAllEnd = true;
    FAllSuccess = false;
}

void TMainDownload::PartEnded() {
    std::lock_guard<std::mutex> g(FLock);
    ++FEndCount;
    FEnded.notify_all();
}

void TMainDownload::Poll() {
    if (FAllEnd || FThreads.empty()) return;
    {
        std::lock_guard<std::mutex> g(FLock);
        if (FEndCount < static_cast<int>(FThreads.size())) return;
    }
    std::string file;
    file.reserve(static_cast<size_t>(FTotalSize));
    FErrorCount = 0;
    for (auto& t : FThreads) {
        t->Join();
        if (!t->IsSuccess())
            ++FErrorCount;
        else if (static_cast<int64_t>(file.size()) == t->StartPos())
            file += t->MemStream();
    }
    FThreads.clear();
    bool ok = FErrorCount == 0 && static_cast<int64_t>(file.size()) == FTotalSize;
    ok = ok && (!Verify || Verify(file));
    // Verify may be empty and is then passed over; without Install the download counts as failed.
    ok = ok && Install && Install(file, FSaveFile);
    FAllSuccess = ok;
    FAllEnd = true;
}

void TMainDownload::WaitUntilEnded() {
    while (!FAllEnd && !FThreads.empty()) {
        if (FPolicy.ProcessMessages) FPolicy.ProcessMessages();
        {
            // The wait ends after 10 ms at the latest so that messages keep being handled. The
            // lock must be released before Poll, which takes the same non-recursive mutex.
            std::unique_lock<std::mutex> g(FLock);
            FEnded.wait_for(g, std::chrono::milliseconds(10),
                            [this] { return FEndCount >= static_cast<int>(FThreads.size()); });
        }
        Poll();
    }
}

} // namespace downloader
