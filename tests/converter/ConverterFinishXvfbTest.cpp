// The converter window's finish in screenshots under Xvfb, as
// movanta-gallery --window TConverter_form shows it with sample rows idle
// (--tag 2) and in the middle of a run (--tag 7), and with the end-action
// menu open (--tag 8), in English and Japanese (the menu also in French):
// the size slider's knob whole over its drawn track; the row texts (time,
// "Waiting...", progress, "Completed", the clips count) at least 4.5:1
// against the row under them; "Completed" whole in its box and the audio
// track text ended by an ellipsis; the NVIDIA and Intel buttons no brighter
// while a run disables them; the menu's header a band without a radio mark
// and every menu text inside the panel.
#include "platform/qt/SkinStyle.h"
#include "tests/support/GalleryShots.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QRect>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace {

using testsupport::ExpectNearInWindow;

const std::vector<testsupport::TGalleryShot> kFinishShots = {
    {"rows", "--window TConverter_form --tag 2"},
    {"run", "--window TConverter_form --tag 7"},
    {"endmenu", "--window TConverter_form --tag 8"},
};

constexpr int kFinishMargin = 18; // the window inside the shot
constexpr int kRowsTop = 84;      // the first row's top in the window
constexpr int kRowHeight = 152;

QImage FinishShoot(const std::string& name, const std::string& lang) {
    return testsupport::GalleryShot(kFinishShots, "convfinish", name, lang);
}

// Relative luminance and contrast ratio as the usual text rule defines them.
double Luminance(QColor c) {
    auto lin = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(c.red()) + 0.7152 * lin(c.green()) + 0.0722 * lin(c.blue());
}
double Contrast(QColor a, QColor b) {
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A text in a rectangle of the window: its ground is, per pixel line, the
// line's most frequent colour; its ink the pixels at least 2:1 from that
// ground. Contrast: the strongest ink's ratio (the text's own colour;
// anti-aliased edges are weaker).
struct TRowText {
    double Contrast = 1;
    QRect Ink; // window coordinates
};
TRowText ReadText(const QImage& img, QRect r) {
    TRowText t;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        std::map<QRgb, int> count;
        for (int x = r.left(); x <= r.right(); ++x)
            ++count[img.pixel(x + kFinishMargin, y + kFinishMargin)];
        const QColor ground(
            std::max_element(count.begin(), count.end(), [](auto& a, auto& b) { return a.second < b.second; })->first);
        for (int x = r.left(); x <= r.right(); ++x) {
            const double c = Contrast(img.pixelColor(x + kFinishMargin, y + kFinishMargin), ground);
            t.Contrast = std::max(t.Contrast, c);
            if (c >= 2) t.Ink = t.Ink.united(QRect(x, y, 1, 1));
        }
    }
    return t;
}

// The brightest pixel's luminance in a rectangle of the window.
double FinishBrightest(const QImage& img, QRect r) {
    double b = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            b = std::max(b, Luminance(img.pixelColor(x + kFinishMargin, y + kFinishMargin)));
    return b;
}

QRect InRow(int row, int l, int t, int r, int b) {
    return QRect(QPoint(l, kRowsTop + row * kRowHeight + t), QPoint(r - 1, kRowsTop + row * kRowHeight + b - 1));
}

class ConverterFinishXvfb : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (!testsupport::HaveXvfbRun())
            GTEST_SKIP() << "xvfb-run is not installed (tools/setup.sh installs it): screenshot test skipped";
    }
};

} // namespace

TEST_P(ConverterFinishXvfb, SizeSliderKnobOverItsTrack) {
    const QImage img = FinishShoot("run", GetParam());
    ASSERT_EQ(img.size(), QSize(1160 + 35, 660 + 35));
    // The knob on 1080p (p = 3): 14 x 14 at 971 + 32 x 3, 469; its centre
    // the accent disc, its corner the side panel's face (no square of
    // another colour around it).
    const int knob = 971 + 32 * 3;
    ExpectNearInWindow(img, knob + 7, 476, skin::Accent, 30, "knob's disc");
    ExpectNearInWindow(img, knob, 469, skin::PanelRaised, 12, "knob's corner");
    ExpectNearInWindow(img, knob + 13, 482, skin::PanelRaised, 12, "knob's other corner");
    // The track between the stops, and the stops at the knob's centres.
    for (int p : {0, 1, 4}) {
        ExpectNearInWindow(img, 978 + 32 * p + 16, 476, skin::Border, 12, "track");
        ExpectNearInWindow(img, 978 + 32 * p + 16, 471, skin::PanelRaised, 12, "above the track");
    }
    for (int p : {0, 5})
        ExpectNearInWindow(img, 978 + 32 * p, 476, skin::TextQuiet, 40, "stop");
}

TEST_P(ConverterFinishXvfb, RowTextsContrastAndFit) {
    const std::string lang = GetParam();
    const QImage img = FinishShoot("run", lang);
    ASSERT_EQ(img.size(), QSize(1160 + 35, 660 + 35));
    struct TCase {
        const char* what;
        QRect rect;
    } texts[] = {
        {"Waiting... (row 0, current)", InRow(0, 869, 123, 935, 143)},
        {"remaining time (row 1)", InRow(1, 869, 123, 935, 143)},
        {"progress (row 1)", InRow(1, 495, 50, 600, 80)},
        {"Completed on the progress bar (row 2)", InRow(2, 495, 50, 600, 80)},
        {"clips count (row 3)", InRow(3, 605, 11, 853, 30)},
    };
    for (const TCase& c : texts) {
        SCOPED_TRACE(std::string(c.what) + " (" + lang + ")");
        const TRowText t = ReadText(img, c.rect);
        EXPECT_GE(t.Contrast, 4.5);
        EXPECT_GT(t.Ink.width(), 12) << "no text";
    }
    // "Completed" whole: its ink clear of both sides of its centred box, and
    // (English) wider than the 55 pixels that cut it.
    {
        SCOPED_TRACE("Completed (" + lang + ")");
        const QRect box = InRow(2, 495, 50, 600, 80);
        const TRowText t = ReadText(img, box);
        EXPECT_GT(t.Ink.left(), box.left() + 2);
        EXPECT_LT(t.Ink.right(), box.right() - 2);
        if (lang == "en") EXPECT_GT(t.Ink.width(), 58);
    }
    // The audio track text of row 0 ("English aac (LC), 48000 Hz, ...") is
    // longer than its box: it ends in an ellipsis (three dots, blank
    // between them), not in a glyph cut at the box's edge.
    {
        SCOPED_TRACE("audio track text (" + lang + ")");
        const QRect box = InRow(0, 306, 125, 419, 144);
        const TRowText t = ReadText(img, box);
        EXPECT_LT(t.Ink.right(), box.right() - 1) << "text cut at the edge";
        // The last 12 pixels: the dots, each a small blob on the baseline.
        const QRect dots(t.Ink.right() - 11, box.top(), 12, box.height());
        const TRowText d = ReadText(img, dots);
        EXPECT_LT(d.Ink.height(), 5) << "the end is no row of dots";
    }
}

TEST_P(ConverterFinishXvfb, GpuButtonsNoBrighterDuringARun) {
    const QImage idle = FinishShoot("rows", GetParam());
    const QImage run = FinishShoot("run", GetParam());
    ASSERT_EQ(idle.size(), run.size());
    for (const QRect& face : {QRect(975 + 8, 559 + 6, 68, 21), QRect(1063 + 8, 559 + 6, 68, 21)}) {
        SCOPED_TRACE(face.x());
        EXPECT_LE(FinishBrightest(run, face), FinishBrightest(idle, face) + 0.02);
    }
}

TEST_P(ConverterFinishXvfb, EndActionMenuHeaderAndTexts) {
    const std::string lang = GetParam();
    for (const std::string& l : {lang, std::string(lang == "en" ? "fr" : lang)}) {
        SCOPED_TRACE(l);
        const QImage img = FinishShoot("endmenu", l);
        ASSERT_EQ(img.size(), QSize(1160 + 35, 660 + 35));
        // The panel at 959, 406 (201 x 194): the header band has no radio
        // mark where the rows have theirs (centre 959 + 17, row centre).
        ExpectNearInWindow(img, 959 + 17, 406 + 16, skin::Border, 12, "header without a radio mark");
        ExpectNearInWindow(img, 959 + 17, 406 + 32 + 16, skin::Panel, 12, "a row's radio mark");
        // Every text in glyphs, none reaching the panel's right edge.
        for (int row = 0; row < 6; ++row) {
            SCOPED_TRACE(row);
            const QRect line(959 + 30, 406 + row * 32 + 5, 201 - 30, 22);
            const testsupport::TInk ink = testsupport::InkIn(img, line.translated(kFinishMargin, kFinishMargin));
            EXPECT_GT(ink.count, 30);
            EXPECT_LT(ink.box.right() - kFinishMargin, 959 + 201 - 6) << "text at the panel's edge";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, ConverterFinishXvfb, testing::Values("en", "jp"));
