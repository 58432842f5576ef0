// The player core: an ffplay-style player on SDL2 (video through the display
// class, sound through an SDL audio device, tempo and pitch through
// SoundTouch's C interface).
//
// One TFFBasePlayer plays one file at a time. Per open file there is a state
// record (TVideoState, private: media/FFBasePlayState.h) with three packet
// queues filled by a read thread, three frame queues filled by one decoder
// thread per open stream, three clocks (audio, video, external) from which
// the master clock is chosen, SDL's audio callback, a play thread running the
// player's event loop with the 10 ms display refresh, and a notification
// thread that delivers position and state notices. One process-wide SDL event
// thread pumps SDL's events and hands them to the players in PlayerList.
//
// The display (queue_picture, video_refresh, subtitle_thread ...) belongs to
// a display class derived from this one; the base only calls it.
//
// Thread ownership: every thread the player starts is joined by the player
// (the read and decoder threads by the stream close, the play thread, the
// notification, failure and channel threads by Stop, the next open or the
// destructor), so no thread outlives its player. The SDL event thread is
// ended before SDL is quit and by PlayerUnitShutdown.
//
// This header pulls in no FFmpeg or SDL header.
#pragma once

#include "engine/FFBaseComponent.h"
#include "platform/MessageWindow.h"
#include "platform/Sync.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

struct AVFormatContext;
struct AVFrame;
struct AVSubtitle;
struct AVFilterGraph;
struct AVInputFormat;
struct AVRational;
struct SDL_Window;
struct SDL_Renderer;
union SDL_Event;
struct TOptionDef;
struct TDefaultOptions;
class TDIZuzoziv;
class TFormatConverter;

namespace ffplay {
struct TVideoState;
struct TFFFrame;
} // namespace ffplay
using ffplay::TVideoState;

enum class TShowMode : uint8_t { smDefault, smVideo, smWaves, smRDFT, smNone };

// The player's ring of SDL events (128 records, the oldest dropped when
// full). Every operation takes the ring's lock.
class TEventQueue {
public:
    static constexpr int kSize = 128;
    TEventQueue();
    ~TEventQueue();
    TEventQueue(const TEventQueue&) = delete;
    TEventQueue& operator=(const TEventQueue&) = delete;

    void Push(const SDL_Event& AItem);
    bool Popup(SDL_Event& AItem);
    // The first record of type AType, removed; false when there is none.
    bool Get(SDL_Event& AItem, uint32_t AType);
    void Reset();
    int Count() const;

private:
    static int NextIndex(int i) { return (i + 1) % kSize; }
    void Delete(int i);
    mutable std::mutex FLock;
    std::unique_ptr<SDL_Event[]> FList;
    int FHeader = 0;
    int FTailer = 0;
};

// One notice for the notification thread.
struct TPlayEventItem {
    int Kind = 0; // 1 position, 2 state, 3 stop without a state handler; 0 none
    int64_t Value = 0;
    int64_t Bytes = 0;
    uint32_t Seeks = 0; // a position's: the seeks requested before it was read
};

// The notification ring (10 slots, at most 9 live; a notice of the kind of
// the newest one replaces it).
struct TPlayEvent {
    static constexpr int kSize = 10;
    std::mutex Lock;
    plat::TEvent Event{true, false};
    int Header = 0;
    int Tailer = 0;
    TPlayEventItem Events[kSize];
};

using TPlayerNotifyEvent = std::function<void(TObject* Sender)>;

// A value that the caller's thread and the player's threads share, read and
// written whole under its own lock.
template <class T> class TLockedValue {
public:
    TLockedValue() = default;
    explicit TLockedValue(T v) : FValue(std::move(v)) {}
    T Get() const {
        std::lock_guard<std::mutex> g(FLock);
        return FValue;
    }
    void Set(T v) {
        std::lock_guard<std::mutex> g(FLock);
        FValue = std::move(v);
    }

private:
    mutable std::mutex FLock;
    T FValue{};
};

// What the player tells about the picture on screen: the frame record's
// scalar fields (its planes belong to the picture queue and are not handed
// out). All zero when no picture is shown.
struct TShownFrameInfo {
    int Width = 0, Height = 0;
    int Format = -1;     // AVPixelFormat
    int64_t PTS = 0;     // the frame's own pts (stream time base)
    int64_t PktPos = -1; // byte position of its packet
    int KeyFrame = 0;
    int SampleAspectNum = 0, SampleAspectDen = 1;
    int ColorRange = 0, ColorSpace = 0;
    int Linesize[4] = {};
};

class TFFBasePlayer : public TFFBaseComponent {
public:
    explicit TFFBasePlayer(TObject* AOwner = nullptr);
    ~TFFBasePlayer() override;
    const char* ClassName() const override { return "TFFBasePlayer"; }

    // --- SDL ---
    // Initialises SDL for this player through the SDL loader (true at once
    // when it is already a client). False with LastErrMsg.
    bool InitSDL();
    bool SDLWasInit();
    // Ends SDL for every client of the SDL loader.
    void QuitSDL();

    // --- Libraries ---
    // The player's set (FFmpeg, the C library, SDL2) is loaded.
    bool AVLibLoaded() const;
    // Loads the set from APath (empty: the system's libraries), then
    // SoundTouch (a failure there only warns). False with LastErrMsg.
    bool LoadAVLib(const std::string& APath);
    void UnloadAVLib();

    // --- Opening and closing (the core of the open sequence) ---
    // Parses AOptions, opens AFileName and, with AWait, starts playback
    // before returning. Without AWait the outcome comes later (OnFileOpen /
    // OnOpenFailed). False with LastErrMsg.
    bool DoOpen(const std::string& AFileName, const std::string& AOptions, bool AWait);
    // The same on the display's window AScreenHandle (0: a window of its own).
    bool DoOpen(const std::string& AFileName, plat::HWND AScreenHandle, const std::string& AOptions, bool AWait);
    // Closes the open file; with AWaitForStop returns when every thread of
    // the file has ended. Without an open file it cancels an open in progress.
    void Stop(bool AWaitForStop);
    bool ParseOptions(const std::string& AOptions);

    // --- Playback control ---
    void Pause();
    void Resume();
    void TogglePause();
    // Absolute seek (microseconds from the start of the file).
    void Seek(int64_t APTS, TSeekFlags ASeekFlags, bool AWaitForSeekEnd);
    // An integer is a position, as with the Int64 form.
    void Seek(int APTS, TSeekFlags ASeekFlags, bool AWaitForSeekEnd) {
        Seek(int64_t(APTS), ASeekFlags, AWaitForSeekEnd);
    }
    // Relative seek by ADelta seconds (with sfByte: from the last shown
    // byte position, by the bit rate).
    void Seek(double ADelta, TSeekFlags ASeekFlags, bool AWaitForSeekEnd);
    void StepToNextFrame();
    void ToggleAudioDisplay();
    void FlushQueue();

    // --- Filter commands (to the open file's graphs, under the graph's
    // lock, which the decoding thread holds while it uses or rebuilds the
    // graph) ---
    bool SendVideoFilterCommand(const std::string& target, const std::string& cmd, const std::string& arg, int flags);
    bool SendAudioFilterCommand(const std::string& target, const std::string& cmd, const std::string& arg, int flags);
    bool QueueVideoFilterCommand(const std::string& target, const std::string& cmd, const std::string& arg, int flags,
                                 double pts);
    bool QueueAudioFilterCommand(const std::string& target, const std::string& cmd, const std::string& arg, int flags,
                                 double pts);

    // --- Current frame ---
    // The picture on screen as an RGB bitmap (owned by the player, reused by
    // the next call; APTS in microseconds from the start, AV_NOPTS_VALUE
    // when the picture has no time). False when no picture is on screen.
    virtual bool CurrentFrame(plat::TBitmap*& ABitmap, int64_t& APTS) = 0;
    bool CurrentFrame(plat::TBitmap*& ABitmap);
    // The player's bitmap; resized to 0 x 0 when no frame could be taken.
    plat::TBitmap* CurrentFrame(int64_t& APTS);
    plat::TBitmap* CurrentFrame();
    TShownFrameInfo CurrentAVFrame();
    // The frame passing through the video hook now (the decoding thread's).
    AVFrame* HookingAVFrame() const { return FHookingAVFrame.load(); }

    // --- Streams ---
    int VideoStreamIndex() const;
    int AudioStreamIndex() const;
    int SubtitleStreamIndex() const;
    // Switches the audio stream in a channel thread and waits for it; false
    // (LastErrMsg) when the switch failed. The three switches run under the
    // data lock; without an open file they do nothing and return true.
    bool SetAudioStreamIndex(int AIndex);
    bool SetVideoStreamIndex(int AIndex);
    bool SetSubtitleStreamIndex(int AIndex);

    // --- Properties ---
    TPlayState PlayState() const { return FState.load(); }
    bool Paused() const;
    bool Seeking() const { return FSeeking.load(); }
    std::string LastErrMsg() const;
    std::string FileName() const { return Finput_filename.Get(); }
    int64_t CurrentPTS() const { return FCurrentPTS.load(); }
    int64_t CurrentPos() const { return FCurrentPos.load(); }
    // Bytes in the packet queues (audio + video; each kind); -1 without a file.
    int QueueSize();
    int AudioQueueSize();
    int VideoQueueSize();
    int SubtitleQueueuSize();
    AVFormatContext* GetAVFormatContext() const { return FAVFormatContext.load(); }
    TDIZuzoziv* Decoder() const { return FDecoder.get(); }
    int FrameWidth() const { return FFrameWidth.load(); }
    int FrameHeight() const { return FFrameHeight.load(); }
    uint32_t AudioDeviceID() const { return FAudioDeviceID.load(); }

    std::string AudioDriver() const { return FAudioDriver.Get(); }
    void SetAudioDriver(const std::string& v) { FAudioDriver.Set(v); }
    std::string VideoDriver() const { return FVideoDriver.Get(); }
    void SetVideoDriver(const std::string& v) { FVideoDriver.Set(v); }
    std::string AudioDevice() const { return FGetAudioDevice.Get(); }
    void SetAudioDevice(const std::string& v) { FSetAudioDevice.Set(v); }
    Tav_sync_type SyncType() const { return Fav_sync_type.load(); }
    void SetSyncType(Tav_sync_type v);
    double PlaybackSpeed() const { return FPlaybackSpeed.load(); }
    void SetPlaybackSpeed(double v);
    float AudioPitch() const { return FAudioPitch.load(); }
    void SetAudioPitch(float v);
    bool UseSoundTouch() const { return FUseSoundTouch.load(); }
    void SetUseSoundTouch(bool v) { FUseSoundTouch = v; }
    bool Mute() const { return FMute.load(); }
    void SetMute(bool v) { FMute = v; }
    TAudioVolume AudioVolume() const { return FAudioVolume.load(); }
    void SetAudioVolume(TAudioVolume v) { FAudioVolume = v < 0 ? 0 : (v > kAudioVolumeMax ? kAudioVolumeMax : v); }
    std::string VideoFilters() const { return Fvfilters.Get(); }
    void SetVideoFilters(const std::string& v) { Fvfilters.Set(v); }
    std::string AudioFilters() const { return Fafilters.Get(); }
    void SetAudioFilters(const std::string& v) { Fafilters.Set(v); }
    bool VerticalFlip() const { return FVerticalFlip.load(); }
    void SetVerticalFlip(bool v);
    bool TriggerEventInMainThread() const { return FTriggerEventInMainThread; }
    void SetTriggerEventInMainThread(bool v) { FTriggerEventInMainThread = v; }
    bool UseWindowsMessages() const { return FUseWindowsMessages; }
    void SetUseWindowsMessages(bool v) { FUseWindowsMessages = v; }
    bool OpenInCallerThread() const { return FOpenInCallerThread; }
    void SetOpenInCallerThread(bool v) { FOpenInCallerThread = v; }
    TRepeatType RepeatType() const { return FRepeatType.load(); }
    void SetRepeatType(TRepeatType v) { FRepeatType = v; }
    TShowMode ShowMode() const { return FShowMode.load(); }
    void SetShowModeValue(TShowMode AValue) { SetShowMode(AValue); }
    // Play range: StartTime seeks when set, start_time only stores.
    int64_t StartTime() const { return FStartTime.load(); }
    void SetStartTime(int64_t v);
    void set_start_time(int64_t v) { FStartTime = v; }
    int64_t PlayTime() const { return FPlayTime.load(); }
    void SetPlayTime(int64_t v) { FPlayTime = v; }
    int64_t PositionInterval() const { return FPositionInterval.load(); }
    void SetPositionInterval(int64_t v) { FPositionInterval = v; }
    bool UseAudioPosition() const { return FUseAudioPosition.load(); }
    void SetUseAudioPosition(bool v) { FUseAudioPosition = v; }
    bool StepToKeyFrame() const { return FStepToKeyFrame.load(); }
    void SetStepToKeyFrame(bool v);
    bool AudioHook() const { return FAudioHook.load(); }
    void SetAudioHook(bool v) { FAudioHook = v; }
    bool FrameHook() const { return FFrameHook.load(); }
    void SetFrameHook(bool v) { FFrameHook = v; }
    // Colours as $00BBGGRR.
    uint32_t BackColor() const { return FBackColor.load(); }
    void SetBackColor(uint32_t v);
    uint32_t LineColor() const { return FLineColor.load(); }
    void SetLineColor(uint32_t v) { FLineColor = v & 0xFFFFFF; }
    uint32_t WaveColor() const { return FWaveColor.load(); }
    void SetWaveColor(uint32_t v) { FWaveColor = v & 0xFFFFFF; }
    std::string WindowTitle() const { return Fwindow_title.Get(); }
    void SetWindowTitle(const std::string& v) { Fwindow_title.Set(v); }
    int ScreenWidth() const { return Fscreen_width; }
    int ScreenHeight() const { return Fscreen_height; }
    void SetReadTimeout(int Value) override;
    // Per-open option values (after ParseOptions).
    int OpenPausedOption() const { return FOpenPaused; }
    int FullScreenOption() const { return Fis_full_screen; }
    const char* ForcedCodecName(char mediaLetter) const;
    const AVInputFormat* ForcedInputFormat() const { return Ffile_iformat; }
    int ConvertColorSpaceOption() const { return FConvertColorSpace; }
    int AutorotateOption() const { return Fautorotate; }
    double RdftSpeed() const { return Frdftspeed; }
    // The player's option table (ends with a row without name).
    const TOptionDef* OptionDef() const { return FOptionDef; }
    TDefaultOptions* Options() { return FOptions.get(); }
    TEventQueue& EventQueue() { return *FEventQueue; }

    // --- Events ---
    TPlayStateEvent OnState;
    TPositionEvent OnPosition;
    TPosition2Event OnPosition2;
    TPlayerNotifyEvent OnOpenFailed;
    TErrorNotifyEvent OnError;
    TBeforeFindStreamInfoEvent OnBeforeFindStreamInfo;
    TFileOpenEvent OnFileOpen;
    TAudioHookEvent OnAudioHook;
    TFrameHookEvent OnFrameHook;

    // Process-wide SDL event pump: running now?
    static bool SDLEventThreadRunning();

    // --- Internal operations shared with the display classes ---
    void ReportError(const std::string& AText, bool ASetLastError);
    void SetPlayState(TPlayState AState);
    void DoError(TErrorType AError, const std::string& AMessage);
    void DoPlayEnd();
    void DoOpenFailed();
    void DoPosition();
    void DoPlayState();
    void PushPlayEvent(const TPlayEventItem& AItem);
    TPlayEventItem PopPlayEvent();
    void ResetPlayEvents();
    bool TryLockData(uint32_t ATimeoutMs);
    void UnlockData();
    void PostQuitEvent(TVideoState* is);
    // Pushes the aspect-change event: the event loop redraws.
    void RequestAspectUpdate(TVideoState* is);
    // Computes the play position after a presented picture, reports it and
    // ends the play range (the display's thread).
    void UpdatePosition(TVideoState* is);
    void DoFrameHook(AVFrame* frame, int64_t APTS);
    TVideoState* VideoState() const { return FVideoState.load(); }
    // Runs fn on the open file's state under the data lock (so the state
    // cannot be freed meanwhile; the lock is re-entrant); false without an
    // open file.
    bool WithOpenState(const std::function<void(TVideoState*)>& fn);

protected:
    // --- The display class's part ---
    virtual int queue_picture(TVideoState* is, AVFrame* src_frame, double pts, double duration, int64_t pos,
                              int serial) = 0;
    virtual void subtitle_thread(TVideoState* is) = 0;
    virtual void video_refresh(TVideoState* is, double& remaining_time) = 0;
    virtual void alloc_picture(TVideoState*) {}
    virtual void UpdateTargetFormats(TVideoState*) {}
    virtual void show_usage();
    virtual void DoFileOpen() = 0;
    virtual void SetShowMode(TShowMode AValue) = 0;
    virtual void SetScreenHandle(plat::HWND) {}
    virtual void CloseScreen() {}
    bool Loading() const { return FLoading.load(); }
    // When the audio callback last ran (av_gettime_relative), 0 before.
    int64_t AudioCallbackTime() const { return Faudio_callback_time.load(); }
    // The bitmap CurrentFrame hands out (the display's); null without one.
    virtual plat::TBitmap* FrameBitmap() { return nullptr; }
    std::atomic<AVFrame*> FHookingAVFrame{nullptr};
    // The pixel formats the video graph may put out, ended by -1.
    int FFrameTgtFmts[20];
    std::atomic<int> FFrameTgtFmt{0};
    std::atomic<TShowMode> FShowMode{TShowMode::smDefault};
    std::atomic<int> FFrameWidth{0}, FFrameHeight{0};
    // The display's window and renderer (made, used and destroyed under
    // the display's window lock); the SDL event pump matches window events
    // by FWindowID.
    SDL_Window* Fwindow = nullptr;
    SDL_Renderer* Frenderer = nullptr;
    std::atomic<uint32_t> FWindowID{0};
    const TMainThreadSwitch* MainThreadSwitch() const { return &FMainThreadSwitch; }
    int Fframedrop = -1;
    int Fdisplay_disable = 0;
    double Frdftspeed = 0.02;
    std::atomic<int> Fscreen_width{0}, Fscreen_height{0};
    std::atomic<int> Fdefault_width{0}, Fdefault_height{0};

    // Reading and stream opening (used by the display and the channel thread).
    bool stream_open(const std::string& AFileName, const AVInputFormat* AFormat, bool AWait, bool AOpenPaused);
    void stream_free(TVideoState* is);
    void do_exit();
    int stream_component_open(TVideoState* is, int stream_index);
    void stream_component_close(TVideoState* is, int stream_index);
    bool stream_switch_channel(TVideoState* is, int codec_type, int stream_index);
    void stream_seek(TVideoState* is, TSeekFlags flags, bool wait, int64_t rel, int64_t pos);
    void stream_toggle_pause(TVideoState* is);
    void set_default_window_size(int width, int height, AVRational sar);
    void StartPlayback();
    // One frame (or subtitle) of a decoder: 1 produced, 0 end of stream, -1
    // aborted. kind: 0 video, 1 audio, 3 subtitle.
    int decoder_decode_frame(TVideoState* is, int kind, AVFrame* frame, struct AVSubtitle* sub);

private:
    friend struct TPlayerAccess;

    // Options and graphs.
    void InitOptionTable();
    void InitDefaultOptions(TDefaultOptions* AOptions);
    void UninitOptions(TDefaultOptions* AOptions);
    void ResetOpenOptions();
    int DoParseOptions(int argc, char** argv);
    static void ShowHelp(TObject* owner, const char* topic, const char* param);
    int configure_video_filters(AVFilterGraph* graph, TVideoState* is, const char* vfilters, AVFrame* frame);
    int configure_audio_filters(TVideoState* is, const char* afilters, int force_output_format);
    static int opt_width(void* optctx, const char* opt, const char* arg);
    static int opt_height(void* optctx, const char* opt, const char* arg);
    static int opt_format(void* optctx, const char* opt, const char* arg);
    static int opt_codec(void* optctx, const char* opt, const char* arg);

    // Decoding and audio.
    int decoder_start(TVideoState* is, int kind);
    int get_video_frame(TVideoState* is, AVFrame* frame);
    void video_thread(TVideoState* is);
    void audio_thread(TVideoState* is);
    int audio_open(TVideoState* is, const void* wanted_channel_layout, int wanted_sample_rate);
    int audio_decode_frame(TVideoState* is, double& out_pts);
    int synchronize_audio(TVideoState* is, int nb_samples);
    bool soundtouch_usable(TVideoState* is) const;
    static void sdl_audio_callback(void* opaque, uint8_t* stream, int len);
    void audio_callback(TVideoState* is, uint8_t* stream, int len);

    // Reading.
    int open_input(TVideoState* is);
    int read_thread(TVideoState* is);
    void read_thread_end(TVideoState* is, int ret, AVFormatContext* ic, bool inThread);
    void stream_close(TVideoState* is);
    static int decode_interrupt_cb(void* opaque);
    bool WaitEventPumping(plat::TEvent& ev, bool (*keepWaiting)(TFFBasePlayer*));

    // Threads and events.
    void event_loop();
    bool refresh_loop_wait_event(SDL_Event& event);
    void PlayThreadExecute();
    void EventThreadExecute(plat::TThread* self);
    void FailThreadExecute(TVideoState* is, int wait);
    void MsgWndProc(plat::TMessage& msg);
    void ResetState();
    void JoinFileThreads();
    void WaitForStop();
    void SetLastErrMsg(const std::string& s);
    void SeekToRangeStart();
    bool SendFilterCommand(bool video, const std::string& target, const std::string& cmd, const std::string& arg,
                           int flags, bool queue, double pts);

    // Option table and dictionaries.
    std::unique_ptr<TOptionDef[]> _OptionDef;
    TOptionDef* FOptionDef = nullptr;
    std::unique_ptr<TDefaultOptions> FOptions;

    // Option fields.
    const AVInputFormat* Ffile_iformat = nullptr;
    TLockedValue<std::string> Finput_filename;
    TLockedValue<std::string> Fwindow_title;
    int Faudio_disable = 0, Fvideo_disable = 0, Fsubtitle_disable = 0;
    char* Fwanted_stream_spec[7] = {};
    int Fseek_by_bytes = -1;
    // Targets of -ss and -t; the open copies a given value into the play range.
    int64_t Fss_opt = INT64_MIN, Ft_opt = INT64_MIN;
    std::atomic<int64_t> FStartTime{INT64_MIN}; // no value
    std::atomic<int64_t> FPlayTime{INT64_MIN};
    std::atomic<int64_t> FPositionInterval{30000};
    std::atomic<bool> FUseAudioPosition{false};
    std::atomic<int64_t> FLastPTS{INT64_MIN}, FLastPos{-1};
    // Seeks requested so far; a position read before the newest one tells
    // the old place and is not delivered.
    std::atomic<uint32_t> FSeekCount{0};
    uint32_t FLastReportSeeks = 0; // the display thread's
    std::atomic<int64_t> FCurrentPTS{-1}, FCurrentPos{-1};
    std::atomic<bool> FAudioHook{false}, FFrameHook{false};
    std::atomic<bool> FLibLoaded{false}, FSoundTouchLoaded{false};
    std::atomic<uint32_t> FBackColor{0}, FLineColor{0xFF0000}, FWaveColor{0xFFFFFF};
    int Ffast = 0, Fgenpts = 0, Flowres = 0, Fdecoder_reorder_pts = 0;
    int Finfinite_buffer = 0;
    char* Faudio_codec_name = nullptr;
    char* Fsubtitle_codec_name = nullptr;
    char* Fvideo_codec_name = nullptr;
    int Frdftspeed_ms = 0;
    TLockedValue<std::string> Fvfilters, Fafilters;
    int Fautorotate = 0, Ffind_stream_info = 0, Ffilter_nbthreads = 0, Fis_full_screen = 0;
    std::atomic<int64_t> Faudio_callback_time{0};
    std::atomic<uint32_t> FAudioDeviceID{0};
    std::atomic<TVideoState*> FVideoState{nullptr};
    int Fis_custom_format = 0;
    double Fmax_frame_duration = 0;
    int FOpenPaused = 0, FConvertColorSpace = 0;

    // Events, locks and threads.
    TPlayEvent FPlayEvent;
    plat::TMutex FDataLock;
    plat::TEvent FSeekEvent{true, true}, FPictEvent{true, true}, FStopEvent{true, true};
    std::mutex FThreadLock; // guards the thread objects below
    std::unique_ptr<plat::TThread> FFFEventThread, FPlayThread, FFailThread;
    std::atomic<bool> FSeeking{false};
    std::unique_ptr<TEventQueue> FEventQueue;
    std::atomic<bool> FStepToKeyFrame{false}, FLooping{false}, FTryOpen{false};
    // Per open: kPlayStarted when the play thread has said psPlay,
    // kFirstPictureHeld when a file opened paused queued its first picture.
    // Whichever comes second says psPause, so it always follows psPlay.
    enum : int { kPlayStarted = 1, kFirstPictureHeld = 2 };
    std::atomic<int> FOpenPauseGate{0};
    void PassOpenPauseGate(int AStep);
    std::unique_ptr<TDIZuzoziv> FDecoder;
    std::mutex FDecoderLock; // guards FDecoder's file handle
    bool FTriggerEventInMainThread = true;
    TMainThreadSwitch FMainThreadSwitch;
    std::atomic<bool> FMute{false};
    std::atomic<TAudioVolume> FAudioVolume{kAudioVolumeMax};
    bool FCheckIOEOF = true, FCheckIOERR = true, FNegativeOneAsEOF = true;
    std::atomic<bool> FUseSoundTouch{true};
    bool FResetFilterAfterSeeking = false;
    std::atomic<bool> FReconfigureVideoFilters{false};
    bool FCheckReadPause = false;
    std::atomic<float> FAudioPitch{1.0f};
    std::atomic<double> FPlaybackSpeed{1.0};
    bool FOpenInCallerThread = false;
    TLockedValue<std::string> FGetAudioDevice, FSetAudioDevice;
    TLockedValue<std::string> FAudioDriver, FVideoDriver;
    std::atomic<TVideoState*> FVideoStateCB{nullptr};
    std::atomic<int64_t> FLastRead{0};
    TLockedValue<std::string> FLastErrMsg;
    std::atomic<int64_t> FEventPTS{0}, FEventBytes{0};
    std::atomic<uint32_t> FEventSeeks{0};
    std::atomic<TPlayState> FEventState{TPlayState::psPlay};
    plat::HWND FMsgHWND = 0;
    bool FUseWindowsMessages = true;
    std::atomic<AVFormatContext*> FAVFormatContext{nullptr};
    std::atomic<TPlayState> FState{TPlayState::psStop};
    std::atomic<bool> FLoading{false};
    std::atomic<TRepeatType> FRepeatType{TRepeatType::rtNone};
    std::atomic<bool> FVerticalFlip{false};
    int FSDLAllowedChangesFlag = 5;
    std::atomic<Tav_sync_type> Fav_sync_type{Tav_sync_type::stAudio};

    friend class TPlayThread;
    friend class TFFEventThread;
    friend class TFailThread;
    friend class TChannelThread;
    friend void DispatchSDLEvent(const SDL_Event& event);
    friend int ReadThreadEntry(TVideoState* is);
};

// Hands one SDL event to the registered players.
void DispatchSDLEvent(const SDL_Event& event);
// The unit's shut-down: ends the process-wide SDL event thread.
void PlayerUnitShutdown();
// SoundTouch's version id, 0 when the library is not bound.
int SoundTouchVersionId();
