// Picture decoding of the decoder component: every picture as the ffmpeg
// tool decodes it, the decoder drained at the end, filter graphs (user text,
// automatic rotation, rebuilt on a size change), bitmaps and the end texts.
#include "media/FFDecode.h"

#include "engine/FFEntryPoints.h"
#include "engine/FFLoad.h"
#include "engine/FFUtils.h"
#include "media/FormatConvert.h"
#include "platform/Bitmap.h"
#include "tests/support/MediaFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testsupport::MakeFixture;

namespace {

class FFDecodeFramesTest : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(FFLoader().Load(kLibDecoder)) << FFLoader().LastErrMsg(); }
    static void TearDownTestSuite() { FFLoader().Unload(kLibDecoder); }
};

// 10 pictures of 64x48 in MPEG-4 part 2, with a sound track between them.
std::string Mpeg4Clip() {
    return MakeFixture("frames-mpeg4.mkv", "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 "
                                           "-f lavfi -i sine=sample_rate=8000:duration=1 "
                                           "-c:v mpeg4 -g 5 -c:a pcm_s16le -shortest");
}
// H.264 with B-pictures: the decoder holds back more than one picture.
std::string H264Clip() {
    return MakeFixture("frames-h264.mp4", "-f lavfi -i testsrc=size=64x48:rate=10:duration=2 "
                                          "-c:v libx264 -preset fast -bf 3 -g 10 -pix_fmt yuv420p");
}

// Adler-32 as the ffmpeg tool's framecrc prints it (started from 0).
uint32_t FrameCrc(const uint8_t* p, size_t n) {
    uint32_t a = 0, b = 0;
    for (size_t i = 0; i < n; ++i) {
        a = (a + p[i]) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

// The ffmpeg tool's checksums of every decoded picture of the first video
// stream, in output order.
std::vector<uint32_t> ToolCrcs(const std::string& file) {
    std::string out;
    EXPECT_EQ(testsupport::RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -i '" + file +
                                          "' -map 0:v:0 -vsync passthrough -f framecrc -",
                                      &out),
              0);
    std::vector<uint32_t> crcs;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        size_t x = line.rfind("0x");
        if (x != std::string::npos) crcs.push_back(uint32_t(std::stoul(line.substr(x), nullptr, 16)));
    }
    return crcs;
}

std::vector<uint32_t> DecodeAll(TDIZuzoziv& dec, std::vector<int64_t>* pts = nullptr) {
    std::vector<uint32_t> crcs;
    while (dec.Decode()) {
        const TFrameInfo& f = dec.FrameInfo();
        if (pts) pts->push_back(f.PTS);
        int size = PictureGetSize(AVPixelFormat(f.PixFmt), f.Width, f.Height);
        crcs.push_back(FrameCrc(f.Buffer, size_t(size)));
    }
    return crcs;
}

TEST_F(FFDecodeFramesTest, EveryPictureAsTheToolDecodesItNoneLostAtTheEnd) {
    for (const std::string& clip : {Mpeg4Clip(), H264Clip()}) {
        TDIZuzoziv dec;
        ASSERT_TRUE(dec.LoadFile(clip)) << dec.LastErrMsg();
        std::vector<uint32_t> want = ToolCrcs(clip);
        ASSERT_FALSE(want.empty());
        std::vector<int64_t> pts;
        EXPECT_EQ(DecodeAll(dec, &pts), want) << clip;
        // Each picture carries its own time, also where B-pictures reorder
        // the packets: 10 per second from 0.
        for (size_t i = 0; i < pts.size(); ++i)
            EXPECT_EQ(pts[i], int64_t(i) * 100000) << clip << " #" << i;
        EXPECT_TRUE(dec.Eof());
        EXPECT_EQ(dec.LastErrMsg(), "TDIZuzoziv.Decode() for video: stream eof reached.");
        // From now on the end is reported at once.
        EXPECT_FALSE(dec.Decode());
        EXPECT_EQ(dec.LastErrMsg(), "TDIZuzoziv.Decode() for video: stream eof reached.");
    }
}

TEST_F(FFDecodeFramesTest, FrameInfoDescribesThePicture) {
    TDIZuzoziv dec;
    ASSERT_TRUE(dec.LoadFile(Mpeg4Clip())) << dec.LastErrMsg();
    EXPECT_FALSE(dec.FrameInfo().Ready);
    EXPECT_EQ(dec.FrameInfo().PTS, AV_NOPTS_VALUE);
    ASSERT_TRUE(dec.Decode()) << dec.LastErrMsg();
    TFrameInfo f = dec.FrameInfo();
    EXPECT_TRUE(f.Ready);
    EXPECT_EQ(f.Width, 64);
    EXPECT_EQ(f.Height, 48);
    EXPECT_EQ(f.PixFmt, AV_PIX_FMT_YUV420P);
    EXPECT_TRUE(f.IsKeyFrame);
    EXPECT_EQ(f.PictureType, AV_PICTURE_TYPE_I);
    EXPECT_EQ(f.PTS, 0);
    EXPECT_EQ(f.StreamIndex, 0);
    EXPECT_GE(f.Position, 0);
    EXPECT_EQ(f.Picture.data[0], f.Buffer);
    EXPECT_EQ(f.Picture.linesize[0], 64);
    EXPECT_EQ(f.Picture.linesize[1], 32);
    ASSERT_TRUE(dec.Decode());
    EXPECT_EQ(dec.FrameInfo().PTS, 100000);
    EXPECT_FALSE(dec.FrameInfo().IsKeyFrame);
    EXPECT_GT(dec.GetPosition(), 0);
    // The file's second stream is not video.
    EXPECT_FALSE(dec.Decode(1));
    EXPECT_EQ(dec.LastErrMsg(), "stream #1 is not video stream.");
    EXPECT_FALSE(dec.Decode(5));
    EXPECT_EQ(dec.LastErrMsg(), "stream index #5 is invalid.");
}

// An invalid filter text is logged and dropped; the unfiltered picture is
// stored and the next decode goes on without a dangling graph.
TEST_F(FFDecodeFramesTest, AnInvalidFilterTextIsDroppedAndDecodingGoesOn) {
    TDIZuzoziv dec;
    ASSERT_TRUE(dec.LoadFile(Mpeg4Clip())) << dec.LastErrMsg();
    dec.SetVideoFilters("nosuchfilter=1");
    ASSERT_TRUE(dec.Decode()) << dec.LastErrMsg();
    EXPECT_EQ(dec.VideoFilters(), "");
    EXPECT_EQ(dec.FrameInfo().Width, 64);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(dec.Decode()) << dec.LastErrMsg();
    // A valid text takes effect on the next picture.
    dec.SetVideoFilters("scale=32:24");
    ASSERT_TRUE(dec.Decode()) << dec.LastErrMsg();
    EXPECT_EQ(dec.FrameInfo().Width, 32);
    EXPECT_EQ(dec.FrameInfo().Height, 24);
    dec.SetVideoFilters("");
    dec.SetVideoFilters("hflip,vflip");
    ASSERT_TRUE(dec.Decode());
    EXPECT_EQ(dec.FrameInfo().Width, 64);
}

// A filter that gives two pictures for one: none piles up in the graph, and
// the end of the input drains the graph too.
TEST_F(FFDecodeFramesTest, EveryPictureOfAMultiplyingFilterComesOut) {
    TDIZuzoziv dec;
    dec.SetVideoFilters("fps=20");
    ASSERT_TRUE(dec.LoadFile(Mpeg4Clip())) << dec.LastErrMsg();
    std::vector<int64_t> pts;
    while (dec.Decode())
        pts.push_back(dec.FrameInfo().PTS);
    ASSERT_EQ(pts.size(), 20u);
    for (size_t i = 0; i < pts.size(); ++i)
        EXPECT_EQ(pts[i], int64_t(i) * 50000) << i;
}

// A stream whose picture size changes half way: the graph follows the frame.
TEST_F(FFDecodeFramesTest, ASizeChangeMidStreamRebuildsTheGraph) {
    std::string a = MakeFixture("frames-small.ts", "-f lavfi -i testsrc=size=64x48:rate=10:duration=0.5 "
                                                   "-c:v mpeg2video -g 5");
    std::string b = MakeFixture("frames-large.ts", "-f lavfi -i testsrc=size=128x96:rate=10:duration=0.5 "
                                                   "-c:v mpeg2video -g 5 -output_ts_offset 0.5");
    std::string joined = testsupport::FixtureDir() + "frames-joined-" + std::to_string(getpid()) + ".ts";
    {
        std::ofstream out(joined, std::ios::binary);
        out << std::ifstream(a, std::ios::binary).rdbuf() << std::ifstream(b, std::ios::binary).rdbuf();
    }
    TDIZuzoziv dec;
    dec.SetVideoFilters("transpose=clock");
    ASSERT_TRUE(dec.LoadFile(joined)) << dec.LastErrMsg();
    std::vector<std::pair<int, int>> sizes;
    while (dec.Decode())
        sizes.emplace_back(dec.FrameInfo().Width, dec.FrameInfo().Height);
    fs::remove(joined);
    ASSERT_GE(sizes.size(), 8u);
    EXPECT_EQ(sizes.front(), std::make_pair(48, 64));
    EXPECT_EQ(sizes.back(), std::make_pair(96, 128));
}

// Automatic rotation follows the display matrix (270 degrees clockwise for
// the 5.1 tool's "rotate=90"); switched off the picture stays as coded.
TEST_F(FFDecodeFramesTest, AutomaticRotationFollowsTheDisplayMatrix) {
    std::string plain =
        MakeFixture("frames-plain.mp4", "-f lavfi -i testsrc=size=64x48:rate=10:duration=0.3 -c:v mpeg4");
    std::string rotated = MakeFixture("frames-rotated.mp4", "-i '" + plain + "' -c copy -metadata:s:v:0 rotate=90");
    TDIZuzoziv dec;
    ASSERT_TRUE(dec.LoadFile(rotated)) << dec.LastErrMsg();
    ASSERT_TRUE(dec.Decode()) << dec.LastErrMsg();
    EXPECT_EQ(dec.FrameInfo().Width, 48);
    EXPECT_EQ(dec.FrameInfo().Height, 64);
    ASSERT_TRUE(dec.LoadFile(rotated, "-noautorotate"));
    ASSERT_TRUE(dec.Decode());
    EXPECT_EQ(dec.FrameInfo().Width, 64);
    EXPECT_EQ(dec.FrameInfo().Height, 48);
}

TEST_F(FFDecodeFramesTest, BitmapsOfTheStoredPicture) {
    TDIZuzoziv dec;
    plat::TBitmap bmp(5, 5, plat::pf24bit);
    ASSERT_TRUE(dec.LoadFile(Mpeg4Clip())) << dec.LastErrMsg();
    EXPECT_FALSE(dec.CopyToBitmap(&bmp));
    EXPECT_EQ(dec.LastErrMsg(), "picture not ready, please decode first");
    EXPECT_EQ(bmp.Width(), 5); // untouched
    EXPECT_EQ(dec.GetBitmapPtr(), nullptr);
    ASSERT_TRUE(dec.Decode());
    dec.SetBitmapBitsPixel(24);
    ASSERT_TRUE(dec.CopyToBitmap(&bmp)) << dec.LastErrMsg();
    EXPECT_EQ(bmp.Width(), 64);
    EXPECT_EQ(bmp.Height(), 48);
    EXPECT_EQ(bmp.PixelFormat(), plat::pf24bit);
    const plat::BITMAP* dib = dec.GetBitmapPtr();
    ASSERT_NE(dib, nullptr);
    EXPECT_EQ(dib->bmWidth, 64);
    EXPECT_EQ(dib->bmWidthBytes, 64 * 3);
    EXPECT_EQ(dib->bmBitsPixel, 24);
}

// A single picture read through the image2 demuxer is decoded once.
TEST_F(FFDecodeFramesTest, AStillImageIsDecodedOnce) {
    std::string png = MakeFixture("frames-still.png", "-f lavfi -i testsrc=size=32x24:rate=1:duration=1 -frames:v 1");
    TDIZuzoziv dec;
    ASSERT_TRUE(dec.LoadFile(png, "-f image2")) << dec.LastErrMsg();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(dec.Decode()) << dec.LastErrMsg();
        EXPECT_EQ(dec.FrameInfo().Width, 32);
    }
}

TEST_F(FFDecodeFramesTest, AudioOnlyFileHasNoPictures) {
    std::string wav = MakeFixture("frames-audio.wav", "-f lavfi -i sine=sample_rate=8000:duration=0.2");
    TDIZuzoziv dec;
    ASSERT_TRUE(dec.LoadFile(wav)) << dec.LastErrMsg();
    EXPECT_FALSE(dec.Decode());
    EXPECT_EQ(dec.LastErrMsg(), "no video stream.");
}

} // namespace
