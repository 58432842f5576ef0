// The desktop program's stop on a signal: SIGTERM (a logout, a kill), SIGINT
// (Ctrl+C in its terminal) and SIGHUP (its terminal closed). The handler
// only writes the signal's number into a pipe; a notifier on the main
// thread reads it and calls the stop routine once, between events, so the
// routine may stop a run and wait for it (the outputs are finished as by
// Cancel) before it ends the program. A second signal ends the program at
// once with status 128 + its number.
#pragma once

#include <functional>

namespace program {

// Installs the handlers and the notifier (call once, on the main thread,
// with the application made). AOnStop gets the signal's number.
void InstallStopSignals(std::function<void(int ASignal)> AOnStop);

// The first stop signal that came (0 while none).
int ReceivedStopSignal();

} // namespace program
