/*
 * Checks colours, fonts, text layout, shapes, copies and bitmap wrapping by drawing into small
 * in-memory images and reading pixels back. Text is judged by where its ink lies, through helpers
 * that find the rightmost dark column or count bands of inked rows, so the tests don't depend on
 * exact glyph shapes. These helpers need dark text on a light ground, which is why the images are
 * filled with white first.
 */
#include "platform/qt/Graphics.h"
#include "platform/FPU.h"

#include "tests/platform_qt/QtTestEnv.h"

#include <QFontMetrics>
#include <gtest/gtest.h>

using namespace ui;

namespace {

// Columns of img (within rows y0..y1) that hold ink darker than mid grey.
int InkRight(const QImage& img, int y0, int y1) {
    // Returns the rightmost inked column, or -1 when the rows hold no ink; y1 itself is not
    // examined.
    int right = -1;
    for (int y = y0; y < y1; ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qGray(img.pixel(x, y)) < 128) right = std::max(right, x);
    return right;
}

// Gives one flag for each row, true when at least one pixel in it is dark.
std::vector<int> InkRows(const QImage& img) {
    std::vector<int> rows;
    for (int y = 0; y < img.height(); ++y) {
        bool ink = false;
        for (int x = 0; x < img.width() && !ink; ++x)
            ink = qGray(img.pixel(x, y)) < 128;
        rows.push_back(ink);
    }
    return rows;
}

// Number of separate bands of inked rows.
int InkBands(const QImage& img) {
    auto rows = InkRows(img);
    // A band begins at an inked row with no inked row directly above, so rows 0 1 1 0 1 make two
    // bands. This equals the number of text lines only if blank rows part the lines and no glyph
    // leaves a gap of its own, as the dot of an "i" can; the counted texts avoid such letters.
    int bands = 0;
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i] && (i == 0 || !rows[i - 1])) ++bands;
    return bands;
}

} // namespace

TEST(Graphics, ColourTable) {
    // Colours keep red in the lowest byte, so clRed is 0x0000FF and clBlue 0xFF0000. Named system
    // colours resolve to fixed values, and for a plain colour the top byte is dropped: 0x12345678
    // gives 0x345678.
    struct Case {
        TColor in;
        TColor rgb;
    } cases[] = {
        {clRed, 0x0000FF},    {clBlue, 0xFF0000}, {clSilver, 0xC0C0C0},    {clBtnFace, 0xF0F0F0},
        {clWindow, 0xFFFFFF}, {clWindowText, 0},  {clHighlight, 0xD77800}, {clGrayText, 0x6D6D6D},
        {clInfoBk, 0xE1FFFF}, {clNone, 0},        {0x12345678, 0x345678},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ColorToRGB(c.in), c.rgb) << std::hex << c.in;
    QColor q = ToQColor(0x00336699); // R 0x99, G 0x66, B 0x33
    EXPECT_EQ(q.red(), 0x99);
    EXPECT_EQ(q.green(), 0x66);
    EXPECT_EQ(q.blue(), 0x33);
    EXPECT_EQ(FromQColor(q), 0x00336699u);
    // Ties go to the even neighbour: 2.5 goes down to 2, but 3.5 up to 4.
    EXPECT_EQ(plat::RoundHalfEven32(2.5), 2);
    EXPECT_EQ(plat::RoundHalfEven32(3.5), 4);
    EXPECT_EQ(plat::RoundHalfEven32(-0.5), 0);
}

TEST(Graphics, PositiveFontHeightIsTheCellHeight) {
    qttest::App();
    for (const char* name : {"Arial", "Tahoma", "MS Sans Serif"}) {
        for (int h : {12, 15, 18, 20, 24}) {
            TFont f;
            f.Name = name;
            f.Height = h;
            QFontMetrics fm(f.ToQFont());
            // The cell is ascent plus descent. It may fall up to 2 pixels short of the requested
            // height but must not exceed it, so text fits a row laid out for that height.
            int cell = fm.ascent() + fm.descent();
            EXPECT_LE(cell, h) << name << " " << h;
            EXPECT_GE(cell, h - 2) << name << " " << h;
            TCanvas c;
            c.Font = f;
            EXPECT_EQ(c.TextHeight("Xg"), cell);
        }
        TFont neg;
        neg.Name = name;
        // A negative height gives the pixel size of the font directly, without fitting ascent and
        // descent into it.
        neg.Height = -14;
        EXPECT_EQ(neg.ToQFont().pixelSize(), 14);
    }
    // The lookup ignores case, and a name with no replacement is returned unchanged, as Courier
    // New shows.
    EXPECT_EQ(MapFontFamily("arial"), "Liberation Sans");
    EXPECT_EQ(MapFontFamily("Tahoma"), "DejaVu Sans");
    EXPECT_EQ(MapFontFamily("Courier New"), "Courier New");
    TFont arial;
    arial.Name = "Arial";
    arial.Height = 18;
    // QFontInfo reports the font really in use, so this also needs Liberation Sans to be
    // installed.
    EXPECT_EQ(QFontInfo(arial.ToQFont()).family(), "Liberation Sans");
}

TEST(Graphics, EllipsisIsThreeFullStops) {
    qttest::App();
    TFont f;
    f.Name = "Arial";
    f.Height = 16;
    QFont qf = f.ToQFont();
    QFontMetrics fm(qf);
    QString text = "A long caption that does not fit";
    // Room for just the first ten characters, so the dots have to take the place of some of them.
    int w = fm.horizontalAdvance("A long cap");
    QString e = ElideWithDots(text, qf, w);
    EXPECT_TRUE(e.endsWith("...")) << e.toStdString();
    EXPECT_FALSE(e.contains(QChar(0x2026)));
    EXPECT_LE(fm.horizontalAdvance(e), w);
    // Without its three dots the result must be an unchanged beginning of the text.
    EXPECT_TRUE(text.startsWith(e.left(e.size() - 3)));
    EXPECT_EQ(ElideWithDots("short", qf, 1000), "short");

    // DrawText with DT_END_ELLIPSIS draws the elided text only.
    QImage img(200, 40, QImage::Format_ARGB32);
    img.fill(Qt::white);
    TCanvas c(&img);
    c.Font = f;
    c.Brush.Style = bsClear;
    TRect r = Rect(0, 0, w, 40);
    c.DrawText(text.toStdString(), r, DT_END_ELLIPSIS);
    EXPECT_LT(InkRight(img, 0, 40), w);
    // The lower bound makes sure that text was drawn at all, since an empty image would give -1.
    EXPECT_GT(InkRight(img, 0, 40), w / 2);
}

TEST(Graphics, DrawTextBreaksAlignsAndCounts) {
    qttest::App();
    TFont f;
    f.Name = "Arial";
    f.Height = 16;
    f.Color = clBlack;
    // CR, LF and CR LF each start a new line.
    for (const char* text : {"one\rtwo\rsun", "one\ntwo\nsun", "one\r\ntwo\r\nsun"}) {
        QImage img(120, 80, QImage::Format_ARGB32);
        img.fill(Qt::white);
        TCanvas c(&img);
        c.Font = f;
        c.Brush.Style = bsClear;
        TRect r = Rect(0, 0, 120, 80);
        int h = c.DrawText(std::string(text), r, DT_LEFT);
        // DrawText returns the height of the laid out text. CR LF must count as one break; taken
        // as two, it would give five lines instead of three.
        EXPECT_EQ(h, 3 * c.TextHeight("x")) << text;
        EXPECT_EQ(InkBands(img), 3) << text;
    }
    // Word break at the column width, consumed length counts the first line
    // with its blanks; an edit control draws no partly visible line.
    {
        QImage img(70, 60, QImage::Format_ARGB32);
        img.fill(Qt::white);
        TCanvas c(&img);
        c.Font = f;
        c.Brush.Style = bsClear;
        int lineH = c.TextHeight("x");
        // The rectangle is one line high, so the second line would not be fully visible and
        // DT_EDITCONTROL leaves it out.
        TRect r = Rect(0, 0, 70, lineH);
        int drawn = 0;
        c.DrawText(std::string("word word word word"), r, DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX, &drawn);
        EXPECT_GT(drawn, 0);
        // The whole text has 19 characters, so a smaller count means that some were left over for
        // the next line.
        EXPECT_LT(drawn, 19);
        EXPECT_EQ(InkBands(img), 1);
        EXPECT_EQ(drawn % 5, 0) << drawn; // whole words with their blank
        // DT_CALCRECT measures and writes the needed size back into the rectangle; the height
        // starts at 0 and must grow to two lines or more.
        TRect calc = Rect(0, 0, 70, 0);
        c.DrawText(std::string("word word word word"), calc, DT_WORDBREAK | DT_CALCRECT);
        EXPECT_GE(calc.Height(), 2 * lineH);
    }
    // Alignment: right and centre put the ink at the expected side.
    {
        // Draws "MM" with the given flags on a fresh image 200 wide and returns the column where
        // its ink ends.
        auto right = [&](unsigned flags) {
            QImage img(200, 30, QImage::Format_ARGB32);
            img.fill(Qt::white);
            TCanvas c(&img);
            c.Font = f;
            c.Brush.Style = bsClear;
            TRect r = Rect(0, 0, 200, 30);
            c.DrawText(std::string("MM"), r, flags);
            return InkRight(img, 0, 30);
        };
        // The limits are loose to allow for glyph widths: left aligned ink ends near the start,
        // centred ink a little past the middle at 100, and right aligned ink within the last 5
        // columns.
        int l = right(DT_LEFT), m = right(DT_CENTER), rr = right(DT_RIGHT);
        EXPECT_LT(l, 60);
        EXPECT_GT(m, 90);
        EXPECT_LT(m, 140);
        EXPECT_GE(rr, 195);
    }
    // An opaque brush fills behind the text; a clear one does not.
    {
        QImage img(100, 30, QImage::Format_ARGB32);
        img.fill(Qt::white);
        TCanvas c(&img);
        c.Font = f;
        c.Brush.Color = clRed;
        c.Brush.Style = bsSolid;
        // The fill covers only the text's own cell: the pixel at its left edge turns red, while x
        // 90, far beyond three narrow letters, stays white.
        c.TextOut(0, 0, "iii");
        EXPECT_EQ(qttest::Pixel(img, 0, 1), clRed);
        EXPECT_EQ(qttest::Pixel(img, 90, 1), clWhite);
    }
}

TEST(Graphics, RectanglesAndCopiesHaveGdiMeaning) {
    qttest::App();
    QImage img(10, 10, QImage::Format_ARGB32);
    img.fill(Qt::white);
    TCanvas c(&img);
    c.Pen.Color = clBlack;
    c.Brush.Color = clRed;
    // The right and bottom edges are exclusive, so this covers pixels 1 to 4: the outline lies on
    // 1 and 4, the fill on 2 and 3.
    c.Rectangle(1, 1, 5, 5);
    EXPECT_EQ(qttest::Pixel(img, 1, 1), clBlack);
    EXPECT_EQ(qttest::Pixel(img, 4, 4), clBlack);
    EXPECT_EQ(qttest::Pixel(img, 2, 2), clRed);
    EXPECT_EQ(qttest::Pixel(img, 5, 5), clWhite); // right/bottom excluded

    // A 2x1 source stretched onto 8x2 takes nearest pixels, no blending.
    QImage src(2, 1, QImage::Format_RGB32);
    src.setPixel(0, 0, qRgb(255, 0, 0));
    src.setPixel(1, 0, qRgb(0, 0, 255));
    QImage dst(8, 2, QImage::Format_ARGB32);
    dst.fill(Qt::white);
    TCanvas d(&dst);
    // Each source pixel becomes 4 columns wide, so x 0 to 3 are red and 4 to 7 blue. Blending
    // would show mixed colours around the middle.
    d.CopyRect(Rect(0, 0, 8, 2), src, Rect(0, 0, 2, 1));
    for (int x = 0; x < 8; ++x)
        EXPECT_EQ(qttest::Pixel(dst, x, 1), x < 4 ? clRed : clBlue) << x;

    // Draw blends 32-bit alpha over the target.
    QImage half(1, 1, QImage::Format_ARGB32);
    half.setPixel(0, 0, qRgba(0, 0, 0, 128));
    QImage bg(1, 1, QImage::Format_ARGB32);
    bg.fill(Qt::white);
    TCanvas b(&bg);
    b.Draw(0, 0, half);
    // Black at alpha 128 over white leaves 255 * (255 - 128) / 255 = 127; the tolerance allows for
    // rounding.
    EXPECT_NEAR(qRed(bg.pixel(0, 0)), 127, 2);
}

TEST(Graphics, BitmapsAreShownWithoutCopying) {
    qttest::App();
    plat::TBitmap bmp(5, 3, plat::pf24bit);
    bmp.SetPixel(1, 2, plat::RGBColor(10, 20, 30));
    QImage img = BitmapImage(bmp);
    EXPECT_EQ(img.format(), QImage::Format_BGR888);
    // The same address means that the image only borrows the pixels, so bmp must outlive img.
    EXPECT_EQ(img.constBits(), bmp.Bits());
    // A row of 5 pixels fills 15 bytes, but rows may be padded, so the image has to use the
    // bitmap's own stride.
    EXPECT_EQ(img.bytesPerLine(), bmp.RowStride());
    EXPECT_EQ(img.pixelColor(1, 2), QColor(10, 20, 30));
    // Drawing through a canvas on the wrapped memory changes the bitmap.
    TCanvas c(&img);
    c.Brush.Color = clLime;
    c.FillRect(Rect(0, 0, 1, 1));
    EXPECT_EQ(bmp.GetPixel(0, 0), clLime);

    plat::TBitmap argb(2, 2, plat::pf32bit);
    // The alpha setting decides the image format: only a defined alpha gives a format with
    // transparency, otherwise the fourth byte is ignored.
    argb.SetAlphaFormat(plat::afDefined);
    EXPECT_EQ(BitmapImage(argb).format(), QImage::Format_ARGB32);
    argb.SetAlphaFormat(plat::afIgnored);
    EXPECT_EQ(BitmapImage(argb).format(), QImage::Format_RGB32);

    TPicture pic;
    EXPECT_TRUE(pic.Empty());
    // NewBitmap gives access to the bitmap held by the picture, so the pixel set here is what the
    // copy below must show.
    pic.NewBitmap(8, 4).SetPixel(7, 3, clBlue);
    TPicture copy;
    copy.Assign(pic);
    EXPECT_EQ(copy.Kind(), TPicture::pkBitmap);
    EXPECT_EQ(copy.Width(), 8);
    EXPECT_EQ(qttest::Pixel(copy.Image(), 7, 3), clBlue);
    // A failed load returns false and keeps the picture already held, hence the width of 8
    // afterwards.
    EXPECT_FALSE(copy.LoadFromFile("/nonexistent.png"));
    EXPECT_EQ(copy.Width(), 8);
}
