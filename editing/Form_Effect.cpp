/*
 * Lets the user pick a picture effect, four colour amounts and a region for one task item, and
 * shows the result beside the source. Open loads the item's values into the controls. Each change
 * of effect, amount or region, and each picture taken while playing, ends in UpdateResult, which
 * copies the region engine's box picture into FResult and draws the current Settings on it. The
 * item stays untouched until setokClick writes everything back at once. Open must come before the
 * controls do anything useful, and EndOpening follows the modal loop, because Item and Decoder are
 * borrowed pointers.
 */
#include "editing/Form_Effect.h"

#include "editing/OldFilm.h"
#include "media/FFDecode.h"
#include "platform/FPU.h"
#include "platform/qt/SkinStyle.h"
#include "shell/Form_tip.h"
#include "shell/Language.h"
#include "shell/ShellWindows.h"
#include "shell/model/MyType.h"
#include "shell/model/SystemServices.h"
#include "shell/model/ViewHelpers.h"

#include <QCursor>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <exception>

namespace editing {

TForm_Effect* Form_Effect = nullptr;

namespace {

// The thumbnails' sample: a small landscape (sky, sun, hill, a red mark),
// so that every effect shows.
void SampleThumbnail(plat::TBitmap& b) {
    // Later shapes paint over earlier ones: the sky first, then the sun, the hill and the red
    // mark, so the order of the tests below matters.
    const int w = TEffectGrid::ThumbWidth, h = TEffectGrid::ThumbHeight;
    b.SetPixelFormat(plat::pf24bit);
    b.SetSize(w, h);
    for (int y = 0; y < h; ++y) {
        uint8_t* p = b.ScanLine(y);
        for (int x = 0; x < w; ++x, p += 3) {
            // Multiplying before dividing keeps the integer gradient: halfway down, red is 58 + 85
            // / 2 = 100. With y / h taken first, each row would get the top colour.
            int r = 0x3A + (0x8F - 0x3A) * y / h, g = 0x6E + (0xB8 - 0x6E) * y / h, bl = 0xA8 + (0xE0 - 0xA8) * y / h;
            // The hill's edge swings between rows 28 and 44: at x = 0 it is 36, at x = 22 about
            // 28. Rows grow downwards, so the ground is where y is larger.
            const double hill = 36 - 8 * std::sin(x / 14.0);
            // A disc of radius 8 around (18, 14), edge excluded: (25, 14) gives 49 and is inside,
            // (26, 14) gives 64 and is not.
            if ((x - 18) * (x - 18) + (y - 14) * (y - 14) < 64) {
                r = 0xF2;
                g = 0xC1;
                bl = 0x4E;
            }
            if (y > hill) {
                r = 0x3E;
                g = 0x8E;
                bl = 0x5A;
            }
            if (x >= 70 && x < 82 && y >= 40 && y < 48) {
                r = 0xD0;
                g = 0x30;
                bl = 0x30;
            }
            // A pf24bit pixel is stored blue first, then green, then red.
            p[0] = uint8_t(bl);
            p[1] = uint8_t(g);
            p[2] = uint8_t(r);
        }
    }
}

} // namespace

// FFilm is made in the initialiser list because FilmAvailable dereferences it without a test, and
// the constructor already reaches that through MakeThumbnails.
TForm_Effect::TForm_Effect() : FFilm(std::make_unique<TOldFilm>()) {
    const shell::TWindowFrame frame =
        shell::MakeWindowFrame(this, "Form_Effect", FormWidth, FormHeight, "rotate_imgback", 11, 900, 20);
    imgBack = frame.Back;
    Label1 = frame.Title;
    imgBack->OnMouseMove = [this](QObject*, ui::TShiftState, int, int) { imgBack->setCursor(Qt::ArrowCursor); };

    KelpButton2 = shell::MakeCloseButton(this, FormWidth - 40, 6);
    KelpButton2->OnClick = [this](QObject*) { setcancelClick(); };

    PaintBox1 = MakePreviewBox(this, "PaintBox1", 0, BoxTop, BoxWidth, BoxHeight);
    BindRectangleBox(PaintBox1, FBox, EffectRegion);
    PaintBox1->OnMouseMove = [this](QObject*, ui::TShiftState, int x, int y) {
        // The region exists from Open until the window closes; a mouse move outside that time has
        // nothing to work on.
        if (!EffectRegion) return;
        // A move without the button held just updates the cursor and the drawing; a drag counts as
        // a change that Cancel has to ask about.
        if (EffectRegion->mousedown) EffectChanged = true;
        EffectRegion->Work(x, y, 0);
        EffectRegion->Draw();
        PaintBox1->setCursor(RectangleCursor(EffectRegion->cursor));
        // During playback the callback given to MakePlayback below refreshes the result, so a drag
        // does not draw it a second time.
        if (!Playing()) UpdateResult();
    };
    PaintBox2 = MakePreviewBox(this, "PaintBox2", ResultLeft, BoxTop, BoxWidth, BoxHeight);
    PaintBox2->OnPaint = [this](QObject*) { PaintBox2->Canvas().Draw(0, 0, ui::BitmapImage(FResult)); };

    MakePreviewCaptions(this, BoxTop + BoxHeight + 4, BoxWidth, ResultLeft, Label2, Label3);

    // The time labels, play and pause, the track with its knob.
    MakePlayback(
        this, TrackTop, TrackTop - 10, [this] { TakeDecodedPicture(); },
        [this] {
            if (EffectRegion) EffectRegion->Draw();
            UpdateResult();
        });

    // The grid in its scroll box, with the skinned bar beside it.
    ScrollBox1 = new ui::TScrollBox(this);
    ScrollBox1->setObjectName("ScrollBox1");
    ScrollBox1->SetBounds(GridLeft, GridTop, Grid.Width, Grid.ShownHeight);
    PaintBox3 = new ui::TPaintBox(ScrollBox1);
    PaintBox3->SetName("PaintBox3");
    // The paint box is as tall as the whole grid and slides inside the shorter scroll box. Mouse
    // positions are therefore grid positions already, and GridClick adds no scroll offset.
    PaintBox3->SetBounds(0, 0, Grid.Width, Grid.Height(efCount));
    PaintBox3->OnPaint = [this](QObject*) { PaintGrid(); };
    PaintBox3->OnMouseDown = [this](QObject*, ui::TMouseButton, ui::TShiftState, int x, int y) { GridClick(x, y); };
    KelpScrollBarXp1 = new controls::TKelpScrollBarXp(this);
    KelpScrollBarXp1->SetName("KelpScrollBarXp1");
    KelpScrollBarXp1->SetBounds(GridLeft + Grid.Width + 2, GridTop, 9, Grid.ShownHeight);
    KelpScrollBarXp1->SetColorBack(shell::SkinColour(skin::Border));
    KelpScrollBarXp1->SetColorSpacePen(shell::SkinColour(skin::Border));
    KelpScrollBarXp1->SetColorSpaceFill(shell::SkinColour(skin::PanelRaised));
    KelpScrollBarXp1->SetColorBarPen(shell::SkinColour(skin::Accent));
    KelpScrollBarXp1->SetColorBarFill(shell::SkinColour(skin::Accent));
    KelpScrollBarXp1->SetMaxHeight(Grid.Height(efCount));
    KelpScrollBarXp1->SetShowHeight(Grid.ShownHeight);
    KelpScrollBarXp1->SetVisible(Grid.ShownHeight < Grid.Height(efCount));
    KelpScrollBarXp1->OnChanged = [this](QObject*, int& position) {
        // ScrollBy takes a step, not a position: going from 0 to 40 passes -40, going back to 10
        // passes 30. FScrollPos must keep the last position, or the grid and the bar drift apart.
        ScrollBox1->ScrollBy(0, FScrollPos - position);
        FScrollPos = position;
    };
    SetWheelScrollBar(KelpScrollBarXp1);

    // The four sliders: caption, amount, track and thumb.
    ui::TLabel** captions[] = {&Label6, &Label7, &Label8, &Label9};
    // Index i means the same slider in these arrays, in Thumb, SetAmount and FAmounts: 0
    // brightness, 1 contrast, 2 saturation, 3 hue. The amount labels jump from Label5 to Label10,
    // so keep the order when editing.
    ui::TLabel** amounts[] = {&Label4, &Label5, &Label10, &Label11};
    ui::TImage** thumbs[] = {&BR_BUTTON, &CO_BUTTON, &SA_BUTTON, &HUE_BUTTON};
    const char* captionNames[] = {"Label6", "Label7", "Label8", "Label9"};
    const char* amountNames[] = {"Label4", "Label5", "Label10", "Label11"};
    const char* thumbNames[] = {"BR_BUTTON", "CO_BUTTON", "SA_BUTTON", "HUE_BUTTON"};
    for (int i = 0; i < 4; ++i) {
        // Rows start at 396, 426, 456 and 486. The callbacks below capture i by value, since they
        // run long after the loop has ended.
        const int top = SliderTop + i * SliderStep;
        *captions[i] = shell::MakeLabel(this, captionNames[i], 548, top, 112, 22, 15, false, skin::TextQuiet);
        *amounts[i] = shell::MakeLabel(this, amountNames[i], 660, top, 44, 22, 15, true, skin::TextMain);
        (*amounts[i])->SetAlignment(ui::taRightJustify);
        (*amounts[i])->SetCaption("0");
        *thumbs[i] = MakeSliderThumb(
            this, thumbNames[i], kSliderLeftMin + 10, kSliderLeftMax - kSliderLeftMin, kSliderCentre, top,
            [this, i](int x) { SliderPress(i, x); }, [this, i](int x) { SliderMove(i, x); },
            [this] { SliderRelease(); });
    }

    Label12 = shell::MakeLinkLabel(this, "Label12", 20, FormHeight - 26, 420);
    // The address is looked up at the click, so it follows a language change made after the window
    // was built.
    Label12->OnClick = [](QObject*) { OpenWebAddress(shell::GetLanText("string_0726")); };

    reset_button = shell::MakeDialogButton(this, "reset_button");
    // Reset lands at x = 540, in step with the two buttons made next at 690 and 840: 150 pixels
    // apart.
    reset_button->SetBounds(FormWidth - 3 * 130 - 70, FormHeight - 50, reset_button->Width(), reset_button->Height());
    reset_button->OnClick = [this](QObject*) { reset_buttonClick(); };
    const shell::TOkCancelButtons buttons = shell::MakeOkCancelButtons(
        this, FormWidth - 2 * 130 - 50, FormWidth - 130 - 30, FormHeight - 50, [this] { setokClick(); },
        [this] { setcancelClick(); });
    setok = buttons.Ok;
    setcancel = buttons.Cancel;

    OnShow = [this](QObject*) {
        ApplyTexts();
        shell::ShowOverConverter(this);
    };
    // The preview stops before the region is freed, because the playback callbacks draw through
    // EffectRegion. EndOpening resets the region again, which does nothing when it is already
    // null.
    OnClose = [this](QObject*, ui::TCloseAction&) {
        StopPreview();
        FSliderDragging = false;
        KelpScrollBarXp1->SetPosition(0);
        CloseBackForm();
        EffectRegion.reset();
    };
    KeepTextsApplied([this] { ApplyTexts(); });
    // Comes last because it needs both FFilm and PaintBox3, which it repaints.
    MakeThumbnails();
}

// The thumbnails are remade on failure as well, so that the old film's thumbnail agrees with what
// FilmAvailable now says.
bool TForm_Effect::OpenFilm(const std::string& AFile) {
    const bool ok = FFilm->Open(AFile);
    MakeThumbnails();
    return ok;
}

bool TForm_Effect::FilmAvailable() const {
    return FFilm->IsOpen();
}

void TForm_Effect::MakeThumbnails() {
    for (int i = 0; i < efCount; ++i) {
        // DrawEffect changes the bitmap in place, so a fresh sample is painted for each effect;
        // without it a second call would put effects on top of the earlier ones.
        SampleThumbnail(FThumbs[size_t(i)]);
        TEffectSettings s;
        s.Effect_ID = i;
        DrawEffect(FThumbs[size_t(i)], s, 0, 0, TEffectGrid::ThumbWidth, TEffectGrid::ThumbHeight,
                   FilmAvailable() ? FFilm.get() : nullptr);
    }
    // Drawing may have used the film, so it goes back to its start for the preview.
    if (FilmAvailable()) FFilm->Rewind();
    PaintBox3->Invalidate();
}

void TForm_Effect::ApplyTexts() {
    static const shell::TLanRow rows[] = {
        {shell::lrButton, "setok", nullptr},        {shell::lrButton, "setcancel", nullptr},
        {shell::lrButton, "reset_button", nullptr}, {shell::lrLabel, "Label2", "string_0331"},
        {shell::lrLabel, "Label3", "string_0332"},  {shell::lrLabel, "Label6", "string_0378"},
        {shell::lrLabel, "Label7", "string_0379"},  {shell::lrLabel, "Label8", "string_0380"},
        {shell::lrLabel, "Label9", "string_0381"},  {shell::lrLabel, "Label12", "string_0693"},
    };
    shell::ApplyLanRows(this, rows);
    // The effect names are looked up while painting, so a repaint is what brings the grid into the
    // new language.
    PaintBox3->Invalidate();
}

ui::TImage* TForm_Effect::Thumb(int ASlider) const {
    ui::TImage* const t[] = {BR_BUTTON, CO_BUTTON, SA_BUTTON, HUE_BUTTON};
    // An index out of range picks the nearest slider: -1 gives brightness, 7 gives hue.
    return t[std::clamp(ASlider, 0, 3)];
}

int TForm_Effect::Amount(int ASlider) const {
    return FAmounts[size_t(std::clamp(ASlider, 0, 3))];
}

// Stores the amount and shows it, but leaves the thumb where it is; callers move that themselves.
// ASlider must be 0 to 3, as it is not clamped here. EffectChanged is not set either, which lets
// Open load values without marking a change.
void TForm_Effect::SetAmount(int ASlider, int AAmount) {
    ui::TLabel* const labels[] = {Label4, Label5, Label10, Label11};
    FAmounts[size_t(ASlider)] = AAmount;
    labels[ASlider]->SetCaption(std::to_string(AAmount));
}

TEffectSettings TForm_Effect::Settings() const {
    TEffectSettings s;
    s.Effect_ID = SelectedEffect;
    s.light = FAmounts[0];
    s.Contrast = FAmounts[1];
    s.Saturation = FAmounts[2];
    s.Hue = FAmounts[3];
    return s;
}

void TForm_Effect::Open(TDVDItem& AItem, TDIZuzoziv* ADecoder, const plat::TBitmap& AFirstPicture) {
    // The item is kept by pointer, so it must outlive the window's modal loop.
    Item = &AItem;
    Decoder = ADecoder;
    Label1->SetCaption(AItem.S_file);
    // The picture must be in place and in 24 bit before StartRectangle receives the pointer to it.
    EffectPreviewBitmap.Assign(AFirstPicture);
    EffectPreviewBitmap.SetPixelFormat(plat::pf24bit);
    EffectChanged = false;
    EffectRegion = StartRectangle(&FBox, BoxWidth, BoxHeight, PaintBox1, &EffectPreviewBitmap, AItem.sx1, AItem.sy1,
                                  AItem.sx2, AItem.sy2);

    FPlayback.Start(ADecoder, AItem.FDuration);
    if (FilmAvailable()) FFilm->Rewind();

    // The stored number indexes the grid and the names, so a value outside the known effects is
    // pulled to the nearest one.
    SelectedEffect = std::clamp(AItem.Effect_ID, 0, efCount - 1);
    const int amounts[] = {AItem.light, AItem.Contrast, AItem.Saturation, AItem.Hue};
    for (int i = 0; i < 4; ++i) {
        // A stored amount of 250 becomes 200. The thumb is placed from the clamped value, so
        // track, label and settings agree.
        SetAmount(i, std::clamp(amounts[i], -200, 200));
        Thumb(i)->SetLeft(SliderLeft(FAmounts[size_t(i)]));
    }
    FSliderDragging = false;
    PaintBox3->Invalidate();
    UpdateResult();
}

void TForm_Effect::UpdateResult() {
    if (!EffectRegion) return;
    FResult.Assign(EffectRegion->Simg);
    const TMycrop& r = *EffectRegion;
    // The box picture's pixels per source pixel: the mosaic's tiles as large
    // as on the output frames.
    TEffectSettings s = Settings();
    // A zero scale would divide by zero; the settings then keep their default frame scale. With
    // four source pixels to one box pixel, scale_x is 4 and FrameScaleX becomes 0.25.
    if (r.scale_x > 0 && r.scale_y > 0) {
        s.FrameScaleX = 1.0 / r.scale_x;
        s.FrameScaleY = 1.0 / r.scale_y;
    }
    // Halves round to the even neighbour: 10.5 gives 10, 11.5 gives 12.
    DrawEffect(FResult, s, plat::RoundHalfEven32(r.x1), plat::RoundHalfEven32(r.y1), plat::RoundHalfEven32(r.x2),
               plat::RoundHalfEven32(r.y2), FilmAvailable() ? FFilm.get() : nullptr);
    PaintBox2->Invalidate();
}

// --- the grid ------------------------------------------------------------------------

void TForm_Effect::PaintGrid() {
    PaintBox3->Canvas().PaintWith([this](QPainter& p) {
        p.fillRect(QRect(0, 0, PaintBox3->width(), PaintBox3->height()), QColor::fromRgb(skin::PanelRaised));
        QFont font = p.font();
        font.setPixelSize(12);
        p.setFont(font);
        for (int i = 0; i < efCount; ++i) {
            const int x = Grid.ThumbLeft(i), y = Grid.ThumbTop(i);
            p.drawImage(x, y, ui::BitmapImage(FThumbs[size_t(i)]));
            // The name keys run on from string_0382 in effect order, so effect 5 reads
            // string_0387. Reordering the effects means reordering these texts too.
            const std::string key = "string_0" + std::to_string(382 + i);
            std::string name = shell::GetLanText(key);
            // A language without this text falls back to the built-in name.
            if (name.empty()) name = kEffectNames[size_t(i)];
            const bool off = i == efOldFilm && !FilmAvailable();
            p.setPen(QColor::fromRgb(off ? skin::TextDisabled : skin::TextMain));
            // The name's box reaches 14 pixels past the thumbnail on both sides, hence 28 more in
            // width, which keeps it centred.
            p.drawText(QRect(x - 14, y + TEffectGrid::ThumbHeight, TEffectGrid::ThumbWidth + 28, 18),
                       Qt::AlignCenter | Qt::TextSingleLine, QString::fromStdString(name));
        }
        // The chosen effect's frame: RGB (0, 162, 255), two pixels wide.
        p.setPen(QPen(QColor(0, 162, 255), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRect(Grid.ThumbLeft(SelectedEffect), Grid.ThumbTop(SelectedEffect), TEffectGrid::ThumbWidth,
                         TEffectGrid::ThumbHeight));
    });
}

void TForm_Effect::GridClick(int X, int Y) {
    const int index = Grid.IndexAt(X, Y, efCount);
    if (index < 0) return;
    // Refused before any state changes, so the earlier choice and EffectChanged stay as they were.
    // Without a tip window the click is simply ignored.
    if (index == efOldFilm && !FilmAvailable()) {
        if (shell::Form_tip) {
            shell::Form_tip->Tag = 0;
            shell::Form_tip->SetCaption(shell::GetLanText("string_0093"));
            shell::Form_tip->ShowModal();
        }
        return;
    }
    EffectChanged = true;
    SelectedEffect = index;
    PaintBox3->Invalidate();
    UpdateResult();
}

void TForm_Effect::reset_buttonClick() {
    for (int i = 0; i < 4; ++i) {
        SetAmount(i, 0);
        Thumb(i)->SetLeft(kSliderCentre);
    }
    if (EffectRegion) {
        EffectRegion->Reset();
        EffectRegion->Draw();
    }
    SelectedEffect = efNone;
    // A change like any other: Cancel asks before it drops it.
    EffectChanged = true;
    PaintBox3->Invalidate();
    UpdateResult();
}

// --- the sliders ---------------------------------------------------------------------

void TForm_Effect::SliderPress(int, int AScreenX) {
    // The slider's index is not needed here: one drag runs at a time, and SliderMove is told which
    // thumb it moves.
    FSliderDragging = true;
    FDragX = AScreenX;
}

void TForm_Effect::SliderMove(int ASlider, int AScreenX) {
    if (!FSliderDragging) return;
    ui::TImage* t = Thumb(ASlider);
    // The thumb moves by the step since the last event: pressed at 700 and moved to 712, it goes
    // 12 to the right. Screen x is used because the thumb itself travels, which would shift
    // coordinates measured from it.
    const int left = std::clamp(t->Left() + AScreenX - FDragX, kSliderLeftMin, kSliderLeftMax);
    FDragX = AScreenX;
    t->SetLeft(left);
    // Taken from the clamped position, so the amount cannot run past the track's ends.
    SetAmount(ASlider, SliderAmount(left));
    EffectChanged = true;
    UpdateResult();
}

void TForm_Effect::SliderRelease() {
    FSliderDragging = false;
}

// --- playback ------------------------------------------------------------------------

void TForm_Effect::TakeDecodedPicture() {
    // Fills the same bitmap whose address the region engine received in Open.
    TakeRectanglePicture(Decoder, EffectPreviewBitmap, EffectRegion.get());
}

// --- OK and Cancel -------------------------------------------------------------------

void TForm_Effect::setokClick() {
    if (Item && EffectRegion) {
        const TEffectSettings s = Settings();
        const TMycrop& r = *EffectRegion;
        Item->Effect_ID = s.Effect_ID;
        Item->light = s.light;
        Item->Contrast = s.Contrast;
        Item->Saturation = s.Saturation;
        Item->Hue = s.Hue;
        // Names cross here. The item's x1 to y2 come from the region's rx1 to ry2, while its sx1
        // to sy2 take the region's x1 to y2, the box coordinates that UpdateResult draws with.
        // Open hands sx1 to sy2 back to StartRectangle, so the rectangle reappears where it was
        // left.
        Item->x1 = r.rx1;
        Item->y1 = r.ry1;
        Item->x2 = r.rx2;
        Item->y2 = r.ry2;
        Item->bx1 = r.bx1;
        Item->by1 = r.by1;
        Item->bx2 = r.bx2;
        Item->by2 = r.by2;
        Item->sx1 = r.x1;
        Item->sy1 = r.y1;
        Item->sx2 = r.x2;
        Item->sy2 = r.y2;
        // Nothing chosen: no effect, so no per-frame hook and stream copy again.
        Item->Effect = EffectChangesPicture(s);
    }
    FinishPreview(ui::mrOk);
}

void TForm_Effect::setcancelClick() {
    // Nothing has been written to the item yet, so dropping the changes needs no undo. The first
    // callback saves as OK does, the second just ends the window.
    shell::CancelEditing(
        EffectChanged, [this] { setokClick(); }, [this] { FinishPreview(ui::mrCancel); });
}

void TForm_Effect::EndOpening() {
    // Both belong to the caller; clearing them keeps a later event from reaching an item that may
    // be gone.
    Item = nullptr;
    Decoder = nullptr;
    EffectRegion.reset();
}

int ShowEffect(TDVDItem& AItem, TDIZuzoziv* ADecoder, const plat::TBitmap& AFirstPicture) {
    return ShowPreviewForm(Form_Effect, AItem, ADecoder, AFirstPicture);
}

} // namespace editing
