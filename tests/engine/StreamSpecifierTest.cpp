// Stream specifiers, per-stream codec options, probe options and stream
// rotation, against small files made by the ffmpeg tool and against streams
// built in memory.
#include "engine/CmdUtils.h"

#include "engine/FFEntryPoints.h"
#include "tests/support/OptsTestSupport.h"
#include "tests/support/MediaFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace optstest;

namespace {

// An opened input with its stream information read.
struct TInput {
    // Stays null when the name is empty or the file cannot be opened, so each test asserts it
    // before touching the streams.
    AVFormatContext* ctx = nullptr;
    explicit TInput(const std::string& file) {
        // An empty name adds no failure here; the test's own check of ctx reports it.
        if (file.empty()) return;
        if (ff::avformat_open_input(&ctx, file.c_str(), nullptr, nullptr) < 0) {
            ADD_FAILURE() << "cannot open " << file;
            return;
        }
        // Reads some packets to fill in parameters that the header alone may lack. Specifiers with
        // "u" depend on them, as they match only streams whose parameters are known.
        ff::avformat_find_stream_info(ctx, nullptr);
    }
    ~TInput() {
        // Runs as well when a failed ASSERT leaves the test early, so the file is closed on every
        // path.
        if (ctx) ff::avformat_close_input(&ctx);
    }
};

// Streams 0 v (mpeg4), 1 a (language eng, default), 2 v (title Second),
// 3 a (language ger, default+forced), 4 v (attached picture).
std::string SpecFile() {
    // The picture has to exist before the second command is built, because its path is spliced
    // into the -attach argument.
    std::string cover = testsupport::MakeFixture("opts-cover.png", "-f lavfi -i color=red:size=16x16 -frames:v 1");
    // The order of the -map options fixes stream indexes 0 to 3 and -attach adds stream 4, and the
    // expected lists in the tests rely on this order. The image/png mimetype makes the Matroska
    // reader present the attachment as a video stream with the attached picture flag, so "t" finds
    // nothing in this file while "v" finds stream 4.
    return testsupport::MakeFixture(
        "opts-spec.mkv", "-f lavfi -i testsrc=size=32x24:rate=5:duration=0.4 -f lavfi -i sine=f=440:duration=0.4 "
                         "-f lavfi -i testsrc2=size=32x24:rate=5:duration=0.4 -f lavfi -i sine=f=880:duration=0.4 "
                         "-map 0 -map 1 -map 2 -map 3 -c:v mpeg4 -c:a pcm_s16le -attach '" +
                             cover +
                             "' -metadata:s:t mimetype=image/png -metadata:s:a:0 language=eng "
                             "-metadata:s:a:1 language=ger -metadata:s:v:1 title=Second -disposition:a:0 default "
                             "-disposition:a:1 default+forced");
}

// Streams 0 v (ID 0x1100) and 1 a (0x1101) in program 5, 2 a (0x1102) in
// program 6.
std::string ProgramFile() {
    // -streamid takes the IDs in decimal, and 4352 is 0x1100. The st= numbers are output stream
    // indexes, so program 5 holds streams 0 and 1 and program 6 holds stream 2 alone.
    return testsupport::MakeFixture(
        "opts-programs.ts", "-f lavfi -i testsrc=size=32x24:rate=5:duration=0.4 -f lavfi -i sine=f=440:duration=0.4 "
                            "-f lavfi -i sine=f=880:duration=0.4 -map 0 -map 1 -map 2 -c:v mpeg2video -c:a mp2 "
                            "-streamid 0:4352 -streamid 1:4353 -streamid 2:4354 -program program_num=5:st=0:st=1 "
                            "-program program_num=6:st=2");
}

// The indexes of the streams of ctx that spec matches.
std::vector<int> Matches(AVFormatContext* ctx, const char* spec) {
    // Each stream is tested by a separate call that parses the specifier anew. A negative result
    // is a parse error: it fails the test and counts as no match. The indexes come out in
    // ascending order, so the expected lists must be written that way too.
    std::vector<int> r;
    for (unsigned i = 0; i < ctx->nb_streams; i++) {
        int m = check_stream_specifier(ctx, ctx->streams[i], spec);
        EXPECT_GE(m, 0) << spec;
        if (m > 0) r.push_back(static_cast<int>(i));
    }
    return r;
}

// The libraries are loaded once for the whole suite, before any test calls an ff:: entry point.
// The log is cleared before each test, so that searches in it see only lines of the test that is
// running.
class StreamSpecTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { LoadLibraries(); }
    void SetUp() override { Log().Clear(); }
};

// --- Parsing ----------------------------------------------------------------

struct TParseCase {
    const char* spec;
    // With a remainder allowed, text that is no specifier element is handed back in the remainder
    // field; without it the same text is an error. The table has "uv" and "v:1:foo" both ways.
    bool allowRemainder;
    int ret;
    // -1 means that the specifier names no index.
    int idx;
    StreamList list;
    // A program, group or stream ID, or a group index, depending on list; 0 when list is
    // STREAM_LIST_ALL.
    int64_t listId;
    AVMediaType type;
    // noApic is 1 only for "V", which leaves out attached pictures, and usable is 1 only for "u".
    // disposition is a mask of flags, with 0 for no demand.
    int noApic, usable, disposition;
    // Null when there is no "m:" element. A key without a value, as in "m:title", leaves only val
    // null.
    const char* key;
    const char* val;
    const char* remainder;
    // Null means that the case must not log anything at error level or worse.
    const char* error; // text of the error line
};

// In a parsed specifier the unknown type stands for "no type given", so it is the expected value
// wherever no media letter appears.
constexpr AVMediaType kAny = AVMEDIA_TYPE_UNKNOWN;
constexpr AVMediaType kV = AVMEDIA_TYPE_VIDEO;
constexpr AVMediaType kA = AVMEDIA_TYPE_AUDIO;

// IDs follow the C prefixes for number bases: "p:0x10:a:2" gives program 16 and "a:#010" gives
// stream ID 8. In "uv" the "u" is not taken as an element because another letter follows it
// directly, so the whole text is left over. For "v:1:foo" the remainder is "foo" without its
// colon, while the error text keeps it as ":foo". Rows that fail expect the default values
// throughout.
const TParseCase kParseCases[] = {
    {"v", false, 0, -1, STREAM_LIST_ALL, 0, kV, 0, 0, 0, nullptr, nullptr, nullptr, nullptr},
    {"v:1", false, 0, 1, STREAM_LIST_ALL, 0, kV, 0, 0, 0, nullptr, nullptr, nullptr, nullptr},
    {"1", false, 0, 1, STREAM_LIST_ALL, 0, kAny, 0, 0, 0, nullptr, nullptr, nullptr, nullptr},
    {"V", false, 0, -1, STREAM_LIST_ALL, 0, kV, 1, 0, 0, nullptr, nullptr, nullptr, nullptr},
    {"s", false, 0, -1, STREAM_LIST_ALL, 0, AVMEDIA_TYPE_SUBTITLE, 0, 0, 0, nullptr, nullptr, nullptr, nullptr},
    {"d", false, 0, -1, STREAM_LIST_ALL, 0, AVMEDIA_TYPE_DATA, 0, 0, 0, nullptr, nullptr, nullptr, nullptr},
    {"t", false, 0, -1, STREAM_LIST_ALL, 0, AVMEDIA_TYPE_ATTACHMENT, 0, 0, 0, nullptr, nullptr, nullptr, nullptr},
    {"a:m:language:eng", false, 0, -1, STREAM_LIST_ALL, 0, kA, 0, 0, 0, "language", "eng", nullptr, nullptr},
    {"m:title", false, 0, -1, STREAM_LIST_ALL, 0, kAny, 0, 0, 0, "title", nullptr, nullptr, nullptr},
    {"m:'a:b':'c d'", false, 0, -1, STREAM_LIST_ALL, 0, kAny, 0, 0, 0, "a:b", "c d", nullptr, nullptr},
    {"p:5:v", false, 0, -1, STREAM_LIST_PROGRAM, 5, kV, 0, 0, 0, nullptr, nullptr, nullptr, nullptr},
    {"p:0x10:a:2", false, 0, 2, STREAM_LIST_PROGRAM, 16, kA, 0, 0, 0, nullptr, nullptr, nullptr, nullptr},
    {"g:#3", false, 0, -1, STREAM_LIST_GROUP_ID, 3, kAny, 0, 0, 0, nullptr, nullptr, nullptr, nullptr},
    {"g:i:3:v", false, 0, -1, STREAM_LIST_GROUP_ID, 3, kV, 0, 0, 0, nullptr, nullptr, nullptr, nullptr},
    {"g:0", false, 0, -1, STREAM_LIST_GROUP_IDX, 0, kAny, 0, 0, 0, nullptr, nullptr, nullptr, nullptr},
    {"disp:default+forced", false, 0, -1, STREAM_LIST_ALL, 0, kAny, 0, 0,
     AV_DISPOSITION_DEFAULT | AV_DISPOSITION_FORCED, nullptr, nullptr, nullptr, nullptr},
    {"a:disp:forced:1", false, 0, 1, STREAM_LIST_ALL, 0, kA, 0, 0, AV_DISPOSITION_FORCED, nullptr, nullptr, nullptr,
     nullptr},
    {"#0x1100", false, 0, -1, STREAM_LIST_STREAM_ID, 4352, kAny, 0, 0, 0, nullptr, nullptr, nullptr, nullptr},
    {"i:4352", false, 0, -1, STREAM_LIST_STREAM_ID, 4352, kAny, 0, 0, 0, nullptr, nullptr, nullptr, nullptr},
    {"a:#010", false, 0, -1, STREAM_LIST_STREAM_ID, 8, kA, 0, 0, 0, nullptr, nullptr, nullptr, nullptr},
    {"u", false, 0, -1, STREAM_LIST_ALL, 0, kAny, 0, 1, 0, nullptr, nullptr, nullptr, nullptr},
    {"v:u", false, 0, -1, STREAM_LIST_ALL, 0, kV, 0, 1, 0, nullptr, nullptr, nullptr, nullptr},
    // Numbers are read as 32-bit C longs: out of range values saturate.
    {"99999999999", false, 0, 2147483647, STREAM_LIST_ALL, 0, kAny, 0, 0, 0, nullptr, nullptr, nullptr, nullptr},
    {"#0xFFFFFFFFFF", false, 0, -1, STREAM_LIST_STREAM_ID, 2147483647, kAny, 0, 0, 0, nullptr, nullptr, nullptr,
     nullptr},
    {"p:-99999999999", false, 0, -1, STREAM_LIST_PROGRAM, -2147483648LL, kAny, 0, 0, 0, nullptr, nullptr, nullptr,
     nullptr},
    // Remainders.
    {"v:1:foo", true, 0, 1, STREAM_LIST_ALL, 0, kV, 0, 0, 0, nullptr, nullptr, "foo", nullptr},
    {"a:xyz", true, 0, -1, STREAM_LIST_ALL, 0, kA, 0, 0, 0, nullptr, nullptr, "xyz", nullptr},
    {"uv", true, 0, -1, STREAM_LIST_ALL, 0, kAny, 0, 0, 0, nullptr, nullptr, "uv", nullptr},
    // Errors.
    {"uv", false, AVERROR(EINVAL), -1, STREAM_LIST_ALL, 0, kAny, 0, 0, 0, nullptr, nullptr, nullptr,
     "Trailing garbage at the end of a stream specifier: uv"},
    {"v:1:foo", false, AVERROR(EINVAL), -1, STREAM_LIST_ALL, 0, kAny, 0, 0, 0, nullptr, nullptr, nullptr,
     "Trailing garbage at the end of a stream specifier: :foo"},
    {"v:a", false, AVERROR(EINVAL), -1, STREAM_LIST_ALL, 0, kAny, 0, 0, 0, nullptr, nullptr, nullptr,
     "Stream type specified multiple times"},
    {"p:1:#2", false, AVERROR(EINVAL), -1, STREAM_LIST_ALL, 0, kAny, 0, 0, 0, nullptr, nullptr, nullptr,
     "Cannot combine multiple program/group designators in a single stream specifier"},
    {"g:1:p:2", false, AVERROR(EINVAL), -1, STREAM_LIST_ALL, 0, kAny, 0, 0, 0, nullptr, nullptr, nullptr,
     "Cannot combine multiple program/group designators in a single stream specifier"},
    {"p:x", false, AVERROR(EINVAL), -1, STREAM_LIST_ALL, 0, kAny, 0, 0, 0, nullptr, nullptr, nullptr,
     "Expected program ID, got: x"},
    {"#", false, AVERROR(EINVAL), -1, STREAM_LIST_ALL, 0, kAny, 0, 0, 0, nullptr, nullptr, nullptr,
     "Expected stream ID, got: "},
    {"g:#x", false, AVERROR(EINVAL), -1, STREAM_LIST_ALL, 0, kAny, 0, 0, 0, nullptr, nullptr, nullptr,
     "Expected stream group idx/ID, got: x"},
    {"disp:nosuch", false, AVERROR(EINVAL), -1, STREAM_LIST_ALL, 0, kAny, 0, 0, 0, nullptr, nullptr, nullptr,
     "Invalid disposition specifier"},
    {"disp:default:disp:forced", false, AVERROR(EINVAL), -1, STREAM_LIST_ALL, 0, kAny, 0, 0, 0, nullptr, nullptr,
     nullptr, "Multiple disposition specifiers"},
};

TEST_F(StreamSpecTest, ParsesEveryElementAndReportsBadSpecifiers) {
    for (const TParseCase& c : kParseCases) {
        SCOPED_TRACE(c.spec);
        // SetUp clears the log only once per test, so without this an error line of an earlier
        // case would be found again in a later one.
        Log().Clear();
        StreamSpecifier ss;
        std::memset(&ss, 0x5a, sizeof(ss)); // parse must clear whatever was there
        int ret = stream_specifier_parse(&ss, c.spec, c.allowRemainder, nullptr);
        EndLine();
        EXPECT_EQ(ret, c.ret);
        EXPECT_EQ(ss.idx, c.idx);
        EXPECT_EQ(ss.stream_list, c.list);
        // A failed parse must not keep what it read before the error. "p:1:#2" has already taken
        // program 1 when the second designator is refused, yet list_id has to be 0.
        EXPECT_EQ(ss.list_id, c.ret < 0 ? 0 : c.listId);
        EXPECT_EQ(ss.media_type, c.type);
        EXPECT_EQ(ss.no_apic, c.noApic);
        EXPECT_EQ(ss.usable_only, c.usable);
        EXPECT_EQ(ss.disposition, c.disposition);
        // EXPECT_STREQ takes two null pointers as equal but tells null from an empty string, so a
        // missing key, value or remainder really has to be null.
        EXPECT_STREQ(ss.meta_key, c.key);
        EXPECT_STREQ(ss.meta_val, c.val);
        EXPECT_STREQ(ss.remainder, c.remainder);
        if (c.error) {
            TLine l = Log().Find(c.error);
            EXPECT_EQ(l.text, c.error) << Log().All();
            EXPECT_EQ(l.level, TLogLevel::llError);
        } else {
            for (const TLine& l : Log().Lines())
                if (!l.text.empty()) {
                    // The level values grow as the severity falls, so "greater than llError"
                    // admits warnings and milder lines.
                    EXPECT_GT(l.level, TLogLevel::llError) << l.text;
                }
        }
        // The specifier holds strings of its own, so it is released for every case, failed ones
        // included. Afterwards it must be back at its defaults, with no index and no dangling key.
        stream_specifier_uninit(&ss);
        EXPECT_EQ(ss.idx, -1);
        EXPECT_EQ(ss.meta_key, nullptr);
    }
}

// Stricter than the table test, which would let a warning pass: parsing "u" may not log even that.
TEST_F(StreamSpecTest, UsableOnlyIsNotAnError) {
    StreamSpecifier ss;
    ASSERT_EQ(stream_specifier_parse(&ss, "u", 0, nullptr), 0);
    stream_specifier_uninit(&ss);
    for (const TLine& l : Log().Lines())
        EXPECT_GT(l.level, TLogLevel::llWarning) << l.text;
}

// --- Matching ---------------------------------------------------------------

struct TMatchCase {
    const char* spec;
    // Stream indexes in ascending order, as Matches returns them; empty when nothing matches.
    std::vector<int> streams;
};

// A number after other elements counts only the streams those elements select. The videos are 0, 2
// and 4, so "v:2" is stream 4, while a lone "2" would be stream 2. "V" skips the attached picture,
// which leaves 0 and 2. Several dispositions must all be set: stream 1 is default but not forced,
// so "disp:default+forced" gives only 3. Metadata keys and values are compared with regard to
// case.
TEST_F(StreamSpecTest, MatchesStreamsOfAFileWithSeveralStreams) {
    TInput in(SpecFile());
    ASSERT_TRUE(in.ctx);
    ASSERT_EQ(in.ctx->nb_streams, 5u);
    const TMatchCase cases[] = {
        {"v", {0, 2, 4}},
        {"V", {0, 2}},
        {"v:1", {2}},
        {"V:1", {2}},
        {"v:2", {4}},
        {"v:3", {}},
        {"1", {1}},
        {"4", {4}},
        {"5", {}},
        {"a", {1, 3}},
        {"a:1", {3}},
        {"s", {}},
        {"t", {}},
        {"a:m:language:eng", {1}},
        {"m:language:ger", {3}},
        {"m:language", {1, 3}},
        {"m:LANGUAGE", {}},
        {"m:title", {2}},
        {"m:title:Second", {2}},
        {"m:title:second", {}},
        {"disp:default", {1, 3}},
        {"disp:default+forced", {3}},
        {"a:disp:forced", {3}},
        {"disp:attached_pic", {4}},
        {"disp:default:0", {1}},
        {"disp:default:1", {3}},
        {"u", {0, 1, 2, 3, 4}},
        {"a:u", {1, 3}},
    };
    for (const TMatchCase& c : cases)
        EXPECT_EQ(Matches(in.ctx, c.spec), c.streams) << c.spec;
}

// Inside a program the index is a position among that program's streams: "p:6:a:0" is stream 2
// although the file has an earlier audio stream, and "p:6:1" finds nothing because program 6 has
// one stream. "#1" asks for the stream ID 1, not the index, and no stream has that ID.
TEST_F(StreamSpecTest, MatchesProgramsAndStreamIds) {
    TInput in(ProgramFile());
    ASSERT_TRUE(in.ctx);
    ASSERT_EQ(in.ctx->nb_streams, 3u);
    const TMatchCase cases[] = {
        {"p:5", {0, 1}},    {"p:5:v", {0}},    {"p:5:a", {1}},   {"p:6", {2}},    {"p:6:a:0", {2}},
        {"p:5:1", {1}},     {"p:6:1", {}},     {"#0x1100", {0}}, {"i:4352", {0}}, {"#4353", {1}},
        {"a:#0x1102", {2}}, {"v:#0x1102", {}}, {"#1", {}},
    };
    for (const TMatchCase& c : cases)
        EXPECT_EQ(Matches(in.ctx, c.spec), c.streams) << c.spec;
}

struct TNeverCase {
    const char* spec;
    // The complete text of the log line, expected at warning level.
    const char* warning;
};

TEST_F(StreamSpecTest, UnknownProgramsAndStreamGroupsNeverMatchWithAWarning) {
    TInput in(ProgramFile());
    ASSERT_TRUE(in.ctx);
    const TNeverCase cases[] = {
        {"p:7", "No program with ID 7 exists, stream specifier can never match"},
        {"g:0", "No stream group with group index 0 exists, stream specifier can never match"},
        {"g:#3", "No stream group with group ID 3 exists, stream specifier can never match"},
        {"g:i:3:a", "No stream group with group ID 3 exists, stream specifier can never match"},
    };
    for (const TNeverCase& c : cases) {
        Log().Clear();
        StreamSpecifier ss;
        // Parsing sees only the text and not the file, so an unknown program or group is no error
        // here. It comes to light in the match calls below, which return 0 and log the warning.
        ASSERT_EQ(stream_specifier_parse(&ss, c.spec, 0, nullptr), 0) << c.spec;
        for (unsigned i = 0; i < in.ctx->nb_streams; i++)
            EXPECT_EQ(stream_specifier_match(&ss, in.ctx, in.ctx->streams[i], nullptr), 0u) << c.spec;
        stream_specifier_uninit(&ss);
        TLine l = Log().Find(c.warning);
        EXPECT_EQ(l.text, c.warning) << Log().All();
        EXPECT_EQ(l.level, TLogLevel::llWarning);
    }
}

// A format context with streams whose parameters are set by hand.
struct TMemoryFile {
    // Owned by this object together with its streams and programs; a test must not free them
    // itself.
    AVFormatContext* ctx = nullptr;
    explicit TMemoryFile(const char* muxer = nullptr) {
        // Naming a muxer gives an output context, for which options are looked up as encoding
        // options. Without one the context is a plain one, which is enough for matching
        // specifiers. An unknown muxer leaves ctx null.
        if (muxer)
            ff::avformat_alloc_output_context2(&ctx, nullptr, muxer, nullptr);
        else
            ctx = ff::avformat_alloc_context();
    }
    // Also frees the streams, their side data and the program tables attached by the tests.
    ~TMemoryFile() { ff::avformat_free_context(ctx); }
    // A stream's index is the number of streams added before it, so the order of the Add calls
    // decides the indexes used in the expectations. The returned pointer belongs to the context.
    AVStream* Add(AVMediaType type) {
        AVStream* st = ff::avformat_new_stream(ctx, nullptr);
        st->codecpar->codec_type = type;
        return st;
    }
};

// Each incomplete audio or video stream lacks a single parameter, so a wrong result points at the
// check that failed. A new stream starts with sample rate, width and height at 0 and with an
// unknown format.
TEST_F(StreamSpecTest, UsableOnlyNeedsKnownParameters) {
    TMemoryFile f;
    AVStream* a0 = f.Add(AVMEDIA_TYPE_AUDIO); // no sample rate
    a0->codecpar->format = AV_SAMPLE_FMT_S16;
    ff::av_channel_layout_default(&a0->codecpar->ch_layout, 2);
    AVStream* a1 = f.Add(AVMEDIA_TYPE_AUDIO); // complete
    a1->codecpar->sample_rate = 48000;
    a1->codecpar->format = AV_SAMPLE_FMT_S16;
    ff::av_channel_layout_default(&a1->codecpar->ch_layout, 2);
    AVStream* a2 = f.Add(AVMEDIA_TYPE_AUDIO); // unknown sample format
    a2->codecpar->sample_rate = 48000;
    a2->codecpar->format = AV_SAMPLE_FMT_NONE;
    ff::av_channel_layout_default(&a2->codecpar->ch_layout, 1);
    AVStream* v3 = f.Add(AVMEDIA_TYPE_VIDEO); // complete
    v3->codecpar->width = 16;
    v3->codecpar->height = 16;
    v3->codecpar->format = AV_PIX_FMT_YUV420P;
    AVStream* v4 = f.Add(AVMEDIA_TYPE_VIDEO); // no height
    v4->codecpar->width = 16;
    v4->codecpar->format = AV_PIX_FMT_YUV420P;
    AVStream* v5 = f.Add(AVMEDIA_TYPE_VIDEO); // unknown pixel format
    v5->codecpar->width = 16;
    v5->codecpar->height = 16;
    v5->codecpar->format = AV_PIX_FMT_NONE;
    f.Add(AVMEDIA_TYPE_UNKNOWN);  // 6: never usable
    f.Add(AVMEDIA_TYPE_DATA);     // 7: always usable
    f.Add(AVMEDIA_TYPE_SUBTITLE); // 8: always usable

    EXPECT_EQ(Matches(f.ctx, "u"), (std::vector<int>{1, 3, 7, 8}));
    // The type and the usable check apply together: of the audio streams 0, 1 and 2 only 1 is
    // complete.
    EXPECT_EQ(Matches(f.ctx, "a:u"), (std::vector<int>{1}));
    EXPECT_EQ(Matches(f.ctx, "v:u"), (std::vector<int>{3}));
}

TEST_F(StreamSpecTest, AProgramNamingAMissingStreamIsSkipped) {
    TMemoryFile f;
    f.Add(AVMEDIA_TYPE_VIDEO);
    f.Add(AVMEDIA_TYPE_AUDIO);
    AVProgram* p = ff::av_new_program(f.ctx, 9);
    ASSERT_TRUE(p);
    // A broken program table: an index beyond the file's streams, then stream 1.
    unsigned* idx = static_cast<unsigned*>(ff::av_malloc(2 * sizeof(unsigned)));
    // The array comes from av_malloc because the context takes it over below and releases it with
    // FFmpeg's own allocator. Index 7 lies beyond the two streams of this file.
    idx[0] = 7;
    idx[1] = 1;
    p->stream_index = idx;
    p->nb_stream_indexes = 2;
    EXPECT_EQ(Matches(f.ctx, "p:9"), (std::vector<int>{1}));
    // The missing entry takes up no position, so stream 1 is number 0 of the program although it
    // is second in the table.
    EXPECT_EQ(Matches(f.ctx, "p:9:0"), (std::vector<int>{1}));
}

// The result has three outcomes: negative for a specifier that cannot be parsed, 1 for a match and
// 0 for none. A caller that tests only for non-zero would take an error for a match.
TEST_F(StreamSpecTest, CheckStreamSpecifierReturnsParseErrors) {
    TMemoryFile f;
    AVStream* st = f.Add(AVMEDIA_TYPE_VIDEO);
    EXPECT_EQ(check_stream_specifier(f.ctx, st, "v:a"), AVERROR(EINVAL));
    EXPECT_EQ(check_stream_specifier(f.ctx, st, "v:x"), AVERROR(EINVAL));
    EXPECT_EQ(check_stream_specifier(f.ctx, st, "v"), 1);
    EXPECT_EQ(check_stream_specifier(f.ctx, st, "a"), 0);
}

// --- Per-stream codec options -----------------------------------------------

struct TFilterCase {
    const char* name;
    // A vector and not a map, because the order counts: a later option replaces the value of an
    // earlier one with the same final name.
    std::vector<std::pair<const char*, const char*>> opts; // in order
    int stream;                                            // of the output file v, a, v, s
    // Without a codec there is nothing to check an option name against, so even an unknown option
    // is passed on.
    const char* codec;                                     // encoder name or null
    int ret;
    const char* result; // DictText of the filtered dictionary
    // The keys are the options as given, specifier included, each with an empty value, so "b:v"
    // shows up as "b:v=".
    const char* used;   // DictText of the used-options dictionary
};

// The context is an output one, so encoding options apply. An option passes when its specifier
// matches the stream and the codec knows its name, and it is stored without the specifier: "b:v:1"
// with 2M on stream 2 becomes "b=2M". A leading media letter works as well: "vb" is "b" for video
// only and "athreads" is "threads" for audio. In the replacing case only "b=5M" remains, but both
// options count as used.
TEST_F(StreamSpecTest, CodecOptionsReachTheRightStreamOnly) {
    TMemoryFile out("matroska");
    ASSERT_TRUE(out.ctx);
    out.Add(AVMEDIA_TYPE_VIDEO);
    out.Add(AVMEDIA_TYPE_AUDIO);
    out.Add(AVMEDIA_TYPE_VIDEO);
    out.Add(AVMEDIA_TYPE_SUBTITLE);
    const TFilterCase cases[] = {
        {"b:v on video", {{"b:v", "1M"}}, 0, "mpeg4", 0, "b=1M", "b:v="},
        {"b:v on audio", {{"b:v", "1M"}}, 1, "aac", 0, "", ""},
        {"b:v:1 on the second video", {{"b:v:1", "2M"}}, 2, "mpeg4", 0, "b=2M", "b:v:1="},
        {"b:v:1 on the first video", {{"b:v:1", "2M"}}, 0, "mpeg4", 0, "", ""},
        {"b:a:0 on audio", {{"b:a:0", "96k"}}, 1, "aac", 0, "b=96k", "b:a:0="},
        {"b:2 by index", {{"b:2", "3M"}}, 2, "mpeg4", 0, "b=3M", "b:2="},
        {"vb on video", {{"vb", "2M"}}, 0, "mpeg4", 0, "b=2M", "vb="},
        {"vb on audio", {{"vb", "2M"}}, 1, "aac", 0, "", ""},
        {"athreads on audio", {{"athreads", "2"}}, 1, "aac", 0, "threads=2", "athreads="},
        {"private option", {{"mpeg_quant", "1"}}, 0, "mpeg4", 0, "mpeg_quant=1", "mpeg_quant="},
        {"private option of another codec", {{"mpeg_quant", "1"}}, 1, "aac", 0, "", ""},
        {"unknown option with codec", {{"nosuch", "1"}}, 0, "mpeg4", 0, "", ""},
        {"unknown option without codec", {{"nosuch", "1"}}, 0, nullptr, 0, "nosuch=1", "nosuch="},
        {"later value replaces", {{"b:v", "1M"}, {"b", "5M"}}, 0, "mpeg4", 0, "b=5M", "b:v= b="},
        {"subtitle flags", {{"b:s", "1k"}}, 3, nullptr, 0, "b=1k", "b:s="},
        {"bad specifier", {{"b:v:x", "1M"}}, 0, "mpeg4", AVERROR(EINVAL), "", ""},
    };
    for (const TFilterCase& c : cases) {
        SCOPED_TRACE(c.name);
        AVDictionary* opts = nullptr;
        for (const auto& kv : c.opts)
            ff::av_dict_set(&opts, kv.first, kv.second, 0);
        const AVCodec* codec = c.codec ? ff::avcodec_find_encoder_by_name(c.codec) : nullptr;
        // An encoder that this FFmpeg lacks ends the test here, since a null codec would silently
        // turn the case into one without a codec.
        ASSERT_TRUE(!c.codec || codec);
        // An invalid pointer that is not null shows whether the function sets dst itself. An empty
        // result must come back as null, which the check of dst below could not tell if it started
        // out null.
        AVDictionary* dst = reinterpret_cast<AVDictionary*>(1);
        AVDictionary* used = nullptr;
        AVStream* st = out.ctx->streams[c.stream];
        int ret = filter_codec_opts(opts, codec ? codec->id : AV_CODEC_ID_NONE, out.ctx, st, codec, &dst, &used);
        EXPECT_EQ(ret, c.ret);
        // dst is neither read nor freed after a failure, because it could still hold the marker.
        if (ret >= 0) {
            EXPECT_EQ(DictText(dst), c.result);
            EXPECT_EQ(*c.result == 0, dst == nullptr);
            EXPECT_EQ(DictText(used), c.used);
            ff::av_dict_free(&dst);
        }
        ff::av_dict_free(&used);
        ff::av_dict_free(&opts);
    }
}

TEST_F(StreamSpecTest, DecodingOptionsAreSearchedOnInputs) {
    TInput in(SpecFile());
    ASSERT_TRUE(in.ctx);
    AVDictionary* opts = nullptr;
    ff::av_dict_set(&opts, "b:v", "1M", 0);       // an encoding option: not for decoders
    ff::av_dict_set(&opts, "threads:a", "2", 0);  // a decoding option
    ff::av_dict_set(&opts, "lowres:v:0", "1", 0); // video decoding option of the first video
    const AVCodec* dec = ff::avcodec_find_decoder(in.ctx->streams[0]->codecpar->codec_id);
    ASSERT_TRUE(dec);
    AVDictionary* d0 = nullptr;
    // The stream is the first video, so "threads:a" fails on its specifier and "b:v" on being an
    // encoding option; only lowres remains. The last argument is null because the record of used
    // options is optional.
    ASSERT_EQ(filter_codec_opts(opts, dec->id, in.ctx, in.ctx->streams[0], dec, &d0, nullptr), 0);
    EXPECT_EQ(DictText(d0), "lowres=1");
    ff::av_dict_free(&d0);
    ff::av_dict_free(&opts);
}

// The result is an array with one dictionary per stream, in stream order. The caller owns both
// levels and frees each dictionary before the array.
TEST_F(StreamSpecTest, ProbeOptionsHaveOneDictionaryPerStream) {
    TInput in(SpecFile());
    ASSERT_TRUE(in.ctx);
    AVDictionary* opts = nullptr;
    ff::av_dict_set(&opts, "threads:a", "2", 0);
    ff::av_dict_set(&opts, "lowres:v:1", "1", 0);
    AVDictionary** per = nullptr;
    ASSERT_EQ(setup_find_stream_info_opts(in.ctx, opts, &per), 0);
    ASSERT_TRUE(per);
    std::vector<std::string> texts;
    for (unsigned i = 0; i < in.ctx->nb_streams; i++) {
        texts.push_back(DictText(per[i]));
        ff::av_dict_free(&per[i]);
    }
    ff::av_freep(&per);
    // The audio streams 1 and 3 get the threads option. "lowres:v:1" means the second video,
    // stream 2, so streams 0 and 4 have no options.
    EXPECT_EQ(texts, (std::vector<std::string>{"", "threads=2", "lowres=1", "threads=2", ""}));

    // A bad specifier fails and leaves nothing behind.
    ff::av_dict_set(&opts, "b:q:q", "1", 0);
    // The marker shows that a failing call really resets the pointer, so a caller never has an
    // array to free after an error.
    per = reinterpret_cast<AVDictionary**>(1);
    EXPECT_EQ(setup_find_stream_info_opts(in.ctx, opts, &per), AVERROR(EINVAL));
    EXPECT_EQ(per, nullptr);
    ff::av_dict_free(&opts);

    // A file without streams.
    TMemoryFile empty;
    per = reinterpret_cast<AVDictionary**>(1);
    // With no streams there is no array to make, so null comes with a result of 0. Only the return
    // value tells this from a failure.
    EXPECT_EQ(setup_find_stream_info_opts(empty.ctx, nullptr, &per), 0);
    EXPECT_EQ(per, nullptr);
}

// --- Rotation ---------------------------------------------------------------

struct TRotationCase {
    double matrixAngle; // the matrix's rotation as av_display_rotation_get reports it
    // Clockwise degrees from 0 up to but not including 360.
    double rotation;
    // True when the angle is not close to a multiple of 90 degrees.
    bool oddWarning;
};

// The expected value is the negated matrix angle brought into range: 45 becomes -45 and then 315.
// Small deviations are snapped without a warning: 89.7 would be 270.3 and is expected as exactly
// 270, and -0.4 gives 0.
TEST_F(StreamSpecTest, MatrixRotationIsClockwiseInZeroTo360) {
    const TRotationCase cases[] = {
        {0, 0, false},    {-90, 90, false}, {90, 270, false}, {180, 180, false},  {-180, 180, false},
        {270, 90, false}, {45, 315, true},  {-30, 30, true},  {89.7, 270, false}, {-0.4, 0, false},
    };
    for (const TRotationCase& c : cases) {
        SCOPED_TRACE(c.matrixAngle);
        Log().Clear();
        int32_t m[9];
        ff::av_display_rotation_set(m, -c.matrixAngle); // FFmpeg 5.1: get(set(a)) == -a
        // Confirms that the matrix carries the intended angle before the function is judged by it.
        // The difference is taken modulo 360 because 270 may be reported as -90, and the tolerance
        // covers the rounding of the matrix's fixed-point numbers.
        ASSERT_NEAR(std::remainder(ff::av_display_rotation_get(m) - c.matrixAngle, 360), 0, 1e-2);
        EXPECT_DOUBLE_EQ(GetMatrixRotation(m), c.rotation);
        EXPECT_EQ(Log().Contains("Odd rotation angle."), c.oddWarning) << Log().All();
    }
    int32_t zero[9] = {};
    EXPECT_EQ(GetMatrixRotation(zero), 0); // not a rotation (NaN)
    EXPECT_EQ(GetMatrixRotation(nullptr), 0);
}

TEST_F(StreamSpecTest, StreamRotationComesFromTheDisplayMatrix) {
    TMemoryFile f;
    AVStream* plain = f.Add(AVMEDIA_TYPE_VIDEO);
    EXPECT_EQ(GetStreamRotation(plain), 0);

    AVStream* rotated = f.Add(AVMEDIA_TYPE_VIDEO);
    // The stream owns this buffer, which has room for the nine 32-bit numbers of a display matrix,
    // 36 bytes.
    uint8_t* sd = ff::av_stream_new_side_data(rotated, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t));
    ASSERT_TRUE(sd);
    ff::av_display_rotation_set(reinterpret_cast<int32_t*>(sd), 90); // a matrix of -90 degrees
    EXPECT_EQ(GetStreamRotation(rotated), 90);

    // Side data too small for a matrix is no matrix (and never read past its end).
    AVStream* broken = f.Add(AVMEDIA_TYPE_VIDEO);
    // 8 bytes hold only two of the nine numbers.
    sd = ff::av_stream_new_side_data(broken, AV_PKT_DATA_DISPLAYMATRIX, 8);
    ASSERT_TRUE(sd);
    // Non-zero bytes make sure that the expected 0 comes from refusing the short data and not from
    // reading zeros.
    std::memset(sd, 0x7f, 8);
    EXPECT_EQ(GetStreamRotation(broken), 0);
}

} // namespace
