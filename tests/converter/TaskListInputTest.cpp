// The task list's rules without widgets: every hot spot hit at its corners
// and centre and missed just outside, the spots that end a move without a
// repaint, the row under a point when scrolled, the track menu's placement,
// the rename check (trim, refusals, duplicates without regard to case,
// replaced characters), the index after a removal, and the tick rules of
// the track menus by container and subtitle mode, with their double clicks
// and the added external files.
#include "converter/core/TaskListInput.h"

#include "shell/model/MyType.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace converter;

namespace {

// One spot's hit rectangle in row coordinates, with y counted from the row's own top. Because both
// ends belong to the spot, x0 - 1 and x1 + 1 are the nearest misses.
struct TSpotCase {
    THotSpot spot;
    int x0, x1, y0, y1; // inclusive
    const char* hint;   // nullptr: none
};

// The defaults describe a row where nothing blocks a spot: subtitles present, no clips, and a name
// width of 100, which puts the rename icon's B at 100 + 620 = 720. A case then spells out only
// what it changes.
TRowFacts Facts(bool copy, bool gpu, bool subs = true, int clips = 0, int nameWidth = 100) {
    TRowFacts f;
    f.CopyBadge = copy;
    f.GpuBadge = gpu;
    f.HasSubtitles = subs;
    f.Clips = clips;
    f.OutputNameWidth = nameWidth;
    return f;
}

// A spot without a hint has a null key, and a std::string must not be built from null, so null
// becomes the empty string. Returning a string also makes the checks compare text instead of
// pointers.
std::string Hint(const THotSpotHit& h) {
    return h.HintKey ? h.HintKey : "";
}

} // namespace

TEST(TaskListInput, EveryHotSpotAtItsCornersAndCentreAndNotJustOutside) {
    // An item with the GPU badge (the copy spot is checked with the copy badge).
    const TSpotCase cases[] = {
        {THotSpot::Close, 912, 925, 9, 22, nullptr},
        {THotSpot::Rename, 721, 739, 12, 30, "string_0017"}, // name width 100: B = 720
        {THotSpot::Gpu, 532, 554, 80, 113, "string_0686"},
        {THotSpot::Copy, 532, 554, 80, 102, "string_0556"},
        {THotSpot::Info, 506, 532, 119, 145, "string_0020"},
        {THotSpot::Clip, 554, 580, 119, 145, "string_0021"},
        {THotSpot::Rotate, 602, 628, 119, 145, "string_0022"},
        {THotSpot::Crop, 650, 676, 119, 145, "string_0023"},
        {THotSpot::Effect, 698, 724, 119, 145, "string_0024"},
        {THotSpot::Water, 746, 772, 119, 145, "string_0025"},
        {THotSpot::Meta, 794, 820, 119, 145, "string_0026"},
        {THotSpot::Play, 1, 169, 2, 112, nullptr},
        {THotSpot::Subtitle, 21, 200, 122, 149, "string_0551"},
        {THotSpot::AddSubtitle, 206, 233, 122, 149, "string_0833"},
        {THotSpot::SubtitleMode, 239, 266, 122, 149, "string_0834"},
        {THotSpot::Audio, 274, 453, 122, 149, "string_0552"},
        {THotSpot::AddAudio, 459, 486, 122, 149, "TaskListAddAudio"},
    };
    for (const TSpotCase& c : cases) {
        // The copy and GPU rectangles share their top left corner, and the GPU one only reaches
        // further down (113 against 102). Which of the two a point there hits depends on the
        // badge, so Copy needs a row with the copy badge and no GPU badge.
        const TRowFacts f = c.spot == THotSpot::Copy ? Facts(true, false) : Facts(false, true);
        // Whole-number halves are enough for a centre: Close gives (912 + 925) / 2 = 918 and (9 +
        // 22) / 2 = 15.
        const int cx = (c.x0 + c.x1) / 2, cy = (c.y0 + c.y1) / 2;
        const std::pair<int, int> inside[] = {{c.x0, c.y0}, {c.x1, c.y0}, {c.x0, c.y1}, {c.x1, c.y1}, {cx, cy}};
        for (auto [x, y] : inside) {
            SCOPED_TRACE(testing::Message() << int(c.spot) << " at " << x << "," << y);
            const THotSpotHit h = HotSpotAt(f, x, y);
            EXPECT_EQ(h.Spot, c.spot);
            EXPECT_EQ(Hint(h), c.hint ? c.hint : "");
            EXPECT_TRUE(h.Hand);
            EXPECT_TRUE(h.Repaint);
        }
        // Each point leaves the rectangle by one pixel on one axis while the other stays at the
        // centre, so a failure names the edge that moved. The check asks only that this spot is
        // not hit and leaves open what is found instead.
        const std::pair<int, int> outside[] = {{c.x0 - 1, cy}, {c.x1 + 1, cy}, {cx, c.y0 - 1}, {cx, c.y1 + 1}};
        for (auto [x, y] : outside) {
            SCOPED_TRACE(testing::Message() << int(c.spot) << " outside at " << x << "," << y);
            EXPECT_NE(HotSpotAt(f, x, y).Spot, c.spot);
        }
    }
}

TEST(TaskListInput, SpotsThatEndTheMoveWithoutARepaint) {
    // A point can yield no spot in two ways. A plain gap such as (202, 130) still reports Repaint,
    // while an icon that is unavailable in this row (rename with two clips, subtitle mode without
    // subtitles) reports none. Hint and hand are separate too: subtitle mode without subtitles
    // keeps its hint but loses the hand. For the capped rename, 400 + 620 = 1020 is cut to 868, so
    // x 870 falls in 869 to 887.
    struct {
        const char* what;
        TRowFacts facts;
        int x, y;
        THotSpot spot;
        const char* hint;
        bool hand, repaint;
    } cases[] = {
        {"rename with two clips", Facts(false, false, true, 2), 730, 20, THotSpot::None, nullptr, false, false},
        {"rename with one clip", Facts(false, false, true, 1), 730, 20, THotSpot::Rename, "string_0017", true, true},
        {"rename at most at 868", Facts(false, false, true, 0, 400), 870, 20, THotSpot::Rename, "string_0017", true,
         true},
        {"copy spot without badges", Facts(false, false), 540, 90, THotSpot::None, nullptr, false, false},
        {"copy spot with the GPU badge", Facts(false, true), 540, 90, THotSpot::Gpu, "string_0686", true, true},
        {"GPU spot below the copy spot, copy badge", Facts(true, true), 540, 110, THotSpot::None, nullptr, false, true},
        {"subtitle mode without subtitles", Facts(false, false, false), 250, 130, THotSpot::None, "string_0834", false,
         false},
        {"between the boxes", Facts(false, false), 202, 130, THotSpot::None, nullptr, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const THotSpotHit h = HotSpotAt(c.facts, c.x, c.y);
        EXPECT_EQ(h.Spot, c.spot);
        EXPECT_EQ(Hint(h), c.hint ? c.hint : "");
        EXPECT_EQ(h.Hand, c.hand);
        EXPECT_EQ(h.Repaint, c.repaint);
    }
}

TEST(TaskListInput, RowsUnderPointsAndHoverState) {
    // Unscrolled: the first pixel line is no row's; scrolled by 76.
    const struct {
        int y, position, row, top;
    } rows[] = {{0, 0, -1, -152}, {1, 0, 0, 0},    {152, 0, 0, 0},   {153, 0, 1, 152},
                {76, 76, 0, -76}, {77, 76, 1, 76}, {400, 76, 3, 380}};
    for (const auto& c : rows) {
        SCOPED_TRACE(testing::Message() << c.y << " at " << c.position);
        EXPECT_EQ(ListRowAt(c.y, c.position), c.row);
        EXPECT_EQ(ListRowTop(c.row, c.position), c.top);
    }
    TRowHover h;
    // A stale hover on another row and another spot: SetHover has to clear it, since at most one
    // spot may be hovered in the whole list.
    h.Crop = 4;
    SetHover(h, THotSpot::Close, 2);
    EXPECT_EQ(h.Close, 2);
    EXPECT_EQ(h.Crop, -1);
    EXPECT_EQ(HoveredSpot(h, 2), THotSpot::Close);
    // The hover belongs to one row, so asking for a neighbour finds nothing even while Close is
    // set.
    EXPECT_EQ(HoveredSpot(h, 1), THotSpot::None);
    // With None the row number has no effect: the earlier Close is cleared and nothing is set in
    // its place.
    SetHover(h, THotSpot::None, 2);
    EXPECT_EQ(HoveredSpot(h, 2), THotSpot::None);
}

TEST(TaskListInput, TrackMenuOpensBelowItsBoxUnlessItLeavesTheWindow) {
    // Rows 31, shadow 9, box 28, window 660.
    EXPECT_EQ(TrackMenuTop(205, 3, 31, 9, 28, 660), 233);           // first row: below
    // Three rows and the shadow take 3 * 31 + 9 = 102. Below the box the menu would end at 600 +
    // 28 + 102 = 730, past 660, so it goes above. The added 9 lets the shadow overlap the box, and
    // the rows themselves end exactly at the box's top, 600.
    EXPECT_EQ(TrackMenuTop(600, 3, 31, 9, 28, 660), 600 + 9 - 102); // bottom row: above
    // Nine rows count as five here: 5 * 31 + 9 = 164.
    EXPECT_EQ(TrackMenuTop(600, 9, 31, 9, 28, 660), 600 + 9 - 164); // at most five rows
    // 530 + 28 + 102 is exactly 660, and touching the edge still counts as fitting. One pixel
    // lower would flip the menu above the box.
    EXPECT_EQ(TrackMenuTop(530, 3, 31, 9, 28, 660), 558);           // ends at the window's edge
    // A name of 100 gets 15 pixels more. At 249 the same sum would be 264, but the expected width
    // is 263, so the fixed margin no longer holds there.
    EXPECT_EQ(RenameEditWidth(100), 115);
    EXPECT_EQ(RenameEditWidth(249), 263);
}

TEST(TaskListInput, NewOutputNames) {
    // Item 0, "holiday", is the one being renamed; the other two exist only to collide with.
    TDVDItemList list;
    for (const char* n : {"holiday", "Trip", "a_b"}) {
        auto it = std::make_unique<TDVDItem>();
        it->outname = n;
        list.Add(std::move(it));
    }
    // The order of the steps matters: the name is trimmed, its forbidden characters become
    // underscores, and only then is it compared with the others, so "A:B" collides with "a_b". A
    // backslash is replaced, but a slash refuses the whole name. The case with the zero byte
    // passes its length, because a plain literal would end at that byte and test just "a".
    const struct {
        std::string typed;
        TRenameVerdict verdict;
        std::string stored;
    } cases[] = {
        {"trip", TRenameVerdict::Duplicate, ""},
        {" Trip \t", TRenameVerdict::Duplicate, ""},
        {"A:B", TRenameVerdict::Duplicate, ""}, // "A_B" is another item's name
        {"HOLIDAY", TRenameVerdict::Accepted, "HOLIDAY"},
        {"a:b*c?.mp4", TRenameVerdict::Accepted, "a_b_c_.mp4"},
        {"a\\b<c>|\"d", TRenameVerdict::Accepted, "a_b_c___d"},
        {"  new name \r\n", TRenameVerdict::Accepted, "new name"},
        {"été 夏", TRenameVerdict::Accepted, "été 夏"},
        {"", TRenameVerdict::Invalid, ""},
        {" \t ", TRenameVerdict::Invalid, ""},
        {"a/b", TRenameVerdict::Invalid, ""},
        {std::string("a\0b", 3), TRenameVerdict::Invalid, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // Index 0 is left out of the duplicate check, which is why "HOLIDAY" may replace "holiday"
        // while "trip" is refused.
        const TRenameResult r = CheckNewOutputName(list, 0, c.typed);
        EXPECT_EQ(r.Verdict, c.verdict);
        // A refused name leaves Name empty, so a caller must look at the verdict before storing
        // it.
        EXPECT_EQ(r.Name, c.stored);
    }
}

TEST(TaskListInput, IndexAfterRemoval) {
    // Each case holds the removed index, the number of items left and the new index. The index
    // keeps its place unless it now lies past the end: 2 with two left becomes 1, and with none
    // left it becomes -1.
    const int cases[][3] = {{1, 2, 1}, {2, 2, 1}, {0, 1, 0}, {0, 0, -1}, {5, 3, 2}};
    for (const auto& c : cases)
        EXPECT_EQ(IndexAfterRemoval(c[0], c[1]), c[2]) << c[0] << " of " << c[1];
}

namespace {

// Builds an item with n subtitle and n audio tracks. The tick arrays are taken as given and may be
// shorter than the lists, which is how the growing case gets its empty array.
std::unique_ptr<TDVDItem> Tracks(int n, bool subType, const std::vector<bool>& subTicks, int subIndex,
                                 const std::string& ext, const std::vector<bool>& audioTicks, int audioIndex) {
    auto it = std::make_unique<TDVDItem>();
    for (int i = 0; i < n; ++i) {
        it->Subtitle_list.Add("subrip English," + std::to_string(i + 2));
        it->Subtitle_lan_list.Add("eng");
        it->Audio_list.Add("English aac," + std::to_string(i + 1));
        it->Audio_lan_list.Add("eng");
    }
    it->Sub_type = subType;
    it->Subtitle_list_check = subTicks;
    it->Subtitle_index = subIndex;
    it->EXT = ext;
    it->Audio_list_check = audioTicks;
    it->Audio_index = audioIndex;
    return it;
}

} // namespace

TEST(TaskListInput, SubtitleTicksByMode) {
    // The chosen index follows the last ticked row, or is -1 when no tick is left. In drawn mode
    // one tick at most survives a click: from {1, 1, 1} a click on row 0 unticks it, and of the
    // two remaining rows only the last, 2, keeps its tick.
    const struct {
        const char* what;
        bool streams;
        std::vector<bool> ticks;
        int index;
        std::vector<int> clicks;
        std::vector<bool> after;
        int indexAfter;
    } cases[] = {
        {"drawn: a second tick unticks the first", false, {0, 0, 0}, -1, {0, 1}, {0, 1, 0}, 1},
        {"streams: both stay, the later is chosen", true, {0, 0, 0}, -1, {0, 1}, {1, 1, 0}, 1},
        {"streams: unticking the chosen one", true, {1, 1, 0}, 1, {1}, {1, 0, 0}, 0},
        {"streams: unticking the only one", true, {1, 0, 0}, 0, {0}, {0, 0, 0}, -1},
        {"drawn with ticks left from streams", false, {1, 1, 1}, 2, {0}, {0, 0, 1}, 2},
        {"a short tick array grows", true, {}, -1, {2}, {0, 0, 1}, 2},
        {"a row out of range changes nothing", true, {1, 0, 0}, 0, {3, -1}, {1, 0, 0}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto it = Tracks(3, c.streams, c.ticks, c.index, ".mkv", {1, 0, 0}, 0);
        for (int row : c.clicks)
            SubtitleRowClick(*it, row);
        EXPECT_EQ(it->Subtitle_list_check, c.after);
        EXPECT_EQ(it->Subtitle_index, c.indexAfter);
        EXPECT_EQ(it->Audio_list_check, (std::vector<bool>{1, 0, 0})); // the other list untouched
    }
}

TEST(TaskListInput, AudioTicksByContainer) {
    // Here the chosen index is the first ticked row, unlike the subtitles' last. The .mkv, .mp4
    // and .mov cases hold several ticks, whatever the letter case; the others let a new tick
    // replace the old one. Unticking the only track is allowed and gives -1.
    const struct {
        std::string ext;
        std::vector<bool> ticks;
        std::vector<int> clicks;
        std::vector<bool> after;
        int indexAfter;
    } cases[] = {
        {".mkv", {1, 0}, {1}, {1, 1}, 0},     {".MKV", {1, 0}, {1}, {1, 1}, 0},
        {".mp4", {0, 1}, {0}, {1, 1}, 0},     {".mov", {1, 0}, {1}, {1, 1}, 0},
        {".avi", {1, 0}, {1}, {0, 1}, 1},     {".mka", {1, 0}, {1}, {0, 1}, 1},
        {".mkv", {1, 1}, {0, 1}, {0, 0}, -1}, {".avi", {1, 0}, {0}, {0, 0}, -1},
        {".mp4v", {1, 0}, {1}, {0, 1}, 1}, // whole extensions only
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ext);
        // The starting index is 0 even where row 0 is not ticked, so the expected index has to
        // come from the ticks after the click.
        auto it = Tracks(2, true, {0, 0}, -1, c.ext, c.ticks, 0);
        for (int row : c.clicks)
            AudioRowClick(*it, row);
        EXPECT_EQ(it->Audio_list_check, c.after);
        EXPECT_EQ(it->Audio_index, c.indexAfter);
    }
}

// The tick that the first click left on the row is the value spread to the other enabled rows. The
// return value tells whether the double click did anything; false means the ticks stay as that
// click left them.
TEST(TaskListInput, DoubleClicksTickOrUntickEveryEnabledRow) {
    // The double click's first click has inverted the row already.
    const std::vector<bool> enabled{true, false, true, true};
    {
        SCOPED_TRACE("drawn subtitles: no effect");
        auto it = Tracks(4, false, {0, 0, 0, 0}, -1, ".mkv", {}, -1);
        SubtitleRowClick(*it, 2);
        EXPECT_FALSE(SubtitleRowDblClick(*it, 2, enabled));
        EXPECT_EQ(it->Subtitle_list_check, (std::vector<bool>{0, 0, 1, 0}));
        EXPECT_EQ(it->Subtitle_index, 2);
    }
    {
        SCOPED_TRACE("streams: every enabled row ticked, a disabled row keeps its own tick");
        auto it = Tracks(4, true, {0, 0, 0, 0}, -1, ".mkv", {}, -1);
        SubtitleRowClick(*it, 0);
        EXPECT_TRUE(SubtitleRowDblClick(*it, 0, enabled));
        EXPECT_EQ(it->Subtitle_list_check, (std::vector<bool>{1, 0, 1, 1}));
        EXPECT_EQ(it->Subtitle_index, 3);
        // Row 2 was ticked, so this click unticks it, and the double click then spreads the
        // unticked state to the rest.
        SubtitleRowClick(*it, 2);
        EXPECT_TRUE(SubtitleRowDblClick(*it, 2, enabled));
        EXPECT_EQ(it->Subtitle_list_check, (std::vector<bool>{0, 0, 0, 0}));
        EXPECT_EQ(it->Subtitle_index, -1);
    }
    {
        SCOPED_TRACE("audio in .avi: no effect");
        auto it = Tracks(3, true, {}, -1, ".avi", {1, 0, 0}, 0);
        AudioRowClick(*it, 1);
        EXPECT_FALSE(AudioRowDblClick(*it, 1, {}));
        EXPECT_EQ(it->Audio_list_check, (std::vector<bool>{0, 1, 0}));
    }
    {
        SCOPED_TRACE("audio in .mkv: all ticked, the first chosen");
        auto it = Tracks(3, true, {}, -1, ".mkv", {0, 0, 0}, -1);
        AudioRowClick(*it, 2);
        // An empty enabled array leaves no row out: all three get the tick. The choice moves from
        // row 2 to row 0, the first ticked.
        EXPECT_TRUE(AudioRowDblClick(*it, 2, {}));
        EXPECT_EQ(it->Audio_list_check, (std::vector<bool>{1, 1, 1}));
        EXPECT_EQ(it->Audio_index, 0);
    }
}

TEST(TaskListInput, AddedExternalFiles) {
    {
        SCOPED_TRACE("subtitle, drawn: the only tick");
        auto it = Tracks(2, false, {1, 0}, 0, ".mp4", {1, 0}, 0);
        AddExternalSubtitle(*it, "/home/ana/My \"subs\".srt");
        // The "* " prefix marks an external file. The path follows it unchanged, quotes included.
        EXPECT_EQ(it->Subtitle_list[2], "* /home/ana/My \"subs\".srt");
        EXPECT_EQ(it->Subtitle_list_check, (std::vector<bool>{0, 0, 1}));
        EXPECT_EQ(it->Subtitle_index, 2);
        // The language list stays shorter than the track list, so an external row's number must
        // not be used as an index into it.
        EXPECT_EQ(it->Subtitle_lan_list.Count(), 2); // no language entry
    }
    {
        SCOPED_TRACE("subtitle, streams: ticked, chosen only when none was");
        auto it = Tracks(2, true, {1, 0}, 0, ".mkv", {1, 0}, 0);
        AddExternalSubtitle(*it, "/a.srt");
        EXPECT_EQ(it->Subtitle_list_check, (std::vector<bool>{1, 0, 1}));
        EXPECT_EQ(it->Subtitle_index, 0);
        // Nothing is chosen in this item, so the new file, row 1 after the one existing track,
        // becomes the choice.
        auto none = Tracks(1, true, {0}, -1, ".mkv", {1}, 0);
        AddExternalSubtitle(*none, "/a.srt");
        EXPECT_EQ(none->Subtitle_index, 1);
    }
    {
        SCOPED_TRACE("audio into .mkv with two ticks: only the new file ticked");
        auto it = Tracks(2, true, {0, 0}, -1, ".mkv", {1, 1}, 0);
        // The .mkv would hold a third tick, yet both old ones are dropped, which moves the chosen
        // index from 0 to 2.
        AddExternalAudio(*it, "/music/song.flac");
        EXPECT_EQ(it->Audio_list[2], "* /music/song.flac");
        EXPECT_EQ(it->Audio_list_check, (std::vector<bool>{0, 0, 1}));
        EXPECT_EQ(it->Audio_index, 2);
        EXPECT_EQ(it->Audio_lan_list.Count(), 2);
    }
}

TEST(TaskListInput, PlayTipOnlyForAChosenStreamOfTheFile) {
    // The tip needs an index that points at an existing entry, and that entry must be neither of
    // the two menu captions nor an external file. Index 3 in a list of one counts as nothing
    // chosen.
    const struct {
        std::string entry;
        int index;
        bool tip;
    } cases[] = {{"subrip English,2", 0, true}, {"subrip English,2", -1, false}, {"Off", 0, false},
                 {"Add...", 0, false},          {"* /a.srt", 0, false},          {"subrip English,2", 3, false}};
    for (const auto& c : cases) {
        TDVDItem it;
        it.Subtitle_list.Add(c.entry);
        it.Subtitle_index = c.index;
        // The captions are passed in, so the rule compares with whatever texts the caller uses and
        // does not depend on a loaded language.
        EXPECT_EQ(PlayShowsSubtitleTip(it, "Off", "Add..."), c.tip) << c.entry << " " << c.index;
    }
}
