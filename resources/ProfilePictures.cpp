// The pictures of the format menu: one tile per catalogue profile (82 x 107,
// the container or device class with the profile's short name as drawn text;
// the foot rows 90-106 are the tile engine's caption bar), the profile's
// picture of the format button (Format/<icon>.png, 200 x 210 with alpha),
// the "clearhistory" tile, the 26 page tabs, normal and selected (a
// device page's tab shows the maker's name as text, never a logo), and the
// two header bands "format" and "device" above the tabs.
// The tile table comes from tools/make-catalogue.py (ProfileTiles.inc).
#include "resources/PictureKit.h"

#include <QDir>
#include <QFont>
#include <QFontMetricsF>
#include <QPainterPath>

#include <string>
#include <vector>

namespace pictures {

namespace {

struct Tile {
    const char* icon;
    const char* glyph; // container kind or device class
    const char* big;   // text inside a container glyph ("" for devices)
    const char* label; // the profile's short name
};

const Tile Tiles[] = {
#include "resources/ProfileTiles.inc"
};

QFont StyleFont(double px, bool bold) {
    QFont f(skin::FontName);
    f.setPixelSize(int(px));
    f.setBold(bold);
    return f;
}

// Writes text centred in r, in the largest size up to px that fits its width.
void FitText(QPainter& p, QRectF r, const QString& text, double px, bool bold, uint32_t colour) {
    QFont f = StyleFont(px, bold);
    while (px > 7 && QFontMetricsF(f).horizontalAdvance(text) > r.width()) {
        px -= 1;
        f = StyleFont(px, bold);
    }
    p.setFont(f);
    p.setPen(Rgb(colour));
    p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, text);
}

void Outline(QPainter& p, double width, uint32_t colour = skin::Accent) {
    p.setPen(QPen(Rgb(colour), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Rgb(skin::Panel));
}

// The glyph of a kind, drawn into box b (about square); big is the text of
// a container glyph.
void Glyph(QPainter& p, QRectF b, const std::string& kind, const QString& big) {
    const double u = b.width() / 60.0; // the glyphs are drawn on a 60-unit grid
    auto R = [&](double x, double y, double w, double h) { return QRectF(b.x() + x * u, b.y() + y * u, w * u, h * u); };
    auto P = [&](double x, double y) { return QPointF(b.x() + x * u, b.y() + y * u); };
    const double lw = 2.2 * u;
    p.save();
    if (kind == "film" || kind == "hd" || kind == "audio" || kind == "web") {
        // A card with a band on top: film holes, a screen, a note or a page.
        QRectF card = R(2, 8, 56, 44);
        Outline(p, lw);
        p.drawRoundedRect(card, 4 * u, 4 * u);
        p.setPen(Qt::NoPen);
        p.setBrush(Rgb(skin::Accent));
        QPainterPath band;
        band.addRoundedRect(R(2, 8, 56, 11), 4 * u, 4 * u);
        p.drawPath(band);
        if (kind == "film")
            for (int i = 0; i < 6; ++i)
                p.fillRect(R(7 + i * 8.6, 11.5, 4, 4), Rgb(skin::Panel));
        else if (kind == "hd") {
            p.setBrush(Rgb(skin::Panel));
            p.drawEllipse(R(7, 11, 5, 5));
            p.drawEllipse(R(14, 11, 5, 5));
        } else if (kind == "web") {
            p.setBrush(Rgb(skin::Panel));
            p.drawRoundedRect(R(20, 11, 33, 5), 2 * u, 2 * u);
            p.drawEllipse(R(7, 11, 5, 5));
        } else {
            p.setPen(QPen(Rgb(skin::Panel), 1.6 * u));
            for (int i = 0; i < 9; ++i) {
                double h = (i % 3 == 1 ? 7 : i % 2 ? 4 : 5.5);
                p.drawLine(P(9 + i * 5, 13.5 - h / 2), P(9 + i * 5, 13.5 + h / 2));
            }
        }
        FitText(p, R(5, 21, 50, 28), big, 19 * u, true, skin::TextMain);
    } else if (kind == "disc" || kind == "picture") {
        Outline(p, lw);
        if (kind == "disc") {
            p.drawEllipse(R(6, 2, 48, 48));
            p.setBrush(Rgb(skin::Accent));
            p.drawEllipse(R(23, 19, 14, 14));
            p.setBrush(Rgb(skin::Panel));
            p.drawEllipse(R(27.5, 23.5, 5, 5));
            FitText(p, R(4, 50, 52, 10), big, 9 * u, true, skin::TextMain);
        } else {
            p.drawRoundedRect(R(4, 8, 52, 40), 4 * u, 4 * u);
            QPainterPath hill;
            hill.moveTo(P(8, 44));
            hill.lineTo(P(22, 26));
            hill.lineTo(P(32, 36));
            hill.lineTo(P(40, 28));
            hill.lineTo(P(52, 44));
            hill.closeSubpath();
            p.setPen(Qt::NoPen);
            p.setBrush(Rgb(skin::Accent));
            p.drawPath(hill);
            p.drawEllipse(R(40, 13, 7, 7));
            FitText(p, R(4, 48, 52, 12), big, 11 * u, true, skin::TextMain);
        }
    } else if (kind == "phone" || kind == "flip") {
        Outline(p, lw);
        if (kind == "phone") {
            p.drawRoundedRect(R(17, 2, 26, 52), 5 * u, 5 * u);
            p.fillRect(R(20.5, 8, 19, 38), Rgb(skin::AccentDown));
            p.fillRect(R(26, 4.5, 8, 1.8), Rgb(skin::Accent));
            p.setBrush(Rgb(skin::Accent));
            p.setPen(Qt::NoPen);
            p.drawEllipse(R(28, 48, 4, 4));
        } else {
            p.drawRoundedRect(R(16, 2, 28, 24), 4 * u, 4 * u);
            p.drawRoundedRect(R(16, 28, 28, 26), 4 * u, 4 * u);
            p.fillRect(R(20, 6, 20, 16), Rgb(skin::AccentDown));
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    p.fillRect(R(21 + c * 7, 33 + r * 6.5, 4.5, 3.5), Rgb(skin::Accent));
        }
    } else if (kind == "fold") {
        Outline(p, lw);
        p.drawRoundedRect(R(6, 6, 48, 44), 4 * u, 4 * u);
        p.fillRect(R(10, 10, 40, 36), Rgb(skin::AccentDown));
        p.setPen(QPen(Rgb(skin::Accent), 1.4 * u, Qt::DashLine));
        p.drawLine(P(30, 7), P(30, 49));
    } else if (kind == "tablet") {
        Outline(p, lw);
        p.drawRoundedRect(R(8, 4, 44, 50), 5 * u, 5 * u);
        p.fillRect(R(12, 8, 36, 42), Rgb(skin::AccentDown));
    } else if (kind == "tv" || kind == "display" || kind == "pc") {
        Outline(p, lw);
        const double top = kind == "display" ? 8 : 4;
        p.drawRoundedRect(R(3, top, 54, kind == "display" ? 38 : 36), 3 * u, 3 * u);
        p.fillRect(R(7, top + 4, 46, (kind == "display" ? 38 : 36) - 8), Rgb(skin::AccentDown));
        p.setPen(QPen(Rgb(skin::Accent), lw, Qt::SolidLine, Qt::RoundCap));
        if (kind == "tv") {
            p.drawLine(P(18, 48), P(14, 54));
            p.drawLine(P(42, 48), P(46, 54));
        } else if (kind == "pc") {
            p.drawLine(P(30, 41), P(30, 50));
            p.drawLine(P(20, 51), P(40, 51));
        } else {
            p.drawLine(P(12, 48), P(48, 48));
        }
    } else if (kind == "laptop") {
        Outline(p, lw);
        p.drawRoundedRect(R(10, 8, 40, 30), 3 * u, 3 * u);
        p.fillRect(R(14, 12, 32, 22), Rgb(skin::AccentDown));
        QPainterPath base;
        base.moveTo(P(4, 46));
        base.lineTo(P(10, 40));
        base.lineTo(P(50, 40));
        base.lineTo(P(56, 46));
        base.closeSubpath();
        p.setPen(QPen(Rgb(skin::Accent), lw, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Rgb(skin::Accent));
        p.drawPath(base);
    } else if (kind == "box" || kind == "projector") {
        Outline(p, lw);
        if (kind == "box") {
            p.drawRoundedRect(R(6, 22, 48, 18), 4 * u, 4 * u);
            p.setBrush(Rgb(skin::Accent));
            p.setPen(Qt::NoPen);
            QPainterPath play;
            play.moveTo(P(26, 26));
            play.lineTo(P(36, 31));
            play.lineTo(P(26, 36));
            play.closeSubpath();
            p.drawPath(play);
            p.fillRect(R(16, 44, 28, 3), Rgb(skin::Accent));
        } else {
            p.drawRoundedRect(R(4, 20, 52, 24), 4 * u, 4 * u);
            p.setBrush(Rgb(skin::Accent));
            p.drawEllipse(R(36, 24, 16, 16));
            p.setBrush(Rgb(skin::Panel));
            p.drawEllipse(R(40, 28, 8, 8));
        }
    } else if (kind == "console" || kind == "handheld") {
        Outline(p, lw);
        if (kind == "console") {
            QPainterPath pad;
            pad.moveTo(P(14, 16));
            pad.cubicTo(P(4, 16), P(0, 44), P(8, 46));
            pad.cubicTo(P(14, 48), P(16, 38), P(22, 36));
            pad.lineTo(P(38, 36));
            pad.cubicTo(P(44, 38), P(46, 48), P(52, 46));
            pad.cubicTo(P(60, 44), P(56, 16), P(46, 16));
            pad.closeSubpath();
            p.drawPath(pad);
        } else {
            p.drawRoundedRect(R(1, 16, 58, 28), 10 * u, 10 * u);
            p.fillRect(R(16, 20, 28, 20), Rgb(skin::AccentDown));
        }
        const double cx = kind == "console" ? 15 : 8.5, cy = kind == "console" ? 25 : 30;
        p.fillRect(R(cx - 1.5, cy - 5, 3, 10), Rgb(skin::Accent));
        p.fillRect(R(cx - 5, cy - 1.5, 10, 3), Rgb(skin::Accent));
        p.setPen(Qt::NoPen);
        p.setBrush(Rgb(skin::Accent));
        const double bx = kind == "console" ? 44 : 51.5;
        p.drawEllipse(R(bx - 1.5, cy - 5, 3.5, 3.5));
        p.drawEllipse(R(bx - 1.5, cy + 2, 3.5, 3.5));
    } else if (kind == "vr") {
        Outline(p, lw);
        QPainterPath mask;
        mask.addRoundedRect(R(3, 16, 54, 26), 9 * u, 9 * u);
        p.drawPath(mask);
        p.setBrush(Rgb(skin::AccentDown));
        p.drawEllipse(R(9, 21, 16, 15));
        p.drawEllipse(R(35, 21, 16, 15));
        p.setPen(QPen(Rgb(skin::Accent), lw));
        p.drawLine(P(6, 18), P(18, 10));
        p.drawLine(P(54, 18), P(42, 10));
    } else if (kind == "globe") {
        p.setPen(QPen(Rgb(skin::Accent), lw));
        p.setBrush(Rgb(skin::Panel));
        p.drawEllipse(R(6, 6, 48, 48));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(R(19, 6, 22, 48));
        p.drawLine(P(30, 6), P(30, 54));
        p.drawLine(P(6, 30), P(54, 30));
        p.drawLine(P(10, 18), P(50, 18));
        p.drawLine(P(10, 42), P(50, 42));
    } else if (kind == "note") {
        p.setPen(Qt::NoPen);
        p.setBrush(Rgb(skin::Accent));
        p.drawEllipse(R(8, 40, 16, 12));
        p.drawEllipse(R(36, 34, 16, 12));
        p.setPen(QPen(Rgb(skin::Accent), 3.2 * u, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        p.drawLine(P(22.5, 46), P(22.5, 12));
        p.drawLine(P(50.5, 40), P(50.5, 6));
        p.setPen(QPen(Rgb(skin::Accent), 6 * u, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(P(22.5, 14), P(50.5, 8));
    } else if (kind == "clear") {
        p.setPen(QPen(Rgb(skin::Accent), 3 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(R(16, 14, 28, 36), 3 * u, 3 * u);
        p.drawLine(P(11, 13), P(49, 13));
        p.drawLine(P(25, 8), P(35, 8));
        for (int i = 0; i < 3; ++i)
            p.drawLine(P(24 + i * 6, 20), P(24 + i * 6, 44));
    } else if (kind == "custom") {
        p.setPen(QPen(Rgb(skin::Accent), 3 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Rgb(skin::Accent));
        for (int i = 0; i < 3; ++i) {
            double y = 14 + i * 14;
            p.drawLine(P(10, y), P(50, y));
            p.setBrush(Rgb(skin::Panel));
            p.drawEllipse(QPointF(P(i == 1 ? 38 : 22, y)), 4.5 * u, 4.5 * u);
        }
    } else if (kind == "history") {
        p.setPen(QPen(Rgb(skin::Accent), 3 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(R(10, 6, 40, 40));
        p.drawLine(P(30, 14), P(30, 27));
        p.drawLine(P(30, 27), P(39, 33));
    }
    p.restore();
}

// A profile tile: the kind's glyph on a raised card, the short name under it.
QImage TilePicture(const Tile& t) {
    QImage img(82, 107, QImage::Format_RGB32);
    img.fill(Rgb(skin::Panel));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    Rounded(p, QRectF(2, 2, 78, 86), skin::PanelRaised, skin::Border);
    Glyph(p, QRectF(15, 6, 52, 52), t.glyph, QString::fromUtf8(t.big));
    FitText(p, QRectF(4, 62, 74, 22), QString::fromUtf8(t.label), 15, true, skin::TextMain);
    // The caption bar (drawn over by the tile engine).
    p.fillRect(QRectF(0, 90, 82, 17), Rgb(0xEDEEF2));
    return img;
}

// The format button's picture of a profile: transparent, the card and glyph
// inside the part the button shows (x 15 to 185, under its caption row).
QImage ButtonPicture(const Tile& t) {
    QImage img = Transparent(200, 210);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    Rounded(p, QRectF(35, 34, 130, 166), skin::Panel, skin::Border);
    Glyph(p, QRectF(55, 44, 90, 90), t.glyph, QString::fromUtf8(t.big));
    FitText(p, QRectF(40, 146, 120, 40), QString::fromUtf8(t.label), 22, true, skin::TextMain);
    return img;
}

// A tab: the raised panel (selected: the selection colour) with a thin
// outline; paint draws its content.
QImage TabPicture(int w, int h, bool down, const std::function<void(QPainter&)>& paint) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Rgb(skin::Panel));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    Rounded(p, QRectF(1, 1, w - 2, h - 2), down ? skin::AccentDown : skin::PanelRaised,
            down ? skin::AccentHover : skin::Border);
    paint(p);
    return img;
}

bool SaveTab(const std::string& out, const std::string& name, int w, int h,
             const std::function<void(QPainter&, bool)>& paint) {
    bool ok = true;
    for (bool down : {false, true}) {
        const std::string file = down ? name + "2" : name;
        ok = Save(TabPicture(w, h, down, [&](QPainter& p) { paint(p, down); }), out, file.c_str()) && ok;
    }
    return ok;
}

// A header band of the menu (18 rows high): on the left a raised block
// with the glyphs of what the band's tabs hold, then the accent band the
// menu writes its white text on.
QImage HeaderPicture(int w, int block, const std::vector<const char*>& glyphs) {
    QImage img(w, 18, QImage::Format_RGB32);
    img.fill(Rgb(skin::Accent));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(QRectF(0, 0, block, 18), Rgb(skin::PanelRaised));
    p.fillRect(QRectF(block, 0, 2, 18), Rgb(skin::AccentDown));
    p.fillRect(QRectF(0, 17, w, 1), Rgb(skin::AccentDown));
    const double step = double(block) / double(glyphs.size());
    for (size_t i = 0; i < glyphs.size(); ++i)
        Glyph(p, QRectF(step * double(i) + (step - 16) / 2, 1, 16, 16), glyphs[i], "");
    return img;
}

} // namespace

bool SaveProfilePictures(const std::string& out) {
    bool ok = QDir().mkpath(QString::fromStdString(out + "/Format"));
    for (const Tile& t : Tiles) {
        ok = Save(TilePicture(t), out, t.icon) && ok;
        ok = Save(ButtonPicture(t), out + "/Format", t.icon) && ok;
    }
    ok = Save(TilePicture({"clearhistory", "clear", "", ""}), out, "clearhistory") && ok;

    // Custom and History (71 x 71): the glyph above the title the menu writes
    // in the rows 50 to 70.
    ok = SaveTab(out, "Custom", 71, 71, [](QPainter& p, bool) { Glyph(p, QRectF(17, 6, 37, 37), "custom", ""); }) && ok;
    ok = SaveTab(out, "History", 71, 71, [](QPainter& p, bool) { Glyph(p, QRectF(17, 6, 37, 37), "history", ""); }) &&
         ok;
    // Video, 4K/HD, Web, Audio (115 x 62): the glyph left of the title (x 35 on).
    struct Named {
        const char* name;
        const char* glyph;
        const char* big;
    };
    for (const Named& t : {Named{"Video", "film", ""}, Named{"4KHD", "hd", "4K"}, Named{"Web", "globe", ""},
                           Named{"Audio", "note", ""}})
        ok = SaveTab(out, t.name, 115, 62, [&](QPainter& p, bool) {
            Glyph(p, QRectF(5, 16, 30, 30), t.glyph, QString::fromUtf8(t.big));
        }) && ok;
    // The device pages (66 x 62): the maker's name as text; the TV page a TV.
    const struct {
        const char* page;
        const char* shown;
    } makers[] = {{"Apple", "Apple"},       {"Samsung", "Samsung"}, {"Microsoft", "Microsoft"}, {"Google", "Google"},
                  {"LG", "LG"},             {"Amazon", "Amazon"},   {"Sony", "Sony"},           {"Huawei", "Huawei"},
                  {"Honor", "Honor"},       {"ASUS", "ASUS"},       {"Motorola", "Motorola"},   {"Lenovo", "Lenovo"},
                  {"HTC", "HTC"},           {"Xiaomi", "Xiaomi"},   {"Oneplus", "OnePlus"},     {"NOKIA", "Nokia"},
                  {"BLU", "BLU"},           {"ZTE", "ZTE"},         {"ALCATEL", "Alcatel"}};
    for (const auto& m : makers)
        ok = SaveTab(out, m.page, 66, 62, [&](QPainter& p, bool down) {
            FitText(p, QRectF(4, 4, 58, 54), QString::fromUtf8(m.shown), 15, true,
                    down ? skin::TextMain : skin::TextQuiet);
        }) && ok;
    ok = SaveTab(out, "TVs", 66, 62, [](QPainter& p, bool) { Glyph(p, QRectF(15, 12, 36, 36), "tv", ""); }) && ok;
    // The header bands over the format tabs (drawn at x 71, text from 151)
    // and over the device tabs (at 300, text from 580).
    ok = Save(HeaderPicture(229, 78, {"film", "note"}), out, "format") && ok;
    ok = Save(HeaderPicture(659, 278, {"phone", "tablet", "laptop", "console", "tv", "vr"}), out, "device") && ok;
    return ok;
}

} // namespace pictures
