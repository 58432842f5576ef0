#include "media/MemoryProtocol.h"

#include "engine/AddedProtocols.h"
#include "engine/FFHandles.h"
#include "media/FFDecode.h"
#include "platform/Exceptions.h"
#include "platform/MainThread.h"
#include "platform/Threads.h"
#include "tests/support/FFTestEnv.h"
#include "tests/support/MediaFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

namespace {

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Mp4Fixture() {
    // mp4 readers seek (the index may sit anywhere), so it checks seeking too.
    return testsupport::MakeFixture("evs-av.mp4", "-f lavfi -i testsrc=size=32x24:rate=10:duration=0.5 "
                                                  "-f lavfi -i sine=sample_rate=8000:duration=0.5 "
                                                  "-c:v mpeg4 -c:a aac -shortest");
}

std::string WavFixture() {
    return testsupport::MakeFixture("evs-tone.wav",
                                    "-f lavfi -i sine=frequency=300:sample_rate=8000:duration=0.3 -c:a pcm_s16le");
}

struct TPacketInfo {
    int stream;
    int64_t pts, dts;
    std::vector<uint8_t> data;
    bool operator==(const TPacketInfo&) const = default;
};

// An input opened the way the program's input opening does it: an URL of
// an added protocol gets its I/O context as pb first.
struct TInput {
    TAddedURLPtr io;
    ffh::FormatInputPtr ctx; // closed before its I/O context
    int error = 0;
};

TInput OpenInput(const std::string& url) {
    TInput in;
    AVIOContext* pb = nullptr;
    in.error = OpenAddedURL(url.c_str(), AVIO_FLAG_READ, &pb);
    if (in.error < 0) return in;
    in.io.reset(pb);
    AVFormatContext* ic = ff::avformat_alloc_context();
    ic->pb = pb;
    in.error = ff::avformat_open_input(&ic, url.c_str(), nullptr, nullptr);
    if (in.error < 0) return in;
    in.ctx.reset(ic);
    in.error = ff::avformat_find_stream_info(ic, nullptr);
    return in;
}

std::vector<TPacketInfo> ReadPackets(AVFormatContext* ic) {
    std::vector<TPacketInfo> out;
    ffh::PacketPtr pkt(ff::av_packet_alloc());
    while (ff::av_read_frame(ic, pkt.get()) >= 0) {
        out.push_back({pkt->stream_index, pkt->pts, pkt->dts, {pkt->data, pkt->data + pkt->size}});
        ff::av_packet_unref(pkt.get());
    }
    return out;
}

std::vector<TPacketInfo> PacketsOf(const std::string& url) {
    TInput in = OpenInput(url);
    EXPECT_GE(in.error, 0) << url;
    if (in.error < 0) return {};
    auto packets = ReadPackets(in.ctx.get());
    in.ctx.reset(); // close the input before its I/O context
    return packets;
}

// An event stream that serves (and takes) the bytes of a memory stream, and
// counts its events.
struct TMemoryEventStream {
    plat::TMemoryStream Data;
    TCustomEventStream Stream;
    std::atomic<int> Opens{0}, Closes{0};
    std::string OpenData;
    int OpenFlags = 0;
    std::atomic<bool> ReadOnMainThread{false};

    explicit TMemoryEventStream(std::vector<uint8_t> bytes = {}) : Data(std::move(bytes)) {
        Stream.SetOnOpen([this](TObject*, void* ctx, const std::string& data, int flags) {
            EXPECT_NE(ctx, nullptr);
            OpenData = data;
            OpenFlags = flags;
            ++Opens;
            return true;
        });
        Stream.SetOnClose([this](TObject*) { ++Closes; });
        Stream.SetOnRead([this](TObject*, void* buf, int32_t n) {
            ReadOnMainThread = plat::IsMainThread();
            return Data.Read(buf, n);
        });
        Stream.SetOnWrite([this](TObject*, const void* buf, int32_t n) { return Data.Write(buf, n); });
        Stream.SetOnSeek([this](TObject*, int64_t off, plat::TSeekOrigin o) { return Data.Seek(off, o); });
    }
};

// Runs before any test loads FFmpeg: without avformat the protocol cannot
// work, and the registration says so.
TEST(EventStreamProtocol, RegistrationNeedsAvformat) {
    if (ff::avio_alloc_context) GTEST_SKIP() << "avformat is already loaded";
    EXPECT_FALSE(RegisterEventStreamProtocol(true));
    try {
        RegisterEventStreamProtocol(false);
        ADD_FAILURE() << "no exception";
    } catch (const plat::Exception& e) {
        EXPECT_STREQ(e.what(), "Failed to hack memory protocol. FFmpeg doesn't support register external "
                               "protocol since ffmpeg 3.1.x.");
    }
}

class EventStreamTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::LoadFFmpeg());
        ASSERT_TRUE(RegisterEventStreamProtocol(false));
        ASSERT_TRUE(RegisterEventStreamProtocol(true)); // twice is harmless
    }
};

TEST_F(EventStreamTest, ServesOnlyItsOwnName) {
    EXPECT_NE(FindAddedProtocol("eventstream:1"), nullptr);
    EXPECT_EQ(FindAddedProtocol("EventStream:1"), nullptr);
    EXPECT_EQ(FindAddedProtocol("eventstreamx:1"), nullptr);
    EXPECT_EQ(FindAddedProtocol("eventstream"), nullptr);
    EXPECT_EQ(FindAddedProtocol("/tmp/eventstream:1"), nullptr);
    AVIOContext* pb = reinterpret_cast<AVIOContext*>(1);
    EXPECT_EQ(OpenAddedURL("file:/tmp/x", AVIO_FLAG_READ, &pb), 0);
    EXPECT_EQ(pb, nullptr);
    EXPECT_EQ(CloseAddedURL(&pb), 0);
}

// A stream object read through the protocol gives the same packets as the
// same bytes read from the file, for a format that seeks (mp4) and one that
// does not need to (wav).
TEST_F(EventStreamTest, StreamReadsLikeTheSameBytesInAFile) {
    for (const std::string& file : {Mp4Fixture(), WavFixture()}) {
        auto expected = PacketsOf(file);
        ASSERT_GT(expected.size(), 1u) << file;
        TMemoryEventStream es(ReadBytes(file));
        EXPECT_EQ(PacketsOf(es.Stream.URL()), expected) << file;
        EXPECT_EQ(es.Opens, 1);
        EXPECT_EQ(es.Closes, 1);
        EXPECT_TRUE(es.OpenFlags & AVIO_FLAG_READ);
        EXPECT_EQ(es.OpenData, "");
        EXPECT_FALSE(es.Stream.Opened());
    }
}

// The decoder component opens event-stream URLs through the same I/O
// context and gives it back when it closes; a stale id fails the open with
// a text, not a crash.
TEST_F(EventStreamTest, DecoderComponentOpensAnEventStream) {
    const std::string file = Mp4Fixture();
    uint64_t staleId = 0;
    {
        TMemoryEventStream es(ReadBytes(file));
        staleId = es.Stream.StreamId();
        TDIZuzoziv dec;
        ASSERT_TRUE(dec.LoadFile(es.Stream.URL())) << dec.LastErrMsg();
        EXPECT_EQ(dec.VideoStreamCount(), 1);
        EXPECT_EQ(dec.AudioStreamCount(), 1);
        EXPECT_EQ(es.Opens, 1);
        dec.CloseFile();
        EXPECT_EQ(es.Closes, 1);
        EXPECT_FALSE(es.Stream.Opened());
        es.Data.Seek(0, plat::TSeekOrigin::soBeginning); // the stream keeps its position
        ASSERT_TRUE(dec.LoadFile(es.Stream.URL())) << dec.LastErrMsg();
    } // the component closes before the stream it reads goes away
    TDIZuzoziv dec;
    EXPECT_FALSE(dec.LoadFile(EventStreamURL(staleId)));
    EXPECT_FALSE(dec.LastErrMsg().empty());
    EXPECT_EQ(dec.FileHandle(), nullptr);
}

// A context the component borrows is read by its owner (the player's read
// thread): the component never reaches the owner's stream through it, not
// even for the size.
TEST_F(EventStreamTest, BorrowedContextLeavesTheOwnersStreamAlone) {
    TMemoryEventStream es(ReadBytes(Mp4Fixture()));
    std::atomic<int> calls{0};
    es.Stream.SetOnSeek([&](TObject*, int64_t off, plat::TSeekOrigin o) {
        ++calls;
        return es.Data.Seek(off, o);
    });
    es.Stream.SetOnRead([&](TObject*, void* buf, int32_t n) {
        ++calls;
        return es.Data.Read(buf, n);
    });
    TInput in = OpenInput(es.Stream.URL());
    ASSERT_GE(in.error, 0);
    const int before = calls;
    {
        TDIZuzoziv dec;
        dec.SetFileHandle(in.ctx.get());
        EXPECT_EQ(dec.VideoStreamCount(), 1);
        EXPECT_EQ(dec.FileSize(), 0); // no local file of that name
        dec.SetFileHandle(nullptr);
    }
    EXPECT_EQ(calls, before);
    in.ctx.reset();
}

// Any stream that its owner registers is served, without open and close
// events.
TEST_F(EventStreamTest, AnyRegisteredStreamIsServed) {
    std::string file = WavFixture();
    plat::TMemoryStream mem(ReadBytes(file));
    TLiveEntry<plat::TStream> reg(&mem);
    EXPECT_EQ(PacketsOf(EventStreamURL(reg.Id())), PacketsOf(file));
}

TEST_F(EventStreamTest, PrivateDataIsTheTextAfterTheSecondColon) {
    const std::pair<const char*, const char*> cases[] = {
        {":abc:def", "abc:def"}, {"", ""}, {":", ""}, {":x", "x"}, {"::", ":"}};
    for (auto [suffix, data] : cases) {
        TMemoryEventStream es;
        std::string url = EventStreamURL(es.Stream.StreamId()) + suffix;
        AVIOContext* pb = nullptr;
        ASSERT_EQ(OpenAddedURL(url.c_str(), AVIO_FLAG_READ, &pb), 0) << url;
        ASSERT_NE(pb, nullptr);
        EXPECT_EQ(es.OpenData, data) << url;
        EXPECT_EQ(es.Stream.PrivateData(), data) << url;
        EXPECT_TRUE(es.Stream.Opened());
        EXPECT_EQ(CloseAddedURL(&pb), 0);
        EXPECT_EQ(pb, nullptr);
        EXPECT_FALSE(es.Stream.Opened());
    }
}

// Forged, stale and mistyped addresses are refused with a clear text; none
// is ever taken as an address.
TEST_F(EventStreamTest, ForgedAddressesAreRefused) {
    uint64_t stale = 0;
    {
        TMemoryEventStream gone;
        stale = gone.Stream.StreamId();
    }
    struct TNotAStream {
        TLiveEntry<TNotAStream> Live{this};
    } other;
    const std::pair<std::string, const char*> cases[] = {
        {"eventstream:abc", "Could not parse event stream: \"abc\""},
        {"eventstream:", "Could not parse event stream: \"\""},
        {"eventstream:-1:x", "Could not parse event stream: \"-1\""},
        {"eventstream:140737488355328", "no stream object has the id 140737488355328"},
        {"eventstream:99999999999999999999", "Could not parse event stream"},
        {"eventstream:0", "Invalid event stream"},
        {EventStreamURL(stale), "no stream object has the id"},
        {EventStreamURL(other.Live.Id()), "no stream object has the id"},
    };
    for (const auto& [url, text] : cases) {
        testsupport::LogCapture log;
        TInput in = OpenInput(url);
        EXPECT_EQ(in.error, AVERROR(EINVAL)) << url;
        EXPECT_FALSE(in.io) << url;
        EXPECT_TRUE(log.Contains(text)) << url;
    }
}

TEST_F(EventStreamTest, ReadEndsWithEndOfFileAndFailsWithoutHandler) {
    TMemoryEventStream es({1, 2, 3, 4, 5});
    AVIOContext* pb = nullptr;
    // Extra open flags (non-blocking) do not stop reading.
    ASSERT_EQ(OpenAddedURL(es.Stream.URL().c_str(), AVIO_FLAG_READ | AVIO_FLAG_NONBLOCK, &pb), 0);
    TAddedURLPtr io(pb);
    uint8_t buf[16];
    EXPECT_EQ(ff::avio_read(pb, buf, sizeof buf), 5);
    EXPECT_EQ(ff::avio_read(pb, buf, sizeof buf), AVERROR_EOF);
    EXPECT_EQ(ff::avio_size(pb), 5);
    io.reset();
    EXPECT_EQ(es.Closes, 1);

    // No read handler: the read fails, it does not end quietly.
    es.Stream.SetOnRead(nullptr);
    ASSERT_EQ(OpenAddedURL(es.Stream.URL().c_str(), AVIO_FLAG_READ, &pb), 0);
    io.reset(pb);
    EXPECT_EQ(ff::avio_read(pb, buf, sizeof buf), -1);
    io.reset();

    // An open handler that says no fails the open.
    es.Stream.SetOnOpen([](TObject*, void*, const std::string&, int) { return false; });
    EXPECT_EQ(OpenAddedURL(es.Stream.URL().c_str(), AVIO_FLAG_READ, &pb), -1);
    EXPECT_EQ(pb, nullptr);
    EXPECT_FALSE(es.Stream.Opened());
}

// A handler that claims more bytes than it was asked for fails the call:
// FFmpeg would copy that many bytes out of (or past) its buffer.
TEST_F(EventStreamTest, HandlerCountBeyondTheRequestIsRefused) {
    std::vector<uint8_t> bytes = ReadBytes(WavFixture());
    for (int extra : {1, 4096}) {
        SCOPED_TRACE(extra);
        TMemoryEventStream es(bytes);
        es.Stream.SetOnRead([&](TObject*, void* buf, int32_t n) {
            es.Data.Read(buf, n);
            return n + extra;
        });
        es.Stream.SetOnWrite([&](TObject*, const void*, int32_t n) { return n + extra; });
        testsupport::LogCapture log;
        // Probing reads through the protocol.
        TInput in = OpenInput(es.Stream.URL());
        EXPECT_LT(in.error, 0);
        EXPECT_TRUE(log.Contains("more than the")) << "no refusal logged";
        in.ctx.reset();
        in.io.reset();

        es.Data.Seek(0, plat::TSeekOrigin::soBeginning);
        AVIOContext* pb = nullptr;
        ASSERT_EQ(OpenAddedURL(es.Stream.URL().c_str(), AVIO_FLAG_READ, &pb), 0);
        TAddedURLPtr io(pb);
        uint8_t buf[16];
        EXPECT_EQ(ff::avio_read(pb, buf, sizeof buf), AVERROR(EINVAL));
        io.reset();

        ASSERT_EQ(OpenAddedURL(es.Stream.URL().c_str(), AVIO_FLAG_WRITE, &pb), 0);
        io.reset(pb);
        ff::avio_write(pb, buf, sizeof buf);
        ff::avio_flush(pb);
        EXPECT_EQ(pb->error, AVERROR(EINVAL));
        io.reset();
    }
}

TEST_F(EventStreamTest, StreamFreedWhileOpenFailsTheNextRead) {
    auto es = std::make_unique<TMemoryEventStream>(std::vector<uint8_t>(100000, 7));
    AVIOContext* pb = nullptr;
    ASSERT_EQ(OpenAddedURL(es->Stream.URL().c_str(), AVIO_FLAG_READ, &pb), 0);
    TAddedURLPtr io(pb);
    uint8_t buf[16];
    EXPECT_EQ(ff::avio_read(pb, buf, sizeof buf), 16);
    es.reset();
    testsupport::LogCapture log;
    uint8_t big[65536];
    EXPECT_LT(ff::avio_read(pb, big, sizeof big), 65536);
    EXPECT_EQ(pb->error, AVERROR(EIO));
    EXPECT_TRUE(log.Contains("has been freed while open"));
    io.reset(); // closing after the stream is gone is fine
}

// With TriggerEventInMainThread a reader on another thread gets its data
// from handlers run on the main thread; without it, on its own thread.
TEST_F(EventStreamTest, HandlersRunWhereTheStreamSays) {
    std::string file = WavFixture();
    auto expected = PacketsOf(file);
    for (bool mainThread : {true, false}) {
        TMemoryEventStream es(ReadBytes(file));
        es.Stream.SetTriggerEventInMainThread(mainThread);
        std::atomic<bool> done{false};
        std::vector<TPacketInfo> got;
        std::thread reader([&] {
            got = PacketsOf(es.Stream.URL());
            done = true;
        });
        while (!done)
            plat::CheckSynchronize(5);
        reader.join();
        EXPECT_EQ(got, expected);
        EXPECT_EQ(es.ReadOnMainThread.load(), mainThread);
    }
}

// An output written through the protocol: the wav muxer writes and seeks
// back to fill in its header; the result reads like the source.
TEST_F(EventStreamTest, MuxerWritesThroughTheProtocol) {
    std::string file = WavFixture();
    TInput src = OpenInput(file);
    ASSERT_GE(src.error, 0);
    TMemoryEventStream out;

    AVFormatContext* oc = nullptr;
    ASSERT_GE(ff::avformat_alloc_output_context2(&oc, nullptr, "wav", nullptr), 0);
    ffh::FormatContextPtr ocHolder(oc);
    AVStream* st = ff::avformat_new_stream(oc, nullptr);
    ASSERT_GE(ff::avcodec_parameters_copy(st->codecpar, src.ctx->streams[0]->codecpar), 0);
    st->time_base = src.ctx->streams[0]->time_base;
    AVIOContext* pb = nullptr;
    ASSERT_EQ(OpenAddedURL(out.Stream.URL().c_str(), AVIO_FLAG_WRITE, &pb), 0);
    ASSERT_NE(pb, nullptr);
    oc->pb = pb;
    ASSERT_GE(ff::avformat_write_header(oc, nullptr), 0);
    ffh::PacketPtr pkt(ff::av_packet_alloc());
    while (ff::av_read_frame(src.ctx.get(), pkt.get()) >= 0) {
        ASSERT_GE(ff::av_write_frame(oc, pkt.get()), 0);
        ff::av_packet_unref(pkt.get());
    }
    ASSERT_GE(ff::av_write_trailer(oc), 0);
    EXPECT_EQ(CloseAddedURL(&oc->pb), 0);
    EXPECT_TRUE(out.OpenFlags & AVIO_FLAG_WRITE);
    EXPECT_EQ(out.Closes, 1);

    // Read the written bytes back through a second stream.
    TMemoryEventStream back(out.Data.Data());
    auto got = PacketsOf(back.Stream.URL());
    auto want = PacketsOf(file);
    ASSERT_FALSE(got.empty());
    std::vector<uint8_t> gotPcm, wantPcm;
    for (auto& p : got)
        gotPcm.insert(gotPcm.end(), p.data.begin(), p.data.end());
    for (auto& p : want)
        wantPcm.insert(wantPcm.end(), p.data.begin(), p.data.end());
    EXPECT_EQ(gotPcm, wantPcm);
}

} // namespace
