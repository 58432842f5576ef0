// A signal to the real program under a virtual X screen (fixture:
// ProgramXvfbRun.h): SIGTERM (a logout, a kill) in the middle of an
// in-process conversion stops the run as Cancel does, so the file being
// written is finished and read back, and then the program ends by itself.
#include "tests/program/ProgramXvfbRun.h"

namespace {

using programtest::Fixture;
namespace fs = std::filesystem;

class ProgramStopXvfb : public programtest::TProgramXvfbRun {};

TEST_F(ProgramStopXvfb, SigtermDuringARunFinishesTheOutputAndEnds) {
    WriteConfig("/usr/bin/ffmpeg");
    const std::string in = root + "/in/long clip.mp4";
    // Long enough to be running when the signal comes.
    fs::copy_file(Fixture("prog_long_360p.mp4", "-f lavfi -i testsrc=size=640x360:rate=25:duration=90 -f lavfi -i "
                                                "sine=duration=90 -c:v mpeg4 -q:v 10 -c:a aac -shortest"),
                  in);
    const std::string conv = StartAndAddFiles({in}, 1);
    ASSERT_FALSE(conv.empty());
    ClickIn(conv, 978, 630); // Run
    const std::string out = root + "/out/long clip.mp4";
    std::error_code ec;
    ASSERT_TRUE(WaitFor([&] { return fs::file_size(out, ec) > 64 * 1024 && !ec; }, 180))
        << "the conversion did not start; report: " << Report();
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status = 0;
    pid_t reaped = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while ((reaped = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(reaped, pid) << "the program did not end after SIGTERM";
    exited = true;
    EXPECT_TRUE(WIFEXITED(status)) << "the program was killed by the signal instead of ending";
    if (WIFEXITED(status)) EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    const double duration = std::atof(Probe(out, "format=duration").c_str());
    EXPECT_GT(duration, 0.0) << "the output left by the stop cannot be read";
    EXPECT_LT(duration, 90.0);
    EXPECT_NE(Probe(out, "stream=codec_type").find("video"), std::string::npos);
}

} // namespace
