/*
 * Draws the converter's task list into an image. Paint shows a drop box with its text when the
 * list is empty, and otherwise composes each row in view separately and pastes it at its height. A
 * row is laid out as a list of drawing operations by LayoutRow, which ComposeRow then carries out
 * in order. The pictures and texts both of them use are state of the view, so LoadPictures and
 * ApplyTexts have to run first; until then rows lack their pictures and the drop box its text.
 */
#include "converter/TaskListView.h"

#include "converter/ConverterUtilsDraw.h"
#include "converter/core/TaskItemRules.h"
#include "platform/Bitmap.h"
#include "shell/Language.h"
#include "shell/ShellWindows.h"
#include "shell/model/MyType.h"

#include <QPainter>

#include <cctype>

namespace converter {

namespace {

// Each name is the key in FPictures and, in lower case behind "tl_", the name of the skin picture:
// "Image_close" is loaded from "tl_image_close". Keys are looked up with their case, so a layout
// operation has to spell them exactly as here.
constexpr const char* kRowPictures[] = {
    "list_1",     "list_2",        "Image_close", "Image_rename",    "Image_light",    "Image_gpu",
    "Image_info", "Image_clip",    "Image_rot",   "Image_crop",      "Image_eff",      "Image_water",
    "Image_meta", "Image_sub",     "Image_audio", "Image_addsub",    "Image_soft_sub", "Image_hard_sub",
    "Image_time", "task_progress", "play_image",  "play_mask_image", "Image_music"};

ui::TFont RowFont(int height, plat::TColor colour) {
    ui::TFont f;
    f.Name = "Arial";
    f.Height = height;
    f.Color = colour;
    return f;
}

// A null image gives an empty bitmap and not a null pointer, so users test Empty().
std::unique_ptr<plat::TBitmap> As24Bit(const QImage& img) {
    auto b = std::make_unique<plat::TBitmap>();
    if (img.isNull()) return b;
    ui::ImageToBitmap(img.convertToFormat(QImage::Format_RGB32), *b);
    b->SetPixelFormat(plat::pf24bit);
    return b;
}

} // namespace

TTaskListView::TTaskListView()
    : FPlay(std::make_unique<plat::TBitmap>()), FPlayMask(std::make_unique<plat::TBitmap>()),
      FMusic(std::make_unique<plat::TBitmap>()) {}
TTaskListView::~TTaskListView() = default;

void TTaskListView::LoadPictures() {
    for (const char* name : kRowPictures) {
        std::string file = "tl_";
        for (const char* c = name; *c; ++c)
            file += char(std::tolower(static_cast<unsigned char>(*c)));
        ui::TPicture p = shell::SkinPicture(file);
        SetPicture(name, p.Empty() ? QImage() : p.Image().copy());
    }
}

// The three pictures named here are kept a second time as 24-bit bitmaps, the form the blending in
// ComposeRow takes. Setting FPictures directly would leave those copies stale.
void TTaskListView::SetPicture(const std::string& AName, const QImage& AImage) {
    FPictures[AName] = AImage;
    if (AName == "play_image")
        FPlay = As24Bit(AImage);
    else if (AName == "play_mask_image")
        FPlayMask = As24Bit(AImage);
    else if (AName == "Image_music")
        FMusic = As24Bit(AImage);
}

// An unknown name yields a shared null image, so callers test isNull() and need no separate
// lookup.
const QImage& TTaskListView::Picture(const std::string& AName) const {
    static const QImage none;
    const auto it = FPictures.find(AName);
    return it == FPictures.end() ? none : it->second;
}

void TTaskListView::ApplyTexts() {
    using shell::GetLanText;
    // A key without a translation leaves the text as it was instead of blanking it.
    auto text = [](const char* key, std::string& out) {
        const std::string t = GetLanText(key);
        if (!t.empty()) out = t;
    };
    text("string_0018", Texts.Source);
    text("string_0019", Texts.Output);
    text("string_0028", Texts.Unknown);
    text("string_0694", Texts.Clips);
    text("string_0504", Texts.Done);
    text("string_0004", Texts.NoTrack);
    text("string_0005", Texts.NoChoice);
    // The one-pixel image only gives the canvas something to stand on. DropFont is read after the
    // call, so a font the call sets on the canvas is kept together with its text.
    QImage scratch(1, 1, QImage::Format_RGB32);
    ui::TCanvas c(&scratch);
    c.Font = RowFont(16, 0x808080);
    DropText = shell::GetLanCanvasText(c, "string_0001");
    DropFont = c.Font;
}

// The play picture is blended into row while the result is taken from img, so the drawing counts
// on both naming the same pixels.
QImage TTaskListView::ComposeRow(TDVDItem& AItem, int ARow, const TRowState& AState) const {
    plat::TBitmap row(kRowWidth, kRowHeight, plat::pf24bit);
    QImage img = ui::BitmapImage(row);
    img.fill(ui::ToQColor(kListColour));
    ui::TCanvas c(&img);
    c.Brush.Style = ui::bsClear;
    c.Font = RowFont(15, kRowTextColour);
    // Widths are measured on a second canvas with the row's base font, so measuring never changes
    // the font set on c.
    const auto ops = LayoutRow(AItem, ARow, AState, RowHover(), Texts, [&c](const std::string& t) {
        ui::TCanvas m(c.Target());
        m.Font = RowFont(15, kRowTextColour);
        return m.TextWidth(t);
    });
    for (const TRowOp& op : ops) {
        const ui::TRect r = ui::Rect(op.Rect.Left, op.Rect.Top, op.Rect.Right, op.Rect.Bottom);
        switch (op.Kind) {
        case TRowOp::okPicture: {
            const QImage& pic = Picture(op.Picture);
            // The source rectangle starts at FrameLeft, so one picture can hold several frames
            // side by side and the layout picks one.
            if (!pic.isNull()) c.CopyRect(r, pic, ui::Bounds(op.FrameLeft, 0, op.FrameWidth, op.FrameHeight));
            break;
        }
        case TRowOp::okText: {
            c.Font = RowFont(op.FontHeight, op.Colour);
            ui::TRect tr = r;
            // DT_NOPREFIX keeps an '&' in a file name visible instead of turning it into an
            // underline.
            unsigned flags = ui::DT_SINGLELINE | ui::DT_VCENTER | ui::DT_NOPREFIX;
            if (op.Ellipsis) flags |= ui::DT_END_ELLIPSIS;
            if (op.Centered) flags |= ui::DT_CENTER;
            c.DrawText(op.Text, tr, flags);
            break;
        }
        case TRowOp::okThumbnail:
            if (AItem.ico && !AItem.ico->Empty()) c.Draw(0, 0, ui::BitmapImage(*AItem.ico));
            break;
        case TRowOp::okTimeIcon:
            if (!Picture("Image_time").isNull()) c.Draw(op.Rect.Left, op.Rect.Top, Picture("Image_time"));
            break;
        case TRowOp::okPlay:
            if (FPlay && FPlayMask && !FPlay->Empty())
                MaskBlendPicture(*FPlay, *FPlayMask, row, kPlayLeft, kPlayTop, kPlayOpacity);
            break;
        case TRowOp::okProgress: {
            const QImage& bar = Picture("task_progress");
            // No width means no progress to show yet, and scaling to an empty size would give no
            // image anyway.
            if (bar.isNull() || op.Rect.Width() <= 0) break;
            c.PaintWith([&](QPainter& p) {
                p.setOpacity(kProgressAlpha / 255.0);
                // The whole bar picture is squeezed into the finished width rather than cut off at
                // it.
                p.drawImage(QRect(op.Rect.Left, op.Rect.Top, op.Rect.Width(), op.Rect.Height()),
                            bar.scaled(op.Rect.Width(), op.Rect.Height()));
            });
            break;
        }
        }
    }
    // The deep copy is needed because row, which owns the pixels, ends with this method.
    return img.copy();
}

TTaskListView::TResult TTaskListView::Paint(const QImage& AGround, QImage& AOut, const TPaint& AWhat) const {
    TResult res;
    AOut = AGround.isNull() ? QImage(kListWidth, kListHeight, QImage::Format_BGR888) : AGround.copy();
    if (AGround.isNull()) AOut.fill(ui::ToQColor(kListColour));
    // A missing list is treated as an empty one and shows the drop box.
    const int count = AWhat.Items ? AWhat.Items->Count() : 0;
    res.Range = ListScrollRange(count);
    const int w = AOut.width(), h = AOut.height();
    if (count == 0) {
        const TRowRect box = DropBoxRect(w, h);
        res.Hand = InsideDropBox(w, h, AWhat.Mouse.x(), AWhat.Mouse.y());
        // The colour holds red in its highest byte: 0x112233 is split into 0x11, 0x22 and 0x33
        // below.
        const uint32_t rgb = res.Hand ? kDropBoxHover : kDropBoxIdle;
        ui::TCanvas c(&AOut);
        DrawDropBox(c, MakeARGB(255, uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)), 0, true, false, 2, 15,
                    kDropBoxHeight, kDropBoxWidth, box.Top, box.Left);
        const TRowRect tr = DropTextRect(w, h);
        ui::TRect r = ui::Rect(tr.Left, tr.Top, tr.Right, tr.Bottom);
        c.Brush.Style = ui::bsClear;
        c.Font = DropFont;
        c.DrawText(DropText, r, ui::DT_SINGLELINE | ui::DT_VCENTER | ui::DT_CENTER | ui::DT_NOPREFIX);
        return res;
    }
    const TRowsInView view = RowsInView(count, AWhat.Position);
    QPainter p(&AOut);
    for (int k = 0; k < view.Count; ++k) {
        const int index = view.First + k;
        TDVDItem& item = *AWhat.Items->Items(index);
        TRowState st;
        st.Current = index == AWhat.Current;
        st.Running = AWhat.Running;
        st.CopyBadge = isCopy(item, item.EXT, AWhat.CompressQuality);
        // The copy badge goes first: a row that is copied never shows the GPU badge as well.
        st.GpuBadge = !st.CopyBadge && isGpu(item, item.EXT);
        p.drawImage(0, view.Top + k * kRowHeight, ComposeRow(item, index, st));
    }
    return res;
}

} // namespace converter
