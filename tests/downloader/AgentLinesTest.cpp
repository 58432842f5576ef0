// The analysis lines read into the new-download window's lists.
#include "downloader/core/AgentLines.h"

#include <gtest/gtest.h>

using namespace dl;

namespace {
const TLineTexts kTexts{"?unknown", "?nosize", "?failed"};
struct TDot {
    TDot() { SetDecimalSeparator('.'); }
    ~TDot() { SetDecimalSeparator(0); }
};
std::vector<std::string> Line(const std::string& text) {
    return SplitText(text, kInfoSeparator);
}
} // namespace

TEST(AgentLines, FormatLinesAsTheWindowListsThem) {
    TDot dot;
    TAnalysisLists lists;
    lists.AudioLanguages = {"Default"};
    int beeps = 0;
    auto beep = [&] { ++beeps; };
    // a:b, a container holding "unknown", width 0 and height 720, no
    // duration and no size, a bit rate of 128: 128 x 22 / 8 / 1024 needs a
    // duration, so the size stays "--" here.
    TakeFormatLine(lists,
                   Line("a:b|kelp|x-unknown-y|kelp|0|kelp|720|kelp||kelp||kelp|n|kelp|t|kelp|137|kelp|128|kelp||kelp|"
                        "https|kelp|1700000000|kelp|none"),
                   kTexts, beep);
    const TMYVideoFormat& v = lists.Formats[0];
    EXPECT_EQ(v.title, "a_b");
    EXPECT_EQ(v.Format, "UNKNOWN");
    EXPECT_EQ(v.resolution, "720p");
    EXPECT_EQ(v.duration, "?unknown");
    EXPECT_EQ(v.size, "--");
    EXPECT_EQ(v.ID, 0);
    EXPECT_EQ(v.code, "137");
    EXPECT_EQ(v.timestamp, "1700000000");
    // With a duration of 22 s the size comes from the bit rate; audio only.
    TakeFormatLine(lists,
                   Line("T|kelp|m4a|kelp|0|kelp|0|kelp|22|kelp||kelp|audio "
                        "only|kelp||kelp|140|kelp|128|kelp||kelp|https|kelp||kelp|DE"),
                   kTexts, beep);
    EXPECT_EQ(lists.Formats[0].size, "0.34MB ");
    EXPECT_EQ(lists.Formats[0].ID, 2);
    EXPECT_EQ(lists.Formats[0].resolution, "128 kbps");
    EXPECT_EQ(lists.Formats[0].duration, "00:00:22");
    EXPECT_EQ(lists.AudioOnlyCount, 1);
    // The list shows the formats newest first.
    EXPECT_EQ(lists.Formats[1].code, "137");
    // Languages once each, whatever the case; "none" never; a line without
    // its language field beeps once and adds none.
    TakeFormatLine(lists,
                   Line("T|kelp|mp4|kelp|640|kelp|360|kelp|10.5|kelp|1048576|kelp|n|kelp||kelp|18|kelp|500|kelp||kelp|"
                        "https|kelp||kelp|de"),
                   kTexts, beep);
    EXPECT_EQ(lists.Formats[0].resolution, "640x360");
    EXPECT_EQ(lists.Formats[0].size, "1.00MB ");
    EXPECT_EQ(lists.Formats[0].duration, "00:00:10"); // 10.5 rounds to even
    EXPECT_EQ(beeps, 0);
    TakeFormatLine(lists, Line("T|kelp|mp4|kelp|640|kelp|360"), kTexts, beep);
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(lists.AudioLanguages, (std::vector<std::string>{"Default", "DE"}));
    EXPECT_EQ(lists.Formats.size(), 4u);
}

TEST(AgentLines, PlaylistEntriesAndTheirDetails) {
    TDot dot;
    TAnalysisLists lists;
    TakePlaylistEntryLine(
        lists, Line("One|kelp|mp4|kelp||kelp||kelp|61|kelp||kelp||kelp|http://t/1.jpg|kelp|1|kelp||kelp|https://h/1"),
        kTexts);
    TakePlaylistEntryLine(
        lists, Line("|kelp||kelp||kelp||kelp|None|kelp|2097152|kelp|audio only|kelp||kelp|2|kelp|160|kelp|https://h/2"),
        kTexts);
    TakePlaylistEntryLine(
        lists, Line("Three|kelp|webm|kelp||kelp||kelp|3|kelp||kelp||kelp||kelp|3|kelp||kelp|https://h/3"), kTexts);
    ASSERT_EQ(lists.Playlist.size(), 3u);
    const TMYVideoListFormat& a = lists.Playlist[0];
    EXPECT_TRUE(a.select);
    EXPECT_EQ(a.Duration, "00:01:01");
    EXPECT_EQ(a.size, "?nosize");
    EXPECT_EQ(a.code, std::string(kPlaylistEntryCode));
    EXPECT_EQ(a.resolution, "?unknown");
    EXPECT_EQ(a.url, "https://h/1");
    const TMYVideoListFormat& b = lists.Playlist[1];
    EXPECT_EQ(b.Title, "?unknown");
    EXPECT_EQ(b.Format, "?unknown");
    EXPECT_EQ(b.Duration, "?unknown");
    EXPECT_EQ(b.size, "2.00MB ");
    EXPECT_EQ(b.resolution, "160k");
    EXPECT_EQ(lists.AudioOnlyCount, 1);
    // Details: position 0 filled, position 2 failed, others ignored.
    EXPECT_EQ(TakePlaylistDetailLine(
                  lists, Line("One*|kelp|mp4|kelp|64|kelp|48|kelp|61|kelp||kelp|0|kelp|http://t/x.jpg"), kTexts),
              0);
    EXPECT_EQ(lists.Playlist[0].Title, "One_");
    EXPECT_EQ(lists.Playlist[0].resolution, "64x48");
    EXPECT_EQ(lists.Playlist[0].thumbnails, "http://t/x.jpg");
    EXPECT_EQ(lists.LastDetailed, 1);
    EXPECT_EQ(TakePlaylistDetailLine(lists, Line("error|kelp||kelp||kelp||kelp||kelp||kelp|2"), kTexts), 2);
    EXPECT_TRUE(lists.Playlist[2].Error);
    EXPECT_EQ(lists.Playlist[2].Title, "?failed");
    EXPECT_EQ(lists.Playlist[2].code, "-");
    EXPECT_EQ(lists.FailedCount, 1);
    EXPECT_EQ(lists.LastDetailed, 3);
    EXPECT_EQ(TakePlaylistDetailLine(lists, Line("x|kelp||kelp||kelp||kelp||kelp||kelp|7"), kTexts), -1);
    EXPECT_EQ(TakePlaylistDetailLine(lists, Line("x|kelp|mp4"), kTexts), -1);
    EXPECT_EQ(lists.LastDetailed, 3);
}

TEST(AgentLines, SubtitleListsWithAndWithoutAPreferredLanguage) {
    TAnalysisLists lists;
    lists.SubLanguages = {"fr"};
    lists.SubSuffixes = {""};
    // Without "firstsub" the languages are appended.
    TakeSubtitleList(lists, "some text\nLanguage Formats\nen English, vtt\nxx no comma\npt-BR Português, vtt, ttml\n");
    EXPECT_EQ(lists.SubLanguages, (std::vector<std::string>{"fr", "en", "pt-BR"}));
    EXPECT_EQ(lists.SubSuffixes, (std::vector<std::string>{"", "", ""}));
    // With it the lists start again and the preferred language comes first;
    // a code with a long part after its "-" is split into code and suffix.
    TakeSubtitleList(lists,
                     "Language Formats firstsub\nen-abcdefghij English, vtt\nde Deutsch, vtt\nen-US English, vtt\n");
    EXPECT_EQ(lists.SubLanguages, (std::vector<std::string>{"en", "de", "en-US"}));
    EXPECT_EQ(lists.SubSuffixes, (std::vector<std::string>{"-abcdefghij", "", ""}));
    // No header: nothing changes.
    TakeSubtitleList(lists, "nothing here, at all");
    EXPECT_EQ(lists.SubLanguages.size(), 3u);
}
