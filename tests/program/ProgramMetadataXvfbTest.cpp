// The metadata window through the real program under a virtual X screen
// (fixture: ProgramXvfbRun.h): two generated clips are added to the
// converter, each row's metadata icon opens the window, a title, an artist
// and a description are typed with the keyboard (quotes of both kinds,
// Japanese and other non-ASCII letters, a command substitution, words that
// look like options, a line break); the first row's window is confirmed
// with OK, the second's is left with Cancel (its question answered with
// the close cross, so nothing is saved); Run; the tags read back with
// ffprobe: the first output holds exactly what was typed, the second none
// of it, and the command substitution ran nowhere.
#include "tests/program/ProgramXvfbRun.h"

namespace {

using programtest::Fixture;
namespace fs = std::filesystem;

// The window's fields (editing/Form_Meta): title, artist at x 40..483,
// y 90 and 160 (30 high); the description box at y 300 (180 high); OK and
// Cancel (130 x 44) at x 203 and 353, y 552. The message box's close cross
// sits 28 pixels left of its right edge.
constexpr int kFieldX = 260, kTitleY = 105, kArtistY = 175, kDescriptionY = 390;
constexpr int kOkX = 268, kCancelX = 418, kButtonY = 574;

class ProgramMetadataXvfb : public programtest::TProgramXvfbRun {
protected:
    // Clicks the metadata icon of task-list row ARow until the window shows
    // once more; its X window ("" when it did not).
    std::string OpenMeta(const std::string& conv, int ARow) {
        const size_t before = Shown("Form_Meta").size();
        std::string w;
        EXPECT_TRUE(WaitFor(
            [&] {
                ClickIn(conv, 807, 83 + 152 * ARow + 132);
                return WaitFor(
                    [&] {
                        const auto s = Shown("Form_Meta");
                        if (s.size() <= before) return false;
                        w = s.back().substr(0, s.back().find_first_of(" :"));
                        return true;
                    },
                    10);
            },
            90))
            << "the metadata window did not open; report: " << Report();
        // Its fields are filled once it shows: typing waits for that.
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        return w;
    }
    // Types ATyped key by key (read from a file: no shell sees it). A line
    // break is the Return key. A letter the keyboard map lacks is typed on
    // its own, slowly: the tool binds it to a spare key for the one stroke,
    // and the program must read that binding before the tool undoes it.
    void Type(const std::string& ATyped) {
        const std::string file = root + "/typed.txt";
        auto type = [&](const std::string& AChunk, int ADelay) {
            std::ofstream(file, std::ios::binary | std::ios::trunc) << AChunk;
            Xdo("type --delay " + std::to_string(ADelay) + " --file '" + file + "'");
        };
        std::string ascii;
        for (size_t i = 0; i < ATyped.size();) {
            const unsigned char c = static_cast<unsigned char>(ATyped[i]);
            const size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            if (n == 1 && c != '\n') {
                ascii += ATyped[i++];
                continue;
            }
            if (!ascii.empty()) type(ascii, 30);
            ascii.clear();
            if (c == '\n')
                Xdo("key Return");
            else
                type(ATyped.substr(i, n), 600);
            i += n;
        }
        if (!ascii.empty()) type(ascii, 30);
        fs::remove(file);
    }
    // Replaces the text of the field at (AX, AY) with ATyped.
    void TypeInto(const std::string& w, int AX, int AY, const std::string& ATyped) {
        ClickIn(w, AX, AY);
        Xdo("key --clearmodifiers ctrl+a");
        Type(ATyped);
    }
    void TypeFields(const std::string& w) {
        TypeInto(w, kFieldX, kTitleY, kTitle);
        TypeInto(w, kFieldX, kArtistY, Artist());
        TypeInto(w, kFieldX, kDescriptionY, Description());
    }
    // Whether the window no longer shows.
    bool Gone(const std::string& w) {
        const auto shown = Windows(".*");
        return std::find(shown.begin(), shown.end(), w) == shown.end();
    }
    static constexpr const char* kTitle = "\"Quoted\" and 'single' 日本語";
    std::string Artist() const { return "ærø $(touch " + root + "/pwned) a;b|c"; }
    std::string Description() const { return "-y " + root + "/overwrite -map 0:v\nZweite Zeile: grüße"; }
};

TEST_F(ProgramMetadataXvfb, TypedTagsReachTheOutputAndCancelLeavesThemOut) {
    WriteConfig("/usr/bin/ffmpeg");
    std::vector<std::string> clips;
    for (const char* name : {"a_ok.mp4", "b_cancel.mp4"}) {
        clips.push_back(root + "/in/" + name);
        fs::copy_file(Fixture("prog_meta_clip.mp4", "-f lavfi -i color=c=blue:size=160x90:rate=10:duration=1 "
                                                    "-f lavfi -i sine=frequency=440:duration=1 -c:v mpeg4 -q:v 2 "
                                                    "-c:a aac -shortest"),
                      clips.back());
    }
    const std::string conv = StartAndAddFiles(clips, 2);
    ASSERT_FALSE(conv.empty());

    // The first row: typed, OK.
    std::string meta = OpenMeta(conv, 0);
    ASSERT_FALSE(meta.empty());
    TypeFields(meta);
    const size_t shownBefore = Shown("Form_Meta").size();
    ClickIn(meta, kOkX, kButtonY);
    ASSERT_TRUE(WaitFor([&] { return Gone(meta); }, 30)) << "OK did not close the window";

    // The second row: typed, Cancel; the question's close cross keeps the
    // item as it was.
    meta = OpenMeta(conv, 1);
    ASSERT_FALSE(meta.empty());
    ASSERT_GT(Shown("Form_Meta").size(), shownBefore);
    TypeInto(meta, kFieldX, kTitleY, kTitle);
    TypeInto(meta, kFieldX, kDescriptionY, Description());
    const size_t tips = Shown("Form_tip").size();
    ClickIn(meta, kCancelX, kButtonY);
    ASSERT_TRUE(WaitFor([&] { return Shown("Form_tip").size() > tips; }, 30))
        << "Cancel after typing asks nothing; report: " << Report();
    const std::string tip = Shown("Form_tip").back();
    const std::string tipWindow = tip.substr(0, tip.find_first_of(" :"));
    ASSERT_TRUE(WaitFor(
        [&] {
            ClickPlace(tipWindow, "KelpButton2");
            return WaitFor([&] { return Gone(meta); }, 5);
        },
        60))
        << "the metadata window did not close after the question";

    ASSERT_TRUE(RunAndWaitForEnd(conv, 2, 300)) << "no end window; outputs: " << Outputs().size();
    const auto outs = Outputs();
    ASSERT_EQ(outs.size(), 2u);
    ASSERT_NE(outs[0].find("a_ok"), std::string::npos) << outs[0];
    EXPECT_EQ(testsupport::FormatTag(outs[0], "title"), kTitle);
    EXPECT_EQ(testsupport::FormatTag(outs[0], "artist"), Artist());
    EXPECT_EQ(testsupport::FormatTag(outs[0], "genre"), "Video") << "the field left as filled goes out too";
    EXPECT_EQ(testsupport::FormatTag(outs[0], "description"), Description());
    for (const char* key : {"title", "artist", "description"})
        EXPECT_EQ(testsupport::FormatTag(outs[1], key), "") << key << " of the cancelled row";
    EXPECT_FALSE(fs::exists(root + "/pwned")) << "the typed command substitution ran";
    EXPECT_FALSE(fs::exists(root + "/overwrite")) << "a typed word became an output";
    EXPECT_EQ(Probe(outs[0], "stream=codec_type"), Probe(outs[1], "stream=codec_type")) << "the streams alike";
    EXPECT_EQ(kill(pid, 0), 0) << "the program is still running";
}

} // namespace

namespace {

// A source's own tags fill the window as they stand, whatever they hold
// (" Stream #" inside a title), and OK writes them into the output.
TEST_F(ProgramMetadataXvfb, SourceTagsThatLookLikeStreamLinesStayWhole) {
    WriteConfig("/usr/bin/ffmpeg");
    const std::string clip = root + "/in/live.mp4";
    fs::copy_file(Fixture("prog_meta_live.mp4", "-f lavfi -i color=c=blue:size=160x90:rate=10:duration=1 "
                                                "-f lavfi -i sine=frequency=440:duration=1 -c:v mpeg4 -q:v 2 "
                                                "-c:a aac -shortest -metadata 'title=Live Stream #3' "
                                                "-metadata artist=Band"),
                  clip);
    const std::string conv = StartAndAddFiles({clip}, 1);
    ASSERT_FALSE(conv.empty());
    const std::string meta = OpenMeta(conv, 0);
    ASSERT_FALSE(meta.empty());
    ClickIn(meta, kOkX, kButtonY);
    ASSERT_TRUE(WaitFor([&] { return Gone(meta); }, 30)) << "OK did not close the window";
    ASSERT_TRUE(RunAndWaitForEnd(conv, 1, 300)) << "no end window; outputs: " << Outputs().size();
    const auto outs = Outputs();
    ASSERT_EQ(outs.size(), 1u);
    EXPECT_EQ(testsupport::FormatTag(outs[0], "title"), "Live Stream #3");
    EXPECT_EQ(testsupport::FormatTag(outs[0], "artist"), "Band");
}

} // namespace
