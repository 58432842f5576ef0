// The completion sound: a WAV and an MP3 file decoded through the decoder
// component and played through the wave player (SDL's dummy driver in the
// tests); a file without sound plays nothing.
#include "converter/CompletionSound.h"

#include "platform/MainThread.h"
#include "tests/support/MediaFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using converter::TCompletionSound;

TEST(CompletionSound, WavAndMp3Play) {
    const std::string wav = testsupport::MakeFixture("done_sound.wav", "-f lavfi -i sine=f=660:duration=1 -ac 1");
    const std::string mp3 =
        testsupport::MakeFixture("done_sound.mp3", "-f lavfi -i sine=f=440:duration=1 -ac 2 -c:a libmp3lame");
    for (const std::string& f : {wav, mp3}) {
        SCOPED_TRACE(f);
        TCompletionSound s;
        ASSERT_TRUE(s.Play(f));
        // One second at 44.1 kHz, two 16-bit channels (the MP3's padding aside).
        EXPECT_NEAR(double(s.DecodedBytes()), 176400.0, 176400.0 * 0.1);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (s.PlayedBytes() == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_GT(s.PlayedBytes(), 0u) << "the device took the sound";
        s.Stop();
        EXPECT_FALSE(s.Playing());
    }
    const std::string silent =
        testsupport::MakeFixture("done_nosound.mp4", "-f lavfi -i testsrc=size=64x48:rate=5:duration=1 -c:v mpeg4");
    TCompletionSound s;
    EXPECT_FALSE(s.Play(silent));
    EXPECT_FALSE(s.Play("/nonexistent/sound.wav"));
}
