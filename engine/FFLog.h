// The log worker and the log component.
//
// Everything the engine, the media components and FFmpeg log goes through
// the one process-wide worker FFLogWorker. It filters by level, reassembles
// FFmpeg lines that arrive in pieces (per thread), folds repeated FFmpeg
// lines, prefixes every line with time, thread, source and level, queues it,
// and the log thread (created on the first queued line) writes it to the log
// file and raises OnLog, on the main thread by default.
//
// Line format (each part optional as the settings say):
//   "hh:nn:ss.zzz "           LogWithTime, local time
//   "[0000ABCD]* "            LogWithThreadID, the main thread (star)
//   "[0000ABCD] "             LogWithThreadID, another thread (8 upper-case
//                             hex digits of the 32-bit thread id)
//   "[TCustomEncoder.Enc1] "  a component; "[TCustomFFmpeg] " another object;
//   "[h264 @ 0x55d0c0] "      an FFmpeg context (with its parent first when
//                             its class names one); "[OutputFile] " for the
//                             program's own "HostObject" contexts
//   "[Error] "                LogWithLevel (bit 2 of LogFlags)
//   the text, line breaks as CR LF, then " (repeated 3 times)" for a folded
//   line seen more than twice.
// Log(text) writes the bare text: no prefix, no level filter.
//
// Delivery and threads:
//   - Asynchronous (default): the caller only queues. The ring holds 1023
//     lines; when it is full the oldest waiting line is dropped.
//   - Synchronous: the calling thread writes the line itself, after
//     releasing every lock of the worker, and calls OnLog directly in that
//     thread (never through the main thread). Lines logged from inside an
//     OnLog handler are always queued, so a handler that logs neither
//     deadlocks nor recurses. TLogSyncScope chooses the mode for one thread
//     for a while, without touching the process-wide setting: code that
//     needs a message queued (or written at once) for one call uses it
//     instead of switching Synchronous back and forth.
//   - OnLog receives the source as TLogSender (an opaque id and the prefix
//     text), never a pointer to the source object: the object may be gone
//     when the line is delivered. OnLog calls never overlap.
//   - The log file is off by default. It is opened on the first line written
//     (created when missing, appended to, UTF-8, locked against other
//     writers); ClearLogFile empties it and writing continues at its start.
//     A failure to write switches file logging off and is reported through
//     the failure notifier (the program shows it as an "Information" box).
//
// FFmpeg's pieces and repeats belong to the thread that logged them (a
// per-thread key that no later thread reuses): a thread's unfinished line and
// its folded repeat are flushed when that thread exits.
//
// Shut-down (FFLogFinalization, run by the engine's shut-down): FFmpeg's default
// log callback is restored, new log calls are refused and the worker waits
// for calls already inside; the folded repeat and unfinished FFmpeg lines are
// flushed, the log thread is stopped and joined, the lines still queued are
// written to the file (OnLog is already cleared), and the locks are freed.
// Every entry point, the FFmpeg callback included, does nothing afterwards.
#pragma once

#include "engine/FFBaseComponent.h"
#include "platform/DateTime.h"
#include "platform/Sync.h"
#include "platform/Threads.h"

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <string>

enum class TLogLevel : uint8_t { llQuiet, llPanic, llFatal, llError, llWarning, llInfo, llVerbose, llDebug, llTrace };

// "Quiet", "Panic", ... "Trace".
extern const char* const LogLevelNames[9];

// FFmpeg's level of a TLogLevel: (ordinal - 1) * 8.
constexpr int LogLevelToFFLevel(TLogLevel l) {
    return static_cast<int>(l) * 8 - 8;
}
// (l / 8, truncated towards zero) + 1, clamped to llQuiet .. llTrace.
TLogLevel FFLevelToLogLevel(int l);

enum class TLogType : uint8_t { ltAVLog, ltLogger };

// The source of a delivered line as OnLog sees it.
struct TLogSender {
    // Opaque: the address the source had when it logged (0 for none, the
    // worker's address for FFmpeg's lines); compare it, never dereference it.
    uintptr_t Id = 0;
    // The source prefix of the line ("[TCustomEncoder.Enc1] ", "[h264 @ 0x...] ").
    std::string Info;
};

using TLogEvent =
    std::function<void(const TLogSender& Sender, uint32_t AThreadID, TLogLevel ALogLevel, const std::string& ALogMsg)>;

// Shown to the user when file logging fails or an OnLog handler raises
// (caption "Information", the error text).
using TLogFailureNotifier = std::function<void(const std::string& ACaption, const std::string& AText)>;
void SetLogFailureNotifier(TLogFailureNotifier notifier);

// One message.
struct TLogItem {
    plat::TDateTime LogTime = 0; // local time
    TLogType LogType = TLogType::ltLogger;
    const void* Reporter = nullptr; // FFmpeg's context or the sender; identity only
    uint32_t ThreadID = 0;
    TLogLevel LogLevel = TLogLevel::llQuiet;
    int32_t Repeats = 0;
    bool NoPrefix = false;
    std::string LogMsg;       // UTF-8
    std::string ReporterInfo; // the source prefix, at most 255 bytes
};

// The ring of waiting lines: 1024 slots, at most 1023 waiting; pushing onto a
// full ring drops the oldest. Thread-safe; the event is set while lines wait.
class TLogQueue {
public:
    static constexpr int kSlots = 1024;
    TLogQueue();
    void Push(TLogItem&& item);
    bool Pop(TLogItem& item);
    int Count() const;
    void Clear();
    // Waits up to timeoutMs (plat::INFINITE: no limit) for lines or a
    // Wake(); true when signalled.
    bool WaitForItems(uint32_t timeoutMs);
    // Ends the current or next WaitForItems even with nothing queued (the
    // log thread is told to end).
    void Wake();

private:
    mutable plat::TCriticalSection FLock;
    plat::TEvent FEvent{true, false};
    std::array<TLogItem, kSlots> FList;
    int FHeader = 0;
    int FTailer = 0;
    bool FWoken = false; // a Wake() not yet seen by WaitForItems
};

// The log thread: delivers queued lines until told to end. Between lines it
// sleeps until a line is queued or it is told to end (no polling: an idle
// program costs no processor time). Joined by the worker's shut-down; it does
// not free itself.
class TLogThread final : public plat::TThread {
public:
    TLogThread(TLogQueue& queue, std::function<void(const TLogItem&)> deliver);
    ~TLogThread() override;

protected:
    void Execute() override;

private:
    TLogQueue& FQueue;
    std::function<void(const TLogItem&)> FDeliver;
};

class TFFLogWorker {
public:
    // Only the process-wide instance FFLogWorker exists: creating another is
    // an assertion failure ("Allow creating only one instance of TFFLogWorker.").
    TFFLogWorker();
    TFFLogWorker(const TFFLogWorker&) = delete;
    TFFLogWorker& operator=(const TFFLogWorker&) = delete;

    // A plain line: no prefix at all, not filtered by level.
    void Log(const std::string& ALogMsg);
    // A line from an object (null: no source prefix).
    void Log(const TObject* Sender, TLogLevel ALogLevel, const std::string& ALogMsg);
    void Log(const TObject* Sender, TLogLevel ALogLevel, const char* AFormat, ...)
        __attribute__((format(printf, 4, 5)));
    void LogV(const TObject* Sender, TLogLevel ALogLevel, const char* AFormat, va_list AArgs);

    // Pushes the folded repeated FFmpeg line, with its count, and forgets it.
    void FlushRepeats();
    // Empties the log file (or deletes it when it is not open).
    void ClearLogFile();
    // Routes FFmpeg's log into the worker (the loader calls it after avutil
    // loads) and hands LogFlags and LogLevel to FFmpeg.
    void InstallAVLogCallback();

    bool Active() const;
    void SetActive(bool Value);
    std::string LogFile() const;
    void SetLogFile(const std::string& Value);
    int LogFlags() const;
    void SetLogFlags(int Value);
    TLogLevel LogLevel() const;
    void SetLogLevel(TLogLevel Value);
    bool LogToFile() const;
    void SetLogToFile(bool Value);
    bool LogWithLevel() const;
    void SetLogWithLevel(bool Value);
    bool LogWithThreadID() const;
    void SetLogWithThreadID(bool Value);
    bool LogWithTime() const;
    void SetLogWithTime(bool Value);
    bool Synchronous() const;
    void SetSynchronous(bool Value);
    bool TriggerEventInMainThread() const;
    void SetTriggerEventInMainThread(bool Value);
    TLogEvent OnLog() const;
    void SetOnLog(TLogEvent Value);

    // Nothing would read the log (inactive, or no OnLog and no log file).
    bool Skip() const;

private:
    friend class TRIZirovu;
    struct TGlobalTag {};
    constexpr explicit TFFLogWorker(TGlobalTag) {}
    // Every SetOnLog gets a new number; lets the log component tell whether
    // the installed handler is still its own.
    uint64_t SetOnLogTracked(TLogEvent Value);
    void ClearOnLogIf(uint64_t generation);

    static TFFLogWorker FInstance;

public:
    static constexpr TFFLogWorker& Instance() { return FInstance; }
};

// The process-wide worker.
extern TFFLogWorker& FFLogWorker;

// FFmpeg's log callback (installed by InstallAVLogCallback). Safe to call at
// any time, also during and after the worker's shut-down.
void av_log_callback(void* avcl, int level, const char* fmt, va_list vl);

// Chooses synchronous or queued delivery for the calling thread while the
// scope lives (nests; the process-wide Synchronous setting is left alone).
class TLogSyncScope {
public:
    explicit TLogSyncScope(bool ASynchronous);
    ~TLogSyncScope();
    TLogSyncScope(const TLogSyncScope&) = delete;
    TLogSyncScope& operator=(const TLogSyncScope&) = delete;

private:
    int FPrevious;
};

// Unit start-up and shut-down of the worker, run by EngineStartup and
// EngineShutdown (engine/EngineStartup.h). Tests may shut the worker down and
// start it again (start-up then restores every default).
void FFLogInitialization();
void FFLogFinalization();

// The log component: the design-time face of the worker, without state of
// its own. Only one may exist ("Allow creating only one instance of
// TRIZirovu.", an assertion failure).
class TRIZirovu : public TFFBaseComponent {
public:
    explicit TRIZirovu(TObject* AOwner = nullptr);
    ~TRIZirovu() override;

    const char* ClassName() const override { return "TRIZirovu"; }

    bool Active() const { return FFLogWorker.Active(); }
    void SetActive(bool Value) { FFLogWorker.SetActive(Value); }
    std::string LogFile() const { return FFLogWorker.LogFile(); }
    void SetLogFile(const std::string& Value) { FFLogWorker.SetLogFile(Value); }
    int LogFlags() const { return FFLogWorker.LogFlags(); }
    void SetLogFlags(int Value) { FFLogWorker.SetLogFlags(Value); }
    TLogLevel LogLevel() const { return FFLogWorker.LogLevel(); }
    void SetLogLevel(TLogLevel Value) { FFLogWorker.SetLogLevel(Value); }
    bool LogToFile() const { return FFLogWorker.LogToFile(); }
    void SetLogToFile(bool Value) { FFLogWorker.SetLogToFile(Value); }
    bool LogWithLevel() const { return FFLogWorker.LogWithLevel(); }
    void SetLogWithLevel(bool Value) { FFLogWorker.SetLogWithLevel(Value); }
    bool LogWithThreadID() const { return FFLogWorker.LogWithThreadID(); }
    void SetLogWithThreadID(bool Value) { FFLogWorker.SetLogWithThreadID(Value); }
    bool LogWithTime() const { return FFLogWorker.LogWithTime(); }
    void SetLogWithTime(bool Value) { FFLogWorker.SetLogWithTime(Value); }
    bool Synchronous() const { return FFLogWorker.Synchronous(); }
    void SetSynchronous(bool Value) { FFLogWorker.SetSynchronous(Value); }
    bool TriggerEventInMainThread() const { return FFLogWorker.TriggerEventInMainThread(); }
    void SetTriggerEventInMainThread(bool Value) { FFLogWorker.SetTriggerEventInMainThread(Value); }
    // Installs the handler in the worker; the component remembers it and
    // removes it when destroyed, unless another handler replaced it since.
    TLogEvent OnLog() const { return FFLogWorker.OnLog(); }
    void SetOnLog(TLogEvent Value);

    void ClearLogFile() { FFLogWorker.ClearLogFile(); }
    void Log(const TObject* Sender, TLogLevel ALogLevel, const std::string& ALogMsg) {
        FFLogWorker.Log(Sender, ALogLevel, ALogMsg);
    }
    void Log(const TObject* Sender, TLogLevel ALogLevel, const char* AFormat, ...)
        __attribute__((format(printf, 4, 5)));

private:
    uint64_t FOnLogGeneration = 0;
    bool FOnLogInstalled = false;
};
