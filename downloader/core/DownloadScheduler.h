// The download list without widgets: its rows (TMYDownload, each with the
// thumbnail the list owns), the run's preparation and count of finished
// rows, the retry rule, the end action, the free-space check, the rename
// rule, and the scheduler that starts up to the parallel-task setting at
// once (read again at every round) and frees each task once it has ended.
//
// Everything here runs on the main thread. A running task refers to its row
// by position, so rows are neither removed nor reordered while a run is
// active (the window disables those actions meanwhile, and closing waits
// for the tasks to end before it clears the list).
#pragma once

#include "shell/model/MyType.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace plat {
class TBitmap;
} // namespace plat

namespace dl {

// The rows of the download list, in order, with their pictures.
class TDownloadList {
public:
    TDownloadList();
    ~TDownloadList();
    TDownloadList(const TDownloadList&) = delete;
    TDownloadList& operator=(const TDownloadList&) = delete;

    int Count() const { return int(rows_.size()); }
    // The row at a position (null outside the list).
    TMYDownload* Row(int index);
    const TMYDownload* Row(int index) const;
    // Appends a row; the list takes over `picture` and points the row's ico
    // at it (no picture: ico null). Returns the row's position.
    int Add(const TMYDownload& row, std::unique_ptr<plat::TBitmap> picture = nullptr);
    // Makes `picture` the row's thumbnail, freeing the one it had (a row
    // that is not in the list: the picture is freed).
    void SetPicture(TMYDownload& row, std::unique_ptr<plat::TBitmap> picture);
    // Removing a row (or every row) also deletes the partial files that its
    // stopped download left (DiscardPartialFiles); the list's destruction
    // at the program's end deletes nothing.
    void Remove(int index);
    void Clear();
    // Rows in a task state.
    int CountInState(int32_t state) const;
    // A row with this address.
    bool HasUrl(const std::string& url) const;
    // The new-download window's unique name: when a row already has the
    // name, "_" and the current row count are appended (checked once).
    std::string UniqueOutName(const std::string& name) const;

private:
    struct TEntry {
        std::unique_ptr<TMYDownload> Row;
        std::unique_ptr<plat::TBitmap> Picture;
    };
    std::vector<TEntry> rows_;
};

// Step 4 of a run started by Download All: the queue gets every row whose
// state is not done, in list order, each made waiting with its progress
// text emptied.
void QueueRowsForRun(TDownloadList& list, std::deque<int>& queue);

// The retry of one failed or stopped row (its state made waiting): while a
// run is active (the queue or the running tasks not empty) the row goes to
// the top of the queue unless it is queued already, and false is returned;
// when idle the queue holds only this row and true is returned (the caller
// then starts a run that does not refill the queue).
bool RetryRow(TDownloadList& list, int index, std::deque<int>& queue, bool running);

// The rename rule: the name with every "/", "\", ":", "*", "?", double
// quote, "<", ">" and "|" made "_" (so the check below compares the names
// the files will have). False (the name is refused) when another row than
// `index` has that cleaned name in other or the same letter case. A row
// renamed to another name loses the partial files of its stopped download.
bool RenameRow(TDownloadList& list, int index, const std::string& text);

// The end actions.
enum TEndAction : int { eaNothing = 0, eaOpenFolder = 1, eaExit = 2, eaRestart = 3, eaShutdown = 4 };
// An end-menu toggle clicked: the action is 0, then the toggle's own value
// when the toggle is now pressed.
int EndActionAfterToggle(int toggleValue, bool pressedNow);

// Free space, in GiB (1024^3 bytes), of the file system of a folder or of
// its nearest existing parent; 0 when it cannot be measured. Replaceable
// (tests); an empty probe restores statvfs.
double FreeSpaceGiB(const std::string& folder);
void SetFreeSpaceProbe(std::function<double(const std::string&)> probe);
// What the free space allows: below 0.5 GiB no run, below 5 GiB ask first.
enum TSpaceVerdict { svRefuse, svAsk, svEnough };
TSpaceVerdict SpaceVerdict(double gib);

// The parallel-task setting as a count: the text's number, at least 1 (a
// text that is no number gives 1).
int ParallelCountOf(const std::string& text);

// A task the scheduler runs (the hidden task window in the program, fakes
// in tests).
class TScheduledTask {
public:
    virtual ~TScheduledTask() = default;
    // The task has ended (the task window's Tag is 0); it may be freed.
    virtual bool Finished() = 0;
};

class TDownloadScheduler {
public:
    struct THooks {
        // The parallel-task setting, asked at every round.
        std::function<int()> ParallelCount;
        // Starts a task for the first queue entry, which it takes off the
        // queue (the task window's creation).
        std::function<std::unique_ptr<TScheduledTask>(std::deque<int>& queue)> StartTask;
    };
    explicit TDownloadScheduler(THooks hooks);
    ~TDownloadScheduler();

    // The queue of row positions.
    std::deque<int>& Queue() { return queue_; }
    // The list's stop flag: true while no run is active or once a stop is
    // asked; the tasks read it.
    std::atomic<bool>& StopFlag() { return stop_; }
    const std::atomic<bool>* StopFlagPointer() const { return &stop_; }

    size_t RunningCount() const { return running_.size(); }
    // Work remains: the queue or the running list is not empty.
    bool Busy() const { return !queue_.empty() || !running_.empty(); }
    // The most tasks that ran at once since the last ResetStatistics.
    size_t MostRunning() const { return mostRunning_; }
    void ResetStatistics() { mostRunning_ = 0; }

    // One round: with fewer running tasks than the setting and a queue that
    // is not empty, one new task starts; every running task that has ended
    // is freed. Once a stop is asked the queue is emptied and no task
    // starts; a task that has not ended yet is looked at again next round
    // (never waited for inside the round, so the task's hand-overs to the
    // main thread keep running). Returns Busy().
    bool Round();
    // Frees every task, waiting for each (their destructors wait for their
    // threads): for the window's destruction only.
    void Abandon();

private:
    THooks hooks_;
    std::deque<int> queue_;
    std::vector<std::unique_ptr<TScheduledTask>> running_;
    std::atomic<bool> stop_{true};
    size_t mostRunning_ = 0;
};

} // namespace dl
