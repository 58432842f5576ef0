/*
 * Holds the list of downloads and runs them by row index: a run fills a queue of indices, and
 * repeated rounds start tasks from it and drop the finished ones. The rules around a run are here
 * too: renaming, retrying, reading the parallel count and judging the free space. Row states are
 * set to waiting when rows are queued. Stopping empties the queue at the next round, while
 * abandoning also destroys the running tasks at once.
 */
#include "downloader/core/DownloadScheduler.h"

#include "downloader/core/DownloadTask.h"
#include "platform/Bitmap.h"
#include "platform/Text.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <clocale>
#include <cwctype>
#include <locale.h>
#include <wctype.h>
#include <filesystem>
#include <mutex>

namespace dl {

// --- The list ---------------------------------------------------------------

TDownloadList::TDownloadList() = default;
TDownloadList::~TDownloadList() = default;

TMYDownload* TDownloadList::Row(int index) {
    return index >= 0 && index < Count() ? rows_[size_t(index)].Row.get() : nullptr;
}

const TMYDownload* TDownloadList::Row(int index) const {
    return index >= 0 && index < Count() ? rows_[size_t(index)].Row.get() : nullptr;
}

// The row is a copy in its own heap object, so a pointer from Row stays valid while the list
// grows. Its ico is replaced by the picture given here, or by null without one.
int TDownloadList::Add(const TMYDownload& row, std::unique_ptr<plat::TBitmap> picture) {
    TEntry e;
    e.Row = std::make_unique<TMYDownload>(row);
    e.Picture = std::move(picture);
    e.Row->ico = e.Picture.get();
    rows_.push_back(std::move(e));
    return Count() - 1;
}

void TDownloadList::SetPicture(TMYDownload& row, std::unique_ptr<plat::TBitmap> picture) {
    for (TEntry& e : rows_)
        if (e.Row.get() == &row) {
            // The pointer is read before the move, which leaves picture null.
            row.ico = picture.get();
            e.Picture = std::move(picture); // frees the former one
            return;
        }
}

// Every later row moves down by one index, so an index kept from before the call may then mean
// another row.
void TDownloadList::Remove(int index) {
    if (index < 0 || index >= Count()) return;
    // Done while the row still exists, because the partial files are found through it.
    DiscardPartialFiles(*rows_[size_t(index)].Row);
    rows_.erase(rows_.begin() + index);
}

void TDownloadList::Clear() {
    for (const TEntry& e : rows_)
        DiscardPartialFiles(*e.Row);
    rows_.clear();
}

int TDownloadList::CountInState(int32_t state) const {
    return int(std::count_if(rows_.begin(), rows_.end(), [&](const TEntry& e) { return e.Row->State == state; }));
}

bool TDownloadList::HasUrl(const std::string& url) const {
    return std::any_of(rows_.begin(), rows_.end(), [&](const TEntry& e) { return e.Row->URL == url; });
}

std::string TDownloadList::UniqueOutName(const std::string& name) const {
    const bool taken = std::any_of(rows_.begin(), rows_.end(), [&](const TEntry& e) { return e.Row->OutName == name; });
    return taken ? name + "_" + std::to_string(Count()) : name;
}

// --- Runs --------------------------------------------------------------------

void QueueRowsForRun(TDownloadList& list, std::deque<int>& queue) {
    queue.clear();
    for (int i = 0; i < list.Count(); ++i) {
        TMYDownload& r = *list.Row(i);
        // All other states are queued again, failed rows included: with rows done, failed and
        // waiting, the queue becomes 1, 2.
        if (r.State == tsDone) continue;
        r.State = tsWaiting;
        r.Progress.clear();
        queue.push_back(i);
    }
}

// True tells the caller to start a run, for which the queue then holds just this row. During a run
// the row goes to the front, to be next, unless it is already queued.
bool RetryRow(TDownloadList& list, int index, std::deque<int>& queue, bool running) {
    TMYDownload* r = list.Row(index);
    if (!r) return false;
    r->State = tsWaiting;
    if (running) {
        if (std::find(queue.begin(), queue.end(), index) == queue.end()) queue.push_front(index);
        return false;
    }
    queue.assign(1, index);
    return true;
}

namespace {

// Lower case of every character (UTF-8 in and out), by the C library's
// Unicode tables (the C.UTF-8 locale, whatever the program's locale is).
std::string LowerName(const std::string& s) {
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
    std::optional<std::u32string> cps = plat::DecodeUTF8(s);
    // Text that is not valid UTF-8 is still compared, but only its ASCII letters are lowered.
    if (!cps) return plat::LowerCaseASCII(s);
    std::string out;
    for (char32_t c : *cps)
        plat::AppendUTF8(out, char32_t(utf8 ? ::towlower_l(wint_t(c), utf8) : std::towlower(wint_t(c))));
    return out;
}

std::function<double(const std::string&)>& FreeSpaceProbe() {
    static std::function<double(const std::string&)> probe;
    return probe;
}

} // namespace

bool RenameRow(TDownloadList& list, int index, const std::string& text) {
    TMYDownload* r = list.Row(index);
    if (!r) return false;
    const std::string name = CleanName(text);
    const std::string lower = LowerName(name);
    // Names that differ only in case count as equal, so "Clip" is refused beside "clip". The row
    // itself is skipped, which allows changing just the case of its own name.
    for (int i = 0; i < list.Count(); ++i)
        if (i != index && LowerName(list.Row(i)->OutName) == lower) return false;
    // A stopped download under the old name cannot be resumed under the new
    // one: its partial files go with the old name.
    if (name != r->OutName) {
        // Has to run before OutName changes, since the row still carries the old name here.
        DiscardPartialFiles(*r);
        // What it had fetched went with them: its bar starts again.
        if (r->State != tsDone) {
            r->download_progress = 0;
            r->size_new.clear();
            r->Size_fix = false;
        }
    }
    r->OutName = name;
    return true;
}

int EndActionAfterToggle(int toggleValue, bool pressedNow) {
    return pressedNow ? toggleValue : eaNothing;
}

// Gives 0 when the space cannot be read, which SpaceVerdict turns into a refusal.
double FreeSpaceGiB(const std::string& folder) {
    if (FreeSpaceProbe()) return FreeSpaceProbe()(folder);
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(folder.empty() ? "." : folder, ec);
    // The nearest existing parent (a folder that the run is about to make).
    while (!p.empty() && !std::filesystem::exists(p, ec)) {
        // The root is its own parent; without this test the loop would not end if even the root
        // could not be found.
        if (p == p.parent_path()) break;
        p = p.parent_path();
    }
    struct statvfs s {};
    if (p.empty() || ::statvfs(p.c_str(), &s) != 0) return 0;
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 262144 blocks of
    // 4096 bytes give 1 GiB. Working in double avoids integer overflow on large disks.
    return double(s.f_bavail) * double(s.f_frsize) / (1024.0 * 1024.0 * 1024.0);
}

void SetFreeSpaceProbe(std::function<double(const std::string&)> probe) {
    FreeSpaceProbe() = std::move(probe);
}

TSpaceVerdict SpaceVerdict(double gib) {
    // The limits belong to the milder verdict: exactly 0.5 asks and exactly 5 is enough.
    if (gib < 0.5) return svRefuse;
    if (gib < 5) return svAsk;
    return svEnough;
}

int ParallelCountOf(const std::string& text) {
    int n = 0;
    size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    // Reading stops once n reaches 1000, so long input cannot overflow: "12345" gives 1234. Empty
    // text, "0" or text starting with a letter ends up as 1.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && n < 1000; ++i)
        n = n * 10 + (text[i] - '0');
    return std::max(n, 1);
}

// --- The scheduler --------------------------------------------------------------

TDownloadScheduler::TDownloadScheduler(THooks hooks) : hooks_(std::move(hooks)) {}

TDownloadScheduler::~TDownloadScheduler() {
    Abandon();
}

// Starts at most one task per call, so with room for three and five rows queued it takes three
// rounds to fill up if none ends meanwhile. The result tells whether there is still work.
bool TDownloadScheduler::Round() {
    const bool stopping = stop_.load();
    if (stopping) queue_.clear();
    const int parallel = hooks_.ParallelCount ? std::max(hooks_.ParallelCount(), 1) : 1;
    if (!stopping && int(running_.size()) < parallel && !queue_.empty() && hooks_.StartTask) {
        // The queue is not popped here; the hook receives it, and a null result adds no task.
        std::unique_ptr<TScheduledTask> t = hooks_.StartTask(queue_);
        if (t) running_.push_back(std::move(t));
    }
    // Measured before finished tasks are dropped, so one that ends within its first round still
    // counts.
    mostRunning_ = std::max(mostRunning_, running_.size());
    for (size_t i = 0; i < running_.size();) {
        if (running_[i]->Finished()) {
            // The next task moves into place i, so i must not advance.
            running_.erase(running_.begin() + ptrdiff_t(i));
        } else {
            ++i;
        }
    }
    return Busy();
}

// With the stop flag set, a later round starts nothing for as long as it stays set.
void TDownloadScheduler::Abandon() {
    stop_.store(true);
    queue_.clear();
    running_.clear();
}

} // namespace dl
