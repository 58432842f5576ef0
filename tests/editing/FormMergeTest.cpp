// The merge window shown modally on the offscreen platform as the converter
// shows it, driven through the paint box's mouse events and the buttons:
// tiles of the ticked items in their places, a rubber band selecting them,
// a new pack, OK making the merged row; the next opening showing the
// confirmed layout without the tiles of items that left; Cancel asking only
// after a change and discarding it.
#include "editing/Form_merge.h"

#include "editing/core/Plays.h"
#include "platform/Files.h"
#include "shell/Form_tip.h"
#include "shell/Language.h"
#include "shell/ShellWindows.h"
#include "shell/model/MyType.h"
#include "tests/editing/EditingWindowFixture.h"
#include "tests/platform_qt/QtTestEnv.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <functional>
#include <string>
#include <vector>

using namespace editing;

namespace {

struct TMergeWindow : edtest::TEditingWindowFixture {
    TDVDItemList list;

    TMergeWindow() {
        app.CreateForm(Form_merge);
        Form_merge->CreateFrame("crop_back");
        for (int i = 0; i < 5; ++i) {
            auto it = std::make_unique<TDVDItem>();
            it->S_file = "/v/clip" + std::to_string(i) + ".mp4";
            it->check = i != 4; // the last one unticked
            it->S_WIDTH = 640;
            it->S_HEIGHT = 360;
            it->FDuration = 10'000'000;
            it->Size_s = it->Size_t = "10 MB";
            list.Add(std::move(it));
        }
    }
    ~TMergeWindow() { Form_merge = nullptr; }
    int Run(const std::function<void()>& steps) {
        TMergeProfile p;
        return RunModal(Form_merge, steps, [&] { return ShowMerge(list, p); });
    }
    std::vector<plays::TPlayer*> Tiles() const {
        std::vector<plays::TPlayer*> t;
        for (int i = 0; i < Form_merge->MergeLayout->Plays.Count(); ++i)
            if (auto* p = dynamic_cast<plays::TPlayer*>(Form_merge->MergeLayout->Plays.Get(i))) t.push_back(p);
        return t;
    }
};

} // namespace

TEST(FormMerge, TilesPackAndOkMakeTheMergedRow) {
    TMergeWindow w;
    const int r = w.Run([&] {
        const std::vector<plays::TPlayer*> tiles = w.Tiles();
        ASSERT_EQ(tiles.size(), 4u) << "the ticked items only";
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(tiles[size_t(i)]->x, 15 + 77 * i);
            EXPECT_EQ(tiles[size_t(i)]->y, 1);
        }
        EXPECT_FALSE(Form_merge->split_button->Enabled());
        // A rubber band from the strip's empty part over the four tiles.
        QWidget* box = Form_merge->PaintBox1;
        qttest::Press(box, QPoint(600, 150));
        qttest::Move(box, QPoint(10, 20), Qt::LeftButton);
        qttest::Release(box, QPoint(10, 20));
        for (plays::TPlayer* t : w.Tiles())
            EXPECT_TRUE(t->select) << t->name;
        edtest::ClickMiddle(Form_merge->merge_button);
        plays::TBar* bar = Form_merge->SelectedBar();
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->name, shell::GetLanText("string_0412") + "1");
        EXPECT_EQ(bar->count, 4);
        EXPECT_TRUE(Form_merge->split_button->Enabled());
        edtest::ClickMiddle(Form_merge->setmerge);
    });
    EXPECT_EQ(r, ui::mrOk);
    EXPECT_TRUE(w.questions.empty());
    ASSERT_EQ(w.list.Count(), 2) << "the unticked item and the merged row";
    const TDVDItem& g = *w.list.Items(1);
    EXPECT_TRUE(g.Merge);
    ASSERT_EQ(g.MergeItem.size(), 4u);
    EXPECT_EQ(g.MergeItem[0]->S_file, "/v/clip0.mp4");
    EXPECT_EQ(g.MergeItem[3]->S_file, "/v/clip3.mp4");
    EXPECT_TRUE(g.ico && g.ico->Width() > 0) << "the merged row's picture";
    EXPECT_EQ(Form_merge->LastGroupIndex, 1);

    // The next opening shows the confirmed pack; Cancel at once asks nothing.
    w.Run([&] {
        ASSERT_NE(Form_merge->SelectedBar(), nullptr);
        EXPECT_EQ(Form_merge->SelectedBar()->count, 4);
        edtest::ClickMiddle(Form_merge->setcancel);
    });
    EXPECT_TRUE(w.questions.empty());
    EXPECT_EQ(w.list.Count(), 2);
}

TEST(FormMerge, CancelAsksAfterAChangeAndDiscardsIt) {
    TMergeWindow w;
    w.Run([&] {
        edtest::ClickMiddle(Form_merge->merge_button); // an empty pack
        EXPECT_TRUE(Form_merge->MergeChanged);
        edtest::ClickMiddle(Form_merge->KelpButton1);
    });
    ASSERT_EQ(w.questions.size(), 1u);
    EXPECT_EQ(w.questions[0], "1:" + shell::GetLanText("string_0414"));
    EXPECT_EQ(w.list.Count(), 5) << "nothing changed";
    // Reopened: the discarded pack is gone.
    w.Run([&] {
        EXPECT_EQ(Form_merge->SelectedBar(), nullptr);
        for (int i = 0; i < Form_merge->MergeLayout->Plays.Count(); ++i)
            EXPECT_EQ(dynamic_cast<plays::TBar*>(Form_merge->MergeLayout->Plays.Get(i)), nullptr);
        edtest::ClickMiddle(Form_merge->setcancel);
    });
    EXPECT_EQ(w.questions.size(), 1u);
}

TEST(FormMerge, ARemovedItemLeavesNoStaleTileAndNoEmptyGroup) {
    TMergeWindow w;
    // Pack the first two, confirm.
    w.Run([&] {
        for (plays::TPlayer* t : w.Tiles())
            t->select = t->name == "/v/clip0.mp4" || t->name == "/v/clip1.mp4";
        edtest::ClickMiddle(Form_merge->merge_button);
        edtest::ClickMiddle(Form_merge->setmerge);
    });
    ASSERT_EQ(w.list.Count(), 4);
    // The merged row is removed from the list (its members with it).
    for (int i = 0; i < w.list.Count(); ++i)
        if (w.list.Items(i)->Merge) {
            w.list.Delete(i);
            break;
        }
    w.answer = true;
    w.Run([&] {
        for (plays::TPlayer* t : w.Tiles())
            EXPECT_TRUE(t->name != "/v/clip0.mp4" && t->name != "/v/clip1.mp4") << "stale tile " << t->name;
        ASSERT_NE(Form_merge->SelectedBar(), nullptr);
        EXPECT_EQ(Form_merge->SelectedBar()->count, 0);
        edtest::ClickMiddle(Form_merge->setmerge);
    });
    // The empty pack makes no row: the warning, and the list as it was.
    ASSERT_EQ(w.questions.size(), 1u);
    EXPECT_EQ(w.questions[0], "0:" + shell::GetLanText("string_0413"));
    EXPECT_EQ(w.list.Count(), 3);
    for (int i = 0; i < w.list.Count(); ++i)
        EXPECT_FALSE(w.list.Items(i)->Merge);
}
