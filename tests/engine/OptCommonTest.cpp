// The common options: the rows, help for codecs, formats, filters and the
// other topics, the capability lists against the loaded libraries, the
// version and banner texts, the CPU and allocation options.
#include "engine/OptCommon.h"

#include "engine/FFEntryPoints.h"
#include "engine/FFUtils.h"
#include "tests/support/OptsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace optstest;

namespace {

// Gives each test a fresh options context and an empty log. The libraries are loaded once for the
// whole suite, and the capability tests compare their lists with what those libraries report.
class OptCommonTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { LoadLibraries(); }
    void SetUp() override {
        Log().Clear();
        // The context is a plain C-style struct, cleared as bytes before its fields are set;
        // anything not set below is therefore null or zero.
        std::memset(&ctx, 0, sizeof(ctx));
        // The class pointer is what show_help uses to recognise an options context. With another
        // class the default help isn't called, as HelpDefaultNeedsARealOptionsContext checks.
        ctx.av_class = HostObjectClass();
        ctx.show_help_default = DefaultHelp;
        defaultCalls.clear();
    }
    void TearDown() override { uninit_opts(&ctx); }

    // The dialect's default help: records its topic and prints one row.
    static void DefaultHelp(TObject*, const char* topic, const char* par) {
        // A null parameter is recorded as "(null)", so it can be told from an empty one: "h264"
        // gives "h264|(null)" and "long=x" gives "long|x".
        defaultCalls.push_back(std::string(topic) + "|" + (par ? par : "(null)"));
        ff::av_log(nullptr, AV_LOG_INFO, "default help for '%s'\n", topic);
    }

    // Runs -h with the topic and returns the one help message it logged.
    std::string Help(const char* topic) {
        Log().Clear();
        EXPECT_EQ(show_help(&ctx, "h", topic), 0);
        std::vector<TLine> lines = Log().Lines();
        // However many lines the help has, it must arrive as one log message. This check doesn't
        // stop the function, so the return below has to guard against an empty list.
        EXPECT_EQ(lines.size(), 1u) << Log().All();
        return lines.empty() ? "" : lines.back().text;
    }

    TDefaultOptions ctx;
    // Static because show_help_default is a plain function pointer and its callback has no access
    // to the fixture object. SetUp must clear it, as it outlives the single test.
    static std::vector<std::string> defaultCalls;
};
std::vector<std::string> OptCommonTest::defaultCalls;

// The lines of a list.
std::vector<std::string> Lines(int (*show)(plat::TStringList&), int* ret = nullptr) {
    plat::TStringList list;
    int r = show(list);
    if (ret) *ret = r;
    // A count other than 0 would mean that the list function began an update of the list and left
    // without ending it.
    EXPECT_EQ(list.UpdateCount(), 0);
    return list.Items();
}

// The pattern must match the whole line, not a part of it, so trailing text that a pattern doesn't
// name makes the row fail.
bool HasLine(const std::vector<std::string>& lines, const std::string& re) {
    std::regex r(re);
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return std::regex_match(l, r); });
}

// --- Rows -------------------------------------------------------------------

TEST_F(OptCommonTest, CommonRowsInTheirOrder) {
    std::vector<TOptionDef> table(kCommonOptionCount + 2);
    // The returned pointer stands on the terminating row, which is where a dialect goes on with
    // its own options.
    TOptionDef* end = InitCommonOptions(table.data());
    EXPECT_EQ(end, table.data() + kCommonOptionCount);
    check_options(table.data());
    const char* names[] = {"h",        "?",        "help",      "-help",       "version",      "formats", "muxers",
                           "demuxers", "devices",  "codecs",    "decoders",    "encoders",     "bsfs",    "protocols",
                           "filters",  "pix_fmts", "layouts",   "sample_fmts", "dispositions", "colors",  "loglevel",
                           "v",        "report",   "max_alloc", "cpuflags",    "cpucount",     "sources", "sinks"};
    for (int i = 0; i < kCommonOptionCount; i++) {
        EXPECT_STREQ(table[i].name, names[i]);
        EXPECT_EQ(table[i].type_, OPT_TYPE_FUNC);
        EXPECT_TRUE(table[i].u.func_arg);
        EXPECT_TRUE(table[i].help && *table[i].help);
    }
    // The indexes follow the names above: 0 is "h", 21 is "v", 22 is "report" and 26 is "sources".
    // A row inserted in the middle shifts them.
    EXPECT_EQ(table[0].flags, OPT_EXIT);
    EXPECT_EQ(table[21].flags, OPT_FUNC_ARG);
    EXPECT_EQ(table[22].flags, OPT_EXPERT);
    EXPECT_EQ(table[26].flags, OPT_FUNC_ARG | OPT_EXIT | OPT_EXPERT);
    EXPECT_EQ(table[kCommonOptionCount].name, nullptr);
}

TEST_F(OptCommonTest, HelpOptionsTable) {
    // Room for the common rows, two more and a terminator. The vector zeroes its elements, so the
    // last row has the null name that ends the table.
    std::vector<TOptionDef> table(kCommonOptionCount + 3);
    InitCommonOptions(table.data());
    // This overwrites the terminator written by InitCommonOptions; the zeroed row after "metadata"
    // takes over that part.
    TOptionDef& spec = table[kCommonOptionCount];
    spec.name = "codec";
    spec.type_ = OPT_TYPE_STRING;
    // OPT_FLAG_PERSTREAM makes the difference in the help column: with it the option shows
    // "[:<stream_spec>]", without it, as for "metadata", "[:<spec>]".
    spec.flags = OPT_PERFILE | OPT_FLAG_OFFSET | OPT_FLAG_SPEC | OPT_FLAG_PERSTREAM | OPT_INPUT;
    spec.help = "codec name";
    spec.argname = "codec";
    TOptionDef& meta = table[kCommonOptionCount + 1];
    meta.name = "metadata";
    meta.type_ = OPT_TYPE_STRING;
    meta.flags = OPT_PERFILE | OPT_FLAG_OFFSET | OPT_FLAG_SPEC | OPT_OUTPUT;
    meta.help = "add metadata";
    meta.argname = "string=string";

    std::string buf;
    {
        // The capture collects this thread's log output in buf and ends at the closing brace, so
        // buf is complete when it is compared.
        TLogCapture capture(buf);
        // The third argument names flags a row must have, the fourth flags that exclude it. Here
        // expert rows such as "report" drop out; the second call asks for video rows, of which the
        // table has none.
        show_help_options(table.data(), "Main options:", 0, OPT_EXPERT);
        show_help_options(table.data(), "Video options:", OPT_VIDEO, 0);
    }
    auto row = [](const std::string& col, const std::string& help) {
        return "-" + PadText(col, 17, true) + "  " + help + "\n";
    };
    std::string expected =
        "Main options:\n" + row("h <topic>", "show help") + row("version", "show version") +
        row("muxers", "show available muxers") + row("demuxers", "show available demuxers") +
        row("devices", "show available devices") + row("decoders", "show available decoders") +
        row("encoders", "show available encoders") + row("filters", "show available filters") +
        row("pix_fmts", "show available pixel formats") + row("layouts", "show standard channel layouts") +
        row("sample_fmts", "show available audio sample formats") + row("v <loglevel>", "set logging level") +
        row("codec[:<stream_spec>] <codec>", "codec name") + row("metadata[:<spec>] <string=string>", "add metadata") +
        "\n" +
        // no video row: no header, but the blank line
        "\n";
    EXPECT_EQ(buf, expected);
}

// --- Help -------------------------------------------------------------------

struct THelpCase {
    // One help request: the topic given to -h, texts that must all occur in the output, and the
    // exact calls expected at the default help. An empty call list means that the topic must be
    // dealt with without it.
    const char* topic;
    std::vector<const char*> contains;
    std::vector<const char*> defaultCalls;
};

TEST_F(OptCommonTest, HelpTopics) {
    // A known prefix selects its own help, and a missing or unknown name there gives a message,
    // not an error code. Any other topic goes to the default help, split at the equals sign if it
    // has one. No encoder is named "h264", so that row is resolved through the codec id and
    // reaches libx264.
    const THelpCase cases[] = {
        {"encoder=mpeg4",
         {"Encoder mpeg4 [MPEG-4 part 2]:\n", "    General capabilities: delay threads\n",
          "    Threading capabilities: slice\n", "    Supported pixel formats: yuv420p\n",
          "MPEG4 encoder AVOptions:", "-mpeg_quant"},
         {}},
        {"decoder=pcm_s16le", {"Decoder pcm_s16le [PCM signed 16-bit little-endian]:\n"}, {}},
        {"encoder=aac",
         {"Encoder aac [AAC (Advanced Audio Coding)]:\n", "    Supported sample rates: 96000 88200",
          "    Supported sample formats: fltp\n"},
         {}},
        {"encoder=mp2", {"    Supported channel layouts: mono stereo\n"}, {}},
        {"decoder=h264", {"Decoder h264 [H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10]:\n"}, {}},
        {"encoder=h264", {"Encoder libx264"}, {}}, // by descriptor: every encoder of the id
        {"encoder=", {"No codec name specified.\n"}, {}},
        {"decoder=nosuch", {"Codec 'nosuch' is not recognized by FFmpeg.\n"}, {}},
        {"encoder=vp6",
         {"Codec 'vp6' is known to FFmpeg, but no encoders for it are available. FFmpeg might need to be "
          "recompiled with additional external libraries.\n"},
         {}},
        {"demuxer=matroska",
         {"Demuxer matroska,webm [Matroska / WebM]:\n", "    Common extensions: mkv,mk3d,mka,mks"},
         {}},
        {"muxer=matroska",
         {"Muxer matroska [Matroska]:\n", "    Common extensions: mkv.\n", "    Mime type: video/x-matroska.\n",
          "    Default video codec: h264.\n", "    Default audio codec: vorbis.\n",
          "    Default subtitle codec: ass.\n", "matroska/webm muxer AVOptions:"},
         {}},
        {"muxer=nosuch", {"Unknown format 'nosuch'.\n"}, {}},
        {"demuxer", {"No demuxer name specified.\n"}, {}},
        {"filter=scale",
         {"Filter scale\n  Scale the input video size and/or convert the image format.\n", "    Inputs:\n",
          "       #0: default (video)\n", "    Outputs:\n", "scale(2ref) AVOptions:"},
         {}},
        {"filter=volume", {"Filter volume\n", "This filter has support for timeline through the 'enable' option."}, {}},
        {"filter=amix", {"Filter amix\n", "    Inputs:\n        dynamic (depending on the options)\n"}, {}},
        {"filter=anullsrc", {"    Inputs:\n        none (source filter)\n"}, {}},
        {"filter=nullsink", {"    Outputs:\n        none (sink filter)\n"}, {}},
        {"filter=nosuch", {"Unknown filter 'nosuch'.\n"}, {}},
        {"bsf=h264_mp4toannexb", {"Bit stream filter h264_mp4toannexb\n    Supported codecs: h264\n"}, {}},
        {"bsf=nosuch", {"Unknown bit stream filter 'nosuch'.\n"}, {}},
        {"protocol=file", {"file AVOptions:"}, {}},
        {"protocol=nosuch", {"Unknown protocol 'nosuch'.\n"}, {}},
        {"h264", {"default help for 'h264'\n"}, {"h264|(null)"}},
        {"long=x", {"default help for 'long'\n"}, {"long|x"}},
        {"", {"default help for ''\n"}, {"|(null)"}},
    };
    for (const THelpCase& c : cases) {
        SCOPED_TRACE(c.topic);
        // Help clears the log but not this list, so calls from the row before would otherwise be
        // counted here.
        defaultCalls.clear();
        std::string text = Help(c.topic);
        for (const char* want : c.contains) {
            // The log worker turns line breaks into CR LF (the last one of the
            // text is not logged).
            std::string w = std::regex_replace(std::string(want), std::regex("\n"), "\r\n");
            // The line break is added back to match expected texts that end with one: "No codec
            // name specified.\n" is looked up as that sentence plus CR LF.
            EXPECT_NE((text + "\r\n").find(w), std::string::npos) << "missing: " << want << "\nin:\n" << text;
        }
        EXPECT_EQ(defaultCalls, std::vector<std::string>(c.defaultCalls.begin(), c.defaultCalls.end()));
    }
    // Without topic at all.
    defaultCalls.clear();
    Log().Clear();
    EXPECT_EQ(show_help(&ctx, "h", nullptr), 0);
    // A missing topic reaches the default help as an empty text, not as null, with a null
    // parameter.
    EXPECT_EQ(defaultCalls, std::vector<std::string>{"|(null)"});
}

TEST_F(OptCommonTest, HelpCollectsOnlyTheCallingThreadsMessages) {
    // The lambda captures nothing, as it must convert to a plain function pointer.
    ctx.show_help_default = [](TObject*, const char*, const char*) {
        ff::av_log(nullptr, AV_LOG_INFO, "help line one\n");
        std::thread other([] { ff::av_log(nullptr, AV_LOG_WARNING, "a job's message meanwhile\n"); });
        // Joining here places the other thread's message for certain between the two help lines,
        // while the capture is active.
        other.join();
        ff::av_log(nullptr, AV_LOG_INFO, "help line two\n");
    };
    Log().Clear();
    ASSERT_EQ(show_help(&ctx, "h", nullptr), 0);
    std::vector<TLine> lines = Log().Lines();
    ASSERT_EQ(lines.size(), 2u) << Log().All();
    // The other thread's message comes first because it is logged directly, whereas the help text
    // is held back until the callback has returned.
    EXPECT_EQ(lines[0].text, "a job's message meanwhile");
    EXPECT_EQ(lines[1].text, "help line one\r\nhelp line two");
    EXPECT_EQ(lines[1].thread, plat::CurrentThreadID());

    // Help output is not subject to the log level: it is what was asked for.
    FFLogWorker.SetLogLevel(TLogLevel::llError);
    Log().Clear();
    ASSERT_EQ(show_help(&ctx, "h", "filter=null"), 0);
    // The level belongs to the global log worker, so it is raised again before anything else is
    // logged or tested.
    FFLogWorker.SetLogLevel(TLogLevel::llVerbose);
    EXPECT_TRUE(Log().Contains("Filter null")) << Log().All();
}

TEST_F(OptCommonTest, HelpTextsAreNotCutAndFailuresEndTheCapture) {
    // One message longer than FFmpeg's 1024-byte line.
    ctx.show_help_default = [](TObject*, const char*, const char*) {
        LogText(nullptr, AV_LOG_INFO, std::string(3000, 'x') + "\n");
    };
    std::string text = Help(nullptr);
    // All 3000 characters arrive in one piece; just the final line break is dropped.
    EXPECT_EQ(text, std::string(3000, 'x'));

    // A default help that raises: what it printed is logged, the capture ends.
    ctx.show_help_default = [](TObject*, const char*, const char*) {
        ff::av_log(nullptr, AV_LOG_INFO, "printed before the failure\n");
        throw FFmpegException("help failed");
    };
    Log().Clear();
    // The exception must pass through show_help to the caller, after the text collected so far has
    // been logged.
    EXPECT_THROW(show_help(&ctx, "h", nullptr), FFmpegException);
    // If the capture were still active on this thread, this warning would be collected and not
    // show up as the second message.
    ff::av_log(nullptr, AV_LOG_WARNING, "logged afterwards\n");
    std::vector<TLine> lines = Log().Lines();
    ASSERT_EQ(lines.size(), 2u) << Log().All();
    EXPECT_EQ(lines[0].text, "printed before the failure");
    EXPECT_EQ(lines[1].text, "logged afterwards");
}

TEST_F(OptCommonTest, ParallelHelpCallsKeepTheirTexts) {
    std::vector<std::thread> threads;
    // The threads share ctx, which they pass along without changing it here. Each lambda copies
    // the topic pointer, since the loop variable is gone before the threads end.
    for (const char* topic : {"filter=scale", "encoder=mpeg4", "muxer=matroska", "bsf=null"})
        threads.emplace_back([this, topic] {
            for (int i = 0; i < 5; i++)
                show_help(&ctx, "h", topic);
        });
    // Joined before the log is read, so the counts below are final and the fixture outlives the
    // threads that use it.
    for (auto& t : threads)
        t.join();
    int scale = 0, mpeg4 = 0, mkv = 0, bsf = 0;
    for (const TLine& l : Log().Lines()) {
        bool s = l.text.find("Filter scale") != std::string::npos;
        bool m = l.text.find("Encoder mpeg4") != std::string::npos;
        bool k = l.text.find("Muxer matroska") != std::string::npos;
        bool b = l.text.find("Bit stream filter null") != std::string::npos;
        // The four flags add up as 0 or 1 each; a sum of 2 would mean that the texts of two
        // threads ran together in one message.
        EXPECT_LE(s + m + k + b, 1) << l.text;
        scale += s;
        mpeg4 += m;
        mkv += k;
        bsf += b;
    }
    EXPECT_EQ(scale, 5);
    EXPECT_EQ(mpeg4, 5);
    EXPECT_EQ(mkv, 5);
    EXPECT_EQ(bsf, 5);
}

TEST_F(OptCommonTest, HelpDefaultNeedsARealOptionsContext) {
    // Like any object with AVOptions, it starts with a pointer to its AVClass, so show_help can
    // read the class and find that it isn't the options class.
    struct {
        const AVClass* cls;
    } notOptions{ff::avformat_get_class()};
    Log().Clear();
    EXPECT_EQ(show_help(&notOptions, "h", "h264"), 0); // not a TDefaultOptions: no default help
    EXPECT_EQ(show_help(nullptr, "h", nullptr), 0);
    EXPECT_TRUE(defaultCalls.empty());
}

// --- Capability lists -------------------------------------------------------

TEST_F(OptCommonTest, CodecListsAgreeWithTheLibraries) {
    int descriptors = 0;
    // Passing null yields the first descriptor and the last one yields null, so the loop counts
    // the entries the list should have.
    for (const AVCodecDescriptor* d = nullptr; (d = ff::avcodec_descriptor_next(d));)
        descriptors++;
    ASSERT_GT(descriptors, 0);

    int ret;
    std::vector<std::string> codecs = Lines(show_codecs, &ret);
    EXPECT_EQ(ret, descriptors);
    // Twelve heading lines come before the first codec, the last of them the dashes at index 11.
    EXPECT_EQ(codecs.size(), 12u + descriptors);
    EXPECT_EQ(codecs[0], "Codecs:");
    EXPECT_EQ(codecs[11], " -------");
    // The six columns stand for decoding, encoding, media type, intra-only, lossy and lossless.
    // "DEV.L." is a video codec with decoder and encoder that is lossy and not intra-only.
    EXPECT_TRUE(HasLine(codecs, R"( DEV\.L\. mpeg4 +MPEG-4 part 2 \(decoders: mpeg4 .*\) \(encoders: mpeg4 .*\))"));
    EXPECT_TRUE(HasLine(codecs, R"( DEAI\.S pcm_s16le            PCM signed 16-bit little-endian)"));
    EXPECT_TRUE(HasLine(codecs, R"( D\.V\.L\. vp6                  On2 VP6)"));
    EXPECT_TRUE(
        HasLine(codecs, R"( DEV\.L\. av1 +Alliance for Open Media AV1 \(decoders: libdav1d .*\) \(encoders: .*\))"));
    // Sorted by media type, then by name.
    std::vector<std::string> video;
    // A row starts with a blank, six flags and another blank, so index 3 holds the media type and
    // the name begins at index 8. The twelve heading lines are skipped.
    for (size_t i = 12; i < codecs.size(); i++)
        if (const std::string& l = codecs[i]; l[3] == 'V') video.push_back(l.substr(8, l.find(' ', 8) - 8));
    auto unsorted = std::is_sorted_until(video.begin(), video.end());
    // The message reads *unsorted, which is valid because it is evaluated on failure, when the
    // iterator isn't at the end.
    EXPECT_EQ(unsorted, video.end()) << *(unsorted - 1) << " before " << *unsorted;

    for (bool enc : {false, true}) {
        int kind = 0;
        for (void* it = nullptr; const AVCodec* c = ff::av_codec_iterate(&it);)
            kind += enc ? ff::av_codec_is_encoder(c) : ff::av_codec_is_decoder(c);
        std::vector<std::string> list = Lines(enc ? show_encoders : show_decoders, &ret);
        EXPECT_EQ(ret, descriptors); // descriptors, not lines
        // Ten heading lines and one row per decoder or encoder. Several can serve the same codec,
        // so this number differs from the returned one.
        EXPECT_EQ(list.size(), 10u + kind);
        EXPECT_EQ(list[0], enc ? "Encoders:" : "Decoders:");
        EXPECT_EQ(list[9], " ------");
    }
    std::vector<std::string> dec = Lines(show_decoders);
    EXPECT_TRUE(HasLine(dec, R"( A\.\.\.\.D pcm_s16le            PCM signed 16-bit little-endian)"));
    // The five flags behind the media type are left open in the pattern. The codec name is
    // appended because it differs from the decoder's own name.
    EXPECT_TRUE(HasLine(dec, R"( V.{5} libdav1d             dav1d AV1 decoder by VideoLAN \(codec av1\))"));
}

TEST_F(OptCommonTest, FormatListsNameEveryFormatOnce) {
    int ret;
    std::vector<std::string> formats = Lines(show_formats, &ret);
    // Must stop the test on failure, as the next check builds a range from the first five lines.
    ASSERT_GE(formats.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(formats.begin(), formats.begin() + 5),
              (std::vector<std::string>{"Formats:", " D.. = Demuxing supported", " .E. = Muxing supported",
                                        " ..d = Is a device", " ---"}));
    EXPECT_EQ(ret, static_cast<int>(formats.size()) - 5);
    std::set<std::string> names;
    for (size_t i = 5; i < formats.size(); i++) {
        // Flags take the columns 1 to 3, so the name begins at index 5 and runs to the next blank.
        std::string name = formats[i].substr(5, formats[i].find(' ', 5) - 5);
        EXPECT_TRUE(names.insert(name).second) << "twice: " << name;
    }
    EXPECT_TRUE(HasLine(formats, R"( DE  wav +WAV / WAVE \(Waveform Audio\))"));
    EXPECT_TRUE(HasLine(formats, R"( D   matroska,webm +Matroska / WebM)"));
    EXPECT_TRUE(HasLine(formats, R"(  E  matroska +Matroska)"));
    // A format that can be read and written shares one row, and the pattern allows the description
    // of either side.
    EXPECT_TRUE(HasLine(formats, R"( DEd alsa +ALSA audio (input|output))"));

    // Sets are used because the lists name a format once, even if the iterator returned the same
    // name twice.
    std::set<std::string> muxers, demuxers;
    for (void* it = nullptr; const AVOutputFormat* f = ff::av_muxer_iterate(&it);)
        muxers.insert(f->name);
    for (void* it = nullptr; const AVInputFormat* f = ff::av_demuxer_iterate(&it);)
        demuxers.insert(f->name);
    std::vector<std::string> mux = Lines(show_muxers, &ret);
    EXPECT_EQ(ret, static_cast<int>(muxers.size()));
    for (size_t i = 5; i < mux.size(); i++)
        EXPECT_EQ(mux[i].substr(0, 3), "  E") << mux[i];
    std::vector<std::string> demux = Lines(show_demuxers, &ret);
    EXPECT_EQ(ret, static_cast<int>(demuxers.size()));
    for (size_t i = 5; i < demux.size(); i++)
        EXPECT_EQ(demux[i].substr(0, 3), " D ") << demux[i];
    EXPECT_TRUE(HasLine(mux, R"(  Ed alsa +ALSA audio output)"));
    EXPECT_TRUE(HasLine(demux, R"( D d alsa +ALSA audio input)"));

    std::vector<std::string> devices = Lines(show_devices, &ret);
    EXPECT_EQ(std::vector<std::string>(devices.begin(), devices.begin() + 4),
              (std::vector<std::string>{"Devices:", " D. = Demuxing supported", " .E = Muxing supported", " ---"}));
    EXPECT_GT(ret, 0);
    EXPECT_EQ(ret, static_cast<int>(devices.size()) - 4);
    // The device list has two flag columns instead of three, since the "d" mark would say nothing
    // new here.
    EXPECT_TRUE(HasLine(devices, R"( DE alsa +ALSA audio (input|output))"));
    EXPECT_FALSE(HasLine(devices, R"(.* wav .*)"));
}

TEST_F(OptCommonTest, OtherListsAgreeWithTheLibraries) {
    int ret, n;

    n = 0;
    for (void* it = nullptr; ff::av_bsf_iterate(&it);)
        n++;
    std::vector<std::string> bsfs = Lines(show_bsfs, &ret);
    EXPECT_EQ(ret, n);
    EXPECT_EQ(bsfs.size(), 1u + n);
    EXPECT_TRUE(HasLine(bsfs, "h264_mp4toannexb"));

    std::vector<std::string> protocols = Lines(show_protocols, &ret);
    auto in = std::find(protocols.begin(), protocols.end(), "Input:");
    auto out = std::find(protocols.begin(), protocols.end(), "Output:");
    ASSERT_NE(in, protocols.end());
    ASSERT_NE(out, protocols.end());
    // Three lines don't name a protocol, "Input:" and "Output:" among them. A protocol that works
    // both ways is counted twice, once per section.
    EXPECT_EQ(ret, static_cast<int>(protocols.size()) - 3);
    // Searching up to the "Output:" line proves that "file" stands in the input section; the next
    // check covers the other one.
    EXPECT_NE(std::find(in, out, "  file"), out);
    EXPECT_NE(std::find(out, protocols.end(), "  file"), protocols.end());

    n = 0;
    for (void* it = nullptr; ff::av_filter_iterate(&it);)
        n++;
    std::vector<std::string> filters = Lines(show_filters, &ret);
    EXPECT_EQ(ret, n);
    EXPECT_EQ(filters.size(), 8u + n);
    EXPECT_TRUE(
        HasLine(filters, R"( \.\.C scale +V->V +Scale the input video size and/or convert the image format\.)"));
    // "N" marks inputs whose number depends on the options. In the rows below, "|" stands for no
    // inputs or no outputs, as with a source or a sink.
    EXPECT_TRUE(HasLine(filters, R"( \.\.C amix +N->A +Audio mixing\.)"));
    EXPECT_TRUE(HasLine(filters, R"( \.\.\. anullsrc +\|->A +Null audio source, return empty audio frames\.)"));
    EXPECT_TRUE(HasLine(filters, R"( \.\.\. nullsink +V->\| +Do absolutely nothing with the input video\.)"));

    n = 0;
    for (const AVPixFmtDescriptor* d = nullptr; (d = ff::av_pix_fmt_desc_next(d));)
        n++;
    std::vector<std::string> pix = Lines(show_pix_fmts, &ret);
    EXPECT_EQ(ret, n);
    EXPECT_EQ(pix.size(), 8u + n);
    // The numbers are components, bits per pixel and depth of each component. For yuv420p, 8 bits
    // of luma and two chroma planes at a quarter of the samples give 8 + 2 + 2 = 12.
    EXPECT_TRUE(HasLine(pix, R"(IO\.\.\. yuv420p                3             12      8-8-8)"));
    EXPECT_TRUE(HasLine(pix, R"(IO\.\.\. rgb24                  3             24      8-8-8)"));
    // A hardware format is marked "H" and has no components that software could read, hence the
    // zeros.
    EXPECT_TRUE(HasLine(pix, R"(\.\.H\.\. vaapi                  0              0      0)"));
    EXPECT_TRUE(HasLine(pix, R"(I\.\.P\. pal8                   1              8      8)"));

    n = 0;
    for (void* it = nullptr; ff::av_channel_layout_standard(&it);)
        n++;
    std::vector<std::string> layouts = Lines(show_layouts, &ret);
    EXPECT_EQ(ret, n);
    EXPECT_EQ(layouts[0], "Individual channels:");
    EXPECT_TRUE(HasLine(layouts, "FL             front left"));
    EXPECT_TRUE(HasLine(layouts, "stereo         FL\\+FR"));
    EXPECT_TRUE(HasLine(layouts, "5\\.1\\(side\\)      FL\\+FR\\+FC\\+LFE\\+SL\\+SR"));
    EXPECT_FALSE(HasLine(layouts, ".*USR.*"));
    auto std_header = std::find(layouts.begin(), layouts.end(), "Standard channel layouts:");
    ASSERT_NE(std_header, layouts.end());
    EXPECT_EQ(*(std_header - 1), "");
    // The heading itself and one more line below it are taken off; what remains up to the end is
    // one line per standard layout.
    EXPECT_EQ(layouts.end() - std_header - 2, n);

    std::vector<std::string> fmts = Lines(show_sample_fmts, &ret);
    EXPECT_EQ(ret, 12);
    ASSERT_EQ(fmts.size(), 13u);
    EXPECT_EQ(fmts[0].substr(0, 4), "name");
    EXPECT_TRUE(HasLine(fmts, "s16 +16 *"));

    n = 0;
    // Dispositions are single bits, so each bit of an int is tried and those with a name are
    // counted.
    for (int i = 0; i < 32; i++)
        n += ff::av_disposition_to_string(1 << i) != nullptr;
    std::vector<std::string> disp = Lines(show_dispositions, &ret);
    EXPECT_EQ(ret, n);
    // This list has no heading, so lines and return value agree.
    EXPECT_EQ(static_cast<int>(disp.size()), n);
    EXPECT_EQ(disp[0], "default");
    EXPECT_TRUE(HasLine(disp, "attached_pic"));

    n = 0;
    const uint8_t* rgb;
    // n is both the index asked for and the count: the loop ends at the first index without a
    // colour.
    while (ff::av_get_known_color_name(n, &rgb))
        n++;
    std::vector<std::string> colors = Lines(show_colors, &ret);
    EXPECT_EQ(ret, n);
    EXPECT_EQ(colors[0], PadText("name", 32, true) + " #RRGGBB");
    EXPECT_TRUE(HasLine(colors, "AliceBlue +#f0f8ff"));
}

TEST_F(OptCommonTest, LoaderListsAreTheSameLines) {
    struct {
        // Pairs a loader method with the list function it must agree with. The method is called on
        // the global loader through a member pointer, and both the lines and the return value are
        // compared.
        int (TFFLoader::*get)(std::vector<std::string>&);
        int (*show)(plat::TStringList&);
    } cases[] = {
        {&TFFLoader::GetCodecs, show_codecs},          {&TFFLoader::GetFormats, show_formats},
        {&TFFLoader::GetMuxers, show_muxers},          {&TFFLoader::GetDemuxers, show_demuxers},
        {&TFFLoader::GetDevices, show_devices},        {&TFFLoader::GetDecoders, show_decoders},
        {&TFFLoader::GetEncoders, show_encoders},      {&TFFLoader::GetBSFs, show_bsfs},
        {&TFFLoader::GetProtocols, show_protocols},    {&TFFLoader::GetFilters, show_filters},
        {&TFFLoader::GetPixFmts, show_pix_fmts},       {&TFFLoader::GetLayouts, show_layouts},
        {&TFFLoader::GetSampleFmts, show_sample_fmts}, {&TFFLoader::GetDispositions, show_dispositions},
        {&TFFLoader::GetColors, show_colors},
    };
    for (const auto& c : cases) {
        std::vector<std::string> lines;
        int ret = (FFLoader().*c.get)(lines);
        int expectedRet;
        std::vector<std::string> expected = Lines(c.show, &expectedRet);
        EXPECT_FALSE(lines.empty());
        EXPECT_EQ(lines, expected);
        EXPECT_EQ(ret, expectedRet);
    }
}

TEST_F(OptCommonTest, ListOptionsLogTheListAsOneMessage) {
    for (const char* opt : {"version", "codecs", "bsfs", "sample_fmts", "dispositions"}) {
        Log().Clear();
        EXPECT_EQ(show_info(&ctx, opt, nullptr), 0);
        std::vector<TLine> lines = Log().Lines();
        ASSERT_EQ(lines.size(), 1u) << opt;
        // Just the codec list has its first line checked. For the other options the search text is
        // empty, and that is found at position 0 in any message.
        EXPECT_EQ(lines[0].text.find(std::string(opt) == "codecs" ? "Codecs:\r\n" : ""), 0u) << opt;
    }
    Log().Clear();
    EXPECT_EQ(show_info(&ctx, "bsfs", nullptr), 0);
    plat::TStringList list;
    show_bsfs(list);
    // The lines are joined with CR LF and without a final one, so the logged message equals the
    // joined list exactly.
    EXPECT_EQ(Log().Lines().at(0).text, list.Join("\r\n"));
}

TEST_F(OptCommonTest, DeviceSourcesAndSinks) {
    int ret;
    plat::TStringList list;
    // Without a device name the list starts with a usage hint framed by blank lines, then goes
    // through the available devices. The return value counts lines here, not devices.
    ret = show_sources(list, nullptr);
    ASSERT_GE(list.Count(), 4);
    EXPECT_EQ(ret, list.Count());
    EXPECT_EQ(list[0], "");
    EXPECT_EQ(list[1], "Device name is not provided.");
    EXPECT_EQ(list[2], "You can pass devicename[,opt1=val1[,opt2=val2...]] as an argument.");
    EXPECT_EQ(list[3], "");
    EXPECT_NE(list.IndexOf("Auto-detected sources for fbdev:"), -1);

    plat::TStringList one;
    // Options for the device follow its name after a comma, as key=value pairs.
    ret = show_sources(one, "fbdev,framerate=5");
    EXPECT_EQ(ret, one.Count());
    ASSERT_GE(one.Count(), 1);
    EXPECT_EQ(one[0], "Auto-detected sources for fbdev:");

    plat::TStringList none;
    // An unknown device is no error: the result is 0 and the list stays empty. Malformed options
    // do give a negative code.
    EXPECT_EQ(show_sources(none, "nosuchdevice"), 0);
    EXPECT_EQ(none.Count(), 0);
    EXPECT_EQ(show_sinks(none, "nosuchdevice"), 0);
    EXPECT_LT(show_sources(none, "fbdev,novalue"), 0); // options without '='

    plat::TStringList sinks;
    ret = show_sinks(sinks, "fbdev");
    EXPECT_EQ(ret, sinks.Count());
    ASSERT_GE(sinks.Count(), 1);
    EXPECT_EQ(sinks[0], "Auto-detected sinks for fbdev:");
}

// --- Version and banner -----------------------------------------------------

TEST_F(OptCommonTest, VersionNamesTheLoadedLibraries) {
    std::vector<std::string> v = Lines(show_version);
    ASSERT_GE(v.size(), 10u);
    EXPECT_EQ(v[2], std::string("FFmpeg library version ") + ff::av_version_info() +
                        " Copyright (c) 2000-2022 the FFmpeg developers");
    EXPECT_EQ(v[1].find("  built with "), 0u);
    // A library packs its version as major << 16, minor << 8 and micro: 0x3B2764 is 59.39.100. The
    // line shows the version compiled against first and the loaded one behind the slash.
    unsigned u = ff::avutil_version();
    char want[128];
    std::snprintf(want, sizeof(want), "  libavutil      %2d.%3d.%3d / %2u.%3u.%3u", LIBAVUTIL_VERSION_MAJOR,
                  LIBAVUTIL_VERSION_MINOR, LIBAVUTIL_VERSION_MICRO, u >> 16, (u >> 8) & 0xff, u & 0xff);
    EXPECT_NE(std::find(v.begin(), v.end(), want), v.end()) << want;
    std::vector<std::string> order;
    // Takes the library names out of the lines that start with "  lib": the five characters are
    // skipped and the name ends at the next blank.
    for (const std::string& l : v)
        if (l.rfind("  lib", 0) == 0) order.push_back(l.substr(5, l.find(' ', 5) - 5));
    EXPECT_EQ(order, (std::vector<std::string>{"avutil", "avcodec", "avformat", "avdevice", "avfilter", "swscale",
                                               "swresample"}));
    bool same = FFLoader().CheckLibConfigurations();
    // The single configuration line appears just when the loaded libraries were built with the
    // same configuration, so both outcomes are accepted as long as they agree.
    EXPECT_EQ(HasLine(v, "  configuration: .*"), same);
    EXPECT_FALSE(HasLine(v, ".*7\\.1\\.1.*"));
}

TEST_F(OptCommonTest, CpuAndAllocationOptions) {
    // Wrong input must give an error code, not an exception. For the CPU count a text that isn't a
    // number gives EINVAL, and a number outside the limits gives ERANGE.
    struct {
        int (*fn)(void*, const char*, const char*);
        const char* arg;
        int ret;
        const char* message;
    } cases[] = {
        {opt_max_alloc, "abc", AVERROR(EINVAL), "Invalid max_alloc \"abc\"."},
        {opt_max_alloc, "0", AVERROR(EINVAL), "Invalid max_alloc \"0\"."},
        {opt_max_alloc, "-5", AVERROR(EINVAL), "Invalid max_alloc \"-5\"."},
        {opt_max_alloc, "2147483647", 0, nullptr},
        {opt_cpuflags, "nosuchflag", AVERROR(EINVAL), "Failed to parse cpu caps with argument nosuchflag."},
        {opt_cpucount, "abc", AVERROR(EINVAL), nullptr},
        {opt_cpucount, "-2", AVERROR(ERANGE), nullptr},
    };
    for (const auto& c : cases) {
        Log().Clear();
        EXPECT_EQ(c.fn(&ctx, "x", c.arg), c.ret) << c.arg;
        EndLine();
        // A null message means that the row checks the return value alone.
        if (c.message) {
            EXPECT_TRUE(Log().Contains(c.message)) << Log().All();
        }
    }
    // CPU flags and CPU count are process-wide in libavutil, so the detected flags are noted first
    // and both settings are released again with -1.
    int before = ff::av_get_cpu_flags();
    EXPECT_EQ(opt_cpuflags(&ctx, "cpuflags", "0"), 0);
    EXPECT_EQ(ff::av_get_cpu_flags(), 0);
    ff::av_force_cpu_flags(-1);
    EXPECT_EQ(ff::av_get_cpu_flags(), before);
    EXPECT_EQ(opt_cpucount(&ctx, "cpucount", "3"), 0);
    EXPECT_EQ(ff::av_cpu_count(), 3);
    ff::av_cpu_force_count(-1);
}

} // namespace
