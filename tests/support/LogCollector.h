// Collecting the lines the log worker (FFLogWorker) delivers to OnLog, from
// whatever thread delivers them. For FFmpeg's own log callback, see
// LogCapture in FFTestEnv.h.
#pragma once

#include "engine/FFLog.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

// One line as OnLog received it.
struct TLoggedLine {
    TLogSender sender;
    uint32_t thread = 0; // the thread that logged
    TLogLevel level = TLogLevel::llQuiet;
    std::string text;
    uint32_t handlerThread = 0; // the thread OnLog ran on
};

class TLogCollector {
public:
    TLogCollector();
    TLogCollector(const TLogCollector&) = delete;
    TLogCollector& operator=(const TLogCollector&) = delete;

    // An OnLog handler that records into this collector; it may outlive the
    // collector's use but not the collector.
    TLogEvent Handler();

    size_t Count() const;
    std::vector<TLoggedLine> Lines() const;
    std::vector<std::string> Texts() const;
    int CountContaining(const std::string& part) const;
    bool Contains(const std::string& part) const { return CountContaining(part) > 0; }
    // The first line that contains `part` (an empty line with level llQuiet
    // when none does).
    TLoggedLine Find(const std::string& part) const;
    // Every text, each followed by "\n".
    std::string All() const;
    void Clear();

private:
    struct TState {
        mutable std::mutex lock;
        std::vector<TLoggedLine> lines;
    };
    std::shared_ptr<TState> state_;
};

// Records the worker's lines while it lives, delivered synchronously in the
// thread that logs (TLogSyncScope) on the thread that creates it; OnLog is
// cleared afterwards.
class TScopedLogCollector : public TLogCollector {
public:
    TScopedLogCollector();
    ~TScopedLogCollector();

private:
    TLogSyncScope sync_;
};

} // namespace testsupport
