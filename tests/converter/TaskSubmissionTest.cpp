// DoAddFile, the Memo1 bookkeeping of task submission, the console route's
// rewrites and the reading of the console tool's progress.
#include "converter/core/TaskSubmission.h"

#include "converter/core/ConverterShell.h"
#include "engine/MyUtils.h"
#include "shell/model/MyType.h"
#include "tests/support/MediaFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace converter;

namespace {

// Tests compare the split arguments and not the raw command text, so quoting is already undone and
// a name with spaces counts as one element.
std::vector<std::string> Args(const std::string& text) {
    return SplitArgs(text);
}

// The positions of an argument in a vector.
int Pos(const std::vector<std::string>& a, const std::string& s, int from = 0) {
    // Gives the first match at or after `from`, or -1. The tests below read -1 as "option absent",
    // so the value must stay outside the index range.
    for (int i = from; i < int(a.size()); i++)
        if (a[size_t(i)] == s) return i;
    return -1;
}
int CountOf(const std::vector<std::string>& a, const std::string& s) {
    return int(std::count(a.begin(), a.end(), s));
}
bool HasPair(const std::vector<std::string>& a, const std::string& n, const std::string& v) {
    // Writing the bound as i + 1 < size keeps an empty vector from wrapping the unsigned size, and
    // a lone last argument is not taken for a pair. Any occurrence of the option counts, so when a
    // value was replaced the test must also assert that the old pair is gone.
    for (size_t i = 0; i + 1 < a.size(); i++)
        if (a[i] == n && a[i + 1] == v) return true;
    return false;
}
std::vector<std::string> Inputs(const std::vector<std::string>& a) {
    std::vector<std::string> r;
    // Order is kept, so an index in the result is the input number ffmpeg uses in -map: the file
    // at index 1 is the one that "1:0" refers to.
    for (size_t i = 0; i + 1 < a.size(); i++)
        if (a[i] == "-i") r.push_back(a[i + 1]);
    return r;
}

// Builds the environment DoAddFile reads in place of a real profile and disk. A sound-only
// container gets the resolution "0*0", others "1280*720". The lambda holds its own copy of the
// file set, so it stays valid after this function returns; with the default empty set no file
// exists.
TDoAddFileEnv Env(const std::string& container, std::set<std::string> files = {}) {
    TDoAddFileEnv e;
    e.ProfileContainer = container;
    e.ProfileResolution = container == ".mp3" || container == ".m4a" ? "0*0" : "1280*720";
    e.AudioFilesFilter = AudioFilesFilter();
    e.FileExists = [files](const std::string& f) { return files.count(f) > 0; };
    return e;
}

} // namespace

// A merge member without sound gets a silent file as second input, and its own rates are replaced
// by the group's. Both rewrites act on the same options text, so the test checks that what had to
// go is gone as well as what was added.
TEST(DoAddFileTest, MergeMemberWithSilentTrackKeepsTheTrack) {
    TRunState run;
    run.MergeTargetOptions = " -b:v 2000k -r 25 -ar 48000 -ac 2";
    TDVDItem it;
    it.Merge = true;
    it.EXT = ".mp4";
    it.S_EXT = "MP4";
    TInputOptionsx in{"/src/member.mp4", ""};
    TOutputOptionsx out{0, "/m/Merge_Temp1-1.mp4",
                        " -b:v 900k -r 30 -map 0:v:0 -an -c:v libx264 -threads auto -b:a 128k"};
    const auto a = Args(DoAddFile(run, it, 3, in, out, "/m/silence.wav", Env(".mp4")));
    EXPECT_EQ(Inputs(a), (std::vector<std::string>{"/src/member.mp4", "/m/silence.wav"}));
    EXPECT_EQ(CountOf(a, "-an"), 0) << "the silent track would be dropped again";
    // The options came with one -map of their own (0:v:0). A total of two means it was replaced by
    // the pair checked below, not kept beside it.
    EXPECT_EQ(CountOf(a, "-map"), 2);
    const int y = Pos(a, "-y");
    // The next check steps back four arguments from -y; without this guard a missing -y (-1) would
    // form an iterator before the start of the vector.
    ASSERT_GE(y, 4);
    EXPECT_EQ((std::vector<std::string>(a.begin() + y - 4, a.begin() + y)),
              (std::vector<std::string>{"-map", "0:0", "-map", "1:0"}));
    // The member's own rates gave way to the group's.
    EXPECT_TRUE(HasPair(a, "-b:v", "2000k"));
    // These negative checks are needed because HasPair accepts any occurrence: the old 900k could
    // still stand next to the new 2000k. The member's -b:a goes too, although the group's options
    // have no -b:a to put in its place.
    EXPECT_FALSE(HasPair(a, "-b:v", "900k"));
    EXPECT_FALSE(HasPair(a, "-r", "30"));
    EXPECT_EQ(CountOf(a, "-b:a"), 0);
    EXPECT_EQ(a.back(), "/m/Merge_Temp1-1.mp4");
    EXPECT_NE(run.LastExtraInputs.find("silence.wav"), std::string::npos);
}

TEST(DoAddFileTest, AudioOutputsAndSources) {
    struct Case {
        const char* Name;
        const char* Container;
        const char* SExt;
        const char* Options;
        bool CoverMade;
        std::vector<std::string> WantPairs; // name, value, ...
        std::vector<std::string> Absent;
        int WantInputs;
        bool PreviewOff;
    };
    // WantPairs is a flat list of name and value in turn. In the cover cases the picture is input
    // 1, hence the map 1:0, and -vn has to disappear because it would drop that picture from the
    // output. Size options such as -s and -aspect are expected to go for sound outputs, while the
    // TS case keeps its -s because it is a video.
    const Case cases[] = {
        {"video to mp3 with cover",
         ".mp3",
         "MP4",
         " -b:a 192k -s 1280x720 -aspect 16:9 -vn",
         true,
         {"-map", "0:a:0", "-map", "1:0", "-id3v2_version", "3"},
         {"-s", "-aspect", "-vn"},
         2,
         false},
        {"video to m4a with cover",
         ".m4a",
         "MKV",
         " -b:a 192k -map 0:a:1",
         true,
         {"-map", "0:a:1", "-map", "1:0", "-c:v:0", "png", "-disposition:v:0", "attached_pic"},
         {"-s"},
         2,
         false},
        {"no cover made", ".mp3", "MP4", " -b:a 192k -vn", false, {"-b:a", "192k"}, {"-id3v2_version"}, 1, false},
        {"mp3 to m4a", ".m4a", "MP3", " -b:a 192k -vn -s 10x10", false, {"-c:v", "copy"}, {"-vn", "-s"}, 1, true},
        // "ts" stands inside "*.dts;" of the audio filter: a TS source is video.
        {"ts source to mp4", ".mp4", "TS", " -s 640x360 -vn", false, {"-s", "640x360"}, {}, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TRunState run;
        run.Command.MergeFolder = "/merge";
        TDVDItem it;
        it.S_EXT = c.SExt;
        it.EXT = c.Container;
        std::set<std::string> files;
        // The number in the picture's name is the item index, the same 2 that is passed to
        // DoAddFile below. If the two differ, FileExists answers false, the cover is not added and
        // the input count falls to 1.
        if (c.CoverMade) files.insert("/merge/Merge_Temp_Pic_2.jpg");
        const auto a =
            Args(DoAddFile(run, it, 2, {"/in/a.src", ""}, {0, std::string("/out/a") + c.Container, c.Options}, "",
                           Env(c.Container, files)));
        EXPECT_EQ(int(Inputs(a).size()), c.WantInputs);
        if (c.CoverMade) {
            EXPECT_EQ(Inputs(a)[1], "/merge/Merge_Temp_Pic_2.jpg");
        }
        // Steps by two through the flat list; an odd entry at the end would be skipped silently,
        // so keep names and values paired when adding a case.
        for (size_t i = 0; i + 1 < c.WantPairs.size(); i += 2)
            EXPECT_TRUE(HasPair(a, c.WantPairs[i], c.WantPairs[i + 1])) << c.WantPairs[i] << " " << c.WantPairs[i + 1];
        for (const std::string& x : c.Absent)
            EXPECT_EQ(Pos(a, x), -1) << x;
        // Nothing in this loop sets the preview flag, so the check covers the value left after
        // DoAddFile: off for the sound file to m4a case, on for the others.
        EXPECT_EQ(run.Command.PreviewBitmap, !c.PreviewOff);
    }
}

TEST(DoAddFileTest, ExternalSubtitlesAndAudioFollowTheSourceStreams) {
    TRunState run;
    TDVDItem it;
    it.S_EXT = "MKV";
    it.EXT = ".mp4";
    it.Sub_type = true;
    // An entry starting with "* " names an external file; the others describe streams inside the
    // source. The check list runs parallel to this list by index, so the last file, with false,
    // must not become an input.
    it.Subtitle_list.Add("* /subs/first (en).srt");
    it.Subtitle_list.Add("subrip eng,2");
    it.Subtitle_list.Add("* /subs/second.srt");
    it.Subtitle_list.Add("* /subs/unticked.srt");
    it.Subtitle_list_check = {true, true, true, false};
    it.Audio_list.Add("aac eng,1");
    it.Audio_list.Add("* /aud/extra dub.m4a");
    it.Audio_list_check = {true, true};
    // What the builder maps for the embedded streams.
    const std::string opts = " -map 0:v:0 -c:s mov_text -map 0:s:0 -map 0:a:0 -sn";
    const auto a = Args(DoAddFile(run, it, 0, {"/in/film.mkv", ""}, {0, "/out/film.mp4", opts}, "", Env(".mp4")));
    EXPECT_EQ(Inputs(a), (std::vector<std::string>{"/in/film.mkv", "/subs/first (en).srt", "/subs/second.srt",
                                                   "/aud/extra dub.m4a"}));
    // Input numbers follow the order in which files are added: the film is 0, the two ticked
    // subtitle files are 1 and 2, the audio file is 3. The embedded "subrip" entry between the two
    // files takes no input number.
    EXPECT_TRUE(HasPair(a, "-map", "1:s:0"));
    EXPECT_TRUE(HasPair(a, "-map", "2:s:0"));
    EXPECT_TRUE(HasPair(a, "-map", "3:a:0"));
    // Output subtitle stream 0 is the source's; the files are 1 and 2.
    EXPECT_TRUE(HasPair(a, "-metadata:s:s:1", "title=first [en]\xE3\x80\x80"));
    // The title is the file's name without folder and extension, followed by three fixed bytes.
    // Round brackets become square ones, as "first (en)" to "first [en]" above shows.
    EXPECT_TRUE(HasPair(a, "-metadata:s:s:2", "title=second\xE3\x80\x80"));
    EXPECT_TRUE(HasPair(a, "-c:s:1", "mov_text"));
    // The added audio is output audio stream 1, because the source's own track, mapped by 0:a:0,
    // is stream 0. Its input number, 3, plays no part here.
    EXPECT_TRUE(HasPair(a, "-metadata:s:a:1", "title=extra dub\xE3\x80\x80"));
    EXPECT_TRUE(HasPair(a, "-af", "apad"));
    EXPECT_EQ(Pos(a, "-sn"), -1) << "-sn would drop the mapped files";
    EXPECT_NE(run.LastExtraInputs.find("second.srt"), std::string::npos);
    EXPECT_NE(run.LastExtraInputs.find("extra dub.m4a"), std::string::npos);
}

// Names and titles stay single arguments whatever they hold, and no option
// rewrite reaches into them.
TEST(DoAddFileTest, HostileNamesStayWhole) {
    // Each name holds something a plain text rewrite could trip over: quotes, backslashes, a
    // leading dash, shell characters, or whole options such as -an, -map and -y.
    const std::string names[] = {
        "/in/a \"quoted\" -b:v 1k.mp4", "/in/back\\slash\\.mp4", "/in/-leading.mp4",
        "/in/$(x) 'q' 中文.mp4",        "/in/ends with -an",     "/in/x -map 0:9 -y y.mp4",
    };
    for (const std::string& n : names) {
        SCOPED_TRACE(n);
        TRunState run;
        run.MergeTargetOptions = " -b:v 2000k";
        TDVDItem it;
        it.Merge = true;
        it.S_EXT = "MP4";
        it.EXT = ".mp4";
        it.Sub_type = true;
        // The same name is used as source, output and external subtitle, so it passes through each
        // of those paths in one command.
        it.Subtitle_list.Add("* " + n + ".srt");
        it.Subtitle_list_check = {true};
        const auto a = Args(DoAddFile(run, it, 0, {n, ""}, {0, n + ".out.mp4", " -b:v 5k -an -map 0:v:0"},
                                      "/m/s -an.wav", Env(".mp4")));
        // The order is source, silent track, then subtitle file. The silent file's name also
        // contains " -an", which has to survive while the real -an in the options is removed.
        EXPECT_EQ(Inputs(a), (std::vector<std::string>{n, "/m/s -an.wav", n + ".srt"}));
        EXPECT_EQ(a.back(), n + ".out.mp4");
        // CountOf compares whole arguments, so "-y" or "-an" inside a name is not counted; a
        // second -y or any -an here would mean that a name had been split.
        EXPECT_EQ(CountOf(a, "-y"), 1);
        EXPECT_EQ(CountOf(a, "-an"), 0);
        EXPECT_TRUE(HasPair(a, "-b:v", "2000k"));
    }
    // A relative name is made absolute, so it can never read as an option.
    TRunState run;
    TDVDItem it;
    const auto a = Args(DoAddFile(run, it, 0, {"-i.mp4", ""}, {0, "/o.mp4", ""}, "", Env(".mp4")));
    ASSERT_EQ(Inputs(a).size(), 1u);
    EXPECT_EQ(Inputs(a)[0].front(), '/');
    // A name QuoteFileArg refuses raises.
    EXPECT_ANY_THROW(
        DoAddFile(run, it, 0, {std::string("/in/bad\x01name.mp4"), ""}, {0, "/o.mp4", ""}, "", Env(".mp4")));
}

TEST(SubmitTaskTest, RefusedTaskLeavesNoLineAndIndexesStayInStep) {
    TRunState run;
    int next = 0;
    // Stands in for the engine. A refusal returns -1 with a reason and does not advance `next`, so
    // the third task gets index 1, not 2.
    TAddTaskFunc engine = [&](const std::string& cmd, std::string& err) {
        if (cmd.find("refuse") != std::string::npos) {
            err = "bad option";
            return -1;
        }
        return next++;
    };
    std::string err;
    EXPECT_EQ(SubmitTask(run, engine, "-i /a.mp4 -y /a.out.mp4", "/a.out.mp4", 0, 0, 0, err), 0);
    EXPECT_EQ(SubmitTask(run, engine, "-refuse -i /b.mp4", "/b.out.mp4", 1, 0, 0, err), -1);
    // The message names the file it is about.
    EXPECT_EQ(err, "Cannot do convert, Error: bad option (/b.mp4)");
    // The returned index is also the position in Memo1 and TaskMap, which is why the checks below
    // read entry 1 for item 2. If the refused task had left a line, this task would sit at
    // position 2 and progress for index 1 would go to the wrong item.
    EXPECT_EQ(SubmitTask(run, engine, "-i /c.mp4 -y /c.out.mp4", "/c.out.mp4", 2, 1, 4, err), 1);
    ASSERT_EQ(run.Memo1.size(), 2u);
    ASSERT_EQ(run.TaskMap.size(), 2u);
    int item = -1;
    std::string cmd;
    ASSERT_TRUE(ParseMemo1Line(run.Memo1[1], item, cmd));
    EXPECT_EQ(item, 2);
    EXPECT_EQ(cmd, "-i /c.mp4 -y /c.out.mp4");
    EXPECT_EQ(run.TaskMap[1].ItemIndex, 2);
    EXPECT_EQ(run.TaskMap[1].MergePart, 1);
    EXPECT_EQ(run.TaskMap[1].PartIndex, 4);
    EXPECT_EQ(run.TaskMap[1].OutputFile, "/c.out.mp4");
    // A line that does not start with an item number is rejected rather than read as item 0.
    EXPECT_FALSE(ParseMemo1Line("x 1", item, cmd));
    // The run log has every command, the refused one with its error.
    EXPECT_EQ(run.CommandLog,
              (std::vector<std::string>{"0 -i /a.mp4 -y /a.out.mp4", "1 -refuse -i /b.mp4",
                                        "Cannot do convert, Error: bad option (/b.mp4)", "2 -i /c.mp4 -y /c.out.mp4"}));
}

// An added audio file is padded to the picture's length and ended with it;
// with no picture in the output nothing would end the padding.
TEST(DoAddFileTest, AddedAudioIsPaddedOnlyAlongAPicture) {
    // The source decides only two of these rows: -1 as first video stream means there is no
    // picture to begin with. In the last row the source has a picture but -vn removes it from the
    // output, so the options must be looked at too.
    struct Row {
        const char* name;
        int firstVideo;
        const char* inputOptions;
        const char* outputOptions;
        bool padded;
    } rows[] = {
        {"video source", 0, "", " -c:v libx264 -c:a aac -map 0:0 -map 0:a:0", true},
        {"audio source", -1, " -vn", " -c:v libx264 -c:a aac -map 0:a:0", false},
        {"picture dropped", 0, "", " -vn -c:a aac", false},
    };
    for (const Row& r : rows) {
        TRunState run;
        TDVDItem it;
        it.S_EXT = r.firstVideo < 0 ? "MP3" : "MKV";
        it.EXT = ".mp4";
        it.FirstVideoStream = r.firstVideo;
        it.Audio_list.Add("aac eng,1");
        it.Audio_list.Add("* /aud/dub.m4a");
        it.Audio_list_check = {true, true};
        const auto a = Args(
            DoAddFile(run, it, 0, {"/in/a.mkv", r.inputOptions}, {0, "/out/a.mp4", r.outputOptions}, "", Env(".mp4")));
        EXPECT_EQ(HasPair(a, "-af", "apad"), r.padded) << r.name;
        // Padding and -shortest go together: apad makes the sound endless and -shortest ends the
        // output with the picture. The added file is mapped in all three rows, padded or not.
        EXPECT_EQ(Pos(a, "-shortest") >= 0, r.padded) << r.name;
        EXPECT_TRUE(HasPair(a, "-map", "1:a:0")) << r.name;
    }
    // Padding is a filter: copied audio is encoded instead, and a volume
    // filter is joined with it in one chain.
    TRunState run;
    TDVDItem it;
    it.S_EXT = "MKV";
    it.EXT = ".mkv";
    it.Audio_list.Add("aac eng,1");
    it.Audio_list.Add("* /aud/dub.m4a");
    it.Audio_list_check = {true, true};
    const auto a =
        Args(DoAddFile(run, it, 0, {"/in/a.mkv", ""},
                       {0, "/out/a.mkv", " -af \"volume=1.2\" -c:a copy -map 0:0 -map 0:a:0"}, "", Env(".mkv")));
    // ffmpeg uses just the last -af given for a stream, so a second one would discard the volume
    // filter. The filters are joined with a comma instead, and -c:a copy has to go because a
    // copied stream cannot be filtered.
    EXPECT_TRUE(HasPair(a, "-af", "volume=1.2,apad"));
    EXPECT_EQ(CountOf(a, "-af"), 1);
    EXPECT_FALSE(HasPair(a, "-c:a", "copy"));
}

TEST(ConsoleRouteTest, RewritesTouchOptionsOnly) {
    struct Case {
        const char* Name;
        std::string Command;
        int W, H;
        bool Svt;
        std::vector<std::string> Want; // pairs
        std::vector<std::string> Absent;
        int64_t Duration;
    };
    // Durations are in microseconds, so this is 42 s. The expected total is the smaller of this
    // and the command's -t: 12.5 gives 12500000, while 9999 is longer than the item and leaves
    // 42000000.
    const int64_t itemDur = 42000000;
    // An nvenc encoder is swapped for its software counterpart above 3840x2160, with that exact
    // size still allowed, and also when deinterlacing. Several inputs and outputs carry an
    // encoder's name, so a rewrite that searched the whole text would change a file name. Absent
    // entries match whole arguments, so such a path does not trip them.
    const Case cases[] = {
        {"4096x2160 nvenc",
         "-i /in/h264_nvenc.mp4 -c:v h264_nvenc -s 4096x2160 -y /o.mp4",
         4096,
         2160,
         false,
         {"-c:v", "libx264", "-i", "/in/h264_nvenc.mp4"},
         {"h264_nvenc"},
         itemDur},
        {"exactly 3840x2160 keeps nvenc",
         "-i /in/a.mp4 -c:v hevc_nvenc -y /o.mp4",
         3840,
         2160,
         false,
         {"-c:v", "hevc_nvenc"},
         {"libx265"},
         itemDur},
        {"pad-only chain dropped",
         "-i /in/a.mp4 -vf \"pad=10:10:0:0:black\" -t 12.5 -y /o.mp4",
         0,
         0,
         false,
         {},
         {"-vf"},
         12500000},
        {"scale chain kept",
         "-i /in/a.mp4 -vf scale=2:2 -t 9999 -y /o.mp4",
         0,
         0,
         false,
         {"-vf", "scale=2:2"},
         {},
         itemDur},
        {"deinterlace without chain",
         "-i /in/a.mp4 -deinterlace -c:v h264_nvenc -y /o.mp4",
         0,
         0,
         false,
         {"-vf", "fieldorder=bff, yadif=1", "-c:v", "libx264"},
         {"-deinterlace"},
         itemDur},
        {"deinterlace with chain",
         "-i /in/a.mp4 -vf crop=2:2:0:0 -deinterlace -y /o.mp4",
         0,
         0,
         false,
         {"-vf", "fieldorder=bff, yadif=1,crop=2:2:0:0"},
         {"-deinterlace"},
         itemDur},
        {"av1 with svt",
         "-i /in/libaom-av1.mkv -c:v libaom-av1 -cpu-used 8 -row-mt 1 -y /o/libaom-av1.mkv",
         0,
         0,
         true,
         {"-c:v", "libsvtav1", "-i", "/in/libaom-av1.mkv"},
         {"-cpu-used", "libaom-av1x"},
         itemDur},
        {"av1 without svt", "-i /in/a.mkv -c:v libaom-av1 -y /o.mkv", 0, 0, false, {"-c:v", "libaom-av1"}, {}, itemDur},
        {"title with -vf",
         "-i /in/a.mp4 -metadata \"title=x -vf pad\" -vf \"transpose=1\" -y /o.mp4",
         0,
         0,
         false,
         {"-metadata", "title=x -vf pad", "-vf", "transpose=1"},
         {},
         itemDur},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const TConsoleTask t = ConsoleTaskArgs(c.Command, c.W, c.H, c.Svt, itemDur);
        for (size_t i = 0; i + 1 < c.Want.size(); i += 2)
            EXPECT_TRUE(HasPair(t.Args, c.Want[i], c.Want[i + 1])) << c.Want[i] << " " << c.Want[i + 1];
        for (const std::string& x : c.Absent)
            EXPECT_EQ(Pos(t.Args, x), -1) << x;
        EXPECT_EQ(t.TotalDuration, c.Duration);
        EXPECT_EQ(t.Args.back(), Args(c.Command).back()) << "the output name is never rewritten";
    }
}

TEST(ConsoleRouteTest, OutputSizeFromOptions) {
    // Starts from values that no case expects, so a call that leaves w and h unwritten is noticed.
    int w = -5, h = -5;
    CommandOutputSize("-i \"/in/holiday 3840x2160.mp4\" -s 1918x1078 -y /o.mp4", 7, 7, w, h);
    EXPECT_EQ(w, 1918);
    EXPECT_EQ(h, 1078);
    // A copied picture yields 0 x 0, even though a fallback of 7 x 7 is passed in.
    CommandOutputSize("-i /in/a.mp4 -c:v copy -y /o.mp4", 7, 7, w, h);
    EXPECT_EQ(w * 1000 + h, 0);
    // With neither -s nor copy the fallback size is used, and the "-s" inside the file name is
    // ignored. Width and height are checked in one number: 640 * 1000 + 360 = 640360.
    CommandOutputSize("-i /in/a-s.mp4 -y /o.mp4", 640, 360, w, h);
    EXPECT_EQ(w * 1000 + h, 640360);
}

TEST(ConsoleRouteTest, ProgressLines) {
    struct Case {
        std::vector<std::string> Lines;
        std::optional<int64_t> Want;
    };
    // Times are in microseconds: 00:01:02.25 is 62.25 s, or 62250000. A negative time counts as 0,
    // while N/A or no time at all gives nullopt, which keeps "no news" apart from "at the start".
    // The empty line after a progress line does not hide the earlier one.
    const Case cases[] = {
        {{"frame=  10 fps=0.0 q=-1.0 size=  1kB time=00:00:10.50 bitrate= 1.0kbits/s speed=1x"}, 10500000},
        {{"size=0kB time=-00:00:00.05 bitrate=N/A"}, 0},
        {{"size=0kB time=N/A bitrate=N/A"}, std::nullopt},
        {{"time=00:01:02.25 x", ""}, 62250000},
        {{"Stream mapping:"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConsoleProgressTime(c.Lines), c.Want) << (c.Lines.empty() ? "" : c.Lines[0]);
    TDVDItem it;
    // 10.5 s of 20 s is 52.5 %: Progress holds the whole part, 52, and _converter the digit after
    // the point, "5".
    ApplyConsoleProgress(it, 10500000, 20000000);
    EXPECT_EQ(it.Progress, 52);
    EXPECT_EQ(it._converter, "5");
    // A total of 0 is stored as 1, so it can be used as a divisor.
    ApplyConsoleProgress(it, 5, 0);
    EXPECT_EQ(it.TotalDuration, 1);
    // An unknown length gives no percentage, never one that runs over.
    ApplyConsoleProgress(it, 25000000, 0);
    EXPECT_EQ(it.Progress, 0);
}

// The silent track really reaches the member's output (the tool as the
// console route runs it; the engine reads the same arguments).
TEST(DoAddFileTest, SilentTrackMemberHasSoundWithTheTool) {
    using namespace testsupport;
    const std::string video =
        MakeFixture("ts_silent_member.mp4", "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -c:v mpeg4");
    const std::string wav = MakeFixture("ts_silent_member.wav", "-f lavfi -i anullsrc=r=44100:cl=stereo -t 1");
    // Stops here if a fixture could not be made, so that a failure further down points at
    // DoAddFile's arguments and not at missing input.
    ASSERT_FALSE(video.empty());
    ASSERT_FALSE(wav.empty());
    const std::string dir = MakeTempDir("silentmember");
    TRunState run;
    TDVDItem it;
    it.Merge = true;
    const std::string out = dir + "part.mp4";
    const std::string cmd = DoAddFile(run, it, 0, {video, ""}, {0, out, " -c:v mpeg4 -an -c:a aac"}, wav, Env(".mp4"));
    // The options carry -an, so if DoAddFile left it in place the command would still succeed and
    // give a file without sound. The exit code alone therefore proves little, and the streams are
    // probed afterwards.
    ASSERT_EQ(RunCommand("ffmpeg -nostdin -v error " + cmd), 0) << cmd;
    std::string probe;
    RunCommand("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 " + QuoteArg(out), &probe);
    EXPECT_NE(probe.find("audio"), std::string::npos) << probe;
    EXPECT_NE(probe.find("video"), std::string::npos) << probe;
}

// A copy merge's list: the concat input options stay in front of its -i.
TEST(DoAddFileTest, CopyMergeListInput) {
    TRunState run;
    TDVDItem it;
    it.EXT = ".mp4";
    it.S_EXT = "TXT";
    // The whole vector is compared, so an added -map, filter or extra input would fail the test.
    // -safe 0 lets the concat list name absolute paths, and as an input option it takes effect
    // only in front of -i.
    const auto a = Args(DoAddFile(run, it, 4, {"/m/Merge_Temp_list 1.txt", "-f concat -safe 0"},
                                  {0, "/out/joined.mp4", "-c copy"}, "", Env(".mp4")));
    EXPECT_EQ(a, (std::vector<std::string>{"-f", "concat", "-safe", "0", "-i", "/m/Merge_Temp_list 1.txt", "-c", "copy",
                                           "-y", "/out/joined.mp4"}));
}

// A task that copies the picture gets neither a hook nor the preview, which
// would need decoded frames (the engine refuses such a task), whatever the
// item's options asked before; a task that encodes keeps them.
TEST(DoAddFileTest, CopiedPictureHasNoHookNorPreview) {
    // The last row has "-c copy" inside a title while the picture is encoded, and the row before
    // it copies only the sound; neither may count as a copied picture.
    const struct {
        const char* Options;
        bool Copied;
    } cases[] = {
        {"-c copy", true},
        {" -c:v copy -c:a aac", true},
        {" -vcodec copy", true},
        {" -c:a copy -c:v libx264", false},
        {" -metadata \"title=-c copy\" -c:v mpeg4", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Options);
        TRunState run;
        // The flags are switched on first so that the copy rows show DoAddFile clearing them and
        // the encoding rows show it leaving them alone. The returned command is not needed here.
        run.Command.PreviewBitmap = true;
        run.Command.VideoInputHook = run.Command.VideoOutputHook = true;
        TDVDItem it;
        it.EXT = ".mkv";
        it.S_EXT = "MKV";
        DoAddFile(run, it, 0, {"/in/a.mkv", ""}, {0, "/out/a.mkv", c.Options}, "", Env(".mkv"));
        EXPECT_EQ(run.Command.PreviewBitmap, !c.Copied);
        EXPECT_EQ(run.Command.VideoInputHook, !c.Copied);
        EXPECT_EQ(run.Command.VideoOutputHook, !c.Copied);
    }
}
