// Shared helpers of the option machinery tests: the FFmpeg libraries loaded
// once per process, a collector of the log worker's lines, argument vectors.
#pragma once

#include "engine/CmdUtils.h"
#include "engine/FFLoad.h"
#include "engine/FFEntryPoints.h"
#include "engine/FFLog.h"
#include "platform/Threads.h"
#include "tests/support/LogCollector.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

namespace optstest {

using TLine = testsupport::TLoggedLine;

// Collects every line the log worker delivers. Delivery is synchronous (in
// the thread that logs), lines carry no time, thread or level prefix.
class TLogCollector : public testsupport::TLogCollector {
public:
    static TLogCollector& Instance() {
        static TLogCollector c;
        return c;
    }
    void Install() {
        FFLogWorker.SetLogWithTime(false);
        FFLogWorker.SetLogWithThreadID(false);
        FFLogWorker.SetLogFlags(0); // no level prefix, no folding of repeated lines
        FFLogWorker.SetTriggerEventInMainThread(false);
        FFLogWorker.SetSynchronous(true);
        FFLogWorker.SetLogLevel(TLogLevel::llVerbose);
        FFLogWorker.SetOnLog(Handler());
    }
};

inline TLogCollector& Log() {
    return TLogCollector::Instance();
}

// Loads the FFmpeg libraries and the C library once for the process (never
// unloaded) and installs the collector.
inline void LoadLibraries() {
    static bool loaded = [] {
        TLogCollector::Instance().Install();
        bool ok = FFLoader().Load(kLibEncoder);
        EXPECT_TRUE(ok) << FFLoader().LastErrMsg();
        return ok;
    }();
    ASSERT_TRUE(loaded);
}

// Ends the calling thread's unfinished FFmpeg line (texts without a line feed
// wait in the log worker for the rest of their line).
inline void EndLine() {
    ff::av_log(nullptr, AV_LOG_QUIET, "\n");
}

// An argument vector without program name, ending with a null entry.
class TArgs {
public:
    TArgs(std::initializer_list<std::string> args) : FArgs(args) { Build(); }
    explicit TArgs(const std::vector<std::string>& args) : FArgs(args) { Build(); }
    int argc() const { return static_cast<int>(FArgs.size()); }
    char** argv() { return FPtrs.data(); }

private:
    void Build() {
        for (std::string& s : FArgs)
            FPtrs.push_back(s.data());
        FPtrs.push_back(nullptr);
    }
    std::vector<std::string> FArgs;
    std::vector<char*> FPtrs;
};

// Splits text at blanks (no quoting).
inline std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> w;
    std::string cur;
    for (char c : text) {
        if (c == ' ') {
            if (!cur.empty()) w.push_back(cur);
            cur.clear();
        } else
            cur += c;
    }
    if (!cur.empty()) w.push_back(cur);
    return w;
}

// The entries of a dictionary as "k=v k2=v2".
inline std::string DictText(const AVDictionary* d) {
    std::string s;
    const AVDictionaryEntry* e = nullptr;
    while ((e = ff::av_dict_get(d, "", e, AV_DICT_IGNORE_SUFFIX))) {
        if (!s.empty()) s += ' ';
        s += std::string(e->key) + "=" + e->value;
    }
    return s;
}

} // namespace optstest
