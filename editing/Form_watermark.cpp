/*
 * Places picture and text watermarks over a playing preview and edits them with the mouse, sliders
 * and text memo. Open takes copies of the item's watermarks, after which the edits go directly
 * into the item's own list; EndOpening keeps them after OK and otherwise puts the copies back.
 * CurrentWatermark points into that list and is shared by the mouse, the sliders, the memo and the
 * text settings window. UpdatePreview draws the list over the fitted picture into FBox, and the
 * paint box shows FBox. EndOpening has to run after the modal loop while Item is still set.
 */
#include "editing/Form_watermark.h"

#include "editing/Form_water_image_pop.h"
#include "editing/Form_water_text_pop.h"
#include "editing/core/BitmapEffects.h"
#include "editing/core/ImagingOps.h"
#include "editing/core/WaterPresets.h"
#include "media/FFDecode.h"
#include "platform/FPU.h"
#include "platform/qt/Dialogs.h"
#include "platform/qt/SkinStyle.h"
#include "shell/Form_tip.h"
#include "shell/Language.h"
#include "shell/ShellWindows.h"
#include "shell/model/LanTable.h"
#include "shell/model/MyType.h"
#include "shell/model/SystemServices.h"
#include "shell/model/ViewHelpers.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>

#include <algorithm>

namespace editing {

TForm_watermark* Form_watermark = nullptr;

namespace {

int32_t WmRound(double v) {
    return plat::RoundHalfEven32(v);
}

// The text after the last line break is added as well, so the result has at least one entry: an
// empty memo gives one empty line, and "a\n\nb" gives "a", "" and "b".
std::vector<std::string> WmMemoLines(const ui::TMemo* AMemo) {
    std::vector<std::string> lines;
    const std::string text = AMemo->Text();
    size_t s = 0;
    for (size_t e; (e = text.find('\n', s)) != std::string::npos; s = e + 1)
        lines.push_back(text.substr(s, e - s));
    lines.push_back(text.substr(s));
    return lines;
}

std::string WmJoinLines(const std::vector<std::string>& ALines) {
    std::string t;
    for (size_t i = 0; i < ALines.size(); ++i)
        t += (i ? "\n" : "") + ALines[i];
    return t;
}

controls::TKelpButtonXP* WmMakeButton(TForm_watermark* f, const char* name, int l, int t) {
    auto* b = shell::MakeDialogButton(f, name, "button_strip");
    b->SetBounds(l, t, 120, 36);
    b->SetMYTextSize(12);
    return b;
}

} // namespace

// The window's key preview: Delete and Escape reach the window before the
// control with the focus.
class TForm_watermark::TKeyFilter : public QObject {
public:
    // The filter sits on the application, so it sees keys before the focused control does,
    // whichever control that is. It has to be removed again when the window goes, as it uses the
    // form's pointer.
    explicit TKeyFilter(TForm_watermark* f) : FForm(f) { qApp->installEventFilter(this); }
    ~TKeyFilter() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* target, QEvent* e) override {
        if (e->type() != QEvent::KeyPress || !FForm->isVisible()) return false;
        auto* w = qobject_cast<QWidget*>(target);
        // Keys meant for another window, such as the text settings window opened from here, pass
        // through untouched.
        if (!w || w->window() != FForm) return false;
        // A key goes to the control with the focus.
        bool inMemo = false;
        // The parents are walked too, so a key sent to a child widget of the memo still counts as
        // typed in the memo.
        for (QWidget* c = w; c; c = c->parentWidget())
            inMemo = inMemo || c == FForm->Memo1;
        return FForm->KeyDown(static_cast<QKeyEvent*>(e)->key(), inMemo);
    }

private:
    TForm_watermark* FForm;
};

TForm_watermark::TForm_watermark() {
    const shell::TWindowFrame frame =
        shell::MakeWindowFrame(this, "Form_watermark", FormWidth, FormHeight, "water_imgback", 6, 900, 20);
    imgBack = frame.Back;
    Label1 = frame.Title;
    imgBack->OnMouseDown = [this](QObject*, ui::TMouseButton, ui::TShiftState, int, int) { PopupMenu->closemenu(); };

    KelpButton2 = shell::MakeCloseButton(this, FormWidth - 40, 2);
    KelpButton2->OnClick = [this](QObject*) { setcancelClick(); };

    PaintBox1 = new ui::TPaintBox(this);
    PaintBox1->SetName("PaintBox1");
    PaintBox1->SetBounds(BoxLeft, BoxTop, BoxWidth, BoxHeight);
    // Without tracking, moves would arrive only while a button is held, and the cursor could not
    // show what a press at that point would do.
    PaintBox1->setMouseTracking(true);
    // A click on the preview takes the focus from the memo (so that Delete
    // deletes the watermark again).
    PaintBox1->setFocusPolicy(Qt::ClickFocus);
    PaintBox1->OnPaint = [this](QObject*) { PaintBox1->Canvas().Draw(0, 0, ui::BitmapImage(FBox)); };
    PaintBox1->OnMouseDown = [this](QObject*, ui::TMouseButton b, ui::TShiftState, int x, int y) {
        PreviewMouseDown(b, x, y);
    };
    PaintBox1->OnMouseMove = [this](QObject*, ui::TShiftState, int x, int y) { PreviewMouseMove(x, y); };
    PaintBox1->OnMouseUp = [this](QObject*, ui::TMouseButton, ui::TShiftState, int, int) { PreviewMouseUp(); };
    PaintBox1->OnDblClick = [this](QObject*) { PreviewDblClick(); };

    // The text column on the left.
    Label3 = shell::MakeLabel(this, "Label3", 8, 40, 230, 22, 15, true, skin::TextMain);
    Memo1 = new ui::TMemo(this);
    Memo1->setObjectName("Memo1");
    Memo1->setGeometry(8, 66, 238, 120);
    Memo1->SetText("Hello World!");
    // Connected after the starting text is set, so that text raises no Memo1Change.
    QObject::connect(Memo1, &QPlainTextEdit::textChanged, [this] { Memo1Change(); });
    KelpButtonXP4 = WmMakeButton(this, "KelpButtonXP4", 8, 194);
    KelpButtonXP4->OnClick = [this](QObject*) { AddTextWatermark(); };
    KelpButtonXP5 = WmMakeButton(this, "KelpButtonXP5", 126, 194);
    KelpButtonXP5->OnClick = [this](QObject*) { DeleteCurrent(); };
    KelpButtonXP6 = WmMakeButton(this, "KelpButtonXP6", 8, 236);
    KelpButtonXP6->OnClick = [this](QObject*) { KelpButtonXP6Click(); };

    // The picture column on the right.
    Label2 = shell::MakeLabel(this, "Label2", 765, 40, 230, 22, 15, true, skin::TextMain);
    ImageEnView1 = new ui::TPaintBox(this);
    ImageEnView1->SetName("ImageEnView1");
    ImageEnView1->SetBounds(772, 68, 83, 83);
    ImageEnView1->OnPaint = [this](QObject*) { PaintPictureView(); };
    KelpButtonXP1 = WmMakeButton(this, "KelpButtonXP1", 866, 66);
    KelpButtonXP1->OnClick = [this](QObject*) { KelpButtonXP1Click(); };
    KelpButtonXP2 = WmMakeButton(this, "KelpButtonXP2", 866, 106);
    KelpButtonXP2->OnClick = [this](QObject*) { AddPictureWatermark(); };
    KelpButtonXP3 = WmMakeButton(this, "KelpButtonXP3", 866, 146);
    KelpButtonXP3->OnClick = [this](QObject*) { DeleteCurrent(); };

    // The four sliders: picture opacity and angle on the right, the text's
    // below the preview.
    ui::TLabel** captions[] = {&Label4, &Label5, &Label6, &Label7};
    // The slider order is shared with Thumb, PlaceThumbs and SliderMove: 0 and 1 belong to
    // pictures, 2 and 3 to texts, and the even ones are opacity, the odd ones the angle. A change
    // here has to be made in all of them.
    ui::TImage** thumbs[] = {&alpha_image_button, &rotate_image_button, &alpha_text_BUTTON, &rotate_text_button};
    const char* captionNames[] = {"Label4", "Label5", "Label6", "Label7"};
    const char* thumbNames[] = {"alpha_image_button", "rotate_image_button", "alpha_text_BUTTON", "rotate_text_button"};
    const int captionLeft[] = {765, 765, 248, 248}, captionTop[] = {196, 250, 342, 376};
    const int thumbTop[] = {220, 274, 342, 376};
    for (int i = 0; i < 4; ++i) {
        const int base = i < 2 ? PictureSliderLeft : TextSliderLeft;
        *captions[i] = shell::MakeLabel(this, captionNames[i], captionLeft[i], captionTop[i], i < 2 ? 220 : 84, 22, 15,
                                        false, skin::TextQuiet);
        *thumbs[i] = MakeSliderThumb(
            this, thumbNames[i], base + 10, kSliderMaxOffset, base, thumbTop[i],
            [this, i](int x) { SliderPress(i, x); }, [this, i](int x) { SliderMove(i, x); },
            [this] { SliderRelease(); });
    }

    // The time labels, play and pause, the track with its knob.
    MakePlayback(
        this, TrackTop, TrackTop - 10, [this] { TakeDecodedPicture(); }, [this] { UpdatePreview(); });

    Label12 = shell::MakeLinkLabel(this, "Label12", 20, FormHeight - 30, 420);
    Label12->OnClick = [](QObject*) { OpenWebAddress(shell::GetLanText("string_0727")); };

    const shell::TOkCancelButtons buttons = shell::MakeOkCancelButtons(
        this, FormWidth - 2 * 130 - 60, FormWidth - 130 - 40, FormHeight - 54, [this] { setokClick(); },
        [this] { setcancelClick(); });
    setok = buttons.Ok;
    setcancel = buttons.Cancel;

    PopupMenu = std::make_unique<controls::TPopupListMenu>(this);
    PopupMenu->Toggle = true;

    const ui::TPicture rotate = shell::SkinPicture("water_rotate_cursor");
    // The cursor turns around its middle, so that is its hot spot. Without the skin picture
    // FRotateCursor stays empty and PreviewMouseMove shows a cross instead.
    if (!rotate.Empty())
        FRotateCursor =
            std::make_unique<QCursor>(QPixmap::fromImage(rotate.Image()), rotate.Width() / 2, rotate.Height() / 2);
    FKeys = std::make_unique<TKeyFilter>(this);

    OnShow = [this](QObject*) {
        ApplyTexts();
        shell::ShowOverConverter(this);
        PaintBox1->setFocus();
    };
    OnClose = [this](QObject*, ui::TCloseAction&) {
        // The select flag is stored in the item's watermarks, which outlive the window, so it is
        // cleared here.
        for (int i = 0; i < Count(); ++i)
            Watermark(i)->select = false;
        CurrentWatermark = nullptr;
        PaintBox1->setCursor(Qt::ArrowCursor);
        UpdateDeleteButtons();
        StopPreview();
        FSliderDragging = false;
        WatermarkDragging = false;
        PopupMenu->closemenu();
        CloseBackForm();
    };
    KeepTextsApplied([this] { ApplyTexts(); });
    UpdateDeleteButtons();
}

void TForm_watermark::ApplyTexts() {
    static const shell::TLanRow rows[] = {
        {shell::lrButton, "setok", nullptr},
        {shell::lrButton, "setcancel", nullptr},
        {shell::lrLabel, "Label2", "string_0401"},
        {shell::lrLabel, "Label3", "string_0402"},
        {shell::lrLabel, "Label4", "string_0403"},
        {shell::lrLabel, "Label6", "string_0403"},
        {shell::lrLabel, "Label5", "string_0404"},
        {shell::lrLabel, "Label7", "string_0404"},
        {shell::lrLabel, "Label12", "string_0693"},
        {shell::lrButtonKey, "KelpButtonXP1", "WaterChoosePicture"},
        {shell::lrButtonKey, "KelpButtonXP2", "WaterAddPicture"},
        {shell::lrButtonKey, "KelpButtonXP3", "WaterDeletePicture"},
        {shell::lrButtonKey, "KelpButtonXP4", "WaterAddText"},
        {shell::lrButtonKey, "KelpButtonXP5", "WaterDeleteText"},
        {shell::lrButtonKey, "KelpButtonXP6", "WaterTextSettings"},
    };
    shell::ApplyLanRows(this, rows);
}

// Zero without an item, which turns the loops over the watermarks into no-ops when no item is
// open.
int TForm_watermark::Count() const {
    return Item ? int(Item->WaterMarkList.size()) : 0;
}

TWatermark* TForm_watermark::Watermark(int AIndex) const {
    return Item && AIndex >= 0 && AIndex < Count() ? Item->WaterMarkList[size_t(AIndex)].get() : nullptr;
}

void TForm_watermark::Open(TDVDItem& AItem, TDIZuzoziv* ADecoder, const plat::TBitmap& AFirstPicture) {
    Item = &AItem;
    Decoder = ADecoder;
    FKeep = false;
    Label1->SetCaption(AItem.S_file);
    WatermarkPreviewBitmap.Assign(AFirstPicture);
    WatermarkPreviewBitmap.SetPixelFormat(plat::pf24bit);
    // When no first picture could be decoded, the item's stored size takes its place, so
    // watermarks still get a scale and offset.
    const int w = WatermarkPreviewBitmap.Empty() ? AItem.S_WIDTH : WatermarkPreviewBitmap.Width();
    const int h = WatermarkPreviewBitmap.Empty() ? AItem.S_HEIGHT : WatermarkPreviewBitmap.Height();
    FFit = WatermarkPreviewFit(w, h, BoxWidth, BoxHeight);
    // If the picture cannot be fitted, the box is made black at full size, so UpdatePreview has a
    // ground to draw on.
    if (!FitBitmapIntoBox(WatermarkPreviewBitmap, FFitted, BoxWidth, BoxHeight)) {
        FFitted.SetPixelFormat(plat::pf24bit);
        FFitted.SetSize(BoxWidth, BoxHeight);
        for (int y = 0; y < BoxHeight; ++y)
            std::fill_n(FFitted.ScanLine(y), size_t(BoxWidth) * 3, uint8_t(0));
    }
    // The snapshot Cancel puts back.
    FSnapshot.clear();
    // The flag is cleared before the copy is taken, so a selection is never part of the state that
    // Cancel puts back.
    for (auto& m : AItem.WaterMarkList) {
        m->select = false;
        FSnapshot.push_back(m->Snapshot());
    }
    CurrentWatermark = nullptr;
    WatermarkChanged = false;
    WatermarkDragging = false;
    FSliderDragging = false;
    FPlayback.Start(ADecoder, AItem.FDuration);
    // The presets, once per program run; the first one is the picture of
    // the next picture watermark.
    if (Form_water_image_pop && !Form_water_image_pop->Loaded() && !PresetFolder.empty())
        Form_water_image_pop->DrawWatermark(PresetFolder);
    // A picture chosen at an earlier opening stays the next one to add; the first preset is taken
    // only while no path is set.
    if (WatermarkPicturePath.empty() && Form_water_image_pop && !Form_water_image_pop->PresetPaths.empty())
        SetPicturePath(Form_water_image_pop->PresetPaths.front());
    UpdateDeleteButtons();
    PlaceThumbs();
    UpdatePreview();
}

// Compares the list itself with the snapshot, position by position. Adding one watermark and
// deleting another leaves the size equal, and the comparison of the entries then finds the
// difference.
bool TForm_watermark::ListChanged() const {
    if (!Item) return false;
    if (Item->WaterMarkList.size() != FSnapshot.size()) return true;
    for (size_t i = 0; i < FSnapshot.size(); ++i)
        if (!Item->WaterMarkList[i]->SameAs(*FSnapshot[i])) return true;
    return false;
}

void TForm_watermark::UpdatePreview() {
    // Each redraw starts from the clean fitted picture, so a moved watermark leaves no trace of
    // its old place. Later entries are drawn over earlier ones.
    FBox.Assign(FFitted);
    for (int i = 0; i < Count(); ++i)
        Watermark(i)->Draw(FBox, false);
    PaintBox1->Invalidate();
}

// --- pictures ----------------------------------------------------------------------------

TPictureRead TForm_watermark::LoadPicAndMask(const std::string& AFileName) {
    // The picture and its mask go into the members that AddPictureWatermark builds from. On a
    // failure the user gets a message naming the file, and the caller has to stop on the returned
    // value.
    const TPictureRead r = ReadPictureAndMask(AFileName, WatermarkPicture, WatermarkMask);
    if (r == TPictureRead::Ok) return r;
    const char* key = r == TPictureRead::TooSmall   ? "WaterPictureTooSmall"
                      : r == TPictureRead::TooLarge ? "WaterPictureTooLarge"
                                                    : "WaterPictureUnreadable";
    const std::string text = shell::GetLanText(key) + '\r' + AFileName; // the file name on a line of its own
    if (shell::Form_tip) {
        shell::Form_tip->Tag = 0;
        shell::Form_tip->SetCaption(text);
        shell::Form_tip->ShowModal();
    } else {
        ShowPlainMessage(text);
    }
    return r;
}

void TForm_watermark::SetPicturePath(const std::string& AFileName) {
    // The path is kept even when the picture cannot be read. The view then shows the bare ground,
    // and the reason is told when the picture is added.
    WatermarkPicturePath = AFileName;
    // The picture view: the picture fitted over the panel's colour (read
    // once here, not at every paint).
    const int side = ImageEnView1->Width();
    FView.SetPixelFormat(plat::pf24bit);
    FView.SetSize(side, side);
    const uint32_t ground = skin::PanelRaised;
    for (int y = 0; y < side; ++y) {
        uint8_t* p = FView.ScanLine(y);
        for (int x = 0; x < side; ++x, p += 3) {
            // The skin colour has blue in its low byte, and a row stores blue first, so the bytes
            // go in from the low end.
            p[0] = uint8_t(ground);
            p[1] = uint8_t(ground >> 8);
            p[2] = uint8_t(ground >> 16);
        }
    }
    plat::TBitmap picture, mask;
    if (!AFileName.empty() && ReadPictureAndMask(AFileName, picture, mask) == TPictureRead::Ok) {
        const TFittedRect r = FittedRect(picture.Width(), picture.Height(), side, side);
        plat::TBitmap p(0, 0, plat::pf24bit), m(0, 0, plat::pf24bit);
        if (r.Width > 0 && r.Height > 0 && SmoothResize(picture, p, r.Width, r.Height) &&
            SmoothResize(mask, m, r.Width, r.Height)) {
            p.SetPixelFormat(plat::pf24bit);
            m.SetPixelFormat(plat::pf24bit);
            // Blending through the mask lets the panel colour show where the picture is
            // transparent.
            BlendMaskPercent(p, m, FView, r.Left, r.Top, 100);
        }
    }
    ImageEnView1->Invalidate();
}

void TForm_watermark::PaintPictureView() {
    if (!FView.Empty()) ImageEnView1->Canvas().Draw(0, 0, ui::BitmapImage(FView));
}

// --- adding and deleting -----------------------------------------------------------------

void TForm_watermark::AddPictureWatermark() {
    // The file is read again for every watermark added, so one that has vanished since it was
    // chosen ends here with a message and the list unchanged.
    if (!Item || WatermarkPicturePath.empty() || LoadPicAndMask(WatermarkPicturePath) != TPictureRead::Ok) return;
    const TWatermarkOrigin o = RandomWatermarkOrigin(FFit, WatermarkPicture.Width(), WatermarkPicture.Height());
    auto m = MakeOwned<TWatermark>(WatermarkPicture, WatermarkMask, o.X, o.Y);
    // The scale and offset tie the watermark to where the fitted picture lies in the preview box,
    // so they come from the same FFit as its starting point.
    m->SetScale(FFit.ScaleX, FFit.ScaleY);
    m->SetPadXY(FFit.OffsetX, FFit.OffsetY);
    Item->WaterMarkList.push_back(std::move(m));
    // Deselect also resets the sliders and redraws, so the new watermark appears without a call to
    // UpdatePreview, and it starts unselected.
    Deselect();
    WatermarkChanged = true;
}

void TForm_watermark::AddTextWatermark() {
    if (!Item) return;
    const TWaterTextSettings s = Form_water_text_pop ? Form_water_text_pop->Settings() : TWaterTextSettings{};
    auto m = MakeOwned<TWatermark>(0, 0);
    m->SetText(WmMemoLines(Memo1));
    // An empty name, as in the default settings used without the settings window, leaves the
    // watermark's own font in place.
    if (!s.FontName.empty()) m->fontname = s.FontName;
    m->SetFontSize(s.FontSize);
    m->shadowDis = s.ShadowDistance;
    m->fontcolor = s.FontColor;
    m->shadowcolor = s.ShadowColor;
    m->Haveshadow = s.HaveShadow;
    // The text has to be rendered before its width and height are read for the random origin.
    m->MakeText(false);
    const TWatermarkOrigin o = RandomWatermarkOrigin(FFit, m->width, m->height);
    // Move takes a distance, not a position: from X 5 to an origin at 42 it gets 37.
    m->Move(o.X - m->X, o.Y - m->Y);
    m->SetScale(FFit.ScaleX, FFit.ScaleY);
    m->SetPadXY(FFit.OffsetX, FFit.OffsetY);
    Item->WaterMarkList.push_back(std::move(m));
    Deselect();
    WatermarkChanged = true;
}

void TForm_watermark::DeleteCurrent() {
    if (!Item || !CurrentWatermark) return;
    auto& list = Item->WaterMarkList;
    // The search compares with CurrentWatermark, so it comes before the pointer is cleared. The
    // pointer is cleared before the erase, which destroys the watermark it points to.
    const auto it =
        std::find_if(list.begin(), list.end(), [this](const auto& m) { return m.get() == CurrentWatermark; });
    CurrentWatermark = nullptr;
    if (it != list.end()) list.erase(it);
    WatermarkChanged = true;
    Deselect();
}

void TForm_watermark::Deselect() {
    for (int i = 0; i < Count(); ++i)
        Watermark(i)->select = false;
    CurrentWatermark = nullptr;
    PaintBox1->setCursor(Qt::ArrowCursor);
    UpdateDeleteButtons();
    PlaceThumbs();
    UpdatePreview();
}

void TForm_watermark::UpdateDeleteButtons() {
    // Both delete buttons call DeleteCurrent; enabling them by kind makes each act on its own kind
    // alone.
    KelpButtonXP3->SetEnabled(CurrentWatermark && !CurrentWatermark->IsText());
    KelpButtonXP5->SetEnabled(CurrentWatermark && CurrentWatermark->IsText());
}

// --- the add-picture menu ------------------------------------------------------------------

void TForm_watermark::KelpButtonXP1Click() {
    std::vector<std::string> choices = shell::WatermarkKindChoices().Items();
    // onSetClick works by position, 0 for a file and 1 for a preset, so a language text with fewer
    // than two entries is replaced by both English ones.
    if (choices.size() < 2) choices = {"Load image", "Choose a preset image"};
    const controls::TPopupMenuPictures& pics = controls::PopupMenuPictures();
    PopupMenu->makeMenu(choices, pics.Image_menu, pics.Image_menu, pics.Image_menu, KelpButtonXP1->Left() - 94,
                        KelpButtonXP1->Top() + KelpButtonXP1->Height(), 230, 5, 20,
                        [this](QObject* s) { onSetClick(int(static_cast<ui::TControl*>(s)->Tag)); });
}

void TForm_watermark::onSetClick(int AIndex) {
    PopupMenu->closemenu();
    if (AIndex == 0) {
        ui::TOpenDialog d;
        d.Filter = PictureFileFilter(shell::GetLanText("WaterAllPictures"));
        if (!d.Execute(this) || d.FileName.empty()) return;
        SetPicturePath(d.FileName);
        AddPictureWatermark();
    } else if (AIndex == 1 && Form_water_image_pop) {
        const int r = Form_water_image_pop->ShowModal();
        const int i = Form_water_image_pop->PresetIndex;
        // The list can be empty or nothing picked, so the index is checked against the list before
        // it is used.
        if (r != ui::mrOk || i < 0 || i >= int(Form_water_image_pop->PresetPaths.size())) return;
        SetPicturePath(Form_water_image_pop->PresetPaths[size_t(i)]);
        AddPictureWatermark();
    }
}

// --- text ----------------------------------------------------------------------------------

void TForm_watermark::KelpButtonXP6Click() {
    // The result is not needed: on OK that window calls ApplyTextSettings itself before it closes.
    if (Form_water_text_pop) Form_water_text_pop->ShowModal();
}

void TForm_watermark::Memo1Change() {
    // The lock is set while Select fills the memo. Without it, showing a watermark's text would
    // count as typing and render that watermark again.
    if (WatermarkTextLock || !CurrentWatermark || !CurrentWatermark->IsText()) return;
    CurrentWatermark->SetText(WmMemoLines(Memo1));
    CurrentWatermark->MakeText(true);
    UpdatePreview();
}

void TForm_watermark::ApplyTextSettings(const TWaterTextSettings& ASettings) {
    if (!CurrentWatermark || !CurrentWatermark->IsText()) return;
    TWatermark& m = *CurrentWatermark;
    if (!ASettings.FontName.empty()) m.fontname = ASettings.FontName;
    m.SetFontSize(ASettings.FontSize);
    m.shadowDis = ASettings.ShadowDistance;
    m.fontcolor = ASettings.FontColor;
    m.shadowcolor = ASettings.ShadowColor;
    m.Haveshadow = ASettings.HaveShadow;
    m.MakeText(true);
    UpdatePreview();
}

void TForm_watermark::AppendToMemo(const std::string& AText) {
    QTextCursor c = Memo1->textCursor();
    c.movePosition(QTextCursor::End);
    Memo1->setTextCursor(c);
    // Inserting raises the memo's textChanged, so a selected text watermark takes the symbol
    // through Memo1Change.
    Memo1->insertPlainText(QString::fromStdString(AText));
}

// --- the mouse on the preview and the keys ---------------------------------------------------

void TForm_watermark::Select(TWatermark* AWatermark) {
    // Takes a watermark from the item's list, never null. It does not clear the flags of the
    // others; PreviewMouseDown does that before calling.
    CurrentWatermark = AWatermark;
    AWatermark->select = true;
    PaintBox1->setCursor(Qt::SizeAllCursor);
    UpdateDeleteButtons();
    if (AWatermark->IsText()) {
        WatermarkTextLock = true;
        Memo1->SetText(WmJoinLines(AWatermark->Text()));
        WatermarkTextLock = false;
        if (Form_water_text_pop) {
            TWaterTextSettings s;
            s.FontName = AWatermark->fontname;
            s.FontSize = AWatermark->fontsize;
            s.FontColor = AWatermark->fontcolor;
            s.HaveShadow = AWatermark->Haveshadow;
            s.ShadowDistance = AWatermark->shadowDis;
            s.ShadowColor = AWatermark->shadowcolor;
            // The settings window now holds this watermark's values, so the next text watermark
            // added starts with them as well.
            Form_water_text_pop->ShowSettings(s);
        }
    }
    PlaceThumbs();
}

void TForm_watermark::PlaceThumbs() {
    const TWatermark* m = CurrentWatermark;
    if (!m) {
        // Nothing selected: every thumb at its neutral place (opaque, not
        // turned), not the last watermark's values.
        for (int i = 0; i < 4; ++i)
            Thumb(i)->SetLeft((i < 2 ? PictureSliderLeft : TextSliderLeft) +
                              (i % 2 == 0 ? OpacityThumbOffset(255) : AngleThumbOffset(0)));
        return;
    }
    // Only the pair of sliders for the selected kind is placed; the other pair stays where it is.
    const int base = m->IsText() ? TextSliderLeft : PictureSliderLeft;
    ui::TImage* alpha = m->IsText() ? alpha_text_BUTTON : alpha_image_button;
    ui::TImage* turn = m->IsText() ? rotate_text_button : rotate_image_button;
    alpha->SetLeft(base + OpacityThumbOffset(m->alpha));
    turn->SetLeft(base + AngleThumbOffset(m->angle));
}

void TForm_watermark::PreviewMouseDown(ui::TMouseButton AButton, int X, int Y) {
    PopupMenu->closemenu();
    PaintBox1->setFocus();
    // A drag begins with every press, even on an empty place, and the first move is measured from
    // this point.
    WatermarkDragging = true;
    WatermarkLastX = X;
    WatermarkLastY = Y;
    if (AButton == ui::mbRight) {
        Deselect();
        return;
    }
    // While a watermark is selected, a left press begins a drag of that one, and another can be
    // taken only after a deselection by right click, double click or Escape.
    if (AButton == ui::mbLeft && !CurrentWatermark) {
        for (int i = 0; i < Count(); ++i)
            Watermark(i)->select = false;
        // Searched from the end, because the last watermark is drawn on top and should be the one
        // taken where several overlap.
        for (int i = Count() - 1; i >= 0; --i)
            if (Watermark(i)->is_Select(X, Y)) {
                Select(Watermark(i));
                break;
            }
        UpdateDeleteButtons();
    }
    UpdatePreview();
}

void TForm_watermark::PreviewMouseMove(int X, int Y) {
    PaintBox1->setCursor(Qt::ArrowCursor);
    if (CurrentWatermark) {
        TWatermark& m = *CurrentWatermark;
        // The hit test sets sb, which names the action: 0 moves, above 0 sizes, below 0 turns. It
        // is not repeated during a drag, so the action stays the same when the pointer leaves the
        // handle.
        if (!WatermarkDragging) {
            m.is_Select(X, Y);
            if (m.sb == 0)
                PaintBox1->setCursor(Qt::SizeAllCursor);
            else if (m.sb > 0)
                PaintBox1->setCursor(Qt::PointingHandCursor);
            else if (FRotateCursor)
                PaintBox1->setCursor(*FRotateCursor);
            else
                PaintBox1->setCursor(Qt::CrossCursor);
        } else {
            if (m.sb == 0) {
                m.Move(X - WatermarkLastX, Y - WatermarkLastY);
                KeepPartInside(m);
            } else if (m.sb < 0) {
                // Both angles are rounded before the subtraction, so slow turns add up. From 10.4
                // over 10.8 and 11.2 to 11.6 the steps are 1, 0 and 1; rounding the differences of
                // 0.4 would give 0 each time.
                m.Rotate(WmRound(BitmapEffects::LineAngle(m.CX, m.CY, X, Y)) -
                         WmRound(BitmapEffects::LineAngle(m.CX, m.CY, WatermarkLastX, WatermarkLastY)));
                PlaceThumbs();
            } else {
                // The old box is kept so that a step beyond the limit can be undone whole. The
                // limit is the larger of the picture and the old size, so an oversized box can
                // still shrink: over a picture 400 wide, a box of 500 may go to 480 but not to
                // 510.
                const int32_t x = m.X, y = m.Y, w = m.width, h = m.height;
                m.SizeChange(X, Y);
                // Never larger than the picture: the size stops there.
                if (m.width > std::max(FFit.Width, w) || m.height > std::max(FFit.Height, h)) {
                    m.X = x, m.Y = y, m.width = w, m.height = h;
                    m.Move(0, 0);
                }
                KeepPartInside(m);
            }
            UpdatePreview();
            WatermarkChanged = true;
        }
    }
    // Updated on hovering too, so each step of a drag covers just the distance since the last
    // event.
    WatermarkLastX = X;
    WatermarkLastY = Y;
}

// A box moved (or sized) off the picture keeps a part of it on the
// picture, so it stays visible and can be taken again.
void TForm_watermark::KeepPartInside(TWatermark& m) {
    // Without a fitted picture the limits below could cross, and std::clamp needs the lower one
    // not to exceed the upper.
    if (FFit.Width <= 0 || FFit.Height <= 0) return;
    // A watermark smaller than the kept part has to stay inside whole. If 20 pixels are kept, a
    // box 100 wide over a picture from 0 to 400 may have its X from -80 to 380, which leaves 20
    // pixels on the picture at either side.
    const int32_t kx = std::min(kWatermarkKeptInside, m.width), ky = std::min(kWatermarkKeptInside, m.height);
    const int32_t x = std::clamp(m.X, FFit.Left + kx - m.width, FFit.Left + FFit.Width - kx);
    const int32_t y = std::clamp(m.Y, FFit.Top + ky - m.height, FFit.Top + FFit.Height - ky);
    if (x != m.X || y != m.Y) m.Move(x - m.X, y - m.Y);
}

void TForm_watermark::PreviewMouseUp() {
    WatermarkDragging = false;
}

void TForm_watermark::PreviewDblClick() {
    Deselect();
}

bool TForm_watermark::KeyDown(int AKey, bool AInMemo) {
    // Escape is taken even with nothing selected, so it does not travel on to the focused control.
    if (AKey == Qt::Key_Escape) {
        Deselect();
        return true;
    }
    // In the memo Delete goes on to the control and edits the text instead of removing the
    // watermark.
    if (AKey == Qt::Key_Delete && CurrentWatermark && !AInMemo) {
        DeleteCurrent();
        return true;
    }
    return false;
}

// --- the sliders -----------------------------------------------------------------------------

ui::TImage* TForm_watermark::Thumb(int ASlider) const {
    ui::TImage* const t[] = {alpha_image_button, rotate_image_button, alpha_text_BUTTON, rotate_text_button};
    // The index is held to 0 to 3, so the array is never read outside its four entries.
    return t[std::clamp(ASlider, 0, 3)];
}

void TForm_watermark::SliderPress(int, int AScreenX) {
    FSliderDragging = true;
    FSliderX = AScreenX;
}

void TForm_watermark::SliderMove(int ASlider, int AScreenX) {
    if (!FSliderDragging) return;
    ASlider = std::clamp(ASlider, 0, 3);
    const int base = ASlider < 2 ? PictureSliderLeft : TextSliderLeft;
    ui::TImage* t = Thumb(ASlider);
    // The thumb moves by the pointer's step since the last event and stops at both ends of its
    // track, which keeps the offset used below between 0 and kSliderMaxOffset.
    const int left = std::clamp(t->Left() + AScreenX - FSliderX, base, base + kSliderMaxOffset);
    FSliderX = AScreenX;
    t->SetLeft(left);
    // With nothing selected the thumb still follows the pointer, but no value changes; the next
    // PlaceThumbs takes it back to its neutral place.
    if (!CurrentWatermark) return;
    const int offset = left - base;
    switch (ASlider) {
    case 0:
    case 2:
        CurrentWatermark->SetAlpha(SliderOpacity(offset));
        break;
    case 1:
        // Pictures and texts turn the same offset into an angle by separate functions, so the two
        // cases cannot be merged as those for opacity are.
        CurrentWatermark->angle = SliderPictureAngle(offset);
        break;
    default:
        CurrentWatermark->angle = SliderTextAngle(offset);
        break;
    }
    UpdatePreview();
}

void TForm_watermark::SliderRelease() {
    FSliderDragging = false;
}

// --- playback --------------------------------------------------------------------------------

void TForm_watermark::TakeDecodedPicture() {
    plat::TBitmap picture;
    // When no picture comes out of the decoder, the last one stays on show.
    if (!Decoder || !Decoder->CopyToBitmap(&picture) || picture.Empty()) return;
    WatermarkPreviewBitmap.Assign(picture);
    WatermarkPreviewBitmap.SetPixelFormat(plat::pf24bit);
    // Only the picture is replaced. FFit stays as Open set it, so the watermarks keep their places
    // during playback.
    FitBitmapIntoBox(WatermarkPreviewBitmap, FFitted, BoxWidth, BoxHeight);
}

// --- OK and Cancel -----------------------------------------------------------------------------

void TForm_watermark::setokClick() {
    // Set before the window finishes, because EndOpening decides by this flag whether the edits
    // stay.
    FKeep = true;
    Finish(ui::mrOk);
}

void TForm_watermark::setcancelClick() {
    // Hands over whether the list differs from the snapshot, with two ways out: the OK path, which
    // keeps the edits, and a finish that leaves FKeep false, so EndOpening puts the snapshot back.
    shell::CancelEditing(
        ListChanged(), [this] { setokClick(); }, [this] { Finish(ui::mrCancel); });
}

void TForm_watermark::Finish(int AResult) {
    // The flags go first, while the item is still set; without it Count would be zero and the loop
    // would do nothing.
    for (int i = 0; i < Count(); ++i)
        Watermark(i)->select = false;
    CurrentWatermark = nullptr;
    FinishPreview(AResult);
}

void TForm_watermark::RestoreSnapshot() {
    if (!Item) return;
    // Clearing the list destroys the edited watermarks, so no pointer into it may be used
    // afterwards; EndOpening clears CurrentWatermark right after this.
    Item->WaterMarkList.clear();
    for (auto& s : FSnapshot)
        Item->WaterMarkList.push_back(TOwnedPtr<TWatermark>(s.release(), [](TWatermark* p) { delete p; }));
    // Each copy has passed to the item's list, which now frees it, and the entries left here are
    // null.
    FSnapshot.clear();
}

void TForm_watermark::FreeSnapshot() {
    FSnapshot.clear();
}

void TForm_watermark::EndOpening() {
    if (FKeep)
        FreeSnapshot();
    else
        RestoreSnapshot();
    // Reset so that the next opening again ends as a cancel unless OK is pressed. The item is let
    // go after the restore, which needs it.
    FKeep = false;
    CurrentWatermark = nullptr;
    Item = nullptr;
    Decoder = nullptr;
}

int ShowWatermark(TDVDItem& AItem, TDIZuzoziv* ADecoder, const plat::TBitmap& AFirstPicture) {
    // Anything but OK (Cancel, the cross, a close by the window system)
    // leaves the item's list as it was at the opening (EndOpening).
    return ShowPreviewForm(Form_watermark, AItem, ADecoder, AFirstPicture);
}

} // namespace editing
