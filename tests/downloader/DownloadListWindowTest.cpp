// The download list window without an agent: the scroll bar by the row
// count, the row's progress bar and icons, the pointer's hit tests with
// remove and rename, the end toggles, and the checks that keep a run from
// starting (free space, a folder that cannot be made).
#include "tests/downloader/DownloadListSupport.h"

#include "downloader/core/DownloadRows.h"
#include "downloader/core/DownloadTask.h"
#include "platform/IniFiles.h"
#include "platform/qt/Dialogs.h"

#include <gtest/gtest.h>

#include <QImage>

namespace {

using dltest::TListWindow;
using downloader::TDownload_form;

QImage ListFace(TDownload_form* f) {
    return f->PaintBox1->grab().toImage();
}

bool Near(QColor c, int r, int g, int b, int tol = 6) {
    return std::abs(c.red() - r) <= tol && std::abs(c.green() - g) <= tol && std::abs(c.blue() - b) <= tol;
}

TEST(DownloadListWindow, FourRowsHideTheScrollBarFiveShowItWithTheListsHeight) {
    TListWindow w;
    w.Add({TListWindow::Row("a"), TListWindow::Row("b"), TListWindow::Row("c"), TListWindow::Row("d")});
    ListFace(w.form);
    EXPECT_FALSE(w.form->KelpScrollBarXp1->Visible());
    w.Add({TListWindow::Row("e")});
    ListFace(w.form);
    EXPECT_TRUE(w.form->KelpScrollBarXp1->Visible());
    EXPECT_EQ(w.form->KelpScrollBarXp1->MaxHeight(), 581);
    EXPECT_EQ(w.form->KelpScrollBarXp1->ShowHeight(), 515);
    EXPECT_TRUE(w.form->downloadall_button->Enabled());
    EXPECT_TRUE(w.form->downloadclear_button->Enabled());
    // Names stay unique: a second "a" becomes "a_5".
    w.Add({TListWindow::Row("a")});
    EXPECT_EQ(w.form->List().Row(5)->OutName, "a_5");
    w.form->downloadclear_buttonClick();
    EXPECT_EQ(w.form->List().Count(), 0);
    EXPECT_FALSE(w.form->downloadall_button->Enabled());
}

// The rows the new-download window appends to the shared rows come into the
// list by their OnRowsAdded alone: named uniquely in the list, with their
// thumbnails, painted, Download All and Clear enabled, the shared rows left
// empty. A list window that is gone leaves no handler behind.
TEST(DownloadListWindow, RowsAppendedToTheSharedRowsComeIntoTheList) {
    dl::TDownloadRows& shared = dl::DownloadRows();
    shared.Clear();
    {
        TListWindow w;
        ASSERT_TRUE(shared.OnRowsAdded) << "the list window takes the new rows";
        w.Add({TListWindow::Row("a")});
        const size_t first = shared.Rows.size();
        TMYDownload withPicture = TListWindow::Row("a", "https://example.com/a");
        auto thumb = std::make_unique<plat::TBitmap>();
        QImage red(170, 113, QImage::Format_RGB888);
        red.fill(QColor(200, 0, 0));
        ui::ImageToBitmap(red, *thumb);
        withPicture.ico = shared.Keep(std::move(thumb));
        shared.Rows.push_back(withPicture);
        shared.Rows.push_back(TListWindow::Row("b"));
        shared.OnRowsAdded(first, 2);

        EXPECT_TRUE(shared.Rows.empty());
        EXPECT_TRUE(shared.Pictures.empty()) << "the list owns the picture now";
        ASSERT_EQ(w.form->List().Count(), 3);
        EXPECT_EQ(w.form->List().Row(1)->OutName, "a_1");
        EXPECT_EQ(w.form->List().Row(1)->URL, "https://example.com/a");
        EXPECT_NE(w.form->List().Row(1)->ico, nullptr);
        EXPECT_EQ(w.form->List().Row(2)->ico, nullptr);
        EXPECT_TRUE(w.form->downloadall_button->Enabled());
        EXPECT_TRUE(w.form->downloadclear_button->Enabled());
        EXPECT_TRUE(Near(ListFace(w.form).pixelColor(85, 116 + 57), 200, 0, 0)) << "row 1's thumbnail";
    }
    EXPECT_FALSE(shared.OnRowsAdded) << "a handler of a window that is gone";
    shared.Clear();
}

TEST(DownloadListWindow, TheProgressBarFillsToHalfEvenRoundingAndTheThumbnailSitsAtTheLeft) {
    TListWindow w;
    TMYDownload r = TListWindow::Row("half");
    r.download_progress = 50; // 211 + round(312.5) = 211 + 312
    TMYDownload full = TListWindow::Row("full");
    full.download_progress = 100;
    auto thumb = std::make_unique<plat::TBitmap>(170, 113, plat::pf24bit);
    QImage red(170, 113, QImage::Format_RGB888);
    red.fill(QColor(200, 0, 0));
    ui::ImageToBitmap(red, *thumb);
    std::vector<TDownload_form::TNewRow> rows;
    rows.push_back({r, std::move(thumb)});
    rows.push_back({full, nullptr});
    w.form->AddRows(std::move(rows));
    const QImage face = ListFace(w.form);
    const int y0 = 1 + 89, y1 = 1 + 116 + 89; // row tops 1 and 117, bar rows 88 to 90
    EXPECT_TRUE(Near(face.pixelColor(211, y0), 0, 162, 255));
    EXPECT_TRUE(Near(face.pixelColor(522, y0), 0, 162, 255));
    EXPECT_TRUE(Near(face.pixelColor(523, y0), 200, 200, 200)) << "312.5 rounds to 312";
    EXPECT_TRUE(Near(face.pixelColor(835, y0), 200, 200, 200));
    EXPECT_TRUE(Near(face.pixelColor(835, y1), 0, 162, 255));
    EXPECT_TRUE(Near(face.pixelColor(836, y1), 241, 241, 241, 20));
    EXPECT_TRUE(Near(face.pixelColor(85, 57), 200, 0, 0)) << "the thumbnail";
    EXPECT_TRUE(Near(face.pixelColor(600, 400), 245, 245, 245)) << "below the rows";
}

TEST(DownloadListWindow, HitTestsRemoveRenameAndRetryByTheirIcons) {
    TListWindow w;
    TMYDownload failed = TListWindow::Row("failed");
    failed.State = dl::tsFailed;
    w.Add({TListWindow::Row("first"), failed, TListWindow::Row("third")});
    ListFace(w.form);
    // The retry icon of row 1 (top 116): 935 < x < 953, top + 81 < y < top + 99.
    w.form->PaintBox1MouseMove(944, 116 + 90);
    EXPECT_EQ(w.form->HotRetry(), 1);
    w.form->PaintBox1MouseMove(944, 90);
    EXPECT_EQ(w.form->HotRetry(), -1) << "row 0 has not failed";
    // The rename icon follows the name's width, only while no run is active.
    const int x0 = TDownload_form::RenameIconLeft(w.form->List().Row(2)->output_name_width);
    ASSERT_GT(w.form->List().Row(2)->output_name_width, 0);
    w.form->PaintBox1MouseMove(x0 + 10, 232 + 20);
    EXPECT_EQ(w.form->HotRename(), 2);
    w.form->ShowAsRunning(true);
    w.form->PaintBox1MouseMove(x0 + 10, 232 + 20);
    EXPECT_EQ(w.form->HotRename(), -1);
    w.form->PaintBox1MouseMove(1120, 116 + 15);
    EXPECT_EQ(w.form->HotClose(), -1) << "no removing during a run";
    w.form->ShowAsRunning(false);
    // The rename field on row 2: at (212, top + 11) of the list, name width + 15 wide.
    w.form->PaintBox1MouseDown(x0 + 10, 232 + 20);
    EXPECT_TRUE(w.form->Renaming());
    EXPECT_TRUE(w.form->rename_input->isVisible());
    EXPECT_EQ(w.form->rename_input->x(), TDownload_form::ListLeft + 212);
    EXPECT_EQ(w.form->rename_input->y(), TDownload_form::ListTop + 232 + 11);
    EXPECT_EQ(w.form->rename_input->width(), w.form->List().Row(2)->output_name_width + 15);
    // Another row's name in other letters is refused.
    w.form->rename_input->SetText("FIRST");
    w.form->rename_inputExit();
    EXPECT_EQ(w.form->List().Row(2)->OutName, "third");
    ASSERT_EQ(w.asked.size(), 1u);
    EXPECT_EQ(w.asked[0], std::make_pair(0, std::string("string_0457")));
    // The close icon removes its row.
    w.form->PaintBox1MouseMove(1120, 15);
    EXPECT_EQ(w.form->HotClose(), 0);
    w.form->PaintBox1MouseDown(1120, 15);
    ASSERT_EQ(w.form->List().Count(), 2);
    EXPECT_EQ(w.form->List().Row(0)->OutName, "failed");
}

// Whether row `r` of the list face has text ink (dark pixels) in the
// columns [x0, x1) of its progress line (y 82 to 100 of the row).
bool ListInkIn(const QImage& face, int r, int x0, int x1) {
    const int top = 1 + r * TDownload_form::RowHeight;
    for (int x = x0; x < x1; ++x)
        for (int y = top + 82; y < top + 100; ++y) {
            const QColor c = face.pixelColor(x, y);
            if (c.red() < 170 && c.green() < 170 && c.blue() < 170) return true;
        }
    return false;
}

TEST(DownloadListWindow, ResultTextsAreWholeAndTheRetryIconFollowsThem) {
    for (const char* language : {"en", "jp"}) {
        SCOPED_TRACE(language);
        TListWindow w;
        ASSERT_TRUE(shell::LoadLanguage(language));
        TMYDownload done = TListWindow::Row("done");
        done.State = dl::tsDone;
        done.Progress = shell::GetLanText("string_0504");
        done.download_progress = 100;
        TMYDownload failed = TListWindow::Row("failed");
        failed.State = dl::tsFailed;
        failed.Progress = shell::GetLanText("string_0503");
        w.Add({done, failed});
        const QImage face = ListFace(w.form);
        // The texts' widths in the row's font.
        QImage scratch(8, 8, QImage::Format_RGB32);
        ui::TCanvas c(&scratch);
        c.Font.Name = "Tahoma";
        c.Font.Height = 15;
        const int doneWidth = c.TextWidth(done.Progress), failedWidth = c.TextWidth(failed.Progress);
        ASSERT_GT(failedWidth, 900 - TDownload_form::ProgressLeft) << "the text fits the old box anyway";
        // The last characters are drawn (the box of old ended at 900).
        const int left = TDownload_form::ProgressLeft;
        EXPECT_TRUE(ListInkIn(face, 0, left + doneWidth - 5, left + doneWidth + 1)) << done.Progress;
        EXPECT_TRUE(ListInkIn(face, 1, left + failedWidth - 5, left + failedWidth + 1)) << failed.Progress;
        // The retry icon and its text come after the whole text; the hit
        // test follows the icon.
        const int icon = w.form->StatusIconLeftOf(1);
        EXPECT_GE(icon, left + failedWidth + 8);
        EXPECT_FALSE(ListInkIn(face, 1, left + failedWidth + 2, icon));
        EXPECT_TRUE(ListInkIn(face, 1, icon + 25, icon + 40)) << "the retry text";
        EXPECT_EQ(w.form->StatusIconLeftOf(0), TDownload_form::StatusIconLeftMin);
        w.form->PaintBox1MouseMove(icon + 9, 116 + 90);
        EXPECT_EQ(w.form->HotRetry(), 1);
        w.form->PaintBox1MouseMove(icon - 3, 116 + 90);
        EXPECT_EQ(w.form->HotRetry(), -1);
    }
}

TEST(DownloadListWindow, ThePressedEndToggleClickedAgainLeavesNothingToDo) {
    TListWindow w;
    auto click = [&](controls::TKelpButtonXP* b) {
        w.form->KelpButtonXP2Click();
        EXPECT_TRUE(w.form->panel_endmenu->isVisible());
        qttest::Click(b, QPoint(10, 10));
        EXPECT_FALSE(w.form->panel_endmenu->isVisible());
    };
    click(w.form->endshutdown);
    EXPECT_EQ(w.form->EndAction(), dl::eaShutdown);
    click(w.form->endexit);
    EXPECT_EQ(w.form->EndAction(), dl::eaExit);
    EXPECT_FALSE(w.form->endshutdown->Down());
    click(w.form->endexit);
    EXPECT_EQ(w.form->EndAction(), dl::eaNothing);
}

TEST(DownloadListWindow, NoRunStartsWithTooLittleSpaceOrAFolderThatCannotBeMade) {
    TListWindow w;
    TMYDownload failed = TListWindow::Row("failed");
    failed.State = dl::tsFailed;
    failed.Progress = "before";
    w.Add({failed});
    struct TCase {
        double gib;
        bool answer;
        std::string folder;
        std::vector<std::pair<int, std::string>> asked;
    };
    const std::vector<TCase> cases = {
        {0.4, true, w.out + "D/", {{0, "string_0548"}}},
        {4, false, w.out + "D/", {{1, "string_0668"}}},
        {10, true, "/proc/no-such-folder/", {}}, // cannot be made: nothing is shown
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.gib);
        w.asked.clear();
        w.answer = c.answer;
        dl::SetFreeSpaceProbe([&](const std::string&) { return c.gib; });
        w.form->Edit1->SetText(c.folder);
        w.form->downloadall_buttonClick(true);
        EXPECT_EQ(w.asked, c.asked);
        EXPECT_EQ(w.form->List().Row(0)->Progress, "before") << "the run did not start";
        EXPECT_FALSE(w.form->Running());
        EXPECT_TRUE(w.form->downloadall_button->Visible());
    }
    dl::SetFreeSpaceProbe(nullptr);
    EXPECT_FALSE(std::filesystem::exists(w.out + "D"));
}

TEST(DownloadListWindow, TheChosenFolderIsKeptInConfigIni) {
    TListWindow w;
    const std::string chosen = w.out + "chosen";
    std::filesystem::create_directories(chosen);
    ui::SetFileDialogHook([&](ui::TFileDialogRequest& r) {
        r.Files = {chosen};
        return true;
    });
    shell::LastOutputFile = "/somewhere/old.mp4";
    w.form->KelpButtonXP7Click();
    ui::SetFileDialogHook({});
    EXPECT_EQ(w.form->Edit1->Text(), chosen);
    EXPECT_EQ(plat::TIniFile(shell::ConfigIniFile()).ReadString("Setup", "DownFilePath", ""), chosen);
    EXPECT_TRUE(shell::LastOutputFile.empty());
    // The open button opens it through the file manager (no file to show).
    w.form->KelpButtonXP6Click();
    ASSERT_EQ(w.desktop.opened.size(), 1u);
    EXPECT_EQ(w.desktop.opened[0], chosen);
}

} // namespace
