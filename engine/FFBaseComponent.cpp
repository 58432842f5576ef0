/*
 * Converts floating-point control state between the engine's record and the platform layer's,
 * masks exceptions by nested calls, turns seek flags into FFmpeg bits and parses component option
 * text. DisableFPUExceptions and RestoreFPUExceptions share two thread-local variables, so they
 * must be paired on the same thread.
 */
#include "engine/FFBaseComponent.h"

#include "engine/FFLog.h"
#include "platform/FPU.h"

namespace {

// Nesting count and the state to restore, per thread: the control state is
// the thread's own, so the count must be too.
thread_local int tFPUMaskCount = 0;
// Meaningful only while tFPUMaskCount is above zero.
thread_local TFPUControlWord tFPURestoreWord;

TFPUControlWord FromState(const plat::TFPUState& s) {
    return TFPUControlWord{s.X87ControlWord, s.MXCSR};
}

plat::TFPUState ToState(const TFPUControlWord& cw) {
    return plat::TFPUState{cw.X87, cw.MXCSR};
}

} // namespace

TFPUControlWord GetFPUControlWord() {
    return FromState(plat::GetFPUState());
}

void SetFPUControlWord(const TFPUControlWord& cw) {
    plat::SetFPUState(ToState(cw));
}

TFPUControlWord SavedFPUControlWord() {
    return FromState(plat::StartupFPUState());
}

bool FPUAllExceptionsMasked() {
    return plat::AllExceptionsMasked(plat::GetFPUState());
}

// Saves nothing and leaves the nesting count alone, so no RestoreFPUExceptions is owed for it.
void ResetFPU() {
    const plat::TFPUState s = plat::GetFPUState();
    if (!plat::AllExceptionsMasked(s)) plat::SetFPUState(plat::WithExceptionsMasked(s));
}

// --- Seek flags -------------------------------------------------------------

int SeekFlagsToAVSeek(TSeekFlags flags) {
    // No translation table: reordering TSeekFlag would change the bits. Backward plus any gives 1
    // | 4 = 5.
    return flags.Mask();
}

int FirstSeekFlag(TSeekFlags flags) {
    // The list order decides, so any plus frame yields 1 << 2 = 4.
    for (TSeekFlag f : {TSeekFlag::sfBackward, TSeekFlag::sfByte, TSeekFlag::sfAny, TSeekFlag::sfFrame})
        if (flags.Contains(f)) return 1 << static_cast<int>(f);
    return 0;
}

// --- TFFBaseComponent -------------------------------------------------------

TFFBaseComponent::TFFBaseComponent(TObject* AOwner)
    : FVersion("Movanta media components 1.0"), FEdition("Linux x86-64, FFmpeg 5.1 libraries"), FOwner(AOwner) {}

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
        const plat::TFPUState s = plat::GetFPUState();
        // Saved before masking, and only at the outermost level; a nested call would record the
        // already masked state.
        tFPURestoreWord = FromState(s);
        plat::SetFPUState(plat::MaskedFPUState(s));
    }
}

void TFFBaseComponent::RestoreFPUExceptions() {
    // An unmatched restore is ignored, which keeps the count from going negative.
    if (tFPUMaskCount == 0) return;
    if (--tFPUMaskCount == 0) SetFPUControlWord(tFPURestoreWord);
}

bool TFFBaseComponent::ParseComponentOptions(const std::string& AOptions, const TParseArgsFunc& parse) {
    if (AOptions.empty()) {
        FCmdOptions.clear();
        return true;
    }
    FFLogWorker.Log(this, TLogLevel::llInfo, "ParseOptions: " + AOptions);
    FCmdLineBuf.Clear();
    int ret = SplitCommandLine(AOptions, FCmdLineBuf, parse);
    FFLogWorker.FlushRepeats();
    // On failure FCmdOptions keeps its previous text, although FCmdLineBuf was already cleared.
    if (ret < 0) return false;
    FCmdOptions = AOptions;
    return true;
}
