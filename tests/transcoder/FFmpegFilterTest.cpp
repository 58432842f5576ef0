// Filter graphs through the scheduler: real decoded frames from fake
// decoder nodes go through the graph's thread into fake encoder nodes, and
// the results are compared with what the ffmpeg tool makes of the same
// input.
#include "transcoder/FFEncode.h"
#include "engine/FFLoad.h"
#include "transcoder/FFmpegFilter.h"
#include "engine/ThreadQueue.h"
#include "tests/support/FFTestEnv.h"
#include "tests/support/FrameNodes.h"
#include "tests/support/MediaFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

// The prefix keeps these clips apart from the dec_ and demux_ fixtures of the other tests.
std::string Fixture(const std::string& name, const std::string& args) {
    return MakeFixture("filter_" + name, args);
}

// 64x48, 10 frames at 10 fps, lossless.
std::string SourceClip() {
    // Raw video loses nothing in coding, so the tool and the rig start from identical pictures and
    // a differing checksum points to the filtering.
    return Fixture("src.nut", "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -c:v rawvideo -pix_fmt yuv420p");
}

// Takes the last column of framemd5 lines. The fields are separated by a comma and a space, hence
// the + 2: "0, 3, 3, 1, 4608, abc" gives "abc".
std::vector<std::string> Md5Column(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& l : lines)
        out.push_back(l.substr(l.rfind(',') + 2));
    return out;
}

// Keeps the order of the frames, so comparing two such lists also checks their number and
// sequence.
std::vector<std::string> Md5s(const std::vector<ffh::FramePtr>& frames) {
    std::vector<std::string> out;
    for (const auto& f : frames)
        out.push_back(FrameMD5(f.get()));
    return out;
}

// A job, a scheduler with fake nodes and one complex graph bound to them.
// The rig is destroyed (threads joined) before the job frees the graph.
class GraphRig {
public:
    // Declared first and therefore destroyed last, after the rig and the output streams.
    TFFmpeg job;
    std::unique_ptr<FrameRig> rig = std::make_unique<FrameRig>();
    // Belongs to the job. It is null until Create has run, so inputs and outputs can be bound only
    // after that.
    TFilterGraph* fg = nullptr;
    // The filter outputs are bound to plain pointers, so these objects have to live for as long as
    // the scheduler may run.
    std::vector<std::unique_ptr<TOutputStream>> streams;

    // Without the reset, members would go in reverse order and streams would be freed ahead of the
    // rig. Resetting the rig first joins the threads while the bound output streams still exist.
    ~GraphRig() { rig.reset(); }

    int Create(const char* desc) {
        // Graphs without FFmpeg's own slice threads: ThreadSanitizer cannot
        // see how the uninstrumented library hands buffers between them.
        job.Ffilter_complex_nbthreads = 1;
        // The description is copied with FFmpeg's allocator and not freed here: the copy is handed
        // over to fg_create.
        const int ret = fg_create(job, nullptr, ff::av_strdup(desc), rig->graph.sch);
        // Picks the newest graph of the job. This happens even when ret is an error, so callers
        // have to check the result before they use fg.
        if (job.Fnb_filtergraphs) fg = job.Ffiltergraphs[job.Fnb_filtergraphs - 1];
        return ret;
    }

    // Binds input i to a source of these frames, as the demuxer would
    // (flags, the stream's display matrix, the fallback parameters).
    FrameSource& BindInput(int i, std::vector<ffh::FramePtr> frames, int flags = IFILTER_FLAG_REINIT,
                           const DecodedStream* st = nullptr) {
        TInputFilterPriv* ifp = ifp_from_ifilter(fg->inputs[i]);
        // The source delivers the same media type as the filter input takes, so no conversion
        // between types comes into play.
        ifp->type_src = ifp->type;
        ifp->opts.name = reinterpret_cast<uint8_t*>(ff::av_strdup(("in" + std::to_string(i)).c_str()));
        ifp->opts.flags = flags;
        // AV_NOPTS_VALUE means that there is no trimming; 0 would be a real start time.
        ifp->opts.trim_start_us = AV_NOPTS_VALUE;
        ifp->opts.fallback = ff::av_frame_alloc();
        if (!frames.empty()) {
            // av_frame_copy_props leaves out format, width and height, so these are copied by hand
            // below. No picture data is needed: the fallback only describes the input.
            ff::av_frame_copy_props(ifp->opts.fallback, frames[0].get());
            ifp->opts.fallback->format = frames[0]->format;
            ifp->opts.fallback->width = frames[0]->width;
            ifp->opts.fallback->height = frames[0]->height;
        }
        // Without a matrix the presence flag is left alone, and the graph has nothing to rotate
        // by.
        if (st && st->has_matrix) {
            std::memcpy(ifp->stream_matrix, st->matrix, sizeof ifp->stream_matrix);
            ifp->stream_matrix_present = 1;
        }
        // The frames are moved away only now, because the fallback above still reads frames[0].
        FrameSource& src = rig->AddSource(std::move(frames));
        // SCH_DEC_OUT makes the source look like a decoder's output to the graph. The check is an
        // EXPECT because ASSERT can't be used in a function that returns a value.
        EXPECT_GE(ifilter_bind_source(ifp, SCH_DEC_OUT(src.idx, 0)), 0);
        return src;
    }

    // By default frames pass with their own timestamps and no frame rate is set; {0, 0} stands for
    // "not given". Tests of constant frame rate pass both arguments.
    FrameSink& BindOutput(int i, int vsync = VSYNC_PASSTHROUGH, AVRational frame_rate = {0, 0}) {
        FrameSink& sink = rig->AddSink();
        auto ost = std::make_unique<TOutputStream>();
        ost->type_ = fg->outputs[i]->type_;
        ost->frame_rate = frame_rate;
        TOutputFilterOptions opts;
        const std::string name = "#0:" + std::to_string(i);
        // Only a pointer into the local string, so name has to stay alive until the bind call
        // below has returned.
        opts.name = name.c_str();
        opts.trim_start_us = AV_NOPTS_VALUE;
        opts.vsync_method = vsync;
        EXPECT_GE(ofilter_bind_ost(job, fg->outputs[i], ost.get(), sink.idx, &opts), 0);
        // Moving the unique_ptr does not move the stream itself, so the pointer given to
        // ofilter_bind_ost stays valid.
        streams.push_back(std::move(ost));
        return sink;
    }

    // Runs the scheduler to its end; the merged result of all threads.
    int Run() {
        // If starting fails, that error is returned at once, without waiting for an end that would
        // not come.
        int ret = rig->graph.Start();
        if (ret < 0) return ret;
        // The wait has a limit, so a graph that hangs fails the test instead of blocking it. Stop
        // is called either way, and its result is what the tests check.
        EXPECT_TRUE(rig->graph.WaitEnd(60000));
        return rig->graph.Stop();
    }

    TOutputFilterPriv* Output(int i) { return ofp_from_ofilter(fg->outputs[i]); }
};

// As in the other test classes, a failed load is fatal in SetUp and keeps the test body from
// running.
class FilterGraphTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(LoadFFmpeg()) << FFLoader().LastErrMsg(); }
};

// --- Checksums against the tool --------------------------------------------------

TEST_F(FilterGraphTest, ScaleAndCropGiveTheToolsFrames) {
    const std::string clip = SourceClip();
    // The scaler flags are written out so that both sides use the same algorithm and no default
    // can make a difference. The last graph chains two filters.
    const char* graphs[] = {"scale=40:30:flags=bicubic", "crop=32:24:8:4", "scale=80:60:flags=bicubic,crop=16:16"};
    for (const char* desc : graphs) {
        SCOPED_TRACE(desc);
        const auto expected = Md5Column(ToolFrameMD5("-i " + clip + " -vf " + desc));
        // Fixing the count first means that two empty lists can't pass as equal.
        ASSERT_EQ(expected.size(), 10u);

        GraphRig g;
        ASSERT_EQ(g.Create(desc), 0);
        g.BindInput(0, std::move(DecodeFile(clip, AVMEDIA_TYPE_VIDEO).frames));
        FrameSink& sink = g.BindOutput(0);
        ASSERT_EQ(g.Run(), 0);
        // The sink must have received the end of the stream as well as the frames.
        EXPECT_TRUE(sink.eof.load());
        EXPECT_EQ(Md5s(sink.Frames()), expected);
    }
}

TEST_F(FilterGraphTest, AutorotateTurnsARotatedClip) {
    const std::string plain =
        Fixture("plain.mp4", "-f lavfi -i testsrc=size=64x48:rate=5:duration=1 -c:v mpeg4 -q:v 2");
    for (int rotate : {90, 180, 270}) {
        SCOPED_TRACE(rotate);
        // -c copy leaves the coded pictures at 64x48 and changes only the rotation stored with the
        // stream, so any turning has to happen at decoding time.
        const std::string rot = Fixture("rot" + std::to_string(rotate) + ".mp4",
                                        "-i " + plain + " -c copy -metadata:s:v:0 rotate=" + std::to_string(rotate));
        // The tool rotates by default, so no option is needed to get the turned pictures.
        const auto expected = Md5Column(ToolFrameMD5("-i " + rot));
        ASSERT_EQ(expected.size(), 5u);

        DecodedStream st = DecodeFile(rot, AVMEDIA_TYPE_VIDEO);
        ASSERT_TRUE(st.has_matrix);
        GraphRig g;
        // The null filter changes nothing, so the rotation can come only from the autorotate flag
        // and the matrix.
        ASSERT_EQ(g.Create("null"), 0);
        // Moving the frames out leaves has_matrix and matrix in st intact, and those are all that
        // BindInput reads from it.
        g.BindInput(0, std::move(st.frames), IFILTER_FLAG_AUTOROTATE | IFILTER_FLAG_REINIT, &st);
        FrameSink& sink = g.BindOutput(0);
        ASSERT_EQ(g.Run(), 0);
        const auto frames = sink.Frames();
        ASSERT_EQ(frames.size(), 5u);
        // A quarter turn swaps the sides, 64x48 becoming 48x64; a half turn keeps the width of 64.
        EXPECT_EQ(frames[0]->width, rotate == 180 ? 64 : 48);
        EXPECT_EQ(Md5s(frames), expected);
    }
}

TEST_F(FilterGraphTest, SizeChangeReconfiguresWithoutWrongFrames) {
    const std::string a = SourceClip();
    // Half a second at 10 fps gives five frames, so the joined input has 10 + 5 = 15.
    const std::string b =
        Fixture("src80.nut", "-f lavfi -i testsrc=size=80x60:rate=10:duration=0.5 -c:v rawvideo -pix_fmt yuv420p");
    const char* desc = "scale=32:24:flags=bicubic";
    // The tool filters each clip in a run of its own, and the lists are joined. The engine has to
    // get the same pictures from one run, as if it had started with a new graph at the size
    // change.
    auto expected = Md5Column(ToolFrameMD5("-i " + a + " -vf " + desc));
    for (const std::string& m : Md5Column(ToolFrameMD5("-i " + b + " -vf " + desc)))
        expected.push_back(m);
    ASSERT_EQ(expected.size(), 15u);

    std::vector<ffh::FramePtr> frames = std::move(DecodeFile(a, AVMEDIA_TYPE_VIDEO).frames);
    ASSERT_EQ(frames.size(), 10u);
    // The distance between two frames in ticks of the clip's time base. The same step is used for
    // the second clip, which has the same container and frame rate.
    const int64_t step = frames[1]->pts - frames[0]->pts;
    // The loop binds to a member of the temporary, which keeps the whole DecodedStream alive until
    // the loop ends, so moving frames out of it is fine.
    for (auto& f : DecodeFile(b, AVMEDIA_TYPE_VIDEO).frames) {
        f->pts += 10 * step; // continues the first clip
        frames.push_back(std::move(f));
    }
    LogCapture log;
    GraphRig g;
    ASSERT_EQ(g.Create(desc), 0);
    g.BindInput(0, std::move(frames));
    FrameSink& sink = g.BindOutput(0);
    ASSERT_EQ(g.Run(), 0);
    const auto out = sink.Frames();
    EXPECT_EQ(Md5s(out), expected);
    std::vector<int64_t> pts;
    for (const auto& f : out)
        pts.push_back(f->pts);
    std::vector<int64_t> expected_pts;
    // Evenly spaced from 0 to 14 * step: no timestamp may be lost, repeated or shifted where the
    // graph is rebuilt.
    for (int i = 0; i < 15; i++)
        expected_pts.push_back(i * step);
    EXPECT_EQ(pts, expected_pts);
    // Exactly one rebuild: more would mean that frames of an unchanged size also trigger it.
    EXPECT_EQ(log.Find("Reconfiguring filter graph because video parameters changed to yuv420p").size(), 1u);
    EXPECT_TRUE(log.Contains("80x60"));
}

// --- Frame-rate conversion ------------------------------------------------------------

// The dup_frames / drop_frames of the tool's last progress block.
std::pair<int64_t, int64_t> ToolDupDrop(const std::string& args) {
    const std::string dir = MakeTempDir("progress");
    const std::string prog = dir + "p.txt";
    std::string log;
    EXPECT_EQ(RunCommand("ffmpeg -nostdin -v error -y " + args + " -progress " + prog + " -f null -", &log), 0) << log;
    // Stays at -1 if the tool never prints the counter, which can't be mistaken for a real count
    // of 0.
    int64_t dup = -1, drop = -1;
    std::ifstream in(prog);
    std::string line;
    while (std::getline(in, line)) {
        // A long long to match %lld, since int64_t may be a different type on some platforms.
        long long v;
        if (std::sscanf(line.c_str(), "dup_frames=%lld", &v) == 1) dup = v;
        if (std::sscanf(line.c_str(), "drop_frames=%lld", &v) == 1) drop = v;
    }
    // The file goes first, because std::remove deletes a folder only when it is empty.
    std::remove(prog.c_str());
    std::remove(dir.c_str());
    return {dup, drop};
}

TEST_F(FilterGraphTest, CfrOfVfrInputDuplicatesAndDropsAsTheTool) {
    // 10 frames at 50 fps, 10 at 12.5 fps, 20 at 25 fps, 1 ms off the
    // output's slots (the 5.1 tool nudges even exact slot times off the
    // midpoints, the engine only the others).
    const std::string vfr =
        Fixture("vfr.mkv", "-f lavfi -i \"testsrc=size=64x48:rate=25:duration=1.6,settb=1/1000,"
                           "setpts='(0.001+if(lt(N,10),N*0.02,if(lt(N,20),0.2+(N-10)*0.08,1.0+(N-20)*0.04)))/TB'\" "
                           "-fps_mode passthrough -enc_time_base 1:1000 -c:v ffv1");
    // The same arguments serve the checksums and the counters, so both describe the same
    // conversion.
    const std::string args = "-i " + vfr + " -fps_mode cfr -r 25";
    const auto lines = ToolFrameMD5(args);
    const auto [dup, drop] = ToolDupDrop(args);
    ASSERT_FALSE(lines.empty());
    // Both counts must be above zero, or the clip would not exercise both paths. The 50 fps part
    // has two frames for each output slot and the 12.5 fps part has one for every two slots.
    ASSERT_GT(dup, 0);
    ASSERT_GT(drop, 0);

    DecodedStream st = DecodeFile(vfr, AVMEDIA_TYPE_VIDEO);
    GraphRig g;
    ASSERT_EQ(g.Create("null"), 0);
    g.BindInput(0, std::move(st.frames));
    FrameSink& sink = g.BindOutput(0, VSYNC_CFR, {25, 1});
    ASSERT_EQ(g.Run(), 0);
    const auto out = sink.Frames();
    std::vector<int64_t> pts;
    for (const auto& f : out) {
        pts.push_back(f->pts);
        // With a time base of 1/25 a timestamp is simply the number of the output slot, which can
        // be compared with the tool's column directly.
        EXPECT_EQ(av_cmp_q(f->time_base, AVRational{1, 25}), 0);
    }
    EXPECT_EQ(pts, FrameMD5Pts(lines));
    EXPECT_EQ(Md5s(out), Md5Column(lines));
    // Matching pictures alone would not show wrong statistics, so the counters are compared with
    // the tool's as well.
    EXPECT_EQ(g.Output(0)->nb_frames_dup.load(), dup);
    EXPECT_EQ(g.Output(0)->nb_frames_drop.load(), drop);
}

TEST_F(FilterGraphTest, LongGapDoesNotLoseTheRestOfACfrOutput) {
    // 25 frames, then a jump of 15 s, then 25 more.
    const std::string gap =
        Fixture("gap.mkv", "-f lavfi -i \"testsrc=size=32x24:rate=25:d=2,"
                           "setpts='if(gte(N,25),PTS+15/TB,PTS)'\" -fps_mode passthrough -c:v ffv1");
    LogCapture log;
    GraphRig g;
    ASSERT_EQ(g.Create("null"), 0);
    g.BindInput(0, std::move(DecodeFile(gap, AVMEDIA_TYPE_VIDEO).frames));
    FrameSink& sink = g.BindOutput(0, VSYNC_CFR, {25, 1});
    ASSERT_EQ(g.Run(), 0);

    // The frame after the gap would need 376 emissions: it is dropped, and
    // the output goes on from its place.
    std::vector<int64_t> expected;
    // Frame 25 moves from 1 s to 16 s, which is slot 16 x 25 = 400. Slots 25 to 399 stay empty,
    // and they are the 375 in the log message.
    for (int i = 0; i < 25; i++)
        expected.push_back(i);
    for (int i = 400; i < 425; i++)
        expected.push_back(i);
    std::vector<int64_t> pts;
    for (const auto& f : sink.Frames())
        pts.push_back(f->pts);
    EXPECT_EQ(pts, expected);
    // The message must appear once only. If the output still waited at slot 25 after the skip, the
    // next frames would each face the same gap and be refused too.
    EXPECT_EQ(log.Find("375 frame duplication too large, skipping").size(), 1u);
    EXPECT_EQ(g.Output(0)->nb_frames_drop.load(), 1);
}

TEST_F(FilterGraphTest, ExactTimestampsAreNudgedOffMidpoints) {
    struct Case {
        int64_t pts;
        AVRational tb;
        // The result before rounding. 5 ticks of 1/2 are 2.5 in a 1/1 base; the nudge adds
        // 1/131072 away from zero, and for -5 it is subtracted.
        double exact;
        int64_t rounded;
    } cases[] = {
        {5, {1, 2}, 2.5 + 1.0 / 131072, 3}, // 2.5 output units
        {-5, {1, 2}, -2.5 - 1.0 / 131072, -3},
        {4, {1, 2}, 2.0, 2}, // integers stay as they are
    };
    for (const Case& c : cases) {
        ffh::FramePtr f(ff::av_frame_alloc());
        f->pts = c.pts;
        f->time_base = c.tb;
        const double exact = adjust_frame_pts_to_encoder_tb(nullptr, nullptr, f.get(), {1, 1}, 0);
        EXPECT_DOUBLE_EQ(exact, c.exact) << c.pts;
        // llrint rounds halves to the even number by default, so a bare 2.5 would give 2 and -2.5
        // would give -2. The nudge turns them into 3 and -3.
        EXPECT_EQ(std::llrint(exact), c.rounded) << c.pts;
    }
}

// --- Audio ---------------------------------------------------------------------------------

TEST_F(FilterGraphTest, AudioOutputTakesTheWantedFormatWithContinuousTimestamps) {
    const std::string sine =
        Fixture("sine.nut", "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.5 -c:a pcm_s16le");
    // The tool's sample count at 24 kHz.
    const std::string dir = MakeTempDir("filteraudio");
    std::string log;
    ASSERT_EQ(RunCommand("ffmpeg -nostdin -v error -y -i " + sine + " -ar 24000 -f s16le " + dir + "a.raw", &log), 0)
        << log;
    std::ifstream raw(dir + "a.raw", std::ios::binary | std::ios::ate);
    // The file is opened at its end, so tellg is its size. A mono 16-bit sample takes two bytes:
    // 24000 bytes would be 12000 samples, half a second at 24 kHz.
    const int64_t tool_samples = static_cast<int64_t>(raw.tellg()) / 2;
    raw.close();
    std::remove((dir + "a.raw").c_str());
    std::remove(dir.c_str());

    GraphRig g;
    ASSERT_EQ(g.Create("anull"), 0);
    g.BindInput(0, std::move(DecodeFile(sine, AVMEDIA_TYPE_AUDIO).frames));
    // Bound by hand, since BindOutput has no way to ask for a sample format and rate.
    FrameSink& sink = g.rig->AddSink();
    // Declared after g and so destroyed before it, which works because Run has stopped the
    // scheduler by then.
    TOutputStream ost;
    ost.type_ = AVMEDIA_TYPE_AUDIO;
    TOutputFilterOptions opts;
    opts.name = "#0:0";
    opts.trim_start_us = AV_NOPTS_VALUE;
    opts.format = AV_SAMPLE_FMT_S16;
    opts.sample_rate = 24000;
    ASSERT_EQ(ofilter_bind_ost(g.job, g.fg->outputs[0], &ost, sink.idx, &opts), 0);
    ASSERT_EQ(g.Run(), 0);

    // The running total of samples. One tick of the 1/24000 time base is one sample, so each frame
    // has to start exactly where the previous ones end, and the first at 0.
    int64_t next = 0;
    const auto frames = sink.Frames();
    ASSERT_FALSE(frames.empty());
    for (const auto& f : frames) {
        EXPECT_EQ(f->format, AV_SAMPLE_FMT_S16);
        EXPECT_EQ(f->sample_rate, 24000);
        EXPECT_EQ(av_cmp_q(f->time_base, AVRational{1, 24000}), 0);
        EXPECT_EQ(f->pts, next);
        EXPECT_EQ(frame_duration(f.get()), f->nb_samples);
        next += f->nb_samples;
    }
    // The tool's count is the reference, so samples left in the resampler at the end must be
    // flushed and not lost.
    EXPECT_EQ(next, tool_samples);
}

// --- Complex graphs, sources and commands ----------------------------------------------

TEST_F(FilterGraphTest, ComplexGraphWithTwoInputsAndTwoOutputsRuns) {
    const std::string clip = SourceClip();
    // The tool needs only one output here: split passes the same stacked picture to both sinks, so
    // one list serves for both.
    const auto expected = Md5Column(ToolFrameMD5("-i " + clip + " -i " + clip + " -filter_complex '[0:v][1:v]hstack'"));
    ASSERT_EQ(expected.size(), 10u);

    GraphRig g;
    // The labels only name the pads. BindInput and BindOutput go by index, so a and b need not
    // refer to a file or stream.
    ASSERT_EQ(g.Create("[a][b]hstack,split[o0][o1]"), 0);
    // The counts are asserted before binding, which indexes the inputs and outputs arrays without
    // a check of its own.
    ASSERT_EQ(g.fg->nb_inputs, 2);
    ASSERT_EQ(g.fg->nb_outputs, 2);
    g.BindInput(0, std::move(DecodeFile(clip, AVMEDIA_TYPE_VIDEO).frames));
    g.BindInput(1, std::move(DecodeFile(clip, AVMEDIA_TYPE_VIDEO).frames));
    FrameSink& s0 = g.BindOutput(0);
    // s0 is still used after this second sink is added, so the rig has to keep its sinks at fixed
    // addresses.
    FrameSink& s1 = g.BindOutput(1);
    ASSERT_EQ(g.Run(), 0);
    EXPECT_EQ(Md5s(s0.Frames()), expected);
    EXPECT_EQ(Md5s(s1.Frames()), expected);
    EXPECT_TRUE(s0.eof.load());
    EXPECT_TRUE(s1.eof.load());
}

TEST_F(FilterGraphTest, SourceGraphRunsItsOwnSources) {
    GraphRig g;
    ASSERT_EQ(g.Create("testsrc=size=32x24:rate=10:duration=1"), 0);
    // With no inputs, no arriving frame can drive the graph: its thread has to pull from testsrc
    // by itself and stop after ten frames.
    ASSERT_EQ(g.fg->nb_inputs, 0);
    FrameSink& sink = g.BindOutput(0);
    ASSERT_EQ(g.Run(), 0);
    const auto frames = sink.Frames();
    ASSERT_EQ(frames.size(), 10u);
    // Timestamps count in units of 1/10 s, so the tenth frame has 9.
    EXPECT_EQ(frames[9]->pts, 9);
    EXPECT_EQ(frames[0]->width, 32);
}

// True when both chroma planes of a yuv420p frame are flat grey.
bool Desaturated(const AVFrame* f) {
    // Planes 1 and 2 hold the colour at half the width and height, and 128 is their neutral value.
    // Rows are addressed through linesize since they may be padded. One differing sample is enough
    // for false.
    for (int p = 1; p <= 2; p++)
        for (int y = 0; y < f->height / 2; y++)
            for (int x = 0; x < f->width / 2; x++)
                if (f->data[p][y * f->linesize[p] + x] != 128) return false;
    return true;
}

TEST_F(FilterGraphTest, FilterCommandReachesTheGraphAtItsTime) {
    const std::string clip = SourceClip();
    // In the first case 0.5 s at 10 fps is frame 5, although the command is sent before frame 3. A
    // negative time means at once, so there the effect starts with frame 3.
    struct Case {
        double time;
        int all_filters;
        int first_grey; // first frame the command affects
    } cases[] = {{0.5, 1, 5}, {-1, 0, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        LogCapture log;
        GraphRig g;
        // Without options hue leaves the colours as they are, so grey frames can come only from
        // the command, which sets the saturation s to 0.
        ASSERT_EQ(g.Create("hue"), 0);
        FrameSource& src = g.BindInput(0, std::move(DecodeFile(clip, AVMEDIA_TYPE_VIDEO).frames));
        FrameSink& sink = g.BindOutput(0);
        // The command goes out once the graph has passed frame 0 (a graph
        // that is not configured yet ignores commands), before frame 3.
        int sent_before = -1;
        // Called before frame i is sent, so the command goes out while frame 3 is still held back.
        src.before_send = [&](int i) {
            if (i != 3) return;
            // A failed ASSERT leaves only this lambda. sent_before then stays -1, and the check
            // after Run ends the test.
            ASSERT_TRUE(WaitUntil([&] { return sink.received.load() >= 1; }));
            fg_send_command(g.fg, c.time, "hue", "s", "0", c.all_filters);
            sent_before = i;
        };
        ASSERT_EQ(g.Run(), 0);
        ASSERT_EQ(sent_before, 3);
        const auto frames = sink.Frames();
        ASSERT_EQ(frames.size(), 10u);
        for (int i = 0; i < 10; i++)
            EXPECT_EQ(Desaturated(frames[i].get()), i >= c.first_grey) << i;
        // A command sent at once is answered in the log.
        EXPECT_EQ(log.Contains("Command reply for stream 0: ret:0"), c.time < 0);
    }
}

// --- Descriptions ------------------------------------------------------------------------

TEST_F(FilterGraphTest, OptionValuesLoadFromFiles) {
    const std::string dir = MakeTempDir("filteropts");
    const std::string file = dir + "w.txt";
    { std::ofstream(file) << "32"; }
    // A slash before an option's name means that its value is read from the file named there.
    // Descriptions without one must come back unchanged.
    struct Case {
        std::string desc;
        std::string expected; // "" = an error
        std::string message;
    } cases[] = {
        {"scale=/w=" + file + ":h=24", "scale='w='\\''32'\\'':h=24'", ""},
        {"[in]scale=/w=" + file + ":h=24[out]", "[in]scale='w='\\''32'\\'':h=24'[out]", ""},
        {"null,crop=w=10", "null,crop=w=10", ""},
        {"scale=/w=" + dir + "missing", "", "Error loading value for option \"w\" from file"},
        {"scale=/nosuch=" + file, "", "Error applying option \"nosuch\" to filter \"scale\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        // One capture per case, so the error text has to come from this very description.
        LogCapture log;
        std::string out;
        const int ret = graph_load_file_options(c.desc.c_str(), &out, nullptr);
        if (c.expected.empty()) {
            EXPECT_LT(ret, 0);
            EXPECT_TRUE(log.Contains(c.message));
            continue;
        }
        ASSERT_EQ(ret, 0);
        // Only the leading part is compared. The loaded 32 is quoted as a value, and then the
        // whole argument is quoted again, which turns each inner quote into '\''.
        EXPECT_EQ(out.substr(0, c.expected.size()), c.expected);
        // The result parses, with the loaded value in place.
        ffh::FilterGraphPtr graph(ff::avfilter_graph_alloc());
        AVFilterInOut *in = nullptr, *outs = nullptr;
        // Parsing undoes both levels of quoting. The pads left open come back in two lists that
        // the caller has to free.
        ASSERT_GE(ff::avfilter_graph_parse2(graph.get(), out.c_str(), &in, &outs), 0) << out;
        ff::avfilter_inout_free(&in);
        ff::avfilter_inout_free(&outs);
    }
    std::remove(file.c_str());
    std::remove(dir.c_str());
}

TEST_F(FilterGraphTest, BadGraphsAreRefused) {
    {
        LogCapture log;
        GraphRig g;
        // nullsink takes frames and puts out none, so the graph is refused as soon as it is
        // created.
        EXPECT_EQ(g.Create("nullsink"), AVERROR(ENOSYS));
        EXPECT_TRUE(log.Contains("A filtergraph has zero outputs, this is not supported"));
    }
    {
        LogCapture log;
        GraphRig g;
        // Creation succeeds here. The unconnected output is found only by fg_finalise_bindings,
        // once everything that could have used it has had its chance.
        ASSERT_EQ(g.Create("testsrc=d=0.1[out]"), 0);
        EXPECT_EQ(fg_finalise_bindings(g.job), AVERROR(EINVAL));
        EXPECT_TRUE(log.Contains("Filter 'testsrc:default' has output 0 (out) unconnected"));
    }
    {
        LogCapture log;
        GraphRig g;
        // The label asks for decoder 1, but this job has none. It is looked up when the bindings
        // are finalised, so Create still returns 0.
        ASSERT_EQ(g.Create("[dec:1]null[out]"), 0);
        EXPECT_EQ(fg_finalise_bindings(g.job), AVERROR(EINVAL));
        EXPECT_TRUE(log.Contains("Invalid decoder index 1 in filtergraph description [dec:1]null[out]"));
    }
}

} // namespace
