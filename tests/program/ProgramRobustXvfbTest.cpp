// The real program under a virtual X screen where things are not as it
// expects (fixture: ProgramXvfbRun.h): a config.ini whose language has no
// texts or profiles of its own starts in English; the first start's
// hardware probe shows its own message in the wait window, animates it and
// answers its Cancel even while the console tool hangs; a config folder
// where nothing can be saved says so once and the program goes on; adding
// only files that cannot be used names them; a shut-down after a run that
// the system refuses says so.
#include "tests/program/ProgramXvfbRun.h"

#include "platform/IniFiles.h"
#include "program/ProgramEntry.h"

namespace {

namespace fs = std::filesystem;

class ProgramRobustXvfb : public programtest::TProgramXvfbRun {
protected:
    std::string Config() const { return root + "/home/.config/Movanta/config.ini"; }
    // The English text of a language key, read from the program's file.
    static std::string English(const std::string& key) {
        std::ifstream in(plat::ExeDir() + "../bin/Lanen.txt");
        for (std::string line; std::getline(in, line);)
            if (line == key && std::getline(in, line) && line.size() >= 2) return line.substr(1, line.size() - 2);
        return "";
    }
    // A visible window of the given size (the wait window has no name of
    // its own); "" when there is none.
    std::string WindowOfSize(int w, int h) {
        for (const std::string& id : Windows(".*")) {
            const std::string g = programtest::Shell(Dpy() + "xdotool getwindowgeometry " + id + " 2>/dev/null");
            if (g.find("Geometry: " + std::to_string(w) + "x" + std::to_string(h)) != std::string::npos) return id;
        }
        return "";
    }
};

// An unknown [Setup] Language: the texts and the profile catalogue are the
// English ones, the converter opens with its profiles.
TEST_F(ProgramRobustXvfb, UnknownLanguageStartsInEnglish) {
    std::ofstream(Config()) << "[Setup]\nh264_qsv=0\nLanguage=xx\nOutputDIR=" << root << "/out\n";
    Start();
    const std::string conv = OpenConverter();
    ASSERT_FALSE(conv.empty()) << "the program ended: " << Ended();
    EXPECT_EQ(kill(pid, 0), 0) << "the program is still running";
}

// The first start probes the hardware encoders: the wait window shows the
// probe's message and animates, and its Cancel stops a probe whose tool
// hangs (and the probes after it) long before their time limits.
TEST_F(ProgramRobustXvfb, FirstStartProbeShowsItsMessageAndAnswersCancel) {
    const std::string tool = root + "/hanging-ffmpeg", calls = root + "/probe-calls";
    std::ofstream(tool) << "#!/bin/sh\necho x >> '" << calls << "'\nexec sleep 600\n";
    fs::permissions(tool, fs::perms::owner_all);
    std::ofstream(Config()) << "[Setup]\nLanguage=en\nOutputDIR=" << root << "/out\nConsoleTool=" << tool << "\n";
    const std::string message = English("string_08281");
    ASSERT_FALSE(message.empty());
    Start();
    ASSERT_TRUE(WaitFor([&] { return Reported("wait " + message); }, 180))
        << "the wait window did not animate with the probe's message; report: " << Report();
    std::string wait;
    ASSERT_TRUE(WaitFor([&] { return !(wait = WindowOfSize(523, 364)).empty(); }, 60)) << "no wait window";
    // Cancel: at the middle, 276 from the top; the probe ends, the wait
    // window goes.
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitFor(
        [&] {
            ClickIn(wait, 261, 290);
            return WaitFor([&] { return WindowOfSize(523, 364).empty(); }, 5);
        },
        60))
        << "Cancel did not end the probe";
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(took, program::kGpuProbeTimeLimitMs / 1000.0) << "the probe ran to its time limit";
    EXPECT_EQ(testsupport::FileText(calls), "x\n") << "no probe after the cancelled one";
    plat::TIniFile ini(Config());
    EXPECT_EQ(ini.ReadInteger("Setup", "h264_qsv", -1), 0);
    EXPECT_EQ(ini.ReadInteger("Setup", "av1_nvenc_8k", -1), 0);
    // The program goes on: its converter opens.
    EXPECT_FALSE(OpenConverter().empty());
    EXPECT_EQ(kill(pid, 0), 0);
}

// Nothing can be saved: neither the user's config folder nor the program
// folder takes the settings (here a file stands where a folder must be, so
// that it holds also for root). The message says so once; the program then
// goes on (the first start's probe included) and its converter opens.
TEST_F(ProgramRobustXvfb, SettingsThatCannotBeSavedLeaveTheProgramRunning) {
    const std::string bin = plat::ExeDir() + "../bin/";
    const std::string copy = root + "/program/";
    fs::create_directories(copy);
    for (const auto& e : fs::directory_iterator(bin)) {
        const std::string n = e.path().filename().string();
        if (!n.ends_with(".png") && !n.ends_with(".txt") && !n.ends_with(".dat") && !n.ends_with(".vid") &&
            n != "movanta")
            continue;
        std::error_code ec;
        fs::create_hard_link(e.path(), copy + n, ec);
        if (ec) fs::copy_file(e.path(), copy + n, ec);
    }
    fs::remove_all(root + "/home/.config/Movanta");
    std::ofstream(root + "/home/.config/Movanta") << "a file, not a folder";
    std::ofstream(copy + "Bin") << "a file, not a folder";
    fs::create_directories(copy + "config.ini"); // cannot be written as a file
    pid = programtest::StartProgram(copy + "movanta", root, x.Name(), "MOVANTA_TEST_HOOKS", root + "/hooks");
    const std::string message = English("HomeFolderError");
    ASSERT_FALSE(message.empty());
    std::string box;
    ASSERT_TRUE(WaitFor([&] { return !(box = First(message)).empty(); }, 180)) << "no message";
    // Its OK button, where the program placed it.
    ASSERT_TRUE(WaitFor(
        [&] {
            ClickPlace(box, "setok");
            return WaitFor([&] { return First(message).empty(); }, 5);
        },
        60));
    const std::string conv = OpenConverter();
    ASSERT_FALSE(conv.empty()) << "the program ended after the message";
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_FALSE(Ended());
    EXPECT_TRUE(fs::is_directory(copy + "config.ini"));
}

// Only files that cannot be converted (no video, a file of subtitles
// alone): the message box names both, nothing is added.
TEST_F(ProgramRobustXvfb, AddingOnlyUnusableFilesNamesThem) {
    WriteConfig("/usr/bin/ffmpeg");
    const std::string broken = root + "/in/broken clip.mp4", subs = root + "/in/subtitles only.mkv";
    std::ofstream(broken) << "not a video";
    std::ofstream(root + "/in/cues.srt") << "1\n00:00:00,000 --> 00:00:01,000\nHello\n\n";
    fs::copy_file(programtest::Fixture("prog_subs_only.mkv", "-i '" + root + "/in/cues.srt' -c:s srt"), subs);
    const std::string conv = StartAndAddFiles({broken, subs}, -1);
    ASSERT_FALSE(conv.empty());
    const std::string head = English("string_0549");
    std::string box;
    ASSERT_TRUE(WaitFor(
        [&] {
            for (const std::string& w : Windows(".*")) {
                const std::string n = WindowName(w);
                if (n.rfind(head, 0) == 0 && n.find(broken) != std::string::npos && n.find(subs) != std::string::npos)
                    box = w;
            }
            return !box.empty();
        },
        120))
        << "no message naming the refused files";
    ClickPlace(box, "setok");
    EXPECT_TRUE(WaitFor(
        [&] {
            const auto shown = Windows(".*");
            return std::find(shown.begin(), shown.end(), box) == shown.end();
        },
        30))
        << "the message did not close";
    EXPECT_FALSE(Reported("added 1")) << Report();
    EXPECT_EQ(kill(pid, 0), 0);
}

// The end action "shut down" after a good run, refused by the system (here
// the session manager's client fails, as without logind or permission): a
// message says so. No real request can leave the test: the client is a
// stand-in found first on PATH, and the system bus points nowhere.
TEST_F(ProgramRobustXvfb, RefusedShutDownAfterARunIsReported) {
    WriteConfig("/usr/bin/ffmpeg");
    fs::create_directories(root + "/fakebin");
    const std::string asked = root + "/dbus-asked";
    std::ofstream(root + "/fakebin/dbus-send")
        << "#!/bin/sh\necho \"$*\" >> '" << asked << "'\necho 'no system bus' >&2\nexit 1\n";
    fs::permissions(root + "/fakebin/dbus-send", fs::perms::owner_all);
    const std::string clip = root + "/in/clip.mp4";
    fs::copy_file(programtest::Fixture("prog_small_a.mp4", "-f lavfi -i testsrc=size=160x120:rate=10:duration=1 -f "
                                                           "lavfi -i sine=duration=1 -c:v mpeg4 -c:a aac -shortest"),
                  clip);
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", (root + "/fakebin:" + oldPath).c_str(), 1);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/movanta-test-bus", 1);
    Start();
    setenv("PATH", oldPath.c_str(), 1);
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    const std::string conv = OpenConverter();
    ASSERT_FALSE(conv.empty());
    AddFiles(conv, {clip}, 1);
    // The end-action button (32 x 32 at 1107, 615) opens its panel at
    // (959, 406): "shut down" is its sixth row of 32 pixels.
    ClickIn(conv, 1123, 631);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ClickIn(conv, 1060, 406 + 5 * 32 + 16);
    ASSERT_TRUE(RunAndWaitForEnd(conv, 1, 300)) << "no end window";
    const std::string message = English("EndShutDownFailed");
    ASSERT_FALSE(message.empty());
    EXPECT_TRUE(WaitFor([&] { return !First(message).empty(); }, 60))
        << "no message; the client was asked: " << testsupport::FileText(asked);
    EXPECT_NE(testsupport::FileText(asked).find("org.freedesktop.login1.Manager.PowerOff"), std::string::npos);
    EXPECT_EQ(kill(pid, 0), 0);
}

} // namespace
