// The watermark picture reader: each format read into a picture and its alpha
// mask; pictures too small, headers claiming too large a picture (refused
// before decoding), truncated and foreign files refused, the caller's old
// pictures kept through every refusal; the open dialog's filter.
#include "editing/core/PictureReader.h"

#include "platform/Bitmap.h"
#include "platform/qt/Dialogs.h"

#include "tests/platform_qt/QtTestEnv.h"
#include "tests/support/FileText.h"
#include "tests/support/MediaFixture.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QImageWriter>
#include <QString>

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace editing;

namespace picture_reader_test {

const char* VerdictName(TPictureRead v) {
    switch (v) {
    case TPictureRead::Ok:
        return "Ok";
    case TPictureRead::Unreadable:
        return "Unreadable";
    case TPictureRead::TooSmall:
        return "TooSmall";
    case TPictureRead::TooLarge:
        return "TooLarge";
    }
    return "?";
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The first AKeep bytes of a file, as a new file.
std::string Cut(const std::string& ASource, const std::string& ADest, size_t AKeep) {
    WriteFile(ADest, testsupport::FileText(ASource).substr(0, AKeep));
    return ADest;
}

std::string Half(const std::string& ASource, const std::string& ADest) {
    return Cut(ASource, ADest, testsupport::FileText(ASource).size() / 2);
}

uint32_t Crc32(const std::string& s) {
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : s) {
        c ^= b;
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

std::string Be32(uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::string Chunk(const std::string& type, const std::string& data) {
    return Be32(uint32_t(data.size())) + type + data + Be32(Crc32(type + data));
}

// A PNG file of a header claiming w x h (8-bit RGBA) and a few bytes of
// image data that decode to nothing like it.
std::string PngHeaderOnly(const std::string& path, uint32_t w, uint32_t h) {
    const std::string ihdr = Be32(w) + Be32(h) + std::string("\x08\x06\x00\x00\x00", 5);
    const std::string idat("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9);
    WriteFile(path,
              std::string("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", ihdr) + Chunk("IDAT", idat) + Chunk("IEND", ""));
    return path;
}

std::string WriteQtImage(const std::string& path, const QImage& img, const char* format) {
    QImageWriter w(QString::fromStdString(path), format);
    EXPECT_TRUE(w.write(img)) << path << ": " << w.errorString().toStdString();
    return path;
}

// The first picture of a file as the ffmpeg tool decodes it, R, G, B bytes.
std::string FfmpegRgb(const std::string& AFile, const std::string& AOut) {
    EXPECT_EQ(testsupport::RunCommand("ffmpeg -nostdin -v error -y -i '" + AFile +
                                      "' -frames:v 1 -f rawvideo -pix_fmt rgb24 '" + AOut + "'"),
              0);
    return testsupport::FileText(AOut);
}

// Mean difference per channel between a 24-bit picture (B, G, R) and R, G, B bytes.
double MeanDifference(const plat::TBitmap& b, const std::string& rgb) {
    if (rgb.size() != size_t(b.Width()) * size_t(b.Height()) * 3) return 1e9;
    double sum = 0;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            const uint8_t* p = b.ScanLine(y) + size_t(x) * 3;
            const size_t i = (size_t(y) * size_t(b.Width()) + size_t(x)) * 3;
            for (int c = 0; c < 3; ++c)
                sum += std::abs(int(p[2 - c]) - int(uint8_t(rgb[i + size_t(c)])));
        }
    return sum / (double(b.Width()) * b.Height() * 3);
}

bool MaskIs(const plat::TBitmap& m, const std::function<int(int, int)>& AExpected) {
    for (int y = 0; y < m.Height(); ++y)
        for (int x = 0; x < m.Width(); ++x) {
            const uint8_t* p = m.ScanLine(y) + size_t(x) * 3;
            const int want = AExpected(x, y);
            if (p[0] != want || p[1] != want || p[2] != want) return false;
        }
    return true;
}

// Pictures the caller holds before a read: 3 x 2, every byte known.
void FillOld(plat::TBitmap& b, uint8_t seed) {
    b.SetPixelFormat(plat::pf24bit);
    b.SetSize(3, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 9; ++x)
            b.ScanLine(y)[x] = uint8_t(seed + y * 9 + x);
}

bool IsOld(const plat::TBitmap& b, uint8_t seed) {
    if (b.Width() != 3 || b.Height() != 2 || b.PixelFormat() != plat::pf24bit) return false;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 9; ++x)
            if (b.ScanLine(y)[x] != uint8_t(seed + y * 9 + x)) return false;
    return true;
}

class PictureReader : public ::testing::Test {
protected:
    void SetUp() override {
        qttest::App();
        Dir = testsupport::MakeTempDir("picture-reader");
    }
    std::string Dir;
};

} // namespace picture_reader_test

using namespace picture_reader_test;

// Every format the watermark window offers comes back as a 24-bit picture of
// its size, its colours as the ffmpeg tool decodes them (or as written), with
// its alpha as the mask, white where the file has none. The format is the
// content's: a JPEG named .png reads as a JPEG.
TEST_F(PictureReader, ReadsEachFormatWithItsMask) {
    const std::string src = "-f lavfi -i testsrc=size=32x24:rate=1 -frames:v 1";
    // A PNG whose alpha runs across and down, in colours of its own.
    QImage alpha(8, 4, QImage::Format_ARGB32);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            alpha.setPixel(x, y, qRgba(200 - x * 10, 50 + y * 20, 30 + x, 20 + x * 30 + y * 5));
    // A black and white checkerboard (WBMP has one bit a pixel, the ffmpeg tool does not write it).
    QImage mono(6, 4, QImage::Format_Mono);
    mono.setColor(0, qRgb(0, 0, 0));
    mono.setColor(1, qRgb(255, 255, 255));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            mono.setPixel(x, y, uint((x + y) & 1));
    const std::string jpeg = testsupport::MakeFixture("picture_reader_src.jpg", src);
    const std::string jpegNamedPng = Dir + "jpeg_named.png";
    WriteFile(jpegNamedPng, testsupport::FileText(jpeg));
    // Bytes after the end marker are not a truncation.
    const std::string jpegTrailing = Dir + "trailing.jpg";
    WriteFile(jpegTrailing, testsupport::FileText(jpeg) + std::string(100, '\x5a'));

    struct TCase {
        std::string file;
        int w, h;
        double tolerance; // mean difference from the ffmpeg tool's decoding; < 0: checked by hand below
    };
    const TCase cases[] = {
        {WriteQtImage(Dir + "alpha.png", alpha, "png"), 8, 4, -1},
        {WriteQtImage(Dir + "check.wbmp", mono, "wbmp"), 6, 4, -1},
        {testsupport::MakeFixture("picture_reader_src.png", src), 32, 24, 0},
        {jpeg, 32, 24, 4},
        {jpegNamedPng, 32, 24, 4},
        {jpegTrailing, 32, 24, 4},
        {testsupport::MakeFixture("picture_reader_src.tif", src), 32, 24, 0},
        {testsupport::MakeFixture("picture_reader_src.tga", src + " -rle 0"), 32, 24, 0},
        {testsupport::MakeFixture("picture_reader_src.webp", src + " -lossless 1"), 32, 24, 1},
        {testsupport::MakeFixture("picture_reader_src.bmp", src), 32, 24, 0},
        {testsupport::MakeFixture("picture_reader_src.gif", src), 32, 24, 0},
        {WriteQtImage(Dir + "smallest.png", QImage(2, 2, QImage::Format_RGB32), "png"), 2, 2, -2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.file);
        plat::TBitmap picture, mask;
        ASSERT_EQ(VerdictName(ReadPictureAndMask(c.file, picture, mask)), std::string("Ok"));
        EXPECT_EQ(picture.PixelFormat(), plat::pf24bit);
        EXPECT_EQ(mask.PixelFormat(), plat::pf24bit);
        EXPECT_EQ(picture.Width(), c.w);
        EXPECT_EQ(picture.Height(), c.h);
        EXPECT_EQ(mask.Width(), c.w);
        EXPECT_EQ(mask.Height(), c.h);
        if (c.tolerance >= 0) {
            EXPECT_LE(MeanDifference(picture, FfmpegRgb(c.file, Dir + "reference.rgb")), c.tolerance);
            EXPECT_TRUE(MaskIs(mask, [](int, int) { return 255; })) << "no alpha: all opaque";
        }
    }

    plat::TBitmap picture, mask;
    ASSERT_EQ(ReadPictureAndMask(Dir + "alpha.png", picture, mask), TPictureRead::Ok);
    EXPECT_TRUE(MaskIs(mask, [](int x, int y) { return 20 + x * 30 + y * 5; }));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            const uint8_t* p = picture.ScanLine(y) + size_t(x) * 3;
            EXPECT_EQ(p[0], 30 + x) << x << "," << y;       // B
            EXPECT_EQ(p[1], 50 + y * 20) << x << "," << y;  // G
            EXPECT_EQ(p[2], 200 - x * 10) << x << "," << y; // R
        }
    ASSERT_EQ(ReadPictureAndMask(Dir + "check.wbmp", picture, mask), TPictureRead::Ok);
    EXPECT_TRUE(MaskIs(picture, [](int x, int y) { return (x + y) & 1 ? 255 : 0; }));
    EXPECT_TRUE(MaskIs(mask, [](int, int) { return 255; }));
}

// What cannot be a watermark's picture is refused with its reason, and the
// caller's pictures stay exactly as they were.
TEST_F(PictureReader, RefusalsKeepTheOldPictures) {
    const std::string src = "-f lavfi -i testsrc=size=64x48:rate=1 -frames:v 1";
    QImage one(1, 1, QImage::Format_ARGB32);
    one.fill(Qt::red);
    const std::string text = Dir + "notes.png";
    WriteFile(text, "This is a text file, not a picture.\n");
    const std::string png = testsupport::MakeFixture("picture_reader_cut.png", src);

    struct TCase {
        std::string file;
        TPictureRead verdict;
    };
    const TCase cases[] = {
        {Dir + "missing.png", TPictureRead::Unreadable},
        {Dir, TPictureRead::Unreadable}, // a folder
        {text, TPictureRead::Unreadable},
        {Cut(png, Dir + "empty.png", 0), TPictureRead::Unreadable},
        // Cut in half: the JPEG, GIF and BMP readers would fill the rest in.
        {Half(testsupport::MakeFixture("picture_reader_cut.jpg", src), Dir + "half.jpg"), TPictureRead::Unreadable},
        {Half(testsupport::MakeFixture("picture_reader_cut.gif", src), Dir + "half.gif"), TPictureRead::Unreadable},
        {Half(testsupport::MakeFixture("picture_reader_cut.bmp", src), Dir + "half.bmp"), TPictureRead::Unreadable},
        {Half(png, Dir + "half.png"), TPictureRead::Unreadable},
        {Half(testsupport::MakeFixture("picture_reader_cut.webp", src), Dir + "half.webp"), TPictureRead::Unreadable},
        {Half(testsupport::MakeFixture("picture_reader_cut.tif", src), Dir + "half.tif"), TPictureRead::Unreadable},
        {WriteQtImage(Dir + "one.png", one, "png"), TPictureRead::TooSmall},
        {WriteQtImage(Dir + "column.png", one.scaled(1, 5), "png"), TPictureRead::TooSmall},
        {WriteQtImage(Dir + "row.png", one.scaled(5, 1), "png"), TPictureRead::TooSmall},
        {PngHeaderOnly(Dir + "zero.png", 0, 0), TPictureRead::Unreadable}, // no valid header at all
        // Sizes from the header, refused before decoding: were the data
        // decoded, these few bytes would make them Unreadable.
        {PngHeaderOnly(Dir + "huge.png", 20000, 20000), TPictureRead::TooLarge},
        {PngHeaderOnly(Dir + "wide.png", 8193, 2), TPictureRead::TooLarge},
        {PngHeaderOnly(Dir + "area.png", 7000, 7000), TPictureRead::TooLarge},
        {PngHeaderOnly(Dir + "decoded.png", 100, 50), TPictureRead::Unreadable},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.file);
        plat::TBitmap picture, mask;
        FillOld(picture, 10);
        FillOld(mask, 100);
        EXPECT_EQ(VerdictName(ReadPictureAndMask(c.file, picture, mask)), std::string(VerdictName(c.verdict)));
        EXPECT_TRUE(IsOld(picture, 10));
        EXPECT_TRUE(IsOld(mask, 100));
    }
}

// A header claiming 20000 x 20000 costs no memory: the peak of the process
// does not grow by the gigabytes the picture would take.
TEST_F(PictureReader, HugeHeaderAllocatesNothingLarge) {
    const std::string huge = PngHeaderOnly(Dir + "huge.png", 20000, 20000);
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    plat::TBitmap picture, mask;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ReadPictureAndMask(huge, picture, mask), TPictureRead::TooLarge);
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kB of peak memory";
    EXPECT_TRUE(picture.Empty());
}

// The open dialog's filter: every extension the reader opens under the
// caller's "All Pictures", then one entry per kind, as the dialog shows it.
TEST_F(PictureReader, FilterListsWhatTheReaderOpens) {
    const std::string filter = PictureFileFilter("All Pictures");
    std::vector<std::string> parts;
    for (size_t start = 0;;) {
        const size_t bar = filter.find('|', start);
        parts.push_back(filter.substr(start, bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    ASSERT_EQ(parts.size() % 2, 0u) << filter;
    ASSERT_GE(parts.size(), 2u * 9);
    EXPECT_EQ(parts[0], "All Pictures");
    auto masksOf = [](const std::string& masks) {
        std::vector<std::string> out;
        for (size_t start = 0;;) {
            const size_t semi = masks.find(';', start);
            out.push_back(masks.substr(start, semi - start));
            if (semi == std::string::npos) return out;
            start = semi + 1;
        }
    };
    const std::vector<std::string> all = masksOf(parts[1]);
    for (const char* ext : {"png", "jpg", "jpeg", "tif", "tiff", "tga", "webp", "wbmp", "bmp", "gif"}) {
        SCOPED_TRACE(ext);
        const std::string mask = std::string("*.") + ext;
        EXPECT_EQ(std::count(all.begin(), all.end(), mask), 1);
        int entries = 0;
        for (size_t i = 3; i < parts.size(); i += 2) {
            const std::vector<std::string> m = masksOf(parts[i]);
            entries += int(std::count(m.begin(), m.end(), mask));
        }
        EXPECT_EQ(entries, 1) << "one entry of its own";
    }
    // Every mask of "All Pictures" has its entry, and no entry is empty.
    size_t listed = 0;
    for (size_t i = 3; i < parts.size(); i += 2) {
        EXPECT_FALSE(parts[i - 1].empty());
        listed += masksOf(parts[i]).size();
    }
    EXPECT_EQ(listed, all.size());
    const std::string qt = ui::QtFilterFromVcl(filter);
    EXPECT_EQ(qt.rfind("All Pictures (*.png *.jpg *.jpeg ", 0), 0u) << qt;
    EXPECT_NE(qt.find(";;JPEG (*.jpg *.jpeg);;"), std::string::npos) << qt;
}
