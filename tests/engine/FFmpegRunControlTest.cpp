// Run control of real conversions through the encoder component: two-pass
// encoding over two tasks, a stop in the middle of a conversion, outputs
// that would overwrite an input and outputs whose folder is missing. The
// files written are read back with the ffmpeg tool.
#include "engine/transcoder/FFEncode.h"
#include "engine/FFLoad.h"
#include "platform/MainThread.h"

#include "tests/support/FFTestEnv.h"
#include "tests/support/MediaFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Two seconds of small video (the two-pass encodes).
std::string ShortFixture() {
    return MakeFixture("rc_short.mkv", "-f lavfi -i testsrc=size=96x64:rate=25:duration=2 -c:v mpeg4 -q:v 2");
}

// Thirty seconds of video and sound, read at its own pace (-re) so that a
// stop always comes in the middle.
std::string LongFixture() {
    return MakeFixture("rc_long.mkv", "-f lavfi -i testsrc=size=64x48:rate=25:duration=30 -f lavfi -i "
                                      "sine=duration=30:sample_rate=8000 -c:v mpeg4 -g 25 -c:a aac -b:a 16k");
}

std::string Quoted(const std::string& path) {
    return "\"" + path + "\"";
}

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

int64_t FileSize(const std::string& path) {
    struct stat sb;
    return stat(path.c_str(), &sb) == 0 ? int64_t(sb.st_size) : -1;
}

// ffprobe's count of the packets of one stream type ("v" or "a"), -1 when
// the file cannot be read.
int CountPackets(const std::string& file, const char* type) {
    std::string out;
    if (RunCommand(std::string("ffprobe -v error -select_streams ") + type +
                       " -count_packets -show_entries stream=nb_read_packets -of csv=p=0 " + Quoted(file),
                   &out) != 0)
        return -1;
    try {
        return std::stoi(out);
    } catch (...) {
        return -1;
    }
}

// Decodes the whole file with the tool; "" when it plays without a single
// error, else the tool's complaints.
std::string PlayErrors(const std::string& file) {
    std::string out;
    const int rc = RunCommand("ffmpeg -nostdin -v error -i " + Quoted(file) + " -f null -", &out);
    return rc == 0 ? out : "exit " + std::to_string(rc) + ": " + out;
}

// The encoder component with its end events recorded.
class Runner {
public:
    Runner() {
        EXPECT_TRUE(enc.LoadAVLib(""));
        enc.SetTriggerEventInMainThread(false);
        enc.SetOnTerminate([this](TObject*, const TTerminateInfo& t) {
            std::lock_guard<std::mutex> lk(lock_);
            if (t.TaskIndex < 0)
                done_ = true;
            else
                ends_[t.TaskIndex] = t;
            cond_.notify_all();
        });
        enc.SetOnProgress([this](TObject*, PProgressInfo p) {
            int seen = frames_.load();
            while (p->FrameNumber > seen && !frames_.compare_exchange_weak(seen, p->FrameNumber)) {
            }
            std::lock_guard<std::mutex> lk(lock_);
            cond_.notify_all();
        });
    }

    // The task's index; fails the test (with the engine's text) when refused.
    int Add(const std::string& cmd) {
        const int idx = enc.AddTask(cmd);
        EXPECT_GE(idx, 0) << cmd << "\n" << enc.LastErrMsg();
        return idx;
    }

    // Runs every task in the caller's thread; true when task `idx` finished.
    bool RunAll(int idx, std::string* error = nullptr) {
        enc.Start(0);
        std::lock_guard<std::mutex> lk(lock_);
        const TTerminateInfo& t = ends_[idx];
        if (error) *error = t.ExceptionMsg;
        return t.Finished && !t.Exception;
    }

    // Waits (generously) until the encoder reported this many video frames
    // written, or the run ended.
    bool WaitForFrames(int n) {
        return Wait([&] { return frames_.load() >= n || done_; }) && frames_.load() >= n;
    }

    // Waits for the end of the whole run (the -1 event).
    bool WaitForRunEnd() {
        return Wait([&] { return done_; });
    }

    TTerminateInfo End(int idx) {
        std::lock_guard<std::mutex> lk(lock_);
        return ends_[idx];
    }
    bool Ended(int idx) {
        std::lock_guard<std::mutex> lk(lock_);
        return ends_.count(idx) != 0;
    }

    TZOVudodir enc;

private:
    // Waits under the lock; on the main thread the events handed over to it
    // are delivered meanwhile.
    template <class Pred> bool Wait(Pred pred) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        std::unique_lock<std::mutex> lk(lock_);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            cond_.wait_for(lk, std::chrono::milliseconds(10));
            lk.unlock();
            plat::CheckSynchronize(0);
            lk.lock();
        }
        return true;
    }

    std::mutex lock_;
    std::condition_variable cond_;
    std::map<int, TTerminateInfo> ends_;
    bool done_ = false;
    std::atomic<int> frames_{0};
};

class FFmpegRunControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(LoadFFmpeg()) << FFLoader().LastErrMsg();
        dir_ = MakeTempDir("runctl");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string dir_;
};

// --- Two-pass encoding ---------------------------------------------------------------

struct TwoPassCase {
    const char* name;
    const char* codec; // encoder options, same for both passes
    // Log files that pass 1 leaves under the prefix.
    std::vector<std::string> logs;
};

const TwoPassCase kTwoPassCases[] = {
    {"mpeg4", "-c:v mpeg4 -b:v 60k -bitexact -flags +bitexact", {"-0.log"}},
    {"libx264", "-c:v libx264 -preset ultrafast -b:v 60k -bitexact", {"-0.log"}},
};

// Pass 1 to the null muxer, then pass 2 in a second task with the same log
// prefix: pass 2 reads the first pass's statistics, so its output differs
// from a one-pass encode, and its frames are the tool's two-pass frames.
TEST_F(FFmpegRunControlTest, TwoPassOverTwoTasksMatchesTheTool) {
    const std::string in = ShortFixture();
    for (const TwoPassCase& c : kTwoPassCases) {
        SCOPED_TRACE(c.name);
        const std::string prefix = dir_ + c.name + "-engine";
        const std::string head = "-y -filter_threads 1 -threads 1 -i " + Quoted(in) + " -an -threads 1 " + c.codec;
        const std::string pass2 = dir_ + c.name + "-pass2.mkv", single = dir_ + c.name + "-single.mkv";
        const std::string md5 = dir_ + c.name + "-engine.md5";
        {
            Runner r;
            r.Add(head + " -pass 1 -passlogfile " + Quoted(prefix) + " -f null -");
            const int p2 = r.Add(head + " -pass 2 -passlogfile " + Quoted(prefix) + " " + Quoted(pass2));
            const int one = r.Add(head + " " + Quoted(single));
            const int sums = r.Add(head + " -pass 2 -passlogfile " + Quoted(prefix) + " -f framemd5 " + Quoted(md5));
            ASSERT_GE(sums, 0);
            std::string error;
            ASSERT_TRUE(r.RunAll(p2, &error)) << error;
            EXPECT_TRUE(r.End(one).Finished);
            EXPECT_TRUE(r.End(sums).Finished) << r.End(sums).ExceptionMsg;
        }
        for (const std::string& log : c.logs)
            EXPECT_GT(FileSize(prefix + log), 0) << prefix + log;
        EXPECT_EQ(CountPackets(pass2, "v"), 50);
        EXPECT_EQ(PlayErrors(pass2), "");
        EXPECT_NE(ReadFile(pass2), ReadFile(single)) << "pass 2 encoded as if it had no statistics";

        // The tool's two passes with a log prefix of its own.
        const std::string tool_prefix = dir_ + c.name + "-tool", tool_md5 = dir_ + c.name + "-tool.md5";
        const std::string tool = "ffmpeg -nostdin -hide_banner -loglevel error " + head;
        ASSERT_EQ(RunCommand(tool + " -pass 1 -passlogfile " + Quoted(tool_prefix) + " -f null -"), 0);
        ASSERT_EQ(RunCommand(tool + " -pass 2 -passlogfile " + Quoted(tool_prefix) + " -f framemd5 " + Quoted(tool_md5)),
                  0);
        const std::string engine_sums = ReadFile(md5);
        EXPECT_FALSE(engine_sums.empty());
        EXPECT_EQ(engine_sums, ReadFile(tool_md5));
    }
}

// Without -passlogfile each task gets logs of its own in the temporary
// folder (never the current folder), so parallel first passes never share
// them, and a later task never reads them as its own.
TEST_F(FFmpegRunControlTest, DefaultPassLogsArePerTask) {
    const std::string in = ShortFixture();
    const char* old_tmp = getenv("TMPDIR");
    const std::string saved = old_tmp ? old_tmp : "";
    setenv("TMPDIR", dir_.substr(0, dir_.size() - 1).c_str(), 1);
    const std::string pass1 = "-y -threads 1 -i " + Quoted(in) + " -an -threads 1 -c:v mpeg4 -b:v 60k -pass 1 -f null -";
    {
        Runner r;
        const int a = r.Add(pass1), b = r.Add(pass1);
        ASSERT_GE(b, 0);
        r.enc.Start(2);
        ASSERT_TRUE(r.WaitForRunEnd());
        EXPECT_TRUE(r.End(a).Finished) << r.End(a).ExceptionMsg;
        EXPECT_TRUE(r.End(b).Finished) << r.End(b).ExceptionMsg;
    }
    std::vector<std::string> logs;
    for (const auto& e : fs::directory_iterator(dir_))
        if (e.path().filename().string().rfind("ffmpeg2pass-", 0) == 0) logs.push_back(e.path().string());
    ASSERT_EQ(logs.size(), 2u);
    for (const std::string& log : logs) {
        EXPECT_GT(FileSize(log), 0) << log;
        EXPECT_EQ(log.substr(log.size() - 6), "-0.log");
    }
    EXPECT_NE(ReadFile(logs[0]), "");
    EXPECT_FALSE(fs::exists("ffmpeg2pass-0.log"));
    {
        // A second pass of its own finds no log and says so.
        Runner r;
        LogCapture log;
        const int p2 = r.Add("-y -threads 1 -i " + Quoted(in) + " -an -threads 1 -c:v mpeg4 -b:v 60k -pass 2 " +
                             Quoted(dir_ + "p2.mkv"));
        std::string error;
        EXPECT_FALSE(r.RunAll(p2, &error));
        EXPECT_TRUE(r.End(p2).Exception);
        EXPECT_TRUE(log.Contains("for pass-2 encoding")) << error;
        EXPECT_FALSE(fs::exists(dir_ + "p2.mkv"));
    }
    if (old_tmp)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

// --- A stop in the middle ------------------------------------------------------------

struct StopCase {
    const char* name;
    const char* output; // options and extension
    bool wait;          // Stop(True) or Stop(False)
    bool handed = false; // events handed over to the main thread, which stops
};

const StopCase kStopCases[] = {
    {"MP4, Stop(False)", "-c:v libx264 -preset ultrafast -c:a aac .mp4", false},
    {"MP4, Stop(True)", "-c:v libx264 -preset ultrafast -c:a aac .mp4", true},
    {"MKV, Stop(False)", "-c:v mpeg4 -c:a aac .mkv", false},
    {"MKV, Stop(True)", "-c:v mpeg4 -c:a aac .mkv", true},
    {"MKV, Stop(True) on the main thread, events handed over", "-c:v mpeg4 -c:a aac .mkv", true, true},
    {"MP4 stream copy, Stop(True)", "-c copy -an .mp4", true},
};

// A stop while frames are being written ends the task as stopped (not
// finished, no failure) and leaves a file that plays to its end: the trailer
// is written after the frames that got through.
TEST_F(FFmpegRunControlTest, StopInTheMiddleLeavesAPlayableFile) {
    const std::string in = LongFixture();
    int n = 0;
    for (const StopCase& c : kStopCases) {
        SCOPED_TRACE(c.name);
        std::string opts = c.output;
        const std::string ext = opts.substr(opts.rfind(' ') + 1);
        opts = opts.substr(0, opts.rfind(' '));
        const std::string out = dir_ + "stop" + std::to_string(n++) + ext;
        Runner r;
        r.enc.SetProgressInterval(20);
        r.enc.SetTriggerEventInMainThread(c.handed);
        const int idx =
            r.Add("-y -filter_threads 1 -threads 1 -re -i " + Quoted(in) + " -threads 1 " + opts + " " + Quoted(out));
        ASSERT_GE(idx, 0);
        r.enc.Start(1);
        ASSERT_TRUE(r.WaitForFrames(5)) << "no frames written";
        r.enc.Stop(c.wait);
        ASSERT_TRUE(r.WaitForRunEnd());
        const TTerminateInfo t = r.End(idx);
        EXPECT_FALSE(t.Finished);
        EXPECT_FALSE(t.Exception) << t.ExceptionMsg;
        const int video = CountPackets(out, "v");
        EXPECT_GE(video, 5);
        EXPECT_LT(video, 750);
        EXPECT_EQ(PlayErrors(out), "");
    }
}

// A stop before any frame reached the encoders leaves no file at all, and a
// task that never ran reports its own end.
TEST_F(FFmpegRunControlTest, StopBeforeTheFirstFrameLeavesNoFile) {
    const std::string in = LongFixture();
    const std::string out = dir_ + "early.mp4", never = dir_ + "never.mkv";
    Runner r;
    std::atomic<bool> started{false};
    r.enc.SetOnStart([&](TObject*, int) { started = true; });
    // The output starts 20 s into a real-time read: no frame gets there before the stop.
    const int idx = r.Add("-y -threads 1 -re -i " + Quoted(in) + " -ss 20 -threads 1 -c:v mpeg4 -c:a aac " + Quoted(out));
    const int second = r.Add("-y -threads 1 -i " + Quoted(in) + " -threads 1 -c:v mpeg4 " + Quoted(never));
    ASSERT_GE(second, 0);
    r.enc.Start(1);
    r.enc.Stop(true);
    ASSERT_TRUE(r.WaitForRunEnd());
    EXPECT_TRUE(started);
    ASSERT_TRUE(r.Ended(idx));
    ASSERT_TRUE(r.Ended(second)) << "the task that never ran did not report its end";
    EXPECT_FALSE(r.End(idx).Finished);
    EXPECT_FALSE(r.End(second).Finished);
    EXPECT_FALSE(r.End(second).Exception) << r.End(second).ExceptionMsg;
    EXPECT_FALSE(fs::exists(out)) << FileSize(out) << " " << r.End(idx).ExceptionMsg << PlayErrors(out);
    EXPECT_FALSE(fs::exists(never));
}

// --- Outputs that cannot be written ---------------------------------------------------

// An output that names one of the task's inputs, under any spelling, is
// refused when the task is added, with -y too, and the input stays intact.
TEST_F(FFmpegRunControlTest, OutputThatWouldOverwriteAnInputIsRefused) {
    const std::string in = dir_ + "in.mkv";
    fs::copy_file(ShortFixture(), in);
    const std::string before = ReadFile(in);
    fs::create_directory(dir_ + "sub");
    fs::create_hard_link(in, dir_ + "hard.mkv");
    fs::create_symlink(in, dir_ + "soft.mkv");
    const std::string spellings[] = {in, dir_ + "./in.mkv", dir_ + "sub/../in.mkv", "file:" + in, dir_ + "hard.mkv",
                                     dir_ + "soft.mkv"};
    for (const std::string& out : spellings) {
        for (const char* overwrite : {"", "-y "}) {
            SCOPED_TRACE(out + " " + overwrite);
            Runner r;
            // A second input first, so that the refusal names the right one.
            const std::string cmd = std::string(overwrite) + "-i " + Quoted(ShortFixture()) + " -i " + Quoted(in) + " -map 1:v -c:v mpeg4 -f matroska " + Quoted(out);
            EXPECT_LT(r.enc.AddTask(cmd), 0);
            EXPECT_EQ(r.enc.TasksCount(), 0);
            const std::string error = r.enc.LastErrMsg();
            EXPECT_NE(error.find("same as Input #1"), std::string::npos) << error;
            EXPECT_NE(error.find(out), std::string::npos) << error;
        }
    }
    EXPECT_EQ(ReadFile(in), before);

    // -n refuses any existing output the same way.
    Runner r;
    const std::string other = dir_ + "other.mkv";
    ASSERT_EQ(RunCommand("printf old > " + Quoted(other)), 0);
    EXPECT_LT(r.enc.AddTask("-n -i " + Quoted(in) + " -c:v mpeg4 " + Quoted(other)), 0);
    EXPECT_EQ(r.enc.LastErrMsg(), "File '" + other + "' already exists.");
    EXPECT_EQ(ReadFile(other), "old");
}

// Pictures read by the image-file reader (which opens its files itself, a
// TGA by its name or any picture with -f image2) are inputs like any other:
// written over in place they are refused too, and stay intact.
TEST_F(FFmpegRunControlTest, OutputThatWouldOverwriteAPictureInputIsRefused) {
    struct Case {
        const char* name;
        const char* input_options;
    };
    const Case cases[] = {{"pic.tga", ""}, {"pic.jpg", "-f image2 "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pic = dir_ + c.name;
        ASSERT_EQ(RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=32x24 -frames:v 1 " + Quoted(pic)), 0);
        const std::string before = ReadFile(pic);
        for (const std::string& out : {pic, "file:" + pic}) {
            SCOPED_TRACE(out);
            Runner r;
            EXPECT_LT(r.enc.AddTask(std::string("-y ") + c.input_options + "-i " + Quoted(pic) + " -vf hflip " +
                                    c.input_options + Quoted(out)),
                      0);
            const std::string error = r.enc.LastErrMsg();
            EXPECT_NE(error.find("same as Input #0"), std::string::npos) << error;
        }
        EXPECT_EQ(ReadFile(pic), before);
    }
}

// A task whose output folder does not exist (or is not a folder) is refused
// with a text that names the output, and nothing is created; a folder that
// goes away after the task was added fails the run the same way.
TEST_F(FFmpegRunControlTest, MissingOutputFolderFailsClearly) {
    const std::string in = ShortFixture();
    ASSERT_EQ(RunCommand("printf x > " + Quoted(dir_ + "plain")), 0);
    struct Case {
        std::string out;
        const char* text;
    };
    const Case cases[] = {
        {dir_ + "missing/out.mp4", "No such file or directory"},
        {dir_ + "missing/deeper/out.mp4", "No such file or directory"},
        {dir_ + "plain/out.mp4", "Not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        Runner r;
        EXPECT_LT(r.enc.AddTask("-y -i " + Quoted(in) + " -c:v mpeg4 " + Quoted(c.out)), 0);
        const std::string error = r.enc.LastErrMsg();
        EXPECT_NE(error.find(c.text), std::string::npos) << error;
        EXPECT_NE(error.find(c.out), std::string::npos) << error;
    }
    EXPECT_FALSE(fs::exists(dir_ + "missing"));

    fs::create_directory(dir_ + "gone");
    const std::string out = dir_ + "gone/out.mkv";
    Runner r;
    const int idx = r.Add("-y -threads 1 -i " + Quoted(in) + " -threads 1 -c:v mpeg4 " + Quoted(out));
    fs::remove(dir_ + "gone");
    std::string error;
    EXPECT_FALSE(r.RunAll(idx, &error));
    EXPECT_TRUE(r.End(idx).Exception);
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(dir_ + "gone"));
}

} // namespace
