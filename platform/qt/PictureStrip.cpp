/*
 * Draws frames cut from one picture and fades between the first two on a timer. Each tick rebuilds
 * both frames, blends them at level FCount, draws the result and moves FCount by 10, up while
 * Fenter is set and down while Fleave is. Press and release stop the timer and return the frame
 * index, leaving the drawing to the caller.
 */
#include "platform/qt/PictureStrip.h"

namespace ui {

TPictureStripControl::TPictureStripControl(QWidget* parent) : TGraphicControl(parent), MYTIME(this) {
    MYTIME.SetEnabled(false);
    MYTIME.SetInterval(10);
    MYTIME.OnTimer = [this](QObject*) { anishow(); };
    BlendTable();
}

ui::TCanvas& TPictureStripControl::GetCanvas() {
    if (FPicture.Kind() == ui::TPicture::pkGraphic)
        throw EInvalidOperation("Can only modify an image if it contains a bitmap");
    if (FPicture.Kind() == ui::TPicture::pkEmpty) FPicture.NewBitmap(Width(), Height());
    // Taken afresh on each call because the bitmap may have been replaced since; kept in a member
    // because the canvas only points to it.
    FStripImage = ui::BitmapImage(*FPicture.Bitmap());
    FStripCanvas.SetTarget(&FStripImage);
    return FStripCanvas;
}

void TPictureStripControl::DrawFrame(ui::TCanvas& c, int k) {
    int fw = FrameWidth(), fh = FrameHeight();
    if (fw <= 0 || fh <= 0) return;
    c.CopyRect(ui::Rect(0, 0, fw, fh), FPicture.Image(), ui::Rect(k * fw, 0, (k + 1) * fw, fh));
}

bool TPictureStripControl::TakePicture(const ui::TPicture& value) {
    FPicture.Assign(value);
    if (FPicture.Width() <= 0 || FPicture.Height() <= 0) return false;
    SetBounds(Left(), Top(), FPicture.Width() / 4, FPicture.Height());
    return true;
}

void TPictureStripControl::anishow() {
    int w = Width(), h = Height();
    Fbmp1.SetSize(w, h);
    Fbmp2.SetSize(w, h);
    if (w <= 0 || h <= 0 || FrameWidth() <= 0) {
        StopFade();
        return;
    }
    QImage strip = FPicture.Image();
    {
        // Both frames are copied again on each tick, since the blend overwrites Fbmp1.
        QImage i1 = ui::BitmapImage(Fbmp1), i2 = ui::BitmapImage(Fbmp2);
        ui::TCanvas c1(&i1), c2(&i2);
        c1.CopyRect(ui::Rect(0, 0, w, h), strip, ui::Rect(0, 0, w, h));
        c2.CopyRect(ui::Rect(0, 0, w, h), strip, ui::Rect(w, 0, 2 * w, h));
    }
    if (Fenter) {
        AlphaBlend1(Fbmp2, Fbmp1, FCount);
        Canvas().Draw(0, 0, ui::BitmapImage(Fbmp1));
        FCount += 10;
    }
    if (Fleave) {
        AlphaBlend1(Fbmp2, Fbmp1, FCount);
        Canvas().Draw(0, 0, ui::BitmapImage(Fbmp1));
        FCount -= 10;
    }
    // Entering from 0 draws levels 0 to 250 and ends at 260; leaving from 255 draws 255 down to 5
    // and ends at -5.
    if (FCount >= 0 && FCount <= 255) return;
    if (Fenter) {
        // Level 255 still falls short of the hover frame (a byte of 100 blended towards 200 gives
        // 199), so the plain frame is drawn last.
        FCount = 255;
        DrawFrame(1);
    }
    if (Fleave) {
        FCount = 0;
        DrawFrame(0);
    }
    StopFade();
    FadeEnded();
}

int TPictureStripControl::PressedFrame(bool ADownCheck, bool& ADown) {
    StopFade();
    Fenter = true;
    Fleave = false;
    if (!ADownCheck) return 2;
    ADown = !ADown;
    return ADown ? 2 : 1;
}

int TPictureStripControl::ReleasedFrame(bool ADownCheck, bool ADown, int AIndex) {
    StopFade();
    Fenter = true;
    Fleave = false;
    return ADownCheck && ADown ? AIndex : 1;
}

} // namespace ui
