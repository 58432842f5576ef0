// The format menu's pages as data: the tabs with their titles, the tile
// grid, the custom page, the history page and the catalogue pages.
#include "converter/core/FormatPages.h"

#include "converter/core/TaskSubmission.h"
#include "platform/Files.h"
#include "shell/model/LanTable.h"

#include <gtest/gtest.h>

using namespace converter;

namespace {

TProfileList List(const std::vector<int>& categories, int userProfiles) {
    TProfileList list;
    for (size_t i = 0; i < categories.size(); ++i) {
        TFormat f;
        f.ID = int(i) + 100;
        f.Key = CatalogueKey(f.ID);
        f.categoryid = categories[i];
        f.Icon = "icon" + std::to_string(i);
        f.FourCC = "CC" + std::to_string(i);
        f.Name = "Name" + std::to_string(i);
        list.Items.push_back(f);
    }
    list.LastCatalogueIndex = list.Count() - 1;
    for (int u = 0; u < userProfiles; ++u) {
        TFormat f = list.Items.at(0);
        f.Key = "user:" + std::to_string(u);
        f.Name = "Mine" + std::to_string(u);
        f.Icon = "uicon" + std::to_string(u);
        f.categoryid = 0;
        list.Items.push_back(f);
    }
    return list;
}

} // namespace

TEST(FormatPagesTabs, GeometryTitlesAndNames) {
    shell::TLanTable lan;
    lan.SetText("string_0010\n{History}\nstring_0011\n{Custom}\nstring_0012\n{Video}\nstring_0013\n{4K/HD}\n"
                "string_0014\n{Web}\nstring_0015\n{Audio}\n");
    std::vector<TMYPages> pages = BuildFormatPages(lan);
    ASSERT_EQ(pages.size(), 26u);
    struct TRow {
        int page;
        const char* text;
        int X, y, w, h;
        const char* title;
        TPageRect rect;
    };
    const TRow rows[] = {
        {0, "Custom", 0, 71, 71, 71, "Custom", {0, 121, 71, 141}},
        {1, "History", 0, 0, 71, 71, "History", {0, 50, 71, 70}},
        {2, "Video", 71, 18, 115, 62, "Video", {106, 41, 186, 61}},
        {3, "4KHD", 186, 18, 115, 62, "4K/HD", {221, 41, 301, 61}},
        {4, "Web", 71, 80, 115, 62, "Web", {106, 103, 186, 123}},
        {5, "Audio", 186, 80, 115, 62, "Audio", {221, 103, 301, 123}},
        {6, "Apple", 300, 18, 66, 62, "", {}},
        {15, "ASUS", 894, 18, 66, 62, "", {}},
        {16, "Motorola", 300, 80, 66, 62, "", {}},
        {21, "NOKIA", 630, 80, 66, 62, "", {}},
        {25, "TVs", 894, 80, 66, 62, "", {}},
    };
    for (const TRow& r : rows) {
        SCOPED_TRACE(r.text);
        const TMYPages& p = pages[r.page];
        EXPECT_EQ(p.ID, r.page);
        EXPECT_EQ(p.text, r.text);
        EXPECT_EQ(p.X, r.X);
        EXPECT_EQ(p.y, r.y);
        EXPECT_EQ(p.w, r.w);
        EXPECT_EQ(p.h, r.h);
        EXPECT_EQ(p.title, r.title);
        EXPECT_EQ(p.rect.Left, r.rect.Left);
        EXPECT_EQ(p.rect.Top, r.rect.Top);
        EXPECT_EQ(p.rect.Right, r.rect.Right);
        EXPECT_EQ(p.rect.Bottom, r.rect.Bottom);
        EXPECT_EQ(p.Select, r.page == 2);
        EXPECT_EQ(p.sprite, nullptr);
    }
    // The device tabs stand 66 pixels apart in two rows of ten.
    for (int i = 6; i < 26; ++i) {
        EXPECT_EQ(pages[i].X, 300 + 66 * ((i - 6) % 10)) << i;
        EXPECT_EQ(pages[i].y, i < 16 ? 18 : 80) << i;
    }
    EXPECT_EQ(PageTitleKey(3), "string_0013");
    EXPECT_EQ(PageTitleKey(7), "");
    EXPECT_EQ(BuildFormatPages(lan, 0)[0].Select, true);
}

TEST(FormatPagesTiles, GridCataloguePagesAndTheirOrder) {
    // Eleven entries on page 2 (among others): the eleventh wraps.
    std::vector<int> categories(11, 2);
    categories.insert(categories.begin() + 3, 3);
    categories.push_back(25);
    TProfileList list = List(categories, 0);
    std::vector<TTileSpec> video = PageTiles(list, {}, 2);
    ASSERT_EQ(video.size(), 11u);
    EXPECT_EQ(video[0].X, 10);
    EXPECT_EQ(video[0].Y, 157);
    EXPECT_EQ(video[1].X, 105);
    EXPECT_EQ(video[9].X, 865);
    EXPECT_EQ(video[9].Y, 157);
    EXPECT_EQ(video[10].X, 10);
    EXPECT_EQ(video[10].Y, 277);
    EXPECT_EQ(video[3].Index, 4); // the page-3 entry is skipped
    EXPECT_EQ(video[3].Picture, "icon4");
    EXPECT_EQ(video[3].Caption, "CC4");
    EXPECT_EQ(video[3].Name, "Name4");
    std::vector<TTileSpec> page3 = PageTiles(list, {}, 3);
    ASSERT_EQ(page3.size(), 1u);
    EXPECT_EQ(page3[0].Index, 3);
    EXPECT_EQ(page3[0].X, 10);
    EXPECT_EQ(PageTiles(list, {}, 25).size(), 1u);
    EXPECT_TRUE(PageTiles(list, {}, 24).empty());
    EXPECT_TRUE(PageTiles(list, {}, 26).empty());
    EXPECT_TRUE(PageTiles(list, {}, -1).empty());
    int x, y;
    TilePlace(29, x, y);
    EXPECT_EQ(x, 865);
    EXPECT_EQ(y, 397);
}

TEST(FormatPagesTiles, CustomAndHistoryPages) {
    TProfileList list = List({2, 2, 3}, 2);
    std::vector<TTileSpec> custom = PageTiles(list, {}, kCustomPage);
    ASSERT_EQ(custom.size(), 3u);
    EXPECT_EQ(custom[0].Picture, "clearhistory");
    EXPECT_EQ(custom[0].Caption, "Clear");
    EXPECT_EQ(custom[0].Name, "");
    EXPECT_EQ(custom[0].Index, -1);
    EXPECT_EQ(custom[0].X, 10);
    EXPECT_EQ(custom[1].Index, 3); // the newest user profile
    EXPECT_EQ(custom[1].X, 105);
    EXPECT_EQ(custom[1].Caption, "Mine0");
    EXPECT_EQ(custom[1].Name, "Mine0");
    EXPECT_EQ(custom[1].Picture, "uicon0");
    EXPECT_EQ(custom[2].Index, 4);
    // User profiles never stand on a catalogue page, whatever their category.
    EXPECT_EQ(PageTiles(list, {}, 2).size(), 2u);

    const std::vector<std::string> history{"id:102", "", "user:1", "id:999", "id:102", "user:gone"};
    std::vector<TTileSpec> recent = PageTiles(list, history, kHistoryPage);
    ASSERT_EQ(recent.size(), 4u);
    EXPECT_EQ(recent[0].Caption, "Clear History");
    EXPECT_EQ(recent[0].Picture, "clearhistory");
    EXPECT_EQ(recent[1].Index, 2);
    EXPECT_EQ(recent[1].Caption, "CC2");
    EXPECT_EQ(recent[1].Name, "Name2");
    EXPECT_EQ(recent[2].Index, 4);
    EXPECT_EQ(recent[2].Caption, list.Items[4].FourCC);
    EXPECT_EQ(recent[3].Index, 2);
    EXPECT_EQ(recent[3].X, 295);
    EXPECT_EQ(PageTiles(TProfileList{}, {}, kHistoryPage).size(), 1u);
}

// The clearing tiles' captions and the start of a task's error come from
// the language table in every language (the program's own files): none
// stays English outside English, the Japanese as written there; English
// (the system's texts) while no table is loaded.
TEST(FormatPagesTiles, ClearingCaptionsAndTaskErrorInEveryLanguage) {
    const shell::TLanTable saved = shell::LanList();
    const std::string savedCode = shell::CurrentLanguage;
    shell::LanList() = shell::TLanTable();
    EXPECT_EQ(ClearHistoryCaption(), "Clear History");
    EXPECT_EQ(CannotConvertText(), "Cannot do convert, Error: ");
    shell::LanPlaces().LanguageDir = plat::ExeDir() + "../bin";
    for (const std::string& code : shell::LanguageCodes()) {
        SCOPED_TRACE(code);
        ASSERT_TRUE(shell::LoadLanguage(code));
        const bool en = code == "en";
        EXPECT_EQ(ClearHistoryCaption() == "Clear History", en);
        EXPECT_EQ(ClearCustomCaption() == "Clear", en);
        EXPECT_EQ(CannotConvertText() == "Cannot do convert, Error: ", en);
        EXPECT_EQ(PageTiles(TProfileList{}, {}, kHistoryPage)[0].Caption, ClearHistoryCaption());
        EXPECT_EQ(PageTiles(TProfileList{}, {}, kCustomPage)[0].Caption, ClearCustomCaption());
        if (code == "jp") {
            EXPECT_EQ(ClearHistoryCaption(), "履歴を消去");
            EXPECT_EQ(CannotConvertText(), "変換できません。エラー: ");
        }
    }
    shell::LanPlaces() = {};
    shell::LanList() = saved;
    shell::CurrentLanguage = savedCode;
}

// The pointer rules of the menu: a tab is hit strictly inside (its border
// pixels and the gaps between tabs hit none), the strip ends at 142, and the
// slide-in steps.
TEST(FormatPagesMenu, TabsAreHitStrictlyInside) {
    const std::vector<TMYPages> pages = BuildFormatPages(shell::TLanTable());
    const struct {
        int x, y, page;
    } cases[] = {
        {30, 30, kHistoryPage},
        {30, 100, kCustomPage},
        {100, 40, 2},
        {250, 100, 5},
        {920, 100, 25},
        {71, 40, -1},   // the border between History and Video
        {186, 40, -1},  // between Video and 4K/HD
        {30, 71, -1},   // between History and Custom
        {100, 18, -1},  // Video's top border
        {300, 40, 3},   // 4K/HD's last column (Apple's border)
        {100, 150, -1}, // below the strip
        {0, 0, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TabAt(pages, c.x, c.y), c.page) << c.x << "," << c.y;
    EXPECT_EQ(TabStripBottom(pages), 142);
    EXPECT_EQ(TabStripBottom({}), 0);
}

TEST(FormatPagesMenu, SlideInSteps) {
    const std::vector<int> full = SlideWidths(959);
    ASSERT_EQ(full.size(), 20u);
    EXPECT_EQ(full.front(), 0);
    EXPECT_EQ(full.back(), 950);
    const struct {
        int width;
        std::vector<int> steps;
    } cases[] = {{0, {}}, {1, {0}}, {50, {0}}, {51, {0, 50}}, {100, {0, 50}}};
    for (const auto& c : cases)
        EXPECT_EQ(SlideWidths(c.width), c.steps) << c.width;
}
