// The watermark window through the real program under a virtual X screen
// (fixture: ProgramXvfbRun.h): a generated clip is added to the converter,
// the row's watermark icon opens the window, a preset picture is added
// through the add-picture menu and the preset picker, a Japanese text in
// red through the memo and "Add text"; both are moved with the mouse, the
// picture turned by a drag around it and faded to 50 % with its slider;
// OK, Run. In the first, a middle and the last output frame, read back with
// the ffmpeg tool, the picture's light pixels and the text's red pixels lie
// where the preview showed them (their centres compared in frame pixels,
// the preview's mapped through the fit of the frame into the preview box),
// and the picture blends at about half its strength. Once for a 1280 x 720
// source (the preview filled but for thin bars) and once for a 1920 x 800
// one (letterboxed).
#include "tests/program/ProgramXvfbRun.h"

#include <cmath>
#include <cstdio>

namespace {

using programtest::Fixture;
namespace fs = std::filesystem;

// The centre of the pixels of a class in an rgb24 picture (its region
// x0..x1, y0..y1), and how many there are.
struct TBlob {
    double X = 0, Y = 0;
    int Count = 0;
    int Brightest = 0;
    double Weight = 0; // the sum of the weights
};

// How much a pixel is of the picture (light over the dark ground) or of the
// text (red): weights that add up the same at any scale, so that the
// centres of the small preview and of the frame compare (thresholds would
// drop thin strokes of the small picture and shift its centre).
int Light(const uint8_t* p) {
    return std::max(0, int(std::min({p[0], p[1], p[2]})) - 0x30);
}
int Red(const uint8_t* p) {
    return std::max(0, int(p[0]) - int(std::max(p[1], p[2])) - 24);
}

TBlob Find(const std::string& px, int stride, int x0, int y0, int x1, int y1, int (*weight)(const uint8_t*)) {
    TBlob b;
    double sx = 0, sy = 0, sw = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const size_t i = (size_t(y) * size_t(stride) + size_t(x)) * 3;
            if (i + 3 > px.size()) continue;
            const auto* p = reinterpret_cast<const uint8_t*>(px.data() + i);
            const int w = weight(p);
            if (w <= 0) continue;
            sx += double(w) * (x - x0);
            sy += double(w) * (y - y0);
            sw += w;
            if (w > 40) ++b.Count;
            b.Brightest = std::max(b.Brightest, int(std::min({p[0], p[1], p[2]})));
        }
    b.Weight = sw;
    if (sw > 0) {
        b.X = sx / sw;
        b.Y = sy / sw;
    }
    return b;
}

class ProgramWatermarkXvfb : public programtest::TProgramXvfbRun {
protected:
    // The preview box's pixels (503 x 294 at 248, 34 of the window).
    std::string Preview(const std::string& w) {
        // The pointer away from the preview (its arrow is light too).
        Xdo("mousemove --window " + w + " 500 520 sleep 0.3");
        int left = 0, top = 0;
        const std::string px = Screen(w, left, top);
        std::string box;
        if (px.size() != 1280u * 1024u * 3u) return box;
        for (int y = 0; y < 294; ++y)
            box += px.substr((size_t(top + 34 + y) * 1280 + size_t(left + 248)) * 3, 503 * 3);
        return box;
    }
    // A left drag in the window from a to b (one move in between, then b).
    void Drag(const std::string& w, int ax, int ay, int bx, int by) {
        const std::string m = "mousemove --window " + w + " ";
        Xdo(m + std::to_string(ax) + " " + std::to_string(ay) + " sleep 0.3 mousedown 1 sleep 0.2 " + m +
            std::to_string((ax + bx) / 2) + " " + std::to_string((ay + by) / 2) + " sleep 0.2 " + m +
            std::to_string(bx) + " " + std::to_string(by) + " sleep 0.2 mouseup 1 sleep 0.3");
    }
    // The preview once it has settled (two grabs alike, or the last of a
    // few).
    std::string Settled(const std::string& w) {
        std::string box = Preview(w);
        for (int i = 0; i < 8; ++i) {
            const std::string again = Preview(w);
            if (again == box) break;
            box = again;
        }
        return box;
    }
    // Drags the blob of AWeight from AFrom to (AX, AY) of the preview
    // (which selects it); on a loaded machine a drag can come before the
    // window has taken what came before it, so the drag is made again (at
    // most three times in all) until the blob lies within 12 pixels of its
    // place. The settled preview after it.
    std::string DragBlobTo(const std::string& w, int (*AWeight)(const uint8_t*), TBlob AFrom, int AX, int AY) {
        std::string box;
        for (int attempt = 0; attempt < 3; ++attempt) {
            Drag(w, 248 + int(AFrom.X), 34 + int(AFrom.Y), 248 + AX, 34 + AY);
            box = Settled(w);
            AFrom = Find(box, 503, 0, 0, 503, 294, AWeight);
            if (AFrom.Count > 30 && std::abs(AFrom.X - AX) < 12 && std::abs(AFrom.Y - AY) < 12) break;
        }
        return box;
    }
    // A frame of the output as rgb24.
    static std::string Frame(const std::string& file, int index) {
        const std::string raw = file + ".frame.rgb";
        testsupport::RunCommand("ffmpeg -v error -y -i '" + file + "' -vf 'select=eq(n\\," + std::to_string(index) +
                                ")' -frames:v 1 -f rawvideo -pix_fmt rgb24 '" + raw + "'");
        std::string px = testsupport::FileText(raw);
        fs::remove(raw);
        return px;
    }

    // The whole flow for a W x H source; AFitLeft/Top and AFitWidth/Height:
    // the fit of the frame in the preview box.
    void Flow(int W, int H, int AFitLeft, int AFitTop, int AFitWidth, int AFitHeight) {
        WriteConfig("/usr/bin/ffmpeg");
        const std::string name = "wm_" + std::to_string(W) + "x" + std::to_string(H) + ".mp4";
        const std::string clip = root + "/in/" + name;
        fs::copy_file(Fixture("prog_" + name, "-f lavfi -i color=c=0x202020:size=" + std::to_string(W) + "x" +
                                                  std::to_string(H) + ":rate=10:duration=2 -c:v mpeg4 -q:v 2"),
                      clip);
        const std::string conv = StartAndAddFiles({clip}, 1);
        ASSERT_FALSE(conv.empty());
        const std::string wm = ClickForWindow([&] { ClickIn(conv, 745 + 14, 83 + 132); }, 1000, 580, 90);
        ASSERT_FALSE(wm.empty()) << "the watermark window did not open";

        // The add-picture menu, its second entry, the picker's first preset.
        std::string picker;
        ASSERT_TRUE(WaitFor(
            [&] {
                ClickIn(wm, 926, 84);
                ClickIn(wm, 880, 148);
                return WaitFor([&] { return !(picker = WindowOfSize(331, 426)).empty(); }, 5);
            },
            60))
            << "the preset picker did not open";
        ClickIn(picker, 40, 40);
        ASSERT_TRUE(WaitFor([&] { return WindowOfSize(331, 426).empty(); }, 20)) << "the picker did not close";
        // The text: the memo's text replaced, then "Add text" (red is the
        // text settings' first colour).
        ClickIn(wm, 120, 120);
        Xdo("key --window " + wm + " ctrl+a BackSpace");
        Xdo("type --delay 80 '日本語テキスト'");
        ClickIn(wm, 68, 212);

        // Where the two landed (at random inside the picture).
        std::string box = Settled(wm);
        ASSERT_EQ(box.size(), 503u * 294u * 3u);
        TBlob pic = Find(box, 503, 0, 0, 503, 294, Light), text = Find(box, 503, 0, 0, 503, 294, Red);
        ASSERT_GT(pic.Count, 30) << "no picture watermark on the preview";
        ASSERT_GT(text.Count, 30) << "no red text on the preview";
        // The text (on top) to the lower part, the picture to the upper left.
        const int textX = AFitLeft + AFitWidth / 2 - 30, textY = AFitTop + AFitHeight - 30;
        box = DragBlobTo(wm, Red, text, textX, textY);
        pic = Find(box, 503, 0, 0, 503, 294, Light);
        // A right click deselects it (a click elsewhere would keep it).
        Xdo("mousemove --window " + wm + " " + std::to_string(248 + 480) + " " + std::to_string(34 + 10) +
            " sleep 0.3 click 3 sleep 0.3");
        const int picX = AFitLeft + 70, picY = AFitTop + 60;
        box = DragBlobTo(wm, Light, pic, picX, picY);
        const double fullStrength = Find(box, 503, 0, 0, 503, 294, Light).Weight;
        // Selected: half opacity with its slider (69 of its 137 pixels; the
        // same place again until the preview's picture has lost a good part
        // of its light), a turn by a drag around it (outside its box: 0 to
        // 30 degrees).
        for (int attempt = 0; attempt < 3; ++attempt) {
            Drag(wm, 769 + 10, 220 + 10, 769 + 10 + 69, 220 + 10);
            box = Settled(wm);
            if (Find(box, 503, 0, 0, 503, 294, Light).Weight < 0.75 * fullStrength) break;
        }
        pic = Find(box, 503, 0, 0, 503, 294, Light);
        const int cx = 248 + int(std::lround(pic.X)), cy = 34 + int(std::lround(pic.Y));
        Xdo("mousemove --window " + wm + " " + std::to_string(cx + 100) + " " + std::to_string(cy) +
            " sleep 0.3 mousedown 1 sleep 0.2 mousemove --window " + wm + " " + std::to_string(cx + 87) + " " +
            std::to_string(cy + 50) + " sleep 0.2 mouseup 1 sleep 0.3");
        // A right click deselects (no selection frame in the picture).
        Xdo("mousemove --window " + wm + " " + std::to_string(248 + 480) + " " + std::to_string(34 + 10) +
            " sleep 0.3 click 3 sleep 0.3");
        box = Settled(wm);
        pic = Find(box, 503, 0, 0, 503, 294, Light);
        text = Find(box, 503, 0, 0, 503, 294, Red);
        ASSERT_GT(pic.Count, 30);
        ASSERT_GT(text.Count, 30);
        EXPECT_LT(std::abs(text.X - textX), 40) << "the text was moved";
        EXPECT_LT(std::abs(pic.Y - picY), 40) << "the picture was moved";

        std::string output;
        ASSERT_NO_FATAL_FAILURE(OkAndRun(conv, wm, 745, 548, output, 600));
        ASSERT_EQ(Probe(output, "stream=width,height"), std::to_string(W) + "," + std::to_string(H) + "\n");
        const double sx = double(W) / AFitWidth, sy = double(H) / AFitHeight;
        // The preview's centres in frame pixels (pixel centres mapped).
        const double picFX = (pic.X + 0.5) * sx - 0.5, picFY = (pic.Y - AFitTop + 0.5) * sy - 0.5;
        const double textFX = (text.X + 0.5) * sx - 0.5, textFY = (text.Y - AFitTop + 0.5) * sy - 0.5;
        for (int n : {0, 10, 19}) {
            const std::string f = Frame(output, n);
            ASSERT_EQ(f.size(), size_t(W) * size_t(H) * 3) << "frame " << n;
            const TBlob op = Find(f, W, 0, 0, W, H, Light), ot = Find(f, W, 0, 0, W, H, Red);
            ASSERT_GT(op.Count, 100) << "frame " << n << ": no picture";
            ASSERT_GT(ot.Count, 100) << "frame " << n << ": no red text";
            std::fprintf(
                stderr,
                "frame %d: picture at %.2f, %.2f (preview %.2f, %.2f); text at %.2f, %.2f (preview %.2f, %.2f)\n", n,
                op.X, op.Y, picFX, picFY, ot.X, ot.Y, textFX, textFY);
            // One output pixel, and one preview pixel (W / AFitWidth frame
            // pixels) for the centres: the preview's smaller picture sorts
            // its soft edges into light, red or neither a little
            // differently.
            const double tol = 1 + sx;
            EXPECT_NEAR(op.X, picFX, tol) << "frame " << n;
            EXPECT_NEAR(op.Y, picFY, tol) << "frame " << n;
            // The text's thin strokes are a pixel or less wide in the
            // preview: half a preview pixel more for its centre.
            EXPECT_NEAR(ot.X, textFX, tol + 0.5 * sx) << "frame " << n;
            EXPECT_NEAR(ot.Y, textFY, tol + 0.5 * sx) << "frame " << n;
            // White at half strength over the 0x20 ground: about 0x90.
            EXPECT_NEAR(op.Brightest, (255 + 0x20) / 2, 20) << "frame " << n;
        }
        EXPECT_EQ(kill(pid, 0), 0) << "the program is still running";
    }
};

// 1280 x 720 in the 503 x 294 box: 503 x 283 at top 5.
TEST_F(ProgramWatermarkXvfb, PictureAndJapaneseTextOnA720pClip) {
    Flow(1280, 720, 0, 5, 503, 283);
}

// 1920 x 800: 503 x 210 at top 42 (bars of 42 above and below).
TEST_F(ProgramWatermarkXvfb, PictureAndJapaneseTextOnALetterboxedClip) {
    Flow(1920, 800, 0, 42, 503, 210);
}

} // namespace
