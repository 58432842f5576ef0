#include "shell/model/MyType.h"

#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/qt/Graphics.h"

#include <gtest/gtest.h>

// The editing tools' watermark stands in here as a type that counts its
// frees; the records own watermarks without knowing their type.
namespace editing {
class TWatermark {
public:
    explicit TWatermark(int& freed) : freed_(freed) {}
    ~TWatermark() { ++freed_; }

private:
    // The counter must outlive every record that holds a mark. The tests declare it before their
    // list, so the list is destroyed first.
    int& freed_;
};
} // namespace editing
using editing::TWatermark;

namespace {

// An added file with everything a record can own: stream lists, a thumbnail,
// clip pictures, cues and watermarks.
std::unique_ptr<TDVDItem> FullItem(const std::string& name, int& freedMarks, int marks = 1) {
    auto item = std::make_unique<TDVDItem>();
    item->S_file = "/v/" + name + ".mkv";
    item->outname = name;
    item->FDuration = 5000000;
    // FDuration has to be set by now, because InitAddedFileItem takes EndTime from it.
    InitAddedFileItem(*item);
    // Each stream gets one entry in all three of its lists; StreamListsConsistent fails when their
    // lengths differ.
    item->Audio_list.Add("English aac,1");
    item->Audio_lan_list.Add("eng");
    item->Audio_list_check.push_back(true);
    item->Subtitle_list.Add("subrip English,2");
    item->Subtitle_lan_list.Add("eng");
    item->Subtitle_list_check.push_back(false);
    item->ico = std::make_unique<plat::TBitmap>(170, 112, plat::pf24bit);
    item->ClipList.Add("0,1000000");
    item->ClipList.Add("2000000,3000000");
    item->ClipBmp.push_back(std::make_unique<plat::TBitmap>(8, 8, plat::pf24bit));
    item->ClipBmp.push_back(std::make_unique<plat::TBitmap>(8, 8, plat::pf24bit));
    for (int i = 0; i < 3; ++i) {
        auto cue = std::make_unique<TMySub>();
        cue->Text = "cue " + std::to_string(i);
        item->SubText.push_back(std::move(cue));
    }
    for (int i = 0; i < marks; ++i)
        item->WaterMarkList.push_back(MakeOwned<TWatermark>(freedMarks));
    return item;
}

std::vector<std::string> Names(const TDVDItemList& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.Count(); ++i)
        out.push_back(list[i]->outname);
    return out;
}

TEST(TDVDItemListTest, RemovingAndClearingFreeEverythingARecordOwns) {
    int freed = 0;
    TDVDItemList list;
    list.Add(FullItem("a", freed, 2));
    // A merged row of two parts, each with its own picture and watermark.
    auto row = std::make_unique<TDVDItem>();
    row->Merge = true;
    row->outname = "group";
    row->Merge_index = 0;
    row->WaterMarkList.push_back(MakeOwned<TWatermark>(freed));
    list.Add(FullItem("b", freed));
    list.Add(FullItem("c", freed));
    // Indexes 1 and 2 are "b" and "c". Both leave the list, so the row added next lands right
    // after "a".
    list.MoveIntoMergedRow(*row, {1, 2});
    list.Add(std::move(row));
    ASSERT_EQ(Names(list), (std::vector<std::string>{"a", "group"}));
    EXPECT_TRUE(StreamListsConsistent(*list[0]));

    list.Delete(list.Count() - 1); // the merged row: itself and both parts
    // One mark of the row itself plus one for each of "b" and "c" makes 3.
    EXPECT_EQ(freed, 3);
    ASSERT_EQ(list.Count(), 1);
    list.Delete(0); // the last record
    EXPECT_TRUE(list.Empty());
    // "a" was made with two marks, so 3 becomes 5.
    EXPECT_EQ(freed, 5);

    list.Add(FullItem("d", freed));
    list.Add(FullItem("e", freed));
    list.Clear();
    EXPECT_TRUE(list.Empty());
    EXPECT_EQ(freed, 7);
    EXPECT_THROW(list.Delete(0), plat::Exception);
}

TEST(TDVDItemListTest, DissolvingAMergedRowReturnsItsPartsToTheEnd) {
    int freed = 0;
    struct Case {
        std::vector<std::string> before; // "M" is the merged row of parts B, C
        int row;
        std::vector<std::string> after;
    } cases[] = {
        {{"A", "M", "D"}, 1, {"A", "D", "B", "C"}},
        {{"M"}, 0, {"B", "C"}},
        {{"A", "D", "M"}, 2, {"A", "D", "B", "C"}},
    };
    for (const Case& c : cases) {
        TDVDItemList list;
        for (const std::string& n : c.before) {
            if (n != "M") {
                list.Add(FullItem(n, freed));
                continue;
            }
            auto row = std::make_unique<TDVDItem>();
            row->Merge = true;
            row->outname = "M";
            row->Merge_index = 4;
            row->WaterMarkList.push_back(MakeOwned<TWatermark>(freed));
            for (const char* part : {"B", "C"}) {
                auto p = FullItem(part, freed);
                // Set to finished values so that the reset done by dissolving can be seen below.
                p->Progress = 100;
                p->done = true;
                list.Add(std::move(p));
            }
            // The parts were just added at the end, so they are the last two. For {"A", "M", "D"}
            // the list is A, B, C here and the indexes are 1 and 2; "D" comes only after the row.
            list.MoveIntoMergedRow(*row, {list.Count() - 2, list.Count() - 1});
            EXPECT_EQ(row->MergeItem[0]->Merge_index, 4);
            EXPECT_TRUE(row->MergeItem[1]->Merge_sub);
            list.Add(std::move(row));
        }
        // The counter runs on through all cases, since each case's list frees its records when it
        // goes out of scope. Only the difference counts.
        const int freedBefore = freed;
        ASSERT_TRUE(list.DissolveMergedRow(c.row));
        EXPECT_EQ(freed, freedBefore + 1) << "the row's own watermark";
        EXPECT_EQ(Names(list), c.after);
        for (int i = 0; i < list.Count(); ++i) {
            EXPECT_EQ(list[i]->Progress, 0);
            EXPECT_FALSE(list[i]->done);
            EXPECT_FALSE(list[i]->Merge);
        }
        EXPECT_FALSE(list.DissolveMergedRow(0)); // not a merged row
    }
}

TEST(TDVDItemListTest, RefusedMergeGroupsMoveNothing) {
    int freed = 0;
    TDVDItemList list;
    list.Add(FullItem("a", freed));
    list.Add(FullItem("b", freed));
    TDVDItem row;
    // The first group names a record twice, the second an index past the end. Both must be refused
    // before anything moves, or a record would be lost halfway.
    EXPECT_THROW(list.MoveIntoMergedRow(row, {0, 0}), plat::Exception);
    EXPECT_THROW(list.MoveIntoMergedRow(row, {0, 2}), plat::Exception);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_TRUE(row.MergeItem.empty());
    list.MoveIntoMergedRow(row, {1, 0}); // merge order as given
    EXPECT_EQ(row.MergeItem[0]->outname, "b");
    EXPECT_EQ(row.MergeItem[1]->outname, "a");
    EXPECT_TRUE(list.Empty());
}

TEST(TDVDItemTest, ProfileAndCreationValues) {
    TFormat f;
    f.Format = ".mp4";
    f.Name = "MP4 H.264";
    f.Width = -1;
    f.Video_Bitrate = 2000000;
    f.Frame_Rate = 29.97;
    f.VideoEncoder = "libx264";
    TDVDItem item;
    item.FDuration = 42;
    CopyProfileToItem(f, item);
    InitAddedFileItem(item);
    EXPECT_EQ(item.EXT, ".mp4");
    EXPECT_EQ(item.PROFILE, "MP4 H.264");
    EXPECT_EQ(item.Width, -1);
    EXPECT_EQ(item.Video_Bitrate, 2000000);
    EXPECT_DOUBLE_EQ(item.Frame_Rate, 29.97);
    EXPECT_EQ(item.VideoEncoder, "libx264");
    EXPECT_TRUE(item.check);
    EXPECT_EQ(item.State, "Ready");
    EXPECT_EQ(item.Audio_Volume, -1);
    EXPECT_EQ(item.Subtitle_index, -1);
    EXPECT_EQ(item.EndTime, 42);
    EXPECT_EQ(item._converter, "0");
    EXPECT_EQ(item.Angle, 0); // no video stream: no rotation
    // The language and check lists stay empty, so the lengths are now 1, 0 and 0.
    item.Audio_list.Add("x");
    EXPECT_FALSE(StreamListsConsistent(item));
}

} // namespace

// A cue's font and a style's font are the layer's font record: code without
// widgets fills them, the window layer draws with them as they are.
TEST(MyTypeTest, CueFontsAreTheLayersFontRecord) {
    plat::TFont bold;
    bold.Name = "Arial";
    bold.Height = -24;
    bold.SetBold(true);
    bold.Style |= plat::fsItalic;
    bold.Color = plat::RGBColor(255, 255, 0);
    TMySubStyle style{"Default", bold, 2};
    TMySub cue;
    cue.Style = style.name;
    cue.Font = style.Style;
    EXPECT_EQ(cue.Font.Name, "Arial");
    EXPECT_TRUE(cue.Font.Bold());

    ui::TFont shown = cue.Font;
    // Compares only the plain part of the window layer's font, to show that the conversion loses
    // nothing.
    EXPECT_EQ(static_cast<const plat::TFont&>(shown), bold);
    QFont q = shown.ToQFont();
    EXPECT_TRUE(q.bold());
    EXPECT_TRUE(q.italic());
    EXPECT_EQ(ui::ColorToRGB(shown.Color), plat::RGBColor(255, 255, 0));
    plat::TFont back = shown;
    EXPECT_EQ(back, bold);
    EXPECT_EQ(plat::TFont().Color, ui::clWindowText);
}
