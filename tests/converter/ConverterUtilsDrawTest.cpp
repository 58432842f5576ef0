// The converter's rounded drop box, drawn offscreen into an image: where the
// pen, the dash gaps, the plus sign and the fill land.
#include "converter/ConverterUtilsDraw.h"

#include "platform/qt/Graphics.h"

#include <gtest/gtest.h>

#include <QImage>

namespace {

QRgb Rgb(TARGBColor c) {
    return 0xFF000000u | (c & 0xFFFFFF);
}

TEST(ConverterUtilsDrawTest, DashedDropHintWithPlusSign) {
    QImage img(400, 220, QImage::Format_RGB32);
    img.fill(Qt::white);
    ui::TCanvas canvas(&img);
    int changes = 0;
    canvas.OnChange = [&] { changes++; };
    const TARGBColor pen = MakeARGB(255, 0, 151, 237);
    // The empty list's hint: 394 x 216, pen width 2, radius 15.
    DrawDropBox(canvas, pen, MakeARGB(255, 255, 0, 0), true, false, 2, 15, 216, 394, 2, 3);
    EXPECT_EQ(changes, 1);
    // The top side runs on rows 2 and 3 from x = 19 on: dashes of 12 pixels,
    // gaps of 4 (6 and 2 pen widths).
    for (int y : {2, 3}) {
        EXPECT_EQ(img.pixel(25, y), Rgb(pen)) << "dash, row " << y;
        EXPECT_EQ(img.pixel(33, y), 0xFFFFFFFFu) << "gap, row " << y;
        EXPECT_EQ(img.pixel(41, y), Rgb(pen)) << "next dash, row " << y;
    }
    EXPECT_EQ(img.pixel(25, 1), 0xFFFFFFFFu); // outside the pen
    EXPECT_EQ(img.pixel(25, 4), 0xFFFFFFFFu);
    // Not filled.
    EXPECT_EQ(img.pixel(100, 50), 0xFFFFFFFFu);
    // The plus sign, solid and without anti-aliasing, crosses at the centre
    // of the outline (199.5, 109.5), 25 pixels each way.
    for (QPoint p : {QPoint(199, 109), QPoint(180, 109), QPoint(218, 109), QPoint(199, 90), QPoint(199, 128)})
        EXPECT_EQ(img.pixel(p), Rgb(pen)) << p.x() << "," << p.y();
    // No blended edge pixels across an arm: the sign is not anti-aliased.
    for (int y = 105; y < 115; y++)
        EXPECT_TRUE(img.pixel(180, y) == Rgb(pen) || img.pixel(180, y) == 0xFFFFFFFFu) << "row " << y;
    for (QPoint p : {QPoint(160, 109), QPoint(240, 109), QPoint(199, 70), QPoint(199, 150), QPoint(190, 100)})
        EXPECT_EQ(img.pixel(p), 0xFFFFFFFFu) << p.x() << "," << p.y();
}

TEST(ConverterUtilsDrawTest, FilledCardInsideItsBox) {
    QImage img(400, 220, QImage::Format_RGB32);
    img.fill(Qt::white);
    ui::TCanvas canvas(&img);
    const TARGBColor pen = MakeARGB(255, 0, 205, 255);
    const TARGBColor fill = MakeARGB(255, 209, 236, 251);
    // The format button's card: 170 x 210 at the origin, pen width 1, radius 3.
    DrawDropBox(canvas, pen, fill, false, true, 1, 3, 210, 170, 0, 0);
    EXPECT_EQ(img.pixel(80, 0), Rgb(pen));    // top side
    EXPECT_EQ(img.pixel(168, 100), Rgb(pen)); // right side: the box's last column stays free
    EXPECT_EQ(img.pixel(169, 100), 0xFFFFFFFFu);
    EXPECT_EQ(img.pixel(80, 208), Rgb(pen)); // bottom side
    EXPECT_EQ(img.pixel(80, 209), 0xFFFFFFFFu);
    EXPECT_EQ(img.pixel(84, 104), Rgb(fill)); // inside, and no plus sign
    EXPECT_EQ(img.pixel(300, 100), 0xFFFFFFFFu);
    EXPECT_NE(img.pixel(0, 0), Rgb(pen)); // a rounded corner
}

// The list paints on a bitmap of its size (24 bits, B,G,R bytes).
TEST(ConverterUtilsDrawTest, DrawsOnABitmapsMemory) {
    plat::TBitmap bmp(400, 220, plat::pf24bit);
    QImage img = ui::BitmapImage(bmp);
    img.fill(Qt::white);
    ui::TCanvas canvas(&img);
    DrawDropBox(canvas, MakeARGB(255, 74, 191, 255), 0, true, false, 2, 15, 216, 394, 2, 3);
    EXPECT_EQ(bmp.GetPixel(25, 2), plat::TColor(0xFFBF4A)); // 0x00BBGGRR
    EXPECT_EQ(bmp.GetPixel(199, 109), plat::TColor(0xFFBF4A));
    EXPECT_EQ(bmp.GetPixel(33, 2), plat::TColor(0xFFFFFF));
}

TEST(ConverterUtilsDrawTest, NoTargetOrNoRoomDrawsNothing) {
    ui::TCanvas none;
    int changes = 0;
    none.OnChange = [&] { changes++; };
    DrawDropBox(none, MakeARGB(255, 0, 0, 0), 0, true, true, 2, 15, 216, 394, 0, 0);
    EXPECT_EQ(changes, 0);
    QImage img(10, 10, QImage::Format_RGB32);
    img.fill(Qt::white);
    ui::TCanvas small(&img);
    DrawDropBox(small, MakeARGB(255, 0, 0, 0), MakeARGB(255, 0, 0, 0), false, true, 4, 3, 4, 4, 0, 0);
    for (int y = 0; y < 10; y++)
        for (int x = 0; x < 10; x++)
            ASSERT_EQ(img.pixel(x, y), 0xFFFFFFFFu) << x << "," << y;
}

} // namespace
