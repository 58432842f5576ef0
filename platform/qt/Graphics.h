// Colours, fonts, canvases and pictures of the window layer, with the
// meaning the windows' code expects of the class library's graphics:
//
// * TColor is 0x00BBGGRR (plat::TColor); values with the high byte 0xFF name
//   system colours (clBtnFace, ...), resolved by ColorToRGB.
// * A positive TFont height is the cell height in pixels (ascent + descent,
//   internal leading included); a negative one is the character height.
// * TCanvas draws on a QImage with GDI meaning: rectangles exclude their
//   right and bottom edge, TextOut places the top of the text cell at y,
//   CopyRect/StretchDraw stretch with nearest-neighbour sampling, DrawText
//   honours the DT_ flags it lists and ends truncated text with "..."
//   (three full stops).
// * A canvas may belong to a control's face: after each drawing call it
//   tells its owner (OnChange), which repaints the control at once.
// * Canvases on bitmaps and images may be used on any thread (one canvas by
//   one thread at a time, under the bitmap's canvas lock where it is shared);
//   controls and their faces belong to the main thread.
#pragma once

#include "platform/Bitmap.h"
#include "platform/Font.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>

#include <functional>
#include <memory>
#include <string>

class QPainter;

namespace ui {

using plat::TColor;

// Named colours of the class library.
constexpr TColor clBlack = 0x000000, clMaroon = 0x000080, clGreen = 0x008000, clOlive = 0x008080, clNavy = 0x800000,
                 clPurple = 0x800080, clTeal = 0x808000, clGray = 0x808080, clSilver = 0xC0C0C0, clRed = 0x0000FF,
                 clLime = 0x00FF00, clYellow = 0x00FFFF, clBlue = 0xFF0000, clFuchsia = 0xFF00FF, clAqua = 0xFFFF00,
                 clWhite = 0xFFFFFF, clMoneyGreen = 0xC0DCC0, clSkyBlue = 0xF0CAA6, clCream = 0xF0FBFF,
                 clMedGray = 0xA4A0A0;
constexpr TColor clNone = 0x1FFFFFFF, clDefault = 0x20000000;
// System colours: 0xFF000000 | the system colour index.
constexpr TColor clScrollBar = 0xFF000000, clBackground = 0xFF000001, clActiveCaption = 0xFF000002,
                 clInactiveCaption = 0xFF000003, clMenu = 0xFF000004, clWindow = 0xFF000005, clWindowFrame = 0xFF000006,
                 clMenuText = 0xFF000007, clWindowText = 0xFF000008, clCaptionText = 0xFF000009,
                 clActiveBorder = 0xFF00000A, clInactiveBorder = 0xFF00000B, clAppWorkSpace = 0xFF00000C,
                 clHighlight = 0xFF00000D, clHighlightText = 0xFF00000E, clBtnFace = 0xFF00000F,
                 clBtnShadow = 0xFF000010, clGrayText = 0xFF000011, clBtnText = 0xFF000012,
                 clInactiveCaptionText = 0xFF000013, clBtnHighlight = 0xFF000014, cl3DDkShadow = 0xFF000015,
                 cl3DLight = 0xFF000016, clInfoText = 0xFF000017, clInfoBk = 0xFF000018;

// The RGB value (0x00BBGGRR) of a colour; system colours take the values of
// the classic Windows scheme; clNone and clDefault give black.
TColor ColorToRGB(TColor c);
// Opaque QColor of a colour.
QColor ToQColor(TColor c);
TColor FromQColor(const QColor& c);

QString QStr(const std::string& utf8);
std::string StdStr(const QString& s);

// The installed family that stands in for a Windows font name ("Arial",
// "Tahoma", "MS Sans Serif"); other names pass unchanged. CJK text falls back
// to the installed CJK face.
QString MapFontFamily(const QString& name);
// Registers the substitutions above with Qt; called by the layer's start-up.
void InstallFontSubstitutes();

using plat::fsBold;
using plat::fsItalic;
using plat::fsStrikeOut;
using plat::fsUnderline;
using plat::TFontStyle;
static_assert(plat::clFontDefaultColor == clWindowText);

// The font record of platform/Font (name, height, style, colour) with its
// Qt font. A record's font (a subtitle cue's) converts to it and back.
class TFont : public plat::TFont {
public:
    TFont() = default;
    TFont(const plat::TFont& f) : plat::TFont(f) {}
    // The Qt font for this name, height and style.
    QFont ToQFont() const;
    bool operator==(const TFont&) const = default;
};

// The Qt pixel size whose ascent + descent comes nearest to a cell height
// (not above it when possible) for a family.
int PixelSizeForCellHeight(const QString& family, bool bold, int cellHeight);

enum TBrushStyle { bsSolid, bsClear };
struct TBrush {
    TColor Color = clWhite;
    TBrushStyle Style = bsSolid;
};
struct TPen {
    TColor Color = clBlack;
    int Width = 1;
};

struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool operator==(const TRect&) const = default;
};
inline TRect Rect(int l, int t, int r, int b) {
    return TRect{l, t, r, b};
}
inline TRect Bounds(int l, int t, int w, int h) {
    return TRect{l, t, l + w, t + h};
}

// DrawText flags (their Windows values).
enum : unsigned {
    DT_LEFT = 0x0,
    DT_CENTER = 0x1,
    DT_RIGHT = 0x2,
    DT_VCENTER = 0x4,
    DT_BOTTOM = 0x8,
    DT_WORDBREAK = 0x10,
    DT_SINGLELINE = 0x20,
    DT_NOCLIP = 0x100,
    DT_EXTERNALLEADING = 0x200,
    DT_CALCRECT = 0x400,
    DT_NOPREFIX = 0x800,
    DT_EDITCONTROL = 0x2000,
    DT_END_ELLIPSIS = 0x8000,
};

// Elides a single line to fit maxWidth pixels, ending it in "...".
QString ElideWithDots(const QString& line, const QFont& font, int maxWidth);

// A canvas on a QImage (not owned). Valid as long as the image is.
class TCanvas {
public:
    TCanvas() = default;
    explicit TCanvas(QImage* target) : FTarget(target) {}

    TFont Font;
    TBrush Brush;
    TPen Pen;
    // Called after each drawing call (a control repaints its face).
    std::function<void()> OnChange;

    QImage* Target() const { return FTarget; }
    void SetTarget(QImage* target) { FTarget = target; }
    // Clip rectangle for every drawing call (none: the whole image).
    void SetClipRect(const TRect& r) {
        FClip = r;
        FHasClip = true;
    }
    void ClearClip() { FHasClip = false; }

    void FillRect(const TRect& r);
    // GDI Rectangle: outline with the pen, inside filled with the brush; the
    // right and bottom coordinates are excluded.
    void Rectangle(int l, int t, int r, int b);
    void TextOut(int x, int y, const std::string& text);
    int TextWidth(const std::string& text) const;
    int TextHeight(const std::string& text) const;
    // Draws text into r with DT_ flags; returns the height of the text drawn
    // (DT_CALCRECT: measures only and sets r's right and bottom). When
    // lengthDrawn is given it receives the characters consumed (UTF-16 units
    // of the QString form of the text), line breaks included.
    int DrawText(const std::string& text, TRect& r, unsigned flags, int* lengthDrawn = nullptr);
    int DrawText(const QString& text, TRect& r, unsigned flags, int* lengthDrawn = nullptr);
    // Copies (replaces) a part of an image onto dest, stretching with
    // nearest-neighbour sampling.
    void CopyRect(const TRect& dest, const QImage& src, const TRect& srcRect);
    // Draws a whole image stretched onto dest (nearest; alpha blends).
    void StretchDraw(const TRect& dest, const QImage& src);
    // Draws an image at (x, y) at its size; 32-bit images with alpha blend.
    void Draw(int x, int y, const QImage& src);
    // Runs fn with a painter on the target (the clip rectangle applied), then
    // reports the change: for drawing that the calls above do not cover.
    // Returns false (fn not run) when there is no target to paint on.
    bool PaintWith(const std::function<void(QPainter&)>& fn);

private:
    void Changed() {
        if (OnChange) OnChange();
    }
    bool BeginPaint(class QPainter& p) const;

    QImage* FTarget = nullptr;
    TRect FClip;
    bool FHasClip = false;
};

// The QImage view of a bitmap's memory (no copy; see platform/Bitmap.h).
QImage BitmapImage(plat::TBitmap& bmp);
QImage BitmapImage(const plat::TBitmap& bmp);
// Copies an image into a bitmap (32-bit with alpha, 24-bit without).
void ImageToBitmap(const QImage& img, plat::TBitmap& bmp);

// A picture: empty, a bitmap, or another graphic (a decoded PNG or JPEG).
class TPicture {
public:
    enum TKind { pkEmpty, pkBitmap, pkGraphic };

    TKind Kind() const { return FKind; }
    bool Empty() const { return FKind == pkEmpty || Width() == 0 || Height() == 0; }
    int Width() const;
    int Height() const;

    // The bitmap (pkBitmap only; nullptr otherwise).
    plat::TBitmap* Bitmap() { return FKind == pkBitmap ? FBitmap.get() : nullptr; }
    // Makes the picture a new bitmap of the given size and returns it.
    plat::TBitmap& NewBitmap(int width, int height, plat::TPixelFormat pf = plat::pf24bit);
    // Makes the picture a graphic showing img (kept as ARGB32 or RGB32).
    void SetGraphic(const QImage& img);
    // Loads a file: ".bmp" becomes a bitmap, other formats a graphic.
    // Returns false (picture unchanged) when the file cannot be decoded.
    bool LoadFromFile(const std::string& fileName);
    void Assign(const TPicture& src);
    void Clear();

    // The picture as an image for drawing (wraps the bitmap's memory).
    QImage Image() const;

private:
    TKind FKind = pkEmpty;
    std::unique_ptr<plat::TBitmap> FBitmap;
    QImage FGraphic;
};

} // namespace ui
