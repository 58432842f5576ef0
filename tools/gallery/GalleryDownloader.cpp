// The gallery's downloader windows: the download list and the new-download
// window.
#include "tools/gallery/GallerySupport.h"

#include "downloader/TDownload_form.h"
#include "downloader/TDownload_new.h"
#include "platform/Bitmap.h"
#include "platform/qt/Graphics.h"
#include "shell/Language.h"
#include "shell/model/CommonWindows.h"

#include <QLinearGradient>
#include <QPainter>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace gallery {
namespace {

// --- The download list --------------------------------------------------------------

// A sample thumbnail: a sky, a hill and a sun, in the row's 170 x 113.
std::unique_ptr<plat::TBitmap> SampleThumb(int hue) {
    // A new QImage holds uninitialised pixels; the sky gradient below covers the whole rectangle,
    // so nothing undefined shows through.
    QImage img(170, 113, QImage::Format_RGB888);
    QPainter p(&img);
    QLinearGradient sky(0, 0, 0, 113);
    sky.setColorAt(0, QColor::fromHsv(hue, 150, 200));
    sky.setColorAt(1, QColor::fromHsv(hue, 60, 240));
    p.fillRect(img.rect(), sky);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(242, 193, 78));
    p.drawEllipse(QPointF(130, 30), 14, 14);
    // The hill's hue lies a third of the colour circle past the sky's, and the remainder keeps it
    // within 0 to 359: a sky of 280 gives 400 % 360 = 40.
    p.setBrush(QColor::fromHsv((hue + 120) % 360, 140, 120));
    // The ellipse is wider than the picture and its centre, at y 125, lies below the bottom edge,
    // so just its upper part shows, as a rounded hill from y 70 down.
    p.drawEllipse(QRectF(-40, 70, 260, 110));
    // Painting must be finished before the image is read for the conversion below.
    p.end();
    auto bmp = std::make_unique<plat::TBitmap>();
    ui::ImageToBitmap(img, *bmp);
    return bmp;
}

// Returns the screenshot's result when a shot file is given, otherwise 0 once the event loop ends.
// A failure to create the form or its frame goes through CannotCreate instead.
int ShowDownloadList(ui::TApplication& app, const TGalleryArgs& args) {
    using downloader::Download_form;
    // The language is set before any text is looked up, both by ApplyTexts and by GetLanText for
    // the failed row.
    UseLanguage(args.Lang);
    shell::ConfigDir.clear();
    // A fixed folder gives the same path in the window on every machine. It needs its trailing
    // slash, since the subfolder is simply appended to it for Edit1.
    shell::OutputRoot = "/home/ana/Videos/Movanta/";
    try {
        app.CreateForm(Download_form);
        Download_form->CreateFrame("conver_back");
    } catch (const std::exception& e) {
        return CannotCreate(e);
    }
    Download_form->ApplyTexts();
    if (args.Tag != 0) {
        // Progress is in percent. State 0 marks a row in progress; any other state shows a message
        // in place of the percentage.
        struct TSample {
            const char* name;
            const char* ext;
            const char* duration;
            const char* resolution;
            const char* size;
            float progress;
            const char* time;
            int state;
            int hue;
        };
        const TSample samples[] = {
            {"Mountain lake at sunrise", "mp4", "00:04:12", "1920x1080", "86.20MB ", 25, "00:01:48", 0, 200},
            {"City lights timelapse", "webm", "00:02:37", "1280x720", "41.75MB ", 50, "00:00:36", 0, 30},
            {"Morning birdsong in the forest", "m4a", "01:12:05", "128 kbps", "66.01MB ", 75, "00:00:12", 0, 110},
            {"Interview, part 2", "mp4", "00:18:44", "854x480", "120.40MB ", 0, "", 3, 280},
        };
        std::vector<downloader::TDownload_form::TNewRow> rows;
        for (const TSample& s : samples) {
            downloader::TDownload_form::TNewRow n;
            n.Row.OutName = s.name;
            n.Row.Ext = s.ext;
            n.Row.TotalDuration = s.duration;
            n.Row.Resolution = s.resolution;
            n.Row.Size = s.size;
            n.Row.download_progress = s.progress;
            n.Row.State = s.state;
            n.Row.TimeString = s.time;
            // A row in progress shows one decimal, so 25 becomes "25.0%". The failed row's
            // progress of 0 never appears as text.
            if (s.state == 0) {
                char text[16];
                std::snprintf(text, sizeof text, "%.1f%%", double(s.progress));
                n.Row.Progress = text;
            } else {
                n.Row.Progress = shell::GetLanText("string_0503");
            }
            n.Picture = SampleThumb(s.hue);
            rows.push_back(std::move(n));
        }
        Download_form->AddRows(std::move(rows));
        // The running look is set only when there are rows, but both ways out below switch it off
        // again.
        Download_form->ShowAsRunning(true);
    }
    Download_form->Edit1->SetText(shell::OutputRoot + "Download_Video/");
    Download_form->CenterOnScreen();
    Download_form->Show();
    if (!args.ShotFile.empty()) {
        // The result is kept so that the running look stays on for the shot and is cleared before
        // returning.
        const int rc = ShootWindow(Download_form, args);
        Download_form->ShowAsRunning(false);
        return rc;
    }
    app.Run();
    Download_form->ShowAsRunning(false);
    return 0;
}

// --- The new-download window ---------------------------------------------------

int ShowNewDownloadWindow(ui::TApplication& app, const TGalleryArgs& args) {
    using namespace shell;
    UseLanguage(args.Lang);
    try {
        app.CreateForm(downloader::Download_new);
        downloader::Download_new->CreateFrame("download_new_back");
    } catch (const std::exception& e) {
        return CannotCreate(e);
    }
    downloader::TDownload_new* f = downloader::Download_new;
    f->ApplyTexts();
    f->Edit1->SetText("https://videos.example/watch/sunrise");
    // Sample formats as the agent sends them (newest first in the list).
    const char* s = "|kelp|";
    // Joins 14 fields whose meaning depends on position, so an empty one must keep its separators.
    // With an empty note, as in the 1280 x 720 row, three separators follow each other between the
    // size and the code.
    auto line = [s](const std::string& ext, int w, int h, const std::string& bytes, const std::string& note,
                    const std::string& code, const std::string& kbps, const std::string& lang2) {
        return std::string("Sunrise over the bay") + s + ext + s + std::to_string(w) + s + std::to_string(h) + s +
               "754.4" + s + bytes + s + note + s + s + code + s + kbps + s + s + "https" + s + "1700000000" + s +
               lang2;
    };
    // Only tag 1 picks the playlist; every other value shows the formats. The download list
    // differs: there any nonzero tag adds the rows.
    if (args.Tag == 1) {
        // A playlist of three entries, the second of which failed.
        auto entry = [s](const std::string& title, const std::string& index) {
            // Eleven fields, five of them empty to hold their places. The index also ends the
            // entry's address.
            return title + s + "mp4" + s + s + s + "95" + s + "7340032" + s + s + s + index + s + s +
                   "https://videos.example/watch/" + index;
        };
        // Seven fields. The position counts from 0 while the entry's index counts from 1, so
        // position "1" belongs to entry "2".
        auto detail = [s](const std::string& title, const std::string& position) {
            return title + s + "mp4" + s + "1280" + s + "720" + s + "95" + s + "7340032" + s + position;
        };
        // The failed entry keeps its own title in the first list; its detail carries "error" in
        // the title's place.
        f->ShowSamplePlaylist({entry("Harbour at dawn", "1"), entry("Lost clip", "2"), entry("Evening tide", "3")},
                              {detail("Harbour at dawn", "0"), detail("error", "1"), detail("Evening tide", "2")});
    } else {
        // Audio rows pass 0 x 0 as their size. The last argument is a subtitle listing in two
        // parts, each under its own header line, with "en" in both.
        f->ShowSampleFormats({line("m4a", 0, 0, "3145728", "audio only", "140", "128", "en"),
                              line("webm", 0, 0, "2621440", "audio only", "251", "160", "de"),
                              line("mp4", 640, 360, "20971520", "video only", "134", "700", "none"),
                              line("mp4", 1280, 720, "52428800", "", "22", "1500", "en"),
                              line("webm", 1920, 1080, "104857600", "video only", "248", "2600", "none")},
                             "Language Formats firstsub\nen vtt\nLanguage Formats\nde vtt, srv1\nen vtt, srv1\n"
                             "fr vtt, srv1\nja vtt, srv1\n");
    }
    f->Show();
    // Stays 0 when the window is run interactively; only a screenshot can change it.
    int rc = 0;
    if (!args.ShotFile.empty()) {
        rc = ShootWindow(f, args);
    } else {
        app.Run();
    }
    return rc;
}

} // namespace

// The show functions are local to this file, so these table entries are how code elsewhere reaches
// them.
void AddDownloaderWindows(TGalleryTable& table) {
    // The download list with three rows in progress and a failed one (--tag
    // 0: an empty list).
    table.push_back({"TDownload_form", ShowDownloadList});
    // The new-download window with analysed sample formats (--tag 1: a
    // playlist of three entries, one failed).
    table.push_back({"TDownload_new", ShowNewDownloadWindow});
}

} // namespace gallery
