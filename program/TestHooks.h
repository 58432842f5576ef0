// The program's test hooks: when the environment variable MOVANTA_TEST_HOOKS
// names a readable file, the program reads it once at start-up, after its
// windows are made. Each line is one hook:
//   open <path>    the open dialogs answer with these files (every "open"
//                  line, in order), so a test adds files through the add
//                  path without a dialog on the screen;
//   save <path>    the save dialogs answer with this file;
//   folder <path>  the folder dialogs answer with these folders, one each
//                  (every "folder" line, in order; then the real dialog);
//   merge-button   the converter's merge button makes one merged row of
//                  every item of the task list (converter/ConverterMerge
//                  MergeIntoRow) without the merge window;
//   report <path>  the program appends its states to that file, a line
//                  each: "added <n>" when an adding of files ended (n
//                  items in the task list), "run ended end window" or
//                  "run ended no end window" at the end of a run that
//                  started tasks, the merge button's hook "merged <n>"
//                  (n items merged, 0 when there were fewer than two),
//                  "progress <item> <percent>" when a row's progress
//                  changed (the item's index in the task list),
//                  "wait <message>" when the wait window's animation has
//                  moved to its second picture (once per showing),
//                  "answered open|save|folder <first file>" when a hook
//                  answered a dialog,
//                  "shown <window name> <X window id>" when a window
//                  shows (the message box with ": <its text>" after it),
//                  "wait cancelled: <status line>" after the wait
//                  window's Cancel and the program's handler of it,
//                  "input opened" as the converter's engine opens a task's
//                  input, and
//                  "running" when the start-up has ended (every window
//                  made, the splash gone) and the event loop starts.
//   download <address>  once the event loop runs, the download list shows,
//                  gets a row for each such address (named "download <n>",
//                  an mp4) and Download All starts them;
// Unknown lines are ignored. Without the variable nothing changes. The
// hooks only answer dialogs, merge rows, start the downloads named and write
// the report: they read no other file.
#pragma once

#include <string>

namespace program {

// Reads AFile and installs its hooks; false when it cannot be read.
bool InstallTestHooks(const std::string& AFile);
// Appends ALine to the report (nothing without a report hook).
void ReportTestState(const std::string& ALine);

} // namespace program
