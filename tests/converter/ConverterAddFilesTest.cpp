// Files dropped on the real converter window (offscreen) go through
// ADD_VIDEO: rows appear with the window's current profile, the buttons are
// enabled, refused files are reported in one error box (kind 9) after the
// batch, a drop during a batch is added after it, the window's events run
// during the batch, and closing the window during a batch ends it (the file
// being probed is left out, the list cleared by the close is not refilled).
#include "converter/Converter_form.h"

#include "converter/TaskListActions.h"
#include "converter/TaskListView.h"
#include "platform/qt/Dialogs.h"
#include "media/FFDecode.h"
#include "platform/Files.h"
#include "platform/MainThread.h"
#include "shell/Form_tip.h"
#include "shell/Language.h"
#include "shell/model/CommonWindows.h"
#include "tests/converter/ConverterWindowSupport.h"
#include "tests/platform_qt/QtTestEnv.h"
#include "tests/support/MediaFixture.h"

#include <gtest/gtest.h>

#include <QDropEvent>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace converter;
namespace fs = std::filesystem;

namespace {

struct TAddWindow : qttest::TWithApp {
    ui::TApplication app;
    fs::path dir = fs::path(testing::TempDir()) / ("convadd_" + std::to_string(getpid()));
    std::vector<std::string> boxes; // the error boxes' texts (answered OK)
    convtest::TTipAnswerer tips{[this] {
        boxes.push_back(convtest::TipBoxText());
        return true;
    }};

    TAddWindow() {
        fs::remove_all(dir);
        fs::create_directories(dir);
        convtest::UseTestFolders(dir.string() + "/", dir.string() + "/out/");
        ConverterSeams() = TConverterSeams();
        EXPECT_TRUE(shell::LoadLanguage("en"));
        convtest::CreateTipForm(app);
        convtest::CreateConverterForm(app);
        Converter_form->Show();
    }
    ~TAddWindow() {
        tips.Stop();
        ConverterSeams() = TConverterSeams();
        shell::ConfigDir.clear();
        fs::remove_all(dir);
    }
    TConverter_form& F() { return *Converter_form; }
    void Drop(const std::vector<std::string>& files) { convtest::DropFiles(F(), files); }
};

std::string AddClip() {
    return testsupport::MakeFixture("addwin.mp4", "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 "
                                                  "-f lavfi -i sine=sample_rate=8000:duration=1 -c:v mpeg4 -c:a aac");
}

} // namespace

TEST(ConverterAddFiles, DroppedFilesBecomeRowsAndRefusalsOneBox) {
    TAddWindow w;
    const std::string clip = AddClip();
    const std::string bad = (w.dir / "broken.mp4").string();
    std::ofstream(bad) << "not a video";
    const std::string copy = (w.dir / "copy.mp4").string();
    fs::copy_file(clip, copy);
    // A drop during the batch (from the events the batch runs) comes after it.
    int timerTicks = 0;
    QTimer during;
    during.setInterval(0);
    QObject::connect(&during, &QTimer::timeout, [&] {
        if (++timerTicks == 1 && w.F().Adding()) w.Drop({copy});
    });
    during.start();
    w.Drop({clip, bad});
    during.stop();
    ASSERT_EQ(TaskList->Count(), 2);
    EXPECT_EQ(TaskList->Items(0)->S_file, clip);
    EXPECT_EQ(TaskList->Items(1)->S_file, copy);
    EXPECT_GE(timerTicks, 1); // events ran during the batch
    EXPECT_EQ(CurrentItemIndex, 1);
    EXPECT_TRUE(w.F().Clear_button->Enabled());
    EXPECT_TRUE(w.F().run_button->Enabled());
    EXPECT_TRUE(w.F().mergebutton->Enabled());
    // The current profile's values.
    ASSERT_TRUE(w.F().FormatList.InRange(CurrentFormatIndex));
    EXPECT_EQ(TaskList->Items(0)->EXT, w.F().FormatList.Items[size_t(CurrentFormatIndex)].Format);
    ASSERT_EQ(w.boxes.size(), 1u);
    EXPECT_EQ(w.boxes[0], "9:" + shell::GetLanText("string_0549") + "\r\r" + bad + "\r");
    // Only refused files: the box names them all the same.
    const std::string other = (w.dir / "other.mkv").string();
    std::ofstream(other) << "not a video either";
    w.Drop({bad, other});
    ASSERT_EQ(w.boxes.size(), 2u);
    EXPECT_EQ(w.boxes[1], "9:" + shell::GetLanText("string_0549") + "\r\r" + bad + "\r" + other + "\r");
    EXPECT_EQ(TaskList->Count(), 2);
}

// The row tools share the window's decoder with the adding: pressed while a
// batch probes its files, they are refused with a hint (the probed items
// keep their own facts) and work again after it.
TEST(ConverterAddFiles, RowToolsWaitForTheAdding) {
    TAddWindow w;
    const std::string first = AddClip();
    w.Drop({first});
    ASSERT_EQ(TaskList->Count(), 1);
    std::vector<std::string> files;
    for (const char* size : {"80x60", "96x72", "112x84"})
        files.push_back(testsupport::MakeFixture(std::string("addwin_") + size + ".mp4",
                                                 std::string("-f lavfi -i testsrc=size=") + size +
                                                     ":rate=10:duration=1 -c:v mpeg4"));
    int shown = 0, dialogs = 0, pressed = 0;
    std::string hint;
    TaskListToolSeams() = TTaskListToolSeams();
    TaskListToolSeams().ShowTool = [&](TRowTool, TDVDItem&, const plat::TBitmap*) { ++shown; };
    ui::SetFileDialogHook([&](ui::TFileDialogRequest& r) {
        ++dialogs;
        r.Files = {first};
        return true;
    });
    QTimer during;
    during.setInterval(0);
    QObject::connect(&during, &QTimer::timeout, [&] {
        if (!w.F().Adding()) return;
        ++pressed;
        CurrentItemIndex = 0;
        qttest::Click(w.F().PaintBox1, QPoint(663, 130)); // the first row's crop tool
        TaskListActionsOf(w.F())->onAddAudioClick();
        hint = TaskListActionsOf(w.F())->HintText();
    });
    during.start();
    w.Drop(files);
    during.stop();
    EXPECT_GE(pressed, 1);
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(dialogs, 0);
    EXPECT_EQ(hint, shell::GetLanText("TaskListAddingBusy"));
    ASSERT_EQ(TaskList->Count(), 4);
    const int widths[] = {64, 80, 96, 112};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(TaskList->Items(i)->S_WIDTH, widths[i]) << i;
        EXPECT_EQ(TaskList->Items(i)->S_file, i == 0 ? first : files[size_t(i - 1)]) << i;
    }
    // After the adding the tool opens.
    qttest::Click(w.F().PaintBox1, QPoint(663, 130));
    EXPECT_EQ(shown, 1);
    ui::SetFileDialogHook({});
    TaskListToolSeams() = TTaskListToolSeams();
}

TEST(ConverterAddFiles, ClosingDuringABatchEndsIt) {
    TAddWindow w;
    const std::string clip = AddClip();
    std::vector<std::string> files;
    for (int i = 0; i < 6; ++i) {
        files.push_back((w.dir / ("c" + std::to_string(i) + ".mp4")).string());
        fs::copy_file(clip, files.back());
    }
    // The close comes while the first file is probed; its questions are
    // answered OK (the list is emptied).
    bool closed = false;
    QTimer closer;
    closer.setInterval(0);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (!closed && w.F().Adding()) {
            closed = true;
            w.F().Close();
        }
    });
    closer.start();
    w.Drop(files);
    closer.stop();
    EXPECT_TRUE(closed);
    EXPECT_FALSE(w.F().Adding());
    EXPECT_TRUE(TaskList->Empty());
    EXPECT_FALSE(w.F().DIZuzoziv->FileHandle());
    EXPECT_TRUE(w.boxes.empty());
}
