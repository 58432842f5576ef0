// Results that must not depend on the threads' timing: graphs with several
// inputs (each input may reach the graph's thread early or late) and
// -shortest (the sync queue in front of the encoders and the pacing of the
// sources). Each case runs many times, several tasks at once, and every run
// must give the ffmpeg tool's result on the same input.
#include "platform/Files.h"
#include "tests/transcoder/EndToEndSupport.h"

#include "engine/FFLoad.h"
#include "transcoder/FFEncode.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

using namespace testsupport;
using namespace e2e;

namespace {

constexpr int kParallel = 4; // tasks at once

// Runs `lines` as tasks of one encoder, kParallel at a time; the failure
// texts (empty for a finished task), by task.
std::vector<std::string> RunInParallel(const std::vector<std::string>& lines) {
    TZOVudodir enc;
    enc.SetTriggerEventInMainThread(false);
    std::mutex lock;
    std::condition_variable cond;
    bool done = false;
    std::vector<std::string> result(lines.size(), "no end event");
    enc.SetOnTerminate([&](TObject*, const TTerminateInfo& t) {
        std::lock_guard<std::mutex> lk(lock);
        if (t.TaskIndex < 0) {
            done = true;
            cond.notify_all();
        } else if (t.TaskIndex < int(result.size())) {
            result[size_t(t.TaskIndex)] = t.Finished && !t.Exception ? "" : "failed: " + t.ExceptionMsg;
        }
    });
    for (const std::string& line : lines)
        if (enc.AddTask(line) < 0) {
            ADD_FAILURE() << "not added: " << enc.LastErrMsg() << "\n" << line;
            return result;
        }
    enc.Start(kParallel);
    std::unique_lock<std::mutex> lk(lock);
    const bool ended = cond.wait_for(lk, std::chrono::minutes(10), [&] { return done; });
    EXPECT_TRUE(ended) << "the run did not end";
    if (!ended) {
        lk.unlock();
        enc.Stop(false);
        lk.lock();
        cond.wait(lk, [&] { return done; });
    }
    enc.SetOnTerminate(nullptr);
    return result;
}

// Runs `args` (with "@out" replaced by each run's own output file) `runs`
// times, kParallel at once; calls check(output file) for every run that
// finished.
template <class Check> void RunManyTimes(const std::string& dir, const std::string& args, int runs, Check check) {
    std::vector<std::string> lines, outs;
    for (int i = 0; i < runs; i++) {
        std::string out = dir + "run" + std::to_string(i);
        const size_t dot = args.rfind("@out");
        std::string line = args;
        const std::string ext = line.substr(dot + 4, line.find(' ', dot) - dot - 4);
        out += ext;
        line.replace(dot, 4 + ext.size(), "\"" + out + "\"");
        lines.push_back("-y " + line);
        outs.push_back(out);
    }
    const std::vector<std::string> result = RunInParallel(lines);
    for (size_t i = 0; i < lines.size(); i++) {
        SCOPED_TRACE(lines[i]);
        EXPECT_EQ(result[i], "");
        if (result[i].empty()) check(outs[i]);
    }
}

std::string RepeatMd5Of(const std::string& path) {
    std::string out;
    RunCommand("md5sum < '" + path + "'", &out);
    return out.substr(0, 32);
}

// Packets per stream, e.g. "h264,1\nmp3,78\n".
std::string PacketCounts(const std::string& file) {
    std::string out;
    RunCommand("ffprobe -v fatal -count_packets -show_entries stream=codec_name,nb_read_packets -of csv=p=0 '" + file +
                   "' 2>/dev/null",
               &out);
    return out;
}

class RepeatableRunsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(LoadFFmpeg()) << FFLoader().LastErrMsg();
        dir_ = MakeTempDir("repeat");
    }
    std::string dir_;
};

} // namespace

// Two audio inputs of one graph from two files: two seconds of AAC beside
// video, and three seconds of MP3. The end of the first input can reach the
// graph's thread before the second input's frames up to that time.
TEST_F(RepeatableRunsTest, GraphWithTwoInputsGivesTheToolsResultEveryTime) {
    const std::string av = MakeFixture("repeat_av.mp4", "-f lavfi -i testsrc=size=64x48:rate=25:duration=2 -f lavfi -i "
                                                        "sine=duration=2:sample_rate=44100 -c:v mpeg4 -c:a aac");
    const std::string mp3 =
        MakeFixture("repeat_long.mp3", "-f lavfi -i sine=frequency=880:duration=3:sample_rate=44100");
    ASSERT_FALSE(av.empty() || mp3.empty());
    const char* graphs[] = {"amix=inputs=2:duration=first", "amix=inputs=2:duration=longest",
                            "amix=inputs=2:duration=shortest", "sidechaincompress"};
    for (const char* graph : graphs) {
        SCOPED_TRACE(graph);
        const std::string in = "-i \"" + av + "\" -i \"" + mp3 + "\" -filter_complex \"[0:a][1:a]" + graph +
                               "[a]\" -map \"[a]\" -f s16le ";
        const std::string tool_out = dir_ + "tool.raw";
        ASSERT_EQ(RunCommand("ffmpeg -hide_banner -loglevel error -y " + in + "'" + tool_out + "'"), 0);
        const int64_t tool_size = plat::FileSize(tool_out);
        const std::string tool_md5 = RepeatMd5Of(tool_out);
        ASSERT_GT(tool_size, 0);
        RunManyTimes(dir_, in + "@out.raw", 12, [&](const std::string& out) {
            EXPECT_EQ(plat::FileSize(out), tool_size);
            EXPECT_EQ(RepeatMd5Of(out), tool_md5);
        });
    }
}

// A still picture with two seconds of music. The picture's frames wait in
// the sync queue for the sound while the muxer has no video packet yet
// (libx264 holds its first frames back); the output must end with the
// sound, at the same frame every time. The 5.1 tool lets the encoder's
// delay through after the end of the sound (with libx264's defaults 43
// more frames); its cut without that delay (an encoder without delay, or
// libx264 with -tune zerolatency) is the engine's cut with any encoder.
TEST_F(RepeatableRunsTest, StillPictureWithShortestEndsWithTheSoundEveryTime) {
    const std::string png = MakeFixture("repeat_cover.png", "-f lavfi -i testsrc=size=64x48 -frames:v 1");
    const std::string mp3 = MakeFixture("repeat_song.mp3", "-f lavfi -i sine=duration=2:sample_rate=44100");
    ASSERT_FALSE(png.empty() || mp3.empty());
    const std::string in = "-loop 1 -i \"" + png + "\" -i \"" + mp3 + "\" ";
    const std::string tool_out = dir_ + "tool.mp4";
    ASSERT_EQ(RunCommand("ffmpeg -hide_banner -loglevel error -y " + in +
                         "-c:v libx264 -tune zerolatency -c:a aac -shortest '" + tool_out + "'"),
              0);
    const std::string tool_counts = PacketCounts(tool_out);
    ASSERT_EQ(tool_counts, "h264,50\naac,88\n");
    ASSERT_EQ(
        RunCommand("ffmpeg -hide_banner -loglevel error -y " + in + "-c:v mpeg4 -c:a aac -shortest '" + tool_out + "'"),
        0);
    EXPECT_EQ(PacketCounts(tool_out), "mpeg4,50\naac,88\n");

    const struct {
        const char* line;
        int runs;
    } cases[] = {
        // A buffer shorter than the sound: frames of a stream that ran
        // ahead would be let out by the queue's overflow rule.
        {"-c:v libx264 -c:a aac -shortest -shortest_buf_duration 1 @out.mp4", 12},
        {"-c:v libx264 -c:a aac -shortest @out.mp4", 4},
        {"-c:v mpeg4 -c:a aac -shortest @out.mp4", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string codec = std::string(c.line).find("mpeg4") != std::string::npos ? "mpeg4" : "h264";
        RunManyTimes(dir_, in + c.line, c.runs,
                     [&](const std::string& out) { EXPECT_EQ(PacketCounts(out), codec + ",50\naac,88\n"); });
    }
}

// An MP3 with a cover picture: the picture is one frame, however long the
// sound, and must not end the output with -shortest.
TEST_F(RepeatableRunsTest, CoverPictureNeverLimitsShortest) {
    const std::string png = MakeFixture("repeat_cover.png", "-f lavfi -i testsrc=size=64x48 -frames:v 1");
    ASSERT_FALSE(png.empty());
    const std::string mp3 =
        MakeFixture("repeat_with_cover.mp3", "-f lavfi -i sine=duration=2:sample_rate=44100 -i \"" + png +
                                                 "\" -map 0 -map 1 -c:a libmp3lame -c:v png "
                                                 "-disposition:v attached_pic");
    ASSERT_FALSE(mp3.empty());
    for (const char* codec : {"copy", "aac"}) {
        SCOPED_TRACE(codec);
        const std::string args = std::string("-i \"") + mp3 + "\" -c:a " + codec + " -shortest ";
        const std::string tool_out = dir_ + "tool.mkv", out = dir_ + "out.mkv";
        ASSERT_EQ(RunCommand("ffmpeg -hide_banner -loglevel error -y " + args + "'" + tool_out + "'"), 0);
        const std::string tool_counts = PacketCounts(tool_out);
        ASSERT_NE(tool_counts.find(std::string(codec) == "copy" ? "mp3,78" : "aac,88"), std::string::npos)
            << tool_counts;
        TZOVudodir enc;
        EXPECT_EQ(RunTask(enc, "-y " + args + "\"" + out + "\""), "");
        EXPECT_EQ(PacketCounts(out), tool_counts);
    }
}
