// The scheduler of one transcoding job.
//
// Every demuxer, decoder, filter graph, encoder and muxer of a job is
// registered as a node; nodes are connected into a graph (sch_connect); each
// node then runs in a thread of its own (sch_start), and all packets and
// frames travel between the threads through the scheduler, which owns the
// queues between them. The scheduler decides which demuxers (and which
// filter graphs with sources of their own) may produce more data, so that
// all output streams advance together in time (choking); it carries end of
// stream in both directions, starts muxers once all their streams are
// ready, reports the end of the job (sch_wait), pauses the producing threads
// (sch_pause) and stops and joins everything (sch_stop).
//
// Thread order: sch_start starts the ready muxers, then all encoders, filter
// graphs, decoders and the demuxers that have streams; the other muxers start
// when their last stream becomes ready. sch_stop joins demuxers, decoders,
// filter graphs, encoders, muxers, in that order. A muxer that runs direct
// (sch_mux_set_direct, a job that only copies) has no thread: its steps run
// on its demuxer's thread.
//
// Owners and logging: each node's owner (the `ctx` argument of the
// registration) is handed to its thread function and callbacks and is the
// parent log context of the node's messages, so it must be null or an object
// that begins with an AVClass pointer (FFmpeg's log convention). The node
// records log as "SchDemux", "SchMux", "SchDec", "SchEnc", "SchFilterGraph",
// the scheduler itself as "Scheduler".
//
// Packets and frames handed to the send operations must follow the stamping
// rule of ThreadQueue.h (time base on everything; frame durations through
// frame_duration / set_frame_duration).
//
// Exceptions: a thread function or callback that raises (FFmpegException,
// an assertion failure) ends its node thread with AVERROR_BUG; the node's
// end-of-stream step still runs, the message is logged and kept
// (sch_exception_message), and the next sch_wait reports the failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/rational.h>
}

struct Scheduler;

enum SchedulerNodeType {
    SCH_NODE_TYPE_NONE = 0,
    SCH_NODE_TYPE_DEMUX,
    SCH_NODE_TYPE_MUX,
    SCH_NODE_TYPE_DEC,
    SCH_NODE_TYPE_ENC,
    SCH_NODE_TYPE_FILTER_IN,
    SCH_NODE_TYPE_FILTER_OUT,
};

struct SchedulerNode {
    SchedulerNodeType type = SCH_NODE_TYPE_NONE;
    unsigned idx = 0;        // index of the node in its kind's array
    unsigned idx_stream = 0; // stream, output or input index within the node
};

inline SchedulerNode SCH_DSTREAM(unsigned file, unsigned stream) {
    return {SCH_NODE_TYPE_DEMUX, file, stream};
}
inline SchedulerNode SCH_MSTREAM(unsigned file, unsigned stream) {
    return {SCH_NODE_TYPE_MUX, file, stream};
}
inline SchedulerNode SCH_DEC_IN(unsigned decoder) {
    return {SCH_NODE_TYPE_DEC, decoder, 0};
}
inline SchedulerNode SCH_DEC_OUT(unsigned decoder, unsigned out) {
    return {SCH_NODE_TYPE_DEC, decoder, out};
}
inline SchedulerNode SCH_ENC(unsigned encoder) {
    return {SCH_NODE_TYPE_ENC, encoder, 0};
}
inline SchedulerNode SCH_FILTER_IN(unsigned filter, unsigned input) {
    return {SCH_NODE_TYPE_FILTER_IN, filter, input};
}
inline SchedulerNode SCH_FILTER_OUT(unsigned filter, unsigned output) {
    return {SCH_NODE_TYPE_FILTER_OUT, filter, output};
}

// A timestamp with its time base.
struct Timestamp {
    int64_t ts;
    AVRational tb;
};

// A node's thread body: takes the owner, returns an FFmpeg result code.
using SchThreadFunc = int (*)(void* arg);
// A muxer's init callback: called once all its streams are ready.
using SchMuxInitFunc = int (*)(void* arg);
// An encoder's open callback: called with the first frame; a positive result
// is the audio frame size the encoder requires.
using SchEncOpenFunc = int (*)(void* opaque, const AVFrame* frame);
// One step of a muxer's loop run on its sender's thread (sch_mux_set_direct):
// handles the packet (consumed) or the end (pkt null) of muxer stream
// stream_idx, or with stream_idx -1 the end of every stream (the last call).
// 0; AVERROR_EOF with *stream_eof set: the stream wants no more packets;
// AVERROR_EOF alone: the muxer is done; another error ends the muxer.
using SchMuxStepFunc = int (*)(void* arg, int stream_idx, AVPacket* pkt, int* stream_eof);
// Writes the SDP of the job (owner) once all muxers are ready.
using SchSdpWriter = int (*)(void* owner, const char* sdp_filename);

constexpr unsigned DEFAULT_PACKET_THREAD_QUEUE_SIZE = 8;
// Frames between a decoder and its filter graph, and between a graph and
// its encoder: four, not 7.1's eight. Each is a whole decoded picture (3 MB
// at 1080p) that the single-threaded tool never holds; at four the encoders
// wait no more than at eight (x264 keeps frames of its own), and a 1080p
// conversion peaks 25 MB lower, four at once 100 MB.
constexpr unsigned DEFAULT_FRAME_THREAD_QUEUE_SIZE = 4;
// A muxer's queue when the muxer was registered with size 0 (no
// -thread_queue_size for the output): the muxer takes its packets in batches
// of half the queue (one wake-up per batch), and 64 packets make a wake-up a
// small part of a stream copy's cost. Packets hold references, not copies,
// so the room costs little memory.
constexpr unsigned DEFAULT_MUX_THREAD_QUEUE_SIZE = 128;
// A muxer stream more than this far (microseconds) ahead of the trailing
// stream has its source choked.
constexpr int64_t SCHEDULE_TOLERANCE = 100 * 1000;

// Prefers a real error over success and over end of file: b when a is not
// negative or is AVERROR_EOF and b is negative; otherwise a when a is
// negative, else 0.
int err_merge(int a, int b);

// --- Creating and freeing -----------------------------------------------

// A new scheduler for the job `owner`, or null when out of memory.
Scheduler* sch_alloc(void* owner = nullptr);
// sch_stop, then frees everything; *sch becomes null. Nothing when null.
void sch_free(Scheduler** sch);

// The job that owns the scheduler.
void* sch_owner(const Scheduler* sch);
// Sets the routine that writes the job's SDP (the muxer code provides it). Without
// one, a wanted SDP is not written but the muxers still start together.
void sch_set_sdp_writer(Scheduler* sch, SchSdpWriter writer);
// The message of the first exception that ended a node thread ("" when none).
std::string sch_exception_message(Scheduler* sch);

// --- Registration (before sch_start, from the thread that builds the job) ---
// Each returns the new index (>= 0) or a negative error.

int sch_sdp_filename(Scheduler* sch, const char* sdp_filename);
int sch_add_demux(Scheduler* sch, SchThreadFunc func, void* ctx);
int sch_add_demux_stream(Scheduler* sch, unsigned demux_idx);
int sch_add_dec(Scheduler* sch, SchThreadFunc func, void* ctx, int send_end_ts);
int sch_add_dec_output(Scheduler* sch, unsigned dec_idx);
int sch_add_filtergraph(Scheduler* sch, unsigned nb_inputs, unsigned nb_outputs, SchThreadFunc func, void* ctx);
int sch_add_enc(Scheduler* sch, SchThreadFunc func, void* ctx, SchEncOpenFunc open_cb);
int sch_add_sq_enc(Scheduler* sch, uint64_t buf_size_us, void* logctx);
int sch_sq_add_enc(Scheduler* sch, unsigned sq_idx, unsigned enc_idx, int limiting, uint64_t max_frames);
int sch_add_mux(Scheduler* sch, SchThreadFunc func, SchMuxInitFunc init, void* ctx, int sdp_auto,
                unsigned thread_queue_size);
int sch_add_mux_stream(Scheduler* sch, unsigned mux_idx);
// Lets the muxer take its packets without a thread of its own, the way a
// single-threaded remux does: when the job has no decoder, filter graph or
// encoder and every stream of the muxer comes from one demuxer, sch_start
// starts no muxer thread and that demuxer's thread runs `step` for each
// packet and stream end it sends (the muxer thread's loop, one step at a
// time: same packets, same order, same messages, no hand-over between
// threads). Other jobs run the muxer's thread function as usual. The muxer's
// init callback and its task's messages and result are the same either way.
void sch_mux_set_direct(Scheduler* sch, unsigned mux_idx, SchMuxStepFunc step);
void sch_mux_stream_buffering(Scheduler* sch, unsigned mux_idx, unsigned stream_idx, size_t data_threshold,
                              int max_packets);
int sch_mux_sub_heartbeat_add(Scheduler* sch, unsigned mux_idx, unsigned stream_idx, unsigned dec_idx);
int sch_connect(Scheduler* sch, SchedulerNode src, SchedulerNode dst);

// --- Running ----------------------------------------------------------------

// Validates the graph and starts the threads. 0, or the first error (the
// scheduler is then stopped). Messages of a refused graph are logged.
int sch_start(Scheduler* sch);
// Waits up to timeout_us for the end of the job. Non-zero when every muxer is
// done or a task failed; 0 on time-out. *transcode_ts: the trailing muxer
// timestamp (microseconds, AV_NOPTS_VALUE when unknown). While paused it
// waits for the resume (or a failure, or the stop).
int sch_wait(Scheduler* sch, int64_t timeout_us, int64_t* transcode_ts);
// Stops and joins every thread; returns the merged result of all tasks (0
// when the scheduler was not running). *finish_ts (optional): the trailing
// timestamp over all muxer streams.
int sch_stop(Scheduler* sch, int64_t* finish_ts);
// Sets or clears the pause flag (only while started and not stopping).
void sch_pause(Scheduler* sch, int paused);
// Counts a muxer stream ready; the last one starts the muxer (once started).
int sch_mux_stream_ready(Scheduler* sch, unsigned mux_idx, unsigned stream_idx);

// --- Data paths (called by the node threads) ------------------------------
// Sending consumes the packet or frame (it is left empty, also on failure);
// AVERROR_EOF means every destination is finished.

enum DemuxSendFlags {
    // Muxer destinations of the packet's stream end; decoders still receive it.
    DEMUX_SEND_STREAMCOPY_EOF = 1 << 0,
};

// A packet with stream_index -1 (no data) flushes the decoders after a seek
// and comes back with pts / time_base = the largest end timestamp they
// reported. AVERROR_EXIT on termination.
int sch_demux_send(Scheduler* sch, unsigned demux_idx, AVPacket* pkt, unsigned flags);
// Before the call after a flush packet, the decoder puts its end timestamp
// into pkt->pts / pkt->time_base.
int sch_dec_receive(Scheduler* sch, unsigned dec_idx, AVPacket* pkt);
int sch_dec_send(Scheduler* sch, unsigned dec_idx, unsigned out_idx, AVFrame* frame);
// *in_idx: the input the graph wants (nb_inputs: run its own sources, which
// returns AVERROR(EAGAIN) once the graph may go on); on success the input of
// the frame returned.
int sch_filter_receive(Scheduler* sch, unsigned fg_idx, unsigned* in_idx, AVFrame* frame);
void sch_filter_receive_finish(Scheduler* sch, unsigned fg_idx, unsigned in_idx);
// frame null: the output ends.
int sch_filter_send(Scheduler* sch, unsigned fg_idx, unsigned out_idx, AVFrame* frame);
int sch_filter_command(Scheduler* sch, unsigned fg_idx, AVFrame* frame);
int sch_enc_receive(Scheduler* sch, unsigned enc_idx, AVFrame* frame);
int sch_enc_send(Scheduler* sch, unsigned enc_idx, AVPacket* pkt);
// On success pkt->stream_index is the muxer stream of the packet.
int sch_mux_receive(Scheduler* sch, unsigned mux_idx, AVPacket* pkt);
void sch_mux_receive_finish(Scheduler* sch, unsigned mux_idx, unsigned stream_idx);
// The muxer thread gives back a reference to a packet's data it has written,
// to be released on the thread that sent the packet (tq_return_buffer): the
// data is then normally freed where it was allocated. *buf becomes null.
void sch_mux_return_buffer(Scheduler* sch, unsigned mux_idx, AVBufferRef** buf);
// Whether the muxer runs direct (decided by sch_start, see
// sch_mux_set_direct): its packets are written on the thread that sent
// them, and their data needs no way back.
bool sch_mux_is_direct(const Scheduler* sch, unsigned mux_idx);
int sch_mux_sub_heartbeat(Scheduler* sch, unsigned mux_idx, unsigned stream_idx, const AVPacket* pkt);
