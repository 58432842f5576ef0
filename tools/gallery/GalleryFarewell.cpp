// The gallery's farewell window (the farewell program's own window).
#include "tools/gallery/GallerySupport.h"

#include "farewell/Unit1.h"
#include "platform/Files.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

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
        if (args.Lang == codes[i])
            lan = i;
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
        QRect area(f->shadow_back->pos(), f->shadow_back->size());
        QImage shot;
        if (QGuiApplication::platformName() == QLatin1String("xcb"))
            if (QScreen* screen = QGuiApplication::primaryScreen())
                shot = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
        if (shot.isNull()) {
            shot = QImage(area.size(), QImage::Format_ARGB32);
            shot.fill(Qt::transparent);
            QPainter p(&shot);
            p.drawImage(0, 0, f->shadow_back->Picture());
            p.drawImage(f->pos() - area.topLeft(), f->grab().toImage());
        }
        return SaveShot(shot, args.ShotFile) ? 0 : 1;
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
