// The main() of every test program. The thread that runs it is the program's
// main thread, as in the real program.
// The engine starts and ends explicitly, as in the program.
#include "engine/EngineStartup.h"

#include <gtest/gtest.h>

#include <cstdlib>

// Leak reports that LeakSanitizer drops in every test program: caches and
// connections that these libraries keep for the life of the process (fonts,
// the X server, D-Bus, SDL's video and audio back ends, x265's parameter
// strings), not leaks of ours.
// One definition for the whole program: a test program links the files of a
// whole folder, and the sanitizer reads only one of these.
extern "C" __attribute__((used)) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\n"
           "leak:libxcb\n"
           "leak:libX11.so\nleak:libXi.so\nleak:libXcursor.so\nleak:libXrandr.so\n"
           "leak:libXext.so\nleak:libXss.so\nleak:libXfixes.so\n"
           "leak:libQt6XcbQpa\n"
           "leak:libdbus-1.so\n"
           "leak:libSDL2\n"
           // x265 3.5 keeps copies of its parameter strings past encoder_close.
           "leak:libx265.so\n";
}

int main(int argc, char** argv) {
    // What the tests expect of their surroundings, whatever the caller's
    // environment: SDL's silent audio device (a case that needs another sets
    // it for its own time).
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    EngineStartup();
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    EngineShutdown();
    return result;
}
