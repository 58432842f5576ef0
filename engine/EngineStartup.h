// Start-up and shut-down of the engine's process-wide services.
//
// Nothing in the engine starts itself from a static initialiser: every
// program's main() (and the test main) calls EngineStartup() before it uses
// any component and EngineShutdown() before it returns. Start-up runs, in
// this order:
//   1. the terminate hook (SetTerminating sets AppTerminating when the
//      application begins to end; wait loops and interrupt callbacks poll it);
//   2. the library loader FFLoader() with InstallLogger on: the log worker's
//      FFmpeg callback is installed whenever avutil is loaded afresh, the
//      library banner is logged the first time the FFmpeg set is loaded, and
//      the information options provide the capability lists;
//   3. the log worker FFLogWorker;
//   4. the saved floating-point control state of the main thread.
// Both calls are idempotent; start-up again after a shut-down starts the
// services afresh. Shut-down flushes and stops the log worker (FFmpeg gets its
// default log callback back) and closes the report file. Start-up also
// registers the shut-down with atexit(), for a program that ends by exit().
#pragma once

void EngineStartup();
void EngineShutdown();
