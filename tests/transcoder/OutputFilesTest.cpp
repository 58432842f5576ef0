// Whole files written by real tasks and by the ffmpeg tool, compared.
#include "tests/transcoder/EndToEndSupport.h"

#include "engine/FFLoad.h"

#include <algorithm>
#include <map>
#include <string>

using namespace testsupport;
using namespace e2e;

namespace {

class OutputFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(LoadFFmpeg()) << FFLoader().LastErrMsg();
        dir_ = MakeTempDir("outfiles");
    }
    std::string dir_;
};

// Whole files written by real tasks and by the ffmpeg tool from the same
// command line (bit-exact, one thread per codec): containers with their
// usual codecs, subtitles converted to mov_text, chapters and metadata
// copied, mapped, trimmed or set by hand. The files are the same byte for
// byte; ffprobe's reading of them shows what differs when they are not.
TEST_F(OutputFilesTest, MatchTheTool) {
#if defined(__SANITIZE_THREAD__)
    // The libraries' buffer reference counts are invisible to the thread
    // checker, and re-chunking audio for a fixed-frame-size encoder hands
    // sample buffers between threads on nearly every run; the frame checksum
    // table runs the same pipeline under it.
    GTEST_SKIP() << "not under ThreadSanitizer";
#endif
    std::map<std::string, std::string> files = EndToEndInputs();
    TZOVudodir enc;
    ASSERT_TRUE(enc.LoadAVLib(""));
    enc.SetTriggerEventInMainThread(false);
    const std::string meta =
        "-show_chapters -show_entries format_tags:stream_tags:stream=codec_name,codec_type:format=duration";
    const std::string cues = "-show_entries stream=codec_name:packet=stream_index,pts,duration,size";
    const std::string packets =
        "-show_entries packet=stream_index,pts,dts,duration,flags,size:stream=codec_name,start_time,"
        "duration:format=duration";
    struct Case {
        const char* name;
        const char* input;
        const char* output; // output options; the output file's extension is `ext`
        const char* ext;
        const std::string& probe;
    };
    // The chapter input's audio is 32 kHz: its frame times are whole
    // milliseconds, so the 5.1 tool's audio timestamps (and with them an MP4's
    // duration and last chapter end) agree with the engine's.
    const Case cases[] = {
        {"H.264 and AAC in MP4", "-i @av32", "-c:v libx264 -preset ultrafast -bf 2 -c:a aac", "mp4", packets},
        {"VP9 and Opus in WebM", "-i @av32", "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -c:a libopus", "webm",
         packets},
        {"MPEG-2 and MP2 in TS", "-i @av32", "-c:v mpeg2video -c:a mp2", "ts", packets},
        {"MPEG-4 and PCM in AVI", "-i @av32", "-c:v mpeg4 -c:a pcm_s16le", "avi", packets},
        {"MP3", "-i @av32", "-vn -c:a libmp3lame", "mp3", packets},
        {"FLAC", "-i @av32", "-vn -c:a flac", "flac", packets},
        {"stream copy MKV to MP4", "-i @av32", "-c:v copy -an", "mp4", packets},
        // AVI indexes every tick of a stream's time base: copied streams
        // keep their codec's frame period, not the demuxer's ticks.
        {"stream copy MKV to AVI", "-i @av32", "-c copy", "avi", packets},
        {"stream copy MP4 to AVI", "-i @rot", "-c copy", "avi", packets},
        {"SRT to mov_text", "-i @srt", "-c:s mov_text", "mp4", cues},
        {"video and mov_text", "-i @av -i @srt", "-map 0:v -map 1 -c:v copy -c:s mov_text -metadata:s:s:0 language=eng",
         "mp4", cues},
        {"mov_text trimmed", "-i @srt", "-c:s mov_text -ss 0.5 -t 1.5", "mp4", cues},
        {"subtitles picked for MKV", "-i @av -i @srt", "-c:v copy -c:a copy", "mkv", cues},
        {"chapters and metadata, MKV", "-i @chap", "-c copy", "mkv", meta},
        {"chapters and metadata, MP4", "-i @chap", "-c:v copy -c:a aac", "mp4", meta},
        {"encoded, MKV", "-i @chap", "-c:v mpeg4 -c:a aac", "mkv", meta},
        {"no metadata", "-i @chap", "-c copy -map_metadata -1", "mkv", meta},
        {"no chapters", "-i @chap", "-c:v copy -c:a aac -map_chapters -1", "mp4", meta},
        {"metadata set by hand", "-i @chap",
         "-c copy -metadata title=New -metadata:s:a:0 language=deu -metadata:s:v:0 title= -metadata:c:1 "
         "title=Renamed",
         "mkv", meta},
        {"stream metadata mapped", "-i @chap", "-c copy -map_metadata:s:v 0:s:a", "mkv", meta},
        {"global from a chapter", "-i @chap", "-c:v copy -c:a aac -map_metadata:g 0:c:1", "mp4", meta},
        {"metadata and chapters of another input", "-i @av -i @chap", "-map 0 -c copy -map_metadata 1 -map_chapters 1",
         "mkv", meta},
        {"chapters trimmed", "-i @chap", "-c:v copy -c:a aac -ss 0.5 -t 1", "mp4", meta},
        {"chapters cut by the end", "-i @chap", "-map 0:v -c copy -to 0.6", "mkv", meta},
        {"one audio stream of two", "-i @two", "-map 0:v -map 0:a:1 -c copy", "mkv",
         "-show_entries stream=index,codec_type,sample_rate"},
        {"JPEG picture", "-i @av", "-ss 0.5 -frames:v 1", "jpg",
         "-show_entries stream=codec_name,pix_fmt,width,height"},
        {"dispositions", "-i @chap", "-c copy -disposition:a:0 default+comment", "mkv",
         "-show_entries stream=index:stream_disposition=default,comment"},
        // Both graph inputs of a seeked input are trimmed, the second as
        // well as the first.
        {"a two-input graph of a seeked input", "-ss 0.3 -i @av", "-filter_complex \"[0:v][0:v]hstack\" -an -c:v mpeg4",
         "mkv", packets},
    };
    int n = 0;
    std::map<std::string, std::string> written; // case name -> the engine's file
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir_ + "engine" + std::to_string(n) + "." + c.ext;
        written[c.name] = out;
        const std::string ref = dir_ + "tool" + std::to_string(n) + "." + c.ext;
        n++;
        const std::string args = std::string("-y -filter_threads 1 -filter_complex_threads 1 -threads 1 ") +
                                 Expand(c.input, files) + " " + c.output +
                                 " -threads 1 -bitexact -flags +bitexact -fflags +bitexact ";
        if (!RunBoth(enc, args + "\"" + out + "\"", args + "\"" + ref + "\"")) continue;
        const std::string engine = ProbeCompact(out, c.probe);
        EXPECT_NE(engine, "");
        EXPECT_EQ(engine, ProbeCompact(ref, c.probe));
        EXPECT_TRUE(ReadFile(out) == ReadFile(ref)) << "the files differ";
    }

    // What both agree on, read back: the cues' texts and times, the chapters.
    std::string text;
    RunCommand("ffmpeg -v error -i '" + written["SRT to mov_text"] + "' -f srt - 2>&1", &text);
    const auto plain = [](std::string t) { // no CRs, no trailing blank lines
        t.erase(std::remove(t.begin(), t.end(), '\r'), t.end());
        while (!t.empty() && t.back() == '\n')
            t.pop_back();
        return t;
    };
    EXPECT_EQ(plain(text), plain(ReadFile(files["srt"])));
    EXPECT_EQ(ProbeCompact(written["SRT to mov_text"], "-show_entries stream=codec_name"),
              "stream|codec_name=mov_text\n");
    const std::string chapters =
        ProbeCompact(written["chapters and metadata, MP4"], "-show_entries chapter=start_time,end_time:chapter_tags");
    EXPECT_EQ(chapters, "chapter|start_time=0.000000|end_time=0.800000|tag:title=Opening\n"
                        "chapter|start_time=0.800000|end_time=2.000000|tag:title=Second part\n");
    const std::string tags = ProbeCompact(written["chapters and metadata, MKV"],
                                          "-show_entries format_tags=title,ARTIST,COMMENT:stream_tags=title,language");
    for (const char* tag : {"stream|tag:title=Picture\n", "stream|tag:language=fra|tag:title=Tone\n",
                            "format|tag:title=Fixture title|", "|tag:ARTIST=Somebody", "|tag:COMMENT=with = sign"})
        EXPECT_NE(tags.find(tag), std::string::npos) << tag << " in " << tags;
    EXPECT_EQ(ProbeCompact(written["one audio stream of two"], "-show_entries stream=codec_type,sample_rate"),
              "stream|codec_type=video\nstream|codec_type=audio|sample_rate=22050\n");
}

} // namespace
