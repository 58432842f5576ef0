/*
 * Runs one transcoding job: it parses a command line into an FFmpeg pipeline, drives the scheduler
 * until the work ends, reports progress and frees what the job used. Parsing, either ahead or at
 * the start of the run, comes before transcode; after that come cleanup and then the termination
 * event. The run uses its own thread or the caller's, while other threads may pause, step, stop or
 * query the job. FStateLock guards the run's state, FSchLock the scheduler pointer, FFilesLock
 * access to the open files and FHookLock the post hooks. The free functions carry per-frame
 * records through codecs, check codec options, pass pictures to hooks and previews, and format the
 * stream map.
 */
#include "transcoder/FFmpeg.h"

#include "engine/CmdUtils.h"
#include "engine/FFEntryPoints.h"
#include "engine/FFLoad.h"
#include "engine/FFLog.h"
#include "transcoder/FFmpegInternal.h"
#include "transcoder/FFmpegMuxPriv.h"
#include "transcoder/FFmpegPipeline.h"
#include "engine/FFmpegSched.h"
#include "engine/OptCommon.h"
#include "transcoder/Previewer.h"
#include "media/CircularBuffer.h"
#include "media/FormatConvert.h"
#include "media/WavePlay.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/MainThread.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

// DoConvert appends this to the text of a failure code returned by transcode; failures raised as
// exceptions are stored with their own text alone.
const char* const kErrorLogHint =
    "Please check error log message(reported by RIZirovu) to find out more detail information.";

// The job's run thread: runs the body once; the job joins it.
class TConvertThread final : public plat::TThread {
public:
    explicit TConvertThread(TCustomFFmpeg* AOwner) : plat::TThread(true), FOwner(AOwner) {}
    // The wait belongs in this destructor: Execute still uses the object and FOwner, so neither
    // may go before it has returned.
    ~TConvertThread() override { WaitFor(); }

protected:
    void Execute() override {
        // Stored before the run body, so that Stop and OnRunThread recognise a call made by one of
        // the run's own event handlers.
        FOwner->FThreadID.store(plat::CurrentThreadID());
        FOwner->DoConvert();
        // Cleared only after DoConvert has returned, its termination event included, so whoever
        // waits for the flag knows that the run no longer touches the job.
        std::lock_guard<std::mutex> lk(FOwner->FStateLock);
        FOwner->FRunBodyActive = false;
        FOwner->FStateCond.notify_all();
    }

private:
    TCustomFFmpeg* FOwner;
};

namespace {

// Waits on the job's state until pred holds; on the main thread the
// hand-overs of other threads keep being delivered meanwhile.
template <class Pred> void WaitPumping(std::mutex& m, std::condition_variable& cv, Pred pred) {
    // The predicate is evaluated with the lock held, so it may read guarded fields directly, but
    // must not take the same lock. The lock is no longer held on return.
    std::unique_lock<std::mutex> lk(m);
    while (!pred()) {
        // The wait is cut to 20 ms so that the main thread gets to deliver messages even when
        // nobody notifies.
        cv.wait_for(lk, std::chrono::milliseconds(20));
        if (pred()) break;
        if (plat::IsMainThread()) {
            // Released while messages are delivered, because a delivered handler may call methods
            // of the job that take this same lock.
            lk.unlock();
            PumpMessages();
            lk.lock();
        }
    }
}

} // namespace

// --- Creation and destruction ---------------------------------------------------

TCustomFFmpeg::TCustomFFmpeg() {
    // Checked first, so that nothing is allocated for a job whose FFmpeg entry points are not
    // loaded.
    if (!FFLoader().Loaded(kLibEncoder)) throw plat::Exception("FFmpeg libraries not loaded.");
    // The option table is the common rows, then the pipeline's rows, then one empty row. The
    // parser receives a bare pointer without a length, so the empty row has to stay last.
    std::vector<TOptionDef> rows(kCommonOptionCount);
    InitCommonOptions(rows.data());
    FPipeline->AppendOptionRows(rows);
    rows.push_back(TOptionDef{});
    _OptionDef = std::make_unique<TOptionDef[]>(rows.size());
    std::copy(rows.begin(), rows.end(), _OptionDef.get());
    // Borrowed pointer into the array that _OptionDef owns; it is valid as long as that array is
    // not replaced.
    FOptionDef = _OptionDef.get();

    FWaveBuffer = std::make_unique<TCircularBuffer>();
    FWavePlayer = std::make_unique<TWavePlayer>();
    FAudioParam = std::make_unique<TAudioParam>();
    FDesireAudioParam = std::make_unique<TAudioParam>();
    FInputVideoHook = std::make_unique<TFormatConverter>();
    FOutputVideoHook.Converter = std::make_unique<TFormatConverter>();
    FEncHooks = std::make_unique<TEncHookState>();
}

// OnDestroy comes first, while the job is still whole. The threads are joined before anything is
// freed, since a run still uses the files and the scheduler. Cleanup is needed here for a job that
// was parsed but never started.
TCustomFFmpeg::~TCustomFFmpeg() {
    if (OnDestroy) OnDestroy(this);
    StopAndJoin();
    Cleanup();
    // The entry points are looked up at run time, so each is tested before it is called.
    if (ff::av_freep) ff::av_freep(&FResampledBuffer);
    for (TAudioParam* p : {FAudioParam.get(), FDesireAudioParam.get()}) {
        if (p && p->swr_ctx && ff::swr_free) ff::swr_free(&p->swr_ctx);
        if (p && ff::av_channel_layout_uninit) ff::av_channel_layout_uninit(&p->ch_layout);
    }
}

// Stop(true) comes before the plain joins because its wait keeps delivering messages on the main
// thread. A run that needs the main thread can thus finish, and WaitFor has only the thread's last
// steps left to wait for.
void TCustomFFmpeg::StopAndJoin() {
    if (OnRunThread()) return; // the run cannot wait for itself; the owner must not free a job from its own run
    Stop(true);
    if (FConvertThread) {
        FConvertThread->WaitFor();
        FConvertThread.reset();
    }
    // This thread exists when StopTask ended a job that never ran; its DoTerminate still uses the
    // job's fields.
    if (FTermThread) {
        FTermThread->WaitFor();
        FTermThread.reset();
    }
}

// Input and output converters must have the same depth, which SetVideoHookBitsPixel ensures by
// setting both. A difference raises instead of one of the two values being chosen.
int TCustomFFmpeg::GetVideoHookBitsPixel() const {
    int in = FInputVideoHook->BitsPixel();
    if (in != FOutputVideoHook.Converter->BitsPixel())
        throw plat::Exception(plat::Format("Assertion failure (%s, line %d)", "FFmpeg", __LINE__));
    return in;
}

void TCustomFFmpeg::SetVideoHookBitsPixel(int Value) {
    FInputVideoHook->SetBitsPixel(Value);
    FOutputVideoHook.Converter->SetBitsPixel(Value);
}

// This getter and the two after it take FStateLock because the run thread may be writing the
// values. FatalMessage returns a copy, which stays valid after the lock is released.
bool TCustomFFmpeg::FatalException() const {
    std::lock_guard<std::mutex> lk(FStateLock);
    return FFatalException;
}

std::string TCustomFFmpeg::FatalMessage() const {
    std::lock_guard<std::mutex> lk(FStateLock);
    return FFatalMessage;
}

bool TCustomFFmpeg::ParseFailed() const {
    std::lock_guard<std::mutex> lk(FStateLock);
    return FParseFailed;
}

// Both tests are needed. After a run in the caller's thread FThreadID still holds that thread's
// ID, and only FRunBodyActive tells that the run is over.
bool TCustomFFmpeg::OnRunThread() const {
    std::lock_guard<std::mutex> lk(FStateLock);
    return FRunBodyActive && FThreadID.load() == plat::CurrentThreadID();
}

// --- Parsing --------------------------------------------------------------------

int TCustomFFmpeg::ParseOptions(const std::string& AOptions) {
    FCmdOptions = AOptions;
    FFLogWorker.Log(this, TLogLevel::llInfo, "%s", ("ParseOptions: " + AOptions).c_str());
    FCmdLineBuf.Clear();
    int ret = SplitCommandLine(AOptions, FCmdLineBuf, [this](int argc, char** argv) { return ParseArgs(argc, argv); });
    FFLogWorker.FlushRepeats();
    if (ret >= 0) OptionsParsed();
    return ret;
}

// Only stores the text. DoConvert parses it on the run's thread, and until then FParsePending
// makes StartConvert skip its check for outputs.
void TCustomFFmpeg::ParseOnStart(const std::string& AOptions) {
    FCmdOptions = AOptions;
    FParseOnStart = AOptions;
    FParsePending = true;
}

// Turns refusals and standard exceptions into a negative result, with the reason added to
// FLastErrMsg. Success also requires at least one output file.
int TCustomFFmpeg::ParseArgs(int argc, char** argv) {
    FLastErrMsg.clear();
    std::string text;
    int ret = -1;
    try {
        {
            TDefaultOptions opts{};
            opts.av_class = HostObjectClass();
            opts.Owner = this;
            try {
                parse_loglevel(&opts, argc, argv, FOptionDef);
            } catch (...) {
                // The option groups are released on both paths; the rethrown exception is turned
                // into a result by the outer handlers.
                uninit_opts(&opts);
                throw;
            }
            uninit_opts(&opts);
        }
        // parse_loglevel works on FFmpeg's own log settings, so they are read back here to give
        // the job's log worker the same flags and level.
        FFLogWorker.SetLogFlags(ff::av_log_get_flags());
        FFLogWorker.SetLogLevel(FFLevelToLogLevel(ff::av_log_get_level()));

        // A job with a scheduler has been parsed already. The exception is caught further down, so
        // a second parse returns -1 with this text as the message.
        if (Fsch) throw plat::Exception(plat::Format("Assertion failure (%s, line %d)", "FFmpeg", __LINE__));
        Scheduler* sch = sch_alloc(this);
        {
            // Pause, Resume, Step and Stop may look at Fsch from other threads, hence the lock for
            // the assignment. After a failed parse the scheduler stays until Cleanup frees it.
            std::lock_guard<std::mutex> lk(FSchLock);
            Fsch = sch;
        }
        if (!sch)
            ret = AVERROR(ENOMEM);
        else
            ret = FPipeline->ParseOptions(*this, argc, argv, sch);

        if (ret < 0) {
            // A refusal text recorded by the parser is more precise than the general text for the
            // error code, so it takes precedence.
            text = Fparse_refusal.empty() ? ErrorCodeText(ret) : Fparse_refusal;
            // An information option (-h, -version, -formats, ...) ends the
            // parse on purpose after its list: no error to log.
            if (ret != AVERROR_EXIT) FFLogWorker.Log(this, TLogLevel::llError, "%s", text.c_str());
        } else if (Fnb_output_files <= 0 && Fnb_input_files == 0) {
            FPipeline->ShowUsage(*this);
            text = "Use -h to get full help or, even better, read the engine's documentation.";
            FFLogWorker.Log(this, TLogLevel::llWarning, "%s", text.c_str());
            ret = -1;
        } else if (Fnb_output_files <= 0) {
            text = "At least one output file must be specified";
            FFLogWorker.Log(this, TLogLevel::llFatal, "%s", text.c_str());
            ret = -1;
        }
    } catch (const FFmpegException&) {
        // For this exception type the text is dropped, so FLastErrMsg keeps just what it already
        // held.
        ret = -1;
        text.clear();
    } catch (const std::exception& e) {
        ret = -1;
        text = e.what();
        FFLogWorker.Log(this, TLogLevel::llFatal, "%s", text.c_str());
    }
    if (!text.empty()) {
        // A message recorded during the parse is kept in front: "A" followed by "B" becomes "A", a
        // line break and "B".
        if (!FLastErrMsg.empty()) FLastErrMsg += "\r\n";
        FLastErrMsg += text;
    }
    return ret;
}

// --- Start, stop, pause ---------------------------------------------------------

void TCustomFFmpeg::StartConvert(bool AUseThread) {
    {
        // Test and change happen under one lock, so of two simultaneous starts, or of a start and
        // a StopTask, only one finds the job idle.
        std::lock_guard<std::mutex> lk(FStateLock);
        if (FRunState != TRunState::rsIdle) return; // a job runs at most once
        FRunState = TRunState::rsRunning;
    }
    // A job parsed on its start checks its outputs after that parse.
    if (!FParsePending && Fnb_output_files <= 0) {
        // Without outputs the job still goes through cleanup, failure text and termination event,
        // here in the caller's thread. FRunBodyActive is never set, so there is no run to wait
        // for.
        Cleanup();
        const char* text = "At least one output file must be specified";
        FFLogWorker.Log(this, TLogLevel::llQuiet, "%s", text);
        SetFatal(text);
        DoTerminate();
        return;
    }
    // Reset before the body begins. This also discards a Stop made before the start; it is
    // StopTask that bars an idle job from starting.
    FConverting.store(true);
    FBroken.store(false);
    FFinished.store(false);
    FTerminated.store(false);
    FPauseTime.store(0);
    FTotalPauseTime.store(0);
    FSuspended.store(0);
    FStep.store(0);

    if (AUseThread) {
        // The flag is raised here and not by the new thread, so a Stop made right after this call
        // already finds an active run and waits for it.
        std::lock_guard<std::mutex> lk(FStateLock);
        FRunBodyActive = true;
        FConvertThread = std::make_unique<TConvertThread>(this);
        FConvertThread->Start();
        return;
    }
    {
        std::lock_guard<std::mutex> lk(FStateLock);
        // The caller's thread becomes the run thread, so handlers that call Stop(true) from inside
        // DoConvert return instead of waiting for themselves.
        FThreadID.store(plat::CurrentThreadID());
        FRunBodyActive = true;
    }
    DoConvert();
    std::lock_guard<std::mutex> lk(FStateLock);
    FRunBodyActive = false;
    FStateCond.notify_all();
}

void TCustomFFmpeg::WaitForRunEnd() {
    WaitPumping(FStateLock, FStateCond, [this] { return !FRunBodyActive; });
}

// Releases a pause first, so that halted pipeline threads can move again, then sets FBroken, which
// ends the loop in transcode and the wait in WaitStepPermit. With AWaitForStop it returns after
// the run body has ended.
void TCustomFFmpeg::Stop(bool AWaitForStop) {
    {
        std::lock_guard<std::mutex> lk(FSchLock);
        if (Fsch) sch_pause(Fsch, 0);
    }
    int one = 1;
    // The exchange changes only the value 1, so other values of the switch survive a stop that
    // does not wait.
    FSuspended.compare_exchange_strong(one, 0);
    // A failed exchange writes the value it found into the variable, so it has to be set again
    // before the second use.
    one = 1;
    FStep.compare_exchange_strong(one, 0);
    FBroken.store(true);
    if (!AWaitForStop) return;
    {
        std::lock_guard<std::mutex> lk(FStateLock);
        if (!FRunBodyActive) return; // never started, or the run is over
        if (FThreadID.load() == plat::CurrentThreadID())
            return; // called by the run itself (a handler of its own events)
    }
    // Cleared unconditionally this time, since a Pause or Step may have come after the exchanges
    // above.
    FSuspended.store(0);
    FStep.store(0);
    WaitForRunEnd();
}

// Unlike Stop, this also ends a job that never ran. An idle job is marked ended and announced, a
// running one is stopped, and for one already past its run the caller can wait for the
// announcement.
void TCustomFFmpeg::StopTask(bool AWaitForStop) {
    bool running = false;
    bool announcing = false;
    {
        std::lock_guard<std::mutex> lk(FStateLock);
        if (FRunState == TRunState::rsIdle) {
            // Never ran: it can no longer start, and the job's termination
            // thread announces its end.
            FRunState = TRunState::rsEnded;
            // Created while FStateLock is held. DoTerminate takes that lock before it calls
            // OnTerminate, so the handler cannot run before this block is left.
            FTermThread = std::make_unique<plat::TAnonymousThread>([this] { DoTerminate(); });
            FTermThread->Start();
            announcing = true;
        } else if (FRunBodyActive) {
            running = true;
        } else {
            // The run body may be over, or may never have been entered for lack of outputs, while
            // another thread is still inside OnTerminate.
            announcing = !FEndAnnounced;
        }
    }
    if (running) {
        Stop(AWaitForStop);
        return;
    }
    // Waits until the end was really announced, not only until a thread was
    // created for it.
    if (announcing && AWaitForStop) WaitPumping(FStateLock, FStateCond, [this] { return FEndAnnounced; });
}

// The flags change first, so the OnTerminate handler already sees a job that no longer converts.
// FEndAnnounced follows once the handler is done, which is what StopTask waits for.
void TCustomFFmpeg::DoTerminate() {
    FConverting.store(false);
    FTerminated.store(true);
    {
        std::lock_guard<std::mutex> lk(FStateLock);
        FRunState = TRunState::rsEnded;
    }
    try {
        // Called without FStateLock, so that the handler can use FatalMessage and the other
        // getters that take it.
        if (OnTerminate) OnTerminate(this);
    } catch (...) {
        // A handler that throws has still been called: the waiters are released before the
        // exception goes on to the caller.
        std::lock_guard<std::mutex> lk(FStateLock);
        FEndAnnounced = true;
        FStateCond.notify_all();
        throw;
    }
    std::lock_guard<std::mutex> lk(FStateLock);
    FEndAnnounced = true;
    FStateCond.notify_all();
}

// Does nothing when the job is already paused or in step mode. FSchLock keeps the scheduler from
// being freed meanwhile, because Cleanup takes the pointer away under the same lock.
void TCustomFFmpeg::Pause() {
    std::lock_guard<std::mutex> lk(FSchLock);
    if (!Fsch || FSuspended.load() != 0 || FStep.load() != 0) return;
    FSuspended.store(1);
    // Start of the pause in microseconds; Resume or Step adds the elapsed part to FTotalPauseTime.
    FPauseTime.store(ff::av_gettime_relative());
    sch_pause(Fsch, 1);
    FWavePlayer->Pause();
}

// Leaves both pause and step mode, and drops step permits not yet used so that they cannot leak
// into a later stepping phase.
void TCustomFFmpeg::Resume() {
    std::lock_guard<std::mutex> lk(FSchLock);
    if (!Fsch || (FSuspended.load() != 1 && FStep.load() != 1)) return;
    FSuspended.store(0);
    FStep.store(0);
    FEncHooks->step_permits.store(0);
    // A pause begun at 5000000 and left at 7500000 adds 2500000 microseconds, that is 2.5 seconds.
    FTotalPauseTime.fetch_add(ff::av_gettime_relative() - FPauseTime.load());
    sch_pause(Fsch, 0);
    FWavePlayer->Resume();
}

// Enters or stays in step mode and grants one more frame. The scheduler runs again until StepPause
// finds no permit left and halts it. A negative FStep turns stepping off.
void TCustomFFmpeg::Step() {
    std::lock_guard<std::mutex> lk(FSchLock);
    if (!Fsch || FStep.load() < 0) return;
    if (FSuspended.load() == 1 || FStep.load() == 1)
        FTotalPauseTime.fetch_add(ff::av_gettime_relative() - FPauseTime.load());
    FSuspended.store(0);
    FStep.store(1);
    // Permits add up: two calls before the next frame let two frames through.
    FEncHooks->step_permits.fetch_add(1);
    sch_pause(Fsch, 0);
    FWavePlayer->Resume();
}

void TCustomFFmpeg::StepPause() {
    std::lock_guard<std::mutex> lk(FSchLock);
    // Under the lock, so that a Resume or Step in between is not undone: a
    // step that came meanwhile lets the next frame through unpaused.
    if (!Fsch || FStep.load() != 1 || FBroken.load() || FEncHooks->step_permits.load() > 0) return;
    // The pause clock starts again here, so the next Resume or Step counts just the time since
    // this frame.
    FPauseTime.store(ff::av_gettime_relative());
    sch_pause(Fsch, 1);
    FWavePlayer->Pause();
}

void TCustomFFmpeg::WaitStepPermit() {
    // Frames already queued behind the one that paused the job wait here,
    // so that each step lets exactly one more video frame through.
    while (FStep.load() == 1 && !FBroken.load() && !FEncHooks->ending.load()) {
        // With two permits, two frames pass and the third waits. The exchange fails when another
        // thread took a permit first, or spuriously, and the loop then reads the count again.
        int n = FEncHooks->step_permits.load();
        if (n > 0 && FEncHooks->step_permits.compare_exchange_weak(n, n - 1)) return;
        // Polling with a short sleep lets the loop notice the end of step mode, a stop or the end
        // of the run without being notified.
        if (n <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// --- Filter commands and switches -------------------------------------------------

const char* TCustomFFmpeg::FilterCommandRefusal() {
    if (!Ftranscode_init_done.load()) return "Task is not initialized.";
    // Closed: the cleanup frees (or has freed) the graphs.
    if (!Converting() || FFilesClosed) return "Task is not running.";
    return nullptr;
}

bool TCustomFFmpeg::RunFilterCommand(bool queue, const std::string& target, const std::string& cmd, int flags,
                                     const std::string& arg, double time) {
    const char* refusal;
    {
        // Held across the check and the sending. Cleanup needs this lock to close the files, so
        // the graphs cannot be freed under a command in progress.
        std::lock_guard<std::mutex> lk(FFilesLock);
        refusal = FilterCommandRefusal();
        if (!refusal) {
            if (queue)
                FFLogWorker.Log(this, TLogLevel::llVerbose,
                                "Queueing filter command target:%s cmd:%s arg:%s time:%f flags:%d", target.c_str(),
                                cmd.c_str(), arg.c_str(), time, flags);
            else
                FFLogWorker.Log(this, TLogLevel::llVerbose, "Sending filter command target:%s cmd:%s arg:%s flags:%d",
                                target.c_str(), cmd.c_str(), arg.c_str(), flags);
            // An immediate command passes -1.0 as its time, whatever the caller gave.
            FPipeline->SendFilterCommand(*this, queue, target.c_str(), cmd.c_str(), arg.c_str(), flags,
                                         queue ? time : -1.0);
            return true;
        }
    }
    // Reached only after a refusal, with the files lock already released.
    FLastErrMsg = refusal;
    FFLogWorker.Log(this, TLogLevel::llError, "%s", refusal);
    return false;
}

bool TCustomFFmpeg::SendFilterCommand(const std::string& target, const std::string& cmd, int flags,
                                      const std::string& arg) {
    return RunFilterCommand(false, target, cmd, flags, arg, -1.0);
}

bool TCustomFFmpeg::QueueFilterCommand(const std::string& target, const std::string& cmd, int flags,
                                       const std::string& arg, double time) {
    return RunFilterCommand(true, target, cmd, flags, arg, time);
}

// The caller must hold FHookLock. A preview that falls out of the set is handed back instead of
// freed, and the caller has to keep it until the lock is released.
std::shared_ptr<TPreviewer> TCustomFFmpeg::UpdatePostHooks(TPostHooks AHooks) {
    std::shared_ptr<TPreviewer> dropped;
    if (AHooks == FPostHooks) return dropped;
    if (!AHooks.Contains(TPostHook::phPreview)) dropped = std::move(FOutputVideoHook.Previewer);
    FPostHooks = AHooks;
    return dropped;
}

// A preview window that leaves the hooks is freed after the hook lock is
// released: freeing it waits for the main thread, which may itself be
// waiting for the hook lock.
void TCustomFFmpeg::SetPostHooks(TPostHooks AHooks) {
    // Locals are destroyed in reverse order, so the declaration before the guard makes the release
    // of the window follow the unlock.
    std::shared_ptr<TPreviewer> dropped;
    std::lock_guard<std::recursive_mutex> lk(FHookLock);
    dropped = UpdatePostHooks(AHooks);
    // Makes post_hooks convert the next previewed frame afresh instead of reusing a bitmap left by
    // the output hook.
    FPostHooksChanged = true;
}

void TCustomFFmpeg::RemovePostHook(TPostHook AHook) {
    std::shared_ptr<TPreviewer> dropped;
    std::lock_guard<std::recursive_mutex> lk(FHookLock);
    // Exclude works on a copy. Changing FPostHooks itself would make old and new sets look equal
    // in UpdatePostHooks, and the preview would stay.
    TPostHooks hooks = FPostHooks;
    dropped = UpdatePostHooks(hooks.Exclude(AHook));
}

TPostHooks TCustomFFmpeg::PostHooks() {
    std::lock_guard<std::recursive_mutex> lk(FHookLock);
    return FPostHooks;
}

void TCustomFFmpeg::SetRateEmuOnTheFly(bool on) {
    if (int(on) == Frate_emu_on_the_fly.load()) return;
    {
        // The inputs are walked only while the cleanup has not freed them.
        std::lock_guard<std::mutex> lk(FFilesLock);
        if (!FFilesClosed) FPipeline->SetRateEmulation(*this, on);
    }
    // Stored even when the files are closed, so the switch keeps reporting the last choice.
    Frate_emu_on_the_fly.store(on ? 1 : 0);
}

// The lock covers the lookup, not the later use: the context belongs to the job and is gone once
// the cleanup has freed the files.
AVFormatContext* TCustomFFmpeg::GetInputFiles(int index) {
    std::lock_guard<std::mutex> lk(FFilesLock);
    return FFilesClosed ? nullptr : FPipeline->InputFormatContext(*this, index);
}

AVFormatContext* TCustomFFmpeg::GetOutputFiles(int index) {
    std::lock_guard<std::mutex> lk(FFilesLock);
    return FFilesClosed ? nullptr : FPipeline->OutputFormatContext(*this, index);
}

// The address is copied while the lock is held, so the result outlives the file. A closed job, a
// missing file or a missing address gives an empty string.
std::string TCustomFFmpeg::GetInputURL(int index) {
    std::lock_guard<std::mutex> lk(FFilesLock);
    const AVFormatContext* fc = FFilesClosed ? nullptr : FPipeline->InputFormatContext(*this, index);
    return fc && fc->url ? std::string(fc->url) : std::string();
}

std::string TCustomFFmpeg::GetOutputURL(int index) {
    std::lock_guard<std::mutex> lk(FFilesLock);
    const AVFormatContext* fc = FFilesClosed ? nullptr : FPipeline->OutputFormatContext(*this, index);
    return fc && fc->url ? std::string(fc->url) : std::string();
}

// Counts drop to 0 when the cleanup begins, so a loop over the inputs or outputs simply finds
// none.
int TCustomFFmpeg::InputFileCount() {
    std::lock_guard<std::mutex> lk(FFilesLock);
    return FFilesClosed ? 0 : Fnb_input_files;
}

int TCustomFFmpeg::OutputFileCount() {
    std::lock_guard<std::mutex> lk(FFilesLock);
    return FFilesClosed ? 0 : Fnb_output_files;
}

// --- The run ------------------------------------------------------------------------

void TCustomFFmpeg::SetFatal(const std::string& text) {
    FFLogWorker.Log(this, TLogLevel::llQuiet, "%s", text.c_str());
    std::lock_guard<std::mutex> lk(FStateLock);
    // The first failure is the cause; later ones (cleanup, notification)
    // follow from it and are only logged.
    if (!FFatalException) {
        FFatalException = true;
        FFatalMessage = text;
    }
}

// The body of the run, on whichever thread StartConvert chose. Files and scheduler are freed
// before DoTerminate, so the termination handler finds the outputs closed. Failures of the
// transcode and of that handler are recorded by SetFatal instead of leaving the thread.
void TCustomFFmpeg::DoConvert() {
    FFinished.store(false);
    if (FParsePending) {
        FParsePending = false;
        const bool parsed = ParseOptions(FParseOnStart) >= 0;
        // A stop that came during the parse ends the task before it writes.
        const bool stopped = FBroken.load();
        if (!parsed || Fnb_output_files <= 0 || stopped) {
            // ParseArgs has put the reason into FLastErrMsg; the texts here and below serve when
            // there is none to use.
            std::string text = !parsed ? FLastErrMsg : std::string("At least one output file must be specified");
            if (text.empty()) text = "Cannot parse the task's options.";
            if (!stopped) {
                SetFatal(text);
                // Taken after SetFatal has returned, because SetFatal locks the same non-recursive
                // mutex. A parse cut short by a stop counts neither as fatal nor as failed.
                std::lock_guard<std::mutex> lk(FStateLock);
                FParseFailed = true;
            }
            Cleanup();
            try {
                DoTerminate();
            } catch (const std::exception& e) {
                SetFatal(e.what());
            } catch (...) {
                SetFatal("Unknown exception");
            }
            return;
        }
    }
    // Without an output duration of its own the job reports progress against the duration of the
    // input.
    if (FOutputDuration < 0) FOutputDuration = FInputDuration;
    try {
        int ret = transcode();
        // An interrupt is a normal end only when the user stopped the job;
        // any other (a time-out) fails it (a more precise reason set by the
        // stage that timed out comes first and is kept).
        if (ret < 0 && ret != AVERROR_EOF && (ret != AVERROR_EXIT || !FBroken.load()))
            SetFatal(ErrorCodeText(ret) + "\r\n" + kErrorLogHint);
    } catch (const std::exception& e) {
        SetFatal(e.what());
    } catch (...) {
        SetFatal("Unknown exception");
    }
    // Reached after a failure too, since the exceptions were caught above, so the audio preview is
    // ended in each case.
    FWaveBuffer->EndWriting();
    FWavePlayer->Close();
    Cleanup();
    try {
        DoTerminate();
    } catch (const std::exception& e) {
        SetFatal(e.what());
    } catch (...) {
        SetFatal("Unknown exception");
    }
}

int TCustomFFmpeg::transcode() {
    print_stream_maps(this);
    // From here on FilterCommandRefusal no longer refuses commands as coming too early.
    Ftranscode_init_done.store(1);
    // Only this thread frees the scheduler (Cleanup), so it may use it unlocked.
    Scheduler* sch = Fsch;
    int ret = sch_start(sch);
    // A job that could not start skips trailers and the final report, and FFinished stays false.
    if (ret < 0) return ret;
    int64_t timer_start = ff::av_gettime_relative();
    FLooping.store(true);
    int64_t transcode_ts = kNoPTS;
    // A run on the main thread (a sequential run started there) keeps
    // delivering the hand-overs of the pipeline threads (the preview
    // window's painting), which would otherwise wait for it for ever; the
    // report has its own time gate.
    const bool main_thread = plat::IsMainThread();
    // On the main thread the wait is capped at 10000 microseconds. With a period of 500000,
    // messages are delivered about every 10 ms while PrintReport still prints twice a second.
    while (!sch_wait(sch, main_thread ? std::min<int64_t>(Fstats_period.load(), 10000) : Fstats_period.load(),
                     &transcode_ts)) {
        if (FBroken.load()) break;
        if (main_thread) plat::ProcessMessages();
        PrintReport(false, timer_start, ff::av_gettime_relative(), transcode_ts);
    }
    FLooping.store(false);
    // Encoder threads that wait for a step must not hold up the stop (a
    // failure ends a job that is paused between two steps).
    FEncHooks->ending.store(true);
    // The pipeline threads must have stopped before the trailers are written. A user's stop takes
    // this path as well, so the partial files are closed in order.
    ret = sch_stop(sch, &transcode_ts);
    // No early exit: a failure in one file does not keep the others from getting their trailers.
    for (int i = 0; i < Fnb_output_files; i++)
        ret = err_merge(ret, FPipeline->WriteTrailer(*this, i));
    // The files on disk are compared only after an otherwise successful run; an earlier error is
    // the better explanation.
    if (ret >= 0) ret = CheckClosedOutputs();
    PrintReport(true, timer_start, ff::av_gettime_relative(), transcode_ts);
    // Tells whether the user let the run reach its end, not whether it succeeded; that is in the
    // return value.
    FFinished.store(!FBroken.load());
    return ret;
}

// Compares the size on disk of each local output with the count of bytes written, and stops at the
// first mismatch. The precise reason goes to SetFatal here, so the general text that DoConvert
// adds later for the same code does not replace it.
int TCustomFFmpeg::CheckClosedOutputs() {
    for (int i = 0; i < Fnb_output_files; i++) {
        const AVFormatContext* fc = FPipeline->OutputFormatContext(*this, i);
        const int64_t written = FPipeline->OutputFileSize(*this, i);
        // Formats that open their own files (segments, images) and outputs
        // without a size (streams, pipes) have nothing to compare.
        if (!fc || !fc->url || !fc->oformat || (fc->oformat->flags & AVFMT_NOFILE) || written < 0) continue;
        const std::string path = LocalFilePath(fc->url);
        if (path.empty()) continue; // another protocol, or standard output
        struct stat st {};
        std::string reason;
        int err = 0;
        if (::stat(path.c_str(), &st) != 0) {
            // errno is saved at once, before the formatting calls below can change it.
            err = AVERROR(errno);
            reason = plat::Format("Output file %s is gone after it was written: %s", path.c_str(),
                                  ErrorCodeText(err).c_str());
        } else if (S_ISREG(st.st_mode) && int64_t(st.st_size) != written) {
            // Only regular files are compared, as devices have no meaningful size. 1000000 bytes
            // written but 999424 on disk gives an I/O error.
            err = AVERROR(EIO);
            reason = plat::Format("Output file %s holds %lld bytes, %lld were written.", path.c_str(),
                                  (long long)st.st_size, (long long)written);
        }
        if (err < 0) {
            FFLogWorker.Log(this, TLogLevel::llError, "%s", reason.c_str());
            SetFatal(reason);
            return err;
        }
    }
    return 0;
}

// Builds two texts from one set of figures: a status line for the log and key=value lines for the
// progress output. It returns early when nothing wants a report or the time has not come, but the
// last report always passes.
void TCustomFFmpeg::PrintReport(bool is_last, int64_t timer_start, int64_t cur_time, int64_t pts) {
    if (!Fprint_stats && !is_last && !Fprogress_avio && !OnProgress) return;
    if (!is_last) {
        // The first report waits until the descriptions of all outputs have been printed; later
        // ones wait for the period. With a period of 500000 and the last report at 2000000, a call
        // at 2400000 returns and one at 2600000 reports.
        if (Flast_time == -1) Flast_time = cur_time;
        if ((cur_time - Flast_time < Fstats_period.load() && !Ffirst_report) ||
            (Ffirst_report && atomic_int_load(Fnb_output_dumped) < Fnb_output_files))
            return;
        Flast_time = cur_time;
    }

    // The size, and the bitrate derived from it, come from the first output alone.
    int64_t total_size = Fnb_output_files > 0 ? FPipeline->OutputFileSize(*this, 0) : -1;
    int frames = -1;
    double fps = -1;
    float q = -1;
    int64_t dup = 0, drop = 0;
    double t = (cur_time - timer_start) / 1000000.0;
    std::string buf, buf_script;

    std::vector<TReportStream> streams;
    FPipeline->ReportStreams(*this, streams);
    bool vid = false;
    for (const TReportStream& ost : streams) {
        // Assigned for each stream, so the progress event receives the value of the last one in
        // the list.
        q = ost.encoded ? float(ost.quality) / 118.0f : -1.0f;
        // The first video stream with written packets supplies frame count, frame rate and
        // duplicate or drop counts; further video streams add only their q value.
        if (vid && ost.video) {
            buf += plat::FormatC("q=%2.1f ", q);
            buf_script += plat::FormatC("stream_%d_%d_q=%.1f\n", ost.file_index, ost.index, q);
        }
        if (!vid && ost.video) {
            frames = int(ost.packets_written);
            // Leaves vid unset, so a later video stream that has written something can take over
            // the main figures.
            if (frames <= 0) continue;
            // During the first second the rate would be misleading and is given as 0.
            fps = t > 1 ? frames / t : 0;
            // One decimal is shown below 9.95 and none from there on: 9.9 prints as "9.9" and 9.96
            // as "10".
            buf += plat::FormatC("frame=%5d fps=%3.*f q=%3.1f ", frames, fps < 9.95 ? 1 : 0, fps, q);
            buf_script += plat::FormatC("frame=%d\n", frames);
            buf_script += plat::FormatC("fps=%.2f\n", fps);
            buf_script += plat::FormatC("stream_%d_%d_q=%.1f\n", ost.file_index, ost.index, q);
            if (is_last) buf += "L";
            if (ost.has_filter) {
                dup = ost.dup_frames;
                drop = ost.drop_frames;
            }
            vid = true;
        }
    }
    // While no video stream has written a packet the frame rate is unknown.
    if (!vid) fps = -1;

    if (Fcopy_ts) {
        // With copied timestamps the first usable position becomes the origin: if it was 90000000,
        // a later 95000000 is shown as 5 seconds.
        if (Fcopy_ts_first_pts == kNoPTS && pts > 1) Fcopy_ts_first_pts = pts;
        if (Fcopy_ts_first_pts != kNoPTS && pts != kNoPTS) pts -= Fcopy_ts_first_pts;
    }

    int64_t us = 0, secs = 0, mins = 0, hours = 0, ms = 0;
    const char* hours_sign = "";
    if (pts != kNoPTS) {
        // Split on the absolute value, with the sign kept apart. 3723004005 microseconds gives 1
        // hour, 2 minutes, 3 seconds and 4 ms, printed as 01:02:03.004.
        int64_t apts = pts < 0 ? -pts : pts;
        us = apts % 1000000;
        secs = apts / 1000000 % 60;
        mins = apts / 1000000 / 60 % 60;
        hours = apts / 1000000 / 3600;
        ms = us * 1000 / 1000000;
        hours_sign = pts < 0 ? "-" : "";
    }
    // Floating point throughout: integer division would divide by zero for
    // positions below one millisecond.
    double bitrate = (pts != kNoPTS && pts != 0 && total_size >= 0) ? total_size * 8.0 / (pts / 1000.0) : -1;
    // Media time over elapsed time: 30 seconds of output made in 10 seconds gives 3x.
    double speed = (pts != kNoPTS && t != 0) ? pts / 1000000.0 / t : -1;

    if (total_size < 0)
        buf += "size=N/A time=";
    else
        buf += plat::FormatC("size=%8.0fKiB time=", total_size / 1024.0);
    if (pts == kNoPTS)
        buf += "N/A ";
    else
        buf += plat::FormatC("%s%02d:%02d:%02d.%03d ", hours_sign, int(hours), int(mins), int(secs), int(ms));
    if (bitrate < 0) {
        buf += "bitrate=N/A";
        buf_script += "bitrate=N/A\n";
    } else {
        buf += plat::FormatC("bitrate=%6.1fkbits/s", bitrate);
        buf_script += plat::FormatC("bitrate=%6.1fkbits/s\n", bitrate);
    }
    if (total_size < 0)
        buf_script += "total_size=N/A\n";
    else
        buf_script += plat::FormatC("total_size=%lld\n", (long long)total_size);
    if (pts != kNoPTS) {
        buf_script += plat::FormatC("out_time_us=%lld\n", (long long)pts);
        buf_script += plat::FormatC("out_time_ms=%lld\n", (long long)pts);
        buf_script +=
            plat::FormatC("out_time=%s%02d:%02d:%02d.%06d\n", hours_sign, int(hours), int(mins), int(secs), int(us));
    } else {
        buf_script += "out_time_us=N/A\nout_time_ms=N/A\nout_time=N/A\n";
    }

    bool force_status = false;
    if (dup || drop) {
        buf += plat::FormatC(" dup=%lld drop=%lld", (long long)dup, (long long)drop);
        // The exchange uses the flag up, so a job with a progress event still logs one status line
        // when duplicates or drops show up after the flag was set.
        if (OnProgress && FShowDupOrDrop.exchange(false)) force_status = true;
        buf_script += plat::FormatC("dup_frames=%lld\n", (long long)dup);
        buf_script += plat::FormatC("drop_frames=%lld\n", (long long)drop);
    }
    if (speed < 0) {
        buf += " speed=N/A";
        buf_script += "speed=N/A\n";
    } else {
        buf += plat::FormatC(" speed=%4.3gx", speed);
        buf_script += plat::FormatC("speed=%4.3gx\n", speed);
    }

    // Unknown size and position are passed as 0, while an unknown frame count, frame rate or
    // bitrate stays -1.
    if (OnProgress)
        OnProgress(this, -1, frames, int(std::lround(fps)), q, float(bitrate), total_size < 0 ? 0 : total_size,
                   pts == kNoPTS ? 0 : pts, FOutputDuration);

    if ((Fprint_stats && !OnProgress) || is_last || force_status) {
        // Cut before the line break is added, so a long line still ends with one.
        if (buf.size() > 255) buf.resize(255);
        LogText(nullptr, AV_LOG_INFO, buf + "\n");
    }

    if (Fprogress_avio) {
        buf_script += plat::FormatC("progress=%s\n", is_last ? "end" : "continue");
        ff::avio_write(Fprogress_avio, reinterpret_cast<const unsigned char*>(buf_script.data()),
                       int(buf_script.size()));
        // Flushed after each block, so a reader sees complete blocks that end with their progress=
        // line.
        ff::avio_flush(Fprogress_avio);
        if (is_last) {
            int ret = ff::avio_closep(&Fprogress_avio);
            if (ret < 0)
                FFLogWorker.Log(this, TLogLevel::llError, "%s",
                                FileErrorText("Error closing progress log, loss of information possible", ret).c_str());
        }
    }
    // From now on the period alone decides when the next report is due.
    Ffirst_report = 0;
}

// FreeFiles goes first because the pipeline still needs the arrays released below. av_freep also
// nulls its pointer, so the second pass made by the destructor after a run finds nothing left
// there.
void TCustomFFmpeg::ffmpeg_cleanup() {
    FPipeline->FreeFiles(*this);
    if (Fvstats_file) {
        if (std::fclose(Fvstats_file))
            FFLogWorker.Log(this, TLogLevel::llError, "%s", "Error closing vstats file, loss of information possible");
        Fvstats_file = nullptr;
    }
    ff::av_freep(&Fvstats_filename);
    ff::av_freep(&Ffilter_nbthreads);
    ff::av_freep(&Finput_files);
    ff::av_freep(&Foutput_files);
    ff::av_freep(&Ffiltergraphs);
    ff::av_freep(&Fdecoders);
}

void TCustomFFmpeg::Cleanup() {
    // Runs from the destructor too: it never raises.
    if (!FFLoader().Loaded(kLibEncoder)) {
        FFLogWorker.Log(this, TLogLevel::llError, "%s", "Cleanup skipped: FFmpeg libraries not loaded.");
        return;
    }
    {
        // Commands in progress finish first; later ones are refused.
        std::lock_guard<std::mutex> lk(FFilesLock);
        FFilesClosed = true;
    }
    try {
        ffmpeg_cleanup();
    } catch (const std::exception& e) {
        FFLogWorker.Log(this, TLogLevel::llError, "%s", e.what());
    }
    // The pointer is taken out under the lock, so that Pause, Step and Stop find null from then
    // on, and freed outside it.
    Scheduler* sch;
    {
        std::lock_guard<std::mutex> lk(FSchLock);
        sch = Fsch;
        Fsch = nullptr;
    }
    sch_free(&sch);
    {
        // The same lock that video_hook_bitmap holds for the input side, so the buffer does not go
        // while that function is at work.
        std::lock_guard<std::mutex> lk(FInputHookLock);
        ff::av_freep(&FInputPictureBuf);
        FInputPictureBufSize = 0;
    }
    {
        std::lock_guard<std::mutex> lk(FOutputHookLock);
        ff::av_freep(&FOutputPictureBuf);
        FOutputPictureBufSize = 0;
    }
    // The preview window is freed outside the hook lock (see SetPostHooks).
    std::shared_ptr<TPreviewer> dropped;
    // The preview is moved into a variable declared before this guard, so ResetPostHookContext has
    // none left to free and the release follows the unlock.
    std::lock_guard<std::recursive_mutex> lk(FHookLock);
    dropped = std::move(FOutputVideoHook.Previewer);
    ResetPostHookContext(FOutputVideoHook);
}

// --- Frame data ----------------------------------------------------------------------

void frame_data_free(void* opaque, uint8_t* data) {
    auto* fd = reinterpret_cast<TFrameData*>(data);
    ff::avcodec_parameters_free(&fd->par_enc);
    ff::av_free(data);
}

// Makes sure that *dst holds a record, and with writable set one that nobody else shares, by
// copying a shared one. On failure *dst is released and left null, so the earlier record is lost
// to the caller.
int frame_data_ensure(AVBufferRef** dst, int writable) {
    AVBufferRef* src = *dst;
    if (src && (!writable || ff::av_buffer_is_writable(src))) return 0;
    auto* fd = static_cast<TFrameData*>(ff::av_mallocz(sizeof(TFrameData)));
    if (!fd) {
        ff::av_buffer_unref(dst);
        return AVERROR(ENOMEM);
    }
    AVBufferRef* ref = ff::av_buffer_create(reinterpret_cast<uint8_t*>(fd), sizeof(*fd), frame_data_free, nullptr, 0);
    if (!ref) {
        // Until the buffer exists nothing owns the record, so it is freed by hand.
        ff::av_free(fd);
        ff::av_buffer_unref(dst);
        return AVERROR(ENOMEM);
    }
    if (src) {
        const auto* fd_src = reinterpret_cast<const TFrameData*>(src->data);
        std::memcpy(fd, fd_src, sizeof(*fd));
        // The byte copy duplicated the source's pointer. It is cleared at once, since otherwise a
        // failure below would free parameters that still belong to the source.
        fd->par_enc = nullptr;
        if (fd_src->par_enc) {
            int ret = 0;
            fd->par_enc = ff::avcodec_parameters_alloc();
            ret = fd->par_enc ? ff::avcodec_parameters_copy(fd->par_enc, fd_src->par_enc) : AVERROR(ENOMEM);
            if (ret < 0) {
                ff::av_buffer_unref(dst);
                ff::av_buffer_unref(&ref);
                return ret;
            }
        }
        ff::av_buffer_unref(dst);
    } else {
        // A fresh record uses extreme values for "not set", because 0 is a valid frame number,
        // timestamp and time.
        fd->dec.frame_num = UINT64_MAX;
        fd->dec.pts = AV_NOPTS_VALUE;
        for (int64_t& w : fd->wallclock)
            w = INT64_MIN;
    }
    *dst = ref;
    return 0;
}

// For callers that change the record: a shared one is copied first, so other frames keep theirs.
// Returns null when memory runs out.
TFrameData* frame_data(AVFrame* frame) {
    int ret = frame_data_ensure(&frame->opaque_ref, 1);
    return ret < 0 ? nullptr : reinterpret_cast<TFrameData*>(frame->opaque_ref->data);
}

TFrameData* packet_data(AVPacket* pkt) {
    int ret = frame_data_ensure(&pkt->opaque_ref, 1);
    return ret < 0 ? nullptr : reinterpret_cast<TFrameData*>(pkt->opaque_ref->data);
}

// For reading only: a shared record is returned as it is, and one is created only if the frame has
// none.
const TFrameData* frame_data_c(AVFrame* frame) {
    int ret = frame_data_ensure(&frame->opaque_ref, 0);
    return ret < 0 ? nullptr : reinterpret_cast<const TFrameData*>(frame->opaque_ref->data);
}

namespace {

// Removes the smallest keys, that is the lowest ids or timestamps. This limits the references held
// for packets or frames that the codec never gives back.
void TrimOldest(std::map<int64_t, AVBufferRef*>& m, size_t max) {
    while (m.size() > max) {
        ff::av_buffer_unref(&m.begin()->second);
        m.erase(m.begin());
    }
}

} // namespace

// Files the packet's record under a new id and sends the id through the decoder in
// reordered_opaque. Sent 1, 2, 3, video frames may come back as 1, 3, 2 and still find their
// records. 0 is passed for a flush or a packet without a record.
void TCodecFrameData::BeforeSendPacket(AVCodecContext* dec, const AVPacket* pkt) {
    if (!pkt || !pkt->opaque_ref) {
        dec->reordered_opaque = 0;
        return;
    }
    AVBufferRef* ref = ff::av_buffer_ref(pkt->opaque_ref);
    if (!ref) {
        dec->reordered_opaque = 0;
        return;
    }
    int64_t id = ++FNextId;
    FById[id] = ref;
    dec->reordered_opaque = id;
    TrimOldest(FById, kMaxPending);
}

// An id that is not filed, or no longer, leaves the frame as the decoder gave it.
void TCodecFrameData::AfterReceiveFrame(const AVCodecContext* dec, AVFrame* frame) {
    auto it = FById.find(frame->reordered_opaque);
    if (it == FById.end()) return;
    ff::av_buffer_unref(&frame->opaque_ref);
    if (dec->codec_type == AVMEDIA_TYPE_VIDEO) {
        // The reference moves from the map to the frame, so the entry is erased without releasing
        // it.
        frame->opaque_ref = it->second;
        FById.erase(it);
        return;
    }
    // Audio is decoded in order and a packet may give several frames: share
    // the record and forget the packets before it.
    frame->opaque_ref = ff::av_buffer_ref(it->second);
    for (auto old = FById.begin(); old != it;) {
        ff::av_buffer_unref(&old->second);
        old = FById.erase(old);
    }
}

// Video encoders may reorder, so their records are filed by timestamp; for other types they wait
// in a queue and are handed out in order.
void TCodecFrameData::BeforeSendFrame(const AVCodecContext* enc, const AVFrame* frame) {
    if (!frame || !frame->opaque_ref) return;
    AVBufferRef* ref = ff::av_buffer_ref(frame->opaque_ref);
    if (!ref) return;
    if (enc->codec_type == AVMEDIA_TYPE_VIDEO && frame->pts != AV_NOPTS_VALUE) {
        auto [it, fresh] = FByPts.try_emplace(frame->pts, ref);
        // A second frame with the same timestamp replaces the record of the first.
        if (!fresh) {
            ff::av_buffer_unref(&it->second);
            it->second = ref;
        }
        TrimOldest(FByPts, kMaxPending);
        return;
    }
    // A video frame without a timestamp could not be found again, so its record is dropped.
    if (enc->codec_type == AVMEDIA_TYPE_VIDEO) {
        ff::av_buffer_unref(&ref);
        return;
    }
    FQueue.push_back(ref);
    while (FQueue.size() > kMaxPending) {
        ff::av_buffer_unref(&FQueue.front());
        FQueue.pop_front();
    }
}

// Must see the packet before its timestamp is rescaled, since the lookup needs the exact value the
// frame had. Without a match the packet is left unchanged.
void TCodecFrameData::AfterReceivePacket(const AVCodecContext* enc, AVPacket* pkt) {
    AVBufferRef* ref = nullptr;
    if (enc->codec_type == AVMEDIA_TYPE_VIDEO) {
        auto it = FByPts.find(pkt->pts);
        if (it == FByPts.end()) return;
        ref = it->second;
        FByPts.erase(it);
    } else {
        if (FQueue.empty()) return;
        ref = FQueue.front();
        FQueue.pop_front();
    }
    ff::av_buffer_unref(&pkt->opaque_ref);
    pkt->opaque_ref = ref;
}

void TCodecFrameData::Clear() {
    // The maps and the queue hold bare references, so each is released by hand before the
    // containers are emptied.
    for (auto& [id, ref] : FById)
        ff::av_buffer_unref(&ref);
    for (auto& [pts, ref] : FByPts)
        ff::av_buffer_unref(&ref);
    for (AVBufferRef*& ref : FQueue)
        ff::av_buffer_unref(&ref);
    FById.clear();
    FByPts.clear();
    FQueue.clear();
}

// --- Codec options ---------------------------------------------------------------------

int check_avoptions_used(const AVDictionary* opts, const AVDictionary* used, void* logctx, int decode) {
    const AVClass* cclass = ff::avcodec_get_class();
    const AVClass* fclass = ff::avformat_get_class();
    const int flag = decode ? AV_OPT_FLAG_DECODING_PARAM : AV_OPT_FLAG_ENCODING_PARAM;
    const AVDictionaryEntry* e = nullptr;
    // 5.1 has no av_dict_iterate: walk with an empty key and the suffix flag.
    while ((e = ff::av_dict_get(opts, "", e, AV_DICT_IGNORE_SUFFIX))) {
        if (ff::av_dict_get(used, e->key, nullptr, 0)) continue;
        std::string key(e->key);
        // The stream specifier is cut off before the lookup: "b:v" is looked up as "b".
        size_t colon = key.find(':');
        if (colon != std::string::npos) key.resize(colon);
        const AVOption* option =
            ff::av_opt_find(&cclass, key.c_str(), nullptr, 0, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ);
        const AVOption* foption =
            ff::av_opt_find(&fclass, key.c_str(), nullptr, 0, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ);
        // Names unknown to the codecs, or known to the formats as well, are not judged here.
        if (!option || foption) continue;
        if (!(option->flags & flag)) {
            LogFmt(logctx, AV_LOG_ERROR, "Codec AVOption %s (%s) is not a %s option.\n", e->key,
                   option->help ? option->help : "", decode ? "decoding" : "encoding");
            return AVERROR(EINVAL);
        }
        LogFmt(logctx, AV_LOG_WARNING,
               "Codec AVOption %s (%s) has not been used for any stream. The most likely reason is either wrong type "
               "(e.g. a video option with no video streams) or that it is a private option of some decoder which "
               "was not actually used for any stream.\n",
               e->key, option->help ? option->help : "");
    }
    return 0;
}

// --- Video hooks and previews ------------------------------------------------------------

void ResetPostHookContext(TPostHookContext& ctx) {
    ctx.Previewer.reset();
    // 0 means that nothing has been shown yet, so post_hooks takes the next frame without waiting
    // for the interval.
    ctx.preview_last_time = 0;
    ctx.preview_cur_time = 0;
}

// Converts the frame to a bitmap, lets the user's event change it and writes the result back. On
// return, converted tells post_hooks whether the bitmap still shows the frame.
void video_hook_bitmap(TCustomFFmpeg* job, bool input, bool& converted, int64_t pts, int frame_number,
                       const AVCodecContext* avctx, AVFrame* picture) {
    // Each side has its own lock, held through the handler call, so input and output hooks do not
    // block each other.
    std::lock_guard<std::mutex> side_lock(input ? job->FInputHookLock : job->FOutputHookLock);
    TFormatConverter& conv = input ? *job->FInputVideoHook : *job->FOutputVideoHook.Converter;
    TFFVideoHookEvent& hook = input ? job->OnInputVideoHook : job->OnOutputVideoHook;
    converted = conv.PictureToRGB(picture->data, picture->linesize, avctx->pix_fmt, avctx->width, avctx->height, true);
    // A failed conversion counts as a request to stop and removes the hook below.
    bool stop = !converted;
    if (!converted) {
        FFLogWorker.Log(job, TLogLevel::llError, "%s", conv.LastErrMsg().c_str());
    } else {
        if (!hook) return;
        // The frame is written back unless the handler clears update; stop is false here and
        // becomes true only if the handler sets it.
        bool update = true;
        try {
            hook(job, conv.Bitmap(), frame_number, pts, update, stop);
        } catch (const std::exception& e) {
            FFLogWorker.Log(job, TLogLevel::llError, "%s",
                            (std::string("Error occurs VideoHook event: ") + e.what()).c_str());
            // After an exception the frame keeps its original picture. The hook stays installed
            // unless the handler had already set stop.
            update = false;
        }
        if (update) {
            if (!conv.BitmapToRGB() ||
                !conv.RGBToPicture(picture->data, picture->linesize, avctx->pix_fmt, avctx->width, avctx->height)) {
                FFLogWorker.Log(job, TLogLevel::llError, "%s", conv.LastErrMsg().c_str());
                stop = true;
            }
        } else if (!job->PostHooks().Empty()) {
            converted = false; // the bitmap no longer matches the frame
        }
    }
    if (stop) {
        // hook is a reference to the job's own event, so this removes the handler for the frames
        // to come.
        hook = nullptr;
        // The hook is gone for the rest of the job: its picture and bitmap
        // (a whole RGB frame each) are not held that long. The previews
        // convert again from the frame.
        conv.ReleasePictures();
        // The pictures are released, so there is no bitmap left for post_hooks to reuse.
        converted = false;
    }
}

// Gives a finished frame to the bitmap event or the preview window, at most once per interval.
// With both requested and a handler set, the bitmap event wins. A kind that fails is removed from
// the hooks.
void post_hooks(TCustomFFmpeg* job, AVFrame* picture, const AVCodecContext* avctx, bool converted, int64_t pts,
                int frame_number) {
    TPostHooks hooks;
    bool changed;
    // Declared first, so that the last reference is dropped after every
    // lock of this function is released (freeing waits for the main thread).
    std::shared_ptr<TPreviewer> previewer;
    int64_t now = ff::av_gettime_relative();
    {
        std::lock_guard<std::recursive_mutex> lk(job->FHookLock);
        hooks = job->FPostHooks;
        changed = job->FPostHooksChanged;
        TPostHookContext& ctx = job->FOutputVideoHook;
        bool bitmap = hooks.Contains(TPostHook::phBitmap) && job->OnPreviewBitmap;
        bool preview = !bitmap && hooks.Contains(TPostHook::phPreview);
        if (!bitmap && !preview) return;
        ctx.preview_cur_time = now;
        // The first frame always gives one (the monotonic clock may be young).
        if (ctx.preview_last_time != 0 && now - ctx.preview_last_time <= job->FPreviewInterval.load()) return;
        // With an interval of 200000, a frame 150 ms after the last one shown returns above, and
        // one 250 ms after it gets here.
        ctx.preview_last_time = now;
        if (!bitmap) {
            hooks = TPostHooks{TPostHook::phPreview};
            if (!ctx.Previewer) ctx.Previewer = std::make_shared<TPreviewer>();
            // This extra reference keeps the window alive while it paints, even if another thread
            // removes the preview hook meanwhile.
            previewer = ctx.Previewer;
        } else {
            hooks = TPostHooks{TPostHook::phBitmap};
        }
    }
    // Conversion and hand-over run without the hook lock: the main thread
    // takes it to change the post hooks while this thread may wait for it.
    TFormatConverter& conv = *job->FOutputVideoHook.Converter;
    // The hook's bitmap is reused when it still matches the frame and the post hooks have not
    // changed; otherwise the frame is converted again.
    bool ok = true;
    if (!converted || changed)
        ok = conv.PictureToRGB(picture->data, picture->linesize, avctx->pix_fmt, avctx->width, avctx->height, true);
    TPostHook kind = hooks.Contains(TPostHook::phBitmap) ? TPostHook::phBitmap : TPostHook::phPreview;
    if (ok && kind == TPostHook::phBitmap) {
        job->OnPreviewBitmap(job, conv.Bitmap(), frame_number, pts);
    } else if (ok) {
        // False once the user closed the window, or without a window layer.
        ok = previewer->PaintFrame(conv.Bitmap(), frame_number, pts);
        // A window closed by the user ends the preview without a message; only a missing window
        // layer is logged.
        if (!ok && previewer->Unavailable())
            FFLogWorker.Log(job, TLogLevel::llWarning, "%s", "The preview window is not available.");
    } else {
        FFLogWorker.Log(job, TLogLevel::llError, "%s", conv.LastErrMsg().c_str());
    }
    {
        std::lock_guard<std::recursive_mutex> lk(job->FHookLock);
        job->FPostHooksChanged = false;
    }
    // Without the removal each later frame due for a preview would run into the same failure
    // again.
    if (!ok) job->RemovePostHook(kind);
}

// --- Stream map --------------------------------------------------------------------------

std::string FormatStreamMap(const std::vector<TStreamMapItem>& items, int nb_filtergraphs) {
    auto orq = [](const std::string& s) { return s.empty() ? std::string("?") : s; };
    std::string out = "Stream mapping:\n";
    for (const TStreamMapItem& it : items) {
        std::string graph = nb_filtergraphs > 1 ? plat::FormatC(" (graph %d)", it.graph) : std::string();
        switch (it.kind) {
        case TStreamMapItem::smComplexInput:
            out += plat::FormatC("  Stream #%d:%d (%s) -> %s", it.in_file, it.in_stream, orq(it.decoder_name).c_str(),
                                 it.filter_name.c_str());
            out += graph + "\n";
            break;
        case TStreamMapItem::smAttachment:
            out += plat::FormatC("  File %s -> Stream #%d:%d\n", it.file_name.c_str(), it.out_file, it.out_stream);
            break;
        case TStreamMapItem::smComplexOutput:
            out += plat::FormatC("  %s", it.filter_name.c_str()) + graph;
            out += plat::FormatC(" -> Stream #%d:%d (%s)", it.out_file, it.out_stream, orq(it.encoder_name).c_str());
            out += plat::FormatC(" (%s)\n", GetMediaTypeName(AVMediaType(it.media_type)).c_str());
            break;
        case TStreamMapItem::smStream:
            out += plat::FormatC("  Stream #%d:%d -> #%d:%d", it.in_file, it.in_stream, it.out_file, it.out_stream);
            if (it.copy) {
                out += " (copy)";
                // A copied stream may have no known type, marked by a negative value, and then the
                // type is left out.
                if (it.media_type >= 0)
                    out += plat::FormatC(" (%s)", GetMediaTypeName(AVMediaType(it.media_type)).c_str());
                out += "\n";
            } else {
                // An implementation named like its codec is shown as native: h264 decoded by h264
                // and encoded to hevc by libx265 reads "h264 (native) -> hevc (libx265)".
                auto native = [&](const std::string& impl, const std::string& codec) {
                    if (impl.empty()) return std::string("?");
                    return impl == codec ? std::string("native") : impl;
                };
                out += plat::FormatC(" (%s (%s) -> %s (%s))", orq(it.in_codec_name).c_str(),
                                     native(it.decoder_name, it.in_codec_name).c_str(), orq(it.out_codec_name).c_str(),
                                     native(it.encoder_name, it.out_codec_name).c_str());
                out += plat::FormatC(" (%s)\n", GetMediaTypeName(AVMediaType(it.media_type)).c_str());
            }
            break;
        }
    }
    return out;
}

// Called by transcode before the scheduler starts, so the map is logged ahead of the first
// progress report.
void print_stream_maps(TCustomFFmpeg* job) {
    std::vector<TStreamMapItem> items;
    job->Pipeline().StreamMap(*job, items);
    LogText(nullptr, AV_LOG_INFO, FormatStreamMap(items, job->Fnb_filtergraphs));
}
