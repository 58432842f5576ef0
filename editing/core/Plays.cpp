/*
 * Lays out, draws and hit tests clip tiles and merge bars kept in one list, and moves tiles
 * between the strip and the bars. A press in mouse sets the selection and the drag origin, Move
 * shifts the selected tiles and marks them with ismove, and the release that finds a marked item
 * runs Drop, which rewrites bar positions, counts and times. The engine's Draw refreshes the
 * tiles' is_show and bar places before painting, so hit tests and SelectRect rely on the last
 * Draw. List order decides which tile wins a click and the order in which dragged tiles land.
 */
#include "editing/core/Plays.h"

#include "platform/Bitmap.h"
#include "shell/model/LanTable.h"
#include "shell/model/ViewHelpers.h"

#include <QColor>
#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QString>

#include <algorithm>
#include <cstdlib>

namespace plays {

namespace {

constexpr int kBarX = 8;
constexpr int kBarTop = 264;
constexpr int kBarStep = 68;
constexpr int kBandBottom = 468;
constexpr int kColumnLeft = 200;
constexpr int kColumnStep = 76;
constexpr int kColumnEnd = 884;
constexpr int kStripBottom = 160;

// The bitmap as a QImage on its own pixels (no copy); a null image for the
// formats not drawn here (8-bit and smaller).
QImage WrapPicture(const plat::TBitmap& b) {
    if (b.Empty()) return {};
    QImage::Format f;
    switch (b.PixelFormat()) {
    case plat::pf32bit:
        f = b.AlphaFormat() == plat::afDefined         ? QImage::Format_ARGB32
            : b.AlphaFormat() == plat::afPremultiplied ? QImage::Format_ARGB32_Premultiplied
                                                       : QImage::Format_RGB32;
        break;
    case plat::pf24bit:
        f = QImage::Format_BGR888;
        break;
    case plat::pf16bit:
        f = QImage::Format_RGB16;
        break;
    case plat::pf15bit:
        f = QImage::Format_RGB555;
        break;
    default:
        // DrawPicture and TBar::Draw test for the null image and skip their painting, so a picture
        // in another format is left out without an error.
        return {};
    }
    // The const_cast is only for the QImage constructor: pictures drawn from
    // are read, never written.
    return QImage(const_cast<uchar*>(static_cast<const uchar*>(b.Bits())), b.Width(), b.Height(),
                  qsizetype(b.RowStride()), f);
}

// This ID test is what makes the later static_cast to TPlayer valid, so an item with ID 0 must be
// a TPlayer. Null counts as no tile.
bool IsTile(const TPlay* p) {
    return p && p->ID == 0;
}
bool IsBar(const TPlay* p) {
    return p && p->ID == 1;
}
// There is no null test here, unlike in the two functions above; callers check the item with
// IsTile first.
bool InStripBand(const TPlay* p) {
    return p->y > 0 && p->y < kStripBottom;
}

} // namespace

// ---- TPlayList ----------------------------------------------------------

TPlay* TPlayList::Get(int Index) const {
    if (Index < 0 || Index >= Count()) return nullptr;
    return FItems[size_t(Index)].get();
}

std::unique_ptr<TPlay> TPlayList::Put(int Index, std::unique_ptr<TPlay> Item) {
    if (Index < 0 || Index >= Count()) return Item;
    // After the swap Item holds the displaced object, so the return passes its ownership on. The
    // engine links that AddPlay sets are not filled in for the new item here.
    std::swap(FItems[size_t(Index)], Item);
    return Item;
}

void TPlayList::Insert(int Index, std::unique_ptr<TPlay> Item) {
    // An index out of range is not an error: -5 inserts at the front, and one past the end
    // appends.
    Index = std::clamp(Index, 0, Count());
    FItems.insert(FItems.begin() + Index, std::move(Item));
}

std::unique_ptr<TPlay> TPlayList::Extract(const TPlay* Item) {
    const int i = IndexOf(Item);
    if (i < 0) return nullptr;
    // The pointer is moved out first, so the erase removes only an empty slot and the item lives
    // on with the caller.
    std::unique_ptr<TPlay> p = std::move(FItems[size_t(i)]);
    FItems.erase(FItems.begin() + i);
    return p;
}

int TPlayList::IndexOf(const TPlay* Item) const {
    if (!Item) return -1;
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i].get() == Item) return int(i);
    return -1;
}

void TPlayList::Exchange(int A, int B) {
    if (A < 0 || B < 0 || A >= Count() || B >= Count()) return;
    std::swap(FItems[size_t(A)], FItems[size_t(B)]);
}

// ---- TPlay --------------------------------------------------------------

TPlay::TPlay(std::unique_ptr<plat::TBitmap> _Image1, std::unique_ptr<plat::TBitmap> _Image2, int _x, int _y)
    : x(_x), y(_y), bmp(std::move(_Image1)), bmp_down(std::move(_Image2)) {
    // Without a first picture w and h stay 0, and the strict comparisons in Inside can then never
    // hold, so such an item cannot be hit. The size is read once; a later change of bmp does not
    // update it.
    if (bmp) {
        w = bmp->Width();
        h = bmp->Height();
    }
}

TPlay::~TPlay() = default;

void TPlay::DrawPicture(const plat::TBitmap* APicture, int AX, int AY) const {
    if (!Surface || !APicture) return;
    QImage dest = WrapPicture(*Surface);
    const QImage src = WrapPicture(*APicture);
    if (dest.isNull() || src.isNull()) return;
    // Locals are destroyed in reverse order, so the painter finishes before the lock is released,
    // and the image it paints on goes last.
    plat::TCanvasLock lock(Surface->Canvas());
    QPainter p(&dest);
    p.drawImage(AX, AY, src);
}

// ---- TPlayer ------------------------------------------------------------

TPlayer::TPlayer(std::unique_ptr<plat::TBitmap> _Image1, std::unique_ptr<plat::TBitmap> _Image2, int _x, int _y,
                 int _index, const std::string& _name, int64_t _Duration)
    : TPlay(std::move(_Image1), std::move(_Image2), _x, _y), Duration(_Duration) {
    ID = 0;
    // A new tile belongs to no bar, so Draw uses the x and y given here until Drop puts it on one.
    bar_id = -1;
    bar_index = -1;
    Index = _index;
    name = _name;
}

void TPlayer::PlaceOnBar() {
    // With bar_index 2 and bar_px -1 the tile is in screen column 1: 1 x 76 + 200 = 276.
    x = (bar_index + bar_px) * kColumnStep + kColumnLeft;
    y = (bar_id + bar_py) * kBarStep + kBarTop;
}

bool TPlayer::InBarBand() const {
    // Columns 0 to 8 fit: column 8 starts at 808, while column 9 would start at 884 and is left
    // out.
    return x >= kColumnLeft && x < kColumnEnd && y >= kBarTop && y <= kBandBottom;
}

void TPlayer::Draw() {
    // A dragged tile must be drawn before the bar case is reached, because PlaceOnBar would snap
    // it back to its old column.
    if (mouse_down && ismove) {
        DrawPicture(bmp_down.get(), x, y);
        return;
    }
    const plat::TBitmap* picture = select ? bmp_down.get() : bmp.get();
    if (bar_id != -1) {
        PlaceOnBar();
        // The 2 pixels shift only the picture; x and y, which the hit test uses, stay on the bar's
        // row.
        if (InBarBand()) DrawPicture(picture, x, y + 2);
        return;
    }
    DrawPicture(picture, x, y);
}

void TPlayer::Move(int _x, int _y, bool _mouse_down) {
    if (_mouse_down && mouse_down && select) {
        // Moves by the distance since the previous event. The press stores the first oldx and
        // oldy, so a group of selected tiles keeps its shape while it is dragged.
        x += _x - oldx;
        y += _y - oldy;
        oldx = _x;
        oldy = _y;
        // Set even when the distance is zero: one Move with the button held on a selected tile
        // turns the next release into a drop.
        ismove = true;
    }
    // The engine resets Cursor before it forwards the move, so this only has to set the hand and
    // never the default.
    if (ParentEngine && Inside(_x, _y)) ParentEngine->Cursor = TPlayCursor::crHandPoint;
}

void TPlayer::isRect(int _x, int _y) {
    // A dragged tile is under the pointer by construction; a hidden one is
    // under it nowhere (its position may be a stale one).
    if (ismove) return;
    if (!is_show) {
        is_Rect = false;
        return;
    }
    is_Rect = Inside(_x, _y);
}

// ---- TBar ---------------------------------------------------------------

TBar::TBar(std::unique_ptr<plat::TBitmap> _Image1, std::unique_ptr<plat::TBitmap> _Image2, int _x, int _y, int _index,
           const std::string& _name)
    : TPlay(std::move(_Image1), std::move(_Image2), _x, _y) {
    ID = 1;
    bar_id = -1;
    bar_index = -1;
    Index = _index;
    name = _name;
}

// At x = 352 the result is 152 / 76 = 2, or 1 if the bar holds one tile. At x = 199 the division
// gives 0. Raising a negative count to 0 keeps the clamp's bounds in order.
int TBar::InsertColumn(int _x) const {
    // C++ division truncates toward zero, as the column rule wants.
    return std::clamp((_x - kColumnLeft) / kColumnStep, 0, std::max(count, 0));
}

void TBar::Draw() {
    x = kBarX;
    // Position is stored even if the bar is then not drawn. Unscrolled, bars 0 to 3 land at 264,
    // 332, 400 and 468, so four rows are in the band.
    y = (Index + show_py) * kBarStep + kBarTop;
    if (y < kBarTop || y > kBandBottom || !Surface) return;
    DrawPicture(select ? bmp_down.get() : bmp.get(), kBarX, y);

    QImage dest = WrapPicture(*Surface);
    if (dest.isNull()) return;
    plat::TCanvasLock lock(Surface->Canvas());
    QPainter p(&dest);
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        const shell::TLanTable& lan = shell::LanList();
        QFont font;
        if (ParentEngine) {
            font.setFamily(QString::fromStdString(ParentEngine->FontName));
            // Qt does not accept a pixel size of 0 or less, hence the floor of 1.
            font.setPixelSize(std::max(1, ParentEngine->FontHeight));
        }
        p.setFont(font);
        p.setPen(QColor(255, 255, 255));
        const auto text = [&](int ty, const std::string& s) {
            // The text is aligned to the top left corner, so the oversized box only serves to keep
            // long names from being cut by it.
            p.drawText(QRect(x + 10, ty, 4096, 4096), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                       QString::fromStdString(s));
        };
        text(y + 7, lan.GetLanText("string_0415") + name);
        text(y + 24, lan.GetLanText("string_0416") + std::to_string(count));
        text(y + 41, lan.GetLanText("string_0417") + FormatMicrosecondsHMS(time));
    }
    // An empty bar shows no mark. For column 2 the mark starts at 2 x 76 + 198 = 350, just left of
    // the tile at 352.
    if (insert_index != -1 && mouse_down && count > 0) {
        const int left = insert_index * kColumnStep + kColumnLeft - 2;
        p.fillRect(QRect(left, y, 2, h), QColor(255, 0, 0));
        Surface->Canvas().SetBrushStyle(plat::bsClear);
    }
}

void TBar::isRect(int _x, int _y) {
    // The row is worked out afresh instead of taken from y, so a scroll since the last Draw is
    // already taken into account.
    const int top = (Index + show_py) * kBarStep + kBarTop;
    is_Rect = top >= kBarTop && top <= kBandBottom && x < _x && _x < x + w && top < _y && _y < top + h;
}

void TBar::Move(int _x, int _y, bool /*_mouse_down*/) {
    // The engine's mouse counts ismove on bars as well as tiles, so a bar left marked would turn a
    // plain release into a drop.
    ismove = false;
    // Reached only while the bar is selected, since the engine forwards moves to selected items
    // alone.
    insert_index = Inside(_x, _y) ? InsertColumn(_x) : -1;
}

// ---- TPlayEngine --------------------------------------------------------

TPlayEngine::TPlayEngine(plat::TBitmap* _Surface) : FSurface(_Surface) {}

TPlayEngine::~TPlayEngine() = default;

TPlay* TPlayEngine::AddPlay(std::unique_ptr<TPlay> Item, bool i) {
    if (!Item) return nullptr;
    // The raw pointer is taken before ownership moves into the list; the object itself stays at
    // the same address, so it remains valid for the caller until the item is removed or cleared.
    TPlay* p = Item.get();
    // The item keeps the bitmaps the engine has at this moment; SetSurface and
    // SetBackgroundSurface change the engine's own pointers and not those of items already added.
    p->Surface = FSurface;
    p->Background = FBackground;
    p->ParentList = &Plays;
    p->ParentEngine = this;
    if (i)
        Plays.Insert(0, std::move(Item));
    else
        Plays.Add(std::move(Item));
    return p;
}

std::unique_ptr<TPlay> TPlayEngine::RemovePlay(const TPlay* Item) {
    std::unique_ptr<TPlay> p = Plays.Extract(Item);
    if (p) {
        // Only the list and engine links are cut. The item keeps its bitmaps and bar position, and
        // a bar's count and time are not adjusted here.
        p->ParentList = nullptr;
        p->ParentEngine = nullptr;
    }
    return p;
}

void TPlayEngine::Clear() {
    // Destroys the items, so pointers obtained from AddPlay or FindBar are dangling afterwards.
    Plays.Clear();
}

TBar* TPlayEngine::FindBar(int AIndex) const {
    for (int i = 0; i < Plays.Count(); ++i) {
        TPlay* p = Plays.Get(i);
        // Matches the bar's number and not its place in the list, which Drop may reorder; if two
        // bars share a number, the first in the list is returned.
        if (IsBar(p) && p->Index == AIndex) return static_cast<TBar*>(p);
    }
    return nullptr;
}

void TPlayEngine::DeselectTiles() {
    for (int i = 0; i < Plays.Count(); ++i)
        if (TPlay* p = Plays.Get(i); IsTile(p)) p->select = false;
}

// Works in passes: first places and visibility, then bars, then tiles at rest, then selected
// tiles, so that a dragged tile ends up above the others.
void TPlayEngine::Draw() {
    const int n = Plays.Count();
    for (int i = 0; i < n; ++i) {
        TPlay* p = Plays.Get(i);
        if (!IsTile(p)) {
            p->is_show = false;
            continue;
        }
        auto* t = static_cast<TPlayer*>(p);
        if (t->bar_id == -1) {
            t->is_show = InStripBand(t);
        } else {
            // A tile on a bar is shown where it is drawn; a dragged one keeps
            // the place the pointer gave it.
            if (!t->ismove) t->PlaceOnBar();
            // While dragged, a tile that came from a bar is shown anywhere right of the bar's
            // label area, at whatever height; at rest it must lie in the band.
            t->is_show = t->ismove ? t->x >= kColumnLeft : t->InBarBand();
        }
    }
    for (int i = 0; i < n; ++i)
        if (TPlay* p = Plays.Get(i); IsBar(p)) p->Draw();
    for (int i = 0; i < n; ++i)
        if (TPlay* p = Plays.Get(i); IsTile(p) && ((!p->select && InStripBand(p)) || p->bar_id != -1)) p->Draw();
    // A selected tile being dragged off a bar was already painted in the pass before; painting it
    // again puts it on top.
    for (int i = 0; i < n; ++i)
        if (TPlay* p = Plays.Get(i); IsTile(p) && p->select && (InStripBand(p) || p->ismove)) p->Draw();
}

void TPlayEngine::DrawBackground() {
    // The copy goes from the surface to the background. Comparing the pointers avoids assigning a
    // bitmap to itself.
    if (FSurface && FBackground && FSurface != FBackground) FBackground->Assign(*FSurface);
}

int TPlayEngine::isRect(int _x, int _y) {
    int result = -1;
    for (int i = 0; i < Plays.Count(); ++i) {
        TPlay* p = Plays.Get(i);
        p->isRect(_x, _y);
        if (p->is_Rect && p->mouse_down) {
            result = p->Index;
            // Selecting the bar here lets the next Move reach it and set its insert_index, so
            // during a drag the hit test has to come before the move.
            if (IsBar(p)) select_bar(p->Index);
        }
    }
    return result;
}

void TPlayEngine::Move(int _x, int _y, bool _mouse_down) {
    Cursor = TPlayCursor::crDefault;
    for (int i = 0; i < Plays.Count(); ++i) {
        TPlay* p = Plays.Get(i);
        if (p->select)
            p->Move(_x, _y, _mouse_down);
        else if (IsBar(p))
            // A bar the pointer has left keeps no insert mark.
            static_cast<TBar*>(p)->insert_index = -1;
    }
}

void TPlayEngine::ClearInsertMarks() {
    for (int i = 0; i < Plays.Count(); ++i)
        if (TPlay* p = Plays.Get(i); IsBar(p)) static_cast<TBar*>(p)->insert_index = -1;
}

// A press, or a release without a drag, only changes the selection and returns false; a release
// after a drag goes to Drop and reports whether a bar changed.
bool TPlayEngine::mouse(int _x, int _y, bool _mouse_down, bool _ctrl, bool _shift) {
    const int n = Plays.Count();
    if (n == 0) return false;
    const auto tileUnderPointer = [&] {
        for (int i = 0; i < n; ++i)
            if (TPlay* p = Plays.Get(i); IsTile(p) && p->is_Rect) return true;
        return false;
    };
    if (_mouse_down) {
        isRect(_x, _y);
        // A press off the tiles ends here, before the button state of the bars is updated, so it
        // can neither start a drag nor arm an insert mark.
        if (!tileUnderPointer()) {
            DeselectTiles();
            return false;
        }
    }
    int dragged = 0;
    for (int i = 0; i < n; ++i) {
        TPlay* p = Plays.Get(i);
        if (p->ismove) ++dragged;
        // Bars need the button state for their insert mark and for the selection made by the
        // engine's isRect.
        if (IsBar(p)) p->mouse_down = _mouse_down;
    }

    if (dragged == 0 || _mouse_down) {
        bool handled = false;
        for (int i = 0; i < n; ++i) {
            TPlay* p = Plays.Get(i);
            if (!IsTile(p)) {
                p->isRect(_x, _y);
                continue;
            }
            if (!_mouse_down) p->ismove = false;
            p->mouse_down = _mouse_down;
            // Stored for all tiles and not just the one hit, since Move shifts the whole selection
            // from this origin.
            p->oldx = _x;
            p->oldy = _y;
            p->isRect(_x, _y);
            // The first tile hit in list order takes the click; the loop still runs on to refresh
            // the state of the others.
            if (!p->is_Rect || handled) continue;
            handled = true;
            // A press on an already selected tile keeps the group, so that it can be dragged as a
            // whole. Only a release without a drag narrows the selection to that tile, in the next
            // step.
            if (_mouse_down && !p->select && !_ctrl) DeselectTiles();
            if (!_mouse_down && p->select && !_ctrl && !_shift)
                for (int j = 0; j < n; ++j)
                    if (TPlay* q = Plays.Get(j); IsTile(q) && q->Index != p->Index) q->select = false;
            if (_shift && _mouse_down) {
                for (int j = 0; j < n; ++j) {
                    TPlay* q = Plays.Get(j);
                    if (!IsTile(q)) continue;
                    if (p->bar_id == -1) {
                        // With the anchor at 3 and a click on tile 1, strip tiles 1 to 3 are
                        // selected. On a bar the range runs over bar_index instead and stays
                        // within that bar.
                        const int lo = std::min(shift_position, p->Index), hi = std::max(shift_position, p->Index);
                        if (q->bar_id == -1 && q->Index >= lo && q->Index <= hi) q->select = true;
                    } else {
                        const int lo = std::min(shift_position_bar, p->bar_index);
                        const int hi = std::max(shift_position_bar, p->bar_index);
                        if (q->bar_id == p->bar_id && q->bar_index >= lo && q->bar_index <= hi) q->select = true;
                    }
                }
            } else if (_ctrl && _mouse_down && p->select) {
                p->select = false;
            } else if (_mouse_down) {
                p->select = true;
            }
            // The anchor stays put while Shift is held, so repeated Shift clicks stretch or shrink
            // the range from the same tile.
            if (!_shift) {
                shift_position = p->Index;
                shift_position_bar = p->bar_index;
            }
        }
        if (!handled) DeselectTiles();
        if (!_mouse_down) ClearInsertMarks();
        return false;
    }

    bool changed = false;
    // Must run before ismove is cleared below, as Drop finds the dragged tiles by that flag.
    Drop(_x, changed);
    for (int i = 0; i < Plays.Count(); ++i)
        Plays.Get(i)->ismove = false;
    ClearInsertMarks();
    return changed;
}

void TPlayEngine::Drop(int _x, bool& AChanged) {
    const int n = Plays.Count();
    // Tiles follow their bar positions; strip tiles keep the strip's order,
    // so that "in list order" is the order the user sees.
    for (int pass = 0; pass < n; ++pass)
        for (int i = 0; i + 1 < n; ++i) {
            const TPlay* l = Plays.Get(i);
            const TPlay* r = Plays.Get(i + 1);
            if (!IsTile(l)) continue;
            // Bars have bar_index -1, so a tile on a bar moves past them and past strip tiles.
            // Tiles from different bars are ordered by position alone: position 0 of one comes
            // before position 1 of another.
            const bool later = l->bar_index > r->bar_index ||
                               (IsTile(r) && l->bar_index == -1 && r->bar_index == -1 && l->Index > r->Index);
            if (later) Plays.Exchange(i, i + 1);
        }

    // Collected right after the sort because the loop below resets bar_index, which would lose the
    // order the tiles had.
    std::vector<TPlayer*> moving;
    for (int i = 0; i < n; ++i)
        if (TPlay* p = Plays.Get(i); IsTile(p) && p->ismove) moving.push_back(static_cast<TPlayer*>(p));
    const int M = int(moving.size());

    // Out of their bars.
    for (TPlayer* t : moving) {
        TBar* from = t->bar_id != -1 ? FindBar(t->bar_id) : nullptr;
        if (from) {
            // Taken off here and added again on landing, so a drop on the same bar leaves its
            // count and time as they were, yet still reports a change.
            from->time -= t->Duration;
            from->count -= 1;
            AChanged = true;
        }
        t->bar_id = -1;
        t->bar_index = -1;
        t->bar_px = 0;
        t->is_Rect = false;
        t->mouse_down = false;
        if (!from) continue;
        // Scroll back one column when the bar's new last column is in view.
        bool lastFound = false;
        for (int i = 0; i < n && !lastFound; ++i)
            if (TPlay* q = Plays.Get(i); IsTile(q) && q->bar_id == from->Index && q->bar_index == from->count - 1)
                lastFound = true;
        if (lastFound && from->px < 0 && (from->count - 1 + from->px) * kColumnStep + kColumnLeft < kColumnEnd) {
            from->px += 1;
            // Tiles compute their x from their own bar_px, so the copies must follow the bar's
            // offset.
            for (int i = 0; i < n; ++i)
                if (TPlay* q = Plays.Get(i); IsTile(q) && q->bar_id == from->Index) q->bar_px = from->px;
        }
        // Closes the gap by renumbering from 0 in list order, which the sort has made the bar's
        // order. Other dragged tiles not yet taken off are still numbered along.
        int k = 0;
        for (int i = 0; i < n; ++i)
            if (TPlay* q = Plays.Get(i); IsTile(q) && q->bar_id == from->Index) q->bar_index = k++;
    }

    // Into the bar under the pointer.
    TBar* into = nullptr;
    // is_Rect comes from the last hit test; the release itself does not test again.
    for (int i = 0; i < n && !into; ++i)
        if (TPlay* p = Plays.Get(i); IsBar(p) && p->is_Rect) into = static_cast<TBar*>(p);
    // Without a bar under the pointer the tiles stay in the strip, with the bar fields already
    // reset.
    if (!into || M == 0) return;
    const int bn = std::max(into->count, 0);
    // Without a column from the last pointer move, the release point's.
    if (into->insert_index == -1) into->insert_index = into->InsertColumn(_x);
    // Turns the screen column into a position on the bar: column 1 with px -2 is position 3.
    int d = std::max(into->insert_index - into->px, 0);
    if (d > bn) {
        into->insert_index = bn;
        d = bn;
    }
    // Opens a gap of M positions. With d = 1 and M = 2, positions 1 and 2 become 3 and 4, and the
    // dragged tiles take 1 and 2. Those are not shifted, having left their bars above.
    if (d <= bn - 1)
        for (int i = 0; i < n; ++i)
            if (TPlay* q = Plays.Get(i); IsTile(q) && q->bar_id == into->Index && q->bar_index >= d) q->bar_index += M;
    into->count = bn + M;
    int pos = d;
    for (TPlayer* t : moving) {
        t->bar_id = into->Index;
        t->bar_index = pos++;
        // The offsets are copied so that the next Draw places the tile in step with the bar's
        // scrolling.
        t->bar_px = into->px;
        t->bar_py = into->show_py;
        into->time += t->Duration;
        AChanged = true;
    }
}

void TPlayEngine::SelectRect(int ALeft, int ATop, int ARight, int ABottom) {
    // Ordering the corners allows a drag in any direction, and 64 bits keep the sums and doubled
    // values from overflowing.
    const int64_t l = std::min(ALeft, ARight), r = std::max(ALeft, ARight);
    const int64_t t = std::min(ATop, ABottom), b = std::max(ATop, ABottom);
    for (int i = 0; i < Plays.Count(); ++i) {
        TPlay* p = Plays.Get(i);
        if (!IsTile(p) || !p->is_show) continue;
        // Centre distance against half the summed sizes, doubled to stay in
        // whole numbers.
        const int64_t dx = std::llabs((int64_t(p->x) * 2 + p->w) - (l + r));
        const int64_t dy = std::llabs((int64_t(p->y) * 2 + p->h) - (t + b));
        // A tile at x = 200, 70 wide, against 260 to 300 gives 90 < 110 and overlaps; against 270
        // to 300 it gives 100 < 100, so touching edges do not count. Tiles outside keep their
        // selection.
        if (dx < int64_t(p->w) + (r - l) && dy < int64_t(p->h) + (b - t)) p->select = true;
    }
}

void TPlayEngine::select_bar(int index) {
    // An index that no bar has, such as -1, deselects the bars altogether.
    for (int i = 0; i < Plays.Count(); ++i)
        if (TPlay* p = Plays.Get(i); IsBar(p)) p->select = p->Index == index;
}

void TPlayEngine::list_py(int v) {
    // Changes only the offset; y is not moved here.
    for (int i = 0; i < Plays.Count(); ++i)
        if (TPlay* p = Plays.Get(i); IsTile(p)) p->show_py += v;
}

void TPlayEngine::merge_py(int v) {
    const TPlay* firstBar = nullptr;
    for (int i = 0; i < Plays.Count(); ++i)
        if (TPlay* p = Plays.Get(i); IsBar(p)) {
            p->show_py += v;
            if (!firstBar) firstBar = p;
        }
    // A tile before every bar takes the first bar's offset (all bars share it).
    const TPlay* lastBar = firstBar;
    // PlaceOnBar reads the tile's own bar_py, so the copies are refreshed with each scroll. With
    // no bars in the list the tiles stay unchanged.
    for (int i = 0; i < Plays.Count(); ++i) {
        TPlay* p = Plays.Get(i);
        if (IsBar(p))
            lastBar = p;
        else if (lastBar)
            p->bar_py = lastBar->show_py;
    }
}

} // namespace plays
