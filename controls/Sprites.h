// The tile sprites of the format menu: a small sprite engine that draws its
// sprites onto a 24-bit surface (a QImage of Format_BGR888 that its owner
// shows), with hit testing and hover state. No window, timer or thread.
//
// * TSprite owns its picture (a 24-bit image); a picture must never be
//   shared between two sprites. Draw puts the caption (icon) into the
//   picture's caption bar (0, 90, w, 107): brush $F2EEED, font height 16,
//   made smaller until the caption is at most 82 pixels wide (never below
//   height 1). At rest the whole picture is copied onto the surface at
//   TgeRect (stretched when TgeRect differs in size); hovered (is_Rect) it is
//   resampled smoothly to TgeRect's size and framed by a 2-pixel blue
//   rectangle on TgeRect's outer pixels.
// * TSpriteEngine owns its list and the sprites in it; the surface and the
//   background are its owner's. Drawing order is adding order.
// * isRect(x, y, mouse_down) asks every sprite in order whether the point
//   lies strictly inside it (border pixels do not count), which sets its
//   hover state; with mouse_down the first sprite under the point answers at
//   once with its Index (later ones keep their old state); otherwise -1.
// * A sprite under the mouse sets the screen's hand cursor (ui::Screen). It
//   never resets it: its host does that on every move and when the mouse
//   leaves (controls/SpriteView).
//
// Main thread only (the caption is drawn with the window layer's fonts).
#pragma once

#include "platform/qt/Graphics.h"

#include <QImage>

#include <memory>
#include <string>
#include <vector>

namespace controls {

class TSpriteList;
class TSpriteEngine;

class TSprite {
public:
    // Takes ownership of the picture (converted to 24 bits).
    TSprite(std::unique_ptr<QImage> picture, int x, int y);
    virtual ~TSprite();
    TSprite(const TSprite&) = delete;
    TSprite& operator=(const TSprite&) = delete;

    virtual void Draw();
    virtual void Move() {}
    virtual void DEAD() {}
    virtual void isRect(int, int) {}
    void Kill() { isDead = true; }

    int ID = 0;
    TSpriteList* ParentList = nullptr;
    TSpriteEngine* ParentEngine = nullptr;
    ui::TRect TgeRect;
    bool isDead = false;
    bool trun = false;
    bool mouse_down = false;
    int AniSleep = 0;
    int Index = 0;
    bool is_Rect = false;
    std::string name, icon;
    ui::TRect SrcRect;
    int AnimPhase = 0, AnimPhaseCount = 0;
    int x = 0, y = 0, z = 0, w = 0, h = 0;
    QImage* Surface = nullptr;    // not owned
    QImage* Background = nullptr; // not owned
    std::unique_ptr<QImage> bmp;  // owned

    // The caption bar and its look.
    static constexpr int CaptionTop = 90;
    static constexpr int CaptionBottom = 107;
    static constexpr int CaptionWidth = 82;
    static constexpr ui::TColor CaptionColour = 0xF2EEED;
    static constexpr ui::TColor FrameColour = 0xFF0000; // blue
    // The caption's font height for a text (16, smaller for long texts).
    static int CaptionHeight(const std::string& text);
};

class TSpriteList {
public:
    int Count() const { return int(FItems.size()); }
    TSprite* Get(int index) const { return FItems.at(size_t(index)); }
    void Put(int index, TSprite* item) { FItems.at(size_t(index)) = item; }
    void Add(TSprite* item) { FItems.push_back(item); }
    void Delete(int index) { FItems.erase(FItems.begin() + index); }
    int IndexOf(const TSprite* item) const;
    void Clear() { FItems.clear(); }

private:
    std::vector<TSprite*> FItems;
};

class TSpriteEngine {
public:
    explicit TSpriteEngine(QImage* surface);
    ~TSpriteEngine();
    TSpriteEngine(const TSpriteEngine&) = delete;
    TSpriteEngine& operator=(const TSpriteEngine&) = delete;

    QImage* Surface() const { return FSurface; }
    void SetSurface(QImage* s);
    QImage* BackgroundSurface() const { return FBackground; }
    void SetBackgroundSurface(QImage* b);
    TSpriteList& Sprites() { return FSprites; }

    // Frees every sprite (first to last) and empties the list.
    void Clear();
    // Takes ownership; the sprite gets the surface, background, list and engine.
    void AddSprite(TSprite* item);
    // Takes the sprite out of the list without freeing it (ownership back
    // to the caller).
    void RemoveSprite(TSprite* item);

    int Draw();
    // Draws the surface onto the background at (0, 0).
    int DrawBackground();
    int isRect(int x, int y, bool mouse_down);

    // The opening animation (offered; the format menu does not run it).
    void RestAni();
    void Move();

private:
    QImage* FSurface = nullptr;
    QImage* FBackground = nullptr;
    TSpriteList FSprites;
};

// A 24-bit copy resampled to w x h (bilinear, 15-bit fixed-point weights;
// the corner pixels map onto the corner pixels, so the same size is an exact
// copy).
QImage SmoothResize(const QImage& src, int w, int h);

} // namespace controls
