// The option machinery: splitting command lines into groups, applying groups
// and single options, number and time checks, routing unknown options to
// FFmpeg's classes, the log level, leftover options, presets, error texts.
#include "engine/CmdUtils.h"

#include "engine/FFBaseComponent.h"
#include "engine/FFEntryPoints.h"
#include "engine/OptCommon.h"
#include "platform/Files.h"
#include "tests/support/OptsTestSupport.h"
#include "tests/support/MediaFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <cstddef>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace optstest;

namespace {

// --- A small dialect --------------------------------------------------------

struct TTestContext {
    // Has to stay the first member: the tests pass the address of the whole context to calls such
    // as opt_default, which find these default options at the start of it.
    TDefaultOptions head;
    int count;
    int64_t big;
    float ratio;
    double dbl;
    int64_t t;
    int64_t its;
    char* title;
    // Filled by both "-c" and "-codec": the two table entries carry the same offset, so their
    // values collect in one list in the order in which they are applied.
    SpecifierOptList codec_names;
    SpecifierOptList metadata;
};

// A plain global, as "copyts" is reached through a pointer in the table and not through an offset
// into the context. It therefore outlives the context, and SetUp has to reset it.
int g_copyts;
std::vector<std::string> g_calls;

// Returns 0 whatever it is given. When "-stop now" still ends in AVERROR_EXIT, that result comes
// from the OPT_EXIT flag of the table entry and not from this handler.
int opt_record(void*, const char* opt, const char* arg) {
    g_calls.push_back(std::string(opt) + "=" + (arg ? arg : "(null)"));
    return 0;
}
int opt_fail(void*, const char*, const char*) {
    return AVERROR(EINVAL);
}

// Makes an entry whose value is written at an offset inside the context. OPT_PERFILE and
// OPT_FLAG_OFFSET are added here, so callers pass just the direction and specifier flags; without
// OPT_INPUT or OPT_OUTPUT the entry is a broken one, which BrokenTablesAreAssertionFailures makes
// use of.
TOptionDef Off(const char* name, TOptionType type, int flags, size_t off, const char* help) {
    TOptionDef d{};
    d.name = name;
    d.type_ = type;
    d.flags = flags | OPT_PERFILE | OPT_FLAG_OFFSET;
    d.u.off = off;
    d.help = help;
    return d;
}
TOptionDef Func(const char* name, int flags, TOptionFunc f, const char* help) {
    TOptionDef d{};
    d.name = name;
    d.type_ = OPT_TYPE_FUNC;
    d.flags = flags;
    d.u.func_arg = f;
    d.help = help;
    return d;
}

// Ends with a null pointer, because the entry that refers to it carries no count.
const char* const kCodecAlt[] = {"c", nullptr};

// Builds the table under test: the common options first, then the ones of this dialect, then an
// empty entry. The vector is sized for exactly kCommonOptionCount entries, so the end mark has to
// be pushed last, after the other options.
std::vector<TOptionDef> MakeTable() {
    std::vector<TOptionDef> t(kCommonOptionCount);
    InitCommonOptions(t.data());
    TOptionDef copyts{};
    copyts.name = "copyts";
    copyts.type_ = OPT_TYPE_BOOL;
    copyts.u.dst_ptr = &g_copyts;
    copyts.help = "copy timestamps";
    t.push_back(copyts);
    const int io = OPT_INPUT | OPT_OUTPUT;
    const int spec = OPT_FLAG_SPEC | OPT_FLAG_PERSTREAM;
    t.push_back(Off("count", OPT_TYPE_INT, io, offsetof(TTestContext, count), "a count"));
    t.push_back(Off("big", OPT_TYPE_INT64, OPT_OUTPUT, offsetof(TTestContext, big), "a big number"));
    t.push_back(Off("ratio", OPT_TYPE_FLOAT, io, offsetof(TTestContext, ratio), "a ratio"));
    t.push_back(Off("dbl", OPT_TYPE_DOUBLE, io, offsetof(TTestContext, dbl), "a double"));
    t.push_back(Off("t", OPT_TYPE_TIME, io, offsetof(TTestContext, t), "a duration"));
    t.push_back(Off("itsoffset", OPT_TYPE_TIME, OPT_INPUT, offsetof(TTestContext, its), "input offset"));
    t.push_back(Off("title", OPT_TYPE_STRING, OPT_OUTPUT, offsetof(TTestContext, title), "a title"));
    // "c" names "codec" as its canonical option and "codec" lists "c" as its alternative. That is
    // why a value given as "-c:v" ends up in a list whose opt_canon is "codec".
    TOptionDef c =
        Off("c", OPT_TYPE_STRING, io | spec | OPT_HAS_CANON, offsetof(TTestContext, codec_names), "codec name");
    c.u1.name_canon = "codec";
    t.push_back(c);
    TOptionDef codec =
        Off("codec", OPT_TYPE_STRING, io | spec | OPT_HAS_ALT, offsetof(TTestContext, codec_names), "codec name");
    codec.u1.names_alt = kCodecAlt;
    t.push_back(codec);
    t.push_back(
        Off("metadata", OPT_TYPE_STRING, OPT_OUTPUT | OPT_FLAG_SPEC, offsetof(TTestContext, metadata), "metadata"));
    t.push_back(Func("record", OPT_FUNC_ARG, opt_record, "records its argument"));
    t.push_back(Func("fail", OPT_FUNC_ARG, opt_fail, "always fails"));
    t.push_back(Func("stop", OPT_EXIT, opt_record, "stops"));
    t.push_back(TOptionDef{});
    return t;
}

// The position here is the index into octx.groups: 0 holds the outputs, 1 the inputs. Groups are
// also applied in this order, so with one shared context an input's value overwrites an output's.
// The output kind has no option of its own, since a plain argument closes its group.
const OptionGroupDef kGroups[] = {
    {"output url", nullptr, OPT_OUTPUT},
    {"input url", "i", OPT_INPUT},
};

class TJobObject : public TObject {
public:
    const char* ClassName() const override { return "TTestJob"; }
};

// Zeroing leaves the pointers null and the lists empty, so UninitContext can run on a context that
// no option has touched. The class and the owner are set afterwards, as the memset would wipe
// them.
void InitContext(TTestContext& c, TObject* owner = nullptr) {
    std::memset(&c, 0, sizeof(c));
    c.head.av_class = HostObjectClass();
    c.head.Owner = owner;
}

// Releases a list by what its entries hold. Strings are freed for string lists, and the parsed
// stream specifier for per-stream options such as "codec"; "metadata" has a specifier but is not
// per-stream, so its entries have none to release. A list that was never filled has a null
// opt_canon, and its count of 0 skips the loop.
void FreeList(SpecifierOptList& l) {
    for (int i = 0; i < l.nb_opt; i++) {
        ff::av_freep(&l.opt[i].specifier);
        if (l.type == OPT_TYPE_STRING) ff::av_freep(&l.opt[i].u.str);
        if (l.opt_canon && (l.opt_canon->flags & OPT_FLAG_PERSTREAM)) stream_specifier_uninit(&l.opt[i].stream_spec);
    }
    ff::av_freep(&l.opt);
    // Without this a second call would walk entries that are gone.
    l.nb_opt = 0;
}

void UninitContext(TTestContext& c) {
    ff::av_freep(&c.title);
    FreeList(c.codec_names);
    FreeList(c.metadata);
    uninit_opts(&c.head);
}

// The parse context as text: "global: k=v ...", then per group
// "<kind> <arg>: k=v ... {codec: ...} {format: ...} {sws: ...} {swr: ...}",
// separated by " | ".
std::string ParseText(const OptionParseContext& octx) {
    auto opts = [](const OptionGroup& g) {
        std::string s;
        for (int i = 0; i < g.nb_opts; i++)
            s += std::string(" ") + g.opts[i].key + "=" + (g.opts[i].val ? g.opts[i].val : "(null)");
        if (g.codec_opts) s += " {codec: " + DictText(g.codec_opts) + "}";
        if (g.format_opts) s += " {format: " + DictText(g.format_opts) + "}";
        if (g.sws_dict) s += " {sws: " + DictText(g.sws_dict) + "}";
        if (g.swr_opts) s += " {swr: " + DictText(g.swr_opts) + "}";
        return s;
    };
    // Walks the kinds in kGroups order, so outputs are printed before inputs even where the
    // command line names the input first. Expected texts have to follow that order.
    std::string s = "global:" + opts(octx.global_opts);
    for (int k = 0; k < octx.nb_groups; k++)
        for (int j = 0; j < octx.groups[k].nb_groups; j++) {
            const OptionGroup& g = octx.groups[k].groups[j];
            s += std::string(" | ") + g.group_def->name + " " + g.arg + ":" + opts(g);
        }
    return s;
}

class CmdUtilsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { LoadLibraries(); }
    // Gives each test a new table, an empty log and a zeroed context. The log level and flags
    // belong to the process and are not reset here, so tests that change them put them back
    // themselves.
    void SetUp() override {
        Log().Clear();
        g_calls.clear();
        g_copyts = 0;
        table = MakeTable();
        InitContext(ctx);
    }
    void TearDown() override { UninitContext(ctx); }

    // Splits and applies every group to a fresh context; the result of the
    // first failure, else 0.
    int SplitAndApply(const std::string& line, std::string* parsed = nullptr) {
        TArgs args(Words(line));
        OptionParseContext octx;
        // The 2 is the number of entries in kGroups and has to change with that array.
        int ret = split_commandline(&ctx.head, &octx, args.argc(), args.argv(), table.data(), kGroups, 2);
        // Taken before the result is looked at, so a failed split must leave octx in a state that
        // can be walked.
        if (parsed) *parsed = ParseText(octx);
        if (ret >= 0) ret = parse_optgroup(&ctx, &octx.global_opts, table.data());
        // ret is tested in both loop conditions, so the first failing group ends the work and its
        // code is returned.
        for (int k = 0; k < octx.nb_groups && ret >= 0; k++)
            for (int j = 0; j < octx.groups[k].nb_groups && ret >= 0; j++)
                ret = parse_optgroup(&ctx, &octx.groups[k].groups[j], table.data());
        // Runs after failures too, since a failed split or apply still leaves groups and
        // dictionaries behind.
        uninit_parse_context(&ctx.head, &octx);
        EndLine();
        return ret;
    }

    std::vector<TOptionDef> table;
    TTestContext ctx;
};

// --- Splitting --------------------------------------------------------------

struct TSplitCase {
    const char* line;
    int ret;
    const char* parsed;  // ParseText after the split (also after a failure)
    const char* message; // a line that must have been logged, or null
    TLogLevel level;
};

TEST_F(CmdUtilsTest, SplitsCommandLinesIntoGroups) {
    // Options belong to the file that follows them: in the first case "-count 2" goes to in1, "-t
    // 5" to in2 and "-title x" to out1.mp4, while "-copyts" and "-v" go to the global list. Names
    // missing from the table are sorted into the codec, format, sws and swr dictionaries; a
    // repeated "-flags" value is appended to the former one. In "-stop -i" the "-i" is taken as
    // the argument of "stop", so no input is opened by it.
    const TSplitCase cases[] = {
        {"-copyts -v error -analyzeduration 1000 -count 2 -i in1 -t 5 -i in2 -title x out1.mp4 -metadata:s:a "
         "title=y out2.mkv",
         0,
         "global: copyts=1 v=error | output url out1.mp4: title=x | output url out2.mkv: "
         "metadata:s:a=title=y | "
         "input url in1: count=2 {format: analyzeduration=1000} | input url in2: t=5",
         nullptr, TLogLevel::llQuiet},
        {"-b:v 1M -preset fast out.mp4", 0, "global: | output url out.mp4: {codec: b:v=1M preset=fast}", nullptr,
         TLogLevel::llQuiet},
        {"-probesize 5000 -i in -sws_flags neighbor -dither_method triangular out", 0,
         "global: | output url out: {sws: sws_flags=neighbor} {swr: dither_method=triangular} | input url "
         "in: "
         "{format: probesize=5000}",
         nullptr, TLogLevel::llQuiet},
        {"-flags +global_header -flags +bitexact out", 0,
         "global: | output url out: {codec: flags=+global_header+bitexact}", nullptr, TLogLevel::llQuiet},
        {"-- -weird.mp4 - ", 0, "global: | output url -weird.mp4: | output url -:", nullptr, TLogLevel::llQuiet},
        {"-nocopyts out", 0, "global: nocopyts=0 | output url out:", nullptr, TLogLevel::llQuiet},
        {"-/title value.txt out", 0, "global: | output url out: /title=value.txt", nullptr, TLogLevel::llQuiet},
        {"-h", 0, "global: h=(null)", nullptr, TLogLevel::llQuiet},
        {"-stop -i", 0, "global: stop=-i", nullptr, TLogLevel::llQuiet},
        {"-i", AVERROR(EINVAL), "global:", "Missing argument for option 'i'", TLogLevel::llError},
        {"-count", AVERROR(EINVAL), "global:", "Missing argument for option 'count'", TLogLevel::llError},
        {"-bogus 1 out", AVERROR_OPTION_NOT_FOUND, "global:", "Unrecognized option 'bogus'", TLogLevel::llError},
        {"-srcw 10 out", AVERROR(EINVAL), "global:",
         "Directly using swscale dimensions/format options is not supported, please use the -s or -pix_fmt "
         "options",
         TLogLevel::llError},
        {"out.mp4 -b:v 1M", 0, "global: | output url out.mp4:",
         "Trailing option(s) found in the command: may be ignored.", TLogLevel::llWarning},
        {"out.mp4 -title x", 0, "global: | output url out.mp4:",
         "Trailing option(s) found in the command: may be ignored.", TLogLevel::llWarning},
    };
    for (const TSplitCase& c : cases) {
        SCOPED_TRACE(c.line);
        Log().Clear();
        TArgs args(Words(c.line));
        OptionParseContext octx;
        int ret = split_commandline(&ctx.head, &octx, args.argc(), args.argv(), table.data(), kGroups, 2);
        EndLine();
        EXPECT_EQ(ret, c.ret);
        // Failing cases are compared as well: an option that could not be split leaves no trace in
        // the text, and "out.mp4 -title x" keeps its finished output group without the trailing
        // title.
        EXPECT_EQ(ParseText(octx), c.parsed);
        if (c.message) {
            TLine l = Log().Find(c.message);
            EXPECT_NE(l.text.find(c.message), std::string::npos) << Log().All();
            EXPECT_EQ(l.level, c.level);
        }
        // The misleading "not found" error for a valid "no" boolean is gone.
        EXPECT_FALSE(Log().Contains("Option 'nocopyts' not found")) << Log().All();
        uninit_parse_context(&ctx.head, &octx);
        // octx lives on after the cleanup, so its pointers have to be reset and not just freed.
        EXPECT_EQ(octx.groups, nullptr);
        // Options gathered in the context are moved into the groups or dropped with the cleanup.
        // If some stayed, they would show up in the next case, because ctx is shared by the loop.
        EXPECT_EQ(ctx.head.def_opts.codec_opts, nullptr);
    }
}

TEST_F(CmdUtilsTest, ARoutingFailureIsReportedWithTheOption) {
    // The table of split cases checks the advice about scaler options; here the second message
    // matters, the one that tells the user which option and argument caused the failure.
    TArgs args({"-srcw", "10", "out"});
    OptionParseContext octx;
    EXPECT_EQ(split_commandline(&ctx.head, &octx, args.argc(), args.argv(), table.data(), kGroups, 2), AVERROR(EINVAL));
    uninit_parse_context(&ctx.head, &octx);
    EndLine();
    EXPECT_TRUE(Log().Contains("Error parsing option 'srcw' with argument '10'.")) << Log().All();
}

// --- Applying groups --------------------------------------------------------

struct TApplyCase {
    const char* line;
    int ret;
    const char* message; // logged line (substring), or null
};

TEST_F(CmdUtilsTest, ChecksNumbersTimesAndWhereOptionsApply) {
    // The splitter accepts these lines, and the errors come from applying the groups. Limits are
    // checked one step outside: 2147483648 is one above the largest int and -2147483649 one below
    // the smallest. 9223372036854775807 is refused for "big" since it becomes 2^63 as a double,
    // one more than an int64 holds. "-stop now" has no message, as leaving early is a result and
    // not an error to report.
    const TApplyCase cases[] = {
        {"-count 2.5 out", AVERROR(EINVAL), "Expected int64 for count but found 2.5"},
        {"-count 2147483648 out", AVERROR(EINVAL),
         "The value for count was 2147483648 which is not within -2147483648.000000 - 2147483647.000000"},
        {"-count -2147483649 out", AVERROR(EINVAL), "The value for count was -2147483649 which is not within"},
        {"-count 12abc out", AVERROR(EINVAL), "Expected number for count but found: 12abc"},
        {"-count nan out", AVERROR(EINVAL), "The value for count was nan which is not within"},
        {"-big 9223372036854775807 out", AVERROR(EINVAL),
         "The value for big was 9223372036854775807 which is not within"},
        {"-big 9.3e18 out", AVERROR(EINVAL), "The value for big was 9.3e18 which is not within"},
        {"-big 1.5 out", AVERROR(EINVAL), "Expected int64 for big but found 1.5"},
        {"-t bad out", AVERROR(EINVAL), "Invalid duration for option t: bad"},
        {"-itsoffset 1 out.mp4", AVERROR(EINVAL),
         "Option itsoffset (input offset) cannot be applied to output url out.mp4 -- you are trying to apply "
         "an "
         "input option to an output file or vice versa. Move this option before the file it belongs to."},
        {"-title x -i in.mp4 out.mp4", AVERROR(EINVAL), "Option title (a title) cannot be applied to input url in.mp4"},
        {"-c:v:x mpeg4 out", AVERROR(EINVAL), "Trailing garbage at the end of a stream specifier: x"},
        {"-/copyts file out", AVERROR(EINVAL), "Requested to load an argument from file for a bool option 'copyts'"},
        {"-/title /nonexistent/file out", AVERROR(EINVAL),
         "Error reading the value for option 'title' from file: /nonexistent/file"},
        {"-fail x out", AVERROR(EINVAL), "Failed to set value 'x' for option 'fail': Invalid argument"},
        {"-stop now out", AVERROR_EXIT, nullptr},
    };
    for (const TApplyCase& c : cases) {
        SCOPED_TRACE(c.line);
        Log().Clear();
        // Options applied before the failing one have already written to the context, so it is
        // emptied and zeroed for the next case.
        UninitContext(ctx);
        InitContext(ctx);
        EXPECT_EQ(SplitAndApply(c.line), c.ret);
        if (c.message) {
            EXPECT_TRUE(Log().Contains(c.message)) << Log().All();
        }
    }
}

TEST_F(CmdUtilsTest, ValuesReachTheirFields) {
    std::string dir = testsupport::MakeTempDir("opts");
    std::string file = dir + "title.txt";
    // The stream is a temporary: it is closed at the end of this statement, so the text is on disk
    // before "-/title" reads the file.
    std::ofstream(file) << "from a file";
    std::string line = "-record r1 -copyts -count 1k -t 1:02:03.5 -c:v mpeg4 -i in.mkv -count 7 "
                       "-big -9223372036854775808 -ratio 1.5 -dbl -2.25 -title first -/title " +
                       file + " -codec:a:1 aac -metadata:s:a title=x out.mp4";
    // The groups are applied to one context in kind order, outputs first: the
    // input's count comes last.
    ASSERT_EQ(SplitAndApply(line), 0) << Log().All();
    EXPECT_EQ(g_copyts, 1);
    EXPECT_EQ(g_calls, std::vector<std::string>{"record=r1"});
    // 1k is 1 times 1000. The output's 7 was written first and then replaced by this value of the
    // input.
    EXPECT_EQ(ctx.count, 1000);
    EXPECT_EQ(ctx.big, INT64_MIN);
    EXPECT_FLOAT_EQ(ctx.ratio, 1.5f);
    EXPECT_DOUBLE_EQ(ctx.dbl, -2.25);
    // Times are kept in microseconds: 1 h, 2 min and 3.5 s are 3600 + 120 + 3.5 = 3723.5 seconds.
    EXPECT_EQ(ctx.t, 3723500000);
    // Both title options belong to the output, and within a group the later one wins: "first" is
    // replaced by the text of the file.
    EXPECT_STREQ(ctx.title, "from a file");

    // The output group is applied first, so "a:1" of the output comes before "v" of the input,
    // though the line names them the other way round.
    ASSERT_EQ(ctx.codec_names.nb_opt, 2);
    EXPECT_EQ(ctx.codec_names.type, OPT_TYPE_STRING);
    EXPECT_STREQ(ctx.codec_names.opt_canon->name, "codec");
    EXPECT_STREQ(ctx.codec_names.opt[0].specifier, "a:1");
    EXPECT_EQ(ctx.codec_names.opt[0].stream_spec.media_type, AVMEDIA_TYPE_AUDIO);
    EXPECT_EQ(ctx.codec_names.opt[0].stream_spec.idx, 1);
    EXPECT_STREQ(reinterpret_cast<char*>(ctx.codec_names.opt[0].u.str), "aac");
    EXPECT_STREQ(ctx.codec_names.opt[1].specifier, "v");
    EXPECT_EQ(ctx.codec_names.opt[1].stream_spec.media_type, AVMEDIA_TYPE_VIDEO);
    EXPECT_STREQ(reinterpret_cast<char*>(ctx.codec_names.opt[1].u.str), "mpeg4");
    ASSERT_EQ(ctx.metadata.nb_opt, 1);
    // The part after the first colon is kept as it was typed. "title=x" is the value, whose own
    // "=" is left for the later user of the list to split.
    EXPECT_STREQ(ctx.metadata.opt[0].specifier, "s:a");
    EXPECT_STREQ(reinterpret_cast<char*>(ctx.metadata.opt[0].u.str), "title=x");
}

struct TInt64Case {
    const char* text;
    int ret;
    int64_t value;
};

TEST_F(CmdUtilsTest, Int64OptionsAtTheirLimits) {
    const TInt64Case cases[] = {
        {"-9223372036854775808", 0, INT64_MIN},
        {"9223372036854774784", 0, 9223372036854774784LL}, // the largest double below 2^63
        {"9223372036854775807", AVERROR(EINVAL), 0},       // rounds to 2^63: does not fit
        {"9223372036854775808", AVERROR(EINVAL), 0},
        {"-9223372036854777856", AVERROR(EINVAL), 0}, // below -2^63
        {"1G", 0, 1000000000},
        {"1Gi", 0, 1073741824},
    };
    // The entry is looked up once and handed to write_option directly, so no splitting or grouping
    // takes part in the result.
    const TOptionDef* big = find_option(table.data(), "big");
    for (const TInt64Case& c : cases) {
        SCOPED_TRACE(c.text);
        ctx.big = 0;
        EXPECT_EQ(write_option(&ctx, big, "big", c.text, table.data()), c.ret);
        // For refused texts the expected value is 0, the value set before the call: a failed write
        // must leave the field untouched.
        EXPECT_EQ(ctx.big, c.value);
    }
}

// Integer checks look for a fraction only: a value beyond the integer type's
// range is judged by the caller's bounds, never by a conversion that cannot
// hold it.
TEST_F(CmdUtilsTest, ParseNumberChecksFractionsForAnyBounds) {
    struct {
        const char* text;
        TOptionType type;
        int ret;
        double value;
    } cases[] = {
        {"1e20", OPT_TYPE_INT, 0, 1e20},
        {"-1e30", OPT_TYPE_INT64, 0, -1e30},
        {"4294967296", OPT_TYPE_INT, 0, 4294967296.0},
        {"2.5", OPT_TYPE_INT, AVERROR(EINVAL), 0},
        {"1e20.5", OPT_TYPE_INT, AVERROR(EINVAL), 0},
        {"-0.25", OPT_TYPE_INT64, AVERROR(EINVAL), 0},
        {"0.25", OPT_TYPE_DOUBLE, 0, 0.25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        double d = 0;
        // The bounds are infinite, so a refusal can only come from the text or the type.
        // 4294967296 is 2^32, too large for an int, yet it passes as a whole number; 2.5 fails for
        // its fraction and "1e20.5" for the text left after the number. On failure d keeps its 0.
        EXPECT_EQ(parse_number(nullptr, "x", c.text, c.type, -INFINITY, INFINITY, &d), c.ret);
        EXPECT_EQ(d, c.value);
    }
}

TEST_F(CmdUtilsTest, SingleOptionsAndWholeVectors) {
    // parse_option: bool with and without "no", missing argument, passthrough.
    const TOptionDef* t = table.data();
    // The result is the number of further arguments used: 0 for a bool, 1 for "count" with its
    // value. A caller that walks a command line needs it to know where the next option starts.
    EXPECT_EQ(parse_option(&ctx, "copyts", nullptr, t), 0);
    EXPECT_EQ(g_copyts, 1);
    EXPECT_EQ(parse_option(&ctx, "nocopyts", nullptr, t), 0);
    EXPECT_EQ(g_copyts, 0);
    EXPECT_EQ(parse_option(&ctx, "count", "3", t), 1);
    EXPECT_EQ(ctx.count, 3);
    EXPECT_EQ(parse_option(&ctx, "count", nullptr, t), AVERROR(EINVAL));
    // "b:v" is not in the table. It is recognized as an FFmpeg option and stored in the codec
    // dictionary of ctx.head, which UninitContext releases.
    EXPECT_EQ(parse_option(&ctx, "b:v", "1M", t), 1);
    EXPECT_EQ(DictText(ctx.head.def_opts.codec_opts), "b:v=1M");
    EXPECT_EQ(parse_option(&ctx, "nosuchoption", "1", t), AVERROR_OPTION_NOT_FOUND);
    EndLine();
    EXPECT_TRUE(Log().Contains("Option 'nosuchoption' not found")) << Log().All();

    // parse_options: "--" switches option handling off; plain arguments go to
    // the handler, or fail without one.
    static std::vector<std::string> plain;
    // Static because the handler below must convert to a plain function pointer and so cannot
    // capture anything. It keeps its content between runs, hence the clear.
    plain.clear();
    TParseArgFunc handler = [](void*, const char* a) {
        plain.push_back(a);
        return 0;
    };
    TArgs a1({"-count", "4", "file1", "-title", "T", "--", "-count", "-"});
    EXPECT_EQ(parse_options(&ctx, a1.argc(), a1.argv(), t, handler), 0);
    EXPECT_EQ(ctx.count, 4);
    EXPECT_STREQ(ctx.title, "T");
    // "-title" and "-count" before the "--" used up their arguments. The "--" itself is not passed
    // on, and the "-count" behind it arrives as plain text, which is why ctx.count is still 4.
    EXPECT_EQ(plain, (std::vector<std::string>{"file1", "-count", "-"}));
    TArgs a2({"-count", "5", "stray"});
    EXPECT_EQ(parse_options(&ctx, a2.argc(), a2.argv(), t, nullptr), AVERROR(EINVAL));
    EndLine();
    EXPECT_TRUE(Log().Contains("Invalid option 'stray' found")) << Log().All();
    TArgs a3({"-count"});
    EXPECT_EQ(parse_options(&ctx, a3.argc(), a3.argv(), t, nullptr), AVERROR(EINVAL));
}

struct TLocateCase {
    const char* line;
    const char* name;
    // Counts from 0 with the first word of the line, or is -1 if the option does not occur.
    int index;
};

TEST_F(CmdUtilsTest, LocatesOptionsSkippingArguments) {
    // Finding an option means knowing which words are arguments. "-nocopyts" is a bool and takes
    // none, so "-loglevel" is at 1; "-count" takes one, so "-report" is at 2. A specifier does not
    // hinder the match, as "-loglevel:x" shows, and "-bogus" is found though the table has no such
    // entry.
    const TLocateCase cases[] = {
        {"-v error -i in out", "v", 0},
        {"-title -v -v info", "v", 2}, // the first -v is the title's argument
        {"-count 1 -report out", "report", 2},
        {"-nocopyts -loglevel debug", "loglevel", 1},
        {"-preset -v -v 1", "v", 2}, // an unknown option's argument is skipped
        {"out.mp4 -loglevel:x 1", "loglevel", 1},
        {"-i in out", "report", -1},
        {"-bogus", "bogus", 0},
    };
    for (const TLocateCase& c : cases) {
        TArgs a(Words(c.line));
        EXPECT_EQ(locate_option(a.argc(), a.argv(), table.data(), c.name), c.index) << c.line;
    }
}

TEST_F(CmdUtilsTest, BrokenTablesAreAssertionFailures) {
    // Each table holds one contradictory entry and the end mark: a per-file option without a
    // direction, a function with an offset, a function with a specifier, a function flag on an
    // int, and a type outside the enum.
    TOptionDef perFileWithoutKind[2] = {Off("x", OPT_TYPE_INT, 0, 0, "x"), TOptionDef{}};
    TOptionDef funcWithOffset[2] = {Func("x", OPT_FLAG_OFFSET, opt_record, "x"), TOptionDef{}};
    TOptionDef funcWithSpec[2] = {Func("x", OPT_FLAG_SPEC, opt_record, "x"), TOptionDef{}};
    TOptionDef funcArgOnInt[2] = {Off("x", OPT_TYPE_INT, OPT_INPUT | OPT_FUNC_ARG, 0, "x"), TOptionDef{}};
    TOptionDef badType[2] = {Off("x", static_cast<TOptionType>(42), OPT_INPUT, 0, "x"), TOptionDef{}};
    for (const TOptionDef* bad : {perFileWithoutKind, funcWithOffset, funcWithSpec, funcArgOnInt, badType}) {
        EXPECT_THROW(check_options(bad), plat::EAssertionFailed);
        TArgs a({"-x", "1"});
        // The log level pre-pass has to refuse a broken table too, even though "-x 1" sets no log
        // level.
        EXPECT_THROW(parse_loglevel(&ctx, a.argc(), a.argv(), bad), plat::EAssertionFailed);
    }
    // Consistent in its flags but without a function to call, so the mistake shows when the option
    // is written. The two calls below lack a context and an argument.
    TOptionDef noHandler = Func("nohandler", OPT_FUNC_ARG, nullptr, "x");
    EXPECT_THROW(write_option(&ctx, &noHandler, "nohandler", "1", table.data()), plat::EAssertionFailed);
    EXPECT_THROW(opt_default(nullptr, "b", "1"), plat::EAssertionFailed);
    EXPECT_THROW(opt_loglevel(&ctx, "v", nullptr), plat::EAssertionFailed);
}

// --- Routing and dictionaries -----------------------------------------------

TEST_F(CmdUtilsTest, ScalerFlagsAreCachedPerDictionary) {
    EXPECT_EQ(GetSwsFlags(&ctx.head), SWS_BICUBIC);
    ASSERT_EQ(opt_default(&ctx, "sws_flags", "neighbor"), 0);
    EXPECT_EQ(GetSwsFlags(&ctx.head), SWS_POINT);
    uninit_opts(&ctx.head);
    // The default returns once the dictionary is gone. A cached value that outlived it would give
    // SWS_POINT here.
    EXPECT_EQ(GetSwsFlags(&ctx.head), SWS_BICUBIC);

    // The flags move with the dictionary into the file's group: a later file
    // without -sws_flags does not inherit them.
    TArgs a({"-sws_flags", "neighbor", "out1", "out2"});
    OptionParseContext octx;
    ASSERT_EQ(split_commandline(&ctx.head, &octx, a.argc(), a.argv(), table.data(), kGroups, 2), 0);
    // The first index is the kind, 0 for outputs by kGroups, and the second the file, so this is
    // out1.
    EXPECT_EQ(DictText(octx.groups[0].groups[0].sws_dict), "sws_flags=neighbor");
    EXPECT_EQ(GetSwsFlags(&ctx.head), SWS_BICUBIC);
    uninit_parse_context(&ctx.head, &octx);

    // A value that is no flag: the option is kept, the evaluation reports a
    // negative error.
    ASSERT_EQ(opt_default(&ctx, "sws_flags", "nosuchflag"), 0);
    EndLine();
    EXPECT_TRUE(Log().Contains("av_opt_eval_flags() failed")) << Log().All();
    // Callers get the error through the same int as the flags, so a negative result has to be told
    // apart before it is used as flags.
    EXPECT_LT(GetSwsFlags(&ctx.head), 0);
}

TEST_F(CmdUtilsTest, DebugRaisesTheLogLevel) {
    // The option has two effects: it is accepted as an FFmpeg option, and it lifts the level to
    // debug, since otherwise the requested output would be filtered out. FFmpeg and the log worker
    // must agree on the new level.
    ASSERT_EQ(opt_default(&ctx, "debug", "mv"), 0);
    EXPECT_EQ(FFLogWorker.LogLevel(), TLogLevel::llDebug);
    EXPECT_EQ(ff::av_log_get_level(), AV_LOG_DEBUG);
    // The level holds for the whole process, so it is put back for the tests that follow.
    FFLogWorker.SetLogLevel(TLogLevel::llVerbose);
}

TEST_F(CmdUtilsTest, UnusedOptionsAreReported) {
    // The options a file's streams did not use are left over and reported.
    AVDictionary* all = nullptr;
    ff::av_dict_set(&all, "b:v", "1M", 0);
    ff::av_dict_set(&all, "nosuch", "1", 0);
    AVDictionary* used = nullptr;
    ff::av_dict_set(&used, "b:v", "", 0);
    ff::av_dict_set(&used, "NOSUCH", "", 0); // keys compare case-sensitively
    // Takes out of the first dictionary the keys found in the second, whatever their values: "b:v"
    // goes, while "NOSUCH" does not match "nosuch".
    remove_avoptions(&all, used);
    EXPECT_EQ(DictText(all), "nosuch=1");
    EXPECT_EQ(check_avoptions(all), AVERROR_OPTION_NOT_FOUND);
    TLine l = Log().Find("Option nosuch not found.");
    EXPECT_EQ(l.text, "Option nosuch not found.") << Log().All();
    EXPECT_EQ(l.level, TLogLevel::llFatal);
    // Setting a null value deletes the key. The check then has nothing to report, as with a null
    // dictionary below.
    ff::av_dict_set(&all, "nosuch", nullptr, 0);
    EXPECT_EQ(check_avoptions(all), 0);
    EXPECT_EQ(check_avoptions(nullptr), 0);
    ff::av_dict_free(&all);
    ff::av_dict_free(&used);
}

// --- Log level --------------------------------------------------------------

struct TLogLevelCase {
    const char* arg;
    int startFlags;
    int ret;
    // Not looked at for failing cases, where the flags have to equal startFlags.
    int flags;
    int level; // FFmpeg's level afterwards (on the log worker's scale)
};

TEST_F(CmdUtilsTest, LogLevelTokensAndLevels) {
    const int kSkip = AV_LOG_SKIP_REPEATED, kPrint = AV_LOG_PRINT_LEVEL;
    // A leading sign changes the present flags, while a first flag word without one starts from
    // zero: "level" from kSkip gives just kPrint, but "+repeat" from both flags keeps kPrint.
    // "repeat" works the other way round from its flag: it clears kSkip, and "-repeat" sets it. A
    // bare level such as "error" leaves the flags alone. The number 20 lies between AV_LOG_ERROR
    // (16) and AV_LOG_WARNING (24) and falls to 16.
    const TLogLevelCase cases[] = {
        {"repeat+level+verbose", kSkip | kPrint, 0, kPrint, AV_LOG_VERBOSE},
        {"+repeat", kSkip | kPrint, 0, kPrint, AV_LOG_INFO},
        {"-repeat", 0, 0, kSkip, AV_LOG_INFO},
        {"level", kSkip, 0, kPrint, AV_LOG_INFO},
        {"-level+error", kSkip | kPrint, 0, kSkip, AV_LOG_ERROR},
        {"error", kSkip | kPrint, 0, kSkip | kPrint, AV_LOG_ERROR},
        {"+debug", kSkip, 0, kSkip, AV_LOG_DEBUG},
        {"quiet", 0, 0, 0, AV_LOG_QUIET},
        {"trace", 0, 0, 0, AV_LOG_TRACE},
        {"24", 0, 0, 0, AV_LOG_WARNING},
        {"20", 0, 0, 0, AV_LOG_ERROR},   // between levels: the level below
        {"99", 0, 0, 0, AV_LOG_TRACE},   // clamped to the scale
        {"-100", 0, 0, 0, AV_LOG_QUIET}, // clamped to the scale
        {"99999999999999999999", 0, 0, 0, AV_LOG_TRACE},
        {"bogus", 0, AVERROR(EINVAL), 0, AV_LOG_INFO},
        {"12x", 0, AVERROR(EINVAL), 0, AV_LOG_INFO},
    };
    for (const TLogLevelCase& c : cases) {
        SCOPED_TRACE(c.arg);
        FFLogWorker.SetLogFlags(c.startFlags);
        // Starts each case from info, so a case that names no level, or a refused one, can be seen
        // to have left it unchanged.
        FFLogWorker.SetLogLevel(TLogLevel::llInfo);
        Log().Clear();
        EXPECT_EQ(opt_loglevel(&ctx, "loglevel", c.arg), c.ret);
        EXPECT_EQ(ff::av_log_get_flags(), c.ret < 0 ? c.startFlags : c.flags);
        // The worker keeps its own copy of the flags, and it must not drift from FFmpeg's.
        EXPECT_EQ(FFLogWorker.LogFlags(), ff::av_log_get_flags());
        EXPECT_EQ(ff::av_log_get_level(), c.level);
        if (c.ret < 0) {
            std::string expected = std::string("Invalid loglevel \"") + c.arg +
                                   "\". Possible levels are numbers or:\r\n\"quiet\"\r\n\"panic\"\r\n\"fatal\"\r\n"
                                   "\"error\"\r\n\"warning\"\r\n\"info\"\r\n\"verbose\"\r\n\"debug\"\r\n\"trace\"";
            TLine l = Log().Find("Invalid loglevel");
            EXPECT_NE(l.text.find(expected), std::string::npos) << l.text;
        }
    }
    FFLogWorker.SetLogFlags(0);
    FFLogWorker.SetLogLevel(TLogLevel::llVerbose);
}

TEST_F(CmdUtilsTest, LogLevelPrePassFindsLoglevelOrV) {
    // "-loglevel" wins over "-v" when both are given, so the first case ends at error although
    // debug comes later. In the third line the first "-v" is the title. The last "-v" has no
    // value, and the level stays at info.
    struct {
        const char* line;
        int level;
    } cases[] = {
        {"-loglevel error -v debug out", AV_LOG_ERROR},
        {"-title x -v warning out", AV_LOG_WARNING},
        {"-title -v -v debug out", AV_LOG_DEBUG},
        {"out -v", AV_LOG_INFO},
    };
    for (const auto& c : cases) {
        FFLogWorker.SetLogLevel(TLogLevel::llInfo);
        TArgs a(Words(c.line));
        parse_loglevel(&ctx, a.argc(), a.argv(), table.data());
        EXPECT_EQ(ff::av_log_get_level(), c.level) << c.line;
    }
    FFLogWorker.SetLogLevel(TLogLevel::llVerbose);
}

TEST_F(CmdUtilsTest, ParallelLogLevelChangesStayConsistent) {
    // Jobs parse their command lines on their own threads; the process-wide
    // level and flags are changed under one lock.
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; i++)
        threads.emplace_back([i] {
            // A context per thread, so the log level and flags are the state the threads share.
            TTestContext c;
            InitContext(c);
            for (int k = 0; k < 50; k++)
                opt_loglevel(&c, "v", (i % 2) ? "repeat+level+verbose" : "-repeat+warning");
        });
    for (auto& t : threads)
        t.join();
    int flags = ff::av_log_get_flags(), level = ff::av_log_get_level();
    // The outcome depends on which call came last, but level and flags must stem from the same
    // call. The first text resets the flags to AV_LOG_PRINT_LEVEL. The second adds
    // AV_LOG_SKIP_REPEATED to what is there; if it comes last, the odd threads have already set
    // the print flag, so both are expected. Verbose with the skip flag, for instance, would mean
    // two calls got mixed.
    EXPECT_TRUE((flags == AV_LOG_PRINT_LEVEL && level == AV_LOG_VERBOSE) ||
                (flags == (AV_LOG_SKIP_REPEATED | AV_LOG_PRINT_LEVEL) && level == AV_LOG_WARNING))
        << flags << " " << level;
    EXPECT_EQ(FFLogWorker.LogFlags(), flags);
    FFLogWorker.SetLogFlags(0);
    FFLogWorker.SetLogLevel(TLogLevel::llVerbose);
}

// --- The "HostObject" class -------------------------------------------------

TEST_F(CmdUtilsTest, HostObjectNamesItsOwner) {
    // A component is shown with its class and its name, another object with its class alone, and a
    // missing owner as NULL. The prefix tells parallel jobs apart in the log.
    TFFBaseComponent comp;
    comp.SetName("Enc1");
    TJobObject job;
    struct {
        TObject* owner;
        const char* prefix;
    } cases[] = {{&comp, "[TFFBaseComponent.Enc1] "}, {&job, "[TTestJob] "}, {nullptr, "[NULL] "}};
    for (const auto& c : cases) {
        TDefaultOptions head{};
        head.av_class = HostObjectClass();
        head.Owner = c.owner;
        Log().Clear();
        LogText(&head, AV_LOG_ERROR, "hello\n");
        EXPECT_EQ(Log().Find("hello").text, std::string(c.prefix) + "hello");
    }
    EXPECT_STREQ(HostObjectClass()->class_name, "HostObject");
    // The version is the one of the headers this was built with; FFmpeg reads it to know the
    // layout of the class.
    EXPECT_EQ(HostObjectClass()->version, LIBAVUTIL_VERSION_INT);
}

TEST_F(CmdUtilsTest, FFmpegExceptionLogsTheTrimmedMessage) {
    try {
        throw FFmpegExceptionCreateFmt(nullptr, AV_LOG_ERROR, "  Bad value %d  ", 7);
    } catch (const FFmpegException& e) {
        // The exception keeps the spaces of the formatted text; just the logged line is trimmed.
        EXPECT_EQ(e.Message(), "  Bad value 7  ");
    }
    TLine l = Log().Find("Bad value");
    EXPECT_EQ(l.text, "Bad value 7");
    EXPECT_EQ(l.level, TLogLevel::llError);
}

TEST_F(CmdUtilsTest, QueuedLogTextLeavesOtherThreadsSynchronous) {
    // Delivery is synchronous for the process (the collector's setting); a
    // queued text goes to the log thread, the next plain one is written here.
    LogTextQueued(nullptr, AV_LOG_ERROR, "queued line\n");
    LogText(nullptr, AV_LOG_ERROR, "direct line\n");
    // The queued line arrives from another thread at an unknown moment, so it is polled for up to
    // 2000 times 5 ms, 10 seconds, and the loop ends as soon as the line is there.
    for (int i = 0; i < 2000 && !Log().Contains("queued line"); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    TLine queued = Log().Find("queued line");
    TLine direct = Log().Find("direct line");
    ASSERT_EQ(queued.text, "queued line");
    EXPECT_NE(queued.handlerThread, plat::CurrentThreadID());
    EXPECT_EQ(direct.handlerThread, plat::CurrentThreadID());
    // Queuing one text must not switch the whole process over to queued delivery.
    EXPECT_TRUE(FFLogWorker.Synchronous());
}

// --- Error texts, arrays, files, presets ------------------------------------

TEST_F(CmdUtilsTest, ErrorTexts) {
    // Codes without a text of their own fall back to the number. That includes -1, which is also
    // AVERROR(EPERM) but is expected as a plain number here.
    struct {
        int code;
        const char* text;
    } cases[] = {
        {-1, "Error number -1 occurred"},
        {AVERROR(EINVAL), "Invalid argument"},
        {AVERROR(ECONNRESET), "Connection reset by peer"},
        {AVERROR_EOF, "End of file"},
        {AVERROR_EXIT, "Immediate exit requested"},
        {AVERROR_OPTION_NOT_FOUND, "Option not found"},
        {AVERROR_INVALIDDATA, "Invalid data found when processing input"},
        {-123456789, "Error number -123456789 occurred"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ErrorCodeText(c.code), c.text) << c.code;
    // With an empty name the colon is left out as well.
    EXPECT_EQ(FileErrorText("", AVERROR(EINVAL)), "Invalid argument");
    EXPECT_EQ(FileErrorText("a b.mp4", AVERROR(ENOENT)), "a b.mp4: No such file or directory");
}

TEST_F(CmdUtilsTest, GrowArray) {
    int* arr = nullptr;
    int n = 0;
    ASSERT_EQ(grow_array(reinterpret_cast<void**>(&arr), sizeof(int), &n, 3), 0);
    EXPECT_EQ(n, 3);
    // New elements are zeroed, also when the array starts out as a null pointer.
    EXPECT_EQ(arr[0] + arr[1] + arr[2], 0);
    arr[2] = 5;
    int* before = arr;
    EXPECT_EQ(grow_array(reinterpret_cast<void**>(&arr), sizeof(int), &n, 3), 0);
    // Asking for the same or a smaller size changes nothing: n stays 3 and the block does not
    // move, so pointers into it remain valid.
    EXPECT_EQ(grow_array(reinterpret_cast<void**>(&arr), sizeof(int), &n, 1), 0);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(arr, before);
    // Grows by one element. The old values are carried over and the new last one is 0.
    EXPECT_EQ(GROW_ARRAY(arr, n), 0);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(arr[2], 5);
    EXPECT_EQ(arr[3], 0);
    // INT_MAX / 4 elements of 4 bytes come within 3 bytes of INT_MAX and are refused. The array
    // and its count stay as they were, so the caller can still use and free them.
    EXPECT_EQ(grow_array(reinterpret_cast<void**>(&arr), sizeof(int), &n, INT_MAX / 4), AVERROR(ERANGE));
    EXPECT_EQ(n, 4);
    EXPECT_TRUE(Log().Contains("Array too big."));
    ff::av_freep(&arr);

    // An array of pointers whose elements are allocated one by one. Their addresses therefore stay
    // the same when the pointer array grows, and each has to be freed before the array.
    int** elems = nullptr;
    int nb = 0;
    int* e = static_cast<int*>(allocate_array_elem(&elems, sizeof(int), &nb));
    ASSERT_TRUE(e);
    EXPECT_EQ(nb, 1);
    EXPECT_EQ(elems[0], e);
    EXPECT_EQ(*e, 0);
    ff::av_freep(&elems[0]);
    ff::av_freep(&elems);
}

TEST_F(CmdUtilsTest, FileReadReadsLocalFilesOnly) {
    std::string dir = testsupport::MakeTempDir("opts");
    std::string big(100000, 'x');
    std::ofstream(dir + "big.txt") << big;
    char* s = file_read((dir + "big.txt").c_str());
    ASSERT_TRUE(s);
    // No length is returned, so the text must end with a zero byte for this comparison to work.
    // The buffer belongs to the caller, who frees it with av_freep.
    EXPECT_EQ(std::string(s), big);
    ff::av_freep(&s);
    std::ofstream(dir + "empty.txt").close();
    s = file_read((dir + "empty.txt").c_str());
    // An empty file gives an empty string, so null can stand for failure.
    ASSERT_TRUE(s);
    EXPECT_STREQ(s, "");
    ff::av_freep(&s);
    s = file_read(("file:" + dir + "big.txt").c_str());
    EXPECT_TRUE(s);
    ff::av_freep(&s);
    // Two network addresses and a missing local file: all three give null and the same kind of
    // message, whereas the "file:" form above is accepted as a local name.
    for (const char* url : {"tcp://127.0.0.1:9", "http://127.0.0.1:9/x", "/nonexistent/x"}) {
        Log().Clear();
        EXPECT_EQ(file_read(url), nullptr) << url;
        EXPECT_TRUE(Log().Contains(std::string("Error opening file ") + url + ".")) << Log().All();
    }
}

TEST_F(CmdUtilsTest, PresetFilesAreFoundInTheDataFolders) {
    std::string data = testsupport::MakeTempDir("opts-data");
    std::string home = testsupport::MakeTempDir("opts-home");
    plat::ForceDirectories(home + ".ffmpeg");
    std::ofstream(data + "fast.ffpreset") << "a=1\n";
    std::ofstream(home + ".ffmpeg/libx264-slow.ffpreset") << "b=2\n";
    // Kept as optional values, so a variable that was not set can be told from an empty one when
    // it is put back.
    std::optional<std::string> oldData = plat::GetEnv("FFMPEG_DATADIR"), oldHome = plat::GetEnv("HOME");
    // MakeTempDir returns its path with a trailing slash, and the search adds one itself. Without
    // the cut the names compared below would contain it twice.
    plat::SetEnv("FFMPEG_DATADIR", data.substr(0, data.size() - 1));
    plat::SetEnv("HOME", home.substr(0, home.size() - 1));

    char name[1024];
    FILE* f = get_preset_file(name, sizeof(name), "fast", 0, "libx264");
    ASSERT_TRUE(f);
    std::fclose(f);
    EXPECT_EQ(std::string(name), data + "fast.ffpreset");
    // Neither folder has a "slow.ffpreset", so the hit comes from the form with the codec name in
    // front, in the ".ffmpeg" folder of the home directory. The same search without a codec name
    // fails below.
    f = get_preset_file(name, sizeof(name), "slow", 0, "libx264");
    ASSERT_TRUE(f);
    std::fclose(f);
    EXPECT_EQ(std::string(name), home + ".ffmpeg/libx264-slow.ffpreset");
    EXPECT_EQ(get_preset_file(name, sizeof(name), "slow", 0, nullptr), nullptr);
    EXPECT_EQ(get_preset_file(name, sizeof(name), "none", 0, "libx264"), nullptr);
    // With 1 as the fourth argument the name is taken as a complete path and the folders are not
    // searched.
    f = get_preset_file(name, sizeof(name), (data + "fast.ffpreset").c_str(), 1, nullptr);
    ASSERT_TRUE(f);
    std::fclose(f);

    plat::SetEnv("FFMPEG_DATADIR", oldData);
    plat::SetEnv("HOME", oldHome);
}

} // namespace
