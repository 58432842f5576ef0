// The trim window shown modally as the converter shows it, on the offscreen
// platform, with a stand-in player that records what the window asks of it,
// driven through the layer's event path (typed keys, mouse drags on the
// track's objects, clicks and the wheel on the clip list): the opening's
// times, typed times (hostile ones change nothing, an end past the file is
// clamped), the drag limits, the clips (texts equal to the selection even
// without a picture, thumbnails, load, delete and renumber, the margin, the
// scroll bar and the wheel), Reset, OK's stored fields and thumbnails,
// Cancel asking only after a change (a deletion too), play-selection mode,
// the player's states, closing that pauses, and a file without a duration.
#include "editing/Form_Trim.h"

#include "platform/Files.h"
#include "shell/Form_tip.h"
#include "shell/Language.h"
#include "shell/ShellWindows.h"
#include "shell/model/MyType.h"
#include "shell/model/SystemServices.h"
#include "shell/model/ViewHelpers.h"
#include "tests/editing/EditingWindowFixture.h"
#include "tests/platform_qt/QtTestEnv.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QTimer>
#include <QWheelEvent>

#include <functional>
#include <string>

using namespace editing;

namespace {

constexpr int64_t kWindowSecond = 1000000;

// Records the window's requests; its picture is a flat colour.
class TFakeTrimPlayer : public TTrimPlayer {
public:
    std::vector<int64_t> Seeks, Shown;
    int Pauses = 0, Resumes = 0, Toggles = 0, Rewinds = 0, FrameCalls = 0;
    bool IsPaused = true;
    int EmptyFrames = 0; // the first n pictures asked for are missing
    plat::TColor Colour = plat::RGBColor(200, 40, 40);

    void Seek(int64_t t) override { Seeks.push_back(t); }
    void SeekAndShow(int64_t t) override { Shown.push_back(t); }
    void Rewind() override {
        Rewinds++;
        IsPaused = true;
    }
    void Pause() override {
        Pauses++;
        IsPaused = true;
    }
    void Resume() override {
        Resumes++;
        IsPaused = false;
    }
    void TogglePause() override {
        Toggles++;
        IsPaused = !IsPaused;
    }
    bool Paused() const override { return IsPaused; }
    bool CurrentFrame(plat::TBitmap& b) override {
        if (FrameCalls++ < EmptyFrames) return false;
        b.SetPixelFormat(plat::pf24bit);
        b.SetSize(320, 240);
        for (int y = 0; y < 240; y++)
            for (int x = 0; x < 320; x++)
                b.SetPixel(x, y, Colour);
        return true;
    }
};

// Pastes AText over the edit's text (one change).
void PasteTrimTime(ui::TEdit* e, const std::string& AText) {
    e->setFocus();
    e->selectAll();
    e->insert(QString::fromStdString(AText));
}

// Leaves an edit as the user does (Return).
void LeaveTrimEdit(ui::TEdit* e) {
    QKeyEvent k(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(e, &k);
}

// A press on a track object, one move by dx with the button down, release.
void DragTrimObject(QWidget* w, int dx) {
    const QPoint p(w->width() / 2, w->height() / 2);
    qttest::Press(w, p);
    qttest::Move(w, p + QPoint(dx, 0), Qt::LeftButton);
    qttest::Release(w, p + QPoint(dx, 0));
}

void ClickTrim(QWidget* w, int x, int y) {
    qttest::Click(w, QPoint(x, y));
}

void WheelTrim(QWidget* w, int delta) {
    QWheelEvent e(QPointF(5, 5), QPointF(w->mapToGlobal(QPoint(5, 5))), QPoint(), QPoint(0, delta), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(w, &e);
}

struct TTrimWindow : edtest::TEditingWindowFixture {
    TFakeTrimPlayer player;
    int beeps = 0;

    TTrimWindow() {
        app.CreateForm(Form_Trim);
        Form_Trim->CreateFrame("crop_back");
        Form_Trim->SetPlayer(&player);
        shell::SetBeepHook([this] { ++beeps; });
    }
    ~TTrimWindow() {
        shell::SetBeepHook(nullptr);
        Form_Trim->SetPlayer(nullptr);
        Form_Trim = nullptr;
    }

    // Shows the window for the item and runs `steps` in its modal loop.
    int Run(TDVDItem& item, const std::function<void()>& steps, const TTrimEstimateProfile& profile = {}) {
        const int r = RunModal(Form_Trim, steps, [&] { return ShowTrim(item, profile); });
        EXPECT_TRUE(player.IsPaused) << "closing leaves the player paused";
        return r;
    }
    void AddClip(const std::string& AStart, const std::string& AEnd) {
        // The end first when it moves right, so that the pair stays in order.
        edtest::TypeKeys(Form_Trim->Edit2, AEnd);
        edtest::TypeKeys(Form_Trim->Edit1, AStart);
        edtest::TypeKeys(Form_Trim->Edit2, AEnd);
        ClickTrim(Form_Trim->Trim_button, 20, 10);
    }
};

void NinetySeconds(TDVDItem& item) {
    item.S_file = "/videos/ninety.mp4";
    item.FDuration = 90 * kWindowSecond;
    item.EndTime = item.FDuration;
    item.Video_Bitrate = 8 * 1024 * 1024; // one megabyte a second
    item.Audio_Bitrate = 0;
}

} // namespace

TEST(FormTrimWindow, OpeningTypedTimesAndOkWithoutClips) {
    TTrimWindow w;
    TDVDItem item;
    NinetySeconds(item);
    item.StartTime = 5;
    const int r = w.Run(item, [&] {
        TForm_Trim& f = *Form_Trim;
        EXPECT_EQ(f.Label1->Caption(), item.S_file);
        EXPECT_EQ(f.Edit1->Text(), "00:00:00");
        EXPECT_EQ(f.Edit2->Text(), "00:01:30");
        EXPECT_EQ(f.Label5->Caption(), "00:01:30.00");
        EXPECT_EQ(f.Label_tt->Caption(), "00:01:30");
        EXPECT_EQ(f.left_button->Left(), 8);
        EXPECT_EQ(f.right_button->Left(), 809);
        EXPECT_EQ(f.progress_bar->Left(), 21);
        EXPECT_EQ(f.progress_bar->Width(), 788);
        EXPECT_TRUE(w.player.Shown.empty()) << "the window's own writes do not seek";

        // Hostile starts change nothing (pasted: typed, "00:00:75" is
        // "00:00:7" on its way).
        for (const char* bad : {"00:-5:00", "99:99:99", "", "1:2", "00:00:00.5", "00:00:75", "00:02:00"}) {
            PasteTrimTime(f.Edit1, bad);
            EXPECT_EQ(f.TrimStart, 0) << bad;
            EXPECT_EQ(f.left_button->Left(), 8) << bad;
        }
        // A valid start moves the start handle and the playhead and shows
        // the picture there.
        edtest::TypeKeys(f.Edit1, "00:00:45");
        EXPECT_EQ(f.TrimStart, 45 * kWindowSecond);
        EXPECT_EQ(f.left_button->Left(), 402);
        EXPECT_EQ(f.progress_button->Left(), 409);
        EXPECT_EQ(f.progress_bar->Left(), 415);
        EXPECT_EQ(f.Label5->Caption(), "00:00:45.00");
        ASSERT_FALSE(w.player.Shown.empty());
        EXPECT_EQ(w.player.Shown.back(), 45 * kWindowSecond);
        // An end before the start is kept as typed (the start typed next
        // makes the pair) but moves no handle and makes no clip; an end
        // past the file is clamped to it and shown so when the edit is left.
        edtest::TypeKeys(f.Edit2, "00:00:30");
        EXPECT_EQ(f.TrimEnd, 30 * kWindowSecond);
        EXPECT_EQ(f.right_button->Left(), 809);
        ClickTrim(f.Trim_button, 20, 10);
        EXPECT_EQ(w.beeps, 1) << "an end before the start makes no clip";
        edtest::TypeKeys(f.Edit2, "00:59:59");
        EXPECT_EQ(f.TrimEnd, 90 * kWindowSecond);
        EXPECT_EQ(f.right_button->Left(), 809);
        LeaveTrimEdit(f.Edit2);
        EXPECT_EQ(f.Edit2->Text(), "00:01:30");
        // The point as separator.
        edtest::TypeKeys(f.Edit1, "00.00.10");
        EXPECT_EQ(f.TrimStart, 10 * kWindowSecond);
        // No clip: Cancel does not ask; OK stores the whole file.
        ClickTrim(f.setok, 20, 10);
    });
    EXPECT_EQ(r, ui::mrOk);
    EXPECT_EQ(w.asked, 0);
    EXPECT_FALSE(item.Clip);
    EXPECT_EQ(item.StartTime, 0);
    EXPECT_EQ(item.EndTime, 90 * kWindowSecond);
    EXPECT_EQ(item.ClipList.Count(), 0);
    EXPECT_EQ(item.Size_t, "90 MB");
    EXPECT_EQ(w.player.Toggles, 0) << "closing pauses, never toggles";

    // Cancel right after opening closes at once.
    EXPECT_EQ(w.Run(item, [&] { ClickTrim(Form_Trim->setcancel, 20, 10); }), ui::mrCancel);
    EXPECT_EQ(w.asked, 0);
}

// Typing one time changes only that time: the other keeps its exact value
// (the edits show whole seconds); a start typed after the end, then an end,
// give that clip; quick clicks on Trim each add a clip; new clips make a
// converted row Ready again.
TEST(FormTrimWindow, TypedTimesQuickClicksAndAConvertedRow) {
    TTrimWindow w;
    TDVDItem item;
    NinetySeconds(item);
    item.FDuration = 90705000;
    item.EndTime = item.FDuration;
    item.Progress = 100;
    const int r = w.Run(item, [&] {
        TForm_Trim& f = *Form_Trim;
        edtest::TypeKeys(f.Edit1, "00:01:08");
        LeaveTrimEdit(f.Edit1);
        EXPECT_EQ(f.TrimStart, 68 * kWindowSecond);
        EXPECT_EQ(f.TrimEnd, 90705000) << "the end keeps its milliseconds";
        EXPECT_EQ(f.Label5->Caption(), "00:00:22.705");
        ClickTrim(f.Trim_button, 20, 10);
        // 0-10 s, then a start after that end and an end after it.
        edtest::TypeKeys(f.Edit1, "00:00:00");
        edtest::TypeKeys(f.Edit2, "00:00:10");
        LeaveTrimEdit(f.Edit2);
        ClickTrim(f.Trim_button, 20, 10);
        edtest::TypeKeys(f.Edit1, "00:01:00");
        LeaveTrimEdit(f.Edit1);
        EXPECT_EQ(f.Edit1->Text(), "00:01:00") << "the typed start stays";
        edtest::TypeKeys(f.Edit2, "00:01:10");
        LeaveTrimEdit(f.Edit2);
        EXPECT_EQ(f.TrimStart, 60 * kWindowSecond);
        EXPECT_EQ(f.TrimEnd, 70 * kWindowSecond);
        // Two quick clicks: the second press is a double click's.
        qttest::Click(f.Trim_button, QPoint(20, 10));
        qttest::DoubleClick(f.Trim_button, QPoint(20, 10));
        qttest::Release(f.Trim_button, QPoint(20, 10));
        EXPECT_EQ(w.beeps, 0);
        ClickTrim(f.setok, 20, 10);
    });
    EXPECT_EQ(r, ui::mrOk);
    ASSERT_EQ(item.ClipList.Count(), 4);
    EXPECT_EQ(item.ClipList[0], ClipText(68 * kWindowSecond, 90705000));
    EXPECT_EQ(item.ClipList[1], ClipText(0, 10 * kWindowSecond));
    EXPECT_EQ(item.ClipList[2], ClipText(60 * kWindowSecond, 70 * kWindowSecond));
    EXPECT_EQ(item.ClipList[3], item.ClipList[2]);
    EXPECT_EQ(item.Progress, 0) << "a row with new clips is Ready again";

    // OK with the same clips leaves a converted row as it is.
    item.Progress = 100;
    EXPECT_EQ(w.Run(item, [&] { ClickTrim(Form_Trim->setok, 20, 10); }), ui::mrOk);
    EXPECT_EQ(item.Progress, 100);
}

TEST(FormTrimWindow, DragsKeepTheirLimits) {
    TTrimWindow w;
    TDVDItem item;
    NinetySeconds(item);
    w.Run(item, [&] {
        TForm_Trim& f = *Form_Trim;
        // The start handle dragged far right stops 14 pixels before the end
        // handle; the start edit follows.
        DragTrimObject(f.left_button, 2000);
        EXPECT_EQ(f.left_button->Left(), 809 - 14);
        EXPECT_EQ(f.TrimStart, TTrimTrack{90 * kWindowSecond}.StartTime(795));
        EXPECT_EQ(f.Edit1->Text(), FormatMicrosecondsHMS(f.TrimStart));
        EXPECT_EQ(f.progress_button->Left(), 795 + 6) << "the playhead goes to the handle at the release";
        EXPECT_EQ(w.player.Shown.back(), f.TrimStart);
        // Back to the start, and further: it stops at 8.
        DragTrimObject(f.left_button, -2000);
        EXPECT_EQ(f.left_button->Left(), 8);
        EXPECT_EQ(f.TrimStart, 0);
        // The end handle to 45 s, then the bar as a whole to the right:
        // its width stays, its right edge stops at 809.
        DragTrimObject(f.right_button, 415 - 809);
        EXPECT_EQ(f.right_button->Left(), 415);
        EXPECT_EQ(f.TrimEnd, 45 * kWindowSecond);
        const int width = f.progress_bar->Width();
        DragTrimObject(f.progress_bar, 5000);
        EXPECT_EQ(f.progress_bar->Width(), width);
        EXPECT_EQ(f.progress_bar->Left() + f.progress_bar->Width(), 809);
        EXPECT_EQ(f.TrimEnd, 90 * kWindowSecond);
        EXPECT_EQ(f.TrimStart, 45 * kWindowSecond);
        EXPECT_EQ(f.left_button->Left(), 402) << "the handles follow at the release";
        EXPECT_EQ(f.right_button->Left(), 809);
        EXPECT_EQ(f.Edit1->Text(), "00:00:45");
        EXPECT_EQ(f.Label5->Caption(), "00:00:45.00");
        // The playhead: it stays on the track; its release shows that time.
        DragTrimObject(f.progress_button, -5000);
        EXPECT_EQ(f.progress_button->Left(), 15);
        EXPECT_EQ(w.player.Shown.back(), 0);
        ClickTrim(f.setcancel, 20, 10);
    });
    EXPECT_EQ(w.asked, 0) << "a selection alone is no change";
}

TEST(FormTrimWindow, ClipListAddLoadDeleteScroll) {
    TTrimWindow w;
    TDVDItem item;
    NinetySeconds(item);
    item.ClipBmp.push_back(std::make_unique<plat::TBitmap>(4, 4, plat::pf24bit));
    w.answer = false;
    w.Run(item, [&] {
        TForm_Trim& f = *Form_Trim;
        // The first picture asked for is missing: the clip is still the
        // selection, and the selection stays.
        w.player.EmptyFrames = 1;
        w.AddClip("00:00:00", "00:00:05");
        ASSERT_EQ(f.TrimClipTexts.size(), 1u);
        EXPECT_EQ(f.TrimClipTexts[0], "0,5000000");
        EXPECT_EQ(f.TrimStart, 0);
        EXPECT_EQ(w.player.FrameCalls, 2) << "asked once more";
        const plat::TBitmap& t = *f.TrimThumbs[0];
        EXPECT_EQ(t.Width(), 130);
        EXPECT_EQ(t.Height(), 100);
        EXPECT_EQ(t.GetPixel(65, 30), plat::RGBColor(200, 40, 40)) << "the picture, fitted";
        EXPECT_EQ(t.GetPixel(2, 62), plat::RGBColor(0x5A, 0x5A, 0x5A)) << "the number's strip";
        EXPECT_EQ(t.GetPixel(2, 98), plat::RGBColor(0x78, 0x78, 0x78)) << "the length's strip";
        EXPECT_EQ(t.GetPixel(120, 10), plat::RGBColor(0xE1, 0xE1, 0xE1)) << "the delete cross";
        // The list canvas shows it at its cell.
        EXPECT_EQ(f.TrimListCanvas.GetPixel(8 + 65, 5 + 30), plat::RGBColor(200, 40, 40));
        EXPECT_EQ(f.TrimListCanvas.GetPixel(3, 3), plat::RGBColor(0xDE, 0xDE, 0xDE));

        w.AddClip("00:00:10", "00:00:12");
        w.player.Colour = plat::RGBColor(40, 200, 40);
        w.AddClip("00:00:20", "00:00:29");
        ASSERT_EQ(f.TrimClipTexts.size(), 3u);
        // A click on the first thumbnail loads it.
        ClickTrim(f.PaintBox2, 8 + 40, 5 + 40);
        EXPECT_EQ(f.TrimStart, 0);
        EXPECT_EQ(f.TrimEnd, 5 * kWindowSecond);
        EXPECT_EQ(f.Edit2->Text(), "00:00:05");
        EXPECT_EQ(f.right_button->Left(), TTrimTrack{90 * kWindowSecond}.EndLeft(5 * kWindowSecond));
        EXPECT_EQ(f.TrimListCanvas.GetPixel(8 + 1, 5 + 50), ui::ColorToRGB(0xFFA200)) << "its selection frame";
        // The cross of the second deletes it; the third becomes the second
        // (its picture, and its number strip now reads as the second's did).
        auto strip = [](const plat::TBitmap& b) {
            std::vector<plat::TColor> px;
            for (int y = 60; y < 80; y++)
                for (int x = 0; x < 130; x++)
                    px.push_back(b.GetPixel(x, y));
            return px;
        };
        const auto second = strip(*f.TrimThumbs[1]), third = strip(*f.TrimThumbs[2]);
        ASSERT_NE(second, third) << "the numbers differ";
        ClickTrim(f.PaintBox2, 8 + 138 + 120, 5 + 10);
        ASSERT_EQ(f.TrimClipTexts.size(), 2u);
        EXPECT_EQ(f.TrimClipTexts[1], "20000000,29000000");
        EXPECT_EQ(f.TrimThumbs[1]->GetPixel(65, 30), plat::RGBColor(40, 200, 40));
        EXPECT_EQ(strip(*f.TrimThumbs[1]), second) << "renumbered 2";
        // Eight clips: two rows, the bar shows; the right margin picks
        // nothing (not the next row's first clip).
        for (int i = 0; i < 6; i++)
            w.AddClip("00:00:3" + std::to_string(i), "00:00:4" + std::to_string(i));
        ASSERT_EQ(f.TrimThumbs.size(), 8u);
        EXPECT_EQ(f.TrimListCanvas.Height(), 210);
        EXPECT_TRUE(f.KelpScrollBarXp1->Visible());
        EXPECT_EQ(f.KelpScrollBarXp1->MaxHeight(), 210);
        const int64_t s = f.TrimStart;
        ClickTrim(f.PaintBox2, 975, 20);
        EXPECT_EQ(f.TrimStart, s);
        // A wheel notch towards the user scrolls the list by 30 (as far as
        // it goes).
        WheelTrim(f.PaintBox2, -120);
        EXPECT_GT(f.TrimScrollOffset, 0);
        EXPECT_LE(f.TrimScrollOffset, 30);
        EXPECT_EQ(f.PaintBox2->y(), -f.TrimScrollOffset);
        // Deleting back to seven: one row, the bar hidden.
        ClickTrim(f.PaintBox2, 8 + 120, 5 + 10);
        EXPECT_EQ(f.TrimThumbs.size(), 7u);
        EXPECT_FALSE(f.KelpScrollBarXp1->Visible());
        EXPECT_EQ(f.TrimScrollOffset, 0) << "one row: back at the top";
        EXPECT_EQ(f.PaintBox2->y(), 0);
        ClickTrim(f.setok, 20, 10);
    });
    ASSERT_EQ(item.ClipList.Count(), 7);
    EXPECT_EQ(item.ClipList[0], "20000000,29000000");
    EXPECT_TRUE(item.Clip);
    EXPECT_EQ(item.Size_t, shell::GetLanText("string_0028"));
    ASSERT_EQ(item.ClipBmp.size(), 7u) << "the item's old thumbnail replaced";
    EXPECT_EQ(item.ClipBmp[0]->Width(), 130);
    EXPECT_EQ(item.ClipTotalDuration, 9 * kWindowSecond + 6 * 10 * kWindowSecond);
}

TEST(FormTrimWindow, CancelAsksAfterAnyChange) {
    TTrimWindow w;
    TDVDItem item;
    NinetySeconds(item);
    item.Clip = true;
    item.ClipList.Add("0,5000000");
    item.ClipList.Add("10000000,12500000");
    item.ClipTotalDuration = 7500000;
    item.Size_t = "stored";
    // A deletion only; the question answered Cancel: the item stays.
    w.answer = false;
    w.Run(item, [&] {
        TForm_Trim& f = *Form_Trim;
        ASSERT_EQ(f.TrimThumbs.size(), 2u) << "stored clips without thumbnails still show";
        ClickTrim(f.PaintBox2, 8 + 120, 5 + 10);
        EXPECT_EQ(f.TrimClipTexts.size(), 1u);
        ClickTrim(f.KelpButton2, 16, 16);
    });
    EXPECT_EQ(w.asked, 1) << "a deletion counts as a change";
    EXPECT_EQ(item.ClipList.Count(), 2);
    EXPECT_EQ(item.Size_t, "stored");
    // Reset, answered OK: saved, no clips any more.
    w.answer = true;
    w.Run(item, [&] {
        ClickTrim(Form_Trim->Reset_button, 20, 10);
        EXPECT_TRUE(Form_Trim->TrimClipTexts.empty());
        EXPECT_EQ(Form_Trim->Edit2->Text(), "00:01:30");
        ClickTrim(Form_Trim->setcancel, 20, 10);
    });
    EXPECT_EQ(w.asked, 2);
    EXPECT_EQ(item.ClipList.Count(), 0);
    EXPECT_FALSE(item.Clip);
    EXPECT_EQ(item.EndTime, 90 * kWindowSecond);
    // One clip: its span and its size.
    w.Run(item, [&] {
        w.AddClip("00:00:10", "00:00:15");
        ClickTrim(Form_Trim->setok, 20, 10);
    });
    EXPECT_TRUE(item.Clip);
    EXPECT_EQ(item.StartTime, 10 * kWindowSecond);
    EXPECT_EQ(item.EndTime, 15 * kWindowSecond);
    EXPECT_EQ(item.Size_t, "5 MB");
}

TEST(FormTrimWindow, PlaybackLoopStatesAndClose) {
    TTrimWindow w;
    TDVDItem item;
    NinetySeconds(item);
    w.Run(item, [&] {
        TForm_Trim& f = *Form_Trim;
        edtest::TypeKeys(f.Edit1, "00:00:10");
        edtest::TypeKeys(f.Edit2, "00:00:20");
        // Play-selection: from the start, back to it at the end.
        ClickTrim(f.play_select_button, 16, 16);
        EXPECT_TRUE(f.TrimLoop);
        EXPECT_EQ(w.player.Seeks.back(), 10 * kWindowSecond);
        EXPECT_FALSE(w.player.IsPaused);
        f.VIZizuvoState(TPlayState::psResume);
        EXPECT_TRUE(f.pause_button->Visible());
        EXPECT_FALSE(f.play_button->Visible());
        const size_t seeks = w.player.Seeks.size();
        f.VIZizuvoPosition(15 * kWindowSecond);
        EXPECT_EQ(w.player.Seeks.size(), seeks);
        EXPECT_EQ(f.Label_ct->Caption(), "00:00:15");
        f.VIZizuvoPosition(20 * kWindowSecond);
        EXPECT_EQ(w.player.Seeks.size(), seeks + 1);
        EXPECT_EQ(w.player.Seeks.back(), 10 * kWindowSecond);
        // A position without a time shows nothing.
        f.VIZizuvoPosition(INT64_MIN);
        EXPECT_EQ(f.Label_ct->Caption(), "00:00:20");
        // Play leaves the mode.
        f.VIZizuvoState(TPlayState::psPause);
        ClickTrim(f.play_button, 16, 16);
        EXPECT_FALSE(f.TrimLoop);
        f.VIZizuvoPosition(25 * kWindowSecond);
        EXPECT_EQ(w.player.Seeks.size(), seeks + 1);
        EXPECT_EQ(f.progress_button->Left(), TTrimTrack{90 * kWindowSecond}.KnobLeft(25 * kWindowSecond));
        // The end: rewound, paused, the play button back.
        f.VIZizuvoState(TPlayState::psEnd);
        EXPECT_EQ(w.player.Rewinds, 1);
        EXPECT_TRUE(f.play_button->Visible());
        f.VIZizuvoState(TPlayState::psStop);
        EXPECT_EQ(w.beeps, 1);
        // Closing while playing pauses.
        w.player.IsPaused = false;
        ClickTrim(f.setcancel, 20, 10);
    });
    EXPECT_TRUE(w.player.IsPaused);
    EXPECT_GE(w.player.Pauses, 1);
}

TEST(FormTrimWindow, AFileWithoutADuration) {
    TTrimWindow w;
    TDVDItem item;
    item.S_file = "/videos/stream.ts";
    item.FDuration = 0;
    w.Run(item, [&] {
        TForm_Trim& f = *Form_Trim;
        EXPECT_EQ(f.Edit2->Text(), "00:00:00");
        edtest::TypeKeys(f.Edit2, "00:00:05");
        EXPECT_EQ(f.TrimEnd, 0) << "no selection beyond an unknown end";
        DragTrimObject(f.left_button, 300);
        DragTrimObject(f.progress_bar, 300);
        DragTrimObject(f.progress_button, 300);
        EXPECT_EQ(f.TrimStart, 0);
        EXPECT_EQ(f.TrimEnd, 0);
        f.VIZizuvoPosition(3 * kWindowSecond);
        EXPECT_EQ(f.progress_button->Left(), 15);
        ClickTrim(f.Trim_button, 20, 10);
        EXPECT_TRUE(f.TrimClipTexts.empty()) << "an empty selection is no clip";
        EXPECT_EQ(w.beeps, 1);
        ClickTrim(f.setok, 20, 10);
    });
    EXPECT_FALSE(item.Clip);
    EXPECT_EQ(item.ClipList.Count(), 0);
}

TEST(FormTrimWindow, TheHelpLinkOpensOnlyWebAddresses) {
    TTrimWindow w;
    TDVDItem item;
    NinetySeconds(item);
    std::vector<std::vector<std::string>> runs;
    SetDesktopCommandRunner([&](const std::vector<std::string>& argv) {
        runs.push_back(argv);
        return true;
    });
    w.Run(item, [&] {
        qttest::Click(Form_Trim->Label6, QPoint(10, 10));
        // A language file whose address is no web address: nothing runs.
        shell::LanList().SetText("string_0724\n{file:///etc/passwd}\n");
        qttest::Click(Form_Trim->Label6, QPoint(10, 10));
        ClickTrim(Form_Trim->setcancel, 20, 10);
    });
    SetDesktopCommandRunner({});
    EXPECT_TRUE(shell::LoadLanguage("en"));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], (std::vector<std::string>{"xdg-open", "https://movanta.example/en/trim-help/"}));
}
