/*
 * Applies an item's colour amounts and its effect to one region of a bitmap, in place. DrawEffect
 * limits the region, picks either the frame itself or a 24-bit copy to work on, runs the film, the
 * colour amounts and the effect in a fixed order, and writes a copy back. The vignette picture is
 * the one thing shared between calls; it is built once and only read afterwards.
 */
#include "editing/core/EffectRenderer.h"

#include "editing/core/BitmapEffects.h"
#include "editing/core/ImagingOps.h"

#include <algorithm>
#include <cmath>

namespace editing {

// Indexed by TEffectId, so the order must follow the enum.
const std::array<const char*, efCount> kEffectNames = {
    "None",     "Grayscale", "Sharpen",    "Blur",        "Pencilling", "Relievo",  "Noise",
    "Old Film", "Negate",    "Monochrome", "BWParticles", "Mosaic",     "Painting", "Whitebalance",
    "Vignette", "Aegean",    "Holiday",    "Sunkissed",   "Vintage",
};

bool EffectChangesPicture(const TEffectSettings& s) {
    return s.Effect_ID != efNone || s.light != 0 || s.Contrast != 0 || s.Saturation != 0 || s.Hue != 0;
}

void MakeVignette(plat::TBitmap& ABmp, int32_t AWidth, int32_t AHeight) {
    ABmp.SetPixelFormat(plat::pf24bit);
    ABmp.SetSize(std::max(AWidth, 0), std::max(AHeight, 0));
    // 255 - a ux^2 - b uy^2 - c ux uy (u: 0 in the middle, 1 at the edge):
    // the middle of the left edge 193, of the top edge 225, the point a
    // quarter of the way in on both axes 173, black toward the corners.
    constexpr double a = 255 - 193, b = 255 - 225, c = 4 * (255 - 173) - a - b;
    const double cx = AWidth / 2.0, cy = AHeight / 2.0;
    for (int32_t y = 0; y < AHeight; ++y) {
        // The half pixel measures from pixel centres, which keeps the picture symmetric; a zero
        // size gives 0 instead of a division by zero.
        const double uy = cy > 0 ? std::min(std::abs(y + 0.5 - cy) / cy, 1.0) : 0;
        uint8_t* p = ABmp.ScanLine(y);
        for (int32_t x = 0; x < AWidth; ++x, p += 3) {
            const double ux = cx > 0 ? std::min(std::abs(x + 0.5 - cx) / cx, 1.0) : 0;
            // Here a = 62, b = 30 and c = 236. At ux = uy = 0.5 this is 255 - 15.5 - 7.5 - 59 =
            // 173; in a corner it falls to -73 and is clamped to black.
            const double v = 255 - a * ux * ux - b * uy * uy - c * ux * uy;
            p[0] = p[1] = p[2] = uint8_t(std::clamp(int(v + 0.5), 0, 255));
        }
    }
}

namespace {

using namespace BitmapEffects;

// The vignette at its drawn size 600 x 400, made once.
const plat::TBitmap& Vignette() {
    // The language runs this initialiser once even when two conversions arrive together. The
    // bitmap is never deleted, so it stays valid for a render still going on at program exit.
    static const plat::TBitmap* v = [] {
        auto* b = new plat::TBitmap(0, 0, plat::pf24bit);
        MakeVignette(*b, 600, 400);
        return b;
    }();
    return *v;
}

// Multiplies AOver into the region R: R := blend(AOver, R x AOver div 255, 255).
void MultiplyWith(plat::TBitmap& R, const plat::TBitmap& ABase) {
    // The region is read from a copy and the result built in a third bitmap, so no pixel is
    // overwritten while it is still an input.
    plat::TBitmap over, out(R.Width(), R.Height(), plat::pf24bit);
    over.Assign(R);
    MultiplyBlend(out, over, ABase, 255);
    R.Assign(out);
}

void OldFilm(plat::TBitmap& R, TEffectFilm* AFilm) {
    plat::TBitmap picture, film;
    // The tests run left to right, so a missing film, a missing picture or a failed resize leaves
    // the region as it was. The film has moved on by one picture even when the resize fails.
    if (!AFilm || !AFilm->NextPicture(picture) || !SmoothResize(picture, film, R.Width(), R.Height())) return;
    MultiplyWith(R, film);
}

// A size of AFramePixels frame pixels on the picture drawn on.
int32_t PicturePixels(int32_t AFramePixels, double AScale) {
    // A scale that is not finite or not above 0 counts as 1. The cap before rounding keeps the
    // cast within 32 bits, and the lower limit keeps a size from vanishing: 20 pixels at 0.25 give
    // 5, at 0.01 they give 1.
    const double v = std::isfinite(AScale) && AScale > 0 ? AFramePixels * AScale : AFramePixels;
    return std::clamp(int32_t(std::lround(std::min(v, 1e6))), 1, 1000000);
}

void TheEffect(plat::TBitmap& Q, const TEffectSettings& S) {
    switch (S.Effect_ID) {
    case efGrayscale:
        GrayScale(Q);
        break;
    case efSharpen:
        Sharpen(Q, 1);
        break;
    case efBlur:
        MultiPassBlur(Q, 2);
        break;
    case efPencilling:
        GrayScale(Q);
        SketchEdges(Q);
        break;
    case efRelievo:
        Emboss(Q);
        break;
    case efNoise:
        AddNoise(Q, 30);
        break;
    case efOldFilm:
        // DrawEffect has already multiplied the film in. The 60 is on the scale that DrawEffect
        // reaches by adding 255, so it equals a saturation amount of -195.
        Saturation(Q, 60);
        break;
    case efNegate:
        InvertColors(Q);
        break;
    case efMonochrome:
        ConvertToBWThreshold(Q, -1);
        break;
    case efBWParticles:
        ConvertToBW_FloydSteinberg(Q);
        break;
    case efMosaic:
        Mosaic(Q, PicturePixels(20, S.FrameScaleX), PicturePixels(20, S.FrameScaleY));
        break;
    case efPainting:
        Closing(Q, 2);
        break;
    case efWhitebalance:
        WhiteBalance_AutoWhite(Q);
        break;
    case efVignette: {
        plat::TBitmap v;
        // Stretched to the region, not the frame, so the bright middle sits in the middle of the
        // region.
        if (SmoothResize(Vignette(), v, Q.Width(), Q.Height())) MultiplyWith(Q, v);
        break;
    }
    case efAegean:
        Lightness(Q, 60);
        ShiftRGB(Q, -50, 0, -50);
        Contrast(Q, 50);
        break;
    case efHoliday:
        Contrast(Q, 100);
        ShiftRGB(Q, 35, 0, -20);
        break;
    case efSunkissed:
        GrayScale(Q);
        ShiftRGB(Q, 60, 0, -60);
        break;
    case efVintage:
        ShiftRGB(Q, 100, 40, 20);
        break;
    default:
        break;
    }
}

} // namespace

void DrawEffect(plat::TBitmap& AFrame, const TEffectSettings& S, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2,
                TEffectFilm* AFilm) {
    if (AFrame.Empty() || (AFrame.PixelFormat() != plat::pf24bit && AFrame.PixelFormat() != plat::pf32bit)) return;
    plat::TCanvasLock lock(AFrame.Canvas());
    const int32_t fw = AFrame.Width(), fh = AFrame.Height();
    // The region limited to the frame, at least one pixel.
    const int32_t l = std::clamp(X1, 0, fw - 1), t = std::clamp(Y1, 0, fh - 1);
    // Because l is at most fw - 1, the lower bound l + 1 never exceeds fw, as clamp requires. On a
    // frame 640 wide, X1 = 700 and X2 = 800 give l = 639 and w = 1.
    const int32_t w = std::clamp(X2, l + 1, fw) - l, h = std::clamp(Y2, t + 1, fh) - t;
    const bool whole = l == 0 && t == 0 && w == fw && h == fh && AFrame.PixelFormat() == plat::pf24bit;

    plat::TBitmap copy(whole ? 0 : w, whole ? 0 : h, plat::pf24bit);
    if (!whole) BitmapEffects::CopyPixels(AFrame, l, t, copy, 0, 0, w, h);
    plat::TBitmap& R = whole ? AFrame : copy;

    // The film comes first so that the colour amounts below act on the film's pixels as well.
    if (S.Effect_ID == efOldFilm) OldFilm(R, AFilm);
    if (S.Hue != 0) HSLvar(R, S.Hue, 0, 0);
    if (S.light != 0) Lightness(R, S.light);
    if (S.Contrast != 0) Contrast(R, S.Contrast);
    // Shifts the amounts -200 .. 200 to 55 .. 455.
    if (S.Saturation != 0) Saturation(R, S.Saturation + 255);
    TheEffect(R, S);

    if (!whole) BitmapEffects::CopyPixels(copy, 0, 0, AFrame, l, t, w, h);
}

} // namespace editing
