// The main() of every test program. The thread that runs it is the program's
// main thread, as in the real program.
// The engine starts and ends explicitly, as in the program.
#include "engine/EngineStartup.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    EngineStartup();
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    EngineShutdown();
    return result;
}
