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
#include "platform/qt/Controls.h"

#include <cstdint>
#include <functional>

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
    void MakePlayback(QWidget* AForm, int ATrackTop, int APlayTop, std::function<void()> AOnPicture,
                      std::function<void()> AOnStep);

    TPreviewPlayback FPlayback;
};

} // namespace editing
