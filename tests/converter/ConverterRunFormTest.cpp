// Whole conversion runs of the real converter window (offscreen): files
// added through the add path, an MP4 profile, Run. In-process: every row
// reaches 100 %, the end window counts the items, the outputs are MP4 files
// with their streams and languages, two items with the same base name get
// two outputs, a task whose file name cannot be given to the engine is
// reported and the others run. The console route (a Full HD source) with
// the Debian tool and with a tool that fails; cancels in the middle on
// both routes and a close of the window during a console run; low free
// space. No end action ever runs after a failed or cancelled run. A merged
// row with a part without sound (the joined output read back), console
// progress against each task's own length, and the list drawn idle once
// the run has ended.
#include "converter/ConverterMerge.h"
#include "converter/ConverterRun.h"
#include "converter/Converter_form.h"

#include "converter/core/ConversionRun.h"
#include "editing/core/BitmapEffects.h"
#include "editing/core/ConversionDrawing.h"
#include "editing/core/MyWatermark.h"
#include "platform/FPU.h"
#include "converter/core/Form_WAVEFILE.h"
#include "converter/core/MergePlan.h"
#include "converter/core/TaskSubmission.h"
#include "engine/MyUtils.h"
#include "transcoder/FFEncode.h"
#include "platform/Files.h"
#include "platform/MainThread.h"
#include "shell/Form_end_tip.h"
#include "shell/Form_tip.h"
#include "shell/Form_wait.h"
#include "shell/Language.h"
#include "shell/model/ChildProcess.h"
#include "shell/model/CommonWindows.h"
#include "shell/model/SystemServices.h"
#include "tests/converter/ConverterWindowSupport.h"
#include "tests/platform_qt/QtTestEnv.h"
#include "tests/support/MediaFixture.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

using namespace converter;
namespace fs = std::filesystem;

namespace {

struct TFakePower final : TPowerService {
    int* calls;
    explicit TFakePower(int* c) : calls(c) {}
    bool PowerOff() override { return ++*calls, true; }
    bool Reboot() override { return ++*calls, true; }
};
struct TFakeFiles final : TFileManagerService {
    std::vector<std::string>* shown;
    explicit TFakeFiles(std::vector<std::string>* s) : shown(s) {}
    bool OpenFolder(const std::string& f) override { return shown->push_back("folder:" + f), true; }
    bool ShowInFolder(const std::string& f) override { return shown->push_back(f), true; }
};

bool PumpUntil(const std::function<bool()>& pred, int timeout_ms = 120000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents();
        plat::CheckSynchronize(5);
    }
    return true;
}

std::string Probe(const std::string& file, const std::string& entries) {
    std::string out;
    testsupport::RunCommand(
        "ffprobe -v error -show_entries " + entries + " -of csv=p=0 " + QuoteArg(file) + " 2>/dev/null", &out);
    return out;
}

struct TRunWindow : qttest::TWithApp {
    ui::TApplication app;
    fs::path dir = fs::path(testing::TempDir()) / ("convrun_" + std::to_string(getpid()));
    std::vector<std::string> boxes;
    std::vector<bool> answers; // per box: OK (default OK)
    int powerCalls = 0;
    std::vector<std::string> shown;
    convtest::TTipAnswerer tips{[this] {
        boxes.push_back(convtest::TipBoxText());
        return boxes.size() <= answers.size() ? answers[boxes.size() - 1] : true;
    }};
    std::unique_ptr<TPowerService> oldPower;
    std::unique_ptr<TFileManagerService> oldFiles;

    TRunWindow() {
        fs::remove_all(dir);
        fs::create_directories(dir / "out");
        convtest::UseTestFolders(dir.string() + "/", dir.string() + "/root/");
        ConverterSeams() = TConverterSeams();
        RunSeams() = TRunSeams();
        FreeSpaceProbe() = nullptr;
        SetConsoleToolPath("/usr/bin/ffmpeg");
        oldPower = SetPowerService(std::make_unique<TFakePower>(&powerCalls));
        oldFiles = SetFileManagerService(std::make_unique<TFakeFiles>(&shown));
        EXPECT_TRUE(shell::LoadLanguage("en"));
        convtest::CreateTipForm(app);
        app.CreateForm(shell::form_wait);
        shell::form_wait->CreateFrame("wait_back");
        app.CreateForm(shell::Form_end_tip);
        shell::Form_end_tip->CreateFrame("end_back");
        convtest::CreateConverterForm(app);
        Converter_form->Show();
        F().Edit1->SetText((dir / "out").string());
    }
    ~TRunWindow() {
        tips.Stop();
        if (Converter_form && (F().RunInProgress() || F().EngineRunning())) {
            F().cancel_conver();
        }
        if (TaskList) TaskList->Clear();
        ConverterSeams() = TConverterSeams();
        RunSeams() = TRunSeams();
        FreeSpaceProbe() = nullptr;
        SetConsoleToolPath("/usr/bin/ffmpeg");
        SetPowerService(std::move(oldPower));
        SetFileManagerService(std::move(oldFiles));
        shell::ConfigDir.clear();
        fs::remove_all(dir);
    }
    TConverter_form& F() { return *Converter_form; }

    // The first MP4 profile with a picture.
    bool PickMp4() {
        for (int i = 0; i < F().FormatList.Count(); i++) {
            const TFormat& p = F().FormatList.Items[size_t(i)];
            if (p.Format == ".mp4" && p.Resolution != "0*0") {
                CurrentFormatIndex = i;
                return true;
            }
        }
        return false;
    }
    void Add(const std::vector<std::string>& files) {
        const int before = TaskList->Count();
        F().ADD_VIDEO(files);
        ASSERT_EQ(TaskList->Count(), before + int(files.size()));
        for (int i = before; i < TaskList->Count(); i++)
            TaskList->Items(i)->check = true;
    }
    bool Ended() { return !F().RunInProgress() && !F().EngineRunning() && F().run_button->Visible(); }
    void Run() { F().run_button->Click(); }
    std::vector<std::string> Outputs() {
        std::vector<std::string> r;
        for (const auto& e : fs::directory_iterator(dir / "out"))
            r.push_back(e.path().string());
        std::sort(r.begin(), r.end());
        return r;
    }
};

std::string Clip(const std::string& name, const std::string& size, int seconds, int rate = 10) {
    return testsupport::MakeFixture(name, "-f lavfi -i testsrc=size=" + size + ":rate=" + std::to_string(rate) +
                                              ":duration=" + std::to_string(seconds) +
                                              " -f lavfi -i sine=sample_rate=22050:duration=" +
                                              std::to_string(seconds) + " -c:v mpeg4 -c:a aac -shortest");
}

// A console tool stand-in: a script.
std::string Script(const fs::path& dir, const std::string& name, const std::string& body) {
    const std::string p = (dir / name).string();
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
    return p;
}

} // namespace

TEST(ConverterRunForm, PlainItemsReachTheEndWithTheirOutputs) {
    TRunWindow w;
    ASSERT_TRUE(w.F().LibrariesLoaded());
    ASSERT_TRUE(w.PickMp4());
    const std::string one = Clip("run_one.mp4", "160x120", 2);
    const std::string two = testsupport::MakeFixture(
        "run_two_lang.mkv", "-f lavfi -i testsrc=size=160x120:rate=10:duration=2 -f lavfi -i sine=f=440:duration=2 "
                            "-f lavfi -i sine=f=880:duration=2 -map 0 -map 1 -map 2 -metadata:s:a:0 language=eng "
                            "-metadata:s:a:1 language=fra -c:v mpeg4 -c:a aac");
    // The same base name twice, from two folders.
    fs::create_directories(w.dir / "a");
    fs::create_directories(w.dir / "b");
    const std::string sameA = (w.dir / "a" / "same.mp4").string(), sameB = (w.dir / "b" / "same.mp4").string();
    fs::copy_file(one, sameA);
    fs::copy_file(one, sameB);
    w.Add({one, two, sameA, sameB});
    w.F().Run.EndAction = eaOpenOutputFolder;
    w.Run();
    ASSERT_TRUE(PumpUntil([&] { return w.Ended(); })) << "the run did not end";
    EXPECT_EQ(w.boxes, std::vector<std::string>{});
    for (int i = 0; i < TaskList->Count(); i++) {
        EXPECT_EQ(TaskList->Items(i)->Progress, 100) << i;
        EXPECT_TRUE(TaskList->Items(i)->done) << i;
    }
    const auto outs = w.Outputs();
    ASSERT_EQ(outs.size(), 4u) << "one output per item, none overwritten";
    for (const std::string& o : outs) {
        SCOPED_TRACE(o);
        EXPECT_NE(Probe(o, "format=format_name").find("mp4"), std::string::npos);
        const std::string kinds = Probe(o, "stream=codec_type");
        EXPECT_NE(kinds.find("video"), std::string::npos);
        EXPECT_NE(kinds.find("audio"), std::string::npos);
    }
    const std::string twoOut = (w.dir / "out" / "run_two_lang.mp4").string();
    ASSERT_TRUE(fs::exists(twoOut));
    EXPECT_NE(Probe(twoOut, "stream_tags=language").find("eng"), std::string::npos);
    EXPECT_TRUE(shell::Form_end_tip->Visible());
    EXPECT_EQ(shell::FinishedCount, 4);
    ASSERT_EQ(w.shown.size(), 1u) << "the end action: the output folder with the last output";
    EXPECT_TRUE(fs::exists(w.shown[0]));
    EXPECT_TRUE(w.F().Clear_button->Enabled()) << "the controls are back";
    // The README's picture of a finished run, when asked for.
    if (const char* shot = std::getenv("MOVANTA_RUN_SCREENSHOT")) w.F().grab().save(QString::fromUtf8(shot));
    shell::Form_end_tip->Close();
}

TEST(ConverterRunForm, RefusedTaskIsReportedAndTheOthersRun) {
    TRunWindow w;
    ASSERT_TRUE(w.PickMp4());
    const std::string one = Clip("run_one.mp4", "160x120", 2);
    const std::string copy = (w.dir / "copy.mp4").string();
    fs::copy_file(one, copy);
    w.Add({one, copy});
    // A name the engine's quoting refuses (a control character).
    TaskList->Items(1)->S_file = (w.dir / "bad\x01name.mp4").string();
    w.Run();
    ASSERT_TRUE(PumpUntil([&] { return w.Ended(); }));
    ASSERT_EQ(w.boxes.size(), 1u);
    EXPECT_EQ(w.boxes[0].rfind("9:Cannot do convert, Error: ", 0), 0u) << w.boxes[0];
    EXPECT_NE(w.boxes[0].find("bad\x01name.mp4"), std::string::npos) << "the message names its file";
    EXPECT_TRUE(TaskList->Items(0)->done);
    EXPECT_FALSE(TaskList->Items(1)->done);
    EXPECT_EQ(w.Outputs().size(), 1u);
    // The run log ("Find log file") holds the task's command line, one
    // argument per word as the engine reads it back.
    bool logged = false;
    for (int i = 0; i < w.F().LogFile.Count(); i++) {
        int item = -1;
        std::string cmd;
        if (!ParseMemo1Line(w.F().LogFile[i], item, cmd)) continue;
        const std::vector<std::string> a = SplitArgs(cmd);
        for (size_t k = 0; k + 1 < a.size(); k++)
            if (a[k] == "-i" && a[k + 1] == one) logged = item == 0;
    }
    EXPECT_TRUE(logged);
}

// A source deleted between adding and Run: the message names it, its row
// says Failed (not Ready), the other item runs.
TEST(ConverterRunForm, SourceDeletedAfterAddingFailsItsRow) {
    TRunWindow w;
    ASSERT_TRUE(w.PickMp4());
    const std::string one = Clip("run_one.mp4", "160x120", 2);
    const std::string gone = (w.dir / "deleted later.mp4").string();
    fs::copy_file(one, gone);
    w.Add({one, gone});
    fs::remove(gone);
    w.Run();
    ASSERT_TRUE(PumpUntil([&] { return w.Ended(); }));
    ASSERT_EQ(w.boxes.size(), 1u);
    EXPECT_NE(w.boxes[0].find("deleted later.mp4"), std::string::npos) << w.boxes[0];
    EXPECT_NE(w.boxes[0].find("No such file or directory"), std::string::npos) << w.boxes[0];
    EXPECT_EQ(TaskList->Items(1)->TimeString, shell::GetLanText("ConvTaskFailed"));
    EXPECT_TRUE(TaskList->Items(0)->done);
    EXPECT_EQ(w.Outputs().size(), 1u);
}

// A source that becomes a named pipe while its task waits for the one
// before it (the tasks are opened as they start): that task fails, the
// message names the file and why, the run ends instead of hanging.
TEST(ConverterRunForm, SourceThatBecomesAPipeWhileWaitingFailsItsTask) {
    TRunWindow w;
    ASSERT_TRUE(w.PickMp4());
    const std::string one = Clip("run_one.mp4", "160x120", 2);
    const std::string later = (w.dir / "a pipe later.mp4").string();
    fs::copy_file(one, later);
    w.Add({one, later});
    bool replaced = false;
    RunSeams().RowProgress = [&](int item, int) {
        if (item != 0 || replaced) return;
        replaced = true;
        fs::remove(later);
        EXPECT_EQ(mkfifo(later.c_str(), 0600), 0);
    };
    w.Run();
    ASSERT_TRUE(PumpUntil([&] { return w.Ended(); })) << "the run did not end";
    ASSERT_TRUE(replaced) << "no progress of the first task";
    ASSERT_EQ(w.boxes.size(), 1u);
    EXPECT_NE(w.boxes[0].find("a pipe later.mp4"), std::string::npos) << w.boxes[0];
    EXPECT_NE(w.boxes[0].find("not a regular file"), std::string::npos) << w.boxes[0];
    EXPECT_EQ(TaskList->Items(1)->TimeString, shell::GetLanText("ConvTaskFailed"));
    EXPECT_TRUE(TaskList->Items(0)->done);
    EXPECT_EQ(w.Outputs().size(), 1u);
}

// A full disk: the task fails with a message that names the file and the
// reason, and leaves no broken file under the output's name.
TEST(ConverterRunForm, FullDiskNamesTheFileAndTheReason) {
    TRunWindow w;
    ASSERT_TRUE(w.PickMp4());
    const std::string small = (w.dir / "small").string();
    fs::create_directories(small);
    if (std::system(("mount -t tmpfs -o size=192k movanta-full " + QuoteArg(small) + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "cannot mount a small file system here";
    struct TUnmount {
        std::string at;
        ~TUnmount() { (void)std::system(("umount " + QuoteArg(at)).c_str()); }
    } unmount{small};
    const std::string clip = Clip("run_fills_disk.mp4", "640x360", 6, 25);
    w.Add({clip});
    w.F().Edit1->SetText(small);
    FreeSpaceProbe() = [](const std::string&) { return 100.0 * 1024 * 1024 * 1024; }; // passes the run's check
    w.Run();
    ASSERT_TRUE(PumpUntil([&] { return w.Ended(); }));
    ASSERT_EQ(w.boxes.size(), 1u);
    EXPECT_NE(w.boxes[0].find("run_fills_disk.mp4"), std::string::npos) << w.boxes[0];
    EXPECT_NE(w.boxes[0].find("No space left on device"), std::string::npos) << w.boxes[0];
    EXPECT_EQ(TaskList->Items(0)->TimeString, shell::GetLanText("ConvTaskFailed"));
    EXPECT_FALSE(fs::exists(small + "/run_fills_disk.mp4")) << "a broken output stayed under its name";
}

TEST(ConverterRunForm, ConsoleRouteWithTheToolAndWithAFailingTool) {
    TRunWindow w;
    ASSERT_TRUE(w.PickMp4());
    const std::string big = Clip("run_fullhd.mp4", "1920x1080", 1, 5);
    w.Add({big});
    const int stillRunning = int(StartedProcesses().size());
    w.Run();
    EXPECT_TRUE(w.F().RunControl->ConsoleBusy()) << "a 1920 x 1080 output goes to the console tool";
    EXPECT_FALSE(w.F().EngineRunning());
    ASSERT_TRUE(PumpUntil([&] { return w.Ended(); }));
    EXPECT_EQ(w.boxes, std::vector<std::string>{});
    EXPECT_TRUE(TaskList->Items(0)->done);
    EXPECT_EQ(TaskList->Items(0)->Progress, 100);
    ASSERT_EQ(w.Outputs().size(), 1u);
    EXPECT_EQ(shell::LastOutputFile, w.Outputs()[0]);
    EXPECT_NE(Probe(w.Outputs()[0], "stream=width,height").find("1920,1080"), std::string::npos);
    EXPECT_TRUE(shell::Form_end_tip->Visible());
    shell::Form_end_tip->Close();

    // A tool that fails: the item is failed, no end window, no shut-down.
    fs::remove(w.Outputs()[0]);
    SetConsoleToolPath(Script(w.dir, "failing-tool", "echo 'time=00:00:00.50 bitrate=1'\nexit 1"));
    w.F().Run.EndAction = eaShutDown;
    w.Run();
    ASSERT_TRUE(PumpUntil([&] { return w.Ended(); }));
    EXPECT_FALSE(TaskList->Items(0)->done);
    EXPECT_NE(TaskList->Items(0)->Progress, 100);
    EXPECT_EQ(TaskList->Items(0)->TimeString, shell::GetLanText("ConvTaskFailed"));
    EXPECT_FALSE(shell::Form_end_tip->Visible());
    EXPECT_EQ(w.powerCalls, 0);
    EXPECT_EQ(int(StartedProcesses().size()), stillRunning);
    EXPECT_TRUE(w.F().run_button->Enabled());
}

TEST(ConverterRunForm, CancelInTheMiddleOnBothRoutes) {
    TRunWindow w;
    ASSERT_TRUE(w.PickMp4());
    // In-process: a clip long enough to be cancelled while it runs.
    const std::string longer = Clip("run_longer.mp4", "640x360", 120, 25);
    w.Add({longer});
    w.F().Run.EndAction = eaShutDown;
    // Whether the list's latest paint showed the rows running (their
    // icons in the disabled frame).
    bool paintedRunning = false;
    int paints = 0;
    const auto paint = w.F().PaintBox1->OnPaint;
    w.F().PaintBox1->OnPaint = [&](QObject* s) {
        paintedRunning = w.F().RunInProgress();
        ++paints;
        paint(s);
    };
    w.Run();
    ASSERT_TRUE(w.F().EngineRunning());
    ASSERT_TRUE(PumpUntil([&] { return TaskList->Items(0)->Progress > 0; }));
    ASSERT_TRUE(PumpUntil([&] { return paintedRunning; }));
    w.F().cancel_button->Click(); // asks string_0089: OK
    ASSERT_TRUE(PumpUntil([&] { return w.Ended(); }));
    const int paintsAtTheEnd = paints;
    PumpUntil([&] { return paints > paintsAtTheEnd + 1; }, 500);
    EXPECT_FALSE(paintedRunning) << "after a cancel the rows are painted idle";
    w.F().PaintBox1->OnPaint = paint;
    ASSERT_EQ(w.boxes.size(), 1u);
    EXPECT_EQ(w.boxes[0], "1:" + shell::GetLanText("string_0089"));
    EXPECT_FALSE(TaskList->Items(0)->done);
    EXPECT_EQ(TaskList->Items(0)->TimeString, shell::GetLanText("string_0506")) << "the row is marked Stopped";
    EXPECT_FALSE(shell::Form_end_tip->Visible());
    EXPECT_FALSE(shell::form_wait->Visible());
    EXPECT_EQ(w.powerCalls, 0);
    EXPECT_TRUE(w.F().Clear_button->Enabled());
    // The stop finished the file: it is read back, shorter than the source.
    ASSERT_EQ(w.Outputs().size(), 1u);
    const double stoppedAt = std::atof(Probe(w.Outputs()[0], "format=duration").c_str());
    EXPECT_GT(stoppedAt, 0.0) << "the stopped output cannot be read";
    EXPECT_LT(stoppedAt, 120.0);
    fs::remove(w.Outputs()[0]);

    // The console route with the real tool: stopped as by its own Ctrl+C, it
    // finishes the file it writes.
    TaskList->Clear();
    const std::string bigLong = Clip("run_fullhd_long.mp4", "1920x1080", 30, 10);
    w.Add({bigLong});
    w.boxes.clear();
    w.Run();
    ASSERT_TRUE(w.F().RunControl->ConsoleBusy());
    ASSERT_TRUE(PumpUntil([&] { return TaskList->Items(0)->Progress > 0; }));
    w.F().cancel_button->Click();
    ASSERT_TRUE(PumpUntil([&] { return w.Ended(); }));
    EXPECT_EQ(w.boxes, std::vector<std::string>{"1:" + shell::GetLanText("string_0089")});
    EXPECT_EQ(TaskList->Items(0)->TimeString, shell::GetLanText("string_0506"));
    ASSERT_EQ(w.Outputs().size(), 1u);
    const double toolStoppedAt = std::atof(Probe(w.Outputs()[0], "format=duration").c_str());
    EXPECT_GT(toolStoppedAt, 0.0) << "the tool's stopped output cannot be read";
    EXPECT_LT(toolStoppedAt, 30.0);
    fs::remove(w.Outputs()[0]);

    // The console route: a tool that would run for a minute.
    TaskList->Clear();
    const std::string big = Clip("run_fullhd.mp4", "1920x1080", 1, 5);
    w.Add({big});
    SetConsoleToolPath(Script(w.dir, "slow-tool", "echo 'time=00:00:00.20'\nexec sleep 60"));
    w.boxes.clear();
    const auto t0 = std::chrono::steady_clock::now();
    w.Run();
    ASSERT_TRUE(w.F().RunControl->ConsoleBusy());
    ASSERT_TRUE(PumpUntil([&] { return !StartedProcesses().empty(); }));
    w.F().cancel_button->Click(); // asks string_0089: OK
    ASSERT_TRUE(PumpUntil([&] { return w.Ended(); }));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
    ASSERT_EQ(w.boxes.size(), 1u);
    EXPECT_EQ(w.boxes[0], "1:" + shell::GetLanText("string_0089"));
    EXPECT_TRUE(StartedProcesses().empty()) << "the tool was stopped";
    EXPECT_FALSE(TaskList->Items(0)->done);
    EXPECT_EQ(TaskList->Items(0)->TimeString, shell::GetLanText("string_0506"))
        << "a cancelled item is Stopped, not Failed";
    EXPECT_FALSE(shell::Form_end_tip->Visible());
    EXPECT_EQ(w.powerCalls, 0);
}

TEST(ConverterRunForm, CloseDuringAConsoleRunStopsTheTool) {
    TRunWindow w;
    ASSERT_TRUE(w.PickMp4());
    w.Add({Clip("run_fullhd.mp4", "1920x1080", 1, 5)});
    SetConsoleToolPath(Script(w.dir, "slow-tool", "exec sleep 60"));
    w.Run();
    ASSERT_TRUE(PumpUntil([&] { return !StartedProcesses().empty(); }));
    w.F().Close(); // string_0098: OK, string_0097: OK
    EXPECT_FALSE(w.F().Visible());
    EXPECT_FALSE(w.F().RunControl->ConsoleBusy());
    EXPECT_TRUE(StartedProcesses().empty());
    EXPECT_EQ(TaskList->Count(), 0);
    ASSERT_EQ(w.boxes.size(), 2u);
    EXPECT_EQ(w.boxes[0], "1:" + shell::GetLanText("string_0098"));
}

TEST(ConverterRunForm, LowFreeSpace) {
    TRunWindow w;
    ASSERT_TRUE(w.PickMp4());
    w.Add({Clip("run_one.mp4", "160x120", 2)});
    const double GiB = 1024.0 * 1024 * 1024;
    FreeSpaceProbe() = [&](const std::string&) { return 0.49 * GiB; };
    w.Run();
    ASSERT_EQ(w.boxes.size(), 1u);
    EXPECT_EQ(w.boxes[0], "0:" + shell::GetLanText("string_0548"));
    EXPECT_FALSE(w.F().EngineRunning());
    EXPECT_TRUE(w.F().run_button->Visible());
    // Between 0.5 and 5 GiB the user is asked; Cancel starts nothing.
    FreeSpaceProbe() = [&](const std::string&) { return 4.99 * GiB; };
    w.answers = {true, false};
    w.Run();
    ASSERT_EQ(w.boxes.size(), 2u);
    EXPECT_EQ(w.boxes[1], "1:" + shell::GetLanText("string_0668"));
    EXPECT_FALSE(w.F().EngineRunning());
    EXPECT_TRUE(w.Outputs().empty());
}

// A drawn embedded subtitle: the run first extracts the stream with an
// engine task (the wait window meanwhile), reads its cues, and then
// converts with the cues drawn (the output hook on).
TEST(ConverterRunForm, SubtitlePassExtractsAndDrawsCues) {
    TRunWindow w;
    ASSERT_TRUE(w.PickMp4());
    const std::string srt = (w.dir / "cues.srt").string();
    std::ofstream(srt) << "1\n00:00:00,000 --> 00:00:01,500\nHello, -y /tmp/x.mp4\n\n";
    const std::string mkv = (w.dir / "with subs.mkv").string();
    // A stream title with commas and option text.
    const std::string owned = (w.dir / "owned.mkv").string();
    ASSERT_EQ(testsupport::RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=10:duration=2 "
                                      "-i " +
                                      QuoteArg(srt) + " -map 0 -map 1 -c:v mpeg4 -c:s srt -metadata:s:s:0 " +
                                      QuoteArg("title=Evil, -y " + owned + " ,0") + " " + QuoteArg(mkv)),
              0);
    w.Add({mkv});
    TDVDItem& it = *TaskList->Items(0);
    int entry = -1;
    for (int i = 0; i < it.Subtitle_list.Count(); i++)
        if (it.Subtitle_list[i].find("subrip") != std::string::npos) entry = i;
    ASSERT_GE(entry, 0) << "no subtitle entry";
    EXPECT_NE(it.Subtitle_list[entry].find("Evil"), std::string::npos) << it.Subtitle_list[entry];
    it.Subtitle_index = entry;
    it.Sub_type = false;
    w.Run();
    ASSERT_TRUE(PumpUntil([&] { return w.Ended(); }));
    EXPECT_EQ(w.boxes, std::vector<std::string>{});
    EXPECT_FALSE(it.SubText.empty()) << "the cues were read from the extracted stream";
    EXPECT_TRUE(fs::exists(ExtractedSubtitleFileName(shell::OutputRoot + "Subtitle", 0, entry)));
    EXPECT_TRUE(it.done);
    EXPECT_EQ(w.Outputs().size(), 1u) << "one output, nothing from the cue text";
    EXPECT_FALSE(fs::exists(owned)) << "the title reached a command line";
    EXPECT_FALSE(shell::form_wait->Visible());
}

// An item with colour amounts on its left half and a picture watermark at
// half opacity, drawn by the program's conversion drawing: through Run, the
// output frames have the watermark where the preview fit puts it, blended at
// about half, and the region brighter, on the first, a middle and the last
// frame; the task's bitmap hook stops after its first frame (the rest is
// drawn on the encoder's planes).
TEST(ConverterRunForm, ColourAmountsAndAWatermarkReachTheOutput) {
    TRunWindow w;
    ASSERT_TRUE(w.PickMp4());
    BitmapEffects::BitmapEffectsStartup();
    const std::string src = testsupport::MakeFixture(
        "run-draw-grey.mp4", "-f lavfi -i color=c=0x606060:size=640x360:rate=10:duration=1 -f lavfi -i "
                             "sine=sample_rate=22050:duration=1 -c:v mpeg4 -q:v 2 -c:a aac -shortest");
    ASSERT_FALSE(src.empty());
    w.Add({src});
    TDVDItem& it = *TaskList->Items(0);
    it.Effect = true;
    it.light = 80;
    it.bx1 = 0, it.by1 = 0, it.bx2 = 0.5f, it.by2 = 1;
    // A flat blue 160 x 90 picture placed at (400, 200) of the source as the
    // watermark window places it.
    const editing::TWatermarkFit sourceFit = editing::WatermarkPreviewFit(640, 360);
    {
        plat::TBitmap pic(160, 90, plat::pf24bit), mask(160, 90, plat::pf24bit);
        BitmapEffects::FillRGB(pic, 0, 0, 255);
        BitmapEffects::FillRGB(mask, 255, 255, 255);
        auto m = MakeOwned<editing::TWatermark>(pic, mask, 400 + sourceFit.OffsetX, 200 + sourceFit.OffsetY);
        m->SetScale(sourceFit.ScaleX, sourceFit.ScaleY);
        m->SetAlpha(128);
        it.WaterMarkList.push_back(std::move(m));
    }
    editing::TConversionDrawing drawing;
    UseConversionDrawing(drawing);
    std::atomic<int> bitmapCalls{0};
    const auto bitmap = ConverterSeams().DrawIntoFrame;
    ConverterSeams().DrawIntoFrame = [&](TDVDItem& item, THookInfo& hook) {
        ++bitmapCalls;
        bitmap(item, hook);
    };
    w.Run();
    ASSERT_TRUE(PumpUntil([&] { return w.Ended(); }));
    EXPECT_EQ(w.boxes, std::vector<std::string>{});
    ASSERT_EQ(w.Outputs().size(), 1u);
    const std::string out = w.Outputs()[0];
    EXPECT_LE(bitmapCalls.load(), 2);

    // The output's frames (the profile may scale: places from its size).
    int ow = 0, oh = 0;
    ASSERT_EQ(std::sscanf(Probe(out, "stream=width,height").c_str(), "%d,%d", &ow, &oh), 2);
    const std::string raw = (w.dir / "frames.rgb").string();
    ASSERT_EQ(testsupport::RunCommand("ffmpeg -nostdin -v error -y -i " + QuoteArg(out) +
                                      " -f rawvideo -pix_fmt rgb24 " + QuoteArg(raw)),
              0);
    std::ifstream in(raw, std::ios::binary | std::ios::ate);
    std::string bytes(size_t(std::max<std::streamoff>(in.tellg(), 0)), '\0');
    in.seekg(0);
    in.read(bytes.data(), std::streamsize(bytes.size()));
    const size_t frame = size_t(ow) * size_t(oh) * 3;
    ASSERT_GT(frame, 0u);
    const size_t frames = bytes.size() / frame;
    ASSERT_GE(frames, 5u);
    const auto at = [&](size_t f, int x, int y, int c) {
        return int(uint8_t(bytes[f * frame + (size_t(y) * ow + x) * 3 + c]));
    };
    // The watermark's box on the output frame, from its preview place.
    const editing::TWatermarkFit fit = editing::WatermarkPreviewFit(ow, oh);
    const editing::TWatermark& m = *it.WaterMarkList[0];
    const int x0 = plat::RoundHalfEven32(m.X / fit.ScaleX) - fit.OffsetX;
    const int y0 = plat::RoundHalfEven32(m.Y / fit.ScaleY) - fit.OffsetY;
    const int x1 = x0 + plat::RoundHalfEven32(m.width / fit.ScaleX);
    const int y1 = y0 + plat::RoundHalfEven32(m.height / fit.ScaleY);
    for (size_t f : {size_t(0), frames / 2, frames - 1}) {
        SCOPED_TRACE("frame " + std::to_string(f));
        // Inside the box (two pixels in, the encoder's error) half blue over
        // the grey; two pixels outside the grey.
        for (auto [x, y] :
             std::vector<std::pair<int, int>>{{(x0 + x1) / 2, (y0 + y1) / 2}, {x0 + 2, y0 + 2}, {x1 - 3, y1 - 3}}) {
            EXPECT_NEAR(at(f, x, y, 2), (0x60 + 255) / 2, 14) << x << "," << y;
            EXPECT_NEAR(at(f, x, y, 0), 0x60 / 2, 14) << x << "," << y;
        }
        for (auto [x, y] :
             std::vector<std::pair<int, int>>{{x0 - 3, (y0 + y1) / 2}, {x1 + 2, y0 + 2}, {(x0 + x1) / 2, y1 + 2}})
            EXPECT_NEAR(at(f, x, y, 2), 0x60, 8) << x << "," << y;
        // Brightness on the left half: 96 + (255 - 96) x 80 / 256.
        EXPECT_NEAR(at(f, ow / 4, oh / 2, 1), 96 + (255 - 96) * 80 / 256, 8);
        EXPECT_NEAR(at(f, ow * 3 / 4, oh / 8, 1), 0x60, 8);
    }
}

// A close of the window while the subtitle pass extracts a stream: the run
// stops, the list is cleared only once Run's click has unwound (no step
// writes into a freed item), and the window then closes.
TEST(ConverterRunForm, CloseDuringTheSubtitlePassWaitsForIt) {
    TRunWindow w;
    ASSERT_TRUE(w.PickMp4());
    const std::string srt = (w.dir / "cues.srt").string();
    std::ofstream(srt) << "1\n00:00:00,000 --> 00:00:01,500\nHello\n\n";
    const std::string mkv = (w.dir / "subs.mkv").string();
    ASSERT_EQ(testsupport::RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=10:duration=2 "
                                      "-i " +
                                      QuoteArg(srt) + " -map 0 -map 1 -c:v mpeg4 -c:s srt " + QuoteArg(mkv)),
              0);
    w.Add({mkv});
    TDVDItem& it = *TaskList->Items(0);
    int entry = -1;
    for (int i = 0; i < it.Subtitle_list.Count(); i++)
        if (it.Subtitle_list[i].find("subrip") != std::string::npos) entry = i;
    ASSERT_GE(entry, 0) << "no subtitle entry";
    it.Subtitle_index = entry;
    it.Sub_type = false;
    bool closed = false;
    QTimer closer;
    closer.setInterval(1);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (!closed && w.F().RunControl->SubtitlePassRunning()) {
            closed = true;
            // (The wait window is put away first: offscreen, its stay-on-top
            // and the question's activation would take turns forever.)
            shell::form_wait->Close();
            w.F().Close(); // string_0098: OK, string_0097: OK
        }
    });
    closer.start();
    w.Run();
    ASSERT_TRUE(closed);
    EXPECT_TRUE(PumpUntil([&] { return !w.F().Visible(); }));
    closer.stop();
    EXPECT_EQ(TaskList->Count(), 0);
    EXPECT_FALSE(w.F().EngineRunning());
    EXPECT_FALSE(w.F().RunInProgress());
    EXPECT_TRUE(w.Outputs().empty()) << "the stopped run converted nothing";
    ASSERT_EQ(w.boxes.size(), 2u);
    EXPECT_EQ(w.boxes[0], "1:" + shell::GetLanText("string_0098"));
    EXPECT_EQ(w.boxes[1], "1:" + shell::GetLanText("string_0097"));
}

// An MP3 profile: the video item gets a cover picture (taken by the console
// tool at 5 s) in its output; the audio item gets none.
TEST(ConverterRunForm, AudioProfileCoversVideoItemsOnly) {
    TRunWindow w;
    int mp3 = -1;
    for (int i = 0; i < w.F().FormatList.Count() && mp3 < 0; i++)
        if (w.F().FormatList.Items[size_t(i)].Format == ".mp3") mp3 = i;
    ASSERT_GE(mp3, 0);
    CurrentFormatIndex = mp3;
    const std::string video = Clip("run_cover.mp4", "160x120", 7);
    const std::string song = testsupport::MakeFixture("run_song.wav", "-f lavfi -i sine=f=440:duration=2 -ac 2");
    w.Add({video, song});
    w.Run();
    ASSERT_TRUE(PumpUntil([&] { return w.Ended(); }));
    EXPECT_EQ(w.boxes, std::vector<std::string>{});
    const std::string vOut = (w.dir / "out" / "run_cover.mp3").string(),
                      sOut = (w.dir / "out" / "run_song.mp3").string();
    ASSERT_TRUE(fs::exists(vOut));
    ASSERT_TRUE(fs::exists(sOut));
    EXPECT_NE(Probe(vOut, "stream=codec_type").find("video"), std::string::npos) << "the cover";
    EXPECT_EQ(Probe(sOut, "stream=codec_type").find("video"), std::string::npos);
    EXPECT_FALSE(fs::exists(shell::OutputRoot + "Merge/Merge_Temp_Pic_0.jpg")) << "the run's temporary files are gone";
}

// A merged row of a part with sound and a part without (the run makes its
// silent track): the joined output keeps the sound whichever part is last,
// and lasts as long as the two pictures (no frozen tail after a part).
TEST(ConverterRunForm, MergedRowWithAPartWithoutSound) {
    TRunWindow w;
    ASSERT_TRUE(w.PickMp4());
    InstallConverterMerge(w.F());
    TForm_WAVEFILE wave;
    ASSERT_TRUE(wave.FormCreate());
    Form_WAVEFILE = &wave;
    struct TRestore {
        ~TRestore() {
            Form_WAVEFILE = nullptr;
            MergeEnabled = false;
        }
    } restore;
    const std::string sound = Clip("merge_sound.mp4", "160x120", 2);
    const std::string mute =
        testsupport::MakeFixture("merge_mute.mp4", "-f lavfi -i testsrc=size=320x240:rate=10:duration=3 -c:v mpeg4");
    for (const bool soundFirst : {true, false}) {
        SCOPED_TRACE(soundFirst ? "the part without sound last" : "the part without sound first");
        TaskList->Clear();
        for (const std::string& o : w.Outputs())
            fs::remove(o);
        w.Add(soundFirst ? std::vector<std::string>{sound, mute} : std::vector<std::string>{mute, sound});
        ASSERT_GE(MergeIntoRow(w.F(), {0, 1}), 0);
        w.Run();
        ASSERT_TRUE(PumpUntil([&] { return w.Ended(); }));
        EXPECT_EQ(w.boxes, std::vector<std::string>{});
        const auto outs = w.Outputs();
        ASSERT_EQ(outs.size(), 1u);
        EXPECT_EQ(Probe(outs[0], "stream=codec_type -select_streams a"), "audio\n") << "the sound is kept";
        EXPECT_EQ(Probe(outs[0], "stream=codec_type -select_streams v"), "video\n");
        const double whole = std::stod("0" + Probe(outs[0], "format=duration"));
        EXPECT_NEAR(whole, 5.0, 0.3);
        const double picture = std::stod("0" + Probe(outs[0], "stream=duration -select_streams v:0"));
        EXPECT_NEAR(picture, 5.0, 0.3);
        EXPECT_TRUE(TaskList->Items(0)->done);
    }
    shell::Form_end_tip->Close();
}

// The console route measures every task against its own length: a clip's
// time against its clip (the item's percentage over all its clips, not
// against the last clip's length), and a task of unknown length moves no
// percentage instead of running over the field.
TEST(ConverterRunForm, ConsoleProgressAgainstEachTasksOwnLength) {
    TRunWindow w;
    ASSERT_TRUE(w.PickMp4());
    const std::string big = Clip("run_fullhd.mp4", "1920x1080", 1, 5);
    struct Case {
        const char* Name;
        const char* Time; // what the tool reports done
        bool Clips;       // two clips of 2 s and 1 s, else a source of unknown length
        int Low, High;    // the item's percentage while its first task runs
    } cases[] = {
        {"clips", "00:00:01.00", true, 30, 36},
        {"unknown length", "00:00:25.00", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TaskList->Clear();
        for (const std::string& o : w.Outputs())
            fs::remove(o);
        SetConsoleToolPath(Script(w.dir, std::string("tool-") + (c.Clips ? "clips" : "unknown"),
                                  std::string("for a; do last=$a; done\necho 'frame=5 fps=5 time=") + c.Time +
                                      " bitrate=1' >&2\nsleep 1\ncp " + QuoteArg(big) + " \"$last\""));
        w.Add({big});
        TDVDItem& it = *TaskList->Items(0);
        if (c.Clips) {
            it.Clip = true;
            it.ClipList.Add("0,2000000");
            it.ClipList.Add("2000000,3000000");
            it.ClipTotalDuration = 3000000;
        } else {
            it.FDuration = 0;
        }
        w.Run();
        ASSERT_TRUE(w.F().RunControl->ConsoleBusy());
        int low = std::numeric_limits<int>::max(), high = std::numeric_limits<int>::min();
        ASSERT_TRUE(PumpUntil([&] {
            const TTaskMapEntry& first = w.F().Run.TaskMap.front();
            if (first.Started && !first.Finished && it.Progress != 0) {
                low = std::min(low, it.Progress);
                high = std::max(high, it.Progress);
            }
            return w.Ended();
        }));
        if (c.High == 0) {
            EXPECT_EQ(high, std::numeric_limits<int>::min()) << "a percentage of " << low << " to " << high;
        } else {
            EXPECT_GE(low, c.Low);
            EXPECT_LE(high, c.High);
        }
        EXPECT_TRUE(it.done);
        EXPECT_EQ(w.boxes, std::vector<std::string>{});
        shell::Form_end_tip->Close();
    }
}

// When a run ends the list is drawn again as idle: its rows are not left
// drawn greyed (as during a run) until the mouse moves over them.
TEST(ConverterRunForm, TheListIsDrawnIdleWhenTheRunEnds) {
    TRunWindow w;
    ASSERT_TRUE(w.PickMp4());
    w.Add({Clip("run_one.mp4", "160x120", 2)});
    int paints = 0;
    bool lastAsRunning = false;
    const ui::TNotifyEvent paint = w.F().PaintBox1->OnPaint;
    w.F().PaintBox1->OnPaint = [&, paint](QObject* sender) {
        ++paints;
        lastAsRunning = w.F().RunInProgress();
        if (paint) paint(sender);
    };
    w.Run();
    ASSERT_TRUE(PumpUntil([&] { return w.Ended(); }));
    ASSERT_GT(paints, 0);
    // Whatever is due is drawn; no mouse moves.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    PumpUntil([&] { return std::chrono::steady_clock::now() > until; });
    EXPECT_FALSE(lastAsRunning) << "the list's last drawing was a running one";
    w.F().PaintBox1->OnPaint = paint;
    shell::Form_end_tip->Close();
}

// The console route with an AV1 profile and a tool whose encoder list has
// no AV1 encoder at all: the task is not handed to the tool; one message
// names the file and the row fails.
TEST(ConverterRunForm, ConsoleToolWithoutAnAv1Encoder) {
    TRunWindow w;
    int av1 = -1;
    for (int i = 0; i < w.F().FormatList.Count() && av1 < 0; i++)
        if (w.F().FormatList.Items[size_t(i)].VideoEncoder == "AV1") av1 = i;
    ASSERT_GE(av1, 0);
    CurrentFormatIndex = av1;
    w.Add({Clip("run_one.mp4", "160x120", 2)});
    const std::string log = (w.dir / "tool.log").string();
    SetConsoleToolPath(Script(w.dir, "no-av1-tool",
                              "case \" $* \" in *\" -encoders \"*) /usr/bin/ffmpeg \"$@\" | grep -v -e libsvtav1 "
                              "-e libaom-av1; exit 0;; esac\necho \"$@\" >> " +
                                  QuoteArg(log) + "\nexec /usr/bin/ffmpeg \"$@\""));
    w.F().Run.EndAction = eaShutDown;
    w.Run();
    ASSERT_TRUE(PumpUntil([&] { return w.Ended(); }));
    ASSERT_EQ(w.boxes.size(), 1u);
    EXPECT_EQ(w.boxes[0].rfind("9:Cannot do convert, Error: the console tool ", 0), 0u) << w.boxes[0];
    EXPECT_NE(w.boxes[0].find("run_one.mp4"), std::string::npos) << w.boxes[0];
    EXPECT_FALSE(fs::exists(log)) << "the tool converted nothing";
    EXPECT_FALSE(TaskList->Items(0)->done);
    EXPECT_EQ(TaskList->Items(0)->TimeString, shell::GetLanText("ConvTaskFailed"));
    EXPECT_TRUE(w.Outputs().empty());
    EXPECT_EQ(w.powerCalls, 0);
}

namespace {
struct TRefusingPower final : TPowerService {
    int* calls;
    explicit TRefusingPower(int* c) : calls(c) {}
    bool PowerOff() override { return ++*calls, false; }
    bool Reboot() override { return ++*calls, false; }
};
} // namespace

// A shut-down or restart that the system refuses (no session manager, no
// permission) after a good run is reported in a box, not passed in silence.
TEST(ConverterRunForm, RefusedShutDownOrRestartIsReported) {
    TRunWindow w;
    ASSERT_TRUE(w.PickMp4());
    int refused = 0;
    auto fake = SetPowerService(std::make_unique<TRefusingPower>(&refused));
    w.Add({Clip("run_end_action.mp4", "160x120", 1)});
    const struct {
        TEndAction action;
        const char* key;
    } cases[] = {{eaShutDown, "EndShutDownFailed"}, {eaRestart, "EndRestartFailed"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        w.boxes.clear();
        for (const std::string& o : w.Outputs())
            fs::remove(o);
        w.F().Run.EndAction = c.action;
        w.Run();
        ASSERT_TRUE(PumpUntil([&] { return w.Ended(); }));
        EXPECT_TRUE(TaskList->Items(0)->done);
        ASSERT_EQ(w.boxes.size(), 1u);
        EXPECT_EQ(w.boxes[0], "0:" + shell::GetLanText(c.key));
        EXPECT_FALSE(shell::GetLanText(c.key).empty());
        if (shell::Form_end_tip->Visible()) shell::Form_end_tip->Close();
    }
    EXPECT_EQ(refused, 2);
    SetPowerService(std::move(fake));
}
