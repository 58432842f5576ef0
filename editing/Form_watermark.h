// The watermark window: picture and text watermarks placed on a fitted
// preview of one task item's video; added, selected, moved, resized and
// turned with the mouse, faded and turned with the sliders, their text
// edited in the memo, deleted; the preview plays and seeks on the
// converter's decoder.
//
// The window edits the item's WaterMarkList itself (every change at once on
// the item's own watermarks). Open takes a snapshot of the list (a copy of
// every watermark); OK keeps the list; Cancel and the close cross put the
// snapshot back, asking "string_0096" first only when the list differs from
// it (OK there keeps the changes). So watermarks confirmed at an earlier
// opening are never lost by a Cancel.
//
// Geometry: the preview box is kWatermarkBoxWidth x kWatermarkBoxHeight
// (editing/core/MyWatermark); the source frame is letterboxed into it and
// WatermarkPreviewFit gives the scale and margins, which every new
// watermark takes and which a conversion computes again for its frame size
// (the same routine), so the output shows each watermark where the preview
// put it. New watermarks are placed at random inside the fitted picture
// (RandomWatermarkOrigin), never in the letterbox margin.
//
// Pictures load through the picture reader into temporaries
// (editing/core/PictureReader): a file that cannot be read, or is too
// small or too large, gets a message and changes nothing.
//
// Keys: Escape deselects; Delete deletes the selected watermark, but only
// when the memo does not have the focus (there it deletes a character).
//
// Main thread only; the decoder is only read while the window shows.
#pragma once

#include "controls/KelpButton.h"
#include "controls/KelpButtonXP.h"
#include "controls/PopupListMenu.h"
#include "editing/PreviewPlayback.h"
#include "editing/core/MyWatermark.h"
#include "editing/core/PictureReader.h"
#include "platform/Bitmap.h"
#include "shell/SkinnedForm.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct TDVDItem;
class TDIZuzoziv;
class QCursor;

namespace editing {

struct TWaterTextSettings;

class TForm_watermark : public shell::TSkinnedForm, public TPreviewPlaybackForm {
public:
    TForm_watermark();

    ui::TImage* imgBack;
    ui::TLabel* Label1;       // the item's file name
    ui::TLabel* Label2;       // picture watermark
    ui::TLabel* Label3;       // text watermark
    ui::TLabel* Label4;       // picture opacity
    ui::TLabel* Label5;       // picture angle
    ui::TLabel* Label6;       // text opacity
    ui::TLabel* Label7;       // text angle
    ui::TLabel* Label12;      // the help link
    ui::TPaintBox* PaintBox1; // the preview with all watermarks
    ui::TMemo* Memo1;
    ui::TPaintBox* ImageEnView1;            // the picture of the next picture watermark, fitted
    controls::TKelpButtonXP* KelpButtonXP1; // the add-picture menu
    controls::TKelpButtonXP* KelpButtonXP2; // add a picture watermark
    controls::TKelpButtonXP* KelpButtonXP3; // delete the picture watermark
    controls::TKelpButtonXP* KelpButtonXP4; // add a text watermark
    controls::TKelpButtonXP* KelpButtonXP5; // delete the text watermark
    controls::TKelpButtonXP* KelpButtonXP6; // text settings
    ui::TImage* alpha_image_button;
    ui::TImage* rotate_image_button;
    ui::TImage* alpha_text_BUTTON;
    ui::TImage* rotate_text_button;
    controls::TKelpButtonXP* setok;
    controls::TKelpButtonXP* setcancel;
    controls::TKelpButton* KelpButton2;
    std::unique_ptr<controls::TPopupListMenu> PopupMenu;

    TDVDItem* Item = nullptr;
    TDIZuzoziv* Decoder = nullptr;
    plat::TBitmap WatermarkPreviewBitmap{0, 0, plat::pf24bit};
    TWatermark* CurrentWatermark = nullptr;
    plat::TBitmap WatermarkPicture{0, 0, plat::pf24bit}, WatermarkMask{0, 0, plat::pf24bit};
    std::string WatermarkPicturePath;
    bool WatermarkChanged = false;
    bool WatermarkDragging = false;
    bool WatermarkTextLock = false;
    int WatermarkLastX = 0, WatermarkLastY = 0;
    // The preset folder (the program's "Example/").
    std::string PresetFolder;

    // The preview box and the fit of the item's frame into it: the
    // conversions compute the same fit (WatermarkPreviewFit) for their
    // frame size with these box sizes.
    static constexpr int BoxWidth = kWatermarkBoxWidth, BoxHeight = kWatermarkBoxHeight;
    static constexpr int BoxLeft = 248, BoxTop = 34;
    const TWatermarkFit& Fit() const { return FFit; }
    float WatermarkScaleX() const { return FFit.ScaleX; }
    float WatermarkScaleY() const { return FFit.ScaleY; }
    int WatermarkOffsetX() const { return FFit.OffsetX; }
    int WatermarkOffsetY() const { return FFit.OffsetY; }

    // Takes the item and the first picture, and the snapshot of its list
    // (called before showing).
    void Open(TDVDItem& AItem, TDIZuzoziv* ADecoder, const plat::TBitmap& AFirstPicture);
    void ApplyTexts();
    int Count() const;
    TWatermark* Watermark(int AIndex) const;
    // Whether the item's list differs from the snapshot of the opening.
    bool ListChanged() const;
    // The preview as drawn last (the fitted frame with every watermark).
    const plat::TBitmap& Preview() const { return FBox; }
    void UpdatePreview();

    // Reads a picture file into WatermarkPicture and WatermarkMask (both
    // left as they were unless it reads); a failure is told to the user.
    TPictureRead LoadPicAndMask(const std::string& AFileName);
    void SetPicturePath(const std::string& AFileName);
    void AddPictureWatermark();
    void AddTextWatermark();
    void DeleteCurrent();
    void Deselect();
    void KelpButtonXP1Click();
    void onSetClick(int AIndex);
    void KelpButtonXP6Click();
    void Memo1Change();
    // The text settings window's OK: the current text watermark takes them.
    void ApplyTextSettings(const TWaterTextSettings& ASettings);
    // Appends a symbol at the end of the memo's text.
    void AppendToMemo(const std::string& AText);

    void PreviewMouseDown(ui::TMouseButton AButton, int X, int Y);
    void PreviewMouseMove(int X, int Y);
    void PreviewMouseUp();
    void PreviewDblClick();
    // Keys as the window sees them first; whether the key was used.
    bool KeyDown(int AKey, bool AInMemo);

    // Slider 0 picture opacity, 1 picture angle, 2 text opacity, 3 text
    // angle: drags by screen x.
    ui::TImage* Thumb(int ASlider) const;
    void SliderPress(int ASlider, int AScreenX);
    void SliderMove(int ASlider, int AScreenX);
    void SliderRelease();
    static constexpr int PictureSliderLeft = 769, TextSliderLeft = 334;

    void setokClick();
    void setcancelClick();
    // After the modal loop: unless OK closed the window, the item's list
    // becomes the snapshot of the opening again; the window lets go of the
    // item and the decoder.
    void EndOpening();

    static constexpr int FormWidth = 1000, FormHeight = 580;
    static constexpr int TrackTop = 420;

private:
    class TKeyFilter;
    void Select(TWatermark* AWatermark);
    void PlaceThumbs();
    void UpdateDeleteButtons();
    void TakeDecodedPicture();
    void PaintPictureView();
    void Finish(int AResult);
    void RestoreSnapshot();
    void FreeSnapshot();
    bool FKeep = false;

    plat::TBitmap FBox{BoxWidth, BoxHeight, plat::pf24bit};
    plat::TBitmap FFitted{BoxWidth, BoxHeight, plat::pf24bit};
    plat::TBitmap FView{0, 0, plat::pf24bit}; // the picture view's picture
    TWatermarkFit FFit;
    static constexpr int32_t kWatermarkKeptInside = 12; // preview pixels kept on the picture
    void KeepPartInside(TWatermark& m);
    std::vector<std::unique_ptr<TWatermark>> FSnapshot;
    bool FSliderDragging = false;
    int FSliderX = 0;
    std::unique_ptr<TKeyFilter> FKeys;
    std::unique_ptr<QCursor> FRotateCursor;
};

extern TForm_watermark* Form_watermark;

// Opens the window modally for the item with the first decoded picture.
int ShowWatermark(TDVDItem& AItem, TDIZuzoziv* ADecoder, const plat::TBitmap& AFirstPicture);

} // namespace editing
