// The frame every skinned window repeats: a borderless window whose look is
// its background picture, with rounded corners (5-pixel ellipses), its own
// back window with the shadow picture, kept 18 pixels up and left of it at
// every move, dragging by the background (and by any control bound to it),
// the back window hidden with the window, and wheel scrolling of a skinned
// scroll bar.
//
// Wheel: a turn towards the user (negative delta) moves the bar's position
// by +30, away by -30, while the bar is visible and its shown height is less
// than its maximum height. The direction is the sign of the delta (large
// positive deltas of fast or high-resolution wheels scroll away from the
// user as well). Each turn counts once, however many of the window's
// controls the toolkit offers it to.
#pragma once

#include "controls/KelpScrollBarXp.h"
#include "shell/MainBack.h"

#include <functional>

namespace shell {

class TSkinnedForm : public ui::TForm {
public:
    explicit TSkinnedForm(QWidget* owner = nullptr);
    ~TSkinnedForm() override;

    // Creation: rounded region and the back window with the named picture.
    // Raises EResNotFound when the picture does not exist.
    void CreateFrame(const std::string& backPicture);
    // Rounds the window's region to its current size.
    void SetRoundRegion();
    Tmain_back* BackForm() const { return FBack; }
    // Closes the back window (the window's OnClose: it goes with the window).
    void CloseBackForm();

    // Showing: the back window first, placed, then the window above it.
    void ShowFramed();
    // Moves the back window to the window's position less 18 on each axis.
    void AdjustBackFormPosition();

    // A press of any mouse button on the control drags the window.
    void BindDrag(ui::TControl* c);

    // The window's texts writer (one per window), run at every language
    // load from now until the window ends.
    void KeepTextsApplied(std::function<void()> apply);

    // The scroll bar the wheel drives (nullptr: none).
    void SetWheelScrollBar(controls::TKelpScrollBarXp* bar);
    // Applies one wheel turn (delta as the toolkit reports it).
    // A window with more than one bar routes the turn itself.
    virtual void WheelTurn(int delta);

    static constexpr int BackOffset = 18;
    static constexpr int WheelStep = 30;

protected:
    void Moved() override;
    void hideEvent(QHideEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    class TWheelFilter;
    Tmain_back* FBack = nullptr;
    controls::TKelpScrollBarXp* FWheelBar = nullptr;
    TWheelFilter* FWheel = nullptr;
    int FApplier = 0; // its language id (0: none)
};

} // namespace shell
