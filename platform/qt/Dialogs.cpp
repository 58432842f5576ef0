/*
 * Runs the open, save and folder dialogs and loads Qt's own translations. Each dialog packs its
 * settings into a TFileDialogRequest, and Run passes that to the installed hook or to QFileDialog.
 * The chosen paths and filter come back in the same request, and the caller's fields are changed
 * only after a successful choice.
 */
#include "platform/qt/Dialogs.h"

#include "platform/Files.h"
#include "platform/qt/Graphics.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QLibraryInfo>
#include <QLocale>
#include <QStringList>
#include <QTranslator>

#include <memory>

namespace ui {

namespace {

TFileDialogHook& Hook() {
    static TFileDialogHook hook;
    return hook;
}

// Keeps empty parts, so the pairs of a filter stay aligned: "a||b" gives "a", "" and "b", and an
// empty string gives one empty part.
std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i <= s.size(); ++i)
        if (i == s.size() || s[i] == sep) {
            parts.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    return parts;
}

// The toolkit's translators in use (qtbase_<locale>.qm; the file loads the
// toolkit's other modules it names).
std::unique_ptr<QTranslator>& ToolkitTranslator() {
    static std::unique_ptr<QTranslator> t;
    return t;
}

bool Run(TFileDialogRequest& r, QWidget* parent) {
    // An installed hook replaces the dialog completely: it has to fill r.Files itself, and its
    // result is returned as it is.
    if (Hook()) return Hook()(r);
    QString title = QStr(r.Title), dir = QStr(r.InitialDir.empty() ? r.FileName : r.InitialDir + "/" + r.FileName);
    QStringList filters = QStr(r.QtFilter).split(QStringLiteral(";;"), Qt::SkipEmptyParts);
    // FilterIndex counts from 1; outside the list, no filter is preselected.
    QString selected = r.FilterIndex >= 1 && r.FilterIndex <= filters.size() ? filters[r.FilterIndex - 1] : QString();
    r.Files.clear();
    switch (r.Kind) {
    case TFileDialogRequest::fdOpen:
        if (r.MultiSelect) {
            for (const QString& f : QFileDialog::getOpenFileNames(parent, title, dir, QStr(r.QtFilter), &selected))
                r.Files.push_back(StdStr(f));
        } else if (QString f = QFileDialog::getOpenFileName(parent, title, dir, QStr(r.QtFilter), &selected);
                   !f.isEmpty()) {
            r.Files.push_back(StdStr(f));
        }
        break;
    case TFileDialogRequest::fdSave:
        if (QString f = QFileDialog::getSaveFileName(parent, title, dir, QStr(r.QtFilter), &selected); !f.isEmpty())
            r.Files.push_back(StdStr(f));
        break;
    case TFileDialogRequest::fdFolder:
        if (QString f = QFileDialog::getExistingDirectory(parent, title, QStr(r.InitialDir)); !f.isEmpty())
            r.Files.push_back(StdStr(f));
        break;
    }
    // An unknown filter gives -1 here and leaves the old FilterIndex in place.
    if (int i = int(filters.indexOf(selected)); i >= 0) r.FilterIndex = i + 1;
    return !r.Files.empty();
}

template <class D> TFileDialogRequest RequestOf(const D& d, TFileDialogRequest::TKind kind) {
    TFileDialogRequest r;
    r.Kind = kind;
    r.Title = d.Title;
    r.InitialDir = d.InitialDir;
    r.FileName = d.FileName;
    r.QtFilter = QtFilterFromVcl(d.Filter);
    r.FilterIndex = d.FilterIndex;
    return r;
}

} // namespace

void SetFileDialogHook(TFileDialogHook hook) {
    Hook() = std::move(hook);
}

bool UseToolkitTranslations(const std::string& locale) {
    std::unique_ptr<QTranslator>& current = ToolkitTranslator();
    if (current) {
        // The old translator is taken out before the new one is loaded, so after a failed load the
        // toolkit shows its built-in English texts. Those also serve "en" and an empty locale,
        // which need no file.
        QCoreApplication::removeTranslator(current.get());
        current.reset();
    }
    if (locale.empty() || locale == "en") return true;
    auto t = std::make_unique<QTranslator>();
    if (!t->load(QLocale(QStr(locale)), QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    QCoreApplication::installTranslator(t.get());
    // The static pointer must keep the translator alive, because installTranslator doesn't take
    // ownership.
    current = std::move(t);
    return true;
}

std::string QtFilterFromVcl(const std::string& filter) {
    std::vector<std::string> parts = Split(filter, '|');
    std::string out;
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        std::string patterns;
        for (const std::string& p : Split(parts[i + 1], ';'))
            if (!p.empty()) patterns += (patterns.empty() ? "" : " ") + (p == "*.*" ? std::string("*") : p);
        if (!out.empty()) out += ";;";
        out += parts[i] + " (" + patterns + ")";
    }
    return out;
}

bool TOpenDialog::Execute(QWidget* parent) {
    TFileDialogRequest r = RequestOf(*this, TFileDialogRequest::fdOpen);
    r.MultiSelect = MultiSelect;
    // The list is checked as well because a hook may return true without naming a file, and
    // front() needs one.
    if (!Run(r, parent) || r.Files.empty()) return false;
    Files = r.Files;
    FileName = Files.front();
    FilterIndex = r.FilterIndex;
    return true;
}

bool TSaveDialog::Execute(QWidget* parent) {
    TFileDialogRequest r = RequestOf(*this, TFileDialogRequest::fdSave);
    if (!Run(r, parent) || r.Files.empty()) return false;
    FileName = r.Files.front();
    // The extension is added only to a name that has none, with or without a dot in DefaultExt:
    // "txt" and ".txt" both turn "report" into "report.txt".
    if (!DefaultExt.empty() && plat::ExtractFileExt(FileName).empty())
        FileName += (DefaultExt[0] == '.' ? "" : ".") + DefaultExt;
    FilterIndex = r.FilterIndex;
    return true;
}

// The folder passed in is where the dialog starts, and it keeps its value when the user cancels.
bool BrowseForFolder(QWidget* parent, const std::string& title, std::string& folder) {
    TFileDialogRequest r;
    r.Kind = TFileDialogRequest::fdFolder;
    r.Title = title;
    r.InitialDir = folder;
    if (!Run(r, parent) || r.Files.empty()) return false;
    folder = r.Files.front();
    return true;
}

} // namespace ui
