// Private header of the decoder component (media/FFDecode*.cpp): the options
// context and what the component's source files share. It pulls in FFmpeg's
// headers and should not be included outside the component's own files.
#pragma once

#include "engine/CmdUtils.h"
#include "engine/FFEntryPoints.h"
#include "engine/FFHandles.h"
#include "media/FFDecode.h"

#include <cstddef>

// The options context of the component's option texts. Rows of the option
// table write into it (OPT_FLAG_OFFSET), so the table is constant data.
struct TDecoderOptions {
    TDefaultOptions Head; // first: the option machinery sees a TDefaultOptions
    char* ForceFormat;    // "-f"; owned (av_strdup)
    int autorotate;       // "-autorotate"; -1 while the option text does not set it
};
static_assert(offsetof(TDecoderOptions, Head) == 0);

// The option tables: TCustomDecoder's and TDIZuzoziv's (with "autorotate").
extern const TOptionDef kCustomDecoderOptions[];
extern const TOptionDef kDIZuzozivOptions[];

static_assert(sizeof(TAVRational) == sizeof(AVRational));
inline TAVRational ToTAVRational(AVRational q) {
    return TAVRational{q.num, q.den};
}
inline AVRational ToAVRational(TAVRational q) {
    return AVRational{q.num, q.den};
}
