// The trim window: cuts one task item into clips. The item's file plays in
// the window's own player (opened paused by the converter, its picture in
// the black panel through the player's embedding in the panel's native
// window); a time track carries the playhead, the start and end handles and
// the selection bar between them (dragged as a whole); the two edits take
// the start and end as "hh:mm:ss". Trim adds the selection as a clip with a
// thumbnail (the picture at the clip's start, its number and its length);
// the list shows seven thumbnails a row and scrolls by its bar and the
// wheel; a click loads a clip into the selection, its cross deletes it and
// the others are renumbered. Reset takes the whole file and removes the
// clips.
//
// Track arithmetic, clock texts, the list's cells and the estimate are in
// editing/core/TrimClips. The selection always lies inside the file (typed
// times are clamped to 0..duration, a reversed pair is ignored), and the
// clip stored is the selection shown. OK stores the clips, the start and end
// times and the estimated size into the item; Cancel and the close cross
// close at once when nothing changed since the opening (a clip added or
// deleted, Reset) and otherwise ask "string_0096" (OK there saves). Closing
// pauses the player (it never resumes it).
//
// The player is reached through TTrimPlayer, so that tests and the gallery
// can stand in for it; the window's own TVIZizuvo is the default.
//
// Main thread only (the player's events arrive on the main thread).
#pragma once

#include "controls/KelpButton.h"
#include "controls/KelpButtonXP.h"
#include "controls/KelpScrollBarXp.h"
#include "editing/core/TrimClips.h"
#include "engine/FFBaseComponent.h"
#include "platform/Bitmap.h"
#include "shell/SkinnedForm.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct TDVDItem;
class TVIZizuvo;

namespace editing {

// What the window asks of its player.
class TTrimPlayer {
public:
    virtual ~TTrimPlayer() = default;
    virtual void Seek(int64_t ATime) = 0;
    // The seek-and-show: seeks and, when paused, lets one picture of the new
    // place show.
    virtual void SeekAndShow(int64_t ATime) = 0;
    // The end of the file: back to its start, paused.
    virtual void Rewind() = 0;
    virtual void Pause() = 0;
    virtual void Resume() = 0;
    virtual void TogglePause() = 0;
    virtual bool Paused() const = 0;
    // The picture on screen into ABitmap; false when there is none.
    virtual bool CurrentFrame(plat::TBitmap& ABitmap) = 0;
    // Draws the picture into the panel when the player does not draw there
    // itself (a stand-in player); false when it does not.
    virtual bool PaintPanel(QPainter&, int, int) { return false; }
};

class TForm_Trim : public shell::TSkinnedForm {
public:
    TForm_Trim();
    ~TForm_Trim() override;

    ui::TImage* imgBack;
    ui::TLabel* Label1;          // the item's file name
    ui::TPanel* Panel1;          // the player's picture
    ui::TPanel* TrackPanel;      // holds the track's objects (their Left is on the track)
    ui::TImage* progress_button; // playhead
    ui::TImage* left_button;     // start handle
    ui::TImage* right_button;    // end handle
    ui::TImage* progress_bar;    // the selection
    ui::TLabel* Label_ct;
    ui::TLabel* Label_tt;
    ui::TLabel* Label2; // start caption
    ui::TLabel* Label3; // end caption
    ui::TLabel* Label4; // length caption
    ui::TLabel* Label5; // length of the selection
    ui::TLabel* Label6; // help link
    ui::TEdit* Edit1;   // start
    ui::TEdit* Edit2;   // end
    controls::TKelpButton* play_button;
    controls::TKelpButton* pause_button;
    controls::TKelpButton* play_select_button;
    controls::TKelpButtonXP* Trim_button;
    controls::TKelpButtonXP* Reset_button;
    ui::TScrollBox* ScrollBox1;
    ui::TPaintBox* PaintBox2;
    controls::TKelpScrollBarXp* KelpScrollBarXp1;
    controls::TKelpButtonXP* setok;
    controls::TKelpButtonXP* setcancel;
    controls::TKelpButton* KelpButton2; // close cross

    // The window's player and the one the window uses (the window's own
    // unless SetPlayer gave another).
    std::unique_ptr<TVIZizuvo> VIZizuvo;
    TTrimPlayer* Player() const { return FPlayer; }
    void SetPlayer(TTrimPlayer* APlayer);
    // Opens the item's file in the window's player, paused, drawing into
    // Panel1, subtitles off; false (LastPlayerError) when it cannot.
    bool OpenPlayer(const std::string& AFileName);
    void StopPlayer();
    std::string LastPlayerError() const;

    // The item while the window shows, and the profile the estimate reads.
    TDVDItem* Item = nullptr;
    TTrimEstimateProfile EstimateProfile;

    int64_t TrimStart = 0, TrimEnd = 0;
    bool TrimLoop = false;
    bool TrimEditLock = false;
    bool TrimActivated = false;
    bool TrimChanged = false;
    std::vector<std::string> TrimClipTexts;
    std::vector<std::unique_ptr<plat::TBitmap>> TrimThumbs;
    plat::TBitmap TrimListCanvas{TClipGrid::CanvasWidth, TClipGrid::BoxHeight, plat::pf24bit};
    plat::TBitmap TrimFrameBitmap{0, 0, plat::pf24bit};
    int TrimScrollOffset = 0;
    int TrimSelectedClip = -1;
    bool SliderDragging = false;

    void ApplyTexts();
    TTrimTrack Track() const;

    // The handlers.
    void FormActivate();
    void FormClose();
    void VIZizuvoPosition(int64_t APTS);
    void VIZizuvoState(TPlayState AState);
    void Edit1Change();
    void Edit2Change();
    void play_buttonClick();
    void pause_buttonClick();
    void play_select_buttonClick();
    void Trim_buttonClick();
    void Reset_buttonClick();
    void PaintBox2MouseDown(int X, int Y);
    void KelpScrollBarXp1Changed(int APosition);
    void Label6Click();
    void setokClick();
    void setcancelClick();
    void DrawList();

    // The drags, by the cursor's screen x.
    enum TDragObject { doNone, doKnob, doStart, doEnd, doBar };
    void DragPress(TDragObject AObject, int AScreenX);
    void DragMove(int AScreenX);
    void DragRelease();

    static constexpr int FormWidth = 1001, FormHeight = 580;
    static constexpr int PanelLeft = 265, PanelTop = 42, PanelWidth = 470, PanelHeight = 280;
    static constexpr int TrackLeft = 89, TrackTop = 328;
    static constexpr int RowTop = 372, PlayLeft = 20, Edit1Left = 174, Edit2Left = 330, TrimLeft = 650;
    static constexpr int ListLeft = 4, ListTop = 410;

private:
    class TOwnPlayer;
    class TPlayerPanel;
    // A typed start (AStartEdit) or end: the selection from both edits.
    void EditChange(bool AStartEdit);
    void PlaceFromTimes(bool AKnobAtStart);
    void PlaceBar();
    void WriteEdits();
    void UpdateLength();
    void MakeThumbnail(int64_t AStart, int64_t AEnd, plat::TBitmap& AThumb);
    void NumberThumbnail(plat::TBitmap& AThumb, int ANumber);
    void ResetScroll();
    void Finish(int AResult);

    std::unique_ptr<TOwnPlayer> FOwnPlayer;
    TTrimPlayer* FPlayer = nullptr;
    TPlayerPanel* FPanel = nullptr;
    TDragObject FDrag = doNone;
    int FDragX = 0;
};

extern TForm_Trim* Form_Trim;

// Shows the window modally for the item (its file already open in the
// window's player); the modal result (ui::mrNone without the window).
int ShowTrim(TDVDItem& AItem, const TTrimEstimateProfile& AProfile);

} // namespace editing
