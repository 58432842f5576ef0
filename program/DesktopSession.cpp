/*
 * Settles the Qt platform and checks for an X display before the toolkit starts, then gives the
 * windows their icon and desktop file name. The platform choice reaches Qt through the
 * environment, so PrepareDesktopSession has to run before the application object is made.
 * ApplyDesktopIdentity comes after it.
 */
#include "program/DesktopSession.h"

#include "platform/Files.h"

#include <QGuiApplication>
#include <QIcon>
#include <QString>

#include <dlfcn.h>

namespace program {

namespace {

// The X display opens: tried through libxcb (which Qt's xcb platform loads
// anyway), without linking it.
bool DisplayOpens() {
    void* lib = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return true; // no way to try: the toolkit will tell
    using TConnect = void* (*)(const char*, int*);
    using THasError = int (*)(void*);
    using TDisconnect = void (*)(void*);
    auto connect = reinterpret_cast<TConnect>(::dlsym(lib, "xcb_connect"));
    auto hasError = reinterpret_cast<THasError>(::dlsym(lib, "xcb_connection_has_error"));
    auto disconnect = reinterpret_cast<TDisconnect>(::dlsym(lib, "xcb_disconnect"));
    // Stays true when a symbol is missing: as with a missing library, being unable to try does not
    // count as a failure.
    bool ok = true;
    if (connect && hasError && disconnect) {
        void* c = connect(nullptr, nullptr);
        // xcb_connect reports failure through an error state on a non-null connection, so the
        // pointer alone proves nothing; a failed connection must be disconnected too.
        ok = c && hasError(c) == 0;
        if (c) disconnect(c);
    }
    ::dlclose(lib);
    return ok;
}

} // namespace

bool PrepareDesktopSession(std::string& why) {
    const auto platform = plat::GetEnv("QT_QPA_PLATFORM");
    if (!platform || platform->empty()) plat::SetEnv("QT_QPA_PLATFORM", std::string("xcb"));
    // platform still holds the value read before SetEnv, so unset or empty is mapped to xcb again
    // here.
    const std::string used = platform && !platform->empty() ? *platform : "xcb";
    // Compares the prefix only: "xcb:name" goes on to the display test, while "offscreen" returns
    // true without one.
    if (used.rfind("xcb", 0) != 0) return true; // the user's own choice
    const auto display = plat::GetEnv("DISPLAY");
    if (display && !display->empty() && DisplayOpens()) return true;
    why = (display && !display->empty() ? "movanta: cannot open the X display \"" + *display + "\".\n"
                                        : std::string("movanta: no display (DISPLAY is not set).\n")) +
          "Movanta is a desktop program: start it from the desktop's menu or from a terminal of the desktop\n"
          "session (under Wayland it runs through XWayland, which sets DISPLAY). Without a screen it can run\n"
          "under Xvfb (xvfb-run movanta); conversions without windows: movanta-convert (see its man page).\n";
    return false;
}

void ApplyDesktopIdentity() {
    QGuiApplication::setDesktopFileName("movanta");
    QIcon icon;
    // The build tree has them in its resource folder; installed, they are
    // the hicolor theme's, beside the data folder (share/icons).
    const std::string data = plat::ResourceDir();
    for (const std::string& folder : {data + "icons/hicolor/", data + "../icons/hicolor/"}) {
        for (const char* size : {"16x16", "22x22", "24x24", "32x32", "48x48", "64x64", "128x128", "256x256"}) {
            const std::string file = folder + size + "/apps/movanta.png";
            if (plat::FileExists(file)) icon.addFile(QString::fromStdString(file));
        }
        // The first folder that yields any size wins, so sizes from the two trees are never mixed.
        if (!icon.isNull()) break;
    }
    if (icon.isNull()) icon = QIcon::fromTheme("movanta");
    if (!icon.isNull()) QGuiApplication::setWindowIcon(icon);
}

} // namespace program
