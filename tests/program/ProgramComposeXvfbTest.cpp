// The picture edits composed through the real program under a virtual X
// screen (fixture: ProgramXvfbRun.h): a crop, a quarter turn, an effect
// region and a text watermark chosen in their windows, which show the
// source as it is; the output read back frame by frame with the ffmpeg
// tool and compared with the tool's own crop and turn of the source.
#include "tests/program/ProgramXvfbRun.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace composetest {

using programtest::Fixture;
namespace fs = std::filesystem;

// The weighted centre of an rgb24 picture's red pixels (the text) and how
// many are clearly red.
struct TComposeBlob {
    double X = 0, Y = 0;
    int Count = 0;
};

int ComposeRed(const uint8_t* p) {
    return std::max(0, int(p[0]) - int(std::max(p[1], p[2])) - 24);
}

TComposeBlob ComposeFind(const std::string& px, int stride, int x0, int y0, int x1, int y1,
                         int (*weight)(const uint8_t*)) {
    TComposeBlob b;
    double sx = 0, sy = 0, sw = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const size_t i = (size_t(y) * size_t(stride) + size_t(x)) * 3;
            if (i + 3 > px.size()) continue;
            const int w = weight(reinterpret_cast<const uint8_t*>(px.data() + i));
            if (w <= 0) continue;
            sx += double(w) * (x - x0);
            sy += double(w) * (y - y0);
            sw += w;
            if (w > 40) ++b.Count;
        }
    if (sw > 0) {
        b.X = sx / sw;
        b.Y = sy / sw;
    }
    return b;
}

class ProgramComposeXvfb : public programtest::TProgramXvfbRun {
protected:
    // The watermark window's preview box (503 x 294 at 248, 34).
    std::string Preview(const std::string& w) {
        Xdo("mousemove --window " + w + " 500 520 sleep 0.3");
        int left = 0, top = 0;
        const std::string px = Screen(w, left, top);
        std::string box;
        if (px.size() != 1280u * 1024u * 3u) return box;
        for (int y = 0; y < 294; ++y)
            box += px.substr((size_t(top + 34 + y) * 1280 + size_t(left + 248)) * 3, 503 * 3);
        return box;
    }
    void Drag(const std::string& w, int ax, int ay, int bx, int by) {
        const std::string m = "mousemove --window " + w + " ";
        Xdo(m + std::to_string(ax) + " " + std::to_string(ay) + " sleep 0.3 mousedown 1 sleep 0.2 " + m +
            std::to_string((ax + bx) / 2) + " " + std::to_string((ay + by) / 2) + " sleep 0.2 " + m +
            std::to_string(bx) + " " + std::to_string(by) + " sleep 0.2 mouseup 1 sleep 0.3");
    }
    static std::string Frame(const std::string& file, int index) {
        const std::string raw = file + ".frame.rgb";
        testsupport::RunCommand("ffmpeg -v error -y -i '" + file + "' -vf 'select=eq(n\\," + std::to_string(index) +
                                ")' -frames:v 1 -f rawvideo -pix_fmt rgb24 '" + raw + "'");
        std::string px = testsupport::FileText(raw);
        fs::remove(raw);
        return px;
    }
};

// The edits compose: a 4:3 crop, a quarter turn clockwise, "Pencilling" on
// the source's left half and a red text watermark placed in the
// watermark window (which shows the uncropped, unturned source) at source
// pixel (760, 430). The output is the 480 x 360 crop at (400, 180) turned:
// 360 x 480. In the first, a middle and the last frame the text's red
// centre is the preview's centre taken through the crop and the turn
// ((x, y) -> (360 - y, x) in crop pixels), and the effect covers the
// marked half's part of the crop, the top 240 rows, while the bottom rows
// are the tool's crop and transpose of the source.
TEST_F(ProgramComposeXvfb, CropTurnRegionAndWatermarkLandOnTheMarkedContent) {
    WriteConfig("/usr/bin/ffmpeg");
    const std::string clip = root + "/in/compose.mp4";
    fs::copy_file(Fixture("prog_compose_grid.mp4", "-f lavfi -i color=c=0x303030:size=1280x720:rate=10:duration=2,"
                                                   "drawgrid=w=40:h=40:t=4:c=white -c:v mpeg4 -q:v 2"),
                  clip);
    const std::string conv = StartAndAddFiles({clip}, 1);
    ASSERT_FALSE(conv.empty());
    const auto open = [&](int AIconLeft) {
        return ClickForWindow([&] { ClickIn(conv, AIconLeft + 14, 83 + 132); }, 1000, 580, 90);
    };
    const auto ok = [&](const std::string& w, int x, int y) {
        ClickIn(w, x, y);
        return WaitFor([&] { return WindowOfSize(1000, 580).empty(); }, 30);
    };
    // The crop: "Fixed ratio", the aspect list wheeled to "4:3", OK.
    std::string w = open(649);
    ASSERT_FALSE(w.empty()) << "the crop window did not open";
    ClickIn(w, 100, 476);
    ClickIn(w, 300, 476);
    Xdo("mousemove --window " + w + " 300 400 sleep 0.3 click --repeat 6 --delay 150 5");
    ClickIn(w, 290, 384);
    ASSERT_TRUE(ok(w, 745, 551));
    // A quarter turn clockwise.
    w = open(601);
    ASSERT_FALSE(w.empty()) << "the rotate window did not open";
    ClickIn(w, 230, 468);
    ASSERT_TRUE(ok(w, 745, 551));
    // "Pencilling" on the left half (the region's right edge to the middle).
    w = open(697);
    ASSERT_FALSE(w.empty()) << "the effects window did not open";
    Xdo("mousemove --window " + w + " 491 192 sleep 0.3 mousedown 1 sleep 0.2 mousemove --window " + w +
        " 400 192 sleep 0.2 mousemove --window " + w + " 300 192 sleep 0.2 mousemove --window " + w +
        " 247 192 sleep 0.2 mouseup 1");
    ClickIn(w, 48, 480);
    ASSERT_TRUE(ok(w, 755, 550));
    // The text watermark, dragged to source pixel (760, 430): the preview
    // shows the source at 503 / 1280 from top 5.
    w = open(745);
    ASSERT_FALSE(w.empty()) << "the watermark window did not open";
    ClickIn(w, 120, 120);
    Xdo("key --window " + w + " ctrl+a BackSpace");
    Xdo("type --delay 80 'AB'");
    ClickIn(w, 68, 212);
    const double fs = 503.0 / 1280;
    std::string box = Preview(w);
    ASSERT_EQ(box.size(), 503u * 294u * 3u);
    TComposeBlob text = ComposeFind(box, 503, 0, 0, 503, 294, ComposeRed);
    ASSERT_GT(text.Count, 10) << "no red text on the preview";
    Drag(w, 248 + int(text.X), 34 + int(text.Y), 248 + int(760 * fs), 34 + int(5 + 430 * fs));
    Xdo("mousemove --window " + w + " " + std::to_string(248 + 480) + " " + std::to_string(34 + 10) +
        " sleep 0.3 click 3 sleep 0.3");
    box = Preview(w);
    text = ComposeFind(box, 503, 0, 0, 503, 294, ComposeRed);
    ASSERT_GT(text.Count, 10);
    std::string output;
    ASSERT_NO_FATAL_FAILURE(OkAndRun(conv, w, 745, 548, output, 600));
    ASSERT_EQ(Probe(output, "stream=width,height"), "360,480\n");

    // The preview's centre in source, crop and output pixels.
    const double sx = (text.X + 0.5) / fs - 0.5, sy = (text.Y - 5 + 0.5) / fs - 0.5;
    const double ox = 360 - (sy - 180), oy = sx - 400;
    ASSERT_GT(ox, 20);
    ASSERT_GT(oy, 260) << "the text was placed in the marked half";
    // The reference: the tool's crop and turn of the source.
    const std::string ref = root + "/ref.nut";
    ASSERT_EQ(testsupport::RunCommand("ffmpeg -v error -y -i '" + clip +
                                      "' -vf crop=480:360:400:180,transpose=1 -c:v ffv1 '" + ref + "'"),
              0);
    for (int n : {0, 10, 19}) {
        SCOPED_TRACE("frame " + std::to_string(n));
        const std::string f = Frame(output, n), r = Frame(ref, n);
        ASSERT_EQ(f.size(), 360u * 480u * 3u);
        ASSERT_EQ(r.size(), f.size());
        const TComposeBlob ot = ComposeFind(f, 360, 0, 0, 360, 480, ComposeRed);
        ASSERT_GT(ot.Count, 30) << "no red text in the output";
        // One output pixel and one and a half preview pixels (1280 / 503
        // source pixels each), as for a watermark without edits.
        const double tol = 1 + 1.5 * (1280.0 / 503);
        EXPECT_NEAR(ot.X, ox, tol);
        EXPECT_NEAR(ot.Y, oy, tol);
        // Mean channel difference to the reference in x0..x1, y0..y1, the
        // text's neighbourhood left out.
        const auto diff = [&](int x0, int x1, int y0, int y1) {
            double sum = 0;
            int count = 0;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) {
                    if (std::abs(x - ot.X) < 90 && std::abs(y - ot.Y) < 90) continue;
                    for (int k = 0; k < 3; ++k, ++count) {
                        const size_t i = (size_t(y) * 360 + size_t(x)) * 3 + size_t(k);
                        sum += std::abs(int(uint8_t(f[i])) - int(uint8_t(r[i])));
                    }
                }
            return count ? sum / count : 0.0;
        };
        // The marked half's part is the top 240 rows, across the width (the
        // region fitted to the output frame would be its left half); 16
        // rows spared at its edge, which the effects window's drag places
        // within a few source pixels of the middle.
        const double topLeft = diff(0, 176, 0, 224), topRight = diff(184, 360, 0, 224);
        const double bottomLeft = diff(0, 176, 256, 480), bottomRight = diff(184, 360, 256, 480);
        std::fprintf(stderr, "frame %d: effect %.2f %.2f, source %.2f %.2f; text at %.2f, %.2f (preview %.2f, %.2f)\n",
                     n, topLeft, topRight, bottomLeft, bottomRight, ot.X, ot.Y, ox, oy);
        EXPECT_GT(topLeft, 20) << "the marked part has the effect";
        EXPECT_GT(topRight, 20) << "the marked part has the effect";
        // The encoder's error on the sharp grid: about 6 levels.
        EXPECT_LT(bottomLeft, 10) << "the rest is the source's";
        EXPECT_LT(bottomRight, 10) << "the rest is the source's";
    }
    EXPECT_EQ(kill(pid, 0), 0) << "the program is still running";
}

} // namespace composetest
