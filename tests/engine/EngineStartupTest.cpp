// The engine's explicit start-up: a program that uses nothing but the loader
// gets FFmpeg's log routed into the log worker and the capability lists,
// because its main() runs the start-up, not because the linker happened to
// keep some object file.
#include "engine/FFEntryPoints.h"
#include "engine/FFLoad.h"
#include "engine/FFLog.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

TEST(EngineStartupTest, TheLoaderAloneRoutesFFmpegsLogAndListsCodecs) {
    ASSERT_FALSE(FFLoader().Loaded(TLibrary::avUtil)) << "this test needs a process of its own";
    std::mutex lock;
    std::vector<std::string> lines;
    FFLogWorker.SetSynchronous(true);
    FFLogWorker.SetOnLog([&](const TLogSender&, uint32_t, TLogLevel, const std::string& msg) {
        std::lock_guard<std::mutex> lk(lock);
        lines.push_back(msg);
    });
    ASSERT_TRUE(FFLoader().Load(kLibAVDefault + TLibrary::myUtil)) << FFLoader().LastErrMsg();

    ff::av_log(nullptr, AV_LOG_ERROR, "routed through the worker\n");
    {
        std::lock_guard<std::mutex> lk(lock);
        bool found = false;
        for (const std::string& l : lines)
            found = found || l.find("routed through the worker") != std::string::npos;
        EXPECT_TRUE(found) << "FFmpeg's log did not reach the log worker";
    }

    std::vector<std::string> codecs;
    const int n = FFLoader().GetCodecs(codecs);
    EXPECT_GT(n, 10) << "the capability lists have no provider";
    bool mpeg4 = false;
    for (const std::string& l : codecs)
        mpeg4 = mpeg4 || l.find(" mpeg4 ") != std::string::npos;
    EXPECT_TRUE(mpeg4);

    FFLogWorker.SetOnLog(nullptr);
    FFLoader().Unload(kLibAVDefault + TLibrary::myUtil);
}

} // namespace
