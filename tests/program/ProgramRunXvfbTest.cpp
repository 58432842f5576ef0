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

class ProgramRunXvfb : public programtest::TProgramXvfbRun {
protected:
    // Clicks Run and waits up to 300 s for a message or the end window; the
    // report from the latest message's "shown" line on (its text follows,
    // its lines one a line), "" when none came.
    std::string RunUntilMessage(const std::string& conv) {
        ClickIn(conv, 978, 630); // Run
        std::string text;
        WaitFor(
            [&] {
                const std::string r = Report();
                const size_t at = r.rfind("shown Form_tip ");
                if (at != std::string::npos) text = r.substr(at);
                return !text.empty() || Reported("run ended end window");
            },
            300);
        return text;
    }
};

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
    const std::string text = RunUntilMessage(conv);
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

// A file without sound and the MP3 (sound) profile: the item is left out
// before the run, in one message naming it; nothing is converted and no
// file is written.
TEST_F(ProgramRunXvfb, ASilentSourceWithASoundProfileIsLeftOutInOneMessage) {
    WriteConfig("/usr/bin/ffmpeg", "501"); // MP3 Audio
    const std::string silent = root + "/in/picture only.mp4";
    fs::copy_file(Fixture("prog_picture_only.mp4", "-f lavfi -i testsrc=size=160x120:rate=10:duration=1 -c:v mpeg4"),
                  silent);
    const std::string conv = StartAndAddFiles({silent}, 1);
    ASSERT_FALSE(conv.empty());
    const std::string text = RunUntilMessage(conv);
    ASSERT_FALSE(text.empty()) << "nothing was said; report: " << Report();
    EXPECT_NE(text.find("picture only.mp4"), std::string::npos) << text;
    EXPECT_EQ(Shown("Form_tip").size(), 1u) << "one message; report: " << Report();
    EXPECT_TRUE(CloseTip(Shown("Form_tip").back())) << "the message did not close";
    // Nothing was left to run: Run is back at once and says the same again
    // (one message a Run), and no run started meanwhile.
    ASSERT_TRUE(WaitFor(
        [&] {
            if (Shown("Form_tip").size() >= 2) return true;
            ClickIn(conv, 978, 630); // Run
            return WaitFor([&] { return Shown("Form_tip").size() >= 2; }, 10);
        },
        120))
        << "Run did not come back; report: " << Report();
    EXPECT_EQ(Shown("Form_tip").size(), 2u) << "one message a Run; report: " << Report();
    {
        const std::string r = Report();
        EXPECT_NE(r.find("picture only.mp4", r.rfind("shown Form_tip ")), std::string::npos) << r;
    }
    EXPECT_TRUE(CloseTip(Shown("Form_tip").back())) << "the message did not close";
    EXPECT_EQ(Report().find("\nprogress "), std::string::npos) << "a run started; report: " << Report();
    EXPECT_EQ(Report().find("run ended"), std::string::npos) << "a run started; report: " << Report();
    EXPECT_TRUE(Outputs().empty()) << Outputs().front();
    EXPECT_EQ(kill(pid, 0), 0) << "the program is still running";
}

// A long list: Run answers at once. Each task is opened and probed as it
// starts, so the first one converts while the others wait as command
// lines: the window shows progress long before the last task is reached,
// Cancel stops the run, and the output folder holds only what was really
// converted (no file of a task that never ran, none cut off).
TEST_F(ProgramRunXvfb, LongListStartsAtOnceAndCancelKeepsOnlyRealOutputs) {
    WriteConfig("/usr/bin/ffmpeg");
    const std::string clip = Fixture("prog_long_list.mp4", "-f lavfi -i testsrc=size=160x120:rate=10:duration=1 "
                                                           "-f lavfi -i sine=duration=1 -c:v mpeg4 -c:a aac -shortest");
    constexpr int kFiles = 100;
    {
        // The file dialog answers with the whole list (typing it would take
        // longer than the run it tests).
        std::ofstream hooks(root + "/hooks", std::ios::app);
        for (int i = 0; i < kFiles; i++) {
            char name[32];
            std::snprintf(name, sizeof name, "/in/c%03d.mp4", i);
            fs::copy_file(clip, root + name);
            hooks << "open " << root << name << "\n";
        }
    }
    Start();
    const std::string conv = OpenConverter();
    ASSERT_FALSE(conv.empty());
    ASSERT_TRUE(WaitFor(
        [&] {
            if (Reported("added " + std::to_string(kFiles))) return true;
            if (Report().find("answered open") == std::string::npos) ClickIn(conv, 100, 63);
            return WaitFor([&] { return Reported("added " + std::to_string(kFiles)); }, 10);
        },
        600))
        << "the files were not added; report: " << Report();
    char lastName[32];
    std::snprintf(lastName, sizeof lastName, "/out/c%03d.mp4", kFiles - 1);
    const std::string last = root + lastName;
    ClickIn(conv, 978, 630); // Run
    // The first task's progress comes before the later tasks are opened
    // (the program reports each input its engine opens): a run that opened
    // every task to check it before starting the first had opened all 100.
    ASSERT_TRUE(WaitFor([&] { return Report().find("\nprogress ") != std::string::npos; }, 300))
        << "no progress; report: " << Report();
    {
        const std::string r = Report();
        const std::string before = r.substr(0, r.find("\nprogress "));
        size_t opened = 0;
        for (size_t at = before.find("input opened"); at != std::string::npos; at = before.find("input opened", at + 1))
            opened++;
        EXPECT_LT(opened, size_t(kFiles / 2)) << "the tasks were opened before the first one ran";
    }
    // Cancel, confirmed in its message box; the run ends without the end
    // window, long before the list's end.
    const size_t tips = Shown("Form_tip").size();
    ASSERT_TRUE(WaitFor(
        [&] {
            if (Shown("Form_tip").size() > tips || Report().find("run ended") != std::string::npos) return true;
            ClickIn(conv, 978, 630);
            return WaitFor([&] { return Shown("Form_tip").size() > tips; }, 10);
        },
        120))
        << "Cancel asked nothing; report: " << Report();
    if (Report().find("run ended") == std::string::npos) ClickPlace(TipWindow(Shown("Form_tip").back()), "setok");
    ASSERT_TRUE(WaitFor([&] { return Report().find("run ended") != std::string::npos; }, 300))
        << "the run did not end; report: " << Report();
    const auto outs = Outputs();
    EXPECT_LT(outs.size(), size_t(kFiles)) << "Cancel did not stop the run";
    EXPECT_FALSE(fs::exists(last));
    // Every file left is a whole conversion of its source.
    for (const std::string& o : outs) {
        SCOPED_TRACE(o);
        EXPECT_NE(Probe(o, "format=format_name").find("mp4"), std::string::npos);
        const std::string codecs = Probe(o, "stream=codec_name");
        EXPECT_NE(codecs.find("h264"), std::string::npos);
        EXPECT_NE(codecs.find("aac"), std::string::npos);
        const double seconds = std::atof(Probe(o, "format=duration").c_str());
        EXPECT_GT(seconds, 0.5);
        EXPECT_LT(seconds, 1.5);
    }
    EXPECT_EQ(kill(pid, 0), 0) << "the program is still running";
}

} // namespace
