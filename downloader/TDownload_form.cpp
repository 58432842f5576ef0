/*
 * Runs the download list window: it paints the rows into one paint box, finds the icon under the
 * pointer from positions the last painting left, and drives a run from inside a button handler
 * that keeps processing messages until the scheduler is done. Rows arrive through the shared
 * list's hook, wait in FList and are addressed by position, so clearing and removing are held back
 * during a run. FRunning bars changes to the list, the scheduler's stop flag ends tasks, and
 * FStopAsked suppresses the end action of a stopped run.
 */
#include "downloader/TDownload_form.h"

#include "downloader/TForm_python.h"
#include "downloader/core/AgentProcess.h"
#include "downloader/core/DownloadRows.h"
#include "downloader/core/DownloadTask.h"
#include "platform/Files.h"
#include "platform/IniFiles.h"
#include "platform/MainThread.h"
#include "platform/qt/SkinStyle.h"
#include "shell/BrowseForFolderU.h"
#include "shell/Form_end_tip.h"
#include "shell/Form_tip.h"
#include "shell/Language.h"
#include "shell/MainForm.h"
#include "shell/Toption_form.h"
#include "shell/model/CommonWindows.h"
#include "shell/model/OptionSettings.h"
#include "shell/model/SystemServices.h"

#include <QApplication>
#include <QMouseEvent>
#include <QToolTip>

#include <algorithm>
#include <chrono>
#include <thread>

namespace downloader {

// Starts as null; nothing in this file assigns it, so code that uses it has to check it first.
TDownload_form* Download_form = nullptr;

namespace {

// The list window whose handler the shared rows' OnRowsAdded is.
TDownload_form* RowsTaker = nullptr;

constexpr uint32_t ListBack = 0xF5F5F5; // RGB 245,245,245 (0xRRGGBB here)
constexpr uint32_t RowBack = 0xF1F1F1;

// Reads red from the highest of the three bytes, the opposite order to WinRgb below; the two kinds
// of colour value must not be exchanged.
QColor Rgb(uint32_t rgb) {
    return QColor(int(rgb >> 16 & 0xFF), int(rgb >> 8 & 0xFF), int(rgb & 0xFF));
}

// Puts red in the lowest byte, as canvas colours here expect: (0, 162, 255) becomes 0xFFA200.
ui::TColor WinRgb(int r, int g, int b) {
    return ui::TColor(r | g << 8 | b << 16);
}

// A task window as the scheduler sees it; it frees the window (whose
// destructor waits for its thread, which has ended by then).
class TTaskWindow : public dl::TScheduledTask {
public:
    explicit TTaskWindow(std::unique_ptr<TForm_python> w) : FWindow(std::move(w)) {}
    bool Finished() override { return FWindow->Finished(); }

private:
    // Sole owner of the window: when the scheduler drops this object, the window and its thread
    // wait go with it.
    std::unique_ptr<TForm_python> FWindow;
};

controls::TKelpButtonXP* ListButton(QWidget* parent, const char* name, int l, int t) {
    auto* b = shell::MakeDialogButton(parent, name, "download_button_strip");
    b->SetBounds(l, t, 200, 40);
    b->SetMYTextSize(16);
    return b;
}

controls::TKelpButtonXP* GlyphButton(QWidget* parent, const char* name, const char* strip, int l, int t, int w, int h) {
    auto* b = new controls::TKelpButtonXP(parent);
    b->SetName(name);
    b->SetPicture(shell::SkinPicture(strip));
    b->SetBounds(l, t, w, h);
    b->ShowHint = true;
    return b;
}

controls::TKelpButtonXP* EndToggle(QWidget* parent, const char* name, int t) {
    auto* b = new controls::TKelpButtonXP(parent);
    b->SetName(name);
    b->SetPicture(shell::SkinPicture("check_strip"));
    b->SetBounds(15, t, 160, 28);
    b->SetDownCheck(true);
    b->SetTextCenter(false);
    b->SetBold(false);
    b->SetMYTextLeft_Space(30);
    b->SetMYTextTop_Space(4);
    b->SetMYTextSize(16);
    b->SetMYTextColor(shell::SkinColour(skin::TextMain));
    b->SetMYTextColor_Enter(shell::SkinColour(skin::TextMain));
    b->SetMYTextColor_Down(shell::SkinColour(skin::TextMain));
    return b;
}

// A frame of a two-frame picture.
QImage Frame(const ui::TPicture& p, int k, int size) {
    // Frames lie side by side, so frame 1 of a 15-pixel picture is the square starting at x = 15.
    return p.Image().copy(k * size, 0, size, size);
}

} // namespace

// The name is drawn from x = 212, so the icon stands 15 pixels after its end. DrawRow caps the
// width at 848, and 848 + 227 is exactly the 1075 limit. Painting and hit testing both call this,
// which keeps the picture and its clickable area together.
int TDownload_form::RenameIconLeft(int nameWidth) {
    return std::min(nameWidth + 227, 1075);
}

// Keeps 8 pixels between the progress text and the icon; short or empty texts leave the icon at
// its minimum, so the icons of such rows line up.
int TDownload_form::StatusIconLeft(int progressWidth) {
    return std::max(StatusIconLeftMin, ProgressLeft + progressWidth + 8);
}

// A row that has not been painted yet has no stored position and answers with the minimum.
int TDownload_form::StatusIconLeftOf(int r) const {
    return r >= 0 && size_t(r) < FStatusIconLeft.size() ? FStatusIconLeft[size_t(r)] : StatusIconLeftMin;
}

// Builds the controls from back to front, since later siblings lie above earlier ones: imgBack
// comes first so that it stays behind the rest. The scheduler's hooks lead back to this window for
// the number of parallel tasks and for each new task window.
TDownload_form::TDownload_form()
    : FScheduler(dl::TDownloadScheduler::THooks{[this] { return ParallelNow(); },
                                                [this](std::deque<int>& q) { return StartTask(q); }}) {
    SetName("Download_form");
    SetClientSize(FormWidth, FormHeight);
    // It opens in the middle of the screen, as the other windows do.
    CenterOnScreen();
    SetColor(shell::SkinColour(skin::Panel));

    imgBack = new ui::TImage(this);
    imgBack->SetName("imgBack");
    imgBack->SetBounds(0, 0, FormWidth, FormHeight);
    imgBack->Picture = shell::SkinPicture("download_imgback");
    BindDrag(imgBack);
    Label1 = shell::MakeLabel(this, "Label1", 20, 11, 700, 24, 20, true, skin::TextMain);
    BindDrag(Label1);

    sys_min_button = new controls::TKelpButton(this);
    sys_min_button->SetName("sys_min_button");
    sys_min_button->SetPicture(shell::SkinPicture("minimize_strip"));
    sys_min_button->SetBounds(FormWidth - 2 * 38, 6, 32, 32);
    sys_min_button->OnClick = [](QObject*) {
        // The application minimised: every window showing (back windows too).
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && !w->isMinimized()) w->showMinimized();
    };
    sys_close_button = shell::MakeCloseButton(this, FormWidth - 38, 6);
    sys_close_button->OnClick = [this](QObject*) { sys_close_buttonClick(); };

    PaintBox1 = new ui::TPaintBox(this);
    PaintBox1->SetName("PaintBox1");
    PaintBox1->SetBounds(ListLeft, ListTop, ListWidth, ListHeight);
    // Without tracking, moves would arrive only while a button is held, and the row icons could
    // not light up under the pointer.
    PaintBox1->setMouseTracking(true);
    PaintBox1->OnPaint = [this](QObject*) { PaintBox1Paint(); };
    PaintBox1->OnMouseMove = [this](QObject*, ui::TShiftState, int x, int y) { PaintBox1MouseMove(x, y); };
    PaintBox1->OnMouseDown = [this](QObject*, ui::TMouseButton b, ui::TShiftState, int x, int y) {
        if (b == ui::mbLeft) PaintBox1MouseDown(x, y);
    };

    KelpScrollBarXp1 = new controls::TKelpScrollBarXp(this);
    KelpScrollBarXp1->SetName("KelpScrollBarXp1");
    KelpScrollBarXp1->SetBounds(ListLeft + ListWidth + 2, ListTop, 8, ListHeight);
    KelpScrollBarXp1->SetShowHeight(ListHeight);
    // Equal heights mean there is nothing to scroll; UpdateScrollBar sets the real height once
    // rows exist.
    KelpScrollBarXp1->SetMaxHeight(ListHeight);
    KelpScrollBarXp1->SetVisible(false);
    KelpScrollBarXp1->OnChanged = [this](QObject*, int&) { PaintBox1->Invalidate(); };
    SetWheelScrollBar(KelpScrollBarXp1);

    const int bottom = 598;
    newdownload_button = ListButton(this, "newdownload_button", 10, bottom);
    newdownload_button->OnClick = [this](QObject*) {
        if (OnNewDownload) OnNewDownload();
    };
    downloadclear_button = ListButton(this, "downloadclear_button", 220, bottom);
    downloadclear_button->OnClick = [this](QObject*) { downloadclear_buttonClick(); };
    Label2 = shell::MakeLabel(this, "Label2", 424, bottom + 10, 116, 22, 15, false, skin::TextQuiet);
    Label2->SetAlignment(ui::taRightJustify);
    Edit1 = new ui::TEdit(this);
    Edit1->setObjectName("Edit1");
    Edit1->setGeometry(544, bottom + 5, 258, 30);
    KelpButtonXP7 = GlyphButton(this, "KelpButtonXP7", "option_browse_strip", 806, bottom + 4, 36, 32);
    KelpButtonXP7->OnClick = [this](QObject*) { KelpButtonXP7Click(); };
    KelpButtonXP6 = GlyphButton(this, "KelpButtonXP6", "option_open_strip", 846, bottom + 4, 36, 32);
    KelpButtonXP6->OnClick = [this](QObject*) { KelpButtonXP6Click(); };
    KelpButtonXP2 = GlyphButton(this, "KelpButtonXP2", "download_end_strip", 892, bottom, 48, 40);
    KelpButtonXP2->OnClick = [this](QObject*) { KelpButtonXP2Click(); };
    downloadall_button = ListButton(this, "downloadall_button", 950, bottom);
    downloadall_button->OnClick = [this](QObject*) { downloadall_buttonClick(true); };
    // Lies on the same rectangle as downloadall_button; SetRunControls shows exactly one of the
    // two.
    downloadcancel_button = ListButton(this, "downloadcancel_button", 950, bottom);
    downloadcancel_button->SetVisible(false);
    downloadcancel_button->OnClick = [this](QObject*) { downloadcancel_buttonClick(); };

    panel_endmenu = new ui::TPanel(this);
    panel_endmenu->setObjectName("panel_endmenu");
    panel_endmenu->SetBounds(967, 413, 190, 236);
    panel_endmenu->SetColor(shell::SkinColour(skin::PanelRaised));
    panel_endmenu->SetVisible(false);
    auto* panelBack = new ui::TImage(panel_endmenu);
    panelBack->SetBounds(0, 0, 190, 236);
    panelBack->Picture = shell::SkinPicture("download_endmenu_panel");
    whenthetask = shell::MakeLabel(panel_endmenu, "whenthetask", 12, 10, 166, 22, 16, true, skin::TextMain);
    enddonothing = EndToggle(panel_endmenu, "enddonothing", 48);
    endopenoutput = EndToggle(panel_endmenu, "endopenoutput", 84);
    endexit = EndToggle(panel_endmenu, "endexit", 120);
    endrestart = EndToggle(panel_endmenu, "endrestart", 156);
    endshutdown = EndToggle(panel_endmenu, "endshutdown", 192);
    const std::pair<controls::TKelpButtonXP*, int> toggles[] = {{enddonothing, dl::eaNothing},
                                                                {endopenoutput, dl::eaOpenFolder},
                                                                {endexit, dl::eaExit},
                                                                {endrestart, dl::eaRestart},
                                                                {endshutdown, dl::eaShutdown}};
    // The init captures copy the pair's members, because C++17 lambdas cannot capture structured
    // bindings by name.
    for (const auto& [t, v] : toggles)
        t->OnClick = [this, t = t, v = v](QObject*) { EndToggleClick(t, v); };

    // Shares the paint box's parent, so its geometry is given in that parent's coordinates, with
    // ListLeft and ListTop added.
    rename_input = new ui::TEdit(PaintBox1->parentWidget());
    rename_input->setObjectName("rename_input");
    rename_input->setVisible(false);
    connect(rename_input, &QLineEdit::editingFinished, this, [this] { rename_inputExit(); });

    // Fires once, a second after eaExit is chosen. RunEndAction is called from inside the run's
    // handler, and the delay lets that handler return before the application terminates.
    Timer_close = new ui::TTimer(this);
    Timer_close->SetEnabled(false);
    Timer_close->SetInterval(1000);
    Timer_close->OnTimer = [this](QObject*) {
        Timer_close->SetEnabled(false);
        if (ui::Application) ui::Application->Terminate();
    };

    // Loaded once here, as every repaint of every row draws from these pictures.
    FRow = shell::SkinPicture("download_row");
    FRowSelected = shell::SkinPicture("download_row_selected");
    FClose = shell::SkinPicture("download_close");
    FRename = shell::SkinPicture("download_rename");
    FTime = shell::SkinPicture("download_time");
    FRetry = shell::SkinPicture("download_retry");
    FRetryHot = shell::SkinPicture("download_retry_hot");

    // The download folder: [Setup] "DownFilePath", default the output
    // root's download folder.
    Edit1->SetText(plat::TIniFile(shell::ConfigIniFile()).ReadString("Setup", "DownFilePath", DefaultFolder()));

    // The window hook: presses outside the rename field end it; a move away
    // from the end menu closes it (the wheel is the frame's).
    qApp->installEventFilter(this);
    OnShow = [this](QObject*) { shell::ShowBackOf(this); };
    // Closing by any route comes through here, also without the questions of
    // sys_close_buttonClick, so the agents and the stop flag are dealt with again. The back form
    // closes with the window, and then either the owner's OnClosed runs or the main form is shown.
    OnClose = [this](QObject*, ui::TCloseAction&) {
        // Only agents this program started are ended (never a process by name).
        dl::KillStartedAgents();
        FScheduler.StopFlag().store(true);
        if (BackForm()) BackForm()->Close();
        if (OnClosed)
            OnClosed();
        else if (shell::MainForm)
            shell::MainForm->Show();
    };
    FApplier = shell::AddLanApplier([this] { ApplyTexts(); });
    // This call enables the run buttons as a group, so the two lines that disable them for the
    // empty list have to follow it.
    SetRunControls(false);
    downloadall_button->SetEnabled(false);
    downloadclear_button->SetEnabled(false);
    // The rows the new-download window appends come into this list (the
    // latest list window made takes them).
    RowsTaker = this;
    dl::DownloadRows().OnRowsAdded = [this](size_t first, size_t count) { TakeSharedRows(first, count); };
}

// Takes back what the constructor registered outside the window: the rows hook, the event filter
// and the text applier all hold this pointer and would otherwise be called on a destroyed object.
TDownload_form::~TDownload_form() {
    // A list window made later may have taken over the hook; clearing it without this test would
    // cut that window off from its rows.
    if (RowsTaker == this) {
        RowsTaker = nullptr;
        dl::DownloadRows().OnRowsAdded = {};
    }
    qApp->removeEventFilter(this);
    shell::RemoveLanApplier(FApplier);
    // Tasks still running end soon once the stop flag is set; each window's
    // destructor waits for its thread.
    FScheduler.Abandon();
}

// Sets the texts of the named controls from the language table and can be repeated whenever the
// language changes. The paint box's hint is not a plain hint: PaintBox1MouseMove shows it as the
// tip of the rename icon. The repaint is needed because the rows draw their captions from the same
// table.
void TDownload_form::ApplyTexts() {
    static const shell::TLanRow rows[] = {
        {shell::lrLabel, "Label1", "string_0489"},        {shell::lrLabel, "Label2", "string_0016"},
        {shell::lrButton, "newdownload_button", nullptr}, {shell::lrButton, "downloadclear_button", nullptr},
        {shell::lrButton, "downloadall_button", nullptr}, {shell::lrButton, "downloadcancel_button", nullptr},
        {shell::lrLabel, "whenthetask", "whenthetask"},   {shell::lrButton, "enddonothing", nullptr},
        {shell::lrButton, "endopenoutput", nullptr},      {shell::lrButton, "endexit", nullptr},
        {shell::lrButton, "endrestart", nullptr},         {shell::lrButton, "endshutdown", nullptr},
    };
    shell::ApplyLanRows(this, rows);
    KelpButtonXP7->SetHint(shell::GetLanText("string_0075"));
    PaintBox1->SetHint(shell::GetLanText("string_0017"));
    PaintBox1->Invalidate();
}

std::string TDownload_form::DefaultFolder() const {
    // The text is joined without a separator, so OutputRoot has to end with one.
    return shell::OutputRoot + "Download_Video/";
}

// --- Rows ----------------------------------------------------------------------

void TDownload_form::TakeSharedRows(size_t first, size_t count) {
    // Moves the rows and pictures out of the shared list before adding them; a range that yields
    // nothing causes no repaint and no OnRowsAdded call.
    std::vector<TNewRow> rows;
    for (dl::TDownloadRows::TTakenRow& t : dl::DownloadRows().TakeRows(first, count))
        rows.push_back({std::move(t.Row), std::move(t.Picture)});
    if (!rows.empty()) AddRows(std::move(rows));
}

// Appends at the end, so the positions held by running tasks stay valid and rows may arrive during
// a run. The run buttons are left alone then, because SetRunControls has them disabled and the end
// of the run sets them from the count.
void TDownload_form::AddRows(std::vector<TNewRow> rows) {
    for (TNewRow& n : rows) {
        // Done row by row, after the earlier rows of the batch are in the list, so names are also
        // compared within one batch.
        n.Row.OutName = FList.UniqueOutName(n.Row.OutName);
        FList.Add(n.Row, std::move(n.Picture));
    }
    UpdateScrollBar();
    PaintBox1->Invalidate();
    if (!FRunning) {
        downloadall_button->SetEnabled(FList.Count() > 0);
        downloadclear_button->SetEnabled(FList.Count() > 0);
    }
    if (OnRowsAdded) OnRowsAdded();
}

// Fits the bar to the number of rows. Going back to position 0 when the rows fit matters after
// removals: an old offset would otherwise come back when the bar is shown again.
void TDownload_form::UpdateScrollBar() {
    const int n = FList.Count();
    if (n * RowHeight > 512) {
        KelpScrollBarXp1->SetShowHeight(ListHeight);
        // The extra pixel matches PaintBox1Paint, which starts the first row at y = 1.
        KelpScrollBarXp1->SetMaxHeight(n * RowHeight + 1);
        KelpScrollBarXp1->SetVisible(true);
    } else {
        KelpScrollBarXp1->SetShowHeight(ListHeight);
        KelpScrollBarXp1->SetMaxHeight(ListHeight);
        KelpScrollBarXp1->SetPosition(0);
        KelpScrollBarXp1->SetVisible(false);
    }
}

// --- Painting --------------------------------------------------------------------

void TDownload_form::DrawRow(QImage& img, int r) {
    TMYDownload& row = *FList.Row(r);
    img.fill(Rgb(RowBack));
    ui::TCanvas c(&img);
    c.Draw(0, 0, (r == FSelected ? FRowSelected : FRow).Image());
    c.Brush.Style = ui::bsClear;
    auto font = [&](int red, int green, int blue) {
        c.Font.Name = "Tahoma";
        c.Font.Height = 15;
        c.Font.Style = {};
        c.Font.Color = WinRgb(red, green, blue);
    };
    // The name: the caption's text in the language table's font, then Tahoma.
    font(50, 50, 50);
    // The canvas text call may leave another font set, so Tahoma is selected again for measuring
    // and drawing the whole name.
    const std::string caption = shell::GetLanCanvasText(c, "string_0351");
    c.Font.Name = "Tahoma";
    c.Font.Height = 15;
    c.Font.Color = WinRgb(50, 50, 50);
    const std::string name = caption + " " + row.OutName;
    ui::TRect nameBox = ui::Rect(212, 12, 1060, 32);
    c.DrawText(name, nameBox, ui::DT_SINGLELINE | ui::DT_VCENTER | ui::DT_END_ELLIPSIS | ui::DT_NOPREFIX);
    // Stores the visible width, not the full one: a 900-pixel name is cut to the 848-pixel box,
    // and its icon belongs after the ellipsis.
    row.output_name_width = std::min(c.TextWidth(name), 1060 - 212);
    // The facts are not cut at their boxes (the fonts here are wider than
    // the boxes were made for; the next box is far enough away).
    const unsigned line = ui::DT_SINGLELINE | ui::DT_VCENTER | ui::DT_NOPREFIX;
    const unsigned fact = line | ui::DT_NOCLIP;
    ui::TRect box = ui::Rect(235, 50, 280, 66);
    c.DrawText(row.Ext, box, fact);
    std::string duration = row.TotalDuration;
    // "00:03:25.480" becomes "00:03:25"; texts of up to 8 characters are left alone, which also
    // keeps the erase position in range.
    if (duration.size() > 8) duration.erase(8, 4); // "hh:mm:ss" and no fraction
    box = ui::Rect(406, 50, 470, 66);
    c.DrawText(duration, box, fact);
    box = ui::Rect(575, 50, 640, 66);
    c.DrawText(row.Resolution, box, fact);
    box = ui::Rect(745, 50, 810, 66);
    c.DrawText(row.Size, box, fact);
    // The progress or result text, whole ("Completed", "Download failed"
    // are wider than the 54 pixels up to 900); the status icon and its text
    // move right after a longer one.
    int progressWidth = 0;
    if (!row.Progress.empty()) {
        c.Font.Color = WinRgb(100, 100, 100);
        progressWidth = c.TextWidth(row.Progress);
        // The box grows with the text because this one is drawn without an ellipsis; the extra
        // pixel keeps the last character from being clipped.
        box = ui::Rect(ProgressLeft, 82, std::max(900, ProgressLeft + progressWidth + 1), 100);
        c.DrawText(row.Progress, box, line);
    }
    const int icon = StatusIconLeft(progressWidth);
    // Grows on demand up to this row; rows skipped on the way get the minimum until they are
    // painted.
    if (FStatusIconLeft.size() <= size_t(r)) FStatusIconLeft.resize(size_t(r) + 1, StatusIconLeftMin);
    FStatusIconLeft[size_t(r)] = icon;
    // The text begins 25 pixels after the icon's left edge and has at least 40 pixels, even when a
    // long progress text has pushed the icon to the right.
    const int textLeft = icon + 25, textRight = std::max(icon + 25 + 40, 1070);
    if (row.State == dl::tsFailed) {
        c.Draw(icon, 80, (FHotRetry == r ? FRetryHot : FRetry).Image());
        c.Font.Color = WinRgb(100, 100, 100);
        box = ui::Rect(textLeft, 82, std::min(std::max(textRight, 1100), ListWidth - 4), 100);
        c.DrawText(shell::GetLanText("string_0678"), box, line | ui::DT_END_ELLIPSIS);
    }
    if (!row.TimeString.empty()) {
        c.Draw(icon, 80, FTime.Image());
        c.Font.Color = WinRgb(80, 80, 80);
        box = ui::Rect(textLeft, 82, std::min(textRight, ListWidth - 4), 100);
        c.DrawText(row.TimeString, box, line | ui::DT_END_ELLIPSIS);
    } else if (FRunning && row.State == dl::tsWaiting) {
        c.Font.Color = WinRgb(80, 80, 80);
        box = ui::Rect(textLeft, 82, std::min(textRight, ListWidth - 4), 100);
        c.DrawText(shell::GetLanText("string_0088"), box, line | ui::DT_END_ELLIPSIS);
    }
    // The progress bar.
    c.Brush.Style = ui::bsSolid;
    c.Brush.Color = WinRgb(200, 200, 200);
    c.FillRect(ui::Rect(BarLeft, BarTop, BarRight, BarBottom));
    // Clamped so that a value outside 0 to 100 cannot draw past the 625-pixel bar. At 50 the width
    // is 312.5, which rounds half to even and gives 312.
    const float p = std::clamp(row.download_progress, 0.0f, 100.0f);
    c.Brush.Color = WinRgb(0, 162, 255);
    c.FillRect(ui::Rect(BarLeft, BarTop, BarLeft + plat::RoundHalfEven32(p / 100.0 * 625), BarBottom));
    if (row.ico && row.ico->Width() > 0) c.Draw(0, 0, ui::BitmapImage(*row.ico));
    c.Draw(1116, 7, Frame(FClose, FHotClose == r ? 1 : 0, 15));
    // Renaming is barred during a run, so its icon is not drawn then; the close icon stays
    // visible, but PaintBox1MouseMove ignores it.
    if (!FRunning) {
        const int x = RenameIconLeft(row.output_name_width);
        c.Draw(x, 10, Frame(FRename, FHotRename == r ? 1 : 0, 20));
    }
}

void TDownload_form::PaintBox1Paint() {
    ui::TCanvas& target = PaintBox1->Canvas();
    // Everything is composed in this image and drawn in one step, which avoids flicker while a run
    // repaints on every round.
    QImage back(ListWidth, ListHeight, QImage::Format_RGB32);
    back.fill(Rgb(ListBack));
    if (FList.Count() == 0) {
        if (!FRunning) {
            downloadall_button->SetEnabled(false);
            downloadclear_button->SetEnabled(false);
        }
        target.Draw(0, 0, back);
        return;
    }
    UpdateScrollBar();
    const int p = KelpScrollBarXp1->Visible() ? KelpScrollBarXp1->Position() : 0;
    // The position splits into whole rows skipped and a remainder that shifts the first one up:
    // with a row height of 100 and position 250, painting starts at row 2 with y = 1 - 50 = -49.
    int first = p / RowHeight;
    int y = 1 - p % RowHeight;
    QImage rowImage(ListWidth, RowHeight, QImage::Format_RGB888);
    ui::TCanvas b(&back);
    for (int r = first, k = 0; r < FList.Count() && k < MaxRowsDrawn; ++r, ++k, y += RowHeight) {
        DrawRow(rowImage, r);
        b.Draw(0, y, rowImage);
    }
    target.Draw(0, 0, back);
}

// --- Pointer -----------------------------------------------------------------------

void TDownload_form::PaintBox1MouseMove(int x, int y) {
    PaintBox1->setCursor(Qt::ArrowCursor);
    QToolTip::hideText();
    FHotClose = FHotRename = FHotRetry = -1;
    const int p = KelpScrollBarXp1->Visible() ? KelpScrollBarXp1->Position() : 0;
    // Reverses the painting's arithmetic, including its one-pixel offset, to get from a y position
    // to a row.
    const int r = (y + p - 1) / RowHeight;
    if (r >= 0 && r < FList.Count()) {
        const int t = r * RowHeight - p;
        const bool idle = downloadall_button->Enabled() && !FRunning;
        const int x0 = RenameIconLeft(FList.Row(r)->output_name_width);
        // The row's image starts at t + 1, so the close picture drawn at y = 7 and 15 pixels high
        // covers t + 8 to t + 23; the ranges for rename and retry come from their drawing
        // positions in the same way.
        if (1116 < x && x <= 1130 && t + 8 < y && y < t + 23 && idle) {
            PaintBox1->setCursor(Qt::PointingHandCursor);
            FHotClose = r;
        } else if (x0 < x && x < x0 + 20 && t + 11 < y && y < t + 31 && idle) {
            PaintBox1->setCursor(Qt::PointingHandCursor);
            FHotRename = r;
            QToolTip::showText(PaintBox1->mapToGlobal(QPoint(x, y + 20)), ui::QStr(PaintBox1->Hint()), PaintBox1);
        } else if (const int icon = StatusIconLeftOf(r);
                   icon < x && x < icon + 18 && t + 81 < y && y < t + 99 && FList.Row(r)->State == dl::tsFailed) {
            PaintBox1->setCursor(Qt::PointingHandCursor);
            FHotRetry = r;
        }
    }
    PaintBox1->Invalidate();
}

// Repeats the move logic first, because the list may have scrolled or changed since the last move
// and the marks decide what the press does.
void TDownload_form::PaintBox1MouseDown(int x, int y) {
    PaintBox1MouseMove(x, y);
    const int p = KelpScrollBarXp1->Visible() ? KelpScrollBarXp1->Position() : 0;
    const int r = (y + p - 1) / RowHeight;
    if (r < 0 || r >= FList.Count()) return;
    // Set before the actions below, since Remove_ITEM and rename_inputExit both work on FSelected.
    FSelected = r;
    const bool idle = downloadall_button->Enabled() && !FRunning;
    if (FHotClose == r && idle) {
        Remove_ITEM();
        FHotClose = -1;
    } else if (FHotRename == r && idle) {
        const int width = FList.Row(r)->output_name_width;
        // Lays the field over the drawn name: 212 is the name's left edge in the row, and 11 is
        // the one-pixel row offset plus 10. A name 300 pixels wide gets a field of 315, and 863 is
        // the most it can reach.
        rename_input->setGeometry(ListLeft + 212, ListTop + r * RowHeight - p + 11, width < 849 ? width + 15 : 863, 22);
        rename_input->SetText(FList.Row(r)->OutName);
        rename_input->setVisible(true);
        rename_input->raise();
        rename_input->setFocus();
        FRenaming = true;
        FHotRename = -1;
    } else if (FHotRetry == r) {
        // RetryRow is told whether tasks are active; when it returns true, a run has to be
        // started. The timer defers that until this mouse handler has returned, as the run stays
        // in its own message loop. False is passed so that the other rows are not queued along
        // with this one.
        if (dl::RetryRow(FList, r, FScheduler.Queue(), FScheduler.Busy() || FRunning))
            QTimer::singleShot(0, this, [this] { downloadall_buttonClick(false); });
        FHotRetry = -1;
    }
    PaintBox1->Invalidate();
}

// Can be entered twice for one edit: hiding a focused field may emit editingFinished again, and
// the event filter calls it as well. FRenaming lets only one of the calls rename, and it is
// cleared before the tip opens, because a modal window moves the focus too.
void TDownload_form::rename_inputExit() {
    rename_input->setVisible(false);
    if (!FRenaming) return;
    FRenaming = false;
    if (!dl::RenameRow(FList, FSelected, rename_input->Text())) {
        if (FList.Row(FSelected)) AskTip(0, "string_0457");
    }
    PaintBox1->Invalidate();
}

// Installed on the application, so it sees events of all windows and checks that the target
// belongs to this one. It runs before the press is delivered: a rename ended by clicking another
// row is therefore applied while FSelected still names the edited row. It consumes nothing itself.
bool TDownload_form::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::MouseButtonPress && rename_input->isVisible()) {
        auto* m = static_cast<QMouseEvent*>(e);
        auto* w = qobject_cast<QWidget*>(watched);
        if (m->button() == Qt::LeftButton && w && w->window() == this && w != rename_input) {
            // Compared in global coordinates, because the press may be reported for another widget
            // with its own origin.
            const QPoint local = rename_input->mapFromGlobal(m->globalPosition().toPoint());
            if (!rename_input->rect().contains(local)) rename_inputExit();
        }
    } else if (e->type() == QEvent::MouseMove && panel_endmenu->isVisible()) {
        auto* w = qobject_cast<QWidget*>(watched);
        if (w && w->window() == this) {
            const QPoint pt = mapFromGlobal(static_cast<QMouseEvent*>(e)->globalPosition().toPoint());
            // The bounds leave a margin around the menu on its left, upper and lower sides, so
            // small movements past its edge do not close it.
            if (pt.x() < 960 || pt.y() < 400 || pt.y() > panel_endmenu->height() + 463)
                panel_endmenu->setVisible(false);
        }
    }
    return shell::TSkinnedForm::eventFilter(watched, e);
}

// --- The run -------------------------------------------------------------------------

bool TDownload_form::AskTip(int kind, const std::string& key) {
    if (Ask) return Ask(kind, key);
    if (!shell::Form_tip) return kind == 0;
    shell::Form_tip->Tag = kind;
    shell::Form_tip->SetCaption(shell::GetLanText(key));
    return shell::Form_tip->ShowModal() == ui::mrOk;
}

// Asked through the scheduler's hook rather than stored here. The override comes first and is
// raised to at least 1, then the open option window's text, and the settings file only when that
// window does not exist.
int TDownload_form::ParallelNow() {
    if (ParallelSetting) return std::max(ParallelSetting(), 1);
    if (shell::option_form) return dl::ParallelCountOf(shell::option_form->download_list->MYText());
    return dl::ParallelCountOf(
        shell::ReadOptionValues(shell::ConfigIniFile(), shell::OutputRoot, plat::ResourceDir()).DownloadTaskCount);
}

// Called by the scheduler to open one more task window on its queue. The context carries what the
// task may use of this window: rows are looked up by position on each call, the stop flag is
// shared with the scheduler, and the folder is the one fixed when the run began.
std::unique_ptr<dl::TScheduledTask> TDownload_form::StartTask(std::deque<int>& queue) {
    dl::TDownloadRunContext c;
    c.StopFlag = FScheduler.StopFlagPointer();
    c.Folder = FRunFolder;
    c.ProgramFolder = plat::ExeDir();
    c.AgentProgram = AgentProgram;
    c.Row = [this](int i) { return FList.Row(i); };
    c.Repaint = [this] { PaintBox1->Invalidate(); };
    c.Pause = RetryPause;
    c.MaxRuns = MaxRuns;
    // The lambda keeps a reference to the row until the picture arrives, which is one more reason
    // why rows must outlive their tasks.
    c.LoadThumbnail = [this](TMYDownload& row, const std::string& file) {
        LoadRowThumbnail(row, file,
                         [this, &row](std::unique_ptr<plat::TBitmap> b) { FList.SetPicture(row, std::move(b)); });
    };
    return std::make_unique<TTaskWindow>(std::make_unique<TForm_python>(nullptr, queue, std::move(c)));
}

// Switches the controls between idle and running. It enables the start and clear buttons
// regardless of the row count, so callers that go back to idle correct those two afterwards.
void TDownload_form::SetRunControls(bool running) {
    for (QWidget* w : std::initializer_list<QWidget*>{Edit1, KelpButtonXP6, KelpButtonXP7, newdownload_button,
                                                      downloadall_button, downloadclear_button})
        w->setEnabled(!running);
    downloadcancel_button->SetVisible(running);
    downloadall_button->SetVisible(!running);
}

// Returns only when the run is over, while clicks, repaints and even closing are handled inside
// its loop. The checks before FRunning is set leave nothing to undo when they end the call. With
// withSender false the queue is used as RetryRow left it.
void TDownload_form::downloadall_buttonClick(bool withSender) {
    if (FRunning) return;
    std::string folder = Edit1->Text();
    // 1. Free space (of the folder's file system).
    switch (dl::SpaceVerdict(dl::FreeSpaceGiB(folder))) {
    case dl::svRefuse:
        AskTip(0, "string_0548");
        return;
    case dl::svAsk:
        if (!AskTip(1, "string_0668")) return;
        break;
    case dl::svEnough:
        break;
    }
    // 2. The folder, made when missing (a folder that cannot be made: no run).
    const std::string d = shell::WithTrailingSeparator(folder);
    if (d.empty() || !shell::EnsureFolder(d)) return;
    // The agent is installed (the shipped one) when it is missing.
    std::string error;
    // Skipped when AgentProgram names a program of its own.
    if (AgentProgram.empty()) dl::EnsureAgentInstalled(error);
    FRunFolder = d;
    // 3. The list counts as running.
    FRunning = true;
    // Both stop marks are reset here, as an earlier run or StopAll leaves them set and the new
    // tasks would end at once.
    FStopAsked = false;
    SetRunControls(true);
    FScheduler.StopFlag().store(false);
    // 4. The rows to download queued.
    if (withSender) dl::QueueRowsForRun(FList, FScheduler.Queue());
    // 5. The finished rows counted before the run.
    const int doneBefore = FList.CountInState(dl::tsDone);
    shell::FinishedCount = doneBefore;
    FScheduler.ResetStatistics();
    // 6. The rounds.
    while (FScheduler.Round()) {
        // The short sleep keeps the loop from occupying a processor core while the tasks work in
        // their threads.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ui::Application->ProcessMessages();
        PaintBox1->Invalidate();
        // The program is ending (its stop routine normally got here first).
        if (ui::Application->Terminated() && !FScheduler.StopFlag().load()) StopAll();
    }
    // 7. The rows this run finished.
    shell::FinishedCount = std::abs(FList.CountInState(dl::tsDone) - doneBefore);
    // 9 (before the end action, so that an exit finds the run over).
    FScheduler.StopFlag().store(true);
    FRunning = false;
    SetRunControls(false);
    downloadall_button->SetEnabled(FList.Count() > 0);
    downloadclear_button->SetEnabled(FList.Count() > 0);
    PaintBox1->Invalidate();
    // 8. The end window for a run that finished rows.
    if (shell::FinishedCount > 0 && !FStopAsked) {
        // The end window is optional and is centred over this one; the end action runs with or
        // without it.
        if (shell::Form_end_tip) {
            shell::Form_end_tip->Tag = 0;
            shell::Form_end_tip->move(Left() + Width() / 2 - shell::Form_end_tip->Width() / 2,
                                      Top() + Height() / 2 - shell::Form_end_tip->Height() / 2);
            shell::Form_end_tip->Show();
        }
        RunEndAction(d);
    }
}

// Carries out the choice made in the end menu. It is reached only after a run that finished rows
// and was not stopped, so cancelling never restarts or shuts down the computer.
void TDownload_form::RunEndAction(const std::string& folder) {
    switch (FEndAction) {
    case dl::eaOpenFolder:
        // Showing the last file selects it in its folder; when it no longer exists, the run's
        // folder is opened.
        if (plat::FileExists(shell::LastOutputFile))
            ::FileManagerService().ShowInFolder(shell::LastOutputFile);
        else
            ::FileManagerService().OpenFolder(folder);
        break;
    case dl::eaExit:
        Timer_close->SetEnabled(true);
        break;
    case dl::eaRestart:
        ::PowerService().Reboot();
        break;
    case dl::eaShutdown:
        ::PowerService().PowerOff();
        break;
    default:
        break;
    }
}

void TDownload_form::downloadcancel_buttonClick() {
    if (!AskTip(1, "string_0505")) return;
    StopAll();
}

// Only asks for the stop and returns at once; WaitForTasks does the waiting. Each row is marked as
// well as the common flag, and FStopAsked keeps the end action from following. The result tells
// whether there was anything to stop.
bool TDownload_form::StopAll() {
    const bool running = FRunning || FScheduler.Busy();
    for (int i = 0; i < FList.Count(); ++i)
        FList.Row(i)->isDownloadStop = true;
    if (OnStopAnalysis) OnStopAnalysis();
    FStopAsked = true;
    FScheduler.StopFlag().store(true);
    return running;
}

void TDownload_form::WaitForTasks() {
    // The tasks end soon once the stop flag is set; their hand-overs to the
    // main thread run meanwhile, and the scheduler frees them as they end.
    while (FScheduler.Round() || FScheduler.RunningCount() > 0) {
        ui::Application->ProcessMessages();
        plat::WaitForMainThreadWork(5);
    }
}

// Empties the list and returns the buttons to their first state; the cancel button is hidden here
// too, so the start button cannot be left covered.
void TDownload_form::downloadclear_buttonClick() {
    if (FRunning) return; // the running tasks hold row positions
    FList.Clear();
    FSelected = -1;
    downloadclear_button->SetEnabled(false);
    downloadall_button->SetEnabled(false);
    downloadcancel_button->SetVisible(false);
    downloadall_button->SetVisible(true);
    UpdateScrollBar();
    PaintBox1->Invalidate();
}

void TDownload_form::Remove_ITEM() {
    if (FRunning || !FList.Row(FSelected)) return;
    FList.Remove(FSelected);
    // The row after the removed one takes its position and becomes selected. Removing the last of
    // three rows moves the selection from 2 to 1; removing the only row gives -1, which leads to
    // the clearing below.
    if (FSelected >= FList.Count()) --FSelected;
    if (FSelected < 0) downloadclear_buttonClick();
    UpdateScrollBar();
    PaintBox1->Invalidate();
}

// --- End menu, folders, closing ------------------------------------------------------------

void TDownload_form::KelpButtonXP2Click() {
    panel_endmenu->move(967, 413);
    panel_endmenu->setVisible(true);
    panel_endmenu->raise();
    shell::MainMenuOpen = false;
}

// Makes the five toggles act as one choice: the others are released, and the end action follows
// from the clicked toggle's value and whether it is down.
void TDownload_form::EndToggleClick(controls::TKelpButtonXP* toggle, int value) {
    FEndAction = dl::EndActionAfterToggle(value, toggle->Down());
    for (controls::TKelpButtonXP* t : {enddonothing, endopenoutput, endexit, endrestart, endshutdown})
        if (t != toggle) t->SetDown(false);
    panel_endmenu->setVisible(false);
}

// Prefers the last output file, then the saved folder; with neither present the click does
// nothing.
void TDownload_form::KelpButtonXP6Click() {
    std::string folder = plat::DirectoryExists(DefaultFolder()) ? DefaultFolder() : plat::HomeDir();
    folder = plat::TIniFile(shell::ConfigIniFile()).ReadString("Setup", "DownFilePath", folder);
    // A failing desktop call is ignored.
    if (plat::FileExists(shell::LastOutputFile))
        ::FileManagerService().ShowInFolder(shell::LastOutputFile);
    else if (plat::DirectoryExists(folder))
        ::FileManagerService().OpenFolder(folder);
}

void TDownload_form::KelpButtonXP7Click() {
    std::string def = DefaultFolder();
    // The dialog needs an existing place to start from, so the default folder is created here,
    // with the home folder as fallback.
    if (!shell::EnsureFolder(def)) def = plat::HomeDir();
    const std::string initial = plat::TIniFile(shell::ConfigIniFile()).ReadString("Setup", "DownFilePath", def);
    const std::string chosen = shell::BrowseForFolder(shell::GetLanText("string_0075"), initial, this);
    // An empty answer means no choice was made, and the field, the setting and the last file stay
    // as they were.
    if (chosen.empty()) return;
    Edit1->SetText(chosen);
    if (!shell::ConfigIniFile().empty()) {
        try {
            plat::TIniFile(shell::ConfigIniFile()).WriteString("Setup", "DownFilePath", Edit1->Text());
        } catch (const std::exception&) {
            // The folder stays chosen for this run.
        }
    }
    // Forgotten so that the open button and the end action go to the new folder instead of a file
    // in the old one.
    shell::LastOutputFile.clear();
}

// May run inside the message loop of downloadall_buttonClick. Up to two questions are asked:
// stopping active tasks, then giving up the rows. Declining the second leaves the window open with
// its rows, but the tasks have already been told to stop.
void TDownload_form::sys_close_buttonClick() {
    if (FRunning || FScheduler.Busy()) {
        if (!AskTip(1, "string_0510")) return;
        for (int i = 0; i < FList.Count(); ++i)
            FList.Row(i)->isDownloadStop = true;
        // When the interrupted run's handler resumes after this, the mark makes it skip the end
        // window and the end action, although the cleared list has changed its count of finished
        // rows.
        FStopAsked = true;
        FScheduler.StopFlag().store(true);
    }
    if (FList.Count() > 0) {
        if (!AskTip(1, "string_0511")) return;
        // The tasks hold row positions: they end before the rows go.
        WaitForTasks();
        // The list is cleared directly, since downloadclear_buttonClick would return early while
        // FRunning is still set by the waiting run.
        FList.Clear();
        FSelected = -1;
        UpdateScrollBar();
    }
    Close();
}

} // namespace downloader
