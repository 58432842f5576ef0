// Tag values as the metadata window stores them reach the output exactly as
// typed (blanks, quotes of both kinds, a command substitution, ";" and "|",
// words that look like options, Japanese, a tab and a line break, 5,000
// characters), read back with ffprobe; and a source whose own title tag
// holds such text gives the same command line as without it, apart from the
// tags, and touches nothing outside.
#include "converter/core/CommandLineBuilder.h"
#include "editing/core/MetadataText.h"
#include "engine/MyUtils.h"
#include "media/FFDecode.h"
#include "platform/Bitmap.h"
#include "shell/model/MyType.h"
#include "tests/converter/TaskItemBuilders.h"
#include "tests/support/FFTestEnv.h"
#include "tests/support/MediaFixture.h"
#include "transcoder/FFEncode.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace converter;
namespace fs = std::filesystem;

namespace {

void MetadataItem(TDVDItem& it, const std::string& source, const std::string& out) {
    convtest::TClipFacts c;
    c.File = source;
    c.Ext = "MKV";
    c.Width = 160;
    c.Height = 120;
    c.AspectRatio = "4:3";
    c.FrameRate = 10;
    c.VideoEncoder = "mpeg4";
    c.VideoBitrate = 100000;
    c.SampleRate = 8000;
    c.AudioBitrate = 128000;
    c.Channels = 1;
    convtest::Mp4OutputItem(it, c, out, "mpeg4");
}

std::string Line(TDVDItem& it, const std::string& folder) {
    TOutputDialogState dialog;
    TOptionTexts texts;
    TCommandRunState run;
    run.OutputFolder = folder;
    TOutputOptionsx out;
    EXPECT_TRUE(GetOutputOptionsx(it, dialog, texts, run, out));
    return TaskCommandLine(GetInputOptionsx(it), out);
}

// Runs one task line on the engine; its error text ("" when it finished).
std::string Convert(const std::string& line) {
    TZOVudodir enc;
    enc.SetPreviewBitmap(false);
    const int idx = enc.AddTask(line);
    if (idx < 0) return "not added: " + enc.LastErrMsg();
    std::string error = "did not finish";
    enc.SetOnTerminate([&](TObject*, const TTerminateInfo& t) {
        if (t.TaskIndex == idx) error = t.Finished && !t.Exception ? "" : "failed: " + t.ExceptionMsg;
    });
    enc.Start(0);
    enc.SetOnTerminate(nullptr);
    return error;
}

using testsupport::FormatTag;

std::string Source() {
    return testsupport::MakeFixture("meta_source.mkv", "-f lavfi -i testsrc=size=160x120:rate=10:duration=0.5 "
                                                       "-f lavfi -i sine=sample_rate=8000:duration=0.5 -c:v mpeg4 "
                                                       "-c:a pcm_s16le");
}

} // namespace

TEST(MetadataConversion, TagsReachTheOutputExactlyAsTyped) {
    ASSERT_TRUE(testsupport::LoadFFmpeg());
    const std::string source = Source();
    ASSERT_FALSE(source.empty());
    const std::string dir = testsupport::MakeTempDir("meta_tags");
    const std::string cwd = fs::current_path().string();
    const std::vector<editing::TMetadataFields> cases = {
        {"Holiday 2020", "my av1 -map 0:v -threads 4", "\"quoted\" and 'single'", "$(touch PWNED) `touch PWNED2`"},
        {"a;b|c", "-y /tmp/movanta-overwrite", "日本語のタイトル", "one\ttab\nand a second line"},
        {std::string(5000, 'x') + "end", "  blanks around  ", "-metadata title=evil", "\\back\\slash\\"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const editing::TMetadataFields& f = cases[i];
        SCOPED_TRACE("case " + std::to_string(i));
        TDVDItem it;
        MetadataItem(it, source, "tags" + std::to_string(i));
        it.Metadata = editing::MakeMetadataOptions(f);
        const std::string line = Line(it, dir);
        ASSERT_EQ(Convert(line), "") << line;
        const std::string out = dir + "tags" + std::to_string(i) + ".mp4";
        ASSERT_TRUE(fs::exists(out)) << line;
        EXPECT_EQ(FormatTag(out, "title"), f.Title);
        EXPECT_EQ(FormatTag(out, "artist"), f.Artist);
        EXPECT_EQ(FormatTag(out, "genre"), f.Genre);
        EXPECT_EQ(FormatTag(out, "description"), f.Description);
    }
    EXPECT_FALSE(fs::exists(cwd + "/PWNED"));
    EXPECT_FALSE(fs::exists(cwd + "/PWNED2"));
    EXPECT_FALSE(fs::exists("/tmp/movanta-overwrite"));
    fs::remove_all(dir);
}

TEST(MetadataConversion, ASourcesOwnTitleTagChangesNothingButTheTags) {
    ASSERT_TRUE(testsupport::LoadFFmpeg());
    const std::string hostile = "my av1 -map 0:v -threads 4 -deinterlace 3840x2160 -y /tmp/movanta-overwrite";
    const std::string source = testsupport::MakeFixture(
        "meta_hostile_title.mkv", "-i " + QuoteArg(Source()) + " -c copy -metadata title=" + QuoteArg(hostile) +
                                      " -metadata artist=" + QuoteArg("artist=inside -c:v libaom-av1"));
    ASSERT_FALSE(source.empty());
    // The window's filling: the file's own tags, read from the decoder.
    TDIZuzoziv dec;
    ASSERT_TRUE(dec.LoadAVLib(ExeFolder())) << dec.LastErrMsg();
    ASSERT_TRUE(dec.LoadFile(source));
    editing::TMetadataFields f;
    editing::ReadSourceTags(dec.FileInfoText(), f);
    dec.CloseFile();
    EXPECT_EQ(f.Title, hostile);
    EXPECT_EQ(f.Artist, "artist=inside -c:v libaom-av1");

    const std::string dir = testsupport::MakeTempDir("meta_hostile");
    TDVDItem plain, tagged;
    MetadataItem(plain, source, "out");
    MetadataItem(tagged, source, "out");
    tagged.Metadata = editing::MakeMetadataOptions(f);
    const std::vector<std::string> without = SplitArgs(Line(plain, dir));
    std::vector<std::string> with = SplitArgs(Line(tagged, dir));
    // The tagged line is the plain one with the four pairs (and the ID3
    // options that go with tags); nothing else differs.
    std::vector<std::string> rest;
    for (size_t i = 0; i < with.size(); ++i) {
        if (with[i] == "-metadata" && i + 1 < with.size()) {
            ++i;
            continue;
        }
        if ((with[i] == "-write_id3v1" || with[i] == "-id3v2_version") && i + 1 < with.size()) {
            ++i;
            continue;
        }
        rest.push_back(with[i]);
    }
    EXPECT_EQ(rest, without);
    const std::string line = Line(tagged, dir);
    ASSERT_EQ(Convert(line), "") << line;
    EXPECT_EQ(FormatTag(dir + "out.mp4", "title"), hostile);
    EXPECT_FALSE(fs::exists("/tmp/movanta-overwrite"));
    fs::remove_all(dir);
}
