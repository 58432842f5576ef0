// Sound and picture of re-encoded merges through the real program under a
// virtual X screen (fixture: ProgramXvfbRun.h): parts of different sizes
// and frame rates, each with a white flash and a beep at every whole second
// of its own, are merged in the merge window and Run; the output is decoded
// whole and the flashes' and beeps' times read back:
// * every beep starts with its flash (within one output frame) at every
//   join (inside a part whose rate was changed, within the ffmpeg tool's
//   own drift), and the whole is the sum of the parts (within a frame a
//   part), with a part without sound between two with it too;
// * a member without a picture is shown as black for its length (not the
//   picture before it held), with its beeps in place, and the next part's
//   flashes and beeps start together after it;
// * a row cut into two clips in the trim window and merged with another
//   file gives its clips, in order, not its whole length;
// * the program killed during the join leaves no output under the final
//   name; started again, Run makes it, and removes what the killed run left;
// * an output folder that takes no file stops Run at once, naming it,
//   before any part is converted.
#include "tests/program/ProgramXvfbRun.h"

#include <cmath>
#include <cstring>

namespace {

using programtest::Fixture;
namespace fs = std::filesystem;

constexpr int kSyncBoxTop = 72; // the merge window's paint box (editing/Form_merge)

class ProgramMergeSyncXvfb : public programtest::TProgramXvfbRun {
protected:
    std::string OpenMerge(const std::string& conv) {
        std::string w;
        EXPECT_TRUE(WaitFor(
            [&] {
                ClickIn(conv, 593, 63);
                return WaitFor([&] { return !(w = WindowOfSize(1000, 580)).empty(); }, 10);
            },
            90))
            << "the merge window did not open; report: " << Report();
        return w;
    }
    // The first three strip tiles banded, New pack, OK.
    void PackFirstThree(const std::string& w) {
        const int x0 = 15 - 8, x1 = 15 + 77 * 2 + 37, y1 = kSyncBoxTop + 50;
        Xdo("mousemove --window " + w + " " + std::to_string(x0) + " " + std::to_string(kSyncBoxTop + 2) +
            " sleep 0.3 mousedown 1 sleep 0.2 mousemove --window " + w + " " + std::to_string((x0 + x1) / 2) + " " +
            std::to_string(y1 - 10) + " sleep 0.2 mousemove --window " + w + " " + std::to_string(x1) + " " +
            std::to_string(y1) + " sleep 0.2 mouseup 1");
        ClickIn(w, 85, kSyncBoxTop + 198 + 22);
        ClickIn(w, 745, 559);
        ASSERT_TRUE(WaitFor([&] { return WindowOfSize(1000, 580).empty(); }, 30)) << "OK did not close the window";
    }
    // A 3 s part: grey, white for the first tenth of every second (a
    // picture or more at any rate the join takes); a
    // 1 kHz beep of 50 ms at every second (ASound false: no sound track).
    // ASeconds: its length.
    std::string Part(const std::string& name, const std::string& size, int rate, bool ASound = true, int ASeconds = 3) {
        const std::string file = root + "/in/" + name;
        const std::string length = std::to_string(ASeconds);
        fs::copy_file(
            Fixture("prog_msync2_" + name,
                    "-f lavfi -i \"color=c=gray:size=" + size + ":rate=" + std::to_string(rate) + ":duration=" +
                        length + ",drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='lt(mod(t,1),0.1)'\" " +
                        (ASound ? Beeps(ASeconds) + " -c:v mpeg4 -q:v 2 -c:a aac -b:a 96k" : "-c:v mpeg4 -q:v 2")),
            file);
        return file;
    }
    static std::string Beeps(int seconds) {
        return "-f lavfi -i \"aevalsrc='if(lt(mod(t,1),0.05),0.8*sin(2*PI*1000*t),0)':s=44100:d=" +
               std::to_string(seconds) + "\"";
    }
    // Every picture's time and mean luma.
    static std::vector<std::pair<double, double>> Lumas(const std::string& file) {
        std::string out;
        testsupport::RunCommand("ffprobe -v error -f lavfi -i \"movie='" + file +
                                    "',signalstats\" -show_entries frame=pts_time:frame_tags=lavfi.signalstats.YAVG "
                                    "-of csv=p=0",
                                &out);
        std::vector<std::pair<double, double>> r;
        std::istringstream in(out);
        std::string line;
        while (std::getline(in, line)) {
            const size_t c = line.find(',');
            if (c == std::string::npos) continue;
            r.emplace_back(std::atof(line.c_str()), std::atof(line.c_str() + c + 1));
        }
        return r;
    }
    // The times the flashes start (a picture above 150 after one below).
    static std::vector<double> Flashes(const std::vector<std::pair<double, double>>& lumas) {
        std::vector<double> r;
        bool lit = false;
        for (const auto& [t, y] : lumas) {
            if (y > 150 && !lit) r.push_back(t);
            lit = y > 150;
        }
        return r;
    }
    // The times the beeps start: a loud sample after 0.3 s of quiet.
    static std::vector<double> BeepsIn(const std::string& file) {
        const std::string raw = file + ".pcm";
        testsupport::RunCommand("ffmpeg -v error -y -i '" + file + "' -map 0:a:0 -ac 1 -ar 48000 -f s16le '" + raw +
                                "'");
        const std::string pcm = testsupport::FileText(raw);
        fs::remove(raw);
        std::vector<double> r;
        int64_t lastLoud = -48000;
        for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
            int16_t v;
            std::memcpy(&v, pcm.data() + i, 2);
            const int64_t n = int64_t(i / 2);
            if (std::abs(int(v)) > 3000) {
                if (n - lastLoud > 48000 * 3 / 10) r.push_back(double(n) / 48000.0);
                lastLoud = n;
            }
        }
        return r;
    }
    static std::string Times(const std::vector<double>& ATimes) {
        std::string t;
        for (double v : ATimes)
            t += std::to_string(v) + " ";
        return t;
    }
    // One picture of the output.
    static double FrameOf(const std::string& file) {
        const std::string r = Probe(file, "stream=r_frame_rate -select_streams v:0");
        const size_t slash = r.find('/');
        const double num = std::atof(r.c_str()),
                     den = slash == std::string::npos ? 1 : std::atof(r.c_str() + slash + 1);
        return num > 0 && den > 0 ? den / num : 1.0 / 30;
    }
    static double Duration(const std::string& file) {
        try {
            return std::stod(Probe(file, "format=duration"));
        } catch (...) {
            return -1;
        }
    }
    // Start, the files added and packed, OK; the converter window ("" when
    // a step failed).
    std::string StartAndPack(const std::vector<std::string>& files) {
        const std::string conv = StartAndAddFiles(files, int(files.size()));
        if (conv.empty()) return "";
        const std::string w = OpenMerge(conv);
        if (w.empty()) return "";
        PackFirstThree(w);
        return testing::Test::HasFatalFailure() ? "" : conv;
    }
    std::string MergeAndRun(const std::vector<std::string>& files) {
        const std::string conv = StartAndPack(files);
        if (conv.empty() || !RunAndWaitForEnd(conv, 1, 300)) return "";
        const auto outs = Outputs();
        if (outs.size() == 1 && std::getenv("MERGE_SYNC_KEEP"))
            fs::copy_file(outs[0], std::string(std::getenv("MERGE_SYNC_KEEP")) + fs::path(outs[0]).filename().string(),
                          fs::copy_options::overwrite_existing);
        return outs.size() == 1 ? outs[0] : "";
    }
};

// 30, 25 and 24 pictures a second, three sizes (one of them 4:3).
TEST_F(ProgramMergeSyncXvfb, BeepsAndFlashesStayTogetherAtEveryJoin) {
    WriteConfig("/usr/bin/ffmpeg");
    const std::string out =
        MergeAndRun({Part("a30.mp4", "320x180", 30), Part("b25.mp4", "160x120", 25), Part("c24.mp4", "480x270", 24)});
    ASSERT_FALSE(out.empty()) << "no joined output; report: " << Report();
    const double frame = FrameOf(out);
    const std::vector<double> flashes = Flashes(Lumas(out)), beeps = BeepsIn(out);
    ASSERT_EQ(flashes.size(), 9u) << "a flash a second: " << Times(flashes);
    ASSERT_EQ(beeps.size(), 9u) << "a beep a second: " << Times(beeps);
    for (size_t k = 0; k < 9; ++k) {
        // The first second of every part starts at its join: within one
        // frame. Later seconds of a part whose rate was changed drift as
        // the ffmpeg tool's rate change lets them (up to two frames).
        const double tolerance = (k % 3 == 0 ? 1 : 2) * frame + 0.005;
        EXPECT_NEAR(beeps[k], flashes[k], tolerance) << "second " << k;
        EXPECT_NEAR(beeps[k], double(k), k / 3 * frame + 0.005) << "second " << k;
    }
    EXPECT_NEAR(Duration(out), 9.0, 3 * frame);
}

// A 3 s part without sound between two with it: silence for its length,
// and the last part's beeps start with its flashes (not late by the
// silence's rounding), the whole the sum of the parts.
TEST_F(ProgramMergeSyncXvfb, APartWithoutSoundKeepsTheNextJoinTogether) {
    WriteConfig("/usr/bin/ffmpeg");
    const std::string out = MergeAndRun(
        {Part("a30.mp4", "320x180", 30), Part("b25_silent.mp4", "160x120", 25, false), Part("c24.mp4", "480x270", 24)});
    ASSERT_FALSE(out.empty()) << "no joined output; report: " << Report();
    const double frame = FrameOf(out);
    const std::vector<double> flashes = Flashes(Lumas(out)), beeps = BeepsIn(out);
    ASSERT_EQ(flashes.size(), 9u) << "a flash a second: " << Times(flashes);
    ASSERT_EQ(beeps.size(), 6u) << "a beep a second of the parts with sound: " << Times(beeps);
    const size_t seconds[] = {0, 1, 2, 6, 7, 8};
    for (size_t k = 0; k < 6; ++k) {
        const size_t s = seconds[k];
        const double tolerance = (s % 3 == 0 ? 1 : 2) * frame + 0.005; // as above
        EXPECT_NEAR(beeps[k], flashes[s], tolerance) << "second " << s;
        EXPECT_NEAR(beeps[k], double(s), s / 3 * frame + 0.005) << "second " << s;
    }
    EXPECT_NEAR(Duration(out), 9.0, 3 * frame);
}

// A 2 s member with sound alone between two parts with pictures.
TEST_F(ProgramMergeSyncXvfb, AMemberWithoutAPictureIsBlackForItsLength) {
    WriteConfig("/usr/bin/ffmpeg");
    const std::string sound = root + "/in/b_sound.m4a";
    fs::copy_file(Fixture("prog_msync2_b_sound.m4a", Beeps(2) + " -c:a aac -b:a 96k"), sound);
    const std::string out = MergeAndRun({Part("a30.mp4", "320x180", 30), sound, Part("c24.mp4", "480x270", 24)});
    ASSERT_FALSE(out.empty()) << "no joined output; report: " << Report();
    const double frame = FrameOf(out);
    const auto lumas = Lumas(out);
    int black = 0, during = 0;
    for (const auto& [t, y] : lumas)
        if (t > 3.05 && t < 4.95) {
            ++during;
            black += y < 30 ? 1 : 0;
        }
    EXPECT_GT(during, int(1.8 / frame)) << "pictures through the sound-only member";
    EXPECT_EQ(black, during) << "the sound-only member is black, not the picture before it";
    const std::vector<double> flashes = Flashes(lumas), beeps = BeepsIn(out);
    ASSERT_EQ(flashes.size(), 6u) << Times(flashes);
    ASSERT_EQ(beeps.size(), 8u) << Times(beeps);
    const double expected[] = {0, 1, 2, 5, 6, 7};
    for (size_t k = 0; k < 6; ++k) {
        const double tolerance = (k % 3 == 0 ? 1 : 2) * frame + 0.005; // as above
        EXPECT_NEAR(flashes[k], expected[k], 3 * frame) << "flash " << k;
        EXPECT_NEAR(beeps[k < 3 ? k : k + 2], flashes[k], tolerance) << "flash " << k;
    }
    EXPECT_NEAR(beeps[3], 3.0, 2 * frame);
    EXPECT_NEAR(beeps[4], 4.0, 2 * frame);
    EXPECT_NEAR(Duration(out), 8.0, 3 * frame);
}

// A 30 s counter (every picture's colour is its frame number: red = (n
// mod 10) x 25, green = (n div 10) x 8) cut into 2-5 s and 10-12 s in the
// trim window, merged with a 3 s part: 8 s, the first clip's first picture
// first, the second clip's pictures after 3 s.
TEST_F(ProgramMergeSyncXvfb, ARowCutIntoClipsIsMergedAsItsClips) {
    WriteConfig("/usr/bin/ffmpeg");
    const std::string counter = root + "/in/counter.mp4";
    fs::copy_file(Fixture("prog_trim_counter.mp4",
                          "-f lavfi -i color=c=black:size=160x90:rate=10:duration=30,format=rgb24,"
                          "geq=r='mod(N\\,10)*25':g='trunc(N/10)*8':b=128,format=yuv420p "
                          "-c:v mpeg4 -q:v 2 -g 10"),
                  counter);
    const std::string other = Part("z30.mp4", "320x180", 30);
    const std::string conv = StartAndAddFiles({counter, other}, 2);
    ASSERT_FALSE(conv.empty());
    // The first row's clip icon; the trim window's edits and buttons (as
    // the trim test finds them).
    const std::string trim = ClickForWindow([&] { ClickIn(conv, 554 + 14, 83 + 132); }, 1001, 580, 90);
    ASSERT_FALSE(trim.empty()) << "the trim window did not open";
    const int editY = 372 + 15, start = 174 + 40, end = 330 + 40;
    const int trimX = 650 + 55, okX = 1001 - 2 * 130 - 40 + 65, okY = 580 - 46 + 17;
    auto type = [&](int x, const std::string& text) {
        ClickIn(trim, x, editY);
        Xdo("key --delay 60 ctrl+a BackSpace type --delay 80 '" + text + "'");
    };
    type(start, "00:00:02");
    type(end, "00:00:05");
    ClickIn(trim, trimX, editY);
    type(end, "00:00:12");
    type(start, "00:00:10");
    ClickIn(trim, trimX, editY);
    ClickIn(trim, okX, okY);
    ASSERT_TRUE(WaitFor([&] { return WindowOfSize(1001, 580).empty(); }, 30)) << "OK did not close the window";
    const std::string w = OpenMerge(conv);
    ASSERT_FALSE(w.empty());
    PackFirstThree(w); // the band over the first tiles takes both
    ASSERT_TRUE(RunAndWaitForEnd(conv, 1, 300)) << "no end window; outputs: " << Outputs().size();
    const auto outs = Outputs();
    ASSERT_EQ(outs.size(), 1u);
    EXPECT_NEAR(Duration(outs[0]), 8.0, 0.25) << "3 s and 2 s of clips and the 3 s part";
    // The counter's frame numbers at 0.5 s (the first clip: frame 25) and
    // at 3.5 s (the second: frame 105), read from the output's middle.
    auto frameAt = [&](double t) {
        const std::string raw = outs[0] + ".rgb";
        testsupport::RunCommand("ffmpeg -v error -y -ss " + std::to_string(t) + " -i '" + outs[0] +
                                "' -frames:v 1 -vf scale=160:90 -f rawvideo -pix_fmt rgb24 '" + raw + "'");
        const std::string px = testsupport::FileText(raw);
        fs::remove(raw);
        if (px.size() != 160u * 90u * 3u) return -1;
        double r = 0, g = 0;
        int n = 0;
        for (int y = 30; y < 60; y++)
            for (int x = 50; x < 110; x++, n++) {
                r += uint8_t(px[(size_t(y) * 160 + size_t(x)) * 3]);
                g += uint8_t(px[(size_t(y) * 160 + size_t(x)) * 3 + 1]);
            }
        return int(std::lround(r / n / 25)) + 10 * int(std::lround(g / n / 8));
    };
    EXPECT_NEAR(frameAt(0.5), 25, 2) << "the first clip starts at 2 s";
    EXPECT_NEAR(frameAt(3.5), 105, 2) << "the second clip starts at 10 s";
}

// The program killed (SIGKILL) while it joins the parts: the output folder
// holds the join's hidden work file, never a file under the final name.
// Started again, the same pack Run gives the final name itself (the work
// file is no output), the whole length, and nothing of the killed run is
// left: not its work file, not its silent track (the part without sound);
// a file of the merge folder the program did not make stays.
TEST_F(ProgramMergeSyncXvfb, AJoinKilledLeavesNoOutputAndTheNextRunMakesIt) {
    const std::string merge = root + "/merge/";
    fs::create_directories(merge);
    std::ofstream(root + "/home/.config/Movanta/config.ini")
        << "[Setup]\nh264_qsv=0\nLanguage=en\nOutputDIR=" << root << "/out\nTempMergeDIR=" << merge
        << "\nConsoleTool=/usr/bin/ffmpeg\n[ProFiles]\nDefault=id:201\n";
    const std::string foreign = merge + "temp7-1.wav";
    std::ofstream(foreign) << "not the program's";
    // Long parts: the join of 36 s of 640 x 360 takes seconds.
    const std::vector<std::string> parts = {Part("k_a.mp4", "640x360", 30, true, 12),
                                            Part("k_b_silent.mp4", "640x360", 25, false, 12),
                                            Part("k_c.mp4", "640x360", 24, true, 12)};
    const std::string out = root + "/out/Pack 1.mp4", work = root + "/out/.movanta-join-Pack 1.mp4";
    std::string conv = StartAndPack(parts);
    ASSERT_FALSE(conv.empty()) << "report: " << Report();
    ClickIn(conv, 978, 630); // Run
    ASSERT_TRUE(WaitFor([&] { return fs::exists(work) || fs::exists(out); }, 600))
        << "the join did not start; report: " << Report();
    Stop();
    ASSERT_FALSE(fs::exists(out)) << "the join ended before the kill: make the parts longer";
    EXPECT_TRUE(fs::exists(work));
    std::vector<std::string> killedTracks;
    for (const auto& e : fs::directory_iterator(merge)) {
        const std::string n = e.path().filename().string();
        if (n.rfind("temp", 0) == 0 && e.path() != fs::path(foreign)) killedTracks.push_back(e.path().string());
    }
    EXPECT_FALSE(killedTracks.empty()) << "no silent track of the killed run";
    conv = StartAndPack(parts);
    ASSERT_FALSE(conv.empty()) << "report: " << Report();
    ASSERT_TRUE(RunAndWaitForEnd(conv, 1, 600)) << "no end window; outputs: " << Outputs().size();
    EXPECT_EQ(Outputs(), std::vector<std::string>{out}) << "the final name alone, no work file";
    EXPECT_NEAR(Duration(out), 36.0, 0.3) << "the whole join";
    for (const std::string& t : killedTracks)
        EXPECT_FALSE(fs::exists(t)) << "the killed run's silent track is left: " << t;
    EXPECT_TRUE(fs::exists(foreign)) << "a file the program did not make was removed";
}

// sysfs takes no new file even from root: an output folder that exists
// and cannot be written.
TEST_F(ProgramMergeSyncXvfb, AnOutputFolderThatTakesNoFileStopsRunBeforeTheParts) {
    const std::string folder = "/sys/kernel";
    if (!fs::is_directory(folder) || std::ofstream(folder + "/movanta-probe"))
        GTEST_SKIP() << folder << " takes files here";
    std::ofstream(root + "/home/.config/Movanta/config.ini")
        << "[Setup]\nh264_qsv=0\nLanguage=en\nOutputDIR=" << folder << "\nTempMergeDIR=" << root
        << "/merge/\nConsoleTool=/usr/bin/ffmpeg\n[ProFiles]\nDefault=id:201\n";
    fs::create_directories(root + "/merge");
    const std::string conv = StartAndAddFiles({Part("a30.mp4", "320x180", 30), Part("c24.mp4", "480x270", 24)}, 2);
    ASSERT_FALSE(conv.empty());
    const std::string w = OpenMerge(conv);
    ASSERT_FALSE(w.empty());
    PackFirstThree(w);
    const size_t tips = Shown("Form_tip").size();
    ClickIn(conv, 978, 630); // Run
    ASSERT_TRUE(WaitFor([&] { return Shown("Form_tip").size() > tips; }, 60)) << "nothing said; " << Report();
    const std::string tip = Shown("Form_tip").back();
    EXPECT_NE(tip.find(folder), std::string::npos) << tip;
    EXPECT_NE(tip.find("Please choose another output folder"), std::string::npos) << tip;
    for (const auto& e : fs::directory_iterator(root + "/merge"))
        ADD_FAILURE() << "a part was made: " << e.path();
}

} // namespace
