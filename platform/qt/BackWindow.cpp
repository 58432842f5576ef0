/*
 * Turns a picture name into a shadow window. The name becomes a path, the path a decoded image
 * kept in a cache shared by the whole process, and SetPicture gives the window that image and its
 * size. FMasked, settled once in the constructor, decides whether painting relies on per-pixel
 * alpha or on a mask over a solid colour. StretchFramePicture stands apart and resizes frame
 * pictures.
 */
#include "platform/qt/BackWindow.h"

#include "platform/Files.h"
#include "platform/Text.h"

#include <QBitmap>
#include <QImageReader>
#include <QPainter>

#include <cstdlib>
#include <dirent.h>
#include <map>
#include <mutex>
#include <sys/stat.h>

namespace ui {

std::string& ResourceFolder() {
    static std::string folder;
    return folder;
}

// Without an exact match the folder is read entry by entry. If several files differ only in case,
// the first one readdir returns wins; a folder that can't be opened gives the empty string.
std::string FindResourcePicture(const std::string& name, const std::string& folderIn) {
    std::string folder = folderIn.empty() ? ResourceFolder() : folderIn;
    folder = plat::IncludeTrailingPathDelimiter(folder.empty() ? plat::ResourceDir() : folder);
    std::string want = name + ".png";
    // The name as it is spelt: one look-up instead of reading the whole
    // folder (the program's folder holds some 500 pictures, and the windows
    // made at the start ask for nearly 500 of them).
    if (plat::FileExists(folder + want)) return folder + want;
    std::string found;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (plat::SameTextASCII(e->d_name, want)) {
                found = folder + e->d_name;
                break;
            }
        closedir(d);
    }
    return found;
}

namespace {
struct TDecodedPicture {
    struct timespec Time {};
    off_t Size = -1;
    QImage Image;
};
} // namespace

QImage ReadResourcePicture(const std::string& file) {
    static std::mutex lock;
    static std::map<std::string, TDecodedPicture> decoded;
    struct stat st {};
    if (file.empty() || ::stat(file.c_str(), &st) != 0) return QImage();
    std::lock_guard<std::mutex> hold(lock);
    // A new entry holds a null image, so it is decoded at once; a failed decode stays null too and
    // is tried again on the next call. The lock covers the decoding, so a second thread asking for
    // the same file waits and then finds the image.
    TDecodedPicture& known = decoded[file];
    if (known.Image.isNull() || known.Size != st.st_size || known.Time.tv_sec != st.st_mtim.tv_sec ||
        known.Time.tv_nsec != st.st_mtim.tv_nsec) {
        QImageReader reader(QString::fromStdString(file));
        reader.setDecideFormatFromContent(true);
        known = {st.st_mtim, st.st_size, reader.read()};
    }
    return known.Image;
}

Tmain_back::Tmain_back(QWidget* owner) : TForm(owner) {
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    FMasked = !ScreenBlendsWindows();
    if (!FMasked) setAttribute(Qt::WA_TranslucentBackground);
    resize(255, 275);
}

void Tmain_back::SetPicture(const QImage& img) {
    FPicture = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    resize(FPicture.size());
    if (FMasked && !FPicture.isNull()) {
        // Without blending: the window shows where the shadow is denser
        // than MaskedAlpha.
        QImage bits(FPicture.size(), QImage::Format_Mono);
        // Index 1 is black: the bitmap's "set" colour, inside the mask.
        bits.setColor(0, qRgb(255, 255, 255));
        bits.setColor(1, qRgb(0, 0, 0));
        bits.fill(0);
        for (int y = 0; y < FPicture.height(); ++y) {
            // Premultiplying changes the colours but not alpha: 24 lies inside the mask, 23
            // outside.
            const QRgb* row = reinterpret_cast<const QRgb*>(FPicture.constScanLine(y));
            for (int x = 0; x < FPicture.width(); ++x)
                if (qAlpha(row[x]) >= MaskedAlpha) bits.setPixel(x, y, 1);
        }
        setMask(QBitmap::fromImage(bits));
    }
    update();
}

void Tmain_back::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    if (FMasked)
        p.fillRect(rect(), QColor(plat::ColorR(MaskedBase), plat::ColorG(MaskedBase), plat::ColorB(MaskedBase)));
    // Over the solid base the picture is mixed in; otherwise its pixels, alpha included, replace
    // the window's and the screen does the mixing.
    p.setCompositionMode(FMasked ? QPainter::CompositionMode_SourceOver : QPainter::CompositionMode_Source);
    p.drawImage(0, 0, FPicture);
}

void YXForm_FromGraphic(Tmain_back* back, const QImage& graphic) {
    if (!back) return;
    back->SetPicture(graphic);
}

void YXForm_FromResource(Tmain_back* back, const std::string& name, const std::string& type,
                         const std::string& module) {
    // Any other type leaves the path empty, which reads as a null image and raises the same
    // exception as a missing file, before the window is touched.
    std::string file = plat::SameTextASCII(type, "PngImage") ? FindResourcePicture(name, module) : std::string();
    const QImage img = ReadResourcePicture(file);
    if (img.isNull()) throw EResNotFound("Resource " + name + " not found");
    YXForm_FromGraphic(back, img);
}

QImage StretchFramePicture(const QImage& APicture, int AWidth, int AHeight, int ALeft, int ATop, int ARight,
                           int ABottom) {
    if (APicture.isNull() || AWidth <= 0 || AHeight <= 0) return QImage();
    const int sw = APicture.width(), sh = APicture.height();
    // The middle strip needs at least one pixel in source and result: with corners of 10 and 20, a
    // width of 30 is scaled whole.
    if (ALeft + ARight >= sw || ATop + ABottom >= sh || ALeft + ARight >= AWidth || ATop + ABottom >= AHeight)
        return APicture.scaled(AWidth, AHeight);
    QImage out(AWidth, AHeight, APicture.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    // Column and row edges of the source and of the result.
    const int sx[] = {0, ALeft, sw - ARight, sw}, sy[] = {0, ATop, sh - ABottom, sh};
    // With a source 100 wide, corners 10 and 20 and AWidth 300, sx is 0, 10, 80, 100 and dx is 0,
    // 10, 280, 300: the middle 70 columns stretch to 270.
    const int dx[] = {0, ALeft, AWidth - ARight, AWidth}, dy[] = {0, ATop, AHeight - ABottom, AHeight};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            p.drawImage(QRect(dx[c], dy[r], dx[c + 1] - dx[c], dy[r + 1] - dy[r]), APicture,
                        QRect(sx[c], sy[r], sx[c + 1] - sx[c], sy[r + 1] - sy[r]));
    return out;
}

} // namespace ui
