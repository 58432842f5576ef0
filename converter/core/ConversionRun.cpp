/*
 * Turns the ticked rows of the item list into engine tasks and decides which runner carries them
 * out. Helpers judge disk space, plan an item's subtitle and cover picture, and sort out sources
 * that cannot give the wanted output. BuildRunTasks then fills the run state, and ChooseRoute
 * reads the finished TaskMap and Memo1 back, so it has to come second. BuildRunTasksAndRoute joins
 * the two and may build twice. While tasks run, DrawTaskFrame uses the start times stored by the
 * build.
 */
#include "converter/core/ConversionRun.h"

#include "converter/core/OptionText.h"
#include "converter/core/OutputParameters.h"
#include "converter/core/StreamLanguages.h"
#include "converter/core/SubtitleDraw.h"
#include "converter/core/TaskItemRules.h"
#include "converter/core/TaskSubmission.h"
#include "engine/MyUtils.h"
#include "platform/Exceptions.h"
#include "shell/model/MyType.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace converter {

namespace {

bool Has(std::string_view t, std::string_view p) {
    return t.find(p) != std::string_view::npos;
}

// The codec values of a command (the arguments after -c:v, -vcodec, ...).
std::vector<std::string> VideoCodecs(const TArgList& K) {
    std::vector<std::string> r;
    const auto& a = K.Args();
    // Stopping one short of the end means an option that is the last argument, with no value after
    // it, is passed over.
    for (size_t i = 0; i + 1 < a.size(); i++)
        if (a[i] == "-c:v" || a[i] == "-vcodec" || a[i] == "-c:v:0" || a[i] == "-codec:v") r.push_back(a[i + 1]);
    return r;
}

// Returns the command of the first Memo1 line that parses, or an empty string when none does.
std::string FirstCommand(const TRunState& Run) {
    for (const std::string& l : Run.Memo1) {
        int item = 0;
        std::string cmd;
        if (ParseMemo1Line(l, item, cmd)) return cmd;
    }
    return std::string();
}

} // namespace

int64_t ClipTime(const std::string& AText) {
    const std::string t = TrimText(AText);
    int64_t v = 0;
    for (char c : t) {
        // Stops at the first character that is not a digit and keeps what was read, so "12ab"
        // gives 12 and "ab" gives 0. The size test ends the reading before the multiplication
        // could overflow: v is at most 10^14 when it is multiplied, so the result stays near 10^15
        // at most.
        if (c < '0' || c > '9' || v > 100000000000000LL) return v;
        v = v * 10 + (c - '0');
    }
    return v;
}

// --- Free space ----------------------------------------------------------------

double FolderFreeBytes(const std::string& AFolder) {
    // A negative result means unknown, which OutputSpaceVerdict and MergeSpaceShort both let pass.
    if (AFolder.empty()) return -1;
    std::filesystem::path p(AFolder);
    std::error_code ec;
    // Climbs to the nearest folder that exists, since statvfs fails on a missing path. A root is
    // its own parent, which ends the climb there. A relative path such as "out/new" with neither
    // part present runs down to an empty path and becomes the current folder.
    while (!p.empty() && !std::filesystem::exists(p, ec)) {
        const auto parent = p.parent_path();
        if (parent == p) break;
        p = parent;
    }
    if (p.empty()) p = ".";
    struct statvfs s {};
    if (::statvfs(p.c_str(), &s) != 0) return -1;
    // f_bavail counts the blocks open to ordinary users, not those reserved for root. Both factors
    // are converted first so that the product cannot overflow an integer.
    return static_cast<double>(s.f_bavail) * static_cast<double>(s.f_frsize);
}

// Handed out by reference so that a caller can assign a replacement. It starts empty, and
// ProbeFreeBytes then falls back to FolderFreeBytes.
std::function<double(const std::string&)>& FreeSpaceProbe() {
    static std::function<double(const std::string&)> probe;
    return probe;
}

double ProbeFreeBytes(const std::string& AFolder) {
    const auto& p = FreeSpaceProbe();
    return p ? p(AFolder) : FolderFreeBytes(AFolder);
}

// The limits belong to the milder verdict: exactly 0.5 GiB asks and exactly 5 GiB is enough.
TSpaceVerdict OutputSpaceVerdict(double AFreeBytes) {
    // A file system whose free space cannot be read (a network folder)
    // is not held against the run.
    if (AFreeBytes < 0) return TSpaceVerdict::svEnough;
    const double gib = AFreeBytes / 1024.0 / 1024.0 / 1024.0;
    if (gib < 0.5) return TSpaceVerdict::svRefuse;
    if (gib < 5.0) return TSpaceVerdict::svAsk;
    return TSpaceVerdict::svEnough;
}

// Each size is rounded to whole megabytes before it is added. With 1000 MB free, a total of 701 is
// short and 699 is not. A total of 0 is not short even on a full disk, nor is any total when the
// free space is unknown.
bool MergeSpaceShort(const TDVDItemList& AList, double AMergeFolderFreeBytes) {
    double total = 0;
    for (int i = 0; i < AList.Count(); i++) {
        const TDVDItem& it = *AList.Items(i);
        if (it.check && it.Merge) total += std::round(SizeTextToMegabytes(it.Size_t));
    }
    if (AMergeFolderFreeBytes < 0) return false;
    const double freeMb = AMergeFolderFreeBytes / 1024.0 / 1024.0;
    return total > 0 && total > freeMb * 0.7;
}

bool LargeOutputWithEffects(const TDVDItemList& AList) {
    bool effects = false;
    int64_t w = 0, h = 0;
    for (int i = 0; i < AList.Count(); i++) {
        const TDVDItem& it = *AList.Items(i);
        if (it.Effect || !it.WaterMarkList.empty()) effects = true;
        // A Width or Height of -1 stands for the source's own size. The two maxima may come from
        // different items: 1920x800 beside 1000x1080 counts as 1920x1080, which reaches the limit
        // of 2073600. The 64-bit type keeps the product from overflowing.
        w = std::max<int64_t>(w, it.Width == -1 ? it.S_WIDTH : it.Width);
        h = std::max<int64_t>(h, it.Height == -1 ? it.S_HEIGHT : it.Height);
    }
    return effects && w * h >= 2073600;
}

// ChooseRoute asks this of the item behind each task. A chosen subtitle counts only when Sub_type
// is off and its cues are already loaded in SubText.
bool ItemNeedsHooks(const TDVDItem& AItem) {
    return AItem.Effect || !AItem.WaterMarkList.empty() ||
           (!AItem.Sub_type && AItem.Subtitle_index >= 0 && !AItem.SubText.empty());
}

// --- Covers and subtitles ----------------------------------------------------------

bool ItemGetsCover(const TDVDItem& AItem, const std::string& AAudioFilter) {
    return !ExtensionInFilter(AItem.S_EXT, AAudioFilter);
}

std::vector<std::string> CoverArgs(const TDVDItem& AItem, const std::string& AMergeFolder, int AItemIndex) {
    // -ss stands after -i, so it applies to the output: the tool decodes from the start and drops
    // the first five seconds. A source shorter than that yields no picture.
    return {"-y",
            "-i",
            FileArgument(AItem.S_file),
            "-f",
            "image2",
            "-ss",
            "5",
            "-frames",
            "1",
            FileArgument(CoverPictureFileName(AMergeFolder, AItemIndex))};
}

TSubtitlePass PlanSubtitlePass(const TDVDItem& I, int AItemIndex, const std::string& ASubtitleFolder,
                               const std::string& ANoSubtitle, const std::string& AAddFile) {
    TSubtitlePass r;
    // Without a usable choice the plan stays empty: nothing to burn, extract or read.
    if (I.Subtitle_index == -1 || I.Sub_type || I.Subtitle_index < 0 || I.Subtitle_index >= I.Subtitle_list.Count())
        return r;
    const std::string& E = I.Subtitle_list[I.Subtitle_index];
    // A leading "* " marks an added file. What is left after ruling out the two fixed entries and
    // an empty text is a stream inside the source.
    const bool external = E.rfind("* ", 0) == 0;
    const bool embedded = E != ANoSubtitle && E != AAddFile && !external && !E.empty();
    if (embedded) {
        // Burning is the verdict from the start; the extraction below is an addition that may fall
        // away without changing it.
        r.Burn = true;
        const int stream = StreamIndexOfEntry(E);
        // The picture test overrides the text test. An MKV entry containing "pgs_" passes both,
        // and so is burnt in without an extraction, because bitmap subtitles cannot be encoded as
        // ass text.
        const bool text = I.S_EXT == "MKV" || Has(E, "mov_text") || Has(E, "webvtt");
        const bool picture = Has(E, "dvb_") || Has(E, "dvd_") || Has(E, "eia_") || Has(E, "pgs_");
        if (I.check && !I.isDown && text && !picture && stream >= 0) {
            const std::string ass = ExtractedSubtitleFileName(ASubtitleFolder, AItemIndex, I.Subtitle_index);
            try {
                // Quoting can throw. Extract and AssFile are set only after the command is
                // complete, so a throw leaves no half-made extraction behind.
                r.Command = "-i " + QuoteFileArg(I.S_file) + " -c:v ass -map 0:" + std::to_string(stream) + " -y " +
                            QuoteFileArg(ass);
                r.Extract = true;
                r.AssFile = ass;
            } catch (const std::exception&) {
                r.Command.clear(); // a name the tool cannot be given: the stream is burnt in
            }
        }
    } else if (external && E.size() > 2)
        r.ExternalCueFile = E.substr(2);
    return r;
}

// --- Frames --------------------------------------------------------------------

void DrawTaskFrame(const TRunState& Run, int ATask, TDVDItem& I, plat::TBitmap* AFrame, int64_t APTS,
                   const std::function<void()>& ADrawOther) {
    if (Run.Command.HooksDisabled) return;
    // The effect and the watermarks first, the cue over them.
    if (ADrawOther) ADrawOther();
    if (I.subtext_on && AFrame) {
        // The stored start is preferred because clips of one item share the same I, whose
        // StartTime is overwritten for each clip while building. The item's own value serves only
        // when the task has no entry.
        const int64_t start =
            ATask >= 0 && ATask < int(Run.TaskStartTimes.size()) ? Run.TaskStartTimes[size_t(ATask)] : I.StartTime;
        DrawSub(*AFrame, start + APTS, I);
    }
}

// --- Task building -------------------------------------------------------------

bool PictureOnlyOutput(const std::string& AExt) {
    return LowerAscii(AExt) == ".gif";
}

namespace {

// Whether a source that exists is something other than a plain file (a
// named pipe, a folder, a device): opening one may block for ever.
bool ExistsButNotAFile(const std::string& AFile) {
    // stat looks at the file without opening it, so a pipe cannot block here. It follows links, so
    // a link to a plain file passes. A missing file returns false and is left to the task building
    // to report.
    struct stat st {};
    return !AFile.empty() && ::stat(AFile.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

// The sources of an item (a merged row's members) that are no longer plain
// files, one a line.
std::string IrregularSources(const TDVDItem& AItem) {
    std::string names;
    // A merged row is judged by its members, not by its own S_file.
    if (AItem.Merge) {
        for (const auto& m : AItem.MergeItem)
            if (m && ExistsButNotAFile(m->S_file)) names += "\n" + m->S_file;
    } else if (ExistsButNotAFile(AItem.S_file)) {
        names += "\n" + AItem.S_file;
    }
    return names;
}

} // namespace

bool SoundlessSource(const TDVDItem& AItem) {
    // Any one sign of sound is enough, so a source with a known sample rate but no counted stream
    // still passes as having sound.
    if (AItem.AudioStreamCount > 0 || AItem.s_Sample_Rate > 0 || AItem.s_Audio_Bitrate > 0) return false;
    // An added sound file ("* path", ticked) gives the output its sound.
    for (int i = 0; i < AItem.Audio_list.Count(); i++)
        if (i < static_cast<int>(AItem.Audio_list_check.size()) && AItem.Audio_list_check[size_t(i)]) return false;
    return true;
}

// Walks the list once, leaving out unusable items and collecting their names, then shows one
// message per reason and builds the per-task arrays. FailedTasks is added to, not reset, so a
// caller that builds again must put it back first.
int BuildRunTasks(TRunState& Run, TDVDItemList& AList, const TTaskBuildEnv& AEnv) {
    Run.Memo1.clear();
    Run.CommandLog.clear();
    Run.TaskMap.clear();
    // The merge plans are the run's own.
    Run.MergeGroups.clear();
    Run.AnyConsoleMerge = false;
    Run.CopyMerge = false;
    // ChooseRoute only ever turns this on, so it has to be cleared for each build.
    Run.Command.ConsoleMerge = false;
    Run.TaskItemIndexes.clear();
    Run.TaskStartTimes.clear();
    Run.ClipDurationSum = 0;
    // Indexed by task number, not by item, since one item may give several tasks.
    std::vector<int64_t> starts; // per task, as the tasks are added
    TDoAddFileEnv env;
    env.ProfileContainer = AEnv.ProfileContainer;
    env.ProfileResolution = AEnv.ProfileResolution;
    env.AudioFilesFilter = AEnv.AudioFilesFilter;
    auto fail = [&](const std::string& e) {
        if (AEnv.ShowError) AEnv.ShowError(e);
    };
    // Builds and submits one task from the present state of I. The clip loop calls it once per
    // clip after changing I's start and end. A failure affects this task only, and the walk goes
    // on.
    auto addOne = [&](TDVDItem& I, int idx) {
        TOutputOptionsx out;
        // Set before the option builders run, as they read the index and the burn verdict from
        // Run.Command. An item beyond the verdict list counts as not burnt in.
        Run.Command.TaskIndex = idx;
        Run.Command.SubtitleFilterBurn =
            idx < int(Run.SubtitleFilterBurn.size()) && Run.SubtitleFilterBurn[size_t(idx)];
        if (!AEnv.BuildOutput || !AEnv.BuildOutput(I, out)) return;
        TInputOptionsx in;
        if (AEnv.BuildInput)
            AEnv.BuildInput(I, in);
        else
            in = GetInputOptionsx(I);
        std::string cmd;
        try {
            cmd = DoAddFile(Run, I, idx, in, out, std::string(), env);
        } catch (const std::exception& e) {
            fail(TaskErrorText(e.what(), I.S_file));
            Run.FailedTasks++;
            return;
        }
        std::string err;
        // On success the result is the task's position in TaskMap; a negative value means it was
        // refused and err holds the reason.
        const int k = SubmitTask(Run, AEnv.AddTask, cmd, out.Filename, idx, 0, 0, err);
        if (k < 0) {
            fail(err);
            Run.FailedTasks++; // the run did not do everything asked: no end action
            // The row says so (a source deleted since it was added, ...).
            I.TimeString = AEnv.FailedMark;
            return;
        }
        // Only ever sets the mark, because SubmitTask may already have set it for a reason of its
        // own.
        if (I.subtext_on && I.Subtitle_index >= 0 && Run.Command.VideoOutputHook)
            Run.TaskMap[size_t(k)].SubtitleByHooks = true;
        // The profile's kind of stream, which its output must hold.
        Run.TaskMap[size_t(k)].OutputKind =
            ExtensionInFilter(I.EXT, AEnv.AudioFilesFilter) ? TOutputKind::okSound : TOutputKind::okPicture;
        // Merge planning adds tasks without passing here, so the numbers can jump; the gaps are
        // filled with 0.
        if (starts.size() <= size_t(k)) starts.resize(size_t(k) + 1, 0);
        starts[size_t(k)] = I.StartTime;
    };
    std::string noPicture, noSound; // the items left out, one a line
    std::string notFiles;           // the sources that became something else
    std::string tracksNotHeld;      // the items converted without some ticked tracks
    for (int idx = 0; idx < AList.Count(); idx++) {
        TDVDItem& I = *AList.Items(idx);
        // The file's kind is looked at before anything opens it, as at
        // adding: a source replaced by a named pipe would hang the run.
        if (I.check && !I.isDown) {
            // Stands ahead of the merge branch so that merged rows are checked too, before
            // PlanMerge can open a member.
            if (const std::string names = IrregularSources(I); !names.empty()) {
                notFiles += names;
                Run.FailedTasks++;
                I.TimeString = AEnv.FailedMark;
                continue;
            }
        }
        // A merged row is handed over whole. It gets this build's own environment, so its errors
        // go to the same ShowError, which is empty in a second build.
        if (I.Merge && I.check) {
            Run.CurrentItem = idx;
            if (AEnv.PlanMerge) AEnv.PlanMerge(idx, AEnv);
            continue;
        }
        if (!I.check || I.isDown) continue;
        if (PictureOnlyOutput(I.EXT) && I.FirstVideoStream < 0) {
            noPicture += "\n" + I.S_file;
            continue;
        }
        if (ExtensionInFilter(I.EXT, AEnv.AudioFilesFilter) && SoundlessSource(I)) {
            noSound += "\n" + I.S_file;
            continue;
        }
        // Only a notice: the item is still converted.
        if (TickedTracksNotHeld(I)) tracksNotHeld += "\n" + I.S_file;
        I.CurrentDuration = I.ClipCurrentDuration = I.TotalDuration = I.Etime = 0;
        I.Progress = 0;
        I._converter = "0";
        I.TimeString.clear();
        I.done = false;
        I.ClipCurrentIndex.clear();
        I.ClipCurrentTime.clear();
        Run.CurrentItem = idx;
        I.Merge = false;
        // A list with fewer than two clips gives one task with the item's own start and end.
        if (I.ClipList.Count() < 2)
            addOne(I, idx);
        else
            for (int c = 0; c < I.ClipList.Count(); c++) {
                const std::string& clip = I.ClipList[c];
                const size_t comma = clip.find(',');
                I.ClipListIndex = c;
                // "5000000,9000000" starts at 5 s and ends at 9 s. Without a comma the whole text
                // is the start and the end is 0. A start of 0 is replaced by 100 microseconds.
                I.StartTime = ClipTime(clip.substr(0, comma));
                if (I.StartTime == 0) I.StartTime = 100;
                I.EndTime = comma == std::string::npos ? 0 : ClipTime(clip.substr(comma + 1));
                addOne(I, idx);
                // Added even when the task failed, so that these lists keep one entry per clip, at
                // the clip's own index.
                I.ClipCurrentIndex.push_back(-1);
                I.ClipCurrentTime.push_back(0);
            }
    }
    if (!notFiles.empty()) fail(AEnv.NotAFileText + notFiles);
    if (!noPicture.empty()) fail(AEnv.NoPictureText + noPicture);
    if (!noSound.empty()) fail(AEnv.NoSoundText + noSound);
    if (!tracksNotHeld.empty()) fail(AEnv.TracksNotHeldText + tracksNotHeld);
    // One entry per engine task (merge members' tasks find their merge item).
    Run.TaskItemIndexes.assign(Run.TaskMap.size(), -1);
    Run.TaskStartTimes.assign(Run.TaskMap.size(), 0);
    for (size_t p = 0; p < Run.TaskMap.size(); p++) {
        Run.TaskItemIndexes[p] = Run.TaskMap[p].ItemIndex;
        // starts is shorter than TaskMap when the last tasks came from merge planning; those keep
        // 0.
        if (p < starts.size()) Run.TaskStartTimes[p] = starts[p];
    }
    return int(Run.TaskMap.size());
}

// --- Route ---------------------------------------------------------------------

TRunRoute ChooseRoute(TRunState& Run, const TDVDItemList& AList) {
    if (Run.TaskMap.empty()) return TRunRoute::rrNone;
    const std::string L = FirstCommand(Run);
    const TArgList K(L);
    const TDVDItem* cur =
        Run.CurrentItem >= 0 && Run.CurrentItem < AList.Count() ? AList.Items(Run.CurrentItem) : nullptr;
    int w = 0, h = 0;
    CommandOutputSize(L, cur ? cur->Width : 0, cur ? cur->Height : 0, w, h);
    bool hooks = false;
    // One task whose item needs hooks is enough to hold the whole run back from the plain console
    // route.
    for (const TTaskMapEntry& e : Run.TaskMap)
        if (e.ItemIndex >= 0 && e.ItemIndex < AList.Count() && ItemNeedsHooks(*AList.Items(e.ItemIndex))) hooks = true;
    if (Run.Command.HooksDisabled) hooks = false;

    // No merge parts are listed, so this is a run of plain tasks or copy merges.
    if (Run.Command.ListBox_merge.empty()) {
        if (Run.CopyMerge) return TRunRoute::rrInProcess;
        bool console = false;
        if (cur && (cur->S_EXT == "G2M" || Has(LowerAscii(cur->s_VideoEncoder), "g2m"))) console = true;
        if (AList.Count() > 0 && (AList.Items(0)->S_WIDTH > 3840 || AList.Items(0)->S_HEIGHT > 2160)) console = true;
        if (K.Has("-deinterlace")) console = true;
        for (const std::string& c : VideoCodecs(K))
            if (c == "libaom-av1") console = true;
        // Either side is enough: 1080x1920 and 1280x1080 both count as big, 1280x720 does not.
        if (w >= 1920 || h >= 1080) console = true;
        // Hooks outweigh every reason for the console gathered above.
        return console && !hooks ? TRunRoute::rrConsole : TRunRoute::rrInProcess;
    }
    // These scans only add reasons; a ConsoleMerge already set during the build stays set.
    for (int i = 0; i < AList.Count(); i++)
        for (const auto& m : AList.Items(i)->MergeItem)
            if (m && (m->S_WIDTH > 3840 || m->S_HEIGHT > 2160)) Run.Command.ConsoleMerge = true;
    for (const std::string& l : Run.Memo1) {
        int item = 0;
        std::string cmd;
        if (!ParseMemo1Line(l, item, cmd)) continue;
        // Matches parts of names, so "h264_nvenc", "hevc_qsv" and "libsvtav1" all count, unlike
        // the exact match for plain runs.
        for (const std::string& c : VideoCodecs(TArgList(cmd)))
            if (Has(c, "nvenc") || Has(c, "qsv") || Has(c, "av1")) Run.Command.ConsoleMerge = true;
    }
    return Run.Command.ConsoleMerge ? TRunRoute::rrConsoleMerge : TRunRoute::rrInProcess;
}

TRunRoute BuildRunTasksAndRoute(TRunState& Run, TDVDItemList& AList, const TTaskBuildEnv& AEnv) {
    // Taken before the first build, which changes all three. Without the copies a second build
    // would start with the first one's merge parts still listed and its failures counted twice.
    const TCommandRunState command = Run.Command;
    const int failed = Run.FailedTasks;
    const size_t silent = Run.SilentTracks.size();
    if (AEnv.ClearTasks) AEnv.ClearTasks();
    BuildRunTasks(Run, AList, AEnv);
    TRunRoute route = ChooseRoute(Run, AList);
    const bool byHooks =
        std::any_of(Run.TaskMap.begin(), Run.TaskMap.end(), [](const TTaskMapEntry& e) { return e.SubtitleByHooks; });
    // The first build stands unless all three hold: a console merge, a subtitle left to the hooks,
    // and hooks that were still on.
    if (route != TRunRoute::rrConsoleMerge || !byHooks || command.HooksDisabled) return route;
    Run.Command = command;
    Run.Command.HooksDisabled = true;
    Run.FailedTasks = failed;
    // Cuts off the entries added by the first build and keeps the earlier ones.
    Run.SilentTracks.resize(silent);
    TTaskBuildEnv again = AEnv;
    again.ShowError = nullptr;
    // Without this the engine would keep the first build's tasks beside the new ones.
    if (AEnv.ClearTasks) AEnv.ClearTasks();
    BuildRunTasks(Run, AList, again);
    // Chosen afresh, since the new lines and the disabled hooks may lead to another answer.
    return ChooseRoute(Run, AList);
}

} // namespace converter
