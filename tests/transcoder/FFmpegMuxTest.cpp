// Encoders and muxers at work: real command lines run on the job's
// scheduler with the test's own sources (packets read from real files for
// stream copy, generated frames for encoding); the files written are read
// back with the ffmpeg tool.
#include "tests/transcoder/EndToEndSupport.h"
#include "tests/transcoder/OutputTestHarness.h"

#include "transcoder/FFEncode.h"
#include "engine/FFLoad.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <span>
#include <sstream>

using namespace testsupport;
using namespace outtest;
using namespace e2e;

namespace {

bool MuxLogged(const LogCapture& log, const std::string& part) {
    for (const LoggedMessage& m : log.Messages())
        if (m.text.find(part) != std::string::npos) return true;
    return false;
}

int CountLines(const std::string& text, const std::string& what) {
    std::istringstream in(text);
    std::string line;
    int n = 0;
    while (std::getline(in, line))
        if (line.find(what) != std::string::npos) n++;
    return n;
}

// A framemd5 text with the audio packets' timestamps left out and the
// packets grouped by stream: the 5.1 tool derives audio timestamps with its
// own jitter correction (and interleaves by them), the engine keeps the newer
// rule (sample counts); each stream's sizes, durations and checksums agree.
std::string WithoutAudioTimes(const std::string& text) {
    std::istringstream in(text);
    std::string line, out;
    std::set<std::string> audio;
    std::map<std::string, std::string> streams;
    while (std::getline(in, line)) {
        if (line.rfind("#media_type ", 0) == 0 && line.find(": audio") != std::string::npos)
            audio.insert(line.substr(12, line.find(':') - 12));
        if (!line.empty() && line[0] != '#') {
            const std::string stream = line.substr(0, line.find(','));
            if (audio.count(stream)) {
                // stream, dts, pts, duration, size, hash: drop dts and pts.
                const size_t a = line.find(','), b = line.find(',', a + 1), c = line.find(',', b + 1);
                line = stream + line.substr(c);
            }
            streams[stream] += line + "\n";
            continue;
        }
        out += line + "\n";
    }
    for (const auto& [stream, lines] : streams)
        out += lines;
    return out;
}

int64_t FileSize(const std::string& path) {
    struct stat sb;
    return stat(path.c_str(), &sb) == 0 ? int64_t(sb.st_size) : -1;
}

class FFmpegMuxTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(LoadFFmpeg()) << FFLoader().LastErrMsg();
        dir_ = MakeTempDir("mux");
    }
    std::string dir_;
};

TEST_F(FFmpegMuxTest, EncodesAndCopies) {
    const std::string av = AvFixture();
    struct Case {
        std::vector<std::string> args; // output name last
        std::string streams;           // ffprobe's codec_name,codec_type lines
    };
    const Case cases[] = {
        {{"-c:v", "mpeg4", "-c:a", "aac", "out.mp4"}, "mpeg4,video\naac,audio\n"},
        {{"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-c:a", "libopus", "out.webm"},
         "vp9,video\nopus,audio\n"},
        {{"-c:v", "mpeg2video", "-an", "out.ts"}, "mpeg2video,video\n"},
        {{"-vn", "-c:a", "libmp3lame", "out.mp3"}, "mp3,audio\n"},
        {{"-vn", "-c:a", "flac", "out.flac"}, "flac,audio\n"},
        // Stream copy MKV to MP4 (the PCM audio is left out: MP4 cannot hold it).
        {{"-an", "-c:v", "copy", "copy.mp4"}, "mpeg4,video\n"},
        {{"-map", "0:a", "-c", "copy", "copy.mkv"}, "pcm_s16le,audio\n"},
    };
    for (const Case& c : cases) {
        OutputJob j;
        LogCapture log;
        std::vector<std::string> args = {"-y", "-i", av};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const std::string out = dir_ + args.back();
        args.back() = out;
        ASSERT_EQ(j.Parse(args), 0) << out;
        const int ret = j.Run();
        if (ret != 0)
            for (const LoggedMessage& m : log.Messages())
                if (m.level <= AV_LOG_WARNING) std::cerr << m.item << ": " << m.text;
        ASSERT_EQ(ret, 0) << out;
        EXPECT_EQ(Probe(out), c.streams) << out;
    }
}

TEST_F(FFmpegMuxTest, FrameCountsLimitsAndTwoOutputs) {
    const std::string av = AvFixture();
    OutputJob j;
    j.harness.frames = 25;
    const std::string a = dir_ + "a.mkv", b = dir_ + "b.mkv", c = dir_ + "c.mkv";
    ASSERT_EQ(j.Parse({"-y",    "-i",        av,   "-map", "0:v",  "-c:v", "mpeg4", a,      "-map", "0:v", "-c:v",
                       "mpeg4", "-frames:v", "10", b,      "-map", "0:v",  "-c",    "copy", "-t",   "1",   c}),
              0);
    ASSERT_EQ(j.Run(), 0);
    EXPECT_EQ(Probe(a, "stream=nb_read_packets -count_packets"), "25\n");
    EXPECT_EQ(Probe(b, "stream=nb_read_packets -count_packets"), "10\n");
    // The copy ends once its packets pass -t (25 fps: 25 packets in 1 s).
    EXPECT_EQ(Probe(c, "stream=nb_read_packets -count_packets"), "25\n");
    EXPECT_EQ(j.Stream(1, 0)->packets_written.load(), 10);
    EXPECT_EQ(j.Stream(0, 0)->frames_encoded.load(), 25u);
    EXPECT_GT(of_filesize(j.Mux(0)), 0);
}

TEST_F(FFmpegMuxTest, ShortestEndsWithTheShortestStream) {
    const std::string av = AvFixture();
    OutputJob j;
    j.harness.frames = 25; // video 1 s, audio 25 x 1024 samples at 44100 Hz (0.58 s)
    const std::string out = dir_ + "short.mkv";
    ASSERT_EQ(j.Parse({"-y", "-i", av, "-c:v", "mpeg4", "-c:a", "aac", "-ar", "44100", "-shortest", out}), 0);
    ASSERT_NE(j.Mux(0)->nb_streams, 0);
    ASSERT_EQ(j.Run(), 0);
    const std::string n = Probe(out, "stream=nb_read_packets -count_packets");
    const int video = std::stoi(n);
    EXPECT_GE(video, 12) << n;
    EXPECT_LE(video, 18) << n;
}

TEST_F(FFmpegMuxTest, ForcedKeyFramesAndEncoderTag) {
    const std::string av = AvFixture();
    OutputJob j;
    const std::string out = dir_ + "kf.mkv";
    ASSERT_EQ(j.Parse({"-y", "-i", av, "-an", "-c:v", "mpeg4", "-g", "1000", "-force_key_frames", "0,0.4,0.8", out}),
              0);
    ASSERT_EQ(j.Run(), 0);
    // Key packets at frames 0, 10 and 20 (25 fps).
    const std::string pk = Probe(out, "packet=pts,flags");
    EXPECT_EQ(CountLines(pk, "K"), 3) << pk;
    EXPECT_NE(pk.find("0,K"), std::string::npos);
    EXPECT_NE(pk.find("400,K"), std::string::npos);
    EXPECT_NE(pk.find("800,K"), std::string::npos);
    const std::string tag = Probe(out, "stream_tags=encoder");
    EXPECT_EQ(tag, std::string(LIBAVCODEC_IDENT " mpeg4\n"));
}

TEST_F(FFmpegMuxTest, SizeLimitStillWritesTrailer) {
    const std::string av = AvFixture();
    OutputJob j;
    j.harness.frames = 200;
    const std::string out = dir_ + "fs.mkv";
    ASSERT_EQ(j.Parse({"-y", "-i", av, "-an", "-c:v", "mpeg4", "-q:v", "2", "-fs", "20000", out}), 0);
    ASSERT_EQ(j.Run(), 0);
    const int64_t size = FileSize(out);
    EXPECT_GT(size, 20000);
    EXPECT_LT(size, 60000);
    const std::string n = Probe(out, "stream=nb_read_packets -count_packets");
    EXPECT_LT(std::stoi(n), 200);
}

TEST_F(FFmpegMuxTest, EmptyOutputs) {
    const std::string av = AvFixture();
    {
        // No frame ever arrives: the encoder cannot open, nothing is written,
        // and no file is left behind.
        OutputJob j;
        j.harness.frames = 0;
        LogCapture log;
        const std::string out = dir_ + "none.mkv";
        ASSERT_EQ(j.Parse({"-y", "-i", av, "-an", "-c:v", "mpeg4", out}), 0);
        EXPECT_LT(j.Run(), 0);
        EXPECT_TRUE(MuxLogged(log, "Nothing was written into output file"));
        EXPECT_EQ(FileSize(out), -1);
    }
    {
        // The same with a file that existed before: it is not removed.
        const std::string out = dir_ + "old.mkv";
        ASSERT_EQ(RunCommand("printf 'old' > '" + out + "'"), 0);
        OutputJob j;
        j.harness.frames = 0;
        ASSERT_EQ(j.Parse({"-y", "-i", av, "-an", "-c:v", "mpeg4", out}), 0);
        EXPECT_LT(j.Run(), 0);
        EXPECT_EQ(FileSize(out), 3);
    }
    {
        // A device as output is written to and never removed.
        OutputJob j;
        ASSERT_EQ(j.Parse({"-y", "-i", av, "-an", "-c:v", "mpeg4", "-f", "matroska", "/dev/null"}), 0);
        EXPECT_EQ(j.Run(), 0);
        struct stat sb;
        EXPECT_EQ(lstat("/dev/null", &sb), 0);
    }
}

// A stream copy's file does not depend on how its packets cross to the
// muxer: the same bytes with the muxer's default queue (batches of 64), with
// a queue of 8 (batches of 4, the former default) and of 1 (each packet on
// its own). 1,360 packets make whole batches and a partial one at the end.
TEST_F(FFmpegMuxTest, StreamCopyBytesDoNotDependOnTheMuxerQueue) {
    const std::string in =
        MakeFixture("mux_copy_20s.mkv", "-f lavfi -i testsrc=size=64x48:rate=25:duration=20 -f lavfi -i "
                                        "sine=duration=20:sample_rate=44100 -c:v mpeg4 -g 25 -c:a aac");
    TZOVudodir enc;
    ASSERT_TRUE(enc.LoadAVLib(""));
    enc.SetTriggerEventInMainThread(false);
    const std::string out = dir_ + "copy.mp4";
    std::string first;
    for (const char* queue : {"", "-thread_queue_size 8 ", "-thread_queue_size 1 "}) {
        SCOPED_TRACE(queue);
        ASSERT_EQ(RunTask(enc, "-y -i \"" + in + "\" -map 0 -c copy " + queue + "\"" + out + "\""), "");
        const std::string bytes = ReadFile(out);
        ASSERT_GT(bytes.size(), 10000u);
        if (first.empty())
            first = bytes;
        else
            EXPECT_TRUE(bytes == first) << "the copied file differs";
    }
}

TEST_F(FFmpegMuxTest, StatisticsFiles) {
    const std::string av = AvFixture();
    OutputJob j;
    const std::string vstats = dir_ + "vstats.txt", post = dir_ + "post.txt";
    j.job->Fvstats_filename = ff::av_strdup(vstats.c_str());
    ASSERT_EQ(j.Parse({"-y", "-i", av, "-map", "0:v", "-map", "0:v", "-c:v", "mpeg4", "-an", "-stats_enc_post", post,
                       "-stats_enc_post_fmt", "{fidx}:{sidx} {n} {key}", dir_ + "s.mkv"}),
              0);
    ASSERT_EQ(j.Run(), 0);
    if (j.job->Fvstats_file) {
        fclose(j.job->Fvstats_file);
        j.job->Fvstats_file = nullptr;
    }
    ff::av_freep(&j.job->Fvstats_filename);
    // The two video encoders share the vstats file and the statistics file.
    std::string text;
    {
        std::ifstream f(vstats);
        std::stringstream ss;
        ss << f.rdbuf();
        text = ss.str();
    }
    EXPECT_EQ(CountLines(text, "out=  0 st=  0 frame="), 25);
    EXPECT_EQ(CountLines(text, "out=  0 st=  1 frame="), 25);
    {
        std::ifstream f(post);
        std::stringstream ss;
        ss << f.rdbuf();
        text = ss.str();
    }
    EXPECT_EQ(CountLines(text, "0:0 "), 25) << text;
    EXPECT_EQ(CountLines(text, "0:1 "), 25) << text;
    EXPECT_NE(text.find("0:0 0 K\n"), std::string::npos);
}

TEST_F(FFmpegMuxTest, VstatsFileThatCannotBeOpened) {
    const std::string av = AvFixture();
    OutputJob j;
    j.job->Fvstats_filename = ff::av_strdup((dir_ + "missing/vstats.txt").c_str());
    ASSERT_EQ(j.Parse({"-y", "-i", av, "-an", "-c:v", "mpeg4", dir_ + "v.mkv"}), 0);
    EXPECT_EQ(j.Run(), AVERROR(ENOENT));
    ff::av_freep(&j.job->Fvstats_filename);
}

// Real tasks through the encoder component: inputs, decoders, filters,
// encoders and muxer; the per-frame checksums equal the ffmpeg tool's on the
// same command line. A case on which the two differ is a fault of the engine.
TEST_F(FFmpegMuxTest, EndToEndMatchesTheTool) {
    std::map<std::string, std::string> files = EndToEndInputs();
    TZOVudodir enc;
    ASSERT_TRUE(enc.LoadAVLib(""));
    enc.SetTriggerEventInMainThread(false);
    struct Case {
        const char* name;
        const char* input;  // input options and inputs (@key)
        const char* output; // output options (before -f framemd5); a row
                            // with a second output names it @out2 (also framemd5)
        // The tool's output options where the 5.1 tool differs from the newer
        // behaviour the engine keeps (the reason stands at the row).
        const char* tool_output = nullptr;
    };
    // One thread per codec and graph: the libraries' own threads are invisible
    // to the thread checker, which would report their buffer hand-overs.
    const Case cases[] = {
        {"decode", "-i @av", "-map 0:v -map 0:a"},
        {"scale and crop", "-i @av", "-map 0:v -vf scale=32:24,crop=16:16:4:4"},
        {"cfr at a lower rate", "-i @av", "-map 0:v -r 10 -fps_mode cfr"},
        {"output trim", "-i @av", "-map 0:v -ss 0.5 -t 1"},
        {"input seek", "-ss 0.4 -i @av", "-map 0:v -t 0.8"},
        {"audio resampling", "-i @av", "-map 0:a -ar 22050 -ac 1"},
        {"stream order", "-i @av", "-map 0:a -map 0:v"},
        {"complex graph", "-i @av",
         "-filter_complex \"[0:v]split[a][b];[a]scale=16:12[o1];[b]hflip[o2]\" -map [o1] -map [o2]"},
        // The 5.1 tool cannot link one complex graph to another: the same
        // filters as one chain.
        {"one graph feeding another", "-i @av",
         "-filter_complex [0:v]scale=32:24[m] -filter_complex [m]hflip[o] -map [o]", "-map 0:v -vf scale=32:24,hflip"},
        {"stream copy", "-i @av", "-map 0:v -c copy"},
        {"bit-exact encode", "-i @av", "-map 0:v -c:v mpeg4 -qscale:v 4 -bitexact -flags +bitexact"},
        {"H.264 encode", "-i @av", "-map 0:v -c:v libx264 -preset ultrafast -bitexact"},
        {"AAC encode", "-i @av", "-map 0:a -c:a aac -b:a 64k -bitexact"},
        {"MJPEG", "-i @av", "-map 0:v -c:v mjpeg -bitexact -flags +bitexact"},
        {"MJPEG, limited range", "-i @av", "-map 0:v -c:v mjpeg -strict unofficial -bitexact -flags +bitexact"},
        {"more bit-exact encoders", "-i @av", "-map 0:v -map 0:a -c:v mpeg2video -c:a mp2 -bitexact -flags +bitexact"},
        {"lossless encoders", "-i @av", "-map 0:v -map 0:a -c:v ffv1 -c:a flac -bitexact"},
        // -time_base sets the muxer stream's time base only; the 5.1 tool's
        // encoder takes it too, so the tool is given the encoder's.
        {"stream time base", "-i @av", "-map 0:v -time_base 1:1000 -c:v mpeg4 -bitexact -flags +bitexact",
         "-map 0:v -time_base 1:1000 -enc_time_base 1:25 -c:v mpeg4 -bitexact -flags +bitexact"},
        {"encoder time base", "-i @av", "-map 0:v -enc_time_base 1:50 -c:v mpeg4 -bitexact -flags +bitexact"},
        // -frames counts the frames that go into an encoder, and all of its
        // delayed packets come out; the 5.1 tool counts packets instead.
        {"audio frames counted", "-i @av", "-map 0:a -c:a aac -frames:a 10 -bitexact",
         "-map 0:a -c:a aac -af atrim=end_sample=10240 -bitexact"},
        {"bitstream filters", "-i @av",
         "-map 0:v -map 0:a -c copy -bsf:v \"noise=drop=not(mod(n\\,3))\" -bsf:a setts=ts=TS+100"},
        // Frame-rate modes of a variable-rate input. With -r (or -fpsmax) the
        // automatic mode is cfr; the 5.1 tool keeps vfr for a muxer that
        // takes variable rates, so it is told cfr. It also rounds frame
        // durations to whole output ticks: rates at which they are whole.
        {"vfr input, default mode", "-i @vfr", ""},
        {"vfr input, cfr", "-i @vfr", "-fps_mode cfr"},
        {"vfr input, passthrough", "-i @vfr", "-fps_mode passthrough"},
        {"vfr input, -r 50", "-i @vfr", "-r 50", "-r 50 -fps_mode cfr"},
        {"vfr input, -fpsmax 10", "-i @vfr", "-fpsmax 10", "-fpsmax 10 -fps_mode cfr"},
        {"vfr input, fps filter", "-i @vfr", "-vf fps=20"},
        // An input seek between two frames with -r: the first frame lies
        // 0.75 of a frame after the cut, so in cfr it also fills the slot
        // before it (the first picture twice). The 5.1 tool's vfr for this
        // muxer places it in its own slot and shows it once.
        {"input seek between frames, -r", "-ss 0.37 -i @av32", "-map 0:v -map 0:a -r 25",
         "-map 0:v -map 0:a -r 25 -fps_mode cfr"},
        {"fps filter up", "-i @av", "-map 0:v -vf fps=50"},
        {"fps filter, vfr mode", "-i @av", "-map 0:v -vf fps=10 -fps_mode vfr"},
        // Stream selection.
        {"second of two audio streams", "-i @two", "-map 0:v -map 0:a:1"},
        {"audio by index", "-i @two", "-map 0:2 -map 0:1"},
        {"negative map", "-i @two", "-map 0 -map -0:a:0"},
        {"automatic selection", "-i @two", ""},
        // Subtitles from text cues.
        {"SRT to ASS", "-i @srt", "-c:s ass"},
        {"SRT to SRT", "-i @srt", "-c:s srt"},
        {"SRT to WebVTT", "-i @srt", "-c:s webvtt"},
        {"subtitles trimmed", "-i @srt", "-c:s ass -ss 0.5 -t 1"},
        {"subtitles seeked", "-ss 0.95 -i @srt", "-c:s ass"},
        {"subtitles copied", "-i @srt", "-c:s copy"},
        {"ASS to SRT", "-i @ass", "-c:s srt"},
        {"subtitles of two inputs", "-i @srt -i @ass", "-map 0 -map 1 -c:s ass"},
        {"subtitles counted", "-i @srt", "-c:s ass -frames:s 2"},
        {"subtitle durations fixed", "-fix_sub_duration -i @srt", "-c:s ass"},
        // Trimming on both sides. Audio cut at a time comes from @av32: the
        // 5.1 tool's times of 44.1 kHz frames in a millisecond container are
        // off their sample counts, so its cuts land some samples away; at
        // 32 kHz every frame starts on a whole millisecond.
        {"seek and duration on input", "-ss 0.3 -t 1 -i @av32", "-map 0:v -map 0:a"},
        {"seek on both sides", "-ss 0.3 -i @av32", "-map 0:v -map 0:a -ss 0.5 -t 0.6"},
        {"end time", "-i @av32", "-map 0:v -map 0:a -to 1.2"},
        {"input end time", "-to 0.7 -i @av", "-map 0:v"},
        {"frame count", "-i @av", "-map 0:v -frames:v 7"},
        {"seek inside audio", "-ss 0.25 -i @av32", "-map 0:a"},
        // Filter chains.
        {"video chain", "-i @av", "-map 0:v -vf hflip,negate,scale=32:24:flags=bilinear,format=gray"},
        {"audio chain", "-i @av32", "-map 0:a -af volume=0.5,aresample=8000,atrim=0.1:1.1"},
        {"audio tempo", "-i @av", "-map 0:a -af atempo=1.5"},
        {"video trim filter", "-i @av", "-map 0:v -vf trim=0.2:1,setpts=PTS-STARTPTS"},
        // Channel layouts and rates.
        {"mono to stereo", "-i @av", "-map 0:a -ac 2"},
        {"six channels", "-i @av", "-map 0:a -ac 6 -ar 48000"},
        {"pan", "-i @av", "-map 0:a -af \"pan=stereo|c0=c0|c1=0.5*c0\""},
        {"sample format", "-i @av", "-map 0:a -c:a pcm_s32le"},
        // -shortest with a short audio input (0.5 s): the output ends with
        // the last video frame that ends by then (frame 12). The 5.1 tool
        // stops later, so it is given that frame count.
        {"shortest", "-i @av -i @short", "-map 0:v -map 1:a -shortest", "-map 0:v -map 1:a -vf trim=end_frame=12"},
        {"shortest, audio encoded", "-i @av -i @short", "-map 0:v -map 1:a -c:a pcm_s24le -shortest",
         "-map 0:v -map 1:a -c:a pcm_s24le -vf trim=end_frame=12"},
        // A cue that ends (3 s) after the video (2 s) is left out; the 5.1
        // tool cuts the video short instead.
        {"shortest with subtitles", "-i @av -i @srt", "-map 0:v -map 1 -c:s ass -shortest",
         "-map 0:v -map 1 -c:s ass -frames:s 2"},
        {"padded audio, shortest", "-i @av32 -i @short", "-map 0:v -map 1:a -apad -shortest"},
        // Input timing options.
        {"input offset", "-itsoffset 0.5 -i @av32", "-map 0:v -map 0:a"},
        {"input frame rate", "-r 10 -i @av", "-map 0:v"},
        {"input time scale", "-itsscale 2 -i @av", "-map 0:v"},
        {"seek from the end", "-sseof -0.5 -i @av32", "-map 0:v -map 0:a"},
        {"input looped", "-stream_loop 1 -i @av32", "-map 0:v -map 0:a"},
        {"timestamps copied", "-ss 0.5 -i @av", "-map 0:v -copyts"},
        {"stream copy trimmed", "-i @av32", "-map 0:v -map 0:a -c copy -ss 0.5 -t 0.5"},
        // Display matrix: turned by default, kept as it is without autorotate.
        {"rotated input", "-i @rot", ""},
        {"rotation off", "-noautorotate -i @rot", ""},
        // Graphs over several inputs and more filters.
        {"two inputs joined", "-i @av -i @vfr", "-filter_complex \"[0:v][1:v]concat=n=2[v]\" -map [v]"},
        {"audio mixed", "-i @av32 -i @short", "-filter_complex [0:a][1:a]amix -map 0:v"},
        {"frames padded", "-i @av", "-map 0:v -vf tpad=stop=5,setpts=0.5*PTS"},
        {"size and pixel format options", "-i @av", "-map 0:v -s 32x24 -pix_fmt rgb24 -vf hflip"},
        // Two outputs from one input.
        {"two outputs", "-i @av", "-map 0:v -vf hflip -threads 1 -f framemd5 @out2 -map 0:a -ac 2"},
        {"two outputs of one stream", "-i @av", "-map 0:v -threads 1 -f framemd5 @out2 -map 0:v -vf scale=16:12 -r 5",
         "-map 0:v -threads 1 -f framemd5 @out2 -map 0:v -vf scale=16:12 -r 5 -fps_mode cfr"},
    };
    // Under the thread checker only the first 13 rows run: the libraries'
    // buffer pools hand memory between threads invisibly to it, so every
    // further pipeline is one more chance of a report that means nothing.
#if defined(__SANITIZE_THREAD__)
    const size_t rows = 13;
#else
    const size_t rows = std::size(cases);
#endif
    int n = 0;
    for (const Case& c : std::span(cases, rows)) {
        SCOPED_TRACE(c.name);
        const std::string out = dir_ + "engine" + std::to_string(n) + ".md5";
        const std::string ref = dir_ + "tool" + std::to_string(n) + ".md5";
        files["out2"] = dir_ + "engine" + std::to_string(n) + "-2.md5";
        files["tool2"] = dir_ + "tool" + std::to_string(n) + "-2.md5";
        n++;
        const std::string head =
            std::string("-y -filter_threads 1 -filter_complex_threads 1 -threads 1 ") + Expand(c.input, files) + " ";
        const std::string tail = " -threads 1 -f framemd5 ";
        const std::string args = head + Expand(c.output, files) + tail;
        std::string tool_output = c.tool_output ? c.tool_output : c.output;
        if (const size_t at = tool_output.find("@out2"); at != std::string::npos) tool_output.replace(at, 5, "@tool2");
        const std::string tool_args = head + Expand(tool_output, files) + tail;
        if (!RunBoth(enc, args + "\"" + out + "\"", tool_args + "\"" + ref + "\"")) continue;
        const std::string engine_md5 = ReadFile(out);
        EXPECT_FALSE(engine_md5.empty());
        EXPECT_EQ(WithoutAudioTimes(engine_md5), WithoutAudioTimes(ReadFile(ref)));
        if (std::string(c.output).find("@out2") != std::string::npos) {
            EXPECT_EQ(WithoutAudioTimes(ReadFile(files["out2"])), WithoutAudioTimes(ReadFile(files["tool2"])));
            EXPECT_FALSE(ReadFile(files["out2"]).empty());
        }
    }
}

} // namespace
