/*
 * Builds and runs the window in which clips are cut from one item's file. The selection lives in
 * TrimStart and TrimEnd, in microseconds; a drag, a typed time or a click on a listed clip changes
 * them, after which the track's images, the edits and the player are brought into line. Trim adds
 * the selection to two lists that run in parallel, the clip texts and their thumbnails, and
 * DrawList paints these into one bitmap for the paint box. FormActivate copies the item's clips
 * into the lists once per showing, and OK writes them back before the close empties them. ShowTrim
 * must set Item before the window opens, since the duration behind every time and pixel conversion
 * comes from it.
 */
#include "editing/Form_Trim.h"

#include "media/FFPlay.h"
#include "platform/qt/Graphics.h"
#include "platform/qt/SkinStyle.h"
#include "shell/Language.h"
#include "shell/ShellWindows.h"
#include "shell/model/MyType.h"
#include "shell/model/SystemServices.h"
#include "shell/model/ViewHelpers.h"

#include <QPainter>
#include <QPaintEvent>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace editing {

TForm_Trim* Form_Trim = nullptr;

namespace {

// The thumbnails' colours (0x00BBGGRR).
constexpr ui::TColor kThumbText = 0xE1E1E1, kNumberStrip = 0x5A5A5A, kLengthStrip = 0x787878, kListBack = 0xDEDEDE,
                     kSelectPen = 0xFFA200;

// The size is fixed at 32 x 32, so play and pause can share one place and swap by visibility
// alone.
controls::TKelpButton* MakeTrimPlayerButton(QWidget* AForm, const char* name, const char* strip, int l, int t) {
    auto* b = new controls::TKelpButton(AForm);
    b->SetName(name);
    b->SetPicture(shell::SkinPicture(strip));
    b->SetBounds(l, t, 32, 32);
    return b;
}

// Stretch makes the picture follow the bounds, which the bar needs because PlaceBar changes its
// width with the selection.
ui::TImage* MakeTrimTrackImage(QWidget* AParent, const char* name, const char* picture, int l, int t, int w, int h) {
    auto* i = new ui::TImage(AParent);
    i->SetName(name);
    i->Picture = shell::SkinPicture(picture);
    i->Stretch = true;
    i->SetBounds(l, t, w, h);
    i->setCursor(Qt::PointingHandCursor);
    return i;
}

// Eight characters are just enough for a time such as 00:00:00.
ui::TEdit* MakeTrimTimeEdit(QWidget* AForm, const char* name, int l, int t) {
    auto* e = new ui::TEdit(AForm);
    e->setObjectName(name);
    e->setGeometry(l, t, 86, 26);
    e->setMaxLength(8);
    return e;
}

} // namespace

// --- the player ------------------------------------------------------------------------

class TForm_Trim::TOwnPlayer : public TTrimPlayer {
public:
    // Only a reference is kept, so the TVIZizuvo has to outlive this adapter.
    explicit TOwnPlayer(TVIZizuvo& APlayer) : P(APlayer) {}
    void Seek(int64_t ATime) override { P.Seek(ATime, TSeekFlags(), false); }
    // The picture shown is the selection's exact frame (decoded from the key
    // frame before it): what the clip starts with.
    void SeekAndShow(int64_t ATime) override {
        // A playing player just seeks and plays on. A paused one has to run for a moment to get
        // the new frame on screen, and is paused again afterwards. The waits block the caller for
        // about 1.1 s at most: 100 times 10 ms, then the 100 ms.
        P.SeekExact(ATime);
        if (P.Paused()) {
            P.Resume();
            // Until the frame is decoded (a long group of pictures takes a
            // while), then the 100 ms the display needs to show it.
            for (int i = 0; i < 100 && P.ExactSeekPending(); i++)
                QThread::msleep(10);
            QThread::msleep(100);
            P.Pause();
        }
    }
    // Paused before the seek, so that the file waits at its start and does not play on from there.
    void Rewind() override {
        P.Pause();
        P.Seek(int64_t(0), TSeekFlags(TSeekFlag::sfBackward), false);
    }
    void Pause() override { P.Pause(); }
    void Resume() override { P.Resume(); }
    void TogglePause() override { P.TogglePause(); }
    bool Paused() const override { return P.Paused(); }
    bool CurrentFrame(plat::TBitmap& ABitmap) override {
        // The player's bitmap is only borrowed: its contents are assigned to ABitmap and the
        // pointer is not kept. On false ABitmap is left as it was, so a caller that wants "no
        // picture" to mean empty must empty it first.
        plat::TBitmap* b = nullptr;
        int64_t pts = 0;
        if (!P.CurrentFrame(b, pts) || !b || b->Empty()) return false;
        ABitmap.Assign(*b);
        return true;
    }

private:
    TVIZizuvo& P;
};

// Panel1: a native window for the player's picture. Before the first
// picture it shows "Seeking..." on black; afterwards Qt paints nothing there
// and tells the player of exposures and size changes (SDL does not watch a
// window it did not make).
class TForm_Trim::TPlayerPanel : public ui::TPanel {
public:
    explicit TPlayerPanel(TForm_Trim* AForm) : ui::TPanel(AForm), F(AForm) {
        // The panel needs a window handle of its own, because OpenPlayer passes winId() to the
        // player as the place to draw.
        setAttribute(Qt::WA_NativeWindow);
        // Qt then does not clear the panel before paintEvent, which would wipe the player's
        // picture at each repaint.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    // Set by the first position report that carries a time, reset by OpenPlayer and StopPlayer;
    // until it is set the panel paints its waiting text.
    bool PictureShown = false;

protected:
    // Three cases in order: a player that paints the panel itself returns true and ends the paint;
    // the window's own player is asked to show its picture again; otherwise the waiting text is
    // drawn.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        if (F->Player() && F->Player()->PaintPanel(p, width(), height())) return;
        // The comparison matters after SetPlayer: another player's picture is not in this native
        // window, so ScreenExposed would have nothing of it to bring back.
        if (PictureShown && F->Player() == F->FOwnPlayer.get()) {
            // After Qt has put this paint on the window: the player's
            // picture goes over it, not under it.
            QTimer::singleShot(0, this, [this] {
                // The timer has the panel as its context, so the call is dropped if the panel is
                // destroyed first; the player is looked up when the timer fires, not when it is
                // set.
                if (F->VIZizuvo) F->VIZizuvo->ScreenExposed();
            });
            return;
        }
        p.fillRect(rect(), Qt::black);
        p.setPen(QColor(0xE1, 0xE1, 0xE1));
        p.setFont(shell::SkinFont(16, false, 0xE1E1E1).ToQFont());
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("Seeking..."));
    }
    void resizeEvent(QResizeEvent* e) override {
        ui::TPanel::resizeEvent(e);
        // The constructor makes the panel well before the player, hence the null check.
        if (F->VIZizuvo) F->VIZizuvo->ScreenResized(width(), height());
    }

private:
    TForm_Trim* F;
};

// --- the window --------------------------------------------------------------------------

TForm_Trim::TForm_Trim() {
    const shell::TWindowFrame frame =
        shell::MakeWindowFrame(this, "Form_Trim", FormWidth, FormHeight, "trim_imgback", 11, 900, 20);
    imgBack = frame.Back;
    Label1 = frame.Title;
    imgBack->setCursor(Qt::ArrowCursor);

    KelpButton2 = shell::MakeCloseButton(this, FormWidth - 40, 6);
    KelpButton2->OnClick = [this](QObject*) { setcancelClick(); };

    FPanel = new TPlayerPanel(this);
    Panel1 = FPanel;
    Panel1->setObjectName("Panel1");
    Panel1->setGeometry(PanelLeft, PanelTop, PanelWidth, PanelHeight);

    // The track: its objects' Left as on the track (8..822).
    TrackPanel = new ui::TPanel(this);
    TrackPanel->setObjectName("TrackPanel");
    TrackPanel->SetColor(shell::SkinColour(skin::Panel));
    TrackPanel->setGeometry(TrackLeft, TrackTop, 824, 38);
    // Made first among the track's images, so the bar, the handles and the knob, created after it,
    // lie on top. TrackPanel owns it as its parent; no member is needed because nothing moves it
    // later.
    auto* groove = new ui::TImage(TrackPanel);
    groove->SetName("Bevel1");
    groove->Picture = shell::SkinPicture("trim_groove");
    groove->Stretch = true;
    groove->SetBounds(TTrimTrack::BarMin, 21, TTrimTrack::Length, 6);
    progress_bar =
        MakeTrimTrackImage(TrackPanel, "progress_bar", "trim_bar", TTrimTrack::BarMin, 11, TTrimTrack::Length, 26);
    // Screen coordinates are used in all the drags: the image moves under the pointer while it is
    // dragged, so a position relative to the image would shift with it and give wrong distances.
    progress_bar->OnMouseDown = [this](QObject*, ui::TMouseButton, ui::TShiftState, int x, int y) {
        DragPress(doBar, progress_bar->mapToGlobal(QPoint(x, y)).x());
    };
    left_button = MakeTrimTrackImage(TrackPanel, "left_button", "trim_left", TTrimTrack::StartMin, 11, 13, 26);
    left_button->OnMouseDown = [this](QObject*, ui::TMouseButton, ui::TShiftState, int x, int y) {
        DragPress(doStart, left_button->mapToGlobal(QPoint(x, y)).x());
    };
    right_button = MakeTrimTrackImage(TrackPanel, "right_button", "trim_right", TTrimTrack::EndMax, 11, 13, 26);
    right_button->OnMouseDown = [this](QObject*, ui::TMouseButton, ui::TShiftState, int x, int y) {
        DragPress(doEnd, right_button->mapToGlobal(QPoint(x, y)).x());
    };
    progress_button = MakeTrimTrackImage(TrackPanel, "progress_button", "trim_knob", TTrimTrack::KnobMin, 0, 13, 9);
    progress_button->OnMouseDown = [this](QObject*, ui::TMouseButton, ui::TShiftState, int x, int y) {
        DragPress(doKnob, progress_button->mapToGlobal(QPoint(x, y)).x());
    };
    // The four images share their move and release handlers. What is being dragged is told by
    // FDrag, set at the press, and the image is used only to turn its coordinates into screen
    // ones.
    for (ui::TImage* i : {progress_bar, left_button, right_button, progress_button}) {
        i->OnMouseMove = [this, i](QObject*, ui::TShiftState, int x, int y) {
            if (FDrag != doNone) DragMove(i->mapToGlobal(QPoint(x, y)).x());
        };
        i->OnMouseUp = [this](QObject*, ui::TMouseButton, ui::TShiftState, int, int) { DragRelease(); };
    }

    // Times, edits and buttons under the track.
    const int row = RowTop;
    Label_ct = shell::MakeLabel(this, "Label_ct", 8, TrackTop + 8, 78, 22, 15, false, skin::TextMain);
    Label_tt = shell::MakeLabel(this, "Label_tt", TrackLeft + 828, TrackTop + 8, 78, 22, 15, false, skin::TextQuiet);
    play_button = MakeTrimPlayerButton(this, "play_button", "edit_play_strip", PlayLeft, row);
    play_button->OnClick = [this](QObject*) { play_buttonClick(); };
    pause_button = MakeTrimPlayerButton(this, "pause_button", "edit_pause_strip", PlayLeft, row);
    pause_button->OnClick = [this](QObject*) { pause_buttonClick(); };
    pause_button->SetVisible(false);
    play_select_button = MakeTrimPlayerButton(this, "play_select_button", "trim_playsel_strip", PlayLeft + 38, row);
    play_select_button->OnClick = [this](QObject*) { play_select_buttonClick(); };

    Label2 = shell::MakeLabel(this, "Label2", 100, row + 4, 70, 22, 15, false, skin::TextQuiet);
    Label2->SetAlignment(ui::taRightJustify);
    Edit1 = MakeTrimTimeEdit(this, "Edit1", Edit1Left, row + 2);
    Edit1->OnChange = [this](QObject*) { Edit1Change(); };
    Label3 = shell::MakeLabel(this, "Label3", 266, row + 4, 60, 22, 15, false, skin::TextQuiet);
    Label3->SetAlignment(ui::taRightJustify);
    Edit2 = MakeTrimTimeEdit(this, "Edit2", Edit2Left, row + 2);
    Edit2->OnChange = [this](QObject*) { Edit2Change(); };
    // Leaving an edit shows the time the selection took (a clamped one).
    for (ui::TEdit* e : {Edit1, Edit2})
        QObject::connect(e, &QLineEdit::editingFinished, this, [this] { WriteEdits(); });
    Label4 = shell::MakeLabel(this, "Label4", 422, row + 4, 70, 22, 15, false, skin::TextQuiet);
    Label4->SetAlignment(ui::taRightJustify);
    Label5 = shell::MakeLabel(this, "Label5", 496, row + 4, 120, 22, 15, true, skin::TextMain);
    Trim_button = shell::MakeDialogButton(this, "Trim_button", "merge_button_strip");
    Trim_button->SetBounds(TrimLeft, row, 130, 34);
    Trim_button->OnClick = [this](QObject*) { Trim_buttonClick(); };
    // Quick clicks are clicks: the second press of a double click adds a
    // clip too.
    Trim_button->OnDblClick = [this](QObject*) { Trim_buttonClick(); };
    Reset_button = shell::MakeDialogButton(this, "Reset_button", "merge_button_strip");
    Reset_button->SetBounds(TrimLeft + 142, row, 130, 34);
    Reset_button->OnClick = [this](QObject*) { Reset_buttonClick(); };

    // The clip list.
    ScrollBox1 = new ui::TScrollBox(this);
    ScrollBox1->setObjectName("ScrollBox1");
    ScrollBox1->setGeometry(ListLeft, ListTop, TClipGrid::CanvasWidth, TClipGrid::BoxHeight);
    ScrollBox1->SetColor(kListBack);
    PaintBox2 = new ui::TPaintBox(ScrollBox1);
    PaintBox2->SetName("PaintBox2");
    PaintBox2->SetBounds(0, 0, TClipGrid::CanvasWidth, TClipGrid::BoxHeight);
    // Painting only copies TrimListCanvas. Whoever draws on that bitmap must call Invalidate
    // afterwards, or the change stays unseen.
    PaintBox2->OnPaint = [this](QObject*) { PaintBox2->Canvas().Draw(0, 0, ui::BitmapImage(TrimListCanvas)); };
    PaintBox2->OnMouseDown = [this](QObject*, ui::TMouseButton b, ui::TShiftState, int x, int y) {
        if (b == ui::mbLeft) PaintBox2MouseDown(x, y);
    };
    KelpScrollBarXp1 = shell::MakeScrollBar(this, "KelpScrollBarXp1", ListLeft + TClipGrid::CanvasWidth + 2, ListTop, 8,
                                            TClipGrid::BoxHeight);
    // Equal heights mean there is nothing to scroll; DrawList sets the real height once there are
    // clips.
    KelpScrollBarXp1->SetShowHeight(TClipGrid::BoxHeight);
    KelpScrollBarXp1->SetMaxHeight(TClipGrid::BoxHeight);
    KelpScrollBarXp1->OnChanged = [this](QObject*, int& position) { KelpScrollBarXp1Changed(position); };
    KelpScrollBarXp1->SetVisible(false);
    SetWheelScrollBar(KelpScrollBarXp1);

    Label6 = shell::MakeLinkLabel(this, "Label6", 20, FormHeight - 40, 420);
    Label6->OnClick = [this](QObject*) { Label6Click(); };

    const shell::TOkCancelButtons buttons = shell::MakeOkCancelButtons(
        this, FormWidth - 2 * 130 - 40, FormWidth - 130 - 20, FormHeight - 46, [this] { setokClick(); },
        [this] { setcancelClick(); });
    setok = buttons.Ok;
    setcancel = buttons.Cancel;

    // The player, with its libraries (the system's); SDL starts for it at
    // its first opening.
    VIZizuvo = std::make_unique<TVIZizuvo>();
    // A failed load is not reported here; OpenPlayer tries again and returns false if it still
    // fails.
    if (!VIZizuvo->AVLibLoaded()) VIZizuvo->LoadAVLib("");
    VIZizuvo->OnPosition = [this](TObject*, int64_t pts) { VIZizuvoPosition(pts); };
    VIZizuvo->OnState = [this](TObject*, TPlayState s) { VIZizuvoState(s); };
    // The adapter refers to the player, so it can only be made after it. FPlayer is a plain
    // pointer to whichever player is in use.
    FOwnPlayer = std::make_unique<TOwnPlayer>(*VIZizuvo);
    FPlayer = FOwnPlayer.get();

    OnShow = [this](QObject*) {
        ApplyTexts();
        shell::ShowOverConverter(this);
        // Also here: a window system that does not activate the window
        // still gets the opening's set-up.
        FormActivate();
    };
    OnActivate = [this](QObject*) { FormActivate(); };
    OnClose = [this](QObject*, ui::TCloseAction&) { FormClose(); };
    KeepTextsApplied([this] { ApplyTexts(); });
    // Gives the list bitmap its size and background before the first paint asks for it.
    DrawList();
}

TForm_Trim::~TForm_Trim() {
    // The edits lose the focus as the widgets go: no WriteEdits then.
    for (ui::TEdit* e : {Edit1, Edit2})
        QObject::disconnect(e, nullptr, this, nullptr);
    // The handlers go before Stop, so that a position or state reported while the player is
    // stopping cannot reach a form that is being torn down.
    if (VIZizuvo) {
        VIZizuvo->OnPosition = nullptr;
        VIZizuvo->OnState = nullptr;
        VIZizuvo->OnFileOpen = nullptr;
        VIZizuvo->Stop(true);
    }
}

void TForm_Trim::ApplyTexts() {
    static const shell::TLanRow rows[] = {
        {shell::lrButton, "setok", nullptr},       {shell::lrButton, "setcancel", nullptr},
        {shell::lrButton, "Trim_button", nullptr}, {shell::lrButtonKey, "Reset_button", "reset_button"},
        {shell::lrLabel, "Label2", "string_0342"}, {shell::lrLabel, "Label3", "string_0343"},
        {shell::lrLabel, "Label4", "string_0344"}, {shell::lrLabel, "Label6", "string_0693"},
    };
    shell::ApplyLanRows(this, rows);
}

// The window does not take ownership: a player given here must live until it is replaced. Null
// brings back the window's own player.
void TForm_Trim::SetPlayer(TTrimPlayer* APlayer) {
    FPlayer = APlayer ? APlayer : FOwnPlayer.get();
    Panel1->update();
}

bool TForm_Trim::OpenPlayer(const std::string& AFileName) {
    // Reset before anything can fail, so the panel does not go on treating the previous file's
    // picture as present.
    FPanel->PictureShown = false;
    Panel1->update();
    if (!VIZizuvo->AVLibLoaded() && !VIZizuvo->LoadAVLib("")) return false;
    VIZizuvo->InitSDL();
    // On failure the buttons stay as they were, and LastPlayerError has the player's message.
    if (!VIZizuvo->Open(AFileName, plat::HWND(Panel1->winId()), "-pause -sn")) return false;
    play_button->SetVisible(true);
    pause_button->SetVisible(false);
    return true;
}

void TForm_Trim::StopPlayer() {
    VIZizuvo->Stop(true);
    FPanel->PictureShown = false;
}

std::string TForm_Trim::LastPlayerError() const {
    return VIZizuvo->LastErrMsg();
}

TTrimTrack TForm_Trim::Track() const {
    // Built anew at each call, so it follows Item. Without an item the duration is 0, which
    // EditChange and Trim_buttonClick refuse to work with.
    return TTrimTrack{Item ? Item->FDuration : 0};
}

// --- placing the track's objects ------------------------------------------------------------

void TForm_Trim::PlaceBar() {
    // The bar has no position of its own here: it is derived from the two handles, so this must
    // run after they have been moved. The width is held at 0 or more.
    progress_bar->SetLeft(TTrimTrack::BarLeft(left_button->Left()));
    progress_bar->SetWidth(std::max(0, TTrimTrack::BarWidth(left_button->Left(), right_button->Left())));
}

// Goes from times to pixels only. The times are not read back from the handles, so a selection
// finer than one pixel keeps its exact values.
void TForm_Trim::PlaceFromTimes(bool AKnobAtStart) {
    const TTrimTrack t = Track();
    left_button->SetLeft(t.StartLeft(TrimStart));
    right_button->SetLeft(t.EndLeft(TrimEnd));
    progress_button->SetLeft(t.KnobLeft(AKnobAtStart ? TrimStart : TrimEnd));
    PlaceBar();
}

void TForm_Trim::WriteEdits() {
    // SetText triggers OnChange, and EditChange would then parse the shown text back into the
    // selection. As the text has whole seconds, a start of 61,700,000 would lose its 0.7 s; the
    // lock prevents that.
    TrimEditLock = true;
    Edit1->SetText(FormatMicrosecondsHMS(TrimStart));
    Edit2->SetText(FormatMicrosecondsHMS(TrimEnd));
    TrimEditLock = false;
    UpdateLength();
}

void TForm_Trim::UpdateLength() {
    Label5->SetCaption(ClockTextMs(TrimEnd - TrimStart));
}

// --- opening and closing --------------------------------------------------------------------

void TForm_Trim::FormActivate() {
    // OnShow and OnActivate both lead here, and activation can come again while the window is
    // open, for instance after a question box. Only the first call of a showing may fill the
    // window, or the user's clips would be replaced by the item's.
    if (TrimActivated) return;
    TrimActivated = true;
    TrimChanged = false;
    TrimLoop = false;
    SliderDragging = false;
    FDrag = doNone;
    // A negative duration counts as 0.
    const int64_t d = Item ? std::max<int64_t>(Item->FDuration, 0) : 0;
    Label_tt->SetCaption(FormatMicrosecondsHMS(d));
    Label_ct->SetCaption("00:00:00");
    // A showing starts with the whole file selected: handles at both ends, times 0 and d.
    left_button->SetLeft(TTrimTrack::StartMin);
    right_button->SetLeft(TTrimTrack::EndMax);
    PlaceBar();
    progress_button->SetLeft(TTrimTrack::KnobMin);
    TrimStart = 0;
    TrimEnd = d;
    WriteEdits();
    Edit1->setCursorPosition(int(Edit1->text().size()));
    Edit2->setCursorPosition(int(Edit2->text().size()));
    // From here on the window works on copies, so Cancel leaves the item's own clips and
    // thumbnails untouched.
    TrimThumbs.clear();
    TrimClipTexts.clear();
    TrimSelectedClip = -1;
    if (Item) {
        for (const auto& b : Item->ClipBmp) {
            auto copy = std::make_unique<plat::TBitmap>();
            // A missing bitmap becomes an empty one and is not skipped, because a thumbnail
            // belongs to the clip text with the same index.
            if (b) copy->Assign(*b);
            TrimThumbs.push_back(std::move(copy));
        }
        for (int i = 0; i < Item->ClipList.Count(); i++)
            TrimClipTexts.push_back(Item->ClipList[i]);
        // A list that lost its thumbnails still shows every clip.
        while (TrimThumbs.size() < TrimClipTexts.size()) {
            // The next missing thumbnail has the index TrimThumbs.size(). With three clips and one
            // thumbnail, the first pass takes text 1 and numbers it 2, the second takes text 2 and
            // numbers it 3.
            auto thumb = std::make_unique<plat::TBitmap>();
            int64_t s = 0, e = 0;
            ParseClipText(TrimClipTexts[TrimThumbs.size()], s, e);
            // No frame is at hand for these clips; emptying the bitmap gives a black picture area
            // where an earlier clip's frame would otherwise appear.
            TrimFrameBitmap.SetSize(0, 0);
            MakeThumbnail(s, e, *thumb);
            NumberThumbnail(*thumb, int(TrimThumbs.size()) + 1);
            TrimThumbs.push_back(std::move(thumb));
        }
        // Surplus thumbnails are cut off, so both lists have the same length, as the list's click
        // handling requires.
        TrimThumbs.resize(TrimClipTexts.size());
    }
    DrawList();
}

void TForm_Trim::FormClose() {
    // OK has already copied the lists into the item by now; after Cancel they are simply dropped.
    TrimClipTexts.clear();
    TrimThumbs.clear();
    // Pause, not a toggle: the paused player never starts playing here.
    if (FPlayer) FPlayer->Pause();
    TrimLoop = false;
    SliderDragging = false;
    FDrag = doNone;
    ResetScroll();
    CloseBackForm();
    // Lets the next showing run the set-up in FormActivate again.
    TrimActivated = false;
}

void TForm_Trim::ResetScroll() {
    // If this fires OnChanged, the handler has already scrolled back and left the offset at 0, so
    // the ScrollBy below moves nothing. If it does not, ScrollBy undoes the offset itself. The
    // list ends at its top both ways.
    KelpScrollBarXp1->SetPosition(0);
    ScrollBox1->ScrollBy(0, TrimScrollOffset);
    TrimScrollOffset = 0;
    KelpScrollBarXp1->SetVisible(false);
}

// --- the player's events ------------------------------------------------------------------

void TForm_Trim::VIZizuvoPosition(int64_t APTS) {
    if (APTS < 0) return; // no time: nothing to show
    // The first valid time is taken as the sign that a picture is there; the repaint replaces the
    // waiting text.
    if (!FPanel->PictureShown) {
        FPanel->PictureShown = true;
        Panel1->update();
    }
    // While the selection is looped, reaching its end jumps back to its start. Plain Seek is used,
    // since SeekAndShow may sleep when the player is paused.
    if (TrimLoop && APTS >= TrimEnd && FPlayer) FPlayer->Seek(TrimStart);
    // During a drag the knob is left alone, or playback would pull it away from the mouse; the
    // time label still follows the player.
    if (!SliderDragging) progress_button->SetLeft(Track().KnobLeft(APTS));
    Label_ct->SetCaption(FormatMicrosecondsHMS(APTS));
}

void TForm_Trim::VIZizuvoState(TPlayState AState) {
    // The buttons are switched by what the player reports, not by the clicks, so they are also
    // right when playback ends or is paused from code.
    switch (AState) {
    case TPlayState::psStop:
        shell::Beep();
        return;
    case TPlayState::psEnd:
        // Rewinding leaves the player paused at the start, so the next press of play begins from
        // there.
        if (FPlayer) FPlayer->Rewind();
        play_button->SetVisible(true);
        pause_button->SetVisible(false);
        return;
    case TPlayState::psPause:
    case TPlayState::psStep:
        play_button->SetVisible(true);
        pause_button->SetVisible(false);
        return;
    case TPlayState::psPlay:
    case TPlayState::psResume:
        play_button->SetVisible(false);
        pause_button->SetVisible(true);
        return;
    }
}

// --- the edits ------------------------------------------------------------------------------

void TForm_Trim::Edit1Change() {
    EditChange(true);
}

void TForm_Trim::Edit2Change() {
    EditChange(false);
}

void TForm_Trim::EditChange(bool AStartEdit) {
    if (TrimEditLock) return;
    // Only the edited time changes: the other keeps its exact value (the
    // edits show whole seconds). A start typed after the current end stays
    // as typed, so that the end typed next makes the clip.
    const int64_t d = Track().Duration;
    const int64_t t = ParseClockText(AStartEdit ? Edit1->Text() : Edit2->Text());
    // Refused input leaves the selection as it was, and leaving the edit writes the valid time
    // back. With a file of 90 s, a start of 00:01:30 is refused, while an end of 00:02:00 is taken
    // as 00:01:30 through the min below.
    if (d <= 0 || t < 0 || (AStartEdit && t >= d)) return; // a start at or past the file's end is no start
    (AStartEdit ? TrimStart : TrimEnd) = std::min(t, d);
    // The player shows the time that was typed; the knob goes with it.
    if (FPlayer) FPlayer->SeekAndShow(AStartEdit ? TrimStart : TrimEnd);
    // The handles are placed only for a selection that runs forwards. With 10 to 20 s selected,
    // typing a start of 30 s moves just the knob; typing an end of 40 s then places both handles.
    if (TrimStart < TrimEnd)
        PlaceFromTimes(AStartEdit);
    else
        progress_button->SetLeft(Track().KnobLeft(AStartEdit ? TrimStart : TrimEnd));
    UpdateLength();
}

// --- the drags ------------------------------------------------------------------------------

void TForm_Trim::DragPress(TDragObject AObject, int AScreenX) {
    // From the press until the release, position reports do not move the knob.
    SliderDragging = true;
    FDrag = AObject;
    FDragX = AScreenX;
}

void TForm_Trim::DragMove(int AScreenX) {
    if (FDrag == doNone) return;
    // Each move adds the distance since the previous event to the image's place: with the knob at
    // 100 and the pointer going from 500 to 507, it lands at 107, then is clamped. The player is
    // not asked to seek here, as its waits would make the drag stutter; DragRelease does it once.
    const int dx = AScreenX - FDragX;
    FDragX = AScreenX;
    const TTrimTrack t = Track();
    switch (FDrag) {
    case doKnob:
        // The knob is only the playing position, so the selection and the edits stay as they are.
        progress_button->SetLeft(TTrimTrack::ClampKnob(progress_button->Left() + dx));
        return;
    case doStart:
        // Clamped against the other handle first, and only then turned into a time, so that the
        // selection matches what is shown.
        left_button->SetLeft(TTrimTrack::ClampStart(left_button->Left() + dx, right_button->Left()));
        TrimStart = t.StartTime(left_button->Left());
        PlaceBar();
        break;
    case doEnd:
        right_button->SetLeft(TTrimTrack::ClampEnd(right_button->Left() + dx, left_button->Left()));
        TrimEnd = t.EndTime(right_button->Left());
        PlaceBar();
        break;
    case doBar:
        // Both times come from the bar's place and unchanged width, so the selection moves as a
        // block. The handles stay behind until DragRelease places them.
        progress_bar->SetLeft(TTrimTrack::ClampBar(progress_bar->Left() + dx, progress_bar->Width()));
        TrimStart = t.BarStart(progress_bar->Left());
        TrimEnd = t.BarEnd(progress_bar->Left(), progress_bar->Width());
        break;
    case doNone:
        return;
    }
    WriteEdits();
}

void TForm_Trim::DragRelease() {
    // The drag is ended before the player is called, so that its position reports may move the
    // knob again. A release without a press finds doNone and does nothing.
    const TDragObject d = FDrag;
    FDrag = doNone;
    SliderDragging = false;
    const TTrimTrack t = Track();
    switch (d) {
    case doKnob:
        if (FPlayer) FPlayer->SeekAndShow(t.KnobTime(progress_button->Left()));
        return;
    case doStart:
        // The knob is set about half a handle's 13 pixels into the selection: a start handle at
        // 100 puts it at 106, and an end handle at 300 puts it at 294 in the case below.
        progress_button->SetLeft(TTrimTrack::ClampKnob(left_button->Left() + 6));
        PlaceBar();
        if (FPlayer) FPlayer->SeekAndShow(TrimStart);
        return;
    case doEnd:
        progress_button->SetLeft(TTrimTrack::ClampKnob(right_button->Left() - 6));
        PlaceBar();
        if (FPlayer) FPlayer->SeekAndShow(TrimEnd);
        return;
    case doBar:
        // The times are read while the bar still stands where it was dropped. PlaceFromTimes then
        // moves the handles to them and derives the bar from the handles again.
        TrimStart = t.BarStart(progress_bar->Left());
        TrimEnd = t.BarEnd(progress_bar->Left(), progress_bar->Width());
        if (FPlayer) FPlayer->SeekAndShow(TrimStart);
        PlaceFromTimes(true);
        WriteEdits();
        return;
    case doNone:
        return;
    }
}

// --- playback -------------------------------------------------------------------------------

void TForm_Trim::play_buttonClick() {
    // Ordinary playback runs on past the end of the selection.
    TrimLoop = false;
    if (FPlayer) FPlayer->Resume();
}

void TForm_Trim::pause_buttonClick() {
    if (FPlayer) FPlayer->TogglePause();
}

void TForm_Trim::play_select_buttonClick() {
    // VIZizuvoPosition does the looping; this only switches it on and starts at the selection's
    // beginning.
    TrimLoop = true;
    if (FPlayer) {
        FPlayer->Seek(TrimStart);
        FPlayer->Resume();
    }
}

// --- the clips ------------------------------------------------------------------------------

void TForm_Trim::NumberThumbnail(plat::TBitmap& AThumb, int ANumber) {
    // The canvas paints through img, so img is declared first and outlives it.
    QImage img = ui::BitmapImage(AThumb);
    ui::TCanvas c(&img);
    c.Font = shell::SkinFont(14, false, 0xE1E1E1);
    c.Font.Color = kThumbText;
    c.Brush.Color = kNumberStrip;
    // Only the strip from 60 to 80 is repainted, and its solid fill covers the old number. A
    // thumbnail can therefore be renumbered without losing its picture or length.
    ui::TRect r = ui::Rect(0, 60, AThumb.Width(), 80);
    c.FillRect(r);
    // With the brush cleared, the text is drawn without a background box over the strip.
    c.Brush.Style = ui::bsClear;
    c.DrawText(shell::GetLanText("string_0092") + " " + std::to_string(ANumber), r,
               ui::DT_SINGLELINE | ui::DT_VCENTER | ui::DT_CENTER);
}

void TForm_Trim::MakeThumbnail(int64_t AStart, int64_t AEnd, plat::TBitmap& AThumb) {
    // A thumbnail has three bands: the picture down to 60, the number from 60 to 80 and the length
    // from 80 to 100. The middle one is left black here, so NumberThumbnail has to follow.
    AThumb.SetPixelFormat(plat::pf24bit);
    AThumb.SetSize(TClipGrid::ThumbWidth, TClipGrid::ThumbHeight);
    QImage img = ui::BitmapImage(AThumb);
    ui::TCanvas c(&img);
    c.Font = shell::SkinFont(14, false, 0xE1E1E1);
    c.Font.Color = kThumbText;
    c.Brush.Color = 0;
    c.FillRect(ui::Rect(0, 0, TClipGrid::ThumbWidth, TClipGrid::ThumbHeight));
    plat::TBitmap fitted;
    // Without a frame, or when the fitting fails, the picture band stays black and the thumbnail
    // is still usable.
    if (!TrimFrameBitmap.Empty() && FitBitmapIntoBox(TrimFrameBitmap, fitted, TClipGrid::ThumbWidth, 60))
        c.Draw(0, 0, ui::BitmapImage(fitted));
    c.Brush.Color = kLengthStrip;
    ui::TRect r = ui::Rect(0, 80, TClipGrid::ThumbWidth, 100);
    c.FillRect(r);
    c.Brush.Style = ui::bsClear;
    c.DrawText(FormatMicrosecondsHMS(AEnd - AStart), r, ui::DT_SINGLELINE | ui::DT_VCENTER | ui::DT_CENTER);
    // The delete cross is just part of the picture; PaintBox2MouseDown asks TClipGrid::OnCross
    // whether a click hit it.
    c.PaintWith([](QPainter& p) {
        p.setPen(QColor(0xE1, 0xE1, 0xE1));
        p.drawLine(115, 5, 126, 16);
        p.drawLine(125, 5, 114, 16);
    });
}

void TForm_Trim::Trim_buttonClick() {
    // Only a selection inside the file with a length becomes a clip.
    const int64_t d = Track().Duration;
    // The last test also catches a start typed beyond the current end, for instance 30 s with the
    // end still at 20 s.
    if (d <= 0 || TrimStart < 0 || TrimEnd > d || TrimStart >= TrimEnd) {
        shell::Beep();
        return;
    }
    TrimChanged = true;
    TrimClipTexts.push_back(ClipText(TrimStart, TrimEnd));
    // Emptied first, so that a failed grab yields a black picture and not the previous clip's
    // frame.
    TrimFrameBitmap.SetSize(0, 0);
    if (FPlayer) {
        FPlayer->SeekAndShow(TrimStart);
        // Asked twice at most; the clip keeps the selection's times whatever
        // picture comes back.
        if (!FPlayer->CurrentFrame(TrimFrameBitmap)) FPlayer->CurrentFrame(TrimFrameBitmap);
    }
    auto thumb = std::make_unique<plat::TBitmap>();
    MakeThumbnail(TrimStart, TrimEnd, *thumb);
    // Numbered before it is added: with two clips in the list, the new one gets 3.
    NumberThumbnail(*thumb, int(TrimThumbs.size()) + 1);
    TrimThumbs.push_back(std::move(thumb));
    DrawList();
}

void TForm_Trim::DrawList() {
    const int n = int(TrimThumbs.size());
    const int h = TClipGrid::CanvasHeight(n);
    TrimListCanvas.SetPixelFormat(plat::pf24bit);
    TrimListCanvas.SetSize(TClipGrid::CanvasWidth, h);
    {
        // The inner block ends the painting before the paint box and scroll bar are updated from
        // the result.
        QImage img = ui::BitmapImage(TrimListCanvas);
        ui::TCanvas c(&img);
        // The whole list is redrawn from the thumbnails without any selection frame, so each call
        // also removes a frame drawn earlier.
        c.Brush.Color = kListBack;
        c.FillRect(ui::Rect(0, 0, TClipGrid::CanvasWidth, h));
        for (int i = 0; i < n; i++)
            if (TrimThumbs[size_t(i)] && !TrimThumbs[size_t(i)]->Empty())
                c.Draw(TClipGrid::PictureLeft(i), TClipGrid::PictureTop(i), ui::BitmapImage(*TrimThumbs[size_t(i)]));
    }
    PaintBox2->SetHeight(h);
    KelpScrollBarXp1->SetShowHeight(TClipGrid::BoxHeight);
    KelpScrollBarXp1->SetMaxHeight(h);
    KelpScrollBarXp1->SetVisible(TClipGrid::Rows(n) > 1);
    // Down to one row again: the list goes back to its top.
    if (TClipGrid::Rows(n) <= 1 && TrimScrollOffset != 0) ResetScroll();
    PaintBox2->Invalidate();
}

void TForm_Trim::PaintBox2MouseDown(int X, int Y) {
    // The bitmap is drawn at 0,0 of the paint box, so the click's coordinates are already those of
    // the list, scrolled or not.
    const int index = TClipGrid::IndexAt(X, Y, int(TrimThumbs.size()));
    if (index < 0) return;
    TrimSelectedClip = index;
    if (TClipGrid::OnCross(X, Y, index)) {
        // Both lists lose the same index, then the rest is renumbered: deleting clip 2 of 4 turns
        // clips 3 and 4 into 2 and 3. The selection on the track is not changed.
        TrimClipTexts.erase(TrimClipTexts.begin() + index);
        TrimThumbs.erase(TrimThumbs.begin() + index);
        for (size_t i = 0; i < TrimThumbs.size(); i++)
            if (TrimThumbs[i]) NumberThumbnail(*TrimThumbs[i], int(i) + 1);
        TrimSelectedClip = -1;
        // A deletion is a change: Cancel asks before it is lost.
        TrimChanged = true;
        DrawList();
        return;
    }
    // Removes the frame of the clip chosen before; the new one is painted over the fresh list.
    DrawList();
    {
        const int x0 = TClipGrid::PictureLeft(index), y0 = TClipGrid::PictureTop(index);
        QImage img = ui::BitmapImage(TrimListCanvas);
        ui::TCanvas c(&img);
        c.PaintWith([&](QPainter& p) {
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(ui::ToQColor(kSelectPen), 3));
            // The 3-pixel pen is centred on the outline, so it covers x0 to x0 + 2 on the left and
            // ends on the thumbnail's last pixel on the right. The frame thus stays inside the
            // thumbnail, and the white line below falls on its innermost pixel.
            p.drawRect(x0 + 1, y0 + 1, TClipGrid::ThumbWidth - 3, TClipGrid::ThumbHeight - 3);
            p.setPen(QPen(Qt::white, 1));
            p.drawRect(x0 + 2, y0 + 2, TClipGrid::ThumbWidth - 5, TClipGrid::ThumbHeight - 5);
        });
        PaintBox2->Invalidate();
    }
    int64_t s = 0, e = 0;
    // A text that cannot be parsed leaves the clip framed but the selection as it was.
    if (!ParseClipText(TrimClipTexts[size_t(index)], s, e)) return;
    // A stored clip from elsewhere is kept inside the file as well.
    const int64_t d = Track().Duration;
    // In a file of 60 s, a clip from 50 to 70 s selects 50 to 60 s. Only the selection is limited;
    // the stored text stays as it is.
    if (d > 0) {
        s = std::clamp<int64_t>(s, 0, d);
        e = std::clamp<int64_t>(e, 0, d);
    }
    TrimStart = s;
    TrimEnd = e;
    if (FPlayer) FPlayer->SeekAndShow(TrimStart);
    PlaceFromTimes(true);
    WriteEdits();
}

void TForm_Trim::KelpScrollBarXp1Changed(int APosition) {
    // ScrollBy takes a distance, not a position: going from 0 to 100 moves the content by -100,
    // and from there to 60 by +40. TrimScrollOffset must equal what has been applied so far, or
    // the list drifts away from the bar.
    ScrollBox1->ScrollBy(0, TrimScrollOffset - APosition);
    TrimScrollOffset = APosition;
    PaintBox2->Invalidate();
}

void TForm_Trim::Reset_buttonClick() {
    // Clearing the list counts as a change even when it was empty; the item keeps its clips until
    // OK.
    TrimChanged = true;
    left_button->SetLeft(TTrimTrack::StartMin);
    right_button->SetLeft(TTrimTrack::EndMax);
    PlaceBar();
    TrimStart = 0;
    TrimEnd = Track().Duration > 0 ? Track().Duration : 0;
    WriteEdits();
    TrimClipTexts.clear();
    TrimThumbs.clear();
    TrimSelectedClip = -1;
    DrawList();
    ResetScroll();
}

void TForm_Trim::Label6Click() {
    // Only http(s) addresses are handed to the desktop.
    OpenWebAddress(shell::GetLanText("string_0724"));
}

// --- OK and Cancel ----------------------------------------------------------------------------

void TForm_Trim::setokClick() {
    if (Item) {
        // New clips are a new task: a converted row is Ready again.
        std::vector<std::string> old;
        // The old texts must be read before StoreTrimClips writes the new ones. They are compared
        // in order, so the same clips in another order count as new, while an untouched list
        // leaves the row's conversion state alone.
        for (int i = 0; i < Item->ClipList.Count(); i++)
            old.push_back(Item->ClipList[i]);
        if (old != TrimClipTexts) {
            Item->Progress = 0;
            Item->_converter = "0";
            Item->TimeString.clear();
        }
        const int64_t v = TrimVideoBitrate(*Item, EstimateProfile);
        StoreTrimClips(*Item, TrimClipTexts, v, shell::GetLanText("string_0028"));
        Item->ClipBmp.clear(); // the item's old thumbnails go
        // The item gets copies of its own, because FormClose empties TrimThumbs. A missing bitmap
        // again becomes an empty one, to keep the indexes in step.
        for (const auto& b : TrimThumbs) {
            auto copy = std::make_unique<plat::TBitmap>();
            if (b) copy->Assign(*b);
            Item->ClipBmp.push_back(std::move(copy));
        }
    }
    // Comes last: closing clears the lists that were stored above.
    Finish(ui::mrOk);
}

void TForm_Trim::setcancelClick() {
    // The first action saves as OK does, the second closes with the item unchanged; both end in
    // Finish.
    shell::CancelEditing(
        TrimChanged, [this] { setokClick(); }, [this] { Finish(ui::mrCancel); });
}

void TForm_Trim::Finish(int AResult) {
    shell::EndModal(this, AResult);
}

int ShowTrim(TDVDItem& AItem, const TTrimEstimateProfile& AProfile) {
    if (!Form_Trim) return ui::mrNone;
    // The window only points at the item, which must therefore live until ShowModal returns. The
    // file is not opened here; that is OpenPlayer's work.
    Form_Trim->Item = &AItem;
    Form_Trim->EstimateProfile = AProfile;
    Form_Trim->Label1->SetCaption(AItem.S_file);
    // Makes sure the opening fills the window for this item, even if the last showing left the
    // flag set.
    Form_Trim->TrimActivated = false;
    const int r = Form_Trim->ShowModal();
    // With no item the track's duration is 0, so nothing can act on an item that the caller may
    // delete.
    Form_Trim->Item = nullptr;
    return r;
}

} // namespace editing
