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

// A file of sound alone with the MP4 (video) profile: the engine writes an
// MP4 of sound alone, which is not the video asked for. The task counts
// failed: its message names the file and says why, the row is never done,
// no end window comes and nothing is left in the output folder.
TEST_F(ProgramRunXvfb, AnOutputWithoutItsProfilesKindOfStreamFails) {
    WriteConfig("/usr/bin/ffmpeg");
    const std::string song = root + "/in/song only.m4a";
    fs::copy_file(Fixture("prog_song_only.m4a", "-f lavfi -i sine=duration=1 -c:a aac"), song);
    const std::string conv = StartAndAddFiles({song}, 1);
    ASSERT_FALSE(conv.empty());
    ClickIn(conv, 978, 630); // Run
    // The message's text follows its "shown" line (its lines one a line).
    std::string text;
    ASSERT_TRUE(WaitFor(
        [&] {
            const std::string r = Report();
            const size_t at = r.rfind("shown Form_tip ");
            if (at != std::string::npos) text = r.substr(at);
            return !text.empty() || Reported("run ended end window");
        },
        300))
        << "the run did not end; report: " << Report();
    ASSERT_FALSE(text.empty()) << "nothing was said; report: " << Report();
    EXPECT_NE(text.find("song only"), std::string::npos) << text;
    EXPECT_NE(text.find("has no picture"), std::string::npos) << text;
    EXPECT_TRUE(CloseTip(Shown("Form_tip").back())) << "the message did not close";
    ASSERT_TRUE(WaitFor([&] { return Report().find("run ended") != std::string::npos; }, 120)) << Report();
    EXPECT_TRUE(Reported("run ended no end window")) << Report();
    EXPECT_FALSE(Reported("progress 0 100")) << "the row was counted done; report: " << Report();
    EXPECT_TRUE(Outputs().empty()) << Outputs().front();
    EXPECT_EQ(kill(pid, 0), 0) << "the program is still running";
}

} // namespace
