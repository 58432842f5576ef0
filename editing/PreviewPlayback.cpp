#include "editing/PreviewPlayback.h"

#include "media/FFDecode.h"
#include "resources/SkinStyle.h"
#include "shell/ShellWindows.h"
#include "shell/model/ViewHelpers.h"

#include <climits>
#include <exception>

namespace editing {

namespace {

controls::TKelpButton* MakePlayerButton(QWidget* AForm, const char* name, const char* strip, int l, int t) {
    auto* b = new controls::TKelpButton(AForm);
    b->SetName(name);
    b->SetPicture(shell::SkinPicture(strip));
    b->SetBounds(l, t, 32, 32);
    return b;
}

} // namespace

void TPreviewPlayback::Make(QWidget* AForm, int ATrackTop, int APlayTop) {
    Label_ct = shell::MakeLabel(AForm, "Label_ct", 16, ATrackTop - 4, 70, 22, 15, false, skin::TextMain);
    Label_tt = shell::MakeLabel(AForm, "Label_tt", 90, ATrackTop - 4, 70, 22, 15, false, skin::TextQuiet);
    play_button = MakePlayerButton(AForm, "play_button", "edit_play_strip", 164, APlayTop);
    play_button->OnClick = [this](QObject*) { Play(); };
    pause_button = MakePlayerButton(AForm, "pause_button", "edit_pause_strip", 164, APlayTop);
    pause_button->OnClick = [this](QObject*) { Pause(); };
    pause_button->SetVisible(false);
    progress_bar = new ui::TImage(AForm);
    progress_bar->SetName("progress_bar");
    progress_bar->Picture = shell::SkinPicture("edit_track_played");
    progress_bar->Stretch = true;
    progress_bar->SetBounds(Track.Left, ATrackTop + 5, 0, 5);
    progress_button = new ui::TImage(AForm);
    progress_button->SetName("progress_button");
    progress_button->Picture = shell::SkinPicture("edit_knob");
    progress_button->SetBounds(Track.Left, ATrackTop, 15, 15);
    progress_button->setCursor(Qt::PointingHandCursor);
    progress_button->OnMouseDown = [this](QObject*, ui::TMouseButton, ui::TShiftState, int x, int y) {
        KnobPress(progress_button->mapToGlobal(QPoint(x, y)).x());
    };
    progress_button->OnMouseMove = [this](QObject*, ui::TShiftState, int x, int y) {
        KnobMove(progress_button->mapToGlobal(QPoint(x, y)).x());
    };
    progress_button->OnMouseUp = [this](QObject*, ui::TMouseButton, ui::TShiftState, int, int) { KnobRelease(); };
    Timer1 = new ui::TTimer(AForm);
    Timer1->SetInterval(30);
    Timer1->SetEnabled(false);
    Timer1->OnTimer = [this](QObject*) { Tick(); };
}

void TPreviewPlayback::Start(TDIZuzoziv* ADecoder, int64_t ADuration) {
    Decoder = ADecoder;
    Duration = ADuration;
    Label_tt->SetCaption(FormatMicrosecondsHMS(ADuration));
    Label_ct->SetCaption("00:00:00");
    progress_bar->SetWidth(0);
    progress_button->SetLeft(Track.Left);
    FDragging = false;
}

bool TPreviewPlayback::Playing() const {
    return Timer1->Enabled();
}

void TPreviewPlayback::Play() {
    if (!Decoder)
        return;
    Timer1->SetEnabled(true);
    pause_button->SetBounds(play_button->Left(), play_button->Top(), pause_button->Width(), pause_button->Height());
    pause_button->SetVisible(true);
    play_button->SetVisible(false);
}

void TPreviewPlayback::Pause() {
    Timer1->SetEnabled(false);
    pause_button->SetVisible(false);
    play_button->SetVisible(true);
}

void TPreviewPlayback::PlaceKnob(int64_t APts) {
    if (FDragging)
        return;
    const int left = Track.KnobLeft(APts, Duration);
    progress_button->SetLeft(left);
    progress_bar->SetWidth(left - Track.Left);
}

void TPreviewPlayback::Tick() {
    if (!Decoder)
        return;
    // The picture's time, for the knob; none when nothing was decoded or
    // the picture carries no time.
    int64_t pts = INT64_MIN;
    try {
        if (Decoder->Decode(-1)) {
            if (OnPicture)
                OnPicture();
            pts = Decoder->FrameInfo().PTS;
            if (pts != INT64_MIN)
                Label_ct->SetCaption(FormatMicrosecondsHMS(pts));
        } else if (Decoder->Eof()) {
            Pause();
            Label_ct->SetCaption(Label_tt->Caption());
            pts = Duration;
        }
    } catch (const std::exception&) {
        shell::Beep();
    }
    if (OnStep)
        OnStep();
    if (pts != INT64_MIN)
        PlaceKnob(pts);
}

int TPreviewPlayback::KnobLeft() const {
    return progress_button->Left();
}

void TPreviewPlayback::KnobPress(int AScreenX) {
    FDragging = true;
    FDragX = AScreenX;
}

void TPreviewPlayback::KnobMove(int AScreenX) {
    if (!FDragging)
        return;
    const int left = Track.Clamp(progress_button->Left() + AScreenX - FDragX);
    progress_button->SetLeft(left);
    progress_bar->SetWidth(left - Track.Left);
    FDragX = AScreenX;
}

void TPreviewPlayback::KnobRelease() {
    if (!FDragging)
        return;
    FDragging = false;
    if (!Decoder)
        return;
    const int64_t target = Track.TimeAt(progress_bar->Width(), Duration);
    try {
        if (Decoder->Seek(target) && Decoder->Decode(-1) && OnPicture)
            OnPicture();
    } catch (const std::exception&) {
        shell::Beep();
    }
    if (OnStep)
        OnStep();
    // The decoder's current picture time (the target when it has none).
    const int64_t pts = Decoder->FrameInfo().Ready ? Decoder->FrameInfo().PTS : INT64_MIN;
    Label_ct->SetCaption(FormatMicrosecondsHMS(pts == INT64_MIN ? target : pts));
}

void TPreviewPlaybackForm::MakePlayback(QWidget* AForm, int ATrackTop, int APlayTop, std::function<void()> AOnPicture,
                                        std::function<void()> AOnStep) {
    FPlayback.Make(AForm, ATrackTop, APlayTop);
    Label_ct = FPlayback.Label_ct;
    Label_tt = FPlayback.Label_tt;
    play_button = FPlayback.play_button;
    pause_button = FPlayback.pause_button;
    progress_button = FPlayback.progress_button;
    progress_bar = FPlayback.progress_bar;
    Timer1 = FPlayback.Timer1;
    FPlayback.OnPicture = std::move(AOnPicture);
    FPlayback.OnStep = std::move(AOnStep);
}

} // namespace editing
