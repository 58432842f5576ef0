// Pipeline nodes that carry real frames, for testing filter graphs (and
// other frame consumers) through the scheduler:
//
//   - DecodeVideoFile / DecodeAudioFile decode a media fixture with plain
//     libavcodec calls into frames stamped by the engine's rule (time base,
//     durations), with the stream's display matrix;
//   - FrameSource is a decoder node that sends a given list of frames, one
//     per packet it receives (feed it from a FakeDemuxer with at least as
//     many packets), the rest at the end of its input, then the end-of-stream
//     marker frame;
//   - FrameSink is an encoder node (without open callback) that keeps a copy
//     of every frame it receives.
//
// Register the nodes on a FakeGraph's scheduler (AddFrameSource /
// AddFrameSink connect their sink side as needed).
#pragma once

#include "engine/FFHandles.h"
#include "engine/FFmpegSched.h"
#include "tests/support/FakeNodes.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

struct DecodedStream {
    std::vector<ffh::FramePtr> frames;
    AVRational time_base{0, 1};
    AVRational frame_rate{0, 1}; // the stream's guessed frame rate
    bool has_matrix = false;
    int32_t matrix[9] = {};
};

// Every frame of the first stream of that type (video or audio). Fails the
// current test when the file cannot be decoded.
DecodedStream DecodeFile(const std::string& path, AVMediaType type);

// A new reference to each frame of a list.
std::vector<ffh::FramePtr> CloneFrames(const std::vector<ffh::FramePtr>& frames);

struct FrameSource : FakeNode {
    std::vector<ffh::FramePtr> frames; // sent in order (moved out)
    // Opaque marker of the end-of-stream frame.
    intptr_t eof_marker = 2;
    bool send_eof_frame = true;
    // Called before frame i is sent (may block).
    std::function<void(int i)> before_send;
    std::atomic<int> sent{0};
    std::atomic<int> last_result{0};

    explicit FrameSource(std::string n) : FakeNode(std::move(n)) {}
    static int Thread(void* arg);
};

struct FrameSink : FakeNode {
    std::atomic<int> received{0};
    std::atomic<bool> eof{false};

    explicit FrameSink(std::string n) : FakeNode(std::move(n)) {}
    static int Thread(void* arg);

    // Copies of the frames received so far (parameters-only frames
    // included).
    std::vector<ffh::FramePtr> Frames() const;

    mutable std::mutex lock;
    std::vector<ffh::FramePtr> frames;
};

// Owns the sources and sinks of a test next to a FakeGraph.
class FrameRig {
public:
    FakeGraph graph;

    // A decoder node fed by a new one-stream FakeDemuxer with one packet per
    // frame. Its output is SCH_DEC_OUT(source.idx, 0).
    FrameSource& AddSource(std::vector<ffh::FramePtr> frames);
    // An encoder node whose packets (none) go to a new one-stream FakeMuxer;
    // connect its input (SCH_ENC(sink.idx)) to a producer.
    FrameSink& AddSink();

private:
    std::vector<std::unique_ptr<FrameSource>> sources_;
    std::vector<std::unique_ptr<FrameSink>> sinks_;
};

// The ffmpeg tool's "-f framemd5" lines of a command ("ffmpeg <args> -f
// framemd5 -"), without the comment lines. Each line: "stream, dts, pts,
// duration, size, md5".
std::vector<std::string> ToolFrameMD5(const std::string& args);
// The pts column of framemd5 lines.
std::vector<int64_t> FrameMD5Pts(const std::vector<std::string>& lines);
// The md5 (as the tool prints it) of a video frame's packed picture.
std::string FrameMD5(const AVFrame* frame);

} // namespace testsupport
