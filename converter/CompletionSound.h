// The completion sound of a conversion task: a WAV or MP3 file (any sound
// file the decoder component reads) decoded to 16-bit stereo PCM at 44.1 kHz
// (at most its first 30 seconds) and played asynchronously through the wave
// player (media/WavePlay, SDL2 audio). A new sound replaces the one playing;
// the device is closed when the sound has been played, at the next Play or
// at the destruction.
//
// Main thread (Play, destruction); the wave player's refill thread only reads
// the decoded samples through the callback.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TWavePlayer;

namespace converter {

class TCompletionSound {
public:
    TCompletionSound();
    ~TCompletionSound();
    TCompletionSound(const TCompletionSound&) = delete;
    TCompletionSound& operator=(const TCompletionSound&) = delete;

    // Decodes and starts the sound; false when the file cannot be decoded or
    // no audio device opens (nothing plays then).
    bool Play(const std::string& AFileName);
    // Bytes of PCM the last Play decoded, and those handed to the device.
    size_t DecodedBytes() const { return FPcm.size(); }
    size_t PlayedBytes() const { return FPosition.load(); }
    bool Playing() const;
    void Stop();

    // The wave player's callback (its refill thread).
    static void FillFor(void* self, uint8_t* stream, int len);

private:
    std::unique_ptr<TWavePlayer> FPlayer;
    std::vector<uint8_t> FPcm;
    std::atomic<size_t> FPosition{0};
};

} // namespace converter
