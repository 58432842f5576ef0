// The conversion program (tools/movanta-convert) run as a user runs it: a
// stop by signal or by a broken stderr finishes the MP4, failures name their
// reason on stderr, existing outputs are refused without -y, "-" reads stdin
// and writes stdout through pipes, task files (--tasks) run every line
// that can run and name the others, and the main command (tools/main.sh)
// runs it in the caller's folder.
#include "tests/support/FileText.h"
#include "tests/support/MediaFixture.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <limits.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using testsupport::MakeFixture;
using testsupport::MakeTempDir;

// The program of the same build tree: <build>/tools/movanta-convert, next to
// <build>/tests/ where this test program lives.
std::string ToolPath() {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) return {};
    self[n] = '\0';
    return (fs::path(self).parent_path().parent_path() / "tools" / "movanta-convert").string();
}

// The environment of a started program. Under ThreadSanitizer the program
// runs whole pipelines with FFmpeg's frame-threaded decoders, whose threads
// hand buffers to each other through atomics the uninstrumented libraries
// hide: it gets the suppressions of the media tests, which leave our own
// code checked.
std::vector<std::string> ChildEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    for (std::string& e : env) {
        if (e.rfind("TSAN_OPTIONS=", 0) != 0) continue;
        std::string opts = e.substr(13), kept;
        size_t pos = 0;
        while (pos <= opts.size()) {
            size_t end = opts.find(':', pos);
            if (end == std::string::npos) end = opts.size();
            const std::string item = opts.substr(pos, end - pos);
            if (!item.empty() && item.rfind("suppressions=", 0) != 0) kept += item + ":";
            pos = end + 1;
        }
        e = "TSAN_OPTIONS=" + kept + "suppressions=" MOVANTA_SOURCE_DIR "/tools/tsan-media.supp";
    }
    return env;
}

// A started program with pipes to its standard streams.
struct TChild {
    pid_t pid = -1;
    int in = -1;  // its stdin (write end), -1 when stdin is /dev/null
    int out = -1; // its stdout (read end)
    int err = -1; // its stderr (read end)
};

// The program starts in `cwd` when given (relative outputs land there).
TChild Start(const std::vector<std::string>& args, bool stdinPipe, const std::string& cwd = "") {
    TChild c;
    int inP[2] = {-1, -1}, outP[2], errP[2];
    if (stdinPipe && pipe2(inP, O_CLOEXEC) != 0) return c;
    if (pipe2(outP, O_CLOEXEC) != 0 || pipe2(errP, O_CLOEXEC) != 0) return c;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (stdinPipe)
        posix_spawn_file_actions_adddup2(&fa, inP[0], 0);
    else
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, outP[1], 1);
    posix_spawn_file_actions_adddup2(&fa, errP[1], 2);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::vector<std::string> env = ChildEnvironment();
    std::vector<char*> envp;
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const int rc = posix_spawnp(&c.pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (stdinPipe) close(inP[0]);
    close(outP[1]);
    close(errP[1]);
    if (rc != 0) {
        c.pid = -1;
        ADD_FAILURE() << "cannot start " << args[0] << ": " << std::strerror(rc);
    }
    c.in = stdinPipe ? inP[1] : -1;
    c.out = outP[0];
    c.err = errP[0];
    return c;
}

int WaitExit(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1000;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

struct TResult {
    int rc = -1000; // exit code, or minus the signal that ended it
    std::string out, err;
};

// Feeds `input` to stdin (when given), collects stdout and stderr until both
// close, and waits for the exit.
TResult Finish(TChild c, const std::string* input) {
    TResult r;
    size_t fed = 0;
    if (c.in >= 0 && (!input || input->empty())) {
        close(c.in);
        c.in = -1;
    }
    while (c.out >= 0 || c.err >= 0 || c.in >= 0) {
        pollfd fds[3];
        int n = 0;
        if (c.out >= 0) fds[n++] = {c.out, POLLIN, 0};
        if (c.err >= 0) fds[n++] = {c.err, POLLIN, 0};
        if (c.in >= 0) fds[n++] = {c.in, POLLOUT, 0};
        if (poll(fds, nfds_t(n), 120000) <= 0) {
            ADD_FAILURE() << "the program did not end within two minutes";
            kill(c.pid, SIGKILL);
            break;
        }
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == c.in) {
                const ssize_t w = write(c.in, input->data() + fed, std::min<size_t>(65536, input->size() - fed));
                if (w > 0) fed += size_t(w);
                if (w < 0 || fed == input->size()) {
                    close(c.in);
                    c.in = -1;
                }
                continue;
            }
            char buf[65536];
            const ssize_t got = read(fds[i].fd, buf, sizeof(buf));
            int& fd = fds[i].fd == c.out ? c.out : c.err;
            if (got <= 0) {
                close(fd);
                fd = -1;
            } else {
                (fds[i].fd == c.out ? r.out : r.err).append(buf, size_t(got));
            }
        }
    }
    r.rc = WaitExit(c.pid);
    return r;
}

TResult RunProgram(const std::vector<std::string>& args, const std::string* input = nullptr,
                   const std::string& cwd = "") {
    return Finish(Start(args, input != nullptr, cwd), input);
}

TResult RunTool(std::vector<std::string> args, const std::string* input = nullptr, const std::string& cwd = "") {
    args.insert(args.begin(), ToolPath());
    return RunProgram(args, input, cwd);
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

off_t ConvertFileSize(const std::string& path) {
    struct stat sb;
    return stat(path.c_str(), &sb) == 0 ? sb.st_size : -1;
}

// Frames of the first video stream as ffprobe reads them; -1 when ffprobe
// cannot read the file (an MP4 without its moov atom).
long ProbeVideoFrames(const std::string& path) {
    const TResult r = RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                                  "stream=nb_read_packets", "-of", "csv=p=0", path});
    if (r.rc != 0) return -1;
    return std::strtol(r.out.c_str(), nullptr, 10);
}

// Waits (with a generous deadline) until the file has grown past `bytes`.
bool WaitForSize(const std::string& path, off_t bytes) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < deadline) {
        if (ConvertFileSize(path) > bytes) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

class MovantaConvertTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(ToolPath())) << "build the program first: " << ToolPath();
        dir_ = MakeTempDir("convert");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }
    // Half a second of mono audio.
    static std::string Wav() {
        return MakeFixture("convert_tone.wav", "-f lavfi -i sine=frequency=440:duration=0.5:sample_rate=8000");
    }
    // 20 s of video and audio: read at its own pace (-re) it runs long
    // enough to be stopped in the middle (the conversions write each packet
    // at once, -flush_packets 1, so that the file grows from the start).
    static std::string LongAv() {
        return MakeFixture("convert_long_av.mkv", "-f lavfi -i testsrc=size=320x240:rate=25:duration=20 -f lavfi -i "
                                                  "sine=duration=20:sample_rate=8000 -c:v mpeg4 -g 25 -c:a pcm_s16le");
    }
    std::string dir_;
};

// --- Stop ------------------------------------------------------------------------------

// SIGINT or SIGTERM in the middle of an MP4 conversion: the outputs are
// finished (ffprobe reads the moov and the frames written so far) and the
// exit code is 255.
TEST_F(MovantaConvertTest, StopSignalFinishesTheMp4) {
    const std::string in = LongAv();
    ASSERT_FALSE(in.empty());
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        const std::string out = dir_ + "stopped-" + std::to_string(sig) + ".mp4";
        TChild c = Start({ToolPath(), "-hide_banner", "-re", "-i", in, "-c:v", "mpeg4", "-q:v", "1", "-c:a", "aac",
                          "-flush_packets", "1", out},
                         false);
        ASSERT_GT(c.pid, 0);
        // Reading both pipes meanwhile keeps the program from blocking on them.
        std::thread reader;
        TResult r;
        reader = std::thread([&] { r = Finish(c, nullptr); });
        const bool grew = WaitForSize(out, 4096);
        kill(c.pid, sig);
        reader.join();
        ASSERT_TRUE(grew) << r.err;
        EXPECT_EQ(r.rc, 255) << r.err;
        EXPECT_NE(r.err.find("Exiting normally, received signal " + std::to_string(sig) + "."), std::string::npos)
            << r.err;
        const long frames = ProbeVideoFrames(out);
        EXPECT_GT(frames, 0) << "ffprobe cannot read the stopped output";
        EXPECT_LT(frames, 500) << "the conversion was not stopped";
    }
}

// The reader of stderr goes away (| head): the program stops as for a
// signal, and the MP4 is still finished.
TEST_F(MovantaConvertTest, BrokenStderrFinishesTheMp4) {
    const std::string in = LongAv();
    ASSERT_FALSE(in.empty());
    const std::string out = dir_ + "broken.mp4";
    TChild c = Start(
        {ToolPath(), "-hide_banner", "-re", "-i", in, "-c:v", "mpeg4", "-q:v", "1", "-an", "-flush_packets", "1", out},
        false);
    ASSERT_GT(c.pid, 0);
    std::string outText;
    std::thread outReader([&] {
        char buf[4096];
        ssize_t n;
        while ((n = read(c.out, buf, sizeof(buf))) > 0)
            outText.append(buf, size_t(n));
    });
    const bool grew = WaitForSize(out, 4096);
    close(c.err); // the progress line that follows hits a broken pipe
    const int rc = WaitExit(c.pid);
    outReader.join();
    close(c.out);
    ASSERT_TRUE(grew);
    EXPECT_EQ(rc, 255);
    EXPECT_TRUE(outText.empty()) << "nothing goes to stdout: " << outText;
    const long frames = ProbeVideoFrames(out);
    EXPECT_GT(frames, 0) << "ffprobe cannot read the stopped output";
    EXPECT_LT(frames, 500);
}

// --- Reasons on stderr ---------------------------------------------------------------

// Each failure names its reason on stderr at the default log level, and the
// exit code is not 0.
TEST_F(MovantaConvertTest, FailuresNameTheirReason) {
    const std::string wav = Wav();
    ASSERT_FALSE(wav.empty());
    const std::string existing = dir_ + "existing.wav";
    WriteFile(existing, "keep me");
    const std::string missing = dir_ + "no-such-input.wav";
    struct TCase {
        const char* what;
        std::vector<std::string> args;
        std::string reason;
    };
    const TCase cases[] = {
        {"unknown option", {"-foo", "-i", wav, dir_ + "a.wav"}, "Unrecognized option 'foo'"},
        {"missing second input", {"-i", wav, "-i", missing, "-map", "0", "-map", "1", dir_ + "b.mkv"}, missing},
        {"existing output without -y", {"-i", wav, existing}, "File '" + existing + "' already exists. Exiting."},
        {"existing output with -n", {"-n", "-i", wav, existing}, "File '" + existing + "' already exists. Exiting."},
        {"both -y and -n", {"-y", "-n", "-i", wav, existing}, "Error, both -y and -n supplied. Exiting."},
        {"filter with stream copy",
         {"-i", LongAv(), "-c", "copy", "-vf", "scale=32:24", dir_ + "c.mkv"},
         "Filtering and streamcopy cannot be used together"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        const TResult r = RunTool(c.args);
        EXPECT_NE(r.rc, 0);
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    }
    EXPECT_EQ(testsupport::FileText(existing), "keep me") << "a refused output stays as it was";
}

// -y overwrites; the options the engine refuses but every ffmpeg line may
// carry are accepted; -loglevel error keeps a good run silent.
TEST_F(MovantaConvertTest, ToolOptionsAndLogLevel) {
    const std::string wav = Wav();
    ASSERT_FALSE(wav.empty());
    const std::string out = dir_ + "out.wav";
    WriteFile(out, "old");
    TResult r = RunTool({"-y", "-nostdin", "-hide_banner", "-nostats", "-i", wav, out});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_GT(ConvertFileSize(out), 1000);
    EXPECT_EQ(r.err.find("Copyright"), std::string::npos) << "-hide_banner hides the banner: " << r.err;
    EXPECT_EQ(r.err.find("frame="), std::string::npos) << "-nostats hides the progress: " << r.err;
    EXPECT_NE(r.err.find("Output #0"), std::string::npos) << "the log reaches stderr at info: " << r.err;

    r = RunTool({"-loglevel", "error", "-y", "-stats", "-i", wav, "-f", "null", "-"});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.err.find("size="), std::string::npos) << "-stats shows the progress below info: " << r.err;
    EXPECT_EQ(r.err.find("Output #0"), std::string::npos) << r.err;

    r = RunTool({"-loglevel", "error", "-i", wav, "-f", "null", "-"});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.err, "") << "nothing below the line's level";
}

// A graph that stops asking for one of its inputs without ending it (trim
// past its end, beside a second chain that runs on) does not keep that
// input's decoded frames: 100 s of 640x360 video (860 MB of pictures) are fed
// on and dropped by the graph, as the ffmpeg tool does, instead of held until
// the end. The program's peak memory (without the address checker's
// quarantine) tells.
TEST_F(MovantaConvertTest, GraphInputNoLongerAskedForIsNotHeld) {
    const std::string in = MakeFixture("convert_held_360p.mkv", "-f lavfi -i testsrc=size=640x360:rate=25:duration=100 "
                                                                "-f lavfi -i sine=duration=100 -c:v mpeg4 -q:v 10 "
                                                                "-c:a aac -b:a 32k");
    ASSERT_FALSE(in.empty());
    const char* old = getenv("ASAN_OPTIONS");
    const std::string saved = old ? old : "";
    setenv("ASAN_OPTIONS", (saved + (saved.empty() ? "" : ":") + "quarantine_size_mb=0").c_str(), 1);
    const TResult r = RunTool({"-v", "error", "-y", "-i", in, "-filter_complex", "[0:v]trim=end=1[v];[0:a]anull[a]",
                               "-map", "[v]", "-map", "[a]", "-f", "null", "-"});
    if (old)
        setenv("ASAN_OPTIONS", saved.c_str(), 1);
    else
        unsetenv("ASAN_OPTIONS");
    EXPECT_EQ(r.rc, 0) << r.err;
    struct rusage ru {};
    getrusage(RUSAGE_CHILDREN, &ru); // the largest child so far, in KiB
    EXPECT_LT(ru.ru_maxrss, 500 * 1024) << "the trimmed input's frames were held";
}

// --- Standard input and output ----------------------------------------------------------

// "-" reads a pipe on stdin and writes a pipe on stdout; stdout carries the
// output alone, byte for byte what the ffmpeg tool gives for the same line.
TEST_F(MovantaConvertTest, DashReadsStdinAndWritesStdout) {
    const std::string wav = Wav();
    ASSERT_FALSE(wav.empty());
    const std::string raw = testsupport::FileText(wav);
    ASSERT_GT(raw.size(), 1000u);
    struct TCase {
        const char* what;
        std::vector<std::string> args;
        bool feedStdin;
    };
    const TCase cases[] = {
        {"pipe to pipe", {"-f", "wav", "-i", "-", "-af", "volume=0.5", "-f", "s16le", "-"}, true},
        {"file to pipe, framemd5",
         {"-i", LongAv(), "-t", "0.4", "-c:v", "rawvideo", "-c:a", "pcm_s16le", "-f", "framemd5", "-"},
         false},
        {"pipe to framemd5", {"-f", "wav", "-i", "-", "-f", "framemd5", "-"}, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        const TResult mine = RunTool(c.args, c.feedStdin ? &raw : nullptr, dir_);
        std::vector<std::string> ref = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error"};
        ref.insert(ref.end(), c.args.begin(), c.args.end());
        // The tool cannot both read stdin for keys and a pipe: -nostdin above.
        const TResult tool = RunProgram(ref, c.feedStdin ? &raw : nullptr);
        ASSERT_EQ(tool.rc, 0) << tool.err;
        EXPECT_EQ(mine.rc, 0) << mine.err;
        EXPECT_GT(mine.out.size(), 0u);
        EXPECT_TRUE(mine.out == tool.out)
            << "stdout differs from the tool's (" << mine.out.size() << " against " << tool.out.size() << " bytes)\n"
            << mine.err;
        EXPECT_FALSE(fs::exists(dir_ + "-")) << "no file named '-'";
    }
}

// --- Task files -----------------------------------------------------------------------

// One task file with CR LF line ends: words quote as a POSIX shell quotes
// them, a line with a wrong option or a broken quote is named by its number,
// and every other line runs. The exit code says not every task finished.
TEST_F(MovantaConvertTest, TaskFileRunsTheGoodLinesAndNamesTheBadOnes) {
    const std::string wav = Wav();
    ASSERT_FALSE(wav.empty());
    struct TRow {
        std::string line;   // as written in the file
        std::string output; // the file it must make ("" for a bad line)
    };
    const std::string d = dir_;
    const std::vector<TRow> rows = {
        {"-i " + wav + " '" + d + "single quoted.wav'", d + "single quoted.wav"},
        {"-i " + wav + " " + d + "back\\ slash\\ space.wav", d + "back slash space.wav"},
        {"-i " + wav + " \"" + d + "double \\\"quoted\\\" \\\\.wav\"", d + "double \"quoted\" \\.wav"},
        {"-bogus -i " + wav + " " + d + "never.wav", ""},
        {"-i " + wav + " '" + d + "back\\slash kept.wav'", d + "back\\slash kept.wav"},
        {"# a comment line", ""},
        {"", ""},
        {"-i " + wav + " '" + d + "unclosed.wav", ""},
        {"  -i " + wav + " " + d + "it\"'\"s.wav", d + "it's.wav"},
        {"-i " + wav + " -af volume=0.5 " + d + "no\\'quote.wav", d + "no'quote.wav"},
    };
    std::string file;
    for (const TRow& r : rows)
        file += r.line + "\r\n";
    const std::string tasks = dir_ + "tasks.txt";
    WriteFile(tasks, file);

    const TResult r = RunTool({"--tasks", "2", tasks});
    EXPECT_EQ(r.rc, 1) << r.err;
    for (const TRow& row : rows)
        if (!row.output.empty()) {
            EXPECT_GT(ConvertFileSize(row.output), 1000) << row.line << "\n" << r.err;
        }
    EXPECT_FALSE(fs::exists(d + "never.wav"));
    EXPECT_FALSE(fs::exists(d + "unclosed.wav"));
    EXPECT_NE(r.err.find("line 4: cannot add the task: Option not found"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("line 8: cannot read the command line: a single quote is not closed"), std::string::npos)
        << r.err;
    for (int line : {1, 2, 3, 5, 9, 10})
        EXPECT_NE(r.err.find("line " + std::to_string(line) + ": finished"), std::string::npos) << line;

    // Every line good: exit code 0 (a file without a final line end too).
    const std::string good = dir_ + "good.txt";
    WriteFile(good, "-i " + wav + " " + d + "g1.wav\n-y -i " + wav + " " + d + "g1.wav");
    const TResult ok = RunTool({"--tasks", "1", good});
    EXPECT_EQ(ok.rc, 0) << ok.err;
}

// The parallel count and the task file are checked before anything runs.
TEST_F(MovantaConvertTest, TaskCountAndFileAreChecked) {
    const std::string wav = Wav();
    ASSERT_FALSE(wav.empty());
    const std::string tasks = dir_ + "tasks.txt";
    WriteFile(tasks, "-i " + wav + " " + dir_ + "x.wav\n");
    for (const char* n : {"0", "-1", "x", "2x", "", "99999999999"}) {
        SCOPED_TRACE(n);
        const TResult r = RunTool({"--tasks", n, tasks});
        EXPECT_EQ(r.rc, 2);
        EXPECT_NE(r.err.find(std::string("Invalid number of parallel tasks '") + n + "'"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(dir_ + "x.wav"));

    const std::string fifo = dir_ + "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string binary = dir_ + "binary.txt";
    WriteFile(binary, std::string("-i a.wav b.wav\n\0\0\0", 18));
    struct TCase {
        std::string path, reason;
    } cases[] = {
        {"/dev/zero", "it is not a regular file"}, {dir_, "it is a folder"},
        {fifo, "it is not a regular file"}, // and the open does not wait for a writer
        {binary, "it is not a text file"},         {dir_ + "none.txt", "No such file or directory"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.path);
        const TResult r = RunTool({"--tasks", "1", c.path});
        EXPECT_EQ(r.rc, 2);
        EXPECT_NE(r.err.find("Cannot read the task file " + c.path + ": " + c.reason), std::string::npos) << r.err;
    }
}

// The information options end as the ffmpeg tool's do: their list on
// stderr, status 0, nothing on stdout; the help's usage line and the
// version's banner name this program; a wrong option still fails.
TEST_F(MovantaConvertTest, InformationOptionsExitZeroAndNameTheProgram) {
    struct TCase {
        std::vector<std::string> args;
        std::string shown;
    } cases[] = {
        {{"-h"}, "usage: movanta-convert [options]"},
        {{"-hide_banner", "-h", "long"}, "usage: movanta-convert [options]"},
        {{"-version"}, "movanta-convert version "},
        {{"-hide_banner", "-formats"}, "Formats:"},
        {{"-hide_banner", "-encoders"}, "Encoders:"},
        {{"-hide_banner", "-filters"}, "Filters:"},
        {{"-hide_banner", "-pix_fmts"}, "yuv420p"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.args[c.args.size() > 1 ? 1 : 0]);
        const TResult r = RunTool(c.args);
        EXPECT_EQ(r.rc, 0) << r.err;
        EXPECT_NE(r.err.find(c.shown), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Immediate exit"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("ZOVudodir"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // The version is the project's (a number after the name).
    const TResult v = RunTool({"-version"});
    const size_t at = v.err.find("movanta-convert version ");
    ASSERT_NE(at, std::string::npos) << v.err;
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(v.err[at + 24]))) << v.err;
    const TResult r = RunTool({"-hide_banner", "-nosuchoption"});
    EXPECT_NE(r.rc, 0) << r.err;
}

// --- The main command ------------------------------------------------------------------

// tools/main.sh run from the user's own folder (its build step skipped: the
// program of this build tree runs): relative input and output names, a
// relative task file and the two-pass log all belong to that folder, never to
// the repository.
TEST_F(MovantaConvertTest, MainScriptRunsInTheCallersFolder) {
    const std::string mp4 =
        MakeFixture("convert_main_script.mp4", "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -c:v mpeg4");
    ASSERT_FALSE(mp4.empty());
    const std::string user = dir_ + "user folder/";
    fs::create_directories(user);
    fs::copy_file(mp4, user + "in.mp4");
    WriteFile(user + "tasks.txt", "-y -i in.mp4 -c:v mpeg4 from_tasks.mp4\n");
    const std::string build = fs::path(ToolPath()).parent_path().parent_path().string();
    auto mainScript = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"env", "MOVANTA_SKIP_BUILD=1", "MOVANTA_BUILD_DIR=" + build, "bash",
                                   MOVANTA_SOURCE_DIR "/tools/main.sh"});
        return RunProgram(args, nullptr, user);
    };
    const fs::path repoLog = fs::path(MOVANTA_SOURCE_DIR) / "ffmpeg2pass-0.log";
    const bool repoHadLog = fs::exists(repoLog);

    TResult r = mainScript({"-y", "-i", "in.mp4", "-c:v", "mpeg4", "out.mp4"});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(ProbeVideoFrames(user + "out.mp4"), 10) << r.err;

    r = mainScript({"--tasks", "1", "tasks.txt"});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(ProbeVideoFrames(user + "from_tasks.mp4"), 10) << r.err;

    r = mainScript({"-y", "-i", "in.mp4", "-c:v", "mpeg4", "-b:v", "100k", "-pass", "1", "-f", "null", "-"});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_GT(ConvertFileSize(user + "ffmpeg2pass-0.log"), 0) << r.err;
    r = mainScript({"-y", "-i", "in.mp4", "-c:v", "mpeg4", "-b:v", "100k", "-pass", "2", "two_pass.mp4"});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(ProbeVideoFrames(user + "two_pass.mp4"), 10) << r.err;
    EXPECT_EQ(fs::exists(repoLog), repoHadLog) << "a two-pass log landed in the repository";
}

} // namespace
