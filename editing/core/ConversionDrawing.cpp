#include "editing/core/ConversionDrawing.h"

#include "editing/core/BitmapEffects.h"
#include "platform/FPU.h"
#include "shell/model/MyType.h"

#include <algorithm>
#include <cmath>

namespace editing {

TEffectSettings ItemEffect(const TDVDItem& I) {
    return TEffectSettings{I.Effect_ID, I.light, I.Contrast, I.Saturation, I.Hue};
}

bool ItemHasEffect(const TDVDItem& I) {
    return I.Effect && EffectChangesPicture(ItemEffect(I));
}

// --- Watermarks ------------------------------------------------------------------------

TTaskWatermarks::TTaskWatermarks(const std::vector<const TWatermark*>& AMarks, const TOutputGeometry& AGeometry)
    : FGeometry(AGeometry) {
    for (const TWatermark* m : AMarks)
        if (m) {
            FSource.push_back(m->Snapshot());
            FMarks.push_back(m->Snapshot());
        }
}

void TTaskWatermarks::Fit(int32_t AWidth, int32_t AHeight) {
    if (AWidth == FWidth && AHeight == FHeight) return;
    FWidth = AWidth;
    FHeight = AHeight;
    // Each box placed on the frame in frame pixels: the fit is the unit one.
    FFit = TWatermarkFit{};
    for (size_t i = 0; i < FSource.size(); ++i) {
        FMarks[i] = FSource[i]->Snapshot();
        PlaceWatermarkOnFrame(FGeometry, *FMarks[i], AWidth, AHeight);
    }
}

TTaskWatermarks::TPlace TTaskWatermarks::PlaceOf(size_t AIndex, int32_t AFrameWidth, int32_t AFrameHeight) {
    Fit(AFrameWidth, AFrameHeight);
    TPlace p;
    if (AIndex >= FMarks.size()) return p;
    const TWatermark& m = *FMarks[AIndex];
    if (!(std::isfinite(m.scale_w) && std::isfinite(m.scale_h) && m.scale_w > 0 && m.scale_h > 0)) return p;
    // As the watermark's Draw maps its box onto a frame.
    const double lim = 4.0 * std::max({AFrameWidth, AFrameHeight, TWatermark::kMaxTextSide});
    const auto place = [&](double v) { return int32_t(std::clamp(v, -lim, lim)); };
    p.Width = std::max(place(plat::RoundHalfEven32(double(m.width) / m.scale_w)), 1);
    p.Height = std::max(place(plat::RoundHalfEven32(double(m.height) / m.scale_h)), 1);
    p.X = place(double(plat::RoundHalfEven32(double(m.X) / m.scale_w)) - FFit.OffsetX);
    p.Y = place(double(plat::RoundHalfEven32(double(m.Y) / m.scale_h)) - FFit.OffsetY);
    // The turned box's bounds about its centre, with a pixel or two for the
    // rounding of the turn, and the shadow's offset.
    const double a = m.angle * 3.14159265358979 / 180, c = std::abs(std::cos(a)), s = std::abs(std::sin(a));
    const double ex = (p.Width * c + p.Height * s) / 2 + 3, ey = (p.Width * s + p.Height * c) / 2 + 3;
    const double cx = p.X + p.Width / 2, cy = p.Y + p.Height / 2;
    const int32_t shadow = m.Haveshadow && m.IsText() ? std::clamp(m.shadowDis, -4096, 4096) : 0;
    double l = cx - ex, t = cy - ey, r = cx + ex, b = cy + ey;
    l += std::min(shadow, 0), t += std::min(shadow, 0), r += std::max(shadow, 0), b += std::max(shadow, 0);
    l = std::max(l, 0.0), t = std::max(t, 0.0);
    r = std::min(r, double(AFrameWidth)), b = std::min(b, double(AFrameHeight));
    if (r > l && b > t) {
        p.BoundX = int32_t(std::floor(l));
        p.BoundY = int32_t(std::floor(t));
        p.BoundW = int32_t(std::ceil(r)) - p.BoundX;
        p.BoundH = int32_t(std::ceil(b)) - p.BoundY;
    }
    return p;
}

void TTaskWatermarks::DrawOnBitmap(plat::TBitmap& AFrame) {
    if (FMarks.empty() || AFrame.Empty() ||
        (AFrame.PixelFormat() != plat::pf24bit && AFrame.PixelFormat() != plat::pf32bit))
        return;
    plat::TCanvasLock lock(AFrame.Canvas());
    for (size_t i = 0; i < FMarks.size(); ++i) {
        const TPlace p = PlaceOf(i, AFrame.Width(), AFrame.Height());
        if (p.BoundW <= 0 || p.BoundH <= 0) continue;
        // The box's part of the frame in a 24-bit picture of its own, the
        // watermark drawn there as on the whole frame (its margins moved by
        // the box's place), and the part put back.
        FBox.SetPixelFormat(plat::pf24bit);
        FBox.SetSize(p.BoundW, p.BoundH);
        BitmapEffects::CopyPixels(AFrame, p.BoundX, p.BoundY, FBox, 0, 0, p.BoundW, p.BoundH);
        FMarks[i]->SetPadXY(FFit.OffsetX + p.BoundX, FFit.OffsetY + p.BoundY);
        FMarks[i]->Draw(FBox, true);
        BitmapEffects::CopyPixels(FBox, 0, 0, AFrame, p.BoundX, p.BoundY, p.BoundW, p.BoundH);
    }
}

bool TTaskWatermarks::DrawOnPlanes(TPicturePlanes& APlanes) {
    if (!PlanesDrawable(APlanes)) return false;
    // The watermarks composed once per frame size and format: each drawn
    // (as on the whole frame, its margins moved by the block's place) on a
    // black and on a white block, which give the layer blended per frame.
    if (APlanes.Width != FLayerWidth || APlanes.Height != FLayerHeight || APlanes.PixFmt != FLayerFormat) {
        FLayers.assign(FMarks.size(), TPlaneLayer{});
        for (size_t i = 0; i < FMarks.size(); ++i) {
            const TPlace p = PlaceOf(i, APlanes.Width, APlanes.Height);
            if (p.BoundW <= 0 || p.BoundH <= 0) continue;
            const TPlaneBlock b = ChromaAlignedBlock(APlanes, p.BoundX, p.BoundY, p.BoundW, p.BoundH);
            if (b.Width <= 0 || b.Height <= 0) continue;
            FBox.SetPixelFormat(plat::pf24bit);
            FBox.SetSize(b.Width, b.Height);
            FOriginal.SetPixelFormat(plat::pf24bit);
            FOriginal.SetSize(b.Width, b.Height);
            BitmapEffects::FillRGB(FBox, 0, 0, 0);
            BitmapEffects::FillRGB(FOriginal, 255, 255, 255);
            FMarks[i]->SetPadXY(FFit.OffsetX + b.X, FFit.OffsetY + b.Y);
            FMarks[i]->Draw(FBox, true);
            FMarks[i]->Draw(FOriginal, true);
            MakePlaneLayer(APlanes, b, FBox, FOriginal, FLayers[i]);
        }
        FLayerWidth = APlanes.Width;
        FLayerHeight = APlanes.Height;
        FLayerFormat = APlanes.PixFmt;
    }
    for (const TPlaneLayer& layer : FLayers)
        if (!layer.YKeep.empty()) BlendPlaneLayer(layer, APlanes);
    return true;
}

// --- A run's tasks ---------------------------------------------------------------------

TConversionDrawing::TConversionDrawing(TFilmSource AFilms) : FFilms(std::move(AFilms)) {}

TConversionDrawing::TTaskDrawing& TConversionDrawing::Task(const TDVDItem& AItem, int ATask, int AFrameNumber,
                                                           bool ABitmapHook) {
    TTaskDrawing* t;
    {
        std::lock_guard<std::mutex> lk(FLock);
        auto& slot = FTasks[ATask];
        if (!slot) slot = std::make_unique<TTaskDrawing>();
        t = slot.get();
    }
    // Frame numbers that go back: the task's next run (the numbers count
    // the packets out of the encoder, so several frames share one while
    // the encoder holds frames back).
    const int last = ABitmapHook ? t->LastBitmapFrame : t->LastPictureFrame;
    if (AFrameNumber < last) *t = TTaskDrawing{};
    (ABitmapHook ? t->LastBitmapFrame : t->LastPictureFrame) = AFrameNumber;
    if (!t->Marks) {
        std::vector<const TWatermark*> marks;
        for (const auto& m : AItem.WaterMarkList)
            marks.push_back(m.get());
        t->Marks = std::make_unique<TTaskWatermarks>(marks, ItemGeometry(AItem));
    }
    return *t;
}

void TConversionDrawing::EndTask(int ATask) {
    std::lock_guard<std::mutex> lk(FLock);
    if (ATask < 0)
        FTasks.clear();
    else
        FTasks.erase(ATask);
}

void TConversionDrawing::DrawBitmap(const TDVDItem& AItem, int ATask, int AFrameNumber, plat::TBitmap& AFrame,
                                    bool AKeepBitmap, bool& AUpdate, bool& AStopHook) {
    TTaskDrawing& t = Task(AItem, ATask, AFrameNumber, true);
    if (t.Decided && t.Planes) {
        if (!AKeepBitmap) {
            AUpdate = false;
            AStopHook = true;
        }
        return;
    }
    // Cues drawn on the bitmap come after the effect and the watermarks:
    // such a task draws them there too.
    t.KeepBitmap = t.KeepBitmap || AKeepBitmap;
    if (AFrame.Empty()) return;
    t.DrawnOnBitmap = true;
    const TPixelRect region = EffectRegionOnFrame(AItem, AFrame.Width(), AFrame.Height());
    if (ItemHasEffect(AItem) && !region.Gone) {
        TEffectFilm* film = AItem.Effect_ID == efOldFilm && FFilms ? FFilms(ATask, AFrameNumber) : nullptr;
        DrawEffect(AFrame, ItemEffect(AItem), region.Left, region.Top, region.Right, region.Bottom, film);
    }
    t.Marks->DrawOnBitmap(AFrame);
}

void TConversionDrawing::DrawPicture(const TDVDItem& AItem, int ATask, int AFrameNumber, TPicturePlanes& APlanes) {
    TTaskDrawing& t = Task(AItem, ATask, AFrameNumber, false);
    const bool effect = ItemHasEffect(AItem);
    if (!t.Decided) {
        t.Decided = true;
        // (With nothing to draw, the bitmap is not wanted either.)
        const bool nothing = !effect && t.Marks->Empty();
        t.Planes = nothing || (PlanesDrawable(APlanes) && !t.KeepBitmap);
    }
    // The bitmap hook drew this frame (the task's first): the frame hook
    // comes right after it on the same thread.
    const bool drawn = t.DrawnOnBitmap;
    t.DrawnOnBitmap = false;
    if (!t.Planes || drawn) return;
    const TPixelRect region = EffectRegionOnFrame(AItem, APlanes.Width, APlanes.Height);
    if (effect && !region.Gone) {
        TEffectFilm* film = AItem.Effect_ID == efOldFilm && FFilms ? FFilms(ATask, AFrameNumber) : nullptr;
        if (!t.Work) t.Work = std::make_unique<plat::TBitmap>(0, 0, plat::pf24bit);
        DrawEffectOnPlanes(APlanes, ItemEffect(AItem), region.Left, region.Top, region.Right, region.Bottom, film,
                           *t.Work, &FSlices);
    }
    t.Marks->DrawOnPlanes(APlanes);
}

} // namespace editing
