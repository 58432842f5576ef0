// The message transport between the program and its download agents.
//
// A receiving "window" is a listening Unix stream socket <folder>/<H>.sock,
// where H is the window's handle: a random positive 32-bit number, given to
// the agent in decimal on its command line. The agent's own window works the
// same way (the agent listens on <folder>/<A>.sock and reports A).
//
// The folder is private: $MOVANTA_IPC_DIR when set, else
// $XDG_RUNTIME_DIR/movanta-ipc, else /tmp/movanta-ipc-<uid>. It is made with
// mode 0700 and used only when it is a real folder (not a symbolic link)
// owned by us; socket files are made with mode 0600.
//
// One message is one connection: the sender connects, writes one frame and
// waits for the 12-byte reply (so a send is synchronous, as a window
// message's is), all within its time-out; then both sides close. The frame
// (every number little-endian):
//
//   offset  size  field
//   0       4     magic "MVTM"
//   4       4     message number (u32)
//   8       8     wParam (i64)
//   16      8     lParam (i64)
//   24      8     dwData (u64; 100 for text lines)
//   32      4     cbData (u32): the number of payload bytes, at most 1 MiB
//   36      cb    payload (for text lines: UTF-16LE)
//
//   reply:  magic "MVTR" (4 bytes), result (i64)
//
// Both sides accept a connection only from a peer of their own user id
// (SO_PEERCRED, read on accept by the listener and after connect by the
// sender). A frame larger than the limit, a bad magic or a peer that does
// not finish its frame within the time-out ends the connection without a
// reply.
//
// Receivers are served on the thread that created them (the main thread in
// the program): one transport thread accepts and reads for every receiver
// and hands each complete frame to the receiver's message window
// (platform/MessageWindow), whose handler runs when that thread processes
// messages. The handler's result is the reply. A frame that has waited
// longer than the delivery window (kDeliveryWindowMs) is dropped unhandled:
// its sender has given up.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace dl {

// Message numbers and the text-line kind.
constexpr uint32_t WM_PYTHON = 0x640;
constexpr uint32_t WM_PYTHON_STOP = 0x641;
constexpr uint32_t WM_COPYDATA = 0x004A;
constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint64_t kTextLineKind = 100;

constexpr uint32_t kMaxPayloadBytes = 1u << 20;
constexpr uint32_t kDefaultSendTimeoutMs = 2000;
constexpr uint32_t kDeliveryWindowMs = 2000;
constexpr size_t kFrameHeaderBytes = 36;
constexpr size_t kReplyBytes = 12;

struct TAgentFrame {
    uint32_t Msg = 0;
    int64_t WParam = 0;
    int64_t LParam = 0;
    uint64_t DwData = 0;
    std::string Payload; // bytes
};

// The frame as bytes (header and payload).
std::string EncodeFrame(const TAgentFrame& f);
// Reads a header; false with a reason for a bad magic or an over-long
// payload. cbData is the payload length the header announces.
bool DecodeFrameHeader(const unsigned char* header, TAgentFrame& f, uint32_t& cbData, std::string& error);

// UTF-8 text to the UTF-16LE payload of a text line, and back (cbData/2
// code units; an odd last byte is ignored, lone surrogates become U+FFFD).
std::string TextToPayload(const std::string& utf8);
std::string PayloadToText(const std::string& payload);

// --- the folder ---------------------------------------------------------------

// The folder in use (see the head of this file); SetAgentSocketFolder
// replaces it for this process (tests; "" returns to the rule).
std::string AgentSocketFolder();
void SetAgentSocketFolder(const std::string& dir);
// Makes the folder when missing (mode 0700, parents 0700) and checks it: a
// folder, not a link, owned by us; a folder of ours with other bits set is
// made 0700. False with a reason otherwise.
bool PrepareSocketFolder(const std::string& dir, std::string& error);
// <folder>/<handle>.sock
std::string SocketPathOf(int32_t handle);
// Removes socket files of the folder that nobody listens on (a connect is
// refused); returns how many went.
int RemoveStaleSockets(const std::string& dir);

// The user id a peer must have (ours; a test may set another to see the
// check refuse).
uid_t ExpectedPeerUid();
void SetExpectedPeerUidForTest(std::optional<uid_t> uid);

// --- sending -------------------------------------------------------------------

struct TSendResult {
    bool Delivered = false;
    int64_t Result = 0;
    std::string Error; // why not delivered (English, for the log)
};

// Sends a frame to the window `handle` and waits for its reply, at most
// timeoutMs in all. Any thread. A handle of 0 or below is no window.
TSendResult SendAgentMessage(int32_t handle, const TAgentFrame& f, uint32_t timeoutMs = kDefaultSendTimeoutMs);
// A message without text.
TSendResult SendAgentCode(int32_t handle, uint32_t msg, int64_t wParam, int64_t lParam,
                          uint32_t timeoutMs = kDefaultSendTimeoutMs);
// A text line (WM_COPYDATA, dwData 100, UTF-16LE).
TSendResult SendAgentText(int32_t handle, const std::string& utf8, uint32_t timeoutMs = kDefaultSendTimeoutMs);

// --- receiving -----------------------------------------------------------------

// Runs on the receiver's thread; returns the reply's result.
using TAgentHandler = std::function<int64_t(const TAgentFrame&)>;

// Tests: the receiving thread pauses this long after each reply, as a busy
// machine makes it, so that the agent's next frames are waiting before it
// looks again and one round of its events takes them all (0: no pause).
void SetReplyPauseForTest(int ms);

class TAgentReceiver {
public:
    // Binds a fresh handle's socket; the handler runs on the calling thread.
    explicit TAgentReceiver(TAgentHandler handler);
    ~TAgentReceiver();
    TAgentReceiver(const TAgentReceiver&) = delete;
    TAgentReceiver& operator=(const TAgentReceiver&) = delete;

    bool Ok() const { return handle_ > 0; }
    const std::string& Error() const { return error_; }
    // The handle (0 when the socket could not be made).
    int32_t Handle() const { return handle_; }

    // Counters for tests and the log: connections refused for their user
    // id, frames refused (bad magic, too long, unfinished in time), frames
    // dropped after the delivery window.
    struct TStats {
        int RefusedPeers = 0;
        int BadFrames = 0;
        int Expired = 0;
        int Handled = 0;
    };
    TStats Stats() const;

    struct TCore;

private:
    std::shared_ptr<TCore> core_;
    int32_t handle_ = 0;
    std::string error_;
};

} // namespace dl
