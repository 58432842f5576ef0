// The downloader's main window (unit Unit30): the download list with its
// rows (thumbnail, name, container, duration, resolution, size, progress
// and state), removing, renaming and retrying rows, the download folder
// with its choose and open buttons, the end action, and the run: the
// scheduler (downloader/core/DownloadScheduler) starts one hidden task
// window (TForm_python) per queued row, up to the settings window's
// parallel-download choice, read again at every round.
//
// The new-download window appends its confirmed rows to the shared rows
// (dl::DownloadRows) and calls their OnRowsAdded, which this window sets:
// the rows move into the list through AddRows; OnRowsAdded (of this class)
// runs after they are in the list. Everything runs on the main thread; the
// run's rounds process messages, so the window stays usable while it runs.
#pragma once

#include "downloader/core/DownloadScheduler.h"
#include "shell/ShellWindows.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace downloader {

class TDownload_form : public shell::TSkinnedForm {
public:
    TDownload_form();
    ~TDownload_form() override;

    ui::TImage* imgBack;
    ui::TLabel* Label1; // title
    ui::TPaintBox* PaintBox1;
    controls::TKelpScrollBarXp* KelpScrollBarXp1;
    controls::TKelpButtonXP* newdownload_button;
    controls::TKelpButtonXP* downloadclear_button;
    controls::TKelpButtonXP* downloadall_button;
    controls::TKelpButtonXP* downloadcancel_button;
    ui::TLabel* Label2;                     // the folder's caption
    ui::TEdit* Edit1;                       // the download folder
    controls::TKelpButtonXP* KelpButtonXP7; // choose the folder
    controls::TKelpButtonXP* KelpButtonXP6; // open the folder
    controls::TKelpButtonXP* KelpButtonXP2; // the end menu
    ui::TPanel* panel_endmenu;
    ui::TLabel* whenthetask;
    controls::TKelpButtonXP* enddonothing;
    controls::TKelpButtonXP* endopenoutput;
    controls::TKelpButtonXP* endexit;
    controls::TKelpButtonXP* endrestart;
    controls::TKelpButtonXP* endshutdown;
    controls::TKelpButton* sys_min_button;
    controls::TKelpButton* sys_close_button;
    ui::TEdit* rename_input;
    ui::TTimer* Timer_close;

    // One row of the new-download window's choice: the row and the
    // thumbnail the list is to own (may be null).
    struct TNewRow {
        TMYDownload Row;
        std::unique_ptr<plat::TBitmap> Picture;
    };
    // Appends the rows in order (each named uniquely first: a name that a
    // row of the list has gets "_" and the row count), repaints the list,
    // enables Download All and Clear, then runs OnRowsAdded.
    void AddRows(std::vector<TNewRow> rows);
    std::function<void()> OnRowsAdded;
    // The shared rows' OnRowsAdded (downloader/core/DownloadRows), set by
    // the constructor: the rows the new-download window appended there move
    // into this list, with their pictures, through AddRows.
    void TakeSharedRows(size_t first, size_t count);

    // The list and its scheduler.
    dl::TDownloadList& List() { return FList; }
    dl::TDownloadScheduler& Scheduler() { return FScheduler; }
    // A run is active (Cancel shows in place of Download All).
    bool Running() const { return FRunning; }
    // The download folder of the current run (with its trailing '/').
    const std::string& RunFolder() const { return FRunFolder; }
    int Selected() const { return FSelected; }
    int EndAction() const { return FEndAction; }

    // Seams, set by the program (and by tests).
    // The parallel-download setting; default: the settings window's choice
    // (config.ini's when that window does not exist).
    std::function<int()> ParallelSetting;
    // The message box: kind 0 information, 1 question; returns true for OK.
    // Default: Form_tip.
    std::function<bool(int kind, const std::string& key)> Ask;
    // The new-download window, shown modally ("new download").
    std::function<void()> OnNewDownload;
    // Stops the agent of a running analysis and cancels the new-download
    // window's waits (the stop of all downloads).
    std::function<void()> OnStopAnalysis;
    // Shows the home window (after this window closes). Default: the home
    // window.
    std::function<void()> OnClosed;
    // The agent the tasks run (empty: the installed agent).
    std::string AgentProgram;
    // The tasks' pause between two runs of a failing row and their most
    // runs (empty, 0: the real pause and dl::kMaxRuns). Tests set them.
    std::function<void(uint32_t ms)> RetryPause;
    int MaxRuns = 0;

    // The program's stop (a logout, a kill): every download stops as with
    // Cancel, without a question (agents ended, partial files kept for a
    // later resume) and the new-download window's analysis with them; a
    // running Download All then returns soon. Whether anything was running.
    bool StopAll();

    // The handlers.
    void PaintBox1Paint();
    void PaintBox1MouseMove(int x, int y);
    void PaintBox1MouseDown(int x, int y);
    void rename_inputExit();
    // Download All (withSender) or a retry's run (queue kept).
    void downloadall_buttonClick(bool withSender = true);
    void downloadcancel_buttonClick();
    void downloadclear_buttonClick();
    void Remove_ITEM();
    void KelpButtonXP2Click();
    void EndToggleClick(controls::TKelpButtonXP* toggle, int value);
    void KelpButtonXP6Click();
    void KelpButtonXP7Click();
    void sys_close_buttonClick();
    void ApplyTexts();

    // The controls as a run shows them (Cancel in place of Download All,
    // the folder and list buttons disabled) or as idle; the run sets them
    // itself, sample views (the gallery) call this.
    void SetRunControls(bool running);
    // Marks the list as running for painting (sample views only).
    void ShowAsRunning(bool running) {
        FRunning = running;
        SetRunControls(running);
    }

    // Hover state of the list (-1: none).
    int HotClose() const { return FHotClose; }
    int HotRename() const { return FHotRename; }
    int HotRetry() const { return FHotRetry; }
    bool Renaming() const { return FRenaming; }

    // The list's geometry.
    static constexpr int FormWidth = 1160, FormHeight = 660;
    static constexpr int ListLeft = 10, ListTop = 54, ListWidth = 1139, ListHeight = 515;
    static constexpr int RowHeight = 116, MaxRowsDrawn = 7;
    static constexpr int BarLeft = 211, BarRight = 836, BarTop = 88, BarBottom = 91;
    // Where the rename icon of a row whose name is w pixels wide sits.
    static int RenameIconLeft(int nameWidth);
    // The progress text starts at x 846 and is never cut; the icon after it
    // (retry or remaining time, 18 pixels wide) sits at 935, or 8 pixels
    // after a longer text ("Download failed"), and its text 25 pixels
    // further.
    static constexpr int ProgressLeft = 846, StatusIconLeftMin = 935;
    static int StatusIconLeft(int progressWidth);
    // The status icon's place in row r as last painted.
    int StatusIconLeftOf(int r) const;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void UpdateScrollBar();
    void DrawRow(QImage& rowImage, int r);
    void RunEndAction(const std::string& folder);
    std::unique_ptr<dl::TScheduledTask> StartTask(std::deque<int>& queue);
    void WaitForTasks();
    int ParallelNow();
    bool AskTip(int kind, const std::string& key);
    std::string DefaultFolder() const;

    dl::TDownloadList FList;
    dl::TDownloadScheduler FScheduler;
    ui::TPicture FRow, FRowSelected, FClose, FRename, FTime, FRetry, FRetryHot;
    std::string FRunFolder;
    bool FRunning = false;
    bool FStopAsked = false;
    int FSelected = -1;
    int FHotClose = -1, FHotRename = -1, FHotRetry = -1;
    std::vector<int> FStatusIconLeft; // per row, as last painted
    bool FRenaming = false;
    int FEndAction = dl::eaNothing;
    int FApplier = 0;
};

extern TDownload_form* Download_form;

} // namespace downloader
