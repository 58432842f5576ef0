// The encoder component: the engine's front door.
//
// A caller loads the FFmpeg libraries through it, hands it one FFmpeg
// command line per conversion task (AddTask), starts the tasks one after
// another or several at once (Start), pauses, steps or stops them, and
// receives per-task events. Each task is a job (TFFmpeg) that owns its whole
// pipeline. TCustomEncoder holds the behaviour; TZOVudodir is the component
// the windows place.
//
// Runs:
//   - Start(n), n > 0: n tasks start at once, each in its own run thread;
//     every task end starts the next one. Start returns at once.
//   - Start(n), n <= 0: every task runs to its end in the caller's thread;
//     Start returns after the whole run. Such a run never hands events to
//     the main thread (a run on the main thread would wait for itself).
//   - Each task ends with exactly one OnTerminate; after the last one comes
//     one OnTerminate with TaskIndex -1, always last. Empty slots (a task
//     released before the run) are skipped and count as ended, also those a
//     Stop leaves behind. A run over an empty list ends at once. A
//     sequential run raises its -1 event from Start, as Start's last step.
//   - Working stays set after a run until ClearTasks.
//
// Threads and locks:
//   - Handlers of one kind of event never run at the same time, also across
//     tasks (seven event locks). Progress, preview, termination and the probe
//     event reach the main thread by blocking hand-over when
//     TriggerEventInMainThread is set (thread runs only); hooks and OnStart
//     never do.
//   - The task list is locked; broadcasts and accessors hold the task alive
//     while they use it (tasks are shared_ptr owned), so a task released by
//     a termination thread is never used after it was freed. The file
//     accessors read the task's files under its files lock (its run's
//     cleanup frees them): after the cleanup began they give null, "" and -1
//     or 0; a returned format context is valid only while the task runs.
//   - The run counters, the start of the next task and the decision which
//     tasks never ran are taken under one lock.
//   - Stop(True) called from inside a handler that a task handed to the main
//     thread acts as Stop(False): the task waits for that very handler.
//   - Destroying the component stops every task and waits for it, and waits
//     for its termination threads (on the main thread it keeps delivering
//     their hand-overs meanwhile). No OnTerminate is raised for tasks ended
//     that way. It may be destroyed from inside an OnTerminate handler.
#pragma once

#include "transcoder/FFmpeg.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TDIZuzoziv;
struct AVFormatContext;
struct AVFrame;
struct TAVPicture;
class TCustomEncoder;

// --- Event records -------------------------------------------------------------

struct TEventOptions {
    bool AudioInputHook = false;
    bool AudioOutputHook = false;
    bool VideoInputHook = false;
    bool VideoOutputHook = false;
    bool FrameInputHook = false;
    bool FrameOutputHook = false;
    // The task's filter chain after the output hooks (TCustomFFmpeg::
    // FiltersAfterHooks); empty: none.
    std::string FiltersAfterHooks;
    // The picture subtitle stream of the chain's [sub] input
    // (TCustomFFmpeg::SubtitleStreamAfterHooks); -1: none.
    int SubtitleStreamAfterHooks = -1;
};

struct THookInfo {
    int TaskIndex = -1;
    plat::TBitmap* Bitmap = nullptr;
    int FrameNumber = 0;
    // Output hooks: microseconds. Input hooks: the decoded frame's own
    // timestamp in its decoder's packet time base (not microseconds).
    int64_t PTS = 0;
    bool Update = true;
    bool StopHook = false;
};

struct TFrameHookInfo {
    int TaskIndex = -1;
    int FrameNumber = 0;
    TAVPicture* Picture = nullptr;
    int PixFmt = -1; // AVPixelFormat
    int Width = 0;
    int Height = 0;
    int64_t PTS = 0;
};

struct TPreviewInfo {
    int TaskIndex = -1;
    plat::TBitmap* Bitmap = nullptr;
    int FrameNumber = 0;
    int64_t PTS = 0;
};

struct TProgressInfo {
    int TaskIndex = -1;
    int FileIndex = -1;
    int FrameNumber = 0;
    int FPS = 0;
    float Quality = 0;
    float BitRate = 0;
    int64_t CurrentSize = 0;
    int64_t CurrentDuration = 0;
    int64_t TotalDuration = 0;
};

struct TTerminateInfo {
    int TaskIndex = -1;
    bool Finished = false;
    bool Exception = false;
    std::string ExceptionMsg;
    // The task ended at its start: its command line did not parse or its
    // inputs could not be opened (a task parsed as it starts).
    bool ParseFailed = false;
};

using PEventOptions = const TEventOptions*;
using PHookInfo = THookInfo*;
using PFrameHookInfo = TFrameHookInfo*;
using PProgressInfo = TProgressInfo*;

using TStartEvent = std::function<void(TObject* Sender, int ATaskIndex)>;
using TEncProgressEvent = std::function<void(TObject* Sender, PProgressInfo AProgressInfo)>;
using TEncPreviewBitmapEvent = std::function<void(TObject* Sender, const TPreviewInfo& APreviewInfo)>;
using TTerminateEvent = std::function<void(TObject* Sender, const TTerminateInfo& ATerminateInfo)>;
using TEncVideoHookEvent = std::function<void(TObject* Sender, PHookInfo AHookInfo)>;
using TEncFrameHookEvent = std::function<void(TObject* Sender, PFrameHookInfo AHookInfo)>;
// ASampleFormat: FFmpeg's AVSampleFormat.
using TEncAudioHookEvent = std::function<void(TObject* Sender, int ATaskIndex, int64_t APTS, AVFrame* AFrame, int ASize,
                                              int ASampleRate, int AChannels, int ASampleFormat)>;

// --- Task ------------------------------------------------------------------------

class TFFmpeg : public TCustomFFmpeg {
public:
    TFFmpeg();
    ~TFFmpeg() override;

    const char* ClassName() const override { return "TFFmpeg"; }

    const std::string& CmdOptions() const { return FCmdOptions; }
    TFFBaseComponent* Parent() const { return FParent; }
    void SetParent(TFFBaseComponent* AParent) { FParent = AParent; }
    // The decoder component over input FileIndex (created on demand).
    TDIZuzoziv* GetDecoder(int FileIndex);

protected:
    // The decoder components take the parsed job's input files.
    void OptionsParsed() override;

private:
    std::vector<std::unique_ptr<TDIZuzoziv>> FDecoders;
    TFFBaseComponent* FParent = nullptr;
};

using TFFmpegPtr = std::shared_ptr<TFFmpeg>;

// The task list: slots may be empty; indexes move only by Delete and
// Exchange. Tasks are freed outside the list's lock.
class TFFmpegList {
public:
    TFFmpegList() = default;
    ~TFFmpegList() { Clear(); }
    TFFmpegList(const TFFmpegList&) = delete;
    TFFmpegList& operator=(const TFFmpegList&) = delete;

    int Add(TFFmpegPtr task);
    // Frees every task (each is stopped and waited for) and empties the list.
    void Clear();
    // Frees one task and removes its slot.
    void Delete(int index);
    // Frees one task and leaves its slot empty.
    void Release(int index);
    // Release, only when the slot still holds `task`.
    void ReleaseIf(int index, const TFFmpeg* task);
    void Exchange(int i, int j);
    // The task in a slot (null for an empty slot); an index outside the
    // list raises "List index out of bounds (%d)".
    TFFmpegPtr Get(int index) const;
    int IndexOf(const TFFmpeg* task) const;
    int Count() const;
    std::vector<TFFmpegPtr> Tasks() const; // the non-empty slots

    void PauseAll();
    void ResumeAll();
    void StepAll();
    void StopAll(bool AWaitForStop);
    void SetPreviewAudio(bool Value);
    void SetPreviewVideo(bool Value);
    void SetPreviewBitmap(bool Value);
    void SetPreviewInterval(int ms);
    void SetProgressInterval(int ms);
    void SetReadTimeout(int ms);
    void SetWriteTimeout(int ms);
    bool GetFrameRateEmulation() const;
    void SetFrameRateEmulation(bool Value);

private:
    void CheckIndex(int index) const;
    // Includes or excludes one post hook in every task's set.
    void SetPostHook(TPostHook AHook, bool Value);
    mutable std::mutex FLock;
    std::vector<TFFmpegPtr> FList;
};

// --- The component -----------------------------------------------------------------

class TCustomEncoder : public TFFBaseComponent {
public:
    explicit TCustomEncoder(TObject* AOwner = nullptr);
    ~TCustomEncoder() override;

    const char* ClassName() const override { return "TCustomEncoder"; }

    // --- Libraries ---
    bool AVLibLoaded() const;
    bool LoadAVLib(const std::string& APath);
    // Refused (False, LastErrMsg) while the list holds tasks: their pipelines
    // and decoders use the libraries.
    bool UnloadAVLib();

    // --- Tasks ---
    // The new task's slot index, or a negative result with LastErrMsg.
    int AddTask(const std::string& AOptions, PEventOptions AEventOptions = nullptr);
    void Start(int ATaskCount);
    void Pause();
    void Resume();
    void Step();
    void Stop(bool AWaitForStop);
    void ClearTasks();
    void Exchange(int ATaskIndex1, int ATaskIndex2);
    void RemoveTask(int ATaskIndex);
    // Frees a task and leaves its slot empty (the other indexes stay).
    void ReleaseTask(int ATaskIndex);
    int GetTaskIndex(const TFFmpeg* AFFmpeg) const;
    bool SendFilterCommand(int ATaskIndex, const std::string& target, const std::string& cmd, const std::string& arg,
                           int flags);
    bool QueueFilterCommand(int ATaskIndex, const std::string& target, const std::string& cmd, const std::string& arg,
                            int flags, double pts);

    // --- Accessors by slot ---
    TFFmpegPtr FFmpegs(int ATaskIndex) const { return FFFmpegList.Get(ATaskIndex); }
    TDIZuzoziv* GetDecoders(int ATaskIndex, int AFileIndex);
    int GetInputCount(int ATaskIndex) const;
    int GetOutputCount(int ATaskIndex) const;
    AVFormatContext* GetInputFiles(int ATaskIndex, int AFileIndex) const;
    AVFormatContext* GetOutputFiles(int ATaskIndex, int AFileIndex) const;
    std::string GetInputFilenames(int ATaskIndex, int AFileIndex) const;
    std::string GetOutputFilenames(int ATaskIndex, int AFileIndex) const;

    // --- Properties ---
    std::string LastErrMsg() const;
    int TasksCount() const { return FFFmpegList.Count(); }
    bool AutoReleaseTask() const { return FAutoReleaseTask.load(); }
    void SetAutoReleaseTask(bool v) { FAutoReleaseTask.store(v); }
    // Tasks built when they start: AddTask parses the command line to check
    // it (its errors as before) and frees that parse at once; the task parses
    // it again on its run's thread when it starts, so a waiting task holds no
    // files, decoders or threads, and a file that went away meanwhile fails
    // that task with its reason. Its file accessors give nothing until then.
    bool BuildTasksOnStart() const { return FBuildTasksOnStart.load(); }
    void SetBuildTasksOnStart(bool v) { FBuildTasksOnStart.store(v); }
    // With BuildTasksOnStart: whether AddTask still parses the command line
    // to check it (the default). Off, AddTask only keeps the line: it costs
    // no file opening or probing (a long list is added at once, and no
    // output file is created before its task runs), and a line that does
    // not parse fails its task when it starts, with the parse's reason.
    bool CheckTasksOnAdd() const { return FCheckTasksOnAdd.load(); }
    void SetCheckTasksOnAdd(bool v) { FCheckTasksOnAdd.store(v); }
    // Tasks added from now on refuse a local input that is not a regular
    // file (a named pipe, a folder, a device) with "<name>: not a regular
    // file" instead of opening it: a source replaced by a named pipe while
    // its task waited would block that task for ever, where no stop reaches.
    bool RegularInputsOnly() const { return FRegularInputsOnly.load(); }
    void SetRegularInputsOnly(bool v) { FRegularInputsOnly.store(v); }
    bool PreviewAudio() const { return FPreviewAudio.load(); }
    void SetPreviewAudio(bool v);
    bool PreviewVideo() const { return FPreviewVideo.load(); }
    void SetPreviewVideo(bool v);
    bool PreviewBitmap() const { return FPreviewBitmap.load(); }
    void SetPreviewBitmap(bool v);
    int PreviewInterval() const { return FPreviewInterval.load(); }
    void SetPreviewInterval(int ms);
    int ProgressInterval() const { return FProgressInterval.load(); }
    void SetProgressInterval(int ms);
    bool FrameRateEmulation() const { return FFFmpegList.GetFrameRateEmulation(); }
    void SetFrameRateEmulation(bool v) { FFFmpegList.SetFrameRateEmulation(v); }
    bool Terminated() const { return FTerminated.load(); }
    bool Working() const { return FWorking.load(); }
    bool Paused() const { return FPaused.load(); }
    bool Stepped() const { return FStepped.load(); }
    bool TriggerEventInMainThread() const { return FTriggerEventInMainThread.load(); }
    void SetTriggerEventInMainThread(bool v) { FTriggerEventInMainThread.store(v); }
    void* UserData() const { return FData; }
    void SetUserData(void* p) { FData = p; }
    void SetReadTimeout(int Value) override;
    void SetWriteTimeout(int Value) override;

    // --- Events (any thread; a handler replaced during a run takes effect at
    // the next event) ---
#define MOVANTA_ENCODER_EVENT(Type, Name)                                                                              \
    Type Name() const {                                                                                                \
        std::lock_guard<std::mutex> lk(FEventsLock);                                                                   \
        return F##Name;                                                                                                \
    }                                                                                                                  \
    void Set##Name(Type handler) {                                                                                     \
        std::lock_guard<std::mutex> lk(FEventsLock);                                                                   \
        F##Name = std::move(handler);                                                                                  \
    }
    MOVANTA_ENCODER_EVENT(TEncAudioHookEvent, OnInputAudioHook)
    MOVANTA_ENCODER_EVENT(TEncAudioHookEvent, OnOutputAudioHook)
    MOVANTA_ENCODER_EVENT(TBeforeFindStreamInfoEvent, OnBeforeFindStreamInfo)
    MOVANTA_ENCODER_EVENT(TEncVideoHookEvent, OnInputVideoHook)
    MOVANTA_ENCODER_EVENT(TEncVideoHookEvent, OnOutputVideoHook)
    MOVANTA_ENCODER_EVENT(TEncPreviewBitmapEvent, OnPreviewBitmap)
    MOVANTA_ENCODER_EVENT(TEncProgressEvent, OnProgress)
    MOVANTA_ENCODER_EVENT(TStartEvent, OnStart)
    MOVANTA_ENCODER_EVENT(TTerminateEvent, OnTerminate)
    MOVANTA_ENCODER_EVENT(TEncFrameHookEvent, OnInputFrameHook)
    MOVANTA_ENCODER_EVENT(TEncFrameHookEvent, OnOutputFrameHook)
#undef MOVANTA_ENCODER_EVENT

protected:
    // Stops every task, waits for it, frees it and waits for the termination
    // threads (once; the destructor calls it). The relays are virtual and
    // the tasks call them until they are gone, so a class that derives from
    // this one calls it first in its own destructor.
    void ShutdownTasks();

    // Relays of the jobs' events (Sender: the job).
    virtual void DoVideoInputHook(TObject* Sender, plat::TBitmap* ABitmap, int AFrameNumber, int64_t APTS,
                                  bool& AUpdate, bool& AStopHook);
    virtual void DoVideoOutputHook(TObject* Sender, plat::TBitmap* ABitmap, int AFrameNumber, int64_t APTS,
                                   bool& AUpdate, bool& AStopHook);
    virtual void DoFrameInputHook(TObject* Sender, TAVPicture* APicture, int APixFmt, int AFrameNumber, int AWidth,
                                  int AHeight, int64_t APTS);
    virtual void DoFrameOutputHook(TObject* Sender, TAVPicture* APicture, int APixFmt, int AFrameNumber, int AWidth,
                                   int AHeight, int64_t APTS);
    virtual void DoPreviewBitmap(TObject* Sender, plat::TBitmap* ABitmap, int AFrameNumber, int64_t APTS);
    virtual void DoProgress(TObject* Sender, int AFileIndex, int AFrameNumber, int AFPS, float AQuality, float ABitRate,
                            int64_t ACurrentSize, int64_t ACurrentDuration, int64_t ATotalDuration);
    // Sender: the job that ended, or null to force the end of the run.
    virtual void DoTerminate(TObject* Sender);

private:
    struct TTermShared;

    void CheckWorking(const char* AOperation) const;
    void StartNextTask();
    void CheckRunEnd();
    // The end of a sequential run, raised by Start itself as its last step.
    void FinishSequentialRun();
    void TasksDone();
    void SpawnTerminateThread(TTerminateEvent handler, TTerminateInfo info, const TFFmpeg* task, bool last);
    bool HandOver() const;
    void Deliver(const std::function<void()>& call);
    void DoVideoHook(bool input, TObject* Sender, plat::TBitmap* ABitmap, int AFrameNumber, int64_t APTS, bool& AUpdate,
                     bool& AStopHook);
    void DoFrameHook(bool input, TObject* Sender, TAVPicture* APicture, int APixFmt, int AFrameNumber, int AWidth,
                     int AHeight, int64_t APTS);
    void DoAudioHook(bool input, TObject* Sender, int64_t APTS, AVFrame* AFrame, int ASize, int ASampleRate,
                     int AChannels, int ASampleFormat);
    void DoBeforeFindStreamInfo(TObject* Sender, AVFormatContext* AFormatContext);
    void LinkTask(TFFmpeg& task, PEventOptions AEventOptions);

    mutable std::mutex FErrLock;
    std::string FLastErrMsg;
    void* FData = nullptr;
    std::atomic<bool> FAutoReleaseTask{false};
    std::atomic<bool> FBuildTasksOnStart{false};
    std::atomic<bool> FCheckTasksOnAdd{true};
    std::atomic<bool> FRegularInputsOnly{false};
    std::atomic<bool> FPreviewAudio{false};
    std::atomic<bool> FPreviewVideo{false};
    std::atomic<bool> FPreviewBitmap{false};
    std::atomic<int> FPreviewInterval{100};
    std::atomic<int> FProgressInterval{500};
    std::atomic<bool> FTriggerEventInMainThread{true};
    std::atomic<bool> FLibLoaded{false};

    TObject* FSender = nullptr;
    AVFormatContext* FAVFormatContext = nullptr;
    TProgressInfo FProgressInfo;
    TTerminateInfo FTerminateInfo;
    TPreviewInfo FPreviewInfo;
    THookInfo FVideoHookInfo;
    TFrameHookInfo FFrameHookInfo;

    mutable std::mutex FEventsLock; // the handler fields; never held across a call
    TEncAudioHookEvent FOnInputAudioHook, FOnOutputAudioHook;
    TBeforeFindStreamInfoEvent FOnBeforeFindStreamInfo;
    TEncVideoHookEvent FOnInputVideoHook, FOnOutputVideoHook;
    TEncPreviewBitmapEvent FOnPreviewBitmap;
    TEncProgressEvent FOnProgress;
    TStartEvent FOnStart;
    TTerminateEvent FOnTerminate;
    TEncFrameHookEvent FOnInputFrameHook, FOnOutputFrameHook;

    // One lock per kind of event; input and output hooks of a kind share one.
    std::recursive_mutex FAudioHookLock, FPreviewLock, FProgressLock, FTerminateLock, FVideoHookLock, FFrameHookLock,
        FFindStreamLock;

    TFFmpegList FFFmpegList;
    // Guarded by FTerminateLock.
    int FCompleteTasks = 0;
    int FCurrentTask = 0;
    int FPendingTasks = 0;
    bool FSequentialRun = false;             // Start(n <= 0) is running its loop
    int FTasksAtOnce = 1;                    // how many tasks the run lets run at the same time
    std::condition_variable_any FRunEndCond; // FCompleteTasks grew (with FTerminateLock)
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FThreadMode{false};
    std::atomic<bool> FWorking{false};
    std::atomic<bool> FPaused{false};
    std::atomic<bool> FStepped{false};
    // Termination threads' bookkeeping, shared with them (they may outlive
    // the component's destructor by a few instructions).
    std::shared_ptr<TTermShared> FTermShared;
    bool FShutDown = false;
};

class TZOVudodir : public TCustomEncoder {
public:
    explicit TZOVudodir(TObject* AOwner = nullptr) : TCustomEncoder(AOwner) {}
    ~TZOVudodir() override { ShutdownTasks(); }
    const char* ClassName() const override { return "TZOVudodir"; }
};
