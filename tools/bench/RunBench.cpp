// The converter's run path without a window (tools/bench.sh, job run8):
// the files named on the command line are added to a task list with an MP4
// profile at 3 Mb/s (converter/core/AddVideo), their tasks are built as Run builds
// them (GetOutputOptionsx, GetInputOptionsx, DoAddFile, SubmitTask through
// BuildRunTasks, each line parsed only when its task starts), and the encoder component runs them N at a time with the
// window's progress bookkeeping on the main thread: every progress event
// through TaskProgress, every preview picture copied and fitted into a
// thumbnail, every task end through TaskEnded, and the one-second tick.
//
//   movanta-bench-run N OUTDIR FILE...          converts; exit 1 when a task failed
//   movanta-bench-run --lines OUTDIR FILE...    prints the tasks' command lines
#include "converter/core/AddVideo.h"
#include "converter/core/ConversionRun.h"
#include "converter/core/ConverterShell.h"
#include "converter/core/RunProgress.h"
#include "engine/EngineStartup.h"
#include "transcoder/FFEncode.h"
#include "media/FFDecode.h"
#include "platform/Bitmap.h"
#include "platform/MainThread.h"
#include "shell/model/MyType.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using namespace converter;

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s N|--lines OUTDIR FILE [FILE ...]\n", argv[0]);
        return 2;
    }
    const bool linesOnly = std::string(argv[1]) == "--lines";
    const int parallel = linesOnly ? 1 : std::max(1, std::atoi(argv[1]));
    const std::string outDir = argv[2];
    EngineStartup();
    int rc = 0;
    {
        TDIZuzoziv decoder;
        decoder.SetTriggerEventInMainThread(false);
        TZOVudodir encoder;
        // As the converter window's (converter/Converter_form.cpp).
        encoder.SetBuildTasksOnStart(true);
        encoder.SetAutoReleaseTask(true);
        if (!decoder.LoadAVLib("") || !encoder.LoadAVLib("")) {
            std::fprintf(stderr, "loading the FFmpeg libraries failed\n");
            EngineShutdown();
            return 1;
        }
        TFormat profile;
        profile.Format = ".mp4";
        profile.Name = "MP4";
        profile.Width = profile.Height = -1;
        // A set bit rate: with the automatic one these H.264 clips would
        // go out as they are (stream copy), and the job would time the run
        // path's fixed costs instead of a run of encodes.
        profile.Video_Bitrate = 3000000;
        profile.Audio_Bitrate = 128000;
        profile.Frame_Rate = -1;
        profile.VideoEncoder = "H264";
        profile.AudioEncoder = "AAC";
        profile.Zoom = "1";
        TAddVideoContext ctx;
        ctx.Profile = &profile;
        ctx.ProfileIndex = 0;
        ctx.AllFormatsFilter = AllFormatsFilter();
        TDVDItemList list;
        const TAddVideoResult added =
            AddVideoFiles(decoder, std::vector<std::string>(argv + 3, argv + argc), list, ctx);
        if (added.Failed) {
            std::fprintf(stderr, "refused files: %d\n", added.Failed);
            EngineShutdown();
            return 1;
        }
        for (int i = 0; i < list.Count(); i++)
            list.Items(i)->check = true;

        TRunState run;
        run.Command.OutputFolder = outDir;
        run.Command.MergeFolder = outDir + "/merge";
        run.Command.SubtitleFolder = outDir + "/subs";
        TOutputDialogState dialog;
        TOptionTexts texts;
        TTaskBuildEnv env;
        env.BuildOutput = [&](TDVDItem& I, TOutputOptionsx& o) {
            return GetOutputOptionsx(I, dialog, texts, run.Command, o);
        };
        env.ProfileContainer = ".mp4";
        env.ProfileResolution = "Auto";
        env.AudioFilesFilter = AudioFilesFilter();
        std::vector<std::string> lines;
        bool previewOff = false;
        env.AddTask = [&](const std::string& cmd, std::string& err) {
            if (linesOnly) {
                lines.push_back(cmd);
                return int(lines.size()) - 1;
            }
            TEventOptions o;
            o.VideoOutputHook = run.Command.VideoOutputHook;
            // As the converter's run: a task that copies the picture has no
            // frames for the preview, which goes off before it is added.
            if (!run.Command.PreviewBitmap) {
                previewOff = true;
                encoder.SetPreviewBitmap(false);
            }
            const int k = encoder.AddTask(cmd, &o);
            if (k < 0) err = encoder.LastErrMsg();
            return k;
        };
        env.ShowError = [&](const std::string& e) {
            std::fprintf(stderr, "%s\n", e.c_str());
            rc = 1;
        };
        // As the converter's run: the lines are checked when their tasks
        // start, not while they are handed over.
        encoder.SetCheckTasksOnAdd(false);
        BuildRunTasks(run, list, env);
        encoder.SetCheckTasksOnAdd(true);
        if (linesOnly) {
            for (const std::string& l : lines)
                std::printf("%s\n", l.c_str());
        } else {
            bool ended = false;
            TTaskEndTexts endTexts{"subtitle failed", "failed", "", "Failed", "Stopped"};
            encoder.SetPreviewBitmap(!previewOff);
            encoder.SetOnProgress([&](TObject*, PProgressInfo p) {
                if (p) TaskProgress(run, list, p->TaskIndex, p->CurrentDuration, p->TotalDuration);
            });
            uint64_t lastPreview = 0;
            encoder.SetOnPreviewBitmap([&](TObject*, const TPreviewInfo& p) {
                const uint64_t now = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now().time_since_epoch())
                                                  .count());
                if (!p.Bitmap || now - lastPreview <= 4999) return;
                lastPreview = now;
                if (p.TaskIndex < 0 || p.TaskIndex >= int(run.TaskItemIndexes.size())) return;
                TDVDItem& I = *list.Items(run.TaskItemIndexes[size_t(p.TaskIndex)]);
                if (!I.ico) I.ico = std::make_unique<plat::TBitmap>();
                I.ico->Assign(p.Bitmap);
                FitThumbnail(*I.ico, 170, 112);
            });
            encoder.SetOnTerminate([&](TObject*, const TTerminateInfo& t) {
                if (t.TaskIndex < 0) {
                    ended = true;
                    return;
                }
                const TTaskEndResult r =
                    TaskEnded(run, list, t.TaskIndex, t.Finished, t.Exception, endTexts, false, false, nullptr);
                if (!r.Succeeded) {
                    std::fprintf(stderr, "task %d failed: %s %s\n", t.TaskIndex, t.ExceptionMsg.c_str(),
                                 r.ErrorText.c_str());
                    rc = 1;
                }
            });
            auto tick = std::chrono::steady_clock::now();
            encoder.Start(parallel);
            while (!ended) {
                plat::CheckSynchronize(20);
                if (std::chrono::steady_clock::now() - tick >= std::chrono::seconds(1)) {
                    tick = std::chrono::steady_clock::now();
                    run.ConsoleRunning = false;
                    TimerTick(run, list, "Waiting");
                }
            }
            std::fprintf(stderr, "tasks=%zu finished=%d\n", run.TaskMap.size(), FinishedItemCount(list));
            encoder.ClearTasks();
        }
    }
    EngineShutdown();
    return rc;
}
