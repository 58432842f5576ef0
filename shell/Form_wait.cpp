/*
 * Shows a waiting window with a looping animation and a cancel button. Showing it resets the text,
 * the cancelled mark and the frame, then starts the timer; each tick moves to the next frame and
 * repaints. Cancelling only records the wish and tells the owner through OnCancel, so closing the
 * window is left to the owner.
 */
#include "shell/Form_wait.h"

#include "platform/qt/SkinStyle.h"
#include "shell/Language.h"

#include <QImage>

namespace shell {

Tform_wait* form_wait = nullptr;

Tform_wait::Tform_wait() {
    SetName("form_wait");
    SetClientSize(523, 364);
    SetColor(SkinColour(skin::Panel));

    imgBack = new ui::TImage(this);
    imgBack->SetName("imgBack");
    imgBack->SetBounds(0, 0, 523, 364);
    imgBack->Picture = SkinPicture("wait_imgback");
    BindDrag(imgBack);

    Label1 = MakeLabel(this, "Label1", 20, 11, 480, 24, 20, true, skin::TextMain);
    BindDrag(Label1);
    Label2 = MakeLabel(this, "Label2", 33, 62, 457, 57, 18, false, skin::TextMain);
    Label2->SetWordWrap(true);
    Label2->SetAlignment(ui::taCenter);

    PaintBox1 = new ui::TPaintBox(this);
    PaintBox1->SetName("PaintBox1");
    PaintBox1->SetBounds((523 - FrameWidth) / 2, 132, FrameWidth, FrameHeight);
    PaintBox1->OnPaint = [this](QObject*) { ImageList1.Draw(PaintBox1->Canvas(), 0, 0, FFrame); };

    progress_bar = new ui::TImage(this);
    progress_bar->SetName("progress_bar");
    progress_bar->Picture = SkinPicture("wait_progress");
    progress_bar->Stretch = true;
    // The bar starts with no width and closing sets it back to none; Stretch lets the picture fill
    // whatever width it is given.
    progress_bar->SetBounds(ProgressLeft, 204, 0, 4);

    Label3 = MakeLabel(this, "Label3", 33, 220, 457, 24, 16, false, skin::TextQuiet);
    Label3->SetAlignment(ui::taCenter);

    setcancel = MakeDialogButton(this, "setcancel");
    setcancel->SetBounds((523 - setcancel->Width()) / 2, 276, setcancel->Width(), setcancel->Height());
    setcancel->OnClick = [this](QObject*) {
        AnimationTimer->SetEnabled(false);
        Beep();
        // Set before OnCancel runs, so the handler already finds the cancelled state.
        FCancelled = true;
        Label3->SetCaption(GetLanText("WaitCancelled"));
        if (OnCancel) OnCancel(this);
    };
    setok = MakeDialogButton(this, "setok");
    setok->SetBounds(setcancel->Left(), setcancel->Top(), setok->Width(), setok->Height());
    setok->SetVisible(false);

    // The animation's pictures: one strip of FrameCount frames side by side.
    ui::TPicture strip = SkinPicture("wait_anim");
    QImage all = strip.Image();
    // Only whole frames are cut: a strip too narrow for FrameCount gives fewer pictures, and a
    // missing one gives none.
    for (int k = 0; k < FrameCount && !all.isNull() && (k + 1) * FrameWidth <= all.width(); ++k)
        ImageList1.Add(all.copy(k * FrameWidth, 0, FrameWidth, FrameHeight));

    AnimationTimer = new ui::TTimer(this);
    AnimationTimer->SetInterval(FrameMs);
    AnimationTimer->SetEnabled(false);
    AnimationTimer->OnTimer = [this](QObject*) { Step(); };

    OnShow = [this](QObject*) { DoShow(); };
    OnActivate = [this](QObject*) { BringToFront(); };
    OnClose = [this](QObject*, ui::TCloseAction&) {
        AnimationTimer->SetEnabled(false);
        progress_bar->SetWidth(0);
        Label3->SetCaption("");
        CloseBackForm();
    };
    KeepTextsApplied([this] { ApplyTexts(); });
}

void Tform_wait::ApplyTexts() {
    static const TLanRow rows[] = {
        {lrButton, "setok", nullptr},
        {lrButton, "setcancel", nullptr},
        {lrLabel, "Label1", "string_0080"},
        {lrLabel, "Label2", "string_0081"},
    };
    ApplyLanRows(this, rows);
}

void Tform_wait::ShowWithMessage(const std::string& AText) {
    Show();
    // Set after Show, because DoShow puts the standard text into Label2 and would overwrite the
    // message.
    Label2->SetCaption(AText);
}

void Tform_wait::DoShow() {
    SetLanLabel(Label2, "string_0081");
    Label3->SetCaption("");
    CenterOnConverterOrScreen(this);
    ShowBackOf(this);
    // The window is reused, so a cancel from the last wait must not count for this one.
    FCancelled = false;
    FFrame = 0;
    PaintBox1->Invalidate();
    // One timer for the one animation: a restart replaces the running one.
    AnimationTimer->SetEnabled(false);
    AnimationTimer->SetEnabled(true);
}

void Tform_wait::Step() {
    // Without pictures there is nothing to advance, and the remainder below would divide by zero.
    if (ImageList1.Count() == 0) return;
    // Wraps to the start: with 3 pictures the frames run 0, 1, 2, 0.
    FFrame = (FFrame + 1) % ImageList1.Count();
    PaintBox1->Invalidate();
    if (OnFrame) OnFrame(FFrame);
}

} // namespace shell
