// Screenshots of the play window under Xvfb, as movanta-gallery --window
// TForm_play shows it playing its blue sample clip with a cue over it, in
// English and Japanese: the title and control bars in their colours, the
// picture letterboxed into the panel, the cue's white glyphs over the
// picture's bottom middle, the knob on the track, the time labels' glyphs.
#include "tests/support/GalleryShots.h"

#include <gtest/gtest.h>

#include <QImage>

#include <string>
#include <vector>

namespace {

const std::vector<testsupport::TGalleryShot> kPlayShots = {{"playing", "--window TForm_play"}};

class PlayWindowShotXvfb : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (!testsupport::HaveXvfbRun())
            GTEST_SKIP() << "xvfb-run is not installed (tools/setup.sh installs it): screenshot test skipped";
    }
};

int PlayShotDistance(QColor c, uint32_t rgb) {
    return testsupport::ColourDistance(c, rgb);
}

} // namespace

TEST_P(PlayWindowShotXvfb, ThePictureWithItsCueBetweenTheBars) {
    const QImage img = testsupport::GalleryShot(kPlayShots, "playwin", "playing", GetParam());
    ASSERT_EQ(img.size(), QSize(781, 604));
    EXPECT_LE(PlayShotDistance(img.pixelColor(300, 20), 0x212121), 6) << "the title bar";
    EXPECT_LE(PlayShotDistance(img.pixelColor(300, 590), 0x212121), 6) << "the control bar";
    // 320 x 180 fitted into 781 x 484 at y 40: 781 x 439, bars of 22 above
    // and below.
    EXPECT_LE(PlayShotDistance(img.pixelColor(390, 40 + 150), 0x2F6FB0), 45) << "the picture";
    EXPECT_LE(PlayShotDistance(img.pixelColor(390, 40 + 10), 0x171717), 12) << "the bar above the picture";
    // The cue: light glyphs and their dark outline in the bottom middle.
    int white = 0, outline = 0;
    for (int y = 40 + 330; y < 40 + 462; ++y)
        for (int x = 150; x < 630; ++x) {
            const QColor c = img.pixelColor(x, y);
            // Light grey to white (small glyphs under their 5-pixel outline, scaled up).
            white += c.red() > 110 && std::abs(c.red() - c.green()) < 12 && std::abs(c.green() - c.blue()) < 12;
            outline += PlayShotDistance(c, 0x303030) <= 24;
        }
    EXPECT_GT(white, 150) << "no cue glyphs";
    EXPECT_GT(outline, 50) << "no cue outline";
    // The knob on the track, somewhere in the first second of four.
    int knob = -1;
    for (int x = 0; x < 781 && knob < 0; ++x)
        if (PlayShotDistance(img.pixelColor(x, 524 + 8), 0x2F80ED) <= 60) knob = x;
    EXPECT_GE(knob, 0) << "no knob on the track";
    EXPECT_LT(knob, 781 / 2);
    // The time labels: glyphs in the current time's box.
    int glyphs = 0;
    for (int y = 524 + 26; y < 524 + 46; ++y)
        for (int x = 10; x < 82; ++x)
            glyphs += PlayShotDistance(img.pixelColor(x, y), 0xFFFFFF) <= 120;
    EXPECT_GT(glyphs, 20) << "no current time";
}

INSTANTIATE_TEST_SUITE_P(Languages, PlayWindowShotXvfb, testing::Values("en", "jp"));
