#include "editing/Form_rotate.h"

#include "editing/core/OutputGeometry.h"
#include "editing/core/RotatePictures.h"
#include "media/FFDecode.h"
#include "platform/qt/SkinStyle.h"
#include "shell/Form_tip.h"
#include "shell/Language.h"
#include "shell/ShellWindows.h"
#include "shell/model/MyType.h"
#include "shell/model/ViewHelpers.h"

#include <QCursor>

#include <exception>

namespace editing {

TForm_rotate* Form_rotate = nullptr;

namespace {

constexpr int ToggleTop = 426, ToggleWidth = 116, ToggleHeight = 84, ToggleGap = 16, ToggleLeft = 40;

controls::TKelpButtonXP* MakeToggle(TForm_rotate* f, const char* name, const char* strip, int index) {
    auto* b = new controls::TKelpButtonXP(f);
    b->SetName(name);
    b->SetPicture(shell::SkinPicture(strip));
    b->SetBounds(ToggleLeft + index * (ToggleWidth + ToggleGap), ToggleTop, ToggleWidth, ToggleHeight);
    b->SetDownCheck(true);
    b->SetAni(false);
    return b;
}

std::string SizeText(int32_t w, int32_t h) {
    return std::to_string(w) + " x " + std::to_string(h);
}

} // namespace

TForm_rotate::TForm_rotate() {
    const shell::TWindowFrame frame =
        shell::MakeWindowFrame(this, "Form_rotate", FormWidth, FormHeight, "rotate_imgback", 11, 900, 20);
    imgBack = frame.Back;
    Label1 = frame.Title;
    imgBack->OnMouseMove = [this](QObject*, ui::TShiftState, int, int) { imgBack->setCursor(Qt::ArrowCursor); };

    KelpButton2 = shell::MakeCloseButton(this, FormWidth - 40, 6);
    KelpButton2->OnClick = [this](QObject*) { setcancelClick(); };

    PaintBox1 = MakePreviewBox(this, "PaintBox1", 0, BoxTop, BoxWidth, BoxHeight);
    PaintBox1->OnPaint = [this](QObject*) { PaintOnBlack(PaintBox1, RotatePreviewBitmap); };
    PaintBox2 = MakePreviewBox(this, "PaintBox2", ResultLeft, BoxTop, BoxWidth, BoxHeight);
    PaintBox2->OnPaint = [this](QObject*) { PaintOnBlack(PaintBox2, FResult); };

    MakePreviewCaptions(this, BoxTop + BoxHeight + 6, BoxWidth, ResultLeft, Label2, Label3);

    // The time labels, play and pause, the track with its knob.
    MakePlayback(
        this, TrackTop, TrackTop - 12, [this] { TakeDecodedPicture(); },
        [this] {
            PaintBox1->Invalidate();
            UpdateResult();
        });

    Label6 = shell::MakeLabel(this, "Label6", ToggleLeft, ToggleTop - 30, 520, 24, 17, true, skin::TextMain);
    KelpButtonXP1 = MakeToggle(this, "KelpButtonXP1", "rotate_ccw_strip", 0);
    KelpButtonXP1->OnClick = [this](QObject*) { KelpButtonXP1Click(); };
    KelpButtonXP2 = MakeToggle(this, "KelpButtonXP2", "rotate_cw_strip", 1);
    KelpButtonXP2->OnClick = [this](QObject*) { KelpButtonXP2Click(); };
    KelpButtonXP3 = MakeToggle(this, "KelpButtonXP3", "rotate_hflip_strip", 2);
    KelpButtonXP3->OnClick = [this](QObject*) { KelpButtonXP3Click(); };
    KelpButtonXP4 = MakeToggle(this, "KelpButtonXP4", "rotate_vflip_strip", 3);
    KelpButtonXP4->OnClick = [this](QObject*) { KelpButtonXP4Click(); };

    const int sizesLeft = 600;
    Label4 = shell::MakeLabel(this, "Label4", sizesLeft, ToggleTop + 8, 180, 24, 16, false, skin::TextQuiet);
    Label7 = shell::MakeLabel(this, "Label7", sizesLeft + 190, ToggleTop + 8, 180, 24, 16, true, skin::TextMain);
    Label5 = shell::MakeLabel(this, "Label5", sizesLeft, ToggleTop + 46, 180, 24, 16, false, skin::TextQuiet);
    Label8 = shell::MakeLabel(this, "Label8", sizesLeft + 190, ToggleTop + 46, 180, 24, 16, true, skin::TextMain);

    const shell::TOkCancelButtons buttons = shell::MakeOkCancelButtons(
        this, FormWidth - 2 * 130 - 60, FormWidth - 130 - 40, FormHeight - 50, [this] { setokClick(); },
        [this] { setcancelClick(); });
    setok = buttons.Ok;
    setcancel = buttons.Cancel;

    OnShow = [this](QObject*) {
        ApplyTexts();
        shell::ShowOverConverter(this);
    };
    OnClose = [this](QObject*, ui::TCloseAction&) {
        StopPreview();
        CloseBackForm();
    };
    KeepTextsApplied([this] { ApplyTexts(); });
}

void TForm_rotate::ApplyTexts() {
    static const shell::TLanRow rows[] = {
        {shell::lrButton, "setok", nullptr},       {shell::lrButton, "setcancel", nullptr},
        {shell::lrLabel, "Label2", "string_0331"}, {shell::lrLabel, "Label3", "string_0332"},
        {shell::lrLabel, "Label4", "string_0338"}, {shell::lrLabel, "Label5", "string_0333"},
        {shell::lrLabel, "Label6", "string_0339"},
    };
    shell::ApplyLanRows(this, rows);
}

void TForm_rotate::Open(TDVDItem& AItem, TDIZuzoziv* ADecoder, const plat::TBitmap& AFirstPicture) {
    Item = &AItem;
    Decoder = ADecoder;
    Label1->SetCaption(AItem.S_file);
    RotatePreviewWidth = AFirstPicture.Width();
    RotatePreviewHeight = AFirstPicture.Height();
    RotatePreviewBitmap.Assign(AFirstPicture);
    FitIntoBox(RotatePreviewBitmap, BoxWidth, BoxHeight);

    // The activation's values: the times, the knob at the start, the
    // item's choice in the toggles.
    FPlayback.Start(ADecoder, AItem.FDuration);
    KelpButtonXP1->SetDown(AItem.cw90 == -90);
    KelpButtonXP2->SetDown(AItem.cw90 == 90);
    KelpButtonXP3->SetDown(AItem.hflip);
    KelpButtonXP4->SetDown(AItem.vflip);
    RotateChanged = false;
    UpdateResult();
    PaintBox1->Invalidate();
}

int TForm_rotate::PreviewAngleFromButtons() const {
    if (KelpButtonXP2->Down()) return -90;
    if (KelpButtonXP1->Down()) return 90;
    return 0;
}

void TForm_rotate::UpdateResult() {
    const int angle = PreviewAngleFromButtons();
    if (!RotatePreview(RotatePreviewBitmap, FResult, angle, KelpButtonXP3->Down(), KelpButtonXP4->Down(), BoxWidth,
                       BoxHeight))
        FResult.SetSize(0, 0);
    PaintBox2->Invalidate();
    const TPictureSize source{RotatePreviewWidth, RotatePreviewHeight};
    // What the output shows: the item's crop, then the turn.
    const TPictureSize turned = TurnedSize(source, angle == 0 ? 0 : 90);
    TOutputPicture output{turned.Width, turned.Height};
    if (Item) output = CroppedTurnedSize(*Item, source.Width, source.Height, angle != 0);
    Label7->SetCaption(SizeText(source.Width, source.Height));
    Label8->SetCaption(SizeText(output.Width, output.Height));
}

void TForm_rotate::KelpButtonXP1Click() {
    RotateChanged = true;
    KelpButtonXP2->SetDown(false);
    UpdateResult();
}

void TForm_rotate::KelpButtonXP2Click() {
    RotateChanged = true;
    KelpButtonXP1->SetDown(false);
    UpdateResult();
}

void TForm_rotate::KelpButtonXP3Click() {
    RotateChanged = true;
    UpdateResult();
}

void TForm_rotate::KelpButtonXP4Click() {
    RotateChanged = true;
    UpdateResult();
}

// --- playback ------------------------------------------------------------------------

void TForm_rotate::TakeDecodedPicture() {
    plat::TBitmap picture;
    if (!Decoder->CopyToBitmap(&picture) || picture.Empty()) return;
    RotatePreviewWidth = picture.Width();
    RotatePreviewHeight = picture.Height();
    FitIntoBox(picture, BoxWidth, BoxHeight);
    RotatePreviewBitmap.Assign(picture);
}

// --- OK and Cancel -------------------------------------------------------------------

void TForm_rotate::setokClick() {
    if (Item) {
        Item->cw90 = 0;
        if (KelpButtonXP1->Down()) Item->cw90 = -90;
        if (KelpButtonXP2->Down()) Item->cw90 = 90;
        Item->hflip = KelpButtonXP3->Down();
        Item->vflip = KelpButtonXP4->Down();
    }
    FinishPreview(ui::mrOk);
}

void TForm_rotate::setcancelClick() {
    shell::CancelEditing(
        RotateChanged, [this] { setokClick(); }, [this] { FinishPreview(ui::mrCancel); });
}

void TForm_rotate::EndOpening() {
    Item = nullptr;
    Decoder = nullptr;
}

int ShowRotate(TDVDItem& AItem, TDIZuzoziv* ADecoder, const plat::TBitmap& AFirstPicture) {
    return ShowPreviewForm(Form_rotate, AItem, ADecoder, AFirstPicture);
}

} // namespace editing
