// The home window and the splash on the offscreen platform, with a
// temporary HOME and XDG folders: the per-user folders and their fallback,
// the language entries re-texting the window in every language, the links
// (web addresses only), and the splash's opacity steps with and without its
// picture.
#include "platform/Files.h"
#include "platform/IniFiles.h"
#include "shell/LOGO_FLASH.h"
#include "shell/Language.h"
#include "shell/MainForm.h"
#include "shell/model/CommonWindows.h"
#include "shell/model/HomeFolders.h"
#include "shell/model/SystemServices.h"
#include "tests/platform_qt/QtTestEnv.h"
#include "tests/shell/TempHome.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QImage>

#include <filesystem>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace shell;
namespace fs = std::filesystem;

namespace {

class HomeFoldersTest : public testing::Test {
protected:
    void SetUp() override {
        root = testing::TempDir() + "/home_folders_" + std::to_string(getpid()) + "/";
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override {
        chmod((root + "cfg").c_str(), 0700);
        fs::remove_all(root);
    }
    void ExpectSeven(const std::string& config, const std::string& output) {
        EXPECT_TRUE(fs::is_directory(config + "Bin/")) << config;
        for (const char* f : kOutputFolders)
            EXPECT_TRUE(fs::is_directory(output + f)) << output + f;
    }
    std::string root;
};

TEST_F(HomeFoldersTest, MadeUnderTheUsersFoldersNeverInTheProgramFolder) {
    THomeFolders f = MakeHomeFolders(root + "cfg/Movanta", root + "Videos/Movanta", root + "home/Movanta");
    EXPECT_EQ(f.ConfigDir, root + "cfg/Movanta/");
    EXPECT_EQ(f.OutputRoot, root + "Videos/Movanta/");
    EXPECT_FALSE(f.FellBack);
    EXPECT_TRUE(f.Made);
    ExpectSeven(f.ConfigDir, f.OutputRoot);

    // A configuration folder that cannot be made (a file stands in its
    // path) or, for a user other than root, cannot be written: settings are
    // not kept, nothing else is made in its stead, the outputs still go to
    // their place.
    std::ofstream(root + "file") << "x";
    f = MakeHomeFolders(root + "file/Movanta/", root + "Videos2/Movanta/", root + "home2/Movanta/");
    EXPECT_FALSE(f.Made);
    EXPECT_EQ(f.ConfigDir, root + "file/Movanta/");
    EXPECT_EQ(f.OutputRoot, root + "Videos2/Movanta/");
    EXPECT_FALSE(fs::exists(root + "home2"));
    if (geteuid() != 0) {
        fs::create_directories(root + "ro/Movanta/Bin");
        chmod((root + "ro/Movanta").c_str(), 0500);
        f = MakeHomeFolders(root + "ro/Movanta/", root + "Videos/Movanta/", root + "home/Movanta/");
        EXPECT_FALSE(f.Made);
        chmod((root + "ro/Movanta").c_str(), 0700);
    }
    // An output root that cannot be made falls back to the other root (its
    // folders would otherwise be missing later).
    f = MakeHomeFolders(root + "cfg2/Movanta/", root + "file/Movanta/", root + "home3/Movanta/");
    EXPECT_TRUE(f.Made);
    EXPECT_TRUE(f.FellBack);
    EXPECT_EQ(f.OutputRoot, root + "home3/Movanta/");
    ExpectSeven(f.ConfigDir, f.OutputRoot);
}

// The home window with HOME and XDG_CONFIG_HOME in a temporary folder.
class MainFormTest : public testing::Test {
protected:
    void SetUp() override {
        qttest::App();
        root = shelltest::FreshHome("mainform_");
        MainForm = new TMainForm();
    }
    void TearDown() override {
        delete MainForm;
        MainForm = nullptr;
        fs::remove_all(root);
    }
    std::string root;
};

TEST_F(MainFormTest, FolderUnderXdgConfigAndVideos) {
    EXPECT_EQ(ConfigDir, root + "/home/.config/Movanta/");
    EXPECT_TRUE(fs::is_directory(ConfigDir + "Bin"));
    EXPECT_EQ(OutputRoot.rfind("/Movanta/"), OutputRoot.size() - 9);
    EXPECT_EQ(OutputRoot.rfind(root + "/home/", 0), 0u) << OutputRoot;
    for (const char* f : kOutputFolders)
        EXPECT_TRUE(fs::is_directory(OutputRoot + f)) << f;
    // Nothing to launch yet: the launch buttons are shown disabled.
    EXPECT_FALSE(MainForm->KelpButtonXP13->Enabled());
    EXPECT_FALSE(MainForm->KelpButtonXP12->Enabled());
    HomeSeams().OpenConverter = [] {};
    MainForm->UpdateLaunchButtons();
    EXPECT_TRUE(MainForm->KelpButtonXP13->Enabled());
}

TEST_F(MainFormTest, LanguageEntriesWriteTheLanguageAndReTextEveryLanguage) {
    const auto& codes = LanguageCodes();
    ASSERT_EQ(codes.size(), 7u);
    std::set<std::string> converterTexts;
    for (int i = 0; i < 7; ++i) {
        qttest::Click(MainForm->LanguageEntries[i], QPoint(10, 10));
        plat::TIniFile ini(ConfigIniFile());
        EXPECT_EQ(ini.ReadString("Setup", "Language", ""), codes[i]);
        EXPECT_EQ(CurrentLanguage, codes[i]);
        // Every text of the window is a text, not its key.
        std::vector<controls::TCaptionStripControl*> buttons = {MainForm->KelpButtonXP13, MainForm->KelpButtonXP12};
        for (auto* b : MainForm->MenuEntries)
            buttons.push_back(b);
        for (auto* b : MainForm->LanguageEntries)
            buttons.push_back(b);
        for (auto* b : buttons) {
            EXPECT_FALSE(b->MYText().empty()) << codes[i] << " " << b->Name();
            if (codes[i] != "en") { // English texts may match the entries' names
                EXPECT_NE(b->MYText(), b->Name()) << codes[i];
            }
            EXPECT_EQ(b->MYText().find("string_"), std::string::npos) << codes[i];
        }
        EXPECT_FALSE(MainForm->KelpButtonXP8->Hint().empty()) << codes[i];
        converterTexts.insert(MainForm->KelpButtonXP13->MYText());
    }
    EXPECT_EQ(converterTexts.size(), 7u); // each language its own text
}

TEST_F(MainFormTest, MenuLinksOpenOnlyWebAddresses) {
    std::vector<std::string> opened;
    SetDesktopCommandRunner([&](const std::vector<std::string>& argv) {
        opened.push_back(argv.empty() ? "" : argv.back());
        return true;
    });
    LoadLanguage("en");
    for (int entry : {0, 1, 2, 3, 6})
        MainForm->OpenLink(entry);
    ASSERT_EQ(opened.size(), 5u);
    for (const auto& u : opened)
        EXPECT_EQ(u.rfind("https://", 0), 0u) << u;
    // A link text that is not a web address is not handed to the desktop.
    LanList().SetText("string_0744\n{/usr/bin/xterm}\n");
    opened.clear();
    MainForm->OpenLink(0);
    EXPECT_TRUE(opened.empty());
    SetDesktopCommandRunner(nullptr);
}

TEST_F(MainFormTest, DailyVersionCheckOncePerDayThroughItsSeam) {
    int checks = 0;
    bool silent = false;
    HomeSeams().CheckForUpdate = [&] {
        ++checks;
        silent = SilentVersionCheck;
    };
    plat::TIniFile(ConfigIniFile()).WriteString("Setup", "Today", "2001-01-01");
    MainForm->FirstActivation();
    EXPECT_EQ(checks, 1);
    EXPECT_TRUE(silent);
    EXPECT_FALSE(SilentVersionCheck);
    MainForm->FirstActivation(); // the same day: none
    EXPECT_EQ(checks, 1);
    // No seam (nothing built yet): nothing happens, nothing is written.
    HomeSeams().CheckForUpdate = nullptr;
    plat::TIniFile(ConfigIniFile()).WriteString("Setup", "Today", "2001-01-01");
    MainForm->FirstActivation();
    EXPECT_EQ(plat::TIniFile(ConfigIniFile()).ReadString("Setup", "Today", ""), "2001-01-01");
}

// Runs events until cond holds or the deadline passes.
bool MainWaitFor(const std::function<bool()>& cond, int ms = 15000) {
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > ms) return false;
        qttest::App().processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

TEST(SplashTest, OpacityStepsInAndOutThenCloses) {
    qttest::App();
    std::string png = testing::TempDir() + "/splash_" + std::to_string(getpid()) + ".vid";
    QImage img(40, 20, QImage::Format_ARGB32);
    img.fill(QColor(10, 20, 30, 128));
    ASSERT_TRUE(img.save(QString::fromStdString(png), "PNG"));
    std::vector<int> expectIn, expectOut;
    for (int s = 0; s <= 250; s += 10)
        expectIn.push_back(s);
    for (int s = 255; s >= 0; s -= 15)
        expectOut.push_back(s);

    for (bool present : {true, false}) {
        SCOPED_TRACE(present ? "picture" : "no picture");
        auto* splash = new TLOGO_FLASH();
        splash->PNGFile = present ? png : png + ".missing";
        std::vector<int> steps;
        splash->OnStep = [&](int s) { steps.push_back(s); };
        splash->ShowSplash();
        EXPECT_EQ(splash->isVisible(), present);
        ASSERT_TRUE(MainWaitFor([&] { return !splash->Timer1->Enabled(); }));
        EXPECT_EQ(steps, expectIn);
        steps.clear();
        splash->Timer2->SetEnabled(true);
        ASSERT_TRUE(MainWaitFor([&] { return steps.size() == expectOut.size() && !splash->Timer1->Enabled(); }));
        EXPECT_EQ(steps, expectOut);
        EXPECT_FALSE(splash->isVisible());
        EXPECT_EQ(splash->HasPicture(), present);
        if (present) {
            EXPECT_EQ(splash->size(), QSize(40, 20));
        }
        delete splash;
    }
    unlink(png.c_str());
}

TEST(SplashTest, WaitsOnAMonotonicClockWithoutSpinning) {
    qttest::App();
    QElapsedTimer t;
    t.start();
    clock_t cpu = clock();
    ProcessMessagesFor(300);
    EXPECT_GT(t.elapsed(), 300);
    // Waiting, not spinning: far less processor time than wall time.
    EXPECT_LT(double(clock() - cpu) / CLOCKS_PER_SEC, 0.2);
}

} // namespace
