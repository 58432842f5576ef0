// Output files and streams as the parse creates them: limits, automatic
// and explicit stream selection, encoder settings, stream-copy refusals,
// two-pass log names, metadata, chapters, programs, stream groups and
// dispositions. The inputs are real files opened by the test's own input
// hook; nothing runs here.
#include "tests/transcoder/OutputTestHarness.h"

#include "engine/FFLoad.h"
#include "transcoder/FFmpegMuxInitPriv.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

using namespace testsupport;
using namespace outtest;

namespace {

// Hands ffmpeg-style argument lists to an OutputJob and checks what the parse leaves behind: the
// return code, the logged text, the sources bound to each stream, and the fields of the muxer and
// its streams. Small inputs are generated with lavfi sources, and outputs go to a temporary
// directory made before each test. Error tests run from tables of arguments, expected code and
// message part, with a new job for each row. Log captures are created before the Parse or Run call
// whose messages they must hold. Only the two-pass test goes on to Run, because its log files
// appear no earlier.
std::string MuxInitAvFixture() {
    return MakeFixture("out_av.mkv", "-f lavfi -i testsrc=size=64x48:rate=25:duration=1 -f lavfi -i "
                                     "sine=duration=1:sample_rate=44100 -c:v mpeg4 -c:a pcm_s16le");
}

// Two video streams: 64x48 with the default disposition, 96x72 without.
std::string TwoVideoFixture() {
    // Both -map options are needed: without them ffmpeg would pick a single video stream and the
    // second input would be left out. The explicit 0 for v:1 clears its flags, so the smaller
    // stream alone carries the default mark.
    return MakeFixture("out_2v.mkv", "-f lavfi -i testsrc=size=64x48:rate=25:duration=1 -f lavfi -i "
                                     "testsrc=size=96x72:rate=25:duration=1 -map 0 -map 1 -c:v mpeg4 "
                                     "-disposition:v:0 default -disposition:v:1 0");
}

// One 96x72 video stream without the default disposition.
std::string BigVideoFixture() {
    return MakeFixture("out_big.mkv", "-f lavfi -i testsrc=size=96x72:rate=25:duration=1 -c:v mpeg4 -disposition:v 0");
}

// Chapters at 0, 1 and 2 s (3 s of video) and global metadata.
std::string ChaptersFixture() {
    const std::string meta = FixtureDir() + "out_chapters.txt";
    {
        // The inner scope closes the stream, and so flushes the text to disk, before ffmpeg is
        // started to read the file.
        std::ofstream f(meta);
        f << ";FFMETADATA1\ntitle=Movie\ncomment=kept\n";
        // START and END count in the 1/1000 time base, so they are milliseconds: i = 1 writes
        // START=1000, END=2000 and title=C1.
        for (int i = 0; i < 3; i++)
            f << "[CHAPTER]\nTIMEBASE=1/1000\nSTART=" << i * 1000 << "\nEND=" << (i + 1) * 1000 << "\ntitle=C" << i
              << "\n";
    }
    // Input 0 supplies the video and input 1, the text file, supplies global metadata and
    // chapters. -map 0 keeps the stream selection to the video input.
    return MakeFixture("out_chapters.mkv", "-f lavfi -i testsrc=size=64x48:rate=25:duration=3 -i '" + meta +
                                               "' -map 0 -map_metadata 1 -map_chapters 1 -c:v mpeg4");
}

// Looks for a part of a message rather than the whole, so expected texts can leave out prefixes or
// trailing details. An empty capture gives false.
bool Logged(const LogCapture& log, const std::string& part) {
    for (const LoggedMessage& m : log.Messages())
        if (m.text.find(part) != std::string::npos) return true;
    return false;
}

// GoogleTest builds a new fixture object for each test, so SetUp runs again each time and dir_
// belongs to one test alone.
class FFmpegMuxInitTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test calls into the
        // FFmpeg libraries when they did not load.
        ASSERT_TRUE(LoadFFmpeg()) << FFLoader().LastErrMsg();
        dir_ = MakeTempDir("muxinit");
    }
    std::string dir_;
};

TEST_F(FFmpegMuxInitTest, RecordingLimits) {
    const std::string in = MuxInitAvFixture();
    {
        OutputJob j;
        LogCapture log;
        // ASSERT rather than EXPECT, because the lines below use Mux(0), which is only meaningful
        // after a successful parse.
        ASSERT_EQ(j.Parse({"-i", in, "-t", "0.5", "-to", "0.8", "-c", "copy", dir_ + "a.mkv"}), 0);
        EXPECT_TRUE(Logged(log, "-t and -to cannot be used together; using -t."));
        // Times are in microseconds: 0.5 s gives 500000. Had -to won, the value would be 800000.
        // The same length must also reach the format context and the job's total.
        EXPECT_EQ(j.Mux(0)->recording_time, 500000);
        EXPECT_EQ(j.Mux(0)->fc->duration, 500000);
        EXPECT_EQ(j.job->OutputDuration(), 500000);
    }
    {
        OutputJob j;
        LogCapture log;
        // Both options follow -i, so they belong to the output. An end at 0.5 s with a start at
        // 0.8 s would mean a length of -0.3 s, which is refused instead of being clamped.
        EXPECT_EQ(j.Parse({"-i", in, "-ss", "0.8", "-to", "0.5", "-c", "copy", dir_ + "b.mkv"}), AVERROR(EINVAL));
        EXPECT_TRUE(Logged(log, "-to value smaller than -ss; aborting."));
    }
    {
        // The longest output's duration is the job's total.
        OutputJob j;
        // Options apply to the next output name, so c.mkv gets 0.3 s and d.mkv 0.6 s. The total is
        // the maximum, 600000, and not the sum, 900000.
        ASSERT_EQ(
            j.Parse({"-i", in, "-t", "0.3", "-c", "copy", dir_ + "c.mkv", "-t", "0.6", "-c", "copy", dir_ + "d.mkv"}),
            0);
        EXPECT_EQ(j.job->OutputDuration(), 600000);
    }
}

TEST_F(FFmpegMuxInitTest, AutomaticSelection) {
    const std::string two = TwoVideoFixture();
    const std::string av = MuxInitAvFixture();
    const std::string big = BigVideoFixture();
    // The last argument is the bare output name; the loop below puts the directory in front of it.
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> bound; // sources in stream order
    };
    // In "ist:F:S", F is the input file and S the stream within it. The audio/video fixture has
    // video at 0 and audio at 1. The sizes compared are 64x48 = 3072 and 96x72 = 6912 pixels, so
    // the first row shows the default mark beating more than twice the pixels.
    const Case cases[] = {
        // Within a file the default disposition outweighs the larger size.
        {{"-i", two, "-c", "copy", "x.mkv"}, {"ist:0:0"}},
        // Across files the per-file correction leaves the size: the second
        // file's larger stream wins.
        {{"-i", av, "-i", big, "-an", "-c", "copy", "x.mkv"}, {"ist:1:0"}},
        // Video first, then audio.
        {{"-i", av, "-c", "copy", "x.mkv"}, {"ist:0:0", "ist:0:1"}},
        {{"-i", av, "-vn", "-c", "copy", "x.mkv"}, {"ist:0:1"}},
        // An audio-only format takes no video.
        {{"-i", av, "-c", "copy", "x.wav"}, {"ist:0:1"}},
        // Explicit maps in their order.
        {{"-i", av, "-map", "0:a", "-map", "0:v", "-c", "copy", "x.mkv"}, {"ist:0:1", "ist:0:0"}},
        {{"-i", av, "-map", "0", "-map", "-0:v", "-c", "copy", "x.mkv"}, {"ist:0:1"}},
    };
    for (const Case& c : cases) {
        OutputJob j;
        // The table is const, so the arguments are copied before the output name is changed.
        std::vector<std::string> args = c.args;
        args.back() = dir_ + args.back();
        ASSERT_EQ(j.Parse(args), 0) << args[1];
        EXPECT_EQ(j.harness.bound, c.bound) << args.size();
    }
}

TEST_F(FFmpegMuxInitTest, SelectionErrors) {
    const std::string av = MuxInitAvFixture();
    // The message is matched as a part of a logged line, and the result must match exactly.
    struct Case {
        std::vector<std::string> args;
        int result;
        const char* message;
    };
    // The stream group rows pin down the order of the checks: "st=0" without a type is reported as
    // a missing type (EINVAL), while "map=0=0", also without one, gets the "not supported" answer
    // (ENOSYS). The two-output row shows that an error in the second file's options fails the
    // parse as a whole.
    const Case cases[] = {
        {{"-i", av, "-vn", "-an", "-sn", "-dn", "x.mkv"}, AVERROR(EINVAL), "Output file does not contain any stream"},
        {{"-i", av, "-map", "[nolabel]", "x.mkv"},
         AVERROR(EINVAL),
         "Output with label 'nolabel' does not exist in any defined filter graph"},
        {{"-i", av, "-c:v", "nosuchencoder", "x.mkv"}, AVERROR_ENCODER_NOT_FOUND, "Error selecting an encoder"},
        {{"-i", av, "-c", "copy", "x.mkv", "-stream_group", "type=iamf_audio_element:st=0", "-c", "copy", "y.mkv"},
         AVERROR(ENOSYS),
         "-stream_group is not supported: the FFmpeg libraries in use (5.1) have no stream groups"},
        {{"-i", av, "-c", "copy", "-stream_group", "st=0", "x.mkv"},
         AVERROR(EINVAL),
         "No type specified for Stream Group"},
        {{"-i", av, "-c", "copy", "-stream_group", "map=0=0", "x.mkv"},
         AVERROR(ENOSYS),
         "-stream_group is not supported: the FFmpeg libraries in use (5.1) have no stream groups"},
    };
    for (const Case& c : cases) {
        OutputJob j;
        LogCapture log;
        std::vector<std::string> args = c.args;
        // Names are replaced wherever they stand, not just at the end, because one row has two
        // outputs. Other arguments pass through unchanged.
        for (std::string& a : args)
            if (a == "x.mkv" || a == "y.mkv") a = dir_ + a;
        EXPECT_EQ(j.Parse(args), c.result) << c.message;
        EXPECT_TRUE(Logged(log, c.message)) << c.message;
    }
}

TEST_F(FFmpegMuxInitTest, EncoderSettings) {
    const std::string av = MuxInitAvFixture();
    OutputJob j;
    // No -map is given, so automatic selection puts the video at stream 0 and the audio at stream
    // 1, which the lookups below rely on. Options without a stream specifier, such as -g and -ar,
    // show up on the stream type they concern.
    ASSERT_EQ(
        j.Parse({"-i",        av,     "-c:v",          "mpeg4",     "-q:v", "2",        "-tag:v",        "XVID", "-g",
                 "7",         "-s",   "32x24",         "-c:a",      "aac",  "-ar",      "22050",         "-ac",  "1",
                 "-streamid", "0:33", "-metadata:s:a", "title=Snd", "-f",   "matroska", dir_ + "enc.mkv"}),
        0);
    TMuxStream* v = j.Stream(0, 0);
    TMuxStream* a = j.Stream(0, 1);
    ASSERT_NE(v->enc_ctx, nullptr);
    EXPECT_STREQ(v->log_name, "vost#0:0/mpeg4");
    // FFmpeg keeps quality in lambda units, 118 to one step of -q, so -q:v 2 becomes 2 * 118 =
    // 236. The QSCALE flag tells the encoder to use that fixed quality.
    EXPECT_EQ(v->enc_ctx->global_quality, 236);
    EXPECT_TRUE(v->enc_ctx->flags & AV_CODEC_FLAG_QSCALE);
    EXPECT_EQ(v->enc_ctx->codec_tag, MKTAG('X', 'V', 'I', 'D'));
    EXPECT_EQ(v->enc_ctx->gop_size, 7);
    EXPECT_EQ(v->enc_ctx->width, 32);
    // -streamid takes index:id, so "0:33" gives output stream 0 the id 33.
    EXPECT_EQ(v->st->id, 33);
    EXPECT_TRUE(v->enc_ctx->flags & AV_CODEC_FLAG_GLOBAL_HEADER); // matroska wants global headers
    ASSERT_NE(a->enc_ctx, nullptr);
    EXPECT_EQ(a->enc_ctx->sample_rate, 22050);
    EXPECT_EQ(a->enc_ctx->ch_layout.nb_channels, 1);
    EXPECT_STREQ(ff::av_dict_get(a->st->metadata, "title", nullptr, 0)->value, "Snd");
    // Encoded streams are fed by their (simple) graphs.
    EXPECT_EQ(j.harness.bound, (std::vector<std::string>{"source:video", "source:audio"}));
}

TEST_F(FFmpegMuxInitTest, SettingErrors) {
    const std::string av = MuxInitAvFixture();
    // Builds "16,17,...,78", which is 63 values where a quantiser matrix needs 64. The list ends
    // after the value at index 62, hence the "at coeff 62" expected below.
    std::string m63;
    for (int i = 0; i < 63; i++)
        m63 += (i ? "," : "") + std::to_string(16 + i);
    struct Case {
        std::vector<std::string> args;
        int result;
        const char* message;
    };
    // Each row holds only the output options; the loop adds input and output. Several rows start
    // with valid parts, so the failure has to come from the last one: in "title=Main:st=0:st=9"
    // stream 0 exists but 9 does not, and in "{fidx} {dts}" only the second directive is tied to
    // encoded packets. Chapter index 5 fails because the fixture defines no chapters, and file
    // index 3 because there is one input, index 0.
    const Case cases[] = {
        {{"-c:v", "mpeg4", "-r", "25", "-fps_mode", "vfr"}, AVERROR(EINVAL), "This is contradictory."},
        {{"-c:v", "mpeg4", "-intra_matrix", m63}, AVERROR(EINVAL), "at coeff 62"},
        {{"-c:v", "mpeg4", "-stats_enc_pre", "s.txt", "-stats_enc_pre_fmt", "{fidx} {dts}"},
         AVERROR(EINVAL),
         "Format directive \"dts\" may only be used post-encoding"},
        {{"-c:v", "mpeg4", "-stats_enc_post", "s.txt", "-stats_enc_post_fmt", "{nope}"},
         AVERROR(EINVAL),
         "Invalid format directive: nope"},
        {{"-c:v", "mpeg4", "-stats_enc_post", "s.txt", "-stats_enc_post_fmt", "{n"},
         AVERROR(EINVAL),
         "Missing closing brace"},
        {{"-c:v", "mpeg4", "-force_key_frames", "expr:gt(", "-an"},
         AVERROR(EINVAL),
         "Invalid force_key_frames expression"},
        {{"-c:v", "copy", "-vf", "scale=32:24"}, AVERROR(ENOSYS), "Filtering and streamcopy cannot be used together."},
        {{"-c:v", "mpeg4", "-aspect", "0:1"}, AVERROR(EINVAL), "Invalid aspect ratio: 0:1"},
        {{"-c:v", "mpeg4", "-pix_fmt", "nosuchfmt"}, AVERROR(EINVAL), "Unknown pixel format requested: nosuchfmt."},
        {{"-c:a", "aac", "-channel_layout", "weird", "-vn"}, AVERROR(EINVAL), "Unknown channel layout: weird"},
        {{"-c:v", "mpeg4", "-time_base", "0:1"}, AVERROR(EINVAL), "Invalid time base: 0:1"},
        {{"-c:v", "mpeg4", "-bsf:v", "nosuchbsf"}, AVERROR_BSF_NOT_FOUND, "Error parsing bitstream filter sequence"},
        {{"-c", "copy", "-disposition:v", "default+nosuch"}, AVERROR(EINVAL), "Invalid disposition: default+nosuch"},
        {{"-c", "copy", "-program", "title=Main:st=0:st=9"}, AVERROR(EINVAL), "Invalid stream index 9"},
        {{"-c", "copy", "-program", "st=0:foo=1"}, AVERROR(EINVAL), "Unknown program key foo."},
        {{"-c", "copy", "-program", "title=Main:novalue"},
         AVERROR(EINVAL),
         "Error parsing program specification title=Main:novalue"},
        {{"-c", "copy", "-metadata:x", "k=v"}, AVERROR(EINVAL), "Invalid metadata type x."},
        {{"-c", "copy", "-metadata:sv", "k=v"}, AVERROR(EINVAL), "Invalid metadata specifier v."},
        {{"-c", "copy", "-metadata", "novalue"}, AVERROR(EINVAL), "No '=' character in metadata string novalue."},
        {{"-c", "copy", "-metadata:c:5", "title=x"}, AVERROR(EINVAL), "Invalid chapter index 5 in metadata specifier."},
        {{"-c", "copy", "-map_metadata", "3"},
         AVERROR(EINVAL),
         "Invalid input file index 3 while processing metadata maps"},
    };
    for (const Case& c : cases) {
        OutputJob j;
        LogCapture log;
        // The input comes first so that the options after it count as output options.
        std::vector<std::string> args = {"-i", av};
        // Statistics files are placed in the temporary directory, so nothing can land in the
        // working directory.
        for (const std::string& a : c.args)
            args.push_back(a == "s.txt" ? dir_ + a : a);
        args.push_back(dir_ + "x.mkv");
        EXPECT_EQ(j.Parse(args), c.result) << c.message;
        EXPECT_TRUE(Logged(log, c.message)) << c.message;
    }
}

TEST_F(FFmpegMuxInitTest, StreamCopyRefusedWhereFramesAreNeeded) {
    const std::string av = MuxInitAvFixture();
    {
        OutputJob j;
        LogCapture log;
        // The hook body is empty because having a hook assigned is enough for the refusal; it is
        // never called, as the parse already fails. It must be set before Parse, where the check
        // is made.
        j.job->OnOutputVideoHook = [](TObject*, plat::TBitmap*, int, long, bool&, bool&) {};
        EXPECT_EQ(j.Parse({"-i", av, "-c:v", "copy", "-an", dir_ + "x.mkv"}), AVERROR(EINVAL));
        EXPECT_TRUE(Logged(log, "-vcodec/-c:video copy and VideoHook are incompatible (frames are not decoded)"));
    }
    {
        // The audio of the same task may be copied ...
        OutputJob j;
        j.job->OnOutputVideoHook = [](TObject*, plat::TBitmap*, int, long, bool&, bool&) {};
        EXPECT_EQ(j.Parse({"-i", av, "-c:a", "copy", "-vn", dir_ + "x.mkv"}), 0);
    }
    {
        // ... unless the audio preview is on.
        OutputJob j;
        LogCapture log;
        // Here too the setting has to be in place before Parse. -vn leaves audio as the only
        // stream, so the refusal can only concern the audio copy.
        j.job->SetPreviewAudio(true);
        EXPECT_EQ(j.Parse({"-i", av, "-c:a", "copy", "-vn", dir_ + "x.mkv"}), AVERROR(EINVAL));
        EXPECT_TRUE(Logged(log, "-acodec/-c:audio copy and PreviewAudio are incompatible"));
    }
}

TEST_F(FFmpegMuxInitTest, TwoPassLogsAreCreatedWhenTheEncoderOpens) {
    const std::string av = MuxInitAvFixture();
    const std::string prefix = dir_ + "stats";
    OutputJob a;
    // The null muxer discards its packets, so the pass log is the file of interest. -an leaves one
    // video stream, number 0.
    ASSERT_EQ(a.Parse({"-i", av, "-c:v", "mpeg4", "-pass", "1", "-passlogfile", prefix, "-an", "-f", "null", "-"}), 0);
    // The name is the prefix, a dash, the stream number and ".log": here "stats-0.log".
    const std::string la = prefix + "-0.log";
    // The log is created when the encoder opens, not when the task is added.
    EXPECT_NE(access(la.c_str(), F_OK), 0) << la;
    ASSERT_EQ(a.Run(), 0);
    EXPECT_EQ(access(la.c_str(), F_OK), 0) << la;
    // The stream still holds its log handle after the run has ended.
    EXPECT_NE(a.Stream(0, 0)->logfile2pass, nullptr);
    unlink(la.c_str());

    // An explicit prefix is used as given; pass 2 without its log fails clearly
    // when its encoder opens.
    OutputJob c;
    LogCapture log;
    // The parse succeeds although "none-0.log" does not exist; the error comes only from Run
    // below.
    ASSERT_EQ(
        c.Parse({"-i", av, "-c:v", "mpeg4", "-pass", "2", "-passlogfile", dir_ + "none", "-an", "-f", "null", "-"}), 0);
    EXPECT_EQ(c.Run(), AVERROR(EIO));
    EXPECT_TRUE(Logged(log, "Error reading log file '" + dir_ + "none-0.log' for pass-2 encoding"));
}

TEST_F(FFmpegMuxInitTest, MetadataChaptersAndPrograms) {
    const std::string ch = ChaptersFixture();
    {
        // Automatic copies; -ss/-t cut the chapters: 0..1 s becomes -0.5..0.5
        // (clipped to 0), 1..2 s becomes 0.5..1.5 (clipped to the 1 s length),
        // the third starts after the end.
        OutputJob j;
        ASSERT_EQ(j.Parse({"-ss", "0.5", "-i", ch, "-ss", "0.5", "-t", "1", "-c", "copy", dir_ + "x.mkv"}), 0);
        AVFormatContext* oc = j.Mux(0)->fc;
        EXPECT_STREQ(ff::av_dict_get(oc->metadata, "title", nullptr, 0)->value, "Movie");
        ASSERT_EQ(oc->nb_chapters, 2u);
        // Chapters carry their own time base, so values are converted to milliseconds before being
        // compared.
        auto ms = [](int64_t t, AVRational tb) { return ff::av_rescale_q(t, tb, AVRational{1, 1000}); };
        EXPECT_EQ(ms(oc->chapters[0]->start, oc->chapters[0]->time_base), 0);
        EXPECT_EQ(ms(oc->chapters[0]->end, oc->chapters[0]->time_base), 500);
        EXPECT_EQ(ms(oc->chapters[1]->start, oc->chapters[1]->time_base), 500);
        EXPECT_EQ(ms(oc->chapters[1]->end, oc->chapters[1]->time_base), 1000);
        EXPECT_STREQ(ff::av_dict_get(oc->chapters[1]->metadata, "title", nullptr, 0)->value, "C1");
    }
    {
        // -map_metadata -1 drops the copied metadata (chapters stay, without theirs);
        // -metadata replaces; chapter targets name the copied chapters.
        OutputJob j;
        // Chapter indexes start at 0, so c:2 is the third chapter. This only works if chapters are
        // copied before the -metadata options are applied.
        ASSERT_EQ(j.Parse({"-i", ch, "-map_metadata", "-1", "-metadata", "comment=new", "-metadata:c:2", "title=Last",
                           "-c", "copy", dir_ + "y.mkv"}),
                  0);
        AVFormatContext* oc = j.Mux(0)->fc;
        EXPECT_EQ(ff::av_dict_get(oc->metadata, "title", nullptr, 0), nullptr);
        EXPECT_STREQ(ff::av_dict_get(oc->metadata, "comment", nullptr, 0)->value, "new");
        ASSERT_EQ(oc->nb_chapters, 3u);
        EXPECT_EQ(ff::av_dict_get(oc->chapters[0]->metadata, "title", nullptr, 0), nullptr);
        EXPECT_STREQ(ff::av_dict_get(oc->chapters[2]->metadata, "title", nullptr, 0)->value, "Last");
    }
    {
        // A chapter target of -map_metadata finds the copied chapters (which
        // then come without their own metadata); a value that ends after the
        // file index has an empty (global) input target.
        OutputJob j;
        // Chapter 0 of the input supplies the metadata of output chapter 1, so that one ends up
        // titled C0 instead of C1. The stream target takes the file's global metadata, which is
        // why stream 0 is titled Movie.
        ASSERT_EQ(
            j.Parse({"-i", ch, "-map_metadata:c:1", "0:c:0", "-map_metadata:s:v", "0", "-c", "copy", dir_ + "z.mkv"}),
            0);
        AVFormatContext* oc = j.Mux(0)->fc;
        ASSERT_EQ(oc->nb_chapters, 3u);
        EXPECT_STREQ(ff::av_dict_get(oc->chapters[1]->metadata, "title", nullptr, 0)->value, "C0");
        EXPECT_EQ(ff::av_dict_get(oc->chapters[0]->metadata, "title", nullptr, 0), nullptr);
        EXPECT_STREQ(ff::av_dict_get(oc->streams[0]->metadata, "title", nullptr, 0)->value, "Movie");
    }
    {
        OutputJob j;
        // Mapping the single-stream input twice yields output streams 0 and 1, so both st= entries
        // are valid. -map_chapters -1 turns off the automatic chapter copy.
        ASSERT_EQ(j.Parse({"-i", ch, "-map", "0", "-map", "0", "-program", "title=Main:st=0:st=1", "-map_chapters",
                           "-1", "-c", "copy", "-f", "mpegts", dir_ + "p.ts"}),
                  0);
        AVFormatContext* oc = j.Mux(0)->fc;
        EXPECT_EQ(oc->nb_chapters, 0u);
        ASSERT_EQ(oc->nb_programs, 1u);
        // The specification gives no program number, and the first program then gets 1.
        EXPECT_EQ(oc->programs[0]->id, 1);
        EXPECT_EQ(oc->programs[0]->nb_stream_indexes, 2u);
        EXPECT_STREQ(ff::av_dict_get(oc->programs[0]->metadata, "title", nullptr, 0)->value, "Main");
    }
}

TEST_F(FFmpegMuxInitTest, Dispositions) {
    const std::string av = MuxInitAvFixture();
    {
        // Two video streams without default: the first gets it.
        OutputJob j;
        // The same input stream is mapped twice, which gives two output video streams without a
        // second fixture.
        ASSERT_EQ(
            j.Parse({"-i", av, "-map", "0:v", "-map", "0:v", "-disposition:v", "0", "-c", "copy", dir_ + "x.mkv"}), 0);
        EXPECT_FALSE(j.Stream(0, 0)->st->disposition & AV_DISPOSITION_DEFAULT); // -disposition given: no automatic one
    }
    {
        OutputJob j;
        ASSERT_EQ(j.Parse({"-i", av, "-map", "0:v", "-map", "0:v", "-c", "copy", dir_ + "y.mkv"}), 0);
        const int d0 = j.Stream(0, 0)->st->disposition, d1 = j.Stream(0, 1)->st->disposition;
        // Passes when either stream has the flag, so the check does not depend on which of the two
        // is chosen.
        EXPECT_TRUE((d0 & AV_DISPOSITION_DEFAULT) || (d1 & AV_DISPOSITION_DEFAULT));
    }
    {
        OutputJob j;
        ASSERT_EQ(j.Parse({"-i", av, "-map", "0:v", "-map", "0:v", "-disposition:v:1", "default+forced", "-c", "copy",
                           dir_ + "z.mkv"}),
                  0);
        // Equality rather than a bit test: the given value has to replace the flags completely,
        // with nothing else left set.
        EXPECT_EQ(j.Stream(0, 1)->st->disposition, AV_DISPOSITION_DEFAULT | AV_DISPOSITION_FORCED);
    }
}

TEST_F(FFmpegMuxInitTest, OutputFilesAtParseTime) {
    const std::string av = MuxInitAvFixture();
    {
        // A missing folder fails at once, with the system's text.
        OutputJob j;
        LogCapture log;
        EXPECT_EQ(j.Parse({"-i", av, "-c", "copy", dir_ + "missing/x.mkv"}), AVERROR(ENOENT));
        EXPECT_TRUE(Logged(log, "Error opening output " + dir_ + "missing/x.mkv"));
    }
    {
        // An output that is the input is refused.
        const std::string copy = dir_ + "in.mkv";
        // A private copy is used so that the fixture file itself would not be overwritten if the
        // refusal ever stopped working.
        ASSERT_EQ(RunCommand("cp '" + av + "' '" + copy + "'"), 0);
        OutputJob j;
        LogCapture log;
        // -y permits overwriting, so the refusal has to come from the comparison with the input
        // and not from the file already existing.
        EXPECT_EQ(j.Parse({"-i", copy, "-c", "copy", "-y", copy}), AVERROR(EINVAL));
        EXPECT_TRUE(Logged(log, "same as Input #0"));
    }
    {
        // Adding a task that is never run, or whose set-up fails later,
        // leaves an existing file as it was.
        const std::string keep = dir_ + "keep.mkv";
        ASSERT_EQ(RunCommand("printf 'precious' > '" + keep + "'"), 0);
        {
            // The inner scope destroys the job before the file is examined, so anything written
            // while it is torn down would be noticed as well.
            OutputJob j;
            ASSERT_EQ(j.Parse({"-y", "-i", av, "-c", "copy", keep}), 0);
        }
        {
            OutputJob j;
            // The invalid metadata type x makes this parse fail even though the output name itself
            // is acceptable.
            EXPECT_LT(j.Parse({"-y", "-i", av, "-c", "copy", "-metadata:x", "k=v", keep}), 0);
        }
        struct stat sb;
        ASSERT_EQ(stat(keep.c_str(), &sb), 0);
        // "precious" is 8 bytes, written by printf without a newline. Truncating the file would
        // give 0.
        EXPECT_EQ(sb.st_size, 8);
    }
}

TEST_F(FFmpegMuxInitTest, Attachments) {
    const std::string av = MuxInitAvFixture();
    // In the C++ literal "\\" is one backslash, so this is a single file directly in dir_ and no
    // folder "sub" is needed.
    const std::string font = dir_ + "sub\\dir.ttf";
    {
        // Leaving the scope closes the file, so all 102400 bytes are on disk before the parse
        // reads them.
        std::ofstream f(font, std::ios::binary);
        f << std::string(100 * 1024, 'x');
    }
    OutputJob j;
    ASSERT_EQ(j.Parse({"-i", av, "-c", "copy", "-attach", font, "-metadata:s:t", "mimetype=font/ttf", dir_ + "x.mkv"}),
              0);
    // The copied video and audio take indexes 0 and 1, so the attachment follows at 2.
    TMuxStream* t = j.Stream(0, 2);
    EXPECT_EQ(t->type_, AVMEDIA_TYPE_ATTACHMENT);
    // The attachment's whole content is held as extradata of the stream parameters, and the size
    // counts the file's bytes only.
    EXPECT_EQ(t->par_in->extradata_size, 100 * 1024);
    // On Linux the '\' belongs to the file's name.
    EXPECT_STREQ(ff::av_dict_get(t->st->metadata, "filename", nullptr, 0)->value, "sub\\dir.ttf");

    OutputJob k;
    LogCapture log;
    // A missing attachment fails during the parse; any negative code is accepted, and the message
    // identifies the file.
    EXPECT_LT(k.Parse({"-i", av, "-c", "copy", "-attach", dir_ + "nofile", dir_ + "y.mkv"}), 0);
    EXPECT_TRUE(Logged(log, "Could not open attachment file " + dir_ + "nofile."));
}

} // namespace
