// Decoding through the engine's input side (the real ifile_open, demuxer
// thread and decoders on a job's scheduler, fake consumers) against the
// ffmpeg tool's framemd5 of the same input; subtitles; the decoder's error
// rate on broken input; audio time bases across sample-rate changes.
#include "tests/transcoder/InputSideHarness.h"
#include "tests/support/FFTestEnv.h"
#include "engine/FFUtils.h"
#include "platform/Bitmap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace inputside;
using namespace testsupport;

namespace {

class FFmpegDecTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(LoadFFmpeg()) << FFLoader().LastErrMsg(); }
};

struct TClip {
    const char* name;
    const char* args;
};

// Tiny clips: audio and video; B-frames; a gap of one second in the video
// timestamps; a transport stream (with its start offset and B-frames).
const TClip kClips[] = {
    {"dec_av.mkv", "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -f lavfi -i "
                   "sine=frequency=440:sample_rate=22050:duration=1 -c:v mpeg4 -c:a aac -shortest"},
    {"dec_bframes.mp4", "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -c:v mpeg4 -bf 2 -g 5"},
    {"dec_gap.mkv", "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -vf "
                    "\"setpts=if(lt(N\\,5)\\,N\\,N+10)/(10*TB)\" -fps_mode passthrough -c:v mpeg4"},
    {"dec_ts.ts", "-f lavfi -i testsrc=size=64x48:rate=25:duration=0.6 -f lavfi -i "
                  "sine=sample_rate=48000:duration=0.6 -c:v mpeg2video -bf 2 -c:a mp2 -shortest"},
};

// Every frame of every audio and video stream, checksum and timestamp, as
// the tool decodes them.
void ExpectSameAsTool(const std::string& file) {
    TInputRun run;
    ASSERT_EQ(run.Parse({"-i", file}), 0);
    TInputFile* f = run.File(0);
    std::vector<std::pair<int, TSink*>> decoded;
    for (int i = 0; i < f->nb_streams; i++) {
        const AVMediaType t = f->streams[i]->par->codec_type;
        if (t == AVMEDIA_TYPE_VIDEO || t == AVMEDIA_TYPE_AUDIO) decoded.emplace_back(i, run.Decode(0, i));
    }
    ASSERT_FALSE(decoded.empty());
    ASSERT_EQ(run.Run(), 0);

    for (auto& [index, sink] : decoded) {
        SCOPED_TRACE("stream " + std::to_string(index));
        const std::vector<TFrameRecord> got = sink->Frames();
        ASSERT_FALSE(got.empty());
        const TRefStream ref =
            ToolFrameMD5(file, index, sink->type == AVMEDIA_TYPE_AUDIO ? PcmCodecFor(got[0].format) : "");
        ASSERT_EQ(got.size(), ref.frames.size());
        ASSERT_GT(ref.tb.den, 0);
        // Video timestamps agree exactly. Audio ones follow the container's
        // timestamps in both, but the tool of this FFmpeg version places
        // them on the sample grid a little differently: within one tick of
        // the container's time base.
        const int64_t tolerance = sink->type == AVMEDIA_TYPE_AUDIO
                                      ? ff::av_rescale_q_rnd(1, f->streams[index]->st->time_base, ref.tb, AV_ROUND_UP)
                                      : 0;
        for (size_t k = 0; k < got.size(); k++) {
            SCOPED_TRACE("frame " + std::to_string(k));
            EXPECT_EQ(got[k].md5, ref.frames[k].md5);
            EXPECT_LE(std::llabs(ff::av_rescale_q(got[k].pts, got[k].tb, ref.tb) - ref.frames[k].pts), tolerance);
        }
        // The decoder's counters agree with what arrived.
        EXPECT_EQ(f->streams[index]->decoder->frames_decoded, got.size());
        EXPECT_EQ(f->streams[index]->decoder->decode_errors, 0u);
    }
}

TEST_F(FFmpegDecTest, DecodedFramesMatchTheToolsFrameChecksums) {
    for (const TClip& clip : kClips) {
        SCOPED_TRACE(clip.name);
        const std::string file = MakeFixture(clip.name, clip.args);
        ASSERT_FALSE(file.empty());
        ExpectSameAsTool(file);
    }
}

TEST_F(FFmpegDecTest, TimestampGapSurvivesDecoding) {
    const std::string file = MakeFixture(kClips[2].name, kClips[2].args);
    TInputRun run;
    ASSERT_EQ(run.Parse({"-i", file}), 0);
    TSink* v = run.Decode(0, 0);
    ASSERT_EQ(run.Run(), 0);
    const std::vector<TFrameRecord> got = v->Frames();
    ASSERT_EQ(got.size(), 10u);
    // Frames 0..4 at 0.0..0.4 s, then 1.5 s onwards: the gap is kept.
    EXPECT_EQ(ff::av_rescale_q(got[4].pts, got[4].tb, AVRational{1, 10}), 4);
    EXPECT_EQ(ff::av_rescale_q(got[5].pts, got[5].tb, AVRational{1, 10}), 15);
}

TEST_F(FFmpegDecTest, MatroskaWithSubtitleStream) {
    const std::string srt = FixtureDir() + "dec_sub.srt";
    {
        std::ofstream out(srt);
        out << "1\n00:00:00,100 --> 00:00:00,400\nHello input side\n\n"
               "2\n00:00:00,500 --> 00:00:00,900\nSecond cue\n\n";
    }
    const std::string file = MakeFixture("dec_sub.mkv", "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -i '" + srt +
                                                            "' -map 0:v -map 1:s -c:v mpeg4 -c:s srt");
    ASSERT_FALSE(file.empty());

    TInputRun run;
    ASSERT_EQ(run.Parse({"-i", file}), 0);
    ASSERT_EQ(run.File(0)->nb_streams, 2);
    ASSERT_EQ(run.File(0)->streams[1]->par->codec_type, AVMEDIA_TYPE_SUBTITLE);
    TSink* v = run.Decode(0, 0);
    TSink* s = run.Decode(0, 1);
    ASSERT_EQ(run.Run(), 0);

    const TRefStream ref = ToolFrameMD5(file, 0);
    const std::vector<TFrameRecord> frames = v->Frames();
    ASSERT_EQ(frames.size(), ref.frames.size());
    for (size_t k = 0; k < frames.size(); k++)
        EXPECT_EQ(frames[k].md5, ref.frames[k].md5) << k;

    const std::vector<TFrameRecord> subs = s->Frames();
    ASSERT_EQ(subs.size(), 2u);
    EXPECT_NE(subs[0].text.find("Hello input side"), std::string::npos) << subs[0].text;
    EXPECT_EQ(subs[0].sub_start_ms, 100);
    EXPECT_EQ(subs[0].sub_end_ms, 400);
    EXPECT_NE(subs[1].text.find("Second cue"), std::string::npos) << subs[1].text;
    EXPECT_EQ(subs[1].sub_start_ms, 500);
    EXPECT_EQ(subs[1].sub_end_ms, 900);
}

// Raw 16x16 grey video cut in the middle of its third frame: two frames
// decode, the cut one is a decode error. The error rate (1/3) passes the
// default maximum and fails a lower one.
TEST_F(FFmpegDecTest, TruncatedInputIsJudgedByTheErrorRate) {
    const std::string dir = MakeTempDir("dec_trunc");
    const std::string raw = dir + "cut.gray";
    {
        std::ofstream out(raw, std::ios::binary);
        std::vector<char> bytes(256 * 2 + 100);
        for (size_t i = 0; i < bytes.size(); i++)
            bytes[i] = char(i * 7);
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }
    struct {
        const char* max_rate;
        int expected;
    } cases[] = {{nullptr, 0}, {"0.2", FFMPEG_ERROR_RATE_EXCEEDED}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.max_rate ? c.max_rate : "default");
        TInputRun run;
        std::vector<std::string> args;
        if (c.max_rate) args = {"-max_error_rate", c.max_rate};
        for (const char* a : {"-f", "rawvideo", "-pix_fmt", "gray", "-s", "16x16", "-r", "10", "-i"})
            args.push_back(a);
        args.push_back(raw);
        ASSERT_EQ(run.Parse(args), 0);
        TSink* v = run.Decode(0, 0, false);
        EXPECT_EQ(run.Run(), c.expected);
        EXPECT_EQ(v->Frames().size(), 2u);
        EXPECT_EQ(run.File(0)->streams[0]->decoder->decode_errors, 1u);
    }
}

// A transport stream cut short and overwritten with garbage in the middle
// still runs to its end.
TEST_F(FFmpegDecTest, CorruptTransportStreamEndsWithoutCrash) {
    const std::string good = MakeFixture(kClips[3].name, kClips[3].args);
    const std::string dir = MakeTempDir("dec_corrupt");
    const std::string bad = dir + "bad.ts";
    {
        std::ifstream in(good, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_GT(bytes.size(), 8000u);
        bytes.resize(bytes.size() * 2 / 3);
        for (size_t i = bytes.size() / 3; i < bytes.size() / 3 + 1500; i++)
            bytes[i] = char(0x5a ^ (i * 13));
        std::ofstream out(bad, std::ios::binary);
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }
    TInputRun run;
    ASSERT_EQ(run.Parse({"-i", bad}), 0);
    std::vector<TSink*> sinks;
    for (int i = 0; i < run.File(0)->nb_streams; i++)
        sinks.push_back(run.Decode(0, i));
    const int ret = run.Run();
    EXPECT_TRUE(ret == 0 || ret == FFMPEG_ERROR_RATE_EXCEEDED) << ret;
    EXPECT_FALSE(sinks[0]->Frames().empty());
}

// The input hooks: the frame hook sees each decoded picture (numbered from
// 1) before the bitmap handler paints it; what goes downstream is the painted
// picture, each frame with a picture of its own, even while the consumers
// still hold earlier frames.
TEST_F(FFmpegDecTest, InputHooksPaintEveryFrameIntoItsOwnPicture) {
    const std::string file = MakeFixture(kClips[1].name, kClips[1].args);
    const TRefStream ref = ToolFrameMD5(file, 0);
    TInputRun run;
    std::vector<int> frame_numbers;
    std::vector<std::string> hooked_md5;
    run.job->OnInputFrameHook = [&](TObject*, TAVPicture* pic, int pix_fmt, int number, int w, int h, int64_t) {
        AVFrame f{};
        f.format = pix_fmt;
        f.width = w;
        f.height = h;
        for (int i = 0; i < 4; i++) {
            f.data[i] = pic->data[i];
            f.linesize[i] = pic->linesize[i];
        }
        frame_numbers.push_back(number);
        hooked_md5.push_back(FrameMD5(&f, AVMEDIA_TYPE_VIDEO));
    };
    run.job->OnInputVideoHook = [&](TObject*, plat::TBitmap* bmp, int number, int64_t, bool& update, bool&) {
        for (int r = 0; r < bmp->Height(); r++)
            std::memset(bmp->ScanLine(r), (number * 23) & 0xff, size_t(bmp->RowStride()));
        update = true;
    };
    ASSERT_EQ(run.Parse({"-i", file}), 0);
    TSink* v = run.Decode(0, 0);
    ASSERT_EQ(run.Run(), 0);

    const std::vector<TFrameRecord> frames = v->Frames();
    ASSERT_EQ(frames.size(), ref.frames.size());
    ASSERT_EQ(frame_numbers.size(), frames.size());
    for (size_t k = 0; k < frames.size(); k++) {
        EXPECT_EQ(frame_numbers[k], int(k) + 1);
        EXPECT_EQ(hooked_md5[k], ref.frames[k].md5) << "the frame hook sees the decoded picture";
        EXPECT_NE(frames[k].md5, ref.frames[k].md5) << "downstream gets the painted picture";
        for (size_t j = 0; j < k; j++)
            EXPECT_NE(frames[k].md5, frames[j].md5) << k << " vs " << j;
    }
}

TEST_F(FFmpegDecTest, AudioTimeBaseFollowsSampleRateChanges) {
    bool inexact = true;
    // From the initial 1/1: the first rate itself.
    AVRational tb = audio_samplerate_update_tb({1, 1}, 44100, {1, 44100}, &inexact);
    EXPECT_EQ(tb.den, 44100);
    EXPECT_FALSE(inexact);
    // 44100 -> 48000: a base in which both rates are exact.
    tb = audio_samplerate_update_tb(tb, 48000, {1, 48000}, &inexact);
    EXPECT_EQ(tb.num, 1);
    EXPECT_EQ(tb.den, 7056000);
    EXPECT_FALSE(inexact);
    // A finer frame time base that the new one divides is kept.
    tb = audio_samplerate_update_tb({1, 1}, 48000, {1, 96000}, &inexact);
    EXPECT_EQ(tb.den, 96000);
    // Rates whose common base does not fit fall back to 1/28224000.
    tb = audio_samplerate_update_tb({1, 2147483}, 44101, {1, 44101}, &inexact);
    EXPECT_TRUE(inexact);
    EXPECT_EQ(tb.den, 28224000);
}

TEST_F(FFmpegDecTest, ErrorRate) {
    EXPECT_EQ(dec_error_rate(0, 0), 0.0);
    EXPECT_DOUBLE_EQ(dec_error_rate(3, 1), 0.25);
    EXPECT_DOUBLE_EQ(dec_error_rate(0, 2), 1.0);
}

} // namespace
