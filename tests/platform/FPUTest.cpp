#include "platform/FPU.h"

#include <gtest/gtest.h>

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
