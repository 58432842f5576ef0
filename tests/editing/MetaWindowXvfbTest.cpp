// Screenshots of the metadata window under Xvfb, as movanta-gallery --window
// TForm_Meta shows it (filled from a sample file's tags, the description on
// two lines), in English and Japanese: the four fields with their captions
// in real glyphs, the fields' text, the link and the buttons.
#include "platform/qt/SkinStyle.h"
#include "tests/support/GalleryShots.h"

#include <gtest/gtest.h>

#include <QImage>

#include <string>
#include <vector>

namespace {

using testsupport::ExpectNearInWindow;
using testsupport::TTextBox;

const std::vector<testsupport::TGalleryShot> kMetaShots = {{"filled", "--window TForm_Meta"}};

// Dark text pixels in a rectangle of a white field (window coordinates).
int DarkIn(const QImage& img, QRect r) {
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (img.pixelColor(x + 18, y + 18).lightness() < 110) ++n;
    return n;
}

class MetaWindowXvfb : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (!testsupport::HaveXvfbRun())
            GTEST_SKIP() << "xvfb-run is not installed (tools/setup.sh installs it): screenshot test skipped";
    }
};

} // namespace

TEST_P(MetaWindowXvfb, FieldsCaptionsAndButtons) {
    const QImage img = testsupport::GalleryShot(kMetaShots, "metawin", "filled", GetParam());
    ASSERT_EQ(img.size(), QSize(557, 649));
    // The fields are light, each with its value in dark glyphs.
    ExpectNearInWindow(img, 470, 105, 0xFFFFFF, 12, "the title field");
    ExpectNearInWindow(img, 470, 470, 0xFFFFFF, 12, "the description field");
    EXPECT_GT(DarkIn(img, {44, 96, 200, 18}), 60) << "the title's text";
    EXPECT_GT(DarkIn(img, {44, 166, 60, 18}), 30) << "the artist's text";
    EXPECT_GT(DarkIn(img, {44, 236, 60, 18}), 30) << "the genre's text";
    EXPECT_GT(DarkIn(img, {44, 306, 160, 18}), 60) << "the description's first line";
    EXPECT_GT(DarkIn(img, {44, 324, 160, 18}), 60) << "its second line";
    testsupport::CheckTexts(img,
                            {{"title caption", {40, 66, 300, 22}},
                             {"artist caption", {40, 136, 300, 22}},
                             {"genre caption", {40, 206, 300, 22}},
                             {"description caption", {40, 276, 300, 22}},
                             {"OK", {213, 562, 110, 24}, TTextBox::Centred},
                             {"Cancel", {363, 562, 110, 24}, TTextBox::Centred}},
                            GetParam(), {20, 10});
}

INSTANTIATE_TEST_SUITE_P(Languages, MetaWindowXvfb, testing::Values("en", "jp"));
