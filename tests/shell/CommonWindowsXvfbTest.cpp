// Screenshots of the common windows under Xvfb, as movanta-gallery --window
// shows them with sample data, in English and Japanese: each window with
// its shadow, its texts drawn in real glyphs (ink inside every text's box)
// and no text cut at the edge of its box.
#include "platform/Files.h"
#include "resources/SkinStyle.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QRect>

#include <cstdlib>
#include <map>
#include <vector>
#include <string>
#include <unistd.h>

namespace {

bool HaveXvfbRun() {
    return std::system("command -v xvfb-run >/dev/null 2>&1") == 0;
}

const char* const kWindows[] = {"TForm_tip", "Tform_wait", "TForm_end_tip", "TForm_log"};

// The screenshots of every window in one language, taken in one X server
// (once per language and test program).
QImage Shoot(const std::string& window, const std::string& lang) {
    static std::map<std::string, QImage> shots;
    if (!shots.count(window + "/" + lang)) {
        std::string gallery = plat::ExeDir() + "../bin/movanta-gallery";
        std::string runs;
        std::vector<std::string> files;
        for (const char* w : kWindows) {
            files.push_back(testing::TempDir() + "/commonwin_" + w + "_" + lang + "_" + std::to_string(getpid()) +
                            ".png");
            runs += (runs.empty() ? "" : " && ") + gallery + " --window " + w + " --lang " + lang +
                    " --screenshot " + files.back();
        }
        std::string cmd = "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 timeout 120 xvfb-run -a -s '-screen 0 "
                          "1280x1024x24' sh -c '" +
                          runs + "' >/dev/null 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        for (size_t i = 0; i < files.size(); ++i) {
            shots[std::string(kWindows[i]) + "/" + lang] = QImage(QString::fromStdString(files[i]));
            unlink(files[i].c_str());
        }
    }
    return shots[window + "/" + lang];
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
    enum { Left, Centred, Right } align = Left;
};

void CheckTexts(const QImage& img, const std::vector<TTextBox>& boxes, const std::string& lang) {
    const int o = 18; // the window inside its shadow
    for (const TTextBox& b : boxes) {
        SCOPED_TRACE(std::string(b.what) + " (" + lang + ")");
        QRect r = b.rect.translated(o, o);
        TInk ink = InkIn(img, r);
        // Real glyphs: a fair amount of ink spread over several characters.
        EXPECT_GT(ink.count, 40);
        EXPECT_GT(ink.box.width(), 16);
        // Nothing cut: a text reaches no edge of its box but the one it is
        // aligned to (a centred text neither). Button boxes are the faces
        // inside the buttons' rounded corners.
        if (b.align != TTextBox::Left) {
            EXPECT_EQ(InkIn(img, QRect(r.left(), r.top(), 3, r.height())).count, 0);
        }
        if (b.align != TTextBox::Right) {
            EXPECT_EQ(InkIn(img, QRect(r.right() - 2, r.top(), 3, r.height())).count, 0);
        }
    }
}

void ExpectNear(const QImage& img, int x, int y, uint32_t rgb, int tol, const char* what) {
    QColor c = img.pixelColor(x + 18, y + 18);
    EXPECT_NEAR(c.red(), int(rgb >> 16) & 0xFF, tol) << what;
    EXPECT_NEAR(c.green(), int(rgb >> 8) & 0xFF, tol) << what;
    EXPECT_NEAR(c.blue(), int(rgb) & 0xFF, tol) << what;
}

class CommonWindowsXvfb : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (!HaveXvfbRun())
            GTEST_SKIP() << "xvfb-run is not installed (tools/setup.sh installs it): screenshot test skipped";
    }
};

} // namespace

TEST_P(CommonWindowsXvfb, MessageBoxWithErrorDetail) {
    QImage img = Shoot("TForm_tip", GetParam());
    ASSERT_EQ(img.size(), QSize(557, 649));
    ExpectNear(img, 470, 5, skin::PanelRaised, 4, "title band");
    ExpectNear(img, 300, 530, skin::Panel, 4, "background");
    ExpectNear(img, 275, 545, skin::Accent, 10, "OK button");
    CheckTexts(img,
               {{"title", {20, 11, 440, 26}},
                {"message", {32, 64, 459, 280}},
                {"detail", {32, 356, 459, 112}, TTextBox::Centred},
                {"OK", {274, 544, 122, 36}, TTextBox::Centred},
                {"help link", {32, 476, 226, 24}},
                {"log link", {265, 476, 226, 24}, TTextBox::Right}},
               GetParam());
    // Cancel is hidden for an error: the panel shows where it would be.
    ExpectNear(img, 420, 560, skin::Panel, 4, "no Cancel button");
}

TEST_P(CommonWindowsXvfb, WaitWindowWithAnimation) {
    QImage img = Shoot("Tform_wait", GetParam());
    ASSERT_EQ(img.size(), QSize(557, 399));
    ExpectNear(img, 200, 280, skin::Accent, 10, "Cancel button");
    ExpectNear(img, 40, 205, skin::AccentDown, 40, "progress bar");
    CheckTexts(img, {{"title", {20, 11, 480, 26}}, {"message", {33, 62, 457, 57}, TTextBox::Centred}, {"Cancel", {200, 280, 122, 36}, TTextBox::Centred}},
               GetParam());
    // The animation's dots: panel, unlit and lit dots.
    int lit = 0;
    for (int x = 134; x < 134 + 254; ++x) {
        QColor c = img.pixelColor(x + 18, 132 + 27 + 18);
        lit += c.blue() > 200 && c.red() < 140;
    }
    EXPECT_GT(lit, 4);
}

TEST_P(CommonWindowsXvfb, EndOfTaskWindow) {
    QImage img = Shoot("TForm_end_tip", GetParam());
    ASSERT_EQ(img.size(), QSize(999, 755));
    ExpectNear(img, 474, 254, skin::TextMain, 60, "badge tick");
    CheckTexts(img, {{"title", {20, 11, 880, 26}}, {"count", {40, 340, 885, 44}, TTextBox::Centred}, {"open", {306, 474, 352, 48}, TTextBox::Centred}},
               GetParam());
}

TEST_P(CommonWindowsXvfb, LogWindow) {
    QImage img = Shoot("TForm_log", GetParam());
    ASSERT_EQ(img.size(), QSize(557, 649));
    CheckTexts(img, {{"title", {20, 11, 440, 26}}, {"explanation", {32, 64, 459, 440}}, {"save", {200, 544, 122, 36}, TTextBox::Centred}},
               GetParam());
}

INSTANTIATE_TEST_SUITE_P(Languages, CommonWindowsXvfb, testing::Values("en", "jp"));
