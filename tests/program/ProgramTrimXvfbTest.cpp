// The trim window through the real program under a virtual X screen
// (fixture: ProgramXvfbRun.h): a 30 s clip whose every picture shows its
// frame number as its colour is added to the converter, the row's clip
// icon opens the trim window on the window's player, three clips are made
// (2-5 s and 20-29 s by typing the times, about 10-12.5 s by dragging the
// end and start handles), OK, Run: three outputs named with their clip
// numbers, each as long as its clip within one frame, each starting with
// the picture a cut of the ffmpeg tool with the same times starts with, and
// the row's progress, counted over all clips, reaches 100 once, at the end.
#include "tests/program/ProgramXvfbRun.h"

#include "editing/core/TrimClips.h"

#include <QImage>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace {

using programtest::Fixture;
namespace fs = std::filesystem;

constexpr int kFps = 10;
constexpr int64_t kDuration = 30 * 1000000LL;

// The frame number a picture shows: red = (n mod 10) x 25, green =
// (n div 10) x 8, read as the mean of the picture's middle; -1 for none.
int FrameNumberOf(const std::string& rgb, int w, int h) {
    if (w <= 0 || h <= 0 || rgb.size() != size_t(w) * size_t(h) * 3) return -1;
    double r = 0, g = 0;
    int n = 0;
    for (int y = h / 4; y < h * 3 / 4; y++)
        for (int x = w / 4; x < w * 3 / 4; x++) {
            const size_t i = (size_t(y) * size_t(w) + size_t(x)) * 3;
            r += uint8_t(rgb[i]);
            g += uint8_t(rgb[i + 1]);
            n++;
        }
    return int(std::lround(r / n / 25)) + 10 * int(std::lround(g / n / 8));
}

class ProgramTrimXvfb : public programtest::TProgramXvfbRun {
protected:
    // Replaces an edit's text by typing.
    void TypeInto(const std::string& w, int x, int y, const std::string& text) {
        ClickIn(w, x, y);
        Xdo("key --delay 60 ctrl+a BackSpace type --delay 80 '" + text + "'");
    }
    // Drags a track object (window coordinates of its middle) by dx.
    void Drag(const std::string& w, int x, int y, int dx) {
        const std::string win = " --window " + w + " ";
        Xdo("mousemove" + win + std::to_string(x) + " " + std::to_string(y) +
            " sleep 0.3 mousedown 1 sleep 0.3 mousemove" + win + std::to_string(x + dx / 2) + " " + std::to_string(y) +
            " sleep 0.2 mousemove" + win + std::to_string(x + dx) + " " + std::to_string(y) +
            " sleep 0.3 mouseup 1 sleep 0.3");
    }
    // The width and height of a video file's first stream.
    static std::pair<int, int> SizeOf(const std::string& file) {
        int w = 0, h = 0;
        char comma = 0;
        std::istringstream(Probe(file, "stream=width,height")) >> w >> comma >> h;
        return {w, h};
    }
    // The pixel at (AX, AY) of a window as the screen shows it (0xRRGGBB;
    // -1 when the screen cannot be grabbed).
    int64_t ScreenPixel(const std::string& w, int AX, int AY) {
        int x0 = 0, y0 = 0;
        WindowPosition(w, x0, y0);
        const std::string file = root + "/screen.png";
        fs::remove(file);
        testsupport::RunCommand("ffmpeg -v error -y -f x11grab -video_size 1280x1024 -i " + x.Name() +
                                " -frames:v 1 '" + file + "'");
        const QImage img(QString::fromStdString(file));
        if (img.isNull() || !img.valid(x0 + AX, y0 + AY)) return -1;
        return img.pixel(x0 + AX, y0 + AY) & 0xFFFFFF;
    }
    static int FirstFrameNumber(const std::string& file) {
        const auto [w, h] = SizeOf(file);
        return FrameNumberOf(FirstPictureRgb(file), w, h);
    }
};

TEST_F(ProgramTrimXvfb, ThreeClipsMadeByTypingAndDraggingBecomeThreeOutputs) {
    WriteConfig("/usr/bin/ffmpeg");
    const std::string clip = root + "/in/counter.mp4";
    fs::copy_file(Fixture("prog_trim_counter.mp4",
                          "-f lavfi -i color=c=black:size=160x90:rate=10:duration=30,format=rgb24,"
                          "geq=r='mod(N\\,10)*25':g='trunc(N/10)*8':b=128,format=yuv420p "
                          "-c:v mpeg4 -q:v 2 -g 10"),
                  clip);
    ASSERT_EQ(FirstFrameNumber(clip), 0) << "the fixture's counter";
    const std::string conv = StartAndAddFiles({clip}, 1);
    ASSERT_FALSE(conv.empty());
    // The row's clip icon.
    const std::string trim = ClickForWindow([&] { ClickIn(conv, 554 + 14, 83 + 132); }, 1001, 580, 90);
    ASSERT_FALSE(trim.empty()) << "the trim window did not open";
    EXPECT_NE(Report().find("shown Form_Trim "), std::string::npos) << Report();

    // The window's places (editing/Form_Trim.h): the edits in the row at
    // 372, the track's objects 328 + 11 down, 89 + their Left across.
    const int editY = 372 + 15, start = 174 + 40, end = 330 + 40;
    const int handleY = 328 + 11 + 13;
    const int trimX = 650 + 55, okX = 1001 - 2 * 130 - 40 + 65, okY = 580 - 46 + 17;
    auto handleX = [](int ALeft) { return 89 + ALeft + 6; };
    const editing::TTrimTrack track{kDuration};

    // The player's paused picture in the panel: frame 0, blue.
    const int panelX = 265 + 235, panelY = 42 + 140;
    int64_t px = -1;
    EXPECT_TRUE(WaitFor(
        [&] {
            px = ScreenPixel(trim, panelX, panelY);
            return px >= 0 && (px & 0xFF) > 100 && (px >> 8 & 0xFF) < 30 && (px >> 16) < 30;
        },
        20))
        << "the panel shows 0x" << std::hex << px;

    // Clip 1: 2-5 s, typed.
    TypeInto(trim, start, editY, "00:00:02");
    TypeInto(trim, end, editY, "00:00:05");
    ClickIn(trim, trimX, editY);
    // Clip 2: about 10-12.5 s, by the handles (the end first, so that the
    // start has room).
    const int endFrom = track.EndLeft(5000000), endTo = track.EndLeft(12500000);
    const int startFrom = track.StartLeft(2000000), startTo = track.StartLeft(10000000);
    Drag(trim, handleX(endFrom), handleY, endTo - endFrom);
    // The end handle's release shows its picture (frame 124: much green).
    EXPECT_TRUE(WaitFor(
        [&] {
            px = ScreenPixel(trim, panelX, panelY);
            return px >= 0 && (px >> 8 & 0xFF) > 60;
        },
        20))
        << "the panel shows 0x" << std::hex << px;
    Drag(trim, handleX(startFrom), handleY, startTo - startFrom);
    ClickIn(trim, trimX, editY);
    // Clip 3: 20-29 s, typed (the end first: a start after the end is
    // refused).
    TypeInto(trim, end, editY, "00:00:29");
    TypeInto(trim, start, editY, "00:00:20");
    ClickIn(trim, trimX, editY);
    ClickIn(trim, okX, okY);
    ASSERT_TRUE(WaitFor([&] { return WindowOfSize(1001, 580).empty(); }, 30)) << "OK did not close the window";

    ASSERT_TRUE(RunAndWaitForEnd(conv, 3, 300)) << "no end window; outputs: " << Outputs().size();
    const auto outs = Outputs();
    ASSERT_EQ(outs.size(), 3u);
    const struct {
        int64_t s, e;
    } clips[] = {
        {2000000, 5000000},
        {track.StartTime(startTo), track.EndTime(endTo)},
        {20000000, 29000000},
    };
    for (int c = 0; c < 3; c++) {
        const std::string& out = outs[size_t(c)];
        SCOPED_TRACE(out);
        EXPECT_NE(fs::path(out).filename().string().find("_Clip " + std::to_string(c + 1) + "."), std::string::npos)
            << "named with its clip number";
        const double s = clips[c].s / 1e6, len = (clips[c].e - clips[c].s) / 1e6;
        const double d = std::atof(Probe(out, "format=duration").c_str());
        EXPECT_NEAR(d, len, 1.0 / kFps + 0.001) << "the clip's length within one frame";
        // The ffmpeg tool's cut with the same times starts with the same
        // picture.
        const std::string cut = root + "/cut" + std::to_string(c) + ".mkv";
        ASSERT_EQ(testsupport::RunCommand("ffmpeg -nostdin -v error -y -ss " + std::to_string(s) + " -i '" + clip +
                                          "' -t " + std::to_string(len) + " -c:v ffv1 '" + cut + "'"),
                  0);
        const int want = FirstFrameNumber(cut);
        EXPECT_NEAR(want, std::ceil(s * kFps - 1e-6), 0.5) << "the cut starts at the clip's start";
        EXPECT_EQ(FirstFrameNumber(out), want) << "the output's first picture";
    }

    // The row's progress: over all clips, 100 once and last.
    std::vector<int> progress;
    std::istringstream report(Report());
    for (std::string line; std::getline(report, line);)
        if (line.rfind("progress 0 ", 0) == 0) progress.push_back(std::atoi(line.c_str() + 11));
    ASSERT_FALSE(progress.empty()) << Report();
    EXPECT_EQ(progress.back(), 100);
    EXPECT_EQ(std::count(progress.begin(), progress.end(), 100), 1) << "100 only when the last clip ended";
    EXPECT_TRUE(std::any_of(progress.begin(), progress.end(), [](int p) { return p > 0 && p < 100; }));
    EXPECT_EQ(kill(pid, 0), 0) << "the program is still running";
}

// Typed times as a user types them: one typed time leaves the other as it
// was (a 12.7 s file: start 8 s keeps the end at 12.7 s); a time typed past
// the other stays, so that the next one typed makes the clip (end 3 s with
// the start at 8 s, then start 1 s: 1-3 s; start 5 s past that end, then
// end 7 s: 5-7 s); two quick clicks on Trim add two clips. The preview
// shows a typed start's own picture, not the key frame before it.
TEST_F(ProgramTrimXvfb, TypedTimesAndQuickClicksMakeTheirClips) {
    WriteConfig("/usr/bin/ffmpeg");
    const std::string clip = root + "/in/typed.mp4";
    fs::copy_file(Fixture("prog_trim_typed.mp4",
                          "-f lavfi -i color=c=black:size=160x90:rate=10:duration=12.7,format=rgb24,"
                          "geq=r='mod(N\\,10)*25':g='trunc(N/10)*8':b=128,format=yuv420p "
                          "-c:v mpeg4 -q:v 2 -g 50"),
                  clip);
    const std::string conv = StartAndAddFiles({clip}, 1);
    ASSERT_FALSE(conv.empty());
    const std::string trim = ClickForWindow([&] { ClickIn(conv, 554 + 14, 83 + 132); }, 1001, 580, 90);
    ASSERT_FALSE(trim.empty()) << "the trim window did not open";
    const int editY = 372 + 15, start = 174 + 40, end = 330 + 40;
    const int trimX = 650 + 55, okX = 1001 - 2 * 130 - 40 + 65, okY = 580 - 46 + 17;
    const int panelX = 265 + 235, panelY = 42 + 140;
    int64_t px = -1;
    EXPECT_TRUE(WaitFor(
        [&] {
            px = ScreenPixel(trim, panelX, panelY);
            return px >= 0 && (px & 0xFF) > 100;
        },
        20))
        << "the panel shows 0x" << std::hex << px;

    TypeInto(trim, start, editY, "00:00:08");
    // The preview shows the start's own picture (frame 80, within one
    // frame), not the key frame before it (frame 50).
    int shown = -1;
    EXPECT_TRUE(WaitFor(
        [&] {
            px = ScreenPixel(trim, panelX, panelY);
            shown = int(std::lround((px >> 16 & 0xFF) / 25.0)) + 10 * int(std::lround((px >> 8 & 0xFF) / 8.0));
            return std::abs(shown - 80) <= 1;
        },
        20))
        << "the preview shows frame " << shown;
    ClickIn(trim, trimX, editY);
    TypeInto(trim, end, editY, "00:00:03");
    TypeInto(trim, start, editY, "00:00:01");
    ClickIn(trim, trimX, editY);
    TypeInto(trim, start, editY, "00:00:05");
    TypeInto(trim, end, editY, "00:00:07");
    Xdo("mousemove --window " + trim + " " + std::to_string(trimX) + " " + std::to_string(editY) +
        " sleep 0.3 click --repeat 2 --delay 80 1 sleep 0.3");
    ClickIn(trim, okX, okY);
    ASSERT_TRUE(WaitFor([&] { return WindowOfSize(1001, 580).empty(); }, 30)) << "OK did not close the window";

    ASSERT_TRUE(RunAndWaitForEnd(conv, 4, 300)) << "no end window; outputs: " << Outputs().size();
    const auto outs = Outputs();
    ASSERT_EQ(outs.size(), 4u);
    const struct { double s, e; } clips[] = {{8, 12.7}, {1, 3}, {5, 7}, {5, 7}};
    for (int c = 0; c < 4; c++) {
        const std::string& out = outs[size_t(c)];
        SCOPED_TRACE(out);
        const double d = std::atof(Probe(out, "format=duration").c_str());
        EXPECT_NEAR(d, clips[c].e - clips[c].s, 1.0 / kFps + 0.001) << "the clip's length within one frame";
        EXPECT_NEAR(FirstFrameNumber(out), clips[c].s * kFps, 0.5) << "the clip's first picture";
    }
}

} // namespace
