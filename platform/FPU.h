// The calling thread's floating-point control state: the x87 control word
// and the SSE control/status register (MXCSR). Both are per thread.
#pragma once

#include <cstdint>

namespace plat {

// The nearest integer, halves to even (the default rounding mode, as the
// class library's Round); not-a-number gives 0, values beyond the range the
// range's ends.
int64_t RoundHalfEven(double v);
// The same within the 32-bit range.
int32_t RoundHalfEven32(double v);

struct TFPUState {
    uint16_t X87ControlWord = 0;
    uint32_t MXCSR = 0;
    bool operator==(const TFPUState&) const = default;
};

// x87 control word with all six exceptions masked, 64-bit precision,
// rounding to nearest.
constexpr uint16_t kMaskedX87ControlWord = 0x133F;
// MXCSR exception mask bits (invalid, denormal, divide, overflow,
// underflow, precision).
constexpr uint32_t kMXCSRExceptionMask = 0x1F80;
// x87 control word exception mask bits (the same six, in the low bits).
constexpr uint16_t kX87ExceptionMask = 0x003F;

uint16_t GetX87ControlWord();
void SetX87ControlWord(uint16_t cw);
uint32_t GetMXCSR();
void SetMXCSR(uint32_t v);

TFPUState GetFPUState();
// Loads the state into the calling thread (MXCSR status flags are cleared).
void SetFPUState(const TFPUState& s);

// The state with every floating-point exception masked (x87 control word
// kMaskedX87ControlWord; MXCSR mask bits set, rounding and other bits kept).
TFPUState MaskedFPUState(const TFPUState& from);
// The state with every exception masked and everything else (precision,
// rounding) kept.
TFPUState WithExceptionsMasked(const TFPUState& from);
// True when every exception is masked in both units.
bool AllExceptionsMasked(const TFPUState& s);

// The main thread's state as it was when the program started: saved by the
// program's start-up (SaveStartupFPUState, on the main thread, before any
// code changes it); later calls of the save keep the first state.
void SaveStartupFPUState();
TFPUState StartupFPUState();

} // namespace plat
