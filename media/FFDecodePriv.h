// Private header of the decoder component (media/FFDecode*.cpp): the options
// context and what the component's source files share. It pulls in FFmpeg's
// headers and should not be included outside the component's own files.
#pragma once

#include "engine/CmdUtils.h"
#include "engine/FFEntryPoints.h"
#include "engine/FFHandles.h"
#include "media/FFDecode.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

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

// The engine's picture record and the public header's planes are one layout.
static_assert(sizeof(TFramePlanes) == sizeof(TAVPicture));
inline TAVPicture* AsAVPicture(TFramePlanes* p) {
    return reinterpret_cast<TAVPicture*>(p);
}

// The source format the resampler was made for.
struct TAudioParam {
    AVChannelLayout ch_layout{};
    int format = -1;
    int sample_rate = -1;
    ffh::SwrPtr swr_ctx;
    int st_idx = -1;
};

// The FFmpeg objects of TDIZuzoziv's decoding side.
struct TDecodeHandles {
    ffh::CodecContextPtr FVideoCodec;
    ffh::FramePtr FDecodedFrame, FFilteredFrame;
    ffh::AvMemPtr<uint8_t> FPictureBuffer; // FrameInfo.Buffer
    ffh::FilterGraphPtr Ffilter_graph;
    AVFilterContext* Fbuffersrc_ctx = nullptr;  // owned by the graph
    AVFilterContext* Fbuffersink_ctx = nullptr; // owned by the graph
    // The frame size and format the graph was built for.
    int FGraphWidth = -1, FGraphHeight = -1, FGraphFormat = -1;
    bool FGraphDrained = false; // the end was sent into the graph
    // End of the last picture fed to the graph (stream time base), for the
    // end of input the graph is told.
    int64_t FGraphEndPts = AV_NOPTS_VALUE;

    AVChannelLayout FDesireChannelLayout{};
    ffh::CodecContextPtr FAudioCodec;
    ffh::FramePtr FAudioDecodedFrame;
    ffh::AvMemPtr<uint8_t> FAudioBuffer;
    int FAudioSize = 0;
    uint8_t* FResampledBuffer = nullptr; // av_fast_malloc's buffer
    unsigned FResampledSize = 0;
    TAudioParam FAudioParam;

    ffh::PacketPtr FPacket; // the packet of the reading loops

    TDecodeHandles() = default;
    TDecodeHandles(const TDecodeHandles&) = delete;
    TDecodeHandles& operator=(const TDecodeHandles&) = delete;
    ~TDecodeHandles() {
        if (FResampledBuffer && ff::av_freep) ff::av_freep(&FResampledBuffer);
        if (ff::av_channel_layout_uninit) {
            ff::av_channel_layout_uninit(&FDesireChannelLayout);
            ff::av_channel_layout_uninit(&FAudioParam.ch_layout);
        }
    }
};

// "%s.%s: ..." texts of the decoding calls name the class and the call.
constexpr const char* kDecodeVideo = "Decode() for video";
constexpr const char* kDecodeAudio = "DecodeAudio()";
constexpr const char* kDecodeBoth = "Decode() for video and/or audio";

// The file information text of `ic` as lines (FFDecodeInfo.cpp); utf8:
// decode tag values as UTF-8.
void dump_format(std::vector<std::string>& lines, AVFormatContext* ic, bool utf8);

// A decoder context for stream `index` of `fc`, opened with the option
// text's codec options for it (video: single-threaded, a known frame size
// required); null after `fail` got the reason (FFDecodeVideo.cpp).
ffh::CodecContextPtr OpenStreamCodec(AVFormatContext* fc, int index, AVDictionary* codecOpts, bool video,
                                     const std::function<void(const std::string&)>& fail);
