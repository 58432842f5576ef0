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
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace programtest {

namespace fs = std::filesystem;

inline std::string Shell(const std::string& cmd, bool* AOk = nullptr) {
    std::string out;
    int rc = -1;
    if (FILE* f = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, f))
            out += buf;
        rc = pclose(f);
    }
    if (AOk) *AOk = rc == 0;
    return out;
}

// Runs AArgs[0] (found on PATH) with the rest as its arguments and ADisplay
// as DISPLAY, without a shell: the window tests poll the screen with the
// xdotool many times a second, and a shell in front doubles the processes
// started. Its standard output; in AOk whether it exited with 0. Its errors
// are dropped.
inline std::string RunOnDisplay(const std::string& ADisplay, const std::vector<std::string>& AArgs,
                                bool* AOk = nullptr) {
    if (AOk) *AOk = false;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
    env.push_back("DISPLAY=" + ADisplay);
    std::vector<char*> envp, argv;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = AArgs;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return "";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    const int rc = posix_spawnp(&child, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;)
        if (n > 0)
            out.append(buf, size_t(n));
        else if (errno != EINTR)
            break;
    close(fds[0]);
    if (rc != 0) return "";
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (AOk) *AOk = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return out;
}

// The words of a command line for RunOnDisplay when it needs no shell:
// split at spaces, '...' taken as it stands; false when it holds anything
// else a shell would read (then it goes to the shell as it is).
inline bool PlainWords(const std::string& ALine, std::vector<std::string>& AWords) {
    AWords.clear();
    std::string word;
    bool inWord = false, quoted = false;
    for (char c : ALine) {
        if (quoted) {
            if (c == '\'')
                quoted = false;
            else
                word += c;
        } else if (c == '\'') {
            quoted = inWord = true;
        } else if (c == ' ') {
            if (inWord) AWords.push_back(word);
            word.clear();
            inWord = false;
        } else if (std::strchr("\"\\$`;|&<>*?()[]{}~#!=\t\n", c)) {
            return false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quoted) return false;
    if (inWord) AWords.push_back(word);
    return !AWords.empty();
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
    // The box is written "shown" before X maps it: its cross is clicked
    // once it is on the screen, so that "not visible" afterwards means
    // closed, not "not mapped yet".
    bool CloseTip(const std::string& AShown) {
        const std::string w = TipWindow(AShown);
        const auto visible = [&] {
            const auto shown = Windows(".*");
            return std::find(shown.begin(), shown.end(), w) != shown.end();
        };
        if (!WaitFor(visible, 60)) return false;
        return WaitFor(
            [&] {
                ClickPlace(w, "KelpButton2");
                return WaitFor([&] { return !visible(); }, 5);
            },
            60);
    }
    std::vector<std::string> Windows(const std::string& name) {
        std::vector<std::string> r;
        const std::string out = Xdotool({"search", "--onlyvisible", "--name", "^" + name + "$"});
        size_t s = 0;
        for (size_t e; (e = out.find('\n', s)) != std::string::npos; s = e + 1)
            if (e > s) r.push_back(out.substr(s, e - s));
        return r;
    }
    // Polls APred until it holds, ASeconds pass or the program ends;
    // whether it held.
    // Every 100 ms for the first two seconds, then every 250 ms: most
    // conditions hold soon, and the long waits (a program starting, a run)
    // start fewer tools.
    bool WaitFor(const std::function<bool()>& pred, int seconds) {
        const auto start = std::chrono::steady_clock::now();
        const auto until = start + std::chrono::seconds(seconds);
        while (!pred()) {
            const auto now = std::chrono::steady_clock::now();
            if (now > until || Ended()) return pred();
            std::this_thread::sleep_for(std::chrono::milliseconds(now - start < std::chrono::seconds(2) ? 100 : 250));
        }
        return true;
    }
    // The xdotool with these arguments on the test's screen (RunOnDisplay).
    std::string Xdotool(const std::vector<std::string>& AArgs, bool* AOk = nullptr) const {
        std::vector<std::string> args = {"xdotool"};
        args.insert(args.end(), AArgs.begin(), AArgs.end());
        return RunOnDisplay(x.Name(), args, AOk);
    }
    void ClickIn(const std::string& window, int x0, int y0) {
        Xdotool(
            {"mousemove", "--window", window, std::to_string(x0), std::to_string(y0), "sleep", "0.3", "click", "1"});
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
        std::string n = Xdotool({"getwindowname", w});
        while (!n.empty() && n.back() == '\n')
            n.pop_back();
        return n;
    }
    void Xdo(const std::string& args) {
        std::vector<std::string> words;
        if (PlainWords(args, words))
            Xdotool(words);
        else
            Shell(Dpy() + "xdotool " + args + " >/dev/null 2>&1");
    }
    // A visible file dialog (its title starts "Open" or holds "open"):
    // ADialog becomes the last one found; whether ADialog names one.
    bool FindFileDialog(std::string& ADialog) {
        std::vector<std::pair<std::string, std::string>> shown;
        if (!VisibleWindows(&shown)) {
            shown.clear();
            for (const std::string& w : Windows(".*"))
                shown.emplace_back(w, WindowName(w));
        }
        for (const auto& [w, n] : shown)
            if (n.rfind("Open", 0) == 0 || n.find("open") != std::string::npos) ADialog = w;
        return !ADialog.empty();
    }
    // The visible windows in the order "xdotool search" lists them, each
    // with its name, or with its geometry ("Geometry: <w>x<h>") when
    // AGeometry: one tool run for the whole screen. False when the run did
    // not read every window (one went away in between): the caller asks
    // window by window then.
    bool VisibleWindows(std::vector<std::pair<std::string, std::string>>* AWindows, bool AGeometry = false) {
        bool ok = false;
        std::vector<std::string> args = {"search", "--onlyvisible", "--name", "^.*$", "getwindowgeometry", "%@"};
        if (!AGeometry) args.insert(args.end(), {"getwindowname", "%@"});
        const std::string out = Xdotool(args, &ok);
        if (!ok) return false;
        std::vector<std::string> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        // Three lines a window ("Window <id>", its position, its
        // geometry), then the names, one a line.
        size_t n = 0;
        while (3 * n < lines.size() && lines[3 * n].rfind("Window ", 0) == 0)
            ++n;
        if (n == 0 || lines.size() != (AGeometry ? 3 * n : 4 * n)) return false;
        for (size_t i = 0; i < n; ++i)
            AWindows->emplace_back(lines[3 * i].substr(7),
                                   AGeometry ? lines[3 * i + 2].substr(lines[3 * i + 2].find_first_not_of(' '))
                                             : lines[3 * n + i]);
        return true;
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
                Xdotool({"windowactivate", "--sync", AWindow, "windowfocus", "--sync", AWindow});
                std::string f = Xdotool({"getwindowfocus"});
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
        std::vector<std::pair<std::string, std::string>> shown;
        if (VisibleWindows(&shown, true)) {
            for (const auto& [w, g] : shown)
                if (g + "\n" == want) return w;
            return "";
        }
        for (const std::string& w : Windows(".*"))
            if (Xdotool({"getwindowgeometry", w}).find(want) != std::string::npos) return w;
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
        const std::string g = Xdotool({"getwindowgeometry", AWindow});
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
