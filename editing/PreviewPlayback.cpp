/*
 * Runs the playback controls of the editing preview windows and supplies pieces those windows
 * share: boxes, captions, slider thumbs and the wiring of the crop rectangle. Timer ticks and knob
 * releases both take a picture from the decoder, pass it on through OnPicture and then call OnStep
 * to repaint. Play and Pause switch the timer, whose enabled state is the playing state. Make has
 * to come first, because Start and Pause use its controls unchecked; Start then supplies the
 * decoder, without which ticks and seeks do nothing.
 */
#include "editing/PreviewPlayback.h"

#include "editing/core/Mycrop.h"
#include "media/FFDecode.h"
#include "platform/qt/SkinStyle.h"
#include "shell/ShellWindows.h"
#include "shell/model/SystemServices.h"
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

// The handlers capture this, so the object has to stay at its address for as long as the controls
// can fire. Pause is made hidden at play's own spot, and the timer is made disabled, so nothing is
// decoded before Play.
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
    // The knob moves under the pointer during a drag, so an x within the knob would shift with it;
    // the screen x does not.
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

// Resets the display but leaves the timer as it is. Clearing FDragging drops a drag left over from
// an earlier opening, which would otherwise keep PlaceKnob from moving the knob.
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
    if (!Decoder) return;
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

// Knob and played part are set together, because KnobRelease reads the seek time back from the
// width of the played part.
void TPreviewPlayback::PlaceKnob(int64_t APts) {
    if (FDragging) return;
    const int left = Track.KnobLeft(APts, Duration);
    progress_button->SetLeft(left);
    progress_bar->SetWidth(left - Track.Left);
}

void TPreviewPlayback::Tick() {
    if (!Decoder) return;
    // The picture's time, for the knob; none when nothing was decoded or
    // the picture carries no time.
    int64_t pts = INT64_MIN;
    // A failed decode that is not the end of the file leaves time and knob alone, and the timer
    // tries again at its next tick.
    try {
        if (Decoder->Decode(-1)) {
            if (OnPicture) OnPicture();
            pts = Decoder->FrameInfo().PTS;
            if (pts != INT64_MIN) Label_ct->SetCaption(FormatMicrosecondsHMS(pts));
        } else if (Decoder->Eof()) {
            // Setting pts to the total takes the knob to the end of the track even when the last
            // picture's time fell short of it.
            Pause();
            Label_ct->SetCaption(Label_tt->Caption());
            pts = Duration;
        }
    } catch (const std::exception&) {
        shell::Beep();
    }
    if (OnStep) OnStep();
    if (pts != INT64_MIN) PlaceKnob(pts);
}

int TPreviewPlayback::KnobLeft() const {
    return progress_button->Left();
}

void TPreviewPlayback::KnobPress(int AScreenX) {
    FDragging = true;
    FDragX = AScreenX;
}

void TPreviewPlayback::KnobMove(int AScreenX) {
    if (!FDragging) return;
    // Moves by the distance since the last event, so the knob keeps the offset at which it was
    // gripped: a press at 500 and a move to 512 shift it by 12 pixels, unless Clamp stops it.
    const int left = Track.Clamp(progress_button->Left() + AScreenX - FDragX);
    progress_button->SetLeft(left);
    progress_bar->SetWidth(left - Track.Left);
    FDragX = AScreenX;
}

// A release without a drag does nothing, which covers a drag already dropped by StopDragging. The
// flag is cleared before the decoder is checked, so the drag ends without a decoder too.
void TPreviewPlayback::KnobRelease() {
    if (!FDragging) return;
    FDragging = false;
    if (!Decoder) return;
    const int64_t target = Track.TimeAt(progress_bar->Width(), Duration);
    try {
        // A failed seek skips the decode, and OnPicture runs only when both have succeeded.
        if (Decoder->Seek(target) && Decoder->Decode(-1) && OnPicture) OnPicture();
    } catch (const std::exception&) {
        shell::Beep();
    }
    if (OnStep) OnStep();
    // The decoder's current picture time (the target when it has none).
    const int64_t pts = Decoder->FrameInfo().Ready ? Decoder->FrameInfo().PTS : INT64_MIN;
    // The knob stays where it was dropped even if the picture's time differs from the target; the
    // next tick that has a time moves it.
    Label_ct->SetCaption(FormatMicrosecondsHMS(pts == INT64_MIN ? target : pts));
}

void TPreviewPlaybackForm::MakePlayback(ui::TForm* AForm, int ATrackTop, int APlayTop, std::function<void()> AOnPicture,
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
    FForm = AForm;
}

void TPreviewPlaybackForm::StopPreview() {
    FPlayback.Pause();
    FPlayback.StopDragging();
}

void TPreviewPlaybackForm::FinishPreview(int AResult) {
    FPlayback.Pause();
    shell::EndModal(FForm, AResult);
}

ui::TPaintBox* MakePreviewBox(QWidget* AForm, const char* AName, int ALeft, int ATop, int AWidth, int AHeight) {
    auto* box = new ui::TPaintBox(AForm);
    box->SetName(AName);
    box->SetBounds(ALeft, ATop, AWidth, AHeight);
    return box;
}

void PaintOnBlack(ui::TPaintBox* ABox, const plat::TBitmap& APicture) {
    ABox->Canvas().Brush.Color = 0;
    ABox->Canvas().FillRect(ui::Rect(0, 0, ABox->Width(), ABox->Height()));
    if (!APicture.Empty()) ABox->Canvas().Draw(0, 0, ui::BitmapImage(APicture));
}

void MakePreviewCaptions(QWidget* AForm, int ATop, int ABoxWidth, int AResultLeft, ui::TLabel*& ASource,
                         ui::TLabel*& AResult) {
    ASource = shell::MakeLabel(AForm, "Label2", 0, ATop, ABoxWidth, 22, 16, true, skin::TextQuiet);
    ASource->SetAlignment(ui::taCenter);
    AResult = shell::MakeLabel(AForm, "Label3", AResultLeft, ATop, ABoxWidth, 22, 16, true, skin::TextQuiet);
    AResult->SetAlignment(ui::taCenter);
}

// The thumb does not move by itself: AMove gets the screen x and the caller places the thumb. The
// track is made first so that the thumb, a later sibling, is stacked above it.
ui::TImage* MakeSliderThumb(QWidget* AForm, const char* AName, int ATrackLeft, int ATrackWidth, int AThumbLeft,
                            int ATop, std::function<void(int)> APress, std::function<void(int)> AMove,
                            std::function<void()> ARelease) {
    auto* track = new ui::TImage(AForm);
    track->Picture = shell::SkinPicture("edit_track_played");
    track->Stretch = true;
    // Nine pixels above, three of track and nine below centre the line on the 21-pixel thumb.
    track->SetBounds(ATrackLeft, ATop + 9, ATrackWidth, 3);
    auto* thumb = new ui::TImage(AForm);
    thumb->SetName(AName);
    thumb->Picture = shell::SkinPicture("edit_knob");
    thumb->Stretch = true;
    thumb->SetBounds(AThumbLeft, ATop, 21, 21);
    thumb->setCursor(Qt::PointingHandCursor);
    thumb->OnMouseDown = [thumb, APress = std::move(APress)](QObject*, ui::TMouseButton, ui::TShiftState, int x,
                                                             int y) { APress(thumb->mapToGlobal(QPoint(x, y)).x()); };
    thumb->OnMouseMove = [thumb, AMove = std::move(AMove)](QObject*, ui::TShiftState, int x, int y) {
        AMove(thumb->mapToGlobal(QPoint(x, y)).x());
    };
    thumb->OnMouseUp = [ARelease = std::move(ARelease)](QObject*, ui::TMouseButton, ui::TShiftState, int, int) {
        ARelease();
    };
    return thumb;
}

std::unique_ptr<TMycrop> StartRectangle(plat::TBitmap* ABox, int AWidth, int AHeight, ui::TPaintBox* ARepaint,
                                        plat::TBitmap* APicture, float x1, float y1, float x2, float y2) {
    auto engine = std::make_unique<TMycrop>(ABox, AWidth, AHeight);
    engine->OnChange = [ARepaint] { ARepaint->Invalidate(); };
    engine->OnBeep = [] { shell::Beep(); };
    engine->OnMessage = [](const std::string& m) { ShowPlainMessage(m); };
    engine->SetPic(APicture);
    // Four zeros stand for no stored rectangle. Otherwise all four values are set before CalcXY
    // works from them.
    if (x1 != 0 || y1 != 0 || x2 != 0 || y2 != 0) {
        engine->x1 = x1;
        engine->y1 = y1;
        engine->x2 = x2;
        engine->y2 = y2;
        engine->CalcXY();
    }
    engine->Draw();
    return engine;
}

// The lambdas refer to the caller's unique_ptr, not to the engine of the moment, so an engine
// replaced later is picked up and an empty pointer ignores the mouse. Both the pointer and ABox
// have to outlive the handlers.
void BindRectangleBox(ui::TPaintBox* AControl, const plat::TBitmap& ABox, const std::unique_ptr<TMycrop>& AEngine) {
    AControl->OnPaint = [AControl, &ABox](QObject*) { AControl->Canvas().Draw(0, 0, ui::BitmapImage(ABox)); };
    AControl->OnMouseDown = [&AEngine](QObject*, ui::TMouseButton, ui::TShiftState, int x, int y) {
        if (AEngine) AEngine->SetMouse(x, y, true);
    };
    AControl->OnMouseUp = [&AEngine](QObject*, ui::TMouseButton, ui::TShiftState, int x, int y) {
        if (AEngine) AEngine->SetMouse(x, y, false);
    };
}

// The copy goes to a local picture first: a failed one leaves APicture as it was, and the canvas
// lock is held only for the assignment, not for the decoder's copy.
void TakeRectanglePicture(TDIZuzoziv* ADecoder, plat::TBitmap& APicture, TMycrop* AEngine) {
    plat::TBitmap picture;
    if (!ADecoder->CopyToBitmap(&picture) || picture.Empty()) return;
    {
        plat::TCanvasLock lock(APicture.Canvas());
        APicture.Assign(picture);
        APicture.SetPixelFormat(plat::pf24bit);
    }
    if (AEngine) AEngine->SetPic(&APicture);
}

// Qt's SizeFDiagCursor runs from top left to bottom right, SizeBDiagCursor from bottom left to top
// right. Default and any value without a case give the arrow.
Qt::CursorShape RectangleCursor(TCropCursor ACursor) {
    switch (ACursor) {
    case TCropCursor::SizeNWSE:
        return Qt::SizeFDiagCursor;
    case TCropCursor::SizeNESW:
        return Qt::SizeBDiagCursor;
    case TCropCursor::SizeWE:
        return Qt::SizeHorCursor;
    case TCropCursor::SizeNS:
        return Qt::SizeVerCursor;
    case TCropCursor::SizeAll:
        return Qt::SizeAllCursor;
    case TCropCursor::Default:
        break;
    }
    return Qt::ArrowCursor;
}

} // namespace editing
