// The shell's side of the pop-up lists (controls/PopupListMenu): their
// pictures from the resource folder, and their shadows shown by back
// windows (which degrade to a masked window where the screen cannot blend).
// The program's start-up calls both once, before the first list opens.
#pragma once

namespace shell {

// Loads the row strips and shadow pieces into controls::PopupMenuPictures().
// Returns false when one of them is missing (that picture stays empty).
bool LoadPopupMenuPictures();
// Makes every list's shadow a stay-on-top back window (Tmain_back) owned by
// the list's window.
void UseBackWindowsForMenuShadows();

} // namespace shell
