// Screenshots under Xvfb of the trim window as movanta-gallery --window
// TForm_Trim shows it, in English and Japanese: the sample picture in the
// player's panel (letterboxed), the selection bar between the handles at
// the chosen 00:00:40-00:01:05, three thumbnails on the list's background
// (picture, number strip, length strip) with the second one framed, and
// the texts in real glyphs, none cut at the edge of its box.
#include "platform/qt/SkinStyle.h"
#include "tests/support/GalleryShots.h"

#include "editing/core/TrimClips.h"

#include <gtest/gtest.h>

#include <QImage>

#include <string>
#include <vector>

namespace {

using testsupport::ExpectNearInWindow;

const std::vector<testsupport::TGalleryShot> kTrimShots = {{"clips", "--window TForm_Trim"}};

class FormTrimXvfb : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (!testsupport::HaveXvfbRun())
            GTEST_SKIP() << "xvfb-run is not installed (tools/setup.sh installs it): screenshot test skipped";
    }
};

constexpr uint32_t TrimSun = 0xF2C14E, TrimHill = 0x3E8E5A;

} // namespace

TEST_P(FormTrimXvfb, PictureTrackAndClipList) {
    const QImage img = testsupport::GalleryShot(kTrimShots, "trimwin", "clips", GetParam());
    ASSERT_EQ(img.size(), QSize(1035, 615));
    // The panel (265, 42, 470 x 280): 640 x 360 fitted, 8-pixel bars.
    ExpectNearInWindow(img, 400, 45, 0x000000, 6, "the bar above the picture");
    ExpectNearInWindow(img, 265 + 66, 50 + 59, TrimSun, 10, "the sun");
    ExpectNearInWindow(img, 265 + 22, 50 + 250, TrimHill, 10, "the hill");
    // The track: the bar between the handles at 40 and 65 s of 83 s.
    const editing::TTrimTrack t{83'000'000};
    const int from = 89 + t.StartLeft(40'000'000) + 13, to = 89 + t.EndLeft(65'000'000);
    const int y = 328 + 15;
    ExpectNearInWindow(img, (from + to) / 2, y, 0x285A9F, 16, "the selection");
    ExpectNearInWindow(img, from + 3, y, 0x285A9F, 16, "the selection's start");
    ExpectNearInWindow(img, from - 30, y, skin::Panel, 8, "left of the start handle");
    ExpectNearInWindow(img, to + 30, y, skin::Panel, 8, "right of the end handle");
    // The list (4, 410): the first thumbnail's picture, strips, cross; the
    // background; the second one framed in blue.
    const int lx = 4 + 8, ly = 410 + 5;
    ExpectNearInWindow(img, lx + 26, ly + 13, TrimSun, 16, "the first thumbnail's sun");
    ExpectNearInWindow(img, lx + 3, ly + 62, 0x5A5A5A, 4, "the number strip");
    ExpectNearInWindow(img, lx + 3, ly + 97, 0x787878, 4, "the length strip");
    ExpectNearInWindow(img, lx + 120, ly + 10, 0xE1E1E1, 40, "the delete cross");
    ExpectNearInWindow(img, 4 + 600, 410 + 50, 0xDEDEDE, 4, "the list's background");
    ExpectNearInWindow(img, lx + 138 + 1, ly + 50, 0x00A2FF, 16, "the selected thumbnail's frame");
    ExpectNearInWindow(img, lx + 2 * 138 + 1, ly + 50, 0x000000, 16, "the third is not framed");
    testsupport::CheckTexts(img,
                            {
                                {"start", {100, 376, 70, 22}, testsupport::TTextBox::Right},
                                {"end", {266, 376, 60, 22}, testsupport::TTextBox::Right},
                                {"length", {422, 376, 70, 22}, testsupport::TTextBox::Right},
                                {"Add clip", {655, 378, 120, 22}, testsupport::TTextBox::Centred},
                                {"Reset", {797, 378, 120, 22}, testsupport::TTextBox::Centred},
                                {"help link", {20, 540, 420, 22}},
                                {"clip 1", {lx + 5, ly + 61, 120, 18}, testsupport::TTextBox::Centred},
                            },
                            GetParam(), {20, 10});
}

INSTANTIATE_TEST_SUITE_P(Languages, FormTrimXvfb, testing::Values("en", "jp"));
