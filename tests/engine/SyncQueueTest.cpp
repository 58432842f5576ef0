#include "engine/SyncQueue.h"

#include "engine/FFEntryPoints.h"
#include "engine/FFLoad.h"
#include "engine/ThreadQueue.h"
#include "platform/Exceptions.h"
#include "tests/support/FFTestEnv.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace {

constexpr AVRational kVideoTb = {1, 25};
constexpr int kSyncRate = 48000;
constexpr AVRational kAudioTb = {1, kSyncRate};

struct Out {
    int stream;
    int64_t pts;
    int64_t end_us;
    int nb_samples;
};

class SyncQueueTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(testsupport::LoadFFmpeg()) << FFLoader().LastErrMsg(); }

    void TearDown() override {
        sq_free(&sq);
        EXPECT_EQ(sq, nullptr);
    }

    void Make(int64_t buf_size_us = 10 * 1000 * 1000, SyncQueueType type = SYNC_QUEUE_FRAMES) {
        sq = sq_alloc(type, buf_size_us, nullptr);
        ASSERT_NE(sq, nullptr);
    }

    // A video frame (no payload needed) of one frame duration.
    int SendVideo(unsigned stream, int64_t pts) {
        AVFrame* f = ff::av_frame_alloc();
        f->pts = pts;
        stamp_frame(f, kVideoTb);
        set_frame_duration(f, 1);
        const int ret = sq_send(sq, stream, SQFRAME(f));
        ff::av_frame_free(&f);
        return ret;
    }

    // An audio frame whose samples count on from `first_value` (per channel).
    int SendAudio(unsigned stream, int64_t pts, int nb_samples, int first_value = 0,
                  AVSampleFormat fmt = AV_SAMPLE_FMT_S16, int channels = 1) {
        AVFrame* f = ff::av_frame_alloc();
        f->format = fmt;
        ff::av_channel_layout_default(&f->ch_layout, channels);
        f->sample_rate = kSyncRate;
        f->nb_samples = nb_samples;
        EXPECT_EQ(ff::av_frame_get_buffer(f, 0), 0);
        for (int c = 0; c < channels; c++) {
            for (int i = 0; i < nb_samples; i++) {
                const int v = first_value + i;
                if (fmt == AV_SAMPLE_FMT_S16)
                    reinterpret_cast<int16_t*>(f->extended_data[0])[i * channels + c] = static_cast<int16_t>(v);
                else
                    reinterpret_cast<float*>(f->extended_data[c])[i] = static_cast<float>(v + 100000 * c);
            }
        }
        f->pts = pts;
        stamp_frame(f, kAudioTb);
        const int ret = sq_send(sq, stream, SQFRAME(f));
        ff::av_frame_free(&f);
        return ret;
    }

    int SendEnd(unsigned stream) { return sq_send(sq, stream, SQFRAME(nullptr)); }

    // Receives everything that may leave now; returns the last result.
    int Drain(std::vector<Out>& out, int stream = -1) {
        AVFrame* f = ff::av_frame_alloc();
        int ret;
        while ((ret = sq_receive(sq, stream, SQFRAME(f))) >= 0) {
            Out o{ret, f->pts, AV_NOPTS_VALUE, f->nb_samples};
            if (f->pts != AV_NOPTS_VALUE)
                o.end_us = ff::av_rescale_q(f->pts + frame_duration(f), f->time_base, AV_TIME_BASE_Q);
            out.push_back(o);
            received.push_back(ff::av_frame_clone(f));
            ff::av_frame_unref(f);
        }
        ff::av_frame_free(&f);
        return ret;
    }

    void FreeReceived() {
        for (AVFrame*& f : received)
            ff::av_frame_free(&f);
        received.clear();
    }
    ~SyncQueueTest() override { FreeReceived(); }

    SyncQueue* sq = nullptr;
    std::vector<AVFrame*> received;
};

int64_t audio_end_us(int k) {
    return ff::av_rescale_q((k + 1) * 1024, kAudioTb, AV_TIME_BASE_Q);
}

TEST_F(SyncQueueTest, LimitingStreamsLeaveInTimestampOrder) {
    Make();
    const unsigned video = sq_add_stream(sq, 1);
    const unsigned audio = sq_add_stream(sq, 1);
    std::vector<Out> out;

    // Audio runs ahead: nothing may leave while video has no timestamp.
    for (int k = 0; k < 10; k++)
        ASSERT_EQ(SendAudio(audio, k * 1024, 1024), 0);
    EXPECT_EQ(Drain(out), AVERROR(EAGAIN));
    EXPECT_TRUE(out.empty());

    // Video's head at 40 ms releases the frames that end by then.
    ASSERT_EQ(SendVideo(video, 0), 0);
    EXPECT_EQ(Drain(out), AVERROR(EAGAIN));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].stream, static_cast<int>(video));
    EXPECT_EQ(out[1].stream, static_cast<int>(audio));
    EXPECT_EQ(out[1].pts, 0);

    // Video up to 200 ms: audio frames ending by 200 ms follow (frames 1..8).
    for (int i = 1; i < 5; i++)
        ASSERT_EQ(SendVideo(video, i), 0);
    out.clear();
    EXPECT_EQ(Drain(out), AVERROR(EAGAIN));
    int audio_out = 0;
    for (const Out& o : out) {
        EXPECT_LE(o.end_us, 200000);
        if (o.stream == static_cast<int>(audio)) {
            EXPECT_EQ(o.pts, (audio_out + 1) * 1024);
            audio_out++;
        }
    }
    EXPECT_EQ(audio_out, 8);
    EXPECT_LE(audio_end_us(8), 200000);
    EXPECT_GT(audio_end_us(9), 200000);
}

// What the queue tells the pacing: the stream whose frames wait for another
// need not be fed, the stream the head waits for must be.
TEST_F(SyncQueueTest, PacingNamesTheWaitingStreamAndTheOneItWaitsFor) {
    Make();
    const unsigned video = sq_add_stream(sq, 1);
    const unsigned audio = sq_add_stream(sq, 1);
    std::vector<Out> out;
    uint8_t waiting[2], wanted[2];
    auto pacing = [&] {
        EXPECT_EQ(Drain(out), AVERROR(EAGAIN));
        sq_pacing(sq, waiting, wanted);
    };

    // Nothing queued: nobody waits, nothing is wanted.
    pacing();
    EXPECT_EQ(waiting[video] + waiting[audio] + wanted[video] + wanted[audio], 0);

    // Video frames before any audio: the head waits for audio's first one.
    for (int i = 0; i < 5; i++)
        ASSERT_EQ(SendVideo(video, i), 0);
    pacing();
    EXPECT_TRUE(waiting[video] && !waiting[audio]);
    EXPECT_TRUE(wanted[audio] && !wanted[video]);

    // Audio to 100 ms: video to 200 ms still waits, audio is the head.
    for (int k = 0; audio_end_us(k) <= 100000; k++)
        ASSERT_EQ(SendAudio(audio, k * 1024, 1024), 0);
    pacing();
    EXPECT_TRUE(waiting[video] && !waiting[audio]);
    EXPECT_TRUE(wanted[audio] && !wanted[video]);

    // Audio past the video's 200 ms: now audio waits for video.
    for (int k = 4; audio_end_us(k) <= 300000; k++)
        ASSERT_EQ(SendAudio(audio, k * 1024, 1024), 0);
    pacing();
    EXPECT_TRUE(waiting[audio] && !waiting[video]);
    EXPECT_TRUE(wanted[video] && !wanted[audio]);

    // An incomplete fixed-size audio frame waits for its own stream only.
    sq_frame_samples(sq, audio, 100000);
    pacing();
    EXPECT_EQ(waiting[video] + waiting[audio] + wanted[video] + wanted[audio], 0);
}

TEST_F(SyncQueueTest, AudioIsCutWhereTheLimitingVideoEnds) {
    Make();
    const unsigned video = sq_add_stream(sq, 1);
    const unsigned audio = sq_add_stream(sq, 1);
    // Audio for 600 ms, video for 400 ms.
    int k = 0;
    for (; audio_end_us(k) <= 600000; k++)
        ASSERT_EQ(SendAudio(audio, k * 1024, 1024), 0);
    for (int i = 0; i < 10; i++)
        ASSERT_EQ(SendVideo(video, i), 0);
    ASSERT_EQ(SendEnd(video), 0);

    // The audio stream is finished as well: it has reached the video's end.
    EXPECT_EQ(SendAudio(audio, k * 1024, 1024), AVERROR_EOF);

    std::vector<Out> out;
    EXPECT_EQ(Drain(out), AVERROR_EOF);
    int audio_out = 0, video_out = 0;
    for (const Out& o : out) {
        EXPECT_LE(o.end_us, 400000) << "stream " << o.stream << " pts " << o.pts;
        (o.stream == static_cast<int>(audio) ? audio_out : video_out)++;
    }
    EXPECT_EQ(video_out, 10);
    EXPECT_EQ(audio_out, 18); // frame 18 would end at 405 ms
}

TEST_F(SyncQueueTest, ANonLimitingStreamAlonePassesEverythingAtOnce) {
    Make();
    const unsigned s = sq_add_stream(sq, 0);
    std::vector<Out> out;
    for (int i = 0; i < 5; i++) {
        ASSERT_EQ(SendVideo(s, i * 100), 0);
        EXPECT_EQ(Drain(out), AVERROR(EAGAIN));
        ASSERT_EQ(out.size(), static_cast<size_t>(i + 1));
    }
    ASSERT_EQ(SendEnd(s), 0);
    EXPECT_EQ(Drain(out), AVERROR_EOF);
}

TEST_F(SyncQueueTest, FramesWithoutTimestampsPassUnconditionally) {
    Make();
    const unsigned a = sq_add_stream(sq, 1);
    sq_add_stream(sq, 1); // never sends: the head stays unknown
    std::vector<Out> out;
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(SendVideo(a, AV_NOPTS_VALUE), 0);
    EXPECT_EQ(Drain(out), AVERROR(EAGAIN));
    EXPECT_EQ(out.size(), 3u);
}

TEST_F(SyncQueueTest, ALaggingStreamIsPushedOnByTheOverflowHeartbeat) {
    Make(100000); // 100 ms of buffering
    const unsigned a = sq_add_stream(sq, 1);
    const unsigned b = sq_add_stream(sq, 1);
    std::vector<Out> out;
    ASSERT_EQ(SendVideo(b, 0), 0); // b's head: 40 ms, then b lags
    ASSERT_EQ(SendVideo(a, 0), 0);
    EXPECT_EQ(Drain(out), AVERROR(EAGAIN));
    ASSERT_EQ(out.size(), 2u);
    out.clear();
    // a's frames of 40 ms queue up behind b's head; the gap between a's tail
    // (80 ms) and head reaches 100 ms with the frame ending at 200 ms.
    for (int i = 1; i < 4; i++) {
        ASSERT_EQ(SendVideo(a, i), 0);
        EXPECT_EQ(Drain(out), AVERROR(EAGAIN));
        EXPECT_TRUE(out.empty()) << "frame " << i;
    }
    ASSERT_EQ(SendVideo(a, 4), 0);
    EXPECT_EQ(Drain(out), AVERROR(EAGAIN));
    // b's head moved just past the tail: a's frames up to 120 ms leave.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].pts, 1);
    EXPECT_EQ(out[1].pts, 2);
}

// A stream whose producer is held back: the frames on their way take it past
// the buffer, but the heartbeat does not let them out ahead of the lagging
// stream, which moves them on by itself; without the hold it acts again.
TEST_F(SyncQueueTest, AHeldBackStreamIsNotPushedOnPastTheLaggingOne) {
    Make(100000); // 100 ms of buffering
    const unsigned a = sq_add_stream(sq, 1);
    const unsigned b = sq_add_stream(sq, 1);
    std::vector<Out> out;
    ASSERT_EQ(SendVideo(b, 0), 0);
    ASSERT_EQ(SendVideo(a, 0), 0);
    EXPECT_EQ(Drain(out), AVERROR(EAGAIN));
    ASSERT_EQ(out.size(), 2u);
    out.clear();
    sq_source_held(sq, a, 1);
    // a's tail (80 ms) and head (320 ms) are far more than 100 ms apart.
    for (int i = 1; i < 8; i++) {
        ASSERT_EQ(SendVideo(a, i), 0);
        EXPECT_EQ(Drain(out), AVERROR(EAGAIN));
        EXPECT_TRUE(out.empty()) << "frame " << i;
    }
    // b's own frame lets a's frame of the same time out, no more.
    ASSERT_EQ(SendVideo(b, 1), 0);
    EXPECT_EQ(Drain(out), AVERROR(EAGAIN));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].stream, int(a));
    EXPECT_EQ(out[0].pts, 1);
    EXPECT_EQ(out[1].stream, int(b));
    out.clear();
    // The hold ends: the heartbeat moves b's head past a's tail until a
    // holds less than the buffer (its frames up to 240 ms leave).
    sq_source_held(sq, a, 0);
    EXPECT_EQ(Drain(out), AVERROR(EAGAIN));
    ASSERT_EQ(out.size(), 4u);
    for (size_t i = 0; i < out.size(); i++) {
        EXPECT_EQ(out[i].stream, int(a));
        EXPECT_EQ(out[i].pts, int64_t(i) + 2);
    }
}

TEST_F(SyncQueueTest, AStreamThatNeverSendsCannotStallTheQueue) {
    Make(100000);
    const unsigned a = sq_add_stream(sq, 1);
    sq_add_stream(sq, 1); // never sends
    std::vector<Out> out;
    int sent = 0;
    while (out.empty() && sent < 50) {
        ASSERT_EQ(SendVideo(a, sent++), 0);
        EXPECT_EQ(Drain(out), AVERROR(EAGAIN));
    }
    EXPECT_FALSE(out.empty());
    EXPECT_EQ(out[0].pts, 0);
}

TEST_F(SyncQueueTest, AFrameLimitAlreadyReachedFinishesTheStreamAtOnce) {
    Make();
    const unsigned a = sq_add_stream(sq, 0);
    const unsigned b = sq_add_stream(sq, 0);
    ASSERT_EQ(SendVideo(a, 0), 0);
    ASSERT_EQ(SendVideo(a, 1), 0);
    sq_limit_frames(sq, a, 2);
    EXPECT_EQ(SendVideo(a, 2), AVERROR_EOF);

    // A limit reached by sending finishes the stream too.
    sq_limit_frames(sq, b, 1);
    ASSERT_EQ(SendVideo(b, 0), 0);
    EXPECT_EQ(SendVideo(b, 1), AVERROR_EOF);

    std::vector<Out> out;
    EXPECT_EQ(Drain(out), AVERROR_EOF); // every stream finished, all handed out
    EXPECT_EQ(out.size(), 3u);
    out.clear();
    EXPECT_EQ(Drain(out), AVERROR_EOF);
    EXPECT_EQ(Drain(out, static_cast<int>(a)), AVERROR_EOF);
}

// A limiting stream that ends without ever sending a timestamp must not hold
// the other streams for ever (they would buffer everything and lose it at
// the end).
struct NoTsCase {
    const char* name;
    int no_pts_frames; // frames without timestamps the empty stream sends
};

std::ostream& operator<<(std::ostream& os, const NoTsCase& c) {
    return os << c.name;
}

class SyncQueueNoTsLimiting : public SyncQueueTest, public ::testing::WithParamInterface<NoTsCase> {};

TEST_P(SyncQueueNoTsLimiting, ALimitingStreamEndingWithoutTimestampsDoesNotStallTheOthers) {
    Make(); // buffering long enough that no heartbeat interferes
    const unsigned video = sq_add_stream(sq, 1);
    const unsigned empty = sq_add_stream(sq, 1);
    const unsigned other = sq_add_stream(sq, 0);
    std::vector<Out> out;

    for (int i = 0; i < GetParam().no_pts_frames; i++)
        ASSERT_EQ(SendVideo(empty, AV_NOPTS_VALUE), 0);
    for (int i = 0; i < 5; i++) {
        ASSERT_EQ(SendVideo(video, i), 0);
        ASSERT_EQ(SendVideo(other, i), 0);
    }
    EXPECT_EQ(Drain(out), AVERROR(EAGAIN));
    const size_t before = out.size();
    EXPECT_EQ(before, static_cast<size_t>(GetParam().no_pts_frames)); // only the unstamped frames

    ASSERT_EQ(SendEnd(empty), 0);
    EXPECT_EQ(Drain(out), AVERROR(EAGAIN));
    EXPECT_EQ(out.size() - before, 10u) << "the remaining limiting stream now sets the head";

    ASSERT_EQ(SendVideo(video, 5), 0);
    ASSERT_EQ(SendEnd(video), 0);
    ASSERT_EQ(SendEnd(other), 0);
    EXPECT_EQ(Drain(out), AVERROR_EOF);
    EXPECT_EQ(out.size() - before, 11u);
}

INSTANTIATE_TEST_SUITE_P(Cases, SyncQueueNoTsLimiting,
                         ::testing::Values(NoTsCase{"NoFrames", 0}, NoTsCase{"OnlyUnstampedFrames", 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SyncQueueTest, EveryLimitingStreamEndingWithoutTimestampsLetsTheRestPass) {
    Make();
    const unsigned a = sq_add_stream(sq, 1);
    const unsigned b = sq_add_stream(sq, 0);
    ASSERT_EQ(SendVideo(b, 0), 0);
    std::vector<Out> out;
    EXPECT_EQ(Drain(out), AVERROR(EAGAIN));
    EXPECT_TRUE(out.empty());
    ASSERT_EQ(SendEnd(a), 0);
    ASSERT_EQ(SendVideo(b, 1), 0);
    EXPECT_EQ(Drain(out), AVERROR(EAGAIN));
    EXPECT_EQ(out.size(), 2u);
}

// Fixed-size audio frames: cut by reference when aligned, else copied and
// joined; the samples must come out complete and in order.
struct FrameSizeCase {
    const char* name;
    std::vector<int> sizes; // source frame sizes, repeated
    AVSampleFormat fmt;
    int channels;
};

std::ostream& operator<<(std::ostream& os, const FrameSizeCase& c) {
    return os << c.name;
}

class SyncQueueFrameSize : public SyncQueueTest, public ::testing::WithParamInterface<FrameSizeCase> {};

TEST_P(SyncQueueFrameSize, EveryFrameHoldsTheFixedSampleCountAndTheLastTheRest) {
    const FrameSizeCase& c = GetParam();
    Make();
    const unsigned s = sq_add_stream(sq, 1);
    sq_frame_samples(sq, s, 1024);

    int total = 0;
    for (int rep = 0; rep < 3; rep++) {
        for (int n : c.sizes) {
            ASSERT_EQ(SendAudio(s, total, n, total, c.fmt, c.channels), 0);
            total += n;
        }
    }
    ASSERT_EQ(SendEnd(s), 0);

    std::vector<Out> out;
    EXPECT_EQ(Drain(out), AVERROR_EOF);
    ASSERT_EQ(out.size(), static_cast<size_t>((total + 1023) / 1024));
    int value = 0;
    for (size_t i = 0; i < received.size(); i++) {
        const AVFrame* f = received[i];
        const int expect = i + 1 < received.size() ? 1024 : total - 1024 * static_cast<int>(i);
        ASSERT_EQ(f->nb_samples, expect) << "frame " << i;
        EXPECT_EQ(f->pts, value);
        EXPECT_EQ(frame_duration(f), expect);
        for (int k = 0; k < f->nb_samples; k++) {
            for (int ch = 0; ch < c.channels; ch++) {
                if (c.fmt == AV_SAMPLE_FMT_S16)
                    ASSERT_EQ(reinterpret_cast<const int16_t*>(f->extended_data[0])[k * c.channels + ch],
                              static_cast<int16_t>(value + k))
                        << "frame " << i << " sample " << k;
                else
                    ASSERT_EQ(reinterpret_cast<const float*>(f->extended_data[ch])[k],
                              static_cast<float>(value + k + 100000 * ch))
                        << "frame " << i << " sample " << k << " channel " << ch;
            }
        }
        value += f->nb_samples;
    }
    EXPECT_EQ(value, total);
}

INSTANTIATE_TEST_SUITE_P(Cases, SyncQueueFrameSize,
                         ::testing::Values(FrameSizeCase{"Smaller", {1000}, AV_SAMPLE_FMT_S16, 1},
                                           FrameSizeCase{"LargerAligned", {3000}, AV_SAMPLE_FMT_S16, 1},
                                           FrameSizeCase{"Mixed", {1024, 3000, 7, 1500}, AV_SAMPLE_FMT_S16, 2},
                                           FrameSizeCase{"PlanarStereo", {3000, 1000}, AV_SAMPLE_FMT_FLTP, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SyncQueueTest, PacketQueuesKeepStreamsTogetherToo) {
    Make(10 * 1000 * 1000, SYNC_QUEUE_PACKETS);
    const unsigned a = sq_add_stream(sq, 1);
    const unsigned b = sq_add_stream(sq, 1);
    auto send = [&](unsigned s, int64_t pts, int64_t dur) {
        AVPacket* p = ff::av_packet_alloc();
        p->pts = p->dts = pts;
        p->duration = dur;
        stamp_packet(p, AVRational{1, 1000});
        const int ret = sq_send(sq, s, SQPKT(p));
        ff::av_packet_free(&p);
        return ret;
    };
    ASSERT_EQ(send(a, 0, 100), 0);
    ASSERT_EQ(send(a, 100, 100), 0);
    ASSERT_EQ(send(b, 0, 150), 0);
    AVPacket* p = ff::av_packet_alloc();
    std::vector<int64_t> order;
    int ret;
    while ((ret = sq_receive(sq, -1, SQPKT(p))) >= 0) {
        order.push_back(ret * 1000 + p->pts);
        ff::av_packet_unref(p);
    }
    EXPECT_EQ(ret, AVERROR(EAGAIN));
    // Head is stream b at 150 ms: a's first packet and b's packet leave.
    EXPECT_EQ(order, (std::vector<int64_t>{0, 1000}));
    ff::av_packet_free(&p);
}

TEST_F(SyncQueueTest, BrokenTimeBasesAreAssertionFailures) {
    Make();
    const unsigned s = sq_add_stream(sq, 1);
    AVFrame* f = ff::av_frame_alloc();
    f->pts = 0;
    f->time_base = AVRational{0, 1}; // left unset, as FFmpeg 5.1 does
    EXPECT_THROW(sq_send(sq, s, SQFRAME(f)), plat::EAssertionFailed);

    ASSERT_EQ(SendVideo(s, 0), 0);
    f->time_base = AVRational{1, 1000};
    EXPECT_THROW(sq_send(sq, s, SQFRAME(f)), plat::EAssertionFailed)
        << "the time base may not change while frames are queued";
    ff::av_frame_free(&f);
}

} // namespace
