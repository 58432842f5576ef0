// The real agent (downloader/agent/dl) on yt-dlp's generic extractor against
// a local web server on 127.0.0.1: analyses, playlists, hostile input, and
// downloads through the task thread, with a stop in the middle.
#include "downloader/core/AgentLines.h"
#include "downloader/core/AgentProcess.h"
#include "downloader/core/AgentProtocol.h"
#include "downloader/core/DownloadTask.h"
#include "shell/model/CommonWindows.h"
#include "shell/model/LanTable.h"
#include "shell/model/MyType.h"
#include "tests/downloader/DownloaderTestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace dl;
using dltest::PumpUntil;

namespace {

// What an agent sent to one receiver, in order: "code N", "window N",
// "state N" and the text lines.
struct TTranscript {
    std::vector<std::string> events;
    std::vector<std::vector<std::string>> lines; // fields of each text line
    std::vector<std::string> texts;
};

class TAnalysis {
public:
    TAnalysis()
        : receiver_([this](const TAgentFrame& f) {
              if (f.Msg == WM_PYTHON) {
                  const char* kind = f.LParam == 0 ? "code " : f.LParam == 1 ? "window " : "state ";
                  t_.events.push_back(kind +
                                      std::string(f.LParam == 1 && f.WParam != 0 ? "A" : std::to_string(f.WParam)));
              } else if (f.Msg == WM_COPYDATA && f.DwData == kTextLineKind) {
                  const std::string text = PayloadToText(f.Payload);
                  t_.texts.push_back(text);
                  t_.lines.push_back(SplitText(text, kInfoSeparator));
                  t_.events.push_back("line");
              }
              return 0;
          }) {}

    // Runs the agent with these arguments after the window's handle and
    // waits for it to end.
    const TTranscript& Run(std::vector<std::string> args) {
        args[0] = std::to_string(receiver_.Handle());
        return RunRaw(args);
    }
    const TTranscript& RunRaw(const std::vector<std::string>& args) {
        EXPECT_TRUE(receiver_.Ok()) << receiver_.Error();
        // Started as the program starts it, but without its address check,
        // so that the agent's own refusal can be seen.
        std::thread runner([&] {
            TRunOptions o;
            o.Environment = {"MOVANTA_IPC_DIR=" + AgentSocketFolder()};
            o.OnLines = [this](std::vector<std::string>& l) {
                std::lock_guard<std::mutex> lk(logLock_);
                log_.insert(log_.end(), l.begin(), l.end());
            };
            std::vector<std::string> argv{dltest::AgentPath()};
            argv.insert(argv.end(), args.begin(), args.end());
            RunChildProcess(argv, o);
            ended_.store(true);
        });
        PumpUntil([this] { return ended_.load(); }, 120000);
        runner.join();
        PumpUntil([] { return false; }, 50);
        return t_;
    }
    std::string Log() {
        std::lock_guard<std::mutex> lk(logLock_);
        std::string s;
        for (const std::string& l : log_)
            s += l + "\n";
        return s;
    }

private:
    TTranscript t_;
    TAgentReceiver receiver_;
    std::atomic<bool> ended_{false};
    std::mutex logLock_;
    std::vector<std::string> log_;
};

std::string Events(const TTranscript& t) {
    std::string s;
    for (const std::string& e : t.events)
        s += e + ";";
    return s;
}

// One row of a download list and its task, the way the download list runs
// it.
struct TOneRowList {
    TMYDownload row;
    std::atomic<bool> stop{false};
    int repaints = 0;
    std::string folder = testsupport::MakeTempDir("dl-out");

    TDownloadRunContext Context() {
        TDownloadRunContext c;
        c.StopFlag = &stop;
        c.Folder = folder;
        c.ProgramFolder = "/nonexistent/";
        c.AgentProgram = dltest::AgentPath();
        c.Row = [this](int index) { return index == 0 ? &row : nullptr; };
        c.Repaint = [this] { ++repaints; };
        return c;
    }
    ~TOneRowList() { std::filesystem::remove_all(folder); }

    // Runs the row's task to its end (stopping it when it takes too long);
    // returns how many times it started the agent.
    int RunTask(int timeoutMs = 120000) {
        TDownloadTask task(Context(), 0);
        const bool done = PumpUntil([&] { return task.Finished(); }, timeoutMs);
        EXPECT_TRUE(done) << "the task did not end";
        if (!done) stop.store(true);
        PumpUntil([&] { return task.Finished(); }, 30000);
        return task.Runs();
    }
};

std::string FileBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), {});
}

// The back end's partial files in a folder.
std::vector<std::string> PartialFiles(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        const std::string n = e.path().filename().string();
        if (n.find(".part") != std::string::npos || n.find(".ytdl") != std::string::npos) names.push_back(n);
    }
    return names;
}

// Runs the row's task until its download has made progress, then stops it.
void StopInTheMiddle(TOneRowList& list) {
    TDownloadTask task(list.Context(), 0);
    ASSERT_TRUE(PumpUntil([&] { return list.row.download_progress > 0 || task.Finished(); }, 120000));
    ASSERT_FALSE(task.Finished()) << list.row.Progress;
    list.stop.store(true);
    ASSERT_TRUE(PumpUntil([&] { return task.Finished(); }, 30000));
}

} // namespace

class AgentEndToEnd : public ::testing::Test {
protected:
    dltest::TSocketFolder folder_;
    dltest::TLocalWeb web_;
    void SetUp() override { ASSERT_FALSE(web_.Port().empty()) << "the local web server did not start"; }
};

TEST_F(AgentEndToEnd, APageWithAVideoTagAndADirectLinkGiveFormatLines) {
    web_.Page("page.html", "<html><head><title>Title |kelp| with | bar\nand break</title></head><body>"
                           "<video src=\"clip.mp4\" controls></video><a href=\"clip.mp4\">direct</a></body></html>");
    {
        TAnalysis a;
        const TTranscript& t = a.Run(FormatsArgs(0, web_.Url("page.html")));
        ASSERT_GE(t.events.size(), 4u) << Events(t) << a.Log();
        EXPECT_EQ(t.events.front(), "window A");
        EXPECT_EQ(t.events[1], "code 1") << Events(t) << a.Log();
        EXPECT_EQ(t.events.back(), "window 0");
        ASSERT_FALSE(t.lines.empty());
        const auto& f = t.lines[0];
        ASSERT_EQ(f.size(), 14u) << t.texts[0];
        EXPECT_EQ(f[0].find("|kelp|"), std::string::npos);
        EXPECT_NE(f[0].find("with | bar"), std::string::npos) << f[0];
        EXPECT_EQ(f[0].find('\n'), std::string::npos);
        EXPECT_EQ(f[1], "mp4");
        EXPECT_FALSE(f[8].empty()); // the format code
        EXPECT_EQ(f[13], "none");
        // The window reads it without a beep.
        TAnalysisLists lists;
        int beeps = 0;
        TakeFormatLine(lists, f, TLineTexts{"?", "?", "?"}, [&] { ++beeps; });
        EXPECT_EQ(beeps, 0);
        EXPECT_EQ(lists.Formats.at(0).Format, "mp4");
        EXPECT_EQ(lists.Formats.at(0).ID, 0);
    }
    {
        TAnalysis a;
        const TTranscript& t = a.Run(FormatsArgs(0, web_.Url("clip.mp4")));
        ASSERT_GE(t.events.size(), 3u) << Events(t) << a.Log();
        EXPECT_EQ(t.events[1], "code 1") << a.Log();
        ASSERT_FALSE(t.lines.empty());
        EXPECT_EQ(Field(t.lines[0], 1), "mp4");
    }
}

TEST_F(AgentEndToEnd, APlaylistPageWithThreeEntriesGivesThreeEntriesAndTheirDetails) {
    web_.Page("list.html", "<html><head><title>Three clips</title></head><body><video src=\"clip.mp4\"></video>"
                           "<video src=\"clip2.mp4\"></video><video src=\"clip3.mp4\"></video></body></html>");
    TAnalysis a;
    const TTranscript& t = a.Run(FormatsArgs(0, web_.Url("list.html")));
    EXPECT_EQ(Events(t), "window A;code 2;line;line;line;code 4;line;line;line;window 0;") << a.Log();
    ASSERT_EQ(t.lines.size(), 6u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Field(t.lines[i], 8), std::to_string(i + 1));                   // playlist index
        EXPECT_EQ(Field(t.lines[i], 10), web_.Url("list.html"));                  // the entry's page
        EXPECT_EQ(Field(t.lines[3 + i], 6), std::to_string(i)) << t.texts[3 + i]; // detail position
        EXPECT_NE(Field(t.lines[3 + i], 0), "error");
    }
}

TEST_F(AgentEndToEnd, SubtitlesAndVersion) {
    web_.Page("sub.vtt", "WEBVTT\n\n00:00.000 --> 00:00.900\nhello\n");
    web_.Page("subs.html", "<html><body><video src=\"clip.mp4\"><track kind=\"subtitles\" src=\"sub.vtt\" "
                           "srclang=\"de\"><track kind=\"subtitles\" src=\"sub.vtt\" srclang=\"en\"></video>"
                           "</body></html>");
    web_.Page("page.html", "<html><body><video src=\"clip.mp4\"></video></body></html>");
    {
        TAnalysis a;
        const TTranscript& t = a.Run(SubtitlesArgs(0, web_.Url("subs.html")));
        EXPECT_EQ(Events(t), "window A;code 3;line;window 0;") << a.Log();
        ASSERT_EQ(t.texts.size(), 1u);
        // The preferred language first, then the others; every language
        // line holds ", " and its code ends at the first blank.
        EXPECT_EQ(SplitText(t.texts[0], kSubtitleSeparator),
                  (std::vector<std::string>{"Language Formats firstsub", "en en, vtt", "de de, vtt"}));
    }
    {
        TAnalysis a;
        const TTranscript& t = a.Run(SubtitlesArgs(0, web_.Url("page.html")));
        EXPECT_EQ(Events(t), "window A;code 3;line;window 0;") << a.Log();
        ASSERT_EQ(t.texts.size(), 1u);
        EXPECT_EQ(t.texts[0], "Language Formats");
    }
    {
        // A track with a label and no language code: the page's label is
        // the back end's code, blank and all. The list still comes, the
        // code without its blank (a code ends at the first blank).
        web_.Page("labelled.html", "<html><body><video src=\"clip.mp4\"><track kind=\"subtitles\" "
                                   "src=\"sub.vtt\" srclang=\"de\"><track kind=\"subtitles\" src=\"sub.vtt\" "
                                   "label=\"English CC\"></video></body></html>");
        TAnalysis a;
        const TTranscript& t = a.Run(SubtitlesArgs(0, web_.Url("labelled.html")));
        EXPECT_EQ(Events(t), "window A;code 3;line;window 0;") << a.Log();
        ASSERT_EQ(t.texts.size(), 1u);
        EXPECT_EQ(SplitText(t.texts[0], kSubtitleSeparator),
                  (std::vector<std::string>{"Language Formats firstsub", "de de, vtt", "EnglishCC EnglishCC, vtt"}));
    }
    const std::string version = AgentVersionText(dltest::AgentPath());
    EXPECT_EQ(version.rfind("movanta-dl 1 (yt-dlp 20", 0), 0u) << version;
}

TEST_F(AgentEndToEnd, HostileAddressesAreRefusedWithAClearMessage) {
    // The program does not start an agent for them ...
    TAgentProcess p;
    std::string error;
    EXPECT_FALSE(p.Start(dltest::AgentPath(), {"1", "-o/tmp/x", "0", "0"}, error));
    EXPECT_NE(error.find("only http:// and https://"), std::string::npos) << error;
    EXPECT_FALSE(p.Start(dltest::AgentPath(), {"1", "file:///etc/passwd", "0", "0"}, error));
    // ... and the agent refuses them itself: no result, never an option.
    for (const std::string& url : std::vector<std::string>{"--exec=touch /tmp/movanta-pwned",
                                                           "-" + web_.Url("page.html"), "file:///etc/passwd"}) {
        TAnalysis a;
        const TTranscript& t = a.Run(FormatsArgs(0, url));
        EXPECT_EQ(Events(t), "window A;code 0;window 0;") << url;
        EXPECT_NE(a.Log().find("refused address"), std::string::npos) << a.Log();
    }
    TAnalysis d;
    const std::string out = testsupport::MakeTempDir("dl-hostile");
    const TTranscript& t = d.Run(
        VideoDownloadArgs(0, "file:///etc/passwd", TSelector{{"best"}}, "/x/Data1", out + "n.%(ext)s", "", "", ""));
    EXPECT_EQ(Events(t), "window A;code 99;window 0;") << d.Log();
    EXPECT_TRUE(std::filesystem::is_empty(out));
    EXPECT_FALSE(std::filesystem::exists("/tmp/movanta-pwned"));
    std::filesystem::remove_all(out);
}

TEST_F(AgentEndToEnd, ADownloadThroughTheTaskThreadFinishesWithTheFileInTheFolder) {
    web_.Page("sub.vtt", "WEBVTT\n\n00:00.000 --> 00:00.900\nhello\n");
    web_.Page("page.html", "<html><head><title>Clip</title></head><body><video src=\"clip.mp4\">"
                           "<track kind=\"subtitles\" src=\"sub.vtt\" srclang=\"en\"></video></body></html>");
    TOneRowList list;
    list.row.URL = web_.Url("page.html");
    list.row.sub = "en";
    list.row.OutName = "50% of %(id)s | take";
    list.row.Ext = "mp4";
    list.row.Size = "--";
    // A file of that name that is already there is kept.
    dltest::WriteFile(list.folder + "50% of %(id)s _ take.mp4", "the user's own file");
    EXPECT_EQ(list.RunTask(), 1);
    EXPECT_EQ(list.row.State, tsDone);
    EXPECT_FLOAT_EQ(list.row.download_progress, 100.0f);
    EXPECT_EQ(list.row.Progress, shell::LanList().GetLanText("string_0504"));
    const std::string file = list.folder + "50% of %(id)s _ take_1.mp4";
    EXPECT_EQ(shell::LastOutputFile, file);
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(std::filesystem::file_size(file), std::filesystem::file_size(testsupport::FixtureDir() + "dl_clip.mp4"));
    std::ifstream mine(list.folder + "50% of %(id)s _ take.mp4");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(mine)), {}), "the user's own file");
    EXPECT_GT(list.repaints, 0);
    // The subtitles beside it, and nothing else was written.
    EXPECT_TRUE(std::filesystem::exists(list.folder + "50% of %(id)s _ take_1.en.vtt"));
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(list.folder))
        files += e.is_regular_file() ? 1 : 100;
    EXPECT_EQ(files, 3);
}

TEST_F(AgentEndToEnd, AnUndetailedPlaylistEntryIsReadFirstThenDownloaded) {
    web_.Page("list.html", "<html><head><title>Three clips</title></head><body><video src=\"clip.mp4\"></video>"
                           "<video src=\"clip2.mp4\"></video><video src=\"clip3.mp4\"></video></body></html>");
    TOneRowList list;
    list.row.URL = web_.Url("list.html");
    list.row.OutName = "entry";
    list.row.Ext = "mp4";
    list.row.playlist_index = "2";
    list.row.code1 = "bv*[ext=mp4]+ba[ext=m4a]/b[ext=mp4]/bv*+ba/b";
    list.row.sub = "en";
    EXPECT_EQ(list.RunTask(), 2); // the information run and the download
    EXPECT_EQ(list.row.State, tsDone);
    EXPECT_NE(list.row.OutName.find("Three clips"), std::string::npos) << list.row.OutName;
    EXPECT_TRUE(std::filesystem::exists(shell::LastOutputFile)) << shell::LastOutputFile;
    EXPECT_EQ(shell::LastOutputFile.rfind(list.folder, 0), 0u);
}

TEST_F(AgentEndToEnd, AStopInTheMiddleEndsTheAgentAndEverythingItStarted) {
    TOneRowList list;
    list.row.URL = web_.Url("slow/clip.mp4"); // served a little at a time
    list.row.OutName = "slow";
    list.row.Ext = "mp4";
    list.row.Size = "--";
    pid_t agent = 0;
    {
        TDownloadTask task(list.Context(), 0);
        ASSERT_TRUE(PumpUntil(
            [&] {
                agent = agent ? agent : task.AgentPid();
                return list.row.download_progress > 0 || task.Finished();
            },
            120000));
        ASSERT_FALSE(task.Finished()) << list.row.Progress;
        ASSERT_GT(agent, 1);
        EXPECT_TRUE(dltest::GroupAlive(agent));
        list.stop.store(true);
        ASSERT_TRUE(PumpUntil([&] { return task.Finished(); }, 30000));
        std::string log;
        for (const std::string& l : task.AgentLog())
            log += l + "\n";
        EXPECT_NE(log.find("stop requested"), std::string::npos) << log;
    }
    EXPECT_EQ(list.row.State, tsFailed);
    EXPECT_EQ(list.row.Progress, shell::LanList().GetLanText("string_0506"));
    EXPECT_FALSE(dltest::GroupAlive(agent));
    EXPECT_FALSE(std::filesystem::exists(list.folder + "slow.mp4"));
}

TEST_F(AgentEndToEnd, AVideoThatCannotBeDownloadedIsNotRetried) {
    TOneRowList list;
    list.row.URL = web_.Url("missing.html"); // 404: nothing to download
    list.row.OutName = "gone";
    list.row.Ext = "mp4";
    list.row.code1 = "18";
    EXPECT_EQ(list.RunTask(), 1);
    EXPECT_EQ(list.row.State, tsNotDownloadable);
    // The row keeps its name and says why.
    EXPECT_EQ(list.row.OutName, "gone");
    EXPECT_EQ(list.row.Progress.rfind(shell::LanList().GetLanText("string_0666"), 0), 0u) << list.row.Progress;
    EXPECT_NE(list.row.Progress.find("404"), std::string::npos) << list.row.Progress;
}

TEST_F(AgentEndToEnd, AStoppedPlaylistEntryDownloadEndsTheAgentsProcessGroup) {
    web_.Page("slowlist.html", "<html><head><title>Slow</title></head><body><video src=\"slow/clip.mp4\"></video>"
                               "<video src=\"slow/clip2.mp4\"></video></body></html>");
    TOneRowList list;
    list.row.URL = web_.Url("slowlist.html");
    list.row.OutName = "slow entry";
    list.row.Ext = "mp4";
    list.row.playlist_index = "1";
    list.row.code1 = "bv*[ext=mp4]+ba[ext=m4a]/b[ext=mp4]/bv*+ba/b";
    pid_t agent = 0;
    {
        TDownloadTask task(list.Context(), 0);
        ASSERT_TRUE(PumpUntil([&] { return list.row.download_progress > 0 || task.Finished(); }, 120000));
        ASSERT_FALSE(task.Finished()) << list.row.Progress;
        agent = task.AgentPid();
        ASSERT_TRUE(dltest::GroupAlive(agent));
        list.stop.store(true);
        ASSERT_TRUE(PumpUntil([&] { return task.Finished(); }, 30000));
    }
    EXPECT_EQ(list.row.State, tsFailed);
    EXPECT_FALSE(dltest::GroupAlive(agent));
}

TEST(AgentStop, NoSignalReachesProcessOneOurselvesOrAProcessWeDidNotStart) {
    dltest::TSocketFolder folder;
    EXPECT_FALSE(MayEndProcess(0));
    EXPECT_FALSE(MayEndProcess(1));
    EXPECT_FALSE(MayEndProcess(-1));
    EXPECT_FALSE(MayEndProcess(::getpid()));
    EXPECT_FALSE(MayEndProcess(::getppid()));
    // A window of our own: its listener is this process, which is spared.
    TAgentReceiver own([](const TAgentFrame&) { return 0; });
    ASSERT_TRUE(own.Ok());
    EXPECT_FALSE(KillProcessOfWindow(own.Handle()));
    EXPECT_FALSE(KillProcessOfWindow(0));
    EXPECT_FALSE(KillProcessOfWindow(123456789)); // no such window
    StopListAgent(0);
    StopAnalysisAgent(0);
    EXPECT_FALSE(KillStartedAgents()); // none running
}

TEST(DownloadTaskRuns, AnAgentThatEndsWithoutAReportFailsItsRunInsteadOfWaitingForEver) {
    dltest::TSocketFolder folder;
    TOneRowList list;
    list.row.URL = "https://127.0.0.1:9/none";
    list.row.OutName = "never";
    list.row.Ext = "mp4";
    TDownloadRunContext c = list.Context();
    c.AgentProgram = "/bin/true"; // ends at once and reports nothing
    // Between two runs a pause that doubles from 1 s up to 30 s (recorded
    // here, not waited for).
    std::vector<uint32_t> pauses;
    // What the row says during each pause (set on the main thread before
    // the pause begins).
    std::vector<std::string> shown;
    c.Pause = [&](uint32_t ms) {
        pauses.push_back(ms);
        shown.push_back(list.row.Progress);
    };
    int runs = 0;
    {
        TDownloadTask task(c, 0);
        const bool done = PumpUntil([&] { return task.Finished(); }, 120000);
        if (!done) list.stop.store(true);
        EXPECT_TRUE(done);
        PumpUntil([&] { return task.Finished(); }, 30000);
        runs = task.Runs();
    }
    EXPECT_EQ(runs, kMaxRuns);
    ASSERT_EQ(pauses.size(), size_t(kMaxRuns - 1));
    EXPECT_EQ(std::vector<uint32_t>(pauses.begin(), pauses.begin() + 7),
              (std::vector<uint32_t>{1000, 2000, 4000, 8000, 16000, 30000, 30000}));
    EXPECT_EQ(pauses.back(), 30000u);
    // Each pause says that the run failed and which try comes next.
    ASSERT_EQ(shown.size(), size_t(kMaxRuns - 1));
    for (size_t k : {size_t(0), size_t(1), shown.size() - 1}) {
        // (No language table is loaded here: the task's own English text.)
        std::string want = shell::LanList().GetLanText("DownloadRetrying");
        if (want.empty()) want = "Failed, retrying (try %d of %d)";
        for (int v : {int(k) + 2, kMaxRuns})
            want.replace(want.find("%d"), 2, std::to_string(v));
        EXPECT_EQ(shown[k], want);
    }
    EXPECT_TRUE(list.row.TimeString.empty()) << list.row.TimeString;
    EXPECT_EQ(list.row.State, tsFailed);
    EXPECT_EQ(list.row.Progress, shell::LanList().GetLanText("string_0503"));
}

TEST(AgentStop, TheShippedAgentIsInstalledWhenNoneIsThereAndAnInstalledOneIsKept) {
    const std::string config = testsupport::MakeTempDir("dl-install");
    const std::string saved = shell::ConfigDir;
    shell::ConfigDir = config;
    SetShippedAgentFile(dltest::AgentPath());
    std::string error;
    ASSERT_EQ(AgentFile(), config + "Bin/dl");
    ASSERT_TRUE(EnsureAgentInstalled(error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat(AgentFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(std::filesystem::file_size(AgentFile()), std::filesystem::file_size(dltest::AgentPath()));
    EXPECT_EQ(AgentVersionText(AgentFile()).rfind("movanta-dl 1 (yt-dlp ", 0), 0u);
    // An installed agent (an update) is not replaced by the shipped one.
    ASSERT_TRUE(InstallAgentBytes(AgentFile(), "#!/bin/sh\necho movanta-dl 2 \\(yt-dlp x\\)\n", error)) << error;
    ASSERT_TRUE(EnsureAgentInstalled(error));
    EXPECT_EQ(AgentVersionText(AgentFile()), "movanta-dl 2 (yt-dlp x)");
    // Nothing shipped and nothing installed: a clear reason.
    std::filesystem::remove(AgentFile());
    SetShippedAgentFile(config + "missing/dl");
    EXPECT_FALSE(EnsureAgentInstalled(error));
    EXPECT_NE(error.find("none shipped"), std::string::npos) << error;
    // No temporary file is left in the folder.
    for (const auto& e : std::filesystem::directory_iterator(config + "Bin"))
        ADD_FAILURE() << "left behind: " << e.path();
    SetShippedAgentFile("");
    shell::ConfigDir = saved;
    std::filesystem::remove_all(config);
}

// The agent lives in the user's data folder; one left in the config folder
// by an earlier version is moved there, or still used where it is when the
// data folder cannot be made.
TEST(AgentPlace, TheDataFolderHoldsTheAgentAndAnOldOneIsMoved) {
    const std::string root = testsupport::MakeTempDir("dl-place");
    const std::string savedConfig = shell::ConfigDir, savedData = shell::DataDir;
    shell::ConfigDir = root + "config/";
    shell::DataDir = root + "data/movanta/";
    EXPECT_EQ(AgentFile(), root + "data/movanta/dl") << "nothing anywhere: the new place";
    std::filesystem::create_directories(root + "config/Bin");
    dltest::WriteFile(root + "config/Bin/dl", "#!/bin/sh\necho movanta-dl 3 \\(yt-dlp y\\)\n");
    ::chmod((root + "config/Bin/dl").c_str(), 0755);
    EXPECT_EQ(AgentFile(), root + "data/movanta/dl");
    EXPECT_FALSE(std::filesystem::exists(root + "config/Bin/dl")) << "moved, not copied";
    EXPECT_EQ(AgentVersionText(AgentFile()), "movanta-dl 3 (yt-dlp y)");
    // A data folder that cannot be made: the old agent is still run.
    std::filesystem::rename(root + "data/movanta/dl", root + "config/Bin/dl");
    dltest::WriteFile(root + "file", "x");
    shell::DataDir = root + "file/movanta/";
    EXPECT_EQ(AgentFile(), root + "config/Bin/dl");
    shell::ConfigDir = savedConfig;
    shell::DataDir = savedData;
    std::filesystem::remove_all(root);
}

TEST(AgentStop, KillingAnAgentEndsTheChildrenItStartedToo) {
    const std::string d = testsupport::MakeTempDir("dl-children");
    const std::string agent = d + "dl";
    dltest::WriteFile(agent, "#!/bin/sh\nsleep 300 &\nsleep 300 &\nwait\n");
    ::chmod(agent.c_str(), 0755);
    for (int round = 0; round < 3; ++round) {
        TAgentProcess p;
        std::string error;
        ASSERT_TRUE(p.Start(agent, {"1", "https://127.0.0.1:9/x", "0", "0"}, error)) << error;
        ASSERT_TRUE(PumpUntil(
            [&] {
                if (p.Pid() <= 0) return false;
                int members = 0;
                for (const auto& e : std::filesystem::directory_iterator("/proc")) {
                    const pid_t pid = std::atoi(e.path().filename().c_str());
                    if (pid > 0 && ::getpgid(pid) == p.Pid()) ++members;
                }
                return members >= 3; // the agent and its two children
            },
            20000));
        const pid_t group = p.Pid();
        EXPECT_TRUE(p.Running());
        p.Kill();
        EXPECT_FALSE(p.Running());
        // The children got their SIGKILL with the agent; on a loaded machine
        // the kernel may take a moment to finish them.
        EXPECT_TRUE(PumpUntil([&] { return !dltest::GroupAlive(group); }, 5000));
    }
    std::filesystem::remove_all(d);
}

TEST_F(AgentEndToEnd, APartialFileIsResumedOnlyByTheRetryOfTheRowThatMadeIt) {
    // Another video than the clip, served with byte ranges (a back end that
    // resumes someone else's partial file gets exactly the tail it asks for).
    const std::string other = testsupport::MakeFixture(
        "dl_other.mp4", "-f lavfi -i testsrc2=size=96x64:rate=10:duration=2 -c:v mpeg4 -q:v 2");
    web_.Page("other.mp4", FileBytes(other));
    const std::string clip = FileBytes(testsupport::FixtureDir() + "dl_clip.mp4");
    TOneRowList a;
    a.row.URL = web_.Url("slow/clip.mp4");
    a.row.OutName = "same";
    a.row.Ext = "mp4";
    a.row.Size = "--";
    StopInTheMiddle(a);
    ASSERT_EQ(a.row.State, tsFailed);
    const std::string part = a.folder + "same.mp4.part";
    ASSERT_TRUE(std::filesystem::exists(part)) << "the stopped download left no partial file";
    const std::string begun = FileBytes(part);
    ASSERT_FALSE(begun.empty());
    ASSERT_LT(begun.size(), clip.size());

    // A new row of the same name in the same folder takes another name and
    // its own video's bytes only; the stopped row's partial file stays.
    TOneRowList b;
    std::filesystem::remove_all(b.folder);
    b.folder = a.folder;
    b.row.URL = web_.Url("range/other.mp4");
    b.row.OutName = "same";
    b.row.Ext = "mp4";
    EXPECT_EQ(b.RunTask(), 1);
    ASSERT_EQ(b.row.State, tsDone) << b.row.Progress;
    EXPECT_EQ(b.row.OutName, "same_1");
    EXPECT_EQ(shell::LastOutputFile, a.folder + "same_1.mp4");
    EXPECT_TRUE(FileBytes(a.folder + "same_1.mp4") == FileBytes(other)) << "the new row took other bytes";
    // (The back end looks at a direct address once before it downloads it.)
    EXPECT_EQ(web_.Read("ranges.log").find("bytes="), std::string::npos) << "the new row resumed a partial file";
    EXPECT_TRUE(FileBytes(part) == begun) << "the stopped row's partial file was touched";

    // The stopped row's retry resumes its own partial file (the same video,
    // here served with byte ranges) and finishes it whole.
    a.stop.store(false);
    a.row.State = tsWaiting;
    a.row.URL = web_.Url("range/clip.mp4");
    EXPECT_EQ(a.RunTask(), 1);
    ASSERT_EQ(a.row.State, tsDone) << a.row.Progress;
    EXPECT_EQ(a.row.OutName, "same");
    const std::string ranges = web_.Read("ranges.log");
    const std::string resumed = "\nbytes=" + std::to_string(begun.size()) + "-\n";
    EXPECT_TRUE(ranges.size() > resumed.size() &&
                ranges.compare(ranges.size() - resumed.size(), resumed.size(), resumed) == 0)
        << ranges;
    EXPECT_TRUE(FileBytes(a.folder + "same.mp4") == clip);
    EXPECT_EQ(PartialFiles(a.folder), std::vector<std::string>{});
}

TEST_F(AgentEndToEnd, ASubtitlesProgressIsNotTheRows) {
    // The subtitle arrives whole; the video itself is missing (404: not
    // downloadable). The row neither shows the subtitle's size nor counts
    // its 100 % as a finished download.
    web_.Page("sub.vtt", "WEBVTT\n\n00:00.000 --> 00:00.900\nhello\n");
    web_.Page("nofile.html", "<html><head><title>Gone</title></head><body><video src=\"missing.mp4\">"
                             "<track kind=\"subtitles\" src=\"sub.vtt\" srclang=\"en\"></video></body></html>");
    TOneRowList list;
    list.row.URL = web_.Url("nofile.html");
    list.row.OutName = "with subtitles";
    list.row.Ext = "mp4";
    list.row.Size = "--";
    list.row.sub = "en";
    EXPECT_EQ(list.RunTask(), 1);
    EXPECT_TRUE(std::filesystem::exists(list.folder + "with subtitles.en.vtt")) << "the subtitle was not fetched";
    EXPECT_EQ(list.row.State, tsNotDownloadable) << list.row.Progress;
    EXPECT_EQ(list.row.Size, "--");
    EXPECT_FLOAT_EQ(list.row.download_progress, 0.0f);
    EXPECT_FALSE(std::filesystem::exists(list.folder + "with subtitles.mp4"));
}

TEST_F(AgentEndToEnd, AFailingAddressIsRerunAfterPausesThatGrow) {
    web_.Page("failing.html", "<html><head><title>Failing</title></head><body>"
                              "<video src=\"fail/clip.mp4\"></video></body></html>");
    TOneRowList list;
    list.row.URL = web_.Url("failing.html");
    list.row.OutName = "failing";
    list.row.Ext = "mp4";
    // The task's clock: the pauses are recorded, not waited for; the third
    // one is cut short by a stop.
    std::vector<uint32_t> pauses;
    TDownloadRunContext c = list.Context();
    c.Pause = [&](uint32_t ms) {
        pauses.push_back(ms);
        if (pauses.size() == 3) list.stop.store(true);
    };
    int runs = 0;
    {
        TDownloadTask task(c, 0);
        ASSERT_TRUE(PumpUntil([&] { return task.Finished(); }, 180000));
        runs = task.Runs();
    }
    EXPECT_EQ(pauses, (std::vector<uint32_t>{1000, 2000, 4000}));
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(list.row.State, tsFailed);
    EXPECT_EQ(list.row.Progress, shell::LanList().GetLanText("string_0506"));
    EXPECT_FALSE(web_.Read("fail.log").empty()) << "the failing address was not asked";
}
