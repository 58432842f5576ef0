#include "media/FFDecode.h"

#include "engine/CmdUtils.h"
#include "engine/FFEntryPoints.h"
#include "engine/FFLoad.h"
#include "engine/FFLog.h"
#include "media/FormatConvert.h"
#include "platform/Format.h"
#include "platform/MainThread.h"
#include "platform/Threads.h"
#include "tests/support/LogCollector.h"
#include "tests/support/MediaFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct DecodeFixtures {
    std::string av, rotated, programs, still, audio, tags, notMedia, truncated;
};

// Writes a fixture file once, under a temporary name first, so test programs
// running in parallel never read half a file.
std::string WriteFixture(const std::string& name, const std::string& bytes) {
    std::string path = testsupport::FixtureDir() + name;
    if (fs::exists(path)) return path;
    std::string tmp = path + ".tmp-" + std::to_string(getpid());
    std::ofstream(tmp, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    fs::rename(tmp, path);
    return path;
}

const DecodeFixtures& DecodeMedia() {
    static const DecodeFixtures f = [] {
        using testsupport::MakeFixture;
        DecodeFixtures m;
        m.av = MakeFixture("dec-av.mp4", "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 "
                                         "-f lavfi -i sine=frequency=440:sample_rate=22050:duration=1 "
                                         "-c:v mpeg4 -c:a aac -metadata:s:a:0 language=eng -shortest");
        // The mp4 muxer of the ffmpeg tool writes a display matrix for the
        // "rotate" tag when it copies the stream.
        m.rotated = MakeFixture("dec-rotated.mp4", "-i '" + m.av + "' -c copy -metadata:s:v:0 rotate=90");
        m.programs = MakeFixture("dec-programs.ts", "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 "
                                                    "-f lavfi -i sine=sample_rate=22050:duration=1 "
                                                    "-map 0:v -map 1:a -c:v mpeg2video -c:a mp2 "
                                                    "-program title=One:st=0 -program title=Two:st=1");
        m.still = MakeFixture("dec-still.png", "-f lavfi -i testsrc=size=32x24:rate=1:duration=1 -frames:v 1");
        m.audio = MakeFixture("dec-audio.wav", "-f lavfi -i sine=frequency=440:sample_rate=8000:duration=0.5 "
                                               "-c:a pcm_s16le -metadata:s:a:0 language=fra");
        m.tags = MakeFixture("dec-tags.mkv",
                             "-f lavfi -i testsrc=size=32x24:rate=5:duration=0.4 "
                             "-f lavfi -i sine=sample_rate=8000:duration=0.4 -c:v mpeg4 -c:a pcm_s16le "
                             "-metadata title='T\xC3\xABst Title' -metadata author=Someone -metadata album=Album1 "
                             "-metadata genre=Rock -metadata year=2021 -metadata track=7 "
                             "-metadata copyright='(c) Me' -metadata comment=nice "
                             "-metadata:s:v:0 language=jpn -metadata:s:a:0 language=ger");
        // Bytes that no demuxer takes for media, and the head of a file
        // whose index sits at its end.
        std::string noise;
        uint32_t x = 12345;
        for (int i = 0; i < 4096; ++i) {
            x = (x * 1103515245u + 12345u) & 0x7fffffffu;
            noise.push_back(char((x >> 16) & 255));
        }
        m.notMedia = WriteFixture("dec-not-media.bin", noise);
        std::ifstream in(m.av, std::ios::binary);
        std::string head(3000, '\0');
        in.read(head.data(), std::streamsize(head.size()));
        head.resize(size_t(in.gcount()));
        m.truncated = WriteFixture("dec-truncated.mp4", head);
        return m;
    }();
    return f;
}

// Collects the lines the log worker delivers in the calling thread.
using LogLines = testsupport::TScopedLogCollector;

class FFDecodeTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(FFLoader().Load(kLibDecoder)) << FFLoader().LastErrMsg();
        DecodeMedia();
    }
    static void TearDownTestSuite() { FFLoader().Unload(kLibDecoder); }
};

TEST_F(FFDecodeTest, ANewComponentHasNoFile) {
    TDIZuzoziv dec;
    EXPECT_EQ(dec.FileHandle(), nullptr);
    EXPECT_EQ(dec.StreamCount(), -1);
    EXPECT_EQ(dec.FileSize(), -1);
    EXPECT_EQ(dec.FirstVideoStreamIndex(), -1);
    EXPECT_TRUE(dec.TriggerEventInMainThread());
    EXPECT_TRUE(dec.GetLongCodecName());
    EXPECT_TRUE(dec.UTF8Metadata());
    EXPECT_TRUE(dec.AutoRotate());
    EXPECT_EQ(dec.ReadTimeout(), 30000);
    EXPECT_EQ(dec.BitmapBitsPixel(), 32);

    TFileStreamInfo fi = dec.FileStreamInfo();
    EXPECT_EQ(fi.StartTime, AV_NOPTS_VALUE);
    EXPECT_EQ(fi.Duration, -1);
    EXPECT_EQ(dec.LastErrMsg(), "file not loaded.");
    for (auto check : {+[](TDIZuzoziv& d) { d.FirstAudioStreamInfo(); }, +[](TDIZuzoziv& d) { d.FileName(); },
                       +[](TDIZuzoziv& d) { d.GetProgrames(0); }, +[](TDIZuzoziv& d) { d.IsVideoStream(0); }}) {
        TDIZuzoziv d;
        check(d);
        EXPECT_EQ(d.LastErrMsg(), "file not loaded.");
    }
}

TEST_F(FFDecodeTest, OpensAVideoWithOneAudioTrack) {
    TDIZuzoziv dec;
    ASSERT_TRUE(dec.LoadFile(DecodeMedia().av)) << dec.LastErrMsg();
    EXPECT_EQ(dec.FileName(), DecodeMedia().av);
    EXPECT_EQ(dec.FormatName(), "mov,mp4,m4a,3gp,3g2,mj2");
    EXPECT_EQ(dec.FormatLongName(), "QuickTime / MOV");
    EXPECT_EQ(dec.FileSize(), int64_t(fs::file_size(DecodeMedia().av)));
    EXPECT_EQ(dec.StreamCount(), 2);
    EXPECT_EQ(dec.VideoStreamCount(), 1);
    EXPECT_EQ(dec.AudioStreamCount(), 1);
    EXPECT_EQ(dec.SubtitleStreamCount(), 0);
    EXPECT_EQ(dec.ProgramCount(), 0);
    EXPECT_EQ(dec.FirstVideoStreamIndex(), 0);
    EXPECT_EQ(dec.FirstAudioStreamIndex(), 1);
    EXPECT_EQ(dec.FirstSubtitleStreamIndex(), -1);
    EXPECT_TRUE(dec.IsVideoStream(0));
    EXPECT_TRUE(dec.IsAudioStream(1));
    EXPECT_FALSE(dec.IsSubtitleStream(1));

    TFileStreamInfo fi = dec.FileStreamInfo();
    EXPECT_EQ(fi.StartTime, 0);
    EXPECT_NEAR(double(fi.Duration), 1e6, 1.5e5);
    EXPECT_GT(fi.BitRate, 0);

    TVideoStreamInfo v = dec.FirstVideoStreamInfo();
    EXPECT_EQ(v.CodecName, "mpeg4(MPEG-4 part 2)");
    EXPECT_EQ(v.Width, 64);
    EXPECT_EQ(v.Height, 48);
    EXPECT_EQ(v.PixFmt, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(v.FrameRate.num, 10);
    EXPECT_EQ(v.FrameRate.den, 1);
    EXPECT_EQ(v.SAR.num, 1);
    EXPECT_EQ(v.SAR.den, 1);
    EXPECT_FLOAT_EQ(v.SampleAspectRatio, 1.0f);
    EXPECT_EQ(v.DAR.num, 4);
    EXPECT_EQ(v.DAR.den, 3);
    EXPECT_NEAR(v.DisplayAspectRatio, 4.0 / 3.0, 1e-6);
    EXPECT_EQ(v.Rotation, 0.0);
    EXPECT_EQ(v.StartTimeScaled, 0);
    EXPECT_NEAR(double(v.DurationScaled), 1e6, 1.5e5);
    EXPECT_EQ(v.Language, "und");

    TAudioStreamInfo a = dec.FirstAudioStreamInfo();
    EXPECT_EQ(a.Language, "eng");
    EXPECT_EQ(a.CodecName.rfind("aac(", 0), 0u) << a.CodecName;
    EXPECT_EQ(a.SampleRate, 22050);
    EXPECT_EQ(a.Channels, 1);
    EXPECT_EQ(a.SampleFormat, AV_SAMPLE_FMT_FLTP);
    EXPECT_NEAR(double(a.DurationScaled), 1e6, 1.5e5);
    EXPECT_EQ(a.Duration, ff::av_rescale_q(a.DurationScaled, AV_TIME_BASE_Q, AVRational{1, 22050}));

    dec.SetGetLongCodecName(false);
    EXPECT_EQ(dec.GetVideoStreamInfos(0).CodecName, "mpeg4");
    // Any negative index means the first stream of the kind.
    EXPECT_EQ(dec.GetVideoStreamInfos(-5).Width, 64);
}

// The getters' failures return the cleared record and say why.
TEST_F(FFDecodeTest, StreamGettersRefuseWrongIndexesAndKinds) {
    TDIZuzoziv dec;
    ASSERT_TRUE(dec.LoadFile(DecodeMedia().av)) << dec.LastErrMsg();
    struct {
        const char* msg;
        bool (*call)(TDIZuzoziv&); // true when the record came back cleared
    } cases[] = {
        {"stream index #2 is invalid.", [](TDIZuzoziv& d) { return d.GetVideoStreamInfos(2).Width == -1; }},
        {"stream #1 is not video stream.", [](TDIZuzoziv& d) { return d.GetVideoStreamInfos(1).Width == -1; }},
        {"stream #0 is not audio stream.", [](TDIZuzoziv& d) { return d.GetAudioStreamInfos(0).Channels == -1; }},
        {"no subtitle stream.", [](TDIZuzoziv& d) { return d.FirstSubtitleStreamInfo().SubFormat == -1; }},
        {"stream #0 is not subtitle stream.",
         [](TDIZuzoziv& d) { return d.GetSubtitleStreamInfos(0).CodecName.empty(); }},
        {"no program found.", [](TDIZuzoziv& d) { return d.GetProgrames(0).id == -1; }},
        {"stream index #7 is invalid.", [](TDIZuzoziv& d) { return !d.IsAudioStream(7); }},
        {"stream index #-1 is invalid.", [](TDIZuzoziv& d) { return !d.IsVideoStream(-1); }},
    };
    for (auto& c : cases) {
        EXPECT_TRUE(c.call(dec)) << c.msg;
        EXPECT_EQ(dec.LastErrMsg(), c.msg);
    }
    TVideoStreamInfo v = dec.GetVideoStreamInfos(1);
    EXPECT_EQ(v.SampleAspectRatio, -1.0f);
    EXPECT_EQ(v.SAR.num, 0);
    EXPECT_EQ(v.SAR.den, 1);
    EXPECT_EQ(v.PixFmt, AV_PIX_FMT_NONE);
    EXPECT_EQ(v.StartTime, -1);
    EXPECT_TRUE(v.CodecName.empty());
}

TEST_F(FFDecodeTest, AudioOnlyFileHasNoVideoButEverythingElseWorks) {
    TDIZuzoziv dec;
    ASSERT_TRUE(dec.LoadFile(DecodeMedia().audio)) << dec.LastErrMsg();
    TVideoStreamInfo v = dec.FirstVideoStreamInfo();
    EXPECT_EQ(dec.LastErrMsg(), "no video stream.");
    EXPECT_EQ(v.Width, -1);
    EXPECT_EQ(v.DisplayAspectRatio, -1.0f);
    EXPECT_EQ(dec.VideoStreamCount(), 0);
    TAudioStreamInfo a = dec.FirstAudioStreamInfo();
    EXPECT_EQ(a.SampleRate, 8000);
    EXPECT_EQ(a.Channels, 1);
    EXPECT_EQ(a.CodecName, "pcm_s16le(PCM signed 16-bit little-endian)");
    EXPECT_EQ(a.BitRate, 128000);
    EXPECT_NEAR(double(dec.FileStreamInfo().Duration), 5e5, 2e4);
    EXPECT_EQ(dec.FormatName(), "wav");
}

// Rotation is the clockwise angle. The 5.1 tool's "rotate=90" writes a matrix
// that turns the picture 90 degrees counter-clockwise, which is 270 clockwise.
TEST_F(FFDecodeTest, RotatedClipReportsItsDisplayMatrix) {
    TDIZuzoziv dec;
    ASSERT_TRUE(dec.LoadFile(DecodeMedia().rotated)) << dec.LastErrMsg();
    const uint8_t* matrix =
        ff::av_stream_get_side_data(dec.FileHandle()->streams[0], AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    ASSERT_NE(matrix, nullptr);
    EXPECT_EQ(ff::av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix)), 90.0);
    EXPECT_EQ(dec.FirstVideoStreamInfo().Rotation, 270.0);
    ASSERT_TRUE(dec.LoadFile(DecodeMedia().av));
    EXPECT_EQ(dec.FirstVideoStreamInfo().Rotation, 0.0);
}

TEST_F(FFDecodeTest, TransportStreamWithTwoPrograms) {
    TDIZuzoziv dec;
    ASSERT_TRUE(dec.LoadFile(DecodeMedia().programs)) << dec.LastErrMsg();
    EXPECT_EQ(dec.FormatName(), "mpegts");
    EXPECT_EQ(dec.ProgramCount(), 2);
    for (int i = 0; i < 2; ++i) {
        TAVProgram p = dec.GetProgrames(i);
        EXPECT_EQ(p.id, i + 1);
        ASSERT_EQ(p.nb_stream_indexes, 1u);
        EXPECT_EQ(GetDictValue(p.metadata, "service_name", true), i == 0 ? "One" : "Two");
        EXPECT_EQ(dec.IsVideoStream(int(p.stream_index[0])), i == 0);
    }
    for (int bad : {2, -1}) {
        TAVProgram p = dec.GetProgrames(bad);
        EXPECT_EQ(dec.LastErrMsg(), plat::FormatC("program index #%d is invalid.", bad));
        EXPECT_EQ(p.id, -1);
        EXPECT_EQ(p.flags, -1);
        EXPECT_EQ(p.discard, AVDISCARD_NONE);
        EXPECT_EQ(p.nb_stream_indexes, 0u);
    }
    EXPECT_EQ(dec.FirstVideoStreamInfo().CodecName.rfind("mpeg2video", 0), 0u);
    EXPECT_EQ(dec.FirstAudioStreamInfo().CodecName.rfind("mp2", 0), 0u);
}

// A single picture opens as a pipe format unless the option text forces the
// image2 demuxer, which reads the file itself (no I/O context: size 0).
TEST_F(FFDecodeTest, StillPictureWithAndWithoutForcedFormat) {
    TDIZuzoziv dec;
    ASSERT_TRUE(dec.LoadFile(DecodeMedia().still)) << dec.LastErrMsg();
    EXPECT_EQ(dec.FormatName(), "png_pipe");
    EXPECT_EQ(dec.FileSize(), int64_t(fs::file_size(DecodeMedia().still)));
    ASSERT_TRUE(dec.LoadFile(DecodeMedia().still, "-f image2")) << dec.LastErrMsg();
    EXPECT_STREQ(dec.ForceFormat(), "image2");
    EXPECT_EQ(dec.FormatName(), "image2");
    EXPECT_EQ(dec.FileSize(), 0);
    EXPECT_EQ(dec.VideoStreamCount(), 1);
    TVideoStreamInfo v = dec.FirstVideoStreamInfo();
    EXPECT_EQ(v.Width, 32);
    EXPECT_EQ(v.Height, 24);
    EXPECT_EQ(v.CodecName.rfind("png", 0), 0u);
}

TEST_F(FFDecodeTest, TagsAndLanguages) {
    TDIZuzoziv dec;
    ASSERT_TRUE(dec.LoadFile(DecodeMedia().tags)) << dec.LastErrMsg();
    TFileStreamInfo fi = dec.FileStreamInfo();
    EXPECT_EQ(fi.Title, "T\xC3\xABst Title");
    EXPECT_EQ(fi.Author, "Someone");
    EXPECT_EQ(fi.Album, "Album1");
    EXPECT_EQ(fi.Genre, "Rock");
    EXPECT_EQ(fi.Copyright, "(c) Me");
    EXPECT_EQ(fi.Comment, "nice");
    EXPECT_EQ(fi.Year, 2021);
    EXPECT_EQ(fi.Track, 7);
    EXPECT_EQ(dec.FirstVideoStreamInfo().Language, "jpn");
    EXPECT_EQ(dec.FirstAudioStreamInfo().Language, "ger");
    // No tags: empty texts and 0 numbers.
    ASSERT_TRUE(dec.LoadFile(DecodeMedia().av));
    fi = dec.FileStreamInfo();
    EXPECT_TRUE(fi.Title.empty());
    EXPECT_EQ(fi.Year, 0);
    EXPECT_EQ(fi.Track, 0);
}

// Open failures: false, the file-error text in LastErrMsg, nothing open.
TEST_F(FFDecodeTest, MissingBrokenAndForeignFilesFailCleanly) {
    struct {
        std::string file;
        int code;
    } cases[] = {
        {testsupport::FixtureDir() + "dec-no-such-file.mp4", AVERROR(ENOENT)},
        {DecodeMedia().notMedia, AVERROR_INVALIDDATA},
        {DecodeMedia().truncated, AVERROR_INVALIDDATA},
    };
    TDIZuzoziv dec;
    for (auto& c : cases) {
        ASSERT_TRUE(dec.LoadFile(DecodeMedia().av));
        EXPECT_FALSE(dec.LoadFile(c.file)) << c.file;
        EXPECT_EQ(dec.LastErrMsg(), FileErrorText(c.file, c.code));
        EXPECT_EQ(dec.LastErrMsg().rfind(c.file + ": ", 0), 0u) << dec.LastErrMsg();
        // The previous file is closed too.
        EXPECT_EQ(dec.FileHandle(), nullptr);
        EXPECT_EQ(dec.StreamCount(), -1);
        EXPECT_EQ(dec.FileSize(), -1);
    }
}

TEST_F(FFDecodeTest, OptionTextFailures) {
    TDIZuzoziv dec;
    EXPECT_FALSE(dec.LoadFile(DecodeMedia().av, "-f nosuchformat"));
    EXPECT_EQ(dec.LastErrMsg(), "Unknown input format: nosuchformat");
    EXPECT_EQ(dec.FileHandle(), nullptr);
    // A plain argument is not an option: the parser refuses it.
    EXPECT_FALSE(dec.LoadFile(DecodeMedia().av, "-f mp4 stray"));
    EXPECT_EQ(dec.LastErrMsg(), ErrorCodeText(AVERROR(EINVAL)));
    EXPECT_EQ(dec.FileHandle(), nullptr);
    // An option nobody knows.
    EXPECT_FALSE(dec.LoadFile(DecodeMedia().av, "-nosuchoption 1"));
    EXPECT_EQ(dec.LastErrMsg(), ErrorCodeText(AVERROR_OPTION_NOT_FOUND));
    // A failed option text leaves nothing behind for the next file.
    ASSERT_TRUE(dec.LoadFile(DecodeMedia().av)) << dec.LastErrMsg();
    EXPECT_EQ(dec.ForceFormat(), nullptr);
}

// An option that a format class knows but this file's demuxer does not use is
// logged and ignored.
TEST_F(FFDecodeTest, UnusedFormatOptionsAreLoggedAndIgnored) {
    LogLines log;
    TDIZuzoziv dec;
    ASSERT_TRUE(dec.LoadFile(DecodeMedia().av, "-framerate 5")) << dec.LastErrMsg();
    EXPECT_TRUE(log.Contains("Option framerate not found, ignored."));
    EXPECT_TRUE(log.Contains("ParseOptions: -framerate 5"));
}

TEST_F(FFDecodeTest, AutorotateOptionBelongsToTheDecodingComponent) {
    TDIZuzoziv dec;
    ASSERT_TRUE(dec.LoadFile(DecodeMedia().av, "-noautorotate")) << dec.LastErrMsg();
    EXPECT_FALSE(dec.AutoRotate());
    ASSERT_TRUE(dec.LoadFile(DecodeMedia().av, "-autorotate"));
    EXPECT_TRUE(dec.AutoRotate());
    TCustomDecoder plain;
    EXPECT_FALSE(plain.LoadFile(DecodeMedia().av, "-noautorotate"));
    // The scaler flags of the option text reach the format converter.
    ASSERT_TRUE(dec.LoadFile(DecodeMedia().av, "-sws_flags neighbor"));
    EXPECT_EQ(dec.FormatConverter()->sws_flags(), SWS_POINT);
}

// "-loglevel quiet" in an option text silences the log worker completely.
TEST_F(FFDecodeTest, QuietLogLevelMapsToQuiet) {
    struct Restore {
        TLogLevel level = FFLogWorker.LogLevel();
        ~Restore() { FFLogWorker.SetLogLevel(level); }
    } restore;
    TDIZuzoziv dec;
    ASSERT_TRUE(dec.LoadFile(DecodeMedia().av, "-loglevel quiet")) << dec.LastErrMsg();
    EXPECT_EQ(FFLogWorker.LogLevel(), TLogLevel::llQuiet);
    ASSERT_TRUE(dec.LoadFile(DecodeMedia().av, "-loglevel warning"));
    EXPECT_EQ(FFLogWorker.LogLevel(), TLogLevel::llWarning);
    ASSERT_TRUE(dec.LoadFile(DecodeMedia().av, "-v info"));
    EXPECT_EQ(FFLogWorker.LogLevel(), TLogLevel::llInfo);
}

TEST_F(FFDecodeTest, BeforeFindStreamInfoSeesTheOpenContext) {
    TDIZuzoziv dec;
    int calls = 0, onMainThread = 0;
    std::string url;
    dec.SetOnBeforeFindStreamInfo([&](TObject* sender, AVFormatContext* ctx) {
        ++calls;
        if (plat::IsMainThread()) ++onMainThread;
        EXPECT_EQ(sender, &dec);
        ASSERT_NE(ctx, nullptr);
        url = ctx->url;
    });
    ASSERT_TRUE(dec.LoadFile(DecodeMedia().av));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(url, DecodeMedia().av);
    // From a worker thread the event is handed to the main thread.
    bool ok = false;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        ok = dec.LoadFile(DecodeMedia().audio);
        done = true;
    });
    while (!done)
        plat::CheckSynchronize(10);
    worker.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(onMainThread, 2);
    // Without the hand-over the event runs in the loading thread.
    dec.SetTriggerEventInMainThread(false);
    std::thread direct([&] { ok = dec.LoadFile(DecodeMedia().audio); });
    direct.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(onMainThread, 2);
}

// A borrowed context is described but never closed by the component.
TEST_F(FFDecodeTest, BorrowedFormatContextStaysWithItsOwner) {
    AVFormatContext* ctx = nullptr;
    ASSERT_EQ(ff::avformat_open_input(&ctx, DecodeMedia().audio.c_str(), nullptr, nullptr), 0);
    ASSERT_GE(ff::avformat_find_stream_info(ctx, nullptr), 0);
    {
        TDIZuzoziv dec;
        dec.SetFileHandle(ctx);
        EXPECT_EQ(dec.FileHandle(), ctx);
        EXPECT_EQ(dec.AudioStreamCount(), 1);
        EXPECT_EQ(dec.FirstAudioStreamInfo().SampleRate, 8000);
        dec.CloseFile();
        EXPECT_EQ(dec.FileHandle(), nullptr);
        dec.SetFileHandle(ctx);
        EXPECT_FALSE(dec.ReopenFile()); // only for owned files: nothing happens
        EXPECT_EQ(dec.FileHandle(), ctx);
    } // the destructor must not close it either
    EXPECT_EQ(ctx->nb_streams, 1u);
    ff::avformat_close_input(&ctx);
}

// A copy of a fixture under another name in the fixture folder (made once).
std::string CopyFixture(const std::string& from, const std::string& name) {
    std::string path = testsupport::FixtureDir() + name;
    if (!fs::exists(path)) {
        std::string tmp = testsupport::FixtureDir() + "copy.tmp-" + std::to_string(getpid());
        fs::copy_file(from, tmp, fs::copy_options::overwrite_existing);
        fs::rename(tmp, path);
    }
    return path;
}

TEST_F(FFDecodeTest, ReopenOpensTheSameFileWithTheSameOptions) {
    TDIZuzoziv dec;
    ASSERT_TRUE(dec.LoadFile(DecodeMedia().still, "-f image2"));
    EXPECT_TRUE(dec.ReopenFile()) << dec.LastErrMsg();
    ASSERT_NE(dec.FileHandle(), nullptr);
    EXPECT_EQ(dec.FormatName(), "image2");
    EXPECT_EQ(dec.FileName(), DecodeMedia().still);
    // Nothing open: nothing to reopen.
    dec.CloseFile();
    EXPECT_FALSE(dec.ReopenFile());
}

// The name is kept byte for byte: a name that is not valid UTF-8 reopens.
// When the file is gone the reopen says so and leaves nothing open.
TEST_F(FFDecodeTest, ReopenKeepsTheExactNameAndReportsFailure) {
    std::string path = testsupport::FixtureDir() + "dec-\xff\xfe-name-" + std::to_string(getpid()) + ".wav";
    fs::copy_file(DecodeMedia().audio, path, fs::copy_options::overwrite_existing);
    TDIZuzoziv dec;
    ASSERT_TRUE(dec.LoadFile(path)) << dec.LastErrMsg();
    EXPECT_EQ(dec.FileSize(), int64_t(fs::file_size(path)));
    ASSERT_TRUE(dec.ReopenFile()) << dec.LastErrMsg();
    EXPECT_EQ(dec.AudioStreamCount(), 1);
    fs::remove(path);
    EXPECT_FALSE(dec.ReopenFile());
    EXPECT_EQ(dec.LastErrMsg(), FileErrorText(path, AVERROR(ENOENT)));
    EXPECT_EQ(dec.FileHandle(), nullptr);
    EXPECT_EQ(dec.StreamCount(), -1);
}

// A relative local name that reads like a protocol opens the local file of
// that name, not what the protocol would open. Each file here holds the
// MP4 fixture while the protocol would reach the WAV fixture.
TEST_F(FFDecodeTest, LocalNamesThatLookLikeProtocolsOpenTheLocalFile) {
    struct Cwd {
        fs::path was = fs::current_path();
        ~Cwd() { fs::current_path(was); }
    } cwd;
    const std::string wav = fs::path(DecodeMedia().audio).filename().string();
    for (const std::string& name : {"concat:" + wav, "file:" + wav}) {
        CopyFixture(DecodeMedia().av, name);
        fs::current_path(testsupport::FixtureDir());
        TDIZuzoziv dec;
        ASSERT_TRUE(dec.LoadFile(name)) << name << ": " << dec.LastErrMsg();
        EXPECT_EQ(dec.FormatName(), "mov,mp4,m4a,3gp,3g2,mj2") << name;
        EXPECT_EQ(dec.StreamCount(), 2) << name;
        EXPECT_EQ(dec.FileName(), name);
        EXPECT_EQ(dec.FileSize(), int64_t(fs::file_size(name)));
        ASSERT_TRUE(dec.ReopenFile()) << dec.LastErrMsg();
        EXPECT_EQ(dec.StreamCount(), 2);
        fs::current_path(cwd.was);
    }
}

// A FIFO without a writer would block the open for ever (the interrupt
// callback cannot reach a blocking open): such names are refused at once,
// as are folders.
TEST_F(FFDecodeTest, NamesThatAreNotRegularFilesAreRefused) {
    std::string fifo = testsupport::FixtureDir() + "dec-fifo-" + std::to_string(getpid());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    TDIZuzoziv dec;
    dec.SetReadTimeout(200);
    for (const std::string& name : {fifo, "file:" + fifo, testsupport::FixtureDir()}) {
        EXPECT_FALSE(dec.LoadFile(name));
        EXPECT_EQ(dec.LastErrMsg(), name + ": not a regular file");
        EXPECT_EQ(dec.FileHandle(), nullptr);
    }
    fs::remove(fifo);
}

// The library set a component loaded itself goes back to the loader when the
// component is destroyed.
TEST_F(FFDecodeTest, DestroyedComponentReturnsItsLibraries) {
    const int before = FFLoader().UserCount(TLibrary::avFormat);
    const std::string folder = FFLoader().LibraryPath();
    {
        TDIZuzoziv dec;
        ASSERT_TRUE(dec.LoadAVLib(folder)) << dec.LastErrMsg();
        ASSERT_TRUE(dec.LoadAVLib(folder)); // once per component
        EXPECT_EQ(FFLoader().UserCount(TLibrary::avFormat), before + 1);
        ASSERT_TRUE(dec.LoadFile(DecodeMedia().audio)) << dec.LastErrMsg();
    }
    EXPECT_EQ(FFLoader().UserCount(TLibrary::avFormat), before);
    {
        TDIZuzoziv dec;
        ASSERT_TRUE(dec.LoadAVLib(folder));
        dec.UnloadAVLib();
        EXPECT_EQ(FFLoader().UserCount(TLibrary::avFormat), before);
    }
    EXPECT_EQ(FFLoader().UserCount(TLibrary::avFormat), before);
}

// A stream whose time base has a zero denominator is repaired in the open
// file before its times are rescaled.
TEST_F(FFDecodeTest, ZeroTimeBaseDenominatorIsRepaired) {
    TDIZuzoziv dec;
    ASSERT_TRUE(dec.LoadFile(DecodeMedia().av));
    AVStream* st = dec.FileHandle()->streams[0];
    st->time_base = AVRational{1000, 0};
    dec.GetVideoStreamInfos(0);
    EXPECT_EQ(st->time_base.num, 1000);
    EXPECT_EQ(st->time_base.den, 1000);
    st->time_base = AVRational{0, 0};
    TVideoStreamInfo v = dec.GetVideoStreamInfos(0);
    EXPECT_EQ(st->time_base.den, 1);
    EXPECT_EQ(v.StartTimeScaled, 0);
    // A broken aspect ratio gives unknown quotients, not a division by zero.
    st->sample_aspect_ratio = AVRational{3, 0};
    v = dec.GetVideoStreamInfos(0);
    EXPECT_EQ(v.SampleAspectRatio, -1.0f);
    EXPECT_EQ(v.DisplayAspectRatio, -1.0f);
}

// Reaches the component's read clock.
struct ClockedDecoder : TDIZuzoziv {
    using TCustomDecoder::DecoderInterruptCallback;
    using TCustomDecoder::MarkReadStart;
};

TEST_F(FFDecodeTest, ReadTimeoutInterruptsReads) {
    ClockedDecoder dec;
    dec.SetReadTimeout(0);
    EXPECT_EQ(ClockedDecoder::DecoderInterruptCallback(&dec), 0);
    dec.SetReadTimeout(1);
    dec.MarkReadStart();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    LogLines log;
    EXPECT_EQ(ClockedDecoder::DecoderInterruptCallback(&dec), 1);
    EXPECT_TRUE(log.Contains("connecting/reading timeout"));
    dec.SetReadTimeout(60000);
    dec.MarkReadStart();
    EXPECT_EQ(ClockedDecoder::DecoderInterruptCallback(&dec), 0);
}

} // namespace

namespace {

TEST_F(FFDecodeTest, HelpListsTheComponentsOptions) {
    LogLines log;
    TDIZuzoziv dec;
    TCustomDecoder::ShowHelp(&dec, "", "");
    EXPECT_TRUE(log.Contains("usage: DIZuzoziv.LoadFile(input_file, [options])"));
    EXPECT_TRUE(log.Contains("force format"));
    EXPECT_TRUE(log.Contains("automatically rotate video"));
}

} // namespace

// Rates measured from the packets: a picture busy for its first second and
// flat for the next gives the first second's rate when only that second is
// counted and the whole file's when everything is (ffprobe's packet sizes
// over their span); a byte bound stops the count as well. The open file
// reads on where it was; a borrowed context is not measured.
TEST_F(FFDecodeTest, PacketRatesCountTheirSampleAndLeaveTheOpenFileAsItIs) {
    const std::string file = testsupport::MakeFixture(
        "dec-two-rates.mkv", "-f lavfi -i testsrc=size=160x120:rate=25:duration=1 -f lavfi -i "
                             "color=c=gray:size=160x120:rate=25:duration=1 -filter_complex \"[0][1]concat=n=2:v=1\" "
                             "-c:v mpeg4 -q:v 2 -g 1");
    std::string rows;
    ASSERT_EQ(testsupport::RunCommand("ffprobe -v error -show_entries packet=pts_time,size -of csv=p=0 '" + file + "'",
                                      &rows),
              0);
    double firstSecond = 0, whole = 0;
    int packets = 0;
    std::istringstream in(rows);
    for (std::string l; std::getline(in, l);) {
        double pts = 0, size = 0;
        if (std::sscanf(l.c_str(), "%lf,%lf", &pts, &size) != 2) continue;
        whole += size;
        if (pts < 0.99) firstSecond += size;
        ++packets;
    }
    ASSERT_EQ(packets, 50);
    TDIZuzoziv dec;
    ASSERT_TRUE(dec.LoadFile(file)) << dec.LastErrMsg();
    ASSERT_TRUE(dec.Decode(0));
    const int64_t firstPicture = dec.FrameInfo().PTS;
    const std::vector<int64_t> all = dec.MeasureStreamBitRates(60'000'000, int64_t(1) << 30);
    const std::vector<int64_t> sample = dec.MeasureStreamBitRates(999'999, int64_t(1) << 30);
    const std::vector<int64_t> bounded = dec.MeasureStreamBitRates(60'000'000, int64_t(whole / 2));
    ASSERT_EQ(all.size(), 1u);
    ASSERT_EQ(sample.size(), 1u);
    EXPECT_NEAR(double(all[0]), whole * 8 / 2.0, whole * 8 / 2.0 * 0.02);
    EXPECT_NEAR(double(sample[0]), firstSecond * 8, firstSecond * 8 * 0.02) << "the first second only";
    EXPECT_GT(sample[0], all[0] * 3 / 2) << "the busy second";
    ASSERT_EQ(bounded.size(), 1u);
    EXPECT_GT(bounded[0], all[0]) << "stopped inside the busy second";
    ASSERT_TRUE(dec.Decode(0));
    EXPECT_EQ(dec.FrameInfo().PTS, firstPicture + 40000) << "the next picture of the open file";

    AVFormatContext* ctx = nullptr;
    ASSERT_EQ(ff::avformat_open_input(&ctx, file.c_str(), nullptr, nullptr), 0);
    {
        TDIZuzoziv borrowed;
        borrowed.SetFileHandle(ctx);
        EXPECT_TRUE(borrowed.MeasureStreamBitRates(60'000'000, int64_t(1) << 30).empty());
    }
    ff::avformat_close_input(&ctx);
}
