// The transcoder pipeline's shared records and the calls between its units.
//
// Every engine record comes in two parts: the public record declared here,
// which the other units read, and the owning unit's private record, which
// derives from it (no virtual functions, so the public record, and with it
// its AVClass pointer, sits at the start and the record can be FFmpeg's log
// context):
//
//   public          private (owner)
//   TInputFile      TDemuxer          FFmpegDemux
//   TInputStream    TDemuxStream      FFmpegDemux
//   TDecoder        TDecoderPriv      FFmpegDec
//   TFilterGraph    TFilterGraphPriv  FFmpegFilter
//   TInputFilter    TInputFilterPriv  FFmpegFilter
//   TOutputFilter   TOutputFilterPriv FFmpegFilter
//   TOutputFile     TMuxer            FFmpegMuxInit / FFmpegMux
//   TOutputStream   TMuxStream        FFmpegMuxInit / FFmpegMux
//   (TEncoder)      TEncoder          FFmpegEnc (opaque to the others)
//
// Only the owner allocates and frees its records (new/delete of the private
// record); a public record converts to its private one with static_cast.
// Counters that the progress report reads while the threads run are atomic.
//
// Private header of the pipeline units: it pulls in FFmpeg's headers.
#pragma once

#include "engine/FFEntryPoints.h"
#include "transcoder/FFmpegHeader.h"
#include "engine/FFmpegSched.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

// Timestamps in log lines: the value, or in seconds of the time base tb
// ("%.6g"); "NOPTS" when there is none.
inline std::string TsText(int64_t ts) {
    return ts == kNoPTS ? std::string("NOPTS") : std::to_string(ts);
}
inline std::string TsTimeText(int64_t ts, AVRational tb) {
    if (ts == kNoPTS) return "NOPTS";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6g", av_q2d(tb) * static_cast<double>(ts));
    return buf;
}

struct OptionsContext;
struct ViewSpecifier;
struct TEncoder;
struct TInputStream;
struct TOutputStream;
struct TInputFilter;
struct TOutputFilter;

// --- Input files and streams (FFmpegDemux) --------------------------------------

struct TInputFile {
    const AVClass* class_ = nullptr; // "InputFile"; item name: the demuxer's log_name
    int index = 0;                   // position in the job's Finput_files
    AVFormatContext* ctx = nullptr;
    int64_t input_ts_offset = 0;      // -itsoffset, microseconds
    int input_sync_ref = -1;          // -isync
    int64_t start_time_effective = 0; // microseconds, set once all inputs are open
    int64_t ts_offset = 0;            // microseconds, added to every timestamp read
    int64_t start_time = kNoPTS;      // -ss (or from -sseof), microseconds
    TInputStream** streams = nullptr;
    int nb_streams = 0;
};

struct TInputStream {
    const AVClass* class_ = nullptr; // "InputStream"; item name: the stream's log_name
    TInputFile* file_ = nullptr;
    int index = 0; // stream index in the container
    AVStream* st = nullptr;
    int user_set_discard = AVDISCARD_NONE; // AVDISCARD_ALL when the user disabled the stream
    // A private copy of the stream's parameters for decoding and stream copy
    // (the container's own belong to the demuxer thread).
    AVCodecParameters* par = nullptr;
    TDecoder* decoder = nullptr;
    const AVCodec* avdec = nullptr;
    AVRational framerate{0, 0}; // -r on the input; 0/0 when not forced
    int top_field_first = -1;   // -top
    int fix_sub_duration = 0;
    TInputFilter** filters = nullptr; // filter inputs fed by this stream
    int nb_filters = 0;
    TOutputStream** outputs = nullptr; // output streams fed by it
    int nb_outputs = 0;
};

// --- Decoders (FFmpegDec) ------------------------------------------------------

// Bits of TDecoderOpts::flags.
enum : int {
    DECODER_FLAG_FIX_SUB_DURATION = 1,
    DECODER_FLAG_TS_UNRELIABLE = 2,
    DECODER_FLAG_FRAMERATE_FORCED = 4,
    DECODER_FLAG_TOP_FIELD_FIRST = 8,
    DECODER_FLAG_SEND_END_TS = 16,
    DECODER_FLAG_BITEXACT = 32,
};

// Hardware decoding choice (TDecoderOpts::hwaccel_id).
enum : int {
    HWACCEL_NONE = 0,
    HWACCEL_AUTO = 1,
    HWACCEL_GENERIC = 2,
};

struct TDecoder {
    const AVClass* class_ = nullptr; // "Decoder"
    AVMediaType type_ = AVMEDIA_TYPE_UNKNOWN;
    const uint8_t* subtitle_header = nullptr; // the codec context's, shared
    int subtitle_header_size = 0;
    std::atomic<uint64_t> frames_decoded{0};
    std::atomic<uint64_t> samples_decoded{0};
    std::atomic<uint64_t> decode_errors{0};
};

// What the caller of dec_init passes.
struct TDecoderOpts {
    int flags = 0;
    char* name = nullptr;
    void* log_parent = nullptr;
    const AVCodec* codec = nullptr;
    const AVCodecParameters* par = nullptr;
    int hwaccel_id = HWACCEL_NONE;
    AVHWDeviceType hwaccel_device_type = AV_HWDEVICE_TYPE_NONE;
    char* hwaccel_device = nullptr;
    AVPixelFormat hwaccel_output_format = AV_PIX_FMT_NONE;
    AVRational time_base{0, 1}; // packet time base
    AVRational framerate{0, 0};
    // The stream's display matrix (nine 32-bit values) or null: FFmpeg 5.1
    // keeps it in the stream's side data and its decoders do not put it on
    // the frames, so the decoder does.
    const int32_t* display_matrix = nullptr;
};

// Markers in the opaque value of packets and frames that carry no media.
enum : int {
    PKT_OPAQUE_SUB_HEARTBEAT = 1,    // a subtitle heartbeat for sub2video
    PKT_OPAQUE_FIX_SUB_DURATION = 2, // a fix_sub_duration heartbeat
};
enum : int {
    FRAME_OPAQUE_SUB_HEARTBEAT = 1, // a subtitle heartbeat
    FRAME_OPAQUE_EOF = 2,           // end of stream; pts / time_base: the end timestamp
    FRAME_OPAQUE_SEND_COMMAND = 3,  // a filter command
};

// --- Filter graphs (FFmpegFilter) ----------------------------------------------

// Bits of TInputFilterOptions::flags.
enum : int {
    IFILTER_FLAG_AUTOROTATE = 1,
    IFILTER_FLAG_REINIT = 2,
    IFILTER_FLAG_CFR = 4,
    IFILTER_FLAG_CROP = 8,
};

// Bits of TOutputFilterOptions::flags.
enum : int {
    OFILTER_FLAG_DISABLE_CONVERT = 1,
    OFILTER_FLAG_AUDIO_24BIT = 2,
    OFILTER_FLAG_AUTOSCALE = 4,
};

// Filled by the source when a graph input is bound to it.
struct TInputFilterOptions {
    int64_t trim_start_us = kNoPTS; // none
    int64_t trim_end_us = INT64_MAX;
    uint8_t* name = nullptr; // av_malloc'ed, owned by the input
    AVRational framerate{0, 0};
    unsigned crop_top = 0, crop_bottom = 0, crop_left = 0, crop_right = 0;
    int sub2video_width = 0, sub2video_height = 0;
    int flags = 0;
    // Parameters to use when no frame ever arrives (owned by the input).
    AVFrame* fallback = nullptr;
};

// Given by the output set-up when an output stream is bound to a graph output.
struct TOutputFilterOptions {
    const char* name = nullptr;
    const AVCodec* enc = nullptr;
    int64_t trim_start_us = kNoPTS; // none
    int64_t trim_duration_us = INT64_MAX;
    int64_t ts_offset = 0;
    // num -1: the demuxer's time base; -2: the filter's; 0/0: the encoder's choice.
    AVRational output_tb{0, 0};
    AVDictionary* sws_opts = nullptr;
    AVDictionary* swr_opts = nullptr;
    const char* nb_threads = nullptr;
    int flags = 0;
    int format = -1;
    int width = 0, height = 0;
    AVColorSpace color_space = AVCOL_SPC_UNSPECIFIED;
    AVColorRange color_range = AVCOL_RANGE_UNSPECIFIED;
    int vsync_method = 0;
    int sample_rate = 0;
    AVChannelLayout ch_layout{};
    // Lists of the encoder when no single value was asked (ends: -1, 0,
    // a 0-channel layout, 0/0, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED;
    // the colour lists are always empty on FFmpeg 5.1).
    const int* formats = nullptr;
    const int* sample_rates = nullptr;
    const AVChannelLayout* ch_layouts = nullptr;
    const AVRational* frame_rates = nullptr;
    const AVColorSpace* color_spaces = nullptr;
    const AVColorRange* color_ranges = nullptr;
    const ViewSpecifier* vs = nullptr; // view of the source
};

struct TFilterGraph {
    const AVClass* class_ = nullptr; // "FilterGraph"
    int index = -1;                  // position in the job's Ffiltergraphs; -1 for simple graphs
    TInputFilter** inputs = nullptr;
    int nb_inputs = 0;
    TOutputFilter** outputs = nullptr;
    int nb_outputs = 0;
    TBaseFFmpeg* Owner = nullptr;
};

struct TInputFilter {
    TFilterGraph* graph = nullptr;
    uint8_t* name = nullptr; // description of the pad it feeds
};

struct TOutputFilter {
    const AVClass* class_ = nullptr; // "OutputFilter"
    TFilterGraph* graph = nullptr;
    uint8_t* name = nullptr;
    int bound = 0;
    uint8_t* linklabel = nullptr;
    char* apad = nullptr; // -apad of the output stream
    AVMediaType type_ = AVMEDIA_TYPE_UNKNOWN;
    std::atomic<int64_t> nb_frames_dup{0}; // read by the progress report
    std::atomic<int64_t> nb_frames_drop{0};
};

// --- Output files and streams (FFmpegMuxInit, FFmpegMux, FFmpegEnc) ---------------

struct TOutputFile {
    const AVClass* class_ = nullptr; // "OutputFile"; item name: the muxer's log_name
    int index = 0;                   // position in the job's Foutput_files
    const char* url = nullptr;
    TOutputStream** streams = nullptr;
    int nb_streams = 0;
    int64_t recording_time = INT64_MAX; // microseconds
    int64_t start_time = kNoPTS;        // microseconds
    int bitexact = 0;
    bool writes_url = false; // its muxer writes the file url names (not null, tee, segment, ...)
};

// Key-frame forcing state of an output stream.
struct TKeyframeForceCtx {
    int type_ = 0; // 0 none, 1 follow the source's key frames
    int64_t ref_pts = kNoPTS;
    int64_t* pts = nullptr; // sorted forced key-frame times, microseconds
    int nb_pts = 0;
    int index = 0;
    AVExpr* pexpr = nullptr;
    double expr_const_values[5] = {}; // n, n_forced, prev_forced_n, prev_forced_t, t
    int dropped_keyframe = 0;
};

enum TEncStatsType : int {
    ENC_STATS_LITERAL = 0,
    ENC_STATS_FILE_IDX,
    ENC_STATS_STREAM_IDX,
    ENC_STATS_FRAME_NUM,
    ENC_STATS_FRAME_NUM_IN,
    ENC_STATS_TIMEBASE,
    ENC_STATS_TIMEBASE_IN,
    ENC_STATS_PTS,
    ENC_STATS_PTS_TIME,
    ENC_STATS_PTS_IN,
    ENC_STATS_PTS_TIME_IN,
    ENC_STATS_DTS,
    ENC_STATS_DTS_TIME,
    ENC_STATS_SAMPLE_NUM,
    ENC_STATS_NB_SAMPLES,
    ENC_STATS_PKT_SIZE,
    ENC_STATS_BITRATE,
    ENC_STATS_AVG_BITRATE,
    ENC_STATS_KEYFRAME,
};

struct TEncStatsComponent {
    TEncStatsType type_ = ENC_STATS_LITERAL;
    uint8_t* str = nullptr; // literals
    size_t str_len = 0;
};

// One statistics output of a stream (-stats_enc_pre, -stats_enc_post, -stats_mux_pre).
struct TEncStats {
    TEncStatsComponent* components = nullptr;
    int nb_components = 0;
    AVIOContext* io = nullptr; // shared: one TEncStatsFile per distinct path
    std::mutex lock;
    int lock_initialized = 0;
};

// One open statistics file of the job (the job's Fenc_stats_files).
struct TEncStatsFile {
    char* path = nullptr;
    AVIOContext* io = nullptr;
};

struct TOutputStream {
    const AVClass* class_ = nullptr; // "OutputStream"; item name: the stream's log_name
    AVMediaType type_ = AVMEDIA_TYPE_UNKNOWN;
    TOutputFile* file_ = nullptr;
    int index = 0;                       // in the output file
    AVCodecParameters* par_in = nullptr; // what enters the stream (before bitstream filters)
    TInputStream* ist = nullptr;         // source, or null
    AVStream* st = nullptr;
    TEncoder* enc = nullptr;           // null: stream copy
    AVCodecContext* enc_ctx = nullptr; // null: stream copy
    AVRational frame_rate{0, 0};       // -r
    AVRational max_frame_rate{0, 0};   // -fpsmax
    int force_fps = 0;
    int top_field_first = -1;
    int bitexact = 0;
    int bits_per_raw_sample = 0;
    AVRational frame_aspect_ratio{0, 0}; // -aspect
    TKeyframeForceCtx kf;
    char* logfile_prefix = nullptr; // -passlogfile
    FILE* logfile2pass = nullptr;
    TFilterGraph* fg_simple = nullptr;
    TOutputFilter* filter = nullptr;
    char* attachment_filename = nullptr;
    std::atomic<int64_t> packets_written{0};
    std::atomic<uint64_t> frames_encoded{0};
    std::atomic<uint64_t> samples_encoded{0};
    std::atomic<int> quality{0};
    TEncStats enc_stats_pre;
    TEncStats enc_stats_post;
    int fix_sub_duration_heartbeat = 0;
    // Packets the encoder has produced so far (FFmpegEnc counts them; the
    // output hooks number their frames from it).
    std::atomic<int64_t> packets_encoded{0};
};

// --- Calls between the pipeline units --------------------------------------------

// FFmpegDemux
int ifile_open(TBaseFFmpeg& job, const OptionsContext* o, const char* filename, Scheduler* sch);
void ifile_close(TInputFile** f);
// The scheduler index an output stream connects from (decoder output when the
// stream is encoded, else the demuxer stream), or an error.
int ist_output_add(TInputStream* ist, TOutputStream* ost);
int ist_filter_add(TInputStream* ist, TInputFilter* ifilter, int is_simple, const ViewSpecifier* vs,
                   TInputFilterOptions* opts, SchedulerNode* src);
TInputStream* ist_find_unbound(TBaseFFmpeg& job, AVMediaType type);

// FFmpegDec. The job of a decoder is its scheduler's owner (sch_owner).
int dec_init(TDecoder** pdec, Scheduler* sch, AVDictionary** dec_opts, const TDecoderOpts* o, AVFrame* param_out);
int dec_create(TBaseFFmpeg& job, const OptionsContext* o, const char* arg, Scheduler* sch);
void dec_free(TDecoder** pdec);
int dec_request_view(TDecoder* dec, const ViewSpecifier* vs, SchedulerNode* src);
int dec_filter_add(TDecoder* dec, TInputFilter* ifilter, TInputFilterOptions* opts, const ViewSpecifier* vs,
                   SchedulerNode* src);

// FFmpegFilter
// pfg null: a complex graph appended to the job's list; else a simple graph
// returned through *pfg. Takes graph_desc (freed with av_free) in all cases.
int fg_create(TBaseFFmpeg& job, TFilterGraph** pfg, char* graph_desc, Scheduler* sch);
int init_simple_filtergraph(TBaseFFmpeg& job, TInputStream* ist, TOutputStream* ost, char* graph_desc, Scheduler* sch,
                            unsigned sched_idx_enc, const TOutputFilterOptions* opts);
int ofilter_bind_ost(TBaseFFmpeg& job, TOutputFilter* ofilter, TOutputStream* ost, unsigned sched_idx_enc,
                     const TOutputFilterOptions* opts);
int fg_finalise_bindings(TBaseFFmpeg& job);
void fg_free(TFilterGraph** pfg);
int filtergraph_is_simple(const TFilterGraph* fg);
// Queues a command for the graph's thread; time < 0: at once.
void fg_send_command(TFilterGraph* fg, double time, const char* target, const char* command, const char* arg,
                     int all_filters);

// FFmpegMuxInit
int of_open(TBaseFFmpeg& job, const OptionsContext* o, const char* filename, Scheduler* sch);
void of_enc_stats_close(TBaseFFmpeg& job);

// FFmpegMux
int of_stream_init(TOutputFile* of, TOutputStream* ost);
int of_write_trailer(TOutputFile* of);
void of_free(TOutputFile** pof);
int64_t of_filesize(TOutputFile* of);
int print_sdp(TBaseFFmpeg& job, const char* filename);
TBaseFFmpeg* ost_job(const TOutputStream* ost);

// FFmpegEnc
int enc_alloc(TEncoder** penc, const AVCodec* codec, Scheduler* sch, unsigned sch_idx);
void enc_free(TEncoder** penc);
int enc_loopback(TEncoder* enc);
// The scheduler's open callback (opaque: the output stream).
int enc_open_from_frame(void* opaque, const AVFrame* frame);
// The scheduler's thread body (arg: the output stream).
int encoder_thread(void* arg);
void enc_stats_write(TOutputStream* ost, TEncStats* es, const AVFrame* frame, const AVPacket* pkt, uint64_t frame_num);

// FFmpegEnc's hooks (FFmpegEncHooks.cpp): called by the encoder thread just
// before a video frame (after the forced-key-frame decision) or an audio frame
// (after the channel-count check) is sent to the encoder. The video call runs
// the encoder's chain after the hooks (*chain, made at the first frame when
// the job has FiltersAfterHooks; freed by the encoder); 0, AVERROR(EAGAIN)
// when there is no frame to encode, or the error.
class TAfterHooksChain;
int video_output_hooks(TOutputStream* ost, AVFrame* frame, TAfterHooksChain** chain);
void audio_output_hooks(TOutputStream* ost, AVFrame* frame);
