// Picture files through QImageReader, the format found from the content.
#include "editing/core/PictureReader.h"

#include "platform/Bitmap.h"

#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <cctype>

namespace editing {

namespace {

constexpr int kMinSide = 2;
constexpr int kMaxSide = 16384;

} // namespace

TPictureRead ReadPictureAndMask(const std::string& AFileName, plat::TBitmap& APicture, plat::TBitmap& AMask) {
    QImageReader reader(QString::fromStdString(AFileName));
    reader.setDecideFormatFromContent(true);
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > kMaxSide || size.height() > kMaxSide))
        return TPictureRead::TooLarge;
    QImage img;
    if (!reader.read(&img) || img.isNull())
        return TPictureRead::Unreadable;
    if (img.width() < kMinSide || img.height() < kMinSide)
        return TPictureRead::TooSmall;
    if (img.width() > kMaxSide || img.height() > kMaxSide)
        return TPictureRead::TooLarge;
    img = img.convertToFormat(QImage::Format_ARGB32);
    const int w = img.width(), h = img.height();
    plat::TBitmap picture(w, h, plat::pf24bit), mask(w, h, plat::pf24bit);
    for (int y = 0; y < h; ++y) {
        const auto* src = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        uint8_t* p = picture.ScanLine(y);
        uint8_t* m = mask.ScanLine(y);
        for (int x = 0; x < w; ++x, p += 3, m += 3) {
            p[0] = uint8_t(qBlue(src[x]));
            p[1] = uint8_t(qGreen(src[x]));
            p[2] = uint8_t(qRed(src[x]));
            m[0] = m[1] = m[2] = uint8_t(qAlpha(src[x]));
        }
    }
    APicture.Assign(picture);
    AMask.Assign(mask);
    return TPictureRead::Ok;
}

std::string PictureFileFilter(const std::string& AAllPictures) {
    std::string all, each;
    for (const QByteArray& f : QImageReader::supportedImageFormats()) {
        const std::string e = f.toLower().toStdString();
        all += (all.empty() ? "" : ";") + std::string("*.") + e;
        std::string upper = e;
        std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return char(std::toupper(c)); });
        each += "|" + upper + "|*." + e;
    }
    return AAllPictures + "|" + all + each;
}

} // namespace editing
