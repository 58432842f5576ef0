// The start of the real program under a virtual X screen when its settings
// are not what it expects (fixture: ProgramXvfbRun.h): a config.ini whose
// language has no texts or profiles of its own starts in English; the first
// start's hardware probe shows its own message in the wait window, animates
// it and answers its Cancel even while the console tool hangs; a config
// folder where nothing can be saved says so once and the program goes on.
#include "tests/program/ProgramXvfbRun.h"

#include "platform/IniFiles.h"
#include "program/ProgramEntry.h"

namespace {

namespace fs = std::filesystem;

class ProgramStartXvfb : public programtest::TProgramXvfbRun {
protected:
    std::string Config() const { return root + "/home/.config/Movanta/config.ini"; }
    // The English text of a language key, read from the program's file.
    static std::string English(const std::string& key) {
        std::ifstream in(plat::ExeDir() + "../bin/Lanen.txt");
        for (std::string line; std::getline(in, line);)
            if (line == key && std::getline(in, line) && line.size() >= 2)
                return line.substr(1, line.size() - 2);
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
TEST_F(ProgramStartXvfb, UnknownLanguageStartsInEnglish) {
    std::ofstream(Config()) << "[Setup]\nh264_qsv=0\nLanguage=xx\nOutputDIR=" << root << "/out\n";
    Start();
    const std::string conv = OpenConverter();
    ASSERT_FALSE(conv.empty()) << "the program ended: " << Ended();
    EXPECT_EQ(kill(pid, 0), 0) << "the program is still running";
}

// The first start probes the hardware encoders: the wait window shows the
// probe's message and animates, and its Cancel stops a probe whose tool
// hangs (and the probes after it) long before their time limits.
TEST_F(ProgramStartXvfb, FirstStartProbeShowsItsMessageAndAnswersCancel) {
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
TEST_F(ProgramStartXvfb, SettingsThatCannotBeSavedLeaveTheProgramRunning) {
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
    // Its OK button (at 270, 540).
    ASSERT_TRUE(WaitFor(
        [&] {
            ClickIn(box, 300, 555);
            return WaitFor([&] { return First(message).empty(); }, 5);
        },
        60));
    const std::string conv = OpenConverter();
    ASSERT_FALSE(conv.empty()) << "the program ended after the message";
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_FALSE(Ended());
    EXPECT_TRUE(fs::is_directory(copy + "config.ini"));
}

} // namespace
