/*
 * Carries single request-and-reply messages between processes of one user over Unix sockets. A
 * sender finds the socket file by handle, connects, writes a frame and blocks for the reply under
 * one deadline. On the other side a shared transport thread accepts, gathers the frame and puts it
 * in the receiver's inbox, then posts a window message; the receiver's own thread drains the
 * inbox, runs the handler and answers on the same connection. Each receiver's state sits in a
 * shared core under its own lock, while the server's lock guards the list of receivers and the
 * thread's start and stop.
 */
#include "downloader/core/AgentIpc.h"

#include "platform/MessageWindow.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <random>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace dl {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kFrameMagic = 0x4D54564D; // "MVTM" as bytes
constexpr uint32_t kReplyMagic = 0x5254564D; // "MVTR"
constexpr plat::UINT WM_AGENT_FRAME = plat::WM_USER + 0x340;
// Counted over all receivers together, since one thread holds every open connection.
constexpr size_t kMaxConnections = 256;

// Shifting makes the order independent of the host: 0x1234 in 4 bytes goes out as 34 12 00 00.
void PutLE(std::string& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Walks from the highest byte down, so each shift makes room for the next lower one. The bytes
// must be unsigned, or values from 0x80 up would smear their sign over the result.
uint64_t GetLE(const unsigned char* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

std::mutex gFolderLock;
std::string gFolderOverride;
std::mutex gUidLock;
std::optional<uid_t> gExpectedUid;
std::atomic<int> gReplyPauseMs{0};

// Stops at 0 because poll takes a negative time-out as "wait forever". Fractions are cut off, so
// 0.9 ms left counts as 0.
int64_t MsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : left;
}

// The credentials come from the kernel's record of the socket pair, not from anything the peer
// writes.
bool PeerUidOf(int fd, uid_t& uid, pid_t* pid = nullptr) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    uid = cred.uid;
    if (pid) *pid = cred.pid;
    return true;
}

bool FillAddress(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // The path must be strictly shorter than the field, as the copy below takes the closing zero
    // byte along.
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Whether somebody listens on the socket file (false: refused or gone).
bool SomebodyListens(const std::string& path) {
    sockaddr_un addr;
    if (!FillAddress(path, addr)) return false;
    // Non-blocking, so a listener with a full backlog answers EAGAIN at once instead of holding up
    // the probe.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return true; // cannot tell: keep it
    const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // Saved at once, because close may change errno.
    const int err = errno;
    ::close(fd);
    if (rc == 0) return true;
    // Only these two errors prove that nobody is there. Another one, such as EAGAIN from a full
    // backlog, counts as a listener, so callers leave the file alone.
    return !(err == ECONNREFUSED || err == ENOENT);
}

} // namespace

std::string EncodeFrame(const TAgentFrame& f) {
    std::string out;
    // The exact final size, so the appends below need no second allocation.
    out.reserve(kFrameHeaderBytes + f.Payload.size());
    PutLE(out, kFrameMagic, 4);
    PutLE(out, f.Msg, 4);
    PutLE(out, static_cast<uint64_t>(f.WParam), 8);
    PutLE(out, static_cast<uint64_t>(f.LParam), 8);
    PutLE(out, f.DwData, 8);
    PutLE(out, static_cast<uint32_t>(f.Payload.size()), 4);
    out += f.Payload;
    return out;
}

// The caller must supply all 36 header bytes. The payload length is checked here, before a reader
// starts to collect that many bytes; exactly the limit still passes. When the length is refused, f
// already holds the other fields.
bool DecodeFrameHeader(const unsigned char* h, TAgentFrame& f, uint32_t& cbData, std::string& error) {
    if (GetLE(h, 4) != kFrameMagic) {
        error = "not a message frame (bad magic)";
        return false;
    }
    f.Msg = static_cast<uint32_t>(GetLE(h + 4, 4));
    f.WParam = static_cast<int64_t>(GetLE(h + 8, 8));
    f.LParam = static_cast<int64_t>(GetLE(h + 16, 8));
    f.DwData = GetLE(h + 24, 8);
    cbData = static_cast<uint32_t>(GetLE(h + 32, 4));
    if (cbData > kMaxPayloadBytes) {
        error = "a message of " + std::to_string(cbData) + " bytes exceeds the limit of " +
                std::to_string(kMaxPayloadBytes) + " bytes";
        return false;
    }
    return true;
}

std::string TextToPayload(const std::string& utf8) {
    std::string out;
    size_t i = 0;
    // Appends one UTF-16 code unit, low byte first.
    auto unit = [&](uint32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>((u >> 8) & 0xFF);
    };
    while (i < utf8.size()) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        // What stays in force for an invalid lead byte or a sequence cut off by the end of the
        // text: one U+FFFD is written and one byte consumed, so the loop moves on.
        uint32_t cp = 0xFFFD;
        int len = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c >> 5) == 6 && i + 1 < utf8.size()) {
            // Example: C3 A9 gives (3 << 6) | 0x29 = 0xE9, written as the bytes E9 00.
            cp = ((c & 0x1F) << 6) | (utf8[i + 1] & 0x3F);
            len = 2;
        } else if ((c >> 4) == 14 && i + 2 < utf8.size()) {
            cp = ((c & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) | (utf8[i + 2] & 0x3F);
            len = 3;
        } else if ((c >> 3) == 30 && i + 3 < utf8.size()) {
            cp = ((c & 0x07) << 18) | ((utf8[i + 1] & 0x3F) << 12) | ((utf8[i + 2] & 0x3F) << 6) | (utf8[i + 3] & 0x3F);
            len = 4;
        }
        i += static_cast<size_t>(len);
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            // Code points above 0xFFFF need a surrogate pair. U+1F600 leaves 0xF600; its upper ten
            // bits 0x3D give D83D and its lower ten bits 0x200 give DE00.
            cp -= 0x10000;
            unit(0xD800 + (cp >> 10));
            unit(0xDC00 + (cp & 0x3FF));
        } else {
            unit(cp > 0x10FFFF ? 0xFFFD : cp);
        }
    }
    return out;
}

std::string PayloadToText(const std::string& payload) {
    const size_t n = payload.size() / 2;
    auto at = [&](size_t k) {
        // The cast to unsigned char comes first, because a signed char such as 0xE9 would
        // otherwise widen to 0xFFFFFFE9.
        return static_cast<uint32_t>(static_cast<unsigned char>(payload[2 * k])) |
               (static_cast<uint32_t>(static_cast<unsigned char>(payload[2 * k + 1])) << 8);
    };
    std::string out;
    // One byte per unit fits plain ASCII; other text makes the string grow, up to three bytes per
    // unit.
    out.reserve(n);
    auto put = [&](uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    };
    for (size_t k = 0; k < n; ++k) {
        const uint32_t u = at(k);
        // A high surrogate counts only with a low one right after it. The test of k + 1 must
        // precede the reads of at(k + 1), which would run past the payload at the last unit.
        if (u >= 0xD800 && u <= 0xDBFF && k + 1 < n && at(k + 1) >= 0xDC00 && at(k + 1) <= 0xDFFF) {
            // Undoes the split: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
            // extra ++k skips the low half.
            put(0x10000 + ((u - 0xD800) << 10) + (at(k + 1) - 0xDC00));
            ++k;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            put(0xFFFD);
        } else {
            put(u);
        }
    }
    return out;
}

// --- the folder -------------------------------------------------------------------

std::string AgentSocketFolder() {
    {
        // A receiver asks for the folder once, when it is made, while SocketPathOf asks on each
        // call. Changing the override while receivers live makes sends look for them in the new
        // folder, where they are not.
        std::lock_guard<std::mutex> lk(gFolderLock);
        if (!gFolderOverride.empty()) return gFolderOverride;
    }
    // A value that does not start with a slash is passed over and the next rule applies, as
    // PrepareSocketFolder takes absolute paths only.
    if (const char* d = std::getenv("MOVANTA_IPC_DIR"); d && *d == '/') return d;
    if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x == '/') return std::string(x) + "/movanta-ipc";
    return "/tmp/movanta-ipc-" + std::to_string(::getuid());
}

void SetAgentSocketFolder(const std::string& dir) {
    std::lock_guard<std::mutex> lk(gFolderLock);
    gFolderOverride = dir;
}

bool PrepareSocketFolder(const std::string& dir, std::string& error) {
    if (dir.empty() || dir[0] != '/') {
        error = "the socket folder must be an absolute path";
        return false;
    }
    // Missing parents are made private too.
    for (size_t pos = dir.find('/', 1); pos != std::string::npos; pos = dir.find('/', pos + 1)) {
        // For /a/b/c this makes /a, then /a/b. Results are ignored because existing parents fail
        // with EEXIST; a real obstacle shows up in the mkdir of the folder itself.
        const std::string part = dir.substr(0, pos);
        ::mkdir(part.c_str(), 0700);
    }
    // An existing entry is no error yet: the checks below decide whether it can be used.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot make the socket folder " + dir + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // lstat looks at the entry itself; stat would follow a symbolic link and the link test below
    // could never succeed.
    if (::lstat(dir.c_str(), &st) != 0) {
        error = "cannot read the socket folder " + dir + ": " + std::strerror(errno);
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        error = "the socket folder " + dir + " is a symbolic link";
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = "the socket folder " + dir + " is not a folder";
        return false;
    }
    if (st.st_uid != ::getuid()) {
        error = "the socket folder " + dir + " belongs to another user";
        return false;
    }
    // Any group or other bit triggers the chmod: 0755 & 077 is 055, so the folder is narrowed to
    // 0700, while 0700 is left as it is.
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
        error = "cannot make the socket folder " + dir + " private: " + std::strerror(errno);
        return false;
    }
    return true;
}

std::string SocketPathOf(int32_t handle) {
    return AgentSocketFolder() + "/" + std::to_string(handle) + ".sock";
}

int RemoveStaleSockets(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return 0;
    int removed = 0;
    // Names are gathered first and files removed after the folder is closed, so the listing is not
    // changed while it is being read.
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        // More than five characters, so a file called just ".sock" is not taken.
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".sock") == 0) names.push_back(name);
    }
    ::closedir(d);
    for (const std::string& name : names) {
        const std::string path = dir + "/" + name;
        struct stat st {};
        // Plain files, links and other users' sockets stay, whatever their names.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::getuid()) continue;
        // Counts only files that really went; a failed unlink is passed over.
        if (!SomebodyListens(path) && ::unlink(path.c_str()) == 0) ++removed;
    }
    return removed;
}

uid_t ExpectedPeerUid() {
    // Locked because sending threads and the transport thread both ask, once for each connection.
    std::lock_guard<std::mutex> lk(gUidLock);
    return gExpectedUid ? *gExpectedUid : ::getuid();
}

void SetExpectedPeerUidForTest(std::optional<uid_t> uid) {
    std::lock_guard<std::mutex> lk(gUidLock);
    gExpectedUid = uid;
}

void SetReplyPauseForTest(int ms) {
    gReplyPauseMs.store(ms);
}

// --- sending ------------------------------------------------------------------------

TSendResult SendAgentMessage(int32_t handle, const TAgentFrame& f, uint32_t timeoutMs) {
    // Delivered stays false on each early return below, with the reason in Error. The call blocks
    // its thread, so a receiver's own thread must not send to that receiver: the handler could not
    // run and the send would time out.
    TSendResult r;
    if (handle <= 0) {
        r.Error = "no window (handle " + std::to_string(handle) + ")";
        return r;
    }
    if (f.Payload.size() > kMaxPayloadBytes) {
        r.Error = "a message of " + std::to_string(f.Payload.size()) + " bytes exceeds the limit of " +
                  std::to_string(kMaxPayloadBytes) + " bytes";
        return r;
    }
    // One deadline for connecting, writing and waiting together: if 500 of 2000 ms have gone, the
    // next wait gets at most 1500.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const std::string path = SocketPathOf(handle);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        r.Error = "no window " + std::to_string(handle);
        return r;
    }
    // lstat does not follow links, so a symbolic link to a socket fails the S_ISSOCK test as well.
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::getuid()) {
        r.Error = "window " + std::to_string(handle) + " is not a socket of ours";
        return r;
    }
    sockaddr_un addr;
    if (!FillAddress(path, addr)) {
        r.Error = "socket path too long: " + path;
        return r;
    }
    // Non-blocking, so that waiting happens in poll, which can be given the time left.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        r.Error = std::string("socket: ") + std::strerror(errno);
        return r;
    }
    // Closes the socket on every return from here on.
    struct TCloser {
        int fd;
        ~TCloser() { ::close(fd); }
    } closer{fd};
    while (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno == EINTR) continue;
        if (errno == ECONNREFUSED) {
            ::unlink(path.c_str()); // nobody listens: a stale socket
            r.Error = "window " + std::to_string(handle) + " is gone (stale socket removed)";
            return r;
        }
        if (errno == EAGAIN || errno == EINPROGRESS) {
            // The listener's backlog is full: wait for room within the time-out.
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, static_cast<int>(MsLeft(deadline))) <= 0) {
                r.Error =
                    "window " + std::to_string(handle) + " does not accept within " + std::to_string(timeoutMs) + " ms";
                return r;
            }
            continue;
        }
        r.Error = "cannot reach window " + std::to_string(handle) + ": " + std::strerror(errno);
        return r;
    }
    uid_t uid = 0;
    // Checked before the first byte of the message is written, so another user's listener gets
    // nothing of it.
    if (!PeerUidOf(fd, uid) || uid != ExpectedPeerUid()) {
        r.Error = "window " + std::to_string(handle) + " belongs to another user";
        return r;
    }
    const std::string bytes = EncodeFrame(f);
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a vanished peer into an error return; without it SIGPIPE would by
        // default end the process. A send may take only part of the bytes, hence the running
        // offset.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            // The time left is tested first, so a peer that takes a few bytes now and then cannot
            // stretch the send past its deadline.
            if (MsLeft(deadline) > 0 && ::poll(&p, 1, static_cast<int>(MsLeft(deadline))) > 0) continue;
            r.Error = "window " + std::to_string(handle) + " did not take the message within " +
                      std::to_string(timeoutMs) + " ms";
            return r;
        }
        r.Error = "window " + std::to_string(handle) + " closed the connection";
        return r;
    }
    unsigned char reply[kReplyBytes];
    size_t got = 0;
    while (got < kReplyBytes) {
        const ssize_t n = ::recv(fd, reply + got, kReplyBytes - got, 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLIN, 0};
            if (MsLeft(deadline) > 0 && ::poll(&p, 1, static_cast<int>(MsLeft(deadline))) > 0) continue;
            // This does not prove that the message went unhandled: the handler may still be
            // running or start within the delivery window. Sending again can therefore run it
            // twice.
            r.Error =
                "window " + std::to_string(handle) + " did not answer within " + std::to_string(timeoutMs) + " ms";
            return r;
        }
        // The connection ended before all 12 bytes came. The receiver closes this way without a
        // word for a bad or expired frame, when too many connections are open, or when it is being
        // destroyed.
        r.Error = "window " + std::to_string(handle) + " refused the message";
        return r;
    }
    if (GetLE(reply, 4) != kReplyMagic) {
        r.Error = "window " + std::to_string(handle) + " gave a malformed answer";
        return r;
    }
    // Set only after a whole reply with the right magic. A Result of 0 can also mean that the
    // handler threw or that there is none.
    r.Delivered = true;
    r.Result = static_cast<int64_t>(GetLE(reply + 4, 8));
    return r;
}

TSendResult SendAgentCode(int32_t handle, uint32_t msg, int64_t wParam, int64_t lParam, uint32_t timeoutMs) {
    TAgentFrame f;
    f.Msg = msg;
    f.WParam = wParam;
    f.LParam = lParam;
    return SendAgentMessage(handle, f, timeoutMs);
}

TSendResult SendAgentText(int32_t handle, const std::string& utf8, uint32_t timeoutMs) {
    TAgentFrame f;
    f.Msg = WM_COPYDATA;
    f.DwData = kTextLineKind;
    // The payload limit applies to the UTF-16 form: 600,000 ASCII characters become 1,200,000
    // bytes and are refused, though the UTF-8 text is below 1 MiB.
    f.Payload = TextToPayload(utf8);
    return SendAgentMessage(handle, f, timeoutMs);
}

// --- receiving ------------------------------------------------------------------------

namespace {

// A complete frame waiting for its receiver's thread; the connection to
// answer on goes with it.
struct TPending {
    TAgentFrame Frame;
    // Owned by whoever takes the entry from the inbox. The struct does not close it by itself, so
    // each path that discards an entry must.
    int Fd = -1;
    // Set when the frame enters the inbox, checked when Drain takes it out.
    Clock::time_point Deadline;
};

} // namespace

// The part of a receiver that its owner, the transport thread and the window callback share. Lock
// guards Inbox, Stats and Closed; the other fields are set before the transport thread learns of
// the core and do not change afterwards.
struct TAgentReceiver::TCore {
    std::mutex Lock;
    TAgentHandler Handler; // used on the owner's thread only
    plat::HWND Window = 0;
    int ListenFd = -1;
    std::string Path;
    std::deque<std::unique_ptr<TPending>> Inbox;
    TStats Stats;
    // Set once, by the receiver's destructor. From then on HandOver refuses frames and Run drops
    // the open connections.
    bool Closed = false;

    ~TCore() {
        for (auto& p : Inbox)
            if (p->Fd >= 0) ::close(p->Fd);
    }
};

namespace {

using CorePtr = std::shared_ptr<TAgentReceiver::TCore>;

void Reply(int fd, int64_t result) {
    // Built as one 12-byte block to match kReplyBytes. The send neither waits nor reports failure,
    // so a sender that has left cannot hold up the receiver's thread.
    std::string out;
    PutLE(out, kReplyMagic, 4);
    PutLE(out, static_cast<uint64_t>(result), 8);
    (void)::send(fd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// The transport thread: accepts and reads for every receiver.
class TServer {
public:
    // Never destroyed: a receiver that outlives the static objects (freed
    // at exit) still finds it; its thread runs only while receivers exist.
    static TServer& Get() {
        static TServer* server = new TServer;
        return *server;
    }

    void Add(const CorePtr& core) {
        std::lock_guard<std::mutex> lk(lock_);
        cores_.push_back(core);
        // The first receiver starts the thread. The eventfd must exist by then, as Run reads
        // wake_; the new thread waits on lock_ until this method is finished.
        if (!thread_.joinable()) {
            wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            stop_ = false;
            thread_ = std::thread([this] { Run(); });
        }
        // A thread asleep in poll does not know the new listener; waking it makes it build a fresh
        // list.
        Wake();
    }

    // Removes the receiver; the last one ends the thread. Returns when the
    // thread no longer polls the receiver's socket (it may then be closed).
    void Remove(const CorePtr& core) {
        // Declared outside the locked block because the join must happen without lock_: Run needs
        // that lock to see stop_, and holding it here would deadlock.
        std::thread ending;
        {
            std::unique_lock<std::mutex> lk(lock_);
            cores_.erase(std::remove(cores_.begin(), cores_.end(), core), cores_.end());
            if (cores_.empty() && thread_.joinable()) {
                stop_ = true;
                ending = std::move(thread_);
            }
            Wake();
            if (!ending.joinable() && thread_.joinable()) {
                // With gen_ at 4 the target is 5. The thread copies the shortened list and sets
                // seenGen_ to 5 under the same lock, which proves that its earlier poll is over.
                // The test is >= because one pass may answer several removals.
                const uint64_t target = ++gen_;
                seen_.wait(lk, [&] { return seenGen_ >= target; });
            }
        }
        if (ending.joinable()) {
            ending.join();
            // The eventfd is closed only after the join, since the thread polls it until it ends.
            std::lock_guard<std::mutex> lk(lock_);
            ::close(wake_);
            wake_ = -1;
        }
    }

private:
    // One connection whose frame is still being read. Buffer collects first the header, then the
    // payload, and Need is the full size of the part in progress. Deadline covers the whole frame
    // and is not renewed when bytes arrive.
    struct TConn {
        int Fd = -1;
        CorePtr Core;
        std::string Buffer;
        Clock::time_point Deadline;
        uint32_t Need = 0;
        bool HaveHeader = false;
        TAgentFrame Frame;
    };

    // Call with lock_ held, as it reads wake_. The write raises the eventfd's counter and makes it
    // readable; several wakes before the thread looks merge into one.
    void Wake() {
        if (wake_ >= 0) {
            const uint64_t one = 1;
            (void)::write(wake_, &one, sizeof one);
        }
    }

    // The member pointer picks the counter. The caller must not hold the core's Lock, which cannot
    // be taken twice by one thread.
    static void Count(const CorePtr& core, int TAgentReceiver::TStats::*field) {
        std::lock_guard<std::mutex> lk(core->Lock);
        ++(core->Stats.*field);
    }

    void Accept(const CorePtr& core, int listenFd) {
        // Takes all waiting connections, until accept4 reports that none is left.
        for (;;) {
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) return;
            uid_t uid = 0;
            if (!PeerUidOf(fd, uid) || uid != ExpectedPeerUid()) {
                Count(core, &TAgentReceiver::TStats::RefusedPeers);
                ::close(fd);
                continue;
            }
            // Closed without being counted in Stats; the sender finds its connection ended without
            // a reply.
            if (conns_.size() >= kMaxConnections) {
                ::close(fd);
                continue;
            }
            TConn c;
            c.Fd = fd;
            c.Core = core;
            c.Deadline = Clock::now() + std::chrono::milliseconds(kDefaultSendTimeoutMs);
            c.Need = kFrameHeaderBytes;
            conns_.push_back(std::move(c));
        }
    }

    // Reads what is there; returns false when the connection is done with
    // (handed over or dropped).
    bool Read(TConn& c) {
        char buf[65536];
        for (;;) {
            // Never asks for more than the current part lacks, so the header read cannot swallow
            // payload bytes. A frame with 5 payload bytes is read as 36, then 5.
            const size_t want = std::min<size_t>(sizeof buf, c.Need - c.Buffer.size());
            const ssize_t n = want == 0 ? 0 : ::recv(c.Fd, buf, want, 0);
            if (n > 0) c.Buffer.append(buf, static_cast<size_t>(n));
            if (c.Buffer.size() == c.Need) {
                if (!c.HaveHeader) {
                    uint32_t cb = 0;
                    std::string error;
                    if (!DecodeFrameHeader(reinterpret_cast<const unsigned char*>(c.Buffer.data()), c.Frame, cb,
                                           error)) {
                        Count(c.Core, &TAgentReceiver::TStats::BadFrames);
                        ::close(c.Fd);
                        return false;
                    }
                    c.HaveHeader = true;
                    c.Buffer.clear();
                    c.Need = cb;
                    // A message without payload is complete already; going round again would wait
                    // for bytes that never come.
                    if (cb > 0) continue;
                }
                c.Frame.Payload = std::move(c.Buffer);
                HandOver(c);
                // False here does not mean closed: the descriptor now belongs to the inbox entry
                // and must stay open for the reply.
                return false;
            }
            if (n > 0) continue;
            // Nothing more for now. What has been read stays in Buffer and the next poll resumes
            // here.
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
            ::close(c.Fd); // the peer left mid-frame
            return false;
        }
    }

    static void HandOver(TConn& c) {
        auto p = std::make_unique<TPending>();
        p->Frame = std::move(c.Frame);
        p->Fd = c.Fd;
        // The delivery window starts now, apart from the time allowed for reading the frame.
        p->Deadline = Clock::now() + std::chrono::milliseconds(kDeliveryWindowMs);
        plat::HWND wnd = 0;
        {
            std::lock_guard<std::mutex> lk(c.Core->Lock);
            // Tested under the same lock as the push. Otherwise a frame could slip in after the
            // destructor has emptied the inbox, and its connection would stay open unanswered.
            if (c.Core->Closed) {
                ::close(p->Fd);
                return;
            }
            c.Core->Inbox.push_back(std::move(p));
            wnd = c.Core->Window;
        }
        // Posted once per frame, after the lock is released. Drain empties the whole inbox on one
        // message, so later ones may find nothing to do.
        plat::PostMessage(wnd, WM_AGENT_FRAME, 0, 0);
    }

    void Run() {
        for (;;) {
            std::vector<CorePtr> cores;
            int wake;
            {
                std::lock_guard<std::mutex> lk(lock_);
                if (stop_) break;
                cores = cores_;
                wake = wake_;
                // The copy of the list and this mark belong together under lock_: Remove relies on
                // a list taken at this generation no longer holding its receiver.
                seenGen_ = gen_;
                seen_.notify_all();
            }
            // Connections of receivers that have gone are dropped.
            for (auto it = conns_.begin(); it != conns_.end();) {
                bool gone;
                {
                    std::lock_guard<std::mutex> lk(it->Core->Lock);
                    gone = it->Core->Closed;
                }
                if (gone) {
                    ::close(it->Fd);
                    it = conns_.erase(it);
                } else {
                    ++it;
                }
            }
            std::vector<pollfd> fds;
            // The order of fds is relied on below: the eventfd, the listeners, then the
            // connections. With 2 receivers and 3 connections the listeners are at 1 and 2, the
            // connections at 3 to 5.
            fds.push_back({wake, POLLIN, 0});
            for (const CorePtr& c : cores)
                fds.push_back({c->ListenFd, POLLIN, 0});
            for (const TConn& c : conns_)
                fds.push_back({c.Fd, POLLIN, 0});
            // With no connection open there is nothing to time out: the
            // thread sleeps until a connection comes or it is woken (a
            // receiver added, closed or removed, the end).
            int timeout = conns_.empty() ? -1 : 200;
            // Sleeps at most until the nearest deadline. The extra millisecond makes up for MsLeft
            // cutting off fractions; without it the loop would spin through the last one.
            for (const TConn& c : conns_)
                timeout = std::min<int>(timeout, static_cast<int>(MsLeft(c.Deadline)) + 1);
            const int n = ::poll(fds.data(), fds.size(), timeout);
            if (n < 0 && errno != EINTR) break;
            // Reading resets the eventfd's counter; otherwise each later poll would return at
            // once.
            if (fds[0].revents) {
                uint64_t v;
                (void)::read(wake, &v, sizeof v);
            }
            // Taken before Accept, which appends to conns_. The new connections have no entry in
            // fds, so looking one up would run past its end.
            const size_t connCount = conns_.size();
            for (size_t i = 0; i < cores.size(); ++i)
                if (fds[1 + i].revents) Accept(cores[i], cores[i]->ListenFd);
            // Reads (only the connections that were polled), then time-outs.
            std::vector<bool> keep(conns_.size(), true);
            for (size_t k = 0; k < connCount; ++k)
                if (fds[1 + cores.size() + k].revents) keep[k] = Read(conns_[k]);
            const auto now = Clock::now();
            for (size_t k = 0; k < conns_.size(); ++k) {
                // keep must be tested first: a finished connection has been closed or handed over,
                // and its descriptor number may already be in use for something else.
                if (keep[k] && now >= conns_[k].Deadline) {
                    Count(conns_[k].Core, &TAgentReceiver::TStats::BadFrames); // a hung peer
                    ::close(conns_[k].Fd);
                    keep[k] = false;
                }
            }
            // Finished connections are dropped only now, because removing them earlier would shift
            // the indexes that tie conns_ to fds and keep.
            std::vector<TConn> rest;
            for (size_t k = 0; k < conns_.size(); ++k)
                if (keep[k]) rest.push_back(std::move(conns_[k]));
            conns_ = std::move(rest);
        }
        // Unfinished connections end without a reply, and a thread started by a later Add begins
        // with an empty list.
        for (TConn& c : conns_)
            ::close(c.Fd);
        conns_.clear();
    }

    // Guards all members except conns_. It is never held together with a core's Lock, so the two
    // have no order to observe.
    std::mutex lock_;
    std::condition_variable seen_;
    uint64_t gen_ = 0, seenGen_ = 0; // removals asked for, seen by the thread
    std::vector<CorePtr> cores_;
    std::thread thread_;
    int wake_ = -1;
    bool stop_ = false;
    std::vector<TConn> conns_; // the transport thread's own
};

// Runs on the receiver's thread: answers every frame of the inbox.
void Drain(const CorePtr& core) {
    for (;;) {
        // Entries are taken one at a time and the lock is free while the handler runs, so the
        // transport thread can go on adding; a frame that arrives meanwhile is handled in this
        // same loop.
        std::unique_ptr<TPending> p;
        {
            std::lock_guard<std::mutex> lk(core->Lock);
            if (core->Inbox.empty()) return;
            p = std::move(core->Inbox.front());
            core->Inbox.pop_front();
        }
        // Closed without a reply, so the handler does not act on a message whose sender has
        // stopped waiting.
        if (Clock::now() > p->Deadline) {
            {
                std::lock_guard<std::mutex> lk(core->Lock);
                ++core->Stats.Expired;
            }
            ::close(p->Fd);
            continue;
        }
        int64_t result = 0;
        // An exception must not escape into the window's message processing. The sender still gets
        // a reply, with result 0.
        try {
            if (core->Handler) result = core->Handler(p->Frame);
        } catch (...) {
            result = 0;
        }
        {
            // Counted before the reply goes out, so a sender that has its answer already finds the
            // message in Stats.
            std::lock_guard<std::mutex> lk(core->Lock);
            ++core->Stats.Handled;
        }
        Reply(p->Fd, result);
        ::close(p->Fd);
        if (const int pause = gReplyPauseMs.load(); pause > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    }
}

} // namespace

TAgentReceiver::TAgentReceiver(TAgentHandler handler) : core_(std::make_shared<TCore>()) {
    core_->Handler = std::move(handler);
    const std::string dir = AgentSocketFolder();
    // On each failure the constructor returns with error_ set and handle_ at 0. The core is then
    // not registered with the server, and the destructor skips what was not made.
    if (!PrepareSocketFolder(dir, error_)) return;
    std::random_device rd;
    std::mt19937 gen(rd() ^ static_cast<unsigned>(::getpid()));
    // Starts at 1, since senders take a handle of 0 or below as no window.
    std::uniform_int_distribution<int32_t> pick(1, INT32_MAX);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error_ = std::string("socket: ") + std::strerror(errno);
        return;
    }
    int32_t h = 0;
    std::string path;
    // A number already in use leads to another pick. After 100 clashes h is still 0 and the check
    // below gives up.
    for (int attempt = 0; attempt < 100 && h == 0; ++attempt) {
        const int32_t candidate = pick(gen);
        path = dir + "/" + std::to_string(candidate) + ".sock";
        sockaddr_un addr;
        if (!FillAddress(path, addr)) {
            error_ = "socket path too long: " + path;
            ::close(fd);
            return;
        }
        // bind creates the file with 0777 less the mask, so 0177 yields 0600 from the first
        // moment. The mask belongs to the whole process and is put back right after.
        const mode_t old = ::umask(0177);
        const int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        const int err = errno;
        ::umask(old);
        if (rc == 0) {
            h = candidate;
        } else if (err == EADDRINUSE) {
            if (!SomebodyListens(path)) ::unlink(path.c_str()); // stale: free for a later pick
        } else {
            error_ = "cannot bind " + path + ": " + std::strerror(err);
            ::close(fd);
            return;
        }
    }
    if (h == 0 || ::listen(fd, 64) != 0) {
        error_ = "cannot listen on " + path;
        ::close(fd);
        // Only a successful bind has left a file of ours; with h at 0 the path is somebody else's.
        if (h != 0) ::unlink(path.c_str());
        return;
    }
    ::chmod(path.c_str(), 0600);
    core_->ListenFd = fd;
    core_->Path = path;
    // The callback holds only a weak reference, so a message that comes after the receiver has
    // gone finds no core. While Drain runs, the locked reference keeps the core alive.
    std::weak_ptr<TCore> weak = core_;
    core_->Window = plat::AllocateMessageWindow([weak](plat::TMessage& m) {
        if (m.Msg != WM_AGENT_FRAME) return;
        if (auto core = weak.lock()) Drain(core);
    });
    handle_ = h;
    // Must come last: from here on the transport thread uses the core, and HandOver posts to
    // Window.
    TServer::Get().Add(core_);
}

TAgentReceiver::~TAgentReceiver() {
    if (!core_) return;
    {
        std::lock_guard<std::mutex> lk(core_->Lock);
        // Must come before Remove: the pass of the thread that Remove waits for then sees the mark
        // and drops this receiver's connections.
        core_->Closed = true;
    }
    // Returns once the thread has stopped polling the listening socket. Closing that earlier would
    // let its number be reused while poll still watched it.
    if (handle_ > 0) TServer::Get().Remove(core_);
    if (core_->Window) plat::DeallocateMessageWindow(core_->Window);
    if (core_->ListenFd >= 0) {
        ::unlink(core_->Path.c_str());
        ::close(core_->ListenFd);
    }
    // Frames not yet handled get no reply; their senders see the connection close. Clearing the
    // inbox keeps the core's own destructor from closing the same descriptors again.
    std::lock_guard<std::mutex> lk(core_->Lock);
    for (auto& p : core_->Inbox)
        ::close(p->Fd);
    core_->Inbox.clear();
}

TAgentReceiver::TStats TAgentReceiver::Stats() const {
    // Gives a copy made under the lock, as the transport thread and the receiver's thread both
    // count.
    std::lock_guard<std::mutex> lk(core_->Lock);
    return core_->Stats;
}

} // namespace dl
