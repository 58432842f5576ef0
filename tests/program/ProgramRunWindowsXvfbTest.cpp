// Windows over windows during a run, through the real program under a
// virtual X screen (fixture: ProgramXvfbRun.h): a source that became a named
// pipe after it was added is named in a message instead of hanging Run, and
// the log window that the message's "Find Log File" opens keeps the input:
// the run's end window waits until the log window is closed.
#include "tests/program/ProgramXvfbRun.h"

#include <sys/stat.h>

namespace {

using programtest::Fixture;
namespace fs = std::filesystem;

class ProgramRunWindowsXvfb : public programtest::TProgramXvfbRun {
protected:
    // The X id of the last window of that name the report says was shown
    // and that is visible now ("" when none is).
    std::string VisibleShown(const std::string& AName) {
        const auto shown = Shown(AName);
        const auto visible = Windows(".*");
        for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
            const std::string id = it->substr(0, it->find(':'));
            if (std::find(visible.begin(), visible.end(), id) != visible.end()) return id;
        }
        return "";
    }
};

TEST_F(ProgramRunWindowsXvfb, APipeInPlaceOfASourceIsNamedAndTheEndWindowWaitsForTheLogWindow) {
    WriteConfig("/usr/bin/ffmpeg");
    const std::string good = root + "/in/good clip.mp4", pipe = root + "/in/pipe clip.mp4";
    const std::string clip =
        Fixture("prog_short_160p.mp4", "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 "
                                       "-f lavfi -i sine=duration=2 -c:v mpeg4 -c:a aac -shortest");
    fs::copy_file(clip, good);
    fs::copy_file(clip, pipe);
    const std::string conv = StartAndAddFiles({good, pipe}, 2);
    ASSERT_FALSE(conv.empty());
    // The added file becomes a named pipe that nobody writes: opening it
    // would block the program for ever.
    fs::remove(pipe);
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    ClickIn(conv, 978, 630); // Run
    std::string box;
    // The message's text follows its "shown" line (its lines one a line).
    ASSERT_TRUE(WaitFor(
        [&] {
            const std::string r = Report();
            const size_t at = r.rfind("shown Form_tip ");
            if (at == std::string::npos || r.find(pipe, at) == std::string::npos) return false;
            const auto shown = Shown("Form_tip");
            box = shown.back().substr(0, shown.back().find(':'));
            return true;
        },
        120))
        << "no message naming the pipe; report: " << Report();
    // "Find Log File", at the right end of the error's detail block.
    std::string log;
    ASSERT_TRUE(WaitFor(
        [&] {
            if (!(log = VisibleShown("Form_log")).empty()) return true;
            ClickPlace(box, "Label6");
            return WaitFor([&] { return !(log = VisibleShown("Form_log")).empty(); }, 10);
        },
        60))
        << "the log window did not open; report: " << Report();
    // The good file's conversion ends behind the log window; the end window
    // does not come up over it while it is open.
    const std::string out = root + "/out/good clip.mp4";
    ASSERT_TRUE(WaitFor([&] { return std::atof(Probe(out, "format=duration").c_str()) > 1.5; }, 180))
        << "the good file was not converted; report: " << Report();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    EXPECT_TRUE(VisibleShown("Form_end_tip").empty()) << "the end window came up over the open log window";
    EXPECT_FALSE(VisibleShown("Form_log").empty());
    // Closed by its cross, the log window lets the end window come; its own
    // cross closes it.
    ClickIn(log, 499, 22);
    std::string end;
    ASSERT_TRUE(WaitFor([&] { return !(end = VisibleShown("Form_end_tip")).empty(); }, 60))
        << "no end window after the log window closed; report: " << Report();
    // The run's end is reported once the end window has shown (after its
    // events are handled).
    EXPECT_TRUE(WaitFor([&] { return Reported("run ended end window"); }, 30)) << Report();
    ASSERT_TRUE(WaitFor(
        [&] {
            if (VisibleShown("Form_end_tip").empty()) return true;
            ClickIn(end, 965 - 24, 22);
            return WaitFor([&] { return VisibleShown("Form_end_tip").empty(); }, 5);
        },
        60))
        << "the end window's cross did nothing";
    EXPECT_FALSE(Ended());
    struct stat st {};
    EXPECT_TRUE(::stat(pipe.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << "the pipe was touched";
}

} // namespace
