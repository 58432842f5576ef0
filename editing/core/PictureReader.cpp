#include "editing/core/PictureReader.h"

#include "platform/Bitmap.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QList>
#include <QString>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace editing {

namespace {

// What the reader itself may allocate for one picture, in megabytes: the
// largest picture allowed at 8 bytes a pixel (16-bit channels with alpha).
constexpr int kAllocationLimitMB = int(kMaxPicturePixels * 8 / (1 << 20)) + 1;

TPictureRead SizeVerdict(int64_t w, int64_t h) {
    if (w > kMaxPictureSide || h > kMaxPictureSide || w * h > kMaxPicturePixels) return TPictureRead::TooLarge;
    if (w < kMinPictureSide || h < kMinPictureSide) return TPictureRead::TooSmall;
    return TPictureRead::Ok;
}

uint8_t At(const QByteArray& d, int64_t i) {
    return uint8_t(d[qsizetype(i)]);
}

uint32_t Le16(const QByteArray& d, int64_t i) {
    return uint32_t(At(d, i)) | uint32_t(At(d, i + 1)) << 8;
}

uint32_t Le32(const QByteArray& d, int64_t i) {
    return Le16(d, i) | Le16(d, i + 2) << 16;
}

// A JPEG file runs from its start marker through its segments and the coded
// data of every scan to the end marker; a file cut short has no end marker
// after its last scan.
bool JpegComplete(const QByteArray& d) {
    const int64_t n = d.size();
    if (n < 4 || At(d, 0) != 0xFF || At(d, 1) != 0xD8) return false;
    int64_t i = 2;
    for (;;) {
        while (i < n && At(d, i) != 0xFF) // stray bytes between segments
            ++i;
        while (i < n && At(d, i) == 0xFF) // fill bytes
            ++i;
        if (i >= n) return false;
        const uint8_t marker = At(d, i++);
        if (marker == 0xD9) return true;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) // no length
            continue;
        if (i + 2 > n) return false;
        const int64_t length = int64_t(At(d, i)) << 8 | At(d, i + 1);
        if (length < 2 || i + length > n) return false;
        i += length;
        if (marker != 0xDA) continue;
        // The scan's coded data: 0xFF is followed by 0 (a stuffed byte) or a
        // restart marker inside it; any other marker ends it.
        for (;;) {
            if (i + 1 >= n) return false;
            if (At(d, i) == 0xFF) {
                const uint8_t next = At(d, i + 1);
                if (next == 0xFF) {
                    ++i;
                    continue;
                }
                if (next != 0x00 && (next < 0xD0 || next > 0xD7)) break;
                i += 2;
                continue;
            }
            ++i;
        }
    }
}

// Skips a GIF's chain of data sub-blocks (a size byte, that many bytes, up
// to a zero size); false when the file ends inside it.
bool SkipGifSubBlocks(const QByteArray& d, int64_t& i) {
    for (;;) {
        if (i >= d.size()) return false;
        const int64_t size = At(d, i++);
        if (size == 0) return true;
        i += size;
    }
}

// A GIF file holds every block it starts whole: the colour tables, each
// extension and each image's coded data. A missing trailer after whole
// blocks is let pass (some writers leave it out).
bool GifComplete(const QByteArray& d) {
    const int64_t n = d.size();
    if (n < 13) return false;
    int64_t i = 13;
    const uint8_t flags = At(d, 10);
    if (flags & 0x80) i += 3 * (int64_t(1) << ((flags & 7) + 1));
    bool image = false;
    for (;;) {
        if (i >= n) return image && i == n;
        const uint8_t block = At(d, i++);
        if (block == 0x3B) return true;
        if (block == 0x21) {
            ++i; // the extension's label
            if (!SkipGifSubBlocks(d, i)) return false;
        } else if (block == 0x2C) {
            if (i + 9 > n) return false;
            const uint8_t local = At(d, i + 8);
            i += 9;
            if (local & 0x80) i += 3 * (int64_t(1) << ((local & 7) + 1));
            ++i; // the LZW code size
            if (!SkipGifSubBlocks(d, i)) return false;
            image = true;
        } else {
            return false;
        }
    }
}

// An uncompressed BMP file holds all the rows its header gives; the run-length
// kinds have no size to check against and are left to the reader.
bool BmpComplete(const QByteArray& d) {
    const int64_t n = d.size();
    if (n < 26) return false;
    const int64_t offset = Le32(d, 10), header = Le32(d, 14);
    int64_t w, h, bits, compression = 0;
    if (header == 12) {
        w = Le16(d, 18), h = Le16(d, 20), bits = Le16(d, 24);
    } else {
        if (n < 34) return false;
        w = int32_t(Le32(d, 18)), h = int32_t(Le32(d, 22)), bits = Le16(d, 28), compression = Le32(d, 30);
    }
    if (compression != 0 && compression != 3 && compression != 6) // BI_RGB, BI_BITFIELDS, BI_ALPHABITFIELDS
        return true;
    const int64_t stride = (std::abs(w) * bits + 31) / 32 * 4;
    return offset + stride * std::abs(h) <= n;
}

// The formats whose readers give a cut-off picture without an error.
bool Complete(const QByteArray& AFormat, const QString& APath) {
    const bool jpeg = AFormat == "jpeg" || AFormat == "jpg", gif = AFormat == "gif", bmp = AFormat == "bmp";
    if (!jpeg && !gif && !bmp) return true;
    QFile f(APath);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray d = f.readAll();
    return jpeg ? JpegComplete(d) : gif ? GifComplete(d) : BmpComplete(d);
}

} // namespace

TPictureRead ReadPictureAndMask(const std::string& AFileName, plat::TBitmap& APicture, plat::TBitmap& AMask) {
    const QString path = QString::fromStdString(AFileName);
    if (!QFileInfo(path).isFile()) return TPictureRead::Unreadable;
    // The reader's default: the format the extension names when its reader
    // takes the content, else the format found from the content alone.
    QImageReader reader(path);
    reader.setAllocationLimit(kAllocationLimitMB);
    if (!reader.canRead()) return TPictureRead::Unreadable;
    // The format and the header's size, before anything is decoded (once read,
    // the reader no longer names the format).
    const QByteArray format = reader.format();
    const QSize claimed = reader.size();
    if (claimed.isValid()) {
        const TPictureRead v = SizeVerdict(claimed.width(), claimed.height());
        if (v != TPictureRead::Ok) return v;
    }
    const QImage image = reader.read();
    if (image.isNull() || reader.error() != QImageReader::UnknownError) return TPictureRead::Unreadable;
    const TPictureRead v = SizeVerdict(image.width(), image.height());
    if (v != TPictureRead::Ok) return v;
    if (!Complete(format, path)) return TPictureRead::Unreadable;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    if (argb.isNull()) return TPictureRead::Unreadable;

    // Only now are the caller's pictures replaced.
    const int w = argb.width(), h = argb.height();
    plat::TCanvasLock pictureLock(APicture.Canvas());
    plat::TCanvasLock maskLock(AMask.Canvas());
    APicture.SetPixelFormat(plat::pf24bit);
    APicture.SetSize(w, h);
    AMask.SetPixelFormat(plat::pf24bit);
    AMask.SetSize(w, h);
    for (int y = 0; y < h; ++y) {
        const QRgb* s = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        uint8_t* p = APicture.ScanLine(y);
        uint8_t* m = AMask.ScanLine(y);
        for (int x = 0; x < w; ++x, p += 3, m += 3) {
            p[0] = uint8_t(qBlue(s[x]));
            p[1] = uint8_t(qGreen(s[x]));
            p[2] = uint8_t(qRed(s[x]));
            m[0] = m[1] = m[2] = uint8_t(qAlpha(s[x]));
        }
    }
    return TPictureRead::Ok;
}

std::string PictureFileFilter(const std::string& AAllPictures) {
    // One entry per kind of picture (the reader's formats grouped by their
    // media type: jpg and jpeg, tif and tiff, ico and cur), the common kinds
    // first.
    struct TKind {
        std::string Name;
        std::vector<std::string> Extensions;
    };
    std::vector<TKind> kinds;
    for (const QByteArray& mime : QImageReader::supportedMimeTypes()) {
        TKind k;
        for (const QByteArray& f : QImageReader::imageFormatsForMimeType(mime))
            k.Extensions.push_back(f.toLower().toStdString());
        if (k.Extensions.empty()) continue;
        // The name: the media subtype ("jpeg", "x-tga", "vnd.wap.wbmp") when
        // it is one of the kind's formats, else its first format.
        std::string sub = mime.mid(mime.lastIndexOf('/') + 1).toStdString();
        sub = sub.substr(sub.rfind('.') == std::string::npos ? 0 : sub.rfind('.') + 1);
        if (sub.rfind("x-", 0) == 0) sub = sub.substr(2);
        const bool known = std::find(k.Extensions.begin(), k.Extensions.end(), sub) != k.Extensions.end();
        k.Name = known ? sub : k.Extensions.front();
        std::transform(k.Name.begin(), k.Name.end(), k.Name.begin(),
                       [](char c) { return char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); });
        kinds.push_back(std::move(k));
    }
    static const char* const kCommon[] = {"PNG", "JPEG", "BMP", "GIF", "TIFF", "WEBP", "TGA", "WBMP"};
    auto rank = [](const TKind& k) {
        const auto* e = std::find(std::begin(kCommon), std::end(kCommon), k.Name);
        return e - std::begin(kCommon);
    };
    std::stable_sort(kinds.begin(), kinds.end(), [&](const TKind& a, const TKind& b) { return rank(a) < rank(b); });

    std::string all, entries;
    for (const TKind& k : kinds) {
        std::string masks;
        for (const std::string& e : k.Extensions)
            masks += (masks.empty() ? "" : ";") + ("*." + e);
        all += (all.empty() ? "" : ";") + masks;
        entries += "|" + k.Name + "|" + masks;
    }
    return AAllPictures + "|" + all + entries;
}

} // namespace editing
