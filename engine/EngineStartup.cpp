#include "engine/EngineStartup.h"

#include "engine/CmdUtils.h"
#include "engine/FFLoad.h"
#include "engine/FFLog.h"
#include "engine/MyUtils.h"
#include "engine/OptCommon.h"
#include "platform/FPU.h"
#include "platform/MainThread.h"

#include <cstdlib>
#include <mutex>

namespace {

std::mutex gStartupLock;
bool gStarted = false;
bool gAtExitRegistered = false;
int gTerminateProc = 0;

} // namespace

void EngineStartup() {
    std::lock_guard<std::mutex> lk(gStartupLock);
    if (gStarted) return;
    gStarted = true;

    // 1. The terminate hook.
    gTerminateProc = plat::AddTerminateProc(SetTerminating);

    // 2. The library loader and the hooks that other units fill.
    TFFLoader& loader = FFLoader();
    loader.SetInstallLogger(true);
    loader.SetAVUtilLoadedHook([] { FFLogWorker.InstallAVLogCallback(); });
    RegisterInfoHooks();

    // 3. The log worker.
    FFLogInitialization();

    // 4. The main thread's floating-point state as the program started.
    plat::SaveStartupFPUState();

    if (!gAtExitRegistered) {
        gAtExitRegistered = true;
        std::atexit(EngineShutdown);
    }
}

void EngineShutdown() {
    std::lock_guard<std::mutex> lk(gStartupLock);
    if (!gStarted) return;
    gStarted = false;
    FFLogFinalization();
    close_report();
    plat::RemoveTerminateProc(gTerminateProc);
    gTerminateProc = 0;
}
