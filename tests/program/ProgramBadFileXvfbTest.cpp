// A row whose file went bad after it was added, through the real program
// under a virtual X screen (fixture: ProgramXvfbRun.h): the file is
// deleted, replaced by garbage, by a FIFO, by a folder, by a link to a
// device, or made unreadable, and a row tool (information, metadata, trim,
// play, rotate, crop) is clicked: no editing window opens, and the tip
// window says which file and why, as a run does.
#include "tests/program/ProgramXvfbRun.h"

#include <sys/stat.h>

namespace {

using programtest::Fixture;
namespace fs = std::filesystem;

class ProgramBadFileXvfb : public programtest::TProgramXvfbRun {};

TEST_F(ProgramBadFileXvfb, EveryToolSaysWhichFileAndWhy) {
    WriteConfig("/usr/bin/ffmpeg");
    const std::string clip = root + "/in/row.mp4";
    fs::copy_file(Fixture("prog_bad_row.mp4", "-f lavfi -i color=c=blue:size=160x90:rate=10:duration=1 "
                                              "-f lavfi -i sine=frequency=440:duration=1 -c:v mpeg4 -q:v 2 "
                                              "-c:a aac -shortest"),
                  clip);
    const std::string conv = StartAndAddFiles({clip}, 1);
    ASSERT_FALSE(conv.empty());
    const struct {
        const char* name;
        std::function<void()> spoil;
        const char* why; // in the engine's words
        int x, y;        // the row tool clicked (converter window)
    } cases[] = {
        {"deleted", [&] {}, "No such file", 519, 83 + 132},
        {"garbage", [&] { std::ofstream(clip) << std::string(4096, '\x5a') << "not a video"; }, "Invalid data", 807,
         83 + 132},
        {"FIFO", [&] { ASSERT_EQ(mkfifo(clip.c_str(), 0600), 0); }, "not a regular file", 567, 83 + 132},
        {"folder", [&] { fs::create_directory(clip); }, "not a regular file", 85, 83 + 57},
        {"device", [&] { fs::create_symlink("/dev/zero", clip); }, "not a regular file", 615, 83 + 132},
        {"unreadable",
         [&] {
             std::ofstream(clip) << "x";
             fs::permissions(clip, fs::perms::none);
         },
         "Permission denied", 664, 83 + 132},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "unreadable" && geteuid() == 0) {
            std::fprintf(stderr, "running as root: an unreadable file is readable, case skipped\n");
            continue;
        }
        fs::remove_all(clip);
        c.spoil();
        const size_t tips = Shown("Form_tip").size();
        ClickIn(conv, c.x, c.y);
        ASSERT_TRUE(WaitFor([&] { return Shown("Form_tip").size() > tips; }, 60))
            << "nothing was said; report: " << Report();
        const std::string tip = Shown("Form_tip").back();
        EXPECT_NE(tip.find(clip), std::string::npos) << "the file is named: " << tip;
        EXPECT_NE(tip.find(c.why), std::string::npos) << "and why: " << tip;
        EXPECT_TRUE(WindowOfSize(1000, 580).empty() && WindowOfSize(1001, 580).empty() &&
                    WindowOfSize(781, 604).empty())
            << "an editing window opened";
        ASSERT_TRUE(CloseTip(tip)) << "the tip did not close";
    }
    fs::remove_all(clip);
    EXPECT_EQ(kill(pid, 0), 0) << "the program is still running";
}

} // namespace
