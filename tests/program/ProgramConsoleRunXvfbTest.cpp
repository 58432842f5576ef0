// The console route through the real program under a virtual X screen
// (fixture: ProgramXvfbRun.h): a 1920 x 1080 source (the route is chosen
// by size) goes through the console tool (config.ini [Setup]
// "ConsoleTool"): the Debian tool converts it; a tool that exits with 1
// gives no output and no end window.
#include "tests/program/ProgramXvfbRun.h"

namespace {

using programtest::Fixture;
namespace fs = std::filesystem;

class ProgramConsoleRunXvfb : public programtest::TProgramXvfbRun {};

TEST_F(ProgramConsoleRunXvfb, ConsoleRouteWithTheToolAndAFailingTool) {
    const std::string big = root + "/in/full hd.mp4";
    // Two frames are enough: the size alone chooses the route.
    fs::copy_file(Fixture("prog_fullhd_2f.mp4", "-f lavfi -i testsrc=size=1920x1080:rate=2:duration=1 -f lavfi -i "
                                                "sine=duration=1 -c:v mpeg4 -c:a aac -shortest"),
                  big);
    {
        WriteConfig("/usr/bin/ffmpeg");
        const std::string conv = StartAndAddFiles({big}, 1);
        ASSERT_FALSE(conv.empty());
        ASSERT_TRUE(RunAndWaitForEnd(conv, 1, 300));
        const auto outs = Outputs();
        ASSERT_EQ(outs.size(), 1u);
        EXPECT_NE(Probe(outs[0], "stream=width,height").find("1920,1080"), std::string::npos);
        Stop();
        fs::remove(outs[0]);
        fs::remove(root + "/run/movanta.lock");
    }
    // A tool that fails.
    const std::string tool = root + "/failing-ffmpeg";
    std::ofstream(tool) << "#!/bin/sh\necho 'time=00:00:00.40 bitrate=1'\nexit 1\n";
    fs::permissions(tool, fs::perms::owner_all);
    WriteConfig(tool);
    const std::string conv = StartAndAddFiles({big}, 1);
    ASSERT_FALSE(conv.empty());
    EXPECT_FALSE(RunAndWaitForEnd(conv, 0, 300)) << "an end window after a failed task";
    EXPECT_TRUE(Reported("run ended no end window")) << Report();
    EXPECT_TRUE(Outputs().empty());
    EXPECT_EQ(kill(pid, 0), 0) << "the program is still running";
}

} // namespace
