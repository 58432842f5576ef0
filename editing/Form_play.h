// The play window: one task item played for preview in a borderless,
// always-on-top, resizable window with its own title bar (drag, maximise
// and restore, close), the player's picture in display_panel, and a control
// bar with the seek track and knob, the two time labels, play, pause and
// stop, the speaker (mute) and the volume knob, and the resize grip.
//
// The converter opens the item's file in this window's player (OpenItem:
// the player draws into display_panel, a native X11 child window; playback
// starts at once, the player's own subtitle display is off) and shows the
// window modally (ShowPlay). The item's subtitle cues are drawn into every
// picture through the player's video hook, on the player's video decoding
// thread, by the routine the program puts into DrawCue (the converter's
// subtitle drawing); the player makes each picture writable before the
// drawn picture goes back into it, so a cue never stays in later pictures.
// The window changes nothing in the item but the cue search's start
// (SubIndex), on the player's thread, while it is shown modally.
//
// Full screen (double-click on the picture, Esc to leave) hides the title
// and control bars and gives the window its screen's bounds; the window's
// flags (frameless, stay on top) are set once at creation, since changing
// them would re-create the native window the player draws into. In full
// screen a mouse move over the picture shows the control bar (a native
// window over the picture) for 2500 ms. Maximise is the window manager's
// hint with the screen's available area as the fallback. Space toggles
// pause, wherever the focus is in the window.
//
// Knob and volume arithmetic: TPlayLayout (guarded for a duration of 0 or
// none, presses clamped to the track, "N/A" for a picture without a time).
// Closing stops the player and waits for it (never toggles it into
// playing); no player thread outlives the close.
//
// Main thread, but for the video hook.
#pragma once

#include "controls/KelpButton.h"
#include "platform/qt/Forms.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

struct TDVDItem;
class TVIZizuvo;
namespace plat {
class TBitmap;
}

namespace editing {

class TForm_play : public ui::TForm {
public:
    TForm_play();
    ~TForm_play() override;

    ui::TPanel* title_panel;
    ui::TImage* Image1;                   // the title bar's icon
    controls::TKelpButton* KelpButtonXP1; // restore
    controls::TKelpButton* KelpButtonXP2; // maximise
    controls::TKelpButton* KelpButtonXP3; // close
    ui::TPanel* display_panel;            // the player's picture (a native window)
    ui::TPanel* Control_panel;
    ui::TImage* Image2; // the seek track
    ui::TImage* Image3; // its played part
    ui::TImage* Image4; // the seek knob
    ui::TLabel* lblCurrentPTS;
    ui::TLabel* Label1; // the separator between the times
    ui::TLabel* lblDuration;
    controls::TKelpButton* play_button;
    controls::TKelpButton* pause_button;
    controls::TKelpButton* stop_button;
    ui::TImage* Image5;     // sound on: a click mutes
    ui::TImage* Image6;     // sound off: a click unmutes
    ui::TImage* Image9;     // the volume track
    ui::TImage* Image10;    // the volume level
    ui::TImage* Image7;     // the volume knob
    ui::TImage* Image8;     // the resize grip
    ui::TTimer* Timer1;     // 2500 ms: hides the control bar in full screen
    ui::TTimer* S_H_Timer1; // 300 ms: swaps maximise and restore

    std::unique_ptr<TVIZizuvo> VIZizuvo1;

    // Draws the item's cue due at APTS (microseconds) into a picture: the
    // converter's subtitle drawing, filled by the program. Called on the
    // player's thread.
    std::function<void(plat::TBitmap& ABitmap, int64_t APTS, TDVDItem& AItem)> DrawCue;

    int64_t PlayDuration = 0;
    bool PlayFullScreen = false;
    bool PlayDragging = false;

    static constexpr int FormWidth = 781, FormHeight = 604;
    static constexpr int TitleHeight = 40, ControlHeight = 80;
    static constexpr uint32_t BackColour = 0x171717, BarColour = 0x212121;

    // Opens the item's file in the player on display_panel (playing); false
    // when the player cannot (its libraries, SDL, the file).
    bool OpenItem(TDVDItem& AItem);
    // The player's last error (why OpenItem failed).
    std::string LastPlayerError() const;
    TDVDItem* Item() const { return FItem.load(); }
    bool LibrariesLoaded() const { return FLibrariesLoaded; }

    // The handlers.
    void SetWindowFullScreen(bool on);
    void Button4Click(); // switches full screen
    void FormResize();
    void FormActivate();
    void FormCloseQuery(bool& CanClose);
    void FormKeyPress(char Key);
    void play_buttonClick();
    void pause_buttonClick();
    void stop_buttonClick();
    void Image5Click();
    void Image6Click();
    void TrackPress(int X); // a press at X (window coordinates) on the track or its played part
    void KnobPress(int AScreenX);
    void KnobMove(int AScreenX);
    void KnobRelease();
    void VolumePress(int AScreenX);
    void VolumeMove(int AScreenX);
    void VolumeRelease();
    void GripPress(QPoint AScreen);
    void GripMove(QPoint AScreen);
    void GripRelease();
    void KelpButtonXP1Click();
    void KelpButtonXP2Click();
    void title_panelDblClick();
    void display_panelMouseMove();
    void Control_panelMouseMove();
    void Timer1Timer();
    bool Maximized() const { return FMaximized; }

    // The player's events (main thread), and the hook (player's thread).
    void VIZizuvo1FileOpen(int64_t ADuration, int& AScreenWidth, int& AScreenHeight);
    void VIZizuvo1Position(int64_t APTS);
    void VIZizuvo1State(int AState); // a TPlayState
    void VIZizuvo1VideoHook(plat::TBitmap* ABitmap, int64_t APTS, bool& AUpdate);

protected:
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    void PlaceKnob(int ALeft);
    void PlaceVolume();
    void CentreButtons();
    void RepaintPicture();

    std::atomic<TDVDItem*> FItem{nullptr};
    bool FLibrariesLoaded = false;
    bool FPanelAligned = false; // the picture panel fills the window (full screen)
    bool FMaximized = false;
    QRect FNormalBounds, FFullScreenBounds, FPanelBounds;
    QPoint FDragFrom;
    int FSwapStep = 0; // S_H_Timer1: 1 shows restore, 2 shows maximise
};

extern TForm_play* Form_play;

// Shows the window modally for the item opened by OpenItem; the modal
// result (ui::mrNone without the window).
int ShowPlay(TDVDItem& AItem);

} // namespace editing
