// movanta-convert: runs FFmpeg command lines on the engine's encoder
// component.
//
//   movanta-convert ARGS...          ARGS are one command line, exactly the
//                                    arguments the ffmpeg tool takes (no
//                                    program name); one task.
//   movanta-convert --tasks N FILE   one command line per line of FILE, run
//                                    N at a time.
//   movanta-convert                  converts a generated sample into a
//                                    temporary folder and says where.
//
// Progress goes to one updating line of stderr, the end result of each task
// after it. Exit code 0 only when every task finished.
#include "engine/EngineStartup.h"
#include "engine/transcoder/FFEncode.h"
#include "engine/MyUtils.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::mutex g_print_lock;
std::atomic<int> g_failed{0};
std::atomic<int> g_finished{0};
std::condition_variable g_done_cond;
bool g_all_done = false; // under g_print_lock

std::string JoinArgs(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& a : args) {
        if (!line.empty()) line += ' ';
        line += QuoteArg(a);
    }
    return line;
}

int Run(const std::vector<std::string>& lines, int parallel) {
    TZOVudodir enc;
    if (!enc.LoadAVLib("")) {
        fprintf(stderr, "Cannot load the FFmpeg libraries: %s\n", enc.LastErrMsg().c_str());
        return 2;
    }
    // No main thread loop here: events run in the task threads.
    enc.SetTriggerEventInMainThread(false);
    enc.SetOnProgress([](TObject*, PProgressInfo pi) {
        const TProgressInfo& p = *pi;
        std::lock_guard<std::mutex> lk(g_print_lock);
        fprintf(stderr, "\rtask %d: frame=%d fps=%d size=%lldkB time=%.2fs/%.2fs bitrate=%.1fkbit/s   ",
                p.TaskIndex, p.FrameNumber, p.FPS, static_cast<long long>(p.CurrentSize / 1024),
                p.CurrentDuration / 1e6, p.TotalDuration > 0 ? p.TotalDuration / 1e6 : 0.0, p.BitRate);
        fflush(stderr);
    });
    enc.SetOnTerminate([](TObject*, const TTerminateInfo& t) {
        std::lock_guard<std::mutex> lk(g_print_lock);
        if (t.TaskIndex < 0) {
            g_all_done = true;
            g_done_cond.notify_all();
            return;
        }
        if (t.Finished && !t.Exception) {
            g_finished++;
            fprintf(stderr, "\ntask %d: finished\n", t.TaskIndex);
        } else {
            g_failed++;
            fprintf(stderr, "\ntask %d: failed: %s\n", t.TaskIndex, t.ExceptionMsg.c_str());
        }
    });

    for (const std::string& line : lines) {
        const int idx = enc.AddTask(line);
        if (idx < 0) {
            fprintf(stderr, "Cannot add task \"%s\": %s\n", line.c_str(), enc.LastErrMsg().c_str());
            return 1;
        }
    }
    enc.Start(parallel);
    {
        std::unique_lock<std::mutex> lk(g_print_lock);
        g_done_cond.wait(lk, [] { return g_all_done; });
    }
    return g_failed.load() == 0 && g_finished.load() == int(lines.size()) ? 0 : 1;
}

std::string MakeSample(std::string& outDir) {
    char tmpl[] = "/tmp/movanta-convert-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (!dir) return {};
    outDir = dir;
    const std::string in = outDir + "/sample.mkv";
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=2 "
                            "-f lavfi -i sine=frequency=440:duration=2 -c:v mpeg4 -c:a pcm_s16le " +
                            QuoteArg(in);
    if (system(cmd.c_str()) != 0) return {};
    return in;
}

} // namespace

int main(int argc, char** argv) {
    EngineStartup();
    std::vector<std::string> lines;
    int parallel = 0;
    std::string sampleOut;

    if (argc >= 2 && std::string(argv[1]) == "--tasks") {
        if (argc != 4) {
            fprintf(stderr, "usage: %s --tasks N FILE\n", argv[0]);
            EngineShutdown();
            return 2;
        }
        parallel = atoi(argv[2]);
        std::ifstream f(argv[3]);
        std::string line;
        while (std::getline(f, line))
            if (!line.empty() && line[0] != '#') lines.push_back(line);
        if (lines.empty()) {
            fprintf(stderr, "No command lines in %s\n", argv[3]);
            EngineShutdown();
            return 2;
        }
    } else if (argc >= 2) {
        lines.push_back(JoinArgs(std::vector<std::string>(argv + 1, argv + argc)));
    } else {
        std::string dir;
        const std::string in = MakeSample(dir);
        if (in.empty()) {
            fprintf(stderr, "Cannot make the sample with the ffmpeg tool\n");
            EngineShutdown();
            return 2;
        }
        sampleOut = dir + "/sample.mp4";
        lines.push_back(JoinArgs({"-y", "-i", in, "-c:v", "mpeg4", "-c:a", "aac", sampleOut}));
    }

    const int rc = Run(lines, parallel);
    if (!sampleOut.empty() && rc == 0) fprintf(stderr, "Converted the sample into %s\n", sampleOut.c_str());
    EngineShutdown();
    return rc;
}
