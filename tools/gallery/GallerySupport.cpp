/*
 * Shared steps for the gallery's window routines, from loading pictures and texts to writing a
 * PNG. A missing picture or language file is only reported on stderr and the run goes on, while a
 * failed window or shot becomes exit code 1. ShootWindow chains Settle, Screenshot and SaveShot on
 * a window its caller has already shown.
 */
#include "tools/gallery/GallerySupport.h"

#include "platform/Bitmap.h"
#include "shell/Language.h"
#include "shell/MainBack.h"
#include "shell/PopupMenus.h"
#include "shell/SkinnedForm.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <cstdio>

namespace gallery {

ui::TColor SkinColour(uint32_t rgb) {
    // The casts keep eight bits each: 0x123456 splits into 0x12, 0x34 and 0x56.
    return plat::RGBColor(uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb));
}

ui::TPicture Picture(const char* name) {
    ui::TPicture p;
    std::string file = shell::FindResourcePicture(name);
    if (file.empty() || !p.LoadFromFile(file)) std::fprintf(stderr, "movanta-gallery: picture %s is missing\n", name);
    return p;
}

void UseLanguage(const std::string& lang) {
    if (!shell::LoadLanguage(lang)) std::fprintf(stderr, "movanta-gallery: no language file for %s\n", lang.c_str());
}

void UsePopupLists() {
    if (!shell::LoadPopupMenuPictures()) std::fprintf(stderr, "movanta-gallery: a pop-up list picture is missing\n");
    shell::UseBackWindowsForMenuShadows();
}

int CannotCreate(const std::exception& e) {
    std::fprintf(stderr, "movanta-gallery: %s\n", e.what());
    return 1;
}

void Settle(int ms) {
    QElapsedTimer t;
    t.start();
    // Pumping messages instead of sleeping lets paints and timers run meanwhile; a slow handler
    // can overrun ms.
    while (t.elapsed() < ms)
        ui::Application->ProcessMessages();
}

QImage Screenshot(shell::TSkinnedForm* f) {
    shell::Tmain_back* back = f->BackForm();
    return Screenshot(f, back, back->Picture());
}

QImage Screenshot(QWidget* f, QWidget* back, const QImage& backPicture) {
    QRect area(back->pos(), back->size());
    QScreen* screen = QGuiApplication::primaryScreen();
    // Only X11 reads the screen, including whatever overlaps the area; a null grab falls through
    // to composing.
    if (QGuiApplication::platformName() == QLatin1String("xcb") && screen) {
        QImage shot = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
        if (!shot.isNull()) return shot;
    }
    QImage img(area.size(), QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.drawImage(0, 0, backPicture);
    // Drawn over the shadow at its offset: back at (30, 30) and f at (40, 40) give (10, 10).
    p.drawImage(f->pos() - area.topLeft(), f->grab().toImage());
    return img;
}

bool SaveShot(const QImage& shot, const std::string& file) {
    if (shot.isNull() || !shot.save(QString::fromStdString(file), "PNG")) {
        std::fprintf(stderr, "movanta-gallery: cannot write %s\n", file.c_str());
        return false;
    }
    return true;
}

int ShootWindow(shell::TSkinnedForm* f, const TGalleryArgs& args) {
    Settle(500);
    return SaveShot(Screenshot(f), args.ShotFile) ? 0 : 1;
}

} // namespace gallery
