// The new-download window driven through the layer's event path with the
// real agent against the local web server on 127.0.0.1: a page with a
// <video> tag and a direct MP4 link shows its formats, a playlist page with
// three entries gives three rows, a cancel during an analysis leaves no
// agent process, hostile addresses never reach the agent.
#include "downloader/TDownload_form.h"
#include "downloader/TDownload_new.h"
#include "downloader/core/AgentIpc.h"
#include "downloader/core/AgentProcess.h"
#include "downloader/core/DownloadRows.h"
#include "platform/Bitmap.h"
#include "platform/Files.h"
#include "shell/Language.h"
#include "shell/ShellWindows.h"
#include "shell/model/CommonWindows.h"
#include "tests/downloader/DownloaderTestSupport.h"
#include "tests/platform_qt/QtTestEnv.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QBuffer>
#include <QTimer>
#include <QWheelEvent>

#include <dirent.h>
#include <filesystem>
#include <signal.h>
#include <sstream>

using downloader::Download_new;
using downloader::TDownload_new;

namespace {

// A playlist page of three videos, "Three clips".
const char* const kThreeClipsPage =
    "<html><head><title>Three clips</title></head><body><video src=\"clip.mp4\"></video>"
    "<video src=\"clip2.mp4\"></video><video src=\"clip3.mp4\"></video></body></html>";

void ClickControl(QWidget* w) {
    qttest::Click(w, QPoint(w->width() / 2, w->height() / 2));
}

struct TWindow : qttest::TWithApp {
    ui::TApplication app;
    dltest::TSocketFolder folder;
    dltest::TLocalWeb web;
    std::string config = testsupport::MakeTempDir("dlnew-config");
    std::vector<std::string> tips;
    int tipAnswer = ui::mrOk;
    size_t added = 0;

    TWindow() {
        shell::ResourceFolder() = plat::ExeDir() + "../bin/";
        shell::LanPlaces().LanguageDir = plat::ExeDir() + "../bin/";
        shell::ConfigDir = config;
        EXPECT_TRUE(shell::LoadLanguage("en"));
        dl::SetAgentFileForTest(dltest::AgentPath());
        dl::DownloadRows().Clear();
        dl::DownloadRows().OnRowsAdded = [this](size_t, size_t count) { added += count; };
        app.CreateForm(Download_new);
        Download_new->CreateFrame("download_new_back");
        Download_new->Tip = [this](const std::string& key, int) {
            tips.push_back(key);
            return tipAnswer;
        };
        Download_new->Show();
    }
    ~TWindow() {
        dl::SetReplyPauseForTest(0);
        dl::SetAgentFileForTest("");
        dl::DownloadRows().OnRowsAdded = {};
        dl::DownloadRows().Clear();
        Download_new = nullptr;
        shell::ConfigDir.clear();
        std::filesystem::remove_all(config);
    }
    // Serves a plain w x h PNG picture in `colour` as poster.png.
    bool ServePoster(int w, int h, QColor colour) {
        QImage poster(w, h, QImage::Format_RGB888);
        poster.fill(colour);
        QByteArray png;
        QBuffer buffer(&png);
        if (!buffer.open(QIODevice::WriteOnly) || !poster.save(&buffer, "PNG")) return false;
        web.Page("poster.png", png.toStdString());
        return true;
    }
    // Types the address and clicks "analyse"; returns once the analysis
    // ended (it waits inside the click, as the window does).
    void Analyse(const std::string& url) {
        Download_new->Edit1->SetText(url);
        ClickControl(Download_new->analyze_button);
    }
};

} // namespace

class NewDownloadWindow : public ::testing::Test {};

TEST_F(NewDownloadWindow, APageWithAVideoShowsItsFormatsAndOkAddsTheRow) {
    TWindow w;
    ASSERT_FALSE(w.web.Port().empty());
    w.web.Page("page.html", "<html><head><title>Sunrise: over the bay</title></head><body>"
                            "<video src=\"clip.mp4\" controls></video><a href=\"clip.mp4\">direct</a></body></html>");
    TDownload_new* f = Download_new;
    w.Analyse(w.web.Url("page.html"));
    EXPECT_TRUE(w.tips.empty()) << w.tips.front();
    ASSERT_FALSE(f->Lists.Formats.empty());
    EXPECT_TRUE(f->Panel_con->isVisible());
    EXPECT_FALSE(f->Panel_list->isVisible());
    EXPECT_EQ(f->Panel_con->pos(), QPoint(0, 139));
    // The title, cleaned of ":" (the generic extractor may number it).
    EXPECT_EQ(f->Label12->Caption().rfind("Sunrise_ over the bay", 0), 0u) << f->Label12->Caption();
    EXPECT_EQ(f->Lists.Formats.front().Format, "mp4");
    EXPECT_EQ(f->ChosenVideo, 0);
    EXPECT_TRUE(f->analyze_button->isEnabled());
    EXPECT_TRUE(f->Edit1->isEnabled());
    EXPECT_FALSE(f->Analysing());
    EXPECT_EQ(f->AgentPid(), 0); // both passes' agents have ended
    // The video list: 30-pixel rows on RGB 245,245,245, the chosen row
    // framed in RGB 0,162,255.
    const int rows = dl::CountOf(f->Lists, 0);
    ASSERT_GE(rows, 1);
    EXPECT_EQ(f->PaintBox1->height(), rows * TDownload_new::FormatRowHeight);
    const QImage list = f->PaintBox1->grab().toImage();
    EXPECT_EQ(list.pixelColor(0, 15), QColor(0, 162, 255));
    EXPECT_EQ(list.pixelColor(300, 0), QColor(0, 162, 255));
    EXPECT_EQ(list.pixelColor(300, 29), QColor(0, 162, 255));
    EXPECT_EQ(list.pixelColor(150, 2), QColor(245, 245, 245));
    // A click on a row below the last one changes nothing.
    qttest::Click(f->PaintBox1, QPoint(100, rows * 30 + 5));
    EXPECT_EQ(f->ChosenVideo, 0);

    // OK: the row goes to the download list; the same address again is
    // refused with a tip.
    ClickControl(f->setok);
    ASSERT_EQ(dl::DownloadRows().Rows.size(), 1u);
    EXPECT_EQ(w.added, 1u);
    const TMYDownload& row = dl::DownloadRows().Rows[0];
    EXPECT_EQ(row.URL, w.web.Url("page.html"));
    EXPECT_EQ(row.OutName, f->Label12->Caption());
    EXPECT_EQ(row.Ext, "mp4");
    EXPECT_EQ(row.code1, dl::NthOf(f->Lists, 0, 0)->code);
    EXPECT_EQ(row.State, 0);
    EXPECT_FALSE(f->isVisible());
    f->Show();
    ClickControl(f->setok);
    EXPECT_EQ(w.tips, std::vector<std::string>{"string_0507"});
    EXPECT_EQ(dl::DownloadRows().Rows.size(), 1u);
}

TEST_F(NewDownloadWindow, APlaylistPageWithThreeEntriesGivesThreeRows) {
    // Also with the receiving thread slowed down as on a busy machine: the
    // playlist's code, entries and the code of their details then come in
    // one round of the window's events.
    for (const int pause : {0, 10}) {
        SCOPED_TRACE("pause after each reply: " + std::to_string(pause) + " ms");
        dl::SetReplyPauseForTest(pause);
        TWindow w;
        ASSERT_FALSE(w.web.Port().empty());
        w.web.Page("list.html", kThreeClipsPage);
        TDownload_new* f = Download_new;
        w.Analyse(w.web.Url("list.html"));
        EXPECT_TRUE(w.tips.empty());
        ASSERT_EQ(f->Lists.Playlist.size(), 3u);
        EXPECT_TRUE(f->Panel_list->isVisible());
        EXPECT_EQ(f->Panel_list->pos(), QPoint(28, 139));
        EXPECT_EQ(f->Label15->Caption(), "Videos found: 3. ");
        EXPECT_EQ(f->PaintBox4->height(), 3 * downloader::PlaylistRowHeight());
        EXPECT_EQ(f->AgentPid(), 0);
        // Untick the second entry through its row, then tick all again.
        qttest::Click(f->PaintBox4, QPoint(11, downloader::PlaylistRowHeight() + 25));
        EXPECT_FALSE(f->Lists.Playlist[1].select);
        EXPECT_FALSE(f->select_all->Down());
        ClickControl(f->select_all);
        EXPECT_TRUE(f->Lists.Playlist[1].select);

        ClickControl(f->setok);
        ASSERT_EQ(dl::DownloadRows().Rows.size(), 3u);
        EXPECT_EQ(w.added, 3u);
        for (int i = 0; i < 3; ++i) {
            const TMYDownload& row = dl::DownloadRows().Rows[i];
            EXPECT_EQ(row.playlist_index, std::to_string(i + 1));
            EXPECT_EQ(row.URL, w.web.Url("list.html"));
            EXPECT_EQ(row.sub, "en");
            EXPECT_FALSE(row.code1.empty());
        }
        // Rows of the same title get distinct names.
        EXPECT_NE(dl::DownloadRows().Rows[0].OutName, dl::DownloadRows().Rows[1].OutName);
        // The page's videos tell no picture size: their rows show none (not a
        // lone "x"), in the list and in the rows it made.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(f->Lists.Playlist[i].resolution, "");
            EXPECT_EQ(dl::DownloadRows().Rows[i].Resolution, "");
        }
    }
}

TEST_F(NewDownloadWindow, ACancelDuringTheAnalysisLeavesNoAgentProcess) {
    TWindow w;
    ASSERT_FALSE(w.web.Port().empty());
    w.web.Page("page.html", "<html><body><video src=\"clip.mp4\"></video></body></html>");
    TDownload_new* f = Download_new;
    // Several times: the cancel lands at different moments of the agent's
    // start.
    for (int round = 0; round < 3; ++round) {
        f->Show();
        pid_t agent = 0;
        QTimer poll;
        poll.setInterval(5 + 40 * round);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (agent == 0 && f->AgentPid() != 0) {
                agent = f->AgentPid();
                ClickControl(f->setcancel);
            }
        });
        poll.start();
        w.Analyse(w.web.Url("page.html"));
        poll.stop();
        ASSERT_NE(agent, 0) << "the analysis started no agent";
        EXPECT_TRUE(f->Cancelled());
        EXPECT_FALSE(f->Analysing());
        EXPECT_FALSE(f->isVisible());
        EXPECT_EQ(f->Receiver.s_handle.load(), 0);
        EXPECT_TRUE(dltest::PumpUntil([&] { return !dltest::GroupAlive(agent); }, 10000))
            << "the agent's process group outlived the cancel";
        EXPECT_TRUE(f->analyze_button->isEnabled());
    }
    EXPECT_TRUE(w.tips.empty());
}

// The download list's stop of all downloads (its OnStopAnalysis, which the
// program points here): a running analysis ends, its agent is gone.
TEST_F(NewDownloadWindow, StopAnalysisEndsARunningAnalysisAndItsAgent) {
    TWindow w;
    ASSERT_FALSE(w.web.Port().empty());
    w.web.Page("page.html", "<html><body><video src=\"clip.mp4\"></video></body></html>");
    TDownload_new* f = Download_new;
    pid_t agent = 0;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (agent == 0 && f->AgentPid() != 0) {
            agent = f->AgentPid();
            f->StopAnalysis();
        }
    });
    poll.start();
    w.Analyse(w.web.Url("page.html"));
    poll.stop();
    ASSERT_NE(agent, 0) << "the analysis started no agent";
    EXPECT_TRUE(f->Cancelled());
    EXPECT_FALSE(f->Analysing());
    EXPECT_EQ(f->AgentPid(), 0);
    EXPECT_TRUE(dltest::PumpUntil([&] { return !dltest::GroupAlive(agent); }, 10000))
        << "the agent's process group outlived the stop";
}

TEST_F(NewDownloadWindow, HostileAddressesAreRefusedWithAMessage) {
    TWindow w;
    TDownload_new* f = Download_new;
    // A sentinel: a refused address starts no analysis, so the lists stay.
    dl::ResetLists(f->Lists, "Default");
    dl::TakeFormatLine(f->Lists, dl::SplitText("kept|kelp|mp4", dl::kInfoSeparator), dl::LineTexts(), {});
    const char* hostile[] = {"-o/tmp/pwned",       "--exec=touch /tmp/pwned", "file:///etc/passwd",
                             "FILE:///etc/passwd", "ftp://127.0.0.1/x",       "javascript:alert(1)"};
    for (const char* url : hostile) {
        w.tips.clear();
        w.Analyse(url);
        EXPECT_EQ(w.tips, std::vector<std::string>{"NewDownloadBadAddress"}) << url;
        EXPECT_EQ(f->AgentPid(), 0) << url;
        ASSERT_EQ(f->Lists.Formats.size(), 1u) << url;
        EXPECT_TRUE(f->analyze_button->isEnabled()) << url;
    }
    EXPECT_NE(shell::GetLanText("NewDownloadBadAddress").find("http://"), std::string::npos);
    // A pasted empty clipboard keeps the address, which is still analysed
    // (and refused here).
    w.tips.clear();
    f->Edit1->SetText("file:///etc/shadow");
    f->ClipboardText = [] { return std::string(); };
    ClickControl(f->pasteurl_button);
    EXPECT_EQ(f->Edit1->Text(), "file:///etc/shadow");
    EXPECT_EQ(w.tips, std::vector<std::string>{"NewDownloadBadAddress"});
}

TEST_F(NewDownloadWindow, APageWithoutAVideoGivesTheNothingFoundTip) {
    TWindow w;
    ASSERT_FALSE(w.web.Port().empty());
    w.web.Page("empty.html", "<html><head><title>Nothing</title></head><body><p>No video here.</p></body></html>");
    TDownload_new* f = Download_new;
    w.Analyse(w.web.Url("empty.html"));
    EXPECT_EQ(w.tips, std::vector<std::string>{"string_0502"});
    EXPECT_TRUE(f->analyze_button->isEnabled());
    EXPECT_TRUE(f->Edit1->isEnabled());
    EXPECT_EQ(f->AgentPid(), 0);
}

// No agent installed and none can be (the data folder cannot be written):
// the window says that the agent cannot be installed, not that the address
// holds no video.
TEST_F(NewDownloadWindow, AnAgentThatCannotBeInstalledIsSaidSo) {
    TWindow w;
    ASSERT_FALSE(w.web.Port().empty());
    w.web.Page("page.html",
               "<html><head><title>A clip</title></head><body><video src=\"clip.mp4\"></video></body></html>");
    const std::string blocked = w.config + "file";
    dltest::WriteFile(blocked, "a file where a folder must be");
    dl::SetAgentFileForTest(blocked + "/movanta/dl");
    dl::SetShippedAgentFile(dltest::AgentPath());
    w.Analyse(w.web.Url("page.html"));
    dl::SetShippedAgentFile("");
    EXPECT_EQ(w.tips, std::vector<std::string>{"AgentInstallError"});
    EXPECT_TRUE(Download_new->analyze_button->isEnabled());
    for (const char* code : {"en", "de", "jp"}) {
        ASSERT_TRUE(shell::LoadLanguage(code));
        EXPECT_FALSE(shell::GetLanText("AgentInstallError").empty()) << code;
    }
    ASSERT_TRUE(shell::LoadLanguage("en"));
}

TEST_F(NewDownloadWindow, CancelWhileThePlaylistIsDetailedAsksFirst) {
    TWindow w;
    ASSERT_FALSE(w.web.Port().empty());
    w.web.Page("list.html", kThreeClipsPage);
    TDownload_new* f = Download_new;
    pid_t agent = 0;
    bool stayedOpen = false;
    QTimer poll;
    poll.setInterval(2);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (agent != 0 || !f->Panel_list->isVisible() || f->AgentPid() == 0) return;
        agent = f->AgentPid();
        // The question's Cancel keeps the window and the reading going.
        w.tipAnswer = ui::mrCancel;
        ClickControl(f->setcancel);
        stayedOpen = f->isVisible() && f->AgentPid() == agent;
        // Its OK stops the reading and closes the window.
        w.tipAnswer = ui::mrOk;
        ClickControl(f->setcancel);
    });
    poll.start();
    w.Analyse(w.web.Url("list.html"));
    poll.stop();
    ASSERT_NE(agent, 0) << "the detail wait was not seen";
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(w.tips, (std::vector<std::string>{"string_0665", "string_0665"}));
    EXPECT_FALSE(f->isVisible());
    EXPECT_TRUE(dltest::PumpUntil([&] { return !dltest::GroupAlive(agent); }, 10000));
}

TEST_F(NewDownloadWindow, TheWheelMovesTheListUnderThePointer) {
    TWindow w;
    TDownload_new* f = Download_new;
    std::vector<std::string> lines;
    for (int i = 0; i < 8; ++i)
        lines.push_back("Clip|kelp|mp4|kelp|640|kelp|" + std::to_string(360 + i) +
                        "|kelp|10|kelp|1000|kelp||kelp||kelp|" + std::to_string(100 + i) +
                        "|kelp||kelp||kelp|https|kelp|0|kelp|none");
    lines.push_back("Clip|kelp|m4a|kelp|0|kelp|0|kelp|10|kelp|1000|kelp|audio only|kelp||kelp|140|kelp|128|kelp||kelp|"
                    "https|kelp|0|kelp|en");
    f->ShowSampleFormats(lines, "");
    ASSERT_TRUE(f->KelpScrollBarXp1->isVisible()); // 8 rows of 30 in a box of 130
    EXPECT_FALSE(f->KelpScrollBarXp2->isVisible());
    EXPECT_EQ(f->WheelBarAt(300, 400), f->KelpScrollBarXp1);
    EXPECT_EQ(f->WheelBarAt(300, 520), f->KelpScrollBarXp2);
    EXPECT_EQ(f->WheelBarAt(20, 400), nullptr);
    auto turn = [&](QWidget* target, QPoint at, int delta) {
        QWheelEvent e(at, target->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &e);
    };
    turn(f->PaintBox1, QPoint(100, 20), -120); // towards the user: down
    EXPECT_EQ(f->KelpScrollBarXp1->Position(), 30);
    EXPECT_EQ(f->PaintBox1->y(), -30);
    turn(f->PaintBox1, QPoint(100, 50), 120);
    EXPECT_EQ(f->KelpScrollBarXp1->Position(), 0);
    // Over the audio list (one row, no bar) nothing moves.
    turn(f->PaintBox2, QPoint(100, 10), -120);
    EXPECT_EQ(f->KelpScrollBarXp1->Position(), 0);
    EXPECT_EQ(f->KelpScrollBarXp2->Position(), 0);
}

TEST_F(NewDownloadWindow, SubtitleLanguagesAndTheThumbnailReachTheRow) {
    TWindow w;
    ASSERT_FALSE(w.web.Port().empty());
    ASSERT_TRUE(w.ServePoster(200, 100, QColor(255, 255, 255)));
    w.web.Page("sub.vtt", "WEBVTT\n\n00:00.000 --> 00:00.900\nhello\n");
    w.web.Page("subs.html", "<html><head><title>With subtitles</title></head><body>"
                            "<video src=\"clip.mp4\" poster=\"poster.png\"><track kind=\"subtitles\" src=\"sub.vtt\" "
                            "srclang=\"de\"><track kind=\"subtitles\" src=\"sub.vtt\" srclang=\"en\"></video>"
                            "</body></html>");
    TDownload_new* f = Download_new;
    w.Analyse(w.web.Url("subs.html"));
    ASSERT_TRUE(w.tips.empty());
    ASSERT_FALSE(f->Lists.Formats.empty());
    // The preferred language (en) is shown by its own name; after sorting
    // it is the second of de, en.
    EXPECT_EQ(f->Lists.SubLanguages, (std::vector<std::string>{"de", "en"}));
    EXPECT_EQ(f->language_button->MYText(), " English");
    EXPECT_EQ(f->language_button->Tag, 1);
    EXPECT_TRUE(f->sub_check->isEnabled());
    EXPECT_TRUE(f->sub_check->isVisible());
    EXPECT_FALSE(f->language_button->isEnabled());
    ClickControl(f->sub_check);
    EXPECT_TRUE(f->sub_check->Down());
    EXPECT_TRUE(f->language_button->isEnabled());
    // The thumbnail's temporary file is gone once the picture is read.
    for (const auto& e : std::filesystem::directory_iterator(w.config))
        EXPECT_EQ(e.path().filename().string().rfind("VideoTempD", 0), std::string::npos) << e.path();

    ClickControl(f->setok);
    ASSERT_EQ(dl::DownloadRows().Rows.size(), 1u);
    const TMYDownload& row = dl::DownloadRows().Rows[0];
    EXPECT_EQ(row.sub, "en");
    ASSERT_NE(row.ico, nullptr) << "the poster was not fetched as the thumbnail";
    EXPECT_EQ(row.ico->Width(), 170);
    EXPECT_EQ(row.ico->Height(), 113);
}

TEST_F(NewDownloadWindow, AnAnalysisStartedInsideAnotherTakesOverTheWindow) {
    TWindow w;
    ASSERT_FALSE(w.web.Port().empty());
    w.web.Page("alpha.html",
               "<html><head><title>Alpha</title></head><body><video src=\"clip.mp4\"></video></body></html>");
    w.web.Page("beta.html",
               "<html><head><title>Beta</title></head><body><video src=\"clip2.mp4\"></video></body></html>");
    TDownload_new* f = Download_new;
    pid_t first = 0;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // The controls are enabled again while the subtitles are listed.
        if (first != 0 || f->AgentPid() == 0 || !f->PaintBox5->isVisible() || !f->analyze_button->isEnabled()) return;
        first = f->AgentPid();
        poll.stop();
        // The second analysis runs (and waits) inside the first one's wait.
        w.Analyse(w.web.Url("beta.html"));
    });
    poll.start();
    w.Analyse(w.web.Url("alpha.html"));
    poll.stop();
    ASSERT_NE(first, 0);
    EXPECT_TRUE(w.tips.empty());
    EXPECT_FALSE(f->Analysing());
    EXPECT_EQ(f->AgentPid(), 0);
    EXPECT_TRUE(dltest::PumpUntil([&] { return !dltest::GroupAlive(first); }, 10000));
    ASSERT_FALSE(f->Lists.Formats.empty());
    for (const dl::TMYVideoFormat& fm : f->Lists.Formats)
        EXPECT_EQ(fm.title.rfind("Beta", 0), 0u) << fm.title;
    EXPECT_EQ(f->Label12->Caption().rfind("Beta", 0), 0u);
    EXPECT_EQ(f->Edit1->Text(), w.web.Url("beta.html"));
    EXPECT_TRUE(f->analyze_button->isEnabled());
    ClickControl(f->setok);
    ASSERT_EQ(dl::DownloadRows().Rows.size(), 1u);
    EXPECT_EQ(dl::DownloadRows().Rows[0].URL, w.web.Url("beta.html"));
}

TEST_F(NewDownloadWindow, TheLanguageMenusChooseWhatOkSends) {
    TWindow w;
    TDownload_new* f = Download_new;
    f->Edit1->SetText("https://videos.example/watch/1");
    const std::string k = "|kelp|";
    auto line = [&](const std::string& ext, const std::string& note, const std::string& code, const std::string& lang) {
        return "Clip" + k + ext + k + "640" + k + "360" + k + "10" + k + "1000" + k + note + k + k + code + k + "128" +
               k + k + "https" + k + "0" + k + lang;
    };
    f->ShowSampleFormats({line("m4a", "audio only", "140", "de"), line("mp4", "", "18", "en")},
                         "Language Formats firstsub\nfr fr, vtt\nde de, vtt\nja ja, vtt\n");
    EXPECT_EQ(f->Lists.AudioLanguages, (std::vector<std::string>{"Default", " Deutsch", " English"}));
    ASSERT_TRUE(f->audio_language_button->isEnabled());
    ClickControl(f->audio_language_button);
    ASSERT_TRUE(f->Menu->IsOpen());
    ASSERT_EQ(f->Menu->Rows().size(), 3u);
    ClickControl(f->Menu->Rows()[1]);
    EXPECT_EQ(f->audio_language_button->MYText(), " Deutsch");
    // The subtitles: the preferred French, then Japanese from the menu.
    ClickControl(f->sub_check);
    ASSERT_TRUE(f->language_button->isEnabled());
    EXPECT_EQ(f->language_button->MYText(), " Français");
    ClickControl(f->language_button);
    ASSERT_TRUE(f->Menu->IsOpen());
    ASSERT_EQ(f->Menu->Rows().size(), 3u); // de, fr, ja
    ClickControl(f->Menu->Rows()[2]);
    EXPECT_EQ(f->language_button->MYText(), " 日本語");
    ClickControl(f->setok);
    ASSERT_EQ(dl::DownloadRows().Rows.size(), 1u);
    const TMYDownload& row = dl::DownloadRows().Rows[0];
    EXPECT_EQ(row.language_name, "de");
    EXPECT_EQ(row.language_title, " Deutsch");
    EXPECT_EQ(row.sub, "ja");
    EXPECT_EQ(row.code1, "18");
}

TEST_F(NewDownloadWindow, OkHandsTheRowsToTheDownloadList) {
    TWindow w;
    ASSERT_FALSE(w.web.Port().empty());
    w.web.Page("page.html", "<html><head><title>Harbour</title></head><body>"
                            "<video src=\"clip.mp4\" controls></video></body></html>");
    w.app.CreateForm(downloader::Download_form);
    downloader::Download_form->CreateFrame("conver_back");
    TDownload_new* f = Download_new;
    w.Analyse(w.web.Url("page.html"));
    ASSERT_FALSE(f->Lists.Formats.empty());
    ClickControl(f->setok);
    // The list window holds the row; the shared store stays empty.
    ASSERT_EQ(downloader::Download_form->List().Count(), 1);
    EXPECT_EQ(downloader::Download_form->List().Row(0)->URL, w.web.Url("page.html"));
    EXPECT_TRUE(dl::DownloadRows().Rows.empty());
    EXPECT_TRUE(downloader::Download_form->downloadall_button->isEnabled());
    // The same address again is refused: the list window's rows count.
    f->Show();
    ClickControl(f->setok);
    EXPECT_EQ(w.tips, std::vector<std::string>{"string_0507"});
    EXPECT_EQ(downloader::Download_form->List().Count(), 1);
    downloader::Download_form = nullptr; // the application frees the window
}

TEST_F(NewDownloadWindow, ShowsCentredOnTheDownloadList) {
    TWindow w;
    TDownload_new* f = Download_new;
    f->Close();
    ui::TForm* list = nullptr;
    w.app.CreateForm(list);
    list->SetBounds(100, 100, 1160, 660);
    list->Show();
    f->ListForm = list;
    f->Show();
    // The formula's place, kept on the (test's small) screen.
    const QPoint at = ui::KeepOnScreen(
        QRect(list->x() + 1160 / 2 - TDownload_new::FormWidth / 2,
              list->y() + 660 / 2 - TDownload_new::FormHeight / 2 - (TDownload_new::FormHeight - 660) / 2,
              TDownload_new::FormWidth, TDownload_new::FormHeight),
        QGuiApplication::primaryScreen()->availableGeometry());
    EXPECT_EQ(f->pos(), at);
    f->ListForm = nullptr;
}

TEST_F(NewDownloadWindow, PlaylistEntriesShowTheirPostersAndCarryThemIntoTheRows) {
    TWindow w;
    ASSERT_FALSE(w.web.Port().empty());
    ASSERT_TRUE(w.ServePoster(200, 120, QColor(220, 30, 30)));
    w.web.Page("list.html", "<html><head><title>Posters</title></head><body>"
                            "<video src=\"clip.mp4\" poster=\"poster.png\"></video>"
                            "<video src=\"clip2.mp4\" poster=\"poster.png\"></video></body></html>");
    TDownload_new* f = Download_new;
    w.Analyse(w.web.Url("list.html"));
    ASSERT_EQ(f->Lists.Playlist.size(), 2u);
    // Fetched one after the other once their details arrived.
    ASSERT_TRUE(dltest::PumpUntil(
        [&] {
            const QImage rows = f->PaintBox4->grab().toImage();
            return rows.pixelColor(43 + 50, downloader::PlaylistRowHeight() + 30) == QColor(220, 30, 30);
        },
        20000))
        << "the second entry's poster was not drawn";
    const QImage rows = f->PaintBox4->grab().toImage();
    EXPECT_EQ(rows.pixelColor(43 + 50, 30), QColor(220, 30, 30));
    ClickControl(f->setok);
    ASSERT_EQ(dl::DownloadRows().Rows.size(), 2u);
    for (const TMYDownload& row : dl::DownloadRows().Rows) {
        ASSERT_NE(row.ico, nullptr);
        EXPECT_EQ(row.ico->Width(), 170);
    }
}

TEST_F(NewDownloadWindow, OkDoesNotWaitForASlowThumbnailAndEveryThumbnailHasATimeLimit) {
    TWindow w;
    ASSERT_FALSE(w.web.Port().empty());
    // A poster that the server sends at 2.5 KB/s: 40 s for all of it.
    std::string poster(100 << 10, '\0');
    for (size_t i = 0; i < poster.size(); ++i)
        poster[i] = char((i * 2654435761u) >> 13);
    w.web.Page("poster.png", poster);
    w.web.Page("slowposter.html", "<html><head><title>Slow poster</title></head><body>"
                                  "<video src=\"clip.mp4\" poster=\"slow/poster.png\"></video></body></html>");
    TDownload_new* f = Download_new;
    using clock = std::chrono::steady_clock;
    // Without OK: the fetch gives up after its time limit.
    clock::time_point fetchStart{}, fetchEnd{};
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (f->FetchingThumbnail() && fetchStart == clock::time_point{}) fetchStart = clock::now();
        if (!f->FetchingThumbnail() && fetchStart != clock::time_point{} && fetchEnd == clock::time_point{})
            fetchEnd = clock::now();
    });
    watch.start(10);
    w.Analyse(w.web.Url("slowposter.html"));
    watch.stop();
    ASSERT_NE(fetchStart, clock::time_point{}) << "no thumbnail was fetched";
    if (fetchEnd == clock::time_point{}) fetchEnd = clock::now();
    EXPECT_LT(fetchEnd - fetchStart, std::chrono::milliseconds(dl::kThumbnailTimeLimitMs + 4000));
    EXPECT_FALSE(f->Lists.Formats.empty());

    // OK while the poster comes: the window closes at once, with the row.
    clock::time_point okAt{};
    QTimer ok;
    QObject::connect(&ok, &QTimer::timeout, [&] {
        if (f->FetchingThumbnail() && okAt == clock::time_point{}) {
            okAt = clock::now();
            ClickControl(f->setok);
        }
    });
    ok.start(10);
    dl::DownloadRows().Clear();
    w.Analyse(w.web.Url("slowposter.html"));
    const clock::time_point returned = clock::now();
    ok.stop();
    ASSERT_NE(okAt, clock::time_point{}) << "no thumbnail was fetched";
    EXPECT_LT(returned - okAt, std::chrono::milliseconds(dl::kThumbnailTimeLimitMs - 1000))
        << "OK waited for the thumbnail";
    EXPECT_FALSE(f->isVisible());
    ASSERT_EQ(dl::DownloadRows().Rows.size(), 1u);
    EXPECT_EQ(dl::DownloadRows().Rows[0].URL, w.web.Url("slowposter.html"));
    // The fetch's temporary file is gone.
    for (const auto& e : std::filesystem::directory_iterator(w.config))
        EXPECT_EQ(e.path().filename().string().rfind("VideoTempD", 0), std::string::npos) << e.path();
}
