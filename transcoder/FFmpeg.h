// The job object (TCustomFFmpeg): the life of one conversion task.
//
// A job parses its command line once (ParseOptions), runs at most once
// (StartConvert: in a run thread of its own or in the caller's thread), can
// be paused, stepped frame by frame, resumed and stopped, and reports its end
// once through OnTerminate. It also keeps the hook and preview state that the
// pipeline's decoder and encoder threads use (engine/FFmpegInternal.h), the
// audio preview objects and the run-time filter commands.
//
// Lifetime and threads:
//   - The run thread and the job's termination thread are owned by the job
//     and joined by its destructor, so the object always outlives them. The
//     destructor stops a running job and waits for its end; it must not run
//     on the job's own run thread.
//   - The run state (idle, running, ended) changes under one lock: a job is
//     started or announced as ended exactly once, whoever races.
//   - The scheduler is created by the parse and freed by the cleanup at the
//     end of the run; Pause, Resume, Step and Stop reach it under a lock, so
//     they are safe at any time.
//   - Run-time filter commands, the rate-emulation switch and the file
//     accessors walk the job's graphs and files on the caller's thread under
//     FFilesLock; the cleanup closes that gate under the same lock before
//     it frees them, so a command racing the end of the run is refused,
//     never sent to a freed graph, and an accessor gives nothing. Lock order: FFilesLock, then a graph's own command
//     lock and the scheduler's queue locks; it is never held across a hand-over.
//   - Stop with waiting never waits on the job's own run thread (a handler
//     raised by the run itself that stops the job), and on the main thread it
//     keeps delivering the hand-overs of other threads while it waits.
//   - Event fields are set before the job starts and not changed while it runs.
#pragma once

#include "transcoder/FFmpegHeader.h"
#include "platform/EnumSet.h"
#include "platform/Threads.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

struct AVFrame;
struct TAVPicture;
struct SwrContext;
class TFormatConverter;
class TCircularBuffer;
class TWavePlayer;
class TPreviewer;
class TConvertThread;
struct TEncHookState;
namespace plat {
class TBitmap;
}

// The pictures the hook paths act on after the output hooks.
enum class TPostHook : uint8_t { phPreview, phBitmap, phHBITMAP };

using TPostHooks = plat::TEnumSet<TPostHook, 3>;

// The audio preview's formats (Part of the encoder hooks): channel layout,
// sample format and rate, and the resampler to the device's format.
struct TAudioParam;

// The output side of the video hooks: converter, preview window and the
// preview clock (microseconds of av_gettime_relative).
struct TPostHookContext {
    std::unique_ptr<TFormatConverter> Converter;
    std::shared_ptr<TPreviewer> Previewer; // the preview window (engine/Previewer), none yet
    int64_t preview_last_time = 0;
    int64_t preview_cur_time = 0;
};

// Events of a job. Pixel and sample formats are FFmpeg's AVPixelFormat and
// AVSampleFormat values.
using TFFAudioHookEvent = std::function<void(TObject* Sender, int64_t APTS, AVFrame* AFrame, int ASize, int ASampleRate,
                                             int AChannels, int ASampleFormat)>;
using TFFVideoHookEvent = std::function<void(TObject* Sender, plat::TBitmap* ABitmap, int AFrameNumber, int64_t APTS,
                                             bool& AUpdate, bool& AStopHook)>;
using TFFFrameHookEvent = std::function<void(TObject* Sender, TAVPicture* APicture, int APixFmt, int AFrameNumber,
                                             int AWidth, int AHeight, int64_t APTS)>;
using TFFPreviewBitmapEvent =
    std::function<void(TObject* Sender, plat::TBitmap* ABitmap, int AFrameNumber, int64_t APTS)>;
using TFFProgressEvent =
    std::function<void(TObject* Sender, int AFileIndex, int AFrameNumber, int AFPS, float AQuality, float ABitRate,
                       int64_t ACurrentSize, int64_t ACurrentDuration, int64_t ATotalDuration)>;
using TNotifyEvent = std::function<void(TObject* Sender)>;

class TCustomFFmpeg : public TBaseFFmpeg {
public:
    // The encoder's library set must be loaded ("FFmpeg libraries not
    // loaded." otherwise, raised as plat::Exception).
    TCustomFFmpeg();
    ~TCustomFFmpeg() override;

    const char* ClassName() const override { return "TCustomFFmpeg"; }

    int GetVideoHookBitsPixel() const override;
    void SetVideoHookBitsPixel(int Value) override;

    // Parses the command line (once per job). 0 or more on success; a
    // negative result with LastErrMsg on failure.
    int ParseOptions(const std::string& AOptions);
    // Keeps the command line for the run instead: the job is parsed on its
    // run's thread when it starts, so a waiting job holds no inputs,
    // decoders or threads. A parse that fails then ends the run with its
    // reason (FatalMessage).
    void ParseOnStart(const std::string& AOptions);

    void StartConvert(bool AUseThread);
    void Stop(bool AWaitForStop);
    void Pause();
    void Resume();
    void Step();
    // The encoder's stop: stops a running job; a job that never ran gets its
    // end announced by the job's termination thread (waited for with
    // AWaitForStop).
    void StopTask(bool AWaitForStop);

    // Run-time filter commands (texts are UTF-8). False with LastErrMsg
    // before the job runs ("Task is not initialized.") and after it ended
    // ("Task is not running.").
    bool SendFilterCommand(const std::string& target, const std::string& cmd, int flags, const std::string& arg);
    bool QueueFilterCommand(const std::string& target, const std::string& cmd, int flags, const std::string& arg,
                            double time);

    void SetPostHooks(TPostHooks AHooks);
    TPostHooks PostHooks();
    // Takes one hook out of the post hooks (the change flag stays).
    void RemovePostHook(TPostHook AHook);
    void SetRateEmuOnTheFly(bool on);

    // The files as other threads see them: read under FFilesLock, which the
    // cleanup takes before it frees them, so a caller never reads freed
    // files; once the cleanup began there are none (null, "", 0). A format
    // context stays valid only while the job holds its files; the names are
    // copies (raw bytes of the URL).
    AVFormatContext* GetInputFiles(int index);
    AVFormatContext* GetOutputFiles(int index);
    std::string GetInputURL(int index);
    std::string GetOutputURL(int index);
    int InputFileCount();
    int OutputFileCount();

    bool Converting() const { return FConverting.load(); }
    bool Finished() const { return FFinished.load(); }
    bool Terminated() const { return FTerminated.load(); }
    bool FatalException() const;
    std::string FatalMessage() const;
    // Whether the run ended at its start because the kept command line did
    // not parse (ParseOnStart).
    bool ParseFailed() const;
    plat::ThreadId ThreadID() const { return FThreadID.load(); }
    bool PreviewAudio() const { return FPreviewAudio.load(); }
    void SetPreviewAudio(bool v) { FPreviewAudio.store(v); }
    int Paused() const { return FSuspended.load(); }
    int Stepping() const { return FStep.load(); }

    // --- Events (set before the job starts) ---
    TFFAudioHookEvent OnInputAudioHook, OnOutputAudioHook;
    TFFVideoHookEvent OnInputVideoHook, OnOutputVideoHook;
    TFFFrameHookEvent OnInputFrameHook, OnOutputFrameHook;
    // A video filter chain ("-vf" syntax) that every video encoder of the
    // job runs on each frame after the output hooks drew on it and before
    // the previews and the encoding: what it draws lies above the hooks'
    // drawing (a subtitle burnt in over effects and watermarks). Empty: none.
    std::string FiltersAfterHooks;
    // With FiltersAfterHooks: a picture subtitle stream of the first input
    // (its index in the file) whose pictures are the chain's [sub] input,
    // the chain then a graph of [in] and [sub]. -1: none.
    int SubtitleStreamAfterHooks = -1;
    TFFPreviewBitmapEvent OnPreviewBitmap;
    TFFProgressEvent OnProgress;
    TNotifyEvent OnTerminate;
    TNotifyEvent OnDestroy;
    TBeforeFindStreamInfoEvent OnBeforeFindStreamInfo;

    // --- Run (the job's run thread; public for the run and its tests) ---
    // The job body: transcode, end of the audio preview, cleanup, DoTerminate.
    void DoConvert();
    // Announces the end: Converting off, Terminated on, OnTerminate.
    void DoTerminate();
    // Records a failure; the first failure's text is kept.
    void SetFatal(const std::string& text);
    // Frees the pipeline and the scheduler, both hook picture buffers and the
    // preview window. Never raises: without the libraries it logs and skips.
    void Cleanup();
    // The periodic and final report (see print_report in FFmpegInternal.h).
    void PrintReport(bool is_last, int64_t timer_start, int64_t cur_time, int64_t pts);

    // --- Hook and preview state (pipeline threads, FFmpegInternal.h) ---
    std::atomic<bool> FPreviewAudio{false};
    std::atomic<int> FWaveCanWrite{0};
    std::unique_ptr<TCircularBuffer> FWaveBuffer;
    std::unique_ptr<TWavePlayer> FWavePlayer;
    uint8_t* FResampledBuffer = nullptr;
    int FResampledSize = 0;
    std::unique_ptr<TAudioParam> FAudioParam;
    std::unique_ptr<TAudioParam> FDesireAudioParam;

    std::atomic<int> FStep{-1};
    std::atomic<int> FSuspended{-1};
    std::atomic<int64_t> FPauseTime{0};

    // Guards FPostHooks, FPostHooksChanged and the preview clock.
    std::recursive_mutex FHookLock;
    TPostHooks FPostHooks;
    bool FPostHooksChanged = false;

    // The hook conversions of one side (converter, picture buffer, handler
    // and write-back) run under that side's lock, so two decoder threads (or
    // two encoder threads) of one job never share them at once.
    std::mutex FInputHookLock;
    std::mutex FOutputHookLock;
    uint8_t* FInputPictureBuf = nullptr;
    int FInputPictureBufSize = 0;
    uint8_t* FOutputPictureBuf = nullptr;
    int FOutputPictureBufSize = 0;
    std::unique_ptr<TFormatConverter> FInputVideoHook;
    TPostHookContext FOutputVideoHook;
    // The encoders' side of the output hooks, the audio preview and step
    // mode (engine/FFmpegInternal.h).
    std::unique_ptr<TEncHookState> FEncHooks;

    // Step mode on an encoder thread, after an output video frame: pauses
    // the job (scheduler and audio preview) unless a stop was asked for.
    void StepPause();
    // Step mode on an encoder thread, before an output video frame: waits
    // until a step allows one more frame, the job is resumed or stopped.
    void WaitStepPermit();

protected:
    // Called after every successful parse (ParseOptions, or the run's own
    // parse of ParseOnStart).
    virtual void OptionsParsed() {}
    // Stops the job, waits for its end and joins the run and termination
    // threads (idempotent). A derived class whose destructor drops state the
    // run uses calls it first.
    void StopAndJoin();

private:
    friend class TConvertThread;
    enum class TRunState { rsIdle, rsRunning, rsEnded };

    int ParseArgs(int argc, char** argv);
    // Returns the preview window that left the hooks, for the caller to free
    // once it has released the hook lock.
    std::shared_ptr<TPreviewer> UpdatePostHooks(TPostHooks AHooks);
    // A filter command needs a running job whose graphs are not being freed;
    // false with the error set and logged. Called under FFilesLock.
    const char* FilterCommandRefusal();
    bool RunFilterCommand(bool queue, const std::string& target, const std::string& cmd, int flags,
                          const std::string& arg, double time);
    void WaitForRunEnd();
    bool OnRunThread() const;
    int transcode();
    void ffmpeg_cleanup();
    // After the muxers closed them: every output that is a file of this
    // system exists and holds what was written; otherwise the task failed
    // (the reason is set as the task's failure).
    int CheckClosedOutputs();

    std::atomic<bool> FFinished{false};
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FConverting{false};
    std::atomic<plat::ThreadId> FThreadID{0};

    mutable std::mutex FStateLock;
    std::condition_variable FStateCond;
    TRunState FRunState = TRunState::rsIdle;
    bool FRunBodyActive = false; // the body (DoConvert) runs
    bool FEndAnnounced = false;  // DoTerminate ran
    bool FFatalException = false;
    std::string FFatalMessage;
    bool FParseFailed = false;
    // The command line that ParseOnStart keeps for the run.
    std::string FParseOnStart;
    bool FParsePending = false;

    // Guards Fsch against the cleanup (see the head of this file).
    std::mutex FSchLock;

    // The gate of the callers' walks over the graphs and files against the
    // cleanup (see the head of this file); closed for good by Cleanup.
    std::mutex FFilesLock;
    bool FFilesClosed = false;

    std::unique_ptr<TConvertThread> FConvertThread;
    std::unique_ptr<plat::TThread> FTermThread;
};

// The failure hint that follows an error-code text in a task's failure text.
extern const char* const kErrorLogHint;
