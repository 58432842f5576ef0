// The transcoder's command-line front end: its option table, the per-file
// option record (OptionsContext) with the helpers that pick a per-stream
// value for one stream, the top-level parse that opens every input, output
// and loopback decoder of a task's command line, the help, the time-offset
// passes over the inputs, and the handlers of the function rows.
//
// Private header of the pipeline units (it pulls in FFmpeg's headers through
// engine/CmdUtils.h): never include it from a header the windows see.
//
// Options contexts:
//   - File groups are applied to an OptionsContext (one per file, discarded
//     once the file is opened).
//   - The global group is applied to a TGlobalOptions record: a
//     TDefaultOptions head (so the common help option finds this dialect's
//     default help and the job as owner) followed by the job and its
//     scheduler. Global value rows write straight into the job's fields.
//   Every handler reaches the job through the head's Owner (JobOf).
//
// The units that open files are called through TParseHooks: inputs, outputs,
// loopback decoders and filter graphs. Until those units are built the
// default hooks fail with a clear error; tests install scripted ones.
#pragma once

#include "engine/CmdUtils.h"
#include "transcoder/FFmpegHeader.h"
#include "transcoder/FFmpegHeaderPriv.h"

#include <climits>
#include <cstdint>
#include <vector>

// --- Records written by -map --------------------------------------------------

enum ViewSpecifierType : int {
    VIEW_SPECIFIER_TYPE_NONE = 0,
    VIEW_SPECIFIER_TYPE_IDX = 1,
    VIEW_SPECIFIER_TYPE_ID = 2,
    VIEW_SPECIFIER_TYPE_POS = 3,
    VIEW_SPECIFIER_TYPE_ALL = 4,
};

struct ViewSpecifier {
    ViewSpecifierType type;
    unsigned val; // index or id; positions: 1 left, 2 right
};

struct StreamMap {
    int disabled; // removed by a later negative map
    int file_index;
    int stream_index;
    char* linklabel; // output label of a complex graph, null for input maps
    ViewSpecifier vs;
};

// --- The per-file option record -------------------------------------------------

struct OptionsContext {
    TDefaultOptions opts;
    OptionGroup* g;

    // input/output options
    int64_t start_time;
    int64_t start_time_eof;
    int seek_timestamp;
    const char* format;

    SpecifierOptList codec_names;
    SpecifierOptList audio_ch_layouts;
    SpecifierOptList audio_channels;
    SpecifierOptList audio_sample_rate;
    SpecifierOptList frame_rates;
    SpecifierOptList max_frame_rates;
    SpecifierOptList frame_sizes;
    SpecifierOptList frame_pix_fmts;

    // input options
    int64_t input_ts_offset;
    int loop;
    int rate_emu;
    float readrate;
    double readrate_initial_burst;
    int accurate_seek;
    int thread_queue_size;
    int input_sync_ref;
    int find_stream_info;

    SpecifierOptList ts_scale;
    SpecifierOptList dump_attachment;
    SpecifierOptList hwaccels;
    SpecifierOptList hwaccel_devices;
    SpecifierOptList hwaccel_output_formats;
    SpecifierOptList autorotate;
    SpecifierOptList apply_cropping;

    // output options
    StreamMap* stream_maps;
    int nb_stream_maps;
    const char** attachments;
    int nb_attachments;

    int chapters_input_file;

    int64_t recording_time;
    int64_t stop_time;
    int64_t limit_filesize;
    float mux_preload;
    float mux_max_delay;
    float shortest_buf_duration;
    int shortest;
    int bitexact;

    int video_disable;
    int audio_disable;
    int subtitle_disable;
    int data_disable;

    // key = output stream index, value = stream id
    AVDictionary* streamid;

    SpecifierOptList metadata;
    SpecifierOptList max_frames;
    SpecifierOptList bitstream_filters;
    SpecifierOptList codec_tags;
    SpecifierOptList sample_fmts;
    SpecifierOptList qscale;
    SpecifierOptList forced_key_frames;
    SpecifierOptList fps_mode;
    SpecifierOptList force_fps;
    SpecifierOptList frame_aspect_ratios;
    SpecifierOptList display_rotations;
    SpecifierOptList display_hflips;
    SpecifierOptList display_vflips;
    SpecifierOptList rc_overrides;
    SpecifierOptList intra_matrices;
    SpecifierOptList inter_matrices;
    SpecifierOptList chroma_intra_matrices;
    SpecifierOptList top_field_first;
    SpecifierOptList metadata_map;
    SpecifierOptList presets;
    SpecifierOptList copy_initial_nonkeyframes;
    SpecifierOptList copy_prior_start;
    SpecifierOptList filters;
    SpecifierOptList filter_scripts;
    SpecifierOptList reinit_filters;
    SpecifierOptList fix_sub_duration;
    SpecifierOptList fix_sub_duration_heartbeat;
    SpecifierOptList canvas_sizes;
    SpecifierOptList pass;
    SpecifierOptList passlogfiles;
    SpecifierOptList max_muxing_queue_size;
    SpecifierOptList muxing_queue_data_threshold;
    SpecifierOptList guess_layout_max;
    SpecifierOptList apad;
    SpecifierOptList discard;
    SpecifierOptList disposition;
    SpecifierOptList program;
    SpecifierOptList stream_groups;
    SpecifierOptList time_bases;
    SpecifierOptList enc_time_bases;
    SpecifierOptList autoscale;
    SpecifierOptList bits_per_raw_sample;
    SpecifierOptList enc_stats_pre;
    SpecifierOptList enc_stats_post;
    SpecifierOptList mux_stats;
    SpecifierOptList enc_stats_pre_fmt;
    SpecifierOptList enc_stats_post_fmt;
    SpecifierOptList mux_stats_fmt;
};

// The options context of the global group.
struct TGlobalOptions {
    TDefaultOptions opts;
    TBaseFFmpeg* job;
    Scheduler* sch;
};

// The job behind an options context (per-file or global); null when the
// context has no job as owner.
TBaseFFmpeg* JobOf(void* optctx);

// --- The units that open files --------------------------------------------------

struct TParseHooks {
    // Opens input / output file `arg` with the file's options. 0 or an error.
    int (*ifile_open)(TBaseFFmpeg& job, const OptionsContext* o, const char* arg, Scheduler* sch);
    int (*of_open)(TBaseFFmpeg& job, const OptionsContext* o, const char* arg, Scheduler* sch);
    // Creates a loopback decoder of encoded output stream `arg`.
    int (*dec_create)(TBaseFFmpeg& job, const OptionsContext* o, const char* arg, Scheduler* sch);
    // A complex filter graph from `graph_desc` (the hook takes the text,
    // freed with av_free, whatever the result).
    int (*fg_create)(TBaseFFmpeg& job, char* graph_desc, Scheduler* sch);
    // Binds the unbound inputs and outputs of the complex graphs.
    int (*fg_finalise_bindings)(TBaseFFmpeg& job);
};

// The hooks new parses use.
const TParseHooks& CurrentParseHooks();
// Installs hooks (null: the built-in ones); returns the previous ones.
const TParseHooks* SetParseHooks(const TParseHooks* hooks);

// --- The table and the parse ------------------------------------------------------

// The transcoder's rows in table order (their destinations are bound to a job
// by BindTranscoderOptions).
void AppendTranscoderOptions(std::vector<TOptionDef>& rows);
// Points the global value rows of the job's table at the job's fields.
void BindTranscoderOptions(TBaseFFmpeg& job);

int ffmpeg_parse_options(TBaseFFmpeg& job, int argc, char** argv, Scheduler* sch);

using TOpenFileFunc = int (*)(TBaseFFmpeg& job, const OptionsContext* o, const char* arg, Scheduler* sch);
int open_files(TBaseFFmpeg& job, OptionGroupList* l, const char* inout, TOpenFileFunc open_file, Scheduler* sch);

void init_options(TBaseFFmpeg& job, OptionsContext* o);
void uninit_options(TBaseFFmpeg& job, OptionsContext* o);

int opt_match_per_stream(void* logctx, TOptionType type, const SpecifierOptList* sol, AVFormatContext* fc,
                         AVStream* st);
void opt_match_per_stream_str(void* logctx, const SpecifierOptList* sol, AVFormatContext* fc, AVStream* st,
                              const char** out);
void opt_match_per_stream_int(void* logctx, const SpecifierOptList* sol, AVFormatContext* fc, AVStream* st, int* out);
void opt_match_per_stream_int64(void* logctx, const SpecifierOptList* sol, AVFormatContext* fc, AVStream* st,
                                int64_t* out);
void opt_match_per_stream_dbl(void* logctx, const SpecifierOptList* sol, AVFormatContext* fc, AVStream* st,
                              double* out);
const char* opt_match_per_type_str(const SpecifierOptList* sol, char mediatype);

void show_usage();
void show_help_default(TObject* owner, const char* opt, const char* arg);

void correct_input_start_times(TBaseFFmpeg& job);
int apply_sync_offsets(TBaseFFmpeg& job);

// --- Shared operations of the handlers ----------------------------------------------

int parse_and_set_vsync(TBaseFFmpeg& job, const char* arg, int* vsync_var, int file_idx, int st_idx, int is_global);
int view_specifier_parse(const char** pspec, ViewSpecifier* vs);
// FFmpeg 5.1 has no multiview decoding: every decoder gives the base view
// only. True for the specifiers that name it (none, vidx:0).
bool view_specifier_is_base(const ViewSpecifier& vs);
// 0 for the base view; any other view logs an error that names the missing
// facility (text: the specifier as typed, where: what it belongs to) and
// gives AVERROR(ENOSYS).
int view_specifier_refuse(const ViewSpecifier& vs, const char* text, const char* where);
// Refuses (as above) a view specifier in an input link label of a graph
// description ("[0:v:view:1]", "[dec:0:vpos:left]"); 0 when there is none.
// Labels inside quotes are left alone; a label that names no input stream
// is for the graph's own binding to judge.
int graph_refuse_view_labels(const char* desc);
int find_codec(TBaseFFmpeg& job, const char* name, AVMediaType type, int encoder, const AVCodec** codec);
int assert_file_overwrite(TBaseFFmpeg& job, const char* filename);
// The URL of a file name as the command line means it: "-" is the standard
// input (an input) or output (an output, -progress), the rest is left as it
// is. The newer libraries read an input "-" through "fd:"; FFmpeg 5.1 has no
// fd: protocol, so both sides use "pipe:", which reads stdin when opened for
// reading and writes stdout when opened for writing. The one place that
// maps "-".
const char* StdioURL(const char* filename);
int opt_default_new(OptionsContext* o, const char* opt, const char* arg);
// The creation_time value -timestamp writes: ISO 8601 local time with its
// numeric offset, a form FFmpeg's muxers parse.
std::string RecordingTimestampText(int64_t unix_seconds);
