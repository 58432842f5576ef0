// The farewell program's start: the window in the language of the first
// argument, the message loop until it closes.
#pragma once

#include <string>
#include <vector>

namespace farewell {

// Needs the process's QApplication. args: the command line's arguments
// after the program's name. Returns the exit code: 0 once the window has
// closed, 1 when it could not be made (a picture missing; the message goes
// to the standard error stream).
int RunFarewell(const std::vector<std::string>& args);

} // namespace farewell
