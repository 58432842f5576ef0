// Private records of the output side: the muxer of an output file and the
// muxer's record of each output stream, shared by the output set-up
// (FFmpegMuxInit), the encoders (FFmpegEnc) and the muxer (FFmpegMux).
//
// Private header of the pipeline units: pulls in FFmpeg's headers.
#pragma once

#include "engine/FFmpegHeaderPriv.h"

#include <atomic>
#include <cstdint>

struct SyncQueue;

// The muxer's stream record; the public TOutputStream comes first, so a
// TOutputStream* of this unit converts to a TMuxStream*.
struct TMuxStream {
    TOutputStream ost;

    char log_name[32];

    AVBSFContext* bsf_ctx;
    AVPacket* bsf_pkt;
    AVPacket* pkt;

    TEncStats stats;

    int sch_idx;     // muxer stream in the scheduler, -1: none
    int sch_idx_enc; // encoder node, -1: none
    int sch_idx_src; // the source node's index (demuxer stream or decoder)

    int sq_idx_mux; // index in the muxer's packet sync queue, -1: none

    int64_t max_frames;
    int64_t ts_copy_start; // microseconds
    int64_t last_mux_dts;  // stream time base
    int64_t stream_duration;
    AVRational stream_duration_tb;
    int64_t ts_rescale_delta_last;
    uint64_t data_size_mux;

    int copy_initial_nonkeyframes;
    int copy_prior_start;
    int streamcopy_started;
    int ts_drop;

    char* apad;
};

// The muxer of one output file; the public TOutputFile comes first.
struct TMuxer {
    TOutputFile of;

    char log_name[32];

    AVFormatContext* fc;

    Scheduler* sch;
    unsigned sch_idx;

    int* sch_stream_idx;
    int nb_sch_stream_idx;

    AVDictionary* opts;
    AVDictionary* enc_opts_used;

    int64_t limit_filesize;
    std::atomic<int64_t> last_filesize;
    int header_written;

    SyncQueue* sq_mux;
    AVPacket* sq_pkt;

    TBaseFFmpeg* owner;

    // The engine's own: the file this parse created itself (a regular file
    // through the file protocol); only such a file is removed when it ends
    // up empty.
    char* created_path;
};

inline TMuxStream* ms_from_ost(TOutputStream* ost) {
    return reinterpret_cast<TMuxStream*>(ost);
}
inline TMuxer* mux_from_of(TOutputFile* of) {
    return reinterpret_cast<TMuxer*>(of);
}

// --- Muxer (FFmpegMux) ------------------------------------------------------

// The muxer thread body and its init callback (header) for sch_add_mux.
int muxer_thread(void* arg);
int mux_check_init(void* arg);
// The job's SDP writer (sch_set_sdp_writer).
int print_sdp(void* job, const char* filename);
// Frees one output stream's record and everything it owns.
void ost_free(TOutputStream** post);
// The path of a local regular file that `url` names through the file
// protocol ("file:" prefix or no protocol at all); empty otherwise.
std::string LocalFilePath(const char* url);

// --- Output set-up (FFmpegMuxInit) ----------------------------------------

// Opens the output's file for writing (the muxer does it just before the
// header); records the path when this call created the file.
int of_open_output_io(TMuxer* mux);

// The job's encoder statistics files are closed and freed.
void of_enc_stats_close(TBaseFFmpeg& job);
