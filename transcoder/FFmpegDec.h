// The decoders of a job: one node of the job's scheduler and one thread per
// decoded stream (dec_init, from the input side) or per loopback group
// ("-dec", dec_create, opened by its first packet). The thread takes packets
// from the scheduler, decodes them, repairs the frame timestamps, downloads
// hardware frames, applies cropping, runs the job's input hooks and sends the
// frames to the decoder's outputs. Subtitles travel as frames whose first
// buffer holds the AVSubtitle.
//
// FFmpeg 5.1:
//   - no AV_CODEC_FLAG_COPY_OPAQUE: the frame data of each packet rides
//     through the codec by TCodecFrameData (engine/FFmpegInternal.h);
//   - no AVCodecContext.frame_num: the decoder counts its own frames;
//   - the display matrix of a stream lives in AVStream.side_data and the
//     5.1 decoders do not copy it to frames: the decoder attaches the
//     stream's matrix (TDecoderOpts) to every video frame that has none;
//   - no multiview decoding: only the default view can be requested; any
//     other view fails with "Multiview decoding requested, but decoder ...".
//
// Input hooks: a hooked frame gets a picture of its own (a new
// reference-counted frame laid out from the frame's own format and size), so
// frames that filters hold back never see a later frame's picture. The hook
// conversions run under the job's input hook lock, so several hooked decoders
// of one job never share the converter at once.
//
// Private header of the pipeline units.
#pragma once

#include "transcoder/FFmpegHeaderPriv.h"
#include "transcoder/FFmpegInternal.h"

// FFERRTAG('E','R','E','D'): the decode error rate exceeded -max_error_rate.
constexpr int FFMPEG_ERROR_RATE_EXCEEDED = FFERRTAG('E', 'R', 'E', 'D');

// The thread body registered with sch_add_dec (the argument is the decoder).
int decoder_thread(void* arg);

// The error rate of a decoder's counters: 0 without frames and errors.
double dec_error_rate(uint64_t frames, uint64_t errors);

// The new internal time base of the audio timestamps after a sample-rate
// change (prev_tb: the old one; frame_tb: the frame's own time base).
// *inexact is set when the rates cannot be represented exactly.
AVRational audio_samplerate_update_tb(AVRational prev_tb, int sample_rate, AVRational frame_tb, bool* inexact);
