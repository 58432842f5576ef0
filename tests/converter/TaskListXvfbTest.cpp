// The task list's screenshots under Xvfb, as movanta-gallery --window
// TConverter_form shows them with five sample rows (--tag 2), then with the
// second row's crop icon under the mouse and the first row's audio track
// list (--tag 5) or subtitle track list (--tag 6) open below its box: the
// lists cover only their own place, with one row per track and captions in
// real glyphs, and the hovered icon is drawn in its hover frame while the
// same icon of the next row is not.
#include "tests/support/GalleryShots.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QRect>

#include <string>
#include <vector>

namespace {

const std::vector<testsupport::TGalleryShot> kShots = {
    {"rows", "--window TConverter_form --tag 2"},
    {"audio", "--window TConverter_form --tag 5"},
    {"subtitles", "--window TConverter_form --tag 6"},
};

constexpr int kMargin = 18; // the window inside the shot

// The share of pixels of a window rectangle that differ between two shots.
double ChangedShare(const QImage& a, const QImage& b, QRect r) {
    r.translate(kMargin, kMargin);
    int changed = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            changed += a.pixel(x, y) != b.pixel(x, y);
    return double(changed) / (r.width() * r.height());
}

int Ink(const QImage& img, QRect r) {
    return testsupport::InkIn(img, r.translated(kMargin, kMargin)).count;
}

} // namespace

TEST(TaskListXvfb, HoveredRowAndOpenTrackLists) {
    if (!testsupport::HaveXvfbRun())
        GTEST_SKIP() << "xvfb-run is not installed (tools/setup.sh installs it): screenshot test skipped";
    const QImage rows = testsupport::GalleryShot(kShots, "tlist", "rows", "en");
    const QImage audio = testsupport::GalleryShot(kShots, "tlist", "audio", "en");
    const QImage subs = testsupport::GalleryShot(kShots, "tlist", "subtitles", "en");
    ASSERT_EQ(rows.size(), QSize(1160 + 35, 660 + 35));
    ASSERT_EQ(audio.size(), rows.size());
    ASSERT_EQ(subs.size(), rows.size());
    // The lists open below their boxes of the first row (list top 83 + 1,
    // box at 121, 28 high): two audio rows at x 273, three subtitle rows at 20.
    const QRect audioList(273, 84 + 121 + 28, 178, 2 * 31);
    const QRect subList(20, 84 + 121 + 28, 181, 3 * 31);
    EXPECT_GT(ChangedShare(rows, audio, audioList.adjusted(2, 2, -2, -2)), 0.5);
    EXPECT_GT(ChangedShare(rows, subs, subList.adjusted(2, 2, -2, -2)), 0.5);
    // Each list leaves the other's place and the rows below alone.
    EXPECT_LT(ChangedShare(rows, audio, subList.adjusted(0, 8, 0, 0)), 0.02);
    EXPECT_LT(ChangedShare(rows, subs, audioList.adjusted(0, 8, 0, 0)), 0.02);
    for (const QImage* shot : {&audio, &subs})
        EXPECT_LT(ChangedShare(rows, *shot, QRect(0, 84 + 304, 940, 140)), 0.01);
    // Captions in glyphs on every row of the lists.
    for (int r = 0; r < 2; ++r)
        EXPECT_GT(Ink(audio, QRect(273 + 35, 84 + 149 + r * 31 + 6, 130, 19)), 40) << "audio row " << r;
    for (int r = 0; r < 3; ++r)
        EXPECT_GT(Ink(subs, QRect(20 + 35, 84 + 149 + r * 31 + 6, 130, 19)), 40) << "subtitle row " << r;
    // Row 1's crop icon (649, 117 in the row) in its hover frame; row 2's
    // crop and row 1's rotate icon as they were.
    const QRect crop1(649, 84 + 152 + 117, 28, 27), crop2(649, 84 + 304 + 117, 28, 27),
        rotate1(601, 84 + 152 + 117, 28, 27);
    for (const QImage* shot : {&audio, &subs}) {
        EXPECT_GT(ChangedShare(rows, *shot, crop1), 0.05);
        EXPECT_EQ(ChangedShare(rows, *shot, crop2), 0.0);
        EXPECT_EQ(ChangedShare(rows, *shot, rotate1), 0.0);
    }
}
