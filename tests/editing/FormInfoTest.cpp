// The media information window shown modally on the offscreen platform as
// the converter shows it (the item's file open in a real decoder): the
// report built once and the file closed, Copy putting the lines on the
// clipboard, Export writing UTF-8 lines with CR LF into the user's output
// folder and opening it, and an export that cannot be written reported with
// the file's name instead of ending the program.
#include "editing/Form_info.h"

#include "editing/core/FileInfoReport.h"
#include "engine/MyUtils.h"
#include "media/FFDecode.h"
#include "platform/Files.h"
#include "platform/qt/ShellOpen.h"
#include "shell/Form_tip.h"
#include "shell/Language.h"
#include "shell/ShellWindows.h"
#include "shell/model/CommonWindows.h"
#include "shell/model/MyType.h"
#include "tests/editing/EditingWindowFixture.h"
#include "tests/platform_qt/QtTestEnv.h"
#include "tests/support/FFTestEnv.h"
#include "tests/support/FileText.h"
#include "tests/support/MediaFixture.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace editing;

namespace {

// Stands in for the desktop's opener: each request is noted as the verb, a blank and the target,
// and true is returned, so the window goes on as after a successful opening while nothing is
// launched.
class TInfoRecordingShell final : public ui::TShellService {
public:
    explicit TInfoRecordingShell(std::vector<std::string>* calls) : FCalls(calls) {}
    bool Execute(const std::string& verb, const std::string& target) override {
        FCalls->push_back(verb + " " + target);
        return true;
    }

private:
    // Borrowed, not owned: it points at TInfoWindow::opened, so this service must be gone from the
    // shell before that vector is.
    std::vector<std::string>* FCalls;
};

struct TInfoWindow : edtest::TEditingWindowFixture {
    std::vector<std::string> opened;
    std::unique_ptr<ui::TShellService> oldShell;
    // Taken before the constructor's body runs, so a test must create the fixture first and set
    // its own output root afterwards; otherwise the test's folder would be what gets restored.
    std::string savedRoot = shell::OutputRoot;

    TInfoWindow() {
        answer = true; // every message box here only tells: OK
        app.CreateForm(Form_info);
        Form_info->CreateFrame("tip_back");
        // The exchange hands back the service used so far, which is kept for the destructor to
        // reinstall.
        oldShell = ui::SetShellService(std::make_unique<TInfoRecordingShell>(&opened));
    }
    // The real service goes back while `opened` still exists, since members are destroyed only
    // after this body; the output root is global too and would otherwise leak into later tests.
    ~TInfoWindow() {
        ui::SetShellService(std::move(oldShell));
        shell::OutputRoot = savedRoot;
        Form_info = nullptr;
    }
    // The zero timer is queued before the window is shown and fires inside its modal loop.
    // ShowInfo blocks until the window closes, so the captured references stay valid. `dec` may be
    // null.
    void Run(TDVDItem& item, TDIZuzoziv* dec, const std::function<void()>& steps) {
        QTimer::singleShot(0, [&] {
            steps();
            // Without this click a window that `steps` left open would keep ShowInfo from
            // returning. It also covers a failed ASSERT in `steps`, which leaves only that lambda.
            if (Form_info->Modal() && Form_info->ModalResult() == ui::mrNone)
                edtest::ClickMiddle(Form_info->close_button);
        });
        ShowInfo(item, dec);
        EXPECT_FALSE(Form_info->isVisible());
    }
};

} // namespace

TEST(FormInfo, ReportCopyAndExportOfARealFile) {
    ASSERT_TRUE(testsupport::LoadFFmpeg());
    const std::string file = testsupport::MakeFixture(
        "info-window-日本.mp4", "-f lavfi -i testsrc=size=320x180:rate=25:duration=0.4 "
                                "-f lavfi -i sine=sample_rate=44100:duration=0.4 -c:v mpeg4 -c:a aac");
    TDIZuzoziv dec;
    ASSERT_TRUE(dec.LoadAVLib(ExeFolder())) << dec.LastErrMsg();
    ASSERT_TRUE(dec.LoadFile(file));
    // Read before the window opens, because afterwards the decoder's file is closed and this text
    // is empty.
    const std::string expectedText = dec.FileInfoText();
    TInfoWindow w;
    TDVDItem item;
    item.S_file = file;
    item.S_WIDTH = 320;
    item.S_HEIGHT = 180;
    item.s_Audio_Bitrate = 128000;
    // Built from the same item and decoder text as the window gets, so the comparison checks what
    // the window passes on, not the report's wording.
    const std::vector<std::string> expected =
        BuildInfoReport(item, expectedText, [](const char* k) { return shell::GetLanText(k); });
    const std::string out = testsupport::MakeTempDir("info-export");
    shell::OutputRoot = out;
    w.Run(item, &dec, [&] {
        EXPECT_EQ(Form_info->Report(), expected);
        EXPECT_EQ(Form_info->Label1->Caption(), file);
        EXPECT_EQ(dec.FileInfoText(), "") << "the window closed the decoder's file";
        EXPECT_EQ(Form_info->ReportPicture().height(), int(expected.size()) * TForm_info::LineHeight + 32);
        edtest::ClickMiddle(Form_info->copy_button);
        EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), InfoReportText(expected, false));
        edtest::ClickMiddle(Form_info->export_button);
    });
    // One message for both clicks together: the export tells its result, the copy shows nothing.
    ASSERT_EQ(w.questions.size(), 1u);
    EXPECT_EQ(w.questions[0], "0:" + shell::GetLanText("string_0688"));
    const std::string exported = testsupport::FileText(out + "FileInfo.txt");
    EXPECT_EQ(exported, InfoReportText(expected, true));
    // Checked literally because the comparison above takes its expected text from InfoReportText
    // itself.
    EXPECT_NE(exported.find("info-window-日本.mp4\r\n"), std::string::npos) << "UTF-8, CR LF";
    ASSERT_EQ(w.opened.size(), 1u);
    // rfind with start 0 can match only at the beginning, so this is a "starts with" test.
    EXPECT_EQ(w.opened[0].rfind("open file://", 0), 0u) << w.opened[0];
    EXPECT_NE(w.opened[0].find("FileInfo.txt"), std::string::npos);
    std::filesystem::remove_all(out);
}

// The missing folder makes the write fail; the message must carry both the full path and the
// system's reason, and nothing may be opened.
TEST(FormInfo, AnExportThatCannotBeWrittenIsReported) {
    TInfoWindow w;
    shell::OutputRoot = "/nonexistent-movanta-folder/";
    TDVDItem item;
    item.S_file = "/videos/clip.mkv";
    w.Run(item, nullptr, [&] {
        ASSERT_FALSE(Form_info->Report().empty());
        edtest::ClickMiddle(Form_info->export_button);
        EXPECT_TRUE(Form_info->isVisible()) << "the window stays";
    });
    ASSERT_EQ(w.questions.size(), 1u);
    EXPECT_NE(w.questions[0].find("/nonexistent-movanta-folder/FileInfo.txt"), std::string::npos) << w.questions[0];
    EXPECT_NE(w.questions[0].find("No such file or directory"), std::string::npos) << w.questions[0];
    EXPECT_TRUE(w.opened.empty());
}

// Replaces the short report with two long stream lines to make it taller than its box.
TEST(FormInfo, ALongReportScrolls) {
    TInfoWindow w;
    TDVDItem item;
    item.S_file = "/videos/clip.mkv";
    w.Run(item, nullptr, [&] {
        Form_info->ShowReport("  Stream #0, 0, 1/90000: Video: h264, yuv420p, 640x360 [SAR 1:1 DAR 16:9], 25 fps\r\n"
                              "  Stream #1(eng), 0, 1/48000: Audio: aac, 48000 Hz, stereo, fltp, 128 kb/s\r\n");
        const int lines = int(Form_info->Report().size());
        // Guards the rest: a report that fits the box would have nothing to scroll.
        ASSERT_GT(lines * TForm_info::LineHeight + 32, TForm_info::BoxHeight);
        EXPECT_EQ(Form_info->ReportPicture().height(), lines * TForm_info::LineHeight + 32);
        EXPECT_TRUE(Form_info->KelpScrollBarXp1->isVisible());
        // The bar is given the full picture height, not just the part that is hidden.
        EXPECT_EQ(Form_info->KelpScrollBarXp1->MaxHeight(), Form_info->ReportPicture().height());
        // 120 is one wheel notch in Qt's units, negative towards the user; the paint box itself
        // moves up, hence its negative y.
        Form_info->WheelTurn(-120);
        EXPECT_EQ(Form_info->PaintBox1->y(), -30) << "a wheel turn scrolls by 30";
    });
}
