// The play window's pictures on its dark bars ($212121): the title icon, the
// restore, maximise and close buttons, play, pause and stop, the speaker
// on and off, the seek track with its played part and knob (17 x 17), the
// volume track (53 x 3), level and knob (11 x 11) and the resize grip.
#include "resources/PictureKit.h"

namespace pictures {

namespace {

// Ground colour of the button strips, the speaker and the grip. Those pictures are opaque, so
// their edges blend in only where the bar behind them has this same colour.
constexpr uint32_t kPlayBar = 0x212121;

// Frame 3 is the disabled one and gets the dim text colour; the other frames share the main one.
QPen PlayMarkPen(int k, double w = 2) {
    return QPen(Rgb(k == 3 ? skin::TextDisabled : skin::TextMain), w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// A title button: the bar with a hover and down face and its mark.
void PlayTitleFace(QPainter& p, QRectF r, int k, char mark) {
    // Strip has filled the picture with the panel colour, so each frame must first be covered with
    // the bar's own.
    p.fillRect(r, Rgb(kPlayBar));
    p.setRenderHint(QPainter::Antialiasing);
    // Normal and disabled frames keep the bare bar under the mark. The close button takes one red
    // for both hover and down, while the others follow FaceColour.
    if (k == 1 || k == 2) {
        p.setPen(Qt::NoPen);
        p.setBrush(Rgb(mark == 'x' ? 0xC0392B : FaceColour(k)));
        p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 4, 4);
    }
    p.setPen(PlayMarkPen(k, 1.6));
    p.setBrush(Qt::NoBrush);
    const QPointF c = r.center();
    switch (mark) {
    case 'x':
        p.drawLine(c + QPointF(-6, -6), c + QPointF(6, 6));
        p.drawLine(c + QPointF(6, -6), c + QPointF(-6, 6));
        break;
    case 'm':
        p.drawRect(QRectF(c.x() - 7, c.y() - 6, 14, 12));
        break;
    default: // restore: two overlapping frames
        // The front frame is a whole rectangle; the lines after it trace only the part of the back
        // frame that shows, from the front's top edge round to its right edge at x + 3.
        p.drawRect(QRectF(c.x() - 7, c.y() - 3, 10, 9));
        p.drawLine(c + QPointF(-4, -3), c + QPointF(-4, -6));
        p.drawLine(c + QPointF(-4, -6), c + QPointF(7, -6));
        p.drawLine(c + QPointF(7, -6), c + QPointF(7, 3));
        p.drawLine(c + QPointF(7, 3), c + QPointF(3, 3));
        break;
    }
}

// Play, pause and stop: a round accent face with the mark.
void PlayTransportFace(QPainter& p, QRectF r, int k, char mark) {
    // RoundFace leaves no pen and a brush in the mark's colour, so the shapes below come out
    // filled and without outline. Stop is grey at rest and takes the accent only on hover and
    // down.
    RoundFace(p, r, k, 2,
              mark == 's' ? (k == 3   ? 0x2A2A2A
                             : k == 0 ? 0x3A3A3A
                                      : FaceColour(k))
                          : FaceColour(k),
              kPlayBar);
    const QPointF c = r.center();
    // Marks are laid out for a 40 pixel frame and scaled from there: the 32 pixel stop button
    // gives 0.8, so its 14 unit square is 11.2 pixels wide.
    const double s = r.width() / 40.0;
    if (mark == 'p') {
        DrawClosedPath(p, {c + QPointF(-5 * s, -9 * s), c + QPointF(9 * s, 0), c + QPointF(-5 * s, 9 * s)});
    } else if (mark == 'u') {
        p.drawRect(QRectF(c.x() - 7 * s, c.y() - 9 * s, 5 * s, 18 * s));
        p.drawRect(QRectF(c.x() + 2 * s, c.y() - 9 * s, 5 * s, 18 * s));
    } else {
        p.drawRect(QRectF(c.x() - 7 * s, c.y() - 7 * s, 14 * s, 14 * s));
    }
}

QImage PlaySpeaker(bool on) {
    QImage img(24, 24, QImage::Format_RGB32);
    img.fill(Rgb(kPlayBar));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Rgb(skin::TextMain));
    DrawClosedPath(p, {QPointF(3, 9), QPointF(8, 9), QPointF(13, 4), QPointF(13, 20), QPointF(8, 15), QPointF(3, 15)});
    p.setBrush(Qt::NoBrush);
    if (on) {
        p.setPen(QPen(Rgb(skin::TextMain), 1.6, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock:
        // from -60 over 120 degrees gives a wave opening evenly to the right. Both rectangles are
        // centred on y = 12, like the speaker.
        p.drawArc(QRectF(9, 7, 8, 10), -60 * 16, 120 * 16);
        p.drawArc(QRectF(8, 4, 13, 16), -60 * 16, 120 * 16);
    } else {
        p.setPen(QPen(Rgb(0xE05A4F), 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(16, 9), QPointF(22, 15));
        p.drawLine(QPointF(22, 9), QPointF(16, 15));
    }
    return img;
}

QImage PlayKnob(int size) {
    // The ring straddles the disc's edge, reaching 0.75 pixels outwards, so the inset of 1 keeps
    // it from being cut off. The transparent ground lets the track show around the knob.
    return KnobDisc(Transparent(size, size), 1, 1.5);
}

QImage PlayFilled(int w, int h, uint32_t rgb) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Rgb(rgb));
    return img;
}

QImage PlayTitleIcon() {
    QImage img = Transparent(24, 24);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Rgb(skin::Accent));
    p.drawRoundedRect(QRectF(1, 3, 22, 18), 4, 4);
    p.setBrush(Rgb(skin::TextMain));
    DrawClosedPath(p, {QPointF(9, 7.5), QPointF(17, 12), QPointF(9, 16.5)});
    return img;
}

QImage PlayGrip() {
    QImage img(16, 16, QImage::Format_RGB32);
    img.fill(Rgb(kPlayBar));
    QPainter p(&img);
    p.setPen(QPen(Rgb(0x6A6A6A), 1.2));
    // The diagonals shorten towards the bottom right corner: (14,4)-(4,14), (14,8)-(8,14),
    // (14,12)-(12,14).
    for (int i = 0; i < 3; ++i)
        p.drawLine(QPointF(14, 4 + 4 * i), QPointF(4 + 4 * i, 14));
    return img;
}

} // namespace

// Save stands before "&& ok" throughout, so one failed picture doesn't stop the later ones from
// being written, yet the result stays false.
bool SavePlayPictures(const std::string& out) {
    bool ok = true;
    ok = Save(PlayTitleIcon(), out, "play_title_icon") && ok;
    const struct {
        const char* name;
        char mark;
    } title[] = {{"play_restore_strip", 'r'}, {"play_max_strip", 'm'}, {"play_close_strip", 'x'}};
    for (const auto& t : title)
        ok = Save(Strip(28, 28, [&](QPainter& p, QRectF r, int k) { PlayTitleFace(p, r, k, t.mark); }), out, t.name) &&
             ok;
    ok = Save(Strip(40, 40, [](QPainter& p, QRectF r, int k) { PlayTransportFace(p, r, k, 'p'); }), out,
              "play_play_strip") &&
         ok;
    ok = Save(Strip(40, 40, [](QPainter& p, QRectF r, int k) { PlayTransportFace(p, r, k, 'u'); }), out,
              "play_pause_strip") &&
         ok;
    ok = Save(Strip(32, 32, [](QPainter& p, QRectF r, int k) { PlayTransportFace(p, r, k, 's'); }), out,
              "play_stop_strip") &&
         ok;
    ok = Save(PlaySpeaker(true), out, "play_sound_on") && ok;
    ok = Save(PlaySpeaker(false), out, "play_sound_off") && ok;
    ok = Save(PlayFilled(8, 3, 0x4A4A4A), out, "play_track") && ok;
    ok = Save(PlayFilled(8, 3, skin::Accent), out, "play_played") && ok;
    ok = Save(PlayKnob(17), out, "play_knob") && ok;
    ok = Save(PlayFilled(53, 3, 0x4A4A4A), out, "play_volume_track") && ok;
    ok = Save(PlayFilled(8, 3, skin::Accent), out, "play_volume_level") && ok;
    ok = Save(PlayKnob(11), out, "play_volume_knob") && ok;
    ok = Save(PlayGrip(), out, "play_grip") && ok;
    return ok;
}

} // namespace pictures
