// The merge window through the real program under a virtual X screen
// (fixture: ProgramXvfbRun.h): generated clips, each one solid colour with
// a tone, are added to the converter, the converter's Merge button opens
// the merge window, the user selects tiles with a rubber band, makes a new
// pack, drags a tile along the pack, presses OK and Run; the output read
// back with ffprobe and the ffmpeg tool shows what the window chose:
// * clips of different sizes and codecs are converted and joined: the sum
//   of the lengths, the merge frame size, the colours in the pack's order,
//   sound through the whole length;
// * clips of one size and codec are copied into one file: the output's
//   video packets are the sources' packets, one after another, as the
//   ffmpeg tool's concat copy gives them;
// * the wheel over the strip of tiles scrolls it; the window stays on top;
// * a merged row removed from the task list leaves no tile behind when the
//   window opens again, and OK with the pack left empty makes no group (the
//   window says so).
#include "tests/program/ProgramXvfbRun.h"

namespace {

using programtest::Fixture;
namespace fs = std::filesystem;

// The window's geometry (editing/Form_merge, editing/core/Plays): the
// paint box starts 72 pixels down; strip tiles are 74 x 58 at x 15 + 77 k,
// y 1; tiles on pack n at x 200 + 76 k, y 264 + 68 n (box coordinates).
constexpr int kBoxTop = 72;
int StripTileX(int k) {
    return 15 + 77 * k + 37;
}
int PackTileX(int k) {
    return 200 + 76 * k + 37;
}
constexpr int kPackTileY = kBoxTop + 264 + 30;

class ProgramMergeWindowXvfb : public programtest::TProgramXvfbRun {
protected:
    // Presses the converter's Merge button until the merge window shows
    // once more; its window ("" when it did not).
    std::string OpenMerge(const std::string& conv) {
        const size_t before = Shown("Form_merge").size();
        std::string w;
        EXPECT_TRUE(WaitFor(
            [&] {
                ClickIn(conv, 593, 63);
                return WaitFor(
                    [&] {
                        const auto s = Shown("Form_merge");
                        if (s.size() <= before) return false;
                        return !(w = WindowOfSize(1000, 580)).empty();
                    },
                    10);
            },
            90))
            << "the merge window did not open; report: " << Report();
        return w;
    }
    // A rubber band over the first AFrom .. ATo strip tiles, from the free
    // space left of the first tile.
    void Band(const std::string& w, int AFrom, int ATo) {
        const int x0 = 15 + 77 * AFrom - 8, x1 = StripTileX(ATo), y0 = kBoxTop + 0, y1 = kBoxTop + 50;
        Xdo("mousemove --window " + w + " " + std::to_string(x0) + " " + std::to_string(y0 + 2) +
            " sleep 0.3 mousedown 1 sleep 0.2 mousemove --window " + w + " " + std::to_string((x0 + x1) / 2) + " " +
            std::to_string(y1 - 10) + " sleep 0.2 mousemove --window " + w + " " + std::to_string(x1) + " " +
            std::to_string(y1) + " sleep 0.2 mouseup 1");
    }
    // Drags the tile at column AFrom of the first pack to column ATo.
    void DragOnPack(const std::string& w, int AFrom, int ATo) {
        const int x0 = PackTileX(AFrom), x1 = 200 + 76 * ATo + 10;
        Xdo("mousemove --window " + w + " " + std::to_string(x0) + " " + std::to_string(kPackTileY) +
            " sleep 0.3 mousedown 1 sleep 0.2 mousemove --window " + w + " " + std::to_string(x0 - 30) + " " +
            std::to_string(kPackTileY) + " sleep 0.2 mousemove --window " + w + " " + std::to_string((x0 + x1) / 2) +
            " " + std::to_string(kPackTileY) + " sleep 0.2 mousemove --window " + w + " " + std::to_string(x1) + " " +
            std::to_string(kPackTileY) + " sleep 0.3 mouseup 1");
    }
    void NewPack(const std::string& w) { ClickIn(w, 85, kBoxTop + 198 + 22); }
    // OK, and the window gone.
    void Ok(const std::string& w) {
        ClickIn(w, 745, 559);
        ASSERT_TRUE(WaitFor([&] { return WindowOfSize(1000, 580).empty(); }, 30)) << "OK did not close the window";
    }
    // Makes the merged row of the first three strip tiles: band, New pack,
    // and the drag when ADragFrom >= 0.
    void MergeFirstThree(const std::string& w, int ADragFrom, int ADragTo) {
        Band(w, 0, 2);
        NewPack(w);
        if (ADragFrom >= 0) DragOnPack(w, ADragFrom, ADragTo);
    }
    // The mean channel difference between the tile places of columns AOne
    // and ATwo on the first pack (-1: no grab).
    double ColumnDifference(const std::string& w, int AOne, int ATwo) {
        int left = 0, top = 0;
        const std::string px = Screen(w, left, top);
        if (px.size() != 1280u * 1024u * 3u) return -1;
        double sum = 0;
        int n = 0;
        for (int y = 0; y < 56; ++y)
            for (int dx = 0; dx < 72; ++dx)
                for (int k = 0; k < 3; ++k, ++n) {
                    const int sy = top + kBoxTop + 264 + 2 + y;
                    const size_t a = (size_t(sy) * 1280 + size_t(left + 200 + 76 * AOne + dx)) * 3 + size_t(k);
                    const size_t b = (size_t(sy) * 1280 + size_t(left + 200 + 76 * ATwo + dx)) * 3 + size_t(k);
                    sum += std::abs(int(uint8_t(px[a])) - int(uint8_t(px[b])));
                }
        return sum / n;
    }
    static double Seconds(const std::string& text) {
        try {
            return std::stod(text);
        } catch (...) {
            return -1;
        }
    }
    static double Duration(const std::string& file) { return Seconds(Probe(file, "format=duration")); }
    // The picture at ASecond as rgb24, its centre pixel.
    static std::string CentreAt(const std::string& file, double ASecond, int w, int h) {
        const std::string raw = file + ".mid.rgb";
        testsupport::RunCommand("ffmpeg -v error -y -ss " + std::to_string(ASecond) + " -i '" + file +
                                "' -frames:v 1 -f rawvideo -pix_fmt rgb24 '" + raw + "'");
        const std::string px = testsupport::FileText(raw);
        fs::remove(raw);
        const size_t i = (size_t(h / 2) * size_t(w) + size_t(w / 2)) * 3;
        return i + 3 <= px.size() ? px.substr(i, 3) : std::string();
    }
    // The mean volume in dB of 0.2 s of sound from ASecond (-200: none).
    static double VolumeAt(const std::string& file, double ASecond) {
        std::string out;
        testsupport::RunCommand("ffmpeg -v info -nostats -ss " + std::to_string(ASecond) + " -t 0.2 -i '" + file +
                                    "' -map 0:a:0 -af volumedetect -f null - 2>&1",
                                &out);
        const size_t at = out.find("mean_volume: ");
        return at == std::string::npos ? -200 : Seconds(out.substr(at + 13));
    }
    static bool Near(const std::string& rgb, int r, int g, int b, int tol = 50) {
        return rgb.size() == 3 && std::abs(int(uint8_t(rgb[0])) - r) <= tol &&
               std::abs(int(uint8_t(rgb[1])) - g) <= tol && std::abs(int(uint8_t(rgb[2])) - b) <= tol;
    }
    // A one-second clip of one colour with a tone (APicture: filters after
    // the colour source, which gives 4:2:0 and so even sizes by itself).
    std::string Clip(const std::string& name, const std::string& colour, const std::string& size,
                     const std::string& codec, const std::string& APicture = "") {
        const std::string file = root + "/in/" + name;
        fs::copy_file(Fixture("prog_merge_" + name,
                              "-f lavfi -i color=c=" + colour + ":size=" + size + ":rate=10:duration=1" + APicture +
                                  " -f lavfi -i sine=frequency=440:duration=1 " + codec + " -c:a aac -shortest"),
                      file);
        return file;
    }
};

// 161 x 91 MPEG-4 red (odd sizes), 320 x 180 H.264 green, 240 x 180 HEVC
// blue; the blue tile dragged to the pack's front. The merge frame, which
// the pack shows too (editing_MergeGroupsTest, the same members): H =
// round((180 + 91) / 2) = round(135.5) = 136, W = round(320 x 136 / 180) =
// 242, both even.
TEST_F(ProgramMergeWindowXvfb, MixedClipsReorderedOnAPackJoinInThePacksOrder) {
    WriteConfig("/usr/bin/ffmpeg");
    const std::vector<std::string> clips = {
        Clip("a_red_odd.mp4", "red", "161x91", "-c:v mpeg4 -q:v 2", ",format=rgb24"),
        Clip("b_green.mp4", "0x00FF00", "320x180", "-c:v libx264 -pix_fmt yuv420p"),
        Clip("c_blue.mp4", "blue", "240x180", "-c:v libx265 -pix_fmt yuv420p -x265-params log-level=error"),
    };
    const std::string conv = StartAndAddFiles(clips, 3);
    ASSERT_FALSE(conv.empty());
    const std::string w = OpenMerge(conv);
    ASSERT_FALSE(w.empty());
    MergeFirstThree(w, 2, 0);
    Ok(w);
    ASSERT_TRUE(RunAndWaitForEnd(conv, 1, 300)) << "no end window; outputs: " << Outputs().size();
    const auto outs = Outputs();
    ASSERT_EQ(outs.size(), 1u) << "one joined output";
    double sum = 0;
    for (const std::string& c : clips)
        sum += Duration(c);
    EXPECT_NEAR(Duration(outs[0]), sum, 0.1);
    ASSERT_EQ(Probe(outs[0], "stream=width,height -select_streams v:0"), "242,136\n");
    // The pack's order: blue, red, green.
    EXPECT_TRUE(Near(CentreAt(outs[0], 0.5, 242, 136), 0, 0, 255)) << "the first part is the blue clip";
    EXPECT_TRUE(Near(CentreAt(outs[0], 1.5, 242, 136), 255, 0, 0)) << "the second part is the red clip";
    EXPECT_TRUE(Near(CentreAt(outs[0], 2.5, 242, 136), 0, 255, 0)) << "the third part is the green clip";
    EXPECT_NEAR(Seconds(Probe(outs[0], "stream=duration -select_streams a:0")), sum, 0.15)
        << "sound through the whole length";
    for (double at : {0.4, 1.4, 2.4})
        EXPECT_GT(VolumeAt(outs[0], at), -40) << "sound at " << at << " s";
    EXPECT_EQ(kill(pid, 0), 0) << "the program is still running";
}

// Three 320 x 180 H.264 clips with AAC sound: the run copies them into one
// file (no part is converted), so the output's video packets, byte for
// byte, are those the ffmpeg tool's concat copy of the clips gives, and its
// length is the sum of theirs. (The copy task also shows that the run's preview
// is off before the engine takes the task: it refuses a copy with one.)
TEST_F(ProgramMergeWindowXvfb, SameFormatClipsAreJoinedByStreamCopy) {
    WriteConfig("/usr/bin/ffmpeg");
    const std::string codec = "-c:v libx264 -pix_fmt yuv420p -g 5";
    const std::vector<std::string> clips = {
        Clip("d_red.mp4", "red", "320x180", codec),
        Clip("e_green.mp4", "0x00FF00", "320x180", codec),
        Clip("f_blue.mp4", "blue", "320x180", codec),
    };
    const std::string conv = StartAndAddFiles(clips, 3);
    ASSERT_FALSE(conv.empty());
    const std::string w = OpenMerge(conv);
    ASSERT_FALSE(w.empty());
    MergeFirstThree(w, -1, -1);
    Ok(w);
    ASSERT_TRUE(RunAndWaitForEnd(conv, 1, 300)) << "no end window; outputs: " << Outputs().size();
    const auto outs = Outputs();
    ASSERT_EQ(outs.size(), 1u) << "one joined output";
    // The packets (sizes and contents) of the ffmpeg tool's own copy of the
    // three clips through the concat demuxer: the sources' packets, the
    // key frames' with the stream's parameter sets in front.
    const std::string list = root + "/tool_list.txt", reference = root + "/tool_copy.mp4";
    {
        std::ofstream l(list);
        for (const std::string& c : clips)
            l << "file '" << c << "'\n";
    }
    ASSERT_EQ(
        testsupport::RunCommand("ffmpeg -v error -y -f concat -safe 0 -i '" + list + "' -c copy '" + reference + "'"),
        0);
    const std::string packets = "packet=size,flags,data_hash -show_data_hash md5 -select_streams v:0";
    const std::string got = Probe(outs[0], packets);
    EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 30) << "ten pictures a clip";
    EXPECT_EQ(got, Probe(reference, packets)) << "the sources' video packets, copied";
    EXPECT_EQ(Probe(outs[0], "stream=codec_name -select_streams v:0"), "h264\n");
    double sum = 0;
    for (const std::string& c : clips)
        sum += Duration(c);
    EXPECT_NEAR(Duration(outs[0]), sum, 0.1);
    EXPECT_EQ(Probe(outs[0], "stream=width,height -select_streams v:0"), "320,180\n");
    EXPECT_TRUE(Near(CentreAt(outs[0], 0.5, 320, 180), 255, 0, 0));
    EXPECT_TRUE(Near(CentreAt(outs[0], 2.5, 320, 180), 0, 0, 255));
    EXPECT_EQ(Probe(outs[0], "stream=codec_type -select_streams a:0"), "audio\n");
    EXPECT_EQ(kill(pid, 0), 0) << "the program is still running";
}

// Selection with the keys: a click on the first tile, Shift-click on the
// third (the first three selected), Ctrl-click on the second (it alone
// deselected); New pack takes the first and third, and Run joins just
// those, red then blue.
TEST_F(ProgramMergeWindowXvfb, ShiftAndCtrlClicksSelectWhatTheySay) {
    WriteConfig("/usr/bin/ffmpeg");
    const std::string codec = "-c:v mpeg4 -q:v 2";
    const std::vector<std::string> clips = {
        Clip("l_red.mp4", "red", "160x90", codec),
        Clip("m_green.mp4", "0x00FF00", "160x90", codec),
        Clip("n_blue.mp4", "blue", "160x90", codec),
        Clip("o_white.mp4", "white", "160x90", codec),
    };
    const std::string conv = StartAndAddFiles(clips, 4);
    ASSERT_FALSE(conv.empty());
    const std::string w = OpenMerge(conv);
    ASSERT_FALSE(w.empty());
    auto at = [&](int k) {
        return " --window " + w + " " + std::to_string(StripTileX(k)) + " " + std::to_string(kBoxTop + 30);
    };
    Xdo("mousemove" + at(0) + " sleep 0.3 click 1 sleep 0.3");
    Xdo("mousemove" + at(2) + " sleep 0.3 keydown shift sleep 0.2 click 1 sleep 0.2 keyup shift sleep 0.3");
    Xdo("mousemove" + at(1) + " sleep 0.3 keydown ctrl sleep 0.2 click 1 sleep 0.2 keyup ctrl sleep 0.3");
    NewPack(w);
    Ok(w);
    ASSERT_TRUE(RunAndWaitForEnd(conv, 2, 300)) << "no end window; outputs: " << Outputs().size();
    std::string joined;
    for (const std::string& out : Outputs())
        if (std::abs(Duration(out) - 2 * Duration(clips[0])) < 0.15) joined = out;
    ASSERT_FALSE(joined.empty()) << "no output of two clips' length among " << Outputs().size();
    EXPECT_TRUE(Near(CentreAt(joined, 0.5, 160, 90), 255, 0, 0)) << "the red clip first";
    EXPECT_TRUE(Near(CentreAt(joined, 1.5, 160, 90), 0, 0, 255)) << "then the blue one";
}

// The task list scrolled to its end, three of its five rows merged: after
// OK the shorter list no longer scrolls and shows its rows at once, as a
// repaint by the mouse over the list then shows them.
TEST_F(ProgramMergeWindowXvfb, AScrolledListShowsItsRowsAfterOk) {
    WriteConfig("/usr/bin/ffmpeg");
    const std::string codec = "-c:v mpeg4 -q:v 2";
    const std::vector<std::string> clips = {
        Clip("p_red.mp4", "red", "160x90", codec),       Clip("q_green.mp4", "0x00FF00", "160x90", codec),
        Clip("r_blue.mp4", "blue", "160x90", codec),     Clip("s_white.mp4", "white", "160x90", codec),
        Clip("t_yellow.mp4", "yellow", "160x90", codec),
    };
    const std::string conv = StartAndAddFiles(clips, 5);
    ASSERT_FALSE(conv.empty());
    // The wheel over the list takes it to its end.
    Xdo("mousemove --window " + conv + " 480 300 sleep 0.3 click --repeat 12 --delay 50 5 sleep 0.5");
    const std::string w = OpenMerge(conv);
    ASSERT_FALSE(w.empty());
    MergeFirstThree(w, -1, -1);
    Ok(w);
    // The list's top three rows (152 pixels each, from 83 down).
    auto rows = [&] {
        int left = 0, top = 0;
        const std::string px = Screen(conv, left, top);
        std::string r;
        if (px.size() != 1280u * 1024u * 3u) return r;
        for (int y = 83; y < 83 + 3 * 152; ++y)
            r += px.substr((size_t(top + y) * 1280 + size_t(left + 10)) * 3, 900 * 3);
        return r;
    };
    // The list after OK once its painting has settled: two grabs in a row
    // alike (a list left unpainted stays alike too, and then differs from
    // its repaint below).
    std::string afterOk, previous;
    EXPECT_TRUE(WaitFor(
        [&] {
            previous = afterOk;
            afterOk = rows();
            return !afterOk.empty() && afterOk == previous;
        },
        60))
        << "the list's painting did not settle after OK";
    // Below the last row: a move there repaints the list and marks no row.
    Xdo("mousemove --window " + conv + " 480 580 sleep 0.3 mousemove --window " + conv + " 470 590 sleep 0.5");
    const std::string afterMove = rows();
    ASSERT_FALSE(afterOk.empty());
    ASSERT_EQ(afterOk.size(), afterMove.size());
    size_t differ = 0;
    for (size_t i = 0; i < afterOk.size(); ++i)
        differ += std::abs(int(uint8_t(afterOk[i])) - int(uint8_t(afterMove[i]))) > 40 ? 1 : 0;
    EXPECT_LT(double(differ) / double(afterOk.size()), 0.01) << "the list after OK is not the list it repaints";
}

// Forty clips: the strip holds four rows of twelve tiles, three of them
// shown. The wheel over the strip scrolls it: the bottom row shown, blue
// tiles of the first clips before, then the red tiles of the last four
// clips. The window asks to stay above the others (_NET_WM_STATE_ABOVE,
// which the window manager honours; the screen here has none).
TEST_F(ProgramMergeWindowXvfb, TheWheelScrollsTheTilesAndTheWindowStaysOnTop) {
    WriteConfig("/usr/bin/ffmpeg");
    const std::string codec = "-c:v mpeg4 -q:v 2";
    const std::string blue = Clip("u_blue.mp4", "blue", "160x90", codec),
                      red = Clip("v_red.mp4", "red", "160x90", codec);
    std::vector<std::string> clips;
    for (int k = 0; k < 40; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "/in/w%02d.mp4", k);
        clips.push_back(root + name);
        fs::copy_file(k < 36 ? blue : red, clips.back());
    }
    Start();
    const std::string conv = OpenConverter();
    ASSERT_FALSE(conv.empty());
    ASSERT_NO_FATAL_FAILURE(AddFiles(conv, clips, -1));
    ASSERT_TRUE(WaitFor([&] { return Reported("added 40"); }, 600)) << "the files were not added; report: " << Report();
    const std::string w = OpenMerge(conv);
    ASSERT_FALSE(w.empty());
    const std::string state = Shell(Dpy() + "xprop -id " + w + " _NET_WM_STATE 2>/dev/null");
    EXPECT_NE(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << "the window does not stay on top: " << state;
    // The mean colour of the first tile of the third row shown.
    auto bottomRowTile = [&] {
        int left = 0, top = 0;
        const std::string px = Screen(w, left, top);
        std::string rgb;
        if (px.size() != 1280u * 1024u * 3u) return rgb;
        int sum[3] = {0, 0, 0}, n = 0;
        for (int y = 0; y < 20; ++y, ++n)
            for (int k = 0; k < 3; ++k)
                sum[k] +=
                    uint8_t(px[(size_t(top + kBoxTop + 1 + 2 * 61 + 19 + y) * 1280 + size_t(left + StripTileX(0))) * 3 +
                               size_t(k)]);
        for (int k = 0; k < 3; ++k)
            rgb += char(sum[k] / n);
        return rgb;
    };
    ASSERT_TRUE(WaitFor([&] { return Near(bottomRowTile(), 0, 0, 255); }, 120))
        << "the third row shown is not the blue clips' before the wheel";
    // A notch at a time (a notch that arrives too early is lost), the
    // pointer over the strip.
    EXPECT_TRUE(WaitFor(
        [&] {
            Xdo("mousemove --window " + w + " 500 " + std::to_string(kBoxTop + 80) + " sleep 0.2 click 5");
            return WaitFor([&] { return Near(bottomRowTile(), 255, 0, 0); }, 5);
        },
        120))
        << "the wheel did not scroll the strip to the last clips' tiles";
}

// Three clips merged (two left in the strip: the Merge button wants two
// offered items), the merged row removed
// with its close icon: the window opens again without the three tiles (the
// pack's first column shows the pack's own picture, as its fourth column
// does, where a tile showed before), and OK with the pack left empty makes
// no group and shows the warning.
TEST_F(ProgramMergeWindowXvfb, ARemovedMergedRowLeavesNoStaleTileAndNoGroup) {
    WriteConfig("/usr/bin/ffmpeg");
    const std::string codec = "-c:v mpeg4 -q:v 2";
    const std::vector<std::string> clips = {
        Clip("g_red.mp4", "red", "160x90", codec),     Clip("h_green.mp4", "0x00FF00", "160x90", codec),
        Clip("i_blue.mp4", "blue", "160x90", codec),   Clip("j_white.mp4", "white", "160x90", codec),
        Clip("k_white.mp4", "white", "160x90", codec),
    };
    const std::string conv = StartAndAddFiles(clips, 5);
    ASSERT_FALSE(conv.empty());
    std::string w = OpenMerge(conv);
    ASSERT_FALSE(w.empty());
    MergeFirstThree(w, -1, -1);
    Xdo("mousemove --window " + w + " 500 20");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double withTile = ColumnDifference(w, 0, 3);
    Ok(w);
    // The list: the white clips' rows, then the merged row (row 2: its
    // close icon at list x 912..926, y 304 + 8..23; the list starts 83
    // down).
    ClickIn(conv, 919, 83 + 304 + 15);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    w = OpenMerge(conv);
    ASSERT_FALSE(w.empty());
    Xdo("mousemove --window " + w + " 500 20");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double emptyPack = ColumnDifference(w, 0, 3);
    EXPECT_GT(withTile, 20) << "a tile on the pack's first column differs from its empty fourth";
    EXPECT_LT(emptyPack, 3) << "no tile is left on the pack of the removed row";
    const size_t tips = Shown("Form_tip").size();
    ClickIn(w, 745, 559); // OK
    ASSERT_TRUE(WaitFor([&] { return Shown("Form_tip").size() > tips; }, 30))
        << "no warning for the empty pack; report: " << Report();
    const std::string tip = Shown("Form_tip").back();
    EXPECT_NE(tip.find("A pack needs at least two clips"), std::string::npos) << tip;
    // The message's close cross; then the merge window closes.
    const std::string tipWindow = tip.substr(0, tip.find_first_of(" :"));
    ASSERT_TRUE(WaitFor(
        [&] {
            ClickPlace(tipWindow, "KelpButton2");
            return WaitFor([&] { return WindowOfSize(1000, 580).empty(); }, 5);
        },
        60))
        << "the merge window did not close after the warning";
    // No group: the list holds the white clips' rows alone, and Run
    // converts each to an output of its own length.
    ASSERT_TRUE(RunAndWaitForEnd(conv, 2, 300)) << "no end window; outputs: " << Outputs().size();
    const auto outs = Outputs();
    ASSERT_EQ(outs.size(), 2u);
    for (const std::string& out : outs) {
        EXPECT_NEAR(Duration(out), Duration(clips[3]), 0.1) << out;
        EXPECT_TRUE(Near(CentreAt(out, 0.5, 160, 90), 255, 255, 255)) << "a white clip: " << out;
    }
    EXPECT_EQ(kill(pid, 0), 0) << "the program is still running";
}

} // namespace
