// Placeholders of the pipeline units' calls that are not built yet. Each
// block belongs to one unit and goes away when that unit lands: a call that
// produces something fails with AVERROR(ENOSYS) and logs which unit is
// missing; a call that frees or queries does nothing.
#include "engine/FFmpegHeaderPriv.h"

#include "engine/FFChecked.h"

namespace {

int Pending(const char* what) {
    FF_CHECKED(av_log)(nullptr, AV_LOG_ERROR, "%s is not part of this build.\n", what);
    return AVERROR(ENOSYS);
}

} // namespace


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
    return -1;
}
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
int enc_open_from_frame(void*, const AVFrame*) {
    return Pending("Encoders (FFmpegEnc)");
}
int encoder_thread(void*) {
    return Pending("Encoders (FFmpegEnc)");
}
void enc_stats_write(TOutputStream*, TEncStats*, const AVFrame*, const AVPacket*, uint64_t) {}

// --- FFmpegEnc's hooks (FFmpegEncHooks.cpp) ---------------------------------------

void video_output_hooks(TOutputStream*, AVFrame*) {}
void audio_output_hooks(TOutputStream*, AVFrame*) {}
