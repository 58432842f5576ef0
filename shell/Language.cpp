/*
 * Carries the texts and fonts of the loaded language table into widgets. LoadLan reads the table,
 * then runs the registered writers; a writer can call ApplyLanRows, which finds controls by name
 * and passes each row to the setter for its kind. The setters read the shared LanList, so they
 * show whatever the last load left there. The writers live in one map by id, and one that captures
 * its window must be removed before that window is destroyed.
 */
#include "shell/Language.h"

#include "platform/qt/Dialogs.h"
#include "platform/qt/Forms.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLineEdit>
#include <QListWidget>

#include <map>

namespace shell {

namespace {

// A static inside the function exists from its first use, so registering works whatever order the
// files' globals are set up in.
std::map<int, TLanApplier>& Appliers() {
    static std::map<int, TLanApplier> m;
    return m;
}
// Ids count up from 1 and are not reused, so removing an old id does not hit a later writer.
int gNextApplier = 1;

// Font name and pixel height of a value whose prefix gives both.
bool PrefixFont(const TLanValue& v, std::string& name, int& height) {
    if (!v.hasPrefix || v.font.empty() || v.size.empty()) return false;
    name = v.font;
    height = LanInt(v.size, 15);
    return true;
}

// The window's control of a name and class (the controls carry no Qt
// meta-object of their own, so the class is checked by dynamic_cast).
template <class T> T* FindControl(QWidget* window, const QString& name) {
    // The search covers nested children, and a widget of the right name but another class is
    // passed over.
    for (QWidget* w : window->findChildren<QWidget*>(name))
        if (auto* t = dynamic_cast<T*>(w)) return t;
    return nullptr;
}

} // namespace

void SetLanButtonKey(controls::TCaptionStripControl* b, const std::string& key) {
    if (!b) return;
    TLanValue v = LanList().Value(key);
    if (!v.present) return;
    // Font and size are set even without a prefix, so a button goes back to Arial 18 after a
    // language that gave its own.
    b->SetFontName(v.hasPrefix ? v.font : "Arial");
    b->SetMYTextSize(v.hasPrefix ? LanInt(v.size, 18) : 18);
    b->SetMYText(v.text);
}

void SetLanButton(controls::TCaptionStripControl* b) {
    if (b) SetLanButtonKey(b, b->Name());
}

std::string SetLanLabel(ui::TCustomLabel* l, const std::string& key) {
    TLanValue v = LanList().Value(key);
    if (!l || !v.present) return std::string();
    l->SetCaption(v.text);
    std::string name;
    int height;
    if (PrefixFont(v, name, height)) {
        // Works on a copy of the label's font, so that attributes other than name and height are
        // kept.
        ui::TFont f = l->Font;
        f.Name = name;
        f.Height = height;
        l->SetFont(f);
    }
    return v.text;
}

std::string GetLanCanvasText(ui::TCanvas& c, const std::string& key) {
    TLanValue v = LanList().Value(key);
    std::string name;
    int height;
    // The font stays on the canvas after the call, so get the text before measuring or drawing it.
    if (PrefixFont(v, name, height)) {
        c.Font.Name = name;
        c.Font.Height = height;
    }
    return v.text;
}

bool SetLanText(QWidget* control, const std::string& key) {
    if (!control) return false;
    std::string text = GetLanText(key);
    if (auto* b = dynamic_cast<controls::TCaptionStripControl*>(control))
        b->SetMYText(text);
    else if (auto* l = dynamic_cast<ui::TCustomLabel*>(control))
        l->SetCaption(text);
    else if (auto* a = qobject_cast<QAbstractButton*>(control))
        a->setText(ui::QStr(text));
    else if (auto* e = qobject_cast<QLineEdit*>(control))
        e->setText(ui::QStr(text));
    else
        return false;
    return true;
}

bool SetLanItem(QWidget* list, int index, const std::string& key) {
    auto* box = qobject_cast<QListWidget*>(list);
    if (!box || index < 0) return false;
    // Index 3 in a list of one item adds three empty ones, giving a count of 4.
    while (box->count() <= index)
        box->addItem(QString());
    box->item(index)->setText(ui::QStr(GetLanText(key)));
    return true;
}

int ApplyLanRows(QWidget* window, std::span<const TLanRow> rows) {
    int missing = 0;
    for (const TLanRow& r : rows) {
        QString name = QString::fromUtf8(r.control);
        switch (r.kind) {
        case lrButton:
        case lrButtonKey: {
            auto* b = FindControl<controls::TCaptionStripControl>(window, name);
            if (!b) {
                ++missing;
                break;
            }
            if (r.kind == lrButton)
                SetLanButton(b);
            else
                SetLanButtonKey(b, r.key);
            break;
        }
        case lrLabel: {
            auto* l = FindControl<ui::TCustomLabel>(window, name);
            if (!l)
                ++missing;
            else
                SetLanLabel(l, r.key);
            break;
        }
        case lrHint: {
            auto* c = FindControl<ui::TControl>(window, name);
            if (!c)
                ++missing;
            else
                c->SetHint(GetLanText(r.key));
            break;
        }
        case lrText: {
            bool done = false;
            // Several widgets may share the name; the first that takes the text ends the search.
            for (QWidget* w : window->findChildren<QWidget*>(name))
                if ((done = SetLanText(w, r.key))) break;
            if (!done) ++missing;
            break;
        }
        case lrItem: {
            bool done = false;
            for (QWidget* w : window->findChildren<QWidget*>(name))
                if ((done = SetLanItem(w, r.item, r.key))) break;
            if (!done) ++missing;
            break;
        }
        }
    }
    return missing;
}

int AddLanApplier(TLanApplier apply) {
    int id = gNextApplier++;
    Appliers()[id] = std::move(apply);
    return id;
}

void RemoveLanApplier(int id) {
    Appliers().erase(id);
}

bool LoadLan(bool GUI) {
    bool ok = LoadLanTable();
    // The toolkit's own dialogs follow (English where Qt has no files).
    if (ok && QCoreApplication::instance()) ui::UseToolkitTranslations(ToolkitLocale(CurrentLanguage));
    // The choice lists are filled before the writers run, so a writer can rely on them.
    if (ok && GUI) {
        FillChoiceLists();
        // A writer may register or remove others: run over a copy.
        auto appliers = Appliers();
        for (auto& [id, apply] : appliers)
            if (apply) apply();
    }
    // Events run even when the load failed, so handlers may act before the caller sees the result.
    if (ui::Application)
        ui::Application->ProcessMessages();
    else if (QCoreApplication::instance())
        QCoreApplication::processEvents();
    return ok;
}

} // namespace shell
