// What the windows call of the engine and media components that exist so
// far, through the headers the windows include, and the converter's
// duration routine on what the decoder really reports.
#include "converter/core/ConverterUtils.h"
#include "engine/FFBaseComponent.h"
#include "engine/FFLog.h"
#include "media/FFDecode.h"

#include "tests/support/MediaFixture.h"

#include <gtest/gtest.h>

namespace {

TEST(ComponentSeamTest, DecoderFactsTheWindowsRead) {
    const std::string file =
        testsupport::MakeFixture("seam-av.mp4", "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 "
                                                "-f lavfi -i sine=frequency=440:sample_rate=22050:duration=1 "
                                                "-c:v mpeg4 -c:a aac -metadata:s:a:0 language=eng -shortest");
    TDIZuzoziv dec;
    ASSERT_TRUE(dec.LoadAVLib(ExeFolder())) << dec.LastErrMsg();
    ASSERT_TRUE(dec.AVLibLoaded());
    ASSERT_TRUE(dec.LoadFile(file)) << dec.LastErrMsg();
    EXPECT_GT(dec.FileSize(), 0);
    EXPECT_EQ(dec.StreamCount(), 2);
    EXPECT_EQ(dec.VideoStreamCount(), 1);
    EXPECT_EQ(dec.AudioStreamCount(), 1);
    EXPECT_EQ(dec.FirstVideoStreamIndex(), 0);
    EXPECT_TRUE(dec.IsVideoStream(0));
    EXPECT_TRUE(dec.IsAudioStream(1));
    EXPECT_FALSE(dec.IsSubtitleStream(1));

    const TVideoStreamInfo v = dec.FirstVideoStreamInfo();
    EXPECT_EQ(v.CodecName.rfind("mpeg4", 0), 0u) << v.CodecName; // the windows test "contains"
    EXPECT_EQ(v.Width, 64);
    EXPECT_EQ(v.Height, 48);
    EXPECT_EQ(v.FrameRate.num, 10);
    EXPECT_EQ(v.FrameRate.den, 1);
    EXPECT_EQ(v.Rotation, 0); // the item's Angle
    const TAudioStreamInfo a = dec.GetAudioStreamInfos(1);
    EXPECT_EQ(a.Language, "eng");
    EXPECT_EQ(a.SampleRate, 22050);
    EXPECT_EQ(a.Channels, 1);

    // The stream's Duration is in its own time base; the windows' duration
    // routine wants microseconds: DurationScaled.
    const TFileStreamInfo f = dec.GetFileStreamInfo();
    EXPECT_NEAR(double(f.Duration), 1e6, 1e5);
    EXPECT_NEAR(double(v.DurationScaled), 1e6, 1e5);
    EXPECT_EQ(ExtractDumpDuration("  Duration: N/A\r\n", v.DurationScaled, f.Duration), v.DurationScaled);
    EXPECT_EQ(ExtractDumpDuration("  Duration: N/A\r\n", -1, f.Duration), f.Duration);

    dec.CloseFile();
    EXPECT_EQ(dec.StreamCount(), -1);
    EXPECT_EQ(dec.FileSize(), -1);
}

TEST(ComponentSeamTest, LogLevelAndFloatingPointMasking) {
    TRIZirovu log;
    const TLogLevel old = log.LogLevel();
    log.SetLogLevel(TLogLevel::llError);
    EXPECT_EQ(log.LogLevel(), TLogLevel::llError);
    log.SetLogLevel(old);

    TFFBaseComponent::DisableFPUExceptions();
    EXPECT_TRUE(TFFBaseComponent::FPUExceptionsDisabled());
    TFFBaseComponent::RestoreFPUExceptions();
}

} // namespace

// The windows tag components with row indexes and ids of their own.
TEST(ComponentSeamTest, ComponentsCarryTheCallersTag) {
    TDIZuzoziv dec;
    EXPECT_EQ(dec.Tag(), 0);
    dec.SetTag(INTPTR_MAX);
    EXPECT_EQ(dec.Tag(), INTPTR_MAX);
}
