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

#include <chrono>
#include <cmath>
#include <functional>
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
    double Weight = 0;                                          // the sum of the weights
    int Left = 1 << 30, Top = 1 << 30, Right = -1, Bottom = -1; // the strong pixels' bounds
};

// A part of a picture left out of a search (empty: none).
struct TRegion {
    int Left = 0, Top = 0, Right = -1, Bottom = -1;
    bool Holds(int x, int y) const { return x >= Left && x <= Right && y >= Top && y <= Bottom; }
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

TBlob Find(const std::string& px, int stride, int x0, int y0, int x1, int y1, int (*weight)(const uint8_t*),
           TRegion AOutside = {}) {
    TBlob b;
    double sx = 0, sy = 0, sw = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            if (AOutside.Holds(x, y)) continue;
            const size_t i = (size_t(y) * size_t(stride) + size_t(x)) * 3;
            if (i + 3 > px.size()) continue;
            const auto* p = reinterpret_cast<const uint8_t*>(px.data() + i);
            const int w = weight(p);
            if (w <= 0) continue;
            sx += double(w) * (x - x0);
            sy += double(w) * (y - y0);
            sw += w;
            if (w > 40) {
                ++b.Count;
                b.Left = std::min(b.Left, x), b.Top = std::min(b.Top, y);
                b.Right = std::max(b.Right, x), b.Bottom = std::max(b.Bottom, y);
            }
            b.Brightest = std::max(b.Brightest, int(std::min({p[0], p[1], p[2]})));
        }
    b.Weight = sw;
    if (sw > 0) {
        b.X = sx / sw;
        b.Y = sy / sw;
    }
    return b;
}

// What a step left on the preview (in the log, to follow a failed run).
void Note(const char* AStep, const TBlob& APicture, const TBlob& AText) {
    std::fprintf(stderr, "%s: picture at %.1f, %.1f (%d pixels, weight %.0f); text at %.1f, %.1f (%d pixels)\n", AStep,
                 APicture.X, APicture.Y, APicture.Count, APicture.Weight, AText.X, AText.Y, AText.Count);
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
    // The settled preview once it shows what an action should have done
    // (ADone), or the last one after ASeconds: on a loaded machine the
    // window can take a drag seconds after it was made, and a preview that
    // has not changed yet is as still as one that never will.
    std::string SettledWhen(const std::string& w, const std::function<bool(const std::string&)>& ADone,
                            int ASeconds = 30) {
        std::string box = Settled(w);
        for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(ASeconds);
             !ADone(box) && std::chrono::steady_clock::now() < end;)
            box = Settled(w);
        return box;
    }
    // Drags the blob of AWeight (found outside AOutside) so that its centre
    // comes to (AX, AY) of the preview (which selects it), and the settled
    // preview after it. The press is on one of its strong pixels outside
    // AOutside nearest its centre (a press on another watermark's box would
    // take that one). A drag the window did not take is made again, at most
    // three times in all, from where the blob is then; one taken late is
    // waited for, never made twice (a second drag of a moved picture would
    // move it again).
    std::string DragBlobTo(const std::string& w, int (*AWeight)(const uint8_t*), int AX, int AY,
                           TRegion AOutside = {}) {
        const auto find = [&](const std::string& b) { return Find(b, 503, 0, 0, 503, 294, AWeight, AOutside); };
        const auto there = [&](const TBlob& b) {
            return b.Count > 30 && std::abs(b.X - AX) < 12 && std::abs(b.Y - AY) < 12;
        };
        std::string box = Settled(w);
        for (int attempt = 0; attempt < 3; ++attempt) {
            const TBlob from = find(box);
            int px = int(std::lround(from.X)), py = int(std::lround(from.Y));
            double best = 1e18;
            for (int y = from.Top; y <= from.Bottom; ++y)
                for (int x = from.Left; x <= from.Right; ++x) {
                    const size_t i = (size_t(y) * 503 + size_t(x)) * 3;
                    if (AOutside.Holds(x, y) || i + 3 > box.size() ||
                        AWeight(reinterpret_cast<const uint8_t*>(box.data() + i)) <= 40)
                        continue;
                    const double d = (x - from.X) * (x - from.X) + (y - from.Y) * (y - from.Y);
                    if (d < best) best = d, px = x, py = y;
                }
            Drag(w, 248 + px, 34 + py, 248 + AX + px - int(std::lround(from.X)),
                 34 + AY + py - int(std::lround(from.Y)));
            box = SettledWhen(w, [&](const std::string& b) { return there(find(b)); });
            const TBlob now = find(box);
            if (there(now)) break;
            std::fprintf(stderr, "drag %d not taken: blob at %.1f, %.1f\n", attempt + 1, now.X, now.Y);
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

        // Where the two landed (at random inside the picture). The text's
        // box with its handles (light, as the picture is) is left out of the
        // search for the picture and of where it is taken.
        std::string box = Settled(wm);
        ASSERT_EQ(box.size(), 503u * 294u * 3u);
        TBlob text = Find(box, 503, 0, 0, 503, 294, Red);
        ASSERT_GT(text.Count, 30) << "no red text on the preview";
        const auto around = [](const TBlob& b) {
            return TRegion{b.Left - 24, b.Top - 24, b.Right + 24, b.Bottom + 24};
        };
        TRegion textBox = around(text);
        TBlob pic = Find(box, 503, 0, 0, 503, 294, Light, textBox);
        Note("added", pic, text);
        const auto overlaps = [](const TRegion& a, const TRegion& b) {
            return a.Left <= b.Right && b.Left <= a.Right && a.Top <= b.Bottom && b.Top <= a.Bottom;
        };
        // Where the picture may be: what shows of it, and the text's box
        // when a part of it may lie under the text.
        TRegion picSpan{pic.Left, pic.Top, pic.Right, pic.Bottom};
        if (pic.Count < 200 || overlaps({pic.Left - 1, pic.Top - 1, pic.Right + 1, pic.Bottom + 1}, textBox))
            picSpan = {std::min(pic.Left, textBox.Left), std::min(pic.Top, textBox.Top),
                       std::max(pic.Right, textBox.Right), std::max(pic.Bottom, textBox.Bottom)};
        // The text (on top) to the lower middle, or to the upper right when
        // the picture is down there; the picture later to the upper left.
        const int halfW = (text.Right - text.Left) / 2 + 24, halfH = (text.Bottom - text.Top) / 2 + 24;
        int textX = AFitLeft + AFitWidth / 2 - 30, textY = AFitTop + AFitHeight - 30;
        if (overlaps(picSpan, {textX - halfW, textY - halfH, textX + halfW, textY + halfH}))
            textX = AFitLeft + AFitWidth - 130, textY = AFitTop + 30;
        box = DragBlobTo(wm, Red, textX, textY);
        text = Find(box, 503, 0, 0, 503, 294, Red);
        textBox = around(text);
        Note("text moved", Find(box, 503, 0, 0, 503, 294, Light, textBox), text);
        ASSERT_GT(Find(box, 503, 0, 0, 503, 294, Light, textBox).Count, 200) << "the picture is under the text";
        // A right click deselects it (a click elsewhere would keep it).
        Xdo("mousemove --window " + wm + " " + std::to_string(248 + 480) + " " + std::to_string(34 + 10) +
            " sleep 0.3 click 3 sleep 0.3");
        const int picX = AFitLeft + 70, picY = AFitTop + 60;
        box = DragBlobTo(wm, Light, picX, picY, textBox);
        const double fullStrength = Find(box, 503, 0, 0, 503, 294, Light).Weight;
        Note("picture moved", Find(box, 503, 0, 0, 503, 294, Light), Find(box, 503, 0, 0, 503, 294, Red));
        // Selected: half opacity with its slider (69 of its 137 pixels; the
        // same place again until the preview's picture has lost a good part
        // of its light), a turn by a drag around it (outside its box: 0 to
        // 30 degrees).
        for (int attempt = 0; attempt < 3; ++attempt) {
            Drag(wm, 769 + 10, 220 + 10, 769 + 10 + 69, 220 + 10);
            box = SettledWhen(wm, [&](const std::string& b) {
                return Find(b, 503, 0, 0, 503, 294, Light).Weight < 0.75 * fullStrength;
            });
            // Made again only if nothing faded (the thumb never moved: a
            // press at its first place would miss a thumb that did).
            if (Find(box, 503, 0, 0, 503, 294, Light).Weight < 0.97 * fullStrength) break;
        }
        pic = Find(box, 503, 0, 0, 503, 294, Light);
        Note("picture faded", pic, Find(box, 503, 0, 0, 503, 294, Red));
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
        Note("picture turned", pic, text);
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
