// Screenshots under Xvfb of the new-download window as movanta-gallery
// --window TDownload_new shows it with analysed sample formats: the chosen
// video row framed in its blue, the light lists, the buttons and the texts
// in real glyphs, none cut.
#include "platform/qt/SkinStyle.h"
#include "tests/support/GalleryShots.h"

#include <gtest/gtest.h>

#include <QImage>

#include <string>
#include <vector>

namespace {

using testsupport::ExpectNearInWindow;
using testsupport::TTextBox;

const std::vector<testsupport::TGalleryShot> kNewDownloadShots = {{"formats", "--window TDownload_new"},
                                                                  {"playlist", "--window TDownload_new --tag 1"}};

class NewDownloadXvfb : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (!testsupport::HaveXvfbRun())
            GTEST_SKIP() << "xvfb-run is not installed (tools/setup.sh installs it): screenshot test skipped";
    }
};

// The video list's first row in window coordinates: the single video's
// panel at (0, 139), the list's box at (50, 192) in it.
constexpr int ListX = 50, ListY = 139 + 192, AudioY = 139 + 361;

} // namespace

TEST_P(NewDownloadXvfb, AnalysedFormats) {
    const QImage img = testsupport::GalleryShot(kNewDownloadShots, "dlnew", "formats", GetParam());
    ASSERT_EQ(img.size(), QSize(649, 749));
    ExpectNearInWindow(img, 300, 5, skin::PanelRaised, 4, "title band");
    ExpectNearInWindow(img, ListX, ListY + 10, 0x00A2FF, 6, "the chosen video row's frame");
    ExpectNearInWindow(img, ListX + 300, ListY, 0x00A2FF, 6, "the chosen video row's top edge");
    ExpectNearInWindow(img, ListX + 150, ListY + 45, 0xF5F5F5, 4, "the second video row");
    ExpectNearInWindow(img, ListX + 150, AudioY + 4, 0xF5F5F5, 4, "the audio list");
    ExpectNearInWindow(img, 330, 660, skin::Accent, 10, "OK button");
    testsupport::CheckTexts(img,
                            {{"title", {20, 11, 500, 26}},
                             {"address caption", {28, 58, 560, 22}},
                             {"video formats heading", {50, 139 + 166, 530, 22}},
                             {"OK", {318, 660, 122, 32}, TTextBox::Centred},
                             {"Cancel", {460, 660, 122, 32}, TTextBox::Centred}},
                            GetParam(), {30, 14});
}

// The playlist's rows in window coordinates: the panel at (28, 139), its
// box at (0, 36) in it; rows of the row picture's height + 3 (67).
constexpr int RowsX = 28, RowsY = 139 + 36, RowHeight = 67;

TEST_P(NewDownloadXvfb, PlaylistWithAFailedEntry) {
    const QImage img = testsupport::GalleryShot(kNewDownloadShots, "dlnew", "playlist", GetParam());
    ASSERT_EQ(img.size(), QSize(649, 749));
    // The tick marks at (11, row top + 20), 22 pixels: ticked, failed, ticked.
    ExpectNearInWindow(img, RowsX + 15, RowsY + 36, skin::Accent, 30, "first entry ticked");
    ExpectNearInWindow(img, RowsX + 15, RowsY + RowHeight + 36, 0xE04A4A, 30, "second entry failed");
    ExpectNearInWindow(img, RowsX + 15, RowsY + 2 * RowHeight + 36, skin::Accent, 30, "third entry ticked");
    ExpectNearInWindow(img, RowsX + 300, RowsY + 3 * RowHeight + 20, 0xF5F5F5, 6, "below the rows");
    // The summary on the window's ground (the rows' texts are dark on white).
    testsupport::CheckTexts(img, {{"summary", {28, 139 + 464, 550, 26}}}, GetParam(), {10, 14});
}

INSTANTIATE_TEST_SUITE_P(Languages, NewDownloadXvfb, testing::Values("en", "de", "fr", "jp"));
