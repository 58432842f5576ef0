// The fixture of the conversion runs through the real program under a
// virtual X screen (ProgramRunXvfbTest, ProgramConsoleRunXvfbTest): movanta
// starts with a temporary HOME and the test hooks' report file, its home
// window's converter button opens the converter, Add Files opens the real
// file dialog and the names are typed into it, Run converts. Every step
// waits on the state it needs (a window, the dialog's focus, the program's
// reported "added <n>" and "run ended ..."), each with a generous deadline.
#pragma once

#include "platform/Files.h"
#include "tests/program/ProgramStart.h"
#include "tests/support/FileText.h"
#include "tests/support/MediaFixture.h"
#include "tests/support/XvfbServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

namespace programtest {

namespace fs = std::filesystem;

inline std::string Shell(const std::string& cmd) {
    std::string out;
    if (FILE* f = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, f))
            out += buf;
        pclose(f);
    }
    return out;
}

class TProgramXvfbRun : public testing::Test {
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
        // Only the report: the file dialog stays the real one.
        std::ofstream(root + "/hooks") << "report " << root << "/report\n";
        ASSERT_TRUE(x.Start());
    }
    void TearDown() override {
        Stop();
        if (!root.empty()) fs::remove_all(root);
    }
    void Stop() {
        if (pid > 0) {
            kill(-pid, SIGKILL);
            if (!exited) waitpid(pid, nullptr, 0);
        }
        pid = -1;
        exited = false;
    }
    // Whether the started program has ended (reaped here; pid stays, so
    // that kill(pid, 0) then fails).
    bool Ended() {
        if (pid > 0 && !exited && waitpid(pid, nullptr, WNOHANG) == pid) {
            exited = true;
            std::fprintf(stderr, "the program ended early\n");
        }
        return exited;
    }
    // The configuration: the output folder, the console tool and the
    // default profile (a catalogue id; 201 is MP4 Video).
    void WriteConfig(const std::string& tool, const std::string& AProfileId = "201") {
        std::ofstream(root + "/home/.config/Movanta/config.ini")
            << "[Setup]\nh264_qsv=0\nLanguage=en\nOutputDIR=" << root << "/out\nConsoleTool=" << tool
            << "\n[ProFiles]\nDefault=id:" << AProfileId << "\n";
    }
    void Start() {
        fs::remove(root + "/report");
        exited = false;
        pid = StartProgram(plat::ExeDir() + "../bin/movanta", root, x.Name(), "MOVANTA_TEST_HOOKS", root + "/hooks");
    }
    std::string Report() const { return testsupport::FileText(root + "/report"); }
    bool Reported(const std::string& line) const {
        return ("\n" + Report()).find("\n" + line + "\n") != std::string::npos;
    }
    std::string Dpy() const { return "DISPLAY=" + x.Name() + " "; }
    // What follows "shown <AName> " on each such line of the report: the
    // window's X id (a message box's text after it).
    std::vector<std::string> Shown(const std::string& AName) {
        std::vector<std::string> r;
        std::istringstream in(Report());
        for (std::string line; std::getline(in, line);)
            if (line.rfind("shown " + AName + " ", 0) == 0) r.push_back(line.substr(7 + AName.size()));
        return r;
    }
    // The centre of a control of a message box (AWindow: its X id) as the
    // program reported it for the box's latest showing ("places" lines),
    // waited for up to 30 s; false when it was not reported.
    bool PlaceOf(const std::string& AWindow, const std::string& AName, int& AX, int& AY) {
        return WaitFor(
            [&] {
                std::istringstream in(Report());
                bool found = false;
                for (std::string line; std::getline(in, line);) {
                    std::istringstream l(line);
                    std::string word, second, third;
                    if (!(l >> word >> second)) continue;
                    if (word == "shown" && (l >> third) && (third == AWindow || third == AWindow + ":")) found = false;
                    if (word != "places" || second != AWindow) continue;
                    std::string name;
                    int x0 = 0, y0 = 0, w = 0, h = 0;
                    while (l >> name >> x0 >> y0 >> w >> h)
                        if (name == AName) {
                            AX = x0 + w / 2;
                            AY = y0 + h / 2;
                            found = true;
                        }
                }
                return found;
            },
            30);
    }
    // Clicks a message box's control where the program placed it.
    void ClickPlace(const std::string& AWindow, const std::string& AName) {
        int x0 = 0, y0 = 0;
        if (PlaceOf(AWindow, AName, x0, y0)) ClickIn(AWindow, x0, y0);
    }
    // The X id of a message box from its "shown" entry (the id, then its
    // text).
    static std::string TipWindow(const std::string& AShown) { return AShown.substr(0, AShown.find_first_of(" :")); }
    // Closes a message box by its close cross, from its "shown" entry;
    // whether it closed within a minute.
    bool CloseTip(const std::string& AShown) {
        const std::string w = TipWindow(AShown);
        return WaitFor(
            [&] {
                ClickPlace(w, "KelpButton2");
                return WaitFor(
                    [&] {
                        const auto shown = Windows(".*");
                        return std::find(shown.begin(), shown.end(), w) == shown.end();
                    },
                    5);
            },
            60);
    }
    std::vector<std::string> Windows(const std::string& name) {
        std::vector<std::string> r;
        const std::string out = Shell(Dpy() + "xdotool search --onlyvisible --name '^" + name + "$' 2>/dev/null");
        size_t s = 0;
        for (size_t e; (e = out.find('\n', s)) != std::string::npos; s = e + 1)
            if (e > s) r.push_back(out.substr(s, e - s));
        return r;
    }
    // Polls APred until it holds, ASeconds pass or the program ends;
    // whether it held.
    bool WaitFor(const std::function<bool()>& pred, int seconds) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > until || Ended()) return pred();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return true;
    }
    void ClickIn(const std::string& window, int x0, int y0) {
        Shell(Dpy() + "xdotool mousemove --window " + window + " " + std::to_string(x0) + " " + std::to_string(y0) +
              " sleep 0.3 click 1 >/dev/null 2>&1");
    }
    // Home window, converter button, converter window (both titled
    // "Movanta": the home window is the one shown first).
    std::string OpenConverter() {
        std::string home;
        EXPECT_TRUE(WaitFor([&] { return !(home = First("Movanta")).empty(); }, 180)) << "no home window";
        if (home.empty()) return "";
        // The converter: the other window of the same title.
        std::string conv;
        auto other = [&] {
            for (const std::string& w : Windows("Movanta"))
                if (w != home) conv = w;
            return !conv.empty();
        };
        // The click is repeated until the converter shows (a click that
        // arrives before the home window takes input is lost).
        EXPECT_TRUE(WaitFor(
            [&] {
                if (other()) return true;
                ClickIn(home, 180, 375);
                return WaitFor(other, 10);
            },
            120))
            << "no converter window";
        return conv;
    }
    std::string First(const std::string& name) {
        const auto w = Windows(name);
        return w.empty() ? std::string() : w.front();
    }
    std::string WindowName(const std::string& w) {
        std::string n = Shell(Dpy() + "xdotool getwindowname " + w + " 2>/dev/null");
        while (!n.empty() && n.back() == '\n')
            n.pop_back();
        return n;
    }
    void Xdo(const std::string& args) { Shell(Dpy() + "xdotool " + args + " >/dev/null 2>&1"); }
    // A visible file dialog (its title starts "Open" or holds "open"):
    // ADialog becomes the last one found; whether ADialog names one.
    bool FindFileDialog(std::string& ADialog) {
        for (const std::string& w : Windows(".*")) {
            const std::string n = WindowName(w);
            if (n.rfind("Open", 0) == 0 || n.find("open") != std::string::npos) ADialog = w;
        }
        return !ADialog.empty();
    }
    // Clicks (AX, AY) of AWindow until a file dialog shows, for at most
    // ASeconds; the dialog ("" when none showed).
    std::string ClickForFileDialog(const std::string& AWindow, int AX, int AY, int ASeconds) {
        std::string dialog;
        WaitFor(
            [&] {
                if (FindFileDialog(dialog)) return true;
                ClickIn(AWindow, AX, AY);
                return WaitFor([&] { return FindFileDialog(dialog); }, 10);
            },
            ASeconds);
        return dialog;
    }
    // Activates AWindow until it has the input focus (at most 60 s);
    // whether it has.
    bool Focus(const std::string& AWindow) {
        return WaitFor(
            [&] {
                Shell(Dpy() + "xdotool windowactivate --sync " + AWindow + " windowfocus --sync " + AWindow +
                      " >/dev/null 2>&1");
                std::string f = Shell(Dpy() + "xdotool getwindowfocus 2>/dev/null");
                while (!f.empty() && f.back() == '\n')
                    f.pop_back();
                return f == AWindow;
            },
            60);
    }
    // Add Files, the names typed into the file dialog once it has the
    // focus; returns when the program reports the list holds AItems (at
    // once when AItems is negative).
    void AddFiles(const std::string& conv, const std::vector<std::string>& files, int AItems) {
        const std::string dialog = ClickForFileDialog(conv, 100, 63, 120);
        ASSERT_FALSE(dialog.empty()) << "no file dialog";
        ASSERT_TRUE(Focus(dialog)) << "the file dialog has no focus";
        std::string names;
        for (const std::string& f : files)
            names += "\"" + f + "\" ";
        Xdo("type --delay 2 '" + names + "'");
        Xdo("key Return");
        if (AItems < 0) return;
        ASSERT_TRUE(WaitFor([&] { return Reported("added " + std::to_string(AItems)); }, 180))
            << "the files were not added; report: " << Report();
    }
    // Start, OpenConverter and AddFiles(files, AItems) on it; the converter
    // window ("" when it did not open: then nothing is added).
    std::string StartAndAddFiles(const std::vector<std::string>& files, int AItems) {
        Start();
        const std::string conv = OpenConverter();
        if (!conv.empty()) AddFiles(conv, files, AItems);
        return conv;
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
    // Clicks Run and waits for the program to report the run's end;
    // whether the end window appeared (reported, and one more visible
    // window than before) with at least AOutputs outputs written.
    bool RunAndWaitForEnd(const std::string& conv, size_t AOutputs, int ASeconds) {
        const size_t before = Windows(".*").size();
        ClickIn(conv, 978, 630);
        EXPECT_TRUE(WaitFor([&] { return Report().find("run ended") != std::string::npos; }, ASeconds))
            << "the run did not end; report: " << Report();
        bool ended = false;
        if (Reported("run ended end window"))
            ended = WaitFor([&] { return Windows(".*").size() > before && Outputs().size() >= AOutputs; }, 60);
        else
            ended = Windows(".*").size() > before;
        if (!ended) {
            std::string names;
            for (const std::string& w : Windows(".*"))
                names += "[" + WindowName(w) + "]";
            std::fprintf(stderr, "windows before the run: %zu, now: %s; report: %s\n", before, names.c_str(),
                         Report().c_str());
        }
        return ended;
    }

    // OK at (AOkX, AOkY) of the editing window AWindow (1000 x 580), which
    // must close, then Run, which must end with the end window and one
    // output: that output in AOutput. A failed step is fatal: call it in
    // ASSERT_NO_FATAL_FAILURE.
    void OkAndRun(const std::string& conv, const std::string& AWindow, int AOkX, int AOkY, std::string& AOutput,
                  int ASeconds = 300) {
        ClickIn(AWindow, AOkX, AOkY);
        ASSERT_TRUE(WaitFor([&] { return WindowOfSize(1000, 580).empty(); }, 30)) << "OK did not close the window";
        ASSERT_TRUE(RunAndWaitForEnd(conv, 1, ASeconds)) << "no end window; outputs: " << Outputs().size();
        const auto outs = Outputs();
        ASSERT_EQ(outs.size(), 1u);
        AOutput = outs[0];
    }

    // The visible window of exactly AWidth x AHeight (an editing window:
    // its shadow window is larger); empty when none shows.
    std::string WindowOfSize(int AWidth, int AHeight) {
        const std::string want = "Geometry: " + std::to_string(AWidth) + "x" + std::to_string(AHeight) + "\n";
        for (const std::string& w : Windows(".*"))
            if (Shell(Dpy() + "xdotool getwindowgeometry " + w + " 2>/dev/null").find(want) != std::string::npos)
                return w;
        return "";
    }
    // Runs AClick until a window of AWidth x AHeight shows (each click
    // given 10 s), for at most ASeconds; that window ("" when none showed).
    std::string ClickForWindow(const std::function<void()>& AClick, int AWidth, int AHeight, int ASeconds) {
        std::string w;
        WaitFor(
            [&] {
                AClick();
                return WaitFor([&] { return !(w = WindowOfSize(AWidth, AHeight)).empty(); }, 10);
            },
            ASeconds);
        return w;
    }
    // The place of a window's top left corner on the screen; whether the
    // window's geometry could be read.
    bool WindowPosition(const std::string& AWindow, int& ALeft, int& ATop) {
        const std::string g = Shell(Dpy() + "xdotool getwindowgeometry " + AWindow + " 2>/dev/null");
        ALeft = ATop = 0;
        const size_t p = g.find("Position: ");
        if (p == std::string::npos) return false;
        std::sscanf(g.c_str() + p + 10, "%d,%d", &ALeft, &ATop);
        return true;
    }
    // The whole screen's pixels (rgb24, 1280 x 1024; empty when the grab
    // fails), and AWindow's place on it.
    std::string Screen(const std::string& AWindow, int& ALeft, int& ATop) {
        WindowPosition(AWindow, ALeft, ATop);
        const std::string raw = root + "/screen.rgb";
        testsupport::RunCommand("ffmpeg -v error -y -f x11grab -video_size 1280x1024 -i " + x.Name() +
                                " -frames:v 1 -f rawvideo -pix_fmt rgb24 '" + raw + "'");
        std::string px = testsupport::FileText(raw);
        fs::remove(raw);
        return px;
    }
    // The first picture of a video file as rgb24 bytes (AWidth x AHeight x
    // 3; empty when the tool fails).
    static std::string FirstPictureRgb(const std::string& file) {
        const std::string raw = file + ".rgb";
        testsupport::RunCommand("ffmpeg -v error -y -i '" + file + "' -frames:v 1 -f rawvideo -pix_fmt rgb24 '" + raw +
                                "'");
        std::string px = testsupport::FileText(raw);
        fs::remove(raw);
        return px;
    }

    testsupport::TXvfb x;
    std::string root;
    pid_t pid = -1;
    bool exited = false;
};

inline std::string Fixture(const std::string& name, const std::string& args) {
    return testsupport::MakeFixture(name, args);
}

} // namespace programtest
