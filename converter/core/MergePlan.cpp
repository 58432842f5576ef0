#include "converter/core/MergePlan.h"

#include "converter/core/ConversionRun.h"
#include "converter/core/ConverterUtils.h"
#include "converter/core/OptionText.h"
#include "converter/core/TaskSubmission.h"
#include "engine/FFEntryPoints.h"
#include "engine/MyUtils.h"
#include "platform/Exceptions.h"
#include "shell/model/MyType.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <tuple>
#include <fcntl.h>
#include <unistd.h>

namespace converter {

bool MergeEnabled = false;

namespace {

int64_t IntOf(std::string_view t) {
    int64_t v = 0;
    const char* b = t.data();
    const char* e = b + t.size();
    auto r = std::from_chars(b, e, v);
    if (r.ec != std::errc() || r.ptr != e) return 0;
    return v;
}

bool MergeHas(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

bool AutomaticEncoder(const std::string& e, const std::string& autoText) {
    return e.empty() || e == "-1" || e == "Smart Fit" || e == autoText;
}

// Whether the item asks for something that only decoded frames can give:
// a trim, a watermark, a rotation, drawn subtitles, a crop, an effect, a
// flip, a quarter turn or another volume. A copy would drop it.
bool EditedPicture(const TDVDItem& I) {
    return I.Clip || I.ClipList.Count() >= 2 || I.StartTime != 0 || !I.WaterMarkList.empty() || I.Angle != 0 ||
           (I.Subtitle_index != -1 && !I.Sub_type) || I.Crop || I.Effect || I.hflip || I.vflip || I.cw90 != 0 ||
           (I.Audio_Volume > 0 && I.Audio_Volume != 50);
}

} // namespace

MergeRates Get5vluae_xp(const std::string& DVD_join_option) {
    MergeRates r;
    std::vector<std::string> args;
    try {
        args = SplitArgs(DVD_join_option);
    } catch (const std::exception&) {
        return r;
    }
    bool seen[5] = {};
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        const std::string& a = args[i];
        const std::string& v = args[i + 1];
        if (a == "-b:v" && !seen[0]) {
            seen[0] = true;
            r.VideoBitrate = v.empty() ? 0 : IntOf(std::string_view(v).substr(0, v.size() - 1));
        } else if (a == "-b:a" && !seen[1]) {
            seen[1] = true;
            r.AudioBitrate = v.empty() ? 0 : IntOf(std::string_view(v).substr(0, v.size() - 1));
        } else if (a == "-ac" && !seen[2]) {
            seen[2] = true;
            r.Channels = static_cast<int>(IntOf(v));
        } else if (a == "-ar" && !seen[3]) {
            seen[3] = true;
            r.SampleRate = static_cast<int>(IntOf(v));
        } else if (a == "-r" && !seen[4]) {
            seen[4] = true;
            r.FrameRate = ParseNumber(v, 0);
        }
    }
    return r;
}

TMergeFacts MergeFactsOf(const TDVDItem& ARow) {
    TMergeFacts f;
    bool first = true;
    std::string size, mode, ext;
    int64_t rate = 0;
    for (const auto& pp : ARow.MergeItem) {
        const TDVDItem& m = *pp;
        if (m.S_WIDTH <= 0) {
            f.AllHaveVideo = false;
            continue;
        }
        ++f.VideoParts;
        const std::string ms = std::to_string(m.S_WIDTH) + "*" + std::to_string(m.S_HEIGHT);
        const int64_t mr = RoundHalfEven(m.s_Frame_Rate);
        if (first) {
            first = false;
            f.VideoCodec = m.s_VideoEncoder;
            f.AudioCodec = m.s_AudioEncoder;
            size = ms;
            mode = m.BitRate_Mode;
            ext = LowerAscii(m.S_EXT);
            rate = mr;
            f.FrameRate = m.s_Frame_Rate;
            f.Aspect = m.s_AspectRatio;
            f.FirstWidth = m.S_WIDTH;
            f.FirstHeight = m.S_HEIGHT;
            f.LargestWidth = m.S_WIDTH;
            f.LargestHeight = m.S_HEIGHT;
            f.SmallestHeight = m.S_HEIGHT;
            continue;
        }
        if (m.s_VideoEncoder != f.VideoCodec || m.s_AudioEncoder != f.AudioCodec || ms != size ||
            m.BitRate_Mode != mode || LowerAscii(m.S_EXT) != ext || std::llabs(mr - rate) > 1)
            f.Same = false;
        if (m.s_AspectRatio != f.Aspect) f.Aspect.clear();
        f.LargestWidth = std::max(f.LargestWidth, m.S_WIDTH);
        f.LargestHeight = std::max(f.LargestHeight, m.S_HEIGHT);
        f.SmallestHeight = std::min(f.SmallestHeight, m.S_HEIGHT);
    }
    return f;
}

bool MergeSettingsFit(const TDVDItem& M, const TMergeFacts& F, const std::string& AAutoText,
                      const std::string& ADefaultVideoCodec) {
    const std::string ext = LowerAscii(M.EXT);
    if (!AutomaticEncoder(M.VideoEncoder, AAutoText)) {
        const std::string e = ReplaceAll(LowerAscii(M.VideoEncoder), "h265", "h.265");
        if (!MergeHas(F.VideoCodec, e)) return false;
    } else if (ext != ".mp4" && ext != ".mkv" && ext != ".mov") {
        if (ADefaultVideoCodec.empty() || !MergeHas(F.VideoCodec, ADefaultVideoCodec)) return false;
    }
    if (!AutomaticEncoder(M.AudioEncoder, AAutoText) && !MergeHas(F.AudioCodec, LowerAscii(M.AudioEncoder)))
        return false;
    if (M.Width != -1 && std::to_string(M.Width) + "*" + std::to_string(M.Height) !=
                             std::to_string(F.FirstWidth) + "*" + std::to_string(F.FirstHeight))
        return false;
    if (M.Frame_Rate != -1 && M.Frame_Rate != 0 && RoundHalfEven(M.Frame_Rate) != RoundHalfEven(F.FrameRate))
        return false;
    return M.Video_Bitrate == -1 && M.Audio_Bitrate == -1 && M.Sample_Rate == -1;
}

std::string CodecShortName(const std::string& ACodecText) {
    std::string s = LowerAscii(ACodecText.substr(0, ACodecText.find_first_of("( /")));
    // The add path names MPEG-4 pictures by their makers' tags.
    if (s == "xvid" || s == "divx") s = "mpeg4";
    return s;
}

bool IsCopyMerge(const TDVDItem& M, const TMergeFacts& F, const std::string& AAutoText,
                 const std::string& ADefaultVideoCodec,
                 const std::function<bool(const std::string& ext, const std::string& codec)>& AHolds) {
    if (M.MergeItem.size() < 2 || !F.AllHaveVideo || F.VideoParts == 0 || !F.Same) return false;
    if (!MergeSettingsFit(M, F, AAutoText, ADefaultVideoCodec)) return false;
    // The parts' own edits (and the row's) are made on decoded frames.
    if (EditedPicture(M)) return false;
    for (const auto& m : M.MergeItem)
        if (EditedPicture(*m)) return false;
    // The container is asked with the codecs' names, not the decoder's
    // descriptions ("h264(h.264 / avc / ...)").
    const std::string ext = LowerAscii(M.EXT);
    if (!AHolds || !AHolds(ext, CodecShortName(F.VideoCodec))) return false;
    return F.AudioCodec.empty() || AHolds(ext, CodecShortName(F.AudioCodec));
}

bool ContainerHoldsCodec(const std::string& AExt, const std::string& ACodec) {
    try {
        if (ACodec.empty()) return false;
        const AVOutputFormat* fmt = ff::av_guess_format(nullptr, ("x" + AExt).c_str(), nullptr);
        const AVCodecDescriptor* d = ff::avcodec_descriptor_get_by_name(ACodec.c_str());
        if (!fmt || !d) return false;
        return ff::avformat_query_codec(fmt, d->id, FF_COMPLIANCE_NORMAL) == 1;
    } catch (const std::exception&) {
        return false; // the libraries are not loaded
    }
}

TJoinSize DialogJoinSize(TJoinSize AComputed, const TSetDialogState& D, const std::string& AAutoText,
                         const std::string& AAutoText2) {
    auto number = [](const std::string& t, int def) {
        const std::string v = TrimText(t);
        const int64_t n = IntOf(v);
        return (v.empty() || n <= 0) ? def : static_cast<int>(n);
    };
    TJoinSize s = AComputed;
    if (D.Down[ssSize]) {
        s.Width = number(D.Edit[seWidth], AComputed.Width);
        s.Height = number(D.Edit[seHeight], AComputed.Height);
        return s;
    }
    const std::string& c = D.Caption[sbSize];
    if (c.empty() || (!AAutoText.empty() && c == AAutoText) || (!AAutoText2.empty() && c == AAutoText2)) return s;
    const size_t star = c.find('*');
    if (star == std::string::npos) return s;
    s.Width = number(c.substr(0, star), AComputed.Width);
    s.Height = number(c.substr(star + 1), AComputed.Height);
    return s;
}

bool NeedsConsoleMerge(int AFrameWidth, int AFrameHeight, const std::string& AVideoEncoderText) {
    if (int64_t(AFrameWidth) * int64_t(AFrameHeight) <= 2073600) return false;
    const std::string e = LowerAscii(AVideoEncoderText);
    return MergeHas(e, "libx26") || MergeHas(e, "h26") || MergeHas(e, "hevc_");
}

void TMergeRateSums::Add(const MergeRates& r) {
    if (r.VideoBitrate > 0) {
        VideoSum += r.VideoBitrate;
        ++VideoCount;
    }
    LargestAudio = std::max(LargestAudio, r.AudioBitrate);
    LargestChannels = std::max(LargestChannels, r.Channels);
    LargestSampleRate = std::max(LargestSampleRate, std::min(r.SampleRate, 48000));
    LargestFrameRate = std::max(LargestFrameRate, r.FrameRate);
}

std::string MergeTargetOptionsText(const TMergeRateSums& S) {
    int64_t v = S.VideoCount > 0 ? S.VideoSum / S.VideoCount : 0;
    if (v < 1) v = 1000;
    const int64_t a = S.LargestAudio < 1 ? 128 : S.LargestAudio;
    const int ch = std::min(S.LargestChannels, 2);
    std::string t = "-b:v " + std::to_string(v) + "k " + "-b:a " + std::to_string(a) + "k ";
    // A part without sound (and so no rate of its own) leaves the tool's
    // own choice rather than "-ac 0" / "-ar 0", which the encoder refuses.
    if (ch > 0) t += "-ac " + std::to_string(ch) + " ";
    if (S.LargestSampleRate > 0) t += "-ar " + std::to_string(S.LargestSampleRate) + " ";
    if (S.LargestFrameRate > 0) t += "-r " + FloatToDotText(S.LargestFrameRate) + " ";
    return t;
}

std::string ConcatListText(const std::vector<std::string>& APaths) {
    std::string t;
    for (const std::string& p : APaths) {
        if (p.find('\n') != std::string::npos || p.find('\r') != std::string::npos)
            throw plat::Exception("A file name holding a line break cannot be joined: " +
                                  ReplaceAll(ReplaceAll(p, "\n", "\\n"), "\r", "\\r"));
        t += "file '" + ReplaceAll(p, "'", "'\\''") + "'\r\n";
    }
    return t;
}

std::string SilentTrackPath(const std::string& AMergeFolder, int AGroup, int APart) {
    return FolderPrefix(AMergeFolder) + "temp" + std::to_string(AGroup) + "-" + std::to_string(APart) + ".wav";
}

std::string SilentTrackLedgerPath(const std::string& AMergeFolder) {
    return FolderPrefix(AMergeFolder) + "Merge_Temp_SilentTracks.txt";
}

void RecordSilentTrack(const std::string& AMergeFolder, const std::string& ATrack) {
    if (AMergeFolder.empty() || ATrack.find('\n') != std::string::npos) return;
    std::ofstream(SilentTrackLedgerPath(AMergeFolder), std::ios::app | std::ios::binary) << ATrack << '\n';
}

std::string SilentTrackSeconds(int64_t AFDuration) {
    return FloatToDotText(double(AFDuration + 2000000) / 1000000.0);
}

std::string GroupJoinOptions(const std::vector<TPartOutput>& AParts) {
    if (AParts.empty()) return std::string();
    // The part that says most about the join: its own sound (its audio
    // options) before a silent track, then a picture.
    auto score = [](const TPartOutput& p) {
        const bool own = p.Sound && !TArgList(p.Options).Has("-an");
        return (own ? 4 : p.Sound ? 2 : 0) + (p.Picture ? 1 : 0);
    };
    const TPartOutput* chosen = &AParts.front();
    bool anySound = false, anyPicture = false;
    for (const TPartOutput& p : AParts) {
        anySound = anySound || p.Sound;
        anyPicture = anyPicture || p.Picture;
        if (score(p) > score(*chosen)) chosen = &p;
    }
    TArgList a(chosen->Options);
    const bool dropSound = anySound && a.Has("-an");
    const bool dropPicture = anyPicture && a.Has("-vn");
    if (!dropSound && !dropPicture) return chosen->Options;
    if (dropSound) a.RemoveAll("-an");
    if (dropPicture) a.RemoveAll("-vn");
    return " " + a.Text();
}

bool FolderTakesFiles(const std::string& AFolder, std::string& AWhy) {
    const std::string probe = FolderPrefix(AFolder) + ".movanta-write-test-" + std::to_string(::getpid());
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        AWhy = std::strerror(errno);
        return false;
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

void ResetRunFields(TDVDItem& I) {
    I.CurrentDuration = 0;
    I.ClipCurrentDuration = 0;
    I.TotalDuration = 0;
    I.Etime = 0;
    I.Progress = 0;
    I._converter = "0";
    I.TimeString.clear();
    I.ClipCurrentIndex.clear();
    I.ClipCurrentTime.clear();
}

TMergePlanHost MergePlanHostFor(TRunState& ARun, const TTaskBuildEnv& AEnv) {
    TMergePlanHost h;
    TRunState* run = &ARun;
    const TTaskBuildEnv* env = &AEnv;
    h.BuildOutput = AEnv.BuildOutput;
    h.BuildInput = [env](TDVDItem& item) {
        TInputOptionsx in;
        if (env->BuildInput)
            env->BuildInput(item, in);
        else
            in = GetInputOptionsx(item);
        return in;
    };
    h.AddFile = [run, env](TDVDItem& item, const TInputOptionsx& in, const TOutputOptionsx& out, const std::string& wav,
                           int itemIndex, int mergePart, int partIndex) {
        TDoAddFileEnv de;
        de.ProfileContainer = env->ProfileContainer;
        de.ProfileResolution = env->ProfileResolution;
        de.AudioFilesFilter = env->AudioFilesFilter;
        std::string cmd, err;
        try {
            cmd = DoAddFile(*run, item, itemIndex, in, out, wav, de);
        } catch (const std::exception& e) {
            if (env->ShowError) env->ShowError(CannotConvertText() + e.what());
            return false;
        }
        if (SubmitTask(*run, env->AddTask, cmd, out.Filename, itemIndex, mergePart, partIndex, err) < 0) {
            if (env->ShowError) env->ShowError(err);
            return false;
        }
        return true;
    };
    h.AddTaskItemIndex = [](int) {}; // the task building gives every engine task its entry
    h.DefaultVideoCodec = [](const std::string& ext) {
        std::string name, description;
        try {
            return FindOutputCodecs(ext, 1, name, description) ? name : std::string();
        } catch (const std::exception&) {
            return std::string();
        }
    };
    h.ContainerHolds = &ContainerHoldsCodec;
    h.ShowError = AEnv.ShowError;
    return h;
}

namespace {

// The copy merge: one task reading a concat list of the parts.
void PlanCopyMerge(TDVDItem& M, int AItemIndex, TRunState& R, const TMergePlanHost& H, TMergeGroupPlan& plan) {
    TCommandRunState& C = R.Command;
    std::vector<std::string> files;
    for (const auto& m : M.MergeItem)
        files.push_back(m->S_file);
    const std::string list = FolderPrefix(C.MergeFolder) + "Merge_Temp" + std::to_string(AItemIndex) + ".txt";
    try {
        SaveUTF8Text(list, ConcatListText(files));
    } catch (const std::exception& e) {
        // A name the list cannot hold or a folder that takes no file:
        // the row fails, the run goes on with the others.
        if (H.ShowError) H.ShowError(CannotConvertText() + e.what());
        plan.Failed = true;
        R.FailedTasks++;
        R.MergeGroups.push_back(plan);
        return;
    }
    // The task is built on the row itself, as on a file of the list. The
    // builder writes the row's size, rates, encoder spellings and cue switch
    // (a size of 0 x 0, as a merged row has no source size): they come back
    // after it, or the next run's copy test would read them.
    auto fields = std::tie(M.S_file, M.Merge, M.subtext_on, M.Width, M.Height, M.Video_Bitrate, M.Audio_Bitrate,
                           M.Frame_Rate, M.VideoEncoder, M.AudioEncoder);
    const auto saved = std::apply([](const auto&... v) { return std::make_tuple(v...); }, fields);
    M.S_file = list;
    M.Merge = false;
    ResetRunFields(M);
    TOutputOptionsx out;
    bool added = false;
    if (H.BuildOutput && H.BuildOutput(M, out)) {
        // The parts go out as they are: the builder's rates, sizes and
        // encoders would re-encode them (the copy test made sure the row
        // asks for nothing but the source's values).
        out.options = " -c copy";
        const TInputOptionsx in = H.BuildInput ? H.BuildInput(M) : GetInputOptionsx(M);
        added = H.AddFile && H.AddFile(M, in, out, std::string(), AItemIndex, 0, 0);
    }
    fields = saved;
    if (!added) {
        plan.Failed = true;
        R.FailedTasks++;
    }
    if (added && H.AddTaskItemIndex) H.AddTaskItemIndex(AItemIndex);
    plan.TaskCount = static_cast<int>(R.TaskMap.size()) - plan.FirstTask;
    plan.Aspect = R.MergeAspect;
    R.MergeGroups.push_back(plan);
}

// The size every part with a picture is brought to (0 x 0: each keeps its
// own) and the sum of the parts' rates. The first part with a size of its
// own gives the merge frame.
struct TPartTargets {
    int Width = 0, Height = 0;
    TMergeRateSums Sums;
};
TPartTargets ReadPartTargets(TDVDItem& M, TJoinSize AJoin, TRunState& R, const TMergePlanHost& H) {
    TCommandRunState& C = R.Command;
    TPartTargets t;
    bool frameSet = false;
    for (auto& pp : M.MergeItem) {
        TDVDItem& m = *pp;
        if (m.S_WIDTH <= 0) continue;
        if (t.Width == 0 && (m.Width == -1 || m.Height == -1)) {
            t.Width = AJoin.Width;
            t.Height = AJoin.Height;
        }
        if (!frameSet && m.Width != -1) {
            frameSet = true;
            C.MergeFrameWidth = m.Width;
            C.MergeFrameHeight = m.Height;
        }
        // Reading the rates leaves the run as it was (no name given out,
        // no part listed).
        const TCommandRunState saved = C;
        const int32_t sw = m.Width, sh = m.Height;
        TOutputOptionsx probe;
        if (H.BuildOutput && H.BuildOutput(m, probe)) t.Sums.Add(Get5vluae_xp(probe.options));
        m.Width = sw;
        m.Height = sh;
        C = saved;
    }
    return t;
}

// One part's task: member m (AMember in the row's MergeItem, the task's
// part index) as it stands (its StartTime and EndTime cut it), the part
// numbered APart in the row's silent tracks.
void PlanPart(TDVDItem& m, int AMember, int APart, int AItemIndex, const TPartTargets& T, TRunState& R,
              const TMergePlanHost& H, TMergeGroupPlan& plan, std::vector<TPartOutput>& built) {
    TCommandRunState& C = R.Command;
    m.Merge = true;
    std::string wav;
    const int32_t sw = m.Width, sh = m.Height;
    if (MergeEnabled) {
        if (m.AudioStreamCount <= 0 && H.MakeSilence) {
            const std::string path = SilentTrackPath(C.MergeFolder, plan.Group, APart);
            // The run's own file from here, also when it came out broken;
            // the folder's ledger lets the next run remove it after a kill.
            R.SilentTracks.push_back(path);
            RecordSilentTrack(C.MergeFolder, path);
            if (H.MakeSilence(path, SilentTrackSeconds(m.FDuration))) wav = path;
        }
        if (T.Width > 0 && m.S_WIDTH > 0) {
            m.Width = T.Width;
            m.Height = T.Height;
        }
    }
    const size_t listed = C.ListBox_merge.size();
    TOutputOptionsx out;
    bool added = false;
    if (H.BuildOutput && H.BuildOutput(m, out)) {
        const TInputOptionsx in = H.BuildInput ? H.BuildInput(m) : GetInputOptionsx(m);
        TPartOutput po;
        po.Options = out.options;
        {
            const TArgList a(out.options);
            po.Picture = m.S_WIDTH > 0 && !a.Has("-vn");
            po.Sound = !wav.empty() || (m.AudioStreamCount > 0 && !a.Has("-an"));
        }
        built.push_back(po);
        // The silent track is longer than the picture: the part ends with
        // its picture, no frozen tail.
        if (!wav.empty()) out.options += " -shortest";
        added = H.AddFile && H.AddFile(m, in, out, wav, AItemIndex, 1, AMember);
    }
    // The part's own size comes back: the target size was for this run.
    m.Width = sw;
    m.Height = sh;
    m.Merge = false;
    if (added) {
        if (C.ListBox_merge.size() > listed) plan.Parts.push_back(C.ListBox_merge.back());
    } else {
        if (C.ListBox_merge.size() > listed) C.ListBox_merge.resize(listed); // no task writes that part
        // The row cannot be joined without it: it fails (once).
        if (!plan.Failed) R.FailedTasks++;
        plan.Failed = true;
    }
    C.MergePartCounter++;
}

// The parts of every member: a member cut into two or more clips gives one
// part per clip, in clip order (cut as a plain item's clips are); the
// others one part each.
void PlanParts(TDVDItem& M, int AItemIndex, const TPartTargets& T, TRunState& R, const TMergePlanHost& H,
               TMergeGroupPlan& plan, std::vector<TPartOutput>& built) {
    int part = 0;
    for (size_t j = 0; j < M.MergeItem.size(); ++j) {
        TDVDItem& m = *M.MergeItem[j];
        ResetRunFields(m);
        if (m.ClipList.Count() < 2) {
            PlanPart(m, int(j), part++, AItemIndex, T, R, H, plan, built);
            continue;
        }
        const int64_t start = m.StartTime, end = m.EndTime;
        const int32_t clipIndex = m.ClipListIndex;
        for (int c = 0; c < m.ClipList.Count(); ++c) {
            const std::string& clip = m.ClipList[c];
            const size_t comma = clip.find(',');
            m.ClipListIndex = c;
            m.StartTime = ClipTime(clip.substr(0, comma));
            if (m.StartTime == 0)
                m.StartTime = 100; // a cut from the start: the option builder cuts only from a time above 0
            m.EndTime = comma == std::string::npos ? 0 : ClipTime(clip.substr(comma + 1));
            PlanPart(m, int(j), part++, AItemIndex, T, R, H, plan, built);
        }
        m.StartTime = start;
        m.EndTime = end;
        m.ClipListIndex = clipIndex;
    }
}

} // namespace

void PlanMergeItem(TDVDItemList& AList, int AItemIndex, TRunState& R, const TMergePlanHost& H) {
    TDVDItem& M = *AList.Items(AItemIndex);
    TCommandRunState& C = R.Command;
    TMergeGroupPlan plan;
    plan.ItemIndex = AItemIndex;
    plan.Group = M.Merge_index + 1;
    plan.Ext = M.EXT;
    plan.OutputName = M.OUTPUT;
    plan.FirstTask = static_cast<int>(R.TaskMap.size());
    R.CurrentItem = AItemIndex;
    C.TaskIndex = AItemIndex;
    C.SubtitleFilterBurn = false;

    // The copy test, with the sizes of the parts with a picture, and the
    // row's own settings and container.
    const TMergeFacts F = MergeFactsOf(M);
    C.MergeFrameWidth = F.FirstWidth;
    C.MergeFrameHeight = F.FirstHeight;
    R.MergeAspect = F.Aspect;
    R.OutputFormatName = H.DefaultVideoCodec ? H.DefaultVideoCodec(LowerAscii(M.EXT)) : std::string();
    const bool copy = IsCopyMerge(M, F, H.AutoText, R.OutputFormatName, H.ContainerHolds);
    R.CopyMerge = copy;
    plan.Copy = copy;
    if (copy) {
        PlanCopyMerge(M, AItemIndex, R, H, plan);
        return;
    }

    const TJoinSize js = DialogJoinSize(shell::MergeFrameSize(F.LargestWidth, F.LargestHeight, F.SmallestHeight),
                                        H.Dialog, H.AutoText, H.AutoText2);
    R.JoinWidth = js.Width;
    R.JoinHeight = js.Height;
    if (R.MergeAspect == H.OriginalText) R.MergeAspect.clear();
    const TPartTargets targets = ReadPartTargets(M, js, R, H);

    // Large parts with an H.264 or HEVC encoder go through the console
    // tool; the frame is then taken from the first part built.
    const bool consoleMerge =
        NeedsConsoleMerge(C.MergeFrameWidth, C.MergeFrameHeight, H.Dialog.Caption[sbVideoEncoder]);
    if (consoleMerge) {
        C.MergeFrameWidth = 0;
        C.MergeFrameHeight = 0;
    }
    plan.ConsoleMerge = consoleMerge;
    const bool consoleBefore = R.AnyConsoleMerge;
    C.ConsoleMerge = consoleMerge;
    R.MergeTargetOptions = MergeTargetOptionsText(targets.Sums);

    ResetRunFields(M);
    C.MergePartCounter = 0;
    std::vector<TPartOutput> built; // the join's options come from all of them
    PlanParts(M, AItemIndex, targets, R, H, plan, built);

    // One entry for the row.
    if (H.AddTaskItemIndex) H.AddTaskItemIndex(AItemIndex);
    R.AnyConsoleMerge = consoleBefore || consoleMerge;
    C.ConsoleMerge = R.AnyConsoleMerge;
    plan.OutputOptions = GroupJoinOptions(built);
    plan.TargetOptions = R.MergeTargetOptions;
    plan.Aspect = R.MergeAspect;
    plan.JoinWidth = R.JoinWidth;
    plan.JoinHeight = R.JoinHeight;
    plan.TaskCount = static_cast<int>(R.TaskMap.size()) - plan.FirstTask;
    R.MergeGroups.push_back(plan);
}

} // namespace converter
