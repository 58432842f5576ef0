// The program started as a user would, for the tests of the whole program:
// in its own process group, with HOME, the config folder and the runtime
// folder below the test's root, on a given X display (or none).
#pragma once

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace programtest {

// Forks and runs AProgram with the test's folders below ARoot (home/,
// home/.config/, run/), ADisplay as DISPLAY (unset when empty) and AName
// set to AValue (none when AName is empty); the child's pid.
inline pid_t StartProgram(const std::string& AProgram, const std::string& ARoot, const std::string& ADisplay,
                          const std::string& AName = "", const std::string& AValue = "") {
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        setenv("HOME", (ARoot + "/home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (ARoot + "/home/.config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (ARoot + "/run").c_str(), 1);
        if (!AName.empty()) setenv(AName.c_str(), AValue.c_str(), 1);
        setenv("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        unsetenv("QT_QPA_PLATFORM");
        unsetenv("WAYLAND_DISPLAY");
        if (ADisplay.empty())
            unsetenv("DISPLAY");
        else
            setenv("DISPLAY", ADisplay.c_str(), 1);
        execl(AProgram.c_str(), AProgram.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

} // namespace programtest
