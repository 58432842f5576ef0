// Private records of the output side: the muxer of an output file and the
// muxer's record of each output stream, shared by the output set-up
// (FFmpegMuxInit), the encoders (FFmpegEnc) and the muxer (FFmpegMux).
//
// Private header of the pipeline units: pulls in FFmpeg's headers.
#pragma once

#include "transcoder/FFmpegHeaderPriv.h"

extern "C" {
#include <libavutil/intreadwrite.h>
}

#include <atomic>
#include <cstdint>

struct SyncQueue;

// The constants of a -force_key_frames expression, in
// TKeyframeForceCtx::expr_const_values.
enum : int { FKF_N = 0, FKF_N_FORCED, FKF_PREV_FORCED_N, FKF_PREV_FORCED_T, FKF_T };
// TKeyframeForceCtx::type_: key frames where the source has them.
constexpr int KF_FORCE_SOURCE = 1;

// The special numerators of -enc_time_base.
constexpr int ENC_TIME_BASE_DEMUX = -1;
constexpr int ENC_TIME_BASE_FILTER = -2;

// The muxer's record of an output stream.
struct TMuxStream : TOutputStream {
    char log_name[32] = {0};

    AVBSFContext* bsf_ctx = nullptr;
    AVPacket* bsf_pkt = nullptr;
    AVPacket* pkt = nullptr;

    TEncStats stats; // -stats_mux_pre

    int sch_idx = -1;     // muxer stream in the scheduler, -1: none
    int sch_idx_enc = -1; // encoder node, -1: none
    int sch_idx_src = -1; // the source node's index (demuxer stream or decoder)

    int sq_idx_mux = -1; // index in the muxer's packet sync queue, -1: none

    int64_t max_frames = INT64_MAX;
    int64_t ts_copy_start = 0;     // microseconds
    int64_t last_mux_dts = kNoPTS; // stream time base
    int64_t stream_duration = 0;
    AVRational stream_duration_tb{0, 0};
    int64_t ts_rescale_delta_last = 0;
    uint64_t data_size_mux = 0;

    int copy_initial_nonkeyframes = 0;
    int copy_prior_start = -1;
    int streamcopy_started = 0;
    int ts_drop = 0;

    char* apad = nullptr;

    // Two-pass log of an encoder that takes its statistics from the program
    // (not libx264, which opens its own "stats" file): read (pass 2) or
    // created (pass 1) when the encoder opens, so that a pass-2 task added
    // together with its pass-1 task reads the log that pass 1 wrote.
    char* pass_logfile = nullptr;
};

// The muxer of one output file.
struct TMuxer : TOutputFile {
    char log_name[32] = {0};

    AVFormatContext* fc = nullptr;

    Scheduler* sch = nullptr;
    unsigned sch_idx = 0;

    int* sch_stream_idx = nullptr;
    int nb_sch_stream_idx = 0;

    AVDictionary* opts = nullptr;
    AVDictionary* enc_opts_used = nullptr;

    int64_t limit_filesize = INT64_MAX;
    std::atomic<int64_t> last_filesize{-1};
    int header_written = 0;

    SyncQueue* sq_mux = nullptr;
    AVPacket* sq_pkt = nullptr;

    TBaseFFmpeg* owner = nullptr;

    // The file this muxer created itself (a regular local file that did not
    // exist before); only such a file is removed when it ends up empty.
    char* created_path = nullptr;
    // A stopped task wrote no packet into it: the file holds nothing
    // playable and is removed even though the muxer wrote its header.
    bool remove_created = false;
};

inline TMuxStream* ms_from_ost(TOutputStream* ost) {
    return static_cast<TMuxStream*>(ost);
}
inline TMuxer* mux_from_of(TOutputFile* of) {
    return static_cast<TMuxer*>(of);
}

// --- Encoders (FFmpegEnc) ----------------------------------------------------

// Whether the frame becomes a forced key frame (advances the state).
int forced_kf_apply(TOutputStream* ost, TKeyframeForceCtx* kf, const AVFrame* frame);

// --- Muxer (FFmpegMux) ------------------------------------------------------

// The muxer thread body and its init callback (header) for sch_add_mux.
int muxer_thread(void* arg);
// One step of the muxer's loop, on the muxer thread or, for a job that only
// copies, on its demuxer's thread (sch_mux_set_direct): the packet (consumed)
// or the end (null) of a muxer stream, or with stream_idx -1 the end of every
// stream. 0; AVERROR_EOF with *stream_eof set when the stream wants no more
// packets; AVERROR_EOF alone when the muxer is done; another error ends it.
int mux_step(void* arg, int stream_idx, AVPacket* pkt, int* stream_eof);
int mux_check_init(void* arg);
// The job's SDP writer in the scheduler's form (sch_set_sdp_writer).
int SdpWriter(void* job, const char* filename);
// Frees one output stream's record and everything it owns.
void ost_free(TOutputStream** post);
// Reads the pass-2 statistics and creates the pass-1 log of a stream that
// has them (just before its encoder opens); 0 or an error.
int ost_open_pass_log(TOutputStream* ost);
// The path of a local regular file that `url` names through the file
// protocol ("file:" prefix or no protocol at all); empty otherwise.
std::string LocalFilePath(const char* url);

// --- Output set-up (FFmpegMuxInit) ----------------------------------------

// How an output stream is connected to its source. The output set-up calls
// these; tests replace them to feed streams from nodes of their own.
struct TOutputSourceBindings {
    int (*ist_output_add)(TInputStream* ist, TOutputStream* ost);
    int (*init_simple_filtergraph)(TBaseFFmpeg& job, TInputStream* ist, TOutputStream* ost, char* graph_desc,
                                   Scheduler* sch, unsigned sched_idx_enc, const TOutputFilterOptions* opts);
    int (*ofilter_bind_ost)(TBaseFFmpeg& job, TOutputFilter* ofilter, TOutputStream* ost, unsigned sched_idx_enc,
                            const TOutputFilterOptions* opts);
};
const TOutputSourceBindings& CurrentOutputSourceBindings();
// Installs bindings (null: the real ones); returns the previous ones.
const TOutputSourceBindings* SetOutputSourceBindings(const TOutputSourceBindings* b);

// Opens the output's file for writing (the muxer does it just before the
// header); records the path when this call created the file.
int of_open_output_io(TMuxer* mux);
