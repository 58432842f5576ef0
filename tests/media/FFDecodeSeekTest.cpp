// Seeking and stepping of the decoder component on a clip with a known GOP:
// 20 pictures at 10 per second, a key frame every fifth.
#include "media/FFDecode.h"

#include "engine/FFEntryPoints.h"
#include "engine/FFLoad.h"
#include "platform/Exceptions.h"
#include "tests/support/MediaFixture.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

using testsupport::MakeFixture;

namespace {

class FFDecodeSeekTest : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(FFLoader().Load(kLibDecoder)) << FFLoader().LastErrMsg(); }
    static void TearDownTestSuite() { FFLoader().Unload(kLibDecoder); }
};

std::string GopClip(const std::string& ext) {
    return MakeFixture("seek-gop." + ext, "-f lavfi -i testsrc=size=32x24:rate=10:duration=2 "
                                          "-c:v mpeg4 -g 5 -bf 0 -sc_threshold 1000000000");
}

constexpr int64_t kFrame = 100000; // microseconds

// Decodes forward until the picture at `pts`.
void DecodeTo(TDIZuzoziv& dec, int64_t pts) {
    while (dec.FrameInfo().PTS != pts)
        ASSERT_TRUE(dec.Decode()) << dec.LastErrMsg();
}

TEST_F(FFDecodeSeekTest, SteppingLandsOnTheExpectedPictures) {
    for (const std::string ext : {"mkv", "mp4"}) {
        SCOPED_TRACE(ext);
        TDIZuzoziv dec;
        ASSERT_TRUE(dec.LoadFile(GopClip(ext))) << dec.LastErrMsg();
        // No picture yet: the next key frame after one frame duration.
        ASSERT_TRUE(dec.DecodeNextKeyFrame()) << dec.LastErrMsg();
        EXPECT_EQ(dec.FrameInfo().PTS, 5 * kFrame);
        EXPECT_TRUE(dec.FrameInfo().IsKeyFrame);
        ASSERT_TRUE(dec.DecodeNextKeyFrame());
        EXPECT_EQ(dec.FrameInfo().PTS, 10 * kFrame);
        DecodeTo(dec, 12 * kFrame);
        ASSERT_TRUE(dec.DecodePreviousKeyFrame()) << dec.LastErrMsg();
        EXPECT_EQ(dec.FrameInfo().PTS, 10 * kFrame);
        ASSERT_TRUE(dec.DecodePreviousKeyFrame()) << dec.LastErrMsg();
        EXPECT_EQ(dec.FrameInfo().PTS, 5 * kFrame);
        DecodeTo(dec, 7 * kFrame);
        ASSERT_TRUE(dec.DecodePreviousFrame()) << dec.LastErrMsg();
        EXPECT_EQ(dec.FrameInfo().PTS, 6 * kFrame);
        ASSERT_TRUE(dec.DecodePreviousFrame());
        EXPECT_EQ(dec.FrameInfo().PTS, 5 * kFrame);
        ASSERT_TRUE(dec.DecodePreviousFrame()); // across a key frame
        EXPECT_EQ(dec.FrameInfo().PTS, 4 * kFrame);
        // The first picture steps back onto itself.
        ASSERT_TRUE(dec.Seek(0));
        EXPECT_FALSE(dec.FrameInfo().Ready);
        ASSERT_TRUE(dec.Decode());
        EXPECT_EQ(dec.FrameInfo().PTS, 0);
        ASSERT_TRUE(dec.DecodePreviousFrame()) << dec.LastErrMsg();
        EXPECT_EQ(dec.FrameInfo().PTS, 0);
    }
}

TEST_F(FFDecodeSeekTest, SeekingToTimesAndBeyondTheEnds) {
    TDIZuzoziv dec;
    ASSERT_TRUE(dec.LoadFile(GopClip("mkv"))) << dec.LastErrMsg();
    ASSERT_TRUE(dec.Decode()); // chooses the stream
    ASSERT_TRUE(dec.Seek(13 * kFrame, {TSeekFlag::sfBackward}));
    ASSERT_TRUE(dec.Decode());
    EXPECT_EQ(dec.FrameInfo().PTS, 10 * kFrame);
    // Past the end: no key frame at or after it, so the other direction.
    ASSERT_TRUE(dec.Seek(60 * 1000000LL)) << dec.LastErrMsg();
    ASSERT_TRUE(dec.Decode());
    EXPECT_EQ(dec.FrameInfo().PTS, 15 * kFrame);
    // Before the start, backwards: the first key frame.
    ASSERT_TRUE(dec.Seek(-5 * 1000000LL, {TSeekFlag::sfBackward})) << dec.LastErrMsg();
    ASSERT_TRUE(dec.Decode());
    EXPECT_EQ(dec.FrameInfo().PTS, 0);
    // A seek clears the end of the input.
    while (dec.Decode()) {
    }
    EXPECT_TRUE(dec.Eof());
    ASSERT_TRUE(dec.Seek(0));
    EXPECT_FALSE(dec.Eof());
    ASSERT_TRUE(dec.Decode());
    EXPECT_EQ(dec.FrameInfo().PTS, 0);
    // By bytes: the start of the file.
    ASSERT_TRUE(dec.Seek(0, {TSeekFlag::sfByte}));
}

// MPEG-TS and MPEG-PS search by decode time: with B-pictures the first key
// frame is decoded before its own presentation time, and a seek to the start
// must still land on it (not on the next group of pictures).
TEST_F(FFDecodeSeekTest, SeekToTheStartFindsTheFirstPictureInEveryContainer) {
    struct Case {
        const char* name;
        const char* args;
    } cases[] = {
        {"seek-b.ts", "-c:v mpeg2video -g 12 -bf 2 -f mpegts"},  {"seek-b.mpg", "-c:v mpeg2video -g 12 -bf 2 -f mpeg"},
        {"seek-ip.ts", "-c:v mpeg2video -g 12 -bf 0 -f mpegts"}, {"seek-h264.ts", "-c:v libx264 -g 12 -bf 2 -f mpegts"},
        {"seek-b.mkv", "-c:v mpeg2video -g 12 -bf 2"},           {"seek-b.mp4", "-c:v mpeg4 -g 12 -bf 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file =
            MakeFixture(c.name, std::string("-f lavfi -i testsrc=size=32x24:rate=25:duration=1.5 ") + c.args);
        TDIZuzoziv dec;
        ASSERT_TRUE(dec.LoadFile(file)) << dec.LastErrMsg();
        ASSERT_TRUE(dec.Decode()) << dec.LastErrMsg();
        const int64_t first = dec.FrameInfo().PTS;
        DecodeTo(dec, first + 20 * 40000); // into the second group
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(dec.Seek(0)) << dec.LastErrMsg();
            ASSERT_TRUE(dec.Decode()) << dec.LastErrMsg();
            EXPECT_EQ(dec.FrameInfo().PTS, first) << "round " << round;
            EXPECT_TRUE(dec.FrameInfo().IsKeyFrame);
        }
    }
}

// A frame rate of millions a second would give a frame duration of 0, and
// stepping back from a key frame would never move: such a rate counts as
// unknown (1/25 s).
struct RateDecoder : TDIZuzoziv {
    void SetFrameRate(int num) { FFrameRate = TAVRational{num, 1}; }
};

TEST_F(FFDecodeSeekTest, AnImplausibleFrameRateStillEndsTheStep) {
    RateDecoder dec;
    ASSERT_TRUE(dec.LoadFile(GopClip("mkv"))) << dec.LastErrMsg();
    ASSERT_TRUE(dec.Decode());
    DecodeTo(dec, 5 * kFrame);
    dec.SetFrameRate(INT_MAX);
    ASSERT_TRUE(dec.DecodePreviousKeyFrame()) << dec.LastErrMsg();
    EXPECT_EQ(dec.FrameInfo().PTS, 0);
}

TEST_F(FFDecodeSeekTest, WhatCannotBeSought) {
    std::string png = MakeFixture("seek-still.png", "-f lavfi -i testsrc=size=16x16:rate=1:duration=1 -frames:v 1");
    TDIZuzoziv dec;
    EXPECT_FALSE(dec.Seek(0));
    EXPECT_EQ(dec.LastErrMsg(), "file not loaded.");
    ASSERT_TRUE(dec.LoadFile(png, "-f image2")) << dec.LastErrMsg();
    EXPECT_FALSE(dec.CanSeek());
    EXPECT_FALSE(dec.Seek(0));
    EXPECT_EQ(dec.LastErrMsg(), "\"image2\" format cannot to be seeked.");
    EXPECT_TRUE(dec.Decode());
    // A borrowed context belongs to someone else.
    TDIZuzoziv other;
    ASSERT_TRUE(other.LoadFile(GopClip("mkv")));
    dec.SetFileHandle(other.FileHandle());
    EXPECT_THROW(dec.Seek(0), FFmpegException);
    EXPECT_EQ(dec.LastErrMsg(), "file cannot be seeked, handle is readonly.");
    dec.SetFileHandle(nullptr);
}

} // namespace
