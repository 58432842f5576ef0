// A source and a subtitle file whose names hold quotes, a comma, a
// semicolon, brackets, a command substitution, a leading "-" and a newline
// convert with the subtitle burnt in, and nothing else is written.
#include "converter/core/CommandLineBuilder.h"
#include "engine/MyUtils.h"
#include "transcoder/FFEncode.h"
#include "platform/Bitmap.h"
#include "shell/model/MyType.h"
#include "tests/converter/TaskItemBuilders.h"
#include "tests/support/FFTestEnv.h"
#include "tests/support/MediaFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

using namespace converter;
namespace fs = std::filesystem;

namespace {

// Lists paths of files and folders alike, at any depth. Two such sets show what was added or
// removed, but not a changed content.
std::set<std::string> FilesUnder(const std::string& dir) {
    std::set<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        files.insert(e.path().string());
    return files;
}

// The brightest grey value in rows [y0, y1) of the picture at 0.5 s.
int Brightest(const std::string& file, int y0, int y1) {
    // The name is put between single quotes for the shell, so it must not hold one itself. The raw
    // picture lies beside the file until it has been read.
    const std::string raw = file + ".gray";
    testsupport::RunCommand("ffmpeg -v error -y -ss 0.5 -i '" + file + "' -frames:v 1 -f rawvideo -pix_fmt gray '" +
                            raw + "'");
    std::ifstream in(raw, std::ios::binary);
    const std::string px((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(raw);
    // Stays -1 when no pixel was read, which cannot pass a check for a bright cue. Grey is one
    // byte a pixel and the picture is 320 wide, so row 160 starts at byte 51200. The bytes are
    // taken as unsigned, or values from 128 up would count as negative.
    int best = -1;
    for (size_t i = static_cast<size_t>(y0) * 320; i < static_cast<size_t>(y1) * 320 && i < px.size(); i++)
        best = std::max(best, static_cast<int>(static_cast<unsigned char>(px[i])));
    return best;
}

} // namespace

TEST(HostileNames, ConvertWithBurntSubtitleAndWriteNothingElse) {
    ASSERT_TRUE(testsupport::LoadFFmpeg());
    // A plain black picture, so anything bright in the output can only come from the subtitle.
    const std::string fixture = testsupport::MakeFixture(
        "hostile_black.mkv", "-f lavfi -i color=c=black:size=320x240:rate=25:duration=1 -f lavfi -i "
                             "sine=duration=1:sample_rate=48000 -c:v mpeg4 -c:a pcm_s16le");
    const std::string dir = testsupport::MakeTempDir("cmdl_hostile");
    const std::string stem = "-x \"q\" 'a', b; [c] $(touch PWNED) `touch PWNED2` \\\" \nnext";
    const std::string source = dir + stem + ".mkv";
    const std::string subs = dir + stem + ".srt";
    fs::copy_file(fixture, source);
    // The cue lasts the whole second, so the frame taken at 0.5 s shows it.
    std::ofstream(subs) << "1\n00:00:00,000 --> 00:00:01,000\nWWWWWWWW\n";
    fs::create_directory(dir + "out");
    // Taken after the source, the subtitle and the output folder exist, so that only what the
    // conversion writes makes a difference.
    const std::set<std::string> before = FilesUnder(dir);

    convtest::TClipFacts c;
    c.File = source;
    c.Ext = "MKV";
    c.Width = 320;
    c.Height = 240;
    c.AspectRatio = "4:3";
    c.FrameRate = 25;
    c.VideoEncoder = "mpeg4";
    c.VideoBitrate = 100000;
    c.Channels = 1;
    TDVDItem it;
    convtest::Mp4OutputItem(it, c, stem, "H264");
    // The index selects the first subtitle, and the three lists run in parallel with one entry
    // each. The path follows a "* " mark in the list.
    it.Subtitle_index = 0;
    it.Subtitle_list.Add("* " + subs);
    it.Subtitle_lan_list.Add("");
    it.Subtitle_list_check = {true};
    it.Sub_type = false;

    TOutputDialogState dialog;
    TOptionTexts texts;
    TCommandRunState run;
    run.OutputFolder = dir + "out";
    converter::TOutputOptionsx out;
    ASSERT_TRUE(GetOutputOptionsx(it, dialog, texts, run, out));
    const converter::TInputOptionsx in = GetInputOptionsx(it);
    EXPECT_EQ(out.Filename, dir + "out/" + stem + ".mp4");
    const std::string line = TaskCommandLine(in, out);
    // The names stay single arguments.
    const std::vector<std::string> args = SplitArgs(line);
    // The source has to come back as one whole argument, quotes and newline included; a split name
    // would not match any element.
    EXPECT_NE(std::find(args.begin(), args.end(), source), args.end()) << line;
    EXPECT_EQ(args.back(), out.Filename) << line;

    TZOVudodir enc;
    enc.SetPreviewBitmap(false);
    const int idx = enc.AddTask(line);
    ASSERT_GE(idx, 0) << enc.LastErrMsg() << "\n" << line;
    bool finished = false;
    std::string error;
    // Other tasks' reports are ignored. The callback writes to locals by reference, so it is
    // removed after Start. The result is read straight away, which relies on the callback having
    // run before Start returns.
    enc.SetOnTerminate([&](TObject*, const TTerminateInfo& t) {
        if (t.TaskIndex == idx) {
            finished = t.Finished && !t.Exception;
            error = t.ExceptionMsg;
        }
    });
    enc.Start(0);
    enc.SetOnTerminate(nullptr);
    ASSERT_TRUE(finished) << error << "\n" << line;

    // Exactly one file more: the output.
    std::set<std::string> after = FilesUnder(dir);
    std::set<std::string> expected = before;
    expected.insert(out.Filename);
    EXPECT_EQ(after, expected);
    // A command substitution that ran would create these in the working directory, which the
    // comparison of `dir` does not cover.
    EXPECT_FALSE(fs::exists("PWNED"));
    EXPECT_FALSE(fs::exists("PWNED2"));

    // The cue is drawn at the bottom of the black picture, nowhere above.
    const std::string probe = dir + "probe.mp4";
    // A plain name for Brightest, whose shell command could not take the quotes in the real one.
    // Copied only after the comparison, where it would count as an extra file.
    fs::copy_file(out.Filename, probe);
    // Rows 160 to 239 are the bottom third, where the cue must be bright; the upper half, rows 0
    // to 119, must stay dark, with some room for coding noise.
    EXPECT_GT(Brightest(probe, 160, 240), 150);
    EXPECT_LT(Brightest(probe, 0, 120), 60);
    fs::remove_all(dir);
}
