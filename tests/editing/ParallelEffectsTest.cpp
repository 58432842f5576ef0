// Two conversions at once on two parallel slots of the encoder component,
// each with its own effect drawn on the video output hook (the renderer and
// a film of its task's own, as the program's conversion hook draws them):
// each output's frames are those of the same conversion run alone, and the
// two tasks' hook calls interleave. (The encoder component makes one hook
// call at a time, under its hook lock, so the renderer runs for one task
// at a time; the films and working pictures are each task's own.)
#include "editing/OldFilm.h"
#include "editing/core/BitmapEffects.h"
#include "editing/core/EffectRenderer.h"
#include "engine/MyUtils.h"
#include "platform/MainThread.h"
#include "tests/editing/EncoderRuns.h"
#include "tests/support/FFTestEnv.h"
#include "tests/support/FrameNodes.h"
#include "tests/support/MediaFixture.h"
#include "transcoder/FFEncode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct TTaskPlan {
    editing::TEffectSettings Settings;
    double X1, Y1, X2, Y2; // the region as fractions of the frame
    std::string Output;
};

// Runs the plans' conversions of ASource, all at once (Start with their
// number); the error texts ("" for each task that finished). AInterleaved: whether
// the tasks' hook calls interleaved (each task's first call came before
// every other task's last).
std::vector<std::string> RunTasks(const std::string& ASource, const std::vector<TTaskPlan>& APlans,
                                  const std::string& AFilm, bool* AInterleaved = nullptr) {
    editing::TRunFilms films(AFilm);
    std::mutex orderLock;
    std::vector<int> order; // the tasks of the hook calls, in call order
    const int together = int(APlans.size());
    TEventOptions hooks;
    hooks.VideoOutputHook = true;
    std::vector<std::string> tails;
    for (const TTaskPlan& p : APlans)
        tails.push_back("-c:v ffv1 -threads 1 " + QuoteArg(p.Output));
    // The hook's picture copies are handed to the main thread: it serves
    // them until the run has ended.
    const std::vector<std::string> errors = edtest::ConvertAtOnce(ASource, tails, hooks, [&](TZOVudodir& enc) {
        enc.SetOnOutputVideoHook([&](TObject*, PHookInfo hook) {
            if (!hook || !hook->Bitmap || hook->Bitmap->Empty() || hook->TaskIndex < 0 || hook->TaskIndex >= together)
                return;
            {
                std::lock_guard<std::mutex> lk(orderLock);
                order.push_back(hook->TaskIndex);
            }
            const TTaskPlan& p = APlans[size_t(hook->TaskIndex)];
            const double w = hook->Bitmap->Width(), h = hook->Bitmap->Height();
            editing::TEffectFilm* film =
                p.Settings.Effect_ID == editing::efOldFilm ? films.For(hook->TaskIndex, hook->FrameNumber) : nullptr;
            editing::DrawEffect(*hook->Bitmap, p.Settings, plat::RoundHalfEven32(w * p.X1),
                                plat::RoundHalfEven32(h * p.Y1), plat::RoundHalfEven32(w * p.X2),
                                plat::RoundHalfEven32(h * p.Y2), film);
        });
    });
    if (AInterleaved) {
        // Each task's first hook call came before the other's last.
        *AInterleaved = true;
        for (int k = 0; k < together; ++k)
            for (int j = 0; j < together; ++j) {
                if (j == k) continue;
                const auto firstK = std::find(order.begin(), order.end(), k);
                const auto lastJ = std::find(order.rbegin(), order.rend(), j);
                if (firstK == order.end() || lastJ == order.rend() || firstK >= lastJ.base()) *AInterleaved = false;
            }
    }
    return errors;
}

} // namespace

TEST(ParallelEffects, TwoConversionsAtOnceGiveEachRunsFramesAlone) {
    ASSERT_TRUE(testsupport::LoadFFmpeg());
    BitmapEffects::BitmapEffectsStartup();
    const std::string source = testsupport::MakeFixture(
        "parallel-effects-source.mkv", "-f lavfi -i testsrc2=size=160x90:rate=25:duration=1 -c:v ffv1");
    const std::string film = testsupport::MakeFixture(
        "parallel-effects-film.mkv",
        "-f lavfi -i nullsrc=s=32x18:r=10:d=1,geq=lum='16+N*20':cb=128:cr=128,format=yuv420p -c:v ffv1");
    ASSERT_FALSE(source.empty());
    ASSERT_FALSE(film.empty());
    const std::string dir = testsupport::MakeTempDir("parallel-effects");
    // One task with the old film and a hue turn on the left half, one with
    // "Painting" and the three colour amounts on the whole picture.
    TTaskPlan a{{editing::efOldFilm, 0, 0, 0, 60}, 0, 0, 0.5, 1, ""};
    TTaskPlan b{{editing::efPainting, 50, 40, 64, 0}, 0, 0, 1, 1, ""};
    a.Output = dir + "a-alone.mkv";
    b.Output = dir + "b-alone.mkv";
    for (const std::string& e : RunTasks(source, {a}, film))
        ASSERT_EQ(e, "");
    for (const std::string& e : RunTasks(source, {b}, film))
        ASSERT_EQ(e, "");
    a.Output = dir + "a-together.mkv";
    b.Output = dir + "b-together.mkv";
    bool interleaved = false;
    for (const std::string& e : RunTasks(source, {a, b}, film, &interleaved))
        ASSERT_EQ(e, "");
    EXPECT_TRUE(interleaved) << "the two tasks ran at the same time";

    const auto frames = [](const std::string& f) { return testsupport::ToolFrameMD5("-i " + QuoteArg(f)); };
    const std::vector<std::string> aAlone = frames(dir + "a-alone.mkv"), bAlone = frames(dir + "b-alone.mkv");
    ASSERT_EQ(aAlone.size(), 25u);
    ASSERT_EQ(bAlone.size(), 25u);
    EXPECT_NE(aAlone, bAlone) << "the two effects give different frames";
    EXPECT_NE(aAlone, frames(source)) << "the effect reached the output";
    EXPECT_EQ(frames(dir + "a-together.mkv"), aAlone);
    EXPECT_EQ(frames(dir + "b-together.mkv"), bAlone);
    std::filesystem::remove_all(dir);
}
