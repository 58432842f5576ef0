#include "media/FFBasePlay.h"

#include "engine/FFLoad.h"
#include "engine/MyUtils.h"
#include "media/FFBasePlayState.h"
#include "media/FFJoin.h"
#include "media/MemoryProtocol.h"
#include "media/SDLLoader.h"
#include "tests/media/TestDisplayPlayer.h"
#include "tests/support/LogCollector.h"
#include "tests/support/MediaFixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace ffplay;

namespace {

struct Fixtures {
    std::string av, twoAudio, rotated, sine;
};

const Fixtures& Media() {
    static const Fixtures f = [] {
        using testsupport::MakeFixture;
        Fixtures m;
        // Every picture a key frame, so a seek lands where it was asked to.
        m.av = MakeFixture("play-av.mkv", "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 "
                                          "-f lavfi -i sine=frequency=440:sample_rate=22050:duration=1 "
                                          "-c:v mpeg4 -g 1 -c:a pcm_s16le -shortest");
        m.twoAudio = MakeFixture("play-2a.mkv", "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 "
                                                "-f lavfi -i sine=frequency=440:sample_rate=22050:duration=1 "
                                                "-f lavfi -i sine=frequency=880:sample_rate=22050:duration=1 "
                                                "-map 0:v -map 1:a -map 2:a -c:v mpeg4 -g 1 -c:a pcm_s16le");
        std::string plain = MakeFixture("play-plain.mp4", "-f lavfi -i testsrc=size=64x48:rate=10:duration=0.5 "
                                                          "-c:v mpeg4");
        // The mp4 muxer writes a display matrix for the "rotate" tag on a copy.
        m.rotated = MakeFixture("play-rotated.mp4", "-i '" + plain + "' -c copy -metadata:s:v:0 rotate=90");
        m.sine = MakeFixture("play-sine.wav", "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1.5 "
                                              "-ac 2 -c:a pcm_s16le");
        return m;
    }();
    return f;
}

// The limit only keeps a fault from hanging the test: a slow machine under
// sanitizers may take many times longer than real time.
bool WaitUntil(const std::function<bool()>& pred, int timeoutMs = 60000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        PumpMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

int ThreadCount() {
    int n = 0;
    for (auto& e : fs::directory_iterator("/proc/self/task")) {
        (void)e;
        ++n;
    }
    return n;
}

class PlayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(FFLoader().Load(kLibPlayer)) << FFLoader().LastErrMsg();
        ASSERT_TRUE(FFLoader().Load(TLibrary::libSoundTouch)) << FFLoader().LastErrMsg();
    }
    // A player on SDL's headless drivers.
    std::unique_ptr<TTestDisplayPlayer> NewPlayer(const std::string& audioDriver = "dummy") {
        auto p = std::make_unique<TTestDisplayPlayer>();
        p->SetAudioDriver(audioDriver);
        p->SetVideoDriver("dummy");
        p->OnState = [this](TObject*, TPlayState s) {
            std::lock_guard<std::mutex> g(lock);
            states.push_back(s);
        };
        return p;
    }
    int CountState(TPlayState s) {
        std::lock_guard<std::mutex> g(lock);
        return int(std::count(states.begin(), states.end(), s));
    }
    std::mutex lock;
    std::vector<TPlayState> states;
};

// --- Queues, clocks, master clock ------------------------------------------

TEST_F(PlayerTest, PacketQueueAbortFlushAndSerials) {
    TPacketQueue q;
    ASSERT_EQ(packet_queue_init(&q), 0);
    packet_queue_start(&q);
    AVPacket* pkt = ff::av_packet_alloc();
    ASSERT_EQ(ff::av_new_packet(pkt, 100), 0);
    ASSERT_EQ(packet_queue_put(&q, pkt), 0);
    EXPECT_EQ(q.nb_packets, 1);
    EXPECT_EQ(q.size, 100 + int(sizeof(MyAVPacketList)));
    TClock clk;
    init_clock(&clk, &q.serial);
    set_clock(&clk, 1.0, q.serial);
    EXPECT_FALSE(std::isnan(get_clock(&clk)));
    int serialBefore = q.serial;
    packet_queue_flush(&q);
    EXPECT_EQ(q.nb_packets, 0);
    EXPECT_EQ(q.serial, serialBefore + 1);
    EXPECT_TRUE(std::isnan(get_clock(&clk))); // obsolete until set with the new serial
    EXPECT_EQ(packet_queue_get(&q, pkt, 0, nullptr), 0);

    int got = 2;
    std::thread reader([&] { got = packet_queue_get(&q, pkt, 1, nullptr); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    packet_queue_abort(&q);
    reader.join();
    EXPECT_EQ(got, -1);
    EXPECT_LT(packet_queue_put(&q, pkt), 0); // an aborted queue takes nothing
    EXPECT_EQ(q.nb_packets, 0);
    ff::av_packet_free(&pkt);
    packet_queue_destroy(&q);
}

TEST_F(PlayerTest, FrameQueueSizeKeepLastAndEof) {
    TPacketQueue q;
    ASSERT_EQ(packet_queue_init(&q), 0);
    packet_queue_start(&q);
    TFrameQueue f;
    ASSERT_EQ(frame_queue_init(&f, &q, 20, 1), 0);
    EXPECT_EQ(f.max_size, 16);
    ASSERT_NE(frame_queue_peek_writable(&f), nullptr);
    frame_queue_push(&f);
    EXPECT_EQ(frame_queue_nb_remaining(&f), 1);
    frame_queue_next(&f); // only marks the picture shown
    EXPECT_EQ(f.rindex_shown, 1);
    EXPECT_EQ(frame_queue_nb_remaining(&f), 0);
    EXPECT_EQ(f.size, 1);

    TFFFrame* got = reinterpret_cast<TFFFrame*>(1);
    std::thread reader([&] { got = frame_queue_peek_readable(&f); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
        std::lock_guard<std::mutex> g(q.mutex);
        q.eof = 1;
    }
    frame_queue_signal(&f);
    reader.join();
    EXPECT_EQ(got, nullptr);
    frame_queue_destroy(&f);
    packet_queue_destroy(&q);
}

TEST_F(PlayerTest, MasterClockFollowsTheOpenStreams) {
    AVStream* some = reinterpret_cast<AVStream*>(16);
    struct Case {
        int requested;
        bool video, audio;
        int effective;
    } cases[] = {
        {AV_SYNC_VIDEO_MASTER, true, true, AV_SYNC_VIDEO_MASTER},
        {AV_SYNC_VIDEO_MASTER, false, true, AV_SYNC_AUDIO_MASTER},
        {AV_SYNC_VIDEO_MASTER, false, false, AV_SYNC_EXTERNAL_CLOCK},
        {AV_SYNC_AUDIO_MASTER, true, true, AV_SYNC_AUDIO_MASTER},
        {AV_SYNC_AUDIO_MASTER, true, false, AV_SYNC_VIDEO_MASTER},
        {AV_SYNC_AUDIO_MASTER, false, false, AV_SYNC_EXTERNAL_CLOCK},
        {AV_SYNC_EXTERNAL_CLOCK, true, true, AV_SYNC_EXTERNAL_CLOCK},
    };
    for (const Case& c : cases) {
        auto is = std::make_unique<TVideoState>();
        is->av_sync_type = c.requested;
        is->video_st = c.video ? some : nullptr;
        is->audio_st = c.audio ? some : nullptr;
        EXPECT_EQ(get_master_sync_type(is.get()), c.effective) << c.requested << c.video << c.audio;
        EXPECT_TRUE(std::isnan(is->audio_clock)); // no audio frame handed to the device yet
    }
}

TEST_F(PlayerTest, ExternalClockSpeedOfRealTimeInputs) {
    struct Case {
        int packets;
        double expected;
    } cases[] = {{30, 1.010}, {5, 1.999}, {2, 1.999}};
    for (const Case& c : cases) {
        auto is = std::make_unique<TVideoState>();
        init_clock(&is->extclk, &is->extclk.serial);
        is->extclk.speed = 2.0;
        is->audio_stream = 0;
        is->audioq.nb_packets = c.packets;
        check_external_clock_speed(is.get());
        EXPECT_NEAR(is->extclk.speed, c.expected, 1e-9) << c.packets;
    }
}

TEST_F(PlayerTest, EventRingKeepsTheNewestAndRemovesByType) {
    TEventQueue q;
    SDL_Event e{};
    for (int i = 0; i < 200; ++i) {
        e.type = SDL_USEREVENT;
        e.user.code = i;
        q.Push(e);
    }
    EXPECT_EQ(q.Count(), 127);
    ASSERT_TRUE(q.Popup(e));
    EXPECT_EQ(e.user.code, 200 - 127);
    q.Reset();
    for (uint32_t t : {0x8000u, 0x8003u, 0x8004u}) {
        e.type = t;
        q.Push(e);
    }
    EXPECT_FALSE(q.Get(e, 0x8002));
    EXPECT_EQ(q.Count(), 3);
    ASSERT_TRUE(q.Get(e, 0x8003));
    ASSERT_TRUE(q.Popup(e));
    EXPECT_EQ(e.type, 0x8000u);
    ASSERT_TRUE(q.Popup(e));
    EXPECT_EQ(e.type, 0x8004u);
    EXPECT_FALSE(q.Popup(e));
}

// --- Options ---------------------------------------------------------------

TEST_F(PlayerTest, OptionRoutines) {
    auto p = NewPlayer();
    ASSERT_TRUE(p->ParseOptions("-codec:v h264 -c:a aac -y 480 -rdftspeed 40"));
    EXPECT_STREQ(p->ForcedCodecName('v'), "h264");
    EXPECT_STREQ(p->ForcedCodecName('a'), "aac");
    EXPECT_EQ(p->ScreenHeight(), 480);
    EXPECT_EQ(p->ScreenWidth(), 0);
    EXPECT_DOUBLE_EQ(p->RdftSpeed(), 0.04);
    struct Bad {
        const char* options;
        const char* message;
    } bad[] = {
        {"-codec h264", "No media specifier was specified in 'h264' in option 'codec'"},
        {"-codec:x h264", "Invalid media specifier 'x' in option 'codec:x'"},
        {"-f no_such_format", "Unknown input format: no_such_format"},
    };
    for (const Bad& b : bad) {
        EXPECT_FALSE(p->ParseOptions(b.options)) << b.options;
        EXPECT_NE(p->LastErrMsg().find(b.message), std::string::npos) << p->LastErrMsg();
    }
}

// The help lists the player's own options, then the codecs' and formats'
// decoding options.
TEST_F(PlayerTest, HelpListsThePlayersOptions) {
    auto p = NewPlayer();
    testsupport::TScopedLogCollector log;
    p->ParseOptions("-h"); // the help ends the parse
    EXPECT_TRUE(log.Contains("Movanta media components: player"));
    EXPECT_TRUE(log.Contains("Main options:"));
    EXPECT_TRUE(log.Contains("disable audio"));
    EXPECT_TRUE(log.Contains("AVCodecContext AVOptions:"));
    EXPECT_TRUE(log.Contains("AVFormatContext AVOptions:"));
}

// --- Playback ----------------------------------------------------------------

TEST_F(PlayerTest, PlaysToTheEndAndLeavesNoThreadBehind) {
    const std::string file = Media().av;
    {
        // Warm-up: threads of the process that start once (log worker).
        auto p = NewPlayer();
        ASSERT_TRUE(p->DoOpen(file, "", true)) << p->LastErrMsg();
        p->Stop(true);
    }
    const int before = ThreadCount();
    {
        std::lock_guard<std::mutex> g(lock);
        states.clear();
    }
    {
        auto p = NewPlayer();
        p->SetSyncType(Tav_sync_type::stVideo);
        ASSERT_TRUE(p->DoOpen(file, "", true)) << p->LastErrMsg();
        EXPECT_EQ(p->FileOpens, 1);
        EXPECT_TRUE(TFFBasePlayer::SDLEventThreadRunning());
        ASSERT_TRUE(WaitUntil([&] { return p->Shown > 1; }));
        // The audio device started before the video stream existed: the
        // master clock still follows the video stream.
        EXPECT_EQ(get_master_sync_type(p->VideoState()), AV_SYNC_VIDEO_MASTER);
        ASSERT_TRUE(WaitUntil([&] { return p->PlayState() == TPlayState::psEnd; }));
        EXPECT_GE(p->Shown, 8);
        EXPECT_NEAR(p->ShownPTS, 0.9, 0.01);
        p->Stop(true);
        EXPECT_EQ(p->PlayState(), TPlayState::psStop);
        EXPECT_EQ(p->VideoState(), nullptr);
        ASSERT_TRUE(WaitUntil([&] { return CountState(TPlayState::psStop) == 1; }));
        EXPECT_EQ(CountState(TPlayState::psPlay), 1);
        EXPECT_EQ(CountState(TPlayState::psEnd), 1);
    }
    EXPECT_FALSE(TFFBasePlayer::SDLEventThreadRunning());
    EXPECT_EQ(ThreadCount(), before);
}

TEST_F(PlayerTest, SeeksWhilePlayingAndWhilePaused) {
    auto p = NewPlayer();
    ASSERT_TRUE(p->DoOpen(Media().av, "", true)) << p->LastErrMsg();
    ASSERT_TRUE(WaitUntil([&] { return p->Shown > 1; }));

    int serial = p->ShownSerial;
    p->Seek(600000, {}, true);
    EXPECT_TRUE(WaitUntil([&] { return !p->Seeking(); }));
    ASSERT_TRUE(WaitUntil([&] { return p->ShownSerial != serial; }));
    // The seek landed at 0.6 s; the display may have dropped late pictures
    // since, but shows none from before the seek.
    EXPECT_EQ(p->FirstQueuedSerial.load(), p->ShownSerial.load());
    EXPECT_GE(p->FirstQueuedPTS, 0.6 - 1e-6);
    EXPECT_LE(p->FirstQueuedPTS, 0.75);
    EXPECT_GE(p->ShownPTS, 0.6 - 1e-6);

    p->Pause();
    ASSERT_TRUE(p->Paused());
    serial = p->ShownSerial;
    p->Seek(200000, {TSeekFlag::sfBackward}, true);
    // Paused: the next picture shown is the one at the new position.
    ASSERT_TRUE(WaitUntil([&] { return p->ShownSerial != serial; }))
        << "seek_paused " << p->VideoState()->seek_paused << ", pictures waiting "
        << frame_queue_nb_remaining(&p->VideoState()->pictq);
    EXPECT_NEAR(p->ShownPTS, 0.2, 1e-6);
    const int shown = p->Shown;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(p->Shown, shown); // and playback stays paused on it
    EXPECT_TRUE(p->Paused());

    p->Resume();
    ASSERT_TRUE(WaitUntil([&] { return p->PlayState() == TPlayState::psEnd; }));
    // A seek after the end plays again, to the end.
    p->Seek(500000, {}, true);
    EXPECT_NE(p->PlayState(), TPlayState::psEnd);
    ASSERT_TRUE(WaitUntil([&] { return p->PlayState() == TPlayState::psEnd; }));
}

// A player whose file-open event lasts until the decoder has queued the
// first picture: the play thread starts only after that (as on a slow
// machine, or with a caller's handler that takes its time).
class TSlowFileOpenPlayer : public TTestDisplayPlayer {
public:
    ~TSlowFileOpenPlayer() override { Stop(true); } // before its functions go

protected:
    void DoFileOpen() override {
        TTestDisplayPlayer::DoFileOpen();
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (FirstQueuedSerial < 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

// Opened paused, the player ends up paused on the first picture whatever
// its threads' order: also when the first picture is queued before the play
// thread starts, the pause comes after the play state.
TEST_F(PlayerTest, OpensPausedOnTheFirstPicture) {
    for (bool slowStart : {false, true}) {
        SCOPED_TRACE(slowStart ? "the play thread starts after the first picture" : "plain");
        {
            std::lock_guard<std::mutex> g(lock);
            states.clear();
        }
        std::unique_ptr<TTestDisplayPlayer> p = NewPlayer();
        if (slowStart) {
            p = std::make_unique<TSlowFileOpenPlayer>();
            p->SetAudioDriver("dummy");
            p->SetVideoDriver("dummy");
            p->OnState = [this](TObject*, TPlayState s) {
                std::lock_guard<std::mutex> g(lock);
                states.push_back(s);
            };
        }
        ASSERT_TRUE(p->DoOpen(Media().av, "-pause", true)) << p->LastErrMsg();
        ASSERT_TRUE(WaitUntil([&] { return p->PlayState() == TPlayState::psPause && p->Shown > 0; }))
            << "state " << int(p->PlayState()) << ", pictures shown " << p->Shown;
        EXPECT_NEAR(p->ShownPTS, 0.0, 1e-6);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_NEAR(p->ShownPTS, 0.0, 1e-6);
        EXPECT_TRUE(p->Paused());
        EXPECT_EQ(p->PlayState(), TPlayState::psPause);
        // The caller hears of the pause last (a state not yet delivered gives
        // way to a newer one).
        ASSERT_TRUE(WaitUntil([&] { return CountState(TPlayState::psPause) == 1; }));
        {
            std::lock_guard<std::mutex> g(lock);
            EXPECT_EQ(states.back(), TPlayState::psPause);
        }
        p->Resume();
        ASSERT_TRUE(WaitUntil([&] { return p->PlayState() == TPlayState::psEnd; }));
    }
}

TEST_F(PlayerTest, SwitchesTheAudioStream) {
    auto p = NewPlayer();
    ASSERT_TRUE(p->DoOpen(Media().twoAudio, "", true)) << p->LastErrMsg();
    EXPECT_EQ(p->AudioStreamIndex(), 1);
    EXPECT_TRUE(p->SetAudioStreamIndex(2)) << p->LastErrMsg();
    EXPECT_EQ(p->AudioStreamIndex(), 2);
    EXPECT_NE(p->AudioDeviceID(), 0u);
    EXPECT_FALSE(p->SetAudioStreamIndex(-1));
    EXPECT_EQ(p->LastErrMsg(), "the stream index is invalid.");
    EXPECT_FALSE(p->SetAudioStreamIndex(0));
    EXPECT_EQ(p->LastErrMsg(), "the stream type is not matched.");
    EXPECT_EQ(p->AudioStreamIndex(), 2);
    // Also after a switch at the end of the input the file ends.
    ASSERT_TRUE(WaitUntil([&] { return p->PlayState() == TPlayState::psEnd; }));
}

// A file with two sound streams and a subtitle stream.
std::string TwoAudioAndSubtitles() {
    const std::string srt = testsupport::FixtureDir() + "play-subs.srt";
    if (!fs::exists(srt)) {
        const std::string tmp = srt + ".tmp" + std::to_string(getpid());
        std::ofstream(tmp) << "1\n00:00:00,000 --> 00:00:00,500\nOne\n\n2\n00:00:00,500 --> 00:00:01,000\nTwo\n";
        fs::rename(tmp, srt);
    }
    return testsupport::MakeFixture("play-2a-sub.mkv",
                                    "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 "
                                    "-f lavfi -i sine=frequency=440:sample_rate=22050:duration=1 "
                                    "-f lavfi -i sine=frequency=880:sample_rate=22050:duration=1 -i '" +
                                        srt +
                                        "' -map 0:v -map 1:a -map 2:a -map 3:s -c:v mpeg4 -g 1 -c:a pcm_s16le "
                                        "-c:s subrip");
}

// The end of the play range stops the file by itself (rtStop): the play
// thread frees the state while the caller switches streams, which must
// either reach the open file or find it gone, never a freed one.
TEST_F(PlayerTest, StreamSwitchesWhileTheFileStopsByItself) {
    const std::string file = TwoAudioAndSubtitles();
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        auto p = NewPlayer();
        p->SetRepeatType(TRepeatType::rtStop);
        ASSERT_TRUE(p->DoOpen(file, "-t 0.3", true)) << p->LastErrMsg();
        ASSERT_EQ(p->SubtitleStreamIndex(), 3);
        int switches = 0;
        for (int i = 0; p->VideoState() && i < 100000; ++i) {
            if (round % 2 == 0)
                p->SetAudioStreamIndex(1 + i % 2);
            else
                p->SetSubtitleStreamIndex(i % 2 ? 3 : -1);
            ++switches;
            // Room for the play thread to show pictures and reach the end.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_GT(switches, 0);
        ASSERT_TRUE(WaitUntil([&] { return p->VideoState() == nullptr; }));
        p->Stop(true);
    }
}

// The samples of a 16-bit stereo file that SDL's disk driver wrote.
std::vector<int16_t> ReadSamples(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

// Stereo frames of the left channel at or above the silence level.
bool Loud(const std::vector<int16_t>& s, size_t frame) {
    return std::abs(s[frame * 2]) >= 64;
}

// Where the tone starts and ends in the device's output, and how long it
// sounds: a gap of silence in the middle (the device ran dry while a slow
// machine decoded) is not part of the tone's time.
struct ToneSpan {
    size_t first = 0, last = 0; // frames
    double seconds = 0;
};
ToneSpan FindTone(const std::vector<int16_t>& s) {
    constexpr size_t kGap = 256; // frames; a tone never stays this long near zero
    const size_t frames = s.size() / 2;
    ToneSpan t;
    while (t.first < frames && !Loud(s, t.first))
        ++t.first;
    t.last = frames;
    while (t.last > t.first && !Loud(s, t.last - 1))
        --t.last;
    size_t sounding = 0, quiet = 0;
    for (size_t i = t.first; i < t.last; ++i) {
        if (Loud(s, i)) {
            sounding += quiet < kGap ? quiet + 1 : 1;
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    t.seconds = double(sounding) / 44100;
    return t;
}

TEST_F(PlayerTest, PlaysFasterWithThePitchKept) {
    const std::string out = testsupport::MakeTempDir("player-speed") + "disk.raw";
    setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
    {
        auto p = NewPlayer("disk");
        p->SetSyncType(Tav_sync_type::stExternal);
        p->SetPlaybackSpeed(1.5);
        ASSERT_TRUE(p->DoOpen(Media().sine, "", true)) << p->LastErrMsg();
        ASSERT_TRUE(WaitUntil([&] { return p->PlayState() == TPlayState::psEnd; }));
        // The device plays what it still holds, then silence (0.25 s of it
        // after the tone ends the wait).
        WaitUntil([&] {
            std::vector<int16_t> s = ReadSamples(out);
            ToneSpan t = FindTone(s);
            return t.last > t.first && s.size() / 2 - t.last >= 44100 / 4;
        });
        p->Stop(true);
    }
    unsetenv("SDL_DISKAUDIOFILE");
    std::vector<int16_t> s = ReadSamples(out); // interleaved stereo, 44100 Hz
    const ToneSpan t = FindTone(s);
    ASSERT_GT(t.last, t.first);
    EXPECT_NEAR(t.seconds, 1.5 / 1.5, 0.12);
    // Zero crossings of the left channel: the tone is still 440 Hz.
    int crossings = 0;
    for (size_t i = t.first + 1; i < t.last; ++i)
        if ((s[(i - 1) * 2] < 0) != (s[i * 2] < 0)) ++crossings;
    EXPECT_NEAR(crossings / 2.0 / t.seconds, 440.0, 25.0);
}

TEST_F(PlayerTest, FailingOpensAreReported) {
    auto p = NewPlayer();
    const std::string missing = testsupport::MakeTempDir("player-missing") + "missing.mkv";
    std::atomic<int> failed{0};
    p->OnOpenFailed = [&](TObject*) { failed++; };
    EXPECT_FALSE(p->DoOpen(missing, "", true));
    EXPECT_NE(p->LastErrMsg().find("No such file or directory"), std::string::npos) << p->LastErrMsg();
    EXPECT_EQ(p->PlayState(), TPlayState::psStop);
    ASSERT_TRUE(WaitUntil([&] { return failed == 1; }));

    // Without waiting, the failure comes later, once.
    EXPECT_TRUE(p->DoOpen(missing, "", false));
    ASSERT_TRUE(WaitUntil([&] { return failed == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    PumpMessages();
    EXPECT_EQ(failed, 2);
    EXPECT_EQ(p->VideoState(), nullptr);

    EXPECT_FALSE(p->DoOpen(Media().av, "-an -vn", true));
    EXPECT_EQ(p->LastErrMsg(), "Cannot disable audio and video/display at the same time.");
}

// A FIFO (or any name that is not a regular file) would block FFmpeg's open
// until a writer comes, where neither the read time-out nor Stop reach it:
// it is refused, by both opens. A watchdog plays the writer when the open
// hangs, so that a fault fails the test instead of hanging it.
TEST_F(PlayerTest, NamesThatAreNotRegularFilesAreRefused) {
    const std::string dir = testsupport::MakeTempDir("player-fifo");
    const std::string fifo = dir + "fifo.wav";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> done{false}, released{false};
    std::thread watchdog([&] {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        while (!done) {
            // Opens only while a reader waits in its open; closing ends its reads.
            int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                released = true;
                close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    struct Join {
        std::atomic<bool>& done;
        std::thread& t;
        ~Join() {
            done = true;
            t.join();
        }
    } join{done, watchdog};
    std::atomic<int> failed{0};
    for (const std::string& name : {fifo, "file:" + fifo, dir}) {
        SCOPED_TRACE(name);
        auto p = NewPlayer();
        p->OnOpenFailed = [&](TObject*) { failed++; };
        EXPECT_FALSE(p->DoOpen(name, "", true));
        EXPECT_NE(p->LastErrMsg().find("not a regular file"), std::string::npos) << p->LastErrMsg();
        const int before = failed;
        ASSERT_TRUE(p->DoOpen(name, "", false)) << p->LastErrMsg(); // TryOpen
        ASSERT_TRUE(WaitUntil([&] { return failed == before + 1; }));
        EXPECT_NE(p->LastErrMsg().find("not a regular file"), std::string::npos) << p->LastErrMsg();
        p->Stop(true);
        EXPECT_EQ(p->VideoState(), nullptr);
    }
    EXPECT_FALSE(released) << "an open waited for a writer";
}

TEST_F(PlayerTest, StopEndsAnOpenInProgress) {
    // The stop lands before, during and after the read thread hands the
    // opened file to playback (where a quit posted too early was lost).
    for (int delayMs : {0, 1, 2, 3, 4, 6, 8, 10, 12, 15, 20, 25, 30, 40}) {
        auto p = NewPlayer();
        p->SetTriggerEventInMainThread(false);
        ASSERT_TRUE(p->DoOpen(Media().av, "", false)) << p->LastErrMsg();
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        p->Stop(true); // whether the open got through or not, nothing is left
        EXPECT_EQ(p->VideoState(), nullptr) << delayMs;
        EXPECT_EQ(p->PlayState(), TPlayState::psStop) << delayMs;
    }
}

TEST_F(PlayerTest, ReadTimeOutEndsPlaybackWithAnError) {
    // A server that sends the first part of a WAV file and then goes quiet.
    std::ifstream in(Media().sine, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bytes.resize(44 + 44100 * 4 / 5); // header and 0.2 s
    int srv = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(srv, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(srv, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    socklen_t len = sizeof(addr);
    getsockname(srv, reinterpret_cast<sockaddr*>(&addr), &len);
    ASSERT_EQ(listen(srv, 1), 0);
    std::atomic<bool> done{false};
    struct Joiner {
        std::atomic<bool>& done;
        std::thread& t;
        int srv;
        ~Joiner() {
            done = true;
            shutdown(srv, SHUT_RDWR); // an accept still waiting returns
            if (t.joinable()) t.join();
            close(srv);
        }
    };
    std::thread server;
    Joiner joiner{done, server, srv};
    server = std::thread([&] {
        int c = accept(srv, nullptr, nullptr);
        if (c < 0) return;
        (void)!write(c, bytes.data(), bytes.size());
        while (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        close(c);
    });

    auto p = NewPlayer();
    p->SetReadTimeout(400);
    std::atomic<int> errors{0};
    p->OnError = [&](TObject*, TErrorType, const std::string&) { errors++; };
    const std::string url = "tcp://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    ASSERT_TRUE(p->DoOpen(url, "", true)) << p->LastErrMsg();
    // Playback ends (psStop), not endless play, and the time-out is an error.
    ASSERT_TRUE(WaitUntil([&] { return CountState(TPlayState::psStop) == 1; }));
    EXPECT_EQ(errors, 1);
    EXPECT_NE(p->LastErrMsg().find("error while reading file"), std::string::npos) << p->LastErrMsg();
    p->Stop(true);
}

// The program's own inputs play like files: an event stream serving a file's
// bytes (its I/O context is given back when the player closes) and a joiner
// of that file. A stale event stream fails the open with a text.
TEST_F(PlayerTest, PlaysTheProgramsOwnInputs) {
    ASSERT_TRUE(RegisterEventStreamProtocol(false));
    RegisterJoinerInput();
    std::ifstream in(Media().av, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());

    uint64_t staleId = 0;
    {
        plat::TMemoryStream data(bytes);
        TCustomEventStream es;
        es.SetTriggerEventInMainThread(false);
        std::atomic<int> opens{0}, closes{0};
        es.SetOnOpen([&](TObject*, void*, const std::string&, int) { return ++opens, true; });
        es.SetOnClose([&](TObject*) { ++closes; });
        es.SetOnRead([&](TObject*, void* buf, int32_t n) { return data.Read(buf, n); });
        es.SetOnSeek([&](TObject*, int64_t off, plat::TSeekOrigin o) { return data.Seek(off, o); });
        staleId = es.StreamId();
        auto p = NewPlayer();
        p->SetSyncType(Tav_sync_type::stVideo); // no picture dropped on a slow machine
        ASSERT_TRUE(p->DoOpen(es.URL(), "", true)) << p->LastErrMsg();
        ASSERT_TRUE(WaitUntil([&] { return p->PlayState() == TPlayState::psEnd; }));
        EXPECT_GE(p->Shown, 8);
        p->Stop(true);
        EXPECT_EQ(opens, 1);
        EXPECT_EQ(closes, 1);
        EXPECT_FALSE(es.Opened());
    }
    {
        TVIDadeva joiner;
        ASSERT_GE(joiner.Add(Media().av), 0) << joiner.LastErrMsg();
        auto p = NewPlayer();
        p->SetSyncType(Tav_sync_type::stVideo);
        ASSERT_TRUE(p->DoOpen(joiner.InputName(), "-f ffjoin", true)) << p->LastErrMsg();
        ASSERT_TRUE(WaitUntil([&] { return p->PlayState() == TPlayState::psEnd; }));
        EXPECT_GE(p->Shown, 8);
        p->Stop(true);
        EXPECT_FALSE(joiner.Locked());
    }
    auto p = NewPlayer();
    EXPECT_FALSE(p->DoOpen(EventStreamURL(staleId), "", true));
    EXPECT_NE(p->LastErrMsg().find(EventStreamURL(staleId)), std::string::npos) << p->LastErrMsg();
}

TEST_F(PlayerTest, RotationAndCropFilters) {
    struct Case {
        const char* options;
        const char* renderHint;
        const char* present;
        const char* absent;
    } cases[] = {
        {"-an", "", "ffplay_transpose", "ffplay_crop"},
        {"-an -noautorotate", "", nullptr, "ffplay_transpose"},
        {"-an", "software", "ffplay_crop", nullptr},
    };
    for (const Case& c : cases) {
        auto p = NewPlayer();
        ASSERT_TRUE(p->InitSDL()) << p->LastErrMsg();
        ff::SDL_SetHint("SDL_RENDER_DRIVER", c.renderHint);
        ASSERT_TRUE(p->DoOpen(Media().rotated, c.options, true)) << p->LastErrMsg();
        ASSERT_TRUE(WaitUntil([&] { return p->Shown > 0; })) << c.options;
        // The picture is rotated to 48x64 by the graph only when asked.
        AVFilterGraph* g = p->VideoState()->vgraph;
        ASSERT_NE(g, nullptr);
        std::vector<std::string> names;
        for (unsigned i = 0; i < g->nb_filters; ++i)
            names.push_back(g->filters[i]->name);
        auto has = [&](const char* n) { return std::find(names.begin(), names.end(), n) != names.end(); };
        if (c.present) {
            EXPECT_TRUE(has(c.present)) << c.options << " " << c.renderHint;
        }
        if (c.absent) {
            EXPECT_FALSE(has(c.absent)) << c.options << " " << c.renderHint;
        }
        p->Stop(true);
    }
    ff::SDL_SetHint("SDL_RENDER_DRIVER", "");
}

} // namespace
