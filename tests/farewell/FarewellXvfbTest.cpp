// The farewell program under an X server (Xvfb, no window manager):
// * started with each language argument (0 to 6, "x" and none), the test
//   program runs itself again there as the farewell program (its entry,
//   with a recording shell service), takes the screenshot of the window
//   and its shadow, and clicks a button with real X clicks (xdotool); the
//   screenshot must show the pictures of the argument's language, the first
//   button must hand the page of that language to the shell, the second
//   nothing, and the program must end with 0;
// * the program itself (bin/movanta-farewell) closes with 0 when its
//   second button is clicked;
// * movanta-gallery --window TForm1 shows it in each language.
#include "farewell/FarewellProgram.h"
#include "farewell/Unit1.h"
#include "platform/Files.h"
#include "platform/qt/ShellOpen.h"
#include "platform/qt/SkinStyle.h"
#include "tests/support/GalleryShots.h"
#include "tests/support/XvfbServer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using testsupport::ColourDistance;

constexpr const char* ChildMark = "MOVANTA_FAREWELL_UNDER_XVFB";
constexpr const char* ArgMark = "MOVANTA_FAREWELL_ARG";       // "-": no argument
constexpr const char* ButtonMark = "MOVANTA_FAREWELL_BUTTON"; // 1 or 2
constexpr const char* OutMark = "MOVANTA_FAREWELL_OUT";       // files <out>.png and <out>.txt

bool Have(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::string XvfbBin() {
    return plat::ExeDir() + "../bin/";
}

QImage XvfbBinPicture(const std::string& name) {
    return QImage(QString::fromStdString(XvfbBin() + name + ".png")).convertToFormat(QImage::Format_RGB32);
}

class TRecorder final : public ui::TShellService {
public:
    explicit TRecorder(std::vector<std::string>* opened) : FOpened(opened) {}
    bool Execute(const std::string& verb, const std::string& target) override {
        FOpened->push_back(verb + " " + target);
        return true;
    }

private:
    std::vector<std::string>* FOpened;
};

// Sample points of the window's text area (window coordinates) at which a
// shot differs from the picture by more than a little.
int TextAreaMismatches(const QImage& shot, const QImage& picture, int o = 18) {
    int bad = 0;
    for (int y = 80; y < 320; y += 3)
        for (int x = 430; x < 870; x += 3)
            bad += ColourDistance(shot.pixelColor(x + o, y + o), picture.pixel(x, y) & 0xFFFFFF) > 12;
    return bad;
}

// The checks of one screenshot (the window 18 pixels inside it) against the
// pictures of a language.
void CheckShot(const QImage& shot, const std::string& code) {
    SCOPED_TRACE(code);
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.size(), QSize(935, 452));
    QImage picture = XvfbBinPicture("farewell_image_" + code);
    ASSERT_FALSE(picture.isNull());
    // The texts of this language, and not those of another.
    EXPECT_EQ(TextAreaMismatches(shot, picture), 0);
    const char* other = code == "en" ? "de" : "en";
    EXPECT_GT(TextAreaMismatches(shot, XvfbBinPicture(std::string("farewell_image_") + other)), 200);
    // The panel, the title band and the first button's accent face.
    EXPECT_LT(ColourDistance(shot.pixelColor(18 + 60, 18 + 380), skin::Panel), 12);
    EXPECT_LT(ColourDistance(shot.pixelColor(18 + 600, 18 + 22), skin::PanelRaised), 12);
    EXPECT_LT(ColourDistance(shot.pixelColor(18 + 486 + 8, 18 + 332 + 25), skin::Accent), 12);
    // The button's caption of this language: its frame 0 where the caption is.
    QImage strip = XvfbBinPicture("farewell_button1_" + code);
    int same = 0, all = 0;
    for (int y = 10; y < 40; y += 2)
        for (int x = 20; x < 230; x += 2, ++all)
            same += ColourDistance(shot.pixelColor(18 + 486 + x, 18 + 332 + y), strip.pixel(x, y) & 0xFFFFFF) <= 12;
    EXPECT_EQ(same, all);
    // The shadow: a dark band left of the window, not the panel.
    QColor s = shot.pixelColor(9, 200);
    EXPECT_GT(ColourDistance(s, skin::Panel), 12);
    EXPECT_LT(s.red() + s.green() + s.blue(), 3 * 0x70);
}

// The child: the farewell program's entry on the X server, driven by a
// timer: once the window shows its picture, the shot is saved and the
// button clicked through the X server.
void RunAsTheProgram() {
    static int argc = 1;
    static char arg0[] = "movanta-farewell";
    static char* argv[] = {arg0, nullptr};
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("XDG_RUNTIME_DIR", "/tmp", 0);
    QApplication qapp(argc, argv);
    farewell::ResourceFolder() = XvfbBin();
    std::vector<std::string> opened;
    auto old = ui::SetShellService(std::make_unique<TRecorder>(&opened));
    const std::string arg = getenv(ArgMark), out = getenv(OutMark);
    const int button = std::atoi(getenv(ButtonMark));
    std::vector<std::string> args;
    if (arg != "-") args.push_back(arg);
    bool clicked = false, timedOut = false;
    QElapsedTimer since;
    since.start();
    QTimer driver;
    driver.setInterval(50);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        farewell::TForm1* f = farewell::Form1;
        if (since.elapsed() > 60000) {
            timedOut = true;
            driver.stop();
            if (f) f->Close();
            return;
        }
        if (clicked || !f || !f->windowHandle() || !f->windowHandle()->isExposed() || !f->shadow_back ||
            !f->shadow_back->isVisible())
            return;
        QRect area(f->shadow_back->pos(), f->shadow_back->size());
        QImage shot =
            QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
        // Shown: the window's own picture on the screen.
        if (shot.size() != area.size() ||
            TextAreaMismatches(shot, f->Image1->Picture.Image().convertToFormat(QImage::Format_RGB32),
                               f->x() - area.x()) != 0)
            return;
        shot.save(QString::fromStdString(out + ".png"));
        clicked = true;
        QPoint at = button == 1 ? f->button1->mapToGlobal(QPoint(125, 25)) : f->button2->mapToGlobal(QPoint(73, 11));
        std::string cmd = "xdotool mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 1";
        if (std::system(cmd.c_str()) != 0) {
            timedOut = true;
            f->Close();
        }
    });
    driver.start();
    int rc = farewell::RunFarewell(args);
    driver.stop();
    ui::SetShellService(std::move(old));
    std::ofstream txt(out + ".txt");
    txt << "rc=" << rc << "\n";
    if (timedOut) txt << "timed out\n";
    for (const std::string& o : opened)
        txt << o << "\n";
}

std::string ReadFile(const std::string& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a command, returning its exit status (-1 when it did not end by
// itself) and its output.
int RunCommand(const std::string& cmd, std::string& output) {
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        output.append(buf, n);
    int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(FarewellUnderX, EachArgumentShowsItsLanguageAndItsButtonsAct) {
    if (getenv(ChildMark)) {
        RunAsTheProgram();
        return;
    }
    if (!Have("Xvfb") || !Have("xdotool"))
        GTEST_SKIP() << "Xvfb or xdotool is not installed (tools/setup.sh installs both): farewell X11 test skipped";
    testsupport::TXvfb server;
    ASSERT_TRUE(server.Start()) << "Xvfb did not start";
    const std::string host = farewell::ProductHost();
    struct TCase {
        const char* arg;
        const char* code;
        int button;
        std::string opened; // the shell's one call, or none
    };
    auto page = [&](int lan) { return "open " + farewell::ProductPageAddress(lan, host); };
    const TCase cases[] = {
        {"0", "en", 1, page(0)}, {"1", "de", 1, page(1)},  {"2", "fr", 1, page(2)},  {"3", "es", 1, page(3)},
        {"4", "jp", 1, page(4)}, {"5", "cht", 1, page(5)}, {"6", "chs", 1, page(6)}, {"x", "en", 1, page(0)},
        {"-", "en", 1, page(0)}, {"4", "jp", 2, ""},       {"x", "en", 2, ""},
    };
    EXPECT_EQ(page(4), "open https://" + host + "/jp/movanta-app/?uns-jp-free");
    EXPECT_EQ(page(0), "open https://" + host + "/movanta-app/?uns-en-free");
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string("argument ") + c.arg + ", button " + std::to_string(c.button));
        const std::string out = testing::TempDir() + "/farewell_x_" + std::to_string(getpid()) + "_" + c.arg;
        std::string cmd = "DISPLAY=" + server.Name() + " " + ChildMark + "=1 " + ArgMark + "='" + c.arg + "' " +
                          ButtonMark + "=" + std::to_string(c.button) + " " + OutMark + "='" + out +
                          "' ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 timeout 120 '" + plat::ExePath() +
                          "' --gtest_filter=FarewellUnderX.EachArgumentShowsItsLanguageAndItsButtonsAct 2>&1";
        std::string log;
        EXPECT_EQ(RunCommand(cmd, log), 0) << log;
        std::string txt = ReadFile(out + ".txt");
        std::string want = "rc=0\n" + (c.opened.empty() ? std::string() : c.opened + "\n");
        EXPECT_EQ(txt, want) << log;
        CheckShot(QImage(QString::fromStdString(out + ".png")), c.code);
        unlink((out + ".txt").c_str());
        unlink((out + ".png").c_str());
    }
}

TEST(FarewellUnderX, TheProgramEndsWithZeroOnItsSecondButton) {
    if (!Have("Xvfb") || !Have("xdotool"))
        GTEST_SKIP() << "Xvfb or xdotool is not installed: farewell X11 test skipped";
    testsupport::TXvfb server;
    ASSERT_TRUE(server.Start("1280x1024x24")) << "Xvfb did not start";
    const std::string program = XvfbBin() + "movanta-farewell";
    const std::string display = "DISPLAY=" + server.Name() + " ";
    // Centred on the 1280 x 1024 screen: the window at (190, 304), its
    // second button's middle at (190 + 749 + 73, 304 + 353 + 11).
    for (const char* arg : {"5", ""}) {
        SCOPED_TRACE(std::string("argument '") + arg + "'");
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setenv("DISPLAY", server.Name().c_str(), 1);
            setenv("QT_QPA_PLATFORM", "xcb", 1);
            setenv("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1", 1);
            setenv("XDG_RUNTIME_DIR", "/tmp", 0);
            if (*arg)
                execl(program.c_str(), program.c_str(), arg, static_cast<char*>(nullptr));
            else
                execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        bool shown = std::system((display + "timeout 60 xdotool search --sync --onlyvisible --name '^Movanta$' "
                                            ">/dev/null")
                                     .c_str()) == 0;
        EXPECT_TRUE(shown) << "the window never showed";
        if (shown) {
            EXPECT_EQ(std::system((display + "xdotool mousemove 1012 668 click 1").c_str()), 0);
        }
        // The program ends by itself (deadline one minute).
        int status = 0;
        pid_t done = 0;
        for (int i = 0; i < 1200 && done == 0; ++i) {
            done = waitpid(pid, &status, WNOHANG);
            if (done == 0) usleep(50000);
        }
        if (done == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "the program did not end";
            continue;
        }
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

TEST(FarewellGallery, ShowsTheWindowInEachLanguage) {
    if (!testsupport::HaveXvfbRun()) GTEST_SKIP() << "xvfb-run is not installed";
    const std::vector<testsupport::TGalleryShot> shots = {{"TForm1", "--window TForm1"}};
    for (const char* code : {"en", "de", "fr", "es", "jp", "cht", "chs"})
        CheckShot(testsupport::GalleryShot(shots, "farewell", "TForm1", code), code);
}
