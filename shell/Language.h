// The windows' side of the language table (shell/model/LanTable): writing
// texts and fonts into buttons, labels, hints and canvases, and LoadLan,
// which loads the table and, when asked, applies it to every window that
// has registered its texts.
//
// A window registers a function that writes its texts, usually through
// ApplyLanRows with a constant table of rows naming its controls (by object
// name) and keys; a control that does not exist is skipped. Every key a
// window uses must exist in all seven language files (a test checks the
// literals of the sources: "string_..." keys, the keys of the calls below and
// the rows' names and keys).
#pragma once

#include "controls/KelpButtonXP.h"
#include "platform/qt/Controls.h"
#include "shell/model/LanTable.h"

#include <functional>
#include <span>
#include <string>

namespace shell {

// Skinned button (TKelpButtonXP or TKelpButton) by its own name: font name
// and text size of the key's prefix ("Arial" and 18 without one) and the
// key's text, when the key has a value.
void SetLanButton(controls::TCaptionStripControl* b);
void SetLanButtonKey(controls::TCaptionStripControl* b, const std::string& key);
// Caption from the key's text and, when the prefix gives font and size, the
// font's name and pixel height (15 when the size is not a number). Returns
// the text (empty, label unchanged, when the key has no value).
std::string SetLanLabel(ui::TCustomLabel* l, const std::string& key);
// The key's text; sets the canvas font as SetLanLabel sets a label's.
std::string GetLanCanvasText(ui::TCanvas& c, const std::string& key);
inline std::string GetLanText(const std::string& key) {
    return LanList().GetLanText(key);
}

enum TLanRowKind {
    lrButton,    // skinned button, key = its own name
    lrButtonKey, // skinned button, given key
    lrLabel,     // label, given key
    lrHint,      // any control's hint, given key
    lrText,      // a control's text (SetLanText), given key
    lrItem,      // item `item` of a list box (SetLanItem), given key
};
struct TLanRow {
    TLanRowKind kind;
    const char* control;
    const char* key; // nullptr for lrButton
    int item = 0;    // lrItem: the item's index
};
// The text of a control (a skinned button's caption, a radio button's,
// check box's or push button's text, a label's caption, an edit's text)
// set to GetLanText of the key: empty when the key has no text. False when
// the control has no text of these kinds.
bool SetLanText(QWidget* control, const std::string& key);
// Item `index` of a list box replaced in place by GetLanText of the key;
// a shorter list first grows by empty items up to it. False for a negative
// index or a control that is not a list box.
bool SetLanItem(QWidget* list, int index, const std::string& key);
// Writes the rows' texts into the controls of a window found by name.
// Returns the number of rows whose control was not found.
int ApplyLanRows(QWidget* window, std::span<const TLanRow> rows);

using TLanApplier = std::function<void()>;
// Registers a window's text writer; returns an id for RemoveLanApplier.
int AddLanApplier(TLanApplier apply);
void RemoveLanApplier(int id);

// Loads the table (LoadLanTable); with GUI true and a table loaded, fills
// the choice lists and runs every registered writer. Runs pending window
// events before it returns. True when a non-empty table was loaded.
bool LoadLan(bool GUI);

} // namespace shell
