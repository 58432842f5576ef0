// The crop rectangle engine in a 494 x 278 box: fitting pictures, the mouse
// zones and drags, the value setters, the three forms of the rectangle and
// the painted box.
#include "editing/core/Mycrop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using editing::TCropCursor;
using editing::TMycrop;

namespace {

// The shape is 1.777, close to 16:9 but not equal to it, so a 1920 x 1080 picture still gets
// slightly different scales across and down. Half the height is 139, the number behind many of the
// aspect expectations below.
constexpr int kBoxW = 494, kBoxH = 278;

// A picture whose every pixel tells its place: B = x, G = y, R = x + y
// (each modulo 256).
std::unique_ptr<plat::TBitmap> Source(int w, int h, plat::TPixelFormat pf = plat::pf24bit) {
    // The caller must keep the returned bitmap alive while an engine uses it, because SetPic
    // stores the bare pointer.
    auto b = std::make_unique<plat::TBitmap>(w, h, pf);
    const int bpp = b->BitsPixel() / 8;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Direct byte writes suit only formats with one byte per channel. Other formats go
            // through SetPixel, which may lose low colour bits, so the tests compare GetPixel of
            // the result with GetPixel of this picture and not with the formula.
            if (pf != plat::pf24bit && pf != plat::pf32bit) {
                b->SetPixel(x, y, plat::RGBColor(uint8_t(x + y), uint8_t(y), uint8_t(x)));
                continue;
            }
            // Bytes lie in the order blue, green, red. At 32 bits the step is four and this loop
            // leaves the fourth byte alone.
            uint8_t* q = b->ScanLine(y) + int64_t(x) * bpp;
            q[0] = uint8_t(x);
            q[1] = uint8_t(y);
            q[2] = uint8_t(x + y);
        }
    return b;
}

// Corners in box pixels, not source pixels. A plain aggregate, so the case tables can write a
// rectangle as four numbers in braces.
struct TRectF {
    float X1, Y1, X2, Y2;
};

void ExpectRect(const TMycrop& c, TRectF r, const std::string& what) {
    // The sides are floats worked out through scales and pads, so they are compared within a
    // thousandth of a box pixel.
    EXPECT_NEAR(c.x1, r.X1, 1e-3) << what;
    EXPECT_NEAR(c.y1, r.Y1, 1e-3) << what;
    EXPECT_NEAR(c.x2, r.X2, 1e-3) << what;
    EXPECT_NEAR(c.y2, r.Y2, 1e-3) << what;
}

void SetRect(TMycrop& c, TRectF r) {
    c.x1 = r.X1;
    c.y1 = r.Y1;
    c.x2 = r.X2;
    c.y2 = r.Y2;
    // Writing the four fields changes nothing else. CalcXY limits them to the picture area and
    // derives the source pixels, the fractions and SelectBmp, so the sides may differ afterwards
    // from the ones passed in.
    c.CalcXY();
}

// Hover at (fx, fy), press, move by (dx, dy) in one step, release.
void DragBy(TMycrop& c, int fx, int fy, int dx, int dy, float b = 0) {
    // The hover has to come first: Work with the button up chooses which sides will move, and the
    // press then fixes the point from which movement is measured. The argument b is height divided
    // by width, and 0 leaves the drag free.
    c.Work(fx, fy, b);
    c.SetMouse(fx, fy, true);
    c.Work(fx + dx, fy + dy, b);
    // The release clears the mode, so the next drag on the same engine starts from its own hover.
    c.SetMouse(fx + dx, fy + dy, false);
}

// An engine on a box-sized 32-bit canvas with a 1920 x 1080 picture (no
// margins, 1920 / 494 source pixels per box pixel) and the messages it sent.
struct TCropFixture : ::testing::Test {
    // Declared before Crop because members are built in this order and Crop takes the canvas
    // address in its initialiser.
    plat::TBitmap Canvas{kBoxW, kBoxH, plat::pf32bit};
    TMycrop Crop{&Canvas, kBoxW, kBoxH};
    std::unique_ptr<plat::TBitmap> Pic;
    std::vector<std::string> Messages;
    int Beeps = 0, Changes = 0;

    void SetUp() override {
        // The callbacks capture the fixture, which outlives the calls made in a test. Tests that
        // build their own TMycrop do not feed these counters.
        Crop.OnMessage = [this](const std::string& m) { Messages.push_back(m); };
        Crop.OnBeep = [this] { ++Beeps; };
        Crop.OnChange = [this] { ++Changes; };
    }
    void Load(int w, int h, plat::TPixelFormat pf = plat::pf24bit) {
        // Pic owns the picture for as long as Crop points at it. Replacing it frees the previous
        // one, so SetPic follows at once.
        Pic = Source(w, h, pf);
        Crop.SetPic(Pic.get());
    }
};

} // namespace

// ---- Fitting a picture ----------------------------------------------------

using CropFit = TCropFixture;

TEST_F(CropFit, WideTallAndExtremePicturesAreFittedCentredWithBlackMargins) {
    struct TCase {
        int W, H;
        // The fitted size is rounded to whole box pixels and the pads share what remains. For 640
        // x 480, 278 * 640 / 480 = 370.67 gives 371, and (494 - 371) / 2 = 61.5. For 4000 x 2 the
        // height of 0.247 would round to nothing, so it is held at 1 and the pad is 138.5.
        int FitW, FitH;
        float PadX, PadY;
    } cases[] = {
        {1920, 1080, 494, 278, 0, 0},   // the box's own shape
        {640, 480, 371, 278, 61.5f, 0}, // 4:3: side margins, a half pixel
        {1080, 1920, 156, 278, 169, 0}, // portrait
        {1920, 800, 494, 206, 0, 36},   // wider than the box: top and bottom margins
        {4000, 2, 494, 1, 0, 138.5f},   // a line: one box row is kept
    };
    for (const TCase& t : cases) {
        const std::string what = std::to_string(t.W) + "x" + std::to_string(t.H);
        // No canvas is needed here: fitting fills Simg and the rectangle fields, and Draw is not
        // called.
        TMycrop c(nullptr, kBoxW, kBoxH);
        auto pic = Source(t.W, t.H);
        c.SetPic(pic.get());
        EXPECT_FLOAT_EQ(c.pad_x, t.PadX) << what;
        EXPECT_FLOAT_EQ(c.pad_y, t.PadY) << what;
        // The scales come from the rounded size, so the two axes can differ a little: 1920 / 494 =
        // 3.8866 but 1080 / 278 = 3.8849. Using one for both would put the far edge off the
        // picture's true size.
        EXPECT_FLOAT_EQ(c.scale_x, float(t.W) / float(t.FitW)) << what;
        EXPECT_FLOAT_EQ(c.scale_y, float(t.H) / float(t.FitH)) << what;
        // The first picture selects all of it, in every form.
        ExpectRect(c, {t.PadX, t.PadY, kBoxW - t.PadX, kBoxH - t.PadY}, what);
        EXPECT_EQ(c.rx1, 0) << what;
        EXPECT_EQ(c.ry1, 0) << what;
        EXPECT_EQ(c.rx2, t.W) << what;
        EXPECT_EQ(c.ry2, t.H) << what;
        EXPECT_FLOAT_EQ(c.bx2, 1) << what;
        EXPECT_FLOAT_EQ(c.by2, 1) << what;
        EXPECT_EQ(c.OutW, t.W) << what;
        EXPECT_EQ(c.OutH, t.H) << what;
        // Simg: black margins, the picture resized (nearest) at the truncated pads.
        const int ox = int(t.PadX), oy = int(t.PadY);
        for (int y = 0; y < kBoxH; ++y)
            for (int x = 0; x < kBoxW; ++x) {
                // Pads keep their half pixel in the rectangle arithmetic but are cut to whole
                // pixels for painting. At 640 x 480 the pad of 61.5 paints columns 61 to 431.
                const bool in = x >= ox && x < ox + t.FitW && y >= oy && y < oy + t.FitH;
                // Nearest sampling with integer division, widened before the multiplication. At
                // 640 x 480, column 62 is the second picture column and reads source column 1 *
                // 640 / 371 = 1.
                const plat::TColor want =
                    in ? pic->GetPixel(int(int64_t(x - ox) * t.W / t.FitW), int(int64_t(y - oy) * t.H / t.FitH)) : 0;
                // An assertion that stops at the first wrong pixel, since a bad offset would
                // otherwise report up to 137332 of them.
                ASSERT_EQ(c.Simg.GetPixel(x, y), want) << what << " at " << x << "," << y;
            }
    }
}

TEST_F(CropFit, APictureThatCannotBeFittedShowsTheErrorAndChangesNothing) {
    Load(640, 480);
    SetRect(Crop, {100, 50, 300, 200});
    // A bitmap object with one side of zero must be refused just like a null pointer, because the
    // fitting divides by the picture's sides.
    plat::TBitmap noHeight(100, 0), noWidth(0, 100);
    plat::TBitmap* bad[] = {nullptr, &noHeight, &noWidth};
    for (plat::TBitmap* b : bad) {
        // Cleared for each case, so the comparison below proves exactly one message per refused
        // picture.
        Messages.clear();
        Crop.SetPic(b);
        EXPECT_EQ(Messages, std::vector<std::string>{"error code:9527"});
        // The refused picture must not replace the pointer, and the fit and rectangle of the 640 x
        // 480 picture must survive with it.
        EXPECT_EQ(Crop.Bmp, Pic.get());
        EXPECT_FLOAT_EQ(Crop.pad_x, 61.5f);
        ExpectRect(Crop, {100, 50, 300, 200}, "after a bad picture");
    }
    // A box without pixels holds no picture.
    TMycrop empty(nullptr, 0, kBoxH);
    std::vector<std::string> got;
    empty.OnMessage = [&](const std::string& m) { got.push_back(m); };
    empty.SetPic(Pic.get());
    EXPECT_EQ(got, std::vector<std::string>{"error code:9527"});
    // The scale keeps its initial zero, which is what the setters and Move have to cope with
    // before a successful SetPic.
    EXPECT_EQ(empty.scale_x, 0);
}

TEST_F(CropFit, LaterPicturesKeepTheRectangleWithinTheirOwnPictureArea) {
    Load(1920, 1080);
    // The first picture selected everything, so a smaller rectangle is needed to tell keeping it
    // apart from selecting all again.
    SetRect(Crop, {20, 30, 480, 250});
    auto same = Source(1920, 1080);
    Crop.SetPic(same.get());
    ExpectRect(Crop, {20, 30, 480, 250}, "same shape");

    // A 4:3 picture: the rectangle is limited to its area and the wide
    // picture leaves nothing in the new margins.
    auto narrow = Source(640, 480);
    // The new area runs from 61.5 to 432.5, so 20 and 480 are pulled in. The picture fills the
    // box's height, hence 30 and 250 stay.
    Crop.SetPic(narrow.get());
    ExpectRect(Crop, {61.5f, 30, 494 - 61.5f, 250}, "4:3 after 16:9");
    EXPECT_GE(Crop.rx1, 0);
    EXPECT_LE(Crop.rx2, 640);
    // Columns 60 and 433 lie just outside the new picture. The earlier picture covered them, so
    // leftovers would show here if Simg were not blackened before the new one is drawn.
    for (int y = 0; y < kBoxH; ++y)
        for (int x : {0, 60, 433, 493})
            ASSERT_EQ(Crop.Simg.GetPixel(x, y), 0u) << x << "," << y;
}

// ---- The forms of the rectangle -------------------------------------------

using CropForms = TCropFixture;

TEST_F(CropForms, SourcePixelsFractionsAndSelectionFollowTheBoxRectangle) {
    struct TCase {
        plat::TPixelFormat Pf;
        int W, H;
        TRectF Box;
    } cases[] = {
        {plat::pf24bit, 1920, 1080, {100, 50, 300, 200}},
        {plat::pf32bit, 640, 480, {100.25f, 10.5f, 250.75f, 277}},
        {plat::pf16bit, 1080, 1920, {170, 0, 324.5f, 139}},
    };
    for (const TCase& t : cases) {
        const std::string what = std::to_string(t.W) + "x" + std::to_string(t.H);
        TMycrop c(nullptr, kBoxW, kBoxH);
        auto pic = Source(t.W, t.H, t.Pf);
        c.SetPic(pic.get());
        SetRect(c, t.Box);
        // Rounds to the nearest whole pixel, with halves going to the even number in the default
        // mode. In the first case 100 * 3.8866 = 388.66 gives rx1 = 389 and 300 * 3.8866 = 1165.99
        // gives rx2 = 1166, so OutW is 777.
        auto round = [](double v) { return int(std::nearbyint(v)); };
        EXPECT_EQ(c.rx1, round((double(t.Box.X1) - c.pad_x) * c.scale_x)) << what;
        EXPECT_EQ(c.ry1, round((double(t.Box.Y1) - c.pad_y) * c.scale_y)) << what;
        EXPECT_EQ(c.rx2, round((double(t.Box.X2) - c.pad_x) * c.scale_x)) << what;
        EXPECT_EQ(c.ry2, round((double(t.Box.Y2) - c.pad_y) * c.scale_y)) << what;
        // The fractions follow the rounded source pixels and not the box position: 389 / 1920 =
        // 0.20260, whereas 100 / 494 = 0.20243.
        EXPECT_FLOAT_EQ(c.bx1, float(c.rx1) / t.W) << what;
        EXPECT_FLOAT_EQ(c.by1, float(c.ry1) / t.H) << what;
        EXPECT_FLOAT_EQ(c.bx2, float(c.rx2) / t.W) << what;
        EXPECT_FLOAT_EQ(c.by2, float(c.ry2) / t.H) << what;
        // These sizes are asserted because the pixel loop below reads both bitmaps by them.
        ASSERT_EQ(c.OutW, c.rx2 - c.rx1) << what;
        ASSERT_EQ(c.OutH, c.ry2 - c.ry1) << what;
        ASSERT_EQ(c.SelectBmp.Width(), c.OutW) << what;
        ASSERT_EQ(c.SelectBmp.Height(), c.OutH) << what;
        // The selection is a copy in the picture's own format, so 16-bit pixels must match exactly
        // as well.
        EXPECT_EQ(c.SelectBmp.PixelFormat(), t.Pf) << what;
        for (int y = 0; y < c.OutH; ++y)
            for (int x = 0; x < c.OutW; ++x)
                ASSERT_EQ(c.SelectBmp.GetPixel(x, y), pic->GetPixel(c.rx1 + x, c.ry1 + y)) << what;
    }
}

TEST_F(CropForms, ARectangleWrittenOutsideThePictureIsBroughtInsideIt) {
    Load(640, 480); // picture area 61.5 .. 432.5 across
    struct TCase {
        // What is written into the fields, and what CalcXY leaves there.
        TRectF Written, Kept;
    } cases[] = {
        {{-40, -10, 600, 300}, {61.5f, 0, 432.5f, 278}}, // over every edge
        {{10, 20, 50, 100}, {61.5f, 20, 61.5f, 100}},    // wholly in the left margin: no width
        {{300, 200, 200, 100}, {300, 200, 300, 200}},    // inverted: nothing selected
    };
    for (const TCase& t : cases) {
        SetRect(Crop, t.Written);
        // In the inverted case each far side is raised to its near side, so x2 = 200 becomes 300
        // and y2 = 100 becomes 200. The sides are not swapped, which would have selected an area.
        ExpectRect(Crop, t.Kept, "written");
        EXPECT_GE(Crop.rx1, 0);
        EXPECT_GE(Crop.ry1, 0);
        EXPECT_LE(Crop.rx2, 640);
        EXPECT_LE(Crop.ry2, 480);
        EXPECT_GE(Crop.OutW, 0);
        EXPECT_GE(Crop.OutH, 0);
        // An empty selection must also shrink the bitmap, or SelectBmp would still hold the
        // previous case's pixels.
        EXPECT_EQ(Crop.SelectBmp.Width(), Crop.OutW);
    }
    // Limiting a written rectangle is silent.
    EXPECT_EQ(Beeps, 0);
}

TEST_F(CropForms, APictureThatShrankSinceItWasTakenIsNotReadPastItsEnd) {
    Load(640, 480);
    // The engine still holds the same pointer, with scales and a rectangle made for 640 x 480.
    // CalcXY therefore has to limit the source rectangle by the picture's present size: 640 x 480
    // becomes 320 x 240.
    Pic->SetSize(320, 240); // the caller's frame changed size in place
    Crop.CalcXY();
    EXPECT_EQ(Crop.OutW, 320);
    EXPECT_EQ(Crop.OutH, 240);
    // The last pixel of the shrunken picture is where an overlong copy or a wrong row offset would
    // show.
    EXPECT_EQ(Crop.SelectBmp.GetPixel(319, 239), Pic->GetPixel(319, 239));
}

TEST_F(CropForms, BeforeTheFirstPictureNothingDividesByAZeroScale) {
    // No Load has run, so the scales are still zero. The value setters refuse, and the calls after
    // them must simply leave an empty selection.
    EXPECT_FALSE(Crop.SetWidth(100));
    EXPECT_FALSE(Crop.SetHeight(100));
    EXPECT_FALSE(Crop.SetAspect("16:9"));
    Crop.Move(3, 1);
    Crop.Reset();
    Crop.CalcXY();
    DragBy(Crop, 0, 0, 50, 50);
    EXPECT_EQ(Crop.OutW, 0);
    EXPECT_EQ(Crop.rx2, 0);
    EXPECT_EQ(Crop.SelectBmp.Width(), 0);
    Crop.Draw(); // the black box with the rectangle's handles at the origin
    EXPECT_EQ(Canvas.GetPixel(200, 200), 0u);
}

// ---- The mouse ------------------------------------------------------------

using CropMouse = TCropFixture;

TEST_F(CropMouse, HoverPicksTheZoneInPriorityOrder) {
    Load(1920, 1080);
    const TRectF r{100, 50, 300, 200};
    struct TCase {
        int X, Y;
        // Pointer to the flag expected to be set. A null one equals none of the nine, so such a
        // case demands that every flag is false.
        bool TMycrop::*Mode; // nullptr: elsewhere
        TCropCursor Cursor;
    } cases[] = {
        {104, 54, &TMycrop::b5, TCropCursor::SizeNWSE}, // top-left
        {296, 46, &TMycrop::b6, TCropCursor::SizeNESW}, // top-right
        {304, 204, &TMycrop::b7, TCropCursor::SizeNWSE}, {96, 196, &TMycrop::b8, TCropCursor::SizeNESW},
        {96, 120, &TMycrop::b1, TCropCursor::SizeWE},                                                    // left edge
        {304, 120, &TMycrop::b2, TCropCursor::SizeWE},   {200, 46, &TMycrop::b3, TCropCursor::SizeNS},   // top edge
        {200, 204, &TMycrop::b4, TCropCursor::SizeNS},   {200, 120, &TMycrop::b9, TCropCursor::SizeAll}, // inside
        {106, 120, &TMycrop::b9, TCropCursor::SizeAll}, // 6 from an edge is inside
        {95, 120, nullptr, TCropCursor::Default},       // 5 off: outside (strict)
        {94, 47, nullptr, TCropCursor::Default},        // just beyond the top-left corner's zone
        {400, 250, nullptr, TCropCursor::Default},
    };
    bool TMycrop::*all[] = {&TMycrop::b1, &TMycrop::b2, &TMycrop::b3, &TMycrop::b4, &TMycrop::b5,
                            &TMycrop::b6, &TMycrop::b7, &TMycrop::b8, &TMycrop::b9};
    for (const TCase& t : cases) {
        SetRect(Crop, r);
        // A release clears the flags. Without it a point outside every zone would keep the flag of
        // the case before, as the next test shows.
        Crop.SetMouse(0, 0, false); // no mode
        Crop.Work(t.X, t.Y, 0);
        const std::string what = std::to_string(t.X) + "," + std::to_string(t.Y);
        EXPECT_EQ(Crop.cursor, t.Cursor) << what;
        // Checks all nine flags, so a second zone claiming the same point is caught too.
        for (auto m : all)
            EXPECT_EQ(Crop.*m, m == t.Mode) << what;
    }
}

TEST_F(CropMouse, APressOutsideEveryZoneDragsWithTheLastZonesModeUntilRelease) {
    Load(1920, 1080);
    SetRect(Crop, {100, 50, 300, 200});
    // This hover sets b1; the next one, at x = 50, resets the cursor but leaves the flag.
    Crop.Work(96, 120, 0); // the left edge
    Crop.Work(50, 120, 0); // elsewhere: the mode stays
    EXPECT_TRUE(Crop.b1);
    EXPECT_EQ(Crop.cursor, TCropCursor::Default);
    Crop.SetMouse(50, 120, true);
    // Movement counts from the press point, not from the side: 10 pixels right take x1 from 100 to
    // 110, although the mouse is at 60.
    Crop.Work(60, 120, 0);
    ExpectRect(Crop, {110, 50, 300, 200}, "left edge dragged from outside");
    Crop.SetMouse(60, 120, false);
    EXPECT_FALSE(Crop.b1);
    EXPECT_FALSE(Crop.mousedown);
}

// A dragged side stops 10 box pixels short of the opposite one: 100 + 250 = 350 is cut to 300 - 10
// = 290. Towards the outside it stops at the picture area, so 100 - 80 = 20 becomes 61.5 on the
// 4:3 picture. An edge drag ignores movement along the edge.
TEST_F(CropMouse, FreeDragsMoveTheirSidesKeepTenPixelsAndStayInThePicture) {
    struct TCase {
        const char* What;
        int W, H; // the picture
        TRectF Start;
        int FromX, FromY, DX, DY;
        TRectF End;
    } cases[] = {
        {"left edge", 960, 540, {100, 50, 300, 200}, 100, 120, 30, 7, {130, 50, 300, 200}},
        {"right edge", 960, 540, {100, 50, 300, 200}, 300, 120, -30, 7, {100, 50, 270, 200}},
        {"top edge", 960, 540, {100, 50, 300, 200}, 200, 50, 7, 20, {100, 70, 300, 200}},
        {"bottom edge", 960, 540, {100, 50, 300, 200}, 200, 200, 7, -20, {100, 50, 300, 180}},
        {"top-left", 960, 540, {100, 50, 300, 200}, 100, 50, 10, 20, {110, 70, 300, 200}},
        {"top-right", 960, 540, {100, 50, 300, 200}, 300, 50, 10, 20, {100, 70, 310, 200}},
        {"bottom-right", 960, 540, {100, 50, 300, 200}, 300, 200, -10, 20, {100, 50, 290, 220}},
        {"bottom-left", 960, 540, {100, 50, 300, 200}, 100, 200, -10, -20, {90, 50, 300, 180}},
        {"whole", 960, 540, {100, 50, 300, 200}, 200, 120, -40, 30, {60, 80, 260, 230}},
        {"left edge onto the right", 960, 540, {100, 50, 300, 200}, 100, 120, 250, 0, {290, 50, 300, 200}},
        {"bottom edge onto the top", 960, 540, {100, 50, 300, 200}, 200, 200, 0, -190, {100, 50, 300, 60}},
        {"corner inside out", 960, 540, {100, 50, 300, 200}, 300, 200, -300, -300, {100, 50, 110, 60}},
        {"left edge into the margin", 640, 480, {100, 50, 300, 200}, 100, 120, -80, 0, {61.5f, 50, 300, 200}},
        {"corner past the box", 640, 480, {100, 50, 300, 200}, 300, 200, 300, 300, {100, 50, 432.5f, 278}},
        // The whole rectangle against an edge stops there and does not
        // slide along it.
        {"whole against the left", 640, 480, {100, 50, 300, 200}, 200, 120, -50, 20, {100, 50, 300, 200}},
        {"whole against the bottom", 960, 540, {100, 50, 300, 200}, 200, 120, 30, 78, {100, 50, 300, 200}},
    };
    for (const TCase& t : cases) {
        // A new engine for each case keeps modes and positions from carrying over.
        TMycrop c(nullptr, kBoxW, kBoxH);
        auto pic = Source(t.W, t.H);
        c.SetPic(pic.get());
        SetRect(c, t.Start);
        // For a whole move, a step that reaches the limit is dropped on both axes. In the last
        // case the bottom would come to 200 + 78 = 278, exactly the edge, and even the free 30 to
        // the right is not applied.
        DragBy(c, t.FromX, t.FromY, t.DX, t.DY);
        ExpectRect(c, t.End, t.What);
    }
}

TEST_F(CropMouse, DragsSpreadOverManyStepsFollowTheMouse) {
    Load(1920, 1080);
    SetRect(Crop, {100, 50, 300, 200});
    Crop.Work(200, 120, 0);
    Crop.SetMouse(200, 120, true);
    // Every Work call must measure from the previous position. Measured from the press point each
    // time, the steps would add up to 1 + 2 + .. + 20 = 210 instead of 20.
    for (int i = 1; i <= 20; ++i)
        Crop.Work(200 + i, 120 - i, 0);
    ExpectRect(Crop, {120, 30, 320, 180}, "moved in 20 steps");
    // The source forms are in step after each move.
    EXPECT_EQ(Crop.rx1, int(std::nearbyint(120 * double(Crop.scale_x))));
    // The size must be the difference of the rounded edges, because SelectBmp is cut by them.
    EXPECT_EQ(Crop.OutW, Crop.rx2 - Crop.rx1);
}

TEST_F(CropMouse, AFixedRatioMovesTheFollowingSide) {
    // From the 16:9 rectangle (123.44, 69.5)-(370.56, 208.5), b = 9 / 16.
    const float b = 0.5625f;
    struct TCase {
        const char* What;
        int FromX, FromY, DX, DY;
        // The side under the mouse leads and the ratio gives the other: 16 across makes 16 *
        // 0.5625 = 9 down, and 9 down makes 9 / 0.5625 = 16 across. Corners follow the horizontal
        // movement and ignore the vertical one, which is why their DY of 40 changes nothing.
        float DX1, DY1, DX2, DY2; // the change of each side
    } cases[] = {
        {"right edge +16", 370, 140, 16, 3, 0, 0, 16, 9},
        {"left edge -16", 124, 140, -16, 3, -16, 0, 0, 9},
        {"top edge -9", 247, 70, 3, -9, 0, -9, 16, 0},
        {"bottom edge +9", 247, 208, 3, 9, 0, 0, 16, 9},
        {"top-left -16", 124, 70, -16, 40, -16, -9, 0, 0},
        {"top-right +16", 370, 70, 16, 40, 0, -9, 16, 0},
        {"bottom-right +16", 370, 208, 16, -40, 0, 0, 16, 9},
        {"bottom-left -16", 124, 208, -16, -40, -16, 0, 0, 9},
        // A step that would take a moved side out of the picture is not taken.
        {"right edge past the bottom", 370, 140, 200, 0, 0, 0, 0, 0},
        {"top-left past the top", 124, 70, -150, 0, 0, 0, 0, 0},
    };
    for (const TCase& t : cases) {
        TMycrop c(nullptr, kBoxW, kBoxH);
        auto pic = Source(960, 540);
        c.SetPic(pic.get());
        ASSERT_TRUE(c.SetAspect("16:9"));
        // The start is read back from the engine, since SetAspect gives fractions such as 123.44.
        // The table holds differences from it.
        const TRectF s{c.x1, c.y1, c.x2, c.y2};
        // In the last case -150 would put x1 at -26.56 and y1 at 69.5 - 84.375 = -14.875. The step
        // is dropped whole, because cutting one side back would break the ratio.
        DragBy(c, t.FromX, t.FromY, t.DX, t.DY, b);
        ExpectRect(c, {s.X1 + t.DX1, s.Y1 + t.DY1, s.X2 + t.DX2, s.Y2 + t.DY2}, t.What);
    }
}

TEST_F(CropMouse, AFixedRatioKeepsItsRatioAtTheShortestSide) {
    Load(1920, 1080);
    // The square lies at 177.5, 69.5. Cut to whole pixels that point is still within the top-left
    // corner's zone, so the drag below takes the corner.
    ASSERT_TRUE(Crop.SetAspect("1:1")); // 139 x 139
    const float w0 = Crop.x2 - Crop.x1;
    // Shrinking by a corner far past the other corner stops at 10 x 10.
    DragBy(Crop, int(Crop.x1), int(Crop.y1), 500, 0, 1.0f);
    EXPECT_NEAR(Crop.x2 - Crop.x1, 10, 1e-3) << w0;
    EXPECT_NEAR(Crop.y2 - Crop.y1, 10, 1e-3);
    // At 16:9 the lower side sets the limit: 10 high, 17.78 wide.
    ASSERT_TRUE(Crop.SetAspect("16:9"));
    // Stopping at 10 wide would leave a height of 10 * 0.5625 = 5.6, below the limit. So the
    // height stops first and the width follows it.
    DragBy(Crop, int(Crop.x2), int(Crop.y2), -500, 0, 0.5625f);
    EXPECT_NEAR(Crop.y2 - Crop.y1, 10, 1e-3);
    EXPECT_NEAR(Crop.x2 - Crop.x1, 10 / 0.5625, 1e-3);
}

TEST_F(CropMouse, StopWorkLeavesTheMouseWithoutEffect) {
    Load(1920, 1080);
    SetRect(Crop, {100, 50, 300, 200});
    Crop.Stop_work = true;
    Crop.Work(96, 120, 0);
    // While stopped, even a hover picks no zone.
    EXPECT_FALSE(Crop.b1);
    Crop.Stop_work = false;
    Crop.Work(96, 120, 0);
    Crop.SetMouse(96, 120, true);
    // Stopped in the middle of a drag with b1 set and the button down. The next Work would
    // otherwise move x1 by 54.
    Crop.Stop_work = true;
    Crop.Work(150, 120, 0);
    ExpectRect(Crop, {100, 50, 300, 200}, "stopped");
}

// ---- Setting the rectangle by value ---------------------------------------

using CropValues = TCropFixture;

TEST_F(CropValues, WidthAndHeightInSourcePixelsStayInsideThePicture) {
    struct TCase {
        const char* What;
        int W, H;
        bool Horizontal;
        int Value;
        TRectF Start;
        bool Ok;
        // On refusal these are the untouched start values. Otherwise the near side stays if the
        // new length fits and moves back if not: 1000 source pixels are 257.29 box pixels, so from
        // 100 the far side is 357.29, but from 400 the rectangle becomes 236.71 to 494.
        float Lo, Hi; // the new x1, x2 (or y1, y2)
    } cases[] = {
        {"fits to the right", 1920, 1080, true, 1000, {100, 50, 300, 200}, true, 100, 100 + 1000 / (1920 / 494.f)},
        {"shifts left", 1920, 1080, true, 1000, {400, 50, 480, 200}, true, 494 - 1000 / (1920 / 494.f), 494},
        {"the whole width", 1920, 1080, true, 1920, {400, 50, 480, 200}, true, 0, 494},
        {"wider than the source", 1920, 1080, true, 1921, {100, 50, 300, 200}, false, 100, 300},
        {"below ten", 1920, 1080, true, 9, {100, 50, 300, 200}, false, 100, 300},
        {"zero", 1920, 1080, true, 0, {100, 50, 300, 200}, false, 100, 300},
        {"negative", 1920, 1080, true, -1, {100, 50, 300, 200}, false, 100, 300},
        {"letterboxed: within the picture", 640, 480, true, 640, {200, 50, 300, 200}, true, 61.5f, 432.5f},
        {"letterboxed: shifts to the picture's edge",
         640,
         480,
         true,
         320,
         {400, 50, 420, 200},
         true,
         432.5f - 320 / (640 / 371.f),
         432.5f},
        {"height fits", 1920, 1080, false, 540, {100, 50, 300, 200}, true, 50, 50 + 540 / (1080 / 278.f)},
        {"height shifts up", 1920, 1080, false, 540, {100, 250, 300, 270}, true, 278 - 139, 278},
        {"taller than the source", 1920, 1080, false, 1081, {100, 50, 300, 200}, false, 50, 200},
        {"letterboxed height", 1920, 800, false, 800, {100, 100, 300, 200}, true, 36, 242},
    };
    for (const TCase& t : cases) {
        TMycrop c(nullptr, kBoxW, kBoxH);
        auto pic = Source(t.W, t.H);
        c.SetPic(pic.get());
        SetRect(c, t.Start);
        // Values below 10 or above the source size are refused and not limited, so 9 and 1921 fail
        // while 1920 passes.
        EXPECT_EQ(t.Horizontal ? c.SetWidth(t.Value) : c.SetHeight(t.Value), t.Ok) << t.What;
        EXPECT_NEAR(t.Horizontal ? c.x1 : c.y1, t.Lo, 1e-3) << t.What;
        EXPECT_NEAR(t.Horizontal ? c.x2 : c.y2, t.Hi, 1e-3) << t.What;
        // The other axis is left alone.
        EXPECT_EQ(t.Horizontal ? c.y1 : c.x1, t.Horizontal ? t.Start.Y1 : t.Start.X1) << t.What;
        if (t.Ok) {
            // The request must survive the trip through box floats and rounding. From 100, the
            // edges are 388.66 and 1388.66 in source pixels; both round up and the difference
            // stays 1000.
            EXPECT_EQ(t.Horizontal ? c.OutW : c.OutH, t.Value) << t.What;
            EXPECT_GE(t.Horizontal ? c.rx1 : c.ry1, 0) << t.What;
        }
    }
}

TEST_F(CropValues, AspectCentresARectangleHalfTheBoxHighWithinThePicture) {
    struct TCase {
        const char* What;
        int W, H;
        const char* Value;
        bool Ok;
        // The height starts at 139 and the width follows: 139 * 16 / 9 = 247.11. If that exceeds
        // the picture area, the width is cut and the height recomputed, so the portrait picture
        // gives 156 and 156 * 9 / 16 = 87.75. The unreadable half of "32:x" counts as 16, making
        // 2:1 and a width of 278.
        float Width, Height; // of the new rectangle (centred in the box)
    } cases[] = {
        {"16:9", 1920, 1080, "16:9", true, 247.111f, 139},
        {"4:3", 1920, 1080, "4:3", true, 185.333f, 139},
        {"1:1", 1920, 1080, "1:1", true, 139, 139},
        {"not numbers count as 16", 1920, 1080, "a:b", true, 139, 139},
        {"one number", 1920, 1080, "32:x", true, 278, 139},
        {"no colon", 1920, 1080, "abc", false, 0, 0},
        {"zero width", 1920, 1080, "0:9", false, 0, 0},
        {"zero height", 1920, 1080, "16:0", false, 0, 0},
        {"negative", 1920, 1080, "-16:9", false, 0, 0},
        // Narrower pictures: the rectangle shrinks to their width.
        {"16:9 on a portrait picture", 1080, 1920, "16:9", true, 156, 87.75f},
        {"3:1 on 4:3", 640, 480, "3:1", true, 371, 371 / 3.0f},
        // A picture lower than half the box: to its height.
        {"1:1 on a line", 4000, 100, "1:1", true, 12, 12},
    };
    for (const TCase& t : cases) {
        TMycrop c(nullptr, kBoxW, kBoxH);
        auto pic = Source(t.W, t.H);
        c.SetPic(pic.get());
        // Kept for the refused values, which must leave the full selection of the new picture as
        // it was.
        const TRectF before{c.x1, c.y1, c.x2, c.y2};
        EXPECT_EQ(c.SetAspect(t.Value), t.Ok) << t.What;
        if (!t.Ok) {
            ExpectRect(c, before, t.What);
            continue;
        }
        EXPECT_NEAR(c.x2 - c.x1, t.Width, 1e-3) << t.What;
        EXPECT_NEAR(c.y2 - c.y1, t.Height, 1e-3) << t.What;
        // Opposite sides that add up to the box size mean the rectangle is centred.
        EXPECT_NEAR(c.x1 + c.x2, kBoxW, 1e-3) << t.What;
        EXPECT_NEAR(c.y1 + c.y2, kBoxH, 1e-3) << t.What;
        EXPECT_GE(c.x1, c.pad_x) << t.What;
        EXPECT_LE(c.rx2, t.W) << t.What;
        EXPECT_LE(c.ry2, t.H) << t.What;
    }
    Load(1920, 1080);
    ASSERT_TRUE(Crop.SetAspect("16:9"));
    EXPECT_FLOAT_EQ(Crop.y1, 69.5f);
    EXPECT_FLOAT_EQ(Crop.y2, 208.5f);
}

// The arrows move the source rectangle by whole source pixels (a box
// pixel's worth: 2 of the 640 x 480 picture's pixels), both edges alike, so
// its size in source pixels never changes; up to the picture's edge.
TEST_F(CropValues, MoveShiftsByWholeSourcePixelsUpToThePictureEdgeKeepingTheSize) {
    Load(640, 480); // picture area 61.5 .. 432.5 across, 0 .. 278 down
    struct TCase {
        // Modes 0 to 3 are up, down, left and right.
        int Mode, Value;
        TRectF Start;
        // The start at 100, 50 is source pixel 66, 86, so one step left gives 64. Far right, the
        // width of 345 is kept and the corner stops at 640 - 345 = 295.
        int Left, Top; // the source rectangle's new corner
    } cases[] = {
        {0, 1, {100, 50, 300, 200}, 66, 84},     {1, 1, {100, 50, 300, 200}, 66, 88},
        {2, 1, {100, 50, 300, 200}, 64, 86},     {3, 1, {100, 50, 300, 200}, 68, 86},
        {2, 1, {61.5f, 50, 300, 200}, 0, 86},    // at the picture's left
        {2, 5, {63, 50, 300, 200}, 0, 86},       // up to it
        {1, 1, {100, 50, 300, 278}, 66, 86},     // at the bottom
        {3, 1000, {100, 50, 300, 200}, 295, 86}, // far right
        {7, 1, {100, 50, 300, 200}, 66, 86},     // no such direction
    };
    for (const TCase& t : cases) {
        const std::string what = "mode " + std::to_string(t.Mode) + " by " + std::to_string(t.Value);
        SetRect(Crop, t.Start);
        const int w = Crop.rx2 - Crop.rx1, h = Crop.ry2 - Crop.ry1;
        // Taken after SetRect, so that only the notification from Move is counted.
        const int changes = Changes;
        Crop.Move(t.Mode, t.Value);
        EXPECT_EQ(Crop.rx1, t.Left) << what;
        EXPECT_EQ(Crop.ry1, t.Top) << what;
        EXPECT_EQ(Crop.rx2 - Crop.rx1, w) << what << ": the width kept";
        EXPECT_EQ(Crop.ry2 - Crop.ry1, h) << what << ": the height kept";
        // One change is reported per call, even when the rectangle is already at the edge or the
        // direction is unknown.
        EXPECT_EQ(Changes, changes + 1);
        EXPECT_GE(Crop.rx1, 0);
        EXPECT_LE(Crop.rx2, 640);
    }
    // A portrait picture (several source pixels per box pixel): steps in
    // every direction, edges included, never change the size.
    Load(1080, 1920);
    SetRect(Crop, {200, 40, 270, 180});
    const int w = Crop.rx2 - Crop.rx1, h = Crop.ry2 - Crop.ry1;
    // The direction repeats every four steps and the amount every three, so twelve steps cover
    // each pairing and sixty go round five times.
    for (int i = 0; i < 60; ++i) {
        Crop.Move(i % 4, 1 + i % 3);
        ASSERT_EQ(Crop.rx2 - Crop.rx1, w) << "step " << i;
        ASSERT_EQ(Crop.ry2 - Crop.ry1, h) << "step " << i;
    }
    for (int i = 0; i < 40; ++i)
        Crop.Move(3, 7);
    // Forty moves of 7 are worth 280 box pixels, more than the area's 156. The far edge must land
    // exactly on the picture's end without squeezing the width.
    EXPECT_EQ(Crop.rx2, 1080);
    EXPECT_EQ(Crop.rx2 - Crop.rx1, w);
}

TEST_F(CropValues, ResetSelectsThePictureArea) {
    Load(640, 480);
    SetRect(Crop, {100, 50, 300, 200});
    // Reset returns to the picture area and not to the box, so the margins stay unselected.
    Crop.Reset();
    ExpectRect(Crop, {61.5f, 0, 432.5f, 278}, "reset");
    EXPECT_EQ(Crop.OutW, 640);
    EXPECT_EQ(Crop.OutH, 480);
}

// ---- The painted box ------------------------------------------------------

using CropDraw = TCropFixture;

TEST_F(CropDraw, OutsideAndBorderAreHalvedWithOutlineAndHandles) {
    // A flat light grey picture, so every pixel's expected value is plain.
    Pic = std::make_unique<plat::TBitmap>(1920, 1080, plat::pf24bit);
    // Equal bytes make every channel 200 whatever their order, and ImageSize covers the whole
    // buffer.
    std::memset(Pic->Bits(), 200, size_t(Pic->ImageSize()));
    Crop.SetPic(Pic.get());
    // The fractional sides separate two rules: outline and handles use truncated sides, while the
    // dimming compares with the exact ones.
    SetRect(Crop, {100.5f, 50, 300, 200.7f});
    const int before = Changes;
    Crop.Draw();
    EXPECT_EQ(Changes, before + 1);

    const plat::TColor grey = plat::RGBColor(200, 200, 200), half = plat::RGBColor(100, 100, 100);
    const plat::TColor white = 0xFFFFFF, black = 0;
    // A handle covers 10 x 10 pixels, from 5 before its centre to 4 after it.
    auto handle = [](int px, int py, int x, int y) { return x >= px - 5 && x < px + 5 && y >= py - 5 && y < py + 5; };
    // Handle centres: corners at the truncated sides, middles at Trunc(x1 + w / 2).
    const int hx[] = {100, 200, 200, 300, 300, 100, 300, 100}, hy[] = {50, 50, 200, 50, 125, 125, 200, 200};
    for (int y = 0; y < kBoxH; ++y)
        for (int x = 0; x < kBoxW; ++x) {
            const plat::TColor got = Canvas.GetPixel(x, y);
            int h = -1;
            for (int i = 0; i < 8; ++i)
                if (handle(hx[i], hy[i], x, y)) h = i;
            if (h >= 0) {
                // The outermost ring of the handle is black and the rest white.
                const bool rim = x == hx[h] - 5 || x == hx[h] + 4 || y == hy[h] - 5 || y == hy[h] + 4;
                ASSERT_EQ(got, rim ? black : white) << x << "," << y;
                continue;
            }
            // The far sides are exclusive: a rectangle up to 300 and 200 has its last column at
            // 299 and its last row at 199.
            const bool outline =
                ((x == 100 || x == 299) && y >= 50 && y < 200) || ((y == 50 || y == 199) && x >= 100 && x < 300);
            // Only pixels with an even x + y are white. The odd ones fall through and must show
            // the picture or its dimmed form beneath.
            if (outline && (x + y) % 2 == 0) {
                ASSERT_EQ(got, white) << x << "," << y;
                continue;
            }
            // Strict on both ends, so column 100 is dimmed since 100 < 100.5, and row 50 is dimmed
            // for lying on the side. Row 200 stays bright because 200 < 200.7, although the
            // outline ends at 199.
            const bool inside = 100.5f < x && x < 300 && 50 < y && y < 200.7f;
            ASSERT_EQ(got, inside ? grey : half) << x << "," << y;
        }
    // Simg itself keeps the plain picture.
    EXPECT_EQ(Crop.Simg.GetPixel(10, 10), grey);
}

TEST_F(CropDraw, StopWorkPaintsThePlainPictureAndDrawDoesNotReenter) {
    Load(640, 480);
    Crop.Stop_work = true;
    Crop.Draw();
    // A sparse grid is enough to cross both the margins and the picture.
    for (int y = 0; y < kBoxH; y += 7)
        for (int x = 0; x < kBoxW; x += 5)
            ASSERT_EQ(Canvas.GetPixel(x, y), Crop.Simg.GetPixel(x, y)) << x << "," << y;

    // A repaint that asks for another Draw while one runs gets none.
    int draws = 0;
    // Replaces the fixture's counter. Draw reports a change while it is still running, so this
    // handler calls it from within itself.
    Crop.OnChange = [&] {
        ++draws;
        Crop.Draw();
    };
    Crop.Draw();
    // The nested Draw returns before reporting; otherwise the handler would call itself without
    // end.
    EXPECT_EQ(draws, 1);
    // The flag has to be down again afterwards, or later repaints would be swallowed.
    EXPECT_FALSE(Crop.is_stop);
}

TEST_F(CropDraw, SetBrightHalvesOnlyBoxPicturesOfTwentyFourBits) {
    Load(1920, 1080);
    SetRect(Crop, {1, 1, 3, 3}); // only (2, 2) is strictly inside
    plat::TBitmap img(4, 4, plat::pf24bit), other(4, 4, plat::pf32bit);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            // An odd value in two channels shows that halving drops the remainder: 255 becomes 127
            // and 101 becomes 50.
            img.SetPixel(x, y, plat::RGBColor(255, 101, 2));
            other.SetPixel(x, y, plat::RGBColor(255, 101, 2));
        }
    Crop.SetBright(img);
    // A 32-bit bitmap is passed over without a change.
    Crop.SetBright(other);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            // Pixels on the rectangle's sides, such as 1 and 3, count as outside and are halved.
            EXPECT_EQ(img.GetPixel(x, y), x == 2 && y == 2 ? plat::RGBColor(255, 101, 2) : plat::RGBColor(127, 50, 1));
            EXPECT_EQ(other.GetPixel(x, y), plat::RGBColor(255, 101, 2));
        }
}
