#include "downloader/core/DownloadTask.h"

#include "downloader/core/NewDownload.h"
#include "media/FFDecode.h"
#include "platform/Bitmap.h"
#include "platform/Files.h"
#include "platform/MainThread.h"
#include "platform/Text.h"
#include "platform/Threads.h"
#include "shell/model/CommonWindows.h"
#include "shell/model/LanTable.h"
#include "shell/model/MyType.h"
#include "shell/model/WebUtils.h"

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <sys/time.h>

namespace dl {

TSiteRules& SiteRules() {
    static TSiteRules rules;
    return rules;
}

std::string CleanName(const std::string& title) {
    std::string s = title;
    for (char& c : s)
        if (std::strchr("/\\:*?\"<>|", c) && c != 0) c = '_';
    return s;
}

namespace {

// The first `chars` characters of UTF-8 text, at most `bytes` bytes, never
// splitting a character.
std::string CutUtf8(const std::string& s, size_t chars, size_t bytes) {
    size_t i = 0, n = 0;
    while (i < s.size() && n < chars) {
        size_t len = 1;
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0xF0)
            len = 4;
        else if (c >= 0xE0)
            len = 3;
        else if (c >= 0xC0)
            len = 2;
        if (i + len > s.size() || i + len > bytes) break;
        i += len;
        ++n;
    }
    return s.substr(0, i);
}

std::string TaskText(const char* key) {
    return shell::LanList().GetLanText(key);
}

std::string Upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

} // namespace

std::string TaskFileName(const std::string& outName) {
    std::string s = CleanName(CutUtf8(outName, kMaxNameChars, kMaxNameBytes));
    s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n'; }), s.end());
    return s;
}

namespace {

// The claims of the rows (by their ID) and the next ID to give.
std::map<int32_t, TFileClaim>& Claims() {
    static std::map<int32_t, TFileClaim> claims;
    return claims;
}
int32_t gLastClaimId = 0;

bool EndsWith(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// A short extension: 1 to 5 letters or digits.
bool IsShortExt(const std::string& s) {
    return !s.empty() && s.size() <= 5 &&
           std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

// A file of the folder that the back end keeps while it downloads `name`:
// "name." + anything + ".part" or ".ytdl", a fragment ("...part-Frag7"),
// a format it has fetched whole but not merged yet ("name.f137.mp4") or
// the merge's output ("name.temp.mp4"); each of them would be taken up
// again by a download of that name.
bool IsPartialFileOf(const std::string& file, const std::string& name) {
    if (file.size() <= name.size() + 1 || file.compare(0, name.size(), name) != 0 || file[name.size()] != '.')
        return false;
    const std::string rest = file.substr(name.size());
    if (EndsWith(rest, ".part") || EndsWith(rest, ".ytdl") || rest.find(".part-Frag") != std::string::npos) return true;
    // ".f" + a format id + "." + extension, or ".temp." + extension.
    const size_t dot = rest.find('.', 1);
    if (dot == std::string::npos || rest.find('.', dot + 1) != std::string::npos) return false;
    const std::string middle = rest.substr(1, dot - 1), ext = rest.substr(dot + 1);
    if (!IsShortExt(ext)) return false;
    if (middle == "temp") return true;
    // (Not a finished subtitle such as "name.fr.vtt".)
    for (const char* sub : {"vtt", "srt", "ass", "ssa", "ttml", "srv1", "srv2", "srv3", "json3", "lrc", "dfxp"})
        if (ext == sub) return false;
    return middle.size() >= 2 && middle[0] == 'f' && middle.find(' ') == std::string::npos;
}

std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    return names;
}

bool SameFolder(const std::string& a, const std::string& b) {
    return plat::IncludeTrailingPathDelimiter(a) == plat::IncludeTrailingPathDelimiter(b);
}

} // namespace

bool HasPartialFiles(const std::string& folder, const std::string& name) {
    for (const std::string& f : FolderEntries(folder))
        if (IsPartialFileOf(f, name)) return true;
    return false;
}

std::string UniqueFileName(const std::string& folder, const std::string& name, const std::string& ext, int32_t owner) {
    const std::vector<std::string> entries = FolderEntries(folder);
    auto taken = [&](const std::string& candidate) {
        if (plat::FileExists(folder + candidate + "." + ext)) return true;
        for (const auto& [id, claim] : Claims())
            if (claim.Name == candidate && SameFolder(claim.Folder, folder))
                return id != owner; // the row's own claim: its partial files are its own
        for (const std::string& f : entries)
            if (IsPartialFileOf(f, candidate)) return true;
        return false;
    };
    std::string candidate = name;
    for (int k = 1; taken(candidate) && k < 10000; ++k)
        candidate = name + "_" + std::to_string(k);
    return candidate;
}

void ClaimFileName(TMYDownload& row, const std::string& folder, const std::string& name) {
    if (row.ID == 0 || row.ID > gLastClaimId) row.ID = ++gLastClaimId;
    Claims()[row.ID] = TFileClaim{plat::IncludeTrailingPathDelimiter(folder), name};
}

TFileClaim ClaimOf(const TMYDownload& row) {
    const auto it = row.ID == 0 ? Claims().end() : Claims().find(row.ID);
    return it == Claims().end() ? TFileClaim{} : it->second;
}

void ReleaseFileName(const TMYDownload& row) {
    if (row.ID != 0) Claims().erase(row.ID);
}

void DiscardPartialFiles(const TMYDownload& row) {
    const TFileClaim claim = ClaimOf(row);
    ReleaseFileName(row);
    if (claim.Name.empty()) return;
    for (const std::string& f : FolderEntries(claim.Folder)) {
        if (!IsPartialFileOf(f, claim.Name)) continue;
        // "a.b.mp4.part" of another row named "a.b" is not this row's ("a").
        bool others = false;
        for (const auto& [id, c] : Claims())
            others = others || (SameFolder(c.Folder, claim.Folder) && c.Name.size() > claim.Name.size() &&
                                IsPartialFileOf(f, c.Name));
        if (!others) plat::DeleteFile(claim.Folder + f);
    }
}

uint32_t RetryPauseMs(int failedRuns) {
    if (failedRuns <= 0) return 0;
    return failedRuns > 5 ? 30000u : std::min(30000u, 1000u << (failedRuns - 1));
}

TSelector FormatSelector(const TMYDownload& row, const std::string& noLanguageText) {
    TSelector f;
    const std::string& code1 = row.code1;
    if (!code1.empty()) {
        std::string sel = code1;
        std::string lang;
        if (!row.language_name.empty() && row.language_name != noLanguageText)
            lang = "[language=" + row.language_name + "]";
        if (!row.code2.empty()) {
            const std::string audio = row.Ext == "webm" ? "+bestaudio[ext=webm]" : "+bestaudio[ext=m4a]";
            sel = code1 + audio + lang + "/" + code1 + "+bestaudio" + lang;
        }
        const std::string& prefix = SiteRules().PerHeightPrefix;
        const size_t x = row.Resolution.find('x');
        if (!prefix.empty() && Upper(row.URL).rfind(prefix, 0) == 0 && x != std::string::npos)
            sel = "bestvideo[height=" + row.Resolution.substr(x + 1) + "]+bestaudio/best";
        f.Args = {sel};
    } else {
        f.Args = {"-f", "best[height<=1080][ext=mp4]"};
    }
    if (!SiteRules().AudioSite.empty() && plat::ContainsText(row.URL, SiteRules().AudioSite) &&
        !row.playlist_index.empty())
        f.Args = {"best"};
    return f;
}

bool SetFileDateFromTimestamp(const std::string& file, const std::string& timestamp) {
    bool ok = false;
    const double v = ReadDecimal(timestamp, &ok);
    // A stamp past any calendar (an agent line may carry one) sets nothing.
    if (!ok || !(v > -1e15 && v < 1e15)) return false;
    const time_t t = static_cast<time_t>(v);
    std::tm utc{};
    if (!::gmtime_r(&t, &utc)) return false;
    utc.tm_isdst = -1;
    const time_t local = std::mktime(&utc); // the UTC fields read as local time
    if (local == static_cast<time_t>(-1)) return false;
    timeval times[2] = {{local, 0}, {local, 0}};
    return ::utimes(file.c_str(), times) == 0;
}

// --- the task ---------------------------------------------------------------------------

TDownloadTask::TDownloadTask(TDownloadRunContext context, int index) : ctx_(std::move(context)), index_(index) {
    if (ctx_.AgentProgram.empty()) ctx_.AgentProgram = AgentFile();
    receiver_ = std::make_unique<TAgentReceiver>([this](const TAgentFrame& f) { return OnMessage(f); });
    tag_.store(receiver_->Ok() ? receiver_->Handle() : -1);
    thread_ = std::thread([this] {
        try {
            Run();
        } catch (const std::exception& e) {
            ReportFailure(e.what());
        } catch (...) {
            ReportFailure("unknown error");
        }
        tag_.store(0);
        done_.store(true);
        plat::WakeMainThread();
    });
}

TDownloadTask::~TDownloadTask() {
    // The thread may wait for a hand-over: keep running them until it ends.
    while (!done_.load()) {
        if (plat::IsMainThread())
            plat::CheckSynchronize(5);
        else
            plat::Sleep(5);
    }
    if (thread_.joinable()) thread_.join();
    agent_.Kill();
}

std::vector<std::string> TDownloadTask::AgentLog() const {
    std::lock_guard<std::mutex> lk(logLock_);
    return lastLog_;
}

int64_t TDownloadTask::OnMessage(const TAgentFrame& f) {
    if (f.Msg == WM_PYTHON) {
        state_.OnPython(f.WParam, f.LParam);
        return 0;
    }
    if (f.Msg != WM_COPYDATA || f.DwData != kTextLineKind) return 0;
    const std::string text = PayloadToText(f.Payload);
    // A line still on its way when the list was stopped does not write
    // over the row's "Stopped".
    if (state_.s_process.load() >= 0 && !Stopped()) {
        if (TMYDownload* row = ctx_.Row ? ctx_.Row(index_) : nullptr) {
            ApplyProgressLine(*row, SplitText(text, kProgressSeparator));
            if (ctx_.Repaint) ctx_.Repaint();
        }
    }
    if (state_.s_code.load() == 1) state_.TakeInfoLine(SplitText(text, kInfoSeparator));
    return 0;
}

bool TDownloadTask::Stopped() const {
    return ctx_.StopFlag && ctx_.StopFlag->load();
}

bool TDownloadTask::WaitFor(const std::function<bool()>& done, uint32_t periodMs) {
    // Ends on the condition, a stop, or an agent that has ended (all its
    // messages were answered, so handled, before it ended).
    while (!done() && !Stopped()) {
        if (!agent_.Running()) return done();
        plat::Sleep(periodMs);
    }
    return done();
}

bool TDownloadTask::OnMain(const std::function<void(TMYDownload&)>& fn) {
    return plat::Synchronize([&] {
        if (TMYDownload* row = ctx_.Row ? ctx_.Row(index_) : nullptr) fn(*row);
    });
}

bool TDownloadTask::StartAgent(const std::vector<std::string>& args) {
    agent_.Kill(); // the previous run's agent, if it lingers
    ++runs_;
    std::string error;
    // The installed agent; the one shipped with the program when none is.
    if (ctx_.AgentProgram == AgentFile() && !EnsureAgentInstalled(error)) {
        std::lock_guard<std::mutex> lk(logLock_);
        lastLog_ = {error};
        return false;
    }
    if (!agent_.Start(ctx_.AgentProgram, args, error)) {
        std::lock_guard<std::mutex> lk(logLock_);
        lastLog_ = {error};
        return false;
    }
    return true;
}

void TDownloadTask::PauseBeforeRun(int failedRuns) {
    const uint32_t ms = RetryPauseMs(failedRuns);
    if (ctx_.Pause) {
        ctx_.Pause(ms);
        return;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!Stopped()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        plat::Sleep(uint32_t(std::min<int64_t>(left, 50)));
    }
}

// --- the task's steps ---------------------------------------------------------------------

namespace {

// The row text of a failed run that is tried again: the language text's
// first "%d" is this try, the second the most there are.
std::string RetryingText(int tryNumber, int maxRuns) {
    std::string t = TaskText("DownloadRetrying");
    if (t.empty()) t = "Failed, retrying (try %d of %d)";
    for (int v : {tryNumber, maxRuns})
        if (const size_t p = t.find("%d"); p != std::string::npos) t.replace(p, 2, std::to_string(v));
    return t;
}

// Why the agent's last run failed, in its own words (the back end's "HTTP
// Error 404: Not Found" where there is one); empty when its log says nothing.
std::string FailureReason(const std::vector<std::string>& log) {
    static const std::string kFailed = "download failed: ";
    for (auto it = log.rbegin(); it != log.rend(); ++it) {
        const size_t p = it->find(kFailed);
        if (p == std::string::npos) continue;
        std::string reason = it->substr(p + kFailed.size());
        if (const size_t h = reason.find("HTTP Error "); h != std::string::npos) reason = reason.substr(h);
        if (reason.rfind("ERROR: ", 0) == 0) reason.erase(0, 7);
        while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n' || reason.back() == ' '))
            reason.pop_back();
        return CutUtf8(reason, 100, 400);
    }
    return {};
}

// Why a file the agent called finished is not a download (empty when it
// is one): a file the decoder cannot open or that holds no picture and no
// sound, such as the first bytes of a video that a server cut short. A file
// of another name (a merge that chose another container) is not judged.
std::string DownloadedFileFault(const std::string& file) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return {};
    const auto bytes = std::filesystem::file_size(file, ec);
    TDIZuzoziv dec;
    dec.SetTriggerEventInMainThread(false);
    if (!dec.LoadAVLib("")) return {};
    if (bytes > 0 && dec.LoadFile(file) && dec.VideoStreamCount() + dec.AudioStreamCount() > 0) return {};
    return "the file received (" + std::to_string(bytes) + " bytes) is no playable video";
}

} // namespace

void TDownloadTask::MakeName(TRowFacts& r, const std::string& outName, TMYDownload& row) {
    const std::string base = TaskFileName(outName);
    // The row's own partial files (a stopped run's) keep its name, so that
    // this retry resumes them; anyone else's make another name.
    r.name = UniqueFileName(ctx_.Folder, base, r.Ext, row.ID);
    ClaimFileName(row, ctx_.Folder, r.name);
    if (r.name != base) row.OutName = r.name;
    r.templ = ctx_.Folder + r.name + ".%(ext)s";
}

bool TDownloadTask::TakeRow(TRowFacts& r) {
    return OnMain([&](TMYDownload& row) {
        row.Progress.clear();
        r.OutName = row.OutName;
        r.Ext = row.Ext;
        r.URL = row.URL;
        r.index = row.playlist_index;
        r.hasPicture = row.ico && row.ico->Width() > 0;
        MakeName(r, r.OutName, row);
        row.TimeString = TaskText("string_0490");
        if (ctx_.Repaint) ctx_.Repaint();
    });
}

void TDownloadTask::ReadEntryFacts(TRowFacts& r, int32_t window) {
    state_.ResetRun();
    if (StartAgent(EntryInfoArgs(window, r.URL, r.index))) {
        WaitFor([&] { return state_.s_code.load() != -1; }, 1);
        WaitFor([&] { return state_.s_handle.load() == 0; }, 1);
    }
    const int32_t c = state_.s_code.load();
    if (c != 0 && c != -1) {
        std::string titles, ext, resolution, duration, thumbnails;
        {
            std::lock_guard<std::mutex> lk(state_.TextLock);
            titles = state_.titles;
            ext = state_.ext;
            resolution = state_.resolution;
            duration = state_.duration;
            thumbnails = state_.thumbnails;
        }
        OnMain([&](TMYDownload& row) {
            row.title = row.OutName = titles;
            row.Ext = r.Ext = ext;
            row.Resolution = resolution;
            bool ok = false;
            const double secs = ReadDecimal(duration, &ok);
            row.TotalDuration = (duration.empty() || duration == "None" || !ok) ? TaskText("string_0028")
                                                                                : FormatSeconds(RoundHalfEven(secs));
            MakeName(r, titles, row);
        });
        if (!thumbnails.empty()) FetchThumbnail(thumbnails);
        OnMain([&](TMYDownload&) {
            if (ctx_.Repaint) ctx_.Repaint();
        });
    }
    agent_.WaitEnded(2000);
}

void TDownloadTask::FetchThumbnail(const std::string& thumbnails) {
    if (!ctx_.LoadThumbnail) return;
    std::string address = thumbnails.substr(0, thumbnails.find('?'));
    std::string ext = address.substr(std::min(address.size(), address.rfind('.')));
    if (ext.size() >= 7 || ext.find('/') != std::string::npos || ext.empty()) ext = ".jpg";
    const std::string file = shell::CacheFile("VideoTempD" + std::to_string(index_) + ext);
    const TWebOptions web = ThumbnailWebOptions([this] { return Stopped(); });
    if (IsAgentAddress(address) && DownloadUrlToFile(address, file, web) && plat::FileExists(file)) {
        OnMain([&](TMYDownload& row) { ctx_.LoadThumbnail(row, file); });
        plat::DeleteFile(file);
    }
}

void TDownloadTask::ChooseFormat(TRowFacts& r) {
    OnMain([&](TMYDownload& row) {
        r.F = FormatSelector(row, TaskText("string_05122"));
        r.sub = row.sub;
        r.timestamp = row.timestamp;
        if (!row.code1.empty() && !row.language_name.empty() && row.language_name != TaskText("string_05122")) {
            r.languageTitle = row.language_title;
            r.languageName = row.language_name;
        }
    });
}

void TDownloadTask::MarkStopped() {
    OnMain([&](TMYDownload& row) {
        row.Progress = TaskText("string_0506");
        row.State = tsFailed;
        row.TimeString.clear();
    });
}

int32_t TDownloadTask::DownloadOnce(const TRowFacts& r, int32_t window, int run) {
    const int maxRuns = ctx_.MaxRuns > 0 ? ctx_.MaxRuns : kMaxRuns;
    const std::string retrying = run > 0 ? RetryingText(run + 1, maxRuns) : std::string();
    if (run > 0) {
        // A run's outcome comes from its own reports (its progress reaching
        // 100 % counts as finished), never from an earlier run's; until the
        // agent reports, the row keeps saying which try this is.
        OnMain([&](TMYDownload& row) {
            row.Progress = retrying;
            row.download_progress = 0;
        });
    }
    state_.ResetRun();
    const std::string console = ctx_.ProgramFolder + "Data1";
    const bool entry = !r.index.empty();
    const std::vector<std::string> args =
        entry ? EntryDownloadArgs(window, r.URL, r.F, console, r.templ, r.sub, r.index)
              : VideoDownloadArgs(window, r.URL, r.F, console, r.templ, r.sub, r.languageTitle, r.languageName);
    if (window > 0 && StartAgent(args)) WaitFor([&] { return state_.s_code.load() != -1; }, entry ? 1 : 100);
    // An agent that ended (or never started) without a code: no result.
    if (!Stopped() && state_.s_code.load() == -1) state_.s_code.store(0);
    OnMain([&](TMYDownload& row) {
        // (The retry text's own numbers are no progress.)
        if (row.Progress != retrying && plat::ContainsText(row.Progress, "100")) state_.s_code.store(1);
    });
    if (Stopped()) {
        if (entry) {
            KillProcessOfWindow(state_.s_handle.load());
            state_.s_handle.store(0);
        } else {
            SendStopAndClose(state_.s_handle.load());
        }
    }
    int32_t state = -1;
    std::string fileFault;
    const int32_t c = state_.s_code.load();
    if (c != 0 && c != 99 && state_.s_process.load() != 2) {
        if (Stopped()) {
            MarkStopped();
            state = tsFailed;
        } else {
            std::string file;
            OnMain([&](TMYDownload& row) { file = ctx_.Folder + r.name + "." + row.Ext; });
            fileFault = DownloadedFileFault(file);
            // A bad file is the row's own (its name was free): it goes, so
            // that the next run does not take it for a finished one.
            if (!fileFault.empty()) plat::DeleteFile(file);
        }
        if (state != tsFailed && fileFault.empty()) {
            OnMain([&](TMYDownload& row) {
                row.Progress = TaskText("string_0504");
                row.download_progress = 100;
                row.TimeString.clear();
                row.State = state = tsDone;
                shell::LastOutputFile = ctx_.Folder + r.name + "." + row.Ext;
                ReleaseFileName(row);
            });
        }
    }
    WaitFor([&] { return state_.s_handle.load() == 0; }, 1);
    // The agent and whatever it started end before anything else runs.
    if (!agent_.WaitEnded(Stopped() ? 1500 : 3000)) agent_.Kill();
    std::vector<std::string> log = agent_.Log();
    if (!fileFault.empty()) log.push_back("download failed: " + fileFault);
    {
        std::lock_guard<std::mutex> lk(logLock_);
        lastLog_ = log;
    }
    if (c == 99) {
        // The address answers that there is nothing to download: the row
        // keeps its name and says why; its size will never come.
        const std::string reason = FailureReason(log);
        OnMain([&](TMYDownload& row) {
            row.Progress = TaskText("string_0666") + (reason.empty() ? "" : " (" + reason + ")");
            row.TimeString.clear();
            if (row.Size == TaskText("string_0088")) row.Size = "-";
            row.State = state = tsNotDownloadable;
        });
    } else if (state == -1 && run == maxRuns - 1) {
        const std::string reason = FailureReason(log);
        OnMain([&](TMYDownload& row) {
            row.Progress = TaskText("string_0503") + (reason.empty() ? "" : ": " + reason);
            row.State = state = tsFailed;
            row.TimeString.clear();
        });
    }
    return state;
}

void TDownloadTask::Run() {
    TRowFacts r;
    const int32_t window = receiver_->Ok() ? receiver_->Handle() : 0;
    if (!TakeRow(r)) return;
    // An undetailed playlist entry: its facts are read first.
    if (!r.hasPicture && !r.index.empty() && window > 0 && !Stopped()) ReadEntryFacts(r, window);
    ChooseFormat(r);
    // The runs, until one finishes, the address answers that there is
    // nothing to download, a stop, or the last failure.
    const int maxRuns = ctx_.MaxRuns > 0 ? ctx_.MaxRuns : kMaxRuns;
    for (int run = 0; run < maxRuns; ++run) {
        if (Stopped()) {
            MarkStopped();
            break;
        }
        const int32_t state = DownloadOnce(r, window, run);
        if (state == tsNotDownloadable) {
            // Nothing will resume what it may have begun (its agent has ended).
            OnMain([&](TMYDownload& row) { DiscardPartialFiles(row); });
            break;
        }
        if (state == tsDone || Stopped()) {
            // A stop that ended the run before any outcome: the row says
            // it was stopped (not its last percentage).
            if (state == -1) MarkStopped();
            if (state == tsDone && !SiteRules().DatedSite.empty() && plat::ContainsText(r.URL, SiteRules().DatedSite))
                OnMain([&](TMYDownload&) { SetFileDateFromTimestamp(shell::LastOutputFile, r.timestamp); });
            break;
        }
        // A failing address is not asked again at once: the pause grows
        // with every failed run. The row says meanwhile that the run
        // failed and which try comes next.
        if (run + 1 < maxRuns) {
            OnMain([&](TMYDownload& row) {
                row.Progress = RetryingText(run + 2, maxRuns);
                row.download_progress = 0;
                row.TimeString.clear();
                if (ctx_.Repaint) ctx_.Repaint();
            });
            PauseBeforeRun(run + 1);
        }
    }
    agent_.Kill();
    OnMain([&](TMYDownload&) {
        if (ctx_.Repaint) ctx_.Repaint();
    });
}

void TDownloadTask::ReportFailure(const std::string& what) {
    // Seen in the program's error output and in the task's log, and on the
    // row: a task that failed this way is not left looking as if it ran.
    std::fprintf(stderr, "Movanta: the download of row %d failed: %s\n", index_ + 1, what.c_str());
    {
        std::lock_guard<std::mutex> lk(logLock_);
        lastLog_.push_back("download task failed: " + what);
    }
    try {
        OnMain([&](TMYDownload& row) {
            row.Progress = TaskText("string_0503") + ": " + what;
            row.State = tsFailed;
            row.TimeString.clear();
            if (ctx_.Repaint) ctx_.Repaint();
        });
    } catch (...) {
        // The main thread cannot be reached (it is shutting down): the
        // error output has it.
    }
}

} // namespace dl
