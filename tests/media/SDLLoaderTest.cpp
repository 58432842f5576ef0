/*
 * Checks that TSDLLoader starts SDL for its first client, shares it with later ones and shuts it
 * down with the last. The fixture binds the library and refreshes the driver lists before each
 * test, then releases clients and library in the reverse order. The tests pass the addresses of
 * two plain objects as clients and hold the loader's answers against SDL_WasInit, the process
 * environment and the signal table. The dummy drivers let them run without sound or display
 * hardware.
 */
#include "media/SDLLoader.h"
#include "platform/Files.h"

#include "engine/FFEntryPoints.h"
#include "engine/FFLoad.h"
#include "engine/FFBaseComponent.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <thread>

namespace {

class SDLLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FFLoader().Load(TLibrary::SDL2)) << FFLoader().LastErrMsg();
        loader.RefreshDrivers();
    }
    void TearDown() override {
        // Releases clients that a test or a failed ASSERT left behind; this has to come before
        // Unload, while SDL's functions are still bound.
        loader.QuitAll();
        FFLoader().Unload(TLibrary::SDL2);
    }
    TSDLLoader loader;
    TObject a, b;
};

TEST_F(SDLLoaderTest, FirstClientInitialisesLastOneQuits) {
    ASSERT_TRUE(loader.Init(&a, "dummy", "dummy", false)) << loader.LastErrMsg();
    EXPECT_EQ(loader.CurrentAudioDriver(), "dummy");
    EXPECT_TRUE(loader.Init(&b, "no-such-driver", "", false)); // only registers
    EXPECT_EQ(loader.ClientCount(), 2);
    loader.Quit(&a);
    // b still holds SDL, so audio must stay up until it leaves too.
    EXPECT_NE(ff::SDL_WasInit(SDL_INIT_AUDIO), 0u);
    loader.Quit(&b);
    EXPECT_EQ(ff::SDL_WasInit(SDL_INIT_EVERYTHING), 0u);
    EXPECT_FALSE(loader.WasInit(&a));
}

TEST_F(SDLLoaderTest, UnknownDriversFailAndLeaveSDLDown) {
    EXPECT_FALSE(loader.Init(&a, "no-such-driver", "", false));
    EXPECT_EQ(loader.LastErrMsg(), "Audio driver \"no-such-driver\" not available");
    // The audio driver is valid this time, so the video driver causes the failure, and the
    // SDL_WasInit check below shows that no audio is left running.
    EXPECT_FALSE(loader.Init(&a, "dummy", "no-such-video", true));
    EXPECT_EQ(loader.LastErrMsg(), "Video driver \"no-such-video\" not available");
    EXPECT_EQ(ff::SDL_WasInit(SDL_INIT_EVERYTHING), 0u);
    EXPECT_EQ(loader.ClientCount(), 0);
}

// An empty driver setting leaves the user's SDL_VIDEODRIVER and
// SDL_AUDIODRIVER as they are; a setting replaces them, and the user's
// value comes back when the setting is empty again.
TEST_F(SDLLoaderTest, EmptyDriverSettingKeepsTheUsersVariables) {
    // An optional, because the variable may be unset when the test starts.
    const std::optional<std::string> audio = plat::GetEnv("SDL_AUDIODRIVER");
    setenv("SDL_VIDEODRIVER", "users-own", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_TRUE(loader.Init(&a, "", "", false)) << loader.LastErrMsg();
    EXPECT_STREQ(std::getenv("SDL_VIDEODRIVER"), "users-own");
    EXPECT_STREQ(std::getenv("SDL_AUDIODRIVER"), "dummy");
    loader.Quit(&a);
    ASSERT_TRUE(loader.Init(&a, "dummy", "dummy", false)) << loader.LastErrMsg();
    EXPECT_STREQ(std::getenv("SDL_VIDEODRIVER"), "dummy");
    loader.Quit(&a);
    ASSERT_TRUE(loader.Init(&a, "dummy", "", false)) << loader.LastErrMsg();
    EXPECT_STREQ(std::getenv("SDL_VIDEODRIVER"), "users-own");
    loader.Quit(&a);
    unsetenv("SDL_VIDEODRIVER");
    plat::SetEnv("SDL_AUDIODRIVER", audio);
}

TEST_F(SDLLoaderTest, LaterClientAskingForVideoGetsVideo) {
    ASSERT_TRUE(loader.Init(&a, "dummy", "dummy", false)) << loader.LastErrMsg();
    EXPECT_EQ(ff::SDL_WasInit(SDL_INIT_VIDEO), 0u);
    // b names no drivers; the dummy video driver expected below is the one a named without asking
    // for video.
    ASSERT_TRUE(loader.Init(&b, "", "", true)) << loader.LastErrMsg();
    EXPECT_NE(ff::SDL_WasInit(SDL_INIT_VIDEO), 0u);
    EXPECT_EQ(loader.CurrentVideoDriver(), "dummy");
}

TEST_F(SDLLoaderTest, SDLInstallsNoSignalHandlers) {
    struct sigaction before {
    }, after{};
    // With a null new action, sigaction only reads the current handler.
    sigaction(SIGINT, nullptr, &before);
    ASSERT_TRUE(loader.Init(&a, "dummy", "dummy", true)) << loader.LastErrMsg();
    sigaction(SIGINT, nullptr, &after);
    EXPECT_EQ(before.sa_handler, after.sa_handler);
}

TEST_F(SDLLoaderTest, TwoFirstClientsOnTwoThreadsInitialiseOnce) {
    bool ra = false, rb = false;
    std::thread ta([&] {
        ra = loader.Init(&a, "dummy", "dummy", false);
        SDLThreadCleanup();
    });
    std::thread tb([&] {
        rb = loader.Init(&b, "dummy", "dummy", false);
        SDLThreadCleanup();
    });
    // ra and rb are plain bools, so they may be read only after both joins.
    ta.join();
    tb.join();
    EXPECT_TRUE(ra);
    EXPECT_TRUE(rb);
    EXPECT_EQ(loader.ClientCount(), 2);
}

TEST_F(SDLLoaderTest, ListsFollowTheBinding) {
    EXPECT_NE(loader.SDLVersion().major, 0);
    // No client is registered here, so the lists must be filled without Init.
    auto drivers = loader.AudioDrivers();
    EXPECT_NE(std::find(drivers.begin(), drivers.end(), "disk"), drivers.end());
    EXPECT_FALSE(loader.VideoDrivers().empty());
}

} // namespace
