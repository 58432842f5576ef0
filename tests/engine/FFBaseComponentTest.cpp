// The base component: defaults, virtual time-out setters, seek flags and the
// per-thread floating-point masking.
#include "engine/FFBaseComponent.h"

#include "engine/FFEntryPoints.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <xmmintrin.h>

namespace {

// Tests TFFBaseComponent from two sides: its settings, through a subclass that records calls to
// the virtual setters, and its masking of floating-point exceptions. The masking tests first
// unmask divide-by-zero through a guard object, because a thread that starts fully masked would
// show no change when masked again. They read the control words back through one helper, which
// also demands that x87 and SSE agree. The two-thread test passes a step counter under a mutex, so
// that one thread surely holds its mask while the other masks and restores.
class TRecordingComponent : public TFFBaseComponent {
public:
    const char* ClassName() const override { return "TRecordingComponent"; }
    void SetReadTimeout(int Value) override {
        TFFBaseComponent::SetReadTimeout(Value);
        ++FReadCalls;
    }
    void SetWriteTimeout(int Value) override {
        // Doubling makes the override visible in the stored value: 700 goes in and 1400 must come
        // out, which a call that bypassed this method could not give. The qualified name prevents
        // endless recursion.
        TFFBaseComponent::SetWriteTimeout(Value * 2);
        ++FWriteCalls;
    }
    int FReadCalls = 0, FWriteCalls = 0;
};

TEST(FFBaseComponentTest, NewComponentDefaults) {
    TRecordingComponent c;
    EXPECT_EQ(c.ReadTimeout(), 30000);
    EXPECT_EQ(c.WriteTimeout(), 30000);
    EXPECT_EQ(c.About(), "");
    EXPECT_FALSE(c.Version().empty());
    EXPECT_FALSE(c.Edition().empty());
    EXPECT_STREQ(c.ClassName(), "TRecordingComponent");
    c.SetAbout("anything");
    EXPECT_EQ(c.About(), "anything");
}

TEST(FFBaseComponentTest, TimeoutsGoThroughTheVirtualSetters) {
    TRecordingComponent c;
    // Calls go through a base reference, so only virtual dispatch can reach the overrides; on c
    // itself they would be found even if the setters were not virtual.
    TFFBaseComponent& base = c;
    base.SetReadTimeout(500);
    base.SetWriteTimeout(700);
    EXPECT_EQ(c.FReadCalls, 1);
    EXPECT_EQ(c.FWriteCalls, 1);
    EXPECT_EQ(c.ReadTimeout(), 500);
    EXPECT_EQ(c.WriteTimeout(), 1400);
}

TEST(FFBaseComponentTest, SeekFlags) {
    using F = TSeekFlag;
    // av is the OR of the FFmpeg bits and first is the lowest flag in the set, whatever the order
    // in the braces: sfFrame with sfByte gives 8 + 2 = 10, and first is 2.
    struct Row {
        TSeekFlags flags;
        int av, first;
    } rows[] = {
        {{}, 0, 0},
        {{F::sfBackward}, AVSEEK_FLAG_BACKWARD, 1},
        {{F::sfByte}, AVSEEK_FLAG_BYTE, 2},
        {{F::sfAny}, AVSEEK_FLAG_ANY, 4},
        {{F::sfFrame}, AVSEEK_FLAG_FRAME, 8},
        {{F::sfBackward, F::sfAny}, 5, 1},
        {{F::sfAny, F::sfFrame}, 12, 4},
        {{F::sfFrame, F::sfByte}, 10, 2},
        {{F::sfBackward, F::sfByte, F::sfAny, F::sfFrame}, 15, 1},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(SeekFlagsToAVSeek(r.flags), r.av) << int(r.flags.Mask());
        EXPECT_EQ(FirstSeekFlag(r.flags), r.first) << int(r.flags.Mask());
    }
}

// --- floating point ---------------------------------------------------------

// Which exceptions are unmasked, read from both units: x87 and SSE must agree.
int Unmasked() {
    TFPUControlWord cw = GetFPUControlWord();
    int x87 = ~cw.X87 & 0x3F;
    // A set bit masks an exception, so the words are inverted. MXCSR keeps its six mask bits from
    // bit 7 up: 0x1D80 >> 7 is 0x3B, which inverts to 0x04, divide-by-zero.
    int sse = ~(cw.MXCSR >> 7) & 0x3F;
    EXPECT_EQ(x87, sse) << std::hex << cw.X87 << " " << cw.MXCSR;
    return x87;
}

// Unmasks divide-by-zero in this thread for the test and masks everything
// again afterwards, whatever happens.
struct TUnmaskDivByZero {
    TUnmaskDivByZero() { feenableexcept(FE_DIVBYZERO); }
    ~TUnmaskDivByZero() {
        // Drains masks left over when a failed ASSERT leaves the test early. This comes before the
        // final masking, because a restore can bring back the unmasked word.
        while (TFFBaseComponent::FPUExceptionsDisabled())
            TFFBaseComponent::RestoreFPUExceptions();
        fedisableexcept(FE_ALL_EXCEPT);
    }
};

constexpr int kZeroDivide = 0x04; // the bit of divide-by-zero in both control words

TEST(FFBaseComponentFPUTest, ThreadsStartMasked) {
    EXPECT_EQ(Unmasked(), 0);
    EXPECT_TRUE(FPUAllExceptionsMasked());
    EXPECT_EQ(SavedFPUControlWord().X87 & 0x3F, 0x3F);
    EXPECT_FALSE(TFFBaseComponent::FPUExceptionsDisabled());
}

TEST(FFBaseComponentFPUTest, OnlyTheOutermostPairChangesTheControlWord) {
    TUnmaskDivByZero guard;
    ASSERT_EQ(Unmasked(), kZeroDivide);
    TFPUControlWord before = GetFPUControlWord();

    TFFBaseComponent::DisableFPUExceptions();
    // If this nested call saved the word again, it would save the masked one, and the outer
    // restore could not bring divide-by-zero back.
    TFFBaseComponent::DisableFPUExceptions();
    EXPECT_TRUE(TFFBaseComponent::FPUExceptionsDisabled());
    EXPECT_EQ(Unmasked(), 0);
    EXPECT_EQ(GetFPUControlWord().X87 & ~0x40, FPUMaskedControlWord); // bit 6 always reads as 1

    TFFBaseComponent::RestoreFPUExceptions(); // inner: still masked
    EXPECT_TRUE(TFFBaseComponent::FPUExceptionsDisabled());
    EXPECT_EQ(Unmasked(), 0);

    TFFBaseComponent::RestoreFPUExceptions(); // outer: the word from before
    EXPECT_FALSE(TFFBaseComponent::FPUExceptionsDisabled());
    EXPECT_EQ(GetFPUControlWord().X87, before.X87);
    EXPECT_EQ(Unmasked(), kZeroDivide);

    TFFBaseComponent::RestoreFPUExceptions(); // one too many: nothing happens
    EXPECT_FALSE(TFFBaseComponent::FPUExceptionsDisabled());
    EXPECT_EQ(Unmasked(), kZeroDivide);
}

// A second thread that masks while a first one holds the mask is masked too,
// and each thread's count is its own.
TEST(FFBaseComponentFPUTest, NestingIsPerThread) {
    std::mutex m;
    std::condition_variable cv;
    int step = 0;
    auto waitStep = [&](int s) {
        std::unique_lock lk(m);
        // The predicate with >= copes with spurious wake-ups and with a step that was set before
        // the waiter arrived.
        cv.wait(lk, [&] { return step >= s; });
    };
    auto setStep = [&](int s) {
        std::lock_guard lk(m);
        step = s;
        cv.notify_all();
    };
    // The threads only record results; the checks follow the joins, which also make these plain
    // bools visible here. otherCounted starts as true because false is the expected result.
    bool aMasked = false, bMasked = false, bCounted = false, bRestored = false, aStillMasked = false,
         otherCounted = true;
    std::thread a([&] {
        TUnmaskDivByZero guard;
        TFFBaseComponent::DisableFPUExceptions();
        aMasked = Unmasked() == 0;
        setStep(1);
        // Keeps the mask until b has restored its own, so that a restore leaking across threads
        // would show up in aStillMasked.
        waitStep(2);
        aStillMasked = Unmasked() == 0 && TFFBaseComponent::FPUExceptionsDisabled();
        TFFBaseComponent::RestoreFPUExceptions();
    });
    std::thread b([&] {
        waitStep(1);
        TUnmaskDivByZero guard;
        otherCounted = TFFBaseComponent::FPUExceptionsDisabled(); // a's count is not b's
        TFFBaseComponent::DisableFPUExceptions();
        bMasked = Unmasked() == 0;
        bCounted = TFFBaseComponent::FPUExceptionsDisabled();
        TFFBaseComponent::RestoreFPUExceptions();
        bRestored = Unmasked() == kZeroDivide;
        setStep(2);
    });
    a.join();
    b.join();
    EXPECT_TRUE(aMasked);
    EXPECT_FALSE(otherCounted);
    EXPECT_TRUE(bMasked);
    EXPECT_TRUE(bCounted);
    EXPECT_TRUE(bRestored);
    EXPECT_TRUE(aStillMasked);
}

TEST(FFBaseComponentFPUTest, ResetFPUMasksAndKeepsTheRounding) {
    TUnmaskDivByZero guard;
    ASSERT_EQ(fesetround(FE_UPWARD), 0);
    ResetFPU();
    EXPECT_EQ(Unmasked(), 0);
    EXPECT_EQ(fegetround(), FE_UPWARD);
    EXPECT_EQ(_MM_GET_ROUNDING_MODE(), _MM_ROUND_UP);
    // The guard does not touch the rounding mode, so without this line later tests on this thread
    // would round upwards.
    fesetround(FE_TONEAREST);
}

} // namespace
