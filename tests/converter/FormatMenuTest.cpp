// The converter's format menu on the offscreen platform, with the shipped
// catalogue and pictures, driven through the window layer's event path: the
// slide-in's steps (moves ignored meanwhile), the painting (tile area,
// header bands, the selected and the hovered tab), tab presses (between two
// tabs nothing changes), "Clear History", "Clear" while a user profile that
// shares no container with the catalogue is current (every index the list,
// the items, "Default" and the history hold stays valid: run under ASan), a
// device tile's pick changing every item's output fields and the format
// button, "Save as" followed by a restart (new windows on the same config
// folder) that shows the saved tile and keeps "Default", and the format
// button's four frames.
#include "converter/FormatMenu.h"

#include "controls/MySprites.h"
#include "converter/Converter_form.h"
#include "converter/Form_set.h"
#include "converter/core/FormatPages.h"
#include "converter/core/ProfileList.h"
#include "editing/core/BitmapEffects.h"
#include "platform/Files.h"
#include "platform/IniFiles.h"
#include "platform/qt/SkinStyle.h"
#include "shell/Form_tip.h"
#include "shell/Language.h"
#include "shell/MainBack.h"
#include "shell/PopupMenus.h"
#include "shell/model/CommonWindows.h"
#include "tests/converter/ConverterWindowSupport.h"
#include "tests/platform_qt/QtTestEnv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>

using namespace converter;
namespace fs = std::filesystem;

namespace {

fs::path TestDir() {
    return fs::path(testing::TempDir()) / ("formatmenu_" + std::to_string(getpid()));
}

ui::TColor MenuRgb(uint32_t rgb) {
    return plat::RGBColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// Channel distance of two colours (0x00BBGGRR).
int Distance(ui::TColor a, ui::TColor b) {
    int d = 0;
    for (int s = 0; s < 24; s += 8)
        d = std::max(d, std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)));
    return d;
}

// The converter window with its output-parameter dialog (which installs the
// tile pick) on a config folder; the folder stays for a restart when asked.
struct TMenuWindows : qttest::TWithApp {
    ui::TApplication app;
    fs::path dir;
    bool keep;

    explicit TMenuWindows(const std::string& config, const std::string& user = "", bool fresh = true,
                          bool keepDir = false)
        : dir(TestDir()), keep(keepDir) {
        if (fresh) {
            fs::remove_all(dir);
            fs::create_directories(dir);
            std::ofstream(dir / "config.ini") << config;
            if (!user.empty()) std::ofstream(dir / "User.ini") << user;
        }
        BitmapEffects::BitmapEffectsStartup();
        convtest::UseTestFolders(dir.string() + "/", dir.string() + "/out/");
        ConverterSeams() = TConverterSeams();
        Form_set = nullptr;
        EXPECT_TRUE(shell::LoadLanguage("en"));
        shell::FillChoiceLists();
        shell::LoadPopupMenuPictures();
        convtest::CreateTipForm(app);
        convtest::CreateConverterForm(app, false);
        app.CreateForm(Form_set);
        Form_set->CreateFrame("set_back");
        Form_set->ApplyTexts();
        F().FormatMenu->SlidePause = [](int) {};
    }
    ~TMenuWindows() {
        if (TaskList) TaskList->Clear();
        CurrentFormatIndex = -1;
        CurrentItemIndex = -1;
        shell::ConfigDir.clear();
        if (!keep) fs::remove_all(dir);
    }
    TConverter_form& F() { return *Converter_form; }
    std::string Ini() const { return (dir / "config.ini").string(); }
    // An item of profile p, 1280 x 720, one minute.
    TDVDItem& AddItem(int p) {
        auto item = std::make_unique<TDVDItem>();
        InitAddedFileItem(*item);
        CopyProfileToItem(F().FormatList.Items[size_t(p)], *item);
        item->Index = p;
        item->S_WIDTH = 1280;
        item->S_HEIGHT = 720;
        item->s_Video_Bitrate = 4000000;
        item->s_Audio_Bitrate = 128000;
        item->s_Frame_Rate = 25;
        item->EndTime = 60000000;
        return *(*TaskList)[TaskList->Add(std::move(item))];
    }
    // A move onto a point of the menu and a press there, as a mouse does.
    void PressMenu(QPoint p) {
        qttest::Move(F().Menu_Canvas, p);
        qttest::Press(F().Menu_Canvas, p);
        qttest::Release(F().Menu_Canvas, p);
    }
    ui::TColor Menu(int x, int y) { return qttest::Pixel(F().Menu_Canvas->Face(), x, y); }
    QImage Button() const {
        return Converter_form->FORMAT_BUTTON->Picture().Image().convertToFormat(QImage::Format_RGB888);
    }
};

// The strip the format button is to show for a profile.
QImage ExpectedStrip(const TFormat& p) {
    QImage png;
    EXPECT_TRUE(png.load(QString::fromStdString(plat::ExeDir() + "../bin/Format/" + p.Icon + ".png"))) << p.Icon;
    return FormatButtonStrip(png, p.FourCC).convertToFormat(QImage::Format_RGB888);
}

// Answers the message box (the name prompt of "Save as") with a name.
struct TNameAnswer {
    std::string name;
    convtest::TTipAnswerer tips{[this] {
        shell::Form_tip->Edit2->SetText(name);
        return true;
    }};
    explicit TNameAnswer(std::string n) : name(std::move(n)) {}
};

constexpr int kAudioPage = 5;

} // namespace

TEST(FormatMenuWindow, SlidesInPaintsItsPartsAndFollowsTheTabs) {
    TMenuWindows w("[Setup]\nLanguage=en\n");
    TConverter_form& f = w.F();
    // The slide-in: 20 steps of 50 pixels from the right, the button
    // disabled and moves over the menu ignored meanwhile.
    std::vector<int> steps;
    bool hoveredWhileSliding = false;
    f.FormatMenu->SlidePause = [&](int width) {
        steps.push_back(width);
        EXPECT_TRUE(MenuSliding);
        EXPECT_EQ(f.PRO_MENU->Width(), width);
        EXPECT_EQ(f.PRO_MENU->Left(), 959 - width);
        EXPECT_FALSE(f.FORMAT_BUTTON->Enabled());
        qttest::Move(f.Menu_Canvas, QPoint(250, 40));
        hoveredWhileSliding = hoveredWhileSliding || f.FormatPages[3].Enter;
    };
    qttest::Click(f.FORMAT_BUTTON, QPoint(80, 100));
    EXPECT_EQ(steps, SlideWidths(959));
    EXPECT_FALSE(hoveredWhileSliding);
    EXPECT_FALSE(MenuSliding);
    EXPECT_TRUE(f.PRO_MENU->Visible());
    EXPECT_EQ(f.PRO_MENU->geometry(), QRect(0, 84, 959, 515));
    EXPECT_TRUE(f.FORMAT_BUTTON->Enabled());

    // The painting: the tile area, both header bands (their picture blocks
    // and the accent band beyond their texts), the selected Video tab and
    // the idle 4K/HD tab.
    EXPECT_EQ(w.Menu(5, 500), plat::RGBColor(237, 238, 242));
    EXPECT_EQ(w.Menu(72, 1), MenuRgb(skin::PanelRaised));
    EXPECT_EQ(w.Menu(296, 9), MenuRgb(skin::Accent));
    EXPECT_EQ(w.Menu(301, 1), MenuRgb(skin::PanelRaised));
    EXPECT_EQ(w.Menu(955, 9), MenuRgb(skin::Accent));
    EXPECT_LE(Distance(w.Menu(131, 28), MenuRgb(skin::AccentDown)), 2);
    EXPECT_LE(Distance(w.Menu(246, 28), MenuRgb(skin::PanelRaised)), 2);
    // The header texts are written on the bands.
    int ink = 0;
    for (int x = 151; x < 300; ++x)
        for (int y = 2; y < 17; ++y)
            ink += Distance(w.Menu(x, y), MenuRgb(skin::Accent)) > 80;
    EXPECT_GT(ink, 20) << "string_0008 on the format band";

    // Hover: the 4K/HD tab shows its selected look and the hand; off the
    // tabs it is idle again.
    qttest::Move(f.Menu_Canvas, QPoint(250, 40));
    EXPECT_TRUE(f.FormatPages[3].Enter);
    EXPECT_LE(Distance(w.Menu(246, 28), MenuRgb(skin::AccentDown)), 2);
    EXPECT_EQ(f.Menu_Canvas->cursor().shape(), Qt::PointingHandCursor);
    qttest::Move(f.Menu_Canvas, QPoint(5, 500));
    EXPECT_FALSE(f.FormatPages[3].Enter);
    EXPECT_LE(Distance(w.Menu(246, 28), MenuRgb(skin::PanelRaised)), 2);
    EXPECT_NE(f.Menu_Canvas->cursor().shape(), Qt::PointingHandCursor);

    // Presses on the tab strip: between two tabs and on a border nothing
    // changes; a tab shows its page, alone selected.
    for (QPoint between : {QPoint(186, 40), QPoint(71, 100), QPoint(30, 71)}) {
        SCOPED_TRACE(between.x());
        w.PressMenu(between);
        EXPECT_EQ(f.CurrentPage, kFirstCataloguePage);
        EXPECT_TRUE(f.FormatPages[size_t(kFirstCataloguePage)].Select);
        EXPECT_EQ(&f.Menu_Canvas->Engine(), f.PageEngines[size_t(kFirstCataloguePage)].get());
        EXPECT_TRUE(f.PRO_MENU->Visible());
    }
    w.PressMenu(QPoint(250, 100));
    EXPECT_EQ(f.CurrentPage, kAudioPage);
    for (const TMYPages& p : f.FormatPages)
        EXPECT_EQ(p.Select, p.ID == kAudioPage) << p.text;
    EXPECT_EQ(&f.Menu_Canvas->Engine(), f.PageEngines[size_t(kAudioPage)].get());
    EXPECT_LE(Distance(w.Menu(246, 90), MenuRgb(skin::AccentDown)), 2);
    EXPECT_LE(Distance(w.Menu(131, 28), MenuRgb(skin::PanelRaised)), 2);
    // A press on no tile keeps the menu open.
    w.PressMenu(QPoint(5, 500));
    EXPECT_TRUE(f.PRO_MENU->Visible());
}

TEST(FormatMenuWindow, ClearHistoryLeavesItsTileAndWritesMinusOneToEveryKey) {
    TMenuWindows w("[Setup]\nLanguage=en\n[ProFiles]\nRecent_1=id:201\nRecent_2=id:202\nRecent_3=id:203\n");
    TConverter_form& f = w.F();
    ASSERT_EQ(f.PageEngines[size_t(kHistoryPage)]->Sprites().Count(), 4);
    f.ShowProfileMenu();
    w.PressMenu(QPoint(30, 30)); // the History tab
    ASSERT_EQ(f.CurrentPage, kHistoryPage);
    w.PressMenu(QPoint(10 + 40, 157 + 40));
    EXPECT_FALSE(f.PRO_MENU->Visible());
    plat::TIniFile cfg(w.Ini());
    for (int k = 1; k <= kHistoryLength; ++k)
        EXPECT_EQ(cfg.ReadString("ProFiles", "Recent_" + std::to_string(k), ""), "-1") << k;
    controls::TSpriteList& tiles = f.PageEngines[size_t(kHistoryPage)]->Sprites();
    ASSERT_EQ(tiles.Count(), 1);
    EXPECT_EQ(tiles.Get(0)->icon, kClearHistoryCaption);
    EXPECT_EQ(&f.Menu_Canvas->Engine(), f.PageEngines[size_t(kHistoryPage)].get());
}

// "Clear" while the current profile is a user profile whose container no
// catalogue entry has: nothing may name a place past the shortened list.
TEST(FormatMenuWindow, ClearWithACurrentUserProfileKeepsEveryIndexValid) {
    const std::string user = "[Save_1]\nIndex=none\nKey=user:lone\nName=Lone\nWidth=640\nHeight=360\n"
                             "[Save_2]\nIndex=id:201\nKey=user:second\nName=Second\n";
    TMenuWindows w("[Setup]\nLanguage=en\n[ProFiles]\nDefault=user:lone\nRecent_1=user:lone\nRecent_2=id:202\n"
                   "Recent_3=user:second\n",
                   user);
    TConverter_form& f = w.F();
    const int catalogue = f.FormatList.CatalogueCount();
    ASSERT_EQ(f.FormatList.UserCount(), 2);
    const int lone = f.FormatList.IndexOfKey("user:lone"), second = f.FormatList.IndexOfKey("user:second");
    ASSERT_EQ(CurrentFormatIndex, lone);
    w.AddItem(lone);
    w.AddItem(second);
    TDVDItem& merged = w.AddItem(0);
    merged.Merge = true;
    for (int p : {lone, second}) {
        auto part = std::make_unique<TDVDItem>();
        CopyProfileToItem(f.FormatList.Items[size_t(p)], *part);
        part->Index = p;
        merged.MergeItem.push_back(std::move(part));
    }
    TDVDItem& downloading = w.AddItem(second);
    downloading.isDown = true;
    ASSERT_EQ(f.PageEngines[size_t(kHistoryPage)]->Sprites().Count(), 4);

    f.ShowProfileMenu();
    w.PressMenu(QPoint(30, 100)); // the Custom tab
    ASSERT_EQ(f.CurrentPage, kCustomPage);
    w.PressMenu(QPoint(10 + 40, 157 + 40));
    EXPECT_FALSE(f.PRO_MENU->Visible());

    TProfileList& list = f.FormatList;
    EXPECT_EQ(list.Count(), catalogue);
    EXPECT_TRUE(list.IsCatalogueEntry(CurrentFormatIndex));
    EXPECT_EQ(CurrentFormatIndex, 0);
    for (int i = 0; i < TaskList->Count(); ++i) {
        SCOPED_TRACE(i);
        const TDVDItem& item = *(*TaskList)[i];
        EXPECT_TRUE(list.IsCatalogueEntry(item.Index));
        EXPECT_EQ(list.KeyAt(item.Index), item.ProfileKey);
        for (const auto& part : item.MergeItem)
            EXPECT_TRUE(list.IsCatalogueEntry(part->Index));
    }
    plat::TIniFile cfg(w.Ini());
    EXPECT_TRUE(list.IsCatalogueEntry(list.IndexOfKey(cfg.ReadString("ProFiles", "Default", ""))));
    for (int k = 1; k <= kHistoryLength; ++k) {
        const std::string v = cfg.ReadString("ProFiles", "Recent_" + std::to_string(k), "-1");
        EXPECT_TRUE(v == "-1" || list.IsCatalogueEntry(list.IndexOfKey(v))) << k << " " << v;
    }
    EXPECT_FALSE(plat::TIniFile((w.dir / "User.ini").string()).SectionExists("Save_1"));
    ASSERT_EQ(f.PageEngines[size_t(kCustomPage)]->Sprites().Count(), 1);
    controls::TSpriteList& history = f.PageEngines[size_t(kHistoryPage)]->Sprites();
    ASSERT_EQ(history.Count(), 2);
    EXPECT_EQ(history.Get(1)->Index, list.IndexOfKey("id:202"));
    // The button shows the profile that is current now.
    EXPECT_EQ(w.Button(), ExpectedStrip(list.Items[0]));

    // Everything that reads FormatList at those indexes still works (ASan
    // watches): the dialog per item, the dialog applied, a new save, whose
    // place no old history tile names.
    for (int i = 0; i < TaskList->Count(); ++i)
        SetMyFormat(f, i);
    Form_set->Updata_set();
    CurrentItemIndex = 0;
    {
        TNameAnswer answer("After the clear");
        Form_set->string_0669Click();
    }
    ASSERT_EQ(list.UserCount(), 1);
    controls::TSpriteList& after = f.PageEngines[size_t(kHistoryPage)]->Sprites();
    for (int i = 0; i < after.Count(); ++i)
        EXPECT_NE(after.Get(i)->Index, catalogue) << "a removed profile's tile names the new one";
}

TEST(FormatMenuWindow, ADeviceTileChangesEveryItemAndTheFormatButton) {
    TMenuWindows w("[Setup]\nLanguage=en\n");
    TConverter_form& f = w.F();
    const int page = kFirstDevicePage;
    const std::vector<TTileSpec> tiles = CataloguePageTiles(f.FormatList, page);
    ASSERT_FALSE(tiles.empty());
    const TTileSpec& t = tiles[0];
    const TFormat P = f.FormatList.Items[size_t(t.Index)];
    ASSERT_NE(P.Width, -1) << "a device profile of a fixed size";
    const int start = CurrentFormatIndex;
    ASSERT_NE(start, t.Index);
    EXPECT_EQ(w.Button(), ExpectedStrip(f.FormatList.Items[size_t(start)]));
    for (int i = 0; i < 3; ++i)
        w.AddItem(start);
    f.ShowProfileMenu();
    w.PressMenu(QPoint(300 + 30, 18 + 30)); // the first maker's tab
    ASSERT_EQ(f.CurrentPage, page);
    w.PressMenu(QPoint(t.X + 40, t.Y + 40));
    EXPECT_FALSE(f.PRO_MENU->Visible());
    EXPECT_EQ(CurrentFormatIndex, t.Index);
    for (int i = 0; i < TaskList->Count(); ++i) {
        SCOPED_TRACE(i);
        const TDVDItem& x = *(*TaskList)[i];
        EXPECT_EQ(x.Index, t.Index);
        EXPECT_EQ(x.ProfileKey, P.Key);
        EXPECT_EQ(x.PROFILE, P.Name);
        EXPECT_EQ(x.FourCC, P.FourCC);
        EXPECT_EQ(x.EXT, P.Format);
        EXPECT_EQ(x.Width, P.Width);
        EXPECT_EQ(x.Height, P.Height);
        EXPECT_EQ(x.Video_Bitrate, P.Video_Bitrate);
        EXPECT_EQ(x.Audio_Bitrate, P.Audio_Bitrate);
        EXPECT_EQ(x.Sample_Rate, P.Sample_Rate);
        EXPECT_EQ(x.Channels, P.Channels);
        EXPECT_EQ(x.VideoEncoder, P.VideoEncoder);
        EXPECT_EQ(x.AudioEncoder, P.AudioEncoder);
        EXPECT_EQ(x.State, "Ready");
        EXPECT_FALSE(x.Size_t.empty());
    }
    EXPECT_EQ(w.Button(), ExpectedStrip(P));
}

TEST(FormatMenuWindow, SaveAsThenARestartShowsTheSavedTileAndKeepsDefault) {
    std::string defaultKey;
    {
        TMenuWindows w("[Setup]\nLanguage=en\n", "", true, true);
        TConverter_form& f = w.F();
        defaultKey = f.FormatList.KeyAt(CurrentFormatIndex);
        WriteDefaultProfile(w.Ini(), f.FormatList, CurrentFormatIndex);
        w.AddItem(CurrentFormatIndex);
        CurrentItemIndex = 0;
        SetMyFormat(f, 0);
        TNameAnswer answer("Holiday clips");
        Form_set->string_0669Click();
        ASSERT_EQ(f.FormatList.UserCount(), 1);
    }
    // The restart: new windows read the same folder.
    TMenuWindows w("", "", false);
    TConverter_form& f = w.F();
    ASSERT_EQ(f.FormatList.UserCount(), 1);
    const int saved = f.FormatList.CatalogueCount();
    EXPECT_EQ(f.FormatList.Items[size_t(saved)].Name, "Holiday clips");
    EXPECT_EQ(f.FormatList.KeyAt(CurrentFormatIndex), defaultKey);
    EXPECT_EQ(w.Button(), ExpectedStrip(f.FormatList.Items[size_t(CurrentFormatIndex)]));
    f.ShowProfileMenu();
    w.PressMenu(QPoint(30, 100)); // the Custom tab
    controls::TSpriteList& custom = f.Menu_Canvas->Engine().Sprites();
    ASSERT_EQ(custom.Count(), 2);
    EXPECT_EQ(custom.Get(1)->icon, "Holiday clips");
    EXPECT_EQ(custom.Get(1)->Index, saved);
    // Its tile shows the base profile's picture with the name in its bar.
    EXPECT_NE(qttest::Pixel(f.Menu_Canvas->Face(), 105 + 41, 157 + 40), plat::RGBColor(237, 238, 242));
}

TEST(FormatMenuWindow, TheButtonPictureHasFourFramesAndAMissingPictureKeepsIt) {
    TMenuWindows w("[Setup]\nLanguage=en\n");
    TConverter_form& f = w.F();
    // A picture transparent but for a red square at (100..119, 100..119).
    QImage png(200, 210, QImage::Format_ARGB32);
    png.fill(Qt::transparent);
    for (int y = 100; y < 120; ++y)
        for (int x = 100; x < 120; ++x)
            png.setPixel(x, y, qRgba(255, 0, 0, 255));
    const QImage strip = FormatButtonStrip(png, "MP4");
    ASSERT_EQ(strip.size(), QSize(680, 210));
    auto at = [&](int x, int y) { return qttest::Pixel(strip, x, y); };
    const struct {
        int x, y;
        ui::TColor colour;
        const char* what;
    } cases[] = {
        {0, 105, plat::RGBColor(0, 205, 255), "frame 1's card edge"},
        {30, 150, plat::RGBColor(209, 236, 251), "frame 1's card, where the picture is transparent"},
        {95, 110, plat::RGBColor(255, 0, 0), "the picture at x -15"},
        {156, 12, plat::RGBColor(0, 162, 255), "the triangle"},
        {170, 105, plat::RGBColor(0, 100, 255), "frame 2's card edge"},
        {200, 150, plat::RGBColor(115, 205, 255), "frame 2's card"},
        {340 + 30, 150, plat::RGBColor(115, 205, 255), "frame 3's card"},
        {510 + 30, 150, plat::RGBColor(115, 205, 255), "frame 4's card"},
        {510 + 95, 110, plat::RGBColor(255, 0, 0), "the picture in frame 4"},
    };
    for (const auto& c : cases)
        EXPECT_LE(Distance(at(c.x, c.y), c.colour), 2) << c.what;
    int ink = 0;
    for (int x = 40; x < 130; ++x)
        for (int y = 5; y < 25; ++y)
            ink += Distance(at(x, y), plat::RGBColor(209, 236, 251)) > 100;
    EXPECT_GT(ink, 20) << "the caption";

    // A profile whose picture cannot be read leaves the button as it was.
    const QImage before = w.Button();
    TFormat& p = f.FormatList.Items[0];
    const std::string icon = p.Icon;
    p.Icon = "no-such-picture";
    EXPECT_FALSE(f.FormatMenu->Getpng(0));
    EXPECT_EQ(w.Button(), before);
    p.Icon = icon;
    EXPECT_FALSE(f.FormatMenu->Getpng(f.FormatList.Count()));
    EXPECT_TRUE(f.FormatMenu->Getpng(0));
    EXPECT_EQ(w.Button(), ExpectedStrip(p));
}
