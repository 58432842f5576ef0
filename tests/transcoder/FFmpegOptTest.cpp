// The transcoder's command-line front end over scripted file openers: the
// groups and per-file values a command line parses into, the per-stream
// value helpers, the handlers' values and errors, the overwrite check, the
// input time offsets and the hardware device list.
#include "transcoder/FFmpeg.h"
#include "engine/FFLoad.h"
#include "engine/FFLog.h"
#include "transcoder/FFmpegHW.h"
#include "transcoder/FFmpegHeaderPriv.h"
#include "transcoder/FFmpegOpt.h"
#include "tests/support/FFTestEnv.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

using namespace testsupport;

namespace {

// What the scripted openers saw of each file.
struct TOpened {
    std::string kind, arg, format;
    // Both are in microseconds, as the options context holds them: "-ss 1.5" arrives here as
    // 1500000 and "-t 2" as 2000000. An option that was not given shows as FFmpeg's no-value
    // constant, AV_NOPTS_VALUE for the start time.
    int64_t start_time = 0, recording_time = 0;
    std::vector<std::string> codecs; // "spec=value"
    std::vector<std::string> maps;   // "file:stream" or "[label]", "-" prefix when disabled
    std::string streamid, metadata0;
    float mux_preload = 0;
    int input_sync_ref = -1;
    std::string codec_opts, format_opts;
};
// One entry for each opener call, in call order, so back() is the file opened last. SetUp clears
// it but FreeInputs does not: within a test that parses several times the entries add up.
std::vector<TOpened> g_opened;

// Flattens a dictionary to "key=value;" pieces, so "-streamid 0:33" reads "0=33;". The closing
// semicolon lets a search for "g=15;" pass over a value such as 150. A null dictionary gives an
// empty text.
std::string OptDictText(AVDictionary* d) {
    std::string s;
    const AVDictionaryEntry* e = nullptr;
    // With the ignore-suffix flag an empty key matches every entry, and handing back the previous
    // entry moves the search on by one. Without the flag only a key that is itself empty would
    // match.
    while ((e = ff::av_dict_get(d, "", e, AV_DICT_IGNORE_SUFFIX)))
        s += std::string(e->key) + "=" + e->value + ";";
    return s;
}

// Copies the values into strings of its own, because the pointers belong to the options context
// and the tests read the record after the parse has returned.
void Record(const char* kind, const OptionsContext* o, const char* arg) {
    TOpened r;
    r.kind = kind;
    r.arg = arg;
    r.format = o->format ? o->format : "";
    r.start_time = o->start_time;
    r.recording_time = o->recording_time;
    // The list keeps the order of the command line and the specifier as typed. "-c copy" has an
    // empty specifier and becomes "=copy"; "-c:v:0 libx264" becomes "v:0=libx264".
    for (int i = 0; i < o->codec_names.nb_opt; i++)
        r.codecs.push_back(std::string(o->codec_names.opt[i].specifier) + "=" +
                           reinterpret_cast<const char*>(o->codec_names.opt[i].u.str));
    // A negative map does not remove earlier entries, it marks them disabled. "-map 0 -map -0:a"
    // on the scripted input therefore leaves two entries, "0:0" and "-0:1".
    for (int i = 0; i < o->nb_stream_maps; i++) {
        const StreamMap& m = o->stream_maps[i];
        r.maps.push_back(std::string(m.disabled ? "-" : "") +
                         (m.linklabel ? "[" + std::string(m.linklabel) + "]"
                                      : std::to_string(m.file_index) + ":" + std::to_string(m.stream_index)));
    }
    r.streamid = OptDictText(o->streamid);
    if (o->metadata.nb_opt) r.metadata0 = reinterpret_cast<const char*>(o->metadata.opt[0].u.str);
    r.mux_preload = o->mux_preload;
    r.input_sync_ref = o->input_sync_ref;
    r.codec_opts = OptDictText(o->g->codec_opts);
    r.format_opts = OptDictText(o->g->format_opts);
    g_opened.push_back(r);
}

// An input of one video stream (time base 1/25) and one audio stream.
int ScriptedInput(TBaseFFmpeg& job, const OptionsContext* o, const char* arg, Scheduler*) {
    // Recorded before anything else is done, with the values as this file's own option group set
    // them.
    Record("in", o, arg);
    auto* f = new TInputFile();
    // Taken before the array grows, so it equals the slot the file is stored in below and the
    // number that -map and -isync use for it.
    f->index = job.Fnb_input_files;
    f->ctx = ff::avformat_alloc_context();
    f->ctx->url = ff::av_strdup(arg);
    f->ctx->start_time = AV_NOPTS_VALUE;
    // The order of creation fixes the stream indexes the tests expect: video is 0 and audio is 1.
    // There is no subtitle or data stream, which is what makes "0:s" and "0:d" match nothing.
    AVStream* v = ff::avformat_new_stream(f->ctx, nullptr);
    v->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    v->time_base = {1, 25};
    AVStream* a = ff::avformat_new_stream(f->ctx, nullptr);
    a->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    a->time_base = {1, 48000};
    f->input_sync_ref = o->input_sync_ref;
    f->start_time = o->start_time;
    f->input_ts_offset = o->input_ts_offset;
    // No start time is known while the command line is parsed. A test of the sync offsets fills
    // this in by hand afterwards.
    f->start_time_effective = AV_NOPTS_VALUE;
    // The macro also raises the count, hence the index of count minus one in the next line.
    GROW_ARRAY(job.Finput_files, job.Fnb_input_files);
    job.Finput_files[job.Fnb_input_files - 1] = f;
    return 0;
}
// Stands in for opening an output but runs the real overwrite check, so its error code comes back
// through the parse. The record is made first, which means a refused output is in the log too. No
// file is created and just the counter goes up, so cleaning up is a matter of setting it back to
// 0.
int ScriptedOutput(TBaseFFmpeg& job, const OptionsContext* o, const char* arg, Scheduler*) {
    Record("out", o, arg);
    int ret = assert_file_overwrite(job, arg);
    if (ret < 0) return ret;
    job.Fnb_output_files++;
    return 0;
}
int ScriptedDecoder(TBaseFFmpeg&, const OptionsContext* o, const char* arg, Scheduler*) {
    Record("dec", o, arg);
    return 0;
}
std::vector<std::string> g_graphs;
// The hook owns the description it is given: it keeps a copy for the tests and frees the original
// with FFmpeg's allocator.
int ScriptedGraph(TBaseFFmpeg&, char* desc, Scheduler*) {
    g_graphs.push_back(desc);
    ff::av_free(desc);
    return 0;
}
int ScriptedBind(TBaseFFmpeg&) {
    return 0;
}
// The entries are positional and must follow the field order of the hook structure. SetUp installs
// the table by address, so it has to live as long as the hooks are in place.
const TParseHooks kHooks = {ScriptedInput, ScriptedOutput, ScriptedDecoder, ScriptedGraph, ScriptedBind};

// Each test gets a fresh job and the scripted openers, so a whole command line can be parsed
// without a media file being opened. Tests that parse several command lines on the same job call
// FreeInputs in between.
class FFmpegOptTest : public ::testing::Test {
protected:
    // The libraries are loaded first because the openers and the cleanup call them through the ff
    // functions. The hooks found in place are kept so that TearDown can put them back.
    void SetUp() override {
        ASSERT_TRUE(LoadFFmpeg()) << FFLoader().LastErrMsg();
        g_opened.clear();
        g_graphs.clear();
        prev_ = SetParseHooks(&kHooks);
        job_ = std::make_unique<TCustomFFmpeg>();
    }
    void TearDown() override {
        // Must come before the job is released, since it walks the job's file array and frees what
        // the scripted input allocated.
        FreeInputs();
        job_.reset();
        SetParseHooks(prev_);
    }
    // Returns the job to having no files, so the next parse numbers its inputs from 0 again. Other
    // option fields, such as the overwrite flags, keep their values and a test must reset them
    // itself. Each pointer is nulled as it is freed, so a second call, as from TearDown after a
    // loop, finds nothing left to free.
    void FreeInputs() {
        for (int i = 0; i < job_->Fnb_input_files; i++) {
            avformat_free(job_->Finput_files[i]);
        }
        ff::av_freep(&job_->Finput_files);
        job_->Fnb_input_files = 0;
        job_->Fnb_output_files = 0;
        ff::av_freep(&job_->Ffilter_nbthreads);
        ff::av_freep(&job_->Fvstats_filename);
        if (job_->Fprogress_avio) ff::avio_closep(&job_->Fprogress_avio);
    }
    // Counterpart of ScriptedInput: the context goes back through FFmpeg, together with its
    // streams and its URL, and the file object through delete because it was made with new.
    static void avformat_free(TInputFile* f) {
        ff::avformat_free_context(f->ctx);
        delete f;
    }
    // The arguments are taken by value because the parser wants writable C strings: the pointers
    // lead into this copy, which lives until the parse returns. The list has no program name, so
    // the first option stands at index 0, and the closing null is not part of the count.
    int Parse(std::vector<std::string> args) {
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        return ffmpeg_parse_options(*job_, static_cast<int>(args.size()), argv.data(), nullptr);
    }
    // A parse with every line it logged, through FFmpeg's log and the job's.
    struct TLogged {
        int ret;
        std::string text;
    };
    // Joins two logs into one text for substring searches: the lines that came through the job's
    // log worker first, then the messages captured from FFmpeg. The order in the text is therefore
    // not the order in time, and a test should not rely on it.
    TLogged ParseLogged(const std::vector<std::string>& args) {
        std::mutex m;
        std::string lines;
        TLogged r{};
        {
            TLogSyncScope sync(true);
            FFLogWorker.SetOnLog([&](const TLogSender&, uint32_t, TLogLevel, const std::string& msg) {
                // The handler may be called from another thread than the one that parses, so the
                // shared text is locked.
                std::lock_guard<std::mutex> lk(m);
                lines += msg + "\n";
            });
            LogCapture cap;
            r.ret = Parse(args);
            // The handler refers to the local mutex and text, so it is taken off before they go
            // out of scope and before the text is extended below without the lock.
            FFLogWorker.SetOnLog(nullptr);
            for (const LoggedMessage& lm : cap.Messages())
                lines += lm.text;
        }
        r.text = lines;
        return r;
    }
    const TParseHooks* prev_ = nullptr;
    std::unique_ptr<TCustomFFmpeg> job_;
};

TEST_F(FFmpegOptTest, TableHasEveryTranscoderRowOnce) {
    std::vector<TOptionDef> rows;
    AppendTranscoderOptions(rows);
    // A row added to or taken from the table has to be matched here, and the last row's name below
    // moves with it.
    ASSERT_EQ(rows.size(), 156u);
    EXPECT_STREQ(rows.back().name, "VideoHookBitsPixel");
    // An entry without a name ends the table; check_options walks until it meets one.
    rows.push_back(TOptionDef{});
    check_options(rows.data());
    // A miss does not give a null pointer but the nameless end entry, so it is the name that is
    // tested.
    for (const char* name : {"map", "fps_mode", "stream_group", "init_hw_device", "target", "y", "n"})
        EXPECT_NE(find_option(job_->FOptionDef, name)->name, nullptr) << name;
}

TEST_F(FFmpegOptTest, CommandLineParsesIntoGroupsAndValues) {
    ASSERT_EQ(Parse({"-y",   "-ss",     "1.5",  "-c:v",   "h264", "-i",    "a.avi",  "-i",      "b.avi",   "-map",
                     "0",    "-map",    "-0:a", "-map",   "1:a?", "-t",    "2",      "-c",      "copy",    "-streamid",
                     "0:33", "out.mkv", "-map", "[vout]", "-c:v", "mpeg4", "-c:v:0", "libx264", "out2.mp4"}),
              0);
    EXPECT_EQ(job_->Ffile_overwrite, 1);
    // Two inputs, then two outputs. Options belong to the file name that follows them: -ss reaches
    // a.avi and not b.avi, and the maps and codecs of out.mkv do not carry over to out2.mp4.
    ASSERT_EQ(g_opened.size(), 4u);
    EXPECT_EQ(g_opened[0].kind, "in");
    EXPECT_EQ(g_opened[0].arg, "a.avi");
    EXPECT_EQ(g_opened[0].start_time, 1500000);
    EXPECT_EQ(g_opened[0].codecs, std::vector<std::string>{"v=h264"});
    EXPECT_EQ(g_opened[1].start_time, AV_NOPTS_VALUE);
    EXPECT_EQ(g_opened[2].arg, "out.mkv");
    EXPECT_EQ(g_opened[2].recording_time, 2000000);
    // "-map 0" adds 0:0 and 0:1, "-0:a" disables the second, and "1:a?" adds the audio stream of
    // b.avi.
    EXPECT_EQ(g_opened[2].maps, (std::vector<std::string>{"0:0", "-0:1", "1:1"}));
    EXPECT_EQ(g_opened[2].codecs, std::vector<std::string>{"=copy"});
    EXPECT_EQ(g_opened[2].streamid, "0=33;");
    EXPECT_EQ(g_opened[3].maps, std::vector<std::string>{"[vout]"});
    EXPECT_EQ(g_opened[3].codecs, (std::vector<std::string>{"v=mpeg4", "v:0=libx264"}));
}

TEST_F(FFmpegOptTest, HandlersStoreTheirValues) {
    ASSERT_EQ(Parse({"-vsync",
                     "drop",
                     "-filter_complex",
                     "[0:v]null[v]",
                     "-stats_period",
                     "0.25",
                     "-filter_threads",
                     "3",
                     "-abort_on",
                     "empty_output",
                     "-VideoHookBitsPixel",
                     "24",
                     "-i",
                     "a.avi",
                     "-vcodec",
                     "mpeg4",
                     "-ab",
                     "128k",
                     "-b:v",
                     "1M",
                     "-vframes",
                     "10",
                     "-timecode",
                     "00:00:01:00",
                     "-target",
                     "pal-dvd",
                     "out.mpg"}),
              0);
    EXPECT_EQ(job_->Fvideo_sync_method, 4);
    EXPECT_EQ(g_graphs, std::vector<std::string>{"[0:v]null[v]"});
    // A quarter of a second, stored in microseconds.
    EXPECT_EQ(job_->Fstats_period.load(), 250000);
    EXPECT_STREQ(job_->Ffilter_nbthreads, "3");
    EXPECT_EQ(job_->Fabort_on_flags, 1);
    EXPECT_EQ(job_->GetVideoHookBitsPixel(), 24);
    const TOpened& out = g_opened.back();
    // The target sets the format and fills in codec and muxer options, but a bit rate that the
    // command line already gave stays as it is.
    EXPECT_EQ(out.format, "dvd");
    EXPECT_NE(out.codec_opts.find("b:a=128k;"), std::string::npos) << out.codec_opts;
    EXPECT_NE(out.codec_opts.find("b:v=1M;"), std::string::npos) << out.codec_opts; // given first: kept
    EXPECT_NE(out.codec_opts.find("g=15;"), std::string::npos) << out.codec_opts;   // PAL GOP
    // One -timecode option has two effects: this codec option and the metadata entry checked at
    // the end.
    EXPECT_NE(out.codec_opts.find("gop_timecode=00:00:01:00;"), std::string::npos);
    EXPECT_NE(out.format_opts.find("muxrate=10080000;"), std::string::npos) << out.format_opts;
    EXPECT_EQ(out.metadata0, "timecode=00:00:01:00");
}

TEST_F(FFmpegOptTest, ProgressFileAndFrameRateModes) {
    namespace fs = std::filesystem;
    const fs::path progress = fs::temp_directory_path() / ("movanta-progress-" + std::to_string(getpid()) + ".txt");
    ASSERT_EQ(Parse({"-progress", progress.string(), "-i", "a.avi", "-fps_mode:v", "vfr", "o.mkv"}), 0);
    ASSERT_NE(job_->Fprogress_avio, nullptr);
    // The text is exactly 8 bytes long. Closing flushes the buffered bytes, so the file size may
    // be read only after it; it also nulls the job's pointer, and FreeInputs then leaves it alone.
    ff::avio_write(job_->Fprogress_avio, reinterpret_cast<const unsigned char*>("frame=1\n"), 8);
    ff::avio_closep(&job_->Fprogress_avio);
    EXPECT_EQ(fs::file_size(progress), 8u);
    fs::remove(progress);

    // The names of the per-stream modes (the output side resolves them per stream).
    struct Case {
        const char* arg;
        int ret, mode;
    } cases[] = {
        {"cfr", 0, 1},
        {"VFR", 0, 2},
        {"passthrough", 0, 0},
        {"drop", 0, 4},
        {"auto", 0, -1},
        {"2", AVERROR(EINVAL), 99},
        {"bogus", AVERROR(EINVAL), 99},
    };
    for (const Case& c : cases) {
        // 99 is no mode at all: finding it afterwards proves that a refused value left the
        // variable untouched. The table also shows that names match in either case and that a
        // number is refused for a single stream.
        int mode = 99;
        EXPECT_EQ(parse_and_set_vsync(*job_, c.arg, &mode, 1, 2, 0), c.ret) << c.arg;
        EXPECT_EQ(mode, c.mode) << c.arg;
    }
    // Global: a number is read as one; "auto" is a mode there too.
    int mode = 1;
    EXPECT_EQ(parse_and_set_vsync(*job_, "2", &mode, -1, -1, 1), 0);
    EXPECT_EQ(mode, 2);
    EXPECT_EQ(parse_and_set_vsync(*job_, "auto", &mode, -1, -1, 1), 0);
    EXPECT_EQ(mode, -1);
}

// Jobs parsed within one second never share the default statistics file.
TEST_F(FFmpegOptTest, DefaultVstatsNamesDifferBetweenJobs) {
    std::vector<std::string> names;
    // Three complete parses take far less than a second, so a name made from the clock time in
    // seconds would repeat. Each job frees its name only after the text was copied.
    for (int i = 0; i < 3; i++) {
        TCustomFFmpeg job;
        std::string arg = "-vstats";
        char* argv[] = {arg.data(), nullptr};
        ASSERT_EQ(ffmpeg_parse_options(job, 1, argv, nullptr), 0);
        ASSERT_NE(job.Fvstats_filename, nullptr);
        names.push_back(job.Fvstats_filename);
        EXPECT_EQ(names.back().rfind("vstats_", 0), 0u) << names.back();
        ff::av_freep(&job.Fvstats_filename);
    }
    EXPECT_NE(names[0], names[1]);
    EXPECT_NE(names[1], names[2]);
    EXPECT_NE(names[0], names[2]);
}

TEST_F(FFmpegOptTest, TargetGuessesTheNormFromTheInput) {
    // "dv50" comes without a prefix such as "pal-", so the norm has to come from an input that is
    // already open. The scripted video stream has a time base of 1/25, the PAL rate. The same kind
    // of target without any input is an error, checked in HandlerErrorsNameTheirCause.
    ASSERT_EQ(Parse({"-i", "a.avi", "-target", "dv50", "out.dv"}), 0);
    EXPECT_EQ(g_opened.back().format, "dv");
}

TEST_F(FFmpegOptTest, BadValuesFail) {
    struct Case {
        std::vector<std::string> args;
        int err;
    } cases[] = {
        {{"-i", "a.avi", "-map", "5", "o.mkv"}, AVERROR(EINVAL)},
        {{"-i", "a.avi", "-map", "0:s", "o.mkv"}, AVERROR(EINVAL)},
        {{"-i", "a.avi", "-map", "-0:a", "o.mkv"}, AVERROR(EINVAL)},
        {{"-i", "a.avi", "-map", "0:v:0xyz", "o.mkv"}, AVERROR(EINVAL)},
        {{"-i", "a.avi", "-map", "0:v:vpos:up", "o.mkv"}, AVERROR(EINVAL)},
        {{"-i", "a.avi", "-map", "[", "o.mkv"}, AVERROR(EINVAL)},
        {{"-i", "a.avi", "-streamid", "33", "o.mkv"}, AVERROR(EINVAL)},
        {{"-i", "a.avi", "-streamid", "0:1234567890123456", "o.mkv"}, AVERROR(EINVAL)},
        {{"-i", "a.avi", "-target", "laserdisc", "o.mkv"}, AVERROR(EINVAL)},
        {{"-stats_period", "0", "-i", "a.avi", "o.mkv"}, AVERROR(EINVAL)},
        {{"-vsync", "bogus", "-i", "a.avi", "o.mkv"}, AVERROR(EINVAL)},
        {{"-vsync", "cfr", "-vsync", "7", "-i", "a.avi", "o.mkv"}, AVERROR(EINVAL)},
        {{"-VideoHookBitsPixel", "12", "-i", "a.avi", "o.mkv"}, AVERROR(EINVAL)},
        {{"-VideoHookBitsPixel", "2x", "-i", "a.avi", "o.mkv"}, AVERROR(EINVAL)},
        {{"-init_hw_device", "nosuchtype", "-i", "a.avi", "o.mkv"}, AVERROR(EINVAL)},
        {{"-filter_hw_device", "none", "-i", "a.avi", "o.mkv"}, AVERROR(EINVAL)},
        {{"-i", "a.avi", "-isync", "5", "-i", "b.avi", "o.mkv"}, AVERROR(EINVAL)},
        {{"-vf", "null", "-i", "a.avi", "o.mkv"}, AVERROR(EINVAL)},
        {{"-nostdin", "-i", "a.avi", "o.mkv"}, AVERROR_OPTION_NOT_FOUND},
        {{"-progress", "/nonexistent-dir/p.txt", "-i", "a.avi", "o.mkv"}, AVERROR(ENOENT)},
        {{"-i", "a.avi", "-fpre", "/nonexistent-preset", "o.mkv"}, AVERROR(ENOENT)},
    };
    for (const Case& c : cases) {
        // Without this the inputs of earlier rows would stay and shift the numbering: after six of
        // them, "-map 5" would name a file that exists.
        FreeInputs();
        std::string line;
        for (const std::string& a : c.args)
            line += a + " ";
        EXPECT_EQ(Parse(c.args), c.err) << line;
    }
    EXPECT_EQ(job_->GetVideoHookBitsPixel(), 32); // a refused depth changes nothing
}

// Each wrong value of a handler's option fails with its own code and a text
// that names what is wrong.
TEST_F(FFmpegOptTest, HandlerErrorsNameTheirCause) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("movanta-opt-err-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string bad_syntax = (dir / "syntax.ffpreset").string();
    const std::string bad_option = (dir / "option.ffpreset").string();
    {
        FILE* f = fopen(bad_syntax.c_str(), "w");
        ASSERT_TRUE(f);
        // The comment and the blank line must be skipped without complaint; the error has to name
        // the third line, which has no equals sign.
        fputs("# comment\n\nnovalue\n", f);
        fclose(f);
        f = fopen(bad_option.c_str(), "w");
        ASSERT_TRUE(f);
        // Well formed, so it passes the syntax check and fails only when the option is looked up.
        fputs("nosuchoption=1\n", f);
        fclose(f);
    }
    // Output-file options after one input, before the output "o.mkv".
    auto out = [](std::vector<std::string> opts) {
        // The input makes stream maps resolvable. It also gives a target its norm, which is why
        // the row about the undetermined norm spells out its arguments without this helper.
        std::vector<std::string> a = {"-i", "a.avi"};
        a.insert(a.end(), opts.begin(), opts.end());
        a.push_back("o.mkv");
        return a;
    };
    // Global options before one input and one output.
    auto global = [](std::vector<std::string> opts) {
        opts.insert(opts.end(), {"-i", "a.avi", "o.mkv"});
        return opts;
    };
    // The text is looked for anywhere in the log, so a row may give just the telling part of a
    // message. In the view rows a malformed specifier wins over the missing support: "view:x" is
    // an invalid argument, while the well-formed "view:1" is reported as not supported.
    struct Case {
        std::vector<std::string> args;
        int err;
        std::string text;
    } cases[] = {
        // -map
        {out({"-map", "5"}), AVERROR(EINVAL), "Invalid input file index: 5."},
        {out({"-map", "0:s"}), AVERROR(EINVAL), "Stream map '0:s' matches no streams."},
        {out({"-map", "-0:a"}), AVERROR(EINVAL), "Stream map '-0:a' matches no streams."},
        {out({"-map", "0:v:0xyz"}), AVERROR(EINVAL), "Trailing garbage after stream specifier: xyz"},
        {out({"-map", "["}), AVERROR(EINVAL), "Invalid output link label: [."},
        {out({"-map", "0:v:view:x"}), AVERROR(EINVAL), "Invalid view ID: x"},
        {out({"-map", "0:v:vidx:"}), AVERROR(EINVAL), "Invalid view index: "},
        {out({"-map", "0:v:vpos:up"}), AVERROR(EINVAL), "Invalid view position: up"},
        // Views other than the base view: no multiview decoding in 5.1.
        {out({"-map", "0:v:view:1"}), AVERROR(ENOSYS),
         "View specifier 'view:1' in the stream map '0:v:view:1' is not supported: the FFmpeg libraries in use "
         "(5.1) have no multiview decoding"},
        {out({"-map", "0:v:vidx:1?"}), AVERROR(ENOSYS), "View specifier 'vidx:1' in the stream map '0:v:vidx:1?'"},
        {out({"-map", "0:v:vpos:left"}), AVERROR(ENOSYS), "View specifier 'vpos:left'"},
        {out({"-map", "0:v:view:all"}), AVERROR(ENOSYS), "View specifier 'view:all'"},
        {global({"-filter_complex", "[0:v:vpos:right]null[v]"}), AVERROR(ENOSYS),
         "View specifier 'vpos:right' in the filtergraph input [0:v:vpos:right] is not supported"},
        {global({"-lavfi", "[a][dec:0:view:2]overlay"}), AVERROR(ENOSYS),
         "View specifier 'view:2' in the filtergraph input [dec:0:view:2]"},
        {global({"-filter_complex", "[0:v:view:]null"}), AVERROR(EINVAL), "Invalid view ID: "},
        // -stream_group: its syntax first, then the missing facility.
        {out({"-stream_group", "type=iamf_audio_element:st=0"}), AVERROR(ENOSYS),
         "-stream_group is not supported: the FFmpeg libraries in use (5.1) have no stream groups"},
        {out({"-stream_group", "map=0=0"}), AVERROR(ENOSYS), "have no stream groups"},
        {out({"-stream_group", "st=0"}), AVERROR(EINVAL), "No type specified for Stream Group in \"st=0\""},
        {out({"-stream_group", "type=stereo"}), AVERROR(EINVAL), "Invalid group type \"stereo\""},
        {out({"-stream_group", "map=0=0,layer=ch_layout=stereo"}), AVERROR(EINVAL),
         "Unexpected extra parameters when mapping a stream group"},
        {out({"-stream_group", "novalue"}), AVERROR(EINVAL), "Error parsing group description novalue"},
        // -streamid
        {out({"-streamid", "33"}), AVERROR(EINVAL),
         "Invalid value '33' for option 'streamid', required syntax is 'index:value'"},
        {out({"-streamid", "0:1234567890123456"}), AVERROR(EINVAL), "Invalid value '0:1234567890123456'"},
        // -target
        {out({"-target", "laserdisc"}), AVERROR(EINVAL), "Unknown target: laserdisc"},
        {{"-target", "dvd", "o.mpg"}, AVERROR(EINVAL), "Could not determine norm (PAL/NTSC/NTSC-Film) for target."},
        // presets
        {out({"-fpre", "/nonexistent-preset"}), AVERROR(ENOENT), "File for preset '/nonexistent-preset' not found"},
        {out({"-vpre", "libx264-lossless_slow"}), AVERROR(ENOENT), "Please use -preset <speed> -qp 0"},
        {out({"-fpre", bad_syntax}), AVERROR(EINVAL), bad_syntax + ": Invalid syntax: 'novalue"},
        {out({"-fpre", bad_option}), AVERROR(EINVAL),
         bad_option + ": Invalid option or argument: 'nosuchoption=1\n', parsed as 'nosuchoption' = '1'"},
        // -timestamp
        {out({"-timestamp", "yesterday"}), AVERROR(EINVAL), "Failed to set value 'yesterday' for option 'timestamp'"},
        // global handlers
        {global({"-stats_period", "0"}), AVERROR(EINVAL), "stats_period 0 must be positive."},
        {global({"-stats_period", "soon"}), AVERROR(EINVAL), "Failed to set value 'soon' for option 'stats_period'"},
        {global({"-vsync", "bogus"}), AVERROR(EINVAL), "Expected number for vsync but found: bogus"},
        {global({"-vsync", "cfr", "-vsync", "7"}), AVERROR(EINVAL), "The value for vsync was 7 which is not within"},
        {global({"-abort_on", "empty"}), AVERROR(EINVAL), "Failed to set value 'empty' for option 'abort_on'"},
        {global({"-VideoHookBitsPixel", "12"}), AVERROR(EINVAL), "Invalid BitsPixel 12"},
        {global({"-VideoHookBitsPixel", "2x"}), AVERROR(EINVAL), "'2x' is not a valid integer value"},
        {global({"-VideoHookBitsPixel", "abc"}), AVERROR(EINVAL),
         "Invalid value 'abc' for option 'VideoHookBitsPixel': 'abc' is not a valid integer value"},
        {global({"-VideoHookBitsPixel", "99999999999"}), AVERROR(EINVAL),
         "Invalid value '99999999999' for option 'VideoHookBitsPixel'"},
        {global({"-init_hw_device", "nosuchtype"}), AVERROR(EINVAL), "Invalid device specification \"nosuchtype\""},
        {global({"-filter_hw_device", "none"}), AVERROR(EINVAL), "Invalid filter device none."},
        {global({"-progress", "/nonexistent-dir/p.txt"}), AVERROR(ENOENT),
         "Failed to open progress URL \"/nonexistent-dir/p.txt\""},
        {global({"-filter_complex_script", "/nonexistent-graph"}), AVERROR(EINVAL),
         "Error opening file /nonexistent-graph."},
        // per-input value checked after the inputs are open
        {{"-i", "a.avi", "-isync", "5", "-i", "b.avi", "o.mkv"},
         AVERROR(EINVAL),
         "-isync for input 1 references non-existent input 5."},
    };
    for (const Case& c : cases) {
        FreeInputs();
        std::string line;
        for (const std::string& a : c.args)
            line += a + " ";
        TLogged r = ParseLogged(c.args);
        EXPECT_EQ(r.ret, c.err) << line;
        EXPECT_NE(r.text.find(c.text), std::string::npos) << line << "\nlogged:\n" << r.text;
    }
    fs::remove_all(dir);
}

// The base view is what 5.1 decodes: naming it is accepted, and a label text
// inside quotes is no input label.
TEST_F(FFmpegOptTest, BaseViewIsAccepted) {
    // If the quoted text were read as an input label, its "view:1" would make the parse fail with
    // ENOSYS, as it does in a stream map.
    ASSERT_EQ(Parse({"-filter_complex", "[0:v:vidx:0]drawtext=text='[0:v:view:1]'[v]", "-i", "a.avi", "-map",
                     "0:v:vidx:0", "-map", "[v]", "o.mkv"}),
              0);
    EXPECT_EQ(g_opened.back().maps, (std::vector<std::string>{"0:0", "[v]"}));
    EXPECT_EQ(g_graphs.size(), 1u);
}

TEST_F(FFmpegOptTest, MapWithQuestionMarkIgnoresNoMatch) {
    // The question mark works for a negative map as well. Both maps leave no entry behind, and the
    // parse still succeeds.
    ASSERT_EQ(Parse({"-i", "a.avi", "-map", "0:s?", "-map", "-0:d?", "o.mkv"}), 0);
    EXPECT_TRUE(g_opened.back().maps.empty());
}

TEST_F(FFmpegOptTest, HelpEndsTheParseWithoutError) {
    // The exit code tells a wish that was fulfilled, such as printing help, from a real failure.
    EXPECT_EQ(Parse({"-h", "long"}), AVERROR_EXIT);
    EXPECT_EQ(Parse({"-h", "nosuchtopic"}), AVERROR_EXIT);
    TLogged listed = ParseLogged({"-init_hw_device", "list"});
    EXPECT_EQ(listed.ret, AVERROR_EXIT);
    EXPECT_NE(listed.text.find("Supported hardware device types:"), std::string::npos) << listed.text;
    // The list request ends the parse from inside an option handler. Its exit code must pass
    // through without the message that wraps a handler's real errors.
    EXPECT_EQ(listed.text.find("Failed to set value"), std::string::npos) << listed.text;
    EXPECT_EQ(Parse({}), 0);
    EXPECT_TRUE(g_opened.empty());
}

TEST_F(FFmpegOptTest, PerStreamValueLastMatchWins) {
    // Parsed just to obtain an open input, whose format context the lookups below are matched
    // against.
    ASSERT_EQ(Parse({"-i", "a.avi", "o.mkv"}), 0);
    OptionsContext o;
    init_options(*job_, &o);
    // Codec and format options are stored in the group, so the context needs one even when it is
    // built by hand. The group is a local of this test, and its dictionaries are freed separately
    // at the end.
    OptionGroup g{};
    o.g = &g;
    // The result is the number of further arguments used: 1 for an option that takes a value.
    ASSERT_EQ(parse_option(&o, "r", "25", job_->FOptionDef), 1);
    ASSERT_EQ(parse_option(&o, "r:v", "30", job_->FOptionDef), 1);
    ASSERT_EQ(parse_option(&o, "c:v", "a", job_->FOptionDef), 1);
    ASSERT_EQ(parse_option(&o, "c:v:0", "b", job_->FOptionDef), 1);
    AVFormatContext* fc = job_->Finput_files[0]->ctx;
    const char* rate = nullptr;
    // Video stream 0 matches both "r" and "r:v", and the later entry, 30, is taken. Audio stream 1
    // matches the first one alone and gets 25.
    opt_match_per_stream_str(nullptr, &o.frame_rates, fc, fc->streams[0], &rate);
    EXPECT_STREQ(rate, "30");
    rate = "unchanged";
    opt_match_per_stream_str(nullptr, &o.frame_rates, fc, fc->streams[1], &rate);
    EXPECT_STREQ(rate, "25"); // the plain entry matches every stream
    // A lookup by type has no stream index to compare, so it answers with the "c:v" value a,
    // although the stream lookup below finds b through "c:v:0".
    EXPECT_STREQ(opt_match_per_type_str(&o.codec_names, 'v'), "a");
    {
        // Two entries for one stream: the warning names the option by its
        // canonical name with every alternative.
        LogCapture log;
        const char* codec = nullptr;
        opt_match_per_stream_str(nullptr, &o.codec_names, fc, fc->streams[0], &codec);
        EXPECT_STREQ(codec, "b");
        EXPECT_TRUE(log.Contains("Multiple -codec/-c/-acodec/-vcodec/-scodec/-dcodec options specified for stream 0, "
                                 "only the last option '-codec:v:0 b' will be used."));
    }
    EXPECT_EQ(opt_match_per_type_str(&o.codec_names, 'a'), nullptr);
    uninit_options(*job_, &o);
    ff::av_dict_free(&g.codec_opts);
    ff::av_dict_free(&g.format_opts);
}

TEST_F(FFmpegOptTest, OverwriteCheckFindsTheInputUnderOtherNames) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("movanta-opt-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::path in = dir / "in.avi";
    {
        FILE* f = fopen(in.c_str(), "wb");
        ASSERT_TRUE(f);
        fputs("x", f);
        fclose(f);
    }
    fs::create_symlink(in, dir / "link.avi");
    fs::path cwd = fs::current_path();
    // The names below are relative, so the process has to stand in the directory. The old one is
    // restored before the tree is deleted.
    fs::current_path(dir);
    // Four spellings of one file: plain, with a dot path, with the file protocol and through the
    // symbolic link. Even -y does not permit writing over an input.
    for (const char* out : {"in.avi", "./in.avi", "file:in.avi", "link.avi"}) {
        FreeInputs();
        EXPECT_EQ(Parse({"-y", "-i", "in.avi", out}), AVERROR(EINVAL)) << out;
    }
    FreeInputs();
    job_->Ffile_overwrite = 0; // the fields keep what earlier parses set
    // x.avi does not exist, which does not matter to the scripted input; the error comes from
    // in.avi, which does exist and may not be overwritten under -n.
    EXPECT_EQ(Parse({"-n", "-i", "x.avi", "in.avi"}), AVERROR(EEXIST));
    FreeInputs();
    job_->Fno_file_overwrite = 0;
    EXPECT_EQ(Parse({"-i", "x.avi", "in.avi"}), 0); // overwritten without -n
    FreeInputs();
    // The two switches contradict each other, and that is refused even though new.avi does not
    // exist.
    EXPECT_EQ(Parse({"-y", "-n", "-i", "x.avi", "new.avi"}), AVERROR(EINVAL));
    fs::current_path(cwd);
    fs::remove_all(dir);
}

TEST_F(FFmpegOptTest, TimestampIsAcceptedByTheTimeParser) {
    // A round trip: seconds since the epoch become a text, and FFmpeg's parser turns it back into
    // microseconds. The final 0 asks it for a date and not for a duration.
    std::string text = RecordingTimestampText(1700000000);
    int64_t us = 0;
    ASSERT_GE(ff::av_parse_time(&us, text.c_str(), 0), 0) << text;
    EXPECT_EQ(us, 1700000000LL * 1000000);
    ASSERT_EQ(Parse({"-i", "a.avi", "-timestamp", "2020-01-02 03:04:05", "o.mkv"}), 0);
    // Compares the beginning only, down to the seconds; whatever follows them in the text is left
    // open.
    EXPECT_EQ(g_opened.back().metadata0.rfind("creation_time=2020-01-02T03:04:05", 0), 0u) << g_opened.back().metadata0;
}

TEST_F(FFmpegOptTest, StartTimesAndSyncOffsets) {
    // Options apply to the next input, so b.avi is the one synchronised to input 0, and the time
    // offset is its own too.
    ASSERT_EQ(Parse({"-i", "a.avi", "-isync", "0", "-itsoffset", "1", "-i", "b.avi", "o.mkv"}), 0);
    TInputFile* a = job_->Finput_files[0];
    TInputFile* b = job_->Finput_files[1];
    a->start_time_effective = 2000000;
    b->start_time_effective = 5000000;
    // Zeroed so that the value checked is the adjustment alone. It is the distance between the
    // starts, 5000000 - 2000000 = 3000000; the one second of -itsoffset on b.avi itself does not
    // enter.
    a->ts_offset = b->ts_offset = 0;
    ASSERT_EQ(apply_sync_offsets(*job_), 0);
    EXPECT_EQ(b->ts_offset, 3000000);
    // With two inputs the valid references are 0 and 1, so 2 is the first one past the end.
    b->input_sync_ref = 2;
    EXPECT_EQ(apply_sync_offsets(*job_), AVERROR(EINVAL));
}

TEST_F(FFmpegOptTest, DeviceDescriptionErrors) {
    // Three ways to fail: an unknown type, a source device that was never created, and an option
    // without a key. The checks below make sure that none of them left a half-made device in the
    // job's list.
    EXPECT_EQ(hw_device_init_from_string(*job_, "nosuch", nullptr), AVERROR(EINVAL));
    EXPECT_EQ(hw_device_init_from_string(*job_, "vaapi=a@missing", nullptr), AVERROR(EINVAL));
    EXPECT_EQ(hw_device_init_from_string(*job_, "vaapi,=bad", nullptr), AVERROR(EINVAL));
    EXPECT_EQ(hw_device_count(*job_), 0);
    EXPECT_EQ(hw_device_for_filter(*job_), nullptr);
    EXPECT_EQ(hw_device_get_by_type(*job_, AV_HWDEVICE_TYPE_VAAPI), nullptr);
}

} // namespace
