// The converter window's merges and end actions: the merge planning of a
// run's merged rows (converter/core/MergePlan) at its task-building step,
// the console conversion of merge parts (Merge_CMD), the merge step that
// joins each group's parts (Timer_merge: the joiner component in-process,
// or the console tool copying a concat list), the removal of the temporary
// merge files (CLEAR_MERGE_DIR), the end-action panel's five toggle buttons
// and the timer that ends the program.
//
// A part or a concat that fails is shown failed and counts as a failed task
// of the run (so the end action does not run), a group with a failed part
// is not joined, and every path that ends the merge step (success, failure,
// a refused joined task, a cancelled console concat) ends the run through
// the window's end event, which brings Run back and closes the wait window.
// The console tool runs from an argument vector (ConsoleToolPath, no shell).
//
// The merge button opens the merge window (editing/Form_merge) over the
// task list; Clear empties the window's layouts.
//
// Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace converter {

class TConverter_form;

// Installs the merge seams, Timer_merge's and Timer_close's handlers and
// the end-action buttons on the window (called once when it is made).
void InstallConverterMerge(TConverter_form& f);

// CLEAR_MERGE_DIR: resets and frees the merge step's joiners, then deletes
// the run's temporary merge files and silent tracks from the merge folder.
bool CLEAR_MERGE_DIR(TConverter_form& f);

// The merge step (Timer_merge's OnTimer).
void Timer_mergeTimer(TConverter_form& f);
// Converts every task of the run by the console tool, line by line of Memo1.
void Merge_CMD(TConverter_form& f, int rw, int rh);

// Makes one merged row of the items at AIndexes (in that order), as the
// merge window's OK does for one bar: the row takes the first item's
// profile settings and name, a merge index of its own, and is ticked; the
// items move into its MergeItem (TDVDItemList::MoveIntoMergedRow) and
// MergeEnabled is set. Returns the row's index, -1 for fewer than two
// items. (The program has no merge window yet; its test hooks use this.)
int MergeIntoRow(TConverter_form& f, const std::vector<int>& AIndexes);

// The merge button: the merge window over the task list with the current
// profile; after its OK, MergeEnabled tells whether any merged row exists
// and the last row made is the current item.
void OpenMergeWindow(TConverter_form& f);

// The end-action buttons (action 0 .. 4, see TEndAction).
void EndActionClick(TConverter_form& f, int action);
// Timer_close: ends the program (replaceable in tests).
std::function<void()>& CloseProgramAction();

} // namespace converter
