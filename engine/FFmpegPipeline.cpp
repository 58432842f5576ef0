// The real pipeline. Operations of units that are not built yet are
// placeholders here: parsing fails with a clear error, the others find no
// files, streams or graphs. A unit that lands replaces its placeholders.
#include "engine/FFmpegPipeline.h"

#include "engine/CmdUtils.h"
#include "engine/FFEntryPoints.h"
#include "engine/FFmpegDemux.h"
#include "engine/FFmpegHW.h"
#include "engine/FFmpegHeader.h"
#include "engine/FFmpegHeaderPriv.h"
#include "engine/FFmpegOpt.h"

#include <atomic>

namespace {

// The class has no data members: its methods work on the job they are given, so one shared
// instance can serve several jobs.
class TTranscoderPipeline final : public TJobPipeline {
public:
    void AppendOptionRows(std::vector<TOptionDef>& rows) override { AppendTranscoderOptions(rows); }

    int ParseOptions(TBaseFFmpeg& job, int argc, char** argv, Scheduler* sch) override {
        return ffmpeg_parse_options(job, argc, argv, sch);
    }
    void ShowUsage(TBaseFFmpeg&) override { show_usage(); }
    int WriteTrailer(TBaseFFmpeg&, int) override { return 0; }
    // -1 stands for "size not known", as in of_filesize.
    int64_t OutputFileSize(TBaseFFmpeg&, int) override { return -1; }
    void ReportStreams(TBaseFFmpeg&, std::vector<TReportStream>&) override {}
    void StreamMap(TBaseFFmpeg&, std::vector<TStreamMapItem>&) override {}
    // Simple graphs hang on the output streams and complex ones sit in the job's own list, hence
    // two passes. With two streams that have simple graphs and one listed graph, the command is
    // sent three times, or once when complexOnly is set.
    void SendFilterCommand(TBaseFFmpeg& job, bool complexOnly, const char* target, const char* cmd,
                           const char* arg, int flags, double time) override {
        if (!complexOnly)
            for (int i = 0; i < job.Fnb_output_files; i++) {
                const TOutputFile* of = job.Foutput_files[i];
                for (int j = 0; j < of->nb_streams; j++)
                    if (TFilterGraph* fg = of->streams[j]->fg_simple)
                        fg_send_command(fg, time, target, cmd, arg, flags);
            }
        for (int i = 0; i < job.Fnb_filtergraphs; i++)
            fg_send_command(job.Ffiltergraphs[i], time, target, cmd, arg, flags);
    }
    AVFormatContext* InputFormatContext(TBaseFFmpeg& job, int file) override {
        // The range is tested before the slot is read. With two input files, 0 and 1 are looked
        // up, while -1 and 2 give null, as does an empty slot.
        if (file < 0 || file >= job.Fnb_input_files || !job.Finput_files[file])
            return nullptr;
        return job.Finput_files[file]->ctx;
    }
    AVFormatContext* OutputFormatContext(TBaseFFmpeg&, int) override { return nullptr; }
    void SetRateEmulation(TBaseFFmpeg& job, bool on) override { ifile_set_rate_emulation(job, on); }
    // Each count is zeroed after its loop, so a second call finds no entries to free again.
    // Hardware devices go last, after the graphs, inputs and decoders.
    void FreeFiles(TBaseFFmpeg& job) override {
        for (int i = 0; i < job.Fnb_filtergraphs; i++) fg_free(&job.Ffiltergraphs[i]);
        // The array goes only after its graphs were passed to fg_free, which needs the slots;
        // av_freep also nulls the job's pointer.
        if (job.Ffiltergraphs) ff::av_freep(&job.Ffiltergraphs);
        job.Fnb_filtergraphs = 0;
        job.Fnb_output_files = 0;
        for (int i = 0; i < job.Fnb_input_files; i++)
            ifile_close(&job.Finput_files[i]);
        job.Fnb_input_files = 0;
        for (int i = 0; i < job.Fnb_decoders; i++)
            dec_free(&job.Fdecoders[i]);
        job.Fnb_decoders = 0;
        hw_device_free_all(job);
    }
};

// Null means that no replacement is set and the transcoder pipeline applies.
std::atomic<TJobPipeline*> g_current{nullptr};

} // namespace

TJobPipeline& TranscoderPipeline() {
    // Built on the first call, which C++ makes thread-safe for a local static.
    static TTranscoderPipeline pipeline;
    return pipeline;
}

TJobPipeline& CurrentJobPipeline() {
    // The pointer is loaded once, so the null test and the dereference see the same value even if
    // another thread swaps it in between.
    TJobPipeline* p = g_current.load();
    return p ? *p : TranscoderPipeline();
}

// Passing null goes back to the default. The result is never null, so a caller can hand it back
// later to restore the earlier pipeline. The pointer is not owned: the object must outlive its use
// here.
TJobPipeline* SetJobPipeline(TJobPipeline* p) {
    TJobPipeline* old = g_current.exchange(p);
    return old ? old : &TranscoderPipeline();
}
