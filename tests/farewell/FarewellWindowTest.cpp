// The farewell window on the offscreen platform: the language table of its
// argument, the product page per language (https on a plain host only), the
// pictures it shows, its region and shadow, and its two buttons clicked
// through the layer's mouse path with a recording shell service.
#include "farewell/FarewellProgram.h"
#include "farewell/KelpButtonXP.h"
#include "farewell/Unit1.h"
#include "platform/Files.h"
#include "platform/qt/Forms.h"
#include "platform/qt/ShellOpen.h"
#include "tests/platform_qt/QtTestEnv.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cstdlib>
#include <unistd.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// Records what the shell was asked to open instead of opening it.
class TRecordingShell final : public ui::TShellService {
public:
    // The pointer is borrowed, so the vector has to outlive the service. In the fixture, TearDown
    // puts the old service back before the member vector goes away.
    explicit TRecordingShell(std::vector<std::pair<std::string, std::string>>* calls) : FCalls(calls) {}
    bool Execute(const std::string& verb, const std::string& target) override {
        FCalls->emplace_back(verb, target);
        // Reporting success makes the caller behave as if the page had really opened.
        return true;
    }

private:
    std::vector<std::pair<std::string, std::string>>* FCalls;
};

std::string Bin() {
    return plat::ExeDir() + "../bin/";
}

// Converting to RGB32 gives both sides of a comparison the same opaque alpha, so pixel values
// differ by colour alone.
QImage BinPicture(const std::string& name) {
    return QImage(QString::fromStdString(Bin() + name + ".png")).convertToFormat(QImage::Format_RGB32);
}

// The farewell window made as the program makes it, for an argument list,
// with the shell recorded; the application lives as long as the fixture.
class FarewellWindow : public qttest::TWithApp, public testing::Test {
protected:
    // The folder has to be set before Make, because the form already holds its pictures when
    // CreateForm returns.
    void SetUp() override {
        farewell::ResourceFolder() = Bin();
        old = ui::SetShellService(std::make_unique<TRecordingShell>(&calls));
    }
    // The application goes first, while the recorder is still installed. The arguments are global
    // state, so they are cleared lest the next test inherit them.
    void TearDown() override {
        app.reset();
        ui::SetShellService(std::move(old));
        farewell::CommandLineArguments().clear();
    }
    // The arguments must be in place before CreateForm, since the form picks its language while it
    // is made. The assignment to app builds the new application before destroying a previous one,
    // so tests that call this in a loop reset app at the end of each round.
    farewell::TForm1* Make(std::vector<std::string> args) {
        farewell::CommandLineArguments() = std::move(args);
        app = std::make_unique<ui::TApplication>();
        app->CreateForm(farewell::Form1);
        return farewell::Form1;
    }
    std::vector<std::pair<std::string, std::string>> calls;
    std::unique_ptr<ui::TShellService> old;
    std::unique_ptr<ui::TApplication> app;
};

// The pictures of two images agree at a grid of points.
int Mismatches(const QImage& a, const QImage& b) {
    // The bounds come from the first image, so the second must be at least as large. A 250 by 50
    // image is sampled at 36 columns (2, 9 ... 247) and 7 rows (2 ... 44), 252 points in all.
    int bad = 0;
    for (int y = 2; y < a.height(); y += 7)
        for (int x = 2; x < a.width(); x += 7)
            bad += a.pixel(x, y) != b.pixel(x, y);
    return bad;
}

} // namespace

TEST(FarewellArgument, DecimalIndexFromZeroToSixElseEnglish) {
    // A plus sign and leading zeros are accepted; blanks, trailing characters, hex and non-ASCII
    // digits are not. The twenty-digit number must not wrap round into a valid index. Since 0 is
    // also the fallback, "0" and "-0" cannot show whether they were parsed or refused.
    const std::pair<const char*, int> cases[] = {
        {"0", 0},  {"1", 1}, {"2", 2},  {"3", 3},   {"4", 4},
        {"5", 5},  {"6", 6}, {"+3", 3}, {"04", 4},  {"x", 0},
        {"", 0},   {"7", 0}, {"-1", 0}, {"4x", 0},  {" 4", 0},
        {"4 ", 0}, {"-", 0}, {"+", 0},  {"0x4", 0}, {"99999999999999999999", 0},
        {"-0", 0}, {"٤", 0},
    };
    for (const auto& [arg, lan] : cases)
        EXPECT_EQ(farewell::LanguageIndexOf(arg), lan) << '"' << arg << '"';
}

TEST(FarewellArgument, ProductPagePerLanguageOverHttps) {
    const char* host = "shop.example:8443";
    const char* want[] = {
        "https://shop.example:8443/movanta-app/?uns-en-free",    "https://shop.example:8443/movanta-app/?uns-de-free",
        "https://shop.example:8443/movanta-app/?uns-fr-free",    "https://shop.example:8443/movanta-app/?uns-es-free",
        "https://shop.example:8443/jp/movanta-app/?uns-jp-free", "https://shop.example:8443/movanta-app/?uns-cht-free",
        "https://shop.example:8443/movanta-app/?uns-chs-free",
    };
    // The expected addresses are indexed by language, so a larger LanguageCount needs another
    // entry in the array above or this loop reads past its end.
    for (int lan = 0; lan < farewell::LanguageCount; ++lan)
        EXPECT_EQ(farewell::ProductPageAddress(lan, host), want[lan]);
    // Outside the table: the English page.
    EXPECT_EQ(farewell::ProductPageAddress(7, host), want[0]);
    EXPECT_EQ(farewell::ProductPageAddress(-1, host), want[0]);
    // The build's own setting is a plain host.
    EXPECT_TRUE(farewell::IsPlainHost(farewell::ProductHost())) << farewell::ProductHost();
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(farewell::ProductPageAddress(0, farewell::ProductHost()).rfind("https://", 0), 0u);
}

TEST(FarewellArgument, HostSettingMustBeAPlainHost) {
    for (const char* good : {"www.example.org", "localhost", "a-b.example", "example.org:1", "example.org:65535"})
        EXPECT_TRUE(farewell::IsPlainHost(good)) << good;
    // These cover paths, queries, fragments, user parts, blanks, control and non-ASCII characters,
    // empty labels, a leading hyphen, and ports that are missing, not numeric or outside 1 to
    // 65535.
    for (const char* bad : {"", "evil.example/x", "a b.example", "javascript:alert(1)", "user@host.example",
                            "-x.example", "x.example.", ".x.example", "x..example", "host:0", "host:65536",
                            "host:", "host:8a", "host/../..", "host?q", "host#f", "host\n", "ex\xc3\xa4mple.org"}) {
        EXPECT_FALSE(farewell::IsPlainHost(bad)) << bad;
        // A refused host yields an empty address rather than a partly built one, and the first
        // button opens nothing for an empty link.
        EXPECT_EQ(farewell::ProductPageAddress(0, bad), "") << bad;
    }
}

TEST_F(FarewellWindow, ShowsThePicturesOfItsLanguage) {
    // Argument -> pictures shown; "x", none and 7 are English.
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"1"}, "de"}, {{"4"}, "jp"}, {{"6"}, "chs"}, {{"x"}, "en"}, {{}, "en"}, {{"7"}, "en"},
    };
    for (const auto& [args, code] : cases) {
        SCOPED_TRACE(code);
        farewell::TForm1* f = Make(args);
        EXPECT_EQ(f->Width(), 900);
        EXPECT_EQ(f->Height(), 417);
        EXPECT_EQ(Mismatches(f->Image1->Picture.Image().convertToFormat(QImage::Format_RGB32),
                             BinPicture(std::string("farewell_image_") + code)),
                  0);
        EXPECT_EQ(Mismatches(f->button1->Picture().Image().convertToFormat(QImage::Format_RGB32),
                             BinPicture(std::string("farewell_button1_") + code)),
                  0);
        EXPECT_EQ(Mismatches(f->button2->Picture().Image().convertToFormat(QImage::Format_RGB32),
                             BinPicture(std::string("farewell_button2_") + code)),
                  0);
        // Buttons of one frame each, at their places.
        EXPECT_EQ(f->button1->geometry(), QRect(486, 332, 250, 50));
        EXPECT_EQ(f->button2->geometry(), QRect(749, 353, 147, 22));
        // Both sides use the same address function, so this checks the way from argument to link;
        // the literal addresses are pinned in ProductPagePerLanguageOverHttps.
        EXPECT_EQ(f->link, farewell::ProductPageAddress(farewell::LanguageIndexOf(args.empty() ? "" : args[0]),
                                                        farewell::ProductHost()));
        app.reset();
    }
}

TEST_F(FarewellWindow, RoundedRegionAndShadowFollowingEveryMove) {
    farewell::TForm1* f = Make({"2"});
    f->Show();
    ASSERT_NE(f->shadow_back, nullptr);
    EXPECT_TRUE(f->shadow_back->isVisible());
    // The shadow is 35 pixels larger than the 900 by 417 window in both directions: 18 stick out
    // at the left and top, which leaves 17 at the right and bottom.
    EXPECT_EQ(f->shadow_back->size(), QSize(935, 452));
    EXPECT_FALSE(f->mask().contains(QPoint(0, 0)));
    EXPECT_FALSE(f->mask().contains(QPoint(899, 416)));
    EXPECT_TRUE(f->mask().contains(QPoint(450, 208)));
    // Together with the corner checks this bounds the rounding: the top row is cut at x = 0 but is
    // already part of the window at x = 5.
    EXPECT_TRUE(f->mask().contains(QPoint(5, 0)));
    for (QPoint at : {QPoint(100, 100), QPoint(333, 41), QPoint(17, 250)}) {
        f->move(at);
        // Pending events are delivered before the shadow's position is read, in case the move
        // reaches it through the event queue.
        qttest::App().processEvents();
        // The last position gives x = 17 - 18 = -1, so the shadow must follow past the screen's
        // left edge instead of stopping at 0.
        EXPECT_EQ(f->shadow_back->pos(), at - QPoint(18, 18));
    }
    // The shadow closes with the window.
    f->Close();
    EXPECT_FALSE(f->shadow_back->isVisible());
}

TEST_F(FarewellWindow, FirstButtonOpensThePageOfTheLanguageAndCloses) {
    for (const char* arg : {"0", "3", "4", "5", "x"}) {
        SCOPED_TRACE(arg);
        calls.clear();
        farewell::TForm1* f = Make({arg});
        f->Show();
        qttest::Click(f->button1, QPoint(125, 25));
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].first, "open");
        EXPECT_EQ(calls[0].second,
                  farewell::ProductPageAddress(farewell::LanguageIndexOf(arg), farewell::ProductHost()));
        // The form is still read after it has closed, so closing must hide it and not delete it;
        // it is released with the application below.
        EXPECT_FALSE(f->isVisible());
        EXPECT_TRUE(app->Terminated());
        app.reset();
    }
}

TEST_F(FarewellWindow, SecondButtonOnlyCloses) {
    farewell::TForm1* f = Make({"4"});
    f->Show();
    // The point lies near the middle of the 147 by 22 button.
    qttest::Click(f->button2, QPoint(70, 11));
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(f->isVisible());
    EXPECT_TRUE(app->Terminated());
}

TEST_F(FarewellWindow, NothingButAnHttpsAddressReachesTheShell) {
    for (const char* link : {"", "http://www.example.org/movanta-app/", "file:///etc/passwd", "javascript:alert(1)"}) {
        SCOPED_TRACE(link);
        farewell::TForm1* f = Make({"0"});
        // The link is replaced after the form was made, so the check has to happen at the click
        // itself. A refused link still closes the window.
        f->link = link;
        f->Show();
        qttest::Click(f->button1, QPoint(125, 25));
        EXPECT_TRUE(calls.empty());
        EXPECT_FALSE(f->isVisible());
        app.reset();
    }
}

TEST_F(FarewellWindow, MissingPictureIsAClearErrorNotACrash) {
    // The process id keeps test processes that run at the same time out of each other's folder.
    std::string empty = testing::TempDir() + "/farewell_no_pictures_" + std::to_string(getpid());
    ASSERT_TRUE(plat::ForceDirectories(empty));
    // No restore is needed, because SetUp sets the folder again for each test of the fixture.
    farewell::ResourceFolder() = empty;
    testing::internal::CaptureStderr();
    EXPECT_EQ(farewell::RunFarewell({"1"}), 1);
    std::string err = testing::internal::GetCapturedStderr();
    // Argument 1 selects the de pictures, yet the lookup expected to fail is the one for the en
    // picture.
    EXPECT_NE(err.find("movanta-farewell: Resource farewell_image_en not found"), std::string::npos) << err;
    rmdir(empty.c_str());
}

TEST(FarewellShellService, DesktopServiceRefusesWhatIsNoAddress) {
    qttest::App();
    // The desktop's own service (none installed by the test): refusals run
    // nothing.
    EXPECT_FALSE(ui::ShellExecute("open", ""));
    EXPECT_FALSE(ui::ShellExecute("open", "no scheme here"));
    // The address is acceptable here, so the refusal comes from the verb.
    EXPECT_FALSE(ui::ShellExecute("print", "https://www.example.org/"));
    // A replaced service gets the call; null restores the desktop's.
    std::vector<std::pair<std::string, std::string>> calls;
    auto old = ui::SetShellService(std::make_unique<TRecordingShell>(&calls));
    EXPECT_TRUE(ui::ShellExecute("open", "https://www.example.org/"));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].second, "https://www.example.org/");
    // This also drops the recorder, which must not stay installed once the local vector it writes
    // to is gone.
    ui::SetShellService(nullptr);
    EXPECT_FALSE(ui::ShellExecute("open", ""));
    // The count is still 1, so the refused call above did not go to the recorder.
    EXPECT_EQ(calls.size(), 1u);
}

TEST(FarewellButton, OlderVariantCaptionAndFade) {
    qttest::App();
    QWidget host;
    host.resize(300, 100);
    // The button is declared after its parent so that it is destroyed first and detaches itself; a
    // parent destroyed earlier would try to delete this stack object.
    farewell::TKelpButtonXP b(&host);
    ui::TPicture strip;
    strip.SetGraphic(BinPicture("farewell_button1_en"));
    b.SetPicture(strip);
    EXPECT_EQ(b.geometry().size(), QSize(250, 50));
    // Centred: width div 2 + left inset - text width div 2, and likewise down.
    b.SetTextCenter(true);
    b.SetMYTextLeft_Space(4);
    b.SetMYTextTop_Space(-2);
    // The halves are rounded down: 101 div 2 is 50 and 21 div 2 is 10, giving the point (79, 13).
    EXPECT_EQ(b.CaptionOrigin(QSize(101, 21)), QPoint(125 + 4 - 50, 25 - 2 - 10));
    b.SetTextCenter(false);
    // Without centring the two insets are the origin themselves, and the text size plays no part.
    EXPECT_EQ(b.CaptionOrigin(QSize(101, 21)), QPoint(4, -2));
    // A disabled caption is always RGB 200,200,200, whatever the colours.
    b.SetMYTextColor(0x0000FF);
    b.SetMYTextSize(30);
    b.SetMYText("WWWW");
    b.SetMYTextLeft_Space(20);
    b.SetMYTextTop_Space(8);
    b.SetEnabled(false);
    b.Invalidate();
    // Exact matches are counted, so blended pixels at the glyph edges are left out; the grey
    // threshold is therefore low, while a single pixel of the set colour fails the test.
    int grey = 0, red = 0;
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 250; ++x) {
            ui::TColor c = qttest::Pixel(b.Face(), x, y);
            grey += c == farewell::TKelpButtonXP::DisabledTextColor;
            red += c == 0x0000FF;
        }
    EXPECT_GT(grey, 20);
    EXPECT_EQ(red, 0);
    // No ellipsis and no clipping to the button: a long caption runs to the
    // edge (its last column has ink).
    b.SetEnabled(true);
    b.SetMYText("WWWWWWWWWWWWWWWWWWWWWWWWWWWW");
    // The text colour set earlier still applies, so a pixel of it in columns 245 to 249 is taken
    // as caption ink.
    int inkAtEdge = 0;
    for (int y = 0; y < 50; ++y)
        for (int x = 245; x < 250; ++x)
            inkAtEdge += qttest::Pixel(b.Face(), x, y) == 0x0000FF;
    EXPECT_GT(inkAtEdge, 0);
    // With Ani the hover frame fades in on entering.
    b.SetMYText("");
    b.SetAni(true);
    qttest::Enter(&b);
    EXPECT_TRUE(b.FadeRunning());
    // The fade is stepped by hand instead of waiting for a timer. The limit of 1000 steps turns a
    // fade that never ends into a failed level check, not a hang.
    for (int i = 0; i < 1000 && b.FadeRunning(); ++i)
        b.anishow();
    EXPECT_EQ(b.Level(), 255);
    // The frames lie side by side in the strip, so the hover frame starts at x = 250. The caption
    // was emptied before the fade so that no text covers the compared points.
    QImage hover = BinPicture("farewell_button1_en").copy(250, 0, 250, 50);
    EXPECT_EQ(b.Face().convertToFormat(QImage::Format_RGB32).pixel(10, 25), hover.pixel(10, 25));
    EXPECT_EQ(b.Face().convertToFormat(QImage::Format_RGB32).pixel(125, 5), hover.pixel(125, 5));
}
