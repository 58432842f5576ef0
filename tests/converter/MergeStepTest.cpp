// The merge step without widgets: grouping of the listed parts, the joined
// output's name, the part options the join leaves out, the joiner's
// picture, the joined task's text, the console concat command and the
// removal of the temporary merge files.
#include "converter/core/ConversionRun.h"
#include "converter/core/MergePlan.h"
#include "converter/core/MergeStep.h"
#include "converter/core/RunProgress.h"
#include "shell/model/MyType.h"
#include "engine/MyUtils.h"
#include "shell/model/ChildProcess.h"
#include "tests/support/MediaFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

using namespace converter;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Opening the stream truncates, and an empty text still creates the file. The name test needs
// exactly that for Empty.mp4, a file that exists with a length of zero.
void Write(const std::string& p, const std::string& text) {
    std::ofstream f(p, std::ios::binary);
    f << text;
}

bool Exists(const std::string& p) {
    return std::filesystem::exists(p);
}

// The key is the digits between "Merge_Temp" and the dash, so parts 1-0 and 1-1 land in one group
// even though a part of group 2 stands between them. Within a group the files keep their listed
// order, which is the order they are joined in.
TEST(MergeStepGroups, KeysFromThePartNames) {
    const std::vector<std::string> parts = {"/m/Merge_Temp1-0.mp4", "/m/Merge_Temp2-0.mp4", "/m/Merge_Temp1-1.mp4",
                                            "/m/Merge_Temp2-1.mp4", "/m/Merge_Temp12-0.mp4"};
    const auto g = GroupMergeParts(parts);
    ASSERT_EQ(g.size(), 3u);
    EXPECT_EQ(g[0].Key, "1");
    EXPECT_EQ(g[0].Files, (std::vector<std::string>{"/m/Merge_Temp1-0.mp4", "/m/Merge_Temp1-1.mp4"}));
    EXPECT_EQ(g[1].Key, "2");
    EXPECT_EQ(g[1].Files, (std::vector<std::string>{"/m/Merge_Temp2-0.mp4", "/m/Merge_Temp2-1.mp4"}));
    // Key 12 comes after key 2, whereas a plain text sort would put it in front. It also has to
    // stay apart from group 1, with which it shares its first digit.
    EXPECT_EQ(g[2].Key, "12");
    EXPECT_EQ(g[2].Files, std::vector<std::string>{"/m/Merge_Temp12-0.mp4"});
    // A folder with a "-" in its name does not change the key.
    const auto h = GroupMergeParts({"/a-b/Merge_Temp3-0.mkv", "/a-b/Merge_Temp3-1.mkv"});
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].Key, "3");
}

TEST(MergeStepOutputName, NonEmptyFilesAndNamesGivenOutAreSkipped) {
    const std::string dir = testsupport::MakeTempDir("joinname");
    Write(dir + "Film.mp4", "x");
    Write(dir + "Film_1.mp4", "x");
    Write(dir + "Empty.mp4", "");
    // The set is carried from call to call: JoinedOutputPath reads it and adds what it hands out.
    // Film_2.mp4 is not on disk after the first call, so the set alone makes the second call go on
    // to Film_3.mp4.
    std::set<std::string> taken;
    EXPECT_EQ(JoinedOutputPath(dir, "Film", ".mp4", taken), dir + "Film_2.mp4");
    // The next group of the same name does not get the same file.
    EXPECT_EQ(JoinedOutputPath(dir, "Film", ".mp4", taken), dir + "Film_3.mp4");
    // An existing file of length zero counts as free, so its name is given out without a number.
    EXPECT_EQ(JoinedOutputPath(dir, "Empty", ".mp4", taken), dir + "Empty.mp4");
    // The extension .dvd is not used for the file itself; the joined disc stream is written as
    // .vob.
    EXPECT_EQ(JoinedOutputPath(dir, "Disc", ".dvd", taken), dir + "Disc.vob");
}

TEST(MergeStepOptions, WhatTheJoinLeavesOut) {
    // Each row is an option text before and after StripJoinOptions. Rates, size, frame rate,
    // aspect, duration and stream maps go together with their values; codec, pixel format and
    // metadata stay. Every -map is removed, while a repeated -b:v or -s loses just its first
    // occurrence.
    struct Row {
        const char* in;
        const char* out;
    } rows[] = {
        {" -c:v libx264 -b:v 900k -b:a 128k -ar 44100 -r 25 -s 640x360 -aspect 1.7778 -t 12 -pix_fmt yuv420p",
         " -c:v libx264 -pix_fmt yuv420p"},
        {" -map 0:0 -map 0:1 -c:a aac -map 1:0", " -c:a aac"},
        // Only the first of these goes.
        {" -b:v 1k -b:v 2k -s 1x1 -s 2x2", " -b:v 2k -s 2x2"},
        // A filter text and a title keep their dashes and blanks.
        {" -vf \"scale=640:360,pad=640:360:(ow-iw)/2\" -metadata \"title=Me -b:v 5k\" -c:v mpeg4",
         " -metadata \"title=Me -b:v 5k\" -c:v mpeg4"},
        {"", ""},
    };
    for (const Row& r : rows)
        EXPECT_EQ(StripJoinOptions(r.in), r.out) << r.in;
}

TEST(MergeStepPicture, SizeAspectAndAudioContainers) {
    // A joinWidth of 0 takes the picture from -s, and 720x480 stands in when -s is missing or
    // unreadable. A positive joinWidth sets the width and derives the height from the aspect, with
    // 1.7777 used when the aspect text is empty.
    struct Row {
        const char* options;
        int joinWidth;
        const char* aspect;
        const char* ext;
        int w, h;
        bool noVideo;
    } rows[] = {
        {" -c:v libx264", 0, "", ".mp4", 720, 480, false},
        {" -s 640x360", 0, "", ".mp4", 640, 360, false},
        {" -s axb", 0, "", ".mp4", 720, 480, false},
        {" -s 640x360", 1600, "", ".mp4", 1600, 900, false},       // 1600 / 1.7777 = 900.0
        {" -s 640x360", 1600, "1.333", ".mp4", 1600, 1200, false}, // round(1200.3) = 1200
        {" -s 640x360", 240, "", ".mp4", 240, 134, false},         // round(135.0) div 2 x 2
        {" -s 352x288", 176, "", ".3gp", 176, 288, false},         // the height stays for 3gp
        {" -s 720x576", 720, "", ".dv", 720, 576, false},
        {"", 0, "", ".m4a", 720, 480, true},
        {"", 0, "", ".MP3", 720, 480, true},
    };
    // For .dv the height 720 / 1.7777 would be about 405, so the expected 576 shows that this
    // container keeps the height from -s, as 3gp does. The ".MP3" row shows that the extension is
    // compared without regard to case.
    for (const Row& r : rows) {
        const TJoinerPicture p = JoinerPictureOf(r.options, r.joinWidth, r.aspect, r.ext);
        EXPECT_EQ(p.Width, r.w) << r.options << " " << r.ext;
        EXPECT_EQ(p.Height, r.h) << r.options << " " << r.ext << " " << r.aspect;
        EXPECT_EQ(p.NoVideo, r.noVideo) << r.ext;
    }
}

TEST(MergeStepTask, JoinedTaskText) {
    TMergeGroupPlan plan;
    plan.TargetOptions = "-b:v 2500k -b:a 192k -ac 2 -ar 48000 -r 25 ";
    // This text passes through the join's stripping, so its 900k, size and map disappear, and the
    // audio copy goes as well. TargetOptions is taken over whole, which is why 2500k is the one
    // video rate left in the result.
    plan.OutputOptions = " -c:v libx264 -b:v 900k -s 640x360 -map 0:0 -c:a copy -pix_fmt yuv420p";
    plan.Aspect = "1.7778";
    plan.Ext = ".mp4";
    std::string written;
    TJoinerPicture pic;
    pic.Width = 640;
    pic.Height = 360;
    const std::string t = JoinTaskText("17", plan, pic, "/out/Film's cut.mp4", written);
    EXPECT_EQ(written, "/out/Film's cut.mp4");
    // Splitting the text back into arguments checks the quoting: the output name holds an
    // apostrophe and a blank and must still come out as a single argument.
    const auto a = SplitArgs(t);
    const std::vector<std::string> expected = {"-f",       "ffjoin",
                                               "-i",       "17",
                                               "-b:v",     "2500k",
                                               "-b:a",     "192k",
                                               "-ac",      "2",
                                               "-ar",      "48000",
                                               "-r",       "25",
                                               "-c:v",     "libx264",
                                               "-pix_fmt", "yuv420p",
                                               "-aspect",  "1.7778",
                                               "-y",       "/out/Film's cut.mp4"};
    EXPECT_EQ(a, expected) << t;

    // Large pictures: mpeg4 in place of libx264 and of a video copy; an
    // aspect that is no number is left out; a ringtone is written as .m4a.
    plan.OutputOptions = " -c:v libx264";
    // From here the same plan and picture are changed step by step, so each check builds on the
    // values left by the one before.
    plan.Aspect = "Unknown";
    pic.Width = 1920;
    pic.Height = 1080;
    EXPECT_THAT(JoinTaskText("3", plan, pic, "/o/a.mp4", written),
                AllOf(HasSubstr("-c:v mpeg4"), Not(HasSubstr("-aspect"))));
    plan.OutputOptions = " -c:v copy";
    EXPECT_THAT(JoinTaskText("3", plan, pic, "/o/a.mp4", written), HasSubstr("-c:v mpeg4"));
    // Back at the small size the video copy is still not passed on. The joiner delivers decoded
    // pictures, which have to be encoded.
    pic.Width = 640;
    pic.Height = 360;
    EXPECT_THAT(JoinTaskText("3", plan, pic, "/o/a.mp4", written), Not(HasSubstr("copy")));
    plan.Ext = ".m4r";
    plan.OutputOptions = " -c:a aac";
    // The returned text is ignored because the check concerns the last parameter, through which
    // the function reports the path really written. It can differ from the requested one, so
    // callers must go on with that path.
    JoinTaskText("3", plan, pic, "/o/ring.m4r", written);
    EXPECT_EQ(written, "/o/ring.m4r.m4a");
}

TEST(MergeStepConsole, ConcatCommandIsOneArgumentPerName) {
    // The name holds quotes, a command substitution and " -c", each of which would split or change
    // the command if the quoting failed. "-safe 0" is needed because the concat demuxer otherwise
    // refuses absolute paths in its list.
    const std::string cmd = ConcatCopyCommand("/m/Merge_Temp.txt", "/o/a \"b\" $(x) -c.mp4");
    const auto a = SplitArgs(cmd);
    const std::vector<std::string> expected = {ConsoleToolPath(),
                                               "-nostdin",
                                               "-y",
                                               "-f",
                                               "concat",
                                               "-safe",
                                               "0",
                                               "-i",
                                               "/m/Merge_Temp.txt",
                                               "-c",
                                               "copy",
                                               "/o/a \"b\" $(x) -c.mp4"};
    EXPECT_EQ(a, expected);
}

TEST(MergeStepClear, DeletesTheRunsTemporaryFilesOnly) {
    const std::string dir = testsupport::MakeTempDir("clearmerge");
    // The set mixes names that match the "Merge_Temp" prefix with near misses. The prefix is
    // enough for deletion, while a temp*.wav file goes only if the run lists it.
    for (const char* n : {"Merge_Temp_Pic_0.jpg", "Merge_Temp3.txt", "Merge_Temp1-0.mp4", "temp1-0.wav", "temp12-3.wav",
                          "Merge_Temp.log", "temp.wav", "temp1.wav.keep", "mine.mp4"})
        Write(dir + n, "x");
    // A directory with the matching prefix must survive, since the clearing is meant for files.
    std::filesystem::create_directory(dir + "Merge_TempX.d");
    // On POSIX, deleting a file depends on the rights of its folder and not on the file's own
    // mode. The file therefore stays only if the function looks at the mode itself, and skipping
    // it still counts as success.
    chmod((dir + "Merge_Temp.log").c_str(), 0444); // read-only: stays, also for root
    std::filesystem::create_directory(dir + "other");
    Write(dir + "other/silence.wav", "x"); // a silent track the run made elsewhere
    // The run made temp1-0.wav; temp12-3.wav is named like a silent track
    // but is not the run's.
    EXPECT_TRUE(ClearMergeFolder(dir, {dir + "other/silence.wav", dir + "temp1-0.wav"}));
    for (const char* gone : {"Merge_Temp_Pic_0.jpg", "Merge_Temp3.txt", "Merge_Temp1-0.mp4", "temp1-0.wav"})
        EXPECT_FALSE(Exists(dir + gone)) << gone;
    for (const char* kept :
         {"Merge_Temp.log", "temp.wav", "temp1.wav.keep", "mine.mp4", "Merge_TempX.d", "temp12-3.wav"})
        EXPECT_TRUE(Exists(dir + kept)) << kept;
    EXPECT_FALSE(Exists(dir + "other/silence.wav"));
    // Nothing to delete: true.
    EXPECT_TRUE(ClearMergeFolder(dir));
    // An empty folder name is accepted and returns true, so a caller without a merge folder needs
    // no check of its own.
    EXPECT_TRUE(ClearMergeFolder(""));
}

// The end of a row's part tasks: the row waits for the merge step (90 %)
// only when every part came out.
TEST(MergeStepPartEnds, AFailedPartKeepsTheRowFailed) {
    TDVDItemList list;
    auto row = std::make_unique<TDVDItem>();
    row->Merge = true;
    for (int j = 0; j < 2; ++j)
        row->MergeItem.push_back(std::make_unique<TDVDItem>());
    list.Add(std::move(row));
    struct Case {
        bool first, second;
        int progress;
    } cases[] = {{true, true, 90}, {false, true, 0}, {true, false, 0}};
    for (const Case& c : cases) {
        TRunState run;
        // Both tasks point to row 0 and differ in PartIndex. Their position in TaskMap is the task
        // number that TaskEnded receives below.
        for (int j = 0; j < 2; ++j) {
            TTaskMapEntry e;
            e.ItemIndex = 0;
            e.MergePart = 1;
            e.PartIndex = j;
            run.TaskMap.push_back(e);
        }
        // The list is shared by the cases, so without this reset the 90 from the first case would
        // carry over into the next ones.
        list[0]->Progress = 0;
        const TTaskEndTexts texts{"", "", "", "Failed", "Stopped"};
        TaskEnded(run, list, 0, c.first, false, texts, false, false, [] { return 1; });
        TaskEnded(run, list, 1, c.second, false, texts, false, false, [] { return 1; });
        // In the second case the good part ends after the failed one and must not lift the row to
        // 90. The failed counter rises once per failed part, not once per row.
        EXPECT_EQ(list[0]->Progress, c.progress) << c.first << c.second;
        EXPECT_EQ(run.FailedTasks, (c.first ? 0 : 1) + (c.second ? 0 : 1));
    }
}

} // namespace
