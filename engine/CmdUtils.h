// The option machinery of every FFmpeg-style command line of the program
// (engine task command lines, the decoder component's and the player's option
// texts): option tables, splitting a command line into groups, storing option
// values, routing unknown options to FFmpeg's classes, the log-level pre-pass,
// the report file, preset files, leftover-option checks and error texts.
// Also the stream specifiers ("v:1", "p:5:a", "m:language:eng" ...) and the
// per-stream codec options built on them.
//
// Conventions:
//   - Argument vectors carry no program name (index 0 is the first option)
//     and end with a null entry after the last argument.
//   - Every options context begins with a TDefaultOptions head; the head's
//     "HostObject" class makes the context a log context of FFmpeg's log.
//   - Nothing ends the process: failures are negative FFmpeg error codes with
//     a log line, or FFmpegException where the command-line tool would exit.
//   - All text goes to FFmpeg's log (and from there to the log worker).
//   - Arrays, texts and dictionaries of the records below are allocated with
//     FFmpeg's allocator (av_realloc_array, av_strdup ...) and released with
//     av_freep / av_dict_free, by the release operations named here.
//
// Process-wide state: the report file, FFmpeg's log level and flags (through
// the log worker), the allocation limit and the CPU flags and count. Every
// change of that state is made under one lock (ProcessOptionsLock), so jobs
// that parse command lines in parallel never race; the values themselves are
// shared by every job and component of the process.
#pragma once

#include "platform/Exceptions.h"

// Only the small headers of FFmpeg's enumerations and the log class; the
// records the machinery passes around are declared, not included.
extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/avutil.h>
}
struct AVCodec;
struct AVDictionary;
struct AVFormatContext;
struct AVStream;

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <span>
#include <string>

class TObject;

// --- Stream specifiers ------------------------------------------------------

enum StreamList : int {
    STREAM_LIST_ALL = 0,       // all streams of the file
    STREAM_LIST_STREAM_ID = 1, // the stream whose container ID is list_id
    STREAM_LIST_PROGRAM = 2,   // the streams of the program with ID list_id
    STREAM_LIST_GROUP_ID = 3,  // the streams of the stream group with ID list_id
    STREAM_LIST_GROUP_IDX = 4, // the streams of the stream group at index list_id
};

// A parsed stream specifier. Plain record: a zeroed record followed by
// stream_specifier_parse (or a cleared one) is valid; stream_specifier_uninit
// releases the texts.
struct StreamSpecifier {
    int idx;                // n-th matching stream to pick, -1 = every matching stream
    StreamList stream_list; //
    int64_t list_id;        // number read as a 32-bit C long (saturated), sign-extended
    AVMediaType media_type; // AVMEDIA_TYPE_UNKNOWN (-1) = any
    uint8_t no_apic;        // skip attached pictures
    uint8_t usable_only;    // only streams whose parameters are known
    int disposition;        // AV_DISPOSITION_* flags that must all be present, 0 = none
    char* meta_key;         // metadata key that must be present, null = no condition
    char* meta_val;         // its value, null = any value
    char* remainder;        // text left after the specifier (allow-remainder only)
};

// Parses `spec` into `ss`. With allow_remainder, text after the specifier is
// stored in ss->remainder; without, it is an error. 0 or a negative error; on
// error the record is cleared. logctx may be null.
int stream_specifier_parse(StreamSpecifier* ss, const char* spec, int allow_remainder, void* logctx);
// 1 when `st` of `s` matches, else 0.
unsigned stream_specifier_match(const StreamSpecifier* ss, const AVFormatContext* s, const AVStream* st, void* logctx);
// Frees the texts and clears the record.
void stream_specifier_uninit(StreamSpecifier* ss);
// Parses `spec` (no remainder) and matches: 1 match, 0 no match, negative error.
int check_stream_specifier(AVFormatContext* s, AVStream* st, const char* spec);

// The entries of `opts` that apply to stream `st` of `s` for `codec` (may be
// null): keys with a specifier are kept only for matching streams (under the
// key without specifier); a key with the stream's type letter in front ("vb")
// reaches the codec option without it. *dst receives a new dictionary (null
// when nothing applies) that the caller frees. When opts_used is given, the
// keys taken (as typed) are set there with an empty value. 0 or an error.
int filter_codec_opts(const AVDictionary* opts, AVCodecID codec_id, AVFormatContext* s, AVStream* st,
                      const AVCodec* codec, AVDictionary** dst, AVDictionary** opts_used);
// One dictionary per stream of `s` (filter_codec_opts without codec) in a new
// array (*dst; null for a file without streams). The caller frees every
// dictionary and the array (av_dict_free, av_freep). 0 or an error.
int setup_find_stream_info_opts(AVFormatContext* s, AVDictionary* codec_opts, AVDictionary*** dst);

// Rotation in degrees (clockwise, 0 <= r < 360) of a display matrix (nine
// 32-bit values) or 0 for null; an angle that is not a multiple of 90 logs a
// warning.
double GetMatrixRotation(const int32_t* matrix);
// The rotation of a stream's display matrix; 0 without one (also for side
// data too small to hold a matrix).
double GetStreamRotation(const AVStream* st);

// --- Option tables ----------------------------------------------------------

enum TOptionType : int {
    OPT_TYPE_FUNC = 0,
    OPT_TYPE_BOOL,
    OPT_TYPE_STRING,
    OPT_TYPE_INT,
    OPT_TYPE_INT64,
    OPT_TYPE_FLOAT,
    OPT_TYPE_DOUBLE,
    OPT_TYPE_TIME,
};

// Flag bits of TOptionDef::flags.
constexpr int OPT_FUNC_ARG = 0x1;         // an OPT_TYPE_FUNC option that takes an argument
constexpr int OPT_EXIT = 0x2;             // ends the command line (AVERROR_EXIT); optional argument
constexpr int OPT_EXPERT = 0x4;           // help grouping only
constexpr int OPT_VIDEO = 0x8;            // help grouping only
constexpr int OPT_AUDIO = 0x10;           // help grouping only
constexpr int OPT_SUBTITLE = 0x20;        // help grouping only
constexpr int OPT_DATA = 0x40;            // help grouping only
constexpr int OPT_PERFILE = 0x80;         // recorded in the current file's group
constexpr int OPT_FLAG_OFFSET = 0x100;    // u.off is an offset into the options context
constexpr int OPT_FLAG_SPEC = 0x200;      // values go into a SpecifierOptList
constexpr int OPT_FLAG_PERSTREAM = 0x400; // the specifier is a stream specifier
constexpr int OPT_INPUT = 0x800;          // per-file option for input files
constexpr int OPT_OUTPUT = 0x1000;        // per-file option for output files
constexpr int OPT_HAS_ALT = 0x2000;       // canonical option; alternatives in u1.names_alt
constexpr int OPT_HAS_CANON = 0x4000;     // alternative name of u1.name_canon
constexpr int OPT_DECODER = 0x8000;       // per-file option for loopback decoders

// An option handler: options context, option text as typed (without '-'),
// argument (may be null for rows without argument) -> 0 or a negative error.
using TOptionFunc = int (*)(void* optctx, const char* opt, const char* arg);

// One row of an option table; a table ends with a row whose name is null.
struct TOptionDef {
    const char* name;
    TOptionType type_;
    int flags;
    union {
        void* dst_ptr;
        TOptionFunc func_arg;
        size_t off;
    } u;
    const char* help;
    const char* argname;
    union {
        const char* name_canon;       // OPT_HAS_CANON
        const char* const* names_alt; // OPT_HAS_ALT: null-terminated
    } u1;
};
using POptionDef = TOptionDef*;

// True when the row takes an argument.
bool opt_has_arg(const TOptionDef* o);

// --- Options contexts -------------------------------------------------------

// The option dictionaries of one command line.
struct TCmdUtilsOpts {
    AVDictionary* sws_dict;
    AVDictionary* swr_opts;
    AVDictionary* format_opts;
    AVDictionary* codec_opts;
    int sws_flags; // cached scaler flags, 0 or less = not cached
};

// Prints the default help of a command-line dialect (owner, topic, parameter).
using TShowHelpDefault = void (*)(TObject* owner, const char* topic, const char* param);

// The head of every options context. Plain record: owners zero it and set
// av_class (HostObjectClass()), Owner and show_help_default.
struct TDefaultOptions {
    const AVClass* av_class;
    TObject* Owner; // shown in log prefixes; may be null
    TCmdUtilsOpts def_opts;
    TShowHelpDefault show_help_default;
};

// The "HostObject" log class: item name "Class.Name" of a component owner,
// the class name of another owner, "NULL" without owner.
const AVClass* HostObjectClass();

// --- Option groups ----------------------------------------------------------

struct OptionGroupDef {
    const char* name;
    const char* sep; // the option that opens a group of this kind; null for the kind a plain argument ends
    int flags;       // flag bits every option applied to such a group must carry; 0 = any
};

struct ParsedOption {
    const TOptionDef* opt;
    const char* key; // the option text as typed, without '-'
    const char* val;
};

struct OptionGroup {
    const OptionGroupDef* group_def;
    const char* arg; // the text that closed the group (a file name)
    ParsedOption* opts;
    int nb_opts;
    AVDictionary* codec_opts;
    AVDictionary* format_opts;
    AVDictionary* sws_dict;
    AVDictionary* swr_opts;
};

struct OptionGroupList {
    const OptionGroupDef* group_def;
    OptionGroup* groups;
    int nb_groups;
};

struct OptionParseContext {
    OptionGroup global_opts;
    OptionGroupList* groups;
    int nb_groups;
    OptionGroup cur_group; // the group being filled
};

// --- Per-specifier values ---------------------------------------------------

struct SpecifierOpt {
    char* specifier;             // text after ':' in the option, "" when none
    StreamSpecifier stream_spec; // parsed for OPT_FLAG_PERSTREAM only
    union {
        uint8_t* str;
        int i;
        int64_t i64;
        uint64_t ui64;
        float f;
        double dbl;
    } u;
};

struct SpecifierOptList {
    SpecifierOpt* opt;
    int nb_opt;
    const TOptionDef* opt_canon; // the canonical row that filled it
    TOptionType type;            // OPT_TYPE_INT for bool/int, OPT_TYPE_INT64 for time, else the row's type
};

// --- Exceptions -------------------------------------------------------------

// Logs `msg` (blanks around it trimmed, plus "\n") as literal text at `level`
// against logctx and returns the exception to raise; its message is `msg`.
FFmpegException FFmpegExceptionCreate(void* logctx, int level, const std::string& msg);
FFmpegException FFmpegExceptionCreateFmt(void* logctx, int level, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

// --- Parsing ----------------------------------------------------------------

int split_commandline(TDefaultOptions* optctx, OptionParseContext* octx, int argc, char** argv,
                      const TOptionDef* options, const OptionGroupDef* groups, int nb_groups);
// Frees every group, the context's arrays and the options context's own
// dictionaries (uninit_opts). Safe on a zeroed or partly filled context.
void uninit_parse_context(TDefaultOptions* optctx, OptionParseContext* octx);
// Applies the group's options in order to `optctx` (the destination record).
int parse_optgroup(void* optctx, const OptionGroup* g, const TOptionDef* defs);
using TParseArgFunc = int (*)(void* optctx, const char* arg);
int parse_options(void* optctx, int argc, char** argv, const TOptionDef* options, TParseArgFunc parse_arg_function);
// Number of arguments consumed (0 or 1) or a negative error.
int parse_option(void* optctx, const char* opt, const char* arg, const TOptionDef* options);
int write_option(void* optctx, const TOptionDef* po, const char* opt, const char* arg, const TOptionDef* defs);
// The matching row, or the table's terminating row.
const TOptionDef* find_option(const TOptionDef* po, const char* name);
// Index of option `optname` in argv, -1 when absent.
int locate_option(int argc, char** argv, const TOptionDef* options, const char* optname);
// Routes an option that no table row knows to the codec, format, scaler or
// resampler dictionaries of the options context (a TDefaultOptions head).
int opt_default(void* optctx, const char* opt, const char* arg);
// Reads a number with SI suffixes and checks it against [min, max] and the type.
int parse_number(void* logctx, const char* context, const char* numstr, TOptionType type, double min, double max,
                 double* dst);
// The table consistency checks (assertions).
void check_options(const TOptionDef* po);

// The log-level pre-pass: -loglevel / -v, -report and FFREPORT.
void parse_loglevel(void* optctx, int argc, char** argv, const TOptionDef* options);
int opt_loglevel(void* optctx, const char* opt, const char* arg);

// --- Report file ------------------------------------------------------------

// Opens the process's report file (once per process; later calls reuse it and
// make sure it still receives FFmpeg's messages). env: the FFREPORT text (may
// be null). While a report is active every FFmpeg message goes to the report
// file (up to the report level) and to the log worker. 0 or an error; *file
// (when given) receives the report file.
int init_report(const char* env, FILE** file);
int opt_report(void* optctx, const char* opt, const char* arg);
// Writes text to the open report file under its lock (nothing when none).
void WriteReportText(const std::string& text);
// The name of the open report file ("" when none).
std::string ReportFileName();
// Closes the report file (the engine's shut-down); messages are no longer
// written to it.
void close_report();

// --- Presets, leftovers, scaler flags ----------------------------------------

FILE* get_preset_file(char* filename, size_t filename_size, const char* preset_name, int is_path,
                      const char* codec_name);
int check_avoptions(AVDictionary* m);
void remove_avoptions(AVDictionary** a, AVDictionary* b);
// The scaler flags of the context: the cached value, 4 (bicubic) without a
// "sws_flags" entry, else the evaluated entry; a negative error when that
// evaluation fails (callers check for < 0).
int GetSwsFlags(TDefaultOptions* optctx);
// Frees the four dictionaries and clears the cached scaler flags.
void uninit_opts(TDefaultOptions* optctx);

// --- Arrays, files, error texts ---------------------------------------------

int grow_array(void** array, int elem_size, int* size, int new_size);
// Grows a typed array by one zeroed element.
template <class T> int GROW_ARRAY(T*& array, int& nb_elems) {
    void* p = array;
    int ret = grow_array(&p, static_cast<int>(sizeof(T)), &nb_elems, nb_elems + 1);
    array = static_cast<T*>(p);
    return ret;
}
// Appends a new zeroed element of elem_size to the pointer array at ptr
// (T** and its count); null on failure.
void* allocate_array_elem(void* ptr, size_t elem_size, int* nb_elems);
// The whole content of a local file (FFmpeg's I/O, "file" protocol only) as a
// new text freed with av_free; null on failure.
char* file_read(const char* filename);

// The text of an FFmpeg error code ("Error number %d occurred" for -1 and for
// unknown codes).
std::string ErrorCodeText(int code);
// A media type's name ("video", "audio", ...), "unknown" for none.
const char* MediaTypeName(AVMediaType type);
// One row of the built-in table of error texts (the fallback of
// ErrorCodeText): FFmpeg's tagged codes, then the negated error numbers of
// Linux 2 .. 133.
struct TErrorCodeRow {
    int code;
    const char* text;
};
std::span<const TErrorCodeRow> ErrorCodeRows();
// "name: text", or the text alone when name is empty.
std::string FileErrorText(const std::string& name, int code);

// --- Logging ----------------------------------------------------------------

// The text (formatted with the platform's formatting) passed to FFmpeg's log
// as literal text.
void LogText(void* logctx, int level, const std::string& text);
void LogFmt(void* logctx, int level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// As above, but the calling thread's message is queued by the log worker even
// when its synchronous delivery is on (the setting of other threads is not
// touched).
void LogTextQueued(void* logctx, int level, const std::string& text);
void LogFmtQueued(void* logctx, int level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// Collects the calling thread's FFmpeg log messages (any level, formatted
// without prefix) into `buffer` while the scope lives, instead of logging
// them; other threads' messages reach the log as usual. Scopes nest.
class TLogCapture {
public:
    explicit TLogCapture(std::string& buffer);
    ~TLogCapture();
    TLogCapture(const TLogCapture&) = delete;
    TLogCapture& operator=(const TLogCapture&) = delete;

private:
    std::string* FPrevious;
};

// Drops the calling thread's FFmpeg log messages above `maxLevel` while the
// scope lives (FFmpeg's process-wide level is left alone). Scopes nest.
class TLogLevelCap {
public:
    explicit TLogLevelCap(int maxLevel);
    ~TLogLevelCap();
    TLogLevelCap(const TLogLevelCap&) = delete;
    TLogLevelCap& operator=(const TLogLevelCap&) = delete;

private:
    int FPrevious;
};

// The lock under which every change of process-wide FFmpeg state made by
// options (log level and flags, report, allocation limit, CPU flags and
// count) happens.
std::recursive_mutex& ProcessOptionsLock();
