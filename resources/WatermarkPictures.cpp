// The preset watermark pictures (Example/ beside the programs), which the
// watermark window's preset picker lists in name order: simple shapes,
// arrows, frames and stamps, white and the accent colour on a transparent
// ground with a soft dark edge, so that each stays readable on light and dark
// pictures. Every picture has an alpha channel (the watermark's mask).
#include "resources/PictureKit.h"

#include <QDir>
#include <QFont>
#include <QPainterPath>
#include <QtMath>

#include <cmath>

namespace pictures {

namespace {

// Fills the path with AFill over a soft shadow (the path drawn wider in
// shadow colour at low opacity) and outlines it with the border colour.
void Paint(QPainter& p, const QPainterPath& path, uint32_t fill, int alpha = 255) {
    p.setRenderHint(QPainter::Antialiasing);
    for (int k = 3; k >= 1; --k) {
        p.setPen(QPen(Rgb(skin::Shadow, int(255 * skin::ShadowOpacity / (k + 1))), 2.0 * k + 2, Qt::SolidLine,
                      Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    }
    p.setPen(QPen(Rgb(skin::Border), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Rgb(fill, alpha));
    p.drawPath(path);
}

// A ring line (a path stroked) with the same soft edge.
void Stroke(QPainter& p, const QPainterPath& path, uint32_t colour, double width) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    p.setPen(
        QPen(Rgb(skin::Shadow, int(255 * skin::ShadowOpacity)), width + 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path);
    p.setPen(QPen(Rgb(colour), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path);
}

QImage Circle() {
    QImage img = Transparent(160, 160);
    QPainter p(&img);
    QPainterPath path;
    path.addEllipse(QRectF(12, 12, 136, 136));
    Paint(p, path, skin::Accent, 200);
    QPainterPath ring;
    ring.addEllipse(QRectF(34, 34, 92, 92));
    Stroke(p, ring, skin::TextMain, 6);
    return img;
}

QImage Star() {
    QImage img = Transparent(180, 172);
    QPainter p(&img);
    QPainterPath path;
    const QPointF c(90, 92);
    for (int i = 0; i < 10; ++i) {
        const double r = i % 2 ? 34 : 80;
        const double a = qDegreesToRadians(-90.0 + 36.0 * i);
        const QPointF pt(c.x() + r * std::cos(a), c.y() + r * std::sin(a));
        if (i == 0)
            path.moveTo(pt);
        else
            path.lineTo(pt);
    }
    path.closeSubpath();
    Paint(p, path, skin::TextMain);
    return img;
}

QImage ArrowRight() {
    QImage img = Transparent(220, 120);
    QPainter p(&img);
    QPainterPath path;
    path.moveTo(14, 42);
    path.lineTo(130, 42);
    path.lineTo(130, 14);
    path.lineTo(206, 60);
    path.lineTo(130, 106);
    path.lineTo(130, 78);
    path.lineTo(14, 78);
    path.closeSubpath();
    Paint(p, path, skin::Accent);
    return img;
}

QImage ArrowCurved() {
    QImage img = Transparent(200, 170);
    QPainter p(&img);
    QPainterPath arc;
    arc.moveTo(30, 140);
    arc.cubicTo(30, 50, 90, 34, 140, 44);
    Stroke(p, arc, skin::TextMain, 16);
    QPainterPath head;
    head.moveTo(128, 14);
    head.lineTo(186, 50);
    head.lineTo(128, 84);
    head.closeSubpath();
    Paint(p, head, skin::TextMain);
    return img;
}

QImage FrameRounded() {
    QImage img = Transparent(240, 160);
    QPainter p(&img);
    QPainterPath outer;
    outer.addRoundedRect(QRectF(10, 10, 220, 140), 4 * skin::CornerRadius, 4 * skin::CornerRadius);
    Stroke(p, outer, skin::TextMain, 8);
    QPainterPath inner;
    inner.addRoundedRect(QRectF(26, 26, 188, 108), 2 * skin::CornerRadius, 2 * skin::CornerRadius);
    Stroke(p, inner, skin::Accent, 3);
    return img;
}

QImage FrameCorners() {
    QImage img = Transparent(240, 160);
    QPainter p(&img);
    const double l = 14, t = 14, r = 226, b = 146, n = 40;
    QPainterPath path;
    path.moveTo(l, t + n), path.lineTo(l, t), path.lineTo(l + n, t);
    path.moveTo(r - n, t), path.lineTo(r, t), path.lineTo(r, t + n);
    path.moveTo(r, b - n), path.lineTo(r, b), path.lineTo(r - n, b);
    path.moveTo(l + n, b), path.lineTo(l, b), path.lineTo(l, b - n);
    Stroke(p, path, skin::TextMain, 8);
    return img;
}

// A stamp: a word in bold capitals inside a double rounded border, turned a
// little as a hand stamp lands.
QImage Stamp(const char* word, uint32_t colour, int w, int h, double turn) {
    QImage img = Transparent(w, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.translate(w / 2.0, h / 2.0);
    p.rotate(turn);
    const double bw = w * 0.78, bh = h * 0.46;
    QPainterPath border;
    border.addRoundedRect(QRectF(-bw / 2, -bh / 2, bw, bh), 3 * skin::CornerRadius, 3 * skin::CornerRadius);
    Stroke(p, border, colour, 6);
    QPainterPath inner;
    inner.addRoundedRect(QRectF(-bw / 2 + 9, -bh / 2 + 9, bw - 18, bh - 18), 2 * skin::CornerRadius,
                         2 * skin::CornerRadius);
    Stroke(p, inner, colour, 2);
    QFont font(QString::fromLatin1(skin::FontName));
    font.setBold(true);
    font.setPixelSize(int(bh * 0.46));
    font.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    QPainterPath text;
    const QString s = QString::fromLatin1(word);
    text.addText(0, 0, font, s);
    const QRectF tb = text.boundingRect();
    text.translate(-tb.center());
    Paint(p, text, colour);
    return img;
}

} // namespace

bool SaveWatermarkPresets(const std::string& out) {
    bool ok = QDir().mkpath(QString::fromStdString(out + "/Example"));
    ok = Save(ArrowCurved(), out, "Example/arrow_curved") && ok;
    ok = Save(ArrowRight(), out, "Example/arrow_right") && ok;
    ok = Save(FrameCorners(), out, "Example/frame_corners") && ok;
    ok = Save(FrameRounded(), out, "Example/frame_rounded") && ok;
    ok = Save(Circle(), out, "Example/shape_circle") && ok;
    ok = Save(Star(), out, "Example/shape_star") && ok;
    ok = Save(Stamp("SAMPLE", skin::TextMain, 320, 150, -8), out, "Example/stamp_sample") && ok;
    ok = Save(Stamp("PREVIEW", skin::Accent, 360, 150, 0), out, "Example/stamp_preview") && ok;
    ok = Save(Stamp("HD", skin::TextMain, 170, 130, 0), out, "Example/stamp_hd") && ok;
    return ok;
}

} // namespace pictures
