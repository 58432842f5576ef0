// The program movanta end to end under a virtual X screen: the converter
// opened from the home window, two generated files of different sizes added
// through the add path (the open dialog answered by the program's test
// hooks), one merged row made of them (the merge button's test hook stands
// in for the merge window, which the program does not have yet: it calls
// the task list's MoveIntoMergedRow as that window's OK would), Run pressed:
// the parts are converted in-process and joined by the joiner into one
// output whose duration is the sum of the two, with a picture and sound;
// the run's temporary files are gone afterwards.
#include "platform/Files.h"
#include "tests/program/ProgramStart.h"
#include "tests/support/FileText.h"
#include "tests/support/MediaFixture.h"
#include "tests/support/XvfbServer.h"

#include "engine/MyUtils.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using testsupport::FileText;

std::string Probe(const std::string& args, const std::string& file) {
    std::string out;
    if (testsupport::RunCommand("ffprobe -v error " + args + " -of csv=p=0 " + QuoteArg(file), &out) != 0) return "";
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

class ProgramMergeTest : public testing::Test {
protected:
    void SetUp() override {
        root = fs::path(testing::TempDir() + "/movanta_merge_" + std::to_string(getpid())).lexically_normal().string();
        fs::remove_all(root);
        for (const char* d : {"/home/.config/Movanta", "/run", "/out", "/merge", "/subs", "/media"})
            fs::create_directories(root + d);
        fs::permissions(root + "/run", fs::perms::owner_all);
        std::ofstream(root + "/home/.config/Movanta/config.ini")
            << "[Setup]\nh264_qsv=0\nOutputDIR=" << root << "/out/\nTempMergeDIR=" << root
            << "/merge/\nSubtitleDIR=" << root << "/subs/\n";
    }
    void TearDown() override {
        if (pid > 0) {
            kill(-pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        fs::remove_all(root);
    }
    pid_t Start(const std::string& display, const std::string& hooks) {
        return programtest::StartProgram(plat::ExeDir() + "../bin/movanta", root, display, "MOVANTA_TEST_HOOKS", hooks);
    }
    std::string root;
    pid_t pid = -1;
};

TEST_F(ProgramMergeTest, TwoFilesMergedByTheJoinerIntoOneOutputOfTheirSummedLength) {
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
    // Different sizes: the parts are converted and joined (no copy merge).
    const std::string a = root + "/media/first clip.mp4", b = root + "/media/second's clip.mp4";
    ASSERT_EQ(testsupport::RunCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=10:duration=2 "
                                      "-f lavfi -i sine=frequency=440:duration=2 -c:v mpeg4 -c:a aac -shortest " +
                                      QuoteArg(a)),
              0);
    ASSERT_EQ(testsupport::RunCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=10:duration=3 "
                                      "-f lavfi -i sine=frequency=880:duration=3 -c:v mpeg4 -c:a aac -shortest " +
                                      QuoteArg(b)),
              0);
    const std::string hooks = root + "/hooks", report = root + "/report";
    std::ofstream(hooks) << "open " << a << "\nopen " << b << "\nmerge-button\nreport " << report << "\n";

    testsupport::TXvfb x;
    ASSERT_TRUE(x.Start());
    pid = Start(x.Name(), hooks);
    // A visible window by its title other than `except` (its id, "" when
    // there is none): the home window and the converter are both "Movanta".
    auto visible = [&](const std::string& name, const std::string& except = std::string()) {
        std::string found;
        const std::string cmd =
            "DISPLAY=" + x.Name() + " xdotool search --onlyvisible --name '^" + name + "$' 2>/dev/null";
        if (FILE* f = popen(cmd.c_str(), "r")) {
            char buf[64] = {0};
            while (found.empty() && fgets(buf, sizeof buf, f)) {
                std::string w(buf);
                w = w.substr(0, w.find('\n'));
                if (w != except) found = w;
            }
            pclose(f);
        }
        return found;
    };
    auto waitFor = [&](const std::function<bool()>& cond, int ms) {
        for (int waited = 0; waited < ms; waited += 100) {
            if (cond()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    };
    auto click = [&](const std::string& window, int px, int py) {
        const std::string cmd = "DISPLAY=" + x.Name() + " xdotool mousemove --window " + window + " " +
                                std::to_string(px) + " " + std::to_string(py) + " sleep 0.3 click 1 >/dev/null 2>&1";
        return std::system(cmd.c_str()) == 0;
    };
    ASSERT_TRUE(waitFor([&] { return !visible("Movanta").empty(); }, 120000)) << "no home window";
    // The converter button of the home window.
    const std::string home = visible("Movanta");
    ASSERT_TRUE(click(home, 180, 375));
    ASSERT_TRUE(waitFor([&] { return !visible("Movanta", home).empty(); }, 60000)) << "no converter window";
    const std::string conv = visible("Movanta", home);
    // Add files (140 x 40 at 38, 43): the hooked dialog answers with both.
    ASSERT_TRUE(click(conv, 108, 63));
    // The merge button (128 x 40 at 529, 43) once both files are listed.
    ASSERT_TRUE(waitFor(
        [&] {
            click(conv, 593, 63);
            return FileText(report).find("merged 2") != std::string::npos;
        },
        120000))
        << FileText(report);
    // Run (207 x 60 at 878, 600).
    ASSERT_TRUE(click(conv, 981, 630));
    // The run ends with the joined output written and the merge folder
    // emptied of its parts.
    const std::string out = root + "/out/first clip.mp4";
    auto partsLeft = [&] {
        for (const auto& e : fs::directory_iterator(root + "/merge"))
            if (e.path().filename().string().rfind("Merge_Temp", 0) == 0) return true;
        return false;
    };
    ASSERT_TRUE(waitFor([&] { return fs::exists(out) && fs::file_size(out) > 0 && !partsLeft(); }, 300000))
        << "out: " << fs::exists(out);
    const double duration = std::stod(Probe("-show_entries format=duration", out));
    EXPECT_NEAR(duration, 5.0, 0.4);
    EXPECT_EQ(Probe("-select_streams v:0 -show_entries stream=codec_type", out), "video");
    EXPECT_EQ(Probe("-select_streams a:0 -show_entries stream=codec_type", out), "audio");
    // Only the joined output was written (no file per part).
    int outputs = 0;
    for (const auto& e : fs::directory_iterator(root + "/out"))
        outputs += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(outputs, 1);
}

} // namespace
