#include "converter/ConverterMerge.h"

#include "editing/Form_merge.h"

#include "converter/ConverterRun.h"
#include "converter/Converter_form.h"
#include "converter/Form_set.h"
#include "converter/core/Form_WAVEFILE.h"
#include "converter/core/ConverterUtils.h"
#include "converter/core/MergePlan.h"
#include "converter/core/MergeStep.h"
#include "converter/core/RunProgress.h"
#include "converter/core/TaskSubmission.h"
#include "editing/Form_merge.h"
#include "engine/MyUtils.h"
#include "transcoder/FFEncode.h"
#include "media/FFJoin.h"
#include "platform/Files.h"
#include "platform/MainThread.h"
#include "platform/Random.h"
#include "shell/Form_tip.h"
#include "shell/Language.h"
#include "shell/Toption_form.h"
#include "shell/model/CommonWindows.h"
#include "shell/model/Dos_pipe.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>

namespace converter {

namespace {

// The merge step's own state: the joiners of the groups being joined (each
// lives until CLEAR_MERGE_DIR; the engine reads it while its task runs).
struct TMergeWindowState {
    std::vector<std::unique_ptr<TVIDadeva>> Joiners;
    bool Stepping = false; // the merge step runs (no second one meanwhile)
};
TMergeWindowState& State() {
    static TMergeWindowState s;
    return s;
}

// The run's merge folder (the settings' one when no run has set it).
std::string MergeFolder(const TConverter_form& f) {
    if (!f.Run.Command.MergeFolder.empty()) return f.Run.Command.MergeFolder;
    return shell::option_form && shell::option_form->Edit1 ? shell::option_form->Edit1->Text() : std::string();
}

void ShowError(const std::string& text) {
    if (!shell::Form_tip) return;
    shell::Form_tip->Tag = 9;
    shell::Form_tip->SetCaption(text);
    shell::Form_tip->ShowModal();
}

// Runs one console command (built with ConsoleToolCommand) through the
// console runner, letting events run meanwhile; Cancel (ConsoleStop) ends
// the child. AOnLines sees the tool's output as it comes.
TProcessResult RunConsole(TConverter_form& f, const std::string& ACommand, const std::function<void()>& ATick) {
    TRunState& R = f.Run;
    std::atomic<bool> stop{false}, work{true};
    TProcessResult result;
    R.ConsoleRunning = true;
    f.Memo2.Clear();
    new dos_command(ACommand, &f.Memo2, &stop, &work, true, &result);
    while (work.load()) {
        if (R.ConsoleStop) stop.store(true);
        PumpEvents(1);
        // The events just run may have stopped the run and cleared the
        // list: the tick must not write into a row that is gone.
        if (R.ConsoleStop) {
            stop.store(true);
            continue;
        }
        if (ATick) ATick();
    }
    R.ConsoleRunning = false;
    if (stop.load() && result.Outcome == TProcessOutcome::poSucceeded) result.Outcome = TProcessOutcome::poCancelled;
    return result;
}

// The item of a TaskMap entry and, for a merge part, the part.
TDVDItem* EntryItem(const TTaskMapEntry& e) {
    if (!TaskList || e.ItemIndex < 0 || e.ItemIndex >= TaskList->Count()) return nullptr;
    return TaskList->Items(e.ItemIndex);
}
TDVDItem* EntryPart(const TTaskMapEntry& e) {
    TDVDItem* it = EntryItem(e);
    if (!it || e.MergePart != 1 || e.PartIndex < 0 || e.PartIndex >= int(it->MergeItem.size())) return nullptr;
    return it->MergeItem[size_t(e.PartIndex)].get();
}

// A row that failed: it shows it (the run counted it already).
void ShowRowFailed(TDVDItem& row) {
    row.done = false;
    row.Progress = 0;
    row._converter = "0";
    row.TimeString = FailedTaskMark();
}

// A join that failed: the row shows it and the run counts it.
void MarkFailed(TRunState& R, TDVDItem& row) {
    ShowRowFailed(row);
    R.FailedTasks++;
}

void MarkDone(TDVDItem& it) {
    it.done = true;
    it.Progress = 100;
    it._converter = "0";
    it.TimeString.clear();
}

// The console tool's progress of task ATask (a part or a plain item),
// measured against that task's own length (ATotal; 0 unknown: no percentage).
void ConsoleTick(TConverter_form& f, int ATask, int64_t ATotal) {
    std::vector<std::string> lines;
    for (int i = std::max(0, f.Memo2.Count() - 2); i < f.Memo2.Count(); ++i)
        lines.push_back(f.Memo2[i]);
    const auto t = ConsoleProgressTime(lines);
    if (!t || !TaskList) return;
    TaskProgress(f.Run, *TaskList, ATask, *t, ATotal);
}

// The window's run ends here (the end event with TaskIndex -1, finished).
void EndRun(TConverter_form& f) {
    f.ZOVudodir->ClearTasks();
    f.RaiseRunEnd();
    f.ZOVudodir->ClearTasks();
}

void PlanMergeSeam(TConverter_form& f, int itemIndex, const TTaskBuildEnv& env) {
    if (!TaskList) return;
    TMergePlanHost host = MergePlanHostFor(f.Run, env);
    if (Form_set) host.Dialog = Form_set->ReadState();
    host.AutoText = shell::GetLanText("string_0073");
    host.AutoText2 = shell::GetLanText("string_0074");
    host.OriginalText = shell::GetLanText("string_0050");
    host.MakeSilence = [](const std::string& file, const std::string& seconds) {
        if (!Form_WAVEFILE || !Form_WAVEFILE->MakeSilenceWave(file, seconds)) return false;
        Form_WAVEFILE->WaitWhileBusy(-1);
        return Form_WAVEFILE->LastSucceeded();
    };
    if (itemIndex < 0 || itemIndex >= TaskList->Count()) return;
    try {
        PlanMergeItem(*TaskList, itemIndex, f.Run, host);
    } catch (const std::exception& ex) {
        // Nothing the planning meets may end the program: the row fails,
        // the run goes on with the others.
        if (env.ShowError) env.ShowError(CannotConvertText() + ex.what());
        MarkFailed(f.Run, *TaskList->Items(itemIndex));
        return;
    }
    // A refused part or an unwritten list: the row shows it now (no merge
    // step may follow).
    if (!f.Run.MergeGroups.empty() && f.Run.MergeGroups.back().ItemIndex == itemIndex &&
        f.Run.MergeGroups.back().Failed)
        ShowRowFailed(*TaskList->Items(itemIndex));
}

} // namespace

std::function<void()>& CloseProgramAction() {
    static std::function<void()> action = [] {
        if (ui::Application) ui::Application->Terminate();
    };
    return action;
}

bool CLEAR_MERGE_DIR(TConverter_form& f) {
    for (auto& j : State().Joiners)
        j->Reset();
    State().Joiners.clear();
    const bool ok = ClearMergeFolder(MergeFolder(f), f.Run.SilentTracks);
    f.Run.SilentTracks.clear();
    return ok;
}

void Merge_CMD(TConverter_form& f, int /*rw*/, int /*rh*/) {
    TRunState& R = f.Run;
    f.ZOVudodir->ClearTasks();
    if (!f.cancel_button->Visible()) {
        f.cancel_button->SetVisible(true);
        f.cancel_button->SetEnabled(true);
        f.run_button->SetVisible(false);
    }
    f.Timer1->SetEnabled(true);
    R.ConsoleStop = false;
    for (size_t p = 0; p < R.Memo1.size() && !R.ConsoleStop; ++p) {
        int index = -1;
        std::string command;
        if (R.Memo1[p].empty() || !ParseMemo1Line(R.Memo1[p], index, command) || p >= R.TaskMap.size()) continue;
        TTaskMapEntry& e = R.TaskMap[p];
        TDVDItem* row = EntryItem(e);
        if (!row) continue;
        TDVDItem* part = EntryPart(e);
        R.ConsoleItemIndex = index;
        R.ConsoleMemberIndex = e.PartIndex;
        // AV1 goes to the tool's libsvtav1 when it has one, else stays
        // libaom-av1; a tool with neither cannot convert the part.
        bool svt = false;
        if (CommandUsesAomAv1(command)) {
            const TToolAv1Encoders av1 = ConsoleToolAv1Encoders();
            if (!av1.SvtAv1 && !av1.AomAv1) {
                e.Finished = e.Failed = true;
                MarkFailed(R, *row);
                ShowError("Cannot do convert, Error: the console tool " + ConsoleToolPath() +
                          " has no AV1 encoder (libsvtav1 or libaom-av1): " +
                          plat::ExtractFileName(part ? part->S_file : row->S_file));
                continue;
            }
            svt = av1.SvtAv1;
        }
        TConsoleTask task;
        try {
            task = ConsoleTaskArgs(command, 0, 0, svt, part ? part->FDuration : row->FDuration);
        } catch (const std::exception&) {
            e.Finished = e.Failed = true;
            MarkFailed(R, *row);
            continue;
        }
        // One thread per part is the engine's limit, not the tool's.
        for (size_t k = 0; k + 1 < task.Args.size();)
            if (task.Args[k] == "-threads" && task.Args[k + 1] == "1")
                task.Args.erase(task.Args.begin() + long(k), task.Args.begin() + long(k) + 2);
            else
                ++k;
        std::string args = "-y";
        for (const std::string& a : task.Args)
            args += " " + QuoteArg(a);
        e.Started = true;
        const int64_t total = task.TotalDuration;
        const TProcessResult res =
            RunConsole(f, ConsoleToolCommand(args), [&f, p, total] { ConsoleTick(f, int(p), total); });
        const std::string output = task.Args.empty() ? std::string() : task.Args.back();
        if (R.ConsoleStop) {
            shell::LastOutputFile.clear();
            break;
        }
        const bool ok = res.Outcome == TProcessOutcome::poSucceeded && plat::FileSize(output) > 0;
        const TTaskEndResult r = TaskEnded(R, *TaskList, int(p), ok, false, TaskEndTexts(), false, false,
                                           [] { return int(plat::Random(10000)); });
        if (r.Succeeded && !r.OutputFile.empty()) shell::LastOutputFile = r.OutputFile;
        if (part && r.Succeeded) MarkDone(*part);
    }
    f.Timer1->SetEnabled(false);
    // The end of the run: with parts listed the merge step follows.
    EndRun(f);
    f.PaintBox1->Invalidate();
}

void Timer_mergeTimer(TConverter_form& f) {
    TRunState& R = f.Run;
    TCommandRunState& C = R.Command;
    f.Timer_merge->SetEnabled(false);
    if (C.ListBox_merge.empty() || State().Stepping) return;
    State().Stepping = true;
    struct TDone {
        ~TDone() { State().Stepping = false; }
    } done;
    f.ZOVudodir->SetPreviewBitmap(false);
    f.ZOVudodir->ClearTasks();

    // The parts that did not come out: their groups are not joined.
    std::set<int> failedRows;
    for (const TTaskMapEntry& e : R.TaskMap)
        if (e.MergePart == 1 && (!e.Finished || e.Failed)) failedRows.insert(e.ItemIndex);

    const std::vector<TMergePartGroup> groups = GroupMergeParts(C.ListBox_merge);
    C.ListBox_merge.clear();
    // The joined tasks get their own task indexes from 0.
    R.TaskMap.clear();
    R.Memo1.clear();
    std::set<std::string> taken;
    int joinTasks = 0;
    const std::string outFolder = f.Edit1->Text();
    for (const TMergePartGroup& g : groups) {
        const TMergeGroupPlan* plan = nullptr;
        for (const TMergeGroupPlan& p : R.MergeGroups)
            if (!p.Copy && std::to_string(p.Group) == g.Key) plan = &p;
        if (!plan || !TaskList || plan->ItemIndex >= TaskList->Count()) continue;
        TDVDItem& row = *TaskList->Items(plan->ItemIndex);
        if (plan->Failed) {
            ShowRowFailed(row); // counted when it was planned
            continue;
        }
        bool partsOk = !failedRows.count(plan->ItemIndex) && g.Files.size() == plan->Parts.size();
        for (const std::string& file : g.Files)
            if (plat::FileSize(file) <= 0) partsOk = false;
        if (!partsOk) {
            MarkFailed(R, row);
            continue;
        }
        const std::string name = plan->OutputName.empty() ? "Merge" + g.Key : plan->OutputName;
        const std::string output = JoinedOutputPath(outFolder, name, plan->Ext, taken);
        if (plan->ConsoleMerge) {
            // The parts share codecs and size: the console tool copies them
            // one after another.
            const std::string list = FolderPrefix(MergeFolder(f)) + "Merge_Temp_List" + g.Key + ".txt";
            std::string command;
            try {
                SaveUTF8Text(list, ConcatListText(g.Files));
                command = ConcatCopyCommand(list, JoinWorkPath(output));
            } catch (const std::exception& ex) {
                MarkFailed(R, row);
                ShowError(ex.what());
                continue;
            }
            R.ConsoleStop = false;
            R.ConsoleItemIndex = plan->ItemIndex;
            f.Timer1->SetEnabled(true);
            const TProcessResult res = RunConsole(f, command, nullptr);
            f.Timer1->SetEnabled(false);
            const std::string work = JoinWorkPath(output);
            if (R.ConsoleStop) {
                plat::DeleteFile(work); // the tool was stopped in the middle of it
                shell::LastOutputFile.clear();
                break;
            }
            if (res.Outcome == TProcessOutcome::poSucceeded && plat::FileSize(work) > 0) {
                MarkDone(row);
                shell::LastOutputFile = MoveToFinalName(work, output);
            } else {
                plat::DeleteFile(work);
                MarkFailed(R, row);
            }
            continue;
        }
        // In-process: one joiner of the group's parts, one engine task.
        auto joiner = std::make_unique<TVIDadeva>();
        joiner->SetPadColor("Black");
        joiner->SetKeepAspect(true);
        bool added = true;
        for (const std::string& file : g.Files)
            if (joiner->Add(file) < 0) added = false; // a part that cannot be read: the join would lack it
        if (!added) {
            MarkFailed(R, row);
            continue;
        }
        const TJoinerPicture pic = JoinerPictureOf(plan->OutputOptions, plan->JoinWidth, plan->Aspect, plan->Ext);
        if (pic.NoVideo) {
            joiner->SetDisableVideo(true);
        } else {
            joiner->SetDesireVideoWidth(pic.Width);
            joiner->SetDesireVideoHeight(pic.Height);
        }
        std::string written, text, error;
        try {
            text = JoinTaskText(joiner->InputName(), *plan, pic, JoinWorkPath(output), written);
        } catch (const std::exception& ex) {
            MarkFailed(R, row);
            ShowError(ex.what());
            continue;
        }
        const int task = SubmitTask(
            R,
            [&](const std::string& cmd, std::string& err) {
                const int t = f.ZOVudodir->AddTask(cmd, nullptr);
                if (t < 0) err = f.ZOVudodir->LastErrMsg();
                return t;
            },
            text, written, plan->ItemIndex, 0, 0, error);
        if (task < 0) {
            MarkFailed(R, row);
            ShowError(error);
            continue;
        }
        // Under its work name until it is complete (".m4r" keeps its
        // ".m4a" until the task's end names it).
        R.TaskMap[size_t(task)].FinalFile = written == JoinWorkPath(output) ? output : output + ".m4a";
        f.MapTask(task, -1); // the joined task has no hooks
        State().Joiners.push_back(std::move(joiner));
        // The join goes on from its parts' share: the row's progress and
        // its time never start again.
        const int64_t elapsed = row.Etime;
        ResetRunFields(row);
        row.Etime = elapsed;
        row.Progress = 90;
        ++joinTasks;
    }
    f.PaintBox1->Invalidate();
    if (joinTasks > 0 && !R.ConsoleStop) {
        f.StartEngineRun();
        return;
    }
    // Nothing more runs: the run ends now (with the list empty, no merge
    // step follows).
    f.ZOVudodir->ClearTasks();
    EndRun(f);
}

int MergeIntoRow(TConverter_form& f, const std::vector<int>& AIndexes) {
    if (!TaskList || AIndexes.size() < 2) return -1;
    for (int i : AIndexes)
        if (i < 0 || i >= TaskList->Count() || TaskList->Items(i)->Merge) return -1;
    const TDVDItem& first = *TaskList->Items(AIndexes.front());
    int mergeIndex = 0;
    for (int i = 0; i < TaskList->Count(); ++i)
        if (TaskList->Items(i)->Merge) mergeIndex = std::max(mergeIndex, TaskList->Items(i)->Merge_index + 1);
    auto row = std::make_unique<TDVDItem>();
    InitAddedFileItem(*row);
    row->Merge = true;
    row->DVDMAIN = true;
    row->Merge_index = mergeIndex;
    row->check = true;
    row->S_file = "Merge" + std::to_string(mergeIndex + 1);
    row->ShowName = first.ShowName;
    row->OUTPUT = first.OUTPUT;
    row->outname = first.outname;
    row->PROFILE = first.PROFILE;
    row->ProfileKey = first.ProfileKey;
    row->Index = first.Index;
    row->EXT = first.EXT;
    row->State = first.State;
    row->Video_Bitrate = first.Video_Bitrate;
    row->Frame_Rate = first.Frame_Rate;
    row->Sample_Rate = first.Sample_Rate;
    row->Audio_Bitrate = first.Audio_Bitrate;
    row->Channels = first.Channels;
    row->AudioEncoder = first.AudioEncoder;
    row->VideoEncoder = first.VideoEncoder;
    row->AspectRatio = first.AspectRatio;
    row->Zoom = first.Zoom;
    row->Norm = first.Norm;
    row->Width = -1;
    row->Height = -1;
    row->Title.Video.Width = -1;
    row->Title.Video.Height = -1;
    int64_t duration = 0;
    for (int i : AIndexes)
        duration += TaskList->Items(i)->FDuration;
    row->FDuration = duration;
    row->EndTime = duration;
    TDVDItem* r = row.get();
    TaskList->Add(std::move(row));
    TaskList->MoveIntoMergedRow(*r, AIndexes);
    MergeEnabled = true;
    f.PaintBox1->Invalidate();
    return TaskList->IndexOf(r);
}

void EndActionClick(TConverter_form& f, int action) {
    controls::TKelpButtonXP* buttons[5] = {f.enddonothing, f.endopenoutput, f.endexit, f.endrestart, f.endshutdown};
    f.Run.EndAction = eaNothing;
    if (action >= 0 && action < 5 && buttons[action]->Down()) {
        f.Run.EndAction = action;
        for (int i = 0; i < 5; ++i)
            if (i != action) buttons[i]->SetDown(false);
    }
    f.panel_endmenu->SetVisible(false);
}

void InstallConverterMerge(TConverter_form& f) {
    TConverter_form* cf = &f;
    ConverterSeams().PlanMerge = [](TConverter_form& form, int itemIndex, const TTaskBuildEnv& env) {
        PlanMergeSeam(form, itemIndex, env);
    };
    ConverterSeams().MergeCmd = [](TConverter_form& form) {
        Merge_CMD(form, form.Run.Command.MergeFrameWidth, form.Run.Command.MergeFrameHeight);
    };
    ConverterSeams().MergeStep = [](TConverter_form& form) { Timer_mergeTimer(form); };
    f.Timer_merge->OnTimer = [cf](QObject*) { Timer_mergeTimer(*cf); };
    f.Timer_close->OnTimer = [cf](QObject*) {
        cf->Timer_close->SetEnabled(false);
        if (CloseProgramAction()) CloseProgramAction()();
    };
    controls::TKelpButtonXP* buttons[5] = {f.enddonothing, f.endopenoutput, f.endexit, f.endrestart, f.endshutdown};
    for (int i = 0; i < 5; ++i) {
        buttons[i]->SetDownCheck(true);
        buttons[i]->OnClick = [cf, i](QObject*) { EndActionClick(*cf, i); };
    }
    // The merge button opens the merge window over the task list; its OK
    // leaves the merged rows in the list. Clear empties its layouts.
    f.mergebutton->OnClick = [cf](QObject*) { OpenMergeWindow(*cf); };
    ConverterSeams().ClearMergeLayouts = [] {
        if (editing::Form_merge) editing::Form_merge->ClearLayouts();
    };
}

void OpenMergeWindow(TConverter_form& f) {
    if (!TaskList || !editing::Form_merge) return;
    editing::TMergeProfile profile;
    profile.Index = CurrentFormatIndex;
    if (f.FormatList.InRange(CurrentFormatIndex)) profile.Profile = &f.FormatList.Items[size_t(CurrentFormatIndex)];
    profile.SourceKindText = shell::GetLanText("string_0419");
    profile.NoneText = shell::GetLanText("string_0005");
    if (editing::ShowMerge(*TaskList, profile) == ui::mrOk) {
        MergeEnabled = false;
        for (int i = 0; i < TaskList->Count(); ++i)
            MergeEnabled = MergeEnabled || TaskList->Items(i)->Merge;
        if (editing::Form_merge->LastGroupIndex >= 0) CurrentItemIndex = editing::Form_merge->LastGroupIndex;
    }
    f.PaintBox1->Invalidate();
}

} // namespace converter
