#include "platform/FPU.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

using namespace plat;

TEST(FPU, LoadedStateIsReadBackAndStaysWithItsThread) {
    const TFPUState start = GetFPUState();
    EXPECT_EQ(StartupFPUState(), start); // nothing changed it in this program
    const TFPUState masked = MaskedFPUState(start);
    EXPECT_EQ(masked.X87ControlWord, kMaskedX87ControlWord);
    EXPECT_EQ(masked.MXCSR & kMXCSRExceptionMask, kMXCSRExceptionMask);

    // Unmask division by zero on a worker: the main thread keeps its state.
    TFPUState workerSeen{};
    std::thread t([&] {
        TFPUState s = GetFPUState();
        s.X87ControlWord = static_cast<uint16_t>(s.X87ControlWord & ~0x0004);
        s.MXCSR &= ~0x0200u;
        SetFPUState(s);
        workerSeen = GetFPUState();
        SetFPUState(MaskedFPUState(s));
    });
    t.join();
    EXPECT_EQ(workerSeen.X87ControlWord & 0x0004, 0);
    EXPECT_EQ(workerSeen.MXCSR & 0x0200u, 0u);
    EXPECT_EQ(GetFPUState(), start);

    SetFPUState(masked);
    // Bit 6 of the x87 control word is reserved and always reads back as 1.
    EXPECT_EQ(GetX87ControlWord() & ~0x40, kMaskedX87ControlWord);
    SetFPUState(start);
    EXPECT_EQ(GetFPUState(), start);
}

// Halves go to the even neighbour; a value that is no number gives 0 and
// values past the range (a division by an empty range: infinity) its ends,
// never an undefined conversion.
TEST(FPU, RoundHalfEvenSaturates) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double v;
        int64_t r64;
        int32_t r32;
    } cases[] = {{2.5, 2, 2},
                 {3.5, 4, 4},
                 {-0.5, 0, 0},
                 {-2.5, -2, -2},
                 {1e12, 1000000000000, INT32_MAX},
                 {-1e12, -1000000000000, INT32_MIN},
                 {1e300, INT64_MAX, INT32_MAX},
                 {-inf, INT64_MIN, INT32_MIN},
                 {inf, INT64_MAX, INT32_MAX},
                 {std::nan(""), 0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(plat::RoundHalfEven(c.v), c.r64) << c.v;
        EXPECT_EQ(plat::RoundHalfEven32(c.v), c.r32) << c.v;
    }
}
