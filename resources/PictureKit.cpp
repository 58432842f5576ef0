// The shared painters of the picture generator: colours, files, shadows,
// button strips, backgrounds and the wait and progress pictures, in the
// style of platform/qt/SkinStyle.h.
#include "resources/PictureKit.h"

#include <QLinearGradient>
#include <QFont>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace pictures {

QColor Rgb(uint32_t v, int alpha) {
    return QColor(int(v >> 16) & 0xFF, int(v >> 8) & 0xFF, int(v) & 0xFF, alpha);
}

bool Save(const QImage& img, const std::string& folder, const char* name) {
    std::string file = folder + "/" + name + ".png";
    if (!img.save(QString::fromStdString(file), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", file.c_str());
        return false;
    }
    return true;
}

QImage Transparent(int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    return img;
}

QImage KnobDisc(QImage ground, double inset, double ring) {
    QPainter p(&ground);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Rgb(skin::TextMain), ring));
    p.setBrush(Rgb(skin::Accent));
    p.drawEllipse(QRectF(inset, inset, ground.width() - 2 * inset, ground.height() - 2 * inset));
    p.end();
    return ground;
}

void DrawClosedPath(QPainter& p, std::initializer_list<QPointF> points) {
    QPainterPath path;
    bool first = true;
    for (const QPointF& q : points) {
        if (first)
            path.moveTo(q);
        else
            path.lineTo(q);
        first = false;
    }
    path.closeSubpath();
    p.drawPath(path);
}

// A soft shadow around the window rectangle (margin 18 left and top, the
// rest right and bottom), densest next to the window.
QImage ShadowPicture(int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32);
    const double m = skin::ShadowMargin;
    const double l = m, t = m, right = w - 16.0, bottom = h - 16.0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double dx = std::max({l - (x + 0.5), (x + 0.5) - right, 0.0});
            double dy = std::max({t - (y + 0.5), (y + 0.5) - bottom, 0.0});
            double d = std::sqrt(dx * dx + dy * dy) / m;
            double a = d >= 1 ? 0 : skin::ShadowOpacity * std::pow(1 - d, 2);
            img.setPixelColor(x, y, Rgb(skin::Shadow, int(std::lround(a * 255))));
        }
    return img;
}

// Four frames of fw x fh side by side, each drawn by face(painter, frame rect, k).
QImage Strip(int fw, int fh, const std::function<void(QPainter&, QRectF, int)>& face) {
    QImage img(4 * fw, fh, QImage::Format_RGB32);
    img.fill(Rgb(skin::Panel));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    for (int k = 0; k < 4; ++k)
        face(p, QRectF(k * fw, 0, fw, fh), k);
    return img;
}

QColor RoundFace(QPainter& p, QRectF r, int k, double inset, uint32_t disc, uint32_t ground) {
    p.fillRect(r, Rgb(ground));
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Rgb(disc));
    p.drawEllipse(r.adjusted(inset, inset, -inset, -inset));
    const QColor mark = Rgb(k == 3 ? skin::TextDisabled : skin::TextMain);
    p.setBrush(mark);
    return mark;
}

uint32_t FaceColour(int k) {
    const uint32_t c[] = {skin::Accent, skin::AccentHover, skin::AccentDown, skin::Disabled};
    return c[k];
}

void Rounded(QPainter& p, QRectF r, uint32_t fill, uint32_t line) {
    p.setPen(QPen(Rgb(line), 1));
    p.setBrush(Rgb(fill));
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), skin::CornerRadius, skin::CornerRadius);
}

// A push button: a rounded accent face.
void ButtonFace(QPainter& p, QRectF r, int k) {
    Rounded(p, r.adjusted(1, 1, -1, -1), FaceColour(k), k == 3 ? skin::Border : FaceColour(k));
}

// A check box with room for its caption: the box on the left, ticked in the
// down frame.
void CheckFace(QPainter& p, QRectF r, int k) {
    QRectF box(r.x() + 4, r.y() + (r.height() - 18) / 2, 18, 18);
    uint32_t fill = k == 2 ? skin::Accent : skin::PanelRaised;
    uint32_t line = k == 1 ? skin::AccentHover : k == 3 ? skin::Disabled : skin::Border;
    Rounded(p, box, k == 3 ? skin::Panel : fill, line);
    if (k == 2) {
        QPainterPath tick;
        tick.moveTo(box.x() + 4, box.y() + 9);
        tick.lineTo(box.x() + 8, box.y() + 13);
        tick.lineTo(box.x() + 14, box.y() + 5);
        p.setPen(QPen(Rgb(skin::TextMain), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(tick);
    }
}

// An option button of a pair: an outlined panel, filled when selected.
void ToggleFace(QPainter& p, QRectF r, int k) {
    uint32_t fill = k == 2 ? skin::AccentDown : k == 1 ? skin::Border : skin::PanelRaised;
    Rounded(p, r.adjusted(1, 1, -1, -1), k == 3 ? skin::Panel : fill, k == 3 ? skin::Disabled : skin::Accent);
}

// A small square tool button with a close cross.
void CloseFace(QPainter& p, QRectF r, int k) {
    Rounded(p, r.adjusted(2, 2, -2, -2), k == 0 ? skin::PanelRaised : FaceColour(k), skin::Border);
    p.setPen(QPen(Rgb(k == 3 ? skin::TextDisabled : skin::TextMain), 2, Qt::SolidLine, Qt::RoundCap));
    QRectF c = r.adjusted(r.width() * 0.34, r.height() * 0.34, -r.width() * 0.34, -r.height() * 0.34);
    p.drawLine(c.topLeft(), c.bottomRight());
    p.drawLine(c.topRight(), c.bottomLeft());
}

// A window background: the panel with a title band and a thin outline.
QImage Background(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Rgb(skin::Panel));
    QPainter p(&img);
    p.fillRect(QRect(0, 0, w, 44), Rgb(skin::PanelRaised));
    p.fillRect(QRect(0, 44, w, 1), Rgb(skin::Border));
    p.setPen(Rgb(skin::Border));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRect(0, 0, w - 1, h - 1));
    return img;
}

// The wait animation: frames fw x fh side by side. A row of dots on the
// panel; a bright swell runs across them from left to right, four times in
// one loop of the frames (so the last frame leads into the first).
QImage WaitAnimation(int frames, int fw, int fh) {
    QImage img(frames * fw, fh, QImage::Format_RGB32);
    img.fill(Rgb(skin::Panel));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const int dots = 9;
    const double gap = 24, cy = fh / 2.0;
    const double passes = 4;
    for (int k = 0; k < frames; ++k) {
        double t = std::fmod(k * passes / frames, 1.0);
        double head = -2.5 + t * (dots + 4.0); // the swell's centre, in dots
        double x0 = k * fw + fw / 2.0 - gap * (dots - 1) / 2.0;
        for (int i = 0; i < dots; ++i) {
            double d = i - head;
            double s = std::exp(-d * d / 1.6);
            QColor base = Rgb(skin::Border), lit = Rgb(skin::AccentHover);
            QColor c(int(base.red() + s * (lit.red() - base.red())),
                     int(base.green() + s * (lit.green() - base.green())),
                     int(base.blue() + s * (lit.blue() - base.blue())));
            double r = 4.0 + 4.0 * s;
            p.setBrush(c);
            p.drawEllipse(QPointF(x0 + i * gap, cy), r, r);
        }
    }
    return img;
}

// The wait window's thin progress bar (stretched to its width).
QImage ProgressBar(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, w, 0);
    g.setColorAt(0, Rgb(skin::AccentDown));
    g.setColorAt(1, Rgb(skin::AccentHover));
    p.fillRect(img.rect(), g);
    return img;
}

// The end-of-task badge: a tick in an accent ring on the panel.
QImage DoneBadge(int size) {
    QImage img(size, size, QImage::Format_RGB32);
    img.fill(Rgb(skin::Panel));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QRectF ring(6, 6, size - 12, size - 12);
    p.setPen(Qt::NoPen);
    p.setBrush(Rgb(skin::PanelRaised));
    p.drawEllipse(ring);
    p.setPen(QPen(Rgb(skin::Accent), size / 16.0));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(ring.adjusted(size / 32.0, size / 32.0, -size / 32.0, -size / 32.0));
    QPainterPath tick;
    tick.moveTo(size * 0.30, size * 0.52);
    tick.lineTo(size * 0.44, size * 0.66);
    tick.lineTo(size * 0.71, size * 0.37);
    p.setPen(QPen(Rgb(skin::TextMain), size / 12.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(tick);
    return img;
}

} // namespace pictures
