// The player embedded into a real X window: the test starts its own Xvfb
// server, makes a window there with Xlib, plays into it through SDL's x11
// driver and compares a screenshot of the window with the clip's picture as
// the ffmpeg tool decodes it.
#include "media/FFPlay.h"

#include "engine/FFLoad.h"
#include "engine/MyUtils.h"
#include "tests/support/MediaFixture.h"
#include "tests/support/XvfbServer.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

// SDL loads and unloads the X11 extension libraries (and the loader SDL
// itself); kept loaded
// here, their frames stay readable for the leak suppressions of the test main.
void KeepX11LibrariesLoaded() {
    for (const char* name :
         {"libX11.so.6", "libXext.so.6", "libXcursor.so.1", "libXi.so.6", "libXrandr.so.2", "libXss.so.1",
          "libXfixes.so.3", "libXinerama.so.1", "libxkbcommon.so.0", "libSDL2-2.0.so.0"})
        dlopen(name, RTLD_NOW | RTLD_GLOBAL);
}

constexpr int kW = 160, kH = 120;

bool XvfbWaitUntil(const std::function<bool()>& pred, int timeoutMs = 20000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        PumpMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The few Xlib calls the test makes, bound at run time like the player's
// own libraries.
struct TXlib {
    void* lib = nullptr;
    decltype(&::XOpenDisplay) OpenDisplay = nullptr;
    decltype(&::XCloseDisplay) CloseDisplay = nullptr;
    decltype(&::XDefaultRootWindow) RootOf = nullptr;
    decltype(&::XCreateSimpleWindow) CreateSimpleWindow = nullptr;
    decltype(&::XDestroyWindow) DestroyWindow = nullptr;
    decltype(&::XMapWindow) MapWindow = nullptr;
    decltype(&::XSync) Sync = nullptr;
    decltype(&::XGetImage) GetImage = nullptr;
    decltype(&::XGetWindowAttributes) GetWindowAttributes = nullptr;
    decltype(&::XSetErrorHandler) SetErrorHandler = nullptr;
    bool Load() {
        lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
        if (!lib) return false;
        auto bind = [this](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
            return fn != nullptr;
        };
        return bind(OpenDisplay, "XOpenDisplay") && bind(CloseDisplay, "XCloseDisplay") &&
               bind(RootOf, "XDefaultRootWindow") && bind(CreateSimpleWindow, "XCreateSimpleWindow") &&
               bind(DestroyWindow, "XDestroyWindow") && bind(MapWindow, "XMapWindow") && bind(Sync, "XSync") &&
               bind(GetImage, "XGetImage") && bind(GetWindowAttributes, "XGetWindowAttributes") &&
               bind(SetErrorHandler, "XSetErrorHandler");
    }
};

int IgnoreXError(Display*, XErrorEvent*) {
    return 0;
}

using testsupport::HaveXvfb;
using testsupport::TXvfb;

// Mean absolute difference per channel between the window's pixels (32-bit
// B, G, R, X rows) and the reference picture (RGB24).
double MeanDifference(XImage* img, const std::string& rgb) {
    double sum = 0;
    for (int y = 0; y < kH; ++y) {
        const auto* row = reinterpret_cast<const uint8_t*>(img->data) + size_t(y) * size_t(img->bytes_per_line);
        for (int x = 0; x < kW; ++x) {
            const auto* ref = reinterpret_cast<const uint8_t*>(rgb.data()) + (size_t(y) * kW + size_t(x)) * 3;
            sum += std::abs(int(row[x * 4 + 2]) - ref[0]) + std::abs(int(row[x * 4 + 1]) - ref[1]) +
                   std::abs(int(row[x * 4 + 0]) - ref[2]);
        }
    }
    return sum / (kW * kH * 3.0);
}

} // namespace

TEST(PlayerUnderXvfb, EmbeddedPlayerShowsTheClipsPictureInTheCallersWindow) {
    if (!HaveXvfb()) GTEST_SKIP() << "Xvfb is not installed (tools/setup.sh installs it): screenshot test skipped";
    ASSERT_TRUE(FFLoader().Load(kLibPlayer)) << FFLoader().LastErrMsg();
    ASSERT_TRUE(FFLoader().Load(TLibrary::libSoundTouch)) << FFLoader().LastErrMsg();
    const std::string clip = testsupport::MakeFixture(
        "ffplay-xvfb.mkv", "-f lavfi -i testsrc=size=160x120:rate=5:duration=1 -c:v mpeg4 -q:v 2 -g 1");
    const std::string refFile = testsupport::MakeTempDir("ffplay-xvfb") + "/first.rgb";
    ASSERT_EQ(testsupport::RunCommand("ffmpeg -nostdin -v error -y -i '" + clip +
                                      "' -frames:v 1 -f rawvideo -pix_fmt rgb24 '" + refFile + "'"),
              0);
    std::ifstream in(refFile, std::ios::binary);
    const std::string reference((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(reference.size(), size_t(kW * kH * 3));

    TXvfb server;
    ASSERT_TRUE(server.Start("320x240x24")) << "Xvfb did not start";
    setenv("DISPLAY", server.Name().c_str(), 1);
    // The software renderer: the same pixels on every machine.
    setenv("SDL_RENDER_DRIVER", "software", 1);
    // ... drawing straight into the X window (no OpenGL context behind it).
    setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
    ASSERT_TRUE(InitX11Threads());
    KeepX11LibrariesLoaded();
    TXlib x;
    ASSERT_TRUE(x.Load());
    x.SetErrorHandler(&IgnoreXError);
    Display* dpy = x.OpenDisplay(server.Name().c_str());
    ASSERT_NE(dpy, nullptr);
    Window win = x.CreateSimpleWindow(dpy, x.RootOf(dpy), 10, 10, kW, kH, 0, 0, 0x808080);
    x.MapWindow(dpy, win);
    x.Sync(dpy, False);
    ASSERT_TRUE(XvfbWaitUntil([&] {
        XWindowAttributes a;
        return x.GetWindowAttributes(dpy, win, &a) && a.map_state == IsViewable;
    }));

    // The empty window is far from the picture: the tolerance below tells
    // them apart.
    double diff = -1;
    {
        XImage* img = x.GetImage(dpy, win, 0, 0, kW, kH, AllPlanes, ZPixmap);
        ASSERT_NE(img, nullptr);
        ASSERT_EQ(img->bits_per_pixel, 32);
        diff = MeanDifference(img, reference);
        img->f.destroy_image(img);
        EXPECT_GT(diff, 40.0);
    }
    {
        TVIZizuvo player;
        player.SetVideoDriver("x11");
        player.SetAudioDriver("dummy");
        ASSERT_TRUE(player.Open(clip, plat::HWND(win), "-pause")) << player.LastErrMsg();
        EXPECT_FALSE(player.OwnWindow());
        bool matched = XvfbWaitUntil([&] {
            XImage* img = x.GetImage(dpy, win, 0, 0, kW, kH, AllPlanes, ZPixmap);
            if (!img) return false;
            diff = img->bits_per_pixel == 32 ? MeanDifference(img, reference) : -1;
            img->f.destroy_image(img);
            // The player's and the tool's YUV to RGB conversions differ a
            // little at colour edges.
            return diff >= 0 && diff < 16.0;
        });
        EXPECT_TRUE(matched) << "mean difference " << diff << " (renderer " << player.RenderDriver() << ")";
        player.Stop(true);
    }
    x.DestroyWindow(dpy, win);
    x.CloseDisplay(dpy);
    server.Stop();
    unsetenv("DISPLAY");
}
