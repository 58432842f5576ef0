// A signal to the real program under a virtual X screen (fixture:
// ProgramXvfbRun.h): SIGTERM (a logout, a kill) in the middle of an
// in-process conversion stops the run as Cancel does, so the file being
// written is finished and read back, and then the program ends by itself;
// SIGTERM during a download stops it (its agent ends, its partial file
// stays for a resume) and the program ends.
#include "tests/program/ProgramXvfbRun.h"

#include "tests/downloader/DownloaderTestSupport.h"

#include <sys/stat.h>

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

// The live processes whose command line names AText (such as a file of the
// test's home): the program's agents run from its data folder.
std::vector<pid_t> ProcessesNaming(const std::string& AText) {
    std::vector<pid_t> r;
    for (const dltest::TProcess& p : dltest::LiveProcesses())
        if (dltest::ProcFile("/proc/" + std::to_string(p.pid) + "/cmdline").find(AText) != std::string::npos)
            r.push_back(p.pid);
    return r;
}

// The partial files below AFolder with their sizes.
std::vector<std::pair<std::string, std::uintmax_t>> PartFiles(const std::string& AFolder) {
    std::vector<std::pair<std::string, std::uintmax_t>> r;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(AFolder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".part") r.emplace_back(it->path().string(), fs::file_size(it->path(), ec));
    return r;
}

TEST_F(ProgramStopXvfb, SigtermDuringADownloadStopsItKeepsThePartialFileAndEnds) {
    WriteConfig("/usr/bin/ffmpeg");
    dltest::TLocalWeb web;
    ASSERT_FALSE(web.Port().empty()) << "the local web server did not start";
    // Served half a kilobyte at a time: the download runs for minutes.
    web.Page("long.mp4", web.Read("clip.mp4") + std::string(256 * 1024, '\0'));
    // The agent installed where the program runs it from (its data folder).
    const std::string data = root + "/home/.local/share/movanta/";
    fs::create_directories(data);
    fs::copy_file(dltest::AgentPath(), data + "dl");
    std::ofstream(root + "/hooks", std::ios::app) << "download " << web.Url("slow/long.mp4") << "\n";
    Start();
    ASSERT_GT(pid, 0);
    std::uintmax_t first = 0;
    ASSERT_TRUE(WaitFor(
        [&] {
            const auto parts = PartFiles(root);
            if (parts.empty()) return false;
            if (first == 0) first = parts.front().second;
            return parts.front().second > first;
        },
        180))
        << "the download did not start; report: " << Report();
    const std::vector<pid_t> agents = ProcessesNaming(data + "dl");
    EXPECT_FALSE(agents.empty()) << "no agent of the program's data folder was seen";
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status = 0;
    pid_t reaped = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((reaped = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(reaped, pid) << "the program did not end after SIGTERM during a download";
    exited = true;
    EXPECT_TRUE(WIFEXITED(status)) << "the program was killed by the signal instead of ending";
    // The agents end with the program (a moment after it, under load).
    const auto agentsUntil = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ProcessesNaming(data + "dl").empty() && std::chrono::steady_clock::now() < agentsUntil)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(ProcessesNaming(data + "dl").empty()) << "an agent outlived the program";
    EXPECT_FALSE(PartFiles(root).empty()) << "the partial file was not kept for a resume";
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(root + "/run", ec))
        EXPECT_FALSE(fs::is_socket(e.status())) << "a socket was left: " << e.path();
}

} // namespace
