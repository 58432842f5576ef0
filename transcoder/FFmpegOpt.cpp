// The transcoder's option table, the per-file option record and the parse of
// a task's command line. The handlers of the function rows are at the end.
#include "transcoder/FFmpegOpt.h"

#include "engine/FFChecked.h"
#include "engine/FFEntryPoints.h"
#include "engine/FFHandles.h"
#include "engine/FFLog.h"
#include "transcoder/FFmpegHW.h"
#include "engine/FFmpegSched.h"
#include "engine/OptCommon.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <utility>

namespace {

// --- Small helpers -------------------------------------------------------------

void JobLog(TBaseFFmpeg* job, TLogLevel level, const std::string& text) {
    // Texts sent through this helper carry the job and end without a newline, while the LogFmt
    // calls in this file end their text with one and pass a context or null in place of the job.
    FFLogWorker.Log(job, level, text);
}

// The arguments are taken by value, so string literals and arrays decay to plain pointers before
// they reach plat::Format. The format follows printf rules: an int64_t needs PRId64 and a
// std::string must be passed as c_str().
template <class... A> std::string Fmt(const char* fmt, A... args) {
    return plat::Format(fmt, args...);
}

// A broken invariant throws instead of ending the process, so the catch blocks of open_files and
// ffmpeg_parse_options still release the option records on the way out.
[[noreturn]] void UnitAssertFailed(int line) {
    throw plat::Exception(plat::Format("Assertion failure (%s, line %d)", "FFmpegOpt", line));
}
// The check does not depend on NDEBUG, so it stays active in release builds. The do/while wrapper
// makes it one statement that can stand in an unbraced if, and __LINE__ expands where the macro is
// used, so the message points at the failing check.
#define OPT_ASSERT(c)                                                                                                  \
    do {                                                                                                               \
        if (!(c)) UnitAssertFailed(__LINE__);                                                                          \
    } while (0)

// Unchecked cast, valid for handlers whose row has OPT_PERFILE, because those are called with an
// OptionsContext. Global rows are parsed with a TGlobalOptions, so a handler that calls this must
// not be put into a row without OPT_PERFILE.
OptionsContext* FileContext(void* optctx) {
    return static_cast<OptionsContext*>(optctx);
}

// --- Default hooks: the pipeline units ------------------------------------------

int ComplexGraphCreate(TBaseFFmpeg& job, char* graph_desc, Scheduler* sch) {
    // Adapts fg_create, which takes one argument more, to the three-argument form of the hook; the
    // extra argument is passed as null.
    return fg_create(job, nullptr, graph_desc, sch);
}

// The initialisers are positional, so their order must follow the members of TParseHooks: input
// opener, output opener, loopback decoder, complex graph, final binding.
const TParseHooks kDefaultHooks = {ifile_open, of_open, dec_create, ComplexGraphCreate, fg_finalise_bindings};
// Null stands for kDefaultHooks. The pointer is atomic because a parse on one thread may read it
// while another thread installs other hooks.
std::atomic<const TParseHooks*> g_hooks{nullptr};

} // namespace

// The pointer is loaded once into a local. Testing the global and then reading it again could meet
// a null that SetParseHooks stored in between.
const TParseHooks& CurrentParseHooks() {
    const TParseHooks* h = g_hooks.load();
    return h ? *h : kDefaultHooks;
}

// Only the pointer is stored, so the installed table must outlive every parse that can use it. The
// result is never null: with nothing installed the address of the defaults comes back, and it can
// be handed to a later call to restore the earlier state.
const TParseHooks* SetParseHooks(const TParseHooks* hooks) {
    const TParseHooks* old = g_hooks.exchange(hooks);
    return old ? old : &kDefaultHooks;
}

// Works for both kinds of context, the per-file and the global one, because it reads either
// through its leading TDefaultOptions; opts must therefore stay the first member of both. The
// dynamic_cast gives null when the owner is some other object, and a null context gives null as
// well.
TBaseFFmpeg* OptJobOf(void* optctx) {
    if (!optctx) return nullptr;
    return dynamic_cast<TBaseFFmpeg*>(static_cast<TDefaultOptions*>(optctx)->Owner);
}

// --- Handlers (defined below) ------------------------------------------------------

namespace {
// The table below needs these names before their bodies appear. The parameters are the context,
// the option name as it was written (with its specifier, such as "qscale:a") and the value; a
// negative result is an error and stops the parse.
int opt_map(void*, const char*, const char*);
int opt_recording_timestamp(void*, const char*, const char*);
int opt_data_frames(void*, const char*, const char*);
int opt_video_frames(void*, const char*, const char*);
int opt_audio_frames(void*, const char*, const char*);
int opt_video_codec(void*, const char*, const char*);
int opt_audio_codec(void*, const char*, const char*);
int opt_subtitle_codec(void*, const char*, const char*);
int opt_data_codec(void*, const char*, const char*);
int opt_video_filters(void*, const char*, const char*);
int opt_audio_filters(void*, const char*, const char*);
int opt_old2new(void*, const char*, const char*);
int opt_audio_qscale(void*, const char*, const char*);
int opt_qscale(void*, const char*, const char*);
int opt_bitrate(void*, const char*, const char*);
int opt_profile(void*, const char*, const char*);
int opt_timecode(void*, const char*, const char*);
int opt_streamid(void*, const char*, const char*);
int opt_target(void*, const char*, const char*);
int opt_attach(void*, const char*, const char*);
int opt_preset(void*, const char*, const char*);
int opt_filter_complex(void*, const char*, const char*);
int opt_filter_complex_script(void*, const char*, const char*);
int opt_filter_threads(void*, const char*, const char*);
int opt_stats_period(void*, const char*, const char*);
int opt_abort_on(void*, const char*, const char*);
int opt_progress(void*, const char*, const char*);
int opt_vstats(void*, const char*, const char*);
int opt_vstats_file(void*, const char*, const char*);
int opt_sdp_file(void*, const char*, const char*);
int show_hwaccels(void*, const char*, const char*);
int opt_qsv_device(void*, const char*, const char*);
int opt_init_hw_device(void*, const char*, const char*);
int opt_filter_hw_device(void*, const char*, const char*);
int opt_vsync(void*, const char*, const char*);
int opt_deprecated_no_effect(void*, const char*, const char*);
int opt_video_hook_bits_pixel(void*, const char*, const char*);
int opt_stream_group(void*, const char*, const char*);
} // namespace

// --- The option table ---------------------------------------------------------------

namespace {

// Byte offset inside the per-file record. The parser and uninit_options add it to the address of
// an OptionsContext, so one constant table serves any number of records.
#define OFFSET(x) offsetof(OptionsContext, x)
#define OFF(x)                                                                                                         \
    { .off = OFFSET(x) }
// Function rows keep their handler in the same union member u that other rows use for an offset or
// a pointer. The row's type and flags tell which of them may be read.
#define FN(f)                                                                                                          \
    { .func_arg = f }
// Marks a global value row. Its null destination must be replaced by BindTranscoderOptions before
// the parse, otherwise the parser has no field to write to.
#define NODST                                                                                                          \
    { .dst_ptr = nullptr }

// OPT_FLAG_OFFSET in these three sets tells BindTranscoderOptions to leave the row alone and
// uninit_options to treat u.off as a place in the record. A row that has an OFF value but lacks
// the flag would be bound as a global one, and its memory would not be freed.
constexpr int SPEC = OPT_FLAG_OFFSET | OPT_FLAG_SPEC | OPT_PERFILE; // plain-specifier list
constexpr int PSPEC = SPEC | OPT_FLAG_PERSTREAM;                    // per-stream list
constexpr int POFF = OPT_FLAG_OFFSET | OPT_PERFILE;                 // per-file value
constexpr int IN = OPT_INPUT, OUT = OPT_OUTPUT, DEC = OPT_DECODER;
constexpr int EXP = OPT_EXPERT, VID = OPT_VIDEO, AUD = OPT_AUDIO, SUB = OPT_SUBTITLE, DAT = OPT_DATA;
constexpr int FARG = OPT_FUNC_ARG;

// Alternative names of an option, without the dash. The lists must end in null because
// opt_match_per_stream walks them to that mark when it builds the names for its warning.
constexpr const char* alt_codec[] = {"c", "acodec", "vcodec", "scodec", "dcodec", nullptr};
constexpr const char* alt_pre[] = {"apre", "vpre", "spre", nullptr};
constexpr const char* alt_frames[] = {"aframes", "vframes", "dframes", nullptr};
constexpr const char* alt_tag[] = {"atag", "vtag", "stag", nullptr};
constexpr const char* alt_qscale[] = {"q", nullptr};
constexpr const char* alt_filter[] = {"af", "vf", nullptr};
constexpr const char* alt_channel_layout[] = {"ch_layout", nullptr};

// Goes together with OPT_HAS_ALT in the flags, as CANON goes with OPT_HAS_CANON. Readers test the
// flag before they touch u1, so a row that sets one without the other would be ignored or misread.
#define ALT(a)                                                                                                         \
    { .names_alt = a }
#define CANON(c)                                                                                                       \
    { .name_canon = c }

// Rows name only the members they need; the others are zero.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
// Global value rows carry no destination here: BindTranscoderOptions points
// them at the fields of one job.
constexpr TOptionDef kRows[] = {
    {.name = "f",
     .type_ = OPT_TYPE_STRING,
     .flags = POFF | IN | OUT | EXP,
     .u = OFF(format),
     .help = "force container format (auto-detected otherwise)",
     .argname = "fmt"},
    {.name = "y", .type_ = OPT_TYPE_BOOL, .flags = 0, .u = NODST, .help = "overwrite output files"},
    {.name = "n", .type_ = OPT_TYPE_BOOL, .flags = 0, .u = NODST, .help = "never overwrite output files"},
    {.name = "ignore_unknown", .type_ = OPT_TYPE_BOOL, .flags = EXP, .u = NODST, .help = "ignore unknown stream types"},
    {.name = "copy_unknown", .type_ = OPT_TYPE_BOOL, .flags = EXP, .u = NODST, .help = "copy unknown stream types"},
    {.name = "recast_media",
     .type_ = OPT_TYPE_BOOL,
     .flags = EXP,
     .u = NODST,
     .help = "allow recasting stream type in order to force a decoder of different media type"},
    {.name = "c",
     .type_ = OPT_TYPE_STRING,
     .flags = PSPEC | IN | OUT | DEC | OPT_HAS_CANON,
     .u = OFF(codec_names),
     .help = "select encoder/decoder ('copy' to copy stream without reencoding)",
     .argname = "codec",
     .u1 = CANON("codec")},
    {.name = "codec",
     .type_ = OPT_TYPE_STRING,
     .flags = PSPEC | IN | OUT | DEC | OPT_EXPERT | OPT_HAS_ALT,
     .u = OFF(codec_names),
     .help = "alias for -c (select encoder/decoder)",
     .argname = "codec",
     .u1 = ALT(alt_codec)},
    {.name = "pre",
     .type_ = OPT_TYPE_STRING,
     .flags = PSPEC | OUT | EXP | OPT_HAS_ALT,
     .u = OFF(presets),
     .help = "preset name",
     .argname = "preset",
     .u1 = ALT(alt_pre)},
    {.name = "map",
     .type_ = OPT_TYPE_FUNC,
     .flags = FARG | OPT_PERFILE | OUT | EXP,
     .u = FN(opt_map),
     .help = "set input stream mapping",
     .argname = "[-]input_file_id[:stream_specifier][,sync_file_id[:stream_specifier]]"},
    {.name = "map_metadata",
     .type_ = OPT_TYPE_STRING,
     .flags = SPEC | OUT | EXP,
     .u = OFF(metadata_map),
     .help = "set metadata information of outfile from infile",
     .argname = "outfile[,metadata]:infile[,metadata]"},
    {.name = "map_chapters",
     .type_ = OPT_TYPE_INT,
     .flags = POFF | OUT | EXP,
     .u = OFF(chapters_input_file),
     .help = "set chapters mapping",
     .argname = "input_file_index"},
    {.name = "t",
     .type_ = OPT_TYPE_TIME,
     .flags = POFF | IN | OUT,
     .u = OFF(recording_time),
     .help = "stop transcoding after the given duration",
     .argname = "duration"},
    {.name = "to",
     .type_ = OPT_TYPE_TIME,
     .flags = POFF | IN | OUT,
     .u = OFF(stop_time),
     .help = "stop transcoding after the given position",
     .argname = "time_stop"},
    {.name = "fs",
     .type_ = OPT_TYPE_INT64,
     .flags = POFF | OUT | EXP,
     .u = OFF(limit_filesize),
     .help = "set the limit file size in bytes",
     .argname = "limit_size"},
    {.name = "ss",
     .type_ = OPT_TYPE_TIME,
     .flags = POFF | IN | OUT,
     .u = OFF(start_time),
     .help = "start transcoding at the given position",
     .argname = "time_off"},
    {.name = "sseof",
     .type_ = OPT_TYPE_TIME,
     .flags = POFF | IN | EXP,
     .u = OFF(start_time_eof),
     .help = "set the start time offset relative to EOF",
     .argname = "time_off"},
    {.name = "seek_timestamp",
     .type_ = OPT_TYPE_INT,
     .flags = POFF | IN | EXP,
     .u = OFF(seek_timestamp),
     .help = "with -ss, seek to a timestamp instead of a position"},
    {.name = "accurate_seek",
     .type_ = OPT_TYPE_BOOL,
     .flags = POFF | IN | EXP,
     .u = OFF(accurate_seek),
     .help = "enable/disable accurate seeking with -ss"},
    {.name = "isync",
     .type_ = OPT_TYPE_INT,
     .flags = POFF | IN | EXP,
     .u = OFF(input_sync_ref),
     .help = "indicate the input index for sync reference",
     .argname = "sync ref"},
    {.name = "itsoffset",
     .type_ = OPT_TYPE_TIME,
     .flags = POFF | IN | EXP,
     .u = OFF(input_ts_offset),
     .help = "set the input ts offset",
     .argname = "time_off"},
    {.name = "itsscale",
     .type_ = OPT_TYPE_DOUBLE,
     .flags = PSPEC | IN | EXP,
     .u = OFF(ts_scale),
     .help = "set the input ts scale",
     .argname = "scale"},
    {.name = "timestamp",
     .type_ = OPT_TYPE_FUNC,
     .flags = FARG | OPT_PERFILE | OUT,
     .u = FN(opt_recording_timestamp),
     .help = "set the recording timestamp ('now' to set the current time)",
     .argname = "time"},
    {.name = "metadata",
     .type_ = OPT_TYPE_STRING,
     .flags = SPEC | OUT,
     .u = OFF(metadata),
     .help = "add metadata",
     .argname = "key=value"},
    {.name = "program",
     .type_ = OPT_TYPE_STRING,
     .flags = SPEC | OUT | EXP,
     .u = OFF(program),
     .help = "add program with specified streams",
     .argname = "title=string:st=number..."},
    // A function row: the value is checked and then refused, because the
    // libraries in use have no stream groups (the list stays empty).
    {.name = "stream_group",
     .type_ = OPT_TYPE_FUNC,
     .flags = FARG | OPT_PERFILE | OUT | EXP,
     .u = FN(opt_stream_group),
     .help = "add a stream group (not available with the FFmpeg libraries in use)",
     .argname = "type=TYPE[:key=value]..."},
    {.name = "dframes",
     .type_ = OPT_TYPE_FUNC,
     .flags = FARG | OPT_PERFILE | OUT | EXP | DAT | OPT_HAS_CANON,
     .u = FN(opt_data_frames),
     .help = "set the number of data frames to output",
     .argname = "number",
     .u1 = CANON("frames")},
    {.name = "progress",
     .type_ = OPT_TYPE_FUNC,
     .flags = FARG | EXP,
     .u = FN(opt_progress),
     .help = "write program-readable progress information",
     .argname = "url"},
    {.name = "dump", .type_ = OPT_TYPE_BOOL, .flags = EXP, .u = NODST, .help = "dump each input packet"},
    {.name = "hex",
     .type_ = OPT_TYPE_BOOL,
     .flags = EXP,
     .u = NODST,
     .help = "when dumping packets, also dump the payload"},
    {.name = "re",
     .type_ = OPT_TYPE_BOOL,
     .flags = POFF | IN | EXP,
     .u = OFF(rate_emu),
     .help = "read input at native frame rate; equivalent to -readrate 1"},
    {.name = "readrate",
     .type_ = OPT_TYPE_FLOAT,
     .flags = POFF | IN | EXP,
     .u = OFF(readrate),
     .help = "read input at specified rate",
     .argname = "speed"},
    {.name = "readrate_initial_burst",
     .type_ = OPT_TYPE_DOUBLE,
     .flags = POFF | IN | EXP,
     .u = OFF(readrate_initial_burst),
     .help = "the initial amount of input to read at full speed before pacing",
     .argname = "seconds"},
    {.name = "target",
     .type_ = OPT_TYPE_FUNC,
     .flags = FARG | OPT_PERFILE | OUT | EXP,
     .u = FN(opt_target),
     .help = "specify target file type (\"vcd\", \"svcd\", \"dvd\", \"dv\" or \"dv50\" with optional prefixes "
             "\"pal-\", \"ntsc-\" or \"film-\")",
     .argname = "type"},
    {.name = "frame_drop_threshold",
     .type_ = OPT_TYPE_FLOAT,
     .flags = EXP,
     .u = NODST,
     .help = "frame drop threshold",
     .argname = ""},
    {.name = "copyts", .type_ = OPT_TYPE_BOOL, .flags = EXP, .u = NODST, .help = "copy timestamps"},
    {.name = "start_at_zero",
     .type_ = OPT_TYPE_BOOL,
     .flags = EXP,
     .u = NODST,
     .help = "shift input timestamps to start at 0 when using copyts"},
    {.name = "copytb",
     .type_ = OPT_TYPE_INT,
     .flags = EXP,
     .u = NODST,
     .help = "copy input stream time base when stream copying",
     .argname = "mode"},
    {.name = "shortest",
     .type_ = OPT_TYPE_BOOL,
     .flags = POFF | OUT | EXP,
     .u = OFF(shortest),
     .help = "finish encoding within shortest input"},
    {.name = "shortest_buf_duration",
     .type_ = OPT_TYPE_FLOAT,
     .flags = POFF | OUT | EXP,
     .u = OFF(shortest_buf_duration),
     .help = "maximum buffering duration (in seconds) for the -shortest option"},
    {.name = "bitexact",
     .type_ = OPT_TYPE_BOOL,
     .flags = POFF | IN | OUT | EXP,
     .u = OFF(bitexact),
     .help = "bitexact mode"},
    {.name = "dts_delta_threshold",
     .type_ = OPT_TYPE_FLOAT,
     .flags = EXP,
     .u = NODST,
     .help = "timestamp discontinuity delta threshold",
     .argname = "threshold"},
    {.name = "dts_error_threshold",
     .type_ = OPT_TYPE_FLOAT,
     .flags = EXP,
     .u = NODST,
     .help = "timestamp error delta threshold",
     .argname = "threshold"},
    {.name = "xerror", .type_ = OPT_TYPE_BOOL, .flags = EXP, .u = NODST, .help = "exit on error", .argname = "error"},
    {.name = "abort_on",
     .type_ = OPT_TYPE_FUNC,
     .flags = FARG | EXP,
     .u = FN(opt_abort_on),
     .help = "abort on the specified condition flags",
     .argname = "flags"},
    {.name = "copyinkf",
     .type_ = OPT_TYPE_BOOL,
     .flags = PSPEC | OUT | EXP,
     .u = OFF(copy_initial_nonkeyframes),
     .help = "copy initial non-keyframes"},
    {.name = "copypriorss",
     .type_ = OPT_TYPE_INT,
     .flags = PSPEC | OUT | EXP,
     .u = OFF(copy_prior_start),
     .help = "copy or discard frames before start time"},
    {.name = "frames",
     .type_ = OPT_TYPE_INT64,
     .flags = PSPEC | OUT | EXP | OPT_HAS_ALT,
     .u = OFF(max_frames),
     .help = "set the number of frames to output",
     .argname = "number",
     .u1 = ALT(alt_frames)},
    {.name = "tag",
     .type_ = OPT_TYPE_STRING,
     .flags = PSPEC | IN | OUT | EXP | OPT_HAS_ALT,
     .u = OFF(codec_tags),
     .help = "force codec tag/fourcc",
     .argname = "fourcc/tag",
     .u1 = ALT(alt_tag)},
    {.name = "q",
     .type_ = OPT_TYPE_DOUBLE,
     .flags = PSPEC | OUT | OPT_HAS_CANON,
     .u = OFF(qscale),
     .help = "use fixed quality scale (VBR)",
     .argname = "q",
     .u1 = CANON("qscale")},
    {.name = "qscale",
     .type_ = OPT_TYPE_FUNC,
     .flags = FARG | OPT_PERFILE | OUT | EXP | OPT_HAS_ALT,
     .u = FN(opt_qscale),
     .help = "use fixed quality scale (VBR)",
     .argname = "q",
     .u1 = ALT(alt_qscale)},
    {.name = "profile",
     .type_ = OPT_TYPE_FUNC,
     .flags = FARG | OPT_PERFILE | OUT | EXP,
     .u = FN(opt_profile),
     .help = "set profile",
     .argname = "profile"},
    {.name = "filter",
     .type_ = OPT_TYPE_STRING,
     .flags = PSPEC | OUT | OPT_HAS_ALT,
     .u = OFF(filters),
     .help = "apply specified filters to audio/video",
     .argname = "filter_graph",
     .u1 = ALT(alt_filter)},
    {.name = "filter_threads",
     .type_ = OPT_TYPE_FUNC,
     .flags = FARG | EXP,
     .u = FN(opt_filter_threads),
     .help = "number of non-complex filter threads"},
    {.name = "filter_script",
     .type_ = OPT_TYPE_STRING,
     .flags = PSPEC | OUT | EXP,
     .u = OFF(filter_scripts),
     .help = "deprecated, use -/filter",
     .argname = "filename"},
    {.name = "reinit_filter",
     .type_ = OPT_TYPE_INT,
     .flags = PSPEC | IN | EXP,
     .u = OFF(reinit_filters),
     .help = "reinit filtergraph on input parameter changes",
     .argname = ""},
    {.name = "filter_complex",
     .type_ = OPT_TYPE_FUNC,
     .flags = FARG | EXP,
     .u = FN(opt_filter_complex),
     .help = "create a complex filtergraph",
     .argname = "graph_description"},
    {.name = "filter_complex_threads",
     .type_ = OPT_TYPE_INT,
     .flags = EXP,
     .u = NODST,
     .help = "number of threads for -filter_complex"},
    {.name = "lavfi",
     .type_ = OPT_TYPE_FUNC,
     .flags = FARG | EXP,
     .u = FN(opt_filter_complex),
     .help = "create a complex filtergraph",
     .argname = "graph_description"},
    {.name = "filter_complex_script",
     .type_ = OPT_TYPE_FUNC,
     .flags = FARG | EXP,
     .u = FN(opt_filter_complex_script),
     .help = "deprecated, use -/filter_complex instead",
     .argname = "filename"},
    {.name = "auto_conversion_filters",
     .type_ = OPT_TYPE_BOOL,
     .flags = EXP,
     .u = NODST,
     .help = "enable automatic conversion filters globally"},
    {.name = "stats", .type_ = OPT_TYPE_BOOL, .flags = 0, .u = NODST, .help = "print progress report during encoding"},
    {.name = "stats_period",
     .type_ = OPT_TYPE_FUNC,
     .flags = FARG | EXP,
     .u = FN(opt_stats_period),
     .help = "set the period at which ffmpeg updates stats and -progress output",
     .argname = "time"},
    {.name = "attach",
     .type_ = OPT_TYPE_FUNC,
     .flags = FARG | OPT_PERFILE | OUT | EXP,
     .u = FN(opt_attach),
     .help = "add an attachment to the output file",
     .argname = "filename"},
    {.name = "dump_attachment",
     .type_ = OPT_TYPE_STRING,
     .flags = SPEC | IN | EXP,
     .u = OFF(dump_attachment),
     .help = "extract an attachment into a file",
     .argname = "filename"},
    {.name = "stream_loop",
     .type_ = OPT_TYPE_INT,
     .flags = POFF | IN | EXP,
     .u = OFF(loop),
     .help = "set number of times input stream shall be looped",
     .argname = "loop count"},
    {.name = "debug_ts", .type_ = OPT_TYPE_BOOL, .flags = EXP, .u = NODST, .help = "print timestamp debugging info"},
    {.name = "max_error_rate",
     .type_ = OPT_TYPE_FLOAT,
     .flags = EXP,
     .u = NODST,
     .help = "ratio of decoding errors (0.0: no errors, 1.0: 100% errors) above which ffmpeg returns an error "
             "instead of success.",
     .argname = "maximum error rate"},
    {.name = "discard",
     .type_ = OPT_TYPE_STRING,
     .flags = PSPEC | IN | EXP,
     .u = OFF(discard),
     .help = "discard",
     .argname = ""},
    {.name = "disposition",
     .type_ = OPT_TYPE_STRING,
     .flags = PSPEC | OUT | EXP,
     .u = OFF(disposition),
     .help = "disposition",
     .argname = ""},
    {.name = "thread_queue_size",
     .type_ = OPT_TYPE_INT,
     .flags = POFF | IN | OUT | EXP,
     .u = OFF(thread_queue_size),
     .help = "set the maximum number of queued packets from the demuxer"},
    {.name = "find_stream_info",
     .type_ = OPT_TYPE_BOOL,
     .flags = POFF | IN | EXP,
     .u = OFF(find_stream_info),
     .help = "read and decode the streams to fill missing information with heuristics"},
    {.name = "bits_per_raw_sample",
     .type_ = OPT_TYPE_INT,
     .flags = PSPEC | OUT | EXP,
     .u = OFF(bits_per_raw_sample),
     .help = "set the number of bits per raw sample",
     .argname = "number"},
    {.name = "stats_enc_pre",
     .type_ = OPT_TYPE_STRING,
     .flags = PSPEC | OUT | EXP,
     .u = OFF(enc_stats_pre),
     .help = "write encoding stats before encoding"},
    {.name = "stats_enc_post",
     .type_ = OPT_TYPE_STRING,
     .flags = PSPEC | OUT | EXP,
     .u = OFF(enc_stats_post),
     .help = "write encoding stats after encoding"},
    {.name = "stats_mux_pre",
     .type_ = OPT_TYPE_STRING,
     .flags = PSPEC | OUT | EXP,
     .u = OFF(mux_stats),
     .help = "write packets stats before muxing"},
    {.name = "stats_enc_pre_fmt",
     .type_ = OPT_TYPE_STRING,
     .flags = PSPEC | OUT | EXP,
     .u = OFF(enc_stats_pre_fmt),
     .help = "format of the stats written with -stats_enc_pre"},
    {.name = "stats_enc_post_fmt",
     .type_ = OPT_TYPE_STRING,
     .flags = PSPEC | OUT | EXP,
     .u = OFF(enc_stats_post_fmt),
     .help = "format of the stats written with -stats_enc_post"},
    {.name = "stats_mux_pre_fmt",
     .type_ = OPT_TYPE_STRING,
     .flags = PSPEC | OUT | EXP,
     .u = OFF(mux_stats_fmt),
     .help = "format of the stats written with -stats_mux_pre"},

    // video options
    {.name = "vframes",
     .type_ = OPT_TYPE_FUNC,
     .flags = FARG | OPT_PERFILE | OUT | VID | OPT_HAS_CANON,
     .u = FN(opt_video_frames),
     .help = "set the number of video frames to output",
     .argname = "number",
     .u1 = CANON("frames")},
    {.name = "r",
     .type_ = OPT_TYPE_STRING,
     .flags = PSPEC | IN | OUT | VID,
     .u = OFF(frame_rates),
     .help = "override input framerate/convert to given output framerate (Hz value, fraction or abbreviation)",
     .argname = "rate"},
    {.name = "fpsmax",
     .type_ = OPT_TYPE_STRING,
     .flags = PSPEC | OUT | VID | EXP,
     .u = OFF(max_frame_rates),
     .help = "set max frame rate (Hz value, fraction or abbreviation)",
     .argname = "rate"},
    {.name = "s",
     .type_ = OPT_TYPE_STRING,
     .flags = PSPEC | IN | OUT | VID,
     .u = OFF(frame_sizes),
     .help = "set frame size (WxH or abbreviation)",
     .argname = "size"},
    {.name = "aspect",
     .type_ = OPT_TYPE_STRING,
     .flags = PSPEC | OUT | VID,
     .u = OFF(frame_aspect_ratios),
     .help = "set aspect ratio (4:3, 16:9 or 1.3333, 1.7777)",
     .argname = "aspect"},
    {.name = "pix_fmt",
     .type_ = OPT_TYPE_STRING,
     .flags = PSPEC | IN | OUT | VID | EXP,
     .u = OFF(frame_pix_fmts),
     .help = "set pixel format",
     .argname = "format"},
    {.name = "display_rotation",
     .type_ = OPT_TYPE_DOUBLE,
     .flags = PSPEC | IN | VID | EXP,
     .u = OFF(display_rotations),
     .help = "set pure counter-clockwise rotation in degrees for stream(s)",
     .argname = "angle"},
    {.name = "display_hflip",
     .type_ = OPT_TYPE_BOOL,
     .flags = PSPEC | IN | VID | EXP,
     .u = OFF(display_hflips),
     .help = "set display horizontal flip for stream(s) (overrides any display rotation if it is not set)"},
    {.name = "display_vflip",
     .type_ = OPT_TYPE_BOOL,
     .flags = PSPEC | IN | VID | EXP,
     .u = OFF(display_vflips),
     .help = "set display vertical flip for stream(s) (overrides any display rotation if it is not set)"},
    {.name = "vn",
     .type_ = OPT_TYPE_BOOL,
     .flags = POFF | IN | OUT | VID,
     .u = OFF(video_disable),
     .help = "disable video"},
    {.name = "rc_override",
     .type_ = OPT_TYPE_STRING,
     .flags = PSPEC | OUT | VID | EXP,
     .u = OFF(rc_overrides),
     .help = "rate control override for specific intervals",
     .argname = "override"},
    {.name = "vcodec",
     .type_ = OPT_TYPE_FUNC,
     .flags = FARG | OPT_PERFILE | IN | OUT | VID | OPT_HAS_CANON,
     .u = FN(opt_video_codec),
     .help = "alias for -c:v (select encoder/decoder for video streams)",
     .argname = "codec",
     .u1 = CANON("codec")},
    {.name = "timecode",
     .type_ = OPT_TYPE_FUNC,
     .flags = FARG | OPT_PERFILE | OUT | VID | EXP,
     .u = FN(opt_timecode),
     .help = "set initial TimeCode value.",
     .argname = "hh:mm:ss[:;.]ff"},
    {.name = "pass",
     .type_ = OPT_TYPE_INT,
     .flags = PSPEC | OUT | VID,
     .u = OFF(pass),
     .help = "select the pass number (1 to 3)",
     .argname = "n"},
    {.name = "passlogfile",
     .type_ = OPT_TYPE_STRING,
     .flags = PSPEC | OUT | VID | EXP,
     .u = OFF(passlogfiles),
     .help = "select two pass log file name prefix",
     .argname = "prefix"},
    {.name = "vstats",
     .type_ = OPT_TYPE_FUNC,
     .flags = VID | EXP,
     .u = FN(opt_vstats),
     .help = "dump video coding statistics to file"},
    {.name = "vstats_file",
     .type_ = OPT_TYPE_FUNC,
     .flags = FARG | VID | EXP,
     .u = FN(opt_vstats_file),
     .help = "dump video coding statistics to file",
     .argname = "file"},
    {.name = "vstats_version",
     .type_ = OPT_TYPE_INT,
     .flags = VID | EXP,
     .u = NODST,
     .help = "Version of the vstats format to use."},
    {.name = "vf",
     .type_ = OPT_TYPE_FUNC,
     .flags = FARG | OPT_PERFILE | OUT | VID | OPT_HAS_CANON,
     .u = FN(opt_video_filters),
     .help = "alias for -filter:v (apply filters to video streams)",
     .argname = "filter_graph",
     .u1 = CANON("filter")},
    {.name = "intra_matrix",
     .type_ = OPT_TYPE_STRING,
     .flags = PSPEC | OUT | VID | EXP,
     .u = OFF(intra_matrices),
     .help = "specify intra matrix coeffs",
     .argname = "matrix"},
    {.name = "inter_matrix",
     .type_ = OPT_TYPE_STRING,
     .flags = PSPEC | OUT | VID | EXP,
     .u = OFF(inter_matrices),
     .help = "specify inter matrix coeffs",
     .argname = "matrix"},
    {.name = "chroma_intra_matrix",
     .type_ = OPT_TYPE_STRING,
     .flags = PSPEC | OUT | VID | EXP,
     .u = OFF(chroma_intra_matrices),
     .help = "specify intra matrix coeffs",
     .argname = "matrix"},
    {.name = "vtag",
     .type_ = OPT_TYPE_FUNC,
     .flags = FARG | OPT_PERFILE | IN | OUT | VID | EXP | OPT_HAS_CANON,
     .u = FN(opt_old2new),
     .help = "force video tag/fourcc",
     .argname = "fourcc/tag",
     .u1 = CANON("tag")},
    {.name = "fps_mode",
     .type_ = OPT_TYPE_STRING,
     .flags = PSPEC | OUT | VID | EXP,
     .u = OFF(fps_mode),
     .help = "set framerate mode for matching video streams; overrides vsync"},
    {.name = "force_fps",
     .type_ = OPT_TYPE_BOOL,
     .flags = PSPEC | OUT | VID | EXP,
     .u = OFF(force_fps),
     .help = "force the selected framerate, disable the best supported framerate selection"},
    {.name = "streamid",
     .type_ = OPT_TYPE_FUNC,
     .flags = FARG | OPT_PERFILE | OUT | EXP,
     .u = FN(opt_streamid),
     .help = "set the value of an outfile streamid",
     .argname = "streamIndex:value"},
    {.name = "force_key_frames",
     .type_ = OPT_TYPE_STRING,
     .flags = PSPEC | OUT | VID | EXP,
     .u = OFF(forced_key_frames),
     .help = "force key frames at specified timestamps",
     .argname = "timestamps"},
    {.name = "b",
     .type_ = OPT_TYPE_FUNC,
     .flags = FARG | OPT_PERFILE | OUT | VID,
     .u = FN(opt_bitrate),
     .help = "video bitrate (please use -b:v)",
     .argname = "bitrate"},
    {.name = "hwaccel",
     .type_ = OPT_TYPE_STRING,
     .flags = PSPEC | IN | VID | EXP,
     .u = OFF(hwaccels),
     .help = "use HW accelerated decoding",
     .argname = "hwaccel name"},
    {.name = "hwaccel_device",
     .type_ = OPT_TYPE_STRING,
     .flags = PSPEC | IN | VID | EXP,
     .u = OFF(hwaccel_devices),
     .help = "select a device for HW acceleration",
     .argname = "devicename"},
    {.name = "hwaccel_output_format",
     .type_ = OPT_TYPE_STRING,
     .flags = PSPEC | IN | VID | EXP,
     .u = OFF(hwaccel_output_formats),
     .help = "select output format used with HW accelerated decoding",
     .argname = "format"},
    {.name = "hwaccels",
     .type_ = OPT_TYPE_FUNC,
     .flags = OPT_EXIT | VID | EXP,
     .u = FN(show_hwaccels),
     .help = "show available HW acceleration methods"},
    {.name = "autorotate",
     .type_ = OPT_TYPE_BOOL,
     .flags = PSPEC | IN | VID | EXP,
     .u = OFF(autorotate),
     .help = "automatically insert correct rotate filters"},
    {.name = "autoscale",
     .type_ = OPT_TYPE_BOOL,
     .flags = PSPEC | OUT | VID | EXP,
     .u = OFF(autoscale),
     .help = "automatically insert a scale filter at the end of the filter graph"},
    {.name = "apply_cropping",
     .type_ = OPT_TYPE_STRING,
     .flags = PSPEC | IN | VID | EXP,
     .u = OFF(apply_cropping),
     .help = "select the cropping to apply (none, all, codec or container)",
     .argname = "source"},
    {.name = "fix_sub_duration_heartbeat",
     .type_ = OPT_TYPE_BOOL,
     .flags = PSPEC | OUT | VID | EXP,
     .u = OFF(fix_sub_duration_heartbeat),
     .help = "set this video output stream to be a heartbeat stream for fix_sub_duration, according to which "
             "subtitles should be split at random access points"},

    // audio options
    {.name = "aframes",
     .type_ = OPT_TYPE_FUNC,
     .flags = FARG | OPT_PERFILE | OUT | AUD | OPT_HAS_CANON,
     .u = FN(opt_audio_frames),
     .help = "set the number of audio frames to output",
     .argname = "number",
     .u1 = CANON("frames")},
    {.name = "aq",
     .type_ = OPT_TYPE_FUNC,
     .flags = FARG | OPT_PERFILE | OUT | AUD,
     .u = FN(opt_audio_qscale),
     .help = "set audio quality (codec-specific)",
     .argname = "quality"},
    {.name = "ar",
     .type_ = OPT_TYPE_INT,
     .flags = PSPEC | IN | OUT | AUD,
     .u = OFF(audio_sample_rate),
     .help = "set audio sampling rate (in Hz)",
     .argname = "rate"},
    {.name = "ac",
     .type_ = OPT_TYPE_INT,
     .flags = PSPEC | IN | OUT | AUD,
     .u = OFF(audio_channels),
     .help = "set number of audio channels",
     .argname = "channels"},
    {.name = "an",
     .type_ = OPT_TYPE_BOOL,
     .flags = POFF | IN | OUT | AUD,
     .u = OFF(audio_disable),
     .help = "disable audio"},
    {.name = "acodec",
     .type_ = OPT_TYPE_FUNC,
     .flags = FARG | OPT_PERFILE | IN | OUT | AUD | OPT_HAS_CANON,
     .u = FN(opt_audio_codec),
     .help = "alias for -c:a (select encoder/decoder for audio streams)",
     .argname = "codec",
     .u1 = CANON("codec")},
    {.name = "ab",
     .type_ = OPT_TYPE_FUNC,
     .flags = FARG | OPT_PERFILE | OUT | AUD,
     .u = FN(opt_bitrate),
     .help = "alias for -b:a (select bitrate for audio streams)",
     .argname = "bitrate"},
    {.name = "apad",
     .type_ = OPT_TYPE_STRING,
     .flags = PSPEC | OUT | AUD | EXP,
     .u = OFF(apad),
     .help = "audio pad",
     .argname = ""},
    {.name = "atag",
     .type_ = OPT_TYPE_FUNC,
     .flags = FARG | OPT_PERFILE | OUT | AUD | EXP | OPT_HAS_CANON,
     .u = FN(opt_old2new),
     .help = "force audio tag/fourcc",
     .argname = "fourcc/tag",
     .u1 = CANON("tag")},
    {.name = "sample_fmt",
     .type_ = OPT_TYPE_STRING,
     .flags = PSPEC | IN | OUT | AUD | EXP,
     .u = OFF(sample_fmts),
     .help = "set sample format",
     .argname = "format"},
    {.name = "channel_layout",
     .type_ = OPT_TYPE_STRING,
     .flags = PSPEC | IN | OUT | AUD | EXP | OPT_HAS_ALT,
     .u = OFF(audio_ch_layouts),
     .help = "set channel layout",
     .argname = "layout",
     .u1 = ALT(alt_channel_layout)},
    {.name = "ch_layout",
     .type_ = OPT_TYPE_STRING,
     .flags = PSPEC | IN | OUT | AUD | EXP | OPT_HAS_CANON,
     .u = OFF(audio_ch_layouts),
     .help = "set channel layout",
     .argname = "layout",
     .u1 = CANON("channel_layout")},
    {.name = "af",
     .type_ = OPT_TYPE_FUNC,
     .flags = FARG | OPT_PERFILE | OUT | AUD | OPT_HAS_CANON,
     .u = FN(opt_audio_filters),
     .help = "alias for -filter:a (apply filters to audio streams)",
     .argname = "filter_graph",
     .u1 = CANON("filter")},
    {.name = "guess_layout_max",
     .type_ = OPT_TYPE_INT,
     .flags = PSPEC | IN | AUD | EXP,
     .u = OFF(guess_layout_max),
     .help = "set the maximum number of channels to try to guess the channel layout"},

    // subtitle options
    {.name = "sn",
     .type_ = OPT_TYPE_BOOL,
     .flags = POFF | IN | OUT | SUB,
     .u = OFF(subtitle_disable),
     .help = "disable subtitle"},
    {.name = "scodec",
     .type_ = OPT_TYPE_FUNC,
     .flags = FARG | OPT_PERFILE | IN | OUT | SUB | OPT_HAS_CANON,
     .u = FN(opt_subtitle_codec),
     .help = "alias for -c:s (select encoder/decoder for subtitle streams)",
     .argname = "codec",
     .u1 = CANON("codec")},
    {.name = "stag",
     .type_ = OPT_TYPE_FUNC,
     .flags = FARG | OPT_PERFILE | OUT | SUB | EXP | OPT_HAS_CANON,
     .u = FN(opt_old2new),
     .help = "force subtitle tag/fourcc",
     .argname = "fourcc/tag",
     .u1 = CANON("tag")},
    {.name = "fix_sub_duration",
     .type_ = OPT_TYPE_BOOL,
     .flags = PSPEC | IN | SUB | EXP,
     .u = OFF(fix_sub_duration),
     .help = "fix subtitles duration"},
    {.name = "canvas_size",
     .type_ = OPT_TYPE_STRING,
     .flags = PSPEC | IN | SUB | EXP,
     .u = OFF(canvas_sizes),
     .help = "set canvas size (WxH or abbreviation)",
     .argname = "size"},

    // muxer options
    {.name = "muxdelay",
     .type_ = OPT_TYPE_FLOAT,
     .flags = POFF | OUT | EXP,
     .u = OFF(mux_max_delay),
     .help = "set the maximum demux-decode delay",
     .argname = "seconds"},
    {.name = "muxpreload",
     .type_ = OPT_TYPE_FLOAT,
     .flags = POFF | OUT | EXP,
     .u = OFF(mux_preload),
     .help = "set the initial demux-decode delay",
     .argname = "seconds"},
    {.name = "sdp_file",
     .type_ = OPT_TYPE_FUNC,
     .flags = FARG | OUT | EXP,
     .u = FN(opt_sdp_file),
     .help = "specify a file in which to print sdp information",
     .argname = "file"},
    {.name = "time_base",
     .type_ = OPT_TYPE_STRING,
     .flags = PSPEC | OUT | EXP,
     .u = OFF(time_bases),
     .help = "set the desired time base hint for output stream (1:24, 1:48000 or 0.04166, 2.0833e-5)",
     .argname = "ratio"},
    {.name = "enc_time_base",
     .type_ = OPT_TYPE_STRING,
     .flags = PSPEC | OUT | EXP,
     .u = OFF(enc_time_bases),
     .help = "set the desired time base for the encoder (1:24, 1:48000 or 0.04166, 2.0833e-5). two special "
             "values are defined - 0 = use frame rate (video) or sample rate (audio),-1 = match source time base",
     .argname = "ratio"},
    {.name = "bsf",
     .type_ = OPT_TYPE_STRING,
     .flags = PSPEC | IN | OUT | EXP,
     .u = OFF(bitstream_filters),
     .help = "A comma-separated list of bitstream filters",
     .argname = "bitstream_filters"},
    {.name = "apre",
     .type_ = OPT_TYPE_FUNC,
     .flags = FARG | OPT_PERFILE | OUT | AUD | EXP | OPT_HAS_CANON,
     .u = FN(opt_preset),
     .help = "set the audio options to the indicated preset",
     .argname = "preset",
     .u1 = CANON("pre")},
    {.name = "vpre",
     .type_ = OPT_TYPE_FUNC,
     .flags = FARG | OPT_PERFILE | OUT | VID | EXP | OPT_HAS_CANON,
     .u = FN(opt_preset),
     .help = "set the video options to the indicated preset",
     .argname = "preset",
     .u1 = CANON("pre")},
    {.name = "spre",
     .type_ = OPT_TYPE_FUNC,
     .flags = FARG | OPT_PERFILE | OUT | SUB | EXP | OPT_HAS_CANON,
     .u = FN(opt_preset),
     .help = "set the subtitle options to the indicated preset",
     .argname = "preset",
     .u1 = CANON("pre")},
    {.name = "fpre",
     .type_ = OPT_TYPE_FUNC,
     .flags = FARG | OPT_PERFILE | OUT | EXP | OPT_HAS_CANON,
     .u = FN(opt_preset),
     .help = "set options from indicated preset file",
     .argname = "filename",
     .u1 = CANON("pre")},
    {.name = "max_muxing_queue_size",
     .type_ = OPT_TYPE_INT,
     .flags = PSPEC | OUT | EXP,
     .u = OFF(max_muxing_queue_size),
     .help = "maximum number of packets that can be buffered while waiting for "
             "all streams to initialize",
     .argname = "packets"},
    {.name = "muxing_queue_data_threshold",
     .type_ = OPT_TYPE_INT,
     .flags = PSPEC | OUT | EXP,
     .u = OFF(muxing_queue_data_threshold),
     .help = "set the threshold after which max_muxing_queue_size is taken into account",
     .argname = "bytes"},

    // data codec support
    {.name = "dcodec",
     .type_ = OPT_TYPE_FUNC,
     .flags = FARG | OPT_PERFILE | IN | OUT | DAT | EXP | OPT_HAS_CANON,
     .u = FN(opt_data_codec),
     .help = "alias for -c:d (select encoder/decoder for data streams)",
     .argname = "codec",
     .u1 = CANON("codec")},
    {.name = "dn",
     .type_ = OPT_TYPE_BOOL,
     .flags = POFF | IN | OUT | DAT,
     .u = OFF(data_disable),
     .help = "disable data"},

    {.name = "qsv_device",
     .type_ = OPT_TYPE_FUNC,
     .flags = FARG | EXP,
     .u = FN(opt_qsv_device),
     .help = "set QSV hardware device (DirectX adapter index, DRM path or X11 display name)",
     .argname = "device"},
    {.name = "init_hw_device",
     .type_ = OPT_TYPE_FUNC,
     .flags = FARG | EXP,
     .u = FN(opt_init_hw_device),
     .help = "initialise hardware device",
     .argname = "args"},
    {.name = "filter_hw_device",
     .type_ = OPT_TYPE_FUNC,
     .flags = FARG | EXP,
     .u = FN(opt_filter_hw_device),
     .help = "set hardware device used when filtering",
     .argname = "device"},

    // deprecated options
    {.name = "adrift_threshold",
     .type_ = OPT_TYPE_FUNC,
     .flags = FARG | EXP,
     .u = FN(opt_deprecated_no_effect),
     .help = "deprecated, does nothing",
     .argname = "threshold"},
    {.name = "top",
     .type_ = OPT_TYPE_INT,
     .flags = PSPEC | IN | OUT | VID | EXP,
     .u = OFF(top_field_first),
     .help = "deprecated, use the setfield video filter",
     .argname = ""},
    {.name = "qphist",
     .type_ = OPT_TYPE_FUNC,
     .flags = VID | EXP,
     .u = FN(opt_deprecated_no_effect),
     .help = "deprecated, does nothing"},
    {.name = "vsync",
     .type_ = OPT_TYPE_FUNC,
     .flags = FARG | EXP,
     .u = FN(opt_vsync),
     .help = "set video sync method globally; deprecated, use -fps_mode",
     .argname = ""},

    // the program's own
    {.name = "VideoHookBitsPixel",
     .type_ = OPT_TYPE_FUNC,
     .flags = FARG | EXP | VID,
     .u = FN(opt_video_hook_bits_pixel),
     .help = "specifies the number of adjacent color bits on each plane needed to define a pixel. one of (8, 15[555, "
             "BI_RGB], 16[565, BI_BITFIELDS], 24, 32), default to 32",
     .argname = "bpp"},
};

#pragma GCC diagnostic pop

// Adding or dropping a row breaks the build until this number is changed too, so a row lost in an
// edit does not go unnoticed.
static_assert(std::size(kRows) == 156, "the transcoder has 156 rows");

// The job fields behind the global value rows.
struct TIntField {
    // Must equal the row's name letter for letter, since BindTranscoderOptions compares with
    // strcmp.
    const char* name;
    // A pointer to member names the field without naming a job, so one constant list can bind the
    // table of any job.
    int TBaseFFmpeg::*field;
};
// Floats have a list of their own because a pointer to member carries the field's type, and the
// parser writes through an untyped pointer: the field must have the type that the row declares.
struct TFloatField {
    const char* name;
    float TBaseFFmpeg::*field;
};
// Holds the global rows of type bool and int; a bool option is stored in an int field. A new
// global value row has to be entered here or in kFloatFields, because a row found in neither keeps
// its null destination.
const TIntField kIntFields[] = {
    {"y", &TBaseFFmpeg::Ffile_overwrite},
    {"n", &TBaseFFmpeg::Fno_file_overwrite},
    {"ignore_unknown", &TBaseFFmpeg::Fignore_unknown_streams},
    {"copy_unknown", &TBaseFFmpeg::Fcopy_unknown_streams},
    {"recast_media", &TBaseFFmpeg::Frecast_media},
    {"dump", &TBaseFFmpeg::Fdo_pkt_dump},
    {"hex", &TBaseFFmpeg::Fdo_hex_dump},
    {"copyts", &TBaseFFmpeg::Fcopy_ts},
    {"start_at_zero", &TBaseFFmpeg::Fstart_at_zero},
    {"copytb", &TBaseFFmpeg::Fcopy_tb},
    {"xerror", &TBaseFFmpeg::Fexit_on_error},
    {"filter_complex_threads", &TBaseFFmpeg::Ffilter_complex_nbthreads},
    {"auto_conversion_filters", &TBaseFFmpeg::Fauto_conversion_filters},
    {"stats", &TBaseFFmpeg::Fprint_stats},
    {"debug_ts", &TBaseFFmpeg::Fdebug_ts},
    {"vstats_version", &TBaseFFmpeg::Fvstats_version},
};
// Counterpart of kIntFields for the OPT_TYPE_FLOAT rows that have no per-file offset. Together the
// two lists cover the global value rows of kRows.
const TFloatField kFloatFields[] = {
    {"frame_drop_threshold", &TBaseFFmpeg::Fframe_drop_threshold},
    {"dts_delta_threshold", &TBaseFFmpeg::Fdts_delta_threshold},
    {"dts_error_threshold", &TBaseFFmpeg::Fdts_error_threshold},
    {"max_error_rate", &TBaseFFmpeg::Fmax_error_rate},
};

// How the command line is cut into files. An output has no introducing option: the bare argument
// itself ends its group, while "-i" ends an input group and "-dec" a decoder group. The flag
// limits which options may stand in the group.
const OptionGroupDef kGroups[] = {
    {"output url", nullptr, OPT_OUTPUT},
    {"input url", "i", OPT_INPUT},
    {"loopback decoder", "dec", OPT_DECODER},
};
// Indexes into octx.groups, which the split fills in the order of kGroups. Reordering one without
// the other would send input files to the output opener.
enum { GROUP_OUTFILE, GROUP_INFILE, GROUP_DECODER };

} // namespace

// The rows are copied and kRows stays constant, since binding later writes the addresses of one
// job into the copies. No end mark is added here, yet the loops over FOptionDef stop at a row with
// a null name, so the finished table needs one.
void AppendTranscoderOptions(std::vector<TOptionDef>& rows) {
    rows.insert(rows.end(), std::begin(kRows), std::end(kRows));
}

// Writes into the job's own table, so that table must not be shared between jobs: binding it for a
// second one would redirect the first job's options.
void BindTranscoderOptions(TBaseFFmpeg& job) {
    for (TOptionDef* po = job.FOptionDef; po && po->name; po++) {
        // Function rows hold a handler and offset rows an offset in the same union, and storing a
        // pointer would destroy either. For example "copyts" is bound to Fcopy_ts, while "t" (an
        // offset) and "map" (a function) are skipped.
        if (po->type_ == OPT_TYPE_FUNC || (po->flags & OPT_FLAG_OFFSET)) continue;
        // A row whose name is in neither list keeps the destination it came with, so rows added to
        // the table from elsewhere are left untouched.
        for (const TIntField& f : kIntFields)
            if (!std::strcmp(po->name, f.name)) po->u.dst_ptr = &(job.*f.field);
        for (const TFloatField& f : kFloatFields)
            if (!std::strcmp(po->name, f.name)) po->u.dst_ptr = &(job.*f.field);
    }
}

// --- The per-file record ---------------------------------------------------------------

void init_options(TBaseFFmpeg& job, OptionsContext* o) {
    // Clears the record without freeing anything, so it must be fresh or already released by
    // uninit_options. The zeroes also give empty lists and null strings, which uninit_options can
    // walk even if no option was ever parsed.
    std::memset(o, 0, sizeof(*o));
    // INT64_MAX means no limit for the stop position, the duration and the file size, so later
    // code can compare against them without a separate flag for "not given".
    o->stop_time = INT64_MAX;
    o->recording_time = INT64_MAX;
    o->limit_filesize = INT64_MAX;
    o->mux_max_delay = 0.7f;
    // AV_NOPTS_VALUE and not 0, because "-ss 0" is a value a user can give and has to differ from
    // an absent option.
    o->start_time = AV_NOPTS_VALUE;
    o->start_time_eof = AV_NOPTS_VALUE;
    // Means that -map_chapters was not given; it cannot be mistaken for the index of an existing
    // input.
    o->chapters_input_file = INT_MAX;
    // On unless the user turns it off, so the zero left by the memset would be the wrong default.
    // The same holds for find_stream_info below.
    o->accurate_seek = 1;
    o->thread_queue_size = 0;
    // No sync reference; apply_sync_offsets skips such an input. Zero would mean "sync to input
    // 0".
    o->input_sync_ref = -1;
    o->find_stream_info = 1;
    o->shortest_buf_duration = 10.0f;
    // Fills the header that the handlers and the logging rely on. OptJobOf finds the job through
    // Owner, so a record without it cannot be used for parsing.
    o->opts.av_class = HostObjectClass();
    o->opts.Owner = &job;
    o->opts.show_help_default = show_help_default;
}

// Frees what the parse stored in the record, guided by the option table itself, so a new string or
// list row needs no code here. Members filled by function rows have no offset row and are released
// by hand further down.
void uninit_options(TBaseFFmpeg& job, OptionsContext* o) {
    for (const TOptionDef* po = job.FOptionDef; po && po->name; po++) {
        if (!(po->flags & OPT_FLAG_OFFSET)) continue;
        // The same address the parser wrote to: the start of the record plus the row's offset.
        void* dst = reinterpret_cast<uint8_t*>(o) + po->u.off;
        if (po->flags & OPT_FLAG_SPEC) {
            auto* sol = static_cast<SpecifierOptList*>(dst);
            for (int i = 0; i < sol->nb_opt; i++) {
                SpecifierOpt* so = &sol->opt[i];
                // The specifier text belongs to the entry for any list. The parsed stream
                // specifier exists for per-stream lists alone, so a plain list such as metadata
                // must not run that step.
                FF_CHECKED(av_freep)(&so->specifier);
                if (po->flags & OPT_FLAG_PERSTREAM) stream_specifier_uninit(&so->stream_spec);
                // The value is a union, and only a string row has a pointer in it. Freeing it for
                // a number would treat the number as an address.
                if (po->type_ == OPT_TYPE_STRING) FF_CHECKED(av_freep)(&so->u.str);
            }
            FF_CHECKED(av_freep)(&sol->opt);
            // Resetting the count matters because two rows can share one list: "c" and "codec"
            // both point at codec_names, "channel_layout" and "ch_layout" at audio_ch_layouts. The
            // second visit must find an empty list, or it would walk entries that are already
            // gone.
            sol->nb_opt = 0;
        } else if (po->type_ == OPT_TYPE_STRING) {
            // A plain per-file string, such as the format name of "-f". av_freep also nulls the
            // field, so a second release does nothing.
            FF_CHECKED(av_freep)(static_cast<char**>(dst));
        }
    }
    // Only maps to a graph output ("[label]") own a label. For the others the pointer is null,
    // which av_freep accepts.
    for (int i = 0; i < o->nb_stream_maps; i++)
        FF_CHECKED(av_freep)(&o->stream_maps[i].linklabel);
    FF_CHECKED(av_freep)(&o->stream_maps);
    o->nb_stream_maps = 0;
    // The entries are const for their readers, but opt_attach made them with av_strdup, so the
    // cast is needed to free them.
    for (int i = 0; i < o->nb_attachments; i++)
        FF_CHECKED(av_freep)(const_cast<char**>(&o->attachments[i]));
    FF_CHECKED(av_freep)(&o->attachments);
    o->nb_attachments = 0;
    FF_CHECKED(av_dict_free)(&o->streamid);
    uninit_opts(&o->opts);
}

// --- Per-stream values ---------------------------------------------------------------------

int opt_match_per_stream(void* logctx, TOptionType type, const SpecifierOptList* sol, AVFormatContext* fc,
                         AVStream* st) {
    // Returns the position of the last matching entry plus one, or 0 without a match. With "-c:v
    // libx264 -c:v:0 copy" and the first video stream both entries match: matches is 2, match_idx
    // is 1, the result is 2 and the caller reads opt[1], "copy". For the second video stream only
    // the first entry matches and the result is 1.
    int matches = 0, match_idx = -1;
    // A list that received no option is still all zero and has no type yet, so the type is
    // compared for filled lists alone. It guards the callers, which read one member of the value
    // union.
    OPT_ASSERT(!sol->nb_opt || sol->type == type);
    for (int i = 0; i < sol->nb_opt; i++) {
        if (stream_specifier_match(&sol->opt[i].stream_spec, fc, st, logctx)) {
            matches++;
            match_idx = i;
        }
    }
    // More than one match is allowed and merely reported. Without a canonical row there is no
    // option name to show, and the choice is then made silently.
    if (matches > 1 && sol->opt_canon) {
        const SpecifierOpt* so = &sol->opt[match_idx];
        const TOptionDef* canon = sol->opt_canon;
        // Collects every spelling the user may have typed. For the codec list this gives
        // "-codec/-c/-acodec/-vcodec/-scodec/-dcodec".
        std::string name = std::string("-") + canon->name;
        if (canon->flags & OPT_HAS_ALT)
            for (const char* const* p = canon->u1.names_alt; p && *p; p++)
                name += std::string("/-") + *p;
        // Keeps the warning readable; the value is cut in the same way to 31 characters below,
        // since a filter graph can be very long. The option itself is used in full.
        if (name.size() > 127) name.resize(127);
        std::string val;
        switch (sol->type) {
        case OPT_TYPE_STRING:
            val = reinterpret_cast<const char*>(so->u.str);
            break;
        case OPT_TYPE_INT:
            val = Fmt("%d", so->u.i);
            break;
        case OPT_TYPE_INT64:
            val = Fmt("%" PRId64, so->u.i64);
            break;
        case OPT_TYPE_FLOAT:
            val = Fmt("%f", so->u.f);
            break;
        case OPT_TYPE_DOUBLE:
            val = Fmt("%f", so->u.dbl);
            break;
        default:
            // Reached for a list type without a printable form here. The assertion above ties the
            // type to what the caller asked for, and the callers below ask for strings, ints,
            // 64-bit ints and doubles.
            throw FFmpegExceptionCreate(logctx, AV_LOG_FATAL, "never occur.");
        }
        if (val.size() > 31) val.resize(31);
        // The colon is printed only in front of a non-empty specifier, so the text reads "-codec:v
        // copy" or "-codec copy".
        LogFmt(logctx, AV_LOG_WARNING,
               "Multiple %s options specified for stream %d, only the last option '-%s%s%s %s' will be used.\n",
               name.c_str(), st->index, canon->name, *so->specifier ? ":" : "", so->specifier, val.c_str());
    }
    // Turns "none" (-1) into 0, so callers test for a positive result and subtract one to index
    // the list.
    return match_idx + 1;
}

void opt_match_per_stream_str(void* logctx, const SpecifierOptList* sol, AVFormatContext* fc, AVStream* st,
                              const char** out) {
    // Without a match *out is left as it was, so callers put their default there first. The string
    // still belongs to the option record and is gone after uninit_options; whoever needs it longer
    // must copy it.
    int r = opt_match_per_stream(logctx, OPT_TYPE_STRING, sol, fc, st);
    if (r > 0) *out = reinterpret_cast<const char*>(sol->opt[r - 1].u.str);
}
void opt_match_per_stream_int(void* logctx, const SpecifierOptList* sol, AVFormatContext* fc, AVStream* st, int* out) {
    // Same contract as the string form: the caller's value survives when no entry matches the
    // stream, and a negative option value is passed on like any other.
    int r = opt_match_per_stream(logctx, OPT_TYPE_INT, sol, fc, st);
    if (r > 0) *out = sol->opt[r - 1].u.i;
}
void opt_match_per_stream_int64(void* logctx, const SpecifierOptList* sol, AVFormatContext* fc, AVStream* st,
                                int64_t* out) {
    // For lists whose row is OPT_TYPE_INT64, such as "-frames". Asking for such a list with the
    // int form would trip the type assertion as soon as the list has an entry.
    int r = opt_match_per_stream(logctx, OPT_TYPE_INT64, sol, fc, st);
    if (r > 0) *out = sol->opt[r - 1].u.i64;
}
void opt_match_per_stream_dbl(void* logctx, const SpecifierOptList* sol, AVFormatContext* fc, AVStream* st,
                              double* out) {
    // For the double rows, such as "-q" and "-itsscale"; an unmatched stream keeps the caller's
    // default.
    int r = opt_match_per_stream(logctx, OPT_TYPE_DOUBLE, sol, fc, st);
    if (r > 0) *out = sol->opt[r - 1].u.dbl;
}

// Finds a value by media letter before any stream exists, which is what opt_preset needs while it
// is still parsing. Unlike the per-stream search, the first entry wins and not the last.
const char* opt_match_per_type_str(const SpecifierOptList* sol, char mediatype) {
    OPT_ASSERT(!sol->nb_opt || sol->type == OPT_TYPE_STRING);
    for (int i = 0; i < sol->nb_opt; i++) {
        const char* spec = sol->opt[i].specifier;
        // The specifier must be exactly the one letter: with 'v', "-c:v libx264" matches, but
        // "-c:v:0 libx264" and a plain "-c libx264" do not.
        if (spec[0] == mediatype && !spec[1]) return reinterpret_cast<const char*>(sol->opt[i].u.str);
    }
    return nullptr;
}

// --- Time offsets of the inputs -------------------------------------------------------------

void correct_input_start_times(TBaseFFmpeg& job) {
    // For inputs whose timestamps may jump, replaces the container's start time by the earliest
    // start among the streams in use. It runs after the outputs are open and must come before
    // apply_sync_offsets, which reads start_time_effective.
    for (int i = 0; i < job.Fnb_input_files; i++) {
        TInputFile* ifile = job.Finput_files[i];
        AVFormatContext* is = ifile->ctx;
        int64_t new_start_time = INT64_MAX;
        bool found = false;
        // Set before any of the early exits, so the field has a meaning for every input, even if
        // that meaning is "unknown" (AV_NOPTS_VALUE).
        ifile->start_time_effective = is->start_time;
        // Only containers that declare discontinuous timestamps (AVFMT_TS_DISCONT) are corrected,
        // and only when they have a start to correct. The others keep the ts_offset they already
        // have.
        if (is->start_time == AV_NOPTS_VALUE || !(is->iformat->flags & AVFMT_TS_DISCONT)) continue;
        for (unsigned j = 0; j < is->nb_streams; j++) {
            AVStream* st = is->streams[j];
            // A fully discarded stream delivers no packets, so its start must not pull the whole
            // file earlier. A stream without a known start has nothing to compare.
            if (st->discard == AVDISCARD_ALL || st->start_time == AV_NOPTS_VALUE) continue;
            // Stream times are brought to microseconds, the unit of the container's start time. In
            // a 1/90000 time base a start of 126000 becomes 1400000.
            new_start_time = std::min(new_start_time,
                                      FF_CHECKED(av_rescale_q)(st->start_time, st->time_base, AVRational{1, 1000000}));
            found = true;
        }
        // Without a stream to go by (all discarded) the file keeps its start.
        if (!found) continue;
        // Example: the container starts at 1400000 us because of a discarded audio stream, and the
        // video in use starts at 1480000. The difference is 80000; without -copyts and -ss the
        // offset becomes -1480000, so the first video frame lands at 0.
        int64_t diff = new_start_time - is->start_time;
        if (diff) {
            LogFmt(nullptr, AV_LOG_VERBOSE, "Correcting start time of Input #%d by %" PRId64 " us.\n", i, diff);
            ifile->start_time_effective = new_start_time;
            // With -copyts and -start_at_zero the offset removes the real start and ignores any
            // seek, so the distance between the seek point and the start stays visible in the
            // timestamps.
            if (job.Fcopy_ts && job.Fstart_at_zero)
                ifile->ts_offset = -new_start_time;
            else if (!job.Fcopy_ts) {
                // The position the user seeks to, on the container's time line. With the container
                // at 1400000 and "-ss 10" it is 11400000, later than a new start of 1480000, so
                // the offset becomes -11400000 and output begins at the seek point. Without a seek
                // the later of the two starts decides.
                int64_t abs_start_seek = is->start_time + (ifile->start_time != AV_NOPTS_VALUE ? ifile->start_time : 0);
                ifile->ts_offset = abs_start_seek > new_start_time ? -abs_start_seek : -new_start_time;
            } else
                ifile->ts_offset = 0;
            // The branches above overwrite ts_offset, so the user's -itsoffset has to be added
            // again here.
            ifile->ts_offset += ifile->input_ts_offset;
        }
    }
}

int apply_sync_offsets(TBaseFFmpeg& job) {
    // Shifts inputs that name another one with -isync, so that events recorded at the same moment
    // get the same timestamp. The values read from the reference are not changed by this loop, so
    // the order of the inputs has no influence on the result.
    for (int i = 0; i < job.Fnb_input_files; i++) {
        TInputFile* self = job.Finput_files[i];
        // An input that refers to itself needs no shift and is treated like one without a
        // reference.
        if (self->input_sync_ref == -1 || self->input_sync_ref == i) continue;
        // -1 was handled above, so anything else below zero is out of range. With three inputs the
        // valid references are 0 to 2, and 3 is refused.
        if (self->input_sync_ref >= job.Fnb_input_files || self->input_sync_ref < -1) {
            JobLog(&job, TLogLevel::llFatal,
                   Fmt("-isync for input %d references non-existent input %d.", i, self->input_sync_ref));
            return AVERROR(EINVAL);
        }
        // With raw copied timestamps the files keep their own origins and the difference of the
        // starts cannot be applied on a common scale, so this combination ends the parse. It is
        // checked only when some input really asks for a sync.
        if (job.Fcopy_ts && !job.Fstart_at_zero) {
            JobLog(&job, TLogLevel::llFatal, "Use of -isync requires that start_at_zero be set if copyts is set.");
            return AVERROR(EINVAL);
        }
        TInputFile* ref = job.Finput_files[self->input_sync_ref];
        // Chains are not followed. If input 0 refers to 1 and input 1 refers to 2, input 0 keeps
        // its offset and only a message is logged, while input 1 is still synced to 2. A reference
        // that names itself is accepted.
        if (ref->input_sync_ref != -1 && ref->input_sync_ref != self->input_sync_ref) {
            JobLog(&job, TLogLevel::llError,
                   Fmt("-isync for input %d references a resynced input %d. Sync not set.", i, self->input_sync_ref));
            continue;
        }
        int64_t self_start, ref_start;
        // Wall-clock starts are preferred, since they relate files of different origin. Both sides
        // must have one: a wall-clock time and a stream time count from different origins and
        // cannot be subtracted.
        if (self->ctx->start_time_realtime != AV_NOPTS_VALUE && ref->ctx->start_time_realtime != AV_NOPTS_VALUE) {
            self_start = self->ctx->start_time_realtime;
            ref_start = ref->ctx->start_time_realtime;
        } else if (self->start_time_effective != AV_NOPTS_VALUE && ref->start_time_effective != AV_NOPTS_VALUE) {
            // The fallback uses the values set by correct_input_start_times, so both files are
            // measured from streams that are actually in use.
            self_start = self->start_time_effective;
            ref_start = ref->start_time_effective;
        } else {
            // Missing start times are no reason to fail the task; the input merely stays unsynced.
            JobLog(&job, TLogLevel::llInfo,
                   Fmt("Unable to identify start times for Inputs #%d and %d both. No sync adjustment made.", i,
                       self->input_sync_ref));
            continue;
        }
        // An absent -ss counts as a seek of zero, because AV_NOPTS_VALUE is a huge negative number
        // and would ruin the subtraction.
        int64_t self_seek = self->start_time == AV_NOPTS_VALUE ? 0 : self->start_time;
        int64_t ref_seek = ref->start_time == AV_NOPTS_VALUE ? 0 : ref->start_time;
        // Example: this input starts at 5000000 us, its reference at 3000000, neither has an
        // offset, and the adjustment is +2000000. If this input was also opened with "-ss 1", its
        // seek adds 1000000 and the result is 3000000. With -copyts the seek was not taken out of
        // the timestamps, so it is left out here too.
        int64_t adjustment =
            (self_start - ref_start) + (!job.Fcopy_ts ? (self_seek - ref_seek) : 0) + ref->input_ts_offset;
        // Added to the existing offset, which already removes the file's own start and contains
        // its -itsoffset.
        self->ts_offset += adjustment;
        JobLog(&job, TLogLevel::llInfo,
               Fmt("Adjusted ts offset for Input #%d by %" PRId64 " us to sync with Input #%d.", i, adjustment,
                   self->input_sync_ref));
    }
    return 0;
}

// --- Help -------------------------------------------------------------------------------------

void show_usage() {
    LogFmt(nullptr, AV_LOG_INFO, "Movanta transcoding engine on the FFmpeg libraries\n");
    // An empty name means that there is no command-line program to name, and the usage is then
    // shown as a call with the options as its argument.
    const std::string name = ProgramUsageName();
    if (!name.empty())
        LogFmt(nullptr, AV_LOG_INFO,
               "usage: %s [options] [[infile options] -i infile]... {[outfile options] outfile}...\n\n", name.c_str());
    else
        LogFmt(
            nullptr, AV_LOG_INFO,
            "usage: ZOVudodir.AddTask([options] [[infile options] -i infile]... {[outfile options] outfile}...)\n\n");
}

void show_help_default(TObject* owner, const char* opt, const char* arg) {
    (void)arg;
    // The help can print nothing without an option table, so an owner that is not a job, or a job
    // without a table, ends the call silently.
    auto* job = dynamic_cast<TBaseFFmpeg*>(owner);
    if (!job || !job->FOptionDef) return;
    const TOptionDef* options = job->FOptionDef;
    // Options tied to a media type are kept out of the global and per-file sections by this mask
    // and appear under their own headings further down.
    constexpr int media = OPT_VIDEO | OPT_AUDIO | OPT_SUBTITLE | OPT_DATA;
    int show_advanced = 0, show_avoptions = 0;
    // An unknown topic is reported and the basic help still follows. "full" implies everything
    // that "long" shows.
    if (opt && *opt) {
        if (!std::strcmp(opt, "long"))
            show_advanced = 1;
        else if (!std::strcmp(opt, "full"))
            show_advanced = show_avoptions = 1;
        else
            LogFmt(nullptr, AV_LOG_ERROR, "Unknown help option '%s'.\n", opt);
    }
    show_usage();
    // The text goes through "%s" so that a percent sign added to it later is not read as a format
    // directive.
    LogFmt(nullptr, AV_LOG_INFO, "%s",
           "Getting help:\n"
           "    -h      -- print basic options\n"
           "    -h long -- print more options\n"
           "    -h full -- print all options (including all format and codec specific options, very long)\n"
           "    -h type=name -- print all options for the named decoder/encoder/demuxer/muxer/filter/bsf/protocol\n"
           "\nPer-stream options can be followed by :<stream_spec> to apply that option to specific streams only. "
           "<stream_spec> can be a stream index, or v/a/s for video/audio/subtitle (see manual for full syntax).\n\n");

    // The third argument holds flags a row must have, the fourth flags it must not have. In most
    // pairs below, the advanced variant moves OPT_EXPERT from the second set to the first, so an
    // option is listed in the basic or in the advanced section but not in both.
    show_help_options(options, "Print help / information / capabilities:", OPT_EXIT, OPT_EXPERT);
    if (show_advanced) show_help_options(options, "Advanced information / capabilities:", OPT_EXIT | OPT_EXPERT, 0);
    show_help_options(options, "Global options (affect whole program instead of just one file):", 0,
                      OPT_PERFILE | OPT_EXIT | OPT_EXPERT);
    if (show_advanced) show_help_options(options, "Advanced global options:", OPT_EXPERT, OPT_PERFILE | OPT_EXIT);
    // This section needs both directions, while the input-only and output-only ones reject the
    // opposite flag. A per-file option therefore shows up under exactly one of the three headings
    // of its level.
    show_help_options(options, "Per-file options (input and output):", OPT_PERFILE | OPT_INPUT | OPT_OUTPUT,
                      OPT_EXIT | OPT_FLAG_PERSTREAM | OPT_EXPERT | media);
    if (show_advanced)
        show_help_options(options, "Advanced per-file options (input and output):",
                          OPT_PERFILE | OPT_INPUT | OPT_OUTPUT | OPT_EXPERT, OPT_EXIT | OPT_FLAG_PERSTREAM | media);
    show_help_options(options, "Per-file options (input-only):", OPT_PERFILE | OPT_INPUT,
                      OPT_EXIT | OPT_FLAG_PERSTREAM | OPT_OUTPUT | OPT_EXPERT | media);
    if (show_advanced)
        show_help_options(options, "Advanced per-file options (input-only):", OPT_PERFILE | OPT_INPUT | OPT_EXPERT,
                          OPT_EXIT | OPT_FLAG_PERSTREAM | OPT_OUTPUT | media);
    show_help_options(options, "Per-file options (output-only):", OPT_PERFILE | OPT_OUTPUT,
                      OPT_EXIT | OPT_FLAG_PERSTREAM | OPT_INPUT | OPT_EXPERT | media);
    if (show_advanced)
        show_help_options(options, "Advanced per-file options (output-only):", OPT_PERFILE | OPT_OUTPUT | OPT_EXPERT,
                          OPT_EXIT | OPT_FLAG_PERSTREAM | OPT_INPUT | media);
    show_help_options(options, "Per-stream options:", OPT_FLAG_PERSTREAM, OPT_EXIT | OPT_EXPERT | media);
    if (show_advanced)
        show_help_options(options, "Advanced per-stream options:", OPT_FLAG_PERSTREAM | OPT_EXPERT, OPT_EXIT | media);
    show_help_options(options, "Video options:", OPT_VIDEO, OPT_EXPERT | OPT_AUDIO | OPT_SUBTITLE | OPT_DATA);
    if (show_advanced)
        show_help_options(options, "Advanced Video options:", OPT_VIDEO | OPT_EXPERT,
                          OPT_AUDIO | OPT_SUBTITLE | OPT_DATA);
    show_help_options(options, "Audio options:", OPT_AUDIO, OPT_EXPERT | OPT_VIDEO | OPT_SUBTITLE | OPT_DATA);
    if (show_advanced)
        show_help_options(options, "Advanced Audio options:", OPT_AUDIO | OPT_EXPERT,
                          OPT_VIDEO | OPT_SUBTITLE | OPT_DATA);
    show_help_options(options, "Subtitle options:", OPT_SUBTITLE, OPT_EXPERT | OPT_VIDEO | OPT_AUDIO | OPT_DATA);
    if (show_advanced)
        show_help_options(options, "Advanced Subtitle options:", OPT_SUBTITLE | OPT_EXPERT,
                          OPT_VIDEO | OPT_AUDIO | OPT_DATA);
    // Data options are not split by OPT_EXPERT: "long" and "full" print them all together, and the
    // basic help leaves them out.
    if (show_advanced)
        show_help_options(options, "Data stream options:", OPT_DATA, OPT_VIDEO | OPT_AUDIO | OPT_SUBTITLE);
    LogFmt(nullptr, AV_LOG_INFO, "\n");

    if (show_avoptions) {
        // The masks keep this long listing to the options relevant for the class: coding
        // parameters for codecs, formats and scaling, audio ones for resampling, and the filter or
        // bitstream filter kind for the last two.
        int flags = AV_OPT_FLAG_DECODING_PARAM | AV_OPT_FLAG_ENCODING_PARAM;
        show_help_children(FF_CHECKED(avcodec_get_class)(), flags);
        show_help_children(FF_CHECKED(avformat_get_class)(), flags);
        show_help_children(FF_CHECKED(sws_get_class)(), flags);
        show_help_children(FF_CHECKED(swr_get_class)(), AV_OPT_FLAG_AUDIO_PARAM);
        show_help_children(FF_CHECKED(avfilter_get_class)(),
                           AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_FILTERING_PARAM);
        show_help_children(FF_CHECKED(av_bsf_get_class)(),
                           AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_BSF_PARAM);
    }
}

// --- The parse ------------------------------------------------------------------------------

int open_files(TBaseFFmpeg& job, OptionGroupList* l, const char* inout, TOpenFileFunc open_file, Scheduler* sch) {
    // Handles the groups of one kind in command-line order, and that order gives the files their
    // indexes. The first error stops the loop; files opened before it are not closed here but
    // remain with the job.
    for (int i = 0; i < l->nb_groups; i++) {
        OptionGroup* g = &l->groups[i];
        OptionsContext o;
        // A new record per file, so an option given for one file does not carry over to the next.
        init_options(job, &o);
        // Must be set before the parse: handlers such as opt_bitrate and opt_preset write straight
        // into o->g->codec_opts.
        o.g = g;
        int ret;
        try {
            ret = parse_optgroup(&o, g, job.FOptionDef);
        } catch (...) {
            // OptionsContext has no destructor that frees its lists, so an exception from a
            // handler has to release it here before it travels on. The same applies around the
            // opener below.
            uninit_options(job, &o);
            throw;
        }
        if (ret < 0) {
            LogFmt(nullptr, AV_LOG_ERROR, "Error parsing options for %s file %s.\n", inout, g->arg);
            uninit_options(job, &o);
            return ret;
        }
        LogFmt(nullptr, AV_LOG_DEBUG, "Opening an %s file: %s.\n", inout, g->arg);
        try {
            ret = open_file(job, &o, g->arg, sch);
        } catch (...) {
            uninit_options(job, &o);
            throw;
        }
        // Runs before the result is looked at, so success and failure release the record alike.
        // Strings taken from it by the opener are valid only during that call.
        uninit_options(job, &o);
        if (ret < 0) {
            LogFmt(nullptr, AV_LOG_ERROR, "Error opening %s file %s.\n", inout, g->arg);
            return ret;
        }
        LogFmt(nullptr, AV_LOG_DEBUG, "Successfully opened the file.\n");
    }
    return 0;
}

int ffmpeg_parse_options(TBaseFFmpeg& job, int argc, char** argv, Scheduler* sch) {
    // The openers and the final binding come from the table current at this moment. The
    // -filter_complex handlers ask for the table again when they run.
    const TParseHooks& hooks = CurrentParseHooks();
    OptionParseContext octx;
    // Zeroed so that the clean-up at the end can run even if the split fails before it has filled
    // anything.
    std::memset(&octx, 0, sizeof(octx));
    // The context for global rows. It starts with the same header as a per-file record, which is
    // why OptJobOf works on both, and it adds the scheduler that graph and SDP options need.
    TGlobalOptions go;
    std::memset(&go, 0, sizeof(go));
    go.opts.av_class = HostObjectClass();
    go.opts.Owner = &job;
    go.opts.show_help_default = show_help_default;
    go.job = &job;
    go.sch = sch;
    const char* errmsg = nullptr;
    int ret = 0;

    // Comes before the split and the parse, because global value rows have no destination until
    // now.
    BindTranscoderOptions(job);
    try {
        {
            // The split needs a context in the shape of a per-file record, but no file is being
            // opened. This one lives just for the call; its own block ends its scope before the
            // jumps to the common exit.
            OptionsContext o;
            init_options(job, &o);
            try {
                ret = split_commandline(&o.opts, &octx, argc, argv, job.FOptionDef, kGroups, std::size(kGroups));
            } catch (...) {
                uninit_options(job, &o);
                throw;
            }
            uninit_options(job, &o);
        }
        if (ret < 0) {
            errmsg = "splitting the argument list";
            goto fail;
        }
        // Global options come first, as the openers depend on them: -y and -n decide about
        // existing files and -copyts about offsets. Complex graphs are created here too, before
        // any input is open, so their inputs can only be bound later.
        ret = parse_optgroup(&go, &octx.global_opts, job.FOptionDef);
        if (ret < 0) {
            errmsg = "parsing global options";
            goto fail;
        }
        // Inputs precede outputs because -map checks its file index against the opened inputs,
        // -target guesses the norm from them and assert_file_overwrite compares names with them.
        ret = open_files(job, &octx.groups[GROUP_INFILE], "input", hooks.ifile_open, sch);
        if (ret < 0) {
            errmsg = "opening input files";
            goto fail;
        }
        ret = open_files(job, &octx.groups[GROUP_OUTFILE], "output", hooks.of_open, sch);
        if (ret < 0) {
            errmsg = "opening output files";
            goto fail;
        }
        // Loopback decoders take their data from streams of the outputs, so the outputs must exist
        // by now.
        ret = open_files(job, &octx.groups[GROUP_DECODER], "decoder", hooks.dec_create, sch);
        if (ret < 0) {
            errmsg = "creating loopback decoders";
            goto fail;
        }
        // The last step of the wiring: inputs, outputs and decoders are all known, so graph inputs
        // that were left open, including "dec:N" ones, can be resolved.
        ret = hooks.fg_finalise_bindings(job);
        if (ret < 0) {
            errmsg = "binding filtergraph inputs/outputs";
            goto fail;
        }
        // These two run in this order because the sync uses the effective start times that the
        // correction has just set.
        correct_input_start_times(job);
        ret = apply_sync_offsets(job);
        if (ret < 0) errmsg = "";
    } catch (...) {
        // The split arguments are released for an exception as well. Files and graphs already
        // attached to the job are left to the job.
        uninit_parse_context(&go.opts, &octx);
        throw;
    }
// Success passes through this label too, with ret at 0 or above, so the parse context is released
// in one place.
fail:
    uninit_parse_context(&go.opts, &octx);
    // AVERROR_EXIT is a request to stop and not a failure: "-init_hw_device list" returns it after
    // printing, and no error line should follow.
    if (ret < 0 && ret != AVERROR_EXIT && errmsg)
        LogFmt(nullptr, AV_LOG_FATAL, "Error %s: %s\n", errmsg, ErrorCodeText(ret).c_str());
    return ret;
}

// --- Shared operations of the handlers ---------------------------------------------------

int parse_and_set_vsync(TBaseFFmpeg& job, const char* arg, int* vsync_var, int file_idx, int st_idx, int is_global) {
    // Names are compared without regard to case and stored as 1 (cfr), 2 (vfr), 0 (passthrough) or
    // 4 (drop). On an error *vsync_var keeps its earlier value.
    if (!FF_CHECKED(av_strcasecmp)(arg, "cfr"))
        *vsync_var = 1;
    else if (!FF_CHECKED(av_strcasecmp)(arg, "vfr"))
        *vsync_var = 2;
    else if (!FF_CHECKED(av_strcasecmp)(arg, "passthrough"))
        *vsync_var = 0;
    else if (!FF_CHECKED(av_strcasecmp)(arg, "drop")) {
        JobLog(&job, TLogLevel::llWarning, "-vsync/fps_mode drop is deprecated");
        *vsync_var = 4;
    } else if (!FF_CHECKED(av_strcasecmp)(arg, "auto")) {
        // "auto" is a documented mode for the global option as well.
        *vsync_var = VSYNC_AUTO;
    } else if (!is_global) {
        // The per-stream option accepts names alone: "-fps_mode 1" ends here, while "-vsync 1"
        // goes on to the number below. The file and stream index serve only this message.
        JobLog(&job, TLogLevel::llFatal,
               Fmt("Invalid value %s specified for fps_mode of #%d:%d.", arg, file_idx, st_idx));
        return AVERROR(EINVAL);
    } else {
        // A number is always checked, whatever an earlier -vsync set.
        double num;
        // The range is -1 to 2, so "drop" cannot be selected by number: "-vsync 4" is refused
        // although 4 is the value stored for the name.
        int ret = parse_number(nullptr, "vsync", arg, OPT_TYPE_INT, -1, 2, &num);
        if (ret < 0) return ret;
        *vsync_var = static_cast<int>(num);
        JobLog(&job, TLogLevel::llWarning,
               "Passing a number to -vsync is deprecated, use a string argument as described in the manual.");
    }
    return 0;
}

// Reads an optional view selection at the start of the text. On success *pspec moves behind what
// was read: "view:3?" gives an ID of 3 and leaves "?". Text that is no view specifier gives type
// NONE, result 0 and an unmoved pointer; an error does not move it either.
int view_specifier_parse(const char** pspec, ViewSpecifier* vs) {
    const char* spec = *pspec;
    char* endptr;
    // Set first so that the caller has a defined type even if nothing matches. val is filled only
    // for the kinds that carry a number or a side.
    vs->type = VIEW_SPECIFIER_TYPE_NONE;
    if (!std::strncmp(spec, "view:", 5)) {
        spec += 5;
        if (!std::strncmp(spec, "all", 3)) {
            spec += 3;
            vs->type = VIEW_SPECIFIER_TYPE_ALL;
        } else {
            vs->type = VIEW_SPECIFIER_TYPE_ID;
            // Base 0 accepts decimal, 0x-prefixed and octal numbers. An end pointer that did not
            // move means that there was no number at all, which is an error and not view 0.
            vs->val = static_cast<unsigned>(std::strtoul(spec, &endptr, 0));
            if (endptr == spec) {
                LogFmt(nullptr, AV_LOG_ERROR, "Invalid view ID: %s\n", spec);
                return AVERROR(EINVAL);
            }
            spec = endptr;
        }
    } else if (!std::strncmp(spec, "vidx:", 5)) {
        spec += 5;
        vs->type = VIEW_SPECIFIER_TYPE_IDX;
        vs->val = static_cast<unsigned>(std::strtoul(spec, &endptr, 0));
        if (endptr == spec) {
            LogFmt(nullptr, AV_LOG_ERROR, "Invalid view index: %s\n", spec);
            return AVERROR(EINVAL);
        }
        spec = endptr;
    } else if (!std::strncmp(spec, "vpos:", 5)) {
        spec += 5;
        vs->type = VIEW_SPECIFIER_TYPE_POS;
        // The next character must not be a letter or digit, so "vpos:leftmost" is refused and not
        // read as "left" with a rest. The cast is needed because isalnum is undefined for negative
        // char values.
        if (!std::strncmp(spec, "left", 4) && !std::isalnum(static_cast<unsigned char>(spec[4]))) {
            spec += 4;
            // The side is stored as a number: 1 for left, 2 for right.
            vs->val = 1;
        } else if (!std::strncmp(spec, "right", 5) && !std::isalnum(static_cast<unsigned char>(spec[5]))) {
            spec += 5;
            vs->val = 2;
        } else {
            LogFmt(nullptr, AV_LOG_ERROR, "Invalid view position: %s\n", spec);
            return AVERROR(EINVAL);
        }
    } else
        return 0;
    *pspec = spec;
    return 0;
}

bool view_specifier_is_base(const ViewSpecifier& vs) {
    // Only an index of 0 is known to mean the base view. "view:0" names an ID, and "view:all" asks
    // for more than the base, so both count as something else.
    return vs.type == VIEW_SPECIFIER_TYPE_NONE || (vs.type == VIEW_SPECIFIER_TYPE_IDX && vs.val == 0);
}

// Returns 0 when decoding the base view is enough. Otherwise the message quotes the user's own
// text and the place it came from, and the caller passes the error up.
int view_specifier_refuse(const ViewSpecifier& vs, const char* text, const char* where) {
    if (view_specifier_is_base(vs)) return 0;
    LogFmt(nullptr, AV_LOG_ERROR,
           "View specifier '%s' in %s is not supported: the FFmpeg libraries in use (5.1) have no multiview "
           "decoding; only the base view (no view specifier, or vidx:0) can be used.\n",
           text, where);
    return AVERROR(ENOSYS);
}

namespace {
// One link label of a graph description: "dec:N[:view]" or
// "file[:stream specifier][:view]" name an input; other labels are names.
int RefuseLabelView(const std::string& label) {
    const char* s = label.c_str();
    const char* rest;
    char* endp;
    StreamSpecifier ss;
    // On the "dec:" path the specifier is never parsed, yet the common exit releases it, so it has
    // to start out empty.
    std::memset(&ss, 0, sizeof(ss));
    if (!std::strncmp(s, "dec:", 4)) {
        std::strtol(s + 4, &endp, 0);
        // No number after "dec:" makes the label an ordinary name, which is not this function's
        // concern. The number itself is not needed; strtol is called to find where it ends.
        if (endp == s + 4) return 0;
        rest = *endp == ':' ? endp + 1 : endp;
    } else {
        std::strtol(s, &endp, 0);
        // A label that does not begin with a number, such as "out", is a link name inside the
        // graph and passes.
        if (endp == s) return 0;
        // A specifier the binding cannot read is reported there.
        if (stream_specifier_parse(&ss, *endp == ':' ? endp + 1 : endp, 1, nullptr) < 0) {
            stream_specifier_uninit(&ss);
            return 0;
        }
        // What the stream specifier did not consume. For "0:v:view:1" the number ends at the first
        // colon, "v" is the specifier and "view:1" is left for the view parser.
        rest = ss.remainder ? ss.remainder : "";
    }
    // Remembers where the view text began. After the parse the range from here to rest is exactly
    // the part that was read, and the message quotes it.
    const char* vtext = rest;
    ViewSpecifier vs{};
    int ret = view_specifier_parse(&rest, &vs);
    if (ret >= 0) {
        std::string where = "the filtergraph input [" + label + "]";
        ret = view_specifier_refuse(vs, std::string(vtext, rest).c_str(), where.c_str());
    }
    // rest and vtext can point into memory owned by the specifier, so it is released only after
    // the message has been built.
    stream_specifier_uninit(&ss);
    return ret;
}
} // namespace

int graph_refuse_view_labels(const char* desc) {
    bool quoted = false;
    // Walks the graph text and checks what stands between square brackets. It does not tell input
    // labels from output labels; a plain name passes in either role. A null description is
    // accepted as empty.
    for (const char* p = desc; p && *p; p++) {
        // A backslash takes the following character with it, so an escaped bracket opens no label
        // and an escaped quote does not change the quoting state. A lone backslash at the end of
        // the text is an ordinary character.
        if (*p == '\\' && p[1]) {
            p++;
            continue;
        }
        if (*p == '\'') {
            quoted = !quoted;
            continue;
        }
        // Brackets inside single quotes belong to a filter argument and are not labels.
        if (quoted || *p != '[') continue;
        const char* end = std::strchr(p + 1, ']');
        // An unclosed bracket ends the check without an error, and the syntax is left to whoever
        // parses the graph.
        if (!end) break;
        int ret = RefuseLabelView(std::string(p + 1, end));
        if (ret < 0) return ret;
        // Continues at the closing bracket; the loop's increment then steps over it.
        p = end;
    }
    return 0;
}

int find_codec(TBaseFFmpeg& job, const char* name, AVMediaType type, int encoder, const AVCodec** pcodec) {
    // Accepts both the name of an implementation and that of a codec. "libx264" is found directly
    // as an encoder; "h264" is no encoder name, so its descriptor leads to the codec ID and from
    // there to the default encoder. *pcodec is written only on success.
    const char* codec_string = encoder ? "encoder" : "decoder";
    const AVCodec* codec =
        encoder ? FF_CHECKED(avcodec_find_encoder_by_name)(name) : FF_CHECKED(avcodec_find_decoder_by_name)(name);
    if (!codec) {
        const AVCodecDescriptor* desc = FF_CHECKED(avcodec_descriptor_get_by_name)(name);
        if (desc) {
            // The descriptor exists for codecs the libraries merely know about, so this lookup can
            // still find nothing when no encoder or decoder was built in.
            codec = encoder ? FF_CHECKED(avcodec_find_encoder)(desc->id) : FF_CHECKED(avcodec_find_decoder)(desc->id);
            if (codec)
                JobLog(&job, TLogLevel::llVerbose,
                       Fmt("Matched %s '%s' for codec '%s'.", codec_string, codec->name, desc->name));
        }
    }
    if (!codec) {
        // The error code tells encoders and decoders apart, so a caller can see which side was
        // missing from the code alone.
        JobLog(&job, TLogLevel::llFatal, Fmt("Unknown %s '%s'", codec_string, name));
        return encoder ? AVERROR_ENCODER_NOT_FOUND : AVERROR_DECODER_NOT_FOUND;
    }
    // Catches mistakes such as a video codec given for an audio stream. With -recast_media the
    // mismatch is intended and the codec is accepted as it is.
    if (codec->type != type && !job.Frecast_media) {
        JobLog(&job, TLogLevel::llFatal, Fmt("Invalid %s type '%s'", codec_string, name));
        return AVERROR(EINVAL);
    }
    *pcodec = codec;
    return 0;
}

namespace {
// The local path behind a URL of the file protocol ("file:" removed).
std::string LocalPath(const char* url) {
    // Cuts the five characters of the prefix and changes nothing else. It does not check the
    // protocol, so callers first make sure that the URL belongs to the file protocol.
    if (!std::strncmp(url, "file:", 5)) return url + 5;
    return url;
}
// True when both names lead to the same existing file (device and inode),
// so "./in.mp4", an absolute path, a symbolic or a hard link all count.
bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    // If either name cannot be looked up there are no file numbers to compare, and the plain text
    // decides.
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return a == b;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
// True when both names lead to the same file, or (a file not written yet)
// to the same name in the same folder.
bool SameOutputFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    // When both files exist, device and inode settle the question. Otherwise the folder and the
    // last part of the name are compared, because an output usually does not exist yet.
    if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    // Splits into folder and file name. The slash stays with the folder, so "/a" gives "/" and not
    // an empty string, and a bare name gets the current folder ".".
    const auto split = [](const std::string& p) {
        const size_t slash = p.find_last_of('/');
        return slash == std::string::npos
                   ? std::pair<std::string, std::string>(".", p)
                   : std::pair<std::string, std::string>(p.substr(0, slash + 1), p.substr(slash + 1));
    };
    const auto [da, na] = split(a);
    const auto [db, nb] = split(b);
    // For "out.mp4" and "./out.mp4" the names are equal and the folders "." and "./" lead to the
    // same directory, so they count as one output even before the file is written.
    return na == nb && SameFile(da, db);
}
} // namespace

const char* StdioURL(const char* filename) {
    // Gives back either a constant or the argument itself, so nothing has to be freed, and a null
    // name stays null.
    return filename && !std::strcmp(filename, "-") ? "pipe:" : filename;
}

int assert_file_overwrite(TBaseFFmpeg& job, const char* filename) {
    // Null when the URL has no known protocol; the file checks below are then skipped. For
    // protocols other than "file" the function only tests that -y and -n are not given together.
    const char* proto_name = FF_CHECKED(avio_find_protocol_name)(filename);
    if (job.Ffile_overwrite && job.Fno_file_overwrite) {
        LogFmt(nullptr, AV_LOG_ERROR, "Error, both -y and -n supplied. Exiting.\n");
        return AVERROR(EINVAL);
    }
    // avio_check with flags 0 returns 0 if the file exists. At this point an existing file is
    // refused only when -n was given.
    if (!job.Ffile_overwrite && proto_name && !std::strcmp(proto_name, "file") &&
        FF_CHECKED(avio_check)(filename, 0) == 0 && job.Fno_file_overwrite) {
        LogFmt(nullptr, AV_LOG_FATAL, "File '%s' already exists. Exiting.\n", filename);
        // The reason is also kept in the job, so that it can be shown without searching the log.
        job.Fparse_refusal = Fmt("File '%s' already exists.", filename);
        return AVERROR(EEXIST);
    }
    if (proto_name && !std::strcmp(proto_name, "file")) {
        // This comparison is made even with -y: opening the output for writing would empty the
        // input while it is still to be read.
        std::string out = LocalPath(filename);
        for (int i = 0; i < job.Fnb_input_files; i++) {
            TInputFile* file = job.Finput_files[i];
            if (!file->ctx) continue;
            // The picture reader opens its files itself (no I/O context), but
            // its name still names the local files an output must not replace.
            const AVInputFormat* ifmt = file->ctx->iformat;
            // Formats without a file of their own, such as capture devices, have a name that is no
            // path. image2 is the exception and goes on to the comparison.
            if (ifmt && (ifmt->flags & AVFMT_NOFILE) && std::strcmp(ifmt->name, "image2")) continue;
            const char* in_url = file->ctx->url ? file->ctx->url : "";
            const char* in_proto = FF_CHECKED(avio_find_protocol_name)(in_url);
            if (!in_proto || std::strcmp(in_proto, "file")) continue;
            if (SameFile(LocalPath(in_url), out)) {
                LogFmt(nullptr, AV_LOG_FATAL, "Output %s same as Input #%d - exiting\n", filename, i);
                LogFmt(nullptr, AV_LOG_WARNING, "Cannot edit existing files in-place.\n");
                job.Fparse_refusal =
                    Fmt("Output %s same as Input #%d: cannot edit existing files in-place.", filename, i);
                return AVERROR(EINVAL);
            }
        }
        // Nor may two outputs of the job write one file: their writes
        // would mix into a file that neither finishes. (A device such as
        // /dev/null takes any number of writers.)
        struct stat st {};
        // Anything that exists and is not a regular file, such as a device or a named pipe, is
        // exempt from the comparison between outputs. A name that does not exist yet is not
        // exempt.
        const bool device = ::stat(out.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
        for (int i = 0; job.Foutput_files && i < job.Fnb_output_files && !device; i++) {
            const TOutputFile* other = job.Foutput_files[i];
            if (!other || !other->url) continue; // the output being opened
            if (!other->writes_url) continue;    // its muxer writes no file of that name
            const char* other_proto = FF_CHECKED(avio_find_protocol_name)(other->url);
            if (!other_proto || std::strcmp(other_proto, "file")) continue;
            // Unlike the check against inputs, this one must also recognise two names of a file
            // that neither output has created yet, hence SameOutputFile.
            if (SameOutputFile(LocalPath(other->url), out)) {
                LogFmt(nullptr, AV_LOG_FATAL, "Output %s same as Output #%d - exiting\n", filename, i);
                job.Fparse_refusal =
                    Fmt("Output %s same as Output #%d: two outputs cannot write one file.", filename, i);
                return AVERROR(EINVAL);
            }
        }
    }
    return 0;
}

int opt_default_new(OptionsContext* o, const char* opt, const char* arg) {
    // opt_default stores its result in the defaults of the record. They are set aside and replaced
    // by empty dictionaries, so that what appears there is exactly the effect of this one option,
    // which is then moved to the file's group.
    AVDictionary* cbak = o->opts.def_opts.codec_opts;
    AVDictionary* fbak = o->opts.def_opts.format_opts;
    o->opts.def_opts.codec_opts = nullptr;
    o->opts.def_opts.format_opts = nullptr;
    int ret = opt_default(o, opt, arg);
    // Flag 0 lets the new value replace one with the same key that the group already has, so a
    // preset line overrides an option given before it.
    FF_CHECKED(av_dict_copy)(&o->g->codec_opts, o->opts.def_opts.codec_opts, 0);
    FF_CHECKED(av_dict_copy)(&o->g->format_opts, o->opts.def_opts.format_opts, 0);
    FF_CHECKED(av_dict_free)(&o->opts.def_opts.codec_opts);
    FF_CHECKED(av_dict_free)(&o->opts.def_opts.format_opts);
    // The earlier defaults are put back whether or not the option was accepted, and the temporary
    // dictionaries were freed just above, so neither set is lost or mixed up.
    o->opts.def_opts.codec_opts = cbak;
    o->opts.def_opts.format_opts = fbak;
    return ret;
}

std::string RecordingTimestampText(int64_t unix_seconds) {
    time_t t = static_cast<time_t>(unix_seconds);
    struct tm tm;
    // localtime_r fills a local struct, whereas localtime would share one static buffer between
    // tasks parsing at the same time. The text is in the machine's local zone, with the offset
    // appended in the form "+0200".
    localtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof(buf), "%Y-%m-%dT%H:%M:%S%z", &tm);
    return buf;
}

// --- Handlers ------------------------------------------------------------------------------

namespace {

int ParseFileOption(void* optctx, const char* opt, const char* arg) {
    TBaseFFmpeg* job = OptJobOf(optctx);
    // parse_option can answer with a positive count of consumed arguments. Handlers report success
    // as 0, so the count is folded away and only errors pass.
    int ret = parse_option(optctx, opt, arg, job->FOptionDef);
    return ret < 0 ? ret : 0;
}

// Adds entries to o->stream_maps, one for each selected stream, or disables earlier entries when
// the map starts with '-'. The inputs must already be open, since their streams are matched right
// away.
int opt_map(void* optctx, const char* opt, const char* arg) {
    (void)opt;
    OptionsContext* o = FileContext(optctx);
    TBaseFFmpeg& job = *OptJobOf(optctx);
    StreamSpecifier ss;
    std::memset(&ss, 0, sizeof(ss));
    ViewSpecifier vs{};
    int negative = 0, file_idx, disabled = 0, ret;
    bool matched = false;
    // The untouched text is kept for the messages, because arg moves forward while the map is
    // being read.
    const char* map = arg;
    char* endptr;
    const char* allow_unused = nullptr;

    if (*arg == '-') {
        negative = 1;
        arg++;
    }
    if (arg[0] == '[') {
        const char* c = arg + 1;
        ret = GROW_ARRAY(o->stream_maps, o->nb_stream_maps);
        if (ret < 0) return ret;
        StreamMap* m = &o->stream_maps[o->nb_stream_maps - 1];
        // The token ends at the closing bracket. The copy is owned by the new entry and freed by
        // uninit_options.
        m->linklabel = FF_CHECKED(av_get_token)(&c, "]");
        if (!m->linklabel || !*m->linklabel) {
            // The entry was added before its label was known to be valid, so the count is taken
            // back. Otherwise later code would find a map with neither a label nor a stream.
            FF_CHECKED(av_freep)(&m->linklabel);
            o->nb_stream_maps--;
            LogFmt(nullptr, AV_LOG_ERROR, "Invalid output link label: %s.\n", map);
            return AVERROR(EINVAL);
        }
        return 0;
    }
    file_idx = static_cast<int>(std::strtol(arg, &endptr, 0));
    // The index refers to inputs in command-line order. With two inputs, 0 and 1 are valid and 2
    // is refused.
    if (file_idx >= job.Fnb_input_files || file_idx < 0) {
        LogFmt(nullptr, AV_LOG_ERROR, "Invalid input file index: %d.\n", file_idx);
        return AVERROR(EINVAL);
    }
    arg = endptr;
    // The third argument permits text behind the specifier; it is not an error here because a view
    // specifier or the '?' may follow.
    ret = stream_specifier_parse(&ss, *arg == ':' ? arg + 1 : arg, 1, nullptr);
    if (ret < 0) {
        LogFmt(nullptr, AV_LOG_ERROR, "Invalid stream specifier: %s\n", arg);
        return ret;
    }
    const char* rest = ss.remainder ? ss.remainder : "";
    const char* vtext = rest;
    ret = view_specifier_parse(&rest, &vs);
    if (ret < 0) goto fail;
    {
        // The extra block ends the life of this string before the label below, as C++ does not
        // allow a goto to jump over an initialisation that is still in scope there.
        std::string where = std::string("the stream map '") + map + "'";
        ret = view_specifier_refuse(vs, std::string(vtext, rest).c_str(), where.c_str());
        if (ret < 0) goto fail;
    }
    if (*rest) {
        // A single trailing '?' makes the map optional: "0:a?" on a file without audio is logged
        // and ignored. Any other rest is an error.
        if (!std::strcmp(rest, "?"))
            allow_unused = rest;
        else {
            LogFmt(nullptr, AV_LOG_ERROR, "Trailing garbage after stream specifier: %s\n", rest);
            ret = AVERROR(EINVAL);
            goto fail;
        }
    }
    {
        TInputFile* f = job.Finput_files[file_idx];
        if (negative) {
            // Works on entries made by earlier maps, so the order on the command line matters:
            // "-map 0 -map -0:a" takes all streams and then drops the audio. Any earlier entry of
            // this file counts as a match, even if the specifier fits none of them.
            for (int i = 0; i < o->nb_stream_maps; i++) {
                StreamMap* m = &o->stream_maps[i];
                if (m->linklabel || m->file_index != file_idx) continue;
                matched = true;
                // The entry is marked and not removed, so the positions of the others stay the
                // same.
                if (stream_specifier_match(&ss, f->ctx, f->ctx->streams[m->stream_index], nullptr)) m->disabled = 1;
            }
        } else {
            // One entry per matching stream, in the order of the file. With video, audio, video in
            // input 0, "-map 0:v" adds the pairs (0,0) and (0,2).
            for (int i = 0; i < static_cast<int>(f->ctx->nb_streams); i++) {
                if (!stream_specifier_match(&ss, f->ctx, f->ctx->streams[i], nullptr)) continue;
                // Streams the user discarded at the input are passed over. The flag lets the
                // message below tell "all matches are disabled" from "nothing matches".
                if (i < f->nb_streams && f->streams && f->streams[i]->user_set_discard == AVDISCARD_ALL) {
                    disabled = 1;
                    continue;
                }
                ret = GROW_ARRAY(o->stream_maps, o->nb_stream_maps);
                if (ret < 0) goto fail;
                StreamMap* m = &o->stream_maps[o->nb_stream_maps - 1];
                m->file_index = file_idx;
                m->stream_index = i;
                m->vs = vs;
                matched = true;
            }
        }
    }
    ret = 0;
    // An empty result is an error unless '?' was given, because otherwise a mistyped map would
    // silently produce an output without the stream.
    if (!matched) {
        // The message names the whole map, not just what followed its specifiers.
        if (allow_unused) {
            JobLog(&job, TLogLevel::llVerbose, Fmt("Stream map '%s' matches no streams; ignoring.", map));
        } else if (disabled) {
            JobLog(
                &job, TLogLevel::llFatal,
                Fmt("Stream map '%s' matches disabled streams.\nTo ignore this, add a trailing '?' to the map.", map));
            ret = AVERROR(EINVAL);
        } else {
            JobLog(&job, TLogLevel::llFatal,
                   Fmt("Stream map '%s' matches no streams.\nTo ignore this, add a trailing '?' to the map.", map));
            ret = AVERROR(EINVAL);
        }
    }
fail:
    // Shared by success and failure, so the specifier is released exactly once on these paths.
    stream_specifier_uninit(&ss);
    return ret;
}

int opt_recording_timestamp(void* optctx, const char* opt, const char* arg) {
    int64_t recording_timestamp;
    // The last argument 0 asks for a point in time and not a duration. The result is in
    // microseconds since the Unix epoch, and "now" is accepted.
    int ret = FF_CHECKED(av_parse_time)(&recording_timestamp, arg, 0);
    if (ret < 0) return ret;
    // A form the muxers parse (ISO 8601 with a numeric zone offset).
    std::string buf = "creation_time=" + RecordingTimestampText((recording_timestamp + 500000) / 1000000);
    // The option becomes an ordinary "-metadata creation_time=..." entry of the file. The
    // microseconds are first rounded to the nearest second: 1600000 plus 500000, divided by
    // 1000000, gives 2.
    ret = ParseFileOption(optctx, "metadata", buf.c_str());
    JobLog(OptJobOf(optctx), TLogLevel::llWarning,
           Fmt("%s is deprecated, set the 'creation_time' metadata tag instead.", opt));
    return ret;
}

int opt_data_frames(void* o, const char*, const char* arg) {
    // The shortcuts from here to -aq re-enter the parser under the general name with a media
    // letter. "-vframes 10" is stored as "-frames:v 10" in the same list, so the rule that the
    // last matching entry wins holds across both spellings.
    return ParseFileOption(o, "frames:d", arg);
}
int opt_video_frames(void* o, const char*, const char* arg) {
    return ParseFileOption(o, "frames:v", arg);
}
int opt_audio_frames(void* o, const char*, const char* arg) {
    return ParseFileOption(o, "frames:a", arg);
}
int opt_video_codec(void* o, const char*, const char* arg) {
    // The codec shortcuts ignore the option name. They have to, since opt_target calls them with
    // an empty name and opt_preset with a key from a preset file.
    return ParseFileOption(o, "codec:v", arg);
}
int opt_audio_codec(void* o, const char*, const char* arg) {
    return ParseFileOption(o, "codec:a", arg);
}
int opt_subtitle_codec(void* o, const char*, const char* arg) {
    return ParseFileOption(o, "codec:s", arg);
}
int opt_data_codec(void* o, const char*, const char* arg) {
    return ParseFileOption(o, "codec:d", arg);
}
int opt_video_filters(void* o, const char*, const char* arg) {
    return ParseFileOption(o, "filter:v", arg);
}
int opt_audio_filters(void* o, const char*, const char* arg) {
    return ParseFileOption(o, "filter:a", arg);
}
int opt_audio_qscale(void* o, const char*, const char* arg) {
    return ParseFileOption(o, "q:a", arg);
}

int opt_old2new(void* o, const char* opt, const char* arg) {
    // Moves the leading media letter to the end: "vtag" becomes "tag:v" and "stag" becomes
    // "tag:s". It fits only option names built in that way.
    std::string s = std::string(opt + 1) + ":" + opt[0];
    return ParseFileOption(o, s.c_str(), arg);
}

int opt_qscale(void* o, const char* opt, const char* arg) {
    // Without a specifier the value is applied to video. Otherwise the six letters of "qscale" are
    // dropped and the rest is kept, so "qscale:a" becomes "q:a".
    if (!std::strcmp(opt, "qscale")) {
        JobLog(OptJobOf(o), TLogLevel::llWarning, "Please use -q:a or -q:v, -qscale is ambiguous");
        return ParseFileOption(o, "q:v", arg);
    }
    std::string s = std::string("q") + (opt + 6);
    return ParseFileOption(o, s.c_str(), arg);
}

int opt_bitrate(void* optctx, const char* opt, const char* arg) {
    OptionsContext* o = FileContext(optctx);
    // The bit rate is an option of the codec library and has no field in the record, so it goes
    // into the codec dictionary of the file. "ab" is stored as "b:a", a bare "b" as "b:v" with a
    // warning, and a name with a specifier, such as "b:v:1", unchanged.
    if (!std::strcmp(opt, "ab")) return FF_CHECKED(av_dict_set)(&o->g->codec_opts, "b:a", arg, 0);
    if (!std::strcmp(opt, "b")) {
        JobLog(OptJobOf(optctx), TLogLevel::llWarning, "Please use -b:a or -b:v, -b is ambiguous");
        return FF_CHECKED(av_dict_set)(&o->g->codec_opts, "b:v", arg, 0);
    }
    return FF_CHECKED(av_dict_set)(&o->g->codec_opts, opt, arg, 0);
}

int opt_profile(void* optctx, const char* opt, const char* arg) {
    OptionsContext* o = FileContext(optctx);
    // Same treatment as the bit rate: a bare name is taken to mean video, and "profile:a" keeps
    // its own specifier as the dictionary key.
    if (!std::strcmp(opt, "profile")) {
        JobLog(OptJobOf(optctx), TLogLevel::llWarning, "Please use -profile:a or -profile:v, -profile is ambiguous");
        return FF_CHECKED(av_dict_set)(&o->g->codec_opts, "profile:v", arg, 0);
    }
    return FF_CHECKED(av_dict_set)(&o->g->codec_opts, opt, arg, 0);
}

int opt_timecode(void* optctx, const char*, const char* arg) {
    OptionsContext* o = FileContext(optctx);
    // The value is needed in two places: as a tag of the whole file (specifier "g") and as
    // gop_timecode for an encoder that writes it into the stream. The second step is skipped if
    // the first fails.
    std::string tc = std::string("timecode=") + arg;
    int ret = ParseFileOption(optctx, "metadata:g", tc.c_str());
    if (ret >= 0) ret = FF_CHECKED(av_dict_set)(&o->g->codec_opts, "gop_timecode", arg, 0);
    return ret;
}

int opt_streamid(void* optctx, const char* opt, const char* arg) {
    OptionsContext* o = FileContext(optctx);
    std::string s = arg;
    // A longer value is refused rather than cut to another number.
    size_t colon = s.find(':');
    // "0:33" is stored under the key "0" with the value "33". A second value for the same index
    // replaces the first. Both parts remain text here and are not checked to be numbers.
    if (s.size() > 15 || colon == std::string::npos) {
        LogFmt(nullptr, AV_LOG_FATAL, "Invalid value '%s' for option '%s', required syntax is 'index:value'\n", arg,
               opt);
        return AVERROR(EINVAL);
    }
    return FF_CHECKED(av_dict_set)(&o->streamid, s.substr(0, colon).c_str(), s.substr(colon + 1).c_str(), 0);
}

// Expands a disc or tape format into the individual options. Table options are appended to their
// lists and follow the rule of the last match, so "-s" after -target wins and "-s" before it does
// not. Codec library options follow the opposite rule, applied at the end.
int opt_target(void* optctx, const char*, const char* arg) {
    OptionsContext* o = FileContext(optctx);
    TBaseFFmpeg& job = *OptJobOf(optctx);
    // The first three values index frame_rates, so the two orders must agree.
    enum { PAL, NTSC, FILM, UNKNOWN } norm = UNKNOWN;
    static const char* const frame_rates[] = {"25", "30000/1001", "24000/1001"};
    if (!std::strncmp(arg, "pal-", 4)) {
        norm = PAL;
        arg += 4;
    } else if (!std::strncmp(arg, "ntsc-", 5)) {
        norm = NTSC;
        arg += 5;
    } else if (!std::strncmp(arg, "film-", 5)) {
        norm = FILM;
        arg += 5;
    } else {
        // Without a prefix the norm is guessed from the inputs opened so far; the first video
        // stream with a recognised rate decides.
        for (int j = 0; j < job.Fnb_input_files && norm == UNKNOWN; j++) {
            AVFormatContext* c = job.Finput_files[j]->ctx;
            for (unsigned i = 0; i < c->nb_streams; i++) {
                AVStream* st = c->streams[i];
                if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || st->time_base.num <= 0) continue;
                // The time base is read as a frame rate in thousandths. 1/25 gives 25000,
                // 1001/30000 gives 29970 and 1001/24000 gives 23976. A fine time base such as
                // 1/90000 gives 90000000 and is not recognised, so such inputs need the prefix.
                int fr = static_cast<int>(std::lround(st->time_base.den * 1000.0 / st->time_base.num));
                if (fr == 25000) {
                    norm = PAL;
                    break;
                }
                // A film rate in the input selects NTSC and not FILM; the 24000/1001 output rate
                // is used only with the explicit "film-" prefix.
                if (fr == 29970 || fr == 23976) {
                    norm = NTSC;
                    break;
                }
            }
        }
        if (norm != UNKNOWN)
            JobLog(&job, TLogLevel::llInfo, Fmt("Assuming %s for target.", norm == PAL ? "PAL" : "NTSC"));
    }
    if (norm == UNKNOWN) {
        LogFmt(nullptr, AV_LOG_FATAL, "Could not determine norm (PAL/NTSC/NTSC-Film) for target.\n");
        LogFmt(nullptr, AV_LOG_FATAL, "Please prefix target with 'pal-', 'ntsc-' or 'film-',\n");
        LogFmt(nullptr, AV_LOG_FATAL, "or set a framerate with '-r xxx'.\n");
        return AVERROR(EINVAL);
    }
    // Film shares the NTSC picture sizes and differs from it in the frame rate only.
    const bool pal = norm == PAL;
    const char* rate = frame_rates[norm];
    int ret = 0;
    // The three helpers do nothing once ret is negative, so the lists below can be written without
    // a check after each line; the first error is the one returned.
    auto opt = [&](const char* name, const char* value) {
        if (ret >= 0) ret = ParseFileOption(optctx, name, value);
    };
    // Goes to opt_default and so into the record's default dictionaries, not directly into the
    // file's group. That is what allows the merge at the end to respect the user's own values.
    auto avopt = [&](const char* name, const char* value) {
        if (ret >= 0) ret = opt_default(optctx, name, value);
    };
    auto codec = [&](TOptionFunc f, const char* value) {
        if (ret >= 0) ret = f(optctx, "", value);
    };
    if (!std::strcmp(arg, "vcd")) {
        // For "pal-vcd" the lines below give 352x288 at 25 frames per second with a group size of
        // 15; for "ntsc-vcd" they give 352x240 at 30000/1001 with 18.
        codec(opt_video_codec, "mpeg1video");
        codec(opt_audio_codec, "mp2");
        opt("f", "vcd");
        opt("s", pal ? "352x288" : "352x240");
        opt("r", rate);
        avopt("g", pal ? "15" : "18");
        avopt("b:v", "1150000");
        avopt("maxrate:v", "1150000");
        avopt("minrate:v", "1150000");
        avopt("bufsize:v", "327680");
        avopt("b:a", "224000");
        opt("ar", "44100");
        opt("ac", "2");
        avopt("packetsize", "2324");
        avopt("muxrate", "1411200");
        // Set directly in the record, so a -muxpreload given earlier for this file is replaced and
        // a later one still takes effect.
        o->mux_preload = 0.44f;
    } else if (!std::strcmp(arg, "svcd")) {
        codec(opt_video_codec, "mpeg2video");
        codec(opt_audio_codec, "mp2");
        opt("f", "svcd");
        opt("s", pal ? "480x576" : "480x480");
        opt("r", rate);
        opt("pix_fmt", "yuv420p");
        avopt("g", pal ? "15" : "18");
        avopt("b:v", "2040000");
        avopt("maxrate:v", "2516000");
        avopt("minrate:v", "0");
        avopt("bufsize:v", "1835008");
        avopt("scan_offset", "1");
        avopt("b:a", "224000");
        opt("ar", "44100");
        avopt("packetsize", "2324");
    } else if (!std::strcmp(arg, "dvd")) {
        codec(opt_video_codec, "mpeg2video");
        codec(opt_audio_codec, "ac3");
        opt("f", "dvd");
        opt("s", pal ? "720x576" : "720x480");
        opt("r", rate);
        opt("pix_fmt", "yuv420p");
        avopt("g", pal ? "15" : "18");
        avopt("b:v", "6000000");
        avopt("maxrate:v", "9000000");
        avopt("minrate:v", "0");
        avopt("bufsize:v", "1835008");
        avopt("packetsize", "2048");
        avopt("muxrate", "10080000");
        avopt("b:a", "448000");
        opt("ar", "48000");
    } else if (!std::strncmp(arg, "dv", 2)) {
        // This branch tests only the first two letters, so "dvd" must be handled above or it would
        // end up here.
        opt("f", "dv");
        opt("s", pal ? "720x576" : "720x480");
        // dv50 stores 4:2:2 in either norm. Plain DV uses 4:2:0 for PAL and 4:1:1 for NTSC, and
        // film follows NTSC.
        opt("pix_fmt", !std::strcmp(arg, "dv50") ? "yuv422p" : pal ? "yuv420p" : "yuv411p");
        opt("r", rate);
        opt("ar", "48000");
        opt("ac", "2");
    } else {
        LogFmt(optctx, AV_LOG_ERROR, "Unknown target: %s\n", arg);
        return AVERROR(EINVAL);
    }
    if (ret < 0) return ret;
    // AV_DICT_DONT_OVERWRITE keeps keys already present in the group, so a "-b:v" given by the
    // user for this file wins over the rate of the target.
    FF_CHECKED(av_dict_copy)(&o->g->codec_opts, o->opts.def_opts.codec_opts, AV_DICT_DONT_OVERWRITE);
    FF_CHECKED(av_dict_copy)(&o->g->format_opts, o->opts.def_opts.format_opts, AV_DICT_DONT_OVERWRITE);
    return 0;
}

int opt_attach(void* optctx, const char*, const char* arg) {
    OptionsContext* o = FileContext(optctx);
    // Copied before the list grows, so running out of memory leaves the list as it was and never
    // with an empty last entry.
    char* copy = FF_CHECKED(av_strdup)(arg);
    if (!copy) return AVERROR(ENOMEM);
    int ret = GROW_ARRAY(o->attachments, o->nb_attachments);
    if (ret < 0) {
        FF_CHECKED(av_free)(copy);
        return ret;
    }
    // The list now owns the copy; uninit_options frees it with the record.
    o->attachments[o->nb_attachments - 1] = copy;
    return 0;
}

int opt_preset(void* optctx, const char* opt, const char* arg) {
    OptionsContext* o = FileContext(optctx);
    char filename[1000], line[1000], tmp_line[1000];
    // The first letter of the option name picks the media type: "vpre" looks for a codec given as
    // "-c:v" or "-vcodec". It has to stand before the preset on the command line; otherwise the
    // name is null and the search runs without it.
    const char* codec_name = opt_match_per_type_str(&o->codec_names, *opt);
    // With "-fpre" the argument is the path of the preset file itself. For the others it is a
    // preset name to be searched for, and filename receives the path that was used.
    FILE* f = get_preset_file(filename, sizeof(filename), arg, *opt == 'f', codec_name);
    if (!f) {
        if (!std::strncmp(arg, "libx264-lossless", std::strlen("libx264-lossless")))
            LogFmt(nullptr, AV_LOG_FATAL, "Please use -preset <speed> -qp 0\n");
        else
            LogFmt(nullptr, AV_LOG_FATAL, "File for preset '%s' not found\n", arg);
        return AVERROR(ENOENT);
    }
    int ret = 0;
    while (std::fgets(line, sizeof(line), f)) {
        if (line[0] == '#' || line[0] == '\n' || line[0] == '\r' || !line[0]) continue;
        // The copy is the one that gets split, so the messages can show the line as it was read.
        std::memcpy(tmp_line, line, sizeof(line));
        // The first '=' separates key and value, so a value may contain further ones:
        // "x264opts=a=1" has the value "a=1".
        char* eq = std::strchr(tmp_line, '=');
        std::string key, value;
        if (eq) {
            key.assign(tmp_line, eq);
            value = eq + 1;
            size_t e = value.find_first_of("\r\n");
            if (e != std::string::npos) value.resize(e);
        }
        // A line without '=', without a key or without a value ends the preset with an error.
        // Comments and empty lines were skipped above.
        if (key.empty() || value.empty()) {
            LogFmt(nullptr, AV_LOG_FATAL, "%s: Invalid syntax: '%s'\n", filename, line);
            ret = AVERROR(EINVAL);
            break;
        }
        LogFmt(nullptr, AV_LOG_DEBUG, "ffpreset[%s]: set '%s' = '%s'\n", filename, key.c_str(), value.c_str());
        // The codec names are options of this program and go to its handlers. Any other key is
        // looked up as a library option and stored in the file's group.
        if (key == "acodec")
            ret = opt_audio_codec(optctx, key.c_str(), value.c_str());
        else if (key == "vcodec")
            ret = opt_video_codec(optctx, key.c_str(), value.c_str());
        else if (key == "scodec")
            ret = opt_subtitle_codec(optctx, key.c_str(), value.c_str());
        else if (key == "dcodec")
            ret = opt_data_codec(optctx, key.c_str(), value.c_str());
        else if (opt_default_new(o, key.c_str(), value.c_str()) < 0) {
            LogFmt(nullptr, AV_LOG_FATAL, "%s: Invalid option or argument: '%s', parsed as '%s' = '%s'\n", filename,
                   line, key.c_str(), value.c_str());
            ret = AVERROR(EINVAL);
        }
        // Stops at the first bad line. Values from the lines before it stay set, and the file is
        // closed on this path too.
        if (ret < 0) break;
    }
    std::fclose(f);
    return ret;
}

int opt_filter_complex(void* optctx, const char*, const char* arg) {
    // The row is global, so the context is a TGlobalOptions and gives access to the scheduler.
    // FileContext would misread it.
    auto* go = static_cast<TGlobalOptions*>(optctx);
    int ret = graph_refuse_view_labels(arg);
    if (ret < 0) return ret;
    // The graph text is handed over as a heap copy. Nothing here frees it after the hook was
    // called, whatever the hook returns.
    char* graph_desc = FF_CHECKED(av_strdup)(arg);
    if (!graph_desc) return AVERROR(ENOMEM);
    return CurrentParseHooks().fg_create(*go->job, graph_desc, go->sch);
}

int opt_filter_complex_script(void* optctx, const char* opt, const char* arg) {
    auto* go = static_cast<TGlobalOptions*>(optctx);
    // Returns the whole file as a heap string. It takes the place of the copy made in
    // opt_filter_complex and goes to the same hook.
    char* graph_desc = file_read(arg);
    if (!graph_desc) return AVERROR(EINVAL);
    LogFmt(nullptr, AV_LOG_WARNING, "-%s is deprecated, use -/filter_complex %s instead\n", opt, arg);
    int ret = graph_refuse_view_labels(graph_desc);
    if (ret < 0) {
        // The text has not reached the hook yet, so on a refusal it still has to be freed here.
        FF_CHECKED(av_free)(graph_desc);
        return ret;
    }
    return CurrentParseHooks().fg_create(*go->job, graph_desc, go->sch);
}

int opt_filter_threads(void* optctx, const char*, const char* arg) {
    TBaseFFmpeg* job = OptJobOf(optctx);
    char* copy = FF_CHECKED(av_strdup)(arg);
    if (!copy) return AVERROR(ENOMEM);
    // The old value is released only after the new copy exists, so a failed allocation leaves the
    // job unchanged. The text is stored as given and is not checked to be a number here.
    FF_CHECKED(av_freep)(&job->Ffilter_nbthreads);
    job->Ffilter_nbthreads = copy;
    return 0;
}

int opt_stats_period(void* optctx, const char*, const char* arg) {
    int64_t user_stats_period;
    // The last argument 1 asks for a duration, in microseconds: "0.5" gives 500000.
    int ret = FF_CHECKED(av_parse_time)(&user_stats_period, arg, 1);
    if (ret < 0) return ret;
    // Zero would ask for reports without any pause, so it is refused together with negative
    // values.
    if (user_stats_period <= 0) {
        LogFmt(nullptr, AV_LOG_ERROR, "stats_period %s must be positive.\n", arg);
        return AVERROR(EINVAL);
    }
    // The period is an atomic field, so another thread that reads it sees the old or the new value
    // and never a mixture.
    OptJobOf(optctx)->Fstats_period.store(user_stats_period);
    LogFmt(nullptr, AV_LOG_INFO, "ffmpeg stats and -progress period set to %s.\n", arg);
    return 0;
}

// The first row is the option to evaluate; the others are names for its bits, tied to it by the
// shared unit "flags". The values are separate bits, so "empty_output+empty_output_stream" gives 1
// | 2 = 3.
const AVOption kAbortOnOptions[] = {
    {"abort_on",
     nullptr,
     0,
     AV_OPT_TYPE_FLAGS,
     {.i64 = 0},
     static_cast<double>(INT64_MIN),
     static_cast<double>(INT64_MAX),
     0,
     "flags"},
    {"empty_output", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = 1}, 0, 0, 0, "flags"},
    {"empty_output_stream", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = 2}, 0, 0, 0, "flags"},
    {nullptr, nullptr, 0, AV_OPT_TYPE_INT, {.i64 = 0}, 0, 0, 0, nullptr},
};

// A private option class for evaluating one value against its constants.
AVClass PrivateClass(const char* name, const AVOption* options) {
    // The class keeps pointers to the name and the options, so both must outlive it; the callers
    // pass literals and constant tables.
    AVClass pclass{};
    pclass.class_name = name;
    pclass.item_name = ff::av_default_item_name;
    pclass.option = options;
    pclass.version = LIBAVUTIL_VERSION_INT;
    return pclass;
}

int opt_abort_on(void* optctx, const char*, const char* arg) {
    AVClass pclass = PrivateClass("", kAbortOnOptions);
    // The library expects an object whose first member points to its class. The address of this
    // pointer serves as the smallest such object.
    const AVClass* pclass_ptr = &pclass;
    TBaseFFmpeg* job = OptJobOf(optctx);
    // Evaluation starts from the flags set so far, because "+empty_output_stream" adds to them
    // while a value without a sign replaces them. The job is changed only if the whole text was
    // understood.
    int flags = job->Fabort_on_flags;
    int ret = FF_CHECKED(av_opt_eval_flags)(&pclass_ptr, &kAbortOnOptions[0], arg, &flags);
    if (ret >= 0) job->Fabort_on_flags = flags;
    return ret;
}

int opt_progress(void* optctx, const char*, const char* arg) {
    TBaseFFmpeg* job = OptJobOf(optctx);
    arg = StdioURL(arg);
    // The open can block for a long time on a network address. The stamp marks when the operation
    // began, and the idle value after it says that none is running; the interrupt callback is
    // passed along so that the wait can be ended.
    job->StampWrite(FF_CHECKED(av_gettime_relative)());
    AVIOContext* avio = nullptr;
    int ret = FF_CHECKED(avio_open2)(&avio, arg, AVIO_FLAG_WRITE,
                                     reinterpret_cast<const AVIOInterruptCB*>(&job->FWriteCallback), nullptr);
    job->StampWrite(TBaseFFmpeg::kClockIdle);
    if (ret < 0) {
        LogFmt(nullptr, AV_LOG_ERROR, "Failed to open progress URL \"%s\": %s\n", arg, ErrorCodeText(ret).c_str());
        return ret;
    }
    // The earlier output is closed only after the new one is open, so a bad second -progress
    // leaves the first in place.
    if (job->Fprogress_avio) FF_CHECKED(avio_closep)(&job->Fprogress_avio);
    job->Fprogress_avio = avio;
    return 0;
}

int opt_vstats_file(void* optctx, const char*, const char* arg) {
    TBaseFFmpeg* job = OptJobOf(optctx);
    char* copy = FF_CHECKED(av_strdup)(arg);
    if (!copy) return AVERROR(ENOMEM);
    // As in opt_filter_threads, the copy is made before the old name goes, so the last
    // -vstats_file wins and a failure changes nothing.
    FF_CHECKED(av_freep)(&job->Fvstats_filename);
    job->Fvstats_filename = copy;
    return 0;
}

int opt_vstats(void* optctx, const char* opt, const char*) {
    time_t today2 = std::time(nullptr);
    struct tm today;
    localtime_r(&today2, &today);
    char filename[64];
    std::snprintf(filename, sizeof(filename), "vstats_%02d%02d%02d.log", today.tm_hour, today.tm_min, today.tm_sec);
    // Tasks of one run parse within the same second: each later one gets a
    // name of its own ("vstats_hhnnss_2.log", ...), so none writes over another.
    static std::mutex lock;
    static std::string last_name;
    static int uses = 0;
    {
        std::lock_guard<std::mutex> lk(lock);
        // last_name keeps the name without a number. Three tasks in the same second therefore get
        // "vstats_101530.log", "vstats_101530_2.log" and "vstats_101530_3.log"; storing the
        // numbered name would make the third one look new.
        if (last_name == filename) {
            uses++;
            std::snprintf(filename, sizeof(filename), "vstats_%02d%02d%02d_%d.log", today.tm_hour, today.tm_min,
                          today.tm_sec, uses);
        } else {
            last_name = filename;
            uses = 1;
        }
    }
    // From here on it is the same as naming the file by hand, including the release of an earlier
    // name.
    return opt_vstats_file(optctx, opt, filename);
}

int opt_sdp_file(void* optctx, const char*, const char* arg) {
    // The name is handed to the scheduler and not to the job, which is why the handler needs the
    // global context.
    return sch_sdp_filename(static_cast<TGlobalOptions*>(optctx)->sch, arg);
}

int show_hwaccels(void*, const char*, const char*) {
    std::string text = "Hardware acceleration methods:\n";
    AVHWDeviceType type = AV_HWDEVICE_TYPE_NONE;
    // The iteration begins with NONE and returns NONE after the last type, so one variable serves
    // as both start value and end mark.
    while ((type = FF_CHECKED(av_hwdevice_iterate_types)(type)) != AV_HWDEVICE_TYPE_NONE)
        text += std::string(FF_CHECKED(av_hwdevice_get_type_name)(type)) + "\n";
    FFLogWorker.Log(text);
    return 0;
}

int opt_qsv_device(void* optctx, const char*, const char* arg) {
    // Builds a full device description: type "qsv", name "__qsv_device", any hardware, and the
    // user's value as the child device. An argument of "1" ends it with "child_device=1".
    std::string spec = std::string("qsv=__qsv_device:hw_any,child_device=") + arg;
    return hw_device_init_from_string(*OptJobOf(optctx), spec.c_str(), nullptr);
}

int opt_init_hw_device(void* optctx, const char*, const char* arg) {
    TBaseFFmpeg* job = OptJobOf(optctx);
    if (!std::strcmp(arg, "list")) {
        JobLog(job, TLogLevel::llInfo, "Supported hardware device types:");
        AVHWDeviceType type = AV_HWDEVICE_TYPE_NONE;
        while ((type = FF_CHECKED(av_hwdevice_iterate_types)(type)) != AV_HWDEVICE_TYPE_NONE)
            JobLog(job, TLogLevel::llInfo, FF_CHECKED(av_hwdevice_get_type_name)(type));
        // Ends the run after the listing without an error message, since ffmpeg_parse_options
        // treats this code as a wish to stop.
        return AVERROR_EXIT;
    }
    return hw_device_init_from_string(*job, arg, nullptr);
}

int opt_filter_hw_device(void* optctx, const char*, const char* arg) {
    TBaseFFmpeg* job = OptJobOf(optctx);
    // The device is looked up by name among those created so far, so -init_hw_device must come
    // first. A second -filter_hw_device is an error and does not replace the first.
    if (job->Ffilter_hw_device) {
        JobLog(job, TLogLevel::llError, "Only one filter device can be used.");
        return AVERROR(EINVAL);
    }
    job->Ffilter_hw_device = hw_device_get_by_name(*job, arg);
    if (!job->Ffilter_hw_device) {
        JobLog(job, TLogLevel::llError, Fmt("Invalid filter device %s.", arg));
        return AVERROR(EINVAL);
    }
    return 0;
}

int opt_vsync(void* optctx, const char*, const char* arg) {
    TBaseFFmpeg* job = OptJobOf(optctx);
    JobLog(job, TLogLevel::llWarning, "-vsync is deprecated. Use -fps_mode");
    // The last argument marks the global form, which also accepts numbers. The two -1 stand for
    // file and stream, which have no meaning here.
    return parse_and_set_vsync(*job, arg, &job->Fvideo_sync_method, -1, -1, 1);
}

int opt_deprecated_no_effect(void*, const char* opt, const char*) {
    // The option is accepted so that old command lines keep running; its value, if any, is
    // dropped.
    LogFmt(nullptr, AV_LOG_WARNING, "Option -%s is deprecated and has no effect\n", opt);
    return 0;
}

const AVOption kStreamGroupTypeOptions[] = {
    {"type", nullptr, 0, AV_OPT_TYPE_INT, {.i64 = 0}, 0, INT_MAX, 0, "type"},
    {"iamf_audio_element", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = 1}, 0, 0, 0, "type"},
    {"iamf_mix_presentation", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = 2}, 0, 0, 0, "type"},
    {nullptr, nullptr, 0, AV_OPT_TYPE_INT, {.i64 = 0}, 0, 0, 0, nullptr},
};

// The value's syntax is checked as an output would read it (its first token
// of ':'-separated key=value pairs, a "map" or a known "type"); then the
// option is refused, since the libraries in use have no stream groups.
int opt_stream_group(void*, const char* opt, const char* arg) {
    std::string spec = arg ? arg : "";
    // Only the part before the first comma is the token to check. The rest is kept without leading
    // blanks, and a comma followed by nothing but blanks counts as no rest.
    size_t comma = spec.find(',');
    std::string token = spec.substr(0, comma);
    std::string rest;
    if (comma != std::string::npos) {
        size_t start = spec.find_first_not_of(" \t\r\n", comma + 1);
        if (start != std::string::npos) rest = spec.substr(start);
    }
    ffh::Dict dict;
    // AV_DICT_MULTIKEY keeps repeated keys, so "st=0:st=1" stays two entries and does not shrink
    // to the last one. The dictionary frees itself on all the returns below.
    int ret = FF_CHECKED(av_dict_parse_string)(dict.addr(), token.c_str(), "=", ":", AV_DICT_MULTIKEY);
    if (ret < 0) {
        LogFmt(nullptr, AV_LOG_ERROR, "Error parsing group description %s\n", token.c_str());
        return ret;
    }
    if (FF_CHECKED(av_dict_get)(dict.get(), "map", nullptr, 0)) {
        if (!rest.empty()) {
            LogFmt(nullptr, AV_LOG_ERROR, "Unexpected extra parameters when mapping a stream group\n");
            return AVERROR(EINVAL);
        }
    } else {
        const AVDictionaryEntry* e = FF_CHECKED(av_dict_get)(dict.get(), "type", nullptr, 0);
        if (!e) {
            LogFmt(nullptr, AV_LOG_ERROR, "No type specified for Stream Group in \"%s\"\n", token.c_str());
            return AVERROR(EINVAL);
        }
        AVClass pclass = PrivateClass("StreamGroupType", kStreamGroupTypeOptions);
        const AVClass* pclass_ptr = &pclass;
        int type = 0;
        ret = FF_CHECKED(av_opt_eval_int)(&pclass_ptr, &kStreamGroupTypeOptions[0], e->value, &type);
        // Zero belongs to no named type, so it is refused just like a word that is not in the
        // table.
        if (ret < 0 || type == 0) {
            LogFmt(nullptr, AV_LOG_ERROR, "Invalid group type \"%s\"\n", e->value);
            return AVERROR(EINVAL);
        }
    }
    // Reached by a well-formed value; malformed ones were reported above with their own reason. No
    // path returns success, so the option always ends the parse.
    LogFmt(nullptr, AV_LOG_ERROR,
           "-%s is not supported: the FFmpeg libraries in use (5.1) have no stream groups (AVStreamGroup, "
           "needed for IAMF audio).\n",
           opt);
    return AVERROR(ENOSYS);
}

int opt_video_hook_bits_pixel(void* optctx, const char* opt, const char* arg) {
    const std::string s = arg ? arg : "";
    try {
        // A decimal integer, all of the text (no library exception text
        // such as "stoi" ever reaches the user).
        errno = 0;
        char* end = nullptr;
        const long bpp = std::strtol(s.c_str(), &end, 10);
        // The whole text must be one number: "32x" stops at the x, and an empty text is tested
        // separately because strtol reports it as 0. The int limits matter where long is wider
        // than int.
        if (s.empty() || *end || errno == ERANGE || bpp < INT_MIN || bpp > INT_MAX)
            throw plat::Exception("'" + s + "' is not a valid integer value");
        // If the setter throws for a number it does not accept, the handler below turns that into
        // the same kind of message and error code as a malformed number.
        OptJobOf(optctx)->SetVideoHookBitsPixel(int(bpp));
    } catch (const std::exception& e) {
        // With a missing or empty option name the message uses the name from the table.
        LogFmt(optctx, AV_LOG_ERROR, "Invalid value '%s' for option '%s': %s\n", s.c_str(),
               opt && *opt ? opt : "VideoHookBitsPixel", e.what());
        return AVERROR(EINVAL);
    }
    return 0;
}

} // namespace

// The file shares its translation unit with others in a unity build.
#undef OPT_ASSERT
#undef OFFSET
#undef OFF
#undef FN
#undef NODST
#undef ALT
#undef CANON
