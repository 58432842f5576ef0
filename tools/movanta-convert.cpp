// movanta-convert: runs FFmpeg command lines on the engine's encoder
// component.
//
//   movanta-convert ARGS...          ARGS are one command line, exactly the
//                                    arguments the ffmpeg tool takes (no
//                                    program name); one task.
//   movanta-convert --tasks N FILE   one command line per line of FILE, run
//                                    N at a time (N a whole number >= 1).
//   movanta-convert                  converts a generated sample into a
//                                    temporary folder and says where.
//
// Behaves as a user of the ffmpeg tool expects:
//   - The engine's log goes to stderr at the line's -loglevel (info by
//     default); progress goes to one updating line of stderr (off with
//     -nostats, or below -loglevel info unless -stats is given), the end
//     result of each task after it.
//   - -nostdin, -hide_banner, -stats and -nostats are handled here and not
//     handed on (the engine refuses them): this program never reads stdin.
//   - An existing output file is refused ("File 'X' already exists.
//     Exiting.") unless -y is given, as the tool does without a terminal; -n
//     keeps its meaning.
//   - "-" as an input reads stdin, as an output writes stdout; nothing else
//     is ever written to stdout.
//   - SIGINT, SIGTERM or a stderr whose reader went away (a broken pipe)
//     stop the conversion so that every output is finished (trailers
//     written, a playable file), then the exit code is 255. A second SIGINT
//     or SIGTERM ends the program at once.
//
// Task files: a line is split as a POSIX shell splits words (blanks separate;
// single quotes, double quotes and backslashes quote; no expansions or
// redirections), CR LF line ends are accepted, and blank lines and lines
// whose first word starts with '#' are skipped. A line that cannot be split
// or added is reported by its number and the other lines still run. A task
// file must be a regular text file.
//
//   - The information options (-h, -version, -formats, -codecs, ...) show
//     their list and end with status 0, as in the ffmpeg tool; the help's
//     usage line and the banner name this program.
//
// Exit code: 0 only when every task finished (or an information option was
// shown); 255 after a stop; 1 when a task failed or a line could not be
// added; 2 for a wrong command of this program.
#include "engine/EngineStartup.h"
#include "engine/FFEntryPoints.h"
#include "engine/FFLog.h"
#include "engine/MyUtils.h"
#include "engine/OptCommon.h"
#include "transcoder/FFEncode.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavutil/error.h>
}

extern char** environ;

#ifndef MOVANTA_VERSION
#define MOVANTA_VERSION "0"
#endif

namespace {

// --- stderr ------------------------------------------------------------------------

std::mutex g_err_lock;        // one writer of stderr at a time
bool g_progress_open = false; // under g_err_lock: a progress line waits for its end
std::atomic<bool> g_err_broken{false};
int g_stop_pipe[2] = {-1, -1}; // the stop thread's wake-up pipe
constexpr unsigned char kWakeStderr = 'E';
constexpr unsigned char kWakeQuit = 'Q';
constexpr unsigned char kWakeRestop = 'R';

void Wake(unsigned char why) {
    while (write(g_stop_pipe[1], &why, 1) < 0 && errno == EINTR) {
    }
}

// Writes all of text to fd 2 (caller holds g_err_lock). A failed write (the
// reader of a pipe went away) asks for a stop once and ends all writing.
void WriteErrLocked(const std::string& text) {
    if (g_err_broken.load()) return;
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = write(STDERR_FILENO, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (!g_err_broken.exchange(true)) Wake(kWakeStderr);
            return;
        }
        p += n;
        left -= size_t(n);
    }
}

// A whole line (a newline is added when missing); ends an open progress line first.
void PrintLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    std::string out;
    out.reserve(text.size() + 2);
    // The log worker ends lines with CR LF: stderr gets plain line ends.
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
    out += '\n';
    std::lock_guard<std::mutex> lk(g_err_lock);
    if (g_progress_open) {
        WriteErrLocked("\n");
        g_progress_open = false;
    }
    WriteErrLocked(out);
}

__attribute__((format(printf, 1, 2))) void PrintF(const char* fmt, ...) {
    char buf[2048];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    PrintLine(buf);
}

// --- Stop on signals ------------------------------------------------------------------

std::atomic<int> g_signal_count{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free counter");
std::atomic<bool> g_stop_requested{false};
std::atomic<bool> g_restop_sent{false};
std::atomic<int> g_stop_signal{0}; // the first stop signal's number

// Runs on the stop thread only (every other thread blocks these signals):
// async-signal-safe work only, the stop itself happens on the stop thread.
extern "C" void OnStopSignal(int sig) {
    const int saved = errno;
    if (g_signal_count.fetch_add(1) >= 1) _exit(255);
    const unsigned char why = static_cast<unsigned char>(sig);
    (void)!write(g_stop_pipe[1], &why, 1);
    errno = saved;
}

sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// Waits for a signal or a broken stderr and stops the encoder (without
// waiting: the tasks finish their outputs and report their end).
class TStopThread {
public:
    explicit TStopThread(TCustomEncoder& enc) : FEnc(enc) {
        FThread = std::thread([this] { Run(); });
    }
    ~TStopThread() {
        Wake(kWakeQuit);
        FThread.join();
    }

private:
    void Run() {
        const sigset_t set = StopSignals();
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        for (;;) {
            unsigned char why = 0;
            const ssize_t n = read(g_stop_pipe[0], &why, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || why == kWakeQuit) break;
            if (why != kWakeStderr && why != kWakeRestop && g_stop_signal.load() == 0) g_stop_signal.store(int(why));
            g_stop_requested.store(true);
            FEnc.Stop(false);
        }
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
    }
    TCustomEncoder& FEnc;
    std::thread FThread;
};

// --- Command lines ---------------------------------------------------------------

// Splits one line as a POSIX shell splits words, without expansions:
// blanks separate words; '...' keeps everything; "..." keeps everything but
// \" \\ \$ \` (a backslash before another character stays); a backslash
// outside quotes keeps the next character. Empty quotes make an empty word.
// Returns nullopt and a reason for an unterminated quote or a final backslash.
std::optional<std::vector<std::string>> ShellWords(const std::string& line, std::string& why) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    size_t i = 0;
    const size_t n = line.size();
    while (i < n) {
        const char c = line[i];
        if (c == ' ' || c == '\t') {
            if (inWord) words.push_back(std::move(word));
            word.clear();
            inWord = false;
            ++i;
            continue;
        }
        inWord = true;
        if (c == '\\') {
            if (i + 1 >= n) {
                why = "a backslash at the end of the line";
                return std::nullopt;
            }
            word += line[i + 1];
            i += 2;
        } else if (c == '\'') {
            const size_t end = line.find('\'', i + 1);
            if (end == std::string::npos) {
                why = "a single quote is not closed";
                return std::nullopt;
            }
            word.append(line, i + 1, end - i - 1);
            i = end + 1;
        } else if (c == '"') {
            ++i;
            for (;;) {
                if (i >= n) {
                    why = "a double quote is not closed";
                    return std::nullopt;
                }
                const char d = line[i];
                if (d == '"') {
                    ++i;
                    break;
                }
                if (d == '\\' && i + 1 < n && std::strchr("\"\\$`", line[i + 1])) {
                    word += line[i + 1];
                    i += 2;
                } else {
                    word += d;
                    ++i;
                }
            }
        } else {
            word += c;
            ++i;
        }
    }
    if (inWord) words.push_back(std::move(word));
    return words;
}

// The level of a -loglevel value ("info", "repeat+level+verbose", "24"); -1
// when it names none.
int LogLevelValue(const std::string& arg) {
    static const std::pair<const char*, int> kLevels[] = {
        {"quiet", -8}, {"panic", 0},    {"fatal", 8},  {"error", 16}, {"warning", 24},
        {"info", 32},  {"verbose", 40}, {"debug", 48}, {"trace", 56},
    };
    const size_t plus = arg.rfind('+');
    const std::string level = plus == std::string::npos ? arg : arg.substr(plus + 1);
    for (const auto& l : kLevels)
        if (level == l.first) return l.second;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(level.c_str(), &end, 10);
    if (level.empty() || *end || errno) return -1;
    return int(v);
}

// One task as this program hands it to the engine.
struct TTask {
    int line = 0;     // the line of the task file (0: the command line)
    std::string text; // the engine's command line
    bool showProgress = true;
    bool hideBanner = false;
    int level = 32; // the line's -loglevel on FFmpeg's scale (info)
};

// Takes out the options this program handles itself and makes an existing
// output a refusal unless -y (or -n) says otherwise.
TTask PrepareTask(const std::vector<std::string>& args) {
    TTask t;
    std::vector<std::string> kept;
    bool yes = false, no = false, stats = false, nostats = false;
    int level = 32;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool isValue = i > 0 && args[i - 1] == "-i"; // an input named like an option
        if (!isValue) {
            if (a == "-nostdin") continue; // stdin is never read here
            if (a == "-hide_banner") {
                t.hideBanner = true;
                continue;
            }
            if (a == "-stats") {
                stats = true;
                continue;
            }
            if (a == "-nostats") {
                nostats = true;
                continue;
            }
            if (a == "-y") yes = true;
            if (a == "-n") no = true;
            if ((a == "-loglevel" || a == "-v") && i + 1 < args.size()) {
                const int l = LogLevelValue(args[i + 1]);
                if (l != -1) level = l;
            }
        }
        kept.push_back(a);
    }
    // The ffmpeg tool asks before it overwrites; without a terminal to ask on
    // it refuses, which is -n. (-y with -n stays the engine's error.)
    if (!yes && !no) kept.insert(kept.begin(), "-n");
    t.level = level;
    t.showProgress = nostats ? false : (stats || level >= 32);
    for (const std::string& a : kept) {
        if (!t.text.empty()) t.text += ' ';
        t.text += QuoteArg(a);
    }
    return t;
}

// --- Task files ------------------------------------------------------------------

constexpr off_t kMaxTaskFile = 16 << 20;

// Reads a task file; refuses what is not a regular text file.
bool ReadTaskFile(const char* path, std::string& text, std::string& why) {
    // O_NONBLOCK: a FIFO without a writer must not block the open.
    const int fd = open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    struct TCloser {
        int fd;
        ~TCloser() { close(fd); }
    } closer{fd};
    struct stat sb;
    if (fstat(fd, &sb) != 0) {
        why = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(sb.st_mode)) {
        why = S_ISDIR(sb.st_mode) ? "it is a folder, not a task file" : "it is not a regular file";
        return false;
    }
    if (sb.st_size > kMaxTaskFile) {
        why = "it is larger than 16 MiB, too large for a task file";
        return false;
    }
    text.clear();
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0) {
            if (errno == EINTR) continue;
            why = std::strerror(errno);
            return false;
        }
        if (n == 0) break;
        text.append(buf, size_t(n));
        if (off_t(text.size()) > kMaxTaskFile) {
            why = "it is larger than 16 MiB, too large for a task file";
            return false;
        }
    }
    if (text.find('\0') != std::string::npos) {
        why = "it is not a text file (it holds zero bytes)";
        return false;
    }
    return true;
}

// The parallel count of --tasks: a whole number of at least 1.
bool ParseParallel(const char* arg, int& n) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(arg, &end, 10);
    if (!*arg || *end || errno || v < 1 || v > INT_MAX) return false;
    n = int(v);
    return true;
}

// --- The run ---------------------------------------------------------------------

struct TRunState {
    std::mutex lock;
    std::condition_variable cond;
    bool allDone = false;
    int finished = 0;
    int failed = 0;
};

int Run(std::vector<TTask>& tasks, int parallel, int badLines, bool taskFile) {
    // The banner (written while the libraries load, whatever the level): as
    // in the ffmpeg tool, one line without -hide_banner shows it at info.
    const bool banner = !tasks.empty() && !tasks.front().hideBanner && !taskFile && tasks.front().level >= 32;
    auto onLog = [](const TLogSender&, uint32_t, TLogLevel, const std::string& msg) { PrintLine(msg); };
    // The log reaches stderr in the thread that logs it, in order with this
    // program's own lines, and nothing waits in a queue at the end.
    FFLogWorker.SetSynchronous(true);
    FFLogWorker.SetTriggerEventInMainThread(false);
    FFLogWorker.SetLogWithTime(false);
    FFLogWorker.SetLogWithThreadID(false);
    FFLogWorker.SetLogWithLevel(false);
    // The banner is logged at info level while the libraries load.
    if (!tasks.empty()) FFLogWorker.SetLogLevel(FFLevelToLogLevel(tasks.front().level));
    if (banner) FFLogWorker.SetOnLog(onLog);

    TZOVudodir enc;
    if (!enc.LoadAVLib("")) {
        PrintF("Cannot load the FFmpeg libraries: %s", enc.LastErrMsg().c_str());
        return 2;
    }
    FFLogWorker.SetOnLog(onLog);
    // As in the ffmpeg tool, the devices (lavfi, x11grab, alsa, ...) are
    // there as input and output formats.
    if (ff::avdevice_register_all) ff::avdevice_register_all();
    // No main thread loop here: events run in the task threads.
    enc.SetTriggerEventInMainThread(false);

    TRunState st;
    std::map<int, const TTask*> byIndex; // task index -> its task
    enc.SetOnProgress([&byIndex, taskFile](TObject*, PProgressInfo pi) {
        // A stop asked for just before the run began found nothing to stop:
        // the stop thread stops again once the tasks run.
        if (g_stop_requested.load() && !g_restop_sent.exchange(true)) Wake(kWakeRestop);
        const TProgressInfo& p = *pi;
        const auto it = byIndex.find(p.TaskIndex);
        if (it == byIndex.end() || !it->second->showProgress) return;
        std::string text = "\r";
        if (taskFile) text += "line " + std::to_string(it->second->line) + ": ";
        char buf[256];
        if (p.FrameNumber >= 0) {
            snprintf(buf, sizeof(buf), "frame=%5d fps=%3d ", p.FrameNumber, p.FPS < 0 ? 0 : p.FPS);
            text += buf;
        }
        const int64_t t = p.CurrentDuration < 0 ? 0 : p.CurrentDuration;
        snprintf(buf, sizeof(buf), "size=%8lldKiB time=%02lld:%02lld:%02lld.%02lld",
                 static_cast<long long>(p.CurrentSize / 1024), static_cast<long long>(t / 3600000000),
                 static_cast<long long>(t / 60000000 % 60), static_cast<long long>(t / 1000000 % 60),
                 static_cast<long long>(t / 10000 % 100));
        text += buf;
        if (p.BitRate >= 0) {
            snprintf(buf, sizeof(buf), " bitrate=%6.1fkbits/s", p.BitRate);
            text += buf;
        }
        text += "   ";
        std::lock_guard<std::mutex> lk(g_err_lock);
        WriteErrLocked(text);
        g_progress_open = true;
    });
    enc.SetOnTerminate([&st, &byIndex, taskFile](TObject*, const TTerminateInfo& t) {
        if (t.TaskIndex < 0) {
            std::lock_guard<std::mutex> lk(st.lock);
            st.allDone = true;
            st.cond.notify_all();
            return;
        }
        const auto it = byIndex.find(t.TaskIndex);
        const std::string who = !taskFile             ? std::string("Conversion")
                                : it != byIndex.end() ? "line " + std::to_string(it->second->line)
                                                      : "task " + std::to_string(t.TaskIndex);
        const bool ok = t.Finished && !t.Exception;
        {
            std::lock_guard<std::mutex> lk(st.lock);
            (ok ? st.finished : st.failed)++;
        }
        if (ok) {
            // The ffmpeg tool says nothing more after a finished conversion.
            if (taskFile && it != byIndex.end() && it->second->level >= 32) PrintF("%s: finished", who.c_str());
        } else if (g_stop_requested.load()) {
            PrintF("%s: stopped", who.c_str());
        } else {
            PrintF("%s failed: %s", who.c_str(), t.ExceptionMsg.c_str());
        }
    });

    int added = 0;
    {
        TStopThread stopThread(enc);
        for (const TTask& t : tasks) {
            if (g_stop_requested.load()) break;
            // The engine applies the line's -loglevel while it parses the
            // line; the log of adding it already keeps that level.
            FFLogWorker.SetLogLevel(FFLevelToLogLevel(t.level));
            const int idx = enc.AddTask(t.text);
            // An information option ended the line on purpose: its list is
            // shown and nothing is to run.
            if (idx == AVERROR_EXIT) continue;
            if (idx < 0) {
                badLines++;
                if (taskFile)
                    PrintF("line %d: cannot add the task: %s", t.line, enc.LastErrMsg().c_str());
                else
                    PrintF("Cannot add the task: %s", enc.LastErrMsg().c_str());
                continue;
            }
            byIndex[idx] = &t;
            added++;
        }
        if (added > 0 && !g_stop_requested.load()) {
            enc.Start(parallel);
            std::unique_lock<std::mutex> lk(st.lock);
            st.cond.wait(lk, [&st] { return st.allDone; });
        }
        // A stop that came while the last task ended has nothing left to stop.
    }
    enc.SetOnProgress(nullptr);
    enc.SetOnTerminate(nullptr);
    if (g_stop_requested.load()) {
        if (g_stop_signal.load() != 0) PrintF("Exiting normally, received signal %d.", g_stop_signal.load());
        return 255;
    }
    std::lock_guard<std::mutex> lk(st.lock);
    return badLines == 0 && st.failed == 0 && st.finished == added ? 0 : 1;
}

// Runs the ffmpeg tool on an argument vector (no shell); its exit code.
int Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The child starts with no signal blocked: this program keeps its stop
    // signals blocked outside its stop thread, and a mask is inherited.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string MakeSample(std::string& outDir) {
    char tmpl[] = "/tmp/movanta-convert-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (!dir) return {};
    outDir = dir;
    const std::string in = outDir + "/sample.mkv";
    if (Spawn({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
               "testsrc=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:v",
               "mpeg4", "-c:a", "pcm_s16le", in}) != 0)
        return {};
    return in;
}

// fds 0, 1 and 2 must be open, or the first file this program opens would
// take the place of stdout or stderr and get the log in it.
void KeepStandardFds() {
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            const int nfd = open("/dev/null", O_RDWR);
            if (nfd >= 0 && nfd != fd) {
                dup2(nfd, fd);
                close(nfd);
            }
        }
}

int Usage(const char* prog, const std::string& why) {
    if (!why.empty()) fprintf(stderr, "%s\n", why.c_str());
    fprintf(stderr, "usage: %s ARGS...  |  %s --tasks N FILE\n", prog, prog);
    return 2;
}

int Main(int argc, char** argv) {
    std::vector<TTask> tasks;
    int parallel = 0;
    int badLines = 0;
    bool taskFile = false;
    std::string sampleOut;

    if (argc >= 2 && std::string(argv[1]) == "--tasks") {
        if (argc != 4) return Usage(argv[0], "--tasks takes a number and a file");
        if (!ParseParallel(argv[2], parallel))
            return Usage(argv[0], std::string("Invalid number of parallel tasks '") + argv[2] +
                                      "': give a whole number of 1 or more.");
        std::string text, why;
        if (!ReadTaskFile(argv[3], text, why)) {
            fprintf(stderr, "Cannot read the task file %s: %s\n", argv[3], why.c_str());
            return 2;
        }
        taskFile = true;
        size_t pos = 0;
        for (int lineNo = 1; pos < text.size(); ++lineNo) {
            size_t end = text.find('\n', pos);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(pos, end - pos);
            pos = end + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::string why2;
            const auto words = ShellWords(line, why2);
            if (!words) {
                PrintF("line %d: cannot read the command line: %s", lineNo, why2.c_str());
                badLines++;
                continue;
            }
            if (words->empty() || (*words)[0].rfind('#', 0) == 0) continue;
            TTask t = PrepareTask(*words);
            t.line = lineNo;
            tasks.push_back(std::move(t));
        }
        if (tasks.empty() && badLines == 0) {
            fprintf(stderr, "No command lines in %s\n", argv[3]);
            return 2;
        }
    } else if (argc >= 2) {
        tasks.push_back(PrepareTask(std::vector<std::string>(argv + 1, argv + argc)));
    } else {
        std::string dir;
        const std::string in = MakeSample(dir);
        if (in.empty()) {
            fprintf(stderr, "Cannot make the sample with the ffmpeg tool\n");
            return 2;
        }
        sampleOut = dir + "/sample.mp4";
        tasks.push_back(PrepareTask({"-y", "-i", in, "-c:v", "mpeg4", "-c:a", "aac", sampleOut}));
    }

    const int rc = Run(tasks, parallel, badLines, taskFile);
    if (!sampleOut.empty() && rc == 0) PrintF("Converted the sample into %s", sampleOut.c_str());
    return rc;
}

} // namespace

int main(int argc, char** argv) {
    KeepStandardFds();
    // Before any thread exists: every thread inherits the blocked stop
    // signals, and only the stop thread takes them. A reader of stdout or
    // stderr that goes away gives a write error (EPIPE) instead of a kill.
    const sigset_t stopSignals = StopSignals();
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    if (pipe2(g_stop_pipe, O_CLOEXEC) != 0) {
        perror("pipe");
        return 2;
    }
    struct sigaction sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: the stop thread's read returns EINTR and loops, which
    // also lets a sanitizer that defers handlers to the next call run them.
    sa.sa_flags = 0;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    EngineStartup();
    SetProgramInfo("movanta-convert version " MOVANTA_VERSION, "Copyright (c) Brisvane");
    SetProgramUsageName("movanta-convert");
    const int rc = Main(argc, argv);
    EngineShutdown();
    return rc;
}
