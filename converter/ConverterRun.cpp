#include "converter/ConverterRun.h"
#include "converter/ConverterMerge.h"

#include "converter/Converter_form.h"
#include "converter/CompletionSound.h"
#include "converter/Form_Hardware.h"
#include "converter/Form_set.h"
#include "converter/core/AddVideo.h"
#include "converter/core/ConversionRun.h"
#include "converter/core/Form_WAVEFILE.h"
#include "converter/core/MergePlan.h"
#include "converter/core/ConverterShell.h"
#include "converter/core/OptionText.h"
#include "converter/core/OutputParameters.h"
#include "converter/core/RunProgress.h"
#include "converter/core/SubtitleFiles.h"
#include "converter/core/TaskSubmission.h"
#include "engine/MyUtils.h"
#include "transcoder/FFEncode.h"
#include "media/FFPlay.h"
#include "platform/Files.h"
#include "platform/IniFiles.h"
#include "platform/MainThread.h"
#include "platform/qt/Graphics.h"
#include "shell/Form_end_tip.h"
#include "shell/Form_log.h"
#include "shell/Form_tip.h"
#include "shell/Form_wait.h"
#include "shell/Language.h"
#include "shell/MainBack.h"
#include "shell/Toption_form.h"
#include "shell/model/ChildProcess.h"
#include "shell/model/CommonWindows.h"
#include "shell/model/SystemServices.h"

#include <cstdio>
#include <QElapsedTimer>
#include <QImage>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>

namespace converter {

using namespace shell;

namespace {

std::string Text(const char* key, const char* fallback) {
    const std::string t = GetLanText(key);
    return t.empty() ? std::string(fallback) : t;
}

// The settings' completion-sound switch is down and its file is there.
bool CompletionSoundWanted() {
    return option_form && option_form->KelpButtonXP22 && option_form->KelpButtonXP22->Down() && option_form->Edit6 &&
           std::filesystem::exists(option_form->Edit6->Text());
}

// How long a stopped console tool may take to finish its file.
constexpr int kConsoleStopGraceMs = 15000;

uint64_t TickMs() {
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace

TToolAv1Encoders ConsoleToolAv1Encoders() {
    TToolAv1Encoders r;
    if (RunSeams().ToolHasSvtAv1) {
        r.SvtAv1 = RunSeams().ToolHasSvtAv1();
        r.AomAv1 = true;
        return r;
    }
    static std::mutex lock;
    static std::string askedFor;
    static TToolAv1Encoders found;
    std::lock_guard<std::mutex> lk(lock);
    const std::string tool = ConsoleToolPath();
    if (askedFor == tool) return found;
    TRunOptions o;
    o.OnLines = [&](std::vector<std::string>& lines) {
        for (const std::string& l : lines) {
            if (l.find(" libsvtav1 ") != std::string::npos) r.SvtAv1 = true;
            if (l.find(" libaom-av1 ") != std::string::npos) r.AomAv1 = true;
        }
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    o.Cancelled = [until] { return std::chrono::steady_clock::now() > until; };
    const TProcessResult res = RunChildProcess({tool, "-hide_banner", "-nostdin", "-encoders"}, o);
    // A tool that could not be asked is asked again next time.
    if (res.Outcome == TProcessOutcome::poSucceeded) {
        askedFor = tool;
        found = r;
    }
    return r;
}

bool CommandUsesAomAv1(const std::string& ACommand) {
    const TArgList a(ACommand);
    for (size_t i = 0; i + 1 < a.Args().size(); i++)
        if (a.Args()[i + 1] == "libaom-av1") return true;
    return false;
}

namespace {

// RunSeams().RowProgress of the row a task belongs to.
void TellRowProgress(const TRunState& Run, int ATask) {
    if (!RunSeams().RowProgress || !TaskList || ATask < 0 || ATask >= int(Run.TaskMap.size())) return;
    const int item = Run.TaskMap[size_t(ATask)].ItemIndex;
    if (item >= 0 && item < TaskList->Count()) RunSeams().RowProgress(item, TaskList->Items(item)->Progress);
}

// The first line of an engine failure (the reason; the log hint follows it).
std::string FailureReasonLine(const std::string& AText) {
    return AText.substr(0, AText.find_first_of("\r\n"));
}

// The console tool's reason for a failure: its last line that says what
// went wrong (not its closing "Conversion failed!" nor a progress line).
std::string ConsoleErrorLine(const std::vector<std::string>& ALines) {
    for (auto it = ALines.rbegin(); it != ALines.rend(); ++it) {
        const std::string& l = *it;
        if (l.empty() || l.rfind("Conversion failed", 0) == 0 || l.rfind("frame=", 0) == 0 || l.rfind("size=", 0) == 0)
            continue;
        if (l.find(": ") != std::string::npos || l.find("rror") != std::string::npos) return l;
    }
    return {};
}

TOptionTexts RunOptionTexts() {
    TOptionTexts t;
    t.Auto = Text("string_0073", "Auto");
    t.Original = Text("string_0050", "Original");
    t.ClipWord = Text("string_0092", "Clip");
    t.NoSubtitle = Text("string_0005", "None");
    t.AudioNone1 = GetLanText("string_0004");
    t.AudioNone2 = GetLanText("string_0037");
    return t;
}

TOutputDialogState DialogState() {
    TOutputDialogState d;
    const TFixedChoices fixed = CurrentFixedChoices();
    d.NormChoices = fixed.Norm.empty() ? d.NormChoices : fixed.Norm;
    d.DeinterlaceChoices = fixed.Deinterlace;
    d.CompressQuality = CompressQuality;
    if (!Form_set) return d;
    const TSetDialogState s = Form_set->ReadState();
    d.VideoSizeDown = s.Down[ssSize];
    d.VideoSizeEnabled = s.Enabled[ssSize] && s.VideoEnabled;
    d.WidthText = s.Edit[seWidth];
    d.HeightText = s.Edit[seHeight];
    d.VideoBitDown = s.Down[ssVideoBitrate];
    d.VideoBitEnabled = s.Enabled[ssVideoBitrate] && s.VideoEnabled;
    d.BitText = s.Edit[seVideoBitrate];
    d.VideoFpsDown = s.Down[ssFrameRate];
    d.VideoFpsEnabled = s.Enabled[ssFrameRate] && s.VideoEnabled;
    d.FpsText = s.Edit[seFrameRate];
    d.AudioBitDown = s.Down[ssAudioBitrate];
    d.AudioBitEnabled = s.Enabled[ssAudioBitrate];
    d.AudioBitText = s.Edit[seAudioBitrate];
    d.VbrDown = s.Down[ssVBR];
    d.BestDown = s.Down[ssBest];
    d.QuickSetLevel = s.QuickSetLevel;
    d.NormText = s.Caption[sbNorm];
    d.AudioEncoderText = s.Caption[sbAudioEncoder];
    d.DeinterlaceText = s.Caption[sbDeinterlace];
    return d;
}

// The task commands submitted since the last call go to the run log.
void DrainCommandLog(TRunState& ARun, plat::TStringList& ALog) {
    for (const std::string& l : ARun.CommandLog)
        ALog.Add(l);
    ARun.CommandLog.clear();
}

} // namespace

TRunSeams& RunSeams() {
    static TRunSeams s;
    return s;
}

TConverterRun::TConverterRun(TConverter_form& AForm) : F(AForm) {
    FConsoleTimer = new ui::TTimer(&F);
    FConsoleTimer->SetEnabled(false);
    FConsoleTimer->SetInterval(50);
    FConsoleTimer->OnTimer = [this](QObject*) { PollConsole(); };
}

TConverterRun::~TConverterRun() {
    FConsoleStop.store(true);
    if (FConsoleThread.joinable()) FConsoleThread.join();
}

void TConverterRun::PlayCompletionSound(const std::string& AFile) {
    if (RunSeams().PlaySound) {
        RunSeams().PlaySound(AFile);
        return;
    }
    if (!FSound) FSound = std::make_unique<TCompletionSound>();
    FSound->Play(AFile);
}

// --- Messages ------------------------------------------------------------------------

void TConverterRun::Tip(int ATag, const std::string& AText, bool* AOk) {
    if (AOk) *AOk = true;
    if (!Form_tip) return;
    Form_tip->Tag = ATag;
    Form_tip->SetCaption(AText);
    const int r = Form_tip->ShowModal();
    if (AOk) *AOk = r == ui::mrOk;
}

void TConverterRun::ShowTaskError(const std::string& AText) {
    // The message goes into the run log too: "Find Log File" saves it with
    // the engine's lines that led to it.
    F.AddLogLine(AText);
    Tip(9, AText);
}

std::string TConverterRun::MergeFolder() const {
    if (option_form && option_form->Edit1 && !option_form->Edit1->Text().empty())
        return plat::IncludeTrailingPathDelimiter(option_form->Edit1->Text());
    return plat::IncludeTrailingPathDelimiter(OutputRoot + "Merge");
}

std::string TConverterRun::SubtitleFolder() const {
    if (option_form && option_form->Edit3 && !option_form->Edit3->Text().empty())
        return plat::IncludeTrailingPathDelimiter(option_form->Edit3->Text());
    return plat::IncludeTrailingPathDelimiter(OutputRoot + "Subtitle");
}

std::string FailedTaskMark() {
    return Text("ConvTaskFailed", "Failed");
}

TTaskEndTexts TaskEndTexts() {
    TTaskEndTexts t{GetLanText("string_0079"), GetLanText("string_0086"), GetLanText("string_0690"), FailedTaskMark(),
                    Text("string_0506", "Stopped")};
    t.OutputNoSound = Text("ConvOutputNoSound", t.OutputNoSound.c_str());
    t.OutputNoPicture = Text("ConvOutputNoPicture", t.OutputNoPicture.c_str());
    return t;
}

// --- Saving and restoring the controls -------------------------------------------------

void TConverterRun::DisabledAllButton() {
    FSavedEnabled.assign(201, true);
    int index = 0;
    for (QObject* o : F.children()) {
        auto* c = dynamic_cast<ui::TControl*>(o);
        if (!c) continue;
        const int i = index++;
        if (i >= 201) break;
        if (dynamic_cast<ui::TCustomLabel*>(c) || c == F.imgBack || c == F.sys_min_button || c == F.sys_close_button ||
            c == F.run_button || c == F.cancel_button || c == F.PRO_MENU || c == F.KelpScrollBarXp1)
            continue;
        FSavedEnabled[size_t(i)] = c->Enabled();
        c->SetEnabled(false);
    }
}

void TConverterRun::EnabledAllButton() {
    if (FSavedEnabled.empty()) return;
    int index = 0;
    for (QObject* o : F.children()) {
        auto* c = dynamic_cast<ui::TControl*>(o);
        if (!c) continue;
        const int i = index++;
        if (i >= 201) break;
        c->SetEnabled(FSavedEnabled[size_t(i)]);
    }
}

// --- Run ---------------------------------------------------------------------------------

bool TConverterRun::Prepare() {
    TRunState& Run = F.Run;
    // 1. The output folder.
    std::string out = F.Edit1->Text();
    {
        std::error_code ec;
        if (out.empty() || (!std::filesystem::is_directory(out, ec) && !std::filesystem::create_directories(out, ec))) {
            Tip(0, GetLanText("string_0076") + "\r" + GetLanText("string_0077"));
            return false;
        }
        // A folder that takes no file (read-only) is found now, before any
        // task or merge part is converted.
        std::string why;
        if (!FolderTakesFiles(out, why)) {
            Tip(0, out + ": " + why + "\r" + GetLanText("string_0077"));
            return false;
        }
        const std::string ini = ConfigIniFile();
        if (!ini.empty()) {
            try {
                plat::TIniFile(ini).WriteString("Setup", "OutputDIR", out);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "Movanta: the output folder cannot be saved in the settings: %s\n", e.what());
            }
        }
    }
    // 2. Free space where the outputs go.
    switch (OutputSpaceVerdict(ProbeFreeBytes(out))) {
    case TSpaceVerdict::svRefuse:
        Tip(0, GetLanText("string_0548"));
        return false;
    case TSpaceVerdict::svAsk: {
        bool ok = false;
        Tip(1, GetLanText("string_0668"), &ok);
        if (!ok) return false;
        break;
    }
    case TSpaceVerdict::svEnough:
        break;
    }
    // 3. Merge space.
    const std::string merge = MergeFolder();
    if (MergeSpaceShort(*TaskList, ProbeFreeBytes(merge))) {
        bool ok = false;
        Tip(1, GetLanText("string_0800"), &ok);
        if (!ok) return false;
    }
    // 4. The preview picture on, the menu closed, playback stopped.
    F.ZOVudodir->SetPreviewBitmap(true);
    F.PRO_MENU->SetVisible(false);
    if (F.VIZizuvo) F.VIZizuvo->Stop(false);
    Run.Command.ListBox_merge.clear();
    F.ListBox_merge.Clear();
    // 5. The merge folder.
    {
        std::error_code ec;
        if (!std::filesystem::is_directory(merge, ec) && !std::filesystem::create_directories(merge, ec)) {
            Tip(0, GetLanText("string_0078"));
            return false;
        }
    }
    // 6. The merge folder emptied for this run.
    Run.Command.MergeFolder = merge;
    CLEAR_MERGE_DIR(F);
    Run.Command.JoinerFileCount = 0;
    // 7. Large outputs with effects.
    Run.Command.HooksDisabled = false;
    if (LargeOutputWithEffects(*TaskList)) {
        bool ok = false;
        Tip(1, GetLanText("string_06892"), &ok);
        if (!ok) return false;
        Run.Command.HooksDisabled = true;
    }
    Run.Command.OutputFolder = plat::IncludeTrailingPathDelimiter(out);
    Run.Command.MergeFolder = merge;
    Run.Command.SubtitleFolder = SubtitleFolder();
    Run.Command.UseHardwareEncoders = Form_Hardware && Form_Hardware->UseHardware();
    Run.Command.GivenOutputNames.clear();
    Run.Command.MergePartCounter = 0;
    Run.Command.ConsoleMerge = false;
    Run.Command.MergeFrameWidth = Run.Command.MergeFrameHeight = 0;
    Run.CopyMerge = false;
    Run.FailedTasks = 0;
    return true;
}

bool TConverterRun::MakeCovers(const std::string& AMergeFolder) {
    const TFormat* profile =
        F.FormatList.InRange(CurrentFormatIndex) ? &F.FormatList.Items[size_t(CurrentFormatIndex)] : nullptr;
    const std::string c = profile ? LowerAscii(profile->Format) : std::string();
    if (c != ".mp3" && c != ".flac" && c != ".m4a") return true;
    F.run_button->SetEnabled(false);
    for (int i = 0; i < TaskList->Count(); i++) {
        TDVDItem& it = *TaskList->Items(i);
        if (!ItemGetsCover(it, F.AudioFilesFilter)) continue;
        std::vector<std::string> argv{ConsoleToolPath(), "-nostdin"};
        try {
            for (std::string& a : CoverArgs(it, AMergeFolder, i))
                argv.push_back(std::move(a));
        } catch (const std::exception&) {
            continue; // a name that cannot be given to the tool: no cover
        }
        std::atomic<bool> done{false};
        FConsoleStop.store(false);
        std::thread t([&] {
            TRunOptions o;
            o.Cancelled = [this] { return FConsoleStop.load(); };
            RunChildProcess(argv, o);
            done.store(true);
        });
        while (!done.load())
            PumpEvents(5);
        t.join();
        if (FConsoleStop.load() || F.Run.ConsoleStop) break; // stopped meanwhile
    }
    F.run_button->SetEnabled(true);
    return true;
}

bool TConverterRun::SubtitlePass(const std::string& ASubtitleFolder) {
    TRunState& Run = F.Run;
    Run.SubtitleFilterBurn.assign(size_t(TaskList->Count()), false);
    const std::string none = GetLanText("string_0005"), add = GetLanText("string_0006");
    for (int i = 0; i < TaskList->Count(); i++) {
        TDVDItem& it = *TaskList->Items(i);
        it.SubIndex = 0;
        const TSubtitlePass p = PlanSubtitlePass(it, i, ASubtitleFolder, none.empty() ? "None" : none, add);
        bool burn = p.Burn;
        if (p.Extract) {
            std::error_code ec;
            std::filesystem::create_directories(ASubtitleFolder, ec);
            // An older run's file must never stand in for this one's.
            std::filesystem::remove(p.AssFile, ec);
            F.ZOVudodir->ClearTasks();
            if (F.ZOVudodir->AddTask(p.Command) < 0) {
                Tip(0, GetLanText("string_0079"));
                return false;
            }
            FSubtitlePass = true;
            FSubtitlePassEnded = false;
            DisabledAllButton();
            if (form_wait) form_wait->Show();
            F.ZOVudodir->Start(5);
            while (!FSubtitlePassEnded)
                PumpEvents(5);
            FSubtitlePass = false;
            if (Run.ConsoleStop) return false; // stopped (Cancel or a close) meanwhile
            if (std::filesystem::exists(p.AssFile, ec)) {
                burn = false;
                MakeSubXP(p.AssFile, it, true);
            } else
                burn = true;
        } else if (!p.ExternalCueFile.empty())
            MakeSubXP(p.ExternalCueFile, it, true);
        Run.SubtitleFilterBurn[size_t(i)] = burn;
    }
    return true;
}

void TConverterRun::run_buttonClick() {
    if (!TaskList || F.RunInProgress() || FPreparing || ConsoleBusy() || F.EngineRunning()) return;
    struct TPreparing {
        bool& b;
        explicit TPreparing(bool& x) : b(x) { b = true; }
        ~TPreparing() { b = false; }
    } preparing(FPreparing);
    TRunState& Run = F.Run;
    Run.ConsoleStop = false;
    if (!Prepare()) return;
    // 8. The wait cursor while the tasks are built.
    PumpEvents(5);
    ui::Screen.SetCursor(ui::crHourGlass);
    struct TCursor {
        ~TCursor() { ui::Screen.SetCursor(ui::crDefault); }
    } cursor;
    // 9, 10, 11.
    if (!MakeCovers(Run.Command.MergeFolder)) return;
    if (Run.ConsoleStop) {
        EnabledAllButton();
        return;
    }
    if (!SubtitlePass(Run.Command.SubtitleFolder)) {
        EnabledAllButton();
        return;
    }
    // 12, 13 (the engine's task list emptied by the building).
    PumpEvents(5);
    TTaskBuildEnv env;
    const TOutputDialogState dialog = DialogState();
    const TOptionTexts texts = RunOptionTexts();
    env.BuildOutput = [&](TDVDItem& I, TOutputOptionsx& o) {
        return GetOutputOptionsx(I, dialog, texts, Run.Command, o);
    };
    if (F.FormatList.InRange(CurrentFormatIndex)) {
        env.ProfileContainer = F.FormatList.Items[size_t(CurrentFormatIndex)].Format;
        env.ProfileResolution = F.FormatList.Items[size_t(CurrentFormatIndex)].Resolution;
    }
    env.AudioFilesFilter = F.AudioFilesFilter;
    bool previewOff = false;
    env.AddTask = [&](const std::string& cmd, std::string& err) {
        TEventOptions o;
        o.VideoInputHook = Run.Command.VideoInputHook;
        o.VideoOutputHook = Run.Command.VideoOutputHook && !Run.Command.HooksDisabled;
        // The encoder's own picture too: colour amounts and watermarks are
        // drawn on its planes.
        o.FrameOutputHook = o.VideoOutputHook;
        // A subtitle burnt in over the hooks' drawing.
        o.FiltersAfterHooks = Run.Command.FiltersAfterHooks;
        o.SubtitleStreamAfterHooks = Run.Command.SubtitleStreamAfterHooks;
        // A task that copies the picture has no frames for the preview: the
        // engine checks the task as it takes it, so the preview goes off
        // before (for the whole run: the component has one preview switch).
        if (!Run.Command.PreviewBitmap && !previewOff) {
            previewOff = true;
            F.ZOVudodir->SetPreviewBitmap(false);
        }
        const int k = F.ZOVudodir->AddTask(cmd, &o);
        if (k < 0) err = F.ZOVudodir->LastErrMsg();
        return k;
    };
    if (ConverterSeams().PlanMerge)
        env.PlanMerge = [this](int idx, const TTaskBuildEnv& e) { ConverterSeams().PlanMerge(F, idx, e); };
    env.ShowError = [&](const std::string& e) { ShowTaskError(e); };
    env.ClearTasks = [&] { F.ZOVudodir->ClearTasks(); };
    env.NoPictureText = Text("ConvNoPictureSkipped", env.NoPictureText.c_str());
    env.NotAFileText = Text("ConvSourceNotAFile", env.NotAFileText.c_str());
    env.NoSoundText = Text("ConvNoSoundSkipped", env.NoSoundText.c_str());
    env.TracksNotHeldText = Text("ConvTracksNotHeld", env.TracksNotHeldText.c_str());
    env.FailedMark = FailedTaskMark();
    TRunRoute route = TRunRoute::rrNone;
    {
        // Each task is parsed (its files opened and probed) on its run's
        // thread as it starts, not here: a list of hundreds of tasks would
        // hold the window for as many parses before the first one runs. A
        // task whose line does not parse fails when it starts, naming its
        // file and the reason.
        struct TCheckLater {
            TZOVudodir& e;
            explicit TCheckLater(TZOVudodir& x) : e(x) { e.SetCheckTasksOnAdd(false); }
            ~TCheckLater() { e.SetCheckTasksOnAdd(true); }
        } checkLater(*F.ZOVudodir);
        route = BuildRunTasksAndRoute(Run, *TaskList, env);
    }
    DrainCommandLog(Run, F.LogFile);
    for (size_t p = 0; p < Run.TaskItemIndexes.size(); p++)
        F.MapTask(int(p), Run.TaskItemIndexes[p]);
    // 14. A fresh stop flag and last output.
    Run.ConsoleStop = false;
    LastOutputFile.clear();
    // 15. Nothing to run: the buttons as they were.
    if (Run.TaskMap.empty()) {
        F.run_button->SetVisible(true);
        F.run_button->SetEnabled(true);
        F.cancel_button->SetVisible(false);
        F.cancel_button->SetEnabled(false);
        return;
    }
    // 16. The window locked for the run.
    DisabledAllButton();
    Run.Ended = false;
    // From here the run counts as running until FinishRun, the merge step
    // and its gaps included.
    F.SetRunActive(true);
    switch (route) {
    case TRunRoute::rrConsole:
        StartConsoleRoute();
        return;
    case TRunRoute::rrConsoleMerge:
        if (ConverterSeams().MergeCmd) {
            ConverterSeams().MergeCmd(F);
            F.ZOVudodir->ClearTasks();
            return;
        }
        break;
    default:
        break;
    }
    F.PaintBox1->Invalidate();
    F.cancel_button->SetEnabled(true);
    F.StartEngineRun();
    F.Timer1->SetEnabled(true);
}

// --- Cancel ----------------------------------------------------------------------------

void TConverterRun::cancel_buttonClick() {
    bool ok = false;
    // Both routes finish the file being converted when stopped.
    Tip(1, GetLanText("string_0089"), &ok);
    if (ok) F.cancel_conver();
}

void TConverterRun::CancelSteps() {
    F.cancel_button->SetEnabled(false);
    F.Run.ConsoleStop = true;
    FConsoleStop.store(true);
    F.Run.Command.ListBox_merge.clear();
    F.ListBox_merge.Clear();
    // Stopped between the parts and the merge step: nothing is joined, the
    // run ends here.
    if (F.Timer_merge->Enabled() && F.RunActive()) {
        F.Timer_merge->SetEnabled(false);
        FinishRun();
    }
    if (form_wait && F.EngineRunning()) {
        form_wait->Show();
        if (form_wait->WaitBackForm()) form_wait->WaitBackForm()->SetStayOnTop(true);
    }
}

void TConverterRun::WaitForConsoleEnd() {
    while (ConsoleBusy()) {
        PumpEvents(5);
        PollConsole();
    }
}

// --- Engine events -------------------------------------------------------------------

void TConverterRun::Progress(const TProgressInfo& AInfo) {
    if (FSubtitlePass || WaveFileBusy()) return;
    TRunState& Run = F.Run;
    if (AInfo.TaskIndex < 0 || AInfo.TaskIndex >= int(Run.TaskMap.size())) return;
    if (!F.cancel_button->Visible()) {
        F.cancel_button->SetVisible(true);
        F.cancel_button->SetEnabled(true);
        F.run_button->SetVisible(false);
    }
    TaskProgress(Run, *TaskList, AInfo.TaskIndex, AInfo.CurrentDuration, AInfo.TotalDuration);
    TellRowProgress(Run, AInfo.TaskIndex);
    F.PaintBox1->Invalidate();
}

void TConverterRun::PreviewBitmap(const TPreviewInfo& AInfo) {
    if (FSubtitlePass || !AInfo.Bitmap || !TaskList) return;
    const uint64_t now = TickMs();
    if (FPreviewTickSet && now - FPreviewTick <= 4999) return;
    const TRunState& Run = F.Run;
    if (AInfo.TaskIndex < 0 || AInfo.TaskIndex >= int(Run.TaskItemIndexes.size()) ||
        AInfo.TaskIndex >= int(Run.TaskMap.size()) || Run.TaskMap[size_t(AInfo.TaskIndex)].MergePart == 1)
        return;
    const int idx = Run.TaskItemIndexes[size_t(AInfo.TaskIndex)];
    if (idx < 0 || idx >= TaskList->Count()) return;
    TDVDItem& I = *TaskList->Items(idx);
    if (ExtensionInFilter(I.EXT, F.AudioFilesFilter)) return;
    FPreviewTick = now;
    FPreviewTickSet = true;
    try {
        QImage img = ui::BitmapImage(*AInfo.Bitmap).copy();
        if (img.isNull()) return;
        if (I.Crop && I.right > I.left && I.bottom > I.top)
            img = img.scaled(I.right - I.left, I.bottom - I.top, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const long long a = std::llround(double(I.Angle));
        if ((a == 90 || a == -90 || a == 270 || a == -270) && I.EXT != ".avi")
            img = img.scaled(img.height(), img.width(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (!I.ico) I.ico = std::make_unique<plat::TBitmap>();
        ui::ImageToBitmap(img, *I.ico);
        FitThumbnail(*I.ico, 170, 112);
        F.PaintBox1->Invalidate();
    } catch (const std::exception&) {
        // A thumbnail that cannot be made is skipped.
    }
}

void TConverterRun::Terminate(const TTerminateInfo& AInfo) {
    TRunState& Run = F.Run;
    if (FSubtitlePass) {
        if (AInfo.TaskIndex == -1) {
            if (form_wait) form_wait->Close();
            EnabledAllButton();
            FSubtitlePassEnded = true;
        }
        return;
    }
    if (AInfo.TaskIndex >= 0) {
        if (WaveFileBusy()) return;
        const bool known = AInfo.TaskIndex < int(Run.TaskMap.size());
        if (AInfo.Exception && known)
            Run.TaskMap[size_t(AInfo.TaskIndex)].FailureReason = FailureReasonLine(AInfo.ExceptionMsg);
        // A task whose files could not be opened when it started (the tasks
        // are opened as they start); a failure after the opening (an encoder
        // that does not open, a header that cannot be written) is a task's
        // failure as any other.
        const bool neverStarted = AInfo.Exception && known && AInfo.ParseFailed;
        const TTaskEndResult r =
            TaskEnded(Run, *TaskList, AInfo.TaskIndex, AInfo.Finished, AInfo.Exception, TaskEndTexts(),
                      Form_Hardware && Form_Hardware->UseHardware(), CompletionSoundWanted(), RunSeams().Random);
        bool cues = false; // a subtitle extraction keeps its own message
        if (known) {
            const std::string& out = Run.TaskMap[size_t(AInfo.TaskIndex)].OutputFile;
            cues = out.size() > 4 && out.compare(out.size() - 4, 4, ".ass") == 0;
        }
        if (neverStarted && !r.ErrorText.empty() && !cues) {
            // Said as a task refused at Run was: the reason, then the source.
            const int item = Run.TaskMap[size_t(AInfo.TaskIndex)].ItemIndex;
            const TDVDItem* I = item >= 0 && item < TaskList->Count() ? TaskList->Items(item) : nullptr;
            std::string text =
                TaskErrorText(Run.TaskMap[size_t(AInfo.TaskIndex)].FailureReason, I && !I->Merge ? I->S_file : "");
            if (Form_Hardware && Form_Hardware->UseHardware()) text += "\r\r" + TaskEndTexts().HardwareHint;
            TellRowProgress(Run, AInfo.TaskIndex);
            F.PaintBox1->Invalidate();
            ShowTaskError(text);
            return;
        }
        TellRowProgress(Run, AInfo.TaskIndex);
        if (r.Succeeded && !r.OutputFile.empty() && Run.TaskMap[size_t(AInfo.TaskIndex)].MergePart == 0)
            LastOutputFile = r.OutputFile;
        if (r.PlaySound) PlayCompletionSound(option_form->Edit6->Text());
        F.PaintBox1->Invalidate();
        if (!r.ErrorText.empty()) ShowTaskError(r.ErrorText);
        return;
    }
    if (WaveFileBusy()) return;
    RunEnded();
}

void TConverterRun::RestoreWindow() {
    F.Timer1->SetEnabled(false);
    if (form_wait && form_wait->Visible()) {
        if (form_wait->WaitBackForm()) form_wait->WaitBackForm()->SetStayOnTop(false);
        form_wait->Close();
    }
    F.run_button->SetVisible(true);
    F.run_button->SetEnabled(true);
    F.cancel_button->SetVisible(false);
    F.cancel_button->SetEnabled(false);
    EnabledAllButton();
    F.PaintBox1->Invalidate();
}

void TConverterRun::RunEnded() {
    TRunState& Run = F.Run;
    Run.Ended = true;
    F.Timer1->SetEnabled(false);
    // Hand over to the merge step when merge parts were made.
    if (!Run.ConsoleStop && !Run.Command.ListBox_merge.empty() && ConverterSeams().MergeStep) {
        F.Timer_merge->SetEnabled(true);
        F.Timer1->SetEnabled(true);
        return;
    }
    FinishRun();
}

void TConverterRun::FinishRun() {
    TRunState& Run = F.Run;
    Run.Ended = true;
    // The list is drawn once more when the run is over: its rows were
    // drawn as a run's (greyed) until now.
    struct TRunOver {
        TConverter_form& f;
        ~TRunOver() {
            f.SetRunActive(false);
            f.PaintBox1->Invalidate();
        }
    } runOver{F};
    DrainCommandLog(Run, F.LogFile); // the merge step's commands
    CLEAR_MERGE_DIR(F);
    RestoreWindow();
    PumpEvents(5);
    const TRunEndDecision d = DecideRunEnd(Run, LastOutputFile);
    if (!d.ShowEndWindow) {
        if (RunSeams().Ended) RunSeams().Ended(false);
        return;
    }
    ShowRunEnd(FinishedItemCount(*TaskList), d.RunEndAction);
}

namespace {

// The log window is up (modal) or its opening is on the way (the error
// message has just closed for it).
bool LogWindowOpenOrOpening() {
    return (Form_log && Form_log->Modal()) || (Form_tip && Form_tip->Timer1->Enabled());
}

} // namespace

void TConverterRun::ShowRunEnd(int AFinishedCount, bool AEndAction) {
    // Shown now, the end window would come up over the log window, which
    // keeps the input (the end window's buttons would do nothing). The
    // log window's modal loop runs below this call: look again shortly.
    if (LogWindowOpenOrOpening()) {
        QTimer::singleShot(100, &F, [this, AFinishedCount, AEndAction] { ShowRunEnd(AFinishedCount, AEndAction); });
        return;
    }
    FinishedCount = AFinishedCount;
    if (Form_end_tip) {
        Form_end_tip->Tag = 0;
        Form_end_tip->CenterOn(&F);
        Form_end_tip->Show();
    }
    PumpEvents(5);
    if (RunSeams().Ended) RunSeams().Ended(Form_end_tip != nullptr);
    if (AEndAction) RunEndAction();
}

void TConverterRun::RunEndAction() {
    switch (F.Run.EndAction) {
    case eaOpenOutputFolder: {
        std::error_code ec;
        if (!LastOutputFile.empty() && std::filesystem::exists(LastOutputFile, ec))
            FileManagerService().ShowInFolder(LastOutputFile);
        else
            FileManagerService().OpenFolder(F.Run.Command.OutputFolder);
        break;
    }
    case eaCloseProgram:
        F.Timer_close->SetEnabled(true);
        break;
    // The system may refuse (no session manager, no permission): say so.
    case eaRestart:
        if (!PowerService().Reboot()) Tip(0, GetLanText("EndRestartFailed"));
        break;
    case eaShutDown:
        if (!PowerService().PowerOff()) Tip(0, GetLanText("EndShutDownFailed"));
        break;
    default:
        break;
    }
}

void TConverterRun::Timer1Timer() {
    // The engine, the console route's runner or a console merge's tool.
    if (!F.EngineRunning() && !ConsoleBusy() && !F.Run.ConsoleRunning) return;
    TimerTick(F.Run, *TaskList, GetLanText("string_0088"));
    F.PaintBox1->Invalidate();
}

// --- The console route ---------------------------------------------------------------

void TConverterRun::StartConsoleRoute() {
    TRunState& Run = F.Run;
    F.cancel_button->SetVisible(true);
    F.cancel_button->SetEnabled(true);
    F.run_button->SetVisible(false);
    F.Timer1->SetEnabled(true);
    // The run's output size, from its first task.
    int w = 0, h = 0;
    {
        int item = 0;
        std::string cmd;
        const TDVDItem* cur =
            Run.CurrentItem >= 0 && Run.CurrentItem < TaskList->Count() ? TaskList->Items(Run.CurrentItem) : nullptr;
        if (!Run.Memo1.empty() && ParseMemo1Line(Run.Memo1[0], item, cmd))
            CommandOutputSize(cmd, cur ? cur->Width : 0, cur ? cur->Height : 0, w, h);
    }
    // The tool is asked for its encoders only when a task wants AV1.
    bool av1 = false;
    for (const TTaskMapEntry& e : Run.TaskMap)
        if (CommandUsesAomAv1(e.Command)) av1 = true;
    const TToolAv1Encoders tool = av1 ? ConsoleToolAv1Encoders() : TToolAv1Encoders();
    const bool svt = av1 && tool.SvtAv1;
    // A tool without any AV1 encoder gets no AV1 task: those fail at once,
    // with one message naming their files.
    const bool noAv1 = av1 && !tool.SvtAv1 && !tool.AomAv1;
    std::string refused;
    std::vector<TConsoleJob> jobs;
    // Each task's progress is measured against its own length (a clip's,
    // not its item's last clip's).
    FConsoleDurations.assign(Run.TaskMap.size(), 0);
    for (size_t p = 0; p < Run.TaskMap.size(); p++) {
        const TTaskMapEntry& e = Run.TaskMap[p];
        if (e.Command.empty()) continue;
        TDVDItem* I = e.ItemIndex >= 0 && e.ItemIndex < TaskList->Count() ? TaskList->Items(e.ItemIndex) : nullptr;
        if (noAv1 && CommandUsesAomAv1(e.Command)) {
            refused += "\r" + plat::ExtractFileName(I ? I->S_file : e.OutputFile);
            TaskEnded(Run, *TaskList, int(p), false, false, TaskEndTexts(), false, false, RunSeams().Random);
            continue;
        }
        const TConsoleTask t = ConsoleTaskArgs(e.Command, w, h, svt, I ? I->FDuration : 0);
        FConsoleDurations[p] = t.TotalDuration;
        TConsoleJob j;
        j.Task = int(p);
        j.Argv = {ConsoleToolPath(), "-nostdin", "-y"};
        j.Argv.insert(j.Argv.end(), t.Args.begin(), t.Args.end());
        jobs.push_back(std::move(j));
    }
    if (!refused.empty())
        ShowTaskError("Cannot do convert, Error: the console tool " + ConsoleToolPath() +
                      " has no AV1 encoder (libsvtav1 or libaom-av1):" + refused);
    F.ZOVudodir->ClearTasks();
    Run.ConsoleRunning = true;
    FConsoleStop.store(false);
    FConsoleTask = -1;
    FConsoleLines.clear();
    FConsoleThread = std::thread([this, jobs = std::move(jobs)]() mutable { ConsoleRunner(std::move(jobs)); });
    FConsoleTimer->SetEnabled(true);
}

void TConverterRun::ConsoleRunner(std::vector<TConsoleJob> AJobs) {
    auto post = [this](TConsoleEvent e) {
        std::lock_guard<std::mutex> lk(FConsoleLock);
        FConsoleEvents.push_back(std::move(e));
    };
    for (const TConsoleJob& j : AJobs) {
        if (FConsoleStop.load()) break;
        TRunOptions o;
        o.Cancelled = [this] { return FConsoleStop.load(); };
        // Stopped as by its own Ctrl+C: the tool finishes the file it writes
        // (its index, its trailer) and ends; only a tool that hangs is killed.
        o.CancelSignal = SIGINT;
        o.GraceMs = kConsoleStopGraceMs;
        o.OnLines = [&](std::vector<std::string>& lines) {
            TConsoleEvent e;
            e.Kind = TConsoleEvent::ceLines;
            e.Task = j.Task;
            e.Lines = lines;
            post(std::move(e));
        };
        const TProcessResult r = RunChildProcess(j.Argv, o);
        TConsoleEvent e;
        e.Kind = TConsoleEvent::ceTaskEnd;
        e.Task = j.Task;
        e.Succeeded = r.Outcome == TProcessOutcome::poSucceeded;
        e.Detail = DescribeResult(r);
        post(std::move(e));
        if (r.Outcome == TProcessOutcome::poStartFailed || r.Outcome == TProcessOutcome::poCancelled) break;
    }
    TConsoleEvent e;
    e.Kind = TConsoleEvent::ceAllEnded;
    post(std::move(e));
}

void TConverterRun::PollConsole() {
    std::vector<TConsoleEvent> events;
    {
        std::lock_guard<std::mutex> lk(FConsoleLock);
        events.swap(FConsoleEvents);
    }
    TRunState& Run = F.Run;
    for (TConsoleEvent& e : events) {
        if (e.Kind == TConsoleEvent::ceLines) {
            if (e.Task != FConsoleTask) {
                FConsoleTask = e.Task;
                FConsoleLines.clear();
                if (e.Task >= 0 && e.Task < int(Run.TaskMap.size())) Run.TaskMap[size_t(e.Task)].Started = true;
            }
            for (std::string& l : e.Lines) {
                F.Memo2.Add(l);
                FConsoleLines.push_back(std::move(l));
            }
            if (FConsoleLines.size() > 64) FConsoleLines.erase(FConsoleLines.begin(), FConsoleLines.end() - 8);
            const std::optional<int64_t> t = ConsoleProgressTime(FConsoleLines);
            if (t && e.Task >= 0 && e.Task < int(Run.TaskMap.size())) {
                Run.ConsoleItemIndex = Run.TaskMap[size_t(e.Task)].ItemIndex;
                const int64_t total = size_t(e.Task) < FConsoleDurations.size() ? FConsoleDurations[size_t(e.Task)] : 0;
                TaskProgress(Run, *TaskList, e.Task, *t, total);
                TellRowProgress(Run, e.Task);
            }
            if (F.Memo2.Count() > 2000) F.Memo2.Clear();
        } else if (e.Kind == TConsoleEvent::ceTaskEnd) {
            if (e.Task < 0 || e.Task >= int(Run.TaskMap.size())) continue;
            if (!e.Succeeded) {
                // The tool's own reason (its last error line), else how it ended.
                std::string why = e.Task == FConsoleTask ? ConsoleErrorLine(FConsoleLines) : std::string();
                Run.TaskMap[size_t(e.Task)].FailureReason = why.empty() ? e.Detail : why;
                F.AddLogLine("Console task " + std::to_string(e.Task) + ": " + e.Detail +
                             (why.empty() ? std::string() : " (" + why + ")"));
            }
            const TTaskEndResult r = TaskEnded(Run, *TaskList, e.Task, e.Succeeded, false, TaskEndTexts(), false,
                                               CompletionSoundWanted(), RunSeams().Random);
            // The tool ended well but its output is not the file asked for.
            if (e.Succeeded && !r.Succeeded)
                F.AddLogLine("Console task " + std::to_string(e.Task) + ": " +
                             Run.TaskMap[size_t(e.Task)].FailureReason);
            TellRowProgress(Run, e.Task);
            if (r.Succeeded && !r.OutputFile.empty()) LastOutputFile = r.OutputFile;
            if (r.PlaySound) PlayCompletionSound(option_form->Edit6->Text());
            F.PaintBox1->Invalidate();
        } else {
            FConsoleTimer->SetEnabled(false);
            if (FConsoleThread.joinable()) FConsoleThread.join();
            Run.ConsoleRunning = false;
            F.Timer1->SetEnabled(false);
            // Items whose tasks did not all end well start from 0 again.
            for (const TTaskMapEntry& m : Run.TaskMap)
                if (m.ItemIndex >= 0 && m.ItemIndex < TaskList->Count()) {
                    TDVDItem& I = *TaskList->Items(m.ItemIndex);
                    if (I.Progress != 100) {
                        I.Progress = 0;
                        I._converter = "0";
                        if (!m.Finished) I.TimeString.clear(); // a stopped task keeps its mark
                    }
                }
            RunEnded();
            return;
        }
    }
}

} // namespace converter
