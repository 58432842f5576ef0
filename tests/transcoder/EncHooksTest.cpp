// The encoders' output hooks, step mode and the audio preview, with frames
// made here and a real encoder where the encoded result matters; the
// filters after the hooks on real tasks.
#include "transcoder/FFEncode.h"
#include "engine/FFHandles.h"
#include "engine/FFLoad.h"
#include "transcoder/FFmpegInternal.h"
#include "engine/FFUtils.h"
#include "engine/FFmpegSched.h"
#include "engine/MyUtils.h"
#include "media/CircularBuffer.h"
#include "media/WavePlay.h"
#include "platform/Bitmap.h"
#include "platform/Threads.h"
#include "tests/support/FFTestEnv.h"
#include "tests/support/FakeNodes.h"
#include "tests/support/MediaFixture.h"
#include "tests/support/ThreadState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

using namespace testsupport;

namespace {

constexpr int kW = 64, kH = 48, kFrames = 12;

int Level(int i) {
    return 40 + 12 * i;
}

// The video encoders of these tests:
//   - "mpeg4": holds frames back (B-frames), one thread, so that its output
//     is the same from run to run;
//   - "ffvhuff": lossless, with frame threads, which keep a reference to
//     the frames they were sent and encode them later.
ffh::CodecContextPtr OpenVideoEncoder(const char* name = "mpeg4") {
    const AVCodec* codec = ff::avcodec_find_encoder_by_name(name);
    if (!codec) return nullptr;
    ffh::CodecContextPtr ctx(ff::avcodec_alloc_context3(codec));
    ctx->width = kW;
    ctx->height = kH;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = AVRational{1, 25};
    ctx->flags |= AV_CODEC_FLAG_BITEXACT;
    if (std::string(name) == "mpeg4") {
        ctx->max_b_frames = 2;
        ctx->gop_size = 30;
        ctx->thread_count = 1;
        ctx->bit_rate = 2000000;
    } else {
        ctx->thread_count = 4;
        ctx->thread_type = FF_THREAD_FRAME;
    }
    if (ff::avcodec_open2(ctx.get(), codec, nullptr) < 0) return nullptr;
    return ctx;
}

struct TEncoded {
    std::vector<std::vector<uint8_t>> packets;
    std::vector<int> frame_numbers; // what the hooks were told
};

// Encodes kFrames frames of grey levels Level(i) through the output hooks.
// Every frame is a second reference to a source picture (as when a filter
// keeps one). When a hook ran on the frame (*hook_calls grew), the source is
// scribbled over right after the frame was sent: the encoder must have got a
// picture of its own.
TEncoded EncodeThroughHooks(TFFmpeg& job, AVCodecContext* enc, const int* hook_calls = nullptr) {
    TEncoded out;
    ffh::PacketPtr pkt(ff::av_packet_alloc());
    auto drain = [&] {
        while (ff::avcodec_receive_packet(enc, pkt.get()) == 0) {
            out.packets.emplace_back(pkt->data, pkt->data + pkt->size);
            ff::av_packet_unref(pkt.get());
        }
    };
    for (int i = 0; i < kFrames; i++) {
        ffh::FramePtr src(ff::av_frame_alloc());
        src->format = AV_PIX_FMT_YUV420P;
        src->width = kW;
        src->height = kH;
        EXPECT_EQ(ff::av_frame_get_buffer(src.get(), 0), 0);
        for (int p = 0; p < 3; p++)
            for (int r = 0; r < (p ? kH / 2 : kH); r++)
                memset(src->data[p] + r * src->linesize[p], p ? 128 : Level(i), p ? kW / 2 : kW);
        ffh::FramePtr f(ff::av_frame_alloc());
        EXPECT_EQ(ff::av_frame_ref(f.get(), src.get()), 0);
        f->pts = i;
        int calls_before = hook_calls ? *hook_calls : 0;
        video_output_hooks(&job, enc, int64_t(out.packets.size()), f.get());
        EXPECT_EQ(ff::avcodec_send_frame(enc, f.get()), 0);
        if (hook_calls && *hook_calls != calls_before)
            for (int p = 0; p < 3; p++)
                memset(src->data[p], 0, size_t(src->linesize[p]) * (p ? kH / 2 : kH));
        drain();
    }
    ff::avcodec_send_frame(enc, nullptr);
    drain();
    return out;
}

// Decodes the packets of `enc` into their luma planes (display order).
std::vector<std::vector<uint8_t>> Decode(const AVCodecContext* enc, const std::vector<std::vector<uint8_t>>& packets) {
    std::vector<std::vector<uint8_t>> pictures;
    const AVCodec* codec = ff::avcodec_find_decoder(enc->codec_id);
    ffh::CodecContextPtr dec(ff::avcodec_alloc_context3(codec));
    dec->thread_count = 1;
    dec->width = enc->width;
    dec->height = enc->height;
    if (enc->extradata_size > 0) {
        dec->extradata =
            static_cast<uint8_t*>(ff::av_mallocz(size_t(enc->extradata_size) + AV_INPUT_BUFFER_PADDING_SIZE));
        memcpy(dec->extradata, enc->extradata, size_t(enc->extradata_size));
        dec->extradata_size = enc->extradata_size;
    }
    EXPECT_EQ(ff::avcodec_open2(dec.get(), codec, nullptr), 0);
    ffh::FramePtr f(ff::av_frame_alloc());
    ffh::PacketPtr pkt(ff::av_packet_alloc());
    auto drain = [&] {
        while (ff::avcodec_receive_frame(dec.get(), f.get()) == 0) {
            std::vector<uint8_t> y(size_t(kW) * kH);
            for (int r = 0; r < kH; r++)
                memcpy(y.data() + r * kW, f->data[0] + r * f->linesize[0], kW);
            pictures.push_back(std::move(y));
            ff::av_frame_unref(f.get());
        }
    };
    for (const auto& p : packets) {
        if (ff::av_new_packet(pkt.get(), int(p.size())) < 0) {
            ADD_FAILURE() << "av_new_packet";
            break;
        }
        memcpy(pkt->data, p.data(), p.size());
        ff::avcodec_send_packet(dec.get(), pkt.get());
        ff::av_packet_unref(pkt.get());
        drain();
    }
    ff::avcodec_send_packet(dec.get(), nullptr);
    drain();
    return pictures;
}

class EncHooksTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(LoadFFmpeg()) << FFLoader().LastErrMsg(); }
};

// A handler that paints a white box into every picture. The encoders hold
// frames (B-frames, frame threads), so a picture shared between frames would
// show up as the wrong background in the decoded output.
TEST_F(EncHooksTest, VideoHookDrawsIntoEveryEncodedFrameAndStopHookEndsIt) {
    struct Case {
        const char* codec;
        int stop_at;
        int tolerance;
    } cases[] = {{"ffvhuff", -1, 2}, {"mpeg4", -1, 5}, {"ffvhuff", 5, 2}}; // the RGB round trip may move a level by 1
    for (const Case& c : cases) {
        const int stop_at = c.stop_at;
        SCOPED_TRACE(std::string(c.codec) + " " + std::to_string(stop_at));
        auto enc = OpenVideoEncoder(c.codec);
        ASSERT_TRUE(enc);
        TFFmpeg job;
        int calls = 0;
        job.OnOutputVideoHook = [&](TObject*, plat::TBitmap* bmp, int, int64_t pts, bool& update, bool& stop) {
            EXPECT_EQ(pts, int64_t(calls) * 40000); // 1/25 s per frame, in microseconds
            if (calls++ == stop_at) {
                stop = true;
                update = false;
                return;
            }
            for (int r = 0; r < 16; r++)
                for (int x = 0; x < 16; x++)
                    bmp->SetPixel(x, r, 0xFFFFFF);
        };
        TEncoded out = EncodeThroughHooks(job, enc.get(), &calls);
        auto pictures = Decode(enc.get(), out.packets);
        ASSERT_EQ(int(pictures.size()), kFrames);
        EXPECT_EQ(calls, stop_at < 0 ? kFrames : stop_at + 1);
        for (int i = 0; i < kFrames; i++) {
            SCOPED_TRACE(i);
            const auto& y = pictures[size_t(i)];
            EXPECT_NEAR(y[size_t(40 * kW + 48)], Level(i), c.tolerance); // background of this very frame
            bool boxed = stop_at < 0 || i < stop_at;
            if (boxed)
                EXPECT_GT(y[size_t(8 * kW + 8)], 220);
            else
                EXPECT_NEAR(y[size_t(8 * kW + 8)], Level(i), c.tolerance);
        }
    }
}

// A handler that declines the update leaves the encoded stream bit for bit
// as without any hook.
TEST_F(EncHooksTest, DecliningHookLeavesTheEncodedStreamUnchanged) {
    auto plain_enc = OpenVideoEncoder();
    auto hooked_enc = OpenVideoEncoder();
    ASSERT_TRUE(plain_enc && hooked_enc);
    TFFmpeg plain, hooked;
    hooked.OnOutputVideoHook = [](TObject*, plat::TBitmap* bmp, int, int64_t, bool& update, bool&) {
        bmp->SetPixel(0, 0, 0xFFFFFF);
        update = false;
    };
    int frame_hooks = 0;
    hooked.OnOutputFrameHook = [&](TObject*, TAVPicture* pic, int fmt, int, int w, int h, int64_t) {
        EXPECT_EQ(fmt, AV_PIX_FMT_YUV420P);
        EXPECT_EQ(w, kW);
        EXPECT_EQ(h, kH);
        EXPECT_NE(pic->data[0], nullptr);
        frame_hooks++;
    };
    TEncoded a = EncodeThroughHooks(plain, plain_enc.get());
    TEncoded b = EncodeThroughHooks(hooked, hooked_enc.get(), &frame_hooks);
    EXPECT_EQ(frame_hooks, kFrames);
    ASSERT_EQ(a.packets.size(), b.packets.size());
    EXPECT_TRUE(a.packets == b.packets);
}

// The bitmap hook runs before the picture hook, which sees the drawn
// picture and the encoder's packet count plus one as the frame number.
TEST_F(EncHooksTest, FrameHookFollowsVideoHookWithThePacketCount) {
    auto enc = OpenVideoEncoder();
    ASSERT_TRUE(enc);
    TFFmpeg job;
    std::vector<std::string> order;
    std::vector<int> numbers;
    job.OnOutputVideoHook = [&](TObject*, plat::TBitmap* bmp, int n, int64_t, bool&, bool&) {
        order.push_back("bitmap");
        numbers.push_back(n);
        bmp->SetPixel(0, 0, 0xFFFFFF);
    };
    int luma_seen = -1;
    job.OnOutputFrameHook = [&](TObject*, TAVPicture* pic, int, int n, int, int, int64_t) {
        order.push_back("picture");
        EXPECT_EQ(n, numbers.back());
        luma_seen = pic->data[0][0];
    };
    ffh::FramePtr f(ff::av_frame_alloc());
    f->format = AV_PIX_FMT_YUV420P;
    f->width = kW;
    f->height = kH;
    ASSERT_EQ(ff::av_frame_get_buffer(f.get(), 0), 0);
    memset(f->data[0], 16, size_t(f->linesize[0]) * kH);
    f->pts = 0;
    video_output_hooks(&job, enc.get(), 0, f.get());
    video_output_hooks(&job, enc.get(), 0, f.get()); // still no packet from the codec
    video_output_hooks(&job, enc.get(), 3, f.get());
    EXPECT_EQ(order, (std::vector<std::string>{"bitmap", "picture", "bitmap", "picture", "bitmap", "picture"}));
    EXPECT_EQ(numbers, (std::vector<int>{1, 1, 4}));
    EXPECT_GT(luma_seen, 220);
}

// Frames whose picture does not match the encoder, and hardware frames, pass
// without hooks (nothing reads or writes beyond either picture).
TEST_F(EncHooksTest, MismatchedFramesPassWithoutHooks) {
    auto enc = OpenVideoEncoder();
    ASSERT_TRUE(enc);
    TFFmpeg job;
    int calls = 0;
    job.OnOutputVideoHook = [&](TObject*, plat::TBitmap*, int, int64_t, bool&, bool&) { calls++; };
    job.OnOutputFrameHook = [&](TObject*, TAVPicture*, int, int, int, int, int64_t) { calls++; };
    ffh::FramePtr f(ff::av_frame_alloc());
    f->format = AV_PIX_FMT_YUV420P;
    f->width = kW / 2;
    f->height = kH / 2;
    ASSERT_EQ(ff::av_frame_get_buffer(f.get(), 0), 0);
    video_output_hooks(&job, enc.get(), 0, f.get());
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(job.OnOutputVideoHook); // the hook stays for later frames
}

// --- Step mode ------------------------------------------------------------------

// A job with a scheduler, as a running job has one.
class StepModeTest : public EncHooksTest {
protected:
    void SetUp() override {
        EncHooksTest::SetUp();
        ctx_ = ffh::CodecContextPtr(ff::avcodec_alloc_context3(nullptr));
        ctx_->pix_fmt = AV_PIX_FMT_YUV420P;
        ctx_->width = 16;
        ctx_->height = 16;
        ctx_->time_base = AVRational{1, 25};
        frame_ = ffh::FramePtr(ff::av_frame_alloc());
        frame_->format = AV_PIX_FMT_YUV420P;
        frame_->width = 16;
        frame_->height = 16;
        ASSERT_EQ(ff::av_frame_get_buffer(frame_.get(), 0), 0);
        job_ = std::make_unique<TFFmpeg>();
        job_->Fsch = sch_alloc(job_.get());
        ASSERT_NE(job_->Fsch, nullptr);
        job_->FStep.store(0); // as a started job
        job_->FSuspended.store(0);
    }

    ffh::CodecContextPtr ctx_;
    ffh::FramePtr frame_;
    std::unique_ptr<TFFmpeg> job_; // after the libraries are loaded
};

TEST_F(StepModeTest, EachStepLetsExactlyOneMoreVideoFrameThrough) {
    std::atomic<int> encoded{0};
    std::atomic<int> tid{0};
    constexpr int kTotal = 6;
    job_->Step();
    TJoiningThread encoder(
        [&] {
            tid = int(plat::CurrentThreadID());
            for (int i = 0; i < kTotal; i++) {
                video_output_hooks(job_.get(), ctx_.get(), i, frame_.get());
                encoded++;
            }
        },
        [&] { job_->Resume(); });
    ASSERT_TRUE(WaitUntil([&] { return encoded.load() == 1 && tid.load() != 0; }));
    // The next frame waits in the encoder thread for the next step.
    ASSERT_TRUE(WaitUntilThreadSleeps(tid.load()));
    EXPECT_EQ(encoded.load(), 1);
    EXPECT_GT(job_->FPauseTime.load(), 0);
    for (int step = 2; step <= 3; step++) {
        job_->Step();
        ASSERT_TRUE(WaitUntil([&] { return encoded.load() == step; }));
        ASSERT_TRUE(WaitUntilThreadSleeps(tid.load()));
        EXPECT_EQ(encoded.load(), step);
    }
    // Resuming lets the rest through without pausing.
    job_->Resume();
    encoder.Join();
    EXPECT_EQ(encoded.load(), kTotal);
    EXPECT_EQ(job_->Stepping(), 0);
}

// A stop request prevents the pause, and the job's end (a failure while
// paused between steps) lets waiting frames go: no frame waits.
TEST_F(StepModeTest, StopOrEndOfTheJobReleasesStepMode) {
    for (bool broken : {true, false}) {
        SCOPED_TRACE(broken);
        SetUp();
        job_->Step();
        if (broken)
            job_->FBroken.store(true);
        else
            job_->FEncHooks->ending.store(true);
        std::thread encoder([&] {
            for (int i = 0; i < 4; i++)
                video_output_hooks(job_.get(), ctx_.get(), i, frame_.get());
        });
        encoder.join(); // returns: the test ends
        EXPECT_EQ(job_->FPauseTime.load(), 0);
    }
}

// --- Audio preview ----------------------------------------------------------------

ffh::FramePtr AudioFrame(int channels, AVSampleFormat fmt, int rate, int samples, int align = 64) {
    ffh::FramePtr f(ff::av_frame_alloc());
    f->format = fmt;
    f->sample_rate = rate;
    f->nb_samples = samples;
    ff::av_channel_layout_default(&f->ch_layout, channels);
    EXPECT_EQ(ff::av_frame_get_buffer(f.get(), align), 0);
    return f;
}

class AudioPreviewTest : public EncHooksTest {
protected:
    void SetUp() override {
        EncHooksTest::SetUp();
        enc_ = ffh::CodecContextPtr(ff::avcodec_alloc_context3(nullptr));
        enc_->time_base = AVRational{1, 48000};
    }
    ffh::CodecContextPtr enc_;
};

// Which format the preview plays, and whether the device takes it.
TEST_F(AudioPreviewTest, PreviewFormatFollowsTheSourceChannels) {
    struct Case {
        int channels;
        int preview_channels;
        bool opens;
    } cases[] = {{1, 2, true}, {2, 2, true}, {6, 2, true}, {3, 3, false}, {5, 5, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channels);
        TFFmpeg job;
        auto f = AudioFrame(c.channels, AV_SAMPLE_FMT_FLTP, 44100, 256);
        EXPECT_EQ(audio_preview_open(&job, f.get()), c.opens);
        EXPECT_EQ(job.FDesireAudioParam->ch_layout.nb_channels, c.preview_channels);
        EXPECT_EQ(job.FDesireAudioParam->sample_rate, 44100);
        EXPECT_EQ(job.FDesireAudioParam->format, AV_SAMPLE_FMT_S16);
        EXPECT_EQ(job.FWavePlayer->Opened(), c.opens);
        job.FWavePlayer->Close();
    }
}

// 16-bit stereo at the preview's rate passes as it is: the samples only, not
// the alignment padding after them; anything else is converted.
TEST_F(AudioPreviewTest, ResampleHandsOnSamplesOnly) {
    TFFmpeg job;
    auto s16 = AudioFrame(2, AV_SAMPLE_FMT_S16, 48000, 301, 64); // 1204 bytes, padded line
    ASSERT_GT(s16->linesize[0], 301 * 4);
    ASSERT_TRUE(audio_preview_open(&job, s16.get()));
    const uint8_t* data = nullptr;
    EXPECT_EQ(audio_preview_resample(&job, s16.get(), &data), 301 * 4);
    EXPECT_EQ(data, s16->data[0]);
    EXPECT_EQ(job.FAudioParam->swr_ctx, nullptr);

    // Mono float at the same rate: converted to interleaved 16-bit stereo.
    auto mono = AudioFrame(1, AV_SAMPLE_FMT_FLT, 48000, 300);
    auto* in = reinterpret_cast<float*>(mono->data[0]);
    for (int i = 0; i < 300; i++)
        in[i] = (i % 2) ? 0.25f : -0.25f;
    EXPECT_EQ(audio_preview_resample(&job, mono.get(), &data), 300 * 4);
    EXPECT_NE(job.FAudioParam->swr_ctx, nullptr);
    EXPECT_EQ(data, job.FResampledBuffer);
    const auto* pcm = reinterpret_cast<const int16_t*>(data);
    for (int i = 0; i < 300; i++) {
        EXPECT_EQ(pcm[2 * i], pcm[2 * i + 1]);
        EXPECT_EQ(pcm[2 * i] > 0, (i % 2) == 1);
        EXPECT_GT(std::abs(pcm[2 * i]), 4000);
    }
    job.FWavePlayer->Close();
}

// The encoder side: the converted sound lands in the ring in the player's
// format; switching the preview off closes the player at the next frame.
TEST_F(AudioPreviewTest, OutputHookFillsTheRingAndSwitchingOffCloses) {
    TFFmpeg job;
    job.FSuspended.store(1); // the feed plays silence and leaves the ring alone
    job.SetPreviewAudio(true);
    int hooked = 0;
    job.OnOutputAudioHook = [&](TObject*, int64_t pts, AVFrame* f, int size, int rate, int channels, int fmt) {
        if (hooked < 3) {
            EXPECT_NEAR(double(pts), hooked * 1024 * 1000000.0 / 48000, 1.0);
        }
        EXPECT_EQ(size, f->linesize[0]);
        EXPECT_EQ(rate, 48000);
        EXPECT_EQ(channels, 6);
        EXPECT_EQ(fmt, AV_SAMPLE_FMT_FLTP);
        hooked++;
    };
    for (int i = 0; i < 3; i++) {
        auto f = AudioFrame(6, AV_SAMPLE_FMT_FLTP, 48000, 1024);
        f->pts = i * 1024;
        audio_output_hooks(&job, enc_.get(), f.get());
    }
    EXPECT_EQ(hooked, 3);
    EXPECT_TRUE(job.FWavePlayer->Opened());
    EXPECT_FALSE(job.FWavePlayer->Paused());
    EXPECT_EQ(job.FWaveBuffer->DataSize(), 3 * 1024 * 2 * 2);

    // While the player is behind, frames are dropped, unless the job runs
    // in real time (frame-rate emulation).
    job.FWaveCanWrite.store(2);
    auto f = AudioFrame(6, AV_SAMPLE_FMT_FLTP, 48000, 1024);
    audio_output_hooks(&job, enc_.get(), f.get());
    EXPECT_EQ(job.FWaveBuffer->DataSize(), 3 * 1024 * 4);
    job.Frate_emu_on_the_fly.store(1);
    audio_output_hooks(&job, enc_.get(), f.get());
    EXPECT_EQ(job.FWaveBuffer->DataSize(), 4 * 1024 * 4);

    job.SetPreviewAudio(false);
    audio_output_hooks(&job, enc_.get(), f.get());
    EXPECT_FALSE(job.FWavePlayer->Opened());
    EXPECT_EQ(job.FWaveBuffer->DataSize(), 0);
}

// The feed's backlog rule: eight callbacks in a row that leave at least
// 8192 bytes buffered drop the backlog; one that leaves less resets the count.
TEST_F(AudioPreviewTest, FeedDropsAPersistentBacklog) {
    TFFmpeg job;
    job.SetPreviewAudio(true);
    TCircularBuffer& ring = *job.FWaveBuffer;
    std::vector<uint8_t> data(200000, 7), buf(1000);
    ASSERT_EQ(ring.Write(data.data(), int(data.size())), int(data.size()));
    for (int i = 1; i <= 7; i++) {
        audio_preview_callback(&job, buf.data(), int(buf.size()));
        EXPECT_EQ(job.FWaveCanWrite.load(), i);
        EXPECT_EQ(buf[0], 7);
    }
    audio_preview_callback(&job, buf.data(), int(buf.size()));
    EXPECT_EQ(job.FWaveCanWrite.load(), 0);
    EXPECT_EQ(ring.DataSize(), 0);

    // Less than 8192 bytes left: the count starts again.
    ASSERT_EQ(ring.Write(data.data(), 10000), 10000);
    audio_preview_callback(&job, buf.data(), int(buf.size()));
    EXPECT_EQ(job.FWaveCanWrite.load(), 1);
    audio_preview_callback(&job, buf.data(), int(buf.size()));
    EXPECT_EQ(job.FWaveCanWrite.load(), 0);
}

// The feed never holds the player for long: with nothing to play, or once
// writing ended or the job stops, it returns silence.
TEST_F(AudioPreviewTest, FeedReturnsSilenceInsteadOfWaiting) {
    TFFmpeg job;
    job.SetPreviewAudio(true);
    std::vector<uint8_t> buf(4096, 0xAA);
    audio_preview_callback(&job, buf.data(), int(buf.size())); // empty ring
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[4095], 0);
    std::vector<uint8_t> some(100, 9);
    ASSERT_EQ(job.FWaveBuffer->Write(some.data(), 100), 100);
    job.FWaveBuffer->EndWriting();
    std::fill(buf.begin(), buf.end(), 0xAA);
    audio_preview_callback(&job, buf.data(), int(buf.size()));
    EXPECT_EQ(buf[0], 0); // ended: silence, even with bytes left
    EXPECT_EQ(buf[4095], 0);
}

// A player that plays the preview while the encoder thread writes and the
// job pauses, resumes and ends: nothing waits for ever.
TEST_F(AudioPreviewTest, PauseAndCloseWhilePlayingDoNotHang) {
    TFFmpeg job;
    job.SetPreviewAudio(true);
    std::atomic<bool> stop{false};
    TJoiningThread encoder(
        [&] {
            for (int i = 0; !stop.load(); i++) {
                auto f = AudioFrame(2, AV_SAMPLE_FMT_S16, 48000, 480);
                f->pts = i * 480;
                audio_output_hooks(&job, enc_.get(), f.get());
                if (i % 4 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        },
        [&] { stop = true; });
    ASSERT_TRUE(WaitUntil([&] { return job.FWavePlayer->Opened(); }));
    for (int i = 0; i < 5; i++) {
        job.FWavePlayer->Pause();
        job.FWavePlayer->Resume();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop = true;
    encoder.Join();
    // The job's end: writing ends, then the player closes.
    job.FWaveBuffer->EndWriting();
    job.FWavePlayer->Close();
    EXPECT_FALSE(job.FWavePlayer->Opened());
}

} // namespace

namespace {

int16_t ToneSample(int64_t k) {
    return int16_t(1 + k % 30000);
}

// The preview's sound on SDL's "disk" driver, which writes every byte it
// plays into a file: a conversion's output sound arrives there as 16-bit
// stereo, and stopping the job while it plays does not hang.
TEST_F(AudioPreviewTest, PreviewPlaysTheOutputSoundToTheDevice) {
    std::string dir = MakeTempDir("encpreview");
    std::string file = dir + "out.raw";
    // The program's own driver (dummy, set by the test main) comes back after the case.
    struct TDiskDriver {
        explicit TDiskDriver(const std::string& f) {
            setenv("SDL_AUDIODRIVER", "disk", 1);
            setenv("SDL_DISKAUDIOFILE", f.c_str(), 1);
        }
        ~TDiskDriver() {
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            unsetenv("SDL_DISKAUDIOFILE");
        }
    } disk_driver(file);
    {
        TFFmpeg job;
        job.SetPreviewAudio(true);
        TJoiningThread encoder(
            [&] {
                int64_t k = 0;
                for (int i = 0; i < 60; i++) {
                    auto f = AudioFrame(2, AV_SAMPLE_FMT_S16, 48000, 480);
                    auto* s = reinterpret_cast<int16_t*>(f->data[0]);
                    for (int j = 0; j < 480; j++, k++)
                        s[2 * j] = s[2 * j + 1] = ToneSample(k);
                    f->pts = i * 480;
                    audio_output_hooks(&job, enc_.get(), f.get());
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            },
            [&] { job.FBroken.store(true); });
        // Stopped while it plays: the feed lets go, writing ends, the player closes.
        ASSERT_TRUE(WaitUntil([&] { return job.FWavePlayer->Opened(); }));
        encoder.Join();
        ASSERT_TRUE(WaitUntil([&] { return job.FWaveBuffer->DataSize() == 0; }));
        job.FBroken.store(true);
        job.FWaveBuffer->EndWriting();
        job.FWavePlayer->Close();
    }
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> pcm(bytes.size() / 2);
    memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    // Every stereo frame is silence or one of our samples on both channels,
    // in order within each run.
    int sounding = 0;
    for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
        ASSERT_EQ(pcm[i], pcm[i + 1]) << i;
        if (pcm[i] == 0) continue;
        sounding++;
        // A dropped frame (the player was behind) restarts at a frame's start.
        if (i >= 2 && pcm[i - 2] != 0) {
            EXPECT_TRUE(pcm[i] == pcm[i - 2] + 1 || (pcm[i] - 1) % 480 == 0) << i;
        }
    }
    EXPECT_GE(sounding, 480);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// --- The filters after the hooks ------------------------------------------------

// Real tasks through the encoder component: a dark grey clip with one cue
// (a line of white glyphs with a dark outline) in its first half second, written
// losslessly, the luma planes read back with the ffmpeg tool.
class FiltersAfterHooksTest : public ::testing::Test {
protected:
    static constexpr int kCw = 320, kCh = 240, kCues = 5, kAll = 10, kBoxTop = 150;

    void SetUp() override {
        ASSERT_TRUE(LoadFFmpeg()) << FFLoader().LastErrMsg();
        dir_ = MakeTempDir("after-hooks");
        source_ =
            MakeFixture("after-hooks-grey.nut",
                        "-f lavfi -i color=c=0x303030:size=320x240:rate=10:duration=1 -pix_fmt yuv420p -c:v ffv1");
        ASSERT_FALSE(source_.empty());
        cues_ = dir_ + "cue.srt";
        std::ofstream(cues_) << "1\n00:00:00,000 --> 00:00:00,450\nHello there, a white cue\n\n";
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // Converts the source with the output options ATail into AOut; the
    // task's error text ("" when it finished). ADraw, when given, is the
    // output frame hook.
    std::string Convert(const std::string& ATail, const std::string& AOut, const TEventOptions& AOptions,
                        const std::function<void(TFrameHookInfo&)>& ADraw = {}) {
        TZOVudodir enc;
        enc.SetPreviewBitmap(false);
        enc.SetTriggerEventInMainThread(false);
        std::string error = "did not finish";
        enc.SetOnTerminate([&](TObject*, const TTerminateInfo& t) {
            if (t.TaskIndex == 0) error = t.Finished && !t.Exception ? "" : "failed: " + t.ExceptionMsg;
        });
        if (ADraw)
            enc.SetOnOutputFrameHook([&](TObject*, PFrameHookInfo h) {
                if (h) ADraw(*h);
            });
        const std::string line = "-nostats -loglevel error -y -i " + QuoteArg(source_) + " " + ATail +
                                 " -c:v ffv1 -pix_fmt yuv420p -threads 1 " + QuoteArg(AOut);
        if (enc.AddTask(line, &AOptions) < 0) return "not added: " + enc.LastErrMsg();
        enc.Start(0);
        return error;
    }
    // The luma planes of a file's frames.
    std::vector<std::string> Lumas(const std::string& AFile) {
        const std::string raw = AFile + ".y";
        EXPECT_EQ(RunCommand("ffmpeg -nostdin -v error -y -i " + QuoteArg(AFile) + " -f rawvideo -pix_fmt gray " +
                             QuoteArg(raw)),
                  0);
        std::ifstream in(raw, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::string> frames;
        for (size_t at = 0; at + kCw * kCh <= bytes.size(); at += kCw * kCh)
            frames.push_back(bytes.substr(at, kCw * kCh));
        return frames;
    }
    std::string Burn() const { return "subtitles=" + cues_; }

    std::string dir_, source_, cues_;
};

// Without hooks, the subtitle drawn after the hooks is the one the chain
// draws, frame for frame (its looks and its times). With a hook that
// negates the whole picture and covers the lower part with an opaque box
// (where the cue lies, as a watermark would), the cue comes over both: its
// glyphs are white where the chain's are, inside the box, while it is due;
// the rest of the picture is the hook's.
TEST_F(FiltersAfterHooksTest, TheCueComesOverTheHooksDrawing) {
    TEventOptions none;
    ASSERT_EQ(Convert("-vf " + QuoteArg(Burn()), dir_ + "chain.nut", none), "");
    TEventOptions after;
    after.FiltersAfterHooks = Burn();
    ASSERT_EQ(Convert("", dir_ + "after.nut", after), "");
    const auto chain = Lumas(dir_ + "chain.nut");
    ASSERT_EQ(int(chain.size()), kAll);
    EXPECT_EQ(Lumas(dir_ + "after.nut"), chain) << "the same cue at the same times";

    after.FrameOutputHook = true;
    int drawn = 0;
    ASSERT_EQ(Convert("", dir_ + "hooked.nut", after,
                      [&](TFrameHookInfo& h) {
                          ASSERT_EQ(h.PixFmt, AV_PIX_FMT_YUV420P);
                          ++drawn;
                          for (int p = 0; p < 3; ++p) {
                              const int w = p ? h.Width / 2 : h.Width, rows = p ? h.Height / 2 : h.Height;
                              for (int y = 0; y < rows; ++y) {
                                  uint8_t* row = h.Picture->data[p] + y * h.Picture->linesize[p];
                                  const bool box = (p ? y * 2 : y) >= kBoxTop;
                                  for (int x = 0; x < w; ++x)
                                      row[x] = box ? (p ? 128 : 16) : uint8_t(255 - row[x]);
                              }
                          }
                      }),
              "");
    EXPECT_EQ(drawn, kAll);
    const auto hooked = Lumas(dir_ + "hooked.nut");
    ASSERT_EQ(int(hooked.size()), kAll);
    const int grey = uint8_t(chain[size_t(kCues)][0]);
    for (int f = 0; f < kAll; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        const std::string &a = chain[size_t(f)], &b = hooked[size_t(f)];
        int glyphs = 0, lost = 0, bright = 0;
        for (int y = kBoxTop + 1; y < kCh; ++y)
            for (int x = 0; x < kCw; ++x) {
                const size_t i = size_t(y) * kCw + size_t(x);
                if (uint8_t(a[i]) > 200) {
                    ++glyphs;
                    lost += uint8_t(b[i]) < 195;
                }
                bright += uint8_t(b[i]) > 40;
            }
        if (f < kCues) {
            EXPECT_GT(glyphs, 40) << "the cue's glyphs";
            EXPECT_EQ(lost, 0) << "white over the box";
        } else {
            EXPECT_EQ(glyphs, 0);
            EXPECT_EQ(bright, 0) << "the box alone once the cue is over";
        }
        // (Negated in limited range, read back in full range.)
        EXPECT_NEAR(int(uint8_t(b[size_t(20) * kCw + 20])), 255 - grey, 6) << "the negated picture above";
    }
}

// A chain that cannot be set up (its subtitle file is missing) fails the
// task with the reason; nothing is encoded without it.
TEST_F(FiltersAfterHooksTest, AChainThatCannotBeSetUpFailsTheTask) {
    TEventOptions after;
    after.FiltersAfterHooks = "subtitles=" + dir_ + "missing.srt";
    const std::string error = Convert("", dir_ + "failed.nut", after);
    EXPECT_NE(error.find("Error initializing the filters"), std::string::npos) << error;
    EXPECT_NE(error.find("missing.srt"), std::string::npos) << error;
}

} // namespace
