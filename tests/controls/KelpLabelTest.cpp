#include "controls/KelpLabel.h"

#include "tests/controls/StripFixture.h"

#include <gtest/gtest.h>

using namespace controls;

namespace {

// Top rows of the bands of inked rows of an image.
std::vector<int> BandTops(const QImage& img) {
    std::vector<int> tops;
    bool prev = false;
    for (int y = 0; y < img.height(); ++y) {
        bool ink = false;
        for (int x = 0; x < img.width() && !ink; ++x)
            ink = qAlpha(img.pixel(x, y)) > 200 && qGray(img.pixel(x, y)) < 100;
        if (ink && !prev) tops.push_back(y);
        prev = ink;
    }
    return tops;
}

struct LabelHost : qttest::TWithApp {
    QWidget parent;
    TKelpLabel* l;
    int lineH;
    LabelHost(int w, int h) {
        qttest::App();
        parent.resize(400, 400);
        l = new TKelpLabel(&parent);
        l->Font.Name = "Arial";
        l->Font.Height = 17;
        l->Font.Color = ui::clBlack;
        l->SetTransparent(true);
        l->SetBounds(10, 20, w, h);
        parent.show();
        ui::TCanvas c;
        c.Font = l->Font;
        lineH = c.TextHeight("x");
    }
};

} // namespace

TEST(KelpLabel, LinesAreLineHeightPlusSpaceApart) {
    LabelHost h(60, 300);
    EXPECT_FALSE(h.l->AutoSize());
    EXPECT_EQ(h.lineH, 17);
    h.l->SetLineSpace(8);
    h.l->SetCaption("HHH HHH HHH HHH");
    auto tops = BandTops(h.l->Face());
    ASSERT_EQ(tops.size(), 4u);
    for (size_t i = 1; i < tops.size(); ++i)
        EXPECT_EQ(tops[i] - tops[i - 1], 25);
    EXPECT_EQ(h.l->Bottom(), 20 + 4 * 17 + 3 * 8);

    h.l->SetCaption("   ");
    EXPECT_EQ(h.l->Bottom(), 20 - 8);
    EXPECT_TRUE(BandTops(h.l->Face()).empty());

    // A carriage return ("#13" of the language texts) starts a new line.
    h.l->SetCaption("HH\rHH");
    EXPECT_EQ(BandTops(h.l->Face()).size(), 2u);
}

TEST(KelpLabel, HeightLimitAndAutoHeight) {
    LabelHost h(60, 30);
    h.l->SetLineSpace(8);
    h.l->SetCaption("HHH HHH HHH HHH HHH");
    // Lines start at 0, 25, 50: the one at 25 starts inside the label and is
    // cut by it; the text stops after it.
    EXPECT_EQ(h.l->Bottom(), 20 + 25 + 17);
    EXPECT_EQ(h.l->Height(), 30);

    h.l->SetAutoHeight(true);
    EXPECT_EQ(h.l->Height(), 4 * 25 + 17 + 8);
    EXPECT_EQ(h.l->Bottom(), 20 + 4 * 25 + 17);
    EXPECT_EQ(BandTops(h.l->Face()).size(), 5u);

    // A column narrower than any character still ends (and draws the text
    // a character per line).
    h.l->SetWidth(1);
    h.l->SetCaption("HHHH");
    EXPECT_GE(h.l->Bottom(), 20 + 4 * 17);
}

TEST(KelpLabel, AlignmentPutsTheInk) {
    struct Case {
        ui::TAlignment a;
        int minLeft, maxLeft;
    } cases[] = {{ui::taLeftJustify, 0, 2}, {ui::taCenter, 70, 90}, {ui::taRightJustify, 150, 200}};
    for (const auto& c : cases) {
        LabelHost h(200, 40);
        h.l->SetAlignment(c.a);
        h.l->SetCaption("HHH");
        int left = 200;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 200; ++x)
                if (qAlpha(h.l->Face().pixel(x, y)) > 128) left = std::min(left, x);
        EXPECT_GE(left, c.minLeft) << c.a;
        EXPECT_LE(left, c.maxLeft) << c.a;
    }
}
