// The converter's task list driven by mouse events on the real window
// (offscreen): hot spots under moves (hover, hand cursor, hint) in a
// scrolled list, a double click on the close icon removing one item, a
// press acting on the spot under it (not on what an older move hovered),
// removal while another row is hovered down to the empty list, renaming
// through the edit (trim, refusals, duplicates, ended once by a press
// outside), the track menus (placement, ticks by clicks and double clicks),
// the add buttons with real files (an SRT, a garbage SRT, a WAV, an audio
// file whose first stream is a picture, a cancelled dialog), the editing
// tools' seams with a decoded frame (none for a merged row or a file without
// video), the one-time play tip, and the empty list's drop box as Add Files.
#include "converter/TaskListActions.h"

#include "converter/Form_Light.h"

#include "converter/Converter_form.h"
#include "converter/core/TaskItemRules.h"
#include "converter/core/TaskListInput.h"
#include "converter/core/TaskRows.h"
#include "platform/Bitmap.h"
#include "platform/Files.h"
#include "platform/IniFiles.h"
#include "platform/qt/Dialogs.h"
#include "shell/Form_sub_type.h"
#include "shell/Form_tip.h"
#include "shell/Language.h"
#include "shell/PopupMenus.h"
#include "shell/model/CommonWindows.h"
#include "shell/model/MyType.h"
#include "tests/converter/ConverterWindowSupport.h"
#include "tests/platform_qt/QtTestEnv.h"
#include "tests/support/MediaFixture.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace converter;
namespace fs = std::filesystem;

namespace {

struct TListWindow : qttest::TWithApp {
    ui::TApplication app;
    fs::path dir = fs::path(testing::TempDir()) / ("tlist_" + std::to_string(getpid()));
    std::vector<std::string> boxes; // "kind:text" of every message box
    std::vector<std::vector<std::string>> added;
    convtest::TTipAnswerer tips{[this] {
        boxes.push_back(convtest::TipBoxText());
        return true;
    }};

    TListWindow() {
        fs::remove_all(dir);
        fs::create_directories(dir);
        convtest::UseTestFolders(dir.string() + "/", dir.string() + "/out/");
        std::ofstream(dir / "config.ini") << "[Setup]\nLanguage=en\n";
        ConverterSeams() = TConverterSeams();
        ConverterSeams().LoadFormat = [](TConverter_form&, const std::string&) {};
        ConverterSeams().AddVideo = [this](const std::vector<std::string>& f) { added.push_back(f); };
        TaskListToolSeams() = TTaskListToolSeams();
        EXPECT_TRUE(shell::LoadLanguage("en"));
        EXPECT_TRUE(shell::LoadPopupMenuPictures());
        convtest::CreateTipForm(app);
        convtest::CreateConverterForm(app);
        Converter_form->Show();
    }
    ~TListWindow() {
        tips.Stop();
        ui::SetFileDialogHook({});
        TaskListToolSeams() = TTaskListToolSeams();
        ConverterSeams() = TConverterSeams();
        shell::ConfigDir.clear();
        fs::remove_all(dir);
    }
    TConverter_form& F() { return *Converter_form; }
    TTaskListActions& A() { return *TaskListActionsOf(F()); }
    ui::TPaintBox* Box() { return F().PaintBox1; }

    TDVDItem& AddItem(const std::string& name, const std::string& file = "") {
        auto it = std::make_unique<TDVDItem>();
        it->S_file = file.empty() ? "/nowhere/" + name + ".mkv" : file;
        it->outname = name;
        it->OUTPUT = name;
        it->EXT = ".mkv";
        it->S_EXT = "MKV";
        it->S_WIDTH = 64;
        it->S_HEIGHT = 48;
        it->Width = -1;
        it->Height = -1;
        it->_converter = "0";
        it->VideoEncoder = "libx264";
        it->s_VideoEncoder = "mpeg4";
        it->Subtitle_index = -1;
        it->Audio_index = 0;
        it->Audio_list.Add("English aac,1");
        it->Audio_lan_list.Add("eng");
        it->Audio_list_check = {true};
        TDVDItem& ref = *it;
        TaskList->Add(std::move(it));
        for (auto* b : {F().Clear_button, F().run_button, F().parameterset})
            b->SetEnabled(true);
        F().mergebutton->SetEnabled(TaskList->Count() >= 2);
        return ref;
    }
    static void AddSubtitles(TDVDItem& it, int n) {
        for (int i = 0; i < n; ++i) {
            it.Subtitle_list.Add("subrip English," + std::to_string(i + 2));
            it.Subtitle_lan_list.Add("eng");
            it.Subtitle_list_check.push_back(false);
        }
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> v;
        for (int i = 0; i < TaskList->Count(); ++i)
            v.push_back(TaskList->Items(i)->outname);
        return v;
    }
    void Move(int x, int y) { qttest::Move(Box(), QPoint(x, y)); }
    void Click(int x, int y) { qttest::Click(Box(), QPoint(x, y)); }
    void DoubleClick(int x, int y) {
        qttest::Press(Box(), QPoint(x, y));
        qttest::Release(Box(), QPoint(x, y));
        qttest::DoubleClick(Box(), QPoint(x, y));
        qttest::Release(Box(), QPoint(x, y));
    }
    bool Hand() { return Box()->cursor().shape() == Qt::PointingHandCursor; }
};

std::string Srt(const fs::path& dir) {
    const std::string f = (dir / "Mes sous-titres \"fr\".srt").string();
    std::ofstream(f) << "1\n00:00:00,000 --> 00:00:00,800\nBonjour\n\n";
    return f;
}

} // namespace

TEST(TaskListActions, MovesFindTheSpotsOfAScrolledList) {
    TListWindow w;
    for (const char* n : {"one", "two", "three", "four"})
        w.AddItem(n);
    w.AddSubtitles(*TaskList->Items(1), 1);
    TaskList->Items(2)->ClipList.Add("a");
    TaskList->Items(2)->ClipList.Add("b");
    w.Box()->Invalidate(); // the scroll range for four rows
    w.F().KelpScrollBarXp1->SetPosition(76);
    ASSERT_EQ(w.F().KelpScrollBarXp1->Position(), 76);
    // Row 1's top is 152 - 76 = 76 in the list; row 0 shows its lower half.
    const int clipsRename = std::min(TaskList->Items(2)->output_name_width + 620, 868) + 10;
    const struct {
        const char* what;
        int x, y;
        int TRowHover::*slot; // nullptr: nothing hovered
        int row;
        std::string hint;
        bool hand;
    } cases[] = {
        {"play of row 0", 80, 20, &TRowHover::Play, 0, "", true},
        {"close of row 1", 912, 76 + 9, &TRowHover::Close, 1, "", true},
        {"crop of row 1", 663, 76 + 130, &TRowHover::Crop, 1, shell::GetLanText("string_0023"), true},
        {"subtitle mode with a subtitle", 250, 76 + 130, &TRowHover::SubtitleMode, 1, shell::GetLanText("string_0834"),
         true},
        {"subtitle mode without one", 250, 228 + 130, nullptr, -1, shell::GetLanText("string_0834"), false},
        {"rename of the row with clips", clipsRename, 228 + 20, nullptr, -1, "", false},
        {"add audio of row 3", 470, 380 + 130, &TRowHover::AddAudio, 3, shell::GetLanText("TaskListAddAudio"), true},
        {"between spots", 300, 76 + 60, nullptr, -1, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        w.Move(c.x, c.y);
        TRowHover expected;
        if (c.slot) expected.*c.slot = c.row;
        const TRowHover& h = RowHover();
        EXPECT_EQ(std::memcmp(&h, &expected, sizeof h), 0);
        EXPECT_EQ(w.A().HintText(), c.hint);
        EXPECT_EQ(w.Hand(), c.hand);
    }
}

TEST(TaskListActions, DoubleClickOnTheCloseIconRemovesOneItem) {
    TListWindow w;
    for (const char* n : {"one", "two", "three", "four"})
        w.AddItem(n);
    w.Move(918, 15);
    w.DoubleClick(918, 15);
    EXPECT_EQ(w.Names(), (std::vector<std::string>{"two", "three", "four"}));
    EXPECT_EQ(CurrentItemIndex, 0);
    // The next item's icon is now under the mouse: a single click removes it.
    w.Click(918, 15);
    EXPECT_EQ(w.Names(), (std::vector<std::string>{"three", "four"}));
}

TEST(TaskListActions, PressesActOnTheSpotUnderThemWhileAnotherRowIsHovered) {
    TListWindow w;
    for (const char* n : {"one", "two", "three"})
        w.AddItem(n);
    // Row 2's close icon hovered, then a press on row 0's empty middle: nothing goes.
    w.Move(918, 304 + 15);
    ASSERT_EQ(RowHover().Close, 2);
    w.Click(300, 60);
    EXPECT_EQ(w.Names(), (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(CurrentItemIndex, 0);
    // Row 2's crop hovered, a press on row 1's close removes row 1; the index keeps its place.
    w.Move(663, 304 + 130);
    w.Click(918, 152 + 15);
    EXPECT_EQ(w.Names(), (std::vector<std::string>{"one", "three"}));
    EXPECT_EQ(CurrentItemIndex, 1);
    EXPECT_EQ(HoveredSpot(RowHover(), 1), THotSpot::None);
    EXPECT_TRUE(w.F().mergebutton->Enabled());
    // The last row removed: the index moves to the new last row.
    w.Click(918, 152 + 15);
    EXPECT_EQ(w.Names(), (std::vector<std::string>{"one"}));
    EXPECT_EQ(CurrentItemIndex, 0);
    EXPECT_FALSE(w.F().mergebutton->Enabled());
    // The last item: the list is emptied as by Clear.
    w.Click(918, 15);
    EXPECT_TRUE(TaskList->Empty());
    EXPECT_EQ(CurrentItemIndex, -1);
    for (auto* b : {w.F().run_button, w.F().Clear_button, w.F().parameterset, w.F().mergebutton})
        EXPECT_FALSE(b->Enabled()) << b->Name();
    EXPECT_TRUE(w.boxes.empty());
}

TEST(TaskListActions, RenamingThroughTheEdit) {
    TListWindow w;
    w.AddItem("holiday");
    w.AddItem("Trip");
    TaskList->Items(1)->output_name_width = 100;
    const struct {
        std::string typed;
        std::string stored; // the outname afterwards
        std::string box;    // the message shown ("" none)
    } cases[] = {
        {"holiday", "Trip", "0:" + shell::GetLanText("string_0457")},
        {"TRIP", "TRIP", ""},
        {"  new name  ", "new name", ""},
        {"a:b*c?.mp4", "a_b_c_.mp4", ""},
        {"   ", "a_b_c_.mp4", "0:" + shell::GetLanText("TaskListBadName")},
        {"x/y", "a_b_c_.mp4", "0:" + shell::GetLanText("TaskListBadName")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        w.boxes.clear();
        // The rename icon of row 1: B = min(painted name width + 620, 868).
        w.Box()->Invalidate();
        const int nameWidth = TaskList->Items(1)->output_name_width;
        const int x = std::min(nameWidth + 620, 868) + 10;
        w.Move(x, 152 + 20);
        w.Click(x, 152 + 20);
        ASSERT_TRUE(w.F().rename_input->isVisible());
        ASSERT_TRUE(w.A().RenamePending());
        EXPECT_EQ(w.F().rename_input->geometry(), QRect(605, 83 + 152 + 11, RenameEditWidth(nameWidth), 20));
        EXPECT_EQ(w.F().rename_input->Text(), TaskList->Items(1)->outname);
        w.F().rename_input->SetText(c.typed);
        // A press outside the edit ends the rename, once.
        w.Click(300, 60);
        EXPECT_FALSE(w.F().rename_input->isVisible());
        EXPECT_FALSE(w.A().RenamePending());
        EXPECT_EQ(TaskList->Items(1)->outname, c.stored);
        EXPECT_EQ(TaskList->Items(1)->OUTPUT, c.stored);
        EXPECT_EQ(w.boxes, c.box.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.box});
        EXPECT_EQ(TaskList->Items(0)->outname, "holiday");
    }
}

TEST(TaskListActions, TrackMenusPlacedByTheirRowAndTickedByClicks) {
    TListWindow w;
    for (const char* n : {"one", "two", "three", "four"})
        w.AddItem(n);
    TDVDItem& first = *TaskList->Items(0);
    w.AddSubtitles(first, 3);
    first.Sub_type = true;
    // Row 0: the menu opens below the subtitle box.
    w.Click(100, 130);
    controls::TPopupListMenu& m = *w.F().PopupMenu;
    ASSERT_TRUE(m.IsOpen());
    ASSERT_EQ(m.Rows().size(), 3u);
    EXPECT_EQ(m.Panel_pop_menu->Left(), 20);
    EXPECT_EQ(m.Panel_pop_menu->Top(), 83 + 121 + 28);
    // Clicks tick two rows (streams mode), a double click unticks all.
    qttest::Click(m.Rows()[0], QPoint(5, 5));
    qttest::Click(m.Rows()[2], QPoint(5, 5));
    EXPECT_EQ(first.Subtitle_list_check, (std::vector<bool>{1, 0, 1}));
    EXPECT_EQ(first.Subtitle_index, 2);
    const QPoint p(5, 5);
    qttest::Press(m.Rows()[1], p);
    qttest::Release(m.Rows()[1], p);
    EXPECT_EQ(first.Subtitle_list_check, (std::vector<bool>{1, 1, 1}));
    qttest::DoubleClick(m.Rows()[1], p);
    qttest::Release(m.Rows()[1], p);
    EXPECT_EQ(first.Subtitle_list_check, (std::vector<bool>{1, 1, 1})); // the tick row 1 has now, for all
    EXPECT_EQ(first.Subtitle_index, 2);
    // Drawn mode: one tick, and a double click does nothing more.
    first.Sub_type = false;
    qttest::Click(m.Rows()[0], p);
    EXPECT_EQ(first.Subtitle_list_check, (std::vector<bool>{0, 0, 1}));
    EXPECT_EQ(first.Subtitle_index, 2);
    m.closemenu();

    // The audio menu of the last row, scrolled to the bottom, opens above its box.
    TDVDItem& last = *TaskList->Items(3);
    last.Audio_list.Add("French aac,2");
    last.Audio_lan_list.Add("fre");
    last.Audio_list_check.push_back(false);
    last.EXT = ".avi";
    w.Box()->Invalidate();
    w.F().KelpScrollBarXp1->SetPosition(w.F().KelpScrollBarXp1->MaxHeight());
    const int pos = w.F().KelpScrollBarXp1->Position();
    const int top = 3 * 152 - pos;
    w.Click(350, top + 130);
    ASSERT_TRUE(m.IsOpen());
    ASSERT_EQ(m.Rows().size(), 2u);
    EXPECT_EQ(m.Panel_pop_menu->Left(), 273);
    // 2 rows of 31 and the 9-pixel bottom shadow would end below 660.
    ASSERT_GT(83 + top + 121 + 28 + 2 * 31 + 9, TConverter_form::FormHeight);
    EXPECT_EQ(m.Panel_pop_menu->Top(), 83 + top + 121 + 9 - (2 * 31 + 9));
    // In .avi a second track replaces the first.
    qttest::Click(m.Rows()[1], p);
    EXPECT_EQ(last.Audio_list_check, (std::vector<bool>{0, 1}));
    EXPECT_EQ(last.Audio_index, 1);
    m.closemenu();
}

TEST(TaskListActions, AddButtonsWithRealFiles) {
    TListWindow w;
    TDVDItem& it = w.AddItem("one");
    it.Audio_list.Add("French aac,2");
    it.Audio_lan_list.Add("fre");
    it.Audio_list_check = {true, true};
    const std::string srt = Srt(w.dir);
    const std::string garbage = (w.dir / "garbage.srt").string();
    std::ofstream(garbage) << "this is no subtitle\n";
    const std::string wav =
        testsupport::MakeFixture("tlist_tone.wav", "-f lavfi -i sine=sample_rate=8000:duration=0.3");
    const std::string cover = testsupport::MakeFixture(
        "tlist_cover.mka", "-f lavfi -i color=red:size=16x16:rate=1:d=1 -f lavfi -i sine=sample_rate=8000:duration=1 "
                           "-map 0:v -map 1:a -c:v mjpeg -c:a flac -f matroska");
    std::string answer;
    std::vector<std::string> filters;
    ui::SetFileDialogHook([&](ui::TFileDialogRequest& r) {
        filters.push_back(r.QtFilter);
        if (answer.empty()) return false;
        r.Files = {answer};
        return true;
    });
    const int addSub = 220, addAudio = 470, y = 130;
    // Cancelled: nothing changes.
    answer.clear();
    w.Click(addSub, y);
    w.Click(addAudio, y);
    EXPECT_EQ(it.Subtitle_list.Count(), 0);
    EXPECT_EQ(it.Audio_list.Count(), 2);
    ASSERT_EQ(filters.size(), 2u);
    EXPECT_NE(filters[0].find("*.srt"), std::string::npos);
    EXPECT_NE(filters[1].find("*.flac"), std::string::npos);
    // A garbage subtitle file: refused, the cue position reset.
    it.SubIndex = 7;
    answer = garbage;
    w.Click(addSub, y);
    EXPECT_EQ(it.Subtitle_list.Count(), 0);
    EXPECT_EQ(it.SubIndex, 0);
    EXPECT_EQ(w.boxes, (std::vector<std::string>{"9:" + shell::GetLanText("string_0091")}));
    // A real SRT, drawn mode: the only tick, chosen, no language entry.
    answer = srt;
    w.Click(addSub, y);
    ASSERT_EQ(it.Subtitle_list.Count(), 1);
    EXPECT_EQ(it.Subtitle_list[0], "* " + srt);
    EXPECT_EQ(it.Subtitle_list_check, (std::vector<bool>{true}));
    EXPECT_EQ(it.Subtitle_index, 0);
    EXPECT_EQ(it.SubText.size(), 1u);
    EXPECT_EQ(it.Subtitle_lan_list.Count(), 0);
    // An audio file whose first stream is a picture: refused.
    w.boxes.clear();
    answer = cover;
    w.Click(addAudio, y);
    EXPECT_EQ(it.Audio_list.Count(), 2);
    EXPECT_EQ(w.boxes, (std::vector<std::string>{"9:" + shell::GetLanText("string_0853")}));
    // A WAV into an .mkv item with two ticks: only the new entry ticked.
    answer = wav;
    w.Click(addAudio, y);
    ASSERT_EQ(it.Audio_list.Count(), 3);
    EXPECT_EQ(it.Audio_list[2], "* " + wav);
    EXPECT_EQ(it.Audio_list_check, (std::vector<bool>{0, 0, 1}));
    EXPECT_EQ(it.Audio_index, 2);
    EXPECT_EQ(it.Audio_lan_list.Count(), 2);
}

TEST(TaskListActions, ToolsGetADecodedFrameOnlyForAFileWithVideo) {
    TListWindow w;
    const std::string clip =
        testsupport::MakeFixture("tlist_clip.mp4", "-f lavfi -i testsrc=size=64x48:rate=10:duration=0.5 -c:v mpeg4");
    const std::string wav =
        testsupport::MakeFixture("tlist_tone.wav", "-f lavfi -i sine=sample_rate=8000:duration=0.3");
    w.AddItem("video", clip);
    w.AddItem("sound", wav);
    // A merged row: its name is no file.
    TDVDItem& merged = w.AddItem("Merge 1", "Merge 1");
    merged.Merge = true;
    for (int i = 0; i < 2; ++i) {
        auto part = std::make_unique<TDVDItem>();
        part->S_file = clip;
        part->Merge_sub = true;
        merged.MergeItem.push_back(std::move(part));
    }
    std::vector<std::string> shown;
    int playerOpens = 0;
    // Without seams the tools do nothing.
    w.Click(663, 130);
    EXPECT_TRUE(shown.empty());
    TaskListToolSeams().ShowTool = [&](TRowTool t, TDVDItem& item, const plat::TBitmap* frame) {
        shown.push_back(std::to_string(int(t)) + ":" + item.outname + ":" +
                        (frame ? std::to_string(frame->Width()) + "x" + std::to_string(frame->Height()) : "-"));
    };
    TaskListToolSeams().OpenPlayer = [&](TRowTool, TDVDItem& item) {
        ++playerOpens;
        return item.S_file == clip;
    };
    const int crop = 663, info = 520, play = 80;
    w.Click(crop, 130);       // the video: a 64 x 48 frame
    w.Click(crop, 152 + 130); // no video: not shown
    w.Click(crop, 304 + 130); // merged row: not shown
    w.Click(info, 152 + 130); // info opens any file the decoder reads
    w.Click(info, 304 + 130); // not the merged row's name
    w.Click(play, 304 + 50);  // nor its player: no file to open
    EXPECT_EQ(shown, (std::vector<std::string>{std::to_string(int(TRowTool::Crop)) + ":video:64x48",
                                               std::to_string(int(TRowTool::Info)) + ":sound:-"}));
    EXPECT_EQ(playerOpens, 0) << "a row whose file does not open is refused before its player";
    EXPECT_EQ(TaskList->Count(), 3);
    // Removing the merged row frees it with its parts.
    w.Click(918, 304 + 15);
    EXPECT_EQ(TaskList->Count(), 2);
}

TEST(TaskListActions, PlayShowsTheSubtitleTipOnce) {
    TListWindow w;
    const std::string clip =
        testsupport::MakeFixture("tlist_clip.mp4", "-f lavfi -i testsrc=size=64x48:rate=10:duration=0.5 -c:v mpeg4");
    TDVDItem& it = w.AddItem("one", clip);
    w.AddSubtitles(it, 1);
    it.Subtitle_index = 0;
    int plays = 0;
    TaskListToolSeams().OpenPlayer = [](TRowTool, TDVDItem&) { return true; };
    TaskListToolSeams().ShowTool = [&](TRowTool t, TDVDItem&, const plat::TBitmap*) { plays += t == TRowTool::Play; };
    w.Click(80, 50);
    w.Click(80, 50);
    EXPECT_EQ(plays, 2);
    EXPECT_EQ(w.boxes, (std::vector<std::string>{"0:" + shell::GetLanText("string_0687")}));
    EXPECT_FALSE(plat::TIniFile(shell::ConfigIniFile()).ReadBool("Setup", "PlaySubTip", true));
}

TEST(TaskListActions, EmptyListsDropBoxActsAsAddFiles) {
    TListWindow w;
    std::vector<std::string> asked;
    ui::SetFileDialogHook([&](ui::TFileDialogRequest& r) {
        asked.push_back(r.QtFilter);
        r.Files = {"/videos/a.mp4", "/videos/b.mkv"};
        return true;
    });
    const QPoint centre(w.Box()->width() / 2, w.Box()->height() / 2);
    w.Click(centre.x() + kDropBoxWidth / 2 + 2, centre.y()); // outside the box
    EXPECT_TRUE(asked.empty());
    w.Click(centre.x() + kDropBoxWidth / 2 - 2, centre.y() - kDropBoxHeight / 2 + 2);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(w.added, (std::vector<std::vector<std::string>>{{"/videos/a.mp4", "/videos/b.mkv"}}));
}

TEST(TaskListActions, SubtitleModeAndBadgesOpenTheirWindows) {
    TListWindow w;
    w.app.CreateForm(shell::Form_sub_type);
    shell::Form_sub_type->CreateFrame("sub_type_back");
    w.app.CreateForm(Form_Light);
    Form_Light->CreateFrame("tip_back");
    // Closes whichever of the two shows modally, noting what it saw.
    std::vector<std::string> seen;
    QTimer closer;
    closer.setInterval(5);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (shell::Form_sub_type->Visible() && shell::Form_sub_type->Modal() &&
            shell::Form_sub_type->ModalResult() == ui::mrNone) {
            seen.push_back(std::string("subtitle mode:") + (shell::SubTypeBeforeDialog ? "keep" : "draw") + ":" +
                           (shell::Form_sub_type->Item ? shell::Form_sub_type->Item->outname : "-"));
            shell::Form_sub_type->Cancel();
        }
        if (Form_Light->Visible() && Form_Light->Modal() && Form_Light->ModalResult() == ui::mrNone) {
            seen.push_back(std::string("light:") + (Form_Light->CopyVariant() ? "copy" : "gpu") + ":" +
                           std::to_string(HotCopyIconRow));
            Form_Light->SetModalResult(ui::mrCancel);
        }
    });
    closer.start();
    w.AddItem("none");
    TDVDItem& subs = w.AddItem("subs");
    w.AddSubtitles(subs, 1);
    subs.Sub_type = true;
    // A copy badge: an item whose video goes out as it is.
    TDVDItem& copy = w.AddItem("copy");
    copy.EXT = ".mkv";
    copy.S_EXT = "MKV";
    copy.VideoEncoder = "copy";
    copy.Video_Bitrate = -1;
    ASSERT_TRUE(isCopy(copy, copy.EXT, CompressQuality));
    // Without subtitles the mode icon does nothing; with them it asks.
    w.Click(250, 130);
    w.Click(250, 152 + 130);
    EXPECT_EQ(CurrentItemIndex, 1);
    w.Click(540, 304 + 90);
    closer.stop();
    EXPECT_EQ(seen, (std::vector<std::string>{"subtitle mode:keep:subs", "light:copy:2"}));
    EXPECT_EQ(HotCopyIconRow, -1);
    EXPECT_TRUE(subs.Sub_type); // Cancel keeps the choice it had
}
