/*
 * Plays a sound file once, from memory. Play decodes up to 30 seconds into FPcm before it opens
 * the player, whose callback then copies the samples out piece by piece. FPosition is the atomic
 * link between that callback and Playing. FPcm has no lock, so it may change only while no player
 * exists, which is why Play begins with Stop.
 */
#include "converter/CompletionSound.h"

#include "media/FFDecode.h"
#include "media/WavePlay.h"

#include <algorithm>
#include <cstring>

namespace converter {

namespace {
constexpr int kRate = 44100, kChannels = 2;
constexpr size_t kMaxBytes = size_t(kRate) * kChannels * 2 * 30; // 30 s
constexpr int kSampleFormatS16 = 1;                              // AV_SAMPLE_FMT_S16
} // namespace

extern "C" {
static void MovantaCompletionSoundFill(void* self, uint8_t* stream, int len) {
    TCompletionSound::FillFor(self, stream, len);
}
}

TCompletionSound::TCompletionSound() = default;

TCompletionSound::~TCompletionSound() {
    Stop();
}

void TCompletionSound::Stop() {
    if (FPlayer) {
        FPlayer->Close();
        FPlayer.reset();
    }
}

// Turns false once the last sample has been handed to the player, although FPlayer itself stays
// open until Stop or the next Play.
bool TCompletionSound::Playing() const {
    return FPlayer && FPosition.load() < FPcm.size();
}

void TCompletionSound::FillFor(void* self, uint8_t* stream, int len) {
    auto* s = static_cast<TCompletionSound*>(self);
    const size_t pos = s->FPosition.load();
    // With 3000 bytes left and len 8192, 3000 are copied and 5192 zeroed; after the end every
    // request is pure silence and the position stays put.
    const size_t n = pos < s->FPcm.size() ? std::min(size_t(len), s->FPcm.size() - pos) : 0;
    if (n) std::memcpy(stream, s->FPcm.data() + pos, n);
    if (n < size_t(len)) std::memset(stream + n, 0, size_t(len) - n);
    s->FPosition.store(pos + n);
}

bool TCompletionSound::Play(const std::string& AFileName) {
    Stop(); // the refill thread is gone: the samples may change
    FPcm.clear();
    FPosition.store(0);
    {
        TDIZuzoziv dec;
        dec.SetTriggerEventInMainThread(false);
        if (!dec.LoadAVLib("")) return false;
        dec.SetDesireAudioChannels(kChannels);
        dec.SetDesireAudioSampleRate(kRate);
        dec.SetDesireAudioSampleFormat(kSampleFormatS16);
        if (!dec.LoadFile(AFileName) || dec.AudioStreamCount() <= 0) return false;
        std::vector<uint8_t> buf(65536);
        for (int n; FPcm.size() < kMaxBytes && (n = dec.ReadAudio(buf.data(), int(buf.size()))) > 0;)
            FPcm.insert(FPcm.end(), buf.begin(), buf.begin() + n);
        // The last read may overshoot the limit; 5,292,000 bytes is a whole number of 4-byte
        // stereo frames, so the cut never splits one.
        if (FPcm.size() > kMaxBytes) FPcm.resize(kMaxBytes);
    }
    if (FPcm.empty()) return false;
    FPlayer = std::make_unique<TWavePlayer>();
    TFF_AudioSpec spec{};
    spec.freq = kRate;
    spec.format = 0x8010;
    spec.channels = kChannels;
    spec.samples = 2048;
    spec.callback = &MovantaCompletionSoundFill;
    spec.userdata = this;
    // The callback can use this object from here on, so FPcm must already be complete.
    if (!FPlayer->Open(&spec, &spec)) {
        FPlayer.reset();
        return false;
    }
    FPlayer->Resume();
    return true;
}

} // namespace converter
