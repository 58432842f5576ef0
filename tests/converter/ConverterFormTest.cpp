// The converter window on the offscreen platform, through the window
// layer's event path: dropped files reaching the add path intact (long
// UTF-8 paths, in order; nothing during a run), the close questions and a
// close during a scripted engine run that waits for the run's end before
// the items are freed, the window's own mouse handling (panels collapse and
// hide by the point, a press outside hides the profile menu, not one inside
// it), the wheel's routing, the catalogue's loading at creation and at
// activation with the default profile clamped, the output folder's open
// button with a plain last output file, and a failed library load that
// ends the application and names the library.
#include "converter/Converter_form.h"
#include "converter/core/FormatPages.h"
#include "converter/core/OutputParameters.h"

#include "engine/FFLoad.h"
#include "transcoder/FFEncode.h"
#include "transcoder/FFmpeg.h"
#include "transcoder/FFmpegPipeline.h"
#include "platform/Files.h"
#include "platform/IniFiles.h"
#include "platform/MainThread.h"
#include "platform/qt/Dialogs.h"
#include "shell/Form_tip.h"
#include "shell/Language.h"
#include "shell/MainForm.h"
#include "shell/model/CommonWindows.h"
#include "shell/model/LanTable.h"
#include "shell/model/SystemServices.h"
#include "tests/converter/ConverterWindowSupport.h"
#include "tests/platform_qt/QtTestEnv.h"
#include "tests/support/FakeNodes.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWheelEvent>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <unistd.h>

using namespace converter;
namespace fs = std::filesystem;
using testsupport::FakeDemuxer;
using testsupport::FakeDemuxStream;
using testsupport::FakeMuxer;

namespace {

// A pipeline of a fake demuxer and muxer per task ("packets=N pace=MS"),
// whose demuxer raises the output video hook before every packet, as the
// encoders would.
class TScriptedRun final : public TJobPipeline {
public:
    std::atomic<int> running{0};

    void AppendOptionRows(std::vector<TOptionDef>&) override {}
    int ParseOptions(TBaseFFmpeg& job, int argc, char** argv, Scheduler* sch) override {
        auto j = std::make_unique<TJob>();
        int packets = 20, pace = 0;
        for (int i = 0; i < argc && argv[i]; i++) {
            std::string w = argv[i];
            if (w.rfind("packets=", 0) == 0) packets = std::stoi(w.substr(8));
            if (w.rfind("pace=", 0) == 0) pace = std::stoi(w.substr(5));
        }
        j->demux = std::make_unique<FakeDemuxer>("demux");
        j->mux = std::make_unique<FakeMuxer>("mux");
        j->bitmap = std::make_unique<plat::TBitmap>();
        FakeDemuxer& d = *j->demux;
        FakeMuxer& m = *j->mux;
        d.sch = m.sch = sch;
        FakeDemuxStream st;
        st.uid = 1;
        st.nb_packets = packets;
        d.streams.push_back(st);
        auto* tcf = static_cast<TCustomFFmpeg*>(&job);
        TJob* raw = j.get();
        d.before_send = [this, tcf, raw, pace](FakeDemuxer&, int, int seq) {
            if (seq == 0) ++running;
            bool update = true, stop = false;
            if (tcf->OnOutputVideoHook) tcf->OnOutputVideoHook(tcf, raw->bitmap.get(), seq + 1, seq, update, stop);
            if (pace) std::this_thread::sleep_for(std::chrono::milliseconds(pace));
        };
        d.idx = sch_add_demux(sch, FakeDemuxer::Thread, &d);
        sch_add_demux_stream(sch, d.idx);
        m.nb_streams = 1;
        m.stream_eof.assign(1, false);
        m.idx = sch_add_mux(sch, FakeMuxer::Thread, FakeMuxer::Init, &m, 0, 0);
        sch_add_mux_stream(sch, m.idx);
        sch_mux_stream_buffering(sch, m.idx, 0, 50 * 1024 * 1024, 128);
        int ret = sch_connect(sch, SCH_DSTREAM(d.idx, 0), SCH_MSTREAM(m.idx, 0));
        if (ret >= 0) ret = sch_mux_stream_ready(sch, m.idx, 0);
        if (ret < 0) return ret;
        job.Fnb_output_files = 1;
        job.Fnb_output_dumped.store(1);
        std::lock_guard<std::mutex> lk(lock_);
        jobs_[&job] = std::move(j);
        return 0;
    }
    void ShowUsage(TBaseFFmpeg&) override {}
    int WriteTrailer(TBaseFFmpeg&, int) override { return 0; }
    int64_t OutputFileSize(TBaseFFmpeg&, int) override { return 0; }
    void ReportStreams(TBaseFFmpeg&, std::vector<TReportStream>&) override {}
    void StreamMap(TBaseFFmpeg&, std::vector<TStreamMapItem>&) override {}
    void SendFilterCommand(TBaseFFmpeg&, bool, const char*, const char*, const char*, int, double) override {}
    AVFormatContext* InputFormatContext(TBaseFFmpeg&, int) override { return nullptr; }
    AVFormatContext* OutputFormatContext(TBaseFFmpeg&, int) override { return nullptr; }
    void SetRateEmulation(TBaseFFmpeg&, bool) override {}
    void FreeFiles(TBaseFFmpeg& job) override {
        job.Fnb_output_files = 0;
        job.Fnb_input_files = 0;
        std::unique_ptr<TJob> old;
        std::lock_guard<std::mutex> lk(lock_);
        auto it = jobs_.find(&job);
        if (it != jobs_.end()) {
            old = std::move(it->second);
            jobs_.erase(it);
        }
    }

private:
    struct TJob {
        std::unique_ptr<FakeDemuxer> demux;
        std::unique_ptr<FakeMuxer> mux;
        std::unique_ptr<plat::TBitmap> bitmap;
    };
    std::mutex lock_;
    std::map<const TBaseFFmpeg*, std::unique_ptr<TJob>> jobs_;
};

bool FormPumpUntil(const std::function<bool()>& pred, int timeout_ms = 30000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents();
        plat::CheckSynchronize(5);
    }
    return true;
}

// Answers every message box with the next answer of its script and keeps
// what each one asked.
struct TFormTipAnswers {
    std::vector<bool> script; // true: OK
    std::vector<std::string> asked;
    convtest::TTipAnswerer tips{[this] {
        asked.push_back(shell::Form_tip->Label2->Caption());
        return asked.size() <= script.size() ? script[asked.size() - 1] : false;
    }};
};

struct TConverterWindow : qttest::TWithApp {
    ui::TApplication app;
    fs::path dir = fs::path(testing::TempDir()) / ("convform_" + std::to_string(getpid()));
    std::vector<std::vector<std::string>> added;
    int loads = 0;
    std::string loaded;

    // With realCatalogue the window loads the shipped catalogue itself.
    explicit TConverterWindow(const std::string& configIni = "", bool realCatalogue = false) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        convtest::UseTestFolders(dir.string() + "/", dir.string() + "/out/");
        if (!configIni.empty()) std::ofstream(dir / "config.ini") << configIni;
        TConverterSeams& s = ConverterSeams();
        s = TConverterSeams();
        s.AddVideo = [this](const std::vector<std::string>& f) { added.push_back(f); };
        if (!realCatalogue)
            s.LoadFormat = [this](TConverter_form&, const std::string& f) {
                ++loads;
                loaded = f;
            };
        EXPECT_TRUE(shell::LoadLanguage("en"));
        convtest::CreateTipForm(app);
        convtest::CreateConverterForm(app);
        Converter_form->Show();
    }
    ~TConverterWindow() {
        ConverterSeams() = TConverterSeams();
        shell::ConfigDir.clear();
        fs::remove_all(dir);
    }
    TConverter_form& F() { return *Converter_form; }

    void Drop(const std::vector<std::string>& files) { convtest::DropFiles(F(), files); }
};

// A path of more than 255 characters with characters of several scripts.
std::string LongUtf8Path(const fs::path& dir, const std::string& tag) {
    std::string p = dir.string() + "/";
    for (int i = 0; i < 6; ++i)
        p += "Vidéos d'été 夏の動画 видео " + std::to_string(i) + "/";
    return p + tag + " 🎬 clip ünïcödé.mkv";
}

TEST(ConverterFormTest, DroppedFilesReachTheAddPathIntact) {
    TConverterWindow w;
    const std::string a = LongUtf8Path(w.dir, "first"), b = LongUtf8Path(w.dir, "second");
    ASSERT_GT(a.size(), 300u);
    w.Drop({a, b});
    ASSERT_EQ(w.added.size(), 1u);
    EXPECT_EQ(w.added[0], (std::vector<std::string>{a, b}));

    // During a run nothing is added.
    w.F().cancel_button->SetVisible(true);
    w.Drop({a});
    EXPECT_EQ(w.added.size(), 1u);
    w.F().cancel_button->SetVisible(false);
}

TEST(ConverterFormTest, CloseAsksOnlyWhatItMust) {
    TConverterWindow w;
    TFormTipAnswers answers;
    // Nothing to lose: closes at once, forgets the catalogue's file name.
    w.F().Panel1->SetWidth(300);
    CompressQuality = 60;
    w.F().Close();
    EXPECT_FALSE(w.F().Visible());
    EXPECT_TRUE(answers.asked.empty());
    EXPECT_EQ(shell::FormatFileName, "");
    EXPECT_EQ(w.F().Panel1->Width(), 0);
    EXPECT_EQ(CompressQuality, 100);

    // A run in progress and Cancel to the first question: stays open, asks nothing else.
    w.F().Show();
    TaskList->Add(std::make_unique<TDVDItem>());
    w.F().cancel_button->SetVisible(true);
    answers.script = {false};
    w.F().Close();
    EXPECT_TRUE(w.F().Visible());
    EXPECT_EQ(answers.asked, (std::vector<std::string>{shell::GetLanText("string_0098")}));
    EXPECT_EQ(TaskList->Count(), 1);
    w.F().cancel_button->SetVisible(false);

    // Items without a run: Cancel keeps them, OK clears them and closes.
    answers.asked.clear();
    answers.script = {false, true};
    w.F().Close();
    EXPECT_TRUE(w.F().Visible());
    EXPECT_EQ(TaskList->Count(), 1);
    w.F().Close();
    EXPECT_FALSE(w.F().Visible());
    EXPECT_EQ(TaskList->Count(), 0);
    EXPECT_EQ(answers.asked, (std::vector<std::string>(2, shell::GetLanText("string_0097"))));
    EXPECT_FALSE(w.F().Clear_button->Enabled());
    EXPECT_FALSE(w.F().QC_BUTTON->Visible());
}

// The engine's threads read the items for every frame; a close during the
// run stops it and frees the items only after the run's last event.
TEST(ConverterFormTest, CloseDuringARunWaitsForTheEndBeforeFreeingItems) {
    TConverterWindow w;
    ASSERT_TRUE(w.F().LibrariesLoaded());
    TScriptedRun pipeline;
    TJobPipeline* previous = SetJobPipeline(&pipeline);
    TFormTipAnswers answers;
    std::atomic<int> frames{0}, afterClearing{0};
    std::atomic<bool> clearing{false};
    ConverterSeams().ClearMergeLayouts = [&] { clearing = true; };
    // A frame drawer reads the item before and after drawing for a while.
    ConverterSeams().DrawIntoFrame = [&](TDVDItem& item, THookInfo&) {
        if (clearing.load()) ++afterClearing;
        volatile size_t n = item.S_file.size() + item.WaterMarkList.size() + (item.Effect ? 1 : 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        n = n + item.S_file[0];
        (void)n;
        ++frames;
    };
    // Every task's end is told before the list is cleared.
    ConverterSeams().Terminated = [&](TConverter_form&, const TTerminateInfo& info) {
        if (info.TaskIndex >= 0 && clearing.load()) ++afterClearing;
    };
    TEventOptions opts;
    opts.VideoOutputHook = true;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        clearing = false;
        frames = 0;
        answers.asked.clear();
        answers.script = {true, true};
        w.F().Show();
        for (int i = 0; i < 3; ++i) {
            auto item = std::make_unique<TDVDItem>();
            item->S_file = std::string(200, char('a' + i)); // on the heap
            const int row = TaskList->Add(std::move(item));
            const int task = w.F().ZOVudodir->AddTask("packets=1000000 pace=1", &opts);
            ASSERT_GE(task, 0) << w.F().ZOVudodir->LastErrMsg();
            w.F().MapTask(task, row);
        }
        w.F().StartEngineRun();
        ASSERT_TRUE(w.F().RunInProgress());
        ASSERT_TRUE(FormPumpUntil([&] { return frames.load() >= 2 + round % 3; }));
        w.F().Close();
        EXPECT_FALSE(w.F().Visible());
        EXPECT_FALSE(w.F().EngineRunning());
        EXPECT_FALSE(w.F().RunInProgress());
        EXPECT_EQ(TaskList->Count(), 0);
        EXPECT_EQ(afterClearing.load(), 0);
        EXPECT_EQ(answers.asked,
                  (std::vector<std::string>{shell::GetLanText("string_0098"), shell::GetLanText("string_0097")}));
        w.F().ZOVudodir->ClearTasks();
    }
    SetJobPipeline(previous == &TranscoderPipeline() ? nullptr : previous);
}

TEST(ConverterFormTest, WindowHandlesPressesAndMovesOnItsWindowlessControls) {
    TConverterWindow w;
    TConverter_form& f = w.F();
    // The compression panel collapses by a move on the background.
    f.Panel1->SetWidth(400);
    qttest::Move(f.imgBack, QPoint(800, 600));
    EXPECT_EQ(f.Panel1->Width(), 400);
    qttest::Move(f.imgBack, QPoint(900, 600));
    EXPECT_EQ(f.Panel1->Width(), 0);
    // ... and on a button (windowless), not on the folder edit (windowed).
    f.Panel1->SetWidth(400);
    qttest::Move(f.Edit1, QPoint(5, 5));      // (133, 628) of the window: would not collapse anyway
    qttest::Move(f.AddFiles, QPoint(10, 10)); // y 53 < 550
    EXPECT_EQ(f.Panel1->Width(), 0);
    f.Panel1->SetWidth(400);
    f.panel_endmenu->SetVisible(true);
    qttest::Move(f.Edit1, QPoint(5, -600)); // a move of a windowed control is its own
    EXPECT_EQ(f.Panel1->Width(), 400);
    EXPECT_TRUE(f.panel_endmenu->Visible());
    // The end-action panel: opened by its button, hidden left of x 960.
    f.KelpButtonXP2Click();
    EXPECT_EQ(f.panel_endmenu->Left(), 959);
    qttest::Move(f.imgBack, QPoint(1000, 500));
    EXPECT_TRUE(f.panel_endmenu->Visible());
    qttest::Move(f.imgBack, QPoint(950, 500));
    EXPECT_FALSE(f.panel_endmenu->Visible());

    // The profile menu: a press inside it keeps it, a press on the window hides it.
    f.ShowProfileMenu();
    ASSERT_TRUE(f.PRO_MENU->Visible());
    EXPECT_EQ(qttest::Pixel(f.Menu_Canvas->Face(), 400, 60), plat::RGBColor(204, 206, 216));
    EXPECT_EQ(qttest::Pixel(f.Menu_Canvas->Face(), 400, 300), plat::RGBColor(237, 238, 242));
    qttest::Click(f.Menu_Canvas, QPoint(400, 300));
    EXPECT_TRUE(f.PRO_MENU->Visible());
    qttest::Press(f.Label1, QPoint(2, 2));
    qttest::Release(f.Label1, QPoint(2, 2));
    EXPECT_FALSE(f.PRO_MENU->Visible());

    // The add-file list: built under the arrow, closed by a move far from it.
    const controls::TPopupMenuPictures& pics = controls::PopupMenuPictures();
    (void)pics;
    f.KelpButtonXP3Click();
    ASSERT_EQ(f.PopupMenu->Rows().size(), 2u);
    EXPECT_EQ(f.PopupMenu->Rows()[0]->MYText(), shell::GetLanText("string_0030"));
    EXPECT_EQ(f.PopupMenu->Panel_pop_menu->Left(), 175);
    EXPECT_EQ(f.PopupMenu->Panel_pop_menu->Top(), 83);
}

TEST(ConverterFormTest, WheelScrollsThePopupListElseTheTaskList) {
    TConverterWindow w;
    TConverter_form& f = w.F();
    auto wheel = [&](QWidget* target, int delta) {
        QWheelEvent e(QPointF(5, 5), QPointF(target->mapToGlobal(QPoint(5, 5))), QPoint(), QPoint(0, delta),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(target, &e);
    };
    // The list shows everything: the wheel does nothing.
    wheel(f.PaintBox1, -120);
    EXPECT_EQ(f.KelpScrollBarXp1->Position(), 0);
    // Five rows (each paint sets the range from the list).
    for (int i = 0; i < 5; ++i)
        TaskList->Add(std::make_unique<TDVDItem>());
    f.KelpScrollBarXp1->SetMaxHeight(5 * 152);
    wheel(f.PaintBox1, -120);
    EXPECT_EQ(f.KelpScrollBarXp1->Position(), 30);
    wheel(f.PaintBox1, 120);
    EXPECT_EQ(f.KelpScrollBarXp1->Position(), 0);
    // An open list with a scroll bar takes the turn.
    f.PopupMenu->Panel_pop_menu->SetVisible(true);
    f.PopupMenu->ScrollBar->SetMaxHeight(310);
    f.PopupMenu->ScrollBar->SetShowHeight(155);
    f.PopupMenu->ScrollBar->SetVisible(true);
    wheel(f.imgBack, -120);
    EXPECT_EQ(f.PopupMenu->ScrollBar->Position(), 30);
    EXPECT_EQ(f.KelpScrollBarXp1->Position(), 0);
    f.PopupMenu->Panel_pop_menu->SetVisible(false);
}

TEST(ConverterFormTest, CatalogueLoadsAtCreationAndAfterACloseOnActivation) {
    TConverterWindow w("[Setup]\nLanguage=de\n");
    EXPECT_EQ(w.loads, 1);
    EXPECT_EQ(w.loaded, "formatde.dat");
    EXPECT_EQ(shell::FormatFileName, "Formatde.dat");
    // Activation without a close in between loads nothing.
    w.F().FormActivate();
    EXPECT_EQ(w.loads, 1);
    // The language changed and the window was closed: the next activation
    // loads, once.
    plat::TIniFile((w.dir / "config.ini").string()).WriteString("Setup", "Language", "jp");
    w.F().Close();
    w.F().FormActivate();
    EXPECT_EQ(w.loads, 2);
    EXPECT_EQ(w.loaded, "formatjp.dat");
    EXPECT_EQ(shell::FormatFileName, "Formatjp.dat");
    // The output folder: config.ini's, or the default under the output root
    // (the home folder when that cannot be made: never the program's).
    EXPECT_EQ(w.F().Edit1->Text(), plat::HomeDir());
}

// The shipped catalogue: its pages with their tiles on the menu's surface,
// the stored default profile by its key.
TEST(ConverterFormTest, ShippedCatalogueGivesPagesTilesAndTheDefaultProfile) {
    std::string key, config;
    {
        TConverterWindow w("[Setup]\nLanguage=en\n", true);
        TConverter_form& f = w.F();
        ASSERT_TRUE(f.LibrariesLoaded());
        ASSERT_GT(f.FormatList.Count(), 20);
        ASSERT_EQ(f.FormatPages.size(), size_t(kFormatPageCount));
        ASSERT_EQ(f.PageEngines.size(), size_t(kFormatPageCount));
        EXPECT_EQ(f.CurrentPage, kFirstCataloguePage);
        EXPECT_TRUE(f.FormatPages[size_t(kFirstCataloguePage)].Select);
        // A fresh install starts on MP4 with H.264 and AAC.
        ASSERT_TRUE(f.FormatList.InRange(CurrentFormatIndex));
        EXPECT_EQ(f.FormatList.Items[size_t(CurrentFormatIndex)].Format, ".mp4");
        EXPECT_EQ(f.FormatList.Items[size_t(CurrentFormatIndex)].VideoEncoder, "H264");
        EXPECT_EQ(f.FormatList.Items[size_t(CurrentFormatIndex)].AudioEncoder, "AAC");
        controls::TSpriteEngine& video = f.Menu_Canvas->Engine();
        EXPECT_EQ(&video, f.PageEngines[size_t(kFirstCataloguePage)].get());
        ASSERT_GT(video.Sprites().Count(), 0);
        controls::TSprite* first = video.Sprites().Get(0);
        EXPECT_EQ(first->x, 10);
        EXPECT_EQ(first->y, 157);
        EXPECT_EQ(f.FormatList.Items[size_t(first->Index)].categoryid, kFirstCataloguePage);
        // The menu shows the first tile's caption bar, a tile hovered by the mouse.
        f.ShowProfileMenu();
        EXPECT_EQ(qttest::Pixel(f.Menu_Canvas->Face(), 10 + 1, 157 + 105), controls::TSprite::CaptionColour);
        qttest::Move(f.Menu_Canvas, QPoint(50, 200));
        EXPECT_TRUE(first->is_Rect);
        EXPECT_EQ(ui::Screen.Cursor(), ui::crHandPoint);
        qttest::Leave(f.Menu_Canvas);
        EXPECT_EQ(ui::Screen.Cursor(), ui::crDefault);
        f.SelectPage(5);
        EXPECT_EQ(&f.Menu_Canvas->Engine(), f.PageEngines[5].get());
        // The choice is stored by key: the next creation finds the same profile.
        WriteDefaultProfile((w.dir / "config.ini").string(), f.FormatList, 7);
        key = f.FormatList.KeyAt(7);
        std::ifstream in(w.dir / "config.ini");
        config.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_NE(config.find(key), std::string::npos);
    TConverterWindow w(config, true);
    EXPECT_EQ(w.F().FormatList.KeyAt(CurrentFormatIndex), key);
}

// A catalogue that cannot be read ends the application, named on stderr.
TEST(ConverterFormTest, MissingCatalogueEndsTheApplication) {
    TConverterWindow w("[Setup]\nLanguage=en\n", true);
    testing::internal::CaptureStderr();
    const bool ok = w.F().LoadFormat("format-missing.dat");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok);
    EXPECT_TRUE(ui::Application->Terminated());
    EXPECT_TRUE(w.F().FormatList.Empty());
    EXPECT_TRUE(w.F().PageEngines.empty());
    EXPECT_NE(err.find("format-missing.dat"), std::string::npos) << err;
}

struct TRecordingFiles : TFileManagerService {
    std::vector<std::string>* log;
    explicit TRecordingFiles(std::vector<std::string>* l) : log(l) {}
    bool OpenFolder(const std::string& f) override {
        log->push_back("folder " + f);
        return true;
    }
    bool ShowInFolder(const std::string& f) override {
        log->push_back("show " + f);
        return true;
    }
};

TEST(ConverterFormTest, OpenOutputFolderShowsThePlainLastFile) {
    TConverterWindow w;
    const std::string folder = (w.dir / "videos").string() + "/";
    fs::create_directories(folder);
    plat::TIniFile((w.dir / "config.ini").string()).WriteString("Setup", "OutputDIR", folder);
    std::vector<std::string> log;
    auto old = SetFileManagerService(std::make_unique<TRecordingFiles>(&log));
    const std::string file = folder + "clip 😀 한국어.mp4";
    std::ofstream(file) << "x";
    shell::LastOutputFile = file;
    w.F().KelpButtonXP6Click();
    w.F().KelpButtonXP6Click();
    EXPECT_EQ(shell::LastOutputFile, file); // never rewritten
    shell::LastOutputFile = folder + "gone.mp4";
    w.F().KelpButtonXP6Click();
    EXPECT_EQ(log, (std::vector<std::string>{"show " + file, "show " + file, "folder " + folder}));
    SetFileManagerService(std::move(old));
    shell::LastOutputFile.clear();
}

// The add-file dialogs get their filters and hand the chosen files on; the
// folder picker's choice becomes the output folder.
TEST(ConverterFormTest, AddDialogsAndOutputFolderPicker) {
    TConverterWindow w;
    std::vector<ui::TFileDialogRequest> asked;
    ui::SetFileDialogHook([&](ui::TFileDialogRequest& r) {
        asked.push_back(r);
        if (r.Kind == ui::TFileDialogRequest::fdFolder) {
            r.Files = {(w.dir / "picked").string() + "/"};
            fs::create_directories(w.dir / "picked");
        } else {
            r.Files = {"/v/a.mkv", "/v/b.mp4"};
        }
        return true;
    });
    w.F().AddFilesClick();
    w.F().KelpButtonXP3Click();
    ASSERT_EQ(w.F().PopupMenu->Rows().size(), 2u);
    qttest::Click(w.F().PopupMenu->Rows()[1], QPoint(20, 10)); // "Add Audio Files"
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].QtFilter, ui::QtFilterFromVcl(w.F().AllFormatsFilter));
    EXPECT_EQ(asked[1].QtFilter, ui::QtFilterFromVcl(w.F().AudioFilesFilter));
    EXPECT_TRUE(asked[0].MultiSelect);
    ASSERT_EQ(w.added.size(), 2u);
    EXPECT_EQ(w.added[1], (std::vector<std::string>{"/v/a.mkv", "/v/b.mp4"}));

    shell::LastOutputFile = "/old/out.mp4";
    w.F().KelpButtonXP7Click();
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[2].Kind, ui::TFileDialogRequest::fdFolder);
    EXPECT_EQ(asked[2].Title, shell::GetLanText("string_0075"));
    EXPECT_EQ(w.F().Edit1->Text(), (w.dir / "picked").string() + "/");
    EXPECT_EQ(plat::TIniFile((w.dir / "config.ini").string()).ReadString("Setup", "OutputDIR", ""),
              (w.dir / "picked").string() + "/");
    EXPECT_EQ(shell::LastOutputFile, "");
    EXPECT_TRUE(fs::is_directory(w.dir / "out" / "OutputVideo")); // the default, made when missing
    ui::SetFileDialogHook({});
}

// Add Folder opens first in the user's videos folder (never the program's
// configuration folder), then where the last folder was added from.
TEST(ConverterFormTest, AddFolderStartsInVideosThenTheLastFolder) {
    TConverterWindow w;
    fs::create_directories(w.dir / "clips");
    std::vector<ui::TFileDialogRequest> asked;
    std::vector<std::string> answers = {(w.dir / "clips").string(), ""};
    ui::SetFileDialogHook([&](ui::TFileDialogRequest& r) {
        const std::string a = answers[std::min(asked.size(), answers.size() - 1)];
        asked.push_back(r);
        if (a.empty()) return false;
        r.Files = {a};
        return true;
    });
    w.F().AddVideoFolderClick();
    w.F().AddVideoFolderClick(); // cancelled: the next still opens at "clips"
    w.F().AddVideoFolderClick();
    ui::SetFileDialogHook({});
    ASSERT_EQ(asked.size(), 3u);
    const std::string videos = shell::VideosFolder();
    const std::string home = QDir::homePath().toStdString() + "/";
    EXPECT_TRUE(asked[0].InitialDir == videos || asked[0].InitialDir == home) << asked[0].InitialDir;
    ASSERT_FALSE(shell::ConfigDir.empty());
    EXPECT_NE(asked[0].InitialDir.rfind(shell::ConfigDir, 0), 0u);
    EXPECT_EQ(asked[1].InitialDir.rfind((w.dir / "clips").string(), 0), 0u) << asked[1].InitialDir;
    EXPECT_EQ(asked[2].InitialDir, asked[1].InitialDir);
}

// The quality labels under the size slider show their whole text in every
// language inside the side panel (its frame at 965..1155), each under its
// stop (the knob's centre).
TEST(ConverterFormTest, QualityLabelsFitTheirTexts) {
    TConverterWindow w;
    QImage scratch(8, 8, QImage::Format_RGB32);
    ui::TCanvas c(&scratch);
    for (const std::string& code : shell::LanguageCodes()) {
        SCOPED_TRACE(code);
        ASSERT_TRUE(shell::LoadLanguage(code));
        w.F().ApplyTexts();
        for (int i = 0; i < 6; ++i) {
            ui::TLabel* l = w.F().QC_Labels[i];
            c.Font = l->Font;
            EXPECT_GT(c.TextWidth(l->Caption()), 8) << l->Name();
            EXPECT_LE(c.TextWidth(l->Caption()), l->Width()) << l->Name() << ": " << l->Caption();
            EXPECT_GE(l->Left(), 966) << l->Name();
            EXPECT_LE(l->Left() + l->Width(), 1154) << l->Name();
            EXPECT_NEAR(l->Left() + l->Width() / 2.0, kQCLeft + 7 + kQCStep * i, 8.0) << l->Name();
        }
    }
    ASSERT_TRUE(shell::LoadLanguage("en"));
    w.F().ApplyTexts();
}

// The Open dialog's first filter is named in the window's language.
TEST(ConverterFormTest, OpenDialogNamesItsFirstFilterInTheLanguage) {
    TConverterWindow w;
    std::vector<ui::TFileDialogRequest> asked;
    ui::SetFileDialogHook([&](ui::TFileDialogRequest& r) {
        asked.push_back(r);
        return false;
    });
    const std::pair<const char*, const char*> cases[] = {{"jp", "サポートされているすべての形式(*.wtv;"},
                                                         {"de", "Alle unterstützten Formate(*.wtv;"},
                                                         {"en", "All Supported Formats(*.wtv;"}};
    for (const auto& [code, start] : cases) {
        SCOPED_TRACE(code);
        ASSERT_TRUE(shell::LoadLanguage(code));
        w.F().ApplyTexts();
        asked.clear();
        w.F().AddFilesClick();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].QtFilter.rfind(start, 0), 0u) << asked[0].QtFilter.substr(0, 60);
    }
    ui::SetFileDialogHook({});
}

// A library that cannot be loaded: the window asks the application to end,
// says which library on stderr and skips the rest of its creation. Run in a
// program of its own (the loader is process-wide).
TEST(ConverterLibrariesChild, FailedLoad) {
    if (!std::getenv("MOVANTA_CONVERTER_LIBRARY_CHILD")) GTEST_SKIP() << "run by ConverterLibrariesTest";
    // The first library that nothing holds yet (the test program's start-up
    // may hold some): the encoder's set, else the player's SDL2.
    TLibrary row = TLibrary::SDL2;
    for (TLibrary l : {TLibrary::avUtil, TLibrary::swScale, TLibrary::swResample, TLibrary::avCodec, TLibrary::avFormat,
                       TLibrary::avFilter, TLibrary::avDevice})
        if (FFLoader().UserCount(l) == 0) {
            row = l;
            break;
        }
    FFLoader().SetLibraryName(row, "/nonexistent/libmissing-" + std::string(TFFLoader::RowName(row)) + ".so");
    TConverterWindow w;
    EXPECT_FALSE(w.F().LibrariesLoaded());
    EXPECT_TRUE(ui::Application->Terminated());
    EXPECT_EQ(TaskList, nullptr);
}

TEST(ConverterLibrariesTest, FailedLoadEndsTheApplicationAndNamesTheLibrary) {
    const std::string cmd = "MOVANTA_CONVERTER_LIBRARY_CHILD=1 ASAN_OPTIONS=detect_leaks=0 " + plat::ExeDir() +
                            "converter_tests --gtest_filter=ConverterLibrariesChild.* 2>&1";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p))
            out += buf;
        EXPECT_EQ(pclose(p), 0) << out;
    }
    EXPECT_NE(out.find("cannot load its libraries: Load library libmissing-"), std::string::npos) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

} // namespace
