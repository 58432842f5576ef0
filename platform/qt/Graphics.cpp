/*
 * Draws text, shapes and images into Qt images under the class library's drawing rules, and
 * converts colours, fonts, strings and bitmaps between the two sides. A drawing call opens a
 * painter through BeginPaint, which checks the target and sets the clip, takes colours through
 * ToQColor and fonts through TFont::ToQFont, and closes the painter before it calls Changed. Font
 * sizes pass through a cache guarded by a mutex, as painting may run on several threads. TPicture
 * holds either a bitmap or a Qt image, with FKind telling which, and BitmapImage lets Qt work on a
 * bitmap's own pixels.
 */
#include "platform/qt/Graphics.h"

#include <QFontMetrics>
#include <QImageReader>
#include <QPainter>
#include <QTextLayout>

#include <cmath>
#include <map>
#include <mutex>
#include <tuple>

namespace ui {

// A top byte of 0xFF marks a system colour whose low byte indexes the table: 0xFF00000F is entry
// 15, 0xF0F0F0. An index past the 25 entries gives black. Other values lose their top byte and
// keep the 24 colour bits.
TColor ColorToRGB(TColor c) {
    if ((c & 0xFF000000u) == 0xFF000000u) {
        // The classic Windows scheme, index = low byte.
        static const TColor sys[] = {
            0xC8C8C8, 0x000000, 0xD1B499, 0xDBCDBF, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000, 0x000000,
            0x000000, 0xB4B4B4, 0xFCF7F4, 0xABABAB, 0xD77800, 0xFFFFFF, 0xF0F0F0, 0xA0A0A0, 0x6D6D6D,
            0x000000, 0x000000, 0xFFFFFF, 0x696969, 0xE3E3E3, 0x000000, 0xE1FFFF,
        };
        unsigned idx = c & 0xFF;
        return idx < sizeof sys / sizeof sys[0] ? sys[idx] : 0;
    }
    // Without this test the mask below would pass off the low 24 bits of these two markers as a
    // real colour.
    if (c == clNone || c == clDefault) return 0;
    return c & 0x00FFFFFF;
}

// The result is fully opaque, so filling an image that has an alpha channel with it also sets the
// alpha there to 255.
QColor ToQColor(TColor c) {
    TColor v = ColorToRGB(c);
    return QColor(plat::ColorR(v), plat::ColorG(v), plat::ColorB(v));
}

TColor FromQColor(const QColor& c) {
    return plat::RGBColor(uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue()));
}

// The length is passed along, so text with a zero byte inside is not cut short there.
QString QStr(const std::string& utf8) {
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

std::string StdStr(const QString& s) {
    QByteArray b = s.toUtf8();
    return std::string(b.constData(), size_t(b.size()));
}

// Compares whole names without regard to case: "arial" is mapped, "Arial Narrow" is returned as it
// came. ToQFont maps first and measures with the mapped name, so sizes are worked out for the
// family that is asked of Qt.
QString MapFontFamily(const QString& name) {
    if (name.compare(QLatin1String("Arial"), Qt::CaseInsensitive) == 0 ||
        name.compare(QLatin1String("MS Sans Serif"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("Liberation Sans");
    if (name.compare(QLatin1String("Tahoma"), Qt::CaseInsensitive) == 0) return QStringLiteral("DejaVu Sans");
    return name;
}

// Covers fonts that reach Qt by name without passing through MapFontFamily. Within a list the
// order is the order of preference, so the CJK family comes last and supplies only what the Latin
// one lacks.
void InstallFontSubstitutes() {
    const QString cjk = QStringLiteral("WenQuanYi Micro Hei");
    for (const char* f : {"Liberation Sans", "DejaVu Sans"})
        QFont::insertSubstitution(QString::fromLatin1(f), cjk);
    QFont::insertSubstitutions(QStringLiteral("Arial"), {QStringLiteral("Liberation Sans"), cjk});
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"), {QStringLiteral("Liberation Sans"), cjk});
    QFont::insertSubstitutions(QStringLiteral("Tahoma"), {QStringLiteral("DejaVu Sans"), cjk});
}

// Finds the largest pixel size whose ascent plus descent fits the cell height. It tries sizes
// downwards from the cell height: for a cell of 16, if size 14 measures 17 and size 13 measures
// 15, the answer is 13.
int PixelSizeForCellHeight(const QString& family, bool bold, int cellHeight) {
    if (cellHeight <= 1) return 1;
    // Bitmaps are drawn on worker threads too (the engine's picture hooks).
    static std::mutex lock;
    static std::map<std::tuple<QString, bool, int>, int> cache;
    auto key = std::make_tuple(family, bold, cellHeight);
    {
        std::lock_guard<std::mutex> g(lock);
        if (auto it = cache.find(key); it != cache.end()) return it->second;
    }
    // The lock is not held while measuring. Two threads may work out the same key at once, but
    // both store the same answer.
    int best = 1;
    for (int px = cellHeight; px >= 1; --px) {
        QFont f(family);
        f.setPixelSize(px);
        f.setBold(bold);
        QFontMetrics fm(f);
        if (fm.ascent() + fm.descent() <= cellHeight) {
            best = px;
            break;
        }
    }
    std::lock_guard<std::mutex> g(lock);
    cache[key] = best;
    return best;
}

QFont TFont::ToQFont() const {
    QString family = MapFontFamily(QStr(Name));
    QFont f(family);
    f.setBold(Bold());
    f.setItalic(Style & fsItalic);
    f.setUnderline(Style & fsUnderline);
    f.setStrikeOut(Style & fsStrikeOut);
    // A positive Height is the whole cell, ascent and descent included, and needs the search
    // above. A negative one is the pixel size itself, so -13 gives 13 pixels; zero falls back to
    // 11.
    if (Height > 0)
        f.setPixelSize(PixelSizeForCellHeight(family, Bold(), Height));
    else
        f.setPixelSize(Height < 0 ? -Height : 11);
    return f;
}

// The text and the dots are measured together, and characters go from the end until both fit. When
// not even one character fits, the dots alone are returned, even if they are wider than maxWidth.
QString ElideWithDots(const QString& line, const QFont& font, int maxWidth) {
    QFontMetrics fm(font);
    if (fm.horizontalAdvance(line) <= maxWidth) return line;
    const QString dots = QStringLiteral("...");
    int n = int(line.size());
    while (n > 0 && fm.horizontalAdvance(line.left(n) + dots) > maxWidth)
        --n;
    // Do not split a surrogate pair.
    if (n > 0 && line[n - 1].isHighSurrogate()) --n;
    return line.left(n) + dots;
}

// On success the caller's painter is left open on the target and ends when it goes out of scope.
// QPainter cannot paint on indexed images, so 8-bit targets are refused here along with missing
// and null ones.
bool TCanvas::BeginPaint(QPainter& p) const {
    if (!FTarget || FTarget->isNull() || FTarget->format() == QImage::Format_Indexed8) return false;
    if (!p.begin(FTarget)) return false;
    if (FHasClip) p.setClipRect(QRect(FClip.Left, FClip.Top, FClip.Width(), FClip.Height()));
    return true;
}

// The inner block destroys the painter before Changed runs, so none is open on the image by then.
// The other drawing methods are built the same way. False means that fn was not called.
bool TCanvas::PaintWith(const std::function<void(QPainter&)>& fn) {
    {
        QPainter p;
        if (!BeginPaint(p)) return false;
        fn(p);
    }
    Changed();
    return true;
}

void TCanvas::FillRect(const TRect& r) {
    {
        QPainter p;
        if (!BeginPaint(p)) return;
        if (Brush.Style == bsSolid) {
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.fillRect(QRect(r.Left, r.Top, r.Width(), r.Height()), ToQColor(Brush.Color));
        }
    }
    Changed();
}

// The right and bottom edges are exclusive and the frame lies inside them, painted over the fill:
// 0, 0, 10, 10 with a pen of 1 colours columns and rows 0 and 9. A pen width below 1 counts as 1.
void TCanvas::Rectangle(int l, int t, int r, int b) {
    {
        QPainter p;
        if (!BeginPaint(p)) return;
        p.setCompositionMode(QPainter::CompositionMode_Source);
        int w = std::max(Pen.Width, 1);
        if (Brush.Style == bsSolid) p.fillRect(QRect(l, t, r - l, b - t), ToQColor(Brush.Color));
        QColor pc = ToQColor(Pen.Color);
        if (r - l > 0 && b - t > 0) {
            p.fillRect(QRect(l, t, r - l, std::min(w, b - t)), pc);
            p.fillRect(QRect(l, b - w, r - l, std::min(w, b - t)), pc);
            p.fillRect(QRect(l, t, std::min(w, r - l), b - t), pc);
            p.fillRect(QRect(r - w, t, std::min(w, r - l), b - t), pc);
        }
    }
    Changed();
}

void TCanvas::TextOut(int x, int y, const std::string& text) {
    {
        QPainter p;
        if (!BeginPaint(p)) return;
        QFont f = Font.ToQFont();
        QFontMetrics fm(f);
        QString s = QStr(text);
        if (Brush.Style == bsSolid)
            p.fillRect(QRect(x, y, fm.horizontalAdvance(s), fm.ascent() + fm.descent()), ToQColor(Brush.Color));
        p.setFont(f);
        p.setPen(ToQColor(Font.Color));
        // Qt places text by its baseline while y is the top of the cell, hence the added ascent.
        p.drawText(QPoint(x, y + fm.ascent()), s);
    }
    Changed();
}

int TCanvas::TextWidth(const std::string& text) const {
    return QFontMetrics(Font.ToQFont()).horizontalAdvance(QStr(text));
}

// The height comes from the font alone: empty text and text with line breaks give the same single
// line height.
int TCanvas::TextHeight(const std::string& text) const {
    QFontMetrics fm(Font.ToQFont());
    return fm.ascent() + fm.descent();
}

int TCanvas::DrawText(const std::string& text, TRect& r, unsigned flags, int* lengthDrawn) {
    return DrawText(QStr(text), r, flags, lengthDrawn);
}

namespace {

// The text is what gets drawn and may be shorter than what it stands for, as trailing spaces are
// trimmed and long lines elided. The count stays that of the string after StripPrefixes, in UTF-16
// units.
struct TTextLine {
    QString text;
    int consumed; // source characters, break included
};

// Drops each single ampersand and keeps the character after it, so "&File" becomes "File" and
// "A&&B" becomes "A&B". An ampersand at the very end is dropped.
QString StripPrefixes(const QString& s) {
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] == QLatin1Char('&') && i + 1 < s.size())
            ++i;
        else if (s[i] == QLatin1Char('&'))
            continue;
        out += s[i];
    }
    return out;
}

// Lines of a paragraph wrapped at width (word boundaries, else anywhere).
void WrapParagraph(const QString& para, const QFont& font, int width, std::vector<TTextLine>& out) {
    // A blank paragraph still yields a line, so that it takes up height in the output.
    if (para.isEmpty()) {
        out.push_back({QString(), 0});
        return;
    }
    QTextLayout layout(para, font);
    QTextOption opt;
    opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(opt);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        // The width must be set before the line's length is read, since it decides where the line
        // breaks. A rectangle without width counts as one pixel wide.
        line.setLineWidth(std::max(width, 1));
        QString t = para.mid(line.textStart(), line.textLength());
        // Counted before the trailing spaces go: they still belong to the consumed text but do not
        // shift centred or right-aligned lines.
        int consumed = line.textLength();
        while (!t.isEmpty() && t.back() == QLatin1Char(' '))
            t.chop(1);
        if (consumed == 0) break;
        out.push_back({t, consumed});
    }
    layout.endLayout();
}

} // namespace

// Works in three stages: split the text into lines, shorten them if asked, then either measure
// (DT_CALCRECT) or paint. Returns the height of the lines measured or drawn.
int TCanvas::DrawText(const QString& textIn, TRect& r, unsigned flags, int* lengthDrawn) {
    QString text = (flags & DT_NOPREFIX) ? textIn : StripPrefixes(textIn);
    QFont f = Font.ToQFont();
    QFontMetrics fm(f);
    int lineH = fm.ascent() + fm.descent() + ((flags & DT_EXTERNALLEADING) ? std::max(0, fm.leading()) : 0);

    // Paragraphs at CR LF, LF or CR.
    std::vector<TTextLine> lines;
    if (flags & DT_SINGLELINE) {
        QString s = text;
        s.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
        // The count includes the line breaks just removed, so it covers the whole text.
        lines.push_back({s, int(text.size())});
    } else {
        qsizetype pos = 0;
        // "a\r\nb" gives "a" with 3 characters consumed and "b" with 1. Empty text passes once and
        // gives one empty line, while a break at the very end adds no further line.
        while (pos <= text.size()) {
            qsizetype brk = pos;
            while (brk < text.size() && text[brk] != QLatin1Char('\r') && text[brk] != QLatin1Char('\n'))
                ++brk;
            QString para = text.mid(pos, brk - pos);
            int brkLen = 0;
            if (brk < text.size())
                brkLen = (text[brk] == QLatin1Char('\r') && brk + 1 < text.size() && text[brk + 1] == QLatin1Char('\n'))
                             ? 2
                             : 1;
            size_t first = lines.size();
            if (flags & DT_WORDBREAK)
                WrapParagraph(para, f, r.Width(), lines);
            else
                lines.push_back({para, int(para.size())});
            // Each paragraph must have added a line, as the next statement adds its break to the
            // last one.
            if (lines.size() == first) lines.push_back({QString(), int(para.size())});
            lines.back().consumed += brkLen;
            if (brk >= text.size()) break;
            pos = brk + brkLen;
            if (pos >= text.size()) break;
        }
    }
    if (flags & DT_END_ELLIPSIS)
        for (auto& l : lines)
            l.text = ElideWithDots(l.text, f, r.Width());

    // Only the right and bottom edges change. Wrapping has already used the old width, so the
    // result can be narrower than the rectangle passed in. Nothing is painted and Changed is not
    // called.
    if (flags & DT_CALCRECT) {
        int maxW = 0;
        for (const auto& l : lines)
            maxW = std::max(maxW, fm.horizontalAdvance(l.text));
        r.Right = r.Left + maxW;
        r.Bottom = r.Top + lineH * int(lines.size());
        if (lengthDrawn) *lengthDrawn = int(text.size());
        return lineH * int(lines.size());
    }

    int y = r.Top;
    // Vertical alignment applies to single lines only: with a height of 20 and a line height of
    // 14, DT_VCENTER starts 3 pixels below the top.
    if (flags & DT_SINGLELINE) {
        if (flags & DT_VCENTER)
            y = r.Top + (r.Height() - lineH) / 2;
        else if (flags & DT_BOTTOM)
            y = r.Bottom - lineH;
    }
    int consumed = 0, drawnLines = 0;
    {
        QPainter p;
        // Without a paintable target the loop still runs, so the height and the consumed count
        // come out as if the text had been drawn.
        bool painting = BeginPaint(p);
        if (painting) {
            // Intersecting keeps the canvas's own clip in force. With DT_NOCLIP that clip, set by
            // BeginPaint, still applies.
            if (!(flags & DT_NOCLIP))
                p.setClipRect(QRect(r.Left, r.Top, r.Width(), r.Height()),
                              FHasClip ? Qt::IntersectClip : Qt::ReplaceClip);
            p.setFont(f);
            p.setPen(ToQColor(Font.Color));
        }
        for (size_t i = 0; i < lines.size(); ++i) {
            // An edit control does not show a partly visible line (the first
            // line is always drawn).
            if ((flags & DT_EDITCONTROL) && i > 0 && y + lineH > r.Bottom) break;
            if (!(flags & DT_NOCLIP) && i > 0 && y >= r.Bottom) break;
            const QString& s = lines[i].text;
            int w = fm.horizontalAdvance(s);
            int x = r.Left;
            // A line wider than the rectangle starts left of it: width 50 and text 70 wide gives
            // Left - 10.
            if (flags & DT_CENTER)
                x = r.Left + (r.Width() - w) / 2;
            else if (flags & DT_RIGHT)
                x = r.Right - w;
            if (painting) {
                if (Brush.Style == bsSolid && !s.isEmpty()) p.fillRect(QRect(x, y, w, lineH), ToQColor(Brush.Color));
                p.drawText(QPoint(x, y + fm.ascent()), s);
            }
            consumed += lines[i].consumed;
            ++drawnLines;
            y += lineH;
        }
    }
    if (lengthDrawn) *lengthDrawn = consumed;
    Changed();
    return lineH * drawnLines;
}

// Replaces the destination pixels, alpha included, where StretchDraw and Draw blend by the
// source's alpha. Without smoothing, a change of size repeats or skips whole pixels.
void TCanvas::CopyRect(const TRect& dest, const QImage& src, const TRect& srcRect) {
    {
        QPainter p;
        if (!BeginPaint(p) || src.isNull()) return;
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(QRect(dest.Left, dest.Top, dest.Width(), dest.Height()), src,
                    QRect(srcRect.Left, srcRect.Top, srcRect.Width(), srcRect.Height()));
    }
    Changed();
}

void TCanvas::StretchDraw(const TRect& dest, const QImage& src) {
    {
        QPainter p;
        if (!BeginPaint(p) || src.isNull()) return;
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);
        p.drawImage(QRect(dest.Left, dest.Top, dest.Width(), dest.Height()), src);
    }
    Changed();
}

void TCanvas::Draw(int x, int y, const QImage& src) {
    {
        QPainter p;
        if (!BeginPaint(p) || src.isNull()) return;
        p.drawImage(QPoint(x, y), src);
    }
    Changed();
}

namespace {

// Picks the Qt format with the same memory layout, as BitmapImage reads the bitmap's bytes in
// place. Depths not listed give Format_Invalid, from which Qt makes a null image.
QImage::Format QtFormat(const plat::TBitmap& bmp) {
    switch (bmp.PixelFormat()) {
    case plat::pf32bit:
        return bmp.AlphaFormat() == plat::afDefined         ? QImage::Format_ARGB32
               : bmp.AlphaFormat() == plat::afPremultiplied ? QImage::Format_ARGB32_Premultiplied
                                                            : QImage::Format_RGB32;
    case plat::pf24bit:
        return QImage::Format_BGR888;
    case plat::pf16bit:
        return QImage::Format_RGB16;
    case plat::pf15bit:
        return QImage::Format_RGB555;
    case plat::pf8bit:
        return QImage::Format_Indexed8;
    default:
        return QImage::Format_Invalid;
    }
}

void SetColourTable(QImage& img, const plat::TBitmap& bmp) {
    if (bmp.PixelFormat() != plat::pf8bit) return;
    QList<QRgb> table;
    for (const auto& q : bmp.Palette())
        table.push_back(qRgb(q.rgbRed, q.rgbGreen, q.rgbBlue));
    img.setColorTable(table);
}

} // namespace

// The image is a view on the bitmap's own memory: painting on it changes the bitmap, and it must
// not be used once the bitmap frees or reallocates its pixels. The stride is passed so that Qt
// does not derive one from the width.
QImage BitmapImage(plat::TBitmap& bmp) {
    if (bmp.Empty()) return QImage();
    QImage img(bmp.Bits(), bmp.Width(), bmp.Height(), qsizetype(bmp.RowStride()), QtFormat(bmp));
    SetColourTable(img, bmp);
    return img;
}

// Treat this image too as good only while the bitmap keeps its pixels. TPicture::Image hands it
// out, so the limit holds for its callers.
QImage BitmapImage(const plat::TBitmap& bmp) {
    if (bmp.Empty()) return QImage();
    QImage img(bmp.Bits(), bmp.Width(), bmp.Height(), qsizetype(bmp.RowStride()), QtFormat(bmp));
    SetColourTable(img, bmp);
    return img;
}

// The bitmap gets pixels of its own and no longer depends on the image. Images with alpha become
// 32-bit with straight alpha, others 24-bit. A null image leaves the bitmap without size.
void ImageToBitmap(const QImage& img, plat::TBitmap& bmp) {
    bool alpha = img.hasAlphaChannel();
    bmp.SetPixelFormat(alpha ? plat::pf32bit : plat::pf24bit);
    bmp.SetAlphaFormat(alpha ? plat::afDefined : plat::afIgnored);
    bmp.SetSize(img.width(), img.height());
    if (bmp.Empty()) return;
    QImage conv = img.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_BGR888);
    // Copied row by row, because the two sides may pad their rows differently.
    for (int y = 0; y < conv.height(); ++y)
        memcpy(bmp.ScanLine(y), conv.constScanLine(y), size_t(bmp.RowBytes()));
}

int TPicture::Width() const {
    switch (FKind) {
    case pkBitmap:
        return FBitmap->Width();
    case pkGraphic:
        return FGraphic.width();
    default:
        return 0;
    }
}

int TPicture::Height() const {
    switch (FKind) {
    case pkBitmap:
        return FBitmap->Height();
    case pkGraphic:
        return FGraphic.height();
    default:
        return 0;
    }
}

// Replaces the bitmap held so far, so a reference from an earlier call is no longer valid. The new
// one lasts until the picture is loaded, assigned, cleared or given other content.
plat::TBitmap& TPicture::NewBitmap(int width, int height, plat::TPixelFormat pf) {
    FGraphic = QImage();
    FBitmap = std::make_unique<plat::TBitmap>(width, height, pf);
    FKind = pkBitmap;
    return *FBitmap;
}

// Stores one of two 32-bit formats, whatever comes in. A null image empties the picture.
void TPicture::SetGraphic(const QImage& img) {
    FBitmap.reset();
    FGraphic = img.convertToFormat(img.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    FKind = img.isNull() ? pkEmpty : pkGraphic;
}

// The format is told from the file's content, not its extension. BMP files become a bitmap, the
// rest a Qt image. On failure the picture keeps what it had.
bool TPicture::LoadFromFile(const std::string& fileName) {
    QImageReader reader(QStr(fileName));
    reader.setDecideFormatFromContent(true);
    QImage img = reader.read();
    if (img.isNull()) return false;
    if (reader.format() == "bmp") {
        auto bmp = std::make_unique<plat::TBitmap>();
        ImageToBitmap(img, *bmp);
        FBitmap = std::move(bmp);
        FGraphic = QImage();
        FKind = pkBitmap;
    } else {
        SetGraphic(img);
    }
    return true;
}

void TPicture::Assign(const TPicture& src) {
    // Without this test, Clear would destroy the source before it is copied.
    if (&src == this) return;
    Clear();
    if (src.FKind == pkBitmap) {
        FBitmap = std::make_unique<plat::TBitmap>();
        FBitmap->Assign(*src.FBitmap);
        FKind = pkBitmap;
    } else if (src.FKind == pkGraphic) {
        // Qt images share their pixels until one is written to, so this copy is cheap and still
        // independent.
        FGraphic = src.FGraphic;
        FKind = pkGraphic;
    }
}

void TPicture::Clear() {
    FBitmap.reset();
    FGraphic = QImage();
    FKind = pkEmpty;
}

QImage TPicture::Image() const {
    if (FKind == pkBitmap) return BitmapImage(static_cast<const plat::TBitmap&>(*FBitmap));
    return FGraphic;
}

} // namespace ui
