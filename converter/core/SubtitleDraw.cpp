/*
 * Paints the cues due at a frame's time straight into the frame's own pixels. DrawSub drives the
 * path: DueSubtitleText joins the due texts and names the first due cue, ChooseFamily and
 * SubtitlePixelSize turn that cue's font into a usable one, and TextPath lays the text out as
 * glyph outlines to stroke and fill. Two things outlive a call: the item's SubIndex, which a
 * lookup may rewrite, and the set of installed families.
 */
#include "converter/core/SubtitleDraw.h"

#include "platform/Bitmap.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QStringList>
#include <QTextLayout>
#include <QTextOption>

#include <cmath>
#include <mutex>
#include <set>
#include <vector>

namespace {

// The installed families, read once (QFontDatabase locks itself; the set is
// only read afterwards).
bool Installed(const QString& family) {
    static std::once_flag once;
    static std::set<QString> families;
    // The two drawing threads may arrive here together; call_once lets one fill the set while the
    // other waits. A family installed later is not seen until the program restarts.
    std::call_once(once, [] {
        for (const QString& f : QFontDatabase::families())
            families.insert(f.toCaseFolded());
    });
    return families.count(family.toCaseFolded()) > 0;
}

// Linux stand-ins of the Windows families the cues name.
QString StandIn(const QString& name, bool& bold) {
    if (name == QStringLiteral("微软雅黑") ||
        name.compare(QStringLiteral("Microsoft YaHei"), Qt::CaseInsensitive) == 0 || name == QStringLiteral("黑体") ||
        name.compare(QStringLiteral("SimHei"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("WenQuanYi Micro Hei");
    if (name.compare(QStringLiteral("Arial Black"), Qt::CaseInsensitive) == 0) {
        bold = true;
        return QStringLiteral("Liberation Sans");
    }
    if (name.compare(QStringLiteral("Arial"), Qt::CaseInsensitive) == 0) return QStringLiteral("Liberation Sans");
    if (name.compare(QStringLiteral("Tahoma"), Qt::CaseInsensitive) == 0) return QStringLiteral("DejaVu Sans");
    return name;
}

// Tries the cue's own name, then the three fixed names, each through StandIn, and takes the first
// one installed. bold is only ever switched on, and only by the accepted candidate, since b starts
// afresh for each.
QString ChooseFamily(const QString& name, bool& bold) {
    for (const QString& candidate :
         {name, QStringLiteral("微软雅黑"), QStringLiteral("黑体"), QStringLiteral("Arial Black")}) {
        bool b = false;
        const QString family = StandIn(candidate, b);
        if (!family.isEmpty() && Installed(family)) {
            bold = bold || b;
            return family;
        }
    }
    return QString(); // Qt's default family
}

// NewCueFont stores the size as a negative Height; the sign is dropped here, so -20 and 20 both
// mean 20.
int FontPoints(const plat::TFont& f) {
    return f.Height < 0 ? -f.Height : f.Height;
}

QColor CueColour(plat::TColor c) {
    if (c & 0xFF000000u) // a system colour: the default font's, drawn white
        return QColor(255, 255, 255);
    return QColor(plat::ColorR(c), plat::ColorG(c), plat::ColorB(c));
}

// The outlined text: lines wrapped at the width, centred, stacked from the
// bottom of the picture.
QPainterPath TextPath(const QString& text, const QFont& font, int width, int height) {
    QFontMetricsF fm(font);
    const qreal lineHeight = fm.lineSpacing();
    struct TLine {
        QString text;
        qreal width;
    };
    std::vector<TLine> lines;
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    for (const QString& paragraph : text.split(QStringLiteral("\r\n"))) {
        if (paragraph.isEmpty()) {
            lines.push_back({QString(), 0});
            continue;
        }
        QTextLayout layout(paragraph, font);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // A line from createLine has no extent yet; setLineWidth does the wrapping, so
            // textStart and textLength may be read only after it.
            line.setLineWidth(width);
            const QString part = paragraph.mid(line.textStart(), line.textLength());
            lines.push_back({part, line.naturalTextWidth()});
        }
        layout.endLayout();
    }
    QPainterPath path;
    // Empty paragraphs count as lines and keep their row. Two lines of height 40 on 480 rows start
    // at 400 and 440; text taller than the picture makes top negative and loses its first rows.
    const qreal top = height - lineHeight * qreal(lines.size());
    for (size_t k = 0; k < lines.size(); ++k) {
        if (lines[k].text.trimmed().isEmpty()) continue;
        const qreal x = (width - fm.horizontalAdvance(lines[k].text.trimmed())) / 2;
        const qreal baseline = top + lineHeight * qreal(k) + fm.ascent();
        path.addText(QPointF(x, baseline), font, lines[k].text.trimmed());
    }
    return path;
}

} // namespace

// Size 10 in a script 288 high on 1080 rows gives 37.5, rounded to 38, below the cap of 54; size
// 20 gives 75 and is held at 54.
int SubtitlePixelSize(int AFontSize, int AScale, int APictureHeight) {
    const int cap = int(std::lround(APictureHeight * 0.05));
    if (AScale <= 0) return cap;
    const int size = int(std::lround(double(AFontSize) * APictureHeight / AScale));
    return std::min(size, cap);
}

std::string SubtitleFontFamily(const std::string& AName) {
    bool bold = false;
    return ChooseFamily(QString::fromStdString(AName), bold).toStdString();
}

std::string DueSubtitleText(TDVDItem& AItem, int64_t APTS, int& AFirstDue) {
    AFirstDue = -1;
    std::string text;
    const int n = int(AItem.SubText.size());
    int from = AItem.SubIndex;
    // A search index past the picture's time (the preview went back) starts
    // from the first cue again.
    if (from < 0 || from >= n || AItem.SubText[size_t(from)]->Start > APTS) from = 0;
    // Stopping at the first later cue needs SubText sorted by Start. Both ends are inclusive: a
    // cue ending at 2000000 and one starting there are both due at 2000000.
    for (int k = from; k < n; ++k) {
        const TMySub& cue = *AItem.SubText[size_t(k)];
        if (cue.Start > APTS) {
            AItem.SubIndex = 0;
            break;
        }
        if (cue.Start <= APTS && APTS <= cue.Ends) {
            text += cue.Text;
            if (AFirstDue < 0) {
                AFirstDue = k;
                AItem.SubIndex = k;
            }
        }
    }
    return text;
}

void DrawSub(plat::TBitmap& bmp, int64_t APTS, TDVDItem& mydvddate) {
    try {
        if (mydvddate.Subtitle_index == -1 || mydvddate.SubText.empty()) return;
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
        if (bmp.Empty() || (bmp.PixelFormat() != plat::pf24bit && bmp.PixelFormat() != plat::pf32bit)) return;
        int first = -1;
        const std::string text = DueSubtitleText(mydvddate, APTS, first);
        if (text.empty() || first < 0) return;
        const TMySub& cue = *mydvddate.SubText[size_t(first)];
        bool bold = cue.Font.Style & plat::fsBold;
        const QString family = ChooseFamily(QString::fromStdString(cue.Font.Name), bold);
        QFont font;
        if (!family.isEmpty()) font.setFamilies({family, QStringLiteral("WenQuanYi Micro Hei")});
        // Below 10 rows the cap rounds to 0, but a QFont pixel size must be at least 1.
        font.setPixelSize(std::max(1, SubtitlePixelSize(FontPoints(cue.Font), cue.scale, bmp.Height())));
        font.setBold(bold);
        font.setItalic(cue.Font.Style & plat::fsItalic);
        font.setUnderline(cue.Font.Style & plat::fsUnderline);

        // The image wraps the bitmap's memory without copying it, so painting changes the frame
        // itself; the bitmap must outlive img, and the stride must be its real row length.
        QImage img(static_cast<uchar*>(bmp.Bits()), bmp.Width(), bmp.Height(), qsizetype(bmp.RowStride()),
                   bmp.PixelFormat() == plat::pf24bit ? QImage::Format_BGR888 : QImage::Format_RGB32);
        const QPainterPath path = TextPath(QString::fromStdString(text), font, bmp.Width(), bmp.Height());
        QPainter p;
        if (!p.begin(&img)) return;
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setRenderHint(QPainter::TextAntialiasing, true);
        QPen pen(QColor(48, 48, 48), 5);
        pen.setJoinStyle(Qt::RoundJoin);
        // The stroke is centred on the outline, so filling afterwards covers its inner half and
        // leaves about 2.5 pixels of border outside the glyph.
        p.strokePath(path, pen);
        p.fillPath(path, CueColour(cue.Font.Color));
        p.end();
    } catch (...) {
        // A failed drawing leaves the frame as it was drawn so far.
    }
}
