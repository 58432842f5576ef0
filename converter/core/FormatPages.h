// The 26 pages of the format menu as data: each page's tab (rectangle,
// internal name = name of its tab pictures, title from the language table,
// title rectangle) and the tiles it shows. The window builds one tile
// engine per page from these (controls/, the tile sprites) and draws the
// pictures named here.
//
// Pages: 0 "Custom" (user profiles, newest first, after a "Clear" tile),
// 1 "History" (the history's profiles after a "Clear History" tile),
// 2 "Video", 3 "4KHD", 4 "Web", 5 "Audio", 6 to 25 the device makers ending
// with "TVs": the catalogue entries whose categoryid is the page number, in
// list order. Tiles stand ten a row: the first at (10, 157), then x + 95,
// and past x 950 back to 10 and y + 120.
#pragma once

#include "converter/core/ConverterTypes.h"
#include "converter/core/ProfileList.h"

#include <string>
#include <vector>

namespace shell {
class TLanTable;
}

namespace converter {

constexpr int kFormatPageCount = 26;
constexpr int kCustomPage = 0;
constexpr int kHistoryPage = 1;
constexpr int kFirstCataloguePage = 2;
constexpr int kFirstDevicePage = 6; // the first device maker's page
// The picture and the English captions of the two clearing tiles; the
// tiles show the language's texts (FormatMenuClearCustom,
// FormatMenuClearHistory; these when no table is loaded). The menu tells
// the two apart by their page.
extern const char* const kClearTilePicture;    // "clearhistory"
extern const char* const kClearCustomCaption;  // "Clear"
extern const char* const kClearHistoryCaption; // "Clear History"
std::string ClearCustomCaption();
std::string ClearHistoryCaption();

// One tile: its picture (a bitmap named by the profile's Icon), place,
// profile index (-1 for a clearing tile), name and caption.
struct TTileSpec {
    std::string Picture;
    int X = 0;
    int Y = 0;
    int Index = -1;
    std::string Name;
    std::string Caption;
};

// The place of the k-th tile (0-based) of a page.
void TilePlace(int AOrdinal, int& AX, int& AY);

// The page language key of a page's title ("" for the device pages).
std::string PageTitleKey(int APage);

// The pages' tabs: ID = page number, X, y, w, h, text, title (the language
// text of its key, looked up in ALanguage; "" for the device pages), rect;
// Select set on ASelectedPage; no tile engine and no pictures.
std::vector<TMYPages> BuildFormatPages(const shell::TLanTable& ALanguage, int ASelectedPage = kFirstCataloguePage);

// The tiles of one page (empty for a page number outside 0..25).
std::vector<TTileSpec> CustomPageTiles(const TProfileList& AList);
std::vector<TTileSpec> HistoryPageTiles(const TProfileList& AList, const std::vector<std::string>& AHistory);
std::vector<TTileSpec> CataloguePageTiles(const TProfileList& AList, int APage);
std::vector<TTileSpec> PageTiles(const TProfileList& AList, const std::vector<std::string>& AHistory, int APage);

// --- The menu's pointer and slide rules ---

// The first page whose tab strictly contains (x, y) (X < x < X + w and
// y < py < y + h: border pixels belong to no tab); -1 when none does.
int TabAt(const std::vector<TMYPages>& APages, int AX, int AY);
// The lower edge of the tab strip: the last page's y + h (142 with the
// layout above), 0 without pages. A press above it is a press on the tabs
// (a tab, or the gaps between them), never on a tile.
int TabStripBottom(const std::vector<TMYPages>& APages);
// The panel widths of the menu's slide-in for a full width AFullWidth: 0,
// 50, 100, ... each below AFullWidth (20 steps for 959); the panel then
// takes its full width.
std::vector<int> SlideWidths(int AFullWidth);

} // namespace converter
