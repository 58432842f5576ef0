// Screenshots under Xvfb of the effects window as movanta-gallery --window
// TForm_Effect shows it with the sample picture, in English and Japanese:
// "Pencilling" with brightness +50 on the whole picture (a sketch in the
// result, the source as it was, the brightness thumb moved), and "Vintage"
// on a region (warmer inside it, the source's pixels outside), with the
// texts in real glyphs, none cut at the edge of its box.
#include "platform/qt/SkinStyle.h"
#include "tests/support/GalleryShots.h"

#include <gtest/gtest.h>

#include <QImage>

#include <string>
#include <vector>

namespace {

using testsupport::ExpectNearInWindow;

const std::vector<testsupport::TGalleryShot> kEffectShots = {
    {"whole", "--window TForm_Effect"},
    {"region", "--window TForm_Effect --tag 1"},
};

QImage ShootEffect(const std::string& name, const std::string& lang) {
    return testsupport::GalleryShot(kEffectShots, "effectwin", name, lang);
}

class FormEffectXvfb : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (!testsupport::HaveXvfbRun())
            GTEST_SKIP() << "xvfb-run is not installed (tools/setup.sh installs it): screenshot test skipped";
    }
};

QColor InWindow(const QImage& img, int x, int y) {
    return img.pixelColor(x + 18, y + 18);
}

const std::vector<testsupport::TTextBox> kEffectTexts = {
    {"Original", {0, 335, 494, 22}, testsupport::TTextBox::Centred},
    {"Preview", {506, 335, 494, 22}, testsupport::TTextBox::Centred},
    {"brightness", {548, 396, 112, 22}},
    {"hue", {548, 486, 112, 22}},
    {"Reset", {550, 535, 110, 30}, testsupport::TTextBox::Centred},
    {"OK", {700, 535, 110, 30}, testsupport::TTextBox::Centred},
    {"Cancel", {850, 535, 110, 30}, testsupport::TTextBox::Centred},
};

} // namespace

TEST_P(FormEffectXvfb, PencillingWithBrightness) {
    const QImage img = ShootEffect("whole", GetParam());
    ASSERT_EQ(img.size(), QSize(1035, 615));
    const QColor sky = InWindow(img, 300, 53 + 60), sketch = InWindow(img, 506 + 300, 53 + 60);
    EXPECT_GT(sky.blue(), sky.red() + 40) << "the source keeps its sky";
    EXPECT_GT(sketch.red(), 225) << "the sketch is white between its lines";
    EXPECT_EQ(sketch.red(), sketch.blue());
    ExpectNearInWindow(img, 869, 399, skin::Accent, 40, "the brightness thumb at +50");
    ExpectNearInWindow(img, 839, 399, skin::Panel, 20, "not at the centre any more");
    testsupport::CheckTexts(img, kEffectTexts, GetParam(), {30, 14});
}

TEST_P(FormEffectXvfb, VintageOnARegion) {
    const QImage img = ShootEffect("region", GetParam());
    ASSERT_EQ(img.size(), QSize(1035, 615));
    // Inside the region (box 60 .. 300 x 40 .. 200): the red channel raised.
    const QColor src = InWindow(img, 200, 53 + 120), out = InWindow(img, 506 + 200, 53 + 120);
    EXPECT_GT(out.red(), src.red() + 60);
    // Outside it the result is the source (the source preview darkens
    // outside its rectangle, so compare with the plain colour of the sky).
    const QColor outside = InWindow(img, 506 + 400, 53 + 60);
    EXPECT_GT(outside.blue(), outside.red() + 40) << "untouched sky outside the region";
    testsupport::CheckTexts(img, kEffectTexts, GetParam(), {30, 14});
}

INSTANTIATE_TEST_SUITE_P(Languages, FormEffectXvfb, testing::Values("en", "jp"));
