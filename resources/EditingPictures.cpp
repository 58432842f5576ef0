// The editing windows' pictures: the rotate window's background with its
// two preview wells and the seek track, its four toggles (a quarter turn
// either way, the two mirrors: a picture frame with the movement's arrow),
// the preview's play and pause buttons, knob and played part, which the
// editing windows share, the crop window's background, its option buttons,
// aspect button and four arrows, and the merge window's background, tiles,
// bars, arrows and merged-row icon.
#include "resources/PictureKit.h"

#include <cmath>

namespace pictures {

namespace {

QPen ToggleMarkPen(int k, double w = 2.4) {
    return QPen(Rgb(k == 3 ? skin::TextDisabled : skin::TextMain), w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// The rotate window: title band, the two 494 x 278 wells at y 53 and the
// seek track from x 206 to 967 (the knob's 746-pixel run plus its width).
QImage RotateWindowBackground() {
    QImage img = Background(1000, 580);
    QPainter p(&img);
    p.fillRect(QRect(0, 53, 494, 278), Rgb(0x000000));
    p.fillRect(QRect(506, 53, 494, 278), Rgb(0x000000));
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Rgb(skin::Border));
    p.drawRoundedRect(QRectF(206, 377, 761, 5), 2.5, 2.5);
    return img;
}

// A toggle: the option face with a small picture frame (a sun in its
// corner shows which way up it is) and the action's arrow.
void ToggleMark(QPainter& p, QRectF r, int k, char mark) {
    ToggleFace(p, r, k);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c = r.center();
    const QRectF frame(c.x() - 18, c.y() - 13, 36, 26);
    p.setPen(ToggleMarkPen(k, 1.6));
    p.setBrush(Rgb(k == 3 ? skin::Panel : skin::PanelRaised));
    p.drawRoundedRect(frame, 2, 2);
    p.setPen(Qt::NoPen);
    p.setBrush(Rgb(k == 3 ? skin::TextDisabled : 0xF2C14E));
    p.drawEllipse(QPointF(frame.left() + 8, frame.top() + 7), 3.5, 3.5);
    p.setPen(ToggleMarkPen(k));
    p.setBrush(Qt::NoBrush);
    auto head = [&](QPointF tip, double angle) {
        const double a1 = angle + 2.5, a2 = angle - 2.5;
        p.drawLine(tip, tip + QPointF(7 * std::cos(a1), 7 * std::sin(a1)));
        p.drawLine(tip, tip + QPointF(7 * std::cos(a2), 7 * std::sin(a2)));
    };
    switch (mark) {
    case 'l': // a quarter turn counter-clockwise: an arc over the frame, arrow at its left end
    case 'r': {
        const QRectF arc(c.x() - 26, c.y() - 32, 52, 40);
        p.drawArc(arc, 30 * 16, 120 * 16);
        const double a = (mark == 'l' ? 150 : 30) * M_PI / 180;
        const QPointF end(c.x() + 26 * std::cos(a), c.y() - 12 - 20 * std::sin(a));
        head(end, mark == 'l' ? -M_PI / 2 + 0.6 : -M_PI / 2 - 0.6 + M_PI);
        break;
    }
    case 'h': // mirror left-right: a double arrow across, a dashed axis
        p.drawLine(QPointF(c.x() - 30, c.y() + 22), QPointF(c.x() + 30, c.y() + 22));
        head(QPointF(c.x() - 30, c.y() + 22), 0);
        head(QPointF(c.x() + 30, c.y() + 22), M_PI);
        p.setPen(QPen(Rgb(k == 3 ? skin::TextDisabled : skin::AccentHover), 1.4, Qt::DashLine));
        p.drawLine(QPointF(c.x(), c.y() - 20), QPointF(c.x(), c.y() + 16));
        break;
    default: // mirror top-bottom: a double arrow down the side, a dashed axis
        p.drawLine(QPointF(c.x() + 28, c.y() - 18), QPointF(c.x() + 28, c.y() + 18));
        head(QPointF(c.x() + 28, c.y() - 18), M_PI / 2);
        head(QPointF(c.x() + 28, c.y() + 18), -M_PI / 2);
        p.setPen(QPen(Rgb(k == 3 ? skin::TextDisabled : skin::AccentHover), 1.4, Qt::DashLine));
        p.drawLine(QPointF(c.x() - 22, c.y()), QPointF(c.x() + 20, c.y()));
        break;
    }
}

// Play and pause: a round accent face with the mark.
void PreviewPlayerFace(QPainter& p, QRectF r, int k, bool play) {
    RoundFace(p, r, k, 2, FaceColour(k));
    const QPointF c = r.center();
    if (play) {
        DrawClosedPath(p, {c + QPointF(-4, -7), c + QPointF(7, 0), c + QPointF(-4, 7)});
    } else {
        p.drawRect(QRectF(c.x() - 6, c.y() - 7, 4, 14));
        p.drawRect(QRectF(c.x() + 2, c.y() - 7, 4, 14));
    }
}

QImage SeekKnob(int size) {
    return KnobDisc(Transparent(size, size), 1, 1.5);
}

// The merge window: its background with the strip's and the bars' wells,
// the clip tiles (normal, selected), the bars (normal, selected), the
// arrows that scroll a bar and the merged row's icon.
QImage MergeWindowBackground() {
    QImage img = Background(1000, 580);
    QPainter p(&img);
    p.fillRect(QRect(8, 72, 958, 186), Rgb(skin::PanelRaised));
    p.fillRect(QRect(8, 72 + 264, 969, 204), Rgb(0x181C26));
    return img;
}

QImage MergeTile(bool selected) {
    QImage img(74, 58, QImage::Format_RGB32);
    img.fill(Rgb(selected ? 0xE8F0FC : skin::Border));
    QPainter p(&img);
    p.setPen(QPen(Rgb(selected ? skin::AccentHover : skin::Border), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(1, 1, 72, 56));
    p.fillRect(QRect(7, 2, 60, 40), Rgb(0x000000));
    return img;
}

QImage MergeBar(bool selected) {
    QImage img(969, 62, QImage::Format_RGB32);
    img.fill(Rgb(selected ? skin::AccentDown : skin::PanelRaised));
    QPainter p(&img);
    p.setPen(QPen(Rgb(selected ? skin::AccentHover : skin::Border), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(1, 1, 967, 60), 4, 4);
    return img;
}

void MergeArrowFace(QPainter& p, QRectF r, int k, bool right) {
    RoundFace(p, r, k, 6, FaceColour(k));
    const QPointF c = r.center();
    const double s = right ? 1 : -1;
    DrawClosedPath(p, {c + QPointF(-5 * s, -9), c + QPointF(7 * s, 0), c + QPointF(-5 * s, 9)});
}

// The crop window: the rotate window's wells and track, and a panel for
// the size and arrow controls.
QImage CropWindowBackground() {
    QImage img = RotateWindowBackground();
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Rgb(skin::Border), 1));
    p.setBrush(Rgb(skin::PanelRaised));
    p.drawRoundedRect(QRectF(20.5, 404.5, 959, 108), 6, 6);
    return img;
}

// An option of a pair: a round mark, filled when chosen, and room for the
// caption on its right.
void RadioFace(QPainter& p, QRectF r, int k) {
    p.fillRect(r, Rgb(skin::PanelRaised));
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF ring(r.x() + 4, r.y() + (r.height() - 18) / 2, 18, 18);
    p.setPen(QPen(Rgb(k == 1 ? skin::AccentHover : k == 3 ? skin::Disabled : skin::Border), 1.6));
    p.setBrush(Rgb(skin::Panel));
    p.drawEllipse(ring);
    if (k == 2) {
        p.setPen(Qt::NoPen);
        p.setBrush(Rgb(skin::Accent));
        p.drawEllipse(ring.adjusted(4.5, 4.5, -4.5, -4.5));
    }
}

// The aspect button: a face with a small down chevron at its right end.
void AspectFace(QPainter& p, QRectF r, int k) {
    Rounded(p, r.adjusted(1, 1, -1, -1),
            k == 3   ? skin::Panel
            : k == 0 ? skin::Panel
                     : FaceColour(k),
            k == 3 ? skin::Disabled : skin::Accent);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Rgb(k == 3 ? skin::TextDisabled : skin::TextMain), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF c(r.right() - 14, r.center().y());
    p.drawLine(c + QPointF(-4, -2), c + QPointF(0, 2));
    p.drawLine(c + QPointF(0, 2), c + QPointF(4, -2));
}

// An arrow button: a small square face with a triangle pointing d (0 left,
// 1 up, 2 right, 3 down).
void CropArrowFace(QPainter& p, QRectF r, int k, int d) {
    Rounded(p, r.adjusted(1, 1, -1, -1), k == 0 ? skin::Panel : FaceColour(k), skin::Border);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Rgb(k == 3 ? skin::TextDisabled : skin::TextMain));
    const QPointF c = r.center();
    const QPointF tip[] = {{-5, 0}, {0, -5}, {5, 0}, {0, 5}};
    const QPointF side[] = {{3, 0}, {0, 3}, {-3, 0}, {0, -3}};
    const QPointF across(tip[d].y() != 0 ? 5 : 0, tip[d].x() != 0 ? 5 : 0);
    DrawClosedPath(p, {c + tip[d], c + side[d] + across, c + side[d] - across});
}

QImage MergeIcon() {
    QImage img(170, 112, QImage::Format_RGB32);
    img.fill(Rgb(skin::Panel));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 3; ++i) {
        const QRectF r(22 + i * 44, 30 + (i % 2) * 8, 38, 44);
        Rounded(p, r, i == 1 ? skin::Accent : skin::PanelRaised, skin::AccentHover);
    }
    p.setPen(QPen(Rgb(skin::TextMain), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(30, 92), QPointF(140, 92));
    return img;
}

// The watermark window: the preview's well (503 x 294 at 248, 34) and the
// seek track under it.
QImage WatermarkWindowBackground() {
    QImage img = Background(1000, 580);
    QPainter p(&img);
    p.fillRect(QRect(248, 34, 503, 294), Rgb(0x000000));
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Rgb(skin::Border));
    p.drawRoundedRect(QRectF(206, 425, 761, 5), 2.5, 2.5);
    return img;
}

// The cursor that turns a watermark: a round arrow, white with a dark edge.
QImage RotateCursor() {
    QImage img = Transparent(32, 32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    for (int pass = 0; pass < 2; ++pass) {
        p.setPen(QPen(pass == 0 ? QColor(0, 0, 0) : QColor(255, 255, 255), pass == 0 ? 5 : 2.4, Qt::SolidLine,
                      Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(6, 6, 20, 20), 60 * 16, 280 * 16);
        p.drawLine(QPointF(21, 4.5), QPointF(22, 10.5));
        p.drawLine(QPointF(22, 10.5), QPointF(16, 11));
    }
    return img;
}

} // namespace

bool SaveEditingPictures(const std::string& out) {
    bool ok = true;
    ok = Save(RotateWindowBackground(), out, "rotate_imgback") && ok;
    const struct {
        const char* name;
        char mark;
    } toggles[] = {
        {"rotate_ccw_strip", 'l'}, {"rotate_cw_strip", 'r'}, {"rotate_hflip_strip", 'h'}, {"rotate_vflip_strip", 'v'}};
    for (const auto& t : toggles)
        ok =
            Save(Strip(116, 84, [&](QPainter& p, QRectF r, int k) { ToggleMark(p, r, k, t.mark); }), out, t.name) && ok;
    ok = Save(Strip(32, 32, [](QPainter& p, QRectF r, int k) { PreviewPlayerFace(p, r, k, true); }), out,
              "edit_play_strip") &&
         ok;
    ok = Save(Strip(32, 32, [](QPainter& p, QRectF r, int k) { PreviewPlayerFace(p, r, k, false); }), out,
              "edit_pause_strip") &&
         ok;
    ok = Save(SeekKnob(15), out, "edit_knob") && ok;
    QImage played(8, 5, QImage::Format_RGB32);
    played.fill(Rgb(skin::Accent));
    ok = Save(played, out, "edit_track_played") && ok;
    ok = Save(MergeWindowBackground(), out, "merge_imgback") && ok;
    ok = Save(MergeTile(false), out, "merge_tile") && ok;
    ok = Save(MergeTile(true), out, "merge_tile_selected") && ok;
    ok = Save(MergeBar(false), out, "merge_bar") && ok;
    ok = Save(MergeBar(true), out, "merge_bar_selected") && ok;
    ok = Save(Strip(50, 50, [](QPainter& p, QRectF r, int k) { MergeArrowFace(p, r, k, true); }), out,
              "merge_right_strip") &&
         ok;
    ok = Save(Strip(50, 50, [](QPainter& p, QRectF r, int k) { MergeArrowFace(p, r, k, false); }), out,
              "merge_left_strip") &&
         ok;
    ok = Save(MergeIcon(), out, "merge_icon") && ok;
    ok = Save(Strip(130, 34, ButtonFace), out, "merge_button_strip") && ok;
    ok = Save(CropWindowBackground(), out, "crop_imgback") && ok;
    ok = Save(Strip(200, 28, RadioFace), out, "crop_radio_strip") && ok;
    ok = Save(Strip(110, 28, AspectFace), out, "crop_aspect_strip") && ok;
    const char* arrows[] = {"crop_left_strip", "crop_up_strip", "crop_right_strip", "crop_down_strip"};
    for (int d = 0; d < 4; ++d)
        ok =
            Save(Strip(25, 25, [d](QPainter& p, QRectF r, int k) { CropArrowFace(p, r, k, d); }), out, arrows[d]) && ok;
    ok = Save(WatermarkWindowBackground(), out, "water_imgback") && ok;
    ok = Save(Background(328, 383), out, "water_text_imgback") && ok;
    ok = Save(RotateCursor(), out, "water_rotate_cursor") && ok;
    return ok;
}

} // namespace pictures
