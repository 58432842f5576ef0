// The rotate and flip window: a quarter turn either way and mirrors
// left-right and top-bottom for one task item, with the source and the
// result side by side and a preview that plays and seeks on the converter's
// decoder.
//
// The converter opens the item's file in its decoder, decodes the first
// picture and shows the window modally through ShowRotate (the window fits
// that picture itself, as every later picture, so a small source keeps one
// size before and during playback). The four toggles hold the choice: the
// two turns exclude each other. OK writes cw90 (90 clockwise, -90 counter-
// clockwise), hflip and vflip into the item; Cancel and the close cross ask
// "string_0096" only when a toggle was clicked since the opening (OK there
// saves), and otherwise leave the item as it was. Closing pauses the
// preview. The result preview never changes the source picture.
//
// Main thread only; the decoder is only read while the window shows.
#pragma once

#include "controls/KelpButton.h"
#include "controls/KelpButtonXP.h"
#include "editing/PreviewPlayback.h"
#include "platform/Bitmap.h"
#include "shell/SkinnedForm.h"

#include <cstdint>

struct TDVDItem;
class TDIZuzoziv;

namespace editing {

class TForm_rotate : public shell::TSkinnedForm, public TPreviewPlaybackForm {
public:
    TForm_rotate();

    ui::TImage* imgBack;
    ui::TLabel* Label1;                     // the item's file name
    ui::TLabel* Label2;                     // "Original"
    ui::TLabel* Label3;                     // "Preview"
    ui::TLabel* Label4;                     // source size caption
    ui::TLabel* Label5;                     // output size caption
    ui::TLabel* Label6;                     // the toggles' caption
    ui::TLabel* Label7;                     // source size
    ui::TLabel* Label8;                     // output size
    ui::TPaintBox* PaintBox1;               // source preview
    ui::TPaintBox* PaintBox2;               // result preview
    controls::TKelpButtonXP* KelpButtonXP1; // a quarter turn counter-clockwise
    controls::TKelpButtonXP* KelpButtonXP2; // a quarter turn clockwise
    controls::TKelpButtonXP* KelpButtonXP3; // mirror left-right
    controls::TKelpButtonXP* KelpButtonXP4; // mirror top-bottom
    controls::TKelpButtonXP* setok;
    controls::TKelpButtonXP* setcancel;
    controls::TKelpButton* KelpButton2; // close cross

    // The item and the decoder the window works on while it shows.
    TDVDItem* Item = nullptr;
    TDIZuzoziv* Decoder = nullptr;

    // The current source picture fitted into the source box, and the size
    // of the last decoded picture before fitting.
    plat::TBitmap RotatePreviewBitmap{0, 0, plat::pf24bit};
    int32_t RotatePreviewWidth = 0;
    int32_t RotatePreviewHeight = 0;
    // A toggle was clicked since the window opened.
    bool RotateChanged = false;

    // Takes the item's values and the first picture (called before showing).
    void Open(TDVDItem& AItem, TDIZuzoziv* ADecoder, const plat::TBitmap& AFirstPicture);
    // After the window's modal loop: the item and the decoder let go.
    void EndOpening();
    void ApplyTexts();

    // The preview's angle and mirrors from the toggles (preview sign: 90
    // counter-clockwise).
    int PreviewAngleFromButtons() const;
    // The result preview (WORK) into PaintBox2, and the size labels.
    void UpdateResult();
    const plat::TBitmap& ResultPicture() const { return FResult; }

    void KelpButtonXP1Click();
    void KelpButtonXP2Click();
    void KelpButtonXP3Click();
    void KelpButtonXP4Click();
    void setokClick();
    void setcancelClick();

    static constexpr int FormWidth = 1000, FormHeight = 580;
    static constexpr int BoxWidth = 494, BoxHeight = 278, BoxTop = 53, ResultLeft = 506;
    static constexpr int TrackTop = 372;

private:
    void TakeDecodedPicture();

    plat::TBitmap FResult{0, 0, plat::pf24bit};
};

extern TForm_rotate* Form_rotate;

// Opens the window modally for the item with the first decoded picture; the
// decoder (the converter's, with the item's file open) plays the preview.
// The modal result (ui::mrOk, ui::mrCancel; ui::mrNone without the window).
int ShowRotate(TDVDItem& AItem, TDIZuzoziv* ADecoder, const plat::TBitmap& AFirstPicture);

} // namespace editing
