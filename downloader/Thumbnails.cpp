/*
 * Decodes a picture file with Qt under an allocation cap and letterboxes a picture on a black RGB
 * image; a failed read yields a null image, which the fitting step hands back unchanged.
 */
#include "downloader/Thumbnails.h"

#include <QImageReader>
#include <QPainter>

#include <cmath>

namespace downloader {

QImage ReadThumbnailPicture(const std::string& file) {
    QImageReader reader(QString::fromStdString(file));
    reader.setDecideFormatFromContent(true);
    reader.setAllocationLimit(64); // MiB: a thumbnail, never a bomb
    return reader.read();
}

QImage FitOnBlack(const QImage& picture, int sw, int sh) {
    if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0) return picture;
    const double a = double(picture.width()) / picture.height();
    // The full width is tried first. For a 100x100 box, 400x200 becomes 100x50; 200x400 would
    // become 100x200, so the height rules and gives 50x100.
    int w = sw, h = int(std::nearbyint(sw / a));
    if (h > sh) {
        w = int(std::nearbyint(a * sh));
        h = sh;
    }
    QImage thumb(sw, sh, QImage::Format_RGB888);
    thumb.fill(Qt::black);
    QPainter p(&thumb);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRect((sw - w) / 2, (sh - h) / 2, w, h), picture);
    return thumb;
}

} // namespace downloader
