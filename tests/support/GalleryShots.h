// Helpers for the screenshot tests of the windows: movanta-gallery run under
// an X server (xvfb-run or Xvfb), and the checks made on its screenshots:
// colours at known places and texts drawn in real glyphs, none cut at the
// edge of its box. The screenshots hold the window inside its shadow's
// margin (18 pixels).
#pragma once

#include "platform/Files.h"
#include "platform/qt/SkinStyle.h"
#include "tests/support/XvfbServer.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace testsupport {

inline bool HaveXvfbRun() {
    return std::system("command -v xvfb-run >/dev/null 2>&1") == 0;
}

// A shot: its name, and movanta-gallery's arguments for it.
using TGalleryShot = std::pair<std::string, std::string>;

// The screenshot `name` in language `lang`: the first call for a prefix and
// a language takes every shot of the list in one X server (xvfb-run), kept
// for the rest of the test program; prefix names the temporary files.
inline QImage GalleryShot(const std::vector<TGalleryShot>& shots, const std::string& prefix, const std::string& name,
                          const std::string& lang) {
    static std::map<std::string, QImage> taken;
    const std::string key = prefix + "/" + lang + "/";
    if (!taken.count(key + name)) {
        std::string gallery = plat::ExeDir() + "../bin/movanta-gallery";
        std::string runs;
        std::vector<std::string> files;
        for (const auto& [n, args] : shots) {
            files.push_back(testing::TempDir() + "/" + prefix + "_" + n + "_" + lang + "_" + std::to_string(getpid()) +
                            ".png");
            runs += (runs.empty() ? "" : " && ") + gallery + " " + args + " --lang " + lang + " --screenshot " +
                    files.back();
        }
        std::string cmd = "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 timeout 120 xvfb-run -a -s '-screen 0 "
                          "1280x1024x24' sh -c '" +
                          runs + "' >/dev/null 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        for (size_t i = 0; i < files.size(); ++i) {
            taken[key + shots[i].first] = QImage(QString::fromStdString(files[i]));
            unlink(files[i].c_str());
        }
    }
    return taken[key + name];
}

// The sum of the channel differences between a colour and an 0xRRGGBB one.
inline int ColourDistance(QColor c, uint32_t rgb) {
    return std::abs(c.red() - int(rgb >> 16 & 0xFF)) + std::abs(c.green() - int(rgb >> 8 & 0xFF)) +
           std::abs(c.blue() - int(rgb & 0xFF));
}

// The pixel at (x, y) of the picture is near the colour (per channel).
inline void ExpectNear(const QImage& img, int x, int y, uint32_t rgb, int tol, const char* what) {
    QColor c = img.pixelColor(x, y);
    EXPECT_NEAR(c.red(), int(rgb >> 16) & 0xFF, tol) << what;
    EXPECT_NEAR(c.green(), int(rgb >> 8) & 0xFF, tol) << what;
    EXPECT_NEAR(c.blue(), int(rgb) & 0xFF, tol) << what;
}

// The same at (x, y) in window coordinates (o: the window inside the shot).
inline void ExpectNearInWindow(const QImage& img, int x, int y, uint32_t rgb, int tol, const char* what, int o = 18) {
    ExpectNear(img, x + o, y + o, rgb, tol, what);
}

// Text pixels: far from every background colour a text may stand on.
inline bool IsInk(QColor c) {
    for (uint32_t bg : {skin::Panel, skin::PanelRaised, skin::Accent, skin::AccentHover, skin::Border}) {
        if (ColourDistance(c, bg) < 90) return false;
    }
    return true;
}

struct TInk {
    int count = 0;
    QRect box;
};

inline TInk InkIn(const QImage& img, QRect r) {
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

// The least ink a text's box holds: real glyphs, a fair amount of ink
// spread over several characters.
struct TGlyphs {
    int count;
    int width;
};

// Every text in real glyphs and nothing cut: a text reaches no edge of its
// box but the one it is aligned to (a centred text neither). Button boxes
// are the faces inside the buttons' rounded corners. o: the window's place
// inside the shot.
inline void CheckTexts(const QImage& img, const std::vector<TTextBox>& boxes, const std::string& lang, TGlyphs least,
                       int o = 18) {
    for (const TTextBox& b : boxes) {
        SCOPED_TRACE(std::string(b.what) + " (" + lang + ")");
        QRect r = b.rect.translated(o, o);
        TInk ink = InkIn(img, r);
        EXPECT_GT(ink.count, least.count);
        EXPECT_GT(ink.box.width(), least.width);
        if (b.align != TTextBox::Left) {
            EXPECT_EQ(InkIn(img, QRect(r.left(), r.top(), 3, r.height())).count, 0);
        }
        if (b.align != TTextBox::Right) {
            EXPECT_EQ(InkIn(img, QRect(r.right() - 2, r.top(), 3, r.height())).count, 0);
        }
    }
}

} // namespace testsupport
