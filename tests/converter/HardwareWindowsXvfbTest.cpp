// Screenshots under Xvfb, as movanta-gallery --window shows them with sample
// data, in English and Japanese: the hardware-acceleration window, the icon
// tip and a window with an open pop-up list, each with its shadow, its
// texts in real glyphs (ink inside every text's box) and no text cut at the
// edge of its box.
#include "platform/Files.h"
#include "resources/SkinStyle.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QRect>

#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

bool HaveXvfbRun() {
    return std::system("command -v xvfb-run >/dev/null 2>&1") == 0;
}

// name, gallery arguments
const std::pair<const char*, const char*> kShots[] = {
    {"hardware", "--window TForm_Hardware"},
    {"copytip", "--window TForm_Light"},
    {"gputip", "--window TForm_Light --tag 0"},
    {"list", "--window TPopupListMenu"},
};

// Every shot of one language, taken in one X server.
QImage Shoot(const std::string& name, const std::string& lang) {
    static std::map<std::string, QImage> shots;
    if (!shots.count(name + "/" + lang)) {
        std::string gallery = plat::ExeDir() + "../bin/movanta-gallery";
        std::string runs;
        std::vector<std::string> files;
        for (const auto& [n, args] : kShots) {
            files.push_back(testing::TempDir() + "/hwwin_" + n + "_" + lang + "_" + std::to_string(getpid()) +
                            ".png");
            runs += (runs.empty() ? "" : " && ") + gallery + " " + args + " --lang " + lang + " --screenshot " +
                    files.back();
        }
        std::string cmd = "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 timeout 120 xvfb-run -a -s '-screen 0 "
                          "1280x1024x24' sh -c '" +
                          runs + "' >/dev/null 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        for (size_t i = 0; i < files.size(); ++i) {
            shots[std::string(kShots[i].first) + "/" + lang] = QImage(QString::fromStdString(files[i]));
            unlink(files[i].c_str());
        }
    }
    return shots[name + "/" + lang];
}

// Text pixels: far from every background colour a text may stand on.
bool IsInk(QColor c) {
    for (uint32_t bg : {skin::Panel, skin::PanelRaised, skin::Accent, skin::AccentHover, skin::Border}) {
        int d = std::abs(c.red() - int(bg >> 16 & 0xFF)) + std::abs(c.green() - int(bg >> 8 & 0xFF)) +
                std::abs(c.blue() - int(bg & 0xFF));
        if (d < 90)
            return false;
    }
    return true;
}

struct TInk {
    int count = 0;
    QRect box;
};

TInk InkIn(const QImage& img, QRect r) {
    TInk ink;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (IsInk(img.pixelColor(x, y))) {
                ++ink.count;
                ink.box = ink.box.united(QRect(x, y, 1, 1));
            }
    return ink;
}

struct TTextBox {
    const char* what;
    QRect rect; // in window coordinates
    bool centred = false;
};

// o: the window's place inside the shot (its shadow's margin).
void CheckTexts(const QImage& img, const std::vector<TTextBox>& boxes, const std::string& lang, int o = 18) {
    for (const TTextBox& b : boxes) {
        SCOPED_TRACE(std::string(b.what) + " (" + lang + ")");
        QRect r = b.rect.translated(o, o);
        TInk ink = InkIn(img, r);
        EXPECT_GT(ink.count, 30);
        EXPECT_GT(ink.box.width(), 14);
        if (b.centred) {
            EXPECT_EQ(InkIn(img, QRect(r.left(), r.top(), 3, r.height())).count, 0);
        }
        EXPECT_EQ(InkIn(img, QRect(r.right() - 2, r.top(), 3, r.height())).count, 0);
    }
}

void ExpectNear(const QImage& img, int x, int y, uint32_t rgb, int tol, const char* what, int o = 18) {
    QColor c = img.pixelColor(x + o, y + o);
    EXPECT_NEAR(c.red(), int(rgb >> 16) & 0xFF, tol) << what;
    EXPECT_NEAR(c.green(), int(rgb >> 8) & 0xFF, tol) << what;
    EXPECT_NEAR(c.blue(), int(rgb) & 0xFF, tol) << what;
}

class HardwareWindowsXvfb : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (!HaveXvfbRun())
            GTEST_SKIP() << "xvfb-run is not installed (tools/setup.sh installs it): screenshot test skipped";
    }
};

} // namespace

TEST_P(HardwareWindowsXvfb, HardwareWindow) {
    QImage img = Shoot("hardware", GetParam());
    ASSERT_EQ(img.size(), QSize(849, 729));
    ExpectNear(img, 500, 5, skin::PanelRaised, 4, "title band");
    ExpectNear(img, 53, 79, skin::Accent, 30, "ticked box");
    ExpectNear(img, 510, 615, skin::Accent, 10, "OK button");
    CheckTexts(img,
               {{"title", {20, 11, 700, 26}},
                {"check box", {70, 72, 700, 28}},
                {"Intel line", {40, 124, 735, 24}},
                {"NVIDIA line", {40, 156, 735, 24}},
                {"input head", {40, 238, 150, 34}},
                {"H.264 row", {40, 282, 150, 34}},
                {"HEVC row", {40, 326, 150, 34}},
                {"last format", {40 + 150 + 8 * 64, 238, 64, 34}, true},
                {"note", {40, 384, 735, 150}},
                {"help link", {40, 540, 500, 24}},
                {"OK", {499, 614, 122, 36}, true},
                {"Cancel", {649, 614, 122, 36}, true}},
               GetParam());
}

TEST_P(HardwareWindowsXvfb, IconTips) {
    for (const char* variant : {"copytip", "gputip"}) {
        SCOPED_TRACE(variant);
        QImage img = Shoot(variant, GetParam());
        ASSERT_EQ(img.size(), QSize(557, 649));
        // The big icon's disc: the accent (copy) or the pressed colour (hardware).
        ExpectNear(img, 226 + 6, 69 + 36, std::string(variant) == "copytip" ? skin::Accent : skin::AccentDown, 30,
                   "icon");
        ExpectNear(img, 265, 545, skin::Accent, 10, "OK button");
        CheckTexts(img,
                   {{"title", {40, 11, 420, 26}}, {"explanation", {40, 170, 443, 60}}, {"OK", {200, 544, 122, 36}, true}},
                   GetParam());
    }
}

TEST_P(HardwareWindowsXvfb, OpenPopupList) {
    QImage img = Shoot("list", GetParam());
    ASSERT_EQ(img.size(), QSize(557, 649));
    // The panel under the opener at (60, 130), 200 wide, five rows of 31,
    // scrolled by one row; the scroll bar's thumb at its right edge.
    ExpectNear(img, 70, 135, skin::PanelRaised, 6, "first shown row");
    ExpectNear(img, 60 + 195, 150, skin::Accent, 30, "scroll bar thumb");
    ExpectNear(img, 300, 200, skin::Panel, 4, "beside the list");
    CheckTexts(img,
               {{"title", {20, 11, 440, 26}},
                {"opener", {64, 94, 190, 32}},
                {"row", {60, 130, 180, 31}},
                {"last shown row", {60, 130 + 4 * 31, 180, 31}}},
               GetParam());
}

INSTANTIATE_TEST_SUITE_P(Languages, HardwareWindowsXvfb, testing::Values("en", "jp"));
