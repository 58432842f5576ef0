// The run's preparation checks, the subtitle pass's decisions, task
// building, the route choice, and the progress and end bookkeeping.
#include "converter/core/ConversionRun.h"
#include "converter/core/TaskItemRules.h"
#include "converter/core/RunProgress.h"
#include "converter/core/TaskSubmission.h"

#include "engine/MyUtils.h"
#include "shell/model/MyType.h"
#include "platform/Bitmap.h"
#include "tests/platform_qt/QtTestEnv.h"
#include "tests/support/FFTestEnv.h"
#include "tests/support/FileText.h"
#include "tests/support/MediaFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

using namespace converter;

namespace {

TDVDItem& AddItem(TDVDItemList& l, int w, int h, bool ticked = true) {
    auto it = std::make_unique<TDVDItem>();
    it->S_WIDTH = w;
    it->S_HEIGHT = h;
    it->Width = -1;
    it->Height = -1;
    it->check = ticked;
    it->S_EXT = "MP4";
    it->EXT = ".mp4";
    it->S_file = "/in/item" + std::to_string(l.Count()) + ".mp4";
    return *l.Items(l.Add(std::move(it)));
}

constexpr double GiB = 1024.0 * 1024 * 1024;

} // namespace

TEST(RunPreparationTest, FreeSpaceVerdicts) {
    EXPECT_EQ(OutputSpaceVerdict(5 * GiB), TSpaceVerdict::svEnough);
    EXPECT_EQ(OutputSpaceVerdict(4.99 * GiB), TSpaceVerdict::svAsk);
    EXPECT_EQ(OutputSpaceVerdict(0.5 * GiB), TSpaceVerdict::svAsk);
    EXPECT_EQ(OutputSpaceVerdict(0.49 * GiB), TSpaceVerdict::svRefuse);
    EXPECT_EQ(OutputSpaceVerdict(-1), TSpaceVerdict::svEnough);
    // The real probe: the folder itself (and its nearest parent while it is
    // missing), more than 0 bytes on a 64-bit count. Tests running beside
    // this one write to the same file system between two probes: the two
    // figures agree within a margin, not to the byte.
    const std::string dir = testsupport::MakeTempDir("freespace");
    const double here = FolderFreeBytes(dir);
    EXPECT_GT(here, 0.0);
    EXPECT_NEAR(FolderFreeBytes(dir + "not/yet/made"), here, 1 * GiB);
}

TEST(RunPreparationTest, MergeSpaceAndLargeOutputs) {
    TDVDItemList l;
    TDVDItem& a = AddItem(l, 640, 360);
    a.Merge = true;
    a.Size_t = "700 MB";
    TDVDItem& b = AddItem(l, 640, 360, false);
    b.Merge = true;
    b.Size_t = "9000 MB";
    EXPECT_TRUE(MergeSpaceShort(l, 900.0 * 1024 * 1024));   // 700 > 630
    EXPECT_FALSE(MergeSpaceShort(l, 1100.0 * 1024 * 1024)); // the unticked item does not count

    struct Case {
        int W1, H1, W3, H3;
        bool Effect, Asked;
    };
    const Case cases[] = {
        {640, 360, 3840, 2160, true, true},   // the unticked big item counts
        {640, 360, 3840, 2160, false, false}, // no effects anywhere
        {1920, 200, 300, 1080, true, true},   // width and height from different items
        {1918, 360, 300, 1078, true, false},
    };
    for (const Case& c : cases) {
        TDVDItemList m;
        AddItem(m, c.W1, c.H1).Effect = c.Effect;
        AddItem(m, 640, 360);
        AddItem(m, c.W3, c.H3, false);
        EXPECT_EQ(LargeOutputWithEffects(m), c.Asked) << c.W1 << " " << c.W3 << " " << c.H3;
    }
}

TEST(RunPreparationTest, CoversAndSubtitlePass) {
    TDVDItemList l;
    TDVDItem& v = AddItem(l, 640, 360);
    v.S_file = "/in/-odd \"name\".ts";
    v.S_EXT = "TS";
    TDVDItem& a = AddItem(l, 0, 0);
    a.S_EXT = "MP3";
    const std::string filter = "Audio files (*.mp3;*.dts;*.wav)|*.mp3;*.dts;*.wav";
    EXPECT_TRUE(ItemGetsCover(v, filter)) << "a TS source is no DTS file";
    EXPECT_FALSE(ItemGetsCover(a, filter));
    const auto args = CoverArgs(v, "/merge", 0);
    EXPECT_EQ(args[2], "/in/-odd \"name\".ts");
    EXPECT_EQ(args.back(), "/merge/Merge_Temp_Pic_0.jpg");

    struct Case {
        const char* SExt;
        const char* Entry;
        bool Extract, Burn;
        const char* External;
    };
    const Case cases[] = {
        {"MKV", "subrip eng,3", true, true, ""},
        {"MP4", "mov_text und,2", true, true, ""},
        {"MKV", "hdmv_pgs_subtitle eng,4", false, true, ""},
        {"AVI", "subrip eng,3", false, true, ""},
        // A title with a comma and option text: the stream number is the
        // digits after the last comma, and nothing else reaches the task.
        {"MKV", "subrip A, -y /tmp/owned.mp4 ,5", true, true, ""},
        {"MKV", "subrip damaged, 3 -f null", false, true, ""},
        {"MKV", "* /subs/x.srt", false, false, "/subs/x.srt"},
        {"MKV", "Off", false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Entry);
        TDVDItem it;
        it.check = true;
        it.S_file = "/in/film.mkv";
        it.S_EXT = c.SExt;
        it.Subtitle_list.Add("Off");
        it.Subtitle_list.Add(c.Entry);
        it.Subtitle_index = 1;
        const TSubtitlePass p = PlanSubtitlePass(it, 12, "/subs", "Off", "Add");
        EXPECT_EQ(p.Extract, c.Extract);
        EXPECT_EQ(p.Burn, c.Burn);
        EXPECT_EQ(p.ExternalCueFile, c.External);
        if (p.Extract) {
            const auto a2 = SplitArgs(p.Command);
            ASSERT_EQ(a2.size(), 8u) << p.Command;
            EXPECT_EQ(a2[5], std::string("0:") + (std::string(c.Entry).back()));
            EXPECT_EQ(a2.back(), "/subs/12_1.ass");
        }
    }
    // A name the quoting refuses (a control character, bytes that are no
    // UTF-8): no extraction, the stream is burnt in, nothing is thrown.
    for (const char* name : {"/in/esc\x1b[2Jape.mkv", "/in/\xff\xfe.mkv"}) {
        TDVDItem it;
        it.check = true;
        it.S_file = name;
        it.S_EXT = "MKV";
        it.Subtitle_list.Add("Off");
        it.Subtitle_list.Add("subrip eng,3");
        it.Subtitle_index = 1;
        TSubtitlePass p;
        EXPECT_NO_THROW(p = PlanSubtitlePass(it, 0, "/subs", "Off", "Add"));
        EXPECT_FALSE(p.Extract);
        EXPECT_TRUE(p.Burn);
        EXPECT_TRUE(p.Command.empty());
    }
}

// A GIF of a source without a picture is nothing: such items are left out
// before any task is built, all named in one message, and the others run.
TEST(RunTasksTest, PictureOnlyOutputsOfSoundAreLeftOutInOneMessage) {
    TDVDItemList l;
    for (const char* f : {"/in/song one.mp3", "/in/clip.mp4", "/in/song two.wav"}) {
        TDVDItem& it = AddItem(l, 0, 0);
        it.S_file = f;
        it.EXT = ".gif";
        it.FirstVideoStream = std::string(f).find("clip") != std::string::npos ? 0 : -1;
    }
    TRunState run;
    std::vector<std::string> errors, commands;
    TTaskBuildEnv env;
    env.BuildOutput = [](TDVDItem& I, TOutputOptionsx& o) {
        o.Filename = "/out/x" + std::to_string(I.ID) + ".gif";
        o.options = " -an";
        return true;
    };
    env.BuildInput = [](TDVDItem& I, TInputOptionsx& i) { i.Filename = I.S_file; };
    env.AddTask = [&](const std::string& cmd, std::string&) {
        commands.push_back(cmd);
        return int(commands.size()) - 1;
    };
    env.ShowError = [&](const std::string& e) { errors.push_back(e); };
    env.NoPictureText = "No picture:";
    EXPECT_EQ(BuildRunTasks(run, l, env), 1);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_NE(commands[0].find("/in/clip.mp4"), std::string::npos);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "No picture:\n/in/song one.mp3\n/in/song two.wav");
    EXPECT_TRUE(PictureOnlyOutput(".GIF"));
    EXPECT_FALSE(PictureOnlyOutput(".mp4"));
}

// An audio file of a source without sound would hold no sound (or the
// source's picture): such items are left out before any task is built,
// all named in one message; an added sound file gives an item its sound.
TEST(RunTasksTest, SoundOutputsOfSilentSourcesAreLeftOutInOneMessage) {
    TDVDItemList l;
    struct TCase {
        const char* File;
        const char* Ext;
        bool Sound;
        bool AddedSound;
    };
    const TCase cases[] = {{"/in/silent one.mp4", ".mp3", false, false},
                           {"/in/talk.mp4", ".ogg", true, false},
                           {"/in/silent two.mp4", ".m4a", false, false},
                           {"/in/dubbed.mp4", ".flac", false, true},
                           {"/in/silent three.mp4", ".mp4", false, false}};
    for (const TCase& c : cases) {
        TDVDItem& it = AddItem(l, 320, 180);
        it.S_file = c.File;
        it.EXT = c.Ext;
        it.FirstVideoStream = 0;
        it.AudioStreamCount = c.Sound ? 1 : 0;
        if (c.AddedSound) {
            it.Audio_list.Add("* /in/dub.wav");
            it.Audio_list_check = {true};
        }
    }
    TRunState run;
    std::vector<std::string> errors, commands;
    TTaskBuildEnv env;
    env.BuildOutput = [](TDVDItem& I, TOutputOptionsx& o) {
        o.Filename = "/out/x" + std::to_string(I.ID) + I.EXT;
        return true;
    };
    env.BuildInput = [](TDVDItem& I, TInputOptionsx& i) { i.Filename = I.S_file; };
    env.AddTask = [&](const std::string& cmd, std::string&) {
        commands.push_back(cmd);
        return int(commands.size()) - 1;
    };
    env.ShowError = [&](const std::string& e) { errors.push_back(e); };
    env.AudioFilesFilter = "Audio files|*.mp3;*.ogg;*.m4a;*.flac;*.wav";
    env.NoSoundText = "No sound:";
    EXPECT_EQ(BuildRunTasks(run, l, env), 3);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "No sound:\n/in/silent one.mp4\n/in/silent two.mp4");
}

// Ticked tracks the output container cannot hold are named before the run,
// in one message; the items still run.
TEST(RunTasksTest, TracksTheContainerCannotHoldAreNamed) {
    TDVDItemList l;
    struct TCase {
        const char* File;
        const char* Ext;
        int AudioTracks;
        const char* Subtitle; // "" none ticked
        bool NotHeld;
    };
    const TCase cases[] = {{"/in/a.mkv", ".avi", 2, "", false},        {"/in/b.mkv", ".avi", 1, "subrip", true},
                           {"/in/c.mkv", ".webm", 2, "subrip", false}, {"/in/d.mkv", ".webm", 1, "pgs", true},
                           {"/in/e.mkv", ".flv", 2, "", true},         {"/in/f.mkv", ".mkv", 2, "pgs", false}};
    for (const TCase& c : cases) {
        TDVDItem& it = AddItem(l, 320, 180);
        it.S_file = c.File;
        it.EXT = c.Ext;
        it.AudioStreamCount = c.AudioTracks;
        it.Audio_index = 0;
        for (int k = 0; k < c.AudioTracks; k++) {
            it.Audio_list.Add("Track ac3," + std::to_string(k + 1));
            it.Audio_list_check.push_back(true);
        }
        if (*c.Subtitle) {
            it.Subtitle_list.Add(std::string("English ") + c.Subtitle + ",3");
            it.Subtitle_list_check = {true};
            it.Subtitle_index = 0;
            it.Sub_type = true;
        } else
            it.Subtitle_index = -1;
        SCOPED_TRACE(c.File);
        EXPECT_EQ(TickedTracksNotHeld(it), c.NotHeld);
    }
    TRunState run;
    std::vector<std::string> errors;
    int tasks = 0;
    TTaskBuildEnv env;
    env.BuildOutput = [](TDVDItem& I, TOutputOptionsx& o) {
        o.Filename = "/out/x" + std::to_string(I.ID) + I.EXT;
        return true;
    };
    env.BuildInput = [](TDVDItem& I, TInputOptionsx& i) { i.Filename = I.S_file; };
    env.AddTask = [&](const std::string&, std::string&) { return tasks++; };
    env.ShowError = [&](const std::string& e) { errors.push_back(e); };
    env.TracksNotHeldText = "Not held:";
    EXPECT_EQ(BuildRunTasks(run, l, env), 6);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Not held:\n/in/b.mkv\n/in/d.mkv\n/in/e.mkv");
}

TEST(RunTasksTest, ClipsRefusalsAndRoute) {
    TDVDItemList l;
    TDVDItem& a = AddItem(l, 640, 360);
    a.ClipList.Add("0,2000000");
    a.ClipList.Add("5000000,7000000");
    a.ClipList.Add("9000000,9500000");
    AddItem(l, 640, 360).S_file = "/in/refused.mp4";
    AddItem(l, 640, 360, false);
    TRunState run;
    int next = 0;
    std::vector<std::string> errors;
    TTaskBuildEnv env;
    env.BuildOutput = [](TDVDItem& I, TOutputOptionsx& o) {
        o.Filename = "/out/" + std::to_string(I.ClipListIndex) + I.S_file.substr(4);
        o.options = " -s 640x360 -c:v libx264";
        return true;
    };
    env.BuildInput = [](TDVDItem& I, TInputOptionsx& i) { i.Filename = I.S_file; };
    env.AddTask = [&](const std::string& cmd, std::string& err) {
        if (cmd.find("refused") != std::string::npos) {
            err = "refused";
            return -1;
        }
        return next++;
    };
    env.ShowError = [&](const std::string& e) { errors.push_back(e); };
    env.FailedMark = "Failed";
    ASSERT_EQ(BuildRunTasks(run, l, env), 3);
    EXPECT_EQ(run.Memo1.size(), 3u);
    EXPECT_EQ(run.TaskItemIndexes, (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(run.TaskStartTimes, (std::vector<int64_t>{100, 5000000, 9000000}));
    EXPECT_EQ(a.ClipCurrentIndex.size(), 3u);
    EXPECT_EQ(run.ClipDurationSum, 2000000 - 100 + 2000000 + 500000);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Cannot do convert, Error: refused (/in/refused.mp4)"); // names its file
    EXPECT_EQ(run.FailedTasks, 1) << "a refused task counts as failed: no end action after it";
    EXPECT_EQ(l.Items(1)->TimeString, "Failed") << "the refused item's row was left Ready";
    EXPECT_EQ(l.Items(0)->TimeString, "");
    EXPECT_EQ(ChooseRoute(run, l), TRunRoute::rrInProcess);

    struct RouteCase {
        const char* Name;
        const char* Options;
        int SourceW;
        bool Effect;
        TRunRoute Want;
    };
    const RouteCase routes[] = {
        {"1920x1080 output", " -s 1920x1080 -c:v libx264", 640, false, TRunRoute::rrConsole},
        {"1918x1078 output", " -s 1918x1078 -c:v libx264", 640, false, TRunRoute::rrInProcess},
        {"av1", " -s 640x360 -c:v libaom-av1", 640, false, TRunRoute::rrConsole},
        {"big first source", " -s 640x360", 4096, false, TRunRoute::rrConsole},
        {"1920x1080 with effects", " -s 1920x1080 -c:v libx264", 640, true, TRunRoute::rrInProcess},
    };
    for (const RouteCase& c : routes) {
        SCOPED_TRACE(c.Name);
        TDVDItemList m;
        TDVDItem& it = AddItem(m, c.SourceW, 360);
        it.S_file = "/in/holiday 3840x2160 libaom-av1 -deinterlace.mp4"; // names decide nothing
        it.Effect = c.Effect;
        TRunState r;
        int k = 0;
        TTaskBuildEnv e = env;
        e.BuildOutput = [&](TDVDItem&, TOutputOptionsx& o) {
            o.Filename = "/out/x.mp4";
            o.options = c.Options;
            return true;
        };
        e.AddTask = [&](const std::string&, std::string&) { return k++; };
        ASSERT_EQ(BuildRunTasks(r, m, e), 1);
        EXPECT_EQ(ChooseRoute(r, m), c.Want);
    }
    // A copy merge planned last stays in-process.
    TRunState r;
    r.Memo1 = {Memo1Line(0, "-i /a -s 3840x2160 -y /b")};
    r.TaskMap.resize(1);
    r.TaskMap[0].ItemIndex = 0;
    r.CopyMerge = true;
    TDVDItemList m;
    AddItem(m, 4096, 2160);
    EXPECT_EQ(ChooseRoute(r, m), TRunRoute::rrInProcess);
}

TEST(RunProgressTest, ProgressAndRemainingTime) {
    TDVDItemList l;
    TDVDItem& a = AddItem(l, 640, 360);
    TRunState run;
    run.TaskMap.resize(1);
    run.TaskMap[0].ItemIndex = 0;
    TaskProgress(run, l, 0, 10500000, 20000000);
    EXPECT_TRUE(run.TaskMap[0].Started);
    EXPECT_EQ(a.Progress, 52);
    EXPECT_EQ(a._converter, "5");
    TaskProgress(run, l, 0, 20000000, 20000000);
    EXPECT_EQ(a.Progress, 99) << "only the end event says 100";
    EXPECT_EQ(TaskProgress(run, l, 7, 1, 2), -1);

    a.Progress = 45;
    a._converter = "3";
    a.Etime = 0;
    for (int i = 0; i < 60; i++)
        TimerTick(run, l, "Waiting");
    EXPECT_EQ(a.TimeString, "00:01:12");
    EXPECT_EQ(RemainingTimeText(-1), "Analyzing...");
    EXPECT_EQ(RemainingTimeText(86400000001LL), "24h+");
    EXPECT_EQ(RemainingTimeText(86400000000LL), "24:00:00");
    run.TaskMap[0].Started = false;
    a.Progress = 0;
    TimerTick(run, l, "Waiting");
    EXPECT_EQ(a.TimeString, "Waiting");
}

TEST(RunProgressTest, ClipsCountOverAllClips) {
    TDVDItemList l;
    TDVDItem& a = AddItem(l, 640, 360);
    a.ClipTotalDuration = 10000000;
    a.ClipCurrentIndex = {-1, -1};
    a.ClipCurrentTime = {0, 0};
    TRunState run;
    run.TaskMap.resize(2);
    run.TaskMap[0].ItemIndex = run.TaskMap[1].ItemIndex = 0;
    TaskProgress(run, l, 0, 2000000, 4000000);
    TaskProgress(run, l, 1, 1000000, 6000000);
    TaskProgress(run, l, 0, 3000000, 4000000);
    EXPECT_EQ(a.ClipCurrentDuration, 4000000);
    EXPECT_EQ(a.Progress, 40);
}

// Remaining times: an item counts one second per tick however many tasks
// it has (merge parts, clips), and a clipped item is not "waiting" while a
// clip other than its last one runs or between two clips.
TEST(RunProgressTest, OneSecondPerItemAndTickWhateverItsTasks) {
    TDVDItemList l;
    TDVDItem& g = AddItem(l, 640, 360);
    g.Merge = true;
    for (int i = 0; i < 3; i++) {
        g.MergeItem.push_back(std::make_unique<TDVDItem>());
        g.MergeItem.back()->Progress = 50;
    }
    TDVDItem& c = AddItem(l, 640, 360);
    c.ClipTotalDuration = 10000000;
    c.ClipCurrentIndex = {-1, -1, -1};
    c.ClipCurrentTime = {0, 0, 0};
    TRunState run;
    for (int i = 0; i < 3; i++) {
        TTaskMapEntry e;
        e.ItemIndex = 0;
        e.MergePart = 1;
        e.PartIndex = i;
        e.Started = true;
        run.TaskMap.push_back(e);
    }
    for (int i = 0; i < 3; i++) {
        TTaskMapEntry e;
        e.ItemIndex = 1;
        run.TaskMap.push_back(e);
    }
    // The first of three clips runs: 2 s of 10 s.
    TaskProgress(run, l, 3, 2000000, 4000000);
    EXPECT_EQ(c.Progress, 20);
    for (int i = 0; i < 10; i++)
        TimerTick(run, l, "Waiting");
    // Half of every part: 45 % of the whole (the join takes the last 10 %).
    EXPECT_EQ(g.Progress, 45);
    EXPECT_EQ(g.Etime, 10000000);
    EXPECT_EQ(g.TimeString, "00:00:12") << "10 s for 45 %: 12 s to go";
    EXPECT_EQ(c.Etime, 10000000);
    EXPECT_EQ(c.TimeString, "00:00:40") << "10 s for a fifth: 40 s to go";
    // Between the first clip's end and the second's start.
    run.TaskMap[3].Finished = true;
    TimerTick(run, l, "Waiting");
    EXPECT_NE(c.TimeString, "Waiting");
    // Nothing started yet: waiting.
    for (TTaskMapEntry& e : run.TaskMap)
        e.Started = e.Finished = false;
    TimerTick(run, l, "Waiting");
    EXPECT_EQ(g.TimeString, "Waiting");
    EXPECT_EQ(c.TimeString, "Waiting");
}

// A clip that failed keeps its item failed when a later clip succeeds: the
// item is not done and the end window does not count it.
// A re-encoded merged row's progress and remaining time cover its parts
// and its join: they rise once, from 0 to 100, and the row never waits
// again when its join task takes over from its parts.
TEST(RunProgressTest, AMergedRowRisesOnceThroughItsPartsAndItsJoin) {
    TDVDItemList l;
    TDVDItem& g = AddItem(l, 640, 360);
    g.Merge = true;
    for (int i = 0; i < 2; i++)
        g.MergeItem.push_back(std::make_unique<TDVDItem>());
    TRunState run;
    TMergeGroupPlan plan;
    plan.ItemIndex = 0;
    run.MergeGroups.push_back(plan);
    for (int i = 0; i < 2; i++) {
        TTaskMapEntry e;
        e.ItemIndex = 0;
        e.MergePart = 1;
        e.PartIndex = i;
        run.TaskMap.push_back(e);
    }
    int last = 0;
    std::vector<std::string> times;
    auto tick = [&] {
        TimerTick(run, l, "Waiting");
        EXPECT_GE(g.Progress, last) << "the row's progress never goes back";
        EXPECT_NE(g.TimeString, "Waiting") << "at " << g.Progress << " %";
        last = g.Progress;
        times.push_back(g.TimeString);
    };
    for (int part = 0; part < 2; part++)
        for (int64_t t = 0; t <= 10; t += 2) {
            TaskProgress(run, l, part, t * 1000000, 10000000);
            tick();
        }
    for (TTaskMapEntry& e : run.TaskMap)
        e.Finished = true;
    EXPECT_LT(g.Progress, 90) << "the join is still to come";
    // The merge step: the join task alone, as the join submits it (the
    // row keeps its time and goes on from the parts' share).
    run.TaskMap.clear();
    TTaskMapEntry join;
    join.ItemIndex = 0;
    run.TaskMap.push_back(join);
    g.Progress = 90;
    tick();
    for (int64_t t = 0; t <= 4; t++) {
        TaskProgress(run, l, 0, t * 1000000, 4000000);
        tick();
    }
    EXPECT_GE(g.Progress, 97);
    EXPECT_LT(g.Progress, 100) << "the end event alone says done";
}

TEST(RunProgressTest, AFailedClipKeepsItsItemFailed) {
    const TTaskEndTexts texts{"", "", "", "Failed", "Stopped"};
    for (const bool firstFails : {true, false}) {
        SCOPED_TRACE(firstFails ? "first clip fails" : "last clip fails");
        TDVDItemList l;
        TDVDItem& a = AddItem(l, 640, 360);
        TRunState run;
        run.TaskMap.resize(2);
        for (TTaskMapEntry& e : run.TaskMap)
            e.ItemIndex = 0;
        run.TaskMap[0].OutputFile = "/out/a.mp4";
        run.TaskMap[1].OutputFile = "/out/a_1.mp4";
        TaskEnded(run, l, 0, !firstFails, false, texts, false, false, nullptr);
        TaskProgress(run, l, 1, 1000000, 2000000);
        TimerTick(run, l, "Waiting");
        EXPECT_EQ(a.TimeString == "Failed", firstFails);
        TaskEnded(run, l, 1, firstFails, false, texts, false, false, nullptr);
        EXPECT_FALSE(a.done);
        EXPECT_NE(a.Progress, 100);
        EXPECT_EQ(a.TimeString, "Failed");
        EXPECT_EQ(run.FailedTasks, 1);
        EXPECT_EQ(FinishedItemCount(l), 0);
        EXPECT_FALSE(DecideRunEnd(run, "/out/a_1.mp4").RunEndAction);
    }
}

TEST(RunProgressTest, TaskEndsAndRunEnd) {
    TTaskEndTexts texts{"sub failed", "task failed", "try without the GPU", "Failed", "Stopped"};
    TDVDItemList l;
    TDVDItem& a = AddItem(l, 640, 360);
    TDVDItem& g = AddItem(l, 640, 360);
    g.Merge = true;
    for (int i = 0; i < 3; i++)
        g.MergeItem.push_back(std::make_unique<TDVDItem>());
    TRunState run;
    run.TaskMap.resize(5);
    run.TaskMap[0].ItemIndex = 0;
    run.TaskMap[0].OutputFile = "/out/a.mp4";
    for (int i = 1; i <= 3; i++) {
        run.TaskMap[size_t(i)].ItemIndex = 1;
        run.TaskMap[size_t(i)].MergePart = 1;
        run.TaskMap[size_t(i)].PartIndex = i - 1;
    }
    run.TaskMap[4].ItemIndex = 0;
    run.TaskMap[4].OutputFile = "/out/b.mp4";
    TTaskEndResult r = TaskEnded(run, l, 0, true, false, texts, false, true, nullptr);
    EXPECT_TRUE(r.Succeeded);
    EXPECT_TRUE(r.PlaySound);
    EXPECT_FALSE(a.done) << "a second task of the item is still to come";
    for (int i = 1; i <= 3; i++)
        TaskEnded(run, l, i, true, false, texts, false, false, nullptr);
    EXPECT_EQ(g.Progress, 90);
    EXPECT_FALSE(g.done);
    r = TaskEnded(run, l, 4, false, true, texts, true, true, nullptr);
    EXPECT_FALSE(r.Succeeded);
    EXPECT_FALSE(r.PlaySound);
    EXPECT_EQ(r.ErrorText, "task failed\rb.mp4\r\rtry without the GPU");
    EXPECT_EQ(a.TimeString, "Failed");
    EXPECT_EQ(run.FailedTasks, 1);
    EXPECT_EQ(FinishedItemCount(l), 0);

    // The end of the run.
    TRunState ok;
    EXPECT_TRUE(DecideRunEnd(ok, "/out/a.mp4").RunEndAction);
    EXPECT_FALSE(DecideRunEnd(ok, "").ShowEndWindow);
    EXPECT_TRUE(DecideRunEnd(run, "/out/a.mp4").ShowEndWindow);
    EXPECT_FALSE(DecideRunEnd(run, "/out/a.mp4").RunEndAction) << "no shut-down after a failed task";
    ok.ConsoleStop = true;
    EXPECT_FALSE(DecideRunEnd(ok, "/out/a.mp4").ShowEndWindow);
    EXPECT_FALSE(DecideRunEnd(ok, "/out/a.mp4").RunEndAction);
}

// A task the user stopped keeps its (finished) output and shows Stopped;
// a failed task loses its cut-off output and its message names the file
// and the reason; a task a stop kept from starting shows nothing.
TEST(RunProgressTest, StoppedAndFailedTaskEnds) {
    const TTaskEndTexts texts{"sub failed", "This file could not be converted.", "", "Failed", "Stopped"};
    const std::string dir = testsupport::MakeTempDir("task_ends");
    struct {
        const char* name;
        bool stop, exception, started;
        const char* reason;
        const char* mark;
        bool kept;
        const char* error;
    } cases[] = {
        {"stopped.mp4", true, false, true, "", "Stopped", true, ""},
        {"never_started.mp4", true, false, false, "", "", true, ""},
        {"full.mp4", false, true, true, "No space left on device", "Failed", false,
         "This file could not be converted.\rfull.mp4\rNo space left on device"},
        // The console route's failures are logged, not shown in a box.
        {"tool.mp4", false, false, true, "[out#0/mp4] Error writing trailer: No space left on device", "Failed", false,
         ""},
        {"failed during a stop.mp4", true, true, true, "Invalid data", "Failed", false,
         "This file could not be converted.\rfailed during a stop.mp4\rInvalid data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TDVDItemList l;
        TDVDItem& a = AddItem(l, 640, 360);
        TRunState run;
        run.ConsoleStop = c.stop;
        run.TaskMap.resize(1);
        run.TaskMap[0].ItemIndex = 0;
        run.TaskMap[0].Started = c.started;
        run.TaskMap[0].OutputFile = dir + c.name;
        run.TaskMap[0].FailureReason = c.reason;
        std::ofstream(dir + c.name) << "part of a file";
        const TTaskEndResult r = TaskEnded(run, l, 0, c.stop, c.exception, texts, false, false, nullptr);
        EXPECT_FALSE(r.Succeeded);
        EXPECT_EQ(a.TimeString, c.mark);
        EXPECT_EQ(std::ifstream(dir + c.name).good(), c.kept);
        EXPECT_EQ(r.ErrorText, c.error);
        EXPECT_EQ(run.FailedTasks, c.stop && !c.exception ? 0 : 1);
    }
}

// A task that ended well fails when its output lacks the kind of stream
// its profile is for: the row shows it failed, the file is removed and the
// message says what it lacks.
TEST(RunProgressTest, AnOutputWithoutItsKindOfStreamFails) {
    ASSERT_TRUE(testsupport::LoadFFmpeg());
    const TTaskEndTexts texts{"sub failed", "This file could not be converted.", "", "Failed", "Stopped"};
    const std::string sound = testsupport::MakeFixture("kind_sound.m4a", "-f lavfi -i sine=duration=0.5 -c:a aac");
    const std::string picture =
        testsupport::MakeFixture("kind_picture.mp4", "-f lavfi -i testsrc=size=64x48:rate=10:duration=0.5 -c:v mpeg4");
    const std::string dir = testsupport::MakeTempDir("task_kinds");
    struct {
        const char* name;
        const std::string& source;
        TOutputKind kind;
        bool ok;
        const char* reason;
    } cases[] = {
        {"sound for an audio profile.m4a", sound, TOutputKind::okSound, true, ""},
        {"picture alone for an audio profile.ogg", picture, TOutputKind::okSound, false, texts.OutputNoSound.c_str()},
        {"sound alone for a video profile.mp4", sound, TOutputKind::okPicture, false, texts.OutputNoPicture.c_str()},
        {"picture for a video profile.mp4", picture, TOutputKind::okPicture, true, ""},
        {"not judged.mp4", sound, TOutputKind::okAny, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TDVDItemList l;
        TDVDItem& a = AddItem(l, 640, 360);
        TRunState run;
        run.TaskMap.resize(1);
        run.TaskMap[0].ItemIndex = 0;
        run.TaskMap[0].OutputFile = dir + c.name;
        run.TaskMap[0].OutputKind = c.kind;
        std::filesystem::copy_file(c.source, dir + c.name);
        const TTaskEndResult r = TaskEnded(run, l, 0, true, false, texts, true, false, nullptr);
        EXPECT_EQ(r.Succeeded, c.ok);
        EXPECT_EQ(a.done, c.ok);
        EXPECT_EQ(std::filesystem::exists(dir + c.name), c.ok);
        EXPECT_EQ(run.FailedTasks, c.ok ? 0 : 1);
        EXPECT_EQ(r.ErrorText,
                  c.ok ? std::string() : "This file could not be converted.\r" + std::string(c.name) + "\r" + c.reason);
    }
    std::filesystem::remove_all(dir);
}

TEST(RunProgressTest, RingtoneFinalNames) {
    const std::string dir = testsupport::MakeTempDir("ringtone");
    auto touch = [](const std::string& f) { std::ofstream(f) << "x"; };
    touch(dir + "song.m4r.m4a");
    EXPECT_EQ(FinalOutputName(dir + "song.m4r.m4a", [] { return 7; }), dir + "song.m4r");
    touch(dir + "song.m4r.m4a");
    EXPECT_EQ(FinalOutputName(dir + "song.m4r.m4a", [] { return 1234; }), dir + "song_1234.m4r");
    EXPECT_TRUE(std::ifstream(dir + "song.m4r").good()) << "the first file is kept";
    touch(dir + "book.m4b.m4a");
    EXPECT_EQ(FinalOutputName(dir + "book.m4b.m4a", nullptr), dir + "book.m4b");
    EXPECT_EQ(FinalOutputName(dir + "plain.mp4", nullptr), dir + "plain.mp4");
}

// A task written under a work name: its end moves the output to its final
// name, never over a file that took the name meanwhile; a ringtone's
// ".m4r.m4a" keeps its kind before the number and then loses its ".m4a".
TEST(RunProgressTest, WorkNamesBecomeFinalNamesAtTheTasksEnd) {
    const std::string dir = testsupport::MakeTempDir("workname");
    auto touch = [](const std::string& f, const char* text = "x") { std::ofstream(f) << text; };
    struct Case {
        const char* work;
        const char* final_;
        std::vector<const char*> there; // files that hold names already
        const char* expected;
    } cases[] = {
        {".w-a.mp4", "a.mp4", {}, "a.mp4"},
        {".w-b.mp4", "b.mp4", {"b.mp4", "b_1.mp4"}, "b_2.mp4"},
        {".w-r.m4r.m4a", "r.m4r.m4a", {}, "r.m4r"},
        {".w-s.m4r.m4a", "s.m4r.m4a", {"s.m4r.m4a"}, "s_1.m4r"},
    };
    for (const Case& c : cases) {
        touch(dir + c.work, "new");
        for (const char* t : c.there)
            touch(dir + t);
        TRunState run;
        TDVDItemList l;
        auto item = std::make_unique<TDVDItem>();
        item->check = true;
        l.Add(std::move(item));
        run.TaskMap.resize(1);
        run.TaskMap[0].ItemIndex = 0;
        run.TaskMap[0].OutputFile = dir + c.work;
        run.TaskMap[0].FinalFile = dir + c.final_;
        const TTaskEndResult r = TaskEnded(run, l, 0, true, false, {}, false, false, nullptr);
        EXPECT_EQ(r.OutputFile, dir + c.expected) << c.work;
        EXPECT_EQ(testsupport::FileText(dir + c.expected), "new") << c.work;
        EXPECT_FALSE(std::filesystem::exists(dir + c.work)) << c.work;
        for (const char* t : c.there)
            EXPECT_EQ(testsupport::FileText(dir + t), "x") << t;
    }
    // A join that failed leaves neither its work file nor a final one.
    touch(dir + ".w-f.mp4");
    TRunState run;
    TDVDItemList l;
    l.Add(std::make_unique<TDVDItem>());
    run.TaskMap.resize(1);
    run.TaskMap[0].ItemIndex = 0;
    run.TaskMap[0].OutputFile = dir + ".w-f.mp4";
    run.TaskMap[0].FinalFile = dir + "f.mp4";
    TaskEnded(run, l, 0, false, false, {}, false, false, nullptr);
    EXPECT_FALSE(std::filesystem::exists(dir + ".w-f.mp4"));
    EXPECT_FALSE(std::filesystem::exists(dir + "f.mp4"));
}

// A frame of a clip's task gets the cue due at the clip's own start + the
// frame's time, and nothing at all when the run disabled hooks.
struct RunFramesTest : ::testing::Test, qttest::TWithApp {};

TEST_F(RunFramesTest, CuesAtTheTasksStartAndHooksDisabled) {
    TDVDItem it;
    it.subtext_on = true;
    it.Subtitle_index = 0;
    auto cue = std::make_unique<TMySub>();
    cue->Start = 5000000;
    cue->Ends = 6000000;
    cue->Text = "Hello";
    cue->Font.Name = "DejaVu Sans";
    cue->Font.Height = -30;
    cue->Font.Color = plat::RGBColor(255, 255, 255);
    it.SubText.push_back(std::move(cue));
    it.StartTime = 9000000; // the last clip built
    TRunState run;
    run.TaskStartTimes = {5000000, 9000000};
    auto ink = [&](int task, int64_t pts, bool disabled, int* others) {
        plat::TBitmap frame(320, 240, plat::pf24bit);
        for (int y = 0; y < 240; ++y)
            std::memset(frame.ScanLine(y), 0, 320 * 3);
        run.Command.HooksDisabled = disabled;
        it.SubIndex = 0;
        DrawTaskFrame(run, task, it, &frame, pts, [&] { ++*others; });
        int n = 0;
        for (int y = 0; y < 240; ++y) {
            const uint8_t* r = static_cast<const uint8_t*>(frame.ScanLine(y));
            for (int x = 0; x < 320 * 3; ++x)
                n += r[x] != 0;
        }
        return n;
    };
    int others = 0;
    EXPECT_GT(ink(0, 500000, false, &others), 0) << "the first clip's frame at 5.5 s";
    EXPECT_EQ(ink(1, 500000, false, &others), 0) << "the second clip's frame at 9.5 s";
    EXPECT_EQ(others, 2);
    EXPECT_EQ(ink(0, 500000, true, &others), 0);
    EXPECT_EQ(others, 2) << "no effects or watermarks either";
    EXPECT_EQ(ink(7, 500000, false, &others), 0) << "a task outside the list counts from the item's start";
}

// The cue goes over what the effects and watermarks draw: a white cue on a
// grey frame with the whole frame negated keeps its white glyphs (drawn
// first, they would come out black).
TEST_F(RunFramesTest, TheCueIsDrawnOverTheEffect) {
    TDVDItem it;
    it.subtext_on = true;
    it.Subtitle_index = 0;
    auto cue = std::make_unique<TMySub>();
    cue->Start = 0;
    cue->Ends = 1000000;
    cue->Text = "Hello";
    cue->Font.Name = "DejaVu Sans";
    cue->Font.Height = -40;
    cue->Font.Color = plat::RGBColor(255, 255, 255);
    it.SubText.push_back(std::move(cue));
    TRunState run;
    run.TaskStartTimes = {0};
    plat::TBitmap frame(320, 240, plat::pf24bit);
    for (int y = 0; y < 240; ++y)
        std::memset(frame.ScanLine(y), 100, 320 * 3);
    DrawTaskFrame(run, 0, it, &frame, 500000, [&] {
        for (int y = 0; y < 240; ++y) {
            uint8_t* r = frame.ScanLine(y);
            for (int x = 0; x < 320 * 3; ++x)
                r[x] = uint8_t(255 - r[x]);
        }
    });
    int white = 0, black = 0, ground = 0;
    for (int y = 0; y < 240; ++y) {
        const uint8_t* r = frame.ScanLine(y);
        for (int x = 0; x < 320; ++x, r += 3) {
            white += r[0] >= 230 && r[1] >= 230 && r[2] >= 230;
            black += r[0] <= 25 && r[1] <= 25 && r[2] <= 25;
            ground += r[0] == 155;
        }
    }
    EXPECT_GT(white, 10) << "the cue's glyphs stay white";
    EXPECT_EQ(black, 0) << "no glyph turned black";
    EXPECT_GT(ground, 320 * 200) << "the frame is negated";
}
