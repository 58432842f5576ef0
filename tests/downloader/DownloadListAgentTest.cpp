// The download list's runs through the real agent and the local web server
// (127.0.0.1 only): a download that finishes with its file in the folder,
// the end window and the end action; two rows with the parallel setting at
// 1 one after the other; a stop in the middle that leaves no process; servers
// that lie about a file's size or send a cut file.
#include "tests/downloader/DownloadListSupport.h"

#include "downloader/core/DownloadTask.h"
#include "platform/Threads.h"
#include "tests/downloader/DownloaderTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>

namespace {

using dltest::TListWindow;

using dltest::LiveProcesses;
using dltest::TProcess;

// Watches a run: the most tasks and agents alive at once, and every agent's
// process group seen.
struct TRunWatch {
    size_t mostTasks = 0, mostAgents = 0;
    std::set<pid_t> groups;
    // The list was seen empty while a task still ran (a task holds its row's
    // position).
    bool rowsGoneUnderATask = false;
    QTimer timer;
    explicit TRunWatch(downloader::TDownload_form* f) {
        QObject::connect(&timer, &QTimer::timeout, [this, f] {
            mostTasks = std::max(mostTasks, f->Scheduler().RunningCount());
            if (f->List().Count() == 0 && f->Scheduler().RunningCount() > 0) rowsGoneUnderATask = true;
            size_t agents = 0;
            for (const TProcess& p : LiveProcesses())
                if (p.agent && p.pid == p.pgrp) {
                    ++agents;
                    groups.insert(p.pgrp);
                }
            mostAgents = std::max(mostAgents, agents);
        });
        timer.start(5);
    }
    bool AnyGroupAlive() const {
        for (const TProcess& p : LiveProcesses())
            if (groups.count(p.pgrp)) return true;
        return false;
    }
};

class DownloadListAgent : public ::testing::Test {
protected:
    dltest::TSocketFolder folder_;
    dltest::TLocalWeb web_;
    TListWindow w_;
    void SetUp() override {
        ASSERT_FALSE(web_.Port().empty()) << "the local web server did not start";
        w_.form->AgentProgram = dltest::AgentPath();
        dl::SetFreeSpaceProbe([](const std::string&) { return 100.0; });
    }
    void TearDown() override { dl::SetFreeSpaceProbe(nullptr); }
    // Runs Download All; a run that has not ended after the deadline is
    // stopped (so that a fault ends the test instead of hanging it).
    void RunAll(int timeoutMs = 180000) {
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [this] {
            ADD_FAILURE() << "the run did not end in time";
            w_.form->Scheduler().StopFlag().store(true);
        });
        guard.start(timeoutMs);
        w_.form->downloadall_buttonClick(true);
    }
};

TEST_F(DownloadListAgent, ADownloadFinishesWithItsFileInTheFolderTheEndWindowAndTheEndAction) {
    web_.Page("page.html",
              "<html><head><title>Clip</title></head><body><video src=\"clip.mp4\"></video></body></html>");
    w_.Add({TListWindow::Row("holiday clip", web_.Url("page.html"))});
    // The end action: open the folder with the file selected.
    w_.form->KelpButtonXP2Click();
    qttest::Click(w_.form->endopenoutput, QPoint(10, 10));
    ASSERT_EQ(w_.form->EndAction(), dl::eaOpenFolder);
    const std::string folder = w_.out + "Download_Video/"; // made by the run
    RunAll();
    const TMYDownload& row = *w_.form->List().Row(0);
    EXPECT_EQ(row.State, dl::tsDone) << row.Progress;
    EXPECT_FLOAT_EQ(row.download_progress, 100.0f);
    EXPECT_EQ(row.Progress, shell::GetLanText("string_0504"));
    const std::string file = folder + "holiday clip.mp4";
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(std::filesystem::file_size(file), std::filesystem::file_size(testsupport::FixtureDir() + "dl_clip.mp4"));
    EXPECT_EQ(shell::LastOutputFile, file);
    EXPECT_EQ(shell::FinishedCount, 1);
    EXPECT_TRUE(shell::Form_end_tip->isVisible());
    EXPECT_EQ(w_.desktop.shown, std::vector<std::string>{file});
    EXPECT_EQ(w_.desktop.powerOffs + w_.desktop.reboots, 0);
    EXPECT_FALSE(w_.form->Running());
    EXPECT_TRUE(w_.form->downloadall_button->Visible());
    EXPECT_EQ(w_.form->Scheduler().RunningCount(), 0u);
    // A second run skips the finished row: nothing to do, no end window.
    shell::Form_end_tip->Hide();
    RunAll();
    EXPECT_EQ(shell::FinishedCount, 0);
    EXPECT_FALSE(shell::Form_end_tip->isVisible());
}

TEST_F(DownloadListAgent, TwoDownloadsWithTheParallelSettingAtOneRunOneAfterTheOther) {
    w_.parallel = 1;
    w_.Add(
        {TListWindow::Row("first", web_.Url("slow/clip.mp4")), TListWindow::Row("second", web_.Url("slow/clip2.mp4"))});
    TRunWatch watch(w_.form);
    RunAll();
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(w_.form->List().Row(i)->State, dl::tsDone) << w_.form->List().Row(i)->Progress;
    EXPECT_EQ(w_.form->Scheduler().MostRunning(), 1u);
    EXPECT_EQ(watch.mostTasks, 1u);
    EXPECT_EQ(watch.mostAgents, 1u) << "two agents ran at once";
    EXPECT_GE(watch.groups.size(), 2u) << "each row had its own agent";
    EXPECT_EQ(shell::FinishedCount, 2);
    EXPECT_TRUE(std::filesystem::exists(w_.out + "Download_Video/first.mp4"));
    EXPECT_TRUE(std::filesystem::exists(w_.out + "Download_Video/second.mp4"));
}

TEST_F(DownloadListAgent, AStopInTheMiddleEndsEveryAgentAndShowsNoEndWindow) {
    w_.parallel = 2;
    w_.Add({TListWindow::Row("slow one", web_.Url("slow/clip.mp4")),
            TListWindow::Row("slow two", web_.Url("slow/clip2.mp4"))});
    w_.form->KelpButtonXP2Click();
    qttest::Click(w_.form->endshutdown, QPoint(10, 10));
    ASSERT_EQ(w_.form->EndAction(), dl::eaShutdown);
    TRunWatch watch(w_.form);
    bool stopped = false;
    QTimer stopper;
    QObject::connect(&stopper, &QTimer::timeout, [&] {
        const TMYDownload* a = w_.form->List().Row(0);
        const TMYDownload* b = w_.form->List().Row(1);
        if (!stopped && a && b && a->download_progress > 0 && b->download_progress > 0) {
            stopped = true;
            w_.form->downloadcancel_buttonClick(); // answered OK
        }
    });
    stopper.start(5);
    RunAll();
    ASSERT_TRUE(stopped) << "the downloads ended before the stop";
    EXPECT_EQ(w_.asked, (std::vector<std::pair<int, std::string>>{{1, "string_0505"}}));
    for (int i = 0; i < 2; ++i) {
        const TMYDownload& row = *w_.form->List().Row(i);
        EXPECT_EQ(row.State, dl::tsFailed);
        EXPECT_EQ(row.Progress, shell::GetLanText("string_0506"));
        EXPECT_TRUE(row.isDownloadStop);
    }
    EXPECT_EQ(watch.mostAgents, 2u);
    EXPECT_FALSE(watch.AnyGroupAlive()) << "an agent or a child of it outlived the stop";
    EXPECT_FALSE(shell::Form_end_tip->isVisible());
    EXPECT_EQ(w_.desktop.powerOffs, 0) << "no end action after a stop";
    EXPECT_FALSE(std::filesystem::exists(w_.out + "Download_Video/slow one.mp4"));
}

TEST_F(DownloadListAgent, AStoppedRowRenamedOrRemovedLeavesNoPartialFile) {
    w_.parallel = 2;
    w_.Add({TListWindow::Row("renamed later", web_.Url("slow/clip.mp4")),
            TListWindow::Row("removed later", web_.Url("slow/clip2.mp4"))});
    bool stopped = false;
    QTimer stopper;
    QObject::connect(&stopper, &QTimer::timeout, [&] {
        const TMYDownload* a = w_.form->List().Row(0);
        const TMYDownload* b = w_.form->List().Row(1);
        if (!stopped && a && b && a->download_progress > 0 && b->download_progress > 0) {
            stopped = true;
            w_.form->downloadcancel_buttonClick();
        }
    });
    stopper.start(5);
    RunAll();
    ASSERT_TRUE(stopped) << "the downloads ended before the stop";
    const std::string folder = w_.out + "Download_Video/";
    ASSERT_TRUE(std::filesystem::exists(folder + "renamed later.mp4.part"));
    ASSERT_TRUE(std::filesystem::exists(folder + "removed later.mp4.part"));
    // Renamed through its field: the partial file of the old name goes.
    w_.form->PaintBox1->grab();
    const int x0 = downloader::TDownload_form::RenameIconLeft(w_.form->List().Row(0)->output_name_width);
    w_.form->PaintBox1MouseMove(x0 + 10, 20);
    w_.form->PaintBox1MouseDown(x0 + 10, 20);
    ASSERT_TRUE(w_.form->Renaming());
    w_.form->rename_input->SetText("a new name");
    w_.form->rename_inputExit();
    EXPECT_EQ(w_.form->List().Row(0)->OutName, "a new name");
    EXPECT_FALSE(std::filesystem::exists(folder + "renamed later.mp4.part"));
    // Its partial file gone, so is its progress; the other row keeps its own.
    EXPECT_EQ(w_.form->List().Row(0)->download_progress, 0.0f);
    EXPECT_GT(w_.form->List().Row(1)->download_progress, 0.0f);
    EXPECT_TRUE(std::filesystem::exists(folder + "removed later.mp4.part")) << "another row's file went too";
    // Removed by its close icon: its partial file goes with it.
    w_.form->PaintBox1MouseMove(1120, 116 + 15);
    w_.form->PaintBox1MouseDown(1120, 116 + 15);
    ASSERT_EQ(w_.form->List().Count(), 1);
    EXPECT_FALSE(std::filesystem::exists(folder + "removed later.mp4.part"));
    for (const auto& e : std::filesystem::directory_iterator(folder))
        ADD_FAILURE() << "left in the folder: " << e.path();
}

TEST_F(DownloadListAgent, ClosingDuringARunWaitsForTheTasksBeforeTheRowsGo) {
    w_.parallel = 1;
    w_.Add({TListWindow::Row("slow", web_.Url("slow/clip.mp4")), TListWindow::Row("next", web_.Url("slow/clip2.mp4"))});
    TRunWatch watch(w_.form);
    bool closed = false;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        const TMYDownload* a = w_.form->List().Row(0);
        if (!closed && a && a->download_progress > 0) {
            closed = true;
            w_.form->sys_close_buttonClick(); // both questions answered OK
        }
    });
    closer.start(5);
    RunAll();
    ASSERT_TRUE(closed);
    EXPECT_EQ(w_.asked, (std::vector<std::pair<int, std::string>>{{1, "string_0510"}, {1, "string_0511"}}));
    EXPECT_EQ(w_.form->List().Count(), 0);
    EXPECT_FALSE(watch.rowsGoneUnderATask) << "the rows were freed before the tasks had ended";
    EXPECT_EQ(w_.form->Scheduler().RunningCount(), 0u);
    EXPECT_FALSE(w_.form->isVisible());
    EXPECT_FALSE(watch.AnyGroupAlive());
    EXPECT_FALSE(shell::Form_end_tip->isVisible());
}

TEST_F(DownloadListAgent, RetryingAFailedRowWhileIdleRunsItAloneThroughItsIcon) {
    web_.Page("page.html",
              "<html><head><title>Clip</title></head><body><video src=\"clip.mp4\"></video></body></html>");
    TMYDownload a = TListWindow::Row("again", web_.Url("page.html"));
    a.State = dl::tsFailed;
    a.Progress = shell::GetLanText("string_0503");
    TMYDownload b = TListWindow::Row("left alone", web_.Url("page.html"));
    b.State = dl::tsFailed;
    w_.Add({a, b});
    w_.form->PaintBox1->grab(); // paints, so the icons have their places
    // The retry icon of row 0 (after its whole "Download failed"); its run
    // starts right after the click.
    const int icon = w_.form->StatusIconLeftOf(0);
    w_.form->PaintBox1MouseMove(icon + 9, 90);
    ASSERT_EQ(w_.form->HotRetry(), 0);
    w_.form->PaintBox1MouseDown(icon + 9, 90);
    EXPECT_EQ(w_.form->List().Row(0)->State, dl::tsWaiting);
    EXPECT_EQ(w_.form->Scheduler().Queue(), std::deque<int>{0});
    // The run starts from the window's events (and runs inside them).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (w_.form->List().Row(0)->State == dl::tsWaiting && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        plat::ProcessMessages();
    }
    EXPECT_FALSE(w_.form->Running());
    EXPECT_EQ(w_.form->List().Row(0)->State, dl::tsDone) << w_.form->List().Row(0)->Progress;
    EXPECT_EQ(w_.form->List().Row(1)->State, dl::tsFailed) << "the other failed row was not restarted";
    EXPECT_EQ(shell::FinishedCount, 1);
    EXPECT_TRUE(std::filesystem::exists(w_.out + "Download_Video/again.mp4"));
    EXPECT_FALSE(std::filesystem::exists(w_.out + "Download_Video/left alone.mp4"));
}

// The text of a failed row's next try, as the language table words it.
std::string RetryingTry(int tryNumber, int maxRuns) {
    std::string t = shell::GetLanText("DownloadRetrying");
    for (int v : {tryNumber, maxRuns})
        if (const size_t p = t.find("%d"); p != std::string::npos) t.replace(p, 2, std::to_string(v));
    return t;
}

// A row's Progress texts, each once in the order they showed.
struct TProgressTexts {
    std::vector<std::string> seen;
    QTimer timer;
    TProgressTexts(downloader::TDownload_form* f, int row) {
        QObject::connect(&timer, &QTimer::timeout, [this, f, row] {
            const TMYDownload* r = f->List().Row(row);
            if (r && (seen.empty() || seen.back() != r->Progress)) seen.push_back(r->Progress);
        });
        timer.start(5);
    }
    bool Saw(const std::string& text) const { return std::find(seen.begin(), seen.end(), text) != seen.end(); }
};

TEST_F(DownloadListAgent, AnAddressThatKeepsFailingSaysSoWithEachTryAndTheReasonAtTheEnd) {
    w_.form->MaxRuns = 3;
    w_.form->RetryPause = [](uint32_t) { plat::Sleep(300); }; // the window's events run meanwhile
    w_.Add({TListWindow::Row("always failing", web_.Url("fail/clip.mp4"))});
    TProgressTexts texts(w_.form, 0);
    RunAll();
    const TMYDownload& row = *w_.form->List().Row(0);
    std::string all;
    for (const std::string& t : texts.seen)
        all += "[" + t + "]";
    EXPECT_TRUE(texts.Saw(RetryingTry(2, 3))) << all;
    EXPECT_TRUE(texts.Saw(RetryingTry(3, 3))) << all;
    EXPECT_EQ(row.State, dl::tsFailed);
    EXPECT_EQ(row.Progress.rfind(shell::GetLanText("string_0503"), 0), 0u) << row.Progress;
    EXPECT_NE(row.Progress.find("500"), std::string::npos) << "the failure's reason is not shown: " << row.Progress;
    EXPECT_EQ(row.OutName, "always failing");
    EXPECT_TRUE(row.TimeString.empty()) << row.TimeString;
}

// Servers that lie: one announces 50 bytes more than the 1000 it sends
// (the back end takes a file within 100 bytes of its announced size as
// whole), one sends the first 1000 bytes of a video as the whole file. No
// such row is ever called completed: each try fails, the row says that it
// retries, it ends failed with the reason, and no unplayable file stays.
TEST_F(DownloadListAgent, AShortOrUnplayableFileIsRetriedAndFailedNeverCompleted) {
    std::string head(1000, '\0');
    std::ifstream(testsupport::FixtureDir() + "dl_clip.mp4", std::ios::binary).read(head.data(), 1000);
    web_.Page("cut.mp4", head);
    struct TCase {
        const char *name, *path, *reason;
    };
    const TCase cases[] = {
        {"announced more", "short/clip.mp4", "sent 1000 of the 1050 bytes"},
        {"cut short", "cut.mp4", "no playable video"},
    };
    w_.form->MaxRuns = 2;
    w_.form->RetryPause = [](uint32_t) { plat::Sleep(300); };
    std::vector<TMYDownload> rows;
    for (const TCase& k : cases)
        rows.push_back(TListWindow::Row(k.name, web_.Url(k.path)));
    w_.Add(rows);
    TProgressTexts first(w_.form, 0), second(w_.form, 1);
    RunAll();
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const TMYDownload& row = *w_.form->List().Row(int(i));
        const TProgressTexts& texts = i == 0 ? first : second;
        EXPECT_EQ(row.State, dl::tsFailed) << row.Progress;
        EXPECT_FALSE(texts.Saw(shell::GetLanText("string_0504")));
        EXPECT_TRUE(texts.Saw(RetryingTry(2, 2)));
        EXPECT_EQ(row.Progress.rfind(shell::GetLanText("string_0503"), 0), 0u) << row.Progress;
        EXPECT_NE(row.Progress.find(cases[i].reason), std::string::npos) << row.Progress;
        EXPECT_FALSE(std::filesystem::exists(w_.out + "Download_Video/" + cases[i].name + ".mp4"));
    }
    EXPECT_EQ(shell::FinishedCount, 0);
    EXPECT_FALSE(shell::Form_end_tip->isVisible());
}

TEST_F(DownloadListAgent, APlaylistEntryAnswering404KeepsItsNameAndSaysWhy) {
    web_.Page("list.html", "<html><head><title>Two clips</title></head><body><video src=\"clip.mp4\"></video>"
                           "<video src=\"gone.mp4\"></video></body></html>");
    TMYDownload entry = TListWindow::Row("the second clip", web_.Url("list.html"));
    entry.playlist_index = "2";
    entry.Size = shell::GetLanText("string_0088"); // an undetailed entry's size
    entry.code1 = "bv*[ext=mp4]+ba[ext=m4a]/b[ext=mp4]/bv*+ba/b";
    w_.Add({entry});
    RunAll();
    const TMYDownload& row = *w_.form->List().Row(0);
    // Its name (the entry's own title, read first) stays; the failure is
    // said in its progress text.
    EXPECT_FALSE(row.OutName.empty());
    EXPECT_NE(row.OutName, shell::GetLanText("string_0666"));
    EXPECT_EQ(row.State, dl::tsNotDownloadable);
    EXPECT_EQ(row.Progress.rfind(shell::GetLanText("string_0666"), 0), 0u) << row.Progress;
    EXPECT_NE(row.Progress.find("404"), std::string::npos) << row.Progress;
    EXPECT_NE(row.Size, shell::GetLanText("string_0088"));
    EXPECT_TRUE(row.TimeString.empty()) << row.TimeString;
}

// The program ending (a logout, a kill) while downloads run: the run's loop
// stops them as Cancel does, without a question, and returns; every agent
// has ended and the partial files stay for a resume.
TEST_F(DownloadListAgent, TheProgramEndingStopsTheRunningDownloadsAndKeepsTheirPartialFiles) {
    w_.parallel = 2;
    w_.Add({TListWindow::Row("slow one", web_.Url("slow/clip.mp4")),
            TListWindow::Row("slow two", web_.Url("slow/clip2.mp4"))});
    TRunWatch watch(w_.form);
    bool ended = false;
    QTimer ender;
    QObject::connect(&ender, &QTimer::timeout, [&] {
        const TMYDownload* a = w_.form->List().Row(0);
        const TMYDownload* b = w_.form->List().Row(1);
        if (!ended && a && b && a->download_progress > 0 && b->download_progress > 0) {
            ended = true;
            ui::Application->Terminate();
        }
    });
    ender.start(5);
    RunAll();
    ASSERT_TRUE(ended) << "the downloads ended before the program did";
    EXPECT_TRUE(w_.asked.empty()) << "a question was asked";
    const std::string folder = w_.out + "Download_Video/";
    for (int i = 0; i < 2; ++i) {
        const TMYDownload& row = *w_.form->List().Row(i);
        EXPECT_EQ(row.State, dl::tsFailed) << row.Progress;
        EXPECT_EQ(row.Progress, shell::GetLanText("string_0506"));
        EXPECT_TRUE(std::filesystem::exists(folder + row.OutName + ".mp4.part")) << row.OutName;
    }
    EXPECT_FALSE(w_.form->Running());
    EXPECT_FALSE(watch.AnyGroupAlive()) << "an agent outlived the program's end";
    EXPECT_FALSE(shell::Form_end_tip->isVisible());
}

} // namespace
