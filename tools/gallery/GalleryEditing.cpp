// The editing windows with a sample item and a sample picture drawn here (a
// landscape with a sun in its top-left corner, so that turns and mirrors show).
//   TForm_crop    the crop window with the whole picture selected; --tag 1:
//                 the fixed ratio 4:3 chosen (a centred rectangle)
//   TForm_Effect  the effects window: "Pencilling" with brightness +50 on
//                 the whole picture; --tag 1: "Vintage" on a region
//   TForm_rotate  the rotate and flip window; --tag 1: a quarter turn
//                 clockwise and the top-bottom mirror chosen
#include "tools/gallery/GallerySupport.h"

#include "editing/Form_Effect.h"
#include "editing/Form_crop.h"
#include "editing/Form_rotate.h"
#include "shell/model/MyType.h"

#include <QPainter>
#include <QPainterPath>

namespace gallery {

namespace {

// A 640 x 360 picture: sky, hills, a sun at the top left and a red mark at
// the bottom right.
void SamplePicture(plat::TBitmap& bmp) {
    QImage img(640, 360, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient sky(0, 0, 0, 360);
    sky.setColorAt(0, QColor(0x3A, 0x6E, 0xA8));
    sky.setColorAt(1, QColor(0x8F, 0xB8, 0xE0));
    p.fillRect(img.rect(), sky);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xF2, 0xC1, 0x4E));
    p.drawEllipse(QPointF(90, 80), 44, 44);
    QPainterPath hill;
    hill.moveTo(0, 360);
    hill.lineTo(0, 250);
    hill.cubicTo(180, 170, 330, 330, 640, 220);
    hill.lineTo(640, 360);
    hill.closeSubpath();
    p.setBrush(QColor(0x3E, 0x8E, 0x5A));
    p.drawPath(hill);
    p.setBrush(QColor(0xD0, 0x30, 0x30));
    p.drawRect(QRectF(560, 300, 60, 40));
    p.end();
    ui::ImageToBitmap(img, bmp);
    bmp.SetPixelFormat(plat::pf24bit);
}

void SampleItem(TDVDItem& item) {
    item.S_file = "/home/user/Videos/Holiday 2020.mp4";
    item.S_WIDTH = 640;
    item.S_HEIGHT = 360;
    item.FDuration = 83'000'000;
}

int ShowRotateWindow(ui::TApplication& app, const TGalleryArgs& args) {
    using namespace editing;
    UseLanguage(args.Lang);
    try {
        app.CreateForm(Form_rotate);
        Form_rotate->CreateFrame("crop_back");
    } catch (const std::exception& e) {
        return CannotCreate(e);
    }
    TDVDItem item;
    SampleItem(item);
    if (args.Tag == 1) {
        item.cw90 = 90;
        item.vflip = true;
    }
    plat::TBitmap picture;
    SamplePicture(picture);
    Form_rotate->Open(item, nullptr, picture);
    Form_rotate->Show();
    const int rc = args.ShotFile.empty() ? (app.Run(), 0) : ShootWindow(Form_rotate, args);
    Form_rotate->Item = nullptr;
    return rc;
}

int ShowCropWindow(ui::TApplication& app, const TGalleryArgs& args) {
    using namespace editing;
    UseLanguage(args.Lang);
    try {
        app.CreateForm(Form_crop);
        Form_crop->CreateFrame("crop_back");
    } catch (const std::exception& e) {
        return CannotCreate(e);
    }
    TDVDItem item;
    SampleItem(item);
    plat::TBitmap picture;
    SamplePicture(picture);
    Form_crop->Open(item, nullptr, picture);
    Form_crop->ApplyTexts();
    if (args.Tag == 1) {
        Form_crop->RadioButton2Click();
        Form_crop->onSetClick(4); // 4:3
    }
    Form_crop->Show();
    const int rc = args.ShotFile.empty() ? (app.Run(), 0) : ShootWindow(Form_crop, args);
    Form_crop->Item = nullptr;
    Form_crop->CropEngine.reset();
    return rc;
}

int ShowEffectWindow(ui::TApplication& app, const TGalleryArgs& args) {
    using namespace editing;
    UseLanguage(args.Lang);
    try {
        app.CreateForm(Form_Effect);
        Form_Effect->CreateFrame("crop_back");
    } catch (const std::exception& e) {
        return CannotCreate(e);
    }
    TDVDItem item;
    SampleItem(item);
    if (args.Tag == 1) {
        item.Effect_ID = efVintage;
        item.sx1 = 60;
        item.sy1 = 40;
        item.sx2 = 300;
        item.sy2 = 200;
    } else {
        item.Effect_ID = efPencilling;
        item.light = 50;
    }
    plat::TBitmap picture;
    SamplePicture(picture);
    Form_Effect->Open(item, nullptr, picture);
    Form_Effect->Show();
    const int rc = args.ShotFile.empty() ? (app.Run(), 0) : ShootWindow(Form_Effect, args);
    Form_Effect->Item = nullptr;
    Form_Effect->EffectRegion.reset();
    return rc;
}

} // namespace

void AddEditingWindows(TGalleryTable& table) {
    table.push_back({"TForm_Effect", ShowEffectWindow});
    table.push_back({"TForm_crop", ShowCropWindow});
    table.push_back({"TForm_rotate", ShowRotateWindow});
}

} // namespace gallery
