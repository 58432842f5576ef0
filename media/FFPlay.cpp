/*
 * Puts decoded video, subtitles or a picture of the sound on an SDL window, either one embedded in
 * a given handle or one of the player's own. Decoded frames enter through queue_picture, which
 * runs the hooks and moves them into pictq; video_refresh later decides which picture is due and
 * calls video_display to draw it. The window and renderer are made lazily by the first display and
 * guarded by FwindowLock. While a file is open a handle change is only noted, and the next display
 * carries it out. UpdateTargetFormats waits for the renderer's texture formats before it fills the
 * list of target formats.
 */
#include "media/FFPlay.h"

#include "engine/CmdUtils.h"
#include "engine/FFEntryPoints.h"
#include "engine/FFHandles.h"
#include "engine/FFLog.h"
#include "engine/FFUtils.h"
#include "media/FFBasePlayState.h"
#include "media/FormatConvert.h"
#include "media/SDLLoader.h"
#include "platform/Format.h"
#include "platform/Threads.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>

// The window-system record of SDL_GetWindowWMInfo (its X11 part names Xlib's
// types); included last so that Xlib's macros meet no other header.
#include <SDL2/SDL_syswm.h>

using namespace ffplay;

// ============================================================================
// Start-up, formats
// ============================================================================

bool InitX11Threads() {
    // The static initialiser runs once, even with several threads calling, and later calls return
    // its stored result. Xlib wants XInitThreads before its other calls when several threads use
    // it, so the constructor does this first. False means that the library or the function was not
    // found, or that the call failed.
    static const bool ok = [] {
        void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
        if (!x11) return false;
        using Fn = int (*)();
        auto fn = reinterpret_cast<Fn>(dlsym(x11, "XInitThreads"));
        return fn && fn() != 0; // the library stays loaded for the process
    }();
    return ok;
}

namespace {

// FFmpeg names the 8-bit RGB formats by byte order in memory, SDL names its 32-bit ones from the
// highest bits of the word down. On a little-endian machine the names therefore look reversed:
// bytes B, G, R, A read as one word are ARGB8888.
struct TPixFmtRow {
    AVPixelFormat ff;
    uint32_t sdl;
};

// Searched in order; the last row ends the table.
const TPixFmtRow kPixFmtTable[] = {
    {AV_PIX_FMT_YUV420P, SDL_PIXELFORMAT_IYUV},    {AV_PIX_FMT_RGB8, SDL_PIXELFORMAT_RGB332},
    {AV_PIX_FMT_RGB444LE, SDL_PIXELFORMAT_RGB444}, {AV_PIX_FMT_RGB555LE, SDL_PIXELFORMAT_RGB555},
    {AV_PIX_FMT_BGR555LE, SDL_PIXELFORMAT_BGR555}, {AV_PIX_FMT_RGB565LE, SDL_PIXELFORMAT_RGB565},
    {AV_PIX_FMT_BGR565LE, SDL_PIXELFORMAT_BGR565}, {AV_PIX_FMT_RGB24, SDL_PIXELFORMAT_RGB24},
    {AV_PIX_FMT_BGR24, SDL_PIXELFORMAT_BGR24},     {AV_PIX_FMT_BGR0, SDL_PIXELFORMAT_RGB888},
    {AV_PIX_FMT_RGB0, SDL_PIXELFORMAT_BGR888},     {AV_PIX_FMT_0BGR, SDL_PIXELFORMAT_RGBX8888},
    {AV_PIX_FMT_0RGB, SDL_PIXELFORMAT_BGRX8888},   {AV_PIX_FMT_BGRA, SDL_PIXELFORMAT_ARGB8888},
    {AV_PIX_FMT_ABGR, SDL_PIXELFORMAT_RGBA8888},   {AV_PIX_FMT_RGBA, SDL_PIXELFORMAT_ABGR8888},
    {AV_PIX_FMT_ARGB, SDL_PIXELFORMAT_BGRA8888},   {AV_PIX_FMT_YUYV422, SDL_PIXELFORMAT_YUY2},
    {AV_PIX_FMT_UYVY422, SDL_PIXELFORMAT_UYVY},    {AV_PIX_FMT_NONE, SDL_PIXELFORMAT_UNKNOWN},
};

// Both results are set on every path. A format without a row gives SDL_PIXELFORMAT_UNKNOWN, which
// upload_texture takes as the sign to convert to BGRA. Blending is chosen for the four formats
// with a real alpha channel; those with a padding byte, such as BGR0, are drawn opaque.
void SDLFormatOf(int format, uint32_t& sdl_fmt, SDL_BlendMode& blend) {
    blend = SDL_BLENDMODE_NONE;
    sdl_fmt = SDL_PIXELFORMAT_UNKNOWN;
    if (format == AV_PIX_FMT_RGBA || format == AV_PIX_FMT_ARGB || format == AV_PIX_FMT_BGRA ||
        format == AV_PIX_FMT_ABGR)
        blend = SDL_BLENDMODE_BLEND;
    for (const TPixFmtRow& r : kPixFmtTable) {
        if (r.ff == AV_PIX_FMT_NONE) break;
        if (r.ff == format) {
            sdl_fmt = r.sdl;
            return;
        }
    }
}

// The FFmpeg format of an SDL texture format; AV_PIX_FMT_NONE when the
// table has no row for it.
AVPixelFormat FFFormatOf(uint32_t sdl) {
    for (const TPixFmtRow& r : kPixFmtTable) {
        if (r.ff == AV_PIX_FMT_NONE) break;
        if (r.sdl == sdl) return r.ff;
    }
    return AV_PIX_FMT_NONE;
}

// The mode is a setting of the whole SDL library, not of one texture. video_image_display
// therefore sets it before the upload and the copy, then calls again with null to go back to
// automatic.
void SetYUVConversionMode(const AVFrame* frame) {
    if (!ff::SDL_SetYUVConversionMode) return;
    SDL_YUV_CONVERSION_MODE mode = SDL_YUV_CONVERSION_AUTOMATIC;
    if (frame && (frame->format == AV_PIX_FMT_YUV420P || frame->format == AV_PIX_FMT_YUYV422 ||
                  frame->format == AV_PIX_FMT_UYVY422)) {
        // Full range is tested before the colour space, so a full-range BT.709 frame gets the JPEG
        // mode. A frame that matches none of the tests stays on automatic.
        if (frame->color_range == AVCOL_RANGE_JPEG)
            mode = SDL_YUV_CONVERSION_JPEG;
        else if (frame->colorspace == AVCOL_SPC_BT709)
            mode = SDL_YUV_CONVERSION_BT709;
        else if (frame->colorspace == AVCOL_SPC_BT470BG || frame->colorspace == AVCOL_SPC_SMPTE170M)
            mode = SDL_YUV_CONVERSION_BT601;
    }
    ff::SDL_SetYUVConversionMode(mode);
}

// A name for the window title: the password of a URL's "user:password@"
// part is not shown.
std::string TitleName(const std::string& name) {
    const size_t scheme = name.find("://");
    if (scheme == std::string::npos) return name;
    const size_t hostStart = scheme + 3;
    const size_t end = name.find_first_of("/?#", hostStart);
    const size_t at = name.rfind('@', end == std::string::npos ? name.size() : end);
    if (at == std::string::npos || at < hostStart) return name;
    const size_t colon = name.find(':', hostStart);
    // A colon behind the '@' belongs to the port, so there is no password to hide.
    if (colon == std::string::npos || colon > at) return name;
    return name.substr(0, colon) + ":***" + name.substr(at);
}

// Turns a stream time in seconds into microseconds counted from the start of the file. With pts
// 12.5 and a StartTime of 2000000 the result is 10500000. An unknown start counts as 0, and NaN
// becomes AV_NOPTS_VALUE.
int64_t ToMicroseconds(double pts, const TVideoState* is) {
    if (std::isnan(pts)) return AV_NOPTS_VALUE;
    const int64_t start = is->StartTime == AV_NOPTS_VALUE ? 0 : is->StartTime;
    return std::llround(pts * 1000000.0) - start;
}

} // namespace

// Keeps the renderer's order of formats and returns how many were stored. {ARGB8888, NV12, IYUV}
// gives BGRA, YUV420P and then -1 up to the end, with 2 as the result.
int BuildTargetFormats(const std::vector<uint32_t>& ARendererFormats, int ATarget[20]) {
    int n = 0;
    for (uint32_t f : ARendererFormats) {
        // Renderer formats without a row (NV12, YV12 ...) are left out: the
        // list must not end before the formats that follow them.
        const AVPixelFormat ff_fmt = FFFormatOf(f);
        if (ff_fmt == AV_PIX_FMT_NONE) continue;
        if (std::find(ATarget, ATarget + n, int(ff_fmt)) != ATarget + n) continue;
        // At most 19 entries are stored, so at least one -1 always remains to end the list.
        if (n < 19) ATarget[n++] = ff_fmt;
    }
    // An empty list would leave no format to aim for. YUV420P stands in when the renderer named
    // nothing that the table knows.
    if (n == 0) ATarget[n++] = AV_PIX_FMT_YUV420P;
    for (int i = n; i < 20; ++i)
        ATarget[i] = -1;
    return n;
}

// ============================================================================
// Construction
// ============================================================================

TCustomPlayer::TCustomPlayer(TObject* AOwner)
    : TFFBasePlayer(AOwner), FRGBConverter(new TFormatConverter()), FHookConverter(new TFormatConverter()) {
    // Comes before any window work, since Xlib must be told about threads before it is used.
    InitX11Threads();
    FRGBConverter->SetMainThreadSwitch(MainThreadSwitch());
    FHookConverter->SetMainThreadSwitch(MainThreadSwitch());
    Fdefault_width = 640;
    Fdefault_height = 480;
    Fscreen_width = 0;
    Fscreen_height = 0;
    // The shortest time in seconds between two audio pictures: 0.02 allows up to 50 a second in
    // video_refresh.
    Frdftspeed = 0.02;
    // A usable list of one format until UpdateTargetFormats replaces it with what the renderer
    // really offers.
    FFrameTgtFmts[0] = AV_PIX_FMT_YUV420P;
    for (int i = 1; i < 20; ++i)
        FFrameTgtFmts[i] = -1;
}

TCustomPlayer::~TCustomPlayer() {
    // A pending asynchronous open ends first (Stop waits for it). The
    // handlers are cleared once no thread of the file reads them any more.
    Stop(true);
    OnVideoHook = nullptr;
    OnPosition = nullptr;
    OnState = nullptr;
    OnAudioHook = nullptr;
    OnFrameHook = nullptr;
    std::lock_guard<std::recursive_mutex> g(FwindowLock);
    // No open state is passed, so this call releases just the renderer and the window.
    DestroyScreen(nullptr);
}

bool TCustomPlayer::Open(const std::string& AFileName, plat::HWND AScreenHandle, const std::string& AOptions) {
    return DoOpen(AFileName, AScreenHandle, AOptions, true);
}

// Differs from Open in the last argument to DoOpen, and the result is dropped.
void TCustomPlayer::TryOpen(const std::string& AFileName, plat::HWND AScreenHandle, const std::string& AOptions) {
    DoOpen(AFileName, AScreenHandle, AOptions, false);
}

void TCustomPlayer::show_usage() {
    TFFBasePlayer::show_usage();
    FFLogWorker.Log(this, TLogLevel::llInfo, "usage: VIZizuvo.Open/TryOpen(input_file, screen_handle, [options])");
    FFLogWorker.Log(this, TLogLevel::llInfo, std::string());
}

std::vector<std::string> TCustomPlayer::VideoDrivers() const {
    return SDLLoader().VideoDrivers();
}

int TCustomPlayer::VideoHookBitsPixel() const {
    return FBitsPixel.load();
}

void TCustomPlayer::SetVideoHookBitsPixel(int AValue) {
    // Checked (and normalised) by a converter here; each converter takes the
    // depth on its own thread before its next conversion.
    TFormatConverter check;
    check.SetBitsPixel(AValue);
    FBitsPixel = check.BitsPixel();
}

// The bitmap belongs to the converter that CurrentFrame fills, so it shows the last frame
// converted there, not necessarily the one on screen now. The caller must not free it.
plat::TBitmap* TCustomPlayer::FrameBitmap() {
    return FRGBConverter->Bitmap();
}

// ============================================================================
// Screen handle, window and renderer
// ============================================================================

void TCustomPlayer::DestroyScreen(TVideoState* is) {
    // Callers hold FwindowLock. The textures go first because destroying a renderer frees its
    // textures too, and the pointers in the state would then be left dangling. With a null state
    // the texture step is skipped.
    if (is) {
        for (SDL_Texture** t : {&is->vid_texture, &is->sub_texture, &is->vis_texture})
            if (*t) {
                ff::SDL_DestroyTexture(*t);
                *t = nullptr;
            }
    }
    if (Frenderer) {
        ff::SDL_DestroyRenderer(Frenderer);
        Frenderer = nullptr;
    }
    // Cleared along with the renderer, since the next one may offer other formats.
    FRendererFormatsKnown = false;
    if (Fwindow) {
        // The id and the pointer are cleared before the window is destroyed, so they do not name a
        // window that is already gone.
        FWindowID = 0;
        FWindowPtr = nullptr;
        ff::SDL_DestroyWindow(Fwindow);
        Fwindow = nullptr;
    }
    FOwnWindow = false;
}

// Returns false only when another thread holds FwindowLock, and the caller may then try again.
// Otherwise there are three cases: without a window the handle is just stored, with an open file
// the change is left to the display, and with an idle window the screen is destroyed here. The new
// window is made by the next video_open.
bool TCustomPlayer::TryScreenHandle(plat::HWND AScreenHandle) {
    const plat::HWND old = FScreenHandle;
    // An unchanged handle is normally nothing to do. RecreateScreen sets FRecreateScreen to get
    // past this test with the same handle.
    if (AScreenHandle == old && !FRecreateScreen) return true;
    std::unique_lock<std::recursive_mutex> lock(FwindowLock, std::try_to_lock);
    if (!lock.owns_lock()) {
        FFLogWorker.Log(this, TLogLevel::llError,
                        plat::FormatC("Failed to change ScreenHandle from %llu to %llu", (unsigned long long)old,
                                      (unsigned long long)AScreenHandle));
        return false;
    }
    if (!Fwindow) {
        FScreenHandle = AScreenHandle;
        return true;
    }
    if (VideoState()) {
        // The play thread owns the renderer: it makes the change at its
        // next display.
        FPendingHandle = AScreenHandle;
        // Set after FPendingHandle, because ApplyPendingHandle reads the handle as soon as it sees
        // this flag.
        FHandlePending = true;
        // Without the forced refresh a paused file might draw nothing more, and the change would
        // stay pending.
        WithOpenState([](TVideoState* is) { is->force_refresh = 1; });
        return true;
    }
    // While this is set, video_refresh, video_display and video_open return at once instead of
    // working on a screen that is being taken down.
    FHandleChanging = true;
    DestroyScreen(nullptr);
    FFLogWorker.Log(this, TLogLevel::llInfo,
                    plat::FormatC("ScreenHandle changed from %llu to %llu", (unsigned long long)old,
                                  (unsigned long long)AScreenHandle));
    FScreenHandle = AScreenHandle;
    FHandleChanging = false;
    return true;
}

// Called by video_display with FwindowLock held. The exchange takes a request exactly once; of
// several requests made before a display, the last handle stored is used. Afterwards there is no
// window, so video_display goes on to video_open, which builds one for the new FScreenHandle.
void TCustomPlayer::ApplyPendingHandle(TVideoState* is) {
    if (!FHandlePending.exchange(false)) return;
    const plat::HWND old = FScreenHandle, h = FPendingHandle;
    DestroyScreen(is);
    FFLogWorker.Log(
        this, TLogLevel::llInfo,
        plat::FormatC("ScreenHandle changed from %llu to %llu", (unsigned long long)old, (unsigned long long)h));
    FScreenHandle = h;
    is->force_refresh = 1;
}

// Blocks the caller until the lock was free on one of the tries, made 10 ms apart. Use
// TryScreenHandle where waiting is not acceptable.
void TCustomPlayer::SetScreenHandle(plat::HWND AHandle) {
    while (!TryScreenHandle(AHandle))
        plat::Sleep(10);
}

// The flag can be dropped right after the call: by then the screen is destroyed or the request is
// stored in FHandlePending, and ApplyPendingHandle does not look at FRecreateScreen.
void TCustomPlayer::RecreateScreen() {
    FRecreateScreen = true;
    SetScreenHandle(FScreenHandle);
    FRecreateScreen = false;
}

// The new size is sent as an SDL window event and not applied here, so the caller's thread does
// not touch the renderer. The zeroed event leaves windowID at 0.
void TCustomPlayer::ScreenResized(int AWidth, int AHeight) {
    SDL_Event event;
    std::memset(&event, 0, sizeof(event));
    event.type = SDL_WINDOWEVENT;
    event.window.event = SDL_WINDOWEVENT_RESIZED;
    event.window.data1 = AWidth;
    event.window.data2 = AHeight;
    EventQueue().Push(event);
}

// Takes the same way as ScreenResized: the redraw is requested through the event queue, not done
// on the caller's thread.
void TCustomPlayer::ScreenExposed() {
    SDL_Event event;
    std::memset(&event, 0, sizeof(event));
    event.type = SDL_WINDOWEVENT;
    event.window.event = SDL_WINDOWEVENT_EXPOSED;
    EventQueue().Push(event);
}

// Called by video_open with FwindowLock held. On success both Fwindow and Frenderer are set.
// AWidth and AHeight go in as the wanted size and come back as the real one when a foreign window
// has just been embedded. On failure the error is reported, a quit event is posted and the result
// is false.
bool TCustomPlayer::OpenScreen(TVideoState* is, plat::HWND AParent, int& AWidth, int& AHeight) {
    if (Fwindow) {
        if (FOwnWindow) ff::SDL_SetWindowSize(Fwindow, AWidth, AHeight);
        // A window without a renderer is what CloseScreen leaves behind. It is kept, and just the
        // renderer is made anew below.
        if (Frenderer) return true;
    } else {
        SDL_Window* w = nullptr;
        if (AParent) {
            w = ff::SDL_CreateWindowFrom(reinterpret_cast<const void*>(AParent));
            if (w) {
                // The size of an embedded window is set by its owner, so it replaces the wanted
                // one.
                ff::SDL_GetWindowSize(w, &AWidth, &AHeight);
                // Resizable for SDL: its resize of a fixed-size window also
                // moves it back to where it was made (a full-screen panel
                // moves to the window's top).
                ff::SDL_SetWindowResizable(w, SDL_TRUE);
                FOwnWindow = false;
            } else {
                // Embedding is not possible here (no X11, or a driver without
                // foreign windows): the player shows a window of its own.
                FFLogWorker.Log(this, TLogLevel::llWarning,
                                plat::FormatC("Could not embed into window %llu (%s): using an own window",
                                              (unsigned long long)AParent, ff::SDL_GetError()));
            }
        }
        // Reached both without a parent handle and after embedding failed.
        if (!w) {
            std::string title = WindowTitle();
            if (title.empty())
                title = plat::FormatC("%s @ %s.%s", TitleName(FileName()).c_str(), ClassName(), Name().c_str());
            uint32_t flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_INPUT_FOCUS | SDL_WINDOW_ALLOW_HIGHDPI;
            if (FullScreenOption()) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
            w = ff::SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, AWidth, AHeight,
                                     flags);
            if (w) {
                FOwnWindow = true;
                SDL_SysWMinfo info;
                std::memset(&info, 0, sizeof(info));
                // SDL compares this version with its own to know the layout of the record, so it
                // must be filled in before SDL_GetWindowWMInfo.
                SDL_VERSION(&info.version);
                if (ff::SDL_GetWindowWMInfo(w, &info)) {
#if defined(SDL_VIDEO_DRIVER_X11)
                    // The player's own X11 window becomes the screen handle, as if it had been
                    // given from outside.
                    if (info.subsystem == SDL_SYSWM_X11) FScreenHandle = plat::HWND(info.info.x11.window);
#endif
                } else {
                    FFLogWorker.Log(this, TLogLevel::llInfo,
                                    plat::FormatC("SDL_GetWindowWMInfo(): %s", ff::SDL_GetError()));
                }
            }
        }
        if (!w) {
            std::string e = plat::FormatC("Could not create SDL window: %s", ff::SDL_GetError());
            ReportError(e, true);
            PostQuitEvent(is);
            return false;
        }
        Fwindow = w;
        FWindowPtr = w;
        FWindowID = ff::SDL_GetWindowID(w);
    }
    // SDL reads this hint when a texture is created, so it has to be set before the first one.
    ff::SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
    SDL_Renderer* r = ff::SDL_CreateRenderer(Fwindow, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    if (!r) {
        FFLogWorker.Log(this, TLogLevel::llWarning,
                        plat::FormatC("Failed to initialize a hardware accelerated renderer: %s", ff::SDL_GetError()));
        // Without the flags SDL may also choose its software renderer, so a machine without usable
        // acceleration still gets a picture, though not necessarily synchronised to the display.
        r = ff::SDL_CreateRenderer(Fwindow, -1, 0);
    }
    if (!r) {
        std::string e = plat::FormatC("Could not create SDL renderer: %s", ff::SDL_GetError());
        ReportError(e, true);
        // Fwindow is already set here. Removing it makes the next attempt start from the
        // beginning.
        DestroyScreen(nullptr);
        PostQuitEvent(is);
        return false;
    }
    SDL_RendererInfo info;
    std::memset(&info, 0, sizeof(info));
    if (ff::SDL_GetRendererInfo(r, &info) == 0) {
        FFLogWorker.Log(this, TLogLevel::llInfo,
                        plat::FormatC("Current render driver: %s, max width: %d, max height: %d, formats: %d -> %s",
                                      info.name ? info.name : "", info.max_texture_width, info.max_texture_height,
                                      int(info.num_texture_formats), TSDLLoader::GetTextureFormatNames(info).c_str()));
        FRenderDriver.Set(info.name ? info.name : "");
        // UpdateTargetFormats copies this list while a file is playing, hence a lock of its own.
        std::lock_guard<std::mutex> g(FFormatsLock);
        FRendererFormats.assign(info.texture_formats, info.texture_formats + info.num_texture_formats);
    }
    Frenderer = r;
    // Set last, when the list and the renderer are in place. It is set even if SDL gave no
    // renderer info, so the wait in UpdateTargetFormats still ends.
    FRendererFormatsKnown = true;
    return true;
}

// Returns 0 with the window and renderer ready and their size stored in the state, or -1. A screen
// size that is not positive counts as unset and gives way to the default size, and that in turn to
// 640x480.
int TCustomPlayer::video_open(TVideoState* is) {
    if (FHandleChanging) return -1;
    std::lock_guard<std::recursive_mutex> g(FwindowLock);
    int w = Fscreen_width > 0 ? Fscreen_width.load() : Fdefault_width.load();
    int h = Fscreen_height > 0 ? Fscreen_height.load() : Fdefault_height.load();
    if (w <= 0) w = 640;
    if (h <= 0) h = 480;
    if (!OpenScreen(is, FScreenHandle, w, h)) return -1;
    is->width = w;
    is->height = h;
    return 0;
}

// Removes the renderer but keeps the window, which OpenScreen then uses again for the next file.
void TCustomPlayer::CloseScreen() {
    std::lock_guard<std::recursive_mutex> g(FwindowLock);
    if (Frenderer) {
        FRendererFormatsKnown = false;
        const int clear = FClearScreenAfterStop;
        // A positive value clears the screen at every stop and 0 leaves the last picture standing.
        // A negative value clears it unless another file is being loaded, which avoids a flash
        // between two files.
        if (clear > 0 || (clear < 0 && !Loading())) {
            const uint32_t c = BackColor();
            // Colours are stored with red in the lowest byte, so 0x0000FF is red and 0xFF0000 is
            // blue.
            ff::SDL_SetRenderDrawColor(Frenderer, uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), 255);
            ff::SDL_RenderClear(Frenderer);
            std::lock_guard<std::mutex> r(FUpdateRectLock);
            ff::SDL_RenderPresent(Frenderer);
        }
        // The renderer's textures go with it.
        ff::SDL_DestroyRenderer(Frenderer);
        Frenderer = nullptr;
    }
    std::lock_guard<std::mutex> d(FDisplayRectLock);
    // With an empty rectangle DisplayToActualRect maps every point to 0 until a new picture has
    // been drawn.
    FDisplayRect = {};
}

// Without a handler nothing happens. An image file reports duration 0, an unknown duration is
// raised to 0, and without a known video size the handler gets -1 for both width and height.
void TCustomPlayer::DoFileOpen() {
    TVideoState* is = VideoState();
    if (is && OnFileOpen) {
        int64_t duration = is->IsImage2 ? 0 : std::max<int64_t>(is->FileDuration, 0);
        int fw = -1, fh = -1;
        if (AVStream* st = is->video_st.load(); st && st->codecpar->width) {
            fw = st->codecpar->width;
            fh = st->codecpar->height;
        }
        int sw = Fscreen_width, sh = Fscreen_height;
        OnFileOpen(this, duration, fw, fh, sw, sh);
        // The screen size is read back after the call, so a handler can change it. video_open uses
        // the result for the window it makes.
        Fscreen_width = sw;
        Fscreen_height = sh;
    }
}

// Waits up to 100 times 10 ms, about one second, for the display to make a renderer, and gives up
// early on abort or when the application ends. If the formats are still unknown, FFrameTgtFmt
// stays 0 and a later call tries again.
void TCustomPlayer::UpdateTargetFormats(TVideoState* is) {
    if (FFrameTgtFmt.load() != 0) return; // the list is built
    // The renderer is made by the first display: ask for one and wait.
    for (int i = 0; i < 100 && !FRendererFormatsKnown && !is->abort_request && !AppTerminating; ++i) {
        is->force_refresh = 1;
        plat::Sleep(10);
    }
    if (!FRendererFormatsKnown) return;
    std::vector<uint32_t> formats;
    {
        std::lock_guard<std::mutex> g(FFormatsLock);
        formats = FRendererFormats;
    }
    BuildTargetFormats(formats, FFrameTgtFmts);
    // Set after the list is complete, since a value other than 0 says that FFrameTgtFmts can be
    // used.
    FFrameTgtFmt = 1; // the graph is rebuilt for the new list
}

// ============================================================================
// Display
// ============================================================================

void TCustomPlayer::fill_rectangle(int x, int y, int w, int h) {
    SDL_Rect rect{x, y, w, h};
    // An empty rectangle is skipped. The wave display produces one for each silent sample, whose
    // bar has height 0.
    if (w && h) ff::SDL_RenderFillRect(Frenderer, &rect);
}

// Keeps the texture if its size and format still fit, otherwise replaces it. The blend mode is not
// compared, so it is applied only when a texture is made. Returns -1 on failure, and *texture may
// then be null.
int TCustomPlayer::realloc_texture(SDL_Texture** texture, uint32_t new_format, int new_width, int new_height,
                                   int blendmode, bool init_texture) {
    uint32_t format;
    int access, w, h;
    // The order matters: format, w and h hold values only after SDL_QueryTexture has succeeded,
    // and the later comparisons read them.
    if (!*texture || ff::SDL_QueryTexture(*texture, &format, &access, &w, &h) < 0 || new_width != w ||
        new_height != h || new_format != format) {
        if (*texture) ff::SDL_DestroyTexture(*texture);
        *texture = ff::SDL_CreateTexture(Frenderer, new_format, SDL_TEXTUREACCESS_STREAMING, new_width, new_height);
        if (!*texture) return -1;
        if (ff::SDL_SetTextureBlendMode(*texture, SDL_BlendMode(blendmode)) < 0) return -1;
        // A new streaming texture has undefined contents. The subtitle and spectrum textures are
        // filled piece by piece, so the rest must start as zeros, which for the blended subtitles
        // means transparent.
        if (init_texture) {
            void* pixels;
            int pitch;
            if (ff::SDL_LockTexture(*texture, nullptr, &pixels, &pitch) < 0) return -1;
            std::memset(pixels, 0, size_t(pitch) * size_t(new_height));
            ff::SDL_UnlockTexture(*texture);
        }
        FFLogWorker.Log(this, TLogLevel::llInfo,
                        plat::FormatC("Created %dx%d texture with %s.", new_width, new_height,
                                      ff::SDL_GetPixelFormatName(new_format)));
    }
    return 0;
}

// Copies a frame into *tex, making the texture anew if size or format changed. A negative result
// means that the texture does not hold the frame. The caller holds the picture's lock.
int TCustomPlayer::upload_texture(SDL_Texture** tex, AVFrame* frame) {
    uint32_t sdl_fmt;
    SDL_BlendMode blend;
    SDLFormatOf(frame->format, sdl_fmt, blend);
    const bool unknown = sdl_fmt == SDL_PIXELFORMAT_UNKNOWN;
    if (realloc_texture(tex, unknown ? uint32_t(SDL_PIXELFORMAT_ARGB8888) : sdl_fmt, frame->width, frame->height, blend,
                        false) < 0)
        return -1;
    int ret = 0;
    if (unknown) {
        // A format the renderer has no texture for: converted to BGRA.
        TVideoState* is = VideoState();
        SwsContext** ctx = is ? &is->sub_convert_ctx : nullptr;
        if (!ctx) return -1;
        // Source and target have the same size, so only the pixel format changes. The context
        // lives for this call alone and is freed on each return.
        ffh::SwsPtr conv(ff::sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), frame->width,
                                            frame->height, AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr));
        if (!conv) {
            FFLogWorker.Log(this, TLogLevel::llFatal, "Cannot initialize the conversion context");
            return -1;
        }
        // sws_scale expects arrays of four planes. BGRA is packed, so SDL fills just the first
        // entry and the others stay null.
        uint8_t* pixels[4] = {};
        int pitch[4] = {};
        if (ff::SDL_LockTexture(*tex, nullptr, reinterpret_cast<void**>(pixels), pitch) < 0) return -1;
        ff::sws_scale(conv.get(), frame->data, frame->linesize, 0, frame->height, pixels, pitch);
        ff::SDL_UnlockTexture(*tex);
        return 0;
    }
    if (sdl_fmt == SDL_PIXELFORMAT_IYUV) {
        if (frame->linesize[0] > 0 && frame->linesize[1] > 0 && frame->linesize[2] > 0) {
            ret = ff::SDL_UpdateYUVTexture(*tex, nullptr, frame->data[0], frame->linesize[0], frame->data[1],
                                           frame->linesize[1], frame->data[2], frame->linesize[2]);
        } else if (frame->linesize[0] < 0 && frame->linesize[1] < 0 && frame->linesize[2] < 0) {
            // With negative line sizes data[0] points to the top row, which lies last in memory,
            // while SDL needs a positive pitch. The pointer is moved to the lowest address: with
            // 480 rows and a line size of -640 it goes back 640 * 479 bytes. The texture then
            // holds the picture upside down, and flip_v turns it when drawn. Chroma rows are
            // rounded up, so 5 rows of luma have 3 of chroma.
            const int ch = AV_CEIL_RSHIFT(frame->height, 1);
            ret = ff::SDL_UpdateYUVTexture(*tex, nullptr, frame->data[0] + frame->linesize[0] * (frame->height - 1),
                                           -frame->linesize[0], frame->data[1] + frame->linesize[1] * (ch - 1),
                                           -frame->linesize[1], frame->data[2] + frame->linesize[2] * (ch - 1),
                                           -frame->linesize[2]);
        } else {
            FFLogWorker.Log(this, TLogLevel::llError, "Mixed negative and positive linesizes are not supported.");
            return -1;
        }
    } else if (frame->linesize[0] < 0) {
        // The same move to the lowest address as for the planar format, here for a single packed
        // plane.
        ret = ff::SDL_UpdateTexture(*tex, nullptr, frame->data[0] + frame->linesize[0] * (frame->height - 1),
                                    -frame->linesize[0]);
    } else {
        ret = ff::SDL_UpdateTexture(*tex, nullptr, frame->data[0], frame->linesize[0]);
    }
    return ret;
}

// Draws the picture last taken from pictq, with the current subtitle above it. The subtitle
// texture is prepared first, then the picture is placed and uploaded, and then both are copied to
// the renderer. A failed upload ends the method before anything is copied. The caller clears
// before and presents afterwards.
void TCustomPlayer::video_image_display(TVideoState* is) {
    TFFFrame* vp = frame_queue_peek_last(&is->pictq);
    TFFFrame* sp = nullptr;
    if (is->subtitle_st && frame_queue_nb_remaining(&is->subpq) > 0) {
        sp = frame_queue_peek(&is->subpq);
        // A subtitle starts at its own pts plus a delay in milliseconds: with pts 10 and
        // start_display_time 500 it appears with the first picture at or after 10.5 s.
        if (vp->pts >= sp->pts + double(sp->sub.start_display_time) / 1000.0) {
            if (!sp->uploaded) {
                // A subtitle without a canvas size is laid out on the picture's size.
                if (!sp->width || !sp->height) {
                    sp->width = vp->width;
                    sp->height = vp->height;
                }
                if (realloc_texture(&is->sub_texture, SDL_PIXELFORMAT_ARGB8888, sp->width, sp->height,
                                    SDL_BLENDMODE_BLEND, true) < 0)
                    return;
                for (unsigned i = 0; i < sp->sub.num_rects; ++i) {
                    AVSubtitleRect* sub_rect = sp->sub.rects[i];
                    // The position is clamped before the size, since the size may only use what is
                    // left: on a canvas 720 wide, x 700 and w 50 give w 20. The results are stored
                    // in the rectangle itself because video_refresh uses the same values to wipe
                    // it.
                    sub_rect->x = std::clamp(sub_rect->x, 0, sp->width);
                    sub_rect->y = std::clamp(sub_rect->y, 0, sp->height);
                    sub_rect->w = std::clamp(sub_rect->w, 0, sp->width - sub_rect->x);
                    sub_rect->h = std::clamp(sub_rect->h, 0, sp->height - sub_rect->y);
                    if (!sub_rect->w || !sub_rect->h) continue;
                    // The context is kept in the state and reused while the size stays the same.
                    // PAL8 is the palette format in which bitmap subtitles are decoded.
                    is->sub_convert_ctx = ff::sws_getCachedContext(is->sub_convert_ctx, sub_rect->w, sub_rect->h,
                                                                   AV_PIX_FMT_PAL8, sub_rect->w, sub_rect->h,
                                                                   AV_PIX_FMT_BGRA, 0, nullptr, nullptr, nullptr);
                    if (!is->sub_convert_ctx) {
                        FFLogWorker.Log(this, TLogLevel::llFatal, "Cannot initialize the conversion context");
                        return;
                    }
                    SDL_Rect r{sub_rect->x, sub_rect->y, sub_rect->w, sub_rect->h};
                    uint8_t* pixels[4] = {};
                    int pitch[4] = {};
                    if (!ff::SDL_LockTexture(is->sub_texture, &r, reinterpret_cast<void**>(pixels), pitch)) {
                        ff::sws_scale(is->sub_convert_ctx, sub_rect->data, sub_rect->linesize, 0, sub_rect->h, pixels,
                                      pitch);
                        ff::SDL_UnlockTexture(is->sub_texture);
                    }
                }
                // A subtitle usually stays for many pictures but is converted once.
                sp->uploaded = 1;
            }
        } else {
            // Its time has not come yet, so it stays queued and is not drawn.
            sp = nullptr;
        }
    }

    int x, y, w, h;
    const double ar = FAspectRatio;
    {
        // CurrentFrame reads the same frame under this lock, possibly from another thread.
        std::lock_guard<std::mutex> g(vp->lock);
        if (ar < 0) {
            // Stretched to the window.
            x = is->xleft;
            y = is->ytop;
            w = is->width;
            h = is->height;
        } else {
            calculate_display_rect(x, y, w, h, is->xleft, is->ytop, ar, vp->sar, vp->width, vp->height, is->width,
                                   is->height);
        }
        SetYUVConversionMode(vp->frame);
        // A redraw of the same picture, after a resize for example, reuses the texture.
        if (!vp->uploaded) {
            if (upload_texture(&is->vid_texture, vp->frame) < 0) {
                SetYUVConversionMode(nullptr);
                return;
            }
            vp->uploaded = 1;
            vp->flip_v = vp->frame->linesize[0] < 0;
        }
    }
    // A TPlayerRect holds edges, not a size, so right and bottom are x + w and y + h.
    TPlayerRect dr{x, y, x + w, y + h};
    {
        std::lock_guard<std::mutex> g(FDisplayRectLock);
        if (!(FDisplayRect == dr)) FDisplayRect = dr;
    }
    // Called after FDisplayRect holds this picture's place and after its lock is released, so the
    // handler may call DisplayRect.
    if (OnVideoRender) OnVideoRender(this);
    SDL_Rect rect{x, y, w, h};
    ff::SDL_RenderCopyEx(Frenderer, is->vid_texture, nullptr, &rect, 0, nullptr,
                         vp->flip_v ? SDL_FLIP_VERTICAL : SDL_FLIP_NONE);
    SetYUVConversionMode(nullptr);
    // The subtitle canvas is stretched over the picture's rectangle, which keeps its texts in
    // place at any window size.
    if (sp) ff::SDL_RenderCopy(Frenderer, is->sub_texture, nullptr, &rect);
}

namespace {
// Complex values per channel in the spectrum's output buffer: the transform's
// nb_freq + 1, rounded up to 64 bytes, so that the second channel's output is
// as aligned as the buffer (av_tx's AVX code uses aligned loads and stores).
constexpr int RdftOutStride(int nb_freq) {
    // AVComplexFloat has 8 bytes, so 8 of them fill 64 bytes. For nb_freq 512 the 513 values are
    // rounded up to 520.
    constexpr int per64 = 64 / int(sizeof(AVComplexFloat));
    return (nb_freq + 1 + per64 - 1) / per64 * per64;
}
} // namespace

// Draws the sound that should be heard about now, taken from the ring sample_array. It first finds
// the start index in the ring, then draws either waves straight from the samples or one new column
// of the spectrum. The device lock is held until the method returns.
void TCustomPlayer::video_audio_display(TVideoState* s) {
    const int mode = s->show_mode;
    if (s->height < 5 || mode == SHOW_MODE_NONE) return;
    // The audio callback writes the sample ring under the device's lock.
    struct DeviceLock {
        uint32_t id;
        explicit DeviceLock(uint32_t d) : id(d) {
            if (id) ff::SDL_LockAudioDevice(id);
        }
        ~DeviceLock() {
            if (id) ff::SDL_UnlockAudioDevice(id);
        }
    } deviceLock(AudioDeviceID());
    int rdft_bits;
    // Finds the smallest power of two that is at least twice the height, so there is a frequency
    // for every row. Height 480 needs 960, which gives 1024, rdft_bits 10 and nb_freq 512.
    for (rdft_bits = 1; (1 << rdft_bits) < 2 * s->height; rdft_bits++) {
    }
    const int nb_freq = 1 << (rdft_bits - 1);
    const int channels = std::max(1, s->audio_tgt.ch_layout.nb_channels);
    const int16_t* samples = s->sample_array.get();
    int i_start;
    if (!s->paused) {
        // Samples needed per channel: one for each pixel column of the waves, or a full transform
        // input for the spectrum.
        const int data_used = mode == SHOW_MODE_WAVES ? s->width.load() : 2 * nb_freq;
        // Bytes per sample of all channels together, at 16 bits each. Dividing by it makes delay a
        // count of sample times.
        int n = 2 * channels;
        int delay = s->audio_write_buf_size / n;
        const int64_t cb = AudioCallbackTime();
        if (cb) {
            // Time has passed since the last audio callback, and what was played meanwhile is no
            // longer waiting. At 48000 Hz, 10 ms take 480 off the delay.
            const int64_t time_diff = ff::av_gettime_relative() - cb;
            delay -= int(time_diff * s->audio_tgt.freq / 1000000);
        }
        delay += 2 * data_used;
        // Going back at least data_used keeps the drawn stretch behind the write position of the
        // ring.
        if (delay < data_used) delay = data_used;
        int i = s->sample_array_index - delay * channels;
        // The remainder of a negative number is negative in C++. Adding the ring size and taking
        // the remainder again always gives a valid index.
        i_start = ((i % SAMPLE_ARRAY_SIZE) + SAMPLE_ARRAY_SIZE) % SAMPLE_ARRAY_SIZE;
        if (mode == SHOW_MODE_WAVES) {
            // Looks back over up to 1000 samples of the first channel for the place where the
            // signal changes sign with the steepest fall. Starting there makes a steady tone stand
            // still and not jump about between two drawings.
            int h = INT_MIN;
            for (int k = 0; k < 1000; k += channels) {
                int idx = (SAMPLE_ARRAY_SIZE + i_start - k) % SAMPLE_ARRAY_SIZE;
                int a = samples[idx];
                int b = samples[(idx + 4 * channels) % SAMPLE_ARRAY_SIZE];
                int c = samples[(idx + 5 * channels) % SAMPLE_ARRAY_SIZE];
                int d = samples[(idx + 9 * channels) % SAMPLE_ARRAY_SIZE];
                int score = a - d;
                if (h < score && (b ^ c) < 0) {
                    h = score;
                    i_start = idx;
                }
            }
        }
        // Kept so that a redraw while paused shows the same stretch of sound again.
        s->last_i_start = i_start;
    } else {
        i_start = s->last_i_start;
    }

    if (mode == SHOW_MODE_WAVES) {
        const uint32_t wc = WaveColor(), lc = LineColor();
        ff::SDL_SetRenderDrawColor(Frenderer, uint8_t(wc), uint8_t(wc >> 8), uint8_t(wc >> 16), 255);
        const int h = s->height / channels;
        // The largest bar takes 9/20 of a channel's strip on either side of its middle. With
        // height 480 and two channels h is 240 and h2 is 108, so a sample of 16384 gives a bar of
        // 54 pixels.
        const int h2 = (h * 9) / 20;
        for (int ch = 0; ch < channels; ch++) {
            int i = (i_start + ch) % SAMPLE_ARRAY_SIZE;
            const int y1 = s->ytop + ch * h + (h / 2);
            for (int x = 0; x < s->width; x++) {
                int y = (samples[i] * h2) >> 15;
                int ys;
                // Negative samples rise from the middle line and positive ones hang below it. SDL
                // needs a positive height, so the sign is turned into a different top edge.
                if (y < 0) {
                    y = -y;
                    ys = y1 - y;
                } else {
                    ys = y1;
                }
                fill_rectangle(s->xleft + x, ys, 1, y);
                i += channels;
                if (i >= SAMPLE_ARRAY_SIZE) i -= SAMPLE_ARRAY_SIZE;
            }
        }
        ff::SDL_SetRenderDrawColor(Frenderer, uint8_t(lc), uint8_t(lc >> 8), uint8_t(lc >> 16), 255);
        for (int ch = 1; ch < channels; ch++) {
            const int y = s->ytop + ch * h;
            fill_rectangle(s->xleft, y, s->width, 1);
        }
        return;
    }
    // The spectrum, one column per call.
    if (realloc_texture(&s->vis_texture, SDL_PIXELFORMAT_ARGB8888, s->width, s->height, SDL_BLENDMODE_NONE, true) < 0)
        return;
    // Starts again at the left edge when the row of columns is full, or when the window has become
    // narrower than the current column.
    if (s->xpos >= s->width) s->xpos = 0;
    const int nb_display_channels = std::min(channels, 2);
    // The transform and its buffers depend on the size alone, so they are rebuilt only when the
    // height calls for another power of two.
    if (rdft_bits != s->rdft_bits) {
        const float rdft_scale = 1.0f;
        ff::av_tx_uninit(&s->rdft);
        ff::av_freep(&s->real_data);
        ff::av_freep(&s->rdft_data);
        s->rdft_bits = rdft_bits;
        // Room for two channels of 2 * nb_freq input values each.
        s->real_data = static_cast<float*>(ff::av_malloc_array(size_t(nb_freq), 4 * sizeof(*s->real_data)));
        s->rdft_data = static_cast<AVComplexFloat*>(
            ff::av_malloc_array(size_t(RdftOutStride(nb_freq)), 2 * sizeof(*s->rdft_data)));
        int err = (s->real_data && s->rdft_data)
                      ? ff::av_tx_init(&s->rdft, &s->rdft_fn, AV_TX_FLOAT_RDFT, 0, 1 << rdft_bits, &rdft_scale, 0)
                      : AVERROR(ENOMEM);
        if (err < 0) {
            FFLogWorker.Log(this, TLogLevel::llError, "Failed to initialize RDFT, switching to waves display");
            s->show_mode = SHOW_MODE_WAVES;
            // Zero matches no real size, so choosing the spectrum again later makes a new attempt.
            s->rdft_bits = 0;
            return;
        }
    }
    // Each channel's output starts on the alignment av_tx's SIMD code needs.
    AVComplexFloat* data_out[2] = {&s->rdft_data[0], &s->rdft_data[RdftOutStride(nb_freq)]};
    float* data_in[2] = {&s->real_data[0], &s->real_data[2 * nb_freq]};
    for (int ch = 0; ch < nb_display_channels; ch++) {
        int i = (i_start + ch) % SAMPLE_ARRAY_SIZE;
        for (int x = 0; x < 2 * nb_freq; x++) {
            // A parabolic window fades the input out at both ends, which reduces false frequencies
            // from the cut. For nb_freq 512 the factor is 0 at x = 0 and 1 at x = 512.
            const double w = (x - nb_freq) * (1.0 / nb_freq);
            data_in[ch][x] = float(samples[i] * (1.0 - w * w));
            i += channels;
            if (i >= SAMPLE_ARRAY_SIZE) i -= SAMPLE_ARRAY_SIZE;
        }
        s->rdft_fn(s->rdft, data_out[ch], data_in[ch], sizeof(float));
        // The transform gives nb_freq + 1 values, and the first and last are purely real. The last
        // is folded into the empty imaginary part of the first, since the rows below read indices
        // smaller than nb_freq.
        data_out[ch][0].im = data_out[ch][nb_freq].re;
        data_out[ch][nb_freq].re = 0;
    }
    SDL_Rect rect{s->xpos, 0, 1, s->height};
    uint32_t* pixels;
    int pitch;
    if (!ff::SDL_LockTexture(s->vis_texture, &rect, reinterpret_cast<void**>(&pixels), &pitch)) {
        // SDL gives the pitch in bytes, while the pointer moves in 4-byte pixels.
        pitch >>= 2;
        // Starts behind the last row and moves up, so the lowest frequency is at the bottom.
        pixels += pitch * s->height;
        for (int y = 0; y < s->height; y++) {
            // Scales the magnitude by the transform size and then takes a root so that quiet parts
            // stay visible. With nb_freq 256 w is 1/16, and a magnitude of 160000 becomes 10000
            // and then brightness 100.
            const double w = 1 / std::sqrt(double(nb_freq));
            int a = int(std::sqrt(w * std::sqrt(double(data_out[0][y].re) * data_out[0][y].re +
                                                double(data_out[0][y].im) * data_out[0][y].im)));
            int b = nb_display_channels == 2
                        ? int(std::sqrt(w * std::hypot(double(data_out[1][y].re), double(data_out[1][y].im))))
                        : a;
            // Capped so that a value cannot spill into the next colour byte. The first channel is
            // red, the second green and their mean blue; with mono sound both are equal and the
            // column is grey.
            a = std::min(a, 255);
            b = std::min(b, 255);
            pixels -= pitch;
            *pixels = uint32_t((a << 16) + (b << 8) + ((a + b) >> 1));
        }
        ff::SDL_UnlockTexture(s->vis_texture);
    }
    ff::SDL_RenderCopy(Frenderer, s->vis_texture, nullptr, nullptr);
    // While paused the same column is drawn over and over.
    if (!s->paused) s->xpos++;
}

void TCustomPlayer::FollowEmbeddedSize(TVideoState* is) {
    // An embedded screen is sized by the window it lives in, and SDL watches
    // no window it did not make: without being told, its renderer keeps the
    // old output size and draws a corner of the picture into a larger
    // screen. The size ScreenResized gave is the screen's.
    if (!Fwindow || FOwnWindow || is->width <= 0 || is->height <= 0) return;
    int w = 0, h = 0;
    ff::SDL_GetWindowSize(Fwindow, &w, &h);
    if (w != is->width || h != is->height) ff::SDL_SetWindowSize(Fwindow, is->width, is->height);
}

// One complete drawing: apply a pending handle, make the screen if needed, clear, draw, present.
// It must not wait for FwindowLock, or a thread changing the screen could hold up playback.
void TCustomPlayer::video_display(TVideoState* is) {
    if (FHandleChanging) return;
    std::unique_lock<std::recursive_mutex> lock(FwindowLock, std::try_to_lock);
    if (!lock.owns_lock()) return; // busy: this frame is skipped
    // Comes before the test for a window, because it may destroy the present one and the next
    // lines then make its successor.
    ApplyPendingHandle(is);
    if (!Fwindow || !Frenderer) {
        if (video_open(is) < 0) return;
    }
    FollowEmbeddedSize(is);
    const uint32_t c = BackColor();
    ff::SDL_SetRenderDrawColor(Frenderer, uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), 255);
    ff::SDL_RenderClear(Frenderer);
    // Sound is drawn whenever there is an audio stream and the mode is not video, even if the file
    // also has pictures.
    if (is->audio_st && is->show_mode != SHOW_MODE_VIDEO) {
        video_audio_display(is);
    } else if (is->video_st) {
        // Returns without presenting when no picture has been shown yet, so the cleared back
        // buffer does not reach the screen.
        if (!FRendererFormatsKnown || !is->pictq.rindex_shown || !frame_queue_peek_last(&is->pictq)->width) return;
        video_image_display(is);
    }
    {
        std::lock_guard<std::mutex> g(FUpdateRectLock);
        ff::SDL_RenderPresent(Frenderer);
    }
    UpdatePosition(is);
}

// ============================================================================
// Picture timing
// ============================================================================

void TCustomPlayer::video_refresh(TVideoState* is, double& remaining_time) {
    // Called again and again by the play loop. remaining_time comes in as the longest acceptable
    // wait in seconds and is only ever lowered, to the time when the next picture is due. At most
    // one picture is taken for display per call; late and outdated ones are skipped on the way.
    if (FHandleChanging) return;
    if (!is->paused && get_master_sync_type(is) == AV_SYNC_EXTERNAL_CLOCK && is->realtime)
        check_external_clock_speed(is);
    if (!Fdisplay_disable && is->show_mode != SHOW_MODE_VIDEO && is->audio_st) {
        const double time = Now();
        if (is->force_refresh || is->last_vis_time + Frdftspeed < time) {
            video_display(is);
            // The open state may have changed during the display, and then this one must not be
            // used any more.
            if (VideoState() != is) return;
            is->last_vis_time = time;
        }
        // With the last drawing at 10.000, a speed of 0.02 and the time 10.005, the next call is
        // due in 0.015 s.
        remaining_time = std::min(remaining_time, is->last_vis_time + Frdftspeed - time);
    }
    if (is->video_st) {
        for (;;) {
            if (frame_queue_nb_remaining(&is->pictq) == 0) {
                // Nothing queued: a requested redraw still draws (the first
                // one makes the window and the renderer).
                if (is->force_refresh && !is->pictq.rindex_shown && !Fdisplay_disable) video_display(is);
                break;
            }
            TFFFrame* lastvp = frame_queue_peek_last(&is->pictq);
            TFFFrame* vp = frame_queue_peek(&is->pictq);
            // Skips pictures from before a seek, whose serial is outdated, those passed over while
            // seek_paused is 1, and when stepping to a key frame those that are not one.
            if (vp->serial != is->videoq.serial || is->seek_paused == 1 ||
                (is->step_to_key_frame && vp->frame && !vp->frame->key_frame)) {
                frame_queue_next(&is->pictq);
                continue;
            }
            // The first picture after a seek starts a new time base. Without this its delay would
            // be counted from a picture of the old position.
            if (lastvp->serial != vp->serial) is->frame_timer = Now();
            // Opened paused, the display shows the first picture and then
            // holds it, even when the decoder has queued more before it
            // counted them.
            const bool openedPaused = is->open_paused && !is->pictq.rindex_shown;
            if (is->paused && !openedPaused && !is->seek_paused) {
                std::lock_guard<std::mutex> g(is->pictq.mutex);
                // The picture stays queued, but the video clock already takes its time, so the
                // position is right while paused.
                if (!std::isnan(vp->pts)) update_video_pts(is, vp->pts, vp->serial);
                break;
            }
            const double last_duration = vp_duration(is, lastvp, vp);
            const double delay = compute_target_delay(last_duration, is);
            const double time = Now();
            // With frame_timer 100.00, a delay of 0.04 and the time 100.03, the picture is 0.01 s
            // early. The wait is shortened to that and the picture stays in the queue.
            if (time < is->frame_timer + delay) {
                remaining_time = std::min(is->frame_timer + delay - time, remaining_time);
                break;
            }
            // Advances by the delay instead of jumping to the present time, so that small lateness
            // does not add up. After a lag above the threshold it does jump, or the following
            // pictures would rush by to catch up.
            is->frame_timer = is->frame_timer + delay;
            if (delay > 0 && time - is->frame_timer > AV_SYNC_THRESHOLD_MAX) is->frame_timer = time;
            {
                std::lock_guard<std::mutex> g(is->pictq.mutex);
                if (!std::isnan(vp->pts)) update_video_pts(is, vp->pts, vp->serial);
            }
            // A picture is dropped for lateness only if another one waits behind it, and not
            // during a single step, which has to show its picture.
            if (frame_queue_nb_remaining(&is->pictq) > 1 && !is->step) {
                TFFFrame* nextvp = frame_queue_peek_next(&is->pictq);
                const double duration = vp_duration(is, vp, nextvp);
                // A positive Fframedrop always allows dropping, a negative one only when video is
                // not the master clock, and 0 forbids it. The picture is late when the time at
                // which its successor is due has already passed.
                const bool lateDrop =
                    (Fframedrop > 0 || (Fframedrop && get_master_sync_type(is) != AV_SYNC_VIDEO_MASTER)) &&
                    time > is->frame_timer + duration && !is->IsDevice;
                // A seek shows the picture at its target, not the newest
                // one the decoder has queued meanwhile.
                if (lateDrop) {
                    is->frame_drops_late++;
                    frame_queue_next(&is->pictq);
                    continue;
                }
            }
            if (is->subtitle_st) {
                while (frame_queue_nb_remaining(&is->subpq) > 0) {
                    TFFFrame* sp = frame_queue_peek(&is->subpq);
                    TFFFrame* sp2 =
                        frame_queue_nb_remaining(&is->subpq) > 1 ? frame_queue_peek_next(&is->subpq) : nullptr;
                    // A subtitle is finished when it is from before a seek, when its end time has
                    // passed or when the next one has started. The loop stops at the first that is
                    // still valid.
                    if (sp->serial != is->subtitleq.serial ||
                        (is->vidclk.pts > (sp->pts + double(sp->sub.end_display_time) / 1000)) ||
                        (sp2 && is->vidclk.pts > (sp2->pts + double(sp2->sub.start_display_time) / 1000))) {
                        // The texture is reused by the next subtitle of the same size and not
                        // cleared then, so the old rectangles are wiped to transparent here, at 4
                        // bytes per pixel.
                        if (sp->uploaded && is->sub_texture) {
                            for (unsigned i = 0; i < sp->sub.num_rects; i++) {
                                AVSubtitleRect* sub_rect = sp->sub.rects[i];
                                uint8_t* pixels;
                                int pitch;
                                SDL_Rect r{sub_rect->x, sub_rect->y, sub_rect->w, sub_rect->h};
                                if (!r.w || !r.h) continue;
                                if (!ff::SDL_LockTexture(is->sub_texture, &r, reinterpret_cast<void**>(&pixels),
                                                         &pitch)) {
                                    for (int j = 0; j < sub_rect->h; j++, pixels += pitch)
                                        std::memset(pixels, 0, size_t(sub_rect->w) << 2);
                                    ff::SDL_UnlockTexture(is->sub_texture);
                                }
                            }
                        }
                        frame_queue_next(&is->subpq);
                    } else {
                        break;
                    }
                }
            }
            // Makes vp the last shown picture, which is where video_image_display looks for it.
            frame_queue_next(&is->pictq);
            is->force_refresh = 1;
            // A single step runs the player just long enough for one picture and then pauses it
            // again.
            if (is->step && !is->paused) stream_toggle_pause(is);
            if (is->step_to_key_frame && !is->paused) {
                // One key frame is shown, then the display pauses.
                is->step_to_key_frame = 0;
                stream_toggle_pause(is);
            }
            break;
        }
    }
    if (is->force_refresh && is->pictq.rindex_shown) {
        if (!Fdisplay_disable && is->show_mode == SHOW_MODE_VIDEO) video_display(is);
        if (is->seek_paused == 2) is->seek_paused = 0;
        // Only a mark the decoder has counted past the first picture is
        // cleared: before that the decoder's count would bring it back.
        if (is->open_paused > 1) is->open_paused = 0;
    }
    is->force_refresh = 0;
}

// ============================================================================
// Queueing pictures, hooks, subtitles
// ============================================================================

void TCustomPlayer::DoVideoHook(AVFrame* frame, double pts) {
    // Converts the frame to a bitmap, lets the handler draw on it and converts the result back
    // into the same frame. It runs before the picture is queued, so the display and CurrentFrame
    // see the changed picture. On an error the frame normally goes on as it was decoded.
    if (!FVideoHook || !OnVideoHook) return;
    TVideoState* is = VideoState();
    TFormatConverter& conv = *FHookConverter;
    if (conv.BitsPixel() != FBitsPixel) conv.SetBitsPixel(FBitsPixel);
    const AVPixelFormat fmt = AVPixelFormat(frame->format);
    if (!conv.PictureToRGB(frame->data, frame->linesize, fmt, frame->width, frame->height, true)) {
        FFLogWorker.Log(this, TLogLevel::llError, conv.LastErrMsg());
        return;
    }
    plat::TBitmap* bmp = conv.Bitmap();
    // A handler that only looks can clear this, which saves the way back and leaves the frame
    // untouched.
    bool update = true;
    {
        plat::TCanvasLock lock(bmp->Canvas());
        try {
            const int64_t start = is && is->StartTime != AV_NOPTS_VALUE ? is->StartTime : 0;
            OnVideoHook(this, bmp, std::isnan(pts) ? AV_NOPTS_VALUE : std::llround(pts * 1000000.0) - start, update);
        } catch (const std::exception& e) {
            // An exception from the handler is logged and ends here, so it does not stop the
            // thread that queues the pictures.
            FFLogWorker.Log(this, TLogLevel::llError, std::string("Error occurs OnVideoHook: ") + e.what());
            return;
        }
    }
    if (!update) return;
    if (!conv.BitmapToRGB()) {
        FFLogWorker.Log(this, TLogLevel::llError, conv.LastErrMsg());
        return;
    }
    // The frame may share its buffers with the decoder's reference
    // pictures: drawing into those would smear into the following frames.
    if (int ret = ff::av_frame_make_writable(frame); ret < 0) {
        FFLogWorker.Log(this, TLogLevel::llError, FileErrorText("av_frame_make_writable() failed", ret));
        return;
    }
    if (!conv.RGBToPicture(frame->data, frame->linesize, fmt, frame->width, frame->height))
        FFLogWorker.Log(this, TLogLevel::llError, conv.LastErrMsg());
}

// Waits for a free slot in pictq and moves the frame into it. On true src_frame is empty, for its
// buffers now belong to the queue; on false nothing was taken and the frame is still the caller's.
bool ffplay::QueueDecodedPicture(TVideoState* is, AVFrame* src_frame, double pts, double duration, int64_t pos,
                                 int serial, const std::function<void(const TFFFrame& AStored)>& AStored) {
    TFFFrame* vp = frame_queue_peek_writable(&is->pictq);
    if (!vp) return false;
    {
        std::lock_guard<std::mutex> g(vp->lock);
        vp->sar = src_frame->sample_aspect_ratio;
        vp->uploaded = 0;
        vp->width = src_frame->width;
        vp->height = src_frame->height;
        vp->format = src_frame->format;
        vp->pts = pts;
        vp->duration = duration;
        vp->pos = pos;
        vp->serial = serial;
        // Runs under the slot's lock and before the frame is moved, so the callback may use the
        // size and times but not yet vp->frame.
        if (AStored) AStored(*vp);
        ff::av_frame_move_ref(vp->frame, src_frame);
    }
    // The slot becomes visible to the display only now, when it is completely filled.
    frame_queue_push(&is->pictq);
    is->pictq_total_size++;
    return true;
}

void TCustomPlayer::SeekExact(int64_t ATime) {
    // Remembers the serial of the pictures queued before the seek. queue_picture lets that serial
    // pass and applies the limit once another one appears. The flag is set after both values, as
    // it puts them into use.
    FExactAfterSerial = FLastQueuedSerial.load();
    FExactTarget = ATime;
    FExactArmed = true;
    Seek(ATime, TSeekFlags(), false);
}

int TCustomPlayer::queue_picture(TVideoState* is, AVFrame* src_frame, double pts, double duration, int64_t pos,
                                 int serial) {
    // An exact seek: the seek's pictures before the asked time are decoded
    // (from the key frame) but not shown; the first shown is the first a
    // cut at that time starts with.
    if (FExactArmed && serial != FExactAfterSerial) {
        // With a target of 10000000 and a key frame at 8 s, a film at 25 pictures a second has the
        // 50 pictures from 8.00 to 9.96 dropped. A picture without a time cannot be compared and
        // ends the search.
        if (!std::isnan(pts) && ToMicroseconds(pts, is) < FExactTarget) {
            ff::av_frame_unref(src_frame);
            // Dropping is not a failure, so the decoder goes on with the next picture.
            return 0;
        }
        FExactArmed = false;
    }
    FLastQueuedSerial = serial;
    // Points to the frame only while the hooks run, for code called from them; the frame is moved
    // away afterwards.
    FHookingAVFrame = src_frame;
    DoVideoHook(src_frame, pts);
    DoFrameHook(src_frame, ToMicroseconds(pts, is));
    FHookingAVFrame = nullptr;
    const bool queued = QueueDecodedPicture(is, src_frame, pts, duration, pos, serial, [this](const TFFFrame& vp) {
        // The sizes are taken from the slot, because src_frame is empty once QueueDecodedPicture
        // returns.
        FFrameWidth = vp.width;
        FFrameHeight = vp.height;
        set_default_window_size(vp.width, vp.height, vp.sar);
    });
    return queued ? 0 : -1;
}

// Decodes straight into a free slot of subpq until the queue gives no more slots or the decoder
// returns a negative value. A slot that is not pushed is simply offered again on the next turn.
void TCustomPlayer::subtitle_thread(TVideoState* is) {
    for (;;) {
        TFFFrame* sp = frame_queue_peek_writable(&is->subpq);
        if (!sp) return;
        const int got = decoder_decode_frame(is, 3, nullptr, &sp->sub);
        if (got < 0) return;
        // Format 0 marks bitmap subtitles, the kind that video_image_display can draw. Others are
        // freed at once, as no queue takes them over.
        if (got && sp->sub.format == 0) {
            sp->pts = sp->sub.pts != AV_NOPTS_VALUE ? double(sp->sub.pts) / AV_TIME_BASE : 0;
            sp->serial = is->subdec.pkt_serial;
            sp->width = is->subdec.avctx->width;
            sp->height = is->subdec.avctx->height;
            sp->uploaded = 0;
            frame_queue_push(&is->subpq);
        } else if (got) {
            ff::avsubtitle_free(&sp->sub);
        }
    }
}

// ============================================================================
// Properties
// ============================================================================

bool TCustomPlayer::CurrentFrame(plat::TBitmap*& ABitmap, int64_t& APTS) {
    // Gives the picture now on screen as a bitmap, with its time in microseconds from the start.
    // On false both results are left untouched. The bitmap stays the property of the converter and
    // is reused by the next call.
    bool ok = false;
    WithOpenState([&](TVideoState* is) {
        if (!is->video_st || !is->pictq.inited || !is->pictq.rindex_shown) return;
        TFFFrame* vp = frame_queue_peek_last(&is->pictq);
        std::lock_guard<std::mutex> g(vp->lock);
        AVFrame* f = vp->frame;
        // An uploaded mark means that the display has really shown this picture. The other tests
        // reject an empty frame or an unknown format before the conversion.
        if (!vp->uploaded || !f || !f->linesize[0] || !ff::av_pix_fmt_desc_get(AVPixelFormat(f->format))) return;
        std::lock_guard<std::mutex> c(FRGBLock);
        if (FRGBConverter->BitsPixel() != FBitsPixel) FRGBConverter->SetBitsPixel(FBitsPixel);
        if (!FRGBConverter->PictureToRGB(f->data, f->linesize, AVPixelFormat(f->format), f->width, f->height, true)) {
            FFLogWorker.Log(this, TLogLevel::llError, FRGBConverter->LastErrMsg());
            return;
        }
        ABitmap = FRGBConverter->Bitmap();
        APTS = ToMicroseconds(vp->pts, is);
        ok = true;
    });
    return ok;
}

void TCustomPlayer::SetShowMode(TShowMode AValue) {
    FShowMode = AValue;
    WithOpenState([AValue](TVideoState* is) {
        int mode = int(AValue);
        // The default depends on the file: pictures if it has a video stream, otherwise waves.
        if (AValue == TShowMode::smDefault) mode = is->video_st ? SHOW_MODE_VIDEO : SHOW_MODE_WAVES;
        // The display clears the whole area at its next picture; the
        // renderer is used on the play thread only.
        is->show_mode = mode;
        is->force_refresh = 1;
    });
}

void TCustomPlayer::SetAspectRatio(double AValue) {
    // The exchange stores the new value and returns the old one, so setting the same ratio again
    // causes no redraw. A negative ratio stretches the picture to the window.
    if (FAspectRatio.exchange(AValue) == AValue) return;
    if (TVideoState* is = VideoState()) RequestAspectUpdate(is);
}

TPlayerRect TCustomPlayer::DisplayRect() const {
    std::lock_guard<std::mutex> g(FDisplayRectLock);
    return FDisplayRect;
}

TPlayerRect TCustomPlayer::DisplayToActualRect(TPlayerRect r) {
    // Maps a rectangle in window coordinates to pixels of the video frame. Swapped edges are put
    // in order, parts outside the picture are cut off, and without an open file the result is
    // empty.
    if (!VideoState()) return {};
    if (r.Left > r.Right) std::swap(r.Left, r.Right);
    if (r.Top > r.Bottom) std::swap(r.Top, r.Bottom);
    const TPlayerRect d = DisplayRect();
    r.Left = std::clamp(r.Left, d.Left, d.Right) - d.Left;
    r.Right = std::clamp(r.Right, d.Left, d.Right) - d.Left;
    r.Top = std::clamp(r.Top, d.Top, d.Bottom) - d.Top;
    r.Bottom = std::clamp(r.Bottom, d.Top, d.Bottom) - d.Top;
    const int dw = d.Right - d.Left, dh = d.Bottom - d.Top;
    const int fw = FrameWidth(), fh = FrameHeight();
    // Guards the divisions. For a picture shown from x 100 to 740 with a frame 1280 wide, x 420
    // becomes 320 and then 320 * 1280 / 640 = 640.
    if (dw > 0 && dh > 0 && fw > 0 && fh > 0) {
        r.Left = r.Left * fw / dw;
        r.Right = r.Right * fw / dw;
        r.Top = r.Top * fh / dh;
        r.Bottom = r.Bottom * fh / dh;
    }
    return r;
}
