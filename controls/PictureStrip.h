// The picture strip shared by the skinned buttons: one picture holding four
// equal frames side by side (0 normal, 1 hover, 2 down or ticked, 3
// disabled), the cross-fade from the normal to the hover frame run by a
// 10 ms timer, and the blend table of the fade.
//
// The blend table is one constant table for the whole program (entry
// [i][j + 255] = floor(i * j / 256) for i = 0..255, j = -255..255), not a
// copy per button: a menu of many rows would otherwise build it per row.
#pragma once

#include "platform/BitmapBlend.h"
#include "platform/Exceptions.h"
#include "platform/qt/Controls.h"

#include <cstdint>

namespace controls {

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

// The strip buttons with a caption of their own font, colours and insets.
class TCaptionStripControl : public TPictureStripControl {
public:
    // Takes the picture; a picture of positive size also resets the fade
    // (level 0, mouse gone). Repaints.
    void SetPicture(const ui::TPicture& value);

    std::string MYText() const { return FMYText; }
    void SetMYText(const std::string& v) { FMYText = v; Invalidate(); }
    ui::TColor MYTextColor() const { return FMYTextColor; }
    void SetMYTextColor(ui::TColor v) { FMYTextColor = v; Invalidate(); }
    ui::TColor MYTextColor_Enter() const { return FMYTextColor_enter; }
    void SetMYTextColor_Enter(ui::TColor v) { FMYTextColor_enter = v; Invalidate(); }
    int MYTextSize() const { return FMYTextSize; }
    void SetMYTextSize(int v) { FMYTextSize = v; Invalidate(); }
    int MYTextLeft_Space() const { return FMYTextLeft_Space; }
    void SetMYTextLeft_Space(int v) { FMYTextLeft_Space = v; Invalidate(); }
    int MYTextTop_Space() const { return FMYTextTop_Space; }
    void SetMYTextTop_Space(int v) { FMYTextTop_Space = v; Invalidate(); }
    bool Bold() const { return FBold; }
    void SetBold(bool v) { FBold = v; Invalidate(); }
    bool TextCenter() const { return FCenter; }
    void SetTextCenter(bool v) { FCenter = v; Invalidate(); }
    std::string FontName() const { return FFontName; }
    void SetFontName(const std::string& v) { FFontName = v; Invalidate(); }

protected:
    TCaptionStripControl(QWidget* parent, bool bold, bool centre);
    // Sets the caption's font and colour on a canvas (transparent text
    // background) and returns the caption's measured size.
    QSize CaptionFont(ui::TCanvas& c, ui::TColor colour) const;
    // The caption's top-left corner for a measured size: centred with the
    // insets as offsets, or at the insets.
    QPoint CaptionOrigin(QSize measured) const;

    bool FBold, FCenter;
    std::string FFontName = "Arial";
    std::string FMYText;
    ui::TColor FMYTextColor = 0, FMYTextColor_enter = 0;
    int FMYTextSize = 18;
    int FMYTextLeft_Space = 0, FMYTextTop_Space = 0;
};

// What the strip buttons share over either strip control: the fade ends
// with the mouse's entering and leaving forgotten, and a press cancels it.
template <class TBase> class TStripButton : public TBase {
protected:
    using TBase::TBase;
    void FadeEnded() override {
        this->Fenter = false;
        this->Fleave = false;
    }
    void CancelFade() {
        this->StopFade();
        TStripButton::FadeEnded();
    }
};

} // namespace controls
