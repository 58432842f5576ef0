// movanta-bench-engine: runs FFmpeg command lines through the engine's
// encoder component in this one process, the way the program does, for the
// benchmark (tools/bench.sh), which times it against the ffmpeg tool.
//
//   movanta-bench-engine [--effect LIGHT,CONTRAST,SATURATION] PARALLEL "COMMAND LINE" [...]
//
// Each command line (without the program name) becomes one task; PARALLEL
// tasks run at once (Start(PARALLEL)). With --effect every task's video
// output hook draws the three colour amounts on the whole picture with the
// effects renderer, as the program's conversion hook does for an item with
// effects (job effects). Exit code 0 when every task finished, 1 when one
// failed (its message goes to stderr), 2 on a usage error.
#include "editing/core/BitmapEffects.h"
#include "editing/core/EffectRenderer.h"
#include "engine/EngineStartup.h"
#include "transcoder/FFEncode.h"
#include "engine/FFLog.h"
#include "platform/MainThread.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

int main(int argc, char** argv) {
    bool effect = false;
    editing::TEffectSettings settings;
    if (argc > 2 && std::string(argv[1]) == "--effect") {
        if (std::sscanf(argv[2], "%d,%d,%d", &settings.light, &settings.Contrast, &settings.Saturation) != 3) {
            std::fprintf(stderr, "--effect wants LIGHT,CONTRAST,SATURATION\n");
            return 2;
        }
        effect = true;
        argc -= 2;
        argv += 2;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: movanta-bench-engine [--effect L,C,S] PARALLEL \"COMMAND LINE\" [...]\n");
        return 2;
    }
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
        bool all_done = false;
        int failed = 0;
        encoder.SetOnTerminate([&](TObject*, const TTerminateInfo& info) {
            std::lock_guard<std::mutex> lk(m);
            if (info.TaskIndex < 0) {
                all_done = true;
                return;
            }
            if (!info.Finished || info.Exception) {
                failed++;
                std::fprintf(stderr, "task %d failed: %s\n", info.TaskIndex, info.ExceptionMsg.c_str());
            }
        });
        if (effect) {
            BitmapEffects::BitmapEffectsStartup();
            encoder.SetOnOutputVideoHook([&settings](TObject*, PHookInfo hook) {
                if (hook && hook->Bitmap && !hook->Bitmap->Empty())
                    editing::DrawEffect(*hook->Bitmap, settings, 0, 0, hook->Bitmap->Width(), hook->Bitmap->Height(),
                                        nullptr);
            });
        }
        TEventOptions hooks;
        hooks.VideoOutputHook = effect;
        for (int i = 2; i < argc; i++) {
            if (encoder.AddTask(argv[i], &hooks) < 0) {
                std::fprintf(stderr, "task \"%s\": %s\n", argv[i], encoder.LastErrMsg().c_str());
                rc = 1;
            }
        }
        if (rc == 0) {
            encoder.Start(parallel);
            // The hooks' picture copies are handed to this (the main)
            // thread: it serves them until the run has ended.
            for (;;) {
                {
                    std::lock_guard<std::mutex> lk(m);
                    if (all_done)
                        break;
                }
                plat::CheckSynchronize(5);
            }
            if (failed)
                rc = 1;
        }
    }
    EngineShutdown();
    return rc;
}
