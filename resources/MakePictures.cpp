// Draws every picture of the windows into PNG files of a folder, in the one
// style of platform/qt/SkinStyle.h: the shadow pictures of the back windows,
// the four-frame strips of the skinned buttons (normal, hover, down,
// disabled), the window backgrounds, the wait animation with its progress
// bar and the end-of-task badge. Run by the build:
//   movanta-make-pictures <folder>
#include "resources/PictureKit.h"

#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QFont>
#include <QGuiApplication>
#include <QPainterPath>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

using namespace pictures;

namespace {

// --- Pop-up list rows and their shadow; the copy and hardware icons ---------

// A list row: the raised panel (hover lighter, pressed in the selection
// colour, disabled dimmed) with a separator line at its bottom; decor draws
// a mark at the row's left (frame rect, frame index).
QImage MenuRow(int fw, const std::function<void(QPainter&, QRectF, int)>& decor = {}) {
    return Strip(fw, 31, [&](QPainter& p, QRectF r, int k) {
        const uint32_t fill[] = {skin::PanelRaised, skin::Border, skin::AccentDown, skin::Panel};
        p.fillRect(r, Rgb(fill[k]));
        p.fillRect(QRectF(r.x(), r.bottom() - 1, r.width(), 1), Rgb(skin::Panel));
        if (decor) decor(p, r, k);
    });
}

// The tick box of the track lists' rows (text indent 35).
void TrackBox(QPainter& p, QRectF r, int k, bool ticked) {
    QRectF box(r.x() + 9, r.y() + 6, 18, 18);
    Rounded(p, box, ticked && k != 3 ? skin::Accent : skin::Panel, k == 3 ? skin::Disabled : skin::Border);
    if (ticked) {
        QPainterPath tick;
        tick.moveTo(box.x() + 4, box.y() + 9);
        tick.lineTo(box.x() + 8, box.y() + 13);
        tick.lineTo(box.x() + 14, box.y() + 5);
        p.setPen(
            QPen(Rgb(k == 3 ? skin::TextDisabled : skin::TextMain), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(tick);
    }
}

// The add menu's marks (text indent 50): a film frame and a note.
void FilmMark(QPainter& p, QRectF r, int k) {
    const QColor c = Rgb(k == 3 ? skin::TextDisabled : skin::TextQuiet);
    QRectF f(r.x() + 16, r.y() + 8, 22, 15);
    p.setPen(QPen(c, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(f, 2, 2);
    for (int i = 0; i < 4; ++i) {
        p.fillRect(QRectF(f.x() + 3 + i * 5, f.y() + 2, 2, 2), c);
        p.fillRect(QRectF(f.x() + 3 + i * 5, f.bottom() - 4, 2, 2), c);
    }
}
void NoteMark(QPainter& p, QRectF r, int k) {
    const QColor c = Rgb(k == 3 ? skin::TextDisabled : skin::TextQuiet);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QRectF(r.x() + 18, r.y() + 17, 8, 6));
    p.drawEllipse(QRectF(r.x() + 30, r.y() + 15, 8, 6));
    p.setPen(QPen(c, 1.6));
    p.drawLine(QPointF(r.x() + 25.5, r.y() + 20), QPointF(r.x() + 25.5, r.y() + 7));
    p.drawLine(QPointF(r.x() + 37.5, r.y() + 18), QPointF(r.x() + 37.5, r.y() + 5));
    p.drawLine(QPointF(r.x() + 25.5, r.y() + 7), QPointF(r.x() + 37.5, r.y() + 5));
}

// The shadow's alpha at a distance (in pixels) from the panel.
int MenuShadowAlpha(double d) {
    const double reach = 9.0;
    double t = d / reach;
    return t >= 1 ? 0 : int(std::lround(255 * skin::ShadowOpacity * std::pow(1 - t, 2)));
}

// The shadow pieces of a list (the panel lies right of the left pieces,
// left of the right ones, above the bottom strip): up pieces 9 x 31 beside a
// row, corner pieces 29 x 40 beside the last row and under its ends (fully
// transparent where they lie on the panel), the bottom strip 328 x 9.
QImage MenuShadowPiece(int w, int h, bool right, bool corner) {
    QImage img = Transparent(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int mx = right ? w - 1 - x : x; // as on the left
            double dx = std::max(0.0, 9.0 - (mx + 0.5));
            double dy = corner ? std::max(0.0, (y + 0.5) - 31.0) : 0.0;
            if (corner && dx == 0 && dy == 0) continue; // on the panel
            img.setPixelColor(x, y, Rgb(skin::Shadow, MenuShadowAlpha(std::sqrt(dx * dx + dy * dy))));
        }
    return img;
}
QImage MenuShadowBottom(int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixelColor(x, y, Rgb(skin::Shadow, MenuShadowAlpha(y + 0.5)));
    return img;
}

// An icon of size x size: a disc of the colour, with mark(painter, size)
// drawn over it (antialiased, no pen).
QImage DiscIcon(int size, uint32_t disc, const std::function<void(QPainter&, double)>& mark) {
    QImage img = Transparent(size, size);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    p.setPen(Qt::NoPen);
    p.setBrush(Rgb(disc));
    p.drawEllipse(QRectF(0.5, 0.5, s - 1, s - 1));
    mark(p, s);
    return img;
}

// The copy icon: a lightning bolt in an accent disc.
QImage LightIcon(int size) {
    return DiscIcon(size, skin::Accent, [](QPainter& p, double s) {
        QPainterPath bolt;
        bolt.moveTo(s * 0.58, s * 0.14);
        bolt.lineTo(s * 0.28, s * 0.56);
        bolt.lineTo(s * 0.48, s * 0.56);
        bolt.lineTo(s * 0.40, s * 0.86);
        bolt.lineTo(s * 0.72, s * 0.42);
        bolt.lineTo(s * 0.52, s * 0.42);
        bolt.closeSubpath();
        p.setBrush(Rgb(skin::TextMain));
        p.drawPath(bolt);
    });
}

// The hardware icon: a chip with pins on each side, on an accent disc.
QImage GpuIcon(int size) {
    return DiscIcon(size, skin::AccentDown, [](QPainter& p, double s) {
        QRectF chip(s * 0.3, s * 0.3, s * 0.4, s * 0.4);
        const double pin = std::max(1.0, s * 0.05);
        p.setBrush(Rgb(skin::TextMain));
        for (int i = 0; i < 3; ++i) {
            const double o = s * (0.36 + i * 0.12);
            p.drawRect(QRectF(o, s * 0.2, pin, s * 0.1));
            p.drawRect(QRectF(o, s * 0.7, pin, s * 0.1));
            p.drawRect(QRectF(s * 0.2, o, s * 0.1, pin));
            p.drawRect(QRectF(s * 0.7, o, s * 0.1, pin));
        }
        p.drawRoundedRect(chip, s * 0.04, s * 0.04);
        p.setBrush(Rgb(skin::AccentDown));
        p.drawRect(QRectF(s * 0.4, s * 0.4, s * 0.2, s * 0.2));
    });
}

bool SaveMenuAndHardwarePictures(const std::string& out) {
    bool ok = true;
    ok = Save(MenuRow(368), out, "menu_row") && ok;
    ok = Save(MenuRow(173, FilmMark), out, "menu_row_video") && ok;
    ok = Save(MenuRow(173, NoteMark), out, "menu_row_audio") && ok;
    ok = Save(MenuRow(368, [](QPainter& p, QRectF r, int k) { TrackBox(p, r, k, true); }), out, "menu_row_true") && ok;
    ok =
        Save(MenuRow(368, [](QPainter& p, QRectF r, int k) { TrackBox(p, r, k, false); }), out, "menu_row_false") && ok;
    ok = Save(MenuShadowPiece(9, 31, false, false), out, "menu_shadow_up_left") && ok;
    ok = Save(MenuShadowPiece(9, 31, true, false), out, "menu_shadow_up_right") && ok;
    ok = Save(MenuShadowPiece(29, 40, false, true), out, "menu_shadow_down_left") && ok;
    ok = Save(MenuShadowPiece(29, 40, true, true), out, "menu_shadow_down_right") && ok;
    ok = Save(MenuShadowBottom(328, 9), out, "menu_shadow_down") && ok;
    ok = Save(LightIcon(72), out, "light_icon") && ok;
    ok = Save(LightIcon(24), out, "light_icon_small") && ok;
    ok = Save(GpuIcon(72), out, "gpu_icon") && ok;
    ok = Save(GpuIcon(24), out, "gpu_icon_small") && ok;
    ok = Save(Background(815, 694), out, "hardware_imgback") && ok;
    ok = Save(Strip(735, 28, CheckFace), out, "check_wide_strip") && ok;
    return ok;
}

// --- The settings window -----------------------------------------------------

// A small row button with a glyph: the folder picker (three dots), open (an
// arrow out of a box) and default (a turning arrow).
void RowGlyphFace(QPainter& p, QRectF r, int k, int glyph) {
    Rounded(p, r.adjusted(2, 2, -2, -2), k == 0 ? skin::PanelRaised : FaceColour(k), skin::Border);
    p.setPen(QPen(Rgb(k == 3 ? skin::TextDisabled : skin::TextMain), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    const QPointF c = r.center();
    if (glyph == 0) {
        p.setBrush(Rgb(k == 3 ? skin::TextDisabled : skin::TextMain));
        for (int i = -1; i <= 1; ++i)
            p.drawEllipse(QPointF(c.x() + i * 6, c.y()), 1.2, 1.2);
    } else if (glyph == 1) {
        p.drawRect(QRectF(c.x() - 7, c.y() - 5, 12, 12));
        p.drawLine(QPointF(c.x() - 1, c.y() + 1), QPointF(c.x() + 8, c.y() - 8));
        p.drawLine(QPointF(c.x() + 3, c.y() - 8), QPointF(c.x() + 8, c.y() - 8));
        p.drawLine(QPointF(c.x() + 8, c.y() - 8), QPointF(c.x() + 8, c.y() - 3));
    } else if (glyph == 3) {
        // A question mark: a hook and a dot.
        QPainterPath q;
        q.moveTo(c.x() - 4.5, c.y() - 4);
        q.cubicTo(c.x() - 4.5, c.y() - 10, c.x() + 4.5, c.y() - 10, c.x() + 4.5, c.y() - 4);
        q.cubicTo(c.x() + 4.5, c.y() - 0.5, c.x(), c.y() - 0.5, c.x(), c.y() + 3);
        p.drawPath(q);
        p.setBrush(Rgb(k == 3 ? skin::TextDisabled : skin::TextMain));
        p.drawEllipse(QPointF(c.x(), c.y() + 8), 1.3, 1.3);
    } else {
        p.drawArc(QRectF(c.x() - 7, c.y() - 7, 14, 14), 90 * 16, 270 * 16);
        p.drawLine(QPointF(c.x(), c.y() - 7), QPointF(c.x() + 4, c.y() - 10));
        p.drawLine(QPointF(c.x(), c.y() - 7), QPointF(c.x() + 4, c.y() - 3));
    }
}

// The CPU-priority slider's track: a rounded groove with six marks, the
// first at x = 26 + 17 (the middle of the thumb at its leftmost place).
QImage SliderTrack(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Rgb(skin::Panel));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    Rounded(p, QRectF(26 + 12, h / 2.0 - 3, 520 + 10, 6), skin::Border, skin::Border);
    p.setPen(Qt::NoPen);
    p.setBrush(Rgb(skin::TextQuiet));
    for (int i = 0; i < 6; ++i)
        p.drawEllipse(QPointF(26 + 17 + 104 * i, h / 2.0), 3, 3);
    return img;
}

// The slider's thumb: an accent disc with a light ring.
QImage SliderThumb(int size) {
    QImage img(size, size, QImage::Format_RGB32);
    img.fill(Rgb(skin::Panel));
    return KnobDisc(img, 3, 2);
}

bool SaveOptionPictures(const std::string& out) {
    bool ok = Save(Background(614, 714), out, "option_imgback");
    ok = Save(Strip(440, 28, CheckFace), out, "option_check_strip") && ok;
    for (int g = 0; g < 4; ++g) {
        const char* names[] = {"option_browse_strip", "option_open_strip", "option_default_strip", "option_help_strip"};
        ok = Save(Strip(36, 32, [g](QPainter& p, QRectF r, int k) { RowGlyphFace(p, r, k, g == 3 ? 3 : g); }), out,
                  names[g]) &&
             ok;
    }
    ok = Save(SliderTrack(586, 40), out, "option_slider_track") && ok;
    ok = Save(SliderThumb(34), out, "option_slider_thumb") && ok;
    return ok;
}

// --- The home window and the splash ------------------------------------------

// A square tool button of the title band with a glyph: a bar (minimise),
// three lines (menu) or a gear-like ring (settings).
void ToolFace(QPainter& p, QRectF r, int k, char glyph) {
    Rounded(p, r.adjusted(2, 2, -2, -2), k == 0 ? skin::PanelRaised : FaceColour(k), skin::Border);
    p.setPen(QPen(Rgb(k == 3 ? skin::TextDisabled : skin::TextMain), 2, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    const double x0 = r.x() + r.width() * 0.3, x1 = r.right() - r.width() * 0.3, cy = r.center().y();
    if (glyph == '_') {
        p.drawLine(QPointF(x0, cy + 5), QPointF(x1, cy + 5));
    } else if (glyph == '=') {
        for (int i = -1; i <= 1; ++i)
            p.drawLine(QPointF(x0, cy + i * 5), QPointF(x1, cy + i * 5));
    } else {
        const QPointF c = r.center();
        p.drawEllipse(c, r.width() * 0.13, r.width() * 0.13);
        for (int i = 0; i < 8; ++i) {
            const double a = i * M_PI / 4;
            p.drawLine(c + QPointF(std::cos(a), std::sin(a)) * (r.width() * 0.2),
                       c + QPointF(std::cos(a), std::sin(a)) * (r.width() * 0.3));
        }
    }
}

// A large launch button: the accent face with a mark in its upper half (a
// film frame for the converter, a downward arrow for the downloader); the
// caption is drawn by the control in the lower part.
void LaunchFace(QPainter& p, QRectF r, int k, bool download) {
    Rounded(p, r.adjusted(1, 1, -1, -1), FaceColour(k), k == 3 ? skin::Border : FaceColour(k));
    p.setPen(QPen(Rgb(k == 3 ? skin::TextDisabled : skin::TextMain), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    const QPointF c(r.center().x(), r.y() + r.height() * 0.36);
    if (download) {
        p.drawLine(c + QPointF(0, -26), c + QPointF(0, 16));
        p.drawLine(c + QPointF(-16, 0), c + QPointF(0, 16));
        p.drawLine(c + QPointF(16, 0), c + QPointF(0, 16));
        p.drawLine(c + QPointF(-24, 26), c + QPointF(24, 26));
    } else {
        QRectF film(c.x() - 30, c.y() - 22, 60, 44);
        p.drawRoundedRect(film, 4, 4);
        for (int i = 0; i < 4; ++i) {
            p.drawPoint(QPointF(film.x() + 9 + i * 14, film.y() + 7));
            p.drawPoint(QPointF(film.x() + 9 + i * 14, film.bottom() - 7));
        }
    }
}

// The splash picture: a rounded panel with an accent play mark and the
// program's name, on a transparent ground (per-pixel alpha).
QImage SplashPicture(int w, int h) {
    QImage img = Transparent(w, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Rgb(skin::Border), 1));
    p.setBrush(Rgb(skin::Panel));
    p.drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), 16, 16);
    QRectF disc(28, (h - 96) / 2.0, 96, 96);
    p.setPen(Qt::NoPen);
    p.setBrush(Rgb(skin::Accent));
    p.drawEllipse(disc);
    QPainterPath play;
    play.moveTo(disc.x() + 38, disc.y() + 26);
    play.lineTo(disc.x() + 38, disc.bottom() - 26);
    play.lineTo(disc.right() - 26, disc.center().y());
    play.closeSubpath();
    p.setBrush(Rgb(skin::TextMain));
    p.drawPath(play);
    QFont f(skin::FontName);
    f.setPixelSize(44);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Rgb(skin::TextMain));
    p.drawText(QRectF(140, 0, w - 150, h), Qt::AlignVCenter | Qt::AlignLeft, "Movanta");
    return img;
}

bool SaveHomePictures(const std::string& out) {
    bool ok = true;
    ok = Save(Background(600, 720), out, "main_imgback") && ok;
    ok = Save(Strip(200, 150, [](QPainter& p, QRectF r, int k) { LaunchFace(p, r, k, false); }), out,
              "main_convert_strip") &&
         ok;
    ok = Save(Strip(200, 150, [](QPainter& p, QRectF r, int k) { LaunchFace(p, r, k, true); }), out,
              "main_download_strip") &&
         ok;
    ok = Save(Strip(32, 32, [](QPainter& p, QRectF r, int k) { ToolFace(p, r, k, '_'); }), out, "minimize_strip") && ok;
    ok = Save(Strip(32, 32, [](QPainter& p, QRectF r, int k) { ToolFace(p, r, k, '='); }), out, "menu_strip") && ok;
    ok = Save(Strip(32, 32, [](QPainter& p, QRectF r, int k) { ToolFace(p, r, k, '*'); }), out, "settings_strip") && ok;
    ok = Save(MenuRow(200), out, "main_menu_row") && ok;
    // The splash is read by content under its own file name.
    const std::string splash = out + "/QDN.vid";
    if (!SplashPicture(420, 160).save(QString::fromStdString(splash), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", splash.c_str());
        ok = false;
    }
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    std::string out = argv[1];
    // The splash's name is drawn text: fonts need the application object.
    QGuiApplication app(argc, argv);
    struct Shadow {
        const char* name;
        int w, h;
    } shadows[] = {
        {"main_back", 635, 755},       {"tip_back", 557, 649},          {"wait_back", 557, 399},
        {"end_back", 999, 755},        {"option_back", 649, 749},       {"sub_type_back", 1036, 586},
        {"set_back", 849, 729},        {"crop_back", 1035, 615},        {"water_image_back", 348, 443},
        {"water_text_back", 363, 418}, {"download_new_back", 649, 749}, {"conver_back", 1195, 695},
    };
    bool ok = true;
    for (const auto& s : shadows)
        ok = Save(ShadowPicture(s.w, s.h), out, s.name) && ok;
    ok = Save(Strip(120, 36, ButtonFace), out, "button_strip") && ok;
    ok = Save(Strip(160, 28, CheckFace), out, "check_strip") && ok;
    ok = Save(Strip(200, 40, ToggleFace), out, "toggle_strip") && ok;
    ok = Save(Strip(32, 32, CloseFace), out, "close_strip") && ok;
    ok = Save(Strip(130, 44, ButtonFace), out, "dialog_button_strip") && ok;
    ok = Save(Strip(360, 56, ButtonFace), out, "end_open_strip") && ok;
    ok = Save(Background(523, 614), out, "tip_imgback") && ok;
    ok = Save(Background(523, 364), out, "wait_imgback") && ok;
    ok = Save(Background(965, 720), out, "end_imgback") && ok;
    ok = Save(WaitAnimation(160, 254, 54), out, "wait_anim") && ok;
    ok = Save(ProgressBar(457, 4), out, "wait_progress") && ok;
    ok = Save(DoneBadge(128), out, "end_done") && ok;
    ok = SaveMenuAndHardwarePictures(out) && ok;
    ok = SaveOptionPictures(out) && ok;
    ok = SaveHomePictures(out) && ok;
    ok = SaveFarewellPictures(out) && ok;
    ok = pictures::SaveHelpPictures(out) && ok;
    ok = SaveSubtitlePictures(out) && ok;
    ok = SaveConverterPictures(out) && ok;
    ok = SaveTaskListPictures(out) && ok;
    ok = SaveSetPictures(out) && ok;
    ok = SaveProfilePictures(out) && ok;
    ok = pictures::SaveDownloadListPictures(out) && ok;
    ok = SaveDownloadNewPictures(out) && ok;
    ok = SaveEditingPictures(out) && ok;
    ok = SavePlayPictures(out) && ok;
    ok = SaveTrimPictures(out) && ok;
    ok = SaveWatermarkPresets(out) && ok;
    ok = pictures::SaveProgramIcons(out) && ok;
    ok = pictures::SaveCompletionSound(out) && ok;
    return ok ? 0 : 1;
}
