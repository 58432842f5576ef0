// A subtitle file burnt into a conversion whose item also has an effect and
// a watermark: the line the run builds, converted through the encoder
// component with the program's conversion drawing on its output hooks (the
// run's hook choices), the output's pictures read back with the ffmpeg
// tool. The drawing's order is the effect, the watermark, then the cue.
#include "converter/core/CommandLineBuilder.h"
#include "converter/core/ConversionRun.h"
#include "converter/core/MergePlan.h"
#include "converter/core/TaskSubmission.h"
#include "editing/core/BitmapEffects.h"
#include "editing/core/ConversionDrawing.h"
#include "editing/core/EffectRenderer.h"
#include "editing/core/MyWatermark.h"
#include "engine/MyUtils.h"
#include "platform/Bitmap.h"
#include "shell/model/MyType.h"
#include "tests/support/DvdSubtitleFile.h"
#include "tests/support/RgbFrames.h"
#include "tests/converter/TaskItemBuilders.h"
#include "tests/platform_qt/QtTestEnv.h"
#include "tests/support/FFTestEnv.h"
#include "tests/support/MediaFixture.h"
#include "transcoder/FFEncode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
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

// The white of a cue's glyphs in a luma picture's lower part, from row
// kMarkTop: above the negated grey (207) and the grey.
int CuePixels(const std::string& AY) {
    int n = 0;
    for (size_t i = size_t(kMarkTop) * kW; i < AY.size(); ++i)
        n += uint8_t(AY[i]) > 225;
    return n;
}

// The times of a file's pictures, in seconds.
std::vector<double> FrameTimes(const std::string& AFile) {
    std::string times;
    testsupport::RunCommand(
        "ffprobe -v error -select_streams v -show_entries frame=pts_time -of csv=p=0 " + QuoteArg(AFile), &times);
    std::vector<double> at;
    std::istringstream lines(times);
    for (std::string l; std::getline(lines, l);)
        if (!l.empty()) at.push_back(std::atof(l.c_str()));
    return at;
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
    o.SubtitleStreamAfterHooks = ARun.SubtitleStreamAfterHooks;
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

// The grey clip of ASeconds (kW x kH, ten pictures a second, with sound).
std::string GreyClip(int ASeconds) {
    const std::string n = std::to_string(ASeconds);
    return testsupport::MakeFixture(ASeconds == 1 ? std::string("burnt_cue_grey.mkv") : "burnt_cue_grey_" + n + "s.mkv",
                                    "-f lavfi -i color=c=0x303030:size=320x240:rate=10:duration=" + n +
                                        " -f lavfi -i sine=duration=" + n +
                                        ":sample_rate=48000 -c:v mpeg4 -q:v 2 -c:a pcm_s16le");
}

// The grey clip of ASeconds in ADir with a DVD subtitle stream (its stream
// 2): the white box from AStartMs for AShownMs. "" on failure, with the
// reason in AError.
std::string GreyClipWithBox(const std::string& ADir, int ASeconds, int AShownMs, int AStartMs, std::string& AError) {
    const std::string clip = GreyClip(ASeconds);
    const std::string subs = testsupport::WriteDvdSubtitle(ADir + "box.mks", AError, AShownMs, AStartMs);
    if (clip.empty() || subs.empty()) {
        if (AError.empty()) AError = "no clip";
        return "";
    }
    const std::string source = ADir + "grey.mkv";
    if (testsupport::RunCommand("ffmpeg -nostdin -v error -y -i " + QuoteArg(clip) + " -i " + QuoteArg(subs) +
                                " -map 0 -map 1 -c copy " + QuoteArg(source)) != 0) {
        AError = "the clip and the subtitle do not mux";
        return "";
    }
    return source;
}

// What the converter read of a grey clip.
convtest::TClipFacts GreyFacts(const std::string& AFile) {
    convtest::TClipFacts c;
    c.File = AFile;
    c.Ext = "MKV";
    c.Width = kW;
    c.Height = kH;
    c.AspectRatio = "4:3";
    c.FrameRate = 10;
    c.VideoEncoder = "mpeg4";
    c.VideoBitrate = 500000;
    return c;
}

// The item's subtitle entry AEntry chosen and burnt in.
void BurnSubtitle(TDVDItem& AItem, const std::string& AEntry, const std::string& ALanguage) {
    AItem.Subtitle_index = 0;
    AItem.Subtitle_list.Add(AEntry);
    AItem.Subtitle_lan_list.Add(ALanguage);
    AItem.Subtitle_list_check = {true};
    AItem.Sub_type = false;
}

// Negate on the whole picture.
void NegateAll(TDVDItem& AItem) {
    AItem.Effect = true;
    AItem.Effect_ID = editing::efNegate;
    AItem.bx1 = AItem.by1 = 0;
    AItem.bx2 = AItem.by2 = 1;
}

} // namespace

// A dark grey clip, a white cue in its first half second, Negate on the
// whole picture and an opaque black watermark over its lower part, where
// the cue lies: the cue's glyphs are light over the black watermark while
// the cue is due, and the black alone is there afterwards; the picture
// above is negated. The same item without effect and watermark, and the
// item in a run whose hooks draw nothing (the large-output answer), keep
// the cue in the filter chain (a line the console tool runs as well) and
// show it over the grey; so does, in such a run, an ASS stream whose cues
// the hooks would draw (from the subtitle pass's file).
TEST(BurntCueConversion, TheCueComesOverTheEffectAndTheWatermark) {
    ASSERT_TRUE(testsupport::LoadFFmpeg());
    qttest::App();
    BitmapEffects::BitmapEffectsStartup();
    const std::string fixture = GreyClip(1);
    ASSERT_FALSE(fixture.empty());
    const std::string dir = testsupport::MakeTempDir("burnt_cue");
    const std::string source = dir + "grey.mkv", cues = dir + "grey.srt";
    fs::copy_file(fixture, source);
    std::ofstream(cues) << "1\n00:00:00,000 --> 00:00:00,450\nHello there, a white cue\n\n";
    const convtest::TClipFacts c = GreyFacts(source);
    fs::create_directories(dir + "subs");
    ASSERT_EQ(testsupport::RunCommand("ffmpeg -nostdin -v error -y -i " + QuoteArg(cues) + " " +
                                      QuoteArg(ExtractedSubtitleFileName(dir + "subs", 0, 0))),
              0);
    struct TRow {
        const char* Name;
        bool Edited;        // Negate and the watermark
        bool Disabled;      // the run's large-output answer: nothing drawn by the hooks
        bool Stream;        // an ASS stream of the source, else the added .srt
        bool Stale = false; // the pass did not read the stream: its file is an older run's
        bool Empty = false; // the pass's extraction failed: its file is empty
    } rows[] = {{"negated-marked", true, false, false},
                {"plain", false, false, false},
                {"hooks-disabled", true, true, false},
                {"hooks-disabled, ASS stream", true, true, true},
                {"hooks-disabled, an older run's file", true, true, true, true},
                {"hooks-disabled, a failed extraction", true, true, true, false, true}};
    for (const TRow& r : rows) {
        SCOPED_TRACE(r.Name);
        fs::create_directories(dir + r.Name);
        TDVDItem it;
        convtest::Mp4OutputItem(it, c, "grey", "H264");
        BurnSubtitle(it, r.Stream ? "ass English,2" : "* " + cues, "en");
        if (r.Edited) {
            NegateAll(it);
            AddBlackMark(it);
        }
        TCommandRunState run;
        run.HooksDisabled = r.Disabled;
        run.SubtitleFolder = dir + (r.Empty ? "empty subs" : "subs");
        if (r.Empty) {
            fs::create_directories(run.SubtitleFolder);
            std::ofstream(ExtractedSubtitleFileName(run.SubtitleFolder, 0, 0));
        }
        run.SubtitleFilterBurn = r.Stale; // the pass's verdict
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
            if (r.Stale || r.Empty) {
                EXPECT_EQ(cue, 0) << "no cue from an older run's file or an empty one";
            } else if (t < 0.35) {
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

// The bounds of the pixels of a picture that pass ATest (left, top, right,
// bottom, exclusive; all 0 when none do) and their count.
struct TBounds {
    int Left = 0, Top = 0, Right = 0, Bottom = 0, Count = 0;
};
// The bounds of the pixels that pass ATest, within AIn when it is given.
template <class F>
TBounds BoundsOf(const std::string& AFrame, int AWidth, int AHeight, F ATest, const TBounds& AIn = {}) {
    TBounds b{AWidth, AHeight, 0, 0, 0};
    const bool all = AIn.Right == 0;
    for (int y = all ? 0 : AIn.Top; y < (all ? AHeight : AIn.Bottom); ++y)
        for (int x = all ? 0 : AIn.Left; x < (all ? AWidth : AIn.Right); ++x) {
            const size_t i = (size_t(y) * AWidth + size_t(x)) * 3;
            if (i + 3 > AFrame.size() || !ATest(uint8_t(AFrame[i]), uint8_t(AFrame[i + 1]), uint8_t(AFrame[i + 2])))
                continue;
            b.Left = std::min(b.Left, x), b.Top = std::min(b.Top, y);
            b.Right = std::max(b.Right, x + 1), b.Bottom = std::max(b.Bottom, y + 1);
            ++b.Count;
        }
    return b.Count > 0 ? b : TBounds{};
}

// A DVD subtitle of the source (a white box, shown for the clip's first
// 0.6 s) burnt into an item with Negate on the whole picture and an opaque
// black watermark over its lower part, where the box lies: while the
// subtitle is due the box is white over the black (not negated, not
// covered), where the overlay graph puts it when nothing is drawn (the same
// item unedited, converted alongside: the subtitle picture's bottom on the
// cropped picture's bottom, moved left by the crop, scaled with the
// picture), and nothing else is white; afterwards the black alone is there;
// the grey away from it is negated. Whole, cropped, cropped to a smaller
// frame, turned, turned to a smaller frame, and inside the bars of a
// portrait profile frame.
TEST(BurntCueConversion, APictureSubtitleComesOverTheEffectAndTheWatermark) {
    ASSERT_TRUE(testsupport::LoadFFmpeg());
    qttest::App();
    BitmapEffects::BitmapEffectsStartup();
    const std::string dir = testsupport::MakeTempDir("burnt_picture_cue");
    std::string error;
    const std::string source = GreyClipWithBox(dir, 1, testsupport::kShownMs, 0, error);
    ASSERT_FALSE(source.empty()) << error;
    const convtest::TClipFacts c = GreyFacts(source);
    const auto white = [](int r, int g, int b) { return r > 235 && g > 235 && b > 235; };
    const auto black = [](int r, int g, int b) { return r < 40 && g < 40 && b < 40; };
    struct TRow {
        const char* Name;
        bool Cropped;
        int Width, Height; // the output frame; 0: the crop's
        int Turn;
        const char* Aspect = nullptr; // the output's, when it has bars
    } rows[] = {{"whole", false, 0, 0, 0},
                {"cropped", true, 0, 0, 0},
                {"cropped-smaller", true, 140, 90, 0},
                {"turned", false, 0, 0, 90},
                {"turned-smaller", false, 160, 120, 90},
                // The portrait frame of a 3:4 output around the picture.
                {"bars", false, 240, 320, 0, "3:4"},
                // (Bars of 59 lines: the pad lays the picture on line 58.)
                {"bars-odd", false, 240, 298, 0, "120:149"}};
    // The crop: 280 x 180 from (40, 40).
    constexpr int kLeft = 40, kTop = 40, kBottom = 220;
    const auto item = [&](const TRow& r, bool AEdited, TDVDItem& it) {
        convtest::Mp4OutputItem(it, c, "grey", "H264");
        BurnSubtitle(it, "English dvd_subtitle,2", "en");
        if (r.Cropped) {
            it.Crop = true;
            it.left = kLeft, it.top = kTop, it.right = kW, it.bottom = kBottom;
            it.AspectRatio = "14:9";
        }
        if (r.Width > 0) it.Width = r.Width, it.Height = r.Height;
        if (r.Aspect) it.AspectRatio = r.Aspect;
        it.cw90 = r.Turn;
        if (AEdited) {
            NegateAll(it);
            AddBlackMark(it);
        }
    };
    const auto frameSize = [](const std::string& AFile, int& AWidth, int& AHeight) {
        std::string size;
        testsupport::RunCommand("ffprobe -v error -select_streams v -show_entries stream=width,height -of csv=p=0 " +
                                    QuoteArg(AFile),
                                &size);
        return std::sscanf(size.c_str(), "%d,%d", &AWidth, &AHeight) == 2;
    };
    for (const TRow& r : rows) {
        SCOPED_TRACE(r.Name);
        std::string plain, edited;
        TCommandRunState run;
        run.SubtitleFilterBurn = true;
        fs::create_directories(dir + r.Name + "/plain");
        fs::create_directories(dir + r.Name + "/edited");
        {
            TDVDItem it;
            item(r, false, it);
            ASSERT_EQ(ConvertItem(it, dir + r.Name + "/plain", run, plain), "");
            EXPECT_EQ(run.SubtitleStreamAfterHooks, -1) << "nothing drawn: the graph";
        }
        {
            TDVDItem it;
            item(r, true, it);
            ASSERT_EQ(ConvertItem(it, dir + r.Name + "/edited", run, edited), "");
            EXPECT_EQ(run.SubtitleStreamAfterHooks, 2) << "the subtitle after the hooks";
        }
        int w = 0, h = 0, pw = 0, ph = 0;
        ASSERT_TRUE(frameSize(edited, w, h));
        ASSERT_TRUE(frameSize(plain, pw, ph));
        ASSERT_EQ(w, pw);
        ASSERT_EQ(h, ph);
        const auto frames = testsupport::RgbFrames(edited, w, h), reference = testsupport::RgbFrames(plain, w, h);
        ASSERT_GE(frames.size(), 8u);
        // (The graph's overlay may repeat the last picture a few times more
        // at the end of the stream.)
        ASSERT_GE(reference.size(), frames.size());
        // The picture: the frame, or within the bars (black on the graph's
        // output, negated with the rest on the edited one) the grey.
        TBounds pic{0, 0, w, h, w * h};
        if (r.Aspect) {
            pic = BoundsOf(reference[frames.size() - 1], w, h, [](int R, int G, int B) { return R + G + B > 90; });
            ASSERT_GT(pic.Count, 0);
            EXPECT_TRUE(pic.Right - pic.Left < w - 8 || pic.Bottom - pic.Top < h - 8) << "no bars";
        }
        // Where the graph put the box while it showed (its canvas may reach
        // the overlay a picture or two late).
        TBounds box;
        for (size_t f = 0; f < frames.size() * 4 / 10; ++f) {
            const TBounds b = BoundsOf(reference[f], w, h, white, pic);
            if (b.Count > box.Count) box = b;
        }
        ASSERT_GT(box.Count, 40) << "the graph's box";
        for (size_t f = 0; f < frames.size(); ++f) {
            SCOPED_TRACE("frame " + std::to_string(f));
            const std::string& px = frames[f];
            const double t = double(f) / double(frames.size());
            const TBounds shown = BoundsOf(px, w, h, white, pic);
            if (t < 0.45) {
                EXPECT_NEAR(shown.Left, box.Left, 1);
                EXPECT_NEAR(shown.Top, box.Top, 1);
                // (Inside bars the line it begins on shows where the pad
                // laid the picture.)
                if (r.Aspect) EXPECT_EQ(shown.Top, box.Top);
                EXPECT_NEAR(shown.Right, box.Right, 1);
                EXPECT_NEAR(shown.Bottom, box.Bottom, 1);
                // (Scaled apart from the picture, its edges are a little
                // softer.)
                EXPECT_GT(shown.Count, box.Count * 3 / 4) << "the subtitle's white box";
            } else if (t > 0.75) {
                EXPECT_EQ(shown.Count, 0) << "the subtitle is over";
                // (Turned, the watermark lies along the left side.)
                if (r.Turn == 0)
                    EXPECT_GT(testsupport::CountPixels(px, w, box.Left + 2, box.Right - 2, box.Top + 2, box.Bottom - 2,
                                                       black),
                              (box.Right - box.Left - 4) * (box.Bottom - box.Top - 4) * 9 / 10)
                        << "the black watermark";
            }
            const int aboveX = pic.Left + (pic.Right - pic.Left) * 3 / 4, aboveY = pic.Top + (pic.Bottom - pic.Top) / 8;
            const auto* above = reinterpret_cast<const uint8_t*>(px.data() + (size_t(aboveY) * w + size_t(aboveX)) * 3);
            EXPECT_GT(above[0], 180) << "the negated grey";
            EXPECT_LT(above[0], 235) << "the negated grey";
        }
    }
    // The bars row's line has its bars and no overlay of its own.
    for (const TRow& r : rows) {
        if (!r.Aspect) continue;
        SCOPED_TRACE(r.Name);
        TDVDItem it;
        item(r, true, it);
        TCommandRunState run;
        run.SubtitleFilterBurn = true;
        TOutputDialogState dialog;
        TOptionTexts texts;
        run.OutputFolder = dir;
        TOutputOptionsx out;
        ASSERT_TRUE(GetOutputOptionsx(it, dialog, texts, run, out));
        const std::string line = TaskCommandLine(GetInputOptionsx(it), out);
        EXPECT_NE(line.find("pad="), std::string::npos) << line;
        EXPECT_EQ(run.SubtitleStreamAfterHooks, 2) << line;
        EXPECT_EQ(line.find("overlay"), std::string::npos) << line;
    }
    fs::remove_all(dir);
}

// A trimmed item keeps its picture subtitle on its own time: a 3 s clip, the
// subtitle from 1 s to 2 s, the item from 0.5 s to 2.5 s, as it is (the
// graph draws the subtitle) and with Negate (the subtitle is overlaid after
// the hooks): the box shows on the output's pictures from 0.5 s to 1.5 s,
// and on no other.
TEST(BurntCueConversion, APictureSubtitleKeepsItsTimeInATrimmedItem) {
    ASSERT_TRUE(testsupport::LoadFFmpeg());
    qttest::App();
    BitmapEffects::BitmapEffectsStartup();
    const std::string dir = testsupport::MakeTempDir("burnt_picture_cue_trim");
    std::string error;
    const std::string source = GreyClipWithBox(dir, 3, 1000, 1000, error);
    ASSERT_FALSE(source.empty()) << error;
    // Drawn by the graph (nothing else drawn: the input's trim on both of
    // its inputs) and after the hooks.
    for (const bool negate : {false, true}) {
        SCOPED_TRACE(negate ? "after the hooks" : "by the graph");
        TDVDItem it;
        convtest::Mp4OutputItem(it, GreyFacts(source), "grey", "H264");
        BurnSubtitle(it, "English dvd_subtitle,2", "en");
        it.FDuration = 3000000;
        it.Clip = true;
        it.StartTime = 500000;
        it.EndTime = 2500000;
        if (negate) NegateAll(it);
        TCommandRunState run;
        run.SubtitleFilterBurn = true;
        std::string out;
        const std::string folder = dir + (negate ? "negated" : "plain");
        fs::create_directories(folder);
        ASSERT_EQ(ConvertItem(it, folder, run, out), "");
        ASSERT_EQ(run.SubtitleStreamAfterHooks, negate ? 2 : -1);
        const std::vector<double> at = FrameTimes(out);
        const auto frames = testsupport::RgbFrames(out, kW, kH);
        ASSERT_EQ(frames.size(), at.size());
        ASSERT_GE(frames.size(), 15u);
        const auto white = [](int r, int g, int b) { return r > 235 && g > 235 && b > 235; };
        int shown = 0, hidden = 0;
        for (size_t f = 0; f < frames.size(); ++f) {
            SCOPED_TRACE("frame at " + std::to_string(at[f]) + " s");
            const int box = testsupport::CountPixels(
                frames[f], kW, testsupport::kBoxX + 2, testsupport::kBoxX + testsupport::kBoxW - 2,
                testsupport::kBoxY + 2, testsupport::kBoxY + testsupport::kBoxH - 2, white);
            if (at[f] > 0.55 && at[f] < 1.45) {
                EXPECT_GT(box, (testsupport::kBoxW - 4) * (testsupport::kBoxH - 4) * 9 / 10) << "the subtitle's box";
                ++shown;
            } else if (at[f] < 0.45 || at[f] > 1.55) {
                EXPECT_EQ(box, 0) << "no subtitle then";
                ++hidden;
            }
        }
        EXPECT_GE(shown, 7);
        EXPECT_GE(hidden, 8);
    }
    fs::remove_all(dir);
}

// A trimmed item keeps its text subtitle on its own time: a 3 s clip, a cue
// from 1 s to 1.5 s, the item from 0.5 s to 2.5 s: the cue shows on the
// output's pictures from 0.5 s to 1 s, and on no other. An added .srt (in
// the chain; over Negate, after the hooks), a merge's part reading the same
// cue from its source's stream, and an AVI source (times in tenths of a
// second) trimmed from 0.55 s, whose pictures keep their times.
TEST(BurntCueConversion, ATextSubtitleKeepsItsTimeInATrimmedItem) {
    ASSERT_TRUE(testsupport::LoadFFmpeg());
    qttest::App();
    BitmapEffects::BitmapEffectsStartup();
    const std::string clip = GreyClip(3);
    ASSERT_FALSE(clip.empty());
    const std::string dir = testsupport::MakeTempDir("burnt_cue_trim");
    const std::string cues = dir + "cue.srt", source = dir + "with cue.mkv", avi = dir + "grey.avi";
    std::ofstream(cues) << "1\n00:00:01,000 --> 00:00:01,500\nHello there, a white cue\n\n";
    ASSERT_EQ(testsupport::RunCommand("ffmpeg -nostdin -v error -y -i " + QuoteArg(clip) + " -i " + QuoteArg(cues) +
                                      " -map 0 -map 1 -c copy -c:s srt " + QuoteArg(source)),
              0);
    ASSERT_EQ(testsupport::RunCommand("ffmpeg -nostdin -v error -y -i " + QuoteArg(clip) + " -c copy " + QuoteArg(avi)),
              0);
    struct TRow {
        const char* Name;
        const std::string& Source;
        bool Part; // a merge's part with the source's stream, else the added file
        bool Negate;
        int64_t Start; // the trim's start
    } rows[] = {{"added file", clip, false, false, 500000},
                {"added file, negated", clip, false, true, 500000},
                {"a part's stream", source, true, false, 500000},
                {"AVI", avi, false, false, 550000}};
    for (const TRow& r : rows) {
        SCOPED_TRACE(r.Name);
        TDVDItem it;
        convtest::TClipFacts facts = GreyFacts(r.Source);
        if (&r.Source == &avi) facts.Ext = "AVI";
        convtest::Mp4OutputItem(it, facts, "grey", "H264");
        if (r.Part) {
            BurnSubtitle(it, "subrip English,2", "en");
            it.Merge = true;
        } else
            BurnSubtitle(it, "* " + cues, "");
        it.FDuration = 3000000;
        it.Clip = true;
        it.StartTime = r.Start;
        it.EndTime = r.Start + 2000000;
        if (r.Negate) NegateAll(it);
        TCommandRunState run;
        run.MergeFolder = dir;
        std::string out;
        const std::string folder = dir + r.Name;
        fs::create_directories(folder);
        ASSERT_EQ(ConvertItem(it, folder, run, out), "");
        EXPECT_EQ(run.FiltersAfterHooks.empty(), !r.Negate);
        const std::vector<double> at = FrameTimes(out);
        const auto frames = Lumas(out);
        ASSERT_EQ(frames.size(), at.size());
        // Two seconds at the profile's 23.976 pictures a second.
        EXPECT_NEAR(double(frames.size()), 48, 1);
        const double from = 1.0 - double(r.Start) / 1e6, to = from + 0.5;
        int shown = 0, hidden = 0;
        for (size_t f = 0; f < frames.size(); ++f) {
            SCOPED_TRACE("frame at " + std::to_string(at[f]) + " s");
            const int white = CuePixels(frames[f]);
            if (at[f] > from + 0.05 && at[f] < to - 0.05) {
                EXPECT_GT(white, 40) << "the cue";
                ++shown;
            } else if (at[f] < from - 0.05 || at[f] > to + 0.05) {
                EXPECT_EQ(white, 0) << "no cue then";
                ++hidden;
            }
        }
        EXPECT_GE(shown, 3);
        EXPECT_GE(hidden, 12);
    }
    fs::remove_all(dir);
}

// A recording whose times jump (two MPEG program streams one after the
// other, as joined disc files are): the subtitles show on the pictures where
// the graph puts them (the job's demuxer takes the jumps out of the times),
// Negate drawn. Each part: 2 s of grey with the white box, the second's
// from 0.5 s; its times 100 s on, or starting again; and an item trimmed to
// the second part (the jump before its start is not the job's).
TEST(BurntCueConversion, APictureSubtitleKeepsItsTimeAcrossATimestampJump) {
    ASSERT_TRUE(testsupport::LoadFFmpeg());
    qttest::App();
    BitmapEffects::BitmapEffectsStartup();
    const std::string dir = testsupport::MakeTempDir("burnt_picture_cue_jump");
    std::string error;
    const std::string subs = testsupport::WriteDvdSubtitle(dir + "box.mks", error);
    ASSERT_FALSE(subs.empty()) << error;
    const auto part = [&](const std::string& AName, const std::string& ASubOffset, const std::string& ATimes,
                          const char* ASound = "2") {
        return testsupport::RunCommand(
            "ffmpeg -nostdin -v error -f lavfi -i color=c=0x303030:size=320x240:rate=25:duration=2 -f lavfi -i "
            "sine=duration=" +
            std::string(ASound) + ":sample_rate=48000 " + ASubOffset + " -i " + QuoteArg(subs) +
            " -map 0:v -map 1:a -map 2:s -c:v mpeg2video -q:v 2 -c:a mp2 -c:s copy " + ATimes + " -f vob -y " +
            QuoteArg(dir + AName));
    };
    ASSERT_EQ(part("a.vob", "", ""), 0);
    ASSERT_EQ(part("a-long.vob", "", "", "2.6"), 0);
    ASSERT_EQ(part("later.vob", "-itsoffset 0.5", "-output_ts_offset 100"), 0);
    ASSERT_EQ(part("again.vob", "-itsoffset 0.5", ""), 0);
    const auto join = [&](const std::string& AFirst, const std::string& ASecond) {
        const std::string joined = dir + AFirst + "+" + ASecond;
        std::ofstream out(joined, std::ios::binary);
        for (const std::string& name : {AFirst, ASecond}) {
            std::ifstream in(dir + name, std::ios::binary);
            out << in.rdbuf();
        }
        return joined;
    };
    const auto white = [](int r, int g, int b) { return r > 235 && g > 235 && b > 235; };
    const auto count = [](const std::vector<bool>& AShown, size_t A0, size_t A1) {
        int n = 0;
        for (size_t f = A0; f < std::min(A1, AShown.size()); ++f)
            n += AShown[f] ? 1 : 0;
        return n;
    };
    struct TCase {
        const char* Name;
        const char* First;
        const char* Second;
        int64_t Start = 0; // the trim, microseconds (0: none)
    } const cases[] = {{"times 100 s on", "a.vob", "later.vob"},
                       {"times starting again", "a.vob", "again.vob"},
                       // The pictures find the jump; the sound, 0.6 s past
                       // them before it, comes back by more than 0.1 s after
                       // it and moves the times again, as in the job.
                       {"the sound longer before it", "a-long.vob", "later.vob"},
                       {"trimmed after it", "a.vob", "later.vob", 100000000}};
    for (const TCase& k : cases) {
        SCOPED_TRACE(k.Name);
        convtest::TClipFacts c = GreyFacts(join(k.First, k.Second));
        c.Ext = "VOB";
        c.FrameRate = 25;
        c.VideoEncoder = "mpeg2video";
        // Per output picture whether the box shows.
        const auto convert = [&](bool AEdited, std::vector<bool>& AShown) {
            TDVDItem it;
            convtest::Mp4OutputItem(it, c, "grey", "H264");
            BurnSubtitle(it, "English dvd_subtitle,2", "en");
            if (k.Start > 0) {
                it.FDuration = k.Start + 2500000;
                it.Clip = true;
                it.StartTime = k.Start;
                it.EndTime = k.Start + 2000000;
            }
            if (AEdited) NegateAll(it);
            TCommandRunState run;
            run.SubtitleFilterBurn = true;
            const std::string folder = dir + k.Name + (AEdited ? "/edited" : "/plain");
            fs::create_directories(folder);
            std::string out;
            ASSERT_EQ(ConvertItem(it, folder, run, out), "");
            EXPECT_EQ(run.SubtitleStreamAfterHooks, AEdited ? 2 : -1);
            for (const std::string& px : testsupport::RgbFrames(out, kW, kH))
                AShown.push_back(testsupport::CountPixels(
                                     px, kW, testsupport::kBoxX + 2, testsupport::kBoxX + testsupport::kBoxW - 2,
                                     testsupport::kBoxY + 2, testsupport::kBoxY + testsupport::kBoxH - 2,
                                     white) > (testsupport::kBoxW - 4) * (testsupport::kBoxH - 4) * 9 / 10);
        };
        std::vector<bool> plain, edited;
        convert(false, plain);
        convert(true, edited);
        ASSERT_GE(plain.size(), edited.size());
        if (k.Start > 0) {
            // The second part from its start (its box due from 0.04 s before
            // to 0.56 s after it, 25 pictures a second). The graph shows the
            // box only once its canvas comes round again after the trim's
            // start (as the ffmpeg tool's graph does); after the hooks it is
            // there from the first picture.
            ASSERT_GE(edited.size(), 30u);
            EXPECT_GE(count(plain, 0, 16), 3) << "the graph's box";
            EXPECT_GE(count(edited, 1, 13), 12) << "the box while it is due";
            EXPECT_EQ(count(edited, 16, edited.size()), 0) << "no box after it";
            continue;
        }
        ASSERT_GE(edited.size(), 80u);
        // The graph shows the box in both parts.
        const size_t half = edited.size() / 2;
        EXPECT_GE(count(plain, 0, half), 10) << "the graph: the first part's box";
        EXPECT_GE(count(plain, half, edited.size()), 10) << "the graph: the second part's box";
        // The same pictures, but for a picture at either end of each showing.
        int differ = 0;
        for (size_t f = 0; f < edited.size(); ++f)
            differ += plain[f] != edited[f] ? 1 : 0;
        EXPECT_LE(differ, 4);
        EXPECT_GE(count(edited, half, edited.size()), count(plain, half, edited.size()) - 2) << "after the jump";
    }
    fs::remove_all(dir);
}

// A picture subtitle the engine cannot read (the row names a stream the
// file does not have) fails the task with the reason, not the run's end.
TEST(BurntCueConversion, AnUnreadablePictureSubtitleFailsTheTask) {
    ASSERT_TRUE(testsupport::LoadFFmpeg());
    qttest::App();
    BitmapEffects::BitmapEffectsStartup();
    const std::string fixture = GreyClip(1);
    ASSERT_FALSE(fixture.empty());
    const std::string dir = testsupport::MakeTempDir("burnt_picture_cue_missing");
    TDVDItem it;
    convtest::Mp4OutputItem(it, GreyFacts(fixture), "grey", "H264");
    BurnSubtitle(it, "English dvd_subtitle,7", "en");
    NegateAll(it);
    TCommandRunState run;
    run.SubtitleFilterBurn = true;
    std::string out;
    const std::string e = ConvertItem(it, dir, run, out);
    EXPECT_NE(e.find("failed: "), std::string::npos) << e;
    EXPECT_NE(e.find("picture subtitles of stream 7"), std::string::npos) << e;
    fs::remove_all(dir);
}

// A console merge runs every task's line through the console tool, which
// draws nothing of the hooks: an item with Negate and a burnt-in .srt in a
// run with a merge that goes to the console (a member larger than 3840 x
// 2160) keeps the subtitles filter in its line, and the tool's output of
// that line shows the cue (over the grey: no hooks there). The run is built
// twice then: a refused part is still reported once and counted once, and
// a copy merge beside it stays a copy merge. The same run with small
// members runs on the engine, and the cue goes after the hooks.
TEST(BurntCueConversion, AConsoleMergeRunKeepsTheCueInEveryLine) {
    ASSERT_TRUE(testsupport::LoadFFmpeg());
    const std::string fixture = GreyClip(1);
    ASSERT_FALSE(fixture.empty());
    const std::string dir = testsupport::MakeTempDir("burnt_cue_console");
    const std::string source = dir + "grey.mkv", cues = dir + "grey.srt";
    fs::copy_file(fixture, source);
    std::ofstream(cues) << "1\n00:00:00,000 --> 00:00:00,450\nHello there, a white cue\n\n";
    fs::create_directories(dir + "merge");
    // The subtitle pass's file of an ASS stream of the item (task 0, entry
    // 0), whose cues the hooks draw.
    fs::create_directories(dir + "subs");
    ASSERT_EQ(testsupport::RunCommand("ffmpeg -nostdin -v error -y -i " + QuoteArg(cues) + " " +
                                      QuoteArg(ExtractedSubtitleFileName(dir + "subs", 0, 0))),
              0);
    MergeEnabled = true;
    struct TRow {
        const char* Name;
        bool Console;            // a member too large for the engine's merge
        bool Refused;            // the engine refuses one part's task
        bool DrawnCues;          // the item's subtitle is an ASS stream, else the added .srt
        bool NoSubtitle = false; // none at all: nothing to build again for
    } rows[] = {{"console merge", true, false, false},
                {"console merge, a part refused", true, true, false},
                {"console merge, cues the hooks draw", true, false, true},
                {"console merge, no subtitle", true, false, false, true},
                {"engine", false, false, false},
                {"engine, cues the hooks draw", false, false, true}};
    for (const TRow& c : rows) {
        SCOPED_TRACE(c.Name);
        TDVDItemList list;
        auto plain = std::make_unique<TDVDItem>();
        convtest::Mp4OutputItem(*plain, GreyFacts(source), "grey", "H264");
        if (!c.NoSubtitle) BurnSubtitle(*plain, c.DrawnCues ? "ass English,2" : "* " + cues, "en");
        NegateAll(*plain);
        const int plainIndex = list.Add(std::move(plain));
        // A merged row of two members of the widths given.
        const auto addRow = [&](std::vector<int> AWidths, const std::string& AName, int AMergeIndex) {
            std::vector<int> members;
            for (const int w : AWidths) {
                convtest::TClipFacts f = GreyFacts("/in/" + AName + std::to_string(w) + ".mp4");
                f.Width = w, f.Height = w * 9 / 16, f.AspectRatio = "16:9";
                auto m = std::make_unique<TDVDItem>();
                convtest::Mp4OutputItem(*m, f, "member", "H264");
                m->FDuration = m->EndTime = 1000000;
                members.push_back(list.Add(std::move(m)));
            }
            auto row = std::make_unique<TDVDItem>();
            InitAddedFileItem(*row);
            row->Merge = true;
            row->check = true;
            row->S_file = row->OUTPUT = AName;
            // (MKV: a copy of the members' PCM sound.)
            row->PROFILE = "MKV";
            row->EXT = ".mkv";
            row->Width = row->Height = -1;
            row->Video_Bitrate = row->Audio_Bitrate = row->Sample_Rate = -1;
            row->Frame_Rate = -1;
            row->Merge_index = AMergeIndex;
            TDVDItem* r = row.get();
            list.Add(std::move(row));
            list.MoveIntoMergedRow(*r, members);
        };
        addRow({c.Console ? 4096 : 640, 1280}, "joined", 0);
        addRow({640, 640}, "alike", 1);

        TRunState run;
        run.Command.OutputFolder = dir;
        run.Command.MergeFolder = dir + "merge";
        run.Command.SubtitleFolder = dir + "subs";
        TOutputDialogState dialog;
        TOptionTexts texts;
        std::vector<std::string> errors;
        int next = 0, clears = 0;
        TTaskBuildEnv env;
        env.BuildOutput = [&](TDVDItem& I, TOutputOptionsx& o) {
            return GetOutputOptionsx(I, dialog, texts, run.Command, o);
        };
        env.AddTask = [&](const std::string& ACommand, std::string& AError) {
            if (c.Refused && ACommand.find("joined1280") != std::string::npos) {
                AError = "refused";
                return -1;
            }
            return next++;
        };
        env.ClearTasks = [&] {
            next = 0;
            ++clears;
        };
        env.ShowError = [&](const std::string& e) { errors.push_back(e); };
        env.PlanMerge = [&](int idx, const TTaskBuildEnv& e) {
            TMergePlanHost host = MergePlanHostFor(run, e);
            host.Dialog.Caption[sbVideoEncoder] = "Auto";
            host.Dialog.Caption[sbSize] = "Auto";
            host.MakeSilence = [](const std::string&, const std::string&) { return false; };
            PlanMergeItem(list, idx, run, host);
        };
        const TRunRoute route = BuildRunTasksAndRoute(run, list, env);
        EXPECT_EQ(route, c.Console ? TRunRoute::rrConsoleMerge : TRunRoute::rrInProcess);
        const bool rebuilt = c.Console && !c.NoSubtitle;
        EXPECT_EQ(clears, rebuilt ? 2 : 1);
        EXPECT_EQ(run.Command.HooksDisabled, rebuilt);
        EXPECT_EQ(errors.size(), c.Refused ? 1u : 0u) << (errors.empty() ? "" : errors.front());
        EXPECT_EQ(run.FailedTasks, c.Refused ? 1 : 0);
        ASSERT_EQ(run.MergeGroups.size(), 2u);
        EXPECT_FALSE(run.MergeGroups[0].Copy);
        EXPECT_TRUE(run.MergeGroups[1].Copy) << "the alike row";
        // The plain item's task, the parts of the first row, the copy task.
        const size_t parts = c.Refused ? 1 : 2;
        ASSERT_EQ(run.TaskMap.size(), 2 + parts);
        ASSERT_EQ(run.Memo1.size(), 2 + parts);
        EXPECT_EQ(run.Command.ListBox_merge.size(), parts) << "each part listed once";
        const TTaskMapEntry& e = run.TaskMap[0];
        ASSERT_EQ(e.ItemIndex, plainIndex);
        EXPECT_EQ(e.SubtitleByHooks, !c.Console && !c.NoSubtitle);
        EXPECT_EQ(e.Command.find("subtitles=") != std::string::npos, rebuilt) << e.Command;
        if (!rebuilt || c.Refused) continue;

        // The console tool runs the line as the console merge does.
        const TConsoleTask task = ConsoleTaskArgs(e.Command, 0, 0, false, 1000000);
        std::string args;
        for (const std::string& a : task.Args)
            args += " " + QuoteArg(a);
        ASSERT_EQ(testsupport::RunCommand("ffmpeg -nostdin -v error -y" + args), 0) << args;
        const auto frames = Lumas(e.OutputFile);
        ASSERT_GE(frames.size(), 10u);
        EXPECT_GT(LightPixels(frames[0], kMarkTop + 2, kH), 40) << "the cue's light glyphs";
        EXPECT_EQ(LightPixels(frames.back(), 0, kH), 0) << "no cue once it is over";
        EXPECT_LT(uint8_t(frames[0][size_t(40) * kW + 40]), 80) << "the grey (the tool draws no effect)";
    }
    MergeEnabled = false;
    fs::remove_all(dir);
}

// A merge's part with a text subtitle of its source burnt in: the subtitle
// pass extracts none for parts, so the part reads it from its source. The
// source has two subtitle streams (the first due from 0.6 s, the second,
// chosen, in the first 0.45 s); the part shows the second's cue, plain and
// over Negate (after the hooks), and nothing of the first. The second
// stream as SubRip and as ASS (drawn by the hooks for a row of the list,
// with nothing to draw for a part), and a source whose times start at
// 1.4 s, plain and over Negate: its cues are on the same times, and the
// part's frames count from its start, as the adding reads it
// (AddVideoTest).
TEST(BurntCueConversion, AMergePartBurnsItsSourcesTextSubtitle) {
    ASSERT_TRUE(testsupport::LoadFFmpeg());
    qttest::App();
    BitmapEffects::BitmapEffectsStartup();
    const std::string clip = GreyClip(1);
    ASSERT_FALSE(clip.empty());
    const std::string dir = testsupport::MakeTempDir("burnt_cue_part");
    std::ofstream(dir + "late.srt") << "1\n00:00:00,600 --> 00:00:00,900\nThe first stream, later\n\n";
    std::ofstream(dir + "early.srt") << "1\n00:00:00,000 --> 00:00:00,450\nHello there, a white cue\n\n";
    struct TRow {
        const char* Codec; // the chosen stream's
        bool Negate;
        int64_t Start; // where the source's times start, microseconds
    } rows[] = {{"subrip", false, 0},
                {"subrip", true, 0},
                {"ass", false, 0},
                {"subrip", false, 1400000},
                {"subrip", true, 1400000}};
    for (const TRow& r : rows) {
        SCOPED_TRACE(std::string(r.Codec) + (r.Negate ? ", negated" : "") + (r.Start ? ", starting late" : ""));
        // (A name with "=", which the filter would read as an option's.)
        const std::string source = dir + "two_subtitles_ep=1." + r.Codec + (r.Start ? ".late" : "") + ".mkv";
        if (!fs::exists(source))
            ASSERT_EQ(testsupport::RunCommand("ffmpeg -nostdin -v error -y -i " + QuoteArg(clip) + " -i " +
                                              QuoteArg(dir + "late.srt") + " -i " + QuoteArg(dir + "early.srt") +
                                              " -map 0 -map 1 -map 2 -c copy -c:s:0 srt -c:s:1 " +
                                              (std::string(r.Codec) == "ass" ? "ass " : "srt ") + "-output_ts_offset " +
                                              std::to_string(double(r.Start) / 1e6) + " " + QuoteArg(source)),
                      0);
        TDVDItem it;
        convtest::Mp4OutputItem(it, GreyFacts(source), "grey", "H264");
        it.S_EXT = "MKV";
        it.SourceStartTime = r.Start;
        BurnSubtitle(it, "subrip English,2", "en");
        it.Subtitle_list.Add(std::string(r.Codec) + " English,3");
        it.Subtitle_lan_list.Add("en");
        it.Subtitle_list_check = {false, true};
        it.Subtitle_index = 1;
        if (r.Negate) NegateAll(it);
        it.Merge = true; // as the merge planning builds its parts
        TCommandRunState run;
        run.MergeFolder = dir;
        run.SubtitleFolder = dir + "no subtitle pass";
        std::string out;
        ASSERT_EQ(ConvertItem(it, dir, run, out), "");
        EXPECT_EQ(run.FiltersAfterHooks.empty(), !r.Negate);
        const auto frames = Lumas(out);
        ASSERT_GE(frames.size(), 10u);
        for (size_t f = 0; f < frames.size(); ++f) {
            SCOPED_TRACE("frame " + std::to_string(f));
            const double t = double(f) / double(frames.size());
            if (t < 0.35)
                EXPECT_GT(CuePixels(frames[f]), 40) << "the chosen stream's cue";
            else if (t > 0.55)
                EXPECT_EQ(CuePixels(frames[f]), 0) << "nothing of the other stream";
        }
        fs::remove(out);
    }
    fs::remove_all(dir);
}
