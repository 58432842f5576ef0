/*
 * Checks number formatting with a chosen decimal separator, the lookup of that separator in
 * locales and environment, UTF-8 and UTF-16 conversion, and the ordering of numbered names. Most
 * tests run a table of inputs and expected results through one or two functions. The separator
 * override and the environment variables belong to the whole process, so the tests that change
 * them also clear or restore them. One test needs a child process, because the environment's
 * separator is read once per process.
 */
#include "platform/Format.h"
#include "platform/Text.h"
#include "tests/support/MediaFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using namespace plat;

namespace {

// The override set by SetDecimalSeparator outlives the test that set it. Clearing it in TearDown
// also covers a test that ends early on a failure, so later tests start without it.
class WithSeparator : public ::testing::Test {
protected:
    void TearDown() override { ClearDecimalSeparatorOverride(); }
};

} // namespace

// The narrowing conversions keep only the low bits: 300 - 256 gives 44 for %hhd, and 70000 - 65536
// gives 4464 for %hd.
TEST_F(WithSeparator, FormatPutsTheSeparatorOnlyIntoFractionalNumbers) {
    SetDecimalSeparator(",");
    // The ints are meant: %hhd and %hd convert them to char and short.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
    const std::string narrowed = Format("%hhd %hd", 300, 70000);
#pragma GCC diagnostic pop
    // The got strings are made while the table is being built, so the separator must be set before
    // this point. In the %*.*f row the width and precision come from the arguments: 1.5 becomes
    // "1,500", padded on the left to 8 characters, and 2.25 is an exact tie that rounds to the
    // even digit, "2,2", padded on the right to 6. With %#.0f the separator appears even though no
    // digit follows it, while inf gets none.
    struct Case {
        std::string got, want;
    } cases[] = {
        {Format("%.2f", 3.14159), "3,14"},
        {Format("%s %.1f", "a.b", 2.5), "a.b 2,5"}, // strings keep their dots
        {Format("%d|%5d|%-4d|%x|%X|%o", 1234, 7, 3, 255, 255, 8), "1234|    7|3   |ff|FF|10"},
        {Format("%e", 12345.678), "1,234568e+04"},
        {Format("%g %g", 0.5, 100000.0), "0,5 100000"},
        {Format("%*.*f|%-*.1f|", 8, 3, 1.5, 6, 2.25), "   1,500|2,2   |"},
        {Format("%Lf", 1.25L), "1,250000"},
        {Format("%lld %llu %zu %ld", -9000000000LL, 18000000000ULL, static_cast<size_t>(12), -5L),
         "-9000000000 18000000000 12 -5"},
        {Format("%c%c %5.1f%%", 'o', 'k', 99.44), "ok  99,4%"},
        {Format("%f %f", INFINITY, -0.0), "inf -0,000000"},
        {Format("%.0f %#.0f", 2.0, 2.0), "2 2,"},
        {narrowed, "44 4464"},
        {Format("no conversions."), "no conversions."},
        {Format("%.3s|%10s", "abcdef", "r"), "abc|         r"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want);
}

TEST_F(WithSeparator, FormatCAndFormatWithDotIgnoreTheUserSeparator) {
    SetDecimalSeparator(",");
    EXPECT_EQ(FormatC("%.2f", 1.5), "1.50");
    SetDecimalSeparator("\xD9\xAB"); // ARABIC DECIMAL SEPARATOR, two bytes
    // The literal is split because a hex escape takes in every hex digit after it: written
    // together, the 5 would become part of \xAB. The case also shows that a separator may be
    // longer than one byte.
    EXPECT_EQ(Format("%.1f", 0.5), "0\xD9\xAB"
                                   "5");
    SetDecimalSeparator(".");
    EXPECT_EQ(Format("%.2f %s", 1.5, "x"), "1.50 x");
    EXPECT_EQ(DecimalSeparator(), ".");
}

TEST_F(WithSeparator, LocaleSeparatorIsReadWithoutChangingTheProcessLocale) {
    EXPECT_EQ(LocaleDecimalSeparator("C"), std::optional<std::string>("."));
    // A locale that cannot be found gives no value, which callers can tell apart from a real "."
    // separator.
    EXPECT_EQ(LocaleDecimalSeparator("xx_NOWHERE.UTF-8"), std::nullopt);
    auto de = LocaleDecimalSeparator("de_DE.UTF-8");
    if (de) { // only where that locale is generated
        EXPECT_EQ(*de, ",");
    }
    (void)DecimalSeparator();
    // With a null name setlocale only queries, so this shows that neither the lookups nor
    // DecimalSeparator left LC_NUMERIC changed.
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    EXPECT_EQ(FormatC("%.1f", 0.5), "0.5");
}

// The whole road of the user's separator: a comma locale chosen in the
// environment reaches Format, while the process locale and FormatC keep ".".
// The locale is compiled at test time (numbers only, ASCII: a fraction of a
// second); the check runs in a fresh process, which reads the environment once.
TEST(Text, CommaDecimalLocaleOfTheEnvironmentReachesFormat) {
    // In this style the child starts the test program anew and runs this test body from the top
    // until it reaches EXPECT_EXIT.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Set by the parent further down and inherited by the child, this variable tells the second
    // run that the locale is already built. The child then uses the same directory instead of
    // compiling again.
    const char* inherited = std::getenv("MOVANTA_TEXT_LOCPATH");
    std::string dir = inherited ? inherited : testsupport::MakeTempDir("comma-locale");
    if (!inherited) {
        std::ofstream(dir + "comma.src") << "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\n"
                                            "grouping 3;3\nEND LC_NUMERIC\n";
        std::string out;
        // File names are appended to dir without a slash, so dir has to end in one. The same
        // directory later serves as LOCPATH, where xx_COMMA must be found.
        testsupport::RunCommand(
            "localedef -c -i " + dir + "comma.src -f ANSI_X3.4-1968 " + dir + "xx_COMMA >/dev/null 2>&1", &out);
        // Success is judged by the compiled file, not by the command's exit status. The skip comes
        // before the first setenv, so it leaves the environment as it was.
        if (!std::ifstream(dir + "xx_COMMA/LC_NUMERIC").good()) GTEST_SKIP() << "localedef cannot build a locale";
        setenv("MOVANTA_TEXT_LOCPATH", dir.c_str(), 1);
    }
    const char* oldAll = std::getenv("LC_ALL");
    // The value is copied because the pointer from getenv may no longer be valid after the setenv
    // calls below.
    const std::optional<std::string> savedAll = oldAll ? std::optional<std::string>(oldAll) : std::nullopt;
    setenv("LOCPATH", dir.c_str(), 1);
    setenv("LC_ALL", "xx_COMMA", 1);
    // An assertion failing in the child would not reach the parent, so the five checks are folded
    // into one exit code: 0 only if all of them hold.
    EXPECT_EXIT(
        {
            const bool ok = LocaleDecimalSeparator("xx_COMMA") == std::optional<std::string>(",") &&
                            DecimalSeparator() == "," && Format("%.2f|%s|%d", 1.5, "a.b", 7) == "1,50|a.b|7" &&
                            FormatC("%.2f", 1.5) == "1.50" && std::string(std::setlocale(LC_NUMERIC, nullptr)) == "C";
            // _Exit: glibc keeps the search path of a LOCPATH lookup for good,
            // which the leak check at exit would report as ours.
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    if (savedAll)
        setenv("LC_ALL", savedAll->c_str(), 1);
    else
        unsetenv("LC_ALL");
    unsetenv("LOCPATH");
    // Were the marker left set, a repeated run in this process would take itself for the child and
    // skip building the locale.
    unsetenv("MOVANTA_TEXT_LOCPATH");
}

TEST(Text, NumericLocaleNameFollowsThePosixPrecedence) {
    // An unset variable gives nullopt and an empty one gives "", a difference the cases below
    // depend on.
    auto save = [](const char* n) {
        const char* v = std::getenv(n);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    auto restore = [](const char* n, const std::optional<std::string>& v) {
        if (v)
            setenv(n, v->c_str(), 1);
        else
            unsetenv(n);
    };
    auto all = save("LC_ALL"), num = save("LC_NUMERIC"), lang = save("LANG");
    // LC_ALL wins over LC_NUMERIC, which wins over LANG. The second row shows that an empty LC_ALL
    // counts as unset, and the last that "C" is the answer when nothing is set.
    struct Case {
        const char *all, *num, *lang, *want;
    } cases[] = {
        {"de_DE.UTF-8", "fr_FR.UTF-8", "en_US.UTF-8", "de_DE.UTF-8"},
        {"", "fr_FR.UTF-8", "en_US.UTF-8", "fr_FR.UTF-8"},
        {nullptr, nullptr, "en_US.UTF-8", "en_US.UTF-8"},
        {nullptr, nullptr, nullptr, "C"},
    };
    // restore also sets up each case, since it unsets a variable whose value is nullopt; nothing
    // carries over from the row before.
    for (const auto& c : cases) {
        restore("LC_ALL", c.all ? std::optional<std::string>(c.all) : std::nullopt);
        restore("LC_NUMERIC", c.num ? std::optional<std::string>(c.num) : std::nullopt);
        restore("LANG", c.lang ? std::optional<std::string>(c.lang) : std::nullopt);
        EXPECT_EQ(NumericLocaleNameFromEnvironment(), c.want);
    }
    restore("LC_ALL", all);
    restore("LC_NUMERIC", num);
    restore("LANG", lang);
}

TEST(Text, UTF8ValidationAndUTF16RoundTrip) {
    struct Case {
        std::string s;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain", true},
        {"caf\xC3\xA9", true},
        {"\xE4\xB8\xAD\xE6\x96\x87.mp4", true},
        {"\xF0\x9F\x8E\xAC", true},  // U+1F3AC, a surrogate pair in UTF-16
        {"\xC3", false},             // cut short
        {"\xC0\xAF", false},         // overlong "/"
        {"\xED\xA0\x80", false},     // surrogate
        {"\xF4\x90\x80\x80", false}, // above U+10FFFF
        {"a\x80z", false},           // stray continuation byte
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsValidUTF8(c.s), c.valid) << c.s;
        // Conversion must refuse exactly the strings that validation refuses. Valid text has to
        // survive the round trip unchanged, while invalid text only has to become valid through
        // SanitizeUTF8.
        auto w = UTF8ToUTF16(c.s);
        EXPECT_EQ(w.has_value(), c.valid) << c.s;
        if (w) {
            EXPECT_EQ(UTF16ToUTF8(*w), std::optional<std::string>(c.s));
        } else {
            EXPECT_TRUE(IsValidUTF8(SanitizeUTF8(c.s)));
        }
    }
    // U+1F3AC lies above U+FFFF, so it takes two units, 0xD83C and 0xDFAC. Half of such a pair
    // alone, as in the next check, has no UTF-8 form.
    EXPECT_EQ(UTF8ToUTF16("\xF0\x9F\x8E\xAC")->size(), 2u);
    EXPECT_EQ(UTF16ToUTF8(std::u16string(1, char16_t(0xD800))), std::nullopt);
    // The stray byte is replaced by U+FFFD, three bytes in UTF-8, and its neighbours are kept.
    EXPECT_EQ(SanitizeUTF8("a\x80z"), "a\xEF\xBF\xBDz");
}

// Numbered names in the order people number them.
TEST(Text, NameOrderPutsNumbersInNumericOrder) {
    // Runs of digits compare by value, so part10 comes before part100 and z9 before z18. Case is
    // ignored at first, which puts Part1 before part2, and for equal values the one without a
    // leading zero comes first: part2, then part02.
    const std::vector<std::string> sorted = {"clip.mp4",    "Part1.mp4",  "part2.mp4",   "part02.mp4", "part10.mp4",
                                             "part10a.mp4", "Part11.mp4", "part100.mp4", "z9",         "z18"};
    // All 100 ordered pairs are compared, including each name with itself, where the answer must
    // be false. std::sort needs such a strict order.
    for (size_t i = 0; i < sorted.size(); ++i)
        for (size_t k = 0; k < sorted.size(); ++k)
            EXPECT_EQ(plat::NameOrderLess(sorted[i], sorted[k]), i < k) << sorted[i] << " / " << sorted[k];
    std::vector<std::string> shuffled = {"part10.mp4", "part2.mp4", "part1.mp4", "part3.mp4"};
    std::sort(shuffled.begin(), shuffled.end(), plat::NameOrderLess);
    EXPECT_EQ(shuffled, (std::vector<std::string>{"part1.mp4", "part2.mp4", "part3.mp4", "part10.mp4"}));
    // Equal but for case: byte order, so the order stays strict.
    EXPECT_TRUE(plat::NameOrderLess("A", "a"));
    EXPECT_FALSE(plat::NameOrderLess("a", "A"));
    EXPECT_FALSE(plat::NameOrderLess("a", "a"));
}
