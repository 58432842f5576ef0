// The trim window's pictures: its background with the player's well and the
// clip list's frame, the track's groove, the start and end handles (a
// bracket each), the playhead (a small triangle pointing at the track), the
// selection between the handles and the play-selection button (a play
// triangle between two brackets).
#include "resources/PictureKit.h"

#include <QPainterPath>

namespace pictures {

namespace {

QImage TrimWindowBackground() {
    QImage img = Background(1001, 580);
    QPainter p(&img);
    p.fillRect(QRect(265, 42, 470, 280), Rgb(0x000000));
    p.setPen(QPen(Rgb(skin::Border), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRect(3, 409, 986, 118));
    return img;
}

QImage TrimHandle(bool start) {
    QImage img = Transparent(13, 26);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Rgb(skin::AccentHover));
    p.drawRoundedRect(QRectF(0.5, 0.5, 12, 25), 3, 3);
    p.setPen(QPen(Rgb(skin::TextMain), 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    const double x0 = start ? 8 : 5, x1 = start ? 5 : 8;
    QPainterPath b;
    b.moveTo(x0, 6);
    b.lineTo(x1, 6);
    b.lineTo(x1, 20);
    b.lineTo(x0, 20);
    p.drawPath(b);
    return img;
}

QImage TrimKnob() {
    QImage img = Transparent(13, 9);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Rgb(skin::TextMain));
    DrawClosedPath(p, {QPointF(0.5, 0.5), QPointF(12.5, 0.5), QPointF(6.5, 8.5)});
    return img;
}

void PlaySelectionFace(QPainter& p, QRectF r, int k) {
    const QColor mark = RoundFace(p, r, k, 2, FaceColour(k));
    const QPointF c = r.center();
    DrawClosedPath(p, {c + QPointF(-3, -5), c + QPointF(5, 0), c + QPointF(-3, 5)});
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(mark, 1.6));
    p.drawPolyline(QPolygonF({c + QPointF(-7, -7), c + QPointF(-9, -7), c + QPointF(-9, 7), c + QPointF(-7, 7)}));
    p.drawPolyline(QPolygonF({c + QPointF(7, -7), c + QPointF(9, -7), c + QPointF(9, 7), c + QPointF(7, 7)}));
}

} // namespace

bool SaveTrimPictures(const std::string& out) {
    bool ok = true;
    ok = Save(TrimWindowBackground(), out, "trim_imgback") && ok;
    ok = Save(TrimHandle(true), out, "trim_left") && ok;
    ok = Save(TrimHandle(false), out, "trim_right") && ok;
    ok = Save(TrimKnob(), out, "trim_knob") && ok;
    QImage bar(8, 26, QImage::Format_ARGB32);
    bar.fill(Rgb(skin::Accent, 150));
    ok = Save(bar, out, "trim_bar") && ok;
    QImage groove(8, 6, QImage::Format_RGB32);
    groove.fill(Rgb(skin::Border));
    ok = Save(groove, out, "trim_groove") && ok;
    ok = Save(Strip(32, 32, PlaySelectionFace), out, "trim_playsel_strip") && ok;
    return ok;
}

} // namespace pictures
