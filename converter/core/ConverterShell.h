// What the converter window's shell decides without widgets: the three
// add-file filter texts (data the acceptance test of added files and the
// run search), the wheel's routing, the mouse-move rules of the window's
// own message handling, the default profile read at creation and the output
// folder's default (the default profile is the profile list's own,
// converter/core/ProfileList).
#pragma once

#include <string>

namespace converter {

// The add-file dialogs' filter texts (description "|" mask "|" ...). Every
// entry of the three long masks ends with ";".
const std::string& AllFormatsFilter();
const std::string& VideoFilesFilter();
const std::string& AudioFilesFilter();

// The wheel: -30 for a turn away from the user (positive delta), +30
// towards (the sign decides, as for every skinned window).
int WheelStep(int delta);

// A skinned scroll bar as the wheel rule sees it.
struct TWheelBar {
    bool Visible = false;
    int ShowHeight = 0, MaxHeight = 0;
};
enum class TWheelTarget { wtNone, wtPopupBar, wtListBar };
// The pop-up list's bar when it is visible, shows less than its content and
// its panel is visible; otherwise the task list's bar when it shows less
// than its content; otherwise none.
TWheelTarget WheelTarget(bool popupPanelVisible, const TWheelBar& popupBar, const TWheelBar& listBar);

// Mouse moves at (x, y) of the window's client area:
// the compression slider's panel collapses when x > 850 or y < 550;
bool CollapsesCompressPanel(int x, int y);
// the end-action panel hides when x < 960, y < 400 or y > its height + 450;
bool HidesEndMenu(int x, int y, int panelHeight);
// an open pop-up list closes when the point lies left of its panel, right
// of its right edge, more than 30 pixels above its top or more than 30
// below its bottom (panel: left, top, width, height).
bool ClosesPopupList(int x, int y, int left, int top, int width, int height);

// The output folder's default: OutputRoot + "OutputVideo/" when that folder
// exists, else the program folder.
std::string DefaultOutputFolder(const std::string& outputRoot, const std::string& programFolder);

} // namespace converter
