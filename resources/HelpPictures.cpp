// The help window's pictures: one tall page per language (help_en ...
// help_cht), a column of rounded cards with a numbered step badge and
// placeholder text lines, the language code at the top.
#include "resources/PictureKit.h"

#include <QFont>

namespace pictures {

namespace {

QImage HelpPage(const char* code, int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(Rgb(skin::Panel));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QFont f("DejaVu Sans");
    f.setPixelSize(28);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Rgb(skin::TextMain));
    p.drawText(QRectF(0, 10, w, 44), Qt::AlignCenter, QString::fromLatin1(code).toUpper());
    const int cards = 6;
    for (int i = 0; i < cards; ++i) {
        const QRectF card(12, 70 + i * 150, w - 24, 130);
        Rounded(p, card, skin::PanelRaised, skin::Border);
        p.setPen(Qt::NoPen);
        p.setBrush(Rgb(skin::Accent));
        p.drawEllipse(QRectF(card.left() + 16, card.top() + 16, 36, 36));
        f.setPixelSize(20);
        p.setFont(f);
        p.setPen(Rgb(skin::TextMain));
        p.drawText(QRectF(card.left() + 16, card.top() + 16, 36, 36), Qt::AlignCenter, QString::number(i + 1));
        p.setPen(Qt::NoPen);
        p.setBrush(Rgb(skin::TextQuiet));
        for (int l = 0; l < 4; ++l)
            p.drawRoundedRect(
                QRectF(card.left() + 70, card.top() + 22 + l * 24, (card.width() - 90) * (l == 3 ? 0.6 : 1), 8), 4, 4);
    }
    return img;
}

} // namespace

bool SaveHelpPictures(const std::string& out) {
    bool ok = true;
    for (const char* code : {"en", "de", "fr", "es", "jp", "chs", "cht"}) {
        const std::string name = std::string("help_") + code;
        ok = Save(HelpPage(code, 459, 980), out, name.c_str()) && ok;
    }
    return ok;
}

} // namespace pictures
