// The editing windows through the real program under a virtual X screen
// (fixture: ProgramXvfbRun.h): a generated clip with coloured markers is
// added to the converter, the row's tool icon opens the window, the user
// sets it up with clicks and the wheel, OK, Run; the output file read back
// with ffprobe and its first picture's pixels shows what the window chose:
// the crop window's 4:3 rectangle (its size, a marker moved by its corner,
// a marker outside it gone) and the rotate window's quarter turn clockwise
// with the left-right mirror (width and height swapped, the top-left
// marker in the bottom-right corner), and the effects window's effect on
// the left half (the right half as the source) and its old film; the play
// window opened from the row's picture plays the clip with its added
// subtitle file's cue drawn over the picture, read from the screen; the
// colour amounts at their sliders' strong ends on the colour bars give the
// renderer's formula (the preview's) on every output frame, the first as
// the later ones; a subtitle file, and a picture subtitle stream, burnt in
// come over the effect.
#include "tests/program/ProgramXvfbRun.h"

#include "editing/core/BitmapEffects.h"
#include "editing/core/EffectRenderer.h"
#include "platform/Bitmap.h"
#include "tests/support/DvdSubtitleFile.h"
#include "tests/support/FFTestEnv.h"

#include <QImage>
#include <QString>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using programtest::Fixture;
namespace fs = std::filesystem;

class ProgramEditingXvfb : public programtest::TProgramXvfbRun {
protected:
    // The converter's first row: its tool icon at the icon's left edge
    // (the list starts 83 pixels down; the icons' row 118..146).
    void ClickRowTool(const std::string& conv, int AIconLeft) { ClickIn(conv, AIconLeft + 14, 83 + 132); }
    // Clicks the row's tool until a window of the editing windows' size
    // shows; that window.
    std::string OpenTool(const std::string& conv, int AIconLeft) {
        const std::string w = ClickForWindow([&] { ClickRowTool(conv, AIconLeft); }, 1000, 580, 90);
        EXPECT_FALSE(w.empty()) << "the tool's window did not open";
        return w;
    }
    static std::string Rgb(const std::string& px, int width, int x, int y) {
        const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 3;
        return i + 3 <= px.size() ? px.substr(i, 3) : std::string();
    }
    static bool Near(const std::string& rgb, int r, int g, int b, int tol = 40) {
        return rgb.size() == 3 && std::abs(int(uint8_t(rgb[0])) - r) <= tol &&
               std::abs(int(uint8_t(rgb[1])) - g) <= tol && std::abs(int(uint8_t(rgb[2])) - b) <= tol;
    }
    // The one-time subtitle tip is another test's matter: off in the
    // config the program starts with.
    void TurnOffSubtitleTip() {
        std::string ini = testsupport::FileText(root + "/home/.config/Movanta/config.ini");
        ini.replace(ini.find("[Setup]\n"), 8, "[Setup]\nPlaySubTip=0\n");
        std::ofstream(root + "/home/.config/Movanta/config.ini") << ini;
    }
    // Negate on the whole picture in the effects window `eff`, OK, Run: the
    // output, a 640 x 480 picture, and its first picture as RGB in AFirst.
    void NegateAndRun(const std::string& conv, const std::string& eff, std::string& AFirst) {
        // Two wheel steps (30 pixels each) over the grid bring its third
        // row (Negate first) to 484 .. 536.
        Xdo("mousemove --window " + eff + " 300 450 sleep 0.3 click --repeat 2 --delay 200 5 sleep 0.3");
        ClickIn(eff, 48, 510);
        std::string output;
        ASSERT_NO_FATAL_FAILURE(OkAndRun(conv, eff, 755, 550, output));
        ASSERT_EQ(Probe(output, "stream=width,height"), "640,480\n");
        AFirst = FirstPictureRgb(output);
        ASSERT_EQ(AFirst.size(), 640u * 480u * 3u);
    }
    // Adds subtitle file `cues` to the first row through the row's
    // add-subtitle button and its file dialog.
    void AddRowSubtitle(const std::string& conv, const std::string& cues) {
        std::string dialog = ClickForFileDialog(conv, 220, 83 + 135, 90);
        ASSERT_FALSE(dialog.empty()) << "no file dialog for the subtitle";
        ASSERT_TRUE(Focus(dialog));
        Xdo("type --delay 2 '\"" + cues + "\"'");
        Xdo("key Return");
        ASSERT_TRUE(WaitFor([&] { return !FindFileDialog(dialog) || WindowName(dialog).empty(); }, 30));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
};

// A 320 x 180 clip on black: a red 10 x 10 marker at (150, 80), inside the
// 4:3 rectangle, and a green one at (20, 20), outside it.
TEST_F(ProgramEditingXvfb, CropAFixedRatioRectangle) {
    WriteConfig("/usr/bin/ffmpeg");
    const std::string clip = root + "/in/markers.mp4";
    fs::copy_file(Fixture("prog_crop_markers.mp4",
                          "-f lavfi -i color=c=black:size=320x180:rate=10:duration=1,"
                          "drawbox=x=150:y=80:w=10:h=10:color=red:t=fill,"
                          "drawbox=x=20:y=20:w=10:h=10:color=0x00FF00:t=fill -c:v mpeg4 -q:v 2"),
                  clip);
    const std::string conv = StartAndAddFiles({clip}, 1);
    ASSERT_FALSE(conv.empty());
    const std::string crop = OpenTool(conv, 650);
    ASSERT_FALSE(crop.empty());
    // "Fixed ratio", the aspect button, the wheel over its list down to the
    // end (the list shows three of its seven ratios: "4:3" is then the
    // first shown), "4:3", OK.
    ClickIn(crop, 100, 476);
    ClickIn(crop, 300, 476);
    Xdo("mousemove --window " + crop + " 300 400 sleep 0.3 click --repeat 6 --delay 150 5");
    ClickIn(crop, 290, 384);
    std::string output;
    ASSERT_NO_FATAL_FAILURE(OkAndRun(conv, crop, 745, 551, output));
    // The source in the 494 x 278 preview box (scale 320 / 494): 4:3 half the
    // box high is 185.33 x 139 box pixels centred, (154.33, 69.5)-(339.67,
    // 208.5), that is source pixels (100, 45)-(220, 135): 120 x 90.
    EXPECT_EQ(Probe(output, "stream=width,height"), "120,90\n");
    const std::string px = FirstPictureRgb(output);
    ASSERT_EQ(px.size(), 120u * 90u * 3u);
    EXPECT_TRUE(Near(Rgb(px, 120, 55, 40), 255, 0, 0)) << "the red marker moved by the rectangle's corner (100, 45)";
    EXPECT_TRUE(Near(Rgb(px, 120, 45, 40), 0, 0, 0)) << "black left of the marker";
    EXPECT_TRUE(Near(Rgb(px, 120, 66, 40), 0, 0, 0)) << "black right of the marker";
    for (int y = 0; y < 90; y += 3)
        for (int x = 0; x < 120; x += 3)
            ASSERT_FALSE(Near(Rgb(px, 120, x, y), 0, 255, 0, 80))
                << "the green marker is cropped away (" << x << ", " << y << ")";
    EXPECT_EQ(kill(pid, 0), 0) << "the program is still running";
}

// A 320 x 180 clip on black with a red 20 x 20 marker in its top-left
// corner; a quarter turn clockwise and the left-right mirror.
TEST_F(ProgramEditingXvfb, RotateClockwiseAndMirror) {
    WriteConfig("/usr/bin/ffmpeg");
    const std::string clip = root + "/in/corner.mp4";
    fs::copy_file(Fixture("prog_rotate_corner.mp4", "-f lavfi -i color=c=black:size=320x180:rate=10:duration=1,"
                                                    "drawbox=x=0:y=0:w=20:h=20:color=red:t=fill -c:v mpeg4 -q:v 2"),
                  clip);
    const std::string conv = StartAndAddFiles({clip}, 1);
    ASSERT_FALSE(conv.empty());
    const std::string rotate = OpenTool(conv, 601);
    ASSERT_FALSE(rotate.empty());
    ClickIn(rotate, 230, 468); // a quarter turn clockwise
    ClickIn(rotate, 362, 468); // mirror left-right
    std::string output;
    ASSERT_NO_FATAL_FAILURE(OkAndRun(conv, rotate, 745, 551, output));
    EXPECT_EQ(Probe(output, "stream=width,height"), "180,320\n") << "width and height swapped";
    const std::string px = FirstPictureRgb(output);
    ASSERT_EQ(px.size(), 180u * 320u * 3u);
    // Mirrored, the top-left corner goes to the top-right; turned
    // clockwise, the top-right goes to the bottom-right.
    EXPECT_TRUE(Near(Rgb(px, 180, 170, 310), 255, 0, 0)) << "the marker in the bottom-right corner";
    EXPECT_TRUE(Near(Rgb(px, 180, 10, 10), 0, 0, 0)) << "top-left";
    EXPECT_TRUE(Near(Rgb(px, 180, 170, 10), 0, 0, 0)) << "top-right";
    EXPECT_TRUE(Near(Rgb(px, 180, 10, 310), 0, 0, 0)) << "bottom-left";
    EXPECT_EQ(kill(pid, 0), 0) << "the program is still running";
}

// A 320 x 180 test picture; "Pencilling" with brightness +50 on the left
// half: the left half of the output is the sketch, the right half the
// source's picture within the encoder's error.
TEST_F(ProgramEditingXvfb, EffectOnTheLeftHalf) {
    WriteConfig("/usr/bin/ffmpeg");
    const std::string clip = root + "/in/pattern.mp4";
    fs::copy_file(
        Fixture("prog_effect_pattern.mp4", "-f lavfi -i testsrc=size=320x180:rate=10:duration=1 -c:v mpeg4 -q:v 2"),
        clip);
    const std::string conv = StartAndAddFiles({clip}, 1);
    ASSERT_FALSE(conv.empty());
    const std::string eff = OpenTool(conv, 697);
    ASSERT_FALSE(eff.empty());
    // The region: the source preview's right edge (x 494 of the box at
    // y 53) dragged to the middle.
    Xdo("mousemove --window " + eff + " 491 192 sleep 0.3 mousedown 1 sleep 0.2 mousemove --window " + eff +
        " 400 192 sleep 0.2 mousemove --window " + eff + " 300 192 sleep 0.2 mousemove --window " + eff +
        " 247 192 sleep 0.2 mouseup 1");
    ClickIn(eff, 48, 480); // "Pencilling" in the grid
    // Brightness: its thumb (Left 829, top 396) 30 pixels right gives +50.
    Xdo("mousemove --window " + eff + " 839 406 sleep 0.3 mousedown 1 sleep 0.2 mousemove --window " + eff +
        " 854 406 sleep 0.2 mousemove --window " + eff + " 869 406 sleep 0.2 mouseup 1");
    std::string output;
    ASSERT_NO_FATAL_FAILURE(OkAndRun(conv, eff, 755, 550, output));
    ASSERT_EQ(Probe(output, "stream=width,height"), "320,180\n");
    const std::string out = FirstPictureRgb(output), src = FirstPictureRgb(clip);
    ASSERT_EQ(out.size(), 320u * 180u * 3u);
    ASSERT_EQ(src.size(), out.size());
    // Mean channel difference to the source in each half (two columns
    // spared at the region's edge).
    auto meanDiff = [&](int x0, int x1) {
        double sum = 0;
        int n = 0;
        for (int y = 0; y < 180; ++y)
            for (int x = x0; x < x1; ++x)
                for (int k = 0; k < 3; ++k, ++n)
                    sum += std::abs(int(uint8_t(out[(size_t(y) * 320 + size_t(x)) * 3 + size_t(k)])) -
                                    int(uint8_t(src[(size_t(y) * 320 + size_t(x)) * 3 + size_t(k)])));
        return sum / n;
    };
    EXPECT_GT(meanDiff(0, 158), 40) << "the left half is the effect's";
    EXPECT_LT(meanDiff(162, 320), 6) << "the right half is the source's";
    // The sketch is grey: equal channels on the left.
    const size_t i = (size_t(90) * 320 + 60) * 3;
    EXPECT_NEAR(int(uint8_t(out[i])), int(uint8_t(out[i + 2])), 12);
    EXPECT_EQ(kill(pid, 0), 0) << "the program is still running";
}

// "Old Film" on the whole picture of a flat white clip: every output frame
// (the first drawn on the hook's bitmap, the rest on the encoder's planes)
// is the white multiplied with a picture of the film the build made (its
// sepia ground, its grain), drawn on the conversion's hook thread with the
// task's own film, which moves on from frame to frame.
TEST_F(ProgramEditingXvfb, OldFilmInAConversion) {
    WriteConfig("/usr/bin/ffmpeg");
    const std::string clip = root + "/in/white.mp4";
    fs::copy_file(Fixture("prog_effect_white.mp4", "-f lavfi -i color=c=white:size=320x180:rate=10:duration=1 "
                                                   "-c:v mpeg4 -q:v 2"),
                  clip);
    const std::string conv = StartAndAddFiles({clip}, 1);
    ASSERT_FALSE(conv.empty());
    const std::string eff = OpenTool(conv, 697);
    ASSERT_FALSE(eff.empty());
    ClickIn(eff, 408, 480); // "Old Film" in the grid
    std::string output;
    ASSERT_NO_FATAL_FAILURE(OkAndRun(conv, eff, 755, 550, output));
    const std::string raw = root + "/oldfilm.rgb";
    ASSERT_EQ(
        testsupport::RunCommand("ffmpeg -v error -y -i '" + output + "' -f rawvideo -pix_fmt rgb24 '" + raw + "'"), 0);
    const std::string all = testsupport::FileText(raw);
    constexpr size_t kFrame = 320u * 180u * 3u;
    // (The profile's frame rate repeats some of the ten pictures.)
    ASSERT_EQ(all.size() % kFrame, 0u);
    ASSERT_GE(all.size() / kFrame, 10u);
    // The film's grain moves: pictures of the clip's ten differ by several
    // levels (a film stuck on one picture: by the coding's noise alone).
    int moved = 0;
    for (size_t f = 0; f < all.size() / kFrame; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        const std::string out = all.substr(f * kFrame, kFrame);
        double r = 0, b = 0;
        for (size_t i = 0; i < out.size(); i += 3) {
            r += uint8_t(out[i]);
            b += uint8_t(out[i + 2]);
        }
        r /= 320 * 180;
        b /= 320 * 180;
        EXPECT_LT(r, 200) << "darker than the white source";
        EXPECT_GT(r, b + 8) << "the film's warm ground";
        if (f == 0) continue;
        double change = 0;
        for (size_t i = 0; i < out.size(); ++i)
            change += std::abs(int(uint8_t(out[i])) - int(uint8_t(all[(f - 1) * kFrame + i])));
        if (change / double(out.size()) > 4) ++moved;
    }
    EXPECT_GE(moved, 6) << "the film moves on";
    EXPECT_EQ(kill(pid, 0), 0) << "the program is still running";
}

// A dark grey clip for the AVI profile (whose container keeps no subtitle
// streams: an added subtitle file is drawn in), a subtitle file added from
// the row's add-subtitle button, "Negate" on the whole picture in the
// effects window (the grid scrolled two wheel steps to its third row): the
// output's first picture is the tool's "negate, then subtitles" of the
// source, the cue's white glyphs over the negated grey; drawn the other way
// round they would come out black.
TEST_F(ProgramEditingXvfb, BurntSubtitleComesOverTheEffect) {
    WriteConfig("/usr/bin/ffmpeg", "211"); // AVI
    TurnOffSubtitleTip();
    const std::string clip = root + "/in/grey.mp4", cues = root + "/in/cues.srt";
    fs::copy_file(Fixture("prog_cue_grey_640.mp4", "-f lavfi -i color=c=0x404040:size=640x480:rate=10:duration=1 "
                                                   "-c:v mpeg4 -q:v 2"),
                  clip);
    std::ofstream(cues) << "1\n00:00:00,000 --> 00:00:05,000\nHello there, a white cue\n\n";
    const std::string conv = StartAndAddFiles({clip}, 1);
    ASSERT_FALSE(conv.empty());
    ASSERT_NO_FATAL_FAILURE(AddRowSubtitle(conv, cues));
    const std::string eff = OpenTool(conv, 697);
    ASSERT_FALSE(eff.empty());
    std::string out;
    ASSERT_NO_FATAL_FAILURE(NegateAndRun(conv, eff, out));
    // The references: the tool's two orders on the source.
    auto reference = [&](const std::string& AChain) {
        const std::string raw = root + "/ref.rgb";
        testsupport::RunCommand("ffmpeg -v error -y -i '" + clip + "' -vf '" + AChain +
                                "' -frames:v 1 -f rawvideo -pix_fmt rgb24 '" + raw + "'");
        std::string px = testsupport::FileText(raw);
        fs::remove(raw);
        return px;
    };
    const std::string sound = reference("negate,subtitles=" + cues), wrong = reference("subtitles=" + cues + ",negate");
    ASSERT_EQ(sound.size(), out.size());
    ASSERT_EQ(wrong.size(), out.size());
    // The cue's fill: the pixels the sound order gives white.
    int fill = 0, white = 0, black = 0;
    for (size_t i = 0; i < out.size(); i += 3) {
        const int r = uint8_t(sound[i]), g = uint8_t(sound[i + 1]), b = uint8_t(sound[i + 2]);
        if (r < 235 || g < 235 || b < 235) continue;
        ++fill;
        white += uint8_t(out[i]) > 205 && uint8_t(out[i + 1]) > 205 && uint8_t(out[i + 2]) > 205;
        black += uint8_t(wrong[i]) < 60;
    }
    EXPECT_GT(fill, 100) << "the cue's glyphs";
    EXPECT_GE(black, fill * 9 / 10) << "the other order blackens the fill";
    EXPECT_GE(white, fill * 9 / 10) << "the cue's fill is white over the negated picture";
    EXPECT_TRUE(Near(Rgb(out, 640, 40, 40), 0xBF, 0xBF, 0xBF, 12)) << "the grey negated";
    EXPECT_EQ(kill(pid, 0), 0) << "the program is still running";
}

// A dark grey clip in Matroska with a DVD subtitle stream (a white box on
// its 320 x 240 subtitle picture, shown for the clip's first 0.9 s) for the
// AVI profile, the stream ticked in the row's subtitle menu, "Negate" on
// the whole picture in the effects window: in the output's first picture
// the box is white over the negated grey (the subtitle drawn after the
// effect: before it, it would come out black), where the subtitle picture
// puts it on the frame (its bottom on the frame's bottom), and nothing else
// is white.
TEST_F(ProgramEditingXvfb, BurntPictureSubtitleComesOverTheEffect) {
    ASSERT_TRUE(testsupport::LoadFFmpeg());
    WriteConfig("/usr/bin/ffmpeg", "211"); // AVI
    TurnOffSubtitleTip();
    const std::string video =
        Fixture("prog_cue_grey_640.mp4", "-f lavfi -i color=c=0x404040:size=640x480:rate=10:duration=1 "
                                         "-c:v mpeg4 -q:v 2");
    std::string error;
    const std::string subs = testsupport::WriteDvdSubtitle(root + "/box.mks", error, 900);
    ASSERT_FALSE(subs.empty()) << error;
    const std::string clip = root + "/in/grey.mkv";
    ASSERT_EQ(testsupport::RunCommand("ffmpeg -nostdin -v error -y -i '" + video + "' -i '" + subs +
                                      "' -map 0 -map 1 -c copy '" + clip + "'"),
              0);
    const std::string conv = StartAndAddFiles({clip}, 1);
    ASSERT_FALSE(conv.empty());
    // The row's subtitle box opens its menu; its one row ticks the stream.
    ClickIn(conv, 110, 83 + 134);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    ClickIn(conv, 82, 243);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    Xdo("key Escape");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string eff = OpenTool(conv, 697);
    ASSERT_FALSE(eff.empty());
    std::string out;
    ASSERT_NO_FATAL_FAILURE(NegateAndRun(conv, eff, out));
    // The box: columns 100 .. 220 of the subtitle picture, its rows 200 ..
    // 224 counted up from the frame's bottom (the picture is 240 high).
    const int left = testsupport::kBoxX, top = 480 - testsupport::kSubH + testsupport::kBoxY;
    int inBox = 0, white = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            const std::string p = Rgb(out, 640, x, y);
            const bool w = uint8_t(p[0]) > 235 && uint8_t(p[1]) > 235 && uint8_t(p[2]) > 235;
            white += w;
            inBox += w && x >= left && x < left + testsupport::kBoxW && y >= top && y < top + testsupport::kBoxH;
        }
    EXPECT_GT(inBox, (testsupport::kBoxW - 4) * (testsupport::kBoxH - 4)) << "the subtitle's white box";
    EXPECT_EQ(white, inBox) << "nothing white away from the box";
    EXPECT_TRUE(Near(Rgb(out, 640, 40, 40), 0xBF, 0xBF, 0xBF, 12)) << "the grey negated";
    EXPECT_EQ(kill(pid, 0), 0) << "the program is still running";
}

// Every picture of a video file as 24-bit bitmaps (blue first) of AWidth x
// AHeight, decoded by the ffmpeg tool.
std::vector<std::unique_ptr<plat::TBitmap>> PeFrames(const std::string& file, int AWidth, int AHeight) {
    const std::string raw = file + ".bgr";
    testsupport::RunCommand("ffmpeg -v error -y -i '" + file + "' -f rawvideo -pix_fmt bgr24 '" + raw + "'");
    const std::string px = testsupport::FileText(raw);
    fs::remove(raw);
    std::vector<std::unique_ptr<plat::TBitmap>> frames;
    const size_t size = size_t(AWidth) * size_t(AHeight) * 3;
    for (size_t at = 0; at + size <= px.size(); at += size) {
        auto b = std::make_unique<plat::TBitmap>(AWidth, AHeight, plat::pf24bit);
        for (int y = 0; y < AHeight; ++y)
            std::memcpy(b->ScanLine(y), px.data() + at + size_t(y) * size_t(AWidth) * 3, size_t(AWidth) * 3);
        frames.push_back(std::move(b));
    }
    return frames;
}
double PeMean(const plat::TBitmap& a, const plat::TBitmap& b) {
    int64_t sum = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width() * 3; ++x)
            sum += std::abs(int(a.ScanLine(y)[x]) - int(b.ScanLine(y)[x]));
    return double(sum) / (double(a.Width()) * a.Height() * 3);
}

// The colour bars with brightness -59, contrast 119 and saturation 119
// (the thumbs dragged; the sliders' very ends are ConversionDrawingTest's
// table): every
// output frame is the renderer's formula on the source's frame (what the
// preview shows) within the encoder's error, and the frames agree with the
// first one.
TEST_F(ProgramEditingXvfb, ColourAmountsAtTheSlidersEndsOnEveryFrame) {
    WriteConfig("/usr/bin/ffmpeg");
    BitmapEffects::BitmapEffectsStartup();
    const std::string clip = root + "/in/bars.mp4";
    fs::copy_file(Fixture("prog_effect_bars.mp4", "-f lavfi -i smptebars=size=320x180:rate=10:duration=1 "
                                                  "-c:v mpeg4 -q:v 2"),
                  clip);
    const std::string conv = StartAndAddFiles({clip}, 1);
    ASSERT_FALSE(conv.empty());
    // Where each thumb is grabbed (its Left 829 at 0, + 10) and how far it
    // is dragged (1.652 per pixel).
    const struct {
        int X0[3], Dx[3];
        editing::TEffectSettings Settings;
    } rows[] = {{{839, 839, 839}, {-36, 72, 72}, {editing::efNone, -59, 119, 119, 0}}};
    const auto src = PeFrames(clip, 320, 180);
    ASSERT_EQ(src.size(), 10u);
    for (size_t f = 1; f < src.size(); ++f)
        ASSERT_LE(PeMean(*src[f], *src[0]), 1.0) << "the bars stand still";
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.Settings.light) + " " + std::to_string(row.Settings.Contrast));
        const std::string eff = OpenTool(conv, 697);
        ASSERT_FALSE(eff.empty());
        // The three thumbs, 30 pixels apart from top 396.
        for (int i = 0; i < 3; ++i) {
            const std::string y = " " + std::to_string(406 + 30 * i);
            Xdo("mousemove --window " + eff + " " + std::to_string(row.X0[i]) + y +
                " sleep 0.3 mousedown 1 sleep 0.2 mousemove --window " + eff + " " +
                std::to_string(row.X0[i] + row.Dx[i] / 2) + y + " sleep 0.2 mousemove --window " + eff + " " +
                std::to_string(row.X0[i] + row.Dx[i]) + y + " sleep 0.2 mouseup 1");
        }
        std::string output;
        ASSERT_NO_FATAL_FAILURE(OkAndRun(conv, eff, 755, 550, output));
        ASSERT_EQ(Probe(output, "stream=width,height"), "320,180\n");
        // (The output's profile has its own frame rate: the bars do not
        // move, so every output frame is compared with the first source
        // frame's formula.)
        const auto got = PeFrames(output, 320, 180);
        ASSERT_GE(got.size(), src.size());
        plat::TBitmap expected;
        expected.Assign(*src[0]);
        editing::DrawEffect(expected, row.Settings, 0, 0, 320, 180, nullptr);
        for (size_t f = 0; f < got.size(); ++f) {
            SCOPED_TRACE("frame " + std::to_string(f));
            EXPECT_LE(PeMean(*got[f], expected), 3.0) << "the formula, the preview's picture";
            EXPECT_LE(PeMean(*got[f], *got[0]), 2.0) << "the first frame";
        }
    }
    EXPECT_EQ(kill(pid, 0), 0) << "the program is still running";
}

// A blue clip with a subtitle file added from the row's add-subtitle
// button (the file dialog typed into); the row's picture opens the play
// window, which plays at once: a grab of the screen shows the blue picture
// with the cue's white glyphs and dark outline over its bottom middle; the
// close button closes it.
TEST_F(ProgramEditingXvfb, PlayWindowShowsTheSubtitleCue) {
    WriteConfig("/usr/bin/ffmpeg");
    TurnOffSubtitleTip();
    const std::string clip = root + "/in/blue.mp4", cues = root + "/in/cues.srt";
    fs::copy_file(Fixture("prog_play_blue.mp4", "-f lavfi -i color=c=0x2060C0:size=320x240:rate=25:duration=6 "
                                                "-c:v mpeg4 -q:v 2"),
                  clip);
    std::ofstream(cues) << "1\n00:00:00,000 --> 00:00:05,000\nHello there\n\n";
    const std::string conv = StartAndAddFiles({clip}, 1);
    ASSERT_FALSE(conv.empty());
    ASSERT_NO_FATAL_FAILURE(AddRowSubtitle(conv, cues));
    // The row's picture opens the play window (781 x 604).
    const std::string play = ClickForWindow([&] { ClickIn(conv, 85, 83 + 57); }, 781, 604, 90);
    ASSERT_FALSE(play.empty()) << "the play window did not open";
    int wx = 0, wy = 0;
    ASSERT_TRUE(WindowPosition(play, wx, wy));
    // The picture (320 x 240 in the 781 x 484 panel at y 40: 645 x 484
    // centred) and the cue over its bottom middle, while the cue is due.
    bool picture = false, cue = false;
    const std::string shot = root + "/screen.png";
    WaitFor(
        [&] {
            fs::remove(shot);
            testsupport::RunCommand("ffmpeg -v error -y -f x11grab -video_size 1280x1024 -i " + x.Name() +
                                    " -frames:v 1 '" + shot + "'");
            const QImage img = QImage(QString::fromStdString(shot)).convertToFormat(QImage::Format_RGB32);
            if (img.isNull()) return false;
            auto at = [&](int px, int py) { return img.pixelColor(wx + px, wy + py); };
            const QColor c = at(390, 40 + 150);
            picture =
                std::abs(c.red() - 0x20) < 40 && std::abs(c.green() - 0x60) < 40 && std::abs(c.blue() - 0xC0) < 40;
            int white = 0, dark = 0;
            for (int y = 40 + 380; y < 40 + 484; ++y)
                for (int x0 = 120; x0 < 660; ++x0) {
                    const QColor p = at(x0, y);
                    // The glyphs' fill, light under their outline.
                    white += p.red() > 110 && std::abs(p.red() - p.green()) < 12 && std::abs(p.green() - p.blue()) < 12;
                    dark +=
                        std::abs(p.red() - 48) < 14 && std::abs(p.green() - 48) < 14 && std::abs(p.blue() - 48) < 14;
                }
            cue = white > 60 && dark > 40;
            return picture && cue;
        },
        20);
    EXPECT_TRUE(picture) << "the clip's picture is not in the play window";
    EXPECT_TRUE(cue) << "no cue over the picture";
    // The close button in the title bar's right end.
    ClickIn(play, 781 - 40 + 14, 20);
    EXPECT_TRUE(WaitFor([&] { return WindowOfSize(781, 604).empty(); }, 30)) << "the close button did not close it";
    EXPECT_EQ(kill(pid, 0), 0) << "the program is still running";
}

} // namespace
