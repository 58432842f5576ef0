// Whether an item's subtitles can be kept as streams of its output, by
// output container and subtitle codec, and the one-subtitle rule of
// drawing into the picture.
#include "shell/model/MyType.h"
#include "shell/model/SubtitleChoice.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

struct TSub {
    const char* entry;
    bool ticked;
};

// Builds an item whose three subtitle lists run in parallel, so the language list gets an empty
// entry for every subtitle to keep the indexes aligned. The default index 7 lies beyond any list
// used here: finding it afterwards proves that the call left Subtitle_index alone.
std::unique_ptr<TDVDItem> Item(const std::string& ext, const std::vector<TSub>& subs, int index = 7) {
    auto it = std::make_unique<TDVDItem>();
    it->EXT = ext;
    for (const TSub& s : subs) {
        it->Subtitle_list.Add(s.entry);
        it->Subtitle_lan_list.Add("");
        it->Subtitle_list_check.push_back(s.ticked);
    }
    it->Subtitle_index = index;
    return it;
}

// An entry starts with the codec name, followed by a title and a number after the comma. The codec
// decides whether it is a picture subtitle.
const char* const kPgs = "hdmv_pgs_subtitle English,3";
const char* const kDvd = "dvd_subtitle French,4";
const char* const kDvb = "dvb_subtitle German,5";
const char* const kSrt = "subrip English,2";
const char* const kAss = "ass Forced,6";

} // namespace

TEST(SubtitleKeepRule, DecisionByContainerAndCodec) {
    struct Row {
        const char* ext;
        std::vector<TSub> subs;
        bool keep;
        int index; // Subtitle_index afterwards (7: unchanged)
    };
    // For .mp4 and .mov the index moves along the ticked entries and stops at the first picture
    // subtitle. With subrip, PGS and ass all ticked it goes 0, then 1, and the answer is false
    // with index 1; the ass entry is not reached. With nothing ticked the index becomes -1 and the
    // answer is true. An extension outside the three containers gives false before the index is
    // touched, so 7 remains. Fragments such as "4.m" guard against matching by substring.
    const Row rows[] = {
        {".mkv", {{kPgs, true}}, true, 0},
        {".mkv", {{kDvd, true}, {kDvb, true}, {kSrt, true}}, true, 2},
        {".mp4", {{kPgs, true}}, false, 0},
        {".mov", {{kDvb, true}}, false, 0},
        {".mp4", {{kDvd, false}, {kSrt, true}}, true, 1},               // an unticked picture subtitle does not count
        {".mp4", {{kSrt, true}, {kPgs, true}, {kAss, true}}, false, 1}, // stops at the picture subtitle
        {".mov", {{kSrt, true}, {kAss, true}}, true, 1},
        {".mp4", {{kSrt, true}, {kAss, true}, {"mov_text Default,7", true}}, true, 2},
        {".mkv", {{kSrt, false}, {kAss, false}}, true, -1},
        {".mkv", {}, true, -1},
        // Whole extensions, compared without case.
        {".MKV", {{kPgs, true}}, true, 0},
        {".Mp4", {{kPgs, true}}, false, 0},
        {".MOV", {{kSrt, true}}, true, 0},
        {".avi", {{kSrt, true}}, false, 7},
        {".mp3", {{kSrt, true}}, false, 7},
        {"", {{kSrt, true}}, false, 7},
        {".mp", {{kSrt, true}}, false, 7},
        {"4.m", {{kSrt, true}}, false, 7},
        {".mkv.mp4", {{kSrt, true}}, false, 7},
        {"mkv", {{kSrt, true}}, false, 7},
        // Picture subtitles are told by their codec (or an added file's
        // name), not by a title or a folder.
        {".mp4", {{"subrip pgs commentary,2", true}}, true, 0},
        {".mp4", {{"* /home/ana/dvd_rips/film.srt", true}}, true, 0},
        {".mp4", {{"* /home/ana/film.pgs.sup", true}}, false, 0},
    };
    for (const Row& r : rows) {
        auto it = Item(r.ext, r.subs);
        SCOPED_TRACE(std::string("\"") + r.ext + "\" with " + std::to_string(r.subs.size()) + " streams");
        // The call also writes Subtitle_index, so it has to run before the index is checked.
        EXPECT_EQ(CanKeepSubtitleStreams(*it), r.keep);
        EXPECT_EQ(it->Subtitle_index, r.index);
        // The ticks are never changed.
        for (size_t i = 0; i < r.subs.size(); ++i)
            EXPECT_EQ(it->Subtitle_list_check[i], r.subs[i].ticked);
    }
}

TEST(SubtitleKeepRule, ItemOfTheTaskList) {
    TDVDItemList list;
    list.Add(Item(".mkv", {{kPgs, true}}));
    list.Add(Item(".mp4", {{kSrt, true}, {kPgs, true}}));
    // The overload taking a list and a position must update the stored item itself, which the
    // index checks below confirm.
    EXPECT_TRUE(CanKeepSubtitleStreams(list, 0));
    EXPECT_EQ(list[0]->Subtitle_index, 0);
    EXPECT_FALSE(CanKeepSubtitleStreams(list, 1));
    EXPECT_EQ(list[1]->Subtitle_index, 1);
    // The list holds two items, so 2 is the first position past its end; both this and -1 must
    // answer false instead of reaching into the list.
    EXPECT_FALSE(CanKeepSubtitleStreams(list, 2));
    EXPECT_FALSE(CanKeepSubtitleStreams(list, -1));
}

TEST(SubtitleKeepRule, CarriedKinds) {
    EXPECT_TRUE(OutputCarriesPictureSubtitles(".mkv"));
    EXPECT_TRUE(OutputCarriesPictureSubtitles(".MKV"));
    EXPECT_FALSE(OutputCarriesPictureSubtitles(".mp4"));
    EXPECT_TRUE(IsPictureSubtitleEntry(kPgs));
    EXPECT_TRUE(IsPictureSubtitleEntry(kDvd));
    EXPECT_TRUE(IsPictureSubtitleEntry(kDvb));
    EXPECT_FALSE(IsPictureSubtitleEntry(kSrt));
    EXPECT_FALSE(IsPictureSubtitleEntry(""));
}

TEST(SubtitleKeepRule, DrawingKeepsTheLastTickedOnly) {
    struct Row {
        std::vector<bool> ticks;
        std::vector<bool> after;
        int index;
    };
    // The last ticked entry stays ticked and gives the index, and the other ticks are cleared:
    // true, false, true, false leaves just entry 2. With no tick, or no subtitles at all, the
    // index becomes -1.
    const Row rows[] = {
        {{true, true, true}, {false, false, true}, 2},
        {{true, false, true, false}, {false, false, true, false}, 2},
        {{false, true, false}, {false, true, false}, 1},
        {{false, false}, {false, false}, -1},
        {{}, {}, -1},
    };
    for (const Row& r : rows) {
        std::vector<TSub> subs;
        for (bool t : r.ticks)
            subs.push_back({kSrt, t});
        // The item starts with index 7, so an expected -1 shows that the index was really reset.
        // All entries share one codec, which leaves the ticks alone to decide the outcome.
        auto it = Item(".mkv", subs);
        KeepLastTickedSubtitle(*it);
        EXPECT_EQ(it->Subtitle_list_check, r.after);
        EXPECT_EQ(it->Subtitle_index, r.index);
    }
}
