// The converter's list rows: reworded subtitle entries, picture subtitles
// disabled where the output cannot carry them, shortening, ticks and hints.
#include "converter/core/TrackMenuRows.h"

#include "platform/Bitmap.h"
#include "shell/model/MyType.h"

#include <gtest/gtest.h>

namespace {

// Every character 7 pixels wide (a UTF-8 sequence counts once).
int Measure(const std::string& s) {
    int n = 0;
    for (unsigned char c : s)
        n += (c & 0xC0) != 0x80;
    return 7 * n;
}

} // namespace

TEST(TrackMenuRows, SubtitleCaptionsAndDisabledRows) {
    EXPECT_EQ(SubtitleMenuCaption("* /home/u/movie.srt", 0), "1-movie.srt");
    EXPECT_EQ(SubtitleMenuCaption("*C:\\subs\\film.ass", 2), "3-film.ass");
    EXPECT_EQ(SubtitleMenuCaption("subrip English,3", 1), "2-English");
    EXPECT_EQ(SubtitleMenuCaption("hdmv_pgs_subtitle Japanese,4", 0), "1-Japanese");

    struct Case {
        const char* ext;
        bool subType;
        const char* entry;
        bool disabled;
    } cases[] = {
        {".mp4", true, "hdmv_pgs_subtitle English,3", true},
        {".MOV", true, "dvd_subtitle French,4", true},
        {".mp4", false, "hdmv_pgs_subtitle English,3", false}, // drawn onto the picture
        {".mp4", true, "subrip English,2", false},
        {".mka", false, "dvd_subtitle English,2", true},
        {".mkv", true, "dvb_subtitle English,2", false},
        {".mp", true, "hdmv_pgs_subtitle English,3", false}, // not a part of ".mp4.mov"
        {".a", false, "dvd_subtitle English,2", false},
        {"", true, "dvd_subtitle English,2", false},
    };
    for (const Case& c : cases) {
        TDVDItem item;
        item.EXT = c.ext;
        item.Sub_type = c.subType;
        EXPECT_EQ(SubtitleRowDisabled(item, c.entry), c.disabled) << c.ext << " " << c.entry;
    }
}

TEST(TrackMenuRows, RowsOfTheLists) {
    TDVDItem item;
    item.EXT = ".mp4";
    item.Sub_type = true;
    item.Subtitle_list_check = {true, false};
    item.Audio_list_check = {false, true, true};
    std::vector<std::string> subs = {"* /home/u/a very long subtitle file name.srt", "hdmv_pgs_subtitle English,3"};
    // Width 181, indent 35: a caption fits while 35 + width + 30 <= 181,
    // that is 16 characters of 7 pixels.
    auto rows = TrackMenuRows(&item, TTrackMenuKind::Subtitles, subs, 181, 35, Measure);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Caption, "1-a very long sub...");
    EXPECT_TRUE(rows[0].Enabled);
    EXPECT_EQ(rows[0].Tick, 1);
    EXPECT_EQ(rows[0].Hint, "a very long subtitle file name.srt");
    EXPECT_TRUE(rows[0].ShowHint);
    EXPECT_EQ(rows[1].Caption, "2-English");
    EXPECT_FALSE(rows[1].Enabled);
    EXPECT_EQ(rows[1].Tick, 0);
    EXPECT_EQ(rows[1].Hint, subs[1]); // no path: the whole entry
    EXPECT_TRUE(rows[1].ShowHint);

    auto audio =
        TrackMenuRows(&item, TTrackMenuKind::Audio, {"aac English,1", "ac3 German,2", "* /m/x.mp3"}, 178, 35, Measure);
    EXPECT_EQ(audio[0].Caption, "aac English,1"); // audio entries stand as they are
    EXPECT_EQ(audio[0].Tick, 0);
    EXPECT_EQ(audio[2].Tick, 1);
    EXPECT_EQ(audio[2].Hint, "x.mp3");

    // No current item (an empty task list): every entry as it is.
    auto plain = TrackMenuRows(nullptr, TTrackMenuKind::Subtitles, subs, 181, 35, Measure);
    EXPECT_EQ(plain[0].Caption, subs[0]);
    EXPECT_EQ(plain[1].Tick, -1);
    EXPECT_TRUE(plain[1].Enabled);

    // Shortening takes whole characters.
    EXPECT_EQ(ShortenMenuCaption("1-日本語の字幕ファイル名です", 150, 35, Measure), "1-日本語の字幕ファイル名...");
}
