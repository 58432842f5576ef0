// Conversions through the real program under a virtual X screen (fixture:
// ProgramXvfbRun.h): three generated files are typed into the converter's
// file dialog (one with two audio languages and a subtitle file beside
// it), the MP4 profile is the configured default, Run converts them
// in-process: the end window appears and the outputs are MP4 files with
// the expected codecs, size and audio language.
#include "tests/program/ProgramXvfbRun.h"

namespace {

using programtest::Fixture;
namespace fs = std::filesystem;

class ProgramRunXvfb : public programtest::TProgramXvfbRun {};

TEST_F(ProgramRunXvfb, ThreeFilesToMp4InProcess) {
    WriteConfig("/usr/bin/ffmpeg");
    const std::string a = root + "/in/first clip.mp4", b = root + "/in/two languages.mkv", c = root + "/in/third.avi";
    fs::copy_file(Fixture("prog_small_a.mp4", "-f lavfi -i testsrc=size=160x120:rate=10:duration=1 -f lavfi -i "
                                              "sine=duration=1 -c:v mpeg4 -c:a aac -shortest"),
                  a);
    fs::copy_file(Fixture("prog_small_b.mkv",
                          "-f lavfi -i testsrc=size=160x120:rate=10:duration=1 -f lavfi -i "
                          "sine=f=440:duration=1 -f lavfi -i sine=f=880:duration=1 -map 0 -map 1 -map 2 "
                          "-metadata:s:a:0 language=eng -metadata:s:a:1 language=fra -c:v mpeg4 -c:a aac"),
                  b);
    std::ofstream(root + "/in/two languages.srt") << "1\n00:00:00,000 --> 00:00:00,800\nHello\n\n";
    fs::copy_file(Fixture("prog_small_c.avi", "-f lavfi -i testsrc=size=160x120:rate=10:duration=1 -f lavfi -i "
                                              "sine=duration=1 -c:v mpeg4 -c:a mp3 -shortest"),
                  c);
    const std::string conv = StartAndAddFiles({a, b, c}, 3);
    ASSERT_FALSE(conv.empty());
    ASSERT_TRUE(RunAndWaitForEnd(conv, 3, 300)) << "no end window; outputs: " << Outputs().size();
    const auto outs = Outputs();
    ASSERT_EQ(outs.size(), 3u);
    for (const std::string& o : outs) {
        SCOPED_TRACE(o);
        EXPECT_NE(Probe(o, "format=format_name").find("mp4"), std::string::npos);
        EXPECT_NE(Probe(o, "stream=codec_name").find("h264"), std::string::npos);
        EXPECT_NE(Probe(o, "stream=codec_name").find("aac"), std::string::npos);
        EXPECT_GT(fs::file_size(o), 1000u);
    }
    EXPECT_NE(Probe(root + "/out/two languages.mp4", "stream_tags=language").find("eng"), std::string::npos);
    EXPECT_EQ(kill(pid, 0), 0) << "the program is still running";
}

} // namespace
