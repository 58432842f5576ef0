#include "editing/Form_play.h"

#include "editing/core/PlayLayout.h"
#include "engine/FFBaseComponent.h"
#include "media/FFPlay.h"
#include "media/SDLLoader.h"
#include "shell/ShellWindows.h"
#include "shell/model/MyType.h"
#include "shell/model/ViewHelpers.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <chrono>
#include <cstdio>
#include <thread>

namespace editing {

TForm_play* Form_play = nullptr;

namespace {

using PL = TPlayLayout;

ui::TImage* PlayImage(QWidget* parent, const char* name, const char* picture, int l, int t, int w, int h,
                      bool stretch = false) {
    auto* i = new ui::TImage(parent);
    i->SetName(name);
    i->Picture = shell::SkinPicture(picture);
    i->Stretch = stretch;
    i->SetBounds(l, t, w, h);
    return i;
}

controls::TKelpButton* PlayButton(QWidget* parent, const char* name, const char* strip, int size) {
    auto* b = new controls::TKelpButton(parent);
    b->SetName(name);
    b->SetPicture(shell::SkinPicture(strip));
    b->SetBounds(0, 0, size, size);
    return b;
}

ui::TPanel* PlayPanel(QWidget* parent, const char* name, uint32_t rgb) {
    auto* p = new ui::TPanel(parent);
    p->SetName(name);
    p->SetColor(shell::SkinColour(rgb));
    return p;
}

void PlaySleep10() {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

constexpr int kPlayGripSize = 16;
constexpr int kPlayVolumeTop = 48;

} // namespace

TForm_play::TForm_play() {
    SetName("Form_play");
    SetCaption("Movanta");
    // Set once, before any native window exists: changed later, they would
    // re-create the picture panel's window that the player draws into.
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    SetColor(shell::SkinColour(BackColour));
    SetClientSize(FormWidth, FormHeight);

    title_panel = PlayPanel(this, "title_panel", BarColour);
    title_panel->OnMouseDown = [this](QObject*, ui::TMouseButton b, ui::TShiftState, int x, int y) {
        if (b == ui::mbLeft && !PlayFullScreen) StartWindowDrag(title_panel->mapToGlobal(QPoint(x, y)));
    };
    title_panel->OnDblClick = [this](QObject*) { title_panelDblClick(); };
    Image1 = PlayImage(title_panel, "Image1", "play_title_icon", 10, 8, 24, 24);
    Image1->OnMouseDown = [this](QObject*, ui::TMouseButton b, ui::TShiftState, int x, int y) {
        if (b == ui::mbLeft && !PlayFullScreen) StartWindowDrag(Image1->mapToGlobal(QPoint(x, y)));
    };
    KelpButtonXP1 = PlayButton(title_panel, "KelpButtonXP1", "play_restore_strip", 28);
    KelpButtonXP1->OnClick = [this](QObject*) { KelpButtonXP1Click(); };
    KelpButtonXP1->SetVisible(false);
    KelpButtonXP2 = PlayButton(title_panel, "KelpButtonXP2", "play_max_strip", 28);
    KelpButtonXP2->OnClick = [this](QObject*) { KelpButtonXP2Click(); };
    KelpButtonXP3 = PlayButton(title_panel, "KelpButtonXP3", "play_close_strip", 28);
    KelpButtonXP3->OnClick = [this](QObject*) { Close(); };

    display_panel = PlayPanel(this, "display_panel", BackColour);
    // The player's SDL window lives in this native window.
    display_panel->setAttribute(Qt::WA_NativeWindow);
    display_panel->setMouseTracking(true);
    display_panel->installEventFilter(this);
    display_panel->OnDblClick = [this](QObject*) { Button4Click(); };
    display_panel->OnMouseMove = [this](QObject*, ui::TShiftState, int, int) { display_panelMouseMove(); };

    Control_panel = PlayPanel(this, "Control_panel", BarColour);
    // Native as well, so that in full screen it shows over the picture.
    Control_panel->setAttribute(Qt::WA_NativeWindow);
    Control_panel->setMouseTracking(true);
    Control_panel->OnMouseMove = [this](QObject*, ui::TShiftState, int, int) { Control_panelMouseMove(); };

    Image2 = PlayImage(Control_panel, "Image2", "play_track", 0, 7, FormWidth, 3, true);
    Image3 = PlayImage(Control_panel, "Image3", "play_played", 0, 7, PL::PlayedWidth(0), 3, true);
    Image4 = PlayImage(Control_panel, "Image4", "play_knob", 0, 0, PL::KnobWidth, PL::KnobWidth);
    Image4->setCursor(Qt::PointingHandCursor);
    for (ui::TImage* track : {Image2, Image3})
        track->OnMouseDown = [this, track](QObject*, ui::TMouseButton b, ui::TShiftState, int x, int) {
            if (b == ui::mbLeft) TrackPress(track->Left() + x);
        };
    Image4->OnMouseDown = [this](QObject*, ui::TMouseButton, ui::TShiftState, int x, int y) {
        KnobPress(Image4->mapToGlobal(QPoint(x, y)).x());
    };
    Image4->OnMouseMove = [this](QObject*, ui::TShiftState, int x, int y) {
        KnobMove(Image4->mapToGlobal(QPoint(x, y)).x());
    };
    Image4->OnMouseUp = [this](QObject*, ui::TMouseButton, ui::TShiftState, int, int) { KnobRelease(); };

    lblCurrentPTS = shell::MakeLabel(Control_panel, "lblCurrentPTS", 10, 26, 72, 20, 14, false, 0xFFFFFF);
    lblCurrentPTS->SetAlignment(ui::taRightJustify);
    lblCurrentPTS->SetCaption("N/A");
    Label1 = shell::MakeLabel(Control_panel, "Label1", 86, 26, 10, 20, 14, false, 0x9A9A9A);
    Label1->SetCaption("\\");
    lblDuration = shell::MakeLabel(Control_panel, "lblDuration", 98, 26, 72, 20, 14, false, 0x9A9A9A);
    lblDuration->SetCaption(FormatMicrosecondsHMS(0));

    play_button = PlayButton(Control_panel, "play_button", "play_play_strip", 40);
    play_button->OnClick = [this](QObject*) { play_buttonClick(); };
    pause_button = PlayButton(Control_panel, "pause_button", "play_pause_strip", 40);
    pause_button->OnClick = [this](QObject*) { pause_buttonClick(); };
    pause_button->SetVisible(false);
    stop_button = PlayButton(Control_panel, "stop_button", "play_stop_strip", 32);
    stop_button->OnClick = [this](QObject*) { stop_buttonClick(); };

    Image5 = PlayImage(Control_panel, "Image5", "play_sound_on", 0, 38, 24, 24);
    Image5->OnClick = [this](QObject*) { Image5Click(); };
    Image6 = PlayImage(Control_panel, "Image6", "play_sound_off", 0, 38, 24, 24);
    Image6->OnClick = [this](QObject*) { Image6Click(); };
    Image6->SetVisible(false);
    Image9 = PlayImage(Control_panel, "Image9", "play_volume_track", 0, kPlayVolumeTop, 53, 3);
    Image10 = PlayImage(Control_panel, "Image10", "play_volume_level", 0, kPlayVolumeTop, PL::VolumeRun, 3, true);
    Image7 = PlayImage(Control_panel, "Image7", "play_volume_knob", 0, kPlayVolumeTop - 4, 11, 11);
    Image7->setCursor(Qt::PointingHandCursor);
    Image7->OnMouseDown = [this](QObject*, ui::TMouseButton, ui::TShiftState, int x, int y) {
        VolumePress(Image7->mapToGlobal(QPoint(x, y)).x());
    };
    Image7->OnMouseMove = [this](QObject*, ui::TShiftState, int x, int y) {
        VolumeMove(Image7->mapToGlobal(QPoint(x, y)).x());
    };
    Image7->OnMouseUp = [this](QObject*, ui::TMouseButton, ui::TShiftState, int, int) { VolumeRelease(); };

    Image8 =
        PlayImage(Control_panel, "Image8", "play_grip", 0, ControlHeight - kPlayGripSize, kPlayGripSize, kPlayGripSize);
    Image8->setCursor(Qt::SizeFDiagCursor);
    Image8->OnMouseDown = [this](QObject*, ui::TMouseButton, ui::TShiftState, int x, int y) {
        GripPress(Image8->mapToGlobal(QPoint(x, y)));
    };
    Image8->OnMouseMove = [this](QObject*, ui::TShiftState, int x, int y) {
        GripMove(Image8->mapToGlobal(QPoint(x, y)));
    };
    Image8->OnMouseUp = [this](QObject*, ui::TMouseButton, ui::TShiftState, int, int) { GripRelease(); };

    Timer1 = new ui::TTimer(this);
    Timer1->SetInterval(2500);
    Timer1->SetEnabled(false);
    Timer1->OnTimer = [this](QObject*) { Timer1Timer(); };
    S_H_Timer1 = new ui::TTimer(this);
    S_H_Timer1->SetInterval(300);
    S_H_Timer1->SetEnabled(false);
    S_H_Timer1->OnTimer = [this](QObject*) {
        S_H_Timer1->SetEnabled(false);
        KelpButtonXP1->SetVisible(FSwapStep == 1);
        KelpButtonXP2->SetVisible(FSwapStep != 1);
    };

    OnActivate = [this](QObject*) { FormActivate(); };
    OnCloseQuery = [this](QObject*, bool& can) { FormCloseQuery(can); };

    // The player: the system's libraries (SDL and the first sound device
    // when a file is opened: SDL's audio part watches for new sound cards
    // for as long as it runs).
    VIZizuvo1 = std::make_unique<TVIZizuvo>();
    VIZizuvo1->SetVideoHook(true);
    VIZizuvo1->SetBackColor(shell::SkinColour(BackColour));
    if (VIZizuvo1->AVLibLoaded() || VIZizuvo1->LoadAVLib("")) {
        FLibrariesLoaded = true;
        TFFBaseComponent::DisableFPUExceptions();
    } else {
        std::fprintf(stderr, "Movanta: the play window's player cannot load its libraries: %s\n",
                     VIZizuvo1->LastErrMsg().c_str());
    }
    VIZizuvo1->OnFileOpen = [this](TObject*, int64_t d, int, int, int& sw, int& sh) { VIZizuvo1FileOpen(d, sw, sh); };
    VIZizuvo1->OnPosition = [this](TObject*, int64_t pts) { VIZizuvo1Position(pts); };
    VIZizuvo1->OnState = [this](TObject*, TPlayState s) { VIZizuvo1State(int(s)); };
    VIZizuvo1->OnVideoHook = [this](TObject*, plat::TBitmap* b, int64_t pts, bool& u) {
        VIZizuvo1VideoHook(b, pts, u);
    };
    FormResize();
}

TForm_play::~TForm_play() {
    if (QCoreApplication::instance()) qApp->removeEventFilter(this);
    if (VIZizuvo1) VIZizuvo1->Stop(true);
    VIZizuvo1.reset();
    if (Form_play == this) Form_play = nullptr;
}

bool TForm_play::OpenItem(TDVDItem& AItem) {
    if (!FLibrariesLoaded) return false;
    VIZizuvo1->Stop(true);
    if (!SDLLoader().IsClient(VIZizuvo1.get()) && VIZizuvo1->InitSDL()) {
        const std::vector<std::string> devices = SDLLoader().AudioDevices();
        if (!devices.empty()) VIZizuvo1->SetAudioDevice(devices.front());
    }
    FItem = &AItem;
    PlayDuration = 0;
    const plat::HWND screen = plat::HWND(display_panel->winId());
    if (!VIZizuvo1->Open(AItem.S_file, screen, "")) {
        FItem = nullptr;
        return false;
    }
    // The cues are drawn into the picture by the hook, not by the player.
    VIZizuvo1->SetSubtitleStreamIndex(-1);
    return true;
}

std::string TForm_play::LastPlayerError() const {
    return VIZizuvo1 ? VIZizuvo1->LastErrMsg() : std::string();
}

// --- Player events ---------------------------------------------------------------

void TForm_play::VIZizuvo1FileOpen(int64_t ADuration, int& AScreenWidth, int& AScreenHeight) {
    AScreenWidth = display_panel->Width();
    AScreenHeight = display_panel->Height();
    PlayDuration = ADuration;
    lblDuration->SetCaption(FormatMicrosecondsHMS(ADuration > 0 ? ADuration : 0));
    lblCurrentPTS->SetCaption("N/A");
    PlaceKnob(0);
}

void TForm_play::VIZizuvo1Position(int64_t APTS) {
    // A picture without a time changes nothing.
    if (APTS < 0) return;
    lblCurrentPTS->SetCaption(PL::PositionText(APTS));
    if (PlayDuration > 0 && !PlayDragging) PlaceKnob(PL::KnobLeftAt(APTS, PlayDuration, Width()));
}

void TForm_play::VIZizuvo1State(int AState) {
    switch (TPlayState(AState)) {
    case TPlayState::psPause:
    case TPlayState::psStep:
        play_button->SetEnabled(true);
        play_button->SetVisible(true);
        pause_button->SetEnabled(false);
        pause_button->SetVisible(false);
        break;
    case TPlayState::psPlay:
    case TPlayState::psResume:
        play_button->SetEnabled(false);
        play_button->SetVisible(false);
        pause_button->SetEnabled(true);
        pause_button->SetVisible(true);
        stop_button->SetEnabled(true);
        break;
    case TPlayState::psStop:
        RepaintPicture();
        play_button->SetEnabled(false);
        play_button->SetVisible(true);
        pause_button->SetEnabled(false);
        pause_button->SetVisible(false);
        stop_button->SetEnabled(false);
        PlaceKnob(0);
        break;
    case TPlayState::psEnd:
        VIZizuvo1->Pause();
        VIZizuvo1->Seek(int64_t(0), TSeekFlags(TSeekFlag::sfBackward), false);
        // A paused player may report no position after the seek (the
        // positions read before it are not delivered): the time and the
        // knob go to the start it seeks to.
        lblCurrentPTS->SetCaption(PL::PositionText(0));
        if (!PlayDragging) PlaceKnob(0);
        break;
    }
}

void TForm_play::VIZizuvo1VideoHook(plat::TBitmap* ABitmap, int64_t APTS, bool& AUpdate) {
    // The update flag stays as the player set it: the drawn picture shows.
    (void)AUpdate;
    TDVDItem* item = FItem.load();
    if (!item || !ABitmap || item->Subtitle_index == -1 || !DrawCue || APTS < 0) return;
    DrawCue(*ABitmap, APTS, *item);
}

void TForm_play::RepaintPicture() {
    display_panel->update();
    display_panel->repaint();
}

// --- Transport -------------------------------------------------------------------

void TForm_play::play_buttonClick() {
    VIZizuvo1->Resume();
}

void TForm_play::pause_buttonClick() {
    VIZizuvo1->TogglePause();
}

void TForm_play::stop_buttonClick() {
    VIZizuvo1->Stop(true);
}

void TForm_play::FormCloseQuery(bool& CanClose) {
    PlayDragging = false;
    Timer1->SetEnabled(false);
    if (VIZizuvo1) VIZizuvo1->Stop(true);
    RepaintPicture();
    FItem = nullptr;
    CanClose = true;
}

// --- Track -----------------------------------------------------------------------

void TForm_play::PlaceKnob(int ALeft) {
    const int left = std::clamp(ALeft, 0, PL::KnobRun(Width()));
    Image4->SetLeft(left);
    Image3->SetWidth(PL::PlayedWidth(left));
}

void TForm_play::TrackPress(int X) {
    const int left = PL::PressKnobLeft(X, Width());
    PlaceKnob(left);
    VIZizuvo1->Seek(PL::TimeAtKnob(left, PlayDuration, Width()), TSeekFlags(), false);
}

void TForm_play::KnobPress(int AScreenX) {
    PlayDragging = true;
    FDragFrom = QPoint(AScreenX, 0);
}

void TForm_play::KnobMove(int AScreenX) {
    if (!PlayDragging || !stop_button->Enabled()) return;
    PlaceKnob(Image4->Left() + AScreenX - FDragFrom.x());
    FDragFrom = QPoint(AScreenX, 0);
}

void TForm_play::KnobRelease() {
    if (!PlayDragging) return;
    PlayDragging = false;
    if (stop_button->Enabled())
        VIZizuvo1->Seek(PL::TimeAtKnob(Image4->Left(), PlayDuration, Width()), TSeekFlags(), false);
}

// --- Volume ----------------------------------------------------------------------

void TForm_play::PlaceVolume() {
    const int left = PL::VolumeKnobLeft(VIZizuvo1->AudioVolume(), Image10->Left());
    Image7->SetLeft(left);
    Image10->SetWidth(left - Image10->Left());
}

void TForm_play::VolumePress(int AScreenX) {
    PlayDragging = true;
    FDragFrom = QPoint(AScreenX, 0);
}

void TForm_play::VolumeMove(int AScreenX) {
    if (!PlayDragging || !stop_button->Enabled()) return;
    const int left = PL::ClampVolumeKnob(Image7->Left() + AScreenX - FDragFrom.x(), Image10->Left());
    FDragFrom = QPoint(AScreenX, 0);
    Image7->SetLeft(left);
    Image10->SetWidth(left - Image10->Left());
    VIZizuvo1->SetAudioVolume(PL::VolumeForLevel(Image10->Width()));
}

void TForm_play::VolumeRelease() {
    PlayDragging = false;
}

void TForm_play::Image5Click() {
    if (!stop_button->Enabled()) return;
    Image6->SetVisible(true);
    Image5->SetVisible(false);
    VIZizuvo1->SetMute(true);
    for (ui::TImage* i : {Image7, Image9, Image10})
        i->SetVisible(false);
}

void TForm_play::Image6Click() {
    if (!stop_button->Enabled()) return;
    Image5->SetVisible(true);
    Image6->SetVisible(false);
    VIZizuvo1->SetMute(false);
    for (ui::TImage* i : {Image7, Image9, Image10})
        i->SetVisible(true);
}

// --- Grip ------------------------------------------------------------------------

void TForm_play::GripPress(QPoint AScreen) {
    // The grip stays shown: a hidden widget loses the mouse grab, and the
    // drag with it.
    PlayDragging = true;
    FDragFrom = AScreen;
}

void TForm_play::GripMove(QPoint AScreen) {
    if (!PlayDragging || PlayFullScreen) return;
    int w = Width(), h = Height();
    PL::GripSize(w, h, AScreen.x() - FDragFrom.x(), AScreen.y() - FDragFrom.y());
    FDragFrom = AScreen;
    resize(w, h);
}

void TForm_play::GripRelease() {
    PlayDragging = false;
    Image8->SetBounds(Control_panel->Width() - kPlayGripSize, ControlHeight - kPlayGripSize, kPlayGripSize,
                      kPlayGripSize);
    Image8->SetVisible(true);
}

// --- Layout ----------------------------------------------------------------------

void TForm_play::CentreButtons() {
    const int w = Control_panel->Width();
    const int playLeft = w / 2 - play_button->Width() / 2;
    play_button->SetBounds(playLeft, 32, play_button->Width(), play_button->Height());
    pause_button->SetBounds(playLeft, 32, pause_button->Width(), pause_button->Height());
    stop_button->SetBounds(playLeft - stop_button->Width() - 30, 36, stop_button->Width(), stop_button->Height());
    const int speakerLeft = playLeft + play_button->Width() + 30;
    Image5->SetLeft(speakerLeft);
    Image6->SetLeft(speakerLeft);
    const int trackLeft = speakerLeft + Image6->Width() + 10;
    Image9->SetLeft(trackLeft);
    Image10->SetLeft(trackLeft);
}

void TForm_play::FormResize() {
    const int w = Width(), h = Height();
    title_panel->SetBounds(0, 0, w, TitleHeight);
    KelpButtonXP3->SetBounds(w - 40, 6, 28, 28);
    KelpButtonXP2->SetBounds(w - 76, 6, 28, 28);
    KelpButtonXP1->SetBounds(w - 76, 6, 28, 28);
    if (FPanelAligned)
        display_panel->SetBounds(0, 0, w, h);
    else
        display_panel->SetBounds(0, TitleHeight, w, std::max(0, h - TitleHeight - ControlHeight));
    Control_panel->SetBounds(0, h - ControlHeight, w, ControlHeight);
    Control_panel->raise();
    Image2->SetWidth(w);
    CentreButtons();
    PlaceVolume();
    // Guarded: a file without a duration keeps the knob at 0.
    PlaceKnob(PL::KnobLeftAt(VIZizuvo1 ? VIZizuvo1->CurrentPTS() : 0, PlayDuration, w));
    Image8->SetBounds(w - kPlayGripSize, ControlHeight - kPlayGripSize, kPlayGripSize, kPlayGripSize);
}

void TForm_play::FormActivate() {
    FormResize();
    KelpButtonXP1->SetBounds(KelpButtonXP2->Left(), KelpButtonXP2->Top(), KelpButtonXP1->Width(),
                             KelpButtonXP1->Height());
}

void TForm_play::resizeEvent(QResizeEvent* e) {
    ui::TForm::resizeEvent(e);
    FormResize();
}

void TForm_play::showEvent(QShowEvent* e) {
    // Centred over the converter, as the editing windows are (the active
    // window is none when no window manager focused one).
    if (!PlayFullScreen && !FMaximized) shell::CenterOnConverterOrScreen(this);
    ui::TForm::showEvent(e);
    // Space and Esc reach the window wherever the focus is in it.
    qApp->installEventFilter(this);
}

void TForm_play::hideEvent(QHideEvent* e) {
    qApp->removeEventFilter(this);
    ui::TForm::hideEvent(e);
}

bool TForm_play::eventFilter(QObject* o, QEvent* e) {
    if (o == display_panel) {
        if (e->type() == QEvent::Resize && VIZizuvo1)
            VIZizuvo1->ScreenResized(display_panel->width(), display_panel->height());
        else if ((e->type() == QEvent::Paint || e->type() == QEvent::Expose) && VIZizuvo1)
            // Qt paints the panel's colour into the same window once this
            // event is handled: the player redraws after that, or a paused
            // picture is lost under the colour.
            QTimer::singleShot(0, this, [this] {
                if (VIZizuvo1) VIZizuvo1->ScreenExposed();
            });
    }
    if (e->type() == QEvent::KeyPress && isVisible()) {
        // Space and Esc, wherever the focus is in the window (the first
        // receiver handles them; they go no further).
        auto* w = qobject_cast<QWidget*>(o);
        const int key = static_cast<QKeyEvent*>(e)->key();
        if (w && w->window() == this && (key == Qt::Key_Escape || key == Qt::Key_Space)) {
            FormKeyPress(key == Qt::Key_Escape ? char(27) : ' ');
            return true;
        }
    }
    return ui::TForm::eventFilter(o, e);
}

void TForm_play::FormKeyPress(char Key) {
    if (Key == 27 && PlayFullScreen)
        Button4Click();
    else if (Key == ' ')
        pause_buttonClick();
}

// --- Full screen, maximise -------------------------------------------------------

void TForm_play::SetWindowFullScreen(bool on) {
    // Geometry only: the flags (frameless, stay on top) were set at creation.
    if (on) {
        FFullScreenBounds = geometry();
        QScreen* s = QGuiApplication::screenAt(geometry().center());
        if (!s) s = screen() ? screen() : QGuiApplication::primaryScreen();
        if (s) setGeometry(s->geometry());
    } else {
        setGeometry(FFullScreenBounds);
    }
}

void TForm_play::Button4Click() {
    PlayFullScreen = !PlayFullScreen;
    const bool entering = !FPanelAligned;
    if (PlayFullScreen != entering) return;
    if (entering) FPanelBounds = display_panel->geometry();
    title_panel->SetVisible(!entering);
    Control_panel->SetVisible(!entering);
    FPanelAligned = entering;
    SetWindowFullScreen(entering);
    if (entering) display_panel->SetBounds(0, 0, Width(), Height());
    PlaySleep10();
    if (!entering) {
        Timer1->SetEnabled(false);
        display_panel->unsetCursor();
        FormResize();
    }
}

void TForm_play::display_panelMouseMove() {
    Control_panel->SetVisible(true);
    Control_panel->raise();
    display_panel->setCursor(Qt::ArrowCursor);
    if (PlayFullScreen) {
        Timer1->SetEnabled(false);
        Timer1->SetEnabled(true);
        CentreButtons();
    }
}

void TForm_play::Control_panelMouseMove() {
    Timer1->SetEnabled(false);
}

void TForm_play::Timer1Timer() {
    Timer1->SetEnabled(false);
    if (!PlayFullScreen) return;
    Control_panel->SetVisible(false);
    display_panel->setCursor(Qt::BlankCursor);
}

void TForm_play::KelpButtonXP2Click() {
    // The window manager's maximise, with the screen's available area as
    // the fallback where there is none (or it ignores frameless windows).
    FNormalBounds = geometry();
    FMaximized = true;
    setWindowState(windowState() | Qt::WindowMaximized);
    if (QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen()) setGeometry(s->availableGeometry());
    PlaySleep10();
    FSwapStep = 1;
    S_H_Timer1->SetEnabled(true);
}

void TForm_play::KelpButtonXP1Click() {
    FMaximized = false;
    setWindowState(windowState() & ~Qt::WindowMaximized);
    if (FNormalBounds.isValid()) setGeometry(FNormalBounds);
    FSwapStep = 2;
    S_H_Timer1->SetEnabled(true);
}

void TForm_play::title_panelDblClick() {
    if (FMaximized)
        KelpButtonXP1Click();
    else
        KelpButtonXP2Click();
}

int ShowPlay(TDVDItem& AItem) {
    if (!Form_play || Form_play->Item() != &AItem) return ui::mrNone;
    return Form_play->ShowModal();
}

} // namespace editing
