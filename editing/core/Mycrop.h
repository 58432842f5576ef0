// The crop rectangle engine: a picture fitted into a paint box ("the box")
// with a rectangle the user marks on it by mouse (an edge, a corner or the
// whole rectangle, freely or at a fixed height / width ratio) or by value
// (width, height, aspect). The crop window keeps the crop rectangle with one
// instance, the effects window the effect region with another.
//
// Forms of the rectangle
// ----------------------
// * x1, y1, x2, y2: box coordinates (left, top, right, bottom).
// * rx1 .. ry2: source pixels, Round((box - pad) x scale) (halves to even).
// * bx1 .. by2: the source pixels as fractions of the source size.
// * SelectBmp: the source pixels of the rectangle (OutW x OutH), at source
//   resolution and in the source's pixel format (taken from the first picture).
// CalcXY derives the last three from the first; every operation that changes
// the rectangle runs it, so the forms stay in step.
//
// The picture area is the fitted picture inside the box: from (pad_x, pad_y)
// to (width - pad_x, height - pad_y). The rectangle never leaves it: mouse
// drags, Move, SetWidth, SetHeight and SetAspect keep it inside, and CalcXY
// limits a rectangle that a caller wrote directly (x1 .. y2 are public for the
// windows that restore a stored rectangle), so the source forms never name
// pixels outside the source. Before the first picture every operation that
// needs the source's scale does nothing (the value setters return false).
//
// Drawing
// -------
// The canvas (CANVAS_BAK) is the paint box's back buffer as a bitmap, given
// by the window and not owned (nullptr: Draw paints nothing). Draw paints the
// box-sized picture at its (0, 0), clipped, converting to its pixel format
// (pf24bit and pf32bit fast; others pixel by pixel), then calls OnChange, so
// the window repaints the box. Pixels are written directly (no toolkit):
// * outside the rectangle, and on its border rows and columns, every channel
//   is halved;
// * the dotted outline (Trunc(x1), Trunc(y1))-(Trunc(x2), Trunc(y2)), right
//   and bottom coordinates excluded, is drawn in the inverse of the black pen,
//   white, on every outline pixel whose column + row is even;
// * eight 10 x 10 handles (black 1-pixel outline, white inside, right and
//   bottom excluded) at the corners and the middles of the sides.
//
// The screen cursor a hover asks for is left in `cursor` for the window to
// show; messages ("error code:9527" for a picture that cannot be fitted) and
// the beep for a failed copy go to OnMessage and OnBeep.
//
// Threads
// -------
// An engine belongs to the thread that drives it (the main thread). The source
// picture and the canvas are read and written under their canvas locks, so a
// decoder thread may fill the source picture under its lock meanwhile.
#pragma once

#include "platform/Bitmap.h"

#include <cstdint>
#include <functional>
#include <string>

namespace editing {

// The cursor a hover over the rectangle asks for.
enum class TCropCursor {
    Default,
    SizeNWSE, // top-left and bottom-right corners
    SizeNESW, // top-right and bottom-left corners
    SizeWE,   // left and right edges
    SizeNS,   // top and bottom edges
    SizeAll,  // inside: the whole rectangle moves
};

// Half-width of an edge or corner zone of the hover, and of a handle.
constexpr float kCropNear = 5.0f;
// The shortest side a mouse drag leaves, in box pixels.
constexpr float kCropMinSide = 10.0f;

class TMycrop {
public:
    // A box of _width x _height pixels (negative sizes count as 0) drawn on
    // _canvas (may be nullptr). Simg is black until the first picture.
    TMycrop(plat::TBitmap* _canvas, int32_t _width, int32_t _height);
    ~TMycrop();
    TMycrop(const TMycrop&) = delete;
    TMycrop& operator=(const TMycrop&) = delete;

    // Takes a new source picture (not owned: it must stay alive until the
    // next SetPic or the engine's end) and fits it into the box: the margins
    // black, the picture resized (nearest neighbour) and centred in Simg. The
    // first picture selects the whole picture area; later ones keep the
    // rectangle (limited to their picture area). A picture without width or
    // height (or nullptr), or a box too small to hold it, shows "error
    // code:9527" through OnMessage and changes nothing.
    void SetPic(plat::TBitmap* _bmp);
    // Paints the box onto the canvas (nothing while a Draw is running).
    void Draw();
    // Mouse move at (x, y) in box coordinates. Without a held button: picks
    // the drag mode and cursor of the zone under the point. With it: drags
    // by the movement since the last step; b is the height / width ratio to
    // keep (0 or below: free).
    void Work(int32_t x, int32_t y, float b);
    // Mouse press (down) or release at (x, y); a release clears the modes.
    void SetMouse(int32_t x, int32_t y, bool down);
    // Halves every channel of the pixels of img (pf24bit; other formats are
    // left alone) that are not strictly inside the rectangle.
    void SetBright(plat::TBitmap& img) const;
    // The rectangle := the picture area.
    void Reset();
    // Recomputes the source forms and SelectBmp from x1 .. y2.
    void CalcXY();
    // Shifts the rectangle by value box pixels (_mode 0 up, 1 down, 2 left,
    // 3 right; other modes do not shift), as far as the picture area allows;
    // then CalcXY and Draw.
    void Move(int32_t _mode, int32_t value);
    // The rectangle's width := value source pixels, from x1 rightwards or,
    // where the picture area ends, leftwards from its right end. False (no
    // change) before the first picture or for a value outside 10 .. the
    // source width. Then CalcXY and Draw.
    bool SetWidth(int32_t value);
    // The same vertically, with y1, y2 and the source height.
    bool SetHeight(int32_t value);
    // A rectangle of the aspect "width:height" (each number 16 when it is
    // not an integer), half the box high, centred in the box, made smaller
    // where needed to fit the picture area. False (no change) without ":",
    // before the first picture, or when either number is 0 or below.
    bool SetAspect(const std::string& value);

    // ---- Fields, named and ordered as the windows know them ----
    int32_t width = 0, height = 0; // the box
    int32_t step = 0;              // not used
    plat::TBitmap* CANVAS_BAK = nullptr;
    plat::TBitmap* Bmp = nullptr; // the source picture (not owned)
    int32_t x = 0, y = 0;         // not used
    bool mousedown = false;
    int32_t old_x = 0, old_y = 0;
    // Drag mode: left, right, top, bottom edge; top-left, top-right,
    // bottom-right, bottom-left corner; the whole rectangle.
    bool b1 = false, b2 = false, b3 = false, b4 = false, b5 = false, b6 = false, b7 = false, b8 = false, b9 = false;
    float pad_x = 0, pad_y = 0;     // margins of the fitted picture in the box
    float scale_x = 0, scale_y = 0; // source pixels per box pixel; 0 before the first picture
    bool is_stop = false;           // Draw is running
    plat::TBitmap Simg;             // box-sized pf24bit: black margins and the fitted source
    plat::TBitmap SelectBmp;        // the selected source pixels
    bool Stop_work = false;         // Work does nothing, Draw shows no rectangle
    float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    int32_t rx1 = 0, ry1 = 0, rx2 = 0, ry2 = 0;
    int32_t OutW = 0, OutH = 0;
    float bx1 = 0, by1 = 0, bx2 = 0, by2 = 0;

    // The cursor the last hover asked for.
    TCropCursor cursor = TCropCursor::Default;
    // Called with a message to show the user (a plain message box).
    std::function<void(const std::string&)> OnMessage;
    // Called when copying the selection failed (the system beep).
    std::function<void()> OnBeep;
    // Called after Draw painted the canvas.
    std::function<void()> OnChange;

private:
    bool HasPicture() const { return scale_x > 0 && scale_y > 0 && Bmp; }
    void ClearModes();
    void Hover(float px, float py);
    void Drag(float dx, float dy, int32_t px, int32_t py, float b);
    void LimitToPicture();
};

} // namespace editing
