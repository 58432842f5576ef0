// The merge window's layout engine: a strip of clip tiles at the top of the
// paint box (966 x 468 pixels) and below it the merge bars ("packs"), each an
// ordered row of tiles. The engine keeps tiles and bars in one list, draws
// them onto an off-screen bitmap, answers hit tests and carries out the
// selection with Ctrl and Shift, the rubber band and the dragging of tiles
// between the strip and the bars. No widgets and no threads: the merge window
// calls it on its main thread and applies `Cursor` to its paint box.
//
// Geometry:
//   bar            x = 8, y = (Index + show_py) x 68 + 264, drawn when
//                  264 <= y <= 468
//   tile on a bar  x = (bar_index + bar_px) x 76 + 200,
//                  y = (bar_id + bar_py) x 68 + 264; drawn 2 pixels lower,
//                  only when 200 <= x < 884 and 264 <= y <= 468
//   strip tile     placed by the merge window; shown when 0 < y < 160
//   insert column  (pointer x - 200) / 76 truncated toward zero, kept within
//                  0 .. the bar's count; its mark is a red rectangle from
//                  (column x 76 + 198, bar y) to (column x 76 + 200, bar y +
//                  bar height)
//
// The bar texts are "string_0415" + name, "string_0416" + count and
// "string_0417" + the summed time as hh:mm:ss, white, in the engine's font;
// they need the application's QGuiApplication (without one the bars are
// drawn without texts).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plat {
class TBitmap;
}

namespace plays {

class TPlay;
class TPlayEngine;

// The pointer shape the paint box should show after a pointer move.
enum class TPlayCursor { crDefault, crHandPoint };

// The engine's list of items; it owns them.
class TPlayList {
public:
    int Count() const { return int(FItems.size()); }
    // nullptr for an index outside the list.
    TPlay* Get(int Index) const;
    // Replaces the item at Index and returns the one that was there; for an
    // index outside the list nothing changes and Item is handed back.
    std::unique_ptr<TPlay> Put(int Index, std::unique_ptr<TPlay> Item);
    void Insert(int Index, std::unique_ptr<TPlay> Item);
    void Add(std::unique_ptr<TPlay> Item) { FItems.push_back(std::move(Item)); }
    // Takes the item out of the list (nullptr when it is not in it).
    std::unique_ptr<TPlay> Extract(const TPlay* Item);
    int IndexOf(const TPlay* Item) const;
    void Exchange(int A, int B);
    void Clear() { FItems.clear(); }

private:
    std::vector<std::unique_ptr<TPlay>> FItems;
};

// The common item. ID 0: a clip tile (TPlayer), 1: a bar (TBar).
class TPlay {
public:
    // The item takes both pictures (either may be null); w and h come from
    // the first.
    TPlay(std::unique_ptr<plat::TBitmap> _Image1, std::unique_ptr<plat::TBitmap> _Image2, int _x, int _y);
    virtual ~TPlay();
    TPlay(const TPlay&) = delete;
    TPlay& operator=(const TPlay&) = delete;

    virtual void Draw() {}
    virtual void Move(int /*_x*/, int /*_y*/, bool /*_mouse_down*/) {}
    virtual void DEAD() {}
    virtual void isRect(int /*_x*/, int /*_y*/) {}
    void Kill() { isDead = true; }

    int ID = 0;
    TPlayList* ParentList = nullptr;
    TPlayEngine* ParentEngine = nullptr;
    bool isDead = false;
    // Tiles: the button is held. Bars: it was held at the last press or
    // release the engine handled.
    bool mouse_down = false;
    bool select = false;
    bool ismove = false;
    // A tile's number in the strip, a bar's number (0 = first bar).
    int Index = 0;
    bool is_Rect = false;
    bool is_show = false;
    // Scroll offset in rows (0 or negative).
    int show_py = 0;
    // A tile's source file (full path), a bar's name.
    std::string name;
    // A tile's bar (its Index) and position on it; -1 in the strip and for bars.
    int bar_id = -1;
    int bar_index = -1;
    // A tile's copies of its bars' row offset and its bar's column offset.
    int bar_py = 0;
    int bar_px = 0;
    int x = 0, y = 0, z = 0, oldx = 0, oldy = 0, w = 0, h = 0;
    plat::TBitmap* Surface = nullptr;
    plat::TBitmap* Background = nullptr;
    std::unique_ptr<plat::TBitmap> bmp;
    std::unique_ptr<plat::TBitmap> bmp_down;

protected:
    // Strictly inside (x, y, x + w, y + h).
    bool Inside(int _x, int _y) const { return x < _x && _x < x + w && y < _y && _y < y + h; }
    void DrawPicture(const plat::TBitmap* APicture, int AX, int AY) const;
};

// A clip tile.
class TPlayer : public TPlay {
public:
    TPlayer(std::unique_ptr<plat::TBitmap> _Image1, std::unique_ptr<plat::TBitmap> _Image2, int _x, int _y, int _index,
            const std::string& _name, int64_t _Duration);

    void Draw() override;
    void Move(int _x, int _y, bool _mouse_down) override;
    void DEAD() override { isDead = true; }
    void isRect(int _x, int _y) override;

    // Sets x and y from the bar position (tiles on a bar only).
    void PlaceOnBar();
    // Whether a tile on a bar lies in the band where it is drawn.
    bool InBarBand() const;

    uint32_t Last = 0;
    // The clip's length in microseconds.
    int64_t Duration = 0;
};

// A merge bar.
class TBar : public TPlay {
public:
    TBar(std::unique_ptr<plat::TBitmap> _Image1, std::unique_ptr<plat::TBitmap> _Image2, int _x, int _y, int _index,
         const std::string& _name);

    void Draw() override;
    void Move(int _x, int _y, bool _mouse_down) override;
    void DEAD() override { isDead = true; }
    // Only a bar in its band (as drawn) is under the pointer: one scrolled
    // out of view catches no clicks or drops.
    void isRect(int _x, int _y) override;

    // The screen column under a pointer x, within 0 .. count.
    int InsertColumn(int _x) const;

    uint32_t Last = 0;
    // The summed Duration of its tiles (microseconds).
    int64_t time = 0;
    int count = 0;
    // The screen column where dragged tiles would go; -1: none.
    int insert_index = -1;
    // Horizontal scroll offset in columns (0 or negative).
    int px = 0;
};

class TPlayEngine {
public:
    explicit TPlayEngine(plat::TBitmap* _Surface);
    ~TPlayEngine();
    TPlayEngine(const TPlayEngine&) = delete;
    TPlayEngine& operator=(const TPlayEngine&) = delete;

    plat::TBitmap* Surface() const { return FSurface; }
    void SetSurface(plat::TBitmap* ASurface) { FSurface = ASurface; }
    plat::TBitmap* BackgroundSurface() const { return FBackground; }
    void SetBackgroundSurface(plat::TBitmap* ABackground) { FBackground = ABackground; }

    // Gives the item the engine's bitmaps, list and engine and puts it at the
    // front (i true) or the end of the list. Returns the item.
    TPlay* AddPlay(std::unique_ptr<TPlay> Item, bool i);
    // Takes the item out; the caller owns it (nullptr when it is not here).
    std::unique_ptr<TPlay> RemovePlay(const TPlay* Item);
    void Clear();

    void Draw();
    void DrawBackground();
    // Hit tests every item; returns the Index of the last item hit while
    // its button is held (tile and bar numbers share this range), or -1.
    int isRect(int _x, int _y);
    void Move(int _x, int _y, bool _mouse_down);
    // Press or release; true when the bars' contents changed (a drop).
    bool mouse(int _x, int _y, bool _mouse_down, bool _ctrl, bool _shift);
    // Selects every shown tile that overlaps the rectangle (left, top,
    // right, bottom in any order).
    void SelectRect(int ALeft, int ATop, int ARight, int ABottom);
    void select_bar(int index);
    void list_py(int v);
    void merge_py(int v);
    void merge_px(int v) { merge_py(v); }

    // The bar with that Index (nullptr when there is none).
    TBar* FindBar(int AIndex) const;

    TPlayList Plays;
    int count = 0;
    int shift_position = 0;
    int shift_position_bar = 0;
    int list_show_position = 0;
    int merge_show_position = 0;
    // The font of the bar texts (the merge window sets it).
    std::string FontName = "Arial";
    int FontHeight = 14;
    // Set by Move: the hand over a selected tile, else the default.
    TPlayCursor Cursor = TPlayCursor::crDefault;

private:
    void Drop(int _x, bool& AChanged);
    void DeselectTiles();
    void ClearInsertMarks();

    plat::TBitmap* FSurface = nullptr;
    plat::TBitmap* FBackground = nullptr;
};

} // namespace plays
