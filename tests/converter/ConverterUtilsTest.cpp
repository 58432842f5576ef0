/*
 * Runs the converter's helper functions against tables of inputs and expected results: reading and
 * writing numbers and times, picking a duration and codecs, quoting names, saving text and
 * shutting down. The tests do not depend on each other's results. The locale and power tests
 * change state that the whole process shares, so each saves the old value and puts it back before
 * it ends. The codec test has to load the FFmpeg libraries before its first lookup.
 */
#include "converter/core/ConverterUtils.h"
#include "shell/model/SystemServices.h"

#include "platform/Exceptions.h"
#include "tests/support/FFTestEnv.h"
#include "tests/support/FileText.h"
#include "tests/support/MediaFixture.h"

#include <clocale>
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

// The last separator with digits after it starts the decimals, so 1.234.567 reads as 1234.567. A
// minus counts as a separator and not as a sign, which makes -5 read as 0.5. Only nine digits are
// kept, so 1234567890 gives 123456789.
TEST(ParseNumberTest, ReadsAnySeparatorAndItsEdgeCases) {
    struct Case {
        const char* text;
        // Blank text returns this default untouched, as 7.5 shows. Text without digits returns it
        // rounded to a whole number, halves going to the even one: 2.5 gives 2 and 3.5 gives 4.
        double def;
        double expected;
    } cases[] = {
        {"", 7.5, 7.5},
        {"   ", 7.5, 7.5},
        {"abc", 2.5, 2},
        {"abc", 3.5, 4},
        {"25.00", 0, 25},
        {"29,97", 0, 29.97},
        {"1.234.567", 0, 1234.567},
        {"-5", 0, 0.5},
        {"12.", 0, 12},
        {"1234567890", 0, 123456789},
        {" 23.976 ", 0, 23.976},
        {"1000k", 0, 1000},
        {"7", 0, 7},
        {"1234567890.5", 0, 12345678.9}, // 9 digits kept, effective length 10
        {"5 MB", -1, 5},
        {"12é5", 0, 12.5},
        {"abc", NAN, NAN},
    };
    for (const Case& c : cases) {
        const double got = ParseNumber(c.text, c.def);
        // NaN compares false with everything, itself included, so EXPECT_NEAR could not pass for
        // that row.
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(got)) << c.text;
        else
            EXPECT_NEAR(got, c.expected, 1e-9) << '"' << c.text << '"';
    }
}

// Values are cut to 15 significant digits, which hides binary rounding noise: 0.1 + 0.2 comes out
// as 0.3. Negative zero loses its sign.
TEST(FloatToDotTextTest, DotWhateverTheLocaleAndNeverExponentForm) {
    struct Case {
        double v;
        const char* text;
    } cases[] = {
        {29.97, "29.97"},
        {0.0001, "0.0001"},
        {0.00001, "0.00001"},
        {-5.5, "-5.5"},
        {1.0 / 3, "0.333333333333333"},
        {25, "25"},
        {0, "0"},
        {-0.0, "0"},
        {1e15, "1000000000000000"},
        {0.1 + 0.2, "0.3"},
        {NAN, "NAN"},
        {INFINITY, "INF"},
    };
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because later setlocale calls may overwrite the text the returned pointer refers to.
    const std::string saved = old ? old : "C";
    for (const char* loc : {"C", "de_DE.UTF-8", "fr_FR.UTF-8"}) {
        // A null result means the locale is not installed. It is skipped, so on such a machine the
        // comma locales go unchecked.
        if (!std::setlocale(LC_NUMERIC, loc)) continue;
        for (const Case& c : cases)
            EXPECT_EQ(FloatToDotText(c.v), c.text) << c.v << " in " << loc;
    }
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(TimeTextTest, ParseAndFormat) {
    struct Parse {
        const char* text;
        // -1 marks a text that cannot be read. Hours may take three digits but not one, and the
        // separators need not be colons. 01:02:03 is 3600 + 120 + 3 = 3723 seconds.
        int64_t us;
    } parses[] = {
        {"00:00:05.00", 5000000},  {"01:02:03", 3723000000},  {"1:02:03", -1},
        {"00:00:05:00", -1},       {"00-01-05.40", 65400000}, {"short", -1},
        {"00:00:05,50", 5500000},  {"00:00:xx.yy", -1},       {"100:00:00.000", 360000000000},
        {"00:00:05.000", 5000000},
    };
    for (const Parse& p : parses)
        EXPECT_EQ(ParseTimeToMicroseconds(p.text), p.us) << p.text;

    // Microseconds below a millisecond are dropped, not rounded: 999 gives .000 and 456789 gives
    // .456. A missing time prints as zero, and the largest value checks that the hours do not
    // overflow.
    struct Format {
        int64_t us;
        const char* text;
    } formats[] = {
        {3723456789, "01:02:03.456"},        {0, "00:00:00.000"},         {999, "00:00:00.000"},
        {360000000000, "100:00:00.000"},     {-1500000, "-00:00:01.500"}, {kNoPTSValue, "00:00:00.000"},
        {INT64_MAX, "2562047788:00:54.775"},
    };
    for (const Format& f : formats)
        EXPECT_EQ(FormatMicroseconds(f.us), f.text) << f.us;
    // A formatted time reads back to the millisecond.
    EXPECT_EQ(ParseTimeToMicroseconds(FormatMicroseconds(3723456000)), 3723456000);
}

TEST(ExtractDumpDurationTest, TakesTheDumpValueOrFallsBack) {
    const int64_t none = kNoPTSValue;
    struct Case {
        const char* info;
        // When the dump holds no time, the video value is taken, then the file value, and 1 if
        // both are missing. Both kNoPTSValue and -1 count as missing.
        int64_t video, file, expected;
    } cases[] = {
        {"  Duration: 00:00:05.000, start: 0.000000, bitrate: 12 kb/s\r\n", 1, 2, 5000000},
        {"  Duration: 00:01:00.50\r\n", 1, 2, 60500000},
        {"  Duration: N/A, bitrate: N/A\r\n", 7, 8, 7},
        {"  Duration: N/A, bitrate: N/A\r\n", none, 8, 8},
        {"  Duration: N/A, bitrate: N/A\r\n", none, none, 1},
        {"  Duration: None\r\n", none, 9, 9},
        {"  Duration: 5:0\r\n", none, 9, none}, // begins with a digit, unreadable: the video value as it is
        {"no duration here", 3, 4, 3},
        {"  Duration: N/A\r\n", -1, -1, 1}, // the decoder component's "none"
        {"  Duration: N/A\r\n", -1, 6, 6},
        {"", none, none, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExtractDumpDuration(c.info, c.video, c.file), c.expected) << c.info;
}

TEST(FindOutputCodecsTest, AgainstTheLoadedLibraries) {
    ASSERT_TRUE(testsupport::LoadFFmpeg());
    struct Case {
        const char* ext;
        // 0 asks for the container format, 1 for the video codec and 2 for the audio codec.
        int kind;
        bool ok;
        const char* name;
        // Null where only a non-empty description is required, not a certain wording.
        const char* text; // description, or the failure text
    } cases[] = {
        {".mpg", 1, true, "mpeg2video", "mpeg-2 video"},
        {".mpg", 2, true, "ac3", "ac3"},
        {".mkv", 2, true, "aac", nullptr},
        {".mp4", 1, true, "h264", nullptr},
        {".mp4", 0, true, "mp4", "MP4 (MPEG-4 Part 14)"},
        {".avi", 0, true, "avi", "AVI (Audio Video Interleaved)"},
        {".wav", 1, false, "", "No video stream for .wav"},
        {".nosuchext", 0, false, "", "Unable to find a suitable output format for .nosuchext"},
        {".nosuchext", 2, false, "", "Unable to find a suitable output format for .nosuchext"},
    };
    for (const Case& c : cases) {
        std::string name, text;
        EXPECT_EQ(FindOutputCodecs(c.ext, c.kind, name, text), c.ok) << c.ext << ' ' << c.kind;
        EXPECT_EQ(name, c.name) << c.ext << ' ' << c.kind;
        if (c.text)
            EXPECT_EQ(text, c.text) << c.ext << ' ' << c.kind;
        else
            EXPECT_FALSE(text.empty());
    }
    EXPECT_EQ(GetAacEncoderName(), "aac"); // Debian's FFmpeg has no libfaac
}

// The limit lies between U+D6D8, which passes as it is, and U+D6D9, which gets quotes. The quotes
// go round the full UTF-8 sequence, so its bytes stay together.
TEST(QuoteWideCharsTest, WrapsHighCharactersWhole) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"abc.mp4", "abc.mp4"},
        {"\xE4\xB8\xAD", "\xE4\xB8\xAD"},             // U+4E2D
        {"\xED\x9B\x98", "\xED\x9B\x98"},             // U+D6D8
        {"a\xED\x9B\x99z", "a\"\xED\x9B\x99\"z"},     // U+D6D9
        {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""}, // U+1F600, one character
        {"x\xFFy", "x\xFFy"},                         // ill-formed bytes pass
    };
    for (const Case& c : cases)
        EXPECT_EQ(QuoteWideChars(c.in), c.out) << c.in;
}

TEST(SaveUTF8TextTest, WritesWithoutMarkReplacesAndRaises) {
    const std::string dir = testsupport::MakeTempDir("saveutf8");
    const std::string f = dir + "list.txt";
    SaveUTF8Text(f, "file '/a/\xE4\xB8\xAD.mp4'\n");
    EXPECT_EQ(testsupport::FileText(f), "file '/a/\xE4\xB8\xAD.mp4'\n");
    // Shorter than the first text on purpose: a save that did not truncate the file would leave
    // the old tail behind.
    SaveUTF8Text(f, "x");
    EXPECT_EQ(testsupport::FileText(f), "x");
    SaveUTF8Text(f, "");
    EXPECT_EQ(testsupport::FileText(f), "");
    EXPECT_THROW(SaveUTF8Text(dir + "missing/dir/list.txt", "x"), plat::Exception);
}

// Takes the place of the real power service, so the test can ask for a shutdown without switching
// the machine off. The two methods return different results, which lets the test see that
// InitiateShutdown passes on the answer of the one it called.
class TRecordingPower final : public TPowerService {
public:
    explicit TRecordingPower(std::vector<std::string>& calls) : calls_(calls) {}
    bool PowerOff() override {
        calls_.push_back("off");
        return true;
    }
    bool Reboot() override {
        calls_.push_back("reboot");
        return false;
    }

private:
    std::vector<std::string>& calls_;
};

TEST(SystemQueriesTest, ShutdownGoesThroughThePowerService) {
    std::vector<std::string> calls;
    // Has to come before the first shutdown call, which would otherwise reach the service
    // installed before.
    auto old = SetPowerService(std::make_unique<TRecordingPower>(calls));
    ShutdownComputer(false);
    ShutdownComputer(true);
    EXPECT_TRUE(InitiateShutdown("", "", 1, true, false));
    EXPECT_FALSE(InitiateShutdown("", "", 1, true, true));
    EXPECT_EQ(calls, (std::vector<std::string>{"off", "reboot", "off", "reboot"}));
    // Puts the old service back while calls still exists, since the recording one holds a
    // reference to that local vector.
    SetPowerService(std::move(old));

    EXPECT_GE(GetProcessorCount(), 1);
    EXPECT_FALSE(GetComputerNameText().empty());
    EXPECT_FALSE(Is64BitWindows());
    EXPECT_EQ(GetWindowsFamily(), "");
}

} // namespace
