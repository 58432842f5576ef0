// The main() of every test program. The thread that runs it is the program's
// main thread, as in the real program.
// The engine starts and ends explicitly, as in the program.
#include "engine/EngineStartup.h"

#include <gtest/gtest.h>

#include <cstdlib>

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
