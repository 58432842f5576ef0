// What a conversion draws into its output frames for an item, through the
// program's conversion drawing on the encoder component's two output hooks
// (the same calls the program's hooks make): tiny lavfi clips converted
// losslessly, the output frames read back with the ffmpeg tool.
//   - Colour amounts drawn on the encoder's planes agree with the effects
//     renderer on the same decoded frame (whole picture and a region, 4:2:0
//     and 4:4:4; an RGB output keeps the bitmap path and agrees too).
//   - Watermarks (a picture at 50 % turned 30 degrees, a red text) land where
//     the preview fit puts them on a 1280 x 720 and a 1920 x 800 frame, blend
//     at about half, and agree with the watermark's own Draw on the decoded
//     frame, on the first (bitmap), middle and last (planes) frames.
//   - Two tasks at once with different watermarks give each its run's frames.
#include "editing/core/BitmapEffects.h"
#include "editing/core/ConversionDrawing.h"
#include "editing/core/EffectRenderer.h"
#include "editing/core/MyWatermark.h"
#include "engine/FFUtils.h"
#include "engine/MyUtils.h"
#include "platform/FPU.h"
#include "platform/MainThread.h"
#include "shell/model/MyType.h"
#include "tests/editing/EncoderRuns.h"
#include "tests/platform_qt/QtTestEnv.h"
#include "tests/support/FFTestEnv.h"
#include "tests/support/FrameNodes.h"
#include "tests/support/MediaFixture.h"
#include "transcoder/FFEncode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

using namespace editing;

namespace {

struct TCdTask {
    const TDVDItem* Item;
    std::string Output;
    std::string Codec; // output options, e.g. "-c:v ffv1 -pix_fmt yuv420p"
};

// Converts ASource once per task, all at once, with the tasks' items drawn
// by ADrawing on both output hooks; the error texts ("" for a task that
// finished) and, per task, the number of bitmap hook calls.
std::vector<std::string> CdRun(const std::string& ASource, const std::vector<TCdTask>& ATasks,
                               TConversionDrawing& ADrawing, std::vector<int>* ABitmapCalls = nullptr) {
    const int together = int(ATasks.size());
    std::vector<int> calls(ATasks.size(), 0);
    TEventOptions hooks;
    hooks.VideoOutputHook = true;
    hooks.FrameOutputHook = true;
    std::vector<std::string> tails;
    for (const TCdTask& t : ATasks)
        tails.push_back(t.Codec + " -threads 1 " + QuoteArg(t.Output));
    const std::vector<std::string> errors = edtest::ConvertAtOnce(
        ASource, tails, hooks,
        [&](TZOVudodir& enc) {
            enc.SetOnOutputVideoHook([&](TObject*, PHookInfo hook) {
                if (!hook || hook->TaskIndex < 0 || hook->TaskIndex >= together) return;
                calls[size_t(hook->TaskIndex)]++;
                DrawIntoHookBitmap(ADrawing, *ATasks[size_t(hook->TaskIndex)].Item, *hook, false);
            });
            enc.SetOnOutputFrameHook([&](TObject*, PFrameHookInfo hook) {
                if (hook && hook->TaskIndex >= 0 && hook->TaskIndex < together)
                    DrawIntoHookPicture(ADrawing, *ATasks[size_t(hook->TaskIndex)].Item, *hook);
            });
        },
        // As the program's end of a task does.
        [&](int ATask) { ADrawing.EndTask(ATask); });
    if (ABitmapCalls) *ABitmapCalls = calls;
    return errors;
}

// The file's frames as 24-bit pictures, decoded by the ffmpeg tool.
std::vector<std::unique_ptr<plat::TBitmap>> CdFrames(const std::string& AFile, int AWidth, int AHeight) {
    std::vector<std::unique_ptr<plat::TBitmap>> frames;
    const std::string dir = testsupport::MakeTempDir("cd-frames");
    std::string log;
    const int rc = testsupport::RunCommand("ffmpeg -nostdin -v error -y -i " + QuoteArg(AFile) +
                                               " -f rawvideo -pix_fmt bgr24 " + QuoteArg(dir + "f.bgr"),
                                           &log);
    EXPECT_EQ(rc, 0) << log;
    std::ifstream in(dir + "f.bgr", std::ios::binary | std::ios::ate);
    std::string bytes(size_t(std::max<std::streamoff>(in.tellg(), 0)), '\0');
    in.seekg(0);
    in.read(bytes.data(), std::streamsize(bytes.size()));
    const size_t size = size_t(AWidth) * size_t(AHeight) * 3;
    for (size_t at = 0; size && at + size <= bytes.size(); at += size) {
        auto b = std::make_unique<plat::TBitmap>(AWidth, AHeight, plat::pf24bit);
        for (int y = 0; y < AHeight; ++y)
            std::memcpy(b->ScanLine(y), bytes.data() + at + size_t(y) * size_t(AWidth) * 3, size_t(AWidth) * 3);
        frames.push_back(std::move(b));
    }
    std::filesystem::remove_all(dir);
    return frames;
}

struct TCdRgb {
    int R, G, B;
};
TCdRgb CdAt(const plat::TBitmap& b, int x, int y) {
    const uint8_t* p = b.ScanLine(y) + x * 3;
    return {p[2], p[1], p[0]};
}

// Channel differences of two pictures inside a rectangle: the mean and the
// share of values more than 10 apart.
struct TCdDiff {
    double Mean = 0, Over10 = 0;
};
TCdDiff CdCompare(const plat::TBitmap& a, const plat::TBitmap& b, int l, int t, int r, int bt) {
    int64_t sum = 0, over = 0, n = 0;
    for (int y = t; y < bt; ++y) {
        const uint8_t* p = a.ScanLine(y);
        const uint8_t* q = b.ScanLine(y);
        for (int x = l * 3; x < r * 3; ++x, ++n) {
            const int d = std::abs(int(p[x]) - int(q[x]));
            sum += d;
            over += d > 10;
        }
    }
    return n ? TCdDiff{double(sum) / double(n), double(over) / double(n)} : TCdDiff{};
}

void CdSetEffect(TDVDItem& item, double bx1, double by1, double bx2, double by2) {
    item.Effect = true;
    item.light = 30;
    item.Contrast = 40;
    item.Saturation = 50;
    item.bx1 = float(bx1), item.by1 = float(by1), item.bx2 = float(bx2), item.by2 = float(by2);
}

} // namespace

TEST(ConversionDrawing, ColourAmountsAgreeWithTheRendererInEachPath) {
    ASSERT_TRUE(testsupport::LoadFFmpeg());
    BitmapEffects::BitmapEffectsStartup();
    // Mid-tone colours (the test picture at lower contrast and saturation),
    // so that the renderer's clipping between its steps stays out of the
    // comparison: the plane path clips once, at the end.
    const std::string lavfi = "-f lavfi -i testsrc2=size=64x48:rate=10:duration=0.5,eq=contrast=0.6:saturation=0.6 ";
    struct TRow {
        const char* Name;
        const char* Format; // the source's and the output's
        const char* Codec;
        double X1, Y1, X2, Y2; // the effect region
        bool Planes;           // drawn on the encoder's planes after the first frame
    } rows[] = {
        {"yuv420p whole", "yuv420p", "-c:v ffv1 -pix_fmt yuv420p", 0, 0, 1, 1, true},
        {"yuv420p region, odd edges", "yuv420p", "-c:v ffv1 -pix_fmt yuv420p", 0.3, 0.25, 0.7, 1, true},
        // Frame numbers count the encoder's packets: several frames share
        // one while it holds frames back (B-frames).
        {"yuv420p whole, an encoder that holds frames back", "yuv420p",
         "-c:v libx264 -preset medium -bf 3 -qp 0 -pix_fmt yuv420p", 0, 0, 1, 1, true},
        {"yuv444p whole", "yuv444p", "-c:v ffv1 -pix_fmt yuv444p", 0, 0, 1, 1, true},
        {"yuv444p region", "yuv444p", "-c:v ffv1 -pix_fmt yuv444p", 0.25, 0, 0.75, 0.5, true},
        {"rgb24 region (bitmap path)", "yuv444p", "-c:v png -pix_fmt rgb24", 0, 0.25, 0.5, 1, false},
    };
    const std::string dir = testsupport::MakeTempDir("cd-colour");
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        const std::string source = testsupport::MakeFixture(std::string("cd-colour-") + row.Format + ".nut",
                                                            lavfi + "-pix_fmt " + row.Format + " -c:v ffv1");
        ASSERT_FALSE(source.empty());
        TDVDItem item;
        CdSetEffect(item, row.X1, row.Y1, row.X2, row.Y2);
        TConversionDrawing drawing;
        std::vector<int> calls;
        const std::string out = dir + "out.nut";
        for (const std::string& e : CdRun(source, {{&item, out, row.Codec}}, drawing, &calls))
            ASSERT_EQ(e, "");
        const auto src = CdFrames(source, 64, 48), got = CdFrames(out, 64, 48);
        ASSERT_EQ(src.size(), 5u);
        ASSERT_EQ(got.size(), 5u);
        if (row.Planes)
            EXPECT_LE(calls[0], 2) << "the bitmap hook stops once the planes take over";
        else
            EXPECT_EQ(calls[0], 5);
        const int l = plat::RoundHalfEven32(64 * row.X1), t = plat::RoundHalfEven32(48 * row.Y1);
        const int r = plat::RoundHalfEven32(64 * row.X2), b = plat::RoundHalfEven32(48 * row.Y2);
        for (size_t f = 0; f < got.size(); ++f) {
            SCOPED_TRACE("frame " + std::to_string(f));
            plat::TBitmap expected;
            expected.Assign(*src[f]);
            DrawEffect(expected, ItemEffect(item), l, t, r, b, nullptr);
            // Inside the region (two pixels off its edges, where the chroma
            // of 4:2:0 mixes both sides): within YUV rounding of the
            // renderer. From the second frame on the planes are drawn: the
            // region's conversion to RGB and back (the renderer draws on
            // 8-bit RGB there too) and the readback's conversion give about
            // a unit and a third on average. The first frame goes through the
            // hook's bitmap (see ConversionDrawing.h), whose round trip
            // through RGB and back costs a few units on this colourful
            // picture in 4:2:0, outside the region too.
            const bool bitmap = f == 0 || !row.Planes;
            const TCdDiff in = CdCompare(*got[f], expected, l + 2, t + 2, r - 2, b - 2);
            EXPECT_LE(in.Mean, bitmap ? 3.0 : 1.5);
            EXPECT_LE(in.Over10, bitmap ? 0.03 : 0.002);
            // ... and the amounts did change it.
            EXPECT_GE(CdCompare(*src[f], expected, l + 2, t + 2, r - 2, b - 2).Mean, 10.0);
            // Outside the region: the source as it was.
            const double outside = bitmap ? 4.0 : 0.2;
            if (r + 2 < 64) {
                EXPECT_LE(CdCompare(*got[f], *src[f], r + 2, 0, 64, 48).Mean, outside);
            }
            if (t >= 2) {
                EXPECT_LE(CdCompare(*got[f], *src[f], 0, 0, 64, t - 2).Mean, outside);
            }
            if (l >= 2) {
                EXPECT_LE(CdCompare(*got[f], *src[f], 0, 0, l - 2, 48).Mean, outside);
            }
        }
    }
    std::filesystem::remove_all(dir);
}

namespace {

// The picture watermark: a flat blue 160 x 90 picture (opaque mask) placed
// at frame pixel (AX, AY) as the watermark window places it, half opacity,
// turned 30 degrees.
std::unique_ptr<TWatermark> CdPictureMark(const TWatermarkFit& AFit, int AX, int AY) {
    plat::TBitmap pic(160, 90, plat::pf24bit), mask(160, 90, plat::pf24bit);
    BitmapEffects::FillRGB(pic, 0, 0, 255);
    BitmapEffects::FillRGB(mask, 255, 255, 255);
    auto m = std::make_unique<TWatermark>(pic, mask, AX + AFit.OffsetX, AY + AFit.OffsetY);
    m->SetScale(AFit.ScaleX, AFit.ScaleY);
    m->SetAlpha(128);
    m->Rotate(30);
    return m;
}

std::unique_ptr<TWatermark> CdTextMark(const TWatermarkFit& AFit, int AX, int AY) {
    qttest::App();
    auto m = std::make_unique<TWatermark>(AX + AFit.OffsetX, AY + AFit.OffsetY);
    m->fontname = "DejaVu Sans";
    m->SetFontSize(64);
    m->fontcolor = plat::RGBColor(255, 0, 0);
    m->SetText({"Movanta"});
    m->MakeText(false);
    m->SetScale(AFit.ScaleX, AFit.ScaleY);
    return m;
}

void CdAddMark(TDVDItem& AItem, std::unique_ptr<TWatermark> AMark) {
    AItem.WaterMarkList.push_back(TOwnedPtr<TWatermark>(AMark.release(), [](TWatermark* p) { delete p; }));
}

} // namespace

TEST(ConversionDrawing, WatermarksLandWhereThePreviewPutsThemOnEveryFrame) {
    ASSERT_TRUE(testsupport::LoadFFmpeg());
    BitmapEffects::BitmapEffectsStartup();
    struct TSize {
        int W, H;
    } sizes[] = {{1280, 720}, {1920, 800}}; // the second letterboxed in the preview
    const std::string dir = testsupport::MakeTempDir("cd-marks");
    for (const TSize& s : sizes) {
        const std::string name = std::to_string(s.W) + "x" + std::to_string(s.H);
        SCOPED_TRACE(name);
        const std::string source = testsupport::MakeFixture("cd-marks-" + name + ".nut",
                                                            "-f lavfi -i color=c=0x808080:size=" + name +
                                                                ":rate=10:duration=0.3 -pix_fmt yuv420p -c:v ffv1");
        ASSERT_FALSE(source.empty());
        const TWatermarkFit fit = WatermarkPreviewFit(s.W, s.H);
        TDVDItem item;
        CdAddMark(item, CdPictureMark(fit, s.W / 4, s.H / 4));
        CdAddMark(item, CdTextMark(fit, s.W / 2, s.H * 2 / 3));
        TConversionDrawing drawing;
        std::vector<int> calls;
        const std::string out = dir + "out-" + name + ".nut";
        for (const std::string& e : CdRun(source, {{&item, out, "-c:v ffv1 -pix_fmt yuv420p"}}, drawing, &calls))
            ASSERT_EQ(e, "");
        EXPECT_LE(calls[0], 2) << "watermarks go on the planes after the first frame";
        const auto src = CdFrames(source, s.W, s.H), got = CdFrames(out, s.W, s.H);
        ASSERT_EQ(got.size(), 3u);
        ASSERT_EQ(src.size(), 3u);

        // Where the preview fit puts the picture: its box in frame pixels
        // and the turn about its centre (the watermark turns by -angle on
        // screen: x' = c dx - s dy, y' = s dx + c dy with the angle -30).
        const TWatermark& pic = *item.WaterMarkList[0];
        const double w = plat::RoundHalfEven32(pic.width / fit.ScaleX),
                     h = plat::RoundHalfEven32(pic.height / fit.ScaleY);
        const double x0 = plat::RoundHalfEven32(pic.X / fit.ScaleX) - fit.OffsetX;
        const double y0 = plat::RoundHalfEven32(pic.Y / fit.ScaleY) - fit.OffsetY;
        // (The box is kept in preview pixels, a few frame pixels each.)
        EXPECT_NEAR(x0, s.W / 4, 2);
        EXPECT_NEAR(y0, s.H / 4, 2);
        EXPECT_NEAR(w, 160, 1);
        EXPECT_NEAR(h, 90, 1);
        const double cx = x0 + int(w) / 2, cy = y0 + int(h) / 2;
        const double a = -30 * 3.14159265358979 / 180, c = std::cos(a), sn = std::sin(a);
        const auto at = [&](double u, double v) { // box coordinates from its centre
            return std::pair<int, int>{int(std::lround(cx + c * u - sn * v)), int(std::lround(cy + sn * u + c * v))};
        };
        for (size_t f = 0; f < got.size(); ++f) {
            SCOPED_TRACE("frame " + std::to_string(f));
            // Half blue over the grey inside; the blend one and a half pixels
            // inside each side (along the turned axes), the grey two and a
            // half pixels past it (a 4:2:0 chroma sample covers two pixels
            // each way, so the grey next to the edge takes a tint).
            const auto [mx, my] = at(0, 0);
            const TCdRgb mid = CdAt(*got[f], mx, my), grey = CdAt(*src[f], mx, my);
            EXPECT_NEAR(mid.B, (grey.B + 255) / 2, 8);
            EXPECT_NEAR(mid.R, grey.R / 2, 8);
            for (const auto& [u, v] :
                 std::vector<std::pair<double, double>>{{w / 2, 0}, {-w / 2, 0}, {0, h / 2}, {0, -h / 2}}) {
                const double n = std::hypot(u, v), du = u / n, dv = v / n;
                const auto [ix, iy] = at(u - 1.5 * du, v - 1.5 * dv);
                const auto [ox, oy] = at(u + 2.5 * du, v + 2.5 * dv);
                EXPECT_GT(CdAt(*got[f], ix, iy).B, 170) << "inside at " << ix << "," << iy;
                EXPECT_NEAR(CdAt(*got[f], ox, oy).B, CdAt(*src[f], ox, oy).B, 6) << "outside at " << ox << "," << oy;
            }
            // The text's red pixels are there, inside its box.
            const TWatermark& text = *item.WaterMarkList[1];
            const int tx = plat::RoundHalfEven32(text.X / fit.ScaleX) - fit.OffsetX;
            const int ty = plat::RoundHalfEven32(text.Y / fit.ScaleY) - fit.OffsetY;
            const int tw = plat::RoundHalfEven32(text.width / fit.ScaleX);
            const int th = plat::RoundHalfEven32(text.height / fit.ScaleY);
            int red = 0, strayRed = 0;
            for (int y = 0; y < s.H; y += 1)
                for (int x = 0; x < s.W; x += 1) {
                    const TCdRgb p = CdAt(*got[f], x, y);
                    if (p.R > 200 && p.G < 60 && p.B < 60) {
                        const bool inside = x >= tx - 1 && x <= tx + tw && y >= ty - 1 && y <= ty + th;
                        (inside ? red : strayRed)++;
                    }
                }
            EXPECT_GT(red, 300);
            EXPECT_EQ(strayRed, 0);
            // The watermarks' own Draw on the decoded frame gives the same
            // picture (YUV rounding; 4:2:0 chroma at the marks' edges).
            plat::TBitmap expected;
            expected.Assign(*src[f]);
            for (const auto& m : item.WaterMarkList) {
                auto snap = m->Snapshot();
                snap->SetFit(fit);
                snap->Draw(expected, true);
            }
            const TCdDiff d = CdCompare(*got[f], expected, 0, 0, s.W, s.H);
            EXPECT_LE(d.Mean, 0.2);
            EXPECT_LE(d.Over10, 0.005);
        }
    }
    std::filesystem::remove_all(dir);
}

TEST(ConversionDrawing, TwoTasksAtOnceWithDifferentWatermarksGiveEachItsRunsFrames) {
    ASSERT_TRUE(testsupport::LoadFFmpeg());
    BitmapEffects::BitmapEffectsStartup();
    const std::string source = testsupport::MakeFixture(
        "cd-two-source.nut", "-f lavfi -i testsrc2=size=320x180:rate=10:duration=1 -pix_fmt yuv420p -c:v ffv1");
    ASSERT_FALSE(source.empty());
    const TWatermarkFit fit = WatermarkPreviewFit(320, 180);
    TDVDItem a, b;
    CdSetEffect(a, 0, 0, 0.5, 1);
    CdAddMark(a, CdPictureMark(fit, 40, 30));
    CdAddMark(b, CdTextMark(fit, 100, 90));
    const std::string dir = testsupport::MakeTempDir("cd-two");
    // One drawing for every run, as the program keeps one: a task's state
    // starts again with its next run.
    TConversionDrawing drawing;
    const std::string codec = "-c:v ffv1 -pix_fmt yuv420p";
    for (const std::string& e : CdRun(source, {{&a, dir + "a-alone.nut", codec}}, drawing))
        ASSERT_EQ(e, "");
    for (const std::string& e : CdRun(source, {{&b, dir + "b-alone.nut", codec}}, drawing))
        ASSERT_EQ(e, "");
    for (const std::string& e :
         CdRun(source, {{&a, dir + "a-together.nut", codec}, {&b, dir + "b-together.nut", codec}}, drawing))
        ASSERT_EQ(e, "");
    const auto frames = [](const std::string& f) { return testsupport::ToolFrameMD5("-i " + QuoteArg(f)); };
    const std::vector<std::string> aAlone = frames(dir + "a-alone.nut"), bAlone = frames(dir + "b-alone.nut");
    ASSERT_EQ(aAlone.size(), 10u);
    EXPECT_NE(aAlone, bAlone);
    EXPECT_NE(aAlone, frames(source));
    EXPECT_EQ(frames(dir + "a-together.nut"), aAlone);
    EXPECT_EQ(frames(dir + "b-together.nut"), bAlone);
    std::filesystem::remove_all(dir);
}

namespace {

// Mean channel difference of two pictures over the whole frame.
double CdMean(const plat::TBitmap& a, const plat::TBitmap& b) {
    return CdCompare(a, b, 0, 0, a.Width(), a.Height()).Mean;
}

} // namespace

// The colour bars (saturated colours) with brightness, contrast and
// saturation at their sliders' ends and in between: every output frame, the
// first (drawn on the hook's bitmap) as the later ones (on the planes), is
// the renderer's formula on the decoded source frame (the preview's), and
// the frames agree with each other.
TEST(ConversionDrawing, ColourAmountsAtTheSlidersEndsOnEveryFrame) {
    ASSERT_TRUE(testsupport::LoadFFmpeg());
    BitmapEffects::BitmapEffectsStartup();
    const std::string source = testsupport::MakeFixture(
        "cd-bars-3.nut", "-f lavfi -i smptebars=size=96x48:rate=10:duration=0.3 -pix_fmt yuv420p -c:v ffv1");
    ASSERT_FALSE(source.empty());
    const auto src = CdFrames(source, 96, 48);
    ASSERT_EQ(src.size(), 3u);
    const struct {
        int Light, Contrast, Saturation;
    } rows[] = {{50, 30, -40},   {-59, 119, 119},    {200, 0, 0},      {-200, 0, 0},
                {0, 200, 0},     {0, -200, 0},       {0, 0, 200},      {0, 0, -200},
                {200, 200, 200}, {-200, -200, -200}, {-200, 200, 200}, {100, -100, 200}};
    const std::string dir = testsupport::MakeTempDir("cd-ends");
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.Light) + " " + std::to_string(row.Contrast) + " " +
                     std::to_string(row.Saturation));
        TDVDItem item;
        item.Effect = true;
        item.light = row.Light;
        item.Contrast = row.Contrast;
        item.Saturation = row.Saturation;
        item.bx2 = item.by2 = 1;
        TConversionDrawing drawing;
        std::vector<int> calls;
        const std::string out = dir + "out.nut";
        for (const std::string& e : CdRun(source, {{&item, out, "-c:v ffv1 -pix_fmt yuv420p"}}, drawing, &calls))
            ASSERT_EQ(e, "");
        EXPECT_LE(calls[0], 2) << "the planes take over";
        const auto got = CdFrames(out, 96, 48);
        ASSERT_EQ(got.size(), 3u);
        for (size_t f = 0; f < got.size(); ++f) {
            SCOPED_TRACE("frame " + std::to_string(f));
            plat::TBitmap expected;
            expected.Assign(*src[f]);
            DrawEffect(expected, ItemEffect(item), 0, 0, 96, 48, nullptr);
            EXPECT_LE(CdMean(*got[f], expected), 2.0) << "the formula";
            EXPECT_LE(CdMean(*got[f], *got[0]), 2.0) << "the first frame";
        }
    }
    std::filesystem::remove_all(dir);
}

// Every effect of the grid but the random ones (noise, old film), on the
// whole frame and on a region, goes the planes' way after the first frame
// and gives the renderer's picture on the decoded source: within 2.5 levels
// for the effects of single pixels (3 on the first frame, drawn on the
// hook's bitmap); for those of neighbourhoods (whose fine
// detail the 4:2:0 output cannot keep) no further than the first frame,
// drawn on the hook's bitmap, is; the black-and-white ones (a threshold, a
// dither: a level's difference flips pixels) black and white.
TEST(ConversionDrawing, EveryEffectOnThePlanes) {
    ASSERT_TRUE(testsupport::LoadFFmpeg());
    BitmapEffects::BitmapEffectsStartup();
    const std::string source = testsupport::MakeFixture(
        "cd-effects-2.nut", "-f lavfi -i testsrc2=size=96x64:rate=10:duration=0.2 -pix_fmt yuv420p -c:v ffv1");
    ASSERT_FALSE(source.empty());
    const auto src = CdFrames(source, 96, 64);
    ASSERT_EQ(src.size(), 2u);
    const std::string dir = testsupport::MakeTempDir("cd-every");
    enum TKind { Pixel, Neighbourhood, BlackWhite };
    const auto kind = [](int id) {
        switch (id) {
        case efSharpen:
        case efBlur:
        case efPencilling:
        case efRelievo:
        case efPainting:
            return Neighbourhood;
        case efMonochrome:
        case efBWParticles:
            return BlackWhite;
        default:
            return Pixel;
        }
    };
    for (int id = efGrayscale; id < efCount; ++id) {
        if (id == efNoise || id == efOldFilm) continue;
        for (const bool region : {false, true}) {
            SCOPED_TRACE(std::string(kEffectNames[size_t(id)]) + (region ? " on a region" : ""));
            TDVDItem item;
            item.Effect = true;
            item.Effect_ID = id;
            item.bx2 = item.by2 = 1;
            if (region) item.bx1 = 0.25f, item.by1 = 0.125f, item.bx2 = 0.75f, item.by2 = 0.875f;
            TConversionDrawing drawing;
            std::vector<int> calls;
            const std::string out = dir + "out.nut";
            for (const std::string& e : CdRun(source, {{&item, out, "-c:v ffv1 -pix_fmt yuv420p"}}, drawing, &calls))
                ASSERT_EQ(e, "");
            EXPECT_LE(calls[0], 2) << "the planes take over";
            const auto got = CdFrames(out, 96, 64);
            ASSERT_EQ(got.size(), 2u);
            const int l = region ? 24 : 0, t = region ? 8 : 0, r = region ? 72 : 96, b = region ? 56 : 64;
            double first = 0;
            for (size_t f = 0; f < got.size(); ++f) {
                SCOPED_TRACE("frame " + std::to_string(f));
                plat::TBitmap expected;
                expected.Assign(*src[f]);
                DrawEffect(expected, ItemEffect(item), l, t, r, b, nullptr);
                const double mean = CdMean(*got[f], expected);
                if (f == 0) first = mean;
                if (kind(id) == Pixel) {
                    EXPECT_LE(mean, f == 0 ? 3.0 : 2.5);
                } else if (kind(id) == Neighbourhood) {
                    EXPECT_LE(mean, std::max(first, 1.0) + 0.5);
                } else {
                    int64_t bw = 0;
                    for (int y = t + 1; y < b - 1; ++y)
                        for (int x = 3 * (l + 1); x < 3 * (r - 1); ++x) {
                            const int v = got[f]->ScanLine(y)[x];
                            bw += v <= 6 || v >= 249;
                        }
                    EXPECT_GE(double(bw) / (3.0 * (b - t - 2) * (r - l - 2)), 0.97);
                }
                // Outside the region: the source.
                if (region) EXPECT_LE(CdCompare(*got[f], *src[f], 0, 0, 96, t - 2).Mean, f == 0 ? 4.0 : 0.5);
            }
        }
    }
    std::filesystem::remove_all(dir);
}
