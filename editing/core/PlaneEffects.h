// Drawing straight on an encoder's own picture (the engine's frame hooks
// give its planes): the effects renderer's effects and colour amounts, and
// layers (a picture drawn in RGB once, over a small part of
// the frame: watermarks) blended in Y, U and V.
//
// Formats: the 8-bit YUV formats (planar 4:2:0, 4:2:2, 4:4:4, 4:4:0, 4:1:1,
// 4:1:0, their full-range "J" kinds, the alpha kinds with the alpha plane
// left alone, and NV12 / NV21). Every routine leaves a picture of another
// format unchanged and says so.
//
// Colours: the hook's bitmap comes from the scaler's defaults (BT.601,
// limited range for the plain formats, full range for the J ones), so the
// conversions here use the same matrix: a picture drawn through these
// routines matches one drawn on the hook's bitmap within the rounding of
// the two conversions.
//
// Effects: the region's block (widened to whole chroma samples) is turned
// into rows of R, G and B with that matrix (each pixel with the chroma
// sample that covers it), and the region's pixels go back from them (the
// chroma of a sample as the mean colour of its pixels): one conversion each
// way, on the region only, row by row. Between the two most effects are
// drawn on the rows themselves by the renderer's formulas, in its order,
// with the same result as on the preview or the hook's bitmap: the effects
// of a pixel's own colour (the hue turn, GrayScale, Negate, the colour
// amounts, the channel shifts of Aegean, Holiday, Sunkissed and Vintage; in
// the sliders' ranges sixteen pixels at a time), the blur, sharpening,
// pencil, painting, relief, mosaic, vignette and the old film without a
// film, monochrome and white balance (a luma histogram of the region
// first, then a pass with its threshold or channel tables), the noise (a
// random offset per pixel from the drawing thread's generator) and the
// particles (the error diffusion row after row on the calling thread,
// each pixel following from the ones before it), and the old film with its
// film (the film's picture resized to the region row by row, multiplied
// into the rows, then the pixel steps). A region left grey gets chroma 128
// without the chroma sums (what they give).
//
// Slices: with a pool, a block of some size is cut into bands of whole
// chroma rows drawn at once on the pool's threads. The effects of a pixel's
// own colour (the old film's film among them) go through a band a few
// chroma rows at a time, each converted, drawn and converted back while it
// is in the thread's cache; monochrome and white balance do the same in two
// or three passes (the histogram, the sums, the drawing), each converting
// its rows anew. An effect that reads its neighbours converts every band's
// rows first and then draws a channel per thread (the pencil, whose edges
// come from the blue channel into all three, in bands with the rows they
// read copied first). The result is the same with or without a pool.
#pragma once

#include "editing/core/EffectRenderer.h"
#include "platform/Bitmap.h"
#include "platform/SlicePool.h"

#include <cstdint>
#include <vector>

namespace editing {

// An encoder's picture: up to four planes of APixFmt (FFmpeg's
// AVPixelFormat) at Width x Height. The routines write into the planes.
struct TPicturePlanes {
    uint8_t* Data[4] = {nullptr, nullptr, nullptr, nullptr};
    int Linesize[4] = {0, 0, 0, 0};
    int PixFmt = -1;
    int Width = 0;
    int Height = 0;
};

// Whether the picture is one the plane routines draw on (a known format,
// planes present, a size above zero).
bool PlanesDrawable(const TPicturePlanes& APlanes);

// Whether the settings change colours only by the amounts the planes take:
// no effect, no hue turn, and brightness, contrast or saturation set.
bool ColourAmountsOnly(const TEffectSettings& ASettings);

// The effect and the colour amounts of ASettings, as DrawEffect draws them,
// inside the region (X1, Y1)-(X2, Y2) of frame pixels, right and bottom
// excluded, limited to the picture and at least one pixel (as DrawEffect
// limits it); AFilm as DrawEffect takes it. Luma changes inside the region
// only; a chroma sample changes when the pixel at its top-left lies in the
// region. AWork is the caller's working picture (kept between frames, so
// that nothing is allocated per frame); APool, when given, draws the bands
// of the block at once. False, and nothing changed, for a picture that is
// not drawable.
bool DrawEffectOnPlanes(TPicturePlanes& APlanes, const TEffectSettings& ASettings, int32_t X1, int32_t Y1, int32_t X2,
                        int32_t Y2, TEffectFilm* AFilm, plat::TBitmap& AWork, plat::TSlicePool* APool = nullptr);

// As DrawEffectOnPlanes; with AThroughBitmap every effect goes through the
// 24-bit working picture and DrawEffect, which the effects drawn on rows
// (above) skip, with the same result.
bool DrawEffectOnPlanesVia(TPicturePlanes& APlanes, const TEffectSettings& ASettings, int32_t X1, int32_t Y1,
                           int32_t X2, int32_t Y2, TEffectFilm* AFilm, plat::TBitmap& AWork, bool AThroughBitmap,
                           plat::TSlicePool* APool = nullptr);

// Brightness, contrast and saturation of ASettings only (the effect and the
// hue left out), as DrawEffectOnPlanes draws them.
bool DrawColourAmounts(TPicturePlanes& APlanes, const TEffectSettings& ASettings, int32_t X1, int32_t Y1, int32_t X2,
                       int32_t Y2);

// A block of the picture in whole chroma samples: the place and size given
// widened to the chroma grid and limited to the picture (empty when it lies
// outside).
struct TPlaneBlock {
    int32_t X = 0, Y = 0, Width = 0, Height = 0;
};
TPlaneBlock ChromaAlignedBlock(const TPicturePlanes& APlanes, int32_t X, int32_t Y, int32_t AWidth, int32_t AHeight);

// A picture drawn over a block of the planes, as a layer that blends onto
// any background: per pixel the share of the background kept and what is
// added, in the planes' own codes. A blend (out = background x keep + added
// per channel, the same keep on the three) is affine in R, G and B, so the
// layer is made once from the same drawing on a black and on a white block,
// and each frame is then blended in Y, U and V without a conversion. Chroma
// samples take the means over their pixels. Pixels where nothing is drawn
// (white stays white, black stays black) keep their values exactly.
struct TPlaneLayer {
    TPlaneBlock Block;
    int PixFmt = -1;
    std::vector<int16_t> YKeep; // 0 .. 256 per pixel
    std::vector<int32_t> YAdd;  // luma codes x 256 (without the offset)
    int32_t ChromaWidth = 0, ChromaHeight = 0;
    std::vector<int16_t> CKeep;
    std::vector<int32_t> UAdd, VAdd; // colour-difference codes x 256
};
// The layer for APlanes' format from AOnBlack and AOnWhite (24-bit, the
// block's size, aligned by ChromaAlignedBlock); false for a format that is
// not drawn on or pictures of another size.
bool MakePlaneLayer(const TPicturePlanes& APlanes, const TPlaneBlock& ABlock, const plat::TBitmap& AOnBlack,
                    const plat::TBitmap& AOnWhite, TPlaneLayer& ALayer);
// Blends the layer into the planes; false (nothing changed) when the planes
// are not of the layer's format or the block does not lie inside them.
bool BlendPlaneLayer(const TPlaneLayer& ALayer, TPicturePlanes& APlanes);

} // namespace editing
