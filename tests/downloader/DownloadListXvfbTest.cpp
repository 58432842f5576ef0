// Screenshots under Xvfb of the download list as movanta-gallery --window
// TDownload_form shows it: three rows in progress (25, 50 and 75 %) and a
// failed one with its whole result text, Cancel in place of Download All;
// and the empty list.
#include "platform/qt/SkinStyle.h"
#include "tests/support/GalleryShots.h"

#include <gtest/gtest.h>

#include <QImage>

#include <string>
#include <vector>

namespace {

using testsupport::ExpectNearInWindow;

const std::vector<testsupport::TGalleryShot> kShots = {
    {"rows", "--window TDownload_form"},
    {"empty", "--window TDownload_form --tag 0"},
};

QImage Shoot(const std::string& name, const std::string& lang) {
    return testsupport::GalleryShot(kShots, "dllist", name, lang);
}

class DownloadListXvfb : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (!testsupport::HaveXvfbRun())
            GTEST_SKIP() << "xvfb-run is not installed (tools/setup.sh installs it): screenshot test skipped";
    }
};

// The list's place in the window, and a row's progress bar (its middle line).
constexpr int LX = 10, LY = 54, Row = 116, BarY = 1 + 89;

} // namespace

TEST_P(DownloadListXvfb, ThreeRowsInProgressAndAFailedOne) {
    QImage img = Shoot("rows", GetParam());
    ASSERT_EQ(img.size(), QSize(1160 + 35, 660 + 35));
    ExpectNearInWindow(img, 500, 5, skin::PanelRaised, 4, "title band");
    // Each bar blue up to 211 + round(p / 100 x 625), grey after.
    const int ends[] = {211 + 156, 211 + 312, 211 + 469};
    for (int r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        ExpectNearInWindow(img, LX + 215, LY + r * Row + BarY, 0x00A2FF, 8, "bar: done part");
        ExpectNearInWindow(img, LX + ends[r] - 2, LY + r * Row + BarY, 0x00A2FF, 8, "bar: last done pixel");
        ExpectNearInWindow(img, LX + ends[r] + 2, LY + r * Row + BarY, 0xC8C8C8, 8, "bar: rest");
    }
    ExpectNearInWindow(img, LX + 400, LY + 3 * Row + BarY, 0xC8C8C8, 8, "the failed row's bar is empty");
    // Its "Download failed" is whole: the text's ink runs on past x 900,
    // where its box once ended, up to the retry icon after it.
    int dark = 0;
    for (int x = LX + 902; x < LX + 930; ++x)
        for (int y = LY + 3 * Row + 1 + 82; y < LY + 3 * Row + 1 + 100; ++y) {
            const QColor c = img.pixelColor(x + 18, y + 18);
            dark += c.red() < 170 && c.green() < 170 && c.blue() < 170;
        }
    EXPECT_GT(dark, 3) << "the failed row's result text is cut";
    ExpectNearInWindow(img, LX + 600, LY + 4 * Row + 40, 0xF5F5F5, 4, "the list below its rows");
    ExpectNearInWindow(img, LX + 700, LY + 30, 0xF1F1F1, 6, "a row's card");
    ExpectNearInWindow(img, 960, 608, skin::Accent, 12, "Cancel shows during the run");
    // The texts on the window's own colours, none cut.
    testsupport::CheckTexts(img,
                            {{"title", {20, 11, 700, 26}},
                             {"folder caption", {424, 606, 116, 26}, testsupport::TTextBox::Right},
                             {"Cancel", {956, 602, 188, 32}, testsupport::TTextBox::Centred}},
                            GetParam(), {20, 12});
}

TEST_P(DownloadListXvfb, AnEmptyList) {
    QImage img = Shoot("empty", GetParam());
    ASSERT_EQ(img.size(), QSize(1160 + 35, 660 + 35));
    ExpectNearInWindow(img, LX + 600, LY + 60, 0xF5F5F5, 4, "the empty list");
    ExpectNearInWindow(img, LX + 300, LY + 400, 0xF5F5F5, 4, "the empty list");
    ExpectNearInWindow(img, 960, 608, skin::Disabled, 12, "Download All, disabled without rows");
}

INSTANTIATE_TEST_SUITE_P(Languages, DownloadListXvfb, testing::Values("en", "de", "fr", "jp"));
