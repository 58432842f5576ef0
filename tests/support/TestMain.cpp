// The main() of every test program. The thread that runs it is the program's
// main thread, as in the real program.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
