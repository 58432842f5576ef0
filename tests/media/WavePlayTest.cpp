// The wave player against SDL's "disk" audio driver, which writes every byte
// it plays into the file named by SDL_DISKAUDIOFILE.
#include "media/WavePlay.h"
#include "tests/support/MediaFixture.h"
#include "tests/support/ThreadState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Polls `cond` every millisecond for up to 20 s.
bool WaveWaitUntil(const std::function<bool()>& cond) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return cond();
}

// A 16-bit "tone" whose samples are never 0 (0 is the silence the device
// plays while no buffer is queued), so the played stream can be found in the
// file: sample k is 1 + k mod 30000.
struct ToneSource {
    std::atomic<int> calls{0};
    std::atomic<int64_t> samples{0};
    // While `hold` is set, the first call waits until it is cleared.
    std::mutex m;
    std::condition_variable cv;
    bool hold = false;

    static int16_t Sample(int64_t k) { return int16_t(1 + k % 30000); }
};

extern "C" void ToneCallback(void* userdata, uint8_t* stream, int len) {
    auto* src = static_cast<ToneSource*>(userdata);
    if (src->calls.fetch_add(1) == 0) {
        std::unique_lock<std::mutex> lk(src->m);
        src->cv.wait(lk, [src] { return !src->hold; });
    }
    auto* out = reinterpret_cast<int16_t*>(stream);
    int64_t k = src->samples.load();
    for (int i = 0; i < len / 2; ++i)
        out[i] = ToneSource::Sample(k + i);
    src->samples.store(k + len / 2);
}

class WavePlayTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = testsupport::MakeTempDir("waveplay");
        file_ = dir_ + "out.raw";
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", file_.c_str(), 1);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    TFF_AudioSpec Spec(int freq, uint16_t format, uint8_t channels, ToneSource* src = nullptr) {
        TFF_AudioSpec s{};
        s.freq = freq;
        s.format = format;
        s.channels = channels;
        s.callback = src ? ToneCallback : nullptr;
        s.userdata = src;
        return s;
    }

    std::vector<int16_t> FileSamples() {
        std::ifstream f(file_, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        std::vector<int16_t> s(bytes.size() / 2);
        std::memcpy(s.data(), bytes.data(), s.size() * 2);
        return s;
    }

    std::string dir_, file_;
};

TEST_F(WavePlayTest, RefusesChannelCountsAndFormatsItCannotPlay) {
    struct {
        uint8_t channels;
        uint16_t format;
        const char* msg;
    } cases[] = {
        {3, 0x8010, "3 channels not support."},
        {5, 0x8010, "5 channels not support."},
        {8, 0x8010, "8 channels not support."},
        {2, 0x9010, "The audio format is not supported by the audio device."}, // big-endian
        {2, 0x0010, "The audio format is not supported by the audio device."}, // unsigned 16-bit
        {2, 0x8008, "The audio format is not supported by the audio device."}, // signed 8-bit
    };
    TWavePlayer player;
    for (auto& c : cases) {
        TFF_AudioSpec s = Spec(44100, c.format, c.channels);
        EXPECT_FALSE(player.Open(&s, &s));
        EXPECT_EQ(player.LastErrMsg(), c.msg);
        EXPECT_FALSE(player.Opened());
    }
}

TEST_F(WavePlayTest, FillsInDefaultsAndBufferSizes) {
    struct {
        int freq;
        uint16_t format;
        uint8_t channels;
        int wantFreq;
        uint16_t wantSamples;
        uint32_t wantSize;
    } cases[] = {
        {44100, 0x8010, 2, 44100, 2048, 8192},
        {22050, 0x8010, 2, 22050, 1024, 4096},
        {48000, 0x8010, 2, 48000, 4096, 16384},
        {0, 0, 0, 22050, 1024, 4096},
        {44100, 0x8120, 1, 44100, 2048, 8192},
        {8000, 0x0008, 6, 8000, 512, 3072},
        // 46 ms at 800 kHz would need 65536 sample frames, more than 16 bits hold.
        {800000, 0x8010, 1, 800000, 32768, 65536},
    };
    TWavePlayer player;
    for (auto& c : cases) {
        TFF_AudioSpec want = Spec(c.freq, c.format, c.channels);
        TFF_AudioSpec got{};
        ASSERT_TRUE(player.Open(&want, &got)) << c.freq << ": " << player.LastErrMsg();
        EXPECT_EQ(got.freq, c.wantFreq);
        EXPECT_EQ(got.format, c.format ? c.format : 0x8010);
        EXPECT_EQ(got.samples, c.wantSamples) << c.freq;
        EXPECT_EQ(got.size, c.wantSize) << c.freq;
        EXPECT_EQ(got.silence, c.format == 0x0008 ? 0x80 : 0);
        EXPECT_EQ(want.samples, got.samples);
        EXPECT_TRUE(player.Opened());
        EXPECT_TRUE(player.Paused());
        EXPECT_EQ(player.BufferSize(), c.wantSize);
        EXPECT_EQ(player.QueuedBuffers(), 4);
        player.Close();
        EXPECT_FALSE(player.Opened());
    }
}

// A player holds its refill thread only while its device is open: a job
// builds one whether or not it previews sound, so an unopened player must
// cost no thread, and Close (or a failed Open) gives the thread back.
TEST_F(WavePlayTest, HoldsARefillThreadOnlyWhileOpen) {
    ToneSource tone;
    const int before = testsupport::ProcessThreadCount();
    {
        std::vector<std::unique_ptr<TWavePlayer>> idle;
        for (int i = 0; i < 8; i++)
            idle.push_back(std::make_unique<TWavePlayer>());
        EXPECT_EQ(testsupport::ProcessThreadCount(), before) << "unopened players started threads";
        TFF_AudioSpec bad = Spec(44100, 0x8010, 3, &tone);
        EXPECT_FALSE(idle[0]->Open(&bad, &bad));
        EXPECT_EQ(testsupport::ProcessThreadCount(), before) << "a failed Open kept its thread";
        TFF_AudioSpec s = Spec(44100, 0x8010, 2, &tone);
        ASSERT_TRUE(idle[1]->Open(&s, &s)) << idle[1]->LastErrMsg();
        idle[1]->Resume();
        ASSERT_TRUE(WaveWaitUntil([&] { return tone.calls >= 2; })) << "the open player is not refilled";
        EXPECT_GT(testsupport::ProcessThreadCount(), before);
        idle[1]->Close();
        // SDL's own audio thread ends with the device.
        EXPECT_EQ(testsupport::WaitForThreadCountAtMost(before), before) << "Close kept the refill thread";
        ASSERT_TRUE(idle[2]->Open(&s, &s)) << idle[2]->LastErrMsg();
    }
    EXPECT_EQ(testsupport::WaitForThreadCountAtMost(before), before) << "the destructor kept a thread";
}

// The bytes the callback produced reach the output whole and in order, after
// the four buffers of silence that Open queues.
TEST_F(WavePlayTest, PlaysAGeneratedToneToTheDiskDriver) {
    ToneSource tone;
    int calls = 0;
    {
        TWavePlayer player;
        TFF_AudioSpec s = Spec(44100, 0x8010, 2, &tone);
        ASSERT_TRUE(player.Open(&s, &s)) << player.LastErrMsg();
        EXPECT_EQ(tone.calls, 0); // paused: nothing consumed yet
        player.Resume();
        EXPECT_FALSE(player.Paused());
        ASSERT_TRUE(WaveWaitUntil([&] { return tone.calls >= 12; }));
        player.Pause();
        EXPECT_TRUE(player.Paused());
        player.Close();
        calls = tone.calls;
    }
    std::vector<int16_t> played;
    for (int16_t v : FileSamples())
        if (v != 0) played.push_back(v);
    const int64_t perBuffer = 8192 / 2;
    // Every refill follows a finished buffer: the first four were silence,
    // the others (at least calls - 4) tone.
    EXPECT_GE(int64_t(played.size()), (calls - 4) * perBuffer);
    EXPECT_LE(int64_t(played.size()), tone.samples.load());
    bool same = true;
    for (size_t k = 0; k < played.size() && same; ++k)
        same = played[k] == ToneSource::Sample(int64_t(k));
    EXPECT_TRUE(same) << "the tone reached the output changed or out of order";
}

// Buffers that finish while the refill thread is busy are all refilled at its
// next wake, so four buffers stay in flight.
TEST_F(WavePlayTest, RefillsEveryFinishedBufferAfterABusySpell) {
    ToneSource tone;
    tone.hold = true;
    TWavePlayer player;
    TFF_AudioSpec s = Spec(44100, 0x8010, 2, &tone);
    ASSERT_TRUE(player.Open(&s, &s)) << player.LastErrMsg();
    player.Resume();
    // The first refill is held; meanwhile the device plays the other three
    // buffers out.
    ASSERT_TRUE(WaveWaitUntil([&] { return tone.calls == 1 && player.QueuedBuffers() == 0; }));
    {
        std::lock_guard<std::mutex> lk(tone.m);
        tone.hold = false;
    }
    tone.cv.notify_all();
    EXPECT_TRUE(WaveWaitUntil([&] { return player.QueuedBuffers() == 4; }))
        << "finished buffers were left unrefilled; calls " << tone.calls;
    EXPECT_GE(tone.calls, 4);
}

// Opening again while the refill thread is working, and destroying a player
// that is playing, touch no freed buffer.
TEST_F(WavePlayTest, ReopenAndDestroyWhilePlaying) {
    ToneSource tone;
    auto player = std::make_unique<TWavePlayer>();
    for (int freq : {44100, 8000, 22050}) {
        TFF_AudioSpec s = Spec(freq, 0x8010, 2, &tone);
        s.samples = 256;
        ASSERT_TRUE(player->Open(&s, &s)) << player->LastErrMsg();
        player->Resume();
        int before = tone.calls;
        ASSERT_TRUE(WaveWaitUntil([&] { return tone.calls >= before + 6; }));
        EXPECT_TRUE(player->Opened());
    }
    player.reset();
    int after = tone.calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(tone.calls, after) << "the callback ran after the player was destroyed";
}

} // namespace
