/*
 * Turns a fixed table of tabs and the profile list into plain data from which the format menu can
 * be drawn. PageTiles picks the builder for a page: custom profiles are the list entries after
 * LastCatalogueIndex, catalogue pages filter the entries up to it, and the history page follows
 * the indexes HistoryIndexes returns. Profile tiles carry their position in the list, so tiles
 * built before the list is reordered or shortened point at the wrong entries. The remaining
 * functions work on the finished tabs or on the panel width.
 */
#include "converter/core/FormatPages.h"

#include "shell/model/LanTable.h"

namespace converter {

const char* const kClearTilePicture = "clearhistory";
const char* const kClearCustomCaption = "Clear";
const char* const kClearHistoryCaption = "Clear History";

namespace {

// A row's position in the table is its page number, which is also compared with a profile's
// categoryid. Moving a row therefore changes which profiles its tab shows.
struct TPageRow {
    const char* text;
    int X, y, w, h;
    const char* titleKey; // nullptr: no title
};

// The tabs. The title rectangle of pages 2 to 5 is (X + 35, y + 23, X + w,
// y + 43); pages 0 and 1 have their own.
constexpr TPageRow kPages[kFormatPageCount] = {
    {"Custom", 0, 71, 71, 71, "string_0011"},  {"History", 0, 0, 71, 71, "string_0010"},
    {"Video", 71, 18, 115, 62, "string_0012"}, {"4KHD", 186, 18, 115, 62, "string_0013"},
    {"Web", 71, 80, 115, 62, "string_0014"},   {"Audio", 186, 80, 115, 62, "string_0015"},
    {"Apple", 300, 18, 66, 62, nullptr},       {"Samsung", 366, 18, 66, 62, nullptr},
    {"Microsoft", 432, 18, 66, 62, nullptr},   {"Google", 498, 18, 66, 62, nullptr},
    {"LG", 564, 18, 66, 62, nullptr},          {"Amazon", 630, 18, 66, 62, nullptr},
    {"Sony", 696, 18, 66, 62, nullptr},        {"Huawei", 762, 18, 66, 62, nullptr},
    {"Honor", 828, 18, 66, 62, nullptr},       {"ASUS", 894, 18, 66, 62, nullptr},
    {"Motorola", 300, 80, 66, 62, nullptr},    {"Lenovo", 366, 80, 66, 62, nullptr},
    {"HTC", 432, 80, 66, 62, nullptr},         {"Xiaomi", 498, 80, 66, 62, nullptr},
    {"Oneplus", 564, 80, 66, 62, nullptr},     {"NOKIA", 630, 80, 66, 62, nullptr},
    {"BLU", 696, 80, 66, 62, nullptr},         {"ZTE", 762, 80, 66, 62, nullptr},
    {"ALCATEL", 828, 80, 66, 62, nullptr},     {"TVs", 894, 80, 66, 62, nullptr},
};

std::string LanOr(const char* key, const char* english) {
    // Looks in the program-wide table, while BuildFormatPages takes its titles from the table it
    // is given. An empty text counts as missing.
    const std::string t = shell::LanList().GetLanText(key);
    return t.empty() ? english : t;
}

TTileSpec ClearTile(const std::string& caption) {
    TTileSpec t;
    t.Picture = kClearTilePicture;
    // Takes ordinal 0, so the first profile on such a page lands at ordinal 1, (105, 157). Index
    // keeps its default of -1.
    TilePlace(0, t.X, t.Y);
    t.Caption = caption;
    return t;
}

void AddProfileTile(std::vector<TTileSpec>& tiles, const TFormat& f, int index, const std::string& caption) {
    TTileSpec t;
    t.Picture = f.Icon;
    // The place follows from the number of tiles already in the vector, so tiles must be added in
    // display order, after any clearing tile.
    TilePlace(int(tiles.size()), t.X, t.Y);
    t.Index = index;
    t.Name = f.Name;
    t.Caption = caption;
    tiles.push_back(std::move(t));
}

} // namespace

void TilePlace(int AOrdinal, int& AX, int& AY) {
    // Ten a row (x 10, 105, ..., 865): x passes 950 after the tenth.
    AX = 10 + 95 * (AOrdinal % 10);
    // Ordinal 9 gives (865, 157), ordinal 10 starts the next row at (10, 277), and ordinal 23
    // gives (295, 397).
    AY = 157 + 120 * (AOrdinal / 10);
}

std::string PageTitleKey(int APage) {
    // The null test matters: a std::string must not be built from a null pointer.
    if (APage < 0 || APage >= kFormatPageCount || !kPages[APage].titleKey) return "";
    return kPages[APage].titleKey;
}

std::vector<TMYPages> BuildFormatPages(const shell::TLanTable& ALanguage, int ASelectedPage) {
    std::vector<TMYPages> pages;
    for (int i = 0; i < kFormatPageCount; ++i) {
        const TPageRow& r = kPages[i];
        TMYPages p;
        p.ID = i;
        p.X = r.X;
        p.y = r.y;
        p.w = r.w;
        p.h = r.h;
        p.text = r.text;
        p.Select = i == ASelectedPage;
        if (r.titleKey) p.title = ALanguage.GetLanText(r.titleKey);
        // For page 2 the general formula below gives (71 + 35, 18 + 23, 71 + 115, 18 + 43) = (106,
        // 41, 186, 61). Device pages have no title key and keep the default rect and title.
        if (i == kCustomPage)
            p.rect = {0, 121, 71, 141};
        else if (i == kHistoryPage)
            p.rect = {0, 50, 71, 70};
        else if (r.titleKey)
            p.rect = {r.X + 35, r.y + 23, r.X + r.w, r.y + 43};
        pages.push_back(std::move(p));
    }
    return pages;
}

std::string ClearCustomCaption() {
    return LanOr("FormatMenuClearCustom", kClearCustomCaption);
}

std::string ClearHistoryCaption() {
    return LanOr("FormatMenuClearHistory", kClearHistoryCaption);
}

std::vector<TTileSpec> CustomPageTiles(const TProfileList& AList) {
    std::vector<TTileSpec> tiles{ClearTile(ClearCustomCaption())};
    // With LastCatalogueIndex 40 and 43 entries, this adds entries 41 and 42. These tiles are
    // captioned with the profile's Name; history and catalogue tiles use FourCC.
    for (int i = AList.LastCatalogueIndex + 1; i < AList.Count(); ++i)
        AddProfileTile(tiles, AList.Items[i], i, AList.Items[i].Name);
    return tiles;
}

std::vector<TTileSpec> HistoryPageTiles(const TProfileList& AList, const std::vector<std::string>& AHistory) {
    std::vector<TTileSpec> tiles{ClearTile(ClearHistoryCaption())};
    // The indexes are used without a range check, so HistoryIndexes must return valid positions in
    // this same list. Its order becomes the tile order.
    for (int i : HistoryIndexes(AHistory, AList))
        AddProfileTile(tiles, AList.Items[i], i, AList.Items[i].FourCC);
    return tiles;
}

std::vector<TTileSpec> CataloguePageTiles(const TProfileList& AList, int APage) {
    std::vector<TTileSpec> tiles;
    if (APage < kFirstCataloguePage || APage >= kFormatPageCount) return tiles;
    // The second bound keeps the loop inside the list if LastCatalogueIndex lies beyond its end.
    for (int i = 0; i <= AList.LastCatalogueIndex && i < AList.Count(); ++i)
        if (AList.Items[i].categoryid == APage) AddProfileTile(tiles, AList.Items[i], i, AList.Items[i].FourCC);
    return tiles;
}

std::vector<TTileSpec> PageTiles(const TProfileList& AList, const std::vector<std::string>& AHistory, int APage) {
    if (APage == kCustomPage) return CustomPageTiles(AList);
    if (APage == kHistoryPage) return HistoryPageTiles(AList, AHistory);
    // Page numbers that are out of range also come here and get an empty list.
    return CataloguePageTiles(AList, APage);
}

int TabAt(const std::vector<TMYPages>& APages, int AX, int AY) {
    for (const TMYPages& p : APages)
        if (p.X < AX && AX < p.X + p.w && p.y < AY && AY < p.y + p.h) return p.ID;
    return -1;
}

int TabStripBottom(const std::vector<TMYPages>& APages) {
    // Reads only the last page, so that page must stand in the lowest row of tabs.
    return APages.empty() ? 0 : APages.back().y + APages.back().h;
}

std::vector<int> SlideWidths(int AFullWidth) {
    std::vector<int> widths;
    // A full width of 100 gives 0 and 50, leaving the final 100 to the caller. A width of zero or
    // less gives no steps.
    for (int w = 0; w < AFullWidth; w += 50)
        widths.push_back(w);
    return widths;
}

} // namespace converter
