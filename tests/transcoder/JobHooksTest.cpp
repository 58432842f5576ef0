// The job's video hook conversions and the previews after the output hooks.
#include "transcoder/FFEncode.h"
#include "engine/FFHandles.h"
#include "engine/FFLoad.h"
#include "transcoder/FFmpegInternal.h"
#include "media/FormatConvert.h"
#include "platform/Bitmap.h"
#include "platform/MainThread.h"
#include "tests/support/FFTestEnv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

using namespace testsupport;

namespace {

class JobHooksTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(LoadFFmpeg()) << FFLoader().LastErrMsg();
        ctx_ = ffh::CodecContextPtr(ff::avcodec_alloc_context3(nullptr));
        ctx_->pix_fmt = AV_PIX_FMT_YUV420P;
        ctx_->width = 16;
        ctx_->height = 16;
        frame_ = ffh::FramePtr(ff::av_frame_alloc());
        frame_->format = AV_PIX_FMT_YUV420P;
        frame_->width = 16;
        frame_->height = 16;
        ASSERT_EQ(ff::av_frame_get_buffer(frame_.get(), 0), 0);
        Fill(16);
    }
    void Fill(uint8_t y) {
        for (int r = 0; r < 16; r++)
            memset(frame_->data[0] + r * frame_->linesize[0], y, 16);
        for (int p = 1; p < 3; p++)
            for (int r = 0; r < 8; r++)
                memset(frame_->data[p] + r * frame_->linesize[p], 128, 8);
    }
    int Luma() const { return frame_->data[0][0]; }

    ffh::CodecContextPtr ctx_;
    ffh::FramePtr frame_;
};

// Waits until the monotonic clock the post hooks read has moved on, so that
// a preview interval of 0 has passed since the last preview.
static void WaitForTheHooksClockToMove() {
    const int64_t t0 = ff::av_gettime_relative();
    while (ff::av_gettime_relative() <= t0)
        std::this_thread::yield();
}

TEST_F(JobHooksTest, OutputHookDrawsIntoTheFrameUnlessItDeclines) {
    TFFmpeg job;
    int calls = 0;
    enum { kDraw, kDecline, kThrow, kStop } mode = kDraw;
    job.OnOutputVideoHook = [&](TObject*, plat::TBitmap* bmp, int n, int64_t pts, bool& update, bool& stop) {
        calls++;
        EXPECT_EQ(n, 7);
        EXPECT_EQ(pts, 1234);
        EXPECT_TRUE(update);
        EXPECT_FALSE(stop);
        if (mode == kThrow) throw std::runtime_error("boom");
        if (mode == kStop) {
            stop = true;
            update = false;
            return;
        }
        for (int r = 0; r < bmp->Height(); r++)
            memset(bmp->ScanLine(r), 255, size_t(bmp->Width()) * 4); // white
        update = mode == kDraw;
    };
    bool converted = false;
    // Declining leaves the frame as it was.
    mode = kDecline;
    video_hook_bitmap(&job, false, converted, 1234, 7, ctx_.get(), frame_.get());
    EXPECT_NEAR(Luma(), 16, 2);
    // A handler that raises leaves the frame unchanged and stays active.
    mode = kThrow;
    video_hook_bitmap(&job, false, converted, 1234, 7, ctx_.get(), frame_.get());
    EXPECT_NEAR(Luma(), 16, 2);
    ASSERT_TRUE(job.OnOutputVideoHook);
    // Drawing is written back into the frame.
    mode = kDraw;
    video_hook_bitmap(&job, false, converted, 1234, 7, ctx_.get(), frame_.get());
    EXPECT_TRUE(converted);
    EXPECT_GT(Luma(), 200);
    // StopHook ends the hook for the rest of the job.
    mode = kStop;
    video_hook_bitmap(&job, false, converted, 1234, 7, ctx_.get(), frame_.get());
    EXPECT_FALSE(job.OnOutputVideoHook);
    EXPECT_EQ(calls, 4);
}

// A hook that stops for the rest of the job leaves no RGB picture held (a
// whole frame, twice, until the job ends), and a preview that comes after it
// converts the frame itself.
TEST_F(JobHooksTest, StoppedHookHoldsNoPictureAndPreviewsStillShowTheFrame) {
    TFFmpeg job;
    job.OnOutputVideoHook = [&](TObject*, plat::TBitmap*, int, int64_t, bool& update, bool& stop) {
        stop = true;
        update = false;
    };
    int previews = 0, preview_luma = -1;
    job.OnPreviewBitmap = [&](TObject*, plat::TBitmap* bmp, int, int64_t) {
        previews++;
        ASSERT_EQ(bmp->Width(), 16);
        ASSERT_EQ(bmp->Height(), 16);
        preview_luma = bmp->ScanLine(8)[4 * 8 + 1]; // green of a grey pixel
    };
    job.FPreviewInterval.store(0);
    bool converted = false;
    Fill(200);
    video_hook_bitmap(&job, false, converted, 0, 1, ctx_.get(), frame_.get());
    EXPECT_FALSE(job.OnOutputVideoHook);
    EXPECT_FALSE(converted);
    EXPECT_TRUE(job.FOutputVideoHook.Converter->Bitmap()->Empty());
    EXPECT_EQ(job.FOutputVideoHook.Converter->RGBPictureRef(), nullptr);
    job.SetPostHooks({TPostHook::phBitmap});
    post_hooks(&job, frame_.get(), ctx_.get(), converted, 0, 1);
    EXPECT_EQ(previews, 1);
    EXPECT_NEAR(preview_luma, 200 * 255 / 219 - 16 * 255 / 219, 4); // limited-range 200 in full range
}

TEST_F(JobHooksTest, PreviewsComeAtMostOncePerInterval) {
    TFFmpeg job;
    int previews = 0;
    job.OnPreviewBitmap = [&](TObject*, plat::TBitmap* bmp, int n, int64_t) {
        EXPECT_EQ(bmp->Width(), 16);
        previews++;
    };
    job.FPreviewInterval.store(3600LL * 1000000);
    // Without the bitmap post hook: nothing.
    post_hooks(&job, frame_.get(), ctx_.get(), false, 0, 1);
    EXPECT_EQ(previews, 0);
    job.SetPostHooks({TPostHook::phBitmap});
    post_hooks(&job, frame_.get(), ctx_.get(), false, 0, 1); // the first frame always gives one
    post_hooks(&job, frame_.get(), ctx_.get(), false, 0, 2); // within the interval
    EXPECT_EQ(previews, 1);
    job.FPreviewInterval.store(0);
    WaitForTheHooksClockToMove();
    post_hooks(&job, frame_.get(), ctx_.get(), false, 0, 3);
    EXPECT_EQ(previews, 2);
    // The preview window is not part of this build: the hook ends itself.
    job.SetPostHooks({TPostHook::phPreview});
    post_hooks(&job, frame_.get(), ctx_.get(), false, 0, 4);
    EXPECT_TRUE(job.PostHooks().Empty());
}

// An encoder thread hands the preview to the main thread while the main
// thread changes the post hooks: neither waits for the other.
TEST_F(JobHooksTest, PreviewHandOverDoesNotHoldTheHookLock) {
    TFFmpeg job;
    job.SetPostHooks({TPostHook::phBitmap});
    std::atomic<bool> in_handler{false};
    std::atomic<int> delivered{0};
    job.OnPreviewBitmap = [&](TObject*, plat::TBitmap*, int, int64_t) {
        in_handler = true;
        (void)RunInMainThread([&] { delivered++; });
    };
    std::thread worker([&] { post_hooks(&job, frame_.get(), ctx_.get(), false, 0, 1); });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!in_handler && std::chrono::steady_clock::now() < deadline)
        plat::CheckSynchronize(1);
    job.SetPostHooks({TPostHook::phBitmap, TPostHook::phPreview}); // takes the hook lock
    while (delivered == 0 && std::chrono::steady_clock::now() < deadline)
        plat::CheckSynchronize(1);
    worker.join();
    EXPECT_EQ(delivered.load(), 1);
}

} // namespace
