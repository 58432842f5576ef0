// The editing windows' preview playback: the current and total time, play
// and pause at one place, the seek track's knob and played part, and the
// 30 ms timer that takes the next picture of the converter's decoder.
//
// Each tick decodes the next picture of the default video stream; a picture
// goes to OnPicture (the window copies it from the decoder), the current
// time follows its timestamp and the knob its place on the track (not while
// it is dragged); at the end of the file playback pauses and the current
// time shows the total. A drag of the knob follows the screen x within the
// track; its release seeks to the time of the played part and decodes one
// picture. Every step ends with OnStep (the window repaints its previews).
// An exception of the decoder only beeps. Knob arithmetic: TSeekTrack
// (guarded for a duration of 0, a picture without a time, times past the
// end).
//
// Main thread only; the decoder is only read while the window shows.
#pragma once

#include "controls/KelpButton.h"
#include "editing/core/SeekTrack.h"
#include "platform/Bitmap.h"
#include "platform/qt/Controls.h"
#include "platform/qt/Forms.h"

#include <cstdint>
#include <functional>
#include <memory>

struct TDVDItem;
class TDIZuzoziv;

namespace editing {

class TPreviewPlayback {
public:
    // Makes the controls on AForm: the time labels left of the play button
    // (at APlayTop), the track from Track.Left at ATrackTop.
    void Make(QWidget* AForm, int ATrackTop, int APlayTop);

    ui::TLabel* Label_ct = nullptr;
    ui::TLabel* Label_tt = nullptr;
    controls::TKelpButton* play_button = nullptr;
    controls::TKelpButton* pause_button = nullptr;
    ui::TImage* progress_button = nullptr; // the knob
    ui::TImage* progress_bar = nullptr;    // the played part
    ui::TTimer* Timer1 = nullptr;          // 30 ms

    static constexpr TSeekTrack Track{206, 746};
    TDIZuzoziv* Decoder = nullptr;
    int64_t Duration = 0;
    std::function<void()> OnPicture;
    std::function<void()> OnStep;

    // An opening: the decoder and the duration, the times, the knob at 0.
    void Start(TDIZuzoziv* ADecoder, int64_t ADuration);
    void Play();
    void Pause();
    bool Playing() const;
    void Tick();
    void KnobPress(int AScreenX);
    void KnobMove(int AScreenX);
    void KnobRelease();
    int KnobLeft() const;
    bool Dragging() const { return FDragging; }
    void StopDragging() { FDragging = false; }

private:
    void PlaceKnob(int64_t APts);
    bool FDragging = false;
    int FDragX = 0;
};

// The playback part of a window with a preview, inherited beside its form
// class: the controls under the window's names, and the handlers the
// window's buttons, timer and knob reach. The window makes them once in its
// constructor (MakePlayback) and starts them at every opening
// (FPlayback.Start).
class TPreviewPlaybackForm {
public:
    virtual ~TPreviewPlaybackForm() = default;

    ui::TLabel* Label_ct = nullptr;
    ui::TLabel* Label_tt = nullptr;
    controls::TKelpButton* play_button = nullptr;
    controls::TKelpButton* pause_button = nullptr;
    ui::TImage* progress_button = nullptr; // the seek knob
    ui::TImage* progress_bar = nullptr;    // the played part of the track
    ui::TTimer* Timer1 = nullptr;          // playback, 30 ms

    bool Playing() const { return FPlayback.Playing(); }
    void play_buttonClick() { FPlayback.Play(); }
    void pause_buttonClick() { FPlayback.Pause(); }
    void Timer1Timer() { FPlayback.Tick(); }

    // The knob: a drag by screen x, and the seek at its release.
    void KnobPress(int AScreenX) { FPlayback.KnobPress(AScreenX); }
    void KnobMove(int AScreenX) { FPlayback.KnobMove(AScreenX); }
    void KnobRelease() { FPlayback.KnobRelease(); }
    int KnobLeft() const { return FPlayback.KnobLeft(); }

protected:
    // The time labels, play and pause, the track with its knob on AForm
    // (TPreviewPlayback::Make); AOnPicture takes a decoded picture, AOnStep
    // repaints the previews.
    void MakePlayback(ui::TForm* AForm, int ATrackTop, int APlayTop, std::function<void()> AOnPicture,
                      std::function<void()> AOnStep);
    // The window's close: playback paused, a knob drag dropped.
    void StopPreview();
    // OK and Cancel's end: playback paused, the window ended with AResult
    // (its modal result, or closed when it shows without a modal loop).
    void FinishPreview(int AResult);

    TPreviewPlayback FPlayback;

private:
    ui::TForm* FForm = nullptr;
};

// The source and result boxes of a window with a preview: a paint box
// AWidth x AHeight named AName at (ALeft, ATop).
ui::TPaintBox* MakePreviewBox(QWidget* AForm, const char* AName, int ALeft, int ATop, int AWidth, int AHeight);
// A preview box's painting: black, then APicture at the top left (nothing
// more while it is empty).
void PaintOnBlack(ui::TPaintBox* ABox, const plat::TBitmap& APicture);
// The captions Label2 ("Original") and Label3 ("Preview") at ATop, centred
// under the source box at 0 and the result box at AResultLeft.
void MakePreviewCaptions(QWidget* AForm, int ATop, int ABoxWidth, int AResultLeft, ui::TLabel*& ASource,
                         ui::TLabel*& AResult);

// A slider of a window with a preview: its track, ATrackWidth x 3 from
// (ATrackLeft, ATop + 9), and its 21 x 21 thumb named AName at (AThumbLeft,
// ATop) with the pointing hand; a press and a drag of the thumb reach
// APress and AMove with the screen x, its release ARelease. The thumb.
ui::TImage* MakeSliderThumb(QWidget* AForm, const char* AName, int ATrackLeft, int ATrackWidth, int AThumbLeft,
                            int ATop, std::function<void(int)> APress, std::function<void(int)> AMove,
                            std::function<void()> ARelease);

class TMycrop;
enum class TCropCursor;

// A rectangle engine of an opening on the box picture ABox (AWidth x
// AHeight): a change repaints ARepaint, a beep and a message go to the
// user; it works on APicture, with the item's stored rectangle (x1, y1,
// x2, y2 in box pixels) when any of it is set, and is drawn.
std::unique_ptr<TMycrop> StartRectangle(plat::TBitmap* ABox, int AWidth, int AHeight, ui::TPaintBox* ARepaint,
                                        plat::TBitmap* APicture, float x1, float y1, float x2, float y2);
// The source box of a window with a rectangle engine: it paints the engine's
// box picture ABox, and a press and a release of the mouse reach the engine
// while the window has one (AEngine, the window's own).
// The rectangle's edge, corner or inside under the pointer, as a cursor.
Qt::CursorShape RectangleCursor(TCropCursor ACursor);
void BindRectangleBox(ui::TPaintBox* AControl, const plat::TBitmap& ABox, const std::unique_ptr<TMycrop>& AEngine);
// A decoded picture for a rectangle engine: the decoder's current picture
// into APicture (24 bits, under its canvas lock, as the engine may read it)
// and the engine on it; nothing without a picture.
void TakeRectanglePicture(TDIZuzoziv* ADecoder, plat::TBitmap& APicture, TMycrop* AEngine);

// The openers of the windows with a preview: the item's values and the first
// decoded picture into AForm (Open), the window shown modally, then the
// opening ended (EndOpening lets go of the item and the decoder). The modal
// result (ui::mrOk, ui::mrCancel; ui::mrNone without the window).
template <class TPreviewForm>
int ShowPreviewForm(TPreviewForm* AForm, TDVDItem& AItem, TDIZuzoziv* ADecoder, const plat::TBitmap& AFirstPicture) {
    if (!AForm) return ui::mrNone;
    AForm->Open(AItem, ADecoder, AFirstPicture);
    const int r = AForm->ShowModal();
    AForm->EndOpening();
    return r;
}

} // namespace editing
