// The converter's task list: the row backgrounds (plain and current), the
// row's icon strips (close, rename, the copy and GPU badges, the seven
// tools with their normal, hover, has-the-edit and disabled frames), the
// subtitle and audio boxes, the add buttons, the soft and hard subtitle
// modes, the clock, the progress bar, the play symbol with its mask and
// the music picture of audio-only files. File names are "tl_" + the
// picture's name in lower case.
#include "resources/PictureKit.h"

#include <QPainterPath>
#include <QPen>

#include <cmath>
#include <string>

namespace pictures {

namespace {

// The rows are light (their texts are dark grey, 3289650, on the list's
// light ground): the row picture's own palette.
constexpr uint32_t RowGround = 0xF7F8FA, RowCurrent = 0xE2EDFB, TaskRowLine = 0xD5DAE3, MarkIdle = 0x5F6673,
                   MarkOff = 0xC3C8D1, FieldFill = 0xFFFFFF;

// Frames of fw x fh side by side, each drawn by face(p, rect, k).
QImage Frames(int n, int fw, int fh, uint32_t ground, const std::function<void(QPainter&, QRectF, int)>& face) {
    // One opaque strip holds all frames, and frame k starts at x = k * fw: four frames of 28 x 28
    // give a picture 112 x 28. A new QImage has undefined pixels, so the fill has to come before
    // any face is drawn.
    QImage img(n * fw, fh, QImage::Format_RGB32);
    img.fill(Rgb(ground));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    for (int k = 0; k < n; ++k) {
        // Each face changes pen and brush freely. The save and restore hand the next frame the
        // same fresh state, with antialiasing on and no brush, which some faces rely on.
        p.save();
        // The painter is neither moved nor clipped to the frame. A face must place everything
        // relative to its rectangle and stay inside it, or it paints over its neighbours.
        face(p, QRectF(k * fw, 0, fw, fh), k);
        p.restore();
    }
    return img;
}

// The mark colour of a tool frame: normal, hover, has-the-edit, disabled.
uint32_t ToolColour(int k) {
    const uint32_t c[] = {MarkIdle, skin::AccentHover, skin::AccentDown, MarkOff};
    // The mask keeps the index inside the four entries, so a frame number of 4 would wrap round to
    // the normal colour.
    return c[k & 3];
}

// With round caps a single point is drawn as a dot as wide as the pen. The information mark's dot
// depends on this.
QPen Pen(uint32_t c, double w = 2) {
    return QPen(Rgb(c), w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// The seven tools' marks inside a 28 x 28 frame.
void TaskToolMark(QPainter& p, QRectF r, int k, char tool) {
    const uint32_t c = ToolColour(k);
    // Only the hover and has-the-edit frames get a plate behind the mark; the normal and disabled
    // marks stand directly on the strip's ground. Pen and brush are set after it, so the mark does
    // not depend on what Rounded leaves in the painter.
    if (k == 1 || k == 2) Rounded(p, r.adjusted(1, 1, -1, -1), k == 2 ? RowCurrent : FieldFill, c);
    p.setPen(Pen(c));
    p.setBrush(Qt::NoBrush);
    // All marks are drawn as offsets from the centre. In a 28-pixel frame the centre is 14 from
    // each edge and no offset exceeds 10, which leaves room for half the pen's width.
    const QPointF o = r.center();
    // There is no default case: a letter that is not listed leaves the frame without a mark and
    // raises no error.
    switch (tool) {
    case 'i': // information
        p.drawEllipse(o, 9, 9);
        p.drawLine(o + QPointF(0, -1), o + QPointF(0, 5));
        p.drawPoint(o + QPointF(0, -5));
        break;
    case 'c': // clip: scissors
        p.drawEllipse(o + QPointF(-5, 5), 3, 3);
        p.drawEllipse(o + QPointF(5, 5), 3, 3);
        p.drawLine(o + QPointF(-3, 3), o + QPointF(6, -8));
        p.drawLine(o + QPointF(3, 3), o + QPointF(-6, -8));
        break;
    case 'r': { // rotate: an arc with its arrow
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. The
        // arc runs from 30 to 310 degrees and leaves a gap of 50. Its start lies at about (8 cos
        // 30, -8 sin 30) = (6.9, -4), which is why both arrow strokes begin at (7, -4).
        p.drawArc(QRectF(o.x() - 8, o.y() - 8, 16, 16), 30 * 16, 280 * 16);
        p.drawLine(o + QPointF(7, -4), o + QPointF(8, -10));
        p.drawLine(o + QPointF(7, -4), o + QPointF(2, -5));
        break;
    }
    case 'k': // crop corners
        p.drawLine(o + QPointF(-5, -10), o + QPointF(-5, 5));
        p.drawLine(o + QPointF(-5, 5), o + QPointF(10, 5));
        p.drawLine(o + QPointF(-10, -5), o + QPointF(5, -5));
        p.drawLine(o + QPointF(5, -5), o + QPointF(5, 10));
        break;
    case 'e': { // effect: a four-pointed spark
        QPainterPath s;
        s.moveTo(o + QPointF(0, -10));
        // With the centre as control point of all four curves, the sides bend inwards between the
        // tips and form the spark.
        s.quadTo(o, o + QPointF(10, 0));
        s.quadTo(o, o + QPointF(0, 10));
        s.quadTo(o, o + QPointF(-10, 0));
        s.quadTo(o, o + QPointF(0, -10));
        p.drawPath(s);
        break;
    }
    case 'w': { // watermark: a drop
        QPainterPath d;
        d.moveTo(o + QPointF(0, -10));
        d.cubicTo(o + QPointF(9, 0), o + QPointF(7, 9), o + QPointF(0, 9));
        d.cubicTo(o + QPointF(-7, 9), o + QPointF(-9, 0), o + QPointF(0, -10));
        p.drawPath(d);
        break;
    }
    case 'm': // metadata: a tag
        p.drawRoundedRect(QRectF(o.x() - 9, o.y() - 6, 18, 12), 2, 2);
        p.drawLine(o + QPointF(-5, -1), o + QPointF(5, -1));
        p.drawLine(o + QPointF(-5, 3), o + QPointF(2, 3));
        break;
    }
}

// A drop-down box (subtitle, audio): a rounded field with a note or speech
// mark on the left and an arrow on the right.
void BoxFace(QPainter& p, QRectF r, int k, bool audio) {
    // The half-pixel inset keeps the border off the frame's very edge, where part of its width
    // would spill over. Any k other than 0 counts as hover here.
    Rounded(p, r.adjusted(0.5, 0.5, -0.5, -0.5), FieldFill, k ? skin::AccentHover : TaskRowLine);
    p.setPen(Pen(k ? skin::AccentHover : MarkIdle, 1.6));
    const QPointF a(r.right() - 14, r.center().y());
    p.drawLine(a + QPointF(-4, -2), a + QPointF(0, 2));
    p.drawLine(a + QPointF(0, 2), a + QPointF(4, -2));
    const QPointF m(r.x() + 16, r.center().y());
    if (audio) {
        p.drawLine(m + QPointF(-5, -2), m + QPointF(-5, 3));
        p.drawLine(m + QPointF(-5, -2), m + QPointF(0, -6));
        p.drawLine(m + QPointF(0, -6), m + QPointF(0, 7));
        p.drawLine(m + QPointF(0, 7), m + QPointF(-5, 3));
        // From -60 degrees over 120 degrees, the arc covers only the right side of its rectangle:
        // the sound wave in front of the loudspeaker.
        p.drawArc(QRectF(m.x() - 2, m.y() - 5, 8, 10), -60 * 16, 120 * 16);
    } else {
        p.drawRoundedRect(QRectF(m.x() - 7, m.y() - 6, 14, 11), 2, 2);
        p.drawLine(m + QPointF(-4, -1), m + QPointF(4, -1));
        p.drawLine(m + QPointF(-4, 2), m + QPointF(1, 2));
    }
}

QImage RowBackground(bool current) {
    QImage img(935, 152, QImage::Format_RGB32);
    img.fill(Rgb(current ? RowCurrent : RowGround));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // The thumbnail's well and the text columns' quiet labels' ground.
    p.fillRect(QRectF(0, 0, 170, 112), Rgb(0x000000));
    // The dividing line takes the last two rows, 150 and 151. The current row's accent bar is 150
    // high, so it ends just above the line.
    p.fillRect(QRectF(0, 150, 935, 2), Rgb(TaskRowLine));
    if (current) p.fillRect(QRectF(931, 0, 4, 150), Rgb(skin::Accent));
    p.setPen(Pen(TaskRowLine, 1));
    p.drawLine(QPointF(200, 40), QPointF(900, 40));
    p.drawLine(QPointF(200, 108), QPointF(500, 108));
    // The arrow from the source's facts to the output's.
    p.setPen(Pen(MarkOff, 2));
    p.drawLine(QPointF(590, 20), QPointF(598, 20));
    return img;
}

} // namespace

// Draws and writes the pictures one after another; the result is true only if every one of them
// was saved.
bool SaveTaskListPictures(const std::string& out) {
    bool ok = true;
    // Save stands before the && so that it still runs after an earlier failure. One picture that
    // cannot be written does not keep the later ones from being made.
    auto save = [&](const QImage& img, const std::string& name) { ok = Save(img, out, ("tl_" + name).c_str()) && ok; };
    save(RowBackground(false), "list_1");
    save(RowBackground(true), "list_2");
    save(Frames(2, 15, 15, RowGround,
                [](QPainter& p, QRectF r, int k) {
                    p.setPen(Pen(k ? skin::AccentHover : MarkIdle, 1.6));
                    const QPointF c = r.center();
                    p.drawLine(c + QPointF(-4, -4), c + QPointF(4, 4));
                    p.drawLine(c + QPointF(-4, 4), c + QPointF(4, -4));
                }),
         "image_close");
    save(Frames(2, 20, 20, RowGround,
                [](QPainter& p, QRectF r, int k) {
                    p.setPen(Pen(k ? skin::AccentHover : MarkIdle, 1.6));
                    const QPointF c = r.center();
                    p.drawLine(c + QPointF(-5, 5), c + QPointF(5, -5));
                    p.drawLine(c + QPointF(-6, 6), c + QPointF(-3, 6));
                }),
         "image_rename");
    save(Frames(2, 24, 24, RowGround,
                [](QPainter& p, QRectF r, int k) {
                    // The bolt is filled as a path, so no pen or brush is needed. Its points count
                    // from the frame's top left corner, not from the centre as in the other marks.
                    QPainterPath b;
                    const QPointF o = r.topLeft();
                    b.moveTo(o + QPointF(14, 2));
                    b.lineTo(o + QPointF(6, 13));
                    b.lineTo(o + QPointF(11, 13));
                    b.lineTo(o + QPointF(9, 22));
                    b.lineTo(o + QPointF(18, 10));
                    b.lineTo(o + QPointF(13, 10));
                    b.closeSubpath();
                    p.fillPath(b, Rgb(k ? 0xFFD54A : 0xF2B400));
                }),
         "image_light");
    save(Frames(2, 24, 36, RowGround,
                [](QPainter& p, QRectF r, int k) {
                    // The chip is centred in the 24 x 36 frame: 5 pixels are left at each side and
                    // 11 above and below. Its three pins stand at 8, 12 and 16 from the frame's
                    // left edge and reach 4 pixels out.
                    const QRectF chip(r.x() + 5, r.y() + 11, 14, 14);
                    p.setPen(Pen(k ? skin::AccentHover : 0x76D275, 1.5));
                    p.drawRect(chip);
                    for (int i = 0; i < 3; ++i) {
                        p.drawLine(QPointF(chip.left() + 3 + 4 * i, chip.top()),
                                   QPointF(chip.left() + 3 + 4 * i, chip.top() - 4));
                        p.drawLine(QPointF(chip.left() + 3 + 4 * i, chip.bottom()),
                                   QPointF(chip.left() + 3 + 4 * i, chip.bottom() + 4));
                    }
                }),
         "image_gpu");
    // Each letter must match a case in TaskToolMark, and the name becomes the file name after the
    // prefix.
    const std::pair<const char*, char> tools[] = {{"image_info", 'i'}, {"image_clip", 'c'}, {"image_rot", 'r'},
                                                  {"image_crop", 'k'}, {"image_eff", 'e'},  {"image_water", 'w'},
                                                  {"image_meta", 'm'}};
    // The lambda copies the letter into m because a structured binding cannot be captured directly
    // before C++20.
    for (const auto& [name, mark] : tools)
        save(Frames(4, 28, 28, RowGround, [m = mark](QPainter& p, QRectF r, int k) { TaskToolMark(p, r, k, m); }),
             name);
    // Frames passes only painter, rectangle and frame number, so the lambda adds the flag that
    // chooses between the speech mark and the loudspeaker.
    save(Frames(2, 181, 28, RowGround, [](QPainter& p, QRectF r, int k) { BoxFace(p, r, k, false); }), "image_sub");
    save(Frames(2, 181, 28, RowGround, [](QPainter& p, QRectF r, int k) { BoxFace(p, r, k, true); }), "image_audio");
    save(Frames(2, 29, 29, RowGround,
                [](QPainter& p, QRectF r, int k) {
                    p.setPen(Pen(k ? skin::AccentHover : MarkIdle, 1.6));
                    p.drawEllipse(r.center(), 10, 10);
                    p.drawLine(r.center() + QPointF(-5, 0), r.center() + QPointF(5, 0));
                    p.drawLine(r.center() + QPointF(0, -5), r.center() + QPointF(0, 5));
                }),
         "image_addsub");
    // Soft (streams) and hard (drawn) subtitles: normal, hover, -, empty.
    for (int hard = 0; hard < 2; ++hard)
        save(Frames(4, 29, 29, RowGround,
                    [hard](QPainter& p, QRectF r, int k) {
                        // Frame 2 has no colour of its own and looks the same as the normal frame.
                        const uint32_t c = k == 1 ? skin::AccentHover : k == 3 ? MarkOff : MarkIdle;
                        const QRectF box(r.x() + 5, r.y() + 7, 19, 15);
                        p.setPen(Pen(c, 1.5));
                        if (hard)
                            p.fillRect(box, Rgb(c));
                        else
                            p.drawRoundedRect(box, 2, 2);
                        // On the filled box the text line takes the ground colour, since in the
                        // box's own colour it would vanish.
                        p.setPen(Pen(hard ? RowGround : c, 1.5));
                        p.drawLine(box.bottomLeft() + QPointF(4, -4), box.bottomRight() + QPointF(-4, -4));
                    }),
             hard ? "image_hard_sub" : "image_soft_sub");
    {
        QImage clock(20, 20, QImage::Format_RGB32);
        clock.fill(Rgb(0x5F6673));
        QPainter p(&clock);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Pen(skin::TextMain, 1.5));
        p.drawEllipse(QPointF(10, 10), 7, 7);
        p.drawLine(QPointF(10, 10), QPointF(10, 5));
        p.drawLine(QPointF(10, 10), QPointF(13, 12));
        // Painting is ended before the picture is passed on, because the painter would otherwise
        // stay active on it until the block closes.
        p.end();
        save(clock, "image_time");
    }
    {
        QImage bar(8, 113, QImage::Format_RGB32);
        QPainter p(&bar);
        // The gradient's length equals the bar's height of 113, so the colour runs once from top
        // to bottom. The fill covers the whole picture, which makes a separate ground fill
        // unnecessary.
        QLinearGradient g(0, 0, 0, 113);
        g.setColorAt(0, Rgb(skin::AccentHover));
        g.setColorAt(1, Rgb(skin::AccentDown));
        p.fillRect(bar.rect(), g);
        p.end();
        save(bar, "task_progress");
    }
    // The play symbol and its mask (white where it shows).
    for (int mask = 0; mask < 2; ++mask) {
        // Both passes use the same size and shapes, so picture and mask match pixel for pixel.
        // Change the geometry for both together.
        QImage img(54, 58, QImage::Format_RGB32);
        img.fill(Rgb(0x000000));
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // In the picture the disc is black on black and only the triangle stands out. In the mask
        // it is grey, 154 of 255, between the black surround and the white triangle.
        p.setBrush(Rgb(mask ? 0x9A9A9A : 0x000000));
        p.drawEllipse(QPointF(27, 29), 25, 25);
        QPainterPath t;
        t.moveTo(20, 16);
        t.lineTo(40, 29);
        t.lineTo(20, 42);
        t.closeSubpath();
        p.fillPath(t, Rgb(0xFFFFFF));
        p.end();
        save(img, mask ? "play_mask_image" : "play_image");
    }
    {
        // The size equals the black well at the left of the row background, 170 x 112.
        QImage music(170, 112, QImage::Format_RGB32);
        music.fill(Rgb(skin::Panel));
        QPainter p(&music);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Pen(skin::Accent, 3));
        p.setBrush(Rgb(skin::Accent));
        p.drawEllipse(QPointF(72, 74), 9, 7);
        p.drawEllipse(QPointF(104, 68), 9, 7);
        // The stem stands one pixel inside the head's right edge (72 + 9 = 81), so the two join
        // without a gap. Both stems are 40 long, and the beam therefore slopes by the same 6
        // pixels as the heads.
        p.drawLine(QPointF(80, 74), QPointF(80, 34));
        p.drawLine(QPointF(112, 68), QPointF(112, 28));
        p.drawLine(QPointF(80, 34), QPointF(112, 28));
        p.end();
        save(music, "image_music");
    }
    return ok;
}

} // namespace pictures
