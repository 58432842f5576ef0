// The metadata window shown modally on the offscreen platform as the
// converter shows it: the fields from the defaults, the source's tags and
// the item's earlier choice (in that order of precedence), OK storing what
// was typed, and Cancel or the cross asking only after an edit of any field
// (the title's included) and leaving the item as it was.
#include "editing/Form_Meta.h"

#include "engine/MyUtils.h"
#include "media/FFDecode.h"
#include "platform/Files.h"
#include "shell/Form_tip.h"
#include "shell/Language.h"
#include "shell/ShellWindows.h"
#include "shell/model/MyType.h"
#include "tests/editing/EditingWindowFixture.h"
#include "tests/platform_qt/QtTestEnv.h"
#include "tests/support/FFTestEnv.h"
#include "tests/support/MediaFixture.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <functional>
#include <string>

using namespace editing;

namespace {

struct TMetaWindow : edtest::TEditingWindowFixture {
    TMetaWindow() {
        app.CreateForm(Form_Meta);
        Form_Meta->CreateFrame("tip_back");
    }
    ~TMetaWindow() { Form_Meta = nullptr; }
    int Run(TDVDItem& item, TDIZuzoziv* dec, const std::function<void()>& steps) {
        return RunModal(Form_Meta, steps, [&] { return ShowMeta(item, dec); });
    }
};

} // namespace

TEST(FormMeta, FieldsFromDefaultsSourceTagsAndTheItemsChoice) {
    ASSERT_TRUE(testsupport::LoadFFmpeg());
    const std::string file = testsupport::MakeFixture(
        "meta-window.mkv", "-f lavfi -i sine=sample_rate=8000:duration=0.3 -c:a pcm_s16le -metadata title=' Spaced "
                           "title' -metadata genre=Podcast");
    TMetaWindow w;
    TDIZuzoziv dec;
    ASSERT_TRUE(dec.LoadAVLib(ExeFolder())) << dec.LastErrMsg();
    TDVDItem item;
    item.outname = "out name";
    item.EXT = ".mp3";
    item.S_WIDTH = 0;
    // Defaults only (no decoder text): the output's name, "Movanta", "Audio".
    w.Run(item, nullptr, [&] {
        EXPECT_EQ(Form_Meta->Edit1->Text(), "out name.mp3");
        EXPECT_EQ(Form_Meta->Edit2->Text(), "Movanta");
        EXPECT_EQ(Form_Meta->Edit3->Text(), "Audio");
        EXPECT_EQ(Form_Meta->Memo1->Text(), "");
        EXPECT_FALSE(Form_Meta->Changed);
        edtest::ClickMiddle(Form_Meta->setcancel);
    });
    EXPECT_EQ(w.asked, 0);
    EXPECT_EQ(item.Metadata, "");
    // The source's own tags, exactly (the leading blank of the title kept).
    ASSERT_TRUE(dec.LoadFile(file));
    w.Run(item, &dec, [&] {
        EXPECT_EQ(Form_Meta->Edit1->Text(), " Spaced title");
        EXPECT_EQ(Form_Meta->Edit3->Text(), "Podcast");
        EXPECT_EQ(dec.FileInfoText(), "") << "the window closed the decoder's file";
        Form_Meta->Edit2->SetText("Someone \"quoted\"");
        Form_Meta->Memo1->SetText("line one\nline two");
        edtest::ClickMiddle(Form_Meta->setok);
    });
    EXPECT_EQ(item.Metadata,
              MakeMetadataOptions({" Spaced title", "Someone \"quoted\"", "Podcast", "line one\nline two"}));
    // The item's choice wins over the file's tags on the next opening.
    ASSERT_TRUE(dec.LoadFile(file));
    w.Run(item, &dec, [&] {
        EXPECT_EQ(Form_Meta->Edit2->Text(), "Someone \"quoted\"");
        EXPECT_EQ(Form_Meta->Memo1->Text(), "line one\nline two");
        edtest::ClickMiddle(Form_Meta->setcancel);
    });
    EXPECT_EQ(w.asked, 0);
}

TEST(FormMeta, CancelAndTheCrossAskOnlyAfterAnEditOfAnyField) {
    TMetaWindow w;
    struct TCase {
        const char* name;
        int field; // 0 title .. 3 description; -1 none
        bool cross, answer;
    } cases[] = {
        {"title edited, cancel, not saved", 0, false, false},
        {"artist edited, cross, saved", 1, true, true},
        {"genre edited, cancel, saved", 2, false, true},
        {"description edited, cross, not saved", 3, true, false},
        {"nothing edited, cross", -1, true, true},
    };
    for (const TCase& c : cases) {
        TDVDItem item;
        item.outname = "a";
        item.EXT = ".mp4";
        item.S_WIDTH = 640;
        w.asked = 0;
        w.answer = c.answer;
        w.Run(item, nullptr, [&] {
            switch (c.field) {
            case 0:
                Form_Meta->Edit1->SetText("New title");
                break;
            case 1:
                Form_Meta->Edit2->SetText("New artist");
                break;
            case 2:
                Form_Meta->Edit3->SetText("New genre");
                break;
            case 3:
                Form_Meta->Memo1->SetText("New description");
                break;
            default:
                break;
            }
            edtest::ClickMiddle(c.cross ? static_cast<QWidget*>(Form_Meta->KelpButton2)
                                        : static_cast<QWidget*>(Form_Meta->setcancel));
        });
        EXPECT_EQ(w.asked, c.field < 0 ? 0 : 1) << c.name;
        EXPECT_EQ(item.Metadata.empty(), c.field < 0 || !c.answer) << c.name;
    }
}
