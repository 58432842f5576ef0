// The subtitle choice dialog's pictures: its background and the two choice
// buttons (four frames each: normal, hover, down = chosen, disabled). Both
// show a small screen with a landscape; "keep" shows the subtitles as
// separate tracks beside it, "draw" shows them written into the picture.
#include "resources/PictureKit.h"

#include <QLinearGradient>
#include <QPainterPath>

namespace pictures {

namespace {

constexpr int ChoiceW = 420, ChoiceH = 200;

// The screen: sky, a hill and a sun; dimmed in the disabled frame.
void Screen(QPainter& p, QRectF s, int k) {
    const bool off = k == 3;
    QLinearGradient sky(s.topLeft(), s.bottomLeft());
    sky.setColorAt(0, Rgb(off ? 0x4A5060 : 0x3A6EA8));
    sky.setColorAt(1, Rgb(off ? 0x5A6070 : 0x8FB8E0));
    p.setPen(Qt::NoPen);
    p.setBrush(sky);
    p.drawRect(s);
    p.setBrush(Rgb(off ? 0x6A7080 : 0xF2C14E));
    p.drawEllipse(QPointF(s.right() - 36, s.top() + 26), 12, 12);
    QPainterPath hill;
    hill.moveTo(s.left(), s.bottom());
    hill.lineTo(s.left(), s.bottom() - 30);
    hill.cubicTo(s.left() + 60, s.bottom() - 62, s.left() + 110, s.bottom() - 20, s.right(), s.bottom() - 44);
    hill.lineTo(s.right(), s.bottom());
    hill.closeSubpath();
    p.setBrush(Rgb(off ? 0x40464F : 0x3E8E5A));
    p.drawPath(hill);
    p.setPen(QPen(Rgb(off ? skin::Disabled : skin::Border), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRect(s);
}

// A subtitle line: light text bars with a dark edge.
void TextBar(QPainter& p, QRectF b, int k) {
    p.setPen(QPen(Rgb(0x101010), 2));
    p.setBrush(Rgb(k == 3 ? skin::TextDisabled : skin::TextMain));
    p.drawRoundedRect(b, 3, 3);
}

void ChoiceFrame(QPainter& p, QRectF r, int k) {
    ToggleFace(p, r, k);
    // The chosen frame carries a tick in its corner.
    if (k == 2) {
        QRectF box(r.right() - 34, r.top() + 12, 22, 22);
        Rounded(p, box, skin::Accent, skin::TextMain);
        QPainterPath tick;
        tick.moveTo(box.x() + 5, box.y() + 11);
        tick.lineTo(box.x() + 9, box.y() + 16);
        tick.lineTo(box.x() + 17, box.y() + 6);
        p.setPen(QPen(Rgb(skin::TextMain), 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(tick);
    }
}

void KeepFace(QPainter& p, QRectF r, int k) {
    ChoiceFrame(p, r, k);
    const QRectF s(r.x() + 40, r.y() + 44, 200, 112);
    Screen(p, s, k);
    // Three subtitle tracks beside the screen, the first one chosen.
    for (int i = 0; i < 3; ++i) {
        const QRectF row(r.x() + 268, r.y() + 58 + i * 30, 110, 22);
        Rounded(p, row, k == 3 ? skin::Panel : skin::Border, k == 3 ? skin::Disabled : skin::TextQuiet);
        const QRectF box(row.x() + 4, row.y() + 4, 14, 14);
        Rounded(p, box, i == 0 && k != 3 ? skin::Accent : skin::Panel, k == 3 ? skin::Disabled : skin::TextQuiet);
        p.fillRect(QRectF(row.x() + 26, row.y() + 9, 70 - 14 * i, 4),
                   Rgb(k == 3 ? skin::TextDisabled : skin::TextQuiet));
    }
    // The link between the screen and its tracks.
    p.setPen(QPen(Rgb(k == 3 ? skin::Disabled : skin::AccentHover), 2, Qt::DashLine));
    p.drawLine(QPointF(s.right() + 2, s.center().y()), QPointF(r.x() + 266, s.center().y()));
}

void DrawFace(QPainter& p, QRectF r, int k) {
    ChoiceFrame(p, r, k);
    const QRectF s(r.x() + 90, r.y() + 40, 240, 124);
    Screen(p, s, k);
    TextBar(p, QRectF(s.x() + 40, s.bottom() - 40, s.width() - 80, 12), k);
    TextBar(p, QRectF(s.x() + 64, s.bottom() - 22, s.width() - 128, 12), k);
}

} // namespace

bool SaveSubtitlePictures(const std::string& out) {
    bool ok = true;
    ok = Save(Background(1000, 550), out, "sub_type_imgback") && ok;
    ok = Save(Strip(ChoiceW, ChoiceH, KeepFace), out, "sub_keep_strip") && ok;
    ok = Save(Strip(ChoiceW, ChoiceH, DrawFace), out, "sub_draw_strip") && ok;
    return ok;
}

} // namespace pictures
