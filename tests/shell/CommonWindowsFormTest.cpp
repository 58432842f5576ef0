// The message box, log, wait and end-of-task windows and the folder picker,
// driven as the program drives them on the offscreen platform: clicks
// through the layer's event path, modal boxes answered by a timer, dialogs
// answered by the layer's hook, desktop calls recorded by fake services.
#include "platform/Files.h"
#include "platform/qt/Dialogs.h"
#include "shell/BrowseForFolderU.h"
#include "shell/Form_end_tip.h"
#include "shell/Form_log.h"
#include "shell/Form_tip.h"
#include "shell/Form_wait.h"
#include "shell/Language.h"
#include "shell/model/CommonWindows.h"
#include "shell/model/SystemServices.h"
#include "tests/platform_qt/QtTestEnv.h"
#include "tests/shell/RecordingFileManager.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace shell;
namespace fs = std::filesystem;

namespace {

// Clicks the middle of the control, in its own coordinates, so the point lies inside it whatever
// size the layout has just given it.
void ClickControl(QWidget* w) {
    qttest::Click(w, QPoint(w->width() / 2, w->height() / 2));
}

// Runs events until cond holds or the deadline passes.
bool WaitFor(const std::function<bool()>& cond, int ms = 10000) {
    QElapsedTimer t;
    t.start();
    // The condition is tested before the clock, so one that already holds returns at once without
    // running an event. The deadline is looked at only between rounds: an event that runs its own
    // modal loop can make the wait longer than ms.
    while (!cond()) {
        if (t.elapsed() > ms) return false;
        ui::Application->ProcessMessages();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

// Runs events for a fixed time with no condition to end it early. It serves the checks that
// nothing more happens: any tick still due gets its chance to fire before the state is compared.
void RunEventsFor(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

using shelltest::TRecordingFileManager;

// The application with the four windows, created in the program's order,
// the English table loaded, and a temporary folder.
struct TWindows : qttest::TWithApp {
    // Declared before the window pointers are filled, because the constructor body creates every
    // window through it. The destructor body runs while it still exists and lets go of the global
    // pointers first.
    ui::TApplication app;
    ui::TForm* converter = nullptr;
    // The process id keeps test processes that run at the same time out of each other's folders;
    // the constructor still empties the folder, as an id can come round again.
    fs::path dir = fs::path(testing::TempDir()) / ("commonforms_" + std::to_string(getpid()));
    TWindows() {
        fs::remove_all(dir);
        fs::create_directories(dir);
        // Both folders are found from the place of the executable, not the working directory, and
        // are set before any window, frame or language table is made.
        ResourceFolder() = plat::ExeDir() + "../bin/";
        LanPlaces().LanguageDir = plat::ExeDir() + "../bin/";
        app.CreateForm(converter); // stands in for the main form and the converter window
        converter->SetBounds(100, 100, 1160, 660);
        ConverterForm() = converter;
        app.CreateForm(Form_tip);
        Form_tip->CreateFrame("tip_back");
        app.CreateForm(form_wait);
        form_wait->CreateFrame("wait_back");
        app.CreateForm(Form_end_tip);
        Form_end_tip->CreateFrame("end_back");
        app.CreateForm(Form_log);
        Form_log->CreateFrame("tip_back");
        // The table has to be loaded before the ApplyTexts calls below. EXPECT is used because
        // gtest's ASSERT macros return from the function and cannot stand in a constructor.
        EXPECT_TRUE(LoadLanguage("en"));
        Form_tip->ApplyTexts();
        form_wait->ApplyTexts();
        Form_end_tip->ApplyTexts();
    }
    // Hooks, service and window pointers are globals that outlive a test, and the hooks capture
    // that test's locals by reference, so they are all taken back here before the next test
    // starts. The desktop command runner, ConfigDir, LastOutputFile and FinishedCount are not
    // among them: a test that sets one has to put it back itself.
    ~TWindows() {
        ConverterForm() = nullptr;
        ui::SetFileDialogHook({});
        SetBeepHook({});
        SetFileManagerService(nullptr);
        Form_tip = nullptr;
        form_wait = nullptr;
        Form_end_tip = nullptr;
        Form_log = nullptr;
        fs::remove_all(dir);
    }
    // Only joins the name to the temporary folder; nothing is created, so tests also use it for
    // paths that must not exist.
    std::string Path(const std::string& sub) const { return (dir / sub).string(); }
};

} // namespace

// ShowModal does not return until the box is answered, so each check of the open box sits in a
// timer callback that ends with the answering click. After the table come the height limits, a
// memo top set by the caller and the place of the box without the converter window.
TEST(CommonWindowsForm, MessageBoxLayoutByTag) {
    TWindows w;
    w.converter->Show();
    struct Row {
        intptr_t tag;
        const char* message;
        bool okShown;
        // The left edges are checked for hidden buttons too, and a hidden button keeps its last
        // place. Tag 2 puts the cancel button at 32; tag 9 after it hides that button and the row
        // still expects 32, as does the tag 3 row that follows. Moving or adding a row can
        // therefore change what its neighbours must expect.
        int okLeft;
        bool cancelShown;
        int cancelLeft;
        bool detail;
        // A carriage return parts the lines, so "x\ry\rz" counts as 3. In these rows only one-line
        // messages are centred.
        int lines;
        bool centred;
    };
    // In this order: tag 3 keeps the buttons of the message before it.
    const Row rows[] = {
        {0, "one line", true, 270, false, 362, false, 1, true}, {1, "a\rb", true, 209, true, 362, false, 2, false},
        {3, "one line", true, 209, true, 362, false, 1, true},  {2, "x\ry\rz", true, 209, true, 32, false, 3, false},
        {9, "failed", true, 270, false, 32, true, 1, true},     {3, "a\rb", true, 270, false, 32, false, 2, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "tag " << r.tag << " \"" << r.message << "\"");
        Form_tip->Tag = r.tag;
        Form_tip->SetCaption(r.message);
        // Proves that the callback ran; without it a ShowModal that came back early would skip
        // every check inside and still look like a pass.
        bool seen = false;
        // Queued before ShowModal and fired by its event loop, when the box is already laid out.
        // Capturing by reference works because ShowModal returns within the same pass of the loop.
        QTimer::singleShot(0, [&] {
            seen = true;
            EXPECT_EQ(Form_tip->setok->Visible(), r.okShown);
            EXPECT_EQ(Form_tip->setok->Left(), r.okLeft);
            EXPECT_EQ(Form_tip->setcancel->Visible(), r.cancelShown);
            EXPECT_EQ(Form_tip->setcancel->Left(), r.cancelLeft);
            EXPECT_EQ(Form_tip->Memo2->isVisible(), r.detail);
            EXPECT_EQ(Form_tip->Label5->Visible(), r.detail);
            EXPECT_EQ(Form_tip->Label6->Visible(), r.detail);
            EXPECT_EQ(Form_tip->Memo1->LineCount(), r.lines);
            EXPECT_EQ(Form_tip->Memo1->Centred(), r.centred);
            EXPECT_EQ(Form_tip->Label2->Caption(), r.message);
            // Sized to the text: the text shows whole, the buttons under it.
            EXPECT_GE(Form_tip->Memo1->height(), Form_tip->Memo1->TextHeight());
            EXPECT_EQ(Form_tip->Memo1->y(), TForm_tip::MemoTop);
            // The lowest edge used so far. It starts at the bottom of the message and moves down
            // to the bottom of Label6 when the detail part shows, so the one button check below
            // serves both layouts.
            int under = Form_tip->Memo1->y() + Form_tip->Memo1->height();
            if (r.detail) {
                EXPECT_EQ(Form_tip->Memo2->Text(), GetLanText("string_0845"));
                EXPECT_EQ(Form_tip->Label5->Caption(), GetLanText("string_0846"));
                EXPECT_EQ(Form_tip->Label6->Caption(), GetLanText("string_0847"));
                EXPECT_GT(Form_tip->Memo2->y(), under);
                // The - 1 lets the label touch the memo: with the memo ending at 300, a top of 300
                // passes and 299 fails.
                EXPECT_GT(Form_tip->Label6->Top(), Form_tip->Memo2->y() + Form_tip->Memo2->height() - 1);
                under = Form_tip->Label6->Top() + Form_tip->Label6->Height();
            }
            EXPECT_GT(Form_tip->setok->Top(), under);
            // The height is worked out from the buttons: their top, their height and a fixed
            // margin below. A change to what stands above them has to move the buttons and the box
            // together.
            EXPECT_EQ(Form_tip->height(), Form_tip->setok->Top() + Form_tip->setok->Height() + TForm_tip::ButtonBottom);
            EXPECT_EQ(Form_tip->setcancel->Top(), Form_tip->setok->Top());
            EXPECT_LT(Form_tip->height(), TForm_tip::DesignHeight) << "a short message in a tall box";
            EXPECT_EQ(Form_tip->width(), TForm_tip::BoxWidth);
            // The background and the shadow follow the size.
            EXPECT_EQ(Form_tip->imgBack->height(), Form_tip->height());
            EXPECT_EQ(Form_tip->imgBack->Picture.Height(), Form_tip->height());
            EXPECT_TRUE(Form_tip->BackForm()->isVisible());
            // The shadow window is larger than the box by a fixed amount, 35 in height and 34 in
            // width, however tall the message makes the box.
            EXPECT_EQ(Form_tip->BackForm()->height() - Form_tip->height(), 649 - 614);
            EXPECT_EQ(Form_tip->BackForm()->width() - Form_tip->width(), 557 - 523);
            // Centred on the converter window, which shows (kept on the
            // test's small screen).
            QRect centred(QPoint(0, 0), Form_tip->size());
            centred.moveCenter(w.converter->geometry().center());
            EXPECT_EQ(Form_tip->pos(),
                      ui::KeepOnScreen(centred, QGuiApplication::primaryScreen()->availableGeometry()));
            ClickControl(Form_tip->setok);
        });
        EXPECT_EQ(Form_tip->ShowModal(), ui::mrOk);
        EXPECT_TRUE(seen);
        EXPECT_FALSE(Form_tip->Visible());
        EXPECT_FALSE(Form_tip->BackForm()->isVisible());
        EXPECT_FALSE(Form_tip->Memo2->isVisible());
    }
    // More lines, a taller box; far more than it can hold: the tallest box
    // the screen allows, the rest scrolled.
    int heights[3] = {};
    // One line gives the small box, 8 lines a box that has grown, and 200 lines run into the upper
    // limit.
    const int counts[3] = {1, 8, 200};
    for (int k = 0; k < 3; ++k) {
        std::string text = "line 0";
        for (int i = 1; i < counts[k]; ++i)
            text += "\rline " + std::to_string(i);
        Form_tip->Tag = 0;
        Form_tip->SetCaption(text);
        QTimer::singleShot(0, [&] {
            // Read while the box is open, since the height belongs to this showing.
            heights[k] = Form_tip->height();
            ClickControl(Form_tip->setok);
        });
        Form_tip->ShowModal();
    }
    EXPECT_LT(heights[0], heights[1]);
    EXPECT_LT(heights[1], heights[2]);
    EXPECT_GE(heights[0], TForm_tip::MinHeight);
    // Two limits hold together, the window's own MaxHeight and the usable height of the screen;
    // the smaller one counts.
    EXPECT_LE(heights[2],
              std::min(TForm_tip::MaxHeight, QGuiApplication::primaryScreen()->availableGeometry().height()));
    // A caller's memo top holds for its message only.
    Form_tip->Tag = 0;
    // The memo is moved before the showing, which has to leave it at 120. Once the box has closed,
    // the top is back at MemoTop for the next message.
    Form_tip->Memo1->move(Form_tip->Memo1->x(), 120);
    QTimer::singleShot(0, [&] {
        EXPECT_EQ(Form_tip->Memo1->y(), 120);
        ClickControl(Form_tip->setok);
    });
    Form_tip->ShowModal();
    EXPECT_EQ(Form_tip->Memo1->y(), TForm_tip::MemoTop);
    // The converter window hidden: the box is centred on the screen.
    w.converter->Hide();
    Form_tip->Tag = 0;
    QTimer::singleShot(0, [&] {
        QRect screen = Form_tip->screen()->availableGeometry();
        // Only the horizontal place is checked: a box 600 wide on a screen 800 wide starts 100
        // from the screen's left edge.
        EXPECT_EQ(Form_tip->x(), screen.x() + (screen.width() - Form_tip->width()) / 2);
        ClickControl(Form_tip->setok);
    });
    Form_tip->ShowModal();
}

TEST(CommonWindowsForm, MessageBoxResultsByButton) {
    TWindows w;
    w.converter->Show();
    struct Row {
        intptr_t tag;
        const char* button;
        int result;
    };
    // The tag 0 row closes by KelpButton2, as that layout shows no cancel button; the result is
    // still mrCancel, so callers can treat both ways out alike.
    const Row rows[] = {{1, "setok", ui::mrOk},
                        {1, "setcancel", ui::mrCancel},
                        {2, "setcancel", ui::mrCancel},
                        {0, "KelpButton2", ui::mrCancel},
                        {9, "setok", ui::mrOk}};
    for (const Row& r : rows) {
        Form_tip->Tag = r.tag;
        Form_tip->SetCaption("Question?");
        QTimer::singleShot(0, [&] {
            // The lookup goes by object name, so the strings in the table must match the names the
            // window gives its children.
            QWidget* b = Form_tip->findChild<QWidget*>(r.button);
            ASSERT_NE(b, nullptr);
            ClickControl(b);
        });
        EXPECT_EQ(Form_tip->ShowModal(), r.result) << r.tag << " " << r.button;
    }
    // The caret never shows in the message: focus goes to the hidden edit.
    Form_tip->Tag = 0;
    QTimer::singleShot(0, [&] {
        // Asks for the focus directly, the strongest case, and the memo still must not have it.
        // The expected "Question?" is the caption left by the last row of the table, as it is not
        // set again here.
        Form_tip->Memo1->setFocus();
        EXPECT_FALSE(Form_tip->Memo1->hasFocus());
        EXPECT_EQ(Form_tip->Edit1->text().toStdString(), "Question?");
        ClickControl(Form_tip->setok);
    });
    Form_tip->ShowModal();
}

TEST(CommonWindowsForm, ErrorLinksOpenHelpAndTheLogWindow) {
    TWindows w;
    std::vector<std::vector<std::string>> runs;
    // Records each command instead of running it and reports success, so no browser starts during
    // the test.
    SetDesktopCommandRunner([&](const std::vector<std::string>& argv) {
        runs.push_back(argv);
        return true;
    });
    Form_tip->Tag = 9;
    Form_tip->SetCaption("Conversion failed");
    bool logShown = false;
    QTimer::singleShot(0, [&] {
        // Both links are clicked in one showing. Together they must leave a single desktop
        // command, a box closed with mrCancel and Timer1 running.
        ClickControl(Form_tip->Label5);
        ClickControl(Form_tip->Label6);
    });
    EXPECT_EQ(Form_tip->ShowModal(), ui::mrCancel);
    // Put back before the first ASSERT, which would leave the test early with the runner still
    // pointing at the local list.
    SetDesktopCommandRunner({});
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], (std::vector<std::string>{"xdg-open", GetLanText("string_0746")}));
    // 100 ms later the log window opens, modal (its loop runs inside the
    // timer's event: a watcher answers it).
    EXPECT_TRUE(Form_tip->Timer1->Enabled());
    // A repeating timer rather than a single shot, because the moment the log window opens is not
    // known here.
    QTimer watcher;
    watcher.setInterval(10);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        // Ticks before the window is up and modal do nothing, and logShown keeps later ticks from
        // checking and clicking a second time.
        if (logShown || !Form_log->Visible() || !Form_log->Modal()) return;
        logShown = true;
        EXPECT_FALSE(Form_tip->Timer1->Enabled());
        EXPECT_EQ(Form_log->Label2->Caption(), GetLanText("string_0848"));
        EXPECT_EQ(Form_log->setok->MYText(), GetLanText("string_0850"));
        EXPECT_GT(Form_log->Memo1->LineCount(), 1);
        ClickControl(Form_log->KelpButton2);
    });
    watcher.start();
    // The log window's modal loop runs nested inside the event handling of this wait, so the
    // condition is looked at again only after the watcher has closed the window.
    ASSERT_TRUE(WaitFor([&] { return logShown && !Form_log->Visible(); }));
    EXPECT_TRUE(logShown);
}

TEST(CommonWindowsForm, LogSaveRoundTripWithNonAsciiNames) {
    TWindows w;
    const std::string target = w.Path("Protokoll für Jürgen – 日本語 😀.txt");
    std::ofstream(target) << std::string(1000, '#'); // an existing, longer file is replaced
    std::vector<std::string> lines = {"Input #0, matroska, from '/home/ana/Vídeos/verão 2024 ☀.mkv':",
                                      "  Stream #0:0(jpn): Video: h264 — 日本語の字幕", "Conversion failed!"};
    // The window asks for its lines through this function, so the test decides the exact text that
    // is saved.
    Form_log->LogLines = [&] { return lines; };
    ui::TFileDialogRequest asked;
    bool answer = true;
    ui::SetFileDialogHook([&](ui::TFileDialogRequest& r) {
        // Copied before the answer is filled in, so it holds the request as the window made it.
        asked = r;
        if (answer) r.Files = {w.Path("Protokoll für Jürgen – 日本語 😀")}; // no extension: the default one is added
        return answer;
    });
    // Cancelled dialog: nothing written, the window stays.
    answer = false;
    // The hook answers inside the click, so the refusal is already handled on the next line: the
    // window must still be open and is then closed by its other button. The old size of 1000 bytes
    // shows that the file was not touched.
    QTimer::singleShot(0, [&] {
        ClickControl(Form_log->setok);
        EXPECT_TRUE(Form_log->Visible());
        ClickControl(Form_log->KelpButton2);
    });
    EXPECT_EQ(Form_log->ShowModal(), ui::mrCancel);
    EXPECT_EQ(plat::FileSize(target), 1000);

    answer = true;
    QTimer::singleShot(0, [&] { ClickControl(Form_log->setok); });
    EXPECT_EQ(Form_log->ShowModal(), ui::mrOk);
    EXPECT_EQ(asked.Kind, ui::TFileDialogRequest::fdSave);
    EXPECT_EQ(asked.QtFilter, "*.txt (*.txt)");
    // Read as binary so the bytes are compared exactly: UTF-8 text, and a single line feed after
    // each line, the last one included.
    std::ifstream in(target, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str(), lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n");
}

// A caller's own message stays: it is put after the showing, which puts
// the window's own; the next plain showing has the window's own again.
TEST(CommonWindowsForm, WaitWindowShowsTheCallersMessage) {
    TWindows w;
    for (const char* key : {"string_08281", "string_0851"}) {
        SCOPED_TRACE(key);
        form_wait->ShowWithMessage(GetLanText(key));
        // An empty text would make the caption check below pass with nothing shown.
        EXPECT_FALSE(GetLanText(key).empty());
        EXPECT_EQ(form_wait->Label2->Caption(), GetLanText(key));
        EXPECT_TRUE(form_wait->Animating());
        form_wait->Close();
    }
    form_wait->Show();
    EXPECT_EQ(form_wait->Label2->Caption(), GetLanText("string_0081"));
    form_wait->Close();
}

TEST(CommonWindowsForm, WaitAnimationRunsWhileShownAndStopsOnClose) {
    TWindows w;
    std::vector<int> frames;
    // Collects each picture number as the window reports it, for the checks on stopping and on the
    // order.
    form_wait->OnFrame = [&](int f) { frames.push_back(f); };
    form_wait->Show();
    EXPECT_EQ(form_wait->Label2->Caption(), GetLanText("string_0081"));
    EXPECT_EQ(form_wait->Label3->Caption(), "");
    EXPECT_EQ(form_wait->Frame(), 0);
    EXPECT_TRUE(form_wait->Animating());
    ASSERT_TRUE(WaitFor([&] { return form_wait->Frame() >= 4; }));
    // Gives the bar and the label a state of their own, so that the checks after Close see a real
    // reset and not values that were never changed.
    form_wait->progress_bar->SetWidth(200);
    form_wait->Label3->SetCaption("3 of 7");
    form_wait->Close();
    EXPECT_FALSE(form_wait->Animating());
    EXPECT_EQ(form_wait->progress_bar->Width(), 0);
    EXPECT_EQ(form_wait->Label3->Caption(), "");
    EXPECT_FALSE(form_wait->WaitBackForm()->isVisible());
    int stopped = form_wait->Frame();
    size_t count = frames.size();
    // Four picture times with events running: a timer left alive by Close would move the picture
    // or add to the list.
    RunEventsFor(4 * Tform_wait::FrameMs);
    EXPECT_EQ(form_wait->Frame(), stopped);
    EXPECT_EQ(frames.size(), count);

    // Quick closes and showings (as between two steps) leave one animation
    // that starts again at picture 0 and moves one picture per tick.
    for (int i = 0; i < 50; ++i) {
        form_wait->Close();
        form_wait->Show();
        EXPECT_EQ(form_wait->Frame(), 0);
        // Events run only in every tenth pass, so both cases occur: closing before a tick could
        // arrive and closing after events were handled.
        if (i % 10 == 0) QCoreApplication::processEvents();
    }
    // Drops what the loop above recorded, so the twelve pictures or more compared below come from
    // the last showing alone.
    frames.clear();
    ASSERT_TRUE(WaitFor([&] { return frames.size() >= 12; }));
    for (size_t i = 1; i < frames.size(); ++i)
        EXPECT_EQ(frames[i], (frames[i - 1] + 1) % Tform_wait::FrameCount) << i;
    EXPECT_EQ(form_wait->ImageList1.Count(), Tform_wait::FrameCount);
    // The paint box shows the current picture.
    form_wait->Close();
    // Closing stops the pictures but keeps the number of the current one, so the face and the
    // picture drawn below from the image list are the same frame.
    QImage face = form_wait->PaintBox1->Face();
    QImage expect(Tform_wait::FrameWidth, Tform_wait::FrameHeight, QImage::Format_ARGB32);
    ui::TCanvas c(&expect);
    form_wait->ImageList1.Draw(c, 0, 0, form_wait->Frame());
    // Both images are turned to RGB32 first, so the comparison is about colours and not about
    // alpha or storage format.
    EXPECT_EQ(face.convertToFormat(QImage::Format_RGB32), expect.convertToFormat(QImage::Format_RGB32));
}

TEST(CommonWindowsForm, WaitCancelStopsTheAnimationAndTellsTheCaller) {
    TWindows w;
    int beeps = 0, cancels = 0;
    // Counts the beeps instead of sounding them; the count is looked at again at the end, as
    // closing and showing the window must not beep.
    SetBeepHook([&] { ++beeps; });
    form_wait->OnCancel = [&](QObject*) { ++cancels; };
    form_wait->Show();
    ASSERT_TRUE(WaitFor([&] { return form_wait->Frame() >= 2; }));
    EXPECT_FALSE(form_wait->Cancelled());
    // Everything checked next has to happen within the click itself, because no events run between
    // the click and the checks.
    ClickControl(form_wait->setcancel);
    EXPECT_FALSE(form_wait->Animating());
    EXPECT_TRUE(form_wait->Visible()); // the caller closes it
    EXPECT_TRUE(form_wait->Cancelled());
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(form_wait->Label3->Caption(), GetLanText("WaitCancelled"));
    int f = form_wait->Frame();
    RunEventsFor(3 * Tform_wait::FrameMs);
    EXPECT_EQ(form_wait->Frame(), f);
    form_wait->Close();
    // The same window object is used again, so a fresh showing must start without the cancelled
    // state of the one before.
    form_wait->Show();
    EXPECT_FALSE(form_wait->Cancelled());
    EXPECT_TRUE(form_wait->Animating());
    form_wait->Close();
    EXPECT_EQ(beeps, 1);
}

TEST(CommonWindowsForm, EndTipOpenButtonThroughTheFileManagerService) {
    TWindows w;
    std::vector<std::string> calls;
    SetFileManagerService(std::make_unique<TRecordingFileManager>(&calls));
    // The trailing slash is part of the value: the same strings go into the ini file and into the
    // expected calls, which are compared as text.
    const std::string out = w.Path("out vidéos") + "/", down = w.Path("down") + "/";
    fs::create_directories(out);
    fs::create_directories(down);
    // Points the configuration at the temporary folder before the ini file is written, so the
    // button works from these two folders and not from a user's settings.
    ConfigDir = w.dir.string() + "/";
    std::ofstream(ConfigIniFile()) << "[Setup]\nOutputDIR=" << out << "\nDownFilePath=" << down << "\n";
    const std::string existing = out + "été 😀 영상.mp4";
    std::ofstream(existing) << "x";
    // A last file that exists is shown in its folder, whichever window state holds. With an empty
    // name or a missing file a folder is opened instead: OutputDIR while the converter window
    // shows, DownFilePath while it is hidden. So "gone/x.mp4" opens the output folder, not the
    // missing "gone".
    struct Row {
        bool converterShown;
        std::string last;
        std::string expect;
    };
    const Row rows[] = {
        {true, "", "open " + out},
        {true, existing, "show " + existing},
        {true, out + "gone.mp4", "open " + out},
        {true, w.Path("gone/x.mp4"), "open " + out},
        {false, "", "open " + down},
        {false, existing, "show " + existing},
    };
    FinishedCount = 3;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.last);
        if (r.converterShown)
            w.converter->Show();
        else
            w.converter->Hide();
        LastOutputFile = r.last;
        Form_end_tip->Tag = 0;
        Form_end_tip->Show();
        EXPECT_EQ(Form_end_tip->Label2->Caption(), "3 " + GetLanText("string_0302"));
        EXPECT_EQ(Form_end_tip->string_0303->MYText(), GetLanText("string_0303"));
        EXPECT_TRUE(Form_end_tip->windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_TRUE(Form_end_tip->BackForm()->windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_TRUE(Form_end_tip->BackForm()->isVisible());
        // Cleared just before the click, so the exact comparison also fails if the button calls
        // the service twice or if the showing alone calls it.
        calls.clear();
        ClickControl(Form_end_tip->string_0303);
        EXPECT_EQ(calls, (std::vector<std::string>{r.expect}));
        EXPECT_EQ(LastOutputFile, r.last); // never rewritten
        ClickControl(Form_end_tip->KelpButton2);
        EXPECT_FALSE(Form_end_tip->Visible());
        EXPECT_FALSE(Form_end_tip->BackForm()->isVisible());
    }
    // These globals are not put back by the fixture, and a leftover folder or count would reach
    // the tests that follow.
    ConfigDir.clear();
    LastOutputFile.clear();
    FinishedCount = 0;
}

TEST(CommonWindowsForm, FolderPickerCancelGivesEmpty) {
    TWindows w;
    const std::string picked = w.Path("picked ä");
    fs::create_directories(picked);
    ui::TFileDialogRequest asked;
    std::vector<std::string> answer;
    // Reads answer at the time of the call, so the loop must set it before BrowseForFolder. An
    // empty list stands for cancel and makes the hook return false.
    ui::SetFileDialogHook([&](ui::TFileDialogRequest& r) {
        asked = r;
        r.Files = answer;
        return !answer.empty();
    });
    struct Row {
        std::string initial;
        std::vector<std::string> answer;
        std::string result;
        // Where the dialog must open, which can differ from what the caller passed: for
        // "/gone/deeper" below the picked folder both missing levels are dropped, leaving the
        // picked folder with its slash.
        std::string startIn;
    };
    const Row rows[] = {
        {picked, {}, "", picked},                                  // cancel
        {picked, {picked}, picked, picked},                        // a folder, unchanged
        {"", {picked}, picked, ""},                                // the dialog's default place
        {picked + "/gone/deeper", {picked}, picked, picked + "/"}, // nearest existing parent
        {picked, {w.Path("not there")}, "", picked},               // not a folder
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.initial);
        answer = r.answer;
        EXPECT_EQ(BrowseForFolder(GetLanText("string_0075"), r.initial, w.converter), r.result);
        EXPECT_EQ(asked.Kind, ui::TFileDialogRequest::fdFolder);
        EXPECT_EQ(asked.Title, GetLanText("string_0075"));
        EXPECT_EQ(asked.InitialDir, r.startIn);
        // The remembered folder is the caller's text unchanged, even where the dialog had to start
        // elsewhere or was cancelled.
        EXPECT_EQ(BrowseInitialFolder, r.initial);
    }
}

// In every language each single-line text fits its control and the wait
// message its two lines, so no window cuts a text.
TEST(CommonWindowsForm, EveryLanguageFitsTheControls) {
    TWindows w;
    w.converter->Show();
    // Only a surface to measure text on; nothing drawn here is looked at, so its size does not
    // matter.
    QImage scratch(8, 8, QImage::Format_RGB32);
    ui::TCanvas c(&scratch);
    auto labelWidth = [&](ui::TLabel* l) {
        // The canvas is shared by all measurements, so the font has to be set again each time or
        // the text would be measured in the font of the control before it.
        c.Font = l->Font;
        return c.TextWidth(l->Caption());
    };
    auto buttonFits = [&](controls::TCaptionStripControl* b) {
        c.Font.Name = b->FontName();
        c.Font.Height = b->MYTextSize();
        c.Font.SetBold(b->Bold());
        // Leaves 12 pixels for the edges: a text 76 wide needs a button of at least 88. An empty
        // text counts as a failure, so a missing translation is not taken for a good fit.
        return !b->MYText().empty() && c.TextWidth(b->MYText()) + 12 <= b->Width();
    };
    for (const std::string& code : LanguageCodes()) {
        SCOPED_TRACE(code);
        ASSERT_TRUE(LoadLanguage(code));
        Form_tip->ApplyTexts();
        form_wait->ApplyTexts();
        Form_end_tip->ApplyTexts();
        // The log window's texts are set here by key, since ShowModal is not called for it in this
        // test.
        SetLanButtonKey(Form_log->setok, "string_0850");
        // Tag 9 brings up the detail part, so Label5 and Label6 are measured along with the rest.
        Form_tip->Tag = 9;
        Form_tip->SetCaption("x");
        QTimer::singleShot(0, [&] {
            for (ui::TLabel* l : {Form_tip->Label1, Form_tip->Label4, Form_tip->Label5, Form_tip->Label6}) {
                EXPECT_GT(labelWidth(l), 20) << l->Name(); // the texts are there to be measured
                EXPECT_LE(labelWidth(l), l->Width()) << l->Name() << ": " << l->Caption();
            }
            EXPECT_TRUE(buttonFits(Form_tip->setok)) << Form_tip->setok->MYText();
            EXPECT_TRUE(buttonFits(Form_tip->setcancel)) << Form_tip->setcancel->MYText();
            ClickControl(Form_tip->setok);
        });
        Form_tip->ShowModal();
        EXPECT_TRUE(buttonFits(Form_log->setok)) << Form_log->setok->MYText();
        SetLanLabel(Form_log->Label2, "string_0848");
        EXPECT_LE(labelWidth(Form_log->Label2), Form_log->Label2->Width());

        form_wait->Show();
        EXPECT_LE(labelWidth(form_wait->Label1), form_wait->Label1->Width()) << form_wait->Label1->Caption();
        EXPECT_TRUE(buttonFits(form_wait->setcancel)) << form_wait->setcancel->MYText();
        c.Font = form_wait->Label2->Font;
        // Starts with no height. DT_CALCRECT draws nothing but moves Bottom down to the height the
        // text needs when wrapped at the label's width, and that must not exceed the label's
        // height.
        ui::TRect r = ui::Rect(0, 0, form_wait->Label2->Width(), 0);
        c.DrawText(form_wait->Label2->Caption(), r, ui::DT_CALCRECT | ui::DT_WORDBREAK);
        EXPECT_LE(r.Bottom, form_wait->Label2->Height()) << form_wait->Label2->Caption();
        // Cancelling fills Label3 with its message, which is empty until then and could not be
        // measured.
        ClickControl(form_wait->setcancel);
        EXPECT_LE(labelWidth(form_wait->Label3), form_wait->Label3->Width()) << form_wait->Label3->Caption();
        form_wait->Close();

        // A four-digit count makes the caption wide, as the number stands in front of the
        // translated words.
        FinishedCount = 9999;
        Form_end_tip->Show();
        EXPECT_LE(labelWidth(Form_end_tip->Label1), Form_end_tip->Label1->Width());
        EXPECT_LE(labelWidth(Form_end_tip->Label2), Form_end_tip->Label2->Width()) << Form_end_tip->Label2->Caption();
        EXPECT_TRUE(buttonFits(Form_end_tip->string_0303)) << Form_end_tip->string_0303->MYText();
        Form_end_tip->Close();
    }
    FinishedCount = 0;
}
