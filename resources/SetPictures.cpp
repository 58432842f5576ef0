// The output-parameter dialog's pictures: its background (title band, the
// video and audio groups), the value buttons with their drop-down mark, the
// custom switches, the quality and volume tracks, the knob and the bottom
// buttons. The back window's "set_back" is drawn with the other shadows.
#include "resources/PictureKit.h"

#include <QPainterPath>
#include <QPen>

namespace pictures {

namespace {

// A value button: the option face with a small drop-down mark on its right.
void ValueFace(QPainter& p, QRectF r, int k) {
    ToggleFace(p, r, k);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Rgb(k == 3 ? skin::TextDisabled : skin::TextMain), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF c(r.right() - 12, r.center().y());
    p.drawLine(c + QPointF(-4, -2), c + QPointF(0, 2));
    p.drawLine(c + QPointF(0, 2), c + QPointF(4, -2));
}

// A track: a rounded groove with a tick at each step.
QImage Track(int w, int h, int steps, int stepWidth) {
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(Rgb(skin::Panel));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    Rounded(p, QRectF(4, h / 2.0 - 3, w - 8, 6), skin::PanelRaised, skin::Border);
    p.setPen(QPen(Rgb(skin::Border), 2));
    for (int i = 0; i < steps; ++i) {
        const double x = 10 + i * stepWidth;
        p.drawLine(QPointF(x, h / 2.0 - 8), QPointF(x, h / 2.0 - 4));
    }
    return img;
}

QImage Knob(int size) {
    QImage img(size, size, QImage::Format_ARGB32);
    img.fill(Rgb(skin::Panel));
    return KnobDisc(img, 2, 2);
}

QImage SetBackground() {
    QImage img = Background(814, 695);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // The video and audio groups.
    Rounded(p, QRectF(20, 56, 774, 366), skin::Panel, skin::Border);
    Rounded(p, QRectF(20, 490, 774, 160), skin::Panel, skin::Border);
    p.fillRect(QRect(36, 94, 742, 1), Rgb(skin::Border));
    p.fillRect(QRect(36, 528, 742, 1), Rgb(skin::Border));
    // The bottom band under the buttons.
    p.fillRect(QRect(1, 662, 812, 32), Rgb(skin::PanelRaised));
    p.fillRect(QRect(1, 662, 812, 1), Rgb(skin::Border));
    return img;
}

} // namespace

bool SaveSetPictures(const std::string& out) {
    bool ok = Save(SetBackground(), out, "set_imgback");
    ok = Save(Strip(294, 22, ValueFace), out, "set_value_strip") && ok;
    ok = Save(Strip(194, 22, ValueFace), out, "set_value_short_strip") && ok;
    ok = Save(Strip(166, 22, ValueFace), out, "set_value_small_strip") && ok;
    ok = Save(Strip(130, 23, CheckFace), out, "set_custom_strip") && ok;
    ok = Save(Strip(24, 23, CheckFace), out, "set_custom_small_strip") && ok;
    ok = Save(Strip(108, 22, ButtonFace), out, "set_button_strip") && ok;
    ok = Save(Strip(140, 22, ButtonFace), out, "set_saveas_strip") && ok;
    ok = Save(Track(374, 20, 3, 177), out, "set_track_strip") && ok;
    ok = Save(Track(201, 20, 3, 90), out, "set_volume_track") && ok;
    ok = Save(Knob(20), out, "set_knob") && ok;
    return ok;
}

} // namespace pictures
