// Screenshots under Xvfb of the crop window as movanta-gallery --window
// TForm_crop shows it with the sample picture, in English and Japanese:
// the whole picture selected (nothing darkened, "Free" chosen, the aspect
// button disabled) and the fixed ratio 4:3 (a centred rectangle with its
// handles, the picture around it darkened, "Fixed ratio" chosen), with the
// texts in real glyphs, none cut at the edge of its box.
#include "platform/qt/SkinStyle.h"
#include "tests/support/GalleryShots.h"

#include <gtest/gtest.h>

#include <QImage>

#include <string>
#include <vector>

namespace {

using testsupport::ExpectNearInWindow;

const std::vector<testsupport::TGalleryShot> kCropShots = {
    {"whole", "--window TForm_crop"},
    {"ratio", "--window TForm_crop --tag 1"},
};

QImage ShootCrop(const std::string& name, const std::string& lang) {
    return testsupport::GalleryShot(kCropShots, "cropwin", name, lang);
}

class FormCropXvfb : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (!testsupport::HaveXvfbRun())
            GTEST_SKIP() << "xvfb-run is not installed (tools/setup.sh installs it): screenshot test skipped";
    }
};

// The source box's top; the sample's hill and sun at box places.
constexpr int BoxTop = 53;
constexpr uint32_t Hill = 0x3E8E5A, HillHalved = 0x1F472D, Sun = 0xF2C14E, SunHalved = 0x796027;

const std::vector<testsupport::TTextBox> kCropTexts = {
    {"Original", {0, 337, 494, 22}, testsupport::TTextBox::Centred},
    {"Preview", {506, 337, 494, 22}, testsupport::TTextBox::Centred},
    {"output size", {400, 421, 170, 24}},
    {"source size", {400, 465, 170, 24}},
    {"free", {70, 418, 160, 28}},
    {"fixed ratio", {70, 462, 160, 28}},
    {"move the area", {770, 412, 200, 22}},
    {"OK", {690, 535, 110, 30}, testsupport::TTextBox::Centred},
    {"Cancel", {840, 535, 110, 30}, testsupport::TTextBox::Centred},
};

} // namespace

TEST_P(FormCropXvfb, TheWholePictureSelected) {
    const QImage img = ShootCrop("whole", GetParam());
    ASSERT_EQ(img.size(), QSize(1035, 615));
    ExpectNearInWindow(img, 30, BoxTop + 250, Hill, 6, "the hill, not darkened");
    ExpectNearInWindow(img, 69, BoxTop + 62, Sun, 6, "the sun, not darkened");
    ExpectNearInWindow(img, 506 + 30, BoxTop + 250, Hill, 12, "the result preview shows the whole picture");
    ExpectNearInWindow(img, 53, 432, skin::Accent, 30, "Free chosen");
    ExpectNearInWindow(img, 53, 476, skin::Panel, 12, "Fixed ratio not chosen");
    testsupport::CheckTexts(img, kCropTexts, GetParam(), {30, 14});
}

TEST_P(FormCropXvfb, AFixedRatioRectangle) {
    const QImage img = ShootCrop("ratio", GetParam());
    ASSERT_EQ(img.size(), QSize(1035, 615));
    // 4:3 in the 494 x 278 box: 185.33 x 139, centred at (247, 139).
    ExpectNearInWindow(img, 30, BoxTop + 250, HillHalved, 6, "outside the rectangle darkened");
    ExpectNearInWindow(img, 69, BoxTop + 62, SunHalved, 6, "the sun outside, darkened");
    ExpectNearInWindow(img, 154, BoxTop + 69, 0xFFFFFF, 10, "the top-left handle");
    ExpectNearInWindow(img, 339, BoxTop + 208, 0xFFFFFF, 10, "the bottom-right handle");
    ExpectNearInWindow(img, 53, 476, skin::Accent, 30, "Fixed ratio chosen");
    ExpectNearInWindow(img, 53, 432, skin::Panel, 12, "Free not chosen");
    // The result preview: the 240 x 180 source pixels fitted, 4:3 in the
    // box, black bars beside them.
    ExpectNearInWindow(img, 506 + 40, BoxTop + 139, 0x000000, 6, "the bar left of the result");
    const QColor centre = img.pixelColor(18 + 506 + 247, 18 + BoxTop + 60);
    EXPECT_GT(centre.blue(), 120) << "sky in the result's upper half";
    testsupport::CheckTexts(img, kCropTexts, GetParam(), {30, 14});
    testsupport::CheckTexts(img, {{"ratio", {272, 464, 66, 24}, testsupport::TTextBox::Centred}}, GetParam(), {8, 6});
}

INSTANTIATE_TEST_SUITE_P(Languages, FormCropXvfb, testing::Values("en", "jp"));
