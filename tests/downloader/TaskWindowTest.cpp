// The hidden task window: it takes its row from the scheduler's queue, is
// never shown, and its task reads an undetailed playlist entry first, with
// the entry's thumbnail fetched from the page's poster and fitted on black.
#include "downloader/TForm_python.h"
#include "platform/Bitmap.h"
#include "shell/model/CommonWindows.h"
#include "shell/model/MyType.h"
#include "tests/downloader/DownloaderTestSupport.h"
#include "tests/platform_qt/QtTestEnv.h"

#include <gtest/gtest.h>

#include <QImage>

#include <filesystem>
#include <fstream>

using dltest::PumpUntil;

TEST(TaskWindow, TakesItsRowFromTheQueueAndFetchesTheEntrysThumbnail) {
    qttest::App();
    dltest::TSocketFolder folder;
    dltest::TLocalWeb web;
    ASSERT_FALSE(web.Port().empty());
    // A 200 x 100 poster: fitted into 170 x 113 it is 170 x 85, 14 rows of
    // black above and below.
    QImage poster(200, 100, QImage::Format_RGB888);
    poster.fill(QColor(255, 255, 255));
    const std::string posterFile = testsupport::MakeTempDir("dl-poster") + "poster.png";
    ASSERT_TRUE(poster.save(QString::fromStdString(posterFile)));
    std::string png;
    {
        std::ifstream in(posterFile, std::ios::binary);
        png.assign(std::istreambuf_iterator<char>(in), {});
    }
    web.Page("poster.png", png);
    web.Page("list.html", "<html><head><title>Posters</title></head><body>"
                          "<video src=\"clip.mp4\" poster=\"poster.png\"></video>"
                          "<video src=\"clip2.mp4\" poster=\"poster.png\"></video></body></html>");
    const std::string config = testsupport::MakeTempDir("dl-config");
    const std::string savedConfig = shell::ConfigDir;
    shell::ConfigDir = config;

    std::vector<TMYDownload> rows(3);
    rows[1].URL = web.Url("list.html");
    rows[1].OutName = "entry";
    rows[1].Ext = "mp4";
    rows[1].playlist_index = "2";
    rows[1].code1 = "bv*[ext=mp4]+ba[ext=m4a]/b[ext=mp4]/bv*+ba/b";
    std::vector<std::unique_ptr<plat::TBitmap>> pictures;
    std::atomic<bool> stop{false};
    const std::string out = testsupport::MakeTempDir("dl-window-out");
    dl::TDownloadRunContext c;
    c.StopFlag = &stop;
    c.Folder = out;
    c.ProgramFolder = "/nonexistent/";
    c.AgentProgram = dltest::AgentPath();
    c.Row = [&](int i) { return i >= 0 && i < 3 ? &rows[size_t(i)] : nullptr; };
    c.LoadThumbnail = [&](TMYDownload& row, const std::string& file) {
        LoadRowThumbnail(row, file, [&](std::unique_ptr<plat::TBitmap> b) { pictures.push_back(std::move(b)); });
    };
    std::deque<int> queue{1, 2};
    {
        TForm_python window(nullptr, queue, c);
        EXPECT_EQ(window.index, 1);
        EXPECT_EQ(queue, std::deque<int>{2});
        EXPECT_GT(window.Tag, 0);
        EXPECT_EQ(window.Tag, window.Task()->Handle());
        EXPECT_FALSE(window.Visible());
        const bool done = PumpUntil([&] { return window.Finished(); }, 120000);
        if (!done) stop.store(true);
        ASSERT_TRUE(done);
        EXPECT_EQ(window.Tag, 0);
        EXPECT_FALSE(window.Visible());
    }
    EXPECT_EQ(rows[1].State, dl::tsDone) << rows[1].Progress;
    EXPECT_NE(rows[1].OutName.find("Posters"), std::string::npos) << rows[1].OutName;
    ASSERT_NE(rows[1].ico, nullptr);
    EXPECT_EQ(rows[1].ico->Width(), 170);
    EXPECT_EQ(rows[1].ico->Height(), 113);
    const QImage thumb = ui::BitmapImage(*rows[1].ico);
    EXPECT_EQ(QColor(thumb.pixel(85, 5)), QColor(Qt::black));
    EXPECT_EQ(QColor(thumb.pixel(85, 56)), QColor(Qt::white));
    EXPECT_EQ(QColor(thumb.pixel(85, 108)), QColor(Qt::black));
    // The fetched picture file went after it was read.
    for (const auto& e : std::filesystem::directory_iterator(config))
        EXPECT_EQ(e.path().filename().string().rfind("VideoTempD", 0), std::string::npos) << e.path();
    EXPECT_EQ(rows[0].State, 0); // other rows untouched
    EXPECT_TRUE(rows[0].OutName.empty());
    // An empty queue: a window that has finished at once.
    std::deque<int> none;
    TForm_python idle(nullptr, none, c);
    EXPECT_EQ(idle.index, -1);
    EXPECT_TRUE(idle.Finished());
    shell::ConfigDir = savedConfig;
    std::filesystem::remove_all(config);
    std::filesystem::remove_all(out);
}
