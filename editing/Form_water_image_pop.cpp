/*
 * Shows thumbnails in a scrolling grid and ends the modal loop with the user's answer.
 * DrawWatermark fills three lists that share one index and fits the paint box and scroll bar to
 * the row count, so it has to run before the window shows anything to pick. Scrolling moves the
 * paint box, and painting reads its Top to find the rows in view. A press stores the cell in
 * PresetIndex, the release closes the window, and the caller then looks that index up in
 * PresetPaths.
 */
#include "editing/Form_water_image_pop.h"

#include "editing/Form_watermark.h"
#include "editing/core/ImagingOps.h"
#include "editing/core/PictureReader.h"
#include "platform/qt/SkinStyle.h"
#include "shell/ShellWindows.h"

#include <QDir>
#include <QPainter>

#include <algorithm>

namespace editing {

TForm_water_image_pop* Form_water_image_pop = nullptr;

namespace {

// Red is the low byte of these values, so $DCDC00 is blue and green at 220 with no red, a cyan
// cell.
constexpr plat::TColor kEmptyGround = 15592685; // $EDECED
constexpr plat::TColor kPickedCell = 14474240;  // $DCDC00
constexpr plat::TColor kCell = 15724527;        // $EFEFEF

} // namespace

TForm_water_image_pop::TForm_water_image_pop() {
    SetName("Form_water_image_pop");
    SetClientSize(FormWidth, FormHeight);
    SetColor(shell::SkinColour(skin::Panel));

    ScrollBox1 = new ui::TScrollBox(this);
    ScrollBox1->setObjectName("ScrollBox1");
    ScrollBox1->SetBounds(0, 0, BoxWidth, FormHeight);
    Grid.Width = BoxWidth;
    Grid.ShownHeight = FormHeight;
    PaintBox1 = new ui::TPaintBox(ScrollBox1);
    PaintBox1->SetName("PaintBox1");
    PaintBox1->SetBounds(0, 0, BoxWidth, FormHeight);
    PaintBox1->OnPaint = [this](QObject*) { PaintGrid(); };
    PaintBox1->OnMouseDown = [this](QObject*, ui::TMouseButton b, ui::TShiftState, int x, int y) {
        PaintBox1MouseDown(b, x, y);
    };
    PaintBox1->OnMouseUp = [this](QObject*, ui::TMouseButton b, ui::TShiftState, int, int) { PaintBox1MouseUp(b); };
    KelpScrollBarXp1 = new controls::TKelpScrollBarXp(this);
    KelpScrollBarXp1->SetName("KelpScrollBarXp1");
    KelpScrollBarXp1->SetBounds(BoxWidth + 3, 0, 9, FormHeight);
    KelpScrollBarXp1->SetColorBack(shell::SkinColour(skin::Border));
    KelpScrollBarXp1->SetColorSpacePen(shell::SkinColour(skin::Border));
    KelpScrollBarXp1->SetColorSpaceFill(shell::SkinColour(skin::PanelRaised));
    KelpScrollBarXp1->SetColorBarPen(shell::SkinColour(skin::Accent));
    KelpScrollBarXp1->SetColorBarFill(shell::SkinColour(skin::Accent));
    KelpScrollBarXp1->SetVisible(false);
    // ScrollBy takes a difference, so FScrollPos holds the last position until the step is worked
    // out: going from 0 to 40 scrolls by -40 and moves the box up. Updating FScrollPos first would
    // make each step zero.
    KelpScrollBarXp1->OnChanged = [this](QObject*, int& position) {
        ScrollBox1->ScrollBy(0, FScrollPos - position);
        FScrollPos = position;
        PaintBox1->Invalidate();
    };
    SetWheelScrollBar(KelpScrollBarXp1);

    OnShow = [this](QObject*) {
        // At the watermark window's top right.
        if (Form_watermark && Form_watermark->isVisible())
            move(Form_watermark->Left() + Form_watermark->Width() - Width(), Form_watermark->Top());
        else
            shell::CenterOnConverterOrScreen(this);
        shell::ShowBackOf(this);
        if (BackForm()) BackForm()->move(x() - 9, y() - 9);
    };
    OnClose = [this](QObject*, ui::TCloseAction&) {
        KelpScrollBarXp1->SetPosition(0);
        CloseBackForm();
    };
}

TForm_water_image_pop::~TForm_water_image_pop() = default;

// The presets are a handful of small pictures, read at once: no wait window
// and no event handling in between (the watermark window reads them while
// it opens).
void TForm_water_image_pop::DrawWatermark(const std::string& APath) {
    // The old index would point into the list being dropped, so the pick is cleared together with
    // the three lists.
    PresetPaths.clear();
    PresetThumbs.clear();
    PresetThumbMasks.clear();
    PresetIndex = -1;
    QDir dir(QString::fromStdString(APath));
    const QFileInfoList files = dir.entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo& f : files) {
        const std::string path = f.absoluteFilePath().toStdString();
        if (!IsPresetPictureName(path)) continue;
        plat::TBitmap picture, mask;
        if (ReadPictureAndMask(path, picture, mask) != TPictureRead::Ok) continue;
        const TThumbSize s = PresetThumbSize(picture.Width(), picture.Height());
        auto thumb = std::make_unique<plat::TBitmap>(0, 0, plat::pf24bit);
        auto thumbMask = std::make_unique<plat::TBitmap>(0, 0, plat::pf24bit);
        if (!SmoothResize(picture, *thumb, s.Width, s.Height) || !SmoothResize(mask, *thumbMask, s.Width, s.Height))
            continue;
        thumb->SetPixelFormat(plat::pf24bit);
        thumbMask->SetPixelFormat(plat::pf24bit);
        // The three lists grow together, after every step that can skip a file. An index therefore
        // means the same picture in all of them.
        PresetPaths.push_back(path);
        PresetThumbs.push_back(std::move(thumb));
        PresetThumbMasks.push_back(std::move(thumbMask));
    }
    // Set even when the folder gave no picture, so an empty folder is not read again at the next
    // opening of the watermark window.
    FLoaded = true;
    const int count = int(PresetPaths.size());
    // The box takes the height of the whole grid but keeps its Top.
    PaintBox1->SetBounds(0, PaintBox1->Top(), BoxWidth, Grid.Height(count));
    KelpScrollBarXp1->SetMaxHeight(Grid.Height(count));
    KelpScrollBarXp1->SetShowHeight(FormHeight);
    KelpScrollBarXp1->SetVisible(FormHeight < Grid.Height(count));
    PaintBox1->Invalidate();
}

QImage TForm_water_image_pop::GridPicture() const {
    const int count = int(PresetPaths.size());
    const int height = Grid.Height(count);
    plat::TBitmap strip(BoxWidth, height, plat::pf24bit);
    const plat::TColor ground = count == 0 ? kEmptyGround : plat::TColor(0xFFFFFF);
    for (int y = 0; y < height; ++y) {
        uint8_t* p = strip.ScanLine(y);
        for (int x = 0; x < BoxWidth; ++x, p += 3) {
            p[0] = plat::ColorB(ground);
            p[1] = plat::ColorG(ground);
            p[2] = plat::ColorR(ground);
        }
    }
    // Only the rows that can be in view.
    const int n = std::max(Grid.Columns(), 1);
    // Rows scrolled off the top are skipped whole. With three columns and the box two and a half
    // pitches up, the first index is 3 * 2 = 6. The two extra rows in the next line cover those
    // cut off at the top and bottom edges.
    const int first = n * (std::abs(PaintBox1->Top()) / TPresetGrid::Pitch);
    const int last = std::min(count, first + n * (FormHeight / TPresetGrid::Pitch + 2));
    for (int i = first; i < last; ++i) {
        const int cx = Grid.CellLeft(i), cy = Grid.CellTop(i);
        const plat::TColor c = i == PresetIndex ? kPickedCell : kCell;
        for (int y = cy; y < cy + TPresetGrid::Cell && y < height; ++y) {
            uint8_t* p = strip.ScanLine(y) + size_t(cx) * 3;
            for (int x = 0; x < TPresetGrid::Cell; ++x, p += 3) {
                p[0] = plat::ColorB(c);
                p[1] = plat::ColorG(c);
                p[2] = plat::ColorR(c);
            }
        }
        const plat::TBitmap& t = *PresetThumbs[size_t(i)];
        // A side of up to 72 pixels is centred in the cell, which covers the 69-pixel thumbnails;
        // a longer side starts at the cell's edge.
        const int dx = t.Width() <= 72 ? (TPresetGrid::Cell - t.Width()) / 2 : 0;
        const int dy = t.Height() <= 72 ? (TPresetGrid::Cell - t.Height()) / 2 : 0;
        BlendMaskPercent(t, *PresetThumbMasks[size_t(i)], strip, cx + dx, cy + dy, 100);
    }
    // The copy owns its pixels, since strip ends with this call.
    return ui::BitmapImage(strip).copy();
}

void TForm_water_image_pop::PaintGrid() {
    const QImage img = GridPicture();
    PaintBox1->Canvas().PaintWith([&](QPainter& p) { p.drawImage(0, 0, img); });
}

void TForm_water_image_pop::PaintBox1MouseDown(ui::TMouseButton AButton, int X, int Y) {
    if (AButton == ui::mbRight || PresetPaths.empty()) return;
    // A press beside the cells replaces an earlier pick with a negative index, and the release
    // then leaves the window open.
    PresetIndex = Grid.IndexAt(X, Y, int(PresetPaths.size()));
    PaintBox1->Invalidate();
}

void TForm_water_image_pop::PaintBox1MouseUp(ui::TMouseButton AButton) {
    if (AButton == ui::mbRight)
        shell::EndModal(this, ui::mrCancel);
    else if (AButton == ui::mbLeft && PresetIndex >= 0)
        shell::EndModal(this, ui::mrOk);
}

} // namespace editing
