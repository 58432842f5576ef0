// The converter's task list under the mouse (PaintBox1MouseMove and
// PaintBox1MouseDown), the in-place rename (rename_input), the removal of
// an item (Remove_ITEM) and the handlers of the item's subtitle and audio
// track menus and of their add buttons. The rules without widgets are in
// converter/core/TaskListInput.
//
// * A move finds the hot spot under the mouse, records it in RowHover(),
//   sets the hand cursor and the spot's hint (shown at once, also while the
//   mouse stays over the list) and repaints.
// * A press acts on the spot under the press itself (the hover state is
//   recomputed from the press's position first), so a press without a move
//   before it, or one after the rows moved, never acts on a row it is not
//   over. The second press of a double click does nothing: a double click
//   on the close icon removes one item, not the one that moved under the
//   mouse. Right and middle presses do nothing.
// * Removal frees the item, repaints and clears the hover state; removing
//   the last item empties the list as the Clear button does.
// * Rename: the edit shows over the output name; leaving it (Return, the
//   focus leaving a changed text, or a press anywhere in the window outside
//   it) checks the name once: trimmed, refused when empty, blank, with '/' or a NUL
//   ("TaskListBadName"), or when another item has it ("string_0457").
// * While files are being added, the row tools (info, clip, rotate, crop,
//   effects, watermark, metadata, play) and the add-audio button are
//   refused with a hint: they would share the window's decoder with the
//   file being probed.
// * The editing windows (editing/, a later folder) are reached through
//   TaskListToolSeams(), which the program fills: empty, their hot spots
//   show their hint and a click does nothing.
//
// Main thread only.
#pragma once

#include "platform/qt/Controls.h"

#include <QObject>

#include <functional>
#include <memory>
#include <string>

namespace plat {
class TBitmap;
}
struct TDVDItem;

namespace converter {

class TConverter_form;
enum class THotSpot;

// The row tools that open an editing window.
enum class TRowTool { Info, Clip, Rotate, Crop, Effect, Watermark, Meta, Play };

struct TTaskListToolSeams {
    // Shows the tool's window modally for the current item. Crop, rotate,
    // effect and watermark get one decoded frame of the item's file (called
    // only when the file opens, has a video stream and a frame decodes); info
    // and meta are called when the window's decoder opened the file (it
    // stays open); clip and play after OpenPlayer succeeded. Empty: the
    // tool does nothing.
    std::function<void(TRowTool tool, TDVDItem& item, const plat::TBitmap* frame)> ShowTool;
    // Opens the item's file in the tool's player (clip: paused); false when
    // it cannot. Empty: clip and play do nothing.
    std::function<bool(TRowTool tool, TDVDItem& item)> OpenPlayer;
    // Stops the trim window's player after its window closed.
    std::function<void(TRowTool tool)> StopPlayer;
    // Why OpenPlayer failed (the player's last error); empty when unknown.
    std::function<std::string(TRowTool tool)> PlayerError;
};
TTaskListToolSeams& TaskListToolSeams();

class TTaskListActions : public QObject {
public:
    explicit TTaskListActions(TConverter_form& AForm);
    ~TTaskListActions() override;

    // The paint box's handlers (list coordinates).
    void PaintBox1MouseMove(int X, int Y);
    void PaintBox1MouseDown(ui::TMouseButton Button, ui::TShiftState Shift, int X, int Y);
    // Leaving the rename edit: checks and stores the name once.
    void rename_inputExit();
    // Removes the item at CurrentItemIndex.
    void Remove_ITEM();
    bool RenamePending() const { return FRenamePending; }

    // The track menus' rows (Sender: the row) and the add buttons.
    void onSubClick_CHECK(QObject* Sender);
    void onSubDblClick(QObject* Sender);
    void onAudioClick_CHECK(QObject* Sender);
    void onAudioDblClick(QObject* Sender);
    void onSubClick();
    void onAddAudioClick();

    // The hint the list shows now ("" none).
    std::string HintText() const;

private:
    TDVDItem* Current() const;
    void OpenTrackMenu(bool ASubtitles, int ARowTop);
    void UpdateMenuTicks(bool ASubtitles);
    void ShowTip(int AKind, const char* AKey);
    // Says that a row tool cannot open on AItem's file: the text of AKey,
    // the file and AReason (the decoder's or player's error), in the tip
    // window and on stderr.
    void ShowOpenFailure(const TDVDItem& AItem, const char* AKey, const std::string& AReason);
    std::string PlayerError(TRowTool ATool) const;
    void ShowPlaySubtitleTip(const TDVDItem& AItem);
    void RunTool(THotSpot ASpot); // a row tool's spot of the current item
    // While files are being added (the window's decoder probes them) the
    // row tools and the add-audio button do nothing but show the hint
    // "TaskListAddingBusy"; true then.
    bool RefusedWhileAdding();
    void StartRename(int ARowTop);
    void SetHint(const std::string& AText);
    void Repaint();

    TConverter_form& F;
    bool FRenamePending = false;
};

// The form's list actions (made by InstallTaskListActions; null before).
TTaskListActions* TaskListActionsOf(TConverter_form& AForm);
// Makes the list actions of the form and binds the paint box and the
// rename edit to them (the form's constructor).
void InstallTaskListActions(TConverter_form& AForm);
// Unbinds and frees them (the form's destructor, before its widgets go).
void UninstallTaskListActions(TConverter_form& AForm);

} // namespace converter
