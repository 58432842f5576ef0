#include "media/FFJoin.h"

#include "engine/FFEntryPoints.h"
#include "engine/FFHandles.h"
#include "engine/FFUtils.h"
#include "media/FFDecode.h"
#include "platform/Exceptions.h"
#include "tests/support/FFTestEnv.h"
#include "tests/support/MediaFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using testsupport::MakeFixture;

struct Clips {
    // 64x48 at 10/s, 1 s, stereo 44100 Hz; stored 96x54 at 25/s, 0.6 s, shown
    // turned by 90 degrees, mono 48000 Hz; portrait 36x64 at 15/s, 0.8 s,
    // mono 22050 Hz.
    std::string land, rotated, portrait;
    // 1280x720 and 853x480, two pictures each, no sound.
    std::string hd, wide853;
};

const Clips& JoinMedia() {
    static const Clips c = [] {
        Clips m;
        m.land = MakeFixture("join-land.mov", "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 "
                                              "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 "
                                              "-c:v mpeg4 -c:a pcm_s16le -ac 2");
        std::string plain =
            MakeFixture("join-rot-plain.mov", "-f lavfi -i testsrc=size=96x54:rate=25:duration=0.6 "
                                              "-f lavfi -i sine=frequency=660:sample_rate=48000:duration=0.6 "
                                              "-c:v mpeg4 -c:a pcm_s16le");
        // The muxer writes a display matrix for the "rotate" tag on a copy.
        m.rotated = MakeFixture("join-rot.mov", "-i '" + plain + "' -c copy -metadata:s:v:0 rotate=90");
        m.portrait = MakeFixture("join-portrait.mov", "-f lavfi -i testsrc=size=36x64:rate=15:duration=0.8 "
                                                      "-f lavfi -i sine=sample_rate=22050:duration=0.8 "
                                                      "-c:v mpeg4 -c:a pcm_s16le");
        m.hd = MakeFixture("join-1280x720.mp4", "-f lavfi -i testsrc=size=1280x720:rate=10 -frames:v 2 -c:v mpeg4");
        m.wide853 = MakeFixture("join-853x480.mp4", "-f lavfi -i testsrc=size=853x480:rate=10 -frames:v 2 -c:v mpeg4");
        return m;
    }();
    return c;
}

class FFJoinTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::LoadFFmpeg());
        RegisterJoinerInput();
    }
};

struct TJoined {
    int stream;
    int64_t pts, duration;
    std::vector<uint8_t> data;
};

// One packet of a joined input; a file boundary (EAGAIN) is read over.
int ReadJoined(AVFormatContext* ic, AVPacket* pkt) {
    int ret;
    while ((ret = ff::av_read_frame(ic, pkt)) == AVERROR(EAGAIN)) {
    }
    return ret;
}

std::vector<TJoined> ReadAllJoined(AVFormatContext* ic, int* last = nullptr) {
    std::vector<TJoined> out;
    ffh::PacketPtr pkt(ff::av_packet_alloc());
    int ret;
    while ((ret = ReadJoined(ic, pkt.get())) >= 0) {
        EXPECT_EQ(pkt->dts, pkt->pts);
        out.push_back({pkt->stream_index, pkt->pts, pkt->duration, {pkt->data, pkt->data + pkt->size}});
        ff::av_packet_unref(pkt.get());
    }
    if (last) *last = ret;
    return out;
}

int64_t FileDuration(const std::string& name) {
    TDIZuzoziv d;
    EXPECT_TRUE(d.LoadFile(name)) << d.LastErrMsg();
    return d.FileStreamInfo().Duration;
}

// The transposition that shows a clip turned by a quarter as the decoder
// component itself shows it.
std::string QuarterTurn(const std::string& name) {
    TDIZuzoziv d;
    EXPECT_TRUE(d.LoadFile(name)) << d.LastErrMsg();
    const double r = d.FirstVideoStreamInfo().Rotation;
    EXPECT_TRUE(r == 90 || r == 270) << r;
    return r == 90 ? "transpose=clock" : "transpose=cclock";
}

// Opens the joiner as the decoder component does for "-f ffjoin".
std::unique_ptr<TDIZuzoziv> OpenJoined(const std::string& name) {
    auto d = std::make_unique<TDIZuzoziv>();
    if (!d->LoadFile(name, "-f ffjoin")) {
        ADD_FAILURE() << d->LastErrMsg();
        return nullptr;
    }
    return d;
}

// The pixel (Y, U, V) at x, y of a joined yuv420p picture.
struct TYUV {
    int y, u, v;
};
TYUV PixelAt(const std::vector<uint8_t>& pic, int w, int h, int x, int y) {
    const size_t ySize = size_t(w) * h, cw = size_t((w + 1) / 2), ch = size_t((h + 1) / 2);
    return {pic[size_t(y) * w + x], pic[ySize + (y / 2) * cw + x / 2], pic[ySize + cw * ch + (y / 2) * cw + x / 2]};
}

// Violet (238, 130, 238) in limited-range BT.601 is about Y 166, U 159, V 168.
bool IsViolet(TYUV p) {
    return std::abs(p.y - 166) <= 6 && std::abs(p.u - 159) <= 6 && std::abs(p.v - 168) <= 6;
}

// Three clips of different sizes and rates (one turned, one portrait) join
// into one input: the first clip's size and rate, the first sound's format,
// the durations summed, every picture at the common size with the others'
// pictures padded in violet, and times that run on from file to file.
TEST_F(FFJoinTest, JoinsClipsIntoOneContinuousInput) {
    const Clips& m = JoinMedia();
    const int64_t d0 = FileDuration(m.land), d1 = FileDuration(m.rotated), d2 = FileDuration(m.portrait);
    ASSERT_GT(d0, 0);
    ASSERT_GT(d1, 0);
    ASSERT_GT(d2, 0);

    TVIDadeva joiner;
    joiner.SetName("Join");
    ASSERT_EQ(joiner.Add(m.land), 0) << joiner.LastErrMsg();
    ASSERT_EQ(joiner.Add(m.rotated), 1) << joiner.LastErrMsg();
    ASSERT_EQ(joiner.Add(m.portrait), 2) << joiner.LastErrMsg();
    EXPECT_EQ(joiner.Files(1)->Name(), "Join_1");
    EXPECT_EQ(joiner.Duration(), d0 + d1 + d2);

    testsupport::LogCapture log;
    auto in = OpenJoined(joiner.InputName());
    ASSERT_TRUE(in);
    EXPECT_TRUE(joiner.Locked());
    AVFormatContext* ic = in->FileHandle();
    EXPECT_STREQ(ic->iformat->name, "ffjoin");
    ASSERT_EQ(ic->nb_streams, 2u);
    const AVCodecParameters* vp = ic->streams[0]->codecpar;
    const AVCodecParameters* ap = ic->streams[1]->codecpar;
    EXPECT_EQ(vp->codec_id, AV_CODEC_ID_RAWVIDEO);
    EXPECT_EQ(vp->width, 64);
    EXPECT_EQ(vp->height, 48);
    EXPECT_EQ(vp->format, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(ic->streams[0]->avg_frame_rate.num, 10);
    EXPECT_EQ(ic->streams[0]->avg_frame_rate.den, 1);
    EXPECT_EQ(ap->codec_id, AV_CODEC_ID_PCM_S16LE);
    EXPECT_EQ(ap->ch_layout.nb_channels, 2);
    EXPECT_EQ(ap->sample_rate, 44100);
    EXPECT_EQ(ic->duration, d0 + d1 + d2);
    EXPECT_TRUE(log.Contains("ready for reading 64x48 video frames"));
    EXPECT_TRUE(log.Contains("will change frame from 96x54@yuv420p to 64x48@yuv420p"));
    EXPECT_EQ(joiner.Files(0)->VideoFilters(), "");
    EXPECT_EQ(joiner.Files(1)->VideoFilters().rfind(QuarterTurn(m.rotated) + ",", 0), 0u)
        << joiner.Files(1)->VideoFilters();

    int last = 0;
    auto packets = ReadAllJoined(ic, &last);
    EXPECT_EQ(last, AVERROR_EOF);
    const int64_t starts[] = {0, d0, d0 + d1, d0 + d1 + d2};
    const int frameSize = 64 * 48 * 3 / 2;
    int pictures[3] = {0, 0, 0};
    int64_t audioBytes = 0, lastVideo = -1, audioEnd = 0;
    for (const TJoined& p : packets) {
        ASSERT_NE(p.pts, AV_NOPTS_VALUE);
        ASSERT_GE(p.pts, 0);
        ASSERT_LE(p.pts, starts[3]);
        const int file = p.pts < starts[1] ? 0 : p.pts < starts[2] ? 1 : 2;
        if (p.stream == 0) {
            ASSERT_EQ(int(p.data.size()), frameSize);
            EXPECT_GT(p.pts, lastVideo);
            // Pictures follow at their own clip's rate, also across a boundary.
            if (lastVideo >= 0) {
                EXPECT_LE(p.pts - lastVideo, 100000 + 1000) << p.pts;
            }
            lastVideo = p.pts;
            ++pictures[file];
            const bool bars = IsViolet(PixelAt(p.data, 64, 48, 0, 24)) && IsViolet(PixelAt(p.data, 64, 48, 63, 24));
            EXPECT_EQ(bars, file != 0) << "picture at " << p.pts;
            if (file != 0) {
                EXPECT_FALSE(IsViolet(PixelAt(p.data, 64, 48, 32, 24))) << p.pts;
            }
        } else {
            ASSERT_EQ(p.stream, 1);
            EXPECT_EQ(p.data.size() % 4, 0u);
            // The sound runs on without holes or overlaps beyond a few
            // samples of resampling.
            EXPECT_NEAR(double(p.pts), double(audioEnd), 3000.0) << p.pts;
            audioEnd = p.pts + p.duration;
            audioBytes += int64_t(p.data.size());
        }
    }
    EXPECT_EQ(pictures[0], 10);
    EXPECT_EQ(pictures[1], 15);
    EXPECT_EQ(pictures[2], 12);
    EXPECT_NEAR(double(audioBytes) / (44100 * 4), (d0 + d1 + d2) / 1e6, 0.01);
    EXPECT_NEAR(double(audioEnd), double(starts[3]), 3000.0);
    for (const auto& msg : log.Messages())
        EXPECT_GT(msg.level, AV_LOG_ERROR) << msg.text;

    in.reset();
    EXPECT_FALSE(joiner.Locked());
}

// AAC codes whole blocks of 1024 samples: the decoded sound of a file runs
// past its container's duration (and a resampler's remainder comes after
// that). Each file's sound ends where the next file starts, so the joined
// times always run forward, resampled or not.
TEST_F(FFJoinTest, SoundTimesRunForwardAcrossBoundariesOfPaddedAudio) {
    const std::string aac = MakeFixture("join-aac.m4a", "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 "
                                                        "-c:a aac -b:a 64k");
    const std::string av = MakeFixture("join-aac-av.mp4", "-f lavfi -i testsrc=size=32x24:rate=10:duration=1 "
                                                          "-f lavfi -i sine=sample_rate=44100:duration=1 "
                                                          "-c:v mpeg4 -c:a aac -b:a 64k");
    const int64_t d = FileDuration(aac);
    ASSERT_GT(d, 0);
    struct Case {
        std::string file;
        int rate; // 0: the file's own
    } cases[] = {{aac, 8000}, {aac, 0}, {aac, 48000}, {av, 8000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " at " + std::to_string(c.rate));
        TVIDadeva joiner;
        if (c.rate) joiner.SetDesireAudioSampleRate(c.rate);
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(joiner.Add(c.file), i) << joiner.LastErrMsg();
        auto in = OpenJoined(joiner.InputName());
        ASSERT_TRUE(in);
        AVFormatContext* ic = in->FileHandle();
        const int audio = ic->nb_streams == 2 ? 1 : 0;
        const AVCodecParameters* ap = ic->streams[audio]->codecpar;
        const int frameBytes = ap->ch_layout.nb_channels * 2;
        const int64_t total = joiner.Duration();
        int64_t audioEnd = 0, bytes = 0;
        for (const TJoined& p : ReadAllJoined(ic)) {
            if (p.stream != audio) continue;
            ASSERT_GE(p.pts, audioEnd - 1000) << "the sound goes back in time";
            EXPECT_EQ(p.data.size() % size_t(frameBytes), 0u);
            audioEnd = p.pts + p.duration;
            bytes += int64_t(p.data.size());
        }
        EXPECT_LE(audioEnd, total + 1000);
        EXPECT_NEAR(double(bytes) / frameBytes / ap->sample_rate, total / 1e6, 0.03);
    }
}

// The decoder component decodes a joined input across the file boundaries:
// every picture of every file, at the joined size, in time order.
TEST_F(FFJoinTest, DecoderComponentDecodesAcrossTheFiles) {
    const Clips& m = JoinMedia();
    TVIDadeva joiner;
    ASSERT_EQ(joiner.Add(m.land), 0);
    ASSERT_EQ(joiner.Add(m.portrait), 1);
    auto in = OpenJoined(joiner.InputName());
    ASSERT_TRUE(in);
    int pictures = 0, sounds = 0;
    int64_t last = -1;
    for (;;) {
        TDecodeResult r = in->Decode(TDecodeType::dtBoth);
        if (r == TDecodeResult::drError) break;
        if (r == TDecodeResult::drAudio) {
            ++sounds;
            continue;
        }
        ++pictures;
        EXPECT_EQ(in->FrameInfo().Width, 64);
        EXPECT_EQ(in->FrameInfo().Height, 48);
        EXPECT_GT(in->FrameInfo().PTS, last);
        last = in->FrameInfo().PTS;
    }
    EXPECT_TRUE(in->Eof()) << in->LastErrMsg();
    EXPECT_EQ(pictures, 10 + 12);
    EXPECT_GT(sounds, 0);
    EXPECT_GE(last, FileDuration(m.land));
}

// The filter strings: the documented cases, a picture just narrower than
// 16:9 (853x480 into 1280x720 needs a pad of at least its own width), odd
// sizes, quarter turns and a free angle (the turned picture's bounding box).
TEST_F(FFJoinTest, FilterStringsFitEveryPictureExactly) {
    constexpr int Y = AV_PIX_FMT_YUV420P;
    struct Case {
        int a, b;
        double rot;
        const char* color;
        bool keep;
        int W, H, src, dst;
        const char* expected;
    };
    const Case cases[] = {
        {1920, 1080, 0, "violet", true, 720, 480, Y, Y,
         "scale=width=720:height=404,pad=width=720:height=480:x=0:y=38:color=violet"},
        {640, 480, 0, "violet", true, 1280, 720, Y, Y,
         "pad=width=852:height=480:x=106:y=0:color=violet,scale=width=1280:height=720"},
        {853, 480, 0, "violet", true, 1280, 720, Y, Y,
         "pad=width=854:height=480:x=0:y=0:color=violet,scale=width=1280:height=720"},
        {64, 48, 0, "violet", true, 64, 48, Y, Y, ""},
        {64, 48, 0, "violet", true, 64, 48, Y, AV_PIX_FMT_RGB24, "format=pix_fmts=rgb24"},
        {64, 48, 0, "black", false, 36, 64, Y, Y, "scale=width=36:height=64"},
        {48, 64, 90, "violet", true, 64, 48, Y, Y, "transpose=clock"},
        {64, 48, 270, "violet", true, 48, 64, Y, Y, "transpose=cclock"},
        {64, 48, 180, "violet", true, 64, 48, Y, Y, "hflip,vflip"},
        {1280, 720, 90, "violet", true, 1280, 720, Y, Y,
         "transpose=clock,scale=width=404:height=720,pad=width=1280:height=720:x=438:y=0:color=violet"},
        {64, 48, 30, "violet", true, 64, 48, Y, Y,
         "rotate=30.000000*PI/180:ow=79:oh=74,scale=width=50:height=48,pad=width=64:height=48:x=6:y=0:color=violet"},
        {36, 64, 0, "not a colour", true, 64, 48, Y, Y,
         "scale=width=26:height=48,pad=width=64:height=48:x=18:y=0:color=violet"},
        {64, 48, 0, "black", true, 85, 48, Y, Y,
         "pad=width=84:height=48:x=10:y=0:color=black,scale=width=85:height=48"},
        {48, 64, 0, "black", true, 48, 63, Y, Y,
         "scale=width=46:height=63,pad=width=48:height=64:x=0:y=0:color=black,scale=width=48:height=63"},
        {63, 47, 0, "black", true, 128, 72, Y, Y,
         "pad=width=84:height=48:x=10:y=0:color=black,scale=width=128:height=72"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(BuildJoinFilters(c.a, c.b, c.rot, c.color, c.keep, c.W, c.H, c.src, c.dst), c.expected);
    }
}

// The strings work on real pictures: whatever comes in leaves the graph at
// exactly the joined size (a pad smaller than the picture, or a free angle
// sized on the wrong box, would fail or come out at another size).
TEST_F(FFJoinTest, FilterStringsGiveTheJoinedSizeOnRealPictures) {
    const std::string small =
        MakeFixture("join-src-64x48.mp4", "-f lavfi -i testsrc=size=64x48:rate=10 -frames:v 1 -c:v mpeg4");
    const std::string odd = MakeFixture(
        "join-src-63x47-420.mkv", "-f lavfi -i testsrc=size=63x47:rate=10 -frames:v 1 -c:v ffv1 -pix_fmt yuv420p");
    struct Case {
        std::string file;
        int a, b;
        double rot;
        int W, H;
    };
    const Case cases[] = {
        {JoinMedia().wide853, 853, 480, 0, 1280, 720},
        {small, 64, 48, 30, 64, 48},
        {odd, 63, 47, 0, 128, 72},
        {odd, 63, 47, 45, 85, 47},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " " + std::to_string(c.W) + "x" + std::to_string(c.H));
        TDIZuzoziv d;
        ASSERT_TRUE(d.LoadFile(c.file, "-noautorotate")) << d.LastErrMsg();
        const std::string filters =
            BuildJoinFilters(c.a, c.b, c.rot, "violet", true, c.W, c.H, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P);
        d.SetVideoFilters(filters);
        ASSERT_TRUE(d.Decode()) << d.LastErrMsg();
        // A graph that fails to build leaves the picture as it came.
        EXPECT_EQ(d.FrameInfo().Width, c.W) << filters;
        EXPECT_EQ(d.FrameInfo().Height, c.H) << filters;
        EXPECT_EQ(d.FrameInfo().PixFmt, AV_PIX_FMT_YUV420P);
    }
}

// A 853x480 clip joined at 1280x720 is not lost: both files' pictures come
// out at 1280x720.
TEST_F(FFJoinTest, JoinsA853x480ClipInto1280x720) {
    TVIDadeva joiner;
    ASSERT_EQ(joiner.Add(JoinMedia().hd), 0) << joiner.LastErrMsg();
    ASSERT_EQ(joiner.Add(JoinMedia().wide853), 1) << joiner.LastErrMsg();
    testsupport::LogCapture log;
    auto in = OpenJoined(joiner.InputName());
    ASSERT_TRUE(in);
    int last = 0;
    auto packets = ReadAllJoined(in->FileHandle(), &last);
    EXPECT_EQ(last, AVERROR_EOF);
    ASSERT_EQ(packets.size(), 4u);
    for (const TJoined& p : packets)
        EXPECT_EQ(p.data.size(), size_t(1280 * 720 * 3 / 2));
    EXPECT_EQ(packets[2].pts, FileDuration(JoinMedia().hd));
    for (const auto& msg : log.Messages())
        EXPECT_GT(msg.level, AV_LOG_ERROR) << msg.text;
}

// Unset sizes come from the first video file as it is shown: a join of turned
// clips is portrait, not a pillarboxed landscape picture.
TEST_F(FFJoinTest, TakesTheFirstFilesTurnedSize) {
    TVIDadeva joiner;
    ASSERT_EQ(joiner.Add(JoinMedia().rotated), 0) << joiner.LastErrMsg();
    ASSERT_EQ(joiner.Add(JoinMedia().rotated), 1) << joiner.LastErrMsg();
    auto in = OpenJoined(joiner.InputName());
    ASSERT_TRUE(in);
    const AVCodecParameters* vp = in->FileHandle()->streams[0]->codecpar;
    EXPECT_EQ(vp->width, 54);
    EXPECT_EQ(vp->height, 96);
    EXPECT_EQ(joiner.Files(0)->VideoFilters(), QuarterTurn(JoinMedia().rotated));
    EXPECT_FALSE(joiner.Files(0)->AutoRotate()); // turned once, by the join's filter
    auto packets = ReadAllJoined(in->FileHandle());
    int pictures = 0;
    for (const TJoined& p : packets)
        if (p.stream == 0) {
            ++pictures;
            ASSERT_EQ(p.data.size(), size_t(54 * 96 * 3 / 2));
            EXPECT_FALSE(IsViolet(PixelAt(p.data, 54, 96, 0, 48)));
        }
    EXPECT_EQ(pictures, 30);
}

// Names that are no live joiner, and joiners that cannot be read, are refused
// with their text at error level; nothing is dereferenced.
TEST_F(FFJoinTest, RefusesWhatItCannotJoin) {
    auto stale = std::make_unique<TVIDadeva>();
    const std::string staleName = stale->InputName();
    stale.reset();
    TVIDadeva empty;
    TVIDadeva noStreams;
    ASSERT_EQ(noStreams.Add(JoinMedia().land), 0);
    noStreams.SetDisableAudio(true);
    noStreams.SetDisableVideo(true);
    struct Case {
        std::string name;
        const char* text;
    };
    const Case cases[] = {
        {"abc", "Could not parse VIDadeva: \"abc\""},
        {"12x", "Could not parse VIDadeva"},
        {"0", "Invalid VIDadeva"},
        {"18446744073709551615", "Invalid VIDadeva"},
        {staleName, "Invalid VIDadeva"},
        {empty.InputName(), "VIDadeva is empty."},
        {noStreams.InputName(), "no video/audio"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::LogCapture log;
        TDIZuzoziv d;
        EXPECT_FALSE(d.LoadFile(c.name, "-f ffjoin"));
        auto found = log.Find(c.text);
        ASSERT_FALSE(found.empty());
        EXPECT_EQ(found[0].level, AV_LOG_ERROR);
    }
    EXPECT_FALSE(noStreams.Locked());
}

// While an input reads the joiner it is locked: a second input, Add and the
// setters are refused; after the input's close all work again.
TEST_F(FFJoinTest, IsLockedWhileAnInputReadsIt) {
    TVIDadeva joiner;
    ASSERT_EQ(joiner.Add(JoinMedia().land), 0);
    EXPECT_THROW(joiner.SetPadColor("no such colour"), plat::Exception);
    joiner.SetPadColor("");
    EXPECT_EQ(joiner.PadColor(), "violet");
    {
        auto in = OpenJoined(joiner.InputName());
        ASSERT_TRUE(in);
        testsupport::LogCapture log;
        TDIZuzoziv second;
        EXPECT_FALSE(second.LoadFile(joiner.InputName(), "-f ffjoin"));
        EXPECT_TRUE(log.Contains("VIDadeva is locked."));
        EXPECT_EQ(joiner.Add(JoinMedia().portrait), -1);
        EXPECT_EQ(joiner.LastErrMsg(), "VIDadeva is locked.");
        EXPECT_THROW(joiner.SetDesireVideoWidth(10), plat::Exception);
        EXPECT_THROW(joiner.SetDisableAudio(true), plat::Exception);
        EXPECT_THROW(joiner.Remove(0), plat::Exception);
        EXPECT_THROW(joiner.Exchange(0, 0), plat::Exception);
        EXPECT_EQ(joiner.FileCount(), 1);
    }
    EXPECT_FALSE(joiner.Locked());
    EXPECT_EQ(joiner.Add(JoinMedia().portrait), 1);
    joiner.Exchange(0, 1);
    EXPECT_EQ(joiner.Files(0)->FileName(), JoinMedia().portrait);
    joiner.Remove(0);
    EXPECT_EQ(joiner.FileCount(), 1);
    EXPECT_EQ(joiner.Add("/no/such/file.mov"), -1);
    EXPECT_FALSE(joiner.LastErrMsg().empty());
    EXPECT_EQ(joiner.FileCount(), 1);
}

// A middle file that fails to decode is logged at error level, and the join
// goes on with the next file at its place in the time line.
TEST_F(FFJoinTest, LogsAFileThatFailsToDecode) {
    const Clips& m = JoinMedia();
    TVIDadeva joiner;
    ASSERT_EQ(joiner.Add(m.land), 0);
    // A codec option that only the opening of the decoders rejects.
    ASSERT_EQ(joiner.Add(m.portrait, "-skip_frame nonsense"), 1) << joiner.LastErrMsg();
    ASSERT_EQ(joiner.Add(m.land), 2);
    testsupport::LogCapture log;
    auto in = OpenJoined(joiner.InputName());
    ASSERT_TRUE(in);
    int last = 0;
    auto packets = ReadAllJoined(in->FileHandle(), &last);
    EXPECT_EQ(last, AVERROR_EOF);
    auto found = log.Find("decoding " + m.portrait + " failed");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].level, AV_LOG_ERROR);
    const int64_t third = FileDuration(m.land) + FileDuration(m.portrait);
    int pictures = 0, late = 0;
    for (const TJoined& p : packets)
        if (p.stream == 0) {
            ++pictures;
            if (p.pts >= third) ++late;
        }
    EXPECT_EQ(pictures, 20);
    EXPECT_EQ(late, 10);
}

// Seeking: into the middle of an earlier file (the files after it start
// again from their beginning), back to the start, and past the end.
TEST_F(FFJoinTest, SeeksAcrossTheFiles) {
    const Clips& m = JoinMedia();
    TVIDadeva joiner;
    ASSERT_EQ(joiner.Add(m.land), 0);
    ASSERT_EQ(joiner.Add(m.land), 1);
    ASSERT_EQ(joiner.Add(m.land), 2);
    const int64_t d = FileDuration(m.land);
    auto in = OpenJoined(joiner.InputName());
    ASSERT_TRUE(in);
    AVFormatContext* ic = in->FileHandle();
    ffh::PacketPtr pkt(ff::av_packet_alloc());
    auto nextPicture = [&]() -> int64_t {
        int ret;
        while ((ret = ReadJoined(ic, pkt.get())) >= 0) {
            const bool video = pkt->stream_index == 0;
            const int64_t pts = pkt->pts;
            ff::av_packet_unref(pkt.get());
            if (video) return pts;
        }
        return ret == AVERROR_EOF ? -1 : -2;
    };
    // Into the third file.
    int64_t pts;
    while ((pts = nextPicture()) >= 0 && pts < 2 * d) {
    }
    ASSERT_GE(pts, 2 * d);
    const int64_t target = d + d / 2;
    ASSERT_GE(ff::av_seek_frame(ic, -1, target, AVSEEK_FLAG_BACKWARD), 0);
    pts = nextPicture();
    EXPECT_GE(pts, d);
    EXPECT_LE(pts, target);
    // The rest of the second file, then the third from its start.
    int64_t prev = pts;
    while ((pts = nextPicture()) >= 0 && pts < 2 * d)
        prev = pts;
    EXPECT_GE(prev, 2 * d - 100000 - 1000);
    EXPECT_EQ(pts, 2 * d);

    ASSERT_GE(ff::av_seek_frame(ic, -1, 0, AVSEEK_FLAG_BACKWARD), 0);
    EXPECT_EQ(nextPicture(), 0);

    ASSERT_GE(ff::av_seek_frame(ic, -1, 3 * d + 1000000, 0), 0);
    EXPECT_EQ(nextPicture(), -1);

    testsupport::LogCapture log;
    EXPECT_LT(ff::av_seek_frame(ic, -1, 1000, AVSEEK_FLAG_BYTE), 0);
    EXPECT_LT(ff::av_seek_frame(ic, 0, 3, AVSEEK_FLAG_FRAME), 0);
    EXPECT_TRUE(log.Contains("VIDadeva doesn't support seeking in frames"));
    // Back from the end: the files are opened again.
    ASSERT_GE(ff::av_seek_frame(ic, -1, d / 2, AVSEEK_FLAG_BACKWARD), 0);
    pts = nextPicture();
    EXPECT_GE(pts, 0);
    EXPECT_LE(pts, d / 2);
}

// A joiner cannot be one of its own files: the add is refused with a clear
// text before anything of the join is read, so the join still starts with
// the first picture of its first file.
TEST_F(FFJoinTest, RefusesItselfAsOneOfItsFiles) {
    TVIDadeva joiner;
    ASSERT_EQ(joiner.Add(JoinMedia().land), 0);
    EXPECT_EQ(joiner.Add(joiner.InputName(), "-f ffjoin"), -1);
    EXPECT_EQ(joiner.LastErrMsg(), "VIDadeva cannot join itself.");
    EXPECT_EQ(joiner.FileCount(), 1);
    EXPECT_FALSE(joiner.Locked());
    auto in = OpenJoined(joiner.InputName());
    ASSERT_TRUE(in);
    int pictures = 0;
    int64_t first = -1;
    for (const TJoined& p : ReadAllJoined(in->FileHandle()))
        if (p.stream == 0 && pictures++ == 0) first = p.pts;
    EXPECT_EQ(pictures, 10);
    EXPECT_EQ(first, 0);
}

// A join that reaches itself through another joiner (an input of the first
// joiner left open in the second one across a Reset) fails that read; it
// never waits for itself.
TEST_F(FFJoinTest, AJoinThatReachesItselfFailsInsteadOfHanging) {
    TVIDadeva outer, inner;
    ASSERT_EQ(outer.Add(JoinMedia().land), 0);
    ASSERT_EQ(inner.Add(outer.InputName(), "-f ffjoin"), 0) << inner.LastErrMsg();
    EXPECT_TRUE(outer.Locked());
    outer.Reset(); // the inner joiner's input of it now only answers that
    ASSERT_EQ(outer.Add(JoinMedia().land), 0);
    ASSERT_EQ(outer.Add(inner.InputName(), "-f ffjoin"), 1) << outer.LastErrMsg();
    auto in = OpenJoined(outer.InputName());
    ASSERT_TRUE(in);
    AVFormatContext* ic = in->FileHandle();
    for (int pass = 0; pass < 2; pass++) {
        SCOPED_TRACE(pass);
        int last = 0;
        int pictures = 0;
        for (const TJoined& p : ReadAllJoined(ic, &last))
            pictures += p.stream == 0;
        EXPECT_EQ(last, AVERROR_EOF);
        EXPECT_EQ(pictures, 10);
        // Back to the start opens the inner joiner's input again, which
        // reads the outer joiner's old input.
        ASSERT_GE(ff::av_seek_frame(ic, -1, 0, AVSEEK_FLAG_BACKWARD), 0);
    }
    in.reset();
    EXPECT_FALSE(outer.Locked());
}

// Reset, or the joiner's end, while another thread reads the joined input:
// the files are never freed under a read, and the input then only answers
// that it has been reset. The reader keeps reading (back to the start at
// each end) until that answer comes.
TEST_F(FFJoinTest, ResetWhileAnotherThreadReads) {
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "reset");
        auto joiner = std::make_unique<TVIDadeva>();
        ASSERT_EQ(joiner->Add(JoinMedia().portrait), 0);
        ASSERT_EQ(joiner->Add(JoinMedia().rotated), 1);
        auto in = OpenJoined(joiner->InputName());
        ASSERT_TRUE(in);
        AVFormatContext* ic = in->FileHandle();
        testsupport::LogCapture log;
        std::atomic<int> packets{0};
        std::atomic<int> result{0};
        std::thread reader([&] {
            ffh::PacketPtr pkt(ff::av_packet_alloc());
            for (;;) {
                int ret = ReadJoined(ic, pkt.get());
                if (ret == AVERROR_EOF) {
                    if (ff::av_seek_frame(ic, -1, 0, AVSEEK_FLAG_BACKWARD) >= 0) continue;
                    ret = AVERROR(EIO);
                }
                if (ret < 0) {
                    result = ret;
                    return;
                }
                ff::av_packet_unref(pkt.get());
                ++packets;
            }
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (packets.load() < 5 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_GE(packets.load(), 5);
        if (destroy)
            joiner.reset();
        else
            joiner->Reset();
        reader.join();
        EXPECT_EQ(result.load(), AVERROR(EIO));
        EXPECT_TRUE(log.Contains("VIDadeva has been reset."));
        if (joiner) {
            EXPECT_FALSE(joiner->Locked());
            EXPECT_EQ(joiner->FileCount(), 0);
        }
        in.reset();
    }
}

} // namespace
