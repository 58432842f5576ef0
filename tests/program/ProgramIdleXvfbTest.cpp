// The idle program under a virtual X screen (fixture: ProgramXvfbRun.h):
// with the converter open and its list empty, no thread of the program
// wakes up to poll (no blinking caret, no sound device watcher), and the
// program settles to under 0.1 % of a core.
#include "tests/program/ProgramXvfbRun.h"

#include <unistd.h>

#include <map>

namespace {

class ProgramIdleXvfb : public programtest::TProgramXvfbRun {
protected:
    // The processor time each thread of the program has used so far (user
    // and system), in clock ticks, by "<thread id> <name>"; empty when /proc
    // cannot be read. The libraries' threads count too: the sound library's
    // device watcher, started with its audio part, looks for new sound cards
    // ten times a second.
    std::map<std::string, long long> ThreadsTicks() const {
        const std::string task = "/proc/" + std::to_string(pid) + "/task";
        std::error_code ec;
        std::map<std::string, long long> ticks;
        for (const auto& e : std::filesystem::directory_iterator(task, ec)) {
            std::string comm = testsupport::FileText(e.path().string() + "/comm");
            while (!comm.empty() && comm.back() == '\n')
                comm.pop_back();
            const long long t = ThreadTicks(e.path().string() + "/stat");
            if (t >= 0) ticks[e.path().filename().string() + " " + comm] = t;
        }
        return ticks;
    }
    // How often each thread of the program has gone to sleep and woken up
    // so far (its voluntary context switches), by "<thread id> <name>".
    std::map<std::string, long long> ThreadsWakeUps() const {
        const std::string task = "/proc/" + std::to_string(pid) + "/task";
        std::error_code ec;
        std::map<std::string, long long> wakes;
        for (const auto& e : std::filesystem::directory_iterator(task, ec)) {
            std::string comm = testsupport::FileText(e.path().string() + "/comm");
            while (!comm.empty() && comm.back() == '\n')
                comm.pop_back();
            std::istringstream in(testsupport::FileText(e.path().string() + "/status"));
            for (std::string line; std::getline(in, line);)
                if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                    wakes[e.path().filename().string() + " " + comm] = std::atoll(line.c_str() + 24);
        }
        return wakes;
    }
    // What each thread added from `before` to `after` (a thread that began
    // meanwhile counts whole): the sum and a list of the threads that added.
    static long long Added(const std::map<std::string, long long>& before,
                           const std::map<std::string, long long>& after, std::string& list) {
        long long sum = 0;
        for (const auto& [thread, v] : after) {
            const auto it = before.find(thread);
            const long long d = v - (it == before.end() ? 0 : it->second);
            sum += d;
            if (d > 0) list += " [" + thread + ": " + std::to_string(d) + "]";
        }
        return sum;
    }
    // The utime + stime of one thread's stat file; -1 when unreadable.
    static long long ThreadTicks(const std::string& file) {
        const std::string stat = testsupport::FileText(file);
        // The fields after the command name, which is in parentheses and
        // may hold spaces: state is field 3, utime 14 and stime 15.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) return -1;
        std::istringstream in(stat.substr(close + 2));
        std::string field;
        long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && in >> field; ++i) {
            if (i == 14) utime = std::atoll(field.c_str());
            if (i == 15) stime = std::atoll(field.c_str());
        }
        return utime + stime;
    }
};

TEST_F(ProgramIdleXvfb, ConverterOpenAndEmptyUsesNoProcessorTime) {
    WriteConfig("/usr/bin/ffmpeg");
    Start();
    const std::string conv = OpenConverter();
    ASSERT_FALSE(conv.empty());
    // The start-up goes on after the converter shows (the other windows are
    // made, the splash fades): the measure begins once it has ended and the
    // window has painted and logged its first lines.
    ASSERT_TRUE(WaitFor([&] { return Reported("running"); }, 180)) << "the start-up did not end";
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const std::map<std::string, long long> before = ThreadsTicks(), wakesBefore = ThreadsWakeUps();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const std::map<std::string, long long> after = ThreadsTicks(), wakesAfter = ThreadsWakeUps();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_FALSE(before.empty());
    ASSERT_FALSE(after.empty());
    ASSERT_FALSE(Ended()) << "the program ended while idle";
    std::string busy, woken;
    const double share = double(Added(before, after, busy)) / double(sysconf(_SC_CLK_TCK)) / seconds;
    const long long wakes = Added(wakesBefore, wakesAfter, woken);
    // No thread polls: a blinking caret wakes the window's thread twenty
    // times in 10 s, the sound library's device watcher a hundred; what is
    // left is the window system's and the toolkit's own rare work.
    EXPECT_LT(wakes, 20) << "the idle program woke " << wakes << " times in " << seconds << " s:" << woken
                         << "; it used " << share * 100 << " % of a core:" << busy;
    std::fprintf(stderr, "first 10 s: %.3f %% of a core:%s; %lld wake-ups:%s\n", share * 100, busy.c_str(), wakes,
                 woken.c_str());
}

// The processor time of the idle program, in further windows of 10 s: no
// thread ever wakes more than a few times a second, and the program
// settles to under 0.1 % of a core. What still wakes in the first windows
// is the toolkit's own tidying after the start-up: its font cache frees the
// fonts no longer used on a 10 s timer (30 to 70 ms each under the address
// sanitizer) and its thread pool's threads (picture scaling) end after 30 s
// unused. The windows are measured until one is quiet, for at most four
// minutes.
TEST_F(ProgramIdleXvfb, ConverterOpenAndEmptySettlesUnderAThousandthOfACore) {
    WriteConfig("/usr/bin/ffmpeg");
    Start();
    ASSERT_FALSE(OpenConverter().empty());
    ASSERT_TRUE(WaitFor([&] { return Reported("running"); }, 180)) << "the start-up did not end";
    bool settled = false;
    std::string figures;
    for (int window = 0; window < 24 && !settled; window++) {
        const std::map<std::string, long long> before = ThreadsTicks(), wakesBefore = ThreadsWakeUps();
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        const std::map<std::string, long long> after = ThreadsTicks(), wakesAfter = ThreadsWakeUps();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ASSERT_FALSE(after.empty());
        ASSERT_FALSE(Ended()) << "the program ended while idle";
        std::string busy, woken;
        const double share = double(Added(before, after, busy)) / double(sysconf(_SC_CLK_TCK)) / seconds;
        Added(wakesBefore, wakesAfter, woken);
        char line[96];
        std::snprintf(line, sizeof line, "\n  window %d: %.3f %% of a core", window, share * 100);
        figures += line + busy + "; wake-ups:" + woken;
        for (const auto& [thread, n] : wakesAfter) {
            const auto it = wakesBefore.find(thread);
            const long long d = n - (it == wakesBefore.end() ? 0 : it->second);
            EXPECT_LE(d, 3 * seconds) << "thread " << thread << " polls: " << d << " wake-ups in " << seconds << " s";
        }
        settled = share < 0.001;
    }
    std::fprintf(stderr, "idle windows:%s\n", figures.c_str());
    EXPECT_TRUE(settled) << "the idle program never fell under 0.1 % of a core:" << figures;
}

} // namespace
