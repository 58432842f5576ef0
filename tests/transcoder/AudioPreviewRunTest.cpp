// The audio preview during real conversions through the encoder component:
// the output sound reaches the sound device (SDL's "disk" driver, which
// writes every byte it plays into a file), and a task stopped while its
// preview plays ends without waiting for the device.
#include "transcoder/FFEncode.h"
#include "engine/FFEntryPoints.h"
#include "engine/FFLoad.h"
#include "transcoder/FFmpegInternal.h"
#include "media/WavePlay.h"
#include "tests/support/FFTestEnv.h"
#include "tests/support/FakeNodes.h"
#include "tests/support/MediaFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace testsupport;

namespace {

constexpr int kRate = 48000;
// Read in real time from the start (no initial burst to speak of), so that
// the preview plays while the task runs. One thread per codec and graph: the
// libraries' own threads are invisible to the thread checker.
const std::string kHead = "-y -filter_threads 1 -threads 1 -re -readrate_initial_burst 0.01 -i \"";

// A short A/V input: a 440 Hz mono tone beside a tiny picture.
std::string PreviewAvFixture() {
    return MakeFixture("preview_av.mkv", "-f lavfi -i testsrc=size=64x48:rate=10:duration=3 -f lavfi -i "
                                         "sine=frequency=440:duration=3:sample_rate=48000 -c:v mpeg4 -c:a pcm_s16le");
}

std::vector<int16_t> ReadPcm(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> pcm(bytes.size() / 2);
    if (!pcm.empty()) memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    return pcm;
}

bool AnySound(const std::string& file) {
    for (int16_t s : ReadPcm(file))
        if (s != 0) return true;
    return false;
}

class AudioPreviewRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(LoadFFmpeg()) << FFLoader().LastErrMsg();
        dir_ = MakeTempDir("previewrun");
        device_file_ = dir_ + "device.raw";
        // The sound system starts with the first player of this program and
        // stops with the last, so every test opens its own device file.
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", device_file_.c_str(), 1);
        // The device plays faster than real time (a 1024-frame block every
        // 5 ms), so that what it hears does not hang on how fast its thread
        // runs on a loaded machine: everything the task previews reaches the
        // file, with silence where the feed had nothing yet.
        setenv("SDL_DISKAUDIODELAY", "5", 1);
        // The sound system stays started for the test, as after a program's
        // first preview: started with the first device, it loads SDL, which
        // under the sanitizers takes longer than the short conversions here.
        ASSERT_TRUE(FFLoader().Load(TLibrary::SDL2)) << FFLoader().LastErrMsg();
        sdl_loaded_ = true;
        ASSERT_EQ(ff::SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << ff::SDL_GetError();
        sdl_audio_ = true;
        enc_ = std::make_unique<TZOVudodir>();
        ASSERT_TRUE(enc_->LoadAVLib(""));
        enc_->SetTriggerEventInMainThread(false);
        enc_->SetPreviewAudio(true);
        enc_->SetOnTerminate([this](TObject*, const TTerminateInfo& t) {
            if (t.TaskIndex < 0) {
                all_ended_ = true;
                return;
            }
            ended_++;
            finished_ = t.Finished && !t.Exception;
        });
    }
    void TearDown() override {
        enc_.reset();
        if (sdl_audio_) ff::SDL_QuitSubSystem(SDL_INIT_AUDIO);
        if (sdl_loaded_) FFLoader().Unload(TLibrary::SDL2);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    std::string dir_, device_file_;
    std::unique_ptr<TZOVudodir> enc_;
    std::atomic<int> ended_{0};
    std::atomic<bool> finished_{false};
    std::atomic<bool> all_ended_{false};
    bool sdl_loaded_ = false, sdl_audio_ = false;
};

// What the device heard: frames with sound, sign changes within sound (a zero
// sample of the tone itself does not break a run, a gap of silence does) and
// whether both channels always carried the same sample.
struct Heard {
    int64_t sounding = 0, crossings = 0;
    bool channels_equal = true;
};

Heard Analyse(const std::vector<int16_t>& pcm) {
    Heard h;
    int16_t prev = 0;
    int zeros = 0;
    for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
        if (pcm[i] != pcm[i + 1]) h.channels_equal = false;
        if (pcm[i] == 0) {
            if (++zeros > 8) prev = 0;
            continue;
        }
        zeros = 0;
        h.sounding++;
        if (prev != 0 && (prev < 0) != (pcm[i] < 0)) h.crossings++;
        prev = pcm[i];
    }
    return h;
}

// A conversion read in real time plays its output sound: 16-bit stereo at
// the output's rate (the tone on both channels), the 440 Hz tone and no more
// sound than the task has converted so far; whether the output sound is
// converted for the device (mono) or handed on as it is (16-bit stereo). The
// task runs until half a second of sound was heard, however late the
// device's thread runs on a loaded machine, and is stopped then.
TEST_F(AudioPreviewRunTest, ConversionPlaysItsOutputSound) {
    struct Case {
        const char* name;
        const char* audio; // output audio options
    } cases[] = {
        {"mono, converted for the device", "-c:a pcm_s16le"},
        {"16-bit stereo, handed on as it is", "-c:a pcm_s16le -ac 2"},
    };
    const std::string in = MakeFixture("preview_av_long.mkv",
                                       "-f lavfi -i testsrc=size=64x48:rate=10:duration=30 -f lavfi -i "
                                       "sine=frequency=440:duration=30:sample_rate=48000 -c:v mpeg4 -c:a pcm_s16le");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        enc_->ClearTasks();
        ended_ = 0;
        all_ended_ = false;
        std::filesystem::remove(device_file_);
        const std::string out = dir_ + "out.mkv";
        ASSERT_GE(enc_->AddTask(kHead + in + "\" -threads 1 -c:v mpeg4 " + c.audio + " \"" + out + "\""), 0)
            << enc_->LastErrMsg();
        const auto started = std::chrono::steady_clock::now();
        enc_->Start(1);
        ASSERT_TRUE(WaitUntil([&] { return Analyse(ReadPcm(device_file_)).sounding >= kRate / 2 || ended_.load() > 0; },
                              120000));
        ASSERT_EQ(ended_.load(), 0) << "the task ended before half a second of its sound was heard";
        enc_->Stop(true);
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        ASSERT_TRUE(WaitUntil([&] { return all_ended_.load(); }, 120000));
        EXPECT_EQ(ended_.load(), 1);

        // The task's end closed the device, and with it the file.
        const std::vector<int16_t> pcm = ReadPcm(device_file_);
        ASSERT_FALSE(pcm.empty()) << "nothing reached the device";
        EXPECT_EQ(pcm.size() % 2, 0u);
        const Heard h = Analyse(pcm);
        EXPECT_TRUE(h.channels_equal);
        EXPECT_GE(h.sounding, kRate / 2);
        // Read in real time, the task cannot have converted more sound than
        // the time it ran.
        EXPECT_LE(h.sounding, int64_t(elapsed * kRate) + kRate / 10);
        const double hz = h.crossings / 2.0 / (double(h.sounding) / kRate);
        EXPECT_GT(hz, 420);
        EXPECT_LT(hz, 460);
    }
}

// Stopping a task while its preview plays: the stop returns, the task ends
// (not finished) and its end is announced; also when the task was paused.
TEST_F(AudioPreviewRunTest, StopWhilePlayingEndsTheTask) {
    struct Case {
        const char* name;
        bool pause_first;
        bool wait_for_stop;
    } cases[] = {
        {"Stop and wait", false, true},
        {"Stop without waiting", false, false},
        {"paused, then Stop and wait", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        enc_->ClearTasks();
        ended_ = 0;
        all_ended_ = false;
        finished_ = true;
        std::filesystem::remove(device_file_);
        const std::string out = dir_ + "stop.mkv";
        ASSERT_GE(enc_->AddTask(kHead + PreviewAvFixture() + "\" -threads 1 -c:v mpeg4 -c:a pcm_s16le \"" + out + "\""),
                  0)
            << enc_->LastErrMsg();
        enc_->Start(1);
        ASSERT_TRUE(WaitUntil([&] { return AnySound(device_file_) || ended_.load() > 0; }, 60000));
        ASSERT_EQ(ended_.load(), 0) << "the task ended before its preview played";
        TFFmpegPtr task = enc_->FFmpegs(0);
        ASSERT_TRUE(task);
        EXPECT_TRUE(task->FWavePlayer->Opened());
        if (c.pause_first) {
            enc_->Pause();
            ASSERT_TRUE(WaitUntil([&] { return task->FWavePlayer->Paused(); }, 60000));
        }
        // A stop that never returns fails here rather than hanging the run.
        std::atomic<bool> returned{false};
        std::thread stopper([&] {
            enc_->Stop(c.wait_for_stop);
            returned = true;
        });
        if (!WaitUntil([&] { return returned.load(); }, 120000)) {
            std::fprintf(stderr, "%s: Stop did not return\n", c.name);
            std::_Exit(1);
        }
        stopper.join();
        if (c.wait_for_stop) {
            EXPECT_TRUE(task->Terminated());
        }
        ASSERT_TRUE(WaitUntil([&] { return all_ended_.load(); }, 120000));
        EXPECT_EQ(ended_.load(), 1);
        EXPECT_FALSE(finished_.load());
        EXPECT_FALSE(task->FWavePlayer->Opened());
    }
}

} // namespace
