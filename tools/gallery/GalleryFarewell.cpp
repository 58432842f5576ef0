// The gallery's farewell window (the farewell program's own window).
#include "tools/gallery/GallerySupport.h"

#include "farewell/Unit1.h"
#include "platform/Files.h"

#include <string>

namespace gallery {
namespace {

// --- The farewell program's window ----------------------------------------------

// The farewell window in the language of a code (its index as the
// program's argument), with its shadow.
int ShowFarewellWindow(ui::TApplication& app, const TGalleryArgs& args) {
    const char* codes[] = {"en", "de", "fr", "es", "jp", "cht", "chs"};
    int lan = 0;
    for (int i = 0; i < 7; ++i)
        if (args.Lang == codes[i]) lan = i;
    farewell::ResourceFolder() = plat::ExeDir();
    farewell::CommandLineArguments() = {std::to_string(lan)};
    try {
        app.CreateForm(farewell::Form1);
    } catch (const std::exception& e) {
        return CannotCreate(e);
    }
    farewell::TForm1* f = farewell::Form1;
    f->Show();
    if (!args.ShotFile.empty()) {
        Settle(500);
        return SaveShot(Screenshot(f, f->shadow_back, f->shadow_back->Picture()), args.ShotFile) ? 0 : 1;
    }
    app.Run();
    return 0;
}

} // namespace

void AddFarewellWindows(TGalleryTable& table) {
    // The farewell program's window (--lang: its language).
    table.push_back({"TForm1", ShowFarewellWindow});
}

} // namespace gallery
