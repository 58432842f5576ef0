// Open, save and folder dialogs with the class library's fields. Tests (and
// any caller that must not block) replace the toolkit's dialogs by a hook
// that answers the request.
#pragma once

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

namespace ui {

struct TFileDialogRequest {
    enum TKind { fdOpen, fdSave, fdFolder } Kind = fdOpen;
    std::string Title, InitialDir, FileName;
    // The toolkit's filter text ("Videos (*.mp4 *.mkv);;All files (*)").
    std::string QtFilter;
    int FilterIndex = 1;
    bool MultiSelect = false;
    // The answer: chosen files (one for save and folder).
    std::vector<std::string> Files;
};
using TFileDialogHook = std::function<bool(TFileDialogRequest&)>;
// Replaces the toolkit's dialogs (an empty hook puts them back).
void SetFileDialogHook(TFileDialogHook hook);

// The toolkit's own texts (its open, save and folder dialogs, their
// buttons and menus) in a language: Qt's translation files for a locale
// name ("ja", "zh_CN"; empty or "en": the toolkit's English). The previous
// language's files are removed first. False when the locale has no files
// (the toolkit then speaks English); Main thread only.
bool UseToolkitTranslations(const std::string& locale);

// "Text|*.txt;*.log|All|*.*" as the toolkit writes it.
std::string QtFilterFromVcl(const std::string& filter);

class TOpenDialog {
public:
    std::string Title, InitialDir, FileName, Filter, DefaultExt;
    int FilterIndex = 1;
    bool MultiSelect = false;
    // All chosen files (FileName is the first).
    std::vector<std::string> Files;
    bool Execute(QWidget* parent = nullptr);
};

class TSaveDialog {
public:
    std::string Title, InitialDir, FileName, Filter, DefaultExt;
    int FilterIndex = 1;
    // A chosen name without extension gets DefaultExt.
    bool Execute(QWidget* parent = nullptr);
};

// Asks for a folder; true with the folder in `folder`.
bool BrowseForFolder(QWidget* parent, const std::string& title, std::string& folder);

} // namespace ui
