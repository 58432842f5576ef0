// The player with its picture display: TCustomPlayer shows the open file in
// an SDL window over the caller's window (a native X11 window id, from Qt's
// winId() under the xcb platform), or in an SDL window of its own when the
// caller gives none or when SDL cannot embed there (Wayland without XWayland,
// the offscreen and dummy video drivers). TVIZizuvo is its published face.
//
// What the display does per open file (on the play thread unless noted):
// - creates the window and the renderer at the first display (an
//   accelerated renderer with vsync first, then any renderer) and learns the
//   renderer's texture formats; the video graph then offers only those
//   (UpdateTargetFormats, the video decoding thread);
// - times each picture against the master clock (video_refresh), uploads it
//   into a texture and presents it; subtitles are drawn over it; in the
//   audio modes it draws the wave or the spectrum of the sound;
// - runs the video hook (a bitmap the caller may draw into, written back
//   into the picture's own, writable planes) and the frame hook before a
//   picture is queued (the video decoding thread).
//
// Threads and locks. Every renderer and texture call happens on the play
// thread under the window lock, except the destruction of the renderer
// when no file is open (no play thread runs then). A screen handle change
// while a file plays is handed to the play thread. The display only tries
// the window lock and skips a frame when it is busy. On Linux the caller's
// toolkit keeps its window's events: the host tells the player about size
// changes and exposures (ScreenResized, ScreenExposed).
//
// InitX11Threads() makes Xlib safe for the several threads that reach SDL's
// X11 connection; a program calls it at start-up, before any window exists
// (the player's constructor calls it too).
//
// This header pulls in no FFmpeg or SDL header.
#pragma once

#include "media/FFBasePlay.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TFormatConverter;
struct SDL_Texture;

// Calls XInitThreads once when libX11 is present; false when it is not (or
// the call failed).
bool InitX11Threads();

// The pixel formats the video graph may put out for a renderer with these
// SDL texture formats (in the renderer's order; formats without a row of the
// player's table are left out), ended by -1 in ATarget[20]. Returns the
// count; without any match the list is YUV420P only.
int BuildTargetFormats(const std::vector<uint32_t>& ARendererFormats, int ATarget[20]);

// A rectangle (right and bottom excluded).
struct TPlayerRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    friend bool operator==(const TPlayerRect&, const TPlayerRect&) = default;
};

namespace ffplay {
struct TFFFrame;
// Moves a decoded picture into the picture queue's writable slot with its
// times (under the slot's lock, where AStored then sees it); false when the
// queue closed. The one queueing step of every display.
bool QueueDecodedPicture(TVideoState* is, AVFrame* src_frame, double pts, double duration, int64_t pos, int serial,
                         const std::function<void(const TFFFrame& AStored)>& AStored);
} // namespace ffplay

class TCustomPlayer : public TFFBasePlayer {
public:
    explicit TCustomPlayer(TObject* AOwner = nullptr);
    ~TCustomPlayer() override;
    const char* ClassName() const override { return "TCustomPlayer"; }

    // Opens AFileName on the window AScreenHandle (0: a window of the
    // player's own) and starts playing (paused with "-pause"). False with
    // LastErrMsg.
    bool Open(const std::string& AFileName, plat::HWND AScreenHandle, const std::string& AOptions);
    // Returns once the reading thread runs; OnFileOpen or OnOpenFailed tell
    // the outcome.
    void TryOpen(const std::string& AFileName, plat::HWND AScreenHandle, const std::string& AOptions);

    // Seeks so that the picture shown is the one showing ATime
    // (microseconds), not the key frame before it: the pictures the seek
    // decodes before that one are not queued. ExactSeekPending: that picture
    // has not been queued yet.
    void SeekExact(int64_t ATime);
    bool ExactSeekPending() const { return FExactArmed.load(); }

    // --- Screen ---
    plat::HWND ScreenHandle() const { return FScreenHandle.load(); }
    // Retries TryScreenHandle every 10 ms until it succeeds.
    void SetScreenHandleValue(plat::HWND AHandle) { SetScreenHandle(AHandle); }
    bool TryScreenHandle(plat::HWND AScreenHandle);
    void RecreateScreen();
    // The host's window changed size / needs a repaint.
    void ScreenResized(int AWidth, int AHeight);
    void ScreenExposed();
    SDL_Window* ScreenWindow() const { return FWindowPtr.load(); }
    bool OwnWindow() const { return FOwnWindow.load(); }
    std::string RenderDriver() const { return FRenderDriver.Get(); }
    // Window coordinates to picture coordinates.
    TPlayerRect DisplayToActualRect(TPlayerRect ADisplayRect);
    // The rectangle the picture is drawn in (window coordinates).
    TPlayerRect DisplayRect() const;

    // --- Pictures ---
    using TFFBasePlayer::CurrentFrame;
    bool CurrentFrame(plat::TBitmap*& ABitmap, int64_t& APTS) override;
    // 0: the picture's own aspect; > 0 a forced display aspect; < 0 the
    // window's own.
    double AspectRatio() const { return FAspectRatio.load(); }
    void SetAspectRatio(double AValue);
    int VideoHookBitsPixel() const;
    void SetVideoHookBitsPixel(int AValue);
    bool VideoHook() const { return FVideoHook.load(); }
    void SetVideoHook(bool AValue) { FVideoHook = AValue; }
    // > 0 always clear at a close, < 0 unless a new file is being loaded, 0 never.
    int ClearScreenAfterStop() const { return FClearScreenAfterStop.load(); }
    void SetClearScreenAfterStop(int AValue) { FClearScreenAfterStop = AValue; }
    void SetScreenWidth(int AValue) { Fscreen_width = AValue; }
    void SetScreenHeight(int AValue) { Fscreen_height = AValue; }
    std::vector<std::string> VideoDrivers() const;
    void Setrdftspeed(double ASeconds) { Frdftspeed = ASeconds; }
    double rdftspeed() const { return Frdftspeed; }
    bool HijackWndProc() const { return FHijackWndProc; }
    void SetHijackWndProc(bool AValue) { FHijackWndProc = AValue; }

    // --- Events ---
    TVideoHookEvent OnVideoHook;
    TNotifyEvent OnVideoRender;

protected:
    int queue_picture(TVideoState* is, AVFrame* src_frame, double pts, double duration, int64_t pos,
                      int serial) override;
    void subtitle_thread(TVideoState* is) override;
    void video_refresh(TVideoState* is, double& remaining_time) override;
    void UpdateTargetFormats(TVideoState* is) override;
    void show_usage() override;
    void DoFileOpen() override;
    void SetShowMode(TShowMode AValue) override;
    void SetScreenHandle(plat::HWND AHandle) override;
    void CloseScreen() override;
    plat::TBitmap* FrameBitmap() override;

private:
    bool OpenScreen(TVideoState* is, plat::HWND AParent, int& AWidth, int& AHeight);
    // Gives SDL the embedded screen's size after a resize (render thread).
    void FollowEmbeddedSize(TVideoState* is);
    int video_open(TVideoState* is);
    void video_display(TVideoState* is);
    void video_image_display(TVideoState* is);
    void video_audio_display(TVideoState* is);
    int upload_texture(SDL_Texture** tex, AVFrame* frame);
    int realloc_texture(SDL_Texture** texture, uint32_t new_format, int new_width, int new_height, int blendmode,
                        bool init_texture);
    void fill_rectangle(int x, int y, int w, int h);
    void DoVideoHook(AVFrame* frame, double pts);
    // Destroys the textures of `is` (may be null), the renderer and the
    // window; shows the caller's window again. Under the window lock.
    void DestroyScreen(TVideoState* is);
    // The handle change handed to the play thread (under the window lock).
    void ApplyPendingHandle(TVideoState* is);

    std::recursive_mutex FwindowLock;
    std::mutex FUpdateRectLock;
    mutable std::mutex FDisplayRectLock;
    TPlayerRect FDisplayRect;
    TLockedValue<std::string> FRenderDriver;
    std::atomic<int> FClearScreenAfterStop{-1};
    std::atomic<bool> FHandleChanging{false};
    bool FRecreateScreen = false;
    bool FHijackWndProc = true;
    std::atomic<bool> FOwnWindow{false};
    // SeekExact: its time, the serial of the pictures queued before it, and
    // whether the picture is still to come.
    std::atomic<int64_t> FExactTarget{0};
    std::atomic<int> FExactAfterSerial{-1}, FLastQueuedSerial{-1};
    std::atomic<bool> FExactArmed{false};
    std::atomic<plat::HWND> FScreenHandle{0};
    std::atomic<plat::HWND> FPendingHandle{0};
    std::atomic<bool> FHandlePending{false};
    std::atomic<SDL_Window*> FWindowPtr{nullptr};
    std::atomic<double> FAspectRatio{0};
    std::atomic<bool> FVideoHook{false};
    // Texture formats of the renderer (SDL values), known once it exists.
    std::vector<uint32_t> FRendererFormats;
    std::atomic<bool> FRendererFormatsKnown{false};
    std::mutex FFormatsLock;                          // guards FRendererFormats
    std::unique_ptr<TFormatConverter> FRGBConverter;  // CurrentFrame (caller's thread)
    std::unique_ptr<TFormatConverter> FHookConverter; // the video hook (video decoding thread)
    std::mutex FRGBLock;                              // guards FRGBConverter
    std::atomic<int> FBitsPixel{32};                  // the converters' depth
};

// The published player.
class TVIZizuvo : public TCustomPlayer {
public:
    explicit TVIZizuvo(TObject* AOwner = nullptr) : TCustomPlayer(AOwner) {}
    // Every class derived from a player stops the file in its own
    // destructor, before its virtual functions go.
    ~TVIZizuvo() override { Stop(true); }
    const char* ClassName() const override { return "TVIZizuvo"; }
};
