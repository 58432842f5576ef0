#include "engine/FFBaseComponent.h"

#include <cfenv>

namespace {

// Nesting count and the state to restore, per thread: the control state is
// the thread's own, so the count must be too.
thread_local int tFPUMaskCount = 0;
thread_local TFPUControlWord tFPURestoreWord;

#if defined(__x86_64__) || defined(__i386__)
constexpr uint32_t kMXCSRMaskBits = 0x1F80; // IM DM ZM OM UM PM
constexpr uint16_t kX87MaskBits = 0x003F;
#endif

TFPUControlWord ReadStartupWord() {
    return GetFPUControlWord();
}

// Read when the unit starts, on the thread that starts the process.
const TFPUControlWord gSavedFPUControlWord = ReadStartupWord();

} // namespace

TFPUControlWord GetFPUControlWord() {
    TFPUControlWord cw;
#if defined(__x86_64__) || defined(__i386__)
    uint16_t x87;
    uint32_t mxcsr;
    __asm__ __volatile__("fnstcw %0" : "=m"(x87));
    __asm__ __volatile__("stmxcsr %0" : "=m"(mxcsr));
    cw.X87 = x87;
    cw.MXCSR = mxcsr;
#else
    // Other processors: the enabled-exception bits stand in for both words.
    int enabled = fegetexcept();
    cw.X87 = static_cast<uint16_t>(enabled);
    cw.MXCSR = static_cast<uint32_t>(enabled);
#endif
    return cw;
}

void SetFPUControlWord(const TFPUControlWord& cw) {
#if defined(__x86_64__) || defined(__i386__)
    uint16_t x87 = cw.X87;
    uint32_t mxcsr = cw.MXCSR;
    __asm__ __volatile__("fnclex\n\tfldcw %0" : : "m"(x87));
    __asm__ __volatile__("ldmxcsr %0" : : "m"(mxcsr));
#else
    fedisableexcept(FE_ALL_EXCEPT);
    if (cw.X87) feenableexcept(cw.X87);
#endif
}

TFPUControlWord SavedFPUControlWord() {
    return gSavedFPUControlWord;
}

bool FPUAllExceptionsMasked() {
#if defined(__x86_64__) || defined(__i386__)
    TFPUControlWord cw = GetFPUControlWord();
    return (cw.X87 & kX87MaskBits) == kX87MaskBits && (cw.MXCSR & kMXCSRMaskBits) == kMXCSRMaskBits;
#else
    return fegetexcept() == 0;
#endif
}

void ResetFPU() {
#if defined(__x86_64__) || defined(__i386__)
    TFPUControlWord cw = GetFPUControlWord();
    if ((cw.X87 & kX87MaskBits) == kX87MaskBits && (cw.MXCSR & kMXCSRMaskBits) == kMXCSRMaskBits) return;
    cw.X87 |= kX87MaskBits;
    cw.MXCSR |= kMXCSRMaskBits;
    SetFPUControlWord(cw);
#else
    fedisableexcept(FE_ALL_EXCEPT);
#endif
}

// --- Seek flags -------------------------------------------------------------

int SeekFlagsToAVSeek(TSeekFlags flags) {
    return flags.Bits();
}

int FirstSeekFlag(TSeekFlags flags) {
    for (TSeekFlag f : {TSeekFlag::sfBackward, TSeekFlag::sfByte, TSeekFlag::sfAny, TSeekFlag::sfFrame})
        if (flags.Contains(f)) return 1 << static_cast<int>(f);
    return 0;
}

// --- TFFBaseComponent -------------------------------------------------------

TFFBaseComponent::TFFBaseComponent(TObject* AOwner)
    : FVersion("Movanta media components 1.0"), FEdition("Linux x86-64, FFmpeg 5.1 libraries"),
      FOwner(AOwner) {}

TFFBaseComponent::~TFFBaseComponent() = default;

void TFFBaseComponent::SetReadTimeout(int Value) {
    FReadTimeout = Value;
}

void TFFBaseComponent::SetWriteTimeout(int Value) {
    FWriteTimeout = Value;
}

bool TFFBaseComponent::FPUExceptionsDisabled() {
    return tFPUMaskCount > 0;
}

void TFFBaseComponent::DisableFPUExceptions() {
    if (++tFPUMaskCount == 1) {
        TFPUControlWord cw = GetFPUControlWord();
        tFPURestoreWord = cw;
#if defined(__x86_64__) || defined(__i386__)
        cw.X87 = FPUMaskedControlWord;
        cw.MXCSR |= kMXCSRMaskBits;
        SetFPUControlWord(cw);
#else
        fedisableexcept(FE_ALL_EXCEPT);
#endif
    }
}

void TFFBaseComponent::RestoreFPUExceptions() {
    if (tFPUMaskCount == 0) return;
    if (--tFPUMaskCount == 0) SetFPUControlWord(tFPURestoreWord);
}
