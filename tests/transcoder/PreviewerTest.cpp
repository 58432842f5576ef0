// The preview window of a task, through the platform's form stand-in with a
// fake window: painting from an encoder thread, closing, freeing, and the
// task's post hooks around it.
#include "transcoder/FFEncode.h"
#include "engine/FFHandles.h"
#include "engine/FFLoad.h"
#include "transcoder/FFmpegInternal.h"
#include "transcoder/Previewer.h"
#include "platform/Bitmap.h"
#include "platform/MainThread.h"
#include "platform/PlatformForm.h"
#include "platform/Threads.h"
#include "tests/support/FFTestEnv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

using namespace testsupport;

namespace {

// What the fake windows saw; read and written on the main thread only,
// except the counters checked after the worker joined.
struct TFormLog {
    int created = 0;
    int destroyed = 0;
    bool destroyed_off_main = false;
    bool form_call_off_main = false;
    std::string caption;
    int width = 0, height = 0;
    bool tool = false, on_top = false, centred_before_show = false;
    int shown = 0;
    int paints = 0;
    plat::TColor painted_pixel = 0;
    int painted_width = 0;
    int drags = 0;
};

class TFakeCanvas final : public plat::TFormCanvas {
public:
    explicit TFakeCanvas(TFormLog& log) : FLog(log) {}
    void DrawBitmap(int x, int y, const plat::TBitmap& bmp) override {
        FLog.paints++;
        FLog.painted_width = bmp.Width();
        if (x == 0 && y == 0 && !bmp.Empty()) FLog.painted_pixel = bmp.GetPixel(0, 0);
    }

private:
    TFormLog& FLog;
};

class TFakeForm final : public plat::TPlatformForm {
public:
    explicit TFakeForm(TFormLog& log) : FLog(log) { FLog.created++; }
    ~TFakeForm() override {
        FLog.destroyed++;
        if (!plat::IsMainThread()) FLog.destroyed_off_main = true;
    }
    std::string Caption() const override { return FLog.caption; }
    void SetCaption(const std::string& text) override {
        Check();
        FLog.caption = text;
    }
    void SetClientSize(int w, int h) override {
        Check();
        FLog.width = w;
        FLog.height = h;
    }
    int ClientWidth() const override { return FLog.width; }
    int ClientHeight() const override { return FLog.height; }
    void SetToolWindow(bool on) override { FLog.tool = on; }
    void SetStayOnTop(bool on) override { FLog.on_top = on; }
    void CenterOnScreen() override { FCentred = true; }
    void Show() override {
        Check();
        FLog.centred_before_show = FCentred;
        FVisible = true;
        FLog.shown++;
    }
    void Hide() override { FVisible = false; }
    bool Visible() const override { return FVisible; }
    // The window system repaints at once.
    void Invalidate() override { Repaint(); }
    void StartDrag() override { FLog.drags++; }

    void Repaint() {
        Check();
        TFakeCanvas c(FLog);
        if (OnPaint) OnPaint(c);
    }
    // The user clicks the close button.
    void UserClose() {
        bool can = true;
        if (OnCloseQuery) OnCloseQuery(can);
        if (can) Hide();
    }

private:
    void Check() {
        if (!plat::IsMainThread()) FLog.form_call_off_main = true;
    }
    TFormLog& FLog;
    bool FVisible = false;
    bool FCentred = false;
};

class PreviewerTest : public ::testing::Test {
protected:
    void SetUp() override {
        FPrev = plat::SetPlatformFormFactory([this] {
            auto f = std::make_unique<TFakeForm>(FLog);
            FForms.push_back(f.get());
            return f;
        });
    }
    void TearDown() override { plat::SetPlatformFormFactory(FPrev); }

    // Runs fn on a worker thread while the main thread serves hand-overs.
    template <class Fn> void OnWorker(Fn fn) {
        std::atomic<bool> done{false};
        std::thread t([&] {
            fn();
            done = true;
            plat::WakeMainThread();
        });
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done && std::chrono::steady_clock::now() < deadline)
            plat::CheckSynchronize(20);
        t.join();
    }

    static std::unique_ptr<plat::TBitmap> Bitmap(int w, int h, plat::TColor c) {
        auto b = std::make_unique<plat::TBitmap>(w, h, plat::pf32bit);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                b->SetPixel(x, y, c);
        return b;
    }

    TFormLog FLog;
    std::vector<TFakeForm*> FForms;
    plat::TPlatformFormFactory FPrev;
};

// Waits until the monotonic clock the post hooks read has moved on, so that
// a preview interval of 0 has passed since the last preview.
static void WaitForThePreviewClockToMove() {
    const int64_t t0 = ff::av_gettime_relative();
    while (ff::av_gettime_relative() <= t0)
        std::this_thread::yield();
}

TEST_F(PreviewerTest, FirstFrameOpensCentredToolWindowAtItsSizeAndLaterFramesRepaint) {
    auto bmp = Bitmap(40, 30, 0x0000FF);
    auto previewer = std::make_unique<TPreviewer>();
    bool first = false, second = false;
    OnWorker([&] { first = previewer->PaintFrame(bmp.get(), 1, 3723250000LL); });
    EXPECT_TRUE(first);
    EXPECT_EQ(FLog.created, 1);
    EXPECT_EQ(FLog.shown, 1);
    EXPECT_TRUE(FLog.tool);
    EXPECT_TRUE(FLog.on_top);
    EXPECT_TRUE(FLog.centred_before_show);
    EXPECT_EQ(FLog.width, 40);
    EXPECT_EQ(FLog.height, 30);
    EXPECT_EQ(FLog.caption, "01:02:03.255");
    EXPECT_EQ(FLog.painted_pixel, 0x0000FFu);

    // A larger frame keeps the window's size; the caption follows the time.
    auto big = Bitmap(64, 48, 0x00FF00);
    OnWorker([&] { second = previewer->PaintFrame(big.get(), 2, 1500000); });
    EXPECT_TRUE(second);
    EXPECT_EQ(FLog.created, 1);
    EXPECT_EQ(FLog.width, 40);
    EXPECT_EQ(FLog.caption, "00:00:01.505");
    EXPECT_EQ(FLog.painted_pixel, 0x00FF00u);

    // The caller reuses its bitmap for the next frame: an uncovered window
    // still shows the frame it was given.
    for (int x = 0; x < 64; x++)
        big->SetPixel(x, 0, 0xFFFFFF);
    FForms[0]->Repaint();
    EXPECT_EQ(FLog.painted_pixel, 0x00FF00u);
    EXPECT_EQ(FLog.painted_width, 64);

    // The picture drags the window; other buttons do nothing.
    FForms[0]->OnMouseDown(plat::TFormMouseButton::mbRight, 3, 3);
    FForms[0]->OnMouseDown(plat::TFormMouseButton::mbLeft, 3, 3);
    EXPECT_EQ(FLog.drags, 1);

    // Freed on a worker thread: the form still goes on the main thread.
    OnWorker([&] { previewer.reset(); });
    EXPECT_EQ(FLog.destroyed, 1);
    EXPECT_FALSE(FLog.destroyed_off_main);
    EXPECT_FALSE(FLog.form_call_off_main);
}

TEST_F(PreviewerTest, ClosedWindowStaysClosed) {
    auto bmp = Bitmap(8, 8, 0x112233);
    TPreviewer previewer;
    bool r1 = false, r2 = true;
    OnWorker([&] { r1 = previewer.PaintFrame(bmp.get(), 1, 0); });
    ASSERT_TRUE(r1);
    int paints = FLog.paints;
    FForms[0]->UserClose();
    EXPECT_FALSE(FForms[0]->Visible());
    OnWorker([&] { r2 = previewer.PaintFrame(bmp.get(), 2, 40000); });
    EXPECT_FALSE(r2);
    EXPECT_TRUE(previewer.Closed());
    EXPECT_EQ(FLog.paints, paints);
    EXPECT_EQ(FLog.shown, 1);
    EXPECT_EQ(FLog.created, 1);
}

TEST_F(PreviewerTest, WithoutWindowLayerThereIsNoWindow) {
    plat::SetPlatformFormFactory({});
    auto bmp = Bitmap(8, 8, 0);
    TPreviewer previewer;
    bool r = true;
    OnWorker([&] { r = previewer.PaintFrame(bmp.get(), 1, 0); });
    EXPECT_FALSE(r);
    EXPECT_TRUE(previewer.Unavailable());
    EXPECT_FALSE(previewer.Closed());
}

// The task's side: post hooks with the preview window.
class PreviewerJobTest : public PreviewerTest {
protected:
    void SetUp() override {
        PreviewerTest::SetUp();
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
        for (int p = 0; p < 3; p++)
            for (int r = 0; r < (p ? 8 : 16); r++)
                memset(frame_->data[p] + r * frame_->linesize[p], p ? 128 : 16, p ? 8 : 16);
    }
    void Post(TFFmpeg& job, int n) { post_hooks(&job, frame_.get(), ctx_.get(), false, n * 40000, n); }

    ffh::CodecContextPtr ctx_;
    ffh::FramePtr frame_;
};

TEST_F(PreviewerJobTest, ClosingTheWindowEndsThePreviewAndSwitchingItOffFreesIt) {
    TFFmpeg job;
    job.FPreviewInterval.store(0);
    job.SetPostHooks({TPostHook::phPreview});
    OnWorker([&] { Post(job, 1); });
    ASSERT_EQ(FLog.created, 1);
    EXPECT_EQ(FLog.width, 16);
    EXPECT_EQ(FLog.caption, "00:00:00.045");
    EXPECT_EQ(FLog.painted_pixel, 0u); // video black
    // Switching the preview off frees the window at once.
    job.SetPostHooks({});
    EXPECT_EQ(FLog.destroyed, 1);

    // A new window for the next frame; once the user closes it, the task
    // drops the preview and no window comes back.
    job.SetPostHooks({TPostHook::phPreview});
    OnWorker([&] { Post(job, 2); });
    ASSERT_EQ(FLog.created, 2);
    FForms[1]->UserClose();
    WaitForThePreviewClockToMove();
    OnWorker([&] {
        Post(job, 3);
        Post(job, 4);
    });
    EXPECT_FALSE(job.PostHooks().Contains(TPostHook::phPreview));
    EXPECT_EQ(FLog.created, 2);
    EXPECT_EQ(FLog.destroyed, 2);
    EXPECT_FALSE(FLog.destroyed_off_main);
    EXPECT_FALSE(FLog.form_call_off_main);
}

// The encoder thread paints (waiting for the main thread) while the main
// thread switches the preview off (taking the hook lock): neither waits for
// the other, and the window is freed on the main thread.
TEST_F(PreviewerJobTest, SwitchingOffWhilePaintingDoesNotDeadlock) {
    TFFmpeg job;
    job.FPreviewInterval.store(0);
    job.SetPostHooks({TPostHook::phPreview});
    std::atomic<bool> done{false};
    std::thread encoder([&] {
        for (int n = 1; n <= 20; n++)
            Post(job, n);
        done = true;
        plat::WakeMainThread();
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Wait for the window, then switch off and on while frames keep coming.
    while (FLog.created == 0 && !done && std::chrono::steady_clock::now() < deadline)
        plat::CheckSynchronize(20);
    int toggles = 0;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        job.SetPostHooks(toggles++ % 2 ? TPostHooks{TPostHook::phPreview} : TPostHooks{});
        plat::CheckSynchronize(5);
    }
    encoder.join();
    job.SetPostHooks({});
    EXPECT_TRUE(done.load());
    EXPECT_GE(FLog.created, 1);
    EXPECT_EQ(FLog.created, FLog.destroyed);
    EXPECT_FALSE(FLog.destroyed_off_main);
    EXPECT_FALSE(FLog.form_call_off_main);
}

// The task's end frees the window outside the hook lock too, while the main
// thread may be waiting for that lock.
TEST_F(PreviewerJobTest, CleanupFreesTheWindowOnTheMainThread) {
    TFFmpeg job;
    job.SetPostHooks({TPostHook::phPreview});
    OnWorker([&] { Post(job, 1); });
    ASSERT_EQ(FLog.created, 1);
    std::atomic<bool> done{false};
    std::thread run([&] {
        job.Cleanup();
        done = true;
        plat::WakeMainThread();
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done && std::chrono::steady_clock::now() < deadline) {
        (void)job.PostHooks(); // takes the hook lock
        plat::CheckSynchronize(5);
    }
    run.join();
    EXPECT_EQ(FLog.destroyed, 1);
    EXPECT_FALSE(FLog.destroyed_off_main);
}

} // namespace
