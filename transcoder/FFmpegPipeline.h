// What the job calls in the transcoder's pipeline units.
//
// The job (engine/FFmpeg) drives a pipeline that other units build: the
// option table and command-line parsing (FFmpegOpt), inputs (FFmpegDemux),
// outputs and muxers (FFmpegMuxInit, FFmpegMux), decoders, filter graphs and
// encoders (FFmpegDec, FFmpegFilter, FFmpegEnc) and hardware devices
// (FFmpegHW). The job sees them only through TJobPipeline, so that the job
// and the encoder component can be run and tested on their own:
//
//   - TranscoderPipeline() is the real one: each operation calls the unit
//     that owns the work.
//   - Tests install a scripted pipeline with SetJobPipeline. A job keeps the
//     pipeline that was current when it was created.
//
// Threads: ParseOptions runs on the thread of AddTask; WriteTrailer,
// OutputFileSize, ReportStreams, StreamMap and FreeFiles on the job's run
// thread; SendFilterCommand, SetRateEmulation, InputFormatContext and
// OutputFormatContext on the caller's thread (the units make them safe
// against their threads; the job calls them under its files lock and never
// once FreeFiles may have begun).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TBaseFFmpeg;
struct Scheduler;
struct AVFormatContext;
struct TOptionDef;

// One output stream as the periodic report sees it.
struct TReportStream {
    int file_index = 0;
    int index = 0;
    bool video = false;
    bool encoded = false;        // false: stream copy
    int quality = 0;             // the encoder's last quality (FF_QP2LAMBDA units), read atomically
    int64_t packets_written = 0; // read atomically
    bool has_filter = false;     // fed by an output filter
    int64_t dup_frames = 0;      // of that filter
    int64_t drop_frames = 0;
};

// One line of the stream map.
struct TStreamMapItem {
    enum TKind {
        smComplexInput,  // an input stream feeding a complex graph's input
        smAttachment,    // an attachment output stream
        smComplexOutput, // an output stream fed by a complex graph
        smStream,        // an output stream fed by an input stream
    };
    TKind kind = smStream;
    int in_file = 0, in_stream = 0;   // smComplexInput, smStream
    int out_file = 0, out_stream = 0; // smAttachment, smComplexOutput, smStream
    int graph = 0;                    // smComplexInput, smComplexOutput
    std::string filter_name;          // the graph's input or output name
    std::string file_name;            // smAttachment
    std::string decoder_name;         // "" when none
    std::string in_codec_name;        // smStream
    std::string out_codec_name;       // smStream, encoding
    std::string encoder_name;         // "" when none
    bool copy = false;                // smStream: stream copy
    int media_type = -1;              // AVMediaType of the encoder (copy: of the input's decoder; -1 none)
};

class TJobPipeline {
public:
    virtual ~TJobPipeline() = default;

    // Appends the transcoder's own rows to the common rows of the job's
    // option table (the terminating row is added by the job).
    virtual void AppendOptionRows(std::vector<TOptionDef>& rows) = 0;
    // ffmpeg_parse_options: parses argv (no program name, null-terminated),
    // opens the inputs and creates the outputs, registering their nodes with
    // sch. 0 or a negative FFmpeg error.
    virtual int ParseOptions(TBaseFFmpeg& job, int argc, char** argv, Scheduler* sch) = 0;
    // Logs the transcoder's usage text.
    virtual void ShowUsage(TBaseFFmpeg& job) = 0;
    // of_write_trailer of output file `file`.
    virtual int WriteTrailer(TBaseFFmpeg& job, int file) = 0;
    // of_filesize of output file `file`: bytes written, negative when unknown.
    virtual int64_t OutputFileSize(TBaseFFmpeg& job, int file) = 0;
    // The output streams in file order.
    virtual void ReportStreams(TBaseFFmpeg& job, std::vector<TReportStream>& streams) = 0;
    virtual void StreamMap(TBaseFFmpeg& job, std::vector<TStreamMapItem>& items) = 0;
    // Sends a command to the simple graphs of the output streams (unless
    // complexOnly) and then to every complex graph; time < 0: at once.
    virtual void SendFilterCommand(TBaseFFmpeg& job, bool complexOnly, const char* target, const char* cmd,
                                   const char* arg, int flags, double time) = 0;
    // The format context of an input file / of an output file's muxer (null
    // when there is none).
    virtual AVFormatContext* InputFormatContext(TBaseFFmpeg& job, int file) = 0;
    virtual AVFormatContext* OutputFormatContext(TBaseFFmpeg& job, int file) = 0;
    // Switches the demuxers' paced reading (rate_emu, readrate, the emulation
    // origin; the pause-time correction goes to job.FTotalPauseTime).
    virtual void SetRateEmulation(TBaseFFmpeg& job, bool on) = 0;
    // Frees the complex graphs, outputs, inputs, stand-alone decoders and
    // the hardware devices of the job, and their arrays (counts become 0).
    virtual void FreeFiles(TBaseFFmpeg& job) = 0;
};

// The real pipeline.
TJobPipeline& TranscoderPipeline();
// The pipeline new jobs use (the real one unless a test installed another).
TJobPipeline& CurrentJobPipeline();
// Installs p for new jobs (null: the real one); returns the previous one.
TJobPipeline* SetJobPipeline(TJobPipeline* p);
