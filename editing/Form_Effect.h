// The effects window: one of the 19 picture effects and four colour amounts
// (brightness, contrast, saturation, hue) for a region of one task item's
// picture, with the source (and its region rectangle) and the result side by
// side and a preview that plays and seeks on the converter's decoder.
//
// The result preview is the renderer's (editing/core EffectRenderer
// DrawEffect) on a copy of the region engine's box picture, so the source
// preview never changes (no hue builds up over slider moves) and the
// preview shows what the conversion's frames get. The window's own old film
// (editing/OldFilm) plays in the preview; when the film cannot be opened the
// "Old Film" effect is not offered (choosing it says why) and the program
// goes on.
//
// OK writes Effect_ID, the four amounts, the region (source pixels,
// fractions, box) and sets Effect only when the settings change the picture
// (an effect other than "None" or an amount other than 0), so after Reset or
// "None" with all amounts 0 the item has no effect again: no per-frame
// hook, stream copy possible, no effect icon. Cancel and the close cross ask
// "string_0096" only after a change (a slider, a grid click, a region
// drag or Reset).
//
// Main thread only; the decoder is only read while the window shows.
#pragma once

#include "controls/KelpButton.h"
#include "controls/KelpButtonXP.h"
#include "controls/KelpScrollBarXp.h"
#include "editing/core/EffectGrid.h"
#include "editing/core/EffectRenderer.h"
#include "editing/core/Mycrop.h"
#include "editing/PreviewPlayback.h"
#include "platform/Bitmap.h"
#include "shell/SkinnedForm.h"

#include <array>
#include <cstdint>
#include <memory>

struct TDVDItem;
class TDIZuzoziv;

namespace editing {

class TOldFilm;

class TForm_Effect : public shell::TSkinnedForm, public TPreviewPlaybackForm {
public:
    TForm_Effect();

    ui::TImage* imgBack;
    ui::TLabel* Label1;  // the item's file name
    ui::TLabel* Label2;  // "Original"
    ui::TLabel* Label3;  // "Preview"
    ui::TLabel* Label4;  // brightness amount
    ui::TLabel* Label5;  // contrast amount
    ui::TLabel* Label10; // saturation amount
    ui::TLabel* Label11; // hue amount
    ui::TLabel* Label6;  // the four captions
    ui::TLabel* Label7;
    ui::TLabel* Label8;
    ui::TLabel* Label9;
    ui::TLabel* Label12;      // the help link
    ui::TPaintBox* PaintBox1; // source preview with the region
    ui::TPaintBox* PaintBox2; // result preview
    ui::TScrollBox* ScrollBox1;
    ui::TPaintBox* PaintBox3; // the thumbnail grid
    controls::TKelpScrollBarXp* KelpScrollBarXp1;
    ui::TImage* BR_BUTTON;
    ui::TImage* CO_BUTTON;
    ui::TImage* SA_BUTTON;
    ui::TImage* HUE_BUTTON;
    controls::TKelpButtonXP* reset_button;
    controls::TKelpButtonXP* setok;
    controls::TKelpButtonXP* setcancel;
    controls::TKelpButton* KelpButton2;

    TDVDItem* Item = nullptr;
    TDIZuzoziv* Decoder = nullptr;

    plat::TBitmap EffectPreviewBitmap{0, 0, plat::pf24bit};
    std::unique_ptr<TMycrop> EffectRegion;
    int32_t SelectedEffect = efNone;
    bool EffectChanged = false;
    TEffectGrid Grid;

    // Opens the window's old film (false: the "Old Film" effect is off).
    bool OpenFilm(const std::string& AFile);
    bool FilmAvailable() const;

    void Open(TDVDItem& AItem, TDIZuzoziv* ADecoder, const plat::TBitmap& AFirstPicture);
    // After the window's modal loop: the item and the decoder let go, the region engine freed.
    void EndOpening();
    void ApplyTexts();
    // The settings the controls show now.
    TEffectSettings Settings() const;
    // The result preview from the region engine's box picture.
    void UpdateResult();
    const plat::TBitmap& ResultPicture() const { return FResult; }
    const plat::TBitmap& BoxPicture() const { return FBox; }
    const plat::TBitmap& Thumbnail(int AIndex) const { return FThumbs[size_t(AIndex)]; }

    // A slider (0 brightness, 1 contrast, 2 saturation, 3 hue): drags by
    // screen x.
    void SliderPress(int ASlider, int AScreenX);
    void SliderMove(int ASlider, int AScreenX);
    void SliderRelease();
    int Amount(int ASlider) const;
    ui::TImage* Thumb(int ASlider) const;

    void GridClick(int X, int Y);
    void reset_buttonClick();
    void setokClick();
    void setcancelClick();

    static constexpr int FormWidth = 1000, FormHeight = 580;
    static constexpr int BoxWidth = 494, BoxHeight = 278, BoxTop = 53, ResultLeft = 506;
    static constexpr int TrackTop = 364, GridLeft = 8, GridTop = 390, SliderTop = 396, SliderStep = 30;

private:
    void PaintGrid();
    void MakeThumbnails();
    void SetAmount(int ASlider, int AAmount);
    void TakeDecodedPicture();

    plat::TBitmap FBox{BoxWidth, BoxHeight, plat::pf24bit};
    plat::TBitmap FResult{BoxWidth, BoxHeight, plat::pf24bit};
    std::array<plat::TBitmap, efCount> FThumbs;
    std::unique_ptr<TOldFilm> FFilm;
    std::array<int, 4> FAmounts{};
    int FScrollPos = 0;
    bool FSliderDragging = false;
    int FDragX = 0;
};

extern TForm_Effect* Form_Effect;

// Opens the window modally for the item with the first decoded picture.
int ShowEffect(TDVDItem& AItem, TDIZuzoziv* ADecoder, const plat::TBitmap& AFirstPicture);

} // namespace editing
