// What a conversion draws into its output frames for an item: the item's
// effect in its region and its watermarks, on the engine's two output
// hooks (the converter window's VideoOutputHook gives the hook's bitmap,
// its frame hook the encoder's own picture).
//
// The cheap way first: an item's effect (any of them, with its colour
// amounts) is drawn on the encoder's YUV planes (PlaneEffects: the region
// only, converted to RGB rows and back, drawn by the renderer's formulas on
// the rows or, for the few effects not drawn on rows, by the same renderer
// as the preview), its watermarks blended there inside their boxes only (each
// composed once per task and frame size as a layer); such a task stops its
// bitmap hook (no RGB picture is made for its frames). A task whose cues are
// drawn on the bitmap (AKeepBitmap) keeps the bitmap path for everything,
// since the cue goes over the effect and the watermarks; so does a picture
// format the plane routines do not draw on (DrawEffect on the region, each
// watermark's Draw on a 24-bit copy of its box). The first frame of a task
// is drawn on the bitmap: the bitmap hook comes before the frame hook, and
// the picture's format is known only at the frame hook; from the second
// frame on the planes take over.
//
// A frame's effect on the planes is drawn in bands of rows on the
// drawing's pool of threads (PlaneEffects), joined when the drawing goes.
//
// The order on every frame: the effect, then the watermarks (in the list's
// order); the caller draws the cue last.
//
// State: one TTaskDrawing per engine task, made at its first frame and
// forgotten at its end (EndTask, from the task's OnTerminate), or when its
// frame numbers go back. Its watermarks are snapshots of the item's
// (TWatermark::Snapshot), taken at the task's first frame (the run does not
// change the item's list meanwhile), placed on the frame through the item's
// crop, flips and turn (OutputGeometry), as its effect region is: two
// tasks, or the window and a task, never draw the same object. The
// task map is guarded; a task's state is used by its own hook calls only.
#pragma once

#include "editing/core/EffectRenderer.h"
#include "editing/core/MyWatermark.h"
#include "editing/core/OutputGeometry.h"
#include "editing/core/PlaneEffects.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

struct TDVDItem;

namespace editing {

// One task's watermarks: snapshots placed on the frame through the item's
// output geometry (without one the frame is taken as the source), drawn box
// by box.
class TTaskWatermarks {
public:
    explicit TTaskWatermarks(const std::vector<const TWatermark*>& AMarks, const TOutputGeometry& AGeometry = {});
    bool Empty() const { return FMarks.empty(); }
    // Draws every watermark on a 24- or 32-bit bitmap (other formats are
    // left alone).
    void DrawOnBitmap(plat::TBitmap& AFrame);
    // Draws every watermark on the planes; false (nothing drawn) when the
    // planes are not drawable.
    bool DrawOnPlanes(TPicturePlanes& APlanes);

    // Where watermark AIndex lands on a AFrameWidth x AFrameHeight frame: the
    // box (before turning) and the bounds of the turned box, shadow included,
    // limited to the frame.
    struct TPlace {
        int32_t X = 0, Y = 0, Width = 0, Height = 0;            // the box
        int32_t BoundX = 0, BoundY = 0, BoundW = 0, BoundH = 0; // what is drawn
    };
    TPlace PlaceOf(size_t AIndex, int32_t AFrameWidth, int32_t AFrameHeight);

private:
    void Fit(int32_t AWidth, int32_t AHeight);
    TOutputGeometry FGeometry;
    std::vector<std::unique_ptr<TWatermark>> FSource; // as the item keeps them
    std::vector<std::unique_ptr<TWatermark>> FMarks;  // placed on the frame
    TWatermarkFit FFit;
    int32_t FWidth = -1, FHeight = -1;
    plat::TBitmap FBox, FOriginal;    // working pictures of the box
    std::vector<TPlaneLayer> FLayers; // per watermark, for the planes below
    int32_t FLayerWidth = -1, FLayerHeight = -1, FLayerFormat = -1;
};

// The film of a task for a frame (the old-film effect); may be empty.
using TFilmSource = std::function<TEffectFilm*(int ATask, int AFrameNumber)>;

class TConversionDrawing {
public:
    explicit TConversionDrawing(TFilmSource AFilms = nullptr);

    // The bitmap hook of a task's frame (before the cues are drawn): draws
    // what the planes do not. AKeepBitmap: whether the bitmap is wanted for
    // something else (the cues); without it a task drawn on its planes stops
    // the bitmap hook (AStopHook, AUpdate false).
    void DrawBitmap(const TDVDItem& AItem, int ATask, int AFrameNumber, plat::TBitmap& AFrame, bool AKeepBitmap,
                    bool& AUpdate, bool& AStopHook);
    // The frame hook of a task's frame: draws on the planes when the task
    // goes that way.
    void DrawPicture(const TDVDItem& AItem, int ATask, int AFrameNumber, TPicturePlanes& APlanes);
    // A task has ended (its last frame is drawn): its state goes, so that
    // the next run's task of that number starts anew; ATask -1: every task
    // (the run's end).
    void EndTask(int ATask);

private:
    struct TTaskDrawing {
        int LastBitmapFrame = -1, LastPictureFrame = -1;
        bool DrawnOnBitmap = false; // the bitmap hook drew the frame the frame hook gets next
        bool Decided = false, Planes = false;
        bool KeepBitmap = false;                // cues are drawn on the bitmap: everything is drawn there
        std::unique_ptr<plat::TBitmap> Work;    // the effect's working picture on the planes
        std::unique_ptr<TTaskWatermarks> Marks; // made at the task's first frame
    };
    TTaskDrawing& Task(const TDVDItem& AItem, int ATask, int AFrameNumber, bool ABitmapHook);

    TFilmSource FFilms;
    // The threads that draw a frame's bands on the planes (one task's frame
    // at a time; another task's meanwhile is drawn on its own thread).
    plat::TSlicePool FSlices;
    std::mutex FLock;
    std::map<int, std::unique_ptr<TTaskDrawing>> FTasks;
};

// The two hooks as the program's conversion hooks call them, on the encoder
// component's records (THookInfo and TFrameHookInfo of transcoder/FFEncode.h,
// taken as they are so that this part needs no engine header): the bitmap
// hook before the cues are drawn (AKeepBitmap: cues are drawn on it), the
// frame hook with the encoder's picture.
template <class THookRecord>
void DrawIntoHookBitmap(TConversionDrawing& ADrawing, const TDVDItem& AItem, THookRecord& AHook, bool AKeepBitmap) {
    if (AHook.Bitmap)
        ADrawing.DrawBitmap(AItem, AHook.TaskIndex, AHook.FrameNumber, *AHook.Bitmap, AKeepBitmap, AHook.Update,
                            AHook.StopHook);
}
template <class TFrameHookRecord>
void DrawIntoHookPicture(TConversionDrawing& ADrawing, const TDVDItem& AItem, TFrameHookRecord& AHook) {
    if (!AHook.Picture) return;
    TPicturePlanes planes;
    for (int i = 0; i < 4; i++) {
        planes.Data[i] = AHook.Picture->data[i];
        planes.Linesize[i] = AHook.Picture->linesize[i];
    }
    planes.PixFmt = AHook.PixFmt;
    planes.Width = AHook.Width;
    planes.Height = AHook.Height;
    ADrawing.DrawPicture(AItem, AHook.TaskIndex, AHook.FrameNumber, planes);
}

// The item's effect settings, and whether its effect changes pictures.
TEffectSettings ItemEffect(const TDVDItem& AItem);
bool ItemHasEffect(const TDVDItem& AItem);

} // namespace editing
