// The converter window's own pictures: its background (title band, the
// task list's well, the side panel and the bottom bar), its button strips
// and the end-action panel's rows. The profile tiles and the menu's tab
// pictures are drawn elsewhere.
#include "resources/PictureKit.h"

#include <QPainterPath>
#include <QPen>

#include <cmath>

namespace pictures {

namespace {

// A quiet face (tool buttons on the panel): transparent-looking panel face,
// outlined on hover, accent when pressed.
void QuietFace(QPainter& p, QRectF r, int k) {
    const uint32_t fill = k == 2 ? skin::AccentDown : k == 1 ? skin::Border : skin::PanelRaised;
    Rounded(p, r.adjusted(1, 1, -1, -1), k == 3 ? skin::Panel : fill, k == 1 ? skin::AccentHover : skin::Border);
}

QPen MarkPen(int k, double w = 2) {
    return QPen(Rgb(k == 3 ? skin::TextDisabled : skin::TextMain), w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// The title buttons: a minimise bar or a close cross on the panel.
void TitleFace(QPainter& p, QRectF r, int k, bool close) {
    p.fillRect(r, Rgb(k == 2 ? skin::AccentDown : k == 1 ? skin::Border : skin::PanelRaised));
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(MarkPen(k));
    const QPointF c = r.center();
    if (close) {
        p.drawLine(c + QPointF(-6, -6), c + QPointF(6, 6));
        p.drawLine(c + QPointF(-6, 6), c + QPointF(6, -6));
    } else {
        p.drawLine(c + QPointF(-7, 5), c + QPointF(7, 5));
    }
}

// An accent push button with a mark on its left (the caption is the
// control's): plus, folder, broom, two joined boxes.
void MarkedFace(QPainter& p, QRectF r, int k, char mark) {
    ButtonFace(p, r, k);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(MarkPen(k));
    p.setBrush(Qt::NoBrush);
    const QPointF c(r.x() + 20, r.center().y());
    switch (mark) {
    case '+':
        p.drawLine(c + QPointF(-7, 0), c + QPointF(7, 0));
        p.drawLine(c + QPointF(0, -7), c + QPointF(0, 7));
        break;
    case 'f': {
        QPainterPath f;
        f.moveTo(c + QPointF(-8, -6));
        f.lineTo(c + QPointF(-3, -6));
        f.lineTo(c + QPointF(-1, -4));
        f.lineTo(c + QPointF(8, -4));
        f.lineTo(c + QPointF(8, 7));
        f.lineTo(c + QPointF(-8, 7));
        f.closeSubpath();
        p.drawPath(f);
        break;
    }
    case 'x':
        p.drawRect(QRectF(c.x() - 6, c.y() - 5, 12, 12));
        p.drawLine(c + QPointF(-8, -7), c + QPointF(8, -7));
        p.drawLine(c + QPointF(-2, -9), c + QPointF(2, -9));
        break;
    case 'm':
        p.drawRect(QRectF(c.x() - 9, c.y() - 5, 8, 10));
        p.drawRect(QRectF(c.x() + 1, c.y() - 5, 8, 10));
        break;
    default:
        break;
    }
}

// The arrow beside Add Files: a small downward triangle.
void ArrowFace(QPainter& p, QRectF r, int k) {
    ButtonFace(p, r, k);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Rgb(k == 3 ? skin::TextDisabled : skin::TextMain));
    const QPointF c = r.center();
    QPainterPath t;
    t.moveTo(c + QPointF(-5, -2));
    t.lineTo(c + QPointF(5, -2));
    t.lineTo(c + QPointF(0, 4));
    t.closeSubpath();
    p.drawPath(t);
}

// Small tool buttons of the bottom bar: choose (three dots), open (folder),
// compression (a gauge), end actions (a power mark).
void ToolMark(QPainter& p, QRectF r, int k, char mark) {
    QuietFace(p, r, k);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(MarkPen(k, 1.6));
    p.setBrush(Qt::NoBrush);
    const QPointF c = r.center();
    switch (mark) {
    case '.':
        for (int i = -1; i <= 1; ++i)
            p.drawPoint(c + QPointF(i * 4, 1));
        break;
    case 'f':
        p.drawRect(QRectF(c.x() - 7, c.y() - 4, 14, 9));
        p.drawLine(c + QPointF(-7, -4), c + QPointF(-3, -7));
        break;
    case 'g':
        p.drawArc(QRectF(c.x() - 7, c.y() - 6, 14, 14), 0, 180 * 16);
        p.drawLine(c + QPointF(0, 1), c + QPointF(4, -4));
        break;
    case 'p':
        p.drawArc(QRectF(c.x() - 8, c.y() - 7, 16, 16), 120 * 16, 300 * 16);
        p.drawLine(c + QPointF(0, -9), c + QPointF(0, 0));
        break;
    default:
        break;
    }
}

// Run: a large accent button with a play mark on the left.
void RunFace(QPainter& p, QRectF r, int k, bool stop) {
    ButtonFace(p, r, k);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Rgb(k == 3 ? skin::TextDisabled : skin::TextMain));
    const QPointF c(r.x() + 34, r.center().y());
    if (stop) {
        p.drawRoundedRect(QRectF(c.x() - 9, c.y() - 9, 18, 18), 3, 3);
    } else {
        QPainterPath t;
        t.moveTo(c + QPointF(-8, -11));
        t.lineTo(c + QPointF(-8, 11));
        t.lineTo(c + QPointF(11, 0));
        t.closeSubpath();
        p.drawPath(t);
    }
}

// A row of the end-action panel: the panel's face, a radio mark on the
// left, ticked in the down frame.
void EndRowFace(QPainter& p, QRectF r, int k) {
    p.fillRect(r, Rgb(k == 1 ? skin::Border : skin::PanelRaised));
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF dot(r.x() + 10, r.center().y() - 7, 14, 14);
    p.setPen(QPen(Rgb(k == 3 ? skin::Disabled : k == 1 ? skin::AccentHover : skin::Border), 1.5));
    p.setBrush(Rgb(skin::Panel));
    p.drawEllipse(dot);
    if (k == 2) {
        p.setPen(Qt::NoPen);
        p.setBrush(Rgb(skin::Accent));
        p.drawEllipse(dot.adjusted(3.5, 3.5, -3.5, -3.5));
    }
}

// The end-action panel's header: a band with a separator below, no mark
// (the header is no choice).
void EndHeadFace(QPainter& p, QRectF r, int) {
    p.fillRect(r, Rgb(skin::Border));
    p.fillRect(QRectF(r.x(), r.bottom() - 1, r.width(), 1), Rgb(skin::Accent));
}

// The quick resolution slider's knob (14 x 14): an accent disc with a
// light ring, on the side panel's face.
QImage SizeKnob() {
    QImage img(14, 14, QImage::Format_RGB32);
    img.fill(Rgb(skin::PanelRaised));
    return KnobDisc(img, 1.25, 1.5);
}

// The window's background: title band, the task list's well, the side
// panel of the profile and quick settings (with the quick resolution
// slider's track: its six stops are the knob's centres, 978 + 32 x p at
// y 476), the bottom bar.
QImage ConverterBackground() {
    QImage img = Background(1160, 660);
    QPainter p(&img);
    // The list's well (the list paints over it) and its scroll bar's track.
    p.fillRect(QRect(0, 83, 960, 516), Rgb(skin::Border));
    // The side panel.
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Rgb(skin::Border), 1));
    p.setBrush(Rgb(skin::PanelRaised));
    p.drawRoundedRect(QRectF(964.5, 92.5, 190, 500), skin::CornerRadius, skin::CornerRadius);
    p.setPen(Qt::NoPen);
    p.setBrush(Rgb(skin::Border));
    p.drawRoundedRect(QRectF(975, 474, 166, 4), 2, 2);
    p.setBrush(Rgb(skin::TextQuiet));
    for (int i = 0; i < 6; ++i)
        p.drawEllipse(QPointF(978 + 32 * i, 476), 2.5, 2.5);
    p.setRenderHint(QPainter::Antialiasing, false);
    // The bottom bar and its folder line's box.
    p.fillRect(QRect(1, 599, 1158, 1), Rgb(skin::Border));
    p.setPen(Rgb(skin::Border));
    p.setBrush(Rgb(skin::PanelRaised));
    p.drawRect(QRect(126, 621, 501, 21));
    return img;
}

} // namespace

bool SaveConverterPictures(const std::string& out) {
    bool ok = true;
    ok = Save(ConverterBackground(), out, "conv_imgback") && ok;
    ok = Save(Strip(29, 29, [](QPainter& p, QRectF r, int k) { TitleFace(p, r, k, false); }), out, "conv_min_strip") &&
         ok;
    ok = Save(Strip(29, 29, [](QPainter& p, QRectF r, int k) { TitleFace(p, r, k, true); }), out, "conv_close_strip") &&
         ok;
    ok = Save(Strip(140, 40, [](QPainter& p, QRectF r, int k) { MarkedFace(p, r, k, '+'); }), out, "conv_add_strip") &&
         ok;
    ok = Save(Strip(24, 40, ArrowFace), out, "conv_arrow_strip") && ok;
    ok = Save(Strip(180, 40, [](QPainter& p, QRectF r, int k) { MarkedFace(p, r, k, 'f'); }), out,
              "conv_folder_strip") &&
         ok;
    ok =
        Save(Strip(103, 40, [](QPainter& p, QRectF r, int k) { MarkedFace(p, r, k, 'x'); }), out, "conv_clear_strip") &&
        ok;
    ok =
        Save(Strip(128, 40, [](QPainter& p, QRectF r, int k) { MarkedFace(p, r, k, 'm'); }), out, "conv_merge_strip") &&
        ok;
    ok = Save(Strip(171, 33, QuietFace), out, "conv_param_strip") && ok;
    // The profile button's look until a profile is shown on it.
    ok = Save(Strip(170, 210, QuietFace), out, "conv_format_strip") && ok;
    ok = Save(Strip(171, 33, QuietFace), out, "conv_hardware_strip") && ok;
    ok = Save(Strip(84, 33, QuietFace), out, "conv_gpu_strip") && ok;
    ok = Save(Strip(207, 60, [](QPainter& p, QRectF r, int k) { RunFace(p, r, k, false); }), out, "conv_run_strip") &&
         ok;
    ok = Save(Strip(207, 60, [](QPainter& p, QRectF r, int k) { RunFace(p, r, k, true); }), out, "conv_cancel_strip") &&
         ok;
    ok = Save(Strip(20, 20, [](QPainter& p, QRectF r, int k) { ToolMark(p, r, k, '.'); }), out, "conv_choose_strip") &&
         ok;
    ok =
        Save(Strip(29, 24, [](QPainter& p, QRectF r, int k) { ToolMark(p, r, k, 'f'); }), out, "conv_open_strip") && ok;
    ok =
        Save(Strip(26, 22, [](QPainter& p, QRectF r, int k) { ToolMark(p, r, k, 'g'); }), out, "conv_compress_strip") &&
        ok;
    ok = Save(Strip(32, 32, [](QPainter& p, QRectF r, int k) { ToolMark(p, r, k, 'p'); }), out, "conv_endmenu_strip") &&
         ok;
    ok = Save(Strip(201, 32, EndRowFace), out, "conv_endrow_strip") && ok;
    ok = Save(Strip(201, 32, EndHeadFace), out, "conv_endhead_strip") && ok;
    ok = Save(SizeKnob(), out, "conv_qc_knob") && ok;
    return ok;
}

} // namespace pictures
