// Private header of the job unit (engine/FFmpeg) for the pipeline units:
// the frame data that rides on packets and frames, its transport through
// FFmpeg 5.1's codecs, the codec-option check, the video hook conversions
// and the previews after the output hooks. Pulls in FFmpeg's headers: never
// include it from a header that the windows see.
#pragma once

#include "engine/FFEntryPoints.h"
#include "engine/FFHandles.h"
#include "transcoder/FFmpeg.h"
#include "transcoder/FFmpegPipeline.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// --- Frame data ---------------------------------------------------------------

// The record that travels with a frame or a packet as its opaque_ref (an
// FFmpeg reference-counted buffer).
struct TFrameData {
    int64_t dts_est;
    struct {
        uint64_t frame_num;
        int64_t pts;
        AVRational tb;
    } dec;
    AVRational frame_rate_filter;
    int bits_per_raw_sample;
    int64_t wallclock[8];
    AVCodecParameters* par_enc;
};

// Gives *dst a record: a new one with the initial values when there is none,
// or a private copy when writable is asked and the record is shared (par_enc
// deep-copied). 0 or AVERROR(ENOMEM) (the old reference is then released).
int frame_data_ensure(AVBufferRef** dst, int writable);
// The writable record of a frame / packet (created when missing); null when
// out of memory.
TFrameData* frame_data(AVFrame* frame);
TFrameData* packet_data(AVPacket* pkt);
// The record for reading (created when missing, not made writable).
const TFrameData* frame_data_c(AVFrame* frame);
// Release callback of the record's buffer.
void frame_data_free(void* opaque, uint8_t* data);

// FFmpeg 5.1 codecs do not carry opaque_ref from packets to frames (decoders)
// or from frames to packets (encoders): there is no AV_CODEC_FLAG_COPY_OPAQUE.
// One TCodecFrameData per codec context carries the records across instead:
//   - Decoders: each packet with a record gets an id in the context's
//     reordered_opaque, which 5.1 copies into the frames decoded from that
//     packet, also across reordering and frame threads; the frame gets the
//     record of its id. Video takes the record (one frame per packet); audio
//     shares it with every frame of the packet.
//   - Encoders: video records are found again by the packet's pts (encoders
//     keep the frame's pts); audio is in order, so a queue serves.
// A frame or packet whose record is lost (dropped by the codec, too many
// pending) just has none; frame_data_c then creates a fresh one. Pending
// records are bounded (kMaxPending) and released with the object.
class TCodecFrameData {
public:
    static constexpr size_t kMaxPending = 256;

    TCodecFrameData() = default;
    ~TCodecFrameData() { Clear(); }
    TCodecFrameData(const TCodecFrameData&) = delete;
    TCodecFrameData& operator=(const TCodecFrameData&) = delete;

    // Decoder: before avcodec_send_packet / after avcodec_receive_frame.
    void BeforeSendPacket(AVCodecContext* dec, const AVPacket* pkt);
    void AfterReceiveFrame(const AVCodecContext* dec, AVFrame* frame);
    // Encoder: before avcodec_send_frame / after avcodec_receive_packet.
    void BeforeSendFrame(const AVCodecContext* enc, const AVFrame* frame);
    void AfterReceivePacket(const AVCodecContext* enc, AVPacket* pkt);
    // Releases every pending record (after a flush or with the codec).
    void Clear();
    size_t Pending() const { return FById.size() + FByPts.size() + FQueue.size(); }

private:
    int64_t FNextId = 0;
    std::map<int64_t, AVBufferRef*> FById;
    std::map<int64_t, AVBufferRef*> FByPts;
    std::deque<AVBufferRef*> FQueue;
};

// --- Codec options ------------------------------------------------------------

// Checks the options of `opts` that no stream used (not in `used`): a codec
// option that is not for decoding (decode) or encoding fails with
// AVERROR(EINVAL); one that is merely unused is warned about.
int check_avoptions_used(const AVDictionary* opts, const AVDictionary* used, void* logctx, int decode);

// --- Video hooks and previews ---------------------------------------------------

// The audio preview's formats.
struct TAudioParam {
    AVChannelLayout ch_layout{};
    AVSampleFormat format = AV_SAMPLE_FMT_NONE;
    int sample_rate = 0;
    SwrContext* swr_ctx = nullptr;
};

// Converts a decoded (input) or to-be-encoded (output) picture into the
// side's bitmap, raises that side's video hook and writes the bitmap back
// when the handler leaves Update set. `converted` tells the previews whether
// the output converter still holds this frame. A handler that sets StopHook
// or a failed conversion ends that side's hook for the rest of the job. Takes
// the side's hook lock (FInputHookLock / FOutputHookLock).
void video_hook_bitmap(TCustomFFmpeg* job, bool input, bool& converted, int64_t pts, int frame_number,
                       const AVCodecContext* avctx, AVFrame* picture);
// The preview bitmap (OnPreviewBitmap) or the preview window after the output
// hooks, at most once per preview interval. The hook lock is never held
// while the preview is handed to the main thread.
void post_hooks(TCustomFFmpeg* job, AVFrame* picture, const AVCodecContext* avctx, bool converted, int64_t pts,
                int frame_number);
void ResetPostHookContext(TPostHookContext& ctx);

// The interrupt callbacks of a job in FFmpeg's record.
inline AVIOInterruptCB ReadInterruptCB(const TBaseFFmpeg& job) {
    return {job.FReadCallback.callback, job.FReadCallback.opaque};
}
inline AVIOInterruptCB WriteInterruptCB(const TBaseFFmpeg& job) {
    return {job.FWriteCallback.callback, job.FWriteCallback.opaque};
}

// The stream-map lines ("Stream mapping:" first), each ending with "\n".
std::string FormatStreamMap(const std::vector<TStreamMapItem>& items, int nb_filtergraphs);
void print_stream_maps(TCustomFFmpeg* job);

// --- Encoder hooks, step mode and audio preview (engine/FFmpegEncHooks.cpp) ---

// A job's state for its encoders' hooks.
struct TEncHookState {
    // The output video hook step (the hook picture, the output converter and
    // the previews) runs for one encoder of the job at a time. Only encoder
    // threads take it; it may be held while a preview waits for the main
    // thread.
    std::mutex video_step;
    // The writer side of the audio preview (formats, resampler, buffer, the
    // player's opening and closing). The audio output that opened the
    // preview plays it; the job's other audio outputs are not previewed.
    std::mutex audio_step;
    const void* audio_owner = nullptr;
    // Step mode: frames that steps still allow (a step allows one), and the
    // job's end (set before the scheduler stops), which lets waiting encoder
    // threads go.
    std::atomic<int> step_permits{0};
    std::atomic<bool> ending{false};
};

// The pictures of a picture subtitle stream (dvd, dvb, pgs) of a file, read
// by a demuxer and a decoder of their own on the encoder's thread, as the
// subtitle picture an overlay takes: the subtitle's rectangles drawn on a
// transparent canvas of the stream's size (RGB32, straight alpha). Each
// subtitle shows from its start until its end, or until the next one when
// it gives no end; one without rectangles clears.
class TPictureSubtitleReader {
public:
    // AUrl's stream AStream. ATsOffset: microseconds added to the file's
    // times to give the output's (the input's own offset, -ss and the file's
    // start among them); the reading starts a minute before the output's
    // start. AClock: a stream of the file whose packets tell how far the
    // reading has come (the source picture's; -1: none), so that a sparse
    // or empty subtitle stream is not read to its end at once. AWidth x
    // AHeight: the canvas when the stream gives no size (the source
    // picture's). 0, or an error with its reason in Error().
    int Open(const std::string& AUrl, int AStream, int AClock, int64_t ATsOffset, int AWidth, int AHeight);
    // Before Open: the job's threshold for a jump of its times (seconds,
    // -dts_delta_threshold), whether it keeps the times as they are
    // (-copyts: no correction), and the picture and sound streams of the
    // file that it reads (their packets find the jumps; the clock stream
    // alone when none is given).
    void SetJumpRules(float AThreshold, bool ACopyTs, std::vector<int> AStreams = {}) {
        FJumpThreshold = int64_t(double(AThreshold) * 1000000.0);
        FCopyTs = ACopyTs;
        FJumpStreams = std::move(AStreams);
    }
    // The canvas showing at output time AT (microseconds, times asked in
    // order); null when nothing shows. Valid until the next call.
    const AVFrame* CanvasAt(int64_t AT);
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    const std::string& Error() const { return FError; }

private:
    struct TShown {
        int64_t Start = 0, End = 0; // output microseconds; End INT64_MAX: until the next
        ffh::FramePtr Canvas;       // null: nothing shows
    };
    // The next subtitle of the stream into FNext: false at its end, or once
    // the clock stream has passed output time AUntil without one.
    bool ReadNext(int64_t AUntil);
    ffh::FramePtr Draw(const AVSubtitle& ASub);
    // A picture or sound packet's times through the job's discontinuity
    // correction (formats whose times may jump): its dts and pts moved by
    // the offset found so far, a jump found from it taken into the offset.
    void TakeJumps(AVPacket* APacket);

    ffh::FormatInputPtr FInput;
    ffh::CodecContextPtr FDecoder;
    ffh::PacketPtr FPacket;
    int FStream = -1, FClock = -1, FWidth = 0, FHeight = 0;
    int64_t FTsOffset = 0;
    // The discontinuity correction (microseconds): the offset, the last
    // dts of any stream that finds jumps, and per stream its last dts and
    // the next one it expects (AV_NOPTS_VALUE for the others); it starts
    // where the job starts reading (FFirst, in the file's own times).
    bool FJumps = false, FJumpsStarted = false, FCopyTs = false;
    int64_t FJumpThreshold = 10000000, FFirst = 0;
    int64_t FJumpOffset = 0, FLastJumpDts = AV_NOPTS_VALUE;
    std::vector<int> FJumpStreams;
    std::vector<char> FFindsJumps;
    std::vector<int64_t> FStreamDts, FStreamNextDts;
    bool FHaveNext = false, FEnded = false;
    TShown FCurrent, FNext;
    std::string FError;
};

// The filter chain one video encoder runs on its frames after the output
// hooks (the job's FiltersAfterHooks): buffer -> the chain -> buffersink, in
// each frame's own format, size, aspect and time base, so that timed filters
// (subtitles) see the frame's own time. Built at the first frame and again
// when a frame differs from the one it was built for; the output keeps the
// input's pixel format. Owned by the encoder (one per video encoder). The
// chain gives one frame for each frame it takes, as the burn-in filters do
// (subtitles, overlay): nothing is drained from it at the end of the stream.
//
// Given a picture subtitle reader, the description is a graph of two
// inputs, [in] (the frame) and [sub] (the subtitle canvas showing at the
// frame's time, with the frame's timestamp): frames while nothing shows
// pass as they are (an overlay of a clear canvas changes no pixel).
class TAfterHooksChain {
public:
    explicit TAfterHooksChain(std::string ADescription, std::unique_ptr<TPictureSubtitleReader> ASubtitles = nullptr)
        : FDescription(std::move(ADescription)), FSubtitles(std::move(ASubtitles)) {}
    // Runs `frame` through the chain: `frame` becomes the chain's output,
    // with the time base it came with. 0; AVERROR(EAGAIN) when the chain
    // gave no frame (`frame` is then empty); another error with its reason
    // in Error().
    int Filter(AVFrame* frame);
    const std::string& Error() const { return FError; }

private:
    int Build(const AVFrame* frame);

    std::string FDescription, FError;
    std::unique_ptr<TPictureSubtitleReader> FSubtitles;
    ffh::FilterGraphPtr FGraph;
    AVFilterContext* FSource = nullptr;    // owned by FGraph
    AVFilterContext* FSubSource = nullptr; // owned by FGraph; with FSubtitles only
    AVFilterContext* FSink = nullptr;      // owned by FGraph
    int FFormat = -1, FWidth = 0, FHeight = 0;
    AVRational FTimeBase{0, 1};
};

// The output hooks of one video frame before `enc` encodes it (after the
// forced-key-frame decision): the video and frame hooks on a picture that
// the frame owns (the frame is made writable first), then `chain` (when
// given: what it draws comes over the hooks' drawing), then the previews
// and step mode. packets_encoded: the packets the encoder produced so far.
// 0, AVERROR(EAGAIN) when the chain kept the frame (nothing to encode), or
// the chain's error (logged and set as the job's failure).
int video_output_hooks(TCustomFFmpeg* job, const AVCodecContext* enc, int64_t packets_encoded, AVFrame* frame,
                       TAfterHooksChain* chain = nullptr);
// The output audio hook of one audio frame, then the audio preview.
void audio_output_hooks(TCustomFFmpeg* job, const AVCodecContext* enc, AVFrame* frame);
// The wave player's feed (userdata = the job), on the player's refill thread.
extern "C" void audio_preview_callback(void* userdata, uint8_t* stream, int len);
// Opens the preview for the format of `frame`; false with the error logged.
bool audio_preview_open(TCustomFFmpeg* job, const AVFrame* frame);
// The preview's PCM of `frame`: its byte count (or a negative error) and
// *data pointing at the bytes (the frame's own or the job's buffer).
int audio_preview_resample(TCustomFFmpeg* job, const AVFrame* frame, const uint8_t** data);
