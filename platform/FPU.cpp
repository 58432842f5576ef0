/*
 * Rounds doubles to integers with saturation, and reads, derives and loads the calling thread's
 * x87 and SSE control state. The masking functions only compute a new value from a given one;
 * nothing changes in the processor until it is passed to SetFPUState. On processors other than x86
 * the reads give 0 and the writes do nothing.
 */
#include "platform/FPU.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#define MOVANTA_X86_FPU 1
#endif

namespace plat {

int64_t RoundHalfEven(double v) {
    if (std::isnan(v)) return 0;
    // nearbyint follows the thread's current rounding mode; under round-to-nearest 2.5 gives 2 and
    // 3.5 gives 4.
    const double r = std::nearbyint(v);
    // As a double this literal is 2^63, the first value that no longer fits, so equality must
    // saturate too; converting it would be undefined.
    if (r >= 9223372036854775807.0) return INT64_MAX;
    if (r <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(r);
}

int32_t RoundHalfEven32(double v) {
    // Clamping happens in 64 bits before narrowing, so 3e9 gives 2147483647 instead of wrapping.
    return static_cast<int32_t>(std::clamp<int64_t>(RoundHalfEven(v), INT32_MIN, INT32_MAX));
}

uint16_t GetX87ControlWord() {
#ifdef MOVANTA_X86_FPU
    uint16_t cw = 0;
    __asm__ __volatile__("fnstcw %0" : "=m"(cw));
    return cw;
#else
    return 0;
#endif
}

void SetX87ControlWord(uint16_t cw) {
#ifdef MOVANTA_X86_FPU
    // Pending x87 exceptions are cleared first, since loading a word that unmasks one of them
    // would raise it at a later x87 instruction.
    __asm__ __volatile__("fnclex\n\tfldcw %0" : : "m"(cw));
#else
    (void)cw;
#endif
}

uint32_t GetMXCSR() {
#ifdef MOVANTA_X86_FPU
    return _mm_getcsr();
#else
    return 0;
#endif
}

void SetMXCSR(uint32_t v) {
#ifdef MOVANTA_X86_FPU
    _mm_setcsr(v & ~0x3Fu); // status flags cleared, so no pending exception is raised
#else
    (void)v;
#endif
}

TFPUState GetFPUState() {
    return TFPUState{GetX87ControlWord(), GetMXCSR()};
}

void SetFPUState(const TFPUState& s) {
    SetX87ControlWord(s.X87ControlWord);
    SetMXCSR(s.MXCSR);
}

TFPUState MaskedFPUState(const TFPUState& from) {
    return TFPUState{kMaskedX87ControlWord, (from.MXCSR | kMXCSRExceptionMask) & ~0x3Fu};
}

TFPUState WithExceptionsMasked(const TFPUState& from) {
    return TFPUState{static_cast<uint16_t>(from.X87ControlWord | kX87ExceptionMask),
                     (from.MXCSR | kMXCSRExceptionMask) & ~0x3Fu};
}

// A zero state, as read on other processors, has no mask bits and gives false.
bool AllExceptionsMasked(const TFPUState& s) {
    return (s.X87ControlWord & kX87ExceptionMask) == kX87ExceptionMask &&
           (s.MXCSR & kMXCSRExceptionMask) == kMXCSRExceptionMask;
}

namespace {
// Read once, by the program's start-up on the main thread (or by the first
// reader when the start-up did not run).
const TFPUState& StartupSlot() {
    static const TFPUState s = GetFPUState();
    return s;
}
} // namespace

void SaveStartupFPUState() {
    (void)StartupSlot();
}

TFPUState StartupFPUState() {
    return StartupSlot();
}

} // namespace plat
