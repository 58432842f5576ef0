// The back window: a borderless window behind a skinned window (the
// program's TSkinnedForm, the farewell window) that shows its soft shadow
// picture with per-pixel alpha. It takes no input and no focus, and follows
// its window 18 pixels up and left.
//
// Back pictures are PNG files made by the build's picture generator, found
// by name without regard to case in the resource folder. Where the screen
// cannot blend windows (an X server without a compositing manager), the
// back window degrades to a masked window: the shadow's denser part shows
// as a solid, darker band.
#pragma once

#include "platform/Exceptions.h"
#include "platform/qt/Forms.h"

#include <QImage>

#include <string>

namespace ui {

class EResNotFound : public plat::Exception {
public:
    using plat::Exception::Exception;
};

// The folder of the program's pictures (empty: the installed resource
// folder, plat::ResourceDir()).
std::string& ResourceFolder();
// The file of a named picture of the resource folder (name matched without
// case, ".png" appended); empty when there is none.
std::string FindResourcePicture(const std::string& name, const std::string& folder = std::string());
// The picture of a resource file, decoded once while the file keeps its
// time and size (the windows made at the start ask for the same button
// strips and back pictures dozens of times); null when it cannot be read.
QImage ReadResourcePicture(const std::string& file);

class Tmain_back : public TForm {
public:
    explicit Tmain_back(QWidget* owner = nullptr);
    // The picture shown (premultiplied ARGB).
    const QImage& Picture() const { return FPicture; }
    void SetPicture(const QImage& img);
    bool Masked() const { return FMasked; }

    // Masked (no blending): the window covers the pixels whose alpha is at
    // least MaskedAlpha, and the shadow is drawn over MaskedBase there.
    static constexpr int MaskedAlpha = 24;
    static constexpr TColor MaskedBase = 0x5C5450;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QImage FPicture;
    bool FMasked = false;
};

// Fills a back window with the named picture of the resource folder
// ("PngImage" is the only type; module: a folder, empty for the program's).
// Raises EResNotFound "Resource <name> not found" when there is none.
void YXForm_FromResource(Tmain_back* back, const std::string& name, const std::string& type = "PngImage",
                         const std::string& module = std::string());
// Makes the back window the size of the graphic and shows it at full
// constant opacity with its per-pixel alpha.
void YXForm_FromGraphic(Tmain_back* back, const QImage& graphic);

// A frame picture (a back window's shadow, a window's background with its
// title band) made AWidth x AHeight: its corners, ALeft / ATop / ARight /
// ABottom pixels deep, kept as they are, its sides and middle stretched
// along their length. Such pictures are uniform along their sides, so the
// result is the picture the generator would have made for that size. A
// picture smaller than its corners is scaled whole.
QImage StretchFramePicture(const QImage& APicture, int AWidth, int AHeight, int ALeft, int ATop, int ARight,
                           int ABottom);

} // namespace ui
