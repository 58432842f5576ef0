// Run control of real conversions through the encoder component: two-pass
// encoding over two tasks, a stop in the middle of a conversion, outputs
// that would overwrite an input and outputs whose folder is missing. The
// files written are read back with the ffmpeg tool.
#include "transcoder/FFEncode.h"
#include "engine/FFLoad.h"
#include "platform/Files.h"
#include "platform/MainThread.h"

#include "tests/support/FFTestEnv.h"
#include "tests/support/FileText.h"
#include "tests/support/MediaFixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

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
            EXPECT_GT(plat::FileSize(prefix + log), 0) << prefix + log;
        EXPECT_EQ(CountPackets(pass2, "v"), 50);
        EXPECT_EQ(PlayErrors(pass2), "");
        EXPECT_NE(testsupport::FileText(pass2), testsupport::FileText(single))
            << "pass 2 encoded as if it had no statistics";

        // The tool's two passes with a log prefix of its own.
        const std::string tool_prefix = dir_ + c.name + "-tool", tool_md5 = dir_ + c.name + "-tool.md5";
        const std::string tool = "ffmpeg -nostdin -hide_banner -loglevel error " + head;
        ASSERT_EQ(RunCommand(tool + " -pass 1 -passlogfile " + Quoted(tool_prefix) + " -f null -"), 0);
        ASSERT_EQ(
            RunCommand(tool + " -pass 2 -passlogfile " + Quoted(tool_prefix) + " -f framemd5 " + Quoted(tool_md5)), 0);
        const std::string engine_sums = testsupport::FileText(md5);
        EXPECT_FALSE(engine_sums.empty());
        EXPECT_EQ(engine_sums, testsupport::FileText(tool_md5));
    }
}

// Without -passlogfile the logs are "ffmpeg2pass-N.log" in the current
// folder, as with the tool: a pass-1 task followed by a pass-2 task finds
// them (both with mpeg4, which the engine reads and writes itself, and
// libx264, which opens its "stats" file itself).
TEST_F(FFmpegRunControlTest, TwoPassTasksShareTheDefaultLogInTheCurrentFolder) {
    const std::string in = ShortFixture();
    struct Cwd {
        fs::path saved = fs::current_path();
        ~Cwd() { fs::current_path(saved); }
    } cwd;
    fs::current_path(dir_);
    for (const TwoPassCase& c : kTwoPassCases) {
        SCOPED_TRACE(c.name);
        const std::string head = "-y -threads 1 -i " + Quoted(in) + " -an -threads 1 " + c.codec;
        const std::string pass2 = dir_ + c.name + "-default-pass2.mkv";
        std::error_code ec;
        fs::remove(dir_ + "ffmpeg2pass-0.log", ec);
        Runner r;
        const int p1 = r.Add(head + " -pass 1 -f null -");
        const int p2 = r.Add(head + " -pass 2 " + Quoted(pass2));
        ASSERT_GE(p2, 0);
        std::string error;
        EXPECT_TRUE(r.RunAll(p2, &error)) << error;
        EXPECT_TRUE(r.End(p1).Finished && !r.End(p1).Exception) << r.End(p1).ExceptionMsg;
        EXPECT_GT(plat::FileSize(dir_ + "ffmpeg2pass-0.log"), 0);
        EXPECT_EQ(CountPackets(pass2, "v"), 50);
    }
}

// --- A stop in the middle ------------------------------------------------------------

struct StopCase {
    const char* name;
    const char* output;  // options and extension
    bool wait;           // Stop(True) or Stop(False)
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
    const int idx =
        r.Add("-y -threads 1 -re -i " + Quoted(in) + " -ss 20 -threads 1 -c:v mpeg4 -c:a aac " + Quoted(out));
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
    EXPECT_FALSE(fs::exists(out)) << plat::FileSize(out) << " " << r.End(idx).ExceptionMsg << PlayErrors(out);
    EXPECT_FALSE(fs::exists(never));
}

// --- Outputs that cannot be written ---------------------------------------------------

// An output that names one of the task's inputs, under any spelling, is
// refused when the task is added, with -y too, and the input stays intact.
TEST_F(FFmpegRunControlTest, OutputThatWouldOverwriteAnInputIsRefused) {
    const std::string in = dir_ + "in.mkv";
    fs::copy_file(ShortFixture(), in);
    const std::string before = testsupport::FileText(in);
    fs::create_directory(dir_ + "sub");
    fs::create_hard_link(in, dir_ + "hard.mkv");
    fs::create_symlink(in, dir_ + "soft.mkv");
    const std::string spellings[] = {in,           dir_ + "./in.mkv", dir_ + "sub/../in.mkv",
                                     "file:" + in, dir_ + "hard.mkv", dir_ + "soft.mkv"};
    for (const std::string& out : spellings) {
        for (const char* overwrite : {"", "-y "}) {
            SCOPED_TRACE(out + " " + overwrite);
            Runner r;
            // A second input first, so that the refusal names the right one.
            const std::string cmd = std::string(overwrite) + "-i " + Quoted(ShortFixture()) + " -i " + Quoted(in) +
                                    " -map 1:v -c:v mpeg4 -f matroska " + Quoted(out);
            EXPECT_LT(r.enc.AddTask(cmd), 0);
            EXPECT_EQ(r.enc.TasksCount(), 0);
            const std::string error = r.enc.LastErrMsg();
            EXPECT_NE(error.find("same as Input #1"), std::string::npos) << error;
            EXPECT_NE(error.find(out), std::string::npos) << error;
        }
    }
    EXPECT_EQ(testsupport::FileText(in), before);

    // -n refuses any existing output the same way.
    Runner r;
    const std::string other = dir_ + "other.mkv";
    ASSERT_EQ(RunCommand("printf old > " + Quoted(other)), 0);
    EXPECT_LT(r.enc.AddTask("-n -i " + Quoted(in) + " -c:v mpeg4 " + Quoted(other)), 0);
    EXPECT_EQ(r.enc.LastErrMsg(), "File '" + other + "' already exists.");
    EXPECT_EQ(testsupport::FileText(other), "old");
}

// Two outputs of one task that name one file, under any spelling, are
// refused when the task is added (their writes would mix into a file that
// neither finishes); two outputs to a device are not, nor a file named by
// an output whose muxer writes nothing of that name (-f null).
TEST_F(FFmpegRunControlTest, TwoOutputsOfOneFileAreRefused) {
    const std::string out = dir_ + "twice.mp4";
    ASSERT_EQ(RunCommand("printf old > " + Quoted(dir_ + "existing.mkv")), 0);
    struct Case {
        std::string first, second;
    };
    const Case cases[] = {{out, out},
                          {out, dir_ + "./twice.mp4"},
                          {dir_ + "existing.mkv", dir_ + "sub/../existing.mkv"},
                          {dir_ + "existing.mkv", "file:" + dir_ + "existing.mkv"}};
    fs::create_directory(dir_ + "sub");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first + " and " + c.second);
        Runner r;
        EXPECT_LT(r.enc.AddTask("-y -i " + Quoted(ShortFixture()) + " -t 0.5 -c:v mpeg4 -an " + Quoted(c.first) +
                                " -t 1 -c:v mpeg4 -an -f matroska " + Quoted(c.second)),
                  0);
        EXPECT_EQ(r.enc.TasksCount(), 0);
        const std::string error = r.enc.LastErrMsg();
        EXPECT_NE(error.find("same as Output #0"), std::string::npos) << error;
    }
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(testsupport::FileText(dir_ + "existing.mkv"), "old");

    Runner r;
    const int idx = r.Add("-y -i " + Quoted(ShortFixture()) + " -c:v mpeg4 -an -f matroska /dev/null" +
                          " -c:v mpeg4 -an -f matroska /dev/null");
    ASSERT_GE(idx, 0);
    std::string error;
    EXPECT_TRUE(r.RunAll(idx, &error)) << error;

    const std::string once = dir_ + "once.mkv";
    Runner n;
    const int nul = n.Add("-y -i " + Quoted(ShortFixture()) + " -c:v mpeg4 -an -f null " + Quoted(once) +
                          " -c:v mpeg4 -an " + Quoted(once));
    ASSERT_GE(nul, 0) << n.enc.LastErrMsg();
    EXPECT_TRUE(n.RunAll(nul, &error)) << error;
    EXPECT_GT(fs::file_size(once), 0u) << "the second output's file";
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
        ASSERT_EQ(RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=32x24 -frames:v 1 " + Quoted(pic)),
                  0);
        const std::string before = testsupport::FileText(pic);
        for (const std::string& out : {pic, "file:" + pic}) {
            SCOPED_TRACE(out);
            Runner r;
            EXPECT_LT(r.enc.AddTask(std::string("-y ") + c.input_options + "-i " + Quoted(pic) + " -vf hflip " +
                                    c.input_options + Quoted(out)),
                      0);
            const std::string error = r.enc.LastErrMsg();
            EXPECT_NE(error.find("same as Input #0"), std::string::npos) << error;
        }
        EXPECT_EQ(testsupport::FileText(pic), before);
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

// --- Accessors while tasks end ----------------------------------------------------------

// Eight parallel tasks end (and free their files) while another thread keeps
// asking for their files: the accessors never read freed files, and a file's
// name is given while the task holds it.
TEST_F(FFmpegRunControlTest, FileAccessorsAreSafeWhileParallelTasksEnd) {
    const std::string in = ShortFixture();
    for (int round = 0; round < 4; round++) {
        SCOPED_TRACE(round);
        Runner r;
        std::vector<std::string> outs;
        for (int i = 0; i < 8; i++) {
            outs.push_back(dir_ + "acc" + std::to_string(i) + ".mkv");
            r.Add("-y -i " + Quoted(in) + " -c copy " + Quoted(outs.back()));
        }
        EXPECT_EQ(r.enc.GetInputFilenames(3, 0), in);
        EXPECT_EQ(r.enc.GetOutputFilenames(3, 0), outs[3]);
        EXPECT_NE(r.enc.GetOutputFiles(3, 0), nullptr);
        EXPECT_EQ(r.enc.GetInputCount(3), 1);
        std::atomic<bool> stop{false};
        std::atomic<int> names{0};
        std::thread poll([&] {
            while (!stop.load())
                for (int i = 0; i < 8; i++) {
                    names += !r.enc.GetInputFilenames(i, 0).empty();
                    names += !r.enc.GetOutputFilenames(i, 0).empty();
                    (void)r.enc.GetInputFiles(i, 0);
                    (void)r.enc.GetOutputFiles(i, 0);
                    (void)r.enc.GetInputCount(i);
                    (void)r.enc.GetOutputCount(i);
                }
        });
        r.enc.Start(8);
        const bool ended = r.WaitForRunEnd();
        stop = true;
        poll.join();
        ASSERT_TRUE(ended);
        for (int i = 0; i < 8; i++)
            EXPECT_TRUE(r.End(i).Finished && !r.End(i).Exception) << r.End(i).ExceptionMsg;
        EXPECT_GT(names.load(), 0);
    }
}

// --- Failures that end a run early -------------------------------------------------------

// A TCP peer on the loopback: it accepts one connection, then either sends the
// first `send_bytes` of `payload` and stops sending, or reads nothing at all;
// it keeps the connection open until it is destroyed.
class StallingPeer {
public:
    explicit StallingPeer(std::string payload = {}, size_t send_bytes = 0)
        : payload_(std::move(payload)), send_bytes_(send_bytes) {
        srv_ = socket(AF_INET, SOCK_STREAM, 0);
        const int small = 4096;
        setsockopt(srv_, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small)); // the window stays small
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(srv_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        listen(srv_, 1);
        socklen_t len = sizeof(addr);
        getsockname(srv_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] {
            pollfd p{srv_, POLLIN, 0};
            while (!done_.load()) {
                if (poll(&p, 1, 50) <= 0) continue;
                conn_ = accept(srv_, nullptr, nullptr);
                size_t sent = 0;
                while (conn_ >= 0 && sent < send_bytes_ && !done_.load()) {
                    const ssize_t n = send(conn_, payload_.data() + sent, send_bytes_ - sent, MSG_NOSIGNAL);
                    if (n <= 0) break;
                    sent += size_t(n);
                }
                break;
            }
            std::unique_lock<std::mutex> lk(lock_);
            cond_.wait(lk, [this] { return done_.load(); });
        });
    }
    ~StallingPeer() {
        {
            std::lock_guard<std::mutex> lk(lock_);
            done_ = true;
        }
        cond_.notify_all();
        thread_.join();
        if (conn_ >= 0) close(conn_);
        close(srv_);
    }
    std::string Url() const { return "tcp://127.0.0.1:" + std::to_string(port_); }

private:
    std::string payload_;
    size_t send_bytes_;
    int srv_ = -1;
    int conn_ = -1;
    int port_ = 0;
    std::atomic<bool> done_{false};
    std::mutex lock_;
    std::condition_variable cond_;
    std::thread thread_;
};

// A write time-out (the peer stops reading) and a read time-out in the middle
// of a network input are failures with their reason, never a normal end.
TEST_F(FFmpegRunControlTest, TimeOutsInTheMiddleAreFailures) {
    const std::string in = ShortFixture();
    {
        StallingPeer peer;
        Runner r;
        r.enc.SetWriteTimeout(1000);
        const int idx = r.Add("-stream_loop -1 -i " + Quoted(in) + " -c copy -f mpegts " + peer.Url());
        r.enc.Start(1);
        ASSERT_TRUE(r.WaitForRunEnd());
        const TTerminateInfo t = r.End(idx);
        EXPECT_TRUE(t.Exception) << "a write time-out was reported as a normal end";
        EXPECT_NE(t.ExceptionMsg.find("Writing output #0 timed out"), std::string::npos) << t.ExceptionMsg;
    }
    {
        const std::string ts = MakeFixture("rc_net.ts", "-f lavfi -i testsrc=size=64x48:rate=25:duration=20 "
                                                        "-c:v mpeg2video -q:v 2 -f mpegts");
        const std::string payload = testsupport::FileText(ts);
        ASSERT_GT(payload.size(), 10000u);
        StallingPeer peer(payload, payload.size() / 2);
        Runner r;
        r.enc.SetReadTimeout(2000);
        const std::string out = dir_ + "net.ts";
        const int idx = r.Add("-f mpegts -i " + peer.Url() + " -c copy -y " + Quoted(out));
        r.enc.Start(1);
        ASSERT_TRUE(r.WaitForRunEnd());
        const TTerminateInfo t = r.End(idx);
        EXPECT_TRUE(t.Exception) << "a read time-out was reported as the end of the input";
        EXPECT_NE(t.ExceptionMsg.find("Reading input #0 timed out"), std::string::npos) << t.ExceptionMsg;
    }
}

// A stop that meets a stalled write (the peer reads nothing) is the user's
// stop, also when the write time-out cuts the write after it: the task ends
// as stopped, not as a failure.
TEST_F(FFmpegRunControlTest, StopDuringAStalledWriteIsAStop) {
    const std::string in = ShortFixture();
    StallingPeer peer;
    Runner r;
    r.enc.SetProgressInterval(20);
    r.enc.SetWriteTimeout(5000);
    // The write has stalled once ten reports in a row show the same size.
    std::mutex m;
    std::condition_variable cv;
    int64_t last_size = -1;
    int same = 0;
    r.enc.SetOnProgress([&](TObject*, PProgressInfo p) {
        std::lock_guard<std::mutex> lk(m);
        same = p->CurrentSize > 0 && p->CurrentSize == last_size ? same + 1 : 0;
        last_size = p->CurrentSize;
        cv.notify_all();
    });
    const int idx = r.Add("-stream_loop -1 -i " + Quoted(in) + " -c copy -f mpegts " + peer.Url());
    r.enc.Start(1);
    {
        std::unique_lock<std::mutex> lk(m);
        ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(60), [&] { return same >= 10; })) << "the write never stalled";
    }
    r.enc.Stop(false);
    ASSERT_TRUE(r.WaitForRunEnd());
    const TTerminateInfo t = r.End(idx);
    EXPECT_FALSE(t.Finished);
    EXPECT_FALSE(t.Exception) << "a stop was reported as a failure: " << t.ExceptionMsg;
}

// An output queue that overflows before the muxer starts ends the task with
// the error (the tool fails the same line), instead of waiting for ever.
TEST_F(FFmpegRunControlTest, OverflowingMuxingQueueFailsTheTask) {
    // The video starts a second after the sound, so a second of copied sound
    // waits for the video encoder whatever the threads' timing.
    const std::string in = MakeFixture("rc_late_video.mkv", "-f lavfi -i sine=duration=3 -itsoffset 1 -f lavfi -i "
                                                            "testsrc=size=64x48:rate=10:duration=2 -map 1:v -map 0:a "
                                                            "-c:v mpeg4 -bf 2 -g 5 -c:a aac");
    // One decoder and encoder thread, as in the other run-control cases (the
    // libraries' own threads are not instrumented for ThreadSanitizer).
    const std::string line = "-threads 1 -i " + Quoted(in) +
                             " -threads 1 -c:v libx264 -c:a copy "
                             "-max_muxing_queue_size 1 -muxing_queue_data_threshold 1 -y ";
    EXPECT_NE(RunCommand("ffmpeg -nostdin -v error " + line + Quoted(dir_ + "tool.mkv")), 0);
    for (int round = 0; round < 3; round++) {
        Runner r;
        LogCapture log;
        const int idx = r.Add(line + Quoted(dir_ + "q.mkv"));
        r.enc.Start(1);
        ASSERT_TRUE(r.WaitForRunEnd()) << "the task never ended";
        EXPECT_TRUE(r.End(idx).Exception) << r.End(idx).ExceptionMsg;
        EXPECT_TRUE(log.Contains("Too many packets buffered for output stream"));
    }
}

// --- The stream map ------------------------------------------------------------------------

// The stream map of a job with a complex graph names every input stream that
// feeds the graph, as the tool prints it for the same command line.
TEST_F(FFmpegRunControlTest, StreamMapListsTheInputsOfAComplexGraph) {
    const std::string in = MakeFixture("rc_bframes.mp4", "-f lavfi -i testsrc=size=64x48:rate=10:duration=2 -f lavfi "
                                                         "-i sine=duration=2 -c:v mpeg4 -bf 2 -g 5 -c:a aac");
    const std::string line = "-threads 1 -i " + Quoted(in) +
                             " -filter_complex \"[0:v]scale=32:24[v];[0:a][0:a]amix[a]\" -map \"[v]\" -map \"[a]\" "
                             "-threads 1 -c:v mpeg4 -c:a aac -y ";
    std::string tool;
    ASSERT_EQ(RunCommand("ffmpeg -nostdin -hide_banner " + line + Quoted(dir_ + "tool.mkv") + " 2>&1", &tool), 0);
    // The tool's lines for the graph's inputs.
    std::string expected;
    std::istringstream lines(tool);
    for (std::string l; std::getline(lines, l);)
        if (l.rfind("  Stream #", 0) == 0 && l.find(") -> ") != std::string::npos &&
            l.find("-> Stream") == std::string::npos)
            expected += l + "\n";
    ASSERT_EQ(std::count(expected.begin(), expected.end(), '\n'), 3) << tool;
    Runner r;
    LogCapture log;
    const int idx = r.Add(line + Quoted(dir_ + "graph.mkv"));
    ASSERT_TRUE(r.RunAll(idx));
    EXPECT_TRUE(log.Contains("Stream mapping:\n" + expected)) << expected;
}

} // namespace
