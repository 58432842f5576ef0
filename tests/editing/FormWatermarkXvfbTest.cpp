// Screenshots under Xvfb of the watermark windows as movanta-gallery shows
// them, in English and Japanese: the watermark window with its amber
// picture watermark (selected) and red text "Movanta" where the sample
// places them on the preview, the next picture (the first preset) in the
// picture view; the preset picker with the second preset's cell picked;
// the text settings window with its red and black swatches; every text in
// real glyphs, none cut at the edge of its box.
#include "platform/qt/SkinStyle.h"
#include "tests/support/GalleryShots.h"

#include <gtest/gtest.h>

#include <QImage>

#include <string>
#include <vector>

namespace {

using testsupport::ExpectNearInWindow;

const std::vector<testsupport::TGalleryShot> kWaterShots = {
    {"window", "--window TForm_watermark"},
    {"picker", "--window TForm_water_image_pop"},
    {"text", "--window TForm_water_text_pop"},
};

QImage ShootWater(const std::string& name, const std::string& lang) {
    return testsupport::GalleryShot(kWaterShots, "waterwin", name, lang);
}

class FormWatermarkXvfb : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (!testsupport::HaveXvfbRun())
            GTEST_SKIP() << "xvfb-run is not installed (tools/setup.sh installs it): screenshot test skipped";
    }
};

// Pixels in a window rectangle (window coordinates, the window at o in the
// shot) that pass a test.
int Count(const QImage& img, QRect r, bool (*is)(QColor), int o = 18) {
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += is(img.pixelColor(x + o, y + o)) ? 1 : 0;
    return n;
}

} // namespace

TEST_P(FormWatermarkXvfb, WatermarkWindowWithAPictureAndAText) {
    const QImage img = ShootWater("window", GetParam());
    ASSERT_EQ(img.size(), QSize(1035, 615));
    // The 640 x 360 sample in the box at (248, 34): 503 x 283 at top 5,
    // scale 503 / 640. The amber picture at frame (400, 40): box (314, 36),
    // 126 x 63; the text at frame (40, 250): box (31, 201).
    ExpectNearInWindow(img, 248 + 314 + 63, 34 + 36 + 31, 0xF2A01E, 12, "the amber picture watermark");
    ExpectNearInWindow(img, 248 + 314 + 63, 34 + 36 - 8, 0x3A6EA8, 60, "sky above it");
    EXPECT_GT(Count(img, QRect(248 + 31, 34 + 201, 140, 45),
                    [](QColor c) { return c.red() > 180 && c.green() < 80 && c.blue() < 80; }),
              100)
        << "the red text";
    EXPECT_GT(Count(img, QRect(772, 68, 83, 83), [](QColor c) { return c.lightness() > 200; }), 60)
        << "the first preset in the picture view";
    const std::vector<testsupport::TTextBox> texts = {
        {"Picture watermark", {765, 40, 230, 22}},
        {"Text watermark", {8, 40, 230, 22}},
        {"Opacity", {765, 196, 220, 22}},
        {"Add text", {14, 198, 108, 28}, testsupport::TTextBox::Centred},
        {"OK", {690, 533, 110, 30}, testsupport::TTextBox::Centred},
        {"Cancel", {840, 533, 110, 30}, testsupport::TTextBox::Centred},
    };
    testsupport::CheckTexts(img, texts, GetParam(), {30, 14});
}

TEST_P(FormWatermarkXvfb, PresetPickerWithTheSecondPresetPicked) {
    const QImage img = ShootWater("picker", GetParam());
    ASSERT_EQ(img.size(), QSize(348, 443));
    ExpectNearInWindow(img, 5 + 78, 5, 0x00DCDC, 6, "the picked cell", 9);
    ExpectNearInWindow(img, 5, 5, 0xEFEFEF, 6, "another cell", 9);
    ExpectNearInWindow(img, 2, 200, 0xFFFFFF, 6, "the grid's ground", 9);
    EXPECT_GT(Count(
                  img, QRect(5, 5, 73, 73), [](QColor c) { return testsupport::ColourDistance(c, 0xEFEFEF) > 60; }, 9),
              100)
        << "a thumbnail in the first cell";
}

TEST_P(FormWatermarkXvfb, TextSettingsWithItsSwatches) {
    const QImage img = ShootWater("text", GetParam());
    ASSERT_EQ(img.size(), QSize(363, 418));
    ExpectNearInWindow(img, 260, 187, 0xFF0000, 6, "the text colour swatch");
    ExpectNearInWindow(img, 260, 257, 0x000000, 6, "the shadow colour swatch");
    const std::vector<testsupport::TTextBox> texts = {
        {"symbols", {20, 40, 290, 22}},
        {"font", {20, 110, 290, 22}},
        {"OK", {50, 331, 108, 28}, testsupport::TTextBox::Centred},
        {"Cancel", {180, 331, 108, 28}, testsupport::TTextBox::Centred},
    };
    testsupport::CheckTexts(img, texts, GetParam(), {20, 10});
}

INSTANTIATE_TEST_SUITE_P(Languages, FormWatermarkXvfb, testing::Values("en", "jp"));
