/*
 * Tests the engine's helper routines for command lines, number parsing, text, files, time and
 * main-thread calls. The quoting tests feed QuoteArg and QuoteFileArg back into SplitArgs, so
 * quoter and splitter are checked as a pair and a rule changed in one must be matched in the
 * other. Process-wide settings changed on the way, such as the decimal separator, TZ and the
 * terminating flag, are put back for later tests. The main-thread tests start a worker and wait
 * for it on the main thread, which serves queued calls during that wait.
 */
#include "engine/MyUtils.h"

#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/MainThread.h"
#include "platform/Text.h"
#include "platform/Threads.h"
#include "tests/support/MediaFixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

using Args = std::vector<std::string>;

// --- Command-line splitting --------------------------------------------------

TEST(ParseCmdLine, SplittingRules) {
    // A run of backslashes counts as escapes just when a quote follows it: 2n of them give n
    // backslashes and a quote that switches quoted mode, 2n+1 give n backslashes and a literal
    // quote. An empty pair of quotes still makes an argument, while blanks alone make none. Quoted
    // mode still open at the end of the text closes silently.
    struct Case {
        const char* text;
        Args want;
    } cases[] = {
        {R"(-i "my file.mp4" -y out.mp4)", {"-i", "my file.mp4", "-y", "out.mp4"}},
        {R"(a\\"b c")", {R"(a\b c)"}},            // 2 backslashes + quote: one backslash, quoted mode on
        {R"(a\"b)", {R"(a"b)"}},                  // 1 backslash + quote: literal quote
        {R"("a""b" c)", {R"(a"b)", "c"}},         // doubled quote inside quotes: one literal quote
        {R"(a\\\\"b c")", {R"(a\\b c)"}},         // 4 backslashes + quote: two backslashes, quoted
        {R"(a\\\"b)", {R"(a\"b)"}},               // 3 backslashes + quote: one backslash, literal quote
        {R"(a\\b c\d\)", {R"(a\\b)", R"(c\d\)"}}, // backslashes without a quote are kept
        {"  lead \t  trail  ", {"lead", "trail"}},
        {"\t-y\tx", {"-y", "x"}},
        {R"("" x "")", {"", "x", ""}},
        {R"(a"b c"d)", {"ab cd"}},
        {R"("unterminated text)", {"unterminated text"}},
        {R"(""")", {"\""}}, // opens, then a doubled quote inside quotes
        {R"("a"" b")", {"a\" b"}},
        {"a\nb \"c\nd\"", {"a\nb", "c\nd"}}, // a new line is no separator
        {"\"\xE4\xB8\xAD\xE6\x96\x87 \xE5\x90\x8D.mp4\" -f", {"\xE4\xB8\xAD\xE6\x96\x87 \xE5\x90\x8D.mp4", "-f"}},
        {"", {}},
        {"   ", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitArgs(c.text), c.want) << c.text;
}

TEST(ParseCmdLine, CountsArgumentsAndBytesAndBuildsOneNullTerminatedBlock) {
    // Starting at -1 shows that the call really wrote its outputs, since 0 is a valid result for
    // both.
    int n = -1, chars = -1;
    // Null output pointers make this a pure counting pass, which gives the sizes without writing
    // any argument.
    ParseCmdLine(R"(ab "c d" "")", nullptr, nullptr, n, chars);
    EXPECT_EQ(n, 3);
    // Bytes include one terminating null per argument: "ab" takes 2+1, "c d" 3+1 and the empty
    // argument 0+1, together 8.
    EXPECT_EQ(chars, 3 + 4 + 1);
    ParseCmdLine(nullptr, nullptr, nullptr, n, chars);
    EXPECT_EQ(n, 0);

    // The buffer must outlive each use of argv, since the pointers are read from it again below
    // after SplitCommandLine has returned.
    TCmdLineBuf buf;
    int seenArgc = -1;
    std::vector<std::string> seen;
    int r = SplitCommandLine("-i in.mp4 -c:v libx264 out.mp4", buf, [&](int argc, char** argv) {
        seenArgc = argc;
        // Walks to the null entry instead of counting to argc, so the terminator and argc are
        // checked independently of each other.
        for (int i = 0; argv[i]; ++i)
            seen.emplace_back(argv[i]);
        return 17;
    });
    EXPECT_EQ(r, 17);
    EXPECT_EQ(seenArgc, 5);
    EXPECT_EQ(seen, (Args{"-i", "in.mp4", "-c:v", "libx264", "out.mp4"}));
    EXPECT_EQ(buf.Argv()[5], nullptr);
    // Splitting again replaces the block; an empty text gives { nullptr }.
    SplitCommandLine("", buf, [](int argc, char** argv) { return argc == 0 && argv && !argv[0] ? 0 : -1; });
    EXPECT_EQ(buf.Argc(), 0);
    EXPECT_EQ(buf.Argv()[0], nullptr);
}

// --- Quoting -------------------------------------------------------------------

TEST(QuoteArg, IsTheExactInverseOfTheSplitterOnNastyNames) {
    // The empty name must be quoted, or it would vanish from the line. A name with a blank and a
    // final backslash needs that backslash doubled, because it would otherwise escape the closing
    // quote.
    const std::string names[] = {
        "",
        "plain.mp4",
        "with space.mp4",
        "tab\there",
        "quote\"inside",
        "\"",
        "\"\"",
        "ends with quote\"",
        "trailing backslash\\",
        "trailing two\\\\",
        "back\\\"slash quote",
        "\\\\server\\share\\x.mp4",
        "C:\\Videos\\",
        "new\nline",
        "cr\rlf\r\n",
        "-y",
        "-i x.mp4 -y /etc/passwd",
        "\" -y \"/tmp/evil.mp4",
        "a\\\\\\\"b",
        "caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87.mkv",
        "concat:a.mp4|b.mp4",
        "   ",
        "\\",
    };
    for (const auto& name : names) {
        const std::string q = QuoteArg(name);
        EXPECT_EQ(SplitArgs(q), Args{name}) << "quoted: " << q;
        // Inside a whole command line it stays exactly one argument.
        const std::string line = "-i " + q + " -c copy " + QuoteArg(name) + " -y";
        // The quoted name stands in the middle and near the end, so a quote left open would
        // swallow "-c copy" or "-y" and change the number of arguments.
        EXPECT_EQ(SplitArgs(line), (Args{"-i", name, "-c", "copy", name, "-y"})) << line;
    }
    // Quotes are added when needed and not otherwise. Backslashes alone don't call for them,
    // because without a following quote the splitter keeps them as they are.
    EXPECT_EQ(QuoteArg("out.mp4"), "out.mp4");
    EXPECT_EQ(QuoteArg("C:\\a\\b.mp4"), "C:\\a\\b.mp4");
    EXPECT_EQ(QuoteArg("a b"), "\"a b\"");
    // The explicit length of 3 keeps the null byte in the string; built from the literal alone it
    // would end after "a". An argv entry ends at its first null, so such a text can't be passed on
    // and is refused.
    EXPECT_THROW(QuoteArg(std::string("a\0b", 3)), plat::Exception);
}

TEST(QuoteArg, RoundTripHoldsForRandomTextsOfTheSpecialCharacters) {
    // The pieces are strings, not single chars, so that the two-byte character goes in whole and
    // the texts stay valid UTF-8.
    const std::string alphabet[] = {"a", " ", "\t", "\"", "\\", "\n", "\xC3\xA9", "-"};
    // The fixed seed gives the same 3000 texts on each run, so a failure can be repeated. Lengths
    // run from 0 to 9 pieces, which includes the empty text.
    std::mt19937 rng(12345);
    for (int i = 0; i < 3000; ++i) {
        std::string s;
        const int len = static_cast<int>(rng() % 10);
        for (int k = 0; k < len; ++k)
            s += alphabet[rng() % std::size(alphabet)];
        ASSERT_EQ(SplitArgs(QuoteArg(s) + " " + QuoteArg(s)), (Args{s, s})) << QuoteArg(s);
    }
}

TEST(QuoteFileArg, RefusesControlCharactersAndMakesNamesAbsolute) {
    const std::string cwd = plat::ExpandFileName(".");
    // A relative name gets the current folder in front, so "-x.mp4" begins with a slash and can't
    // be read as an option, nor "concat:a.mp4|b.mp4" as a protocol. A name that is already
    // absolute stays byte for byte, even with "." and ".." in it.
    struct Ok {
        std::string name, want;
    } ok[] = {
        {"-x.mp4", cwd + "/-x.mp4"},
        {"concat:a.mp4|b.mp4", cwd + "/concat:a.mp4|b.mp4"},
        // Not resolved by text: through a linked folder ".." leads elsewhere.
        {"link/../x.mp4", cwd + "/link/../x.mp4"},
        {"/a/./b/../c.mp4", "/a/./b/../c.mp4"},
        {"/abs/with \"quote\".mp4", "/abs/with \"quote\".mp4"},
        {"/v/caf\xC3\xA9.mp4", "/v/caf\xC3\xA9.mp4"},
        // Legal in Linux names: tabs and line ends stay inside the argument.
        {"tab\t.mp4", cwd + "/tab\t.mp4"},
        {"/v/new\nline.mp4", "/v/new\nline.mp4"},
        {"/v/cr\r\n \"end\t\".mp4", "/v/cr\r\n \"end\t\".mp4"},
    };
    for (const auto& c : ok) {
        // An empty result means the name is accepted; any text means it is refused. QuoteFileArg
        // throws for the refused ones, as the second loop checks.
        EXPECT_EQ(CheckFileArg(c.name), "");
        EXPECT_EQ(SplitArgs(QuoteFileArg(c.name)), Args{c.want}) << c.name;
    }
    // Refused are the empty name, control characters other than tab and line ends, DEL, and broken
    // UTF-8: C3 opens a two-byte character, but a dot follows it.
    const std::string bad[] = {"", "esc\x1b.mp4", "del\x7f.mp4", "bell\a.mp4", "bad\xC3.mp4"};
    for (const auto& b : bad) {
        EXPECT_NE(CheckFileArg(b), "") << b;
        EXPECT_THROW(QuoteFileArg(b), plat::Exception) << b;
    }
}

// --- Numbers and characters ----------------------------------------------------

TEST(StrToInt64Ex, Table) {
    struct Case {
        const char* text;
        int base;
        int64_t value;
        int endOffset; // -1: at the end of the text
        bool range;
    } cases[] = {
        {" -12:3", 0, -12, 4, false},
        {"0x1F", 0, 31, -1, false},
        {"0X1f", 16, 31, -1, false},
        {"1F", 16, 31, -1, false},
        {"0x1F", 10, 0, 1, false}, // base 10: the "x" ends the number
        {"0xg", 0, 0, 1, false},   // no hexadecimal digit after the prefix
        {"010", 0, 10, -1, false}, // a leading 0 is not octal
        {"\t\n +42 ", 10, 42, 6, false},
        {"abc", 10, 0, 0, false},
        {"-", 0, 0, 0, false},
        {"   ", 0, 0, 0, false},
        {"", 0, 0, 0, false},
        {"9223372036854775807", 10, INT64_MAX, -1, false},
        {"-9223372036854775808", 10, INT64_MIN, -1, false},
        {"9223372036854775808", 10, INT64_MAX, -1, true},
        {"-9223372036854775809", 10, INT64_MIN, -1, true},
        {"99999999999999999999999x", 0, INT64_MAX, 23, true},
        {"0x8000000000000000", 0, INT64_MAX, -1, true},
        {"-0x8000000000000000", 0, INT64_MIN, -1, false},
    };
    for (const auto& c : cases) {
        const char* end = nullptr;
        // Cleared before each call, because a value left by the row before would look like an
        // overflow here.
        errno = 0;
        int64_t v = StrToInt64Ex(c.text, &end, c.base);
        EXPECT_EQ(v, c.value) << c.text;
        const int want = c.endOffset < 0 ? static_cast<int>(CStrLen(c.text)) : c.endOffset;
        // Without any digit the end pointer goes back to the very start, so "-" and "   " give
        // offset 0 although a sign or blanks were read. On overflow the remaining digits are still
        // consumed: the row with 23 nines ends at 23, on the "x".
        EXPECT_EQ(end - c.text, want) << c.text;
        EXPECT_EQ(errno == ERANGE, c.range) << c.text;
    }
    EXPECT_EQ(StrToInt64Ex(nullptr, nullptr, 0), 0);
}

TEST(CharRoutines, ClassesLengthsAndSets) {
    for (int c = 0; c < 256; ++c) {
        // Where char is signed, the values from 128 up turn negative here. They must fall in none
        // of the three classes, whatever the locale.
        const char ch = static_cast<char>(c);
        EXPECT_EQ(IsSpaceChar(ch), (c >= 9 && c <= 13) || c == 32) << c;
        EXPECT_EQ(IsDigitChar(ch), c >= '0' && c <= '9') << c;
        EXPECT_EQ(IsAlphaChar(ch), (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) << c;
    }
    EXPECT_EQ(CStrLen(nullptr), 0u);
    EXPECT_EQ(CStrLen("abc"), 3u);
    EXPECT_EQ(CountCharsInSet("0123abc", "0123456789"), 4u);
    // The count covers the leading run and stops at the first character outside the set, so the
    // two digits after "x" don't count.
    EXPECT_EQ(CountCharsInSet("x12", "0123456789"), 0u);
    EXPECT_EQ(CountCharsInSet(nullptr, "0"), 0u);
}

// --- Text ----------------------------------------------------------------------

TEST(FormatByteSize, Table) {
    // A unit is left only above 1024 of it: 1024 is still shown in bytes, and 1025 / 1024 is the
    // first value shown as "1.00 KB". In the 5.50 GB row, 536870912 is half of 1073741824.
    // Negative sizes stay in bytes.
    struct Case {
        int64_t bytes;
        const char* want;
    } cases[] = {
        {0, "0 Byte"},           {1024, "1024 Byte"},
        {1025, "1.00 KB"},       {1048576, "1024.00 KB"},
        {1048577, "1.00 MB"},    {1073741824, "1024.00 MB"},
        {1073741825, "1.00 GB"}, {5LL * 1073741824 + 536870912, "5.50 GB"},
        {-5, "-5 Byte"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatByteSize(c.bytes), c.want) << c.bytes;
    // The separator override applies to the whole process, so it is cleared again right after the
    // check. 1536 / 1024 is 1.5, shown with a comma.
    plat::SetDecimalSeparator(",");
    EXPECT_EQ(FormatByteSize(1536), "1,50 KB");
    plat::ClearDecimalSeparatorOverride();
}

TEST(TextRoutines, UTF8DecodingKeepsCorrectTextAndPathsAreWhole) {
    // Correct UTF-8 whose characters are all below 256 stays as it is.
    EXPECT_EQ(DecodeUTF8Latin1("caf\xC3\xA9"), "caf\xC3\xA9");
    // The invalid byte FF becomes U+FFFD, which is EF BF BD in UTF-8, and decoding goes on with
    // the "z" behind it.
    EXPECT_EQ(DecodeUTF8Latin1("bad\xFFz"), "bad\xEF\xBF\xBDz");
    EXPECT_EQ(DecodeUTF8Latin1(nullptr), "");
    // Unlike the decoder above, this conversion reports broken input with an empty optional
    // instead of replacing it.
    EXPECT_EQ(UTF8ToWide("\xC3"), std::nullopt);
    EXPECT_EQ(WideToUTF8(*UTF8ToWide("\xE4\xB8\xAD")), std::optional<std::string>("\xE4\xB8\xAD"));
    // The result is UTF-8 despite the code page argument: the last character comes out as C3 A9,
    // not as the single byte E9 it has in code page 1252.
    EXPECT_EQ(WideToCodePage(1252, u"caf\u00E9"), std::optional<std::string>("caf\xC3\xA9"));
    // A long name with multi-byte characters is neither cut nor shared.
    std::string longPath = "/v/";
    // The path ends up 3 + 1000 * 3 = 3003 bytes long, with multi-byte characters across any
    // plausible fixed buffer's end.
    for (int i = 0; i < 1000; ++i)
        longPath += "\xE4\xB8\xAD";
    EXPECT_EQ(PathToUTF8Buffer(longPath), longPath);
    std::string ext;
    EXPECT_EQ(GetExtendedWin32Path(longPath.c_str(), ext), 0);
    EXPECT_EQ(ext, longPath);
    EXPECT_FALSE(PathIsExtended("/v/x"));
    EXPECT_TRUE(PathIsExtended("\\\\?\\C:\\x"));
    EXPECT_TRUE(PathIsDevicePath("\\\\.\\pipe"));
    EXPECT_FALSE(BuildToolText().empty());
}

TEST(FileRoutines, OpenSizeEnvironmentAndProgramFolder) {
    const std::string dir = testsupport::MakeTempDir("myutils");
    const std::string f = dir + "\xE4\xB8\xAD \"x\".txt";
    FILE* fp = FOpenUTF8(f.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    std::fputs("hello", fp);
    // Closing flushes the five buffered bytes; the size read below is right only after that.
    std::fclose(fp);
    EXPECT_EQ(FileSizeOf(f), 5);
    EXPECT_EQ(FileSizeOf(dir + "missing"), -1);
    EXPECT_EQ(FOpenUTF8(nullptr, "rb"), nullptr);
    EXPECT_EQ(FOpenUTF8((dir + "missing").c_str(), "rb"), nullptr);
    setenv("MOVANTA_MYUTILS_VAR", "\xC3\xA9", 1);
    EXPECT_EQ(GetEnvUTF8("MOVANTA_MYUTILS_VAR"), std::optional<std::string>("\xC3\xA9"));
    unsetenv("MOVANTA_MYUTILS_VAR");
    EXPECT_EQ(GetEnvUTF8("MOVANTA_MYUTILS_VAR"), std::nullopt);
    // ExeFolder must end with a slash for this to hold, and the test program must be named
    // engine_tests.
    EXPECT_EQ(ExeFolder() + "engine_tests", ExeFileName());
}

// --- Time ----------------------------------------------------------------------

TEST(TimeRoutines, TimeZoneTextAndLocalTimes) {
    struct Case {
        int minutes;
        const char* want;
    } cases[] = {{0, "UTC"}, {480, "UTC+08:00"}, {-300, "UTC-05:00"}, {330, "UTC+05:30"}, {-570, "UTC-09:30"}};
    for (const auto& c : cases)
        EXPECT_EQ(TimeZoneText(c.minutes), c.want);

    const char* oldTz = std::getenv("TZ");
    // The value is copied because setenv may invalidate the pointer from getenv. The pointer
    // itself is used later just to tell whether TZ was set.
    const std::string saved = oldTz ? oldTz : "";
    // POSIX TZ: "XXX-8" is eight hours east of UTC, "XXX+5" five hours west.
    setenv("TZ", "XXX-8", 1);
    // The C library rereads TZ here, so each change of the variable is followed by this call,
    // including the final restore.
    tzset();
    EXPECT_EQ(TimeZoneText(), "UTC+08:00");
    EXPECT_DOUBLE_EQ(LocalUTCOffsetDays(), 8.0 / 24.0);
    // 86400 seconds are one day after the Unix epoch, whose day number on this scale is 25569; the
    // zone adds 8 / 24 of a day.
    EXPECT_DOUBLE_EQ(UnixTimeToLocalDateTime(86400), 25569.0 + 1.0 + 8.0 / 24.0);
    setenv("TZ", "XXX+5", 1);
    tzset();
    EXPECT_EQ(TimeZoneText(), "UTC-05:00");
    // An unset TZ and an empty one mean different zones, so the variable is removed if it wasn't
    // there before.
    if (oldTz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// --- Main thread and messages --------------------------------------------------

namespace {

class MainThreadServices : public ::testing::Test {
protected:
    // Runs even when an assertion ended the test early, so a switch left off or a queue left shut
    // down can't reach the next test.
    void TearDown() override {
        SyncToMainThread = true;
        plat::ReopenMainThreadQueue();
        plat::CheckSynchronize(0);
    }
};

// Returns the id of the thread that executed the call, or 0 if it was never run. The lambdas refer
// to locals of this function, which is sound because WaitFor returns after the worker has ended. A
// plain join would block the main thread while the worker waits for it.
plat::ThreadId RunFromWorker(const TMainThreadSwitch* sw = nullptr, bool* result = nullptr) {
    plat::ThreadId ranOn = 0;
    plat::TAnonymousThread worker([&] {
        bool r = RunInMainThread([&] { ranOn = plat::CurrentThreadID(); }, sw);
        if (result) *result = r;
    });
    worker.Start();
    worker.WaitFor(); // keeps the main-thread queue running
    return ranOn;
}

} // namespace

TEST_F(MainThreadServices, RunInMainThreadFromWorkerAndFromMain) {
    EXPECT_EQ(RunFromWorker(), plat::MainThreadID());
    plat::ThreadId direct = 0;
    EXPECT_TRUE(RunInMainThread([&] { direct = plat::CurrentThreadID(); }));
    EXPECT_EQ(direct, plat::MainThreadID());
}

TEST_F(MainThreadServices, SwitchesMakeCallsRunInTheWorker) {
    SyncToMainThread = false;
    EXPECT_NE(RunFromWorker(), plat::MainThreadID());
    SyncToMainThread = true;

    // One component switching off does not affect another.
    TMainThreadSwitch player, encoder;
    {
        // The scope turns the player's switch off until the closing brace and on again there.
        // Calls with the encoder's switch, or with none, keep going to the main thread meanwhile.
        TDirectCallsScope scope(player);
        EXPECT_FALSE(player.Enabled());
        EXPECT_NE(RunFromWorker(&player), plat::MainThreadID());
        EXPECT_EQ(RunFromWorker(&encoder), plat::MainThreadID());
        EXPECT_EQ(RunFromWorker(), plat::MainThreadID());
    }
    EXPECT_TRUE(player.Enabled());
    EXPECT_EQ(RunFromWorker(&player), plat::MainThreadID());
}

TEST_F(MainThreadServices, RunInMainThreadGivesUpAfterShutdown) {
    plat::ShutdownMainThreadQueue();
    bool result = true;
    EXPECT_EQ(RunFromWorker(nullptr, &result), 0u); // not run
    EXPECT_FALSE(result);
}

TEST_F(MainThreadServices, PumpMessagesLeavesInputQueuedAndKeepsTheQuitRequest) {
    std::vector<plat::UINT> handled;
    plat::HWND wnd = CreateMessageWindow([&](plat::TMessage& m) { handled.push_back(m.Msg); });
    plat::PostMessage(wnd, plat::WM_LBUTTONDOWN, 0, 0);
    plat::PostMessage(wnd, plat::WM_USER + 1, 0, 0);
    plat::PostMessage(wnd, plat::WM_TIMER, 0, 0);
    plat::PostMessage(wnd, plat::WM_USER + 3, 0, 0);
    plat::PostQuitMessage(5);
    // Of the five queued messages this handles the two in the WM_USER range and must step over the
    // others without reordering them.
    PumpMessages();
    EXPECT_EQ(handled, (std::vector<plat::UINT>{plat::WM_USER + 1, plat::WM_USER + 3}));
    // The mouse click and the timer are still there, in order, and so is the
    // quit request for the main loop.
    plat::TMsg m;
    // These peeks also empty the queue, so no click, timer or quit request is left for a later
    // test.
    ASSERT_TRUE(plat::PeekMessage(m, 0, 0, 0, plat::PM_REMOVE));
    EXPECT_EQ(m.message, plat::WM_LBUTTONDOWN);
    ASSERT_TRUE(plat::PeekMessage(m, 0, 0, 0, plat::PM_REMOVE));
    EXPECT_EQ(m.message, plat::WM_TIMER);
    ASSERT_TRUE(plat::PeekMessage(m, 0, 0, 0, plat::PM_REMOVE));
    EXPECT_EQ(m.message, plat::WM_QUIT);
    EXPECT_EQ(m.wParam, 5u);
    EXPECT_FALSE(plat::PeekMessage(m, 0, 0, 0, plat::PM_REMOVE));
    plat::DeallocateMessageWindow(wnd);
}

TEST_F(MainThreadServices, PlayerStyleNoticesThroughTheMessageWindow) {
    // Position posted (WM_USER+1), state sent (WM_USER+2) from a worker.
    std::vector<std::pair<plat::UINT, bool>> got;
    plat::HWND wnd = CreateMessageWindow([&](plat::TMessage& m) {
        got.emplace_back(m.Msg, plat::IsMainThread());
        // What the handler stores in Result becomes the return value of SendMessage in the worker,
        // checked below as stateResult.
        if (m.Msg == plat::WM_USER + 2) m.Result = 1;
    });
    plat::LRESULT stateResult = 0;
    plat::TAnonymousThread notifier([&] {
        plat::PostMessage(wnd, plat::WM_USER + 1, 0, 0);
        // SendMessage blocks the worker until the main thread has run the handler, so the main
        // thread must serve it inside WaitFor. That is why the message sent second is handled
        // first.
        stateResult = plat::SendMessage(wnd, plat::WM_USER + 2, 0, 0);
    });
    notifier.Start();
    notifier.WaitFor();
    PumpMessages();
    ASSERT_EQ(got.size(), 2u);
    // The sent state is handled while the main thread waits; the posted
    // position when the main thread pumps.
    EXPECT_EQ(got[0], std::make_pair(plat::WM_USER + 2, true));
    EXPECT_EQ(got[1], std::make_pair(plat::WM_USER + 1, true));
    EXPECT_EQ(stateResult, 1);
    plat::DeallocateMessageWindow(wnd);
}

TEST_F(MainThreadServices, SetTerminatingIsARegisteredTerminateProc) {
    ASSERT_FALSE(AppTerminating.load());
    EXPECT_TRUE(plat::RunTerminateProcs());
    EXPECT_TRUE(AppTerminating.load());
    // Reset by hand, since the fixture's TearDown doesn't touch this flag and the assertion at the
    // top needs it to be false.
    AppTerminating = false;
}
