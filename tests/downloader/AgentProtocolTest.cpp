// The agent protocol without processes: field splitting, numbers in the
// user's form, the argument lists, addresses, the receiver's state, the
// progress line, and the task's names and format selectors.
#include "downloader/core/AgentProtocol.h"
#include "downloader/core/DownloadTask.h"
#include "shell/model/MyType.h"
#include "tests/support/MediaFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

using namespace dl;

namespace {
using Fields = std::vector<std::string>;

// Sets the decimal separator for a scope.
struct TSeparator {
    // The destructor passes 0 and does not put back an earlier separator, so two of these must not
    // be nested: the end of the inner one would also end the outer one's setting.
    explicit TSeparator(char c) { SetDecimalSeparator(c); }
    ~TSeparator() { SetDecimalSeparator(0); }
};
} // namespace

// The ends of the whole text are trimmed before the pieces count: blanks, line ends and zero bytes
// go. The second row passes the length 13 because a plain literal would stop at its first zero
// byte; 13 takes in the two written zeros and the terminator. An empty first or inner piece must
// stay, since fields are found by position, while an empty last one vanishes.
TEST(AgentProtocol, SplitTextTrimsKeepsInnerEmptyFieldsAndDropsAnEmptyLastPiece) {
    struct Row {
        std::string text, sep;
        Fields want;
    } rows[] = {
        {"a|kelp|b|kelp|c", "|kelp|", {"a", "b", "c"}},
        {std::string("a|kelp|b\r\n\0\0", 13), "|kelp|", {"a", "b"}},
        {"  a|kelp||kelp|c  ", "|kelp|", {"a", "", "c"}},
        {"a|kelp|b|kelp|", "|kelp|", {"a", "b"}},
        {"|kelp|x", "|kelp|", {"", "x"}},
        {"", "|kelp|", {}},
        {" 45.3%|12.34MiB|ETA 00:12", "|", {"45.3%", "12.34MiB", "ETA 00:12"}},
        {"Language Formats\nen English, vtt\n", "\n", {"Language Formats", "en English, vtt"}},
        {"a|b", "|kelp|", {"a|b"}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(SplitText(r.text, r.sep), r.want) << r.text;
    // Because an empty last field is dropped, callers ask for positions that may not exist. They
    // get an empty text and no access past the end.
    EXPECT_EQ(Field({"a"}, 3), "");
}

// Hours keep counting past 24: 90000 s is 25 x 3600 and gives "25:00:00", not "01:00:00".
TEST(AgentProtocol, FormatSecondsDoesNotWrapAtADay) {
    EXPECT_EQ(FormatSeconds(0), "00:00:00");
    EXPECT_EQ(FormatSeconds(59), "00:00:59");
    EXPECT_EQ(FormatSeconds(3599), "00:59:59");
    EXPECT_EQ(FormatSeconds(90000), "25:00:00");
    // A half goes to the even neighbour, so 2.5 falls to 2 while 3.5 rises to 4.
    EXPECT_EQ(RoundHalfEven(2.5), 2);
    EXPECT_EQ(RoundHalfEven(3.5), 4);
}

TEST(AgentProtocol, DecimalsRoundTripInTheUsersFormAndTheAgentsPointAlwaysReads) {
    for (char sep : {'.', ','}) {
        TSeparator s(sep);
        for (double v : {0.0, 0.34, 12.5, 1234.56}) {
            const std::string text = FormatDecimal2(v);
            // The separator not in use must be absent: with "." set, 1234.56 may not come out as
            // "1,234.56", which would not read back reliably.
            EXPECT_EQ(text.find(sep == '.' ? ',' : '.'), std::string::npos) << text; // no group separator
            bool ok = false;
            EXPECT_DOUBLE_EQ(ReadDecimal(text, &ok), v) << text;
            EXPECT_TRUE(ok);
        }
        bool ok = false;
        EXPECT_DOUBLE_EQ(ReadDecimal("45.3", &ok), 45.3); // the agent writes "."
        EXPECT_TRUE(ok);
        // Unreadable and empty texts both give 0.0, so the flag is what tells them from a real
        // zero.
        EXPECT_EQ(ReadDecimal("abc", &ok), 0.0);
        EXPECT_FALSE(ok);
        EXPECT_EQ(ReadDecimal("", &ok), 0.0);
        EXPECT_FALSE(ok);
    }
    TSeparator comma(',');
    // 128 x 22 / 8 is 352 KiB, and 352 / 1024 is 0.34375, shown with two decimals and the comma.
    // The blank at the end belongs to the result.
    EXPECT_EQ(FormatMiB(128 * 22 / 8.0 * 1024 * 1024 / 1024), "0,34MB "); // 128 kbit/s over 22 s
    EXPECT_DOUBLE_EQ(ReadDecimal("1,5"), 1.5);
}

// The lists are compared element by element. The address holds quotes, a blank and "&", and must
// arrive as one unchanged element without any quoting added. The third element sets the kinds of
// call apart: "0" for formats and entry details, "1" for subtitles, "2" for downloads.
TEST(AgentProtocol, ArgumentListsKeepEveryValueOneArgument) {
    const TSelector def{{"-f", "best[height<=1080][ext=mp4]"}};
    const std::string url = "https://h.example/v?a=\"x y\"&b=1";
    EXPECT_EQ(FormatsArgs(12, url), (Fields{"12", url, "0", "0"}));
    EXPECT_EQ(SubtitlesArgs(12, url), (Fields{"12", url, "1", "0"}));
    EXPECT_EQ(EntryInfoArgs(12, url, "3"), (Fields{"12", url, "0", "0", "0", "0", "0", "3"}));
    EXPECT_EQ(EntryDownloadArgs(12, url, TSelector{{"best"}}, "/p/Data1", "/d/n.%(ext)s", "en", "3"),
              (Fields{"12", url, "2", "best", "/p/Data1", "/d/n.%(ext)s", "en", "3"}));
    // An empty subtitle language of a playlist entry is no argument.
    EXPECT_EQ(EntryDownloadArgs(12, url, def, "/p/Data1", "/d/n.%(ext)s", "", "3"),
              (Fields{"12", url, "2", "-f", "best[height<=1080][ext=mp4]", "/p/Data1", "/d/n.%(ext)s", "3"}));
    // A single video keeps its empty values as arguments, unlike the empty language of a playlist
    // entry above. Three empty values go in and four come out, so the function adds one of its own
    // at the end.
    EXPECT_EQ(
        VideoDownloadArgs(12, url, def, "/p/Data1", "/d/a b.%(ext)s", "", "", ""),
        (Fields{"12", url, "2", "-f", "best[height<=1080][ext=mp4]", "/p/Data1", "/d/a b.%(ext)s", "", "", "", ""}));
}

TEST(AgentProtocol, OnlyWebAddressesReachTheAgent) {
    // The scheme is matched without regard to case, and a bare host without a path is enough.
    for (const char* good : {"http://127.0.0.1:8000/page.html", "HTTPS://Example.org/x", "https://h"})
        EXPECT_TRUE(IsAgentAddress(good)) << good;
    // An address starting with "-" could be taken for an option when it is passed as an argument.
    // The other rows are foreign schemes, an address without a host, and blanks or line ends
    // inside the text.
    for (const char* bad : {"-x", "--exec=rm -rf ~", "file:///etc/passwd", "ftp://h/x", "http://", "https:///path",
                            "https://h/a b", "https://h/\n", "javascript:alert(1)", ""}) {
        // A refusal must also give its reason. The pointer is optional, as the loop above shows.
        std::string why;
        EXPECT_FALSE(IsAgentAddress(bad, &why)) << bad;
        EXPECT_FALSE(why.empty());
    }
}

// The second argument of OnPython says what the first one is: 1 the handle, with 0 for the end, 0
// the result code, 3 the process. The code reads -1 while none has been reported, and the end
// turns just that -1 into 0.
TEST(AgentProtocol, ReceiverStateKeepsAReportedCodeWhenTheAgentEnds) {
    TReceiverState s;
    s.ResetRun();
    s.OnPython(555, 1);
    EXPECT_EQ(s.s_handle.load(), 555);
    EXPECT_EQ(s.s_code.load(), -1);
    s.OnPython(0, 3);
    EXPECT_EQ(s.s_process.load(), 0);
    s.OnPython(7, 2); // other LParam: ignored
    s.OnPython(1, 0);
    s.OnPython(0, 1); // the end right after the code: the code stays
    EXPECT_EQ(s.s_code.load(), 1);
    EXPECT_EQ(s.s_handle.load(), 0);
    // An end without any code is "no result".
    s.ResetRun();
    s.OnPython(9, 1);
    s.OnPython(0, 1);
    EXPECT_EQ(s.s_code.load(), 0);
    // Fields go by position: 0 the title, 2 and 3 the width and height, 4 the duration, 7 the
    // thumbnail. The duration stays as the agent's text, "12.5", and is not formatted here.
    s.TakeInfoLine(SplitText("T|kelp|mp4|kelp|64|kelp|48|kelp|12.5|kelp||kelp||kelp|http://t/x.jpg", "|kelp|"));
    EXPECT_EQ(s.titles, "T");
    EXPECT_EQ(s.resolution, "64x48");
    EXPECT_EQ(s.duration, "12.5");
    EXPECT_EQ(s.thumbnails, "http://t/x.jpg");
}

TEST(AgentProtocol, ProgressLinesSetPercentTimeAndSize) {
    TMYDownload row;
    // "--" stands for a size not known yet, so the first total replaces it.
    row.Size = "--";
    ApplyProgressLine(row, SplitText(" 45.3%|12.34MiB|ETA 00:12", "|"));
    EXPECT_EQ(row.Progress, "45.3%");
    EXPECT_FLOAT_EQ(row.download_progress, 45.3f);
    EXPECT_EQ(row.TimeString, "00:12");
    EXPECT_EQ(row.Size, "12.34MB ");
    // A known size stays; a later different total is only noted.
    ApplyProgressLine(row, SplitText("50.0%|12.34MiB|ETA 00:10", "|"));
    EXPECT_EQ(row.size_new, "12.34MB ");
    EXPECT_FALSE(row.Size_fix);
    // 13.00 MiB differs from the stored 12.34, which sets Size_fix but leaves Size alone.
    // "Unknown" holds no time, so the time falls back to "00:00".
    ApplyProgressLine(row, SplitText("60.0%|13.00MiB|Unknown", "|"));
    EXPECT_TRUE(row.Size_fix);
    EXPECT_EQ(row.Size, "12.34MB ");
    EXPECT_EQ(row.TimeString, "00:00");
    // No "%": 0; a value over 100 is held at 100 for the bar.
    ApplyProgressLine(row, SplitText("n/a|1KiB|x 1:02:03-", "|"));
    EXPECT_EQ(row.Progress, "0%");
    EXPECT_EQ(row.TimeString, "1:02:03-");
    // Letters before the number are skipped. The text keeps 130.5% while the bar's value is held
    // at 100. The empty third piece is dropped by SplitText, so this line also arrives one field
    // short.
    ApplyProgressLine(row, SplitText("abc130.5%|1KiB|", "|"));
    EXPECT_EQ(row.Progress, "130.5%");
    EXPECT_FLOAT_EQ(row.download_progress, 100.0f);
}

TEST(AgentProtocol, ProgressSizesUseTheConvertersUnits) {
    for (const auto& [line, size] :
         std::vector<std::pair<std::string, std::string>>{{"10.0%|512.00KiB|ETA 00:10", "512.00KB "},
                                                          {"10.0%|12.34MiB|ETA 00:10", "12.34MB "},
                                                          {"10.0%|1.50GiB|ETA 00:10", "1.50GB "}}) {
        // Each line needs a fresh row, because a size once known is not replaced.
        TMYDownload row;
        ApplyProgressLine(row, SplitText(line, "|"));
        EXPECT_EQ(row.Size, size) << line;
        EXPECT_EQ(row.Size.find("iB"), std::string::npos) << line;
    }
}

TEST(DownloadTaskRules, FileNamesAreCutCleanedAndNeverReplaceAFile) {
    EXPECT_EQ(TaskFileName(std::string(150, 'a')).size(), 100u);
    EXPECT_EQ(TaskFileName("line\r\nbreak"), "linebreak");
    EXPECT_EQ(TaskFileName("a/b\\c:d*e?f\"g<h>i|j"), "a_b_c_d_e_f_g_h_i_j");
    // 100 CJK characters are 300 bytes: cut at a character below the limit.
    std::string cjk;
    for (int i = 0; i < 100; ++i)
        cjk += "\xE6\x97\xA5";
    const std::string cut = TaskFileName(cjk);
    EXPECT_LE(cut.size(), kMaxNameBytes);
    // Each of these characters takes three bytes, so a length divisible by 3 shows that none was
    // cut in half.
    EXPECT_EQ(cut.size() % 3, 0u);
    const std::string d = testsupport::MakeTempDir("dl-names");
    std::ofstream(d + "clip.mp4") << "mine";
    std::ofstream(d + "clip_1.mp4") << "mine too";
    // "clip" and "clip_1" both exist, so the number goes up until a name is free.
    EXPECT_EQ(UniqueFileName(d, "clip", "mp4"), "clip_2");
    EXPECT_EQ(UniqueFileName(d, "other", "mp4"), "other");
    std::filesystem::remove_all(d);
}

TEST(DownloadTaskRules, PartialFilesTakeTheirNameFromEveryRowButTheOneThatMadeThem) {
    const std::string d = testsupport::MakeTempDir("dl-parts");
    // The back end's partial files of three stopped downloads, and a file
    // that only begins like one of the names.
    // A format fetched whole but not merged yet, and a merge's output, take
    // their names too; a plain file with a dot in its name does not.
    for (const char* f : {"a.mp4.part", "b.f137.mp4.part", "c.mp4.ytdl", "d.e.mp4.part", "dx.mp4.part", "g.f140.m4a",
                          "h.temp.mp4", "k.en.vtt", "n.fr.vtt", "m.final cut.mp4"})
        std::ofstream(d + f) << "begun";
    // A name counts as taken when a partial file starts with it and a dot. So "d.e.mp4.part"
    // blocks both "d" and "d.e", but neither "e" nor "d_1", and "dx.mp4.part" does not block "d".
    // Format pieces such as "g.f140.m4a" and the merge output "h.temp.mp4" block too, whereas the
    // subtitle files of "k" and "n" do not.
    struct Case {
        const char* name;
        const char* unique;
    } cases[] = {{"a", "a_1"},   {"b", "b_1"}, {"c", "c_1"}, {"d", "d_1"}, {"d.e", "d.e_1"}, {"e", "e"},
                 {"d_1", "d_1"}, {"g", "g_1"}, {"h", "h_1"}, {"k", "k"},   {"n", "n"},       {"m", "m"}};
    for (const Case& c : cases)
        EXPECT_EQ(UniqueFileName(d, c.name, "mp4"), c.unique) << c.name;
    // The row that claimed "a" keeps it (its retry resumes a.mp4.part);
    // another row does not, not even before the file appears.
    TMYDownload mine, theirs;
    ClaimFileName(mine, d, "a");
    ClaimFileName(theirs, d, "z");
    // Claims are told apart by the row's ID, so it must be nonzero and different for each claiming
    // row.
    EXPECT_NE(mine.ID, 0);
    EXPECT_NE(mine.ID, theirs.ID);
    EXPECT_EQ(UniqueFileName(d, "a", "mp4", mine.ID), "a");
    EXPECT_EQ(UniqueFileName(d, "a", "mp4", theirs.ID), "a_1");
    // No file named "z" exists; the other row's claim alone turns the name into "z_1".
    EXPECT_EQ(UniqueFileName(d, "z", "mp4", mine.ID), "z_1");
    // The finished file always takes the name.
    std::ofstream(d + "a.mp4") << "whole";
    EXPECT_EQ(UniqueFileName(d, "a", "mp4", mine.ID), "a_1");
    std::filesystem::remove(d + "a.mp4");
    // A claim dropped with its partial files: "a"'s go, "d.e"'s (another
    // row's) and the rest stay.
    TMYDownload de;
    ClaimFileName(de, d, "d.e");
    TMYDownload dRow;
    ClaimFileName(dRow, d, "d");
    // "d.e.mp4.part" also fits the name "d", so discarding that row must respect the claim held
    // for "d.e". Both claims therefore have to be in place before this step.
    DiscardPartialFiles(mine);
    DiscardPartialFiles(dRow);
    EXPECT_FALSE(std::filesystem::exists(d + "a.mp4.part"));
    EXPECT_TRUE(std::filesystem::exists(d + "d.e.mp4.part"));
    EXPECT_TRUE(std::filesystem::exists(d + "dx.mp4.part"));
    EXPECT_TRUE(std::filesystem::exists(d + "b.f137.mp4.part"));
    // Discarding drops the claim along with the files, and leaves other rows' claims as they were.
    EXPECT_EQ(ClaimOf(mine).Name, "");
    EXPECT_EQ(ClaimOf(de).Name, "d.e");
    ReleaseFileName(theirs);
    ReleaseFileName(de);
    EXPECT_TRUE(std::filesystem::exists(d + "d.e.mp4.part")) << "a release keeps the files";
    std::filesystem::remove_all(d);
}

TEST(DownloadTaskRules, RetryPausesDoubleUpToThirtySeconds) {
    // The first try has no pause, then 1000 ms doubles with each further one. The sixth would be
    // 32000 and is held at 30000.
    const std::vector<uint32_t> expected{0, 1000, 2000, 4000, 8000, 16000, 30000, 30000};
    for (int n = 0; n < int(expected.size()); ++n)
        EXPECT_EQ(RetryPauseMs(n), expected[size_t(n)]) << n;
    // Plain doubling would overflow 32 bits long before these counts, so the limit must hold for
    // them as well.
    EXPECT_EQ(RetryPauseMs(99), 30000u);
    EXPECT_EQ(RetryPauseMs(1000), 30000u);
}

TEST(DownloadTaskRules, AResolutionIsShownOnlyWhenTheEntryHasOne) {
    EXPECT_EQ(ResolutionText("640", "360"), "640x360");
    EXPECT_EQ(ResolutionText("", "720"), "720p");
    // "0" counts as missing, just like an empty text. With one side left, that side gets the "p",
    // even when it is the width.
    EXPECT_EQ(ResolutionText("1280", "0"), "1280p");
    EXPECT_EQ(ResolutionText("", ""), "");
    EXPECT_EQ(ResolutionText("0", "0"), "");
}

TEST(DownloadTaskRules, FormatSelectors) {
    // SiteRules() hands out shared state, so the test works on it directly and puts the saved copy
    // back at its end. The upper-case rule must match the lower-case address used below.
    TSiteRules saved = SiteRules();
    SiteRules() = {"HTTPS://PER-HEIGHT.TEST/", "audio.test/", "https://dated.test"};
    auto sel = [](std::string code1, std::string code2, std::string ext, std::string lang, std::string url,
                  std::string res = "", std::string index = "") {
        TMYDownload r;
        r.code1 = code1;
        r.code2 = code2;
        r.Ext = ext;
        r.language_name = lang;
        r.URL = url;
        r.Resolution = res;
        r.playlist_index = index;
        return FormatSelector(r, "Default").Args;
    };
    // With a second code set, an audio track is added to the video code, m4a for mp4 and webm for
    // webm. The choice after "/" drops the extension filter but keeps a language filter. "Default"
    // as the language means no filter.
    EXPECT_EQ(sel("137", "x", "mp4", "", "https://h/v"), Fields{"137+bestaudio[ext=m4a]/137+bestaudio"});
    EXPECT_EQ(sel("137", "x", "mp4", "de", "https://h/v"),
              Fields{"137+bestaudio[ext=m4a][language=de]/137+bestaudio[language=de]"});
    EXPECT_EQ(sel("137", "x", "mp4", "Default", "https://h/v"), Fields{"137+bestaudio[ext=m4a]/137+bestaudio"});
    EXPECT_EQ(sel("243", "x", "webm", "", "https://h/v"), Fields{"243+bestaudio[ext=webm]/243+bestaudio"});
    EXPECT_EQ(sel("18", "", "mp4", "", "https://h/v"), Fields{"18"});
    // For this site the format code is not used: the height 720 is taken from "1280x720" instead.
    EXPECT_EQ(sel("137", "x", "mp4", "", "https://per-height.test/watch", "1280x720"),
              Fields{"bestvideo[height=720]+bestaudio/best"});
    // Without any code the default selector is used, and it is two arguments, not one.
    EXPECT_EQ(sel("", "", "mp4", "", "https://h/v"), (Fields{"-f", "best[height<=1080][ext=mp4]"}));
    EXPECT_EQ(sel("137", "x", "mp4", "", "https://www.audio.test/a", "", "3"), Fields{"best"});
    EXPECT_EQ(sel("137", "", "mp4", "", "https://www.audio.test/a"), Fields{"137"});
    SiteRules() = saved;
}

TEST(DownloadTaskRules, TheDatedSitesFileTimeIsTheStampsUtcFieldsAsLocalTime) {
    const std::string d = testsupport::MakeTempDir("dl-date");
    const std::string f = d + "x.mp4";
    std::ofstream(f) << "x";
    const char* saved = std::getenv("TZ");
    // The text is copied because setenv may invalidate the pointer getenv returned.
    const std::string keep = saved ? saved : "";
    // In POSIX notation "XST-3" lies three hours ahead of UTC. To show 22:13 there, the file's
    // time must be 1700000000 - 10800 = 1699989200, so a plain copy of the stamp would pass under
    // "UTC0" and fail here.
    for (const char* tz : {"UTC0", "XST-3"}) {
        ::setenv("TZ", tz, 1);
        ::tzset();
        ASSERT_TRUE(SetFileDateFromTimestamp(f, "1700000000"));
        struct stat st {};
        ASSERT_EQ(::stat(f.c_str(), &st), 0);
        std::tm local{};
        ::localtime_r(&st.st_mtime, &local);
        // 1700000000 is 2023-11-14 22:13:20 UTC: the file shows those fields.
        EXPECT_EQ(local.tm_year + 1900, 2023) << tz;
        EXPECT_EQ(local.tm_hour, 22) << tz;
        EXPECT_EQ(local.tm_min, 13) << tz;
    }
    if (saved)
        ::setenv("TZ", keep.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
    EXPECT_FALSE(SetFileDateFromTimestamp(f, "soon"));
    std::filesystem::remove_all(d);
}

// A page's metadata reaches the window through agent lines: numbers past any
// range must neither wrap into negative times nor be converted undefinedly.
TEST(AgentProtocol, HostileNumbersInAgentLinesShowSaneTimes) {
    // Converting a double outside the 64-bit range to an integer is undefined in C++, so such
    // values are held at the nearest limit. 9.3e18 lies just above the largest value, about
    // 9.22e18, and NaN becomes 0.
    EXPECT_EQ(RoundHalfEven(1e300), INT64_MAX);
    EXPECT_EQ(RoundHalfEven(-1e300), INT64_MIN);
    EXPECT_EQ(RoundHalfEven(9.3e18), INT64_MAX);
    EXPECT_EQ(RoundHalfEven(std::nan("")), 0);
    EXPECT_EQ(FormatSeconds(-5), "00:00:00");
    // The smallest 64-bit value has no positive counterpart, so negating it would overflow;
    // negative times show as zero.
    EXPECT_EQ(FormatSeconds(INT64_MIN), "00:00:00");
    // The value is held at 9223372036854775807 s, which is 2562047788015215 full hours and 1807 s,
    // or 30:07.
    EXPECT_EQ(FormatSeconds(RoundHalfEven(ReadDecimal("1e300"))), "2562047788015215:30:07");
    const std::string d = testsupport::MakeTempDir("dl-date-hostile");
    const std::string f = d + "x.mp4";
    // The file must exist, so that a refusal below comes from the stamp and not from a missing
    // file.
    std::ofstream(f) << "x";
    for (const char* stamp : {"1e300", "-1e300", "99999999999999999999"})
        EXPECT_FALSE(SetFileDateFromTimestamp(f, stamp)) << stamp;
    std::filesystem::remove_all(d);
}
