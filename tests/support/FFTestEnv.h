// FFmpeg for tests: loading the libraries through the program's loader, and
// capturing FFmpeg's log messages.
#pragma once

#include <cstdarg>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

// Loads the FFmpeg libraries (the encoder set: the seven FFmpeg libraries and
// the C library) through FFLoader once per test program and keeps them
// loaded. Returns false (with FFLoader().LastErrMsg()) when loading fails.
// Use: ASSERT_TRUE(testsupport::LoadFFmpeg()) << FFLoader().LastErrMsg();
bool LoadFFmpeg();

// One message logged through FFmpeg's log.
struct LoggedMessage {
    void* ctx = nullptr; // the log context
    std::string item;    // its item name ("" without context)
    std::string parent;  // the item name of its parent context ("" when none)
    int level = 0;
    std::string text; // formatted, with its line break
};

// Installs a log callback that keeps every message (all levels) while the
// object lives; afterwards FFmpeg's messages are dropped (tests stay quiet).
// FFmpeg's log level is raised to AV_LOG_TRACE meanwhile (and restored), so
// that code which formats debug messages only when they can be shown does so.
// One capture at a time per process.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LoggedMessage> Messages() const;
    // Messages whose text contains `part`.
    std::vector<LoggedMessage> Find(const std::string& part) const;
    bool Contains(const std::string& part) const { return !Find(part).empty(); }
    void Clear();

private:
    static void Callback(void* ctx, int level, const char* fmt, va_list vl);
    mutable std::mutex lock_;
    std::vector<LoggedMessage> messages_;
    int saved_level_ = 0;
};

// Makes FFmpeg's log silent (the state after a LogCapture ends).
void SilenceFFmpegLog();

} // namespace testsupport
