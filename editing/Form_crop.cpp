/*
 * Each way of changing the crop rectangle (mouse, arrows, typed sizes, ratio) goes through a call
 * on CropEngine, after which WriteSizes copies the engine's size into the edits and UpdateResult
 * refits the selected pixels for the right-hand box. The engine is thus the holder of the
 * rectangle, and the edits and FResult are derived from it. It is created in Open and freed at the
 * close, so the handlers test it before use. Playback puts its pictures into the same bitmap the
 * engine was started on. OK writes the engine's rectangle into the item before the window is
 * finished.
 */
#include "editing/Form_crop.h"

#include "editing/core/CropValues.h"
#include "media/FFDecode.h"
#include "platform/qt/SkinStyle.h"
#include "shell/Form_tip.h"
#include "shell/Language.h"
#include "shell/ShellWindows.h"
#include "shell/model/MyType.h"
#include "shell/model/SystemServices.h"
#include "shell/model/ViewHelpers.h"

#include <QCursor>
#include <QLineEdit>

#include <algorithm>
#include <exception>

namespace editing {

TForm_crop* Form_crop = nullptr;

namespace {

// The ratio, size and arrow controls are placed relative to this, so a change moves them together;
// the help link and the OK and Cancel buttons hang from FormHeight instead.
constexpr int PanelTop = 404;

controls::TKelpButtonXP* MakeRadio(TForm_crop* f, const char* name, int l, int t) {
    auto* b = new controls::TKelpButtonXP(f);
    b->SetName(name);
    b->SetPicture(shell::SkinPicture("crop_radio_strip"));
    b->SetBounds(l, t, 200, 28);
    b->SetDownCheck(true); // shows its chosen frame; RadioClick keeps one of the pair chosen
    b->SetMYTextLeft_Space(30);
    b->SetMYTextTop_Space(4);
    b->SetMYTextSize(16);
    b->SetMYTextColor(shell::SkinColour(skin::TextMain));
    b->SetMYTextColor_Enter(shell::SkinColour(skin::TextMain));
    b->SetMYTextColor_Down(shell::SkinColour(skin::TextMain));
    b->SetAni(false);
    return b;
}

controls::TKelpButtonXP* MakeArrow(TForm_crop* f, const char* name, const char* strip, int l, int t) {
    auto* b = new controls::TKelpButtonXP(f);
    b->SetName(name);
    b->SetPicture(shell::SkinPicture(strip));
    b->SetBounds(l, t, 25, 25);
    b->SetAni(false);
    return b;
}

ui::TEdit* MakeEdit(TForm_crop* f, const char* name, int l, int t) {
    auto* e = new ui::TEdit(f);
    e->setObjectName(name);
    e->setGeometry(l, t, 76, 26);
    // Six characters hold at most 999999 as a decimal, well inside the int32_t that ApplyTypedSize
    // reads it into.
    e->setMaxLength(6);
    return e;
}

} // namespace

TForm_crop::TForm_crop() {
    const shell::TWindowFrame frame =
        shell::MakeWindowFrame(this, "Form_crop", FormWidth, FormHeight, "crop_imgback", 11, 900, 20);
    imgBack = frame.Back;
    Label1 = frame.Title;
    // A press on the bare background closes an open ratio list. The lambda reads PopupMenu when it
    // runs, so it can be bound before the menu is created further down.
    imgBack->OnMouseDown = [this](QObject*, ui::TMouseButton, ui::TShiftState, int, int) { PopupMenu->closemenu(); };

    // The order here becomes the order of the menu's rows, and onSetClick picks the ratio by its
    // index in this vector.
    for (const char* c : kCropAspectChoices)
        CropAspectChoices.emplace_back(c);

    KelpButton2 = shell::MakeCloseButton(this, FormWidth - 40, 6);
    KelpButton2->OnClick = [this](QObject*) { setcancelClick(); };

    PaintBox1 = MakePreviewBox(this, "PaintBox1", 0, BoxTop, BoxWidth, BoxHeight);
    BindRectangleBox(PaintBox1, FBox, CropEngine);
    PaintBox1->OnMouseMove = [this](QObject*, ui::TShiftState, int x, int y) { PaintBox1MouseMove(x, y); };
    PaintBox2 = MakePreviewBox(this, "PaintBox2", ResultLeft, BoxTop, BoxWidth, BoxHeight);
    // Painting only puts FResult on screen; a changed selection shows after UpdateResult has
    // refitted it.
    PaintBox2->OnPaint = [this](QObject*) { PaintOnBlack(PaintBox2, FResult); };

    MakePreviewCaptions(this, BoxTop + BoxHeight + 6, BoxWidth, ResultLeft, Label2, Label3);

    // The time labels, play and pause, the track with its knob.
    MakePlayback(
        this, TrackTop, TrackTop - 12, [this] { TakeDecodedPicture(); },
        [this] {
            // The engine redraws before its selection is refitted, the same order as in a mouse
            // move.
            if (CropEngine) CropEngine->Draw();
            UpdateResult();
        });

    // The panel: the ratio choice, the sizes, the arrows.
    RadioButton1 = MakeRadio(this, "RadioButton1", 40, PanelTop + 14);
    RadioButton1->OnClick = [this](QObject*) { RadioButton1Click(); };
    RadioButton2 = MakeRadio(this, "RadioButton2", 40, PanelTop + 58);
    RadioButton2->OnClick = [this](QObject*) { RadioButton2Click(); };
    aspect_button = shell::MakeDialogButton(this, "aspect_button", "crop_aspect_strip");
    aspect_button->SetBounds(250, PanelTop + 58, 110, 28);
    aspect_button->SetBold(false);
    aspect_button->SetMYTextSize(15);
    // Matches the free rectangle that Open chooses; RadioClick enables the button with the fixed
    // ratio.
    aspect_button->SetEnabled(false);
    aspect_button->OnClick = [this](QObject*) { aspect_buttonClick(); };

    Label4 = shell::MakeLabel(this, "Label4", 400, PanelTop + 17, 170, 24, 16, false, skin::TextQuiet);
    Edit1 = MakeEdit(this, "Edit1", 575, PanelTop + 15);
    // A typed size applies when the box is left or Return is pressed.
    FEdit1Done = QObject::connect(Edit1, &QLineEdit::editingFinished, Edit1, [this] { Edit1Change(); });
    Edit2 = MakeEdit(this, "Edit2", 665, PanelTop + 15);
    FEdit2Done = QObject::connect(Edit2, &QLineEdit::editingFinished, Edit2, [this] { Edit2Change(); });
    Label5 = shell::MakeLabel(this, "Label5", 400, PanelTop + 61, 170, 24, 16, false, skin::TextQuiet);
    Label7 = shell::MakeLabel(this, "Label7", 575, PanelTop + 61, 170, 24, 16, true, skin::TextMain);

    Label6 = shell::MakeLabel(this, "Label6", 770, PanelTop + 8, 200, 22, 15, false, skin::TextQuiet);
    // The arrows form a cross: left and right stand 28 to either side of the middle column, which
    // leaves 3 pixels beside a 25 pixel button, and half way (22 of 44) between up and down. The
    // engine's modes as wired here are 0 up, 1 down, 2 left and 3 right.
    const int ax = 850, ay = PanelTop + 32;
    KelpButtonXP1 = MakeArrow(this, "KelpButtonXP1", "crop_left_strip", ax - 28, ay + 22);
    KelpButtonXP1->OnClick = [this](QObject*) { ArrowClick(2); };
    KelpButtonXP2 = MakeArrow(this, "KelpButtonXP2", "crop_up_strip", ax, ay);
    KelpButtonXP2->OnClick = [this](QObject*) { ArrowClick(0); };
    KelpButtonXP3 = MakeArrow(this, "KelpButtonXP3", "crop_right_strip", ax + 28, ay + 22);
    KelpButtonXP3->OnClick = [this](QObject*) { ArrowClick(3); };
    KelpButtonXP4 = MakeArrow(this, "KelpButtonXP4", "crop_down_strip", ax, ay + 44);
    KelpButtonXP4->OnClick = [this](QObject*) { ArrowClick(1); };

    Label8 = shell::MakeLinkLabel(this, "Label8", 40, FormHeight - 44, 420);
    Label8->OnClick = [](QObject*) { OpenWebAddress(shell::GetLanText("string_0725")); };

    const shell::TOkCancelButtons buttons = shell::MakeOkCancelButtons(
        this, FormWidth - 2 * 130 - 60, FormWidth - 130 - 40, FormHeight - 50, [this] { setokClick(); },
        [this] { setcancelClick(); });
    setok = buttons.Ok;
    setcancel = buttons.Cancel;

    PopupMenu = std::make_unique<controls::TPopupListMenu>(this);
    PopupMenu->Toggle = true;

    OnShow = [this](QObject*) {
        ApplyTexts();
        shell::ShowOverConverter(this);
    };
    OnClose = [this](QObject*, ui::TCloseAction&) {
        // Playback stops before the engine goes, because its callbacks draw with the engine and
        // read its selection. EndOpening resets the engine again, which does nothing on an empty
        // pointer.
        StopPreview();
        PopupMenu->closemenu();
        CloseBackForm();
        CropEngine.reset();
    };
    KeepTextsApplied([this] { ApplyTexts(); });
}

TForm_crop::~TForm_crop() {
    // The edits are children of the window, so they are destroyed by the base class after this
    // body and after the members. Their connections would last until then and could call a handler
    // that reads a CropEngine already destroyed.
    QObject::disconnect(FEdit1Done);
    QObject::disconnect(FEdit2Done);
}

void TForm_crop::ApplyTexts() {
    static const shell::TLanRow rows[] = {
        {shell::lrButton, "setok", nullptr},
        {shell::lrButton, "setcancel", nullptr},
        {shell::lrLabel, "Label2", "string_0331"},
        {shell::lrLabel, "Label3", "string_0332"},
        {shell::lrLabel, "Label4", "string_0333"},
        {shell::lrLabel, "Label5", "string_0334"},
        {shell::lrButtonKey, "RadioButton1", "string_0335"},
        {shell::lrButtonKey, "RadioButton2", "string_0336"},
        {shell::lrLabel, "Label6", "string_0337"},
        {shell::lrLabel, "Label8", "string_0693"},
    };
    shell::ApplyLanRows(this, rows);
    // The aspect button names its first state; a chosen ratio stays.
    if (aspect_button->MYText().find(':') == std::string::npos)
        aspect_button->SetMYText(shell::GetLanText("string_0004"));
}

// Whatever the engine and the playback read is set before they start: the engine keeps working on
// CropPreviewBitmap by address, and the picture callback uses Decoder.
void TForm_crop::Open(TDVDItem& AItem, TDIZuzoziv* ADecoder, const plat::TBitmap& AFirstPicture) {
    Item = &AItem;
    Decoder = ADecoder;
    Label1->SetCaption(AItem.S_file);
    CropPreviewBitmap.Assign(AFirstPicture);
    CropPreviewBitmap.SetPixelFormat(plat::pf24bit);

    // A new engine for every opening: the whole picture, or the stored
    // rectangle.
    CropEngine = StartRectangle(&FBox, BoxWidth, BoxHeight, PaintBox1, &CropPreviewBitmap, AItem.csx1, AItem.csy1,
                                AItem.csx2, AItem.csy2);
    FPlayback.Start(ADecoder, AItem.FDuration);
    Label7->SetCaption(std::to_string(AItem.S_WIDTH) + " * " + std::to_string(AItem.S_HEIGHT));
    WriteSizes();
    // Each opening starts free, so DragRatio gives 0 even if the aspect button still shows a ratio
    // from the last opening.
    RadioClick(RadioButton1);
    UpdateResult();
}

// Overwrites whatever stands in the boxes, including typing that has not been applied yet.
void TForm_crop::WriteSizes() {
    if (!CropEngine) return;
    CropEditLock = true;
    Edit1->SetText(std::to_string(CropEngine->OutW));
    Edit2->SetText(std::to_string(CropEngine->OutH));
    CropEditLock = false;
}

void TForm_crop::UpdateResult() {
    // With no engine, or when the fitting reports failure, FResult is emptied, so the box does not
    // go on showing an earlier selection.
    if (!CropEngine || !FitBitmapIntoBox(CropEngine->SelectBmp, FResult, BoxWidth, BoxHeight)) FResult.SetSize(0, 0);
    PaintBox2->Invalidate();
}

// The button's caption is itself the stored choice; no other field holds the ratio. The radio
// decides first, so a ratio left in the caption has no effect while the rectangle is free.
float TForm_crop::DragRatio() const {
    return RadioButton2->Down() ? CropRatioOf(aspect_button->MYText()) : 0.0f;
}

// --- the ratio ---------------------------------------------------------------------

void TForm_crop::RadioClick(controls::TKelpButtonXP* AChosen) {
    // Both buttons are set from the one argument, so the pair stays exclusive whatever the click
    // did to the pressed button.
    RadioButton1->SetDown(AChosen == RadioButton1);
    RadioButton2->SetDown(AChosen == RadioButton2);
    if (RadioButton2->Down()) {
        aspect_button->SetEnabled(true);
        if (CropEngine && CropEngine->SetAspect(aspect_button->MYText())) WriteSizes();
        UpdateResult();
    } else {
        // Going back to free leaves the rectangle as it is; only the next drags are no longer held
        // to the ratio.
        aspect_button->SetEnabled(false);
        PopupMenu->closemenu();
    }
}

void TForm_crop::RadioButton1Click() {
    RadioClick(RadioButton1);
}

void TForm_crop::RadioButton2Click() {
    RadioClick(RadioButton2);
}

void TForm_crop::aspect_buttonClick() {
    const controls::TPopupMenuPictures& pics = controls::PopupMenuPictures();
    // The list opens above its button, three rows up. With the fallback height of 31 its top is
    // 462 - 3 * 31 = 369.
    const int rowHeight = pics.Image_menu.Height() > 0 ? pics.Image_menu.Height() : 31;
    PopupMenu->makeMenu(CropAspectChoices, pics.Image_menu, pics.Image_menu, pics.Image_menu, aspect_button->Left(),
                        aspect_button->Top() - 3 * rowHeight, aspect_button->Width(), 3, 20,
                        [this](QObject* s) { onSetClick(int(static_cast<ui::TControl*>(s)->Tag)); });
    // The list may not be open after makeMenu, so that is tested before its scroll bar is touched.
    if (PopupMenu->IsOpen() && PopupMenu->ScrollBar->Visible()) SetWheelScrollBar(PopupMenu->ScrollBar);
}

void TForm_crop::onSetClick(int AIndex) {
    // AIndex is a copy of the row's Tag, so nothing here needs the row once the menu is closed.
    PopupMenu->closemenu();
    if (AIndex < 0 || AIndex >= int(CropAspectChoices.size())) return;
    // The caption changes first because DragRatio reads it: the next drag keeps the new ratio.
    aspect_button->SetMYText(CropAspectChoices[size_t(AIndex)]);
    if (CropEngine && CropEngine->SetAspect(CropAspectChoices[size_t(AIndex)])) WriteSizes();
    UpdateResult();
}

// --- the rectangle by mouse, arrows and typed sizes --------------------------------

void TForm_crop::PaintBox1MouseMove(int X, int Y) {
    if (!CropEngine) return;
    // Each move is passed on without the button state, and the ratio is looked up anew each time,
    // so a changed choice holds from the next move.
    CropEngine->Work(X, Y, DragRatio());
    CropEngine->Draw();
    PaintBox1->setCursor(RectangleCursor(CropEngine->cursor));
    WriteSizes();
    // During playback the refit is left to the playback's own callback, which spares one for each
    // mouse move.
    if (!Playing()) UpdateResult();
}

void TForm_crop::ArrowClick(int AMode) {
    if (!CropEngine) return;
    CropEngine->Move(AMode, 1);
    WriteSizes();
    UpdateResult();
}

// The typed size within the picture (at least the engine's smallest side);
// a text that is no number leaves the size as it was. The boxes then show
// the size applied.
void TForm_crop::ApplyTypedSize(bool AWidth) {
    if (CropEditLock || !CropEngine || !CropEngine->Bmp) return;
    // -1 stands for "no number", so a typed -1 also leaves the size alone, while other negative
    // numbers are clamped up to the least size.
    const int32_t v = CropIntOrDefault((AWidth ? Edit1 : Edit2)->Text(), -1);
    if (v != -1) {
        int32_t limit;
        {
            // The inner block releases the canvas before SetWidth or SetHeight runs.
            plat::TCanvasLock lock(CropEngine->Bmp->Canvas());
            limit = AWidth ? CropEngine->Bmp->Width() : CropEngine->Bmp->Height();
        }
        const int32_t least = int32_t(kCropMinSide);
        // Typing 5000 for a picture 1920 wide gives 1920. A picture smaller than kCropMinSide
        // lowers the floor to its own side, and a limit of 0 still gives an upper bound of 1, so
        // the lower bound does not pass the upper one, which std::clamp requires.
        const int32_t size = std::clamp(v, std::min(least, limit), std::max(limit, 1));
        if (AWidth ? CropEngine->SetWidth(size) : CropEngine->SetHeight(size)) UpdateResult();
    }
    WriteSizes();
}

void TForm_crop::Edit1Change() {
    ApplyTypedSize(true);
}

void TForm_crop::Edit2Change() {
    ApplyTypedSize(false);
}

// --- playback ------------------------------------------------------------------------

void TForm_crop::TakeDecodedPicture() {
    TakeRectanglePicture(Decoder, CropPreviewBitmap, CropEngine.get());
}

// --- OK and Cancel -------------------------------------------------------------------

void TForm_crop::setokClick() {
    // Stored before finishing, since the close handler frees the engine.
    if (Item && CropEngine) StoreCrop(*CropEngine, *Item);
    FinishPreview(ui::mrOk);
}

void TForm_crop::setcancelClick() {
    // The comparison is with the item's stored values, not a "changed" flag, so a rectangle moved
    // away and back counts as unchanged. Without an item or an engine there is nothing to ask
    // about.
    shell::CancelEditing(
        Item && CropEngine && !CropEqualsStored(*CropEngine, *Item), [this] { setokClick(); },
        [this] { FinishPreview(ui::mrCancel); });
}

void TForm_crop::EndOpening() {
    // Both pointers are borrowed from the caller, so they are dropped and not deleted.
    Item = nullptr;
    Decoder = nullptr;
    CropEngine.reset();
}

int ShowCrop(TDVDItem& AItem, TDIZuzoziv* ADecoder, const plat::TBitmap& AFirstPicture) {
    return ShowPreviewForm(Form_crop, AItem, ADecoder, AFirstPicture);
}

} // namespace editing
