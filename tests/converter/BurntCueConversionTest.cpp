// A subtitle file burnt into a conversion whose item also has an effect and
// a watermark: the line the run builds, converted through the encoder
// component with the program's conversion drawing on its output hooks (the
// run's hook choices), the output's pictures read back with the ffmpeg
// tool. The drawing's order is the effect, the watermark, then the cue.
#include "converter/core/CommandLineBuilder.h"
#include "editing/core/BitmapEffects.h"
#include "editing/core/ConversionDrawing.h"
#include "editing/core/EffectRenderer.h"
#include "editing/core/MyWatermark.h"
#include "engine/MyUtils.h"
#include "platform/Bitmap.h"
#include "shell/model/MyType.h"
#include "tests/converter/TaskItemBuilders.h"
#include "tests/platform_qt/QtTestEnv.h"
#include "tests/support/FFTestEnv.h"
#include "tests/support/MediaFixture.h"
#include "transcoder/FFEncode.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace converter;
namespace fs = std::filesystem;

namespace {

constexpr int kW = 320, kH = 240, kMarkTop = 150;

// The luma planes of a file's pictures (full range, as the tool gives grey).
std::vector<std::string> Lumas(const std::string& AFile) {
    const std::string raw = AFile + ".gray";
    testsupport::RunCommand("ffmpeg -nostdin -v error -y -i " + QuoteArg(AFile) + " -f rawvideo -pix_fmt gray " +
                            QuoteArg(raw));
    std::ifstream in(raw, std::ios::binary);
    const std::string px((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(raw);
    std::vector<std::string> frames;
    for (size_t at = 0; at + size_t(kW) * kH <= px.size(); at += size_t(kW) * kH)
        frames.push_back(px.substr(at, size_t(kW) * kH));
    return frames;
}

// Light pixels in rows [AY0, AY1) of a picture.
int LightPixels(const std::string& AY, int AY0, int AY1) {
    int n = 0;
    for (size_t i = size_t(AY0) * kW; i < size_t(AY1) * kW && i < AY.size(); ++i)
        n += uint8_t(AY[i]) > 190;
    return n;
}

// An opaque black picture over the frame's lower part, from row kMarkTop
// down, placed as the watermark window places it.
void AddBlackMark(TDVDItem& AItem) {
    const editing::TWatermarkFit fit = editing::WatermarkPreviewFit(kW, kH);
    plat::TBitmap pic(kW, kH - kMarkTop, plat::pf24bit), mask(kW, kH - kMarkTop, plat::pf24bit);
    BitmapEffects::FillRGB(pic, 0, 0, 0);
    BitmapEffects::FillRGB(mask, 255, 255, 255);
    auto m = std::make_unique<editing::TWatermark>(pic, mask, fit.OffsetX, kMarkTop + fit.OffsetY);
    m->SetScale(fit.ScaleX, fit.ScaleY);
    AItem.WaterMarkList.push_back(
        TOwnedPtr<editing::TWatermark>(m.release(), [](editing::TWatermark* p) { delete p; }));
}

// Converts the item as a run does: its line, the hooks the line asks for
// (the run's choices as the converter's run hands them to the engine), the
// conversion drawing on both output hooks. The task's error ("" when it
// finished) and the run state the line was built with.
std::string ConvertItem(TDVDItem& AItem, const std::string& AOutFolder, TCommandRunState& ARun, std::string& AOut) {
    TOutputDialogState dialog;
    TOptionTexts texts;
    ARun.OutputFolder = AOutFolder;
    TOutputOptionsx out;
    if (!GetOutputOptionsx(AItem, dialog, texts, ARun, out)) return "no output options";
    const std::string line = TaskCommandLine(GetInputOptionsx(AItem), out);
    AOut = out.Filename;
    TEventOptions o;
    o.VideoOutputHook = ARun.VideoOutputHook && !ARun.HooksDisabled;
    o.FrameOutputHook = o.VideoOutputHook;
    o.FiltersAfterHooks = ARun.FiltersAfterHooks;
    editing::TConversionDrawing drawing;
    TZOVudodir enc;
    enc.SetPreviewBitmap(false);
    enc.SetTriggerEventInMainThread(false);
    enc.SetOnOutputVideoHook([&](TObject*, PHookInfo h) {
        if (h) editing::DrawIntoHookBitmap(drawing, AItem, *h, false);
    });
    enc.SetOnOutputFrameHook([&](TObject*, PFrameHookInfo h) {
        if (h) editing::DrawIntoHookPicture(drawing, AItem, *h);
    });
    std::string error = "did not finish";
    enc.SetOnTerminate([&](TObject*, const TTerminateInfo& t) {
        if (t.TaskIndex == 0) error = t.Finished && !t.Exception ? "" : "failed: " + t.ExceptionMsg;
        if (t.TaskIndex >= 0) drawing.EndTask(t.TaskIndex);
    });
    if (enc.AddTask(line, &o) < 0) return "not added: " + enc.LastErrMsg() + "\n" + line;
    enc.Start(0);
    return error.empty() ? "" : error + "\n" + line;
}

} // namespace

// A dark grey clip, a white cue in its first half second, Negate on the
// whole picture and an opaque black watermark over its lower part, where
// the cue lies: the cue's glyphs are light over the black watermark while
// the cue is due, and the black alone is there afterwards; the picture
// above is negated. The same item without effect and watermark, and the
// item in a run whose hooks draw nothing (the large-output answer), keep
// the cue in the filter chain (a line the console tool runs as well) and
// show it over the grey.
TEST(BurntCueConversion, TheCueComesOverTheEffectAndTheWatermark) {
    ASSERT_TRUE(testsupport::LoadFFmpeg());
    qttest::App();
    BitmapEffects::BitmapEffectsStartup();
    const std::string fixture = testsupport::MakeFixture(
        "burnt_cue_grey.mkv", "-f lavfi -i color=c=0x303030:size=320x240:rate=10:duration=1 -f lavfi -i "
                              "sine=duration=1:sample_rate=48000 -c:v mpeg4 -q:v 2 -c:a pcm_s16le");
    ASSERT_FALSE(fixture.empty());
    const std::string dir = testsupport::MakeTempDir("burnt_cue");
    const std::string source = dir + "grey.mkv", cues = dir + "grey.srt";
    fs::copy_file(fixture, source);
    std::ofstream(cues) << "1\n00:00:00,000 --> 00:00:00,450\nHello there, a white cue\n\n";
    convtest::TClipFacts c;
    c.File = source;
    c.Ext = "MKV";
    c.Width = kW;
    c.Height = kH;
    c.AspectRatio = "4:3";
    c.FrameRate = 10;
    c.VideoEncoder = "mpeg4";
    c.VideoBitrate = 500000;
    struct TRow {
        const char* Name;
        bool Edited;   // Negate and the watermark
        bool Disabled; // the run's large-output answer: nothing drawn by the hooks
    } rows[] = {{"negated-marked", true, false}, {"plain", false, false}, {"hooks-disabled", true, true}};
    for (const TRow& r : rows) {
        SCOPED_TRACE(r.Name);
        fs::create_directories(dir + r.Name);
        TDVDItem it;
        convtest::Mp4OutputItem(it, c, "grey", "H264");
        it.Subtitle_index = 0;
        it.Subtitle_list.Add("* " + cues);
        it.Subtitle_lan_list.Add("");
        it.Subtitle_list_check = {true};
        it.Sub_type = false;
        if (r.Edited) {
            it.Effect = true;
            it.Effect_ID = editing::efNegate;
            it.bx1 = it.by1 = 0;
            it.bx2 = it.by2 = 1;
            AddBlackMark(it);
        }
        TCommandRunState run;
        run.HooksDisabled = r.Disabled;
        const bool drawn = r.Edited && !r.Disabled;
        std::string out;
        ASSERT_EQ(ConvertItem(it, dir + r.Name, run, out), "");
        EXPECT_EQ(run.FiltersAfterHooks.empty(), !drawn) << "the cue after the hooks only over their drawing";
        const auto frames = Lumas(out);
        ASSERT_GE(frames.size(), 10u);
        for (size_t f = 0; f < frames.size(); ++f) {
            SCOPED_TRACE("frame " + std::to_string(f));
            const std::string& y = frames[f];
            const int cue = LightPixels(y, kMarkTop + 2, kH);
            // (The profile has a frame rate of its own: the frames span the
            // clip's second.)
            const double t = double(f) / double(frames.size());
            const bool over = t > 0.55;
            if (t < 0.35) {
                EXPECT_GT(cue, 40) << "the cue's light glyphs";
            } else if (over) {
                EXPECT_EQ(cue, 0) << "no cue once it is over";
            }
            const int above = uint8_t(y[size_t(40) * kW + 40]);
            if (drawn)
                EXPECT_GT(above, 180) << "the negated grey";
            else
                EXPECT_LT(above, 80) << "the grey";
            if (drawn && over) {
                EXPECT_LT(uint8_t(y[size_t(kH - 20) * kW + kW / 2]), 40) << "the black watermark";
            }
        }
    }
    fs::remove_all(dir);
}
