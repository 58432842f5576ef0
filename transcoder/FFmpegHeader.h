// The per-job state of the transcoder (TBaseFFmpeg).
//
// The command-line transcoder that the engine follows keeps its state in
// process globals; here each of them is a field of the job, with the
// transcoder's default, so any number of jobs run side by side. The engine
// adds the job's option table, the stop flag, the pause bookkeeping, the
// read and write time-outs with their interrupt callbacks and the input and
// output durations.
//
// Threads: fields marked "atomic" are written by the caller (pause, stop,
// frame-rate emulation) or by pipeline threads (the read and write clocks)
// and read by others without a lock. Everything else belongs to the thread
// that parses the job and, once it runs, to its run thread; the pipeline
// threads see the file and stream arrays only while the scheduler runs.
//
// This header pulls in no FFmpeg header: the FFmpeg types are declared
// forward. Pipeline code reaches the FFmpeg-typed views through
// engine/FFmpegInternal.h.
#pragma once

#include "engine/FFBaseComponent.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

struct AVIOContext;
struct Scheduler;
struct TOptionDef;
// Records of the pipeline units (inputs, outputs, graphs, stand-alone
// decoders, encoder statistics files, hardware devices).
struct TInputFile;
struct TOutputFile;
struct TFilterGraph;
struct TDecoder;
struct TEncStatsFile;
struct THWDevice;

class TJobPipeline;

// FFmpeg's "no timestamp" value (AV_NOPTS_VALUE).
constexpr int64_t kNoPTS = INT64_MIN;

// The frame-rate modes of the transcoder's -fps_mode / -vsync; VSYNC_AUTO
// lets the output set-up choose one.
constexpr int VSYNC_AUTO = -1;
enum TVSyncMethod : int {
    VSYNC_PASSTHROUGH = 0,
    VSYNC_CFR = 1,
    VSYNC_VFR = 2,
    VSYNC_VSCFR = 3,
    VSYNC_DROP = 4,
};

// An interrupt callback record with the layout of FFmpeg's AVIOInterruptCB.
struct TInterruptCallback {
    int (*callback)(void* opaque);
    void* opaque;
};

class TBaseFFmpeg : public TObject {
public:
    TBaseFFmpeg();
    ~TBaseFFmpeg() override;
    TBaseFFmpeg(const TBaseFFmpeg&) = delete;
    TBaseFFmpeg& operator=(const TBaseFFmpeg&) = delete;

    const char* ClassName() const override { return "TBaseFFmpeg"; }

    // The bit depth of the video hook bitmaps (8, 15, 16, 24 or 32).
    virtual int GetVideoHookBitsPixel() const = 0;
    virtual void SetVideoHookBitsPixel(int Value) = 0;

    const std::string& LastErrMsg() const { return FLastErrMsg; }
    int64_t OutputDuration() const { return FOutputDuration; }
    int ReadTimeout() const { return FReadTimeout.load(); }
    int WriteTimeout() const { return FWriteTimeout.load(); }
    void SetReadTimeout(int ms) { FReadTimeout.store(ms); }
    void SetWriteTimeout(int ms) { FWriteTimeout.store(ms); }

    // The pipeline units that serve this job (the process's current one when
    // the job was created, see engine/FFmpegPipeline.h).
    TJobPipeline& Pipeline() const { return *FPipeline; }

    // Stamps of the read and write clocks (pipeline threads, before each
    // blocking read or write; kClockIdle after it).
    static constexpr int64_t kClockIdle = INT64_MAX;
    void StampRead(int64_t now_us) { FLastRead.store(now_us); }
    void StampWrite(int64_t now_us) { FLastWrite.store(now_us); }

    // The interrupt callbacks installed on the job's inputs and outputs
    // (opaque = the job): 1 aborts the blocking call, 0 lets it go on.
    static int read_interrupt_cb(void* ctx);
    static int write_interrupt_cb(void* ctx);

    // --- The transcoder's state ---------------------------------------------
    FILE* Fvstats_file = nullptr;
    std::atomic<int> Fnb_output_dumped{0}; // atomic
    AVIOContext* Fprogress_avio = nullptr;

    TInputFile** Finput_files = nullptr;
    int Fnb_input_files = 0;
    TOutputFile** Foutput_files = nullptr;
    int Fnb_output_files = 0;
    TFilterGraph** Ffiltergraphs = nullptr;
    int Fnb_filtergraphs = 0;
    TDecoder** Fdecoders = nullptr;
    int Fnb_decoders = 0;

    std::atomic<int> Ftranscode_init_done{0};
    int64_t Fcopy_ts_first_pts = kNoPTS;
    int64_t Flast_time = -1;
    int Ffirst_report = 1;
    int Fwant_sdp = 1;

    TEncStatsFile* Fenc_stats_files = nullptr;
    int Fnb_enc_stats_files = 0;
    THWDevice* Ffilter_hw_device = nullptr;

    char* Fvstats_filename = nullptr;
    // Why the parse refused an output (overwriting an input, a missing
    // folder): the task's error text instead of the bare error code's.
    std::string Fparse_refusal;
    // Local inputs must be regular files: a named pipe, a folder or a
    // device is refused ("<name>: not a regular file") before it is opened,
    // whose opening could block the job for ever (the encoder's setting).
    bool Fregular_inputs_only = false;
    float Fdts_delta_threshold = 10.0f;
    float Fdts_error_threshold = 3600.0f * 30.0f;
    int Fvideo_sync_method = VSYNC_AUTO;
    float Fframe_drop_threshold = 0.0f;
    int Fdo_hex_dump = 0;
    int Fdo_pkt_dump = 0;
    int Fcopy_ts = 0;
    int Fstart_at_zero = 0;
    int Fcopy_tb = -1;
    int Fdebug_ts = 0;
    int Fexit_on_error = 0;
    int Fabort_on_flags = 0;
    int Fprint_stats = -1;
    float Fmax_error_rate = 2.0f / 3.0f;
    char* Ffilter_nbthreads = nullptr;
    int Ffilter_complex_nbthreads = 0;
    int Fvstats_version = 2;
    int Fauto_conversion_filters = 1;
    std::atomic<int64_t> Fstats_period{500000}; // atomic (the encoder sets it during runs)
    int Ffile_overwrite = 0;
    int Fno_file_overwrite = 0;
    int Fignore_unknown_streams = 0;
    int Fcopy_unknown_streams = 0;
    int Frecast_media = 0;

    // --- The engine's additions -----------------------------------------------
    std::string FCmdOptions;
    TCmdLineBuf FCmdLineBuf;
    // Created by the parse, freed by the cleanup. Other threads reach it only
    // through the job's locked operations (TCustomFFmpeg).
    Scheduler* Fsch = nullptr;
    // The job's own option table (common rows, transcoder rows, terminator).
    std::unique_ptr<TOptionDef[]> _OptionDef;
    TOptionDef* FOptionDef = nullptr;
    std::atomic<int64_t> FPreviewInterval{100000}; // atomic, microseconds
    std::atomic<int> Frate_emu_on_the_fly{0};      // atomic
    std::atomic<bool> FBroken{false};              // atomic
    std::atomic<bool> FLooping{false};             // atomic
    std::string FLastErrMsg;
    std::atomic<bool> FShowDupOrDrop{false};     // atomic
    std::atomic<int64_t> FTotalPauseTime{0};     // atomic, microseconds
    std::atomic<int> FReadTimeout{30000};        // atomic, milliseconds
    std::atomic<int> FWriteTimeout{30000};       // atomic, milliseconds
    std::atomic<int64_t> FLastRead{kClockIdle};  // atomic
    std::atomic<int64_t> FLastWrite{kClockIdle}; // atomic
    // Set when a callback aborted a read or write by its time-out (not by a
    // stop): such an abort is a failure of the run, never a normal end.
    std::atomic<bool> FReadTimedOut{false};
    std::atomic<bool> FWriteTimedOut{false};
    TInterruptCallback FReadCallback{};
    TInterruptCallback FWriteCallback{};
    int64_t FInputDuration = -1;
    int64_t FOutputDuration = -1;
    // How many tasks of the job's component run at the same time (set by the
    // component before the job starts; 1 when it runs alone).
    std::atomic<int> FTasksAtOnce{1};
    // A parse that only checks the line, of a job built again when it
    // starts: its decoders open on one thread (the check learns the same
    // from them, without a frame thread's context per processor).
    std::atomic<bool> FCheckOnly{false};

    // The thread count for a decoder or a simple filter graph whose threads
    // the command line leaves on automatic: 0 (the library's own choice, a
    // thread per processor or more) when the job runs alone; when several
    // run at once, the job's share of the processors. Four jobs that each
    // start a frame thread per processor for every decoder run four times
    // the threads the processors can serve, and frame threads cost work of
    // their own (they wait on each other's rows). Their output is the same
    // with any thread count. Encoders keep their own choice: their thread
    // count shapes the bits they write. 1 in a check-only parse.
    int AutoThreadCount() const;

protected:
    TJobPipeline* FPipeline;

private:
    // "reading broken" is logged once per job, not on every poll.
    std::atomic<bool> FBrokenLogged{false};
};

// Reads a 32-bit value after a full memory barrier.
int atomic_int_load(const std::atomic<int>& v);

// Move one packet / frame reference into another (the thread queues' move
// callbacks; the same as tq_packet_move / tq_frame_move).
void pkt_move(void* dst, void* src);
void frame_move(void* dst, void* src);
