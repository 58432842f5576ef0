// What the gallery's area files share: the argument record, the table of
// windows, and the helpers that load pictures, settle the event loop and take
// screenshots.
#pragma once

#include "platform/qt/Forms.h"

#include <QImage>

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace shell {
class TSkinnedForm;
}
class QWidget;

namespace gallery {

// movanta-gallery's arguments: the window by its class name, its sample
// variant (--tag, 9 when not given), the language code and the screenshot
// file ("": the window stays open until it is closed).
struct TGalleryArgs {
    std::string Window;
    int Tag = 9;
    std::string Lang = "en";
    std::string ShotFile;
};

// Shows a window with its sample data; the gallery's exit code.
using TGalleryShow = int (*)(ui::TApplication& app, const TGalleryArgs& args);

// One window of the gallery: its class name and the routine that shows it.
struct TGalleryEntry {
    std::string Name;
    TGalleryShow Show;
};
using TGalleryTable = std::vector<TGalleryEntry>;

// A skin colour 0xRRGGBB as a window colour.
ui::TColor SkinColour(uint32_t rgb);

// A picture of the resource folder by name (an empty one, with a message on
// stderr, when it is missing).
ui::TPicture Picture(const char* name);

// Loads the language's texts (a message on stderr when there is no file).
void UseLanguage(const std::string& lang);

// Loads the pop-up lists' pictures and gives the lists shadow windows.
void UsePopupLists();

// The message for a window that could not be made; the exit code 1.
int CannotCreate(const std::exception& e);

// Runs the event loop for ms milliseconds.
void Settle(int ms);

// The window and its shadow as the screen shows them (composed from the two
// windows where the screen cannot be read).
QImage Screenshot(shell::TSkinnedForm* f);
// The same for a window f with its shadow window back showing backPicture.
QImage Screenshot(QWidget* f, QWidget* back, const QImage& backPicture);

// Writes the shot as PNG (a message on stderr when it cannot).
bool SaveShot(const QImage& shot, const std::string& file);

// Settles, shoots the window into args.ShotFile: 0, or 1 when it cannot be
// written.
int ShootWindow(shell::TSkinnedForm* f, const TGalleryArgs& args);

// The windows of each area (GalleryShell.cpp, GalleryConverter.cpp,
// GalleryDownloader.cpp, GalleryFarewell.cpp, GalleryEditing.cpp), appended to the table.
void AddShellWindows(TGalleryTable& table);
void AddConverterWindows(TGalleryTable& table);
void AddDownloaderWindows(TGalleryTable& table);
void AddFarewellWindows(TGalleryTable& table);
void AddEditingWindows(TGalleryTable& table);

} // namespace gallery
