// The per-frame effects renderer: one of the 19 picture effects and the
// four colour amounts applied to a region of a picture. The effects window's
// result preview and the conversion's video output hook both call it, so
// the preview and the output frames get the same pixels.
//
// DrawEffect(frame, settings, X1, Y1, X2, Y2, resources) changes AFrame in
// place inside the region (X1, Y1)-(X2, Y2) (frame pixels, right and bottom
// excluded), in this order:
//   1. old film (effect 7): the region multiplied with the next picture of
//      the run's film, resized smoothly to the region;
//   2. hue (HSLvar, the amount in degrees) when the hue amount is not 0;
//   3. brightness (Lightness), contrast (Contrast), saturation (Saturation
//      with amount + 255), each when its amount is not 0;
//   4. the effect of the table below;
//   5. the region drawn back into the frame.
// The region is limited to the frame; one narrower or lower than a pixel is
// taken as one pixel (a 1 x 1 region at its corner). A 24-bit frame whose
// region is the whole frame is worked on directly; any other region (or a
// 32-bit frame) goes through a 24-bit copy of the region. Frames of other
// pixel formats, and empty frames, are left unchanged.
//
// The renderer reads nothing but its arguments: every conversion passes its
// own film, and two conversions may render at once on their own frames.
// AddNoise (effect 6) draws from the calling thread's generator.
#pragma once

#include "platform/Bitmap.h"

#include <array>
#include <cstdint>

namespace editing {

// The effect identifiers (the item's Effect_ID), in the grid's order.
enum TEffectId : int32_t {
    efNone,
    efGrayscale,
    efSharpen,
    efBlur,
    efPencilling,
    efRelievo,
    efNoise,
    efOldFilm,
    efNegate,
    efMonochrome,
    efBWParticles,
    efMosaic,
    efPainting,
    efWhitebalance,
    efVignette,
    efAegean,
    efHoliday,
    efSunkissed,
    efVintage,
    efCount
};

// The effects' English names (the defaults of their language keys
// string_0382 .. string_0400, in identifier order).
extern const std::array<const char*, efCount> kEffectNames;

// The old film of one run (one conversion, or the window's preview): each
// call gives the film's next picture; false when none can be had (the film
// is then left out of that picture).
class TEffectFilm {
public:
    virtual ~TEffectFilm() = default;
    virtual bool NextPicture(plat::TBitmap& APicture) = 0;
};

// What the item chose: the effect and the four colour amounts (-200 .. 200,
// 0 unchanged).
struct TEffectSettings {
    int32_t Effect_ID = efNone;
    int32_t light = 0;
    int32_t Contrast = 0;
    int32_t Saturation = 0;
    int32_t Hue = 0;
    // Pixels of the picture drawn on per pixel of the output frame, across
    // and down (the preview's box picture is smaller than the frame): the
    // effects with a size (the mosaic's 20-pixel tiles) keep it in frame
    // pixels. 1 on the output frames.
    double FrameScaleX = 1, FrameScaleY = 1;
};

// Whether the settings change any picture (an effect other than "None", or
// an amount other than 0).
bool EffectChangesPicture(const TEffectSettings& ASettings);

void DrawEffect(plat::TBitmap& AFrame, const TEffectSettings& ASettings, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2,
                TEffectFilm* AFilm);

// The vignette: a grey picture of AWidth x AHeight, white in the middle and
// darkening toward the edges (the middle of the top edge 225, of the left
// edge 193, the point a quarter of the way in on both axes 173, black in
// the corners).
void MakeVignette(plat::TBitmap& ABmp, int32_t AWidth, int32_t AHeight);

} // namespace editing
