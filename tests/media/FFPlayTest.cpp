// The player with its display, on SDL's dummy video driver (its window and
// software renderer draw into memory) and dummy audio.
#include "media/FFPlay.h"

#include "engine/FFEntryPoints.h"
#include "engine/FFLoad.h"
#include "engine/MyUtils.h"
#include "media/FFBasePlayState.h"
#include "platform/Bitmap.h"
#include "tests/support/MediaFixture.h"
#include "tests/support/ThreadState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

bool PlayWaitUntil(const std::function<bool()>& pred, int timeoutMs = 20000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        PumpMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::string AVClip() {
    return testsupport::MakeFixture("ffplay-av.mkv", "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 "
                                                     "-f lavfi -i sine=frequency=440:sample_rate=22050:duration=1 "
                                                     "-c:v mpeg4 -g 1 -c:a pcm_s16le -shortest");
}

std::string VideoClip() {
    return testsupport::MakeFixture("ffplay-v.mkv",
                                    "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -c:v mpeg4 -g 1");
}

// A still black picture coded as one key frame and skipped blocks: every
// later picture is copied from the decoder's reference picture.
std::string StillClip() {
    return testsupport::MakeFixture("ffplay-still.mkv",
                                    "-f lavfi -i color=c=black:size=64x48:rate=10:duration=1 -c:v mpeg4 -g 100");
}

class PlayerDisplayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(FFLoader().Load(kLibPlayer)) << FFLoader().LastErrMsg();
        ASSERT_TRUE(FFLoader().Load(TLibrary::libSoundTouch)) << FFLoader().LastErrMsg();
    }
    template <class P = TVIZizuvo> std::unique_ptr<P> NewPlayer() {
        auto p = std::make_unique<P>();
        p->SetAudioDriver("dummy");
        p->SetVideoDriver("dummy");
        p->OnState = [this](TObject*, TPlayState s) {
            std::lock_guard<std::mutex> g(lock);
            states.push_back(s);
        };
        p->OnPosition = [this](TObject*, int64_t pts) {
            std::lock_guard<std::mutex> g(lock);
            positions.push_back(pts);
        };
        return p;
    }
    int CountState(TPlayState s) {
        std::lock_guard<std::mutex> g(lock);
        return int(std::count(states.begin(), states.end(), s));
    }
    std::mutex lock;
    std::vector<TPlayState> states;
    std::vector<int64_t> positions;
};

// A player whose graph always puts out YUV 4:2:0 as decoded, so pictures
// pass the graph with the decoder's own buffers.
class TPassThroughPlayer : public TVIZizuvo {
public:
    ~TPassThroughPlayer() override { Stop(true); }

protected:
    void UpdateTargetFormats(TVideoState*) override {}
};

} // namespace

TEST(PlayerFormats, RendererFormatsWithoutARowAreSkippedNotEndingTheList) {
    int out[20];
    struct Case {
        std::vector<uint32_t> in;
        std::vector<int> want;
    } cases[] = {
        // opengl on X11 lists YV12, NV12 and NV21 before IYUV's neighbours.
        {{SDL_PIXELFORMAT_ARGB8888, SDL_PIXELFORMAT_YV12, SDL_PIXELFORMAT_IYUV, SDL_PIXELFORMAT_NV12},
         {AV_PIX_FMT_BGRA, AV_PIX_FMT_YUV420P}},
        {{SDL_PIXELFORMAT_NV12, SDL_PIXELFORMAT_RGB888, SDL_PIXELFORMAT_BGR888}, {AV_PIX_FMT_BGR0, AV_PIX_FMT_RGB0}},
        {{SDL_PIXELFORMAT_NV21}, {AV_PIX_FMT_YUV420P}},
        {{}, {AV_PIX_FMT_YUV420P}},
    };
    for (const Case& c : cases) {
        int n = BuildTargetFormats(c.in, out);
        ASSERT_EQ(n, int(c.want.size()));
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(out[i], c.want[i]) << i;
        EXPECT_EQ(out[n], -1);
    }
}

TEST_F(PlayerDisplayTest, OwnWindowShowsPicturesReportsPositionsInOrderAndStatesOnce) {
    // Without sound every position comes from the picture clock.
    std::string file = VideoClip();
    auto p = NewPlayer();
    int64_t openDuration = -2;
    int openW = 0;
    p->OnFileOpen = [&](TObject*, int64_t d, int w, int, int&, int&) {
        openDuration = d;
        openW = w;
    };
    // A caller window the dummy driver cannot embed into: the player opens its own.
    std::atomic<int> renders{0};
    p->OnVideoRender = [&](TObject*) { renders++; };
    ASSERT_TRUE(p->Open(file, 0x1234, "")) << p->LastErrMsg();
    EXPECT_GT(openDuration, 0);
    EXPECT_EQ(openW, 64);
    ASSERT_TRUE(PlayWaitUntil([&] { return p->PlayState() == TPlayState::psEnd; })) << p->LastErrMsg();
    EXPECT_TRUE(p->OwnWindow());
    EXPECT_NE(p->ScreenWindow(), nullptr);
    EXPECT_FALSE(p->RenderDriver().empty());
    // Positions up to the last picture (0.9 s), in order.
    ASSERT_TRUE(PlayWaitUntil([&] {
        std::lock_guard<std::mutex> g(lock);
        return !positions.empty() && positions.back() >= 800000;
    })) << positions.size();
    {
        std::lock_guard<std::mutex> g(lock);
        std::string seq;
        for (int64_t v : positions)
            seq += std::to_string(v) + " ";
        EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end())) << seq;
        EXPECT_LE(positions.back(), openDuration);
    }
    plat::TBitmap* bmp = nullptr;
    int64_t pts = 0;
    ASSERT_TRUE(p->CurrentFrame(bmp, pts));
    EXPECT_EQ(bmp->Width(), 64);
    EXPECT_EQ(bmp->Height(), 48);
    EXPECT_EQ(p->CurrentFrame(), bmp); // the same bitmap every time
    TShownFrameInfo info = p->CurrentAVFrame();
    EXPECT_EQ(info.Width, 64);
    // The own window has the picture's size: window and picture coordinates
    // agree; corners come in any order.
    EXPECT_EQ(p->DisplayRect(), (TPlayerRect{0, 0, 64, 48}));
    EXPECT_EQ(p->DisplayToActualRect({40, 30, 8, 6}), (TPlayerRect{8, 6, 40, 30}));
    EXPECT_GT(renders.load(), 0);
    p->Stop(true);
    EXPECT_FALSE(p->CurrentFrame(bmp, pts));
    EXPECT_EQ(p->CurrentFrame()->Width(), 0);
    EXPECT_EQ(p->CurrentAVFrame().Width, 0);
    ASSERT_TRUE(PlayWaitUntil([&] { return CountState(TPlayState::psStop) == 1; }));
    EXPECT_EQ(CountState(TPlayState::psPlay), 1);
    EXPECT_EQ(CountState(TPlayState::psEnd), 1);
}

TEST_F(PlayerDisplayTest, VideoHookDrawsIntoItsPictureWithoutSmearingIntoLaterOnes) {
    std::string file = StillClip();
    auto p = NewPlayer<TPassThroughPlayer>();
    std::atomic<int> hooks{0}, smeared{0};
    p->SetVideoHook(true);
    p->OnVideoHook = [&](TObject*, plat::TBitmap* b, int64_t, bool& update) {
        const int n = hooks++;
        if (n == 0) {
            for (int y = 10; y < 30; ++y)
                for (int x = 10; x < 30; ++x)
                    b->SetPixel(x, y, 0xFFFFFF);
        } else {
            if ((b->GetPixel(20, 20) & 0xFF) > 128) smeared++;
            update = false;
        }
    };
    // One decoding thread: the next picture is decoded after the hook ran.
    ASSERT_TRUE(p->Open(file, 0, "-pause -threads 1")) << p->LastErrMsg();
    // The drawn picture is the one displayed.
    plat::TBitmap* bmp = nullptr;
    int64_t pts = 0;
    ASSERT_TRUE(PlayWaitUntil([&] { return p->CurrentFrame(bmp, pts); }));
    EXPECT_GT(bmp->GetPixel(20, 20) & 0xFF, 200u);
    EXPECT_LT(bmp->GetPixel(50, 40) & 0xFF, 60u);
    p->Resume();
    ASSERT_TRUE(PlayWaitUntil([&] { return hooks >= 8; })) << hooks;
    p->Stop(true);
    EXPECT_EQ(smeared, 0) << "of " << hooks << " pictures";
}

// As the play window closes: the hook draws into every picture on the
// player's thread while the caller's thread stops the player in the middle
// of the file. Stop returns with no hook call running or to come, and no
// thread of the player is left.
TEST_F(PlayerDisplayTest, StopWhileTheHookDrawsLeavesNoThreadAndNoLaterHookCall) {
    const std::string file = VideoClip();
    {
        // Warm-up: the process's threads that start once.
        auto p = NewPlayer();
        ASSERT_TRUE(p->Open(file, 0, "-pause")) << p->LastErrMsg();
        p->Stop(true);
    }
    const int before = testsupport::ProcessThreadCount();
    std::atomic<int> hooks{0}, running{0}, afterStop{0};
    std::atomic<bool> stopped{false};
    {
        auto p = NewPlayer();
        p->SetVideoHook(true);
        p->OnVideoHook = [&](TObject*, plat::TBitmap* b, int64_t, bool&) {
            ++running;
            if (stopped) ++afterStop;
            for (int y = b->Height() * 3 / 4; y < b->Height(); ++y)
                for (int x = 0; x < b->Width(); ++x)
                    b->SetPixel(x, y, 0xFFFFFF);
            ++hooks;
            --running;
        };
        ASSERT_TRUE(p->Open(file, 0, "")) << p->LastErrMsg();
        ASSERT_TRUE(PlayWaitUntil([&] { return hooks >= 3; })) << hooks;
        p->Stop(true);
        stopped = true;
        EXPECT_EQ(running, 0) << "a hook call runs after Stop returned";
        EXPECT_EQ(p->PlayState(), TPlayState::psStop);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(afterStop, 0);
    }
    EXPECT_TRUE(PlayWaitUntil([&] { return testsupport::ProcessThreadCount() <= before; }))
        << testsupport::ProcessThreadCount() << " threads, " << before << " before";
}

TEST_F(PlayerDisplayTest, FilterCommandsReachTheGraphWhileItPlays) {
    std::string file = AVClip();
    auto p = NewPlayer();
    EXPECT_FALSE(p->SendVideoFilterCommand("eq", "brightness", "0.1", 0));
    EXPECT_EQ(p->LastErrMsg(), "filter is not available");
    p->SetVideoFilters("eq");
    p->SetAudioFilters("volume");
    ASSERT_TRUE(p->Open(file, 0, "")) << p->LastErrMsg();
    ASSERT_TRUE(PlayWaitUntil([&] { return p->SendVideoFilterCommand("eq", "brightness", "0.1", 0); }))
        << p->LastErrMsg();
    // Commands while the decoding threads feed (and may rebuild) the graphs.
    int ok = 0;
    for (int i = 0; i < 40 && p->PlayState() != TPlayState::psEnd; ++i) {
        ok += p->SendVideoFilterCommand("eq", "contrast", i % 2 ? "1.2" : "1.0", 0);
        ok += p->SendAudioFilterCommand("volume", "volume", i % 2 ? "0.5" : "1.0", 0);
        ok += p->QueueVideoFilterCommand("eq", "gamma", "1.1", 0, 0.5);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_GT(ok, 0);
    EXPECT_FALSE(p->SendVideoFilterCommand("nosuchfilter", "x", "", 0));
    EXPECT_NE(p->LastErrMsg().find("avfilter_graph_send_command() failed"), std::string::npos) << p->LastErrMsg();
    p->Stop(true);
}

TEST_F(PlayerDisplayTest, AudioDisplaysCycleAndDrawWhilePlaying) {
    std::string file = AVClip();
    auto p = NewPlayer();
    ASSERT_TRUE(p->Open(file, 0, "")) << p->LastErrMsg();
    const TShowMode order[] = {TShowMode::smWaves, TShowMode::smRDFT, TShowMode::smNone, TShowMode::smVideo};
    for (TShowMode m : order) {
        p->ToggleAudioDisplay();
        EXPECT_EQ(p->ShowMode(), m);
        // Each display is drawn at least once (positions come from the display).
        const int64_t before = p->CurrentPTS();
        PlayWaitUntil([&] { return p->CurrentPTS() != before || p->PlayState() == TPlayState::psEnd; }, 3000);
    }
    p->Stop(true);
}

TEST_F(PlayerDisplayTest, SpectrumDrawsEveryChannelCountToTheEnd) {
    // The spectrum transforms up to two channels, each into its own aligned
    // output; a sound-only file is drawn by the display all along.
    struct Case {
        const char* name;
        const char* args;
    } cases[] = {
        {"ffplay-mono.wav", "-f lavfi -i sine=frequency=440:sample_rate=22050:duration=0.6"},
        {"ffplay-stereo.wav", "-f lavfi -i sine=frequency=440:sample_rate=22050:duration=0.6 -ac 2"},
        {"ffplay-6ch.wav", "-f lavfi -i sine=frequency=440:sample_rate=22050:duration=0.6 -ac 6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = testsupport::MakeFixture(c.name, c.args);
        auto p = NewPlayer();
        p->SetShowModeValue(TShowMode::smRDFT);
        ASSERT_TRUE(p->Open(file, 0, "")) << p->LastErrMsg();
        EXPECT_EQ(p->ShowMode(), TShowMode::smRDFT);
        ASSERT_TRUE(PlayWaitUntil([&] { return p->PlayState() == TPlayState::psEnd; })) << p->LastErrMsg();
        EXPECT_EQ(p->ShowMode(), TShowMode::smRDFT); // the transform did not fail
        p->Stop(true);
    }
}

TEST_F(PlayerDisplayTest, SettersOnAPlayingFileAndFreeingItArePlain) {
    std::string file = AVClip();
    for (int round = 0; round < 3; ++round) {
        auto p = NewPlayer();
        ASSERT_TRUE(p->Open(file, 0, "")) << p->LastErrMsg();
        std::atomic<bool> stop{false};
        std::thread setter([&] {
            for (int i = 0; !stop; ++i) {
                p->SetPlaybackSpeed(i % 2 ? 1.5 : 1.0);
                p->SetAudioPitch(i % 2 ? 1.2f : 1.0f);
                p->SetSyncType(i % 3 ? Tav_sync_type::stAudio : Tav_sync_type::stExternal);
                p->SetBackColor(uint32_t(i));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        PlayWaitUntil([&] { return p->CurrentPTS() > 100000 * round || p->PlayState() == TPlayState::psEnd; }, 5000);
        stop = true;
        setter.join();
        p.reset(); // stops and frees a playing player
    }
}

TEST_F(PlayerDisplayTest, RelativeSeekAndStepOnAPausedFile) {
    std::string file = AVClip();
    auto p = NewPlayer();
    ASSERT_TRUE(p->Open(file, 0, "-pause")) << p->LastErrMsg();
    plat::TBitmap* bmp = nullptr;
    int64_t pts = -1;
    ASSERT_TRUE(PlayWaitUntil([&] { return p->CurrentFrame(bmp, pts); }));
    EXPECT_EQ(pts, 0);
    p->Seek(0.5, TSeekFlags{}, true);
    ASSERT_TRUE(PlayWaitUntil([&] { return p->CurrentFrame(bmp, pts) && pts >= 400000; })) << pts;
    EXPECT_LE(pts, 600000);
    EXPECT_TRUE(p->Paused());
    const int64_t before = pts;
    p->StepToNextFrame();
    ASSERT_TRUE(PlayWaitUntil([&] { return p->CurrentFrame(bmp, pts) && pts > before && p->Paused(); })) << pts;
    EXPECT_EQ(pts, before + 100000);
    ASSERT_TRUE(PlayWaitUntil([&] { return CountState(TPlayState::psStep) == 1; }));
    p->Stop(true);
}
