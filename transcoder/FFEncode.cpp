/*
 * Builds conversion tasks from command lines, keeps them in an indexed list and runs them, either
 * one after another in the thread that calls Start or several at once on threads of their own.
 * AddTask links a new task's callbacks to the component; Start launches tasks in list order, and
 * every task's end comes back through DoTerminate, which counts it and, in a threaded run, starts
 * the next. Once all slots are counted, an end event with index -1 closes the run. The run
 * counters live under FTerminateLock. The libraries must be loaded before AddTask, and ClearTasks
 * resets the component after a run.
 */
#include "transcoder/FFEncode.h"

#include "engine/FFEntryPoints.h"
#include "engine/FFLoad.h"
#include "engine/FFLog.h"
#include "media/FFDecode.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/MainThread.h"

#include <algorithm>
#include <chrono>
#include <malloc.h>
#include <condition_variable>
#include <thread>

namespace {

// Depth of handlers that a task's thread handed to this thread (the main
// thread) and that are running now: the task waits for them, so a Stop
// inside one must not wait for the task.
thread_local int tls_handover_depth = 0;
// The component whose termination delivery runs on this thread's stack.
thread_local const void* tls_terminate_delivery = nullptr;

// Gives the memory that a freed parse or task left in the allocator's heap
// back to the system: the small records of the tasks that wait sit above it
// and keep the heap from shrinking by itself (300 waiting tasks held 200 MB
// of freed decoder memory so).
void ReturnFreedMemory() {
#if defined(__GLIBC__)
    // The argument 0 asks for no spare room at the top of the heap. malloc_trim belongs to glibc,
    // so with another C library this function does nothing.
    malloc_trim(0);
#endif
}

// Keeps tls_handover_depth right by scope, so the count drops again even when the handler throws.
// It is a count and not a flag because a handler that processes the main thread's queue can run a
// second handed-over handler inside itself.
struct THandOverScope {
    THandOverScope() { ++tls_handover_depth; }
    ~THandOverScope() { --tls_handover_depth; }
};

} // namespace

// --- Task --------------------------------------------------------------------

TFFmpeg::TFFmpeg() = default;

// Blocks until the run has ended, so whoever drops the last reference to a task waits here. This
// is why the list lets go of its tasks outside its own lock.
TFFmpeg::~TFFmpeg() {
    // The run must be over before the links to the encoder go.
    StopAndJoin();
    // These callbacks hold a bare pointer to the encoder. They are emptied after the join, when
    // the run thread can no longer be inside one of them.
    OnInputAudioHook = nullptr;
    OnOutputAudioHook = nullptr;
    OnPreviewBitmap = nullptr;
    OnProgress = nullptr;
    OnTerminate = nullptr;
    OnInputVideoHook = nullptr;
    OnOutputVideoHook = nullptr;
    // Every pointer that GetDecoder handed out ends here, since the task owns its decoders.
    FDecoders.clear();
}

// Gives each input file a decoder of the same index, made on first use by GetDecoder, and ties it
// to the file's format context.
void TFFmpeg::OptionsParsed() {
    for (int i = 0; i < Fnb_input_files; i++)
        GetDecoder(i)->SetFileHandle(GetInputFiles(i));
}

// Creates decoders on demand: with an empty vector, index 2 grows it to three slots and fills just
// the last one. Growing moves the owning pointers but not the decoders, so pointers returned
// earlier stay valid. There is no upper limit here; a caller with an outside index must check it
// first, as TCustomEncoder::GetDecoders does.
TDIZuzoziv* TFFmpeg::GetDecoder(int FileIndex) {
    if (FileIndex < 0) return nullptr;
    if (int(FDecoders.size()) < FileIndex + 1) FDecoders.resize(FileIndex + 1);
    if (!FDecoders[FileIndex]) FDecoders[FileIndex] = std::make_unique<TDIZuzoziv>();
    return FDecoders[FileIndex].get();
}

// --- Task list ---------------------------------------------------------------------

void TFFmpegList::CheckIndex(int index) const {
    // The caller holds FLock, or the size could change between this check and the access. The
    // exception releases the lock through the caller's guard.
    if (index < 0 || index >= int(FList.size()))
        throw plat::Exception(plat::Format("List index out of bounds (%d)", index));
}

// The returned position is the task index that callers and events use. It holds until Delete or
// Clear changes the list or Exchange swaps the slot; Release leaves it as it is.
int TFFmpegList::Add(TFFmpegPtr task) {
    std::lock_guard<std::mutex> lk(FLock);
    FList.push_back(std::move(task));
    return int(FList.size()) - 1;
}

// The swap empties the list at once, so other threads already see a count of 0 while the old tasks
// are being stopped and joined. A task that someone else still references lives on until that
// reference goes.
void TFFmpegList::Clear() {
    std::vector<TFFmpegPtr> old;
    {
        std::lock_guard<std::mutex> lk(FLock);
        old.swap(FList);
    }
    // Freed outside the lock: a task's end reaches the encoder, which asks
    // the list for its index.
    old.clear();
}

// Closes the gap, so later tasks move down: after Delete(0) in a list of three, the former index 2
// is index 1. The local pointer is declared outside the locked block so that the task is destroyed
// after the unlock, for the same reason as in Clear.
void TFFmpegList::Delete(int index) {
    TFFmpegPtr old;
    {
        std::lock_guard<std::mutex> lk(FLock);
        CheckIndex(index);
        old = std::move(FList[index]);
        FList.erase(FList.begin() + index);
    }
}

// Frees the task but keeps its slot as a null entry, so the indexes of the other tasks do not
// shift. The run counts such an empty slot as complete without starting anything.
void TFFmpegList::Release(int index) {
    TFFmpegPtr old;
    {
        std::lock_guard<std::mutex> lk(FLock);
        CheckIndex(index);
        old = std::move(FList[index]);
    }
}

// For a delivery that comes later than the task's end: the slot may by then be gone, empty or hold
// another task, and then nothing happens. The pointer is just compared, not followed, so it may
// belong to a task that is already freed.
void TFFmpegList::ReleaseIf(int index, const TFFmpeg* task) {
    TFFmpegPtr old;
    {
        std::lock_guard<std::mutex> lk(FLock);
        if (index < 0 || index >= int(FList.size()) || FList[index].get() != task) return;
        old = std::move(FList[index]);
    }
}

// Both indexes are checked before anything moves, so a bad one leaves the list unchanged. The swap
// also changes the order in which Start runs the tasks.
void TFFmpegList::Exchange(int i, int j) {
    std::lock_guard<std::mutex> lk(FLock);
    CheckIndex(i);
    CheckIndex(j);
    std::swap(FList[i], FList[j]);
}

// Returns a shared reference, so the task stays alive after the unlock even if the list drops it.
// The result is null for a released slot; an index out of range throws.
TFFmpegPtr TFFmpegList::Get(int index) const {
    std::lock_guard<std::mutex> lk(FLock);
    CheckIndex(index);
    return FList[index];
}

// Turns the sender of a callback into its task index. A null argument gives -1 and does not match
// a released slot, which holds null too.
int TFFmpegList::IndexOf(const TFFmpeg* task) const {
    std::lock_guard<std::mutex> lk(FLock);
    for (size_t i = 0; i < FList.size(); i++)
        if (task && FList[i].get() == task) return int(i);
    return -1;
}

// Counts released slots as well, unlike Tasks, which leaves them out.
int TFFmpegList::Count() const {
    std::lock_guard<std::mutex> lk(FLock);
    return int(FList.size());
}

// Takes a snapshot for the methods below, which then call the tasks without holding FLock. That
// lock is not recursive, and a callback from a task takes it in IndexOf, so calling tasks under it
// could deadlock. The references keep each task alive during the loop, and a task added meanwhile
// is not in the snapshot.
std::vector<TFFmpegPtr> TFFmpegList::Tasks() const {
    std::lock_guard<std::mutex> lk(FLock);
    std::vector<TFFmpegPtr> v;
    for (const TFFmpegPtr& t : FList)
        if (t) v.push_back(t);
    return v;
}

void TFFmpegList::PauseAll() {
    for (const TFFmpegPtr& t : Tasks())
        t->Pause();
}

void TFFmpegList::ResumeAll() {
    for (const TFFmpegPtr& t : Tasks())
        t->Resume();
}

void TFFmpegList::StepAll() {
    for (const TFFmpegPtr& t : Tasks())
        t->Step();
}

// The tasks are handled in turn: the second is asked to stop when StopTask of the first has
// returned.
void TFFmpegList::StopAll(bool AWaitForStop) {
    for (const TFFmpegPtr& t : Tasks())
        t->StopTask(AWaitForStop);
}

void TFFmpegList::SetPreviewAudio(bool Value) {
    for (const TFFmpegPtr& t : Tasks())
        t->SetPreviewAudio(Value);
}

// Reads, changes and writes back one task's hook set under that task's hook lock. Without it, two
// threads switching phPreview and phBitmap at the same time could each write back a set that lacks
// the other's change.
void TFFmpegList::SetPostHook(TPostHook AHook, bool Value) {
    for (const TFFmpegPtr& t : Tasks()) {
        std::lock_guard<std::recursive_mutex> lk(t->FHookLock);
        TPostHooks h = t->FPostHooks;
        t->SetPostHooks(Value ? h.Include(AHook) : h.Exclude(AHook));
    }
}

void TFFmpegList::SetPreviewVideo(bool Value) {
    SetPostHook(TPostHook::phPreview, Value);
}

void TFFmpegList::SetPreviewBitmap(bool Value) {
    SetPostHook(TPostHook::phBitmap, Value);
}

void TFFmpegList::SetPreviewInterval(int ms) {
    // The task keeps microseconds: 40 ms becomes 40000. Widening before the multiplication
    // matters, since 3000000 ms gives 3000000000, which does not fit a 32-bit int.
    for (const TFFmpegPtr& t : Tasks())
        t->FPreviewInterval.store(int64_t(ms) * 1000);
}

void TFFmpegList::SetProgressInterval(int ms) {
    for (const TFFmpegPtr& t : Tasks())
        t->Fstats_period.store(int64_t(ms) * 1000);
}

void TFFmpegList::SetReadTimeout(int ms) {
    for (const TFFmpegPtr& t : Tasks())
        t->SetReadTimeout(ms);
}

void TFFmpegList::SetWriteTimeout(int ms) {
    for (const TFFmpegPtr& t : Tasks())
        t->SetWriteTimeout(ms);
}

// One task with the emulation on is enough for true, while the setter changes all of them. A list
// without tasks gives false.
bool TFFmpegList::GetFrameRateEmulation() const {
    for (const TFFmpegPtr& t : Tasks())
        if (t->Frate_emu_on_the_fly.load()) return true;
    return false;
}

void TFFmpegList::SetFrameRateEmulation(bool Value) {
    for (const TFFmpegPtr& t : Tasks())
        t->SetRateEmuOnTheFly(Value);
}

// --- The component ---------------------------------------------------------------------

struct TCustomEncoder::TTermShared {
    // Guards the counters, tickets and mark of this record. The component and each termination
    // thread share ownership of the record, so a thread can still lock it after the component is
    // gone.
    std::mutex m;
    std::condition_variable cv;
    int live = 0;        // termination threads that have not finished
    int outstanding = 0; // task deliveries not finished (the -1 delivery waits for 0)
    // Task deliveries keep the order in which the tasks ended: each takes a
    // ticket when its thread is spawned and delivers when its turn comes.
    uint64_t next_ticket = 0;
    // The ticket whose delivery may run now. If task A ends before task B they draw tickets 0 and
    // 1; B's thread waits until A's thread has finished and raised this to 1.
    uint64_t serving = 0;
    // Set once, by ShutdownTasks. It ends the waits of the termination threads and makes
    // deliveries that have not begun skip their handler.
    bool destroyed = false;
    // Serialises the handlers that a sequential run calls directly.
    std::recursive_mutex handler_lock;
};

TCustomEncoder::TCustomEncoder(TObject* AOwner)
    : TFFBaseComponent(AOwner), FTermShared(std::make_shared<TTermShared>()) {}

// The tasks must be gone before the libraries they use are unloaded. FLibLoaded pairs the Unload
// with this component's own successful Load.
TCustomEncoder::~TCustomEncoder() {
    ShutdownTasks();
    if (FLibLoaded.load()) FFLoader().Unload(kLibEncoder);
}

// The order counts: handlers go first so that ending tasks find none to call, then the pending
// count so that no end starts another task, then the shared mark that releases waiting deliveries,
// and then the tasks themselves. A second call returns at once.
void TCustomEncoder::ShutdownTasks() {
    if (FShutDown) return;
    FShutDown = true;
    {
        std::lock_guard<std::mutex> lk(FEventsLock);
        FOnInputAudioHook = nullptr;
        FOnOutputAudioHook = nullptr;
        FOnInputVideoHook = nullptr;
        FOnOutputVideoHook = nullptr;
        FOnPreviewBitmap = nullptr;
        FOnProgress = nullptr;
        FOnStart = nullptr;
        FOnTerminate = nullptr;
        FOnInputFrameHook = nullptr;
        FOnOutputFrameHook = nullptr;
    }
    {
        // Must come before the tasks are cleared: DoTerminate of a task that is being stopped
        // would otherwise start the next one.
        std::lock_guard<std::recursive_mutex> lk(FTerminateLock);
        FPendingTasks = 0;
    }
    {
        std::lock_guard<std::mutex> lk(FTermShared->m);
        FTermShared->destroyed = true;
    }
    FTermShared->cv.notify_all();
    // Stops, waits for and frees every task.
    FFFmpegList.Clear();
    // A delivery on this very stack (destroyed from an OnTerminate handler)
    // cannot be waited for; it touches nothing of the component any more.
    const int self = tls_terminate_delivery == this ? 1 : 0;
    // Waits in place of a join, because the termination threads are detached. On the main thread
    // the queued calls must be run meanwhile, since a delivery handed to this thread would
    // otherwise never finish. The lock is given up for that because the delivery takes it too.
    std::unique_lock<std::mutex> lk(FTermShared->m);
    while (FTermShared->live > self) {
        FTermShared->cv.wait_for(lk, std::chrono::milliseconds(10));
        if (plat::IsMainThread()) {
            lk.unlock();
            plat::CheckSynchronize(0);
            lk.lock();
        }
    }
}

std::string TCustomEncoder::LastErrMsg() const {
    std::lock_guard<std::mutex> lk(FErrLock);
    return FLastErrMsg;
}

// Asks the loader for its state, while FLibLoaded records just whether this component did a load
// of its own.
bool TCustomEncoder::AVLibLoaded() const {
    return FFLoader().Loaded(kLibEncoder);
}

// Once this component has loaded the libraries, a further call returns true and ignores its path.
// On failure the loader's message becomes LastErrMsg and FLibLoaded stays false, so the destructor
// has nothing to unload.
bool TCustomEncoder::LoadAVLib(const std::string& APath) {
    if (FLibLoaded.load()) return true;
    FFLoader().SetLibraryPath(APath);
    if (!FFLoader().Load(kLibEncoder)) {
        std::lock_guard<std::mutex> lk(FErrLock);
        FLastErrMsg = FFLoader().LastErrMsg();
        return false;
    }
    FLibLoaded.store(true);
    return true;
}

bool TCustomEncoder::UnloadAVLib() {
    if (TasksCount() > 0) {
        std::lock_guard<std::mutex> lk(FErrLock);
        FLastErrMsg = "Cannot UnloadAVLib while tasks exist.";
        FFLogWorker.Log(this, TLogLevel::llError, "%s", FLastErrMsg.c_str());
        return false;
    }
    // The exchange lets one caller see true, so two calls at the same time cannot unload twice for
    // a single load.
    if (FLibLoaded.exchange(false)) FFLoader().Unload(kLibEncoder);
    return true;
}

// FWorking stays set after the last task has ended. The methods that call this therefore throw
// until ClearTasks has reset the state, not just while a task is running.
void TCustomEncoder::CheckWorking(const char* AOperation) const {
    if (FWorking.load()) throw plat::Exception(plat::Format("Cannot %s while working.", AOperation));
}

// The callbacks capture the component without owning it, which holds because ShutdownTasks clears
// the tasks first. A hook that opts does not ask for stays empty, so setting its event on the
// component later has no effect on this task. The bitmap preview is linked in every case because
// SetPreviewBitmap can switch it on afterwards.
void TCustomEncoder::LinkTask(TFFmpeg& task, PEventOptions opts) {
    task.OnBeforeFindStreamInfo = [this](TObject* s, AVFormatContext* fc) { DoBeforeFindStreamInfo(s, fc); };
    task.OnPreviewBitmap = [this](TObject* s, plat::TBitmap* b, int n, int64_t pts) { DoPreviewBitmap(s, b, n, pts); };
    if (!opts) return;
    task.FiltersAfterHooks = opts->FiltersAfterHooks;
    task.SubtitleStreamAfterHooks = opts->SubtitleStreamAfterHooks;
    if (opts->AudioInputHook)
        task.OnInputAudioHook = [this](TObject* s, int64_t pts, AVFrame* f, int size, int rate, int ch, int fmt) {
            DoAudioHook(true, s, pts, f, size, rate, ch, fmt);
        };
    if (opts->AudioOutputHook)
        task.OnOutputAudioHook = [this](TObject* s, int64_t pts, AVFrame* f, int size, int rate, int ch, int fmt) {
            DoAudioHook(false, s, pts, f, size, rate, ch, fmt);
        };
    if (opts->VideoInputHook)
        task.OnInputVideoHook = [this](TObject* s, plat::TBitmap* b, int n, int64_t pts, bool& u, bool& st) {
            DoVideoInputHook(s, b, n, pts, u, st);
        };
    if (opts->VideoOutputHook)
        task.OnOutputVideoHook = [this](TObject* s, plat::TBitmap* b, int n, int64_t pts, bool& u, bool& st) {
            DoVideoOutputHook(s, b, n, pts, u, st);
        };
    if (opts->FrameInputHook)
        task.OnInputFrameHook = [this](TObject* s, TAVPicture* p, int fmt, int n, int w, int h, int64_t pts) {
            DoFrameInputHook(s, p, fmt, n, w, h, pts);
        };
    if (opts->FrameOutputHook)
        task.OnOutputFrameHook = [this](TObject* s, TAVPicture* p, int fmt, int n, int w, int h, int64_t pts) {
            DoFrameOutputHook(s, p, fmt, n, w, h, pts);
        };
}

// Returns the new task's index, the negative result of a failed parse, or -1 after an exception.
// Callers can thus tell AVERROR_EXIT from a real failure. Missing libraries and a component that
// is still working throw to the caller instead, since those checks stand before the try block.
int TCustomEncoder::AddTask(const std::string& AOptions, PEventOptions AEventOptions) {
    if (!AVLibLoaded()) throw plat::Exception("FFmpeg libraries not loaded.");
    CheckWorking("AddTask");
    try {
        auto makeTask = [&] {
            auto task = std::make_shared<TFFmpeg>();
            task->FPreviewInterval.store(int64_t(FPreviewInterval.load()) * 1000);
            task->Fstats_period.store(int64_t(FProgressInterval.load()) * 1000);
            task->SetParent(this);
            task->SetPreviewAudio(FPreviewAudio.load());
            TPostHooks hooks;
            if (FPreviewVideo.load()) hooks.Include(TPostHook::phPreview);
            if (FPreviewBitmap.load()) hooks.Include(TPostHook::phBitmap);
            task->SetPostHooks(hooks);
            task->SetReadTimeout(ReadTimeout());
            task->SetWriteTimeout(WriteTimeout());
            task->Fregular_inputs_only = FRegularInputsOnly.load();
            LinkTask(*task, AEventOptions);
            return task;
        };
        auto task = makeTask();
        const bool onStart = FBuildTasksOnStart.load();
        // Three cases follow: without FBuildTasksOnStart the line is parsed once, now; with it and
        // FCheckTasksOnAdd it is parsed now as a check and again at the start; with it alone, a
        // bad line shows up when its turn in the run comes.
        const bool check = !onStart || FCheckTasksOnAdd.load();
        if (!check) {
            task->ParseOnStart(AOptions);
        } else {
            // A parse whose job goes when the check is done.
            if (onStart) task->FCheckOnly.store(true);
            // A task whose parse fails never enters the list, so it uses up no index; it is freed
            // when this function returns.
            int r = task->ParseOptions(AOptions);
            if (r < 0) {
                std::lock_guard<std::mutex> lk(FErrLock);
                FLastErrMsg = task->LastErrMsg();
                return r;
            }
        }
        if (onStart && check) {
            // The checked parse goes (files, decoders and their threads); the
            // task that waits keeps only its command line.
            task = makeTask();
            task->ParseOnStart(AOptions);
            ReturnFreedMemory();
        }
        // The end callback is stored inside the task, so capturing the shared pointer there would
        // make the task own itself and never be freed. A bare pointer is enough, because the task
        // is alive whenever it calls.
        TFFmpeg* raw = task.get();
        // Progress and end are linked only now, after any parse, so a line that fails or a parse
        // made just for checking does not reach the run counters through DoTerminate.
        task->OnProgress = [this](TObject* s, int fi, int fn, int fps, float q, float br, int64_t size, int64_t cur,
                                  int64_t total) { DoProgress(s, fi, fn, fps, q, br, size, cur, total); };
        task->OnTerminate = [this, raw](TObject*) { DoTerminate(raw); };
        return FFFmpegList.Add(std::move(task));
    } catch (const std::exception& e) {
        std::lock_guard<std::mutex> lk(FErrLock);
        FLastErrMsg = e.what();
        return -1;
    }
}

// A positive count runs that many tasks at once and returns while they run; zero or less runs them
// one by one in this thread and returns at the end. The single command line of movanta-convert
// passes 0 and so takes the second way. FTasksAtOnce is capped by the tasks present: Start(4) with
// two tasks gives 2.
void TCustomEncoder::Start(int ATaskCount) {
    CheckWorking("StartTask");
    std::unique_lock<std::recursive_mutex> lk(FTerminateLock);
    FCompleteTasks = 0;
    FCurrentTask = 0;
    FPendingTasks = TasksCount();
    FTerminated.store(false);
    FThreadMode.store(ATaskCount > 0);
    FSequentialRun = ATaskCount <= 0;
    // The same for every task of the run (never the count of the moment,
    // which depends on the timing): the decoders' and filters' automatic
    // thread counts follow it (TBaseFFmpeg::AutoThreadCount).
    FTasksAtOnce = FThreadMode.load() ? std::max(1, std::min(ATaskCount, int(FFFmpegList.Tasks().size()))) : 1;
    FWorking.store(true);
    FPaused.store(false);
    FStepped.store(false);
    if (FThreadMode.load()) {
        // Under the lock: a task that ends at once starts the next one from
        // its own thread, which waits until this loop is done.
        while (FPendingTasks > 0) {
            // Only the first batch starts here. With five tasks and a count of 2, tasks 0 and 1
            // start and three stay pending; from then on each end starts one more in DoTerminate.
            StartNextTask();
            if (--ATaskCount == 0) break;
        }
        // Needed when the list is empty or holds nothing but released slots: no task will report
        // an end, so the end event has to be raised from here.
        CheckRunEnd();
        return;
    }
    // The tasks now run inside this call, and Stop from another thread needs this lock to get
    // through.
    lk.unlock();
    // A task's handler may free the component: then Start returns at once.
    const std::shared_ptr<TTermShared> shared = FTermShared;
    // Reads the mark through the local shared pointer, because after a handler has freed the
    // component no member may be touched, FTermShared included.
    auto freed = [&] {
        std::lock_guard<std::mutex> g(shared->m);
        return shared->destroyed;
    };
    for (;;) {
        {
            // Stop sets FPendingTasks to 0, which ends this loop after the current task.
            std::lock_guard<std::recursive_mutex> g(FTerminateLock);
            if (FPendingTasks <= 0) break;
        }
        StartNextTask();
        if (freed()) return;
    }
    FinishSequentialRun();
}

// Raises the -1 event of a sequential run. The caller must not hold FTerminateLock: the wait below
// gives up just one level of this recursive lock, and the ends it waits for need the lock.
void TCustomEncoder::FinishSequentialRun() {
    TTerminateEvent handler;
    {
        std::unique_lock<std::recursive_mutex> lk(FTerminateLock);
        // Tasks that a stop ended before they ran announce their ends on
        // their own threads: the -1 event follows them.
        while (FWorking.load() && !FTerminated.load() && FCompleteTasks < TasksCount()) {
            // The wait is short so that the main thread can keep running queued calls, on which an
            // ending task may depend.
            FRunEndCond.wait_for(lk, std::chrono::milliseconds(20));
            if (plat::IsMainThread()) {
                lk.unlock();
                plat::CheckSynchronize(0);
                lk.lock();
            }
        }
        FSequentialRun = false;
        // Nothing is raised when ClearTasks has already reset the run or when its end was
        // announced elsewhere.
        if (!FWorking.load() || FTerminated.load()) return;
        FTerminated.store(true);
        handler = OnTerminate();
    }
    // Raised last and outside every lock: the handler may free the
    // component, so nothing of it is touched afterwards.
    if (handler) handler(this, TTerminateInfo{-1, true, false, ""});
}

// Takes the next filled slot and starts its task, or does nothing when none is pending. In a
// sequential run it returns when that task is over.
void TCustomEncoder::StartNextTask() {
    TFFmpegPtr task;
    {
        std::lock_guard<std::recursive_mutex> lk(FTerminateLock);
        for (;;) {
            if (FPendingTasks <= 0) return;
            FPendingTasks--;
            if (FCurrentTask >= TasksCount()) return;
            task = FFFmpegList.Get(FCurrentTask);
            if (task) break;
            // An empty slot: nothing to run, nothing to wait for.
            FCurrentTask++;
            // Released slots count as complete so that the total still reaches TasksCount. With
            // three slots and the middle one empty, two task ends and this one increment make 3.
            FCompleteTasks++;
        }
        int index = FCurrentTask++;
        // Raised in the starting thread before the task begins, so it precedes the task's own
        // events. FTerminateLock is held here; being recursive, it lets the handler call Stop from
        // this thread.
        if (TStartEvent onStart = OnStart()) onStart(this, index);
        // Set before StartConvert, since a task added with ParseOnStart has not parsed its line
        // yet and picks its thread counts later.
        task->FTasksAtOnce.store(FTasksAtOnce);
        if (FThreadMode.load()) {
            // Only launches the thread, so the lock is held briefly. If the task ends at once, its
            // DoTerminate waits until the lock is free.
            task->StartConvert(true);
            return;
        }
    }
    // A sequential run: the task runs in this thread, outside the lock, and
    // the local reference keeps it alive even if a handler clears the list.
    task->StartConvert(false);
}

// The caller holds FTerminateLock. TasksDone sets FTerminated, so later calls find the run closed
// and the -1 event is not raised twice.
void TCustomEncoder::CheckRunEnd() {
    // A sequential run raises its end itself when Start's loop is over.
    if (FSequentialRun) return;
    if (FWorking.load() && !FTerminated.load() && FPendingTasks <= 0 && FCompleteTasks >= TasksCount()) TasksDone();
}

bool TCustomEncoder::HandOver() const {
    // A sequential run never hands over: on the main thread it would wait for itself.
    return FTriggerEventInMainThread.load() && FThreadMode.load();
}

// Runs the call here or on the main thread. The lambda refers to the caller's variables, so the
// calling task has to wait until the main thread has run it. A program without a main thread loop
// must therefore switch the hand-over off, as movanta-convert does.
void TCustomEncoder::Deliver(const std::function<void()>& call) {
    if (HandOver() && !plat::IsMainThread()) {
        RunInMainThread([&] {
            THandOverScope scope;
            call();
        });
    } else {
        call();
    }
}

// Calls an end handler on a thread of its own, free of the run lock and of the ending task's
// thread. On the task's own thread, a handler that frees the task would wait for itself to finish.
void TCustomEncoder::SpawnTerminateThread(TTerminateEvent handler, TTerminateInfo info, const TFFmpeg* task,
                                          bool last) {
    std::shared_ptr<TTermShared> shared = FTermShared;
    uint64_t ticket = 0;
    {
        // Counted before the thread exists, so ShutdownTasks cannot miss a thread that has not
        // started running yet. DoTerminate holds the run lock while the ticket is drawn, which
        // makes ticket order the order of the ends.
        std::lock_guard<std::mutex> lk(shared->m);
        shared->live++;
        if (!last) {
            shared->outstanding++;
            ticket = shared->next_ticket++;
        }
    }
    // Read once, so a later change of the property does not affect an end that is already on its
    // way.
    const bool trigger = FTriggerEventInMainThread.load();
    std::thread([this, shared, handler = std::move(handler), info = std::move(info), task, last, trigger, ticket] {
        {
            std::unique_lock<std::mutex> lk(shared->m);
            if (last) // the end of the run follows every task's own delivery
                shared->cv.wait(lk, [&] { return shared->outstanding == 0 || shared->destroyed; });
            else // a task's end follows the ends of the tasks that ended before it
                shared->cv.wait(lk, [&] { return shared->serving == ticket || shared->destroyed; });
        }
        auto deliver = [&] {
            {
                // Checked again because time may pass between the wait above and the moment the
                // main thread gets to this call.
                std::lock_guard<std::mutex> lk(shared->m);
                if (shared->destroyed) return;
            }
            const void* outer = tls_terminate_delivery;
            // Lets ShutdownTasks see that it was called from inside this delivery and must not
            // wait for it. The former value is put back afterwards because deliveries can nest on
            // one stack.
            tls_terminate_delivery = this;
            // An exception leaving a thread's function would end the whole program, and it would
            // skip the counters below, on which the other deliveries wait.
            try {
                handler(this, info);
            } catch (const std::exception& e) {
                // Logged without a sender, as the handler may have freed the component before it
                // threw.
                FFLogWorker.Log(nullptr, TLogLevel::llError, "%s", e.what());
            } catch (...) {
                FFLogWorker.Log(nullptr, TLogLevel::llError, "%s", "a task's end handler failed");
            }
            tls_terminate_delivery = outer;
        };
        if (trigger)
            RunInMainThread(deliver);
        else
            deliver();
        bool destroyed;
        {
            std::lock_guard<std::mutex> lk(shared->m);
            destroyed = shared->destroyed;
        }
        // The component waits for this thread (live) unless it is being
        // destroyed from this very delivery, so it is alive here when not
        // destroyed.
        if (!destroyed && !last && info.TaskIndex >= 0 && FAutoReleaseTask.load()) {
            // Done after the handler, which can still reach the task by its index, and before
            // outstanding drops, so that the -1 event finds these slots already released.
            FFFmpegList.ReleaseIf(info.TaskIndex, task);
            ReturnFreedMemory();
        }
        std::lock_guard<std::mutex> lk(shared->m);
        if (!last) {
            shared->outstanding--;
            shared->serving++;
        }
        // The last use of shared state by this thread. Once live has dropped, the component may be
        // destroyed, so only the record that the thread itself co-owns is touched here.
        shared->live--;
        shared->cv.notify_all();
    }).detach();
}

// Every task's end arrives here, on the thread that ended it. The handler is given its data first;
// then the end is counted and the next task started. A null sender closes the run directly.
void TCustomEncoder::DoTerminate(TObject* Sender) {
    std::unique_lock<std::recursive_mutex> lk(FTerminateLock);
    if (!Sender) {
        TasksDone();
        return;
    }
    auto* task = static_cast<TFFmpeg*>(Sender);
    if (TTerminateEvent handler = OnTerminate()) {
        FTerminateInfo.TaskIndex = FFFmpegList.IndexOf(task);
        FTerminateInfo.Finished = task->Finished();
        FTerminateInfo.Exception = task->FatalException();
        FTerminateInfo.ExceptionMsg = task->FatalMessage();
        FTerminateInfo.ParseFailed = task->ParseFailed();
        if (FThreadMode.load() || !FWorking.load()) {
            SpawnTerminateThread(std::move(handler), FTerminateInfo, task, false);
        } else {
            // A sequential run calls the handler directly, outside the run
            // lock and under the handlers' own lock, which outlives the
            // component: the handler may free it (then nothing of it is
            // touched again; Start and the task check the shared mark).
            std::shared_ptr<TTermShared> shared = FTermShared;
            // A copy, because FTerminateInfo is shared by all tasks and another end may overwrite
            // it once the lock is released.
            const TTerminateInfo info = FTerminateInfo;
            lk.unlock();
            {
                std::lock_guard<std::recursive_mutex> serial(shared->handler_lock);
                handler(this, info);
            }
            {
                std::lock_guard<std::mutex> g(shared->m);
                if (shared->destroyed) return;
            }
            lk.lock();
        }
    }
    // Counted after the task's own delivery is registered or done, so the -1 event, which waits
    // for outstanding to reach 0, cannot overtake it.
    FCompleteTasks++;
    FRunEndCond.notify_all();
    // Must come before CheckRunEnd: the call may pass over released slots and count them. If only
    // empty slots remain, it starts nothing and the check below closes the run.
    if (FPendingTasks > 0 && FThreadMode.load()) StartNextTask();
    CheckRunEnd();
}

void TCustomEncoder::TasksDone() {
    // Set first and even without a handler: ClearTasks refuses to work before this, and the -1
    // handler may be the one to call it.
    FTerminated.store(true);
    TTerminateEvent handler = OnTerminate();
    if (!handler) return;
    FTerminateInfo = TTerminateInfo{-1, true, false, ""};
    if (FThreadMode.load() || !FWorking.load())
        SpawnTerminateThread(std::move(handler), FTerminateInfo, nullptr, true);
    else
        handler(this, FTerminateInfo);
}

// Ends the run early. The run lock covers only the counters and is released before the tasks are
// stopped, because each stopping task needs it in DoTerminate; holding it while waiting for them
// would deadlock.
void TCustomEncoder::Stop(bool AWaitForStop) {
    {
        std::lock_guard<std::recursive_mutex> lk(FTerminateLock);
        FPendingTasks = 0; // no further task starts
        if (!FWorking.load()) return;
        // Empty slots the run has not reached yet end now (no task will
        // count them); tasks that never ran are counted by their own end.
        for (const int n = TasksCount(); FCurrentTask >= 0 && FCurrentTask < n; FCurrentTask++)
            if (!FFFmpegList.Get(FCurrentTask)) FCompleteTasks++;
        FRunEndCond.notify_all();
        // Closes the run at once when everything left in it was empty slots; otherwise the ends of
        // the stopped tasks do so.
        CheckRunEnd();
    }
    // Inside a handler that a task handed over, that task waits for us.
    FFFmpegList.StopAll(AWaitForStop && tls_handover_depth == 0);
}

// Works only from normal running: after Pause or Step it does nothing until Resume has cleared
// both marks.
void TCustomEncoder::Pause() {
    if (FWorking.load() && !FPaused.load() && !FStepped.load()) {
        FFFmpegList.PauseAll();
        FPaused.store(true);
    }
}

void TCustomEncoder::Resume() {
    if (FWorking.load() && (FPaused.load() || FStepped.load())) {
        FFFmpegList.ResumeAll();
        FPaused.store(false);
        FStepped.store(false);
    }
}

// Allowed while paused and also repeatedly. The paused mark gives way to the stepped one, and
// Resume accepts either.
void TCustomEncoder::Step() {
    if (FWorking.load()) {
        FFFmpegList.StepAll();
        FPaused.store(false);
        FStepped.store(true);
    }
}

// Possible before a run or once its end has been announced, and the only method here that makes
// the component ready for new tasks again.
void TCustomEncoder::ClearTasks() {
    if (FWorking.load() && !FTerminated.load()) throw plat::Exception("Cannot ClearTasks while working.");
    // Done without FTerminateLock, since freeing a task waits for its thread, which may still need
    // that lock.
    FFFmpegList.Clear();
    {
        std::lock_guard<std::mutex> lk(FErrLock);
        FLastErrMsg.clear();
    }
    std::lock_guard<std::recursive_mutex> lk(FTerminateLock);
    FCompleteTasks = 0;
    // Marks that no run is in place; the loop in Stop checks for a negative value before it uses
    // this as an index.
    FCurrentTask = -1;
    FPendingTasks = 0;
    FTerminated.store(false);
    FThreadMode.store(false);
    FWorking.store(false);
    FPaused.store(false);
    FStepped.store(false);
}

void TCustomEncoder::Exchange(int ATaskIndex1, int ATaskIndex2) {
    CheckWorking("Exchange");
    FFFmpegList.Exchange(ATaskIndex1, ATaskIndex2);
}

// Shifts the indexes behind the removed task, which a run walking the list by index could not
// follow. ReleaseTask keeps the slot and the other indexes.
void TCustomEncoder::RemoveTask(int ATaskIndex) {
    CheckWorking("RemoveTask");
    FFFmpegList.Delete(ATaskIndex);
}

void TCustomEncoder::ReleaseTask(int ATaskIndex) {
    CheckWorking("ReleaseTask");
    FFFmpegList.Release(ATaskIndex);
}

int TCustomEncoder::GetTaskIndex(const TFFmpeg* AFFmpeg) const {
    return FFFmpegList.IndexOf(AFFmpeg);
}

// An index out of range throws, while a released slot gives false and leaves LastErrMsg as it was.
// Note that the task takes flags before arg, the reverse of this signature.
bool TCustomEncoder::SendFilterCommand(int ATaskIndex, const std::string& target, const std::string& cmd,
                                       const std::string& arg, int flags) {
    TFFmpegPtr task = FFFmpegList.Get(ATaskIndex);
    if (!task) return false;
    if (task->SendFilterCommand(target, cmd, flags, arg)) return true;
    std::lock_guard<std::mutex> lk(FErrLock);
    FLastErrMsg = task->LastErrMsg();
    return false;
}

bool TCustomEncoder::QueueFilterCommand(int ATaskIndex, const std::string& target, const std::string& cmd,
                                        const std::string& arg, int flags, double pts) {
    TFFmpegPtr task = FFFmpegList.Get(ATaskIndex);
    if (!task) return false;
    if (task->QueueFilterCommand(target, cmd, flags, arg, pts)) return true;
    std::lock_guard<std::mutex> lk(FErrLock);
    FLastErrMsg = task->LastErrMsg();
    return false;
}

// --- Accessors ---------------------------------------------------------------------------

// The job's file accessors read under its files lock (the run's cleanup
// frees the files on the run thread).
TDIZuzoziv* TCustomEncoder::GetDecoders(int ATaskIndex, int AFileIndex) {
    TFFmpegPtr task = FFFmpegList.Get(ATaskIndex);
    // The upper limit is checked here because the task's GetDecoder would create a decoder for any
    // index from 0 up.
    if (!task || AFileIndex < 0 || AFileIndex >= task->InputFileCount()) return nullptr;
    return task->GetDecoder(AFileIndex);
}

int TCustomEncoder::GetInputCount(int ATaskIndex) const {
    TFFmpegPtr task = FFFmpegList.Get(ATaskIndex);
    // -1 means a released slot, as distinct from 0 for a task without input files.
    return task ? task->InputFileCount() : -1;
}

int TCustomEncoder::GetOutputCount(int ATaskIndex) const {
    TFFmpegPtr task = FFFmpegList.Get(ATaskIndex);
    return task ? task->OutputFileCount() : -1;
}

AVFormatContext* TCustomEncoder::GetInputFiles(int ATaskIndex, int AFileIndex) const {
    TFFmpegPtr task = FFFmpegList.Get(ATaskIndex);
    // The local reference ends on return, so the pointer is good only as long as the task lives
    // and keeps its files open.
    return task ? task->GetInputFiles(AFileIndex) : nullptr;
}

AVFormatContext* TCustomEncoder::GetOutputFiles(int ATaskIndex, int AFileIndex) const {
    TFFmpegPtr task = FFFmpegList.Get(ATaskIndex);
    return task ? task->GetOutputFiles(AFileIndex) : nullptr;
}

std::string TCustomEncoder::GetInputFilenames(int ATaskIndex, int AFileIndex) const {
    TFFmpegPtr task = FFFmpegList.Get(ATaskIndex);
    // A released slot gives an empty name, the same as a task that returns no URL for this index.
    const std::string url = task ? task->GetInputURL(AFileIndex) : std::string();
    return url.empty() ? url : UTF8CToString(url.c_str());
}

std::string TCustomEncoder::GetOutputFilenames(int ATaskIndex, int AFileIndex) const {
    TFFmpegPtr task = FFFmpegList.Get(ATaskIndex);
    const std::string url = task ? task->GetOutputURL(AFileIndex) : std::string();
    return url.empty() ? url : UTF8CToString(url.c_str());
}

// --- Properties ---------------------------------------------------------------------------

void TCustomEncoder::SetPreviewAudio(bool v) {
    // The stored value serves tasks added later, which copy it in AddTask; the list call reaches
    // the tasks that already exist. The setters below follow the same pattern.
    FPreviewAudio.store(v);
    FFFmpegList.SetPreviewAudio(v);
}

void TCustomEncoder::SetPreviewVideo(bool v) {
    FPreviewVideo.store(v);
    FFFmpegList.SetPreviewVideo(v);
}

void TCustomEncoder::SetPreviewBitmap(bool v) {
    FPreviewBitmap.store(v);
    FFFmpegList.SetPreviewBitmap(v);
}

void TCustomEncoder::SetPreviewInterval(int ms) {
    // Values below 10 are raised to 10, negative ones included: 5 becomes 10 and 11 stays 11.
    if (ms <= 10) ms = 10;
    FPreviewInterval.store(ms);
    FFFmpegList.SetPreviewInterval(ms);
}

void TCustomEncoder::SetProgressInterval(int ms) {
    if (ms <= 10) ms = 10;
    FProgressInterval.store(ms);
    FFFmpegList.SetProgressInterval(ms);
}

void TCustomEncoder::SetReadTimeout(int Value) {
    // The base class keeps the value that AddTask reads back through ReadTimeout for new tasks.
    TFFBaseComponent::SetReadTimeout(Value);
    FFFmpegList.SetReadTimeout(Value);
}

void TCustomEncoder::SetWriteTimeout(int Value) {
    TFFBaseComponent::SetWriteTimeout(Value);
    FFFmpegList.SetWriteTimeout(Value);
}

// --- Relays ---------------------------------------------------------------------------------

void TCustomEncoder::DoVideoHook(bool input, TObject* Sender, plat::TBitmap* ABitmap, int AFrameNumber, int64_t APTS,
                                 bool& AUpdate, bool& AStopHook) {
    // A copy of the handler is used, so replacing the event during the call does no harm to it.
    // Without a handler the caller's two flags keep their values.
    TEncVideoHookEvent handler = input ? OnInputVideoHook() : OnOutputVideoHook();
    if (!handler) return;
    // One lock serves the input and output hooks of all tasks because they share FVideoHookInfo. A
    // slow handler therefore holds up the video hooks of the other tasks too.
    std::lock_guard<std::recursive_mutex> lk(FVideoHookLock);
    FVideoHookInfo.TaskIndex = FFFmpegList.IndexOf(static_cast<TFFmpeg*>(Sender));
    FVideoHookInfo.Bitmap = ABitmap;
    FVideoHookInfo.FrameNumber = AFrameNumber;
    FVideoHookInfo.PTS = APTS;
    FVideoHookInfo.Update = AUpdate;
    FVideoHookInfo.StopHook = AStopHook;
    {
        // Keeps the canvas locked while the handler may draw on the bitmap. The handler runs in
        // the calling task's thread and is not handed to the main thread.
        plat::TCanvasLock canvas(ABitmap->Canvas());
        handler(this, &FVideoHookInfo);
    }
    // The handler answers through the record: what it leaves in Update and StopHook goes back to
    // the task.
    AUpdate = FVideoHookInfo.Update;
    AStopHook = FVideoHookInfo.StopHook;
}

void TCustomEncoder::DoVideoInputHook(TObject* Sender, plat::TBitmap* ABitmap, int AFrameNumber, int64_t APTS,
                                      bool& AUpdate, bool& AStopHook) {
    DoVideoHook(true, Sender, ABitmap, AFrameNumber, APTS, AUpdate, AStopHook);
}

void TCustomEncoder::DoVideoOutputHook(TObject* Sender, plat::TBitmap* ABitmap, int AFrameNumber, int64_t APTS,
                                       bool& AUpdate, bool& AStopHook) {
    DoVideoHook(false, Sender, ABitmap, AFrameNumber, APTS, AUpdate, AStopHook);
}

void TCustomEncoder::DoFrameHook(bool input, TObject* Sender, TAVPicture* APicture, int APixFmt, int AFrameNumber,
                                 int AWidth, int AHeight, int64_t APTS) {
    TEncFrameHookEvent handler = input ? OnInputFrameHook() : OnOutputFrameHook();
    if (!handler) return;
    std::lock_guard<std::recursive_mutex> lk(FFrameHookLock);
    // The record is reused for each frame of every task, so a handler that needs the values after
    // its return must copy them.
    FFrameHookInfo = TFrameHookInfo{
        FFFmpegList.IndexOf(static_cast<TFFmpeg*>(Sender)), AFrameNumber, APicture, APixFmt, AWidth, AHeight, APTS};
    handler(this, &FFrameHookInfo);
}

void TCustomEncoder::DoFrameInputHook(TObject* Sender, TAVPicture* APicture, int APixFmt, int AFrameNumber, int AWidth,
                                      int AHeight, int64_t APTS) {
    DoFrameHook(true, Sender, APicture, APixFmt, AFrameNumber, AWidth, AHeight, APTS);
}

void TCustomEncoder::DoFrameOutputHook(TObject* Sender, TAVPicture* APicture, int APixFmt, int AFrameNumber, int AWidth,
                                       int AHeight, int64_t APTS) {
    DoFrameHook(false, Sender, APicture, APixFmt, AFrameNumber, AWidth, AHeight, APTS);
}

void TCustomEncoder::DoAudioHook(bool input, TObject* Sender, int64_t APTS, AVFrame* AFrame, int ASize, int ASampleRate,
                                 int AChannels, int ASampleFormat) {
    TEncAudioHookEvent handler = input ? OnInputAudioHook() : OnOutputAudioHook();
    if (!handler) return;
    // No shared record is filled here; the lock just keeps the audio handlers of parallel tasks
    // from running at the same time.
    std::lock_guard<std::recursive_mutex> lk(FAudioHookLock);
    handler(this, FFFmpegList.IndexOf(static_cast<TFFmpeg*>(Sender)), APTS, AFrame, ASize, ASampleRate, AChannels,
            ASampleFormat);
}

void TCustomEncoder::DoPreviewBitmap(TObject* Sender, plat::TBitmap* ABitmap, int AFrameNumber, int64_t APTS) {
    TEncPreviewBitmapEvent handler = OnPreviewBitmap();
    if (!handler) return;
    std::lock_guard<std::recursive_mutex> lk(FPreviewLock);
    FPreviewInfo = TPreviewInfo{FFFmpegList.IndexOf(static_cast<TFFmpeg*>(Sender)), ABitmap, AFrameNumber, APTS};
    // FPreviewLock stays held until the handler has returned, on the main thread too, so another
    // task's preview cannot overwrite the record while it is being read.
    Deliver([&] { handler(this, FPreviewInfo); });
}

void TCustomEncoder::DoProgress(TObject* Sender, int AFileIndex, int AFrameNumber, int AFPS, float AQuality,
                                float ABitRate, int64_t ACurrentSize, int64_t ACurrentDuration,
                                int64_t ATotalDuration) {
    TEncProgressEvent handler = OnProgress();
    if (!handler) return;
    std::lock_guard<std::recursive_mutex> lk(FProgressLock);
    FProgressInfo = TProgressInfo{FFFmpegList.IndexOf(static_cast<TFFmpeg*>(Sender)),
                                  AFileIndex,
                                  AFrameNumber,
                                  AFPS,
                                  AQuality,
                                  ABitRate,
                                  ACurrentSize,
                                  ACurrentDuration,
                                  ATotalDuration};
    // The handler gets a pointer into the component that is valid for this call only; the next
    // progress report overwrites the record.
    Deliver([&] { handler(this, &FProgressInfo); });
}

// Passes the task object itself, not an index: during the parse in AddTask the task is not in the
// list yet and IndexOf would give -1. For the same reason it does not go through Deliver, whose
// hand-over needs FThreadMode, which Start sets later.
void TCustomEncoder::DoBeforeFindStreamInfo(TObject* Sender, AVFormatContext* AFormatContext) {
    TBeforeFindStreamInfoEvent handler = OnBeforeFindStreamInfo();
    if (!handler) return;
    std::lock_guard<std::recursive_mutex> lk(FFindStreamLock);
    FSender = Sender;
    FAVFormatContext = AFormatContext;
    if (FTriggerEventInMainThread.load() && !plat::IsMainThread())
        RunInMainThread([&] { handler(FSender, FAVFormatContext); });
    else
        handler(FSender, FAVFormatContext);
}
