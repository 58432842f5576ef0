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

    // --- Opening and closing (the core of the open sequence) ---
    // Parses AOptions, opens AFileName and, with AWait, starts playback
    // before returning. Without AWait the outcome comes later (OnFileOpen /
    // OnOpenFailed). False with LastErrMsg.
    bool DoOpen(const std::string& AFileName, const std::string& AOptions, bool AWait);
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

    // --- Streams ---
    int VideoStreamIndex() const;
    int AudioStreamIndex() const;
    int SubtitleStreamIndex() const;
    // Switches the audio stream in a channel thread and waits for it; false
    // (LastErrMsg) when the switch failed.
    bool SetAudioStreamIndex(int AIndex);
    bool SetVideoStreamIndex(int AIndex);
    bool SetSubtitleStreamIndex(int AIndex);

    // --- Properties ---
    TPlayState PlayState() const { return FState.load(); }
    bool Paused() const;
    bool Seeking() const { return FSeeking.load(); }
    std::string LastErrMsg() const;
    std::string FileName() const { return Finput_filename; }
    AVFormatContext* GetAVFormatContext() const { return FAVFormatContext.load(); }
    TDIZuzoziv* Decoder() const { return FDecoder.get(); }
    int FrameWidth() const { return FFrameWidth.load(); }
    int FrameHeight() const { return FFrameHeight.load(); }
    uint32_t AudioDeviceID() const { return FAudioDeviceID.load(); }

    std::string AudioDriver() const { return FAudioDriver; }
    void SetAudioDriver(const std::string& v) { FAudioDriver = v; }
    std::string VideoDriver() const { return FVideoDriver; }
    void SetVideoDriver(const std::string& v) { FVideoDriver = v; }
    std::string AudioDevice() const;
    void SetAudioDevice(const std::string& v);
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
    std::string VideoFilters() const;
    void SetVideoFilters(const std::string& v);
    std::string AudioFilters() const;
    void SetAudioFilters(const std::string& v);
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
    int ScreenWidth() const { return Fscreen_width; }
    int ScreenHeight() const { return Fscreen_height; }
    void SetReadTimeout(int Value) override;
    // Per-open option values (after ParseOptions).
    int OpenPausedOption() const { return FOpenPaused; }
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
    TVideoState* VideoState() const { return FVideoState.load(); }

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
    // The pixel formats the video graph may put out, ended by -1.
    int FFrameTgtFmts[20];
    std::atomic<int> FFrameTgtFmt{0};
    std::atomic<TShowMode> FShowMode{TShowMode::smDefault};
    std::atomic<int> FFrameWidth{0}, FFrameHeight{0};
    SDL_Window* Fwindow = nullptr;
    SDL_Renderer* Frenderer = nullptr;
    int Fframedrop = -1;
    int Fdisplay_disable = 0;
    double Frdftspeed = 0.02;
    int Fscreen_width = 0, Fscreen_height = 0;
    int Fdefault_width = 0, Fdefault_height = 0;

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

    // Option table and dictionaries.
    std::unique_ptr<TOptionDef[]> _OptionDef;
    TOptionDef* FOptionDef = nullptr;
    std::unique_ptr<TDefaultOptions> FOptions;

    // Option fields.
    const AVInputFormat* Ffile_iformat = nullptr;
    std::string Finput_filename;
    std::string Fwindow_title;
    int Faudio_disable = 0, Fvideo_disable = 0, Fsubtitle_disable = 0;
    char* Fwanted_stream_spec[7] = {};
    int Fseek_by_bytes = -1;
    int64_t Fstart_time = INT64_MIN; // no value
    int64_t FPlayTime = INT64_MIN;
    int Ffast = 0, Fgenpts = 0, Flowres = 0, Fdecoder_reorder_pts = 0;
    int Finfinite_buffer = 0;
    char* Faudio_codec_name = nullptr;
    char* Fsubtitle_codec_name = nullptr;
    char* Fvideo_codec_name = nullptr;
    int Frdftspeed_ms = 0;
    std::string Fvfilters, Fafilters;
    mutable std::mutex FFilterLock; // guards Fvfilters and Fafilters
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
    std::string FGetAudioDevice, FSetAudioDevice;
    mutable std::mutex FDeviceLock; // guards FGetAudioDevice and FSetAudioDevice
    std::string FAudioDriver, FVideoDriver;
    std::atomic<TVideoState*> FVideoStateCB{nullptr};
    std::atomic<int64_t> FLastRead{0};
    std::string FLastErrMsg;
    mutable std::mutex FErrLock; // guards FLastErrMsg
    std::atomic<int64_t> FEventPTS{0}, FEventBytes{0};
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
