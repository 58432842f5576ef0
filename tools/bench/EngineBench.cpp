// movanta-bench-engine: runs FFmpeg command lines through the engine's
// encoder component in this one process, the way the program does, for the
// benchmark (tools/bench.sh), which times it against the ffmpeg tool.
//
//   movanta-bench-engine [--effect LIGHT,CONTRAST,SATURATION]
//       [--watermark PICTURE.bgr,WIDTH,HEIGHT,X,Y,OPACITY] [--film CLIP] PARALLEL "COMMAND LINE" [...]
//
// Each command line (without the program name) becomes one task; PARALLEL
// tasks run at once (Start(PARALLEL)). With --effect (job effects) every
// task draws the three colour amounts on the whole picture, with
// --watermark (job watermark) one picture watermark (raw 24-bit BGR rows,
// WIDTH x HEIGHT, fully opaque, at frame pixel X, Y, OPACITY 0..255): both
// through the program's conversion drawing (editing::TConversionDrawing on
// the video output hook and the frame hook, for an item with these
// settings). --film gives the old film (effect 7) the program's clip, as
// the program gives it (one film per task). Exit code 0 when every task finished, 1 when one failed (its
// message goes to stderr), 2 on a usage error.
//
// Built twice: movanta-bench-draw has the two options and links the
// editing core (and with it Qt's libraries), movanta-bench-engine has
// neither and links only what the engine links, as movanta-convert does,
// so that the jobs without drawing measure the engine alone.
#if MOVANTA_BENCH_DRAWING
#include "editing/core/BitmapEffects.h"
#include "editing/core/ConversionDrawing.h"
#include "editing/core/EffectRenderer.h"
#include "editing/OldFilm.h"
#include "shell/model/MyType.h"
#endif
#include "engine/EngineStartup.h"
#include "engine/FFUtils.h"
#include "transcoder/FFEncode.h"
#include "engine/FFLog.h"
#include "platform/MainThread.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>

namespace {

#if MOVANTA_BENCH_DRAWING
// The watermark of --watermark: the picture read from its raw file, placed
// in the watermark window's preview units for a 1920 x 1080 frame (the
// bench's clip), as the window would have placed it.
bool AddWatermark(const char* AArg, TDVDItem& AItem) {
    char file[4096];
    int w = 0, h = 0, x = 0, y = 0, opacity = 255;
    if (std::sscanf(AArg, "%4095[^,],%d,%d,%d,%d,%d", file, &w, &h, &x, &y, &opacity) != 6 || w <= 0 || h <= 0 ||
        w > 8192 || h > 8192)
        return false;
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() != size_t(w) * size_t(h) * 3) return false;
    plat::TBitmap picture(w, h, plat::pf24bit), mask(w, h, plat::pf24bit);
    for (int r = 0; r < h; ++r) {
        std::memcpy(picture.ScanLine(r), bytes.data() + size_t(r) * size_t(w) * 3, size_t(w) * 3);
        std::memset(mask.ScanLine(r), 255, size_t(w) * 3);
    }
    const editing::TWatermarkFit fit = editing::WatermarkPreviewFit(1920, 1080);
    auto mark = MakeOwned<editing::TWatermark>(picture, mask, x + fit.OffsetX, y + fit.OffsetY);
    mark->SetScale(fit.ScaleX, fit.ScaleY);
    mark->SetAlpha(opacity);
    AItem.WaterMarkList.push_back(std::move(mark));
    return true;
}
#endif

} // namespace

int main(int argc, char** argv) {
#if MOVANTA_BENCH_DRAWING
    bool effect = false, watermark = false;
    std::string film;
    TDVDItem item;
    for (;;) {
        if (argc > 2 && std::string(argv[1]) == "--effect") {
            // The colour amounts, and optionally the effect's number in the
            // grid (1 Grayscale, 8 Negate, ...) and the hue turn.
            const int n = std::sscanf(argv[2], "%d,%d,%d,%d,%d", &item.light, &item.Contrast, &item.Saturation,
                                      &item.Effect_ID, &item.Hue);
            if (n < 3 || item.Effect_ID < 0 || item.Effect_ID >= editing::efCount) {
                std::fprintf(stderr, "--effect wants LIGHT,CONTRAST,SATURATION[,EFFECT[,HUE]]\n");
                return 2;
            }
            item.Effect = effect = true;
            item.bx1 = item.by1 = 0;
            item.bx2 = item.by2 = 1;
        } else if (argc > 2 && std::string(argv[1]) == "--watermark") {
            if (!AddWatermark(argv[2], item)) {
                std::fprintf(stderr, "--watermark wants PICTURE.bgr,WIDTH,HEIGHT,X,Y,OPACITY (a readable picture)\n");
                return 2;
            }
            watermark = true;
        } else if (argc > 2 && std::string(argv[1]) == "--film") {
            film = argv[2];
        } else {
            break;
        }
        argc -= 2;
        argv += 2;
    }
    if (argc < 3) {
        std::fprintf(
            stderr,
            "usage: movanta-bench-draw [--effect L,C,S[,E[,H]]] [--watermark P,W,H,X,Y,O] [--film CLIP] PARALLEL "
            "\"COMMAND LINE\" [...]\n");
        return 2;
    }
#else
    if (argc < 3 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: movanta-bench-engine PARALLEL \"COMMAND LINE\" [...] "
                             "(--effect and --watermark: movanta-bench-draw)\n");
        return 2;
    }
#endif
    int parallel = std::atoi(argv[1]);
    if (parallel < 1) {
        std::fprintf(stderr, "PARALLEL must be 1 or more\n");
        return 2;
    }
    EngineStartup();
    int rc = 0;
    {
        TZOVudodir encoder;
        // The benchmark has no window: events run on the tasks' threads.
        encoder.SetTriggerEventInMainThread(false);
        // Tasks at once are built as the converter builds its tasks, when
        // each starts, so that their decoders know how many run at once. A
        // single task is parsed when added, as before: nothing to share.
        encoder.SetBuildTasksOnStart(parallel > 1 && argc > 3);
        if (!encoder.LoadAVLib("")) {
            std::fprintf(stderr, "loading the FFmpeg libraries failed: %s\n", encoder.LastErrMsg().c_str());
            EngineShutdown();
            return 1;
        }
        std::mutex m;
        std::condition_variable wake;
        bool all_done = false;
        bool woken = false; // something was queued for the main thread
        int failed = 0;
        encoder.SetOnTerminate([&](TObject*, const TTerminateInfo& info) {
            std::unique_lock<std::mutex> lk(m);
            if (info.TaskIndex < 0) {
                all_done = true;
                lk.unlock();
                wake.notify_all();
                return;
            }
            if (!info.Finished || info.Exception) {
                failed++;
                std::fprintf(stderr, "task %d failed: %s\n", info.TaskIndex, info.ExceptionMsg.c_str());
            }
        });
        TEventOptions hooks;
#if MOVANTA_BENCH_DRAWING
        std::unique_ptr<editing::TRunFilms> films;
        if (!film.empty()) films = std::make_unique<editing::TRunFilms>(film);
        editing::TConversionDrawing drawing(
            films ? editing::TFilmSource([&films](int task, int frame) { return films->For(task, frame); })
                  : editing::TFilmSource());
        const bool draws = effect || watermark;
        if (draws) {
            BitmapEffects::BitmapEffectsStartup();
            encoder.SetOnOutputVideoHook([&](TObject*, PHookInfo hook) {
                if (hook) editing::DrawIntoHookBitmap(drawing, item, *hook, false);
            });
            encoder.SetOnOutputFrameHook([&](TObject*, PFrameHookInfo hook) {
                if (hook) editing::DrawIntoHookPicture(drawing, item, *hook);
            });
        }
        hooks.VideoOutputHook = draws;
        hooks.FrameOutputHook = draws;
#endif
        for (int i = 2; i < argc; i++) {
            if (encoder.AddTask(argv[i], &hooks) < 0) {
                std::fprintf(stderr, "task \"%s\": %s\n", argv[i], encoder.LastErrMsg().c_str());
                rc = 1;
            }
        }
        if (rc == 0) {
            encoder.Start(parallel);
            // The hooks' picture copies are handed to this (the main)
            // thread: it serves them until the run has ended, sleeping
            // until a hand-over or the end comes (no polling: its wake-ups
            // would count against the engine).
            plat::SetWakeMainThreadHook([&] {
                {
                    std::lock_guard<std::mutex> lk(m);
                    woken = true;
                }
                wake.notify_all();
            });
            for (;;) {
                plat::CheckSynchronize(0);
                std::unique_lock<std::mutex> lk(m);
                wake.wait(lk, [&] { return all_done || woken; });
                if (all_done) break;
                woken = false;
            }
            plat::SetWakeMainThreadHook({});
            if (failed) rc = 1;
        }
    }
    EngineShutdown();
    return rc;
}
