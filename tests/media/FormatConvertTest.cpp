#include "media/FormatConvert.h"

#include "engine/FFEntryPoints.h"
#include "engine/FFLoad.h"
#include "platform/Exceptions.h"
#include "platform/MainThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace plat;

namespace {

class FormatConvertTest : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(FFLoader().Load(kLibDecoder)) << FFLoader().LastErrMsg(); }
    static void TearDownTestSuite() { FFLoader().Unload(kLibDecoder); }
};

// A packed picture in its own memory, with rows padded to `pad` bytes.
struct Picture {
    AVPixelFormat fmt;
    int w, h;
    std::vector<uint8_t> mem;
    uint8_t* data[4] = {};
    int linesize[4] = {};

    Picture(AVPixelFormat f, int width, int height) : fmt(f), w(width), h(height) {
        int size = ff::av_image_get_buffer_size(f, w, h, 16);
        mem.assign(size_t(size), 0);
        ff::av_image_fill_arrays(data, linesize, mem.data(), f, w, h, 16);
    }
    int Bpp() const { return ff::av_get_bits_per_pixel(ff::av_pix_fmt_desc_get(fmt)) / 8; }
    uint8_t* Px(int x, int y) { return data[0] + y * linesize[0] + x * Bpp(); }
    void Randomize(unsigned seed) {
        srand(seed);
        for (int y = 0; y < h; ++y)
            for (int i = 0; i < w * Bpp(); ++i)
                data[0][y * linesize[0] + i] = uint8_t(rand());
    }
};

TColor ColorOfRGB24(Picture& p, int x, int y) {
    return RGBColor(p.Px(x, y)[0], p.Px(x, y)[1], p.Px(x, y)[2]);
}

// Round trip picture -> bitmap -> picture at every depth: exact at 24 and 32
// bits; within the channel precision at 15 and 16 bits, with red and blue in
// their places; at 8 bits the bitmap's palette shows exactly the colours the
// scaler gives the 3:3:2 codes.
struct DepthCase {
    int bits;
    TPixelFormat pf;
    int maxR, maxG, maxB; // allowed error per channel
    int flags;            // scaler flags
};

class FormatConvertDepthTest : public FormatConvertTest, public testing::WithParamInterface<DepthCase> {};

TEST_P(FormatConvertDepthTest, RoundTripKeepsThePixels) {
    const DepthCase& c = GetParam();
    const int W = 37, H = 11; // odd width: padded bitmap rows
    Picture src(AV_PIX_FMT_RGB24, W, H);
    src.Randomize(c.bits);
    // Pure colours in the first pixels: red and blue must not swap.
    const uint8_t pure[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    for (int i = 0; i < 3; ++i)
        std::memcpy(src.Px(i, 0), pure[i], 3);

    TFormatConverter conv;
    conv.set_sws_flags(c.flags);
    conv.SetBitsPixel(c.bits);
    EXPECT_EQ(conv.BMPPixFmt(), c.pf);
    ASSERT_TRUE(conv.PictureToRGB(src.data, src.linesize, src.fmt, W, H, true)) << conv.LastErrMsg();
    TBitmap& bmp = *conv.Bitmap();
    ASSERT_EQ(bmp.Width(), W);
    ASSERT_EQ(bmp.Height(), H);
    ASSERT_EQ(bmp.PixelFormat(), c.pf);

    Picture back(AV_PIX_FMT_RGB24, W, H);
    ASSERT_TRUE(conv.RGBToPicture(back.data, back.linesize, back.fmt, W, H)) << conv.LastErrMsg();

    if (c.bits == 8) {
        // What the scaler reads from the 8-bit codes, as BGRA.
        Picture seen(AV_PIX_FMT_BGRA, W, H);
        ASSERT_TRUE(conv.RGBToPicture(seen.data, seen.linesize, seen.fmt, W, H));
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const uint8_t* p = seen.Px(x, y);
                ASSERT_EQ(bmp.GetPixel(x, y), RGBColor(p[2], p[1], p[0])) << x << "," << y;
            }
        EXPECT_EQ(bmp.GetPixel(0, 0), RGBColor(252, 0, 0));
        EXPECT_EQ(bmp.GetPixel(1, 0), RGBColor(0, 252, 0));
        EXPECT_EQ(bmp.GetPixel(2, 0), RGBColor(0, 0, 255));
        return;
    }
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            TColor want = ColorOfRGB24(src, x, y);
            for (TColor got : {bmp.GetPixel(x, y), ColorOfRGB24(back, x, y)}) {
                ASSERT_LE(std::abs(ColorR(got) - ColorR(want)), c.maxR) << x << "," << y;
                ASSERT_LE(std::abs(ColorG(got) - ColorG(want)), c.maxG) << x << "," << y;
                ASSERT_LE(std::abs(ColorB(got) - ColorB(want)), c.maxB) << x << "," << y;
            }
        }
}

// With its default (bicubic) flags the scaler takes RGB sources to 15 and 16
// bits through subsampled chroma, which blurs colours across neighbouring
// pixels; the point flag gives the direct per-pixel conversion.
INSTANTIATE_TEST_SUITE_P(
    Depths, FormatConvertDepthTest,
    testing::Values(DepthCase{8, pf8bit, 0, 0, 0, SWS_BICUBIC}, DepthCase{15, pf15bit, 8, 8, 8, SWS_POINT},
                    DepthCase{16, pf16bit, 8, 4, 8, SWS_POINT}, DepthCase{24, pf24bit, 0, 0, 0, SWS_BICUBIC},
                    DepthCase{32, pf32bit, 0, 0, 0, SWS_BICUBIC}),
    [](const testing::TestParamInfo<DepthCase>& i) { return std::to_string(i.param.bits) + "Bits"; });

// A decoded (YUV 4:2:0) picture at 15 and 16 bits with the default flags:
// the bitmap shows the colours of the 24-bit conversion within the precision
// of the format (and a little dither).
TEST_F(FormatConvertTest, DecodedPicturesAtFifteenAndSixteenBits) {
    const int W = 64, H = 32;
    Picture yuv(AV_PIX_FMT_YUV420P, W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            yuv.data[0][y * yuv.linesize[0] + x] = uint8_t(40 + x * 2 + y);
    for (int y = 0; y < H / 2; ++y)
        for (int x = 0; x < W / 2; ++x) {
            yuv.data[1][y * yuv.linesize[1] + x] = uint8_t(x < 16 ? 60 : 200); // blue-difference
            yuv.data[2][y * yuv.linesize[2] + x] = uint8_t(y < 8 ? 210 : 70);  // red-difference
        }
    TFormatConverter ref;
    ref.SetBitsPixel(24);
    ASSERT_TRUE(ref.PictureToRGB(yuv.data, yuv.linesize, yuv.fmt, W, H, true));
    for (int bits : {15, 16}) {
        TFormatConverter conv;
        conv.SetBitsPixel(bits);
        ASSERT_TRUE(conv.PictureToRGB(yuv.data, yuv.linesize, yuv.fmt, W, H, true)) << conv.LastErrMsg();
        int worst = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                TColor a = ref.Bitmap()->GetPixel(x, y), b = conv.Bitmap()->GetPixel(x, y);
                worst = std::max({worst, std::abs(ColorR(a) - ColorR(b)), std::abs(ColorG(a) - ColorG(b)),
                                  std::abs(ColorB(a) - ColorB(b))});
            }
        EXPECT_LE(worst, 16) << bits << " bits"; // two steps of a 5-bit channel
    }
}

TEST_F(FormatConvertTest, ThirtyTwoBitsKeepEveryByteIncludingAlpha) {
    const int W = 9, H = 5;
    Picture src(AV_PIX_FMT_BGRA, W, H);
    src.Randomize(7);
    TFormatConverter conv;
    EXPECT_EQ(conv.BitsPixel(), 32);
    EXPECT_EQ(conv.Bitmap()->AlphaFormat(), afDefined);
    ASSERT_TRUE(conv.PictureToRGB(src.data, src.linesize, src.fmt, W, H, true));
    for (int y = 0; y < H; ++y)
        EXPECT_EQ(0, std::memcmp(conv.Bitmap()->ScanLine(y), src.Px(0, y), W * 4)) << y;
    Picture back(AV_PIX_FMT_BGRA, W, H);
    ASSERT_TRUE(conv.RGBToPicture(back.data, back.linesize, back.fmt, W, H));
    for (int y = 0; y < H; ++y)
        EXPECT_EQ(0, std::memcmp(back.Px(0, y), src.Px(0, y), W * 4)) << y;
}

// 1366 x 768 at 24 bits: RGB rows of 4098 bytes go into bitmap rows of 4100,
// row r into row r; an edit of the bitmap comes back through BitmapToRGB.
TEST_F(FormatConvertTest, RowsGoIntoPaddedBitmapRowsAndEditsComeBack) {
    const int W = 1366, H = 768;
    Picture src(AV_PIX_FMT_BGR24, W, H);
    src.Randomize(3);
    TFormatConverter conv;
    conv.SetBitsPixel(24);
    ASSERT_TRUE(conv.PictureToRGB(src.data, src.linesize, src.fmt, W, H, true));
    const BITMAP* dib = conv.DIB();
    EXPECT_EQ(dib->bmType, 0);
    EXPECT_EQ(dib->bmWidth, W);
    EXPECT_EQ(dib->bmHeight, H);
    EXPECT_EQ(dib->bmWidthBytes, 4098);
    EXPECT_EQ(dib->bmPlanes, 1);
    EXPECT_EQ(dib->bmBitsPixel, 24);
    EXPECT_EQ(dib->bmBits, conv.RGBPictureRef()->data[0]);
    EXPECT_EQ(conv.Bitmap()->RowStride(), 4100);
    for (int y : {0, 1, 400, H - 1}) {
        EXPECT_EQ(0, std::memcmp(conv.Bitmap()->ScanLine(y), src.Px(0, y), 4098)) << y;
        EXPECT_EQ(0, std::memcmp(static_cast<uint8_t*>(dib->bmBits) + y * 4098, src.Px(0, y), 4098)) << y;
    }

    conv.Bitmap()->SetPixel(5, 700, RGBColor(1, 2, 3));
    ASSERT_TRUE(conv.BitmapToRGB());
    Picture back(AV_PIX_FMT_BGR24, W, H);
    ASSERT_TRUE(conv.RGBToPicture(back.data, back.linesize, back.fmt, W, H));
    EXPECT_EQ(back.Px(5, 700)[0], 3);
    EXPECT_EQ(back.Px(5, 700)[2], 1);
    EXPECT_EQ(0, std::memcmp(back.Px(0, 699), src.Px(0, 699), W * 3));
}

// A hook handler may resize the bitmap or change its format: the copies are
// refused instead of running past the buffers.
TEST_F(FormatConvertTest, ABitmapThatNoLongerMatchesIsRefused) {
    const int W = 16, H = 8;
    Picture src(AV_PIX_FMT_BGRA, W, H);
    src.Randomize(1);
    struct {
        const char* what;
        void (*change)(TBitmap&);
    } cases[] = {
        {"taller", [](TBitmap& b) { b.SetSize(16, 50); }}, {"wider", [](TBitmap& b) { b.SetSize(40, 8); }},
        {"smaller", [](TBitmap& b) { b.SetSize(4, 2); }},  {"24 bits", [](TBitmap& b) { b.SetPixelFormat(pf24bit); }},
        {"empty", [](TBitmap& b) { b.SetSize(0, 0); }},
    };
    for (auto& c : cases) {
        TFormatConverter conv;
        ASSERT_TRUE(conv.PictureToRGB(src.data, src.linesize, src.fmt, W, H, true));
        c.change(*conv.Bitmap());
        EXPECT_FALSE(conv.BitmapToRGB()) << c.what;
        EXPECT_NE(conv.LastErrMsg().find("no longer matches"), std::string::npos) << c.what;
        EXPECT_FALSE(conv.RGBToBitmap()) << c.what;
    }
    TFormatConverter conv;
    ASSERT_TRUE(conv.PictureToRGB(src.data, src.linesize, src.fmt, W, H, false));
    Picture big(AV_PIX_FMT_BGRA, 64, 64);
    EXPECT_FALSE(conv.RGBToPicture(big.data, big.linesize, big.fmt, 64, 64));
    EXPECT_NE(conv.LastErrMsg().find("differs"), std::string::npos);
}

TEST_F(FormatConvertTest, BitDepthSetters) {
    TFormatConverter conv;
    struct {
        int bits;
        TPixelFormat pf;
        int reads;
        AVPixelFormat av;
    } steps[] = {
        {15, pf15bit, 16, AV_PIX_FMT_RGB555LE}, {15, pf15bit, 16, AV_PIX_FMT_RGB555LE},
        {16, pf16bit, 16, AV_PIX_FMT_RGB565LE}, // 16 after 15 is a change
        {8, pf8bit, 8, AV_PIX_FMT_BGR8},        {24, pf24bit, 24, AV_PIX_FMT_BGR24},
        {32, pf32bit, 32, AV_PIX_FMT_BGRA},
    };
    for (auto& s : steps) {
        conv.SetBitsPixel(s.bits);
        EXPECT_EQ(conv.BMPPixFmt(), s.pf) << s.bits;
        EXPECT_EQ(conv.BitsPixel(), s.reads) << s.bits;
        EXPECT_EQ(conv.AVPixFmt(), s.av) << s.bits;
        EXPECT_EQ(conv.Bitmap()->PixelFormat(), s.pf) << s.bits;
        EXPECT_EQ(conv.Bitmap()->AlphaFormat(), s.bits == 32 ? afDefined : afIgnored);
    }
    conv.SetBitsPixel(24);
    try {
        conv.SetBitsPixel(12);
        ADD_FAILURE() << "12 accepted";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Invalid BitsPixel 12");
    }
    EXPECT_EQ(conv.BitsPixel(), 24);
    try {
        conv.SetBMPPixFmt(pf1bit);
        ADD_FAILURE() << "pf1bit accepted";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Invalid PixelFormat 1");
    }
    EXPECT_EQ(conv.BMPPixFmt(), pf24bit);
    conv.SetBMPPixFmt(pf15bit);
    EXPECT_EQ(conv.BitsPixel(), 16);
}

TEST_F(FormatConvertTest, AFormatChangeForgetsTheConvertedPicture) {
    Picture src(AV_PIX_FMT_BGRA, 4, 4);
    TFormatConverter conv;
    EXPECT_EQ(conv.RGBPictureRef(), nullptr);
    EXPECT_THROW(conv.RGBToBitmap(), EAssertionFailed);
    ASSERT_TRUE(conv.PictureToRGB(src.data, src.linesize, src.fmt, 4, 4, false));
    EXPECT_EQ(conv.RGBPictureRef(), conv.RGBPicture());
    conv.SetBitsPixel(16);
    EXPECT_EQ(conv.RGBPictureRef(), nullptr);
    EXPECT_EQ(conv.DIB()->bmBits, nullptr);
    EXPECT_THROW(conv.BitmapToRGB(), EAssertionFailed);
}

TEST_F(FormatConvertTest, WithoutTheCopyFlagTheBitmapKeepsItsOldRows) {
    const int W = 6, H = 3;
    Picture a(AV_PIX_FMT_BGRA, W, H), b(AV_PIX_FMT_BGRA, W, H);
    a.Randomize(10);
    b.Randomize(20);
    TFormatConverter conv;
    ASSERT_TRUE(conv.PictureToRGB(a.data, a.linesize, a.fmt, W, H, true));
    ASSERT_TRUE(conv.PictureToRGB(b.data, b.linesize, b.fmt, W, H, false));
    EXPECT_EQ(0, std::memcmp(conv.Bitmap()->ScanLine(1), a.Px(0, 1), W * 4));
    EXPECT_EQ(0, std::memcmp(conv.DIB()->bmBits, b.Px(0, 0), W * 4));
    // A new size: the bitmap takes it, even without the copy.
    Picture c(AV_PIX_FMT_BGRA, 10, 7);
    ASSERT_TRUE(conv.PictureToRGB(c.data, c.linesize, c.fmt, 10, 7, false));
    EXPECT_EQ(conv.Bitmap()->Width(), 10);
    EXPECT_EQ(conv.Bitmap()->Height(), 7);
}

TEST_F(FormatConvertTest, BadPicturesFailWithAText) {
    Picture src(AV_PIX_FMT_BGRA, 4, 4);
    TFormatConverter conv;
    // Unknown formats would make the scaler abort the process.
    for (AVPixelFormat bad : {AV_PIX_FMT_NONE, AV_PIX_FMT_NB}) {
        EXPECT_FALSE(conv.PictureToRGB(src.data, src.linesize, bad, 4, 4, true));
        EXPECT_EQ(conv.LastErrMsg(), "Cannot initialize the toRGB conversion context");
        EXPECT_EQ(conv.RGBPictureRef(), nullptr);
    }
    EXPECT_FALSE(conv.PictureToRGB(src.data, src.linesize, src.fmt, 0, 4, true));
    EXPECT_FALSE(conv.PictureToRGB(src.data, src.linesize, src.fmt, -3, 4, true));
    EXPECT_FALSE(conv.PictureToRGB(nullptr, src.linesize, src.fmt, 4, 4, true));
    ASSERT_TRUE(conv.PictureToRGB(src.data, src.linesize, src.fmt, 4, 4, true));
    Picture dst(AV_PIX_FMT_BGRA, 4, 4);
    for (AVPixelFormat bad : {AV_PIX_FMT_NONE, AV_PIX_FMT_NB}) {
        EXPECT_FALSE(conv.RGBToPicture(dst.data, dst.linesize, bad, 4, 4));
        EXPECT_EQ(conv.LastErrMsg(), "Cannot initialize the fromRGB conversion context");
    }
}

// A hook handler on another thread resizes the bitmap (under its canvas lock)
// while a worker converts into it: every copy either lands whole or is
// refused, and the main thread's scan-line read never races the resize.
TEST_F(FormatConvertTest, ABitmapResizedByAnotherThreadMeanwhileIsSafe) {
    const int W = 24, H = 12;
    Picture src(AV_PIX_FMT_BGRA, W, H);
    src.Randomize(9);
    TFormatConverter conv;
    std::atomic<bool> done{false};
    std::atomic<int> copied{0}, refused{0};
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i) {
            if (conv.PictureToRGB(src.data, src.linesize, src.fmt, W, H, true))
                copied++;
            else if (conv.LastErrMsg().find("no longer matches") != std::string::npos)
                refused++;
        }
        done = true;
    });
    std::thread hook([&] {
        for (int i = 0; !done; ++i) {
            TCanvasLock lock(conv.Bitmap()->Canvas());
            conv.Bitmap()->SetSize(i % 2 ? W : W + 3, H);
        }
    });
    while (!done)
        CheckSynchronize(1);
    worker.join();
    hook.join();
    EXPECT_EQ(copied + refused, 100);
}

// A worker thread's copy into the bitmap waits for the main thread, which
// reads the scan line.
TEST_F(FormatConvertTest, AWorkerConvertsWhileTheMainThreadRunsItsQueue) {
    const int W = 20, H = 10;
    Picture src(AV_PIX_FMT_BGRA, W, H);
    src.Randomize(5);
    TFormatConverter conv;
    std::atomic<bool> done{false};
    bool ok = false;
    std::thread worker([&] {
        ok = conv.PictureToRGB(src.data, src.linesize, src.fmt, W, H, true);
        done = true;
    });
    while (!done)
        CheckSynchronize(10);
    worker.join();
    ASSERT_TRUE(ok) << conv.LastErrMsg();
    EXPECT_EQ(0, std::memcmp(conv.Bitmap()->ScanLine(H - 1), src.Px(0, H - 1), W * 4));
}

// The copy uses the scan line that the main thread read. When the main
// thread can no longer hand it over (the program is ending), the worker's copy
// is refused and the bitmap keeps its rows.
TEST_F(FormatConvertTest, AWorkerCopyNeedsTheMainThreadsScanLine) {
    const int W = 8, H = 4;
    Picture src(AV_PIX_FMT_BGRA, W, H);
    src.Randomize(3);
    TFormatConverter conv;
    ASSERT_TRUE(conv.PictureToRGB(src.data, src.linesize, src.fmt, W, H, false)) << conv.LastErrMsg();
    {
        TCanvasLock lock(conv.Bitmap()->Canvas());
        std::memset(conv.Bitmap()->ScanLine(0), 0x5A, size_t(conv.Bitmap()->ImageSize()));
    }
    ShutdownMainThreadQueue();
    bool ok = true;
    std::thread worker([&] { ok = conv.RGBToBitmap(); });
    worker.join();
    ReopenMainThreadQueue();
    EXPECT_FALSE(ok);
    EXPECT_NE(conv.LastErrMsg().find("main thread"), std::string::npos) << conv.LastErrMsg();
    for (int y = 0; y < H; ++y)
        for (int i = 0; i < W * 4; ++i)
            ASSERT_EQ(conv.Bitmap()->ScanLine(y)[i], 0x5A);
    // With the queue open again the same copy lands.
    std::atomic<bool> done{false};
    std::thread again([&] {
        ok = conv.RGBToBitmap();
        done = true;
    });
    while (!done)
        CheckSynchronize(10);
    again.join();
    ASSERT_TRUE(ok) << conv.LastErrMsg();
    EXPECT_EQ(0, std::memcmp(conv.Bitmap()->ScanLine(H - 1), src.Px(0, H - 1), W * 4));
}

} // namespace
