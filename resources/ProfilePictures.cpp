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

// The 60-unit grid a glyph is drawn on, laid over its box.
struct TGlyphGrid {
    QPainter& p;
    QRectF b;
    double u;  // one grid unit in pixels
    double lw; // the outline's width
    QRectF R(double x, double y, double w, double h) const {
        return QRectF(b.x() + x * u, b.y() + y * u, w * u, h * u);
    }
    QPointF P(double x, double y) const { return QPointF(b.x() + x * u, b.y() + y * u); }
};

// A card with a band on top: film holes, a screen, a note or a page; the
// container's text inside.
void GlyphCard(const TGlyphGrid& g, const std::string& kind, const QString& big) {
    QPainter& p = g.p;
    const double u = g.u;
    QRectF card = g.R(2, 8, 56, 44);
    Outline(p, g.lw);
    p.drawRoundedRect(card, 4 * u, 4 * u);
    p.setPen(Qt::NoPen);
    p.setBrush(Rgb(skin::Accent));
    QPainterPath band;
    band.addRoundedRect(g.R(2, 8, 56, 11), 4 * u, 4 * u);
    p.drawPath(band);
    if (kind == "film")
        for (int i = 0; i < 6; ++i)
            p.fillRect(g.R(7 + i * 8.6, 11.5, 4, 4), Rgb(skin::Panel));
    else if (kind == "hd") {
        p.setBrush(Rgb(skin::Panel));
        p.drawEllipse(g.R(7, 11, 5, 5));
        p.drawEllipse(g.R(14, 11, 5, 5));
    } else if (kind == "web") {
        p.setBrush(Rgb(skin::Panel));
        p.drawRoundedRect(g.R(20, 11, 33, 5), 2 * u, 2 * u);
        p.drawEllipse(g.R(7, 11, 5, 5));
    } else {
        p.setPen(QPen(Rgb(skin::Panel), 1.6 * u));
        for (int i = 0; i < 9; ++i) {
            double h = (i % 3 == 1 ? 7 : i % 2 ? 4 : 5.5);
            p.drawLine(g.P(9 + i * 5, 13.5 - h / 2), g.P(9 + i * 5, 13.5 + h / 2));
        }
    }
    FitText(p, g.R(5, 21, 50, 28), big, 19 * u, true, skin::TextMain);
}

void GlyphDisc(const TGlyphGrid& g, const std::string&, const QString& big) {
    QPainter& p = g.p;
    Outline(p, g.lw);
    p.drawEllipse(g.R(6, 2, 48, 48));
    p.setBrush(Rgb(skin::Accent));
    p.drawEllipse(g.R(23, 19, 14, 14));
    p.setBrush(Rgb(skin::Panel));
    p.drawEllipse(g.R(27.5, 23.5, 5, 5));
    FitText(p, g.R(4, 50, 52, 10), big, 9 * g.u, true, skin::TextMain);
}

void GlyphPicture(const TGlyphGrid& g, const std::string&, const QString& big) {
    QPainter& p = g.p;
    Outline(p, g.lw);
    p.drawRoundedRect(g.R(4, 8, 52, 40), 4 * g.u, 4 * g.u);
    QPainterPath hill;
    hill.moveTo(g.P(8, 44));
    hill.lineTo(g.P(22, 26));
    hill.lineTo(g.P(32, 36));
    hill.lineTo(g.P(40, 28));
    hill.lineTo(g.P(52, 44));
    hill.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(Rgb(skin::Accent));
    p.drawPath(hill);
    p.drawEllipse(g.R(40, 13, 7, 7));
    FitText(p, g.R(4, 48, 52, 12), big, 11 * g.u, true, skin::TextMain);
}

void GlyphPhone(const TGlyphGrid& g, const std::string&, const QString&) {
    QPainter& p = g.p;
    Outline(p, g.lw);
    p.drawRoundedRect(g.R(17, 2, 26, 52), 5 * g.u, 5 * g.u);
    p.fillRect(g.R(20.5, 8, 19, 38), Rgb(skin::AccentDown));
    p.fillRect(g.R(26, 4.5, 8, 1.8), Rgb(skin::Accent));
    p.setBrush(Rgb(skin::Accent));
    p.setPen(Qt::NoPen);
    p.drawEllipse(g.R(28, 48, 4, 4));
}

void GlyphFlip(const TGlyphGrid& g, const std::string&, const QString&) {
    QPainter& p = g.p;
    Outline(p, g.lw);
    p.drawRoundedRect(g.R(16, 2, 28, 24), 4 * g.u, 4 * g.u);
    p.drawRoundedRect(g.R(16, 28, 28, 26), 4 * g.u, 4 * g.u);
    p.fillRect(g.R(20, 6, 20, 16), Rgb(skin::AccentDown));
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            p.fillRect(g.R(21 + c * 7, 33 + r * 6.5, 4.5, 3.5), Rgb(skin::Accent));
}

void GlyphFold(const TGlyphGrid& g, const std::string&, const QString&) {
    QPainter& p = g.p;
    Outline(p, g.lw);
    p.drawRoundedRect(g.R(6, 6, 48, 44), 4 * g.u, 4 * g.u);
    p.fillRect(g.R(10, 10, 40, 36), Rgb(skin::AccentDown));
    p.setPen(QPen(Rgb(skin::Accent), 1.4 * g.u, Qt::DashLine));
    p.drawLine(g.P(30, 7), g.P(30, 49));
}

void GlyphTablet(const TGlyphGrid& g, const std::string&, const QString&) {
    Outline(g.p, g.lw);
    g.p.drawRoundedRect(g.R(8, 4, 44, 50), 5 * g.u, 5 * g.u);
    g.p.fillRect(g.R(12, 8, 36, 42), Rgb(skin::AccentDown));
}

// A screen on feet (tv), on a stand (pc) or on a line (display).
void GlyphScreen(const TGlyphGrid& g, const std::string& kind, const QString&) {
    QPainter& p = g.p;
    Outline(p, g.lw);
    const double top = kind == "display" ? 8 : 4;
    p.drawRoundedRect(g.R(3, top, 54, kind == "display" ? 38 : 36), 3 * g.u, 3 * g.u);
    p.fillRect(g.R(7, top + 4, 46, (kind == "display" ? 38 : 36) - 8), Rgb(skin::AccentDown));
    p.setPen(QPen(Rgb(skin::Accent), g.lw, Qt::SolidLine, Qt::RoundCap));
    if (kind == "tv") {
        p.drawLine(g.P(18, 48), g.P(14, 54));
        p.drawLine(g.P(42, 48), g.P(46, 54));
    } else if (kind == "pc") {
        p.drawLine(g.P(30, 41), g.P(30, 50));
        p.drawLine(g.P(20, 51), g.P(40, 51));
    } else {
        p.drawLine(g.P(12, 48), g.P(48, 48));
    }
}

void GlyphLaptop(const TGlyphGrid& g, const std::string&, const QString&) {
    QPainter& p = g.p;
    Outline(p, g.lw);
    p.drawRoundedRect(g.R(10, 8, 40, 30), 3 * g.u, 3 * g.u);
    p.fillRect(g.R(14, 12, 32, 22), Rgb(skin::AccentDown));
    QPainterPath base;
    base.moveTo(g.P(4, 46));
    base.lineTo(g.P(10, 40));
    base.lineTo(g.P(50, 40));
    base.lineTo(g.P(56, 46));
    base.closeSubpath();
    p.setPen(QPen(Rgb(skin::Accent), g.lw, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Rgb(skin::Accent));
    p.drawPath(base);
}

void GlyphBox(const TGlyphGrid& g, const std::string&, const QString&) {
    QPainter& p = g.p;
    Outline(p, g.lw);
    p.drawRoundedRect(g.R(6, 22, 48, 18), 4 * g.u, 4 * g.u);
    p.setBrush(Rgb(skin::Accent));
    p.setPen(Qt::NoPen);
    QPainterPath play;
    play.moveTo(g.P(26, 26));
    play.lineTo(g.P(36, 31));
    play.lineTo(g.P(26, 36));
    play.closeSubpath();
    p.drawPath(play);
    p.fillRect(g.R(16, 44, 28, 3), Rgb(skin::Accent));
}

void GlyphProjector(const TGlyphGrid& g, const std::string&, const QString&) {
    QPainter& p = g.p;
    Outline(p, g.lw);
    p.drawRoundedRect(g.R(4, 20, 52, 24), 4 * g.u, 4 * g.u);
    p.setBrush(Rgb(skin::Accent));
    p.drawEllipse(g.R(36, 24, 16, 16));
    p.setBrush(Rgb(skin::Panel));
    p.drawEllipse(g.R(40, 28, 8, 8));
}

// A game pad (console) or a handheld, with its cross and two buttons.
void GlyphGamePad(const TGlyphGrid& g, const std::string& kind, const QString&) {
    QPainter& p = g.p;
    Outline(p, g.lw);
    const bool console = kind == "console";
    if (console) {
        QPainterPath pad;
        pad.moveTo(g.P(14, 16));
        pad.cubicTo(g.P(4, 16), g.P(0, 44), g.P(8, 46));
        pad.cubicTo(g.P(14, 48), g.P(16, 38), g.P(22, 36));
        pad.lineTo(g.P(38, 36));
        pad.cubicTo(g.P(44, 38), g.P(46, 48), g.P(52, 46));
        pad.cubicTo(g.P(60, 44), g.P(56, 16), g.P(46, 16));
        pad.closeSubpath();
        p.drawPath(pad);
    } else {
        p.drawRoundedRect(g.R(1, 16, 58, 28), 10 * g.u, 10 * g.u);
        p.fillRect(g.R(16, 20, 28, 20), Rgb(skin::AccentDown));
    }
    const double cx = console ? 15 : 8.5, cy = console ? 25 : 30;
    p.fillRect(g.R(cx - 1.5, cy - 5, 3, 10), Rgb(skin::Accent));
    p.fillRect(g.R(cx - 5, cy - 1.5, 10, 3), Rgb(skin::Accent));
    p.setPen(Qt::NoPen);
    p.setBrush(Rgb(skin::Accent));
    const double bx = console ? 44 : 51.5;
    p.drawEllipse(g.R(bx - 1.5, cy - 5, 3.5, 3.5));
    p.drawEllipse(g.R(bx - 1.5, cy + 2, 3.5, 3.5));
}

void GlyphVr(const TGlyphGrid& g, const std::string&, const QString&) {
    QPainter& p = g.p;
    Outline(p, g.lw);
    QPainterPath mask;
    mask.addRoundedRect(g.R(3, 16, 54, 26), 9 * g.u, 9 * g.u);
    p.drawPath(mask);
    p.setBrush(Rgb(skin::AccentDown));
    p.drawEllipse(g.R(9, 21, 16, 15));
    p.drawEllipse(g.R(35, 21, 16, 15));
    p.setPen(QPen(Rgb(skin::Accent), g.lw));
    p.drawLine(g.P(6, 18), g.P(18, 10));
    p.drawLine(g.P(54, 18), g.P(42, 10));
}

void GlyphGlobe(const TGlyphGrid& g, const std::string&, const QString&) {
    QPainter& p = g.p;
    p.setPen(QPen(Rgb(skin::Accent), g.lw));
    p.setBrush(Rgb(skin::Panel));
    p.drawEllipse(g.R(6, 6, 48, 48));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(g.R(19, 6, 22, 48));
    p.drawLine(g.P(30, 6), g.P(30, 54));
    p.drawLine(g.P(6, 30), g.P(54, 30));
    p.drawLine(g.P(10, 18), g.P(50, 18));
    p.drawLine(g.P(10, 42), g.P(50, 42));
}

void GlyphNote(const TGlyphGrid& g, const std::string&, const QString&) {
    QPainter& p = g.p;
    p.setPen(Qt::NoPen);
    p.setBrush(Rgb(skin::Accent));
    p.drawEllipse(g.R(8, 40, 16, 12));
    p.drawEllipse(g.R(36, 34, 16, 12));
    p.setPen(QPen(Rgb(skin::Accent), 3.2 * g.u, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.drawLine(g.P(22.5, 46), g.P(22.5, 12));
    p.drawLine(g.P(50.5, 40), g.P(50.5, 6));
    p.setPen(QPen(Rgb(skin::Accent), 6 * g.u, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(g.P(22.5, 14), g.P(50.5, 8));
}

// The pen of the line glyphs (clear, custom, history).
void LinePen(const TGlyphGrid& g) {
    g.p.setPen(QPen(Rgb(skin::Accent), 3 * g.u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
}

void GlyphClear(const TGlyphGrid& g, const std::string&, const QString&) {
    QPainter& p = g.p;
    LinePen(g);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(g.R(16, 14, 28, 36), 3 * g.u, 3 * g.u);
    p.drawLine(g.P(11, 13), g.P(49, 13));
    p.drawLine(g.P(25, 8), g.P(35, 8));
    for (int i = 0; i < 3; ++i)
        p.drawLine(g.P(24 + i * 6, 20), g.P(24 + i * 6, 44));
}

void GlyphCustom(const TGlyphGrid& g, const std::string&, const QString&) {
    QPainter& p = g.p;
    LinePen(g);
    p.setBrush(Rgb(skin::Accent));
    for (int i = 0; i < 3; ++i) {
        double y = 14 + i * 14;
        p.drawLine(g.P(10, y), g.P(50, y));
        p.setBrush(Rgb(skin::Panel));
        p.drawEllipse(QPointF(g.P(i == 1 ? 38 : 22, y)), 4.5 * g.u, 4.5 * g.u);
    }
}

void GlyphHistory(const TGlyphGrid& g, const std::string&, const QString&) {
    QPainter& p = g.p;
    LinePen(g);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(g.R(10, 6, 40, 40));
    p.drawLine(g.P(30, 14), g.P(30, 27));
    p.drawLine(g.P(30, 27), g.P(39, 33));
}

using TGlyphPainter = void (*)(const TGlyphGrid&, const std::string& kind, const QString& big);
struct TGlyphKind {
    const char* kind;
    TGlyphPainter paint;
};
const TGlyphKind kGlyphKinds[] = {
    {"film", GlyphCard},       {"hd", GlyphCard},          {"audio", GlyphCard},    {"web", GlyphCard},
    {"disc", GlyphDisc},       {"picture", GlyphPicture},  {"phone", GlyphPhone},   {"flip", GlyphFlip},
    {"fold", GlyphFold},       {"tablet", GlyphTablet},    {"tv", GlyphScreen},     {"display", GlyphScreen},
    {"pc", GlyphScreen},       {"laptop", GlyphLaptop},    {"box", GlyphBox},       {"projector", GlyphProjector},
    {"console", GlyphGamePad}, {"handheld", GlyphGamePad}, {"vr", GlyphVr},         {"globe", GlyphGlobe},
    {"note", GlyphNote},       {"clear", GlyphClear},      {"custom", GlyphCustom}, {"history", GlyphHistory},
};

// The glyph of a kind, drawn into box b (about square); big is the text of
// a container glyph. An unknown kind draws nothing.
void Glyph(QPainter& p, QRectF b, const std::string& kind, const QString& big) {
    const double u = b.width() / 60.0; // the glyphs are drawn on a 60-unit grid
    const TGlyphGrid grid{p, b, u, 2.2 * u};
    for (const TGlyphKind& k : kGlyphKinds)
        if (kind == k.kind) {
            p.save();
            k.paint(grid, kind, big);
            p.restore();
            return;
        }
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
    for (const Named& t :
         {Named{"Video", "film", ""}, Named{"4KHD", "hd", "4K"}, Named{"Web", "globe", ""}, Named{"Audio", "note", ""}})
        ok = SaveTab(out, t.name, 115, 62,
                     [&](QPainter& p, bool) { Glyph(p, QRectF(5, 16, 30, 30), t.glyph, QString::fromUtf8(t.big)); }) &&
             ok;
    // The device pages (66 x 62): the maker's name as text; the TV page a TV.
    const struct {
        const char* page;
        const char* shown;
    } makers[] = {{"Apple", "Apple"}, {"Samsung", "Samsung"}, {"Microsoft", "Microsoft"}, {"Google", "Google"},
                  {"LG", "LG"},       {"Amazon", "Amazon"},   {"Sony", "Sony"},           {"Huawei", "Huawei"},
                  {"Honor", "Honor"}, {"ASUS", "ASUS"},       {"Motorola", "Motorola"},   {"Lenovo", "Lenovo"},
                  {"HTC", "HTC"},     {"Xiaomi", "Xiaomi"},   {"Oneplus", "OnePlus"},     {"NOKIA", "Nokia"},
                  {"BLU", "BLU"},     {"ZTE", "ZTE"},         {"ALCATEL", "Alcatel"}};
    for (const auto& m : makers)
        ok = SaveTab(out, m.page, 66, 62,
                     [&](QPainter& p, bool down) {
                         FitText(p, QRectF(4, 4, 58, 54), QString::fromUtf8(m.shown), 15, true,
                                 down ? skin::TextMain : skin::TextQuiet);
                     }) &&
             ok;
    ok = SaveTab(out, "TVs", 66, 62, [](QPainter& p, bool) { Glyph(p, QRectF(15, 12, 36, 36), "tv", ""); }) && ok;
    // The header bands over the format tabs (drawn at x 71, text from 151)
    // and over the device tabs (at 300, text from 580).
    ok = Save(HeaderPicture(229, 78, {"film", "note"}), out, "format") && ok;
    ok = Save(HeaderPicture(659, 278, {"phone", "tablet", "laptop", "console", "tv", "vr"}), out, "device") && ok;
    return ok;
}

} // namespace pictures
