#include "engine/FFLog.h"

#include "engine/FFEntryPoints.h"
#include "engine/FFLoad.h"
#include "engine/MyUtils.h"
#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/MainThread.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

const char* const LogLevelNames[9] = {"Quiet", "Panic",   "Fatal", "Error", "Warning",
                                      "Info",  "Verbose", "Debug", "Trace"};

TLogLevel FFLevelToLogLevel(int l) {
    int n = l / 8 + 1; // C++ division truncates towards zero
    if (n < 0) n = 0;
    if (n > 8) n = 8;
    return static_cast<TLogLevel>(n);
}

constinit TFFLogWorker TFFLogWorker::FInstance{TFFLogWorker::TGlobalTag{}};
constinit TFFLogWorker& FFLogWorker = TFFLogWorker::Instance();

namespace {

// FFmpeg lines are cut at about 10 KiB; source prefixes at 255 bytes.
constexpr size_t kMaxAVLogText = 10240 - 1;
constexpr size_t kMaxReporterInfo = 255;
// Unfinished FFmpeg lines kept at most (one per thread normally).
constexpr size_t kMaxPendingLines = TLogQueue::kSlots - 1;

// A thread's unfinished FFmpeg line, under the key of its thread.
struct TPendingLine {
    uint64_t Key;
    TLogItem Item;
};

struct TLogState {
    plat::TCriticalSection LogWorkerLock;   // setters and Log
    plat::TCriticalSection LogCallbackLock; // FFmpeg callback, pending lines, repeat state
    plat::TCriticalSection DeliverLock;     // one delivery at a time, in order
    std::mutex SettingsLock;                // LogFile and OnLog (leaf)
    std::mutex FileLock;                    // the open log file (leaf)
    std::mutex ThreadLock;                  // creation of the log thread

    TLogQueue LogQueue;
    std::vector<TPendingLine> PendingLines; // per thread, oldest first
    TLogItem LastLogItem;
    uint64_t LastLogKey = 0; // the thread key of LastLogItem
    bool HasLastLogItem = false;
    std::unique_ptr<TLogThread> LogThread;
    bool Closing = false; // under ThreadLock: no new log thread

    int LogFileStream = -1;
    std::string LogFile;
    TLogEvent OnLog;
    uint64_t OnLogGeneration = 0;

    std::atomic<bool> Active{true};
    std::atomic<bool> LogToFile{false};
    std::atomic<bool> LogWithTime{true};
    std::atomic<bool> LogWithThreadID{true};
    std::atomic<bool> Synchronous{false};
    std::atomic<bool> TriggerEventInMainThread{true};
    std::atomic<bool> Skip{true};
    std::atomic<int> LogFlags{AV_LOG_SKIP_REPEATED | AV_LOG_PRINT_LEVEL};
    std::atomic<int> Level{AV_LOG_INFO}; // FFmpeg's scale
    std::atomic<TLogLevel> LogLevel{TLogLevel::llInfo};
};

// The gate in front of the state: every entry point counts itself in while
// it uses the state; shut-down takes the state away and waits until no one
// is inside any more.
std::atomic<TLogState*> gState{nullptr};
std::atomic<int> gInFlight{0};
// Set by the first start-up: before it, the first call starts the worker
// (a unit that logs from its own start-up code may run first); after a
// shut-down nothing starts it again but FFLogInitialization.
std::atomic<bool> gStartedOnce{false};
thread_local int tInFlight = 0; // this thread's share of gInFlight

// >0 while this thread runs an OnLog handler: its own lines are queued.
thread_local int tInOnLog = 0;
// -1: the process-wide Synchronous setting; 0 queued; 1 synchronous.
thread_local int tSyncOverride = -1;

std::mutex gNotifierLock;
TLogFailureNotifier gNotifier;

// FFmpeg's pieces and the repeat folding belong to a thread. They are keyed
// by a number that no later thread gets again (the kernel reuses thread
// ids), held by a per-thread object that is created with the thread's first
// FFmpeg message and, when the thread exits, flushes what the thread left.
std::atomic<uint64_t> gNextThreadKey{1};
void FlushThreadLeftovers(uint64_t key);
struct TThreadLogKey {
    const uint64_t Key = gNextThreadKey.fetch_add(1);
    bool Used = false; // something of this thread may be pending or folded
    ~TThreadLogKey() {
        if (Used) FlushThreadLeftovers(Key);
    }
};
thread_local TThreadLogKey tThreadKey;

class TStateRef {
public:
    TStateRef() {
        gInFlight.fetch_add(1);
        ++tInFlight;
        FState = gState.load();
        if (!FState && !gStartedOnce.load()) {
            FFLogInitialization();
            FState = gState.load();
        }
        if (!FState) Leave();
    }
    ~TStateRef() {
        if (FState) Leave();
    }
    TStateRef(const TStateRef&) = delete;
    TStateRef& operator=(const TStateRef&) = delete;
    explicit operator bool() const { return FState != nullptr; }
    TLogState* operator->() const { return FState; }
    TLogState& operator*() const { return *FState; }

private:
    void Leave() {
        --tInFlight;
        gInFlight.fetch_sub(1);
    }
    TLogState* FState;
};

void Notify(const std::string& caption, const std::string& text) {
    TLogFailureNotifier n;
    {
        std::lock_guard g(gNotifierLock);
        n = gNotifier;
    }
    if (!n) return;
    try {
        n(caption, text);
    } catch (...) {
        // Nothing left to report a failure of the report to.
    }
}

void UpdateSkip(TLogState& s) {
    bool hasHandler, hasFile;
    {
        std::lock_guard g(s.SettingsLock);
        hasHandler = static_cast<bool>(s.OnLog);
        hasFile = !s.LogFile.empty();
    }
    s.Skip = !(s.Active && (hasHandler || (s.LogToFile && hasFile)));
}

bool EffectiveSynchronous(const TLogState& s) {
    if (tInOnLog > 0) return false;
    if (tSyncOverride >= 0) return tSyncOverride != 0;
    return s.Synchronous;
}

void CapText(std::string& text, size_t max) {
    if (text.size() <= max) return;
    size_t cut = max;
    // Do not leave half a UTF-8 character behind.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    text.resize(cut);
}

const char* ItemName(void* obj, const AVClass* cls) {
    const char* n = nullptr;
    if (cls->item_name)
        n = cls->item_name(obj);
    else if (ff::av_default_item_name)
        n = ff::av_default_item_name(obj);
    else
        n = cls->class_name;
    return n ? n : "";
}

std::string ReporterInfoOf(const TObject* sender) {
    if (!sender) return {};
    std::string r;
    if (auto* c = dynamic_cast<const TFFBaseComponent*>(sender))
        r = plat::FormatC("[%s.%s] ", c->ClassName(), c->Name().c_str());
    else
        r = plat::FormatC("[%s] ", sender->ClassName());
    CapText(r, kMaxReporterInfo);
    return r;
}

std::string ReporterInfoOfAVContext(void* avcl) {
    if (!avcl) return {};
    const AVClass* avc = *static_cast<const AVClass* const*>(avcl);
    if (!avc) return {};
    std::string r;
    if (avc->parent_log_context_offset) {
        void* parent = *reinterpret_cast<void**>(static_cast<uint8_t*>(avcl) + avc->parent_log_context_offset);
        if (parent) {
            const AVClass* pc = *static_cast<const AVClass* const*>(parent);
            if (pc) r += plat::FormatC("[%s @ %p] ", ItemName(parent, pc), parent);
        }
    }
    if (avc->class_name && std::strcmp(avc->class_name, "HostObject") == 0)
        r += plat::FormatC("[%s] ", ItemName(avcl, avc));
    else
        r += plat::FormatC("[%s @ %p] ", ItemName(avcl, avc), avcl);
    CapText(r, kMaxReporterInfo);
    return r;
}

// A new item; the calling thread runs with masked floating-point exceptions
// from now on.
TLogItem InitLogItem(TLogType type, const void* reporter, TLogLevel level, std::string reporterInfo) {
    ResetFPU();
    TLogItem item;
    item.LogTime = plat::Now();
    item.LogType = type;
    item.Reporter = reporter;
    item.ThreadID = plat::CurrentThreadID();
    item.LogLevel = level;
    item.ReporterInfo = std::move(reporterInfo);
    return item;
}

// --- delivery ---------------------------------------------------------------

// Every line break (CR LF, lone LF, lone CR) becomes CR LF.
std::string WithCRLF(const std::string& text) {
    std::string r;
    r.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r') {
            r += "\r\n";
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            r += "\r\n";
        } else {
            r += c;
        }
    }
    return r;
}

std::string BuildLine(const TLogState& s, const TLogItem& item) {
    std::string line;
    if (!item.NoPrefix) {
        if (s.LogWithTime) line += plat::TimeText(item.LogTime) + " ";
        if (s.LogWithThreadID)
            line += plat::FormatC(item.ThreadID == plat::MainThreadID() ? "[%.8X]* " : "[%.8X] ", item.ThreadID);
        line += item.ReporterInfo;
        if (s.LogFlags & AV_LOG_PRINT_LEVEL) {
            line += '[';
            line += LogLevelNames[static_cast<int>(item.LogLevel)];
            line += "] ";
        }
    }
    line += WithCRLF(DecodeUTF8Latin1(item.LogMsg.c_str()));
    if (item.Repeats > 1) line += plat::FormatC(" (repeated %d times)", item.Repeats);
    return line;
}

bool WriteAll(int fd, const std::string& data) {
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

void CloseLogFileLocked(TLogState& s) {
    if (s.LogFileStream >= 0) {
        ::close(s.LogFileStream); // also releases the lock
        s.LogFileStream = -1;
    }
}

// Appends the line to the log file when file logging is on. Returns the
// failure text ("" when fine or off).
std::string WriteToFile(TLogState& s, const std::string& line) {
    std::lock_guard fl(s.FileLock);
    if (!s.LogToFile) return {};
    std::string name;
    {
        std::lock_guard g(s.SettingsLock);
        name = s.LogFile;
    }
    if (name.empty()) return {};
    if (s.LogFileStream < 0) {
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) return plat::FormatC("Cannot open log file %s: %s", name.c_str(), std::strerror(errno));
        // Others are kept from writing to it while it is ours.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            int e = errno;
            ::close(fd);
            return plat::FormatC("Cannot open log file %s: %s", name.c_str(),
                                 e == EWOULDBLOCK ? "the file is in use by another program" : std::strerror(e));
        }
        s.LogFileStream = fd;
    }
    if (!WriteAll(s.LogFileStream, line + "\r\n")) {
        std::string err = plat::FormatC("Cannot write log file %s: %s", name.c_str(), std::strerror(errno));
        CloseLogFileLocked(s);
        return err;
    }
    return {};
}

// Takes DeliverLock. The main thread keeps running hand-overs while it
// waits: the log thread may hold the lock while it waits for the main thread.
void EnterDeliverLock(TLogState& s) {
    if (!plat::IsMainThread()) {
        s.DeliverLock.Enter();
        return;
    }
    while (!s.DeliverLock.TryEnter())
        plat::CheckSynchronize(1);
}

// Writes one line to the file and hands it to OnLog. `onLogThread`: the log
// thread delivers and may hand OnLog to the main thread; a synchronous
// delivery never does. The caller holds none of the worker's other locks.
void Deliver(TLogState& s, const TLogItem& item, bool onLogThread) {
    EnterDeliverLock(s);
    struct TLeave {
        TLogState& S;
        ~TLeave() { S.DeliverLock.Leave(); }
    } leave{s};

    std::string line = BuildLine(s, item);
    std::string err = WriteToFile(s, line);
    if (!err.empty()) {
        s.LogToFile = false;
        UpdateSkip(s);
        Notify("Information", err);
    }

    TLogEvent handler;
    {
        std::lock_guard g(s.SettingsLock);
        handler = s.OnLog;
    }
    if (!handler) return;
    TLogSender sender;
    sender.Id = item.LogType == TLogType::ltLogger ? reinterpret_cast<uintptr_t>(item.Reporter)
                                                   : reinterpret_cast<uintptr_t>(&FFLogWorker);
    sender.Info = item.ReporterInfo;
    auto call = [&] {
        ++tInOnLog;
        std::string failure;
        try {
            handler(sender, item.ThreadID, item.LogLevel, line);
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "Unknown exception in the log handler.";
        }
        --tInOnLog;
        if (!failure.empty()) Notify("Information", failure);
    };
    if (onLogThread && s.TriggerEventInMainThread) {
        // False when the main-thread queue is shut down: the program ends
        // and the line only goes to the file.
        (void)RunInMainThread(call);
    } else {
        call();
    }
}

void Enqueue(TLogState& s, TLogItem&& item) {
    {
        std::lock_guard g(s.ThreadLock);
        if (!s.LogThread && !s.Closing) {
            TLogState* sp = &s;
            s.LogThread =
                std::make_unique<TLogThread>(s.LogQueue, [sp](const TLogItem& it) { Deliver(*sp, it, true); });
        }
    }
    s.LogQueue.Push(std::move(item));
}

// Queues an item or, for synchronous delivery, collects it for the caller
// to deliver after it has left its locks.
void Emit(TLogState& s, const TLogItem& item, bool sync, std::vector<TLogItem>& now) {
    if (sync)
        now.push_back(item);
    else
        Enqueue(s, TLogItem(item));
}

bool PassesLevel(const TLogState& s, TLogLevel level) {
    return LogLevelToFFLevel(level) <= s.Level;
}

void Submit(TLogState& s, TLogItem&& item) {
    bool sync = EffectiveSynchronous(s);
    if (sync) {
        Deliver(s, item, false);
        return;
    }
    plat::TCSGuard g(s.LogWorkerLock);
    Enqueue(s, std::move(item));
}

// --- FFmpeg's pieces --------------------------------------------------------

void AppendFormattedLog(std::string& text, const char* fmt, va_list vl) {
    char buf[2048];
    va_list cp;
    va_copy(cp, vl);
    int n = std::vsnprintf(buf, sizeof buf, fmt, cp);
    va_end(cp);
    if (n <= 0) return;
    std::string piece;
    if (static_cast<size_t>(n) < sizeof buf) {
        piece.assign(buf, static_cast<size_t>(n));
    } else {
        // Longer: format again (every attempt on its own copy of the arguments).
        piece.assign(static_cast<size_t>(n), '\0');
        va_copy(cp, vl);
        std::vsnprintf(piece.data(), piece.size() + 1, fmt, cp);
        va_end(cp);
    }
    // The limit holds per line: a line that grows too long is cut, but its
    // line feed and the lines after it still count, so the thread's later
    // lines are not swallowed by a line that never ends.
    const size_t lastLF = text.rfind('\n');
    size_t lineLen = lastLF == std::string::npos ? text.size() : text.size() - lastLF - 1;
    for (size_t pos = 0;;) {
        const size_t lf = piece.find('\n', pos);
        const size_t end = lf == std::string::npos ? piece.size() : lf;
        if (lineLen < kMaxAVLogText) {
            std::string part = piece.substr(pos, end - pos);
            CapText(part, kMaxAVLogText - lineLen);
            text += part;
            lineLen += part.size();
        }
        if (lf == std::string::npos) break;
        text += '\n';
        lineLen = 0;
        pos = lf + 1;
    }
}

void Sanitize(std::string& text, size_t from) {
    for (size_t i = from; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 8 || (c >= 14 && c < 32)) text[i] = '?';
    }
}

bool TakePending(TLogState& s, uint64_t key, TLogItem& item) {
    for (auto it = s.PendingLines.begin(); it != s.PendingLines.end(); ++it)
        if (it->Key == key) {
            item = std::move(it->Item);
            s.PendingLines.erase(it);
            return true;
        }
    return false;
}

void PutPending(TLogState& s, uint64_t key, TLogItem&& item, bool sync, std::vector<TLogItem>& now) {
    if (s.PendingLines.size() >= kMaxPendingLines) {
        // Threads that never finished their line: let the oldest one out
        // as it is rather than lose it.
        Emit(s, s.PendingLines.front().Item, sync, now);
        s.PendingLines.erase(s.PendingLines.begin());
    }
    s.PendingLines.push_back({key, std::move(item)});
}

void ClearLastLogItem(TLogState& s) {
    s.LastLogItem = TLogItem{};
    s.LastLogKey = 0;
    s.HasLastLogItem = false;
}

// The thread of `key` exits: its folded repeat goes out with its count and
// its unfinished line as it is.
void FlushThreadLeftovers(uint64_t key) {
    TStateRef s;
    if (!s) return;
    const bool sync = EffectiveSynchronous(*s);
    std::vector<TLogItem> now;
    {
        plat::TCSGuard g(s->LogCallbackLock);
        if (s->HasLastLogItem && s->LastLogKey == key) {
            if (s->LastLogItem.Repeats > 0 && !s->Skip) Emit(*s, s->LastLogItem, sync, now);
            ClearLastLogItem(*s);
        }
        TLogItem item;
        if (TakePending(*s, key, item) && !s->Skip) Emit(*s, item, sync, now);
    }
    for (const TLogItem& it : now)
        Deliver(*s, it, false);
}

} // namespace

void av_log_callback(void* avcl, int level, const char* fmt, va_list vl) {
    TStateRef s;
    if (!s || !fmt) return;
    if (level >= 0) level &= 0xff; // drop FFmpeg's colour tint bits
    if (level > s->Level || s->Skip) return;

    TThreadLogKey& self = tThreadKey;
    self.Used = true;
    const uint64_t key = self.Key;
    const bool sync = EffectiveSynchronous(*s);
    std::vector<TLogItem> now;
    {
        plat::TCSGuard g(s->LogCallbackLock);
        TLogItem item;
        if (!TakePending(*s, key, item))
            item = InitLogItem(TLogType::ltAVLog, avcl, FFLevelToLogLevel(level), ReporterInfoOfAVContext(avcl));
        size_t from = item.LogMsg.size();
        AppendFormattedLog(item.LogMsg, fmt, vl);
        Sanitize(item.LogMsg, from);

        size_t lf = item.LogMsg.rfind('\n');
        if (lf == std::string::npos) {
            PutPending(*s, key, std::move(item), sync, now);
        } else {
            if (lf + 1 < item.LogMsg.size()) {
                TLogItem rest =
                    InitLogItem(TLogType::ltAVLog, avcl, FFLevelToLogLevel(level), ReporterInfoOfAVContext(avcl));
                rest.LogMsg = item.LogMsg.substr(lf + 1);
                PutPending(*s, key, std::move(rest), sync, now);
            }
            item.LogMsg.resize(lf > 0 && item.LogMsg[lf - 1] == '\r' ? lf - 1 : lf);

            const bool fold = (s->LogFlags & AV_LOG_SKIP_REPEATED) != 0;
            if (fold && s->HasLastLogItem && key == s->LastLogKey && item.Reporter == s->LastLogItem.Reporter &&
                item.LogMsg == s->LastLogItem.LogMsg) {
                s->LastLogItem.Repeats++;
                s->LastLogItem.LogTime = plat::Now();
            } else {
                if (s->HasLastLogItem && s->LastLogItem.Repeats > 0) {
                    Emit(*s, s->LastLogItem, sync, now);
                    ClearLastLogItem(*s);
                }
                if (fold) {
                    s->LastLogItem = item;
                    s->LastLogKey = key;
                    s->HasLastLogItem = true;
                }
                Emit(*s, item, sync, now);
            }
        }
    }
    for (const TLogItem& it : now)
        Deliver(*s, it, false);
}

// --- TLogQueue --------------------------------------------------------------

TLogQueue::TLogQueue() = default;

void TLogQueue::Push(TLogItem&& item) {
    plat::TCSGuard g(FLock);
    int slot = FTailer;
    FTailer = (FTailer + 1) % kSlots;
    if (FTailer == FHeader) {
        // Full: the oldest waiting line goes.
        FList[FHeader] = TLogItem{};
        FHeader = (FHeader + 1) % kSlots;
    }
    FList[slot] = std::move(item);
    FEvent.SetEvent();
}

bool TLogQueue::Pop(TLogItem& item) {
    plat::TCSGuard g(FLock);
    bool got = false;
    if (FHeader != FTailer) {
        item = std::move(FList[FHeader]);
        FList[FHeader] = TLogItem{};
        FHeader = (FHeader + 1) % kSlots;
        got = true;
    }
    if (FHeader == FTailer && !FWoken) FEvent.ResetEvent();
    return got;
}

int TLogQueue::Count() const {
    plat::TCSGuard g(FLock);
    return (FTailer - FHeader + kSlots) % kSlots;
}

void TLogQueue::Clear() {
    plat::TCSGuard g(FLock);
    for (TLogItem& it : FList)
        it = TLogItem{};
    FHeader = FTailer = 0;
    FEvent.SetEvent();
}

bool TLogQueue::WaitForItems(uint32_t timeoutMs) {
    const bool signalled = FEvent.WaitFor(timeoutMs) == plat::TWaitResult::wrSignaled;
    plat::TCSGuard g(FLock);
    if (FWoken) {
        FWoken = false;
        if (FHeader == FTailer) FEvent.ResetEvent();
    }
    return signalled;
}

void TLogQueue::Wake() {
    plat::TCSGuard g(FLock);
    FWoken = true;
    FEvent.SetEvent();
}

// --- TLogThread -------------------------------------------------------------

TLogThread::TLogThread(TLogQueue& queue, std::function<void(const TLogItem&)> deliver)
    : plat::TThread(true), FQueue(queue), FDeliver(std::move(deliver)) {
    Start();
}

TLogThread::~TLogThread() {
    Terminate();
    FQueue.Wake();
    WaitFor();
}

void TLogThread::Execute() {
    TLogItem item;
    while (!Terminated()) {
        while (!Terminated() && FQueue.Pop(item)) {
            try {
                FDeliver(item);
            } catch (const std::exception& e) {
                Notify("Information", e.what());
            }
        }
        if (!Terminated()) FQueue.WaitForItems(plat::INFINITE);
    }
}

namespace {

// A setting of the worker; `def` after the shut-down.
template <class T> T ReadSetting(std::atomic<T> TLogState::*field, T def) {
    TStateRef s;
    return s ? ((*s).*field).load() : def;
}

// A plain store: nothing else depends on these settings.
void StoreSetting(std::atomic<bool> TLogState::*field, bool value) {
    TStateRef s;
    if (s) ((*s).*field) = value;
}

} // namespace

// --- TFFLogWorker -----------------------------------------------------------

TFFLogWorker::TFFLogWorker() {
    plat::RaiseAssertion(__FILE__, __LINE__, "Allow creating only one instance of TFFLogWorker.");
}

void TFFLogWorker::Log(const std::string& ALogMsg) {
    TStateRef s;
    if (!s || s->Skip) return;
    TLogItem item = InitLogItem(TLogType::ltLogger, nullptr, TLogLevel::llQuiet, {});
    item.NoPrefix = true;
    item.LogMsg = ALogMsg;
    Submit(*s, std::move(item));
}

void TFFLogWorker::Log(const TObject* Sender, TLogLevel ALogLevel, const std::string& ALogMsg) {
    TStateRef s;
    if (!s || s->Skip || !PassesLevel(*s, ALogLevel)) return;
    TLogItem item = InitLogItem(TLogType::ltLogger, Sender, ALogLevel, ReporterInfoOf(Sender));
    item.LogMsg = ALogMsg;
    Submit(*s, std::move(item));
}

void TFFLogWorker::Log(const TObject* Sender, TLogLevel ALogLevel, const char* AFormat, ...) {
    va_list ap;
    va_start(ap, AFormat);
    LogV(Sender, ALogLevel, AFormat, ap);
    va_end(ap);
}

void TFFLogWorker::LogV(const TObject* Sender, TLogLevel ALogLevel, const char* AFormat, va_list AArgs) {
    {
        TStateRef s;
        if (!s || s->Skip || !PassesLevel(*s, ALogLevel)) return; // nothing is formatted then
    }
    Log(Sender, ALogLevel, plat::FormatV(AFormat ? AFormat : "", AArgs));
}

void TFFLogWorker::FlushRepeats() {
    TStateRef s;
    if (!s) return;
    const bool sync = EffectiveSynchronous(*s);
    std::vector<TLogItem> now;
    {
        plat::TCSGuard g(s->LogCallbackLock);
        if (s->HasLastLogItem && s->LastLogItem.Repeats > 0 && !s->Skip)
            // The line goes out with its whole count, exactly as when a
            // different line follows it.
            Emit(*s, s->LastLogItem, sync, now);
        ClearLastLogItem(*s);
    }
    for (const TLogItem& it : now)
        Deliver(*s, it, false);
}

void TFFLogWorker::ClearLogFile() {
    TStateRef s;
    if (!s) return;
    plat::TCSGuard g(s->LogWorkerLock);
    std::lock_guard fl(s->FileLock);
    if (s->LogFileStream >= 0) {
        // The file is opened for appending: the next line goes to offset 0.
        if (::ftruncate(s->LogFileStream, 0) != 0)
            Notify("Information", plat::FormatC("Cannot clear log file: %s", std::strerror(errno)));
        return;
    }
    std::string name;
    {
        std::lock_guard sg(s->SettingsLock);
        name = s->LogFile;
    }
    struct stat st;
    if (!name.empty() && ::stat(name.c_str(), &st) == 0) ::unlink(name.c_str());
}

void TFFLogWorker::InstallAVLogCallback() {
    TStateRef s;
    if (!s) return;
    MOVANTA_ASSERT(ff::av_log_set_callback && ff::av_log_set_flags && ff::av_log_set_level);
    ff::av_log_set_callback(av_log_callback);
    ff::av_log_set_flags(s->LogFlags);
    ff::av_log_set_level(s->Level);
}

bool TFFLogWorker::Active() const {
    return ReadSetting(&TLogState::Active, false);
}

void TFFLogWorker::SetActive(bool Value) {
    TStateRef s;
    if (!s) return;
    plat::TCSGuard g(s->LogWorkerLock);
    s->Active = Value;
    UpdateSkip(*s);
}

std::string TFFLogWorker::LogFile() const {
    TStateRef s;
    if (!s) return {};
    std::lock_guard g(s->SettingsLock);
    return s->LogFile;
}

void TFFLogWorker::SetLogFile(const std::string& Value) {
    TStateRef s;
    if (!s) return;
    plat::TCSGuard g(s->LogWorkerLock);
    {
        std::lock_guard sg(s->SettingsLock);
        if (s->LogFile == Value) return;
        s->LogFile = Value;
    }
    {
        std::lock_guard fl(s->FileLock);
        CloseLogFileLocked(*s);
    }
    UpdateSkip(*s);
}

int TFFLogWorker::LogFlags() const {
    return ReadSetting(&TLogState::LogFlags, 0);
}

void TFFLogWorker::SetLogFlags(int Value) {
    TStateRef s;
    if (!s) return;
    plat::TCSGuard g(s->LogWorkerLock);
    if (s->LogFlags == Value) return;
    s->LogFlags = Value;
    if (ff::av_log_set_flags) ff::av_log_set_flags(Value);
}

TLogLevel TFFLogWorker::LogLevel() const {
    return ReadSetting(&TLogState::LogLevel, TLogLevel::llQuiet);
}

void TFFLogWorker::SetLogLevel(TLogLevel Value) {
    TStateRef s;
    if (!s) return;
    plat::TCSGuard g(s->LogWorkerLock);
    int level = LogLevelToFFLevel(Value);
    s->LogLevel = Value;
    if (s->Level == level) return;
    s->Level = level;
    if (ff::av_log_set_level) ff::av_log_set_level(level);
}

bool TFFLogWorker::LogToFile() const {
    return ReadSetting(&TLogState::LogToFile, false);
}

void TFFLogWorker::SetLogToFile(bool Value) {
    TStateRef s;
    if (!s) return;
    plat::TCSGuard g(s->LogWorkerLock);
    if (s->LogToFile == Value) return;
    s->LogToFile = Value;
    {
        std::lock_guard fl(s->FileLock);
        CloseLogFileLocked(*s);
    }
    UpdateSkip(*s);
}

bool TFFLogWorker::LogWithLevel() const {
    return (LogFlags() & AV_LOG_PRINT_LEVEL) != 0;
}

void TFFLogWorker::SetLogWithLevel(bool Value) {
    int flags = LogFlags();
    SetLogFlags(Value ? (flags | AV_LOG_PRINT_LEVEL) : (flags & ~AV_LOG_PRINT_LEVEL));
}

bool TFFLogWorker::LogWithThreadID() const {
    return ReadSetting(&TLogState::LogWithThreadID, false);
}

void TFFLogWorker::SetLogWithThreadID(bool Value) {
    StoreSetting(&TLogState::LogWithThreadID, Value);
}

bool TFFLogWorker::LogWithTime() const {
    return ReadSetting(&TLogState::LogWithTime, false);
}

void TFFLogWorker::SetLogWithTime(bool Value) {
    StoreSetting(&TLogState::LogWithTime, Value);
}

bool TFFLogWorker::Synchronous() const {
    return ReadSetting(&TLogState::Synchronous, false);
}

void TFFLogWorker::SetSynchronous(bool Value) {
    StoreSetting(&TLogState::Synchronous, Value);
}

bool TFFLogWorker::TriggerEventInMainThread() const {
    return ReadSetting(&TLogState::TriggerEventInMainThread, false);
}

void TFFLogWorker::SetTriggerEventInMainThread(bool Value) {
    StoreSetting(&TLogState::TriggerEventInMainThread, Value);
}

TLogEvent TFFLogWorker::OnLog() const {
    TStateRef s;
    if (!s) return {};
    std::lock_guard g(s->SettingsLock);
    return s->OnLog;
}

void TFFLogWorker::SetOnLog(TLogEvent Value) {
    SetOnLogTracked(std::move(Value));
}

uint64_t TFFLogWorker::SetOnLogTracked(TLogEvent Value) {
    TStateRef s;
    if (!s) return 0;
    plat::TCSGuard g(s->LogWorkerLock);
    uint64_t gen;
    {
        std::lock_guard sg(s->SettingsLock);
        s->OnLog = std::move(Value);
        gen = ++s->OnLogGeneration;
    }
    UpdateSkip(*s);
    return gen;
}

void TFFLogWorker::ClearOnLogIf(uint64_t generation) {
    TStateRef s;
    if (!s) return;
    plat::TCSGuard g(s->LogWorkerLock);
    {
        std::lock_guard sg(s->SettingsLock);
        if (s->OnLogGeneration != generation) return;
        s->OnLog = nullptr;
        ++s->OnLogGeneration;
    }
    UpdateSkip(*s);
}

bool TFFLogWorker::Skip() const {
    return ReadSetting(&TLogState::Skip, true);
}

void SetLogFailureNotifier(TLogFailureNotifier notifier) {
    std::lock_guard g(gNotifierLock);
    gNotifier = std::move(notifier);
}

// --- TLogSyncScope ----------------------------------------------------------

TLogSyncScope::TLogSyncScope(bool ASynchronous) : FPrevious(tSyncOverride) {
    tSyncOverride = ASynchronous ? 1 : 0;
}

TLogSyncScope::~TLogSyncScope() {
    tSyncOverride = FPrevious;
}

// --- start-up and shut-down -------------------------------------------------

void FFLogInitialization() {
    gStartedOnce = true;
    if (gState.load()) return;
    auto* s = new TLogState;
    UpdateSkip(*s);
    TLogState* expected = nullptr;
    if (!gState.compare_exchange_strong(expected, s)) delete s;
}

void FFLogFinalization() {
    if (!gState.load()) return;
    // 1. FFmpeg's threads log to FFmpeg's own callback from now on.
    if (ff::av_log_set_callback && ff::av_log_default_callback) ff::av_log_set_callback(ff::av_log_default_callback);

    // 2. Refuse new calls and wait for those still inside (the main thread
    //    keeps serving hand-overs meanwhile: a delivery may wait for it).
    TLogState* s = gState.exchange(nullptr);
    if (!s) return;
    //    A call that does not come back (a handler that hangs) must not
    //    hang the end of the program: after a while the worker shuts down
    //    anyway and leaves the state allocated for that caller.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool stillInside = false;
    while (gInFlight.load() > tInFlight) {
        if (std::chrono::steady_clock::now() > giveUp) {
            stillInside = true;
            break;
        }
        if (plat::IsMainThread())
            plat::CheckSynchronize(1);
        else
            plat::Sleep(1);
    }

    // 3. No handler any more: its owner may be gone.
    {
        std::lock_guard g(s->SettingsLock);
        s->OnLog = nullptr;
        ++s->OnLogGeneration;
    }

    // 4. Nothing of FFmpeg's is lost: the folded repeat with its count, then
    //    every unfinished line.
    {
        plat::TCSGuard g(s->LogCallbackLock);
        std::vector<TLogItem> unused;
        if (s->HasLastLogItem && s->LastLogItem.Repeats > 0) Emit(*s, s->LastLogItem, false, unused);
        ClearLastLogItem(*s);
        for (TPendingLine& p : s->PendingLines)
            Emit(*s, p.Item, false, unused);
        s->PendingLines.clear();
    }

    // 5. Stop and join the log thread.
    std::unique_ptr<TLogThread> thread;
    {
        std::lock_guard g(s->ThreadLock);
        s->Closing = true;
        thread = std::move(s->LogThread);
    }
    if (thread) {
        thread->Terminate();
        s->LogQueue.Wake();
        thread->WaitFor();
        thread.reset();
    }

    // 6. What is still queued goes to the file.
    TLogItem item;
    while (s->LogQueue.Pop(item))
        Deliver(*s, item, false);

    // 7. Close the file and free the locks.
    {
        std::lock_guard fl(s->FileLock);
        CloseLogFileLocked(*s);
    }
    if (!stillInside) delete s;
}

// --- TRIZirovu --------------------------------------------------------------

namespace {
std::atomic<int> gLoggerCount{0};
}

TRIZirovu::TRIZirovu(TObject* AOwner) : TFFBaseComponent(AOwner) {
    if (gLoggerCount.fetch_add(1) != 0) {
        gLoggerCount.fetch_sub(1);
        plat::RaiseAssertion(__FILE__, __LINE__, "Allow creating only one instance of TRIZirovu.");
    }
}

TRIZirovu::~TRIZirovu() {
    if (FOnLogInstalled) FFLogWorker.ClearOnLogIf(FOnLogGeneration);
    gLoggerCount.fetch_sub(1);
}

void TRIZirovu::SetOnLog(TLogEvent Value) {
    FOnLogGeneration = FFLogWorker.SetOnLogTracked(std::move(Value));
    FOnLogInstalled = true;
}

void TRIZirovu::Log(const TObject* Sender, TLogLevel ALogLevel, const char* AFormat, ...) {
    va_list ap;
    va_start(ap, AFormat);
    FFLogWorker.LogV(Sender, ALogLevel, AFormat, ap);
    va_end(ap);
}
