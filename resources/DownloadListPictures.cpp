// The download list window's pictures: its background, the two row
// pictures (a light card with the thumbnail's well on the left; the
// selected one with an accent edge), the row icons (remove and rename, two
// frames each: normal, hovered; the remaining-time clock; retry, normal and
// hovered), the push buttons of the list and the end-menu button.
#include "resources/PictureKit.h"

#include <QPainterPath>

namespace pictures {

namespace {

constexpr int RowW = 1139, RowH = 116;
constexpr uint32_t RowFill = 0xF1F1F1, RowLine = 0xD9D9D9, Well = 0x2A2F3A, AccentEdge = 0x00A2FF;

QImage Row(bool selected) {
    QImage img(RowW, RowH, QImage::Format_RGB32);
    img.fill(Rgb(selected ? 0xE4F1FB : RowFill));
    QPainter p(&img);
    // The thumbnail's well (the thumbnail covers it when the row has one).
    p.fillRect(QRect(0, 0, 170, 113), Rgb(Well));
    p.setPen(QPen(Rgb(0x6A7282), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath play;
    play.moveTo(72, 38);
    play.lineTo(72, 76);
    play.lineTo(104, 57);
    play.closeSubpath();
    p.drawPath(play);
    p.setRenderHint(QPainter::Antialiasing, false);
    // The separator under the row, and the selected row's edge.
    p.fillRect(QRect(0, RowH - 3, RowW, 3), Rgb(RowLine));
    if (selected) p.fillRect(QRect(RowW - 4, 0, 4, RowH - 3), Rgb(AccentEdge));
    return img;
}

// Two frames of s x s side by side: normal and hovered.
QImage TwoFrames(int s, const std::function<void(QPainter&, QRectF, bool)>& face) {
    QImage img = Transparent(2 * s, s);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    for (int k = 0; k < 2; ++k)
        face(p, QRectF(k * s, 0, s, s), k == 1);
    return img;
}

void CrossIcon(QPainter& p, QRectF r, bool hot) {
    p.setPen(Qt::NoPen);
    p.setBrush(Rgb(hot ? 0xE0464E : 0xA0A0A0));
    p.drawEllipse(r.adjusted(0.5, 0.5, -0.5, -0.5));
    p.setPen(QPen(Rgb(0xFFFFFF), 1.6, Qt::SolidLine, Qt::RoundCap));
    const QRectF c = r.adjusted(4.5, 4.5, -4.5, -4.5);
    p.drawLine(c.topLeft(), c.bottomRight());
    p.drawLine(c.topRight(), c.bottomLeft());
}

void PencilIcon(QPainter& p, QRectF r, bool hot) {
    const QColor c = Rgb(hot ? AccentEdge : 0x808080);
    p.setPen(QPen(c, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    QPainterPath pen;
    const double x = r.x(), y = r.y();
    pen.moveTo(x + 4, y + 16);
    pen.lineTo(x + 5, y + 12);
    pen.lineTo(x + 14, y + 3);
    pen.lineTo(x + 17, y + 6);
    pen.lineTo(x + 8, y + 15);
    pen.closeSubpath();
    p.drawPath(pen);
    p.drawLine(QPointF(x + 12, y + 5), QPointF(x + 15, y + 8));
    p.drawLine(QPointF(x + 3, y + 18), QPointF(x + 17, y + 18));
}

QImage Clock() {
    QImage img = Transparent(18, 18);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Rgb(0x505050), 1.4));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(1.5, 1.5, 15, 15));
    p.setPen(QPen(Rgb(0x505050), 1.4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(9, 9), QPointF(9, 4.5));
    p.drawLine(QPointF(9, 9), QPointF(12.5, 10.5));
    return img;
}

QImage Retry(bool hot) {
    QImage img = Transparent(18, 18);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor c = Rgb(hot ? AccentEdge : 0xE07A1F);
    p.setPen(QPen(c, 2, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(2.5, 2.5, 13, 13), 60 * 16, 290 * 16);
    // The arrow head at the arc's start.
    QPainterPath head;
    head.moveTo(10.5, 0.5);
    head.lineTo(15.5, 3.5);
    head.lineTo(10.5, 7.0);
    head.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPath(head);
    return img;
}

// The end-menu button: a small flag on the accent face.
void EndMenuFace(QPainter& p, QRectF r, int k) {
    ButtonFace(p, r, k);
    p.setPen(QPen(Rgb(k == 3 ? skin::TextDisabled : skin::TextMain), 2, Qt::SolidLine, Qt::RoundCap));
    const double x = r.x() + r.width() / 2 - 6, y = r.y() + 8;
    p.drawLine(QPointF(x, y), QPointF(x, y + 17));
    QPainterPath flag;
    flag.moveTo(x + 1, y);
    flag.lineTo(x + 13, y + 4);
    flag.lineTo(x + 1, y + 9);
    flag.closeSubpath();
    p.setBrush(Rgb(k == 3 ? skin::TextDisabled : skin::TextMain));
    p.setPen(Qt::NoPen);
    p.drawPath(flag);
}

// The end menu's panel: a raised card with an outline.
QImage EndMenuPanel() {
    QImage img(190, 236, QImage::Format_RGB32);
    img.fill(Rgb(skin::PanelRaised));
    QPainter p(&img);
    p.setPen(Rgb(skin::Border));
    p.drawRect(QRect(0, 0, img.width() - 1, img.height() - 1));
    p.fillRect(QRect(10, 38, img.width() - 20, 1), Rgb(skin::Border));
    return img;
}

} // namespace

bool SaveDownloadListPictures(const std::string& out) {
    bool ok = true;
    ok = Save(Background(1160, 660), out, "download_imgback") && ok;
    ok = Save(Row(false), out, "download_row") && ok;
    ok = Save(Row(true), out, "download_row_selected") && ok;
    ok = Save(TwoFrames(15, CrossIcon), out, "download_close") && ok;
    ok = Save(TwoFrames(20, PencilIcon), out, "download_rename") && ok;
    ok = Save(Clock(), out, "download_time") && ok;
    ok = Save(Retry(false), out, "download_retry") && ok;
    ok = Save(Retry(true), out, "download_retry_hot") && ok;
    ok = Save(Strip(200, 40, ButtonFace), out, "download_button_strip") && ok;
    ok = Save(Strip(48, 40, EndMenuFace), out, "download_end_strip") && ok;
    ok = Save(EndMenuPanel(), out, "download_endmenu_panel") && ok;
    return ok;
}

} // namespace pictures
