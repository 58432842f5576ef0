// Conversions through the real program under a virtual X screen: movanta
// starts with a temporary HOME, its home window's converter button opens
// the converter, Add Files opens the file dialog, three generated files are
// typed into it (one with two audio languages and a subtitle file beside
// it), the MP4 profile is the configured default, Run converts them: the
// end window appears and the outputs are MP4 files with the expected codecs,
// size and audio language. A 1920 x 1080 source goes through the console
// tool (config.ini [Setup] "ConsoleTool"): the Debian tool converts it; a
// tool that exits with 1 gives no output and no end window.
#include "platform/Files.h"
#include "tests/support/MediaFixture.h"
#include "tests/support/XvfbServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string Shell(const std::string& cmd) {
    std::string out;
    if (FILE* f = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, f)) out += buf;
        pclose(f);
    }
    return out;
}

class ProgramRunXvfb : public testing::Test {
protected:
    void SetUp() override {
        if (std::system("command -v xdotool >/dev/null 2>&1") != 0 || !testsupport::HaveXvfb())
            GTEST_SKIP() << "xdotool or Xvfb is not installed";
        root = fs::path(testing::TempDir() + "/movanta_run_" + std::to_string(getpid())).lexically_normal().string();
        fs::remove_all(root);
        fs::create_directories(root + "/home/.config/Movanta");
        fs::create_directories(root + "/run");
        fs::create_directories(root + "/in");
        fs::create_directories(root + "/out");
        fs::permissions(root + "/run", fs::perms::owner_all);
        ASSERT_TRUE(x.Start());
    }
    void TearDown() override {
        if (pid > 0) {
            kill(-pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (!root.empty()) fs::remove_all(root);
    }
    void WriteConfig(const std::string& tool) {
        std::ofstream(root + "/home/.config/Movanta/config.ini")
            << "[Setup]\nh264_qsv=0\nLanguage=en\nOutputDIR=" << root << "/out\nConsoleTool=" << tool
            << "\n[ProFiles]\nDefault=id:201\n";
    }
    void Start() {
        const std::string program = plat::ExeDir() + "../bin/movanta";
        pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            setenv("HOME", (root + "/home").c_str(), 1);
            setenv("XDG_CONFIG_HOME", (root + "/home/.config").c_str(), 1);
            setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
            setenv("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1", 1);
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            unsetenv("QT_QPA_PLATFORM");
            unsetenv("WAYLAND_DISPLAY");
            setenv("DISPLAY", x.Name().c_str(), 1);
            execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    std::string Dpy() const { return "DISPLAY=" + x.Name() + " "; }
    std::vector<std::string> Windows(const std::string& name) {
        std::vector<std::string> r;
        const std::string out = Shell(Dpy() + "xdotool search --onlyvisible --name '^" + name + "$' 2>/dev/null");
        size_t s = 0;
        for (size_t e; (e = out.find('\n', s)) != std::string::npos; s = e + 1)
            if (e > s) r.push_back(out.substr(s, e - s));
        return r;
    }
    bool WaitFor(const std::function<bool()>& pred, int seconds) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return true;
    }
    void ClickIn(const std::string& window, int x0, int y0) {
        Shell(Dpy() + "xdotool mousemove --window " + window + " " + std::to_string(x0) + " " + std::to_string(y0) +
              " sleep 0.3 click 1 >/dev/null 2>&1");
    }
    // Home window, converter button, converter window.
    std::string OpenConverter() {
        std::string home;
        EXPECT_TRUE(WaitFor([&] { return !(home = First("Quillory")).empty(); }, 90)) << "no home window";
        ClickIn(home, 180, 375);
        std::string conv;
        EXPECT_TRUE(WaitFor([&] { return !(conv = First("Movanta")).empty(); }, 30)) << "no converter window";
        return conv;
    }
    std::string First(const std::string& name) {
        const auto w = Windows(name);
        return w.empty() ? std::string() : w.front();
    }
    // Add Files, the names typed into the file dialog.
    void AddFiles(const std::string& conv, const std::vector<std::string>& files) {
        const size_t before = Windows(".*").size();
        ClickIn(conv, 100, 63);
        std::string dialog;
        ASSERT_TRUE(WaitFor(
            [&] {
                for (const std::string& w : Windows(".*")) {
                    const std::string n = Shell(Dpy() + "xdotool getwindowname " + w + " 2>/dev/null");
                    if (n.rfind("Open", 0) == 0 || n.find("open", 0) != std::string::npos) dialog = w;
                }
                return !dialog.empty() || Windows(".*").size() > before + 2;
            },
            30))
            << "no file dialog";
        std::string names;
        for (const std::string& f : files) names += "\"" + f + "\" ";
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        if (!dialog.empty()) Shell(Dpy() + "xdotool windowfocus --sync " + dialog + " >/dev/null 2>&1");
        Shell(Dpy() + "xdotool type --delay 2 '" + names + "' >/dev/null 2>&1");
        Shell(Dpy() + "xdotool key Return >/dev/null 2>&1");
    }
    std::vector<std::string> Outputs() {
        std::vector<std::string> r;
        for (const auto& e : fs::directory_iterator(root + "/out"))
            if (e.is_regular_file()) r.push_back(e.path().string());
        std::sort(r.begin(), r.end());
        return r;
    }
    static std::string Probe(const std::string& file, const std::string& entries) {
        std::string out;
        testsupport::RunCommand("ffprobe -v error -show_entries " + entries + " -of csv=p=0 '" + file + "' 2>/dev/null",
                                &out);
        return out;
    }
    // Clicks Run until the run shows its first output, then waits for the
    // end window (one more visible "Movanta" window than before) or for
    // ASeconds; whether the end window appeared.
    bool RunAndWaitForEnd(const std::string& conv, size_t AOutputs, int ASeconds) {
        const size_t before = Windows(".*").size();
        ClickIn(conv, 978, 630);
        bool ended = WaitFor([&] { return Windows(".*").size() > before && Outputs().size() >= AOutputs; },
                             ASeconds);
        if (!ended) {
            std::string names;
            for (const std::string& w : Windows(".*"))
                names += "[" + Shell(Dpy() + "xdotool getwindowname " + w + " 2>/dev/null") + "]";
            std::fprintf(stderr, "windows before the run: %zu, now: %s\n", before, names.c_str());
        }
        return ended;
    }

    testsupport::TXvfb x;
    std::string root;
    pid_t pid = -1;
};

std::string Fixture(const std::string& name, const std::string& args) { return testsupport::MakeFixture(name, args); }

} // namespace

TEST_F(ProgramRunXvfb, ThreeFilesToMp4InProcess) {
    WriteConfig("/usr/bin/ffmpeg");
    const std::string a = root + "/in/first clip.mp4", b = root + "/in/two languages.mkv", c = root + "/in/third.avi";
    fs::copy_file(Fixture("prog_a.mp4", "-f lavfi -i testsrc=size=320x240:rate=10:duration=2 -f lavfi -i "
                                        "sine=duration=2 -c:v mpeg4 -c:a aac -shortest"),
                  a);
    fs::copy_file(Fixture("prog_b.mkv", "-f lavfi -i testsrc=size=320x240:rate=10:duration=2 -f lavfi -i "
                                        "sine=f=440:duration=2 -f lavfi -i sine=f=880:duration=2 -map 0 -map 1 -map 2 "
                                        "-metadata:s:a:0 language=eng -metadata:s:a:1 language=fra -c:v mpeg4 -c:a aac"),
                  b);
    std::ofstream(root + "/in/two languages.srt") << "1\n00:00:00,000 --> 00:00:01,500\nHello\n\n";
    fs::copy_file(Fixture("prog_c.avi", "-f lavfi -i testsrc=size=320x240:rate=10:duration=2 -f lavfi -i "
                                        "sine=duration=2 -c:v mpeg4 -c:a mp3 -shortest"),
                  c);
    Start();
    const std::string conv = OpenConverter();
    ASSERT_FALSE(conv.empty());
    AddFiles(conv, {a, b, c});
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ASSERT_TRUE(RunAndWaitForEnd(conv, 3, 240)) << "no end window; outputs: " << Outputs().size();
    const auto outs = Outputs();
    ASSERT_EQ(outs.size(), 3u);
    for (const std::string& o : outs) {
        SCOPED_TRACE(o);
        EXPECT_NE(Probe(o, "format=format_name").find("mp4"), std::string::npos);
        EXPECT_NE(Probe(o, "stream=codec_name").find("h264"), std::string::npos);
        EXPECT_NE(Probe(o, "stream=codec_name").find("aac"), std::string::npos);
        EXPECT_GT(fs::file_size(o), 1000u);
    }
    EXPECT_NE(Probe(root + "/out/two languages.mp4", "stream_tags=language").find("eng"), std::string::npos);
    EXPECT_EQ(kill(pid, 0), 0) << "the program is still running";
}

TEST_F(ProgramRunXvfb, ConsoleRouteWithTheToolAndAFailingTool) {
    const std::string big = root + "/in/full hd.mp4";
    fs::copy_file(Fixture("prog_fullhd.mp4", "-f lavfi -i testsrc=size=1920x1080:rate=5:duration=1 -f lavfi -i "
                                             "sine=duration=1 -c:v mpeg4 -c:a aac -shortest"),
                  big);
    {
        WriteConfig("/usr/bin/ffmpeg");
        Start();
        const std::string conv = OpenConverter();
        ASSERT_FALSE(conv.empty());
        AddFiles(conv, {big});
        std::this_thread::sleep_for(std::chrono::seconds(3));
        ASSERT_TRUE(RunAndWaitForEnd(conv, 1, 180));
        const auto outs = Outputs();
        ASSERT_EQ(outs.size(), 1u);
        EXPECT_NE(Probe(outs[0], "stream=width,height").find("1920,1080"), std::string::npos);
        kill(-pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
        fs::remove(outs[0]);
        fs::remove(root + "/run/movanta.lock");
    }
    // A tool that fails.
    const std::string tool = root + "/failing-ffmpeg";
    std::ofstream(tool) << "#!/bin/sh\necho 'time=00:00:00.40 bitrate=1'\nexit 1\n";
    fs::permissions(tool, fs::perms::owner_all);
    WriteConfig(tool);
    Start();
    const std::string conv = OpenConverter();
    ASSERT_FALSE(conv.empty());
    AddFiles(conv, {big});
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_FALSE(RunAndWaitForEnd(conv, 0, 20)) << "an end window after a failed task";
    EXPECT_TRUE(Outputs().empty());
    EXPECT_EQ(kill(pid, 0), 0) << "the program is still running";
}
