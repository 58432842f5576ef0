// The picture strip of the skinned buttons (the program's controls and the
// farewell program's button): one picture holding four equal frames side by
// side (0 normal, 1 hover, 2 down or ticked, 3 disabled), and the
// cross-fade from the normal to the hover frame run by a 10 ms timer.
//
// The fade's blend table is one constant table for the whole program
// (platform/BitmapBlend: entry [i][j + 255] = floor(i * j / 256) for
// i = 0..255, j = -255..255), not a copy per button: a menu of many rows
// would otherwise build it per row.
#pragma once

#include "platform/BitmapBlend.h"
#include "platform/Exceptions.h"
#include "platform/qt/Controls.h"

#include <cstdint>

namespace ui {

// "Can only modify an image if it contains a bitmap" and its kind.
class EInvalidOperation : public plat::Exception {
public:
    using plat::Exception::Exception;
};

// The shared blend table (platform/BitmapBlend): BlendTable()[i * 511 + (j + 255)].
using plat::BlendTable;
inline int32_t BlendEntry(int i, int j) {
    return BlendTable()[i * 511 + (j + 255)];
}

// Blends source into target in place, per byte of 24-bit rows: target +
// floor(level * (source - target) / 256). Both bitmaps are pf24bit of the
// same size.
using plat::AlphaBlend1;

class TPictureStripControl : public ui::TGraphicControl {
public:
    explicit TPictureStripControl(QWidget* parent);

    const ui::TPicture& Picture() const { return FPicture; }
    bool Ani() const { return FAni; }
    void SetAni(bool a) { FAni = a; }

    // Reader of the strip's canvas, for drawing into the picture. An empty
    // picture first becomes an empty bitmap of the control's size; a
    // picture that is not a bitmap raises EInvalidOperation.
    ui::TCanvas& GetCanvas();

    // One step of the cross-fade (the timer's handler).
    void anishow();

    // State of the fade, for the windows' code and tests.
    int Level() const { return FCount; }
    bool MouseEntered() const { return Fenter; }
    bool MouseLeft() const { return Fleave; }
    bool FadeRunning() const { return MYTIME.Enabled(); }

    int FrameWidth() const { return FPicture.Empty() ? 0 : FPicture.Width() / 4; }
    int FrameHeight() const { return FPicture.Empty() ? 0 : FPicture.Height(); }

    // Raised after the control's own drawing on entering and leaving.
    ui::TNotifyEvent OnMouseEnter, OnMouseLeave;

protected:
    // Copies frame k of the strip onto (0, 0, fw, fh) of a canvas.
    void DrawFrame(ui::TCanvas& c, int k);
    void DrawFrame(int k) { DrawFrame(Canvas(), k); }
    // Copies the picture in; when it has a positive size, the control takes
    // the size of one frame and the result is true.
    bool TakePicture(const ui::TPicture& value);
    // A press of a strip button: the fade stops and the mouse counts as
    // in; a check button (ADownCheck) toggles ADown. The frame to show: the
    // down frame, or the hover frame for a check button that came up.
    int PressedFrame(bool ADownCheck, bool& ADown);
    // A release: the fade stops and the mouse counts as in. The frame to
    // show: the hover frame, unless a check button stays down (AIndex).
    int ReleasedFrame(bool ADownCheck, bool ADown, int AIndex);
    void StartFade() { MYTIME.SetEnabled(true); }
    void StopFade() { MYTIME.SetEnabled(false); }
    // Called when the fade leaves 0..255 and its timer stops.
    virtual void FadeEnded() {}

    ui::TPicture FPicture;
    plat::TBitmap Fbmp1{0, 0, plat::pf24bit};
    plat::TBitmap Fbmp2{0, 0, plat::pf24bit};
    ui::TTimer MYTIME;
    bool FDrawing = false;
    bool FAni = false;
    int FCount = 0;
    bool Fenter = false;
    bool Fleave = false;

private:
    QImage FStripImage;
    ui::TCanvas FStripCanvas;
};

} // namespace ui
