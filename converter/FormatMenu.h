// The converter window's format menu (TConverter_form's PRO_MENU with its
// surface Menu_Canvas, 959 x 515) and the format button's picture:
//
// * Opening (FORMAT_BUTTONClick): the button is disabled while the panel
//   slides in from the right over the task list (widths 0, 50, ... below
//   959, a 10 ms pause and the pending events after each step; moves over
//   the menu are ignored meanwhile), then it stands at (0, 84) at full width.
// * Painting: the light ground, the tile area from row 118 down, the three
//   headings, the 26 tabs (the "2" picture of the selected and the hovered
//   page), the "format" and "device" header pictures with the language
//   texts "string_0008" and "string_0009", then the current page's tiles.
// * Moves: a tab under the pointer is marked hovered with the hand cursor;
//   elsewhere the tiles test the point. Presses: in the tab strip (above
//   row 142) a tab shows its page (a press between tabs changes nothing);
//   the first tile of the history page ("Clear History") writes -1 to all
//   16 history keys; the first tile of the custom page ("Clear") removes
//   the user profiles (ProfileList's ClearUserProfiles: the current profile,
//   "Default", the history and every item are moved onto listed profiles,
//   so no index lies past the list); any other tile picks its profile
//   (PickProfile). Both clears leave their page with its clearing tile only
//   and hide the menu. A release repaints the task list.
// * Getpng: the format button's strip of four 170 x 210 frames made from
//   Format/<Icon>.png (program folder) and the profile's caption; a picture
//   that cannot be read leaves the button as it was.
//
// Main thread only. Made by the converter window with its controls.
#pragma once

#include "converter/core/FormatPages.h"

#include <QImage>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace controls {
class TSpriteEngine;
}

namespace converter {

class TConverter_form;

// True while the menu slides in.
extern bool MenuSliding;

// The four frames of the format button (normal, hover, down, disabled), 680
// x 210, for a profile picture with alpha and its caption: each frame white
// with a rounded card (frame 1 pen (0, 205, 255) on (209, 236, 251), the
// others (0, 100, 255) on (115, 205, 255)), the caption centred in rows 5
// to 25 at font height 20, the small blue triangle at (151..161, 11..16) and
// the picture blended through its alpha at x -15, y 0.
QImage FormatButtonStrip(const QImage& APicture, const std::string& ACaption);

// The tile engine of one page of the menu, on the menu's surface, from the
// profile list and the history keys.
std::unique_ptr<controls::TSpriteEngine> MakePageEngine(TConverter_form& f, const std::vector<std::string>& AHistory,
                                                        int APage);
// A page built again from the list and config.ini's history (after a
// pick, a save or a clear); the page shown keeps showing.
void RebuildMenuPage(TConverter_form& f, int APage);

class TFormatMenu {
public:
    explicit TFormatMenu(TConverter_form& f);

    // FORMAT_BUTTONClick: the slide-in.
    void Open();
    // The ground of Menu_Canvas (everything but the tiles).
    void PaintGround(QImage& ASurface);
    // Menu_CanvasMouseMove and Menu_CanvasMouseDown as the surface's first
    // handlers: true when the point was taken (the tiles are not asked).
    bool MouseMove(int x, int y);
    bool MouseDown(int x, int y);
    // Getpng: FORMAT_BUTTON's picture for FormatList[p]; false (picture
    // unchanged) when p names no profile or its picture cannot be read.
    bool Getpng(int p);

    // Runs after each step of the slide-in with the panel's width (tests
    // count the steps); the default pauses 10 ms.
    std::function<void(int width)> SlidePause;

private:
    const QImage& Picture(const std::string& name);
    void ClearHistoryPage();
    void ClearCustomPage();

    TConverter_form& F;
    std::map<std::string, QImage> FPictures;
};

} // namespace converter
