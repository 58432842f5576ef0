// The editing windows with a sample item and a sample picture drawn here (a
// landscape with a sun in its top-left corner, so that turns and mirrors show).
//   TForm_crop    the crop window with the whole picture selected; --tag 1:
//                 the fixed ratio 4:3 chosen (a centred rectangle)
//   TForm_Effect  the effects window: "Pencilling" with brightness +50 on
//                 the whole picture; --tag 1: "Vintage" on a region
//   TForm_rotate  the rotate and flip window; --tag 1: a quarter turn
//                 clockwise and the top-bottom mirror chosen
//   TForm_info    the media information window of an H.264 + AAC file;
//                 --tag 1: an MP3 file with a cover picture
//   TForm_Meta    the metadata window filled from the sample file's tags
//   TForm_merge   the merge window with six clips: three on "Pack 1", the
//                 rest in the strip
//   TForm_play    the play window playing a 4-second blue sample clip (made
//                 at build time: bin/data/gallery_play.mp4) with a cue drawn
//                 over it for its whole length (Japanese with --lang jp);
//                 the screenshot paused in the clip's first second
//   TForm_Trim    the trim window on an 83 s clip with three clips in its
//                 list (the second selected) and 00:00:40-00:01:05 chosen
//   TForm_watermark        the watermark window with an amber picture
//                 watermark (selected) and a red text watermark "Movanta"
//   TForm_water_image_pop  the preset picker with the second preset picked
//   TForm_water_text_pop   the text settings window as it first opens
#include "tools/gallery/GallerySupport.h"

#include "editing/Form_Effect.h"
#include "editing/Form_Meta.h"
#include "editing/Form_crop.h"
#include "editing/Form_info.h"
#include "editing/Form_merge.h"
#include "editing/Form_play.h"
#include "media/FFPlay.h"
#include "converter/core/SubtitleDraw.h"
#include "platform/Files.h"
#include "editing/core/Plays.h"
#include "editing/Form_rotate.h"
#include "editing/Form_Trim.h"
#include "editing/Form_water_image_pop.h"
#include "editing/Form_water_text_pop.h"
#include "editing/Form_watermark.h"
#include "platform/Files.h"
#include "shell/model/MyType.h"
#include "shell/model/ViewHelpers.h"

#include <QElapsedTimer>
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

// The watermark window's sample: on the 640 x 360 picture (fitted 503 x
// 283 at top 5) an amber 160 x 80 picture watermark at frame (400, 40),
// selected, and the text "Movanta" in red, 48 pixels high, at frame (40, 250).
int ShowWatermarkWindow(ui::TApplication& app, const TGalleryArgs& args) {
    using namespace editing;
    UseLanguage(args.Lang);
    try {
        app.CreateForm(Form_watermark);
        Form_watermark->CreateFrame("crop_back");
        app.CreateForm(Form_water_image_pop);
        Form_water_image_pop->CreateFrame("water_image_back");
        app.CreateForm(Form_water_text_pop);
        Form_water_text_pop->CreateFrame("water_text_back");
    } catch (const std::exception& e) {
        return CannotCreate(e);
    }
    Form_watermark->PresetFolder = plat::ExeDir() + "Example/";
    TDVDItem item;
    SampleItem(item);
    const TWatermarkFit fit = WatermarkPreviewFit(640, 360);
    plat::TBitmap amber(160, 80, plat::pf24bit), mask(160, 80, plat::pf24bit);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 160; ++x) {
            amber.SetPixel(x, y, plat::RGBColor(0xF2, 0xA0, 0x1E));
            mask.SetPixel(x, y, 0xFFFFFF);
        }
    auto picture = MakeOwned<TWatermark>(amber, mask, 400, 40 + fit.OffsetY);
    picture->SetScale(fit.ScaleX, fit.ScaleY);
    picture->SetPadXY(fit.OffsetX, fit.OffsetY);
    auto text = MakeOwned<TWatermark>(40, 250 + fit.OffsetY);
    text->SetText({"Movanta"});
    text->SetFontSize(48);
    text->fontcolor = plat::RGBColor(255, 0, 0);
    text->MakeText(false);
    text->SetScale(fit.ScaleX, fit.ScaleY);
    text->SetPadXY(fit.OffsetX, fit.OffsetY);
    item.WaterMarkList.push_back(std::move(picture));
    item.WaterMarkList.push_back(std::move(text));
    plat::TBitmap frame;
    SamplePicture(frame);
    Form_watermark->Open(item, nullptr, frame);
    Form_watermark->ApplyTexts();
    // A click in the middle of the picture watermark selects it.
    TWatermark* p = Form_watermark->Watermark(0);
    Form_watermark->PreviewMouseDown(ui::mbLeft, p->CX, p->CY);
    Form_watermark->PreviewMouseUp();
    Form_watermark->Show();
    const int rc = args.ShotFile.empty() ? (app.Run(), 0) : ShootWindow(Form_watermark, args);
    Form_watermark->setokClick();
    Form_watermark->EndOpening();
    return rc;
}

int ShowWaterImagePop(ui::TApplication& app, const TGalleryArgs& args) {
    using namespace editing;
    UseLanguage(args.Lang);
    try {
        app.CreateForm(Form_water_image_pop);
        Form_water_image_pop->CreateFrame("water_image_back");
    } catch (const std::exception& e) {
        return CannotCreate(e);
    }
    Form_water_image_pop->DrawWatermark(plat::ExeDir() + "Example/");
    Form_water_image_pop->PresetIndex = 1;
    Form_water_image_pop->Show();
    return args.ShotFile.empty() ? (app.Run(), 0) : ShootWindow(Form_water_image_pop, args);
}

int ShowWaterTextPop(ui::TApplication& app, const TGalleryArgs& args) {
    using namespace editing;
    UseLanguage(args.Lang);
    try {
        app.CreateForm(Form_water_text_pop);
        Form_water_text_pop->CreateFrame("water_text_back");
    } catch (const std::exception& e) {
        return CannotCreate(e);
    }
    Form_water_text_pop->Show();
    return args.ShotFile.empty() ? (app.Run(), 0) : ShootWindow(Form_water_text_pop, args);
}

// The decoder's file-information text of the two sample files.
const char* const kVideoInfo =
    "File Name: /home/user/Videos/Holiday 2020.mp4\r\n"
    "Format Name: mov,mp4,m4a,3gp,3g2,mj2\r\n"
    "Format Long Name: QuickTime / MOV\r\n"
    "File Size: 48.20 MB\r\n"
    "Duration: 00:01:23.000, start: 0.000000, bitrate: 4871 kb/s\r\n"
    "  Stream #0[0x1](und), 0, 1/12800: Video: h264 (High) (avc1 / 0x31637661), yuv420p(tv, bt709, progressive), "
    "1920x1080 [SAR 1:1 DAR 16:9], 4741 kb/s, 25 fps, 25 tbr, 12800 tbn (default)\r\n"
    "  Stream #1[0x2](eng), 0, 1/48000: Audio: aac (LC) (mp4a / 0x6134706D), 48000 Hz, stereo, fltp, 128 kb/s "
    "(default)\r\n";
const char* const kMusicInfo =
    "File Name: /home/user/Music/Song.mp3\r\n"
    "Format Name: mp3\r\n"
    "Format Long Name: MP2/3 (MPEG audio layer 2/3)\r\n"
    "File Size: 4.10 MB\r\n"
    "Duration: 00:03:05.000, start: 0.025057, bitrate: 186 kb/s\r\n"
    "  Stream #0, 0, 1/14112000: Audio: mp3, 44100 Hz, stereo, fltp, 192 kb/s\r\n"
    "  Stream #1, 0, 1/90000: Video: mjpeg (Baseline), yuvj420p(pc, bt470bg/unknown/unknown), 500x500 [SAR 1:1 "
    "DAR 1:1], 90k tbr, 90k tbn (attached pic)\r\n";

int ShowInfoWindow(ui::TApplication& app, const TGalleryArgs& args) {
    using namespace editing;
    UseLanguage(args.Lang);
    try {
        app.CreateForm(Form_info);
        Form_info->CreateFrame("tip_back");
    } catch (const std::exception& e) {
        return CannotCreate(e);
    }
    TDVDItem item;
    const bool music = args.Tag == 1;
    item.S_file = music ? "/home/user/Music/Song.mp3" : "/home/user/Videos/Holiday 2020.mp4";
    item.S_EXT = music ? "MP3" : "MP4";
    item.length = music ? "00:03:05" : "00:01:23";
    item.Size_s = music ? "4.10 MB" : "48.20 MB";
    item.S_WIDTH = music ? 0 : 1920;
    item.S_HEIGHT = music ? 0 : 1080;
    item.s_VideoEncoder = "h264";
    item.s_AudioEncoder = music ? "mp3" : "aac";
    item.s_Audio_Bitrate = music ? 192000 : 128000;
    item.s_Sample_Rate = music ? 44100 : 48000;
    Form_info->Item = &item;
    Form_info->Label1->SetCaption(item.S_file);
    Form_info->Show();
    Form_info->ShowReport(music ? kMusicInfo : kVideoInfo);
    const int rc = args.ShotFile.empty() ? (app.Run(), 0) : ShootWindow(Form_info, args);
    Form_info->Item = nullptr;
    return rc;
}

int ShowMetaWindow(ui::TApplication& app, const TGalleryArgs& args) {
    using namespace editing;
    UseLanguage(args.Lang);
    try {
        app.CreateForm(Form_Meta);
        Form_Meta->CreateFrame("tip_back");
    } catch (const std::exception& e) {
        return CannotCreate(e);
    }
    TDVDItem item;
    SampleItem(item);
    item.outname = "Holiday 2020";
    item.EXT = ".mp4";
    Form_Meta->Item = &item;
    Form_Meta->Label1->SetCaption(item.S_file);
    Form_Meta->Show();
    Form_Meta->FillFieldsFrom("File Name: /home/user/Videos/Holiday 2020.mp4\r\nMetadata:\r\n"
                              "  title           : Holiday 2020 — the coast\r\n"
                              "  artist          : Family\r\n"
                              "  description     : Three days by the sea,\r\n"
                              "                  : filmed on the phone.\r\n"
                              "Duration: 00:01:23.000, start: 0.000000, bitrate: 4871 kb/s\r\n");
    const int rc = args.ShotFile.empty() ? (app.Run(), 0) : ShootWindow(Form_Meta, args);
    Form_Meta->Item = nullptr;
    return rc;
}

int ShowMergeWindow(ui::TApplication& app, const TGalleryArgs& args) {
    using namespace editing;
    UseLanguage(args.Lang);
    try {
        app.CreateForm(Form_merge);
        Form_merge->CreateFrame("crop_back");
    } catch (const std::exception& e) {
        return CannotCreate(e);
    }
    TDVDItemList list;
    const char* names[] = {"Beach.mp4", "Harbour.mkv", "Lighthouse.mov", "Dunes.mp4", "Sunset.avi", "Night.mp4"};
    for (int i = 0; i < 6; ++i) {
        auto it = std::make_unique<TDVDItem>();
        it->S_file = std::string("/home/user/Videos/") + names[i];
        it->check = true;
        it->FDuration = (20 + 7 * i) * 1'000'000LL;
        it->ico = std::make_unique<plat::TBitmap>();
        SamplePicture(*it->ico);
        list.Add(std::move(it));
    }
    Form_merge->List = &list;
    Form_merge->Show();
    // Three clips on the first pack, selected in the strip first.
    for (int i = 0; i < Form_merge->MergeLayout->Plays.Count(); ++i)
        if (auto* t = dynamic_cast<plays::TPlayer*>(Form_merge->MergeLayout->Plays.Get(i)); t && t->Index < 3)
            t->select = true;
    Form_merge->merge_buttonClick();
    const int rc = args.ShotFile.empty() ? (app.Run(), 0) : ShootWindow(Form_merge, args);
    Form_merge->List = nullptr;
    return rc;
}

int ShowPlayWindow(ui::TApplication& app, const TGalleryArgs& args) {
    using namespace editing;
    UseLanguage(args.Lang);
    try {
        app.CreateForm(Form_play);
    } catch (const std::exception& e) {
        return CannotCreate(e);
    }
    Form_play->DrawCue = [](plat::TBitmap& bmp, int64_t pts, TDVDItem& item) { DrawSub(bmp, pts, item); };
    TDVDItem item;
    item.S_file = plat::ExeDir() + "data/gallery_play.mp4";
    int rc = 1;
    if (!plat::FileExists(item.S_file)) {
        std::fprintf(stderr, "movanta-gallery: the sample clip %s is missing\n", item.S_file.c_str());
    } else {
        auto cue = std::make_unique<TMySub>();
        cue->Start = 0;
        cue->Ends = 4'000'000;
        cue->Text = args.Lang == "jp" ? "こんにちは、世界" : "Hello, world";
        cue->Font.Name = "Arial";
        cue->Font.Height = -20;
        cue->Font.Color = plat::RGBColor(255, 255, 255);
        item.SubText.push_back(std::move(cue));
        item.Subtitle_index = 0;
        if (!Form_play->OpenItem(item)) {
            std::fprintf(stderr, "movanta-gallery: the player cannot open the sample clip\n");
        } else {
            Form_play->Show();
            if (args.ShotFile.empty()) {
                app.Run();
                rc = 0;
            } else {
                // Shot paused on a picture of the first second (a loaded
                // machine starts playback later): the cue is drawn into it.
                QElapsedTimer t;
                t.start();
                while (Form_play->VIZizuvo1->CurrentPTS() < 300'000 && t.elapsed() < 15000)
                    Settle(20);
                Form_play->VIZizuvo1->Pause();
                Settle(600);
                rc = SaveShot(Screenshot(Form_play, Form_play, QImage()), args.ShotFile) ? 0 : 1;
            }
        }
    }
    bool close = true;
    Form_play->FormCloseQuery(close);
    return rc;
}

// The trim window's stand-in player: the sample picture, paused, in the
// panel and as each thumbnail's picture.
class TGalleryTrimPlayer : public editing::TTrimPlayer {
public:
    TGalleryTrimPlayer() { SamplePicture(FPicture); }
    void Seek(int64_t) override {}
    void SeekAndShow(int64_t) override {}
    void Rewind() override {}
    void Pause() override {}
    void Resume() override {}
    void TogglePause() override {}
    bool Paused() const override { return true; }
    bool CurrentFrame(plat::TBitmap& ABitmap) override {
        ABitmap.Assign(FPicture);
        return true;
    }
    bool PaintPanel(QPainter& p, int w, int h) override {
        plat::TBitmap fitted;
        p.fillRect(0, 0, w, h, Qt::black);
        if (FitBitmapIntoBox(FPicture, fitted, w, h)) p.drawImage(0, 0, ui::BitmapImage(fitted));
        return true;
    }

private:
    plat::TBitmap FPicture;
};

int ShowTrimWindow(ui::TApplication& app, const TGalleryArgs& args) {
    using namespace editing;
    UseLanguage(args.Lang);
    try {
        app.CreateForm(Form_Trim);
        Form_Trim->CreateFrame("crop_back");
    } catch (const std::exception& e) {
        return CannotCreate(e);
    }
    TDVDItem item;
    SampleItem(item);
    TGalleryTrimPlayer player;
    Form_Trim->SetPlayer(&player);
    Form_Trim->Item = &item;
    Form_Trim->Label1->SetCaption(item.S_file);
    Form_Trim->TrimActivated = false;
    Form_Trim->Show();
    Form_Trim->FormActivate();
    const std::pair<const char*, const char*> clips[] = {
        {"00:00:02", "00:00:09"}, {"00:00:15", "00:00:30"}, {"00:00:45", "00:01:10"}};
    for (const auto& [start, end] : clips) {
        Form_Trim->Edit2->SetText(end);
        Form_Trim->Edit1->SetText(start);
        Form_Trim->Trim_buttonClick();
    }
    Form_Trim->PaintBox2MouseDown(8 + 138 + 40, 40);
    Form_Trim->Edit2->SetText("00:01:05");
    Form_Trim->Edit1->SetText("00:00:40");
    const int rc = args.ShotFile.empty() ? (app.Run(), 0) : ShootWindow(Form_Trim, args);
    Form_Trim->SetPlayer(nullptr);
    Form_Trim->Item = nullptr;
    return rc;
}

} // namespace

void AddEditingWindows(TGalleryTable& table) {
    table.push_back({"TForm_Effect", ShowEffectWindow});
    table.push_back({"TForm_crop", ShowCropWindow});
    table.push_back({"TForm_rotate", ShowRotateWindow});
    table.push_back({"TForm_info", ShowInfoWindow});
    table.push_back({"TForm_Meta", ShowMetaWindow});
    table.push_back({"TForm_merge", ShowMergeWindow});
    table.push_back({"TForm_play", ShowPlayWindow});
    table.push_back({"TForm_Trim", ShowTrimWindow});
    table.push_back({"TForm_watermark", ShowWatermarkWindow});
    table.push_back({"TForm_water_image_pop", ShowWaterImagePop});
    table.push_back({"TForm_water_text_pop", ShowWaterTextPop});
}

} // namespace gallery
