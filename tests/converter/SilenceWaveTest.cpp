// The silent-track generator: the files it writes (read back with ffprobe
// and the ffmpeg tool), generations back to back, a call while one runs,
// reports that are not the end of the running generation, and failures.
#include "converter/core/Form_WAVEFILE.h"
#include "engine/MyUtils.h"
#include "transcoder/FFEncode.h"
#include "media/WaveInput.h"

#include "platform/Files.h"
#include "tests/support/MediaFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int kWait = 120000; // ms, generous for a slow machine

struct TProbe {
    double duration = -1;
    std::string codec;
    int channels = 0;
    int rate = 0;
};

TProbe SilenceProbe(const std::string& file) {
    std::string out;
    TProbe p;
    if (testsupport::RunCommand("ffprobe -v error -select_streams a:0 -show_entries "
                                "stream=codec_name,channels,sample_rate:format=duration -of default=nw=1 " +
                                    QuoteArg(file),
                                &out) != 0)
        return p;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(pos, end - pos);
        const size_t eq = line.find('=');
        if (eq != std::string::npos) {
            const std::string k = line.substr(0, eq), v = line.substr(eq + 1);
            if (k == "duration")
                p.duration = std::atof(v.c_str());
            else if (k == "codec_name")
                p.codec = v;
            else if (k == "channels")
                p.channels = std::atoi(v.c_str());
            else if (k == "sample_rate")
                p.rate = std::atoi(v.c_str());
        }
        pos = end + 1;
    }
    return p;
}

class SilenceWaveTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gen.FormCreate(""));
        dir = testsupport::MakeTempDir("silence_wave");
    }
    TForm_WAVEFILE gen;
    std::string dir;
};

TEST_F(SilenceWaveTest, HandlerFillsBlocksOfOnesAndEndsAfterTheLastBlock) {
    struct TRow {
        int32_t frame, channels, size;
        int result;
    };
    for (const TRow& r :
         {TRow{1, 2, 4096, 4096}, TRow{550000, 2, 4096, 4096}, TRow{7, 1, 2048, 2048}, TRow{550001, 2, 4096, -1}}) {
        std::vector<int16_t> buf(size_t(r.size / 2) + 4, int16_t(7));
        TInputWaveInfo info{};
        info.FrameNumber = r.frame;
        info.FrameSize = r.size;
        info.Channels = r.channels;
        info.SampleRate = 44100;
        info.SampleFormat = 16;
        EXPECT_EQ(TForm_WAVEFILE::WIAReadWaveData(nullptr, buf.data(), &info), r.result) << r.frame;
        if (r.result > 0) {
            for (size_t k = 0; k < size_t(r.size / 2); ++k)
                ASSERT_EQ(buf[k], 1) << r.frame << " at " << k;
            EXPECT_EQ(buf[size_t(r.size / 2)], 7) << "written past the block";
        }
    }
}

TEST_F(SilenceWaveTest, CommandLineKeepsTheFileNameOneArgument) {
    const std::string file = dir + "a \"b\" $(x); c.wav";
    const std::vector<std::string> args = SplitArgs(gen.CommandLine(file, "3.5"));
    const std::vector<std::string> want = {"-f", "waveinput",           "-ar", "44100", "-ac",
                                           "2",  "-sample_fmt",         "s16", "-t",    "3.5",
                                           "-i", gen.WIA().InputName(), "-y",  file};
    EXPECT_EQ(args, want);
    // Durations other than plain numbers never reach the command line.
    for (const char* bad : {"", "3;rm", "-1", "1e3", "1 -i x", "1.2.3"}) {
        EXPECT_THROW(gen.CommandLine(file, bad), std::exception) << bad;
        EXPECT_FALSE(gen.MakeSilenceWave(file, bad)) << bad;
        EXPECT_FALSE(gen.Busy());
    }
}

TEST_F(SilenceWaveTest, WritesAFileOfTheAskedLengthWithSamplesOfOne) {
    const std::string wav = dir + "t.wav";
    ASSERT_TRUE(gen.MakeSilenceWave(wav, "3.5")) << gen.LastError();
    EXPECT_TRUE(gen.Busy());
    ASSERT_TRUE(gen.WaitWhileBusy(kWait)) << gen.LastError();
    const TProbe p = SilenceProbe(wav);
    EXPECT_NEAR(p.duration, 3.5, 0.001);
    EXPECT_EQ(p.codec, "pcm_s16le");
    EXPECT_EQ(p.channels, 2);
    EXPECT_EQ(p.rate, 44100);
    const std::string raw = dir + "t.raw";
    ASSERT_EQ(testsupport::RunCommand("ffmpeg -nostdin -v error -y -i " + QuoteArg(wav) + " -f s16le " + QuoteArg(raw)),
              0);
    std::ifstream f(raw, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    ASSERT_EQ(bytes.size(), size_t(154350) * 4);
    for (size_t k = 0; k < bytes.size(); k += 2)
        ASSERT_TRUE(bytes[k] == 1 && bytes[k + 1] == 0) << "sample " << k / 2;
}

// Generations in a row, as the merge planning makes them: every wait ends
// only when its own file is complete, and no call finds the encoder still
// busy with the one before.
TEST_F(SilenceWaveTest, GenerationsBackToBackEachWaitForTheirOwnFile) {
    const std::vector<std::string> lengths = {"2.5", "0.5", "4", "1", "3"};
    for (int round = 0; round < 3; ++round)
        for (size_t k = 0; k < lengths.size(); ++k) {
            const std::string wav = dir + "row" + std::to_string(k) + ".wav";
            ASSERT_TRUE(gen.MakeSilenceWave(wav, lengths[k])) << k << ": " << gen.LastError();
            ASSERT_TRUE(gen.WaitWhileBusy(kWait)) << k << ": " << gen.LastError();
            // The file is complete when the wait ends: the task has ended,
            // the file does not grow afterwards, and its header tells its
            // full length.
            const int64_t size = plat::FileSize(wav);
            EXPECT_TRUE(gen.ZOVudodir1().Terminated()) << round << "/" << k << ": the task still runs";
            EXPECT_NEAR(SilenceProbe(wav).duration, std::atof(lengths[k].c_str()), 0.001) << round << "/" << k;
            EXPECT_EQ(plat::FileSize(wav), size) << round << "/" << k;
            std::remove(wav.c_str());
        }
}

TEST_F(SilenceWaveTest, ACallWhileOneRunsIsRefusedAndOtherReportsDoNotEndIt) {
    // Reports while nothing runs change nothing.
    gen.ZOVudodir1Terminate(nullptr, TTerminateInfo{-1, true, false, ""});
    gen.ZOVudodir1Terminate(nullptr, TTerminateInfo{0, true, false, ""});
    EXPECT_FALSE(gen.Busy());

    const std::string first = dir + "first.wav", second = dir + "second.wav";
    ASSERT_TRUE(gen.MakeSilenceWave(first, "2")) << gen.LastError();
    // No report is delivered before this thread waits: still busy.
    EXPECT_FALSE(gen.MakeSilenceWave(second, "1"));
    EXPECT_EQ(gen.LastError(), "A silent track is still being written.");
    // A task's own report is not the end of the run.
    gen.ZOVudodir1Terminate(nullptr, TTerminateInfo{0, false, true, "stale"});
    EXPECT_TRUE(gen.Busy());
    ASSERT_TRUE(gen.WaitWhileBusy(kWait)) << gen.LastError();
    EXPECT_NEAR(SilenceProbe(first).duration, 2, 0.001);
    struct stat sb;
    EXPECT_NE(stat(second.c_str(), &sb), 0) << "the refused call wrote a file";
    // The next call is taken again. Reports that the first run raises late
    // (through the handler it was raised with) do not end the second one.
    const TTerminateEvent firstRun = gen.ZOVudodir1().OnTerminate();
    ASSERT_TRUE(firstRun);
    ASSERT_TRUE(gen.MakeSilenceWave(second, "1")) << gen.LastError();
    firstRun(nullptr, TTerminateInfo{0, true, false, ""});
    firstRun(nullptr, TTerminateInfo{-1, true, false, ""});
    EXPECT_TRUE(gen.Busy()) << "a stale report ended the wait";
    ASSERT_TRUE(gen.WaitWhileBusy(kWait)) << gen.LastError();
    EXPECT_TRUE(gen.ZOVudodir1().Terminated());
    EXPECT_NEAR(SilenceProbe(second).duration, 1, 0.001);
}

TEST_F(SilenceWaveTest, FailuresReachTheCaller) {
    // A folder that exists but takes no files (even for root): the task
    // starts and fails; the wait reports the failure.
    ASSERT_TRUE(gen.MakeSilenceWave("/proc/movanta-silence.wav", "1")) << gen.LastError();
    EXPECT_FALSE(gen.WaitWhileBusy(kWait));
    EXPECT_FALSE(gen.Busy());
    EXPECT_FALSE(gen.LastSucceeded());
    EXPECT_FALSE(gen.LastError().empty());
    // A missing folder: the engine refuses the task at once.
    EXPECT_FALSE(gen.MakeSilenceWave(dir + "missing/folder/x.wav", "1"));
    EXPECT_FALSE(gen.Busy());
    EXPECT_FALSE(gen.LastError().empty());
    // A success afterwards is a success again.
    ASSERT_TRUE(gen.MakeSilenceWave(dir + "ok.wav", "0.25")) << gen.LastError();
    EXPECT_TRUE(gen.WaitWhileBusy(kWait)) << gen.LastError();
    EXPECT_TRUE(gen.LastSucceeded());
    EXPECT_NEAR(SilenceProbe(dir + "ok.wav").duration, 0.25, 0.001);
}

} // namespace
