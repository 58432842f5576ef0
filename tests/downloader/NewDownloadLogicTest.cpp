// The new-download window's decisions without widgets: the analysis lines,
// the subtitle list and its sorting, the language table, the rows of OK, the
// thumbnail address rules and the addresses that may be analysed.
#include "downloader/core/DownloadRows.h"
#include "downloader/core/NewDownload.h"
#include "shell/model/LanTable.h"

#include <gtest/gtest.h>

using namespace dl;

namespace {

std::vector<std::string> LogicFields(std::initializer_list<std::string> f) {
    return std::vector<std::string>(f);
}

// A format line's fields: title, ext, width, height, duration, size, note,
// thumbnail, code, kbit/s, -, protocol, timestamp, language.
std::vector<std::string> Format(const std::string& title, const std::string& ext, const std::string& w,
                                const std::string& h, const std::string& duration, const std::string& size,
                                const std::string& note, const std::string& code, const std::string& kbps,
                                const std::string& lang) {
    return LogicFields({title, ext, w, h, duration, size, note, "", code, kbps, "", "https", "1700000000", lang});
}

struct NewDownloadLogic : ::testing::Test {
    void SetUp() override {
        SetDecimalSeparator('.');
        shell::LanList().SetText("string_0028\n{Unknown}\nstring_0088\n{Waiting}\nstring_0666\n{Failed}\n");
    }
    void TearDown() override {
        SetDecimalSeparator(0);
        shell::LanList().SetText("");
    }
};

} // namespace

TEST_F(NewDownloadLogic, PlaylistEntriesAndTheirDetails) {
    TAnalysisLists l;
    ResetLists(l, "Default");
    for (int i = 1; i <= 3; ++i)
        TakePlaylistEntryLine(
            l,
            LogicFields({"Clip " + std::to_string(i), "", "", "", "None", "", i == 3 ? "audio only" : "", "",
                         std::to_string(i), "96", "https://h/p" + std::to_string(i)}),
            LineTexts());
    ASSERT_EQ(l.Playlist.size(), 3u);
    EXPECT_TRUE(l.Playlist[0].select);
    EXPECT_EQ(l.Playlist[0].Format, "Unknown");
    EXPECT_EQ(l.Playlist[0].Duration, "Unknown");
    EXPECT_EQ(l.Playlist[0].size, "Waiting");
    EXPECT_EQ(l.Playlist[2].resolution, "96k");
    EXPECT_EQ(l.Playlist[1].code, "bv*[ext=mp4]+ba[ext=m4a]/b[ext=mp4]/bv*+ba/b");
    // Details: one good, one failed, one naming no entry.
    EXPECT_EQ(TakePlaylistDetailLine(l, LogicFields({"Clip A", "mp4", "64", "48", "1", "1048576", "0"}), LineTexts()),
              0);
    EXPECT_EQ(TakePlaylistDetailLine(l, LogicFields({"error", "", "", "", "", "", "1"}), LineTexts()), 1);
    EXPECT_EQ(TakePlaylistDetailLine(l, LogicFields({"x", "", "", "", "", "", "7"}), LineTexts()), -1);
    EXPECT_EQ(TakePlaylistDetailLine(l, LogicFields({"x", "", "", "", "", "", ""}), LineTexts()), -1);
    EXPECT_EQ(l.Playlist[0].resolution, "64x48");
    EXPECT_EQ(l.Playlist[0].size, "1.00MB ");
    EXPECT_EQ(l.LastDetailed, 2);
    EXPECT_TRUE(l.Playlist[1].Error);
    EXPECT_EQ(l.Playlist[1].Title, "Failed");
    EXPECT_EQ(l.FailedCount, 1);
    // OK: the failed entry gives no row, an unticked one neither.
    l.Playlist[2].select = false;
    std::vector<int> entryOf;
    std::vector<TMYDownload> rows = PlaylistRows(l, &entryOf);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(entryOf, std::vector<int>{0});
    EXPECT_EQ(rows[0].URL, "https://h/p1");
    EXPECT_EQ(rows[0].playlist_index, "1");
    EXPECT_EQ(rows[0].OutName, "Clip A");
    EXPECT_EQ(rows[0].sub, "en");
    EXPECT_EQ(rows[0].code1, l.Playlist[0].code);
    EXPECT_EQ(rows[0].Ext, "mp4");
    EXPECT_EQ(rows[0].State, 0);
}

TEST_F(NewDownloadLogic, SubtitleListSortingAndTheCodeThatOkSends) {
    TAnalysisLists l;
    ResetLists(l, "Default");
    // The preferred language (fr with a long suffix) is not first after
    // sorting; codes such as pt-BR keep their whole text.
    TakeSubtitleList(l, "[info] Available subtitles\nLanguage Formats firstsub\nfr-orig-x1y2 vtt\n"
                        "Language Formats\nen-US vtt, srv1\nde vtt, srv1\nfr-abcdefghij vtt, srv1\npt-BR vtt, ttml\n"
                        "skipped line\n");
    const int preferred = SortSubtitles(l);
    EXPECT_EQ(l.SubLanguages, (std::vector<std::string>{"de", "en-US", "fr", "fr", "pt-BR"}));
    ASSERT_GE(preferred, 0);
    EXPECT_EQ(l.SubSuffixes[preferred], "-orig-x1y2");
    TSingleChoice c;
    c.WithSubtitles = true;
    c.SubtitleText = LanguageDisplayText(l.SubLanguages[preferred]);
    c.SubtitleTag = preferred;
    EXPECT_EQ(c.SubtitleText, " Français");
    // Confirming without the menu: the preferred language's own suffix.
    EXPECT_EQ(SubtitleCode(l, c), "fr-orig-x1y2");
    // The other French entry picked from the menu: its own suffix.
    c.SubtitleTag = preferred == 2 ? 3 : 2;
    EXPECT_EQ(SubtitleCode(l, c), "fr-abcdefghij");
    // A header without "firstsub" keeps the lists and appends.
    TakeSubtitleList(l, "Language Formats\nja vtt, srv1\n");
    EXPECT_EQ(l.SubLanguages.back(), "ja");
    EXPECT_EQ(l.SubLanguages.size(), 6u);
}

TEST_F(NewDownloadLogic, LanguageNamesMatchExactlyNeverBySubstring) {
    EXPECT_EQ(SubLanList().size(), 121u);
    EXPECT_EQ(LanguageDisplayText("de"), " Deutsch");
    EXPECT_EQ(LanguageDisplayText("zh-CN"), " 中文（中国大陆）");
    EXPECT_EQ(LanguageDisplayText("xx"), "xx");
    EXPECT_EQ(LanguageCodeOfText(" Deutsch"), "de");
    EXPECT_EQ(LanguageCodeOfText("English (Canada)"), "en-CA");
    // "ti" is in no line but "eesti" holds it: a substring match would ask
    // for Estonian subtitles.
    EXPECT_EQ(LanguageCodeOfText("ti"), "ti");
    TAnalysisLists l;
    ResetLists(l, "Default");
    l.SubLanguages = {"et", "ti"};
    l.SubSuffixes = {"", ""};
    TSingleChoice c;
    c.SubtitleText = LanguageDisplayText("ti");
    c.SubtitleTag = 1;
    EXPECT_EQ(SubtitleCode(l, c), "ti");
    c.SubtitleTag = 0; // a stale tag: the text decides
    EXPECT_EQ(SubtitleCode(l, c), "ti");
}

TEST_F(NewDownloadLogic, SingleVideoRows) {
    TAnalysisLists l;
    ResetLists(l, "Default");
    TakeFormatLine(l, Format("Song", "m4a", "0", "0", "10", "100", "audio only", "140", "128", "en"), LineTexts(), {});
    TakeFormatLine(l, Format("Song", "mp4", "1920", "1080", "10", "1000", "1080p, video only", "137", "", "none"),
                   LineTexts(), {});
    TakeFormatLine(l, Format("Song", "mp4", "640", "360", "10", "500", "", "18", "", "de"), LineTexts(), {});
    TSingleChoice c;
    c.Url = "https://h/v";
    c.AudioText = " Deutsch";
    TMYDownload row;
    EXPECT_FALSE(SingleVideoRow(l, c, row)); // nothing chosen
    c.VideoRow = 1;                          // the video-only format
    ASSERT_TRUE(SingleVideoRow(l, c, row));
    EXPECT_EQ(row.code1, "137");
    EXPECT_EQ(row.code2, "140"); // the first format that arrived, an audio-only one
    EXPECT_EQ(row.URL, "https://h/v");
    EXPECT_EQ(row.Resolution, "1920x1080");
    EXPECT_EQ(row.TotalDuration, "00:00:10");
    EXPECT_EQ(row.language_name, "de");
    EXPECT_EQ(row.language_title, " Deutsch");
    EXPECT_EQ(row.sub, "");
    c.VideoRow = 0;
    ASSERT_TRUE(SingleVideoRow(l, c, row));
    EXPECT_EQ(row.code1, "18");
    EXPECT_EQ(row.code2, "");
    c.VideoRow = -1;
    c.AudioRow = 0;
    ASSERT_TRUE(SingleVideoRow(l, c, row));
    EXPECT_EQ(row.code1, "140");
}

TEST_F(NewDownloadLogic, RowNamesStayUniqueAndAddressesAreNotListedTwice) {
    TDownloadRows list;
    auto add = [&](const std::string& name, const std::string& url) {
        TMYDownload r;
        r.OutName = UniqueRowName(list.View(), name);
        r.URL = url;
        list.Rows.push_back(r);
        return r.OutName;
    };
    EXPECT_EQ(add("title", "https://h/1"), "title");
    EXPECT_EQ(add("title", "https://h/2"), "title_1");
    EXPECT_EQ(add("other", "https://h/3"), "other");
    EXPECT_EQ(add("title_3", "https://h/4"), "title_3");
    // A taken name gets "_" and the row count; when that is taken too, the
    // next free number.
    EXPECT_EQ(add("title", "https://h/5"), "title_4");
    EXPECT_EQ(add("title_3", "https://h/6"), "title_3_5");
    EXPECT_TRUE(ListHasUrl(list.View(), "https://h/2"));
    EXPECT_FALSE(ListHasUrl(list.View(), "https://h/9"));
}

TEST_F(NewDownloadLogic, AddressesAndThumbnailAddresses) {
    struct {
        const char* url;
        bool ok;
    } addresses[] = {
        {"https://videos.example/watch?v=1", true},
        {"http://127.0.0.1:8080/page.html", true},
        {"-o/tmp/x", false},
        {"--exec=touch /tmp/p", false},
        {"-https://h/x", false},
        {"file:///etc/passwd", false},
        {"FILE:///etc/passwd", false},
        {"ftp://h/x", false},
        {"javascript:alert(1)", false},
        {"https://", false},
        {"https://h/a b", false},
    };
    for (const auto& a : addresses) {
        std::string why;
        EXPECT_EQ(IsAnalysableAddress(a.url, &why), a.ok) << a.url;
        EXPECT_EQ(why.empty(), a.ok) << a.url;
    }
    struct {
        const char* url;
        const char* format;
        const char* ext;
    } thumbs[] = {
        {"https://i.h/v/1/maxres.jpg?sqp=abc", "https://i.h/v/1/maxres.jpg", ".jpg"},
        {"https://i.h/v/1/a.jpg?size=200", "https://i.h/v/1/a.jpg?size=200", ".jpg"},
        {"https://i.h/v/1/a.jpg?quality=9", "https://i.h/v/1/a.jpg?quality=9", ".jpg"},
        {"https://i.h/v/1/a.webp?x=1", "https://i.h/v/1/a.webp?x=1", ".jpg"},
        {"https://i.h/v/1/a.png", "https://i.h/v/1/a.png", ".png"},
        {"https://i.h/v/1/a.webp", "https://i.h/v/1/a.webp", ".webp"},
        {"https://i.h/thumb", "https://i.h/thumb", ".jpg"},
    };
    for (const auto& t : thumbs) {
        EXPECT_EQ(FormatThumbnailAddress(t.url), t.format) << t.url;
        EXPECT_EQ(ThumbnailExtension(FormatThumbnailAddress(t.url)), t.ext) << t.url;
    }
    EXPECT_EQ(EntryThumbnailAddress("https://i.h/a.jpg?x=1?y"), "https://i.h/a.jpg");
}
