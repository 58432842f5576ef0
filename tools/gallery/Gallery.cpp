// movanta-gallery [--window NAME] [--tag N] [--lang CODE] [--screenshot FILE]
//
// Shows one skinned window, with its shadow, in the chosen language (en, de,
// fr, es, jp, chs, cht). Without --window: a window holding every skinned
// control in each of its states (TGalleryForm). With --window, a window of the
// program by its class name, filled with sample data; --tag picks a variant
// of the sample (each area file says which). With --screenshot it writes a
// PNG of the window and its shadow as the screen shows them and exits. An
// unknown name ends with 2 and the list of the known ones.
//
// Adding a window: write its show routine, int Show...(ui::TApplication&,
// const TGalleryArgs&), in its area's file (GalleryShell.cpp,
// GalleryConverter.cpp, GalleryDownloader.cpp, GalleryFarewell.cpp or
// GalleryEditing.cpp) and
// append {"class name", routine} in that file's Add...Windows function. A new
// area: a file of its own with an Add<Area>Windows function, declared at the
// end of GallerySupport.h and called in BuildTable below. Shared helpers
// (pictures, settling, screenshots) are in GallerySupport.
#include "tools/gallery/GallerySupport.h"

#include "editing/core/BitmapEffects.h"
#include "engine/EngineStartup.h"
#include "platform/Files.h"
#include "platform/MainThread.h"
#include "platform/qt/Forms.h"
#include "shell/Language.h"
#include "shell/MainBack.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using gallery::TGalleryArgs;
using gallery::TGalleryEntry;
using gallery::TGalleryTable;

TGalleryTable BuildTable() {
    TGalleryTable table;
    gallery::AddShellWindows(table);
    gallery::AddConverterWindows(table);
    gallery::AddDownloaderWindows(table);
    gallery::AddFarewellWindows(table);
    gallery::AddEditingWindows(table);
    return table;
}

const TGalleryEntry* FindEntry(const TGalleryTable& table, const std::string& name) {
    for (const TGalleryEntry& e : table)
        if (e.Name == name) return &e;
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    TGalleryArgs args;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--lang") && i + 1 < argc)
            args.Lang = argv[++i];
        else if (!std::strcmp(argv[i], "--screenshot") && i + 1 < argc)
            args.ShotFile = argv[++i];
        else if (!std::strcmp(argv[i], "--window") && i + 1 < argc)
            args.Window = argv[++i];
        else if (!std::strcmp(argv[i], "--tag") && i + 1 < argc)
            args.Tag = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr,
                         "usage: movanta-gallery [--window NAME] [--tag N] [--lang CODE] [--screenshot FILE]\n");
            return 2;
        }
    }
    if (args.Window.empty()) args.Window = "TGalleryForm";
    const TGalleryTable table = BuildTable();
    const TGalleryEntry* entry = FindEntry(table, args.Window);
    if (!entry) {
        std::string known;
        for (const TGalleryEntry& e : table)
            known += " " + e.Name;
        std::fprintf(stderr, "movanta-gallery: no window %s; the known windows:%s\n", args.Window.c_str(),
                     known.c_str());
        return 2;
    }
    EngineStartup();
    BitmapEffects::BitmapEffectsStartup();
    QApplication qapp(argc, argv);
    int rc = 0;
    {
        ui::TApplication app;
        app.SetTitle("Movanta");
        shell::ResourceFolder() = plat::ExeDir();
        shell::LanPlaces().LanguageDir = plat::ExeDir();
        rc = entry->Show(app, args);
    }
    plat::ShutdownMainThreadQueue();
    EngineShutdown();
    return rc;
}
