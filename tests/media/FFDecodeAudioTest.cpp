// Audio decoding of the decoder component: PCM of the desired format, the
// exact number of samples (no padding bytes), planar requests, pulling bytes
// and the combined decode.
#include "media/FFDecode.h"

#include "engine/FFEntryPoints.h"
#include "engine/FFLoad.h"
#include "tests/support/MediaFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using testsupport::MakeFixture;

namespace {

class FFDecodeAudioTest : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(FFLoader().Load(kLibDecoder)) << FFLoader().LastErrMsg(); }
    static void TearDownTestSuite() { FFLoader().Unload(kLibDecoder); }
};

// 0.5 s at 44100 Hz, stereo, signed 16 bits: already the default output.
std::string CdWave() {
    return MakeFixture("audio-cd.wav", "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=0.5 "
                                       "-ac 2 -c:a pcm_s16le");
}
// 0.5 s at 8000 Hz mono FLAC (frames of 4608 samples, the last one short).
std::string SmallFlac() {
    return MakeFixture("audio-small.flac", "-f lavfi -i sine=frequency=440:sample_rate=8000:duration=0.5");
}
// Pictures and AAC sound (the AAC decoder holds back a frame).
std::string AvClip() {
    return MakeFixture("audio-av.mkv", "-f lavfi -i testsrc=size=32x24:rate=10:duration=1 "
                                       "-f lavfi -i sine=sample_rate=22050:duration=1 -c:v mpeg4 -c:a aac "
                                       "-shortest");
}

int64_t DecodeAllBytes(TDIZuzoziv& dec, int* chunks = nullptr) {
    int64_t total = 0;
    int n = 0;
    while (dec.DecodeAudio()) {
        EXPECT_TRUE(dec.WaveInfo().Ready);
        total += dec.WaveInfo().Size;
        ++n;
    }
    if (chunks) *chunks = n;
    return total;
}

TEST_F(FFDecodeAudioTest, DesiredFormatIsCopiedWithoutPaddingBytes) {
    TDIZuzoziv dec;
    ASSERT_TRUE(dec.LoadFile(CdWave())) << dec.LastErrMsg();
    ASSERT_TRUE(dec.DecodeAudio()) << dec.LastErrMsg();
    const TWaveInfo& w = dec.WaveInfo();
    EXPECT_EQ(w.Channels, 2);
    EXPECT_EQ(w.SampleRate, 44100);
    EXPECT_EQ(w.SampleFormat, AV_SAMPLE_FMT_S16);
    EXPECT_EQ(w.BytesPerSample, 2);
    EXPECT_EQ(w.BytesPerSecond, 176400);
    EXPECT_EQ(w.PTS, 0);
    EXPECT_EQ(w.StreamIndex, 0);
    EXPECT_EQ(w.Size % 4, 0);
    EXPECT_EQ(w.Duration, std::llround(w.Size * 1e6 / 4 / 44100));
    int64_t total = w.Size + DecodeAllBytes(dec);
    EXPECT_EQ(total, 22050 * 4);
    EXPECT_EQ(dec.LastErrMsg(), "TDIZuzoziv.DecodeAudio(): stream eof reached.");
    EXPECT_FALSE(dec.DecodeAudio());
}

// Packed and planar requests, another rate and channel count: the chunk is
// always interleaved and holds whole samples of every channel.
TEST_F(FFDecodeAudioTest, ConversionsGiveTheRightNumberOfSamples) {
    struct {
        int format, channels, rate;
        int wantFormat; // as read back
        int bytes;      // per sample of one channel
    } cases[] = {
        {AV_SAMPLE_FMT_S16, 2, 44100, AV_SAMPLE_FMT_S16, 2},
        {AV_SAMPLE_FMT_S32, 1, 8000, AV_SAMPLE_FMT_S32, 4},
        {AV_SAMPLE_FMT_FLTP, 2, 16000, AV_SAMPLE_FMT_FLT, 4},
        {AV_SAMPLE_FMT_S16P, 6, 22050, AV_SAMPLE_FMT_S16, 2},
    };
    for (auto& c : cases) {
        TDIZuzoziv dec;
        dec.SetDesireAudioSampleFormat(c.format);
        dec.SetDesireAudioChannels(c.channels);
        dec.SetDesireAudioSampleRate(c.rate);
        EXPECT_EQ(dec.DesireAudioSampleFormat(), c.wantFormat);
        ASSERT_TRUE(dec.LoadFile(SmallFlac())) << dec.LastErrMsg();
        int chunks = 0;
        int64_t total = DecodeAllBytes(dec, &chunks);
        EXPECT_GE(chunks, 2);
        const int frameBytes = c.channels * c.bytes;
        EXPECT_EQ(total % frameBytes, 0) << c.rate;
        // 0.5 s of sound, the resampler's delay included (it is drained at the end).
        EXPECT_NEAR(double(total / frameBytes), c.rate / 2.0, c.rate == 8000 ? 0 : 2) << c.rate;
        EXPECT_EQ(dec.WaveInfo().SampleFormat, c.wantFormat);
    }
}

TEST_F(FFDecodeAudioTest, ChangingTheRateBetweenChunksConvertsTheNextOne) {
    TDIZuzoziv dec;
    dec.SetDesireAudioChannels(1);
    dec.SetDesireAudioSampleRate(8000);
    ASSERT_TRUE(dec.LoadFile(SmallFlac())) << dec.LastErrMsg();
    ASSERT_TRUE(dec.DecodeAudio());
    const int first = dec.WaveInfo().Size;
    dec.SetDesireAudioSampleRate(16000);
    EXPECT_EQ(dec.WaveInfo().SampleRate, 16000);
    EXPECT_FALSE(dec.WaveInfo().Ready);
    ASSERT_TRUE(dec.DecodeAudio()) << dec.LastErrMsg();
    EXPECT_EQ(dec.WaveInfo().SampleRate, 16000);
    // Twice the samples of a frame, less what the new resampler holds back.
    EXPECT_NEAR(dec.WaveInfo().Size / 2.0, first, 64.0);
}

TEST_F(FFDecodeAudioTest, ReadAudioHandsOutTheChunkInPieces) {
    TDIZuzoziv dec;
    ASSERT_TRUE(dec.LoadFile(CdWave())) << dec.LastErrMsg();
    const int available = dec.ReadAudio(nullptr, 100000);
    ASSERT_GT(available, 0);
    EXPECT_EQ(available, dec.WaveInfo().Size);
    EXPECT_EQ(dec.ReadAudio(nullptr, 100000), available); // nothing consumed
    EXPECT_EQ(dec.ReadAudio(nullptr, -5), 0);
    std::vector<uint8_t> buf(1000);
    int64_t total = 0;
    for (int n; (n = dec.ReadAudio(buf.data(), int(buf.size()))) > 0;)
        total += n;
    EXPECT_EQ(total, 22050 * 4);
    EXPECT_EQ(dec.ReadAudio(buf.data(), 10), -1);
}

// The combined decode returns pictures and sound in file order and, at the
// end, drains both decoders: nothing is lost against decoding each alone.
TEST_F(FFDecodeAudioTest, CombinedDecodeGivesBothKindsAndLosesNothing) {
    int64_t audioAlone = 0;
    int picturesAlone = 0;
    {
        TDIZuzoziv dec;
        ASSERT_TRUE(dec.LoadFile(AvClip())) << dec.LastErrMsg();
        audioAlone = DecodeAllBytes(dec);
        ASSERT_TRUE(dec.LoadFile(AvClip()));
        while (dec.Decode())
            ++picturesAlone;
    }
    TDIZuzoziv dec;
    ASSERT_TRUE(dec.LoadFile(AvClip())) << dec.LastErrMsg();
    int pictures = 0, chunks = 0;
    int64_t audio = 0;
    for (TDecodeResult r; (r = dec.Decode(TDecodeType::dtBoth)) != TDecodeResult::drError;) {
        if (r == TDecodeResult::drVideo) {
            ++pictures;
        } else {
            ++chunks;
            audio += dec.WaveInfo().Size;
        }
    }
    EXPECT_EQ(dec.LastErrMsg(), "TDIZuzoziv.Decode() for video and/or audio: stream eof reached.");
    EXPECT_EQ(pictures, picturesAlone);
    EXPECT_EQ(pictures, 10);
    EXPECT_GT(chunks, 1);
    EXPECT_EQ(audio, audioAlone);
    // 1 s at 44100 Hz, with the AAC encoder's priming and padding.
    EXPECT_NEAR(double(audio) / 4, 44100, 4096);

    // Only one kind.
    ASSERT_TRUE(dec.LoadFile(AvClip()));
    EXPECT_EQ(dec.Decode(TDecodeType::dtVideo), TDecodeResult::drVideo);
    EXPECT_EQ(dec.Decode(TDecodeType::dtAudio), TDecodeResult::drAudio);
}

TEST_F(FFDecodeAudioTest, FilesWithoutSoundRefuseAudioDecoding) {
    std::string silent =
        MakeFixture("audio-silent.mp4", "-f lavfi -i testsrc=size=32x24:rate=10:duration=0.3 -c:v mpeg4");
    TDIZuzoziv dec;
    ASSERT_TRUE(dec.LoadFile(silent)) << dec.LastErrMsg();
    EXPECT_EQ(dec.Decode(TDecodeType::dtAudio), TDecodeResult::drError);
    EXPECT_EQ(dec.LastErrMsg(), "no audio stream.");
    EXPECT_FALSE(dec.DecodeAudio());
    EXPECT_EQ(dec.LastErrMsg(), "no audio stream.");
    EXPECT_FALSE(dec.DecodeAudio(0));
    EXPECT_EQ(dec.LastErrMsg(), "stream #0 is not audio stream.");
    EXPECT_EQ(dec.ReadAudio(nullptr, 10), -1);
}

} // namespace
