// Placeholders of the pipeline units' calls that are not built yet. Each
// block belongs to one unit and goes away when that unit lands: a call that
// produces something fails with AVERROR(ENOSYS) and logs which unit is
// missing; a call that frees or queries does nothing.
#include "engine/FFmpegHeaderPriv.h"

#include "engine/FFChecked.h"

namespace {

// The text becomes the subject of the logged sentence, so callers pass a noun phrase with the unit
// in brackets: "Muxers (FFmpegMux)" logs "Muxers (FFmpegMux) is not part of this build." The
// result is negative, so a caller's usual ret < 0 test takes its error path.
int Pending(const char* what) {
    FF_CHECKED(av_log)(nullptr, AV_LOG_ERROR, "%s is not part of this build.\n", what);
    return AVERROR(ENOSYS);
}

} // namespace

// --- FFmpegDemux ----------------------------------------------------------------

int ifile_open(TBaseFFmpeg&, const OptionsContext*, const char*, Scheduler*) {
    return Pending("Opening input files (FFmpegDemux)");
}
// The caller's pointer keeps its value, so it is the caller that has to forget the entry;
// FreeFiles does so by zeroing its count.
void ifile_close(TInputFile**) {}
int ist_output_add(TInputStream*, TOutputStream*) {
    return Pending("Input streams (FFmpegDemux)");
}
int ist_filter_add(TInputStream*, TInputFilter*, int, const ViewSpecifier*, TInputFilterOptions*, SchedulerNode*) {
    return Pending("Input streams (FFmpegDemux)");
}
// Null is the "no match" answer and, unlike the calls that go through Pending, it leaves no line
// in the log.
TInputStream* ist_find_unbound(TBaseFFmpeg&, AVMediaType) {
    return nullptr;
}

// --- FFmpegDec ------------------------------------------------------------------

int dec_init(TDecoder**, Scheduler*, AVDictionary**, const TDecoderOpts*, AVFrame*) {
    return Pending("Decoders (FFmpegDec)");
}
int dec_create(TBaseFFmpeg&, const OptionsContext*, const char*, Scheduler*) {
    return Pending("Loopback decoders (FFmpegDec)");
}
void dec_free(TDecoder**) {}
int dec_request_view(TDecoder*, const ViewSpecifier*, SchedulerNode*) {
    return Pending("Decoders (FFmpegDec)");
}
int dec_filter_add(TDecoder*, TInputFilter*, TInputFilterOptions*, const ViewSpecifier*, SchedulerNode*) {
    return Pending("Decoders (FFmpegDec)");
}

// --- FFmpegFilter -----------------------------------------------------------------

int fg_create(TBaseFFmpeg&, TFilterGraph**, char* graph_desc, Scheduler*) {
    // The call owns graph_desc even when it fails: the string must come from FFmpeg's allocator,
    // and the caller must neither use nor free it afterwards.
    FF_CHECKED(av_free)(graph_desc);
    return Pending("Filter graphs (FFmpegFilter)");
}
int init_simple_filtergraph(TBaseFFmpeg&, TInputStream*, TOutputStream*, char* graph_desc, Scheduler*, unsigned,
                            const TOutputFilterOptions*) {
    // Same ownership rule as in fg_create: the description is released before the error is
    // returned.
    FF_CHECKED(av_free)(graph_desc);
    return Pending("Filter graphs (FFmpegFilter)");
}
int ofilter_bind_ost(TBaseFFmpeg&, TOutputFilter*, TOutputStream*, unsigned, const TOutputFilterOptions*) {
    return Pending("Filter graphs (FFmpegFilter)");
}
int fg_finalise_bindings(TBaseFFmpeg& job) {
    // A job with no filter graphs has nothing to bind and succeeds with 0; a count of 1 or more
    // logs the error and fails.
    return job.Fnb_filtergraphs > 0 ? Pending("Filter graphs (FFmpegFilter)") : 0;
}
void fg_free(TFilterGraph**) {}
// The answer 0 makes a caller treat any graph, null included, as not simple.
int filtergraph_is_simple(const TFilterGraph*) {
    return 0;
}
void fg_send_command(TFilterGraph*, double, const char*, const char*, const char*, int) {}

// --- FFmpegMuxInit ----------------------------------------------------------------

int of_open(TBaseFFmpeg&, const OptionsContext*, const char*, Scheduler*) {
    return Pending("Creating output files (FFmpegMuxInit)");
}
void of_enc_stats_close(TBaseFFmpeg&) {}

// --- FFmpegMux ------------------------------------------------------------------

int of_stream_init(TOutputFile*, TOutputStream*) {
    return Pending("Muxers (FFmpegMux)");
}
int of_write_trailer(TOutputFile*) {
    return Pending("Muxers (FFmpegMux)");
}
void of_free(TOutputFile**) {}
int64_t of_filesize(TOutputFile*) {
    // A negative value cannot be mistaken for the size of an empty file, which would be 0.
    return -1;
}
// This overload takes the job itself; the one declared in FFmpegMuxPriv.h takes a void* and fits
// the scheduler's writer callback, which passes a null file name when none was set.
int print_sdp(TBaseFFmpeg&, const char*) {
    return Pending("Muxers (FFmpegMux)");
}
TBaseFFmpeg* ost_job(const TOutputStream*) {
    return nullptr;
}

// --- FFmpegEnc ------------------------------------------------------------------

int enc_alloc(TEncoder**, const AVCodec*, Scheduler*, unsigned) {
    return Pending("Encoders (FFmpegEnc)");
}
void enc_free(TEncoder**) {}
int enc_loopback(TEncoder*) {
    return Pending("Encoders (FFmpegEnc)");
}
// The parameters fit the scheduler's open callback, where a negative result stops the first frame
// before the encoder is marked as opened.
int enc_open_from_frame(void*, const AVFrame*) {
    return Pending("Encoders (FFmpegEnc)");
}
int encoder_thread(void*) {
    return Pending("Encoders (FFmpegEnc)");
}
void enc_stats_write(TOutputStream*, TEncStats*, const AVFrame*, const AVPacket*, uint64_t) {}
