// The new-download window (unit Unit31): the user enters or pastes the
// address of a web video or playlist, has it analysed by the download agent,
// picks one format of a single video (with subtitle and audio languages) or
// ticks entries of a playlist, and confirms; OK appends the rows to the
// download list (downloader/core/DownloadRows) and calls its OnRowsAdded.
//
// Everything runs on the main thread: the analysis starts the agent
// (downloader/core/AgentProcess, an argument vector, its own process group)
// and waits for its messages in loops of message processing and 1 ms waits,
// so the window and every other window stay alive meanwhile. A cancel (or a
// new analysis) ends the analysis' agent by its window and its process
// group. Only http(s) addresses are analysed: an address beginning with "-"
// or a file:// address gets a clear message and never reaches the agent.
//
// The lines of the analysis, the language table and the rows of OK are
// decided in downloader/core/NewDownload (no widgets).
#pragma once

#include "controls/KelpButton.h"
#include "controls/KelpButtonXP.h"
#include "controls/KelpScrollBarXp.h"
#include "controls/PopupListMenu.h"
#include "downloader/core/AgentIpc.h"
#include "downloader/core/AgentProcess.h"
#include "downloader/core/NewDownload.h"
#include "shell/SkinnedForm.h"

#include <QImage>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <string>

namespace downloader {

class TDownload_new : public shell::TSkinnedForm {
public:
    TDownload_new();
    ~TDownload_new() override;

    static constexpr int FormWidth = 614, FormHeight = 714;
    static constexpr int FormatRowHeight = 30;

    ui::TImage* imgBack;
    ui::TLabel* Label1; // title
    ui::TLabel* Label2; // the address' caption
    controls::TKelpButton* sys_close_button;
    ui::TEdit* Edit1;
    controls::TKelpButtonXP* pasteurl_button;
    controls::TKelpButtonXP* analyze_button;
    controls::TKelpButtonXP* setok;
    controls::TKelpButtonXP* setcancel;
    ui::TPaintBox* PaintBox3; // the large busy animation
    ui::TImageList ImageList1{157, 157};
    ui::TImageList ImageList2{24, 24};
    ui::TTimer* Timer1; // large animation, 30 ms
    ui::TTimer* Timer2; // playlist details, 100 ms
    ui::TTimer* Timer3; // small animation, 100 ms

    // The single video.
    ui::TPanel* Panel_con;
    ui::TPaintBox* ImageEnView1; // the thumbnail, fitted
    ui::TLabel* Label12;         // title
    ui::TLabel* Label13;         // duration
    ui::TLabel* Label3;          // heading of the video formats
    ui::TLabel* Label4;          // heading of the audio formats
    ui::TScrollBox* ScrollBox1;
    ui::TPaintBox* PaintBox1;
    controls::TKelpScrollBarXp* KelpScrollBarXp1;
    ui::TScrollBox* ScrollBox2;
    ui::TPaintBox* PaintBox2;
    controls::TKelpScrollBarXp* KelpScrollBarXp2;
    ui::TLabel* Label5; // "audio language"
    controls::TKelpButtonXP* audio_language_button;
    controls::TKelpButtonXP* sub_check;
    controls::TKelpButtonXP* language_button;
    ui::TPaintBox* PaintBox5; // the small busy animation
    ui::TLabel* Label10;      // a link

    // The playlist.
    ui::TPanel* Panel_list;
    ui::TScrollBox* ScrollBox4;
    ui::TPaintBox* PaintBox4;
    controls::TKelpScrollBarXp* KelpScrollBarXp4;
    controls::TKelpButtonXP* select_all;
    ui::TLabel* Label14;
    ui::TLabel* Label15;

    ui::TLabel* Label16; // a link (after a failure or a cancel)
    std::unique_ptr<controls::TPopupListMenu> Menu;

    // The download list window it is centred on (set by that window; none:
    // the screen's centre).
    ui::TForm* ListForm = nullptr;

    // The analysis' lists and choices.
    dl::TAnalysisLists Lists;
    int ChosenVideo = -1, ChosenAudio = -1;
    // The analysis code, the agent's window and its process state.
    dl::TReceiverState Receiver;

    void ApplyTexts();

    // Handlers (as the form binds them).
    void analyze_buttonClick();
    void pasteurl_buttonClick();
    void setokClick();
    void setcancelClick();
    void select_allClick();
    void sub_checkClick();
    void language_buttonClick();
    void audio_language_buttonClick();
    bool analyze_list();
    void Draw_List_BMP(int id);
    void DrawPlaylistRow(int index);

    // The bar a wheel turn at (x, y) of the window moves (nullptr: none).
    controls::TKelpScrollBarXp* WheelBarAt(int x, int y) const;

    // The download list's stop of all downloads: the agent of a running
    // analysis is stopped and every wait of the window ends (cancelled).
    void StopAnalysis();

    // State for the tests and the gallery.
    bool Cancelled() const { return FCancelled; }
    bool Analysing() const { return FAnalysing; }
    // A thumbnail is being fetched now (its wait runs the window's events).
    bool FetchingThumbnail() const { return FInThumbnailFetch; }
    // The agent process of the analysis running now (0: none).
    pid_t AgentPid() const;
    // Fills the lists from text lines as the agent would send them (the
    // gallery's sample data) and shows the single video.
    void ShowSampleFormats(const std::vector<std::string>& formatLines, const std::string& subtitleText);
    // Likewise a playlist: its entry lines, then its detail lines.
    void ShowSamplePlaylist(const std::vector<std::string>& entryLines, const std::vector<std::string>& detailLines);

    // Seams: the tip (key, kind) answered with ui::mrOk or ui::mrCancel;
    // the clipboard's text; the thumbnail fetch (address, file).
    std::function<int(const std::string& key, int kind)> Tip;
    std::function<std::string()> ClipboardText;
    std::function<bool(const std::string& url, const std::string& file)> FetchThumbnail;

private:
    // The steps of the constructor, in order.
    void BuildAddressRow();
    void BuildSingleVideoPanel();
    void BuildPlaylistPanel();
    void BuildBusyAndButtons();
    void BuildTimers();
    void BindFormEvents();
    // The steps of Analyse.
    bool CheckAgentBeforeAnalysis();
    void ResetForAnalysis(const std::string& address);
    bool ShowSingleVideo();
    bool RunSubtitlePass(const std::string& address);
    void ShowVideoThumbnail();
    void FinishAnalysis();
    class TWheelRouter;
    std::unique_ptr<TWheelRouter> FWheelRouter;
    int64_t OnAgentMessage(const dl::TAgentFrame& f);
    // Starts the agent with args, whose first (the window) is replaced by
    // the handle of a fresh receiving window.
    bool StartAgent(std::vector<std::string> args);
    void EndAgent();
    void WaitForCode();
    void WaitForAgentEnd();
    void Pump();
    void SetControlsEnabled(bool on);
    void ShowPanels(bool con, bool list);
    int ShowTip(const std::string& key, int kind);
    void LoadThumbnail(const std::string& url, bool entry, int entryIndex);
    void DrainThumbnails();
    void PaintFormatList(ui::TPaintBox* box, int id);
    void ChooseRow(int id, int y);
    void Tick(int y);
    void MoveScroll(ui::TScrollBox* box, ui::TPaintBox* paint, int position);
    void SizeList(ui::TPaintBox* paint, ui::TScrollBox* box, controls::TKelpScrollBarXp* bar, int height);
    void CloseWindow();
    void Analyse(const std::string& address);

    std::unique_ptr<dl::TAgentReceiver> FReceiverWindow;
    std::unique_ptr<dl::TAgentProcess> FAgent;
    QImage FVideoRows, FAudioRows, FListRows;
    QImage FThumb;
    std::vector<QImage> FEntryThumbs;
    std::deque<std::pair<std::string, int>> FThumbQueue; // playlist thumbnails to fetch
    bool FFetchingThumbnails = false;
    bool FInThumbnailFetch = false;
    // Bumped when the window closes or a new analysis starts: a thumbnail
    // fetch of an earlier epoch gives up at once (read by the fetch's
    // worker thread).
    std::atomic<int> FThumbEpoch{0};
    bool FCancelled = true;
    bool FAgentMissing = false; // the last start found no agent and could not install one
    bool FConfirmOnCancel = false;
    bool FSubPassDone = false;
    bool FAnalysing = false;
    int FFrame = 0;
    int FGeneration = 0; // analyses started
    int FSmallFrame = 0;
    int FApplier = 0;
    int FPos1 = 0, FPos2 = 0, FPos4 = 0;
};

extern TDownload_new* Download_new;

// The row height of the playlist list (the row picture's height + 3).
int PlaylistRowHeight();

} // namespace downloader
