// The merge window's decisions without a window: OK's merged rows (members
// in bar order, live members only, bars of fewer than two left out with a
// warning, the frame size from the members, the summed sizes), the
// dissolving of earlier rows (members back, no longer parts), tiles of
// removed or unticked items dropped, deep copies of a layout, and the size
// texts.
#include "editing/core/MergeGroups.h"

#include "editing/core/Plays.h"
#include "platform/Bitmap.h"
#include "shell/model/MergeFrame.h"
#include "shell/model/MyType.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace editing;

namespace {

std::unique_ptr<plat::TBitmap> GroupPic(int w, int h) {
    return std::make_unique<plat::TBitmap>(w, h, plat::pf24bit);
}

TDVDItem& AddGroupItem(TDVDItemList& list, const std::string& name, int w, int h, const std::string& size) {
    auto it = std::make_unique<TDVDItem>();
    it->S_file = name;
    it->check = true;
    it->S_WIDTH = w;
    it->S_HEIGHT = h;
    it->FDuration = 10'000'000;
    it->Size_s = size;
    it->Size_t = size;
    TDVDItem& r = *it;
    list.Add(std::move(it));
    return r;
}

// A layout: a tile per name, the bars with their files in order.
struct TGroupLayout {
    plat::TBitmap surface{966, 468, plat::pf24bit};
    plays::TPlayEngine engine{&surface};
    void Tile(const std::string& name, int bar, int pos) {
        auto* t = static_cast<plays::TPlayer*>(
            engine.AddPlay(std::make_unique<plays::TPlayer>(GroupPic(74, 58), GroupPic(74, 58), 0, 0,
                                                            engine.Plays.Count(), name, 10'000'000),
                           false));
        t->bar_id = bar;
        t->bar_index = pos;
    }
    void Bar(int index, const std::string& name) {
        engine.AddPlay(
            std::make_unique<plays::TBar>(GroupPic(969, 62), GroupPic(969, 62), 8, 264 + 68 * index, index, name),
            true);
    }
};

} // namespace

TEST(MergeGroups, SizeTextsAndTheFrame) {
    EXPECT_DOUBLE_EQ(SizeTextToMB("700 MB"), 700);
    EXPECT_DOUBLE_EQ(SizeTextToMB("0.5 GB"), 512);
    EXPECT_DOUBLE_EQ(SizeTextToMB("512 KB"), 0.5);
    EXPECT_DOUBLE_EQ(SizeTextToMB("Unknown"), 0);
    EXPECT_DOUBLE_EQ(SizeTextToMB("3 clips"), 0);
    EXPECT_DOUBLE_EQ(SizeTextToMB("x MB"), 0);
    EXPECT_EQ(GroupSizeText(700 + 512), "1.2 GB");
    EXPECT_EQ(GroupSizeText(700), "700 MB");
    const shell::TMergeFrame f = shell::MergeFrameSize(1920, 1080, 720);
    EXPECT_EQ(f.Width, 1600);
    EXPECT_EQ(f.Height, 900);
    EXPECT_EQ(shell::MergeFrameSize(641, 361, 359).Width % 2, 0) << "even";
    EXPECT_EQ(shell::MergeFrameSize(0, 0, 100000).Width, 0) << "no member with a picture: no division by zero";
}

TEST(MergeGroups, OkMakesRowsOfLiveMembersInBarOrder) {
    TDVDItemList list;
    AddGroupItem(list, "/v/a.mp4", 1920, 1080, "700 MB");
    AddGroupItem(list, "/v/b.mp4", 1280, 720, "0.5 GB");
    AddGroupItem(list, "/v/c.mp4", 640, 360, "100 MB");
    AddGroupItem(list, "/v/d.mp4", 640, 360, "100 MB");
    TGroupLayout l;
    l.Bar(0, "Pack 1");
    l.Bar(1, "Pack 2");
    // Bar 0: c, a, b (in that order); bar 1: d alone.
    l.Tile("/v/a.mp4", 0, 1);
    l.Tile("/v/b.mp4", 0, 2);
    l.Tile("/v/c.mp4", 0, 0);
    l.Tile("/v/d.mp4", 1, 0);
    TFormat profile;
    profile.Format = ".mkv";
    profile.Width = profile.Height = -1;
    TMergeProfile p;
    p.Profile = &profile;
    p.Index = 3;
    p.NoneText = "Off";
    bool warn = false;
    std::vector<int> groups;
    const int row = BuildMergeGroups(l.engine, list, p, warn, groups);
    EXPECT_TRUE(warn) << "the one-clip bar";
    EXPECT_EQ(groups, std::vector<int>{0});
    ASSERT_EQ(list.Count(), 2) << "d and the merged row";
    ASSERT_EQ(row, 1);
    const TDVDItem& g = *list.Items(row);
    EXPECT_TRUE(g.Merge);
    EXPECT_EQ(g.S_file, "Pack 1");
    EXPECT_EQ(g.EXT, ".mkv");
    EXPECT_EQ(g.Index, 3);
    ASSERT_EQ(g.MergeItem.size(), 3u);
    EXPECT_EQ(g.MergeItem[0]->S_file, "/v/c.mp4");
    EXPECT_EQ(g.MergeItem[1]->S_file, "/v/a.mp4");
    EXPECT_EQ(g.MergeItem[2]->S_file, "/v/b.mp4");
    for (const auto& m : g.MergeItem) {
        EXPECT_TRUE(m->Merge_sub);
        EXPECT_EQ(m->Merge_index, 0);
    }
    EXPECT_EQ(g.FDuration, 30'000'000);
    EXPECT_EQ(g.length, "00:00:30");
    EXPECT_EQ(g.Size_s, "1.3 GB"); // 700 + 512 + 100 MB
    // Heights 1080 and 360: H = 720, width = 1920 x 720 / 1080 = 1280.
    EXPECT_EQ(g.Width, 1280);
    EXPECT_EQ(g.Height, 720);

    // A second OK dissolves the row first: the members come back as plain
    // items (no longer parts) and are grouped again from the layout.
    const int again = BuildMergeGroups(l.engine, list, p, warn, groups);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Items(again)->MergeItem.size(), 3u);
    // Dissolving alone (an empty layout): every member is a plain item again.
    TGroupLayout empty;
    BuildMergeGroups(empty.engine, list, p, warn, groups);
    ASSERT_EQ(list.Count(), 4);
    for (int i = 0; i < list.Count(); ++i) {
        EXPECT_FALSE(list.Items(i)->Merge);
        EXPECT_FALSE(list.Items(i)->Merge_sub) << list.Items(i)->S_file;
    }
}

TEST(MergeGroups, StaleTilesAreDroppedAndNoEmptyGroupIsMade) {
    TDVDItemList list;
    AddGroupItem(list, "/v/a.mp4", 640, 360, "1 MB");
    AddGroupItem(list, "/v/b.mp4", 640, 360, "1 MB");
    TDVDItem& c = AddGroupItem(list, "/v/c.mp4", 640, 360, "1 MB");
    TGroupLayout l;
    l.Bar(0, "Pack 1");
    l.Tile("/v/a.mp4", 0, 0);
    l.Tile("/v/gone.mp4", 0, 1);
    l.Tile("/v/c.mp4", 0, 2);
    l.Tile("/v/b.mp4", -1, -1);
    c.check = false; // unticked: no longer offered
    // OK with stale tiles: only a is live on the bar, so no row.
    TMergeProfile p;
    bool warn = false;
    std::vector<int> groups;
    EXPECT_EQ(BuildMergeGroups(l.engine, list, p, warn, groups), -1);
    EXPECT_TRUE(warn);
    EXPECT_EQ(list.Count(), 3);
    // The activation's clean-up: the bar keeps a alone, renumbered.
    EXPECT_TRUE(DropStaleTiles(l.engine, list));
    const std::vector<plays::TBar*> bars = BarsInOrder(l.engine);
    ASSERT_EQ(bars.size(), 1u);
    EXPECT_EQ(bars[0]->count, 1);
    EXPECT_EQ(bars[0]->time, 10'000'000);
    int tiles = 0;
    for (int i = 0; i < l.engine.Plays.Count(); ++i)
        if (auto* t = dynamic_cast<plays::TPlayer*>(l.engine.Plays.Get(i))) {
            ++tiles;
            EXPECT_TRUE(t->name == "/v/a.mp4" || t->name == "/v/b.mp4") << t->name;
            if (t->name == "/v/a.mp4") EXPECT_EQ(t->bar_index, 0);
        }
    EXPECT_EQ(tiles, 2);
    EXPECT_FALSE(DropStaleTiles(l.engine, list)) << "nothing more to drop";
}

TEST(MergeGroups, CopyPlayerCopiesDeeply) {
    TGroupLayout l;
    l.Bar(0, "Pack 1");
    l.Tile("/v/a.mp4", 0, 0);
    l.Tile("/v/b.mp4", -1, -1);
    plays::TBar* bar = BarsInOrder(l.engine)[0];
    bar->count = 1;
    bar->time = 5;
    bar->px = -1;
    plat::TBitmap s2(966, 468, plat::pf24bit);
    plays::TPlayEngine copy(&s2);
    CopyPlayer(l.engine, copy);
    ASSERT_EQ(copy.Plays.Count(), 3);
    const plays::TBar* cb = BarsInOrder(copy)[0];
    EXPECT_NE(cb, bar);
    EXPECT_EQ(cb->name, "Pack 1");
    EXPECT_EQ(cb->count, 1);
    EXPECT_EQ(cb->time, 5);
    EXPECT_EQ(cb->px, -1);
    EXPECT_NE(cb->bmp.get(), bar->bmp.get()) << "pictures are copies";
    // Changing the copy leaves the source alone.
    copy.Clear();
    EXPECT_EQ(l.engine.Plays.Count(), 3);
}

// The merged row's figures: a member cut into clips adds its clips' length
// (and one cut its cut), a member without a picture has no say in the
// frame, small members are never "0 MB", and the row's rates are "as its
// parts" (-1) whatever rates the profile fixes.
TEST(MergeGroups, TheRowShowsClippedLengthsThePictureMembersFrameAndNoFixedRates) {
    TDVDItemList list;
    TDVDItem& clipped = AddGroupItem(list, "/v/a.mp4", 640, 360, "300 KB");
    clipped.FDuration = 30'000'000;
    clipped.ClipList.Add("0,3000000");
    clipped.ClipList.Add("10000000,12000000");
    TDVDItem& sound = AddGroupItem(list, "/v/b.m4a", 0, 0, "200 KB");
    sound.FDuration = 3'000'000;
    TDVDItem& cut = AddGroupItem(list, "/v/c.mp4", 1280, 720, "400 KB");
    cut.FDuration = 20'000'000;
    cut.StartTime = 1'000'000;
    cut.EndTime = 5'000'000;
    EXPECT_EQ(MergeMemberLength(clipped), 5'000'000);
    EXPECT_EQ(MergeMemberLength(sound), 3'000'000);
    EXPECT_EQ(MergeMemberLength(cut), 4'000'000);
    TGroupLayout l;
    l.Bar(0, "Pack 1");
    l.Tile("/v/a.mp4", 0, 0);
    l.Tile("/v/b.m4a", 0, 1);
    l.Tile("/v/c.mp4", 0, 2);
    TFormat profile;
    profile.Format = ".mp4";
    profile.Width = profile.Height = -1;
    profile.Video_Bitrate = 2000;
    profile.Audio_Bitrate = 128;
    profile.Sample_Rate = 44100;
    profile.Frame_Rate = 25;
    TMergeProfile p;
    p.Profile = &profile;
    bool warn = false;
    std::vector<int> groups;
    const int row = BuildMergeGroups(l.engine, list, p, warn, groups);
    ASSERT_GE(row, 0);
    const TDVDItem& g = *list.Items(row);
    EXPECT_EQ(g.FDuration, 12'000'000) << "5 s of clips, 3 s of sound, a 4 s cut";
    EXPECT_EQ(g.EndTime, 12'000'000);
    EXPECT_EQ(g.length, "00:00:12");
    EXPECT_EQ(g.Size_s, "900 KB");
    // Heights 720 and 360 (not the sound's 0): H = 540, W = 1280 x 540 / 720.
    EXPECT_EQ(g.Width, 960);
    EXPECT_EQ(g.Height, 540);
    EXPECT_EQ(g.Video_Bitrate, -1);
    EXPECT_EQ(g.Audio_Bitrate, -1);
    EXPECT_EQ(g.Sample_Rate, -1);
    EXPECT_EQ(g.Frame_Rate, -1.0);
    EXPECT_EQ(GroupSizeText(0.5), "512 KB");
}

// Members of odd sizes: the pack's frame is the joined output's
// (program_ProgramMergeWindowXvfbTest joins these sizes and reads 242 x 136
// back): H = round((180 + 91) / 2) = 136 (the half to even), W = round(320 x
// 136 / 180) = 242.
TEST(MergeGroups, OddMemberSizesGiveTheJoinedOutputsFrame) {
    TDVDItemList list;
    AddGroupItem(list, "/v/red.mp4", 161, 91, "100 KB");
    AddGroupItem(list, "/v/green.mp4", 320, 180, "100 KB");
    AddGroupItem(list, "/v/blue.mp4", 240, 180, "100 KB");
    TGroupLayout l;
    l.Bar(0, "Pack 1");
    l.Tile("/v/blue.mp4", 0, 0);
    l.Tile("/v/red.mp4", 0, 1);
    l.Tile("/v/green.mp4", 0, 2);
    TFormat profile;
    profile.Format = ".mp4";
    profile.Width = profile.Height = -1;
    TMergeProfile p;
    p.Profile = &profile;
    bool warn = false;
    std::vector<int> groups;
    const int row = BuildMergeGroups(l.engine, list, p, warn, groups);
    ASSERT_GE(row, 0);
    const TDVDItem& g = *list.Items(row);
    EXPECT_EQ(g.S_WIDTH, 242);
    EXPECT_EQ(g.S_HEIGHT, 136);
    EXPECT_EQ(g.Width, 242);
    EXPECT_EQ(g.Height, 136);
}

// The merged row's sound and subtitle columns say what the join writes: the
// parts' sound joined into one track (the first member with sound shows its
// chosen track), no subtitles. Members without sound, or with their sound
// turned off, have no say; with no member with sound the row says "Off".
TEST(MergeGroups, TheRowShowsTheSoundTheJoinWrites) {
    struct TMember {
        std::vector<std::string> Tracks; // the member's sound tracks
        int Chosen;                      // its Audio_index
    };
    const struct {
        const char* Name;
        std::vector<TMember> Members;
        std::string Audio; // the row's audio text, "" for "Off"
        std::string Language;
    } cases[] = {
        {"all with sound", {{{"1: aac", "2: ac3"}, 1}, {{"1: mp3"}, 0}}, "2: ac3", "por"},
        {"none with sound", {{{}, -1}, {{}, -1}}, "", ""},
        {"a silent first member", {{{}, -1}, {{"1: mp3"}, 0}}, "1: mp3", "eng"},
        {"sound turned off first", {{{"1: aac"}, -1}, {{}, -1}, {{"1: opus"}, 0}}, "1: opus", "eng"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TDVDItemList list;
        TGroupLayout l;
        l.Bar(0, "Pack 1");
        for (size_t k = 0; k < c.Members.size(); ++k) {
            const std::string name = "/v/" + std::to_string(k) + ".mp4";
            TDVDItem& it = AddGroupItem(list, name, 320, 180, "100 KB");
            for (size_t t = 0; t < c.Members[k].Tracks.size(); ++t) {
                it.Audio_list.Add(c.Members[k].Tracks[t]);
                it.Audio_lan_list.Add(t == 1 ? "por" : "eng");
                it.Audio_list_check.push_back(int(t) == c.Members[k].Chosen);
                it.AudioStreamCount++;
            }
            it.Audio_index = c.Members[k].Chosen;
            it.Subtitle_list.Add("1: subrip");
            it.Subtitle_lan_list.Add("eng");
            it.Subtitle_list_check = {true};
            it.Subtitle_index = 0;
            l.Tile(name, 0, int(k));
        }
        TFormat profile;
        profile.Format = ".mkv";
        profile.Width = profile.Height = -1;
        TMergeProfile p;
        p.Profile = &profile;
        p.NoneText = "Off";
        bool warn = false;
        std::vector<int> groups;
        const int row = BuildMergeGroups(l.engine, list, p, warn, groups);
        ASSERT_GE(row, 0);
        const TDVDItem& g = *list.Items(row);
        ASSERT_EQ(g.Audio_list.Count(), 1);
        ASSERT_EQ(g.Audio_lan_list.Count(), 1);
        ASSERT_EQ(g.Audio_list_check.size(), 1u);
        if (c.Audio.empty()) {
            EXPECT_EQ(g.Audio_list[0], "Off");
            EXPECT_EQ(g.Audio_index, -1);
            EXPECT_FALSE(g.Audio_list_check[0]);
        } else {
            EXPECT_EQ(g.Audio_list[0], c.Audio);
            EXPECT_EQ(g.Audio_lan_list[0], c.Language);
            EXPECT_EQ(g.Audio_index, 0);
            EXPECT_TRUE(g.Audio_list_check[0]);
        }
        // The join writes no subtitles, whatever the members carry.
        ASSERT_EQ(g.Subtitle_list.Count(), 1);
        EXPECT_EQ(g.Subtitle_list[0], "Off");
        EXPECT_EQ(g.Subtitle_index, -1);
    }
}
