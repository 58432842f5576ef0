/*
 * Moves a missing start folder up to its nearest existing parent, passes that to the dialog and
 * returns the choice only if it exists as a folder.
 */
#include "shell/BrowseForFolderU.h"

#include "platform/Files.h"
#include "platform/qt/Dialogs.h"

namespace shell {

std::string BrowseInitialFolder;

namespace {

// The folder itself when it exists, else its nearest existing parent.
std::string ExistingStart(std::string folder) {
    while (!folder.empty() && !plat::DirectoryExists(folder)) {
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        size_t slash = folder.rfind('/');
        if (slash == std::string::npos) return std::string();
        // Keeps the slash, so a missing "/a/b" becomes "/a/" and a missing "/a" becomes "/", not
        // an empty string, which would lose the start folder.
        folder = folder.substr(0, slash + 1);
    }
    return folder;
}

} // namespace

std::string BrowseForFolder(const std::string& title, const std::string& initialFolder, QWidget* owner) {
    BrowseInitialFolder = initialFolder;
    std::string folder = ExistingStart(initialFolder);
    if (!ui::BrowseForFolder(owner, title, folder)) return std::string();
    if (folder.empty() || !plat::DirectoryExists(folder)) return std::string();
    return folder;
}

} // namespace shell
