// The program movanta as a process, with a temporary HOME and XDG folders:
// one instance per user (a second start ends with 0 and creates no window;
// the lock of a killed instance does not block), a start under a virtual X
// screen from a copy of the program folder without the splash picture,
// showing the home window with the windows created in their order, its
// converter button opening the converter window (whose close button brings
// the home window back), closed through its close button, the process ending with 0 and nothing left
// running. And the first-start hardware probe with a fake console tool.
#include "converter/core/HardwareEncoders.h"
#include "platform/Files.h"
#include "platform/IniFiles.h"
#include "program/InstanceLock.h"
#include "program/ProgramEntry.h"
#include "shell/model/ChildProcess.h"
#include "tests/program/ProgramStart.h"
#include "tests/support/FileText.h"
#include "tests/support/XvfbServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using testsupport::FileText;

std::vector<std::string> Lines(const std::string& f) {
    std::vector<std::string> v;
    std::ifstream in(f);
    for (std::string l; std::getline(in, l);)
        v.push_back(l);
    return v;
}

class ProgramTest : public testing::Test {
protected:
    void SetUp() override {
        root = fs::path(testing::TempDir() + "/movanta_prog_" + std::to_string(getpid())).lexically_normal().string();
        fs::remove_all(root);
        fs::create_directories(root + "/home/.config/Movanta");
        fs::create_directories(root + "/run");
        fs::permissions(root + "/run", fs::perms::owner_all);
        // Not the first start: the hardware flags are read, not probed.
        std::ofstream(root + "/home/.config/Movanta/config.ini") << "[Setup]\nh264_qsv=0\n";
        trace = root + "/trace";
    }
    void TearDown() override { fs::remove_all(root); }
    // Starts the program (in its own process group) with the test's folders.
    pid_t Start(const std::string& program, const std::string& display) {
        return programtest::StartProgram(program, root, display, "MOVANTA_FORM_TRACE", trace);
    }
    // Waits for the process's end (deadline ms); its exit status or -1.
    static int WaitExit(pid_t pid, int ms) {
        for (int waited = 0; waited < ms; waited += 20) {
            int st = 0;
            if (waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(-pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    std::string root, trace;
    const std::string program = plat::ExeDir() + "../bin/movanta";
};

TEST_F(ProgramTest, SecondInstanceEndsAtOnceWithoutAWindow) {
    // A running instance holds the user's lock.
    setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
    program::TInstanceLock first;
    ASSERT_TRUE(first.Acquire(program::InstanceLockFile()));
    ASSERT_TRUE(first.Held());
    pid_t pid = Start(program, "");
    EXPECT_EQ(WaitExit(pid, 30000), 0);
    EXPECT_FALSE(fs::exists(trace)) << FileText(trace);

    // An instance that was killed leaves its file, not its lock.
    first.Release();
    // The holder tells through a pipe when it has the lock (under load it
    // may take long); it is killed on every path, so that no child is left.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = fork();
    if (holder == 0) {
        close(ready[0]);
        program::TInstanceLock l;
        for (int i = 0; i < 60000 && !l.Held(); ++i)
            if (!l.Acquire(program::InstanceLockFile()) || !l.Held()) usleep(1000);
        if (!l.Held()) _exit(1);
        if (write(ready[1], "h", 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    struct TKillHolder {
        pid_t p;
        void Kill() {
            if (p > 0) {
                kill(p, SIGKILL);
                waitpid(p, nullptr, 0);
            }
            p = -1;
        }
        ~TKillHolder() { Kill(); }
    } killHolder{holder};
    pollfd pf{ready[0], POLLIN, 0};
    char c = 0;
    const bool held = poll(&pf, 1, 120000) == 1 && read(ready[0], &c, 1) == 1 && c == 'h';
    close(ready[0]);
    ASSERT_TRUE(held) << "the holder did not take the lock";
    // The lock is held by the other process: a probe cannot take it.
    {
        program::TInstanceLock probe;
        EXPECT_FALSE(probe.Acquire(program::InstanceLockFile()));
    }
    killHolder.Kill();
    EXPECT_TRUE(fs::exists(program::InstanceLockFile()));
    program::TInstanceLock next;
    EXPECT_TRUE(next.Acquire(program::InstanceLockFile()));
    EXPECT_TRUE(next.Held());
    unsetenv("XDG_RUNTIME_DIR");
}

// Without a display (none set, or one that does not answer) the program
// says how to start it and ends with status 1, instead of aborting inside
// the window toolkit; it makes no window and leaves no lock held.
TEST_F(ProgramTest, WithoutADisplayItSaysHowToStartAndExitsOne) {
    struct TCase {
        std::string env, said;
    } cases[] = {
        {"-u DISPLAY", "no display (DISPLAY is not set)"},
        {"DISPLAY=:93", "cannot open the X display \":93\""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.env);
        std::string out;
        int st = -1;
        const std::string cmd = "env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY " + c.env + " HOME='" + root +
                                "/home' XDG_CONFIG_HOME='" + root + "/home/.config' XDG_RUNTIME_DIR='" + root +
                                "/run' ASAN_OPTIONS=detect_leaks=0 '" + program + "' 2>&1";
        if (FILE* f = popen(cmd.c_str(), "r")) {
            char buf[256];
            while (fgets(buf, sizeof buf, f))
                out += buf;
            st = pclose(f);
        }
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << st << ": " << out;
        EXPECT_NE(out.find(c.said), std::string::npos) << out;
        EXPECT_NE(out.find("xvfb-run movanta"), std::string::npos) << out;
        EXPECT_EQ(out.find("qt.qpa"), std::string::npos) << "the toolkit was not reached: " << out;
    }
    setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
    program::TInstanceLock after;
    EXPECT_TRUE(after.Acquire(program::InstanceLockFile()));
    unsetenv("XDG_RUNTIME_DIR");
}

// The program under a virtual screen, from a copy of its folder without the
// splash picture (a stale lock file left there by a killed instance).
TEST_F(ProgramTest, StartsUnderXvfbShowsHomeAndEndsByItsCloseButton) {
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
    testsupport::TXvfb x;
    ASSERT_TRUE(x.Start());
    std::ofstream(root + "/run/movanta.lock") << "";
    // The program folder: hard links (or copies) of bin/ (pictures, texts,
    // catalogues) without QDN.vid.
    const std::string bin = plat::ExeDir() + "../bin/";
    const std::string copy = plat::ExeDir() + "../movanta_prog_copy_" + std::to_string(getpid()) + "/";
    fs::remove_all(copy);
    fs::create_directories(copy);
    for (const auto& e : fs::directory_iterator(bin)) {
        std::string n = e.path().filename().string();
        if (n == "QDN.vid" || (!n.ends_with(".png") && !n.ends_with(".txt") && !n.ends_with(".dat") && n != "movanta"))
            continue;
        std::error_code ec;
        fs::create_hard_link(e.path(), copy + n, ec);
        if (ec) fs::copy_file(e.path(), copy + n, ec);
    }
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = Start(copy + "movanta", x.Name());
    // The home window appears once every window is made. Polled every
    // 100 ms: each look starts a shell and the xdotool, and the start takes
    // seconds under the sanitizers.
    std::string geometry;
    const std::string find = "DISPLAY=" + x.Name() + " xdotool search --onlyvisible --name '^Movanta$' 2>/dev/null";
    const auto homeDeadline = t0 + std::chrono::seconds(120);
    while (geometry.empty() && std::chrono::steady_clock::now() < homeDeadline) {
        if (FILE* f = popen(find.c_str(), "r")) {
            char buf[64] = {0};
            if (fgets(buf, sizeof buf, f)) geometry = buf;
            pclose(f);
        }
        if (geometry.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(geometry.empty()) << "no home window";
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GT(took, 2.5); // the splash's waits ran, picture or not
    const std::vector<std::string> order = {"TMainForm",
                                            "Tmain_back",
                                            "TLOGO_FLASH",
                                            "TForm_soundhelp",
                                            "TForm_check_ver",
                                            "TConverter_form",
                                            "TForm_set",
                                            "TForm_tip",
                                            "Tform_wait",
                                            "TForm_WAVEFILE",
                                            "TForm_end_tip",
                                            "TForm_crop",
                                            "TForm_rotate",
                                            "TForm_Trim",
                                            "TForm_info",
                                            "TForm_Effect",
                                            "TForm_play",
                                            "TForm_watermark",
                                            "TForm_water_image_pop",
                                            "TForm_water_text_pop",
                                            "TForm_merge",
                                            "TForm_Hardware",
                                            "TForm_Light",
                                            "TForm_Meta",
                                            "TForm_about",
                                            "TDownload_form",
                                            "TDownload_new",
                                            "Toption_form",
                                            "TForm_sub_type",
                                            "TForm_log"};
    EXPECT_EQ(Lines(trace), order);
    std::string id = geometry.substr(0, geometry.find('\n'));
    // Titled "Movanta" (found so above), and centred on the 1280 x 1024
    // screen: 600 x 720 at 340, 152.
    {
        std::string where;
        const std::string cmd = "DISPLAY=" + x.Name() + " xdotool getwindowgeometry " + id + " 2>/dev/null";
        if (FILE* f = popen(cmd.c_str(), "r")) {
            char buf[256];
            while (fgets(buf, sizeof buf, f))
                where += buf;
            pclose(f);
        }
        EXPECT_NE(where.find("Position: 340,152"), std::string::npos) << where;
        EXPECT_NE(where.find("Geometry: 600x720"), std::string::npos) << where;
    }
    // The visible windows titled "Movanta" (the home window and the
    // converter): the home window's id, or the other one's ("" when none).
    auto visible = [&](bool home) {
        std::string found;
        const std::string cmd = "DISPLAY=" + x.Name() + " xdotool search --onlyvisible --name '^Movanta$' 2>/dev/null";
        if (FILE* f = popen(cmd.c_str(), "r")) {
            char buf[64] = {0};
            while (fgets(buf, sizeof buf, f)) {
                std::string w(buf);
                w = w.substr(0, w.find('\n'));
                if ((w == id) == home) found = w;
            }
            pclose(f);
        }
        return found;
    };
    auto waitFor = [&](bool home, bool shown) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(40);
        while (std::chrono::steady_clock::now() < until) {
            if (visible(home).empty() != shown) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return visible(home).empty() != shown;
    };
    // The converter button (200 x 150 at 80, 300): the converter window
    // shows, the home window hides.
    std::string open =
        "DISPLAY=" + x.Name() + " xdotool mousemove --window " + id + " 180 375 sleep 0.3 click 1 >/dev/null 2>&1";
    EXPECT_EQ(std::system(open.c_str()), 0);
    ASSERT_TRUE(waitFor(false, true)) << "no converter window";
    EXPECT_TRUE(waitFor(true, false));
    // Its close button (29 x 29 at 1116, 8): the home window again.
    const std::string conv = visible(false);
    std::string closeConv =
        "DISPLAY=" + x.Name() + " xdotool mousemove --window " + conv + " 1130 22 sleep 0.3 click 1 >/dev/null 2>&1";
    EXPECT_EQ(std::system(closeConv.c_str()), 0);
    ASSERT_TRUE(waitFor(true, true)) << "the home window did not come back";
    EXPECT_TRUE(waitFor(false, false));
    // Its close button: 32 x 32 at (562, 6) of the window.
    std::string click =
        "DISPLAY=" + x.Name() + " xdotool mousemove --window " + id + " 578 22 sleep 0.3 click 1 >/dev/null 2>&1";
    EXPECT_EQ(std::system(click.c_str()), 0);
    EXPECT_EQ(WaitExit(pid, 30000), 0);
    // Nothing of the program's process group is left.
    EXPECT_EQ(kill(-pid, 0), -1);
    fs::remove_all(copy);
}

// The first start probes the hardware encoders with the configured tool
// (absolute path) and writes the flags; later starts read them.
TEST(HardwareStartTest, ProbesOnceThenReads) {
    const std::string dir = testing::TempDir() + "/movanta_probe_" + std::to_string(getpid()) + "/";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string log = dir + "argv.log", tool = dir + "ffmpeg", ini = dir + "config.ini";
    // The fake tool logs its arguments; only h264_nvenc works (prints nothing).
    std::ofstream(tool) << "#!/bin/sh\necho \"$*\" >> '" << log
                        << "'\ncase \"$*\" in *h264_nvenc*) exit 0;; esac\necho 'Unknown encoder' >&2\nexit 1\n";
    fs::permissions(tool, fs::perms::owner_all);
    const std::string oldTool = ConsoleToolPath();
    SetConsoleToolPath(tool);
    std::ofstream(ini) << "[Setup]\n";
    program::ReadOrProbeHardwareFlags(ini);
    auto calls = Lines(log);
    ASSERT_EQ(calls.size(), 6u); // five encoders, then the 8K test of the one that worked
    EXPECT_NE(calls[5].find("7680x4320"), std::string::npos);
    EXPECT_NE(calls[5].find("h264_nvenc"), std::string::npos);
    plat::TIniFile f(ini);
    EXPECT_EQ(f.ReadInteger("Setup", "h264_nvenc", -1), 1);
    EXPECT_EQ(f.ReadInteger("Setup", "h264_nvenc_8k", -1), 1);
    for (const char* k : {"h264_qsv", "hevc_qsv", "hevc_nvenc", "av1_nvenc", "ffmpeg_oldver", "h264_qsv_8k"})
        EXPECT_EQ(f.ReadInteger("Setup", k, -1), 0) << k;

    // The next start reads the keys and runs nothing.
    ResetGpuFlags();
    program::ReadOrProbeHardwareFlags(ini);
    EXPECT_EQ(Lines(log).size(), 6u);
    EXPECT_TRUE(GpuH264Nvenc);
    EXPECT_TRUE(GpuH264Nvenc8K);
    SetConsoleToolPath(oldTool);
    ResetGpuFlags();
    fs::remove_all(dir);
}

// No encoder works: five runs (one console tool: no second round with
// another one), every key written 0, so the next start does not probe.
TEST(HardwareStartTest, NothingWorksWritesZerosOnce) {
    const std::string dir = testing::TempDir() + "/movanta_probe0_" + std::to_string(getpid()) + "/";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string log = dir + "argv.log", tool = dir + "ffmpeg", ini = dir + "config.ini";
    std::ofstream(tool) << "#!/bin/sh\necho \"$*\" >> '" << log << "'\necho 'Unknown encoder' >&2\nexit 1\n";
    fs::permissions(tool, fs::perms::owner_all);
    const std::string oldTool = ConsoleToolPath();
    SetConsoleToolPath(tool);
    std::ofstream(ini) << "";
    program::ReadOrProbeHardwareFlags(ini);
    EXPECT_EQ(Lines(log).size(), 5u);
    plat::TIniFile f(ini);
    for (const TGpuFlagKey& k : kGpuFlagKeys)
        EXPECT_EQ(f.ReadInteger("Setup", k.key, -1), 0) << k.key;
    program::ReadOrProbeHardwareFlags(ini);
    EXPECT_EQ(Lines(log).size(), 5u);
    SetConsoleToolPath(oldTool);
    ResetGpuFlags();
    fs::remove_all(dir);
}

} // namespace
