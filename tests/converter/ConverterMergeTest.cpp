// The converter window's merge step and end actions on the offscreen
// platform: the end-action toggles through the layer's click path, the
// in-process join of a group's converted parts by the joiner (the joined
// file lasts as long as the parts together), a group with a failed part
// that is not joined, the console concat with the real tool, with a tool
// that fails and cancelled while it runs, and a joined task the engine
// cannot take; every one of them ends with Run back. The console merge of
// parts: AV1 parts after asking the tool for its encoders, and the row's
// remaining time while the tool runs.
#include "converter/ConverterMerge.h"
#include "converter/Converter_form.h"
#include "converter/core/MergePlan.h"
#include "converter/core/MergeStep.h"
#include "converter/core/TaskSubmission.h"

#include "engine/MyUtils.h"
#include "transcoder/FFEncode.h"
#include "platform/Files.h"
#include "platform/MainThread.h"
#include "shell/Form_tip.h"
#include "shell/Form_wait.h"
#include "shell/Language.h"
#include "shell/model/ChildProcess.h"
#include "shell/model/CommonWindows.h"
#include "tests/converter/ConverterWindowSupport.h"
#include "tests/platform_qt/QtTestEnv.h"
#include "tests/support/FileText.h"
#include "tests/support/MediaFixture.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace converter;
namespace fs = std::filesystem;

namespace {

// Answers every message box with OK and keeps what each one asked.
struct TTipAnswers {
    std::vector<std::string> asked;
    convtest::TTipAnswerer tips{[this] {
        asked.push_back(shell::Form_tip->Label2->Caption());
        return true;
    }};
};

struct TMergeWindow : qttest::TWithApp {
    ui::TApplication app;
    std::string dir = testsupport::MakeTempDir("convmerge");
    TMergeWindow() {
        convtest::UseTestFolders(dir, dir + "out/");
        ConverterSeams() = TConverterSeams();
        ConverterSeams().LoadFormat = [](TConverter_form&, const std::string&) {};
        EXPECT_TRUE(shell::LoadLanguage("en"));
        app.CreateForm(shell::Form_tip);
        shell::Form_tip->CreateFrame("tip_back");
        app.CreateForm(shell::form_wait);
        shell::form_wait->CreateFrame("wait_back");
        convtest::CreateConverterForm(app);
        InstallConverterMerge(*Converter_form);
        Converter_form->Show();
        fs::create_directories(dir + "out");
        fs::create_directories(dir + "merge");
        F().Edit1->SetText(dir + "out");
        F().Run.Command.MergeFolder = dir + "merge";
        shell::LastOutputFile.clear();
    }
    ~TMergeWindow() {
        F().WaitForEngineEnd();
        if (TaskList) TaskList->Clear();
        ConverterSeams() = TConverterSeams();
        shell::ConfigDir.clear();
        SetConsoleToolPath("/usr/bin/ffmpeg");
    }
    TConverter_form& F() { return *Converter_form; }

    // A converted part of a group in the merge folder.
    std::string MakePart(int j, int seconds, int group = 1, const std::string& size = "160x120") {
        const std::string p = dir + "merge/Merge_Temp" + std::to_string(group) + "-" + std::to_string(j) + ".mp4";
        EXPECT_EQ(testsupport::RunCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=" + size +
                                          ":rate=10:duration=" + std::to_string(seconds) +
                                          " -f lavfi -i sine=duration=" + std::to_string(seconds) +
                                          " -c:v mpeg4 -c:a aac -shortest " + QuoteArg(p)),
                  0);
        return p;
    }
    // A merged row of two parts whose tasks have ended (ok: both came out),
    // and its plan, as the run leaves them for the merge step.
    TMergeGroupPlan& SetUpGroup(bool ok = true, int group = 1, const std::string& name = "Joined") {
        std::vector<std::string> parts = {MakePart(0, 1, group), MakePart(1, 2, group)};
        auto row = std::make_unique<TDVDItem>();
        InitAddedFileItem(*row);
        row->Merge = true;
        row->Merge_index = group - 1;
        row->check = true;
        row->OUTPUT = name;
        row->EXT = ".mp4";
        for (int j = 0; j < 2; ++j) {
            auto m = std::make_unique<TDVDItem>();
            InitAddedFileItem(*m);
            m->S_file = parts[size_t(j)];
            m->FDuration = (j + 1) * 1000000;
            row->MergeItem.push_back(std::move(m));
        }
        const int index = TaskList->Add(std::move(row));
        TRunState& R = F().Run;
        R.Command.ListBox_merge.insert(R.Command.ListBox_merge.end(), parts.begin(), parts.end());
        for (int j = 0; j < 2; ++j) {
            TTaskMapEntry e;
            e.ItemIndex = index;
            e.MergePart = 1;
            e.PartIndex = j;
            e.Started = e.Finished = true;
            e.Failed = !ok && j == 1;
            R.TaskMap.push_back(e);
        }
        TMergeGroupPlan p;
        p.ItemIndex = index;
        p.Group = group;
        p.Ext = ".mp4";
        p.OutputName = name;
        p.OutputOptions = " -c:v mpeg4 -c:a aac -s 160x120 -map 0:0 -map 1:0";
        p.TargetOptions = "-b:v 400k -b:a 96k -ac 2 -ar 44100 -r 10 ";
        p.Aspect = "1.3333";
        p.JoinWidth = 160;
        p.JoinHeight = 120;
        p.Parts = parts;
        R.MergeGroups.push_back(p);
        // The window shows the run in progress.
        F().cancel_button->SetVisible(true);
        F().run_button->SetVisible(false);
        return R.MergeGroups.back();
    }
    TDVDItem& Row() { return *TaskList->Items(F().Run.MergeGroups.back().ItemIndex); }
    bool RunShown() { return F().run_button->Visible() && !F().cancel_button->Visible(); }
    // Lets events run until the condition holds (a generous deadline).
    bool WaitFor(const std::function<bool()>& cond, int ms = 120000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!cond()) {
            if (std::chrono::steady_clock::now() > end) return false;
            ui::Application->ProcessMessages();
            plat::CheckSynchronize(5);
        }
        return true;
    }
};

double Duration(const std::string& file) {
    std::string out;
    if (testsupport::RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 " + QuoteArg(file), &out) !=
        0)
        return -1;
    try {
        return std::stod(out);
    } catch (const std::exception&) {
        return -1;
    }
}

std::string FakeTool(const std::string& dir, const std::string& body) {
    const std::string tool = dir + "fake-ffmpeg";
    std::ofstream(tool) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(tool, fs::perms::owner_all);
    return tool;
}

TEST(ConverterMergeTest, EndActionTogglesThroughClicks) {
    TMergeWindow w;
    TConverter_form& f = w.F();
    controls::TKelpButtonXP* b[5] = {f.enddonothing, f.endopenoutput, f.endexit, f.endrestart, f.endshutdown};
    struct Step {
        int click;
        int action;
        int down; // the one button down afterwards, -1 none
    } steps[] = {{4, eaShutDown, 4},     {1, eaOpenOutputFolder, 1}, {1, eaNothing, -1},
                 {2, eaCloseProgram, 2}, {3, eaRestart, 3},          {0, eaNothing, 0}};
    for (const Step& s : steps) {
        f.panel_endmenu->SetVisible(true);
        qttest::Click(b[s.click], QPoint(b[s.click]->width() / 2, b[s.click]->height() / 2));
        EXPECT_EQ(f.Run.EndAction, s.action) << "click " << s.click;
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(b[i]->Down(), i == s.down) << "click " << s.click << " button " << i;
        EXPECT_FALSE(f.panel_endmenu->Visible());
    }
    // Timer_close ends the program through its replaceable action.
    int closed = 0;
    CloseProgramAction() = [&] { ++closed; };
    f.Timer_close->SetInterval(1);
    f.Timer_close->SetEnabled(true);
    EXPECT_TRUE(w.WaitFor([&] { return closed == 1; }, 20000));
    EXPECT_FALSE(f.Timer_close->Enabled());
    CloseProgramAction() = [] {
        if (ui::Application) ui::Application->Terminate();
    };
}

TEST(ConverterMergeTest, JoinerJoinsTheGroupIntoOneOutput) {
    TMergeWindow w;
    w.SetUpGroup();
    Timer_mergeTimer(w.F());
    ASSERT_TRUE(w.F().EngineRunning());
    ASSERT_TRUE(w.WaitFor([&] { return !w.F().EngineRunning(); }));
    const std::string out = w.dir + "out/Joined.mp4";
    ASSERT_TRUE(fs::exists(out));
    EXPECT_NEAR(Duration(out), 3.0, 0.3);
    EXPECT_TRUE(w.F().Run.Command.ListBox_merge.empty());
    EXPECT_TRUE(w.RunShown());
    // The joined task is the run's only task now, for the row.
    ASSERT_EQ(w.F().Run.TaskMap.size(), 1u);
    EXPECT_EQ(w.F().Run.TaskMap[0].ItemIndex, w.F().Run.MergeGroups.back().ItemIndex);
    EXPECT_EQ(w.F().Run.TaskMap[0].OutputFile, out);
    // CLEAR_MERGE_DIR frees the joiner and the parts.
    EXPECT_TRUE(CLEAR_MERGE_DIR(w.F()));
    EXPECT_FALSE(fs::exists(w.dir + "merge/Merge_Temp1-0.mp4"));
}

// The join writes under a hidden work name in the output folder and gives
// the file its name only when it is complete: a kill in the middle leaves
// no cut-off "Joined.mp4", so the next run takes that name (not
// "Joined_1.mp4"); the work file a killed join left is written over.
TEST(ConverterMergeTest, AJoinGetsItsNameOnlyWhenComplete) {
    TMergeWindow w;
    w.SetUpGroup();
    const std::string out = w.dir + "out/Joined.mp4";
    const std::string work = w.dir + "out/.movanta-join-Joined.mp4";
    std::ofstream(work) << "broken"; // a join killed in an earlier run
    Timer_mergeTimer(w.F());
    ASSERT_TRUE(w.F().EngineRunning());
    // The engine writes while no event runs: what a kill now would leave.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (plat::FileSize(work) == 6 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_NE(plat::FileSize(work), 6);
    EXPECT_FALSE(fs::exists(out));
    ASSERT_TRUE(w.WaitFor([&] { return !w.F().EngineRunning(); }));
    ASSERT_TRUE(fs::exists(out));
    EXPECT_NEAR(Duration(out), 3.0, 0.3);
    EXPECT_FALSE(fs::exists(work));
    EXPECT_FALSE(fs::exists(w.dir + "out/Joined_1.mp4"));
    EXPECT_TRUE(w.Row().done);
}

TEST(ConverterMergeTest, EveryGroupIsJoinedWithItsOwnPlan) {
    TMergeWindow w;
    TMergeGroupPlan& a = w.SetUpGroup(true, 1, "Small");
    a.JoinWidth = 160;
    a.Aspect = "1.3333";
    TMergeGroupPlan& b = w.SetUpGroup(true, 2, "Wide");
    b.JoinWidth = 320;
    b.Aspect = "1.7777";
    b.TargetOptions = "-b:v 300k -b:a 64k -ac 1 -ar 22050 -r 10 ";
    Timer_mergeTimer(w.F());
    ASSERT_TRUE(w.WaitFor([&] { return !w.F().EngineRunning(); }));
    auto probe = [](const std::string& f, const std::string& entries) {
        std::string out;
        testsupport::RunCommand("ffprobe -v error -show_entries " + entries + " -of csv=p=0 " + QuoteArg(f), &out);
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    };
    const std::string small = w.dir + "out/Small.mp4", wide = w.dir + "out/Wide.mp4";
    EXPECT_EQ(probe(small, "stream=width,height -select_streams v:0"), "160,120");
    EXPECT_EQ(probe(wide, "stream=width,height -select_streams v:0"), "320,180");
    EXPECT_EQ(probe(small, "stream=channels -select_streams a:0"), "2");
    EXPECT_EQ(probe(wide, "stream=channels -select_streams a:0"), "1");
    EXPECT_NEAR(Duration(small), 3.0, 0.3);
    EXPECT_NEAR(Duration(wide), 3.0, 0.3);
}

TEST(ConverterMergeTest, AGroupWithAFailedPartIsNotJoined) {
    TMergeWindow w;
    w.SetUpGroup(/*ok=*/false);
    Timer_mergeTimer(w.F());
    EXPECT_FALSE(w.F().EngineRunning());
    EXPECT_FALSE(fs::exists(w.dir + "out/Joined.mp4"));
    EXPECT_EQ(w.Row().Progress, 0);
    EXPECT_FALSE(w.Row().done);
    EXPECT_EQ(w.Row().TimeString, "Failed");
    EXPECT_GE(w.F().Run.FailedTasks, 1);
    EXPECT_TRUE(w.RunShown());
}

TEST(ConverterMergeTest, APartTheJoinerCannotReadFailsTheGroup) {
    TMergeWindow w;
    TMergeGroupPlan& p = w.SetUpGroup();
    std::ofstream(p.Parts[1], std::ios::trunc) << "not a media file";
    Timer_mergeTimer(w.F());
    EXPECT_FALSE(w.F().EngineRunning());
    EXPECT_FALSE(fs::exists(w.dir + "out/Joined.mp4"));
    EXPECT_EQ(w.Row().TimeString, "Failed");
    EXPECT_TRUE(w.RunShown());
}

TEST(ConverterMergeTest, ConsoleConcatCopiesTheParts) {
    TMergeWindow w;
    TMergeGroupPlan& p = w.SetUpGroup();
    p.ConsoleMerge = true;
    p.OutputName = "Film's \"cut\"";
    const std::vector<std::string> parts = p.Parts;
    // The real tool, with a copy of the list it reads (the run's end
    // deletes the list with the other temporary files).
    const std::string seen = w.dir + "list-seen.txt";
    SetConsoleToolPath(FakeTool(w.dir, "prev=\nfor a; do [ \"$prev\" = -i ] && cp \"$a\" " + QuoteArg(seen) +
                                           "; prev=$a; done\nexec /usr/bin/ffmpeg \"$@\""));
    Timer_mergeTimer(w.F());
    const std::string out = w.dir + "out/Film's \"cut\".mp4";
    ASSERT_TRUE(fs::exists(out));
    EXPECT_NEAR(Duration(out), 3.0, 0.3);
    EXPECT_TRUE(w.Row().done);
    EXPECT_EQ(w.Row().Progress, 100);
    EXPECT_EQ(shell::LastOutputFile, out);
    EXPECT_TRUE(w.RunShown());
    std::ifstream f(seen, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(f)), {});
    EXPECT_EQ(text, ConcatListText(parts));
    // The run's end removed the parts and the list.
    EXPECT_FALSE(fs::exists(parts[0]));
    EXPECT_FALSE(fs::exists(w.dir + "merge/Merge_Temp_List1.txt"));
}

TEST(ConverterMergeTest, ConsoleConcatThatFailsShowsTheRowFailed) {
    TMergeWindow w;
    TMergeGroupPlan& p = w.SetUpGroup();
    p.ConsoleMerge = true;
    SetConsoleToolPath(FakeTool(w.dir, "echo 'concat: broken' >&2\nexit 1"));
    Timer_mergeTimer(w.F());
    EXPECT_FALSE(w.Row().done);
    EXPECT_EQ(w.Row().TimeString, "Failed");
    EXPECT_GE(w.F().Run.FailedTasks, 1);
    EXPECT_TRUE(shell::LastOutputFile.empty());
    EXPECT_TRUE(w.RunShown());
}

// The console tool killed while it copies the parts: nothing stays in the
// output folder, neither under the output's name nor under the work name.
TEST(ConverterMergeTest, AConsoleConcatKilledLeavesNoFile) {
    TMergeWindow w;
    TMergeGroupPlan& p = w.SetUpGroup();
    p.ConsoleMerge = true;
    SetConsoleToolPath(FakeTool(w.dir, "for a; do last=$a; done\nprintf partial > \"$last\"\nkill -9 $$"));
    Timer_mergeTimer(w.F());
    EXPECT_FALSE(w.Row().done);
    EXPECT_EQ(w.Row().TimeString, "Failed");
    EXPECT_TRUE(shell::LastOutputFile.empty());
    EXPECT_TRUE(fs::is_empty(w.dir + "out"));
}

TEST(ConverterMergeTest, CancelledConsoleConcatBringsRunBack) {
    TMergeWindow w;
    TMergeGroupPlan& p = w.SetUpGroup();
    p.ConsoleMerge = true;
    const std::string started = w.dir + "started";
    SetConsoleToolPath(FakeTool(w.dir, "touch " + QuoteArg(started) + "\nexec sleep 60"));
    // Cancel (the window's own stop) while the tool runs.
    QTimer cancel;
    cancel.setInterval(10);
    QObject::connect(&cancel, &QTimer::timeout, [&] {
        if (fs::exists(started) && !w.F().Run.ConsoleStop) w.F().cancel_conver();
    });
    cancel.start();
    const auto t0 = std::chrono::steady_clock::now();
    Timer_mergeTimer(w.F());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(50));
    EXPECT_TRUE(shell::LastOutputFile.empty());
    EXPECT_FALSE(w.Row().done);
    EXPECT_FALSE(w.F().Run.ConsoleRunning);
    EXPECT_TRUE(w.RunShown());
    EXPECT_TRUE(StartedProcesses().empty());
}

// Merge_CMD: the console tool converts the parts line by line, then the
// merge step copies them into one file; the end action runs only after a
// run in which nothing failed.
struct TConsoleMergeRun {
    TMergeWindow& w;
    int closed = 0;
    explicit TConsoleMergeRun(TMergeWindow& win) : w(win) {
        TMergeGroupPlan& p = w.SetUpGroup();
        p.ConsoleMerge = true;
        TRunState& R = w.F().Run;
        R.Command.ConsoleMerge = true;
        // The parts are made by the run's lines, not beforehand.
        for (size_t j = 0; j < p.Parts.size(); ++j) {
            fs::remove(p.Parts[j]);
            const std::string cmd = "-f lavfi -i testsrc=size=160x120:rate=10:duration=" + std::to_string(j + 1) +
                                    " -f lavfi -i sine=duration=" + std::to_string(j + 1) +
                                    " -c:v mpeg4 -c:a aac -shortest -threads 1 -y " + QuoteFileArg(p.Parts[j]);
            R.Memo1.push_back(Memo1Line(p.ItemIndex, cmd));
            R.TaskMap[j].Started = R.TaskMap[j].Finished = false;
            R.TaskMap[j].Command = cmd;
            R.TaskMap[j].OutputFile = p.Parts[j];
        }
        // An unticked item of the list that the run leaves alone.
        auto other = std::make_unique<TDVDItem>();
        InitAddedFileItem(*other);
        other->check = false;
        TaskList->Add(std::move(other));
        R.Ended = false;
        R.EndAction = eaCloseProgram;
        CloseProgramAction() = [this] { ++closed; };
        w.F().Timer_close->SetInterval(1);
    }
    ~TConsoleMergeRun() {
        CloseProgramAction() = [] {
            if (ui::Application) ui::Application->Terminate();
        };
    }
    // Runs Merge_CMD and lets events run until the run has ended.
    void Run() {
        Merge_CMD(w.F(), 0, 0);
        EXPECT_TRUE(w.WaitFor([&] { return w.F().Run.Ended && !w.F().Timer_merge->Enabled() && w.RunShown(); }));
        // A due end action fires its timer at once.
        w.WaitFor([&] { return closed > 0; }, 2000);
    }
};

TEST(ConverterMergeTest, ConsoleMergeConvertsThePartsThenCopiesThem) {
    TMergeWindow w;
    TConsoleMergeRun run(w);
    run.Run();
    const std::string out = w.dir + "out/Joined.mp4";
    ASSERT_TRUE(fs::exists(out));
    EXPECT_NEAR(Duration(out), 3.0, 0.3);
    EXPECT_TRUE(w.Row().done);
    EXPECT_EQ(w.Row().Progress, 100);
    EXPECT_EQ(w.F().Run.FailedTasks, 0);
    EXPECT_EQ(run.closed, 1);
}

TEST(ConverterMergeTest, ConsoleMergeWithAFailingToolRunsNoEndAction) {
    TMergeWindow w;
    TConsoleMergeRun run(w);
    SetConsoleToolPath(FakeTool(w.dir, "echo 'Conversion failed!' >&2\nexit 1"));
    run.Run();
    EXPECT_FALSE(fs::exists(w.dir + "out/Joined.mp4"));
    EXPECT_FALSE(w.Row().done);
    EXPECT_NE(w.Row().Progress, 100);
    EXPECT_EQ(w.Row().TimeString, "Failed");
    EXPECT_GE(w.F().Run.FailedTasks, 1);
    EXPECT_EQ(run.closed, 0);
    EXPECT_FALSE(w.F().Timer_close->Enabled());
    // Items the run did not convert are not shown converted.
    EXPECT_EQ(TaskList->Items(TaskList->Count() - 1)->Progress, 0);
}

// AV1 parts on the console tool: the tool is asked for its encoders; one
// without libsvtav1 converts with its libaom-av1, one with neither gets no
// part to convert and the row fails with a message naming the file.
TEST(ConverterMergeTest, ConsoleMergeAsksTheToolForItsAv1Encoder) {
    struct Case {
        const char* Name;
        const char* Hidden; // the encoders the tool's list leaves out
        bool Converts;
    } cases[] = {
        {"no libsvtav1", "-e libsvtav1", true},
        {"no AV1 encoder", "-e libsvtav1 -e libaom-av1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TMergeWindow w;
        TTipAnswers tips;
        TConsoleMergeRun run(w);
        TRunState& R = w.F().Run;
        for (size_t j = 0; j < R.Memo1.size(); ++j) {
            R.Memo1[j] = ReplaceAll(R.Memo1[j], "-c:v mpeg4", "-c:v libaom-av1 -cpu-used 8");
            R.TaskMap[j].Command = ReplaceAll(R.TaskMap[j].Command, "-c:v mpeg4", "-c:v libaom-av1 -cpu-used 8");
        }
        const std::string log = w.dir + "tool.log";
        SetConsoleToolPath(FakeTool(w.dir, std::string("case \" $* \" in *\" -encoders \"*) /usr/bin/ffmpeg \"$@\" | "
                                                       "grep -v ") +
                                               c.Hidden + "; exit 0;; esac\necho \"$@\" >> " + QuoteArg(log) +
                                               "\nexec /usr/bin/ffmpeg \"$@\""));
        run.Run();
        const std::string out = w.dir + "out/Joined.mp4";
        const std::string used = testsupport::FileText(log);
        EXPECT_EQ(used.find("libsvtav1"), std::string::npos) << used;
        if (c.Converts) {
            EXPECT_NE(used.find("libaom-av1"), std::string::npos) << used;
            ASSERT_TRUE(fs::exists(out));
            std::string codec;
            testsupport::RunCommand(
                "ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 " + QuoteArg(out),
                &codec);
            EXPECT_EQ(codec, "av1\n");
            EXPECT_TRUE(w.Row().done);
            EXPECT_TRUE(tips.asked.empty());
        } else {
            EXPECT_FALSE(fs::exists(out));
            EXPECT_FALSE(w.Row().done);
            EXPECT_EQ(w.Row().TimeString, "Failed");
            ASSERT_FALSE(tips.asked.empty());
            EXPECT_NE(tips.asked[0].find("AV1"), std::string::npos) << tips.asked[0];
            EXPECT_NE(tips.asked[0].find("Merge_Temp1-0.mp4"), std::string::npos) << tips.asked[0];
            EXPECT_EQ(run.closed, 0);
        }
    }
}

// While the console tool converts a merge part, the row shows its
// remaining time (from its parts' progress, one second a tick).
TEST(ConverterMergeTest, ConsoleMergeShowsTheRowsRemainingTime) {
    TMergeWindow w;
    TConsoleMergeRun run(w);
    SetConsoleToolPath(FakeTool(w.dir, "echo 'frame=5 fps=5 time=00:00:00.50 bitrate=1' >&2\nsleep 1.5\n"
                                       "exec /usr/bin/ffmpeg \"$@\""));
    std::vector<std::string> shown;
    QTimer look;
    look.setInterval(50);
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (TaskList && TaskList->Count() > 0 && !w.Row().TimeString.empty()) shown.push_back(w.Row().TimeString);
    });
    look.start();
    run.Run();
    look.stop();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front().rfind("00:00:", 0), 0u) << shown.front();
    EXPECT_TRUE(w.Row().done);
}

TEST(ConverterMergeTest, CancelledJoinBringsRunBackAndClosesTheWaitWindow) {
    TMergeWindow w;
    w.SetUpGroup();
    w.F().Run.EndAction = eaCloseProgram;
    int closed = 0;
    CloseProgramAction() = [&] { ++closed; };
    Timer_mergeTimer(w.F());
    ASSERT_TRUE(w.F().EngineRunning());
    w.F().cancel_conver();
    EXPECT_TRUE(w.WaitFor([&] { return !w.F().EngineRunning() && w.RunShown() && !shell::form_wait->Visible(); }));
    EXPECT_TRUE(shell::LastOutputFile.empty());
    EXPECT_FALSE(w.F().Timer_close->Enabled());
    EXPECT_EQ(closed, 0);
    CloseProgramAction() = [] {
        if (ui::Application) ui::Application->Terminate();
    };
}

TEST(ConverterMergeTest, AJoinedOutputTheEngineCannotTakeEndsTheRun) {
    TMergeWindow w;
    TTipAnswers tips;
    TMergeGroupPlan& p = w.SetUpGroup();
    p.OutputName = std::string("bad\x01name");
    Timer_mergeTimer(w.F());
    EXPECT_FALSE(w.F().EngineRunning());
    EXPECT_EQ(tips.asked.size(), 1u);
    EXPECT_EQ(w.Row().TimeString, "Failed");
    EXPECT_TRUE(w.RunShown());
}

} // namespace

// A close of the window while the console tool converts a part: the close
// stops the tool and clears the list; nothing of the stopped merge writes
// into the rows that are gone (the tool's progress lines keep coming).
TEST(ConverterMergeTest, CloseDuringTheConsoleMergeWritesIntoNoClearedRow) {
    TMergeWindow w;
    TConsoleMergeRun run(w);
    TTipAnswers tips;
    SetConsoleToolPath(
        FakeTool(w.dir, "while :; do echo 'frame=1 fps=1 time=00:00:00.50 bitrate=1' >&2; sleep 0.05; done"));
    bool closed = false;
    QTimer closer;
    closer.setInterval(5);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (!closed && w.F().Run.ConsoleRunning && w.F().Memo2.Count() > 0) {
            closed = true;
            w.F().Close();
        }
    });
    closer.start();
    Merge_CMD(w.F(), 0, 0);
    closer.stop();
    EXPECT_TRUE(closed);
    EXPECT_TRUE(w.WaitFor([&] { return !w.F().Visible(); }));
    EXPECT_EQ(TaskList->Count(), 0);
    EXPECT_EQ(run.closed, 0) << "no end action after a stopped run";
}

// Between the parts' end and the merge step the run still runs: Cancel
// stays shown (Run refused) and cancels it; nothing is joined, no end action.
TEST(ConverterMergeTest, TheMergeStepCountsAsTheRunAndCancelEndsIt) {
    TMergeWindow w;
    w.SetUpGroup();
    w.F().Run.EndAction = eaCloseProgram;
    int closed = 0;
    CloseProgramAction() = [&] { ++closed; };
    w.F().SetRunActive(true); // the run's route step
    w.F().RaiseRunEnd();      // the parts' tasks have ended
    EXPECT_TRUE(w.F().Timer_merge->Enabled()) << "the merge step follows";
    EXPECT_TRUE(w.F().RunInProgress());
    EXPECT_TRUE(w.F().cancel_button->Visible());
    EXPECT_FALSE(w.F().run_button->Visible());
    w.F().cancel_conver();
    EXPECT_FALSE(w.F().Timer_merge->Enabled());
    EXPECT_FALSE(w.F().RunActive());
    EXPECT_TRUE(w.WaitFor([&] { return !w.F().RunInProgress() && w.RunShown(); }));
    EXPECT_FALSE(fs::exists(w.dir + "out/Joined.mp4"));
    EXPECT_EQ(closed, 0);
    CloseProgramAction() = [] {
        if (ui::Application) ui::Application->Terminate();
    };
}
