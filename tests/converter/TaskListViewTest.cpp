// The task list's rows and painting: the scroll range at three and four
// rows, the rows in view when scrolled, the row steps (rectangles, texts,
// frames) for a table of items, the drawn frames with flat-colour artwork
// (one colour per frame, so the pixel at an icon's centre tells which frame
// was drawn), the empty list's drop box pixels idle and under the mouse,
// and the masked blend of the play symbol.
#include "converter/TaskListView.h"

#include "converter/core/TaskRows.h"
#include "platform/Bitmap.h"
#include "shell/model/MyType.h"
#include "tests/platform_qt/QtTestEnv.h"
#include "tests/support/FFTestEnv.h"

#include <gtest/gtest.h>

#include <QImage>

using namespace converter;

namespace {

std::unique_ptr<TDVDItem> TaskItem() {
    auto it = std::make_unique<TDVDItem>();
    it->S_file = "/home/ana/Videos/holiday.mkv";
    it->outname = "holiday";
    it->EXT = ".mp4";
    it->S_EXT = "MKV";
    it->length = "00:01:02.345";
    it->EndTime = 62345000;
    it->S_WIDTH = 1280;
    it->S_HEIGHT = 720;
    it->Width = -1;
    it->Height = -1;
    it->Size_s = "12.5 MB";
    it->Size_t = "10 MB";
    it->_converter = "0";
    it->Subtitle_index = -1;
    it->Audio_index = 0;
    it->Audio_list.Add("English aac (LC), 48000 Hz, stereo,1");
    it->Audio_list_check = {true};
    it->Audio_lan_list.Add("eng");
    it->Subtitle_list.Add("subrip French,2");
    it->Subtitle_list_check = {false};
    it->Subtitle_lan_list.Add("fre");
    it->Sub_type = true;
    it->ico = std::make_unique<plat::TBitmap>(170, 112, plat::pf24bit);
    return it;
}

const TRowOp* FindText(const std::vector<TRowOp>& ops, int left, int top) {
    for (const TRowOp& op : ops)
        if (op.Kind == TRowOp::okText && op.Rect.Left == left && op.Rect.Top == top) return &op;
    return nullptr;
}
const TRowOp* FindFrame(const std::vector<TRowOp>& ops, const std::string& picture, int left = -1) {
    for (const TRowOp& op : ops)
        if (op.Kind == TRowOp::okPicture && op.Picture == picture && (left < 0 || op.Rect.Left == left)) return &op;
    return nullptr;
}

int Width7(const std::string& t) {
    return int(t.size()) * 7;
}

// A strip of n frames of fw x fh, frame k filled with colour k.
QImage FlatStrip(int n, int fw, int fh, const std::vector<QRgb>& colours) {
    QImage img(n * fw, fh, QImage::Format_RGB32);
    for (int k = 0; k < n; ++k)
        for (int y = 0; y < fh; ++y)
            for (int x = 0; x < fw; ++x)
                img.setPixel(k * fw + x, y, colours[size_t(k)]);
    return img;
}

} // namespace

TEST(TaskRows, ScrollRangeAtThreeAndFourRows) {
    const TScrollRange three = ListScrollRange(3), four = ListScrollRange(4), none = ListScrollRange(0);
    EXPECT_FALSE(three.Scrolls);
    EXPECT_EQ(three.MaxHeight, 515);
    EXPECT_EQ(three.ShowHeight, 515);
    EXPECT_TRUE(four.Scrolls);
    EXPECT_EQ(four.MaxHeight, 4 * 152 + 1);
    EXPECT_FALSE(none.Scrolls);
    // Rows in view: Position 76 puts the first row at -75; at most seven,
    // never past the last item (a list shortened without a repaint).
    const TRowsInView v = RowsInView(10, 76);
    EXPECT_EQ(v.First, 0);
    EXPECT_EQ(v.Top, -75);
    EXPECT_EQ(v.Count, 7);
    const TRowsInView w = RowsInView(4, 152 * 3 + 10);
    EXPECT_EQ(w.First, 3);
    EXPECT_EQ(w.Top, -9);
    EXPECT_EQ(w.Count, 1);
    EXPECT_EQ(RowsInView(2, 152 * 5).Count, 0);
}

TEST(TaskRows, RowStepsForATableOfItems) {
    TRowTexts texts;
    TRowHover hover;
    {
        auto it = TaskItem();
        const auto ops = LayoutRow(*it, 0, TRowState{}, hover, texts, Width7);
        EXPECT_EQ(ops.front().Picture, "list_1");
        const TRowOp* src = FindText(ops, 211, 11);
        ASSERT_TRUE(src);
        EXPECT_EQ(src->Text, "Source: holiday.mkv");
        EXPECT_TRUE(src->Ellipsis);
        EXPECT_EQ((src->Rect), (TRowRect{211, 11, 493, 30}));
        const TRowOp* out = FindText(ops, 605, 11);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->Text, "Output: holiday.mp4");
        EXPECT_EQ(out->Colour, kRowTextColour);
        EXPECT_EQ(it->output_name_width, Width7("Output: holiday.mp4"));
        EXPECT_EQ(FindText(ops, 392, 48)->Text, "00:01:02");
        EXPECT_EQ(FindText(ops, 634, 48)->Text, "MP4");
        EXPECT_EQ(FindText(ops, 787, 48)->Text, "00:01:02");
        EXPECT_EQ(FindText(ops, 392, 80)->Text, "1280 x 720");
        EXPECT_EQ(FindText(ops, 787, 80)->Text, "1280 x 720");
        EXPECT_FALSE(FindText(ops, 495, 50)); // no progress
        EXPECT_EQ(FindText(ops, 51, 125)->Text, "Off");
        EXPECT_EQ(FindText(ops, 306, 125)->Text, "English aac (LC), 48000 Hz, stereo,1");
        const TRowOp* rename = FindFrame(ops, "Image_rename");
        ASSERT_TRUE(rename);
        EXPECT_EQ(rename->Rect.Left, std::min(Width7("Output: holiday.mp4") + 620, 868));
        EXPECT_EQ(FindFrame(ops, "Image_close")->Rect, (TRowRect{911, 7, 925, 21}));
        EXPECT_EQ(FindFrame(ops, "Image_soft_sub")->FrameLeft, 0);
    }
    {
        // Three clips, a crop, progress 37.5 %, the chosen subtitle, current.
        auto it = TaskItem();
        for (int i = 0; i < 3; ++i)
            it->ClipList.Add("clip");
        it->Crop = true;
        it->left = 10;
        it->right = 650;
        it->top = 20;
        it->bottom = 380;
        it->Progress = 37;
        it->_converter = "5";
        it->Subtitle_index = 0;
        it->Sub_type = false;
        TRowState st;
        st.Current = true;
        const auto ops = LayoutRow(*it, 2, st, hover, texts, Width7);
        EXPECT_EQ(ops.front().Picture, "list_2");
        const TRowOp* out = FindText(ops, 605, 11);
        EXPECT_EQ(out->Text, "Output: 3clips");
        EXPECT_EQ(out->Colour, kClipsTextColour);
        EXPECT_FALSE(FindFrame(ops, "Image_rename"));
        EXPECT_EQ(FindText(ops, 787, 48)->Text, "Unknown");
        EXPECT_EQ(FindText(ops, 787, 80)->Text, "640 x 360");
        EXPECT_EQ(FindText(ops, 495, 50)->Text, "37.5%");
        EXPECT_EQ(FindText(ops, 495, 50)->Colour, kProgressTextColour);
        EXPECT_EQ(FindText(ops, 51, 125)->Text, "1-French");
        EXPECT_TRUE(FindFrame(ops, "Image_hard_sub"));
        bool bar = false;
        for (const TRowOp& op : ops)
            if (op.Kind == TRowOp::okProgress) {
                bar = true;
                EXPECT_EQ(op.Rect, (TRowRect{170, 0, 170 + 283, 113})); // round(0.37 x 765)
                // Under the texts: drawn right after the background.
                EXPECT_EQ(&op, &ops[1]);
            }
        EXPECT_TRUE(bar);
    }
    {
        // Done; an explicit size; no tracks; hover and edits on the tools.
        auto it = TaskItem();
        it->Progress = 100;
        it->_converter = "7";
        it->Width = 640;
        it->Height = 360;
        it->Audio_list.Clear();
        it->Subtitle_list.Clear();
        it->Clip = true;
        it->Crop = true;
        it->hflip = true;
        TRowHover h;
        h.Crop = 4;
        h.Play = 4;
        const auto ops = LayoutRow(*it, 4, TRowState{}, h, texts, Width7);
        EXPECT_EQ(FindText(ops, 495, 50)->Text, "Completed");
        EXPECT_EQ(FindText(ops, 787, 80)->Text, "640 x 360");
        EXPECT_EQ(FindText(ops, 51, 125)->Text, "None");
        EXPECT_EQ(FindText(ops, 306, 125)->Text, "None");
        EXPECT_EQ(FindFrame(ops, "Image_soft_sub")->FrameLeft, 87);
        EXPECT_EQ(FindFrame(ops, "Image_clip")->FrameLeft, 56);
        EXPECT_EQ(FindFrame(ops, "Image_rot")->FrameLeft, 56);
        EXPECT_EQ(FindFrame(ops, "Image_crop")->FrameLeft, 28); // hover before the edit
        EXPECT_EQ(FindFrame(ops, "Image_eff")->FrameLeft, 0);
        EXPECT_EQ(FindFrame(ops, "Image_info")->Rect, (TRowRect{505, 117, 533, 144}));
        bool play = false;
        for (const TRowOp& op : ops)
            play = play || op.Kind == TRowOp::okPlay;
        EXPECT_TRUE(play);
        // During a run every tool is disabled.
        TRowState run;
        run.Running = true;
        for (const char* tool :
             {"Image_info", "Image_clip", "Image_rot", "Image_crop", "Image_eff", "Image_water", "Image_meta"})
            EXPECT_EQ(FindFrame(LayoutRow(*it, 4, run, h, texts, Width7), tool)->FrameLeft, 84) << tool;
    }
}

// The row's output size is what the output will be: the crop rounded down
// to even, a chosen size keeping the picture's shape, the quarter turn.
TEST(TaskRows, OutputSizeIsTheOutputs) {
    struct TCase {
        const char* Name;
        int SW, SH, W, H, Turn;
        bool Crop;
        const char* Ext;
        const char* Shown;
    } cases[] = {
        {"as the source", 1280, 720, -1, -1, 0, false, ".mp4", "1280 x 720"},
        {"turned", 640, 360, -1, -1, 90, false, ".mp4", "360 x 640"},
        {"chosen size, turned", 1280, 720, 640, 360, -90, false, ".mp4", "360 x 640"},
        {"portrait into 640 x 360", 202, 360, 640, 360, 0, false, ".mp4", "202 x 360"},
        {"portrait stretched by the format", 202, 360, 640, 360, 0, false, ".mpg", "640 x 360"},
        {"odd crop", 640, 360, -1, -1, 0, true, ".mp4", "316 x 222"},
        {"odd crop turned", 640, 360, -1, -1, 90, true, ".mp4", "222 x 316"},
    };
    TRowTexts texts;
    TRowHover hover;
    for (const TCase& c : cases) {
        auto it = TaskItem();
        it->S_WIDTH = c.SW, it->S_HEIGHT = c.SH, it->Width = c.W, it->Height = c.H, it->cw90 = c.Turn;
        it->EXT = c.Ext;
        it->Crop = c.Crop;
        it->left = 100, it->right = 417, it->top = 50, it->bottom = 273; // 317 x 223
        const auto ops = LayoutRow(*it, 0, TRowState{}, hover, texts, Width7);
        EXPECT_EQ(FindText(ops, 787, 80)->Text, c.Shown) << c.Name;
    }
}

// A row of sound alone: the rotate, crop, effects and watermark tools are
// drawn disabled (hovered or not); the others stay.
TEST(TaskRows, PictureToolsAreDisabledOnASoundRow) {
    TRowTexts texts;
    auto it = TaskItem();
    it->S_WIDTH = 0, it->S_HEIGHT = 0, it->VideoStreamCount = 0;
    for (int hovered : {-1, 0}) {
        TRowHover h;
        h.Rotate = h.Crop = h.Effect = h.Water = h.Meta = hovered;
        const auto ops = LayoutRow(*it, 0, TRowState{}, h, texts, Width7);
        for (const char* tool : {"Image_rot", "Image_crop", "Image_eff", "Image_water"})
            EXPECT_EQ(FindFrame(ops, tool)->FrameLeft, 84) << tool;
        EXPECT_EQ(FindFrame(ops, "Image_meta")->FrameLeft, hovered == 0 ? 28 : 0);
        EXPECT_EQ(FindFrame(ops, "Image_info")->FrameLeft, 0);
    }
}

TEST(TaskRows, MaskBlendTable) {
    struct {
        uint32_t mask, picture, dest;
        int opacity;
        uint32_t out;
    } rows[] = {
        {0x000000, 0xFFFFFF, 0x404040, 130, 0x404040}, // black mask: skipped
        {0x808080, 0xFFFFFF, 0x000000, 100, 0x808080}, // grey at 100: half
        {0xFFFFFF, 0x000000, 0xFFFFFF, 130, 0x000000}, // w = 1.3: clamped at 0, not wrapped
        {0xFFFFFF, 0xFFFFFF, 0x000000, 130, 0xFFFFFF}, // clamped at 255
        {0x202020, 0xFFFFFF, 0x101010, 50, 0x101010},  // below the level: weight 0
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.mask);
        plat::TBitmap pic(2, 1, plat::pf24bit), mask(2, 1, plat::pf24bit), dest(3, 2, plat::pf24bit);
        for (int x = 0; x < 2; ++x) {
            pic.SetPixel(x, 0, r.picture);
            mask.SetPixel(x, 0, r.mask);
        }
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                dest.SetPixel(x, y, r.dest);
        MaskBlendPicture(pic, mask, dest, 2, 1, r.opacity); // one pixel falls outside
        EXPECT_EQ(dest.GetPixel(2, 1), r.out);
        EXPECT_EQ(dest.GetPixel(1, 1), r.dest);
        EXPECT_EQ(dest.GetPixel(2, 0), r.dest);
    }
}

struct TaskListPainting : testing::Test, qttest::TWithApp {
    static void SetUpTestSuite() { ASSERT_TRUE(testsupport::LoadFFmpeg()); }
};

// Flat-colour artwork: the painted frame at each icon's centre, rows at their
// places (the second row 152 lower, clipped at the bottom).
TEST_F(TaskListPainting, FramesAndRowsLandAtTheirPlaces) {
    TTaskListView view;
    const std::vector<QRgb> four = {qRgb(10, 0, 0), qRgb(20, 0, 0), qRgb(30, 0, 0), qRgb(40, 0, 0)};
    for (const char* tool :
         {"Image_info", "Image_clip", "Image_rot", "Image_crop", "Image_eff", "Image_water", "Image_meta"})
        view.SetPicture(tool, FlatStrip(4, 28, 28, four));
    view.SetPicture("list_1", FlatStrip(1, 935, 152, {qRgb(0, 50, 0)}));
    view.SetPicture("list_2", FlatStrip(1, 935, 152, {qRgb(0, 90, 0)}));
    view.SetPicture("Image_close", FlatStrip(2, 15, 15, {qRgb(0, 0, 60), qRgb(0, 0, 61)}));
    TDVDItemList items;
    for (int i = 0; i < 4; ++i) {
        auto it = TaskItem();
        it->Clip = i == 1;
        it->VideoEncoder = "libx265"; // never a copy: no badge
        it->S_file += std::to_string(i);
        items.Add(std::move(it));
    }
    QImage ground(kListWidth, kListHeight, QImage::Format_BGR888);
    ground.fill(ui::ToQColor(kListColour));
    QImage out;
    TTaskListView::TPaint what;
    what.Items = &items;
    what.Current = 1;
    TTaskListView::TResult r = view.Paint(ground, out, what);
    EXPECT_TRUE(r.Range.Scrolls);
    EXPECT_EQ(r.Range.MaxHeight, 609);
    auto at = [&](int x, int y) { return out.pixel(x, y) & 0xFFFFFF; };
    // Row 0 at y 1, row 1 (current, its clip edited) at 153.
    EXPECT_EQ(at(600, 1 + 5), qRgb(0, 50, 0) & 0xFFFFFF);
    EXPECT_EQ(at(600, 153 + 5), qRgb(0, 90, 0) & 0xFFFFFF);
    EXPECT_EQ(at(567, 1 + 130), four[0] & 0xFFFFFF);
    EXPECT_EQ(at(567, 153 + 130), four[2] & 0xFFFFFF);
    EXPECT_EQ(at(918, 153 + 14), qRgb(0, 0, 60) & 0xFFFFFF);
    // Above the first row: the list's colour.
    EXPECT_EQ(at(600, 0), ui::ToQColor(kListColour).rgb() & 0xFFFFFF);
    // During a run: the disabled frame.
    what.Running = true;
    view.Paint(ground, out, what);
    EXPECT_EQ(at(567, 153 + 130), four[3] & 0xFFFFFF);
    // Three items: no scrolling.
    items.Delete(3);
    EXPECT_FALSE(view.Paint(ground, out, what).Range.Scrolls);
}

// The empty list: the dashed box in its idle colour, in its hover colour
// with the hand cursor while the mouse is inside.
TEST_F(TaskListPainting, EmptyListShowsTheDropBox) {
    TTaskListView view;
    view.DropText = "Drag files here";
    QImage ground(kListWidth, kListHeight, QImage::Format_BGR888);
    ground.fill(ui::ToQColor(kListColour));
    TDVDItemList items;
    TTaskListView::TPaint what;
    what.Items = &items;
    const TRowRect box = DropBoxRect(kListWidth, kListHeight);
    EXPECT_EQ(box, (TRowRect{275, 149, 669, 365}));
    auto count = [&](const QImage& img, uint32_t rgb) {
        int n = 0;
        // The outline runs one pixel inside the box (pen width 2).
        for (int x = box.Left; x < box.Right; ++x)
            for (int y : {box.Top, box.Top + 1, box.Top + 2, box.Bottom - 3, box.Bottom - 2, box.Bottom - 1})
                n += (img.pixel(x, y) & 0xFFFFFF) == rgb;
        return n;
    };
    QImage out;
    what.Mouse = QPoint(10, 10);
    TTaskListView::TResult r = view.Paint(ground, out, what);
    EXPECT_FALSE(r.Hand);
    EXPECT_GT(count(out, kDropBoxIdle), 200);
    EXPECT_EQ(count(out, kDropBoxHover), 0);
    // A dashed line: gaps of the list's colour on the top edge.
    EXPECT_GT(count(out, ui::ToQColor(kListColour).rgb() & 0xFFFFFF), 20);
    what.Mouse = QPoint(kListWidth / 2 + 100, kListHeight / 2 - 50);
    r = view.Paint(ground, out, what);
    EXPECT_TRUE(r.Hand);
    EXPECT_GT(count(out, kDropBoxHover), 200);
    EXPECT_EQ(count(out, kDropBoxIdle), 0);
    // The edge itself is outside (strictly within 197 and 108).
    EXPECT_FALSE(InsideDropBox(kListWidth, kListHeight, kListWidth / 2 + 197, kListHeight / 2));
    EXPECT_TRUE(InsideDropBox(kListWidth, kListHeight, kListWidth / 2 + 196, kListHeight / 2 + 107));
    // The text below the box.
    EXPECT_EQ(DropTextRect(kListWidth, kListHeight), (TRowRect{172, 395, 772, 415}));
    bool text = false;
    for (int x = 172; x < 772 && !text; ++x)
        for (int y = 395; y < 415 && !text; ++y)
            text = (out.pixel(x, y) & 0xFFFFFF) != (ui::ToQColor(kListColour).rgb() & 0xFFFFFF);
    EXPECT_TRUE(text);
}
