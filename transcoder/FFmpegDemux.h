// The input side of a job: input files and their streams (FFmpegDemux.cpp)
// and the demuxer thread of each file (FFmpegDemuxThread.cpp).
//
// ifile_open turns one "-i" group into an open input: format (the
// program's own formats first, engine/FFUtils), options, the program's own
// URL protocols (engine/AddedProtocols), probing with the job's
// OnBeforeFindStreamInfo, the start seek, a demuxer node of the scheduler
// and one input stream per container stream. Streams become used when
// outputs and filter graphs bind them (ist_output_add, ist_filter_add),
// which creates their decoders (engine/FFmpegDec).
//
// The demuxer thread reads packets, repairs and offsets their timestamps,
// runs the bitstream filters, paces reading (-re, -readrate, the job's
// frame-rate emulation switch), loops (-stream_loop) and hands every packet
// to the scheduler. The job's read clock is stamped before every blocking
// call; a read that the job's read time-out aborts ends the job as a failure
// ("Reading input timed out"), not as a normal end of the file.
//
// FFmpeg 5.1: AVStream has no AVOptions, so "-discard" is evaluated with a
// table of our own; the display matrix of -display_rotation/-display_hflip/
// -display_vflip goes to the stream's side data (5.1's codec parameters have
// none) and reaches the decoder through TDecoderOpts; container cropping
// does not exist; a fixed table names the field-coded codecs; the codec
// frame rate is the stream's average frame rate, else its real base rate.
//
// -dump_attachment: a name taken from the attachment's own "filename" tag is
// reduced to its last path component and refused when empty, "." or "..";
// an existing file is overwritten only as -y / -n say.
//
// Threads: the parse thread opens and binds; the demuxer thread owns the
// format context and the reading state while the scheduler runs; the job's
// frame-rate emulation switch writes the pacing fields (atomics) from the
// caller's thread. Private header of the pipeline units.
#pragma once

#include "transcoder/FFmpegHeaderPriv.h"
#include "transcoder/FFmpegInternal.h"
#include "transcoder/FFmpegOpt.h"

#include <atomic>
#include <string>

struct TDemuxStream : TInputStream {
    char log_name[32] = {};
    int sch_idx_stream = -1;
    int sch_idx_dec = -1;
    double ts_scale = 1.0;
    int decoding_needed = 0; // 1: for an output stream, 2: for a filter
    int discard = 1;         // not used by any output
    int finished = 0;
    int streamcopy_needed = 0;
    int have_sub2video = 0;
    int reinit_filters = -1;
    int autorotate = 1;
    int apply_cropping = 1;
    int wrap_correction_done = 0;
    int saw_first_ts = 0;
    int64_t first_dts = AV_NOPTS_VALUE;
    int64_t next_dts = AV_NOPTS_VALUE;
    std::atomic<int64_t> dts{AV_NOPTS_VALUE}; // read by the frame-rate emulation switch
    const AVCodecDescriptor* codec_desc = nullptr;
    AVDictionary* decoder_opts = nullptr;
    TDecoderOpts dec_opts;
    char dec_name[16] = {};
    AVFrame* decoded_params = nullptr;
    AVBSFContext* bsf = nullptr;
    uint64_t nb_packets = 0;
    uint64_t data_size = 0;

    // The stream's display matrix for the decoder (5.1: stream side data).
    int have_display_matrix = 0;
    int32_t display_matrix[9] = {};
};

struct TDemuxer : TInputFile {
    char log_name[32] = {};
    int64_t wallclock_start = 0;
    int64_t ts_offset_discont = 0;
    int64_t last_ts = AV_NOPTS_VALUE;
    int64_t recording_time = INT64_MAX;
    int accurate_seek = 0;
    int loop = 0;
    int have_audio_dec = 0;
    Timestamp duration{0, {1, 1}};
    Timestamp min_pts{AV_NOPTS_VALUE, {1, 1}};
    Timestamp max_pts{AV_NOPTS_VALUE, {1, 1}};
    int nb_streams_warn = 0;
    std::atomic<float> readrate{0.0f}; // written by the frame-rate emulation switch
    double readrate_initial_burst = 0.0;
    Scheduler* sch = nullptr;
    AVPacket* pkt_heartbeat = nullptr;
    int read_started = 0;
    int nb_streams_used = 0;
    int nb_streams_finished = 0;
    std::atomic<int> rate_emu{0};
    std::atomic<int64_t> rate_emu_origin{AV_NOPTS_VALUE};
    TBaseFFmpeg* owner = nullptr;

    // The I/O context of a URL the program serves itself (null otherwise),
    // released after the format context.
    AVIOContext* added_pb = nullptr;

    // The frame-data records of the packets read (made by the demuxer thread,
    // released by whichever stage lets a packet go last, usually the muxer):
    // reused, not allocated here and freed on another thread for every
    // packet. Freed once the file is closed and every record came back.
    AVBufferPool* fd_pool = nullptr;
};

inline TDemuxer* demuxer_from_ifile(TInputFile* f) {
    return static_cast<TDemuxer*>(f);
}
inline TDemuxStream* ds_from_ist(TInputStream* ist) {
    return static_cast<TDemuxStream*>(ist);
}

// The demuxer thread (registered by ifile_open).
int input_thread(void* arg);
// The input's statistics at verbose level (ifile_close, once reading started).
void demux_final_stats(TDemuxer* d);

// The job's frame-rate emulation switch over its demuxers.
void ifile_set_rate_emulation(TBaseFFmpeg& job, bool on);

// -discard values: "none", "default", "noref", "bidir", "nointra", "nokey",
// "all", numbers and expressions of them. 0 or a negative error.
int parse_discard(const char* text, int* discard);

// True for the codecs whose frames may be coded as two fields (the parser's
// repeat count then counts fields).
bool codec_is_field_coded(AVCodecID id);

// The file name -dump_attachment writes for an attachment: `name` when the
// user gave one, else the last path component of the attachment's
// "filename" tag; "" when there is no usable name.
std::string attachment_file_name(const char* user_name, const char* tag_name);
