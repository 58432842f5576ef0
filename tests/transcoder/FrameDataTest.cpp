// The frame data record and its transport through real 5.1 codecs that
// reorder (mpeg4 with B-frames), plus the codec-option check and the
// report and stream-map texts.
#include "engine/CmdUtils.h"
#include "engine/FFHandles.h"
#include "engine/FFLoad.h"
#include "transcoder/FFmpegInternal.h"
#include "tests/support/FFTestEnv.h"
#include "tests/support/MediaFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace testsupport;

namespace {

// Each test starts by loading the FFmpeg libraries. A fatal failure in SetUp() makes gtest skip
// the test body, so no ff:: call runs when the loading failed.
class FrameDataTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(LoadFFmpeg()) << FFLoader().LastErrMsg(); }
};

TEST_F(FrameDataTest, NewRecordsHaveTheInitialValuesAndCopiesAreDeep) {
    ffh::FramePtr frame(ff::av_frame_alloc());
    // The frame is new and nobody has attached a record, so this call itself has to create one,
    // holding the initial values checked below.
    const TFrameData* c = frame_data_c(frame.get());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->dts_est, 0);
    EXPECT_EQ(c->dec.frame_num, UINT64_MAX);
    EXPECT_EQ(c->dec.pts, AV_NOPTS_VALUE);
    EXPECT_EQ(c->wallclock[7], INT64_MIN);
    EXPECT_EQ(c->par_enc, nullptr);

    // The frame holds the only reference to its record here, so the writes below go to a record
    // nobody else sees.
    TFrameData* w = frame_data(frame.get());
    w->par_enc = ff::avcodec_parameters_alloc();
    w->par_enc->width = 64;
    w->dts_est = 42;
    // A shared record becomes a private deep copy when written.
    ffh::FramePtr other(ff::av_frame_alloc());
    // Two frames now refer to one buffer. Asking for write access through the second must
    // therefore detach it, while w stays valid because the first frame keeps its own reference.
    other->opaque_ref = ff::av_buffer_ref(frame->opaque_ref);
    TFrameData* w2 = frame_data(other.get());
    ASSERT_NE(w2, w);
    EXPECT_EQ(w2->dts_est, 42);
    ASSERT_NE(w2->par_enc, nullptr);
    // A copy of the plain bytes would pass the dts_est check but leave both records pointing at
    // one parameters block. A different pointer with the same width proves that the block was
    // duplicated too.
    EXPECT_NE(w2->par_enc, w->par_enc);
    EXPECT_EQ(w2->par_enc->width, 64);
}

// Every decoded frame gets the record of the packet it came from, although
// the decoder gives frames in another order than it takes packets.
TEST_F(FrameDataTest, RecordsSurviveADecoderThatReorders) {
    const std::string file =
        MakeFixture("framedata-bf.mp4", "-f lavfi -i testsrc=size=64x48:rate=10:duration=2 -c:v mpeg4 -bf 2 -g 12");
#if defined(__SANITIZE_THREAD__)
    // FFmpeg's frame threads hand buffers over through reference counts in
    // uninstrumented libraries, which ThreadSanitizer cannot follow.
    const int thread_counts[] = {1};
#else
    // With two frame threads the decoder returns its pictures later than with one, so more records
    // are waiting at the same time.
    const int thread_counts[] = {1, 2};
#endif
    for (int threads : thread_counts) {
        SCOPED_TRACE(threads);
        AVFormatContext* raw = nullptr;
        ASSERT_EQ(ff::avformat_open_input(&raw, file.c_str(), nullptr, nullptr), 0);
        ffh::FormatInputPtr fmt(raw);
        ASSERT_GE(ff::avformat_find_stream_info(fmt.get(), nullptr), 0);
        AVStream* st = fmt->streams[0];
        const AVCodec* codec = ff::avcodec_find_decoder(st->codecpar->codec_id);
        ffh::CodecContextPtr dec(ff::avcodec_alloc_context3(codec));
        ASSERT_GE(ff::avcodec_parameters_to_context(dec.get(), st->codecpar), 0);
        // The thread settings only count if they are made before avcodec_open2().
        dec->thread_count = threads;
        dec->thread_type = FF_THREAD_FRAME;
        ASSERT_EQ(ff::avcodec_open2(dec.get(), codec, nullptr), 0);

        TCodecFrameData carrier;
        ffh::PacketPtr pkt(ff::av_packet_alloc());
        ffh::FramePtr frame(ff::av_frame_alloc());
        int packets = 0, frames = 0, matched = 0, reordered = 0;
        int64_t last_pts = AV_NOPTS_VALUE;
        // Takes out all the decoder has ready; any non-zero result, be it "needs more input" or
        // "end of stream", ends the loop. A failed ASSERT in here leaves only the lambda, not the
        // test.
        auto drain = [&] {
            while (ff::avcodec_receive_frame(dec.get(), frame.get()) == 0) {
                carrier.AfterReceiveFrame(dec.get(), frame.get());
                frames++;
                ASSERT_NE(frame->opaque_ref, nullptr) << "frame " << frames;
                const TFrameData* fd = frame_data_c(frame.get());
                // The record carried the pts of its packet.
                if (fd->dts_est == frame->pts) matched++;
                ff::av_frame_unref(frame.get());
            }
        };
        while (ff::av_read_frame(fmt.get(), pkt.get()) >= 0) {
            if (pkt->stream_index == 0) {
                // Packets arrive in decoding order, so a pts that goes back betrays a B-frame. For
                // example, pts 0, 3, 1, 2 counts once, at 1 after 3.
                if (last_pts != AV_NOPTS_VALUE && pkt->pts < last_pts) reordered++;
                last_pts = pkt->pts;
                TFrameData* fd = packet_data(pkt.get());
                ASSERT_NE(fd, nullptr);
                // The field serves as a tag here: the packet's pts is written into its record, and
                // drain() compares it with the pts of the frame that comes out. A record handed to
                // the wrong frame would not match.
                fd->dts_est = pkt->pts;
                // The tag must be in the record before the carrier sees the packet, and the
                // carrier must see it before the decoder does, because drain() asks for the
                // records right after the sending.
                carrier.BeforeSendPacket(dec.get(), pkt.get());
                // The decoder can't refuse the packet for lack of room, since drain() emptied it
                // after the previous one.
                ASSERT_EQ(ff::avcodec_send_packet(dec.get(), pkt.get()), 0);
                packets++;
                drain();
            }
            ff::av_packet_unref(pkt.get());
        }
        // A null packet starts the flush: the decoder then gives out the pictures it held back for
        // reordering or threading, and the last drain() collects them.
        carrier.BeforeSendPacket(dec.get(), nullptr);
        ff::avcodec_send_packet(dec.get(), nullptr);
        drain();
        EXPECT_GT(reordered, 0) << "the fixture must have B-frames";
        EXPECT_EQ(frames, packets);
        EXPECT_EQ(matched, frames);
        // Every record was handed out again, so none stays behind in the carrier.
        EXPECT_EQ(carrier.Pending(), 0u);
    }
}

TEST_F(FrameDataTest, RecordsSurviveAnEncoderThatReorders) {
    const AVCodec* codec = ff::avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    ASSERT_NE(codec, nullptr);
    ffh::CodecContextPtr enc(ff::avcodec_alloc_context3(codec));
    enc->width = 64;
    enc->height = 48;
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    enc->time_base = {1, 10};
    enc->max_b_frames = 2;
    enc->gop_size = 12;
    ASSERT_EQ(ff::avcodec_open2(enc.get(), codec, nullptr), 0);

    TCodecFrameData carrier;
    ffh::FramePtr frame(ff::av_frame_alloc());
    ffh::PacketPtr pkt(ff::av_packet_alloc());
    int packets = 0, matched = 0, reordered = 0;
    auto drain = [&] {
        while (ff::avcodec_receive_packet(enc.get(), pkt.get()) == 0) {
            carrier.AfterReceivePacket(enc.get(), pkt.get());
            packets++;
            // Without reordering a packet's decoding and display times would be equal, so a
            // difference shows that B-frames are in use.
            if (pkt->dts != pkt->pts) reordered++;
            // A packet without a record counts as unmatched instead of crashing the test.
            if (pkt->opaque_ref && reinterpret_cast<const TFrameData*>(pkt->opaque_ref->data)->dts_est == pkt->pts)
                matched++;
            ff::av_packet_unref(pkt.get());
        }
    };
    const int kFrames = 12;
    for (int i = 0; i < kFrames; i++) {
        // The unref at the end of each round resets the frame, so format, size and buffer are set
        // anew. The encoder may still hold the earlier buffers while it reorders.
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = 64;
        frame->height = 48;
        ASSERT_EQ(ff::av_frame_get_buffer(frame.get(), 0), 0);
        // In 4:2:0 the two chroma planes have half the rows, 24 instead of 48. The fill value
        // differs from picture to picture and peaks at 11 * 20 + 2 = 222, which still fits a byte.
        for (int p = 0; p < 3; p++)
            memset(frame->data[p], i * 20 + p, size_t(frame->linesize[p]) * (p ? 24 : 48));
        frame->pts = i;
        frame_data(frame.get())->dts_est = i;
        carrier.BeforeSendFrame(enc.get(), frame.get());
        ASSERT_EQ(ff::avcodec_send_frame(enc.get(), frame.get()), 0);
        ff::av_frame_unref(frame.get());
        drain();
    }
    // The null frame makes the encoder release its delayed packets. Their records are still
    // waiting in the carrier, which is not told of the flush here.
    ff::avcodec_send_frame(enc.get(), nullptr);
    drain();
    EXPECT_GT(reordered, 0) << "the encoder must reorder";
    EXPECT_EQ(packets, kFrames);
    EXPECT_EQ(matched, kFrames);
    EXPECT_EQ(carrier.Pending(), 0u);
}

TEST_F(FrameDataTest, AudioRecordsFollowInOrderAndPendingOnesAreReleased) {
    TCodecFrameData carrier;
    // No codec is opened: a zeroed context with just the media type is enough to test the carrier
    // alone.
    AVCodecContext ctx{};
    ctx.codec_type = AVMEDIA_TYPE_AUDIO;
    for (int i = 0; i < 3; i++) {
        // The frame is freed at the end of each round, so the carrier has to keep the record alive
        // by itself.
        ffh::FramePtr f(ff::av_frame_alloc());
        frame_data(f.get())->dts_est = 100 + i;
        carrier.BeforeSendFrame(&ctx, f.get());
    }
    ffh::PacketPtr pkt(ff::av_packet_alloc());
    // Neither the frames nor this packet were given a pts, so only the order can decide: of 100,
    // 101 and 102 the oldest, 100, comes out and two remain.
    carrier.AfterReceivePacket(&ctx, pkt.get());
    ASSERT_NE(pkt->opaque_ref, nullptr);
    EXPECT_EQ(reinterpret_cast<const TFrameData*>(pkt->opaque_ref->data)->dts_est, 100);
    EXPECT_EQ(carrier.Pending(), 2u); // released with the carrier (ASan checks)
}

TEST_F(FrameDataTest, UnusedCodecOptions) {
    struct Case {
        const char* key;
        int decode;
        int result;
        const char* text;
    };
    const Case cases[] = {
        {"b", 1, AVERROR(EINVAL), "is not a decoding option"}, // bit rate: encoding only
        {"threads", 1, 0, "has not been used for any stream"}, // for both: only unused
        {"nosuchoption", 1, 0, ""},                            // not a codec option: skipped
        {"probesize", 1, 0, ""},                               // a format option: skipped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Both dictionaries are new in each round, and used stays empty, so the option counts as
        // not consumed by any codec.
        ffh::Dict opts, used;
        ff::av_dict_set(opts.addr(), c.key, "1", 0);
        LogCapture log;
        EXPECT_EQ(check_avoptions_used(opts.get(), used.get(), nullptr, c.decode), c.result);
        // An empty text stands for "skipped": then the log must hold no codec option message at
        // all.
        if (*c.text)
            EXPECT_TRUE(log.Contains(c.text));
        else
            EXPECT_FALSE(log.Contains("Codec AVOption"));
    }
    // A used option is not checked.
    ffh::Dict opts, used;
    ff::av_dict_set(opts.addr(), "b", "1", 0);
    ff::av_dict_set(used.addr(), "b", "1", 0);
    // The same "b" gave AVERROR(EINVAL) in the table above; being listed in used is all that
    // changes the result to 0.
    EXPECT_EQ(check_avoptions_used(opts.get(), used.get(), nullptr, 1), 0);
}

TEST_F(FrameDataTest, StreamMapTexts) {
    std::vector<TStreamMapItem> items(4);
    items[0].kind = TStreamMapItem::smComplexInput;
    items[0].decoder_name = "h264";
    // The percent sign must come out unchanged, which it would not if the name were taken as a
    // printf format.
    items[0].filter_name = "[0:v]100%";
    items[0].graph = 1;
    items[1].kind = TStreamMapItem::smStream;
    items[1].in_codec_name = "h264";
    // The codec and its decoder share one name, which the expected text shows as "native"; the
    // same goes for the mpeg4 encoder.
    items[1].decoder_name = "h264";
    items[1].out_codec_name = "mpeg4";
    items[1].encoder_name = "mpeg4";
    items[1].media_type = AVMEDIA_TYPE_VIDEO;
    items[1].out_stream = 0;
    items[2].kind = TStreamMapItem::smStream;
    items[2].in_stream = 1;
    items[2].out_stream = 1;
    items[2].copy = true;
    items[2].media_type = AVMEDIA_TYPE_AUDIO;
    items[3].kind = TStreamMapItem::smAttachment;
    items[3].file_name = "font.ttf";
    items[3].out_stream = 2;
    // The whole text is compared, so the order of the items, the indentation and the final line
    // break count as well.
    EXPECT_EQ(FormatStreamMap(items, 2), "Stream mapping:\n"
                                         "  Stream #0:0 (h264) -> [0:v]100% (graph 1)\n"
                                         "  Stream #0:0 -> #0:0 (h264 (native) -> mpeg4 (native)) (Video)\n"
                                         "  Stream #0:1 -> #0:1 (copy) (Audio)\n"
                                         "  File font.ttf -> Stream #0:2\n");
}

} // namespace
