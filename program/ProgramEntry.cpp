#include "program/ProgramEntry.h"

#include "converter/ConverterMerge.h"
#include "converter/Converter_form.h"
#include "converter/Form_Hardware.h"
#include "converter/Form_set.h"
#include "converter/Form_Light.h"
#include "converter/TaskListActions.h"
#include "converter/core/Form_WAVEFILE.h"
#include "converter/core/HardwareEncoders.h"
#include "converter/core/TaskItemRules.h"
#include "downloader/TDownload_form.h"
#include "downloader/TDownload_new.h"
#include "editing/Form_Meta.h"
#include "editing/Form_info.h"
#include "editing/Form_merge.h"
#include "editing/Form_Effect.h"
#include "editing/Form_crop.h"
#include "editing/Form_play.h"
#include "converter/core/SubtitleDraw.h"
#include "editing/Form_Trim.h"
#include "editing/OldFilm.h"
#include "editing/core/ConversionDrawing.h"
#include "editing/core/EffectRenderer.h"
#include "editing/Form_rotate.h"
#include "editing/Form_water_image_pop.h"
#include "editing/Form_water_text_pop.h"
#include "editing/Form_watermark.h"
#include "editing/core/BitmapEffects.h"
#include "engine/EngineStartup.h"
#include "engine/FFUtils.h"
#include "platform/FPU.h"
#include "platform/Files.h"
#include "transcoder/FFEncode.h"
#include "platform/IniFiles.h"
#include "platform/qt/Forms.h"
#include "program/DesktopSession.h"
#include "program/InstanceLock.h"
#include "program/StopSignals.h"
#include "program/TestHooks.h"
#include "shell/MainBack.h"
#include "shell/Form_about.h"
#include "shell/Form_check_ver.h"
#include "shell/Form_end_tip.h"
#include "shell/Form_soundhelp.h"
#include "shell/Form_sub_type.h"
#include "shell/Form_log.h"
#include "shell/Form_tip.h"
#include "shell/Form_wait.h"
#include "shell/LOGO_FLASH.h"
#include "shell/Language.h"
#include "shell/MainForm.h"
#include "shell/PopupMenus.h"
#include "shell/ShellWindows.h"
#include "shell/Toption_form.h"
#include "shell/model/ChildProcess.h"
#include "shell/model/CommonWindows.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <cstdint>
#include <memory>

namespace program {

namespace {

std::vector<std::string>& Created() {
    static std::vector<std::string> list;
    return list;
}

void Trace(const char* name) {
    Created().push_back(name);
    if (const char* f = std::getenv("MOVANTA_FORM_TRACE"); f && *f) {
        std::ofstream out(f, std::ios::app);
        out << name << '\n';
    }
}

template <class T> void Create(ui::TApplication& app, T*& ref, const char* name) {
    app.CreateForm(ref);
    Trace(name);
}

template <class T> void CreateFramed(ui::TApplication& app, T*& ref, const char* name, const char* back) {
    Create(app, ref, name);
    ref->CreateFrame(back);
}

// The engine's start-up and shut-down around the whole run.
struct TEngineRun {
    TEngineRun() { EngineStartup(); }
    ~TEngineRun() { EngineShutdown(); }
};

// What the trim window's estimate reads of the current profile: its size
// and encoder, the container's default video codec and the output dialog's
// best-quality switch.
editing::TTrimEstimateProfile TrimEstimateProfile() {
    editing::TTrimEstimateProfile e;
    e.AutoText = shell::GetLanText("string_0073");
    e.Best = converter::Form_set && converter::Form_set->best_check->Down();
    const converter::TProfileList& list = converter::Converter_form->FormatList;
    if (list.InRange(converter::CurrentFormatIndex)) {
        const TFormat& p = list.Items[size_t(converter::CurrentFormatIndex)];
        e.Width = p.Width;
        e.Height = p.Height;
        e.VideoEncoder = p.VideoEncoder;
        e.FormatCodec = converter::DefaultVideoCodec(p.Format);
    }
    return e;
}

} // namespace

// The seams of the windows, once all of them exist (see ProgramEntry.h).
void WireWindows() {
    using converter::Converter_form;
    // The settings window's OK: the converter's output folder (the next run
    // stores the folder it shows), and the download list's folder.
    shell::option_form->OnOutputFolder = [](const std::string& folder) {
        Converter_form->Edit1->SetText(folder);
        shell::LastOutputFile.clear(); // as the folder button does
    };
    shell::option_form->OnDownloadFolder = [](const std::string& folder) {
        downloader::Download_form->Edit1->SetText(folder);
    };
    // "Find Log File" saves the converter's run log.
    shell::Form_log->LogLines = [] { return Converter_form->LogFile.Items(); };
    // The wait window's Cancel ends an adding of files after its current
    // file (the other waits run to their end, as the window says).
    shell::form_wait->OnCancel = [](QObject*) {
        if (Converter_form->CancelAdding()) shell::form_wait->Label3->SetCaption(shell::GetLanText("WaitAddCancelled"));
    };
    // The download list's "New download" opens the new-download window; its
    // stop of all downloads stops that window's analysis too.
    downloader::Download_form->OnNewDownload = [] { downloader::Download_new->ShowModal(); };
    downloader::Download_form->OnStopAnalysis = [] { downloader::Download_new->StopAnalysis(); };
    // The task list's row tools open the editing windows on the
    // converter's decoder.
    converter::TaskListToolSeams().ShowTool = [](converter::TRowTool tool, TDVDItem& item, const plat::TBitmap* frame) {
        TDIZuzoziv* decoder = Converter_form->DIZuzoziv.get();
        if (tool == converter::TRowTool::Rotate && frame)
            editing::ShowRotate(item, decoder, *frame);
        else if (tool == converter::TRowTool::Crop && frame)
            editing::ShowCrop(item, decoder, *frame);
        else if (tool == converter::TRowTool::Effect && frame)
            editing::ShowEffect(item, decoder, *frame);
        else if (tool == converter::TRowTool::Watermark && frame)
            editing::ShowWatermark(item, decoder, *frame);
        else if (tool == converter::TRowTool::Info)
            editing::ShowInfo(item, decoder);
        else if (tool == converter::TRowTool::Meta)
            editing::ShowMeta(item, decoder);
        else if (tool == converter::TRowTool::Clip)
            editing::ShowTrim(item, TrimEstimateProfile());
        else if (tool == converter::TRowTool::Play)
            editing::ShowPlay(item);
    };
    // The play window's player opens the row's file, playing; the trim
    // window's the item's file, paused, in its panel, stopped once the
    // window closed.
    converter::TaskListToolSeams().OpenPlayer = [](converter::TRowTool tool, TDVDItem& item) {
        if (tool == converter::TRowTool::Play) return editing::Form_play && editing::Form_play->OpenItem(item);
        if (tool != converter::TRowTool::Clip || !editing::Form_Trim) return false;
        return editing::Form_Trim->OpenPlayer(item.S_file);
    };
    converter::TaskListToolSeams().PlayerError = [](converter::TRowTool tool) {
        if (tool == converter::TRowTool::Play && editing::Form_play) return editing::Form_play->LastPlayerError();
        if (tool == converter::TRowTool::Clip && editing::Form_Trim) return editing::Form_Trim->LastPlayerError();
        return std::string();
    };
    converter::TaskListToolSeams().StopPlayer = [](converter::TRowTool tool) {
        if (tool == converter::TRowTool::Clip && editing::Form_Trim) editing::Form_Trim->StopPlayer();
    };
}

const std::vector<std::string>& CreatedForms() {
    return Created();
}

// The console ffmpeg tool of conversions and probes: [Setup] "ConsoleTool"
// of config.ini when it names an absolute path, else the Debian tool.
void ApplyConsoleToolSetting(const std::string& configIni) {
    if (configIni.empty()) return;
    const std::string tool = plat::TIniFile(configIni).ReadString("Setup", "ConsoleTool", "");
    if (!tool.empty() && tool[0] == '/') SetConsoleToolPath(tool);
}

void ReadOrProbeHardwareFlags(const std::string& configIni) {
    if (configIni.empty()) return;
    plat::TIniFile ini(configIni);
    // A config file that cannot be written (a read-only folder): the
    // program goes on, the flags only for this run.
    auto save = [&ini] {
        try {
            SaveGpuFlags(ini);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Movanta: %s\n", e.what());
        }
    };
    if (ini.ReadInteger("Setup", "h264_qsv", -1) == -1) {
        ResetGpuFlags();
        save(); // all 0 first: an interrupted probe is not repeated
        TGpuProbeWait wait;
        wait.TimeLimitMs = kGpuProbeTimeLimitMs;
        if (shell::form_wait) {
            shell::form_wait->ShowWithMessage(shell::GetLanText("string_08281"));
            shell::Tform_wait* w = shell::form_wait;
            // Its Cancel, or the program asked to end (the home window
            // closed meanwhile), stops the probing.
            wait.Cancelled = [w] { return w->Cancelled() || (ui::Application && ui::Application->Terminated()); };
        }
        wait.ProcessEvents = [] {
            if (ui::Application) ui::Application->ProcessMessages();
        };
        wait.ProcessEvents();
        ProbeHardwareEncoders(wait);
        if (shell::form_wait) shell::form_wait->Close();
        save();
        TGpuExplanation x = ExplainGpuEncoders();
        if (x.Shown && shell::Form_tip) {
            shell::Form_tip->Tag = 0;
            shell::Form_tip->SetCaption(shell::GetLanText(x.FirstKey) + "\r\r" + shell::GetLanText(x.SecondKey));
            shell::Form_tip->ShowModal();
        }
    } else {
        LoadGpuFlags(ini);
    }
    GpuButtonStates(); // clears the Intel flags for this run when NVIDIA is there
}

int RunMovanta(int argc, char** argv) {
    // One instance per user: a second start ends at once, creating nothing.
    TInstanceLock lock;
    if (!lock.Acquire(InstanceLockFile())) return 0;
    // Without a display there is nothing to show: say how to start it.
    std::string noDisplay;
    if (!PrepareDesktopSession(noDisplay)) {
        std::fputs(noDisplay.c_str(), stderr);
        return 1;
    }
    TEngineRun engine;
    // The conversions' old films: closed before the engine shuts down.
    std::unique_ptr<editing::TRunFilms> runFilms;
    std::unique_ptr<editing::TConversionDrawing> runDrawing;
    // The blending table of the pictures, before any window exists.
    BitmapEffects::BitmapEffectsStartup();
    QApplication qapp(argc, argv);
    int rc = 0;
    try {
        ui::TApplication app;
        app.SetTitle("Movanta");
        ApplyDesktopIdentity();

        shell::THomeSeams& seams = shell::HomeSeams();
        seams.HardwareFlags = [] {
            ApplyConsoleToolSetting(shell::ConfigIniFile());
            ReadOrProbeHardwareFlags(shell::ConfigIniFile());
        };
        seams.Closed = [&lock] { lock.Release(); };
        // The settings button: the settings window, modal; the home window
        // hides itself meanwhile and shows itself again afterwards.
        seams.OpenSettings = [] { shell::option_form->ShowModal(); };
        // The version check (manual and daily; no check without an update
        // server setting) and the about box.
        seams.CheckForUpdate = [] { shell::CheckforUpdateClick(); };
        seams.ShowAbout = [] { shell::Form_about->ShowModal(); };
        // The converter button: the converter window, modeless (the home
        // window has hidden itself).
        seams.OpenConverter = [] {
            if (converter::Converter_form) converter::Converter_form->Show();
        };

        CreateFramed(app, shell::MainForm, "TMainForm", "main_back");
        Trace("Tmain_back"); // the home window's back window, made by its frame
        Create(app, shell::LOGO_FLASH, "TLOGO_FLASH");
        CreateFramed(app, shell::Form_soundhelp, "TForm_soundhelp", "tip_back");
        CreateFramed(app, shell::Form_check_ver, "TForm_check_ver", "tip_back");
        shell::LOGO_FLASH->ShowSplash();
        shell::ProcessMessagesFor(SplashShowWait);

        // The converter window loads the FFmpeg libraries and the profile
        // catalogue; when it cannot, it has asked the application to end (the
        // loop below ends at once).
        CreateFramed(app, converter::Converter_form, "TConverter_form", "conver_back");
        // Its merges and end actions (converter/ConverterMerge).
        converter::InstallConverterMerge(*converter::Converter_form);
        CreateFramed(app, converter::Form_set, "TForm_set", "set_back");
        // The drop-down lists' pictures, for every window that opens one, and
        // their shadows as back windows (masked where the screen cannot
        // blend: a translucent window would be a black box over the rows).
        if (!shell::LoadPopupMenuPictures()) std::fprintf(stderr, "Movanta: the drop-down list pictures are missing\n");
        shell::UseBackWindowsForMenuShadows();
        CreateFramed(app, shell::Form_tip, "TForm_tip", "tip_back");
        CreateFramed(app, shell::form_wait, "Tform_wait", "wait_back");
        // The silent-track generator (no window): it loads the libraries
        // again and registers its input; without them the program ends.
        auto waveFile = std::make_unique<TForm_WAVEFILE>();
        Form_WAVEFILE = waveFile.get();
        struct TWaveFileRelease {
            ~TWaveFileRelease() { Form_WAVEFILE = nullptr; }
        } waveFileRelease;
        Trace("TForm_WAVEFILE");
        if (!waveFile->FormCreate("")) {
            shell::Form_tip->Tag = 0;
            shell::Form_tip->SetCaption(TForm_WAVEFILE::kInitFailedText);
            shell::Form_tip->ShowModal();
            return 1;
        }
        CreateFramed(app, shell::Form_end_tip, "TForm_end_tip", "end_back");
        CreateFramed(app, editing::Form_crop, "TForm_crop", "crop_back");
        CreateFramed(app, editing::Form_rotate, "TForm_rotate", "crop_back");
        CreateFramed(app, editing::Form_Trim, "TForm_Trim", "crop_back");
        CreateFramed(app, editing::Form_info, "TForm_info", "tip_back");
        CreateFramed(app, editing::Form_Effect, "TForm_Effect", "crop_back");
        // A missing old-film clip leaves the "Old Film" effect out; the
        // program goes on.
        const std::string oldFilm =
            (shell::ResourceFolder().empty() ? plat::ResourceDir() : shell::ResourceFolder()) + "data/oldfilm.dat";
        editing::Form_Effect->OpenFilm(oldFilm);
        // The play window: its own title bar, no frame; the item's cues are
        // drawn into its pictures by the converter's subtitle drawing.
        Create(app, editing::Form_play, "TForm_play");
        editing::Form_play->DrawCue = [](plat::TBitmap& bmp, int64_t pts, TDVDItem& item) { DrawSub(bmp, pts, item); };
        CreateFramed(app, editing::Form_watermark, "TForm_watermark", "crop_back");
        editing::Form_watermark->PresetFolder =
            (shell::ResourceFolder().empty() ? plat::ResourceDir() : shell::ResourceFolder()) + "Example/";
        CreateFramed(app, editing::Form_water_image_pop, "TForm_water_image_pop", "water_image_back");
        CreateFramed(app, editing::Form_water_text_pop, "TForm_water_text_pop", "water_text_back");
        CreateFramed(app, editing::Form_merge, "TForm_merge", "crop_back");
        CreateFramed(app, converter::Form_Hardware, "TForm_Hardware", "set_back");
        CreateFramed(app, converter::Form_Light, "TForm_Light", "tip_back");
        CreateFramed(app, editing::Form_Meta, "TForm_Meta", "tip_back");
        CreateFramed(app, shell::Form_about, "TForm_about", "tip_back");
        CreateFramed(app, downloader::Download_form, "TDownload_form", "conver_back");
        CreateFramed(app, downloader::Download_new, "TDownload_new", "download_new_back");
        CreateFramed(app, shell::option_form, "Toption_form", "option_back");
        CreateFramed(app, shell::Form_sub_type, "TForm_sub_type", "sub_type_back");
        CreateFramed(app, shell::Form_log, "TForm_log", "tip_back");
        // The home window's download button shows the download list (the
        // home window hides itself; closing the list shows it again); the
        // settings window's download folder goes into the list's folder.
        seams.OpenDownloader = [] { downloader::Download_form->Show(); };
        WireWindows();
        // Per output frame of an in-process conversion (the engine's hook
        // threads): the item's effect in its region (with a film of the
        // task's own) and its watermarks, on the encoder's planes where
        // they can be drawn there, else on the hook's bitmap.
        runFilms = std::make_unique<editing::TRunFilms>(oldFilm);
        runDrawing = std::make_unique<editing::TConversionDrawing>(
            [films = runFilms.get()](int task, int frame) { return films->For(task, frame); });
        converter::UseConversionDrawing(*runDrawing, [films = runFilms.get()](int task) { films->EndTask(task); });
        shell::MainForm->UpdateLaunchButtons();
        // Test hooks (program/TestHooks), only when a test asks for them.
        if (const char* hooks = std::getenv("MOVANTA_TEST_HOOKS"); hooks && *hooks) InstallTestHooks(hooks);

        // A logout or a kill stops a conversion as Cancel does (its output
        // finished), then the program ends.
        InstallStopSignals([&app](int) {
            if (converter::Converter_form && converter::Converter_form->RunInProgress())
                converter::Converter_form->cancel_conver();
            // The downloads stop too (their agents end, their partial files
            // stay for a resume); a running Download All then returns.
            if (downloader::Download_form) downloader::Download_form->StopAll();
            app.Terminate();
        });

        shell::LOGO_FLASH->Timer2->SetEnabled(true);
        shell::ProcessMessagesFor(SplashFadeWait);
        app.FreeForm(shell::LOGO_FLASH);
        shell::LOGO_FLASH = nullptr;
        ReportTestState("running");
        app.Run();
        // The run has ended with the windows: no more frames to draw into.
        converter::ConverterSeams().DrawIntoFrame = nullptr;
        converter::ConverterSeams().DrawIntoPicture = nullptr;
        converter::ConverterSeams().Terminated = nullptr;
        // Ended by the converter window's creation (no libraries, no catalogue).
        if (!converter::Converter_form->LibrariesLoaded() || converter::Converter_form->FormatList.Empty()) rc = 1;
        if (ReceivedStopSignal() != 0) rc = 128 + ReceivedStopSignal();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Movanta: %s\n", e.what());
        rc = 1;
    }
    return rc;
}

} // namespace program
