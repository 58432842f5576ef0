// The program's test hooks: when the environment variable MOVANTA_TEST_HOOKS
// names a readable file, the program reads it once at start-up, after its
// windows are made. Each line is one hook:
//   open <path>    the open dialogs answer with these files (every "open"
//                  line, in order), so a test adds files through the add
//                  path without a dialog on the screen;
//   merge-button   the converter's merge button makes one merged row of
//                  every item of the task list (converter/ConverterMerge
//                  MergeIntoRow), standing in for the merge window, which
//                  the program does not have yet;
//   report <path>  the merge button's hook appends "merged <n>" to that
//                  file (n items merged, 0 when there were fewer than two).
// Unknown lines are ignored. Without the variable nothing changes. The
// hooks only answer dialogs and merge rows: they start nothing and read no
// other file.
#pragma once

#include <string>

namespace program {

// Reads AFile and installs its hooks; false when it cannot be read.
bool InstallTestHooks(const std::string& AFile);

} // namespace program
