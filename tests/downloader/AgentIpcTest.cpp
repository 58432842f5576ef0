// The agent transport over real Unix sockets: frames and replies, the size
// limit, time-outs on both sides, stale sockets, the folder rules and the
// peer's user id.
#include "downloader/core/AgentIpc.h"
#include "tests/downloader/DownloaderTestSupport.h"
#include "tests/support/ThreadState.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

using namespace dl;
using dltest::PumpUntil;
using Clock = std::chrono::steady_clock;

namespace {

// The handler and the test may run on different threads, so the append in Recorder and the size
// read in Count both take the lock. Code that reads frames directly has to take it too.
struct TRecorded {
    std::mutex lock;
    std::vector<TAgentFrame> frames;
    size_t Count() {
        std::lock_guard<std::mutex> lk(lock);
        return frames.size();
    }
};

// The handler keeps a reference to rec, not a copy, so the record must outlive the receiver. The
// tests declare the record first, which makes the receiver the first to be destroyed. The returned
// result is what a delivered send reports back.
TAgentHandler Recorder(TRecorded& rec, int64_t result = 7) {
    return [&rec, result](const TAgentFrame& f) {
        std::lock_guard<std::mutex> lk(rec.lock);
        rec.frames.push_back(f);
        return result;
    };
}

// Connects without the sender's code, so a test can write broken or partial frames by hand.
// Returns -1 when the connection fails; otherwise the caller owns the descriptor and closes it.
int RawConnect(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The zeroed address plus a copy of at most size - 1 bytes keeps the path terminated; a longer
    // path would be cut short.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A socket file that is bound (and listens, when asked) but never accepts.
int BindRaw(const std::string& path, bool listening) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    // A non-fatal check, because the ASSERT macros can't be used in a function that returns a
    // value.
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    if (listening) {
        // With a backlog, the kernel completes a peer's connect even though nobody calls accept.
        EXPECT_EQ(::listen(fd, 4), 0);
    }
    // Closing this descriptor does not remove the socket file. The stale socket test relies on
    // that to leave dead files behind.
    return fd;
}

} // namespace

TEST(AgentIpc, TextLinesAndCodesArriveInOrderWithTheHandlersResult) {
    dltest::TSocketFolder folder;
    TRecorded rec;
    TAgentReceiver receiver(Recorder(rec, 42));
    ASSERT_TRUE(receiver.Ok()) << receiver.Error();
    // Mixes characters of two, three and four UTF-8 bytes; the last one needs a surrogate pair in
    // UTF-16. The space after the final escape also ends it, since a hex escape takes in any hex
    // digits that follow.
    const std::string text = "Grüße|kelp|日本|kelp|\xF0\x9F\x98\x80 end";
    std::vector<TSendResult> results;
    testsupport::TJoiningThread sender([&] {
        results.push_back(SendAgentCode(receiver.Handle(), WM_PYTHON, 1234, 1));
        results.push_back(SendAgentText(receiver.Handle(), text));
        for (int i = 0; i < 30; ++i)
            results.push_back(SendAgentCode(receiver.Handle(), WM_PYTHON, i, 3));
    });
    // The sends run on their own thread because each waits for its answer while this thread has to
    // pump for the handler to run. The count is 1 code + 1 text + 30 codes = 32.
    ASSERT_TRUE(PumpUntil([&] { return rec.Count() == 32; }));
    sender.Join();
    // Reading results needs no lock here, since the thread that filled it has been joined.
    for (const TSendResult& r : results) {
        EXPECT_TRUE(r.Delivered) << r.Error;
        EXPECT_EQ(r.Result, 42);
    }
    std::lock_guard<std::mutex> lk(rec.lock);
    EXPECT_EQ(rec.frames[0].Msg, WM_PYTHON);
    EXPECT_EQ(rec.frames[0].WParam, 1234);
    EXPECT_EQ(rec.frames[0].LParam, 1);
    EXPECT_EQ(rec.frames[1].Msg, WM_COPYDATA);
    EXPECT_EQ(rec.frames[1].DwData, kTextLineKind);
    EXPECT_EQ(PayloadToText(rec.frames[1].Payload), text);
    // Indexes 0 and 1 hold the first code and the text, so loop value i sits at 2 + i, up to
    // frames[31] for i = 29.
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(rec.frames[2 + i].WParam, i);
    EXPECT_EQ(receiver.Stats().Handled, 32);
}

TEST(AgentIpc, PayloadTextKeepsCharactersAndReadsOddOrBrokenUnits) {
    for (const std::string s : {"", "abc", "é", "日本語", "\xF0\x9F\x98\x80", "a\nb\r\n"})
        EXPECT_EQ(PayloadToText(TextToPayload(s)), s);
    // An odd last byte is ignored; a lone surrogate becomes U+FFFD.
    EXPECT_EQ(PayloadToText(std::string("a\0b", 3)), "a");
    // The bytes 00 D8 read low byte first give 0xD800, a high surrogate with no partner. The
    // explicit length is needed because a plain literal would end at its leading zero byte.
    EXPECT_EQ(PayloadToText(std::string("\x00\xD8", 2)), "\xEF\xBF\xBD");
}

TEST(AgentIpc, AMessageOverTheLimitIsRefusedAndTheReceiverGoesOn) {
    dltest::TSocketFolder folder;
    TRecorded rec;
    TAgentReceiver receiver(Recorder(rec));
    ASSERT_TRUE(receiver.Ok()) << receiver.Error();
    // A format line of 10 MiB: the sender refuses it with a clear reason.
    const std::string huge(10u << 20, 'x');
    // The text is over 10485760 characters, against a limit of 1048576 bytes. The call can run on
    // this thread because it is refused without needing an answer.
    const TSendResult r = SendAgentText(receiver.Handle(), "title|kelp|" + huge);
    EXPECT_FALSE(r.Delivered);
    EXPECT_NE(r.Error.find("exceeds the limit of 1048576 bytes"), std::string::npos) << r.Error;
    // A peer that announces it anyway is cut off before its payload is read.
    const int fd = RawConnect(SocketPathOf(receiver.Handle()));
    ASSERT_GE(fd, 0);
    TAgentFrame f;
    f.Msg = WM_COPYDATA;
    f.DwData = kTextLineKind;
    std::string header = EncodeFrame(f);
    const uint32_t cb = 10u << 20;
    // The frame is encoded with an empty payload, then its four length bytes at offset 32 are
    // overwritten, so it announces 10485760 bytes that never follow.
    std::memcpy(header.data() + 32, &cb, 4);
    ASSERT_EQ(::send(fd, header.data(), header.size(), MSG_NOSIGNAL), static_cast<ssize_t>(header.size()));
    ASSERT_TRUE(PumpUntil([&] { return receiver.Stats().BadFrames == 1; }));
    char c;
    // Zero from recv means the other end closed; a reply byte would give 1.
    EXPECT_EQ(::recv(fd, &c, 1, 0), 0); // closed without a reply
    ::close(fd);
    // The next message is handled as usual.
    TSendResult ok;
    testsupport::TJoiningThread sender([&] { ok = SendAgentText(receiver.Handle(), "after"); });
    // A count of exactly 1 also shows that neither oversized message reached the handler.
    ASSERT_TRUE(PumpUntil([&] { return rec.Count() == 1; }));
    sender.Join();
    EXPECT_TRUE(ok.Delivered) << ok.Error;
}

TEST(AgentIpc, AHungReceiverDoesNotHoldTheSenderPastItsTimeOut) {
    dltest::TSocketFolder folder;
    std::string error;
    // No receiver is created in this test, so the folder has to be prepared before a socket can be
    // bound in it.
    ASSERT_TRUE(PrepareSocketFolder(folder.Dir(), error)) << error;
    // Listens but never accepts: the connection waits in the backlog.
    const int fd = BindRaw(SocketPathOf(777), true);
    const auto start = Clock::now();
    const TSendResult r = SendAgentCode(777, WM_PYTHON_STOP, 0, 0, 300);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_FALSE(r.Delivered);
    EXPECT_NE(r.Error.find("did not answer within 300 ms"), std::string::npos) << r.Error;
    // The lower bound shows that the sender really waited, with 50 ms of slack below its 300 ms.
    // The upper one is wide so that a loaded machine does not fail the test.
    EXPECT_GE(ms, 250);
    EXPECT_LT(ms, 5000);
    ::close(fd);
}

TEST(AgentIpc, ABusyMainThreadDropsAFrameAfterTheDeliveryWindowWithoutAnswering) {
    dltest::TSocketFolder folder;
    TRecorded rec;
    TAgentReceiver receiver(Recorder(rec));
    ASSERT_TRUE(receiver.Ok());
    // The main thread does not process messages while the sender waits.
    const auto start = Clock::now();
    // Sent from the very thread that would have to pump, so the handler cannot run and the 400 ms
    // pass unanswered.
    const TSendResult r = SendAgentCode(receiver.Handle(), WM_PYTHON, 1, 0, 400);
    EXPECT_FALSE(r.Delivered);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 5000);
    // Once the delivery window has passed the frame is dropped, not handled late.
    std::this_thread::sleep_for(std::chrono::milliseconds(kDeliveryWindowMs + 100));
    // Pumping starts only now, at least 100 ms after the window's length has passed, so the
    // waiting frame is counted as expired and the record stays empty.
    ASSERT_TRUE(PumpUntil([&] { return receiver.Stats().Expired == 1; }));
    EXPECT_EQ(rec.Count(), 0u);
}

TEST(AgentIpc, APeerThatStopsMidFrameIsDroppedWhileOthersAreServed) {
    dltest::TSocketFolder folder;
    TRecorded rec;
    TAgentReceiver receiver(Recorder(rec));
    ASSERT_TRUE(receiver.Ok());
    const int stuck = RawConnect(SocketPathOf(receiver.Handle()));
    ASSERT_GE(stuck, 0);
    const std::string frame = EncodeFrame(TAgentFrame{WM_PYTHON, 5, 0, 0, ""});
    // The length field alone ends at byte 36, so 10 bytes cannot make up a header and the receiver
    // is left waiting for the rest.
    ASSERT_EQ(::send(stuck, frame.data(), 10, MSG_NOSIGNAL), 10); // half a header
    TSendResult ok;
    testsupport::TJoiningThread sender([&] { ok = SendAgentCode(receiver.Handle(), WM_PYTHON, 6, 0); });
    // The second sender is served while the stuck connection is still open, so one slow peer does
    // not block the others.
    ASSERT_TRUE(PumpUntil([&] { return rec.Count() == 1; }));
    sender.Join();
    EXPECT_TRUE(ok.Delivered) << ok.Error;
    // After the time-out the half frame's connection is closed.
    ASSERT_TRUE(PumpUntil([&] { return receiver.Stats().BadFrames == 1; }));
    char c;
    EXPECT_EQ(::recv(stuck, &c, 1, 0), 0);
    ::close(stuck);
    EXPECT_EQ(rec.Count(), 1u);
}

TEST(AgentIpc, StaleSocketsAreRemovedAndASendToOneFailsAtOnce) {
    dltest::TSocketFolder folder;
    std::string error;
    ASSERT_TRUE(PrepareSocketFolder(folder.Dir(), error)) << error;
    ::close(BindRaw(SocketPathOf(4242), false)); // left behind by an ended process
    ::close(BindRaw(SocketPathOf(4343), false));
    // Stays open until the end of the test, so the sweep meets one socket that still has a
    // listener.
    const int live = BindRaw(SocketPathOf(4444), true);
    // One for 4242 and one for 4343; the listening 4444 is neither counted nor removed.
    EXPECT_EQ(RemoveStaleSockets(folder.Dir()), 1 + 1);
    struct stat st {};
    EXPECT_NE(::lstat(SocketPathOf(4242).c_str(), &st), 0);
    EXPECT_EQ(::lstat(SocketPathOf(4444).c_str(), &st), 0);
    ::close(BindRaw(SocketPathOf(4545), false));
    // 4545 was bound after the sweep, so it is the send itself that finds nobody listening,
    // reports it and removes the file.
    const TSendResult r = SendAgentCode(4545, WM_CLOSE, 0, 0);
    EXPECT_FALSE(r.Delivered);
    EXPECT_NE(r.Error.find("gone"), std::string::npos) << r.Error;
    EXPECT_NE(::lstat(SocketPathOf(4545).c_str(), &st), 0);
    // Zero and negative handles are refused as well.
    EXPECT_FALSE(SendAgentCode(0, WM_CLOSE, 0, 0).Delivered);
    EXPECT_FALSE(SendAgentCode(-1, WM_CLOSE, 0, 0).Delivered);
    ::close(live);
}

TEST(AgentIpc, TheFolderMustBeAPrivateFolderOfOurs) {
    const std::string base = testsupport::MakeTempDir("dl-folder");
    std::string error;
    // Made private, and a folder of ours with other bits is made private.
    EXPECT_TRUE(PrepareSocketFolder(base + "a/b", error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat((base + "a/b").c_str(), &st), 0);
    // The mask strips the file type bits, leaving only the permissions to compare.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ::chmod((base + "a/b").c_str(), 0755);
    EXPECT_TRUE(PrepareSocketFolder(base + "a/b", error));
    ASSERT_EQ(::stat((base + "a/b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A link is refused, even to a good folder.
    ASSERT_EQ(::symlink((base + "a/b").c_str(), (base + "link").c_str()), 0);
    EXPECT_FALSE(PrepareSocketFolder(base + "link", error));
    EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
    // A file is refused.
    dltest::WriteFile(base + "file", "x");
    EXPECT_FALSE(PrepareSocketFolder(base + "file", error));
    // Giving a folder to another user needs root, so this part is skipped for ordinary users.
    if (::getuid() == 0) {
        ::mkdir((base + "other").c_str(), 0700);
        ASSERT_EQ(::chown((base + "other").c_str(), 65534, 65534), 0);
        // The folder already has mode 0700, so its owner is the reason for the refusal.
        EXPECT_FALSE(PrepareSocketFolder(base + "other", error));
        EXPECT_NE(error.find("another user"), std::string::npos) << error;
    }
    std::filesystem::remove_all(base);
}

TEST(AgentIpc, APeerOfAnotherUserIdIsRefusedBeforeItsFrameIsRead) {
    dltest::TSocketFolder folder;
    TRecorded rec;
    TAgentReceiver receiver(Recorder(rec));
    ASSERT_TRUE(receiver.Ok());
    // A complete, valid frame, so that only the user id can be the reason for refusing it.
    const std::string frame = EncodeFrame(TAgentFrame{WM_PYTHON, 1, 0, 0, ""});
    // Through the seam: the listener expects another user id than ours.
    SetExpectedPeerUidForTest(::getuid() + 1000);
    const int fd = RawConnect(SocketPathOf(receiver.Handle()));
    ASSERT_GE(fd, 0);
    (void)::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    ASSERT_TRUE(PumpUntil([&] { return receiver.Stats().RefusedPeers == 1; }));
    // ... and the sender checks the listener the same way.
    const TSendResult r = SendAgentCode(receiver.Handle(), WM_PYTHON, 1, 0);
    EXPECT_FALSE(r.Delivered);
    EXPECT_NE(r.Error.find("another user"), std::string::npos) << r.Error;
    SetExpectedPeerUidForTest(std::nullopt);
    ::close(fd);
    // The sender's connection may or may not have been counted by the
    // listener before the seam was reset; let it settle.
    PumpUntil([] { return false; }, 300);
    // Later counts are compared with this base, as the starting value may be 1 or 2.
    const int base = receiver.Stats().RefusedPeers;
    EXPECT_TRUE(base == 1 || base == 2) << base;
    if (::getuid() == 0) {
        // A real process of another user (the socket file opened to it, the
        // folder entered before it gave up root).
        ::chmod(SocketPathOf(receiver.Handle()).c_str(), 0666);
        ::chmod(folder.Dir().c_str(), 0711);
        const std::string name = std::to_string(receiver.Handle()) + ".sock";
        const pid_t child = ::fork();
        if (child == 0) {
            // The order matters: the folder is entered and the group changed while still root,
            // because after setuid the process may no longer do either. _exit ends the child
            // without running the parent's exit handlers, and each code names the step that
            // failed.
            if (::chdir(folder.Dir().c_str()) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
            const int c = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            // A bare file name is enough after the chdir; the extra byte copies the terminator.
            std::memcpy(addr.sun_path, name.c_str(), name.size() + 1);
            if (::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(4);
            (void)::send(c, frame.data(), frame.size(), MSG_NOSIGNAL);
            char reply[12];
            ::_exit(::recv(c, reply, sizeof reply, 0) <= 0 ? 0 : 5); // 0: closed, no answer
        }
        ASSERT_GT(child, 0);
        int status = 0;
        // Ends when the refusal is counted or the child has exited. If the child is reaped here,
        // status is already filled and the later waitpid fails without changing it.
        PumpUntil(
            [&] { return receiver.Stats().RefusedPeers == base + 1 || ::waitpid(child, &status, WNOHANG) == child; });
        // The child can exit before the receiver has counted it, so the count gets up to two more
        // seconds.
        PumpUntil([&] { return receiver.Stats().RefusedPeers == base + 1; }, 2000);
        EXPECT_EQ(receiver.Stats().RefusedPeers, base + 1);
        ::waitpid(child, &status, 0);
        ::chmod(folder.Dir().c_str(), 0700);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    // A last stretch of pumping gives any frame wrongly let through time to reach the handler
    // before the count is checked.
    PumpUntil([] { return false; }, 100);
    EXPECT_EQ(rec.Count(), 0u);
}

TEST(AgentIpc, ReceiversComeAndGoWhileOthersAreServed) {
    dltest::TSocketFolder folder;
    TRecorded rec;
    TAgentReceiver keep(Recorder(rec));
    for (int round = 0; round < 20; ++round) {
        // Declared before the receiver, whose handler refers to it.
        TRecorded other;
        auto r = std::make_unique<TAgentReceiver>(Recorder(other));
        ASSERT_TRUE(r->Ok());
        const int32_t h = r->Handle();
        EXPECT_NE(h, keep.Handle());
        TSendResult res;
        testsupport::TJoiningThread sender([&] { res = SendAgentCode(h, WM_PYTHON, round, 0); });
        ASSERT_TRUE(PumpUntil([&] { return other.Count() == 1; }));
        // Joined before the receiver is destroyed, so the sender is not still waiting for an
        // answer from it.
        sender.Join();
        r.reset();
        struct stat st {};
        EXPECT_NE(::lstat(SocketPathOf(h).c_str(), &st), 0); // its socket went with it
    }
    TSendResult last;
    testsupport::TJoiningThread sender([&] { last = SendAgentCode(keep.Handle(), WM_PYTHON, 99, 0); });
    // The count could never be exactly 1 if a frame from one of the 20 rounds had gone to this
    // receiver.
    ASSERT_TRUE(PumpUntil([&] { return rec.Count() == 1; }));
    sender.Join();
    EXPECT_TRUE(last.Delivered);
}
