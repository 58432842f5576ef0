// Shared helpers of the option machinery tests: the FFmpeg libraries loaded
// once per process, a collector of the log worker's lines, argument vectors.
#pragma once

#include "engine/CmdUtils.h"
#include "engine/FFLoad.h"
#include "engine/FFEntryPoints.h"
#include "engine/FFLog.h"
#include "platform/Threads.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

namespace optstest {

struct TLine {
    TLogLevel level;
    std::string text;
    uint32_t thread;        // the thread that logged
    uint32_t handlerThread; // the thread OnLog ran on
};

// Collects every line the log worker delivers. Delivery is synchronous (in
// the thread that logs), lines carry no time, thread or level prefix.
class TLogCollector {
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
        FFLogWorker.SetOnLog(
            [this](const TLogSender&, uint32_t tid, TLogLevel level, const std::string& msg) {
                std::lock_guard<std::mutex> lk(FLock);
                FLines.push_back({level, msg, tid, plat::CurrentThreadID()});
            });
    }
    void Clear() {
        std::lock_guard<std::mutex> lk(FLock);
        FLines.clear();
    }
    std::vector<TLine> Lines() {
        std::lock_guard<std::mutex> lk(FLock);
        return FLines;
    }
    int CountContaining(const std::string& text) {
        std::lock_guard<std::mutex> lk(FLock);
        int n = 0;
        for (const TLine& l : FLines)
            if (l.text.find(text) != std::string::npos) n++;
        return n;
    }
    bool Contains(const std::string& text) { return CountContaining(text) > 0; }
    // The first line that contains text (level llQuiet and "" when none).
    TLine Find(const std::string& text) {
        std::lock_guard<std::mutex> lk(FLock);
        for (const TLine& l : FLines)
            if (l.text.find(text) != std::string::npos) return l;
        return {TLogLevel::llQuiet, "", 0, 0};
    }
    std::string All() {
        std::lock_guard<std::mutex> lk(FLock);
        std::string s;
        for (const TLine& l : FLines)
            s += l.text + "\n";
        return s;
    }

private:
    std::mutex FLock;
    std::vector<TLine> FLines;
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
