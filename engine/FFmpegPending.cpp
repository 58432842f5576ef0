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


// --- FFmpegEnc's hooks (FFmpegEncHooks.cpp) ---------------------------------------

void video_output_hooks(TOutputStream*, AVFrame*) {}
void audio_output_hooks(TOutputStream*, AVFrame*) {}
