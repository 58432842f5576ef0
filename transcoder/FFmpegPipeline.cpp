// The real pipeline: each operation calls the unit that owns the work.
#include "transcoder/FFmpegPipeline.h"

#include "engine/CmdUtils.h"
#include "engine/FFEntryPoints.h"
#include "transcoder/FFmpegDemux.h"
#include "transcoder/FFmpegHW.h"
#include "transcoder/FFmpegHeader.h"
#include "transcoder/FFmpegHeaderPriv.h"
#include "transcoder/FFmpegMuxPriv.h"
#include "transcoder/FFmpegOpt.h"

#include <atomic>

namespace {

// The input stream that feeds a graph input, or null (a graph input fed by a
// loopback decoder, or not bound).
const TInputStream* InputStreamFeeding(const TBaseFFmpeg& job, const TInputFilter* ifilter) {
    // Plain linear search over each input stream's list of fed filters, matching by pointer. The
    // file test inside the loop condition skips an empty slot in the input array. StreamMap runs
    // this once per complex graph input.
    for (int f = 0; f < job.Fnb_input_files; f++) {
        const TInputFile* file = job.Finput_files[f];
        for (int s = 0; file && s < file->nb_streams; s++) {
            const TInputStream* ist = file->streams[s];
            for (int n = 0; n < ist->nb_filters; n++)
                if (ist->filters[n] == ifilter) return ist;
        }
    }
    return nullptr;
}

// Adds no fields of its own: everything it reads or changes is in the job passed to each call,
// which is why one shared instance can serve as the default.
class TTranscoderPipeline final : public TJobPipeline {
public:
    void AppendOptionRows(std::vector<TOptionDef>& rows) override { AppendTranscoderOptions(rows); }

    int ParseOptions(TBaseFFmpeg& job, int argc, char** argv, Scheduler* sch) override {
        return ffmpeg_parse_options(job, argc, argv, sch);
    }
    void ShowUsage(TBaseFFmpeg&) override { show_usage(); }
    // The file number is a position in the job's output array. With two outputs, 0 and 1 are
    // accepted, while -1 and 2 give AVERROR(EINVAL) without touching the array.
    int WriteTrailer(TBaseFFmpeg& job, int file) override {
        return file >= 0 && file < job.Fnb_output_files ? of_write_trailer(job.Foutput_files[file]) : AVERROR(EINVAL);
    }
    // Same range rule as WriteTrailer, but a bad file number gives -1, so callers must not add the
    // result up unchecked.
    int64_t OutputFileSize(TBaseFFmpeg& job, int file) override {
        return file >= 0 && file < job.Fnb_output_files ? of_filesize(job.Foutput_files[file]) : -1;
    }
    // Appends one record per output stream, in file and then stream order, without clearing the
    // list first. The counters are atomics loaded one at a time, so a record taken while the job
    // runs can mix values from slightly different moments.
    void ReportStreams(TBaseFFmpeg& job, std::vector<TReportStream>& streams) override {
        for (int i = 0; i < job.Fnb_output_files; i++) {
            const TOutputFile* of = job.Foutput_files[i];
            for (int j = 0; j < of->nb_streams; j++) {
                const TOutputStream* ost = of->streams[j];
                TReportStream r;
                r.file_index = of->index;
                r.index = ost->index;
                r.video = ost->type_ == AVMEDIA_TYPE_VIDEO;
                r.encoded = ost->enc != nullptr;
                r.quality = ost->quality.load();
                r.packets_written = ost->packets_written.load();
                r.has_filter = ost->filter != nullptr;
                // The duplicate and drop counts are kept on the filter output, so a stream without
                // one leaves these two fields at the record's defaults.
                if (ost->filter) {
                    r.dup_frames = ost->filter->nb_frames_dup.load();
                    r.drop_frames = ost->filter->nb_frames_drop.load();
                }
                streams.push_back(r);
            }
        }
    }
    void StreamMap(TBaseFFmpeg& job, std::vector<TStreamMapItem>& items) override {
        // The inputs of the complex graphs first, in graph and input order:
        // each input fed by an input stream (the stream keeps the filter
        // inputs it feeds).
        for (int g = 0; g < job.Fnb_filtergraphs; g++) {
            const TFilterGraph* fg = job.Ffiltergraphs[g];
            for (int k = 0; k < fg->nb_inputs; k++) {
                const TInputFilter* ifilter = fg->inputs[k];
                const TInputStream* ist = InputStreamFeeding(job, ifilter);
                if (!ist) continue;
                TStreamMapItem it;
                it.kind = TStreamMapItem::smComplexInput;
                it.in_file = ist->file_ ? ist->file_->index : 0;
                it.in_stream = ist->index;
                it.graph = fg->index;
                // A null name becomes an empty string, because building a string from a null
                // pointer is undefined.
                it.filter_name = ifilter->name ? reinterpret_cast<const char*>(ifilter->name) : "";
                if (ist->avdec) it.decoder_name = ist->avdec->name;
                items.push_back(std::move(it));
            }
        }
        // The output streams.
        for (int i = 0; i < job.Fnb_output_files; i++) {
            const TOutputFile* of = job.Foutput_files[i];
            for (int j = 0; j < of->nb_streams; j++) {
                const TOutputStream* ost = of->streams[j];
                TStreamMapItem it;
                it.out_file = of->index;
                it.out_stream = ost->index;
                // Filled in before the kind is chosen, so attachments and complex outputs carry it
                // too. A context without a codec gives an empty encoder name, but the codec name
                // still comes from its id.
                if (ost->enc_ctx) {
                    it.encoder_name = ost->enc_ctx->codec ? ost->enc_ctx->codec->name : "";
                    it.out_codec_name = ff::avcodec_get_name(ost->enc_ctx->codec_id);
                    it.media_type = ost->enc_ctx->codec_type;
                }
                // The order of these tests decides the kind, and the first match wins. A graph
                // index of 0 or more marks a complex graph: index 0 is reported as a complex
                // output, while index -1 falls through to the input stream test and is reported as
                // a plain stream mapping.
                if (ost->attachment_filename) {
                    it.kind = TStreamMapItem::smAttachment;
                    it.file_name = ost->attachment_filename;
                } else if (ost->filter && ost->filter->graph && ost->filter->graph->index >= 0) {
                    it.kind = TStreamMapItem::smComplexOutput;
                    it.graph = ost->filter->graph->index;
                    it.filter_name = ost->filter->name ? reinterpret_cast<const char*>(ost->filter->name) : "";
                } else if (ost->ist) {
                    it.kind = TStreamMapItem::smStream;
                    it.in_file = ost->ist->file_ ? ost->ist->file_->index : 0;
                    it.in_stream = ost->ist->index;
                    it.copy = ost->enc == nullptr;
                    if (ost->ist->par) it.in_codec_name = ff::avcodec_get_name(ost->ist->par->codec_id);
                    if (ost->ist->avdec) it.decoder_name = ost->ist->avdec->name;
                    // A copied stream takes its media type from the input's parameters, replacing
                    // anything set from an encoder context above; -1 stands for unknown.
                    if (it.copy) it.media_type = ost->ist->par ? int(ost->ist->par->codec_type) : -1;
                } else {
                    // A stream with no attachment, complex graph or input stream is left out, so
                    // the list can be shorter than the number of output streams.
                    continue;
                }
                items.push_back(std::move(it));
            }
        }
    }
    void SendFilterCommand(TBaseFFmpeg& job, bool complexOnly, const char* target, const char* cmd, const char* arg,
                           int flags, double time) override {
        // Simple graphs hang off their output streams and complex ones sit in the job's array,
        // hence two passes. The complex graphs get the command in either case.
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
        if (file < 0 || file >= job.Fnb_input_files || !job.Finput_files[file]) return nullptr;
        return job.Finput_files[file]->ctx;
    }
    AVFormatContext* OutputFormatContext(TBaseFFmpeg& job, int file) override {
        // The cast is unchecked: it relies on each entry of the output array really being a
        // TMuxer.
        return file >= 0 && file < job.Fnb_output_files ? static_cast<TMuxer*>(job.Foutput_files[file])->fc : nullptr;
    }
    void SetRateEmulation(TBaseFFmpeg& job, bool on) override { ifile_set_rate_emulation(job, on); }
    // Tears down from the graphs to the outputs, inputs, decoders and finally the hardware
    // devices, which the earlier ones may have been using. Each count is zeroed after its loop, so
    // a second call finds no entries to free.
    void FreeFiles(TBaseFFmpeg& job) override {
        for (int i = 0; i < job.Fnb_filtergraphs; i++)
            fg_free(&job.Ffiltergraphs[i]);
        if (job.Ffiltergraphs) ff::av_freep(&job.Ffiltergraphs);
        job.Fnb_filtergraphs = 0;
        for (int i = 0; i < job.Fnb_output_files; i++)
            of_free(&job.Foutput_files[i]);
        ff::av_freep(&job.Foutput_files);
        job.Fnb_output_files = 0;
        of_enc_stats_close(job);
        for (int i = 0; i < job.Fnb_input_files; i++)
            ifile_close(&job.Finput_files[i]);
        job.Fnb_input_files = 0;
        for (int i = 0; i < job.Fnb_decoders; i++)
            dec_free(&job.Fdecoders[i]);
        job.Fnb_decoders = 0;
        hw_device_free_all(job);
    }
};

// Null means the built-in pipeline. The pointer does not own its target, so whoever installs a
// pipeline must keep it alive while it can be used; the atomic covers the swap, not calls already
// in progress.
std::atomic<TJobPipeline*> g_current{nullptr};

} // namespace

TJobPipeline& TranscoderPipeline() {
    // Built on the first call, and the language makes that initialisation thread-safe.
    static TTranscoderPipeline pipeline;
    return pipeline;
}

TJobPipeline& CurrentJobPipeline() {
    TJobPipeline* p = g_current.load();
    return p ? *p : TranscoderPipeline();
}

// The result is never null, so it can be passed back to restore the earlier state. Installing A
// over the default returns the built-in pipeline; installing null after that returns A and brings
// the default back.
TJobPipeline* SetJobPipeline(TJobPipeline* p) {
    TJobPipeline* old = g_current.exchange(p);
    return old ? old : &TranscoderPipeline();
}
