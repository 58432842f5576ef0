// A picture subtitle (a DVD subtitle stream of the source) burnt into a
// cropped item: the line the run builds, converted through the encoder
// component, the output's pictures read back with the ffmpeg tool. The
// overlay graph keeps the item's crop, and the subtitle lies at the bottom
// of the cropped picture; a subtitle that reaches the graph before the first
// picture still ends when due.
#include "converter/core/CommandLineBuilder.h"
#include "engine/FFEntryPoints.h"
#include "engine/MyUtils.h"
#include "shell/model/MyType.h"
#include "tests/support/DvdSubtitleFile.h"
#include "tests/support/RgbFrames.h"
#include "tests/converter/TaskItemBuilders.h"
#include "tests/support/FFTestEnv.h"
#include "tests/support/MediaFixture.h"
#include "transcoder/FFEncode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

using namespace converter;
namespace fs = std::filesystem;

namespace {

constexpr int kBand = 40;
// The crop: from (kCropLeft, kBand) to the picture's right edge and
// kCropBottom.
constexpr int kCropLeft = 40, kCropBottom = 220;
using testsupport::kBoxH;
using testsupport::kBoxW;
using testsupport::kBoxX;
using testsupport::kBoxY;
using testsupport::kSubH;
using testsupport::kSubW;
using testsupport::WriteDvdSubtitle;

// Runs one command line through the encoder component: "" when it finished,
// else what failed.
std::string RunOneLine(const std::string& ALine) {
    TZOVudodir enc;
    enc.SetPreviewBitmap(false);
    enc.SetTriggerEventInMainThread(false);
    std::string result = "did not finish";
    enc.SetOnTerminate([&](TObject*, const TTerminateInfo& t) {
        if (t.TaskIndex == 0) result = t.Finished && !t.Exception ? "" : "failed: " + t.ExceptionMsg;
    });
    if (enc.AddTask(ALine, nullptr) < 0) return "not added: " + enc.LastErrMsg();
    enc.Start(0);
    return result;
}

} // namespace

// A dark grey clip with a red band over its top 40 rows and a DVD subtitle
// (a white box near the bottom, shown for its first 0.6 s). Cropped to 280
// x 180 from (40, 40), under the band, the output has no red, and while the
// subtitle is due the box shows in its columns on the picture, its rows as
// far above the cropped picture's bottom as on the subtitle picture, and
// nothing else is white; after, it is gone. Uncropped, the box stands where
// the subtitle picture has it.
TEST(PictureSubtitleConversion, TheOverlayKeepsTheCropAndTheSubtitleShows) {
    ASSERT_TRUE(testsupport::LoadFFmpeg());
    const std::string video = testsupport::MakeFixture(
        "picture_sub_band.mkv", "-f lavfi -i color=c=0x303030:size=320x240:rate=10:duration=1 -f lavfi -i "
                                "sine=duration=1:sample_rate=48000 -vf drawbox=x=0:y=0:w=320:h=40:color=red:t=fill "
                                "-c:v mpeg4 -q:v 2 -c:a pcm_s16le");
    ASSERT_FALSE(video.empty());
    const std::string dir = testsupport::MakeTempDir("picture_sub");
    std::string error;
    const std::string subs = WriteDvdSubtitle(dir + "box.mks", error);
    ASSERT_FALSE(subs.empty()) << error;
    const std::string source = dir + "band.mkv";
    ASSERT_EQ(testsupport::RunCommand("ffmpeg -nostdin -v error -y -i " + QuoteArg(video) + " -i " + QuoteArg(subs) +
                                      " -map 0 -map 1 -c copy " + QuoteArg(source)),
              0);
    convtest::TClipFacts c;
    c.File = source;
    c.Ext = "MKV";
    c.Width = kSubW;
    c.Height = kSubH;
    c.AspectRatio = "4:3";
    c.FrameRate = 10;
    c.VideoEncoder = "mpeg4";
    c.VideoBitrate = 500000;
    const auto red = [](int r, int g, int b) { return r > 150 && g < 90 && b < 90; };
    const auto white = [](int r, int g, int b) { return r > 200 && g > 200 && b > 200; };
    for (const bool cropped : {true, false}) {
        SCOPED_TRACE(cropped ? "cropped" : "whole");
        const std::string folder = dir + (cropped ? "cropped" : "whole");
        fs::create_directories(folder);
        TDVDItem it;
        convtest::Mp4OutputItem(it, c, "band", "H264");
        it.Subtitle_index = 0;
        it.Subtitle_list.Add("English dvd_subtitle,2");
        it.Subtitle_lan_list.Add("en");
        it.Subtitle_list_check = {true};
        it.Sub_type = false;
        if (cropped) {
            it.Crop = true;
            it.left = kCropLeft, it.top = kBand, it.right = kSubW, it.bottom = kCropBottom;
            it.AspectRatio = "14:9";
        }
        TCommandRunState run;
        run.SubtitleFilterBurn = true;
        run.OutputFolder = folder;
        TOutputDialogState dialog;
        TOptionTexts texts;
        TOutputOptionsx out;
        ASSERT_TRUE(GetOutputOptionsx(it, dialog, texts, run, out));
        const std::string line = TaskCommandLine(GetInputOptionsx(it), out);
        SCOPED_TRACE(line);
        ASSERT_NE(line.find("overlay"), std::string::npos);
        ASSERT_EQ(RunOneLine(line), "");
        const int w = cropped ? kSubW - kCropLeft : kSubW, h = cropped ? kCropBottom - kBand : kSubH;
        const auto frames = testsupport::RgbFrames(out.Filename, w, h);
        ASSERT_GE(frames.size(), 8u);
        // The box on the output: the subtitle picture's bottom on the
        // picture's bottom, its columns those of the picture.
        const int top = kBoxY - (kSubH - h), left = kBoxX - (cropped ? kCropLeft : 0);
        for (size_t f = 0; f < frames.size(); ++f) {
            SCOPED_TRACE("frame " + std::to_string(f));
            const std::string& px = frames[f];
            if (cropped)
                EXPECT_EQ(testsupport::CountPixels(px, w, 0, w, 0, h, red), 0) << "the band cropped away";
            else
                EXPECT_GT(testsupport::CountPixels(px, w, 0, w, 0, kBand - 4, red), w * (kBand - 8)) << "the band";
            const double t = double(f) / double(frames.size());
            const int box =
                testsupport::CountPixels(px, w, left + 4, left + kBoxW - 4, top + 4, top + kBoxH - 4, white);
            // (The canvas is blank until the subtitle's frame reaches the
            // graph: the first frames or so may go without it.)
            if (t > 0.15 && t < 0.45)
                EXPECT_GT(box, (kBoxW - 8) * (kBoxH - 8) / 2) << "the subtitle's box";
            else if (t > 0.75)
                EXPECT_EQ(box, 0) << "the subtitle is over";
            const int all = testsupport::CountPixels(px, w, 0, w, 0, h, white);
            const int near =
                testsupport::CountPixels(px, w, left - 4, left + kBoxW + 4, top - 4, top + kBoxH + 4, white);
            EXPECT_EQ(all, near) << "nothing white away from the box";
        }
    }
    fs::remove_all(dir);
}

// The subtitle's frame can reach the graph before the first picture does:
// here the picture decoder's eight frame threads hold the first picture back
// for seven packets, so the subtitle's frame and the heartbeats of the
// packets between come first (as good as always; not by rule). They are kept until the graph is set up, and
// the subtitle's frame must not read as the subtitle stream's end there. The
// box, shown from 0 to 2 s, is on the pictures before 2 s and gone after.
TEST(PictureSubtitleConversion, ASubtitleBeforeTheFirstPictureStillEnds) {
    ASSERT_TRUE(testsupport::LoadFFmpeg());
    const std::string video = testsupport::MakeFixture(
        "picture_sub_3s.mkv", "-f lavfi -i color=c=0x303030:size=320x240:rate=10:duration=3 -f lavfi "
                              "-i sine=duration=3:sample_rate=48000 -c:v mpeg4 -q:v 2 -c:a pcm_s16le");
    ASSERT_FALSE(video.empty());
    const std::string dir = testsupport::MakeTempDir("picture_sub_late");
    std::string error;
    const std::string subs = WriteDvdSubtitle(dir + "box.mks", error, 2000);
    ASSERT_FALSE(subs.empty()) << error;
    const std::string source = dir + "late.mkv", output = dir + "out.mkv";
    ASSERT_EQ(testsupport::RunCommand("ffmpeg -nostdin -v error -y -i " + QuoteArg(video) + " -i " + QuoteArg(subs) +
                                      " -map 0 -map 1 -c copy " + QuoteArg(source)),
              0);
    ASSERT_EQ(RunOneLine("-y -threads 8 -i " + QuoteArg(source) +
                         " -filter_complex [0:v][0:s:0]overlay=0:H-h[v] -map [v] -fps_mode passthrough -c:v mpeg4 "
                         "-q:v 2 " +
                         QuoteArg(output)),
              "");
    std::string times;
    ASSERT_EQ(testsupport::RunCommand("ffprobe -v error -select_streams v -show_entries frame=pts_time -of csv=p=0 " +
                                          QuoteArg(output),
                                      &times),
              0);
    std::vector<double> at;
    std::istringstream lines(times);
    for (std::string l; std::getline(lines, l);) {
        double t = 0;
        if (l.empty()) continue;
        ASSERT_EQ(std::sscanf(l.c_str(), "%lf", &t), 1) << "a picture without a time: " << l;
        at.push_back(t);
    }
    const auto frames = testsupport::RgbFrames(output, kSubW, kSubH);
    ASSERT_EQ(frames.size(), at.size());
    ASSERT_GE(frames.size(), 8u);
    const auto white = [](int r, int g, int b) { return r > 200 && g > 200 && b > 200; };
    int shown = 0, after = 0;
    for (size_t f = 0; f < frames.size(); ++f) {
        SCOPED_TRACE("frame at " + std::to_string(at[f]) + " s");
        const int box = testsupport::CountPixels(frames[f], kSubW, kBoxX + 4, kBoxX + kBoxW - 4, kBoxY + 4,
                                                 kBoxY + kBoxH - 4, white);
        if (at[f] > 0.25 && at[f] < 1.95) {
            EXPECT_GT(box, (kBoxW - 8) * (kBoxH - 8) / 2) << "the subtitle's box";
            ++shown;
        } else if (at[f] > 2.05) {
            EXPECT_EQ(box, 0) << "the subtitle is over";
            ++after;
        }
    }
    EXPECT_GE(shown, 3);
    EXPECT_GE(after, 2);
    fs::remove_all(dir);
}
