/*
 * Runs the window in which an address is analysed and its formats or playlist entries are picked
 * for download. Analyse starts an agent process whose messages reach OnAgentMessage while
 * WaitForCode and WaitForAgentEnd keep events running, so a click, even a second Analyse, can be
 * handled inside a wait. FGeneration tells an analysis that a newer one took over, FCancelled ends
 * the waits, and FThumbEpoch makes picture fetches give up. The agent's lines fill Lists, whose
 * rows are drawn into off-screen pictures and painted from there. setokClick finally turns the
 * choice into rows of the shared download list.
 */
#include "downloader/TDownload_new.h"
#include "downloader/TDownload_form.h"
#include "downloader/Thumbnails.h"

#include "downloader/core/AgentUpdate.h"
#include "downloader/core/DownloadRows.h"
#include "platform/Bitmap.h"
#include "platform/MainThread.h"
#include "platform/qt/Graphics.h"
#include "platform/qt/SkinStyle.h"
#include "shell/Form_tip.h"
#include "shell/Form_wait.h"
#include "shell/Language.h"
#include "shell/ShellWindows.h"
#include "shell/model/CommonWindows.h"
#include "shell/model/HttpsClient.h"
#include "shell/model/SystemServices.h"
#include "shell/model/WebUtils.h"

#include <QApplication>
#include <QClipboard>
#include <QPainter>
#include <QWheelEvent>

#include <cmath>
#include <cstdio>
#include <deque>
#include <filesystem>

namespace downloader {

TDownload_new* Download_new = nullptr;

namespace {

using controls::TKelpButtonXP;

QColor Q(int r, int g, int b) {
    return QColor(r, g, b);
}

// The pictures of the lists (from the resource folder).
struct TListPictures {
    // Row is non-null once ListPictures has filled it; the other five may be null when the skin
    // lacks them, so each use tests isNull before drawing.
    QImage Row, Ticked, Unticked, Failed, Yes, No;
};
const TListPictures& ListPictures() {
    // Loaded once, on the first call, and kept for the life of the process; a skin picture that
    // changes later is not picked up here.
    static const TListPictures p = [] {
        TListPictures t;
        t.Row = shell::SkinPicture("dlnew_row").Image();
        t.Ticked = shell::SkinPicture("dlnew_ticked").Image();
        t.Unticked = shell::SkinPicture("dlnew_unticked").Image();
        t.Failed = shell::SkinPicture("dlnew_failed").Image();
        t.Yes = shell::SkinPicture("dlnew_yes").Image();
        t.No = shell::SkinPicture("dlnew_no").Image();
        if (t.Row.isNull()) {
            // Row's height sets the step of the playlist. A null picture has height 0, which would
            // squeeze the rows to 3 pixels; this white one gives 67 + 3 = 70.
            t.Row = QImage(560, 67, QImage::Format_RGB32);
            t.Row.fill(Qt::white);
        }
        return t;
    }();
    return p;
}

// Ownership of the bitmap moves to the shared rows through Keep; the caller gets a plain pointer
// to store in a row's ico. Without a picture the result is null and nothing is kept.
plat::TBitmap* KeepThumbnail(const QImage& picture) {
    if (picture.isNull()) return nullptr;
    auto bmp = std::make_unique<plat::TBitmap>();
    ui::ImageToBitmap(FitOnBlack(picture, 170, 113), *bmp);
    return dl::DownloadRows().Keep(std::move(bmp));
}

// The text is shortened with the metrics of the painter's current font, so setFont has to come
// before this call.
void DrawTextIn(QPainter& p, const QRect& r, const QString& text, int flags, bool ellipsis) {
    const QString shown = ellipsis ? p.fontMetrics().elidedText(text, Qt::ElideRight, r.width()) : text;
    p.drawText(r, flags | Qt::TextSingleLine, shown);
}

QFont ListFont() {
    QFont f(QStringLiteral("Liberation Sans"));
    f.setPixelSize(13); // a cell height of 15
    return f;
}

TKelpButtonXP* MakeCheck(QWidget* parent, const char* name, int l, int t, int w) {
    auto* b = new TKelpButtonXP(parent);
    b->SetName(name);
    b->SetPicture(shell::SkinPicture("check_wide_strip"));
    // The height is read back after SetPicture; 28 is the fallback when the button reports none.
    b->SetBounds(l, t, w, b->Height() > 0 ? b->Height() : 28);
    b->SetDownCheck(true);
    b->SetMYTextLeft_Space(36);
    b->SetMYTextTop_Space(4);
    b->SetMYTextSize(15);
    b->SetMYTextColor(shell::SkinColour(skin::TextMain));
    b->SetMYTextColor_Enter(shell::SkinColour(skin::TextMain));
    b->SetMYTextColor_Down(shell::SkinColour(skin::TextMain));
    return b;
}

} // namespace

// The window hook's wheel part: before the frame's wheel handling runs, the
// bar it moves is chosen by the pointer's place in the window and by what
// is shown (the open pop-up list, the video list, the audio list, the
// playlist).
class TDownload_new::TWheelRouter : public QObject {
public:
    // A filter on the application object sees the events of every widget, so eventFilter has to
    // sort out those of other windows itself.
    explicit TWheelRouter(TDownload_new* form) : FForm(form) { qApp->installEventFilter(this); }
    ~TWheelRouter() override { qApp->removeEventFilter(this); }

protected:
    // Returns false in every case: the wheel event is never swallowed, only the bar that the frame
    // will move is switched before the event goes on.
    bool eventFilter(QObject* target, QEvent* e) override {
        if (e->type() != QEvent::Wheel) return false;
        auto* w = qobject_cast<QWidget*>(target);
        // The target can also be an object that is no widget, for which the cast gives null.
        if (!w || w->window() != FForm) return false;
        // The event's own position is relative to the widget under the pointer; WheelBarAt expects
        // the form's coordinates, so the global position is mapped back.
        const QPoint p = FForm->mapFromGlobal(static_cast<QWheelEvent*>(e)->globalPosition().toPoint());
        FForm->SetWheelScrollBar(FForm->WheelBarAt(p.x(), p.y()));
        return false;
    }

private:
    TDownload_new* FForm;
};

// The order of the tests is the priority: an open pop-up list first, then the two format lists by
// pointer position, then the playlist. Null means that no bar fits.
controls::TKelpScrollBarXp* TDownload_new::WheelBarAt(int x, int y) const {
    // A pop-up list that shows all of its rows has nothing to scroll, so the wheel then falls
    // through to the list beneath it.
    auto more = [](controls::TKelpScrollBarXp* b) { return b->isVisible() && b->ShowHeight() < b->MaxHeight(); };
    if (Menu && Menu->IsOpen() && more(Menu->ScrollBar)) return Menu->ScrollBar;
    // The limits follow the layout in form coordinates: the panel starts at 139 and the video list
    // at 192 within it, so it covers 331 to 461; the audio list starts at 139 + 361 = 500 and is
    // 80 high.
    if (Panel_con->isVisible() && x > 50 && x < 580 && y > 330 && y < 460) return KelpScrollBarXp1;
    if (Panel_con->isVisible() && x > 50 && x < 580 && y > 500 && y < 580) return KelpScrollBarXp2;
    // No pointer test here: while the playlist is shown, the wheel moves it from anywhere in the
    // window.
    if (Panel_list->isVisible()) return KelpScrollBarXp4;
    return nullptr;
}

// DrawPlaylistRow places rows with this step and Tick divides by it, so both must use the same
// value. It is never zero, because Row has a fallback picture.
int PlaylistRowHeight() {
    return ListPictures().Row.height() + 3;
}

TDownload_new::TDownload_new() {
    SetName("Download_new");
    SetClientSize(FormWidth, FormHeight);
    SetColor(shell::SkinColour(skin::Panel));

    imgBack = new ui::TImage(this);
    imgBack->SetName("imgBack");
    imgBack->SetBounds(0, 0, FormWidth, FormHeight);
    imgBack->Picture = shell::SkinPicture("dlnew_imgback");
    BindDrag(imgBack);
    // The pop-up closes as soon as the pointer reaches the background. Menu is tested because it
    // is created later than this handler.
    imgBack->OnMouseMove = [this](QObject*, ui::TShiftState, int, int) {
        if (Menu && Menu->IsOpen()) Menu->closemenu();
    };
    BuildAddressRow();
    BuildSingleVideoPanel();
    BuildPlaylistPanel();
    BuildBusyAndButtons();
    BuildTimers();
    // Comes last, since it enables the buttons and hands over scroll bars that the builders above
    // create.
    BindFormEvents();
}

// The title, the close cross and the address row (its field, Paste and Analyse).
void TDownload_new::BuildAddressRow() {
    Label1 = shell::MakeLabel(this, "Label1", 20, 11, 500, 24, 20, true, skin::TextMain);
    BindDrag(Label1);
    sys_close_button = shell::MakeCloseButton(this, FormWidth - 40, 6);
    sys_close_button->SetName("sys_close_button");
    // The cross takes the same path as Cancel, including the question asked while playlist details
    // are still coming.
    sys_close_button->OnClick = [this](QObject*) { setcancelClick(); };

    Label2 = shell::MakeLabel(this, "Label2", 28, 58, 560, 22, 15, false, skin::TextQuiet);
    Edit1 = new ui::TEdit(this);
    Edit1->setObjectName("Edit1");
    Edit1->setGeometry(28, 86, 286, 34);
    Edit1->setStyleSheet(QStringLiteral("QLineEdit{background:#2A3040;color:white;border:1px solid #3A4256;"
                                        "border-radius:4px;padding:0 6px;font:15px 'Liberation Sans';}"
                                        "QLineEdit:disabled{color:#8A93A6;}"));
    connect(Edit1, &QLineEdit::returnPressed, this, [this] { analyze_buttonClick(); });
    pasteurl_button = shell::MakeDialogButton(this, "pasteurl_button");
    pasteurl_button->SetBounds(322, 83, 130, pasteurl_button->Height() > 0 ? pasteurl_button->Height() : 40);
    pasteurl_button->OnClick = [this](QObject*) { pasteurl_buttonClick(); };
    analyze_button = shell::MakeDialogButton(this, "analyze_button");
    analyze_button->SetBounds(458, 83, 130, analyze_button->Height() > 0 ? analyze_button->Height() : 40);
    analyze_button->OnClick = [this](QObject*) { analyze_buttonClick(); };
}

// The single video's panel (0, 139): thumbnail, facts, the video and audio
// format lists and the subtitle choice.
void TDownload_new::BuildSingleVideoPanel() {
    // The single video's panel (0, 139).
    Panel_con = new ui::TPanel(this);
    Panel_con->setObjectName("Panel_con");
    Panel_con->SetBounds(0, 139, FormWidth, 500);
    Panel_con->ParentBackground = true; // the background picture shows through
    Panel_con->SetVisible(false);
    ImageEnView1 = new ui::TPaintBox(Panel_con);
    ImageEnView1->SetName("ImageEnView1");
    ImageEnView1->SetBounds(28, 0, 160, 100);
    // Scaled from FThumb at each paint, so setting FThumb and invalidating is all it takes to
    // change the picture; a null FThumb leaves the box black.
    ImageEnView1->OnPaint = [this](QObject*) {
        ImageEnView1->Canvas().PaintWith([this](QPainter& p) {
            p.fillRect(QRect(0, 0, ImageEnView1->Width(), ImageEnView1->Height()), Q(0, 0, 0));
            if (!FThumb.isNull()) {
                const QImage fitted = FitOnBlack(FThumb, ImageEnView1->Width(), ImageEnView1->Height());
                p.drawImage(0, 0, fitted);
            }
        });
    };
    Label12 = shell::MakeLabel(Panel_con, "Label12", 204, 4, 384, 24, 17, true, skin::TextMain);
    Label13 = shell::MakeLabel(Panel_con, "Label13", 204, 34, 384, 22, 15, false, skin::TextQuiet);
    Label5 = shell::MakeLabel(Panel_con, "Label5", 204, 66, 150, 22, 15, false, skin::TextQuiet);
    audio_language_button = shell::MakeDialogButton(Panel_con, "audio_language_button", "dialog_button_strip");
    audio_language_button->SetBounds(458, 58, 130, 40);
    audio_language_button->OnClick = [this](QObject*) { audio_language_buttonClick(); };

    // The video list (kind 0) and the audio list (kind 2): a box of rows
    // painted on a paint box, with the skinned scroll bar beside it.
    auto formatList = [this](int kind, int top, int height, ui::TScrollBox*& box, ui::TPaintBox*& rows,
                             controls::TKelpScrollBarXp*& bar, const char* boxName, const char* rowsName,
                             const char* barName) {
        // box, rows and bar are references to the form's members, so each call of this lambda
        // fills one list's three members.
        box = new ui::TScrollBox(Panel_con);
        box->setObjectName(boxName);
        box->SetColor(ui::TColor(0xF5F5F5)); // the lists' own ground below their rows
        box->SetBounds(50, top, 530, height);
        // The handlers outlive this call and its reference parameters, so they capture a plain
        // copy of the pointer; scroll below serves the same purpose.
        ui::TPaintBox* paint = rows = new ui::TPaintBox(box);
        paint->SetName(rowsName);
        // Height 0 until SizeList gives the box the height of its rows.
        paint->SetBounds(0, 0, 530, 0);
        paint->OnPaint = [this, paint, kind](QObject*) { PaintFormatList(paint, kind); };
        // y is relative to the paint box, which MoveScroll shifts as a whole, so ChooseRow needs
        // no scroll offset.
        paint->OnMouseDown = [this, kind](QObject*, ui::TMouseButton, ui::TShiftState, int, int y) {
            ChooseRow(kind, y);
        };
        ui::TScrollBox* scroll = box;
        bar = new controls::TKelpScrollBarXp(Panel_con);
        bar->SetName(barName);
        bar->SetBounds(584, top, 10, height);
        bar->OnChanged = [this, scroll, paint](QObject*, int p) { MoveScroll(scroll, paint, p); };
    };
    Label3 = shell::MakeLabel(Panel_con, "Label3", 50, 166, 530, 22, 15, true, skin::TextMain);
    // Moving either list also means changing the pointer limits in WheelBarAt.
    formatList(0, 192, 130, ScrollBox1, PaintBox1, KelpScrollBarXp1, "ScrollBox1", "PaintBox1", "KelpScrollBarXp1");
    Label4 = shell::MakeLabel(Panel_con, "Label4", 50, 330, 530, 22, 15, true, skin::TextMain);
    formatList(2, 361, 80, ScrollBox2, PaintBox2, KelpScrollBarXp2, "ScrollBox2", "PaintBox2", "KelpScrollBarXp2");

    sub_check = MakeCheck(Panel_con, "sub_check", 50, 452, 250);
    sub_check->OnClick = [this](QObject*) { sub_checkClick(); };
    language_button = shell::MakeDialogButton(Panel_con, "language_button", "dialog_button_strip");
    language_button->SetBounds(458, 446, 130, 40);
    language_button->OnClick = [this](QObject*) { language_buttonClick(); };
    PaintBox5 = new ui::TPaintBox(Panel_con);
    PaintBox5->SetName("PaintBox5");
    // Occupies the place of sub_check: ShowSingleVideo hides the check and shows this animation,
    // and RunSubtitlePass swaps them back.
    PaintBox5->SetBounds(50, 454, 24, 24);
    PaintBox5->SetVisible(false);
    PaintBox5->OnPaint = [this](QObject*) {
        // The count is tested first because the remainder would divide by zero when the
        // animation's picture is missing and the list stayed empty.
        if (ImageList2.Count() > 0) ImageList2.Draw(PaintBox5->Canvas(), 0, 0, FSmallFrame % ImageList2.Count());
    };
    Label10 = shell::MakeLinkLabel(Panel_con, "Label10", 204, 110, 384);
    Label10->OnClick = [](QObject*) { OpenWebAddress(shell::GetLanText("string_0733")); };
}

// The playlist's panel (28, 139): Select all and the entries' list.
void TDownload_new::BuildPlaylistPanel() {
    // The playlist's panel (28, 139).
    Panel_list = new ui::TPanel(this);
    Panel_list->setObjectName("Panel_list");
    Panel_list->SetBounds(28, 139, 566, 500);
    Panel_list->ParentBackground = true; // the background picture shows through
    Panel_list->SetVisible(false);
    Label14 = shell::MakeLabel(Panel_list, "Label14", 40, 4, 300, 22, 15, true, skin::TextMain);
    select_all = MakeCheck(Panel_list, "select_all", 0, 0, 36);
    select_all->OnClick = [this](QObject*) { select_allClick(); };
    ScrollBox4 = new ui::TScrollBox(Panel_list);
    ScrollBox4->setObjectName("ScrollBox4");
    ScrollBox4->SetColor(ui::TColor(0xF5F5F5)); // the lists' own ground below their rows
    ScrollBox4->SetBounds(0, 36, 550, 420);
    PaintBox4 = new ui::TPaintBox(ScrollBox4);
    PaintBox4->SetName("PaintBox4");
    PaintBox4->SetBounds(0, 0, 550, 0);
    // FListRows holds the whole playlist already drawn; painting only copies it, and the paint
    // box's offset decides which part is visible.
    PaintBox4->OnPaint = [this](QObject*) {
        PaintBox4->Canvas().PaintWith([this](QPainter& p) { p.drawImage(0, 0, FListRows); });
    };
    PaintBox4->OnMouseDown = [this](QObject*, ui::TMouseButton, ui::TShiftState, int, int y) { Tick(y); };
    KelpScrollBarXp4 = new controls::TKelpScrollBarXp(Panel_list);
    KelpScrollBarXp4->SetName("KelpScrollBarXp4");
    KelpScrollBarXp4->SetBounds(554, 36, 10, 420);
    KelpScrollBarXp4->OnChanged = [this](QObject*, int p) { MoveScroll(ScrollBox4, PaintBox4, p); };
    Label15 = shell::MakeLabel(Panel_list, "Label15", 0, 466, 550, 22, 15, false, skin::TextQuiet);
}

// The busy animations, the help link, OK and Cancel, the pop-up menu.
void TDownload_new::BuildBusyAndButtons() {
    // The large busy animation in the middle of the panels.
    PaintBox3 = new ui::TPaintBox(this);
    PaintBox3->SetName("PaintBox3");
    PaintBox3->SetBounds((FormWidth - 157) / 2, 300, 157, 157);
    PaintBox3->SetVisible(false);
    PaintBox3->OnPaint = [this](QObject*) {
        if (ImageList1.Count() > 0) ImageList1.Draw(PaintBox3->Canvas(), 0, 0, FFrame % ImageList1.Count());
    };
    // The picture is a strip of 15 frames side by side, each 157 wide: frame 14 starts at 14 * 157
    // = 2198. A null picture leaves ImageList1 empty, and the paint handler then draws nothing.
    const QImage big = shell::SkinPicture("dlnew_busy").Image();
    for (int i = 0; i < 15 && !big.isNull(); ++i)
        ImageList1.Add(big.copy(i * 157, 0, 157, 157));
    // The small strip works the same way with 12 frames of 24 pixels, 288 in all.
    const QImage small = shell::SkinPicture("dlnew_busy_small").Image();
    for (int i = 0; i < 12 && !small.isNull(); ++i)
        ImageList2.Add(small.copy(i * 24, 0, 24, 24));

    Label16 = shell::MakeLinkLabel(this, "Label16", 28, 664, 360);
    Label16->SetVisible(false);
    Label16->OnClick = [](QObject*) { OpenWebAddress(shell::GetLanText("string_0734")); };

    setok = shell::MakeDialogButton(this, "setok");
    // OK starts 300 pixels from the right edge and ends at 170, Cancel starts at 158, which leaves
    // a gap of 12 between them.
    setok->SetBounds(FormWidth - 2 * 130 - 40, FormHeight - 58, 130, setok->Height() > 0 ? setok->Height() : 40);
    setok->OnClick = [this](QObject*) { setokClick(); };
    setcancel = shell::MakeDialogButton(this, "setcancel");
    setcancel->SetBounds(FormWidth - 130 - 28, FormHeight - 58, 130,
                         setcancel->Height() > 0 ? setcancel->Height() : 40);
    setcancel->OnClick = [this](QObject*) { setcancelClick(); };

    Menu = std::make_unique<controls::TPopupListMenu>(this, "ScrollBox3", "KelpScrollBarXp3");
}

// The animations' timers and the agent's receiving window.
void TDownload_new::BuildTimers() {
    Timer1 = new ui::TTimer(this);
    Timer1->SetInterval(30);
    Timer1->SetEnabled(false);
    // Each tick also shows PaintBox3, so hiding the animation needs the timer stopped as well, or
    // the next tick brings it back. One turn takes 15 * 30 = 450 ms.
    Timer1->OnTimer = [this](QObject*) {
        FFrame = (FFrame + 1) % 15;
        PaintBox3->SetVisible(true);
        PaintBox3->Invalidate();
    };
    Timer2 = new ui::TTimer(this);
    Timer2->SetInterval(100);
    Timer2->SetEnabled(false);
    Timer2->OnTimer = [this](QObject*) {
        FSmallFrame = (FSmallFrame + 1) % 12;
        // LastDetailed counts from one: 0 means that there is no row to redraw, 3 redraws row 2.
        if (Lists.LastDetailed > 0) DrawPlaylistRow(Lists.LastDetailed - 1);
    };
    Timer3 = new ui::TTimer(this);
    Timer3->SetInterval(100);
    Timer3->SetEnabled(false);
    // Shares FSmallFrame with Timer2; Timer3 serves the subtitle run of a single video, Timer2 the
    // details of a playlist.
    Timer3->OnTimer = [this](QObject*) {
        FSmallFrame = (FSmallFrame + 1) % 12;
        PaintBox5->Invalidate();
    };

    // Needed before the first run as well: Analyse reads its handle to build the agent's arguments
    // before StartAgent replaces the window.
    FReceiverWindow =
        std::make_unique<dl::TAgentReceiver>([this](const dl::TAgentFrame& f) { return OnAgentMessage(f); });
}

// The window's own events: placing on show, the panels on activation,
// the agent ended on closing.
void TDownload_new::BindFormEvents() {
    OnShow = [this](QObject*) {
        FFrame = 0;
        Timer1->SetEnabled(false);
        ApplyTexts();
        // Centres the window on the download list horizontally and lines up the lower edges: the
        // vertical terms add up to list y + list height - own height. A list at y 100, 600 high,
        // puts a window 700 high at 100 + 300 - 350 - 50 = 0, so both end at 700.
        if (ui::TForm* list = ListForm; list && list->isVisible())
            move(list->x() + list->width() / 2 - Width() / 2,
                 list->y() + list->height() / 2 - Height() / 2 - (Height() - list->height()) / 2);
        else
            CenterOnScreen();
        // The form shown behind this one; OnClose closes it again through BackForm.
        ShowBackOf(this);
    };
    // What is shown is derived from Lists at every activation, not remembered: a playlist wins
    // over single formats, and with both empty no panel appears.
    OnActivate = [this](QObject*) {
        BringToFront();
        ShowPanels(false, false);
        if (!Lists.Playlist.empty())
            Panel_list->SetVisible(true);
        else if (!Lists.Formats.empty())
            Panel_con->SetVisible(true);
    };
    OnCloseQuery = [this](QObject*, bool&) {
        for (controls::TKelpScrollBarXp* bar : {KelpScrollBarXp1, KelpScrollBarXp2, KelpScrollBarXp4, Menu->ScrollBar})
            bar->SetPosition(0);
        if (Menu) Menu->closemenu();
    };
    OnClose = [this](QObject*, ui::TCloseAction&) {
        if (Menu) Menu->closemenu();
        // An analysis may still be waiting further down the call stack, since this handler can run
        // inside its Pump; the flag makes those waits return.
        FCancelled = true;
        EndAgent();
        Timer1->SetEnabled(false);
        Timer2->SetEnabled(false);
        PaintBox3->SetVisible(false);
        if (BackForm()) BackForm()->Close();
    };
    // The registered function captures this, so the destructor has to remove it by the value kept
    // here.
    FApplier = shell::AddLanApplier([this] { ApplyTexts(); });
    SetControlsEnabled(true);
    // The frame's wheel filter first, then the router, which runs before it.
    SetWheelScrollBar(KelpScrollBarXp1);
    FWheelRouter = std::make_unique<TWheelRouter>(this);
}

// Whatever can call back into the form goes before its members do: the wheel router reads Menu and
// the bars, the language applier calls ApplyTexts, and the receiving window delivers to
// OnAgentMessage. The agent is ended before its window is destroyed.
TDownload_new::~TDownload_new() {
    FWheelRouter.reset();
    shell::RemoveLanApplier(FApplier);
    FCancelled = true;
    EndAgent();
    FReceiverWindow.reset();
}

void TDownload_new::ApplyTexts() {
    // Each row finds its control by the name given when it was built, so renaming a control means
    // changing it here too. The captions of the analysed video are set elsewhere and are not in
    // the table.
    static const shell::TLanRow rows[] = {
        {shell::lrLabel, "Label1", "newdownload_button"},
        {shell::lrLabel, "Label2", "string_0491"},
        {shell::lrButton, "pasteurl_button", nullptr},
        {shell::lrButton, "analyze_button", nullptr},
        {shell::lrButton, "setok", nullptr},
        {shell::lrButton, "setcancel", nullptr},
        {shell::lrLabel, "Label3", "string_0493"},
        {shell::lrLabel, "Label4", "string_0494"},
        {shell::lrLabel, "Label5", "string_0495"},
        {shell::lrButtonKey, "sub_check", "string_0496"},
        {shell::lrLabel, "Label10", "string_0500"},
        {shell::lrLabel, "Label14", "string_0492"},
        {shell::lrLabel, "Label16", "string_0693"},
    };
    shell::ApplyLanRows(this, rows);
}

// --- the agent ---------------------------------------------------------------------

int64_t TDownload_new::OnAgentMessage(const dl::TAgentFrame& f) {
    // State messages go to Receiver, whose s_code and s_handle the wait loops poll. Text lines
    // carry no type of their own; they are read according to the s_code in force when they arrive.
    if (f.Msg == dl::WM_PYTHON) {
        Receiver.OnPython(f.WParam, f.LParam);
        return 0;
    }
    if (f.Msg != dl::WM_COPYDATA || f.DwData != dl::kTextLineKind) return 0;
    const std::string text = dl::PayloadToText(f.Payload);
    // 1 reads format lines, 2 playlist entries, 3 the subtitle list and 4 the details of entries.
    // Text that comes under another code, such as the -1 set before a run, is dropped.
    switch (Receiver.s_code.load()) {
    case 1:
        dl::TakeFormatLine(Lists, dl::SplitText(text, dl::kInfoSeparator), dl::LineTexts(), [] { shell::Beep(); });
        break;
    case 2: {
        dl::TakePlaylistEntryLine(Lists, dl::SplitText(text, dl::kInfoSeparator), dl::LineTexts());
        // The entry just taken is the last one. With an empty list this is -1, which
        // DrawPlaylistRow ignores.
        const int i = static_cast<int>(Lists.Playlist.size()) - 1;
        // Kept as long as the playlist, so that one index serves both.
        FEntryThumbs.resize(Lists.Playlist.size());
        DrawPlaylistRow(i);
        break;
    }
    case 3:
        dl::TakeSubtitleList(Lists, text);
        break;
    case 4: {
        // Gives the row that the line completed; a negative result means that there is nothing to
        // redraw or fetch.
        const int i = dl::TakePlaylistDetailLine(Lists, dl::SplitText(text, dl::kInfoSeparator), dl::LineTexts());
        if (i >= 0) {
            DrawPlaylistRow(i);
            const dl::TMYVideoListFormat& e = Lists.Playlist[i];
            if (!e.Error && !e.thumbnails.empty()) {
                const std::string url = e.thumbnails;
                // After the reply: a fetch never holds the agent's send.
                // One fetch at a time: entries detailed meanwhile wait in
                // the queue (no fetch nests inside another's wait).
                FThumbQueue.emplace_back(dl::EntryThumbnailAddress(url), i);
                // Queued on this object, so Qt drops the call if the form is destroyed first.
                // Several entries may post several calls; one that arrives while the queue is
                // being emptied returns at once.
                QMetaObject::invokeMethod(
                    this, [this] { DrainThumbnails(); }, Qt::QueuedConnection);
            }
        }
        break;
    }
    default:
        break;
    }
    return 0;
}

// False means that no agent is running, and nothing is shown to the user from here: the callers
// turn it into code 0. The arguments are taken by value because the first is rewritten below.
bool TDownload_new::StartAgent(std::vector<std::string> args) {
    EndAgent();
    // A receiving window of its own for every run: what an ended agent
    // still had on its way goes to a window that no longer exists, so it
    // never mixes into the next run's lists.
    FReceiverWindow =
        std::make_unique<dl::TAgentReceiver>([this](const dl::TAgentFrame& f) { return OnAgentMessage(f); });
    if (!FReceiverWindow->Ok()) {
        std::fprintf(stderr, "movanta: no receiving window for the agent: %s\n", FReceiverWindow->Error().c_str());
        return false;
    }
    // The callers built the arguments with the handle of the former window, which the lines above
    // have just replaced; the agent has to get the new one.
    if (!args.empty()) args[0] = std::to_string(FReceiverWindow->Handle());
    Receiver.ResetRun();
    // Zero until the new agent has reported itself. A leftover handle would make WaitForAgentEnd
    // wait for a run that is already over.
    Receiver.s_handle.store(0);
    std::string error;
    // Set only when the installation fails, not when the start fails; Analyse picks its message by
    // it.
    FAgentMissing = false;
    if (!dl::EnsureAgentInstalled(error)) {
        std::fprintf(stderr, "movanta: no download agent: %s\n", error.c_str());
        FAgentMissing = true;
        return false;
    }
    FAgent = std::make_unique<dl::TAgentProcess>();
    if (!FAgent->Start(dl::AgentFile(), args, error)) {
        std::fprintf(stderr, "movanta: the download agent did not start: %s\n", error.c_str());
        // Without a process FAgent stays null, which the wait loops and AgentPid take as not
        // running.
        FAgent.reset();
        return false;
    }
    return true;
}

// Can be called any number of times: exchange takes the handle away, so a second call sends no
// further stop, and a null FAgent is skipped. Closing, cancelling, the destructor and each new
// start rely on that.
void TDownload_new::EndAgent() {
    // The analysis' agent: by its window, then by its process group.
    const int32_t window = Receiver.s_handle.exchange(0);
    if (window != 0) dl::StopAnalysisAgent(window);
    if (FAgent) {
        FAgent->Kill();
        FAgent.reset();
    }
}

pid_t TDownload_new::AgentPid() const {
    return FAgent && FAgent->Running() ? FAgent->Pid() : 0;
}

// One round of every wait loop. Any handler may run in here, including Cancel, closing or a new
// analysis, so callers have to test their flags and FGeneration again afterwards.
void TDownload_new::Pump() {
    ui::Application->ProcessMessages();
    plat::WaitForMainThreadWork(1);
}

// Needs s_code set to -1 before the run starts; returns once it holds something else or the
// analysis is cancelled. When the caller already stored 0 after a failed start, it returns at
// once.
void TDownload_new::WaitForCode() {
    while (Receiver.s_code.load() == -1 && !FCancelled) {
        Pump();
        if (!FAgent || !FAgent->Running()) {
            // Its last messages were answered before it ended (every send
            // waits for its reply); what is still queued runs now.
            plat::ProcessMessages();
            // Tested again because the round just before may have delivered the agent's last code,
            // which must not be overwritten. Only an agent that ended without one counts as 0, and
            // so the loop cannot run forever.
            if (Receiver.s_code.load() == -1) Receiver.s_code.store(0);
        }
    }
}

// Waits until the agent has given up its handle, or its process is gone, and then lets the process
// finish for a limited time. After a cancel it returns early and leaves FAgent to EndAgent.
void TDownload_new::WaitForAgentEnd() {
    while (Receiver.s_handle.load() != 0 && !FCancelled) {
        Pump();
        if (!FAgent || !FAgent->Running()) {
            plat::ProcessMessages();
            Receiver.s_handle.store(0);
        }
    }
    if (FAgent && !FCancelled) {
        FAgent->WaitEnded(2000);
        FAgent.reset();
    }
}

// --- the analysis ----------------------------------------------------------------------

void TDownload_new::SetControlsEnabled(bool on) {
    // Cancel and the close cross are left out on purpose of the loops: they stay usable during an
    // analysis and are what ends it.
    pasteurl_button->SetEnabled(on);
    analyze_button->SetEnabled(on);
    setok->SetEnabled(on);
    Edit1->setEnabled(on);
}

void TDownload_new::ShowPanels(bool con, bool list) {
    Panel_con->SetVisible(con);
    Panel_list->SetVisible(list);
    if (con) Panel_con->move(0, 139);
    if (list) Panel_list->move(28, 139);
}

// Tip, when set, answers in place of the dialog. With neither Tip nor Form_tip the answer is mrOk,
// so a question counts as accepted. Kind 0 is used for notices and 1 for the question in
// setcancelClick.
int TDownload_new::ShowTip(const std::string& key, int kind) {
    if (Tip) return Tip(key, kind);
    if (!shell::Form_tip) return ui::mrOk;
    shell::Form_tip->Tag = kind;
    shell::Form_tip->SetCaption(shell::GetLanText(key));
    return shell::Form_tip->ShowModal();
}

void TDownload_new::analyze_buttonClick() {
    std::string address = Edit1->Text();
    const size_t a = address.find_first_not_of(" \t\r\n");
    // Cuts white space at both ends: for " abc " a is 1 and the last kept place is 3, so 3 - 1 + 1
    // = 3 characters remain. Text made only of blanks becomes empty and ends silently below.
    address = a == std::string::npos ? "" : address.substr(a, address.find_last_not_of(" \t\r\n") - a + 1);
    if (address.empty()) return;
    std::string why;
    if (!dl::IsAnalysableAddress(address, &why)) {
        // Never handed to the agent: an option in disguise, a local file or
        // any address that is not a web page.
        std::fprintf(stderr, "movanta: address refused: %s\n", why.c_str());
        ShowTip("NewDownloadBadAddress", 0);
        return;
    }
    Analyse(address);
}

// Returns only when the analysis is finished, cancelled or replaced, with the window's events
// running meanwhile. The stages are the agent check, the formats run and then either the playlist
// or, for a single video, the subtitle run and the thumbnail. The superseded tests follow calls
// that run events; past such a call, the lists and controls may belong to a newer analysis.
void TDownload_new::Analyse(const std::string& address) {
    // An analysis started inside one of this one's waits supersedes it:
    // once the waits return, this one leaves the window to the newer one.
    const int gen = ++FGeneration;
    // FCancelled cannot tell this: the newer analysis clears it in ResetForAnalysis, so after the
    // waits return it may look as if nothing had happened.
    auto superseded = [this, gen] { return gen != FGeneration; };
    FCancelled = true; // ends the waits of an earlier analysis
    // A thumbnail fetch still running for the former address sees the changed number and gives up.
    ++FThumbEpoch;
    FSubPassDone = false;
    EndAgent();
    Label16->SetVisible(false);
    FConfirmOnCancel = false;
    SetControlsEnabled(false);
    ShowPanels(false, false);
    FFrame = 0;
    Timer1->SetEnabled(true);
    Timer2->SetEnabled(false);
    // Lets the hidden panels and disabled controls be painted before the agent check begins.
    Pump();

    // -1 means that no usable check has been made yet; any other value skips it.
    if (LatestAgentVersion == -1 && !CheckAgentBeforeAnalysis()) return;
    if (superseded()) return;
    ResetForAnalysis(address);

    // The formats run: a playlist (code 2), nothing (0) or a single video.
    Receiver.s_code.store(-1);
    // A failed start is treated like a run that found nothing: the wait passes at once and the
    // branch for code 0 informs the user.
    if (!StartAgent(dl::FormatsArgs(FReceiverWindow->Handle(), address))) Receiver.s_code.store(0);
    WaitForCode();
    if (superseded()) return;
    // A cancel is turned into -1 so that it misses both branches below and reaches the part that
    // puts the window back.
    const int code = FCancelled ? -1 : Receiver.s_code.load();
    // A playlist sends code 2, its entries, then code 4 for their details
    // at once: on a busy machine one round of events can take them all, so
    // the wait may already see 4.
    if (code == 2 || code == 4) {
        analyze_list();
        if (!superseded()) FinishAnalysis();
        return;
    }
    if (code == 0) {
        WaitForAgentEnd(); // no agent outlives its analysis
        if (superseded()) return;
        SetControlsEnabled(true);
        FinishAnalysis();
        // Without an agent nothing was asked of the address: say why.
        ShowTip(FAgentMissing ? "AgentInstallError" : "string_0502", 0);
        return;
    }
    // Any other code: the formats of a single video (or a cancel).
    WaitForAgentEnd();
    if (superseded()) return;
    if (FCancelled) {
        FinishAnalysis();
        Label16->SetVisible(true);
        FConfirmOnCancel = false;
        SetControlsEnabled(true);
        ShowPanels(true, true);
        return;
    }
    // False when there are no formats; the controls and the busy animation have been dealt with by
    // then.
    if (!ShowSingleVideo()) return;
    // When it returns false, it has already put the window back or has left it to a newer
    // analysis, so nothing remains to be done here.
    if (!RunSubtitlePass(address) || superseded()) return;
    ShowVideoThumbnail();
    if (superseded()) return;
    FSubPassDone = true;
    FinishAnalysis();
}

// Leaves the controls alone: each caller decides when they are enabled again.
void TDownload_new::FinishAnalysis() {
    FAnalysing = false;
    Timer1->SetEnabled(false);
    PaintBox3->SetVisible(false);
}

// The agent's update check of the first analysis; false when the analysis
// ends there (the check failed and said so).
bool TDownload_new::CheckAgentBeforeAnalysis() {
    const int gen = FGeneration;
    TAgentUpdateSeams seams;
    seams.ShowWait = [] {
        if (shell::form_wait) shell::form_wait->ShowWithMessage(shell::GetLanText(kAgentUpdateWaitKey));
    };
    seams.CloseWait = [] {
        if (shell::form_wait) shell::form_wait->Close();
    };
    seams.ShowFailed = [this] { ShowTip("string_0852", 0); };
    TFetchPolicy policy;
    // Events go on during the check, so a new analysis can start in it; hence the comparison with
    // FGeneration afterwards.
    policy.ProcessMessages = [] { ui::Application->ProcessMessages(); };
    const TAgentCheck check = CheckAgentUpdate(seams, policy);
    // True although this analysis is over: the caller's own superseded test ends it, while the
    // failure branch below would change controls that the newer one is using.
    if (gen != FGeneration) return true; // the newer analysis goes on
    if (check == TAgentCheck::EndAnalysis) {
        SetControlsEnabled(true);
        ShowPanels(true, true);
        Label16->SetVisible(true);
        Timer1->SetEnabled(false);
        PaintBox3->SetVisible(false);
        // Makes the next analysis check again.
        LatestAgentVersion = -1;
        return false;
    }
    return true;
}

// The window emptied for a new analysis of the address, the busy
// animation running.
void TDownload_new::ResetForAnalysis(const std::string& address) {
    FPos1 = FPos2 = FPos4 = 0;
    // The lists are rewound first because SizeList keeps the paint box's present y; a short new
    // list would otherwise start above its box.
    MoveScroll(ScrollBox1, PaintBox1, 0);
    MoveScroll(ScrollBox2, PaintBox2, 0);
    MoveScroll(ScrollBox4, PaintBox4, 0);
    Label16->SetVisible(false);
    SetControlsEnabled(false);
    ShowPanels(false, false);
    shell::SetLanLabel(Label12, "NewDownloadAnalysing");
    shell::SetLanLabel(Label13, "NewDownloadAnalysing");
    language_button->SetMYText("");
    language_button->Tag = 0;
    dl::ResetLists(Lists, shell::GetLanText("string_05122"));
    // front() needs an entry, so ResetLists has to leave at least one audio language.
    audio_language_button->SetMYText(Lists.AudioLanguages.front());
    audio_language_button->Tag = 0;
    audio_language_button->SetEnabled(false);
    FEntryThumbs.clear();
    FThumbQueue.clear();
    Label12->SetCaption("");
    Label13->SetCaption("");
    // -1 in both means that nothing is chosen.
    ChosenVideo = ChosenAudio = -1;
    FVideoRows = FAudioRows = QImage();
    SizeList(PaintBox1, ScrollBox1, KelpScrollBarXp1, 0);
    SizeList(PaintBox2, ScrollBox2, KelpScrollBarXp2, 0);
    // (The playlist's rows are drawn as its lines come, which may be in
    // the very round of events that brings its code.)
    FListRows = QImage(PaintBox4->Width(), 0, QImage::Format_RGB32);
    SizeList(PaintBox4, ScrollBox4, KelpScrollBarXp4, 0);
    FThumb = QImage();
    ImageEnView1->Invalidate();
    FFrame = 0;
    Timer1->SetEnabled(true);
    Timer2->SetEnabled(false);
    // Cleared only now that the former agent is gone, and before the Pump below, whose events may
    // cancel this analysis in turn.
    FCancelled = false;
    FAnalysing = true;
    Pump();
    // The trimmed address goes back into the field, because analyze_list and setokClick read it
    // from there.
    Edit1->SetText(address);
}

// The single video's formats into the panel; false when it has none.
bool TDownload_new::ShowSingleVideo() {
    // The codes are replaced by display texts in place, so the audio menu shows this list as it
    // is. SubLanguages keeps its codes, which are converted each time they are shown.
    for (std::string& l : Lists.AudioLanguages)
        l = dl::LanguageDisplayText(l);
    // A single language leaves nothing to choose.
    audio_language_button->SetEnabled(Lists.AudioLanguages.size() > 1);
    if (Lists.Formats.empty()) {
        SetControlsEnabled(true);
        FinishAnalysis();
        return false;
    }
    Label12->SetCaption(Lists.Formats.front().title);
    Label13->SetCaption(Lists.Formats.front().duration);
    SetControlsEnabled(true);
    sub_check->SetDown(false);
    sub_check->SetVisible(false);
    language_button->SetEnabled(false);
    Timer1->SetEnabled(false);
    PaintBox3->SetVisible(false);
    Timer3->SetEnabled(true);
    PaintBox5->SetVisible(true);
    Draw_List_BMP(0);
    Draw_List_BMP(2);
    // At most one of the two lists has a chosen row, a rule that ChooseRow keeps. With video rows
    // the result is 0 and -1, with audio rows alone -1 and 0, with neither -1 and -1.
    ChosenVideo = dl::CountOf(Lists, 0) > 0 ? 0 : -1;
    ChosenAudio = ChosenVideo < 0 && dl::CountOf(Lists, 2) > 0 ? 0 : -1;
    PaintBox1->Invalidate();
    PaintBox2->Invalidate();
    language_button->SetMYText("");
    sub_check->SetEnabled(false);
    ShowPanels(true, false);
    // Shows the formats before the subtitle run starts, which can take a while.
    Pump();
    return true;
}

// The subtitle languages of the address; false when the analysis ends
// there (cancelled, superseded or done by another pass).
bool TDownload_new::RunSubtitlePass(const std::string& address) {
    const int gen = FGeneration;
    Lists.SubLanguages.clear();
    Lists.SubSuffixes.clear();
    Receiver.s_code.store(-1);
    // A failed start only costs the subtitles: the wait passes, SubLanguages stays empty and the
    // check stays disabled, while the formats remain usable.
    if (!StartAgent(dl::SubtitlesArgs(FReceiverWindow->Handle(), address))) Receiver.s_code.store(0);
    WaitForCode();
    WaitForAgentEnd();
    // Comes before the timer and the controls are touched, since a newer analysis may be using
    // them.
    if (gen != FGeneration) return false;
    Timer3->SetEnabled(false);
    PaintBox5->SetVisible(false);
    sub_check->SetVisible(true);
    if (FSubPassDone || FCancelled) {
        SetControlsEnabled(true);
        FinishAnalysis();
        return false;
    }
    // The button's Tag is an index into SubLanguages as sorted here, so it must be set after the
    // sort; a negative result leaves the button without a language.
    const int preferred = dl::SortSubtitles(Lists);
    if (preferred >= 0) {
        language_button->SetMYText(dl::LanguageDisplayText(Lists.SubLanguages[preferred]));
        language_button->Tag = preferred;
    }
    // Only the check is enabled; the language button follows when sub_checkClick sees it down.
    sub_check->SetEnabled(!Lists.SubLanguages.empty());
    return true;
}

// The single video's thumbnail, fetched while the window's events run.
void TDownload_new::ShowVideoThumbnail() {
    FThumb = QImage();
    ImageEnView1->Invalidate();
    // front() is valid because this runs only after ShowSingleVideo found formats. The address
    // test comes first, and a cancelled analysis fetches nothing.
    if (!Lists.Formats.front().thumbnails.empty() && !FCancelled)
        LoadThumbnail(dl::FormatThumbnailAddress(Lists.Formats.front().thumbnails), false, -1);
    Pump();
}

// Waits in two steps: first until the entries are all there, then, with the list already shown,
// until the agent has added the details. In both, OnAgentMessage fills and draws the rows.
bool TDownload_new::analyze_list() {
    if (Edit1->Text().empty()) return false;
    const int gen = FGeneration;
    FConfirmOnCancel = false;
    SetControlsEnabled(false);
    select_all->SetEnabled(false);
    Label14->SetEnabled(false);
    Label16->SetVisible(true);
    ShowPanels(false, false);
    shell::SetLanLabel(Label14, "string_0492");
    Label15->SetCaption("");
    FVideoRows = FAudioRows = QImage();
    FFrame = 0;
    Timer1->SetEnabled(true);
    Timer2->SetEnabled(false);
    FCancelled = false;
    Label15->SetCaption(shell::GetLanText("string_0667"));
    // Code 2 lasts while entries arrive. If the details have begun already, the code is 4 and the
    // loop is skipped; an agent that died still has its queued messages handled first.
    while (Receiver.s_code.load() == 2 && !FCancelled) {
        Pump();
        if (!FAgent || !FAgent->Running()) {
            plat::ProcessMessages();
            break;
        }
    }
    if (gen != FGeneration) return false;
    const int entries = static_cast<int>(Lists.Playlist.size());
    std::string summary = shell::GetLanText("string_0663") + std::to_string(entries - Lists.FailedCount) + ". ";
    select_all->SetEnabled(true);
    select_all->SetDown(true);
    Label14->SetEnabled(true);
    // OK works from here on, while details are still coming; Paste, Analyse and the address field
    // stay disabled until the agent has ended.
    setok->SetEnabled(true);
    Timer1->SetEnabled(false);
    PaintBox3->SetVisible(false);
    Timer2->SetEnabled(true);
    ShowPanels(false, true);
    // Cancel asks for confirmation only during this wait.
    FConfirmOnCancel = true;
    WaitForAgentEnd();
    if (gen != FGeneration) return false;
    FConfirmOnCancel = false;
    Timer2->SetEnabled(false);
    if (Lists.FailedCount > 0) summary += shell::GetLanText("string_0664") + std::to_string(Lists.FailedCount) + ".";
    Label15->SetCaption(summary);
    for (int i = 0; i < entries; ++i)
        DrawPlaylistRow(i);
    pasteurl_button->SetEnabled(true);
    analyze_button->SetEnabled(true);
    Edit1->setEnabled(true);
    FCancelled = true;
    return entries > 0;
}

// Events run during each fetch and can deliver another queued call of this method. The flag turns
// that call away, and the loop here picks up what was added meanwhile because it tests the queue
// again each time.
void TDownload_new::DrainThumbnails() {
    if (FFetchingThumbnails) return;
    FFetchingThumbnails = true;
    while (!FThumbQueue.empty()) {
        // The pair is copied and removed before the fetch, since the queue can grow or be cleared
        // while events run in it.
        const auto [url, index] = FThumbQueue.front();
        FThumbQueue.pop_front();
        LoadThumbnail(url, true, index);
    }
    FFetchingThumbnails = false;
}

// With entry set the picture goes to that playlist row, otherwise to the single video's box, and
// entryIndex is not used. Any failure simply leaves the present picture.
void TDownload_new::LoadThumbnail(const std::string& url, bool entry, int entryIndex) {
    if (!dl::IsAgentAddress(url)) return; // web addresses only
    // Fetches with the same extension share one file name, so two of them must not overlap; the
    // file is removed once it has been read.
    const std::string file = shell::CacheFile("VideoTempD" + dl::ThumbnailExtension(url));
    const int gen = FGeneration;
    bool fetched = false;
    FInThumbnailFetch = true;
    if (FetchThumbnail) {
        fetched = FetchThumbnail(url, file);
    } else {
        // Small, quick, and given up as soon as the window closes (OK does
        // not wait for a slow poster) or a new analysis starts.
        const int epoch = FThumbEpoch.load();
        // The number is captured by value: a fetch begun at 4 gives up as soon as CloseWindow or
        // Analyse has made it 5.
        const TWebOptions o = dl::ThumbnailWebOptions([this, epoch] { return FThumbEpoch.load() != epoch; });
        // The job uses url, file, o and fetched by reference, so this call may return only when
        // the download has ended.
        RunKeepingWindowsAlive([&] { fetched = DownloadUrlToFile(url, file, o); },
                               [] { ui::Application->ProcessMessages(); });
    }
    FInThumbnailFetch = false;
    if (!fetched) return;
    const QImage picture = ReadThumbnailPicture(file);
    std::error_code ec;
    // With an error code argument a failed removal does not throw; the result is ignored.
    std::filesystem::remove(file, ec);
    // A picture of an analysis that a newer one replaced meanwhile is not
    // shown.
    if (picture.isNull() || gen != FGeneration) return;
    if (entry) {
        // The index is tested again because the playlist may have changed while the fetch ran
        // events.
        if (entryIndex < 0 || entryIndex >= static_cast<int>(Lists.Playlist.size())) return;
        FEntryThumbs.resize(Lists.Playlist.size());
        FEntryThumbs[entryIndex] = picture;
        DrawPlaylistRow(entryIndex);
    } else {
        FThumb = picture;
        ImageEnView1->Invalidate();
    }
}

// --- the lists ---------------------------------------------------------------------------

void TDownload_new::SizeList(ui::TPaintBox* paint, ui::TScrollBox* box, controls::TKelpScrollBarXp* bar, int height) {
    // Keeps the present y, so a playlist that grows while it is being read does not jump back to
    // its top.
    paint->SetBounds(0, paint->y(), box->Width(), height);
    bar->SetShowHeight(box->Height());
    // Never less than the box itself. In a box 130 high, rows of 90 give 130 and a hidden bar;
    // rows of 200 give 200 and a visible one.
    bar->SetMaxHeight(std::max(height, box->Height()));
    bar->SetVisible(box->Height() < height);
}

// Scrolling shifts the whole paint box within its scroll box: position 40 puts it at y -40.
void TDownload_new::MoveScroll(ui::TScrollBox*, ui::TPaintBox* paint, int position) {
    paint->move(0, -position);
}

// Draws the rows without the choice; PaintFormatList adds the mark and frame on top, so choosing
// another row needs only a repaint.
void TDownload_new::Draw_List_BMP(int id) {
    ui::TPaintBox* box = id == 0 ? PaintBox1 : PaintBox2;
    QImage& bmp = id == 0 ? FVideoRows : FAudioRows;
    const int rows = dl::CountOf(Lists, id);
    // Without rows the picture has height 0 and is null, on which a painter cannot begin; hence
    // the tests around begin and end.
    bmp = QImage(box->Width(), rows * FormatRowHeight, QImage::Format_RGB32);
    bmp.fill(Q(245, 245, 245));
    QPainter p;
    if (rows > 0) {
        p.begin(&bmp);
        p.setFont(ListFont());
        p.setPen(Q(100, 100, 100));
    }
    const QImage& no = ListPictures().No;
    for (int n = 0; n < rows; ++n) {
        // The result is used untested, which holds as long as n stays below CountOf for the same
        // id.
        const dl::TMYVideoFormat* f = dl::NthOf(Lists, id, n);
        const int top = n * FormatRowHeight;
        if (!no.isNull()) p.drawImage(30, top + 8, no);
        DrawTextIn(p, QRect(60, top, 80, FormatRowHeight), QString::fromStdString(f->Format).toUpper(), Qt::AlignCenter,
                   false);
        DrawTextIn(p, QRect(210, top, 80, FormatRowHeight), QString::fromStdString(f->resolution), Qt::AlignCenter,
                   false);
        DrawTextIn(p, QRect(420, top, 100, FormatRowHeight), QString::fromStdString(f->size), Qt::AlignCenter, false);
    }
    if (p.isActive()) p.end();
    if (id == 0)
        SizeList(PaintBox1, ScrollBox1, KelpScrollBarXp1, bmp.height());
    else
        SizeList(PaintBox2, ScrollBox2, KelpScrollBarXp2, bmp.height());
    box->Invalidate();
}

void TDownload_new::PaintFormatList(ui::TPaintBox* box, int id) {
    const QImage& bmp = id == 0 ? FVideoRows : FAudioRows;
    const int chosen = id == 0 ? ChosenVideo : ChosenAudio;
    box->Canvas().PaintWith([&](QPainter& p) {
        p.fillRect(QRect(0, 0, box->Width(), box->Height()), Q(245, 245, 245));
        p.drawImage(0, 0, bmp);
        // Tested against the current count, since the stored choice is not tied to the list and
        // may point past its end.
        if (chosen >= 0 && chosen < dl::CountOf(Lists, id)) {
            const int top = chosen * FormatRowHeight;
            const QImage& yes = ListPictures().Yes;
            // Lies exactly over the mark for an unchosen row that the row picture already
            // contains.
            if (!yes.isNull()) p.drawImage(30, top + 8, yes);
            p.setPen(id == 0 ? Q(0, 162, 255) : Q(255, 162, 0));
            p.setBrush(Qt::NoBrush);
            // drawRect puts its right and lower lines one pixel beyond the given size, so both are
            // one less to keep the frame within the row.
            p.drawRect(QRect(0, top, box->Width() - 1, FormatRowHeight - 1));
        }
    });
}

void TDownload_new::ChooseRow(int id, int y) {
    const int row = y / FormatRowHeight;
    // y needs its own test: integer division rounds toward zero, so a small negative y would
    // otherwise give row 0.
    if (y < 0 || row >= dl::CountOf(Lists, id)) return;
    // A download takes either a video row or an audio row, so choosing one clears the other, and
    // both boxes are repainted to remove the old frame.
    if (id == 0) {
        ChosenVideo = row;
        ChosenAudio = -1;
    } else {
        ChosenAudio = row;
        ChosenVideo = -1;
    }
    PaintBox1->Invalidate();
    PaintBox2->Invalidate();
}

// Draws one row into the shared picture and can be repeated whenever the row's data, tick or
// thumbnail changes. An index outside the playlist is ignored.
void TDownload_new::DrawPlaylistRow(int index) {
    if (index < 0 || index >= static_cast<int>(Lists.Playlist.size())) return;
    const int rh = PlaylistRowHeight();
    const int need = static_cast<int>(Lists.Playlist.size()) * rh;
    const int width = PaintBox4->Width() > 0 ? PaintBox4->Width() : 550;
    // Grows the picture while keeping the rows already drawn: with rows of 70, a third entry makes
    // 210 and the first 140 are copied over. It never shrinks here; ResetForAnalysis starts it
    // afresh.
    if (FListRows.height() < need || FListRows.width() != width) {
        QImage grown(width, need, QImage::Format_RGB32);
        grown.fill(Qt::white);
        QPainter g(&grown);
        if (!FListRows.isNull()) g.drawImage(0, 0, FListRows);
        g.end();
        FListRows = grown;
        SizeList(PaintBox4, ScrollBox4, KelpScrollBarXp4, need);
    }
    const dl::TMYVideoListFormat& e = Lists.Playlist[index];
    const int top = index * rh;
    QPainter p(&FListRows);
    // The row is cleared first, because new text over the former would leave both visible.
    p.fillRect(QRect(0, top, width, rh), Qt::white);
    p.drawImage(0, top, ListPictures().Row);
    p.setFont(ListFont());
    p.setPen(Q(100, 100, 100));
    DrawTextIn(p, QRect(158, top + 8, 542 - 158, 18), QString::fromStdString(e.Title), Qt::AlignLeft | Qt::AlignVCenter,
               true);
    DrawTextIn(p, QRect(174, top + 35, 48, 15), QString::fromStdString(e.Format), Qt::AlignLeft | Qt::AlignVCenter,
               false);
    DrawTextIn(p, QRect(254, top + 35, 78, 15), QString::fromStdString(e.resolution), Qt::AlignLeft | Qt::AlignVCenter,
               true);
    DrawTextIn(p, QRect(367, top + 35, 65, 15), QString::fromStdString(e.Duration), Qt::AlignLeft | Qt::AlignVCenter,
               true);
    DrawTextIn(p, QRect(467, top + 35, 75, 15), QString::fromStdString(e.size), Qt::AlignLeft | Qt::AlignVCenter, true);
    // The thumbnails may lag behind the playlist, so the index is tested against their own count.
    if (index < static_cast<int>(FEntryThumbs.size()) && !FEntryThumbs[index].isNull())
        p.drawImage(43, top, FitOnBlack(FEntryThumbs[index], 100, 60));
    const TListPictures& pics = ListPictures();
    // A failed entry shows its failure mark whatever its select says.
    const QImage& mark = e.Error ? pics.Failed : e.select ? pics.Ticked : pics.Unticked;
    if (!mark.isNull()) p.drawImage(11, top + 20, mark);
    p.end();
    PaintBox4->Invalidate();
}

void TDownload_new::Tick(int y) {
    const int rh = PlaylistRowHeight();
    const int i = y / rh;
    // The range is tested before the entry is read, and failed entries cannot be ticked. With rows
    // of 70 a click at 145 is row 2.
    if (y < 0 || i >= static_cast<int>(Lists.Playlist.size()) || Lists.Playlist[i].Error) return;
    Lists.Playlist[i].select = !Lists.Playlist[i].select;
    // Goes up after any single change, even when this tick happens to complete the list.
    select_all->SetDown(false);
    DrawPlaylistRow(i);
}

// Gives all usable entries the state that the check has after the click; failed ones keep theirs.
void TDownload_new::select_allClick() {
    for (size_t i = 0; i < Lists.Playlist.size(); ++i) {
        if (Lists.Playlist[i].Error) continue;
        Lists.Playlist[i].select = select_all->Down();
        DrawPlaylistRow(static_cast<int>(i));
    }
}

void TDownload_new::sub_checkClick() {
    // Without subtitle languages the button stays as it is, disabled.
    if (!Lists.SubLanguages.empty()) language_button->SetEnabled(sub_check->Down());
}

void TDownload_new::language_buttonClick() {
    std::vector<std::string> names;
    for (const std::string& code : Lists.SubLanguages)
        names.push_back(dl::LanguageDisplayText(code));
    if (names.empty()) return;
    const controls::TPopupMenuPictures& pics = controls::PopupMenuPictures();
    // At most five rows are counted for the height; longer lists scroll within the menu.
    const int rows = std::min<int>(static_cast<int>(names.size()), 5);
    // The menu opens upward and ends at the button's top edge; 139 turns the panel's y into the
    // form's. For three names: 446 - 93 + 139 = 492, and 492 + 93 = 585 is where the button
    // starts.
    const int top = language_button->y() - rows * 31 + 139;
    Menu->makeMenu(names, pics.Image_menu, pics.Image_menu, pics.Image_menu, language_button->x(), top,
                   language_button->Width(), 5, 20, [this](QObject* sender) {
                       auto* row = static_cast<TKelpButtonXP*>(sender);
                       // Names and SubLanguages run in parallel, so the row's Tag indexes both.
                       // The range is tested because the list can have changed since the menu was
                       // made.
                       const int i = static_cast<int>(row->Tag);
                       if (i >= 0 && i < static_cast<int>(Lists.SubLanguages.size())) {
                           language_button->SetMYText(dl::LanguageDisplayText(Lists.SubLanguages[i]));
                           language_button->Tag = i;
                       }
                       Menu->closemenu();
                   });
}

void TDownload_new::audio_language_buttonClick() {
    if (Lists.AudioLanguages.empty()) return;
    const controls::TPopupMenuPictures& pics = controls::PopupMenuPictures();
    // This menu opens downward from the button's lower edge: 58 + 40 + 139 = 237 in the form.
    const int top = audio_language_button->y() + audio_language_button->Height() + 139;
    Menu->makeMenu(Lists.AudioLanguages, pics.Image_menu, pics.Image_menu, pics.Image_menu, audio_language_button->x(),
                   top, audio_language_button->Width(), 5, 20, [this](QObject* sender) {
                       auto* row = static_cast<TKelpButtonXP*>(sender);
                       const int i = static_cast<int>(row->Tag);
                       if (i >= 0 && i < static_cast<int>(Lists.AudioLanguages.size())) {
                           audio_language_button->SetMYText(Lists.AudioLanguages[i]);
                           audio_language_button->Tag = i;
                       }
                       Menu->closemenu();
                   });
}

// --- OK, Cancel, paste ---------------------------------------------------------------------

void TDownload_new::setokClick() {
    // OK can be clicked while a subtitle run or playlist details are still coming; this ends their
    // waits, and the rows are built from what has arrived so far.
    FCancelled = true;
    dl::TDownloadRows& list = dl::DownloadRows();
    const std::string url = Edit1->Text();
    // The address is looked up both in the shared rows and in the list window's own list; if
    // either has it, the window stays open and nothing is added.
    if (dl::ListHasUrl(list.View(), url) || (Download_form && Download_form->List().HasUrl(url))) {
        ShowTip("string_0507", 0);
        return;
    }
    std::vector<TMYDownload> rows;
    std::vector<QImage> thumbs;
    if (Lists.Playlist.empty()) {
        dl::TSingleChoice c;
        c.Url = url;
        c.VideoRow = ChosenVideo;
        c.AudioRow = ChosenAudio;
        c.WithSubtitles = sub_check->Down();
        c.SubtitleText = language_button->MYText();
        c.SubtitleTag = static_cast<int>(language_button->Tag);
        c.AudioText = audio_language_button->MYText();
        TMYDownload row;
        // When the choice yields no row, the window just stays open.
        if (!dl::SingleVideoRow(Lists, c, row)) return;
        rows.push_back(std::move(row));
        thumbs.push_back(FThumb);
    } else {
        // Tells which entry each row came from, so that pictures match even if entries are left
        // out: rows from entries 0 and 2 take thumbnails 0 and 2.
        std::vector<int> entryOf;
        rows = dl::PlaylistRows(Lists, &entryOf);
        for (int i : entryOf)
            thumbs.push_back(i < static_cast<int>(FEntryThumbs.size()) ? FEntryThumbs[i] : QImage());
    }
    // The rows go to the shared rows; the download list window, when it
    // exists, takes them from there (OnRowsAdded) and names them in its list.
    const size_t first = list.Rows.size();
    for (size_t k = 0; k < rows.size(); ++k) {
        // Each row is appended before the next one is named, so two entries with the same title in
        // one playlist also get different names.
        rows[k].OutName = dl::UniqueRowName(list.View(), rows[k].OutName);
        // ico is null for a row without a picture.
        rows[k].ico = KeepThumbnail(thumbs[k]);
        list.Rows.push_back(std::move(rows[k]));
    }
    // Told once for the whole batch: with five rows present and three added, the call gets 5 and
    // 3. Nothing is sent when no row was added.
    if (list.OnRowsAdded && list.Rows.size() > first) list.OnRowsAdded(first, list.Rows.size() - first);
    CloseWindow();
}

void TDownload_new::setcancelClick() {
    // The question comes before anything is stopped, so any answer but OK leaves the analysis
    // running.
    if (FConfirmOnCancel && ShowTip("string_0665", 1) != ui::mrOk) return;
    FCancelled = true;
    EndAgent();
    CloseWindow();
}

// Ends a running analysis as Cancel does, but asks nothing and keeps the window open.
void TDownload_new::StopAnalysis() {
    FCancelled = true;
    EndAgent();
}

void TDownload_new::CloseWindow() {
    // Makes a running fetch give up, and the emptied queue keeps DrainThumbnails from starting
    // another for a closed window.
    ++FThumbEpoch;
    FThumbQueue.clear();
    // A modal window is ended through its result, so that the caller's ShowModal returns;
    // otherwise it is closed directly.
    if (Modal())
        SetModalResult(ui::mrCancel);
    else
        Close();
}

// ClipboardText, when set, is used in place of the system clipboard.
void TDownload_new::pasteurl_buttonClick() {
    const std::string former = Edit1->Text();
    std::string pasted;
    if (ClipboardText)
        pasted = ClipboardText();
    else if (QClipboard* c = QApplication::clipboard())
        pasted = c->text().toStdString();
    // An empty clipboard leaves the former address in the field, and the analysis then runs on
    // that one.
    Edit1->SetText(pasted.empty() ? former : pasted);
    analyze_buttonClick();
}

// Fills the single video's panel from given lines without an agent, passing them through the same
// parsers as a real run. The empty last argument leaves out the beep.
void TDownload_new::ShowSampleFormats(const std::vector<std::string>& formatLines, const std::string& subtitleText) {
    dl::ResetLists(Lists, shell::GetLanText("string_05122"));
    for (const std::string& l : formatLines)
        dl::TakeFormatLine(Lists, dl::SplitText(l, dl::kInfoSeparator), dl::LineTexts(), {});
    dl::TakeSubtitleList(Lists, subtitleText);
    const int preferred = dl::SortSubtitles(Lists);
    for (std::string& l : Lists.AudioLanguages)
        l = dl::LanguageDisplayText(l);
    audio_language_button->SetMYText(Lists.AudioLanguages.front());
    audio_language_button->SetEnabled(Lists.AudioLanguages.size() > 1);
    if (!Lists.Formats.empty()) {
        Label12->SetCaption(Lists.Formats.front().title);
        Label13->SetCaption(Lists.Formats.front().duration);
    }
    Draw_List_BMP(0);
    Draw_List_BMP(2);
    ChosenVideo = dl::CountOf(Lists, 0) > 0 ? 0 : -1;
    // Unlike after a real analysis, no audio row is chosen here even when there are no video rows.
    ChosenAudio = -1;
    if (preferred >= 0) {
        language_button->SetMYText(dl::LanguageDisplayText(Lists.SubLanguages[preferred]));
        language_button->Tag = preferred;
    }
    sub_check->SetEnabled(!Lists.SubLanguages.empty());
    sub_check->SetVisible(true);
    language_button->SetEnabled(false);
    QImage sample(320, 180, QImage::Format_RGB32);
    {
        // The inner block ends the painter before the picture is handed to FThumb. The ellipse is
        // centred below the picture: its top is at 220 - 90 = 130, so only a hill along the lower
        // 50 pixels shows.
        QPainter p(&sample);
        QLinearGradient sky(0, 0, 0, 180);
        sky.setColorAt(0, QColor(0x3A, 0x6E, 0xA8));
        sky.setColorAt(1, QColor(0x8F, 0xB8, 0xE0));
        p.fillRect(sample.rect(), sky);
        p.setBrush(QColor(0x3E, 0x8E, 0x5A));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(100, 220), 200, 90);
    }
    FThumb = sample;
    ImageEnView1->Invalidate();
    SetControlsEnabled(true);
    ShowPanels(true, false);
    PaintBox1->Invalidate();
    PaintBox2->Invalidate();
}

// The entry lines must go first, because the detail lines complete entries that already exist.
void TDownload_new::ShowSamplePlaylist(const std::vector<std::string>& entryLines,
                                       const std::vector<std::string>& detailLines) {
    dl::ResetLists(Lists, shell::GetLanText("string_05122"));
    FEntryThumbs.clear();
    // From a null picture the first DrawPlaylistRow call builds one high enough for the whole
    // list, since all lines have been read by then.
    FListRows = QImage();
    for (const std::string& l : entryLines)
        dl::TakePlaylistEntryLine(Lists, dl::SplitText(l, dl::kInfoSeparator), dl::LineTexts());
    for (const std::string& l : detailLines)
        dl::TakePlaylistDetailLine(Lists, dl::SplitText(l, dl::kInfoSeparator), dl::LineTexts());
    for (size_t i = 0; i < Lists.Playlist.size(); ++i)
        DrawPlaylistRow(static_cast<int>(i));
    shell::SetLanLabel(Label14, "string_0492");
    // The first number counts the entries that did not fail, so five with one failed give 4; the
    // second part is added only when some failed.
    std::string summary = shell::GetLanText("string_0663") +
                          std::to_string(static_cast<int>(Lists.Playlist.size()) - Lists.FailedCount) + ". ";
    if (Lists.FailedCount > 0) summary += shell::GetLanText("string_0664") + std::to_string(Lists.FailedCount) + ".";
    Label15->SetCaption(summary);
    select_all->SetDown(true);
    SetControlsEnabled(true);
    ShowPanels(false, true);
}

} // namespace downloader
