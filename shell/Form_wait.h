// The wait window, shown (modeless, or modal by callers that must block)
// while a long step runs: a title, a message, one status line, a thin
// progress bar, a looping animation of 160 pictures and a Cancel button.
//
// The animation runs from one main-thread timer (38 ms a picture): Show
// starts it at picture 0, Close stops it, and showing again restarts the
// same timer, so there is never more than one animation. Steps that keep the
// main thread busy must let its events run (ProcessMessages) for the
// animation to move.
//
// Cancel stops the animation with the system's beep and says on the status
// line that the step goes on to its end; the window stays until its caller
// closes it. Callers that can stop their work read Cancelled() or set
// OnCancel.
#pragma once

#include "shell/ShellWindows.h"

namespace shell {

class Tform_wait : public TSkinnedForm {
public:
    Tform_wait();

    ui::TImage* imgBack;
    ui::TLabel* Label1; // title
    ui::TLabel* Label2; // message, word-wrapped
    ui::TLabel* Label3; // one centred status line
    ui::TImage* progress_bar;
    controls::TKelpButtonXP* setcancel;
    controls::TKelpButtonXP* setok; // hidden
    ui::TPaintBox* PaintBox1;
    ui::TImageList ImageList1{FrameWidth, FrameHeight};
    ui::TTimer* AnimationTimer;

    // The wait window's back window (callers may make it stay on top).
    Tmain_back* WaitBackForm() const { return BackForm(); }

    // The picture shown now and whether the animation runs.
    int Frame() const { return FFrame; }
    bool Animating() const { return AnimationTimer->Enabled(); }
    // Cancel was pressed since the last Show.
    bool Cancelled() const { return FCancelled; }
    ui::TNotifyEvent OnCancel;
    // Called after each step of the animation with the new picture.
    std::function<void(int frame)> OnFrame;

    void ApplyTexts();
    // Shows the window (as Show) with another message than its own: Show
    // puts "string_0081" into Label2, so the message is set after it.
    void ShowWithMessage(const std::string& AText);

    static constexpr int FrameCount = 160, FrameWidth = 254, FrameHeight = 54, FrameMs = 38;
    static constexpr int ProgressLeft = 33, ProgressWidth = 457;

private:
    void DoShow();
    void Step();
    int FFrame = 0;
    bool FCancelled = false;
};

extern Tform_wait* form_wait;

} // namespace shell
