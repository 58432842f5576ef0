// The one folder picker of the program (output folders, adding a folder of
// files, the download folder): the window layer's folder dialog, which
// tests and callers that must not block answer through its hook
// (ui::SetFileDialogHook).
#pragma once

#include <QWidget>

#include <string>

namespace shell {

// The folder preselected by the last call (kept until the next one).
extern std::string BrowseInitialFolder;

// Asks for a folder, starting in initialFolder (an empty one: the dialog's
// default place; one that no longer exists: its nearest existing parent).
// Returns the chosen folder as the dialog gives it, or "" when the user
// cancelled or the choice is not an existing folder; callers then do
// nothing.
std::string BrowseForFolder(const std::string& title, const std::string& initialFolder, QWidget* owner);

} // namespace shell
