// The library banner: logged once per process, when the FFmpeg libraries are
// first loaded, with the versions of the loaded libraries.
#include "engine/FFEntryPoints.h"
#include "engine/OptCommon.h"

#include "platform/Threads.h"
#include "tests/support/OptsTestSupport.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

using namespace optstest;

namespace {

TEST(OptBannerTest, LoggedOnceWhenTheLibrariesFirstLoad) {
    ASSERT_FALSE(FFLoader().Loaded(kLibAVDefault)) << "this test needs a process of its own";
    // The banner hook comes from the engine's start-up (the test main).
    Log().Install();
    // Queued delivery for everybody: the banner is still written at once, in
    // the main thread that loads.
    FFLogWorker.SetSynchronous(false);
    ASSERT_TRUE(FFLoader().Load(kLibAVDefault)) << FFLoader().LastErrMsg();
    std::vector<TLine> lines = Log().Lines();
    ASSERT_EQ(Log().CountContaining("FFmpeg library version"), 1) << Log().All();
    TLine banner = Log().Find("FFmpeg library version");
    EXPECT_EQ(banner.handlerThread, plat::CurrentThreadID());
    EXPECT_TRUE(plat::IsMainThread());

    // Loading again, unloading and loading once more log nothing new.
    ASSERT_TRUE(FFLoader().Load(kLibAVDefault));
    FFLoader().Unload(kLibAVDefault);
    FFLoader().Unload(kLibAVDefault);
    ASSERT_TRUE(FFLoader().Load(kLibAVDefault));
    EXPECT_EQ(Log().CountContaining("FFmpeg library version"), 1) << Log().All();

    const std::string& t = banner.text;
    EXPECT_EQ(t.find("Movanta transcoding engine Copyright (c) Brisvane\r\n  built with "), 0u) << t;
    EXPECT_NE(t.find(std::string("\r\nFFmpeg library version ") + ff::av_version_info() +
                     " Copyright (c) 2000-2022 the FFmpeg developers"),
              std::string::npos)
        << t;
    unsigned u = ff::avutil_version();
    char ver[128];
    std::snprintf(ver, sizeof(ver), "\r\n  libavutil      %2d.%3d.%3d / %2u.%3u.%3u", LIBAVUTIL_VERSION_MAJOR,
                  LIBAVUTIL_VERSION_MINOR, LIBAVUTIL_VERSION_MICRO, u >> 16, (u >> 8) & 0xff, u & 0xff);
    EXPECT_NE(t.find(ver), std::string::npos) << t;
    EXPECT_NE(t.find("\r\n  libswresample "), std::string::npos) << t;
    // One configuration line when the libraries agree, one per library when not.
    bool same = FFLoader().CheckLibConfigurations();
    EXPECT_EQ(t.find("\r\n  configuration: ") != std::string::npos, same) << t;
    EXPECT_EQ(t.find("\r\n  avcodec     configuration: ") != std::string::npos, !same) << t;
    FFLoader().Unload(kLibAVDefault);
}

} // namespace
