// Private header of the filter-graph unit (FFmpegFilter.cpp: describing,
// binding and configuring graphs; FFmpegFilterThread.cpp: the graph thread,
// output timing, frame-rate conversion, subtitles drawn as video and
// run-time commands). Only those files and the unit's tests include it.
//
// A graph's records are the public ones of engine/FFmpegHeaderPriv.h
// extended here: TFilterGraphPriv, TInputFilterPriv and TOutputFilterPriv
// begin with their public record, so a public pointer converts to the
// private one (fgp_from_fg, ifp_from_ifilter, ofp_from_ofilter).
//
// Threads: everything below runs on the thread that builds the job, except
// the graph thread's state (TFilterGraphThread, the FFmpeg graph, the
// inputs' current parameters, the outputs' timing and rate conversion),
// which belongs to the graph's thread while the scheduler runs, and
// fg_send_command, which any thread may call (serialised per graph by
// command_lock).
//
// FFmpeg 5.1: the buffer source takes no colour space or range and the
// format filter no colour lists (those keys are left out); the graph parser
// has no per-option hook ("/key=file" values are loaded before the parse,
// graph_load_file_options); there is no flag for filters that use a
// hardware device (every filter of a parsed graph gets the device); 5.1's
// decoders put no display matrix on frames (the stream's matrix stands in,
// frame_display_matrix).
#pragma once

#include "engine/FFHandles.h"
#include "transcoder/FFmpegHeaderPriv.h"
#include "transcoder/FFmpegInternal.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

// The filter's wall-clock probes of the frame data (frame markers:
// FRAME_OPAQUE_* in engine/FFmpegHeaderPriv.h).
constexpr int kProbeFilterPre = 3;
constexpr int kProbeFilterPost = 4;

// Texts of the records are byte strings.
inline const char* Str(const uint8_t* s) {
    return s ? reinterpret_cast<const char*>(s) : "";
}

// Frame-rate conversion state of a video output.
struct TFPSConvContext {
    AVFrame* last_frame = nullptr;
    int64_t frame_number = 0;
    int64_t frames_prev_hist[3] = {0, 0, 0};
    uint64_t dup_warning = 1000;
    int last_dropped = 0;
    int dropped_keyframe = 0;
    int vsync_method = 0;
    AVRational framerate{0, 0};
    AVRational framerate_max{0, 0};
    std::vector<AVRational> framerate_supported; // empty: any
    int framerate_clip = 0;
};

// A run-time command, carried as the first buffer of a command frame.
struct TFilterCommand {
    char* target;
    char* command;
    char* arg;
    double time;
    int all_filters;
};

struct TSub2Video {
    AVFrame* frame = nullptr; // the canvas
    int64_t last_pts = 0;
    int64_t end_pts = 0;
    int initialize = 0;
};

struct TInputFilterPriv : TInputFilter {
    TInputFilterOptions opts{};
    int index = 0;
    AVFilterContext* filter = nullptr;
    char* linklabel = nullptr;
    AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
    AVMediaType type_src = AVMEDIA_TYPE_UNKNOWN;
    int bound = 0;

    // Current parameters.
    int format = -1;
    int width = 0, height = 0;
    AVRational sample_aspect_ratio{0, 1};
    int color_space = AVCOL_SPC_UNSPECIFIED;
    int color_range = AVCOL_RANGE_UNSPECIFIED;
    int sample_rate = 0;
    AVChannelLayout ch_layout{};
    AVRational time_base{0, 1};

    // Frames held back until the graph can be configured.
    std::deque<ffh::FramePtr> frame_queue;
    AVBufferRef* hw_frames_ctx = nullptr;

    int displaymatrix_present = 0;
    int displaymatrix_applied = 0;
    int32_t displaymatrix[9] = {};
    // The display matrix of the source stream (5.1's decoders do not put it
    // on frames): a frame without a matrix of its own has this one.
    int stream_matrix_present = 0;
    int32_t stream_matrix[9] = {};

    TSub2Video sub2video;
};

struct TOutputFilterPriv : TOutputFilter {
    int index = 0;
    void* log_parent = nullptr;
    char log_name[64] = {};
    AVFilterContext* filter = nullptr;

    // Wanted output (-1 / unspecified: any).
    int format = -1;
    int width = 0, height = 0;
    int sample_rate = 0;
    AVChannelLayout ch_layout{};
    int color_space = AVCOL_SPC_UNSPECIFIED;
    int color_range = AVCOL_RANGE_UNSPECIFIED;

    AVRational tb_out{0, 0};
    int tb_out_locked = 0;
    AVRational sample_aspect_ratio{0, 1};

    AVDictionary* sws_opts = nullptr;
    AVDictionary* swr_opts = nullptr;

    // Lists from the encoder when no single value was asked (empty: none).
    std::vector<int> formats;
    std::vector<AVChannelLayout> ch_layouts;
    std::vector<int> sample_rates;

    AVRational enc_timebase{0, 0};
    int64_t trim_start_us = kNoPTS;
    int64_t trim_duration_us = INT64_MAX;
    int64_t ts_offset = 0;
    int64_t next_pts = 0;
    TFPSConvContext fps;
    unsigned flags = 0;
    // A frame passed this output (the parameters-only frame at the end is
    // sent only to an output that never had one).
    int got_frame = 0;
};

struct TFilterGraphPriv : TFilterGraph {
    char log_name[64] = {};
    int is_simple = 0;
    int is_meta = 0;
    int have_sources = 0;
    int disable_conversions = 0;
    int nb_outputs_done = 0;
    char* graph_desc = nullptr;
    char* nb_threads = nullptr;
    AVFrame* frame = nullptr;     // run-time commands
    AVFrame* frame_enc = nullptr; // output to the encoders
    Scheduler* sch = nullptr;
    unsigned sch_idx = 0;
    std::mutex command_lock; // serialises fg_send_command
};

inline TFilterGraphPriv* fgp_from_fg(TFilterGraph* fg) {
    return static_cast<TFilterGraphPriv*>(fg);
}
inline TInputFilterPriv* ifp_from_ifilter(TInputFilter* ifilter) {
    return static_cast<TInputFilterPriv*>(ifilter);
}
inline TOutputFilterPriv* ofp_from_ofilter(TOutputFilter* ofilter) {
    return static_cast<TOutputFilterPriv*>(ofilter);
}

// State of one run of a graph's thread.
struct TFilterGraphThread {
    AVFilterGraph* graph = nullptr;
    AVFrame* frame = nullptr;
    unsigned next_in = 0;
    std::vector<uint8_t> eof_in;
    std::vector<uint8_t> eof_out;
    // Frames (and end markers) that arrived for an input other than the one
    // the graph asked for, in arrival order per input. The graph gets them
    // only when it asks for that input, so what it is fed does not depend on
    // how the upstream threads interleave.
    std::vector<std::deque<ffh::FramePtr>> ahead;
    // The scheduler has delivered the end of every input: only `ahead` is
    // left to feed.
    bool inputs_done = false;
};

// --- Set-up (FFmpegFilter.cpp) --------------------------------------------------

// (Re)builds the FFmpeg graph of fg on its thread.
int configure_filtergraph(TFilterGraph* fg, TFilterGraphThread* fgt);
// Forgets every source and sink and frees the FFmpeg graph.
void cleanup_filtergraph(TFilterGraph* fg, TFilterGraphThread* fgt);
// Every input knows its format.
bool ifilter_has_all_input_formats(TFilterGraph* fg);
// The matrix that applies to a frame of this input: the frame's own, else
// the stream's; null when none.
const int32_t* frame_display_matrix(const TInputFilterPriv* ifp, const AVFrame* frame);
// Binds an input to a producer node (the common end of the binding
// operations once the options are filled): marks it bound and connects src
// to the input. Subtitle sources get their canvas.
int ifilter_bind_source(TInputFilterPriv* ifp, SchedulerNode src);

// Resolves the "/key=file" entries of a graph description (see the head of
// this file); *out is the text to parse. 0 or an error (logged against
// logctx).
int graph_load_file_options(const char* desc, std::string* out, void* logctx);
// The whole content of a file read through FFmpeg's I/O (*data freed with
// av_free). 0 or an error.
int read_file_bytes(const char* filename, uint8_t** data, size_t* size, void* logctx);

// --- The graph thread (FFmpegFilterThread.cpp) ----------------------------------

int filter_thread(void* arg);
// Pushes the frames waiting in an input's queue (subtitles to the canvas).
int sub2video_frame(TInputFilterPriv* ifp, AVFrame* frame, bool buffer);
void sub2video_prepare(TInputFilterPriv* ifp);
// Moves a frame into the input's buffer source: timestamps to the input's
// time base, the applied matrix removed, the filter's wall-clock probe.
int ifilter_push_frame(TInputFilterPriv* ifp, AVFrame* frame, int flags);

// The exact output timestamp of a frame rescaled to tb (offset in
// microseconds); the frame's pts and time base become tb's.
double adjust_frame_pts_to_encoder_tb(TBaseFFmpeg* job, void* logctx, AVFrame* frame, AVRational tb, int64_t offset_us);
// The rate-conversion decision of a video output.
void video_sync_process(TOutputFilterPriv* ofp, AVFrame* frame, int64_t* nb_frames, int64_t* nb_frames_prev);
