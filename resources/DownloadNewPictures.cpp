// The new-download window's pictures: its background, the busy animations
// (a ring of dots turning, 15 large frames and 12 small ones), the playlist
// row with its thumbnail well, the tick marks of the playlist (ticked,
// unticked, failed) and the chosen / not chosen marks of the format lists.
// The lists themselves are light (RGB 245,245,245), so the marks are drawn
// to stand on a light ground.
#include "resources/PictureKit.h"

#include <QPainterPath>

#include <cmath>

namespace pictures {

namespace {

// A ring of n dots of which one is bright and the ones behind it fade.
QImage Spinner(int frames, int size, uint32_t ground, bool opaque) {
    QImage img(frames * size, size, QImage::Format_ARGB32);
    img.fill(opaque ? Rgb(ground) : QColor(0, 0, 0, 0));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const int dots = frames;
    const double radius = size * 0.36, dot = std::max(2.0, size * 0.06);
    for (int f = 0; f < frames; ++f) {
        const QPointF c(f * size + size / 2.0, size / 2.0);
        for (int d = 0; d < dots; ++d) {
            const double a = 2 * M_PI * d / dots - M_PI / 2;
            const int behind = (f - d + dots) % dots;
            const int alpha = std::max(40, 255 - behind * 200 / dots);
            p.setBrush(Rgb(behind == 0 ? skin::AccentHover : skin::Accent, alpha));
            p.drawEllipse(QPointF(c.x() + radius * std::cos(a), c.y() + radius * std::sin(a)), dot, dot);
        }
    }
    return img;
}

// The playlist row: white, a thumbnail well at x 43 (100 x 60), a thin
// line below.
QImage PlaylistRow() {
    QImage img(560, 64, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.fillRect(QRect(43, 2, 100, 60), QColor(0xE4, 0xE7, 0xEE));
    p.setPen(QColor(0xC8, 0xCD, 0xD8));
    p.drawRect(QRect(43, 2, 99, 59));
    // A small film frame in the well.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xB8, 0xBF, 0xCC));
    QPainterPath play;
    play.moveTo(84, 20);
    play.lineTo(84, 44);
    play.lineTo(104, 32);
    play.closeSubpath();
    p.drawPath(play);
    p.fillRect(QRect(0, 63, 560, 1), QColor(0xE0, 0xE0, 0xE0));
    return img;
}

enum TMark { mTicked, mUnticked, mFailed };

QImage Mark(TMark kind) {
    QImage img = Transparent(22, 22);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(1.5, 1.5, 19, 19);
    if (kind == mTicked) {
        p.setPen(QPen(Rgb(skin::AccentDown), 1.5));
        p.setBrush(Rgb(skin::Accent));
    } else if (kind == mUnticked) {
        p.setPen(QPen(QColor(0x9A, 0xA2, 0xB2), 1.5));
        p.setBrush(Qt::white);
    } else {
        p.setPen(QPen(QColor(0xB0, 0x30, 0x30), 1.5));
        p.setBrush(QColor(0xE0, 0x4A, 0x4A));
    }
    p.drawRoundedRect(box, 4, 4);
    p.setPen(QPen(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    if (kind == mTicked) {
        QPainterPath tick;
        tick.moveTo(6, 11.5);
        tick.lineTo(9.5, 15);
        tick.lineTo(16, 7);
        p.drawPath(tick);
    } else if (kind == mFailed) {
        p.drawLine(QPointF(7, 7), QPointF(15, 15));
        p.drawLine(QPointF(15, 7), QPointF(7, 15));
    }
    return img;
}

// The format lists' marks (14 x 14): a filled accent dot in a ring, or an
// empty ring.
QImage Choice(bool chosen) {
    QImage img = Transparent(14, 14);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(chosen ? Rgb(skin::Accent) : QColor(0xA0, 0xA0, 0xA0), 1.5));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(1, 1, 12, 12));
    if (chosen) {
        p.setPen(Qt::NoPen);
        p.setBrush(Rgb(skin::Accent));
        p.drawEllipse(QRectF(4, 4, 6, 6));
    }
    return img;
}

} // namespace

bool SaveDownloadNewPictures(const std::string& out) {
    bool ok = true;
    ok = Save(Background(614, 714), out, "dlnew_imgback") && ok;
    ok = Save(Spinner(15, 157, skin::Panel, true), out, "dlnew_busy") && ok;
    ok = Save(Spinner(12, 24, skin::Panel, true), out, "dlnew_busy_small") && ok;
    ok = Save(PlaylistRow(), out, "dlnew_row") && ok;
    ok = Save(Mark(mTicked), out, "dlnew_ticked") && ok;
    ok = Save(Mark(mUnticked), out, "dlnew_unticked") && ok;
    ok = Save(Mark(mFailed), out, "dlnew_failed") && ok;
    ok = Save(Choice(true), out, "dlnew_yes") && ok;
    ok = Save(Choice(false), out, "dlnew_no") && ok;
    return ok;
}

} // namespace pictures
