// One running download: the receiver of its agent's messages and the task
// thread that runs the agent for one row of the download list, with its
// retries and its outcome (the logic of the hidden task window TForm_python).
//
// The task thread never touches a row, LastOutputFile or the list's picture
// itself: every such step runs on the main thread (plat::Synchronize). It
// reads only the receiver's values (atomics, and the information line's
// texts under their lock after the code has changed) and the stop flag.
#pragma once

#include "downloader/core/AgentIpc.h"
#include "downloader/core/AgentProcess.h"
#include "downloader/core/AgentProtocol.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

struct TMYDownload;

namespace dl {

// Task states of a row.
enum : int32_t { tsWaiting = 0, tsDone = 2, tsFailed = 3, tsNotDownloadable = 4 };

constexpr int kMaxRuns = 100;
constexpr size_t kMaxNameChars = 100;
// A file name's UTF-8 bytes at most (the system's limit is 255; the back
// end adds suffixes such as ".f137.mp4.part").
constexpr size_t kMaxNameBytes = 200;

// The three sites with rules of their own (settings; tests use invented
// hosts): a per-height site (its address prefix in capitals, compared with
// the address in capitals), an audio site (a host + "/", anywhere, exact
// case) and a dated site (scheme + host, anywhere, exact case).
struct TSiteRules {
    std::string PerHeightPrefix = "HTTPS://WWW.YOUTUBE.COM/";
    std::string AudioSite = "soundcloud.com/";
    std::string DatedSite = "https://www.tiktok.com";
};
TSiteRules& SiteRules();

// Every "/", "\", ":", "*", "?", double quote, "<", ">" and "|" made "_".
std::string CleanName(const std::string& title);
// The file name of a row: cut to 100 characters and to kMaxNameBytes at a
// character boundary, cleaned, without CR and LF (also used for the name
// of an information run, so both namings follow one rule).
std::string TaskFileName(const std::string& outName);
// A name under which folder + name + "." + ext does not exist yet and that
// no other download uses: name, then name_1, name_2, ... (an existing file
// is never deleted). A name is taken by the finished file, by the back
// end's partial files of that name (a stopped download's "name.ext.part",
// "name.f137.mp4.part", "name.mp4.ytdl", ...: the back end resumes any
// such file it finds, so a new download of that name would carry another
// video's first bytes; likewise a format fetched whole but not merged yet,
// "name.f137.mp4", and a merge's output, "name.temp.mp4") and by another
// row's claim (below). The partial
// files that the row `owner` claimed in that folder do not take the name:
// the retry of the row that made them resumes them.
std::string UniqueFileName(const std::string& folder, const std::string& name, const std::string& ext,
                           int32_t owner = 0);
// Whether `folder` holds partial files of the back end under `name`.
bool HasPartialFiles(const std::string& folder, const std::string& name);

// The file names the rows' downloads use, for as long as the program runs
// (main thread only). A row's task claims folder + name before its agent
// runs; the row's `ID` (0 until then) is given a number of its own on its
// first claim and identifies the claim afterwards.
void ClaimFileName(TMYDownload& row, const std::string& folder, const std::string& name);
// The row's claim (empty texts when it has none).
struct TFileClaim {
    std::string Folder, Name;
};
TFileClaim ClaimOf(const TMYDownload& row);
// A finished row: its claim goes, its files stay.
void ReleaseFileName(const TMYDownload& row);
// A row renamed, removed or cleared: its claim goes and the partial files
// it left are deleted (no other download can resume them).
void DiscardPartialFiles(const TMYDownload& row);

// The pause before the next run after `failedRuns` failed ones: 1 s,
// doubling with each failure, at most 30 s.
uint32_t RetryPauseMs(int failedRuns);

// The format selector of a row.
TSelector FormatSelector(const TMYDownload& row, const std::string& noLanguageText);

// "UTC calendar fields read as local time" of a time stamp, as the file date
// of the dated site (seconds since 1970). False when it is no number.
bool SetFileDateFromTimestamp(const std::string& file, const std::string& timestamp);

// What a task sees of its download list.
struct TDownloadRunContext {
    // The list's stop flag (true: stop); outlives every task.
    const std::atomic<bool>* StopFlag = nullptr;
    // D and P, each with a trailing '/'.
    std::string Folder;
    std::string ProgramFolder;
    // The agent to run (default: AgentFile()).
    std::string AgentProgram;
    // Main thread only: the row at an index (null when there is none) and
    // the list's repaint.
    std::function<TMYDownload*(int index)> Row;
    std::function<void()> Repaint;
    // Main thread only: makes the picture file (any format the platform's
    // reader knows) the row's 170 x 113 thumbnail (the window part; may be
    // empty: no thumbnails).
    std::function<void(TMYDownload& row, const std::string& file)> LoadThumbnail;
    // The task thread's pause of `ms` between two runs (RetryPauseMs);
    // empty: a real pause that a stop ends early. Tests put a clock of
    // their own here.
    std::function<void(uint32_t ms)> Pause;
    // The most runs of a row (0: kMaxRuns). Tests make it small.
    int MaxRuns = 0;
};

class TDownloadTask {
public:
    // On the main thread: makes the receiver and starts the task thread for
    // the row at `index`.
    TDownloadTask(TDownloadRunContext context, int index);
    // Waits for the task thread (which ends soon once the stop flag is set);
    // on the main thread it keeps running hand-overs while it waits.
    ~TDownloadTask();
    TDownloadTask(const TDownloadTask&) = delete;
    TDownloadTask& operator=(const TDownloadTask&) = delete;

    int Index() const { return index_; }
    // The receiving window's handle while the task runs; 0 once it has ended
    // (the task window's Tag).
    int32_t Tag() const { return tag_.load(); }
    bool Finished() const { return tag_.load() == 0; }
    int32_t Handle() const { return receiver_->Handle(); }
    TReceiverState& State() { return state_; }
    // How many times the agent was started (information runs included).
    int Runs() const { return runs_.load(); }
    // The running agent's process id (0 when none has started).
    pid_t AgentPid() const { return agent_.Pid(); }
    // The agent's log of the last run.
    std::vector<std::string> AgentLog() const;

private:
    int64_t OnMessage(const TAgentFrame& f); // main thread
    void Run();                              // the task thread
    bool Stopped() const;
    bool WaitFor(const std::function<bool()>& done, uint32_t periodMs);
    bool OnMain(const std::function<void(TMYDownload&)>& fn);
    bool StartAgent(const std::vector<std::string>& args);
    void PauseBeforeRun(int failedRuns);

    // What the task takes from its row, and the output name it claims.
    struct TRowFacts {
        std::string OutName, Ext, URL, index, code1, sub, languageName, languageTitle, timestamp;
        bool hasPicture = false;
        TSelector F;
        std::string name;  // the claimed output name
        std::string templ; // the back end's output template of it
    };
    // The steps of Run: the row's facts and its name; an undetailed
    // playlist entry's facts (the information run) and its thumbnail; the
    // format selector; one download run and its outcome on the row (the
    // row's state after it, -1 when the run failed and may be repeated).
    void MakeName(TRowFacts& r, const std::string& outName, TMYDownload& row);
    bool TakeRow(TRowFacts& r);
    void ReadEntryFacts(TRowFacts& r, int32_t window);
    void FetchThumbnail(const std::string& thumbnails);
    void ChooseFormat(TRowFacts& r);
    void MarkStopped();
    int32_t DownloadOnce(const TRowFacts& r, int32_t window, int run);
    // An exception that ended the task thread: logged and shown on the row.
    void ReportFailure(const std::string& what);

    TDownloadRunContext ctx_;
    int index_;
    TReceiverState state_;
    std::unique_ptr<TAgentReceiver> receiver_;
    TAgentProcess agent_;
    std::atomic<int32_t> tag_{0};
    std::atomic<int> runs_{0};
    std::thread thread_;
    std::atomic<bool> done_{false};
    mutable std::mutex logLock_;
    std::vector<std::string> lastLog_;
};

} // namespace dl
