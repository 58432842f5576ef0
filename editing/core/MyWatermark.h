// One watermark of a task item: a picture with an alpha mask, or a block of
// text with an optional soft shadow, placed on the frame as a box that can be
// moved, resized, turned and faded. No widgets: the watermark window edits it
// on its fitted preview, and every conversion draws a snapshot of it onto the
// output frames.
//
// Coordinates
// -----------
// The box (X, Y, width, height, the corners) is kept in the coordinates of the
// watermark window's preview box (kWatermarkBoxWidth x kWatermarkBoxHeight),
// the preview's margin included. scale_w, scale_h (preview size / frame size)
// and pad_x, pad_y (the margins in frame pixels) map it onto a frame; all
// four come from WatermarkPreviewFit, the one computation of the preview's
// fit that the window and the conversions share.
//
// Kind
// ----
// Every watermark says what it is (Kind): a text watermark keeps at least one
// line (an emptied text is one empty line whose text can be typed back), a
// picture watermark has no text and no shadow.
//
// Bounds
// ------
// The box is never smaller than kMinBoxSide x kMinBoxSide (so the hit tests
// never meet a box without area); font sizes are kept within kMinFontSize ..
// kMaxFontSize; a text picture is at most kMaxTextSide pixels each way (a
// longer line is cut at its right edge, further lines at the bottom).
//
// Threads
// -------
// A TWatermark belongs to the main thread (the window and the item). A
// conversion takes a Snapshot() of every watermark before its first frame
// and draws only its snapshots, on the engine's hook thread: a snapshot has
// its own values, working pictures and turned corners, and shares only the
// full-size pictures, which no one changes once made (MakeText and the
// window replace them by new ones). So the window and any number of
// conversions draw at the same time without a lock.
//
// Text is rendered with QtGui and needs the program's QGuiApplication; without
// one a text watermark measures as an empty text and its mask stays black.
#pragma once

#include "platform/Bitmap.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace editing {

// The watermark window's preview box.
constexpr int32_t kWatermarkBoxWidth = 503;
constexpr int32_t kWatermarkBoxHeight = 294;

// The fit of a frame into the preview box: the frame letterboxed as
// FitBitmapIntoBox places it, and what maps preview coordinates onto it.
struct TWatermarkFit {
    int32_t Width = 0, Height = 0;    // the fitted picture in the box
    int32_t Left = 0, Top = 0;        // its margins in the box (preview pixels)
    float ScaleX = 1, ScaleY = 1;     // fitted size / frame size
    int32_t OffsetX = 0, OffsetY = 0; // the margins in frame pixels: Round(Left / ScaleX), ...
};

// The fit of an AFrameWidth x AFrameHeight frame into the box; the
// window's preview and every conversion use it. Margins are those of the
// drawn preview picture (whole preview pixels), so a position on the
// preview lands within one frame pixel of the same place in the frame. A
// frame or box without width or height gives the unit fit (scale 1, no
// margins).
TWatermarkFit WatermarkPreviewFit(int32_t AFrameWidth, int32_t AFrameHeight, int32_t ABoxWidth = kWatermarkBoxWidth,
                                  int32_t ABoxHeight = kWatermarkBoxHeight);

// Where a new watermark of APictureWidth x APictureHeight full-size pixels
// is created (the position given to the constructor, before SetScale with
// the fit's scale): a uniformly random place at which the scaled box lies
// inside the fitted picture (never in the letterbox margin), drawn from
// plat::Random in frame units. A box larger than the picture starts at the
// picture's top-left corner.
struct TWatermarkOrigin {
    int32_t X = 0, Y = 0;
};
TWatermarkOrigin RandomWatermarkOrigin(const TWatermarkFit& AFit, int32_t APictureWidth, int32_t APictureHeight);

enum class TWatermarkKind { Picture, Text };

// sin and cos of whole degrees from the unit's tables (pi as 3.1415926), any
// integer angle taken modulo 360.
float SinDeg(int32_t ADegrees);
float CosDeg(int32_t ADegrees);

// In place on a 24- or 32-bit picture: each of the first three bytes :=
// (sum of that byte in the pixels above, below, left and right that exist)
// >> 2, rows from the bottom one up, pixels left to right, reading the new
// values of pixels already visited; a fourth byte is left alone.
void BlurNeighbours(plat::TBitmap& ABmp);

// One line's width and height in a text watermark's font of cell height
// AFontSize (bounded as the watermark bounds it), as MakeText measures it;
// 0 x 0 without a QGuiApplication. The font's line height comes within a
// pixel or two of the cell height (the pixel size is scaled from the
// height measured at 100 px).
struct TTextLineSize {
    int32_t Width = 0, Height = 0;
};
TTextLineSize MeasureTextLine(const std::string& AFontName, int32_t AFontSize, const std::string& ALine);

class TWatermark {
public:
    static constexpr int32_t kMinBoxSide = 4;
    static constexpr int32_t kMinFontSize = 2;
    static constexpr int32_t kMaxFontSize = 400;
    static constexpr int32_t kMaxTextSide = 4096;

    // A picture watermark of APicture (any format; kept as 24-bit) and its
    // mask (white = opaque; any format, its first three bytes used) at
    // (_x, _y), at the picture's full size until SetScale. A mask of another
    // size is stretched to the picture's.
    TWatermark(const plat::TBitmap& APicture, const plat::TBitmap& AMask, int32_t _x, int32_t _y);
    // A text watermark at (_x, _y) with one empty line; set its fields and
    // TEXT (SetText), then MakeText(false).
    TWatermark(int32_t _x, int32_t _y);
    ~TWatermark();
    TWatermark(const TWatermark&) = delete;
    TWatermark& operator=(const TWatermark&) = delete;

    // A copy for a conversion: every value, the full-size pictures shared,
    // working pictures of its own (see Threads).
    std::unique_ptr<TWatermark> Snapshot() const;

    // Whether the two show the same watermark: kind, box, turn, opacity,
    // text and its settings, and the same full-size pictures (a snapshot is
    // the same as its original until either is changed). The selection, the
    // hit class and the working pictures do not count.
    bool SameAs(const TWatermark& AOther) const;

    TWatermarkKind Kind() const { return FKind; }
    bool IsText() const { return FKind == TWatermarkKind::Text; }

    // Sets the lines of a text watermark (none kept as one empty line); a
    // picture watermark ignores it.
    void SetText(const std::vector<std::string>& ALines);
    const std::vector<std::string>& Text() const { return TEXT; }
    // fontsize := ASize within kMinFontSize .. kMaxFontSize.
    void SetFontSize(int32_t ASize);
    static int32_t BoundFontSize(int32_t ASize);

    // Renders TEXT into the picture, the mask and the shadow. Without AFix
    // the box takes the new picture's size; with AFix it keeps its size and
    // place and the text is stretched into it when drawn.
    void MakeText(bool AFix);

    // Draws onto ABg (24-bit; another format is left alone). Without AIsRun
    // (the window): at (X, Y) in preview coordinates, with the selection
    // frame and handles when selected; the turned corners become those
    // drawn. With AIsRun (an output frame): mapped by the scale and margins,
    // never with the selection; only the working pictures change (draw
    // conversions on snapshots, see Threads). Nothing is drawn for a scale
    // that is not a positive number.
    void Draw(plat::TBitmap& ABg, bool AIsRun);

    void Move(int32_t _x, int32_t _y);
    void Rotate(int32_t _angle);
    void SetAlpha(int32_t _alpha);
    // Classifies (x, y) into sb (-1 outside, 0 inside, 1 top, 2 bottom,
    // 3 left, 4 right edge, 5..8 the squares of corners 1..4) and returns
    // whether it lies inside the turned box.
    bool is_Select(int32_t x, int32_t y);
    // Resizes by the part in sb so that the dragged side passes through
    // (_x, _y), the opposite side staying where it is on the screen (a
    // turned box too); never below kMinBoxSide.
    void SizeChange(int32_t _x, int32_t _y);
    // Turns the full-size box and position into preview units (once, right
    // after creation): width, height, X, Y multiplied and rounded.
    void SetScale(float sw, float sh);
    void SetPadXY(int32_t _x, int32_t _y);
    // scale_w, scale_h, pad_x, pad_y := the fit's (what a conversion sets
    // before its first frame; the box is left alone).
    void SetFit(const TWatermarkFit& AFit);

    // The box, in preview coordinates.
    int32_t width = 0, height = 0;
    int32_t feel = 5;
    // Corners 1 top-left, 2 top-right, 3 bottom-right, 4 bottom-left.
    float px1 = 0, px2 = 0, px3 = 0, px4 = 0, py1 = 0, py2 = 0, py3 = 0, py4 = 0;
    // The same turned about the centre as last drawn (also kept up to date
    // by every change of the box or the angle).
    float tpx1 = 0, tpx2 = 0, tpx3 = 0, tpx4 = 0, tpy1 = 0, tpy2 = 0, tpy3 = 0, tpy4 = 0;
    int32_t X = 0, Y = 0, CX = 0, CY = 0;
    int32_t angle = 0; // degrees
    int32_t alpha = 255;
    float scale_w = 1, scale_h = 1;
    bool select = false;
    int32_t sb = -1;

    std::string fontname = "Arial";
    int32_t fontsize = 22; // cell height in pixels, within the bounds
    int32_t shadowDis = 1; // frame pixels right and down
    bool Haveshadow = false;
    plat::TColor fontcolor = 0; // 0x00BBGGRR
    plat::TColor shadowcolor = 0;
    int32_t pad_x = 0, pad_y = 0;

    // The full-size pictures (read-only once made; a snapshot shares them).
    const plat::TBitmap& Picture() const { return *bmp_s_bak; }
    const plat::TBitmap& Mask() const { return *bmp_mask_bak; }
    const plat::TBitmap& ShadowMask() const { return *bmp_sdmask_bak; }

private:
    TWatermark() = default;
    void SetBox(); // centre, corners and turned corners from X, Y, width, height
    void TurnCorners(float cx, float cy);
    void DrawSelection(plat::TBitmap& ABg) const;

    TWatermarkKind FKind = TWatermarkKind::Picture;
    std::vector<std::string> TEXT;
    std::shared_ptr<const plat::TBitmap> bmp_s_bak, bmp_mask_bak, bmp_sd_bak, bmp_sdmask_bak;
    // Working pictures at the drawing size.
    std::unique_ptr<plat::TBitmap> bmp_s, bmp_mask, bmp_sd, bmp_sdmask;
};

} // namespace editing
