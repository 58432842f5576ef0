/*
 * Draws clip tiles and merge bars onto an off-screen surface and turns mouse and button input into
 * changes of the working layout. Which bar a tile belongs to is held in the tile itself: bar_id is
 * the bar's Index, or -1 in the strip, and bar_index is its place in the bar. The four edit
 * buttons change these fields first, then call PlaySort, which places the strip's tiles and ends
 * in Repaint, and then refresh the buttons and arrows. OK builds the merge groups from the working
 * layout and saves a copy of it; the next opening starts from that copy.
 */
#include "editing/Form_merge.h"

#include "editing/core/Plays.h"
#include "platform/Files.h"
#include "platform/qt/Graphics.h"
#include "platform/qt/SkinStyle.h"
#include "shell/Form_tip.h"
#include "shell/Language.h"
#include "shell/ShellWindows.h"
#include "shell/model/MyType.h"
#include "shell/model/SystemServices.h"
#include "platform/qt/ShellOpen.h"

#include <QCursor>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPen>
#include <QToolTip>

#include <algorithm>

namespace editing {

TForm_merge* Form_merge = nullptr;

namespace {

// TilesARow must agree with the wrap in PlaySort: tiles start at x 15 and stand 77 apart, so the
// twelfth is at 15 + 77 * 11 = 862 and still fits before 966 - 74 = 892, while a thirteenth at 939
// does not. StripRow and BarRow are also the pixels the scroll bars count as one row.
constexpr int TileWidth = 74, TileHeight = 58, TilesARow = 12, StripRow = 61, BarRow = 68, BarsTop = 264;

// A picture of the resource folder as a 24-bit bitmap (empty when missing).
std::unique_ptr<plat::TBitmap> PictureBitmap(const std::string& name) {
    auto bmp = std::make_unique<plat::TBitmap>(0, 0, plat::pf24bit);
    const QImage img = shell::SkinPicture(name).Image();
    if (!img.isNull()) {
        ui::ImageToBitmap(img.convertToFormat(QImage::Format_RGB32), *bmp);
        // Set again after the copy, so that the result is 24-bit whatever format the conversion
        // left.
        bmp->SetPixelFormat(plat::pf24bit);
    }
    return bmp;
}

// A tile's picture: the item's icon at (7, 2) in 60 x 40 and its file name
// centred below it in (7, 44)-(67, 58), with an ellipsis.
std::unique_ptr<plat::TBitmap> TilePicture(const char* base, const TDVDItem& AItem, uint32_t ATextColour) {
    QImage img = shell::SkinPicture(base).Image().convertToFormat(QImage::Format_RGB32);
    // Without the base picture the tile is a black one of the normal size, so the icon and name
    // still have a surface to be drawn on.
    if (img.isNull()) {
        img = QImage(TileWidth, TileHeight, QImage::Format_RGB32);
        img.fill(Qt::black);
    }
    {
        // The painter lives in its own block so that it has finished with the image before the
        // pixels are copied into the bitmap.
        QPainter p(&img);
        if (AItem.ico && AItem.ico->Width() > 0)
            p.drawImage(QRect(7, 2, 60, 40),
                        ui::BitmapImage(*AItem.ico).scaled(60, 40, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        QFont f = shell::SkinFont(12, false, ATextColour).ToQFont();
        p.setFont(f);
        p.setPen(QColor::fromRgb(ATextColour));
        const QRect r(7, 44, 60, 14);
        const QString name = QFontMetrics(f).elidedText(QString::fromStdString(plat::ExtractFileName(AItem.S_file)),
                                                        Qt::ElideRight, r.width());
        p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, name);
    }
    auto bmp = std::make_unique<plat::TBitmap>(0, 0, plat::pf24bit);
    ui::ImageToBitmap(img, *bmp);
    bmp->SetPixelFormat(plat::pf24bit);
    return bmp;
}

// Both arrows are made at the right edge, x = 966 - 60 = 906; the constructor then moves
// KelpButton3 to the left side. They start hidden and disabled, and scroll_status shows them and
// sets their height.
controls::TKelpButton* MakeBarArrow(TForm_merge* f, const char* name, const char* strip) {
    auto* b = new controls::TKelpButton(f);
    b->SetName(name);
    b->SetPicture(shell::SkinPicture(strip));
    b->SetBounds(f->BoxWidth - 60, f->BoxTop + BarsTop, 50, 50);
    b->SetVisible(false);
    b->SetEnabled(false);
    return b;
}

// Starts hidden; Repaint shows it once there are more rows than fit.
controls::TKelpScrollBarXp* MakeBar(TForm_merge* f, const char* name, int top, int height) {
    auto* b = shell::MakeScrollBar(f, name, 980, top, 9, height);
    b->SetVisible(false);
    return b;
}

// The tiles that are in no bar, by Index. The result is a snapshot of pointers that the engine
// still owns, so a caller may change bar_id while walking it, but must not use a pointer after its
// tile is removed.
std::vector<plays::TPlayer*> StripTiles(const plays::TPlayEngine& e, bool selectedOnly) {
    std::vector<plays::TPlayer*> tiles;
    for (int i = 0; i < e.Plays.Count(); ++i)
        if (auto* t = dynamic_cast<plays::TPlayer*>(e.Plays.Get(i));
            t && t->bar_id == -1 && (!selectedOnly || t->select))
            tiles.push_back(t);
    std::stable_sort(tiles.begin(), tiles.end(),
                     [](const plays::TPlayer* a, const plays::TPlayer* b) { return a->Index < b->Index; });
    return tiles;
}

// The tiles of one bar in playing order, found by comparing bar_id with the bar's Index. A bar
// whose Index changes therefore loses its tiles unless their bar_id changes with it.
std::vector<plays::TPlayer*> BarTiles(const plays::TPlayEngine& e, int bar) {
    std::vector<plays::TPlayer*> tiles;
    for (int i = 0; i < e.Plays.Count(); ++i)
        if (auto* t = dynamic_cast<plays::TPlayer*>(e.Plays.Get(i)); t && t->bar_id == bar) tiles.push_back(t);
    std::stable_sort(tiles.begin(), tiles.end(),
                     [](const plays::TPlayer* a, const plays::TPlayer* b) { return a->bar_index < b->bar_index; });
    return tiles;
}

} // namespace

TForm_merge::TForm_merge() {
    // Above every other window, set before its native window exists.
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    const shell::TWindowFrame frame =
        shell::MakeWindowFrame(this, "Form_merge", FormWidth, FormHeight, "merge_imgback", 11, 400, 20, "main_back");
    imgBack = frame.Back;
    Label1 = frame.Title;

    Label2 = shell::MakeLabel(this, "Label2", 20, 46, 900, 22, 15, false, skin::TextQuiet);
    Label3 = shell::MakeLabel(this, "Label3", 20, FormHeight - 30, 420, 22, 15, false, skin::AccentHover);
    Label3->setCursor(Qt::PointingHandCursor);
    Label3->OnClick = [](QObject*) {
        // The address comes from the language texts, so it is opened only if it passes as a web
        // address; with other text the click does nothing.
        const std::string address = shell::GetLanText("string_0723");
        if (IsWebAddress(address)) ui::ShellExecute("open", address);
    };
    KelpButton1 = shell::MakeCloseButton(this, FormWidth - 40, 6);
    KelpButton1->SetName("KelpButton1");
    KelpButton1->OnClick = [this](QObject*) { setcancelClick(); };

    PaintBox1 = new ui::TPaintBox(this);
    PaintBox1->SetName("PaintBox1");
    PaintBox1->SetBounds(0, BoxTop, BoxWidth, BoxHeight);
    // Without tracking, Qt reports moves only while a button is held, and the hover cursor and the
    // file name hint would not follow the pointer.
    PaintBox1->setMouseTracking(true);
    PaintBox1->OnPaint = [this](QObject*) {
        // Painting only copies the finished surface; the layout itself is drawn in Repaint. The
        // rubber band goes on top here and never enters the surface, so it leaves no traces there.
        if (!MergeSurface.Empty()) PaintBox1->Canvas().Draw(0, 0, ui::BitmapImage(MergeSurface));
        if (MergeRubberBand.Left >= 0)
            PaintBox1->Canvas().PaintWith([this](QPainter& p) {
                p.setPen(QPen(Qt::red, 1, Qt::DotLine));
                p.setBrush(Qt::NoBrush);
                // A drag up or to the left gives a right edge below the left one; normalizing
                // makes it a proper rectangle.
                p.drawRect(QRect(QPoint(MergeRubberBand.Left, MergeRubberBand.Top),
                                 QPoint(MergeRubberBand.Right, MergeRubberBand.Bottom))
                               .normalized());
            });
    };
    PaintBox1->OnMouseDown = [this](QObject*, ui::TMouseButton, ui::TShiftState s, int x, int y) {
        PaintBox1MouseDown(x, y, (s & ui::ssCtrl) != 0, (s & ui::ssShift) != 0);
    };
    PaintBox1->OnMouseMove = [this](QObject*, ui::TShiftState, int x, int y) { PaintBox1MouseMove(x, y); };
    PaintBox1->OnMouseUp = [this](QObject*, ui::TMouseButton, ui::TShiftState s, int x, int y) {
        PaintBox1MouseUp(x, y, (s & ui::ssCtrl) != 0, (s & ui::ssShift) != 0);
    };

    // The four actions along the bars' band.
    controls::TKelpButtonXP** actions[] = {&merge_button, &split_button, &remove_button, &add_button};
    const char* names[] = {"merge_button", "split_button", "remove_button", "add_button"};
    for (int i = 0; i < 4; ++i) {
        *actions[i] = shell::MakeDialogButton(this, names[i]);
        (*actions[i])->SetBounds(20 + i * 144, BoxTop + 198, 130, 44);
    }
    merge_button->OnClick = [this](QObject*) { merge_buttonClick(); };
    split_button->OnClick = [this](QObject*) { split_buttonClick(); };
    remove_button->OnClick = [this](QObject*) { remove_buttonClick(); };
    add_button->OnClick = [this](QObject*) { add_buttonClick(); };

    KelpScrollBarXp2 = MakeBar(this, "KelpScrollBarXp2", 77, 183);
    // The position is in pixels and is cut down to whole rows: 130 / 61 gives 2, so the tiles'
    // show_py becomes -2 and PlaySort puts the third row at the top. Hover and drag marks are
    // cleared because the items move away under the pointer.
    KelpScrollBarXp2->OnChanged = [this](QObject*, int& p) {
        for (int i = 0; i < MergeLayout->Plays.Count(); ++i) {
            plays::TPlay* item = MergeLayout->Plays.Get(i);
            item->is_Rect = item->ismove = false;
            if (dynamic_cast<plays::TPlayer*>(item)) item->show_py = -(p / StripRow);
        }
        MergeListRow = p / StripRow;
        PlaySort();
    };
    KelpScrollBarXp1 = MakeBar(this, "KelpScrollBarXp1", 338, 204);
    // The wheel: WheelTurn picks the strip's or the bars' bar by the
    // pointer's height.
    SetWheelScrollBar(KelpScrollBarXp2);
    // Bars scroll through show_py and tiles through bar_py, which leaves the tiles' show_py to the
    // strip's scroll bar. Scrolling up is always taken; scrolling down only while more than three
    // bars remain from the current top row, so with 5 bars it is refused once the top row is 2.
    KelpScrollBarXp1->OnChanged = [this](QObject*, int& p) {
        const int r = p / BarRow;
        const int bars = int(BarsInOrder(*MergeLayout).size());
        if (r < FLastBarRow || (r > FLastBarRow && MergeBarRow < bars - 3)) {
            for (int i = 0; i < MergeLayout->Plays.Count(); ++i) {
                plays::TPlay* item = MergeLayout->Plays.Get(i);
                if (dynamic_cast<plays::TBar*>(item))
                    item->show_py = -r;
                else
                    item->bar_py = -r;
            }
            MergeBarRow = r;
            Repaint();
        }
        // Remembered even when the move was refused, so the next change is judged against where
        // the scroll bar really stands.
        FLastBarRow = r;
    };
    KelpButton2 = MakeBarArrow(this, "KelpButton2", "merge_right_strip");
    KelpButton2->OnClick = [this](QObject*) { KelpButton2Click(); };
    KelpButton3 = MakeBarArrow(this, "KelpButton3", "merge_left_strip");
    KelpButton3->SetLeft(140);
    KelpButton3->OnClick = [this](QObject*) { KelpButton3Click(); };

    setmerge = shell::MakeDialogButton(this, "setmerge", "merge_button_strip");
    setmerge->SetBounds(FormWidth - 2 * 130 - 60, FormHeight - 38, 130, 34);
    setmerge->OnClick = [this](QObject*) { setmergeClick(); };
    setcancel = shell::MakeDialogButton(this, "setcancel", "merge_button_strip");
    setcancel->SetBounds(FormWidth - 130 - 40, FormHeight - 38, 130, 34);
    setcancel->OnClick = [this](QObject*) { setcancelClick(); };

    // The surface gets its size before the engines are made; both hold a pointer to this one
    // surface, so it must stay in place as long as they do.
    MergeSurface.SetSize(BoxWidth, BoxHeight);
    MergeLayout = std::make_unique<plays::TPlayEngine>(&MergeSurface);
    MergeLayoutSaved = std::make_unique<plays::TPlayEngine>(&MergeSurface);
    MergeLayout->FontHeight = MergeLayoutSaved->FontHeight = 14;
    // The part of the background under the paint box.
    {
        // Cut out at the paint box's own place in the window picture, so that the box blends with
        // the window around it.
        const QImage back = shell::SkinPicture("merge_imgback").Image().convertToFormat(QImage::Format_RGB32);
        if (!back.isNull()) {
            ui::ImageToBitmap(back.copy(0, BoxTop, BoxWidth, BoxHeight), FBackground);
            FBackground.SetPixelFormat(plat::pf24bit);
        }
    }

    OnShow = [this](QObject*) {
        ApplyTexts();
        shell::ShowOverConverter(this);
        // Also here: a window system that does not activate the window
        // still shows the layout.
        Activate();
    };
    OnActivate = [this](QObject*) { Activate(); };
    OnClose = [this](QObject*, ui::TCloseAction&) {
        // Lets the next opening load the saved layout again; while this stays true, Activate does
        // nothing.
        MergeActivated = false;
        CloseBackForm();
    };
    KeepTextsApplied([this] { ApplyTexts(); });
}

void TForm_merge::ApplyTexts() {
    static const shell::TLanRow rows[] = {
        {shell::lrButton, "setmerge", nullptr},      {shell::lrButton, "setcancel", nullptr},
        {shell::lrButton, "merge_button", nullptr},  {shell::lrButton, "split_button", nullptr},
        {shell::lrButton, "remove_button", nullptr}, {shell::lrButton, "add_button", nullptr},
        {shell::lrLabel, "Label1", "setmerge"},      {shell::lrLabel, "Label2", "string_0418"},
        {shell::lrLabel, "Label3", "string_0693"},
    };
    shell::ApplyLanRows(this, rows);
}

// Empties the saved layout too, otherwise the next Activate would copy the old bars and tiles
// back.
void TForm_merge::ClearLayouts() {
    MergeLayout->Clear();
    MergeLayoutSaved->Clear();
    MergeLayout->count = MergeLayoutSaved->count = 0;
}

plays::TBar* TForm_merge::SelectedBar() const {
    for (plays::TBar* b : BarsInOrder(*MergeLayout))
        if (b->select) return b;
    return nullptr;
}

void TForm_merge::Activate() {
    // Both OnShow and OnActivate come here, and activation can happen again while the window is
    // open. The flag makes just the first call load the layout, so later ones do not throw away
    // the user's edits.
    if (MergeActivated || !List) return;
    MergeActivated = true;
    // The source comes first: this overwrites the working layout with the saved one and so drops
    // what a cancelled showing left behind.
    CopyPlayer(*MergeLayoutSaved, *MergeLayout);
    MergeChanged = false;
    MergeRubberBand.Left = -1;
    MergeListRow = MergeBarRow = 0;
    FLastBarRow = 0;
    // The tiles of items that are gone or no longer offered go.
    DropStaleTiles(*MergeLayout, *List);
    for (int i = 0; i < List->Count(); ++i) {
        const TDVDItem& it = *List->Items(i);
        if (!OffersForMerge(it)) continue;
        bool known = false;
        // A tile is recognised by its source file, so a tile kept from the saved layout stays in
        // its bar, and two items with the same file share one tile.
        for (int k = 0; k < MergeLayout->Plays.Count() && !known; ++k)
            known = MergeLayout->Plays.Get(k)->name == it.S_file;
        if (known) continue;
        // The number for the new tile is the count of clip tiles so far, those in bars included
        // and the bars themselves left out: with 3 tiles and 2 bars it gets 3.
        int tiles = 0;
        for (int k = 0; k < MergeLayout->Plays.Count(); ++k)
            tiles += dynamic_cast<plays::TPlayer*>(MergeLayout->Plays.Get(k)) != nullptr;
        MergeLayout->AddPlay(std::make_unique<plays::TPlayer>(TilePicture("merge_tile", it, 0xFFFFFF),
                                                              TilePicture("merge_tile_selected", it, 0x000000), 0, 0,
                                                              tiles, it.S_file, MergeMemberLength(it)),
                             false);
    }
    MergeLayout->count = MergeLayout->Plays.Count();
    // The copied layout may carry scroll offsets from its last showing; they must match the scroll
    // bars, which go back to 0 below.
    for (int k = 0; k < MergeLayout->Plays.Count(); ++k)
        MergeLayout->Plays.Get(k)->show_py = MergeLayout->Plays.Get(k)->bar_py = 0;
    KelpScrollBarXp1->SetPosition(0);
    KelpScrollBarXp2->SetPosition(0);
    PlaySort();
    scroll_status();
    Button_status();
}

// Gives each strip tile its place, in order of Index. Tiles in bars are passed over and leave no
// gap, because k counts only the tiles placed. The thirteenth would start at 939, beyond 892, so
// it wraps to x 15, y 62; scrolled by one row (show_py -1) it stands at y 1.
void TForm_merge::PlaySort() {
    int k = 0, r = 0;
    // This counts bars as well as tiles, and a tile is placed only if its Index is below it.
    const int n = MergeLayout->Plays.Count();
    for (int i = 0; i < n; ++i)
        for (plays::TPlayer* t : StripTiles(*MergeLayout, false))
            if (t->Index == i) {
                if (15 + 77 * k > BoxWidth - TileWidth) {
                    k = 0;
                    ++r;
                }
                t->x = 15 + 77 * k;
                t->y = 1 + StripRow * (r + t->show_py);
                ++k;
            }
    Repaint();
}

void TForm_merge::Repaint() {
    // The scroll bars follow the bars and rows there are.
    const int bars = int(BarsInOrder(*MergeLayout).size());
    // Three bars of 68 pixels fill the 204 pixels of the view exactly, so scrolling starts with
    // the fourth. A scroll bar about to be hidden is first put back to 0, so that it does not come
    // back later with an old position.
    if (bars <= 3) {
        if (KelpScrollBarXp1->Visible()) KelpScrollBarXp1->SetPosition(0);
        KelpScrollBarXp1->SetVisible(false);
    } else {
        KelpScrollBarXp1->SetMaxHeight(bars * BarRow);
        KelpScrollBarXp1->SetShowHeight(204);
        KelpScrollBarXp1->SetVisible(true);
    }
    int tiles = 0;
    for (int i = 0; i < MergeLayout->Plays.Count(); ++i)
        tiles += dynamic_cast<plays::TPlayer*>(MergeLayout->Plays.Get(i)) != nullptr;
    // Rounded up to whole rows: 36 clips make 3 rows, 183 pixels, which just fit; 37 make 4 rows,
    // 244 pixels, and bring up the scroll bar.
    const int rows = (tiles + TilesARow - 1) / TilesARow;
    if (rows * StripRow > 183) {
        KelpScrollBarXp2->SetMaxHeight(rows * StripRow);
        KelpScrollBarXp2->SetShowHeight(183);
        KelpScrollBarXp2->SetVisible(true);
    } else {
        if (KelpScrollBarXp2->Visible()) KelpScrollBarXp2->SetPosition(0);
        KelpScrollBarXp2->SetVisible(false);
    }
    // The background under the paint box, then the layout.
    if (!FBackground.Empty())
        MergeSurface.Assign(FBackground);
    else
        MergeSurface.SetSize(BoxWidth, BoxHeight);
    // The surface was renewed just above, so nothing of the previous drawing shows through;
    // Invalidate then asks for a paint, which copies the result to the screen.
    MergeLayout->Draw();
    PaintBox1->Invalidate();
}

// Splitting needs a selected bar, removing a selected tile inside that bar, and adding both a
// selected bar and a selected strip tile. The merge button is not touched here, as it also works
// with no selection and then makes an empty bar.
void TForm_merge::Button_status() {
    plays::TBar* bar = SelectedBar();
    split_button->SetEnabled(bar != nullptr);
    bool barTile = false;
    if (bar)
        for (plays::TPlayer* t : BarTiles(*MergeLayout, bar->Index))
            barTile = barTile || t->select;
    remove_button->SetEnabled(barTile);
    add_button->SetEnabled(bar != nullptr && !StripTiles(*MergeLayout, true).empty());
}

// Shows an arrow when the selected bar's last tile stands at x 884 or more, or its first one below
// 200. It must run after Repaint, because it reads positions of bar tiles, which PlaySort does not
// set. Without a selected bar, or with an empty one, both arrows go.
void TForm_merge::scroll_status() {
    plays::TBar* bar = SelectedBar();
    const std::vector<plays::TPlayer*> tiles =
        bar ? BarTiles(*MergeLayout, bar->Index) : std::vector<plays::TPlayer*>{};
    const bool right = !tiles.empty() && tiles.back()->x >= 884;
    const bool left = !tiles.empty() && tiles.front()->x < 200;
    KelpButton2->SetVisible(right);
    KelpButton2->SetEnabled(right);
    // Tile positions count from the paint box, the arrow's from the window, hence the BoxTop
    // added.
    if (right) KelpButton2->SetTop(tiles.back()->y + BoxTop + 6);
    KelpButton3->SetVisible(left);
    KelpButton3->SetEnabled(left);
    if (left) KelpButton3->SetTop(tiles.front()->y + BoxTop + 6);
}

void TForm_merge::PaintBox1MouseDown(int X, int Y, bool ACtrl, bool AShift) {
    MergeButtonHeld = true;
    // The hit test is renewed for this point before it is read, since is_Rect may still hold the
    // answer for an earlier pointer position.
    for (plays::TBar* b : BarsInOrder(*MergeLayout)) {
        b->isRect(X, Y);
        if (b->is_Rect) MergeLayout->select_bar(b->Index);
    }
    MergeLayout->mouse(X, Y, true, ACtrl, AShift);
    Repaint();
    scroll_status();
    bool any = false;
    for (int i = 0; i < MergeLayout->Plays.Count(); ++i)
        if (auto* t = dynamic_cast<plays::TPlayer*>(MergeLayout->Plays.Get(i))) any = any || t->select;
    // A band starts only if no tile is selected after the press; otherwise the drag is left to the
    // engine, and the default band with Left -1 means none.
    MergeRubberBand = any ? TBand{} : TBand{X, Y, X, Y};
}

void TForm_merge::PaintBox1MouseMove(int X, int Y) {
    MergeLayout->isRect(X, Y);
    MergeLayout->Move(X, Y, MergeButtonHeld);
    PaintBox1->setCursor(MergeLayout->Cursor == plays::TPlayCursor::crHandPoint ? Qt::PointingHandCursor
                                                                                : Qt::ArrowCursor);
    if (MergeRubberBand.Left >= 0) {
        MergeRubberBand.Right = X;
        MergeRubberBand.Bottom = Y;
    }
    std::string hint;
    // Only tiles that are shown count, so one scrolled out of view gives no hint; an empty text
    // removes the previous one.
    for (int i = 0; i < MergeLayout->Plays.Count(); ++i)
        if (auto* t = dynamic_cast<plays::TPlayer*>(MergeLayout->Plays.Get(i)); t && t->is_Rect && t->is_show)
            hint = t->name;
    PaintBox1->setToolTip(QString::fromStdString(hint));
    Repaint();
}

void TForm_merge::PaintBox1MouseUp(int X, int Y, bool ACtrl, bool AShift) {
    MergeButtonHeld = false;
    // The keys as held: a release with Ctrl or Shift keeps the others
    // selected.
    if (MergeLayout->mouse(X, Y, false, ACtrl, AShift)) MergeChanged = true;
    // Tiles are put in their final places first, so that the band below selects by the positions
    // the user will see.
    PlaySort();
    if (MergeRubberBand.Left >= 0) {
        MergeLayout->SelectRect(MergeRubberBand.Left, MergeRubberBand.Top, X, Y);
        MergeRubberBand.Left = -1;
    }
    Repaint();
    Button_status();
    scroll_status();
}

// Makes a bar from the selected strip tiles. Bars are numbered from 0 without gaps, so their count
// is the new Index: with two bars the new one gets Index 2, y 2 * 68 + 264 = 400 and a name ending
// in 3.
void TForm_merge::merge_buttonClick() {
    const int n = int(BarsInOrder(*MergeLayout).size());
    auto bar = std::make_unique<plays::TBar>(PictureBitmap("merge_bar"), PictureBitmap("merge_bar_selected"), 8,
                                             n * BarRow + BarsTop, n,
                                             shell::GetLanText("string_0412") + std::to_string(n + 1));
    // Ownership moves to the engine in the next line; this pointer is kept to fill in the time and
    // count afterwards.
    plays::TBar* b = bar.get();
    MergeLayout->AddPlay(std::move(bar), true);
    MergeLayout->select_bar(n);
    int pos = 0;
    // The list was taken before the loop, so clearing select and setting bar_id does not disturb
    // the walk.
    for (plays::TPlayer* t : StripTiles(*MergeLayout, true)) {
        t->bar_id = n;
        t->bar_index = pos++;
        t->select = false;
        b->time += t->Duration;
    }
    b->count = pos;
    MergeChanged = true;
    PlaySort();
    Button_status();
    scroll_status();
}

void TForm_merge::split_buttonClick() {
    plays::TBar* bar = SelectedBar();
    if (!bar) return;
    // Kept because the bar is gone after RemovePlay, while the renumbering still needs its number.
    const int index = bar->Index;
    for (plays::TPlayer* t : BarTiles(*MergeLayout, index)) {
        t->bar_id = t->bar_index = -1;
        t->select = false;
    }
    MergeLayout->RemovePlay(bar); // freed here
    PlaySort();
    // Closes the gap in the numbers. Removing bar 1 of 0, 1, 2 turns bar 2 into 1: its tiles
    // change first, as they are looked up by the old Index. The lowest bar has to go first; if bar
    // 3 moved to 2 before bar 2 had moved to 1, the tiles of both would be mixed.
    for (plays::TBar* b : BarsInOrder(*MergeLayout))
        if (b->Index > index) {
            for (plays::TPlayer* t : BarTiles(*MergeLayout, b->Index))
                t->bar_id -= 1;
            b->Index -= 1;
            b->name = shell::GetLanText("string_0412") + std::to_string(b->Index + 1);
        }
    MergeChanged = true;
    Repaint();
    Button_status();
    scroll_status();
}

// Sends the selected tiles back to the strip and closes up the others: of places 0 to 3 with 1
// selected, the rest become 0, 1, 2. The bar stays even if it ends up empty.
void TForm_merge::remove_buttonClick() {
    plays::TBar* bar = SelectedBar();
    if (!bar) return;
    int pos = 0;
    for (plays::TPlayer* t : BarTiles(*MergeLayout, bar->Index)) {
        if (t->select) {
            t->bar_id = t->bar_index = -1;
            t->select = false;
            bar->time -= t->Duration;
        } else {
            t->bar_index = pos++;
        }
    }
    bar->count = pos;
    MergeChanged = true;
    PlaySort();
    Button_status();
    scroll_status();
}

// Appends the selected strip tiles. This relies on count being the number of tiles in the bar:
// with 3 tiles at places 0 to 2, the next two get 3 and 4.
void TForm_merge::add_buttonClick() {
    plays::TBar* bar = SelectedBar();
    if (!bar) return;
    for (plays::TPlayer* t : StripTiles(*MergeLayout, true)) {
        t->bar_id = bar->Index;
        t->bar_index = bar->count++;
        t->select = false;
        bar->time += t->Duration;
    }
    MergeChanged = true;
    PlaySort();
    Button_status();
    scroll_status();
}

// Moves the bar's tiles one column to the left while the last one is still at 884 or beyond. Each
// tile holds its own copy of the offset, so all are updated before the redraw.
void TForm_merge::KelpButton2Click() {
    plays::TBar* bar = SelectedBar();
    if (!bar) return;
    const std::vector<plays::TPlayer*> tiles = BarTiles(*MergeLayout, bar->Index);
    if (!tiles.empty() && tiles.back()->x >= 884) {
        bar->px -= 1;
        for (plays::TPlayer* t : tiles)
            t->bar_px = bar->px;
    }
    Repaint();
    scroll_status();
}

void TForm_merge::KelpButton3Click() {
    plays::TBar* bar = SelectedBar();
    // An offset of 0 is the starting position, and the tiles never move to the right of it.
    if (!bar || bar->px >= 0) return;
    bar->px += 1;
    for (plays::TPlayer* t : BarTiles(*MergeLayout, bar->Index))
        t->bar_px = bar->px;
    Repaint();
    scroll_status();
}

// Heights are in window coordinates: 331 to 529 turns the bars, 81 to 259 the strip, anywhere else
// nothing. The step is 30 pixels whatever the size of delta, so from the top a row changes on the
// third turn: 30, 60, then 90, which is past both 61 and 68.
void TForm_merge::WheelTurn(int delta) {
    const int y = mapFromGlobal(QCursor::pos()).y();
    controls::TKelpScrollBarXp* bar = y > 330 && y < 530  ? KelpScrollBarXp1
                                      : y > 80 && y < 260 ? KelpScrollBarXp2
                                                          : nullptr;
    if (!bar || delta == 0 || !bar->Visible() || bar->ShowHeight() >= bar->MaxHeight()) return;
    bar->SetPosition(bar->Position() + (delta > 0 ? -30 : 30));
}

void TForm_merge::Inform(const std::string& AKey) {
    if (!shell::Form_tip) return;
    shell::Form_tip->Tag = 0;
    shell::Form_tip->SetCaption(shell::GetLanText(AKey));
    shell::Form_tip->ShowModal();
}

// The groups are built before the layout is saved, so whatever the builder changes in the working
// layout is saved with it. Without a list only the saving is done, and the window still closes
// with OK.
void TForm_merge::setmergeClick() {
    if (List) {
        bool warn = false;
        LastGroupIndex = BuildMergeGroups(*MergeLayout, *List, Profile, warn, Groups);
        if (warn) Inform("string_0413");
    }
    // The opposite direction to the copy in Activate: here the working layout becomes the saved
    // one.
    CopyPlayer(*MergeLayout, *MergeLayoutSaved);
    Finish(ui::mrOk);
}

// Answering yes takes the OK path and ends there. Otherwise the saved layout is left as it was,
// and the edits vanish at the next activation.
void TForm_merge::setcancelClick() {
    if (MergeChanged && shell::AskQuestion("string_0414")) {
        setmergeClick();
        return;
    }
    Finish(ui::mrCancel);
}

void TForm_merge::Finish(int AResult) {
    shell::EndModal(this, AResult);
}

int ShowMerge(TDVDItemList& AList, const TMergeProfile& AProfile) {
    if (!Form_merge) return ui::mrNone;
    // Made once and kept until the program ends, because the profile holds only a bare pointer to
    // it.
    static const std::unique_ptr<plat::TBitmap> icon = PictureBitmap("merge_icon");
    Form_merge->List = &AList;
    Form_merge->Profile = AProfile;
    // Used only when the caller's profile brings no icon; the change is made in the window's own
    // copy, not in AProfile.
    if (!Form_merge->Profile.Icon) Form_merge->Profile.Icon = icon.get();
    // Cleared before showing, so that after a cancel the caller does not find the groups of an
    // earlier OK.
    Form_merge->Groups.clear();
    Form_merge->LastGroupIndex = -1;
    const int r = Form_merge->ShowModal();
    // The list belongs to the caller and may not outlive this call; with a null List, a late
    // activation does nothing.
    Form_merge->List = nullptr;
    return r;
}

} // namespace editing
