// The crop window: the part of one task item's picture the output keeps, as
// a rectangle on the fitted source preview (the crop rectangle engine),
// free or at a fixed ratio from the aspect button's list, moved by mouse,
// by the one-pixel arrows or by typing its width and height in source
// pixels, with the cropped result beside it and a preview that plays and
// seeks on the converter's decoder.
//
// The converter opens the item's file in its decoder, decodes the first
// picture and shows the window modally through ShowCrop. Every opening
// starts a new engine on that picture: the whole picture selected, or the
// item's stored rectangle (csx1..csy2) when it has one. The size boxes are
// written by the window under CropEditLock (set, write, clear), so only the
// user's typing reaches SetWidth and SetHeight. A typed size applies when
// its box is left or Return is pressed, clamped to the picture, and the
// boxes then show the size applied; ratios and arrows keep the rectangle
// inside the picture (the engine's limits).
//
// OK stores the rectangle (editing/core/CropValues StoreCrop: Crop only when
// it removes part of the picture). Cancel and the close cross close at once
// when the rectangle equals the stored one and otherwise ask "string_0096"
// (OK there saves). Closing pauses the preview and frees the engine.
//
// Main thread only; the decoder is only read while the window shows.
#pragma once

#include "controls/KelpButton.h"
#include "controls/KelpButtonXP.h"
#include "controls/PopupListMenu.h"
#include "editing/core/Mycrop.h"
#include "editing/PreviewPlayback.h"
#include "platform/Bitmap.h"
#include "shell/SkinnedForm.h"

#include <QMetaObject>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct TDVDItem;
class TDIZuzoziv;

namespace editing {

class TForm_crop : public shell::TSkinnedForm, public TPreviewPlaybackForm {
public:
    TForm_crop();
    ~TForm_crop() override;

    ui::TImage* imgBack;
    ui::TLabel* Label1;                    // the item's file name
    ui::TLabel* Label2;                    // "Original"
    ui::TLabel* Label3;                    // "Preview"
    ui::TLabel* Label4;                    // the size boxes' caption
    ui::TLabel* Label5;                    // the source size's caption
    ui::TLabel* Label6;                    // the arrows' caption
    ui::TLabel* Label7;                    // the source size, "W * H"
    ui::TLabel* Label8;                    // the help link
    ui::TPaintBox* PaintBox1;              // source preview with the rectangle
    ui::TPaintBox* PaintBox2;              // the selected pixels, fitted
    controls::TKelpButtonXP* RadioButton1; // free rectangle
    controls::TKelpButtonXP* RadioButton2; // fixed ratio
    controls::TKelpButtonXP* aspect_button;
    ui::TEdit* Edit1;                       // width in source pixels
    ui::TEdit* Edit2;                       // height in source pixels
    controls::TKelpButtonXP* KelpButtonXP1; // left
    controls::TKelpButtonXP* KelpButtonXP2; // up
    controls::TKelpButtonXP* KelpButtonXP3; // right
    controls::TKelpButtonXP* KelpButtonXP4; // down
    controls::TKelpButtonXP* setok;
    controls::TKelpButtonXP* setcancel;
    controls::TKelpButton* KelpButton2; // close cross
    std::unique_ptr<controls::TPopupListMenu> PopupMenu;

    // The item and the decoder the window works on while it shows.
    TDVDItem* Item = nullptr;
    TDIZuzoziv* Decoder = nullptr;

    // The current source picture, the engine on it (from the opening to the
    // close) and the window's own writes into the size boxes.
    plat::TBitmap CropPreviewBitmap{0, 0, plat::pf24bit};
    std::unique_ptr<TMycrop> CropEngine;
    bool CropEditLock = false;
    std::vector<std::string> CropAspectChoices;

    // Takes the item's values and the first picture (called before showing).
    void Open(TDVDItem& AItem, TDIZuzoziv* ADecoder, const plat::TBitmap& AFirstPicture);
    // After the window's modal loop: the item and the decoder let go, the engine freed.
    void EndOpening();
    void ApplyTexts();

    // The ratio a drag keeps now (0: free).
    float DragRatio() const;
    // The size boxes from the engine, under CropEditLock.
    void WriteSizes();
    // The result preview from the engine's selection.
    void UpdateResult();
    const plat::TBitmap& ResultPicture() const { return FResult; }
    const plat::TBitmap& BoxPicture() const { return FBox; }

    void RadioButton1Click();
    void RadioButton2Click();
    void aspect_buttonClick();
    void onSetClick(int AIndex);
    void Edit1Change();
    void Edit2Change();
    void ApplyTypedSize(bool AWidth);
    // The size boxes' "entered" connections, undone before the boxes go
    // (a box losing focus as it is destroyed must not reach this window).
    QMetaObject::Connection FEdit1Done, FEdit2Done;
    void ArrowClick(int AMode);
    void PaintBox1MouseMove(int X, int Y);
    void setokClick();
    void setcancelClick();

    static constexpr int FormWidth = 1000, FormHeight = 580;
    static constexpr int BoxWidth = 494, BoxHeight = 278, BoxTop = 53, ResultLeft = 506;
    static constexpr int TrackTop = 372;

private:
    void RadioClick(controls::TKelpButtonXP* AChosen);
    void TakeDecodedPicture();

    plat::TBitmap FBox{BoxWidth, BoxHeight, plat::pf24bit}; // the engine's canvas
    plat::TBitmap FResult{0, 0, plat::pf24bit};
};

extern TForm_crop* Form_crop;

// Opens the window modally for the item with the first decoded picture; the
// decoder (the converter's, with the item's file open) plays the preview.
// The modal result (ui::mrOk, ui::mrCancel; ui::mrNone without the window).
int ShowCrop(TDVDItem& AItem, TDIZuzoziv* ADecoder, const plat::TBitmap& AFirstPicture);

} // namespace editing
