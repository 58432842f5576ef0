// The farewell program's pictures: per language the window picture
// (900 x 417) with its texts drawn in that language, the strip of its first
// button (four 250 x 50 frames, the caption drawn in) and of its second
// (four 147 x 22 frames), and the shadow of its back window (935 x 452).
// The buttons lie on the window at (486, 332) and (749, 353); the texts of
// the window picture stay above y = 320 and right of the picture's
// illustration.
#include "resources/PictureKit.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainterPath>
#include <QString>

#include <string>

namespace pictures {

namespace {

struct TFarewellTexts {
    const char* code;    // names the pictures
    const char* heading; // the window's heading
    const char* body;    // the lines under it
    const char* visit;   // the first button: to the product page
    const char* close;   // the second button: no, thanks
};

// UTF-8 texts, as a reader of each language would write them.
const TFarewellTexts Texts[] = {
    {"en", "Thank you for trying Movanta!",
     "Convert your videos to any format, edit them and download videos from the web, all in one program. "
     "See what is new on our product page.",
     "Visit the product page", "No, thanks"},
    {"de", "Danke, dass Sie Movanta ausprobiert haben!",
     "Videos in jedes Format umwandeln, bearbeiten und aus dem Internet herunterladen – alles in einem "
     "Programm. "
     "Was es Neues gibt, steht auf unserer Produktseite.",
     "Zur Produktseite", "Nein, danke"},
    {"fr", "Merci d’avoir essayé Movanta !",
     "Convertissez vos vidéos dans tous les formats, montez-les et téléchargez des vidéos depuis le Web, "
     "le tout dans un seul programme. Découvrez les nouveautés sur notre page produit.",
     "Voir la page produit", "Non merci"},
    {"es", "¡Gracias por probar Movanta!",
     "Convierta sus vídeos a cualquier formato, edítelos y descargue vídeos de la web, todo en un solo "
     "programa. "
     "Descubra las novedades en la página del producto.",
     "Ver la página del producto", "No, gracias"},
    {"jp", "Movanta をお試しいただき、ありがとうございました",
     "動画をあらゆる形式に変換し、編集し、ウェブから動画をダウンロード。すべてをひとつのプログラムで。"
     "最新情報は製品ページでご覧いただけます。",
     "製品ページを見る", "閉じる"},
    {"cht", "感謝您試用 Movanta！",
     "將影片轉換為任何格式、加以編輯，並從網路下載影片，全部在一個程式中完成。最新消息請見我們的產品頁面。",
     "前往產品頁面", "不用了，謝謝"},
    {"chs", "感谢您试用 Movanta！",
     "将视频转换为任何格式、进行编辑，并从网络下载视频，全部在一个程序中完成。最新消息请访问我们的产品页面。",
     "访问产品页面", "不用了，谢谢"},
};

QFont TextFont(int pixels, bool bold) {
    QFont f(skin::FontName);
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

// The height a text takes when wrapped into a width.
int WrappedHeight(const QFont& f, int width, const QString& text) {
    return QFontMetrics(f).boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap, text).height();
}

// A small video frame of the illustration: a rounded screen with a play
// mark and a progress line.
void VideoCard(QPainter& p, QRectF r, uint32_t fill, double progress) {
    p.setPen(QPen(Rgb(skin::Border), 1));
    p.setBrush(Rgb(fill));
    p.drawRoundedRect(r, 8, 8);
    QRectF screen = r.adjusted(12, 12, -12, -34);
    p.setPen(Qt::NoPen);
    p.setBrush(Rgb(skin::Panel));
    p.drawRoundedRect(screen, 4, 4);
    const QPointF c = screen.center();
    QPainterPath play;
    play.moveTo(c + QPointF(-10, -13));
    play.lineTo(c + QPointF(-10, 13));
    play.lineTo(c + QPointF(14, 0));
    play.closeSubpath();
    p.setBrush(Rgb(skin::TextMain));
    p.drawPath(play);
    QRectF bar(r.x() + 12, r.bottom() - 20, r.width() - 24, 6);
    p.setBrush(Rgb(skin::Panel));
    p.drawRoundedRect(bar, 3, 3);
    p.setBrush(Rgb(skin::AccentHover));
    p.drawRoundedRect(QRectF(bar.x(), bar.y(), bar.width() * progress, bar.height()), 3, 3);
}

QImage WindowPicture(const TFarewellTexts& t) {
    QImage img = Background(900, 417);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // The title band: the program's name.
    p.setFont(TextFont(18, true));
    p.setPen(Rgb(skin::TextQuiet));
    p.drawText(QRect(20, 0, 400, 44), Qt::AlignVCenter | Qt::AlignLeft, "Movanta");
    // The illustration: three video frames, one above the other.
    VideoCard(p, QRectF(48, 96, 230, 170), skin::PanelRaised, 0.35);
    VideoCard(p, QRectF(96, 128, 230, 170), skin::Border, 0.6);
    VideoCard(p, QRectF(144, 160, 230, 170), skin::AccentDown, 0.85);
    // The texts: the heading, then the lines under it, the largest sizes
    // that keep them above the buttons.
    const QRect area(430, 76, 440, 244);
    const QString heading = QString::fromUtf8(t.heading), body = QString::fromUtf8(t.body);
    int hs = 32, bs = 19;
    QFont hf, bf;
    int hh = 0, bh = 0;
    for (;; hs = hs > 22 ? hs - 1 : hs, bs = bs > 14 ? bs - 1 : bs) {
        hf = TextFont(hs, true);
        bf = TextFont(bs, false);
        hh = WrappedHeight(hf, area.width(), heading);
        bh = WrappedHeight(bf, area.width(), body);
        if (hh + 18 + bh <= area.height() || (hs == 22 && bs == 14)) break;
    }
    p.setFont(hf);
    p.setPen(Rgb(skin::TextMain));
    p.drawText(QRect(area.x(), area.y(), area.width(), hh), Qt::TextWordWrap | Qt::AlignLeft, heading);
    p.setFont(bf);
    p.setPen(Rgb(skin::TextQuiet));
    p.drawText(QRect(area.x(), area.y() + hh + 18, area.width(), bh), Qt::TextWordWrap | Qt::AlignLeft, body);
    // A thin accent line above the buttons' row.
    p.fillRect(QRect(430, 322, 440, 2), Rgb(skin::Border));
    return img;
}

// The caption of a strip frame, centred, at the largest size up to `pixels`
// that fits the frame with a margin.
void Caption(QPainter& p, QRectF r, const QString& text, int pixels, bool bold, uint32_t colour, bool underline) {
    QFont f;
    for (int s = pixels; s >= 10; --s) {
        f = TextFont(s, bold);
        if (QFontMetrics(f).horizontalAdvance(text) <= r.width() - 16) break;
    }
    f.setUnderline(underline);
    p.setFont(f);
    p.setPen(Rgb(colour));
    p.drawText(r, Qt::AlignCenter, text);
}

QImage VisitStrip(const TFarewellTexts& t) {
    const QString text = QString::fromUtf8(t.visit);
    return Strip(250, 50, [&](QPainter& p, QRectF r, int k) {
        ButtonFace(p, r, k);
        Caption(p, r, text, 20, true, k == 3 ? skin::TextDisabled : skin::TextMain, false);
    });
}

QImage CloseStrip(const TFarewellTexts& t) {
    const QString text = QString::fromUtf8(t.close);
    return Strip(147, 22, [&](QPainter& p, QRectF r, int k) {
        const uint32_t colour[] = {skin::TextQuiet, skin::TextMain, skin::AccentHover, skin::TextDisabled};
        Caption(p, r, text, 15, false, colour[k], k == 1 || k == 2);
    });
}

} // namespace

bool SaveFarewellPictures(const std::string& out) {
    bool ok = Save(ShadowPicture(935, 452), out, "shadow_back");
    for (const TFarewellTexts& t : Texts) {
        const std::string code = t.code;
        ok = Save(WindowPicture(t), out, ("farewell_image_" + code).c_str()) && ok;
        ok = Save(VisitStrip(t), out, ("farewell_button1_" + code).c_str()) && ok;
        ok = Save(CloseStrip(t), out, ("farewell_button2_" + code).c_str()) && ok;
    }
    return ok;
}

} // namespace pictures
